/*
 * Writes the handheld's records back into the server archives on a worker thread.
 * PutToOrlentaThread runs PutAllToOrlenta. That function walks every taking-part mail entry of an
 * active type, then the first jobs entry, then the address, task and date groups, each through its
 * put function. For mails and jobs, PutMailsOrJobs opens the archive, builds a ServerMailIndex of
 * the server entries the device records name, and hands each record its match or a freshly created
 * entry. PutEmailItem or PutJobItem then write the shared fields, replace attachments, save or
 * send, and update the ID records only after success. A failure is traced and sets ErrorFlag, but
 * the walk goes on with the result turned to 0.
 */
#include "writebackcommon.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "writeback.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "deploy.h"
#include "identries.h"
#include "idfiles.h"
#include "mailmessage.h"
#include "receiveproc.h"
#include "resource.h"
#include "runcontext.h"
#include "settings.h"
#include "uilanguage.h"
#include "trace.h"

namespace writeback {

// Traces at level 1 with the HRESULT as eight hex digits and the key between bars, then marks the
// run's ErrorFlag.
void WriteFailed(RunContext& run, const char* who, const char* step, HRESULT hr, const CString& key)
{
    DebugTrace(1, "%s failed: %s %08X |%s|\n", who, step, static_cast<unsigned>(hr), static_cast<LPCSTR>(key));
    run.ErrorFlag = 1;
}

ComRef<Archive> OpenArchive(RunContext& run, const ArchiveEntry& entry, const char* who)
{
    ComVariant id;
    ComVariant::Text(id, entry.GetPath());
    ComRef<Archive> archive;
    // Without an account the call is not made and E_POINTER is reported. A success that yields no
    // object becomes E_FAIL, so callers only need to test the result for null.
    HRESULT hr = run.SyncAccount ? run.SyncAccount->ArchiveFromID(id.v, archive.Out()) : E_POINTER;
    if (SUCCEEDED(hr) && !archive) hr = E_FAIL;
    if (FAILED(hr)) {
        // Drops any partial result, so a failed open always returns an empty reference.
        archive.Reset();
        WriteFailed(run, who, "ArchiveFromID", hr, entry.GetPath());
    }
    return archive;
}

ComRef<IMessageItem2> EntryByNumber(Archive* archive, LONG number)
{
    ComRef<IMessageItem2> entryObject;
    ComVariant id;
    ComVariant::Long(id, number);
    // A failed lookup returns an empty reference; callers test it for null.
    if (FAILED(archive->GetArchiveEntryByID(id.v, entryObject.Out()))) entryObject.Reset();
    return entryObject;
}

bool StillListed(const EntryFields& fields)
{
    const LONG deleted = 0x400; // the server's mark of a deleted entry
    // Listed means bit 0 of the options is clear and the 0x400 status mark is absent.
    return (fields.Number(FieldOptions) & 1) == 0 && (fields.Number(FieldStatus) & deleted) == 0;
}

HRESULT SaveEntry(IMessageItem2* entryObject, Archive* archive)
{
    ComVariant target, none;
    // The target variant carries the archive as its IDispatch, and the AddRef gives the variant
    // its own reference.
    V_VT(&target.v) = VT_DISPATCH;
    V_DISPATCH(&target.v) = archive;
    archive->AddRef();
    return entryObject->Save(target.v, none.v);
}

namespace {

bool SetChecked(const EntryFields& fields, LONG id, const VARIANT& value, const char* who)
{
    // A field that cannot be set is traced at level 3 and reported, but ErrorFlag is not set. Most
    // callers here ignore the result, so a failed field write never stops the save.
    if (fields.SetValue(id, value)) return true;
    DebugTrace(3, "%s: field %08X not written\n", who, static_cast<unsigned>(id));
    return false;
}

} // namespace

bool SetText(const EntryFields& fields, LONG id, const CString& text, const char* who)
{
    ComVariant value;
    ComVariant::Text(value, text);
    return SetChecked(fields, id, value.v, who);
}

bool SetLong(const EntryFields& fields, LONG id, LONG number, const char* who)
{
    ComVariant value;
    ComVariant::Long(value, number);
    return SetChecked(fields, id, value.v, who);
}

bool SetBool(const EntryFields& fields, LONG id, bool flag, const char* who)
{
    ComVariant value;
    V_VT(&value.v) = VT_BOOL;
    V_BOOL(&value.v) = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return SetChecked(fields, id, value.v, who);
}

bool SetDate(const EntryFields& fields, LONG id, DATE date, const char* who)
{
    ComVariant value;
    DateValue(value, date);
    return SetChecked(fields, id, value.v, who);
}

// A FILETIME with either half zero counts as unset.
bool HasBothHalves(const FILETIME& time) { return time.dwLowDateTime != 0 && time.dwHighDateTime != 0; }

// With utcToLocal the time is shifted to local time first, then converted to SYSTEMTIME and to an
// OLE DATE. Any failing step returns false.
bool FileTimeToDate(const FILETIME& time, DATE& date, bool utcToLocal)
{
    FILETIME source = time;
    if (utcToLocal && !FileTimeToLocalFileTime(&time, &source)) return false;
    SYSTEMTIME system;
    if (!FileTimeToSystemTime(&source, &system)) return false;
    return SystemTimeToVariantTime(&system, &date) != 0;
}

void DateValue(ComVariant& out, DATE date)
{
    // Clears the old content first, so an earlier string or array in the variant is released
    // before the date is stored.
    VariantClear(&out.v);
    V_VT(&out.v) = VT_DATE;
    V_DATE(&out.v) = date;
}

void NoteNewEntry(RunContext& run, const ArchiveEntry& entry, IMessageItem2* created)
{
    EntryFields fields;
    // Does nothing when there is no entry or its fields cannot be opened; otherwise journals the
    // new entry under its file name.
    if (!created || !fields.Open(created)) return;
    JournalNewServerEntry(run, entry, fields.Text(FieldFileName));
}

} // namespace writeback

using namespace writeback;

namespace {

const LONG StatusReceived = 0x08;  // KnStatusReceived
const LONG StatusViewed = 0x100;   // KnStatusViewed

// A server mail's ID as the mail read-out forms it, without numbering broadcast copies; a job's is
// its file path alone.
CString MailServerID(const EntryFields& fields, bool job)
{
    // A job's ID is the relative path of its file name alone.
    const CString fileName = fields.Text(FieldFileName);
    if (job) return RelativeArchivePath(fileName);
    // A broadcast copy is a non-external mail with a non-zero broadcast count and status bit 0x40
    // set. Example: file "x", RndCount 2 and TriesDone 0 give "x20", or "xI20" for a broadcast
    // copy.
    const bool broadcastCopy = fields.Number(FieldExternalMessage) == 0 &&
                               fields.Number(FieldTotalBroadCastCnt) != 0 && (fields.Number(FieldStatus) & 0x40) != 0;
    CString numbers;
    numbers.Format("%d%d", static_cast<int>(fields.Number(FieldRndCount)),
                   static_cast<int>(fields.Number(FieldTriesDone)));
    return RelativeArchivePath(fileName + (broadcastCopy ? "I" : "") + numbers);
}

// The server mails (or jobs) of one archive by the device entry ID their ID records hold, each the
// first in the archive's order, as a walk from the front would find it. Only the keys that device
// records of the entry ask for are kept.
class ServerMailIndex {
public:
    // False when the archive's item list cannot be read: no record could then be matched.
    bool Build(ArchiveEntry& entry, Archive* archive, bool jobs, const std::unordered_set<std::string>& wanted)
    {
        // The read-out listed the archive's mails in order already; the jobs' archive it does not read.
        if (!jobs && entry.ServerEntriesRead) {
            // The read-out path cannot fail, so it always reports true.
            BuildFromReadOut(entry, archive, wanted);
            return true;
        }
        // The first callback reports whether wanted keys are still missing; the second handles
        // each item. VisitItems' result becomes Build's result.
        return VisitItems(
            archive, [&] { return m_found.size() < wanted.size(); },
            [&](ComRef<MessageItem>& item) {
                ComRef<MailItem> mail;
                // Items that are not mail items, or not of the e-mail type, are skipped.
                if (!mail.QueryFrom(item.Get(), IID_MailItem)) return;
                KnItemTypes type = KnAddressItem;
                if (FAILED(mail->get_Type(&type)) || type != KnEMailItem) return;
                ComRef<IMessageItem2> entryObject = EntryOfItem(mail.Get(), archive);
                EntryFields fields;
                if (!entryObject || !fields.Open(entryObject.Get())) return;
                // Entries with bit 0 of the options set are skipped, as in StillListed.
                if (fields.Number(FieldOptions) & 1) return;
                // Maps the server ID back to a device entry ID through the ID records; the result
                // is empty when no record holds it.
                const CString deviceEntryID = FindDeviceIDByServerID(entry, MailServerID(fields, jobs));
                if (deviceEntryID.IsEmpty()) return;
                const std::string key(deviceEntryID.GetString());
                // The first entry found for a key wins, so the match is the first in archive
                // order, and later duplicates are ignored.
                if (wanted.count(key) && !m_found.count(key)) m_found.emplace(key, std::move(entryObject));
            });
    }

    // Takes the server entry out of the index: each is written at most once.
    ComRef<IMessageItem2> Take(const CString& deviceEntryID)
    {
        ComRef<IMessageItem2> found;
        // An empty device entry ID never matches.
        if (deviceEntryID.IsEmpty()) return found;
        auto it = m_found.find(std::string(deviceEntryID.GetString()));
        if (it == m_found.end()) return found;
        // Moving the entry out and erasing it means a second device record with the same ID finds
        // nothing and is handled as absent from the server.
        found = std::move(it->second);
        m_found.erase(it);
        return found;
    }

private:
    // The server mails of the read-out that the device records ask for, each the first of its key in
    // the archive's order, still there and still under the same server ID.
    void BuildFromReadOut(ArchiveEntry& entry, Archive* archive, const std::unordered_set<std::string>& wanted)
    {
        for (const ArchiveEntry::ServerEntry& listed : entry.ServerEntries) {
            // Stops once every wanted key has been found.
            if (m_found.size() >= wanted.size()) return;
            const CString deviceEntryID = FindDeviceIDByServerID(entry, listed.ServerID);
            if (deviceEntryID.IsEmpty()) continue;
            const std::string key(deviceEntryID.GetString());
            if (!wanted.count(key) || m_found.count(key)) continue;
            ComRef<IMessageItem2> entryObject = EntryByNumber(archive, listed.Number);
            EntryFields fields;
            // The entry is fetched by its listed number and skipped when it is gone, cannot be
            // opened or is no longer listed.
            if (!entryObject || !fields.Open(entryObject.Get()) || !StillListed(fields)) continue;
            // The recomputed ID must still equal the listed one, ignoring case, so a number that
            // now names another mail is not matched. Jobs never take this path, hence false.
            if (MailServerID(fields, false).CompareNoCase(listed.ServerID) != 0) continue;
            m_found.emplace(key, std::move(entryObject));
        }
    }

    std::unordered_map<std::string, ComRef<IMessageItem2>> m_found;
};

std::unordered_set<std::string> WantedEntryIDs(const ArchiveEntry& entry)
{
    std::unordered_set<std::string> wanted;
    for (INT_PTR i = 0; i < entry.DeviceItems.GetSize(); i++) {
        const auto* record = static_cast<const CMailMessage*>(entry.DeviceItems.GetAt(i));
        // Null records and empty IDs are skipped. The set also drops duplicates, so its size
        // counts distinct IDs, which is the limit at which Build stops.
        if (record && !record->DeviceEntryID.IsEmpty()) wanted.insert(std::string(record->DeviceEntryID.GetString()));
    }
    return wanted;
}

bool HasDeviceItems(const ArchiveEntry& entry)
{
    for (INT_PTR i = 0; i < entry.DeviceItems.GetSize(); i++) {
        // Any non-null slot counts as a device item.
        if (entry.DeviceItems.GetAt(i)) return true;
    }
    return false;
}

// The fields mails and jobs share: status, priority, subject, sender, body, recipients and status
// time.
void WriteMailFields(const EntryFields& fields, const CMailMessage& record, const char* who)
{
    // Starts from the server's status so that its other bits are kept.
    LONG status = fields.Number(FieldStatus);
    // The viewed bit follows bit 0 of Viewed both ways. The received bit is only ever added, for
    // ArchiveType 1 or 3.
    if (record.Viewed & 1) status |= StatusViewed;
    else status &= ~StatusViewed;
    if (record.ArchiveType == 1 || record.ArchiveType == 3) status |= StatusReceived;
    SetLong(fields, FieldStatus, status, who);
    SetLong(fields, FieldPriority, record.Importance, who);
    SetText(fields, FieldSubject, record.Subject, who);

    // The sender line goes into both fields, and a different SenderName then replaces the display
    // field. Example: line "a@b" and name "Ann" give display "Ann" and from "a@b".
    if (!record.SenderLine.IsEmpty()) {
        SetText(fields, FieldSRFromDisplay, record.SenderLine, who);
        SetText(fields, FieldSRFrom, record.SenderLine, who);
    }
    if (!record.SenderName.IsEmpty() && record.SenderName != record.SenderLine)
        SetText(fields, FieldSRFromDisplay, record.SenderName, who);

    SetText(fields, FieldContent, record.Body, who);

    // Indexed by recipient type 1 to 3; slot 0 is unused, and recipients of any other type are
    // never written.
    const LONG arrayFields[4] = {0, FieldTo, FieldCc, FieldBcc};
    for (LONG type = 1; type <= 3; type++) {
        LONG count = 0;
        for (const MailRecipient& recipient : record.Recipients) count += recipient.Type == type ? 1 : 0;
        if (count == 0) continue;
        SAFEARRAY* rows = BuildRecipientArray(record, count, type);
        if (!rows) {
            DebugTrace(3, "%s: recipients of type %d not written\n", who, static_cast<int>(type));
            continue;
        }
        ComVariant value;
        V_VT(&value.v) = VT_ARRAY | VT_BSTR;
        V_ARRAY(&value.v) = rows;
        SetChecked(fields, arrayFields[type], value.v, who);
        // The To display text comes from the list's front recipient, by display name or else by
        // address.
        if (type == 1) {
            const MailRecipient& first = record.Recipients.front();
            SetText(fields, FieldSRTo, first.DisplayName.IsEmpty() ? first.Address : first.DisplayName, who);
        }
    }

    // The handheld gives its mail times as its own wall-clock time, and the server keeps local times
    // too: the time is written as it came.
    DATE statusTime = 0;
    // The status time is written only when both halves are set and the conversion succeeds.
    if (HasBothHalves(record.StatusTime) && FileTimeToDate(record.StatusTime, statusTime, false))
        SetDate(fields, FieldStatusTime, statusTime, who);
}

// Smallest size, in bytes, of a server attachment that the handheld never received: the read-out and
// the send-back leave out attachments from this size on, and the handheld's copy may come from a run
// with a smaller limit. With attachments switched off it received none.
LONGLONG NeverSentFrom(RunContext& run)
{
    const DesktopSettings& settings = run.SyncSettings;
    // With attachments off the limit is 0. Every attachment of known size is then at or above it
    // and is kept, so nothing is removed.
    if (settings.Attachments == 0) return 0;
    // Example: a maximum of 500 and an old maximum of 200 give 200 × 1024 = 204800 bytes. An old
    // maximum of 0 is ignored.
    DWORD limit = settings.AttachmentMaxSize;
    if (settings.AttachmentOldMaxSize != 0 && settings.AttachmentOldMaxSize < limit)
        limit = settings.AttachmentOldMaxSize;
    return static_cast<LONGLONG>(limit) * 1024;
}

LONGLONG AttachmentSize(Attachment* attachment)
{
    ComVariant size;
    // Returns -1 when the size cannot be read or turned into a 64-bit integer.
    if (FAILED(attachment->get_FileSize(&size.v))) return -1;
    if (FAILED(VariantChangeType(&size.v, &size.v, 0, VT_I8))) return -1;
    return V_I8(&size.v);
}

// Removes the attachments the handheld held a copy of; those it never received stay, by file name.
// False when the list cannot be walked.
bool RemoveSentAttachments(RunContext& run, Attachments* attachments, std::unordered_set<std::string>& kept)
{
    const LONGLONG neverSent = NeverSentFrom(run);
    long count = 0;
    if (FAILED(attachments->get_Count(&count))) return false;
    // Walks backwards, so a removal does not shift the indexes still to be visited.
    for (long i = count - 1; i >= 0; i--) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Attachment> attachment;
        if (FAILED(attachments->Item(index.v, attachment.Out())) || !attachment) return false;
        const LONGLONG size = AttachmentSize(attachment.Get());
        // An attachment of unknown size (-1), or one at or above the limit, is kept and recorded
        // by its lower-cased file name; all others are removed.
        if (size < 0 || size >= neverSent) {
            CString name;
            GetText([&](BSTR* out) { return attachment->get_FileName(out); }, name);
            name.MakeLower();
            kept.insert(std::string(name.GetString()));
            continue;
        }
        // A removal that fails ends the walk with false.
        if (FAILED(attachments->Remove(attachment.Get()))) return false;
    }
    return true;
}

// The device's attachments of a mail: each goes in under its own file name, moved out of the
// temporary folder's receive name, with a save after each. False when one could not be added.
bool AddMailAttachments(RunContext& run, IMessageItem2* entryObject, Archive* archive, const CMailMessage& record,
                        const char* who)
{
    ComRef<Attachments> attachments;
    if (FAILED(entryObject->get_Attachments(attachments.Out())) || !attachments) {
        WriteFailed(run, who, "Attachments", E_FAIL, record.DeviceEntryID);
        return false;
    }
    std::unordered_set<std::string> kept;
    if (!RemoveSentAttachments(run, attachments.Get(), kept)) {
        WriteFailed(run, who, "Attachments.Remove", E_FAIL, record.DeviceEntryID);
        return false;
    }
    for (const MailAttachment& file : record.Attachments) {
        CString name;
        CString lower = file.FileName;
        lower.MakeLower();
        // Names are compared in lower case, so the match ignores case.
        if (kept.count(std::string(lower.GetString()))) continue;  // the server's own copy stays
        // The name comes from the handheld: only its last part, made safe, names a file here.
        if (!MakeSafeFileNamePart(file.FileName, name)) {
            WriteFailed(run, who, "attachment name", E_INVALIDARG, file.FileName);
            return false;
        }
        // The target lies in the temporary folder under the safe name. MOVEFILE_REPLACE_EXISTING
        // overwrites any file already there, and MOVEFILE_COPY_ALLOWED lets the move cross
        // volumes.
        const CString target = run.SyncTempFolder + name;
        // When the move fails, the file is added from its receive path and renamed to the safe
        // name afterwards.
        const bool moved = MoveFileExA(file.Path, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
        ComVariant source;
        ComVariant::Text(source, moved ? target : file.Path);
        ComRef<Attachment> added;
        HRESULT hr = attachments->Add(source.v, nullptr, added.Out());
        if (SUCCEEDED(hr) && !moved && added) {
            BSTR newName = name.AllocSysString();
            added->ChangeFileName(newName);
            SysFreeString(newName);
        }
        // The attachment reference is released before the save.
        added.Reset();
        if (FAILED(hr)) {
            WriteFailed(run, who, "Attachments.Add", hr, file.FileName);
            return false;
        }
        hr = SaveEntry(entryObject, archive);
        // The moved file is deleted after the save, whether or not the save succeeded.
        if (moved) DeleteFileA(target);
        if (FAILED(hr)) {
            WriteFailed(run, who, "Save", hr, record.DeviceEntryID);
            return false;
        }
    }
    return true;
}

} // namespace

SAFEARRAY* BuildRecipientArray(const CMailMessage& record, LONG count, LONG type)
{
    // A count of 0 or less gives null; WriteMailFields never asks for 0.
    if (count <= 0) return nullptr;
    SAFEARRAYBOUND bounds[2];
    bounds[0].lLbound = 0;
    bounds[0].cElements = static_cast<ULONG>(count);
    bounds[1].lLbound = 0;
    // Three columns per row: address, display name and the fixed text "MAIL".
    bounds[1].cElements = 3;
    SafeArrayOwner rows(SafeArrayCreate(VT_BSTR, 2, bounds));
    if (!rows) return nullptr;
    LONG row = 0;
    for (const MailRecipient& recipient : record.Recipients) {
        if (recipient.Type != type) continue;
        // Rows stop at `count` even if more recipients of this type follow.
        if (row >= count) break;
        const CString columns[3] = {recipient.Address, recipient.DisplayName, "MAIL"};
        for (LONG column = 0; column < 3; column++) {
            LONG at[2] = {row, column};
            ComBstr text;
            text.Reset(columns[column].AllocSysString());
            // Any failure returns null rather than a partly filled array.
            if (FAILED(SafeArrayPutElement(rows.Get(), at, text.Get()))) return nullptr;  // copies the text
        }
        row++;
    }
    // Detach hands the array to the caller.
    return rows.Detach();
}

int PutEmailItem(RunContext& run, ArchiveEntry& entry, CMailMessage& record, IMessageItem2* entryObject,
                 Archive* archive)
{
    const char* who = "PutEmailItem";
    if (record.Deleted) {
        // The server copy survives only for a device-to-server sync with NoDeleteOnSlave. In every
        // case that reaches the removed list, the ID goes there and 1 is returned, even when no
        // server entry exists.
        const bool keep = entry.SyncType == SyncDeviceToServer && entry.NoDeleteOnSlave;
        if (!keep && entryObject) {
            const HRESULT hr = entryObject->Delete();
            if (FAILED(hr)) {
                WriteFailed(run, who, "Delete", hr, record.DeviceEntryID);
                return 0;
            }
        }
        entry.MoveIDToRemovedList(record.ServerID);
        return 1;
    }

    EntryFields fields;
    if (!entryObject || !fields.Open(entryObject)) {
        WriteFailed(run, who, "Fields", E_FAIL, record.DeviceEntryID);
        return 0;
    }
    WriteMailFields(fields, record, who);
    // Attachments are handled only when the device sent some. A failure returns 0 before the final
    // save, although AddMailAttachments may already have saved after earlier files.
    if (!record.Attachments.empty() && !AddMailAttachments(run, entryObject, archive, record, who)) return 0;

    const HRESULT hr = SaveEntry(entryObject, archive);
    if (FAILED(hr)) {
        WriteFailed(run, who, "Save", hr, record.DeviceEntryID);
        return 0;
    }
    // The ID record follows only a save that succeeded: otherwise it would claim a version the server
    // does not hold, and the handheld would never send the change again.
    const FILETIME deviceTime = record.LastChangedTime;
    DATE changed = 0;
    // Without a readable server date, the record keeps the device time.
    if (fields.Date(FieldLastChangedTime, changed)) DateToFileTime(changed, record.LastChangedTime);
    // The server ID is built from the saved fields, the same way the index forms it, so the next
    // run can find this entry again.
    JournalIDRecord(run, entry,
                    UpdateMailIDRecord(entry, MailServerID(fields, false), record.DeviceEntryID,
                                       static_cast<DWORD>(record.Checksum), true, &record.LastChangedTime, &deviceTime,
                                       nullptr, false));
    return 1;
}

int PutJobItem(RunContext& run, ArchiveEntry& entry, const CMailMessage& record, IMessageItem2* job, Archive* archive)
{
    const char* who = "PutJobItem";
    // For a deleted job the ID record is removed outright rather than moved to the removed list.
    if (record.Deleted) {
        if (job) {
            const HRESULT hr = job->Delete();
            if (FAILED(hr)) {
                WriteFailed(run, who, "Delete", hr, record.DeviceEntryID);
                return 0;
            }
        }
        entry.RemoveIDByEntryID(record.DeviceEntryID);
        return 1;
    }

    EntryFields fields;
    if (!job || !fields.Open(job)) {
        WriteFailed(run, who, "Fields", E_FAIL, record.DeviceEntryID);
        return 0;
    }
    // The server's hold flag follows entry.WaitFlag.
    SetBool(fields, FieldUserHold, entry.WaitFlag, who);
    WriteMailFields(fields, record, who);

    if (!record.Attachments.empty()) {
        ComRef<Attachments> attachments;
        if (FAILED(job->get_Attachments(attachments.Out())) || !attachments) {
            WriteFailed(run, who, "Attachments", E_FAIL, record.DeviceEntryID);
            // Every failure path of a job drops its ID record, so the handheld offers the job
            // again.
            entry.RemoveIDByEntryID(record.DeviceEntryID);
            return 0;
        }
        long count = 0;
        // When the count cannot be read, the old attachments stay. Otherwise all are removed from
        // the back, and removal failures are ignored.
        if (SUCCEEDED(attachments->get_Count(&count))) {
            for (long i = count - 1; i >= 0; i--) {
                ComVariant index;
                ComVariant::Long(index, i);
                ComRef<Attachment> attachment;
                if (SUCCEEDED(attachments->Item(index.v, attachment.Out())) && attachment)
                    attachments->Remove(attachment.Get());
            }
        }
        for (const MailAttachment& file : record.Attachments) {
            CString name;
            if (!MakeSafeFileNamePart(file.FileName, name)) {
                WriteFailed(run, who, "attachment name", E_INVALIDARG, file.FileName);
                entry.RemoveIDByEntryID(record.DeviceEntryID);
                return 0;
            }
            ComVariant source;
            ComVariant::Text(source, file.Path);
            ComRef<Attachment> added;
            const HRESULT hr = attachments->Add(source.v, nullptr, added.Out());
            // A success that returns no attachment object counts as a failure too.
            if (FAILED(hr) || !added) {
                WriteFailed(run, who, "Attachments.Add", FAILED(hr) ? hr : E_FAIL, file.FileName);
                entry.RemoveIDByEntryID(record.DeviceEntryID);
                return 0;
            }
            BSTR newName = name.AllocSysString();
            // Job attachments are added from their receive path and only renamed; nothing is
            // moved.
            added->ChangeFileName(newName);
            SysFreeString(newName);
        }
    }

    // A job is sent rather than saved.
    const HRESULT hr = job->Send();
    if (FAILED(hr)) {
        // Without its ID record the handheld offers the job again next time.
        entry.RemoveIDByEntryID(record.DeviceEntryID);
        WriteFailed(run, who, "Send", hr, record.DeviceEntryID);
        return 0;
    }
    // The job's ID record carries an empty server ID.
    JournalIDRecord(run, entry, UpdateJobIDRecord(entry, CString(), record.DeviceEntryID));
    return 1;
}

namespace {

// The walk shared by mails and jobs.
int PutMailsOrJobs(RunContext& run, ArchiveEntry& entry, bool jobs)
{
    const char* who = jobs ? "PutJobsToOrlenta" : "PutEmailsToOrlenta";
    DebugTrace(5, "%s: start\n", who);
    // With no device items nothing is opened, and the entry counts as written.
    if (!HasDeviceItems(entry)) {
        DebugTrace(5, "%s: end\n", who);
        return 1;
    }
    ComRef<Archive> archive = OpenArchive(run, entry, who);
    if (!archive) return 0;
    ServerMailIndex index;
    // When the index cannot be built, none of the entry's records is written.
    if (!index.Build(entry, archive.Get(), jobs, WantedEntryIDs(entry))) {
        WriteFailed(run, who, "AllItems", E_FAIL, entry.GetPath());
        return 0;
    }

    int result = 1;
    for (INT_PTR i = 0; i < entry.DeviceItems.GetSize(); i++) {
        auto* record = static_cast<CMailMessage*>(entry.DeviceItems.GetAt(i));
        if (!record) continue;
        ComRef<IMessageItem2> found = index.Take(record->DeviceEntryID);
        int written = 1;
        if (found) {
            written = jobs ? PutJobItem(run, entry, *record, found.Get(), archive.Get())
                           : PutEmailItem(run, entry, *record, found.Get(), archive.Get());
        } else if (record->Deleted) {
            // Gone from the server already: only the ID record goes.
            if (jobs) entry.RemoveIDByEntryID(record->DeviceEntryID);
            else entry.MoveIDToRemovedList(record->ServerID);
        } else {
            ComRef<IMessageItem2> created;
            // Jobs are created as jobs and mails as archive entries, both of the e-mail type.
            const HRESULT hr = jobs ? archive->CreateJob(KnEMailItem, created.Out())
                                    : archive->CreateArchiveEntry(KnEMailItem, created.Out());
            if (FAILED(hr) || !created) {
                WriteFailed(run, who, jobs ? "CreateJob" : "CreateArchiveEntry", FAILED(hr) ? hr : E_FAIL,
                            record->DeviceEntryID);
                written = 0;
            } else {
                // Only new mails are journalled, before their fields are written.
                if (!jobs) NoteNewEntry(run, entry, created.Get());
                written = jobs ? PutJobItem(run, entry, *record, created.Get(), archive.Get())
                               : PutEmailItem(run, entry, *record, created.Get(), archive.Get());
                // A new mail the server refused must not stay half made, or the next attempt would
                // leave two.
                if (!written && !jobs) created->Delete();
            }
        }
        // One failed record makes the result 0, but the loop still writes the rest.
        if (!written) result = 0;
    }
    DebugTrace(5, "%s: end\n", who);
    return result;
}

// Null and skipped entries take no part.
bool TakesPartInWriteBack(const ArchiveEntry* entry) { return entry && !entry->Skipped; }

} // namespace

int PutEmailsToOrlenta(RunContext& run, ArchiveEntry& entry) { return PutMailsOrJobs(run, entry, false); }

int PutJobsToOrlenta(RunContext& run, ArchiveEntry& entry) { return PutMailsOrJobs(run, entry, true); }

int PutAllToOrlenta(RunContext& run)
{
    int result = 1;
    const ArchiveGroup& mail = run.Mail;
    for (INT_PTR i = 0; i < mail.GetSize(); i++) {
        ArchiveEntry* entry = mail.GetAt(i);
        // Only mail entries of types 0 to 3 are written, and only when their type is active.
        if (!TakesPartInWriteBack(entry) || entry->ArchiveType < 0 || entry->ArchiveType >= 4) continue;
        if (!mail.IsTypeActive[entry->ArchiveType]) continue;
        if (!PutEmailsToOrlenta(run, *entry)) result = 0;
    }
    // Only the first jobs entry is written.
    if (run.Jobs.GetSize() > 0 && TakesPartInWriteBack(run.Jobs.GetAt(0))) {
        if (!PutJobsToOrlenta(run, *run.Jobs.GetAt(0))) result = 0;
    }
    // The remaining groups are written in this order, after mails and jobs: addresses, tasks,
    // dates.
    const struct {
        const ArchiveGroup* group;
        int (*put)(RunContext&, ArchiveEntry&);
    } kinds[] = {{&run.Addresses, PutAddressesToOrlenta}, {&run.Tasks, PutTasksToOrlenta},
                 {&run.Dates, PutCalendarToOrlenta}};
    for (const auto& kind : kinds) {
        for (INT_PTR i = 0; i < kind.group->GetSize(); i++) {
            ArchiveEntry* entry = kind.group->GetAt(i);
            if (TakesPartInWriteBack(entry) && !kind.put(run, *entry)) result = 0;
        }
    }
    return result;
}

DWORD WINAPI PutToOrlentaThread(LPVOID parameter)
{
    RunContext& run = RunOf(parameter);
    // Each thread initialises COM for itself. SetThreadLanguage lets the error box appear in the
    // configured language.
    CoInitialize(nullptr);
    SetThreadLanguage();
    const int written = PutAllToOrlenta(run);
    if (run.SyncAccount) {
        // The account is released only after every write. A later OpenArchive then gets E_POINTER.
        run.SyncAccount->Release();
        run.SyncAccount = nullptr;
    }
    // The temporary folder is emptied after all writes, including receive files that were never
    // moved.
    DeleteFolderFiles(run.SyncTempFolder);
    if (!written) ShowErrorBox(run, IDS_SERVER_SAVE_FAILED);
    // The event is set only after ShowErrorBox has returned. The thread returns 1 whatever the
    // outcome.
    if (run.WriteBackDoneEvent) SetEvent(run.WriteBackDoneEvent);
    CoUninitialize();
    return 1;
}
