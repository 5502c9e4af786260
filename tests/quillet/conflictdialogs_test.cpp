// The conflict dialogs of the four kinds of item, driven by messages in both languages.
#include "afx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "conflictdlgs.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "resource.h"
#include "rundialog_helpers.h"

using namespace testsupport;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Snapshot of everything the tests check, filled by InspectConflict while the dialog is up; the
// field defaults stand only when InspectConflict never ran.
struct ConflictView {
    std::string caption, serverBox, deviceBox, serverKey, deviceKey, serverKeyLabel, fieldsLabel, question, takeServer,
        takeServerText, takeDevice, takeDeviceText;
    bool serverListShown = false, deviceListShown = false, serverLabelShown = false, deviceLabelShown = false;
    bool takeServerChecked = false, takeDeviceChecked = true;
    Rows serverRows, deviceRows;
    std::vector<std::string> titles;
    std::vector<int> serverWidths, deviceWidths;
    int serverRoom = 0, deviceRoom = 0;            // the lists' client widths
    int serverLabelNeed = 0, deviceLabelNeed = 0;  // what the longest label (or the title) needs
    SIZE dialog{};
    RECT serverBoxPlace{}, deviceBoxPlace{}, serverKeyPlace{}, deviceKeyPlace{}, deviceListPlace{};
    RECT ok{}, cancel{}, takeDeviceTextPlace{}, client{};
};

// The room the list's first column needs for its longest text, title included, as the list
// shows it: the text in the list's font and the list's margin beside it.
int LabelNeed(HWND list)
{
    // The list's own font is selected into its DC so that the measured extents match what the list
    // draws; the old object is put back before the DC is released.
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list, WM_GETFONT, 0, 0)));
    std::vector<std::string> texts = ColumnTitles(list);
    // Only the first column's title is kept, since this measures the labels' column alone; a list
    // without columns keeps no title at all.
    texts.resize(texts.empty() ? 0 : 1);
    // Each row is assumed to have at least one cell; the first cell is the label.
    for (const auto& row : ListRows(list)) texts.push_back(row[0]);
    int widest = 0;
    for (const std::string& text : texts) {
        SIZE size{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // Each text gets 12 pixels of margin: a label 88 pixels wide needs 100.
        widest = std::max<int>(widest, size.cx + 12);
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return widest;
}

// GetClientRect puts left at 0, so right is the width the columns must share.
int ClientWidth(HWND list)
{
    RECT client{};
    GetClientRect(list, &client);
    return client.right;
}

// Reads every control the tests look at, in one pass while the dialog is still open, so that the
// checks can run after it has closed.
ConflictView InspectConflict(HWND d)
{
    ConflictView v;
    v.caption = DialogDriver::WindowText(d);
    v.serverBox = ItemText(d, IDC_CONFLICT_SERVER_BOX);
    v.deviceBox = ItemText(d, IDC_CONFLICT_DEVICE_BOX);
    v.serverKey = ItemText(d, IDC_CONFLICT_SERVER_KEY);
    v.deviceKey = ItemText(d, IDC_CONFLICT_DEVICE_KEY);
    v.serverKeyLabel = ItemText(d, IDC_CONFLICT_SERVER_KEY_LABEL);
    v.fieldsLabel = ItemText(d, IDC_CONFLICT_DEVICE_FIELDS_LABEL);
    v.question = ItemText(d, IDC_CONFLICT_QUESTION);
    v.takeServer = ItemText(d, IDC_CONFLICT_TAKE_SERVER);
    v.takeServerText = ItemText(d, IDC_CONFLICT_TAKE_SERVER_TEXT);
    v.takeDevice = ItemText(d, IDC_CONFLICT_TAKE_DEVICE);
    v.takeDeviceText = ItemText(d, IDC_CONFLICT_TAKE_DEVICE_TEXT);
    v.serverListShown = Shown(d, IDC_CONFLICT_SERVER_FIELDS);
    v.deviceListShown = Shown(d, IDC_CONFLICT_DEVICE_FIELDS);
    v.serverLabelShown = Shown(d, IDC_CONFLICT_SERVER_FIELDS_LABEL);
    v.deviceLabelShown = Shown(d, IDC_CONFLICT_DEVICE_FIELDS_LABEL);
    v.takeServerChecked = DialogDriver::Checked(d, IDC_CONFLICT_TAKE_SERVER);
    v.takeDeviceChecked = DialogDriver::Checked(d, IDC_CONFLICT_TAKE_DEVICE);
    // Both lists are looked up once and used for rows, widths, room and label need; the titles are
    // taken from the device list only.
    HWND serverList = GetDlgItem(d, IDC_CONFLICT_SERVER_FIELDS), deviceList = GetDlgItem(d, IDC_CONFLICT_DEVICE_FIELDS);
    v.serverRows = ListRows(serverList);
    v.deviceRows = ListRows(deviceList);
    v.titles = ColumnTitles(deviceList);
    v.serverWidths = ColumnWidths(serverList);
    v.deviceWidths = ColumnWidths(deviceList);
    v.serverRoom = ClientWidth(serverList);
    v.deviceRoom = ClientWidth(deviceList);
    v.serverLabelNeed = LabelNeed(serverList);
    v.deviceLabelNeed = LabelNeed(deviceList);
    v.dialog = OuterSize(d);
    v.serverBoxPlace = ChildPlace(d, IDC_CONFLICT_SERVER_BOX);
    v.deviceBoxPlace = ChildPlace(d, IDC_CONFLICT_DEVICE_BOX);
    v.serverKeyPlace = ChildPlace(d, IDC_CONFLICT_SERVER_KEY);
    v.deviceKeyPlace = ChildPlace(d, IDC_CONFLICT_DEVICE_KEY);
    v.deviceListPlace = ChildPlace(d, IDC_CONFLICT_DEVICE_FIELDS);
    v.ok = ChildPlace(d, IDOK);
    v.cancel = ChildPlace(d, IDCANCEL);
    v.takeDeviceTextPlace = ChildPlace(d, IDC_CONFLICT_TAKE_DEVICE_TEXT);
    // Client rectangle of the dialog itself, with left and top at 0; the button checks measure
    // against its right and bottom.
    GetClientRect(d, &v.client);
    return v;
}

// The labels' column is at least as wide as the layout's width and its longest label; the
// contents' column takes the rest of the list, so that nothing scrolls sideways.
void ExpectColumnsFit(const std::vector<int>& widths, int room, int labelNeed, int layoutLabelWidth)
{
    // An ASSERT in this void helper returns only from the helper, so the caller goes on with its
    // own checks.
    ASSERT_EQ(2u, widths.size());
    // For example, with a layout width of 80, a label need of 100 gives a first column of 100, and
    // a need of 60 gives 80.
    EXPECT_EQ(std::max(layoutLabelWidth, labelNeed), widths[0]);
    // Room 300 with a label column of 100 leaves exactly 200 for the contents; any other sum would
    // leave a gap or a sideways scroll.
    EXPECT_EQ(room, widths[0] + widths[1]);
}

// The smaller dialog of a one-sided layout: OK and Cancel, side by side as in the resource, in its
// lower right corner below the choices, whole inside the client area.
void ExpectButtonsInTheLowerRightCorner(const ConflictView& view)
{
    // Each button must lie whole inside the client area and start below the handheld choice's
    // text.
    for (const RECT& button : {view.ok, view.cancel}) {
        EXPECT_GE(button.left, 0);
        EXPECT_LE(button.right, view.client.right);
        EXPECT_LE(button.bottom, view.client.bottom);
        EXPECT_GT(button.top, view.takeDeviceTextPlace.bottom) << "a button lies over the choices";
    }
    // Same top and OK strictly left of Cancel: a single row in the resource's order.
    EXPECT_EQ(view.ok.top, view.cancel.top);
    EXPECT_LT(view.ok.right, view.cancel.left);
    // Cancel reaches within 20 pixels of the right and bottom edges, which puts the pair in the
    // corner rather than merely inside the dialog.
    EXPECT_GT(view.cancel.right, view.client.right - 20);
    EXPECT_GT(view.cancel.bottom, view.client.bottom - 20);
}

// Opens the dialog, reads it, and leaves it by `leave`; returns DoModal's result.
template <typename Dialog>
INT_PTR RunConflict(Dialog& dialog, ConflictView& view, std::function<void(HWND)> leave = DialogDriver::PressCancel)
{
    // The single step waits for the dialog to be up, takes the snapshot into the caller's view,
    // then leaves it; DoModal blocks until then.
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        view = InspectConflict(d);
        leave(d);
    }));
    INT_PTR result = dialog.DoModal();
    // Fails the test if the step never ran, for instance when the dialog closed before it came up.
    EXPECT_TRUE(driver.Finished());
    return result;
}

// Label and content of each row.
std::vector<std::pair<std::string, std::string>> Pairs(const Rows& rows)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // An empty row makes at() throw; a row without a second cell counts as having empty content.
    for (const auto& row : rows) pairs.emplace_back(row.at(0), row.size() > 1 ? row[1] : std::string());
    return pairs;
}

// Content of the first row with that label; an absent label adds a non-fatal failure and gives an
// empty string, so the remaining checks still run.
std::string ContentOf(const Rows& rows, const std::string& label)
{
    for (const auto& row : rows)
        if (row.at(0) == label) return row.size() > 1 ? row[1] : std::string();
    ADD_FAILURE() << "no row " << label;
    return std::string();
}

class ConflictDialogTest : public DialogTest {
protected:
    void TearDown() override
    {
        // Runs before the base TearDown so the setting is read while the fixture's state is still
        // in place; Read's "(missing)" answer means no value was written.
        EXPECT_EQ("(missing)", Read(kSettingsKey, "WhoIsRight")) << "a conflict dialog stored a setting";
        DialogTest::TearDown();
    }
};

// Every field gets its own value, so each row can be matched to its field; only the display name
// comes from the caller.
CSyncAddressRecord Contact(const char* displayName)
{
    CSyncAddressRecord c;
    c.DisplayName = displayName;
    c.FirstName = "Erika";
    c.LastName = "Mustermann";
    c.MiddleInitial = "M.";
    c.Salutation = "Frau";
    c.Title = "Dr.";
    c.Company = "ACME";
    c.Street = "Hauptstr. 1";
    c.ZipCode = "10115";
    c.City = "Berlin";
    c.Country = "DE";
    c.State = "BE";
    c.PhoneOffice = "030 1";
    c.PhonePrivate = "030 2";
    c.PhoneMobile = "0170 3";
    c.FaxNumber = "030 4";
    c.AltFaxNumber = "030 5";
    c.EMail = "erika@example.org";
    c.AltEMail = "e.m@example.org";
    c.SMSNumber = "0170 6";
    c.WebSite = "www.example.org";
    c.Birthday = "12.08.1964";
    // The leading line break and spaces and the inner line break let the tests check how
    // multi-line notes are shown: they expect "Likes tea and cake".
    c.Notes = "\r\n  Likes tea\r\nand cake";
    return c;
}

TEST_F(ConflictDialogTest, AnAddressChangedOnBothSidesShowsBothVersionsSideBySide)
{
    // The whole check runs once per language with a fresh dialog each time.
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        bool english = std::string(language) == "ENG";
        CConflictAddressesDlg dialog("Kontakte & Co");
        dialog.m_serverItem = Contact("Erika Mustermann");
        dialog.m_deviceItem = Contact("Erika M.");
        // Besides the display name, the city is the only difference between the versions; it is
        // checked in the device rows below.
        dialog.m_deviceItem.City = "Potsdam";
        ConflictView view;
        // The default way out presses Cancel, so DoModal gives IDCANCEL.
        EXPECT_EQ(IDCANCEL, RunConflict(dialog, view));
        EXPECT_EQ(std::string(english ? "Conflict Resolution (Addresses)" : "Konfliktl\xF6sung (Adressen)") +
                      " - Kontakte & Co",
                  view.caption);
        EXPECT_EQ("Kerno Orlenta", view.serverBox);
        EXPECT_EQ("Pocket PC", view.deviceBox);
        EXPECT_EQ(english ? "Entry" : "Eintrag", view.serverKeyLabel);
        EXPECT_EQ("Details", view.fieldsLabel);
        // The literal is split after \xFC because "b" is a hex digit and would otherwise be read
        // into the escape.
        EXPECT_EQ(english ? "Which entry shall be taken over?" : "Welcher Eintrag soll \xFC" "bernommen werden?",
                  view.question);
        EXPECT_EQ("Kerno Orlenta", view.takeServer);
        EXPECT_EQ("Pocket PC", view.takeDevice);
        EXPECT_EQ(english ? "The entry of the Kerno Orlenta is copied to the Pocket PC."
                          : "Der Eintrag des Kerno Orlenta wird auf den Pocket PC kopiert.",
                  view.takeServerText);
        EXPECT_EQ(english ? "The entry of the Pocket PC is copied to the Kerno Orlenta."
                          : "Der Eintrag des Pocket PC wird in den Kerno Orlenta kopiert.",
                  view.takeDeviceText);
        // The server choice is preselected and the handheld choice is not.
        EXPECT_TRUE(view.takeServerChecked);
        EXPECT_FALSE(view.takeDeviceChecked);
        EXPECT_EQ("Erika Mustermann", view.serverKey);
        EXPECT_EQ("Erika M.", view.deviceKey);
        EXPECT_TRUE(view.serverListShown && view.deviceListShown && view.serverLabelShown && view.deviceLabelShown);
        EXPECT_EQ(english ? (std::vector<std::string>{"Data field", "Content"})
                          : (std::vector<std::string>{"Datenfeld", "Inhalt"}),
                  view.titles);
        ExpectColumnsFit(view.serverWidths, view.serverRoom, view.serverLabelNeed, 80);
        ExpectColumnsFit(view.deviceWidths, view.deviceRoom, view.deviceLabelNeed, 80);
        // "Displayed name:" does not fit the layout's 80 pixels in either language.
        EXPECT_GT(view.serverWidths[0], 80);
        // 23 rows, one per field Contact fills.
        ASSERT_EQ(23u, view.serverRows.size());
        ASSERT_EQ(23u, view.deviceRows.size());
        if (english) {
            std::vector<std::pair<std::string, std::string>> expected = {
                {"First:", "Erika"},           {"Last:", "Mustermann"},      {"Displayed name:", "Erika Mustermann"},
                {"Middle:", "M."},             {"Salutation:", "Frau"},      {"Title:", "Dr."},
                {"Company:", "ACME"},          {"Street:", "Hauptstr. 1"},   {"Zip Code:", "10115"},
                {"City:", "Berlin"},           {"Country:", "DE"},           {"State:", "BE"},
                {"Office:", "030 1"},          {"Private:", "030 2"},        {"Mobile:", "0170 3"},
                {"Fax:", "030 4"},             {"2. Fax:", "030 5"},         {"eMail:", "erika@example.org"},
                {"2. eMail:", "e.m@example.org"}, {"SMS/Pager:", "0170 6"},   {"Web Site:", "www.example.org"},
                {"Date of birth:", "12.08.1964"}, {"Comment:", "Likes tea and cake"}};
            EXPECT_EQ(expected, Pairs(view.serverRows));
            EXPECT_EQ("Potsdam", ContentOf(view.deviceRows, "City:"));
        } else {
            // In German only the first and last labels are checked, to confirm the order of the
            // rows and the language.
            EXPECT_EQ("Vorname:", view.serverRows[0][0]);
            EXPECT_EQ("Kommentar:", view.serverRows[22][0]);
        }
    }
}

TEST_F(ConflictDialogTest, EachWayOutGivesItsResult)
{
    // Each way of leaving the dialog paired with DoModal's result; the server ways give 1005, the
    // handheld ways 1004, and both cancel ways give IDCANCEL.
    struct Case {
        const char* what;
        std::function<void(HWND)> leave;
        INT_PTR result;
    } cases[] = {
        {"OK with the server preselected", DialogDriver::PressOk, 1005},
        {"OK with the handheld chosen", [](HWND d) {
             DialogDriver::Click(d, IDC_CONFLICT_TAKE_DEVICE);
             DialogDriver::PressOk(d);
         }, 1004},
        {"the Server command", [](HWND d) { PostMessageA(d, WM_COMMAND, IDC_CONFLICT_SERVER_BUTTON, 0); }, 1005},
        {"the Client command", [](HWND d) { PostMessageA(d, WM_COMMAND, IDC_CONFLICT_CLIENT_BUTTON, 0); }, 1004},
        {"Cancel", DialogDriver::PressCancel, IDCANCEL},
        {"Escape", PressEscape, IDCANCEL},
    };
    // A fresh dialog per case, so no choice carries over from the previous case.
    for (const Case& c : cases) {
        CConflictMailDlg dialog("Inbox");
        dialog.m_serverItem.Subject = "Hello";
        dialog.m_deviceItem.Subject = "Hello again";
        ConflictView view;
        EXPECT_EQ(c.result, RunConflict(dialog, view, c.leave)) << c.what;
    }
    // None of the ways out shows a message box.
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ConflictDialogTest, OkWithoutAChoiceAsksForOneAndStaysOpen)
{
    SetLanguage("GER");
    CConflictTasksDlg dialog("Aufgaben");
    bool stillOpen = false;
    DialogDriver driver;
    driver.Then(WhenUp([](HWND d) {
        // CheckDlgButton clears the preselected server choice without sending a notification,
        // leaving neither choice checked.
        CheckDlgButton(d, IDC_CONFLICT_TAKE_SERVER, BST_UNCHECKED);
        // Sent synchronously: the OK handler runs, and should report the missing choice, before
        // this step returns.
        SendMessageA(d, WM_COMMAND, IDOK, 0);
    }));
    // This second step only runs if the dialog came up again after the refused OK; stillOpen
    // records that.
    driver.Then(WhenUp([&](HWND d) {
        stillOpen = true;
        DialogDriver::Click(d, IDC_CONFLICT_TAKE_DEVICE);
        DialogDriver::PressOk(d);
    }));
    // The handheld choice made in the second step gives 1004.
    EXPECT_EQ(1004, dialog.DoModal());
    EXPECT_TRUE(stillOpen);
    auto boxes = Boxes();
    // Exactly one box, the one asking for a choice.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Orlenta Quillet", boxes[0].title);
    EXPECT_EQ("Treffen Sie eine Auswahl.", boxes[0].text);
}

TEST_F(ConflictDialogTest, AnAppointmentDeletedOnTheServerStacksTheBoxes)
{
    CConflictDatesDlg dialog("Kalender");
    // With the server version deleted, the dialog switches to the one-sided layout: smaller, with
    // the boxes stacked.
    dialog.m_serverItem.Deleted = 1;
    dialog.m_serverItem.Subject = "Old";
    CSyncCalendarRecord& device = dialog.m_deviceItem;
    device.Subject = "Planning";
    device.Body = "Agenda\r\nRoom";
    device.Location = "Raum 2";
    // Seconds are given so the expected text can show that the start time keeps them: time first,
    // then date.
    device.StartTime = Time(2007, 3, 5, 9, 30, 15);
    device.EndTime = Time(2007, 3, 5, 10, 0);
    device.ReminderSet = 1;
    device.ReminderLead = 15;
    ConflictView view;
    EXPECT_EQ(IDCANCEL, RunConflict(dialog, view));
    EXPECT_EQ(390, view.dialog.cx);
    EXPECT_EQ(500, view.dialog.cy);
    ExpectButtonsInTheLowerRightCorner(view);
    // The upper box: "Kerno Orlenta", 65 pixels high, with "Deletion".
    EXPECT_EQ("Kerno Orlenta", view.serverBox);
    EXPECT_EQ(65, view.serverBoxPlace.bottom - view.serverBoxPlace.top);
    EXPECT_EQ("Deletion", view.serverKey);
    // The lower box: "Pocket PC", 75 pixels further down, with the handheld's version.
    EXPECT_EQ("Pocket PC", view.deviceBox);
    // The handheld's box sits 75 pixels below the server's, with the same left edge; the keys
    // inside them are 74 pixels apart.
    EXPECT_EQ(view.serverBoxPlace.top + 75, view.deviceBoxPlace.top);
    EXPECT_EQ(view.serverBoxPlace.left, view.deviceBoxPlace.left);
    EXPECT_EQ("Planning", view.deviceKey);
    EXPECT_EQ(view.serverKeyPlace.top + 74, view.deviceKeyPlace.top);
    // The deleted side shows no fields, so its list and its label are hidden.
    EXPECT_FALSE(view.serverListShown);
    EXPECT_FALSE(view.serverLabelShown);
    EXPECT_TRUE(view.deviceListShown);
    EXPECT_TRUE(view.deviceLabelShown);
    ExpectColumnsFit(view.deviceWidths, view.deviceRoom, view.deviceLabelNeed, 80);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Subject:", "Planning"},  {"Text:", "Agenda Room"},   {"City:", "Raum 2"},
        {"Start time:", "09:30:15 05.03.2007"}, {"End time:", "10:00:00 05.03.2007"},
        {"Reminder:", "Yes"},      {"Reminder time:", "15"}};
    // The body's line break shows up as a space, and the location is listed under "City:".
    EXPECT_EQ(expected, Pairs(view.deviceRows));
}

TEST_F(ConflictDialogTest, ATaskDeletedOnTheHandheldKeepsTheServerAbove)
{
    for (const char* language : {"ENG", "GER"}) {
        SetLanguage(language);
        bool english = std::string(language) == "ENG";
        CConflictTasksDlg dialog("Aufgaben");
        dialog.m_serverItem.Subject = "Report";
        dialog.m_serverItem.Importance = 2;
        // Deleted on the handheld: the upper box takes the server's version and the lower one the
        // deletion, so the server stays above.
        dialog.m_deviceItem.Deleted = 1;
        ConflictView view;
        EXPECT_EQ(IDCANCEL, RunConflict(dialog, view));
        EXPECT_EQ(390, view.dialog.cx);
        EXPECT_EQ(500, view.dialog.cy);
        ExpectButtonsInTheLowerRightCorner(view);
        // The upper box is 1034, now labelled "Kerno Orlenta", with the server's version.
        EXPECT_EQ("Kerno Orlenta", view.deviceBox);
        EXPECT_LT(view.deviceBoxPlace.top, view.serverBoxPlace.top);
        EXPECT_EQ("Report", view.deviceKey);
        // The lower one, 1033, reads "Pocket PC" and shows the deletion.
        EXPECT_EQ("Pocket PC", view.serverBox);
        EXPECT_EQ(english ? "Deletion" : "L\xF6schung", view.serverKey);
        EXPECT_EQ(65, view.serverBoxPlace.bottom - view.serverBoxPlace.top);
        // The deletion's box and key both sit 199 pixels below their upper counterparts.
        EXPECT_EQ(view.deviceBoxPlace.top + 199, view.serverBoxPlace.top);
        EXPECT_EQ(view.deviceKeyPlace.top + 199, view.serverKeyPlace.top);
        // The field list of the upper box ends at or above the lower box's top, so the two do not
        // overlap.
        EXPECT_LT(view.deviceListPlace.bottom, view.serverBoxPlace.top + 1);
        ASSERT_EQ(8u, view.deviceRows.size());
        // Row 6 is the priority; Importance 2 reads "High".
        EXPECT_EQ(english ? "High" : "Hoch", view.deviceRows[6][1]);
        EXPECT_FALSE(view.serverListShown);
    }
}

TEST_F(ConflictDialogTest, PriorityAndStatusReadByTheVersionsOrigin)
{
    // Priority and status are read differently for each side; for example, Importance 1 is
    // "Normal" on the server but "Low" on the handheld, and Complete 1 is "Completed" on the
    // server but "In process" on the handheld.
    struct Case {
        LONG serverPriority, devicePriority, serverComplete, deviceComplete;
        const char *serverShown, *deviceShown, *serverStatus, *deviceStatus;
    } cases[] = {
        {1, 0, 1, 2, "Normal", "Normal", "Completed", "Completed"},
        {0, 1, 0, 0, "Low", "Low", "In process", "In process"},
        {2, 2, 0, 1, "High", "High", "In process", "In process"},
        {7, -1, 5, 5, "", "", "Completed", "In process"},
    };
    for (const Case& c : cases) {
        CConflictTasksDlg dialog("Aufgaben");
        CSyncTaskRecord& server = dialog.m_serverItem;
        CSyncTaskRecord& device = dialog.m_deviceItem;
        server.Subject = device.Subject = "Report";
        server.Importance = c.serverPriority;
        device.Importance = c.devicePriority;
        server.Complete = c.serverComplete;
        device.Complete = c.deviceComplete;
        // Only the server gets dates, a reminder and a body; the handheld's defaults give the
        // empty start date and "No" below.
        server.StartTime = Time(2026, 12, 1, 8, 0);
        server.DueTime = Time(2026, 12, 24);
        server.ReminderSet = 1;
        server.ReminderTime = Time(2026, 12, 23, 17, 45, 30);
        // Leading spaces are expected to be trimmed: the row reads "Draft".
        server.Body = "  Draft";
        ConflictView view;
        // The result is not checked here; only the rows are.
        RunConflict(dialog, view);
        EXPECT_EQ(c.serverShown, ContentOf(view.serverRows, "Priority:")) << c.serverPriority;
        EXPECT_EQ(c.deviceShown, ContentOf(view.deviceRows, "Priority:")) << c.devicePriority;
        EXPECT_EQ(c.serverStatus, ContentOf(view.serverRows, "Status:"));
        EXPECT_EQ(c.deviceStatus, ContentOf(view.deviceRows, "Status:"));
        std::vector<std::string> labels;
        for (const auto& row : view.serverRows) labels.push_back(row[0]);
        EXPECT_EQ((std::vector<std::string>{"Subject:", "Text:", "Start date:", "Due date:", "Reminder:",
                                            "Reminder time:", "Priority:", "Status:"}),
                  labels);
        EXPECT_EQ("Draft", ContentOf(view.serverRows, "Text:"));
        EXPECT_EQ("01.12.2026", ContentOf(view.serverRows, "Start date:"));
        // The due date shows only the date, while the reminder time shows time and date.
        EXPECT_EQ("24.12.2026", ContentOf(view.serverRows, "Due date:"));
        EXPECT_EQ("Yes", ContentOf(view.serverRows, "Reminder:"));
        EXPECT_EQ("17:45:30 23.12.2026", ContentOf(view.serverRows, "Reminder time:"));
        EXPECT_EQ("", ContentOf(view.deviceRows, "Start date:"));
        EXPECT_EQ("No", ContentOf(view.deviceRows, "Reminder:"));
    }
}

TEST_F(ConflictDialogTest, MailRowsShowRecipientsByTypeFolderPriorityAndReadState)
{
    struct Case {
        LONG folder;
        const char* shown;
    } folders[] = {{0, "eMail messages"}, {1, "Inbox"}, {2, "Outbox"}, {3, "Trash Can"}, {7, ""}};
    for (const Case& f : folders) {
        CConflictMailDlg dialog("Inbox");
        CMailMessage& server = dialog.m_serverItem;
        server.SenderName = "Anna";
        server.SenderAddress = "anna@example.org";
        server.Subject = "Agenda";
        server.Body = "\r\n  Hello\r\nworld";
        server.ArchiveType = f.folder;
        server.Importance = 1;
        server.Viewed = 1;
        // Recipient types 1 go to "To:", 2 to "CC:"; Ed's type 4 appears in none of the rows, and
        // each address is followed by "; ", the last one too.
        server.Recipients = {MailRecipient("Bob", "bob@example.org", 1), MailRecipient("Cy", "cy@example.org", 2),
                             MailRecipient("Di", "di@example.org", 1), MailRecipient("Ed", "ed@example.org", 4)};
        // The handheld gets a copy of the server's message and then differs only in priority and
        // read state.
        dialog.m_deviceItem = server;
        dialog.m_deviceItem.Importance = 1;
        // Viewed 1 reads "Yes" on the server, while Viewed 2 reads "No" on the handheld.
        dialog.m_deviceItem.Viewed = 2;
        ConflictView view;
        RunConflict(dialog, view);
        EXPECT_EQ("Agenda", view.serverKey);
        std::vector<std::pair<std::string, std::string>> expected = {
            {"From:", "Anna"},     {"eMail:", "anna@example.org"},
            {"Subject:", "Agenda"}, {"Text:", "Hello world"},
            {"Archive:", f.shown}, {"Priority:", "Normal"},
            {"To:", "bob@example.org; di@example.org; "}, {"CC:", "cy@example.org; "},
            {"Bcc:", ""},          {"Read:", "Yes"}};
        EXPECT_EQ(expected, Pairs(view.serverRows));
        EXPECT_EQ("Low", ContentOf(view.deviceRows, "Priority:"));
        EXPECT_EQ("No", ContentOf(view.deviceRows, "Read:"));
    }
}

TEST_F(ConflictDialogTest, AnAppointmentWithoutStartTimeShowsAnEmptyRowAndGermanLabels)
{
    SetLanguage("GER");
    CConflictDatesDlg dialog("Kalender");
    dialog.m_serverItem.Subject = "Termin";
    dialog.m_serverItem.EndTime = Time(2007, 3, 5, 10, 0);
    dialog.m_deviceItem.Subject = "Termin";
    dialog.m_deviceItem.StartTime.dwLowDateTime = 5;  // one half 0: no time
    ConflictView view;
    RunConflict(dialog, view);
    EXPECT_EQ("Konfliktl\xF6sung (Termine) - Kalender", view.caption);
    // The appointment layout's label width is 75, not the 80 of addresses and tasks.
    ExpectColumnsFit(view.serverWidths, view.serverRoom, view.serverLabelNeed, 75);
    EXPECT_EQ("", ContentOf(view.serverRows, "Beginn:"));
    EXPECT_EQ("10:00:00 05.03.2007", ContentOf(view.serverRows, "Ende:"));
    // The handheld's start time has a zero half, so its row is empty just like the server's unset
    // one.
    EXPECT_EQ("", ContentOf(view.deviceRows, "Beginn:"));
    EXPECT_EQ("Nein", ContentOf(view.deviceRows, "Erinnerung:"));
    // Without any reminder set, the handheld shows "Nein" and a lead of "0".
    EXPECT_EQ("0", ContentOf(view.deviceRows, "Vorlaufzeit:"));
}

TEST_F(ConflictDialogTest, TheEntryPointsCopyTheRecordsAndPassTheAnswerOn)
{
    // The display names differ so the keys show which record landed in which box.
    CSyncAddressRecord server = Contact("Server name"), device = Contact("Handheld name");
    std::string serverKey, deviceKey;
    DialogDriver driver;
    driver.Then(WhenUp([&](HWND d) {
        serverKey = ItemText(d, IDC_CONFLICT_SERVER_KEY);
        deviceKey = ItemText(d, IDC_CONFLICT_DEVICE_KEY);
        DialogDriver::Click(d, IDC_CONFLICT_TAKE_DEVICE);
        DialogDriver::PressOk(d);
    }));
    // The entry point builds and runs the dialog itself; choosing the handheld gives 1004 here,
    // just as it does with the dialog class.
    EXPECT_EQ(1004, ResolveConflict("Kontakte", server, device));
    EXPECT_EQ("Server name", serverKey);
    EXPECT_EQ("Handheld name", deviceKey);
}

} // namespace
