// The files the server names itself (record files, lock files, the side files of the entries it
// files) are reached by their exact host path where the platform has one. Under Wine a Windows path is
// matched without regard to case, so looking up a name that is not there reads the whole folder, and
// an archive folder holds every entry's side files: filing one entry would cost time that grows with
// the archive. The server writes these names in one case and reads them back in the same, so the exact
// host path finds them, and a missing one costs a single look-up. Names that clients hand in (job
// files, attachments of a job) keep the Windows path and its matching without regard to case.
#pragma once
#include <string>
#include <windows.h>

namespace rariz {

// An existing folder of the share (ANSI, as the share's paths are), resolved once for the names the
// server makes in it.
class ServerFolder {
public:
    explicit ServerFolder(const std::string& folder);
    // A path for the wide file functions to `name` in the folder: the folder's host path with the name
    // appended where the platform has one, else the Windows path itself.
    std::wstring File(const std::string& name) const;

private:
    std::wstring m_windows; // without a trailing backslash
    std::wstring m_host;    // "\\?\unix/..." without a trailing slash; empty without a host path
};

// ServerFolder(folder).File(name).
std::wstring ServerFile(const std::string& folder, const std::string& name);
// The same for a full path, split at its last backslash.
std::wstring ServerFile(const std::string& path);

// Whether the file exists, by the exact path of ServerFile.
bool ServerFileExists(const std::string& path);

} // namespace rariz
