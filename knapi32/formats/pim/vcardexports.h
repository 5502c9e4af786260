// The flat vCard exports of the library.
#pragma once
#include "core/userfieldrecord.h"
#include "items/contactrecord.h"
#include "knapi32.h"
#include <windows.h>

extern "C" {
// 1, or 0 when the file cannot be read (the record is then zeroed). Only the first card of the file is
// read: with 1 the last error is ERROR_MORE_DATA when another card follows it, else ERROR_SUCCESS.
// Notes too long for the record are handed over in a global memory block that the record names (its
// notes field is then the form feed); the caller takes it with KNVCardTakeNotes.
int __stdcall VCard2AddrEx(const char* path, knapi::AddressRecord* record, knapi::UserFieldArray* fields);
int __stdcall VCard2Addr(const char* path, knapi::AddressRecord* record);
// The block of long notes a record of VCard2AddrEx names (zero-terminated OEM text), which now belongs
// to the caller, who frees it with GlobalFree; the record names it no longer. Null when the record
// names none, or one already taken.
HGLOBAL __stdcall KNVCardTakeNotes(knapi::AddressRecord* record);
// The output must hold kVCardFlatRoom bytes. 1, or 0 when the card needs more (the output is then an
// empty text). Flags: bit 0, the source is the path of a property file; else bit 1, a contact object.
int __stdcall Addr2VCardEx(char* output, const knapi::AddressRecord* record, const char* notes, void* source,
                           int flags);
int __stdcall Addr2VCard(char* output, const knapi::AddressRecord* record, const char* notes);
// 1 with a new contact (one reference) in the out pointer, or 0; the last error as VCard2AddrEx.
int __stdcall KNAddressItemFromVCard(IUnknown* account, const char* path, AddressItem** out);
// 1, or 0 when the file cannot be written.
int __stdcall KNVCardFromAddressItem(IUnknown* contact, const char* path);
}
