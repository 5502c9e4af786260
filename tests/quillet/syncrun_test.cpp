// Whole runs of the synchronisation dialog in this process: logon to the embedded server, the
// emulated handheld through the remote API, the device program deployed and started on it, the
// listening thread and the phases. The run listens on the protocol's fixed port, so these tests run
// only from the CTest entry that holds the port's lock (QUILLET_PORT12345 set).
#include "server_fixture.h"

#include "common/files.h"
#include "filesystem.h"
#include "handheld.h"
#include "pimstore.h"
#include "registry.h"
#include "tool.h"
#include "mysocket.h"
#include "resource.h"
#include "rundriver.h"
#include "sendback.h"
#include "syncdlg.h"
#include "zarvoclt.h"

#include <winsock2.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using testsupport::ReadAll;

namespace {

const char kSettingsPath[] = "Software\\Zarvo\\Orlenta Quillet\\Settings";

bool PortLockHeld()
{
    char value[8];
    return GetEnvironmentVariableA("QUILLET_PORT12345", value, sizeof value) > 0;
}

// Presses Cancel in the run's dialog after `delay` ms, or at the latest when a run hangs.
class CancelAfter {
public:
    explicit CancelAfter(DWORD delay) : m_delay(delay)
    {
        m_thread = CreateThread(nullptr, 0, &CancelAfter::Run, this, 0, nullptr);
    }
    ~CancelAfter()
    {
        m_stop = true;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    bool Pressed() const { return m_pressed; }
    // What the dialog showed when Cancel was pressed.
    std::string Status() const { return m_status; }
    LONG HeadingWeight() const { return m_headingWeight; }

private:
    static DWORD WINAPI Run(LPVOID self)
    {
        auto* me = static_cast<CancelAfter*>(self);
        for (DWORD waited = 0; waited < me->m_delay && !me->m_stop; waited += 50) Sleep(50);
        if (me->m_stop) return 0;
        if (HWND dialog = SyncDialogWindow()) {
            char text[256] = "";
            GetDlgItemTextA(dialog, IDC_SYNC_STATUS, text, sizeof text);
            me->m_status = text;
            LOGFONTA font = {};
            HFONT heading = reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, IDC_SYNC_PHASE, WM_GETFONT, 0, 0));
            if (heading && GetObjectA(heading, sizeof font, &font)) me->m_headingWeight = font.lfWeight;
            me->m_pressed = true;
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        return 0;
    }
    DWORD m_delay;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pressed{false};
    std::string m_status;
    LONG m_headingWeight = 0;
};

// Accepts the run's summary dialog (shown on the listening thread) whenever one comes up.
class SummaryAnswerer {
public:
    SummaryAnswerer() { m_thread = CreateThread(nullptr, 0, &SummaryAnswerer::Run, this, 0, nullptr); }
    ~SummaryAnswerer()
    {
        m_stop = true;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    int Seen() const { return m_seen; }

private:
    static BOOL CALLBACK Visit(HWND window, LPARAM self)
    {
        auto* me = reinterpret_cast<SummaryAnswerer*>(self);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char className[16] = "";
        GetClassNameA(window, className, sizeof className);
        if (process == GetCurrentProcessId() && window != SyncDialogWindow() && IsWindowVisible(window) &&
            std::string(className) == "#32770" && GetDlgItem(window, IDOK) && GetDlgItem(window, IDC_STAT_MESSAGE)) {
            me->m_seen++;
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return TRUE;
    }
    static DWORD WINAPI Run(LPVOID self)
    {
        auto* me = static_cast<SummaryAnswerer*>(self);
        while (!me->m_stop) {
            EnumWindows(&SummaryAnswerer::Visit, reinterpret_cast<LPARAM>(me));
            Sleep(200);
        }
        return 0;
    }
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_seen{0};
};

class SyncRunTest : public servertest::ServerTest {
protected:
    void SetUp() override
    {
        if (NeedsPort() && !PortLockHeld()) GTEST_SKIP() << "needs the lock of port 12345 (CTest entry sync_run)";
        servertest::ServerTest::SetUp();
        if (HasFatalFailure()) return;
        // The dialog logs on by itself, with the trusted logon of the run.
        SyncAccount = nullptr;
        m_account.Reset();
        AllowTrustedLogon();

        ASSERT_EQ(handheld::Status::ok,
                  handheld::Handheld::Create(Wide(m_folder.Path() + "\\device"), &m_device));
        m_savedDir = Env("HANDHELD_DIR");
        SetEnvironmentVariableA("HANDHELD_DIR", (m_folder.Path() + "\\device").c_str());
        SetEnvironmentVariableA("HANDHELD_PROGRAM", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", (m_folder.Path() + "\\answers.txt").c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", (m_folder.Path() + "\\boxes.log").c_str());
        m_language.Set("ENG");
        m_debugLevel.Set("5");
        m_debugFile.Set((m_folder.Path() + "\\trace.txt").c_str());

        // No question on the way: the run takes every change without asking.
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
        const char server[] = "KNTEST\\alice";
        RegSetValueExA(key, "NorixServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server);
        DWORD off = 0;
        RegSetValueExA(key, "ConfirmDel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
        RegSetValueExA(key, "ConfirmEdit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
        RegCloseKey(key);
        m_savedServer = NorixServer;
        NorixServer.Empty();
        WSADATA data;
        WSAStartup(0x0101, &data);
    }
    void TearDown() override
    {
        if (NeedsPort() && !PortLockHeld()) return;
        SetEnvironmentVariableA("HANDHELD_PROGRAM", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
        SetEnvironmentVariableA("HANDHELD_DIR", m_savedDir.empty() ? nullptr : m_savedDir.c_str());
        NorixServer = m_savedServer;
        ResetRunState();
        ClosingFlag = 0;
        if (SyncAccount) {
            SyncAccount->Release();
            SyncAccount = nullptr;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        servertest::ServerTest::TearDown();
    }

    virtual bool NeedsPort() const { return true; }
    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    static std::string Env(const char* name)
    {
        char value[1024];
        DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
        return n && n < sizeof value ? std::string(value, n) : std::string();
    }
    void Answers(const std::string& lines) { testsupport::WriteAll(m_folder.Path() + "\\answers.txt", lines); }
    bool DeviceProgramDeployed()
    {
        std::wstring host;
        handheld::FileSystem(m_device).ToHostPath(L"\\Program Files\\Orlenta Quillet\\Quillet.exe", &host);
        return GetFileAttributesW(host.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // One run as start-up makes it; the time it took in ms.
    DWORD Run()
    {
        const DWORD start = GetTickCount();
        // Start-up loads the archive configuration before the dialog opens.
        servertest::EmptyGroups();
        LoadArchiveSettings();
        CSyncDlg dialog(nullptr);
        dialog.DoModal();
        return GetTickCount() - start;
    }
    std::string Boxes() { return ReadAll(m_folder.Path() + "\\boxes.log"); }
    std::string Trace() { return ReadAll(m_folder.Path() + "\\trace.txt"); }

    // The marks appear in the trace in this order.
    static ::testing::AssertionResult InOrder(const std::string& trace, std::initializer_list<const char*> marks)
    {
        size_t at = 0;
        for (const char* mark : marks) {
            size_t found = trace.find(mark, at);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "\"" << mark << "\" missing or out of order in:\n" << trace;
            at = found;
        }
        return ::testing::AssertionSuccess();
    }

    // A first run over the seeded handheld: it completes and shows its summary.
    void FirstRunOfSampleData()
    {
        SummaryAnswerer summary;
        CancelAfter watchdog(180000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ(1, summary.Seen()) << "the first run shows its summary\n" << Boxes();
        EXPECT_EQ(std::string::npos, Boxes().find("No changes were made")) << Boxes();
        EXPECT_TRUE(InOrder(Trace(), {"ListenThread: start", "SyncAllItems: compare", "SyncAllItems: send-back",
                                      "SyncAllItems: write-back", "FinishSync: ID files",
                                      "FinishSync: the run completed"}));
    }

    handheld::Handheld m_device;
    std::string m_savedDir;
    CString m_savedServer;
    testsupport::IniKeyGuard m_language{"COMMON", "Language"};
    testsupport::IniKeyGuard m_debugLevel{"QUILLET", "DebugLevel"};
    testsupport::IniKeyGuard m_debugFile{"QUILLET", "DebugFile"};
    testsupport::RegistryTreeGuard m_settingsKey{HKEY_CURRENT_USER, kSettingsPath};
};

TEST_F(SyncRunTest, RunWithNothingToDoEndsWithItsMessage)
{
    CancelAfter watchdog(120000);
    Run();
    EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
    EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes() << Trace();
    EXPECT_TRUE(InOrder(Trace(), {"ListenThread: start", "SyncAllItems: compare", "SyncAllItems: send-back",
                                  "SyncAllItems: write-back", "FinishSync: ID files", "FinishSync: the run completed"}));
    EXPECT_EQ(0, ErrorFlag.load());
}

TEST_F(SyncRunTest, SampleDataOfTheHandheldTravelsToTheServer)
{
    ASSERT_EQ(handheld::Status::ok, handheld::Seed(m_device));
    FirstRunOfSampleData();
}

// The counters of the last run, for messages.
std::string CountersText()
{
    const LONG* c = reinterpret_cast<const LONG*>(&SyncStatistics);
    std::string counters = "counters (mail, addresses, tasks, dates): ";
    for (int i = 0; i < 24; i++) counters += std::to_string(c[i]) + (i % 6 == 5 ? " | " : " ");
    return counters;
}

// After the sample data reached the server, the next run brings back only what the server filled in
// itself: the SMS number of the contact that has a mobile number and none of its own. Notes and yearly
// series come back as they went, and the run after that changes nothing.
TEST_F(SyncRunTest, RunsAfterTheSampleDataBringBackOnlyWhatTheServerFilledIn)
{
    ASSERT_EQ(handheld::Status::ok, handheld::Seed(m_device));
    FirstRunOfSampleData();
    for (int run = 2; run <= 3; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        SummaryAnswerer summary;
        CancelAfter watchdog(180000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes();
        SyncStatisticsBlock expected{};
        if (run == 2) expected.Addresses.ChangedOnDevice = 1;
        EXPECT_EQ(0, std::memcmp(&expected, &SyncStatistics, sizeof expected)) << CountersText();
        EXPECT_EQ(run == 2 ? 1 : 0, summary.Seen()) << CountersText();
        if (run == 3) EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes() << Trace();
    }

    handheld::PimStore pim(m_device);
    std::vector<handheld::Item> contacts;
    ASSERT_EQ(handheld::Status::ok, pim.ReadAll(handheld::ItemKind::contact, &contacts));
    const handheld::Item* anna = nullptr;
    for (const auto& contact : contacts)
        if (contact.fields.Text(L"LastName") == L"Berger") anna = &contact;
    ASSERT_NE(nullptr, anna);
    EXPECT_EQ(0u, anna->fields.Text(L"Body").find(L"Met at the fair in Hanover.")) << "the notes survive the server";
    EXPECT_EQ(L"+49 170 7654321", anna->fields.Text(L"PagerNumber"));
}

TEST_F(SyncRunTest, DeviceThatDropsTheConnectionEndsTheRunWithAnError)
{
    // A device program that takes the desktop's time and hangs up.
    SetEnvironmentVariableA("HANDHELD_PROGRAM", ("\"" + servertest::ExeFolder() +
                                                 "quillet_tests.exe\" --gtest_filter=DroppingDevice.Connects")
                                                    .c_str());
    SetEnvironmentVariableA("QUILLET_DROPPING_DEVICE", "1");
    CancelAfter watchdog(120000);
    Run();
    SetEnvironmentVariableA("QUILLET_DROPPING_DEVICE", nullptr);
    EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
    EXPECT_NE(std::string::npos, Boxes().find("communication with the Pocket PC")) << Boxes();
    EXPECT_EQ(std::string::npos, Boxes().find("No changes were made")) << Boxes();
    // Nothing was compared, so nothing reached either side.
    EXPECT_EQ(std::string::npos, Trace().find("SyncAllItems: compare")) << Trace();
    EXPECT_EQ(1, ErrorFlag.load());
}

TEST_F(SyncRunTest, CancelWhileWaitingForTheDeviceEndsTheRunQuietly)
{
    // A device program that never connects.
    SetEnvironmentVariableA("HANDHELD_PROGRAM", ("\"" + servertest::ExeFolder() +
                                                 "quillet_tests.exe\" --gtest_filter=DroppingDevice.Connects")
                                                    .c_str());
    CancelAfter cancel(3000);
    const DWORD took = Run();
    EXPECT_TRUE(cancel.Pressed());
    EXPECT_EQ("The connection to the Pocket PC is being established...", cancel.Status());
    EXPECT_EQ(FW_BOLD, cancel.HeadingWeight());
    EXPECT_LT(took, 30000u);
    EXPECT_EQ(1, ClosingFlag.load());
    EXPECT_EQ(0, StatisticsFlag.load());
    // The accept that the closed socket ended is no error to tell the user about.
    EXPECT_EQ("", Boxes());
    EXPECT_TRUE(InOrder(Trace(), {"ListenThread: start", "ListenThread failed 4"}));
}

// The preparation on the UI thread ends the run before anything listens: no port needed.
class SyncPreparationTest : public SyncRunTest {
protected:
    bool NeedsPort() const override { return false; }
};

TEST_F(SyncPreparationTest, AServerThatCannotBeReachedEndsTheRunBeforeTheHandheld)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_SET_VALUE, &key));
    const char server[] = "NOSUCHSERVER<b>%s";
    RegSetValueExA(key, "NorixServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server);
    RegCloseKey(key);
    Run();
    const std::string boxes = Boxes();
    // The server's name stands as it is: neither a format nor markup.
    EXPECT_NE(std::string::npos, boxes.find("NOSUCHSERVER&lt;b&gt;%s")) << boxes;
    EXPECT_NE(std::string::npos, boxes.find("cannot be accessed")) << boxes;
    EXPECT_FALSE(DeviceProgramDeployed());
    EXPECT_EQ(nullptr, SyncAccount);
}

TEST_F(SyncPreparationTest, AnotherServerOfTheLastRunAsksAndCancelEndsTheRunBeforeDeployment)
{
    handheld::Registry registry(m_device);
    const std::wstring key = L"Software\\Zarvo\\Orlenta Quillet\\Settings";
    ASSERT_EQ(ERROR_SUCCESS, registry.CreateKey(handheld::Hive::currentUser, key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, registry.SetText(handheld::Hive::currentUser, key, L"LastServer", L"OTHER%s%n"));
    Answers("2\n");  // Cancel
    Run();
    const std::string boxes = Boxes();
    EXPECT_NE(std::string::npos,
              boxes.find("different server for this synchronization (KNTEST\\\\alice)\\nthan you used for the last "
                         "synchronization (OTHER%s%n)"))
        << boxes;
    EXPECT_FALSE(DeviceProgramDeployed());
}

TEST_F(SyncPreparationTest, TheSameServerInAnotherCaseAsksNothing)
{
    handheld::Registry registry(m_device);
    const std::wstring key = L"Software\\Zarvo\\Orlenta Quillet\\Settings";
    ASSERT_EQ(ERROR_SUCCESS, registry.CreateKey(handheld::Hive::currentUser, key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, registry.SetText(handheld::Hive::currentUser, key, L"LastServer", L"kntest\\ALICE"));
    // The copy of the device program fails: the run ends there, after the server check.
    SetEnvironmentVariableA("HANDHELD_RAPI_FAIL", "CeWriteFile");
    Run();
    SetEnvironmentVariableA("HANDHELD_RAPI_FAIL", nullptr);
    const std::string boxes = Boxes();
    EXPECT_EQ(std::string::npos, boxes.find("different server")) << boxes;
    EXPECT_NE(std::string::npos, boxes.find("saving the data on the Pocket PC")) << boxes;
}

// Files the program keeps beside itself, set aside while a test runs the program and put back after.
class ProgramFolderFiles {
public:
    ProgramFolderFiles()
    {
        for (const char* name : kNames) {
            const std::string path = servertest::ExeFolder() + name;
            MoveFileExA(path.c_str(), (path + ".kept").c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    ~ProgramFolderFiles()
    {
        for (const char* name : kNames) {
            const std::string path = servertest::ExeFolder() + name;
            DeleteFileA(path.c_str());
            MoveFileExA((path + ".kept").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
        // The run's temporary folder, when the run left it empty.
        RemoveDirectoryA((servertest::ExeFolder() + "Temp").c_str());
    }

private:
    static constexpr const char* kNames[] = {"MailIDsIn.dat",   "MailIDsSent.dat", "MailIDsDel.dat", "AddrIDs.dat",
                                             "TaskIDs.dat",     "CalendarIDs.dat", "JobIDs.dat"};
};

TEST_F(SyncRunTest, TheProgramWithSyncRunsOneRunAndEnds)
{
    ProgramFolderFiles kept;
    const std::string program = servertest::ExeFolder() + "quillet.exe";
    std::string commandLine = "\"" + program + "\" -SYNC";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, 120000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "quillet.exe -sync did not end\n" << Trace();
    EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes() << Trace();
    EXPECT_TRUE(InOrder(Trace(), {"ListenThread: start", "SyncAllItems: compare", "FinishSync: the run completed"}));
    // The device program received the ID files and marked the handheld as synchronised once.
    for (const char* name : {"AddrIDs.dat", "CalendarIDs.dat"})
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((servertest::ExeFolder() + name).c_str())) << name;
}

// The device side of the test above when the run starts it as the device program; otherwise it does
// nothing.
TEST(DroppingDevice, Connects)
{
    char flag[8];
    if (GetEnvironmentVariableA("QUILLET_DROPPING_DEVICE", flag, sizeof flag) == 0) return;
    WSADATA data;
    WSAStartup(0x0202, &data);
    SOCKET s = INVALID_SOCKET;
    sockaddr_in desktop = {};
    desktop.sin_family = AF_INET;
    desktop.sin_port = htons(12345);
    desktop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The desktop listens only after it started the device program.
    for (int attempt = 0; attempt < 100; attempt++) {
        s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&desktop), sizeof desktop) == 0) break;
        closesocket(s);
        s = INVALID_SOCKET;
        Sleep(100);
    }
    ASSERT_NE(INVALID_SOCKET, s);
    char time[16];
    int got = 0;
    while (got < 16) {
        int n = recv(s, time + got, 16 - got, 0);
        if (n <= 0) break;
        got += n;
    }
    EXPECT_EQ(16, got);
    closesocket(s);
    WSACleanup();
}

} // namespace
