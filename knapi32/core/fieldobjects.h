// The classes behind Fields, Field, IUserFields, Field2, IFieldDefinitions and IFieldDefinition.
//
// A Fields collection reads nothing when it is made: every Value call goes to the item's record or
// property file as they are at that moment. The user-field and definition collections read their
// records once and write all of them after each change.
#pragma once
#include "automation.h"
#include "fields.h"
#include "knapi32.h"
#include "userfieldrecord.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

class CAccount;
class CFieldSource;
struct ApiHandle;

// Field ids: 0 to 60 are properties, kRecordFieldId + row the rows of the record field table.
const uint32_t kRecordFieldId = 0xC0000000;
const int kPropertyFieldCount = 61;
const int kFieldCount = 138; // the properties and the 77 record fields

class CFields : public CAutomationImpl<Fields> {
public:
    // serverHandle: requests go through it when there is no account (the flat API's callers).
    CFields(IDispatch* item, CAccount* account, ApiHandle* serverHandle = nullptr)
        : CAutomationImpl(item), m_account(account), m_serverHandle(serverHandle) {}

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Field** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE GetText(LONG id, BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_UserFields(IUserFields** out) override;

    // What the field objects use. The source is NULL for an item that has no record and no file.
    CFieldSource* Source();
    CAccount* AccountObject() const { return m_account; }
    ApiHandle* ServerHandle();

private:
    CAccount* m_account;
    ApiHandle* m_serverHandle;
};

class CField : public CAutomationImpl<Field> {
public:
    CField(CFields* fields, CAccount* account, uint32_t id)
        : CAutomationImpl(static_cast<Fields*>(fields)), m_fields(fields), m_account(account), m_id(id) {}

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;

    uint32_t Id() const { return m_id; }

private:
    CFields* m_fields;
    CAccount* m_account;
    uint32_t m_id;
};

// The user fields of one entry, kept as the records of its property file.
class CUserFields : public CAutomationImpl<IUserFields> {
public:
    // fileName: the entry's file as the server names it; it is localised here.
    CUserFields(IDispatch* item, CAccount* account, const char* fileName);
    ~CUserFields() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Field** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Add(IFieldDefinition* definition, VARIANT value, Field** out) override;
    HRESULT STDMETHODCALLTYPE Delete(VARIANT index) override;
    HRESULT STDMETHODCALLTYPE CreateDefinition(BSTR name, KnFieldType type, IFieldDefinition** out) override;

    // Replaces the record of the same name by a copy and writes all records back; nothing happens
    // when no record has that name any more.
    void Replace(const UserFieldRecord& record);
    const char* FileName() const { return m_fileName; }

private:
    CAccount* m_account;
    char m_fileName[MAX_PATH] = {};
    UserFieldArray m_fields = {};
};

class CUserField : public CAutomationImpl<Field2, Field> {
public:
    // Takes its own copy of the record; Valid() is false when none could be made.
    CUserField(CUserFields* fields, CAccount* account, const UserFieldRecord& record);
    ~CUserField() override;
    bool Valid() const { return m_record != nullptr; }

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnFieldType* out) override;

private:
    CUserFields* m_fields;
    CAccount* m_account;
    UserFieldRecord* m_record;
};

// An archive's field definitions, kept in the folder's "archive.def".
class CFieldDefinitions : public CAutomationImpl<IFieldDefinitions> {
public:
    // folder: the archive's folder as the server names it; it is localised here.
    CFieldDefinitions(IDispatch* archive, CAccount* account, const char* folder);
    ~CFieldDefinitions() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IFieldDefinition** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Add(BSTR name, KnFieldType type, IFieldDefinition** out) override;
    HRESULT STDMETHODCALLTYPE Delete(VARIANT index) override;

    const char* FileName() const { return m_fileName; }

private:
    void Save();

    CAccount* m_account;
    char m_fileName[MAX_PATH] = {};
    UserFieldArray m_definitions = {};
};

class CFieldDefinition : public CAutomationImpl<IFieldDefinition> {
public:
    // parent: the definitions or the user fields that made it. Takes a copy of the record's header.
    CFieldDefinition(IDispatch* parent, CAccount* account, const UserFieldRecord& record);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnFieldType* out) override;
    HRESULT STDMETHODCALLTYPE put_Type(KnFieldType type) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override;

    const UserFieldRecord& Record() const { return m_record; }

private:
    UserFieldRecord m_record;
    CAccount* m_account;
};

// The account as an Account interface with one reference, NULL without one.
HRESULT GetAccountInterface(CAccount* account, ::Account** out);
// The server path as this computer reaches it; unchanged without an account.
void LocalizeFieldPath(CAccount* account, const char* path, char* destination, size_t size);

// MakeFields for callers without an account object: requests to the server go through the handle.
HRESULT MakeFieldsOnHandle(IDispatch* item, ApiHandle* handle, IDispatch** out);
// MakeFieldDefinitions for a folder of the parent object's, without the archive object.
HRESULT MakeFieldDefinitionsIn(IDispatch* parent, CAccount* account, const char* folder, IFieldDefinitions** out);

} // namespace knapi
