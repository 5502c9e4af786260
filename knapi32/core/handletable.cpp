/*
 * Maps 32-bit handles to pointers in one process-wide table guarded by a slim reader/writer lock.
 * Making and releasing a handle take the lock exclusively, while lookups share it. Handle numbers
 * count upward from 1 and wrap past 0.
 */
#include "handletable.h"
#include <windows.h>
#include <unordered_map>

namespace knapi {

namespace {
struct HandleTable {
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_map<uint32_t, void*> entries;
    uint32_t next = 1;
};

HandleTable& Table()
{
    // A function-local static, so the table is built on first use and C++ makes that construction
    // thread-safe.
    static HandleTable table;
    return table;
}
} // namespace

uint32_t HandleFromPointer(void* p)
{
    if (!p) return 0;
    HandleTable& t = Table();
    AcquireSRWLockExclusive(&t.lock);
    uint32_t handle = 0;
    // Numbers run upward and wrap, skipping 0 and numbers still in use.
    for (size_t tries = 0; tries < t.entries.size() + 1; ++tries) {
        uint32_t candidate = t.next++;
        if (t.next == 0) t.next = 1;
        if (candidate != 0 && t.entries.find(candidate) == t.entries.end()) {
            handle = candidate;
            break;
        }
    }
    if (handle) {
        // emplace can throw on allocation failure; the caller then gets 0, though the counter has
        // already moved on.
        try {
            t.entries.emplace(handle, p);
        } catch (...) {
            handle = 0;
        }
    }
    ReleaseSRWLockExclusive(&t.lock);
    return handle;
}

void* PointerFromHandle(uint32_t handle)
{
    if (!handle) return nullptr;
    HandleTable& t = Table();
    AcquireSRWLockShared(&t.lock);
    auto it = t.entries.find(handle);
    void* p = it == t.entries.end() ? nullptr : it->second;
    ReleaseSRWLockShared(&t.lock);
    return p;
}

void ReleaseHandle(uint32_t handle)
{
    HandleTable& t = Table();
    AcquireSRWLockExclusive(&t.lock);
    // Erasing a handle that is absent, including 0, does nothing.
    t.entries.erase(handle);
    ReleaseSRWLockExclusive(&t.lock);
}

} // namespace knapi
