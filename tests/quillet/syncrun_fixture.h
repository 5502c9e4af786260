// The fixture of whole synchronisation runs in the test process: a fresh server share with alice, a
// fresh emulated handheld, settings that ask nothing, and helpers that answer the run's summary, press
// Cancel when a run hangs and read the run's trace and message boxes. The run listens on the
// protocol's fixed port, so runs happen only in the CTest entries whose session has the port to itself
// (QUILLET_PORT12345 set, see tests/quillet/CMakeLists.txt); otherwise the tests skip.
#pragma once

#include "server_fixture.h"

#include "common/files.h"
#include "filesystem.h"
#include "handheld.h"
#include "pimstore.h"
#include "registry.h"
#include "tool.h"
#include "mysocket.h"
#include "resource.h"
#include "runcontext.h"
#include "rundriver.h"
#include "sendback.h"
#include "syncdlg.h"
#include "zarvoclt.h"

#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace syncrun {

using testsupport::ReadAll;

inline const char kSettingsPath[] = "Software\\Zarvo\\Orlenta Quillet\\Settings";

inline bool PortIsOurs()
{
    char value[8];
    return GetEnvironmentVariableA("QUILLET_PORT12345", value, sizeof value) > 0;
}

// Presses Cancel in the run's dialog after `delay` ms, or at the latest when a run hangs.
class CancelAfter {
public:
    // With `awaited`, Cancel waits past the delay until the dialog's status shows that text (two
    // minutes at most): on a busy machine the run can take longer than the delay to reach the moment.
    explicit CancelAfter(DWORD delay, std::string awaited = std::string()) : m_delay(delay), m_awaited(std::move(awaited))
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
        for (DWORD waited = 0; !me->m_awaited.empty() && waited < 120000 && !me->m_stop; waited += 50) {
            if (StatusOf(SyncDialogWindow()) == me->m_awaited) break;
            Sleep(50);
        }
        if (me->m_stop) return 0;
        if (HWND dialog = SyncDialogWindow()) {
            me->m_status = StatusOf(dialog);
            LOGFONTA font = {};
            HFONT heading = reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog, IDC_SYNC_PHASE, WM_GETFONT, 0, 0));
            if (heading && GetObjectA(heading, sizeof font, &font)) me->m_headingWeight = font.lfWeight;
            me->m_pressed = true;
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        return 0;
    }
    static std::string StatusOf(HWND dialog)
    {
        char text[256] = "";
        if (dialog) GetDlgItemTextA(dialog, IDC_SYNC_STATUS, text, sizeof text);
        return text;
    }
    DWORD m_delay;
    std::string m_awaited;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pressed{false};
    std::string m_status;
    LONG m_headingWeight = 0;
};

// Accepts the run's summary dialog (shown on the listening thread) whenever one comes up, in this
// process or in the program of a run started as a process of its own.
class SummaryAnswerer {
public:
    explicit SummaryAnswerer(DWORD process = GetCurrentProcessId()) : m_process(process)
    {
        m_thread = CreateThread(nullptr, 0, &SummaryAnswerer::Run, this, 0, nullptr);
    }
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
        if (process == me->m_process && window != SyncDialogWindow() && IsWindowVisible(window) &&
            std::string(className) == "#32770" && GetDlgItem(window, IDOK) && GetDlgItem(window, IDC_STAT_MESSAGE)) {
            // A busy machine may take longer than one round to close the summary after its OK: the
            // same summary is counted and answered once.
            if (std::find(me->m_answered.begin(), me->m_answered.end(), window) != me->m_answered.end())
                return TRUE;
            me->m_answered.push_back(window);
            me->m_seen++;
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return TRUE;
    }
    static DWORD WINAPI Run(LPVOID self)
    {
        auto* me = static_cast<SummaryAnswerer*>(self);
        while (!me->m_stop) {
            // A closed summary's handle may come back for another window.
            auto& answered = me->m_answered;
            answered.erase(std::remove_if(answered.begin(), answered.end(), [](HWND w) { return !IsWindow(w); }),
                           answered.end());
            EnumWindows(&SummaryAnswerer::Visit, reinterpret_cast<LPARAM>(me));
            Sleep(200);
        }
        return 0;
    }
    DWORD m_process;
    std::vector<HWND> m_answered;  // only the answering thread touches it
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_seen{0};
};

// The ID files the program keeps beside itself, set aside while a test runs the program and put back
// after.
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
    ProgramFolderFiles(const ProgramFolderFiles&) = delete;
    ProgramFolderFiles& operator=(const ProgramFolderFiles&) = delete;

private:
    static constexpr const char* kNames[] = {"MailIDsIn.dat", "MailIDsSent.dat", "MailIDsDel.dat", "AddrIDs.dat",
                                             "TaskIDs.dat",   "CalendarIDs.dat", "JobIDs.dat",     "IDJournal.dat"};
};

// The counters of the last run, for messages.
inline std::string CountersText()
{
    const LONG* c = reinterpret_cast<const LONG*>(&SyncStatistics);
    std::string counters = "counters (mail, addresses, tasks, dates): ";
    for (int i = 0; i < 24; i++) counters += std::to_string(c[i]) + (i % 6 == 5 ? " | " : " ");
    return counters;
}

class SyncRunTest : public servertest::ServerTest {
protected:
    void SetUp() override
    {
        if (NeedsPort() && !PortIsOurs()) GTEST_SKIP() << "needs port 12345 to itself (the CTest entries sync_*)";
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
        if (NeedsPort() && !PortIsOurs()) return;
        SetEnvironmentVariableA("HANDHELD_PROGRAM", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
        SetEnvironmentVariableA("HANDHELD_DIR", m_savedDir.empty() ? nullptr : m_savedDir.c_str());
        NorixServer = m_savedServer;
        ResetRunState(ProcessRun());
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
        {
            CSyncDlg dialog(nullptr);
            dialog.DoModal();
        }
        // The run ends its dialog with a quit message, which the dialog's loop leaves queued for the
        // program's end; the next run of this test would end at once on it.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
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

    // One run that must complete; whether it showed its summary.
    bool CompletedRun()
    {
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        SummaryAnswerer summary;
        CancelAfter watchdog(240000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_NE(std::string::npos, Trace().find("FinishSync: the run completed")) << Trace();
        return summary.Seen() > 0;
    }
    // A run after which nothing is left to exchange.
    void QuietRun(const char* why)
    {
        SCOPED_TRACE(why);
        const bool summary = CompletedRun();
        const SyncStatisticsBlock none{};
        EXPECT_EQ(0, std::memcmp(&none, &SyncStatistics, sizeof none)) << CountersText() << "\n" << Trace();
        EXPECT_FALSE(summary);
        EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes();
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

// For stand-ins of the device program: a connection to the run's listening port, tried for about ten
// seconds (the desktop listens only after it started the device program). Starts Winsock.
inline SOCKET ConnectToDesktop()
{
    WSADATA data;
    WSAStartup(0x0202, &data);
    sockaddr_in desktop = {};
    desktop.sin_family = AF_INET;
    desktop.sin_port = htons(12345);
    desktop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; attempt++) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&desktop), sizeof desktop) == 0) return s;
        closesocket(s);
        Sleep(100);
    }
    return INVALID_SOCKET;
}

} // namespace syncrun
