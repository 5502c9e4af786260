/*
 * Provides the file helpers that stores share across processes. A few 64-bit change counts live in
 * a lock file and are mapped into memory once per process, and AreaLock holds a one-byte lock on
 * that same file. Whole files are read in chunks and replaced through a temporary file renamed
 * over the target. Small counter files are rewritten in place at a fixed padded size, and
 * ReadCounterFile and WriteCounterFile keep each one's text together with the "numbers" count, so
 * a read whose count is unchanged skips the disk.
 */
#include "fileio.h"
#include <map>
#include <mutex>
#include <utility>
#include <vector>
#include <cstdint>
#include <cstring>

namespace handheld {

namespace {

// Where the counts lie in the lock file: behind the byte that AreaLock locks.
constexpr DWORD kCountsOffset = 8;
// The counts sit at bytes 8..31 of the lock file, three 8-byte slots after the 8-byte offset, so
// the view is 32 bytes.
constexpr DWORD kCountSlots = 3;

// The counts each lock file maps to in this process, mapped once and kept while the process runs.
std::mutex g_countsLock;
// Views are never unmapped, so the pointers stay valid for the life of the process. Each lock file
// and tag pair is mapped once.
std::map<std::pair<std::wstring, uint32_t>, volatile int64_t*> g_countsByFile;

volatile int64_t* MapCounts(const std::wstring& lockFile, uint32_t tag)
{
    std::lock_guard<std::mutex> guard(g_countsLock);
    auto key = std::make_pair(lockFile, tag);
    auto found = g_countsByFile.find(key);
    if (found != g_countsByFile.end()) return found->second;
    // OPEN_ALWAYS creates the lock file if it is missing.
    HANDLE file = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD size = kCountsOffset + kCountSlots * sizeof(int64_t);
    // A mapping larger than the file grows the file to 32 bytes with zeros, so counts in a new
    // lock file start at 0.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
    CloseHandle(file);
    // On any failure nullptr is returned and nothing is cached, so a later ChangeCounts retries
    // the mapping.
    if (!mapping) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    // The view keeps the mapping.
    CloseHandle(mapping);
    if (!view) return nullptr;
    // Views start on a page boundary, so the counts at offset 8 are 8-byte aligned, as the
    // interlocked calls need.
    auto* counts = reinterpret_cast<volatile int64_t*>(static_cast<char*>(view) + kCountsOffset);
    g_countsByFile.emplace(key, counts);
    return counts;
}

// The counter files as this process last read or wrote them, with the numbers count of then.
struct KeptCounter {
    // The value of the "numbers" count that went with text when it was read or written.
    uint64_t count;
    std::string text;
};
std::mutex g_countersLock;
// Keyed by path; guarded by g_countersLock.
std::map<std::wstring, KeptCounter> g_counters;

} // namespace

ChangeCounts::ChangeCounts(const std::wstring& lockFile, uint32_t tag) : m_counts(MapCounts(lockFile, tag)) {}

bool ChangeCounts::Read(Slot slot, uint64_t* count) const
{
    // Without a mapping there is no count, and Read returns false.
    if (!m_counts) return false;
    // An exchange that changes nothing reads the 64 bits whole on 32-bit builds too.
    *count = static_cast<uint64_t>(InterlockedCompareExchange64(const_cast<int64_t*>(&m_counts[slot]), 0, 0));
    return true;
}

uint64_t ChangeCounts::Advance(Slot slot) const
{
    // 0 means no mapping. A mapped count starts at 0, so its first advance returns 1 and
    // WriteCounterFile can use 0 as "not counted".
    if (!m_counts) return 0;
    // The increment acts on memory shared with every process that maps the same lock file, so they
    // all see it.
    return static_cast<uint64_t>(InterlockedIncrement64(const_cast<int64_t*>(&m_counts[slot])));
}

AreaLock::AreaLock(const std::wstring& lockFile, Mode mode)
{
    m_file = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    // The lock covers byte 0 only, with a length of 1. Without LOCKFILE_FAIL_IMMEDIATELY the call
    // waits until the lock is granted. The shared mode lets several holders in at once; exclusive
    // waits for all of them.
    m_held = LockFileEx(m_file, mode == exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != FALSE;
}

AreaLock::~AreaLock()
{
    // Only a lock actually taken is released; the handle is closed whenever the open succeeded.
    if (m_held) {
        OVERLAPPED at = {};
        UnlockFileEx(m_file, 0, 1, 0, &at);
    }
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

Status ReadWholeFile(const std::wstring& path, std::string* bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // A missing file or folder reports notFound; every other open failure reports ioError.
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Status::notFound : Status::ioError;
    }
    std::string out;
    char buf[65536];
    DWORD got = 0;
    Status status = Status::ok;
    while (true) {
        if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
            status = Status::ioError;
            break;
        }
        // ReadFile reporting 0 bytes marks end of file.
        if (got == 0) break;
        out.append(buf, got);
    }
    CloseHandle(f);
    // *bytes is replaced only after a complete read; on error it keeps its old contents.
    if (status == Status::ok) bytes->swap(out);
    return status;
}

// Gives the written file its final name through the handle it was written with: one open of the file
// fewer than a move by name, for every item a store writes.
bool RenameOpenFile(HANDLE file, const std::wstring& target)
{
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO already holds one character of FileName, so the zero-filled buffer has room
    // for the name and a terminator. FileNameLength counts bytes without the terminator.
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(info->FileName, target.c_str(), nameBytes);
    // The handle must have DELETE access for this rename, which is why ReplaceWholeFile opens with
    // it.
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

Status ReplaceWholeFile(const std::wstring& path, const std::string& bytes)
{
    // The process id in the temporary name keeps two processes replacing the same path from
    // writing into one temporary file.
    std::wstring temp = path + L".new" + std::to_wstring(GetCurrentProcessId());
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return Status::ioError;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // Writes go in pieces of at most 1 MiB, so each length fits a DWORD. 2.5 MiB goes out as 1
        // MiB, 1 MiB and 0.5 MiB.
        DWORD chunk = static_cast<DWORD>(bytes.size() - done > (1u << 20) ? (1u << 20) : bytes.size() - done);
        DWORD wrote = 0;
        if (!WriteFile(f, bytes.data() + done, chunk, &wrote, nullptr) || wrote != chunk) {
            ok = false;
            break;
        }
        done += wrote;
    }
    // The rename is tried only after every byte was written. Empty content skips the loop and
    // still renames an empty file.
    const bool renamed = ok && RenameOpenFile(f, path);
    // A failed close matters only when the rename did not happen, since a renamed file is already
    // in place.
    if (!CloseHandle(f) && !renamed) ok = false;
    if (renamed) return Status::ok;
    // If the rename by handle failed, a move by name is tried once the handle is closed. Any other
    // failure deletes the temporary file.
    if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::ok;
    DeleteFileW(temp.c_str());
    return Status::ioError;
}

Status RewriteSmallFile(const std::wstring& path, const std::string& bytes)
{
    // Content longer than kSmallFileSize is refused without touching the file.
    if (bytes.size() > kSmallFileSize) return Status::ioError;
    std::string padded = bytes;
    // The '\n' padding gives every rewrite the same length, so writing in place always overwrites
    // all earlier content.
    padded.resize(kSmallFileSize, '\n');
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // Only a missing file is created, through ReplaceWholeFile. A missing folder or any other
        // open error returns ioError.
        if (e == ERROR_FILE_NOT_FOUND) return ReplaceWholeFile(path, padded);
        return Status::ioError;
    }
    DWORD wrote = 0;
    bool ok = WriteFile(f, padded.data(), static_cast<DWORD>(padded.size()), &wrote, nullptr) && wrote == padded.size();
    // A file of the old, unpadded form may be longer than what it holds now.
    LARGE_INTEGER size;
    // After the write the file position is at padded.size(), so SetEndOfFile cuts off whatever
    // lies beyond it.
    if (ok && GetFileSizeEx(f, &size) && size.QuadPart > static_cast<LONGLONG>(padded.size())) ok = SetEndOfFile(f) != FALSE;
    if (!CloseHandle(f)) ok = false;
    return ok ? Status::ok : Status::ioError;
}

Status ReadCounterFile(const ChangeCounts& counts, const std::wstring& path, std::string* text)
{
    uint64_t count = 0;
    const bool counted = counts.Read(ChangeCounts::numbers, &count);
    if (counted) {
        std::lock_guard<std::mutex> guard(g_countersLock);
        auto kept = g_counters.find(path);
        // A kept text is reused only when the shared count still equals the count stored with it.
        // Any write in any process advances the count and forces a fresh read.
        if (kept != g_counters.end() && kept->second.count == count) {
            *text = kept->second.text;
            return Status::ok;
        }
    }
    // The count is read before the file. A write that lands in between can only pair newer text
    // with an older count, which the next read replaces.
    Status s = ReadWholeFile(path, text);
    if (s == Status::ok && counted) {
        std::lock_guard<std::mutex> guard(g_countersLock);
        g_counters[path] = KeptCounter{count, *text};
    }
    return s;
}

Status WriteCounterFile(const ChangeCounts& counts, const std::wstring& path, const std::string& text)
{
    Status s = RewriteSmallFile(path, text);
    // The count advances only after the file is written, and even when the write failed. Advancing
    // first could let a reader keep the old text under the new count.
    uint64_t count = counts.Advance(ChangeCounts::numbers);
    std::lock_guard<std::mutex> guard(g_countersLock);
    if (s == Status::ok && count != 0) {
        std::string padded = text;
        // The cached text is padded like the file, so it equals what ReadWholeFile would return
        // for it.
        padded.resize(kSmallFileSize, '\n');
        g_counters[path] = KeptCounter{count, padded};
    } else {
        // After a failed write or without a count, the kept text is dropped so the next read goes
        // to disk.
        g_counters.erase(path);
    }
    return s;
}

Status ListFolder(const std::wstring& folder, std::vector<DirEntry>* entries)
{
    entries->clear();
    if (!IsFolder(folder)) return Status::notFound;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    // A folder that cannot be enumerated is reported as empty with ok. Entries come in the
    // enumeration's order, unsorted.
    if (find == INVALID_HANDLE_VALUE) return Status::ok;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        DirEntry e;
        e.name = name;
        e.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // e.g. nFileSizeHigh 1 and nFileSizeLow 0 give 4294967296.
        e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries->push_back(e);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return Status::ok;
}

bool RemoveTree(const std::wstring& folder)
{
    std::vector<DirEntry> entries;
    if (ListFolder(folder, &entries) != Status::ok) return false;
    bool ok = true;
    for (const DirEntry& e : entries) {
        std::wstring path = folder + L"\\" + e.name;
        if (e.folder) {
            // The recursion runs before ok is tested, so later entries are still removed after an
            // earlier failure.
            ok = RemoveTree(path) && ok;
        } else {
            // Clearing the attributes lets read-only files be deleted.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ok = DeleteFileW(path.c_str()) && ok;
        }
    }
    // The folder itself is removed last, once it is empty. The result is false if any removal
    // failed.
    return RemoveDirectoryW(folder.c_str()) && ok;
}

bool IsFolder(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolders(const std::wstring& folder)
{
    if (folder.empty() || IsFolder(folder)) return true;
    size_t cut = folder.find_last_of(L"\\/");
    // Parents are created first. The walk stops at a drive root, so "C:\a\b" creates "C:\a" and
    // then "C:\a\b". It also stops at a path's leading separator.
    if (cut != std::wstring::npos && cut > 0 && folder[cut - 1] != L':') {
        if (!MakeFolders(folder.substr(0, cut))) return false;
    }
    // ERROR_ALREADY_EXISTS counts as success, for a folder that another creator made between the
    // check and this call.
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace handheld
