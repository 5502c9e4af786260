// The mail and job read-outs through CEMAPI.
#include "MAPIMessage.h"
#include "deviceidfiles.h"
#include "deviceitems.h"
#include "devicetrace.h"
#include "linkcodec.h"
#include "mailidmap.h"
#include "readout.h"
#include <memory>
#include <new>

namespace {

// The store's folder of each mail folder index: inbox, sent items, deleted items.
const int kStoreFolderOfIndex[3] = {kFolderInbox, kFolderSentItems, kFolderDeletedItems};

// Deleter for the messages that OpenMessage hands out: the CEMAPI message is released first and
// the wrapper deleted after, the order the folder's header asks for.
struct MessageCloser {
    void operator()(CMAPIMessage* message) const
    {
        message->Release();
        delete message;
    }
};

// Copies one message into its record, in the order of the record's fields.
void FillMail(CMAPIMessage& message, CMailMessage& mail, DWORD folder, const MailReadOutSettings& settings)
{
    // Every field comes from the message except ServerID, which the caller looks up afterwards
    // from DeviceEntryID, and each attachment's Value, which stays 0.
    mail.DeviceEntryID = message.GetMessageID();
    mail.MailFolderType = folder;
    mail.SenderName = message.GetSenderName();
    mail.SenderAddress = message.GetOnlySenderEmail();
    mail.Subject = message.GetSubject();
    mail.DeliveryTime = message.GetDeliveryTime();
    mail.LastModificationTime = message.GetLastModificationTime();
    mail.MessageFlags = message.GetMessageFlags();
    mail.Priority = message.GetPriority();
    mail.Body = message.GetBody();
    mail.Deleted = 0;
    // Cleared first so that recipients are never appended to old ones; RecipientText is then built
    // from the same list, so the two agree.
    mail.Recipients.clear();
    message.GetRecipients(mail.Recipients);
    mail.RecipientText = RecipientTextOf(mail.Recipients);
    // With attachments off the list stays empty; with them on, only rows that
    // AttachmentGoesOverLink accepts under the size limit are copied, in table order.
    if (settings.Attachments != 0) {
        std::vector<MAPIAttachmentRow> rows;
        message.GetAttachments(rows);
        for (const MAPIAttachmentRow& row : rows) {
            if (!AttachmentGoesOverLink(row.Size, settings.AttachmentMaxSize)) continue;
            MailMessageAttachment attachment;
            attachment.FileName = row.FileName;
            attachment.FilePath = row.Path;
            attachment.Size = row.Size;
            attachment.Number = row.Number;
            mail.Attachments.push_back(attachment);
        }
    }
}

// The folder indexes the mail read-out goes through, in order.
std::vector<int> MailPasses(const MailReadOutSettings& settings)
{
    // For example, inbox 1, sent 0 and trash 1 give enabled 2 and passes {0, 2}; when none or all
    // three are enabled, every folder is read as {0, 1, 2}.
    const DWORD values[3] = {settings.eMailInbox, settings.eMailSent, settings.eMailTrash};
    size_t enabled = 0;
    for (DWORD v : values)
        if (v == 1) enabled++;
    std::vector<int> passes;
    if (enabled == 1 || enabled == 2) {
        for (int i = 0; i < 3 && passes.size() < enabled; i++)
            if (values[i] != 0) passes.push_back(i);
    } else {
        passes = {0, 1, 2};
    }
    return passes;
}

} // namespace

BOOL ReadOut_Emails(CMAPIMsgStore* store, const MailReadOutSettings& settings)
{
    DeviceTrace(5, L"ReadOut_Emails: start\n");
    // All three ID files are loaded whatever folders are read: the import looks mails up in all.
    for (int i = 0; i < 3; i++) {
        // An ID array left from an earlier call is kept, so each ID file is loaded only while its
        // array is missing.
        if (g_mailIDArrays[i]) continue;
        g_mailIDArrays[i] = new (std::nothrow) std::vector<MAILIDS*>;
        if (!g_mailIDArrays[i]) {
            DeviceTrace(1, L"ReadOut_Emails failed (pMailIDArray = NULL)\n");
            return FALSE;
        }
        if (!LoadMailIDsFile(i)) {
            DeviceTrace(1, L"ReadOut_Emails LoadMailIDsFile failed\n");
            return FALSE;
        }
    }
    DeviceTrace(5, L"ReadOut_Emails: started\n");
    if (!store) {
        DeviceTrace(1, L"ReadOut_Emails failed (m_pMsgStore = NULL)\n");
        return FALSE;
    }
    const std::vector<int> passes = MailPasses(settings);
    for (int index : passes) {
        // The index maps through kStoreFolderOfIndex to the store's folder, so pass 0 reads the
        // inbox, 1 sent items and 2 deleted items; the folder is deleted at the end of each pass,
        // early returns included.
        std::unique_ptr<CMAPIFolder> folder(store->GetFolderByIndex(kStoreFolderOfIndex[index]));
        if (!folder) {
            DeviceTrace(1, L"ReadOut_Emails: 1\n");
            return FALSE;
        }
        // A folder that cannot be listed must not make its ID records look deleted.
        std::vector<MAPIEntry> rows;
        if (!folder->EnumMessages(rows)) return FALSE;
        // The previous map of this folder is discarded and rebuilt below from the rows just
        // listed.
        delete g_mailIDMaps[index];
        g_mailIDMaps[index] = new (std::nothrow) CMailIDMap;
        if (!g_mailIDMaps[index]) {
            DeviceTrace(1, L"ReadOut_Emails: 2\n");
            return FALSE;
        }
        DeviceTrace(5, L"ReadOut_Emails: mail messages %d\n", int(rows.size()));
        for (const MAPIEntry& row : rows) {
            // The closer releases and deletes the message when the iteration ends or an early
            // return leaves the loop.
            std::unique_ptr<CMAPIMessage, MessageCloser> message(folder->OpenMessage(row));
            if (!message) {
                DeviceTrace(1, L"ReadOut_Emails: 3\n");
                return FALSE;
            }
            CMailMessage* mail = new (std::nothrow) CMailMessage;
            if (!mail) {
                DeviceTrace(1, L"ReadOut_Emails: 4\n");
                return FALSE;
            }
            // The record joins g_mailList before it is filled, so the list owns it even if a later
            // step returns FALSE.
            g_mailList.push_back(mail);
            // MailFolderType is index + 1, which gives 1 inbox, 2 sent items and 3 deleted items.
            FillMail(*message, *mail, DWORD(index + 1), settings);
            mail->ServerID = FindMailDesktopID(mail->DeviceEntryID, index);
            // Each map entry pairs the desktop ID, the device ID and the table row for the
            // comparison below.
            g_mailIDMaps[index]->Add({mail->ServerID, mail->DeviceEntryID, row});
        }
    }
    DeviceTrace(5, L"ReadOut_Emails: read successful\n");
    DeviceTrace(5, L"ReadOut_Emails: %d eMails in parMsgDevice\n", int(g_mailList.size()));

    for (int index : passes) {
        // A folder whose comparison reports nothing adds no deletion records; otherwise each
        // unmatched ID record becomes a record with Deleted 1 that carries only its two IDs and
        // folder type.
        if (!CompareMailIDs(index)) continue;
        std::vector<CMailMessage*> deletions;
        for (const MAILIDS* id : *g_unmatchedMailIDs[index]) {
            CMailMessage* deletion = new (std::nothrow) CMailMessage;
            if (!deletion) {
                // The deletions made so far go to the list before returning, so they are owned
                // there and not lost.
                PutInFront(g_mailList, deletions);
                return FALSE;
            }
            deletion->DeviceEntryID = DeviceEntryIDOf(*id);
            deletion->ServerID = ServerIDOf(*id);
            deletion->Deleted = 1;
            deletion->MailFolderType = DWORD(index + 1);
            deletions.push_back(deletion);
        }
        // Deletions go to the front of g_mailList, ahead of the mails just read, and the unmatched
        // IDs are cleared once their records exist.
        PutInFront(g_mailList, deletions);
        ClearUnmatchedMailIDs(index);
    }
    DeviceTrace(5, L"ReadOut_Emails: end\n");
    return TRUE;
}

BOOL ReadOut_Jobs(CMAPIMsgStore* store, const MailReadOutSettings& settings)
{
    DeviceTrace(5, L"ReadOut_Jobs: start\n");
    // As in the mail read-out, the ID file is loaded before the store is checked, so a null store
    // still leaves the job IDs loaded.
    if (!g_jobIDArray) {
        g_jobIDArray = new (std::nothrow) std::vector<MAILIDS*>;
        if (!g_jobIDArray) {
            DeviceTrace(1, L"ReadOut_Jobs: pJobIDArray = NULL\n");
            return FALSE;
        }
        if (!LoadJobIDs_File()) {
            DeviceTrace(1, L"ReadOut_Jobs: LoadJobIDs_File failed\n");
            return FALSE;
        }
    }
    if (!store) {
        DeviceTrace(1, L"ReadOut_Jobs: 1\n");
        return FALSE;
    }
    // Jobs come from the outbox only, in a single pass, and their records get folder type 0.
    std::unique_ptr<CMAPIFolder> folder(store->GetFolderByIndex(kFolderOutbox));
    if (!folder) {
        DeviceTrace(1, L"ReadOut_Jobs: 2\n");
        return FALSE;
    }
    delete g_jobIDMap;
    g_jobIDMap = new (std::nothrow) CMailIDMap;
    if (!g_jobIDMap) {
        DeviceTrace(1, L"ReadOut_Jobs: 2.1\n");
        return FALSE;
    }
    std::vector<MAPIEntry> rows;
    if (!folder->EnumMessages(rows)) return FALSE;
    DeviceTrace(5, L"ReadOut_Jobs: job count %d\n", int(rows.size()));
    for (const MAPIEntry& row : rows) {
        std::unique_ptr<CMAPIMessage, MessageCloser> message(folder->OpenMessage(row));
        if (!message) {
            DeviceTrace(1, L"ReadOut_Jobs: 3\n");
            return FALSE;
        }
        CMailMessage* job = new (std::nothrow) CMailMessage;
        if (!job) {
            DeviceTrace(1, L"ReadOut_Jobs: 3.1\n");
            return FALSE;
        }
        // As with mails, the list takes ownership before the record is filled.
        g_jobList.push_back(job);
        FillMail(*message, *job, 0, settings);
        job->ServerID = FindJobDesktopID(job->DeviceEntryID);
        g_jobIDMap->Add({job->ServerID, job->DeviceEntryID, row});
    }
    // The outbox folder is released here, before the ID comparison, not at the end of the
    // function.
    folder.reset();
    if (CompareJobIDs()) {
        std::vector<CMailMessage*> deletions;
        for (const MAILIDS* id : *g_unmatchedJobIDs) {
            CMailMessage* deletion = new (std::nothrow) CMailMessage;
            if (!deletion) {
                PutInFront(g_jobList, deletions);
                return FALSE;
            }
            deletion->DeviceEntryID = DeviceEntryIDOf(*id);
            deletion->ServerID = ServerIDOf(*id);
            deletion->Deleted = 1;
            // Job deletions carry no folder type; it stays 0, as on every job record.
            deletions.push_back(deletion);
        }
        PutInFront(g_jobList, deletions);
        ClearUnmatchedJobIDs();
    }
    DeviceTrace(5, L"ReadOut_Jobs: end\n");
    return TRUE;
}
