// The user side of the server: the user's archives made at the first logon, the user's data, and the
// job folder through which clients hand in jobs by renaming a finished job file (request 90).
#include "handlers_users.h"
#include "accounts.h"
#include "codes.h"
#include "handlers_records.h"
#include "jobs.h"
#include "requestrecords.h"
#include <bcrypt.h>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstring>

namespace rariz {

const char* const kPersonalArchives[] = {
    "in",       "out",      "txtmdl",          "address\\qdial", "system\\drafts", "address",
    "cal",      "$remind$", "todo",            "shortcut",       "system\\template", "system\\trash",
    "portal",   "media",    "system\\access",  "system\\spam",
};
const size_t kPersonalArchiveCount = sizeof kPersonalArchives / sizeof kPersonalArchives[0];

namespace {

std::string IniText(const std::string& file, const char* key, size_t capacity)
{
    std::string value(capacity + 1, '\0');
    DWORD n = GetPrivateProfileStringA("User", key, "", &value[0], static_cast<DWORD>(value.size()), file.c_str());
    value.resize(n);
    return value;
}

// The user's data file, written once; an existing file is kept as it is.
bool WriteUserData(const std::string& path, const std::string& name)
{
    std::string text = "[User]\r\nOptions=0\r\nDisplayText=" + name + "\r\nMailAddress=\r\nOutMailAddresses=\r\n";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    DWORD written = 0;
    BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(f);
    if (!ok) DeleteFileA(path.c_str());
    return ok != FALSE;
}

bool ReadU32(const void* buffer, int32_t length, size_t offset, uint32_t& value)
{
    if (!buffer || length < 0 || static_cast<size_t>(length) < offset + 4) return false;
    memcpy(&value, static_cast<const uint8_t*>(buffer) + offset, 4);
    return true;
}

// A name of the rename record, which must end inside its field.
bool NameField(const char* field, size_t capacity, std::string& name)
{
    size_t length = strnlen(field, capacity);
    if (length == capacity || length == 0) return false;
    name.assign(field, length);
    return true;
}

// True when the path is a file name directly inside the job folder.
bool InJobFolder(const std::string& full, const std::string& jobs)
{
    std::string prefix = jobs + "\\";
    return full.size() > prefix.size() && _strnicmp(full.c_str(), prefix.c_str(), prefix.size()) == 0 &&
           full.find('\\', prefix.size()) == std::string::npos;
}

// A finished job file carries the temporary extension ".JOB" until it is handed in by dropping it.
const char kJobExtension[] = ".JOB";

bool IsHandIn(const std::string& oldFull, const std::string& newFull)
{
    size_t extension = sizeof kJobExtension - 1;
    return oldFull.size() > extension && newFull.size() == oldFull.size() - extension &&
           lstrcmpiA(oldFull.c_str() + newFull.size(), kJobExtension) == 0 &&
           _strnicmp(oldFull.c_str(), newFull.c_str(), newFull.size()) == 0;
}

} // namespace

std::string UserDataFile(const Share& share, uint32_t userId)
{
    char name[32];
    snprintf(name, sizeof name, "users\\%08X.ini", userId);
    return share.SystemDir() + name;
}

bool ProvisionUser(const Share& share, uint32_t userId, const std::string& name)
{
    std::string folder = share.UserFolder(userId);
    if (!MakeFolders(folder)) return false;
    for (size_t i = 0; i < kPersonalArchiveCount; ++i)
        if (!MakeFolders(folder + kPersonalArchives[i])) return false;
    return MakeFolders(share.SystemDir() + "users") && WriteUserData(UserDataFile(share, userId), name);
}

UserData ReadUserData(const Share& share, uint32_t userId)
{
    UserData data;
    std::string file = UserDataFile(share, userId);
    data.options = GetPrivateProfileIntA("User", "Options", 0, file.c_str());
    data.displayText = IniText(file, "DisplayText", 511);
    data.mailAddress = IniText(file, "MailAddress", 299);
    data.outMailAddresses = IniText(file, "OutMailAddresses", 1023);
    return data;
}

UserData ReadUserDataKept(const Share& share, uint32_t userId)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<FileStamp, UserData>> kept;
    const std::string file = UserDataFile(share, userId);
    const FileStamp stamp = StampOf(file);
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = kept.find(file);
        if (stamp.present && found != kept.end() && found->second.first == stamp) return found->second.second;
    }
    UserData data = ReadUserData(share, userId);
    std::lock_guard<std::mutex> hold(lock);
    if (stamp.present) kept[file] = std::make_pair(stamp, data);
    return data;
}

void AfterLogon(Session& session)
{
    session.files.reset();
    // Jobs whose time came while nobody handed anything in run at the next logon.
    if (session.share && session.HasUser()) RunDueJobs(*session.share, session.config.version, session.server);
}

std::string ApiFolder(const Share& share) { return share.Root() + "JOBS"; }

KctlResult RequestApiPath(Call& call)
{
    // Code 0 is the folder jobs are handed in through; the server knows no other.
    if (call.request->subCode != 0) return kErrUnknownCode;
    SetReplyText(*call.reply, ApiFolder(*call.session.share));
    return kOk;
}

KctlResult RequestUserName(Call& call)
{
    SetReplyText(*call.reply, call.session.user);
    return kOk;
}

KctlResult RequestUserOptions(Call& call)
{
    uint32_t options = ReadUserData(*call.session.share, call.session.userId).options;
    SetReplyData(*call.reply, &options, sizeof options);
    return kOk;
}

// The server keeps no groups, so every group number is unknown.
KctlResult RequestGroupName(Call&) { return kErrNotFound; }
KctlResult RequestGroupOptions(Call&) { return kErrNotFound; }

KctlResult RequestRenameFile(Call& call)
{
    knapi::RenameRecord record;
    static_assert(sizeof record <= sizeof call.request->data, "the rename record fits the request data");
    memcpy(&record, call.request->data, sizeof record);
    std::string oldName, newName, oldFull, newFull;
    if (!NameField(record.oldName, sizeof record.oldName, oldName) ||
        !NameField(record.newName, sizeof record.newName, newName))
        return kErrBadArgument;
    const Share& share = *call.session.share;
    std::string jobs = ApiFolder(share);
    KctlResult resolved = ResolveSharePath(share, jobs, oldName, oldFull);
    if (resolved == kOk) resolved = ResolveSharePath(share, jobs, newName, newFull);
    if (resolved != kOk) return resolved;
    // Renaming serves handing in jobs only: a job file directly in the job folder loses its ".JOB".
    // Anything else there (the server's own files among them) is never renamed.
    if (!InJobFolder(oldFull, jobs) || !InJobFolder(newFull, jobs)) return kErrOutsideShare;
    if (!IsHandIn(oldFull, newFull)) return kErrBadArgument;
    DWORD attributes = GetFileAttributesA(oldFull.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kErrNotFound;
    // Never over an existing file: that would replace a job another client handed in.
    if (!MoveFileA(oldFull.c_str(), newFull.c_str())) return kErrShareIo;
    call.reply->shortParam = 0; // accepted
    // The job is carried out before the answer, so a client that finds its hand-in done finds its effect.
    RunHandedInJob(share, call.session.config.version, call.session.server, call.session.userId, newFull);
    RunDueJobs(share, call.session.config.version, call.session.server);
    return kOk;
}

KctlResult CommandMessageTracking(Call& call)
{
    // Buffer 2 is {u32 size 8, u32 value}; the value comes back in place.
    uint32_t size = 0;
    if (!ReadU32(call.buffer2, call.length2, 0, size) || size < 8 || call.length2 < 8) return kErrBadArgument;
    const uint32_t off = 0; // this server does not track messages
    memcpy(static_cast<uint8_t*>(call.buffer2) + 4, &off, sizeof off);
    return kOk;
}

namespace {

// The letters and digits at the start of a client's prefix, at most max of them: the rest of a name is
// the server's, so a prefix never steers a file out of the job folder.
std::string PlainPrefix(const std::string& text, size_t max)
{
    std::string prefix;
    for (char c : text) {
        if (prefix.size() == max || !isalnum(static_cast<unsigned char>(c))) break;
        prefix += c;
    }
    return prefix;
}

} // namespace

// 21: a new, empty file in the job folder whose name starts with up to three letters or digits of
// the prefix in D. Reply D its full path, R the unique number in its name.
KctlResult RequestTempFileName(Call& call)
{
    std::string prefix;
    if (!TextInArea(call.request->data, sizeof call.request->data, prefix)) return kErrBadArgument;
    char path[MAX_PATH];
    UINT unique = GetTempFileNameA(ApiFolder(*call.session.share).c_str(), PlainPrefix(prefix, 3).c_str(), 0, path);
    if (unique == 0) return kErrShareIo;
    SetReplyText(*call.reply, path);
    call.reply->record = unique;
    return kOk;
}

// 25: a new, empty job file "<prefix><8 hex digits>.JOB" in the job folder, with up to four letters
// or digits of the text in D as prefix and a random number. The client writes the job into it and
// hands it in by dropping ".JOB" (request 90). Reply D its full path, R the number.
KctlResult RequestRandomJob(Call& call)
{
    std::string text;
    if (!TextInArea(call.request->data, sizeof call.request->data, text)) return kErrBadArgument;
    std::string folder = ApiFolder(*call.session.share) + "\\" + PlainPrefix(text, 4);
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint32_t number = 0;
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof number, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
            return kErrInternal;
        char name[16];
        snprintf(name, sizeof name, "%08X", static_cast<unsigned>(number));
        std::string path = folder + name + kJobExtension;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return kErrShareIo;
        }
        CloseHandle(f);
        SetReplyText(*call.reply, path);
        call.reply->record = number;
        return kOk;
    }
    return kErrShareIo;
}

// 100: the name in D made to fit a field of sub bytes with its terminator: a longer name loses the end
// of the part before its extension (the extension is kept when it leaves room for one character), or
// else its end. The reply's D holds the name and zeros up to sub bytes.
KctlResult RequestCheckNameLength(Call& call)
{
    const RequestBlock& q = *call.request;
    std::string name;
    if (!TextInArea(q.data, sizeof q.data, name)) return kErrBadArgument;
    size_t room = q.subCode;
    if (room == 0 || room > sizeof q.data) return kErrBadArgument;
    size_t max = room - 1;
    if (name.size() > max) {
        size_t dot = name.find_last_of('.');
        size_t slash = name.find_last_of("\\/");
        bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        std::string extension = hasExtension ? name.substr(dot) : std::string();
        if (hasExtension && extension.size() < max && dot > 0)
            name = name.substr(0, max - extension.size()) + extension;
        else
            name.resize(max);
    }
    uint8_t field[sizeof q.data] = {};
    memcpy(field, name.data(), name.size());
    SetReplyData(*call.reply, field, room);
    return kOk;
}

// 150: this server keeps no fax-box files of its own, so there is nothing to delete.
KctlResult RequestDeleteFaxFiles(Call&) { return kOk; }

} // namespace rariz
