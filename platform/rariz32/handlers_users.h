// Users, files and jobs: the user's archives made at the first logon, the user's data, the working
// folder, remote files read on the client's behalf and the job folder with its rename request.
#pragma once
#include "dispatch.h"
#include "share.h"
#include <cstdint>
#include <string>

namespace rariz {

// The folders below a user's folder (Share::UserFolder) that make up the user's own archives; the
// user folder itself is the personal archive.
extern const char* const kPersonalArchives[];
extern const size_t kPersonalArchiveCount;

// Makes the user's folder with its archives and the user's data file where they are missing; what is
// there is kept. False when a folder or the file cannot be made.
bool ProvisionUser(const Share& share, uint32_t userId, const std::string& name);

// Runs after every successful logon or authentication: forgets the working folder and the remote files
// of an earlier logon on the connection.
void AfterLogon(Session& session);

// A user's data, SYSTEM\users\%08X.ini section [User]. The server keeps it beside the users file, out
// of the archives that clients list.
struct UserData {
    uint32_t options = 0;      // trustee bits: 4 all jobs, 16384 no PGP
    std::string displayText;   // shown as the sender of new entries; the user's name at first
    std::string mailAddress;
    std::string outMailAddresses; // separated by ',' or ';'
};
std::string UserDataFile(const Share& share, uint32_t userId);
UserData ReadUserData(const Share& share, uint32_t userId);
// The same for the user record requests that clients make with every item they save: kept in this
// process while the user's file keeps its time of writing and its size.
UserData ReadUserDataKept(const Share& share, uint32_t userId);

// The API folder (request 23, code 0) that jobs are handed in through: the share's JOBS folder,
// without trailing backslash.
std::string ApiFolder(const Share& share);

// Turns a path a client sent into the full local path of something inside the share. Accepted: the
// share's own local form (the root as RootDir names it, then the rest) and paths relative to base
// (an absolute path inside the share). Refused with kErrOutsideShare: another drive, UNC and device
// paths, a rooted path without drive, any ".." (or dots-only) component, a ':' after the root, and the
// server's SYSTEM folder. kErrBadArgument for an empty path or one with wildcard or control
// characters. The result has no trailing backslash (the root itself excepted).
KctlResult ResolveSharePath(const Share& share, const std::string& base, const std::string& path, std::string& full);

// The connection's working folder: the archive root until a client sets another.
std::string WorkingFolder(Session& session);

// handlers_users.cpp
KctlResult RequestApiPath(Call& call);        // request 23
KctlResult RequestUserName(Call& call);       // request 81
KctlResult RequestGroupName(Call& call);      // request 82
KctlResult RequestUserOptions(Call& call);    // request 87
KctlResult RequestRenameFile(Call& call);     // request 90
KctlResult RequestGroupOptions(Call& call);   // request 121
KctlResult CommandMessageTracking(Call& call); // command 16
KctlResult RequestTempFileName(Call& call);   // request 21
KctlResult RequestRandomJob(Call& call);      // request 25
KctlResult RequestCheckNameLength(Call& call); // request 100
KctlResult RequestDeleteFaxFiles(Call& call); // request 150

// handlers_files.cpp
KctlResult RequestSetWorkingFolder(Call& call); // request 180
KctlResult RequestGetWorkingFolder(Call& call); // request 181
KctlResult RequestEffectiveRights(Call& call);  // request 196
KctlResult RequestRemoteFile(Call& call);       // request 197

} // namespace rariz
