// The handheld's system services as the device program sees them: the CE version, the device clock,
// the Done button, the device registry and paths, and the CAB installer.
#include "common/settings_guards.h"
#include "device.h"
#include "registry.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::wstring Wide(const std::string& text)
{
    // CP_UTF8 here, unlike the ANSI conversion of the CEMAPI fixture. n includes the terminator,
    // and the resize drops it. On failure n is 0, the one-character buffer stays null and the
    // result is empty.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

class DeviceEnv {
public:
    // Saves HANDHELD_DIR and sets it to value, or deletes it when value is null. The destructor
    // puts back the saved value, or deletes the variable if there was none or it did not fit in
    // 1024 characters.
    explicit DeviceEnv(const std::wstring* value)
    {
        wchar_t buf[1024];
        DWORD n = GetEnvironmentVariableW(handheld::kHandheldDirVariable, buf, 1024);
        m_had = n > 0 && n < 1024;
        if (m_had) m_old = buf;
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, value ? value->c_str() : nullptr);
    }
    ~DeviceEnv() { SetEnvironmentVariableW(handheld::kHandheldDirVariable, m_had ? m_old.c_str() : nullptr); }

private:
    bool m_had = false;
    std::wstring m_old;
};

int64_t Seconds(const SYSTEMTIME& t)
{
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    // FILETIME counts 100 ns ticks since 1601, so dividing by 10000000 gives whole seconds. The
    // tests only compare differences.
    return static_cast<int64_t>(((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000000);
}

// Members are destroyed in reverse order, so env restores HANDHELD_DIR first, then the handheld
// closes, then the temporary folder goes.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = Wide(folder.Path()) + L"\\device";
        ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Create(dir, &device));
        // The variable is set only after Create succeeded. A failed ASSERT returns before env
        // exists, and the variable is left untouched.
        env.reset(new DeviceEnv(&dir));
    }

    testsupport::TempFolder folder{"wince"};
    std::wstring dir;
    handheld::Handheld device;
    std::unique_ptr<DeviceEnv> env;
};

TEST_F(DeviceTest, VersionAnswerIsTheHandheldsSetting)
{
    const struct {
        DWORD major, minor, build;
    } cases[] = {{4, 20, 0}, {5, 1, 1700}, {6, 0, 0}};
    // Each pass rewrites the stored version, so the answer must follow the setting rather than a
    // value cached from an earlier call.
    for (const auto& c : cases) {
        ASSERT_EQ(handheld::Status::ok, device.SetOsVersion(handheld::OsVersion{c.major, c.minor, c.build}));
        OSVERSIONINFOW info;
        memset(&info, 0, sizeof info);
        // 276 is the size of OSVERSIONINFOW: five DWORDs of 4 bytes plus 128 wide characters of 2
        // bytes. The call must accept it and leave it unchanged.
        info.dwOSVersionInfoSize = 276;
        ASSERT_TRUE(wince::GetVersionExW(&info));
        EXPECT_EQ(276u, info.dwOSVersionInfoSize);
        EXPECT_EQ(c.major, info.dwMajorVersion);
        EXPECT_EQ(c.minor, info.dwMinorVersion);
        EXPECT_EQ(c.build, info.dwBuildNumber);
        EXPECT_EQ(3u, info.dwPlatformId); // Windows CE
        EXPECT_EQ(L'\0', info.szCSDVersion[0]);
    }
    OSVERSIONINFOW small = {};
    // 20 bytes covers only the five DWORD fields, without the CSD string, and must be refused.
    small.dwOSVersionInfoSize = 20;
    EXPECT_FALSE(wince::GetVersionExW(&small));
}

TEST_F(DeviceTest, WithoutHandheldTheServicesFail)
{
    // Deleting HANDHELD_DIR for this scope makes every service below fail. The guard's destructor
    // restores the fixture's directory before the fixture's own guard runs.
    DeviceEnv none(nullptr);
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_FALSE(wince::GetVersionExW(&info));
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, wince::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, wince::GetFileAttributesW(L"\\Windows"));
}

TEST_F(DeviceTest, SettingTheDeviceClockLeavesTheHostsAlone)
{
    SYSTEMTIME wanted = {};
    wanted.wYear = 2031;
    wanted.wMonth = 7;
    wanted.wDay = 14;
    wanted.wHour = 9;
    wanted.wMinute = 30;
    ASSERT_TRUE(wince::SetLocalTime(&wanted));

    SYSTEMTIME local, utc, host;
    wince::GetLocalTime(&local);
    wince::GetSystemTime(&utc);
    ::GetSystemTime(&host);
    // The clock keeps running after it is set, so local may be up to a minute past 2031-07-14
    // 09:30 but never before it.
    EXPECT_LE(Seconds(wanted), Seconds(local));
    EXPECT_LT(Seconds(local) - Seconds(wanted), 60);
    // The host year would read 2031 only if SetLocalTime had changed the host clock.
    EXPECT_NE(2031, host.wYear);
    // The device's zone is the host's: Berlin in summer is two hours ahead of UTC.
    SYSTEMTIME utcAsLocal;
    // A null zone means the host's current time zone. The device's UTC, turned local in that zone,
    // must match the device's local time to the second.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &utcAsLocal));
    EXPECT_EQ(Seconds(local), Seconds(utcAsLocal));

    // Another opening of the handheld, as another process makes it, sees the same clock.
    handheld::Handheld other;
    ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Open(dir, &other));
    FILETIME now = other.Now();
    SYSTEMTIME seen;
    FileTimeToSystemTime(&now, &seen);
    // Now of a second opening must agree within 60 seconds, which requires the clock setting to
    // live in the handheld directory and not in this process.
    EXPECT_LT(std::llabs(Seconds(seen) - Seconds(utc)), 60);

    // A null time is refused rather than dereferenced.
    EXPECT_FALSE(wince::SetLocalTime(nullptr));
}

TEST_F(DeviceTest, DoneButtonStateStaysWithTheWindow)
{
    // A hidden STATIC window is enough. The state is kept per window handle, and a new window
    // starts with the button shown.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(wince::IsDoneButtonHidden(window));
    EXPECT_TRUE(wince::SHDoneButton(window, wince::SHDB_HIDE));
    EXPECT_TRUE(wince::IsDoneButtonHidden(window));
    EXPECT_TRUE(wince::SHDoneButton(window, wince::SHDB_SHOW));
    EXPECT_FALSE(wince::IsDoneButtonHidden(window));
    // 7 is neither SHDB_HIDE nor SHDB_SHOW, so the call fails.
    EXPECT_FALSE(wince::SHDoneButton(window, 7));
    DestroyWindow(window);
    // After DestroyWindow the handle no longer names a window, and the call fails.
    EXPECT_FALSE(wince::SHDoneButton(window, wince::SHDB_HIDE));
}

TEST_F(DeviceTest, RegistryIsTheHandheldsAsTheDesktopSeesIt)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, wince::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Zarvo\\Orlenta Quillet\\SyncTime", 0,
                                                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition));
    // The handheld is new, so the whole nested path is created and reported as new.
    EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
    DWORD value = 0x01D9ABCD;
    ASSERT_EQ(ERROR_SUCCESS, wince::RegSetValueExW(key, L"dwLowSyncCommon", 0, REG_DWORD,
                                                   reinterpret_cast<const BYTE*>(&value), sizeof value));
    ASSERT_EQ(ERROR_SUCCESS, wince::RegCloseKey(key));
    // Closing a handle twice returns ERROR_INVALID_HANDLE instead of succeeding silently.
    EXPECT_EQ(ERROR_INVALID_HANDLE, wince::RegCloseKey(key));

    // What the desktop's remote API reads of the handheld.
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, handheld::Registry(device).QueryValue(handheld::Hive::currentUser,
                                                                   L"Software\\Zarvo\\Orlenta Quillet\\SyncTime",
                                                                   L"dwLowSyncCommon", &type, &data));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    ASSERT_EQ(4u, data.size());
    DWORD stored;
    // QueryValue returns raw bytes. The 4 bytes are copied back into a DWORD and compared with the
    // value written.
    memcpy(&stored, data.data(), 4);
    EXPECT_EQ(value, stored);

    // Reading back through a key opened below the hive, with the buffer sizes callers pass.
    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, wince::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Zarvo", 0, KEY_READ, &parent));
    // A path relative to a key opened below the hive resolves to the same key as the full path.
    ASSERT_EQ(ERROR_SUCCESS, wince::RegOpenKeyExW(parent, L"Orlenta Quillet\\SyncTime", 0, KEY_READ, &key));
    DWORD read = 0, size = sizeof read;
    EXPECT_EQ(ERROR_SUCCESS, wince::RegQueryValueExW(key, L"dwLowSyncCommon", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size));
    EXPECT_EQ(value, read);
    WORD tooSmall = 0;
    size = sizeof tooSmall;
    // A 2-byte buffer for a 4-byte DWORD gives ERROR_MORE_DATA, and size is set to the 4 bytes
    // needed.
    EXPECT_EQ(ERROR_MORE_DATA, wince::RegQueryValueExW(key, L"dwLowSyncCommon", nullptr, nullptr,
                                                       reinterpret_cast<BYTE*>(&tooSmall), &size));
    EXPECT_EQ(4u, size);
    // A missing value is reported even when no buffer is passed.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, wince::RegQueryValueExW(key, L"dwHighSyncCommon", nullptr, nullptr, nullptr, &size));
    wince::RegCloseKey(key);
    wince::RegCloseKey(parent);
    HKEY missing = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, wince::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Apps\\Orlenta Quillet", 0,
                                                         KEY_ALL_ACCESS, &missing));
    // A failed open sets the out handle to null.
    EXPECT_EQ(nullptr, missing);
}

TEST_F(DeviceTest, DevicePathsMapIntoTheHandheld)
{
    wchar_t module[MAX_PATH];
    ASSERT_NE(0u, wince::GetModuleFileNameW(nullptr, module, MAX_PATH));
    EXPECT_STREQ(L"\\Program Files\\Orlenta Quillet\\Quillet.exe", module);

    // Folders are created on the host side, because opening a file for writing does not create its
    // directories.
    ASSERT_TRUE(CreateDirectoryW((dir + L"\\files\\Program Files\\Orlenta Quillet").c_str(), nullptr));
    // The device path is written in different case from the folders created above and still maps
    // to them.
    FILE* f = wince::_wfopen(L"\\PROGRAM FILES\\orlenta quillet\\quillet.ini", L"w");
    ASSERT_NE(nullptr, f);
    fputs("5\n", f);
    fclose(f);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES,
              ::GetFileAttributesW((dir + L"\\files\\Program Files\\Orlenta Quillet\\quillet.ini").c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, wince::GetFileAttributesW(L"\\Program Files\\Orlenta Quillet\\quillet.ini"));
    EXPECT_TRUE(wince::DeleteFileW(L"\\Program Files\\Orlenta Quillet\\quillet.ini"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, wince::GetFileAttributesW(L"\\Program Files\\Orlenta Quillet\\quillet.ini"));
    // Nothing outside the handheld is reached.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, wince::GetFileAttributesW(L"\\..\\handheld.ini"));
    // Both a path climbing out with ".." and an absolute host drive path must fail.
    EXPECT_EQ(nullptr, wince::_wfopen(L"C:\\windows\\win.ini", L"r"));
}

// The installer as the device program starts it, with the command lines of both OS versions.
class CabInstallTest : public DeviceTest {
protected:
    const std::wstring cab = L"\\Program Files\\Orlenta Quillet\\Uninstall.cab";

    // The folder may already exist, and the result of CreateDirectoryW is ignored. An ASSERT
    // failing here returns only from this helper; the test goes on and later checks fail instead.
    void WriteCab(const std::string& bytes)
    {
        CreateDirectoryW((dir + L"\\files\\Program Files\\Orlenta Quillet").c_str(), nullptr);
        FILE* f = wince::_wfopen(cab.c_str(), L"wb");
        ASSERT_NE(nullptr, f);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // A cabinet of one stored file, "setup.txt".
    static std::string Cabinet()
    {
        std::string name = "setup.txt";
        std::string content = "installed";
        // The header is 36 bytes, the folder record 8 and the file entry 16. The file entry starts
        // at 36 + 8 = 44, and the data block at 44 + 16 + 10 (name with its null) = 70. An 8-byte
        // block header plus 9 bytes of content make 87, the total written at offset 8.
        std::string b(36, '\0');
        b.replace(0, 4, "MSCF");
        auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
        auto put16 = [&](size_t at, uint16_t v) { memcpy(&b[at], &v, 2); };
        b[24] = 3;
        b[25] = 1;
        put16(26, 1); // folders
        put16(28, 1); // files
        std::string folder(8, '\0');
        std::string file(16, '\0');
        uint32_t size = static_cast<uint32_t>(content.size());
        memcpy(&file[0], &size, 4);
        uint32_t firstFile = static_cast<uint32_t>(b.size() + folder.size());
        uint32_t firstData = firstFile + static_cast<uint32_t>(file.size() + name.size() + 1);
        memcpy(&folder[0], &firstData, 4);
        folder[4] = 1; // one data block
        std::string data(8, '\0');
        uint16_t n = static_cast<uint16_t>(content.size());
        // The block header records the 9 content bytes twice: stored size equals unpacked size
        // because nothing is compressed.
        memcpy(&data[4], &n, 2);
        memcpy(&data[6], &n, 2);
        b += folder + file + name + '\0' + data + content;
        put32(8, static_cast<uint32_t>(b.size()));
        put32(16, firstFile);
        return b;
    }
    int RunInstaller(const std::wstring& arguments)
    {
        // The arguments are copied because CreateProcessW takes a writable command line.
        std::wstring line = arguments;
        PROCESS_INFORMATION pi = {};
        if (!wince::CreateProcessW(L"\\Windows\\wceload.exe", &line[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                                   nullptr, nullptr, nullptr, &pi))
            return -1;
        DWORD code = static_cast<DWORD>(-1);
        // -1 stays when the process could not start or did not finish within 50 seconds.
        if (WaitForSingleObject(pi.hProcess, 50000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return static_cast<int>(code);
    }
    DWORD Installed()
    {
        DWORD type = 0;
        std::string data;
        // 99 means "Instl" is missing or not exactly 4 bytes. It is never a value a test writes.
        if (handheld::Registry(device).QueryValue(handheld::Hive::localMachine, L"SOFTWARE\\Apps\\Orlenta Quillet",
                                                  L"Instl", &type, &data) != ERROR_SUCCESS || data.size() != 4)
            return 99;
        DWORD v;
        memcpy(&v, data.data(), 4);
        return v;
    }
};

TEST_F(CabInstallTest, InstallsWithEitherCommandLine)
{
    const wchar_t* lines[] = {
        L"/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Uninstall.cab\"",
        L"\"\\Program Files\\Orlenta Quillet\\Uninstall.cab\" /silent",
    };
    WriteCab(Cabinet());
    bool created = false;
    // The key is created once. Each pass below resets Instl to 0, so a 1 afterwards shows that
    // this command line installed.
    ASSERT_EQ(ERROR_SUCCESS, handheld::Registry(device).CreateKey(handheld::Hive::localMachine,
                                                                  L"SOFTWARE\\Apps\\Orlenta Quillet", &created));
    for (const wchar_t* line : lines) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(line)));
        ASSERT_EQ(ERROR_SUCCESS, handheld::Registry(device).SetDword(handheld::Hive::localMachine,
                                                                     L"SOFTWARE\\Apps\\Orlenta Quillet", L"Instl", 0));
        EXPECT_EQ(0, RunInstaller(line));
        EXPECT_EQ(1u, Installed());
    }
}

TEST_F(CabInstallTest, RefusesWhatIsNoCabinet)
{
    std::string truncated = Cabinet();
    // 40 bytes keeps the 36-byte header and cuts 4 bytes into the folder record, while the header
    // still claims 87 bytes.
    truncated.resize(40);
    const struct {
        const char* what;
        std::string bytes;
        const wchar_t* line;
        int code;
    } cases[] = {
        {"text file", "not a cabinet", L"/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Uninstall.cab\"", 2},
        {"cut cabinet", truncated, L"/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Uninstall.cab\"", 2},
        {"missing file", "", L"/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Other.cab\"", 2},
        {"no path", "", L"/noaskdest /noui", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteCab(c.bytes);
        EXPECT_EQ(c.code, RunInstaller(c.line));
        // No test here creates the Apps key, so 99 shows that a refused install left no trace in
        // the registry.
        EXPECT_EQ(99u, Installed());
    }
}

} // namespace
