// The users file. Every change rewrites the file completely under the exclusive share lock: a new file
// beside it, then a replace, so that a crash leaves either the old or the new list.
#include "accounts.h"
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace rariz {

namespace {

// Opens with read, write and delete sharing so a reader never blocks the replace in
// WriteReplacing. Files of 16 MiB or more count as unreadable.
bool ReadWholeFile(const std::string& path, std::string& text)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart < (16 << 20);
    if (ok) {
        text.assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        // An empty file gives empty text without calling ReadFile, since &text[0] has no bytes to
        // fill.
        ok = text.empty() || (ReadFile(f, &text[0], static_cast<DWORD>(text.size()), &got, nullptr) && got == text.size());
    }
    CloseHandle(f);
    return ok;
}

// Writes path + ".new", flushes it, then moves it over the old file with write-through. Callers
// hold the share's exclusive lock, so no two writers share the temporary name.
bool WriteReplacing(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".new";
    HANDLE f = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // The flush runs even when the write failed, so the handle is always flushed before it is
    // closed.
    ok = FlushFileBuffers(f) && ok;
    CloseHandle(f);
    if (ok) ok = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    // Any failure, including a failed move, removes the temporary and leaves the old file as it
    // was.
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

bool ParseLine(const std::string& line, UserRecord& user)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ';')) fields.push_back(field);
    // A line needs exactly the five fields id, name, iterations, salt and hash.
    if (fields.size() != 5) return false;
    char* end = nullptr;
    unsigned long id = strtoul(fields[0].c_str(), &end, 10);
    // An empty id, a trailing non-digit or id 0 rejects the line; AddUser hands out ids from 1.
    if (fields[0].empty() || *end || id == 0 || id > 0xFFFFFFFFul) return false;
    unsigned long iterations = strtoul(fields[2].c_str(), &end, 10);
    if (fields[2].empty() || *end || iterations == 0) return false;
    user.id = static_cast<uint32_t>(id);
    user.name = fields[1];
    user.password.iterations = static_cast<uint32_t>(iterations);
    // The name rules and both hex fields must also hold, or the whole line is dropped.
    return ValidUserName(user.name) && FromHex(fields[3], user.password.salt) && FromHex(fields[4], user.password.hash);
}

// Strips the CR of CRLF lines and skips blank and '#' lines. It drops malformed lines silently and
// itself never fails.
bool ParseUsers(const std::string& text, std::vector<UserRecord>& users)
{
    users.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        UserRecord user;
        if (ParseLine(line, user)) users.push_back(user);
    }
    return true;
}

// Compares names without regard to case, so "Ann" and "ANN" are one user.
bool SameName(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

} // namespace

bool ValidUserName(const std::string& name)
{
    if (name.empty() || name.size() > 79) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == ';' || c == '\\') return false;
    return true;
}

bool ReadUsers(const Share& share, std::vector<UserRecord>& users)
{
    ShareLock lock(share, false);
    if (!lock.Held()) return false;
    std::string text;
    return ReadWholeFile(share.UsersFile(), text) && ParseUsers(text, users);
}

FileStamp StampOf(const std::string& path)
{
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A missing or unreadable file gives a stamp with present false.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return stamp;
    stamp.present = true;
    stamp.written = data.ftLastWriteTime;
    // For example, high word 1 and low word 5 give 4294967301 bytes.
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return stamp;
}

bool UserIdExists(const Share& share, uint32_t id, bool* exists)
{
    // The cache lives for the whole process and is keyed by the users file's path. The mutex
    // guards only lookup and store, never the read.
    static std::mutex lock;
    static std::map<std::string, std::pair<FileStamp, std::set<uint32_t>>> kept;
    const std::string file = share.UsersFile();
    const FileStamp stamp = StampOf(file);
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = kept.find(file);
        // A missing file never hits, so its absence is always checked by reading.
        if (stamp.present && found != kept.end() && found->second.first == stamp) {
            *exists = found->second.second.count(id) != 0;
            return true;
        }
    }
    std::vector<UserRecord> users;
    if (!ReadUsers(share, users)) return false;
    std::set<uint32_t> ids;
    for (const UserRecord& u : users) ids.insert(u.id);
    *exists = ids.count(id) != 0;
    // The stamp taken before the read: a change meanwhile leaves a stamp that no longer matches.
    std::lock_guard<std::mutex> hold(lock);
    // With two threads reading at once, the last store wins; both stored the same file's ids under
    // its stamp.
    if (stamp.present) kept[file] = std::make_pair(stamp, std::move(ids));
    return true;
}

bool FindUser(const Share& share, const std::string& name, UserRecord& user)
{
    std::vector<UserRecord> users;
    // Gives false both when the file cannot be read and when no name matches; the first match
    // wins.
    if (!ReadUsers(share, users)) return false;
    for (const UserRecord& u : users) {
        if (!SameName(u.name, name)) continue;
        user = u;
        return true;
    }
    return false;
}

AddUserResult AddUser(const Share& share, const std::string& name, const std::string& password, uint32_t* id)
{
    if (!ValidUserName(name)) return AddUserResult::BadName;
    if (password.size() > 79 || password.find('\0') != std::string::npos) return AddUserResult::BadPassword;
    // The slow part runs before the lock, so other processes are not held up by it.
    PasswordHash hash;
    // The hash is made before the lock, and a name or password refusal costs no hashing.
    if (!MakePasswordHash(password, hash)) return AddUserResult::Failed;

    // The exclusive lock spans the read and the rewrite, so two adders cannot take the same id.
    ShareLock lock(share, true);
    if (!lock.Held()) return AddUserResult::Failed;
    std::string text;
    std::vector<UserRecord> users;
    // Reads the raw text itself rather than through ReadUsers, which would lock again. The text
    // keeps comments and skipped lines when appended to.
    if (!ReadWholeFile(share.UsersFile(), text) || !ParseUsers(text, users)) return AddUserResult::Failed;
    uint32_t next = 1;
    for (const UserRecord& u : users) {
        if (SameName(u.name, name)) return AddUserResult::Exists;
        // next ends one past the largest id: ids 1, 7 and 3 give 8, and no users give 1.
        if (u.id >= next) next = u.id + 1;
    }
    // A largest id of 0xFFFFFFFF wraps next to 0, which is refused.
    if (next == 0) return AddUserResult::Failed;
    // A last line without a newline is ended first, so the new record starts its own line.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += std::to_string(next) + ";" + name + ";" + std::to_string(hash.iterations) + ";" + ToHex(hash.salt) + ";" +
            ToHex(hash.hash) + "\r\n";
    if (!WriteReplacing(share.UsersFile(), text)) return AddUserResult::Failed;
    if (id) *id = next;
    return AddUserResult::Added;
}

} // namespace rariz
