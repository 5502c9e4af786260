// Pictures of the selection dialog, the settings pages and the two small dialogs in both languages,
// for a person to look at when a layout or a text changes. Taken only when QUILLET_SCREENSHOT_DIR
// names a folder (a Windows path); the pictures are BMP files and stay out of the repository.
#include "afx.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archiveconfig.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "editserverdlg.h"
#include "jobconfigdlg.h"
#include "selectdlg.h"
#include "sheet.h"
#include "window_picture.h"

using testsupport::DialogDriver;
using testsupport::Pause;
using testsupport::SaveWindowPicture;
using testsupport::ScreenshotFolder;

namespace {

// Fixture that combines the dialog test base with a string parameter: the language code, given to
// SetLanguage and put into each picture's file name.
class Screenshots : public testsupport::DialogTest, public ::testing::WithParamInterface<const char*> {};

// Each dialog is shown with DoModal, and a DialogDriver set up beforehand does the work inside it:
// a Pause, then a step that saves the picture and presses Cancel so that DoModal returns. A step
// returns false while there is no dialog to act on yet.
TEST_P(Screenshots, OfEveryDialogOfTheSettings)
{
    std::string folder = ScreenshotFolder();
    // An empty folder name skips the test, so no pictures are written anywhere.
    if (folder.empty()) GTEST_SKIP() << "QUILLET_SCREENSHOT_DIR is not set";
    const std::string language = GetParam();
    SetLanguage(language.c_str());
    // For example, folder "C:\shots", what "select" and language "GER" give
    // "C:\shots\select_GER.bmp".
    auto name = [&](const char* what) { return folder + "\\" + what + "_" + language + ".bmp"; };

    {
        CSelectDlg select;
        DialogDriver driver;
        driver.Then(Pause()).Then([&] {
            HWND dialog = DialogDriver::TopDialog();
            if (!dialog) return false;
            SaveWindowPicture(dialog, name("select"));
            DialogDriver::PressCancel(dialog);
            return true;
        });
        select.DoModal();
    }
    {
        // A job entry with WaitFlag set, and the server names in the settings key, are put in
        // place before the sheet is built and shown.
        auto* jobs = new ArchiveEntry;
        jobs->WaitFlag = true;
        Jobs.Add(jobs);
        WriteText(testsupport::kSettingsKey, "NorixServer", "norix.example");
        WriteText(testsupport::kSettingsKey, "LastNorixServer1", "norix.example");
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        const char* pages[] = {"page1_general", "page2_conflicts", "page3_confirmation", "page4_advanced"};
        // Per page, one step makes it active, then a Pause and a picture step follow. The picture
        // is taken after the switch, not with it. The index is captured by value because the loop
        // has moved on by the time the steps run. The sheet and pages stay alive by reference
        // because DoModal runs in this same scope.
        for (int index = 0; index < 4; ++index) {
            driver.Then([&, index] {
                if (!sheet.GetSafeHwnd()) return false;
                sheet.SetActivePage(index);
                // On the first page, list row 1 (the second row) is selected and focused, so its
                // picture shows a selection.
                if (index == 0) sheet.m_pageSynchronise.m_list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED,
                                                                            LVIS_SELECTED | LVIS_FOCUSED);
                return true;
            });
            driver.Then(Pause()).Then([&, index] {
                SaveWindowPicture(sheet.GetSafeHwnd(), name(pages[index]));
                return true;
            });
        }
        // Queued after all four pictures, this step cancels the sheet and ends its DoModal.
        driver.Then([&] {
            DialogDriver::PressCancel(sheet.GetSafeHwnd());
            return true;
        });
        sheet.DoModal();

        // The outbox dialog gets a driver of its own and opens only after the sheet has closed.
        CJobConfigDlg outbox;
        DialogDriver outboxDriver;
        outboxDriver.Then(Pause()).Then([&] {
            HWND dialog = DialogDriver::TopDialog();
            if (!dialog) return false;
            SaveWindowPicture(dialog, name("outbox"));
            DialogDriver::PressCancel(dialog);
            return true;
        });
        outbox.DoModal();
    }
    {
        // CurrentServer is written before the dialog is built, so the value is in place when it
        // opens.
        WriteText(testsupport::kClientServersKey, "CurrentServer", "norix.example");
        CEditServerDlg server;
        DialogDriver driver;
        driver.Then(Pause()).Then([&] {
            HWND dialog = DialogDriver::TopDialog();
            if (!dialog) return false;
            SaveWindowPicture(dialog, name("server"));
            DialogDriver::PressCancel(dialog);
            return true;
        });
        server.DoModal();
    }
}

// Two instances, "GER" and "ENG", so each dialog is pictured once per language.
INSTANTIATE_TEST_SUITE_P(BothLanguages, Screenshots, ::testing::Values("GER", "ENG"));

} // namespace
