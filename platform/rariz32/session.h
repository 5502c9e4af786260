// One connection of a client: what its logon established. Connections are known by a number, never by
// an address, so a stale or invented connection word is refused instead of followed.
#pragma once
#include "kctl.h"
#include "share.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rariz {

enum class LogonKind {
    None,      // opened, not logged on
    Anonymous, // "ANONYMOUS", or the flat API without a user name
    Trusted,   // the flat API's password-less logon of an existing user, where the share allows it
    Password,  // "AUTH" or KctlAuthenticate with a checked password
};

// The working folder and the open remote files of a connection (handlers_files.cpp); closed with it.
struct FileState;
// The listing a connection is walking through, block by block (handlers_records.cpp).
struct ListingWalk;

struct Session {
    KctlConnection id = 0;
    std::mutex lock; // one call at a time on a connection
    LogonKind kind = LogonKind::None;
    std::string server; // the server name the logon chose
    std::unique_ptr<Share> share;
    ShareConfig config;
    std::string user;
    uint32_t userId = 0;
    std::shared_ptr<FileState> files; // made at the first request that needs it
    std::shared_ptr<ListingWalk> listing;

    bool LoggedOn() const { return kind != LogonKind::None; }
    bool HasUser() const { return kind == LogonKind::Trusted || kind == LogonKind::Password; }
};

KctlConnection OpenSession();
// The session of a connection word, or NULL for one that is not open.
std::shared_ptr<Session> FindSession(KctlConnection id);
bool CloseSession(KctlConnection id);

} // namespace rariz
