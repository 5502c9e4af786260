// The user fields of an entry (property 32868 of its property file) and an archive's field definitions
// (the same records in the folder's "archive.def"). Both collections keep heap copies of the records,
// find them by name without regard to case, and write all of them back after each change.
#include "account.h"
#include "owners.h"
#include "enumerators.h"
#include "fieldobjects.h"
#include "propfile.h"
#include "textconv.h"
#include "timeutil.h"
#include "userfields.h"
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

const char kDefinitionFile[] = "archive.def";

struct RecordFreer {
    void operator()(UserFieldRecord* r) const { FreeUserField(r); }
};
using RecordPtr = std::unique_ptr<UserFieldRecord, RecordFreer>;

struct PropertyCloser {
    void operator()(PropertyHandle* h) const { KNCloseProperty(h, 0); }
};
using PropertyPtr = std::unique_ptr<PropertyHandle, PropertyCloser>;

// Returns the text in the ANSI code page; null or empty input gives an empty string. The first
// call measures the length including the terminator, and the resize then drops the terminator:
// "ab" gives n = 3 and a string of 2 characters. If the measuring call fails (n = 0), the result
// is empty.
std::string ToAnsi(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

// When the measuring call fails, n is 0 and the vector still holds one zero, so the caller gets an
// empty BSTR rather than an error. E_OUTOFMEMORY comes only from SysAllocString.
HRESULT AnsiBstr(const char* text, BSTR* out)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<wchar_t> wide(size_t(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    *out = SysAllocString(wide.data());
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The record's name, which ends at its NUL or at the end of its field.
std::string RecordName(const UserFieldRecord& r) { return std::string(r.name, strnlen(r.name, sizeof r.name)); }

// Compares case-insensitively in the user's locale and passes explicit lengths, so neither string
// needs a terminator inside the compare. Example: "Phone" and "PHONE" match.
bool SameName(const std::string& a, const std::string& b)
{
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), int(a.size()), b.c_str(),
                          int(b.size())) == CSTR_EQUAL;
}

// Skips empty slots and returns the first record whose name matches, so with duplicate names the
// earlier index wins. Returns -1 when no record matches.
int FindByName(const UserFieldArray& list, const std::string& name)
{
    for (int i = 0; i < list.count; i++)
        if (list.items[i] && SameName(RecordName(*list.items[i]), name)) return i;
    return -1;
}

// The index a collection's argument names: a text is looked up by name, a number is taken as it is.
// Anything that names no record of the list is E_FAIL.
HRESULT IndexOf(const UserFieldArray& list, const VARIANT& index, int* out)
{
    // VariantCopyInd resolves a by-reference argument, so a script that passes a variable by
    // reference is handled like one that passes a value.
    ComVariant arg;
    if (FAILED(VariantCopyInd(&arg.v, const_cast<VARIANT*>(&index)))) return E_FAIL;
    int i = -1;
    switch (arg.v.vt) {
    case VT_BSTR:
        i = FindByName(list, ToAnsi(arg.v.bstrVal));
        break;
    // Numbers are zero-based positions, taken without conversion. Any other argument type, for
    // example VT_R8, fails instead of being converted.
    case VT_I4:
        i = int(arg.v.lVal);
        break;
    case VT_I2:
        i = int(arg.v.iVal);
        break;
    default:
        return E_FAIL;
    }
    // Rejects an index that is out of range or points to an empty slot. For a list of 3 records,
    // index 3 and index -1 both give E_FAIL.
    if (i < 0 || i >= list.count || !list.items[i]) return E_FAIL;
    *out = i;
    return S_OK;
}

// A new record of the smallest size: the header with a zeroed 4-byte value area.
RecordPtr NewRecord(const std::string& name, uint16_t type, uint16_t mark)
{
    // NewUserField gets a value size of 0. The mark is set only after the record exists, so a
    // failed allocation returns an empty pointer and nothing is written.
    RecordPtr r(NewUserField(name.c_str(), type, 0));
    if (r) r->mark = mark;
    return r;
}

// Precondition: index is valid. The record is freed first, then the later pointers move down one
// place. Example: with count 4 and index 1, two pointers move and count becomes 3.
void RemoveAt(UserFieldArray& list, int index)
{
    FreeUserField(list.items[index]);
    memmove(list.items + index, list.items + index + 1, size_t(list.count - index - 1) * sizeof *list.items);
    list.count--;
}

// A null object means its new (std::nothrow) failed. The temporary internal reference keeps the
// object alive during QueryInterface, and the release balances it, so the caller ends up holding
// only what QueryInterface handed out.
template <class T>
HRESULT HandOut(T* object, REFIID iid, void** out)
{
    if (!object) return E_OUTOFMEMORY;
    object->InternalAddRef();
    HRESULT hr = object->QueryInterface(iid, out);
    object->InternalRelease();
    return hr;
}

} // namespace

// --- CUserFields -------------------------------------------------------------------------------------

CUserFields::CUserFields(IDispatch* item, CAccount* account, const char* fileName)
    : CAutomationImpl(item), m_account(account)
{
    // The localised path is cut to fit the MAX_PATH buffer. Every later read and write of the user
    // fields uses this name.
    LocalizeFieldPath(account, fileName, m_fileName, sizeof m_fileName);
    try {
        KNGetFieldsFromProperty(m_fileName, &m_fields);
    } catch (...) {
        // Without memory for the list the entry shows no user fields rather than a partial set.
        UserFieldArrayFreeAll(&m_fields);
    }
}

CUserFields::~CUserFields() { UserFieldArrayFreeAll(&m_fields); }

// Each call makes a new field object with its own copy of the record, so changing a field's value
// never changes this list directly. Changes come back only through Replace.
HRESULT CUserFields::Item(VARIANT index, Field** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    int i;
    if (FAILED(IndexOf(m_fields, index, &i))) return E_FAIL;
    CUserField* field = new (std::nothrow) CUserField(this, m_account, *m_fields.items[i]);
    // The field could not copy its record (Valid is false). The object is deleted directly,
    // because no reference to it has been handed out yet.
    if (field && !field->Valid()) {
        delete field;
        return E_OUTOFMEMORY;
    }
    return HandOut(field, IID_Field, reinterpret_cast<void**>(out));
}

HRESULT CUserFields::get__NewEnum(IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // The enumerator is given the count as it is now; records added or deleted later do not change
    // it.
    return MakeCollectionEnum(static_cast<IUserFields*>(this), ULONG(m_fields.count), out);
}

HRESULT CUserFields::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_fields.count;
    return S_OK;
}

HRESULT CUserFields::get_Parent(IDispatch** out) { return GetParentObject(out); }
HRESULT CUserFields::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

// When a field of that name already exists, the existing field is returned and the given value is
// not applied to it.
HRESULT CUserFields::Add(IFieldDefinition* definition, VARIANT value, Field** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!definition) return E_POINTER;

    std::string name;
    uint16_t type = 0;
    uint16_t mark = 1;
    // Only definitions from this library supply a mark; for a definition from another source the
    // mark stays at 1.
    if (CFieldDefinition* own = OwnObject<CFieldDefinition>(definition)) {
        name = RecordName(own->Record());
        type = own->Record().type;
        mark = own->Record().mark;
    } else {
        // A definition of another maker is read through its interface.
        KnFieldType t = KnFieldText;
        ComBstr text;
        if (FAILED(definition->get_Type(&t)) || FAILED(definition->get_Name(text.Out()))) return E_FAIL;
        name = ToAnsi(text.Get());
        type = uint16_t(t);
    }

    const int existing = FindByName(m_fields, name);
    if (existing >= 0) {
        VARIANT at;
        at.vt = VT_I4;
        at.lVal = existing;
        return Item(at, out);
    }

    // The field is made from the record before the record joins the list, so a failure here leaves
    // the list unchanged. The field keeps its own copy, and the list takes ownership of the
    // original.
    RecordPtr record = NewRecord(name, type, mark);
    if (!record) return E_OUTOFMEMORY;
    CUserField* field = new (std::nothrow) CUserField(this, m_account, *record);
    if (!field) return E_OUTOFMEMORY;
    if (!field->Valid()) {
        delete field;
        return E_OUTOFMEMORY;
    }
    field->InternalAddRef();
    try {
        UserFieldArrayAdd(&m_fields, record.get());
        // Ownership passes to the list only after UserFieldArrayAdd succeeds; if it throws, the
        // record pointer frees the record.
        record.release();
    } catch (...) {
        field->InternalRelease();
        return E_OUTOFMEMORY;
    }
    // The new field exists even when the value cannot be taken; it then keeps its empty value.
    field->put_Value(value);
    // The temporary internal reference keeps the field alive while the value is written and the
    // interface is taken. The file is written only through put_Value's call to Replace.
    HRESULT hr = field->QueryInterface(IID_Field, reinterpret_cast<void**>(out));
    field->InternalRelease();
    return hr;
}

HRESULT CUserFields::Delete(VARIANT index)
{
    int i;
    if (FAILED(IndexOf(m_fields, index, &i))) return E_FAIL;
    // The record is removed and the whole list is written back right away. An index that fails to
    // resolve leaves both the list and the file unchanged.
    RemoveAt(m_fields, i);
    KNWriteFieldsToProperty(m_fileName, &m_fields);
    return S_OK;
}

HRESULT CUserFields::CreateDefinition(BSTR name, KnFieldType type, IFieldDefinition** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // The definition is only an object built on a temporary record with mark 1. It is added
    // neither to this list nor to any definition file, and the record pointer frees the record
    // when this function returns.
    RecordPtr record = NewRecord(ToAnsi(name), uint16_t(type), 1);
    if (!record) return E_OUTOFMEMORY;
    CFieldDefinition* definition =
        new (std::nothrow) CFieldDefinition(static_cast<IUserFields*>(this), m_account, *record);
    return HandOut(definition, IID_IFieldDefinition, reinterpret_cast<void**>(out));
}

void CUserFields::Replace(const UserFieldRecord& record)
{
    // Records are matched by name, not by position, so a field whose record was deleted meanwhile
    // changes nothing.
    const int i = FindByName(m_fields, RecordName(record));
    if (i < 0) return;
    // The copy is made before the old record is freed, so when the copy fails the list still holds
    // the old record.
    UserFieldRecord* copy = CopyUserField(&record);
    if (!copy) return;
    FreeUserField(m_fields.items[i]);
    m_fields.items[i] = copy;
    KNWriteFieldsToProperty(m_fileName, &m_fields);
}

// --- CUserField --------------------------------------------------------------------------------------

CUserField::CUserField(CUserFields* fields, CAccount* account, const UserFieldRecord& record)
    : CAutomationImpl(static_cast<IUserFields*>(fields)), m_fields(fields), m_account(account),
      m_record(CopyUserField(&record))
{
}

CUserField::~CUserField() { FreeUserField(m_record); }

HRESULT CUserField::get_Parent(IDispatch** out) { return GetParentObject(out); }
HRESULT CUserField::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CUserField::get_Value(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    return UserFieldToVariant(m_record, out);
}

// The new record is built separately and replaces the old one only at the end, so every failure
// path leaves the field unchanged. Number fields are stored as text, like text fields.
HRESULT CUserField::put_Value(VARIANT value)
{
    ComVariant arg;
    if (FAILED(VariantCopyInd(&arg.v, &value))) return E_FAIL;
    ComVariant converted;
    RecordPtr updated;
    switch (m_record->type) {
    case KnFieldText:
    case KnFieldNumber: {
        if (FAILED(VariantChangeType(&converted.v, &arg.v, 0, VT_BSTR))) return E_FAIL;
        const std::string text = ToAnsi(converted.v.bstrVal);
        // The value area holds the text and its NUL, at least 4 bytes, within the 16-bit record size.
        const size_t area = text.size() + 1 > 4 ? text.size() + 1 : 4;
        if (kUserFieldHeaderSize + area > 0xFFFF) return E_FAIL;
        updated.reset(static_cast<UserFieldRecord*>(calloc(1, kUserFieldHeaderSize + area)));
        if (!updated) return E_OUTOFMEMORY;
        // Only the header is copied from the old record; the new size and text then overwrite the
        // value area, which calloc has zeroed.
        memcpy(updated.get(), m_record, kUserFieldHeaderSize);
        updated->size = uint16_t(kUserFieldHeaderSize + area);
        memcpy(updated->value, text.c_str(), text.size() + 1);
        break;
    }
    case KnFieldBoolean: {
        if (FAILED(VariantChangeType(&converted.v, &arg.v, 0, VT_BOOL))) return E_FAIL;
        updated.reset(CopyUserField(m_record));
        if (!updated) return E_OUTOFMEMORY;
        // VARIANT_TRUE is stored as a 32-bit -1 and false as 0, in the first 4 bytes of the value.
        const int32_t flag = converted.v.boolVal;
        memcpy(updated->value, &flag, sizeof flag);
        break;
    }
    case KnFieldDateTime:
    case KnFieldTime:
    case KnFieldDate: {
        if (FAILED(VariantChangeType(&converted.v, &arg.v, 0, VT_DATE))) return E_FAIL;
        // A file time needs 8 bytes: a record of the smallest size grows to hold it.
        const uint64_t fileTime = OleDateToFileTimeValue(converted.v.date);
        const size_t size = m_record->size >= kUserFieldHeaderSize + 8 ? m_record->size : kUserFieldHeaderSize + 8;
        updated.reset(static_cast<UserFieldRecord*>(calloc(1, size)));
        if (!updated) return E_OUTOFMEMORY;
        memcpy(updated.get(), m_record, m_record->size);
        updated->size = uint16_t(size);
        // The low 32 bits of the file time are stored first, then the high 32 bits.
        const uint32_t halves[2] = {uint32_t(fileTime), uint32_t(fileTime >> 32)};
        memcpy(updated->value, halves, sizeof halves);
        break;
    }
    default:
        return E_FAIL;
    }
    // The field swaps in its new record, and Replace then puts a copy of it into the collection
    // and writes every record to the file.
    FreeUserField(m_record);
    m_record = updated.release();
    m_fields->Replace(*m_record);
    return S_OK;
}

HRESULT CUserField::get_Name(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    return AnsiBstr(RecordName(*m_record).c_str(), out);
}

HRESULT CUserField::get_Type(KnFieldType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnFieldType(m_record->type);
    return S_OK;
}

// --- CFieldDefinitions -------------------------------------------------------------------------------

CFieldDefinitions::CFieldDefinitions(IDispatch* archive, CAccount* account, const char* folder)
    : CAutomationImpl(archive), m_account(account)
{
    // Example: the folder "D:\arch" becomes "D:\arch\archive.def". A separator is added only when
    // the folder does not already end with one.
    char local[MAX_PATH];
    LocalizeFieldPath(account, folder, local, sizeof local);
    std::string path = local;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += kDefinitionFile;
    if (path.size() >= sizeof m_fileName) return; // no such file can be opened: no definitions
    strcpy(m_fileName, path.c_str());

    // If the file cannot be opened, the collection simply stays empty. Reading uses one cursor, so
    // each call returns the next record of the property, and the loop ends at the first read that
    // does not return a whole record.
    PropertyPtr file(KNOpenProperty(m_fileName, kPropOpenRead | kPropOpenNameAsGiven));
    if (!file) return;
    int cursor = 0;
    UserFieldRecord r;
    while (KNReadProperty(file.get(), kUserFieldProperty, &r, sizeof r, &cursor, 0) == int(sizeof r)) {
        // Definitions carry no value; the stored size is the one a definition has.
        r.size = kUserFieldMinSize;
        // Stops at the first copy or add that fails, keeping the records read up to that point.
        RecordPtr copy(CopyUserField(&r));
        if (!copy) break;
        try {
            UserFieldArrayAdd(&m_definitions, copy.get());
        } catch (...) {
            break;
        }
        copy.release();
    }
}

CFieldDefinitions::~CFieldDefinitions() { UserFieldArrayFreeAll(&m_definitions); }

HRESULT CFieldDefinitions::Item(VARIANT index, IFieldDefinition** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    int i;
    // Each call makes a new definition object holding a copy of the record's header, with this
    // collection as its parent.
    if (FAILED(IndexOf(m_definitions, index, &i))) return E_FAIL;
    CFieldDefinition* definition =
        new (std::nothrow) CFieldDefinition(static_cast<IFieldDefinitions*>(this), m_account, *m_definitions.items[i]);
    return HandOut(definition, IID_IFieldDefinition, reinterpret_cast<void**>(out));
}

HRESULT CFieldDefinitions::get__NewEnum(IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    return MakeCollectionEnum(static_cast<IFieldDefinitions*>(this), ULONG(m_definitions.count), out);
}

HRESULT CFieldDefinitions::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_definitions.count;
    return S_OK;
}

HRESULT CFieldDefinitions::get_Parent(IDispatch** out) { return GetParentObject(out); }
HRESULT CFieldDefinitions::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

// When a definition of that name already exists, it is returned and the given type is ignored.
HRESULT CFieldDefinitions::Add(BSTR name, KnFieldType type, IFieldDefinition** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    const std::string ansi = ToAnsi(name);
    const int existing = FindByName(m_definitions, ansi);
    if (existing >= 0) {
        VARIANT at;
        at.vt = VT_I4;
        at.lVal = existing;
        return Item(at, out);
    }
    // Mark 0 is the value Save writes back, so a new definition is stored in archive.def.
    RecordPtr record = NewRecord(ansi, uint16_t(type), 0);
    if (!record) return E_OUTOFMEMORY;
    CFieldDefinition* definition =
        new (std::nothrow) CFieldDefinition(static_cast<IFieldDefinitions*>(this), m_account, *record);
    if (!definition) return E_OUTOFMEMORY;
    try {
        UserFieldArrayAdd(&m_definitions, record.get());
        record.release();
    } catch (...) {
        // The definition object never had a reference handed out, so it is deleted directly. The
        // record pointer frees the record.
        delete definition;
        return E_OUTOFMEMORY;
    }
    // The file is rewritten before the new definition is handed out; if Save fails, that does not
    // change the result.
    Save();
    return HandOut(definition, IID_IFieldDefinition, reinterpret_cast<void**>(out));
}

HRESULT CFieldDefinitions::Delete(VARIANT index)
{
    int i;
    if (FAILED(IndexOf(m_definitions, index, &i))) return E_FAIL;
    RemoveAt(m_definitions, i);
    Save();
    return S_OK;
}

// Without a file name (the path was too long) or without a file that opens, nothing is written.
// Otherwise the old property is removed first, so the file ends up holding only the records
// written below.
void CFieldDefinitions::Save()
{
    if (!m_fileName[0]) return;
    PropertyPtr file(KNOpenProperty(m_fileName, kPropOpenWrite | kPropOpenNameAsGiven));
    if (!file) return;
    KNDeleteProperty(file.get(), kUserFieldProperty);
    // One cursor makes the definitions one value, read back one after another.
    int cursor = 0;
    for (int i = 0; i < m_definitions.count; i++) {
        const UserFieldRecord* r = m_definitions.items[i];
        // Only records with mark 0 are written; empty slots and records with any other mark are
        // left out.
        if (!r || r->mark != 0) continue;
        UserFieldRecord copy;
        // A copy is written so the stored size can be set without changing the record in the list.
        memcpy(&copy, r, sizeof copy);
        copy.size = kUserFieldMinSize;
        KNWriteProperty(file.get(), kUserFieldProperty, PropBytes, &copy, sizeof copy, &cursor, 0);
    }
}

// --- CFieldDefinition --------------------------------------------------------------------------------

CFieldDefinition::CFieldDefinition(IDispatch* parent, CAccount* account, const UserFieldRecord& record)
    : CAutomationImpl(parent), m_account(account)
{
    // Copies only the size of UserFieldRecord, so any value area after it is not taken, and the
    // size is set to the size a definition has.
    memcpy(&m_record, &record, sizeof m_record);
    m_record.size = kUserFieldMinSize;
}

HRESULT CFieldDefinition::get_Parent(IDispatch** out) { return GetParentObject(out); }
HRESULT CFieldDefinition::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CFieldDefinition::get_Type(KnFieldType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnFieldType(m_record.type);
    return S_OK;
}

HRESULT CFieldDefinition::put_Type(KnFieldType) { return S_OK; }

HRESULT CFieldDefinition::get_Name(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    return AnsiBstr(RecordName(m_record).c_str(), out);
}

HRESULT CFieldDefinition::put_Name(BSTR) { return S_OK; }

// Builds the collection for any folder the caller names. The caller receives the only reference.
HRESULT MakeFieldDefinitionsIn(IDispatch* parent, CAccount* account, const char* folder, IFieldDefinitions** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CFieldDefinitions* definitions = new (std::nothrow) CFieldDefinitions(parent, account, folder);
    return HandOut(definitions, IID_IFieldDefinitions, reinterpret_cast<void**>(out));
}

} // namespace knapi
