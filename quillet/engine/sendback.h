// The desktop's half of the item exchange: after the compare phase every server item that the
// handheld must receive goes to the device program in one transmission, mails first, then jobs,
// addresses, tasks and appointments. The device answers each frame with its own identifier of the
// item, which goes into the item's ID record for the next run.
#pragma once
#include "afx.h"

struct RunContext;

class ArchiveEntry;

// Items sent so far in this transmission: mails, jobs, addresses, tasks, appointments. Their sum is
// the progress bar's position.
enum SentKind { SentMails, SentJobs, SentAddresses, SentTasks, SentAppointments, SentKinds };
extern LONG (&SentCounts)[SentKinds];

// The counters of one run: per kind new, deleted and changed items applied on the handheld, then
// the same applied on the server.
struct SyncKindStatistics {
    LONG NewForDevice, DeletedOnDevice, ChangedOnDevice, NewForServer, DeletedOnServer, ChangedOnServer;
};
struct SyncStatisticsBlock {
    SyncKindStatistics Mail, Addresses, Tasks, Dates;  // mail with jobs
};
static_assert(sizeof(SyncStatisticsBlock) == 24 * sizeof(LONG), "24 counters in one block");
extern SyncStatisticsBlock& SyncStatistics;

// Set by SendBack on every exit, when the listening thread has created it.
extern HANDLE& SendBackDoneEvent;

// Thread procedure, given the run (RunOf); 1 when the whole transmission went out, 0 after a failure
// (ErrorFlag set, string 259 shown).
DWORD WINAPI SendBack(LPVOID run);

// Group and entry senders; each returns 1, or 0 after a failure that ends the transmission.
int SendEmailsBack(RunContext& run, LONG mailCount, LONG jobCount);
int SendJobsBack(RunContext& run, LONG jobCount, LONG mailCount);
int SendAddressesBack(RunContext& run, LONG count);
int SendTasksBack(RunContext& run, LONG count);
int SendDatesBack(RunContext& run, LONG count);
int SendEmailArchiveBack(RunContext& run, ArchiveEntry& entry, LONG mailCount, LONG jobCount);
int SendJobArchiveBack(RunContext& run, ArchiveEntry& entry, LONG jobCount, LONG mailCount);
int SendAddrArchiveBack(RunContext& run, ArchiveEntry& entry, LONG count);
int SendTaskArchiveBack(RunContext& run, ArchiveEntry& entry, LONG count);
int SendDateArchiveBack(RunContext& run, ArchiveEntry& entry, LONG count);
