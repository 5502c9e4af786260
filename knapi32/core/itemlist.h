// ItemList: a list of item pointers that carries its own operations, for C-style callers that may embed
// it at the head of a larger structure (and pass that structure's size). The list owns its block of
// slots; it owns the items only as far as its free-item operation frees them on clear. The library
// calls the operations through the list, so an embedding owner may replace them.
#pragma once
#include <cstdint>

namespace knapi {

struct PtrArray;
struct ItemList;

using ItemListFreeBlockOp = void (*)(void* block);
using ItemListDestroyOp = void (*)(ItemList* list);
using ItemListGetOp = void* (*)(ItemList* list, uint32_t index);
using ItemListFreeItemOp = void (*)(void* item);
using ItemListAppendOp = bool (*)(ItemList* list, void* item);
using ItemListRemoveAtOp = void (*)(ItemList* list, uint32_t index);
using ItemListSetOp = bool (*)(ItemList* list, uint32_t index, void* item);
using ItemListFindOp = uint32_t (*)(ItemList* list, const void* item);
using ItemListResizeOp = bool (*)(ItemList* list, uint32_t capacity);
using ItemListAppendCopyOp = bool (*)(ItemList* list, uint16_t size, const void* data);

struct ItemList {
    uint16_t size;                 // of the whole (possibly larger) structure
    ItemListFreeBlockOp freeBlock; // the heap's free
    ItemListDestroyOp destroy;     // a no-op until ItemListInit
    void** items;
    uint32_t count;
    uint32_t capacity;
    uint32_t step;
    ItemListGetOp get;
    ItemListFreeItemOp freeItem;   // the heap's free; null leaves the items to their owner
    ItemListAppendOp append;
    ItemListRemoveAtOp removeAt;
    ItemListSetOp set;
    ItemListFindOp find;
    ItemListResizeOp resize;
    ItemListAppendCopyOp appendCopy;
};

// Zeroes `size` bytes and sets the size, the free-block operation and a no-op destroy.
void ItemListInitHeader(ItemList* list, uint16_t size);
// Sets every operation and allocates the initial capacity. Returns true; a block that could not be
// allocated is tried again by the first insert.
bool ItemListInit(ItemList* list, uint16_t size, uint16_t initialCapacity, uint16_t step);
// Never below the count; false when memory is short, the list then stays as it was.
bool ItemListResize(ItemList* list, uint32_t capacity);
void* ItemListGet(ItemList* list, uint32_t index);
// Grows a full list by the step. An index beyond the count stores nothing and still gives true.
bool ItemListInsert(ItemList* list, uint32_t index, void* item);
bool ItemListAppend(ItemList* list, void* item);
// Appends a heap copy of the data through the list's append; the copy is freed when that fails.
bool ItemListAppendCopy(ItemList* list, uint16_t size, const void* data);
// The item itself is not freed.
void ItemListRemoveAt(ItemList* list, uint32_t index);
// Overwrites a slot below the count (the old item is not freed), else appends; a null item does nothing.
bool ItemListSet(ItemList* list, uint32_t index, void* item);
// The first slot holding the pointer, or the count when it is absent.
uint32_t ItemListFind(ItemList* list, const void* item);
// Frees every item through the free-item operation when one is set; the block stays.
void ItemListClear(ItemList* list);
// Clear, then give the block back; the list may be initialised again afterwards.
void ItemListDestroy(ItemList* list);

// Appends a heap copy of the text (free it with free) and returns its index; -1 when memory is short,
// the array then being unchanged.
int StringArrayAdd(PtrArray* array, const char* text);

} // namespace knapi
