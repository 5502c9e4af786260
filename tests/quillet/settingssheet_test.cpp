// The settings sheet driven by messages: what each page shows of the stored settings, what OK
// writes back under the value names the run reads, and what stays as it was.
#include "afx.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "archiveconfig.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "resource.h"
#include "sheet.h"
#include "zarvoclt.h"

using testsupport::DialogDriver;
using testsupport::kSettingsKey;

namespace {

// Subkeys of the settings key that hold the "General" rows: the mail types as IsTypeActiveN, the
// other groups as IsGroupActive.
constexpr char kMailKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Mail";
constexpr char kJobsKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Jobs";
constexpr char kAddressesKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Addresses";
constexpr char kTasksKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Tasks";
constexpr char kDatesKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings\\Dates";

// Everything the four pages show, read from their controls.
struct Shown {
    bool rows[7] = {};  // the "General" rows in their order on screen
    // Holds the control id of the checked button. If several were checked, the last one found in
    // ReadPages wins.
    int radio = 0;      // the checked conflict radio button, 0 for none
    bool confirmDelete = false, confirmEdit = false;
    bool attachments = false, sizeEnabled = false;
    std::string size, server;
    std::vector<std::string> serverList;
};

// Visits the four pages in turn and reads their controls.
void ReadPages(DialogDriver& driver, CSheet& sheet, Shown& shown)
{
    // A step returns false while the window it needs doesn't exist yet, and true once it has read
    // its page. Each step activates the next page before returning, because a property page's
    // window is only created when the page is first activated. That is why the following step
    // checks its own page's handle first.
    driver.Then([&] {
        if (!sheet.GetSafeHwnd() || !sheet.m_pageSynchronise.GetSafeHwnd()) return false;
        // GetCheck returns a BOOL, so the comparison with FALSE turns it into bool.
        for (int row = 0; row < 7; ++row) shown.rows[row] = sheet.m_pageSynchronise.m_list.GetCheck(row) != FALSE;
        sheet.SetActivePage(1);
        return true;
    });
    driver.Then([&] {
        HWND page = sheet.m_pageConflict.GetSafeHwnd();
        if (!page) return false;
        for (int id : {IDC_CONFLICT_SERVER_WINS, IDC_CONFLICT_DEVICE_WINS, IDC_CONFLICT_USER_DECIDES})
            if (DialogDriver::Checked(page, id)) shown.radio = id;
        sheet.SetActivePage(2);
        return true;
    });
    driver.Then([&] {
        HWND page = sheet.m_pageConfirmation.GetSafeHwnd();
        if (!page) return false;
        shown.confirmDelete = DialogDriver::Checked(page, IDC_CONFIRM_DELETE);
        shown.confirmEdit = DialogDriver::Checked(page, IDC_CONFIRM_EDIT);
        sheet.SetActivePage(3);
        return true;
    });
    driver.Then([&] {
        HWND page = sheet.m_pageAttachments.GetSafeHwnd();
        if (!page) return false;
        shown.attachments = DialogDriver::Checked(page, IDC_ATTACHMENTS);
        // Recorded to check that the size box is enabled only while the attachments box is
        // checked.
        shown.sizeEnabled = DialogDriver::Enabled(page, IDC_ATTACHMENT_MAX_SIZE);
        shown.size = DialogDriver::WindowText(GetDlgItem(page, IDC_ATTACHMENT_MAX_SIZE));
        // The combo's window text is the current server, and its entries are the remembered list.
        HWND combo = GetDlgItem(page, IDC_SERVER_COMBO);
        shown.server = DialogDriver::WindowText(combo);
        shown.serverList = DialogDriver::ComboEntries(combo);
        return true;
    });
}

class SettingsSheetTest : public testsupport::DialogTest {
protected:
    // A configuration unlike the defaults in every value the sheet edits.
    void StoreFirstConfiguration()
    {
        WriteNumber(kSettingsKey, "WhoIsRight", 1);
        WriteText(kSettingsKey, "NorixServer", "beta");
        WriteText(kSettingsKey, "LastNorixServer1", "beta");
        WriteText(kSettingsKey, "LastNorixServer2", "gamma");
        WriteNumber(kSettingsKey, "Attachments", 1);
        WriteNumber(kSettingsKey, "AttachmentMaxSize", 500);
        WriteNumber(kSettingsKey, "ConfirmDel", 1);
        WriteNumber(kSettingsKey, "ConfirmEdit", 0);
        // Inbox off, sent items on, deleted items off; outbox on, contacts off, tasks on, calendar off.
        WriteNumber(kMailKey, "IsGroupActive", 1);
        WriteNumber(kMailKey, "IsTypeActive2", 0);
        WriteNumber(kMailKey, "IsTypeActive3", 1);
        WriteNumber(kMailKey, "IsTypeActive4", 0);
        WriteNumber(kJobsKey, "IsGroupActive", 1);
        WriteNumber(kAddressesKey, "IsGroupActive", 0);
        WriteNumber(kTasksKey, "IsGroupActive", 1);
        WriteNumber(kDatesKey, "IsGroupActive", 0);
    }
};

TEST_F(SettingsSheetTest, SavesEveryPageUnderItsValueNameAndShowsItAgain)
{
    StoreFirstConfiguration();

    Shown before;
    {
        // The sheet has no parent. DoModal runs the modal loop in which the driver's steps are
        // carried out.
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        ReadPages(driver, sheet, before);
        // Change every value: all on the pages as the user would, then OK.
        driver.Then([&] {
            sheet.SetActivePage(0);
            CListCtrl& list = sheet.m_pageSynchronise.m_list;
            // Inverts every row, so after OK each stored flag is the opposite of firstRows.
            for (int row = 0; row < 7; ++row) list.SetCheck(row, !list.GetCheck(row));
            sheet.SetActivePage(1);
            DialogDriver::Click(sheet.m_pageConflict.GetSafeHwnd(), IDC_CONFLICT_USER_DECIDES);
            sheet.SetActivePage(2);
            HWND confirmation = sheet.m_pageConfirmation.GetSafeHwnd();
            DialogDriver::Click(confirmation, IDC_CONFIRM_DELETE);
            DialogDriver::Click(confirmation, IDC_CONFIRM_EDIT);
            sheet.SetActivePage(3);
            HWND advanced = sheet.m_pageAttachments.GetSafeHwnd();
            // The size is typed before the attachments box is unchecked. 250 must still be stored
            // even though the box ends up disabled.
            SetDlgItemTextA(advanced, IDC_ATTACHMENT_MAX_SIZE, "250");
            DialogDriver::Click(advanced, IDC_ATTACHMENTS);
            SetDlgItemTextA(advanced, IDC_SERVER_COMBO, "alpha.example");
            // OK is the path that writes the registry; a Cancel here would leave the values from
            // StoreFirstConfiguration.
            DialogDriver::PressOk(sheet.GetSafeHwnd());
            return true;
        });
        EXPECT_EQ(IDOK, sheet.DoModal());
        // Finished confirms that every queued step ran before the modal loop ended.
        EXPECT_TRUE(driver.Finished());
    }

    const bool firstRows[7] = {false, true, true, false, false, true, false};
    for (int row = 0; row < 7; ++row) EXPECT_EQ(firstRows[row], before.rows[row]) << "row " << row;
    EXPECT_EQ(IDC_CONFLICT_DEVICE_WINS, before.radio);
    EXPECT_TRUE(before.confirmDelete);
    EXPECT_FALSE(before.confirmEdit);
    EXPECT_TRUE(before.attachments);
    EXPECT_TRUE(before.sizeEnabled);
    EXPECT_EQ("500", before.size);
    EXPECT_EQ("beta", before.server);
    EXPECT_EQ((std::vector<std::string>{"beta", "gamma"}), before.serverList);

    // What a run reads: text values are stored without their terminating NUL.
    const std::pair<const char*, const char*> stored[] = {
        {"WhoIsRight", "2"},           {"NorixServer", "alpha.example"}, {"LastNorixServer1", "alpha.example"},
        {"LastNorixServer2", "beta"},  {"LastNorixServer3", "gamma"},    {"LastNorixServer4", ""},
        {"LastNorixServer5", ""},      {"Attachments", "0"},             {"AttachmentMaxSize", "250"},
        {"ConfirmDel", "0"},           {"ConfirmEdit", "1"},
    };
    // Read returns numbers in decimal. The new server goes to slot 1 and the earlier entries each
    // move down one, leaving slots 4 and 5 empty.
    for (const auto& [name, value] : stored) EXPECT_EQ(value, Read(kSettingsKey, name)) << name;
    const std::pair<std::pair<const char*, const char*>, const char*> flags[] = {
        {{kMailKey, "IsTypeActive2"}, "1"},  {{kMailKey, "IsTypeActive3"}, "0"},
        {{kMailKey, "IsTypeActive4"}, "1"},  {{kJobsKey, "IsGroupActive"}, "0"},
        {{kAddressesKey, "IsGroupActive"}, "1"}, {{kTasksKey, "IsGroupActive"}, "0"},
        {{kDatesKey, "IsGroupActive"}, "1"},
    };
    for (const auto& [where, value] : flags) EXPECT_EQ(value, Read(where.first, where.second)) << where.second;

    // A new sheet, from the registry alone, shows what was saved; Cancel then writes nothing.
    testsupport::EmptyArchiveGroups();
    Shown after;
    {
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        ReadPages(driver, sheet, after);
        driver.Then([&] {
            SetDlgItemTextA(sheet.m_pageAttachments.GetSafeHwnd(), IDC_ATTACHMENT_MAX_SIZE, "999");
            DialogDriver::PressCancel(sheet.GetSafeHwnd());
            return true;
        });
        EXPECT_EQ(IDCANCEL, sheet.DoModal());
        EXPECT_TRUE(driver.Finished());
    }
    for (int row = 0; row < 7; ++row) EXPECT_EQ(!firstRows[row], after.rows[row]) << "row " << row;
    EXPECT_EQ(IDC_CONFLICT_USER_DECIDES, after.radio);
    EXPECT_FALSE(after.confirmDelete);
    EXPECT_TRUE(after.confirmEdit);
    EXPECT_FALSE(after.attachments);
    // With attachments unchecked, the size box is disabled even though it still shows 250.
    EXPECT_FALSE(after.sizeEnabled);
    EXPECT_EQ("250", after.size);
    EXPECT_EQ("alpha.example", after.server);
    EXPECT_EQ((std::vector<std::string>{"alpha.example", "beta", "gamma"}), after.serverList);
    EXPECT_EQ("250", Read(kSettingsKey, "AttachmentMaxSize"));
}

TEST_F(SettingsSheetTest, PagesAreTitledInTheConfiguredLanguage)
{
    // Lowercase "ger" also selects German, and "FRA", which has no titles of its own, falls back
    // to English.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"GER", {"Generell", "Konflikte", "Best\xE4tigung", "Erweitert"}},
        {"ger", {"Generell", "Konflikte", "Best\xE4tigung", "Erweitert"}},
        {"ENG", {"General", "Conflicts", "Confirmation", "Advanced"}},
        {"FRA", {"General", "Conflicts", "Confirmation", "Advanced"}},
    };
    for (const auto& [language, titles] : cases) {
        SetLanguage(language);
        std::vector<std::string> shown;
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        driver.Then([&] {
            if (!sheet.GetSafeHwnd()) return false;
            // PSM_GETTABCONTROL returns the sheet's tab control. TCM_GETITEMA with TCIF_TEXT
            // copies at most cchTextMax characters into text.
            HWND tabs = reinterpret_cast<HWND>(sheet.SendMessage(PSM_GETTABCONTROL));
            int count = static_cast<int>(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                // Zeroed so the buffer is terminated even if a title isn't copied.
                char text[64] = {};
                TCITEMA item{};
                item.mask = TCIF_TEXT;
                item.pszText = text;
                item.cchTextMax = sizeof text;
                SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
                shown.push_back(text);
            }
            DialogDriver::PressCancel(sheet.GetSafeHwnd());
            return true;
        });
        sheet.DoModal();
        EXPECT_EQ(titles, shown) << language;
    }
}

// Clicks on the "General" list as the mouse makes them: the cursor on the spot, then the button.
void ClickList(CListCtrl& list, POINT at)
{
    DialogDriver::ClickList(list.GetSafeHwnd(), at);
}

// Wraps the driver's helper that gives a click point on a list row; the x values used are 8 for
// the check box and 120 for the text.
POINT RowPoint(CListCtrl& list, int row, int x)
{
    return DialogDriver::ListRowPoint(list.GetSafeHwnd(), row, x);
}

TEST_F(SettingsSheetTest, ChecksToggleOnceAndPropertiesFollowsTheClickedRow)
{
    CSheet sheet("Orlenta Quillet", nullptr, 0);
    bool tasksBefore = false, tasksAfterBox = false, tasksAfterText = false, tasksAfterSecondBox = false;
    bool enabledOnTasks = true, enabledOnOutbox = false, enabledBelow = true;
    DialogDriver driver;
    driver.Then([&] {
        if (!sheet.m_pageSynchronise.GetSafeHwnd()) return false;
        CListCtrl& list = sheet.m_pageSynchronise.m_list;
        tasksBefore = list.GetCheck(CPageSynchronise::RowTasks) != FALSE;
        ClickList(list, RowPoint(list, CPageSynchronise::RowTasks, 8));
        return true;
    });
    driver.Then([&] {
        CListCtrl& list = sheet.m_pageSynchronise.m_list;
        tasksAfterBox = list.GetCheck(CPageSynchronise::RowTasks) != FALSE;
        // The list view leaves the selection mark where it was on a click on a check box; a click on
        // the text selects the row, and "Properties..." follows the selection mark.
        ClickList(list, RowPoint(list, CPageSynchronise::RowTasks, 120));
        return true;
    });
    driver.Then([&] {
        CListCtrl& list = sheet.m_pageSynchronise.m_list;
        tasksAfterText = list.GetCheck(CPageSynchronise::RowTasks) != FALSE;
        enabledOnTasks = sheet.m_pageSynchronise.m_properties.IsWindowEnabled() != FALSE;
        ClickList(list, RowPoint(list, CPageSynchronise::RowOutbox, 120));
        enabledOnOutbox = sheet.m_pageSynchronise.m_properties.IsWindowEnabled() != FALSE;
        RECT client;
        list.GetClientRect(&client);
        // Three pixels above the client bottom lies below the last row, so no row is hit and
        // "Properties..." is expected to be disabled.
        ClickList(list, POINT{120, client.bottom - 3});
        enabledBelow = sheet.m_pageSynchronise.m_properties.IsWindowEnabled() != FALSE;
        ClickList(list, RowPoint(list, CPageSynchronise::RowTasks, 8));
        return true;
    });
    driver.Then([&] {
        tasksAfterSecondBox = sheet.m_pageSynchronise.m_list.GetCheck(CPageSynchronise::RowTasks) != FALSE;
        DialogDriver::PressCancel(sheet.GetSafeHwnd());
        return true;
    });
    sheet.DoModal();
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ(!tasksBefore, tasksAfterBox);
    EXPECT_EQ(tasksAfterBox, tasksAfterText);
    EXPECT_EQ(tasksBefore, tasksAfterSecondBox);
    EXPECT_TRUE(enabledOnTasks);
    EXPECT_TRUE(enabledOnOutbox);
    EXPECT_FALSE(enabledBelow);
}

TEST_F(SettingsSheetTest, DoubleClickOnOutboxOpensTheOutboxOptions)
{
    auto* outbox = new ArchiveEntry;
    // A set WaitFlag is expected to show the hold box checked in the options dialog.
    outbox->WaitFlag = true;
    Jobs.Add(outbox);
    CSheet sheet("Orlenta Quillet", nullptr, 0);
    bool shownChecked = false;
    DialogDriver driver;
    driver.Then([&] {
        if (!sheet.m_pageSynchronise.GetSafeHwnd()) return false;
        CListCtrl& list = sheet.m_pageSynchronise.m_list;
        POINT at = RowPoint(list, CPageSynchronise::RowOutbox, 120);
        ClickList(list, at);
        // Posted: the options dialog runs its own modal loop.
        list.PostMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        return true;
    });
    driver.OnDialog("Outbox", [&](HWND dialog) {
        shownChecked = DialogDriver::Checked(dialog, IDC_JOB_USER_HOLD);
        DialogDriver::Click(dialog, IDC_JOB_USER_HOLD);
        DialogDriver::PressOk(dialog);
    });
    // Once the options dialog closes, the sheet is cancelled, so the changed flag stays only in
    // memory.
    driver.OnDialog("Orlenta Quillet", [&](HWND dialog) { DialogDriver::PressCancel(dialog); });
    sheet.DoModal();
    EXPECT_TRUE(driver.Finished());
    EXPECT_TRUE(shownChecked);
    EXPECT_FALSE(Jobs.GetAt(0)->WaitFlag);  // in memory; the sheet was cancelled, so nothing stored
    // Read gives "(missing)" for an absent value: the cancelled sheet wrote no group flag.
    EXPECT_EQ("(missing)", Read(kJobsKey, "IsGroupActive"));
}

TEST_F(SettingsSheetTest, OkWithoutAnyServerAsksForOneAndStaysOpen)
{
    CSheet sheet("Orlenta Quillet", nullptr, 0);
    bool stillOpen = false;
    DialogDriver driver;
    driver.Then([&] {
        if (!sheet.GetSafeHwnd()) return false;
        DialogDriver::PressOk(sheet.GetSafeHwnd());
        return true;
    });
    driver.Then([&] {
        // Still visible after OK means OK refused to close the sheet with no server given.
        stillOpen = IsWindowVisible(sheet.GetSafeHwnd()) != FALSE;
        DialogDriver::PressCancel(sheet.GetSafeHwnd());
        return true;
    });
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    EXPECT_TRUE(stillOpen);
    // Without a server the sheet cannot complete the archive groups when it opens, and says so first.
    auto boxes = Boxes();
    // Exactly two boxes: the error raised when the sheet opens, then the request for a server
    // raised by OK.
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(0u, boxes[0].text.find("<html><b>The Norix Server "));
    EXPECT_EQ(static_cast<unsigned>(MB_ICONHAND), boxes[0].style);
    EXPECT_EQ("Orlenta Quillet", boxes[1].title);
    EXPECT_EQ("Indicate the Norix Server which your\nPocket PC shall be synchronized with.", boxes[1].text);
    EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), boxes[1].style);
    // The refused OK wrote nothing, so the server value is still absent.
    EXPECT_EQ("(missing)", Read(kSettingsKey, "NorixServer"));
}

TEST_F(SettingsSheetTest, ClientServerStandsInForAMissingServer)
{
    // Only the client's current server is present. The settings key has no NorixServer.
    WriteText(testsupport::kClientServersKey, "CurrentServer", "client.example");
    std::string shownServer;
    {
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        driver.Then([&] {
            if (!sheet.GetSafeHwnd()) return false;
            sheet.SetActivePage(3);
            shownServer = DialogDriver::WindowText(GetDlgItem(sheet.m_pageAttachments.GetSafeHwnd(), IDC_SERVER_COMBO));
            DialogDriver::PressOk(sheet.GetSafeHwnd());
            return true;
        });
        EXPECT_EQ(IDOK, sheet.DoModal());
    }
    EXPECT_EQ("client.example", shownServer);
    EXPECT_EQ("client.example", Read(kSettingsKey, "NorixServer"));
    EXPECT_EQ("client.example", Read(kSettingsKey, "LastNorixServer1"));
    EXPECT_EQ("client.example", Read(testsupport::kClientServersKey, "CurrentServer"));  // only read
}

TEST_F(SettingsSheetTest, PagesNeverShownKeepTheirStoredValues)
{
    const std::pair<const char*, DWORD> numbers[] = {
        {"WhoIsRight", 2}, {"Attachments", 0}, {"AttachmentMaxSize", 77}, {"ConfirmDel", 0}, {"ConfirmEdit", 0}};
    for (const auto& [name, value] : numbers) WriteNumber(kSettingsKey, name, value);
    WriteText(kSettingsKey, "NorixServer", "stored.example");
    {
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        // Only the first page is ever activated, so the other pages' windows never exist. OK must
        // still write their stored values back, not defaults.
        driver.Then([&] {
            if (!sheet.GetSafeHwnd()) return false;
            DialogDriver::PressOk(sheet.GetSafeHwnd());
            return true;
        });
        EXPECT_EQ(IDOK, sheet.DoModal());
    }
    for (const auto& [name, value] : numbers) EXPECT_EQ(std::to_string(value), Read(kSettingsKey, name)) << name;
    EXPECT_EQ("stored.example", Read(kSettingsKey, "NorixServer"));
    EXPECT_EQ("stored.example", Read(kSettingsKey, "LastNorixServer1"));
}

TEST_F(SettingsSheetTest, UnknownConflictRuleShowsTheServerWinning)
{
    WriteNumber(kSettingsKey, "WhoIsRight", 7);
    int checked = 0;
    CSheet sheet("Orlenta Quillet", nullptr, 0);
    DialogDriver driver;
    driver.Then([&] {
        if (!sheet.GetSafeHwnd()) return false;
        sheet.SetActivePage(1);
        for (int id : {IDC_CONFLICT_SERVER_WINS, IDC_CONFLICT_DEVICE_WINS, IDC_CONFLICT_USER_DECIDES})
            if (DialogDriver::Checked(sheet.m_pageConflict.GetSafeHwnd(), id)) checked = checked ? -1 : id;
        DialogDriver::PressCancel(sheet.GetSafeHwnd());
        return true;
    });
    sheet.DoModal();
    EXPECT_EQ(IDC_CONFLICT_SERVER_WINS, checked);
}

TEST_F(SettingsSheetTest, SizeFieldStoresTheNumberItBeginsWith)
{
    const std::pair<const char*, const char*> cases[] = {{"50 KB", "50"}, {"KB50", "0"}, {"  120", "120"}};
    // A stored server keeps OK from being refused (see OkWithoutAnyServerAsksForOneAndStaysOpen),
    // so each case reaches the write.
    WriteText(kSettingsKey, "NorixServer", "srv");
    for (const auto& [typed, stored] : cases) {
        // A new sheet per case. Each OK overwrites AttachmentMaxSize, and the value is read before
        // the next case.
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        driver.Then([&, typed = typed] {
            if (!sheet.GetSafeHwnd()) return false;
            sheet.SetActivePage(3);
            SetDlgItemTextA(sheet.m_pageAttachments.GetSafeHwnd(), IDC_ATTACHMENT_MAX_SIZE, typed);
            DialogDriver::PressOk(sheet.GetSafeHwnd());
            return true;
        });
        EXPECT_EQ(IDOK, sheet.DoModal());
        EXPECT_EQ(stored, Read(kSettingsKey, "AttachmentMaxSize")) << typed;
    }
}

TEST_F(SettingsSheetTest, SheetHasNoApplyNorHelpAndSpeaksTheConfiguredLanguage)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {{"ENG", "OK", "Cancel"},
                                                                      {"GER", "OK", "Abbrechen"}};
    for (const auto& [language, ok, cancel] : cases) {
        SetLanguage(language);
        std::string okText, cancelText;
        bool applyShown = true, helpShown = true, contextHelp = true;
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        driver.Then([&] {
            HWND window = sheet.GetSafeHwnd();
            if (!window) return false;
            okText = DialogDriver::WindowText(GetDlgItem(window, IDOK));
            cancelText = DialogDriver::WindowText(GetDlgItem(window, IDCANCEL));
            HWND apply = GetDlgItem(window, 12321);
            applyShown = apply && IsWindowVisible(apply);
            HWND help = GetDlgItem(window, IDHELP);
            helpShown = help && IsWindowVisible(help);
            // WS_EX_CONTEXTHELP is the extended style that puts the "?" button in the caption.
            contextHelp = (GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) != 0;
            DialogDriver::PressCancel(window);
            return true;
        });
        sheet.DoModal();
        EXPECT_EQ(ok, okText) << language;
        EXPECT_EQ(cancel, cancelText) << language;
        EXPECT_FALSE(applyShown);
        EXPECT_FALSE(helpShown);
        EXPECT_FALSE(contextHelp);
    }
}

// The "General" list shows the client library's toolbar images; the library owns them, and they
// must outlive every sheet that showed them.
TEST_F(SettingsSheetTest, ClosingTheSheetLeavesTheLibrarysImagesAlive)
{
    HIMAGELIST toolbar = ZARVOCLT_GetToolbarImageList();
    ASSERT_NE(nullptr, toolbar);
    const int images = ImageList_GetImageCount(toolbar);
    ASSERT_GT(images, 122);
    // Two rounds: the second sheet must find the images intact after the first sheet closed.
    for (int round = 0; round < 2; ++round) {
        HIMAGELIST shown = nullptr;
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        driver.Then([&] {
            if (!sheet.m_pageSynchronise.GetSafeHwnd()) return false;
            shown = sheet.m_pageSynchronise.m_list.GetImageList(LVSIL_SMALL);
            DialogDriver::PressCancel(sheet.GetSafeHwnd());
            return true;
        });
        sheet.DoModal();
        EXPECT_EQ(toolbar, shown);
        EXPECT_EQ(images, ImageList_GetImageCount(toolbar)) << "round " << round;
    }
    EXPECT_EQ(nullptr, ToolbarImages.GetSafeHandle());  // detached, not destroyed, with the sheet
}

TEST(SettingsSheetServerList, NewServerGoesFirstAndKnownOnesKeepTheirPlace)
{
    struct Case {
        std::vector<std::string> before;
        const char* server;
        std::vector<std::string> after;
    };
    // Case two shows that the match ignores case, keeps the stored spelling, and leaves a known
    // server in its slot. Case three drops the fifth entry to make room. Case four fills an empty
    // slot by shifting.
    const Case cases[] = {
        {{"", "", "", "", ""}, "one", {"one", "", "", "", ""}},
        {{"a", "b", "Third.Example", "d", "e"}, "third.EXAMPLE", {"a", "b", "Third.Example", "d", "e"}},
        {{"a", "b", "c", "d", "e"}, "new", {"new", "a", "b", "c", "d"}},
        {{"a", "b", "", "", ""}, "c", {"c", "a", "b", "", ""}},
    };
    for (const Case& c : cases) {
        CString list[5];
        for (int i = 0; i < 5; ++i) list[i] = c.before[i].c_str();
        RememberServer(list, c.server);
        std::vector<std::string> after;
        for (const CString& entry : list) after.push_back(static_cast<LPCSTR>(entry));
        EXPECT_EQ(c.after, after) << c.server;
    }
}

TEST(SettingsSheetNumbers, LeadingNumberReadsBlanksSignAndDigitsOnly)
{
    const std::pair<const char*, int> cases[] = {
        {"50abc", 50}, {"abc", 0}, {"", 0}, {"  -7", -7}, {"+12 KB", 12}, {"1000", 1000}, {" 0x10", 0}};
    for (const auto& [text, value] : cases) EXPECT_EQ(value, LeadingNumber(text)) << text;
}

} // namespace
