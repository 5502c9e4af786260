/*
 * Runs the compare phase over every archive entry and supplies the helpers the per-kind compares
 * share. Questions to the user go through GetCompareQuestions, which returns the per-run questions
 * if set, else the default, which falls back to a built-in one that cancels everything. ItemSlots
 * edits an item list in place, leaving gaps that Close squeezes out once. KeyPositions and
 * MergePositions find items by key in ascending list order. ConfirmEntryChanges turns an entry's
 * pass counts into dialog counts and either stops the run, skips the entry or goes on.
 */
#include "compare.h"

#include "archiveconfig.h"
#include "comparecommon.h"
#include "identries.h"
#include "itemframes.h"
#include "receiveproc.h"
#include "resource.h"
#include "progressview.h"
#include "runcontext.h"
#include "runstate.h"
#include "settings.h"
#include "trace.h"
#include "uilanguage.h"

namespace {

const UINT kCheckingTheDatabase = 119;
const UINT kProcessingTheChanges = 236;

// Before the run's dialog has set its questions nobody can be asked: the changes stop the run and a
// conflict changes neither side.
class NobodyToAsk : public CompareQuestions {
public:
    // IDCANCEL here makes ConfirmEntryChanges call StopRun, so without a dialog any entry with
    // changes to confirm ends the run.
    INT_PTR ConfirmChanges(SyncItemKind, const CString& name, const ChangeCounts&, const CPtrArray&,
                           const CPtrArray&) override
    {
        DebugTrace(1, "Compare: nobody to confirm the changes of %s\n", static_cast<LPCSTR>(name));
        return IDCANCEL;
    }
    INT_PTR ResolveConflict(const CString&, const CMailMessage&, const CMailMessage&) override { return IDCANCEL; }
    INT_PTR ResolveConflict(const CString&, const CSyncAddressRecord&, const CSyncAddressRecord&) override
    {
        return IDCANCEL;
    }
    INT_PTR ResolveConflict(const CString&, const CSyncTaskRecord&, const CSyncTaskRecord&) override
    {
        return IDCANCEL;
    }
    INT_PTR ResolveConflict(const CString&, const CSyncCalendarRecord&, const CSyncCalendarRecord&) override
    {
        return IDCANCEL;
    }
    void EndRun() override
    {
        // StopRun calls EndRun last, so the sync dialog, if there is one, closes only after the
        // items and statistics are gone.
        if (HWND dialog = SyncDialogWindow()) SendMessageA(dialog, WM_CLOSE, 0, 0);
    }
};

NobodyToAsk TheNobody;
CompareQuestions* DefaultQuestions = &TheNobody;
// Null until SetCompareQuestions is called, and null again whenever it is passed null;
// GetCompareQuestions then uses the default.
CompareQuestions* Questions = nullptr;

} // namespace

void SetDefaultCompareQuestions(CompareQuestions* questions)
{
    // Null puts the built-in fallback back, so DefaultQuestions is never null and
    // GetCompareQuestions can always dereference it.
    DefaultQuestions = questions ? questions : &TheNobody;
}

void SetCompareQuestions(CompareQuestions* questions) { Questions = questions; }

CompareQuestions& GetCompareQuestions() { return Questions ? *Questions : *DefaultQuestions; }


namespace compare {

ItemSlots::ItemSlots(CPtrArray& list) : m_list(list)
{
    m_items.reserve(static_cast<size_t>(list.GetSize()));
    for (INT_PTR i = 0; i < list.GetSize(); i++) m_items.push_back(static_cast<CObject*>(list.GetAt(i)));
    m_left = static_cast<LONG>(m_items.size());
}

void ItemSlots::Destroy(size_t i)
{
    // A slot that is already empty is left alone, so Left drops only once per item.
    if (!m_items[i]) return;
    delete m_items[i];
    m_items[i] = nullptr;
    m_left--;
}

void ItemSlots::Close()
{
    // If nothing was destroyed and the list kept its size, the list stays as it is. Otherwise the
    // survivors are written back in order and m_items is reloaded. For example, with 5 items and
    // slots 1 and 3 destroyed, the list becomes the items at 0, 2 and 4. The new size of 3 equals
    // Left, so the destructor's second Close returns early.
    if (m_left == static_cast<LONG>(m_items.size()) && m_list.GetSize() == m_left) return;
    m_list.RemoveAll();
    for (CObject* item : m_items) {
        if (item) m_list.Add(item);
    }
    m_items.clear();
    for (INT_PTR i = 0; i < m_list.GetSize(); i++) m_items.push_back(static_cast<CObject*>(m_list.GetAt(i)));
}

void KeyPositions::Add(const CString& key, size_t position)
{
    // Empty texts and 0 are never stored, so Find returns null for them rather than grouping every
    // keyless item together.
    if (!key.IsEmpty()) m_texts[key.GetString()].push_back(position);
}

void KeyPositions::Add(LONG key, size_t position)
{
    if (key != 0) m_numbers[key].push_back(position);
}

const std::vector<size_t>* KeyPositions::Find(const CString& key) const
{
    if (key.IsEmpty()) return nullptr;
    // The match is exact on the string bytes, so it is case-sensitive.
    auto it = m_texts.find(key.GetString());
    return it == m_texts.end() ? nullptr : &it->second;
}

const std::vector<size_t>* KeyPositions::Find(LONG key) const
{
    if (key == 0) return nullptr;
    auto it = m_numbers.find(key);
    return it == m_numbers.end() ? nullptr : &it->second;
}

std::vector<size_t> MergePositions(const std::vector<size_t>* first, const std::vector<size_t>* second)
{
    static const std::vector<size_t> none;
    const std::vector<size_t>& a = first ? *first : none;
    const std::vector<size_t>& b = second ? *second : none;
    std::vector<size_t> merged;
    merged.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    // Both inputs must be ascending, which holds when callers Add positions in list order. For
    // example, {1,4} and {4,7} give {1,4,7}.
    while (i < a.size() || j < b.size()) {
        IDLookupWork.fetch_add(1, std::memory_order_relaxed);
        size_t next;
        // On a tie the element from a is taken first, and the equal element of b then matches
        // merged.back() and is dropped.
        if (j >= b.size() || (i < a.size() && a[i] <= b[j])) next = a[i++];
        else next = b[j++];
        if (merged.empty() || merged.back() != next) merged.push_back(next);
    }
    return merged;
}

void AdvanceProgress(RunContext& run)
{
    ++run.ProgressCounter;
    IDLookupWork.fetch_add(1, std::memory_order_relaxed);
    // The counter still advances while closing; only the display is left alone.
    if (!run.ClosingFlag) SetProgressPosition(run.ProgressCounter);
}

void ShowCompareTexts(RunContext& run)
{
    if (run.ClosingFlag) return;
    ShowPhaseText(kCheckingTheDatabase);
    SetStatusLine(LoadUiString(kProcessingTheChanges));
}

bool ConfirmationsOn(const DesktopSettings& settings) { return settings.ConfirmDel != 0 || settings.ConfirmEdit != 0; }

ConflictRule WhoIsRight(const DesktopSettings& settings)
{
    const DWORD rule = settings.WhoIsRight;
    // The comparison is unsigned, so every value above ConflictUserDecides becomes
    // ConflictServerWins.
    return rule <= ConflictUserDecides ? static_cast<ConflictRule>(rule) : ConflictServerWins;
}

ChangeCounts DialogCounts(const DesktopSettings& settings, LONG serverLeft, LONG deviceLeft, const PassCounts& pass)
{
    const bool edits = settings.ConfirmEdit != 0;
    const bool deletes = settings.ConfirmDel != 0;
    ChangeCounts counts;
    // Changed items are whatever is left after deletes and new ones are taken out. For example,
    // serverLeft 10, serverDeletes 2 and newForDevice 3 give ServerChanged 5.
    counts.ServerChanged = edits ? serverLeft - pass.serverDeletes - pass.newForDevice : 0;
    counts.DeviceChanged = edits ? deviceLeft - pass.deviceDeletes - pass.newForServer : 0;
    counts.ServerDeleted = deletes ? pass.deletesForDevice : 0;
    counts.DeviceDeleted = deletes ? pass.deletesForServer : 0;
    counts.ServerNew = edits ? pass.newForDevice : 0;
    counts.DeviceNew = edits ? pass.newForServer : 0;
    return counts;
}

void AddPassStatistics(SyncKindStatistics& block, LONG serverLeft, LONG deviceLeft, const PassCounts& pass, int sign)
{
    // Uses the same formulas as DialogCounts regardless of the settings, so sign -1 exactly undoes
    // an earlier +1 for a skipped entry.
    block.NewForDevice += sign * pass.newForDevice;
    block.DeletedOnDevice += sign * pass.deletesForDevice;
    block.ChangedOnDevice += sign * (serverLeft - pass.serverDeletes - pass.newForDevice);
    block.NewForServer += sign * pass.newForServer;
    block.DeletedOnServer += sign * pass.deletesForServer;
    block.ChangedOnServer += sign * (deviceLeft - pass.deviceDeletes - pass.newForServer);
}

void DropAllItems(ArchiveEntry& entry)
{
    DeleteAllItems(entry.ServerItems);
    DeleteAllItems(entry.DeviceItems);
}

void StopRun(RunContext& run, ArchiveEntry& entry)
{
    DropAllItems(entry);
    entry.ClearIDList();
    // Stopping discards the statistics of all entries, not only this one.
    run.SyncStatistics = SyncStatisticsBlock();
    GetCompareQuestions().EndRun();
}

bool ConfirmEntryChanges(RunContext& run, ArchiveEntry& entry, SyncItemKind kind, const CString& title,
                         SyncKindStatistics& block, LONG serverLeft, LONG deviceLeft, const PassCounts& pass)
{
    // No dialog is shown when both confirmations are off or neither list has anything left.
    if (!ConfirmationsOn(run.SyncSettings) || (serverLeft <= 0 && deviceLeft <= 0)) return true;
    const ChangeCounts counts = DialogCounts(run.SyncSettings, serverLeft, deviceLeft, pass);
    const bool any = counts.ServerChanged || counts.DeviceChanged || counts.ServerDeleted || counts.DeviceDeleted ||
                     counts.ServerNew || counts.DeviceNew;
    if (!any) return true;
    // While closing, nobody is asked and the changes count as accepted.
    const INT_PTR answer = run.ClosingFlag ? IDOK
                                       : GetCompareQuestions().ConfirmChanges(kind, title, counts, entry.ServerItems,
                                                                              entry.DeviceItems);
    if (answer == IDCANCEL) {
        StopRun(run, entry);
        return false;
    }
    // A skipped entry still returns true, so the other entries go on being compared.
    if (answer == CompareAnswer::Skipped) {
        entry.Skipped = true;
        DropAllItems(entry);
        AddPassStatistics(block, serverLeft, deviceLeft, pass, -1);
    }
    return true;
}

} // namespace compare

int CompareAllItems(RunContext& run)
{
    run.SyncStatistics = SyncStatisticsBlock();
    compare::ShowCompareTexts(run);
    run.ProgressCounter = 0;

    for (INT_PTR i = 0; i < run.Mail.GetSize(); i++) {
        ArchiveEntry* entry = run.Mail.GetAt(i);
        // The range check comes before IsTypeActive is indexed; entries with other types are
        // passed over.
        if (!entry || entry->ArchiveType >= 4 || entry->ArchiveType < 0 ||
            !run.Mail.IsTypeActive[entry->ArchiveType])
            continue;
        // Device deletions are applied before the compare, so items deleted on both sides never
        // reach the passes.
        ApplyMailDeviceDeletes(*entry);
        // A 0 from any entry ends the phase at once and the remaining entries are not compared.
        if (!SyncMailItems(run, *entry)) return 0;
    }
    if (run.Jobs.GetSize() > 0 && run.Jobs.GetAt(0)) {
        if (!SyncJobItems(run, *run.Jobs.GetAt(0))) return 0;
    }
    // Contacts, tasks and appointments are handled in this order. Each non-null entry gets its
    // deletes applied and is then synced, with no type filter.
    struct Kind {
        ArchiveGroup& group;
        void (*applyDeletes)(ArchiveEntry&);
        int (*sync)(RunContext&, ArchiveEntry&);
    } kinds[] = {
        {run.Addresses, ApplyAddrDeviceDeletes, SyncAddressItems},
        {run.Tasks, ApplyTaskDeviceDeletes, SyncTaskItems},
        {run.Dates, ApplyCalendarDeviceDeletes, SyncDateItems},
    };
    for (const Kind& kind : kinds) {
        for (INT_PTR i = 0; i < kind.group.GetSize(); i++) {
            ArchiveEntry* entry = kind.group.GetAt(i);
            if (!entry) continue;
            kind.applyDeletes(*entry);
            if (!kind.sync(run, *entry)) return 0;
        }
    }
    return 1;
}
