// Whole runs of the synchronisation dialog in this process: logon to the embedded server, the
// emulated handheld through the remote API, the device program deployed and started on it, the
// listening thread and the phases.
#include "syncrun_fixture.h"

namespace {

using namespace syncrun;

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
        if (run == 3) {
            EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes() << Trace();
        }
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
    const std::string waiting = "The connection to the Pocket PC is being established...";
    CancelAfter cancel(3000, waiting);
    const DWORD took = Run();
    EXPECT_TRUE(cancel.Pressed());
    EXPECT_EQ(waiting, cancel.Status());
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
    SOCKET s = ConnectToDesktop();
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
