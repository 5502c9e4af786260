/*
 * Loads, saves and sends to the device the ID files that carry server-to-device item pairs from
 * run to run, and keeps a journal so that a run cut short loses none of its pairs. At load time,
 * each file's fixed-size records go into the ID lists of the archive entries whose archive holds
 * them, and then the journal's records for that file are laid over them. During the run,
 * JournalIDRecord, JournalNewServerEntry and JournalNewItemSave append to the journal through one
 * shared handle guarded by a mutex. At the end, SaveAllFiles refills the lists of entries that
 * took no part, rewrites every file through a ".new" file, sends each file with CopyDatFile, and
 * then deletes the journal or marks it handed over. g_pairHints holds the hints read at load time
 * until ClearPairHints.
 */
#include "idfiles.h"

#include "idjournalformat.h"

#include "archiveconfig.h"
#include "identries.h"
#include "mysocket.h"
#include "owners.h"
#include "resource.h"
#include "runcontext.h"
#include "trace.h"
#include "uilib.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The file names come from IDFileName for each file code, so the loaders, the savers and the
// journal codes all name the same files.
const char* const kMailIn = IDFileName(IDFileMailIn);
const char* const kMailSent = IDFileName(IDFileMailSent);
const char* const kMailDeleted = IDFileName(IDFileMailDeleted);
const char* const kJobs = IDFileName(IDFileJobs);
const char* const kAddresses = IDFileName(IDFileAddresses);
const char* const kTasks = IDFileName(IDFileTasks);
const char* const kDates = IDFileName(IDFileDates);
// The journal lies in the ID file folder, like the ID files (see PathOf).
const char kJournal[] = "IDJournal.dat";

// The type value for jobs in MailFileName and ReloadMailIDsFile. It differs from the mail types 1
// to 3, so the switch and the journal-code mapping can tell the two apart.
const int kJobType = 1000;
// Block size for reading the journal and for streaming a file to the device.
const DWORD kBlock = 4096;

// Set by SetIDFileFolder, always ending in a backslash; empty means the running program's own
// folder.
CString g_folderOverride;

// Types 1, 2 and 3 give the incoming, sent and deleted mail files, and kJobType gives the jobs
// file. Any other value gives null, which ReloadMailIDsFile checks and other callers exclude by
// range first.
const char* MailFileName(int type)
{
    switch (type) {
    case 1: return kMailIn;
    case 2: return kMailSent;
    case 3: return kMailDeleted;
    case kJobType: return kJobs;
    default: return nullptr;
    }
}

// IDFileFolder always ends in a backslash (or is empty), so plain concatenation forms the full
// path.
CString PathOf(const char* fileName) { return IDFileFolder() + fileName; }

HANDLE OpenForLoading(const CString& path)
{
    // OPEN_ALWAYS creates an empty file when none exists, so a first run reads zero records and
    // the loaders succeed instead of failing.
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file written anew takes the place of the old one only once it is complete: a run ended while
// it writes leaves the old file, never a part of the new one.
class SavingFile {
public:
    // The new content goes to path + ".new", which CREATE_ALWAYS empties first; the file at path
    // stays untouched until the destructor.
    explicit SavingFile(const CString& path)
        : m_path(path), m_file(CreateFileA(path + ".new", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    // Nothing is moved when the ".new" file could not be created, so the old file stays. The
    // handle is closed before the move because it does not share delete access, and a rename of
    // the open file would fail. MOVEFILE_WRITE_THROUGH returns only once the replacement is on
    // disk.
    ~SavingFile()
    {
        if (!m_file.IsOpen()) return;
        m_file.Close();
        if (!MoveFileExA(m_path + ".new", m_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            DebugTrace(1, "SavingFile: MoveFileEx failed %s %d\n", (LPCSTR)m_path, (int)GetLastError());
    }
    SavingFile(const SavingFile&) = delete;
    SavingFile& operator=(const SavingFile&) = delete;
    bool IsOpen() const { return m_file.IsOpen(); }
    HANDLE Get() const { return m_file.Get(); }

private:
    CString m_path;
    FileHandle m_file;
};

// Records are plain structs read byte for byte. A short read at the end of a file, from a record
// cut off mid-write, returns false and ends the caller's loop, so only whole records load.
template <class Record>
bool ReadRecord(HANDLE file, Record& record)
{
    DWORD read = 0;
    return ReadFile(file, &record, sizeof record, &read, nullptr) && read == sizeof record;
}

// A partial write counts as a failure, just as a failed call does.
template <class Record>
bool WriteRecord(HANDLE file, const Record& record)
{
    DWORD written = 0;
    return WriteFile(file, &record, sizeof record, &written, nullptr) && written == sizeof record;
}

// A record's server ID as the run forms server IDs: files of earlier runs may hold absolute paths.
// The journal's notes of entries and saves hold the server's own paths, which are kept as they are.
enum class StoredText { ServerID, ServerPath };

// The text length within the fixed-size field comes from IDTextLength. For ServerID text,
// StoredServerID turns an old absolute path into the path below the archive root. ServerPath text
// is kept verbatim.
CString StoredIDText(const char* field, size_t size, StoredText kind)
{
    const CString text(field, static_cast<int>(IDTextLength(field, size)));
    return kind == StoredText::ServerID ? StoredServerID(text) : text;
}

// Builds a mail or job record owned by the caller. MAILIDS carries no checksum, so the record's
// Checksum starts at 0; NoDeviceCopy comes from the flag bit.
IDEntry* MailEntryFrom(const MAILIDS& r, StoredText kind = StoredText::ServerID)
{
    auto* entry = new IDEntry;
    entry->SetWithTimes(CString(r.DeviceEntryID, static_cast<int>(IDTextLength(r.DeviceEntryID, sizeof r.DeviceEntryID))),
                        StoredIDText(r.ServerID, sizeof r.ServerID, kind), 0, r.Time1Low, r.Time1High, r.Time2Low,
                        r.Time2High, (r.Flags & IDFlagNoDeviceCopy) != 0);
    return entry;
}

IDEntry* ItemEntryFrom(const ITEMIDS& r, StoredText kind = StoredText::ServerID)
{
    auto* entry = new IDEntry;
    // true means the record is looked up by DeviceNumber, as for contacts, tasks and appointments.
    entry->KeyKind = true;
    entry->DeviceNumber = r.DeviceNumber;
    entry->ServerID = StoredIDText(r.ServerID, sizeof r.ServerID, kind);
    // Lower-cased so that lookups and comparisons with lower-cased server IDs match.
    entry->ServerID.MakeLower();
    entry->Checksum = r.Checksum;
    entry->NoDeviceCopy = (r.Flags & IDFlagNoDeviceCopy) != 0;
    return entry;
}

// Two flag bits go into a file record: NoDeviceCopy from the ID record and OneWay from the entry's
// sync type. The loaders read back only NoDeviceCopy.
uint32_t FlagsOf(const IDEntry& id, const ArchiveEntry& entry)
{
    return (id.NoDeviceCopy ? uint32_t(IDFlagNoDeviceCopy) : 0u) |
           (entry.SyncType == SyncServerToDevice ? uint32_t(IDFlagOneWay) : 0u);
}

// Which rule decides what a failed run keeps of a list.
enum class RecordRule { Common, DeletedItems, Jobs };

// After a failed run a record that no longer ties both sides together is dropped.
bool SkipAfterError(const RunContext& run, const IDEntry& id, RecordRule rule)
{
    // After a successful run every record is written.
    const bool failed = run.ErrorFlag != 0;
    if (!failed) return false;
    if (rule == RecordRule::DeletedItems) return !id.IsSavable(failed);
    // A job's record never holds a server ID: the server carries a job out as it is handed in. The
    // record stands for that handover until the handheld confirms the deletion request; dropped
    // after a failed run, the handheld would offer the job again and it would be sent twice.
    if (rule == RecordRule::Jobs) return id.DeviceEntryID.IsEmpty();
    // Common rule: the record's key (device number or entry ID, as KeyKind chooses) and its server
    // ID must both be set. For example, a contact with DeviceNumber 0 is dropped, and so is a mail
    // with an entry ID but no server ID.
    bool keySet = id.KeyKind ? id.DeviceNumber != 0 : !id.DeviceEntryID.IsEmpty();
    return !keySet || id.ServerID.IsEmpty();
}

MAILIDS MailRecordWithFlags(const IDEntry& id, uint32_t flags)
{
    // Each FILETIME is stored as two DWORD halves; MailEntryFrom joins them again through
    // SetWithTimes.
    MAILIDS r;
    PutIDText(r.DeviceEntryID, sizeof r.DeviceEntryID, id.DeviceEntryID);
    PutIDText(r.ServerID, sizeof r.ServerID, id.ServerID);
    r.Flags = flags;
    r.Time1Low = id.Time1.dwLowDateTime;
    r.Time1High = id.Time1.dwHighDateTime;
    r.Time2Low = id.Time2.dwLowDateTime;
    r.Time2High = id.Time2.dwHighDateTime;
    return r;
}

MAILIDS MailRecordOf(const IDEntry& id, const ArchiveEntry& entry) { return MailRecordWithFlags(id, FlagsOf(id, entry)); }

ITEMIDS ItemRecordOf(const IDEntry& id, const ArchiveEntry& entry)
{
    ITEMIDS r;
    r.DeviceNumber = id.DeviceNumber;
    PutIDText(r.ServerID, sizeof r.ServerID, id.ServerID);
    r.Flags = FlagsOf(id, entry);
    r.Checksum = id.Checksum;
    return r;
}

void WriteMailRecords(const RunContext& run, HANDLE file, const ArchiveEntry& entry, RecordRule rule)
{
    // The guard holds the entry's ID-list lock for the whole walk, so an append from another
    // thread cannot change the list while it is written.
    IDListGuard guard(entry);
    for (INT_PTR i = 0; i < entry.IDList.GetSize(); i++) {
        const auto& id = *static_cast<const IDEntry*>(entry.IDList.GetAt(i));
        if (SkipAfterError(run, id, rule)) continue;
        // A failed write ends only this entry's records; the caller goes on with the next entry.
        if (!WriteRecord(file, MailRecordOf(id, entry))) return;  // the next entry is still tried
    }
}

void WriteItemRecords(const RunContext& run, HANDLE file, const ArchiveEntry& entry)
{
    IDListGuard guard(entry);
    for (INT_PTR i = 0; i < entry.IDList.GetSize(); i++) {
        const auto& id = *static_cast<const IDEntry*>(entry.IDList.GetAt(i));
        if (SkipAfterError(run, id, RecordRule::Common)) continue;
        if (!WriteRecord(file, ItemRecordOf(id, entry))) return;
    }
}

// The journal: the ID records a run makes as it writes to the server or the handheld takes an item,
// and the notes of server entries it is making (layout in idjournalformat.h). The files are written
// only at the end of a run; a run that ends before that (the program ended, the machine off) leaves its
// work in the journal, and the next run's loaders lay it over the files. A complete save makes it
// redundant.
bool IsMailType(int code) { return code >= IDFileMailIn && code <= IDFileMailDeleted; }

using idjournal::Hint;
using idjournal::NewEntry;
using idjournal::SaveBegun;

// The hints of the run: lower-cased server ID to (device number, checksum).
std::unordered_map<std::string, std::pair<LONG, DWORD>> g_pairHints;

// Maps an entry to the code of the ID file its records go to, or IDFileEnd when its records are
// not journalled. A type-3 mail entry counts only when it is the group's trash archive. Only the
// first Jobs entry counts. Address, task and date entries count only with ArchiveType 0, the same
// entries that SaveItemIDsFile writes. For example, a Tasks entry with ArchiveType 0 gives
// IDFileTasks, and with any other type IDFileEnd.
int JournalCodeOf(const RunContext& run, const ArchiveEntry& entry)
{
    const ArchiveGroup& mail = run.Mail;
    for (INT_PTR i = 0; i < mail.GetSize(); i++) {
        if (mail.GetAt(i) != &entry) continue;
        // Only the trash archive's records go into the deleted-mail file (see LoadMailIDsFile and
        // SaveMailIDsFile), so any other type-3 entry gives IDFileEnd.
        if (entry.ArchiveType == 3) return FindTrashArchive(mail) == &entry ? IDFileMailDeleted : IDFileEnd;
        return IsMailType(entry.ArchiveType) ? entry.ArchiveType : IDFileEnd;
    }
    if (run.Jobs.GetSize() > 0 && run.Jobs.GetAt(0) == &entry) return IDFileJobs;
    const struct {
        const ArchiveGroup* group;
        int code;
    } items[] = {{&run.Addresses, IDFileAddresses}, {&run.Tasks, IDFileTasks}, {&run.Dates, IDFileDates}};
    for (const auto& kind : items) {
        for (INT_PTR i = 0; i < kind.group->GetSize(); i++)
            if (kind.group->GetAt(i) == &entry) return entry.ArchiveType == 0 ? kind.code : IDFileEnd;
    }
    return IDFileEnd;
}

// Hands every journal record to `take` (code, record), oldest first; a record cut short by the end of
// the run that wrote it ends the journal.
template <class Take>
void ReadWholeJournal(Take take)
{
    const CString path = PathOf(kJournal);
    // A missing journal means no records, and this check avoids a failing open.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    // FILE_SHARE_WRITE lets the read open succeed while AppendToJournal's handle is still open for
    // writing.
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return;
    std::string bytes;
    char block[kBlock];
    DWORD read = 0;
    while (ReadFile(file.Get(), block, sizeof block, &read, nullptr) && read > 0) bytes.append(block, read);
    // ReadJournal returns the number of bytes that form whole records. Anything beyond that is a
    // tail cut short, which is logged and ignored. Each IDEntry passed to take becomes the
    // callback's to keep or delete.
    const size_t whole = idjournal::ReadJournal(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [&](const idjournal::Record& record) {
            // Notes of new entries and of saves hold server paths as written, so StoredServerID
            // does not convert them.
            const StoredText kind =
                (record.code & (NewEntry | SaveBegun)) ? StoredText::ServerPath : StoredText::ServerID;
            take(record.code, record.isMail ? MailEntryFrom(record.mail, kind) : ItemEntryFrom(record.item, kind));
        });
    if (whole != bytes.size())
        DebugTrace(1, "ReadJournal: ends at %d of %d bytes\n", static_cast<int>(whole), static_cast<int>(bytes.size()));
}

// The records of the file with this code.
template <class Take>
void ReadJournal(int code, Take take)
{
    // Only records of exactly this code reach take; all others are deleted here. A code combined
    // with Hint, NewEntry or SaveBegun therefore reaches only callers that ask for that combined
    // code.
    ReadWholeJournal([&](int recordCode, IDEntry* record) {
        if (recordCode == code)
            take(record);
        else
            delete record;
    });
}

// The journal stays open from its first record of a run until the run's end deletes it: an open and
// close per record would cost more than the record's own write. Each record is still one write, which
// the system keeps when the program ends.
struct OpenJournal {
    // Guards path and file across the threads that append records and the code that closes,
    // rewrites or deletes the journal.
    std::mutex lock;
    CString path;
    std::unique_ptr<FileHandle> file;
};

OpenJournal& Journal()
{
    // Never deleted, so no destructor runs for it at process exit.
    static OpenJournal* journal = new OpenJournal; // outlives the threads that write it
    return *journal;
}

void AppendToJournal(const void* bytes, size_t size)
{
    OpenJournal& journal = Journal();
    std::lock_guard<std::mutex> hold(journal.lock);
    const CString path = PathOf(kJournal);
    // The file is reopened when there is no handle, when the last write failed, or when
    // IDFileFolder now gives another path, for example after SetIDFileFolder.
    if (!journal.file || !journal.file->IsOpen() || journal.path != path) {
        // FILE_APPEND_DATA puts every write at the end of the file, whatever the position.
        // OPEN_ALWAYS creates the journal with its first record.
        journal.file.reset(new FileHandle(CreateFileA(path, FILE_APPEND_DATA,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
        journal.path = path;
    }
    DWORD written = 0;
    if (!journal.file->IsOpen() ||
        !WriteFile(journal.file->Get(), bytes, static_cast<DWORD>(size), &written, nullptr) || written != size) {
        DebugTrace(1, "AppendToJournal: failed %s %d\n", (LPCSTR)path, (int)GetLastError());
        // After a failed write the handle is dropped, so the next record tries a fresh open.
        journal.file.reset();
    }
}

void CloseJournal()
{
    OpenJournal& journal = Journal();
    std::lock_guard<std::mutex> hold(journal.lock);
    // Called before the journal is rewritten or deleted, so that no handle is left open on the old
    // file.
    journal.file.reset();
}

template <class Record>
void AppendToJournal(int code, const Record& record)
{
    // Each encoded record is a header followed by a record whose size depends on the code;
    // SettleServerEntries relies on that size to cut the file into records.
    const std::string bytes = idjournal::EncodeRecord(code, record);
    AppendToJournal(bytes.data(), bytes.size());
}

// New server entries whose ID record never followed, in the order they were made.
struct UnfinishedNote {
    int code;
    CString fileName;
    // Counts every record ReadJournal yields, the same way SettleServerEntries counts when it
    // drops records.
    size_t index;  // of the note among the journal's records
};

std::vector<UnfinishedNote> UnfinishedNotes()
{
    std::vector<UnfinishedNote> made;
    size_t index = 0;
    // Each NewEntry note is removed by the first later ID record of the same code whose server ID
    // starts with the note's relative path and has no backslash after it. For example, path "a\b"
    // is matched by "a\b7" but not by "a\b\c". RelativeArchivePath lower-cases, so the prefix
    // matches the lower-cased record IDs.
    ReadWholeJournal([&](int code, IDEntry* record) {
        if (code & NewEntry) {
            made.push_back({code & ~NewEntry, record->ServerID, index});
        } else if (!(code & SaveBegun)) {
            // A mail's server ID is its entry's path with the entry's counters behind it.
            for (size_t i = 0; i < made.size(); i++) {
                const CString path = RelativeArchivePath(made[i].fileName);
                if (made[i].code == code && !path.IsEmpty() && record->ServerID.Left(path.GetLength()) == path &&
                    record->ServerID.Find('\\', path.GetLength()) < 0) {
                    made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        }
        // index counts every record, including save notes and records that match nothing.
        index++;
        delete record;
    });
    return made;
}

// (code, file name) of the entries above.
std::vector<std::pair<int, CString>> UnfinishedEntries()
{
    // The same notes, without their positions in the journal.
    std::vector<std::pair<int, CString>> made;
    for (const UnfinishedNote& note : UnfinishedNotes()) made.emplace_back(note.code, note.fileName);
    return made;
}

// A journal record stands for the newest state of its item: it takes the place of the records of
// the same item that the file held.
void ReplaceRecord(ArchiveEntry& entry, IDEntry* record)
{
    // With a server ID, at most four records of that ID are removed. Without one, the record whose
    // device entry ID matches is removed. A record with neither is simply appended.
    // RemoveIDByServerID takes the ID-list lock itself, so the guard is taken only for the append.
    if (!record->ServerID.IsEmpty()) {
        for (int n = 0; n < 4 && entry.FindIDByServerID(record->ServerID); n++)
            RemoveIDByServerID(entry, record->ServerID);
    } else if (!record->DeviceEntryID.IsEmpty()) {
        entry.RemoveIDByEntryID(record->DeviceEntryID);
    }
    IDListGuard guard(entry);
    // The list takes ownership of the record.
    entry.IDList.Add(record);
}

void ApplyJournal(ArchiveGroup& group, int code)
{
    // Each journal record goes to the first active entry whose archive holds its server ID. A
    // record that no entry takes is deleted, just as unmatched file records are.
    ReadJournal(code, [&group](IDEntry* record) {
        for (INT_PTR i = 0; i < group.GetSize(); i++) {
            ArchiveEntry* entry = group.GetAt(i);
            if (!entry || !entry->IsActive || !IsServerIDInArchive(record->ServerID, entry->GetPath())) continue;
            ReplaceRecord(*entry, record);
            return;
        }
        delete record;
    });
}

void ApplyJournal(ArchiveEntry& entry, int code)
{
    // A single entry, the trash or the jobs entry, takes every record of the code without an
    // archive check.
    ReadJournal(code, [&entry](IDEntry* record) { ReplaceRecord(entry, record); });
}

// Records of the last run that no archive of this run takes are gone after the run: the items they
// paired count as new on both sides then. Such a loss is said, with why.
void TraceDropped(const char* loader, const CString& path, int dropped)
{
    if (dropped > 0)
        DebugTrace(3, "%s: %d records of %s dropped: their server IDs lie in no active archive of the run\n", loader,
                   dropped, (LPCSTR)path);
}

void AppendToList(ArchiveEntry& entry, IDEntry* record)
{
    IDListGuard guard(entry);
    entry.IDList.Add(record);
}

bool LoadItemIDsFile(ArchiveGroup& group, const char* fileName, int code, const char* loader)
{
    CString path = PathOf(fileName);
    // A missing file is created empty, so false means only that the file could not be opened or
    // created.
    FileHandle file(OpenForLoading(path));
    if (!file.IsOpen()) {
        DebugTrace(1, "%s: CreateFile failed %s %d\n", loader, (LPCSTR)path, (int)GetLastError());
        return false;
    }
    ITEMIDS r;
    int dropped = 0;
    while (ReadRecord(file.Get(), r)) {
        IDEntry* record = ItemEntryFrom(r);
        // AddIDToMatchingEntry keeps the record only when an active entry's archive holds it;
        // otherwise the record is deleted here.
        if (!AddIDToMatchingEntry(group, record)) {
            delete record;
            dropped++;
        }
    }
    TraceDropped(loader, path, dropped);
    // The journal comes after the file, so its newer records take the place of the file's records
    // for the same items.
    ApplyJournal(group, code);
    // Hint records from an earlier interrupted run map a lower-cased server ID to a device number
    // and checksum. A later hint for the same ID overwrites an earlier one.
    ReadJournal(code | Hint, [](IDEntry* record) {
        g_pairHints[std::string(static_cast<LPCSTR>(record->ServerID))] = {record->DeviceNumber, record->Checksum};
        delete record;
    });
    return true;
}

void SaveItemIDsFile(const RunContext& run, const ArchiveGroup& group, const char* fileName, const char* writer)
{
    CString path = PathOf(fileName);
    SavingFile file(path);
    if (!file.IsOpen()) {
        DebugTrace(1, "%s: CreateFile failed %s %d\n", writer, (LPCSTR)path, (int)GetLastError());
        return;
    }
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        // Only ArchiveType 0 entries are written, matching JournalCodeOf; all entries of the group
        // go into the one file, in group order.
        if (entry && entry->ArchiveType == 0) WriteItemRecords(run, file.Get(), *entry);
    }
}

void EmptyLists(ArchiveEntry& entry)
{
    entry.ClearIDList();
    entry.ClearRemovedIDList();
}

// An entry that was skipped or inactive has no current ID list; its records must come from the
// last files so that a save does not lose them.
bool TookNoPart(const ArchiveEntry& entry) { return entry.Skipped || !entry.IsActive; }

void SaveItemGroup(RunContext& run, ArchiveGroup& group, const char* fileName, int code, void (*save)(RunContext&))
{
    if (!group.IsGroupActive) return;
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        // Entries that took part keep the lists they built during the run.
        if (!entry || !TookNoPart(*entry)) continue;
        entry->ClearIDList();
        // The list is refilled with this entry's records from the last file and the journal before
        // the file is rewritten.
        ReloadItemIDsFile(group, *entry, fileName);
    }
    save(run);
    // Runs after save has returned, when the SavingFile has already replaced the file on disk.
    CopyIDFileToDevice(run, fileName, code);
}

bool SendEndMarker(RunContext& run)
{
    // A header with code 0 and size 0 ends the transfer. Success requires SendDataEx to send every
    // byte of the header.
    DatFileHeader end = {0, 0};
    return run.DeviceSocket.SendDataEx(&end, sizeof end) == static_cast<int>(sizeof end);
}

// A missing file ends the run: nothing further can be kept consistent on the device.
void EndRunForMissingFile(RunContext& run, DWORD error)
{
    // Counted so that SaveAllFiles does not treat the files as handed over.
    run.IDFileTransferFailures++;
    // When the file simply does not exist, no message is shown. Any other error shows one and
    // marks it shown, so that SaveAllFiles adds no second message.
    if (error != ERROR_FILE_NOT_FOUND) {
        ShowQuilletMessage(run.DialogWindow, IDS_DEVICE_SAVE_FAILED, MB_ICONSTOP);
        run.IDFileFailureShown = true;
    }
    // The quit message and the closed dialog end the run.
    PostQuitMessage(0);
    if (HWND dialog = run.DialogWindow) SendMessageA(dialog, WM_CLOSE, 0, 0);
}

}  // namespace

CString IDFileFolder()
{
    if (!g_folderOverride.IsEmpty()) return g_folderOverride;
    char path[MAX_PATH] = "";
    // For example, "C:\q\app.exe" gives "C:\q\". With no backslash, ReverseFind gives -1 and the
    // result is empty.
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    CString folder(path, static_cast<int>(n));
    return folder.Left(folder.ReverseFind('\\') + 1);
}

void SetIDFileFolder(const CString& folder)
{
    g_folderOverride = folder;
    // A trailing backslash is added so that PathOf can concatenate; an empty folder clears the
    // override.
    if (!g_folderOverride.IsEmpty() && g_folderOverride[g_folderOverride.GetLength() - 1] != '\\')
        g_folderOverride += '\\';
}

bool LoadMailIDsFile(RunContext& run, int type)
{
    if (type < 1 || type > 3) return false;
    ArchiveEntry* trash = nullptr;
    // With no active trash archive there is nothing to load, which counts as success.
    if (type == 3) {
        trash = FindTrashArchive(run.Mail);
        if (!trash || !trash->IsActive) return true;
    }
    CString path = PathOf(MailFileName(type));
    FileHandle file(OpenForLoading(path));
    if (!file.IsOpen()) {
        DebugTrace(1, "LoadMailIDsFile: CreateFile failed %s %d\n", (LPCSTR)path, (int)GetLastError());
        return false;
    }
    MAILIDS r;
    int dropped = 0;
    while (ReadRecord(file.Get(), r)) {
        IDEntry* record = MailEntryFrom(r);
        // Every deleted-mail record goes to the trash entry without an archive check. Incoming and
        // sent records go to the entry whose archive holds them, and unmatched ones are dropped.
        if (trash) {
            AppendToList(*trash, record);
        } else if (!AddIDToMatchingEntry(run.Mail, record)) {
            delete record;
            dropped++;
        }
    }
    TraceDropped("LoadMailIDsFile", path, dropped);
    if (trash)
        ApplyJournal(*trash, type);
    else
        ApplyJournal(run.Mail, type);
    return true;
}

// Only the first Jobs entry takes records. It takes all of them, unfiltered, and then the
// journal's job records. False when there is no jobs entry or the file cannot be opened.
bool LoadJobIDsFile(RunContext& run)
{
    ArchiveEntry* jobs = run.Jobs.GetSize() > 0 ? run.Jobs.GetAt(0) : nullptr;
    if (!jobs) return false;
    CString path = PathOf(kJobs);
    FileHandle file(OpenForLoading(path));
    if (!file.IsOpen()) {
        DebugTrace(1, "LoadJobIDsFile: CreateFile failed %s %d\n", (LPCSTR)path, (int)GetLastError());
        return false;
    }
    MAILIDS r;
    while (ReadRecord(file.Get(), r)) AppendToList(*jobs, MailEntryFrom(r));
    ApplyJournal(*jobs, IDFileJobs);
    return true;
}

bool LoadAddrIDsFile(RunContext& run)
{
    return LoadItemIDsFile(run.Addresses, kAddresses, IDFileAddresses, "LoadAddrIDsFile");
}
bool LoadTaskIDsFile(RunContext& run) { return LoadItemIDsFile(run.Tasks, kTasks, IDFileTasks, "LoadTaskIDsFile"); }
bool LoadCalendarIDsFile(RunContext& run)
{
    return LoadItemIDsFile(run.Dates, kDates, IDFileDates, "LoadCalendarIDsFile");
}

void JournalIDRecord(const RunContext& run, const ArchiveEntry& entry, const IDEntry* record)
{
    if (!record) return;
    // Entries that JournalCodeOf does not map write nothing.
    const int code = JournalCodeOf(run, entry);
    if (code == IDFileEnd) return;
    // The guard holds the entry's lock while the record is read and encoded.
    IDListGuard guard(entry);
    // The record size for the code decides the layout: MAILIDS for mail and jobs, ITEMIDS for
    // contacts, tasks and appointments.
    if (idjournal::RecordSize(code) == sizeof(MAILIDS))
        AppendToJournal(code, MailRecordOf(*record, entry));
    else
        AppendToJournal(code, ItemRecordOf(*record, entry));
}

namespace {

void AppendNewEntry(int code, const CString& fileName)
{
    // A new-entry note keeps the file name in the ServerID field and leaves all other fields
    // empty. NewEntry is set in the code, so the loaders, which ask for plain codes, never take
    // the note as an ID record.
    MAILIDS r = {};
    PutIDText(r.DeviceEntryID, sizeof r.DeviceEntryID, "");
    PutIDText(r.ServerID, sizeof r.ServerID, fileName);
    r.Flags = 0;
    r.Time1Low = r.Time1High = r.Time2Low = r.Time2High = 0;
    AppendToJournal(code | NewEntry, r);
}

void AppendSaveNote(int code, const CString& archivePath, DWORD subjectChecksum)
{
    MAILIDS r = {};
    PutIDText(r.DeviceEntryID, sizeof r.DeviceEntryID, "");
    PutIDText(r.ServerID, sizeof r.ServerID, archivePath);
    r.Flags = 0;
    // UnfinishedSaves reads the subject checksum back from Time1Low and the time of the note from
    // Time2.
    r.Time1Low = subjectChecksum;
    r.Time1High = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    r.Time2Low = now.dwLowDateTime;
    r.Time2High = now.dwHighDateTime;
    AppendToJournal(code | SaveBegun, r);
}

} // namespace

void JournalNewServerEntry(const RunContext& run, const ArchiveEntry& entry, const CString& fileName)
{
    const int code = JournalCodeOf(run, entry);
    // Nothing is noted for entries without a journal code or with an empty name.
    if (code != IDFileEnd && !fileName.IsEmpty()) AppendNewEntry(code, fileName);
}

std::vector<CString> UnfinishedServerEntries()
{
    std::vector<CString> names;
    for (const auto& made : UnfinishedEntries()) names.push_back(made.second);
    return names;
}

void JournalNewItemSave(const RunContext& run, const ArchiveEntry& entry, const CString& subject)
{
    const int code = JournalCodeOf(run, entry);
    // Only address, task and date entries get save notes. The note holds the archive's path and a
    // checksum of the subject.
    if (code == IDFileTasks || code == IDFileDates || code == IDFileAddresses)
        AppendSaveNote(code, entry.GetPath(), idjournal::SubjectChecksum(subject));
}

std::vector<UnfinishedSave> UnfinishedSaves(int code)
{
    std::vector<UnfinishedSave> open;
    // Any later record of the same code, whether an ID record or a NewEntry note, clears the list,
    // so only save notes after the last such record stay open. For example, save A, then a record,
    // then save B gives only B. Hint records carry another code and clear nothing.
    ReadWholeJournal([&](int recordCode, IDEntry* record) {
        if (recordCode == (code | SaveBegun))
            open.push_back({record->ServerID, record->Time1.dwLowDateTime, record->Time2});
        else if ((recordCode & ~NewEntry) == code)
            open.clear();
        delete record;
    });
    return open;
}

void SettleServerEntries(const std::vector<CString>& fileNames)
{
    std::vector<size_t> settled;
    // File names are matched without regard to case, and every matching note is settled.
    for (const UnfinishedNote& note : UnfinishedNotes())
        for (const CString& name : fileNames)
            if (note.fileName.CompareNoCase(name) == 0) settled.push_back(note.index);
    // With no matching note the journal is left untouched.
    if (settled.empty()) return;
    // The journal is written anew without those notes and takes the old one's place whole.
    CloseJournal();
    const CString path = PathOf(kJournal);
    std::string bytes;
    {
        FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
        if (!file.IsOpen()) return;
        char block[kBlock];
        DWORD read = 0;
        while (ReadFile(file.Get(), block, sizeof block, &read, nullptr) && read > 0) bytes.append(block, read);
    }
    std::string kept;
    size_t index = 0, at = 0;
    idjournal::ReadJournal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           [&](const idjournal::Record& record) {
                               // Each record occupies a header plus the record size for its code.
                               // Bytes beyond the last whole record are never copied, so a cut-off
                               // tail is dropped here.
                               const size_t size = sizeof(DatFileHeader) + idjournal::RecordSize(record.code);
                               if (std::find(settled.begin(), settled.end(), index) == settled.end())
                                   kept.append(bytes, at, size);
                               at += size;
                               index++;
                           });
    {
        // The kept bytes replace the journal whole. An empty result still replaces it, with an
        // empty file.
        SavingFile file(path);
        DWORD written = 0;
        if (!file.IsOpen() ||
            (!kept.empty() && (!WriteFile(file.Get(), kept.data(), static_cast<DWORD>(kept.size()), &written, nullptr) ||
                               written != kept.size())))
            DebugTrace(1, "SettleServerEntries: failed %s %d\n", (LPCSTR)path, (int)GetLastError());
    }
}

void DeleteIDJournal()
{
    // Closing first means the next append opens a fresh file instead of writing to the deleted
    // one.
    CloseJournal();
    DeleteFileA(PathOf(kJournal));
}

// Rewrites the journal, keeping only what a later run still needs. That is the unfinished
// new-entry notes, the open save notes of addresses, tasks and dates, pair hints, and job records
// that have a device entry ID. Item records with both a device number and a checksum become hints,
// which the loaders put into g_pairHints rather than ID lists. Everything is gathered before
// DeleteIDJournal removes the file it is read from.
void KeepJournalHints()
{
    const std::vector<std::pair<int, CString>> made = UnfinishedEntries();
    std::vector<ITEMIDS> hints;
    std::vector<int> codes;
    // A job's record as it was journalled; the flags the jobs entry gives it are not read back.
    std::vector<MAILIDS> jobs;
    ReadWholeJournal([&](int code, IDEntry* record) {
        if (code == IDFileJobs && !record->DeviceEntryID.IsEmpty()) {
            jobs.push_back(MailRecordWithFlags(*record, record->NoDeviceCopy ? uint32_t(IDFlagNoDeviceCopy) : 0u));
        } else if (idjournal::RecordSize(code) == sizeof(ITEMIDS) && !(code & NewEntry) && record->DeviceNumber != 0 &&
                   record->Checksum != 0) {
            ITEMIDS r;
            r.DeviceNumber = record->DeviceNumber;
            PutIDText(r.ServerID, sizeof r.ServerID, record->ServerID);
            r.Flags = 0;
            r.Checksum = record->Checksum;
            hints.push_back(r);
            // Hint is set once, whether or not the record was already a hint.
            codes.push_back((code & ~Hint) | Hint);
        }
        delete record;
    });
    std::vector<std::pair<int, UnfinishedSave>> saves;
    for (int code : {int(IDFileAddresses), int(IDFileTasks), int(IDFileDates)})
        for (const UnfinishedSave& save : UnfinishedSaves(code)) saves.emplace_back(code, save);
    DeleteIDJournal();
    for (const auto& entry : made) AppendNewEntry(entry.first, entry.second);
    for (const auto& save : saves) AppendSaveNote(save.first, save.second.archivePath, save.second.subjectChecksum);
    for (size_t i = 0; i < hints.size(); i++) AppendToJournal(codes[i], hints[i]);
    for (const MAILIDS& job : jobs) AppendToJournal(IDFileJobs, job);
}

void SettleHandedOverJournal()
{
    int last = -1;
    // Only the code of the last record matters.
    ReadWholeJournal([&](int code, IDEntry* record) {
        last = code;
        delete record;
    });
    // The marker counts only as the journal's last record. A record appended after it keeps the
    // journal for the loaders.
    if (last != idjournal::HandedOver) return;
    DebugTrace(5, "SettleHandedOverJournal: the handheld has the journal's records\n");
    DeleteIDJournal();
}

bool FindPairHint(const CString& serverID, LONG* deviceNumber, DWORD* checksum)
{
    CString key = serverID;
    // Keys are stored lower-cased, so the lookup ignores case. The outputs are left untouched when
    // no hint is found.
    key.MakeLower();
    auto found = g_pairHints.find(std::string(static_cast<LPCSTR>(key)));
    if (found == g_pairHints.end()) return false;
    *deviceNumber = found->second.first;
    *checksum = found->second.second;
    return true;
}

void ClearPairHints() { g_pairHints.clear(); }

void SaveMailIDsFile(RunContext& run, int type)
{
    // Incoming and sent mail: each entry of that type writes its records into the one file, and
    // its lists are emptied.
    if (type == 1 || type == 2) {
        CString path = PathOf(MailFileName(type));
        {
            SavingFile file(path);
            if (!file.IsOpen()) {
                DebugTrace(1, "SaveMailIDsFile: CreateFile 2 failed %s %d\n", (LPCSTR)path, (int)GetLastError());
            } else {
                for (INT_PTR i = 0; i < run.Mail.GetSize(); i++) {
                    ArchiveEntry* entry = run.Mail.GetAt(i);
                    if (!entry || entry->ArchiveType != type) continue;
                    WriteMailRecords(run, file.Get(), *entry, RecordRule::Common);
                    EmptyLists(*entry);
                }
            }
        }
        // The braces close the SavingFile first, so the new file is in place before it is sent.
        CopyMailIDFileToDevice(run, type, path);
    } else if (type == 3) {
        // Deleted mail is saved only while the trash archive is active.
        ArchiveEntry* trash = FindTrashArchive(run.Mail);
        if (!trash || !trash->IsActive) return;
        CString path = PathOf(kMailDeleted);
        {
            SavingFile file(path);
            if (!file.IsOpen())
                DebugTrace(1, "SaveMailIDsFile: CreateFile failed %s %d\n", (LPCSTR)path, (int)GetLastError());
            else
                WriteMailRecords(run, file.Get(), *trash, RecordRule::DeletedItems);
        }
        CopyMailIDFileToDevice(run, 3, path);
        // The trash lists are emptied only after the copy.
        EmptyLists(*trash);
    }
}

void SaveJobIDsFile(RunContext& run)
{
    ArchiveEntry* jobs = run.Jobs.GetSize() > 0 ? run.Jobs.GetAt(0) : nullptr;
    if (!jobs) return;
    CString path = PathOf(kJobs);
    SavingFile file(path);
    if (!file.IsOpen()) {
        DebugTrace(1, "SaveJobIDsFile: CreateFile failed %s %d\n", (LPCSTR)path, (int)GetLastError());
        return;
    }
    // The file replaces the old one when the function returns; SaveAllFiles sends it afterwards.
    WriteMailRecords(run, file.Get(), *jobs, RecordRule::Jobs);
}

void SaveAddrIDsFile(RunContext& run) { SaveItemIDsFile(run, run.Addresses, kAddresses, "SaveAddrIDsFile"); }
void SaveTaskIDsFile(RunContext& run) { SaveItemIDsFile(run, run.Tasks, kTasks, "SaveTaskIDsFile"); }
void SaveCalendarIDsFile(RunContext& run) { SaveItemIDsFile(run, run.Dates, kDates, "SaveCalendarIDsFile"); }

// Used for mail or jobs entries that took no part in the run. Mail types 1 and 2 keep only records
// of this entry's archive, while deleted mail and jobs take every record. A missing file adds
// nothing.
void ReloadMailIDsFile(ArchiveEntry& entry, int type)
{
    const char* name = MailFileName(type);
    if (!name) return;
    CString path = PathOf(name);
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return;
    // The mail types serve as journal codes unchanged, as in JournalCodeOf; only kJobType needs
    // mapping to IDFileJobs.
    bool filter = type == 1 || type == 2;
    MAILIDS r;
    while (ReadRecord(file.Get(), r)) {
        IDEntry* record = MailEntryFrom(r);
        if (filter && !IsServerIDInArchive(record->ServerID, entry.GetPath()))
            delete record;
        else
            AppendToList(entry, record);
    }
    file.Close();
    // The journal's records for the type are laid over the file's, with the same archive filter.
    ReadJournal(type == kJobType ? int(IDFileJobs) : type, [&](IDEntry* record) {
        if (filter && !IsServerIDInArchive(record->ServerID, entry.GetPath()))
            delete record;
        else
            ReplaceRecord(entry, record);
    });
}

// Refills one item entry with the records of its archive, from the file and then from the journal.
void ReloadItemIDsFile(ArchiveGroup&, ArchiveEntry& entry, const char* fileName)
{
    CString path = PathOf(fileName);
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return;
    ITEMIDS r;
    while (ReadRecord(file.Get(), r)) {
        IDEntry* record = ItemEntryFrom(r);
        if (IsServerIDInArchive(record->ServerID, entry.GetPath()))
            AppendToList(entry, record);
        else
            delete record;
    }
    file.Close();
    // The journal code is derived from the file name; any name other than addresses or tasks
    // counts as dates.
    const int code = std::strcmp(fileName, kAddresses) == 0 ? IDFileAddresses
                     : std::strcmp(fileName, kTasks) == 0   ? IDFileTasks
                                                            : IDFileDates;
    ReadJournal(code, [&](IDEntry* record) {
        if (IsServerIDInArchive(record->ServerID, entry.GetPath()))
            ReplaceRecord(entry, record);
        else
            delete record;
    });
}

bool SaveAllFiles(RunContext& run)
{
    // Read before the counters are reset, so that a run that had already failed shows no second
    // message here.
    const bool failedBefore = run.ErrorFlag != 0;
    // Only failures of this save count toward handedOver.
    run.IDFileTransferFailures = 0;
    run.IDFileFailureShown = false;
    ArchiveGroup& mail = run.Mail;
    if (mail.IsGroupActive) {
        for (INT_PTR i = 0; i < mail.GetSize(); i++) {
            ArchiveEntry* entry = mail.GetAt(i);
            if (!entry || !TookNoPart(*entry)) continue;
            entry->ClearIDList();
            ReloadMailIDsFile(*entry, entry->ArchiveType);
        }
        // Only types active in this run are rewritten and sent.
        for (int type = 1; type <= 3; type++) {
            if (mail.IsTypeActive[type]) SaveMailIDsFile(run, type);
        }
    }
    if (run.Jobs.IsGroupActive) {
        ArchiveEntry* jobs = run.Jobs.GetSize() > 0 ? run.Jobs.GetAt(0) : nullptr;
        // A jobs entry that took no part gets its records back from the file and journal before
        // the file is rewritten.
        if (jobs && TookNoPart(*jobs)) {
            jobs->ClearIDList();
            ReloadMailIDsFile(*jobs, kJobType);
        }
        SaveJobIDsFile(run);
        CopyIDFileToDevice(run, kJobs, IDFileJobs);
    }
    // Addresses, tasks and dates follow the mail and jobs files, in this order; the end marker
    // comes last.
    SaveItemGroup(run, run.Addresses, kAddresses, IDFileAddresses, SaveAddrIDsFile);
    SaveItemGroup(run, run.Tasks, kTasks, IDFileTasks, SaveTaskIDsFile);
    SaveItemGroup(run, run.Dates, kDates, IDFileDates, SaveCalendarIDsFile);
    const bool handedOver = SendEndMarker(run) && run.IDFileTransferFailures == 0;  // the device does not answer it
    // Three outcomes. If every file arrived and the device had completed a run, the journal is
    // deleted. If every file arrived on a first run, a HandedOver marker is appended, and
    // SettleHandedOverJournal deletes the journal in the next run. Otherwise the journal is kept
    // whole.
    if (handedOver && run.DeviceCompletedARun) {
        // Everything the journal held is in the files of both sides now.
        DeleteIDJournal();
    } else if (handedOver) {
        // The handheld confirms its first complete run only after the last file; until the next run
        // sees that, the journal's pairs are all that ties the two sides together.
        const MAILIDS none = {};
        AppendToJournal(idjournal::HandedOver, none);
    } else {
        // The journal stays for the next run: the handheld may not have the pairs this run made.
        DebugTrace(1, "SaveAllFiles: the handheld did not take every file (%d)\n", run.IDFileTransferFailures);
        // No message when one was already shown, when the run had already failed, or while
        // closing.
        if (!run.IDFileFailureShown && !failedBefore && !run.ClosingFlag)
            ShowQuilletMessage(run.DialogWindow, IDS_CONNECTION_INTERRUPTED, MB_ICONSTOP);
    }
    DebugTrace(5, "SaveAllFiles: end\n");
    return handedOver;
}

// Protocol: a header with the code and the file size, then the file's bytes in kBlock pieces, then
// an echo header from the device. The transfer succeeds only when the echo repeats both code and
// size. For example, a 10000-byte file is sent as a header of 10000, then blocks of 4096, 4096 and
// 1808, and the reply must read the same code and 10000.
bool CopyDatFile(RunContext& run, HANDLE file, int code)
{
    // IDFileEnd sends only the end marker.
    if (code == IDFileEnd) return SendEndMarker(run);
    CMySocket& link = run.DeviceSocket;
    // A lost link counts as a failure, but shows no message.
    if (link.LinkLost()) {
        DebugTrace(1, "CopyDatFile: 0 %d\n", code);
        run.IDFileTransferFailures++;
        return false;
    }

    // The error of the call that failed; 0 when the device answered, but wrongly or not in full.
    DWORD error = 0;
    bool ok = false;
    // Every failure breaks out to the single tally below.
    do {
        DWORD size = GetFileSize(file, nullptr);
        // A size that cannot be read is sent as 0, and then no bytes follow.
        if (size == INVALID_FILE_SIZE) size = 0;
        // The code is sent as one byte, so it must fit into 8 bits.
        DatFileHeader header = {static_cast<uint8_t>(code), size};
        if (link.SendDataEx(&header, sizeof header) < static_cast<int>(sizeof header)) {
            error = WSAGetLastError();
            DebugTrace(1, "CopyDatFile: 1 %d\n", code);
            break;
        }
        bool sent = true;
        if (size != 0) {
            char block[kBlock];
            for (;;) {
                DWORD read = 0;
                // The file is read from its current position up to its end, so it must be freshly
                // opened.
                if (!ReadFile(file, block, kBlock, &read, nullptr)) {
                    error = GetLastError();
                    DebugTrace(1, "CopyDatFile: 2 %d (%d)\n", code, (int)error);
                    sent = false;
                    break;
                }
                if (read == 0) break;
                if (link.SendDataEx(block, static_cast<int>(read)) != static_cast<int>(read)) {
                    error = WSAGetLastError();
                    DebugTrace(1, "CopyDatFile: 3 %d\n", code);
                    sent = false;
                    break;
                }
            }
        }
        if (!sent) break;
        DatFileHeader echo = {0, 0};
        if (link.RecvDataEx(&echo, sizeof echo) < static_cast<int>(sizeof echo)) {
            DebugTrace(1, "CopyDatFile: 4 %d\n", code);
            break;
        }
        if (echo.Code != header.Code || echo.Size != header.Size) {
            DebugTrace(1, "CopyDatFile: 5 (%d/%d) / (%d/%d) %d\n", (int)echo.Code, code, (int)echo.Size,
                       (int)header.Size, code);
            break;
        }
        DebugTrace(5, "CopyDatFile: ok %d\n", code);
        ok = true;
    } while (false);

    if (!ok) {
        run.IDFileTransferFailures++;
        if (!run.ClosingFlag) {
            // A nonzero error means a call failed, which is reported as a failed save; a wrong or
            // short answer is reported as an interrupted connection.
            ShowQuilletMessage(run.DialogWindow, error != 0 ? IDS_DEVICE_SAVE_FAILED : IDS_CONNECTION_INTERRUPTED,
                               MB_ICONSTOP);
            run.IDFileFailureShown = true;
        }
    }
    return ok;
}

bool CopyMailIDFileToDevice(RunContext& run, int type, const char* path)
{
    if (type < 1 || type > 3) return false;
    // Failing to open the file ends the run through EndRunForMissingFile.
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        DWORD error = GetLastError();
        DebugTrace(1, "CopyMailIDFileToDevice: CreateFile failed %s (%d)\n", path, (int)error);
        EndRunForMissingFile(run, error);
        return false;
    }
    bool ok = CopyDatFile(run, file.Get(), type);
    file.Close();
    DebugTrace(5, "CopyMailIDFileToDevice: ok %s\n", path);
    return ok;
}

bool CopyIDFileToDevice(RunContext& run, const char* fileName, int code)
{
    CString path = PathOf(fileName);
    // The same steps for any ID file, named by its file name and sent under its code.
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        DWORD error = GetLastError();
        DebugTrace(1, "CopyIDFileToDevice: CreateFile failed %s (%d)\n", (LPCSTR)path, (int)error);
        EndRunForMissingFile(run, error);
        return false;
    }
    bool ok = CopyDatFile(run, file.Get(), code);
    file.Close();
    DebugTrace(5, "CopyIDFileToDevice: ok %s\n", (LPCSTR)path);
    return ok;
}
