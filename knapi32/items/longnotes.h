// Notes of a contact record that do not fit its field list: the vCard reader hands them over in a
// global memory block, and the record names the block in bytes 13-16 (see SetNotesHandle). The record
// is copied, stored and handed to other programs, and an address does not fit those four bytes on
// 64-bit Windows, so they hold a number of the handle table; only numbers made here are taken back, so
// a stale or foreign number in a record frees nothing.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

namespace knapi {

// A new block (GMEM_FIXED) with the OEM notes and their NUL, and its number; 0 when memory is short.
uint32_t HandOverLongNotes(const char* notes, size_t length);
// The block a number names, which now belongs to the caller (GlobalFree); the number is spent. Null
// for 0 and for numbers not made by HandOverLongNotes or already taken.
HGLOBAL TakeLongNotes(uint32_t number);

} // namespace knapi
