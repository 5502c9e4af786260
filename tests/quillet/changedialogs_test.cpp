// The summary of a run, the change confirmation of an archive entry and its details, driven by
// messages in both languages.
#include "afx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "changedlgs.h"
#include "conflictdlgs.h"
#include "detailsdlgs.h"
#include "dialogframe.h"
#include "dialog_checks.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "mailmessage.h"
#include "resource.h"
#include "rundialog_helpers.h"
#include "statisticsdlg.h"
#include "syncrecords.h"

using namespace testsupport;

namespace {

// Returns true when part occurs anywhere in text. An empty part always counts as found, because
// std::string::find of an empty string returns 0.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Position of `part` in `text`, npos when missing; for checking the order of rows.
size_t At(const std::string& text, const std::string& part) { return text.find(part); }

// The Quillet settings stay as they were: none of these dialogs stores anything.
class RunDialogTest : public DialogTest {
protected:
    // Runs after the body of every test in the derived fixtures. The checks come before
    // DialogTest::TearDown, so they see the settings exactly as the test's dialogs left them.
    void TearDown() override
    {
        // Read is expected to answer with the "(missing)" marker for both values, meaning neither
        // the WhoIsRight nor the ConfirmEdit value was written during the test.
        EXPECT_EQ("(missing)", Read(kSettingsKey, "WhoIsRight"));
        EXPECT_EQ("(missing)", Read(kSettingsKey, "ConfirmEdit"));
        HKEY key;
        // The whole key under HKEY_CURRENT_USER must be absent, not just the two values checked
        // above, so any stored setting under it fails the test.
        bool exists = RegOpenKeyExA(HKEY_CURRENT_USER, kQuilletKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        // A handle exists only when the open succeeded, so it is closed only in that case.
        if (exists) RegCloseKey(key);
        EXPECT_FALSE(exists) << "a dialog of the run wrote settings";
        DialogTest::TearDown();
    }
};

// ---- Summary -------------------------------------------------------------------------------------

struct SummaryView {
    // Texts read from the live dialog. The panel fields hold the full HTML that LongText returns
    // for each panel control.
    std::string caption, message, leftPanel, rightPanel, serverGroup, deviceGroup;
    bool serverGroupShown = false, deviceGroupShown = false;
    // Outer pixel sizes of the whole dialog and of each panel. They stay zero when a panel control
    // is missing.
    SIZE dialog{}, leftPanelSize{}, rightPanelSize{};
    RECT serverGroupPlace{}, deviceGroupPlace{}, ok{}, client{};
    // Pixel size the dialog template would give, including the window frame. It is compared with
    // dialog when nothing is listed.
    SIZE resourceSize{};
};

// Opens CStatisticsDlg modally for the given counters. One driver step reads every control once
// the window is up and then presses OK. DoModal blocks until that step closes the dialog, and the
// view, captured by reference, is returned filled.
SummaryView ShowSummary(const SyncStatisticsBlock& statistics)
{
    SummaryView view;
    CStatisticsDlg dialog;
    dialog.m_statistics = statistics;
    DialogDriver driver;
    // Everything is read before PressOk, because the controls are gone once the dialog ends.
    driver.Then(WhenUp([&](HWND d) {
        view.caption = DialogDriver::WindowText(d);
        view.message = ItemText(d, IDC_STAT_MESSAGE);
        HWND left = GetDlgItem(d, IDC_STAT_PANEL_LEFT), right = GetDlgItem(d, IDC_STAT_PANEL_RIGHT);
        view.leftPanel = LongText(left);
        view.rightPanel = LongText(right);
        // Sizes are taken only for controls that exist, so a missing panel leaves a zero size
        // rather than a call on a null handle.
        if (left) view.leftPanelSize = OuterSize(left);
        if (right) view.rightPanelSize = OuterSize(right);
        view.serverGroup = ItemText(d, IDC_STAT_SERVER_GROUP);
        view.deviceGroup = ItemText(d, IDC_STAT_DEVICE_GROUP);
        view.serverGroupShown = Shown(d, IDC_STAT_SERVER_GROUP);
        view.deviceGroupShown = Shown(d, IDC_STAT_DEVICE_GROUP);
        view.serverGroupPlace = ChildPlace(d, IDC_STAT_SERVER_GROUP);
        view.deviceGroupPlace = ChildPlace(d, IDC_STAT_DEVICE_GROUP);
        view.ok = ChildPlace(d, IDOK);
        GetClientRect(d, &view.client);
        view.dialog = OuterSize(d);
        // The rectangle is in dialog units. MapDialogRect converts it to client pixels for this
        // dialog's font, and AdjustWindowRectEx then adds the frame for the dialog's current style
        // without a menu, so the result compares directly with OuterSize.
        RECT units = {0, 0, 255, 79};
        MapDialogRect(d, &units);
        AdjustWindowRectEx(&units, GetWindowLongA(d, GWL_STYLE), FALSE, GetWindowLongA(d, GWL_EXSTYLE));
        view.resourceSize = SIZE{units.right - units.left, units.bottom - units.top};
        DialogDriver::PressOk(d);
    }));
    // The driver step must have pressed OK for DoModal to return IDOK. Finished is checked only
    // afterwards, once DoModal has returned.
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_TRUE(driver.Finished());
    return view;
}

class SummaryTest : public RunDialogTest {};

// With no count above zero, neither group is shown, both panels stay empty and the dialog keeps
// its template size.
TEST_F(SummaryTest, NothingToCountShowsTheNoChangesTextAtTheResourceSize)
{
    SyncStatisticsBlock statistics{};
    // A negative count produces no row, exactly like zero.
    statistics.Mail.NewForDevice = -1;  // corrected below zero by a resolved conflict
    statistics.Tasks.ChangedOnServer = 0;
    // SetLanguage runs before each ShowSummary, so every pass builds a fresh dialog with that
    // language's strings.
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        SummaryView view = ShowSummary(statistics);
        bool english = std::string(language) == "ENG";
        EXPECT_EQ(english ? "Synchronization completed successfully" : "Synchronisation erfolgreich abgeschlossen",
                  view.caption);
        EXPECT_EQ(english ? "The synchronization has been completed successfully.\nNo changes were made."
                          : "Die Synchronisation wurde erfolgreich abgeschlossen.\nEs wurden keine \xC4nderungen vorgenommen.",
                  view.message);
        EXPECT_FALSE(view.serverGroupShown);
        EXPECT_FALSE(view.deviceGroupShown);
        EXPECT_EQ("", view.leftPanel);
        EXPECT_EQ("", view.rightPanel);
        // Equal sizes show that the dialog was not resized when there was nothing to list.
        EXPECT_EQ(view.resourceSize.cx, view.dialog.cx);
        EXPECT_EQ(view.resourceSize.cy, view.dialog.cy);
    }
}

// A single count on the handheld side shows only the device group. That group takes the first
// slot, and its one table uses the wide 280 layout.
TEST_F(SummaryTest, OneNewContactOnTheHandheldIsOneTableUnderPocketPc)
{
    SyncStatisticsBlock statistics{};
    statistics.Addresses.NewForDevice = 1;
    SummaryView view = ShowSummary(statistics);
    EXPECT_EQ("The synchronization has been completed successfully. The following actions have been processed:",
              view.message);
    EXPECT_TRUE(view.deviceGroupShown);
    EXPECT_FALSE(view.serverGroupShown);
    EXPECT_EQ("Pocket PC", view.deviceGroup);
    EXPECT_TRUE(Contains(view.leftPanel, "width='280'"));
    EXPECT_TRUE(Contains(view.leftPanel, "<TR><TD colSpan ='2'>Addresses:</TD></TR>"));
    EXPECT_TRUE(Contains(view.leftPanel, "<TR><TD width='40' align='right'>1</TD><TD width='130'><b>New entry</b></TD></TR>"));
    // Kinds whose counts are all zero get no heading.
    EXPECT_FALSE(Contains(view.leftPanel, "eMails"));
    EXPECT_EQ("", view.rightPanel);
    // Height 20 + 16 + 16 = 52: the panel 268 x 42, the dialog 328 x 242, the group 293 x 67.
    EXPECT_EQ(268, view.leftPanelSize.cx);
    EXPECT_EQ(42, view.leftPanelSize.cy);
    EXPECT_EQ(328, view.dialog.cx);
    EXPECT_EQ(242, view.dialog.cy);
    // As the only group, the device group sits at the left slot, x 14, not at x 200 where it sits
    // when both groups are shown.
    EXPECT_EQ(14, view.deviceGroupPlace.left);
    EXPECT_EQ(60, view.deviceGroupPlace.top);
    EXPECT_EQ(293, view.deviceGroupPlace.right - view.deviceGroupPlace.left);
    EXPECT_EQ(67, view.deviceGroupPlace.bottom - view.deviceGroupPlace.top);
    EXPECT_EQ(231, view.ok.left);
    // 52 + 10 + 106 gives 168: the OK button moves down with the content height.
    EXPECT_EQ(52 + 10 + 106, view.ok.top);
}

// Within one kind, rows for changes come before deletions, and the kinds keep a fixed order with
// eMails before Calendar.
TEST_F(SummaryTest, RowsComeInTheOrderChangesDeletionsAndOnlyCountsAboveZero)
{
    SyncStatisticsBlock statistics{};
    statistics.Mail.ChangedOnServer = 2;
    statistics.Mail.DeletedOnServer = 1;
    statistics.Dates.NewForServer = 3;
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        bool english = std::string(language) == "ENG";
        SummaryView view = ShowSummary(statistics);
        // The server group's caption is the same in both languages.
        EXPECT_EQ("Kerno Orlenta", view.serverGroup);
        EXPECT_TRUE(view.serverGroupShown);
        EXPECT_FALSE(view.deviceGroupShown);
        const std::string& html = view.leftPanel;
        std::string changes = english ? "<b>Changes</b>" : "<b>\xC4nderungen</b>";
        std::string deletion = english ? "<b>Deletion</b>" : "<b>L\xF6schung</b>";
        std::string calendar = english ? "Calendar:" : "Kalender:";
        std::string newEntries = english ? "<b>New entries</b>" : "<b>Neue Eintr\xE4ge</b>";
        // Asserted first, because a missing heading would give npos and make the order checks
        // below meaningless.
        ASSERT_NE(std::string::npos, At(html, "eMails:"));
        // Each row is laid out as its count cell followed by its label cell, so the count is found
        // before the label.
        EXPECT_LT(At(html, "eMails:"), At(html, ">2</TD>"));
        EXPECT_LT(At(html, ">2</TD>"), At(html, changes));
        EXPECT_LT(At(html, changes), At(html, ">1</TD>"));
        EXPECT_LT(At(html, ">1</TD>"), At(html, deletion));
        EXPECT_LT(At(html, deletion), At(html, calendar));
        EXPECT_LT(At(html, calendar), At(html, newEntries));
        // Two headings and three rows: 20 + 5 * 16 = 100, the panel 100 + 10 - 20 high.
        EXPECT_EQ(90, view.leftPanelSize.cy);
        // Both tables and the document are closed at the end of the panel HTML.
        EXPECT_TRUE(Contains(html, "</TABLE></TD></TR></TABLE></body></html>"));
    }
}

// Counts on both sides give two 180-wide tables. Both groups take the height of the taller side so
// they line up.
TEST_F(SummaryTest, CountsOnBothSidesShowTwoNarrowTablesOfTheTallerHeight)
{
    SyncStatisticsBlock statistics{};
    statistics.Mail.NewForServer = 12345;
    statistics.Tasks.ChangedOnDevice = 1;
    statistics.Tasks.DeletedOnDevice = 4;
    SummaryView view = ShowSummary(statistics);
    EXPECT_TRUE(view.serverGroupShown);
    EXPECT_TRUE(view.deviceGroupShown);
    EXPECT_EQ("Kerno Orlenta", view.serverGroup);
    EXPECT_EQ("Pocket PC", view.deviceGroup);
    EXPECT_TRUE(Contains(view.leftPanel, "width='180'"));
    EXPECT_TRUE(Contains(view.rightPanel, "width='180'"));
    // The expected number is built with ThousandsSeparator() instead of a fixed character, so the
    // check follows the separator the dialog uses for 12345.
    EXPECT_TRUE(Contains(view.leftPanel, ">12" + ThousandsSeparator() + "345</TD>"));
    EXPECT_TRUE(Contains(view.rightPanel, "Tasks:"));
    // Tasks are counted only on the handheld side, so they appear only in the right panel.
    EXPECT_FALSE(Contains(view.leftPanel, "Tasks:"));
    // Server 20 + 32 = 52, handheld 20 + 48 = 68: L 62, R 78, M 78.
    EXPECT_EQ(165, view.leftPanelSize.cx);
    // The panel heights are the group heights less 25: 62 - 25 = 37 on the left and 78 - 25 = 53
    // on the right.
    EXPECT_EQ(62 - 25, view.leftPanelSize.cy);
    EXPECT_EQ(78 - 25, view.rightPanelSize.cy);
    // The server side needs only 62, but its group is stretched to the shared height of 78.
    EXPECT_EQ(78, view.serverGroupPlace.bottom - view.serverGroupPlace.top);
    EXPECT_EQ(78, view.deviceGroupPlace.bottom - view.deviceGroupPlace.top);
    // The second group starts at x 200, to the right of the first.
    EXPECT_EQ(200, view.deviceGroupPlace.left);
    EXPECT_EQ(398, view.dialog.cx);
    // 78 + 170 gives a dialog height of 248.
    EXPECT_EQ(78 + 170, view.dialog.cy);
    // OK at (318, M + 96) would reach a few pixels past the client area's right edge: it keeps the
    // resource's margin from that edge instead.
    EXPECT_EQ(78 + 96, view.ok.top);
    EXPECT_LT(view.ok.left, 318);
    // The button keeps at least 5 pixels between its right edge and the right edge of the client
    // area.
    EXPECT_LE(view.ok.right, view.client.right - 5);
}

// ---- Change confirmation ---------------------------------------------------------------------------

struct ChangeView {
    // Texts of the change dialog as shown. The archive field holds the archive name as it is
    // displayed.
    std::string caption, panel, archive, accept, acceptText, skip, skipText;
    // With these defaults, a view that was never filled fails the checks expecting Details
    // disabled, Accept checked and Skip unchecked.
    bool detailsEnabled = true, acceptChecked = false, skipChecked = true;
    SIZE dialog{}, panelSize{};
    RECT panelPlace{};
};

// Reads the change dialog's controls while it is open. The panel size stays zero when the panel
// control is missing.
ChangeView Inspect(HWND d)
{
    ChangeView view;
    view.caption = DialogDriver::WindowText(d);
    HWND panel = GetDlgItem(d, IDC_CHANGE_PANEL);
    view.panel = LongText(panel);
    if (panel) view.panelSize = OuterSize(panel);
    view.panelPlace = ChildPlace(d, IDC_CHANGE_PANEL);
    view.archive = ItemText(d, IDC_CHANGE_ARCHIVE);
    view.accept = ItemText(d, IDC_CHANGE_ACCEPT);
    view.acceptText = ItemText(d, IDC_CHANGE_ACCEPT_TEXT);
    view.skip = ItemText(d, IDC_CHANGE_SKIP);
    view.skipText = ItemText(d, IDC_CHANGE_SKIP_TEXT);
    view.detailsEnabled = DialogDriver::Enabled(d, IDC_CHANGE_DETAILS);
    view.acceptChecked = DialogDriver::Checked(d, IDC_CHANGE_ACCEPT);
    view.skipChecked = DialogDriver::Checked(d, IDC_CHANGE_SKIP);
    view.dialog = OuterSize(d);
    return view;
}

class ChangeDialogTest : public RunDialogTest {};

// Deletions on the handheld are reported as an action on the server side. They give one table with
// a single row, and Details stays disabled.
TEST_F(ChangeDialogTest, ThreeDeletionsOnTheHandheldGiveOneSideTableAndNoDetails)
{
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        bool english = std::string(language) == "ENG";
        // The constructor argument is the archive name that appears in IDC_CHANGE_ARCHIVE.
        CChangeAddressesDlg dialog("Kontakte");
        dialog.m_nDeviceDeleted = 3;
        ChangeView view;
        DialogDriver driver;
        driver.Then(WhenUp([&](HWND d) {
            view = Inspect(d);
            DialogDriver::PressOk(d);
        }));
        EXPECT_EQ(IDOK, dialog.DoModal());
        EXPECT_EQ(english ? "Confirm changes of addresses" : "\xC4nderungen der Adressen best\xE4tigen", view.caption);
        EXPECT_EQ(english ? "Accept" : "\xDC" "bernehmen", view.accept);
        EXPECT_EQ(english ? "Skip" : "\xDC" "berspringen", view.skip);
        EXPECT_EQ(english ? "All changes are processed as displayed."
                          : "Alle \xC4nderungen werden wie angezeigt ausgef\xFChrt.",
                  view.acceptText);
        EXPECT_EQ(english ? "The displayed changes are ignored but the synchronization is continued."
                          : "Die angezeigten \xC4nderungen werden ignoriert, die Synchronisation wird aber fortgesetzt.",
                  view.skipText);
        // Accept is the preselected choice when the dialog opens.
        EXPECT_TRUE(view.acceptChecked);
        EXPECT_FALSE(view.skipChecked);
        EXPECT_EQ("Kontakte", view.archive);
        std::string intro = english ? "Due to the change of your addresses on the Pocket PC the synchronization carries "
                                      "out the following action in the Kerno Orlenta:"
                                    : "Aufgrund der \xC4nderung Ihrer Adressen auf dem Pocket PC f\xFChrt die Synchronisation "
                                      "folgende Aktion im Kerno Orlenta aus:";
        // The expected panel is an outer table 418 wide holding one 380-wide table. Its 40 + 340
        // cells frame the row, with a 6-pixel spacer row before and after it.
        std::string expected =
            "<html><head><style>TD{font-family: Tahoma, Arial, Helvetica, sans-serif; font-size: 8pt; padding-left: "
            "2px; padding-right: 3px;}</style></head><body><p><TABLE id='Table1' cellSpacing='0' cellPadding='0' "
            "width='418' border='0'><TR><TD>"
            "<TABLE id='Table2' width='380' cellSpacing='0' cellPadding='1' border='0'><TR><TD colSpan='2' "
            "width='380'>" + intro + "</TD></TR>"
            "<TD width='40' height='6' align='right'></TD><TD width='340' height='6'></TD>"
            "<TR><TD width='40' align='right'>3</TD><TD width='340'><b>" +
            std::string(english ? "Deletions" : "L\xF6schungen") +
            "</b></TD></TR>"
            "<TD width='40' height='6' align='right'></TD><TD width='340' height='6'></TD></TABLE>"
            "</TD></TR></TABLE></p></body></html>";
        EXPECT_EQ(expected, view.panel);
        // No change records were handed over here, and Details is expected to be disabled.
        EXPECT_FALSE(view.detailsEnabled);
        // Content height 55: the dialog 410 x 300, the panel at (11, 40), 384 x 55.
        EXPECT_EQ(410, view.dialog.cx);
        EXPECT_EQ(300, view.dialog.cy);
        EXPECT_EQ(11, view.panelPlace.left);
        EXPECT_EQ(40, view.panelPlace.top);
        EXPECT_EQ(384, view.panelSize.cx);
        EXPECT_EQ(55, view.panelSize.cy);
    }
}

TEST_F(ChangeDialogTest, TheIntroFollowsTheKindsOfActionAndTheRowsTheirOrder)
{
    // height is the value BuildSummaryHtml reports. It grows by 15 per kind of action: 55 for one
    // kind, 70 for two, 85 for three. The intro uses the plural only when more than one kind is
    // present, whatever the counts are.
    struct Case {
        LONG changed, deleted, added;
        const char* intro;
        int height;
    } cases[] = {
        {1, 0, 1, "following actions on the Pocket PC:", 70},  // several kinds of action
        {0, 5, 0, "following action on the Pocket PC:", 55},   // five entries, one kind
        {2, 1, 3, "following actions on the Pocket PC:", 85},
    };
    for (const Case& c : cases) {
        CChangeAddressesDlg dialog("Kontakte");
        dialog.m_nServerChanged = c.changed;
        dialog.m_nServerDeleted = c.deleted;
        dialog.m_nServerNew = c.added;
        // Starts at -1, so a call that never writes the height fails the check.
        int height = -1;
        // BuildSummaryHtml is called without showing the dialog, and its result is copied into a
        // std::string.
        std::string html = static_cast<LPCSTR>(dialog.BuildSummaryHtml(&height));
        EXPECT_EQ(c.height, height);
        // Counts on the server side produce the intro that speaks of the server and names the
        // handheld as the place of the action.
        EXPECT_TRUE(Contains(html, std::string("addresses in the Kerno Orlenta the synchronization carries out the ") + c.intro))
            << html;
        // A single side gives only one inner table, so no Table3 appears.
        EXPECT_FALSE(Contains(html, "Table3"));
        // A count of exactly 1 uses the singular label and larger counts the plural. For example,
        // case three gives Changes for 2, Deletion for 1 and New entries for 3.
        size_t change = At(html, c.changed == 1 ? "<b>Change</b>" : "<b>Changes</b>");
        size_t deletion = At(html, c.deleted == 1 ? "<b>Deletion</b>" : "<b>Deletions</b>");
        size_t added = At(html, c.added == 1 ? "<b>New entry</b>" : "<b>New entries</b>");
        // A label appears exactly when its count is above zero.
        EXPECT_EQ(c.changed > 0, change != std::string::npos);
        EXPECT_EQ(c.deleted > 0, deletion != std::string::npos);
        EXPECT_EQ(c.added > 0, added != std::string::npos);
        // New entries always come after changes and after deletions.
        if (c.changed > 0 && c.added > 0) {
            EXPECT_LT(change, added);
        }
        if (c.deleted > 0 && c.added > 0) {
            EXPECT_LT(deletion, added);
        }
    }
}

TEST_F(ChangeDialogTest, BothSidesShowTheServerTableFirstAndGroupLargeCounts)
{
    // Each dialog is owned through a unique_ptr to CChangeDlg, so the four kinds share one loop.
    // They are freed when kinds goes out of scope.
    struct Kind {
        std::unique_ptr<CChangeDlg> dialog;
        const char* server;
        const char* device;
    };
    Kind kinds[4] = {
        {std::make_unique<CChangeMailDlg>("Inbox"), "your eMails in the Kerno Orlenta", "your eMails on the Pocket PC"},
        {std::make_unique<CChangeAddressesDlg>("A"), "your addresses in the", "your addresses on the"},
        {std::make_unique<CChangeTasksDlg>("T"), "your tasks in the", "your tasks on the"},
        {std::make_unique<CChangeDatesDlg>("D"), "your appointments in the", "your appointments on the"},
    };
    for (Kind& kind : kinds) {
        // 1234 changes and 1 deletion on the server side plus 2 new entries on the handheld side
        // put both tables in the HTML.
        kind.dialog->m_nServerChanged = 1234;
        kind.dialog->m_nServerDeleted = 1;
        kind.dialog->m_nDeviceNew = 2;
        int height = 0;
        std::string html = static_cast<LPCSTR>(kind.dialog->BuildSummaryHtml(&height));
        // With both sides filled, the reported height adds up to 125.
        EXPECT_EQ(40 + 30 + 40 + 15, height);
        // Asserted first, because a missing table id would make the order checks below
        // meaningless.
        ASSERT_NE(std::string::npos, At(html, "id='Table2'"));
        ASSERT_NE(std::string::npos, At(html, "id='Table3'"));
        // Table2 holds the server text and comes first; Table3 follows with the handheld text.
        EXPECT_LT(At(html, "id='Table2'"), At(html, kind.server));
        EXPECT_LT(At(html, kind.server), At(html, "id='Table3'"));
        EXPECT_LT(At(html, "id='Table3'"), At(html, kind.device));
        // 1234 is grouped with ThousandsSeparator(), as in the summary.
        EXPECT_TRUE(Contains(html, ">1" + ThousandsSeparator() + "234</TD>"));
    }
}

// Forward slashes in the archive name are shown as backslashes. A single ampersand is doubled,
// because a static control shows "&&" as one "&" and would otherwise treat "&" as a mnemonic
// marker.
TEST_F(ChangeDialogTest, TheArchiveNameShowsBackslashesAndOneVisibleAmpersand)
{
    CChangeMailDlg dialog("Mail/Privat & Co");
    dialog.m_nServerNew = 1;
    std::string shown;
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        shown = ItemText(d, IDC_CHANGE_ARCHIVE);
        // Cancel ends the dialog, so DoModal must return IDCANCEL.
        DialogDriver::PressCancel(d);
    }));
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_EQ("Mail\\Privat && Co", shown);
}

// Every way of closing the dialog is tried on a fresh dialog and driver. Both Skip paths return 3,
// while Cancel and Escape return IDCANCEL.
TEST_F(ChangeDialogTest, EachWayOutGivesItsResult)
{
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        INT_PTR result;
    } cases[] = {
        {"OK with Accept", [](HWND d) { DialogDriver::PressOk(d); }, IDOK},
        {"OK with Skip", [](HWND d) {
             DialogDriver::Click(d, IDC_CHANGE_SKIP);
             DialogDriver::PressOk(d);
         }, 3},
        {"the Skip command", [](HWND d) { PostMessageA(d, WM_COMMAND, IDC_CHANGE_SKIP_BUTTON, 0); }, 3},
        {"Cancel", [](HWND d) { DialogDriver::PressCancel(d); }, IDCANCEL},
        {"Escape", [](HWND d) { PressEscape(d); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        CChangeTasksDlg dialog("Aufgaben");
        dialog.m_nDeviceChanged = 1;
        DialogDriver driver;
        // A new driver per case, so a step left over from an earlier case cannot act on this
        // dialog.
        driver.Then(WhenUp(c.act));
        EXPECT_EQ(c.result, dialog.DoModal()) << c.what;
        EXPECT_TRUE(driver.Finished()) << c.what;
    }
    // No message box is recorded for any of these ways out.
    EXPECT_TRUE(Boxes().empty());
}

// With neither radio button checked, OK shows an information box and leaves the dialog open. A
// second step then finds the dialog up and cancels it.
TEST_F(ChangeDialogTest, OkWithoutAChoiceAsksForOneAndStaysOpen)
{
    CChangeDatesDlg dialog("Kalender");
    dialog.m_nServerNew = 1;
    bool stillOpen = false;
    DialogDriver driver;
    driver.Then(WhenUp([](HWND d) {
        CheckDlgButton(d, IDC_CHANGE_ACCEPT, BST_UNCHECKED);
        CheckDlgButton(d, IDC_CHANGE_SKIP, BST_UNCHECKED);
        // SendMessageA delivers IDOK directly to the dialog's handler, with both choices cleared
        // beforehand.
        SendMessageA(d, WM_COMMAND, IDOK, 0);
    }));
    driver.Then(WhenUp([&](HWND d) {
        stillOpen = true;
        DialogDriver::PressCancel(d);
    }));
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(stillOpen);
    // Exactly one box is recorded: the one raised by the rejected OK.
    auto boxes = Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Orlenta Quillet", boxes[0].title);
    EXPECT_EQ("Make a selection.", boxes[0].text);
    // 0xF0 masks the icon bits of the message box style, so only the icon choice is compared.
    EXPECT_EQ(unsigned(MB_ICONINFORMATION), boxes[0].style & 0xF0);
}

TEST_F(ChangeDialogTest, DetailsListNewAndChangedMailsOfTheServerAndLeaveTheListsAlone)
{
    CMailMessage changed1, changed2, added, deletion;
    changed1.SenderAddress = "anna@example.org";
    changed1.Subject = "Agenda";
    // Recipients with 1 as the third argument are listed in the To column, each followed by "; ".
    // The one with 2 is left out.
    changed1.Recipients = {MailRecipient("Bob", "bob@example.org", 1), MailRecipient("Cy", "cy@example.org", 2),
                           MailRecipient("Di", "di@example.org", 1)};
    // In the Text column, the line breaks become single spaces and the leading blank line and
    // spaces are dropped.
    changed1.Body = "\r\n  First line\r\nsecond line";
    changed2.Subject = "Second";
    added.Subject = "Fresh";
    added.NewMark = 1;
    added.Recipients = {MailRecipient("Eve", "eve@example.org", 1)};
    // A mail marked Deleted produces no row, so four entries give three rows.
    deletion.Deleted = 1;
    deletion.Subject = "Gone";

    CChangeMailDlg dialog("Posteingang");
    dialog.m_nServerChanged = 2;
    dialog.m_nServerNew = 1;
    dialog.m_nServerDeleted = 1;
    // Rows keep this order with the deletion left out: changed1, changed2, then added.
    for (CMailMessage* mail : {&changed1, &deletion, &changed2, &added}) dialog.m_arrServerChanges.Add(mail);

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> titles;
    bool upperShown = true, lowerShown = false, serverLabelShown = false;
    RECT serverList{};
    std::string detailsCaption, blocking;
    // Kept so the details step can check that it is nested modally above this window.
    HWND change = nullptr;
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        change = d;
        // Posted rather than sent, so this step returns before the details dialog opens.
        PostMessageA(d, WM_COMMAND, IDC_CHANGE_DETAILS, 0);
    }));
    // This step returns false until the top dialog carries the details caption. It then reads the
    // lists, closes the dialog with OK and returns true.
    driver.Then([&] {
        HWND d = DialogDriver::TopDialog();
        if (!d || DialogDriver::WindowText(d) != "Confirm details for changes of eMails") return false;
        detailsCaption = DialogDriver::WindowText(d);
        // The details are modal above the change dialog: it waits behind them until they close.
        blocking = Lines(NestedModalProblems(d, change));
        HWND list = GetDlgItem(d, IDC_DETAILS_SERVER_LIST);
        rows = ListRows(list);
        titles = ColumnTitles(list);
        upperShown = Shown(d, IDC_DETAILS_DEVICE_LIST);
        lowerShown = Shown(d, IDC_DETAILS_SERVER_LIST);
        serverLabelShown = Shown(d, IDC_DETAILS_SERVER_LABEL);
        serverList = ChildPlace(d, IDC_DETAILS_SERVER_LIST);
        DialogDriver::PressOk(d);
        return true;
    });
    // Back on the change dialog. Its caption says "eMail" in the singular, unlike the details
    // caption.
    driver.Then([&] {
        HWND d = DialogDriver::TopDialog();
        if (!d || DialogDriver::WindowText(d) != "Confirm changes of eMail") return false;
        DialogDriver::PressOk(d);
        return true;
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_TRUE(driver.Finished());

    // An empty text means NestedModalProblems reported nothing for the details over the change
    // dialog.
    EXPECT_EQ("", blocking);
    // Only server changes exist, so the handheld list is hidden and the server list is shown.
    EXPECT_FALSE(upperShown);
    EXPECT_TRUE(lowerShown);
    EXPECT_TRUE(serverLabelShown);
    EXPECT_EQ((std::vector<std::string>{"Process", "From", "To", "Subject", "Text"}), titles);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"Edit", "anna@example.org", "bob@example.org; di@example.org; ", "Agenda",
                                        "First line second line"}),
              rows[0]);
    // A mail without sender, recipients or body leaves those cells empty.
    EXPECT_EQ((std::vector<std::string>{"Edit", "", "", "Second", ""}), rows[1]);
    // The To column is built anew for every row.
    EXPECT_EQ((std::vector<std::string>{"Add", "", "eve@example.org; ", "Fresh", ""}), rows[2]);
    // The change dialog's list keeps the deletion marker: the details work on a copy.
    EXPECT_EQ(4, dialog.m_arrServerChanges.GetSize());
    // The same object still sits at index 1, so the list was neither reordered nor trimmed.
    EXPECT_EQ(&deletion, dialog.m_arrServerChanges.GetAt(1));
}

// ---- Details -------------------------------------------------------------------------------------

class DetailsDialogTest : public RunDialogTest {};

struct DetailsView {
    std::string caption, upperLabel, lowerLabel;
    // Visibility of both labels and both lists after the dialog's layout has run.
    bool upperLabelShown = false, upperListShown = false, lowerLabelShown = false, lowerListShown = false;
    // Places of the labels and lists, as ChildPlace reports them.
    RECT upperLabel0{}, upperList0{}, lowerLabel0{}, lowerList0{};
    std::vector<std::vector<std::string>> upperRows, lowerRows;
    std::vector<std::string> upperTitles, lowerTitles;
    std::vector<int> upperWidths, lowerWidths;
    SIZE lowerListSize{}, upperListSize{};
    // The number of rows the upper list can show at once.
    int perPage = 0;
};

// Reads both label and list pairs of a details dialog. Rows, titles and widths are empty for a
// list that has no columns.
DetailsView InspectDetails(HWND d)
{
    DetailsView v;
    v.caption = DialogDriver::WindowText(d);
    v.upperLabel = ItemText(d, IDC_DETAILS_DEVICE_LABEL);
    v.lowerLabel = ItemText(d, IDC_DETAILS_SERVER_LABEL);
    v.upperLabelShown = Shown(d, IDC_DETAILS_DEVICE_LABEL);
    v.upperListShown = Shown(d, IDC_DETAILS_DEVICE_LIST);
    v.lowerLabelShown = Shown(d, IDC_DETAILS_SERVER_LABEL);
    v.lowerListShown = Shown(d, IDC_DETAILS_SERVER_LIST);
    v.upperLabel0 = ChildPlace(d, IDC_DETAILS_DEVICE_LABEL);
    v.upperList0 = ChildPlace(d, IDC_DETAILS_DEVICE_LIST);
    v.lowerLabel0 = ChildPlace(d, IDC_DETAILS_SERVER_LABEL);
    v.lowerList0 = ChildPlace(d, IDC_DETAILS_SERVER_LIST);
    HWND upper = GetDlgItem(d, IDC_DETAILS_DEVICE_LIST), lower = GetDlgItem(d, IDC_DETAILS_SERVER_LIST);
    v.upperRows = ListRows(upper);
    v.lowerRows = ListRows(lower);
    v.upperTitles = ColumnTitles(upper);
    v.lowerTitles = ColumnTitles(lower);
    v.upperWidths = ColumnWidths(upper);
    v.lowerWidths = ColumnWidths(lower);
    v.upperListSize = OuterSize(upper);
    v.lowerListSize = OuterSize(lower);
    // Only the upper list's page size is taken, because only the test with a long upper list uses
    // it.
    v.perPage = ListView_GetCountPerPage(upper);
    return v;
}

// Opens any details dialog modally, reads it once it is up and closes it with OK. DoModal's result
// is not checked here.
template <typename Dialog>
DetailsView ShowDetails(Dialog& dialog)
{
    DetailsView view;
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        view = InspectDetails(d);
        DialogDriver::PressOk(d);
    }));
    dialog.DoModal();
    EXPECT_TRUE(driver.Finished());
    return view;
}

// Only handheld changes are given, so the upper list alone is shown. It keeps its top and reaches
// down to where the lower list ends.
TEST_F(DetailsDialogTest, OnlyHandheldChangesFillOneTallUpperList)
{
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        bool english = std::string(language) == "ENG";
        CSyncAddressRecord records[5];
        const char* firsts[5] = {"Anna", "Gone", "Bert", "Gone too", "Cleo"};
        for (int i = 0; i < 5; ++i) {
            records[i].FirstName = firsts[i];
            records[i].LastName = "Muster";
            // The company's line breaks and leading spaces collapse to "ACME GmbH" in the row.
            records[i].Company = "\r\n  ACME\r\nGmbH";
        }
        // Both deleted records are dropped, leaving Anna, Bert and Cleo as the three rows.
        records[1].Deleted = records[3].Deleted = 1;
        // A record with NewMark set is shown with the add label in the Process column.
        records[4].NewMark = 1;
        records[0].MiddleInitial = "J.";

        // Where the lists lie in the resource, for comparison.
        DetailsView resource;
        {
            // An empty dialog of the same class shows where the lists lie in the template. Its own
            // block ends it before the dialog under test is built.
            CDetailsAdressesDlg plain;
            resource = ShowDetails(plain);
        }
        CDetailsAdressesDlg dialog;
        for (auto& record : records) dialog.m_arrDeviceChanges.Add(&record);
        // The count matches the three records that are not deleted.
        dialog.m_nDeviceCount = 3;
        DetailsView view = ShowDetails(dialog);

        EXPECT_EQ(english ? "Confirm details for changes of addresses"
                          : "Details zu den \xC4nderungen der Adressen best\xE4tigen",
                  view.caption);
        EXPECT_EQ(english ? "The following applies to your addresses in the Kerno Orlenta"
                          : "Folgendes gilt f\xFCr Ihre Adressen im Kerno Orlenta",
                  view.upperLabel);
        EXPECT_TRUE(view.upperLabelShown);
        EXPECT_TRUE(view.upperListShown);
        EXPECT_FALSE(view.lowerLabelShown);
        EXPECT_FALSE(view.lowerListShown);
        // The upper list keeps its template top but ends at the lower list's template bottom,
        // filling the space the hidden list frees.
        EXPECT_EQ(resource.upperList0.top, view.upperList0.top);
        EXPECT_EQ(resource.lowerList0.bottom, view.upperList0.bottom);
        EXPECT_EQ(english ? (std::vector<std::string>{"Process", "First", "Middle", "Last", "Company"})
                          : (std::vector<std::string>{"Vorgang", "Vorname", "Zweiter Vorname", "Nachname", "Firma"}),
                  view.upperTitles);
        // The hidden lower list has no columns, so its title list is empty.
        EXPECT_TRUE(view.lowerTitles.empty());
        ASSERT_EQ(3u, view.upperRows.size());
        std::string edit = english ? "Edit" : "\xC4ndern", add = english ? "Add" : "Hinzuf\xFCgen";
        EXPECT_EQ((std::vector<std::string>{edit, "Anna", "J.", "Muster", "ACME GmbH"}), view.upperRows[0]);
        EXPECT_EQ("Bert", view.upperRows[1][1]);
        EXPECT_EQ(add, view.upperRows[2][0]);
        EXPECT_EQ("Cleo", view.upperRows[2][1]);
        // The columns keep the layout's widths where their texts fit; German "Hinzuf\xFCgen" and
        // "Zweiter Vorname" do not, and their columns grow. The last column takes the list's width
        // less the other columns and 4 pixels.
        ASSERT_EQ(5u, view.upperWidths.size());
        const std::vector<int>& w = view.upperWidths;
        if (english) {
            EXPECT_EQ((std::vector<int>{65, 100, 100, 100}), std::vector<int>(w.begin(), w.end() - 1));
        } else {
            // Only the columns whose texts are too wide grow; the first and third do, the second
            // and fourth stay at 100.
            EXPECT_GT(w[0], 65);
            EXPECT_EQ(100, w[1]);
            EXPECT_GT(w[2], 100);
            EXPECT_EQ(100, w[3]);
        }
        EXPECT_EQ(view.upperListSize.cx - (w[0] + w[1] + w[2] + w[3] + 4), w[4]);
        // The engine's list keeps its records; the dialog's copy lost the markers.
        EXPECT_EQ(3, dialog.m_arrDeviceChanges.GetSize());
    }
}

// With only server changes, the lower label and list move up into the upper pair's template
// places. The lower list keeps its own bottom.
TEST_F(DetailsDialogTest, OnlyServerChangesMoveTheLowerListIntoTheUpperPlace)
{
    DetailsView resource;
    {
        CDetailsDatesDlg plain;
        resource = ShowDetails(plain);
    }
    CSyncCalendarRecord meeting;
    meeting.Subject = "Review";
    meeting.Location = "Bern";
    meeting.StartTime = Time(2007, 3, 5, 9, 30);
    meeting.EndTime = Time(2007, 3, 5, 10, 0);
    CSyncCalendarRecord open;
    open.Subject = "Open";
    open.NewMark = 1;
    CDetailsDatesDlg dialog;
    dialog.m_arrServerChanges.Add(&meeting);
    dialog.m_arrServerChanges.Add(&open);
    dialog.m_nServerCount = 2;
    DetailsView view = ShowDetails(dialog);
    EXPECT_FALSE(view.upperListShown);
    EXPECT_FALSE(view.upperLabelShown);
    EXPECT_TRUE(view.lowerListShown);
    EXPECT_TRUE(view.lowerLabelShown);
    // Both lower controls take the left and top of their upper counterparts in the template.
    EXPECT_EQ(resource.upperLabel0.left, view.lowerLabel0.left);
    EXPECT_EQ(resource.upperLabel0.top, view.lowerLabel0.top);
    EXPECT_EQ(resource.upperList0.left, view.lowerList0.left);
    EXPECT_EQ(resource.upperList0.top, view.lowerList0.top);
    EXPECT_EQ(resource.lowerList0.bottom, view.lowerList0.bottom);
    EXPECT_EQ((std::vector<std::string>{"Process", "Subject", "City", "Starts", "Ends"}), view.lowerTitles);
    ASSERT_EQ(2u, view.lowerRows.size());
    // Times are shown as two-digit day and month, four-digit year and a 24-hour time.
    EXPECT_EQ((std::vector<std::string>{"Edit", "Review", "Bern", "05.03.2007 09:30", "05.03.2007 10:00"}),
              view.lowerRows[0]);
    // Times that are not set leave their cells empty.
    EXPECT_EQ((std::vector<std::string>{"Add", "Open", "", "", ""}), view.lowerRows[1]);
    // The last column takes the list width less 384.
    EXPECT_EQ(view.lowerListSize.cx - 384, view.lowerWidths[4]);
}

// Twelve handheld tasks overflow the upper list. Its last column also gives up the width of a
// vertical scroll bar, while the single-row lower list does not.
TEST_F(DetailsDialogTest, TasksOnBothSidesShowBothListsAndAScrollBarReserve)
{
    std::vector<CSyncTaskRecord> tasks(12);
    for (size_t i = 0; i < tasks.size(); ++i) {
        // CString::Format builds the subjects "Task 0" to "Task 11", matching the row checks
        // below.
        tasks[i].Subject.Format("Task %d", static_cast<int>(i));
        tasks[i].StartTime = Time(2026, 12, 1);
        tasks[i].DueTime = Time(2026, 12, 24);
        tasks[i].Body = "Note";
    }
    CSyncTaskRecord single;
    single.Subject = "Only";
    CDetailsTasksDlg dialog;
    for (auto& task : tasks) dialog.m_arrDeviceChanges.Add(&task);
    dialog.m_arrServerChanges.Add(&single);
    dialog.m_nDeviceCount = 12;
    dialog.m_nServerCount = 1;
    DetailsView view = ShowDetails(dialog);
    EXPECT_TRUE(view.upperListShown && view.lowerListShown && view.upperLabelShown && view.lowerLabelShown);
    EXPECT_EQ((std::vector<std::string>{"Process", "Subject", "Starts", "Due", "Note"}), view.upperTitles);
    ASSERT_EQ(12u, view.upperRows.size());
    EXPECT_EQ((std::vector<std::string>{"Edit", "Task 0", "01.12.2026", "24.12.2026", "Note"}), view.upperRows[0]);
    // Asserted, so the scroll bar check below only runs when the list really has more rows than
    // fit on a page.
    ASSERT_LT(view.perPage, 12);
    // The upper list loses SM_CXVSCROLL on top of the 369 that the lower list loses.
    EXPECT_EQ(view.upperListSize.cx - 369 - GetSystemMetrics(SM_CXVSCROLL), view.upperWidths[4]);
    EXPECT_EQ(view.lowerListSize.cx - 369, view.lowerWidths[4]);
}

TEST_F(DetailsDialogTest, ResizingWaitsForTheLayoutThenSharesTheHeightAndKeepsOkInTheCorner)
{
    CSyncAddressRecord a, b;
    a.FirstName = "A";
    b.FirstName = "B";
    CDetailsAdressesDlg dialog;
    dialog.m_arrDeviceChanges.Add(&a);
    dialog.m_arrServerChanges.Add(&b);
    dialog.m_nDeviceCount = dialog.m_nServerCount = 1;
    RECT earlyUpper{}, before{}, upper{}, lower{}, ok{}, client{};
    MINMAXINFO limits{};
    DialogDriver driver;
    // If the layout is not ready yet, the dialog is resized at once. The upper list must stay
    // where it was, because resizing before the layout is taken has no effect on the lists.
    driver.Then(WhenUp([&](HWND d) {
        before = ChildPlace(d, IDC_DETAILS_DEVICE_LIST);
        if (!dialog.m_bLayoutReady) {
            SetWindowPos(d, nullptr, 0, 0, 700, 600, SWP_NOMOVE | SWP_NOZORDER);
            earlyUpper = ChildPlace(d, IDC_DETAILS_DEVICE_LIST);
        } else {
            // When the layout was already ready, no early resize happens, and earlyUpper equals
            // before so the two checks below hold.
            earlyUpper = before;
        }
    }));
    // This step returns true once m_bLayoutReady is 1, so the following resize happens only after
    // the layout is taken.
    driver.Then([&] { return dialog.m_bLayoutReady == 1; });
    driver.Then(WhenUp([&](HWND d) {
        SetWindowPos(d, nullptr, 0, 0, 800, 640, SWP_NOMOVE | SWP_NOZORDER);
        upper = ChildPlace(d, IDC_DETAILS_DEVICE_LIST);
        lower = ChildPlace(d, IDC_DETAILS_SERVER_LIST);
        ok = ChildPlace(d, IDOK);
        GetClientRect(d, &client);
        // WM_GETMINMAXINFO is sent with limits so the dialog fills in its minimum tracking size.
        SendMessageA(d, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        DialogDriver::PressOk(d);
    }));
    dialog.DoModal();
    ASSERT_TRUE(driver.Finished());
    EXPECT_EQ(before.bottom, earlyUpper.bottom) << "resized before the layout was taken";
    EXPECT_EQ(before.right, earlyUpper.right);
    // h and w are derived from the client size. For example, a client height of 600 gives h 530:
    // the upper list ends at 271, the lower list starts at 307 and ends at 530, and both end at
    // client.right - 27.
    const int h = client.bottom - 70, w = client.right - 27;
    EXPECT_EQ(h / 2 + 6, upper.bottom);
    EXPECT_EQ(w, upper.right);
    EXPECT_EQ(h / 2 + 42, lower.top);
    EXPECT_EQ(h, lower.bottom);
    EXPECT_EQ(w, lower.right);
    // OK keeps 100 pixels from the right edge and 49 from the bottom.
    EXPECT_EQ(client.right - 100, ok.left);
    EXPECT_EQ(client.bottom - 49, ok.top);
    // The dialog cannot be dragged smaller than 400 by 300 pixels.
    EXPECT_GE(limits.ptMinTrackSize.x, 400);
    EXPECT_GE(limits.ptMinTrackSize.y, 300);
}

// ---- Entry points and help ------------------------------------------------------------------------

TEST_F(ChangeDialogTest, TheEntryPointHandsCountsAndListsToTheKindsDialog)
{
    // The changed task goes in the server list and the deleted one in the device list. Their
    // counts are passed in ChangeCounts.
    CSyncTaskRecord changed, deletion;
    changed.Subject = "Report";
    deletion.Deleted = 1;
    CPtrArray server, device;
    server.Add(&changed);
    device.Add(&deletion);
    ChangeCounts counts;
    counts.ServerChanged = 1;
    counts.DeviceDeleted = 1;
    std::string caption, html, detailsRow;
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        caption = DialogDriver::WindowText(d);
        html = ItemText(d, IDC_CHANGE_PANEL);
        // Posted so this step returns before the details dialog opens over the change dialog.
        PostMessageA(d, WM_COMMAND, IDC_CHANGE_DETAILS, 0);
    }));
    driver.Then([&] {
        HWND d = DialogDriver::TopDialog();
        if (!d || DialogDriver::WindowText(d) != "Confirm details for changes of tasks") return false;
        auto rows = ListRows(GetDlgItem(d, IDC_DETAILS_SERVER_LIST));
        // The subject is stored only when the server list has exactly one row, so rows[0] exists
        // when it is read.
        if (rows.size() == 1) detailsRow = rows[0][1];
        DialogDriver::PressOk(d);
        return true;
    });
    // After the details close, Skip plus OK makes the entry point return 3.
    driver.Then(WhenUp([](HWND d) {
        DialogDriver::Click(d, IDC_CHANGE_SKIP);
        DialogDriver::PressOk(d);
    }));
    // ConfirmArchiveChanges opens the tasks dialog for SyncItemKind::Tasks and returns that
    // dialog's result.
    EXPECT_EQ(3, ConfirmArchiveChanges(SyncItemKind::Tasks, "Aufgaben", counts, server, device));
    EXPECT_EQ("Confirm changes of tasks", caption);
    EXPECT_TRUE(Contains(html, "your tasks in the Kerno Orlenta"));
    EXPECT_TRUE(Contains(html, "your tasks on the Pocket PC"));
    EXPECT_EQ("Report", detailsRow);
    // The caller's arrays still hold their single entries after the dialogs have closed.
    EXPECT_EQ(1, server.GetSize());
    EXPECT_EQ(1, device.GetSize());
}

// Escape closes the summary opened by ShowStatisticsDialog. The counters passed in must show up as
// a Calendar heading with a Changes row.
TEST_F(SummaryTest, TheEntryPointShowsTheCountersGiven)
{
    SyncStatisticsBlock statistics{};
    statistics.Dates.ChangedOnDevice = 2;
    std::string panel;
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        panel = ItemText(d, IDC_STAT_PANEL_LEFT);
        PressEscape(d);
    }));
    ShowStatisticsDialog(statistics);
    EXPECT_TRUE(driver.Finished());
    EXPECT_TRUE(Contains(panel, "Calendar:"));
    EXPECT_TRUE(Contains(panel, "<b>Changes</b>"));
}

TEST_F(ChangeDialogTest, EachDialogOfARunOpensItsOwnHelpTopic)
{
    // held lives for the whole test, so every dialog below receives WM_HELP while it is in place.
    CtrlShiftHeld held;
    std::vector<int> expected;
    // Sends WM_HELP with a zero lParam and then cancels. The expected topic is recorded after
    // DoModal returns, so expected follows the order in which the dialogs ran.
    auto help = [&](CDialog& dialog, int topic) {
        DialogDriver driver;
        driver.Then(WhenUp([](HWND d) {
            SendMessageA(d, WM_HELP, 0, 0);
            DialogDriver::PressCancel(d);
        }));
        dialog.DoModal();
        expected.push_back(topic);
    };
    CStatisticsDlg summary;
    help(summary, 2050);
    CChangeMailDlg mail("Inbox");
    help(mail, 1150);
    CChangeDatesDlg dates("Calendar");
    help(dates, 1150);
    CDetailsTasksDlg details;
    help(details, 1600);
    CDetailsAdressesDlg addressDetails;
    help(addressDetails, 1600);
    CConflictAddressesDlg conflict("Contacts");
    help(conflict, 1350);
    CConflictTasksDlg taskConflict("Tasks");
    help(taskConflict, 1350);
    auto boxes = Boxes();
    // One box per dialog, in the same order as expected.
    ASSERT_EQ(expected.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ("Dialog ID", boxes[i].title);
        // Only the end of the box text is compared, so the part of the path before "/html/" is not
        // fixed.
        std::string tail = "/html/" + std::to_string(expected[i]) + ".HTM";
        // Asserted so the start position passed to substr below never goes past the end, which
        // would make substr throw std::out_of_range.
        ASSERT_GE(boxes[i].text.size(), tail.size());
        EXPECT_EQ(tail, boxes[i].text.substr(boxes[i].text.size() - tail.size()));
    }
}

} // namespace
