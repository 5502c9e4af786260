/*
 * Keeps a growable array of pointers in a malloc'd block that grows by step slots, 100 by default.
 * Add, Insert and Remove keep items[0..count) packed. Reserve creates the block when items is
 * null, so a zero-initialised PtrArray works without PtrArrayInit. Release hands each item back
 * before freeing the block, while Free only frees the block.
 */
#include "ptrarray.h"
#include "automation.h"
#include <cstdlib>
#include <cstring>

namespace knapi {

namespace {
const int kStep = 100;

bool Reserve(PtrArray* a)
{
    if (!a->items) {
        a->items = static_cast<void**>(calloc(kStep, sizeof(void*)));
        if (!a->items) return false;
        a->step = kStep;
        a->capacity = kStep;
        a->count = 0;
    }
    if (a->count == a->capacity) {
        // A step of 0 or less falls back to 100: a full block of 100 slots grows to 200.
        int grown = a->capacity + (a->step > 0 ? a->step : kStep);
        void** items = static_cast<void**>(realloc(a->items, grown * sizeof(void*)));
        if (!items) return false;
        a->items = items;
        a->capacity = grown;
    }
    return true;
}
} // namespace

void PtrArrayInit(PtrArray* a)
{
    a->items = static_cast<void**>(calloc(kStep, sizeof(void*)));
    a->step = kStep;
    // A failed allocation leaves capacity 0 and items null, so the next Add retries through
    // Reserve.
    a->capacity = a->items ? kStep : 0;
    a->count = 0;
}

int PtrArrayAdd(PtrArray* a, void* p)
{
    if (!Reserve(a)) return -1;
    a->items[a->count] = p;
    return a->count++;
}

int PtrArrayInsert(PtrArray* a, int index, void* p)
{
    if (!Reserve(a)) return -1;
    // Out-of-range indexes are clamped: -3 inserts at 0, and an index past count appends. The
    // return value is the index actually used.
    if (index < 0) index = 0;
    if (index > a->count) index = a->count;
    memmove(a->items + index + 1, a->items + index, (a->count - index) * sizeof(void*));
    a->items[index] = p;
    a->count++;
    return index;
}

// Removes only the first match and returns 1, or returns 0 when p is absent.
int PtrArrayRemove(PtrArray* a, void* p)
{
    for (int i = 0; i < a->count; i++) {
        if (a->items[i] == p) {
            memmove(a->items + i, a->items + i + 1, (a->count - i - 1) * sizeof(void*));
            a->count--;
            return 1;
        }
    }
    return 0;
}

void PtrArrayRelease(PtrArray* a)
{
    for (int i = 0; i < a->count; i++)
        if (a->items[i]) static_cast<CAutomationObject*>(a->items[i])->InternalRelease();
    free(a->items);
    a->items = nullptr;
    a->capacity = 0;
    a->count = 0;
}

void PtrArrayFree(PtrArray* a)
{
    free(a->items);
    a->items = nullptr;
    a->capacity = 0;
    a->count = 0;
}

void PtrArraySort(PtrArray* a, int (*compare)(const void*, const void*))
{
    if (a->items) qsort(a->items, a->count, sizeof(void*), compare);
}

} // namespace knapi
