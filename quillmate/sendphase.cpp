// The device-to-desktop half of a run: the read-outs, the last synchronisation times, then one framed
// record per item with the attachments of mails and jobs streamed behind their item.
#include "devicelink.h"
#include "contactfields.h"
#include "deviceapp.h"
#include "deviceitems.h"
#include "devicesettings.h"
#include "devicetrace.h"
#include "MAPIMessage.h"
#include "mailidmap.h"
#include "readout.h"
#include "taggedfields.h"
#include <memory>

namespace {

using namespace FieldTags;
using taggedfields::Byte;
using taggedfields::Long;
using taggedfields::Stamp;
using taggedfields::Text;

// Writes the tagged fields of a mail, or of a job when job is true, into b. Jobs carry no
// archive-type field. A deleted item stops after its two IDs, the deleted flag and, for mails, the
// folder type, so the desktop gets identity only.
void MailRecord(CByteBuffer& b, const CMailMessage& m, bool job)
{
    Text(b, MailDeviceEntryID, m.DeviceEntryID);
    Text(b, MailServerID, m.ServerID);
    Byte(b, MailDeleted, m.Deleted);
    if (!job) Long(b, MailArchiveType, m.MailFolderType);
    // Everything below describes content, which a deleted item no longer has.
    if (m.Deleted) return;
    Text(b, MailSenderName, m.SenderName);
    Text(b, MailSender, m.SenderAddress);
    Text(b, MailSubject, m.Subject);
    Stamp(b, MailStatusTime, m.DeliveryTime);
    Stamp(b, MailLastChanged, m.LastModificationTime);
    Long(b, MailViewed, m.MessageFlags);
    Byte(b, MailImportance, m.Priority);
    Text(b, MailBody, m.Body);
    Text(b, MailRecipients, m.RecipientText);
    // The count field is left out when a mail has no attachments. This matches Get_Mails, which
    // calls SendAttachments only for items that are not deleted and have attachments.
    if (!m.Attachments.empty()) Long(b, MailAttachmentCount, static_cast<DWORD>(m.Attachments.size()));
}

// Writes a contact's fields in a fixed order: number, server ID and deleted flag, then every text
// of the ContactTexts table, then the checksum. Deleted contacts still write every field.
void ContactRecord(CByteBuffer& b, const CDeviceContact& c)
{
    Long(b, AddrDeviceNumber, static_cast<DWORD>(c.Oid));
    Text(b, AddrServerID, c.ServerID);
    Byte(b, AddrDeleted, c.Deleted);
    // Each table entry pairs a tag with a pointer to a wide-string member of CDeviceContact, so
    // the table's order is the order on the link.
    for (const ContactText& text : ContactTexts) Text(b, text.tag, c.*text.member);
    Long(b, AddrChecksum, c.Checksum);
}

// Writes a task's fields in one fixed order with the checksum last. Unlike mails, a deleted task
// still writes all of them.
void TaskRecord(CByteBuffer& b, const CDeviceTask& t)
{
    Long(b, TaskDeviceNumber, static_cast<DWORD>(t.Oid));
    Text(b, TaskServerID, t.ServerID);
    Byte(b, TaskDeleted, t.Deleted);
    Text(b, TaskSubject, t.Subject);
    Long(b, TaskImportance, static_cast<DWORD>(t.Importance));
    Stamp(b, TaskStartTime, t.StartDate);
    Stamp(b, TaskDueTime, t.DueDate);
    Long(b, TaskReminderSet, static_cast<DWORD>(t.ReminderSet));
    Stamp(b, TaskReminderTime, t.ReminderTime);
    Text(b, TaskBody, t.Body);
    Long(b, TaskComplete, static_cast<DWORD>(t.Complete));
    Long(b, TaskChecksum, t.Checksum);
}

// Writes an appointment's fields. The recurrence block is present only for a recurring
// appointment, and the checksum always comes last.
void AppointmentRecord(CByteBuffer& b, const CDeviceAppointment& a)
{
    Long(b, DateDeviceNumber, static_cast<DWORD>(a.Oid));
    Text(b, DateServerID, a.ServerID);
    Byte(b, DateDeleted, a.Deleted);
    Text(b, DateSubject, a.Subject);
    Text(b, DateBody, a.Body);
    Text(b, DateLocation, a.Location);
    Text(b, DateExtraText, a.Categories);
    Long(b, DateAllDayEvent, static_cast<DWORD>(a.AllDay));
    Stamp(b, DateStartTime, a.Start);
    Stamp(b, DateEndTime, a.End);
    Long(b, DateReminderSet, static_cast<DWORD>(a.ReminderSet));
    Long(b, DateReminderLead, static_cast<DWORD>(a.ReminderMinutes));
    Long(b, DateBusyStatus, static_cast<DWORD>(a.BusyStatus));
    Long(b, DateSensitivity, static_cast<DWORD>(a.Sensitivity));
    Long(b, DateIsRecurring, static_cast<DWORD>(a.Recurring));
    Text(b, DateAttendees, a.Attendees);
    // The receiver knows from DateIsRecurring, written just above, whether these eight fields
    // follow.
    if (a.Recurring) {
        Long(b, DateDayOfMonth, static_cast<DWORD>(a.DayOfMonth));
        Long(b, DateDayOfWeekMask, static_cast<DWORD>(a.DayOfWeekMask));
        Long(b, DateMonthOfYear, static_cast<DWORD>(a.MonthOfYear));
        Long(b, DateInterval, static_cast<DWORD>(a.Interval));
        Long(b, DateInstance, static_cast<DWORD>(a.Instance));
        Long(b, DateRecurrenceType, static_cast<DWORD>(a.RecurrenceType));
        Stamp(b, DatePatternEndDate, a.PatternEnd);
        Long(b, DateNoEndDate, static_cast<DWORD>(a.NoEndDate));
    }
    Long(b, DateChecksum, a.Checksum);
}

// Picks the sync time that goes out with a mail of the given folder type: 2 gives Sent, 3 gives
// Trash, and any other value, 1 or out of range alike, gives Inbox. The reference is into the
// global g_syncTimes.
const FILETIME& FolderTime(DWORD folder)
{
    if (folder == 2) return g_syncTimes.Sent;
    if (folder == 3) return g_syncTimes.Trash;
    return g_syncTimes.Inbox;
}

// Trace formats for the four ways an attachment transfer fails, so that one SendAttachments
// reports under either the mail or the job label. Only open takes an argument, the HRESULT.
struct Failures {
    const wchar_t* open;   // message or attachment not opened (with the result)
    const wchar_t* frame;  // attachment frame not sent
    const wchar_t* chunk;  // data not sent
    const wchar_t* read;   // data not read
};
const Failures kMailFailures = {L"Get_Mails (Mail) failed 5  %x\n", L"Get_Mails (Mail) failed 6\n",
                                L"Get_Mails (Mail) failed 7\n", L"Get_Mails (Mail) failed 8\n"};
const Failures kJobFailures = {L"Get_Mails (Job) 3 failed  %X\n", L"Get_Mails (Job) 4 failed\n",
                               L"Get_Mails (Job) 5 failed\n", L"Get_Mails (Job) 6 failed\n"};

// Deleter for the opened message: it releases the message and then deletes the object. A null
// pointer skips Release, and delete of null does nothing.
struct MessageCloser {
    void operator()(CMAPIMessage* m) const
    {
        if (m) m->Release();
        delete m;
    }
};

// Streams the attachment frames and data of one mail or job that is not deleted.
BOOL SendAttachments(const CMailMessage& item, bool job)
{
    const Failures& fail = job ? kJobFailures : kMailFailures;
    // Jobs use the job ID map. A mail of folder type 1 to 3 uses g_mailIDMaps[type - 1], so type 2
    // takes index 1. Any other type has no map, so the chain below yields no message and the first
    // attachment fails to open.
    CMailIDMap* map = job ? g_jobIDMap
                          : (item.MailFolderType >= 1 && item.MailFolderType <= 3 ? g_mailIDMaps[item.MailFolderType - 1]
                                                                                   : nullptr);
    // Store folder index of the item's folder: jobs are in the outbox, and mail types follow the
    // same 2 and 3 split as FolderTime.
    int folderIndex = job ? kFolderOutbox
                          : item.MailFolderType == 2 ? kFolderSentItems
                          : item.MailFolderType == 3 ? kFolderDeletedItems
                                                     : kFolderInbox;
    MailKey key;
    key.DesktopID = item.ServerID;
    key.DeviceEntryID = item.DeviceEntryID;
    // Each step needs the one before it: no row, no store or no folder leaves message null. Key
    // lookup uses both the desktop and device IDs.
    const MAPIEntry* row = map ? map->Find(key) : nullptr;
    std::unique_ptr<CMAPIFolder> folder(row && g_msgStore ? g_msgStore->GetFolderByIndex(folderIndex) : nullptr);
    std::unique_ptr<CMAPIMessage, MessageCloser> message(folder ? folder->OpenMessage(*row) : nullptr);

    // Per attachment: one framed record with name and size, then, if its data stream opened,
    // exactly a.Size raw bytes on the socket.
    for (size_t j = 0; j < item.Attachments.size(); ++j) {
        const MailMessageAttachment& a = item.Attachments[j];
        DeviceTimeTrace(L"j: %d", static_cast<int>(j));
        CByteBuffer frame;
        Text(frame, AttachmentName, a.FileName);
        Long(frame, AttachmentSize, a.Size);
        DeviceTimeTrace(L"Filename: %ls", a.FileName.c_str());
        IAttach* attach = nullptr;
        // Without a message every attachment reports E_FAIL, which ends the phase at the first
        // attachment.
        HRESULT hr = message ? message->OpenAttach(a.Number, &attach) : E_FAIL;
        if (FAILED(hr) || !attach) {
            DeviceTrace(1, fail.open, static_cast<unsigned>(hr));
            return FALSE;
        }
        IStream* stream = nullptr;
        // A failed open leaves stream null. The attachment is then announced without its data tag,
        // and no bytes follow its frame.
        if (FAILED(attach->OpenProperty(PR_ATTACH_DATA_BIN, nullptr, 0, 1, reinterpret_cast<LPUNKNOWN*>(&stream))))
            stream = nullptr;
        // A bare tag with no value: it tells the desktop that raw data follows this frame.
        if (stream) frame.AppendDWORD(AttachmentData);
        // The total word of an attachment frame is the item's attachment count, and the time is
        // the common sync time.
        if (!SendDesktopMessage(ItemKinds::Attachment, 0, frame, static_cast<uint32_t>(item.Attachments.size()),
                                g_syncTimes.Common.dwLowDateTime, g_syncTimes.Common.dwHighDateTime)) {
            DeviceTrace(1, fail.frame);
            if (stream) stream->Release();
            attach->Release();
            return FALSE;
        }
        DeviceTimeTrace(L"dynBuf-Size: %d", static_cast<int>(frame.Size()));
        BOOL ok = TRUE;
        if (stream) {
            char chunk[4096];
            ULONG total = 0;
            while (total < a.Size) {
                // Reads at most 4096 bytes at a time, less for the remainder. For a.Size 10000
                // with full reads the wants are 4096, 4096 and 1808. A short read only shrinks the
                // next want.
                ULONG want = a.Size - total < sizeof chunk ? a.Size - total : static_cast<ULONG>(sizeof chunk);
                ULONG read = 0;
                // The desktop waits for exactly the announced bytes: a short stream cannot be completed
                // honestly, so it ends the phase.
                if (FAILED(stream->Read(chunk, want, &read)) || read == 0) {
                    DeviceTimeTrace(L"BREAK iRead : %ld", static_cast<long>(read));
                    DeviceTrace(1, fail.read);
                    ok = FALSE;
                    break;
                }
                total += read;
                DeviceTimeTrace(L"ulTotal: %ld", static_cast<long>(total));
                DeviceTimeTrace(L"ulRead : %ld", static_cast<long>(read));
                // The data goes unframed, straight behind the attachment's frame, in the sizes
                // actually read.
                if (g_socket->SendDataEx(chunk, static_cast<int>(read)) != static_cast<int>(read)) {
                    DeviceTrace(1, fail.chunk);
                    ok = FALSE;
                    break;
                }
            }
            stream->Release();
        }
        attach->Release();
        // The stream and the attachment are released before a failure returns, so nothing stays
        // open across items.
        if (!ok) return FALSE;
    }
    return TRUE;
}

// Waits for the desktop's 4-byte answer to a record. Its value is discarded: only a complete
// receipt counts. This keeps each record, and any attachments behind it, in step with the desktop.
BOOL ReceiveAnswer()
{
    DWORD answer = 0;
    return g_socket->RecvDataEx(&answer, 4) == 4;
}

} // namespace

// Reads out each kind enabled in the settings (value 1), sends the last sync times, works out the
// total, then sends each kind's records in turn, with mails first and appointments last. The first
// failure returns FALSE, so later kinds are not sent.
BOOL Get_Mails()
{
    DeviceTrace(5, L"Get_Mails: start\n");
    // Counts the mail folders switched on. Any one of them is enough to read out mails.
    int mailFolders = (g_settings.eMailInbox == 1) + (g_settings.eMailSent == 1) + (g_settings.eMailTrash == 1);
    if (mailFolders > 0 && !ReadOut_Emails()) {
        DeviceTrace(5, L"Get_Mails: ReadOut_Emails failed\n");
        return FALSE;
    }
    if (g_settings.Jobs == 1 && !ReadOut_Jobs()) {
        DeviceTrace(5, L"Get_Mails: ReadOut_Jobs failed\n");
        return FALSE;
    }
    if (g_settings.Addresses == 1 && !ReadOut_Addresses()) {
        DeviceTrace(5, L"Get_Mails: ReadOut_Addresses failed\n");
        return FALSE;
    }
    if (g_settings.Tasks == 1 && !ReadOut_Tasks()) {
        DeviceTrace(5, L"Get_Mails: ReadOut_Tasks failed\n");
        return FALSE;
    }
    if (g_settings.Dates == 1 && !ReadOut_Calendars()) {
        DeviceTrace(5, L"Get_Mails: ReadOut_Calendar failed\n");
        return FALSE;
    }
    DeviceTrace(5, L"Get_Mails: read out done\n");
    if (!SendLastSyncTimes()) {
        DeviceTrace(1, L"Get_Mails failed 1\n");
        return FALSE;
    }

    const uint32_t mails = static_cast<uint32_t>(g_mailList.size()), jobs = static_cast<uint32_t>(g_jobList.size());
    const uint32_t contacts = static_cast<uint32_t>(g_contactList.size()), tasks = static_cast<uint32_t>(g_taskList.size());
    const uint32_t dates = static_cast<uint32_t>(g_appointmentList.size());
    // g_totalCount is the sum less each kind whose to-desktop setting is 0. Jobs are never
    // subtracted. For example, 3 mails, 2 jobs and 4 contacts with mails off give 9 minus 3, which
    // is 6.
    uint32_t all = mails + jobs + contacts + tasks + dates;
    g_totalCount = all;
    if (g_settings.bMailsPPCToDeskt == 0) g_totalCount -= mails;
    if (g_settings.bAddressesPPCToDeskt == 0) g_totalCount -= contacts;
    if (g_settings.bTasksPPCToDeskt == 0) g_totalCount -= tasks;
    if (g_settings.bDatesPPCToDeskt == 0) g_totalCount -= dates;
    DeviceTrace(5, L"Get_Mails m_size2: %d\n", static_cast<int>(all));
    DeviceTrace(5, L"Get_Mails m_size2 (second): %d\n", static_cast<int>(g_totalCount));

    // With nothing to send, one empty Attachment-kind frame with total 0 goes out in place of any
    // records.
    if (g_totalCount == 0) {
        CByteBuffer none;
        if (!SendDesktopMessage(ItemKinds::Attachment, 0, none, 0, g_syncTimes.Common.dwLowDateTime,
                                g_syncTimes.Common.dwHighDateTime)) {
            DeviceTrace(1, L"Get_Mails failed 2\n");
            return FALSE;
        }
        DeviceTrace(5, L"Get_Mails: end\n");
        return TRUE;
    }

    // Mail frames carry the folder type in place of the 0 other kinds send, mails plus jobs as
    // their total, and the sync time of their folder.
    if (mails > 0 && g_settings.bMailsPPCToDeskt == 1) {
        DeviceTrace(5, L"Get_Mails (Mail) %d Amount\n", static_cast<int>(mails));
        for (CMailMessage* m : g_mailList) {
            if (!m) continue;
            CByteBuffer b;
            MailRecord(b, *m, false);
            const FILETIME& t = FolderTime(m->MailFolderType);
            if (!SendDesktopMessage(ItemKinds::Mail, m->MailFolderType, b, mails + jobs, t.dwLowDateTime,
                                    t.dwHighDateTime)) {
                DeviceTrace(1, m->MailFolderType == 2   ? L"Get_Mails (Mail) failed 2\n"
                               : m->MailFolderType == 3 ? L"Get_Mails (Mail) failed 3\n"
                                                        : L"Get_Mails (Mail) failed 1\n");
                return FALSE;
            }
            // Set once the record is out, before the answer is checked, so a kind counts as sent
            // even when its answer then fails.
            g_sentFlags[kExchangeMail] = TRUE;
            if (!ReceiveAnswer()) {
                DeviceTrace(1, L"Get_Mails (Mail) failed 4\n");
                return FALSE;
            }
            // Attachments follow only after the desktop has answered the mail's record.
            if (!m->Deleted && !m->Attachments.empty() && !SendAttachments(*m, false)) return FALSE;
        }
        DeviceTrace(5, L"Get_Mails (Mail) end\n");
    }
    // Jobs have no to-desktop setting: any that were read out are sent, with a total of the job
    // count alone and the jobs' own sync time.
    if (jobs > 0) {
        DeviceTrace(5, L"Get_Mails (Job) %d Amount\n", static_cast<int>(jobs));
        for (CMailMessage* m : g_jobList) {
            if (!m) continue;
            CByteBuffer b;
            MailRecord(b, *m, true);
            if (!SendDesktopMessage(ItemKinds::Job, 0, b, jobs, g_syncTimes.Jobs.dwLowDateTime,
                                    g_syncTimes.Jobs.dwHighDateTime)) {
                DeviceTrace(1, L"Get_Mails (Job) 1 failed\n");
                return FALSE;
            }
            g_sentFlags[kExchangeJobs] = TRUE;
            if (!ReceiveAnswer()) {
                DeviceTrace(1, L"Get_Mails (Job) 2 failed\n");
                return FALSE;
            }
            if (!m->Deleted && !m->Attachments.empty() && !SendAttachments(*m, true)) return FALSE;
        }
        DeviceTrace(5, L"Get_Mails (Job) end\n");
    }
    // Contacts, tasks and appointments repeat one pattern: record, flag, answer. They have no
    // attachments, and each frame carries its own kind's count as total and its own kind's sync
    // time.
    if (contacts > 0 && g_settings.bAddressesPPCToDeskt == 1) {
        DeviceTrace(5, L"Get_Mails (Address) %d Amount\n", static_cast<int>(contacts));
        for (CDeviceContact* c : g_contactList) {
            if (!c) continue;
            CByteBuffer b;
            ContactRecord(b, *c);
            if (!SendDesktopMessage(ItemKinds::Address, 0, b, contacts, g_syncTimes.Addresses.dwLowDateTime,
                                    g_syncTimes.Addresses.dwHighDateTime)) {
                DeviceTrace(1, L"Get_Mails (Address) 1 failed\n");
                return FALSE;
            }
            g_sentFlags[kExchangeContacts] = TRUE;
            if (!ReceiveAnswer()) {
                DeviceTrace(1, L"Get_Mails (Address) 2 failed\n");
                return FALSE;
            }
        }
        DeviceTrace(5, L"Get_Mails (Address) end\n");
    }
    if (tasks > 0 && g_settings.bTasksPPCToDeskt == 1) {
        DeviceTrace(5, L"Get_Mails (Task) %d Amount\n", static_cast<int>(tasks));
        for (CDeviceTask* t : g_taskList) {
            if (!t) continue;
            CByteBuffer b;
            TaskRecord(b, *t);
            if (!SendDesktopMessage(ItemKinds::Task, 0, b, tasks, g_syncTimes.Tasks.dwLowDateTime,
                                    g_syncTimes.Tasks.dwHighDateTime)) {
                DeviceTrace(1, L"Get_Mails (Task) 1 failed\n");
                return FALSE;
            }
            g_sentFlags[kExchangeTasks] = TRUE;
            if (!ReceiveAnswer()) {
                DeviceTrace(1, L"Get_Mails (Task) 2 failed\n");
                return FALSE;
            }
        }
        DeviceTrace(5, L"Get_Mails (Task) end\n");
    }
    if (dates > 0 && g_settings.bDatesPPCToDeskt == 1) {
        DeviceTrace(5, L"Get_Mails (Calendar) %d Amount\n", static_cast<int>(dates));
        for (CDeviceAppointment* a : g_appointmentList) {
            if (!a) continue;
            CByteBuffer b;
            AppointmentRecord(b, *a);
            if (!SendDesktopMessage(ItemKinds::Appointment, 0, b, dates, g_syncTimes.Dates.dwLowDateTime,
                                    g_syncTimes.Dates.dwHighDateTime)) {
                DeviceTrace(1, L"Get_Mails (Calendar) 1 failed\n");
                return FALSE;
            }
            g_sentFlags[kExchangeAppointments] = TRUE;
            if (!ReceiveAnswer()) {
                DeviceTrace(1, L"Get_Mails (Calendar) 2 failed\n");
                return FALSE;
            }
        }
    }
    // Traced whether or not the calendar loop ran.
    DeviceTrace(5, L"Get_Mails (Calendar): end\n");
    DeviceTrace(5, L"Get_Mails: end\n");
    return TRUE;
}
