// The account's fax resources. Coverpages and broadcast lists are files in server folders named by
// system path codes; forms and country codes are server records.
#include "items/resources.h"
#include "core/outparams.h"
#include "core/account.h"
#include "core/enumerators.h"
#include "core/fieldobjects.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "resourcefiles.h"
#include "items/users.h"
#include "owners.h"
#include <cstring>
#include <new>

namespace knapi {

namespace {

// System path codes passed to QBGetSysPathA; each selects the server folder that one resource kind
// is kept in.
const int kPathGraphics = 7;
const int kPathFaxForms = 8;
const int kPathBroadcastLists = 11;
const int kPathCoverpages = 12;
// Buffer size for the broadcast lists' path; the other folders are read with MAX_PATH.
const int kBroadcastPathBytes = 512;
// Bit tested against the user's trustee bits; when it is set, get_BroadcastLists returns
// kNoBroadcastLists instead of a collection.
const uint32_t kTrusteeNoBroadcastLists = 8;
const HRESULT kNoBroadcastLists = static_cast<HRESULT>(0x80040009);
// Upper bounds on the record numbers read for fax forms and country codes; the reads stop earlier
// at the first record the server does not return.
const uint32_t kFormRecords = 100;
const uint32_t kCountryRecords = 200;
// The lists grow in steps of this many entries.
const size_t kListStep = 20;

// Converts ANSI text to UTF-16 in a buffer of one wide character per input byte plus the
// terminator; the result ends at the first null.
std::wstring FromAnsi(const std::string& text)
{
    std::vector<wchar_t> wide(text.size() + 1);
    AnsiToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
    return wide.data();
}

// Same as FromAnsi but from the OEM code page, used for text taken from server records.
std::wstring FromOem(const std::string& text)
{
    std::vector<wchar_t> wide(text.size() + 1);
    OemToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
    return wide.data();
}

// OEM to ANSI in a buffer of the same byte length plus the terminator; file heads and records hold
// OEM text, while the collections store ANSI.
std::string OemTextToAnsi(const std::string& text)
{
    std::vector<char> ansi(text.size() + 1);
    OemToCharA(text.c_str(), ansi.data());
    return ansi.data();
}

// A system path as this computer reaches it (ANSI).
std::string LocalSystemPath(CAccount* account, int code, int size)
{
    // Without an account or handle the path is empty, which makes ForEachResourceFile list nothing
    // and Location return an empty string.
    ApiHandle* handle = account ? account->Handle() : nullptr;
    if (!handle) return std::string();
    std::vector<char> path(size, 0);
    QBGetSysPathA(handle, code, path.data(), size);
    // Forces termination even when the server filled the whole buffer.
    path[size - 1] = 0;
    char local[MAX_PATH] = {};
    // Turns the server's path into one this computer can open; the next line cuts the result to
    // MAX_PATH - 1 characters.
    account->LocalizePath(path.data(), local);
    local[MAX_PATH - 1] = 0;
    return local;
}

HRESULT LocationOut(CAccount* account, int code, int size, BSTR* out)
{
    // Checked here as well, so a bad pointer gives E_POINTER before any server call is made.
    if (!IsWritablePointer(out)) return E_POINTER;
    return WideOut(FromAnsi(LocalSystemPath(account, code, size)), out);
}

// One record of a resource kind; false when the server gave nothing for it.
bool ReadResourceRecord(CAccount* account, uint32_t kind, uint32_t number, void* buffer, int size)
{
    ApiHandle* handle = account ? account->Handle() : nullptr;
    if (!handle) return false;
    // Cleared first so that fields the server leaves unwritten read as zero; only a positive
    // return from the server counts as a record.
    memset(buffer, 0, size);
    return QBGetNewSysPartRecEx(handle, static_cast<int>(kind), kPartByRecord, number, 0, buffer, size) > 0;
}

// Calls `take(file name, head bytes, count)` for every file of the folder that matches the pattern
// and can be read.
template <typename Take>
void ForEachResourceFile(const std::string& folder, const char* pattern, Take take)
{
    // No folder means no files; the check also keeps base.back() from being called on an empty
    // string.
    if (folder.empty()) return;
    std::string base = folder;
    // Adds the separator only when it is missing, so "C:\cvp" and "C:\cvp\" both search
    // "C:\cvp\*.cvp".
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    WIN32_FIND_DATAA found = {};
    FindHandle find(FindFirstFileA((base + pattern).c_str(), &found));
    if (find.Get() == INVALID_HANDLE_VALUE) return;
    // The do-while handles the entry from FindFirstFileA before asking for the next one, so a
    // folder with a single match still yields it.
    do {
        // Subfolders that match the pattern are skipped, as are files that cannot be opened or
        // read.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        FileHandle file(CreateFileA((base + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.Get() == INVALID_HANDLE_VALUE) continue;
        // Zeroed so that a file shorter than the head leaves zeros in the unread bytes; take
        // receives the real byte count from read.
        uint8_t head[kResourceHeadBytes] = {};
        DWORD read = 0;
        if (!ReadFile(file.Get(), head, sizeof head, &read, nullptr)) continue;
        take(std::string(found.cFileName), head, static_cast<size_t>(read));
    } while (FindNextFileA(find.Get(), &found));
}

void Append(std::vector<std::string>& list, std::string text)
{
    // Grows the capacity by kListStep entries at a time, 20, 40, 60 and so on, instead of the
    // vector's own growth.
    if (list.size() == list.capacity()) list.reserve(list.size() + kListStep);
    list.push_back(std::move(text));
}

// Item's index: VT_I4, or VT_I2 taken as unsigned; false for any other type or an index outside.
bool ItemIndex(const VARIANT& value, size_t count, size_t& index)
{
    ComVariant v;
    // VariantCopyInd also follows VT_BYREF, so an index passed by reference from a script is read
    // the same way as a plain one.
    if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&value)))) return false;
    LONG i = -1;
    bool typed = true;
    // Example: a VT_I2 holding -1 becomes 65535, which fails for any list shorter than 65536
    // entries; a VT_I4 holding -1 fails the i < 0 test.
    if (V_VT(&v.v) == VT_I4) i = V_I4(&v.v);
    else if (V_VT(&v.v) == VT_I2) i = static_cast<uint16_t>(V_I2(&v.v));
    else typed = false;
    if (!typed || i < 0 || static_cast<size_t>(i) >= count) return false;
    index = static_cast<size_t>(i);
    return true;
}

HRESULT CountOut(LONG* out, size_t count)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(count);
    return S_OK;
}

// A null account gives a null parent and lifetime owner.
IDispatch* AccountDispatch(CAccount* account) { return account ? static_cast<::Account*>(account) : nullptr; }

// Hands out a new object with one reference; items have no parent but keep the account alive.
template <typename Object, typename Iface>
HRESULT HandOut(Object* object, Iface** out)
{
    // A null object here means that new (std::nothrow) could not allocate it.
    if (!object) return E_OUTOFMEMORY;
    // The caller receives this reference and is the one to release it.
    object->AddRef();
    *out = object;
    return S_OK;
}

// Puts a copy of the text at the indexes; false when out of memory.
bool PutArrayText(SAFEARRAY* array, LONG* indexes, const std::wstring& text)
{
    // ComBstr frees this string on return; when SysAllocStringLen fails it stays null and the
    // function returns false without touching the array.
    ComBstr value;
    value.Reset(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    // The array keeps a copy of its own.
    return value && SUCCEEDED(SafeArrayPutElement(array, indexes, value.Get()));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Items

CCoverpage::CCoverpage(CAccount* account, std::wstring fileName, std::wstring displayName)
    : m_account(account), m_fileName(std::move(fileName)), m_displayName(std::move(displayName))
{
    SetLifetimeOwner(AccountDispatch(account));
}
HRESULT CCoverpage::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }
HRESULT CCoverpage::get_DisplayName(BSTR* out) { return WideOut(m_displayName, out); }
HRESULT CCoverpage::get_FileName(BSTR* out) { return WideOut(m_fileName, out); }

CBroadcastList::CBroadcastList(CAccount* account, std::wstring name, std::wstring description)
    : m_account(account), m_name(std::move(name)), m_description(std::move(description))
{
    SetLifetimeOwner(AccountDispatch(account));
}
HRESULT CBroadcastList::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }
HRESULT CBroadcastList::get_Name(BSTR* out) { return WideOut(m_name, out); }
HRESULT CBroadcastList::get_Description(BSTR* out) { return WideOut(m_description, out); }

CFaxForm::CFaxForm(CAccount* account, std::wstring name) : m_account(account), m_name(std::move(name))
{
    SetLifetimeOwner(AccountDispatch(account));
}
HRESULT CFaxForm::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }
HRESULT CFaxForm::get_Name(BSTR* out) { return WideOut(m_name, out); }

// ---------------------------------------------------------------------------------------------------
// Coverpages

CCoverpages::CCoverpages(CAccount* account) : CAutomationImpl(AccountDispatch(account)), m_account(account)
{
    m_displayNames.reserve(kListStep);
    m_fileNames.reserve(kListStep);
    // Read once and kept, so get_Location returns the folder that the list was built from.
    m_location = LocalSystemPath(account, kPathCoverpages, MAX_PATH);
    // Only files whose head gives a display name are listed; both Append calls run together, so
    // m_displayNames[i] and m_fileNames[i] always describe the same file.
    ForEachResourceFile(m_location, "*.cvp", [this](const std::string& fileName, const uint8_t* head, size_t length) {
        std::string name = CoverpageDisplayName(head, length);
        if (name.empty()) return;
        Append(m_displayNames, OemTextToAnsi(name));
        Append(m_fileNames, fileName);
    });
}

HRESULT CCoverpages::Item(VARIANT index, ::Coverpage** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    size_t i = 0;
    // Any index that ItemIndex rejects, of the wrong type or out of range, gives E_FAIL with *out
    // left null.
    if (!ItemIndex(index, m_fileNames.size(), i)) return E_FAIL;
    // Each call builds a new coverpage from the stored ANSI strings, so two calls with one index
    // give two distinct objects.
    return HandOut(new (std::nothrow) CCoverpage(m_account, FromAnsi(m_fileNames[i]), FromAnsi(m_displayNames[i])),
                   out);
}

HRESULT CCoverpages::get__NewEnum(IUnknown** out)
{
    // The count never changes, since only the constructor fills the lists.
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_fileNames.size()), out);
}
HRESULT CCoverpages::get_Count(LONG* out) { return CountOut(out, m_fileNames.size()); }
HRESULT CCoverpages::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CCoverpages::get_Location(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    return WideOut(FromAnsi(m_location), out);
}

// ---------------------------------------------------------------------------------------------------
// Broadcast lists

CBroadcastLists::CBroadcastLists(CAccount* account) : CAutomationImpl(AccountDispatch(account)), m_account(account)
{
    m_names.reserve(kListStep);
    m_descriptions.reserve(kListStep);
    // The folder is needed only while listing; get_Location asks the server for it again.
    std::string folder = LocalSystemPath(account, kPathBroadcastLists, kBroadcastPathBytes);
    ForEachResourceFile(folder, "*.rnd", [this](const std::string& fileName, const uint8_t* head, size_t length) {
        std::string description;
        // Ignored heads drop the file; ByFileName uses the file name unchanged as the description,
        // while Described text comes from the head in OEM and is converted to ANSI.
        switch (ReadBroadcastHead(head, length, description)) {
        case BroadcastHead::Ignored: return;
        case BroadcastHead::ByFileName: description = fileName; break;
        case BroadcastHead::Described: description = OemTextToAnsi(description); break;
        }
        Append(m_names, fileName);
        Append(m_descriptions, description);
    });
}

HRESULT CBroadcastLists::Item(VARIANT index, ::BroadcastList** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    size_t i = 0;
    // Same index rules as Coverpages: a wrong type or an index out of range gives E_FAIL.
    if (!ItemIndex(index, m_names.size(), i)) return E_FAIL;
    return HandOut(new (std::nothrow) CBroadcastList(m_account, FromAnsi(m_names[i]), FromAnsi(m_descriptions[i])),
                   out);
}

HRESULT CBroadcastLists::get__NewEnum(IUnknown** out)
{
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_names.size()), out);
}
HRESULT CBroadcastLists::get_Count(LONG* out) { return CountOut(out, m_names.size()); }
HRESULT CBroadcastLists::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }
HRESULT CBroadcastLists::get_Location(BSTR* out)
{
    return LocationOut(m_account, kPathBroadcastLists, kBroadcastPathBytes, out);
}

// ---------------------------------------------------------------------------------------------------
// Fax forms

CFaxForms::CFaxForms(CAccount* account) : CAutomationImpl(AccountDispatch(account)), m_account(account)
{
    m_names.reserve(kListStep);
    // Stops at the first record number the server returns nothing for, at most kFormRecords; a
    // record without a name is skipped without ending the loop. Example: records 0 to 4 present,
    // record 2 unnamed, record 5 missing gives four names.
    for (uint32_t number = 0; number < kFormRecords; ++number) {
        uint8_t record[kFormListBytes];
        if (!ReadResourceRecord(account, kKindFaxForm, number, record, sizeof record)) break;
        std::string name;
        if (!FormRecordName(record, sizeof record, name)) continue;
        Append(m_names, OemTextToAnsi(name));
    }
}

HRESULT CFaxForms::Item(VARIANT index, ::FaxForm** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    size_t i = 0;
    if (!ItemIndex(index, m_names.size(), i)) return E_FAIL;
    return HandOut(new (std::nothrow) CFaxForm(m_account, FromAnsi(m_names[i])), out);
}

HRESULT CFaxForms::get__NewEnum(IUnknown** out)
{
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_names.size()), out);
}
HRESULT CFaxForms::get_Count(LONG* out) { return CountOut(out, m_names.size()); }
HRESULT CFaxForms::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }
// Fax forms and graphics use MAX_PATH here; only broadcast lists use the 512-byte buffer.
HRESULT CFaxForms::get_Location(BSTR* out) { return LocationOut(m_account, kPathFaxForms, MAX_PATH, out); }

// ---------------------------------------------------------------------------------------------------
// Graphics

CGraphics::CGraphics(CAccount* account) : CAutomationImpl(AccountDispatch(account)), m_account(account) {}
HRESULT CGraphics::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }
HRESULT CGraphics::get_Location(BSTR* out) { return LocationOut(m_account, kPathGraphics, MAX_PATH, out); }

// ---------------------------------------------------------------------------------------------------
// The container

CResourceContainer::CResourceContainer(CAccount* account)
    : CAutomationImpl(AccountDispatch(account)), m_account(account)
{
}

HRESULT CResourceContainer::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CResourceContainer::get_Coverpages(::Coverpages** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Every call reads the folder anew, so later changes on the server show in the next collection
    // but never in one already handed out.
    return HandOut(new (std::nothrow) CCoverpages(m_account), out);
}

HRESULT CResourceContainer::get_BroadcastLists(::BroadcastLists** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // With no account or no user object the trustee check is skipped and the list is handed out.
    CUser* user = m_account ? m_account->UserObject() : nullptr;
    // Returns the error without an object; *out stays null.
    if (user && (user->TrusteeBits() & kTrusteeNoBroadcastLists)) return kNoBroadcastLists;
    return HandOut(new (std::nothrow) CBroadcastLists(m_account), out);
}

HRESULT CResourceContainer::get_FaxForms(::FaxForms** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return HandOut(new (std::nothrow) CFaxForms(m_account), out);
}

HRESULT CResourceContainer::get_Graphics(::Graphics** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return HandOut(new (std::nothrow) CGraphics(m_account), out);
}

HRESULT CResourceContainer::get_FaxFormLayouts(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    // Sized for the most records that can be read, then trimmed to the real count before it is
    // returned.
    SafeArrayOwner names(SafeArrayCreateVector(VT_BSTR, 0, kFormRecords));
    if (!names.Get()) return E_OUTOFMEMORY;
    LONG count = 0;
    for (uint32_t number = 0; number < kFormRecords; ++number) {
        FormRecord record;
        // Same stop and skip rules as the CFaxForms constructor; names go in at index count, so
        // skipped records leave no gaps.
        if (!ReadResourceRecord(m_account, kKindFaxForm, number, &record, sizeof record)) break;
        std::string name;
        if (!FormRecordName(reinterpret_cast<const uint8_t*>(&record), sizeof record, name)) continue;
        // On failure the owner destroys the array along with the names already in it, and *out
        // stays VT_EMPTY.
        if (!PutArrayText(names.Get(), &count, FromOem(name))) return E_OUTOFMEMORY;
        ++count;
    }
    // With no records count is 0, and the result is an empty array rather than VT_EMPTY.
    SAFEARRAYBOUND bound = {static_cast<ULONG>(count), 0};
    if (FAILED(SafeArrayRedim(names.Get(), &bound))) return E_OUTOFMEMORY;
    V_VT(out) = VT_ARRAY | VT_BSTR;
    // Detach hands the array to the VARIANT, which the caller then owns and clears.
    V_ARRAY(out) = names.Detach();
    return S_OK;
}

HRESULT CResourceContainer::get_CountryCodes(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    // The records' dimension is the rightmost, the one that a redimension may cut.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {kCountryRecords, 0}};
    SafeArrayOwner codes(SafeArrayCreate(VT_BSTR, 2, bounds));
    if (!codes.Get()) return E_OUTOFMEMORY;
    LONG count = 0;
    // Stops at the first country record the server does not return, at most kCountryRecords.
    for (uint32_t number = 0; number < kCountryRecords; ++number) {
        CountryRecord record;
        if (!ReadResourceRecord(m_account, kKindCountry, number, &record, sizeof record)) break;
        std::string code, name;
        // Every record the server returns takes a slot, even when its texts come out empty.
        CountryRecordTexts(reinterpret_cast<const uint8_t*>(&record), sizeof record, code, name);
        // Record n puts its code at {0, n} and its name at {1, n}; the third record, for example,
        // fills {0, 2} and {1, 2}.
        LONG first[2] = {0, count};
        LONG second[2] = {1, count};
        if (!PutArrayText(codes.Get(), first, FromOem(code)) || !PutArrayText(codes.Get(), second, FromOem(name)))
            return E_OUTOFMEMORY;
        ++count;
    }
    // Trims the records' dimension to the records read: 37 records leave 37 code and name pairs.
    SAFEARRAYBOUND last = {static_cast<ULONG>(count), 0};
    if (FAILED(SafeArrayRedim(codes.Get(), &last))) return E_OUTOFMEMORY;
    V_VT(out) = VT_ARRAY | VT_BSTR;
    V_ARRAY(out) = codes.Detach();
    return S_OK;
}

HRESULT MakeResourceContainer(CAccount* account, ResourceContainer** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // The container reads nothing itself; each collection reads the server when its getter is
    // called.
    return HandOut(new (std::nothrow) CResourceContainer(account), out);
}

} // namespace knapi
