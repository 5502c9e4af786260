// The entry lists of archives and of the job archive. Each list asks the server for the record numbers
// that pass its filter once, when it is made; an item is read and built only when a client asks for
// its index, so listing a large archive costs one short request per 40 entries.
#include "core/itemfactory.h"
#include "owners.h"
#include "core/errortexts.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/archivelist.h"
#include "core/automation.h"
#include "changecount.h"
#include "core/enumerators.h"
#include "kctlblocks.h"
#include "core/requests.h"
#include "sendrec.h"
#include "core/entryfiles.h"
#include "items/mailitem.h"
#include "core/statusfilter.h"
#include "items/sqladdress.h"
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

const int kEntryKind = 34;
const int kJobKind = 9;
const int kNumbersPerCall = 40;
// Filter texts are cut at this many ANSI bytes.
const int kFilterRoom = 1024;

const uint32_t kSelectAllItems = 0x301FB;
const uint32_t kSelectMailItems = 0x377FF;
const uint32_t kSelectFaxItems = 0x3FDFF;
const uint32_t kSelectAllJobs = 0x301FF;
const uint32_t kSelectOwnJobs = 0x301EF;
// The selection bit that lists the jobs of every user, and the trustee bit that allows it.
const uint32_t kSelectGetAll = 0x10;
const uint32_t kTrusteeAccessAllJobs = 4;
const uint32_t kFlagCalendar = 0x10000000;

const wchar_t kItemsSource[] = L"NorixSOBJAPI.MessageItems";
const wchar_t kItems2Source[] = L"NorixSOBJAPI.MessageItems2";

// Asks the server for the numbers that pass the query, 40 at a time, until a call brings none. The
// server moves the query on between calls, so the same block goes out each time. False when the server
// refused a call: the list is then incomplete, and must not pass for the archive's contents.
bool ListRecordNumbers(CAccount* account, const char* text, int kind, RecordQuery& query,
                       std::vector<uint32_t>& numbers)
{
    if (!account || !account->Handle()) return true;
    uint32_t block[kNumbersPerCall];
    for (;;) {
        bool failed = false;
        int got;
        {
            ReadOnlyCommands reading;
            got = GetRecordNumbers(account->Handle(), text, kind, block, &query, kNumbersPerCall, &failed);
        }
        if (failed) return false;
        if (got <= 0) return true;
        for (int i = 0; i < got && i < kNumbersPerCall; ++i)
            if (block[i] != 0xFFFFFFFFu) numbers.push_back(block[i]);
    }
}

bool UserMayListAllJobs(CAccount* account)
{
    uint32_t trustees = 0;
    if (!account || !account->Handle() || !QBGetUOptions(account->Handle(), &trustees)) return false;
    return (trustees & kTrusteeAccessAllJobs) != 0;
}

bool AccountHasUser(CAccount* account) { return account && account->Handle() && QBGetUserID(account->Handle()) != 0; }

// The index argument: VT_I4, or the low 16 bits of VT_I2; references are looked through.
bool ReadIndex(const VARIANT& argument, long& index)
{
    ComVariant v;
    if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&argument)))) return false;
    if (V_VT(&v.v) == VT_I4) index = V_I4(&v.v);
    else if (V_VT(&v.v) == VT_I2) index = static_cast<uint16_t>(V_I2(&v.v));
    else return false;
    return true;
}

// The filter text of a VARIANT in ANSI; false when it holds no text.
bool FilterText(const VARIANT& filter, char* text, int size)
{
    text[0] = 0;
    if (V_VT(&filter) != VT_BSTR) return false;
    if (V_BSTR(&filter))
        WideCharToMultiByte(CP_ACP, 0, V_BSTR(&filter), -1, text, size - 1, nullptr, nullptr);
    text[size - 1] = 0;
    return true;
}

// The listing of the folder a walk through an archive's entries reads, shared by the items the walk
// hands out and by those the archive makes meanwhile; a new one when an entry's files lie in another
// folder. The walk ends with the list: its items look for their files themselves from then on.
class ArchiveWalk {
public:
    ArchiveWalk() = default;
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;
    ~ArchiveWalk()
    {
        for (const std::shared_ptr<FolderNames>& names : m_made) names->EndWalk();
    }

    std::shared_ptr<const FolderNames> NamesFor(CAccount* account, CArchive* archive, SendRec& record)
    {
        try {
            const std::string folder = EntryFolder(account, record);
            if (folder.empty()) return nullptr;
            if (!m_names || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, folder.c_str(), -1,
                                           m_names->Folder().c_str(), -1) != CSTR_EQUAL) {
                m_names = std::make_shared<FolderNames>(folder);
                m_made.push_back(m_names);
                if (archive) archive->SetWalkNames(m_names);
            }
            return m_names;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

private:
    std::shared_ptr<FolderNames> m_names;
    std::vector<std::shared_ptr<FolderNames>> m_made;
};

// ---- the archive lists and the job list of the account ----

class CMessageItems : public CAutomationImpl<MessageItems> {
public:
    CMessageItems(CArchive* archive, CAccount* account, int listType)
        : CAutomationImpl(archive->GetOuterDispatch()), m_account(account), m_listType(listType), m_archive(archive)
    {
        uint32_t selection = listType == kListMailItems  ? kSelectMailItems
                             : listType == kListFaxItems ? kSelectFaxItems
                                                         : kSelectAllItems;
        RecordQuery query = SelectionQuery(selection);
        try {
            m_listed = ListRecordNumbers(account, archive->Path(), kEntryKind, query, m_numbers);
        } catch (const std::bad_alloc&) {
        }
    }
    // False when the server refused to list the archive.
    bool Listed() const { return m_listed; }

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override
    {
        return MakeCollectionEnum(static_cast<MessageItems*>(this), static_cast<ULONG>(m_numbers.size()), out);
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
        *out = static_cast<LONG>(m_numbers.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override
    {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = m_account;
        if (m_account) m_account->AddRef();
        return S_OK;
    }

protected:
    // The job list: the account is the parent, and the listing is the job list's own.
    explicit CMessageItems(CAccount* account)
        : CAutomationImpl(account->GetOuterDispatch()), m_account(account), m_listType(kListAllItems)
    {
    }

    static HRESULT RaiseError(ErrorText text)
    {
        RaiseAutomationError(__uuidof(MessageItems), text, kItemsSource);
        return E_FAIL;
    }
    // The record number of the index argument; E_FAIL with the error raised otherwise.
    HRESULT NumberOf(const VARIANT& index, uint32_t& number)
    {
        long i = 0;
        if (!ReadIndex(index, i)) return RaiseError(ErrorText::BadParameter);
        if (i < 0 || i >= static_cast<long>(m_numbers.size())) return RaiseError(ErrorText::IndexOutOfRange);
        number = m_numbers[static_cast<size_t>(i)];
        return S_OK;
    }

    // The listing of the folder that holds the entry's side files, shared by the items of this walk;
    // a new one when an entry's files lie in another folder.
    std::shared_ptr<const FolderNames> WalkNames(SendRec& record) { return m_walk.NamesFor(m_account, m_archive, record); }

    CAccount* m_account;
    std::vector<uint32_t> m_numbers;
    bool m_listed = true;
    int m_listType;
    CArchive* m_archive = nullptr;
    ArchiveWalk m_walk;
};

HRESULT CMessageItems::Item(VARIANT index, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    uint32_t number = 0;
    HRESULT hr = NumberOf(index, number);
    if (FAILED(hr)) return hr;
    SendRec record;
    memset(&record, 0, sizeof record);
    if (m_archive->GetRecordByPath(kEntryKind, number, &record, sizeof record) <= 0)
        return RaiseError(ErrorText::InternalError1002);
    int kind;
    switch (m_listType) {
    case kListMailItems: kind = (record.Flags & kFlagCalendar) ? 9 : 2; break;
    case kListFaxItems: kind = 0; break;
    case kListAllItems:
        kind = EntryKind(record);
        switch (kind) {
        case 0: case 4: case 6: case 9: case 11: case 15: break;
        case 2: case 3: case 7: case 12: case 13: case 14: kind = 2; break;
        default: return S_OK; // entries of other kinds have no item of this family
        }
        break;
    default: RaiseError(ErrorText::BadParameter); return S_OK;
    }
    hr = MakeRecordItem(m_archive, kind, record, static_cast<int>(number), false, out);
    if (SUCCEEDED(hr) && !*out) return E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        if (CMailItemBase* item = OwnObject<CMailItemBase>(*out)) {
            item->SetWalkNames(WalkNames(record));
        }
    }
    return hr;
}

class CJobItems : public CMessageItems {
public:
    explicit CJobItems(CAccount* account) : CMessageItems(account)
    {
        RecordQuery query = SelectionQuery(UserMayListAllJobs(account) ? kSelectAllJobs : kSelectOwnJobs);
        try {
            m_listed = ListRecordNumbers(account, nullptr, kJobKind, query, m_numbers);
        } catch (const std::bad_alloc&) {
        }
    }

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, MessageItem** out) override;
};

HRESULT CJobItems::Item(VARIANT index, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    uint32_t number = 0;
    HRESULT hr = NumberOf(index, number);
    if (FAILED(hr)) return hr;
    SendRec record;
    memset(&record, 0, sizeof record);
    KctlRecordKey key = {kJobKind, number, 0};
    if (m_account->SendKctlCommand(7, &record, sizeof record, &key, sizeof key) != 0) return E_FAIL;
    int kind;
    switch ((record.Options >> 12) & 7) {
    case 0: kind = 0; break;
    case 2: case 3: case 7: kind = 2; break;
    default: return E_FAIL;
    }
    // The items of the family belong to an archive: a job's is the job archive.
    ComRef<Archive> jobs;
    hr = MakeJobArchive(m_account, jobs.Out());
    if (FAILED(hr)) return hr;
    CArchive* archive = OwnObject<CArchive>(jobs.Get());
    hr = archive ? MakeRecordItem(archive, kind, record, static_cast<int>(number), true, out) : E_FAIL;
    jobs.Reset();
    if (SUCCEEDED(hr) && !*out) return E_OUTOFMEMORY;
    return hr;
}

// ---- the rows of an SQL archive ----

// The rows counted when the list is made; each item is read when asked for.
class CSqlMessageItems : public CAutomationImpl<MessageItems> {
public:
    CSqlMessageItems(CArchive* archive, int32_t count)
        : CAutomationImpl(archive->GetOuterDispatch()), m_archive(archive), m_count(count < 0 ? 0 : count)
    {
    }

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, MessageItem** out) override
    {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        long i = 0;
        if (!ReadIndex(index, i)) return RaiseError(ErrorText::BadParameter);
        if (i < 0 || i >= m_count) return RaiseError(ErrorText::IndexOutOfRange);
        ComRef<AddressItem> contact;
        // A row deleted since the list was made is no item any more.
        if (FAILED(MakeSqlAddressItem(m_archive, static_cast<int>(i), contact.Out())) || !contact)
            return RaiseError(ErrorText::InternalError1002);
        return contact->QueryInterface(__uuidof(MessageItem), reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override
    {
        return MakeCollectionEnum(static_cast<MessageItems*>(this), static_cast<ULONG>(m_count), out);
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
        *out = m_count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override
    {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = m_archive->AccountObject();
        if (*out) (*out)->AddRef();
        return S_OK;
    }

private:
    static HRESULT RaiseError(ErrorText text)
    {
        RaiseAutomationError(__uuidof(MessageItems), text, kItemsSource);
        return E_FAIL;
    }

    CArchive* m_archive; // kept alive as the list's parent
    LONG m_count;
};

// ---- the lists of GetArchiveEntries ----

class CMessageItems2 : public CAutomationImpl<IMessageItems2> {
public:
    // An archive's entries by a selection word or a filter text; jobs: the job archive's entries.
    CMessageItems2(CArchive* archive, CAccount* account, bool jobs)
        : CAutomationImpl(archive->GetOuterDispatch()), m_account(account), m_jobs(jobs), m_archive(archive)
    {
    }

    // False when the server refused to list.
    bool ListEntries(const VARIANT& filter);
    bool ListJobs(const VARIANT& filter);

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IMessageItem2** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override
    {
        return MakeCollectionEnum(static_cast<IMessageItems2*>(this), static_cast<ULONG>(m_numbers.size()), out);
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
        *out = static_cast<LONG>(m_numbers.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override
    {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = m_account;
        if (m_account) m_account->AddRef();
        return S_OK;
    }

private:
    static HRESULT RaiseError(ErrorText text)
    {
        RaiseAutomationError(__uuidof(MessageItems), text, kItems2Source);
        return E_FAIL;
    }

    CAccount* m_account;
    std::vector<uint32_t> m_numbers;
    bool m_jobs;
    CArchive* m_archive;
    ArchiveWalk m_walk;
};

bool CMessageItems2::ListEntries(const VARIANT& filter)
{
    RecordQuery query;
    char text[kFilterRoom];
    if (V_VT(&filter) == VT_I4) query = SelectionQuery(static_cast<uint32_t>(V_I4(&filter)));
    else if (V_VT(&filter) == VT_I2) query = SelectionQuery(static_cast<uint16_t>(V_I2(&filter)));
    else if (FilterText(filter, text, sizeof text)) ParseStatusTimeFilter(text, &query, nullptr);
    else return true;
    return ListRecordNumbers(m_account, m_archive->Path(), kEntryKind, query, m_numbers);
}

bool CMessageItems2::ListJobs(const VARIANT& filter)
{
    RecordQuery query;
    uint16_t mask = 0;
    char text[kFilterRoom];
    if (V_VT(&filter) == VT_I4) query = SelectionQuery(static_cast<uint32_t>(V_I4(&filter)));
    else if (V_VT(&filter) == VT_I2) query = SelectionQuery(static_cast<uint16_t>(V_I2(&filter)));
    else if (FilterText(filter, text, sizeof text)) ParseStatusTimeFilter(text, &query, &mask);
    else return true;
    // Other users' jobs are listed only for a user with the trustee right to see them.
    if (AccountHasUser(m_account) && !UserMayListAllJobs(m_account))
        SetQuerySelection(query, QuerySelection(query) & ~kSelectGetAll);
    std::vector<uint32_t> listed;
    if (!ListRecordNumbers(m_account, nullptr, kJobKind, query, listed)) return false;
    for (uint32_t number : listed) {
        if (mask) {
            SendRec record;
            memset(&record, 0, sizeof record);
            if (QBGetNewSysPartRecEx(m_account->Handle(), kJobKind, 0, number, 0, &record, sizeof record) <= 0)
                continue;
            if ((record.Status & mask) != mask) continue;
        }
        m_numbers.push_back(number);
    }
    return true;
}

HRESULT CMessageItems2::Item(VARIANT index, IMessageItem2** out)
{
    long i = 0;
    if (!ReadIndex(index, i)) return RaiseError(ErrorText::BadParameter);
    if (i < 0 || i >= static_cast<long>(m_numbers.size())) return RaiseError(ErrorText::IndexOutOfRange);
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    uint32_t number = m_numbers[static_cast<size_t>(i)];
    SendRec record;
    memset(&record, 0, sizeof record);
    bool read = m_jobs ? QBGetNewSysPartRecEx(m_account->Handle(), kJobKind, kPartByRecord, number, 0, &record,
                                              sizeof record) > 0
                       : m_archive->GetRecordByPath(kEntryKind, number, &record, sizeof record) > 0;
    if (!read) return E_FAIL;
    // The archive's items made for these entries meanwhile take the walk's listing of their folder.
    if (!m_jobs) m_walk.NamesFor(m_account, m_archive, record);
    IMessageItem2* item = MakeEntryItem(m_archive, EntryKind(record), record);
    if (!item) return E_OUTOFMEMORY;
    if (m_jobs) MarkEntryItemAsJob(item);
    item->AddRef();
    *out = item;
    return S_OK;
}

HRESULT MakeEntries(CArchive* archive, const VARIANT& filter, bool jobs, IMessageItems2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive || !archive->AccountObject()) return E_FAIL;
    ComVariant v;
    if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&filter)))) return E_INVALIDARG;
    CMessageItems2* made = new (std::nothrow) CMessageItems2(archive, archive->AccountObject(), jobs);
    if (!made) return E_OUTOFMEMORY;
    made->AddRef();
    ComRef<CMessageItems2> list(made);
    bool listed = false;
    try {
        listed = jobs ? list->ListJobs(v.v) : list->ListEntries(v.v);
    } catch (const std::bad_alloc&) {
        // A list cut short is no list: whoever compares it would take the missing entries for gone.
    }
    if (!listed) return E_FAIL;
    *out = list.Detach();
    return S_OK;
}

} // namespace

HRESULT MakeMessageItems(CArchive* archive, int listType, MessageItems** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive || !archive->AccountObject()) return E_FAIL;
    CMessageItems* list = new (std::nothrow) CMessageItems(archive, archive->AccountObject(), listType);
    if (!list) return E_OUTOFMEMORY;
    list->AddRef();
    ComRef<CMessageItems> held(list);
    // A list the server refused is no empty archive: whoever compares it would take every item for gone.
    if (!held->Listed()) return E_FAIL;
    *out = held.Detach();
    return S_OK;
}

HRESULT MakeSqlMessageItems(CArchive* archive, bool rows, MessageItems** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    SqlBridge* bridge = archive ? archive->Sql() : nullptr;
    if (!bridge) return E_FAIL;
    // A database that cannot be had lists nothing rather than passing for an empty archive.
    if (rows && !bridge->IsOpen()) return E_FAIL;
    CSqlMessageItems* list = new (std::nothrow) CSqlMessageItems(archive, rows ? bridge->RecordCount() : 0);
    if (!list) return E_OUTOFMEMORY;
    list->AddRef();
    *out = list;
    return S_OK;
}

HRESULT MakeJobItems(CAccount* account, MessageItems** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!account) return E_FAIL;
    CJobItems* list = new (std::nothrow) CJobItems(account);
    if (!list) return E_OUTOFMEMORY;
    list->AddRef();
    ComRef<CJobItems> held(list);
    if (!held->Listed()) return E_FAIL;
    *out = held.Detach();
    return S_OK;
}

HRESULT MakeArchiveEntries(CArchive* archive, const VARIANT& filter, IMessageItems2** out)
{
    return MakeEntries(archive, filter, false, out);
}

HRESULT MakeJobEntries(CArchive* jobArchive, const VARIANT& filter, IMessageItems2** out)
{
    return MakeEntries(jobArchive, filter, true, out);
}

} // namespace knapi
