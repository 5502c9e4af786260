/*
 * Translates archive paths between the server's form and this computer's. Paths starting with %KN%
 * or %KA% are expanded against the account's roots. A path under the discovered archive root is
 * then moved onto the mapped drive or local folder, and any other path is put into UNC form.
 * DiscoverArchiveRoot fills an ArchiveRootMapping from the INI section of the server, or from the
 * installation folder when the server runs here, or from a connected drive letter, and writes what
 * it finds back. A process-wide table under an SRW lock ties each account pointer to its
 * AccountPaths, which the exported functions and the share check look up.
 */
#include "archivepaths.h"
#include "requests.h"
#include "textroutines.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <winnetwk.h>

namespace knapi {

namespace {

const char kIniFile[] = "ZARVO.INI";
const char kKernoKey[] = "SOFTWARE\\Zarvo\\Kerno";

// Copies at most `room` characters, so a fixed buffer without a terminator is still read within
// its bounds.
std::string Bounded(const char* text, size_t room) { return std::string(text, strnlen(text, room)); }

// A text that does not fit, terminator included, leaves an empty string instead of a cut path. The
// destination is returned in every case so that callers can chain the result.
char* Store(char* destination, size_t size, const std::string& text)
{
    if (!destination || size == 0) return destination;
    if (text.size() + 1 > size) destination[0] = 0;
    else memcpy(destination, text.c_str(), text.size() + 1);
    return destination;
}

// Upper case in the ANSI code page, as the file system sees names.
std::string Upper(const char* text, size_t length)
{
    std::string copy(text, length);
    if (!copy.empty()) CharUpperBuffA(&copy[0], static_cast<DWORD>(copy.size()));
    return copy;
}

// Whether the first `length` characters of both texts are the same without regard to case; a text
// shorter than that never is.
bool SameStart(const char* text, const char* prefix, size_t length)
{
    if (strnlen(text, length) < length || strnlen(prefix, length) < length) return false;
    // Both sides are upper-cased in the ANSI code page before comparing, so "k:\ARCHIVE" and
    // "K:\archive" match.
    return Upper(text, length) == Upper(prefix, length);
}

std::string Joined(const std::string& root, const char* part)
{
    // The extra two bytes leave room for one separator and the terminator added by AppendPath.
    std::vector<char> buffer(root.size() + strlen(part) + 2);
    AppendPath(buffer.data(), root.c_str(), part);
    return buffer.data();
}

std::string ToUnc(const std::string& path)
{
    // The UNC form adds at most two leading backslashes and one after the colon.
    std::vector<char> buffer(path.size() + 4);
    ServerPathToUnc(path.c_str(), buffer.data());
    return buffer.data();
}

// Example: "%KA%rest" with a non-empty archive root gives the root joined with "rest". With no
// macro, or an empty root, the path comes back unchanged.
std::string Expanded(const AccountPaths& paths, const char* path)
{
    const char* root = nullptr;
    if (strncmp(path, "%KN%", 4) == 0) root = paths.kernoRoot;
    else if (strncmp(path, "%KA%", 4) == 0) root = paths.archiveRoot;
    if (!root || !root[0]) return path;
    return Joined(Bounded(root, kRootTextSize), path + 4);
}

// A root length of 0 switches the mapping off, whatever texts a failed discovery left behind.
bool MappingOn(const ArchiveRootMapping& m)
{
    return m.rootLength > 0 && m.rootDir[0] && m.mapedRootDir[0];
}

// True only for a drive letter with its colon and nothing after it, as in "K:".
bool IsBareDrive(const char* text) { return text[0] && text[1] == ':' && !text[2]; }

void CutTrailingBackslash(char* text)
{
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\\') text[n - 1] = 0;
}

// The server part of "\\server\..." must be the computer's whole name: "SRV1" is not "SRV".
bool ShareIsOnComputer(const std::string& share, const char* computerName)
{
    if (!computerName || !computerName[0] || share.compare(0, 2, "\\\\") != 0) return false;
    size_t end = share.find('\\', 2);
    std::string server = share.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    size_t length = strlen(computerName);
    return server.size() == length && SameStart(server.c_str(), computerName, length);
}

bool ReadKernoRootDirectory(char* buffer, DWORD size)
{
    buffer[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKernoKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD length = size - 1;
    LONG result = RegQueryValueExA(key, "RootDirectory", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length);
    RegCloseKey(key);
    // Any failure or a non-string value type leaves an empty buffer and false.
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        buffer[0] = 0;
        return false;
    }
    buffer[std::min<DWORD>(length, size - 1)] = 0;
    return buffer[0] != 0;
}

// "\\server\share\rest" as "server\share:rest"; "server\share:" when nothing follows the share.
std::string ServerPathOfRemote(const char* remote)
{
    // Example: "\\SRV\VOL\KERNO" gives "SRV\VOL:KERNO". "\\SRV\VOL" has no backslash after the
    // share, so it gives "SRV\VOL:".
    std::string text = remote[0] == '\\' && remote[1] == '\\' ? remote + 2 : remote;
    size_t server = text.find('\\');
    size_t share = server == std::string::npos ? std::string::npos : text.find('\\', server + 1);
    if (share == std::string::npos) text += ':';
    else text[share] = ':';
    return text;
}

void WriteMapping(const char* section, const ArchiveRootMapping& m)
{
    WritePrivateProfileStringA(section, "RootDir", m.rootDir, kIniFile);
    WritePrivateProfileStringA(section, "MapedRootDir", m.mapedRootDir, kIniFile);
}

struct AccountEntry {
    const void* account;
    AccountPaths* paths;
};

// Guards the account table below. Lookups take it shared and changes take it exclusive.
SRWLOCK g_accountsLock = SRWLOCK_INIT;
std::vector<AccountEntry>& Accounts()
{
    static std::vector<AccountEntry> accounts;
    return accounts;
}

// How a special archive's folder is built. SystemPath and ArchiveRoot append the folder to a
// server system path as they are, JoinedSystemPath joins them with AppendPath, and UserFolder
// appends to the user's own folder.
enum class Base { None, SystemPath, ArchiveRoot, UserFolder, JoinedSystemPath };

struct SpecialArchive {
    int type;
    Base base;
    int systemPath;
    const char* folder;
};

// Maps each special archive type to a system path code and a sub-folder. Types of 100 and up all
// lie under the user's folder.
const SpecialArchive kSpecialArchives[] = {
    {0, Base::SystemPath, 31, ""},
    {1, Base::SystemPath, 34, ""},
    {2, Base::SystemPath, 36, ""},
    {3, Base::SystemPath, 32, ""},
    {4, Base::SystemPath, 37, ""},
    {5, Base::ArchiveRoot, 31, "resource\\txtmdl"},
    {6, Base::SystemPath, 38, ""},
    {7, Base::SystemPath, 35, ""},
    {8, Base::ArchiveRoot, 31, "resource\\forms"},
    {9, Base::ArchiveRoot, 31, "news"},
    {10, Base::ArchiveRoot, 31, "resource\\template"},
    {11, Base::ArchiveRoot, 31, "resource\\forms\\include"},
    {12, Base::ArchiveRoot, 31, "resource\\tvindex"},
    {13, Base::ArchiveRoot, 31, "resource\\styles"},
    {14, Base::ArchiveRoot, 31, "system\\kerno\\automtn\\state"},
    {15, Base::ArchiveRoot, 31, "system\\kerno\\errlog"},
    {16, Base::ArchiveRoot, 31, "media"},
    {17, Base::JoinedSystemPath, 36, "spam"},
    {18, Base::SystemPath, 2127, ""},
    {19, Base::SystemPath, 98, ""},
    {20, Base::SystemPath, 112, ""},
    {100, Base::UserFolder, 0, ""},
    {101, Base::UserFolder, 0, "in"},
    {102, Base::UserFolder, 0, "out"},
    {103, Base::UserFolder, 0, "txtmdl"},
    {104, Base::UserFolder, 0, "address\\qdial"},
    {105, Base::UserFolder, 0, "system\\drafts"},
    {106, Base::UserFolder, 0, "address"},
    {107, Base::UserFolder, 0, "cal"},
    {108, Base::UserFolder, 0, "$remind$"},
    {109, Base::UserFolder, 0, "todo"},
    {110, Base::UserFolder, 0, "shortcut"},
    {111, Base::UserFolder, 0, "system\\template"},
    {112, Base::UserFolder, 0, "system\\trash"},
    {113, Base::UserFolder, 0, "portal"},
    {114, Base::UserFolder, 0, "media"},
    {115, Base::UserFolder, 0, "system\\access"},
    {116, Base::UserFolder, 0, "system\\spam"},
};

std::string SystemPath(const AccountPaths& paths, int code)
{
    char buffer[MAX_PATH] = {};
    QBGetSysPathA(paths.handle, code, buffer, sizeof buffer);
    return Bounded(buffer, sizeof buffer);
}

} // namespace

void DiscoverArchiveRoot(ArchiveRootMapping& m, const char* server, const char* computerName,
                         DriveConnectionQuery query)
{
    // Without a server name the mapping is left untouched, including its old root length.
    if (!server || !server[0]) return;
    m.rootLength = 0;
    const std::string section = std::string("KNWIN, ") + server;

    // What an earlier logon found, when it is whole: the local side must end with a backslash.
    GetPrivateProfileStringA(section.c_str(), "RootDir", "", m.rootDir, sizeof m.rootDir, kIniFile);
    GetPrivateProfileStringA(section.c_str(), "MapedRootDir", "", m.mapedRootDir, sizeof m.mapedRootDir, kIniFile);
    const size_t maped = strlen(m.mapedRootDir);
    // A stored pair counts only when its mapped side ends with a backslash. Example: RootDir
    // "\\SRV\KERNO\" and MapedRootDir "K:\" become "\\SRV\KERNO" and "K:" with a root length of
    // 10.
    if (maped > 0 && m.mapedRootDir[maped - 1] == '\\') {
        m.mapedRootDir[maped - 1] = 0;
        CutTrailingBackslash(m.rootDir);
        m.rootLength = static_cast<int>(strlen(m.rootDir));
    }
    if (m.rootLength != 0) return;

    char volume[MAX_PATH] = {};
    GetPrivateProfileStringA(section.c_str(), "Volume", "", volume, sizeof volume, kIniFile);
    // Without a Volume entry the share is "\\server\KERNO\ARCHIVE". With one, the volume is
    // inserted after the server.
    const std::string share = volume[0] ? "\\\\" + std::string(server) + "\\" + volume + "\\KERNO\\ARCHIVE"
                                        : "\\\\" + std::string(server) + "\\KERNO\\ARCHIVE";

    // The server runs here: its installation folder is the root, no share needed.
    if (!volume[0] && ShareIsOnComputer(share, computerName)) {
        ReadKernoRootDirectory(m.mapedRootDir, sizeof m.mapedRootDir);
        if (m.mapedRootDir[0]) {
            // The second backslash after the leading pair ends the share, so "\\SRV\KERNO\ARCHIVE"
            // gives the root "\\SRV\KERNO", which maps to the installation folder read from the
            // registry.
            const size_t folder = share.find('\\', share.find('\\', 2) + 1);
            const std::string root = share.substr(0, folder);
            if (root.size() < sizeof m.rootDir) {
                memcpy(m.rootDir, root.c_str(), root.size() + 1);
                WriteMapping(section.c_str(), m);
                m.rootLength = static_cast<int>(root.size());
                return;
            }
        }
    }

    if (!query) return;
    // Drives from C to Z are tried in order, and the first connection that matches the share wins.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const char drive[3] = {letter, ':', 0};
        char remote[MAX_PATH] = {};
        DWORD length = sizeof remote - 1;
        if (query(drive, remote, &length) != NO_ERROR) continue;
        const size_t n = strnlen(remote, sizeof remote - 1);
        // A connection to part of the share's name ("\\srv\ker") is not the share.
        if (n == 0 || n > share.size() || !SameStart(remote, share.c_str(), n)) continue;
        // The match must end at a path boundary. Example: "\\srv\ker" stops where the share has
        // 'N' and is skipped, while "\\srv\kerno" is followed by a backslash in the share and is
        // taken.
        if (remote[n - 1] != '\\' && share[n] != '\\' && share[n] != '/') continue;
        // With a Volume the root is kept in server form, as from ServerPathOfRemote. Otherwise it
        // is the connection's own UNC text.
        const std::string root = volume[0] ? ServerPathOfRemote(remote) : std::string(remote, n);
        if (root.size() >= sizeof m.rootDir) continue;
        snprintf(m.mapedRootDir, sizeof m.mapedRootDir, "%c:\\", letter);
        memcpy(m.rootDir, root.c_str(), root.size() + 1);
        m.rootLength = static_cast<int>(root.size());
        WriteMapping(section.c_str(), m);
        return;
    }
}

void DiscoverArchiveRoot(ArchiveRootMapping& mapping, const char* server)
{
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof computer;
    if (!GetComputerNameA(computer, &length)) computer[0] = 0;
    // The convenience form uses this computer's name and asks WNetGetConnectionA about each drive
    // letter.
    DiscoverArchiveRoot(mapping, server, computer, WNetGetConnectionA);
}

char* ExpandPathMacros(const AccountPaths& paths, const char* path, char* destination, size_t size)
{
    if (!path) return destination;
    return Store(destination, size, Expanded(paths, path));
}

char* LocalizePath(AccountPaths& paths, const char* path, char* destination, size_t size)
{
    if (!path) return destination;
    const std::string expanded = Expanded(paths, path);
    ArchiveRootMapping& m = paths.mapping;
    // Example: with root "\\SRV\KERNO" and mapped "K:", "\\SRV\KERNO\ARCHIVE\X" has "\ARCHIVE\X"
    // after the root and gives "K:\ARCHIVE\X".
    if (MappingOn(m) && SameStart(expanded.c_str(), m.rootDir, static_cast<size_t>(m.rootLength))) {
        const char* rest = expanded.c_str() + m.rootLength;
        const std::string maped = Bounded(m.mapedRootDir, sizeof m.mapedRootDir);
        std::string result = maped + rest;
        // "X:" followed by a rest without its backslash would name a path relative to the drive's
        // current folder.
        if (result.size() > 1 && result[1] == ':' && (result.size() < 3 || result[2] != '\\')) {
            result = maped + "\\" + rest;
            // This also writes a backslash onto the stored mapped root, so later calls find "K:\"
            // there.
            if (IsBareDrive(m.mapedRootDir)) strcat(m.mapedRootDir, "\\");
        }
        return Store(destination, size, result);
    }
    // A path outside the mapping, or any path while the mapping is off, goes out in UNC form.
    return Store(destination, size, ToUnc(expanded));
}

char* UnmapPath(const AccountPaths& paths, const char* path, char* destination, size_t size)
{
    if (!path) return destination;
    const ArchiveRootMapping& m = paths.mapping;
    const size_t maped = strnlen(m.mapedRootDir, sizeof m.mapedRootDir);
    // The reverse of LocalizePath. Example: "K:\ARCHIVE\X" with mapped "K:" gives
    // "\\SRV\KERNO\ARCHIVE\X".
    if (MappingOn(m) && SameStart(path, m.mapedRootDir, maped))
        return Store(destination, size, Bounded(m.rootDir, sizeof m.rootDir) + (path + maped));
    return Store(destination, size, ToUnc(path));
}

void LocalizePathCallback(void* paths, const char* path, char* destination)
{
    // The callback form has no size argument, so the destination must hold MAX_PATH bytes.
    LocalizePath(*static_cast<AccountPaths*>(paths), path, destination, MAX_PATH);
}

char* GetUserFolder(const AccountPaths& paths, char* buffer, size_t size)
{
    char root[256] = {};
    QBGetSysPathA(paths.handle, 31, root, sizeof root);
    if (!root[0]) return Store(buffer, size, "");
    char folder[sizeof root + 32];
    // Example: a user ID of 0x1A2B gives the root followed by "user\00001A2B\". An empty root
    // gives an empty result instead.
    snprintf(folder, sizeof folder, "%suser\\%08X\\", root, static_cast<unsigned>(QBGetUserID(paths.handle)));
    return Store(buffer, size, folder);
}

char* GetSpecialArchivePath(const AccountPaths& paths, int type, char* buffer, size_t size)
{
    const SpecialArchive* entry = nullptr;
    // The types in the table are unique, so at most one entry matches. An unknown type gives an
    // empty string.
    for (const SpecialArchive& candidate : kSpecialArchives)
        if (candidate.type == type) entry = &candidate;
    if (!entry) return Store(buffer, size, "");

    std::string base;
    if (entry->base == Base::UserFolder) {
        char folder[MAX_PATH];
        base = GetUserFolder(paths, folder, sizeof folder);
    } else {
        base = SystemPath(paths, entry->systemPath);
    }
    // Without the server's path a sub-folder alone would name a folder relative to ours.
    if (base.empty()) return Store(buffer, size, "");
    if (entry->base == Base::JoinedSystemPath) return Store(buffer, size, Joined(base, entry->folder));
    return Store(buffer, size, base + entry->folder);
}

DWORD PathExists(AccountPaths& paths, const char* path)
{
    if (!path) return INVALID_FILE_ATTRIBUTES;
    char local[MAX_PATH];
    LocalizePath(paths, path, local, sizeof local);
    // A path too long to localize gives an empty string, which is reported as missing without
    // asking the file system.
    if (!local[0]) return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesA(local);
}

int RenameWithRetry(AccountPaths& paths, const char* path)
{
    if (!path) return 0;
    const char* dot = strrchr(path, '.');
    if (!dot) return 0;
    RenameRecord names = {};
    const size_t length = strlen(path);
    // A cut name would hand the server, or the local rename, some other file.
    if (length >= sizeof names.oldName) return 0;
    memcpy(names.oldName, path, length);
    // The new name is the old path up to its last dot, since the record was zeroed and the copy is
    // shorter than the old name.
    memcpy(names.newName, path, static_cast<size_t>(dot - path));

    char localOld[MAX_PATH];
    char localNew[MAX_PATH];
    LocalizePath(paths, names.oldName, localOld, sizeof localOld);
    LocalizePath(paths, names.newName, localNew, sizeof localNew);

    int accepted = 0;
    bool exists = true;
    // Up to five rounds, 200 ms apart. The server is asked again only until it accepts, and a
    // round ends early once the old file is gone locally.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!accepted) accepted = QBRenameFile(paths.handle, &names);
        exists = GetFileAttributesA(localOld) != INVALID_FILE_ATTRIBUTES;
        if (!exists) break;
        Sleep(200);
    }
    // Once the server has it, or it is gone, renaming here could only disturb the server.
    if (!exists || accepted) return accepted;

    // Falls back to a local move only when the server never accepted and the file is still there,
    // trying up to ten times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileA(localOld, localNew)) return 1;
        Sleep(200);
    }
    return 0;
}

void RegisterAccountPaths(const void* account, AccountPaths* paths)
{
    if (!account || !paths) return;
    AcquireSRWLockExclusive(&g_accountsLock);
    std::vector<AccountEntry>& accounts = Accounts();
    auto found = std::find_if(accounts.begin(), accounts.end(), [&](const AccountEntry& e) { return e.account == account; });
    // An account registered again replaces its paths, so each account appears at most once.
    if (found != accounts.end()) found->paths = paths;
    else accounts.push_back({account, paths});
    ReleaseSRWLockExclusive(&g_accountsLock);
}

void UnregisterAccountPaths(const void* account)
{
    AcquireSRWLockExclusive(&g_accountsLock);
    std::vector<AccountEntry>& accounts = Accounts();
    accounts.erase(std::remove_if(accounts.begin(), accounts.end(),
                                  [&](const AccountEntry& e) { return e.account == account; }),
                   accounts.end());
    ReleaseSRWLockExclusive(&g_accountsLock);
}

AccountPaths* FindAccountPaths(const void* account)
{
    if (!account) return nullptr;
    AccountPaths* paths = nullptr;
    AcquireSRWLockShared(&g_accountsLock);
    for (const AccountEntry& e : Accounts())
        if (e.account == account) paths = e.paths;
    ReleaseSRWLockShared(&g_accountsLock);
    return paths;
}

namespace {

// The full form of a local path; empty for device paths and alternate data streams, which name other
// things than a file of the folder they seem to lie in.
std::string FullLocalPath(const char* path)
{
    if (!path[0] || strncmp(path, "\\\\?\\", 4) == 0 || strncmp(path, "\\\\.\\", 4) == 0) return std::string();
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return std::string();
    // A colon after the drive part names an alternate data stream, as in "C:\a\b.txt:s", which is
    // refused.
    if (strchr(full + 2, ':')) return std::string();
    return std::string(full, n);
}

} // namespace

bool LocalPathInArchiveShare(const char* path, char* local, size_t size)
{
    if (!path || !local || size == 0) return false;
    local[0] = 0;
    std::vector<AccountPaths*> candidates;
    AcquireSRWLockShared(&g_accountsLock);
    // The pointers are copied so that the lock is not held while the paths are localized and
    // resolved.
    for (const AccountEntry& e : Accounts()) candidates.push_back(e.paths);
    ReleaseSRWLockShared(&g_accountsLock);
    for (AccountPaths* paths : candidates) {
        if (!paths || !paths->archiveRoot[0]) continue;
        char buffer[MAX_PATH];
        std::string root = FullLocalPath(LocalizePath(*paths, paths->archiveRoot, buffer, sizeof buffer));
        if (root.empty()) continue;
        if (root.back() != '\\') root += '\\';
        const std::string full = FullLocalPath(LocalizePath(*paths, path, buffer, sizeof buffer));
        // The path must lie strictly below the root and is compared without regard to case, so the
        // root folder itself does not count.
        if (full.size() <= root.size() || _strnicmp(full.c_str(), root.c_str(), root.size()) != 0) continue;
        // A match that does not fit in the buffer ends the search with false instead of trying
        // other accounts.
        if (full.size() >= size) return false;
        memcpy(local, full.c_str(), full.size() + 1);
        return true;
    }
    return false;
}

} // namespace knapi

extern "C" char* __stdcall KNCheckMakeLocalPath(Account* account, char* destination, const char* path)
{
    if (!destination) return destination;
    // An account that was never registered gets an empty destination. The destination is taken to
    // hold MAX_PATH bytes.
    knapi::AccountPaths* paths = knapi::FindAccountPaths(account);
    if (!paths) {
        destination[0] = 0;
        return destination;
    }
    return knapi::LocalizePath(*paths, path, destination, MAX_PATH);
}

extern "C" int __stdcall KNGetCurrentAPIPath(Account* account, char* buffer, int size)
{
    knapi::AccountPaths* paths = knapi::FindAccountPaths(account);
    if (!paths || !buffer || size <= 0) return 0;
    buffer[0] = 0;
    QBGetApiPathA(paths->handle, 0, buffer, size);
    // Localizing in place works because LocalizePath copies the expanded text before it writes the
    // result. The return value is 1 only when a path remains.
    knapi::LocalizePath(*paths, buffer, buffer, static_cast<size_t>(size));
    return buffer[0] ? 1 : 0;
}
