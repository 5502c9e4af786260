// File helpers the stores share: the cross-process lock of a store and whole-file reads and replaces.
#pragma once
#include "handheld.h"
#include <cstdint>
#include <string>
#include <vector>

namespace handheld {

// Holds a store's lock file locked: shared for readers, exclusive for read-modify-write. Waits for
// other processes; a lock that cannot be had leaves Held() false.
class AreaLock {
public:
    enum Mode { shared, exclusive };
    AreaLock(const std::wstring& lockFile, Mode mode);
    ~AreaLock();
    bool Held() const { return m_held; }
    AreaLock(const AreaLock&) = delete;
    AreaLock& operator=(const AreaLock&) = delete;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_held = false;
};

// How often a store changed. Every writer of a store moves the store's count on while it holds the
// exclusive lock, after its files are in place; a reader takes the count before it reads, and what it
// read stays what the store holds while the count stays the same. The counts live in the store's
// lock file, mapped into every process that opens the store, so a process tells whether the store
// changed since it last read it without asking the file system, whichever process changed it.
class ChangeCounts {
public:
    // content moves with every change of what the store holds, structure only with a change of its
    // folders, numbers with every change of its counter file.
    enum Slot { content = 0, structure = 1, numbers = 2 };
    // The counts of the store with this lock file, of the handheld with this tag: a handheld made anew
    // in the same place has a lock file of its own.
    ChangeCounts(const std::wstring& lockFile, uint32_t tag);
    // False when the lock file cannot be mapped: nothing read may then be kept.
    bool Read(Slot slot, uint64_t* count) const;
    // Moves the count on; the caller holds the store's exclusive lock. The count afterwards, or 0
    // when there is none.
    uint64_t Advance(Slot slot) const;

private:
    volatile int64_t* m_counts = nullptr;
};

// The whole file; notFound when it does not exist.
Status ReadWholeFile(const std::wstring& path, std::string* bytes);
// Writes the bytes to a new file beside path and puts it in place, so readers see the old or the
// new file, never a part.
Status ReplaceWholeFile(const std::wstring& path, const std::string& bytes);

// The counter file of a store (the next numbers it hands out), read and written under the store's
// exclusive lock. This process keeps what it last read or wrote while the store's numbers count has
// not moved, so handing out numbers one after another reads the file once.
Status ReadCounterFile(const ChangeCounts& counts, const std::wstring& path, std::string* text);
Status WriteCounterFile(const ChangeCounts& counts, const std::wstring& path, const std::string& text);

// Writes a small file of a store that only its writers read, under the store's exclusive lock:
// over the old bytes in one write, padded with line feeds to a fixed size, so the file never changes
// its size or its place on disk once it exists (a replace by rename costs the file system far more).
// A file that does not exist yet is made by ReplaceWholeFile. ioError when the bytes exceed the size.
constexpr size_t kSmallFileSize = 64;
Status RewriteSmallFile(const std::wstring& path, const std::string& bytes);

struct DirEntry {
    std::wstring name;
    bool folder = false;
    uint64_t size = 0;
};
// The entries of a folder without "." and ".."; notFound when it is no folder.
Status ListFolder(const std::wstring& folder, std::vector<DirEntry>* entries);
// Deletes a folder with everything in it.
bool RemoveTree(const std::wstring& folder);
bool IsFolder(const std::wstring& path);
bool IsFile(const std::wstring& path);
// Creates the folder and its missing parents.
bool MakeFolders(const std::wstring& folder);

} // namespace handheld
