// Process-wide table of 32-bit handles for records whose layout keeps a pointer in a 4-byte field.
// Such records are stored or handed to scripts, so they carry a handle from this table instead of
// a raw address, which would not fit on 64-bit Windows.
#pragma once
#include <cstdint>

namespace knapi {

// Returns a new nonzero handle for the pointer, or 0 for a null pointer or when no handle is left.
uint32_t HandleFromPointer(void* p);
// The pointer of a live handle, or null for 0 and for handles that were never made or are released.
void* PointerFromHandle(uint32_t handle);
// Forgets the handle; its number is not handed out again soon, so a stale copy finds nothing.
void ReleaseHandle(uint32_t handle);

} // namespace knapi
