/*
 * Fills the empty archive groups of a run with the account's special archives, and turns each
 * entry that includes its sub-archives into one entry per archive below it, reading every
 * archive's ID and display name through the object library's COM interfaces. A caller without an
 * account gets one from GetAccount, which logs on through a new application object; the reference
 * lasts only for that call. The tree walk recurses through child archives and relies on the
 * group's AddUnique to keep a single entry per archive. The progress count sums the entries of
 * every active, type-enabled entry's archive into the run's ProgressTotal before the read-out
 * starts.
 */
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "defaultarchives.h"

#include <commctrl.h>

#include <memory>

#include "archiveconfig.h"
#include "progressview.h"
#include "runcontext.h"
#include "trace.h"

Account* GetAccount(const CString& server)
{
    CoInitialize(nullptr);
    CLSID clsid;
    // The ProgID is resolved at run time, so an unregistered object library returns null before
    // any object is created.
    if (FAILED(CLSIDFromProgID(L"KNOBJAPILib.NorixAPI", &clsid))) return nullptr;
    ComRef<IApplication> application;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplication,
                                  reinterpret_cast<void**>(application.Out()));
    if (FAILED(hr) || !application) {
        DebugTrace(1, "GetAccount: CoCreateInstance failed %08X\n", static_cast<unsigned>(hr));
        return nullptr;
    }
    ComVariant serverName, empty, command;
    ComVariant::Text(serverName, server);
    ComVariant::Text(command, "AUTH");
    Account* account = nullptr;
    // The server name and the "AUTH" command are the only filled arguments; the other four are
    // passed as empty variants.
    hr = application->Logon(serverName.v, empty.v, empty.v, empty.v, empty.v, command.v, &account);
    if (FAILED(hr) || !account) {
        DebugTrace(1, "GetAccount: Logon failed %08X\n", static_cast<unsigned>(hr));
        // A failed logon may still have handed back an account, which is released here so that
        // only success passes a reference to the caller.
        if (account) account->Release();
        return nullptr;
    }
    // The account keeps its application object alive.
    return account;
}

bool IsReadableArchiveID(Account* account, const CString& id)
{
    if (!account || id.IsEmpty()) return false;
    ComVariant text;
    ComVariant::Text(text, id);
    ComRef<Archive> archive;
    if (FAILED(account->ArchiveFromID(text.v, archive.Out())) || !archive) return false;
    KnArchiveRights rights = static_cast<KnArchiveRights>(0);
    if (FAILED(archive->get_AccessRights(&rights))) return false;
    // Only the read bit of the rights decides, so an archive that grants other rights but not
    // reading yields false.
    return (rights & KnArchiveRightsRead) != 0;
}

namespace {

// The archive's ID, when it is a text, and its display name without markers. False when either
// cannot be read.
bool ReadArchiveIdentity(Archive* archive, CString& path, CString& name)
{
    ComVariant id;
    // An ID of any variant type other than a string makes the archive unusable, so such an archive
    // never becomes an entry.
    if (FAILED(archive->get_ID(&id.v)) || V_VT(&id.v) != VT_BSTR) return false;
    BSTR fullPath = nullptr;
    const HRESULT hr = archive->get_FullPath(&fullPath);
    if (FAILED(hr)) {
        // The path string is freed on this early return because it is not handed on to TakeText.
        SysFreeString(fullPath);
        return false;
    }
    path = CString(static_cast<LPCWSTR>(V_BSTR(&id.v)));
    name = StripArchiveTags(TakeText(hr, fullPath));
    return true;
}

// Adds the default entry for one special archive of the account; the entry, when it was added.
ArchiveEntry* AddDefaultEntry(Account* account, ArchiveGroup& group, KnArchiveTypes type, int archiveType,
                              bool waitFlag)
{
    if (!account) return nullptr;
    ComRef<Archive> archive;
    if (FAILED(account->GetSpecialArchive(type, archive.Out())) || !archive) return nullptr;
    CString path, name;
    if (!ReadArchiveIdentity(archive.Get(), path, name)) return nullptr;
    auto entry = std::make_unique<ArchiveEntry>();
    entry->SetPath(path);
    entry->SetName(name);
    // A default entry syncs both ways, is active, is marked as default and is kept from deleting.
    entry->SyncType = SyncBothWays;
    entry->IsActive = true;
    entry->IsDefault = true;
    entry->IsNoDelete = true;
    entry->ArchiveType = archiveType;
    entry->WaitFlag = waitFlag;
    // When AddUnique refuses the entry, the unique_ptr deletes it on return; on success the group
    // keeps the raw pointer, so ownership is released to it.
    if (!group.AddUnique(entry.get())) return nullptr;
    return entry.release();
}

void AddSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive)
{
    if (!archive) return;
    ComRef<Archives> children;
    if (FAILED(archive->get_Archives(children.Out())) || !children) return;
    long count = 0;
    if (FAILED(children->get_Count(&count))) return;
    // A child that cannot be fetched is skipped, and the remaining siblings are still visited.
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Archive> child;
        if (FAILED(children->Item(index.v, child.Out())) || !child) continue;
        CString path, name;
        if (ReadArchiveIdentity(child.Get(), path, name)) {
            auto entry = std::make_unique<ArchiveEntry>();
            entry->SetPath(path);
            entry->SetName(name);
            entry->IsActive = true;
            // A sub-archive copies the top entry's sync type, archive type and NoDeleteOnSlave. It
            // takes neither IsDefault, IsNoDelete nor IncludeSubArchives, so an added entry is
            // never expanded again by itself.
            entry->SyncType = top.SyncType;
            entry->ArchiveType = top.ArchiveType;
            entry->NoDeleteOnSlave = top.NoDeleteOnSlave;
            if (group.AddUnique(entry.get())) entry.release();
        }
        // A child without a usable ID may still hold archives that have one.
        AddSubArchives(top, group, child.Get());
    }
}

void ExpandGroup(Account* account, ArchiveGroup& group)
{
    if (!group.IsGroupActive || !account) return;
    const INT_PTR count = group.GetSize();  // entries added by the walk are not visited
    for (INT_PTR i = 0; i < count; i++) {
        const ArchiveEntry* entry = group.GetAt(i);
        // Only active entries that have a path and the IncludeSubArchives flag are expanded.
        if (!entry || !entry->IsActive || !entry->IncludeSubArchives || entry->GetPath().IsEmpty()) continue;
        ComVariant id;
        ComVariant::Text(id, entry->GetPath());
        ComRef<Archive> archive;
        if (FAILED(account->ArchiveFromID(id.v, archive.Out())) || !archive) continue;
        AddSubArchives(*entry, group, archive.Get());
    }
}

} // namespace

void AddDefaultJobsArchive(RunContext& run, Account* account)
{
    AddDefaultEntry(account, run.Jobs, KnArchivePersonalOut, 0, true);
}

void AddDefaultAddrArchive(RunContext& run, Account* account)
{
    AddDefaultEntry(account, run.Addresses, KnArchivePersonalAddress, 0, false);
}

void AddDefaultTaskArchive(RunContext& run, Account* account)
{
    AddDefaultEntry(account, run.Tasks, KnArchivePersonalToDo, 0, false);
}

void AddDefaultCalendarArchive(RunContext& run, Account* account)
{
    AddDefaultEntry(account, run.Dates, KnArchivePersonalCalendar, 0, false);
}

void AddDefaultEmailArchives(RunContext& run, Account* account)
{
    AddDefaultEntry(account, run.Mail, KnArchivePersonalIn, 1, false);
    AddDefaultEntry(account, run.Mail, KnArchivePersonalOut, 2, false);
    AddDefaultEntry(account, run.Mail, KnArchivePersonalTrash, 3, false);
}

void AddDefaultArchives(RunContext& run, Account* account, const CString& server, int* failed)
{
    if (failed) *failed = 0;
    // ownAccount holds a reference only when this function logged on itself. It is released on
    // return, and an account passed in by the caller is left untouched.
    ComRef<Account> ownAccount;
    if (!account) {
        ownAccount = ComRef<Account>(GetAccount(server));
        if (!ownAccount) {
            if (failed) *failed = 1;
            return;
        }
        account = ownAccount.Get();
    }
    if (run.Addresses.GetSize() == 0) AddDefaultAddrArchive(run, account);
    if (run.Tasks.GetSize() == 0) {
        AddDefaultTaskArchive(run, account);
        // The default task entry is added, but its group is switched off, so it takes no part
        // until the group is enabled.
        run.Tasks.IsGroupActive = false;
    }
    if (run.Dates.GetSize() == 0) AddDefaultCalendarArchive(run, account);
    ArchiveGroup& mail = run.Mail;
    if (mail.GetSize() == 0) {
        // Types 1 to 3 are switched off before the inbox, outbox and trash defaults are added.
        // AddGroupEntryCount therefore skips these three entries until their types are enabled.
        mail.IsTypeActive[1] = mail.IsTypeActive[2] = mail.IsTypeActive[3] = false;
        AddDefaultEmailArchives(run, account);
    }
    if (run.Jobs.GetSize() == 0) {
        AddDefaultJobsArchive(run, account);
        // As with tasks, the default jobs entry exists but its group starts inactive.
        run.Jobs.IsGroupActive = false;
    }
}

// The four kind-specific names share one recursive walk.
void AddMailSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive)
{
    AddSubArchives(top, group, archive);
}

void AddAddrSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive)
{
    AddSubArchives(top, group, archive);
}

void AddTaskSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive)
{
    AddSubArchives(top, group, archive);
}

void AddCalendarSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive)
{
    AddSubArchives(top, group, archive);
}

void ExpandMailArchives(Account* account, ArchiveGroup& group) { ExpandGroup(account, group); }
void ExpandAddrArchives(Account* account, ArchiveGroup& group) { ExpandGroup(account, group); }
void ExpandTaskArchives(Account* account, ArchiveGroup& group) { ExpandGroup(account, group); }
void ExpandCalendarArchives(Account* account, ArchiveGroup& group) { ExpandGroup(account, group); }

void AddGroupEntryCount(RunContext& run, ArchiveGroup& group, LONG filter)
{
    if (!group.IsGroupActive || !run.SyncAccount) return;
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        const ArchiveEntry* entry = group.GetAt(i);
        if (!entry || !entry->IsActive || entry->GetPath().IsEmpty()) continue;
        // ArchiveType must lie in 0..3 because it indexes IsTypeActive. For example, the default
        // inbox entry (type 1) is counted only while IsTypeActive[1] is set.
        if (entry->ArchiveType < 0 || entry->ArchiveType >= 4 || !group.IsTypeActive[entry->ArchiveType]) continue;
        ComVariant id;
        ComVariant::Text(id, entry->GetPath());
        ComRef<Archive> archive;
        if (FAILED(run.SyncAccount->ArchiveFromID(id.v, archive.Out())) || !archive) continue;
        ComVariant filterValue;
        // Mail and addresses pass their item filters, while tasks and dates pass 0.
        ComVariant::Long(filterValue, filter);
        ComRef<IMessageItems2> items;
        if (FAILED(archive->GetArchiveEntries(filterValue.v, items.Out())) || !items) continue;
        long count = 0;
        if (FAILED(items->get_Count(&count))) continue;
        // The total accumulates across every group counted by InitReadOutProgress.
        run.ProgressTotal += count;
    }
}

void InitReadOutProgress(RunContext& run)
{
    run.ProgressTotal = 0;
    AddGroupEntryCount(run, run.Mail, FilterOnlyEMail);
    AddGroupEntryCount(run, run.Addresses, FilterOnlyAddresses);
    AddGroupEntryCount(run, run.Tasks, 0);
    AddGroupEntryCount(run, run.Dates, 0);
    // The range is set only while the run is not closing and the bar has a window. LOWORD keeps
    // the low 16 bits, so a total of 70000 gives a range of 0..4464.
    if (!run.ClosingFlag && run.ProgressBar.GetSafeHwnd()) SetProgressRange(0, LOWORD(run.ProgressTotal));
}
