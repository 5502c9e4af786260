// Fields of an entry by number or by name: the properties of its property file (ids 0 to 60) and the
// fields of its entry record (the record field table). The readers and writers go by the VARIANT type
// of the table row; record changes stay in the item's record until the item saves it.
#include "fields.h"
#include "owners.h"
#include "core/outparams.h"
#include "errortexts.h"
#include "account.h"
#include "archive.h"
#include "enumerators.h"
#include "fieldobjects.h"
#include "itemfactory.h"
#include "propfile.h"
#include "recordfields.h"
#include "requests.h"
#include "sendrec.h"
#include "textconv.h"
#include "timeutil_exports.h"
#include "typedstrings.h"
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace knapi {

namespace {

// The source name reported with the errors this file raises.
const wchar_t kFieldsSource[] = L"NorixOBJAPI.Fields";

// None accepts a write and does nothing; Refused makes every write fail; Text and Long convert the
// value and store it in the property file.
enum class PropertyWriter : uint8_t { None, Text, Long, Refused };

struct PropertyField {
    uint32_t id;
    VARTYPE type;
    const char* name;
    PropertyWriter writer;
};

// The properties with a name. The others of 0 to 60 take no value and their writer does nothing.
const PropertyField kNamedProperties[] = {
    {1, VT_BSTR, "HTML", PropertyWriter::Text},
    {2, VT_BSTR, "RTF", PropertyWriter::Text},
    {14, VT_BSTR, "TrackingReplyAddress", PropertyWriter::Text},
    {15, VT_BSTR, "MessageID", PropertyWriter::Text},
    {16, VT_ARRAY | VT_BSTR, "HTMLImages", PropertyWriter::Refused},
    {17, VT_BSTR, "SMTPHeader", PropertyWriter::Text},
    {18, VT_BSTR, "OrigMessage", PropertyWriter::Text},
    {20, VT_BSTR, "Comment", PropertyWriter::Text},
    {21, VT_BSTR, "Communication", PropertyWriter::Text},
    {23, VT_I4, "AttachCount", PropertyWriter::Long},
    {24, VT_BSTR, "ReplyTo", PropertyWriter::Refused},
    {25, VT_BSTR, "To", PropertyWriter::Refused},
    {26, VT_BSTR, "Cc", PropertyWriter::Refused},
    {27, VT_BSTR, "Bcc", PropertyWriter::Refused},
    {28, VT_BSTR, "FullnameFrom", PropertyWriter::Text},
    {29, VT_BSTR, "FullnameTo", PropertyWriter::Text},
    {30, VT_ARRAY, "Tracking", PropertyWriter::Refused},
    {31, VT_BSTR, "ExternalAddress", PropertyWriter::Text},
    {32, VT_BSTR, "ExternalArchive", PropertyWriter::Text},
    {33, VT_I4, "SendTimeMsg", PropertyWriter::Long},
    {34, VT_BSTR, "ExternalDomain", PropertyWriter::Text},
    {35, VT_I4, "InfoComment", PropertyWriter::Long},
    {36, VT_I4, "OCRDone", PropertyWriter::Long},
    {37, VT_I4, "PDAMessageID", PropertyWriter::Long},
    {38, VT_BSTR, "Reference", PropertyWriter::Text},
    {39, VT_ARRAY | VT_BSTR, "ForwardReplyAddresses", PropertyWriter::Refused},
    {40, VT_ARRAY | VT_BSTR, "Attendees", PropertyWriter::Refused},
};

// Linear search. An id with no row gets a row of type VT_EMPTY, no name and writer None.
const PropertyField& PropertyRow(uint32_t id)
{
    static const PropertyField unnamed = {0, VT_EMPTY, nullptr, PropertyWriter::None};
    for (const PropertyField& row : kNamedProperties)
        if (row.id == id) return row;
    return unnamed;
}

// Subtracting before comparing keeps the check within 32 bits. Example: kRecordFieldId + 5 is row
// 5, and any id below kRecordFieldId fails the first test.
bool IsRecordId(uint32_t id) { return id >= kRecordFieldId && id - kRecordFieldId < uint32_t(kRecordFieldCount); }
bool IsPropertyId(uint32_t id) { return id < uint32_t(kPropertyFieldCount); }

// Converts OEM text of a given length into a wide string and passes it to out.
HRESULT OemText(const char* text, size_t length, VARIANT* out) { return WideOut(WideOfOemText(text, length), out); }

// The text of a value in the OEM code page (the euro sign as 0x7F), NUL-terminated with `spare` more
// zero bytes behind it.
bool ToOem(const VARIANT& value, std::vector<char>& oem, size_t spare)
{
    ComVariant text;
    if (FAILED(VariantChangeType(&text.v, const_cast<VARIANT*>(&value), 0, VT_BSTR))) return false;
    const UINT length = SysStringLen(text.v.bstrVal);
    // Every UTF-16 unit becomes at most two bytes, even where the OEM code page has double-byte characters.
    oem.assign(size_t(length) * 2 + 1 + spare, 0);
    WideToOem(oem.data(), text.v.bstrVal ? text.v.bstrVal : L"", int(length) * 2 + 1);
    oem.resize(strlen(oem.data()) + 1 + spare);
    return true;
}

// A VT_I4 argument is taken as it is; other types are converted, first to signed and then to
// unsigned. Example: the double 4294967295 fails as VT_I4 but converts as VT_UI4, and is stored as
// -1.
bool ToLong(const VARIANT& value, LONG* out)
{
    if (value.vt == VT_I4) {
        *out = value.lVal;
        return true;
    }
    ComVariant n;
    if (SUCCEEDED(VariantChangeType(&n.v, const_cast<VARIANT*>(&value), 0, VT_I4))) {
        *out = n.v.lVal;
        return true;
    }
    // Values above the signed range still name the 32 bits a caller means.
    if (SUCCEEDED(VariantChangeType(&n.v, const_cast<VARIANT*>(&value), 0, VT_UI4))) {
        *out = LONG(n.v.ulVal);
        return true;
    }
    return false;
}

// --- the property values ---------------------------------------------------------------------------

HRESULT ReadProperty(const char* file, uint32_t id, VARIANT* out)
{
    // The type comes from the property table. VT_ARRAY rows and unnamed ids fall through to the
    // default case.
    switch (PropertyRow(id).type) {
    case VT_I4: {
        // The value starts at 0, so 0 is the result whenever KNGetProperty does not write it. The
        // return value of that call is not checked.
        LONG value = 0;
        KNGetProperty(file, id, &value, sizeof value, 0);
        out->vt = VT_I4;
        out->lVal = value;
        return S_OK;
    }
    case VT_BSTR: {
        // The entry's texts are kept in the OEM code page, as every other reader of them expects.
        const int length = KNGetProperty(file, id, nullptr, 0, 0);
        if (length <= 0) return WideOut(std::wstring(), out);
        std::vector<char> text(size_t(length) + 2, 0);
        const int got = KNGetProperty(file, id, text.data(), length + 1, 0);
        if (got <= 0) text[0] = 0;
        return OemText(text.data(), strlen(text.data()), out);
    }
    // The caller has already run VariantInit, so these ids return S_OK with an empty VARIANT.
    default:
        return S_OK; // VT_EMPTY
    }
}

HRESULT WriteProperty(const char* file, uint32_t id, const VARIANT& value)
{
    switch (PropertyRow(id).writer) {
    case PropertyWriter::Text: {
        // The stored length counts the terminator and one byte more.
        std::vector<char> oem;
        if (!ToOem(value, oem, 1)) return E_FAIL;
        // Example: "abc" is stored with length 5, the text followed by two zero bytes, which ToOem
        // provided through spare = 1.
        const int length = int(strlen(oem.data())) + 2;
        return KNSetProperty(file, id, PropText, oem.data(), length, 0) > 0 ? S_OK : E_FAIL;
    }
    case PropertyWriter::Long: {
        LONG n;
        if (!ToLong(value, &n)) return E_FAIL;
        return KNSetProperty(file, id, PropNumber, &n, sizeof n, 0) > 0 ? S_OK : E_FAIL;
    }
    case PropertyWriter::Refused:
        return E_FAIL;
    default:
        return S_OK;
    }
}

// --- the record fields -----------------------------------------------------------------------------

template <class T>
T RecordValue(const SendRec* record, uint16_t offset)
{
    // memcpy reads at any offset, whether or not the field is aligned within the record.
    T value;
    memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

template <class T>
void StoreRecordValue(SendRec* record, uint16_t offset, T value)
{
    memcpy(reinterpret_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

HRESULT ReadRecordField(SendRec* record, const RecordField& row, VARIANT* out)
{
    switch (row.access) {
    case RecordFieldAccess::Int16:
        out->vt = VT_I2;
        // 16-bit fields are reported signed: a stored 0xFFFF reads back as -1.
        out->iVal = SHORT(RecordValue<uint16_t>(record, row.location));
        return S_OK;
    case RecordFieldAccess::Int32:
        out->vt = VT_I4;
        out->lVal = LONG(RecordValue<uint32_t>(record, row.location));
        return S_OK;
    case RecordFieldAccess::Byte:
        out->vt = VT_UI1;
        out->bVal = RecordValue<uint8_t>(record, row.location);
        return S_OK;
    case RecordFieldAccess::Date: {
        // The record keeps seconds in Unix time; the conversion gives an OLE date.
        const int32_t seconds = int32_t(RecordValue<uint32_t>(record, row.location));
        double date = 0;
        KNUnixTimeToOleDate(&seconds, &date);
        out->vt = VT_DATE;
        out->date = date;
        return S_OK;
    }
    case RecordFieldAccess::FixedText: {
        // The field may lack its terminator; it ends with the field either way.
        const char* text = reinterpret_cast<const char*>(record) + row.location;
        return OemText(text, strnlen(text, sizeof record->SourceFileName), out);
    }
    case RecordFieldAccess::TypedString: {
        // A typed string is looked up in the record's string area by its number, which the table
        // row's location holds.
        const char* text = GetSendRecString(record, row.location);
        return OemText(text, strlen(text), out);
    }
    case RecordFieldAccess::HeldFlag:
        out->vt = VT_BOOL;
        out->boolVal = (record->Status & kStatusUserHold) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Reached only for an access kind not handled by the switch.
    return E_FAIL;
}

// The value is converted to a boolean, so any nonzero number turns the hold on.
HRESULT WriteUserHold(CFields* fields, CFieldSource* source, SendRec* record, const VARIANT& value)
{
    ComVariant held;
    if (FAILED(VariantChangeType(&held.v, const_cast<VARIANT*>(&value), 0, VT_BOOL))) return E_FAIL;
    const bool on = held.v.boolVal != VARIANT_FALSE;
    // A job waits in the server's queue: the server must hold or release it before the item says so.
    if (source->IsJobEntry()) {
        // The server is told only when a handle exists. The record's status bit is changed in
        // every case.
        if (ApiHandle* handle = fields->ServerHandle()) {
            if (on)
                QBSetSysStatusEx(handle, 9, 0xFFFFF, uint32_t(source->EntryNumber()), kStatusUserHold, 0);
            else
                QBSetSysStatusEx(handle, 9, uint32_t(-33), uint32_t(source->EntryNumber()), 0, 0);
        }
    }
    if (on)
        record->Status |= kStatusUserHold;
    else
        record->Status &= uint16_t(~kStatusUserHold);
    return S_OK;
}

// Numbers are cut to the field's width. Example: 70000 stored into a 16-bit field becomes 4464,
// and 300 stored into a byte becomes 44.
HRESULT WriteRecordField(CFields* fields, CFieldSource* source, SendRec* record, const RecordField& row,
                         const VARIANT& value)
{
    LONG n = 0;
    switch (row.access) {
    case RecordFieldAccess::Int16:
        if (!ToLong(value, &n)) return E_FAIL;
        StoreRecordValue(record, row.location, uint16_t(n));
        return S_OK;
    case RecordFieldAccess::Int32:
        if (!ToLong(value, &n)) return E_FAIL;
        StoreRecordValue(record, row.location, uint32_t(n));
        return S_OK;
    case RecordFieldAccess::Byte:
        if (!ToLong(value, &n)) return E_FAIL;
        StoreRecordValue(record, row.location, uint8_t(n));
        return S_OK;
    case RecordFieldAccess::Date: {
        // Only an actual VT_DATE is accepted; a date passed as text fails without conversion. A
        // failed conversion leaves the field unchanged.
        if (value.vt != VT_DATE) return E_FAIL;
        int32_t seconds = 0;
        if (!KNOleDateToUnixTime(&value.date, &seconds)) return E_FAIL;
        StoreRecordValue(record, row.location, uint32_t(seconds));
        return S_OK;
    }
    case RecordFieldAccess::FixedText:
        // Fixed-text fields can be read but not written.
        return E_FAIL;
    case RecordFieldAccess::TypedString: {
        if (value.vt != VT_BSTR) return E_FAIL;
        std::vector<char> oem;
        if (!ToOem(value, oem, 0)) return E_FAIL;
        const int length = int(SysStringLen(value.bstrVal));
        const char* stored = SetTypedString(record->Strings, kSendRecStringsSize, oem.data(), length, row.location);
        // An empty text counts as success even when SetTypedString returns nothing.
        return stored || !oem[0] ? S_OK : E_FAIL;
    }
    case RecordFieldAccess::HeldFlag:
        return WriteUserHold(fields, source, record, value);
    }
    return E_FAIL;
}

} // namespace

// --- CFields -----------------------------------------------------------------------------------------

CFieldSource* CFields::Source() { return OwnObject<CFieldSource>(Parent()); }

// With an account, requests use the account's handle; without one, they use the handle given to
// the constructor, which may be null.
ApiHandle* CFields::ServerHandle() { return m_account ? m_account->Handle() : m_serverHandle; }

HRESULT CFields::Item(VARIANT index, Field** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComVariant arg;
    HRESULT hr = VariantCopyInd(&arg.v, &index);
    if (FAILED(hr)) return hr;

    uint32_t id = 0;
    // Numbers are cut to 16 bits before the range check, and the first 61 numbers are properties.
    // Example: 61 maps to record row 0, 137 to row 76, and 138 or -1 (65535) raises the error.
    if (arg.v.vt == VT_I2 || arg.v.vt == VT_I4) {
        const uint16_t n = arg.v.vt == VT_I2 ? uint16_t(arg.v.iVal) : uint16_t(arg.v.lVal);
        if (n >= kFieldCount) {
            RaiseAutomationError(IID_Fields, ErrorText::IndexIsOutOfRange, kFieldsSource);
            return E_FAIL;
        }
        id = n < kPropertyFieldCount ? n : kRecordFieldId + (n - kPropertyFieldCount);
    } else if (arg.v.vt == VT_BSTR) {
        // The name is cut to 255 characters. Property names are searched before record field
        // names, so a property wins when both tables use the same name.
        char name[256];
        WideToAnsi(name, arg.v.bstrVal ? arg.v.bstrVal : L"", sizeof name);
        int found = -1;
        for (const PropertyField& row : kNamedProperties)
            if (found < 0 && lstrcmpiA(row.name, name) == 0) found = int(row.id);
        if (found >= 0) {
            id = uint32_t(found);
        } else if ((found = FindRecordField(name)) >= 0) {
            id = kRecordFieldId + uint32_t(found);
        } else {
            RaiseAutomationError(IID_Fields, ErrorText::IndexIsOutOfRange, kFieldsSource);
            return E_FAIL;
        }
    }

    CField* field = new (std::nothrow) CField(this, m_account, id);
    if (!field) return E_OUTOFMEMORY;
    // The caller's reference is the only one the new field has.
    field->AddRef();
    *out = field;
    return S_OK;
}

HRESULT CFields::get__NewEnum(IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // The count is fixed at 138 for every item, whether or not the item has a record or a property
    // file.
    return MakeCollectionEnum(static_cast<Fields*>(this), kFieldCount, out);
}

HRESULT CFields::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = kFieldCount;
    return S_OK;
}

HRESULT CFields::get_Parent(IDispatch** out) { return GetParentObject(out); }
HRESULT CFields::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CFields::GetText(LONG id, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CFieldSource* source = Source();
    SendRec* record = source ? source->FieldRecord() : nullptr;
    if (!record) return E_FAIL;
    // Typed strings are numbered by one byte; other numbers name none.
    const char* text = id >= 1 && id <= 255 ? GetSendRecString(record, int(id)) : "";
    return OemOut(text, out);
}

HRESULT CFields::get_UserFields(IUserFields** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CFieldSource* source = Source();
    SendRec* record = source ? source->FieldRecord() : nullptr;
    if (!record) return E_FAIL;
    // The user fields are read from the file named in the record's file-name string, and their
    // parent is this collection's item.
    CUserFields* fields = new (std::nothrow) CUserFields(Parent(), m_account, GetSendRecString(record, kSRFileName));
    if (!fields) return E_OUTOFMEMORY;
    fields->InternalAddRef();
    HRESULT hr = fields->QueryInterface(IID_IUserFields, reinterpret_cast<void**>(out));
    fields->InternalRelease();
    return hr;
}

// --- CField ------------------------------------------------------------------------------------------

HRESULT CField::get_Parent(IDispatch** out) { return GetParentObject(out); }
HRESULT CField::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

// The VARIANT is cleared first, so every failure returns an empty value. Property ids need the
// item's property file, and record ids need its record.
HRESULT CField::get_Value(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    CFieldSource* source = m_fields->Source();
    if (IsPropertyId(m_id)) {
        char file[MAX_PATH];
        if (!source || !source->FieldPropertyFile(file, sizeof file)) return E_FAIL;
        return ReadProperty(file, m_id, out);
    }
    if (!IsRecordId(m_id)) return E_FAIL;
    SendRec* record = source ? source->FieldRecord() : nullptr;
    if (!record) return E_FAIL;
    return ReadRecordField(record, RecordFieldTable[m_id - kRecordFieldId], out);
}

HRESULT CField::put_Value(VARIANT value)
{
    ComVariant arg;
    HRESULT hr = VariantCopyInd(&arg.v, &value);
    if (FAILED(hr)) return hr;
    // VT_I2 and VT_BOOL become the unsigned value of their 16 bits. Example: VARIANT_TRUE or -1
    // becomes 65535, which then fits a 16-bit field as 0xFFFF.
    if (arg.v.vt == VT_I2 || arg.v.vt == VT_BOOL) {
        const LONG low = LONG(uint16_t(arg.v.iVal));
        arg.v.vt = VT_I4;
        arg.v.lVal = low;
    }
    CFieldSource* source = m_fields->Source();
    if (IsPropertyId(m_id)) {
        char file[MAX_PATH];
        if (!source || !source->FieldPropertyFile(file, sizeof file)) return E_FAIL;
        return WriteProperty(file, m_id, arg.v);
    }
    if (!IsRecordId(m_id)) return E_FAIL;
    SendRec* record = source ? source->FieldRecord() : nullptr;
    if (!record) return E_FAIL;
    // Record fields change only the item's record in memory; they reach storage only when the item
    // saves that record.
    return WriteRecordField(m_fields, source, record, RecordFieldTable[m_id - kRecordFieldId], arg.v);
}

HRESULT CField::get_Name(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    const char* name = nullptr;
    if (IsPropertyId(m_id))
        name = PropertyRow(m_id).name;
    else if (IsRecordId(m_id))
        name = RecordFieldTable[m_id - kRecordFieldId].name;
    else
        return E_FAIL;
    return AnsiOut(name, out);
}

// --- shared pieces and factories ---------------------------------------------------------------------

HRESULT GetAccountInterface(CAccount* account, ::Account** out)
{
    // With no account the call still succeeds, and out is set to null.
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = account;
    if (account) static_cast<::Account*>(account)->AddRef();
    return S_OK;
}

void LocalizeFieldPath(CAccount* account, const char* path, char* destination, size_t size)
{
    // The destination is empty when there is no path. lstrcpynA cuts the copy to fit the
    // destination and always ends it with a terminator.
    destination[0] = 0;
    if (!path) return;
    if (account) {
        char local[MAX_PATH] = {};
        account->LocalizePath(path, local);
        lstrcpynA(destination, local, int(size));
    } else {
        lstrcpynA(destination, path, int(size));
    }
}

namespace {
// The caller receives the only reference, given out as IDispatch.
HRESULT NewFields(IDispatch* item, CAccount* account, ApiHandle* handle, IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CFields* fields = new (std::nothrow) CFields(item, account, handle);
    if (!fields) return E_OUTOFMEMORY;
    fields->InternalAddRef();
    HRESULT hr = fields->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    fields->InternalRelease();
    return hr;
}
} // namespace

HRESULT MakeFields(IDispatch* item, CAccount* account, IDispatch** out)
{
    return NewFields(item, account, nullptr, out);
}

HRESULT MakeFieldsOnHandle(IDispatch* item, ApiHandle* handle, IDispatch** out)
{
    return NewFields(item, nullptr, handle, out);
}

HRESULT MakeFieldDefinitions(CArchive* archive, IFieldDefinitions** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Without an archive the call fails, and out stays null.
    if (!archive) return E_FAIL;
    return MakeFieldDefinitionsIn(archive->GetOuterDispatch(), archive->AccountObject(), archive->Path(), out);
}

} // namespace knapi
