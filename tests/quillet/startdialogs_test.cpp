// The start selection dialog, the server name dialog and the outbox options, driven by messages.
#include "afx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiveconfig.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "editserverdlg.h"
#include "jobconfigdlg.h"
#include "resource.h"
#include "selectdlg.h"

using testsupport::DialogDriver;
using testsupport::kClientServersKey;
using testsupport::kSettingsKey;

namespace {

// Registry paths the tests write before opening a dialog and read back afterwards; Archive1 is the
// job archive below the Jobs key.
constexpr char kJobsKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Jobs";
constexpr char kJobsArchiveKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Jobs\\Archive1";

// ---- Start selection -----------------------------------------------------------------------------

class SelectDialogTest : public testsupport::DialogTest {};

// From the start selection into the sheet: the outbox row's options switch the hold option, and
// once the change is in effect the sheet is confirmed or cancelled.
void ChangeOutboxHoldInTheSheet(DialogDriver& driver, bool confirm)
{
    // The steps are queued in order on the driver. First, the selection dialog chooses the
    // configuration and is confirmed, which opens the sheet.
    driver.OnDialog("Orlenta Quillet", [](HWND dialog) {
        DialogDriver::Click(dialog, IDC_SELECT_CONFIG);
        DialogDriver::PressOk(dialog);
    });
    // The sheet: select the outbox row and open its options.
    driver.Then([] {
        HWND sheet = DialogDriver::TopDialog();
        // The null checks chain, so a missing sheet, page or list yields false instead of a call
        // on a null handle.
        HWND page = sheet ? reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
        HWND list = page ? GetDlgItem(page, IDC_SYNC_LIST) : nullptr;
        if (!list) return false;
        // Row 1 is the outbox row. Both the item state and the selection mark are set so that the
        // Properties handler finds it as the chosen row.
        ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_SetSelectionMark(list, 1);
        // The click is posted, not sent, because its handler opens the modal Outbox dialog; a sent
        // message would not return until that dialog closed, and this step would block.
        PostMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_SYNC_PROPERTIES, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_SYNC_PROPERTIES)));
        return true;
    });
    driver.OnDialog("Outbox", [](HWND dialog) {
        DialogDriver::Click(dialog, IDC_JOB_USER_HOLD);
        DialogDriver::PressOk(dialog);
    });
    // This step only confirms or cancels once the first job's WaitFlag has gone false. That needs
    // a first job whose flag was true before the toggle; with no jobs it returns false.
    driver.Then([confirm] {
        HWND sheet = DialogDriver::TopDialog();
        if (!sheet || !Jobs.GetSize() || Jobs.GetAt(0)->WaitFlag) return false;
        if (confirm)
            DialogDriver::PressOk(sheet);
        else
            DialogDriver::PressCancel(sheet);
        return true;
    });
}

TEST_F(SelectDialogTest, SynchronisationIsPreselectedAndEndsTheDialogWith1047)
{
    // Both languages run in one test, each with a fresh dialog and driver.
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        std::string syncText, configText;
        bool syncChecked = false, configChecked = true;
        CSelectDlg select;
        DialogDriver driver;
        driver.OnDialog("Orlenta Quillet", [&](HWND dialog) {
            syncChecked = DialogDriver::Checked(dialog, IDC_SELECT_SYNC);
            configChecked = DialogDriver::Checked(dialog, IDC_SELECT_CONFIG);
            syncText = DialogDriver::WindowText(GetDlgItem(dialog, IDC_SELECT_SYNC));
            configText = DialogDriver::WindowText(GetDlgItem(dialog, IDC_SELECT_CONFIG_TEXT));
            DialogDriver::PressOk(dialog);
        });
        // Pressing OK with the preselected radio ends DoModal with SynchronisationChosen, not
        // IDOK.
        EXPECT_EQ(CSelectDlg::SynchronisationChosen, select.DoModal());
        EXPECT_TRUE(syncChecked);
        EXPECT_FALSE(configChecked);
        if (std::string(language) == "GER") {
            EXPECT_EQ("Synchronisation", syncText);
            EXPECT_EQ("Hiermit starten Sie die Konfiguration, in der Sie die Einstellungen vornehmen k\xF6nnen.",
                      configText);
        } else {
            EXPECT_EQ("Synchronization", syncText);
            EXPECT_EQ("Herewith you start the configuration in which you can take up the settings.", configText);
        }
    }
}

TEST_F(SelectDialogTest, CancelEndsWithCancel)
{
    CSelectDlg select;
    DialogDriver driver;
    driver.OnDialog("Orlenta Quillet", [](HWND dialog) { DialogDriver::PressCancel(dialog); });
    EXPECT_EQ(IDCANCEL, select.DoModal());
}

TEST_F(SelectDialogTest, NoChoiceAsksForOneAndStaysOpen)
{
    CSelectDlg select;
    bool stillOpen = false;
    DialogDriver driver;
    driver.OnDialog("Orlenta Quillet", [](HWND dialog) {
        // Unchecking the preselected radio leaves no choice. OK then shows a message box instead
        // of closing, and the second handler finds the same dialog again.
        CheckDlgButton(dialog, IDC_SELECT_SYNC, BST_UNCHECKED);
        DialogDriver::PressOk(dialog);
    });
    driver.OnDialog("Orlenta Quillet", [&](HWND dialog) {
        stillOpen = IsWindowVisible(dialog) != FALSE;
        DialogDriver::PressCancel(dialog);
    });
    EXPECT_EQ(IDCANCEL, select.DoModal());
    EXPECT_TRUE(stillOpen);
    // Exactly one message box is expected, the one from the first OK.
    auto boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Make a selection.", boxes[0].text);
    EXPECT_EQ("Orlenta Quillet", boxes[0].title);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONINFORMATION), boxes[0].style);
}

// The outbox option changed in the sheet and the sheet cancelled: nothing of it may stay in
// effect for a run chosen afterwards.
TEST_F(SelectDialogTest, CancelledConfigurationDropsEveryChangedGroupTheOutboxIncluded)
{
    // A stored job with WaitFlag 1 is loaded into memory first, so the sheet starts from a held
    // outbox.
    WriteText(kJobsArchiveKey, "Path", "jobs-archive");
    WriteNumber(kJobsArchiveKey, "WaitFlag", 1);
    WriteNumber(kSettingsKey, "Attachments", 1);
    LoadArchiveSettings();
    ASSERT_EQ(1, Jobs.GetSize());
    ASSERT_TRUE(Jobs.GetAt(0)->WaitFlag);

    // -1 marks that the step never ran, which tells a skipped step apart from an empty list.
    INT_PTR jobsWhileOpen = -1;
    CSelectDlg select;
    DialogDriver driver;
    ChangeOutboxHoldInTheSheet(driver, false);
    // The step waits until the selection dialog is on top again, recognised by its IDC_SELECT_SYNC
    // control; until then the sheet is still open.
    driver.Then([&] {
        HWND dialog = DialogDriver::TopDialog();
        if (!dialog || GetDlgItem(dialog, IDC_SELECT_SYNC) == nullptr) return false;
        jobsWhileOpen = Jobs.GetSize();
        DialogDriver::PressCancel(dialog);
        return true;
    });
    EXPECT_EQ(IDCANCEL, select.DoModal());
    EXPECT_TRUE(driver.Finished());
    // After the cancelled sheet, both Jobs and Mail are empty while the selection dialog is still
    // open.
    EXPECT_EQ(0, jobsWhileOpen);
    EXPECT_EQ(0, Mail.GetSize());
    // What the start-up does before a run: the stored configuration comes back.
    LoadArchiveSettings();
    ASSERT_EQ(1, Jobs.GetSize());
    EXPECT_TRUE(Jobs.GetAt(0)->WaitFlag);
    EXPECT_EQ("1", Read(kJobsArchiveKey, "WaitFlag"));
}

TEST_F(SelectDialogTest, ConfirmedConfigurationKeepsTheOutboxChangeAndStoresIt)
{
    WriteText(kJobsArchiveKey, "Path", "jobs-archive");
    WriteNumber(kJobsArchiveKey, "WaitFlag", 1);
    WriteText(kSettingsKey, "NorixServer", "srv");
    LoadArchiveSettings();

    CSelectDlg select;
    DialogDriver driver;
    ChangeOutboxHoldInTheSheet(driver, true);
    driver.Then([] {
        HWND dialog = DialogDriver::TopDialog();
        if (!dialog || GetDlgItem(dialog, IDC_SELECT_SYNC) == nullptr) return false;
        DialogDriver::PressCancel(dialog);
        return true;
    });
    select.DoModal();
    EXPECT_TRUE(driver.Finished());
    ASSERT_EQ(1, Jobs.GetSize());
    // Confirming keeps the toggle in memory and writes it, so the stored WaitFlag changes from 1
    // to 0.
    EXPECT_FALSE(Jobs.GetAt(0)->WaitFlag);
    EXPECT_EQ("0", Read(kJobsArchiveKey, "WaitFlag"));
}

// ---- Server name ---------------------------------------------------------------------------------

class ServerDialogTest : public testsupport::DialogTest {};

TEST_F(ServerDialogTest, ClientServerIsOfferedAndStoredAsServerAndFirstListEntry)
{
    // Only the client's current server is set, so the dialog offers it although no list entries
    // exist.
    WriteText(kClientServersKey, "CurrentServer", "client.example");
    CEditServerDlg dialog;
    std::string shown, prompt;
    std::vector<std::string> list{"(not read)"};
    DialogDriver driver;
    driver.OnDialog("Orlenta Quillet", [&](HWND window) {
        shown = DialogDriver::WindowText(GetDlgItem(window, IDC_EDIT_SERVER_COMBO));
        prompt = DialogDriver::WindowText(GetDlgItem(window, IDC_EDIT_SERVER_TEXT));
        list = DialogDriver::ComboEntries(GetDlgItem(window, IDC_EDIT_SERVER_COMBO));
        DialogDriver::PressOk(window);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ("client.example", shown);
    EXPECT_EQ("Indicate the Norix Server which your Pocket PC shall be synchronized with.", prompt);
    // The drop-down stays empty, yet OK stores the offered name as NorixServer and as the first
    // list entry.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ("client.example", std::string(dialog.NorixServer));
    EXPECT_EQ("client.example", Read(kSettingsKey, "NorixServer"));
    EXPECT_EQ("client.example", Read(kSettingsKey, "LastNorixServer1"));
    EXPECT_EQ("", Read(kSettingsKey, "LastNorixServer2"));
}

TEST_F(ServerDialogTest, KnownServerInAnotherCaseKeepsTheListOrder)
{
    const char* stored[] = {"zulu", "Mike.Example", "alpha"};
    for (int i = 0; i < 3; ++i)
        WriteText(kSettingsKey, ("LastNorixServer" + std::to_string(i + 1)).c_str(), stored[i]);
    CEditServerDlg dialog;
    std::vector<std::string> list;
    DialogDriver driver;
    driver.OnDialog("Orlenta Quillet", [&](HWND window) {
        list = DialogDriver::ComboEntries(GetDlgItem(window, IDC_EDIT_SERVER_COMBO));
        // The typed name matches "Mike.Example" only when case is ignored. It is then taken as
        // known, so the stored order zulu, Mike.Example, alpha stays unchanged, and NorixServer
        // gets the typed spelling.
        SetDlgItemTextA(window, IDC_EDIT_SERVER_COMBO, "mike.EXAMPLE");
        DialogDriver::PressOk(window);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    // The drop-down list is sorted; the stored list keeps its order.
    EXPECT_EQ((std::vector<std::string>{"alpha", "Mike.Example", "zulu"}), list);
    EXPECT_EQ("mike.EXAMPLE", Read(kSettingsKey, "NorixServer"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stored[i], Read(kSettingsKey, ("LastNorixServer" + std::to_string(i + 1)).c_str()));
}

TEST_F(ServerDialogTest, EmptyNameAsksAgainAndCancelWritesNothing)
{
    CEditServerDlg dialog;
    bool stillOpen = false;
    DialogDriver driver;
    // OK on the empty name shows a box and keeps the dialog open; the second handler then types a
    // name and cancels.
    driver.OnDialog("Orlenta Quillet", [](HWND window) { DialogDriver::PressOk(window); });
    driver.OnDialog("Orlenta Quillet", [&](HWND window) {
        stillOpen = IsWindowVisible(window) != FALSE;
        SetDlgItemTextA(window, IDC_EDIT_SERVER_COMBO, "typed.example");
        DialogDriver::PressCancel(window);
    });
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(stillOpen);
    auto boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Indicate the Norix Server which your\nPocket PC shall be synchronized with.", boxes[0].text);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), boxes[0].style);
    // "(missing)" means that neither value was written at any point.
    EXPECT_EQ("(missing)", Read(kSettingsKey, "NorixServer"));
    EXPECT_EQ("(missing)", Read(kSettingsKey, "LastNorixServer1"));
}

// ---- Outbox options ------------------------------------------------------------------------------

class OutboxDialogTest : public testsupport::DialogTest {};

TEST_F(OutboxDialogTest, ShowsAndSetsTheFirstJobsArchivesUserHoldInMemory)
{
    // Each case names the stored flag, whether the option is clicked, the closing button, the
    // check state expected on opening, and the first job's flag expected after closing.
    struct Case {
        bool stored;
        bool click;
        int button;
        bool shown;
        bool after;
    };
    // Case one: a stored true flag, clicked, OK, gives false. Case three: the same with Cancel
    // keeps true. Case four: OK without a click keeps false.
    const Case cases[] = {
        {true, true, IDOK, true, false},
        {false, true, IDOK, false, true},
        {true, true, IDCANCEL, true, true},
        {false, false, IDOK, false, false},
    };
    for (const Case& c : cases) {
        // The archive groups are emptied between cases, so each case starts with exactly two fresh
        // jobs.
        testsupport::EmptyArchiveGroups();
        auto* first = new ArchiveEntry;
        first->WaitFlag = c.stored;
        Jobs.Add(first);
        auto* second = new ArchiveEntry;
        Jobs.Add(second);
        // shown starts opposite to the expected value, so a handler that never ran fails the
        // check.
        bool shown = !c.shown;
        std::string group;
        CJobConfigDlg dialog;
        DialogDriver driver;
        driver.OnDialog("Outbox", [&](HWND window) {
            shown = DialogDriver::Checked(window, IDC_JOB_USER_HOLD);
            group = DialogDriver::WindowText(GetDlgItem(window, IDC_JOB_GROUP));
            if (c.click) DialogDriver::Click(window, IDC_JOB_USER_HOLD);
            // Posting WM_COMMAND with the button id closes the dialog after the handler returns,
            // and DoModal returns that id.
            PostMessageA(window, WM_COMMAND, c.button, 0);
        });
        EXPECT_EQ(c.button, dialog.DoModal());
        EXPECT_EQ(c.shown, shown);
        EXPECT_EQ("Jobs", group);
        EXPECT_EQ(c.after, Jobs.GetAt(0)->WaitFlag);
        // The second job is never touched; only the first job's flag follows the option.
        EXPECT_FALSE(Jobs.GetAt(1)->WaitFlag);
    }
    // The flag changes in memory only, and the Jobs key gets no IsGroupActive value from the
    // dialog.
    EXPECT_EQ("(missing)", Read(kJobsKey, "IsGroupActive"));  // nothing stored by the dialog
}

TEST_F(OutboxDialogTest, EmptyJobsGroupShowsTheOptionClearedAndOkChangesNothing)
{
    SetLanguage("GER");
    // shown starts true, so the check below proves the option was really shown cleared.
    bool shown = true;
    std::string option;
    CJobConfigDlg dialog;
    DialogDriver driver;
    driver.OnDialog("Postausgang", [&](HWND window) {
        shown = DialogDriver::Checked(window, IDC_JOB_USER_HOLD);
        option = DialogDriver::WindowText(GetDlgItem(window, IDC_JOB_USER_HOLD));
        DialogDriver::Click(window, IDC_JOB_USER_HOLD);
        DialogDriver::PressOk(window);
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_FALSE(shown);
    EXPECT_EQ("Auftr\xE4ge vom Pocket PC im Kerno Orlenta mit \xBBUser Hold\xAB einstellen", option);
    // With no jobs, clicking the option and pressing OK still adds no job.
    EXPECT_EQ(0, Jobs.GetSize());
}

} // namespace
