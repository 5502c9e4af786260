/*
 * Routes the device program's system calls to the emulated handheld, which each call opens anew
 * from the environment. Registry keys become heap records of hive and path, handed out as HKEYs
 * and checked against a live set before use. Device paths are mapped to host paths and passed to
 * the host call of the same name. The device clock is the host clock plus an offset stored on the
 * handheld. Starting a program maps its path and falls back to ROM copies for programs of
 * "\Windows".
 */
#include "device.h"
#include "filesystem.h"
#include "registry.h"
#include <cstring>
#include <mutex>
#include <set>

namespace wince {

namespace {

// The path reported for a module that lies outside the handheld's files.
const wchar_t kInstalledProgram[] = L"\\Program Files\\Orlenta Quillet\\Quillet.exe";
// A window property whose presence marks the Done button as hidden.
const wchar_t kDoneButtonProperty[] = L"wince.DoneButtonHidden";

// Signed, so that the difference of two times can be negative when the device clock is behind the
// host clock.
int64_t Ticks(const FILETIME& t) { return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime); }

// Returns false, which becomes 0 in GetModuleFileNameW, the DWORD function that also uses it.
bool NoHandheld()
{
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

// A key these functions handed out: its hive and path. Handles are checked against the live set, so
// a stale or foreign handle gives ERROR_INVALID_HANDLE instead of a crash.
struct DeviceKey {
    handheld::Hive hive;
    // Empty for a root key; otherwise the subkeys below the hive, joined by backslashes.
    std::wstring path;
};

std::mutex g_keysLock;
// Holds every live handle. A handle is dereferenced only after it is found here, and deleted only
// after it is erased.
std::set<DeviceKey*> g_keys;

// Predefined root keys resolve to their hive with an empty path. Other handles are copied out
// under the lock, so RegCloseKey cannot free one while it is being read.
bool ResolveKey(HKEY key, DeviceKey* out)
{
    handheld::Hive hive;
    if (handheld::HiveFromRootKey(key, &hive)) {
        *out = DeviceKey{hive, L""};
        return true;
    }
    std::lock_guard<std::mutex> lock(g_keysLock);
    DeviceKey* k = reinterpret_cast<DeviceKey*>(key);
    if (!g_keys.count(k)) return false;
    *out = *k;
    return true;
}

// Only leading and trailing backslashes of the subkey are trimmed. For example, "Software" with
// "\Foo\Bar\" gives "Software\Foo\Bar", and a null subkey leaves the path as it is.
std::wstring Join(const std::wstring& path, LPCWSTR sub)
{
    std::wstring s = sub ? sub : L"";
    while (!s.empty() && s.front() == L'\\') s.erase(0, 1);
    while (!s.empty() && s.back() == L'\\') s.pop_back();
    if (path.empty()) return s;
    if (s.empty()) return path;
    return path + L"\\" + s;
}

// The caller owns the handle until wince::RegCloseKey.
HKEY NewKey(const DeviceKey& k)
{
    DeviceKey* made = new DeviceKey(k);
    std::lock_guard<std::mutex> lock(g_keysLock);
    g_keys.insert(made);
    return reinterpret_cast<HKEY>(made);
}

} // namespace

bool DeviceHandheld(handheld::Handheld* out)
{
    std::wstring dir = handheld::Handheld::DirectoryFromEnvironment();
    // An empty directory means no handheld, and no open is tried.
    if (dir.empty()) return false;
    return handheld::Handheld::Open(dir, out) == handheld::Status::ok;
}

BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    // Either structure size is accepted. The memset clears exactly that size, so the service-pack
    // text ends up empty, and the size is then written back.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return NoHandheld();
    handheld::OsVersion v = hh.GetOsVersion();
    DWORD size = info->dwOSVersionInfoSize;
    memset(info, 0, size);
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = 3; // Windows CE
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* time)
{
    handheld::Handheld hh;
    FILETIME now;
    // Falls back to the host clock when there is no handheld, so reading the time never fails.
    if (DeviceHandheld(&hh)) {
        now = hh.Now();
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    FileTimeToSystemTime(&now, time);
}

void GetLocalTime(SYSTEMTIME* time)
{
    SYSTEMTIME utc;
    wince::GetSystemTime(&utc);
    // A null zone means the host's current time zone. If the conversion fails, the UTC time is
    // returned unchanged.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, time)) *time = utc;
}

BOOL SetSystemTime(const SYSTEMTIME* time)
{
    FILETIME wanted;
    if (!time || !SystemTimeToFileTime(time, &wanted)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return NoHandheld();
    FILETIME host;
    GetSystemTimeAsFileTime(&host);
    // The offset is measured from the host clock read just now. For example, a time one hour ahead
    // stores 36,000,000,000 ticks of 100 ns, and the host clock is left alone.
    if (hh.SetClockOffset(Ticks(wanted) - Ticks(host)) != handheld::Status::ok) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

BOOL SetLocalTime(const SYSTEMTIME* time)
{
    SYSTEMTIME utc;
    if (!time || !TzSpecificLocalTimeToSystemTime(nullptr, time, &utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return wince::SetSystemTime(&utc);
}

BOOL SHDoneButton(HWND window, DWORD state)
{
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Any non-null value reads back as hidden. The result of SetPropW is returned.
    if (state == SHDB_HIDE) return SetPropW(window, kDoneButtonProperty, reinterpret_cast<HANDLE>(1));
    if (state == SHDB_SHOW) {
        RemovePropW(window, kDoneButtonProperty);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

bool IsDoneButtonHidden(HWND window) { return IsWindow(window) && GetPropW(window, kDoneButtonProperty) != nullptr; }

// Options and access are ignored. The result is nulled first, so every failure leaves it null, and
// a handle is made only after the registry has confirmed the key.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    DeviceKey parent;
    if (!ResolveKey(key, &parent)) return ERROR_INVALID_HANDLE;
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return ERROR_PATH_NOT_FOUND;
    DeviceKey k{parent.hive, Join(parent.path, subKey)};
    LONG rc = handheld::Registry(hh).OpenKey(k.hive, k.path);
    if (rc != ERROR_SUCCESS) return rc;
    *result = NewKey(k);
    return ERROR_SUCCESS;
}

// Class, options, access and security are ignored. The handle is made only after the key has been
// opened or created.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    DeviceKey parent;
    if (!ResolveKey(key, &parent)) return ERROR_INVALID_HANDLE;
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return ERROR_PATH_NOT_FOUND;
    DeviceKey k{parent.hive, Join(parent.path, subKey)};
    bool created = false;
    LONG rc = handheld::Registry(hh).CreateKey(k.hive, k.path, &created);
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewKey(k);
    return ERROR_SUCCESS;
}

// Follows the system convention: *size always receives the needed size, and a null data pointer
// makes a size query. For example, a 10-byte value with room for 4 sets *size to 10 and returns
// ERROR_MORE_DATA with nothing copied. A null name means the empty name.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data && !size) return ERROR_INVALID_PARAMETER;
    DeviceKey k;
    if (!ResolveKey(key, &k)) return ERROR_INVALID_HANDLE;
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return ERROR_PATH_NOT_FOUND;
    DWORD storedType = 0;
    std::string bytes;
    LONG rc = handheld::Registry(hh).QueryValue(k.hive, k.path, name ? name : L"", &storedType, &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    if (type) *type = storedType;
    DWORD needed = static_cast<DWORD>(bytes.size());
    // Without a size, only the type is returned.
    if (!size) return ERROR_SUCCESS;
    DWORD room = *size;
    *size = needed;
    if (!data) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    memcpy(data, bytes.data(), needed);
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size) return ERROR_INVALID_PARAMETER;
    DeviceKey k;
    if (!ResolveKey(key, &k)) return ERROR_INVALID_HANDLE;
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return ERROR_PATH_NOT_FOUND;
    // Null data with a zero size stores an empty value.
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    return handheld::Registry(hh).SetValue(k.hive, k.path, name ? name : L"", type, bytes);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name)
{
    DeviceKey k;
    if (!ResolveKey(key, &k)) return ERROR_INVALID_HANDLE;
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return ERROR_PATH_NOT_FOUND;
    return handheld::Registry(hh).DeleteValue(k.hive, k.path, name ? name : L"");
}

LONG RegCloseKey(HKEY key)
{
    handheld::Hive hive;
    // Closing a root key succeeds and does nothing.
    if (handheld::HiveFromRootKey(key, &hive)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_keysLock);
    DeviceKey* k = reinterpret_cast<DeviceKey*>(key);
    // An unknown handle, or one closed a second time, gives ERROR_INVALID_HANDLE.
    if (!g_keys.erase(k)) return ERROR_INVALID_HANDLE;
    delete k;
    return ERROR_SUCCESS;
}

bool HostPath(const std::wstring& devicePath, std::wstring* hostPath)
{
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return NoHandheld();
    if (handheld::FileSystem(hh).ToHostPath(devicePath, hostPath) != handheld::Status::ok) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size)
{
    handheld::Handheld hh;
    if (!DeviceHandheld(&hh)) return NoHandheld();
    wchar_t host[MAX_PATH * 2];
    DWORD n = ::GetModuleFileNameW(module, host, MAX_PATH * 2);
    // A host name that fills the buffer is taken as cut off and refused.
    if (n == 0 || n >= MAX_PATH * 2) return 0;
    std::wstring device;
    // A module the handheld cannot map is reported as the installed program.
    if (handheld::FileSystem(hh).ToDevicePath(host, &device) != handheld::Status::ok) device = kInstalledProgram;
    if (!path || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Cut to the buffer as the system does: the result holds size - 1 characters and the zero.
    size_t copied = device.size() < size ? device.size() : size - 1;
    wmemcpy(path, device.c_str(), copied);
    path[copied] = L'\0';
    // For example, a 30-character path with size 10 copies 9 characters and the zero, returns 9
    // and sets ERROR_INSUFFICIENT_BUFFER.
    if (copied < device.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(copied);
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    std::wstring host;
    // On failure, the last error is either HostPath's or the host call's.
    if (!path || !HostPath(path, &host)) return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(host.c_str());
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    std::wstring host;
    if (!path || !HostPath(path, &host)) return FALSE;
    return ::SetFileAttributesW(host.c_str(), attributes);
}

BOOL DeleteFileW(LPCWSTR path)
{
    std::wstring host;
    if (!path || !HostPath(path, &host)) return FALSE;
    return ::DeleteFileW(host.c_str());
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile)
{
    std::wstring host;
    if (!path || !HostPath(path, &host)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(host.c_str(), access, share, security, disposition, flags, templateFile);
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    std::wstring host;
    if (!path || !HostPath(path, &host)) return nullptr;
    return ::_wfopen(host.c_str(), mode);
}

// The program is looked up in order: the mapped host path, then for a missing program directly
// inside "\windows\" (case-insensitive, no deeper folder) the handheld's ROM folder, then the
// folder of the running program. For example, "\Windows\wceload.exe" gives the name "wceload.exe".
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                    LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    if (!application) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring program;
    if (!HostPath(application, &program)) return FALSE;
    if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::wstring device = application;
        const wchar_t rom[] = L"\\windows\\";
        // The length check rejects "\windows\" itself, and the search for another backslash
        // rejects subfolders.
        if (device.size() <= wcslen(rom) || _wcsnicmp(device.c_str(), rom, wcslen(rom)) != 0 ||
            device.find(L'\\', wcslen(rom)) != std::wstring::npos) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        // The handheld's ROM first: a device program started from the handheld's own files has no
        // system programs beside it.
        std::wstring name = device.substr(wcslen(rom));
        handheld::Handheld hh;
        std::wstring romFolder = DeviceHandheld(&hh) ? hh.RomFolder() : std::wstring();
        program = romFolder.empty() ? std::wstring() : romFolder + name;
        if (program.empty() || ::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
            wchar_t self[MAX_PATH * 2];
            DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
            if (n == 0 || n >= MAX_PATH * 2) return FALSE;
            program = self;
            // Without any backslash, find_last_of gives npos, and npos + 1 is 0, so the name alone
            // is used.
            program = program.substr(0, program.find_last_of(L'\\') + 1) + name;
        }
    }
    // The program is quoted as the first token because the caller's command line holds only the
    // arguments.
    std::wstring line = L"\"" + program + L"\"";
    if (commandLine && *commandLine) line += L" " + std::wstring(commandLine);
    // This default is used only when the caller passes no startup information.
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (flags & CREATE_NEW_CONSOLE) flags = (flags & ~static_cast<DWORD>(CREATE_NEW_CONSOLE)) | CREATE_NO_WINDOW;
    std::wstring hostDirectory;
    if (directory && !HostPath(directory, &hostDirectory)) return FALSE;
    PROCESS_INFORMATION pi = {};
    BOOL ok = ::CreateProcessW(program.c_str(), &line[0], processAttributes, threadAttributes, inheritHandles, flags,
                               environment, directory ? hostDirectory.c_str() : nullptr, startup ? startup : &si, &pi);
    if (!ok) return FALSE;
    // The caller owns the handles when it asks for them; otherwise both are closed here.
    if (info) {
        *info = pi;
    } else {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return TRUE;
}

} // namespace wince
