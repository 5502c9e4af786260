/*
 * Reads, checks and edits the fixed-size rule records of a routing file and the path records of a
 * destination file, working on bytes copied into packed structs. ReadRoutingFile skips deleted
 * records, checks the rest with CheckRuleRecord and stops at the first damaged one, while
 * FreeRoutingSlot scans the same layout for a place to put a new rule. The condition lookups share
 * the kObjects table, which maps item field ids or small numbers to stored field codes.
 */
#include "items/routingrecord.h"
#include "typedstrings.h"
#include <cstring>

namespace knapi {

namespace {

// True when two zeros in a row lie within size bytes; a closing pair that would run past the area
// fails.
bool ListCloses(const char* area, int size)
{
    for (int i = 0; i + 1 < size; ++i)
        if (area[i] == 0 && area[i + 1] == 0) return true;
    return false;
}

// The object table: item fields by their field id, then the small numbers of the server's own tests.
const ConditionObject kObjects[] = {
    {static_cast<int32_t>(0x8000803B), 0, ConditionValueKind::Text},   // Subject
    {static_cast<int32_t>(0x8000803F), 1, ConditionValueKind::Text},   // RoutingID
    {static_cast<int32_t>(0x80008039), 2, ConditionValueKind::Text},   // SRFrom
    {static_cast<int32_t>(0x80008038), 3, ConditionValueKind::Text},   // SRTo
    {static_cast<int32_t>(0x8000304C), 4, ConditionValueKind::Text},   // Priority
    {static_cast<int32_t>(0x80003051), 5, ConditionValueKind::Digit},  // DocumentType
    {static_cast<int32_t>(0x8001000A), 6, ConditionValueKind::Digit},  // ErrorNo
    {static_cast<int32_t>(0x8000B052), 7, ConditionValueKind::Flag},   // ExternalMessage
    {static_cast<int32_t>(0x8000305A), 8, ConditionValueKind::Number}, // Rating
    {static_cast<int32_t>(0x8000805B), 9, ConditionValueKind::Text},   // AutomationValue
    {1, 30, ConditionValueKind::Days},
    {2, 31, ConditionValueKind::Number},
    {3, 34, ConditionValueKind::Seconds},
    {4, 32, ConditionValueKind::Number},
    {5, 60, ConditionValueKind::Number},
    {6, 61, ConditionValueKind::Number},
};

} // namespace

RuleDamage CheckRuleRecord(const RoutingRuleRecord& record)
{
    // The count is checked first because it bounds the seven-entry Conditions array.
    if (record.ConditionCount > kMaxConditions) return RuleDamage::ConditionCount;
    if (!memchr(record.Name, 0, sizeof record.Name)) return RuleDamage::Name;
    if (!ListCloses(record.Strings, kRoutingStringsSize)) return RuleDamage::Strings;
    return RuleDamage::None;
}

RoutingFileContents ReadRoutingFile(const uint8_t* data, size_t size)
{
    RoutingFileContents contents;
    if (!data) return contents;
    // Only whole records count: 1500 bytes give 2 records, and the last 50 bytes are ignored.
    const size_t count = size / kRoutingRuleSize;
    for (size_t i = 0; i < count; ++i) {
        RoutingRuleSlot slot;
        slot.index = static_cast<int>(i);
        memcpy(&slot.record, data + i * kRoutingRuleSize, kRoutingRuleSize);
        // Deleted records are skipped without a check, but their index is still used, so each
        // slot's index stays its position in the file.
        if (slot.record.Flags & kRuleDeleted) continue;
        RuleDamage damage = CheckRuleRecord(slot.record);
        if (damage != RuleDamage::None) {
            contents.damagedIndex = slot.index;
            contents.damage = damage;
            break;
        }
        contents.rules.push_back(slot);
    }
    return contents;
}

int FreeRoutingSlot(const uint8_t* data, size_t size)
{
    if (!data) return 0;
    const size_t count = size / kRoutingRuleSize;
    for (size_t i = 0; i < count; ++i) {
        uint16_t flags;
        memcpy(&flags, data + i * kRoutingRuleSize + offsetof(RoutingRuleRecord, Flags), sizeof flags);
        if (flags & kRuleDeleted) return static_cast<int>(i);
    }
    // With no deleted record the answer is count: for 1500 bytes that is 2, which is the position
    // of the cut third record.
    return static_cast<int>(count);
}

bool ReadDestinationFile(const uint8_t* data, size_t size, std::vector<std::string>& paths)
{
    paths.clear();
    // A missing file reads as an empty list and counts as success.
    if (!data) return true;
    const size_t count = size / kRoutingDestinationSize;
    for (size_t i = 0; i < count; ++i) {
        RoutingDestinationRecord record;
        memcpy(&record, data + i * kRoutingDestinationSize, sizeof record);
        const void* end = memchr(record.Path, 0, sizeof record.Path);
        if (!end) return false;
        paths.emplace_back(static_cast<const char*>(record.Path), static_cast<const char*>(end));
    }
    return true;
}

bool MakeDestinationRecord(const std::string& path, RoutingDestinationRecord& record)
{
    memset(&record, 0, sizeof record);
    // At most 350 bytes fit, which leaves room for the zero in the 351-byte field.
    if (path.size() >= sizeof record.Path) return false;
    memcpy(record.Path, path.data(), path.size());
    return true;
}

std::string RuleName(const RoutingRuleRecord& record)
{
    const void* end = memchr(record.Name, 0, sizeof record.Name);
    // With no zero, the whole 31-byte field is taken.
    size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - record.Name) : sizeof record.Name;
    return std::string(record.Name, n);
}

void SetRuleName(RoutingRuleRecord& record, const char* oem)
{
    size_t n = oem ? strnlen(oem, kRoutingNameChars) : 0;
    // Clearing all 31 bytes first keeps byte 30 and the bytes after the text zero.
    memset(record.Name, 0, sizeof record.Name);
    if (n) memcpy(record.Name, oem, n);
}

void SetRuleFlag(RoutingRuleRecord& record, uint16_t bits, bool on)
{
    if (on) record.Flags = static_cast<uint16_t>(record.Flags | bits);
    else record.Flags = static_cast<uint16_t>(record.Flags & ~bits);
}

uint32_t RuleColour(const RoutingRuleRecord& record)
{
    // A colour counts only when bits 24-27 equal 1: 0x01FF0000 gives 0xFF0000, while 0x00FF0000
    // gives 0.
    return (record.Colour & kColourSetMask) == kColourSet ? record.Colour & kColourMask : 0;
}

void SetRuleColour(RoutingRuleRecord& record, uint32_t colour)
{
    // The colour goes to bits 0-23, the old bits 28-31 are kept, and bits 24-27 are set to 1: an
    // old word of 0x30000000 with colour 0x123456 gives 0x31123456.
    record.Colour = (colour & kColourMask) | (record.Colour & kColourKeep) | kColourSet;
}

std::string RuleString(RoutingRuleRecord& record, int type)
{
    return GetTypedString(nullptr, record.Strings, kRoutingStringsSize, type);
}

bool SetRuleString(RoutingRuleRecord& record, int type, const char* text)
{
    // A null or empty text deletes the entry and always succeeds.
    if (!text || !*text) {
        DeleteTypedString(record.Strings, kRoutingStringsSize, type);
        return true;
    }
    return SetTypedString(record.Strings, kRoutingStringsSize, text, -1, type) != nullptr;
}

bool ConditionCodeOfObject(int32_t object, uint8_t& fieldCode)
{
    // Objects and codes are each distinct across the sixteen rows, so this lookup and
    // ConditionObjectOfCode invert each other.
    for (const ConditionObject& row : kObjects)
        if (row.object == object) {
            fieldCode = row.fieldCode;
            return true;
        }
    return false;
}

bool ConditionObjectOfCode(uint8_t fieldCode, int32_t& object)
{
    for (const ConditionObject& row : kObjects)
        if (row.fieldCode == fieldCode) {
            object = row.object;
            return true;
        }
    return false;
}

ConditionValueKind ConditionKindOfCode(uint8_t fieldCode)
{
    for (const ConditionObject& row : kObjects)
        if (row.fieldCode == fieldCode) return row.kind;
    return ConditionValueKind::Text;
}

bool ConditionJoinedByAnd(const RoutingRuleRecord& record, int index)
{
    if (index <= 0 || index >= kMaxConditions) return false;
    // Condition i uses bit i - 1: condition 3 reads bit 2, so an Operators value of 0x04 joins
    // only condition 3 by AND.
    return (record.Operators >> (index - 1)) & 1;
}

void SetConditionJoinedByAnd(RoutingRuleRecord& record, int index, bool joinedByAnd)
{
    // Conditions 0 and 7 and above have no bit, so the byte is left as it is.
    if (index <= 0 || index >= kMaxConditions) return;
    const uint8_t bit = static_cast<uint8_t>(1u << (index - 1));
    record.Operators = static_cast<uint8_t>(joinedByAnd ? record.Operators | bit : record.Operators & ~bit);
}

} // namespace knapi
