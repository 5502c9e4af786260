// Framing of the exchange with the device program, and the receiving side of the device's
// transmission. Order on one connection: the desktop's local time (16 bytes); the device's seven
// last synchronisation times; the device's item frames, each answered with 4 zero bytes and, for
// mails and jobs, followed by their attachment frames; the desktop's item frames (send-back); the ID
// files with their end marker.
#pragma once
#include "afx.h"

#include "linkcodec.h"
#include "mysocket.h"

struct RunContext;

// The device's last synchronisation times, in the order Inbox, Sent, Trash, Jobs, Addresses, Tasks,
// Dates.
enum SyncTimeIndex { SyncTimeInbox, SyncTimeSent, SyncTimeTrash, SyncTimeJobs, SyncTimeAddresses, SyncTimeTasks,
                     SyncTimeDates, SyncTimeCount };
extern FILETIME (&LastSyncTimes)[SyncTimeCount];
// Bytes 20 to 27 of the last header the receive loop read; echoed in every header Quillet sends.
extern FILETIME& DeviceRunTime;
// KindCount of the last received frame of each kind, for the progress texts.
enum DeviceKindIndex { DeviceCountMail, DeviceCountJobs, DeviceCountAddresses, DeviceCountTasks,
                       DeviceCountAppointments, DeviceCountKinds };
extern LONG (&DeviceItemCounts)[DeviceCountKinds];
// TotalCount of every header SendDeviceMessage sends; the send-back sets it before the first frame.
extern LONG& SendTotal;
// Set by ReceiveThread on every exit; the listening thread creates it before starting the thread.
extern HANDLE& ReceiveDoneEvent;

// One frame on the run's DeviceSocket: header (TotalCount = SendTotal, TimeStamp = DeviceRunTime,
// MailFolder 0) and the buffer's bytes. 1 when all were sent (an empty payload counts as sent), else 0.
int SendDeviceMessage(RunContext& run, DWORD itemKind, const CByteBuffer& payload, LONG kindCount);

// Thread procedure of the device-items phase. 1 when the transmission arrived whole, 0 after a
// failure (then ErrorFlag is set and string 259 was shown). Sets ReceiveDoneEvent in both cases.
DWORD WINAPI ReceiveThread(LPVOID run);

// The processors of received items (receive processing): each parses the payload, answers the
// frame, takes in a mail's attachment frames, assigns the record to its archive entry and shows
// progress; `counter` is the per-kind count of received items. 1 on success, 0 after a failure.
int ProcessDataEMail(RunContext& run, const ItemHeader& header, const CByteBuffer& payload, int* counter);
int ProcessDataJob(RunContext& run, const ItemHeader& header, const CByteBuffer& payload, int* counter);
int ProcessDataAddress(RunContext& run, const ItemHeader& header, const CByteBuffer& payload, int* counter);
int ProcessDataTask(RunContext& run, const ItemHeader& header, const CByteBuffer& payload, int* counter);
int ProcessDataCalendar(RunContext& run, const ItemHeader& header, const CByteBuffer& payload, int* counter);
