// User fields: named values that the user defined for an archive, kept with an entry as property 32868
// of its property file, and the same records as an archive's field definitions. A record is a 70-byte
// header followed by its value; records lie back to back in the property, each saying its own size.
// This part holds the record layout and the caller-owned list of records, free of Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace knapi {

const uint32_t kUserFieldProperty = 32868;
const uint16_t kUserFieldHeaderSize = 70;
// The smallest record: the header and a value area of 4 bytes.
const uint16_t kUserFieldMinSize = 74;
const size_t kUserFieldNameSize = 60;

#pragma pack(push, 1)
struct UserFieldRecord {
    uint16_t size;        // the whole record: header and value area
    uint16_t type;        // KnFieldType
    uint16_t mark;        // 1 for user fields; field definitions with a nonzero mark are not saved
    uint32_t reserved;    // 0
    char name[kUserFieldNameSize];   // zero-terminated ANSI
    uint8_t value[4];     // the value area runs on to the record's size
};
#pragma pack(pop)
static_assert(sizeof(UserFieldRecord) == kUserFieldMinSize, "smallest user-field record is 74 bytes");
static_assert(offsetof(UserFieldRecord, type) == 2, "type at +2");
static_assert(offsetof(UserFieldRecord, mark) == 4, "mark at +4");
static_assert(offsetof(UserFieldRecord, reserved) == 6, "reserved at +6");
static_assert(offsetof(UserFieldRecord, name) == 10, "name at +10");
static_assert(offsetof(UserFieldRecord, value) == kUserFieldHeaderSize, "value at +70");

// The caller owns the list and, once the exports filled it, the records in it. A zeroed list is empty
// and ready for use. It only crosses into exports of this process, so the block is a plain pointer.
struct UserFieldArray {
    UserFieldRecord** items;
    int32_t count;
    int32_t capacity;
    int32_t growStep;     // 0: the default step
};
static_assert(offsetof(UserFieldArray, items) == 0, "item block first");
static_assert(offsetof(UserFieldArray, count) == sizeof(void*), "count after the block");
static_assert(offsetof(UserFieldArray, capacity) == sizeof(void*) + 4, "capacity after the count");
static_assert(offsetof(UserFieldArray, growStep) == sizeof(void*) + 8, "grow step last");

// Whether a stored size can describe a record at all: anything below the smallest record would make a
// copy of the header run past the block.
inline bool IsUserFieldSize(uint32_t size) { return size >= kUserFieldMinSize && size <= 0xFFFF; }

// The bytes of the value area of a sound record; 0 for a null record or one whose size is unsound.
uint32_t UserFieldValueLength(const UserFieldRecord* record);
// The length of a text value, which ends at its NUL or at the end of the value area, whichever is first.
uint32_t UserFieldTextLength(const UserFieldRecord* record);

// A new heap record with a value area of max(4, valueLength) bytes, zeroed; the name is cut to 59
// characters. Null when the record would not fit its 16-bit size or memory is short.
UserFieldRecord* NewUserField(const char* name, uint16_t type, int32_t valueLength);
// A heap copy of a sound record of its own size; null for an unsound record or when memory is short.
UserFieldRecord* CopyUserField(const UserFieldRecord* record);
void FreeUserField(UserFieldRecord* record);

// Appends a record and returns its index; throws std::bad_alloc when the list cannot grow.
int UserFieldArrayAdd(UserFieldArray* list, UserFieldRecord* record);
// The record at the index; throws std::invalid_argument for an index outside the list.
UserFieldRecord* UserFieldArrayAt(const UserFieldArray* list, int index);
// Frees every record and the block; the list is then empty.
void UserFieldArrayFreeAll(UserFieldArray* list);

} // namespace knapi
