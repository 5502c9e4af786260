// The state of a synchronisation run, in one place. The phases receive the run they belong to and
// read and write its state through it; the run's threads share it without locks, separated by the
// run's events (rundriver.h).
//
// The program runs one synchronisation per process, so there is one run: ProcessRun(). The names
// under which the state is known (ErrorFlag, ClosingFlag, SyncStatistics, ...) stay reachable as
// references to the members of that run, declared beside their types in the headers of the phases.
#pragma once
#include "afx.h"

#include <atomic>
#include <vector>

#include "archiveconfig.h"
#include "itemframes.h"
#include "mysocket.h"
#include "rundriver.h"
#include "sendback.h"
#include "settings.h"

struct Account;  // the object library's interface (knapi32.h)

struct RunContext {
    // ---- Settings of the run: read on the UI thread before the worker threads start.
    DesktopSettings SyncSettings;
    CString NorixServer;     // the server to log on to
    CString LastServer;      // the server of the handheld's last run
    CString SyncTempFolder;  // the module folder followed by "Temp\"

    // The archive groups, in their order of construction. They also hold what the run collects:
    // the receive phase fills the entries' device lists, the read-out their server lists.
    ArchiveGroup Addresses, Tasks, Dates, Mail, Jobs;

    // ---- Connection: the server's account, the link to the device program, the run's threads and
    // the events that separate the phases.
    Account* SyncAccount = nullptr;
    CMySocket DeviceSocket;
    RunThreadTable ThreadHandles = {{}, 0};
    HANDLE ReadOutDoneEvent = nullptr;
    HANDLE ReceiveDoneEvent = nullptr;
    HANDLE SendBackDoneEvent = nullptr;
    HANDLE WriteBackDoneEvent = nullptr;

    // ---- How the run goes.
    std::atomic<unsigned char> ErrorFlag{0};  // a thread met a failure: nothing is written back
    std::atomic<int> ClosingFlag{0};          // the user cancelled: no more texts, no more dialogs
    std::atomic<int> StatisticsFlag{1};       // the summary is still wanted
    // Archives the read-out could not read and left out of the run ("name (path)"): the run's end names
    // them instead of a success. Filled by the read-out thread, read once it has ended.
    std::vector<CString> LeftOutArchives;
    // The synchronisation dialog's window, which the threads address; NULL while none is open.
    std::atomic<HWND> DialogWindow{nullptr};

    // ---- The handheld before the run: whether it had completed a run (its marker), read when the ID
    // files are reconciled; and the ID files' handover at the end, whose failures SaveAllFiles counts.
    bool DeviceCompletedARun = false;
    int IDFileTransferFailures = 0;
    bool IDFileFailureShown = false;

    // ---- What the device program's transmission told.
    FILETIME LastSyncTimes[SyncTimeCount] = {};
    FILETIME DeviceRunTime = {0, 0};
    LONG DeviceItemCounts[DeviceCountKinds] = {};

    // ---- Counters and progress.
    SyncStatisticsBlock SyncStatistics = {};
    LONG SentCounts[SentKinds] = {};
    LONG SendTotal = 0;
    std::atomic<int> ProgressCounter{0};
    LONG ProgressTotal = 0;
    std::atomic<int> AttachmentErrorCount{0};

    // ---- The synchronisation dialog's controls, bound when it opens: the phase heading (1032, in
    // the bold font), the detail line (1000), the spare static 1001 and the progress bar (1003).
    CStatic StatusText;
    CStatic SpareText;
    CStatic PhaseText;
    CProgressCtrl ProgressBar;
    CFont BoldFont;
};

// The process's run. Made on first use and never destroyed: threads of a cancelled run may still
// be ending while the process exits.
RunContext& ProcessRun();

// The run a thread procedure of the run was started with; none names the process's run.
RunContext& RunOf(LPVOID parameter);
