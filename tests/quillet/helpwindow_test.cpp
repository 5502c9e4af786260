// The help key as a user presses it: F1 in a dialog opens the platform's HTML Help on the dialog's
// page of the help file beside the program (QuilletENG.CHM or QuilletGER.CHM, built into the bin
// folder with the programs), and the client help opens on its start page. These cases check the help
// window that appears (its caption is the help file's title, its contents and page panes are there);
// which page HTML Help opened in it, they leave to check_help_key.py, which runs them with HTML Help's
// browser tracing its navigation and reads the trace: a line "help-key: LABEL" on the error output
// says where each key press begins.
#include "afx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "dialogframe.h"
#include "editserverdlg.h"
#include "jobconfigdlg.h"
#include "selectdlg.h"
#include "sheet.h"
#include "screen_capture.h"

using testsupport::DialogDriver;

namespace {

struct HelpWindowSeen {
    HWND window = nullptr;
    std::string caption;
    std::vector<std::string> contents;  // the top entries of the contents
    bool page = false;                  // the pane that shows the page
};

bool RunByTheTraceCheck()
{
    char flag[8] = {};
    return GetEnvironmentVariableA("QUILLET_HELP_KEY_CHECK", flag, sizeof flag) > 0;
}

void Mark(const std::string& label)
{
    fprintf(stderr, "help-key: %s\n", label.c_str());
    fflush(stderr);
}

BOOL CALLBACK FindHelpWindow(HWND window, LPARAM data)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (process != GetCurrentProcessId() || strcmp(name, "HH Parent") != 0 || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
}

struct ChildSearch {
    const char* name;
    HWND found;
};

BOOL CALLBACK FindVisibleChild(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<ChildSearch*>(data);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (strcmp(name, search->name) != 0 || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

// The visible child window of the class, among all descendants.
HWND VisibleChild(HWND parent, const char* className)
{
    ChildSearch search{className, nullptr};
    EnumChildWindows(parent, &FindVisibleChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND HelpWindowOfProcess()
{
    HWND found = nullptr;
    EnumWindows(&FindHelpWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

HelpWindowSeen ReadHelpWindow(HWND window)
{
    HelpWindowSeen seen;
    seen.window = window;
    seen.caption = DialogDriver::WindowText(window);
    seen.page = VisibleChild(window, "Shell Embedding") != nullptr;
    HWND tree = VisibleChild(window, "SysTreeView32");
    if (!tree) return seen;
    for (auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        char text[256] = {};
        TVITEMA entry{};
        entry.mask = TVIF_TEXT;
        entry.hItem = item;
        entry.pszText = text;
        entry.cchTextMax = sizeof text;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&entry));
        seen.contents.push_back(text);
    }
    return seen;
}

// Closed as its close box closes it. (HTML Help keeps a window destroyed by other means as its own,
// and opens no window for the next topic.)
void CloseHelpWindow(HWND help)
{
    SendMessageA(help, WM_CLOSE, 0, 0);
}

// F1 pressed and let go on the keyboard, as the platform's input sees it: the window with the focus
// gets it.
void PressF1(HWND dialog)
{
    SetForegroundWindow(dialog);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_F1;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

class HelpWindowTest : public testsupport::DialogTest {
protected:
    void SetUp() override
    {
        if (!RunByTheTraceCheck()) GTEST_SKIP() << "run by check_help_key.py, which reads HTML Help's trace";
        testsupport::DialogTest::SetUp();
    }
    void TearDown() override
    {
        if (HWND left = HelpWindowOfProcess()) CloseHelpWindow(left);
        testsupport::DialogTest::TearDown();
    }

    // Presses F1 in the dialog that `show` opens (a sheet: in its first page), after the steps
    // `before` took in it (each tried again until it returns true), waits for the help window, reads
    // it, keeps a picture of it and closes it and the dialog.
    template <class Show>
    HelpWindowSeen F1In(const std::string& label, Show show, const std::vector<std::function<bool(HWND)>>& before = {})
    {
        HelpWindowSeen seen;
        DialogDriver driver;
        for (const auto& step : before) {
            driver.Then([&step] {
                HWND dialog = DialogDriver::TopDialog();
                return dialog && step(dialog);
            });
        }
        driver.Then([&] {
            HWND dialog = DialogDriver::TopDialog();
            if (!dialog) return false;
            Mark(label);
            PressF1(dialog);
            return true;
        });
        driver.Then([&] {
            HWND help = HelpWindowOfProcess();
            if (!help) return false;
            seen = ReadHelpWindow(help);
            // What the screen shows of the help window, kept for a person to look at.
            RECT area{};
            if (GetWindowRect(help, &area)) testsupport::CaptureScreen(area, "help-" + label);
            CloseHelpWindow(help);
            return true;
        });
        driver.Then([&] {
            if (HWND dialog = DialogDriver::TopDialog()) DialogDriver::PressCancel(dialog);
            return true;
        });
        show();
        EXPECT_TRUE(driver.Finished()) << label << ": no help window after F1";
        return seen;
    }
};

TEST_F(HelpWindowTest, F1InADialogOpensItsPageOfTheHelpFileOfTheLanguage)
{
    struct Case {
        const char* language;
        const char* caption;  // the help file's title, which HTML Help shows as its caption
        const char* first;    // the first entry of its contents
    } const cases[] = {
        {"ENG", "Orlenta Quillet Help", "Start selection"},
        {"GER", "Orlenta Quillet Hilfe", "Startauswahl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        struct Dialog {
            const char* name;
            std::function<void()> show;
        };
        CSelectDlg select;
        CEditServerDlg server;
        CJobConfigDlg outbox;
        const Dialog dialogs[] = {
            {"select", [&] { select.DoModal(); }},
            {"server", [&] { server.DoModal(); }},
            {"outbox", [&] { outbox.DoModal(); }},
        };
        for (const Dialog& d : dialogs) {
            HelpWindowSeen seen = F1In(std::string(c.language) + "-" + d.name, d.show);
            EXPECT_EQ(c.caption, seen.caption) << d.name;
            ASSERT_FALSE(seen.contents.empty()) << d.name;
            EXPECT_EQ(c.first, seen.contents.front()) << d.name;
            EXPECT_TRUE(seen.page) << d.name;
        }
    }
}

// A page of the settings: F1 reaches the page that is shown, which opens its own topic.
TEST_F(HelpWindowTest, F1OnThePageOfTheSettingsOpensThatPage)
{
    SetLanguage("ENG");
    CSheet sheet("Orlenta Quillet", nullptr, 0);
    HelpWindowSeen seen = F1In("ENG-settings-general", [&] { sheet.DoModal(); });
    EXPECT_EQ("Orlenta Quillet Help", seen.caption);
    EXPECT_TRUE(seen.page);
}

// A click on a tab as the mouse makes it: the cursor on the tab, then the button.
void ClickTab(HWND sheet, int page)
{
    HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    RECT bounds{};
    SendMessageA(tabs, TCM_GETITEMRECT, page, reinterpret_cast<LPARAM>(&bounds));
    POINT at{(bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2};
    POINT screen = at;
    ClientToScreen(tabs, &screen);
    SetForegroundWindow(sheet);
    SetCursorPos(screen.x, screen.y);
    SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    SendMessageA(tabs, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

// Right after a click on a tab the tab strip has the focus, not the page: F1 there opens the topic of
// the page the click showed, for each page.
TEST_F(HelpWindowTest, F1OnTheTabStripOfTheSettingsOpensThePageShown)
{
    SetLanguage("ENG");
    const struct {
        int page;
        const char* label;
    } pages[] = {{0, "general"}, {1, "conflicts"}, {2, "confirmation"}, {3, "advanced"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.label);
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        const auto click = [&](HWND dialog) {
            ClickTab(dialog, p.page);
            return true;
        };
        const auto onTheTabStrip = [&](HWND dialog) {
            HWND tabs = reinterpret_cast<HWND>(SendMessageA(dialog, PSM_GETTABCONTROL, 0, 0));
            return tabs && GetFocus() == tabs && SendMessageA(tabs, TCM_GETCURSEL, 0, 0) == p.page;
        };
        HelpWindowSeen seen =
            F1In(std::string("ENG-settings-tab-") + p.label, [&] { sheet.DoModal(); }, {click, onTheTabStrip});
        EXPECT_EQ("Orlenta Quillet Help", seen.caption);
        EXPECT_TRUE(seen.page);
    }
}

// The client help, in the folder that ZARVO.INI names as the client's: no topic is its start page; a
// language without a help file of its own takes the English one.
TEST_F(HelpWindowTest, ClientHelpOpensItsStartPage)
{
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string folder(program);
    folder = folder.substr(0, folder.rfind('\\'));
    testsupport::IniKeyGuard directory("Common", "ClientDirectory");
    directory.Set(folder.c_str());
    testsupport::IniKeyGuard language("COMMON", "LANGUAGE");
    struct Case {
        const char* language;
        const char* caption;
        const char* entry;
    } const cases[] = {
        {"GER", "Norix Client Hilfe", "Norix Client"},
        {"FRA", "Norix Client Help", "Norix client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        language.Set(c.language);
        Mark(std::string("client-") + c.language);
        ShowClientHelp(-1, nullptr);
        HWND help = nullptr;
        for (int i = 0; i < 100 && !(help = HelpWindowOfProcess()); ++i) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            Sleep(50);
        }
        ASSERT_NE(nullptr, help);
        HelpWindowSeen seen = ReadHelpWindow(help);
        EXPECT_EQ(c.caption, seen.caption);
        ASSERT_FALSE(seen.contents.empty());
        EXPECT_EQ(c.entry, seen.contents.front());
        CloseHelpWindow(help);
    }
}

} // namespace
