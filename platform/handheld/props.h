// Message-store properties as the message store keeps them: a tag (identifier in the high word, type
// in the low word) and one value. Only single values are kept; the types are those of CEMAPI's
// property tags. Free of Windows, like the text forms built on it.
#pragma once
#include "textcodec.h"
#include <cstdint>
#include <string>
#include <vector>

namespace handheld {

enum PropType : uint16_t {
    ptI2 = 0x0002,
    ptLong = 0x0003,
    ptFloat = 0x0004,
    ptDouble = 0x0005,
    ptCurrency = 0x0006,
    ptAppTime = 0x0007,
    ptError = 0x000A,
    ptBoolean = 0x000B,
    ptI8 = 0x0014,
    ptString8 = 0x001E,
    ptUnicode = 0x001F,
    ptSysTime = 0x0040,
    ptClsid = 0x0048,
    ptBinary = 0x0102,
};

inline uint16_t TagType(uint32_t tag) { return static_cast<uint16_t>(tag & 0xFFFF); }
inline uint16_t TagId(uint32_t tag) { return static_cast<uint16_t>(tag >> 16); }
bool IsKeptType(uint16_t type);

// The tags the store itself sets or that its callers name.
namespace tag {
constexpr uint32_t EntryId = 0x0FFF0102;
constexpr uint32_t ParentEntryId = 0x0E090102;
constexpr uint32_t StoreEntryId = 0x0FFB0102;
constexpr uint32_t DisplayName = 0x3001001F;
constexpr uint32_t CreationTime = 0x30070040;
constexpr uint32_t LastModificationTime = 0x30080040;
constexpr uint32_t MessageClass = 0x001A001F;
constexpr uint32_t Subject = 0x0037001F;
constexpr uint32_t Importance = 0x00170003;
constexpr uint32_t SenderName = 0x0C1A001F;
constexpr uint32_t SenderEmailAddress = 0x0C1F001F;
constexpr uint32_t DeliveryTime = 0x0E060040;
constexpr uint32_t MessageFlags = 0x0E070003;
constexpr uint32_t HasAttach = 0x0E1B000B;
constexpr uint32_t Body = 0x1000001F;
constexpr uint32_t RecipientType = 0x0C150003;
constexpr uint32_t EmailAddress = 0x3003001F;
constexpr uint32_t AttachSize = 0x0E200003;
constexpr uint32_t AttachNum = 0x0E210003;
constexpr uint32_t AttachDataBin = 0x37010102;
constexpr uint32_t AttachFilename = 0x3704001F;
constexpr uint32_t AttachLongFilename = 0x3707001F;
constexpr uint32_t AttachPathname = 0x3708001F;
// The store's folder entry IDs.
constexpr uint32_t OutboxEntryId = 0x35E20102;
constexpr uint32_t WastebasketEntryId = 0x35E30102;
constexpr uint32_t SentMailEntryId = 0x35E40102;
constexpr uint32_t DraftsEntryId = 0x81040102;
constexpr uint32_t InboxEntryId = 0x81060102;
} // namespace tag

struct PropValue {
    uint32_t tag = 0;
    int64_t number = 0;  // I2, LONG, ERROR, BOOLEAN, I8, CURRENCY; SYSTIME as the FILETIME's 64 bits
    double real = 0;     // FLOAT, DOUBLE, APPTIME
    std::wstring text;   // UNICODE
    std::string bytes;   // STRING8, BINARY, CLSID

    static PropValue Number(uint32_t tag, int64_t value);
    static PropValue Real(uint32_t tag, double value);
    static PropValue Text(uint32_t tag, const std::wstring& value);
    static PropValue Bytes(uint32_t tag, const std::string& value);
};

// One object's properties, one per identifier, in the order they were first set.
class PropList {
public:
    // The value of exactly this tag (identifier and type), or null.
    const PropValue* Find(uint32_t tag) const;
    // The value with this identifier, whatever its type, or null.
    const PropValue* FindId(uint16_t id) const;
    // Replaces the value with the same identifier, or appends it.
    void Set(const PropValue& value);
    bool Remove(uint16_t id);
    const std::vector<PropValue>& Values() const { return m_values; }
    bool Empty() const { return m_values.empty(); }

    // Shorthands for reading; the fallback when the tag is missing.
    int64_t NumberOr(uint32_t tag, int64_t fallback) const;
    std::wstring TextOr(uint32_t tag, const std::wstring& fallback) const;

private:
    std::vector<PropValue> m_values;
};

// The text form of a property line's value: a number, "f" and the bits of a double, a quoted text,
// or "x" and hexadecimal bytes, by the tag's type.
std::string FormatPropData(const PropValue& value);
bool ParsePropData(uint32_t tag, const Token& token, PropValue* value);

// The property's name for listings ("PR_SUBJECT_W"), or empty for a tag without one.
const char* PropName(uint32_t tag);

} // namespace handheld
