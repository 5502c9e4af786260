// The list of an archive's sub-folders, and the job archive of the user's outgoing jobs.
#include "archivelist.h"
#include "owners.h"
#include "account.h"
#include "enumerators.h"
#include "itemfactory.h"
#include "kctlblocks.h"
#include "requests.h"
#include "typedstrings.h"
#include <cstring>
#include <cwchar>
#include <new>

namespace knapi {

namespace {

// Record kinds handed to QBGetRecNosEx, the record key of command 7 and QBGetNewSysPartRecEx.
const int kFolderKind = 35;
const int kJobKind = 9;
// The size of the number buffer, and so the most record numbers one QBGetRecNosEx call may hand
// back.
const int kNumbersPerCall = 40;
// The size of the working-folder value that command 4 hands back and command 19 takes again.
const int kSavedFolderSize = 260;
// Both the display name and the ID of the job archive, and the text IsEqual tests another
// archive's ID against.
const wchar_t kJobsName[] = L"Jobs";

// The argument with one level of reference looked through; the caller clears the copy.
// The argument with one level of reference looked through, into `copy`; empty when it cannot be copied.
void Dereference(const VARIANT& v, ComVariant& copy)
{
    if (FAILED(VariantCopyInd(&copy.v, const_cast<VARIANT*>(&v)))) VariantInit(&copy.v);
}

// Clears the out pointer and returns the given code. The job archive uses it for members it does
// not support, so callers never see a stale pointer.
template <class T>
HRESULT ClearedOut(T** out, HRESULT answer)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return answer;
}

// Writes a plain value after checking that the whole value's size can be written.
template <class T>
HRESULT Answer(T* out, T value)
{
    if (!IsWritablePointer(out, sizeof(T))) return E_POINTER;
    *out = value;
    return S_OK;
}

// The list stores CArchive objects as CAutomationObject pointers, so the sort hands over pointers
// to those pointers, which are cast back here. wcscmp orders by code unit and is case-sensitive.
// An archive without a name compares as "" and sorts first.
int CompareUp(const void* a, const void* b)
{
    const CArchive* x = static_cast<const CArchive*>(*static_cast<CAutomationObject* const*>(a));
    const CArchive* y = static_cast<const CArchive*>(*static_cast<CAutomationObject* const*>(b));
    return wcscmp(x->DisplayNameText(), y->DisplayNameText());
}

// Swapping the operands reverses the order without a second comparison.
int CompareDown(const void* a, const void* b) { return CompareUp(b, a); }

} // namespace

// The new list's parent is the archive's outer dispatch, and the single AddRef is the reference
// the caller receives.
HRESULT MakeArchiveList(CArchive* archive, Archives** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_FAIL;
    CArchives* list = new (std::nothrow) CArchives(archive->GetOuterDispatch(), archive->AccountObject(), archive);
    if (!list) return E_OUTOFMEMORY;
    list->AddRef();
    *out = list;
    return S_OK;
}

// The caller's reference comes only from QueryInterface. When that fails, no reference was taken,
// so the object is deleted directly.
HRESULT MakeJobArchive(CAccount* account, Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CJobArchive* jobs = new (std::nothrow) CJobArchive(account);
    if (!jobs) return E_OUTOFMEMORY;
    HRESULT hr = jobs->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(out));
    if (FAILED(hr)) delete jobs;
    return hr;
}

// ---- CArchives ----

CArchives::CArchives(IDispatch* parent, CAccount* account, CArchive* archive)
    : CAutomationImpl(parent), m_archive(archive), m_account(account)
{
    PtrArrayInit(&m_items);
    // The folder is listed once, here. Without an account or an archive the list stays empty for
    // its whole life.
    if (m_account && m_archive) ListSubFolders(m_archive);
}

CArchives::~CArchives() { PtrArrayRelease(&m_items); }

void CArchives::ListSubFolders(CArchive* archive)
{
    // Command 4 moves the server's working folder into the archive and hands back the one it left,
    // which command 19 puts back at the end; the record reads of command 7 work in that folder.
    char saved[kSavedFolderSize] = {};
    char path[256] = {};
    lstrcpynA(path, archive->Path(), sizeof path);
    // A failed command 4 returns before command 19, because the working folder was never moved and
    // there is nothing to put back.
    if (m_account->SendKctlCommand(4, saved, sizeof saved, path, -1) != 0) return;

    // Only the selector and the two words at byte offsets 16 and 20 are set. The same query is
    // handed to every call in the loop below, which ends only when a call returns no numbers.
    RecordQuery query = {};
    query.selector = 1;
    uint32_t windowEnd = 0xFFFFFFFFu, selection = 0x8000FFFFu;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&query);
    memcpy(raw + 16, &windowEnd, sizeof windowEnd);
    memcpy(raw + 20, &selection, sizeof selection);

    uint32_t numbers[kNumbersPerCall];
    for (;;) {
        int got = QBGetRecNosEx(m_account->Handle(), path, kFolderKind, numbers, &query, kNumbersPerCall);
        if (got <= 0) break;
        // Also bounded by the buffer, so a count larger than the buffer reads no more numbers than
        // were written.
        for (int i = 0; i < got && i < kNumbersPerCall; ++i) {
            // An all-ones number is skipped as holding no record.
            if (numbers[i] == 0xFFFFFFFFu) continue;
            KctlRecordKey key = {kFolderKind, numbers[i], kPartByRecord};
            SendRec record;
            memset(&record, 0, sizeof record);
            // A record that cannot be read, has no file name, or names a path the account cannot
            // see is skipped, so the list holds only folders that exist.
            if (m_account->SendKctlCommand(7, &record, sizeof record, &key, sizeof key) != 0) continue;
            char folder[kSendRecStringsSize + 1] = {};
            GetTypedString(folder, record.Strings, sizeof record.Strings, kSRFileName);
            if (!folder[0]) continue;
            DWORD attributes = m_account->PathAttributes(folder);
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;
            // The record number becomes the archive's position, which a negative index in Item
            // searches for. The path attributes become its value.
            CArchive* item = new (std::nothrow)
                CArchive(static_cast<Archives*>(this), m_account, folder, attributes, static_cast<int>(numbers[i]));
            if (!item) continue;
            item->SetRecord(record);
            item->InternalAddRef();
            // The list holds one internal reference. When the array cannot take the item,
            // releasing that reference frees it.
            if (PtrArrayAdd(&m_items, static_cast<CAutomationObject*>(item)) < 0) item->InternalRelease();
        }
    }
    // Put back on every path once command 4 succeeded, including when the loop listed nothing.
    m_account->SendKctlCommand(19, nullptr, 0, saved, sizeof saved);
}

HRESULT CArchives::Item(VARIANT index, Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComVariant v;
    Dereference(index, v);
    CArchive* found = nullptr;
    if (V_VT(&v.v) == VT_I2 || (V_VT(&v.v) == VT_I4 && V_I4(&v.v) >= 0)) {
        // A VT_I2 index is read as unsigned, so -1 becomes 65535 and fails the count test instead
        // of reading before the array.
        int i = V_VT(&v.v) == VT_I2 ? static_cast<uint16_t>(V_I2(&v.v)) : V_I4(&v.v);
        if (i < m_items.count) found = ItemAt(i);
    } else if (V_VT(&v.v) == VT_I4) {
        // A negative number names an item by its record number in bits 16 to 30.
        int position = static_cast<int>((static_cast<uint32_t>(V_I4(&v.v)) >> 16) & 0x7FFF);
        for (int i = 0; i < m_items.count && !found; ++i)
            if (ItemAt(i)->Position() == position) found = ItemAt(i);
    }
    if (!found) return E_FAIL;
    // The returned archive carries its own reference, separate from the one the list holds.
    found->AddRef();
    *out = static_cast<Archive*>(found);
    return S_OK;
}

HRESULT CArchives::get__NewEnum(IUnknown** out)
{
    // The enumerator is made for the count as it is now; Sort changes the order but not the count.
    return MakeCollectionEnum(static_cast<Archives*>(this), static_cast<ULONG>(m_items.count), out);
}

HRESULT CArchives::get_Count(LONG* out) { return Answer<LONG>(out, m_items.count); }

HRESULT CArchives::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CArchives::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    // A list without an account answers a null pointer with S_OK.
    if (m_account) m_account->AddRef();
    return S_OK;
}

HRESULT CArchives::Sort(VARIANT up)
{
    ComVariant v;
    Dereference(up, v);
    // Only an explicit VARIANT_FALSE sorts descending. A missing argument, VARIANT_TRUE or any
    // other type sorts ascending by display name.
    const bool descending = V_VT(&v.v) == VT_BOOL && V_BOOL(&v.v) == VARIANT_FALSE;
    PtrArraySort(&m_items, descending ? CompareDown : CompareUp);
    return S_OK;
}

// ---- CJobArchive ----

CJobArchive::CJobArchive(CAccount* account) : CArchive(account) {}

// These return E_NOTIMPL because the job archive has no folder whose items, address book or
// routing entries could be listed.
HRESULT CJobArchive::get_AddressBook(AddressBook** out) { return ClearedOut(out, E_NOTIMPL); }
HRESULT CJobArchive::get_MailItems(MessageItems** out) { return ClearedOut(out, E_NOTIMPL); }
HRESULT CJobArchive::get_FaxItems(MessageItems** out) { return ClearedOut(out, E_NOTIMPL); }
HRESULT CJobArchive::get_AllItems(MessageItems** out) { return ClearedOut(out, E_NOTIMPL); }
HRESULT CJobArchive::get_RoutingEntries(RoutingEntries** out) { return ClearedOut(out, E_NOTIMPL); }

// Equality is decided by ID text alone, so any archive whose ID is the BSTR "Jobs" counts as
// equal. A null archive, or one whose get_ID fails, is unequal with S_OK.
HRESULT CJobArchive::IsEqual(Archive* other, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = VARIANT_FALSE;
    if (!other) return S_OK;
    ComVariant id;
    if (SUCCEEDED(other->get_ID(&id.v)) && V_VT(&id.v) == VT_BSTR && V_BSTR(&id.v) &&
        wcscmp(V_BSTR(&id.v), kJobsName) == 0)
        *out = VARIANT_TRUE;
    return S_OK;
}

// The job archive has no sub-folders or parent archive, so both fail with a cleared pointer.
HRESULT CJobArchive::get_Archives(Archives** out) { return ClearedOut(out, E_FAIL); }
HRESULT CJobArchive::get_ParentArchive(Archive** out) { return ClearedOut(out, E_FAIL); }

HRESULT CJobArchive::get_DisplayName(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(kJobsName);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CJobArchive::put_DisplayName(BSTR) { return E_FAIL; }

HRESULT CJobArchive::get_IsRootArchive(VARIANT_BOOL* out) { return Answer<VARIANT_BOOL>(out, VARIANT_FALSE); }
HRESULT CJobArchive::get_IsShortcut(VARIANT_BOOL* out) { return Answer<VARIANT_BOOL>(out, VARIANT_FALSE); }
// Reports no icon as -1; put_Icon accepts any value and keeps none of them.
HRESULT CJobArchive::get_Icon(LONG* out) { return Answer<LONG>(out, -1); }
HRESULT CJobArchive::put_Icon(LONG) { return S_OK; }

HRESULT CJobArchive::NewItem(KnItemTypes, MessageItem** out) { return ClearedOut(out, E_FAIL); }
HRESULT CJobArchive::CreateArchive(BSTR, Archive** out) { return ClearedOut(out, E_FAIL); }
HRESULT CJobArchive::CreateArchiveEntry(KnItemTypes, IMessageItem2** out) { return ClearedOut(out, E_FAIL); }

HRESULT CJobArchive::NextItem(MessageItem*, VARIANT, MessageItem** out) { return ClearedOut(out, E_NOTIMPL); }
HRESULT CJobArchive::PreviousItem(MessageItem*, VARIANT, MessageItem** out) { return ClearedOut(out, E_NOTIMPL); }

HRESULT CJobArchive::get_ID(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // The VARIANT is initialised before allocating, so on E_OUTOFMEMORY the caller holds VT_EMPTY
    // and not an old value.
    VariantInit(out);
    BSTR text = SysAllocString(kJobsName);
    if (!text) return E_OUTOFMEMORY;
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = text;
    return S_OK;
}

HRESULT CJobArchive::get_FullPath(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(L"");
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CJobArchive::get_Status(LONG* out) { return Answer<LONG>(out, 0); }
HRESULT CJobArchive::get_LastModification(LONG* out) { return Answer<LONG>(out, 0); }
HRESULT CJobArchive::get_AccessRights(KnArchiveRights* out)
{
    // A fixed rights value, because no folder record exists for the job archive to take rights
    // from.
    return Answer<KnArchiveRights>(out, static_cast<KnArchiveRights>(255));
}

HRESULT CJobArchive::Save() { return E_FAIL; }

HRESULT CJobArchive::GetArchiveEntries(VARIANT filter, IMessageItems2** out)
{
    // The list of jobs comes from MakeJobEntries, not from a folder walk.
    return MakeJobEntries(this, filter, out);
}

HRESULT CJobArchive::GetArchiveEntryByID(VARIANT id, IMessageItem2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    uint32_t number;
    // Unlike CArchives::Item, the ID is not looked through a reference, so only direct VT_I4 and
    // VT_I2 (read as unsigned) are accepted.
    if (V_VT(&id) == VT_I4) number = static_cast<uint32_t>(V_I4(&id));
    else if (V_VT(&id) == VT_I2) number = static_cast<uint16_t>(V_I2(&id));
    else return E_FAIL;
    if (!m_account) return E_FAIL;
    SendRec record;
    memset(&record, 0, sizeof record);
    // A result of zero or less means no job record was read for that number.
    if (QBGetNewSysPartRecEx(m_account->Handle(), kJobKind, kPartByRecord, number, 0, &record, sizeof record) <= 0)
        return E_FAIL;
    // CreateItemForEntry hands the item back without a reference. It is marked as a job first, and
    // the AddRef then gives the caller its reference.
    IMessageItem2* item = CreateItemForEntry(record);
    if (!item) return E_FAIL;
    MarkEntryItemAsJob(item);
    item->AddRef();
    *out = item;
    return S_OK;
}

HRESULT CJobArchive::EnableReplication(VARIANT_BOOL, VARIANT_BOOL) { return S_OK; }

} // namespace knapi
