/*
 * Holds message-store property values and their text form. A tag's low word selects one of four
 * storage kinds (number, real, text, bytes), which decides both the PropValue member that carries
 * the value and the prefix used when formatting and parsing it. PropList keeps at most one value
 * per identifier, in first-set order, with lookups by full tag or by identifier alone. A table
 * gives listing names to the store's known tags.
 */
#include "props.h"

namespace handheld {

namespace {

enum class Kind { number, real, text, bytes };

// Every type not listed, including SysTime, Boolean, Currency and Error, is carried in number;
// e.g. Subject 0x0037001F has type 0x001F and so is text.
Kind KindOf(uint16_t type)
{
    switch (type) {
    case ptFloat:
    case ptDouble:
    case ptAppTime: return Kind::real;
    case ptUnicode: return Kind::text;
    case ptString8:
    case ptClsid:
    case ptBinary: return Kind::bytes;
    default: return Kind::number;
    }
}

struct NamedTag {
    uint32_t tag;
    const char* name;
};

// Only these tags get a name in listings; any other tag maps to an empty name.
const NamedTag kNames[] = {
    {tag::EntryId, "PR_ENTRYID"},
    {tag::ParentEntryId, "PR_PARENT_ENTRYID"},
    {tag::StoreEntryId, "PR_STORE_ENTRYID"},
    {tag::DisplayName, "PR_DISPLAY_NAME_W"},
    {tag::CreationTime, "PR_CREATION_TIME"},
    {tag::LastModificationTime, "PR_LAST_MODIFICATION_TIME"},
    {tag::MessageClass, "PR_MESSAGE_CLASS_W"},
    {tag::Subject, "PR_SUBJECT_W"},
    {tag::Importance, "PR_IMPORTANCE"},
    {tag::SenderName, "PR_SENDER_NAME_W"},
    {tag::SenderEmailAddress, "PR_SENDER_EMAIL_ADDRESS_W"},
    {tag::DeliveryTime, "PR_MESSAGE_DELIVERY_TIME"},
    {tag::MessageFlags, "PR_MESSAGE_FLAGS"},
    {tag::HasAttach, "PR_HASATTACH"},
    {tag::Body, "PR_BODY_W"},
    {tag::RecipientType, "PR_RECIPIENT_TYPE"},
    {tag::EmailAddress, "PR_EMAIL_ADDRESS_W"},
    {tag::AttachSize, "PR_ATTACH_SIZE"},
    {tag::AttachNum, "PR_ATTACH_NUM"},
    {tag::AttachDataBin, "PR_ATTACH_DATA_BIN"},
    {tag::AttachFilename, "PR_ATTACH_FILENAME_W"},
    {tag::AttachLongFilename, "PR_ATTACH_LONG_FILENAME_W"},
    {tag::AttachPathname, "PR_ATTACH_PATHNAME_W"},
    {tag::OutboxEntryId, "PR_IPM_OUTBOX_ENTRYID"},
    {tag::WastebasketEntryId, "PR_IPM_WASTEBASKET_ENTRYID"},
    {tag::SentMailEntryId, "PR_IPM_SENTMAIL_ENTRYID"},
    {tag::DraftsEntryId, "drafts entry ID"},
    {tag::InboxEntryId, "inbox entry ID"},
};

} // namespace

// True only for the single-value types enumerated in props.h; any other type is not kept.
bool IsKeptType(uint16_t type)
{
    switch (type) {
    case ptI2:
    case ptLong:
    case ptFloat:
    case ptDouble:
    case ptCurrency:
    case ptAppTime:
    case ptError:
    case ptBoolean:
    case ptI8:
    case ptString8:
    case ptUnicode:
    case ptSysTime:
    case ptClsid:
    case ptBinary: return true;
    }
    return false;
}

PropValue PropValue::Number(uint32_t tag, int64_t value)
{
    PropValue v;
    v.tag = tag;
    v.number = value;
    return v;
}

PropValue PropValue::Real(uint32_t tag, double value)
{
    PropValue v;
    v.tag = tag;
    v.real = value;
    return v;
}

PropValue PropValue::Text(uint32_t tag, const std::wstring& value)
{
    PropValue v;
    v.tag = tag;
    v.text = value;
    return v;
}

PropValue PropValue::Bytes(uint32_t tag, const std::string& value)
{
    PropValue v;
    v.tag = tag;
    v.bytes = value;
    return v;
}

const PropValue* PropList::Find(uint32_t tag) const
{
    for (const PropValue& v : m_values) {
        if (v.tag == tag) return &v;
    }
    return nullptr;
}

const PropValue* PropList::FindId(uint16_t id) const
{
    for (const PropValue& v : m_values) {
        if (TagId(v.tag) == id) return &v;
    }
    return nullptr;
}

// Matches by identifier, not full tag, so a value with the same identifier but another type
// replaces the old one in place and keeps its position.
void PropList::Set(const PropValue& value)
{
    for (PropValue& v : m_values) {
        if (TagId(v.tag) == TagId(value.tag)) {
            v = value;
            return;
        }
    }
    m_values.push_back(value);
}

// Set keeps identifiers unique, so removing the first match removes the only one.
bool PropList::Remove(uint16_t id)
{
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (TagId(m_values[i].tag) == id) {
            m_values.erase(m_values.begin() + i);
            return true;
        }
    }
    return false;
}

// Uses the exact tag, so a value stored under the same identifier with another type yields the
// fallback.
int64_t PropList::NumberOr(uint32_t tag, int64_t fallback) const
{
    const PropValue* v = Find(tag);
    return v ? v->number : fallback;
}

std::wstring PropList::TextOr(uint32_t tag, const std::wstring& fallback) const
{
    const PropValue* v = Find(tag);
    return v ? v->text : fallback;
}

// Numbers are written as plain decimal with no prefix, e.g. Importance 2 gives "2", while reals
// get "f" plus the double's bits and bytes get "x" plus hex.
std::string FormatPropData(const PropValue& value)
{
    switch (KindOf(TagType(value.tag))) {
    case Kind::real: return "f" + DoubleBits(value.real);
    case Kind::text: return QuoteText(value.text);
    case Kind::bytes: return "x" + ToHex(value.bytes);
    case Kind::number: break;
    }
    return std::to_string(value.number);
}

// Mirror of FormatPropData: text needs a quoted token, the other kinds a bare word with their
// prefix; *value is written only when parsing succeeds.
bool ParsePropData(uint32_t tag, const Token& token, PropValue* value)
{
    PropValue v;
    v.tag = tag;
    Kind kind = KindOf(TagType(tag));
    if (kind == Kind::text) {
        if (!token.quoted) return false;
        v.text = token.text;
    } else if (token.quoted || token.word.empty()) {
        return false;
    } else if (kind == Kind::real) {
        if (token.word[0] != 'f' || !DoubleFromBits(token.word.substr(1), &v.real)) return false;
    } else if (kind == Kind::bytes) {
        if (token.word[0] != 'x' || !FromHex(token.word.substr(1), &v.bytes)) return false;
    } else if (!ParseInt64(token.word, &v.number)) {
        return false;
    }
    *value = v;
    return true;
}

const char* PropName(uint32_t tag)
{
    for (const NamedTag& n : kNames) {
        if (n.tag == tag) return n.name;
    }
    return "";
}

} // namespace handheld
