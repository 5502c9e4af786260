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
#include "runstate.h"
#include "settings.h"
#include "uilanguage.h"
#include "syncrecords.h"
#include "trace.h"

namespace {

const UINT kCommunicationError = 259;

LONG SentSum()
{
    LONG sum = 0;
    for (LONG count : SentCounts) sum += count;
    return sum;
}

void ShowSentPosition()
{
    if (!ClosingFlag) SetProgressPosition(static_cast<int>(SentSum()));
}

void SignalDone()
{
    if (SendBackDoneEvent) SetEvent(SendBackDoneEvent);
}

int Fail(const char* trace)
{
    DebugTrace(1, "%s", trace);
    ShowErrorBox(kCommunicationError);  // also sets ErrorFlag
    SignalDone();
    return 0;
}

// An entry takes part in the send-back when it carries server items to the handheld.
bool SendsToDevice(const ArchiveEntry* entry)
{
    return entry && (entry->SyncType == SyncBothWays || entry->SyncType == SyncServerToDevice) && !entry->Skipped;
}

// Server deletions stay on the server for a one-way entry that says so.
template <class Record>
bool KeepsDeletionFromDevice(const ArchiveEntry& entry, const Record& item)
{
    return item.Deleted == 1 && entry.SyncType == SyncServerToDevice && entry.NoDeleteOnSlave;
}

struct ItemSender {
    const char* name;  // "SendAddrArchiveBack" ...
    UINT heading;
    UINT one;
    UINT many;
    SentKind kind;
    DWORD itemKind;
    SyncKindStatistics* statistics;
};

template <class Record>
int SendItemArchiveBack(const ItemSender& s, ArchiveEntry& entry, LONG count,
                        void (*write)(CByteBuffer&, const Record&))
{
    if (entry.ServerItems.GetSize() > 0 && !ClosingFlag) ShowPhaseText(s.heading);
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        auto* item = static_cast<Record*>(entry.GetServerItem(i));
        if (!item || KeepsDeletionFromDevice(entry, *item)) continue;
        SentCounts[s.kind]++;
        {
            CByteBuffer record;
            write(record, *item);
            if (!SendDeviceMessage(s.itemKind, record, count)) {
                DebugTrace(1, "%s failed 1 (%d)\n", s.name, (int)(i + 1));
                return 0;
            }
        }
        uint32_t answer = 0;
        if (DeviceSocket.RecvDataEx(&answer, sizeof answer) < static_cast<int>(sizeof answer)) {
            DebugTrace(1, "%s failed 2 (%d)\n", s.name, (int)(i + 1));
            return 0;
        }
        if (item->Deleted != 1) {
            bool noCopy = answer == 0;
            if (noCopy) s.statistics->NewForDevice--;  // the handheld did not create it
            UpdateIDRecord(entry, item->ServerID, static_cast<LONG>(answer), item->Checksum, true, noCopy);
            JournalIDRecord(entry, entry.FindIDByServerID(item->ServerID));
        } else {
            RemoveIDByServerID(entry, item->ServerID);
        }
        if (count > 0) ShowProgressText(count == 1 ? s.one : s.many, SentCounts[s.kind], count);
        ShowSentPosition();
    }
    DebugTrace(5, "%s: ok\n", s.name);
    return 1;
}

// Streams exactly the announced size from the open file in pieces of at most 4096 bytes. A file
// shorter than its size cannot be completed honestly, so it fails the mail like a failed read.
int SendAttachmentData(HANDLE file, DWORD size)
{
    std::vector<char> block(LinkPieceSize);
    DWORD sent = 0;
    while (sent < size) {
        DWORD piece = size - sent < LinkPieceSize ? size - sent : LinkPieceSize;
        DWORD read = 0;
        if (!ReadFile(file, block.data(), piece, &read, nullptr) || read != piece) {
            DebugTrace(1, "SendEmailArchiveBack failed 4.2\n");
            ++AttachmentErrorCount;
            return 0;
        }
        if (DeviceSocket.SendDataEx(block.data(), static_cast<int>(piece)) != static_cast<int>(piece)) {
            DebugTrace(1, "SendEmailArchiveBack failed 4.1\n");
            return 0;
        }
        sent += piece;
    }
    return 1;
}

int SendAttachments(const CMailMessage& mail)
{
    LONG count = static_cast<LONG>(mail.Attachments.size());
    for (const MailAttachment& att : mail.Attachments) {
        DWORD size = att.FileSize > 0 ? static_cast<DWORD>(att.FileSize) : 0;
        HANDLE file = CreateFileA(att.Path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        CByteBuffer info;
        if (file != INVALID_HANDLE_VALUE) {
            WriteAttachmentInfo(info, att.FileName, size, true);
            int ok = SendDeviceMessage(ItemKinds::Attachment, info, count);
            if (!ok) DebugTrace(1, "SendEmailArchiveBack failed 3\n");
            if (ok) ok = SendAttachmentData(file, size);
            CloseHandle(file);
            if (!ok) return 0;
        } else {
            // The device still learns name and size; the run reports that the data did not go.
            DebugTrace(1, "SendEmailArchiveBack attachment not readable %s (%d)\n", (LPCSTR)att.Path,
                       (int)GetLastError());
            ++AttachmentErrorCount;
            WriteAttachmentInfo(info, att.FileName, size, false);
            if (!SendDeviceMessage(ItemKinds::Attachment, info, count)) {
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

bool ReceiveMailAnswer(MailAnswer& answer, int& failedPart)
{
    memset(&answer, 0, sizeof answer);
    uint8_t bytes[sizeof(MailFrameAnswer)] = {};
    const int idPart = static_cast<int>(offsetof(MailFrameAnswer, TimeLow));
    const int timePart = static_cast<int>(sizeof bytes) - idPart;
    if (DeviceSocket.RecvDataEx(bytes, idPart) < idPart) {
        failedPart = 1;
        return false;
    }
    if (DeviceSocket.RecvDataEx(bytes + idPart, timePart) < timePart) {
        failedPart = 2;
        return false;
    }
    memcpy(answer.entryID, bytes + offsetof(MailFrameAnswer, EntryID), sizeof answer.entryID);
    answer.entryID[sizeof answer.entryID - 1] = 0;  // a text without its NUL ends at the field
    answer.time.dwLowDateTime = ReadLE32(bytes + offsetof(MailFrameAnswer, TimeLow));
    answer.time.dwHighDateTime = ReadLE32(bytes + offsetof(MailFrameAnswer, TimeHigh));
    return true;
}

}  // namespace

DWORD WINAPI SendBack(LPVOID)
{
    HRESULT com = CoInitialize(nullptr);
    SetThreadLanguage();
    for (LONG& count : SentCounts) count = 0;

    LONG mails = static_cast<LONG>(CountEmailItemsToSend(Mail));
    LONG jobs = static_cast<LONG>(CountEmailItemsToSend(Jobs));
    LONG addresses = static_cast<LONG>(CountAddrItemsToSend(Addresses));
    LONG tasks = static_cast<LONG>(CountTaskItemsToSend(Tasks));
    LONG dates = static_cast<LONG>(CountDateItemsToSend(Dates));
    SendTotal = mails + jobs + addresses + tasks + dates;

    DWORD result = 1;
    if (SendTotal == 0) {
        ItemHeader nothing = {};
        nothing.TimeStampLow = DeviceRunTime.dwLowDateTime;
        nothing.TimeStampHigh = DeviceRunTime.dwHighDateTime;
        uint8_t bytes[sizeof(ItemHeader)];
        EncodeItemHeader(nothing, bytes);
        if (DeviceSocket.SendDataEx(bytes, sizeof bytes) == static_cast<int>(sizeof bytes)) {
            DebugTrace(5, "SendBack: nothing to do\n");
            SignalDone();
        } else {
            result = Fail("SendBack failed 1\n");
        }
    } else {
        if (!ClosingFlag) {
            SetProgressRange(0, static_cast<short>(SendTotal));
            SetProgressPosition(0);
        }
        DebugTrace(5, "SendBack: send count: %d\n", (int)SendTotal);
        if (SendEmailsBack(mails, jobs) && SendJobsBack(jobs, mails) && SendAddressesBack(addresses) &&
            SendTasksBack(tasks) && SendDatesBack(dates)) {
            SignalDone();
        } else {
            result = Fail("SendBack failed 2\n");
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

int SendEmailsBack(LONG mailCount, LONG jobCount)
{
    for (INT_PTR i = 0; i < Mail.GetSize(); i++) {
        ArchiveEntry* entry = Mail.GetAt(i);
        if (!SendsToDevice(entry)) continue;
        if (!SendEmailArchiveBack(*entry, mailCount, jobCount)) {
            DebugTrace(1, "SendEmailsBack failed %s\n", (LPCSTR)entry->GetPath());
            return 0;
        }
    }
    return 1;
}

int SendJobsBack(LONG jobCount, LONG mailCount)
{
    ArchiveEntry* entry = Jobs.GetSize() > 0 ? Jobs.GetAt(0) : nullptr;
    if (!entry || entry->Skipped) return 1;
    if (!SendJobArchiveBack(*entry, jobCount, mailCount)) {
        DebugTrace(1, "SendJobsBack failed %s\n", (LPCSTR)entry->GetPath());
        return 0;
    }
    return 1;
}

#define GROUP_SENDER(function, group, sender, trace)                                                         \
    int function(LONG count)                                                                                 \
    {                                                                                                        \
        for (INT_PTR i = 0; i < group.GetSize(); i++) {                                                      \
            ArchiveEntry* entry = group.GetAt(i);                                                            \
            if (!SendsToDevice(entry)) continue;                                                             \
            if (!sender(*entry, count)) {                                                                    \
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

int SendAddrArchiveBack(ArchiveEntry& entry, LONG count)
{
    static const ItemSender s = {"SendAddrArchiveBack", IDS_COPY_ADDR, IDS_SENT_ADDR_ONE, IDS_SENT_ADDR_MANY,
                                 SentAddresses, ItemKinds::Address, &SyncStatistics.Addresses};
    return SendItemArchiveBack<CSyncAddressRecord>(s, entry, count, WriteAddressRecord);
}

int SendTaskArchiveBack(ArchiveEntry& entry, LONG count)
{
    static const ItemSender s = {"SendTaskArchiveBack", IDS_COPY_TASK, IDS_SENT_TASK_ONE, IDS_SENT_TASK_MANY,
                                 SentTasks, ItemKinds::Task, &SyncStatistics.Tasks};
    return SendItemArchiveBack<CSyncTaskRecord>(s, entry, count, WriteTaskRecord);
}

int SendDateArchiveBack(ArchiveEntry& entry, LONG count)
{
    static const ItemSender s = {"SendDateArchiveBack", IDS_COPY_DATE, IDS_SENT_DATE_ONE, IDS_SENT_DATE_MANY,
                                 SentAppointments, ItemKinds::Appointment, &SyncStatistics.Dates};
    return SendItemArchiveBack<CSyncCalendarRecord>(s, entry, count, WriteCalendarRecord);
}

int SendEmailArchiveBack(ArchiveEntry& entry, LONG mailCount, LONG jobCount)
{
    if (entry.ServerItems.GetSize() > 0 && !ClosingFlag) ShowPhaseText(IDS_COPY_MAIL);
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        auto* mail = static_cast<CMailMessage*>(entry.GetServerItem(i));
        if (!mail || KeepsDeletionFromDevice(entry, *mail)) continue;
        SentCounts[SentMails]++;
        {
            // The handheld takes and gives its mail times as its own wall-clock time, while the
            // record holds the server's time as UTC.
            const FILETIME utc = mail->StatusTime;
            if (utc.dwLowDateTime || utc.dwHighDateTime) FileTimeToLocalFileTime(&utc, &mail->StatusTime);
            CByteBuffer record;
            WriteMailRecord(record, *mail);
            mail->StatusTime = utc;
            if (!SendDeviceMessage(ItemKinds::Mail, record, mailCount)) {
                DebugTrace(1, "SendEmailArchiveBack failed 1 (%d)\n", (int)(i + 1));
                return 0;
            }
        }
        MailAnswer answer;
        int failedPart = 0;
        if (!ReceiveMailAnswer(answer, failedPart)) {
            DebugTrace(1, "SendEmailArchiveBack failed 2\n");
            return 0;
        }
        if (mail->Deleted != 1) {
            CString entryID(answer.entryID);
            bool noCopy = entryID.IsEmpty();
            if (noCopy) SyncStatistics.Mail.NewForDevice--;
            // Only now does the handheld hold this version: the compare phase left the record's time
            // as it was, so that a run that ends before this answer sends the mail again next time.
            JournalIDRecord(entry, UpdateMailIDRecord(entry, mail->ServerID, entryID,
                                                      static_cast<DWORD>(mail->Checksum), true,
                                                      &mail->LastChangedTime, &answer.time, nullptr, noCopy));
        } else {
            entry.MoveIDToRemovedList(mail->ServerID);
        }
        if (mail->Deleted != 1 && !SendAttachments(*mail)) return 0;
        LONG total = mailCount + jobCount;
        if (mailCount > 0)
            ShowProgressText(mailCount == 1 ? IDS_SENT_MAIL_ONE : IDS_SENT_MAIL_MANY, SentCounts[SentMails], total);
        ShowSentPosition();
    }
    DebugTrace(5, "SendEmailArchiveBack: ok\n");
    return 1;
}

int SendJobArchiveBack(ArchiveEntry& entry, LONG jobCount, LONG mailCount)
{
    if (entry.ServerItems.GetSize() > 0 && !ClosingFlag) ShowPhaseText(IDS_COPY_MAIL);
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        auto* job = static_cast<CMailMessage*>(entry.GetServerItem(i));
        if (!job) continue;
        SentCounts[SentJobs]++;
        {
            CByteBuffer record;
            WriteJobRecord(record, *job);
            if (!SendDeviceMessage(ItemKinds::Job, record, jobCount)) {
                DebugTrace(1, "SendJobArchiveBack failed 1 (%d)\n", (int)(i + 1));
                return 0;
            }
        }
        MailAnswer answer;
        int failedPart = 0;
        if (!ReceiveMailAnswer(answer, failedPart)) {
            DebugTrace(1, "SendJobArchiveBack failed %d (%d)\n", failedPart + 1, (int)(i + 1));
            return 0;
        }
        entry.RemoveIDByEntryID(job->DeviceEntryID);  // the handover of this job is complete
        if (jobCount > 0 && !ClosingFlag) {
            LONG sentMails = SentCounts[SentMails];
            ShowProgressText(jobCount == 1 ? IDS_SENT_MAIL_ONE : IDS_SENT_MAIL_MANY, sentMails + SentCounts[SentJobs],
                             sentMails + (jobCount == 1 ? 1 : jobCount));
            ShowSentPosition();
        }
    }
    return 1;
}
