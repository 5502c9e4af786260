/*
 * Implements the ItemList operations over a calloc'd block of pointer slots, plus a string helper
 * for PtrArray. ItemListInit stores these functions in the list. AppendCopy, Set and Clear call
 * through the list's own pointers (append, get, freeItem, freeBlock), so replaced operations take
 * effect there, while Insert calls Resize directly. A full block grows by step slots, and removing
 * items never shrinks it.
 */
#include "itemlist.h"
#include "ptrarray.h"
#include <cstdlib>
#include <cstring>

namespace knapi {

namespace {
// A header-only list gets this as destroy, so calling destroy on it is harmless.
void NoDestroy(ItemList*) {}
} // namespace

void ItemListInitHeader(ItemList* list, uint16_t size)
{
    // size must cover at least the ItemList itself, since these bytes are zeroed in place.
    memset(list, 0, size);
    list->size = size;
    list->freeBlock = free;
    list->destroy = NoDestroy;
}

bool ItemListInit(ItemList* list, uint16_t size, uint16_t initialCapacity, uint16_t step)
{
    ItemListInitHeader(list, size);
    list->destroy = ItemListDestroy;
    list->get = ItemListGet;
    list->freeItem = free;
    list->append = ItemListAppend;
    list->removeAt = ItemListRemoveAt;
    list->set = ItemListSet;
    list->find = ItemListFind;
    list->resize = ItemListResize;
    list->appendCopy = ItemListAppendCopy;
    ItemListResize(list, initialCapacity);
    list->step = step;
    return true;
}

bool ItemListResize(ItemList* list, uint32_t capacity)
{
    // For example, count 5 with capacity 2 asked gives capacity 5; if that equals the current
    // capacity, nothing is allocated.
    if (capacity < list->count) capacity = list->count;
    if (capacity == list->capacity) return true;
    void** items = nullptr;
    if (capacity > 0) {
        items = static_cast<void**>(calloc(capacity, sizeof(void*)));
        if (!items) return false;
        // Only the live slots are copied; the rest stay zero from calloc.
        if (list->count) memcpy(items, list->items, list->count * sizeof(void*));
    }
    // A zero-capacity list has no block to free; resizing to 0 leaves items null.
    if (list->capacity != 0) list->freeBlock(list->items);
    list->items = items;
    list->capacity = capacity;
    return true;
}

void* ItemListGet(ItemList* list, uint32_t index)
{
    return index < list->count ? list->items[index] : nullptr;
}

bool ItemListInsert(ItemList* list, uint32_t index, void* item)
{
    if (index > list->count) return true;
    if (list->count >= list->capacity) {
        // A step of 0 must still make room, or the item would land beyond the block.
        const uint32_t step = list->step ? list->step : 1;
        if (!ItemListResize(list, list->capacity + step)) return false;
    }
    // For example, count 3 and index 1 shift slots 1 and 2 up to 2 and 3, fill slot 1 and make the
    // count 4.
    memmove(list->items + index + 1, list->items + index, (list->count - index) * sizeof(void*));
    list->items[index] = item;
    list->count++;
    return true;
}

bool ItemListAppend(ItemList* list, void* item) { return ItemListInsert(list, list->count, item); }

bool ItemListAppendCopy(ItemList* list, uint16_t size, const void* data)
{
    // One byte is asked for an empty copy, since malloc(0) may return null.
    void* copy = malloc(size ? size : 1);
    if (!copy) return false;
    memcpy(copy, data, size);
    const bool appended = list->append(list, copy);
    if (!appended) list->freeBlock(copy);
    return appended;
}

void ItemListRemoveAt(ItemList* list, uint32_t index)
{
    if (index >= list->count) return;
    memmove(list->items + index, list->items + index + 1, (list->count - index - 1) * sizeof(void*));
    // The vacated last slot is nulled, so slots at and past the count stay null.
    list->items[--list->count] = nullptr;
}

bool ItemListSet(ItemList* list, uint32_t index, void* item)
{
    if (!item) return false;
    if (index < list->count) {
        list->items[index] = item;
        return true;
    }
    return list->append(list, item);
}

uint32_t ItemListFind(ItemList* list, const void* item)
{
    uint32_t i = 0;
    while (i < list->count && list->items[i] != item) i++;
    return i;
}

void ItemListClear(ItemList* list)
{
    if (list->freeItem)
        for (uint32_t i = 0; i < list->count; i++) list->freeItem(list->get(list, i));
    list->count = 0;
}

void ItemListDestroy(ItemList* list)
{
    ItemListClear(list);
    ItemListResize(list, 0);
}

int StringArrayAdd(PtrArray* array, const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (!copy) return -1;
    memcpy(copy, text, n);
    const int index = PtrArrayAdd(array, copy);
    // A negative index means the array did not take the copy, so it is freed here.
    if (index < 0) free(copy);
    return index;
}

} // namespace knapi
