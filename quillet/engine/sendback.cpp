/*
 * Sends the server's items to the handheld after the compare. The SendBack thread counts what each
 * group has to send, then sends mails, jobs, addresses, tasks and appointments in that order. Each
 * item goes as a framed message followed by the handheld's answer, which updates or removes the
 * item's ID record. A run with nothing to send still sends one item header. Success sets the
 * send-back's event, and so does every failure, after the communication error is shown.
 */
#include "sendback.h"

#include <objbase.h>

#include <vector>

#include "archiveconfig.h"
#include "identries.h"
#include "idfiles.h"
#include "itemframes.h"
#include "itemrecords.h"
#include "mailmessage.h"
#include "mysocket.h"
#include "receiveproc.h"
#include "resource.h"
#include "progressview.h"
#include "runcontext.h"
#include "settings.h"
#include "uilanguage.h"
#include "syncrecords.h"
#include "trace.h"

namespace {

// The resource string that ShowErrorBox shows for every send-back failure.
const UINT kCommunicationError = 259;

LONG SentSum(const RunContext& run)
{
    LONG sum = 0;
    // The position across all kinds together: 3 mails and 2 addresses sent give 5.
    for (LONG count : run.SentCounts) sum += count;
    return sum;
}

void ShowSentPosition(const RunContext& run)
{
    if (!run.ClosingFlag) SetProgressPosition(static_cast<int>(SentSum(run)));
}

void SignalDone(RunContext& run)
{
    // Does nothing when the event was not created.
    if (run.SendBackDoneEvent) SetEvent(run.SendBackDoneEvent);
}

int Fail(RunContext& run, const char* trace)
{
    // Every failure of the send-back thread ends here, so the waiting listening thread is released
    // after the error is shown.
    DebugTrace(1, "%s", trace);
    ShowErrorBox(run, kCommunicationError);  // also sets ErrorFlag
    SignalDone(run);
    return 0;
}

// An entry takes part in the send-back when it carries server items to the handheld.
bool SendsToDevice(const ArchiveEntry* entry)
{
    // Null entries, skipped entries and entries whose sync type sends nothing to the device are
    // left out.
    return entry && (entry->SyncType == SyncBothWays || entry->SyncType == SyncServerToDevice) && !entry->Skipped;
}

// Server deletions stay on the server for a one-way entry that says so.
template <class Record>
bool KeepsDeletionFromDevice(const ArchiveEntry& entry, const Record& item)
{
    // Such an item is skipped before it is counted, so it moves neither SentCounts nor the ID
    // records.
    return item.Deleted == 1 && entry.SyncType == SyncServerToDevice && entry.NoDeleteOnSlave;
}

// Describes one item kind to SendItemArchiveBack: its trace name, its heading and its one/many
// progress texts, its SentCounts slot, its device message kind, and the statistics member whose
// NewForDevice it corrects.
struct ItemSender {
    const char* name;  // "SendAddrArchiveBack" ...
    UINT heading;
    UINT one;
    UINT many;
    SentKind kind;
    DWORD itemKind;
    // A pointer to member, so one template can adjust the Addresses, Tasks or Dates statistics.
    SyncKindStatistics SyncStatisticsBlock::*statistics;
};

template <class Record>
int SendItemArchiveBack(RunContext& run, const ItemSender& s, ArchiveEntry& entry, LONG count,
                        void (*write)(CByteBuffer&, const Record&))
{
    if (entry.ServerItems.GetSize() > 0 && !run.ClosingFlag) ShowPhaseText(s.heading);
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        auto* item = static_cast<Record*>(entry.GetServerItem(i));
        if (!item || KeepsDeletionFromDevice(entry, *item)) continue;
        // Counted before sending, so the progress already includes an item whose send then fails.
        run.SentCounts[s.kind]++;
        {
            CByteBuffer record;
            write(record, *item);
            if (!SendDeviceMessage(run, s.itemKind, record, count)) {
                DebugTrace(1, "%s failed 1 (%d)\n", s.name, (int)(i + 1));
                return 0;
            }
        }
        // The handheld answers with a 32-bit ID for the item, read in the machine's byte order.
        // Zero means it made no copy: the item is taken back out of NewForDevice and the ID record
        // is marked so.
        uint32_t answer = 0;
        if (run.DeviceSocket.RecvDataEx(&answer, sizeof answer) < static_cast<int>(sizeof answer)) {
            DebugTrace(1, "%s failed 2 (%d)\n", s.name, (int)(i + 1));
            return 0;
        }
        // For a deleted item the answer is only awaited; the item's ID record is removed instead
        // of updated.
        if (item->Deleted != 1) {
            bool noCopy = answer == 0;
            if (noCopy) (run.SyncStatistics.*s.statistics).NewForDevice--;  // the handheld did not create it
            UpdateIDRecord(entry, item->ServerID, static_cast<LONG>(answer), item->Checksum, true, noCopy);
            JournalIDRecord(run, entry, entry.FindIDByServerID(item->ServerID));
        } else {
            RemoveIDByServerID(entry, item->ServerID);
        }
        // A count of 1 picks the singular text; with a count of 7, the third item shows the plural
        // text with 3 and 7.
        if (count > 0) ShowProgressText(run, count == 1 ? s.one : s.many, run.SentCounts[s.kind], count);
        ShowSentPosition(run);
    }
    DebugTrace(5, "%s: ok\n", s.name);
    return 1;
}

// Streams exactly the announced size from the open file in pieces of at most 4096 bytes. A file
// shorter than its size cannot be completed honestly, so it fails the mail like a failed read.
int SendAttachmentData(RunContext& run, HANDLE file, DWORD size)
{
    // Pieces are LinkPieceSize long; at 4096, a 10000-byte file goes as 4096, 4096 and 1808 bytes.
    std::vector<char> block(LinkPieceSize);
    DWORD sent = 0;
    while (sent < size) {
        DWORD piece = size - sent < LinkPieceSize ? size - sent : LinkPieceSize;
        DWORD read = 0;
        // A short read fails too, since the handheld was told the full size. Read failures count
        // as attachment errors; send failures do not.
        if (!ReadFile(file, block.data(), piece, &read, nullptr) || read != piece) {
            DebugTrace(1, "SendEmailArchiveBack failed 4.2\n");
            ++run.AttachmentErrorCount;
            return 0;
        }
        if (run.DeviceSocket.SendDataEx(block.data(), static_cast<int>(piece)) != static_cast<int>(piece)) {
            DebugTrace(1, "SendEmailArchiveBack failed 4.1\n");
            return 0;
        }
        sent += piece;
    }
    return 1;
}

int SendAttachments(RunContext& run, const CMailMessage& mail)
{
    LONG count = static_cast<LONG>(mail.Attachments.size());
    for (const MailAttachment& att : mail.Attachments) {
        // A zero or negative FileSize is announced as 0, and then no data is sent.
        DWORD size = att.FileSize > 0 ? static_cast<DWORD>(att.FileSize) : 0;
        // Share mode 0: a file another process holds open cannot be opened here and takes the
        // unreadable path.
        HANDLE file = CreateFileA(att.Path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        CByteBuffer info;
        if (file != INVALID_HANDLE_VALUE) {
            // Flagged true: exactly size bytes of data follow this info.
            WriteAttachmentInfo(info, att.FileName, size, true);
            int ok = SendDeviceMessage(run, ItemKinds::Attachment, info, count);
            if (!ok) DebugTrace(1, "SendEmailArchiveBack failed 3\n");
            if (ok) ok = SendAttachmentData(run, file, size);
            CloseHandle(file);
            // The handle is closed before any return.
            if (!ok) return 0;
        } else {
            // The device still learns name and size; the run reports that the data did not go.
            DebugTrace(1, "SendEmailArchiveBack attachment not readable %s (%d)\n", (LPCSTR)att.Path,
                       (int)GetLastError());
            ++run.AttachmentErrorCount;
            // Flagged false: no data follows this info, and the loop goes on to the next
            // attachment.
            WriteAttachmentInfo(info, att.FileName, size, false);
            if (!SendDeviceMessage(run, ItemKinds::Attachment, info, count)) {
                DebugTrace(1, "SendEmailArchiveBack failed 5\n");
                return 0;
            }
        }
    }
    return 1;
}

// The device's answer to a mail or job frame (MailFrameAnswer), as read.
struct MailAnswer {
    char entryID[sizeof(MailFrameAnswer::EntryID)];
    FILETIME time;
};

bool ReceiveMailAnswer(CMySocket& socket, MailAnswer& answer, int& failedPart)
{
    // The answer is cleared first, so a failed read leaves it zeroed.
    memset(&answer, 0, sizeof answer);
    uint8_t bytes[sizeof(MailFrameAnswer)] = {};
    // Received in two reads: the bytes before TimeLow, then the rest. failedPart records which
    // read came short, 1 or 2.
    const int idPart = static_cast<int>(offsetof(MailFrameAnswer, TimeLow));
    const int timePart = static_cast<int>(sizeof bytes) - idPart;
    if (socket.RecvDataEx(bytes, idPart) < idPart) {
        failedPart = 1;
        return false;
    }
    if (socket.RecvDataEx(bytes + idPart, timePart) < timePart) {
        failedPart = 2;
        return false;
    }
    memcpy(answer.entryID, bytes + offsetof(MailFrameAnswer, EntryID), sizeof answer.entryID);
    answer.entryID[sizeof answer.entryID - 1] = 0;  // a text without its NUL ends at the field
    // ReadLE32 reads the time as little-endian whatever the host's byte order.
    answer.time.dwLowDateTime = ReadLE32(bytes + offsetof(MailFrameAnswer, TimeLow));
    answer.time.dwHighDateTime = ReadLE32(bytes + offsetof(MailFrameAnswer, TimeHigh));
    return true;
}

}  // namespace

DWORD WINAPI SendBack(LPVOID parameter)
{
    RunContext& run = RunOf(parameter);
    // COM is uninitialised at the end only when this thread's init succeeded.
    HRESULT com = CoInitialize(nullptr);
    SetThreadLanguage();
    // The counters restart for this send-back, so progress and texts count from the first item.
    for (LONG& count : run.SentCounts) count = 0;

    LONG mails = static_cast<LONG>(CountEmailItemsToSend(run.Mail));
    LONG jobs = static_cast<LONG>(CountEmailItemsToSend(run.Jobs));
    LONG addresses = static_cast<LONG>(CountAddrItemsToSend(run.Addresses));
    LONG tasks = static_cast<LONG>(CountTaskItemsToSend(run.Tasks));
    LONG dates = static_cast<LONG>(CountDateItemsToSend(run.Dates));
    run.SendTotal = mails + jobs + addresses + tasks + dates;

    DWORD result = 1;
    // With nothing to send, the handheld still gets one header, zero except for the device run
    // time.
    if (run.SendTotal == 0) {
        ItemHeader nothing = {};
        nothing.TimeStampLow = run.DeviceRunTime.dwLowDateTime;
        nothing.TimeStampHigh = run.DeviceRunTime.dwHighDateTime;
        uint8_t bytes[sizeof(ItemHeader)];
        EncodeItemHeader(nothing, bytes);
        if (run.DeviceSocket.SendDataEx(bytes, sizeof bytes) == static_cast<int>(sizeof bytes)) {
            DebugTrace(5, "SendBack: nothing to do\n");
            SignalDone(run);
        } else {
            result = Fail(run, "SendBack failed 1\n");
        }
    } else {
        if (!run.ClosingFlag) {
            // The range runs from 0 to the total number of items, and each sent item advances the
            // position by one.
            SetProgressRange(0, static_cast<short>(run.SendTotal));
            SetProgressPosition(0);
        }
        DebugTrace(5, "SendBack: send count: %d\n", (int)run.SendTotal);
        // Short-circuit: the first group that fails stops the groups after it.
        if (SendEmailsBack(run, mails, jobs) && SendJobsBack(run, jobs, mails) && SendAddressesBack(run, addresses) &&
            SendTasksBack(run, tasks) && SendDatesBack(run, dates)) {
            SignalDone(run);
        } else {
            result = Fail(run, "SendBack failed 2\n");
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

int SendEmailsBack(RunContext& run, LONG mailCount, LONG jobCount)
{
    for (INT_PTR i = 0; i < run.Mail.GetSize(); i++) {
        ArchiveEntry* entry = run.Mail.GetAt(i);
        if (!SendsToDevice(entry)) continue;
        if (!SendEmailArchiveBack(run, *entry, mailCount, jobCount)) {
            DebugTrace(1, "SendEmailsBack failed %s\n", (LPCSTR)entry->GetPath());
            return 0;
        }
    }
    return 1;
}

int SendJobsBack(RunContext& run, LONG jobCount, LONG mailCount)
{
    // Only the first job entry is sent; a missing or skipped one is no failure.
    ArchiveEntry* entry = run.Jobs.GetSize() > 0 ? run.Jobs.GetAt(0) : nullptr;
    if (!entry || entry->Skipped) return 1;
    if (!SendJobArchiveBack(run, *entry, jobCount, mailCount)) {
        DebugTrace(1, "SendJobsBack failed %s\n", (LPCSTR)entry->GetPath());
        return 0;
    }
    return 1;
}

// Defines one group's sender: it sends each entry that sends to the device, in order, and stops at
// the first failure.
#define GROUP_SENDER(function, group, sender, trace)                                                         \
    int function(RunContext& run, LONG count)                                                                \
    {                                                                                                        \
        for (INT_PTR i = 0; i < run.group.GetSize(); i++) {                                                  \
            ArchiveEntry* entry = run.group.GetAt(i);                                                        \
            if (!SendsToDevice(entry)) continue;                                                             \
            if (!sender(run, *entry, count)) {                                                               \
                DebugTrace(1, trace, (LPCSTR)entry->GetPath());                                              \
                return 0;                                                                                    \
            }                                                                                                \
        }                                                                                                    \
        return 1;                                                                                            \
    }
GROUP_SENDER(SendAddressesBack, Addresses, SendAddrArchiveBack, "SendAddressesBack failed %s\n")
GROUP_SENDER(SendTasksBack, Tasks, SendTaskArchiveBack, "SendTasksBack failed %s\n")
GROUP_SENDER(SendDatesBack, Dates, SendDateArchiveBack, "SendDatesBack failed %s\n")
#undef GROUP_SENDER

int SendAddrArchiveBack(RunContext& run, ArchiveEntry& entry, LONG count)
{
    // Built once, on the first call.
    static const ItemSender s = {"SendAddrArchiveBack", IDS_COPY_ADDR, IDS_SENT_ADDR_ONE, IDS_SENT_ADDR_MANY,
                                 SentAddresses, ItemKinds::Address, &SyncStatisticsBlock::Addresses};
    return SendItemArchiveBack<CSyncAddressRecord>(run, s, entry, count, WriteAddressRecord);
}

int SendTaskArchiveBack(RunContext& run, ArchiveEntry& entry, LONG count)
{
    static const ItemSender s = {"SendTaskArchiveBack", IDS_COPY_TASK, IDS_SENT_TASK_ONE, IDS_SENT_TASK_MANY,
                                 SentTasks, ItemKinds::Task, &SyncStatisticsBlock::Tasks};
    return SendItemArchiveBack<CSyncTaskRecord>(run, s, entry, count, WriteTaskRecord);
}

int SendDateArchiveBack(RunContext& run, ArchiveEntry& entry, LONG count)
{
    static const ItemSender s = {"SendDateArchiveBack", IDS_COPY_DATE, IDS_SENT_DATE_ONE, IDS_SENT_DATE_MANY,
                                 SentAppointments, ItemKinds::Appointment, &SyncStatisticsBlock::Dates};
    return SendItemArchiveBack<CSyncCalendarRecord>(run, s, entry, count, WriteCalendarRecord);
}

int SendEmailArchiveBack(RunContext& run, ArchiveEntry& entry, LONG mailCount, LONG jobCount)
{
    // The heading appears only when the entry has server items, and not after Cancel.
    if (entry.ServerItems.GetSize() > 0 && !run.ClosingFlag) ShowPhaseText(IDS_COPY_MAIL);
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        auto* mail = static_cast<CMailMessage*>(entry.GetServerItem(i));
        if (!mail || KeepsDeletionFromDevice(entry, *mail)) continue;
        run.SentCounts[SentMails]++;
        {
            // The handheld takes and gives its mail times as its own wall-clock time, while the
            // record holds the server's time as UTC.
            const FILETIME utc = mail->StatusTime;
            if (utc.dwLowDateTime || utc.dwHighDateTime) FileTimeToLocalFileTime(&utc, &mail->StatusTime);
            CByteBuffer record;
            WriteMailRecord(record, *mail);
            // The UTC time is put back right after the record is written, so the record in memory
            // keeps UTC; a zero time stays zero.
            mail->StatusTime = utc;
            if (!SendDeviceMessage(run, ItemKinds::Mail, record, mailCount)) {
                DebugTrace(1, "SendEmailArchiveBack failed 1 (%d)\n", (int)(i + 1));
                return 0;
            }
        }
        MailAnswer answer;
        int failedPart = 0;
        if (!ReceiveMailAnswer(run.DeviceSocket, answer, failedPart)) {
            DebugTrace(1, "SendEmailArchiveBack failed 2\n");
            return 0;
        }
        if (mail->Deleted != 1) {
            CString entryID(answer.entryID);
            // An empty entry ID from the handheld means it made no copy.
            bool noCopy = entryID.IsEmpty();
            if (noCopy) run.SyncStatistics.Mail.NewForDevice--;
            // Only now does the handheld hold this version: the compare phase left the record's time
            // as it was, so that a run that ends before this answer sends the mail again next time.
            JournalIDRecord(run, entry,
                            UpdateMailIDRecord(entry, mail->ServerID, entryID, static_cast<DWORD>(mail->Checksum), true,
                                               &mail->LastChangedTime, &answer.time, nullptr, noCopy));
        } else {
            // A deleted mail's ID goes to the entry's removed list rather than vanishing.
            entry.MoveIDToRemovedList(mail->ServerID);
        }
        // Attachments follow the answer, and only for mails that are not deleted; a failed
        // attachment fails the send-back.
        if (mail->Deleted != 1 && !SendAttachments(run, *mail)) return 0;
        // Mails are counted against mails plus jobs: the 2nd of 3 mails with 4 jobs reads 2 of 7.
        LONG total = mailCount + jobCount;
        if (mailCount > 0)
            ShowProgressText(run, mailCount == 1 ? IDS_SENT_MAIL_ONE : IDS_SENT_MAIL_MANY, run.SentCounts[SentMails],
                             total);
        ShowSentPosition(run);
    }
    DebugTrace(5, "SendEmailArchiveBack: ok\n");
    return 1;
}

int SendJobArchiveBack(RunContext& run, ArchiveEntry& entry, LONG jobCount, LONG mailCount)
{
    // Jobs use the mail heading.
    if (entry.ServerItems.GetSize() > 0 && !run.ClosingFlag) ShowPhaseText(IDS_COPY_MAIL);
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        auto* job = static_cast<CMailMessage*>(entry.GetServerItem(i));
        // Unlike mails, jobs have no deletion filter and no attachments, and the answer's contents
        // are not used.
        if (!job) continue;
        run.SentCounts[SentJobs]++;
        {
            CByteBuffer record;
            WriteJobRecord(record, *job);
            if (!SendDeviceMessage(run, ItemKinds::Job, record, jobCount)) {
                DebugTrace(1, "SendJobArchiveBack failed 1 (%d)\n", (int)(i + 1));
                return 0;
            }
        }
        MailAnswer answer;
        int failedPart = 0;
        if (!ReceiveMailAnswer(run.DeviceSocket, answer, failedPart)) {
            DebugTrace(1, "SendJobArchiveBack failed %d (%d)\n", failedPart + 1, (int)(i + 1));
            return 0;
        }
        entry.RemoveIDByEntryID(job->DeviceEntryID);  // the handover of this job is complete
        if (jobCount > 0 && !run.ClosingFlag) {
            // Job progress continues after the mails: with 3 mails sent, the 2nd of 5 jobs reads 5
            // of 8.
            LONG sentMails = run.SentCounts[SentMails];
            ShowProgressText(run, jobCount == 1 ? IDS_SENT_MAIL_ONE : IDS_SENT_MAIL_MANY,
                             sentMails + run.SentCounts[SentJobs], sentMails + (jobCount == 1 ? 1 : jobCount));
            ShowSentPosition(run);
        }
    }
    return 1;
}
