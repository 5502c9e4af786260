// Preparing the handheld over the remote API: the device settings, the copy of the device program
// and its uninstall package, the reconciliation of the ID files and the start of the device program,
// against an emulated handheld through rapi.dll. What the handheld holds afterwards is read through
// the handheld library, apart from the remote API under test.
#include "deploy.h"

#include "archiveconfig.h"
#include "idfiles.h"
#include "runcontext.h"
#include "runstate.h"
#include "settings.h"
#include "common/files.h"
#include "common/settings_guards.h"
#include "filesystem.h"
#include "registry.h"
#include "zarvoclt.h"

#include <gtest/gtest.h>
#include <rapi.h>

#include <string>
#include <vector>

using namespace handheld;
using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

// This key string is the same as the desktop-style path the tests pass to the device registry
// calls.
const wchar_t kSettingsKey[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";
// This is the device key whose dwSyncedOnce value decides, in the ID-file tests, whether the
// handheld has completed a run.
const wchar_t kSyncedOnceKey[] = L"Software\\Microsoft\\6584542\\dwSyncedOnce";
const wchar_t kFolder[] = L"\\Program Files\\Orlenta Quillet";
const wchar_t kProgram[] = L"\\Program Files\\Orlenta Quillet\\Quillet.exe";
const wchar_t kUninstall[] = L"\\Program Files\\Orlenta Quillet\\Uninstall.cab";

// Each byte becomes one wide character, so the result matches the input only for ASCII text such
// as the paths used here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// This is the full path of the running test executable. Its write time is the one the device copy
// is judged against.
std::string OwnPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// The trailing backslash is kept so that a file name, such as quillmate.exe, can be appended
// directly.
std::string OwnFolder()
{
    std::string p = OwnPath();
    return p.substr(0, p.find_last_of('\\') + 1);
}

// A byte pattern that differs from file to file and from block to block.
std::string Pattern(size_t size, char seed)
{
    std::string s(size, '\0');
    // Byte i is seed + 7i + i/4096, cut to a char. For example, with seed 'a', byte 1 is 'h'. Byte
    // 4096 is seed + 28672 + 1, and because 28672 is a multiple of 256 that is one more than byte
    // 0, so each 4096-byte block is shifted.
    for (size_t i = 0; i < size; i++) s[i] = static_cast<char>(seed + i * 7 + i / 4096);
    return s;
}

FILETIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    // Milliseconds and day of week stay zero. SystemTimeToFileTime reads the fields as UTC.
    SYSTEMTIME s = {};
    s.wYear = year;
    s.wMonth = month;
    s.wDay = day;
    s.wHour = hour;
    s.wMinute = minute;
    s.wSecond = second;
    FILETIME t;
    SystemTimeToFileTime(&s, &t);
    return t;
}

// Long byte strings compare by size and first difference, so a failure stays readable.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual)
{
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) at++;
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                         << ", first difference at " << at;
}

// Times must match to the 100-nanosecond tick, not just to the second.
bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// An environment variable set for the lifetime of the object, put back afterwards.
class EnvGuard {
public:
    // A return of 0 means the variable is unset or empty, and a return of the buffer size or more
    // means it did not fit. In both cases no old value is kept.
    explicit EnvGuard(const char* name) : m_name(name)
    {
        char buffer[4096];
        DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
        m_had = n > 0 && n < sizeof buffer;
        if (m_had) m_old = buffer;
    }
    // The destructor restores the old value, or removes the variable if none was kept.
    ~EnvGuard() { SetEnvironmentVariableA(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }
    void Set(const std::string& value) { SetEnvironmentVariableA(m_name.c_str(), value.c_str()); }
    void Clear() { SetEnvironmentVariableA(m_name.c_str(), nullptr); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// The time stamps of this test program's own file, set for a test and put back afterwards; the
// device copy is judged against them.
class OwnFileTimeGuard {
public:
    OwnFileTimeGuard()
    {
        // The running executable is opened for attributes only, with every sharing mode. The times
        // are saved only if they could be read.
        m_file = CreateFileA(OwnPath().c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_file != INVALID_HANDLE_VALUE) m_saved = GetFileTime(m_file, &m_creation, &m_access, &m_write) != FALSE;
    }
    ~OwnFileTimeGuard()
    {
        // All three original times are written back, so later tests see the file unchanged.
        if (m_saved) SetFileTime(m_file, &m_creation, &m_access, &m_write);
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    }
    // Only the write time changes. Set reports failure when nothing was saved, because nothing
    // could then be restored.
    bool Set(const FILETIME& write) { return m_saved && SetFileTime(m_file, nullptr, nullptr, &write); }
    OwnFileTimeGuard(const OwnFileTimeGuard&) = delete;
    OwnFileTimeGuard& operator=(const OwnFileTimeGuard&) = delete;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    FILETIME m_creation = {}, m_access = {}, m_write = {};
    bool m_saved = false;
};

FILETIME OwnWriteTime()
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(OwnPath().c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Every one of the five archive groups is emptied, so no entries carry over between tests.
void ResetGroups()
{
    for (ArchiveGroup* group : {&Mail, &Jobs, &ArchiveGroups::Addresses, &Tasks, &Dates}) group->RemoveAll();
}

ArchiveEntry* AddMailEntry(int type, bool active)
{
    auto* entry = new ArchiveEntry;
    // The path is "mail" followed by the type digit, so type 2 gives "mail2". The digit is only
    // right for types 0 to 9.
    entry->SetPath(CString("mail") + CString(char('0' + type)));
    entry->ArchiveType = type;
    entry->IsActive = active;
    Mail.Add(entry);
    return entry;
}

} // namespace

// A fresh handheld, connected; the desktop's ID files in a folder of their own; message boxes
// answered from a script and logged.
class DeployTest : public ::testing::Test {
protected:
    // Each test gets a new emulated handheld below its temp folder, which HANDHELD_DIR points to.
    // Failure rules and the program override are cleared, and message boxes are scripted and
    // logged.
    void SetUp() override
    {
        ASSERT_EQ(Status::ok, Handheld::Create(Wide(m_folder.Path()) + L"\\device", &m_device));
        m_dirVariable.Set(std::string(CString(m_device.Root().c_str())));
        m_failVariable.Clear();
        m_programVariable.Clear();
        m_desktop = m_folder.Path() + "\\desktop\\";
        CreateDirectoryA(m_desktop.c_str(), nullptr);
        // ID files on the desktop side are read from and written to this folder only.
        SetIDFileFolder(CString(m_desktop.c_str()));
        m_scriptVariable.Set(m_folder.Path() + "\\answers.txt");
        m_logVariable.Set(m_folder.Path() + "\\boxes.log");
        // The English locale makes the logged message box texts match the expected strings.
        ZARVOCLT_SetThreadLocale("ENG");
        ResetGroups();
        // The global settings and last server are saved here, because the push tests change them.
        m_savedSettings = SyncSettings;
        m_savedLastServer = LastServer;
        ErrorFlag = 0;
        RAPIINIT init = {};
        init.cbSize = sizeof init;
        // CeRapiInitEx finishes in the background. The event signals the end, and hrRapiInit holds
        // the result.
        ASSERT_EQ(S_OK, CeRapiInitEx(&init));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(init.heRapiInit, 5000));
        ASSERT_EQ(S_OK, init.hrRapiInit);
    }
    void TearDown() override
    {
        CeRapiUninit();
        // Clearing the ID-file folder and groups and restoring the globals undoes what SetUp
        // changed, in reverse.
        SetIDFileFolder(CString());
        ResetGroups();
        SyncSettings = m_savedSettings;
        LastServer = m_savedLastServer;
        ErrorFlag = 0;
        // A run that ended posted the quit message; it must not end a later test's message loop.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    // The rules go to the emulator through HANDHELD_RAPI_FAIL. An empty string turns injection off
    // again.
    void Inject(const std::string& rules) { m_failVariable.Set(rules); }
    void Answers(const std::string& lines) { WriteAll(m_folder.Path() + "\\answers.txt", lines); }
    std::string Boxes() { return ReadAll(m_folder.Path() + "\\boxes.log"); }
    // Any pending quit message is removed, so each check sees only what the last call posted.
    bool QuitPosted()
    {
        MSG msg;
        return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    }

    // This returns the host file that holds a device path, so tests can check results without
    // using the remote API.
    std::wstring Host(const std::wstring& devicePath)
    {
        std::wstring host;
        FileSystem(m_device).ToHostPath(devicePath, &host);
        return host;
    }
    std::string HostA(const std::wstring& devicePath) { return std::string(CString(Host(devicePath).c_str())); }
    bool DeviceFileExists(const std::wstring& devicePath)
    {
        return GetFileAttributesW(Host(devicePath).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string ReadDevice(const std::wstring& devicePath) { return ReadAll(HostA(devicePath)); }
    void WriteDevice(const std::wstring& devicePath, const std::string& bytes)
    {
        // Only the program folder is created, so device paths written here must lie inside it.
        CreateDirectoryW(Host(kFolder).c_str(), nullptr);
        WriteAll(HostA(devicePath), bytes);
    }
    FILETIME DeviceWriteTime(const std::wstring& devicePath)
    {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(Host(devicePath).c_str(), GetFileExInfoStandard, &data);
        return data.ftLastWriteTime;
    }
    void SetDeviceWriteTime(const std::wstring& devicePath, const FILETIME& time)
    {
        HANDLE f = CreateFileW(Host(devicePath).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &time));
        CloseHandle(f);
    }

    // Values written on the device's side, the key created first.
    void PutDeviceDword(Hive hive, const std::wstring& key, const std::wstring& name, DWORD value)
    {
        Registry r(m_device);
        ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(hive, key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, r.SetDword(hive, key, name, value));
    }
    void PutDeviceText(Hive hive, const std::wstring& key, const std::wstring& name, const std::wstring& text)
    {
        Registry r(m_device);
        ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(hive, key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, r.SetText(hive, key, name, text));
    }

    // A value that is not a 4-byte REG_DWORD gives ERROR_INVALID_DATA. On any failure *value is
    // left unchanged.
    LONG DeviceDword(Hive hive, const std::wstring& key, const std::wstring& name, DWORD* value)
    {
        DWORD type = 0;
        std::string data;
        LONG result = Registry(m_device).QueryValue(hive, key, name, &type, &data);
        if (result == ERROR_SUCCESS) {
            if (type != REG_DWORD || data.size() != 4) return ERROR_INVALID_DATA;
            memcpy(value, data.data(), 4);
        }
        return result;
    }
    std::wstring DeviceText(Hive hive, const std::wstring& key, const std::wstring& name)
    {
        DWORD type = 0;
        std::string data;
        if (Registry(m_device).QueryValue(hive, key, name, &type, &data) != ERROR_SUCCESS || type != REG_SZ)
            return L"(missing)";
        // The data is UTF-16, so the byte count is halved. Trailing NULs are dropped: "Norix-1"
        // stored with its terminator is 16 bytes, which gives 8 characters and then 7.
        std::wstring text(data.size() / 2, L'\0');
        memcpy(&text[0], data.data(), text.size() * 2);
        while (!text.empty() && text.back() == 0) text.pop_back();
        return text;
    }

    std::string Desktop(const char* name) { return m_desktop + name; }
    bool DesktopExists(const char* name) { return GetFileAttributesA(Desktop(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

    TempFolder m_folder{"quillet-deploy"};
    Handheld m_device;
    std::string m_desktop;
    // Each guard records its variable when the fixture is built and puts it back when the fixture
    // is destroyed.
    EnvGuard m_dirVariable{"HANDHELD_DIR"};
    EnvGuard m_failVariable{"HANDHELD_RAPI_FAIL"};
    EnvGuard m_programVariable{"HANDHELD_PROGRAM"};
    EnvGuard m_scriptVariable{"QUILLET_ZARVOCLT_SCRIPT"};
    EnvGuard m_logVariable{"QUILLET_ZARVOCLT_LOG"};
    // These copies are taken in SetUp and written back in TearDown.
    DesktopSettings m_savedSettings;
    CString m_savedLastServer;
};

// ---- Device registry ----

TEST_F(DeployTest, RegistryValuesReachTheDeviceAndComeBack)
{
    // 1 means success. The value is checked through the handheld library and then read back
    // through the remote API.
    EXPECT_EQ(1, SetDeviceRegDword(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", "Tasks", 7));
    DWORD stored = 0;
    ASSERT_EQ(ERROR_SUCCESS, DeviceDword(Hive::currentUser, kSettingsKey, L"Tasks", &stored));
    EXPECT_EQ(7u, stored);
    DWORD read = 99;
    EXPECT_EQ(1, GetDeviceRegDword(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", "Tasks", read));
    EXPECT_EQ(7u, read);

    SetDeviceRegString(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", "LastServer", "Norix-1");
    EXPECT_EQ(L"Norix-1", DeviceText(Hive::currentUser, kSettingsKey, L"LastServer"));
    CString text("unchanged");
    EXPECT_EQ(1, GetDeviceRegString(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", "LastServer", text));
    EXPECT_STREQ("Norix-1", text);
    text = "unchanged";
    // A missing text returns 1 and leaves the argument unchanged, while a missing DWORD reads as
    // 0.
    EXPECT_EQ(1, GetDeviceRegString(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", "Nothing", text));
    EXPECT_STREQ("unchanged", text) << "a missing text leaves the caller's text alone";
}

// A value that was never written is 0, and the key is created on the way; a read that fails is a
// failure, never a 0 the caller could act on.
TEST_F(DeployTest, MissingValueReadsAsZeroButAFailedReadFails)
{
    DWORD value = 5;
    // The marker key does not exist yet on a new handheld.
    EXPECT_EQ(1, GetDeviceRegDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\6584542\\dwSyncedOnce", "dwSyncedOnce", value));
    EXPECT_EQ(0u, value);
    EXPECT_EQ(ERROR_SUCCESS, Registry(m_device).OpenKey(Hive::localMachine, kSyncedOnceKey)) << "the key is created";

    struct Case {
        const char* rules;
    } cases[] = {{"CeRegQueryValueEx:1359"}, {"CeRegQueryValueEx:lost"}, {"CeRegCreateKeyEx:5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        // A stored 1 before each case means the 0 read back comes only from the failure path,
        // together with the 0 return.
        PutDeviceDword(Hive::localMachine, kSyncedOnceKey, L"dwSyncedOnce", 1);
        Inject(c.rules);
        value = 5;
        EXPECT_EQ(0, GetDeviceRegDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\6584542\\dwSyncedOnce", "dwSyncedOnce",
                                       value));
        EXPECT_EQ(0u, value);
        Inject("");
    }
    // Once the rule is cleared, the stored 1 reads back normally.
    EXPECT_EQ(1, GetDeviceRegDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\6584542\\dwSyncedOnce", "dwSyncedOnce", value));
    EXPECT_EQ(1u, value);
    Inject("CeRegSetValueEx:1359");
    EXPECT_EQ(0, SetDeviceRegDword(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", "Tasks", 1))
        << "a write that fails is no success";
}

// ---- Device settings ----

TEST_F(DeployTest, PushDeviceSettingsWritesTheSettingsAndReadsTheLastRunBack)
{
    // A type's value is 1 only when the type flag is on and an active entry of that type exists.
    // Inbox meets both; sent and trash each lack one.
    AddMailEntry(1, true);
    AddMailEntry(2, false);  // the only sent-items entry is inactive: "eMailSent" is 0 despite the type flag
    AddMailEntry(3, true);
    Mail.IsTypeActive[2] = true;
    Mail.IsTypeActive[3] = false;  // the type is off: "eMailTrash" is 0 despite the active entry
    Jobs.IsGroupActive = false;
    Tasks.IsGroupActive = false;
    SyncSettings.Attachments = 0;
    SyncSettings.AttachmentMaxSize = 250;
    SyncSettings.AttachmentOldMaxSize = 77;
    PutDeviceText(Hive::currentUser, kSettingsKey, L"LastServer", L"OtherServer");
    PutDeviceDword(Hive::currentUser, kSettingsKey, L"AttachmentOldMaxSize", 500);

    // Besides writing, the push reads LastServer and the old attachment size back from the device.
    ASSERT_EQ(1, PushDeviceSettings(ProcessRun()));

    // Jobs and Tasks are 0 because their groups are switched off. Addresses and Dates read 1
    // without any entries.
    struct Expected {
        const wchar_t* name;
        DWORD value;
    } expected[] = {{L"eMailInbox", 1},        {L"eMailSent", 0},           {L"eMailTrash", 0},
                    {L"Jobs", 0},              {L"Addresses", 1},           {L"Tasks", 0},
                    {L"Dates", 1},             {L"Attachments", 0},         {L"AttachmentMaxSize", 250},
                    {L"bMailsPPCToDeskt", 1},  {L"bAddressesPPCToDeskt", 1}, {L"bTasksPPCToDeskt", 1},
                    {L"bDatesPPCToDeskt", 1}};
    for (const Expected& e : expected) {
        DWORD value = 99;
        SCOPED_TRACE(std::string(CString(e.name)));
        EXPECT_EQ(ERROR_SUCCESS, DeviceDword(Hive::currentUser, kSettingsKey, e.name, &value));
        EXPECT_EQ(e.value, value);
    }
    // The device's values replace the desktop's: LastServer becomes "OtherServer" and the old size
    // becomes 500 instead of 77.
    EXPECT_STREQ("OtherServer", LastServer);
    EXPECT_EQ(500u, SyncSettings.AttachmentOldMaxSize);
}

TEST_F(DeployTest, PushDeviceSettingsFailsAtTheFirstFailure)
{
    struct Case {
        const char* rules;
        const wchar_t* written;     // the last value that still reaches the device
        const wchar_t* notWritten;  // the first that does not
    } cases[] = {
        {"CeRegSetValueEx:1359@3*1", L"eMailSent", L"eMailTrash"},
        {"CeRegCreateKeyEx:lost@10*1", L"AttachmentMaxSize", L"bMailsPPCToDeskt"},  // reading LastServer
        {"CeRegQueryValueEx:1359@2*1", L"AttachmentMaxSize", L"bMailsPPCToDeskt"},  // reading the old size
        {"CeRegSetValueEx:1359@11*1", L"bMailsPPCToDeskt", L"bAddressesPPCToDeskt"},
    };
    // In each case the push stops at the injected failure and returns 0. Values before it are on
    // the device; values from it on are not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        // Deleting the key first means any value found must have been written in this case.
        Registry(m_device).DeleteKey(Hive::currentUser, kSettingsKey);
        Inject(c.rules);
        EXPECT_EQ(0, PushDeviceSettings(ProcessRun()));
        Inject("");
        DWORD value = 0;
        EXPECT_EQ(ERROR_SUCCESS, DeviceDword(Hive::currentUser, kSettingsKey, c.written, &value));
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, DeviceDword(Hive::currentUser, kSettingsKey, c.notWritten, &value));
    }
}

// ---- Copy of the device program ----

TEST_F(DeployTest, FirstCopyPutsBothFilesOnTheHandheldWithTheProgramsTimes)
{
    // A new handheld has no program folder, so this is a first copy.
    ASSERT_FALSE(DeviceFileExists(kFolder));
    ASSERT_EQ(1, CopyApplicationToDevice());

    // The embedded program is the device program the build made; the package is a cabinet.
    std::string program = ReadDevice(kProgram);
    ASSERT_FALSE(program.empty());
    // The copied program must match the quillmate.exe built next to the test program, byte for
    // byte.
    EXPECT_TRUE(SameBytes(ReadAll(OwnFolder() + "quillmate.exe"), program));
    std::string cab = ReadDevice(kUninstall);
    // A cabinet file starts with "MSCF" in a header of at least 36 bytes, and the package names
    // _setup.xml inside.
    ASSERT_GE(cab.size(), 36u);
    EXPECT_EQ("MSCF", cab.substr(0, 4));
    EXPECT_NE(std::string::npos, cab.find("_setup.xml"));

    // The device copy is stamped with the test program's write time, which later runs compare
    // against.
    EXPECT_TRUE(SameTime(OwnWriteTime(), DeviceWriteTime(kProgram)));

    // The next run finds the copy current and writes nothing.
    Inject("CeWriteFile:5;CeCreateDirectory:5");
    EXPECT_EQ(1, CopyApplicationToDevice());
}

TEST_F(DeployTest, CopyFollowsTheTimeRule)
{
    OwnFileTimeGuard own;
    const FILETIME base = MakeTime(2024, 5, 10, 12, 30, 30);
    // The test needs to set the test program's own time, and is skipped where that is not
    // possible.
    if (!own.Set(base)) GTEST_SKIP() << "the test program's own time cannot be set here";
    ASSERT_TRUE(SameTime(base, OwnWriteTime()));

    // With base 12:30:30, a device copy from 12:30:28 is kept, but one from 12:30:27 is replaced.
    // Any earlier minute or year is replaced. The same time or any later time is kept.
    struct Case {
        const char* label;
        FILETIME device;
        bool replaced;
    } cases[] = {
        {"2 seconds earlier, same minute", MakeTime(2024, 5, 10, 12, 30, 28), false},
        {"3 seconds earlier, same minute", MakeTime(2024, 5, 10, 12, 30, 27), true},
        {"a minute earlier", MakeTime(2024, 5, 10, 12, 29, 30), true},
        {"a year earlier", MakeTime(2023, 5, 10, 12, 30, 30), true},
        {"the same time", base, false},
        {"a minute later", MakeTime(2024, 5, 10, 12, 31, 30), false},
        {"a day later", MakeTime(2024, 5, 11, 12, 30, 30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with a short text in place of the program, so a replacement can be
        // seen.
        WriteDevice(kProgram, "older program");
        SetDeviceWriteTime(kProgram, c.device);
        ASSERT_EQ(1, CopyApplicationToDevice());
        if (c.replaced) {
            EXPECT_TRUE(SameBytes(ReadAll(OwnFolder() + "quillmate.exe"), ReadDevice(kProgram)));
            EXPECT_TRUE(SameTime(base, DeviceWriteTime(kProgram)));
            EXPECT_TRUE(DeviceFileExists(kUninstall));
        } else {
            EXPECT_EQ("older program", ReadDevice(kProgram)) << "a current copy is kept";
            EXPECT_TRUE(SameTime(c.device, DeviceWriteTime(kProgram)));
        }
        // The package is removed so that the next replaced case must write it again.
        DeleteFileW(Host(kUninstall).c_str());
    }
}

// A copy that breaks off is a failure, and it leaves the handheld's program looking out of date, so
// the next run copies it again in full.
TEST_F(DeployTest, IncompleteCopyFailsAndIsRepeatedByTheNextRun)
{
    struct Case {
        const char* rules;
    } cases[] = {
        {"CeWriteFile:short"},        // the program arrives half, reported as written
        {"CeWriteFile:31"},           // the program's write fails
        {"CeWriteFile:short@2*1"},    // the program arrives whole, the package half
        {"CeCreateFile:5@3*1"},       // the package cannot be created
    };
    const std::string program = ReadAll(OwnFolder() + "quillmate.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        // Both files are removed so each case starts from a handheld without the program.
        DeleteFileW(Host(kProgram).c_str());
        DeleteFileW(Host(kUninstall).c_str());
        Inject(c.rules);
        EXPECT_EQ(0, CopyApplicationToDevice());
        Inject("");
        // A failed copy does not get the program's time stamp, which is what makes the next run
        // copy again.
        EXPECT_FALSE(SameTime(OwnWriteTime(), DeviceWriteTime(kProgram))) << "not stamped current";

        ASSERT_EQ(1, CopyApplicationToDevice()) << "the next run copies again";
        EXPECT_TRUE(SameBytes(program, ReadDevice(kProgram)));
        EXPECT_TRUE(SameTime(OwnWriteTime(), DeviceWriteTime(kProgram)));
    }
}

TEST_F(DeployTest, CopyFailsWithoutTheHandheld)
{
    // A lost connection leaves no file behind and gives 0.
    Inject("CeCreateFile:lost;CeGetSpecialFolderPath:lost;CeCreateDirectory:lost");
    EXPECT_EQ(0, CopyApplicationToDevice());
    Inject("");
    EXPECT_FALSE(DeviceFileExists(kProgram));
}

TEST_F(DeployTest, SaveApplicationPathNamesTheDeviceProgramFolder)
{
    EXPECT_EQ(1, SaveApplicationPath());
    // The stored ApplicationPath is exactly the program folder.
    EXPECT_EQ(kFolder, DeviceText(Hive::currentUser, kSettingsKey, L"ApplicationPath"));
}

// ---- ID files ----

TEST_F(DeployTest, MergeCopiesTheSideThatHoldsDataOverAnEmptyOrMissingOne)
{
    // At 9000 bytes, b spans more than two 4096-byte blocks. a and c are shorter than one block.
    const std::string a = Pattern(630, 'a'), b = Pattern(9000, 'b'), c = Pattern(315, 'c');
    const std::string missing = "(missing)";
    struct Case {
        const char* label;
        // The text "(missing)" means the file is absent before the merge.
        std::string device, desktop;  // "(missing)": no file
        std::string deviceAfter, desktopAfter;
    } cases[] = {
        {"device only", a, missing, a, a},
        {"desktop only, several blocks", missing, b, b, b},
        {"device empty", "", c, c, c},
        {"desktop empty", b, "", b, b},
        {"both hold data", a, c, a, c},
        {"neither", missing, missing, "", ""},
        {"both empty", "", "", "", ""},
    };
    const std::wstring devicePath = std::wstring(kFolder) + L"\\AddrIDs.dat";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        DeleteFileW(Host(devicePath).c_str());
        DeleteFileA(Desktop("AddrIDs.dat").c_str());
        if (k.device != missing) WriteDevice(devicePath, k.device);
        if (k.desktop != missing) WriteAll(Desktop("AddrIDs.dat"), k.desktop);

        // The merge returns 1 in every case and leaves a file on both sides. When neither side had
        // one, both end up empty.
        ASSERT_EQ(1, MergeDatFiles("AddrIDs.dat"));
        EXPECT_TRUE(DeviceFileExists(devicePath));
        EXPECT_TRUE(DesktopExists("AddrIDs.dat"));
        EXPECT_TRUE(SameBytes(k.deviceAfter, ReadDevice(devicePath)));
        EXPECT_TRUE(SameBytes(k.desktopAfter, ReadAll(Desktop("AddrIDs.dat"))));
    }
}

TEST_F(DeployTest, MergeThatBreaksOffLeavesNoPartOfAFile)
{
    const std::string data = Pattern(9000, 'x');
    const std::wstring devicePath = std::wstring(kFolder) + L"\\TaskIDs.dat";
    WriteAll(Desktop("TaskIDs.dat"), data);
    CreateDirectoryW(Host(kFolder).c_str(), nullptr);  // deployment has made the folder
    // A write that comes up short during the copy makes the merge fail.
    Inject("CeWriteFile:short@2");
    EXPECT_EQ(0, MergeDatFiles("TaskIDs.dat"));
    Inject("");
    // The partly written device copy is cut back to nothing instead of being left half done.
    EXPECT_TRUE(SameBytes("", ReadDevice(devicePath))) << "the device copy is empty again";
    EXPECT_TRUE(SameBytes(data, ReadAll(Desktop("TaskIDs.dat"))));
    ASSERT_EQ(1, MergeDatFiles("TaskIDs.dat")) << "and the next run copies it";
    EXPECT_TRUE(SameBytes(data, ReadDevice(devicePath)));

    // A lost connection while creating the device file also gives 0.
    Inject("CeCreateFile:lost");
    EXPECT_EQ(0, MergeDatFiles("TaskIDs.dat"));
}

// Data on both sides: a handheld that has completed a run merges each of the seven files.
TEST_F(DeployTest, AHandheldThatCompletedARunMergesTheIDFiles)
{
    // A marker of 1 is the only case that merges. The next test shows that other markers make the
    // desktop forget its files.
    PutDeviceDword(Hive::localMachine, kSyncedOnceKey, L"dwSyncedOnce", 1);
    // Odd-numbered files hold data only on the desktop (315·(i+1) bytes), and even-numbered ones
    // only on the device (268·(i+1)). For example, i = 1 gives 630 desktop bytes, and i = 0 gives
    // 268 device bytes.
    for (size_t i = 0; i < 7; i++) {
        const char* name = IDFileNames[i];
        if (i % 2)
            WriteAll(Desktop(name), Pattern(315 * (i + 1), char('A' + i)));
        else
            WriteDevice(std::wstring(kFolder) + L"\\" + Wide(name), Pattern(268 * (i + 1), char('a' + i)));
    }
    ASSERT_EQ(1, ReconcileIDFiles(ProcessRun()));
    for (size_t i = 0; i < 7; i++) {
        const char* name = IDFileNames[i];
        SCOPED_TRACE(name);
        std::string expected = i % 2 ? Pattern(315 * (i + 1), char('A' + i)) : Pattern(268 * (i + 1), char('a' + i));
        EXPECT_TRUE(SameBytes(expected, ReadAll(Desktop(name))));
        EXPECT_TRUE(SameBytes(expected, ReadDevice(std::wstring(kFolder) + L"\\" + Wide(name))));
    }
    // A successful reconciliation shows no message box and does not end the run.
    EXPECT_EQ("", Boxes());
    EXPECT_FALSE(QuitPosted());
}

// Any other handheld starts from scratch: the desktop forgets its ID records and leaves the
// handheld's files alone.
TEST_F(DeployTest, AnyOtherHandheldMakesTheDesktopForgetItsIDFiles)
{
    struct Case {
        const char* label;
        bool hasValue;
        DWORD value;
    } cases[] = {{"marker missing", false, 0}, {"marker 0", true, 0}, {"marker 2", true, 2}};
    const std::wstring deviceCopy = std::wstring(kFolder) + L"\\MailIDsIn.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Registry r(m_device);
        // The whole parent key is deleted, so "marker missing" has no key at all.
        r.DeleteKey(Hive::localMachine, L"Software\\Microsoft\\6584542");
        if (c.hasValue) PutDeviceDword(Hive::localMachine, kSyncedOnceKey, L"dwSyncedOnce", c.value);
        for (const char* name : IDFileNames) WriteAll(Desktop(name), Pattern(315, 'm'));
        // This non-ID file must survive and shows that only the listed files are deleted.
        WriteAll(Desktop("quillet.ini"), "kept");
        WriteDevice(deviceCopy, Pattern(315, 'd'));

        ASSERT_EQ(1, ReconcileIDFiles(ProcessRun()));
        for (const char* name : IDFileNames) EXPECT_FALSE(DesktopExists(name)) << name;
        EXPECT_TRUE(DesktopExists("quillet.ini")) << "only the ID files go";
        // Its ID files can only be those of a run that broke off: both sides start afresh.
        EXPECT_EQ(0u, ReadDevice(deviceCopy).size()) << "the handheld's copy is emptied";
        // The reconciliation leaves the marker key in place, even if it had to create it.
        EXPECT_EQ(ERROR_SUCCESS, r.OpenKey(Hive::localMachine, kSyncedOnceKey)) << "the key exists afterwards";
    }
    EXPECT_FALSE(QuitPosted());
}

// A marker that cannot be read says nothing about the handheld: the run ends with an error and the
// desktop keeps its ID files, so that the next run does not see every item as new.
TEST_F(DeployTest, AMarkerThatCannotBeReadEndsTheRunAndDeletesNothing)
{
    struct Case {
        const char* rules;
    } cases[] = {{"CeRegQueryValueEx:1359"}, {"CeRegQueryValueEx:lost"}, {"CeRegCreateKeyEx:lost"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        for (const char* name : IDFileNames) WriteAll(Desktop(name), Pattern(315, 'k'));
        // The log is removed so that Boxes shows only this case's message.
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        Inject(c.rules);
        ErrorFlag = 0;
        EXPECT_EQ(0, ReconcileIDFiles(ProcessRun()));
        Inject("");
        // The failed read sets ErrorFlag and posts the quit that ends the run.
        EXPECT_EQ(1, ErrorFlag.load());
        EXPECT_TRUE(QuitPosted());
        for (const char* name : IDFileNames) EXPECT_TRUE(SameBytes(Pattern(315, 'k'), ReadAll(Desktop(name)))) << name;
        // The logged line holds the caption, the text (with a literal \n), the flags and the
        // scripted answer.
        EXPECT_EQ("Orlenta Quillet\tNo connection could be established to the Pocket PC.\\nEnsure that it is connected "
                  "to the computer.\t0x10\t1\r\n",
                  Boxes());
    }
}

// ---- Start of the device program ----

TEST_F(DeployTest, TheDeviceProgramStartsOnTheHandheld)
{
    // The program is copied first, so the start can find it.
    ASSERT_EQ(1, CopyApplicationToDevice());
    EXPECT_EQ(1, ExecuteApplicationOnDevice(ProcessRun())) << "the copied device program runs";

    // A stand-in shows that the start really reaches the handheld.
    std::string marker = "/tmp/quillet-deploy-start-" + std::to_string(GetCurrentProcessId());
    std::string markerWindows = "Z:" + marker;
    for (char& ch : markerWindows)
        if (ch == '/') ch = '\\';
    DeleteFileA(markerWindows.c_str());
    // HANDHELD_PROGRAM replaces what the emulator starts, so the started command creates the
    // marker file.
    m_programVariable.Set("/usr/bin/touch " + marker);
    ASSERT_EQ(1, ExecuteApplicationOnDevice(ProcessRun()));
    bool started = false;
    // The start does not wait, so the test polls for up to 300 × 100 ms, about 30 seconds.
    for (int i = 0; i < 300 && !started; i++) {
        started = GetFileAttributesA(markerWindows.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!started) Sleep(100);
    }
    EXPECT_TRUE(started);
    DeleteFileA(markerWindows.c_str());
    EXPECT_EQ("", Boxes());
    EXPECT_FALSE(QuitPosted());
}

TEST_F(DeployTest, AFailedStartEndsTheRunOrOffersARetry)
{
    ASSERT_EQ(1, CopyApplicationToDevice());
    // The answer differs from case to case, so this prefix ends before it and each case appends
    // its own.
    const std::string noConnection =
        "Orlenta Quillet\tNo connection could be established to the Pocket PC.\\nEnsure that it is connected to the "
        "computer.\t0x35\t";
    const std::string saveFailed = "Orlenta Quillet\tAn error occured when saving the data on the Pocket PC.\t0x10\t1\r\n";
    struct Case {
        const char* label;
        const char* rules;
        const char* answers;
        int result;
        std::string boxes;
    } cases[] = {
        {"device error", "CeCreateProcess:5", "1\r\n", 0, saveFailed},
        {"no reason, then retried", "CeCreateProcess:0*1", "4\r\n", 1, noConnection + "4\r\n"},
        {"no reason, cancelled", "CeCreateProcess:0", "2\r\n", 0, noConnection + "2\r\n"},
        {"no reason twice, retried twice", "CeCreateProcess:0*2", "4\r\n4\r\n", 1,
         noConnection + "4\r\n" + noConnection + "4\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        // A new script file restarts the answers.
        std::string script = m_folder.Path() + "\\answers-" + std::to_string(&c - cases) + ".txt";
        WriteAll(script, c.answers);
        m_scriptVariable.Set(script);
        Inject(c.rules);
        EXPECT_EQ(c.result, ExecuteApplicationOnDevice(ProcessRun()));
        Inject("");
        EXPECT_EQ(c.boxes, Boxes());
        // Only a failed start posts the quit message. A retry that succeeds does not.
        EXPECT_EQ(c.result == 0, QuitPosted());
    }

    // Without the program on the handheld the device says why. The program started above may still
    // be running: with no desktop listening it gives up its connect retries after about 10 seconds.
    for (int i = 0; i < 600 && !DeleteFileW(Host(kProgram).c_str()); i++) Sleep(100);
    ASSERT_FALSE(DeviceFileExists(kProgram));
    DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
    m_scriptVariable.Set(m_folder.Path() + "\\answers-missing.txt");
    WriteAll(m_folder.Path() + "\\answers-missing.txt", "1\r\n");
    // Without the program, the device gives a reason, so the save-error box appears with no retry,
    // and the run ends.
    EXPECT_EQ(0, ExecuteApplicationOnDevice(ProcessRun()));
    EXPECT_EQ(saveFailed, Boxes());
    EXPECT_TRUE(QuitPosted());
}

// ---- Temporary folder ----

TEST(DeleteFolderFiles, DeletesTheFilesAndLeavesSubFolders)
{
    TempFolder folder("quillet-deletefiles");
    // The folder path ends in a backslash. Files are deleted whether or not they have an
    // extension, while sub-folders and their contents are kept.
    const std::string base = folder.Path() + "\\";
    WriteAll(base + "one.tmp", "1");
    WriteAll(base + "two", "2");
    CreateDirectoryA((base + "sub").c_str(), nullptr);
    WriteAll(base + "sub\\inner.tmp", "3");
    DeleteFolderFiles(base.c_str());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((base + "one.tmp").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((base + "two").c_str()));
    EXPECT_EQ("3", ReadAll(base + "sub\\inner.tmp"));
}
