// The archive share of one server: a plain directory whose layout README.md describes. Everything the
// server keeps lives there, so several processes that load the server see one state.
#pragma once
#include <cstdint>
#include <string>
#include <windows.h>

namespace rariz {

const uint16_t kDefaultServerVersion = 2105;

// The share's own settings, SYSTEM\server.ini section [Server].
struct ShareConfig {
    uint16_t version = kDefaultServerVersion;
    uint32_t minClientVersion = 0;
    // Whether a logon without password and mechanism (the flat API's) is taken for an existing user.
    // A share without the key refuses such logons.
    bool trustedFlatLogon = false;
};

class Share {
public:
    // dir is the share's root folder (the installation root); a trailing backslash is added.
    explicit Share(std::string dir);

    const std::string& Root() const { return m_root; }          // installation root, ends with '\'
    std::string ArchiveRoot() const { return m_root + "ARCHIVE\\"; }
    std::string SystemDir() const { return m_root + "SYSTEM\\"; }
    std::string ConfigFile() const { return SystemDir() + "server.ini"; }
    std::string UsersFile() const { return SystemDir() + "users.txt"; }
    std::string LockFile() const { return SystemDir() + "share.lck"; }
    std::string UserFolder(uint32_t userId) const;

    // True when the folder holds a share made by Init.
    bool Exists() const;
    ShareConfig ReadConfig() const;

    // Makes the folder a share: every folder of the layout and the files that are missing. Existing
    // files (users, settings) are kept. Returns false when a folder or file cannot be made.
    bool Init() const;

    // The folder of a system path code, ending with '\'; empty for a code the server does not know.
    std::string SystemPath(uint32_t code) const;

private:
    std::string m_root;
};

// Finds the share directory of a server from ZARVO.INI: an empty name takes [COMMON] Server, and the
// directory is "RootDir" of the section "KNWIN, <server>". A server name of the form "server\user"
// counts only up to the backslash. Empty results mean no share is configured.
struct ShareLocation {
    std::string server;
    std::string dir;
};
ShareLocation LocateShare(const std::string& serverText);

// Makes a folder and every missing parent.
bool MakeFolders(const std::string& path);

// Holds the share's lock file for its lifetime: shared for readers, exclusive for read-modify-write, so
// that no process sees a half-written file of another. Waits for the lock.
class ShareLock {
public:
    ShareLock(const Share& share, bool exclusive);
    ~ShareLock();
    ShareLock(const ShareLock&) = delete;
    ShareLock& operator=(const ShareLock&) = delete;
    bool Held() const { return m_held; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_held = false;
};

} // namespace rariz
