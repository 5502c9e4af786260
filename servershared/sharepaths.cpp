#include "sharepaths.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <share.h>
#include <unordered_map>

namespace sharepaths {

namespace {

// Wine's own export: the host path of a Windows path, allocated from the process heap. Absent on
// Windows, where names are looked up through the file system's index anyway.
using UnixFileName = char*(CDECL*)(LPCWSTR);

UnixFileName HostPathFunction()
{
    static const UnixFileName function = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return function;
}

std::wstring Widen(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

bool PlainAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x80) return false;
    return true;
}

// The folder's host path, empty when there is none that the wide functions can take back unchanged:
// host paths with other than plain ASCII depend on the host's encoding, and keep the Windows path.
std::string HostFolder(const std::wstring& folder)
{
    UnixFileName function = HostPathFunction();
    if (!function || folder.empty()) return std::string();
    char* host = function(folder.c_str());
    if (!host) return std::string();
    std::string path(host);
    HeapFree(GetProcessHeap(), 0, host);
    if (path.empty() || path[0] != '/' || !PlainAscii(path)) return std::string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Only a full path names the same folder whatever the current directory is.
bool FullPath(const std::wstring& folder)
{
    return (folder.size() >= 2 && folder[1] == L':') || (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
}

std::mutex keptLock;
std::unordered_map<std::wstring, std::wstring>& Kept()
{
    static std::unordered_map<std::wstring, std::wstring> kept;
    return kept;
}

std::wstring ResolveHost(const std::wstring& folder)
{
    const std::string host = HostFolder(folder);
    return host.empty() ? std::wstring() : L"\\\\?\\unix" + Widen(host == "/" ? std::string() : host);
}

void SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    const size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) {
        folder->clear();
        *name = path;
    } else {
        *folder = path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

} // namespace

ShareFolder::ShareFolder(const std::string& folder) : m_windows(Widen(folder))
{
    while (!m_windows.empty() && m_windows.back() == L'\\') m_windows.pop_back();
    if (m_windows.empty() || !HostPathFunction()) return;
    if (!FullPath(m_windows)) {
        m_host = ResolveHost(m_windows);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(keptLock);
        auto found = Kept().find(m_windows);
        if (found != Kept().end()) {
            m_host = found->second;
            return;
        }
    }
    m_host = ResolveHost(m_windows);
    // A folder that does not exist yet has no host path to keep.
    if (m_host.empty()) return;
    std::lock_guard<std::mutex> hold(keptLock);
    Kept()[m_windows] = m_host;
}

std::wstring ShareFolder::File(const std::string& name) const
{
    if (!m_host.empty() && PlainAscii(name) && name.find_first_of("\\/") == std::string::npos)
        return m_host + L"/" + Widen(name);
    return WindowsFile(name);
}

std::wstring ShareFolder::WindowsFile(const std::string& name) const
{
    if (m_windows.empty()) return Widen(name);
    return m_windows + L"\\" + Widen(name);
}

bool ShareFolder::HostFolderExists() const
{
    if (m_host.empty()) return true;
    const DWORD attributes = GetFileAttributesW(m_host.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ShareFolder::Forget() const
{
    std::lock_guard<std::mutex> hold(keptLock);
    Kept().erase(m_windows);
}

std::wstring ShareFile(const std::string& folder, const std::string& name) { return ShareFolder(folder).File(name); }

std::wstring ShareFile(const std::string& path)
{
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (folder.empty()) return Widen(path);
    return ShareFile(folder, name);
}

namespace {

// Calls `op` with the exact path of `path`, and once more with its Windows path when the host folder
// was not found (the folder kept for it is then forgotten). `failed` tells a result of failure.
template <class Op, class Failed>
auto WithShareFile(const std::string& path, Op op, Failed failed) -> decltype(op(std::wstring()))
{
    std::string folderName, name;
    SplitPath(path, &folderName, &name);
    if (folderName.empty()) return op(Widen(path));
    const ShareFolder folder(folderName);
    const std::wstring exact = folder.File(name);
    SetLastError(ERROR_SUCCESS);
    auto result = op(exact);
    if (!failed(result)) return result;
    const DWORD error = GetLastError();
    const std::wstring windows = folder.WindowsFile(name);
    // Only a name that is not there says nothing yet of the folder; Wine reports a missing host
    // folder either way.
    if (windows == exact || (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) ||
        folder.HostFolderExists()) {
        SetLastError(error);
        return result;
    }
    folder.Forget();
    return op(windows);
}

} // namespace

HANDLE CreateShareFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return WithShareFile(
        path, [&](const std::wstring& p) { return CreateFileW(p.c_str(), access, share, nullptr, disposition, flags, nullptr); },
        [](HANDLE h) { return h == INVALID_HANDLE_VALUE; });
}

bool ShareFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data)
{
    return WithShareFile(
        path, [&](const std::wstring& p) { return GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, data) != FALSE; },
        [](bool ok) { return !ok; });
}

bool ShareFileExists(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return ShareFileAttributes(path, &data);
}

int OpenShareDescriptor(const std::string& path, int oflag, int shflag, int pmode)
{
    return WithShareFile(
        path, [&](const std::wstring& p) { return _wsopen(p.c_str(), oflag, shflag, pmode); }, [](int fd) { return fd < 0; });
}

bool IsEntryFileName(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() != 12 || name[8] != '.') return false;
    for (size_t i = 0; i < 8; ++i)
        if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
    for (size_t i = 9; i < 12; ++i)
        if (static_cast<unsigned char>(name[i]) <= 0x20 || name[i] == '.' || name[i] == '*' || name[i] == '?')
            return false;
    return true;
}

HANDLE CreateNamedFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (IsEntryFileName(path)) return CreateShareFile(path, access, share, disposition, flags);
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

int OpenNamedDescriptor(const std::string& path, int oflag, int shflag, int pmode)
{
    if (IsEntryFileName(path)) return OpenShareDescriptor(path, oflag, shflag, pmode);
    return _sopen(path.c_str(), oflag, shflag, pmode);
}

int AccessNamedFile(const std::string& path, int mode)
{
    if (!IsEntryFileName(path)) return _access(path.c_str(), mode);
    return WithShareFile(path, [&](const std::wstring& p) { return _waccess(p.c_str(), mode); }, [](int r) { return r != 0; });
}

int RemoveNamedFile(const std::string& path)
{
    if (!IsEntryFileName(path)) return remove(path.c_str());
    return WithShareFile(path, [&](const std::wstring& p) { return _wremove(p.c_str()); }, [](int r) { return r != 0; });
}

} // namespace sharepaths
