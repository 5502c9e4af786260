// The item list of every collection class: a growable block of pointers. Collections of automation
// objects store each item as its CAutomationObject pointer, which PtrArrayRelease relies on.
#pragma once

namespace knapi {

struct PtrArray {
    void** items = nullptr;
    int step = 0;
    int capacity = 0;
    int count = 0;
};

void PtrArrayInit(PtrArray* a);
int PtrArrayAdd(PtrArray* a, void* p);
int PtrArrayInsert(PtrArray* a, int index, void* p);
int PtrArrayRemove(PtrArray* a, void* p);
// Gives every item back with InternalRelease, then frees the block; for destructors only.
void PtrArrayRelease(PtrArray* a);
void PtrArrayFree(PtrArray* a);
void PtrArraySort(PtrArray* a, int (*compare)(const void*, const void*));

} // namespace knapi
