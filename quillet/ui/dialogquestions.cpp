// The run's dialogs behind the engine's seams: the change and conflict dialogs answer the compare
// phase's questions, modal on the listening thread and without an owner, and the summary dialog
// shows a run's counters.
#include "syncdlg.h"

#include "changedlgs.h"
#include "compare.h"
#include "conflictdlgs.h"
#include "runcontext.h"
#include "rundriver.h"
#include "runstate.h"
#include "statisticsdlg.h"

namespace {

class DialogQuestions : public CompareQuestions {
public:
    INT_PTR ConfirmChanges(SyncItemKind kind, const CString& archiveName, const ChangeCounts& counts,
                           const CPtrArray& serverItems, const CPtrArray& deviceItems) override
    {
        return ConfirmArchiveChanges(kind, archiveName, counts, serverItems, deviceItems);
    }
    INT_PTR ResolveConflict(const CString& name, const CMailMessage& server, const CMailMessage& device) override
    {
        return ::ResolveConflict(name, server, device);
    }
    INT_PTR ResolveConflict(const CString& name, const CSyncAddressRecord& server,
                            const CSyncAddressRecord& device) override
    {
        return ::ResolveConflict(name, server, device);
    }
    INT_PTR ResolveConflict(const CString& name, const CSyncTaskRecord& server, const CSyncTaskRecord& device) override
    {
        return ::ResolveConflict(name, server, device);
    }
    INT_PTR ResolveConflict(const CString& name, const CSyncCalendarRecord& server,
                            const CSyncCalendarRecord& device) override
    {
        return ::ResolveConflict(name, server, device);
    }
    void EndRun() override
    {
        PostQuitMessage(0);
        if (HWND dialog = SyncDialogWindow()) SendMessageA(dialog, WM_CLOSE, 0, 0);
    }
};

DialogQuestions TheDialogs;

void ShowRunSummary(RunContext& run) { ShowStatisticsDialog(run.SyncStatistics); }

} // namespace

void UseRunDialogs()
{
    SetDefaultCompareQuestions(&TheDialogs);
    SetSummaryDialog(ShowRunSummary);
}
