// The user side of the server: the user's archives made at the first logon, the user's data, and the
// job folder through which clients hand in jobs by renaming a finished job file (request 90).
#include "handlers_users.h"
#include "codes.h"
#include <requests.h>
#include <cstdio>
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

void AfterLogon(Session& session) { session.files.reset(); }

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

} // namespace rariz
