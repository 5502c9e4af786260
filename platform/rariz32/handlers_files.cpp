// Files on the client's behalf: the working folder, effective rights and remote files (request 197).
// Every path a client sends goes through ResolveSharePath first, so that nothing outside the share, and
// nothing of the server's own SYSTEM folder, can be named. Remote files are read only.
#include "codes.h"
#include "handlers_users.h"
#include "requestrecords.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace rariz {

namespace {

// At most this many remote files are open on one connection, so a client that never closes cannot
// exhaust the server's handles.
const size_t kMaxRemoteFiles = 64;

// Sub-codes of request 197.
const uint16_t kRemoteOpen = 1;
const uint16_t kRemoteClose = 2;
const uint16_t kRemoteRead = 3;
const uint16_t kRemoteSeek = 5;
const uint16_t kRemoteLength = 6;

// Archive rights (request 196).
const uint32_t kRightRead = 1;
const uint32_t kRightScan = 64;
const uint32_t kRightsAll = 255;

struct HandleCloser {
    void operator()(void* handle) const
    {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
typedef std::unique_ptr<void, HandleCloser> FileHandle;

bool SameStart(const std::string& text, const std::string& start)
{
    return text.size() >= start.size() && _strnicmp(text.c_str(), start.c_str(), start.size()) == 0;
}

std::string WithoutTrailingSlash(std::string path)
{
    if (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

// A text sent in a data area, which must end inside the area.
bool TextIn(const uint8_t* data, size_t capacity, std::string& text)
{
    size_t length = strnlen(reinterpret_cast<const char*>(data), capacity);
    if (length == capacity) return false;
    text.assign(reinterpret_cast<const char*>(data), length);
    return true;
}

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// The rights of the connection in a folder or file of the share: a user has every right in the share
// except in another user's folder, where he has none; an anonymous connection may read and scan
// outside the user folders.
uint32_t RightsFor(const Session& session, const std::string& full)
{
    std::string users = session.share->ArchiveRoot() + "user\\";
    if (SameStart(full, users) && full.size() > users.size()) {
        std::string rest = full.substr(users.size());
        std::string owner = rest.substr(0, rest.find('\\'));
        char own[16];
        snprintf(own, sizeof own, "%08X", session.userId);
        return session.HasUser() && lstrcmpiA(owner.c_str(), own) == 0 ? kRightsAll : 0;
    }
    return session.HasUser() ? kRightsAll : kRightRead | kRightScan;
}

KctlResult ErrorOfLastCall()
{
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kErrNotFound : kErrShareIo;
}

} // namespace

struct FileState {
    std::string workingFolder;
    std::map<int32_t, FileHandle> remote;
    int32_t next = 1;
};

namespace {

FileState& Files(Session& session)
{
    if (!session.files) session.files = std::make_shared<FileState>();
    if (session.files->workingFolder.empty())
        session.files->workingFolder = WithoutTrailingSlash(session.share->ArchiveRoot());
    return *session.files;
}

// The reply of a remote file request: the handle first, then what the sub-code gives back.
KctlResult ReplyRemote(Call& call, const knapi::RemoteFileData& data, size_t bytes)
{
    SetReplyData(*call.reply, &data, offsetof(knapi::RemoteFileData, bytes) + bytes);
    return kOk;
}

KctlResult OpenRemote(Call& call, FileState& files, const knapi::RemoteFileData& in)
{
    std::string path, full;
    if (!TextIn(in.bytes, sizeof in.bytes, path)) return kErrBadArgument;
    KctlResult resolved = ResolveSharePath(*call.session.share, files.workingFolder, path, full);
    if (resolved != kOk) return resolved;
    if (!(RightsFor(call.session, full) & kRightRead)) return kErrOutsideShare;
    DWORD attributes = Attributes(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kErrNotFound;
    if (files.remote.size() >= kMaxRemoteFiles) return kErrShareIo;
    // Mode, sharing and flags are the client's wishes; the server only ever reads and lets others
    // read and write beside it.
    FileHandle file(CreateFileA(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return ErrorOfLastCall();
    }
    // Handles are positive: -1 is what the client reads as a failed open.
    if (files.next <= 0) files.next = 1;
    while (files.remote.count(files.next)) ++files.next;
    int32_t id = files.next++;
    files.remote[id] = std::move(file);
    knapi::RemoteFileData out = {};
    out.handle = id;
    return ReplyRemote(call, out, 0);
}

KctlResult ReadRemote(Call& call, HANDLE file, const knapi::RemoteFileData& in)
{
    knapi::RemoteFileData out = {};
    out.handle = in.handle;
    // A chunk never passes what the reply data holds behind its header.
    DWORD chunk = std::min<DWORD>(in.word4, sizeof out.bytes);
    DWORD got = 0;
    if (chunk && !ReadFile(file, out.bytes, chunk, &got, nullptr)) return kErrShareIo;
    out.word4 = chunk;
    out.word8 = got;
    return ReplyRemote(call, out, got);
}

KctlResult SeekRemote(Call& call, HANDLE file, const knapi::RemoteFileData& in)
{
    static const DWORD kOrigins[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (in.word8 > 2) return kErrBadArgument;
    LARGE_INTEGER now = {}, zero = {}, moved = {}, position = {};
    if (!SetFilePointerEx(file, zero, &now, FILE_CURRENT)) return kErrShareIo;
    moved.QuadPart = static_cast<int32_t>(in.word4);
    if (!SetFilePointerEx(file, moved, &position, kOrigins[in.word8])) return kErrBadArgument;
    // The client reads the position as a signed 32-bit number; a larger one would look like a failure.
    if (position.QuadPart > 0x7FFFFFFF) {
        SetFilePointerEx(file, now, nullptr, FILE_BEGIN);
        return kErrBadArgument;
    }
    knapi::RemoteFileData out = {};
    out.handle = in.handle;
    out.word4 = in.word4;
    out.word8 = static_cast<uint32_t>(position.QuadPart);
    return ReplyRemote(call, out, 0);
}

KctlResult LengthRemote(Call& call, HANDLE file, const knapi::RemoteFileData& in)
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size)) return kErrShareIo;
    if (size.QuadPart > 0x7FFFFFFF) return kErrShareIo;
    knapi::RemoteFileData out = {};
    out.handle = in.handle;
    out.word8 = static_cast<uint32_t>(size.QuadPart);
    return ReplyRemote(call, out, 0);
}

} // namespace

KctlResult ResolveSharePath(const Share& share, const std::string& base, const std::string& path, std::string& full)
{
    if (path.empty()) return kErrBadArgument;
    // UNC and device paths ("\\?\", "\\.\", either slash) name other machines or devices.
    if ((path[0] == '\\' || path[0] == '/') && path.size() > 1 && (path[1] == '\\' || path[1] == '/'))
        return kErrOutsideShare;
    std::string text = path;
    for (char& c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || strchr("*?\"<>|", c)) return kErrBadArgument;
        if (c == '/') c = '\\';
    }
    const std::string& root = share.Root(); // ends with '\'
    std::string rootBare = root.substr(0, root.size() - 1);
    std::string rest;
    if (text.size() >= 2 && text[1] == ':') {
        if (lstrcmpiA(text.c_str(), rootBare.c_str()) == 0) rest.clear();
        else if (SameStart(text, root)) rest = text.substr(root.size());
        else return kErrOutsideShare;
    } else if (text[0] == '\\') {
        return kErrOutsideShare; // rooted on whatever drive is current: not a path of the share
    } else {
        std::string from = base.empty() ? rootBare : base;
        if (lstrcmpiA(from.c_str(), rootBare.c_str()) == 0) rest = text;
        else if (SameStart(from, root)) rest = from.substr(root.size()) + "\\" + text;
        else return kErrOutsideShare;
    }
    // A colon after the root names another drive or a stream of a file.
    if (rest.find(':') != std::string::npos) return kErrOutsideShare;

    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('\\', at);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        // ".." and names of dots and blanks only, which Windows trims to a parent or the folder itself.
        if (part.find_first_not_of(". ") == std::string::npos) return kErrOutsideShare;
        parts.push_back(part);
    }
    // The server's own files (users and their password hashes, settings, lock) are never served.
    if (!parts.empty() && lstrcmpiA(parts[0].c_str(), "SYSTEM") == 0) return kErrOutsideShare;
    full = parts.empty() ? root : rootBare;
    for (const std::string& part : parts) full += "\\" + part;
    if (full.size() >= MAX_PATH) return kErrBadArgument;
    return kOk;
}

std::string WorkingFolder(Session& session) { return Files(session).workingFolder; }

KctlResult RequestSetWorkingFolder(Call& call)
{
    std::string path, full;
    if (!TextIn(call.request->data, sizeof call.request->data, path)) return kErrBadArgument;
    FileState& files = Files(call.session);
    KctlResult resolved = ResolveSharePath(*call.session.share, files.workingFolder, path, full);
    if (resolved != kOk) return resolved;
    DWORD attributes = Attributes(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return kErrNotFound;
    files.workingFolder = WithoutTrailingSlash(full);
    return kOk;
}

KctlResult RequestGetWorkingFolder(Call& call)
{
    SetReplyText(*call.reply, Files(call.session).workingFolder);
    return kOk;
}

KctlResult RequestEffectiveRights(Call& call)
{
    std::string path, full;
    if (!TextIn(call.request->data, sizeof call.request->data, path)) return kErrBadArgument;
    KctlResult resolved = ResolveSharePath(*call.session.share, Files(call.session).workingFolder, path, full);
    if (resolved != kOk) return resolved;
    if (Attributes(full) == INVALID_FILE_ATTRIBUTES) return kErrNotFound;
    call.reply->paramA = RightsFor(call.session, full);
    return kOk;
}

KctlResult RequestRemoteFile(Call& call)
{
    knapi::RemoteFileData in;
    static_assert(sizeof in == sizeof call.request->data, "remote file data fills the request data");
    memcpy(&in, call.request->data, sizeof in);
    FileState& files = Files(call.session);
    if (call.request->subCode == kRemoteOpen) return OpenRemote(call, files, in);

    uint16_t sub = call.request->subCode;
    if (sub != kRemoteClose && sub != kRemoteRead && sub != kRemoteSeek && sub != kRemoteLength)
        return kErrUnknownCode;
    auto found = files.remote.find(in.handle);
    if (found == files.remote.end()) return kErrNotFound;
    HANDLE file = found->second.get();
    switch (sub) {
    case kRemoteClose: {
        files.remote.erase(found);
        knapi::RemoteFileData out = {};
        out.handle = in.handle;
        return ReplyRemote(call, out, 0);
    }
    case kRemoteRead: return ReadRemote(call, file, in);
    case kRemoteSeek: return SeekRemote(call, file, in);
    default: return LengthRemote(call, file, in);
    }
}

} // namespace rariz
