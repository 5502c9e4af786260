/*
 * Drives a synchronisation run once its preparation is done. ListenThread connects the device
 * program, starts the receive and read-out threads and waits on their events. It then goes on as
 * the compare phase (SyncAllItems), which starts the send-back thread and waits for it, then
 * either starts the write-back or sets the write-back's event itself after an error. FinishSync
 * waits for that event, saves the ID files, records the server and shows the outcome. Every phase
 * is reached through the g_phases table, which SetRunPhases can replace, and every path out of the
 * run calls QuitRun.
 */
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "rundriver.h"

#include <objbase.h>

#include "compare.h"
#include "deploy.h"
#include "idfiles.h"
#include "itemframes.h"
#include "linkkeepalive.h"
#include "mysocket.h"
#include "resource.h"
#include "progressview.h"
#include "runcontext.h"
#include "runstate.h"
#include "sendback.h"
#include "serverreadout.h"
#include "settings.h"
#include "trace.h"
#include "uilanguage.h"
#include "uilib.h"
#include "writeback.h"

namespace {

// The phases the run calls. It starts as the engine's own and changes only through SetRunPhases.
// The run's threads read it without a lock, so it is set before they start.
RunPhases g_phases = DefaultRunPhases();

// Initialises COM on the thread that creates it and uninitialises it when the scope ends.
// ListenThread holds one for its whole body, which also covers the compare and the end of the run
// on that thread.
struct ComScope {
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

// Unnamed, auto-reset and initially unset: one SetEvent releases one wait, and the event then
// falls back to unset.
HANDLE NewRunEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

// Clears the caller's handle before closing it, so the run never holds a handle that is already
// closed; a null handle is left as it is.
void CloseRunEvent(HANDLE& event)
{
    HANDLE closing = event;
    event = nullptr;
    if (closing) CloseHandle(closing);
}

// Once the user has cancelled, no status line is written.
void ShowStatus(RunContext& run, UINT id)
{
    if (!run.ClosingFlag) SetStatusLine(LoadUiString(id));
}

// A phase thread that cannot start would leave its event unset and the run waiting for ever.
void StartPhaseThread(RunContext& run, LPTHREAD_START_ROUTINE procedure, HANDLE doneEvent, const char* name)
{
    // The new thread receives the run itself as its parameter.
    if (StartRunThread(run, procedure, &run)) return;
    DebugTrace(1, "%s: thread not started %d\n", name, static_cast<int>(GetLastError()));
    // The thread that did not start cannot set its event, so this does it: the run is marked
    // failed and the waiting step goes on to its error path instead of waiting for ever.
    run.ErrorFlag = 1;
    if (doneEvent) SetEvent(doneEvent);
}

bool AnyStatistics(const RunContext& run)
{
    // Reads the statistics block as a flat array of LONG counters and answers true at the first
    // nonzero one. This holds only while SyncStatisticsBlock consists of LONGs alone.
    const LONG* counters = reinterpret_cast<const LONG*>(&run.SyncStatistics);
    for (size_t i = 0; i < sizeof(run.SyncStatistics) / sizeof(LONG); i++) {
        if (counters[i] != 0) return true;
    }
    return false;
}

// Until the run's dialog sets how the summary is shown, it goes to the trace only.
void TraceSummary(RunContext&) { DebugTrace(5, "FinishSync: a summary with nobody to show it to\n"); }

// The summary the engine's ShowSummary phase calls. SetSummaryDialog replaces it, and a null
// argument there restores this trace-only default.
void (*g_showSummary)(RunContext&) = TraceSummary;

void ShowSummary(RunContext& run) { g_showSummary(run); }

// Adapts SaveAllFiles to the RunPhases signature.
bool SaveAllIDFiles(RunContext& run) { return SaveAllFiles(run); }

void FillProgressBar(RunContext& run)
{
    if (run.ClosingFlag || !run.ProgressBar.GetSafeHwnd()) return;
    // Moves the bar to the span of its range as the end of the run; a range of 0..40 puts it at
    // 40. Nothing happens after Cancel or when the bar's window does not exist.
    int lower = 0, upper = 0;
    GetProgressRange(lower, upper);
    SetProgressPosition(upper - lower);
}

} // namespace

RunPhases DefaultRunPhases()
{
    RunPhases phases;
    phases.Connect = ConnectDevice;
    phases.Receive = ReceiveThread;
    phases.ReadOut = ReadOutThread;
    phases.Compare = CompareAllItems;
    phases.SendBack = SendBack;
    phases.WriteBack = PutToOrlentaThread;
    phases.SaveIDFiles = SaveAllIDFiles;
    phases.ShowSummary = ShowSummary;
    return phases;
}

void SetSummaryDialog(void (*show)(RunContext&)) { g_showSummary = show ? show : TraceSummary; }

// The table is copied, so the caller's table need not outlive the call.
void SetRunPhases(const RunPhases* phases) { g_phases = phases ? *phases : DefaultRunPhases(); }

const RunPhases& GetRunPhases() { return g_phases; }

bool StartRunThread(RunContext& run, LPTHREAD_START_ROUTINE procedure, LPVOID parameter)
{
    RunThreadTable& threads = run.ThreadHandles;
    // Slots fill in order, and the count grows only after CreateThread succeeded, so a failed
    // start leaves the table as it was.
    const LONG slot = threads.Count;
    // The table is full at the size of Handles.
    if (slot >= static_cast<LONG>(sizeof threads.Handles / sizeof threads.Handles[0])) return false;
    HANDLE thread = CreateThread(nullptr, 0, procedure, parameter, 0, nullptr);
    if (!thread) return false;
    threads.Handles[slot] = thread;
    threads.Count = slot + 1;
    return true;
}

bool WaitForRunThreads(RunContext& run, DWORD milliseconds)
{
    RunThreadTable& threads = run.ThreadHandles;
    const LONG count = threads.Count;
    bool ended = true;
    // With bWaitAll, a result below WAIT_OBJECT_0 + count means every thread ended; a timeout or a
    // failed wait gives false. With no thread recorded the answer is true and no wait happens.
    if (count > 0) {
        ended = WaitForMultipleObjects(static_cast<DWORD>(count), threads.Handles, TRUE, milliseconds) <
                WAIT_OBJECT_0 + static_cast<DWORD>(count);
    }
    // Threads still running are only traced. Their handles are closed either way, which does not
    // stop them, and the table is emptied.
    for (LONG i = 0; i < count; i++) {
        if (!ended && WaitForSingleObject(threads.Handles[i], 0) != WAIT_OBJECT_0)
            DebugTrace(3, "WaitForRunThreads: thread %d still running\n", static_cast<int>(i));
        CloseHandle(threads.Handles[i]);
        threads.Handles[i] = nullptr;
    }
    threads.Count = 0;
    return ended;
}

void ResetRunState(RunContext& run)
{
    run.ErrorFlag = 0;
    run.ClosingFlag = 0;
    run.StatisticsFlag = 1;
    run.ProgressCounter = 0;
    run.DeviceCompletedARun = false;
    run.LeftOutArchives.clear();
    // A zero timeout closes the previous run's handles without waiting for them. The statistics
    // and the sent counters are reset later, by SyncAllItems and SendBack.
    WaitForRunThreads(run, 0);
}

void QuitRun(RunContext& run)
{
    // Posts WM_QUIT to the calling thread's own queue, then sends WM_CLOSE to the dialog.
    // SendMessage blocks until the dialog's thread has handled it.
    PostQuitMessage(0);
    if (HWND dialog = run.DialogWindow) SendMessageA(dialog, WM_CLOSE, 0, 0);
}

int ConnectDevice(RunContext& run)
{
    CMySocket& socket = run.DeviceSocket;
    // Each failed step returns its own number, 1 to 5, which ListenThread traces.
    if (!socket.CreateSoc()) return 1;
    if (!socket.BindSoc()) return 2;
    if (!socket.ListenSoc()) return 3;
    ShowStatus(run, IDS_CONNECTING_DEVICE);
    if (!socket.AcceptSoc()) return 4;
    ShowStatus(run, IDS_DEVICE_CONNECTED);
    // The device program sets its clock from the desktop's: the SYSTEMTIME as it lies in memory.
    SYSTEMTIME now;
    GetLocalTime(&now);
    static_assert(sizeof now == 16, "the desktop's time travels as 16 bytes");
    // A short send counts as failure 5.
    if (socket.SendDataEx(&now, sizeof now) != static_cast<int>(sizeof now)) return 5;
    return 0;
}

DWORD WINAPI ListenThread(LPVOID parameter)
{
    RunContext& run = RunOf(parameter);
    // COM stays initialised until this thread returns, through the compare and the end of the run.
    ComScope com;
    SetThreadLanguage();
    DebugTrace(5, "ListenThread: start\n");

    // A failed connect ends the run before any event exists, so no phase thread is started.
    if (const int failed = g_phases.Connect(run)) {
        DebugTrace(1, "ListenThread failed %d\n", failed);
        // After Cancel the sockets were closed under the waiting accept on purpose: no message then.
        if (!run.ClosingFlag) ShowErrorBox(run, IDS_SOCKETS_FAILED);
        QuitRun(run);
        return 1;
    }

    // Both events exist before either thread starts, because each thread sets its own event when
    // it ends.
    run.ReadOutDoneEvent = NewRunEvent();
    run.ReceiveDoneEvent = NewRunEvent();
    StartPhaseThread(run, g_phases.Receive, run.ReceiveDoneEvent, "ReceiveThread");
    StartPhaseThread(run, g_phases.ReadOut, run.ReadOutDoneEvent, "ReadOutThread");
    // The listening thread carries on as the compare and end phases; it returns 1 whatever their
    // outcome.
    WaitForAllMailsFromBothSides(run);
    DebugTrace(5, "ListenThread: end\n");
    return 1;
}

int WaitForAllMailsFromBothSides(RunContext& run)
{
    // Waits for the read-out first and for the receive only when that wait succeeded. A failed
    // wait marks the run failed and leaves its event open; the two trace texts tell WAIT_FAILED
    // from other results.
    DWORD result = WaitForSingleObject(run.ReadOutDoneEvent, INFINITE);
    if (result != WAIT_OBJECT_0) {
        DebugTrace(1,
                   result == WAIT_FAILED ? "WaitForAllMailsFromBothSides 3 failed %d %d\n"
                                         : "WaitForAllMailsFromBothSides 4 failed %d %d\n",
                   static_cast<int>(result), static_cast<int>(GetLastError()));
        run.ErrorFlag = 1;
    } else {
        CloseRunEvent(run.ReadOutDoneEvent);
        result = WaitForSingleObject(run.ReceiveDoneEvent, INFINITE);
        if (result != WAIT_OBJECT_0) {
            DebugTrace(1, "WaitForAllMailsFromBothSides 1 failed %d %d\n", static_cast<int>(result),
                       static_cast<int>(GetLastError()));
            run.ErrorFlag = 1;
        } else {
            CloseRunEvent(run.ReceiveDoneEvent);
        }
    }
    // The compare runs only when both sides arrived without error. A 0 from SyncAllItems (the user
    // stopped it, or the send-back wait failed) ends the run here; a 1 means FinishSync has
    // already quit it.
    if (!run.ErrorFlag && SyncAllItems(run) == 1) return 1;
    StopLinkKeepAlive();
    DebugTrace(3, "WaitForAllMailsFromBothSides: run ended before the compare\n");
    QuitRun(run);
    return 0;
}

int SyncAllItems(RunContext& run)
{
    // The counters start from zero before the compare fills them. The progress counter that the
    // read-outs advanced starts again from zero too.
    run.SyncStatistics = SyncStatisticsBlock();
    run.ProgressCounter = 0;
    DebugTrace(5, "SyncAllItems: compare\n");
    if (!g_phases.Compare(run)) {
        DebugTrace(3, "SyncAllItems: stopped in the compare phase\n");
        return 0;
    }

    // The write-back's event is made before the send-back starts, so the skip path below can set
    // it.
    run.WriteBackDoneEvent = NewRunEvent();
    run.SendBackDoneEvent = NewRunEvent();
    DebugTrace(5, "SyncAllItems: send-back\n");
    // The keep-alive stops before the send-back uses the device socket, and restarts in its
    // file-header form once the send-back has ended.
    StopLinkKeepAlive();
    StartPhaseThread(run, g_phases.SendBack, run.SendBackDoneEvent, "SendBack");
    // A failed wait returns 0 without calling FinishSync; the caller then ends the run early.
    if (WaitForSingleObject(run.SendBackDoneEvent, INFINITE) != WAIT_OBJECT_0) {
        DebugTrace(1, "SyncAllItems: send-back wait failed %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    CloseRunEvent(run.SendBackDoneEvent);
    // The handheld now waits for the ID files, which follow the write-back.
    StartLinkKeepAlive(run.DeviceSocket, KeepAliveForm::FileHeader);

    if (run.ErrorFlag) {
        // What the handheld sent is not written to a server the handheld was not brought level with.
        DebugTrace(3, "SyncAllItems: write-back skipped after an error\n");
        // Setting the event here lets FinishSync's wait return as if a write-back had ended.
        SetEvent(run.WriteBackDoneEvent);
    } else {
        DebugTrace(5, "SyncAllItems: write-back\n");
        StartPhaseThread(run, g_phases.WriteBack, run.WriteBackDoneEvent, "PutToOrlentaThread");
    }
    // FinishSync runs on this thread while the write-back thread works; its first step is the wait
    // for that thread.
    FinishSync(run);
    return 1;
}

namespace {

void ShowLeftOutArchives(const RunContext& run)
{
    CString list;
    // Every name is followed by a newline, so the names A and B become "A\nB\n".
    for (const CString& archive : run.LeftOutArchives) list += archive + "\n";
    // The names go in as they stand: a "%" in one is no format.
    CString text = LoadUiString(IDS_ARCHIVES_LEFT_OUT);
    const int at = text.Find("%s");
    // The list replaces only the first "%s"; a text without one is shown unchanged.
    if (at >= 0) text = text.Left(at) + list + text.Mid(at + 2);
    ShowQuilletText(run.DialogWindow, text, MB_OK | MB_ICONEXCLAMATION);
}

} // namespace

int FinishSync(RunContext& run)
{
    // Returns when the write-back thread has ended or when SyncAllItems set the event after
    // skipping the write-back.
    WaitForSingleObject(run.WriteBackDoneEvent, INFINITE);
    CloseRunEvent(run.WriteBackDoneEvent);
    StopLinkKeepAlive();

    DebugTrace(5, "FinishSync: ID files\n");
    // A write the server refused set ErrorFlag, and so does a handheld that did not take its ID files:
    // the run counts as failed then, the handheld keeps the attachment size of its last good run and
    // no summary claims success.
    if (!g_phases.SaveIDFiles(run)) run.ErrorFlag = 1;
    const bool failed = run.ErrorFlag != 0;
    // LastServer is recorded whether or not the run failed; the attachment size only after a run
    // without error.
    SetDeviceRegString(HKEY_CURRENT_USER, SettingsKey, "LastServer", run.NorixServer);
    if (!failed)
        SetDeviceRegDword(HKEY_CURRENT_USER, SettingsKey, "AttachmentOldMaxSize", run.SyncSettings.AttachmentMaxSize);
    FillProgressBar(run);

    // A failed run shows nothing here. A successful one shows the left-out archives, or else a
    // summary when any counter moved, or else the no-changes message. When StatisticsFlag was
    // cleared by Cancel, nothing is shown.
    if (failed) {
        DebugTrace(1, "FinishSync: the run ended with an error\n");
    } else {
        DebugTrace(5, "FinishSync: the run completed\n");
        if (!run.LeftOutArchives.empty()) {
            // Not a success: what the user set up to be synchronised was not, and the settings may
            // name archives the server no longer has.
            DebugTrace(1, "FinishSync: %d archives were left out of the run\n", static_cast<int>(run.LeftOutArchives.size()));
            if (run.StatisticsFlag) ShowLeftOutArchives(run);
        } else if (run.StatisticsFlag) {
            if (AnyStatistics(run))
                g_phases.ShowSummary(run);
            else
                ShowQuilletMessage(run.DialogWindow, IDS_NO_CHANGES, MB_OK | MB_ICONASTERISK);
        }
    }

    // The account is released here if it is still held. Clearing the pointer keeps a later
    // LogOnToServer from releasing it a second time.
    if (run.SyncAccount) {
        run.SyncAccount->Release();
        run.SyncAccount = nullptr;
    }
    QuitRun(run);
    return 1;
}
