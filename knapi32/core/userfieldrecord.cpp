/*
 * Builds, copies, measures and frees heap user-field records, and grows the caller-owned pointer
 * list that holds them. Each record is one calloc or malloc block of its stored size, so a single
 * free releases it whole. The list grows by growStep, or 16 slots, through realloc, and it throws
 * where it cannot go on. Each length and copy routine checks the stored size first, so an unsound
 * size gives 0 or null.
 */
#include "userfieldrecord.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace knapi {

namespace {
const int32_t kDefaultGrowStep = 16;
}

uint32_t UserFieldValueLength(const UserFieldRecord* record)
{
    if (!record || !IsUserFieldSize(record->size)) return 0;
    // The value area's length is the size less the 70-byte header, so a size of 74 gives 4.
    return uint32_t(record->size) - kUserFieldHeaderSize;
}

uint32_t UserFieldTextLength(const UserFieldRecord* record)
{
    const uint32_t area = UserFieldValueLength(record);
    if (area == 0) return 0;
    const void* nul = memchr(record->value, 0, area);
    // With no NUL in the value area the text fills the whole area.
    return nul ? uint32_t(static_cast<const uint8_t*>(nul) - record->value) : area;
}

UserFieldRecord* NewUserField(const char* name, uint16_t type, int32_t valueLength)
{
    // Taken as 64 bits so the sum cannot overflow. Lengths below 4, negatives included, get the
    // 4-byte area. A valueLength of 10 gives size 80, while 65466 gives 65536, which is refused.
    const int64_t area = valueLength > 4 ? valueLength : 4;
    const int64_t size = kUserFieldHeaderSize + area;
    if (!IsUserFieldSize(uint32_t(size)) || size > 0xFFFF) return nullptr;
    UserFieldRecord* r = static_cast<UserFieldRecord*>(calloc(1, size_t(size)));
    if (!r) return nullptr;
    r->size = uint16_t(size);
    r->type = type;
    r->mark = 1;
    r->reserved = 0;
    // calloc zeroed the name, so copying at most 59 characters always leaves its NUL.
    if (name) strncpy(r->name, name, kUserFieldNameSize - 1);
    return r;
}

UserFieldRecord* CopyUserField(const UserFieldRecord* record)
{
    if (!record || !IsUserFieldSize(record->size)) return nullptr;
    UserFieldRecord* r = static_cast<UserFieldRecord*>(malloc(record->size));
    if (r) memcpy(r, record, record->size);
    return r;
}

void FreeUserField(UserFieldRecord* record) { free(record); }

int UserFieldArrayAdd(UserFieldArray* list, UserFieldRecord* record)
{
    // A list that does not hold together is refused before any slot is written.
    if (list->count < 0 || list->capacity < list->count) throw std::invalid_argument("user-field list");
    if (list->count == list->capacity) {
        const int32_t step = list->growStep > 0 ? list->growStep : kDefaultGrowStep;
        // Keeps capacity plus step within int32.
        if (list->capacity > INT32_MAX - step) throw std::bad_alloc();
        const int32_t grown = list->capacity + step;
        void* items = realloc(list->items, size_t(grown) * sizeof(UserFieldRecord*));
        if (!items) throw std::bad_alloc();
        list->items = static_cast<UserFieldRecord**>(items);
        list->capacity = grown;
    }
    list->items[list->count] = record;
    // Returns the new record's index, then counts it.
    return list->count++;
}

UserFieldRecord* UserFieldArrayAt(const UserFieldArray* list, int index)
{
    if (!list || index < 0 || index >= list->count) throw std::invalid_argument("user-field index");
    return list->items[index];
}

void UserFieldArrayFreeAll(UserFieldArray* list)
{
    if (!list) return;
    for (int32_t i = 0; i < list->count; i++) FreeUserField(list->items[i]);
    free(list->items);
    // Reset to the zeroed state, so the list is empty, can be used again and is never freed twice.
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

} // namespace knapi
