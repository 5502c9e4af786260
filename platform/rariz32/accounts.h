// The share's users: SYSTEM\users.txt, one user a line "id;name;iterations;salt;hash" (hex), lines
// starting with '#' are comments. Names are compared without regard to case.
#pragma once
#include "passwords.h"
#include "share.h"
#include <cstdint>
#include <string>
#include <vector>

namespace rariz {

struct UserRecord {
    uint32_t id = 0;
    std::string name;
    PasswordHash password;
};

enum class AddUserResult { Added, BadName, BadPassword, Exists, Failed };

// A name is 1 to 79 printable characters (the logon block's field) without ';' or a backslash.
bool ValidUserName(const std::string& name);

// All users of the share, read under the share's shared lock; false when the file cannot be read.
// Malformed lines are skipped, so one damaged line does not lock every user out.
bool ReadUsers(const Share& share, std::vector<UserRecord>& users);
bool FindUser(const Share& share, const std::string& name, UserRecord& user);
// Whether the share has a user of that id: the ids read are kept in this process while the user list
// keeps its time of writing and its size. Logons and rights never go by what is kept.
bool UserIdExists(const Share& share, uint32_t id, bool* exists);

// What the file system says of a file that has not changed: its time of last writing and its size.
struct FileStamp {
    bool present = false;
    FILETIME written = {};
    uint64_t size = 0;
    bool operator==(const FileStamp& other) const
    {
        return present == other.present && written.dwLowDateTime == other.written.dwLowDateTime &&
               written.dwHighDateTime == other.written.dwHighDateTime && size == other.size;
    }
};
FileStamp StampOf(const std::string& path);

// Adds a user with the next free id under the share's exclusive lock. A password holds at most 79
// characters, as many as a logon block carries.
AddUserResult AddUser(const Share& share, const std::string& name, const std::string& password, uint32_t* id = nullptr);

} // namespace rariz
