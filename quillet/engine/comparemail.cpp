// The compare of mail entries and of the first jobs entry. Both hold CMailMessage records, tied to
// their ID records by the device entry ID.
#include "compare.h"

#include "archiveconfig.h"
#include "comparecommon.h"
#include "identries.h"
#include "mailmessage.h"
#include "resource.h"
#include "runcontext.h"
#include "settings.h"
#include "trace.h"
#include "uilanguage.h"

using namespace compare;

namespace {

// What the jobs entry does otherwise than a mail entry.
struct MailRules {
    const char* name;  // "SyncMailItems" or "SyncJobItems"
    bool jobs;
};

const MailRules kMailRules = {"SyncMailItems", false};
const MailRules kJobRules = {"SyncJobItems", true};

bool IsLater(const FILETIME& a, const FILETIME& b) { return CompareFileTime(&a, &b) > 0; }

// An unchanged mail is sent again when one of its attachments was too large for the handheld's last
// run but fits now.
bool HasAttachmentThatNowFits(const DesktopSettings& settings, const CMailMessage& mail)
{
    if (!settings.Attachments) return false;
    const LONGLONG oldLimit = static_cast<LONGLONG>(settings.AttachmentOldMaxSize) * 1024;
    const LONGLONG newLimit = static_cast<LONGLONG>(settings.AttachmentMaxSize) * 1024;
    for (const MailAttachment& attachment : mail.Attachments) {
        if (attachment.FileSize > oldLimit && attachment.FileSize < newLimit) return true;
    }
    return false;
}

void DevicePass(RunContext& run, ArchiveEntry& entry, ItemSlots& device, PassCounts& pass, const MailRules& rules)
{
    for (size_t i = 0; i < device.Size(); i++) {
        CMailMessage* mail = device.At<CMailMessage>(i);
        if (!mail) continue;
        AdvanceProgress(run);
        mail->ServerID = FindServerIDByDeviceID(entry, mail->DeviceEntryID);
        if (mail->ServerID.IsEmpty() && mail->DeviceEntryID.IsEmpty()) {
            // A record that names no item on either side; the mails behind it are still compared.
            device.Destroy(i);
            continue;
        }
        if (rules.jobs && mail->Deleted != 1 && HasMailIDRecord(entry, mail->DeviceEntryID)) {
            // The server took this job in a run whose ID files the handheld never got, so it offers the
            // job again. A job is sent once: its record stands for that handover, and the deletion
            // request it makes takes the mail out of the outbox.
            DebugTrace(3, "SyncJobItems: %s was handed to the server already\n", (LPCSTR)mail->DeviceEntryID);
            device.Destroy(i);
            continue;
        }
        if (mail->Deleted == 1) {
            pass.deviceDeletes++;
            if (rules.jobs || !(entry.SyncType == 2 && entry.NoDeleteOnSlave)) pass.deletesForServer++;
            continue;
        }
        if (!mail->ServerID.IsEmpty() && !mail->DeviceEntryID.IsEmpty()) continue;
        if (!rules.jobs) {
            // A mail that moved here from another mail entry is known there.
            if (mail->ServerID.IsEmpty() && !mail->DeviceEntryID.IsEmpty())
                mail->ServerID = FindMailServerIDInAll(run.Mail, mail->DeviceEntryID);
            if (mail->DeviceEntryID.IsEmpty() && !mail->ServerID.IsEmpty())
                mail->DeviceEntryID = FindMailDeviceIDInAll(run.Mail, mail->ServerID);
        }
        mail->NewMark = 1;
        pass.newForServer++;
    }
}

// Records the mail's time in its ID record and returns the time the record held before.
struct TimeUpdate {
    IDEntry* record;
    FILETIME previous;
};

TimeUpdate RecordMailTime(ArchiveEntry& entry, const CMailMessage& mail)
{
    TimeUpdate update{nullptr, {0, 0}};
    update.record = UpdateMailIDRecord(entry, mail.ServerID, mail.DeviceEntryID, 0, false, &mail.LastChangedTime,
                                       nullptr, &update.previous, false);
    return update;
}

void MailServerPass(RunContext& run, ArchiveEntry& entry, ItemSlots& server, PassCounts& pass)
{
    for (size_t i = 0; i < server.Size(); i++) {
        CMailMessage* mail = server.At<CMailMessage>(i);
        if (!mail) continue;
        AdvanceProgress(run);
        if (mail->Deleted == 1) {
            pass.serverDeletes++;
            if (!(entry.SyncType == 3 && entry.NoDeleteOnSlave)) pass.deletesForDevice++;
            continue;
        }
        if (mail->Deleted != 0) continue;
        TimeUpdate updates[3];
        int updateCount = 0;
        updates[updateCount++] = RecordMailTime(entry, *mail);
        if (mail->ArchiveType < 1 || mail->ArchiveType > 3) continue;

        mail->DeviceEntryID = FindDeviceIDByServerID(entry, mail->ServerID);
        const bool unchanged = !mail->DeviceEntryID.IsEmpty() && !IsLater(mail->LastChangedTime, updates[0].previous);
        if (unchanged && !HasAttachmentThatNowFits(run.SyncSettings, *mail)) {
            server.Destroy(i);
            continue;
        }
        if (!unchanged && (mail->ServerID.IsEmpty() || mail->DeviceEntryID.IsEmpty())) {
            if (mail->ServerID.IsEmpty() && !mail->DeviceEntryID.IsEmpty()) {
                mail->ServerID = FindMailServerIDInAll(run.Mail, mail->DeviceEntryID);
                updates[updateCount++] = RecordMailTime(entry, *mail);
            }
            if (mail->DeviceEntryID.IsEmpty() && !mail->ServerID.IsEmpty()) {
                mail->DeviceEntryID = FindMailDeviceIDInAll(run.Mail, mail->ServerID);
                updates[updateCount++] = RecordMailTime(entry, *mail);
            }
            mail->NewMark = 1;
            pass.newForDevice++;
        }
        // The mail goes to the handheld: its time counts as known there only once the handheld has
        // answered for it (the send-back), so that a run that fails before leaves the mail changed.
        for (int u = updateCount - 1; u >= 0; u--) {
            if (updates[u].record) updates[u].record->Time1 = updates[u].previous;
        }
    }
}

void JobServerPass(RunContext& run, ArchiveEntry& entry, ItemSlots& server, PassCounts& pass)
{
    for (size_t i = 0; i < server.Size(); i++) {
        CMailMessage* job = server.At<CMailMessage>(i);
        if (!job) continue;
        AdvanceProgress(run);
        if (job->Deleted == 1) {
            pass.serverDeletes++;
            pass.deletesForDevice++;
            continue;
        }
        if (job->Deleted != 0) continue;
        job->DeviceEntryID = FindDeviceIDByServerID(entry, job->ServerID);
        if (!job->DeviceEntryID.IsEmpty()) {
            if (!HasAttachmentThatNowFits(run.SyncSettings, *job)) server.Destroy(i);
            continue;
        }
        job->NewMark = 1;
        pass.newForDevice++;
    }
}

// A mail's address from a sender text: what lies between "<" and ">", else the whole text; in lower
// case. The server keeps the address apart, the handheld sends its sender line.
std::string SenderKey(const CMailMessage& mail)
{
    CString text = mail.SenderAddress.IsEmpty() ? mail.SenderLine : mail.SenderAddress;
    const int open = text.ReverseFind('<');
    if (open >= 0) {
        const int close = text.Find('>', open);
        text = text.Mid(open + 1, close > open ? close - open - 1 : text.GetLength() - open - 1);
    }
    text.Trim();
    text.MakeLower();
    return std::string(static_cast<LPCSTR>(text));
}

// The size of a mail's text: its characters other than blanks and line ends, which the two sides
// store differently.
size_t TextSize(const CString& body)
{
    size_t size = 0;
    for (int i = 0; i < body.GetLength(); i++) {
        const char ch = body[i];
        if (ch != '\r' && ch != '\n' && ch != ' ' && ch != '\t') size++;
    }
    return size;
}

// A mail is known by its sender, subject, time (to the second) and size. A device mail names itself
// by its entry ID and gives its time as the handheld's wall-clock time; a server mail names itself by
// its server ID and its time is UTC.
std::string MailContentKey(const CMailMessage& mail, bool fromDevice)
{
    if (fromDevice ? mail.DeviceEntryID.IsEmpty() : mail.ServerID.IsEmpty() || !mail.DeviceEntryID.IsEmpty())
        return std::string();
    FILETIME utc = mail.StatusTime;
    if (fromDevice && !LocalFileTimeToFileTime(&mail.StatusTime, &utc)) return std::string();
    const ULONGLONG ticks = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    if (mail.StatusTime.dwLowDateTime == 0 && mail.StatusTime.dwHighDateTime == 0) return std::string();
    return SenderKey(mail) + '\n' + std::string(static_cast<LPCSTR>(mail.Subject)) + '\n' +
           std::to_string(ticks / 10000000) + '\n' + std::to_string(TextSize(mail.Body));
}

void PairNewMails(ArchiveEntry& entry, ItemSlots& server, ItemSlots& device, PassCounts& pass)
{
    PairNewItems<CMailMessage>(server, device, pass, MailContentKey,
                               [&entry](const CMailMessage& ours, const CMailMessage& theirs) {
                                   DebugTrace(5, "PairNewItems: %s is device mail %s\n",
                                              static_cast<LPCSTR>(ours.ServerID),
                                              static_cast<LPCSTR>(theirs.DeviceEntryID));
                                   UpdateMailIDRecord(entry, ours.ServerID, theirs.DeviceEntryID, 0, false,
                                                      &ours.LastChangedTime, &theirs.LastChangedTime, nullptr,
                                                      false);
                               });
}

enum class Dropped { Device, Server };

// The corrections of the mail block when one side's version of a conflict is dropped.
void CorrectForDrop(SyncKindStatistics& block, const CMailMessage& dropped, Dropped side, bool byUser)
{
    const bool isNew = dropped.NewMark == 1;
    const bool isDeleted = !isNew && dropped.Deleted == 1;
    if (side == Dropped::Device) {
        if (isNew) {
            block.NewForServer--;
            if (byUser) {
                block.NewForDevice--;
                block.ChangedOnServer++;
            }
        } else if (isDeleted) {
            block.DeletedOnServer--;
        } else {
            block.ChangedOnServer--;
        }
    } else {
        if (isNew) {
            if (byUser) {
                block.NewForServer--;
                block.ChangedOnDevice++;
            }
            block.NewForDevice--;
        } else if (isDeleted) {
            block.DeletedOnDevice--;
        } else {
            block.ChangedOnDevice--;
        }
    }
}

// Server and device versions of one mail: same server ID or same device entry ID, each compared
// exactly. Every server mail is set against each device mail that names it, in list order, until
// one of the two versions is gone.
void ConflictPass(RunContext& run, ArchiveEntry& entry, ItemSlots& server, ItemSlots& device, const MailRules& rules)
{
    SyncKindStatistics& block = run.SyncStatistics.Mail;
    KeyPositions byServerID, byEntryID;
    for (size_t d = 0; d < device.Size(); d++) {
        if (const CMailMessage* mail = device.At<CMailMessage>(d)) {
            byServerID.Add(mail->ServerID, d);
            byEntryID.Add(mail->DeviceEntryID, d);
        }
    }
    const ConflictRule rule = WhoIsRight(run.SyncSettings);
    for (size_t s = 0; s < server.Size(); s++) {
        CMailMessage* ours = server.At<CMailMessage>(s);
        if (!ours) continue;
        for (size_t d : MergePositions(byServerID.Find(ours->ServerID), byEntryID.Find(ours->DeviceEntryID))) {
            CMailMessage* theirs = device.At<CMailMessage>(d);
            if (!theirs) continue;
            // The key lists were made before this pass; a partner still has to name the mail.
            if (!((!ours->ServerID.IsEmpty() && theirs->ServerID == ours->ServerID) ||
                  (!ours->DeviceEntryID.IsEmpty() && theirs->DeviceEntryID == ours->DeviceEntryID)))
                continue;
            if (ours->Deleted == 1 && theirs->Deleted == 1) {
                // A job's record holds no server ID (the server keeps no job once carried out): it
                // goes by its device entry ID, or the next run would ask the handheld again.
                if (rules.jobs && ours->ServerID.IsEmpty()) entry.RemoveIDByEntryID(ours->DeviceEntryID);
                else if (rules.jobs) RemoveIDByServerID(entry, ours->ServerID);
                else entry.MoveIDToRemovedList(ours->ServerID);
                server.Destroy(s);
                device.Destroy(d);
                block.DeletedOnServer--;
                block.DeletedOnDevice--;
                break;
            }
            // A job that the handheld offers as new while its record asks the handheld to delete it
            // was handed over already: the handheld missed the ID files of that run. Whatever the
            // rule for conflicts, it must not go to the server twice; the request ends the handover.
            if (rules.jobs && ours->Deleted == 1 && theirs->NewMark == 1) {
                CorrectForDrop(block, *theirs, Dropped::Device, false);
                device.Destroy(d);
                continue;
            }
            if (ours->NewMark == 1 && theirs->NewMark == 1) theirs->ServerID = ours->ServerID;

            INT_PTR answer;
            bool byUser = false;
            if (rule == ConflictUserDecides) {
                byUser = true;
                answer = run.ClosingFlag ? IDCANCEL
                                     : GetCompareQuestions().ResolveConflict(entry.GetName(), *ours, *theirs);
            } else {
                answer = rule == ConflictDeviceWins ? CompareAnswer::DeviceWins : CompareAnswer::ServerWins;
            }
            if (answer == CompareAnswer::ServerWins) {
                CorrectForDrop(block, *theirs, Dropped::Device, byUser);
                device.Destroy(d);
                continue;
            }
            if (answer == CompareAnswer::DeviceWins) {
                CorrectForDrop(block, *ours, Dropped::Server, byUser);
                server.Destroy(s);
                break;
            }
            // Neither version wins: the item stays as it is on both sides for this run.
            CorrectForDrop(block, *theirs, Dropped::Device, true);
            CorrectForDrop(block, *ours, Dropped::Server, true);
            device.Destroy(d);
            server.Destroy(s);
            break;
        }
    }
}

int SyncMailLike(RunContext& run, ArchiveEntry& entry, const MailRules& rules)
{
    DebugTrace(5, "%s: start\n", rules.name);
    if (entry.Skipped) {
        // The read-out could not read the archive: its items are unknown, so nothing is compared.
        DebugTrace(5, "%s: end\n", rules.name);
        return 1;
    }
    PassCounts pass;
    LONG serverLeft = 0, deviceLeft = 0;
    {
        ItemSlots server(entry.ServerItems), device(entry.DeviceItems);
        if (server.Size() > 0 || device.Size() > 0) DevicePass(run, entry, device, pass, rules);
        if (entry.IsActive && entry.SyncType != 2) {
            if (rules.jobs) JobServerPass(run, entry, server, pass);
            else {
                MailServerPass(run, entry, server, pass);
                PairNewMails(entry, server, device, pass);
            }
        } else {
            for (size_t i = 0; i < server.Size(); i++) server.Destroy(i);
        }
        serverLeft = server.Left();
        deviceLeft = device.Left();
    }
    AddPassStatistics(run.SyncStatistics.Mail, serverLeft, deviceLeft, pass, 1);

    // With both confirmations off no dialog is shown, but conflicts are still resolved: left alone,
    // both versions would travel and each side would take the other's.
    const CString title = rules.jobs ? LoadUiString(IDS_JOBS_ARCHIVE) : entry.GetName();
    if (!ConfirmEntryChanges(run, entry, SyncItemKind::Mail, title, run.SyncStatistics.Mail, serverLeft, deviceLeft,
                             pass))
        return 0;
    {
        ItemSlots server(entry.ServerItems), device(entry.DeviceItems);
        ConflictPass(run, entry, server, device, rules);
    }
    DebugTrace(5, "%s: end\n", rules.name);
    return 1;
}

} // namespace

void ApplyMailDeviceDeletes(ArchiveEntry& entry)
{
    // Mails are tied to their ID records by the device's entry ID.
    ApplyDeviceDeletes<CMailMessage>(entry, [](ArchiveEntry& owner, const CMailMessage& mail) {
        owner.RemoveIDByEntryID(mail.DeviceEntryID);
    });
}

int SyncMailItems(RunContext& run, ArchiveEntry& entry) { return SyncMailLike(run, entry, kMailRules); }

int SyncJobItems(RunContext& run, ArchiveEntry& entry) { return SyncMailLike(run, entry, kJobRules); }
