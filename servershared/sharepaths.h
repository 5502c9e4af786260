// The files the server names itself (record files, lock files, the side files of the archive's
// entries) are reached by their exact host path where the platform has one. Under Wine a Windows path
// is matched without regard to case, so looking up a name that is not there reads the whole folder,
// and an archive folder holds every entry's side files: filing or saving one entry would cost time
// that grows with the archive. The server and this library write these names in one case and read
// them back in the same, so the exact host path finds them, and a missing one costs a single look-up.
// Names that clients hand in (job files, attachments, paths of the user's) keep the Windows path and
// its matching without regard to case.
//
// A folder's host path is resolved once per process and kept by the folder's Windows path; where the
// host folder has gone since (renamed, made again in another case), an open through it finds nothing,
// and the helpers below, seeing the folder gone, forget it and use the Windows path.
#pragma once
#include <string>
#include <windows.h>

namespace sharepaths {

// An existing folder of the share (ANSI, as the share's paths are), resolved for the names the
// server makes in it.
class ShareFolder {
public:
    explicit ShareFolder(const std::string& folder);
    // A path for the wide file functions to `name` in the folder: the folder's host path with the name
    // appended where the platform has one, else the Windows path itself.
    std::wstring File(const std::string& name) const;
    // The Windows path of `name` in the folder.
    std::wstring WindowsFile(const std::string& name) const;
    // Whether the host folder is there (true without a host path).
    bool HostFolderExists() const;
    // Drops the folder's kept host path, after an open through it found no folder.
    void Forget() const;

private:
    std::wstring m_windows; // without a trailing backslash
    std::wstring m_host;    // "\\?\unix/..." without a trailing slash; empty without a host path
};

// ShareFolder(folder).File(name).
std::wstring ShareFile(const std::string& folder, const std::string& name);
// The same for a full path, split at its last backslash.
std::wstring ShareFile(const std::string& path);

// CreateFileW on ShareFile(path), and on the Windows path where the host folder was not found.
HANDLE CreateShareFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
// GetFileAttributesExW the same way; false when the file is not there.
bool ShareFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data);
// Whether the file exists, by the exact path of ShareFile.
bool ShareFileExists(const std::string& path);
// _wsopen the same way; -1 with errno set when the file cannot be opened.
int OpenShareDescriptor(const std::string& path, int oflag, int shflag, int pmode);

// Whether the path's last name is one of an archive entry's own files: eight hexadecimal digits, a
// dot and an extension of three characters ("0000012A.0tx"), as the server and this library make
// them.
bool IsEntryFileName(const std::string& path);

// CreateShareFile for an entry's own file (IsEntryFileName), CreateFileA for any other path.
HANDLE CreateNamedFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
// OpenShareDescriptor for an entry's own file, _sopen for any other path.
int OpenNamedDescriptor(const std::string& path, int oflag, int shflag, int pmode);
// _access and remove the same way.
int AccessNamedFile(const std::string& path, int mode);
int RemoveNamedFile(const std::string& path);

} // namespace sharepaths
