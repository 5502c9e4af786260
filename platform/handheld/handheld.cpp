/*
 * Creates, opens and describes a handheld directory whose settings live in handheld.ini. Create
 * makes every area folder and standard device folder first, writes the ini last, and then hands
 * over to Open. Open accepts a directory only when the ini holds a tag and every area folder
 * exists, and it fixes the store root once through ExactHostRoot. The settings go through the
 * profile functions on each call; only ClockOffset keeps its value, in a process-wide map under a
 * mutex, while the ini's write time and size stay the same. The Wine exports are looked up in
 * kernel32 at run time, and each path falls back to plain Windows behaviour without them.
 */
#include "handheld.h"
#include "fileio.h"
#include <cwchar>
#include <map>
#include <mutex>

namespace handheld {

namespace {

// Process-wide. Open reads it through ExactHostRoot, so a change reaches only the handhelds opened
// afterwards.
bool g_exactHostNames = true;

const wchar_t kSectionHandheld[] = L"Handheld";
const wchar_t kSectionDevice[] = L"Device";
const int kLayoutVersion = 1;

// The folders of the layout and the device's standard folders.
const wchar_t* const kAreas[] = {L"files", L"registry", L"mail", L"pim"};
const wchar_t* const kDeviceFolders[] = {L"files\\Program Files", L"files\\My Documents", L"files\\Windows",
                                         L"files\\Temp"};

std::wstring ReadIni(const std::wstring& ini, const wchar_t* section, const wchar_t* key)
{
    wchar_t value[256] = {};
    // A missing key reads as the empty default. A value longer than the 256-character buffer comes
    // back cut short.
    GetPrivateProfileStringW(section, key, L"", value, 256, ini.c_str());
    return value;
}

bool WriteIni(const std::wstring& ini, const wchar_t* section, const wchar_t* key, const std::wstring& value)
{
    return WritePrivateProfileStringW(section, key, value.c_str(), ini.c_str()) != FALSE;
}

DWORD ReadIniNumber(const std::wstring& ini, const wchar_t* section, const wchar_t* key, DWORD fallback)
{
    std::wstring text = ReadIni(ini, section, key);
    // A missing or empty key gives the fallback. wcstoul stops at the first non-digit, so "12x"
    // reads as 12 and "x" as 0.
    if (text.empty()) return fallback;
    return static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 10));
}

std::wstring FullPath(const std::wstring& dir)
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(dir.c_str(), MAX_PATH * 2, buf, nullptr);
    // A relative path resolves against the current directory. Failure, or a path too long for the
    // buffer, gives "", which Create and Open turn into invalidArgument. Trailing separators are
    // trimmed below, but a drive root keeps its backslash, since "C:\" has size 3.
    if (n == 0 || n >= MAX_PATH * 2) return L"";
    std::wstring full = buf;
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

uint32_t DrawTag()
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Mixes the performance counter, the low word of the system time and the process ID. A result
    // of 0 becomes 1, so a drawn tag never equals the 0 that m_tag holds by default.
    uint32_t tag = static_cast<uint32_t>(counter.QuadPart) * 2654435761u ^ now.dwLowDateTime ^
                   (GetCurrentProcessId() << 16);
    return tag ? tag : 1;
}

} // namespace

void UseExactHostNames(bool use) { g_exactHostNames = use; }

std::wstring ExactHostRoot(const std::wstring& folder)
{
    if (!g_exactHostNames) return L"";
    typedef char*(CDECL * ToUnixProc)(const WCHAR*);
    // The export exists only under Wine. Elsewhere GetProcAddress gives null and the function
    // returns "", so Open falls back to the Windows path.
    auto toUnix = reinterpret_cast<ToUnixProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return L"";
    char* unixPath = toUnix(folder.c_str());
    if (!unixPath) return L"";
    std::string bytes = unixPath;
    // The export allocates on the process heap, so the bytes are copied before it is freed.
    HeapFree(GetProcessHeap(), 0, unixPath);
    while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
    // A backslash would be a separator in the Windows form.
    if (bytes.empty() || bytes[0] != '/' || bytes.find('\\') != std::string::npos) return L"";
    // Wine turns the name back into the host's bytes as UTF-8; a name that is no UTF-8 would not
    // come back as it was.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // With MB_ERR_INVALID_CHARS, the size query fails on bytes that are not UTF-8, and that gives
    // "".
    if (n <= 0) return L"";
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), &wide[0], n);
    std::wstring exact = L"\\\\?\\unix" + wide;
    // The composed name is kept only if it opens as a folder; otherwise the caller uses the
    // Windows path.
    return IsFolder(exact) ? exact : L"";
}

const char* StatusText(Status status)
{
    switch (status) {
    case Status::ok: return "ok";
    case Status::notFound: return "not found";
    case Status::invalidArgument: return "invalid argument";
    case Status::alreadyExists: return "already exists";
    case Status::ioError: return "i/o error";
    case Status::notHandheld: return "not a handheld";
    }
    // A value outside the enumeration gives "?".
    return "?";
}

Status Handheld::Create(const std::wstring& dir, Handheld* out)
{
    std::wstring root = FullPath(dir);
    if (root.empty()) return Status::invalidArgument;
    // An existing ini means a handheld is already here. A directory with some of the folders but
    // no ini, as a failed Create leaves it, is completed instead.
    if (IsFile(root + L"\\handheld.ini")) return Status::alreadyExists;
    if (!MakeFolders(root)) return Status::ioError;
    for (const wchar_t* area : kAreas) {
        if (!MakeFolders(root + L"\\" + area)) return Status::ioError;
    }
    for (const wchar_t* folder : kDeviceFolders) {
        if (!MakeFolders(root + L"\\" + folder)) return Status::ioError;
    }
    // The ini file comes last: only a complete layout counts as a handheld.
    std::wstring ini = root + L"\\handheld.ini";
    wchar_t tag[16];
    // Writes eight upper-case hex digits, which Open reads back in base 16.
    swprintf(tag, 16, L"%08X", DrawTag());
    wchar_t self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    // The ROM folder is recorded only when the module path fitted the buffer; otherwise RomFolder
    // reads empty.
    if (n > 0 && n < MAX_PATH * 2) {
        std::wstring rom(self, n);
        // Keeps the trailing backslash. A path without one leaves find_last_of at npos, whose +1
        // is 0, so nothing remains.
        rom.erase(rom.find_last_of(L'\\') + 1);
        if (!WriteIni(ini, kSectionDevice, L"RomFolder", rom)) return Status::ioError;
    }
    // The OsVersion defaults make a new handheld report 4.20 build 0, with a clock offset of 0.
    OsVersion v;
    if (!WriteIni(ini, kSectionDevice, L"MajorVersion", std::to_wstring(v.major)) ||
        !WriteIni(ini, kSectionDevice, L"MinorVersion", std::to_wstring(v.minor)) ||
        !WriteIni(ini, kSectionDevice, L"BuildNumber", std::to_wstring(v.build)) ||
        !WriteIni(ini, kSectionDevice, L"ClockOffset", L"0") ||
        !WriteIni(ini, kSectionHandheld, L"Version", std::to_wstring(kLayoutVersion)) ||
        !WriteIni(ini, kSectionHandheld, L"Tag", tag))
        return Status::ioError;
    // The handheld returned is the one Open reads back, so it has passed the same checks as any
    // other.
    return Open(root, out);
}

Status Handheld::Open(const std::wstring& dir, Handheld* out)
{
    std::wstring root = FullPath(dir);
    if (root.empty()) return Status::invalidArgument;
    std::wstring ini = root + L"\\handheld.ini";
    // Only the ini, its tag and the area folders are checked; the device folders are not.
    if (!IsFile(ini)) return Status::notHandheld;
    std::wstring tag = ReadIni(ini, kSectionHandheld, L"Tag");
    if (tag.empty()) return Status::notHandheld;
    for (const wchar_t* area : kAreas) {
        if (!IsFolder(root + L"\\" + area)) return Status::notHandheld;
    }
    Handheld h;
    h.m_root = root;
    // Fixed here for as long as the object lives: StorePath uses Wine's exact name when there is
    // one and the Windows root otherwise.
    h.m_storeRoot = ExactHostRoot(root);
    if (h.m_storeRoot.empty()) h.m_storeRoot = root;
    // wcstoul stops at the first non-hex character, so a tag with no hex digits at its start gives
    // 0.
    h.m_tag = static_cast<uint32_t>(wcstoul(tag.c_str(), nullptr, 16));
    *out = h;
    return Status::ok;
}

std::wstring Handheld::DirectoryFromEnvironment()
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(kHandheldDirVariable, buf, MAX_PATH * 2);
    // n is 0 when the variable is unset or empty, and at least the buffer size when the value does
    // not fit; both give "".
    if (n == 0 || n >= MAX_PATH * 2) return L"";
    std::wstring dir = buf;
    // Only a leading slash marks a Unix path; anything else is returned as given.
    if (dir[0] != L'/') return dir;
    // A Unix path, as scripts set it: Wine's own mapping names the Windows path.
    typedef WCHAR*(CDECL * ToDosProc)(const char*);
    auto toDos = reinterpret_cast<ToDosProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!toDos) return dir;
    char unixPath[MAX_PATH * 4];
    // A UTF-8 form that does not fit the buffer fails the conversion, and the Unix text is then
    // returned as it is.
    if (!WideCharToMultiByte(CP_UTF8, 0, dir.c_str(), -1, unixPath, sizeof unixPath, nullptr, nullptr)) return dir;
    WCHAR* dos = toDos(unixPath);
    if (!dos) return dir;
    std::wstring result = dos;
    // The export allocates on the process heap, so the text is copied before it is freed.
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

std::wstring Handheld::RomFolder() const
{
    return ReadIni(IniPath(), kSectionDevice, L"RomFolder");
}

OsVersion Handheld::GetOsVersion() const
{
    OsVersion v;
    std::wstring ini = IniPath();
    // A missing key keeps the OsVersion default for that field.
    v.major = ReadIniNumber(ini, kSectionDevice, L"MajorVersion", v.major);
    v.minor = ReadIniNumber(ini, kSectionDevice, L"MinorVersion", v.minor);
    v.build = ReadIniNumber(ini, kSectionDevice, L"BuildNumber", v.build);
    return v;
}

Status Handheld::SetOsVersion(const OsVersion& v) const
{
    std::wstring ini = IniPath();
    // Stops at the first failing write, and the keys written before it stay changed.
    bool ok = WriteIni(ini, kSectionDevice, L"MajorVersion", std::to_wstring(v.major)) &&
              WriteIni(ini, kSectionDevice, L"MinorVersion", std::to_wstring(v.minor)) &&
              WriteIni(ini, kSectionDevice, L"BuildNumber", std::to_wstring(v.build));
    return ok ? Status::ok : Status::ioError;
}

int64_t Handheld::ClockOffset() const
{
    // Every change of a message reads the device clock. The profile functions open the file each
    // time and answer from their own copy while its write time has not changed; the offset is kept
    // here the same way, by the file's write time and size, which one look at the file tells.
    struct Kept {
        FILETIME written;
        uint64_t size;
        int64_t offset;
    };
    // These statics are shared by every Handheld in the process, with the map keyed by root; the
    // mutex guards the map across threads.
    static std::mutex lock;
    static std::map<std::wstring, Kept> kept;
    WIN32_FILE_ATTRIBUTE_DATA file;
    // The look at the file goes through StorePath while the profile read goes through IniPath,
    // which name the same file by its exact name and by its Windows name.
    const bool known = GetFileAttributesExW(StorePath(L"handheld.ini").c_str(), GetFileExInfoStandard, &file) != FALSE;
    const uint64_t size = known ? (static_cast<uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow : 0;
    // When the file cannot be looked at, nothing is kept or used, and the ini is read on every
    // call.
    if (known) {
        std::lock_guard<std::mutex> guard(lock);
        auto found = kept.find(m_root);
        // Both the write time and the size must match the kept ones; a write that changes either
        // makes the offset be read again.
        if (found != kept.end() && CompareFileTime(&found->second.written, &file.ftLastWriteTime) == 0 &&
            found->second.size == size)
            return found->second.offset;
    }
    std::wstring text = ReadIni(IniPath(), kSectionDevice, L"ClockOffset");
    // A missing key means an offset of 0. The text is read as signed decimal.
    int64_t offset = text.empty() ? 0 : _wcstoi64(text.c_str(), nullptr, 10);
    if (known) {
        std::lock_guard<std::mutex> guard(lock);
        kept[m_root] = Kept{file.ftLastWriteTime, size, offset};
    }
    return offset;
}

Status Handheld::SetClockOffset(int64_t offset) const
{
    return WriteIni(IniPath(), kSectionDevice, L"ClockOffset", std::to_wstring(offset)) ? Status::ok
                                                                                       : Status::ioError;
}

FILETIME Handheld::Now() const
{
    FILETIME host;
    GetSystemTimeAsFileTime(&host);
    // The offset is added as unsigned, which wraps for a negative offset. An offset of
    // -36000000000 (one hour in 100-nanosecond units) gives the host time one hour back.
    uint64_t t = ((static_cast<uint64_t>(host.dwHighDateTime) << 32) | host.dwLowDateTime) +
                 static_cast<uint64_t>(ClockOffset());
    FILETIME device;
    device.dwLowDateTime = static_cast<DWORD>(t);
    device.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return device;
}

} // namespace handheld
