// The compare phase of a run: once the read-out has put an archive entry's server items into
// ServerItems and the receive thread its device items into DeviceItems, each entry is set against
// the ID records of the last run. Afterwards ServerItems holds exactly what the send-back must carry
// to the handheld (new, changed and deleted items) and DeviceItems what the write-back must carry to
// the server; items changed on both sides are resolved by "WhoIsRight". The phase runs on the
// listening thread and may ask the user, per entry, to confirm its changes and, per conflict, which
// version survives.
#pragma once
#include "afx.h"

#include "changedlgs.h"

class ArchiveEntry;
class CMailMessage;
class CSyncAddressRecord;
class CSyncTaskRecord;
class CSyncCalendarRecord;

// What the compare phase asks the user. The run uses the change and conflict dialogs; a test puts a
// script in their place.
class CompareQuestions {
public:
    virtual ~CompareQuestions() = default;
    // IDOK to accept, CChangeDlg::Skipped to leave the entry out of this run, IDCANCEL to stop the run.
    virtual INT_PTR ConfirmChanges(SyncItemKind kind, const CString& archiveName, const ChangeCounts& counts,
                                   const CPtrArray& serverItems, const CPtrArray& deviceItems) = 0;
    // CConflictDlg::ServerWins, CConflictDlg::DeviceWins, or anything else for neither.
    virtual INT_PTR ResolveConflict(const CString& archiveName, const CMailMessage& server,
                                    const CMailMessage& device) = 0;
    virtual INT_PTR ResolveConflict(const CString& archiveName, const CSyncAddressRecord& server,
                                    const CSyncAddressRecord& device) = 0;
    virtual INT_PTR ResolveConflict(const CString& archiveName, const CSyncTaskRecord& server,
                                    const CSyncTaskRecord& device) = 0;
    virtual INT_PTR ResolveConflict(const CString& archiveName, const CSyncCalendarRecord& server,
                                    const CSyncCalendarRecord& device) = 0;
    // The user stopped the run in a change dialog: the run's modal loop ends and its dialog closes.
    virtual void EndRun() = 0;
};

// Null puts the dialogs back.
void SetCompareQuestions(CompareQuestions* questions);
CompareQuestions& GetCompareQuestions();

// Mail entries. The device's deletions of a one-way entry (server to device) remove the items that
// both sides deleted; then the compare. Sync... returns 1 to go on, 0 when the user stopped the run.
void ApplyMailDeviceDeletes(ArchiveEntry& entry);
int SyncMailItems(ArchiveEntry& entry);

// The first jobs entry: its server items are the deletion requests for jobs already handed to the
// server, its device items the handheld's outgoing messages.
int SyncJobItems(ArchiveEntry& entry);

void ApplyAddrDeviceDeletes(ArchiveEntry& entry);
void ApplyTaskDeviceDeletes(ArchiveEntry& entry);
void ApplyCalendarDeviceDeletes(ArchiveEntry& entry);
int SyncAddressItems(ArchiveEntry& entry);
int SyncTaskItems(ArchiveEntry& entry);
int SyncDateItems(ArchiveEntry& entry);

// The whole phase in the run's order: the statistics and the progress start from 0, then the mail
// entries that take part, the first jobs entry, and every entry of contacts, tasks and appointments.
// 1 to go on with the send-back, 0 when the user stopped the run.
int CompareAllItems();
