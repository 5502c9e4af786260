// File helpers the stores share: the cross-process lock of a store and whole-file reads and replaces.
#pragma once
#include "handheld.h"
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

// The whole file; notFound when it does not exist.
Status ReadWholeFile(const std::wstring& path, std::string* bytes);
// Writes the bytes to a new file beside path and puts it in place, so readers see the old or the
// new file, never a part.
Status ReplaceWholeFile(const std::wstring& path, const std::string& bytes);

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
