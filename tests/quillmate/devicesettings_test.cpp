// The device program's trace settings, registry settings, synchronisation times and the marker that
// tells the desktop a run completed.
#include "devicehandheld.h"
#include "devicesettings.h"
#include "devicetrace.h"

namespace {

using devicetest::HandheldTest;
using handheld::Hive;

const wchar_t kSyncKey[] = L"Software\\Zarvo\\Orlenta Quillet\\SyncTime";
const wchar_t kSettingsKey[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";

class DeviceSettingsTest : public HandheldTest {
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        Reset();
    }
    void TearDown() override
    {
        Reset();
        HandheldTest::TearDown();
    }
    // Clears every global the settings code reads or writes, both before and after each test, so
    // values from one test never reach the next.
    static void Reset()
    {
        g_traceLevel = 0;
        g_traceFile[0] = L'\0';
        g_settings = DeviceSettings();
        g_syncTimes = SyncTimes{};
        g_thisRunTime = FILETIME{};
        for (int i = 0; i < kExchangeCategoryCount; ++i) g_sentFlags[i] = g_receivedFlags[i] = FALSE;
    }
    DWORD SyncValue(const wchar_t* name)
    {
        // Starts from a value no test writes, so a value missing from the registry shows up as
        // that rather than as 0.
        DWORD v = 0xDEADBEEF;
        QueryDword(Hive::currentUser, kSyncKey, name, &v);
        return v;
    }
};

TEST_F(DeviceSettingsTest, IniFileSetsLevelAndTraceFile)
{
    const struct {
        const char* content;
        int level;
        const wchar_t* file;
    } cases[] = {
        {"5", 5, L""},
        {"3\n", 3, L""},
        {"5\r\n\\trace.txt\r\n", 5, L"\\trace.txt"},
        {"1\n\\Temp\\run log.txt", 1, L"\\Temp\\run log.txt"},
        {"abc\n\\x.txt\n", 0, L"\\x.txt"},
        {"", 0, L""},
    };
    // The first line gives the trace level and the second the trace file; a first line that is no
    // number gives level 0 while the file is still taken, as the "abc" case shows, and an empty
    // file gives neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Reset();
        WriteDeviceFile(L"\\Program Files\\Orlenta Quillet\\quillet.ini", c.content);
        ReadINI(L"\\Program Files\\Orlenta Quillet\\quillet.ini");
        EXPECT_EQ(c.level, g_traceLevel);
        EXPECT_STREQ(c.file, g_traceFile);
    }
    Reset();
    // A missing file leaves level 0 and no trace file.
    ReadINI(L"\\Program Files\\Orlenta Quillet\\missing.ini");
    EXPECT_EQ(0, g_traceLevel);
    EXPECT_STREQ(L"", g_traceFile);
}

TEST_F(DeviceSettingsTest, TraceLevelThreeWritesFailuresAndWarningsOnly)
{
    WriteDeviceFile(L"\\quillet.ini", "3\r\n\\trace.txt\r\n");
    ReadINI(L"\\quillet.ini");
    // At level 3 the level-1 and level-3 messages are written and the level-5 one is dropped; the
    // empty message adds nothing.
    DeviceTrace(1, L"failure %d\n", 1);
    DeviceTrace(3, L"warning\n");
    DeviceTrace(5, L"progress\n");
    DeviceTrace(1, L"");
    EXPECT_EQ("failure 1\nwarning\n", [&] {
        std::string text = devicetest::ReadHostFile(Host(L"\\trace.txt"));
        std::string out;
        // Carriage returns are dropped, so the comparison does not depend on the line-end form in
        // the file.
        for (char ch : text)
            if (ch != '\r') out += ch;
        return out;
    }());
}

TEST_F(DeviceSettingsTest, SettingsKeepDefaultsForMissingValues)
{
    handheld::Registry reg(device);
    bool created;
    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(Hive::currentUser, kSettingsKey, &created));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDword(Hive::currentUser, kSettingsKey, L"eMailSent", 0));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDword(Hive::currentUser, kSettingsKey, L"Attachments", 1));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDword(Hive::currentUser, kSettingsKey, L"AttachmentMaxSize", 200));
    ASSERT_EQ(ERROR_SUCCESS, reg.SetDword(Hive::currentUser, kSettingsKey, L"bDatesPPCToDeskt", 0));
    // The key holds only four values; eMailInbox, Jobs and bTasksPPCToDeskt keep their defaults of
    // 1.
    ASSERT_TRUE(ReadSettings());
    EXPECT_EQ(1u, g_settings.eMailInbox);
    EXPECT_EQ(0u, g_settings.eMailSent);
    EXPECT_EQ(1u, g_settings.Jobs);
    EXPECT_EQ(1u, g_settings.Attachments);
    EXPECT_EQ(200u, g_settings.AttachmentMaxSize);
    EXPECT_EQ(0u, g_settings.bDatesPPCToDeskt);
    EXPECT_EQ(1u, g_settings.bTasksPPCToDeskt);
}

TEST_F(DeviceSettingsTest, SettingsWithoutHandheldKeepDefaults)
{
    // With the handheld's folder variable removed, ReadSettings reports failure and the defaults
    // stay, Attachments among them at 0.
    SetEnvironmentVariableW(handheld::kHandheldDirVariable, nullptr);
    EXPECT_FALSE(ReadSettings());
    EXPECT_EQ(1u, g_settings.eMailInbox);
    EXPECT_EQ(0u, g_settings.Attachments);
}

TEST_F(DeviceSettingsTest, SaveWritesCommonAndOnlyEnabledExchangedCategories)
{
    handheld::Registry reg(device);
    bool created;
    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(Hive::currentUser, kSyncKey, &created));
    const wchar_t* pairs[] = {L"Common", L"Inbox", L"Sent", L"Trash", L"Jobs", L"Addresses", L"Tasks", L"Dates"};
    for (const wchar_t* p : pairs) {
        ASSERT_EQ(ERROR_SUCCESS, reg.SetDword(Hive::currentUser, kSyncKey, (std::wstring(L"dwLowSync") + p).c_str(), 7));
        ASSERT_EQ(ERROR_SUCCESS, reg.SetDword(Hive::currentUser, kSyncKey, (std::wstring(L"dwHighSync") + p).c_str(), 8));
    }
    g_settings.eMailSent = 0;
    g_settings.Tasks = 0;
    g_sentFlags[kExchangeMail] = TRUE;
    g_receivedFlags[kExchangeContacts] = TRUE;
    g_receivedFlags[kExchangeTasks] = TRUE;  // disabled: stays
    g_thisRunTime = FILETIME{0x11111111, 0x01D00000};
    // Expected: Common takes the run time; the mail flag updates Inbox and Trash but not the
    // disabled Sent; the received contacts flag updates Addresses; Tasks stays despite its flag
    // because it is disabled; Jobs and Dates have no flag and stay.
    SaveSyncTimes();
    const struct {
        const wchar_t* name;
        bool updated;
    } expect[] = {{L"Common", true}, {L"Inbox", true},      {L"Sent", false},  {L"Trash", true},
                  {L"Jobs", false},  {L"Addresses", true},  {L"Tasks", false}, {L"Dates", false}};
    for (const auto& e : expect) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(e.name)));
        EXPECT_EQ(e.updated ? 0x11111111u : 7u, SyncValue((std::wstring(L"dwLowSync") + e.name).c_str()));
        EXPECT_EQ(e.updated ? 0x01D00000u : 8u, SyncValue((std::wstring(L"dwHighSync") + e.name).c_str()));
    }
}

TEST_F(DeviceSettingsTest, LoadReadsEnabledCategoriesOnly)
{
    handheld::Registry reg(device);
    bool created;
    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(Hive::currentUser, kSyncKey, &created));
    const wchar_t* pairs[] = {L"Common", L"Inbox", L"Sent", L"Trash", L"Jobs", L"Addresses", L"Tasks", L"Dates"};
    // n is used for the low value and then incremented, so the high value is 100 plus the next n:
    // Common gets 1 and 102, Inbox 2 and 103.
    DWORD n = 1;
    for (const wchar_t* p : pairs) {
        reg.SetDword(Hive::currentUser, kSyncKey, (std::wstring(L"dwLowSync") + p).c_str(), n++);
        reg.SetDword(Hive::currentUser, kSyncKey, (std::wstring(L"dwHighSync") + p).c_str(), 100 + n);
    }
    reg.DeleteValue(Hive::currentUser, kSyncKey, L"dwHighSyncDates");
    g_settings.Jobs = 0;
    // The disabled Jobs reads 0 for both halves; Dates keeps its low 8 and reads 0 for the deleted
    // high value.
    LoadSyncTimes();
    EXPECT_EQ(1u, g_syncTimes.Common.dwLowDateTime);
    EXPECT_EQ(2u, g_syncTimes.Inbox.dwLowDateTime);
    EXPECT_EQ(103u, g_syncTimes.Inbox.dwHighDateTime);
    EXPECT_EQ(4u, g_syncTimes.Trash.dwLowDateTime);
    EXPECT_EQ(0u, g_syncTimes.Jobs.dwLowDateTime);
    EXPECT_EQ(0u, g_syncTimes.Jobs.dwHighDateTime);
    EXPECT_EQ(8u, g_syncTimes.Dates.dwLowDateTime);
    EXPECT_EQ(0u, g_syncTimes.Dates.dwHighDateTime);
}

TEST_F(DeviceSettingsTest, SyncedOnceOnlyWhenTheDesktopMadeTheKey)
{
    const wchar_t key[] = L"Software\\Microsoft\\6584542\\dwSyncedOnce";
    // With no key present, the call must not create it.
    SetSyncedOnce();
    EXPECT_NE(ERROR_SUCCESS, handheld::Registry(device).OpenKey(Hive::localMachine, key));
    bool created;
    ASSERT_EQ(ERROR_SUCCESS, handheld::Registry(device).CreateKey(Hive::localMachine, key, &created));
    // Once the key exists, the call writes 1 to dwSyncedOnce.
    SetSyncedOnce();
    DWORD v = 0;
    ASSERT_TRUE(QueryDword(Hive::localMachine, key, L"dwSyncedOnce", &v));
    EXPECT_EQ(1u, v);
}

} // namespace
