// The routing rules of an archive as the server keeps them: "archive.urt" in the archive's folder holds
// one fixed record per rule (a rule's number is its position), and a rule with several destinations
// lists them in a file of its own, "<number>.urt". The server evaluates the rules; the library only
// reads and writes these files, so everything here works on bytes and is free of the platform.
//
// Both files come from outside the library: a record is checked before any of its counts or texts is
// used, and a damaged one ends the reading with the rules before it kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace knapi {

const int kRoutingRuleSize = 725;
const int kRoutingDestinationSize = 355;
const int kRoutingStringsSize = 512;
const int kRoutingNameChars = 30;
const int kMaxConditions = 7;
const int kConditionSize = 13;

// Rule flag bits.
const uint16_t kRuleDeleted = 1 << 0;
const uint16_t kRuleAlways = 1 << 1;
const uint16_t kRuleDisabled = 1 << 2;
const uint16_t kRuleDestinationFile = 1 << 3;
const uint16_t kRuleAsCopy = 1 << 4;
const uint16_t kRuleAutoReply = 1 << 5;
const uint16_t kRuleForward = 1 << 6;
const uint16_t kRuleExcludeAttachments = 1 << 7;
const uint16_t kRuleOnlySubject = 1 << 8;
const uint16_t kRuleNewMessage = 1 << 9;
const uint16_t kRuleBit10 = 1 << 10;
const uint16_t kRuleMiscellaneous = 1 << 11;
const uint16_t kRuleDeleteMessage = 1 << 12;

// Typed strings of the rule; the conditions' texts follow as numbers kConditionStringBase + i.
enum RoutingString : int {
    kRSDestination = 1,
    kRSForwardTo = 21,
    kRSIncludeBefore = 22,
    kRSIncludeAfter = 23,
    kRSReplacedSender = 24,
};
const int kConditionStringBase = 2;

// The colour word: bits 0-23 the colour, bits 24-27 equal to 1 when a colour is set.
const uint32_t kColourMask = 0x00FFFFFF;
const uint32_t kColourSetMask = 0x0F000000;
const uint32_t kColourSet = 0x01000000;
const uint32_t kColourKeep = 0xF1000000;

#pragma pack(push, 1)
struct RoutingCondition {
    uint8_t Comparison; // 0  KnItemComparisions
    uint8_t FieldCode;  // 1
    uint32_t Number;    // 2  number and date values
    uint8_t Unused[7];  // 6
};

struct RoutingRuleRecord {
    uint16_t Flags;                                 // 0
    char Name[kRoutingNameChars + 1];               // 2   OEM, zero-terminated
    uint8_t ConditionCount;                         // 33  0 to 7
    RoutingCondition Conditions[kMaxConditions];    // 34
    uint8_t Unused125[13];                          // 125
    char Strings[kRoutingStringsSize];              // 138 typed string list
    uint8_t Unused650;                              // 650
    uint32_t ValidFrom;                             // 651 seconds since 1970
    uint32_t ValidUntil;                            // 655
    uint8_t ForwardAs;                              // 659 KnRoutingDocTypes
    uint8_t Operators;                              // 660 bit i - 1: condition i joined by AND
    uint32_t Colour;                                // 661
    uint8_t Symbol;                                 // 665
    uint32_t LastUsed;                              // 666
    uint32_t UsedCount;                             // 670
    uint8_t Unused674[51];                          // 674
};

struct RoutingDestinationRecord {
    uint32_t Reserved;                              // 0  zero
    char Path[kRoutingDestinationSize - 4];         // 4  ANSI, zero-terminated, the rest zero
};
#pragma pack(pop)

static_assert(sizeof(RoutingCondition) == kConditionSize, "condition size");
static_assert(sizeof(RoutingRuleRecord) == kRoutingRuleSize, "rule size");
static_assert(offsetof(RoutingRuleRecord, Name) == 2, "name");
static_assert(offsetof(RoutingRuleRecord, ConditionCount) == 33, "condition count");
static_assert(offsetof(RoutingRuleRecord, Conditions) == 34, "conditions");
static_assert(offsetof(RoutingRuleRecord, Strings) == 138, "strings");
static_assert(offsetof(RoutingRuleRecord, ValidFrom) == 651, "valid from");
static_assert(offsetof(RoutingRuleRecord, ValidUntil) == 655, "valid until");
static_assert(offsetof(RoutingRuleRecord, ForwardAs) == 659, "forward as");
static_assert(offsetof(RoutingRuleRecord, Operators) == 660, "operators");
static_assert(offsetof(RoutingRuleRecord, Colour) == 661, "colour");
static_assert(offsetof(RoutingRuleRecord, Symbol) == 665, "symbol");
static_assert(offsetof(RoutingRuleRecord, LastUsed) == 666, "last used");
static_assert(offsetof(RoutingRuleRecord, UsedCount) == 670, "used count");
static_assert(sizeof(RoutingDestinationRecord) == kRoutingDestinationSize, "destination size");
static_assert(offsetof(RoutingDestinationRecord, Path) == 4, "destination path");

// What is wrong with a record read from a file.
enum class RuleDamage {
    None,
    ConditionCount,   // more conditions than the record holds
    Name,             // no terminating zero inside the name field
    Strings,          // the typed string list does not close inside its area
};

// A rule in use is checked before its counts and texts are used; a deleted one is not read at all.
RuleDamage CheckRuleRecord(const RoutingRuleRecord& record);

// One rule of "archive.urt" as the reading kept it.
struct RoutingRuleSlot {
    int index;
    RoutingRuleRecord record;
};

struct RoutingFileContents {
    std::vector<RoutingRuleSlot> rules; // the rules in use, in file order
    int damagedIndex = -1;              // the record that ended the reading, or -1
    RuleDamage damage = RuleDamage::None;
};

// Reads whole records from the file's bytes while they last (a cut last record ends the list); a
// damaged rule in use ends it too.
RoutingFileContents ReadRoutingFile(const uint8_t* data, size_t size);

// The slot a new rule takes: the first deleted record, or a cut last record, or the end.
int FreeRoutingSlot(const uint8_t* data, size_t size);

// The destination paths of a destination file: one per whole record. False when a path does not end
// inside its record; the paths before it are in the list.
bool ReadDestinationFile(const uint8_t* data, size_t size, std::vector<std::string>& paths);
// A destination record for a path; false when the path does not fit.
bool MakeDestinationRecord(const std::string& path, RoutingDestinationRecord& record);

// The name, read without leaving its field.
std::string RuleName(const RoutingRuleRecord& record);
// Stores at most 30 characters of an OEM text; the byte after them is always zero.
void SetRuleName(RoutingRuleRecord& record, const char* oem);

// Flags as the action members change them.
void SetRuleFlag(RoutingRuleRecord& record, uint16_t bits, bool on);

uint32_t RuleColour(const RoutingRuleRecord& record);
void SetRuleColour(RoutingRuleRecord& record, uint32_t colour);

// Typed strings of the record (OEM or ANSI, as the entry's number says).
std::string RuleString(RoutingRuleRecord& record, int type);
// An empty text removes the entry; false when the text did not fit (the old entry is gone then).
bool SetRuleString(RoutingRuleRecord& record, int type, const char* text);

// ----------------------------------------------------------------------------------------------------
// Conditions

// The kind of value a condition's field code keeps.
enum class ConditionValueKind { Text, Digit, Flag, Number, Days, Seconds };

struct ConditionObject {
    int32_t object;        // the field id of an item field, or a small number
    uint8_t fieldCode;     // as stored
    ConditionValueKind kind;
};

// One table, used both ways: false for a value or code that it does not hold.
bool ConditionCodeOfObject(int32_t object, uint8_t& fieldCode);
bool ConditionObjectOfCode(uint8_t fieldCode, int32_t& object);
// Text for a code that the table does not hold.
ConditionValueKind ConditionKindOfCode(uint8_t fieldCode);

// Condition i joined to the ones before it by AND; condition 0 never is.
bool ConditionJoinedByAnd(const RoutingRuleRecord& record, int index);
void SetConditionJoinedByAnd(RoutingRuleRecord& record, int index, bool joinedByAnd);

} // namespace knapi
