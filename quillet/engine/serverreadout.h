// The read-out thread: while the receive thread takes the device's items, it reads the configured
// server archives of each kind into desktop records, appends them to the ServerItems list of the
// entry they belong to, and ends each kind with its reconciliation against the last run's ID records.
// Nothing here writes to the server, except the copy numbers of broadcast mails (below).
//
// An archive that cannot be read (the archive, its item list or one of its positions fails) is not
// taken for empty: the entry is marked Skipped, keeps no server records and gets no deletion
// markers, so that the compare phase, the send-back and the write-back leave it alone and its ID
// records of the last run are kept for the next one.
#pragma once
#include "afx.h"

// Auto-reset, made by the listening thread before it starts the read-out thread; set at its end.
extern HANDLE& ReadOutDoneEvent;

// Thread procedure; the parameter is the run (RunContext*; null names the process's run). Counts the
// entries for the progress bar, runs the five read-outs in order whatever each returns, sets the run's
// ReadOutDoneEvent and returns 1.
DWORD WINAPI ReadOutThread(LPVOID run);

// 1 when the group was read, 0 when it is switched off. The mail read-out also needs one of the
// three mail types switched on; the job read-out needs a first jobs entry and reads no server
// archive: it turns the job ID records into deletion requests for the device.
struct RunContext;
int ReadOutEmails(RunContext& run);
int ReadOutJobs(RunContext& run);
int ReadOutAddresses(RunContext& run);
int ReadOutTasks(RunContext& run);
int ReadOutCalendar(RunContext& run);
