#include "hostpaths.h"

namespace rariz {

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

} // namespace

ServerFolder::ServerFolder(const std::string& folder) : m_windows(Widen(folder))
{
    while (!m_windows.empty() && m_windows.back() == L'\\') m_windows.pop_back();
    const std::string host = HostFolder(m_windows);
    if (!host.empty()) m_host = L"\\\\?\\unix" + Widen(host == "/" ? std::string() : host);
}

std::wstring ServerFolder::File(const std::string& name) const
{
    if (!m_host.empty() && PlainAscii(name) && name.find_first_of("\\/") == std::string::npos)
        return m_host + L"/" + Widen(name);
    return m_windows + L"\\" + Widen(name);
}

std::wstring ServerFile(const std::string& folder, const std::string& name) { return ServerFolder(folder).File(name); }

std::wstring ServerFile(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos) return Widen(path);
    return ServerFile(path.substr(0, slash), path.substr(slash + 1));
}

bool ServerFileExists(const std::string& path)
{
    return GetFileAttributesW(ServerFile(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace rariz
