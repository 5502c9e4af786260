// The handed-over notes blocks, kept apart from the other users of the handle table.
#include "items/longnotes.h"
#include "core/handletable.h"
#include "owners.h"
#include <cstring>
#include <unordered_set>

namespace knapi {

namespace {

// The numbers HandOverLongNotes made that TakeLongNotes has not yet taken; every insert and erase
// of the set happens under the lock.
struct NotesNumbers {
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_set<uint32_t> live;
};

// A function-local static, so the set exists on first use whatever order other statics are built
// in.
NotesNumbers& Numbers()
{
    static NotesNumbers numbers;
    return numbers;
}

} // namespace

// Copies the notes into a block one byte longer and ends it with a NUL (length 5 gives a 6-byte
// block). If the set cannot take the number, the handle is released and the GlobalBlock frees the
// block on return, so a 0 result leaves nothing behind.
uint32_t HandOverLongNotes(const char* notes, size_t length)
{
    GlobalBlock block(GlobalAlloc(GMEM_FIXED, length + 1));
    if (!block) return 0;
    memcpy(block.Get(), notes, length);
    static_cast<char*>(block.Get())[length] = 0;
    const uint32_t number = HandleFromPointer(block.Get());
    if (!number) return 0;
    NotesNumbers& n = Numbers();
    AcquireSRWLockExclusive(&n.lock);
    bool kept = true;
    try {
        n.live.insert(number);
    } catch (...) {
        kept = false;
    }
    ReleaseSRWLockExclusive(&n.lock);
    if (!kept) {
        ReleaseHandle(number);
        return 0;
    }
    // The block is detached only once its number is recorded, since from here it is owned through
    // that number.
    block.Detach();
    return number;
}

// The erase under the lock decides ownership: when two callers bring the same number, only the one
// whose erase removed it gets the block.
HGLOBAL TakeLongNotes(uint32_t number)
{
    if (!number) return nullptr;
    NotesNumbers& n = Numbers();
    AcquireSRWLockExclusive(&n.lock);
    const bool ours = n.live.erase(number) != 0;
    ReleaseSRWLockExclusive(&n.lock);
    if (!ours) return nullptr;
    HGLOBAL block = static_cast<HGLOBAL>(PointerFromHandle(number));
    ReleaseHandle(number);
    return block;
}

} // namespace knapi
