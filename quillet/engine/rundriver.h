// The order of a synchronisation run after its preparation: the listening thread accepts the device
// program, the device's items (receive thread) and the server's items (read-out thread) arrive in
// parallel, then the compare phase runs on the listening thread, the send-back and the write-back
// follow on threads of their own, and the end of the run saves the ID files and shows the summary.
// The phases are separated by auto-reset events and waits without a time limit; no locks.
#pragma once
#include "afx.h"

struct RunContext;

// Handles of the listening, receive, read-out, send-back and write-back threads, in the order of
// their creation. The synchronisation dialog waits for them when it goes.
struct RunThreadTable {
    HANDLE Handles[5];
    LONG Count;
};
extern RunThreadTable& ThreadHandles;

// Starts a thread of the run (default stack, running at once) and records its handle; false when
// it could not be started or the table is full.
bool StartRunThread(RunContext& run, LPTHREAD_START_ROUTINE procedure, LPVOID parameter);
// Waits at most `milliseconds` for every recorded thread, then closes the handles and empties the
// table; threads still running are not stopped. True when all had ended.
bool WaitForRunThreads(RunContext& run, DWORD milliseconds);

// Sets the run's shared state to its start: no error, not closing, summary wanted, no threads.
void ResetRunState(RunContext& run);

// Ends the run early: the quit message, then WM_CLOSE to the synchronisation dialog, which ends its
// modal loop.
void QuitRun(RunContext& run);

// Thread procedure of phase 2 and, through its steps, of phases 5 and 8. The parameter is the run
// (RunOf). Returns 1. The phase threads it starts receive the same run.
DWORD WINAPI ListenThread(LPVOID run);
// Steps of the listening thread; each 1 on success, 0 on failure.
int WaitForAllMailsFromBothSides(RunContext& run);
int SyncAllItems(RunContext& run);
int FinishSync(RunContext& run);

// The work of each phase, each given the run. The thread procedures receive the run as their
// parameter. The run uses the engine's own phases; a test may put others in their place to watch the
// order and the failures of the run without a handheld or a server.
struct RunPhases {
    // Listen, accept the device program and send it the desktop's time: 0 on success, otherwise the
    // number of the failed step (1 create, 2 bind, 3 listen, 4 accept, 5 time).
    int (*Connect)(RunContext& run);
    LPTHREAD_START_ROUTINE Receive;    // sets the run's ReceiveDoneEvent
    LPTHREAD_START_ROUTINE ReadOut;    // sets the run's ReadOutDoneEvent
    int (*Compare)(RunContext& run);   // 0 when the user stopped the run
    LPTHREAD_START_ROUTINE SendBack;   // sets the run's SendBackDoneEvent
    LPTHREAD_START_ROUTINE WriteBack;  // sets the run's WriteBackDoneEvent
    bool (*SaveIDFiles)(RunContext& run);  // false when the handheld did not take every file
    // The summary of a run with changes (the counters of the run's SyncStatistics).
    void (*ShowSummary)(RunContext& run);
};
// How the engine's summary phase shows the counters: the run's dialog sets its summary dialog.
void SetSummaryDialog(void (*show)(RunContext& run));
// The engine's phases.
RunPhases DefaultRunPhases();
// Null puts the engine's phases back.
void SetRunPhases(const RunPhases* phases);
const RunPhases& GetRunPhases();

// The engine's connection step (RunPhases::Connect).
int ConnectDevice(RunContext& run);
