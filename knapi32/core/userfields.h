// The flat exports over user-field records: making and freeing records, moving them between an
// entry's property file and a caller's list, between a contact item and a list, and rendering a value
// as text or as an automation value.
#pragma once
#include "userfieldrecord.h"
#include <windows.h>
#include <oaidl.h>

namespace knapi {

// The user-field list of a contact item. The contact item answers QueryInterface for this beside its
// AddressItem interface; the exports reach it only through an object that answered AddressItem.
struct IUserFieldOwner : public IUnknown {
    // The item's own list (loaded on first use); the item keeps it.
    virtual const UserFieldArray* STDMETHODCALLTYPE GetUserFields() = 0;
    // The item's own record of that name, compared without regard to case, or null.
    virtual const UserFieldRecord* STDMETHODCALLTYPE FindUserField(const char* name) = 0;
    // Replaces the item's list: the item frees its old records and takes the list's records and block
    // as its own, leaving the list empty.
    virtual void STDMETHODCALLTYPE SetUserFields(UserFieldArray* list) = 0;
};
extern const IID IID_IUserFieldOwner;

// UserFieldToText writes at most max(this, value area + 1) bytes.
const size_t kUserFieldTextRoom = 128;

} // namespace knapi

extern "C" {
knapi::UserFieldRecord* __stdcall KNAllocateField(const char* name, int type, int valueLength);
void __stdcall KNFreeField(knapi::UserFieldRecord* record);
void __stdcall KNFreeFields(knapi::UserFieldArray* list);
// The new count of the list; 0 when the file cannot be opened. Reading stops at the first record whose
// stored size is unsound or whose bytes the property does not hold; the records before it are kept.
int __stdcall KNGetFieldsFromProperty(const char* path, knapi::UserFieldArray* list);
// 1, or 0 when the file cannot be opened.
int __stdcall KNWriteFieldsToProperty(const char* path, const knapi::UserFieldArray* list);
int __stdcall KNGetFieldsFromItem(IUnknown* object, knapi::UserFieldArray* list);
int __stdcall KNSetFieldsToItem(IUnknown* object, const knapi::UserFieldArray* list);
knapi::UserFieldRecord* __stdcall KNGetField(IUnknown* object, const char* name);
// The text's length; the text holds at least kUserFieldTextRoom bytes and at least the value area + 1.
int __stdcall UserFieldToText(const knapi::UserFieldRecord* record, char* text);
// S_OK, or E_POINTER without an out value.
HRESULT __stdcall UserFieldToVariant(const knapi::UserFieldRecord* record, VARIANT* value);
}
