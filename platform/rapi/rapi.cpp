// rapi.dll on the emulated handheld. A connection exists between CeRapiInitEx and CeRapiUninit when
// HANDHELD_DIR names a handheld; every call then works on that directory through the handheld
// library, as the device would. Without a handheld the connection never comes up: CeRapiInitEx
// succeeds, its event stays unset, and every call fails as a lost connection does (the device's last
// error reads 0, registry calls return ERROR_NOT_CONNECTED). Injected failures (injection.h) are
// checked first in every call.
#include <winsock2.h>

#include "rapi.h"
#include "filesystem.h"
#include "handheld.h"
#include "injection.h"
#include "registry.h"
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using handheld::Handheld;
using handheld::Hive;

constexpr wchar_t kProgramVariable[] = L"HANDHELD_PROGRAM";
constexpr wchar_t kFailVariable[] = L"HANDHELD_RAPI_FAIL";

// A registry key handed out by CeRegCreateKeyEx: its hive and the path below it, where an empty
// path is the hive's root.
struct KeyHandle {
    Hive hive;
    std::wstring path;
};

// What the process's connection holds. One lock guards it; the device's files and registry have
// their own locks, so no work on them happens under this one.
struct Connection {
    Connection() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    bool initialized = false;
    bool connected = false;
    Handheld device;
    HANDLE event = nullptr;
    std::map<uintptr_t, KeyHandle> keys;
    // Key handles are these counter values, 0x1000, 0x1004 and so on, used only as keys of the map
    // and never as real registry handles.
    uintptr_t nextKey = 0x1000;
    std::set<HANDLE> handles; // files, processes and threads handed out
    // The variable's text as last parsed; it is compared on each call, so unchanged rules keep
    // their counts.
    std::wstring rulesText;
    std::vector<rapiemu::Rule> rules;
};

Connection& State()
{
    static Connection* c = new Connection; // lives as long as the process; no exit-order trouble
    return *c;
}

class Locked {
public:
    Locked() { EnterCriticalSection(&State().lock); }
    ~Locked() { LeaveCriticalSection(&State().lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// Per thread, like Win32's last error; CeGetLastError reads it, so a failing call on one thread
// does not change what another thread sees.
thread_local DWORD t_deviceError = 0;

// Asks first for the size, terminator included, then reads. The second call returns the count
// without the terminator, and the resize uses it. A missing or empty variable gives an empty text.
std::wstring Environment(const wchar_t* name)
{
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return L"";
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, &value[0], n);
    value.resize(n);
    return value;
}

// Takes the rules anew whenever the variable's text changed; the counts start again with them.
void RefreshRules(Connection& c)
{
    std::wstring text = Environment(kFailVariable);
    if (text == c.rulesText) return;
    c.rulesText = text;
    std::string narrow;
    // Characters outside ASCII become '?', which no part of a rule accepts, so such text fails to
    // parse.
    for (wchar_t ch : text) narrow += ch < 0x80 ? static_cast<char>(ch) : '?';
    std::string error;
    // The text is stored before parsing, so a bad text is reported once and not parsed again on
    // every call; until the variable changes, no rule applies.
    if (!rapiemu::ParseRules(narrow, &c.rules, &error)) {
        c.rules.clear();
        OutputDebugStringA(("rapi: HANDHELD_RAPI_FAIL ignored: " + error + "\n").c_str());
    }
}

// The start of every call: whether the connection carries it, and whether a rule fails it.
struct Gate {
    Handheld device;
    bool lost = false;
    bool fail = false;
    DWORD code = 0;
    bool shortTransfer = false;

    // For calls that report through the device's last error: true when the call fails here.
    bool Fails() const
    {
        if (lost) {
            t_deviceError = 0;
            return true;
        }
        if (fail) {
            t_deviceError = code;
            return true;
        }
        return false;
    }
    // For registry calls, which return the error: ERROR_SUCCESS when the call goes on.
    LONG RegistryFailure() const
    {
        if (lost) return ERROR_NOT_CONNECTED;
        // A rule code of 0 would read as ERROR_SUCCESS and let the call go on, so it becomes
        // ERROR_GEN_FAILURE.
        if (fail) return code ? static_cast<LONG>(code) : ERROR_GEN_FAILURE;
        return ERROR_SUCCESS;
    }
};

// Matching comes before the connection check, so calls made while not connected still count
// towards FIRST and COUNT. The lock covers only the rules and the copy of the device; the call's
// work then runs on g.device outside it.
Gate Begin(const char* function)
{
    Gate g;
    Connection& c = State();
    Locked hold;
    RefreshRules(c);
    const rapiemu::Rule* rule = rapiemu::Match(c.rules, function);
    if (!c.initialized || !c.connected) {
        g.lost = true;
        return g;
    }
    g.device = c.device;
    if (rule) {
        switch (rule->action) {
        case rapiemu::Action::lost: g.lost = true; break;
        case rapiemu::Action::shortTransfer: g.shortTransfer = true; break;
        case rapiemu::Action::error:
            g.fail = true;
            g.code = rule->code;
            break;
        }
    }
    return g;
}

// Returns FALSE, which CeGetSpecialFolderPath also returns as its result of 0.
BOOL FailWith(DWORD error)
{
    t_deviceError = error;
    return FALSE;
}

bool MapPath(const Gate& g, LPCWSTR devicePath, std::wstring* host)
{
    if (!devicePath) {
        t_deviceError = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (handheld::FileSystem(g.device).ToHostPath(devicePath, host) != handheld::Status::ok) {
        t_deviceError = ERROR_INVALID_NAME;
        return false;
    }
    return true;
}

// Only handles in the connection's set are used, so a file or process argument cannot reach any
// other handle of this process.
bool IsOurHandle(HANDLE h)
{
    Locked hold;
    return State().handles.count(h) != 0;
}

void AddHandle(HANDLE h)
{
    // Wine hands out no handles for a Linux program it started.
    if (!h || h == INVALID_HANDLE_VALUE) return;
    Locked hold;
    State().handles.insert(h);
}

// Root keys need no entry: they map to their hive with an empty path. Any other key must have come
// from CeRegCreateKeyEx and must not have been closed yet.
bool FindKey(HKEY key, KeyHandle* out)
{
    Hive hive;
    if (handheld::HiveFromRootKey(key, &hive)) {
        out->hive = hive;
        out->path.clear();
        return true;
    }
    Locked hold;
    auto it = State().keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == State().keys.end()) return false;
    *out = it->second;
    return true;
}

typedef WCHAR*(CDECL* ToDosProc)(const char*);
typedef char*(CDECL* ToUnixProc)(const WCHAR*);

// Looks up an export of Wine's kernel32 by name. Under Windows it is null, and StartStandIn then
// refuses a Unix path with ERROR_FILE_NOT_FOUND.
template <typename T>
T WineExport(const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Our environment with HANDHELD_DIR set to value, as a block for CreateProcessW.
std::vector<wchar_t> ChildEnvironment(const std::wstring& value)
{
    std::vector<wchar_t> block;
    const std::wstring own = std::wstring(handheld::kHandheldDirVariable) + L"=";
    LPWCH strings = GetEnvironmentStringsW();
    // Every inherited entry of the handheld directory variable is dropped, its name compared
    // without regard to case, and the new entry is appended. The block ends with an extra zero:
    // "A=1" plus an old entry becomes "A=1", the new entry, then the closing zero.
    for (LPWCH p = strings; p && *p; p += wcslen(p) + 1) {
        if (CompareStringOrdinal(p, static_cast<int>(own.size()), own.c_str(), static_cast<int>(own.size()), TRUE) ==
            CSTR_EQUAL)
            continue;
        block.insert(block.end(), p, p + wcslen(p) + 1);
    }
    if (strings) FreeEnvironmentStringsW(strings);
    std::wstring entry = own + value;
    block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    block.push_back(L'\0');
    return block;
}

// The stand-in program of HANDHELD_PROGRAM: a Linux command line whose program is a Unix path.
// Wine runs a Unix program that CreateProcess names by its Windows path.
BOOL StartStandIn(const Gate& g, const std::wstring& command, LPPROCESS_INFORMATION info)
{
    // Example: "\"/opt/x\" -v" gives program /opt/x and rest " -v", and "prog -v" gives prog and "
    // -v". The rest keeps its leading blank because the program is put back in quotes and the rest
    // is appended as it stands.
    size_t start = command.find_first_not_of(L' ');
    if (start == std::wstring::npos) return FailWith(ERROR_INVALID_PARAMETER);
    std::wstring program, rest;
    if (command[start] == L'"') {
        size_t close = command.find(L'"', start + 1);
        if (close == std::wstring::npos) return FailWith(ERROR_INVALID_PARAMETER);
        program = command.substr(start + 1, close - start - 1);
        rest = command.substr(close + 1);
    } else {
        size_t space = command.find(L' ', start);
        program = command.substr(start, space == std::wstring::npos ? std::wstring::npos : space - start);
        rest = space == std::wstring::npos ? L"" : command.substr(space);
    }
    std::wstring dirForChild = g.device.Root();
    // A Unix path is turned into its Windows name for CreateProcessW. Its UTF-8 form must fit in
    // the buffer; if it does not, the call fails with ERROR_FILE_NOT_FOUND.
    if (!program.empty() && program[0] == L'/') {
        auto toDos = WineExport<ToDosProc>("wine_get_dos_file_name");
        auto toUnix = WineExport<ToUnixProc>("wine_get_unix_file_name");
        char unixProgram[MAX_PATH * 4];
        if (!toDos || !WideCharToMultiByte(CP_UTF8, 0, program.c_str(), -1, unixProgram, sizeof unixProgram,
                                           nullptr, nullptr))
            return FailWith(ERROR_FILE_NOT_FOUND);
        WCHAR* dos = toDos(unixProgram);
        if (!dos) return FailWith(ERROR_FILE_NOT_FOUND);
        program = dos;
        HeapFree(GetProcessHeap(), 0, dos);
        // A Linux program gets the handheld as a Unix path.
        if (toUnix) {
            char* unixDir = toUnix(dirForChild.c_str());
            if (unixDir) {
                // n counts the terminator, and the resize after the conversion drops it.
                int n = MultiByteToWideChar(CP_UTF8, 0, unixDir, -1, nullptr, 0);
                std::wstring wide(n > 0 ? n : 1, L'\0');
                MultiByteToWideChar(CP_UTF8, 0, unixDir, -1, &wide[0], n);
                wide.resize(wcslen(wide.c_str()));
                dirForChild = wide;
                HeapFree(GetProcessHeap(), 0, unixDir);
            }
        }
    }
    std::wstring line = L"\"" + program + L"\"" + rest;
    std::vector<wchar_t> env = ChildEnvironment(dirForChild);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                        &si, &pi))
        return FailWith(GetLastError());
    // Recorded so that CeCloseHandle accepts these handles and CeRapiUninit closes them.
    AddHandle(pi.hProcess);
    AddHandle(pi.hThread);
    *info = pi;
    return TRUE;
}

} // namespace

extern "C" {

HRESULT WINAPI CeRapiInitEx(RAPIINIT* init)
{
    // A cbSize below 12 is refused with E_INVALIDARG.
    if (!init || init->cbSize < 12) return E_INVALIDARG;
    Connection& c = State();
    Locked hold;
    RefreshRules(c);
    // Only the error action fails the call here. Its code is taken as an HRESULT when the high bit
    // is set and is otherwise wrapped, so 31 gives 0x8007001F. A lost rule leaves the connection
    // down, and a short rule has no effect. The rule is matched before the already-initialized
    // check, so a repeated call also counts.
    const rapiemu::Rule* rule = rapiemu::Match(c.rules, "CeRapiInitEx");
    if (rule && rule->action == rapiemu::Action::error)
        return rule->code & 0x80000000u ? static_cast<HRESULT>(rule->code) : HRESULT_FROM_WIN32(rule->code);
    if (c.initialized) return CERAPI_E_ALREADYINITIALIZED;
    // A manual-reset event that starts unset; it is set below only when a handheld opened.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return HRESULT_FROM_WIN32(GetLastError());
    Handheld device;
    std::wstring dir = Handheld::DirectoryFromEnvironment();
    bool connected = !dir.empty() && Handheld::Open(dir, &device) == handheld::Status::ok &&
                     !(rule && rule->action == rapiemu::Action::lost);
    c.initialized = true;
    c.connected = connected;
    c.device = device;
    c.event = event;
    init->heRapiInit = event;
    // Until the device answers, the connection's result is pending; without a device it stays so.
    init->hrRapiInit = connected ? S_OK : E_PENDING;
    if (connected) SetEvent(event);
    return S_OK;
}

// Passes through no gate, so no rule fails it and it works while the link is lost. The rules and
// their counts outlive it, because RefreshRules resets them only when the variable changes.
HRESULT WINAPI CeRapiUninit(void)
{
    Connection& c = State();
    Locked hold;
    if (!c.initialized) return E_FAIL;
    // Handles do not outlive the connection.
    for (HANDLE h : c.handles) CloseHandle(h);
    c.handles.clear();
    // Key handles of the closed connection become unknown. The counter is not reset, so keys of a
    // later connection get new values.
    c.keys.clear();
    if (c.event) CloseHandle(c.event);
    c.event = nullptr;
    c.initialized = false;
    c.connected = false;
    c.device = Handheld();
    return S_OK;
}

DWORD WINAPI CeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer)
{
    Gate g = Begin("CeGetSpecialFolderPath");
    if (g.Fails()) return 0;
    std::wstring path = handheld::FileSystem::SpecialFolder(folder);
    if (path.empty()) return FailWith(ERROR_INVALID_PARAMETER);
    // The length must leave room for the terminator: a path of 10 characters needs a length of at
    // least 11, and 10 is returned.
    if (!buffer || bufferLength <= path.size()) return FailWith(ERROR_INSUFFICIENT_BUFFER);
    wcscpy(buffer, path.c_str());
    return static_cast<DWORD>(path.size());
}

BOOL WINAPI CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    Gate g = Begin("CeCreateDirectory");
    if (g.Fails()) return FALSE;
    std::wstring host;
    if (!MapPath(g, path, &host)) return FALSE;
    if (!CreateDirectoryW(host.c_str(), nullptr)) return FailWith(GetLastError());
    return TRUE;
}

HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                           DWORD flags, HANDLE)
{
    Gate g = Begin("CeCreateFile");
    if (g.Fails()) return INVALID_HANDLE_VALUE;
    std::wstring host;
    if (!MapPath(g, path, &host)) return INVALID_HANDLE_VALUE;
    // The device has no overlapped files.
    HANDLE f = CreateFileW(host.c_str(), access, share, nullptr, disposition, flags & ~FILE_FLAG_OVERLAPPED, nullptr);
    // As on Win32, a successful create or open may leave ERROR_ALREADY_EXISTS.
    t_deviceError = GetLastError();
    if (f != INVALID_HANDLE_VALUE) AddHandle(f);
    return f;
}

BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped)
{
    Gate g = Begin("CeReadFile");
    // Zeroed before the gate, so every failure reports no bytes moved.
    if (read) *read = 0;
    if (g.Fails()) return FALSE;
    if (!IsOurHandle(file)) return FailWith(ERROR_INVALID_HANDLE);
    if (overlapped || !read) return FailWith(ERROR_INVALID_PARAMETER);
    // A short transfer moves half the bytes, rounded down, and still succeeds: asking for 7 bytes
    // moves 3, and asking for 1 moves none.
    if (g.shortTransfer) toRead /= 2;
    if (!ReadFile(file, buffer, toRead, read, nullptr)) return FailWith(GetLastError());
    return TRUE;
}

BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped)
{
    Gate g = Begin("CeWriteFile");
    if (written) *written = 0;
    if (g.Fails()) return FALSE;
    if (!IsOurHandle(file)) return FailWith(ERROR_INVALID_HANDLE);
    if (overlapped || !written) return FailWith(ERROR_INVALID_PARAMETER);
    if (g.shortTransfer) toWrite /= 2;
    if (!WriteFile(file, buffer, toWrite, written, nullptr)) return FailWith(GetLastError());
    return TRUE;
}

DWORD WINAPI CeGetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    Gate g = Begin("CeGetFileSize");
    if (g.Fails()) return INVALID_FILE_SIZE;
    if (!IsOurHandle(file)) {
        FailWith(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    // INVALID_FILE_SIZE can also be the low half of a real size, so only a set last error marks a
    // failure.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        FailWith(GetLastError());
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) *sizeHigh = high;
    return low;
}

BOOL WINAPI CeGetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    Gate g = Begin("CeGetFileTime");
    if (g.Fails()) return FALSE;
    if (!IsOurHandle(file)) return FailWith(ERROR_INVALID_HANDLE);
    if (!GetFileTime(file, creation, lastAccess, lastWrite)) return FailWith(GetLastError());
    return TRUE;
}

BOOL WINAPI CeSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    Gate g = Begin("CeSetFileTime");
    if (g.Fails()) return FALSE;
    if (!IsOurHandle(file)) return FailWith(ERROR_INVALID_HANDLE);
    if (!SetFileTime(file, creation, lastAccess, lastWrite)) return FailWith(GetLastError());
    return TRUE;
}

BOOL WINAPI CeCloseHandle(HANDLE handle)
{
    Gate g = Begin("CeCloseHandle");
    if (g.Fails()) return FALSE;
    {
        Locked hold;
        // Taken out of the set under the lock before closing, so two calls cannot both close the
        // same handle. A handle not handed out here is refused.
        if (!State().handles.erase(handle)) return FailWith(ERROR_INVALID_HANDLE);
    }
    if (!CloseHandle(handle)) return FailWith(GetLastError());
    return TRUE;
}

DWORD WINAPI CeGetLastError(void) { return t_deviceError; }

BOOL WINAPI CeCreateProcess(LPCWSTR imageName, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                            BOOL, DWORD creationFlags, LPVOID, LPWSTR, LPSTARTUPINFOW,
                            LPPROCESS_INFORMATION processInformation)
{
    Gate g = Begin("CeCreateProcess");
    // Zeroed before the gate, so a failed call leaves no stale handles for the caller.
    if (processInformation) ZeroMemory(processInformation, sizeof *processInformation);
    if (g.Fails()) return FALSE;
    if (!imageName || !processInformation) return FailWith(ERROR_INVALID_PARAMETER);
    std::wstring standIn = Environment(kProgramVariable);
    if (!standIn.empty()) return StartStandIn(g, standIn, processInformation);
    std::wstring host;
    if (!MapPath(g, imageName, &host)) return FALSE;
    DWORD attributes = GetFileAttributesW(host.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FailWith(ERROR_FILE_NOT_FOUND);
    // The device program runs in its folder, with the handheld named in its environment.
    std::wstring line = L"\"" + host + L"\"";
    if (commandLine && *commandLine) line += L" " + std::wstring(commandLine);
    std::wstring folder = host.substr(0, host.find_last_of(L'\\'));
    std::vector<wchar_t> env = ChildEnvironment(g.device.Root());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // Of the caller's flags only CREATE_SUSPENDED is passed on. The new process runs in the
    // program's folder, with the handheld named in its environment.
    if (!CreateProcessW(host.c_str(), &line[0], nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | (creationFlags & CREATE_SUSPENDED), env.data(), folder.c_str(),
                        &si, &pi))
        return FailWith(GetLastError());
    AddHandle(pi.hProcess);
    AddHandle(pi.hThread);
    *processInformation = pi;
    return TRUE;
}

LONG WINAPI CeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                             PHKEY result, LPDWORD disposition)
{
    Gate g = Begin("CeRegCreateKeyEx");
    if (result) *result = nullptr;
    LONG r = g.RegistryFailure();
    if (r != ERROR_SUCCESS) return r;
    if (!result) return ERROR_INVALID_PARAMETER;
    KeyHandle parent;
    if (!FindKey(key, &parent)) return ERROR_INVALID_HANDLE;
    KeyHandle opened = parent;
    // Example: parent path Software and subKey App give Software\App. A null or empty subKey opens
    // the parent again under a new handle.
    if (subKey && *subKey) opened.path = parent.path.empty() ? subKey : parent.path + L"\\" + subKey;
    bool created = false;
    // The registry work runs outside the connection lock, which is taken only to record the new
    // handle.
    r = handheld::Registry(g.device).CreateKey(opened.hive, opened.path, &created);
    if (r != ERROR_SUCCESS) return r;
    {
        Locked hold;
        uintptr_t value = State().nextKey;
        State().nextKey += 4;
        State().keys[value] = opened;
        *result = reinterpret_cast<HKEY>(value);
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG WINAPI CeRegSetValueEx(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    Gate g = Begin("CeRegSetValueEx");
    LONG r = g.RegistryFailure();
    if (r != ERROR_SUCCESS) return r;
    // Null data is allowed only with size 0, and then stores an empty value.
    if (!data && size) return ERROR_INVALID_PARAMETER;
    KeyHandle k;
    if (!FindKey(key, &k)) return ERROR_INVALID_HANDLE;
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    return handheld::Registry(g.device).SetValue(k.hive, k.path, valueName ? valueName : L"", type, bytes);
}

LONG WINAPI CeRegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    Gate g = Begin("CeRegQueryValueEx");
    LONG r = g.RegistryFailure();
    if (r != ERROR_SUCCESS) return r;
    // Without data, the call only asks for the size. Example: for a 4-byte value with *size 2,
    // *size becomes 4 and the call returns ERROR_MORE_DATA.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    KeyHandle k;
    if (!FindKey(key, &k)) return ERROR_INVALID_HANDLE;
    DWORD storedType = 0;
    std::string bytes;
    r = handheld::Registry(g.device).QueryValue(k.hive, k.path, valueName ? valueName : L"", &storedType, &bytes);
    if (r != ERROR_SUCCESS) return r;
    if (type) *type = storedType;
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        memcpy(data, bytes.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

LONG WINAPI CeRegCloseKey(HKEY key)
{
    Gate g = Begin("CeRegCloseKey");
    LONG r = g.RegistryFailure();
    if (r != ERROR_SUCCESS) return r;
    Hive hive;
    // Root keys were never recorded, so closing one succeeds and changes nothing.
    if (handheld::HiveFromRootKey(key, &hive)) return ERROR_SUCCESS;
    Locked hold;
    return State().keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // extern "C"
