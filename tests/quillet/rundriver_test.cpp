// The order of a run and what its failures leave behind, with every phase replaced by a stub that
// notes itself: the listening thread's steps, the waits between the phases, the end of the run on
// the handheld (its registry through the remote API on an emulated handheld) and the messages.
#include "rundriver.h"

#include "common/files.h"
#include "common/settings_guards.h"
#include "deploy.h"
#include "itemframes.h"
#include "registry.h"
#include "runcontext.h"
#include "runstate.h"
#include "sendback.h"
#include "serverreadout.h"
#include "settings.h"
#include "writeback.h"
#include "zarvoclt.h"

#include <gtest/gtest.h>
#include <rapi.h>

#include <mutex>
#include <string>

using namespace handheld;
using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::WriteAll;

namespace {

const wchar_t kSettingsKey[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";

// What the stubs do in one run.
struct Script {
    int connectFails = 0;      // the step number Connect reports
    bool receiveFails = false;
    int compareResult = 1;
    bool sendBackFails = false;
    bool writeBackFails = false;
    bool changes = false;      // the compare fills a counter
};

Script g_script;
std::mutex g_lock;
std::string g_trail;

void Note(char phase)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_trail += phase;
}

int StubConnect(RunContext&)
{
    Note('C');
    return g_script.connectFails;
}
DWORD WINAPI StubReceive(LPVOID)
{
    Note('R');
    if (g_script.receiveFails) ErrorFlag = 1;
    SetEvent(ReceiveDoneEvent);
    return g_script.receiveFails ? 0 : 1;
}
DWORD WINAPI StubReadOut(LPVOID)
{
    Note('O');
    SetEvent(ReadOutDoneEvent);
    return 1;
}
int StubCompare(RunContext&)
{
    Note('M');
    if (g_script.changes) SyncStatistics.Addresses.NewForServer = 2;
    return g_script.compareResult;
}
DWORD WINAPI StubSendBack(LPVOID)
{
    Note('S');
    if (g_script.sendBackFails) ErrorFlag = 1;
    SetEvent(SendBackDoneEvent);
    return 1;
}
DWORD WINAPI StubWriteBack(LPVOID)
{
    Note('W');
    // A refused save: the write-back marks the run as failed and still ends its phase.
    if (g_script.writeBackFails) ErrorFlag = 1;
    SetEvent(WriteBackDoneEvent);
    return 1;
}
bool StubSaveIDFiles(RunContext&)
{
    Note('I');
    return true;
}
void StubShowSummary(RunContext&) { Note('Y'); }

// The receive and read-out phases run in parallel: their two marks in a fixed order.
std::string Trail()
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::string t = g_trail;
    size_t at = t.find("OR");
    if (at != std::string::npos) t.replace(at, 2, "RO");
    return t;
}

class RunDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Status::ok, Handheld::Create(Wide(m_folder.Path()) + L"\\device", &m_device));
        m_savedDir = Env("HANDHELD_DIR");
        SetEnvironmentVariableA("HANDHELD_DIR", std::string(CString(m_device.Root().c_str())).c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", (m_folder.Path() + "\\answers.txt").c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", (m_folder.Path() + "\\boxes.log").c_str());
        ZARVOCLT_SetThreadLocale("ENG");
        m_language.Set("ENG");  // the run's threads set their language from it
        RAPIINIT init = {};
        init.cbSize = sizeof init;
        ASSERT_EQ(S_OK, CeRapiInitEx(&init));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(init.heRapiInit, 5000));

        m_savedSettings = SyncSettings;
        m_savedServer = NorixServer;
        NorixServer = "KNTEST";
        SyncSettings.AttachmentMaxSize = 777;
        g_script = Script();
        g_trail.clear();
        RunPhases phases = {StubConnect,  StubReceive,   StubReadOut,      StubCompare,
                            StubSendBack, StubWriteBack, StubSaveIDFiles, StubShowSummary};
        SetRunPhases(&phases);
        ResetRunState(ProcessRun());
    }
    void TearDown() override
    {
        SetRunPhases(nullptr);
        WaitForRunThreads(ProcessRun(), 5000);
        ResetRunState(ProcessRun());
        CeRapiUninit();
        SyncSettings = m_savedSettings;
        NorixServer = m_savedServer;
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
        SetEnvironmentVariableA("HANDHELD_DIR", m_savedDir.empty() ? nullptr : m_savedDir.c_str());
    }

    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    static std::string Env(const char* name)
    {
        char value[1024];
        DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
        return n && n < sizeof value ? std::string(value, n) : std::string();
    }

    // The listening thread as the dialog starts it; true when it ended in time.
    bool RunListenThread()
    {
        if (!StartRunThread(ProcessRun(), ListenThread, &ProcessRun())) return false;
        HANDLE listen = ThreadHandles.Handles[0];
        if (WaitForSingleObject(listen, 20000) != WAIT_OBJECT_0) return false;
        // The threads the listening thread started have all ended with their phase.
        return WaitForRunThreads(ProcessRun(), 5000);
    }

    // A case of a table starts like a test of its own.
    void NextCase()
    {
        WaitForRunThreads(ProcessRun(), 5000);
        ResetRunState(ProcessRun());
        g_script = Script();
        g_trail.clear();
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        Registry(m_device).DeleteValue(Hive::currentUser, kSettingsKey, L"LastServer");
        Registry(m_device).DeleteValue(Hive::currentUser, kSettingsKey, L"AttachmentOldMaxSize");
    }

    std::string Boxes() { return ReadAll(m_folder.Path() + "\\boxes.log"); }
    bool DeviceValue(const std::wstring& name, std::string* data)
    {
        DWORD type = 0;
        return Registry(m_device).QueryValue(Hive::currentUser, kSettingsKey, name, &type, data) == ERROR_SUCCESS;
    }

    TempFolder m_folder{"quillet-rundriver"};
    testsupport::IniKeyGuard m_language{"COMMON", "Language"};
    Handheld m_device;
    std::string m_savedDir;
    DesktopSettings m_savedSettings;
    CString m_savedServer;
};

struct Case {
    const char* name;
    Script script;
    const char* trail;        // the phases in the order they ran
    bool boxNoChanges;        // string 158 at the end
    bool lastServerWritten;
    bool oldMaxSizeWritten;
    bool failed;              // ErrorFlag at the end
};

TEST_F(RunDriverTest, PhasesRunInTheirOrderAndAFailureStopsWhatMustNotFollow)
{
    Script changes;
    changes.changes = true;
    Script connect;
    connect.connectFails = 4;
    Script receive;
    receive.receiveFails = true;
    Script stopped;
    stopped.compareResult = 0;
    Script sendBack;
    sendBack.sendBackFails = true;
    Script writeBack;
    writeBack.writeBackFails = true;
    writeBack.changes = true;

    const Case cases[] = {
        {"nothing to do", Script(), "CROMSWI", true, true, true, false},
        {"changes show the summary", changes, "CROMSWIY", false, true, true, false},
        {"no device connection", connect, "C", false, false, false, true},
        {"receive failed: nothing compared, nothing saved", receive, "CRO", false, false, false, true},
        {"stopped in the compare", stopped, "CROM", false, false, false, false},
        {"send-back failed: no write-back, ID files kept", sendBack, "CROMSI", false, true, false, true},
        {"write-back refused: the run failed", writeBack, "CROMSWI", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        g_script = c.script;
        ASSERT_TRUE(RunListenThread());
        EXPECT_EQ(c.trail, Trail());
        EXPECT_EQ(c.failed, ErrorFlag != 0);
        const std::string boxes = Boxes();
        EXPECT_EQ(c.boxNoChanges, boxes.find("No changes were made") != std::string::npos) << boxes;
        if (c.script.connectFails) {
            EXPECT_NE(std::string::npos, boxes.find("Windows sockets")) << boxes;
        }
        std::string data;
        EXPECT_EQ(c.lastServerWritten, DeviceValue(L"LastServer", &data));
        if (c.lastServerWritten) {
            EXPECT_EQ(std::string("K\0N\0T\0E\0S\0T\0\0\0", 14), data);
        }
        EXPECT_EQ(c.oldMaxSizeWritten, DeviceValue(L"AttachmentOldMaxSize", &data));
        if (c.oldMaxSizeWritten) {
            EXPECT_EQ(std::string("\x09\x03\0\0", 4), data);
        }
        // Every event of the run is gone with its phase.
        EXPECT_EQ(nullptr, ReadOutDoneEvent);
        EXPECT_EQ(nullptr, WriteBackDoneEvent);
    }
}

TEST_F(RunDriverTest, AfterCancelAFailedConnectionShowsNoMessage)
{
    g_script.connectFails = 4;
    ClosingFlag = 1;  // the dialog closed the sockets under the waiting accept
    ASSERT_TRUE(RunListenThread());
    EXPECT_EQ("C", Trail());
    EXPECT_EQ("", Boxes());
}

TEST_F(RunDriverTest, CancelledRunShowsNoSummaryButSavesTheIDFiles)
{
    g_script.changes = true;
    StatisticsFlag = 0;
    ASSERT_TRUE(RunListenThread());
    EXPECT_EQ("CROMSWI", Trail());
    EXPECT_EQ("", Boxes());
}

TEST_F(RunDriverTest, ThreadTableHoldsEveryThreadOfTheRunInOrder)
{
    ASSERT_TRUE(StartRunThread(ProcessRun(), ListenThread, &ProcessRun()));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ThreadHandles.Handles[0], 20000));
    // Listening, receive, read-out, send-back, write-back.
    EXPECT_EQ(5, ThreadHandles.Count);
    EXPECT_TRUE(WaitForRunThreads(ProcessRun(), 5000));
    EXPECT_EQ(0, ThreadHandles.Count);
}

DWORD WINAPI WaitForRelease(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), 10000); }

TEST(RunThreads, TheTableTakesFiveThreadsAndTheWaitEndsInTime)
{
    ResetRunState(ProcessRun());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < 5; i++) ASSERT_TRUE(StartRunThread(ProcessRun(), WaitForRelease, release));
    EXPECT_FALSE(StartRunThread(ProcessRun(), WaitForRelease, release));
    // Threads that do not end in time are left running, and the wait comes back.
    const DWORD start = GetTickCount();
    EXPECT_FALSE(WaitForRunThreads(ProcessRun(), 200));
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_EQ(0, ThreadHandles.Count);
    SetEvent(release);
    Sleep(100);
    CloseHandle(release);
}

} // namespace
