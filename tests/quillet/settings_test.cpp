// The desktop settings a run reads from the registry, the error box, and the file-time comparison
// that decides whether the handheld's copy of the device program is out of date.
#include "settings.h"

#include "runcontext.h"
#include "runstate.h"
#include "uilib.h"
#include "common/files.h"
#include "common/settings_guards.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::ReadAll;
using testsupport::RegistryTreeGuard;
using testsupport::TempFolder;

namespace {

const char kSettingsKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings";

// Starts each test from an empty settings key, the process-wide copies at their defaults, and puts
// back both afterwards.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() : m_guard(HKEY_CURRENT_USER, kSettingsKey)
    {
        // The guard member is constructed before this body runs, so it is already in place when
        // the whole tree is deleted here. Each test therefore starts with the key missing, which
        // the first test relies on to see LoadSettings create it.
        RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey);
        // Saves the process-wide copies before resetting them, so values a test loads or sets by
        // hand never reach the tests that follow.
        m_saved = SyncSettings;
        m_savedServer = NorixServer;
        SyncSettings = DesktopSettings();
        NorixServer.Empty();
    }
    ~SettingsTest() override
    {
        // Only the in-memory copies are put back here. The registry tree is left to m_guard, whose
        // destructor runs after this body.
        SyncSettings = m_saved;
        NorixServer = m_savedServer;
    }

    // ASSERT_* in a void helper returns only from the helper on failure, not from the calling
    // test, so the caller's later expectations still run and report.
    static void SetValue(const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key;
        // RegCreateKeyExA opens the key when it exists and creates it otherwise. Several values
        // can therefore be written one after another into the same key.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetDword(const char* name, DWORD value) { SetValue(name, REG_DWORD, &value, sizeof value); }
    static void SetText(const char* name, const std::string& text)
    {
        // A REG_SZ size counts the terminating NUL, hence size() + 1; "NORIX01" is written as 8
        // bytes.
        SetValue(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }

private:
    RegistryTreeGuard m_guard;
    DesktopSettings m_saved;
    CString m_savedServer;
};

TEST_F(SettingsTest, EmptyKeyGivesTheDefaults)
{
    ASSERT_FALSE(testsupport::RegistryKeyExists(HKEY_CURRENT_USER, kSettingsKey));
    EXPECT_EQ(LoadSettings(ProcessRun()), 1);
    EXPECT_TRUE(testsupport::RegistryKeyExists(HKEY_CURRENT_USER, kSettingsKey)) << "the key is created";
    EXPECT_EQ(SyncSettings.WhoIsRight, 0u);
    EXPECT_EQ(SyncSettings.Attachments, 1u);
    EXPECT_EQ(SyncSettings.AttachmentMaxSize, 1000u);
    EXPECT_EQ(SyncSettings.ConfirmDel, 1u);
    EXPECT_EQ(SyncSettings.ConfirmEdit, 1u);
    EXPECT_STREQ(static_cast<LPCSTR>(NorixServer), "") << "an empty server makes the run ask for one";
}

TEST_F(SettingsTest, StoredValuesReplaceTheDefaults)
{
    SetDword("WhoIsRight", 2);
    SetDword("Attachments", 0);
    SetDword("AttachmentMaxSize", 250);
    SetDword("ConfirmDel", 0);
    SetDword("ConfirmEdit", 0);
    SetText("NorixServer", "NORIX01");
    SetText("LastNorixServer1", "OTHER");

    EXPECT_EQ(LoadSettings(ProcessRun()), 1);
    EXPECT_EQ(SyncSettings.WhoIsRight, 2u);
    EXPECT_EQ(SyncSettings.Attachments, 0u);
    EXPECT_EQ(SyncSettings.AttachmentMaxSize, 250u);
    EXPECT_EQ(SyncSettings.ConfirmDel, 0u);
    EXPECT_EQ(SyncSettings.ConfirmEdit, 0u);
    EXPECT_STREQ(static_cast<LPCSTR>(NorixServer), "NORIX01");
}

TEST_F(SettingsTest, NumberOfAnotherSizeKeepsTheCurrentValue)
{
    // Two bytes, eight bytes and zero bytes, none of them the four bytes of a DWORD. Each such
    // value is expected to leave its setting as it was before the load.
    const unsigned char two[2] = {5, 0};
    const unsigned char eight[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    SetValue("WhoIsRight", REG_BINARY, two, sizeof two);
    SetValue("AttachmentMaxSize", REG_QWORD, eight, sizeof eight);
    SetValue("ConfirmDel", REG_BINARY, "", 0);
    SetDword("ConfirmEdit", 0);

    // The other settings still hold the defaults the fixture assigned, so AttachmentMaxSize and
    // ConfirmDel are expected to stay 1000 and 1.
    SyncSettings.WhoIsRight = 1;  // the copies keep what they held, not the defaults
    EXPECT_EQ(LoadSettings(ProcessRun()), 1);
    EXPECT_EQ(SyncSettings.WhoIsRight, 1u);
    EXPECT_EQ(SyncSettings.AttachmentMaxSize, 1000u);
    EXPECT_EQ(SyncSettings.ConfirmDel, 1u);
    // ConfirmEdit is a proper DWORD written after the odd-sized values, and it must still be read.
    EXPECT_EQ(SyncSettings.ConfirmEdit, 0u) << "the other values are still read";
}

TEST_F(SettingsTest, ServerName)
{
    struct Case {
        const char* label;
        std::string stored;  // as written, terminator included unless noted
        bool present;
        std::string expected;
    } cases[] = {
        {"missing", "", false, ""},
        {"empty", "", true, ""},
        {"plain", "norix.example", true, "norix.example"},
        {"255 characters fit", std::string(255, 's'), true, std::string(255, 's')},
        {"too long for the buffer", std::string(300, 'l'), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a missing key, so one case's value can't leak into the next.
        RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey);
        if (c.present) SetText("NorixServer", c.stored);
        // A non-empty earlier name shows that a missing, empty or oversized value clears the name
        // rather than keeping the earlier one.
        NorixServer = "previous run";
        LoadSettings(ProcessRun());
        EXPECT_STREQ(static_cast<LPCSTR>(NorixServer), c.expected.c_str());
    }
}

TEST_F(SettingsTest, ServerNameOfAFullBufferWithoutTerminatorStaysInside)
{
    // 256 bytes with no terminator. The checks accept any length up to 256, as long as the result
    // is a prefix of the stored bytes and nothing beyond them.
    std::string name(256, 'n');
    SetValue("NorixServer", REG_SZ, name.data(), static_cast<DWORD>(name.size()));
    LoadSettings(ProcessRun());
    EXPECT_LE(NorixServer.GetLength(), 256);
    EXPECT_EQ(std::string(static_cast<LPCSTR>(NorixServer)), name.substr(0, NorixServer.GetLength()));
}

TEST(CompareFileDates, LaterFirstValueGivesTwo)
{
    auto make = [](WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
        SYSTEMTIME t = {};
        t.wYear = year;
        t.wMonth = month;
        t.wDay = day;
        t.wHour = hour;
        t.wMinute = minute;
        t.wSecond = second;
        return t;
    };
    const SYSTEMTIME base = make(2004, 6, 15, 12, 30, 30);
    struct Case {
        const char* label;
        SYSTEMTIME first;
        int expected;
    } cases[] = {
        {"same", base, 1},
        {"year later", make(2005, 1, 1, 0, 0, 0), 2},
        {"year earlier, rest later", make(2003, 12, 31, 23, 59, 59), 1},
        {"month later", make(2004, 7, 1, 0, 0, 0), 2},
        {"day earlier", make(2004, 6, 14, 23, 59, 59), 1},
        {"hour later", make(2004, 6, 15, 13, 0, 0), 2},
        {"minute later", make(2004, 6, 15, 12, 31, 0), 2},
        {"minute earlier", make(2004, 6, 15, 12, 29, 59), 1},
        {"1 second later", make(2004, 6, 15, 12, 30, 31), 1},
        {"2 seconds later", make(2004, 6, 15, 12, 30, 32), 1},
        {"3 seconds later", make(2004, 6, 15, 12, 30, 33), 2},
        {"29 seconds earlier", make(2004, 6, 15, 12, 30, 1), 1},
    };
    // Expected 2 only when the first time is more than two seconds after base. Equal, earlier, or
    // one to two seconds later all give 1. "year earlier, rest later" shows that the fields weigh
    // from the year down rather than each on its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CompareFileDates(c.first, base), c.expected);
    }
    // Differs from base only in fields outside the date and the time of day.
    SYSTEMTIME other = base;
    other.wDayOfWeek = 6;
    other.wMilliseconds = 999;
    EXPECT_EQ(CompareFileDates(other, base), 1) << "day of week and milliseconds do not count";
}

TEST(StartWinsock, StartsVersionOneOne)
{
    EXPECT_EQ(StartWinsock(), 0);
    // Balances the startup so later tests that start Winsock begin from a clean count.
    WSACleanup();
}

TEST(ShowErrorBox, MarksTheRunAsFailedAndShowsTheStringWithTheErrorIcon)
{
    TempFolder folder("quillet-errorbox");
    std::string script = folder.Path() + "\\answers.txt";
    std::string log = folder.Path() + "\\boxes.log";
    testsupport::WriteAll(script, "1\r\n");
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", script.c_str());
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", log.c_str());
    // With the "ENG" locale, string 103 is expected to come out in English.
    ZARVOCLT_SetThreadLocale("ENG");

    // Cleared first so the check after the call shows that ShowErrorBox itself set the flag.
    ErrorFlag = 0;
    int result = ShowErrorBox(ProcessRun(), 103);
    EXPECT_EQ(ErrorFlag, 1);
    // The flag and both variables are reset before the expectations, so a failing check can't
    // leave them set for other tests.
    ErrorFlag = 0;
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);

    EXPECT_EQ(result, IDOK);
    // 0x10 is MB_ICONHAND. The trailing 1 is IDOK, the scripted reply, which ShowErrorBox also
    // returned.
    EXPECT_EQ(ReadAll(log), "Orlenta Quillet\tAn error occured when initializing the Windows sockets.\t0x10\t1\r\n");
}

} // namespace
