/*
 * Translates between device paths and host paths below the handheld's files folder. ToHostPath
 * splits the device path at either kind of slash and refuses any part that IsBadPart flags. It
 * then walks the parts down from m_root: each part that exists on the host takes its stored
 * spelling, and once one part is missing the rest is appended as given. ToDevicePath runs the
 * other way, normalising the host path and stripping the root, which it compares without regard to
 * case.
 */
#include "filesystem.h"
#include <vector>

namespace handheld {

namespace {

bool IsBadPart(const std::wstring& part)
{
    // Refuses the parts that could leave the root or name a drive or stream: "." and "..", any
    // character below 0x20, and the listed reserved characters. For example, "a:b" is refused for
    // its colon.
    if (part == L"." || part == L"..") return true;
    for (wchar_t c : part) {
        if (c < 0x20 || wcschr(L"<>:\"|?*", c)) return true;
    }
    return false;
}

bool SameText(const std::wstring& a, const std::wstring& b)
{
    // The TRUE argument makes this an ordinal comparison that ignores case and does not depend on
    // the locale.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

} // namespace

Status FileSystem::ToHostPath(const std::wstring& devicePath, std::wstring* hostPath) const
{
    if (devicePath.empty() || (devicePath[0] != L'\\' && devicePath[0] != L'/')) return Status::invalidArgument;
    std::vector<std::wstring> parts;
    size_t at = 0;
    // The bound includes size so the last part is taken. Empty parts from doubled or trailing
    // slashes are skipped, so "\a//b\" gives the parts a and b.
    while (at <= devicePath.size()) {
        size_t next = devicePath.find_first_of(L"\\/", at);
        if (next == std::wstring::npos) next = devicePath.size();
        std::wstring part = devicePath.substr(at, next - at);
        if (!part.empty()) {
            if (IsBadPart(part)) return Status::invalidArgument;
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::wstring path = m_root;
    bool existing = true;
    for (const std::wstring& part : parts) {
        std::wstring candidate = path + L"\\" + part;
        if (existing) {
            // Without wildcards the search finds the one entry of that name, whatever its case.
            WIN32_FIND_DATAW data;
            HANDLE find = FindFirstFileW(candidate.c_str(), &data);
            if (find != INVALID_HANDLE_VALUE) {
                FindClose(find);
                if (SameText(data.cFileName, part)) candidate = path + L"\\" + data.cFileName;
            } else {
                // Once a part is missing, nothing below it can exist, so the search is skipped for
                // every later part.
                existing = false;
            }
        }
        path = candidate;
    }
    *hostPath = path;
    return Status::ok;
}

Status FileSystem::ToDevicePath(const std::wstring& hostPath, std::wstring* devicePath) const
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(hostPath.c_str(), MAX_PATH * 2, buf, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return Status::invalidArgument;
    std::wstring full = buf;
    if (full.size() < m_root.size() || !SameText(full.substr(0, m_root.size()), m_root)) return Status::notFound;
    std::wstring rest = full.substr(m_root.size());
    // Requires a separator right after the root. For the root C:\h\files, the path C:\h\files2\x
    // leaves the rest "2\x" and counts as outside.
    if (!rest.empty() && rest[0] != L'\\') return Status::notFound;
    *devicePath = rest.empty() ? L"\\" : rest;
    return Status::ok;
}

std::wstring FileSystem::SpecialFolder(int csidl)
{
    switch (csidl) {
    case 5: return L"\\My Documents";
    case 36: return L"\\Windows";
    case 38: return L"\\Program Files";
    }
    return L"";
}

} // namespace handheld
