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
#include "runstate.h"
#include "sendback.h"
#include "serverreadout.h"
#include "settings.h"
#include "trace.h"
#include "uilanguage.h"
#include "uilib.h"
#include "writeback.h"

#include <knapi32.h>

RunThreadTable ThreadHandles = {{}, 0};

namespace {

RunPhases g_phases = DefaultRunPhases();

struct ComScope {
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

HANDLE NewRunEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void CloseRunEvent(HANDLE& event)
{
    HANDLE closing = event;
    event = nullptr;
    if (closing) CloseHandle(closing);
}

void ShowStatus(UINT id)
{
    if (!ClosingFlag) SetStatusLine(LoadUiString(id));
}

// A phase thread that cannot start would leave its event unset and the run waiting for ever.
void StartPhaseThread(LPTHREAD_START_ROUTINE procedure, LPVOID parameter, HANDLE doneEvent, const char* name)
{
    if (StartRunThread(procedure, parameter)) return;
    DebugTrace(1, "%s: thread not started %d\n", name, static_cast<int>(GetLastError()));
    ErrorFlag = 1;
    if (doneEvent) SetEvent(doneEvent);
}

bool AnyStatistics()
{
    const LONG* counters = reinterpret_cast<const LONG*>(&SyncStatistics);
    for (size_t i = 0; i < sizeof(SyncStatistics) / sizeof(LONG); i++) {
        if (counters[i] != 0) return true;
    }
    return false;
}

// Until the run's dialog sets how the summary is shown, it goes to the trace only.
void TraceSummary() { DebugTrace(5, "FinishSync: a summary with nobody to show it to\n"); }

void (*g_showSummary)() = TraceSummary;

void ShowSummary() { g_showSummary(); }

void SaveAllIDFiles() { SaveAllFiles(); }

void FillProgressBar()
{
    if (ClosingFlag || !ProgressBar.GetSafeHwnd()) return;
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

void SetSummaryDialog(void (*show)()) { g_showSummary = show ? show : TraceSummary; }

void SetRunPhases(const RunPhases* phases) { g_phases = phases ? *phases : DefaultRunPhases(); }

const RunPhases& GetRunPhases() { return g_phases; }

bool StartRunThread(LPTHREAD_START_ROUTINE procedure, LPVOID parameter)
{
    const LONG slot = ThreadHandles.Count;
    if (slot >= static_cast<LONG>(sizeof ThreadHandles.Handles / sizeof ThreadHandles.Handles[0])) return false;
    HANDLE thread = CreateThread(nullptr, 0, procedure, parameter, 0, nullptr);
    if (!thread) return false;
    ThreadHandles.Handles[slot] = thread;
    ThreadHandles.Count = slot + 1;
    return true;
}

bool WaitForRunThreads(DWORD milliseconds)
{
    const LONG count = ThreadHandles.Count;
    bool ended = true;
    if (count > 0) {
        ended = WaitForMultipleObjects(static_cast<DWORD>(count), ThreadHandles.Handles, TRUE, milliseconds) <
                WAIT_OBJECT_0 + static_cast<DWORD>(count);
    }
    for (LONG i = 0; i < count; i++) {
        if (!ended && WaitForSingleObject(ThreadHandles.Handles[i], 0) != WAIT_OBJECT_0)
            DebugTrace(3, "WaitForRunThreads: thread %d still running\n", static_cast<int>(i));
        CloseHandle(ThreadHandles.Handles[i]);
        ThreadHandles.Handles[i] = nullptr;
    }
    ThreadHandles.Count = 0;
    return ended;
}

void ResetRunState()
{
    ErrorFlag = 0;
    ClosingFlag = 0;
    StatisticsFlag = 1;
    ProgressCounter = 0;
    WaitForRunThreads(0);
}

void QuitRun()
{
    PostQuitMessage(0);
    if (HWND dialog = SyncDialogWindow()) SendMessageA(dialog, WM_CLOSE, 0, 0);
}

int ConnectDevice()
{
    if (!DeviceSocket.CreateSoc()) return 1;
    if (!DeviceSocket.BindSoc()) return 2;
    if (!DeviceSocket.ListenSoc()) return 3;
    ShowStatus(IDS_CONNECTING_DEVICE);
    if (!DeviceSocket.AcceptSoc()) return 4;
    ShowStatus(IDS_DEVICE_CONNECTED);
    // The device program sets its clock from the desktop's: the SYSTEMTIME as it lies in memory.
    SYSTEMTIME now;
    GetLocalTime(&now);
    static_assert(sizeof now == 16, "the desktop's time travels as 16 bytes");
    if (DeviceSocket.SendDataEx(&now, sizeof now) != static_cast<int>(sizeof now)) return 5;
    return 0;
}

DWORD WINAPI ListenThread(LPVOID dialog)
{
    ComScope com;
    SetThreadLanguage();
    DebugTrace(5, "ListenThread: start\n");

    if (const int failed = g_phases.Connect()) {
        DebugTrace(1, "ListenThread failed %d\n", failed);
        // After Cancel the sockets were closed under the waiting accept on purpose: no message then.
        if (!ClosingFlag) ShowErrorBox(IDS_SOCKETS_FAILED);
        QuitRun();
        return 1;
    }

    ReadOutDoneEvent = NewRunEvent();
    ReceiveDoneEvent = NewRunEvent();
    StartPhaseThread(g_phases.Receive, dialog, ReceiveDoneEvent, "ReceiveThread");
    StartPhaseThread(g_phases.ReadOut, dialog, ReadOutDoneEvent, "ReadOutThread");
    WaitForAllMailsFromBothSides();
    DebugTrace(5, "ListenThread: end\n");
    return 1;
}

int WaitForAllMailsFromBothSides()
{
    DWORD result = WaitForSingleObject(ReadOutDoneEvent, INFINITE);
    if (result != WAIT_OBJECT_0) {
        DebugTrace(1,
                   result == WAIT_FAILED ? "WaitForAllMailsFromBothSides 3 failed %d %d\n"
                                         : "WaitForAllMailsFromBothSides 4 failed %d %d\n",
                   static_cast<int>(result), static_cast<int>(GetLastError()));
        ErrorFlag = 1;
    } else {
        CloseRunEvent(ReadOutDoneEvent);
        result = WaitForSingleObject(ReceiveDoneEvent, INFINITE);
        if (result != WAIT_OBJECT_0) {
            DebugTrace(1, "WaitForAllMailsFromBothSides 1 failed %d %d\n", static_cast<int>(result),
                       static_cast<int>(GetLastError()));
            ErrorFlag = 1;
        } else {
            CloseRunEvent(ReceiveDoneEvent);
        }
    }
    if (!ErrorFlag && SyncAllItems() == 1) return 1;
    StopLinkKeepAlive();
    DebugTrace(3, "WaitForAllMailsFromBothSides: run ended before the compare\n");
    QuitRun();
    return 0;
}

int SyncAllItems()
{
    SyncStatistics = SyncStatisticsBlock();
    ProgressCounter = 0;
    DebugTrace(5, "SyncAllItems: compare\n");
    if (!g_phases.Compare()) {
        DebugTrace(3, "SyncAllItems: stopped in the compare phase\n");
        return 0;
    }

    WriteBackDoneEvent = NewRunEvent();
    SendBackDoneEvent = NewRunEvent();
    DebugTrace(5, "SyncAllItems: send-back\n");
    StopLinkKeepAlive();
    StartPhaseThread(g_phases.SendBack, nullptr, SendBackDoneEvent, "SendBack");
    if (WaitForSingleObject(SendBackDoneEvent, INFINITE) != WAIT_OBJECT_0) {
        DebugTrace(1, "SyncAllItems: send-back wait failed %d\n", static_cast<int>(GetLastError()));
        return 0;
    }
    CloseRunEvent(SendBackDoneEvent);
    // The handheld now waits for the ID files, which follow the write-back.
    StartLinkKeepAlive(KeepAliveForm::FileHeader);

    if (ErrorFlag) {
        // What the handheld sent is not written to a server the handheld was not brought level with.
        DebugTrace(3, "SyncAllItems: write-back skipped after an error\n");
        SetEvent(WriteBackDoneEvent);
    } else {
        DebugTrace(5, "SyncAllItems: write-back\n");
        StartPhaseThread(g_phases.WriteBack, nullptr, WriteBackDoneEvent, "PutToOrlentaThread");
    }
    FinishSync();
    return 1;
}

int FinishSync()
{
    WaitForSingleObject(WriteBackDoneEvent, INFINITE);
    CloseRunEvent(WriteBackDoneEvent);
    // A write the server refused set ErrorFlag; from here on the run counts as failed: the handheld
    // keeps the attachment size of its last good run and no summary claims success.
    const bool failed = ErrorFlag != 0;
    StopLinkKeepAlive();

    DebugTrace(5, "FinishSync: ID files\n");
    g_phases.SaveIDFiles();
    SetDeviceRegString(HKEY_CURRENT_USER, SettingsKey, "LastServer", NorixServer);
    if (!failed)
        SetDeviceRegDword(HKEY_CURRENT_USER, SettingsKey, "AttachmentOldMaxSize", SyncSettings.AttachmentMaxSize);
    FillProgressBar();

    if (failed) {
        DebugTrace(1, "FinishSync: the run ended with an error\n");
    } else {
        DebugTrace(5, "FinishSync: the run completed\n");
        if (StatisticsFlag) {
            if (AnyStatistics())
                g_phases.ShowSummary();
            else
                ShowQuilletMessage(SyncDialogWindow(), IDS_NO_CHANGES, MB_OK | MB_ICONASTERISK);
        }
    }

    if (SyncAccount) {
        SyncAccount->Release();
        SyncAccount = nullptr;
    }
    QuitRun();
    return 1;
}
