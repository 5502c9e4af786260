/*
 * Handles each item frame the device sends while a run receives: the record is checked to be
 * whole, parsed, answered with four zero bytes, and for a mail or job followed by its attachment
 * frames, which are written as files into the run's temporary folder. The record then goes to the
 * matching archive entry of its group, and the status line is advanced. Contacts, tasks and
 * appointments share ProcessItem, driven by an ItemKindInfo, while mails and jobs share
 * ProcessMail. A record passes to an entry only when assignment returns true; otherwise its
 * unique_ptr frees it. Each processor returns 1 on success and 0 after an error box.
 */
#include "receiveproc.h"

#include <memory>
#include <vector>

#include "archiveconfig.h"
#include "identries.h"
#include "itemframes.h"
#include "itemrecords.h"
#include "mailmessage.h"
#include "mysocket.h"
#include "resource.h"
#include "progressview.h"
#include "runcontext.h"
#include "settings.h"
#include "syncrecords.h"
#include "trace.h"
#include "uilanguage.h"

namespace {

// The one error shown by this file, for a damaged record, an unanswered frame and a failed
// attachment transfer alike.
const UINT kCommunicationError = 259;

// The names Windows gives to devices in every folder, with or without an extension.
bool IsDeviceName(const CString& name)
{
    // Only the part before the first dot counts, so "com1.txt" is checked as "com1".
    CString base = name;
    int dot = base.Find('.');
    if (dot >= 0) base = base.Left(dot);
    while (!base.IsEmpty() && (base[base.GetLength() - 1] == ' ')) base = base.Left(base.GetLength() - 1);
    // Compared without case after trailing spaces are cut, so "nul " and "Con" both match.
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* fixed : kFixed) {
        if (base.CompareNoCase(fixed) == 0) return true;
    }
    // COM or LPT with one digit, 0 included: "lpt0" and "COM9" are devices, "COM10" is not.
    if (base.GetLength() == 4 && base[3] >= '0' && base[3] <= '9') {
        CString stem = base.Left(3);
        if (stem.CompareNoCase("COM") == 0 || stem.CompareNoCase("LPT") == 0) return true;
    }
    return false;
}

// Contacts, tasks and appointments share one pattern; only these differ.
struct ItemKindInfo {
    // Only used to build trace texts and the ProcessData... prefix of their messages.
    const char* name;  // for the traces
    // String ID shown as the dialog's heading for each item of this kind.
    UINT heading;
    // String IDs for the status line when the device reported exactly one item of this kind, or
    // more.
    UINT one;
    UINT many;
    // Index into run.DeviceItemCounts for the total the device announced.
    int countIndex;
    // The tag set RecordIsWhole checks the payload against.
    const TagSet* tags;
};

// A record that cannot be read whole is a damaged frame: it is neither answered nor kept, and the
// run ends, so that neither side stores anything of it and the next run exchanges the item again.
bool RefuseDamagedRecord(RunContext& run, const char* who, const CByteBuffer& payload, const TagSet& tags)
{
    // False for a whole record, so the caller goes on; the frame is then answered only after
    // parsing.
    if (RecordIsWhole(payload.Data(), payload.Size(), tags)) return false;
    DebugTrace(1, "%s failed: damaged record (%u bytes)\n", who, (unsigned)payload.Size());
    // True tells the caller to return 0 without sending an answer.
    ShowErrorBox(run, kCommunicationError);
    return true;
}

// The acknowledgement of one frame: four zero bytes; true only when all four were sent.
bool AnswerFrame(RunContext& run)
{
    const uint32_t zero = 0;
    return run.DeviceSocket.SendDataEx(&zero, sizeof zero) == static_cast<int>(sizeof zero);
}

// Picks the ID helper by record type; tasks and appointments share AddReceivedItemID.
void AddReceivedID(const CMailMessage& r, ArchiveEntry& e, bool deleted) { AddReceivedMailID(r, e, deleted); }
void AddReceivedID(const CSyncAddressRecord& r, ArchiveEntry& e, bool deleted) { AddReceivedAddrID(r, e, deleted); }
void AddReceivedID(const CSyncTaskRecord& r, ArchiveEntry& e, bool deleted) { AddReceivedItemID(r, e, deleted); }
void AddReceivedID(const CSyncCalendarRecord& r, ArchiveEntry& e, bool deleted) { AddReceivedItemID(r, e, deleted); }

// The first entry whose archive holds the record's server ID and whose archive type matches
// decides where the record goes. Only a record with no server ID, or with no such entry, falls to
// the group's default archive.
template <class Record>
bool AssignReceived(ArchiveGroup& group, Record* record, INT_PTR index)
{
    // An empty server ID skips the search and goes straight to the default archive.
    if (!record->ServerID.IsEmpty()) {
        for (INT_PTR i = 0; i < group.GetSize(); i++) {
            ArchiveEntry* entry = group.GetAt(i);
            if (!entry) continue;
            if (!IsServerIDInArchive(record->ServerID, entry->GetPath())) continue;
            if (record->ArchiveType != entry->ArchiveType) continue;
            if (entry->SyncType != SyncServerToDevice) {
                // The entry now owns the record; returning true tells the caller to release it.
                entry->AddDeviceItem(record, index);
                return true;
            }
            // One way from the server: only a deletion on the device is worth remembering.
            if (record->Deleted == 1) AddReceivedID(*record, *entry, true);
            // False even after remembering a deletion, so the caller still frees the record.
            return false;
        }
    }
    // Type 0 takes the group's default archive, any other type the default of that type; with
    // neither, the record is dropped.
    ArchiveEntry* entry = record->ArchiveType != 0 ? GetDefaultArchiveOfType(group, record->ArchiveType)
                                                   : GetDefaultArchive(group);
    if (!entry) return false;
    if (entry->SyncType == SyncServerToDevice) {
        // Unlike the matched case above, every record's ID is remembered here, flagged as deleted
        // when Deleted is nonzero.
        AddReceivedID(*record, *entry, record->Deleted != 0);
        return false;
    }
    // A type-0 record takes the default entry's type, so later steps see a real archive type.
    record->ArchiveType = entry->ArchiveType;
    entry->AddDeviceItem(record, index);
    return true;
}

// Shared body for contacts, tasks and appointments; `read` parses into the record, `assign` places
// it in `group`.
template <class Record>
int ProcessItem(RunContext& run, const ItemKindInfo& kind, const CByteBuffer& payload, int* counter,
                void (*read)(const uint8_t*, size_t, Record&), bool (*assign)(ArchiveGroup&, Record*, INT_PTR),
                ArchiveGroup& group)
{
    // Allocated before any check so every early return frees it through the unique_ptr.
    std::unique_ptr<Record> record(new Record);
    // While the run is closing, the heading is left as it is.
    if (!run.ClosingFlag) ShowPhaseText(kind.heading);
    if (RefuseDamagedRecord(run, CString("ProcessData") + kind.name, payload, *kind.tags)) return 0;
    read(payload.Data(), payload.Size(), *record);
    // The answer follows a successful parse; a send failure ends the item before it is stored.
    if (!AnswerFrame(run)) {
        DebugTrace(1, "ProcessData%s failed 1\n", kind.name);
        record.reset();
        ShowErrorBox(run, kCommunicationError);
        return 0;
    }
    DebugTrace(5, "ProcessData%s msg received successful:\n  |%d|\n  |%s|\n  Del: %d\n", kind.name,
               (int)record->DeviceNumber, (LPCSTR)record->ServerID, (int)record->Deleted);
    // Released only when the entry took it; otherwise the unique_ptr deletes it on return.
    if (assign(group, record.get(), -1)) record.release();  // the entry owns it now

    // Counts every received item, whether an entry kept it or not.
    ++*counter;
    LONG total = run.DeviceItemCounts[kind.countIndex];
    // Nothing shown when the device announced no total; with 1 the singular text is used, e.g.
    // counter 3 of total 10 uses `many`.
    if (total > 0) ShowProgressText(run, total == 1 ? kind.one : kind.many, *counter, total);
    return 1;
}

// Receives exactly `size` bytes of attachment data in pieces of at most 4096 bytes and writes them
// to `file` while it is open. A piece that cannot be written closes the file, but the rest is still
// taken off the connection so that the next frame is read where it starts. False when the
// connection fails.
bool ReceiveAttachmentData(CMySocket& socket, DWORD size, HANDLE& file, bool& writeFailed, DWORD& writeError)
{
    std::vector<char> piece(LinkPieceSize);
    DWORD left = size;
    while (left > 0) {
        // With 4096-byte pieces, 10000 bytes arrive as 4096, 4096 and 1808.
        int want = static_cast<int>(left < LinkPieceSize ? left : LinkPieceSize);
        int got = socket.RecvDataEx(piece.data(), want);
        if (got <= 0) return false;
        // A short read is treated like a failure: the remaining bytes can no longer be counted.
        if (got != want) return false;  // the device closed the connection inside the data
        // An invalid handle means the file was never created or was closed after a failed write;
        // the bytes are then read and dropped.
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!WriteFile(file, piece.data(), static_cast<DWORD>(got), &written, nullptr) ||
                written != static_cast<DWORD>(got)) {
                // Only the first failure is recorded, because the handle is invalid for every
                // later piece.
                writeError = GetLastError();
                writeFailed = true;
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
            }
        }
        left -= static_cast<DWORD>(got);
    }
    return true;
}

// An attachment that is not stored still counts: the user must learn that the run was incomplete.
void AttachmentLost(RunContext& run, const char* who, const char* why, const CString& name)
{
    // Traces the reason and counts the loss; the mail itself is still kept.
    DebugTrace(1, "%s attachment not stored (%s): %s\n", who, why, (LPCSTR)name);
    ++run.AttachmentErrorCount;
}

// Takes in the mail's attachment frames. 0 when the connection fails, the caller then aborts.
int ReceiveAttachments(RunContext& run, const char* who, CMailMessage& mail, LONG count)
{
    CMySocket& socket = run.DeviceSocket;
    CString safeEntryID;
    // An empty entry ID is accepted here; an unusable one means no attachment of this mail is
    // stored, though all frames are still read.
    bool entryIDUsable = MakeSafeFileNamePart(mail.DeviceEntryID, safeEntryID, true);
    for (LONG i = 0; i < count; i++) {
        uint8_t headerBytes[sizeof(ItemHeader)] = {};
        // Each attachment is a header, an info record of PayloadSize bytes, then DataFollows bytes
        // of data.
        if (socket.RecvDataEx(headerBytes, sizeof headerBytes) < static_cast<int>(sizeof headerBytes)) {
            DebugTrace(1, "%s failed 2\n", who);
            return 0;
        }
        ItemHeader header = DecodeItemHeader(headerBytes);
        // Zero or over MaxItemPayload aborts before the allocation below, which is sized by this
        // value.
        if (header.PayloadSize == 0 || header.PayloadSize > MaxItemPayload) {
            DebugTrace(1, "%s failed 3\n", who);
            return 0;
        }
        std::vector<uint8_t> info(header.PayloadSize);
        if (socket.RecvDataEx(info.data(), static_cast<int>(info.size())) != static_cast<int>(info.size())) {
            DebugTrace(1, "%s failed 3\n", who);
            return 0;
        }
        AttachmentInfo att = ReadAttachmentInfo(info.data(), info.size());
        // A size the info could not give, or an info record that is not whole, aborts the whole
        // mail.
        if (!att.SizeValid || !RecordIsWhole(info.data(), info.size(), AttachmentTagSet)) {
            DebugTrace(1, "%s failed 3\n", who);
            return 0;
        }

        CString safeName;
        // A name is usable only when the entry ID is too, since both form the file name.
        bool nameUsable = entryIDUsable && MakeSafeFileNamePart(att.FileName, safeName);
        CString path;
        HANDLE file = INVALID_HANDLE_VALUE;
        // A file is created only when DataFollows agrees with the size: data announced with size
        // 0, or a size with no data, gets no file.
        if (nameUsable && att.DataFollows == (att.Size > 0)) {
            // The result is not checked; a folder that already exists is fine.
            CreateDirectoryA(run.SyncTempFolder, nullptr);
            // Folder, attachment index, entry ID and name: folder "C:\T\", index 2, ID "AB" and
            // name "x.doc" give "C:\T\2ABx.doc"; the index keeps two attachments of one mail with
            // the same name apart.
            path.Format("%s%d%s%s", (LPCSTR)run.SyncTempFolder, (int)i, (LPCSTR)safeEntryID, (LPCSTR)safeName);
            // CREATE_ALWAYS replaces a file left under the same path; share mode 0 keeps it
            // exclusive while written.
            file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        // Taken at once, before later calls can change the last error.
        DWORD createError = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        bool writeFailed = false;
        DWORD writeError = 0;
        // Data is taken off the connection even with no file, so the next header is read where it
        // starts.
        if (att.DataFollows && !ReceiveAttachmentData(socket, att.Size, file, writeFailed, writeError)) {
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            // A partly written file is removed before the mail is given up.
            if (!path.IsEmpty()) DeleteFileA(path);
            DebugTrace(1, "%s failed 4\n", who);
            return 0;
        }

        // The checks run in this order, so each lost attachment is counted exactly once, with the
        // first reason that applies.
        if (!nameUsable) {
            AttachmentLost(run, who, "unusable name", att.FileName);
        } else if (att.Size > 0 && !att.DataFollows) {
            AttachmentLost(run, who, "no data from the device", att.FileName);
        } else if (file == INVALID_HANDLE_VALUE && !writeFailed) {
            DebugTrace(1, "%s CreateFile failed %d\n", who, (int)createError);
            AttachmentLost(run, who, "file not created", att.FileName);
        } else if (writeFailed) {
            // The handle was already closed by ReceiveAttachmentData; only the partial file
            // remains to remove.
            DeleteFileA(path);
            if (strcmp(who, "ProcessDataJob") == 0)
                DebugTrace(1, "ProcessDataJob WriteFile failed %d\n", (int)writeError);
            else
                DebugTrace(1, "ProcessDataEMail failed 5 WriteFile %d\n", (int)writeError);
            AttachmentLost(run, who, "file not written", att.FileName);
        } else {
            // Closed before recording, so the stored path names a complete file; a size-0
            // attachment with no data is stored as an empty file.
            CloseHandle(file);
            MailAttachment stored;
            stored.FileName = att.FileName;
            stored.Path = path;
            stored.FileSize = static_cast<LONG>(att.Size);
            mail.Attachments.push_back(stored);
        }
    }
    return 1;
}

// `job` chooses the trace name, the target group and the progress numbers; the parsing and
// attachments are the same.
int ProcessMail(RunContext& run, bool job, const CByteBuffer& payload, int* counter)
{
    const char* who = job ? "ProcessDataJob" : "ProcessDataEMail";
    std::unique_ptr<CMailMessage> mail(new CMailMessage);
    if (!run.ClosingFlag) ShowPhaseText(IDS_COMPARING_MAIL);
    if (RefuseDamagedRecord(run, who, payload, MailTagSet)) return 0;
    LONG attachments = 0;
    // Also yields the number of attachment frames that follow this record.
    ReadMailRecord(payload.Data(), payload.Size(), *mail, &attachments);
    // With type 0, AssignReceived uses the group's default archive.
    if (job) mail->ArchiveType = 0;  // jobs carry no folder
    // The record is answered before its attachment frames are read.
    if (!AnswerFrame(run)) {
        DebugTrace(1, "%s failed 1\n", who);
        ShowErrorBox(run, kCommunicationError);
        return 0;
    }
    DebugTrace(5, "%s msg received successful:\n  |%s|\n  |%s|\n  Del: %d\n", who, (LPCSTR)mail->DeviceEntryID,
               (LPCSTR)mail->ServerID, (int)mail->Deleted);
    // A negative count aborts before any frame is read.
    if (attachments < 0 || !ReceiveAttachments(run, who, *mail, attachments)) {
        if (attachments < 0) DebugTrace(1, "%s failed 3\n", who);
        // Files already stored for this mail are removed, as the mail is discarded.
        for (const MailAttachment& stored : mail->Attachments) DeleteFileA(stored.Path);
        ShowErrorBox(run, kCommunicationError);
        return 0;
    }
    // Jobs go to run.Jobs, mails to run.Mail; released only when an entry kept it.
    if (AssignReceivedEmail(job ? run.Jobs : run.Mail, mail.get(), -1)) mail.release();
    DebugTrace(5, "%s Attachments ok\n", who);
    ++*counter;

    // With 10 mails and 3 jobs, the second job shows 10 - 3 + 2 = 9 of 10.
    LONG mails = run.DeviceItemCounts[DeviceCountMail];
    if (!job) {
        if (mails > 0) ShowProgressText(run, mails == 1 ? IDS_CHECKED_MAIL_ONE : IDS_CHECKED_MAIL_MANY, *counter, mails);
    } else {
        LONG jobs = run.DeviceItemCounts[DeviceCountJobs];
        if (jobs > 0) {
            // The device counts jobs among its mails, so the progress runs on from the mails.
            UINT id = jobs == 1 ? IDS_CHECKED_MAIL_ONE : IDS_CHECKED_MAIL_MANY;
            // If the device announced fewer mails than jobs, e.g. 0 mails and 3 jobs, jobs count
            // on their own: 2 of 3.
            if (mails < jobs)
                ShowProgressText(run, id, *counter, jobs);
            else
                ShowProgressText(run, id, mails - jobs + *counter, mails);
        }
    }
    return 1;
}

}  // namespace

// Trace of "..\..\a.": separators go to give "....a.", each ".." is cut to give "a.", then the
// trailing dot goes, leaving "a".
bool MakeSafeFileNamePart(const CString& name, CString& safe, bool allowEmpty)
{
    CString kept;
    for (int i = 0; i < name.GetLength(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Control characters and the characters Windows refuses in names are dropped; bytes of 128
        // and above are kept.
        if (c < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            continue;
        kept += static_cast<char>(c);
    }
    // Removing one ".." can join two dots into a new one, so repeat until none is left.
    for (int at = kept.Find(".."); at >= 0; at = kept.Find("..")) kept = kept.Left(at) + kept.Mid(at + 2);
    // Windows drops trailing dots and spaces, which would make two names one.
    while (!kept.IsEmpty() && (kept[kept.GetLength() - 1] == '.' || kept[kept.GetLength() - 1] == ' '))
        kept = kept.Left(kept.GetLength() - 1);
    while (!kept.IsEmpty() && kept[0] == ' ') kept = kept.Mid(1);
    if (kept.IsEmpty()) {
        safe.Empty();
        return allowEmpty && name.IsEmpty();
    }
    // Checked after cleaning: "c:on" becomes "con" and is refused.
    if (IsDeviceName(kept)) return false;
    safe = kept;
    return true;
}

CString FormatNumberGrouped(unsigned value)
{
    // Read once, on the first call; a later change of the user's locale is not seen.
    static char separator = 0;
    if (!separator) {
        char buffer[2] = "";
        // A two-byte buffer holds at most one separator character; while it stays empty, '.' is
        // used.
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buffer, 2);
        separator = buffer[0] ? buffer[0] : '.';
    }
    char digits[16];
    // Sixteen bytes hold the ten digits of any 32-bit unsigned value with its terminator.
    wsprintfA(digits, "%u", value);
    CString out;
    int n = lstrlenA(digits);
    for (int i = 0; i < n; i++) {
        // A separator goes before each digit that leaves a multiple of three: 1234567 gives
        // "1.234.567" at i = 1 and i = 4.
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// SetPhaseHeading may only store the text for the dialog's thread to show, so worker threads can
// call this for each item.
void ShowPhaseText(UINT id) { SetPhaseHeading(LoadUiString(id)); }

void ShowProgressText(const RunContext& run, UINT id, LONG done, LONG total)
{
    // Nothing is shown while the run is closing.
    if (run.ClosingFlag) return;
    CString format = LoadUiString(id);
    CString a = FormatNumberGrouped(static_cast<unsigned>(done));
    CString b = FormatNumberGrouped(static_cast<unsigned>(total));
    // The string table's text holds exactly two "%s"; anything else in it is shown as it stands.
    CString text;
    // The string table's text is never used as a format string: "%s of %s" with 1200 and 3400
    // becomes "1.200 of 3.400", and any other % in it stays as it is.
    int first = format.Find("%s");
    // The second "%s" is searched past the first, so "%s%s" still finds two.
    int second = first >= 0 ? format.Find("%s", first + 2) : -1;
    if (first >= 0 && second >= 0)
        text = format.Left(first) + a + format.Mid(first + 2, second - first - 2) + b + format.Mid(second + 2);
    else
        text = format;
    SetStatusLine(text);
}

// Typed entry points over AssignReceived, one per record kind.
bool AssignReceivedEmail(ArchiveGroup& group, CMailMessage* mail, INT_PTR index)
{
    return AssignReceived(group, mail, index);
}
bool AssignReceivedAddress(ArchiveGroup& group, CSyncAddressRecord* contact, INT_PTR index)
{
    return AssignReceived(group, contact, index);
}
bool AssignReceivedTask(ArchiveGroup& group, CSyncTaskRecord* task, INT_PTR index)
{
    return AssignReceived(group, task, index);
}
bool AssignReceivedDate(ArchiveGroup& group, CSyncCalendarRecord* appointment, INT_PTR index)
{
    return AssignReceived(group, appointment, index);
}

// The header is not used; mails and jobs share ProcessMail.
int ProcessDataEMail(RunContext& run, const ItemHeader&, const CByteBuffer& payload, int* counter)
{
    return ProcessMail(run, false, payload, counter);
}

int ProcessDataJob(RunContext& run, const ItemHeader&, const CByteBuffer& payload, int* counter)
{
    return ProcessMail(run, true, payload, counter);
}

// The kind's strings, count index and tag set are built once; ProcessItem does the rest into
// run.Addresses.
int ProcessDataAddress(RunContext& run, const ItemHeader&, const CByteBuffer& payload, int* counter)
{
    static const ItemKindInfo kind = {"Address", IDS_COMPARING_ADDR, IDS_CHECKED_ADDR_ONE, IDS_CHECKED_ADDR_MANY,
                                      DeviceCountAddresses, &AddressTagSet};
    return ProcessItem<CSyncAddressRecord>(run, kind, payload, counter, ReadAddressRecord, AssignReceivedAddress,
                                           run.Addresses);
}

// As for contacts, with the task strings, count and tag set, into run.Tasks.
int ProcessDataTask(RunContext& run, const ItemHeader&, const CByteBuffer& payload, int* counter)
{
    static const ItemKindInfo kind = {"Task", IDS_COMPARING_TASK, IDS_CHECKED_TASK_ONE, IDS_CHECKED_TASK_MANY,
                                      DeviceCountTasks, &TaskTagSet};
    return ProcessItem<CSyncTaskRecord>(run, kind, payload, counter, ReadTaskRecord, AssignReceivedTask, run.Tasks);
}

// As for contacts, with the appointment strings, count and tag set, into run.Dates.
int ProcessDataCalendar(RunContext& run, const ItemHeader&, const CByteBuffer& payload, int* counter)
{
    static const ItemKindInfo kind = {"Calendar", IDS_COMPARING_DATE, IDS_CHECKED_DATE_ONE, IDS_CHECKED_DATE_MANY,
                                      DeviceCountAppointments, &AppointmentTagSet};
    return ProcessItem<CSyncCalendarRecord>(run, kind, payload, counter, ReadCalendarRecord, AssignReceivedDate,
                                            run.Dates);
}
