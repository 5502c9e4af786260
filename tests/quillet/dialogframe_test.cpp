// What every dialog shares: texts in the configured language, the server error box, the help
// topics and their paths.
#include "afx.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "dialogframe.h"
#include "editserverdlg.h"
#include "jobconfigdlg.h"
#include "resource.h"
#include "selectdlg.h"
#include "sheet.h"
#include "uilanguage.h"
#include "zarvoclt.h"

using testsupport::CtrlShiftHeld;
using testsupport::DialogDriver;

namespace {

// Each test starts with the shared setup: both registry trees cleared, the language set to ENG,
// and message boxes answered from an empty script and logged to a file in a temporary folder.
class DialogFrameTest : public testsupport::DialogTest {};

// Full path of the running test program; a null module handle means the process's own executable.
std::string ProgramPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// The configured language and the thread locale always differ, so a text chosen by the thread
// locale would fail. "german" acts like GER, and FRA, which has no texts of its own, gets the
// English ones.
TEST_F(DialogFrameTest, TextsFollowTheConfiguredLanguageNotTheThreadLocale)
{
    struct Case {
        const char* configured;
        const char* threadLocale;
        const char* outbox;
        const char* sent;
    };
    const Case cases[] = {
        {"GER", "ENG", "Postausgang", "Gesendete Objekte"},
        {"german", "ENG", "Postausgang", "Gesendete Objekte"},
        {"ENG", "GER", "Outbox", "Sent Items"},
        {"FRA", "GER", "Outbox", "Sent Items"},
    };
    for (const Case& c : cases) {
        SetLanguage(c.configured);
        ZARVOCLT_SetThreadLocale(c.threadLocale);
        EXPECT_EQ(c.outbox, std::string(LoadUiString(IDS_OUTBOX))) << c.configured;
        EXPECT_EQ(c.sent, std::string(LoadUiString(IDS_SENT_ITEMS))) << c.configured;
        // The dialog layouts too: the outbox dialog's caption comes from its resource.
        std::string caption;
        CJobConfigDlg dialog;
        // Created before DoModal so that its timer ticks inside the dialog's modal loop. If no
        // dialog shows up, the driver cancels after about 400 ticks and `caption` stays empty, so
        // the check fails instead of hanging.
        DialogDriver driver;
        driver.Then([&] {
            HWND window = DialogDriver::TopDialog();
            if (!window) return false;
            caption = DialogDriver::WindowText(window);
            DialogDriver::PressCancel(window);
            return true;
        });
        dialog.DoModal();
        EXPECT_EQ(c.outbox, caption) << c.configured;
    }
    ZARVOCLT_SetThreadLocale("GER");
}

// The name holds printf directives and HTML markup. The expected texts keep %s and %n literal and
// escape <, > and & as &lt;, &gt; and &amp;, because the box text is HTML.
TEST_F(DialogFrameTest, ServerNameGoesIntoTheErrorBoxAsTextNeverAsFormat)
{
    const std::pair<const char*, std::string> cases[] = {
        {"ENG", "<html><b>The Norix Server 100%s%n&lt;b&gt; &amp; co cannot be accessed.</b><br><br>This server may "
                "currently not be ready <br> or an error exists in the network connection."},
        {"GER", "<html><b>Der Norix Server 100%s%n&lt;b&gt; &amp; co ist nicht erreichbar.</b><br><br>Der Server ist "
                "m\xF6glicherweise zur Zeit nicht bereit <br> oder in der Netzwerkverbindung besteht ein Fehler."},
    };
    for (const auto& [language, text] : cases) {
        SetLanguage(language);
        // Each call logs one box, so boxes[i] lines up with cases[i].
        ShowServerUnreachable(nullptr, "100%s%n<b> & co");
    }
    auto boxes = Boxes();
    ASSERT_EQ(2u, boxes.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cases[i].second, boxes[i].text);
        EXPECT_EQ("Orlenta Quillet", boxes[i].title);
        EXPECT_EQ(static_cast<unsigned>(MB_ICONHAND), boxes[i].style);
    }
}

TEST_F(DialogFrameTest, HelpPathNamesTheHelpFileOfTheLanguage)
{
    testsupport::TempFolder folder("helppath");
    // prog.exe itself is never created; only its folder goes into the path.
    const std::string program = folder.Path() + "\\Sync\\prog.exe";
    CreateDirectoryA((folder.Path() + "\\Sync").c_str(), nullptr);
    struct Case {
        const char* language;  // nullptr: no Language key
        bool installed;        // Quillet.exe in the program's folder
        int topic;
        std::string path;
    };
    const std::string base = folder.Path() + "\\Sync";
    const Case cases[] = {
        {"ENG", true, 1700, base + "\\QuilletENG.CHM::/html/1700.HTM"},
        {"ENG", false, 1700, base + "ENG.CHM::/html/1700.HTM"},
        {"ger", true, 2000, base + "\\QuilletGER.CHM::/html/2000.HTM"},
        {nullptr, true, 2000, base + "\\QuilletGER.CHM::/html/2000.HTM"},
        {"FRA", true, 1750, base + "\\QuilletENG.CHM::/html/1750.HTM"},
        {"", true, 1750, base + "\\QuilletENG.CHM::/html/1750.HTM"},
    };
    for (const Case& c : cases) {
        // A null code leaves ZARVO.INI with no Language key, which gives GER. Lowercase "ger" also
        // gives GER, and FRA or an empty code gives ENG.
        SetLanguage(c.language);
        const std::string installed = base + "\\Quillet.exe";
        // Quillet.exe stays between iterations: case 1 creates it, case 2 deletes it and case 3
        // creates it again. Without it, the folder is joined straight to "ENG.CHM" with no
        // separator.
        if (c.installed)
            std::ofstream(installed).close();
        else
            DeleteFileA(installed.c_str());
        EXPECT_EQ(c.path, std::string(HelpTopicPath(program.c_str(), c.topic)))
            << (c.language ? c.language : "(none)") << " " << c.installed;
    }
    // A program path with no folder gives an empty help path.
    EXPECT_EQ("", std::string(HelpTopicPath("prog.exe", 2000)));
}

// With Ctrl and Shift held, the help key shows the topic's path instead of opening it: so each
// dialog's help topic can be seen without a help viewer.
TEST_F(DialogFrameTest, EveryDialogOpensItsOwnHelpTopic)
{
    // Held for the whole test, so every help request logs a box with the path instead of opening
    // HTML Help.
    CtrlShiftHeld held;
    // Topic 0 gives a path ending "…::/html/0.HTM". Dropping the five characters of "0.HTM" leaves
    // the prefix "…::/html/" that each expected topic number is appended to.
    const std::string base = std::string(HelpTopicPath(ProgramPath().c_str(), 0));
    const std::string prefix = base.substr(0, base.size() - std::string("0.HTM").size());

    auto helpOf = [](HWND window) { SendMessageA(window, WM_HELP, 0, 0); };
    std::vector<int> expected;
    // Help asked in the dialog titled `title`, which is then cancelled.
    auto helpInDialog = [&](auto& dialog, const char* title, int topic) {
        DialogDriver driver;
        driver.OnDialog(title, [&](HWND window) {
            helpOf(window);
            DialogDriver::PressCancel(window);
        });
        // The expected topic is recorded only after DoModal returns, which keeps `expected` in the
        // same order as the logged boxes.
        dialog.DoModal();
        expected.push_back(topic);
    };
    {
        CSelectDlg select;
        helpInDialog(select, "Orlenta Quillet", HelpStartSelection);
    }
    {
        CEditServerDlg server;
        helpInDialog(server, "Orlenta Quillet", HelpServerName);
    }
    {
        CJobConfigDlg outbox;
        helpInDialog(outbox, "Outbox", HelpOutboxOptions);
    }
    {
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        for (int page = 0; page < 4; ++page) {
            // The steps run later, from the timer, so `page` is captured by value. Each step first
            // waits for the sheet window to exist, then shows the page and sends help to the page,
            // not to the sheet.
            driver.Then([&, page] {
                if (!sheet.GetSafeHwnd()) return false;
                sheet.SetActivePage(page);
                helpOf(reinterpret_cast<HWND>(sheet.SendMessage(PSM_GETCURRENTPAGEHWND)));
                return true;
            });
        }
        driver.Then([&] {
            // F1 on the sheet itself: it has no topic of its own, so no box of its own follows.
            MSG key{sheet.GetSafeHwnd(), WM_KEYDOWN, VK_F1, 0, 0, {0, 0}};
            sheet.PreTranslateMessage(&key);
            DialogDriver::PressCancel(sheet.GetSafeHwnd());
            return true;
        });
        sheet.DoModal();
        // Listed in page order 0 to 3, the order in which the steps asked for help.
        for (int topic : {HelpPageGeneral, HelpPageConflicts, HelpPageConfirmation, HelpPageAdvanced})
            expected.push_back(topic);
    }
    auto boxes = Boxes();
    // The sheet opens without a reachable server here and says so; that box asks for no help topic.
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [](const testsupport::LoggedBox& box) { return box.text.rfind("<html><b>The Norix Server ", 0) == 0; }),
                boxes.end());
    // An exact count: it also shows that the F1 on the sheet itself added no help box.
    ASSERT_EQ(expected.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ("Dialog ID", boxes[i].title);
        EXPECT_EQ(prefix + std::to_string(expected[i]) + ".HTM", boxes[i].text);
        EXPECT_EQ(static_cast<unsigned>(MB_SETFOREGROUND), boxes[i].style);
    }
}

TEST_F(DialogFrameTest, ClientFilePathJoinsTheClientFolderOrFallsBack)
{
    testsupport::IniKeyGuard client("Common", "ClientDirectory");
    char path[MAX_PATH];
    client.Set("C:\\Zarvo\\Client");
    GetClientFilePath("KN32ENG.CHM", "fallback", path, sizeof path);
    EXPECT_STREQ("C:\\Zarvo\\Client\\KN32ENG.CHM", path);
    // Clearing the key leaves nothing to join, so the fallback text is copied as it stands.
    client.Set(nullptr);
    GetClientFilePath("KN32ENG.CHM", "fallback", path, sizeof path);
    EXPECT_STREQ("fallback", path);
    char small[8];
    client.Set("C:\\Zarvo\\Client");
    // With an empty fallback, any non-empty result comes from the client folder. Seven characters
    // plus the NUL fill all 8 bytes.
    GetClientFilePath("KN32ENG.CHM", "", small, sizeof small);
    EXPECT_EQ(7u, strlen(small));  // cut to the buffer, never past it
}

} // namespace
