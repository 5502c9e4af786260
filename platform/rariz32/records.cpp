// Record files on the share, their locks and the folder and entry operations built on them.
#include "records.h"
#include "codes.h"
#include "handlers_users.h"
#include "sharepaths.h"
#include "owners.h"
#include "sendrec.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace rariz {

using namespace sharepaths;

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                                                  b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

std::string TrimSlashes(std::string path)
{
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// Tests make the record files of one folder unwritable, as a failing disk would: the folder named by
// QUILLET_RARIZ32_READONLY_FOLDER (read at each call, compared without regard to case).
bool WritesRefusedFor(const std::string& path)
{
    char folder[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("QUILLET_RARIZ32_READONLY_FOLDER", folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) return false;
    const size_t slash = path.find_last_of('\\');
    return slash != std::string::npos && EqualNoCase(path.substr(0, slash), TrimSlashes(std::string(folder, n)));
}

enum class Access { Read, Change, Write };

// Change opens only a file that is there: a record to change cannot be in a file that is not.
HANDLE OpenRecordFile(const std::string& path, Access access)
{
    if (access != Access::Read && WritesRefusedFor(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateShareFile(path, access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           access == Access::Write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

// A byte far beyond any record of a record file: a writer holds it exclusive while it writes or changes
// a record, readers shared, so a record is never seen half-written and no change comes between another
// change's read and write. Locking beyond the end of a file is allowed and blocks no read or write of
// the records.
const DWORD kGuardOffsetHigh = 0x40000000u;

bool LockGuard(HANDLE file, bool exclusive)
{
    OVERLAPPED at = {};
    at.OffsetHigh = kGuardOffsetHigh;
    return LockFileEx(file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != FALSE;
}

void UnlockGuard(HANDLE file)
{
    OVERLAPPED at = {};
    at.OffsetHigh = kGuardOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
}

class GuardLock {
public:
    GuardLock(HANDLE file, bool exclusive) : m_file(file), m_held(LockGuard(file, exclusive)) {}
    ~GuardLock()
    {
        if (m_held) UnlockGuard(m_file);
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool Held() const { return m_held; }

private:
    HANDLE m_file;
    bool m_held;
};

bool ReadAt(HANDLE file, uint64_t offset, void* data, size_t length)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    DWORD got = 0;
    return ReadFile(file, data, static_cast<DWORD>(length), &got, nullptr) && got == length;
}

// The caller holds the write guard exclusive.
bool WriteAt(HANDLE file, uint64_t offset, const void* data, size_t length)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    DWORD written = 0;
    return WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) && written == length;
}

// The folder's record in the parent's file, searched by string 3 (the folder's path).
bool FindFolderRecord(RecordFile& file, const std::string& folder, EntryRecord& record, uint32_t& number)
{
    uint32_t count = file.Count();
    RecordReader reader(file);
    for (uint32_t i = 0; i < count; ++i) {
        if (!reader.Read(i, &record)) return false;
        if (record.Status & kStatusDeleted) continue;
        if (EqualNoCase(TrimSlashes(GetRecordString(record, kStringFileName)), folder)) {
            number = i;
            return true;
        }
    }
    return false;
}

// String 3 of a new entry names its side files. A list too full for it makes room the way the object
// library does (the subject is cut last), so an entry with long texts is still filed.
bool SetBaseName(EntryRecord& record, const std::string& base)
{
    if (base.size() >= static_cast<size_t>(kStringsSize)) return false;
    return knapi::RepackSendRecStrings(&record, base.c_str()) != nullptr;
}

std::string BaseName(const std::string& folder, uint32_t number)
{
    char name[16];
    snprintf(name, sizeof name, "%08X", static_cast<unsigned>(number));
    return folder + "\\" + name;
}

// An absolute path: a drive's or a UNC path, as the share's folder is named in the records.
bool IsAbsolutePath(const std::string& path)
{
    const bool drive = path.size() >= 3 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    return drive || path.compare(0, 2, "\\\\") == 0;
}

// String 3 of an entry-like record names a place in the folder of its record file: an entry's side
// files, a sub-folder, a job file. It is written with the share's folder as RootDir names it then, so a
// share that was moved or restored elsewhere keeps the folder of that time in its records; they are
// read as naming the same place where the share lies now, and a record that is written again keeps
// the new form. Shortcuts name a place elsewhere on purpose and are read as they stand.
void FitToRecordFolder(void* bytes, size_t size, const std::string& folder)
{
    if (size != kEntryRecordSize || folder.empty()) return;
    EntryRecord& record = *static_cast<EntryRecord*>(bytes);
    if (record.Options & kOptionShortcut) return;
    const std::string named = GetRecordString(record, kStringFileName);
    const size_t slash = named.find_last_of('\\');
    if (!IsAbsolutePath(named) || slash == std::string::npos || slash + 1 == named.size() ||
        EqualNoCase(named.substr(0, slash), folder))
        return;
    const std::string fitted = folder + named.substr(slash);
    EntryRecord copy = record;
    if (SetRecordString(copy, kStringFileName, fitted)) {
        record = copy;
        return;
    }
    // A longer folder in a full list: room is made as for a new entry (the subject is cut last).
    copy = record;
    if (SetBaseName(copy, fitted)) record = copy;
}

std::string FolderOfFile(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void SetNumber(EntryRecord& record, uint16_t version, uint32_t number)
{
    record.QID = number;
    // Servers up to that version hand out the number in 2 bytes.
    if (version <= knapi::kBigNumberingVersion) record.Unnamed45 = static_cast<uint16_t>(number);
}

} // namespace

std::string GetRecordString(const EntryRecord& record, int type)
{
    // The list is read from a copy: a reader repairs an unterminated list in place.
    EntryRecord copy = record;
    return knapi::GetSendRecString(&copy, type);
}

bool SetRecordString(EntryRecord& record, int type, const std::string& text)
{
    // A text too long for any list is refused before the old text of the type is taken out.
    if (text.size() >= static_cast<size_t>(kStringsSize)) return false;
    return knapi::SetSendRecString(&record, text.c_str(), type) != nullptr;
}

FolderLock::FolderLock(const std::string& folder, bool exclusive)
{
    m_file = CreateShareFile(TrimSlashes(folder) + "\\archive.lck", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (m_file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    m_held = LockFileEx(m_file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != FALSE;
}

FolderLock::~FolderLock()
{
    if (m_file == INVALID_HANDLE_VALUE) return;
    if (m_held) {
        OVERLAPPED at = {};
        UnlockFileEx(m_file, 0, 1, 0, &at);
    }
    CloseHandle(m_file);
}

uint32_t RecordFile::Count() const
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!ShareFileAttributes(m_path, &data)) return 0;
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    uint64_t count = size / m_size;
    return count > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(count);
}

namespace {

// A client goes through an archive item by item, and every item reads its record on its own and often
// changes it: the files such single reads and changes open stay open between them, which spares two
// opens and closes of each. The kept files are closed before any call of the process that could remove
// a folder or replace a file (LetGoOfKeptRecordFiles), so what the process does to its folders meets no
// handle of its own. One lock covers a whole read or change: they share the handle's guard.
class KeptRecordFiles {
public:
    // Runs use on the kept handle of path, opened for changes where the file allows it. For a change,
    // false in served when no handle that may write could be had: the caller opens the file itself,
    // which tells why.
    template <typename Use>
    bool Run(const std::string& path, bool change, bool& served, Use use)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        served = false;
        Kept* kept = nullptr;
        for (Kept& k : m_kept)
            if (k.file && k.path == path) kept = &k;
        if (kept && change && !kept->writable) {
            kept->file.reset();
            kept = nullptr;
        }
        if (!kept) {
            bool writable = true;
            std::unique_ptr<FileHandle> file(new FileHandle(OpenRecordFile(path, Access::Change)));
            const DWORD error = file->IsOpen() ? 0 : GetLastError();
            if (!file->IsOpen() && !change && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                writable = false;
                file.reset(new FileHandle(OpenRecordFile(path, Access::Read)));
            }
            if (!file->IsOpen()) return false;
            kept = &m_kept[m_next];
            m_next = (m_next + 1) % kKept;
            kept->path = path;
            kept->file = std::move(file);
            kept->writable = writable;
        }
        served = true;
        return use(kept->file->Get());
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (Kept& k : m_kept) k.file.reset();
    }

private:
    // An entry's record and its address record are read in turn.
    static const int kKept = 2;
    struct Kept {
        std::string path;
        std::unique_ptr<FileHandle> file;
        bool writable = false;
    };
    std::mutex m_lock;
    Kept m_kept[kKept];
    int m_next = 0;
};

KeptRecordFiles& Kept()
{
    static KeptRecordFiles* kept = new KeptRecordFiles; // outlives every session, as the process does
    return *kept;
}

} // namespace

void LetGoOfKeptRecordFiles() { Kept().LetGo(); }

bool RecordFile::ReadOne(uint32_t number, void* record) const
{
    const uint64_t offset = static_cast<uint64_t>(number) * m_size;
    bool served = false;
    const bool read = Kept().Run(m_path, false, served, [&](HANDLE file) {
        GuardLock guard(file, false);
        return guard.Held() && ReadAt(file, offset, record, m_size);
    });
    if (read) FitToRecordFolder(record, m_size, FolderOfFile(m_path));
    return read;
}

RecordFile::Changed RecordFile::Change(uint32_t number, const std::function<bool(void* record)>& change)
{
    const auto changeIn = [&](HANDLE file) {
        GuardLock guard(file, true);
        LARGE_INTEGER size;
        if (!guard.Held() || !GetFileSizeEx(file, &size)) return Changed::Failed;
        if (number >= static_cast<uint64_t>(size.QuadPart) / m_size) return Changed::NotThere;
        const uint64_t offset = static_cast<uint64_t>(number) * m_size;
        std::vector<uint8_t> record(m_size, 0);
        if (!ReadAt(file, offset, record.data(), m_size)) return Changed::Failed;
        FitToRecordFolder(record.data(), m_size, FolderOfFile(m_path));
        if (!change(record.data())) return Changed::Declined;
        return WriteAt(file, offset, record.data(), m_size) ? Changed::Done : Changed::Failed;
    };
    if (!WritesRefusedFor(m_path)) {
        Changed changed = Changed::Failed;
        bool served = false;
        Kept().Run(m_path, true, served, [&](HANDLE file) {
            changed = changeIn(file);
            return true;
        });
        if (served) return changed;
    }
    FileHandle file(OpenRecordFile(m_path, Access::Change));
    if (!file.IsOpen()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Changed::NotThere : Changed::Failed;
    }
    return changeIn(file.Get());
}

bool RecordFile::WriteWhole(uint32_t number, const void* record)
{
    const uint64_t offset = static_cast<uint64_t>(number) * m_size;
    if (!WritesRefusedFor(m_path)) {
        bool served = false;
        const bool written = Kept().Run(m_path, true, served, [&](HANDLE file) {
            GuardLock guard(file, true);
            return guard.Held() && WriteAt(file, offset, record, m_size);
        });
        if (served) return written;
    }
    FileHandle file(OpenRecordFile(m_path, Access::Write));
    if (!file.IsOpen()) return false;
    GuardLock guard(file.Get(), true);
    return guard.Held() && WriteAt(file.Get(), static_cast<uint64_t>(number) * m_size, record, m_size);
}

bool RecordFile::Write(uint32_t number, const void* record) { return number <= Count() && WriteWhole(number, record); }

bool RecordFile::Append(const void* record, uint32_t& number)
{
    number = Count();
    return number < 0xFFFFFFFEu && WriteWhole(number, record);
}

RecordReader::RecordReader(const RecordFile& file)
    : m_file(OpenRecordFile(file.Path(), Access::Read)), m_size(file.RecordSize()), m_folder(FolderOfFile(file.Path()))
{
    if (m_file != INVALID_HANDLE_VALUE) m_guarded = LockGuard(m_file, false);
}

RecordReader::~RecordReader()
{
    if (m_file == INVALID_HANDLE_VALUE) return;
    if (m_guarded) UnlockGuard(m_file);
    CloseHandle(m_file);
}

bool RecordReader::Read(uint32_t number, void* record) const
{
    if (!m_guarded || !ReadAt(m_file, static_cast<uint64_t>(number) * m_size, record, m_size)) return false;
    FitToRecordFolder(record, m_size, m_folder);
    return true;
}

std::vector<uint8_t> RecordReader::ReadAll() const
{
    std::vector<uint8_t> bytes;
    LARGE_INTEGER size;
    if (!m_guarded || !GetFileSizeEx(m_file, &size) || size.QuadPart <= 0 || size.QuadPart >= (1LL << 31)) return bytes;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    LARGE_INTEGER start = {};
    DWORD got = 0;
    if (!SetFilePointerEx(m_file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        got = 0;
    bytes.resize(got / m_size * m_size);
    for (size_t at = 0; at < bytes.size(); at += m_size) FitToRecordFolder(&bytes[at], m_size, m_folder);
    return bytes;
}

std::string ArchiveRootFolder(const Share& share) { return TrimSlashes(share.ArchiveRoot()); }

KctlResult ResolveArchivePath(const Share& share, const std::string& base, const std::string& text, std::string& folder)
{
    std::string full;
    KctlResult resolved = ResolveSharePath(share, base, text, full);
    if (resolved != kOk) return resolved;
    full = TrimSlashes(full);
    std::string root = ArchiveRootFolder(share);
    // Records live in the archive tree only.
    if (!EqualNoCase(full, root) &&
        (full.size() <= root.size() || full[root.size()] != '\\' || !EqualNoCase(full.substr(0, root.size()), root)))
        return kErrOutsideShare;
    folder = EqualNoCase(full, root) ? root : full;
    return kOk;
}

std::string EntryFile(const std::string& folder) { return folder + "\\archive.dat"; }
std::string FolderFile(const std::string& folder) { return folder + "\\archive.dir"; }
std::string AddressFile(const std::string& folder) { return folder + "\\archive.adr"; }
std::string JobRecordFolder(const Share& share) { return TrimSlashes(share.Root() + "JOBS"); }
std::string SlotFolder(const Share& share) { return share.SystemDir() + "records"; }
std::string DistribFolder(const Share& share) { return TrimSlashes(share.SystemDir()); }

KindStore StoreOfKind(const Share& share, const std::string& folder, uint32_t kind)
{
    KindStore store;
    switch (kind) {
    case kKindEntry:
        store = {folder, EntryFile(folder), kEntryRecordSize, true};
        break;
    case kKindFolder:
        store = {folder, FolderFile(folder), kEntryRecordSize, true};
        break;
    case kKindAddress:
        store = {folder, AddressFile(folder), kAddressRecordSize, false};
        break;
    case kKindJob:
        store = {JobRecordFolder(share), JobRecordFolder(share) + "\\jobs.dat", kEntryRecordSize, true};
        break;
    default: {
        char name[32];
        snprintf(name, sizeof name, "\\%u.dat", static_cast<unsigned>(kind));
        store = {SlotFolder(share), SlotFolder(share) + name, kSystemSlotSize, false};
        break;
    }
    }
    return store;
}

std::string ParentFolder(const Share& share, const std::string& folder)
{
    if (EqualNoCase(folder, ArchiveRootFolder(share))) return std::string();
    size_t cut = folder.find_last_of('\\');
    return cut == std::string::npos ? std::string() : folder.substr(0, cut);
}

bool GetFolderRecord(const Share& share, const std::string& folder, EntryRecord& record, uint32_t& number)
{
    std::string parent = ParentFolder(share, folder);
    if (parent.empty()) return false;
    DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    RecordFile file(FolderFile(parent), kEntryRecordSize);
    {
        FolderLock lock(parent, false);
        if (!lock.Held()) return false;
        if (FindFolderRecord(file, folder, record, number)) return true;
    }
    FolderLock lock(parent, true);
    if (!lock.Held()) return false;
    // Another process may have made it between the two locks.
    if (FindFolderRecord(file, folder, record, number)) return true;
    memset(&record, 0, sizeof record);
    std::string name = folder.substr(folder.find_last_of('\\') + 1);
    if (!SetRecordString(record, kStringFileName, folder) || !SetRecordString(record, kStringSubject, name)) return false;
    number = file.Count();
    record.QID = number;
    return file.Append(&record, number);
}

bool AddEntry(const Share& share, uint16_t version, const std::string& folder, EntryRecord& record,
              const void* address, uint32_t& number)
{
    (void)share;
    if (!MakeFolders(folder)) return false;
    FolderLock lock(folder, true);
    if (!lock.Held()) return false;
    RecordFile entries(EntryFile(folder), kEntryRecordSize);
    EntryRecord stored = record;
    number = entries.Count();
    SetNumber(stored, version, number);
    if (!SetBaseName(stored, BaseName(folder, number))) return false;
    stored.Status &= static_cast<uint16_t>(~kStatusDeleted);
    if (address) {
        // The address record goes first: a reader that finds the entry finds its address too.
        RecordFile addresses(AddressFile(folder), kAddressRecordSize);
        std::vector<uint8_t> empty(kAddressRecordSize, 0);
        while (addresses.Count() < number)
            if (!addresses.Write(addresses.Count(), empty.data())) return false;
        if (!addresses.Write(number, address)) return false;
    }
    uint32_t appended = 0;
    if (!entries.Append(&stored, appended) || appended != number) return false;
    record = stored;
    return true;
}

bool AddEntryWithFiles(const Share& share, uint16_t version, const std::string& folder, EntryRecord& record,
                       const SideFileWriter& write, uint32_t& number)
{
    (void)share;
    if (!MakeFolders(folder)) return false;
    FolderLock lock(folder, true);
    if (!lock.Held()) return false;
    RecordFile entries(EntryFile(folder), kEntryRecordSize);
    EntryRecord stored = record;
    number = entries.Count();
    SetNumber(stored, version, number);
    std::string base = BaseName(folder, number);
    if (!SetBaseName(stored, base)) return false;
    stored.Status &= static_cast<uint16_t>(~kStatusDeleted);
    // No record names this base yet: whatever carries it is left from a writer that failed, and must
    // not become part of the new entry.
    RemoveSideFiles(base);
    uint32_t appended = 0;
    if (!write(base) || !entries.Append(&stored, appended) || appended != number) {
        RemoveSideFiles(base);
        return false;
    }
    record = stored;
    return true;
}

void RemoveSideFiles(const std::string& base)
{
    // The files are probed by name rather than listed: a listing of "base.*" reads the whole archive
    // folder. Whatever a writer of this server leaves is a run of these names: the body, the property
    // file (and the copy its rewrite keeps), the recipient list, and attachment files numbered from
    // $00 up without gaps, as they are written; the object library's temporary names while it
    // renumbers attachments follow the same rule.
    const size_t slash = base.find_last_of('\\');
    if (slash == std::string::npos) return;
    const ShareFolder folder(base.substr(0, slash));
    const std::string stem = base.substr(slash + 1);
    for (const char* extension : {".001", ".0tx", ".0tx.old", ".rcp"}) DeleteFileW(folder.File(stem + extension).c_str());
    const struct {
        const char* format;
        int first;
    } runs[] = {{".$%02X", 0}, {".Y%02X", 1}};
    for (const auto& run : runs) {
        for (int n = run.first; n <= 0xFF; ++n) {
            char extension[8];
            snprintf(extension, sizeof extension, run.format, n);
            if (!DeleteFileW(folder.File(stem + extension).c_str())) break;
        }
    }
}

bool CopyEntry(const Share& share, uint16_t version, const std::string& source, uint32_t number,
               const std::string& target, uint32_t& copied)
{
    EntryRecord record;
    std::vector<uint8_t> address(kAddressRecordSize, 0);
    bool hasAddress = false;
    {
        FolderLock lock(source, false);
        if (!lock.Held()) return false;
        if (!RecordFile(EntryFile(source), kEntryRecordSize).ReadOne(number, &record)) return false;
        hasAddress = RecordFile(AddressFile(source), kAddressRecordSize).ReadOne(number, address.data());
    }
    if (record.Status & kStatusDeleted) return false;
    std::string oldBase = GetRecordString(record, kStringFileName);
    if (!AddEntry(share, version, target, record, hasAddress ? address.data() : nullptr, copied)) return false;
    std::string newBase = GetRecordString(record, kStringFileName);
    if (oldBase.empty()) return true;

    // The side files share the base path; each keeps its extension.
    std::string oldFolder = oldBase.substr(0, oldBase.find_last_of('\\') + 1);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((oldBase + ".*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    size_t stem = oldBase.size() - oldFolder.size();
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name = found.cFileName;
        if (name.size() <= stem) continue;
        ok = CopyFileA((oldFolder + name).c_str(), (newBase + name.substr(stem)).c_str(), FALSE) && ok;
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return ok;
}

std::vector<uint32_t> MatchingRecords(const KindStore& store, RecordFilter filter, const void* context)
{
    const std::vector<uint8_t> bytes = RecordReader(RecordFile(store.file, store.size)).ReadAll();
    std::vector<uint32_t> matches;
    const uint32_t count = static_cast<uint32_t>(bytes.size() / store.size);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = bytes.data() + static_cast<size_t>(i) * store.size;
        if (store.entryLike) {
            uint16_t status;
            memcpy(&status, record + offsetof(EntryRecord, Status), sizeof status);
            if (status & kStatusDeleted) continue;
        }
        if (filter && !filter(record, context)) continue;
        matches.push_back(i);
    }
    return matches;
}

void ListBlock(const std::vector<uint32_t>& matches, uint32_t start, size_t max, uint32_t limit,
               std::vector<uint32_t>& numbers, uint32_t& next)
{
    next = start;
    for (auto at = std::lower_bound(matches.begin(), matches.end(), start);
         at != matches.end() && *at <= limit && numbers.size() < max; ++at) {
        numbers.push_back(*at);
        next = *at + 1;
    }
}

void ListRecords(const KindStore& store, uint32_t start, size_t max, uint32_t limit, std::vector<uint32_t>& numbers,
                 uint32_t& next, uint32_t& total, RecordFilter filter, const void* context)
{
    const std::vector<uint32_t> matches = MatchingRecords(store, filter, context);
    total = static_cast<uint32_t>(matches.size());
    ListBlock(matches, start, max, limit, numbers, next);
}

} // namespace rariz
