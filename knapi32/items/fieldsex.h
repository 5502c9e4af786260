// The extended field model of the IMessageItem2 family: every stored value of an archive entry by name
// or number, without a typed property for each. Three constant tables name the values: the fixed fields
// of the entry record, values of the entry's property file, and the fields of a contact entry's
// contact record. The same tables serve the Fields collection (CFieldsEx) with its Field objects and
// the late binding of the items themselves (their GetIDsOfNames and Invoke).
//
// A field identifier holds the table in bits 28-31 (0x8 record, 0xC property file, 0xE contact record),
// a VARIANT type in bits 12-27 and the row in bits 0-11. A caller may name a row with another type than
// the row's own: the 32-bit and time fields of the record answer by that type.
//
// Nothing is cached here: record and contact fields act on the item's in-memory copies (written by its
// Save), property fields on the entry's property file at once, Content and Notes on the body file at
// once.
#pragma once
#include "core/automation.h"
#include "knapi32.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

class CAccount;
class CMessageItem2Base;

const uint32_t kFieldTableRecord = 0x8;
const uint32_t kFieldTableProperty = 0xC;
const uint32_t kFieldTableAddress = 0xE;
inline uint32_t FieldTableOf(uint32_t id) { return id >> 28; }
inline VARTYPE FieldTypeOf(uint32_t id) { return VARTYPE((id >> 12) & 0xFFFF); }
inline uint32_t FieldRowOf(uint32_t id) { return id & 0xFFF; }

const int kRecordFieldExCount = 99;
const int kPropertyFieldExCount = 38;
const int kAddressFieldExCount = 31;
// Fields.Count: the record and property rows; contact rows are reached by position, name or id only.
const LONG kFieldsExCount = kRecordFieldExCount + kPropertyFieldExCount;

// The identifier of a field name (without regard to case), looked up in the record, property and
// contact tables in that order; false when no table has it.
bool FindFieldExByName(const wchar_t* name, uint32_t* id);
// The field at a position of Fields.Item: 0-98 record rows, 99-136 property rows, 137-167 contact
// rows; false beyond.
bool FieldExAtPosition(uint32_t position, uint32_t* id);
// True when the identifier's table has its row (the type bits are not looked at).
bool IsFieldExId(uint32_t id);
// The row's name, or NULL for an identifier no table has.
const char* FieldExName(uint32_t id);

// Reads or writes one field of the item. reader is the object through which the field is read: it
// becomes the parent of a RecurrencePattern handed out. E_FAIL for identifiers no table has;
// DISP_E_MEMBERNOTFOUND for a contact field of an item that has (and gets) no contact record;
// otherwise the accessor's own result.
HRESULT GetFieldEx(CMessageItem2Base* item, IDispatch* reader, uint32_t id, VARIANT* out);
HRESULT PutFieldEx(CMessageItem2Base* item, uint32_t id, const VARIANT& value);

// An address-list property of a property file as an n-by-2 BSTR array (column 0 the address, column 1
// the display name); an empty 0-by-2 array when the property is missing.
HRESULT ReadAddressListField(const char* propertyFile, uint32_t property, VARIANT* out);

// The Fields collection of an item of the family. Its parent is the item; it holds no copy of anything.
class CFieldsEx : public CAutomationImpl<Fields> {
public:
    CFieldsEx(IDispatch* item, CMessageItem2Base* owner, CAccount* account)
        : CAutomationImpl(item), m_owner(owner), m_account(account)
    {
    }

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Field** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE GetText(LONG id, BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_UserFields(IUserFields** out) override;

    CMessageItem2Base* Owner() const { return m_owner; }

private:
    CMessageItem2Base* m_owner;
    CAccount* m_account;
};

// One field of a CFieldsEx: it holds only its identifier and reaches the value through the collection's
// item. The base answers Value and Name with E_FAIL; the subclasses are the three tables' fields.
class CFieldEx : public CAutomationImpl<Field> {
public:
    CFieldEx(CFieldsEx* fields, CAccount* account, uint32_t id)
        : CAutomationImpl(static_cast<Fields*>(fields)), m_fields(fields), m_account(account), m_id(id)
    {
    }

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR*) override { return E_FAIL; }

    uint32_t Id() const { return m_id; }

protected:
    HRESULT ValueOut(VARIANT* out);
    HRESULT ValueIn(const VARIANT& value);
    HRESULT NameOut(BSTR* out);

    CFieldsEx* m_fields;
    CAccount* m_account;
    uint32_t m_id;
};

class CFieldSendRec : public CFieldEx {
public:
    using CFieldEx::CFieldEx;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override { return ValueOut(out); }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override { return ValueIn(value); }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return NameOut(out); }
};

class CFieldProperty : public CFieldEx {
public:
    using CFieldEx::CFieldEx;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override { return ValueOut(out); }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override { return ValueIn(value); }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return NameOut(out); }
};

class CFieldAddress : public CFieldEx {
public:
    using CFieldEx::CFieldEx;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override { return ValueOut(out); }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override { return ValueIn(value); }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return NameOut(out); }
};

} // namespace knapi
