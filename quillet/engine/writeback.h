// The write-back: after the send-back, the items the device sent (what the compare phase left in the
// DeviceItems lists) are written to the server through the object library: mails are saved into
// their archives, jobs are submitted, contacts, tasks and appointments are saved, deletions carried
// out. Each item that reached the server gets its ID record, which travels to the handheld at the end
// of the run.
//
// A write that the server refuses is an error of the run: ErrorFlag is set, the item's ID record is
// left as it was (so the handheld offers the change again next time), and the writers go on with the
// next item. The writers return 1 when every item of the entry reached the server, 0 otherwise.
//
// A device item finds its server item through the ID records, by its device entry ID (mails, jobs) or
// its device number (contacts, tasks, appointments). Each archive is walked once per entry to index
// its items by the device key their ID records hold; an empty key or number 0 names no item.
#pragma once
#include "afx.h"

#include <oleauto.h>

class ArchiveEntry;
struct RunContext;
class CMailMessage;
class CSyncAddressRecord;
class CSyncTaskRecord;
class CSyncCalendarRecord;
struct Archive;        // the object library's interfaces (knapi32.h)
struct IMessageItem2;
struct MessageItem;
struct TaskItem;
struct CalendarItem;

// Auto-reset; made by the listening thread before the send-back starts, set by PutToOrlentaThread
// when it ends.
extern HANDLE& WriteBackDoneEvent;

// Phase 7 of a run, on a thread of its own: PutAllToOrlenta, then the run's account is released, the
// temporary folder emptied and WriteBackDoneEvent set. A write-back that failed shows message
// IDS_SERVER_SAVE_FAILED (ErrorFlag is already set, so no summary follows). Returns 1.
DWORD WINAPI PutToOrlentaThread(LPVOID run);

// Every kind in the run's order: the mail entries that take part (ArchiveType below 4, their type
// switched on), the first jobs entry, then every entry of contacts, tasks and appointments. Entries
// the user skipped, or whose archive could not be read, are left alone. 1 when everything reached the
// server, 0 after a refused write (ErrorFlag set).
int PutAllToOrlenta(RunContext& run);

int PutEmailsToOrlenta(RunContext& run, ArchiveEntry& entry);
int PutJobsToOrlenta(RunContext& run, ArchiveEntry& entry);
int PutAddressesToOrlenta(RunContext& run, ArchiveEntry& entry);
int PutTasksToOrlenta(RunContext& run, ArchiveEntry& entry);
int PutCalendarToOrlenta(RunContext& run, ArchiveEntry& entry);

// Writers of one item into a server item found or made by the walks above; 1 when it reached the
// server. A null entry object or item is allowed for a deletion whose server item is gone. The mail
// writer stores the server's new LastChangedTime in the record; the appointment writer sets the
// record's DayOfWeek from its DayOfWeekMask.
int PutEmailItem(RunContext& run, ArchiveEntry& entry, CMailMessage& record, IMessageItem2* entryObject,
                 Archive* archive);
int PutJobItem(RunContext& run, ArchiveEntry& entry, const CMailMessage& record, IMessageItem2* job, Archive* archive);
int PutAddressItem(RunContext& run, ArchiveEntry& entry, const CSyncAddressRecord& record, IMessageItem2* entryObject,
                   MessageItem* item, Archive* archive);
int PutTaskItem(RunContext& run, ArchiveEntry& entry, const CSyncTaskRecord& record, TaskItem* task, Archive* archive);
int PutCalendarItem(RunContext& run, ArchiveEntry& entry, CSyncCalendarRecord& record, CalendarItem* appointment,
                    Archive* archive);

// The record's recipients of one type (1 To, 2 Cc, 3 Bcc) as `count` rows of address, display name
// and "MAIL": a two-dimensional array of BSTR that the caller destroys. Null when it cannot be made.
SAFEARRAY* BuildRecipientArray(const CMailMessage& record, LONG count, LONG type);
