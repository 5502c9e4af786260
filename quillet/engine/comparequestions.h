// What the compare phase asks the user, and the answers it takes. The run's dialog puts the change and
// conflict dialogs behind the questions; a test puts a script in their place. The engine knows only
// this seam, not the dialogs.
#pragma once
#include "afx.h"

class CMailMessage;
class CSyncAddressRecord;
class CSyncTaskRecord;
class CSyncCalendarRecord;

// The kind of an archive group's items.
enum class SyncItemKind { Mail, Addresses, Tasks, Dates };  // mail serves the jobs too

// The six counts of one entry, in the order the compare phase computes them.
struct ChangeCounts {
    LONG ServerChanged = 0, DeviceChanged = 0, ServerDeleted = 0, DeviceDeleted = 0, ServerNew = 0, DeviceNew = 0;
};

// Answers beside IDOK (take the entry's changes) and IDCANCEL (stop the run, or, for a conflict,
// change neither side). The values are the dialogs' own.
struct CompareAnswer {
    enum : INT_PTR {
        Skipped = 3,        // leave the entry out of this run
        DeviceWins = 1004,  // the handheld's version survives
        ServerWins = 1005,  // the server's version survives
    };
};

class CompareQuestions {
public:
    virtual ~CompareQuestions() = default;
    // IDOK to accept, CompareAnswer::Skipped to leave the entry out of this run, IDCANCEL to stop the run.
    virtual INT_PTR ConfirmChanges(SyncItemKind kind, const CString& archiveName, const ChangeCounts& counts,
                                   const CPtrArray& serverItems, const CPtrArray& deviceItems) = 0;
    // CompareAnswer::ServerWins, CompareAnswer::DeviceWins, or anything else for neither.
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

// The questions of the runs to come: the run's dialog sets its dialogs here. Until it does, every
// entry's changes stop the run and no conflict changes either side: nobody could have been asked.
void SetDefaultCompareQuestions(CompareQuestions* questions);
// For tests: questions in place of the default ones; null puts the default back.
void SetCompareQuestions(CompareQuestions* questions);
CompareQuestions& GetCompareQuestions();
