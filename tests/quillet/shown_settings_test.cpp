// The selection dialog, the settings pages and the two small settings dialogs as the screen shows
// them, in both languages: every text fits and shows, nothing lies over anything else. The
// pictures stay in the screenshot folder for a person to look at.
#include "afx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiveconfig.h"
#include "dialog_checks.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "editserverdlg.h"
#include "jobconfigdlg.h"
#include "selectdlg.h"
#include "sheet.h"

using testsupport::DialogDriver;
using testsupport::Pause;
using testsupport::ShownProblems;

namespace {

BOOL CALLBACK NoteFont(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

// The dialogs are laid out for the platform's dialog font, which "MS Shell Dlg" stands for, and
// their title bars draw their buttons with the platform's symbol font: both come with the setup.
class DialogFonts : public testsupport::DialogTest {};

TEST_F(DialogFonts, TheDialogsGetTheFontsTheirLayoutsAreMadeFor)
{
    HDC screen = GetDC(nullptr);
    for (const char* face : {"Tahoma", "Marlett"}) {
        LOGFONTA wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        lstrcpynA(wanted.lfFaceName, face, LF_FACESIZE);
        bool found = false;
        EnumFontFamiliesExA(screen, &wanted, &NoteFont, reinterpret_cast<LPARAM>(&found), 0);
        EXPECT_TRUE(found) << face << " is not installed";
    }
    ReleaseDC(nullptr, screen);

    CSelectDlg select;
    std::string face;
    DialogDriver driver;
    driver.Then([&] {
        HWND dialog = DialogDriver::TopDialog();
        if (!dialog) return false;
        HDC dc = GetDC(dialog);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
        // The family of the font the system picked, not the name the dialog asked for.
        std::vector<char> metrics(GetOutlineTextMetricsA(dc, 0, nullptr) + 1);
        auto* outline = reinterpret_cast<OUTLINETEXTMETRICA*>(metrics.data());
        if (metrics.size() > sizeof *outline && GetOutlineTextMetricsA(dc, static_cast<UINT>(metrics.size()), outline))
            face = metrics.data() + reinterpret_cast<UINT_PTR>(outline->otmpFamilyName);
        SelectObject(dc, old);
        ReleaseDC(dialog, dc);
        DialogDriver::PressCancel(dialog);
        return true;
    });
    select.DoModal();
    EXPECT_EQ("Tahoma", face);
}

class SettingsShown : public testsupport::DialogTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Looks at the window as the screen shows it now, kept as <what>_<language>.png.
    void Look(HWND window, const std::string& what)
    {
        for (const std::string& problem : ShownProblems(window, what + "_" + GetParam()))
            m_problems += what + ": " + problem + "\n";
    }
    void LookAt(CDialog& dialog, const std::string& what)
    {
        m_problems += testsupport::LookAtModal(dialog, what + "_" + GetParam());
    }

    std::string m_problems;
};

TEST_P(SettingsShown, EveryDialogShowsAllItsTextsAndButtonsUncovered)
{
    SetLanguage(GetParam());
    {
        CSelectDlg select;
        LookAt(select, "select");
    }
    auto* jobs = new ArchiveEntry;
    jobs->WaitFlag = true;
    Jobs.Add(jobs);
    WriteText(testsupport::kSettingsKey, "NorixServer", "norix.example");
    WriteText(testsupport::kSettingsKey, "LastNorixServer1", "norix.example");
    {
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        const char* pages[] = {"page1_general", "page2_conflicts", "page3_confirmation", "page4_advanced"};
        for (int index = 0; index < 4; ++index) {
            driver.Then([&, index] {
                if (!sheet.GetSafeHwnd()) return false;
                sheet.SetActivePage(index);
                // "Outbox" chosen, so that "Properties..." is enabled.
                if (index == 0)
                    sheet.m_pageSynchronise.m_list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED,
                                                                LVIS_SELECTED | LVIS_FOCUSED);
                return true;
            });
            driver.Then(Pause()).Then([&, index] {
                Look(sheet.GetSafeHwnd(), pages[index]);
                return true;
            });
        }
        driver.Then([&] {
            DialogDriver::PressCancel(sheet.GetSafeHwnd());
            return true;
        });
        sheet.DoModal();
        EXPECT_TRUE(driver.Finished());
    }
    {
        CJobConfigDlg outbox;
        LookAt(outbox, "outbox");
    }
    {
        WriteText(testsupport::kClientServersKey, "CurrentServer", "norix.example");
        CEditServerDlg server;
        LookAt(server, "server");
    }
    EXPECT_EQ("", m_problems);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, SettingsShown, ::testing::Values("GER", "ENG"));

} // namespace
