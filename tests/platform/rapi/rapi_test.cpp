// The remote API on an emulated handheld: the connection, files, registry and processes as the
// desktop program uses them, the handheld seen from the device's side, the "not connected" mode and
// injected failures.
#include "common/settings_guards.h"
#include "filesystem.h"
#include "registry.h"
#include <rapi.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace handheld;

namespace {

// Paths that the desktop program uses on the device: the settings key below HKEY_CURRENT_USER, the
// install folder and the program inside it; kProgramFolder must exist before kProgram is written.
const wchar_t kSettings[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";
const wchar_t kProgramFolder[] = L"\\Program Files\\Orlenta Quillet";
const wchar_t kProgram[] = L"\\Program Files\\Orlenta Quillet\\Quillet.exe";

// Widens each byte as it stands, so only ASCII text converts correctly.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Any character from 0x80 up becomes '?'; the result serves only as a label for failures.
std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Cuts after the last backslash, so the folder keeps its trailing backslash and a file name can be
// appended directly.
std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

// Sets an environment variable for the lifetime of the object and puts the old value back.
class EnvGuard {
public:
    // 32768 wide characters is the largest buffer an environment value needs; a return of 0 (unset
    // or empty) or one not below that size counts as not set, so an empty value is removed rather
    // than restored.
    explicit EnvGuard(const wchar_t* name) : m_name(name)
    {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(name, buf, 32768);
        m_had = n > 0 && n < 32768;
        if (m_had) m_old = buf;
    }
    // Restores the saved value, or removes the variable when there was none.
    ~EnvGuard() { SetEnvironmentVariableW(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }
    void Set(const std::wstring& value) { SetEnvironmentVariableW(m_name.c_str(), value.c_str()); }
    void Clear() { SetEnvironmentVariableW(m_name.c_str(), nullptr); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::wstring m_name, m_old;
    bool m_had = false;
};

// Reads until a read fails or returns 0 bytes, so a read that returns fewer bytes than asked is
// simply followed by another; "(cannot open)" marks a failed open.
std::string ReadDeviceFile(const std::wstring& path)
{
    HANDLE f = CeCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(cannot open)";
    std::string out;
    char buf[4096];
    DWORD got;
    while (CeReadFile(f, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CeCloseHandle(f);
    return out;
}

// Makes a single write call and returns true only if every byte went out, so a shortened write
// counts as a failure even when CeWriteFile reports success.
bool WriteDeviceFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE f = CeCreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    BOOL ok = CeWriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CeCloseHandle(f);
    return ok && wrote == bytes.size();
}

// Reads the host file directly, without the emulated API, to see what actually landed in the
// handheld's folder.
std::string ReadHostFile(const std::wstring& path)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "(cannot open)";
    std::string out;
    char buf[65536];
    DWORD got;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(f);
    return out;
}

// Reads a REG_SZ through the device-side Registry as UTF-16; another type or a failed query gives
// "(missing)". L"SRV" stored with its terminator is 8 bytes, which makes 4 characters and then
// "SRV" once trailing NULs are dropped; halving ignores an odd last byte.
std::wstring DeviceText(const Registry& r, Hive hive, const std::wstring& key, const std::wstring& name)
{
    DWORD type = 0;
    std::string data;
    if (r.QueryValue(hive, key, name, &type, &data) != ERROR_SUCCESS || type != REG_SZ) return L"(missing)";
    std::wstring text(data.size() / 2, L'\0');
    memcpy(&text[0], data.data(), text.size() * 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    return text;
}

} // namespace

// Each test gets a new handheld in its own temporary folder, HANDHELD_DIR pointing at it, no
// injected failures, no replacement program and a live connection. The guards are declared after
// the folder and before the device, so they put the variables back when the test object is
// destroyed.
class RapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Status::ok, Handheld::Create(Wide(folder.Path()) + L"\\device", &device));
        // Set before Connect because the connection reads the variable when it is made, not on
        // each call.
        dirVariable.Set(device.Root());
        // Cleared in case the surrounding environment sets them, so that every test starts without
        // injected failures or a replacement program.
        failVariable.Clear();
        programVariable.Clear();
        Connect();
    }
    // Ends the connection so that the next test's CeRapiInitEx is not refused as already
    // initialized.
    void TearDown() override { CeRapiUninit(); }

    void Connect()
    {
        // Zeroed first and then sized; CeRapiInitEx returns at once and signals heRapiInit when
        // the connection is up, with the outcome in hrRapiInit.
        init = RAPIINIT();
        init.cbSize = sizeof init;
        ASSERT_EQ(S_OK, CeRapiInitEx(&init));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(init.heRapiInit, 5000));
        EXPECT_EQ(S_OK, init.hrRapiInit);
    }
    void Reconnect()
    {
        // Dropping the connection and making it again is what invalidates the handles of the old
        // one.
        CeRapiUninit();
        Connect();
    }
    std::wstring Host(const std::wstring& devicePath)
    {
        std::wstring host;
        // Maps a device path to its file in the host folder; the probe's command line carries this
        // host form.
        FileSystem(device).ToHostPath(devicePath, &host);
        return host;
    }
    // Copies the probe onto the handheld as the device program.
    void InstallProbe()
    {
        ASSERT_TRUE(CeCreateDirectory(kProgramFolder, nullptr));
        // The size check stops the test when the read failed or found an almost empty file, since
        // "(cannot open)" is only 13 bytes.
        std::string probe = ReadHostFile(ExeFolder() + L"rapi_probe.exe");
        ASSERT_GT(probe.size(), 1000u);
        // Written through the emulated API, so the copy lands where CeCreateProcess looks for
        // kProgram.
        ASSERT_TRUE(WriteDeviceFile(kProgram, probe));
    }

    testsupport::TempFolder folder{"rapi"};
    EnvGuard dirVariable{L"HANDHELD_DIR"};
    EnvGuard failVariable{L"HANDHELD_RAPI_FAIL"};
    // When set, this names a command that CeCreateProcess runs instead of the program on the
    // handheld, as StandInProgramRunsInsteadOfTheHandheldsOne shows.
    EnvGuard programVariable{L"HANDHELD_PROGRAM"};
    Handheld device;
    RAPIINIT init;
};

TEST_F(RapiTest, ConnectionIsMadeOnceUntilUninit)
{
    // A full-sized structure is refused while the fixture's connection is open.
    RAPIINIT second = {sizeof second, nullptr, 0};
    EXPECT_EQ(CERAPI_E_ALREADYINITIALIZED, CeRapiInitEx(&second));
    EXPECT_EQ(S_OK, CeRapiUninit());
    // The second uninit has no connection left to end.
    EXPECT_EQ(E_FAIL, CeRapiUninit());
    RAPIINIT small = {8, nullptr, 0};
    // 8 bytes cannot hold the structure, and a null pointer is refused the same way.
    EXPECT_EQ(E_INVALIDARG, CeRapiInitEx(&small));
    EXPECT_EQ(E_INVALIDARG, CeRapiInitEx(nullptr));
    // The 32-bit size of the structure, which the desktop program passes, is taken as well.
    RAPIINIT packed = {12, nullptr, 0};
    EXPECT_EQ(S_OK, CeRapiInitEx(&packed));
    // With a handheld present, the test expects the event to be signalled without any wait.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(packed.heRapiInit, 0));
}

TEST_F(RapiTest, SpecialFolderIsTheProgramFilesFolder)
{
    wchar_t path[260];
    // 14 is the length of "\Program Files" without its terminator; the return value counts
    // characters.
    EXPECT_EQ(14u, CeGetSpecialFolderPath(38, 260, path));
    EXPECT_STREQ(L"\\Program Files", path);
    // A buffer of exactly 14 characters leaves no room for the terminator, so the call returns 0
    // and sets the insufficient-buffer error.
    EXPECT_EQ(0u, CeGetSpecialFolderPath(38, 14, path));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), CeGetLastError());
    // A folder ID other than the one above gives 0.
    EXPECT_EQ(0u, CeGetSpecialFolderPath(0x1a, 260, path));
}

TEST_F(RapiTest, FilesWrittenSizedStampedAndReadBack)
{
    ASSERT_TRUE(CeCreateDirectory(kProgramFolder, nullptr));
    // An existing folder is refused, as the desktop program expects and ignores.
    EXPECT_FALSE(CeCreateDirectory(kProgramFolder, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), CeGetLastError());

    // Starts with bytes that text handling would alter (NUL, 0xFF, CR LF) and grows past 64 KB, so
    // ReadHostFile needs more than one chunk and ReadDeviceFile many.
    std::string bytes("MZ\0\x01\xff\r\n", 7);
    bytes += std::string(70000, 'q');
    HANDLE f = CeCreateFile(kProgram, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    DWORD wrote = 0;
    ASSERT_TRUE(CeWriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    EXPECT_EQ(bytes.size(), wrote);
    // Preset to a nonzero value to show that the size call writes the high half.
    DWORD high = 7;
    EXPECT_EQ(bytes.size(), CeGetFileSize(f, &high));
    EXPECT_EQ(0u, high);
    // The time stamp the desktop program gives its copy, to the 100 ns.
    FILETIME stamp = {0x12345670, 0x01D9A0B1};
    // All three times get the same stamp so that they can be compared exactly below.
    ASSERT_TRUE(CeSetFileTime(f, &stamp, &stamp, &stamp));
    ASSERT_TRUE(CeCloseHandle(f));

    // Found again by a path in other case, and by the host's own file system.
    HANDLE again = CeCreateFile(L"\\PROGRAM FILES\\orlenta quillet\\QUILLET.EXE", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, again);
    FILETIME created, accessed, written;
    ASSERT_TRUE(CeGetFileTime(again, &created, &accessed, &written));
    EXPECT_EQ(stamp.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(stamp.dwHighDateTime, written.dwHighDateTime);
    // For the creation time only the high half is checked.
    EXPECT_EQ(stamp.dwHighDateTime, created.dwHighDateTime);
    CeCloseHandle(again);
    // Read with paths in yet another case through the API, and then straight from the host folder
    // under the root's files directory.
    EXPECT_EQ(bytes, ReadDeviceFile(L"\\program files\\Orlenta Quillet\\quillet.exe"));
    EXPECT_EQ(bytes, ReadHostFile(device.Root() + L"\\files\\Program Files\\Orlenta Quillet\\Quillet.exe"));
}

TEST_F(RapiTest, FileFailuresReportTheDeviceError)
{
    ASSERT_TRUE(CeCreateDirectory(kProgramFolder, nullptr));
    ASSERT_TRUE(WriteDeviceFile(kProgram, "x"));
    // Each case names the device error the desktop program sees; paths that would leave the
    // handheld or that lack a leading backslash are refused as invalid names.
    const struct {
        const char* label;
        const wchar_t* path;
        DWORD share;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"missing file", L"\\Program Files\\Orlenta Quillet\\AddrIDs.dat", FILE_SHARE_READ, OPEN_EXISTING,
         ERROR_FILE_NOT_FOUND},
        {"missing folder", L"\\Nowhere\\a.dat", FILE_SHARE_READ, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"path out of the handheld", L"\\..\\escape.txt", 0, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"relative path", L"escape.txt", 0, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {"file already there", kProgram, 0, CREATE_NEW, ERROR_FILE_EXISTS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CeCreateFile(c.path, GENERIC_READ | GENERIC_WRITE, c.share, nullptr,
                                                     c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr))
            << c.label;
        EXPECT_EQ(c.error, CeGetLastError()) << c.label;
    }
    // The escaping path created nothing beside the files folder.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((device.Root() + L"\\files\\..\\escape.txt").c_str()));

    // The device program is replaced without sharing: a second open meets the first.
    HANDLE first = CeCreateFile(kProgram, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    // The first handle shares nothing, so even a read-only open that allows read sharing is
    // refused.
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CeCreateFile(kProgram, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), CeGetLastError());
    EXPECT_TRUE(CeCloseHandle(first));

    // Only handles this connection gave out are taken.
    EXPECT_FALSE(CeCloseHandle(first));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), CeGetLastError());
    DWORD got;
    char buf[4];
    // The host process's pseudo-handle was never given out by this connection, so a host handle is
    // refused too.
    EXPECT_FALSE(CeReadFile(GetCurrentProcess(), buf, 4, &got, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), CeGetLastError());
}

TEST_F(RapiTest, HandlesEndWithTheConnection)
{
    HANDLE f = CeCreateFile(L"\\Temp\\open.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, CeRegCreateKeyEx(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, 0, nullptr, &key, nullptr));
    Reconnect();
    // Both handles belong to the old connection and are unknown to the new one.
    EXPECT_FALSE(CeCloseHandle(f));
    EXPECT_EQ(ERROR_INVALID_HANDLE, CeRegCloseKey(key));
    // The file was closed: it opens without sharing again.
    HANDLE again = CeCreateFile(L"\\Temp\\open.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, again);
    CeCloseHandle(again);
}

TEST_F(RapiTest, RegistryIsSharedWithTheDeviceSide)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, CeRegCreateKeyEx(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, 0, nullptr, &key, &disposition));
    // The key did not exist before in this fresh handheld.
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, CeRegSetValueEx(key, L"eMailInbox", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4));
    const wchar_t server[] = L"SRV";
    // sizeof includes the terminator: 8 bytes for three characters.
    ASSERT_EQ(ERROR_SUCCESS, CeRegSetValueEx(key, L"LastServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server),
                                             sizeof server));
    ASSERT_EQ(ERROR_SUCCESS, CeRegCloseKey(key));

    // The device side reads what the desktop wrote...
    Registry r(device);
    EXPECT_EQ(L"SRV", DeviceText(r, Hive::currentUser, kSettings, L"LastServer"));
    DWORD type;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, r.QueryValue(Hive::currentUser, kSettings, L"eMailInbox", &type, &data));
    // The DWORD is stored as its four little-endian bytes.
    EXPECT_EQ(std::string("\x01\0\0\0", 4), data);
    // ...and the desktop what the device wrote.
    const wchar_t marker[] = L"Software\\Microsoft\\6584542\\dwSyncedOnce";
    ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::localMachine, marker, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, r.SetDword(Hive::localMachine, marker, L"dwSyncedOnce", 1));
    // A path differing in case from the one the device side wrote opens the same key.
    ASSERT_EQ(ERROR_SUCCESS, CeRegCreateKeyEx(HKEY_LOCAL_MACHINE, L"SOFTWARE\\microsoft\\6584542\\DWSYNCEDONCE", 0,
                                              nullptr, 0, 0, nullptr, &key, &disposition));
    EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
    DWORD value = 0, size = sizeof value;
    ASSERT_EQ(ERROR_SUCCESS, CeRegQueryValueEx(key, L"dwSyncedOnce", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(1u, value);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    // The size is set to the 4 bytes that were stored.
    EXPECT_EQ(4u, size);
    // A missing value is reported in the return code, not through CeGetLastError.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, CeRegQueryValueEx(key, L"Missing", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(ERROR_SUCCESS, CeRegCloseKey(key));
    // The closed key is no longer valid.
    EXPECT_EQ(ERROR_INVALID_HANDLE, CeRegCloseKey(key));
}

TEST_F(RapiTest, QueryReportsSizesAsTheRegistryDoes)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, CeRegCreateKeyEx(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, 0, nullptr, &key, nullptr));
    // A sub-key relative to an opened key.
    HKEY settings;
    // Created relative to the handle of HKCU\Software, which gives the same path as kSettings.
    ASSERT_EQ(ERROR_SUCCESS, CeRegCreateKeyEx(key, L"Zarvo\\Orlenta Quillet\\Settings", 0, nullptr, 0, 0, nullptr,
                                              &settings, nullptr));
    const wchar_t text[] = L"Z:\\Program Files\\Orlenta Quillet";
    ASSERT_EQ(ERROR_SUCCESS, CeRegSetValueEx(settings, L"ApplicationPath", 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(text), sizeof text));
    DWORD size = 0, type = 0;
    // A null data pointer asks only for the size: 33 characters with the terminator, so 66 bytes.
    EXPECT_EQ(ERROR_SUCCESS, CeRegQueryValueEx(settings, L"ApplicationPath", nullptr, &type, nullptr, &size));
    EXPECT_EQ(sizeof text, size);
    wchar_t small[4];
    size = sizeof small;
    // An 8-byte buffer is too small, so the call returns ERROR_MORE_DATA and sets size to the 66
    // bytes needed.
    EXPECT_EQ(ERROR_MORE_DATA, CeRegQueryValueEx(settings, L"ApplicationPath", nullptr, &type,
                                                 reinterpret_cast<BYTE*>(small), &size));
    EXPECT_EQ(sizeof text, size);
    wchar_t buffer[256] = {};
    size = sizeof buffer;
    // Value names match regardless of case.
    ASSERT_EQ(ERROR_SUCCESS, CeRegQueryValueEx(settings, L"applicationpath", nullptr, &type,
                                               reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_STREQ(text, buffer);
    EXPECT_EQ(L"Z:\\Program Files\\Orlenta Quillet",
              DeviceText(Registry(device), Hive::currentUser, kSettings, L"ApplicationPath"));
    // A handle value that this connection never handed out.
    EXPECT_EQ(ERROR_INVALID_HANDLE, CeRegSetValueEx(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x999)), L"x", 0,
                                                    REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4));
    CeRegCloseKey(settings);
    CeRegCloseKey(key);
}

TEST_F(RapiTest, CreateProcessStartsTheHandheldsProgram)
{
    InstallProbe();
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CeCreateProcess(kProgram, L"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    // The process handle is waited on with the host's WaitForSingleObject and is also accepted by
    // CeCloseHandle.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(CeCloseHandle(pi.hProcess));
    EXPECT_TRUE(CeCloseHandle(pi.hThread));
    Registry r(device);
    // The probe reports its module path and working folder as device paths, and its command line
    // as the host sees it: the program's host path in quotes.
    EXPECT_EQ(kProgram, DeviceText(r, Hive::currentUser, L"Probe", L"ModulePath"));
    EXPECT_EQ(kProgramFolder, DeviceText(r, Hive::currentUser, L"Probe", L"WorkingFolder"));
    EXPECT_EQ(device.Root(), DeviceText(r, Hive::currentUser, L"Probe", L"HandheldDir"));
    EXPECT_EQ(L"\"" + Host(kProgram) + L"\"", DeviceText(r, Hive::currentUser, L"Probe", L"CommandLine"));

    // Arguments reach the program after its path.
    ASSERT_TRUE(CeCreateProcess(kProgram, L"/noui \"a b\"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
    CeCloseHandle(pi.hProcess);
    CeCloseHandle(pi.hThread);
    // The arguments follow the quoted path after one space, unchanged.
    EXPECT_EQ(L"\"" + Host(kProgram) + L"\" /noui \"a b\"", DeviceText(r, Hive::currentUser, L"Probe", L"CommandLine"));
}

TEST_F(RapiTest, HandheldDirectoryReachesTheProgramWhateverTheDesktopsVariableSays)
{
    InstallProbe();
    // The connection keeps its handheld; the variable is read when connecting only.
    dirVariable.Set(L"Z:\\elsewhere");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CeCreateProcess(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 30000));
    CeCloseHandle(pi.hProcess);
    CeCloseHandle(pi.hThread);
    // The probe still found the handheld made in SetUp, so the program gets the connection's own
    // directory rather than the variable's current value.
    EXPECT_EQ(device.Root(), DeviceText(Registry(device), Hive::currentUser, L"Probe", L"HandheldDir"));
}

TEST_F(RapiTest, MissingProgramIsADeviceError)
{
    PROCESS_INFORMATION pi;
    EXPECT_FALSE(CeCreateProcess(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    // Not 0: the desktop program tells this apart from a missing connection.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), CeGetLastError());
    // A folder is not a program either and fails the same way.
    EXPECT_FALSE(CeCreateProcess(L"\\Program Files", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), CeGetLastError());
}

TEST_F(RapiTest, StandInProgramRunsInsteadOfTheHandheldsOne)
{
    // A Linux command line, as a test's device peer is started; it gets the handheld as a Unix path.
    std::wstring out = device.Root() + L"\\files\\Temp\\standin.txt";
    // sh -c runs the quoted script with sh as $0 and marker as $1, so it writes "started marker"
    // and a newline into the handheld's Temp folder.
    programVariable.Set(L"/bin/sh -c \"echo started $1 > \\\"$HANDHELD_DIR/files/Temp/standin.txt\\\"\" sh marker");
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(CeCreateProcess(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    std::string text;
    // Polls up to 100 times at 100 ms, about ten seconds, until a complete line is there.
    for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {
        Sleep(100);
        text = ReadHostFile(out);
    }
    EXPECT_EQ("started marker\n", text);
    // The handles may be null here, so each is closed only when set.
    if (pi.hProcess) CeCloseHandle(pi.hProcess);
    if (pi.hThread) CeCloseHandle(pi.hThread);
}

// Skips RapiTest's connection and HANDHELD_DIR setting so that each test decides both itself; the
// inherited TearDown still calls CeRapiUninit.
class NotConnectedTest : public RapiTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Status::ok, Handheld::Create(Wide(folder.Path()) + L"\\device", &device));
        failVariable.Clear();
        programVariable.Clear();
    }
    // Every call the desktop program makes fails as a lost connection does.
    void ExpectEveryCallFails(const char* label)
    {
        SetLastError(0);
        wchar_t path[260];
        // The same folder ID that succeeds when connected gives 0 here.
        EXPECT_EQ(0u, CeGetSpecialFolderPath(38, 260, path)) << label;
        EXPECT_EQ(0u, CeGetLastError()) << label;
        EXPECT_FALSE(CeCreateDirectory(kProgramFolder, nullptr)) << label;
        EXPECT_EQ(INVALID_HANDLE_VALUE, CeCreateFile(L"\\Temp\\x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr))
            << label;
        // A failed CreateFile leaves a last error of 0, as CreateDirectory does.
        EXPECT_EQ(0u, CeGetLastError()) << label;
        PROCESS_INFORMATION pi;
        EXPECT_FALSE(CeCreateProcess(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
            << label;
        // Error 0 is what makes the desktop program offer to try again.
        EXPECT_EQ(0u, CeGetLastError()) << label;
        HKEY key;
        // Registry calls return their error instead: ERROR_NOT_CONNECTED.
        EXPECT_EQ(ERROR_NOT_CONNECTED,
                  CeRegCreateKeyEx(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, 0, nullptr, &key, nullptr))
            << label;
        DWORD v, size = 4;
        EXPECT_EQ(ERROR_NOT_CONNECTED, CeRegQueryValueEx(HKEY_LOCAL_MACHINE, L"x", nullptr, nullptr,
                                                         reinterpret_cast<BYTE*>(&v), &size))
            << label;
        // Nothing reached the host folder.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((device.Root() + L"\\files\\Temp\\x").c_str())) << label;
    }
};

TEST_F(NotConnectedTest, WithoutAHandheldTheConnectionNeverComesUp)
{
    const struct {
        const char* label;
        const wchar_t* dir; // null: unset
    } cases[] = {
        {"variable unset", nullptr},
        {"variable empty", L""},
        {"no handheld in the directory", L"Z:\\nonexistent\\handheld"},
    };
    for (const auto& c : cases) {
        // Each case sets the variable as given, or removes it.
        if (c.dir) dirVariable.Set(c.dir);
        else dirVariable.Clear();
        RAPIINIT ri = {sizeof ri, nullptr, 0};
        // The call itself succeeds; the failure shows only as an event never signalled and
        // hrRapiInit left at E_PENDING.
        ASSERT_EQ(S_OK, CeRapiInitEx(&ri)) << c.label;
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(ri.heRapiInit, 200)) << c.label;
        EXPECT_EQ(E_PENDING, ri.hrRapiInit) << c.label;
        ExpectEveryCallFails(c.label);
        // Uninit after a pending connection succeeds, so the next case can start anew.
        EXPECT_EQ(S_OK, CeRapiUninit()) << c.label;
    }
}

TEST_F(NotConnectedTest, CallsWithoutInitFailAlike)
{
    dirVariable.Set(device.Root());
    // A valid handheld alone is not enough: without CeRapiInitEx every call fails as when there is
    // no handheld.
    ExpectEveryCallFails("before CeRapiInitEx");
}

// Injected failures: each case sets the rules on a fresh connection and makes one call.
class InjectionTest : public RapiTest {};

TEST_F(InjectionTest, RegistryCallsReturnTheInjectedError)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, CeRegCreateKeyEx(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, 0, nullptr, &key, nullptr));
    DWORD v = 0, size = 4;
    // Without rules a missing value is "not found"; a failed call must be told apart from it.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, CeRegQueryValueEx(key, L"LastServer", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
    // Set while connected, so the rules take effect from the next call; the code is returned as
    // written, in decimal here and in hex below.
    failVariable.Set(L"CeRegQueryValueEx:1359");
    size = 4;
    EXPECT_EQ(1359, CeRegQueryValueEx(key, L"LastServer", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
    failVariable.Set(L"CeRegSetValueEx:0x3F0");
    EXPECT_EQ(0x3F0, CeRegSetValueEx(key, L"eMailInbox", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4));
    DWORD type;
    std::string data;
    // The failed set stored nothing on the device side.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Registry(device).QueryValue(Hive::currentUser, kSettings, L"eMailInbox", &type, &data));
    failVariable.Set(L"CeRegCreateKeyEx:lost");
    HKEY other = reinterpret_cast<HKEY>(1);
    // lost reports ERROR_NOT_CONNECTED and clears the output handle that was preset to 1.
    EXPECT_EQ(ERROR_NOT_CONNECTED, CeRegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, 0, nullptr, &other, nullptr));
    EXPECT_EQ(nullptr, other);
    failVariable.Set(L"CeRegCloseKey:0");
    // 0 means success for a registry call, so an injected code of 0 comes back as
    // ERROR_GEN_FAILURE.
    EXPECT_EQ(ERROR_GEN_FAILURE, CeRegCloseKey(key));
    failVariable.Clear();
    // The injected failure left the key open, so it closes now.
    EXPECT_EQ(ERROR_SUCCESS, CeRegCloseKey(key));
}

TEST_F(InjectionTest, ShortAndFailedWrites)
{
    ASSERT_TRUE(CeCreateDirectory(kProgramFolder, nullptr));
    HANDLE f = CeCreateFile(kProgram, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    std::string bytes(1001, 'b');
    DWORD wrote = 0;
    failVariable.Set(L"CeWriteFile:short");
    // Reported as success with fewer bytes: only the count tells.
    EXPECT_TRUE(CeWriteFile(f, bytes.data(), 1001, &wrote, nullptr));
    // Half the request, rounded down: 1001 / 2 gives 500.
    EXPECT_EQ(500u, wrote);
    failVariable.Set(L"CeWriteFile:112");
    EXPECT_FALSE(CeWriteFile(f, bytes.data(), 1001, &wrote, nullptr));
    EXPECT_EQ(0u, wrote);
    // The injected code becomes the last device error.
    EXPECT_EQ(112u, CeGetLastError());
    failVariable.Set(L"CeSetFileTime:lost");
    FILETIME t = {1, 1};
    EXPECT_FALSE(CeSetFileTime(f, &t, &t, &t));
    // lost leaves a last error of 0, as the not-connected calls do.
    EXPECT_EQ(0u, CeGetLastError());
    failVariable.Clear();
    EXPECT_TRUE(CeCloseHandle(f));
    // The file holds only the 500 bytes of the short write; the failed calls added nothing.
    EXPECT_EQ(std::string(500, 'b'), ReadDeviceFile(kProgram));
    failVariable.Set(L"CeReadFile:short");
    EXPECT_EQ(std::string(500, 'b'), ReadDeviceFile(kProgram)); // every read halved, still all bytes
}

TEST_F(InjectionTest, RulesCountCallsAndStartAgainWhenChanged)
{
    // @2*1 fails only the second call, so the opens go true, false, true, true.
    failVariable.Set(L"CeCreateFile:5@2*1");
    const bool opens[] = {true, false, true, true};
    for (size_t i = 0; i < 4; ++i) {
        HANDLE f = CeCreateFile(L"\\Temp\\n.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_EQ(opens[i], f != INVALID_HANDLE_VALUE) << "call " << i + 1;
        if (f != INVALID_HANDLE_VALUE) CeCloseHandle(f);
        else EXPECT_EQ(5u, CeGetLastError());
    }
    // The same rule set anew counts from the start again.
    failVariable.Set(L"CeCreateFile:5@1*1");
    // A new value resets the count, so @1 fails the very next call.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CeCreateFile(L"\\Temp\\n.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    // Damaged rules are ignored rather than guessed at.
    failVariable.Set(L"CeCreateFile:oops");
    HANDLE f = CeCreateFile(L"\\Temp\\n.dat", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, f);
    CeCloseHandle(f);
}

TEST_F(InjectionTest, ProcessStartFailsWithTheInjectedDeviceError)
{
    InstallProbe();
    const struct {
        const wchar_t* rule;
        DWORD error;
    } cases[] = {{L"CeCreateProcess:0", 0}, {L"CeCreateProcess:193", 193}, {L"CeCreateProcess:lost", 0}};
    // Code 0 and lost both leave a last error of 0; a nonzero code passes through.
    for (const auto& c : cases) {
        failVariable.Set(c.rule);
        PROCESS_INFORMATION pi;
        EXPECT_FALSE(CeCreateProcess(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
            << Narrow(c.rule);
        EXPECT_EQ(c.error, CeGetLastError()) << Narrow(c.rule);
    }
    // No attempt started the probe, so it never wrote its key.
    EXPECT_EQ(L"(missing)", DeviceText(Registry(device), Hive::currentUser, L"Probe", L"ModulePath"));
}

TEST_F(InjectionTest, ConnectionItselfCanFail)
{
    // Drops the fixture's connection so that CeRapiInitEx is not refused as already initialized.
    CeRapiUninit();
    failVariable.Set(L"CeRapiInitEx:0x80004005");
    RAPIINIT ri = {sizeof ri, nullptr, 0};
    // A code already in HRESULT form is returned as it stands.
    EXPECT_EQ(E_FAIL, CeRapiInitEx(&ri));
    failVariable.Set(L"CeRapiInitEx:2");
    // A small code is taken as a Win32 error and wrapped into an HRESULT.
    EXPECT_EQ(HRESULT_FROM_WIN32(2), CeRapiInitEx(&ri));
    // "lost": the connection is begun but never comes up, as with no handheld at all.
    failVariable.Set(L"CeRapiInitEx:lost");
    ASSERT_EQ(S_OK, CeRapiInitEx(&ri));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(ri.heRapiInit, 100));
    HKEY key;
    // Calls on the connection that never came up fail as not connected.
    EXPECT_EQ(ERROR_NOT_CONNECTED, CeRegCreateKeyEx(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, 0, nullptr, &key, nullptr));
}
