// The archive list editor, the archive entry dialog, the typed-ID dialog and the archive tree
// browser, driven through their controls: what they show of the archive groups, what they change in
// the working copies, and what reaches the real groups and the stored settings on OK.
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archiveconfig.h"
#include "archivedlgs.h"
#include "archivetreedlg.h"
#include "dialog_checks.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "mailmessage.h"
#include "resource.h"
#include "sheet.h"
#include "syncrecords.h"
#include "syncrun_fixture.h"

using testsupport::DialogDriver;

namespace {

// Shift held down on this thread for the life of the object: "..." then opens the typed-ID dialog.
class ShiftHeld : public testsupport::KeysHeld {
public:
    // Holds both the generic and the left Shift key codes, so a check of either key sees Shift
    // down.
    ShiftHeld() : KeysHeld({VK_SHIFT, VK_LSHIFT}) {}
};

// A button press that opens a dialog of its own: posted, so that the driver's step returns before
// the new dialog's modal loop starts.
void PostClick(HWND dialog, int id)
{
    // lParam carries the button's window, as a real click sends it.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The text of column 0 of every row, top to bottom. A text longer than 299 characters comes back
// cut short.
std::vector<std::string> ListTexts(HWND list)
{
    std::vector<std::string> texts;
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; i++) {
        char text[300] = {};
        LVITEMA item = {};
        item.iSubItem = 0;
        item.pszText = text;
        // For a char array, sizeof gives the count of characters the control may write, the zero
        // included.
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
        texts.push_back(text);
    }
    return texts;
}

bool ListChecked(HWND list, int row)
{
    // The state image index sits in bits 12 to 15. With the list view's check-box images, 2 means
    // checked and 1 means unchecked.
    return ((SendMessageA(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void SetListCheck(HWND list, int row, bool checked)
{
    LVITEMA item = {};
    item.stateMask = LVIS_STATEIMAGEMASK;
    // 2 checks the row and 1 clears it, matching the index read in ListChecked.
    item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    SendMessageA(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// Adds the entry to the group, which owns it from here on.
ArchiveEntry* NewEntry(ArchiveGroup& group, const char* name, const char* path, int archiveType = 0)
{
    auto* entry = new ArchiveEntry;
    entry->SetName(name);
    entry->SetPath(path);
    entry->ArchiveType = archiveType;
    group.Add(entry);
    return entry;
}

// Names in group order, for comparing a group in one expectation.
std::vector<std::string> Names(const ArchiveGroup& group)
{
    std::vector<std::string> names;
    for (INT_PTR i = 0; i < group.GetSize(); i++) names.push_back(static_cast<LPCSTR>(group.GetAt(i)->GetName()));
    return names;
}

// ---- Copying a group ----------------------------------------------------------------------------

TEST(ArchiveGroupCopy, CopiesFlagsSettingsIDRecordsAndItemsDeeplyAndEmptiesTheTargetFirst)
{
    // from has flags and entries with ID records and an item. to starts with a stale entry and a
    // cleared flag, both of which the copy must replace.
    ArchiveGroup from, to;
    from.IsGroupActive = false;
    from.IsTypeActive[2] = false;
    ArchiveEntry* first = NewEntry(from, "Inbox", "\\alice\\in", 1);
    first->SyncType = 3;
    first->IsActive = false;
    first->IsDefault = first->IsNoDelete = first->IncludeSubArchives = first->NoDeleteOnSlave = first->WaitFlag = true;
    auto* id = new IDEntry;
    id->ServerID = "alice\\in\\0001";
    id->DeviceEntryID = "E1";
    id->Checksum = 77;
    first->IDList.Add(id);
    auto* removed = new IDEntry;
    removed->ServerID = "alice\\in\\0002";
    first->RemovedIDList.Add(removed);
    auto* mail = new CMailMessage;
    mail->Subject = "Hello";
    first->ServerItems.Add(static_cast<CObject*>(mail));
    NewEntry(from, "Sent", "\\alice\\out", 2);
    NewEntry(to, "stale", "\\stale");
    to.IsTypeActive[1] = false;

    // The template argument names the record type used to duplicate the ServerItems.
    CopyArchiveGroup<CMailMessage>(from, to);

    // The stale entry is gone, so the target was emptied before the copy.
    EXPECT_EQ((std::vector<std::string>{"Inbox", "Sent"}), Names(to));
    EXPECT_FALSE(to.IsGroupActive);
    // The flag cleared in to comes back true because from has it true.
    EXPECT_TRUE(to.IsTypeActive[1]);
    EXPECT_FALSE(to.IsTypeActive[2]);
    const ArchiveEntry& copy = *to.GetAt(0);
    // The entry is a new object, not a shared pointer.
    EXPECT_NE(first, &copy);
    EXPECT_EQ("\\alice\\in", copy.GetPath());
    EXPECT_EQ(3, copy.SyncType);
    EXPECT_FALSE(copy.IsActive);
    EXPECT_TRUE(copy.IsDefault && copy.IsNoDelete && copy.IncludeSubArchives && copy.NoDeleteOnSlave && copy.WaitFlag);
    EXPECT_EQ(1, copy.ArchiveType);
    EXPECT_EQ(2, to.GetAt(1)->ArchiveType);
    ASSERT_EQ(1, copy.IDList.GetSize());
    const auto* copiedID = static_cast<const IDEntry*>(copy.IDList.GetAt(0));
    // ID records are duplicated field by field into new objects.
    EXPECT_NE(id, copiedID);
    EXPECT_EQ("alice\\in\\0001", copiedID->ServerID);
    EXPECT_EQ("E1", copiedID->DeviceEntryID);
    EXPECT_EQ(77u, copiedID->Checksum);
    EXPECT_EQ(1, copy.RemovedIDList.GetSize());
    ASSERT_EQ(1, copy.ServerItems.GetSize());
    // The mail is a new object carrying the same Subject.
    EXPECT_NE(static_cast<void*>(mail), copy.ServerItems.GetAt(0));
    EXPECT_EQ("Hello", static_cast<CMailMessage*>(static_cast<CObject*>(copy.ServerItems.GetAt(0)))->Subject);

    // The copy stands on its own: changing it leaves the original as it was.
    to.GetAt(0)->SetName("Changed");
    // Changing and emptying the copy must leave the original's entries and lists untouched.
    to.RemoveAll();
    EXPECT_EQ((std::vector<std::string>{"Inbox", "Sent"}), Names(from));
    EXPECT_EQ(1, first->IDList.GetSize());
}

// ---- The editor and the entry dialog without a server -------------------------------------------

class ArchiveEditorTest : public testsupport::DialogTest {
protected:
    // Mail gets two entries of type 1, one of type 2 and two of type 3; Tasks gets two. The
    // IsNoDelete entry of each group is the one the editor refuses to delete.
    void SetUp() override
    {
        testsupport::DialogTest::SetUp();
        NewEntry(Mail, "Inbox", "\\a\\in", 1)->IsNoDelete = true;
        NewEntry(Mail, "Old mail", "\\a\\old", 1);
        NewEntry(Mail, "Sent", "\\a\\out", 2);
        NewEntry(Mail, "Trash", "\\a\\trash", 3);
        NewEntry(Mail, "Trash 2", "\\a\\trash2", 3);
        NewEntry(Tasks, "To do", "\\a\\todo")->IsNoDelete = true;
        NewEntry(Tasks, "Projects", "\\a\\todo\\projects");
    }

    // The editor of that row, with `steps` run on its window once it shows.
    int RunEditor(int kind, const std::function<void(DialogDriver&, HWND&)>& steps)
    {
        CEditArchiveExDlg editor;
        editor.m_kind = kind;
        DialogDriver driver;
        HWND dialog = nullptr;
        // The first step is repeated until the editor's window exists and shows; the later steps
        // see dialog filled in.
        driver.Then([&] {
            dialog = editor.GetSafeHwnd();
            return dialog && IsWindowVisible(dialog);
        });
        steps(driver, dialog);
        const int result = static_cast<int>(editor.DoModal());
        // Every queued step ran, and none waited past the driver's limit.
        EXPECT_TRUE(driver.Finished());
        EXPECT_FALSE(driver.TimedOut());
        return result;
    }
    static HWND List(HWND dialog) { return GetDlgItem(dialog, IDC_ARCHIVE_LIST); }
};

TEST_F(ArchiveEditorTest, EachRowShowsTheArchivesOfItsKindAndDeletedItemsCannotAdd)
{
    struct Case {
        int kind;
        std::vector<std::string> shown;
        bool canAdd;
    };
    // kind 0 lists the type 1 Mail entries, 2 the type 2 one and 3 the type 3 ones. kind 5 lists
    // Tasks. kinds 4 and 6 list nothing from these groups.
    const Case cases[] = {
        {0, {"Inbox", "Old mail"}, true}, {2, {"Sent"}, true},          {3, {"Trash", "Trash 2"}, false},
        {4, {}, true},                    {5, {"To do", "Projects"}, true}, {6, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        std::vector<std::string> shown;
        // Each flag starts at the opposite of what most cases expect, so a step that never ran
        // shows up.
        bool addEnabled = false, editEnabled = false, deleteEnabled = true, firstSelected = false;
        RunEditor(c.kind, [&](DialogDriver& driver, HWND& dialog) {
            driver.Then([&] {
                shown = ListTexts(List(dialog));
                addEnabled = DialogDriver::Enabled(dialog, IDC_ARCHIVE_ADD);
                editEnabled = DialogDriver::Enabled(dialog, IDC_ARCHIVE_EDIT);
                deleteEnabled = DialogDriver::Enabled(dialog, IDC_ARCHIVE_DELETE);
                firstSelected = SendMessageA(List(dialog), LVM_GETSELECTIONMARK, 0, 0) == 0;
                DialogDriver::PressCancel(dialog);
                return true;
            });
        });
        EXPECT_EQ(c.shown, shown);
        EXPECT_EQ(c.canAdd, addEnabled);
        // Edit is enabled exactly when the list has rows, and the first row is then selected.
        EXPECT_EQ(!c.shown.empty(), editEnabled);
        EXPECT_EQ(!c.shown.empty(), firstSelected);
        // Delete starts disabled for every kind, whatever the first row holds.
        EXPECT_FALSE(deleteEnabled);
    }
}

TEST_F(ArchiveEditorTest, AStandardArchiveCanBeEditedButNotDeleted)
{
    bool deleteOnStandard = true, editOnStandard = false, deleteOnOther = false, deleteBeside = true;
    std::string editedName;
    RunEditor(5, [&](DialogDriver& driver, HWND& dialog) {
        driver.Then([&] {
            HWND list = List(dialog);
            // Row 1 is not IsNoDelete, so selecting it enables Delete.
            DialogDriver::ClickList(list, DialogDriver::ListRowPoint(list, 1, 60));
            deleteOnOther = DialogDriver::Enabled(dialog, IDC_ARCHIVE_DELETE);
            DialogDriver::ClickList(list, DialogDriver::ListRowPoint(list, 0, 60));
            // Row 0 is the IsNoDelete entry: Delete greys out, but Edit stays enabled.
            deleteOnStandard = DialogDriver::Enabled(dialog, IDC_ARCHIVE_DELETE);
            editOnStandard = DialogDriver::Enabled(dialog, IDC_ARCHIVE_EDIT);
            // Delete reached all the same changes nothing.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ARCHIVE_DELETE, BN_CLICKED), 0);
            // Edit opens the entry dialog modally, so it is posted and this step can return first.
            PostClick(dialog, IDC_ARCHIVE_EDIT);
            return true;
        });
        driver.OnDialog("Add entry", [&](HWND entry) {
            editedName = DialogDriver::WindowText(GetDlgItem(entry, IDC_ENTRY_NAME));
            // The marker in the typed name is stripped when the edit is taken, giving "My tasks".
            SetDlgItemTextA(entry, IDC_ENTRY_NAME, "My tasks#4#");
            DialogDriver::PressOk(entry);
        });
        driver.OnDialog("Select archive", [&](HWND) {
            HWND list = List(dialog);
            RECT client;
            GetClientRect(list, &client);
            // A click below the last row clears the selection, which disables both Edit and
            // Delete.
            DialogDriver::ClickList(list, POINT{60, client.bottom - 3});
            deleteBeside = DialogDriver::Enabled(dialog, IDC_ARCHIVE_DELETE) ||
                           DialogDriver::Enabled(dialog, IDC_ARCHIVE_EDIT);
            // OK on the editor writes its working copy back to Tasks.
            DialogDriver::PressOk(dialog);
        });
    });
    EXPECT_TRUE(deleteOnOther);
    EXPECT_FALSE(deleteOnStandard);
    EXPECT_TRUE(editOnStandard);
    EXPECT_FALSE(deleteBeside);
    EXPECT_EQ("To do", editedName);
    // The edit changed only the name: the path and IsNoDelete of the standard archive stay.
    EXPECT_EQ((std::vector<std::string>{"My tasks", "Projects"}), Names(Tasks));
    EXPECT_EQ("\\a\\todo", Tasks.GetAt(0)->GetPath());
    EXPECT_TRUE(Tasks.GetAt(0)->IsNoDelete);
}

TEST_F(ArchiveEditorTest, CancelKeepsTheGroupsAndOkWritesChecksAdditionsAndDeletionsBack)
{
    // The same edits run twice. On Cancel, Mail must stay as SetUp built it; on OK, all of them
    // must reach it.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        std::vector<std::string> listAfterDelete;
        RunEditor(0, [&](DialogDriver& driver, HWND& dialog) {
            driver.Then([&] {
                HWND list = List(dialog);
                // Unchecking a row clears IsActive of its entry on OK.
                SetListCheck(list, 0, false);
                DialogDriver::ClickList(list, DialogDriver::ListRowPoint(list, 1, 60));
                // Delete works on the working copy at once, so the list shows only "Inbox" before
                // OK or Cancel.
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ARCHIVE_DELETE, BN_CLICKED), 0);
                listAfterDelete = ListTexts(list);
                PostClick(dialog, IDC_ARCHIVE_ADD);
                return true;
            });
            driver.OnDialog("Add entry", [&](HWND entry) {
                SetDlgItemTextA(entry, IDC_ENTRY_NAME, "Projects#12#");
                SetDlgItemTextA(entry, IDC_ENTRY_ID, "\\a\\projects");
                // Server to device maps to SyncType 3.
                DialogDriver::Click(entry, IDC_ENTRY_SERVER_TO_DEVICE);
                DialogDriver::Click(entry, IDC_ENTRY_SUBARCHIVES);
                DialogDriver::PressOk(entry);
            });
            driver.OnDialog("Select archive", [&, ok](HWND) {
                if (ok)
                    DialogDriver::PressOk(dialog);
                else
                    DialogDriver::PressCancel(dialog);
            });
        });
        EXPECT_EQ((std::vector<std::string>{"Inbox"}), listAfterDelete);
        if (!ok) {
            EXPECT_EQ((std::vector<std::string>{"Inbox", "Old mail", "Sent", "Trash", "Trash 2"}), Names(Mail));
            EXPECT_TRUE(Mail.GetAt(0)->IsActive);
            continue;
        }
        // The added entry goes at the end of the whole Mail group, after the entries of the other
        // types.
        ASSERT_EQ((std::vector<std::string>{"Inbox", "Sent", "Trash", "Trash 2", "Projects"}), Names(Mail));
        EXPECT_FALSE(Mail.GetAt(0)->IsActive);
        const ArchiveEntry& added = *Mail.GetAt(4);
        EXPECT_EQ("\\a\\projects", added.GetPath());
        // A new entry takes the ArchiveType of the editor's kind, 1 for kind 0.
        EXPECT_EQ(1, added.ArchiveType);
        EXPECT_EQ(3, added.SyncType);
        EXPECT_TRUE(added.IsActive);
        EXPECT_TRUE(added.IncludeSubArchives);
        EXPECT_FALSE(added.NoDeleteOnSlave);
        EXPECT_FALSE(added.IsNoDelete);
    }
}

TEST_F(ArchiveEditorTest, AfterDeleteTheKeyboardStillWorksTheEditor)
{
    // A key goes to the window with the keyboard focus, through the dialog manager, as the editor's
    // modal loop hands it on; without a focus it goes nowhere.
    auto press = [](HWND dialog, int key) {
        // The key message is built by hand and handed to the dialog manager. It is aimed at the
        // focus window, as the modal loop would aim it.
        MSG msg{};
        msg.hwnd = GetFocus();
        msg.message = WM_KEYDOWN;
        msg.wParam = key;
        return msg.hwnd && IsDialogMessageA(dialog, &msg);
    };
    HWND focusAfterDelete = nullptr, focusAfterTab = nullptr;
    bool focusInEditor = false, tabbed = false, escaped = false;
    std::vector<std::string> listAfterDelete;
    const int result = RunEditor(0, [&](DialogDriver& driver, HWND& dialog) {
        driver.Then([&] {
            HWND list = List(dialog);
            DialogDriver::ClickList(list, DialogDriver::ListRowPoint(list, 1, 60));
            // Pressed as the mouse presses it: the button takes the focus, then the click.
            DialogDriver::Click(dialog, IDC_ARCHIVE_DELETE);
            listAfterDelete = ListTexts(list);
            focusAfterDelete = GetFocus();
            focusInEditor = IsChild(dialog, focusAfterDelete) && IsWindowEnabled(focusAfterDelete);
            tabbed = press(dialog, VK_TAB);
            focusAfterTab = GetFocus();
            escaped = press(dialog, VK_ESCAPE);
            // Escape did not end the editor: it ends all the same, but not as cancelled.
            if (!escaped) EndDialog(dialog, IDABORT);
            return true;
        });
    });
    EXPECT_EQ((std::vector<std::string>{"Inbox"}), listAfterDelete);
    ASSERT_TRUE(focusAfterDelete) << "no window has the keyboard focus after Delete";
    EXPECT_TRUE(focusInEditor) << "the focus is on no usable control of the editor";
    EXPECT_TRUE(tabbed);
    EXPECT_NE(focusAfterDelete, focusAfterTab) << "Tab moved the focus nowhere";
    EXPECT_TRUE(escaped);
    // Escape ends the editor with IDCANCEL.
    EXPECT_EQ(IDCANCEL, result) << "Escape did not cancel the editor";
}

TEST_F(ArchiveEditorTest, TheEntryDialogAndTheTypedIDBlockTheirCallersAndOpenOverThem)
{
    std::string problems;
    HWND editorWindow = nullptr, entryWindow = nullptr;
    std::shared_ptr<ShiftHeld> shift;
    RunEditor(5, [&](DialogDriver& driver, HWND& dialog) {
        driver.Then([&] {
            editorWindow = dialog;
            PostClick(dialog, IDC_ARCHIVE_ADD);
            return true;
        });
        driver.OnDialog("Add entry", [&](HWND entry) {
            entryWindow = entry;
            problems += testsupport::Lines(testsupport::NestedModalProblems(entry, editorWindow));
            // With Shift held, Browse opens the typed-ID dialog instead of the tree.
            shift = std::make_shared<ShiftHeld>();
            // Posted, because the typed-ID dialog runs its own modal loop.
            PostClick(entry, IDC_ENTRY_BROWSE);
        });
        driver.OnDialog("Archive", [&](HWND path) {
            // Shift is released as soon as the typed-ID dialog shows, so no later key or click
            // sees it.
            shift.reset();
            problems += testsupport::Lines(testsupport::NestedModalProblems(path, entryWindow));
            // The editor is two levels below and must stay disabled too.
            if (IsWindowEnabled(editorWindow)) problems += "the editor is usable under the typed ID\n";
            DialogDriver::PressCancel(path);
        });
        // After the typed-ID dialog closes, the entry dialog is found again and cancelled.
        driver.OnDialog("Add entry", [&](HWND entry) { DialogDriver::PressCancel(entry); });
        driver.OnDialog("Select archive", [&](HWND editor) {
            if (!IsWindowEnabled(editorWindow)) problems += "the editor stays blocked after the entry closed\n";
            DialogDriver::PressCancel(editor);
        });
    });
    EXPECT_EQ("", problems);
}

TEST_F(ArchiveEditorTest, EntryDialogShowsTheDirectionAndTwoWayOnlyGreysTheDistantStationOption)
{
    struct Case {
        int syncType;
        int checkedRadio;  // 0: none
        bool optionEnabled;
    };
    // SyncType 1 checks the two-way radio, 2 device to server and 3 server to device. Any other
    // value, 7 here, checks none. The option is greyed only under two-way.
    const Case cases[] = {
        {1, IDC_ENTRY_TWO_WAY, false},
        {2, IDC_ENTRY_DEVICE_TO_SERVER, true},
        {3, IDC_ENTRY_SERVER_TO_DEVICE, true},
        {7, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("SyncType " + std::to_string(c.syncType));
        CAddArchiveDlg entry;
        entry.m_name = "Projects";
        entry.m_id = "\\a\\projects";
        entry.m_syncType = c.syncType;
        entry.m_noDeleteOnSlave = true;
        int checked = -1;
        bool enabled = false, enabledAfterOneWay = false, enabledAfterTwoWay = true, stillChecked = false;
        std::string texts[6];
        DialogDriver driver;
        driver.Then([&] {
            HWND dialog = entry.GetSafeHwnd();
            if (!dialog) return false;
            checked = 0;
            for (int id : {IDC_ENTRY_TWO_WAY, IDC_ENTRY_SERVER_TO_DEVICE, IDC_ENTRY_DEVICE_TO_SERVER})
                if (DialogDriver::Checked(dialog, id)) checked = checked ? -2 : id;
            enabled = DialogDriver::Enabled(dialog, IDC_ENTRY_NO_DELETE_ON_SLAVE);
            const int ids[6] = {IDC_ENTRY_PROCESS_GROUP, IDC_ENTRY_TWO_WAY, IDC_ENTRY_SERVER_TO_DEVICE,
                                IDC_ENTRY_DEVICE_TO_SERVER, IDC_ENTRY_SUBARCHIVES, IDC_ENTRY_NO_DELETE_ON_SLAVE};
            for (int i = 0; i < 6; i++) texts[i] = DialogDriver::WindowText(GetDlgItem(dialog, ids[i]));
            // The option's enabled state follows the radio as it is clicked, not only the starting
            // value.
            DialogDriver::Click(dialog, IDC_ENTRY_DEVICE_TO_SERVER);
            enabledAfterOneWay = DialogDriver::Enabled(dialog, IDC_ENTRY_NO_DELETE_ON_SLAVE);
            DialogDriver::Click(dialog, IDC_ENTRY_TWO_WAY);
            enabledAfterTwoWay = DialogDriver::Enabled(dialog, IDC_ENTRY_NO_DELETE_ON_SLAVE);
            // Greying does not clear the check.
            stillChecked = DialogDriver::Checked(dialog, IDC_ENTRY_NO_DELETE_ON_SLAVE);
            DialogDriver::PressOk(dialog);
            return true;
        });
        EXPECT_EQ(IDOK, entry.DoModal());
        EXPECT_EQ(c.checkedRadio, checked);
        EXPECT_EQ(c.optionEnabled, enabled);
        EXPECT_TRUE(enabledAfterOneWay);
        EXPECT_FALSE(enabledAfterTwoWay);
        EXPECT_TRUE(stillChecked);
        // OK reads the greyed option all the same.
        EXPECT_EQ(1, entry.m_syncType);
        EXPECT_TRUE(entry.m_noDeleteOnSlave);
        // The labels of the six controls, as they read in English.
        EXPECT_EQ("Process", texts[0]);
        EXPECT_EQ("Synchronize", texts[1]);
        EXPECT_EQ("One-way transfer from the Orlenta to the Pocket PC", texts[2]);
        EXPECT_EQ("One-way transfer from the Pocket PC to the Orlenta", texts[3]);
        EXPECT_EQ("Including all Sub Archives", texts[4]);
        EXPECT_EQ("No deletion on the distant station (storage)", texts[5]);
    }
}

TEST_F(ArchiveEditorTest, WithoutAServerBrowsingSaysSoAndShiftStillOpensTheTypedIDWhichIsNotTaken)
{
    // No server is set here, so Browse cannot reach one.
    CAddArchiveDlg entry;
    entry.m_name = "Projects";
    entry.m_id = "\\a\\projects";
    std::string typedShown, idAfter, nameAfter;
    bool entryOpenAfterBox = false;
    std::unique_ptr<ShiftHeld> shift;
    DialogDriver driver;
    driver.Then([&] {
        HWND dialog = entry.GetSafeHwnd();
        if (!dialog || !IsWindowVisible(dialog)) return false;
        // Sent, not posted: the box is answered by the fixture's script, so Click returns with the
        // entry dialog still open.
        DialogDriver::Click(dialog, IDC_ENTRY_BROWSE);  // the box is answered from the script
        entryOpenAfterBox = IsWindowVisible(dialog) != FALSE;
        shift = std::make_unique<ShiftHeld>();
        PostClick(dialog, IDC_ENTRY_BROWSE);
        return true;
    });
    driver.OnDialog("Archive", [&](HWND typed) {
        shift.reset();
        typedShown = DialogDriver::WindowText(GetDlgItem(typed, IDC_ENTRY_ID));
        // A typed ID that is not taken: the entry keeps its earlier ID.
        SetDlgItemTextA(typed, IDC_ENTRY_ID, "C:\\windows");
        DialogDriver::PressOk(typed);
    });
    driver.OnDialog("Add entry", [&](HWND dialog) {
        idAfter = DialogDriver::WindowText(GetDlgItem(dialog, IDC_ENTRY_ID));
        nameAfter = DialogDriver::WindowText(GetDlgItem(dialog, IDC_ENTRY_NAME));
        DialogDriver::PressCancel(dialog);
    });
    EXPECT_EQ(IDCANCEL, entry.DoModal());
    EXPECT_TRUE(driver.Finished());
    EXPECT_TRUE(entryOpenAfterBox);
    // The typed-ID dialog opens with the entry's current ID.
    EXPECT_EQ("\\a\\projects", typedShown);
    EXPECT_EQ("\\a\\projects", idAfter);
    EXPECT_EQ("Projects", nameAfter);
    auto boxes = Boxes();
    // One box for each Browse: the missing server, then the refused typed ID.
    ASSERT_EQ(2u, boxes.size());
    for (const auto& box : boxes) {
        EXPECT_EQ("Orlenta Quillet", box.title);
        // Each box's text starts with the same HTML-formatted message.
        EXPECT_EQ(0u, box.text.find("<html><b>The Norix Server "));
        EXPECT_EQ(static_cast<unsigned>(MB_ICONHAND), box.style);
    }
}

// ---- With the server: the tree, the typed ID, the sheet and a run -------------------------------

class ArchiveServerTest : public syncrun::SyncRunTest {
protected:
    // The dialogs need the server but not the port to the handheld.
    bool NeedsPort() const override { return false; }
    void SetUp() override
    {
        syncrun::SyncRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The dialogs log on by themselves; the test's own logon seeds the server.
        LogOnAlice();
        if (HasFatalFailure()) return;
        m_todo = Special(KnArchivePersonalToDo);
        ASSERT_TRUE(m_todo);
        // The name carries a marker, which the tree and the entry show stripped.
        m_projects = NewArchive(m_todo.Get(), L"Projects#12#");
        ASSERT_TRUE(m_projects);
        m_phase = NewArchive(m_projects.Get(), L"Phase 1");
        ASSERT_TRUE(m_phase);
    }
    void TearDown() override
    {
        // Drops the archive references before the base class tears down the run.
        for (ComRef<Archive>* archive : {&m_todo, &m_projects, &m_phase}) archive->Reset();
        syncrun::SyncRunTest::TearDown();
    }

    static ComRef<Archive> NewArchive(Archive* parent, const wchar_t* name)
    {
        ComRef<Archive> child;
        servertest::BString text(name);
        EXPECT_EQ(S_OK, parent->CreateArchive(text, child.Out()));
        return child;
    }

    ComRef<Archive> m_todo, m_projects, m_phase;
    std::shared_ptr<ShiftHeld> m_shift;
};

// What the browser's tree shows: each item's text and whether it has a node with sub-archives.
struct TreeRow {
    std::string text;
    ArchiveTreeNode* node;
    // TVITEM's cChildren: 1 when the tree shows an expand button.
    int children;  // as the tree asks for it
};

// The direct children of parent, in tree order, each with its text, node and child flag.
std::vector<TreeRow> TreeChildren(HWND tree, HTREEITEM parent)
{
    std::vector<TreeRow> rows;
    for (HTREEITEM item = TreeView_GetChild(tree, parent); item; item = TreeView_GetNextSibling(tree, item)) {
        char text[300] = {};
        TVITEMA info = {};
        info.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
        info.hItem = item;
        info.pszText = text;
        info.cchTextMax = sizeof text;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&info));
        // lParam holds the node pointer; the single top item has none.
        rows.push_back({text, reinterpret_cast<ArchiveTreeNode*>(info.lParam), info.cChildren});
    }
    return rows;
}

// The direct child whose node carries this archive ID, or nullptr. Items without a node are
// skipped.
HTREEITEM FindChild(HWND tree, HTREEITEM parent, const CString& id)
{
    for (HTREEITEM item = TreeView_GetChild(tree, parent); item; item = TreeView_GetNextSibling(tree, item)) {
        TVITEMA info = {};
        info.mask = TVIF_PARAM;
        info.hItem = item;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&info));
        auto* node = reinterpret_cast<ArchiveTreeNode*>(info.lParam);
        if (node && node->ID == id) return item;
    }
    return nullptr;
}

TEST_F(ArchiveServerTest, TreeShowsTheStandardArchivesAndLoadsSubArchivesOnTheFirstOpening)
{
    // What the account has, in the order the browser asks for it; it shows them the other way round.
    const std::pair<KnArchiveTypes, const char*> standard[] = {
        {KnArchiveRoot, "Archive"},  {KnArchivePersonal, "Personal"}, {KnArchivePersonalLinks, nullptr},
        {KnArchivePersonalDrafts, nullptr}, {KnArchivePersonalToDo, nullptr}, {KnArchivePersonalTrash, nullptr},
        {KnArchivePersonalCalendar, nullptr}, {KnArchivePersonalReminder, nullptr}, {KnArchivePersonalOut, nullptr},
        {KnArchivePersonalIn, nullptr},
    };
    std::vector<std::string> expected;
    // Inserting each name at the front reverses the list, matching the browser's order, so the
    // root archive ends last.
    for (const auto& [type, text] : standard) {
        ComRef<Archive> archive;
        // A standard type the account lacks is left out of the expectation.
        if (FAILED(m_account->GetSpecialArchive(type, archive.Out())) || !archive) continue;
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, archive->get_DisplayName(&name));
        // The root and personal types are given fixed texts. The others show their display name
        // with markers stripped.
        expected.insert(expected.begin(), text ? std::string(text) : std::string(StripArchiveTags(TakeText(S_OK, name))));
    }
    ASSERT_GE(expected.size(), 5u);

    ArchiveTreeExchange exchange;
    exchange.account = m_account.Get();
    CArchiveTreeDlg dialog(&exchange);
    std::vector<TreeRow> top, underRoot, underTodo, underTodoAgain, underProjects;
    std::string rootText, pathOfProjects, pathOfRoot;
    int todoChildrenBeforeOpening = -1;
    DialogDriver driver;
    driver.Then([&] {
        HWND window = dialog.GetSafeHwnd();
        // OK enables only once the tree is filled, so the checks wait for it.
        return window && DialogDriver::Enabled(window, IDOK);  // the tree is filled
    });
    driver.Then([&] {
        HWND window = dialog.GetSafeHwnd();
        HWND tree = GetDlgItem(window, IDC_TREE_ARCHIVES);
        top = TreeChildren(tree, TVI_ROOT);
        HTREEITEM root = TreeView_GetRoot(tree);
        pathOfRoot = DialogDriver::WindowText(GetDlgItem(window, IDC_TREE_PATH));
        underRoot = TreeChildren(tree, root);
        HTREEITEM todo = FindChild(tree, root, ArchiveID(m_todo.Get()));
        if (!todo) return true;
        // Before its first expansion, the to-do item has no child items yet, even though it shows
        // a button.
        todoChildrenBeforeOpening = TreeView_GetChild(tree, todo) ? 1 : 0;
        TreeView_Expand(tree, todo, TVE_EXPAND);
        underTodo = TreeChildren(tree, todo);
        // Collapsing and expanding again must not add the sub-archives a second time.
        TreeView_Expand(tree, todo, TVE_COLLAPSE);
        TreeView_Expand(tree, todo, TVE_EXPAND);
        underTodoAgain = TreeChildren(tree, todo);
        HTREEITEM projects = FindChild(tree, todo, ArchiveID(m_projects.Get()));
        if (!projects) return true;
        TreeView_Expand(tree, projects, TVE_EXPAND);
        underProjects = TreeChildren(tree, projects);
        // Selecting an item updates the path field and the archive the dialog returns.
        TreeView_SelectItem(tree, projects);
        pathOfProjects = DialogDriver::WindowText(GetDlgItem(window, IDC_TREE_PATH));
        DialogDriver::PressOk(window);
        return true;
    });
    EXPECT_EQ(IDOK, dialog.DoModal());
    EXPECT_TRUE(driver.Finished());

    ASSERT_EQ(1u, top.size());
    EXPECT_EQ("Kerno Orlenta", top[0].text);
    // The top item has no node, so it stands for no archive.
    EXPECT_EQ(nullptr, top[0].node);
    EXPECT_EQ("Kerno Orlenta", pathOfRoot);
    std::vector<std::string> shown;
    for (const TreeRow& row : underRoot) shown.push_back(row.text);
    EXPECT_EQ(expected, shown);
    EXPECT_EQ("Archive", shown.back());
    EXPECT_EQ(0, todoChildrenBeforeOpening);
    for (const TreeRow& row : underRoot) {
        ASSERT_NE(nullptr, row.node) << row.text;
        if (row.node->ID == ArchiveID(m_todo.Get())) {
            EXPECT_EQ(1, row.children) << row.text;
            EXPECT_EQ(5, row.node->Image);
        }
    }
    ASSERT_EQ(1u, underTodo.size());
    EXPECT_EQ("Projects", underTodo[0].text);
    EXPECT_EQ(1, underTodo[0].children);
    EXPECT_EQ(1u, underTodoAgain.size()) << "loaded once only";
    ASSERT_EQ(1u, underProjects.size());
    EXPECT_EQ("Phase 1", underProjects[0].text);
    EXPECT_EQ(0, underProjects[0].children) << "no sub-archives, no button";
    // The path field shows the name without its marker.
    EXPECT_EQ(std::string::npos, pathOfProjects.find('#')) << pathOfProjects;
    EXPECT_NE(std::string::npos, pathOfProjects.find("Projects")) << pathOfProjects;

    // OK on a sub-archive fills the exchange with its ID and its stripped name.
    ASSERT_TRUE(exchange.id);
    EXPECT_EQ(std::string(ArchiveID(m_projects.Get())), std::string(CString(static_cast<LPCWSTR>(exchange.id.Get()))));
    EXPECT_EQ("Projects", std::string(CString(static_cast<LPCWSTR>(exchange.name.Get()))));
}

TEST_F(ArchiveServerTest, AnAccountWithoutAReminderArchiveShowsNineStandardArchives)
{
    ComRef<Archive> reminder = Special(KnArchivePersonalReminder);
    ASSERT_TRUE(reminder);
    const CString reminderID = ArchiveID(reminder.Get());
    ComVariant force;
    // The variant asks for the deletion to be forced.
    V_VT(&force.v) = VT_BOOL;
    V_BOOL(&force.v) = VARIANT_TRUE;
    ASSERT_EQ(S_OK, reminder->Delete(force.v));
    reminder.Reset();
    ComRef<Archive> gone;
    // The reminder archive must really be gone before the dialog opens.
    ASSERT_TRUE(FAILED(m_account->GetSpecialArchive(KnArchivePersonalReminder, gone.Out())) || !gone);

    ArchiveTreeExchange exchange;
    exchange.account = m_account.Get();
    CArchiveTreeDlg dialog(&exchange);
    std::vector<TreeRow> underRoot;
    DialogDriver driver;
    driver.Then([&] {
        HWND window = dialog.GetSafeHwnd();
        if (!window || !DialogDriver::Enabled(window, IDOK)) return false;
        HWND tree = GetDlgItem(window, IDC_TREE_ARCHIVES);
        underRoot = TreeChildren(tree, TreeView_GetRoot(tree));
        DialogDriver::PressCancel(window);
        return true;
    });
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ(9u, underRoot.size());
    for (const TreeRow& row : underRoot) EXPECT_TRUE(row.node && row.node->ID != reminderID) << row.text;
    // Cancel leaves the exchange without an ID.
    EXPECT_FALSE(exchange.id);
}

TEST_F(ArchiveServerTest, OkOnTheRootReturnsNoArchiveAndTheEntryKeepsItsFields)
{
    CAddArchiveDlg entry;
    entry.m_name = "Before";
    entry.m_id = "\\before";
    entry.m_server = "KNTEST\\alice";
    std::string name, id;
    DialogDriver driver;
    driver.Then([&] {
        if (!entry.GetSafeHwnd()) return false;
        PostClick(entry.GetSafeHwnd(), IDC_ENTRY_BROWSE);
        return true;
    });
    // An empty handler just waits until the tree dialog appears.
    driver.OnDialog("Archive Selection", [&](HWND) {});
    driver.Then([&] {
        HWND tree = DialogDriver::TopDialog();
        // Waits until the tree is filled, then presses OK with the root item still selected.
        if (!tree || !DialogDriver::Enabled(tree, IDOK)) return false;
        DialogDriver::PressOk(tree);
        return true;
    });
    driver.OnDialog("Add entry", [&](HWND dialog) {
        name = DialogDriver::WindowText(GetDlgItem(dialog, IDC_ENTRY_NAME));
        id = DialogDriver::WindowText(GetDlgItem(dialog, IDC_ENTRY_ID));
        DialogDriver::PressCancel(dialog);
    });
    entry.DoModal();
    EXPECT_TRUE(driver.Finished());
    // The root names no archive, so the entry's name and ID stay as they were and no box appears.
    EXPECT_EQ("Before", name);
    EXPECT_EQ("\\before", id);
    EXPECT_EQ("", Boxes());
}

TEST_F(ArchiveServerTest, ATypedIDIsTakenOnlyWhenItNamesAnArchiveTheUserMayRead)
{
    const CString projects = ArchiveID(m_projects.Get());
    const std::string outside = m_folder.Path();
    struct Case {
        std::string typed;
        bool taken;
    };
    // Only the ID of an archive the account can read is taken. A missing sub-archive, a local
    // folder, a system path and a relative climb are refused.
    const Case cases[] = {
        {std::string(projects), true},
        {std::string(projects) + "\\no such archive", false},
        {outside, false},
        {"C:\\windows", false},
        {"..\\..\\..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The box log is removed for each case, so Boxes() reports only that case's boxes.
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        CAddArchiveDlg entry;
        entry.m_id = "\\before";
        entry.m_server = "KNTEST\\alice";
        std::string id;
        std::unique_ptr<ShiftHeld> shift;
        DialogDriver driver;
        driver.Then([&] {
            if (!entry.GetSafeHwnd()) return false;
            shift = std::make_unique<ShiftHeld>();
            PostClick(entry.GetSafeHwnd(), IDC_ENTRY_BROWSE);
            return true;
        });
        driver.OnDialog("Archive", [&](HWND typed) {
            shift.reset();
            SetDlgItemTextA(typed, IDC_ENTRY_ID, c.typed.c_str());
            DialogDriver::PressOk(typed);
        });
        driver.OnDialog("Add entry", [&](HWND dialog) {
            id = DialogDriver::WindowText(GetDlgItem(dialog, IDC_ENTRY_ID));
            DialogDriver::PressOk(dialog);
        });
        EXPECT_EQ(IDOK, entry.DoModal());
        EXPECT_TRUE(driver.Finished());
        EXPECT_EQ(c.taken ? c.typed : std::string("\\before"), id);
        // A refused ID leaves the entry's member unchanged, not only the field.
        EXPECT_EQ(c.taken ? c.typed : std::string("\\before"), std::string(entry.m_id));
        const std::string boxes = Boxes();
        if (c.taken)
            EXPECT_EQ("", boxes);
        else
            EXPECT_NE(std::string::npos, boxes.find("does not name an archive that you may read")) << boxes;
    }
}

// Every value below the settings key, by its path, as text.
void ReadTree(HKEY parent, const std::string& path, std::map<std::string, std::string>& values)
{
    HKEY key;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD i = 0;; i++) {
        char name[256];
        DWORD nameSize = sizeof name, type = 0;
        BYTE data[1024] = {};
        // One byte short of the buffer, so the zeroed last byte always ends a text.
        DWORD dataSize = sizeof data - 1;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        values[path + "\\" + name] = type == REG_DWORD ? std::to_string(*reinterpret_cast<DWORD*>(data))
                                                       : std::string(reinterpret_cast<char*>(data));
    }
    // Sub-key names are gathered first and the key closed. Recursion then opens each child by its
    // path from parent.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; i++) {
        char name[256];
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const std::string& sub : subkeys) ReadTree(parent, path + "\\" + sub, values);
}

std::map<std::string, std::string> StoredSettings()
{
    std::map<std::string, std::string> values;
    // Reads the whole settings tree, so unexpected values show up as well as the expected ones.
    ReadTree(HKEY_CURRENT_USER, syncrun::kSettingsPath, values);
    return values;
}

class ArchiveChoiceSyncTest : public ArchiveServerTest {
protected:
    // The run at the end needs the port to the handheld.
    bool NeedsPort() const override { return true; }
};

// The whole way: the sheet's "General" page, the editor of the tasks, a sub-archive picked from the
// tree and given a direction, the standard archive unchecked; Cancel once, OK once; then a run takes
// the tasks of the new archive to the handheld and none of the unchecked one.
TEST_F(ArchiveChoiceSyncTest, AnArchivePickedInTheSettingsIsTheOneTheRunSynchronises)
{
    {
        ComRef<MessageItem> item;
        ComRef<TaskItem> planned, stay;
        // One task in the sub-archive and one in the standard archive, so the run can show which
        // of the two was synchronised.
        ASSERT_EQ(S_OK, m_projects->NewItem(KnTaskItem, item.Out()));
        ASSERT_TRUE(planned.QueryFrom(item.Get(), IID_TaskItem));
        ASSERT_EQ(S_OK, planned->put_Subject(servertest::BString(L"Plan the launch")));
        Save(planned.Get());
        ASSERT_EQ(S_OK, m_todo->NewItem(KnTaskItem, item.Out()));
        ASSERT_TRUE(stay.QueryFrom(item.Get(), IID_TaskItem));
        ASSERT_EQ(S_OK, stay->put_Subject(servertest::BString(L"Stay in the standard archive")));
        Save(stay.Get());
    }
    const CString todoID = ArchiveID(m_todo.Get()), projectsID = ArchiveID(m_projects.Get());

    // First visit: the tasks are switched on, the editor is changed and cancelled, the sheet confirmed.
    std::vector<std::string> cancelledList;
    {
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        driver.Then([&] {
            HWND page = sheet.m_pageSynchronise.GetSafeHwnd();
            if (!page) return false;
            CListCtrl& list = sheet.m_pageSynchronise.m_list;
            // Switching on the tasks row makes the sheet store IsGroupActive 1 for Tasks.
            list.SetCheck(CPageSynchronise::RowTasks, TRUE);
            DialogDriver::ClickList(list.GetSafeHwnd(),
                                    DialogDriver::ListRowPoint(list.GetSafeHwnd(), CPageSynchronise::RowTasks, 120));
            PostClick(page, IDC_SYNC_PROPERTIES);
            return true;
        });
        driver.OnDialog("Select archive", [&](HWND editor) {
            HWND list = GetDlgItem(editor, IDC_ARCHIVE_LIST);
            cancelledList = ListTexts(list);
            // Unchecking the standard archive and then cancelling must leave its IsActive at 1.
            SetListCheck(list, 0, false);
            DialogDriver::PressCancel(editor);
        });
        driver.OnDialog("Orlenta Quillet", [&](HWND window) { DialogDriver::PressOk(window); });
        EXPECT_EQ(IDOK, sheet.DoModal());
        EXPECT_TRUE(driver.Finished());
    }
    ASSERT_EQ(1u, cancelledList.size());
    const std::map<std::string, std::string> before = StoredSettings();
    const std::string tasksKey = std::string(syncrun::kSettingsPath) + "\\Tasks";
    // After the first visit, Tasks holds only the standard archive, active.
    ASSERT_EQ(std::string(todoID), before.at(tasksKey + "\\Archive1\\Path"));
    EXPECT_EQ("1", before.at(tasksKey + "\\Archive1\\IsActive"));
    EXPECT_EQ("1", before.at(tasksKey + "\\IsGroupActive"));
    EXPECT_EQ(0u, before.count(tasksKey + "\\Archive2\\Path"));

    // Second visit: add the sub-archive from the tree, then give it a direction, uncheck the standard
    // archive, OK and OK.
    std::vector<std::string> listAtOk;
    {
        // Empty groups let the sheet load from the stored settings; a group that still held
        // entries would be skipped by the load.
        testsupport::EmptyArchiveGroups();
        CSheet sheet("Orlenta Quillet", nullptr, 0);
        DialogDriver driver;
        HWND editor = nullptr;
        driver.Then([&] {
            HWND page = sheet.m_pageSynchronise.GetSafeHwnd();
            if (!page) return false;
            HWND list = sheet.m_pageSynchronise.m_list.GetSafeHwnd();
            DialogDriver::ClickList(list, DialogDriver::ListRowPoint(list, CPageSynchronise::RowTasks, 120));
            // A double click opens the editor as "Properties..." does.
            POINT at = DialogDriver::ListRowPoint(list, CPageSynchronise::RowTasks, 120);
            PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
            return true;
        });
        driver.OnDialog("Select archive", [&](HWND window) {
            editor = window;
            PostClick(editor, IDC_ARCHIVE_ADD);
        });
        driver.OnDialog("Add entry", [&](HWND entry) { PostClick(entry, IDC_ENTRY_BROWSE); });
        driver.Then([&] {
            HWND tree = DialogDriver::TopDialog();
            // Waits for the tree dialog and its filled tree before picking.
            if (!tree || DialogDriver::WindowText(tree) != "Archive Selection" || !DialogDriver::Enabled(tree, IDOK))
                return false;
            HWND control = GetDlgItem(tree, IDC_TREE_ARCHIVES);
            HTREEITEM todo = FindChild(control, TreeView_GetRoot(control), todoID);
            if (!todo) {
                ADD_FAILURE() << "no tasks archive in the tree";
                DialogDriver::PressCancel(tree);
                return true;
            }
            TreeView_Expand(control, todo, TVE_EXPAND);
            HTREEITEM projects = FindChild(control, todo, projectsID);
            if (projects) TreeView_SelectItem(control, projects);
            DialogDriver::PressOk(tree);
            return true;
        });
        // OK on the entry dialog adds the archive picked from the tree.
        driver.OnDialog("Add entry", [&](HWND entry) { DialogDriver::PressOk(entry); });
        driver.OnDialog("Select archive", [&](HWND) {
            HWND list = GetDlgItem(editor, IDC_ARCHIVE_LIST);
            // Row 1 is the new entry, since it was added after the standard archive.
            DialogDriver::ClickList(list, DialogDriver::ListRowPoint(list, 1, 60));
            PostClick(editor, IDC_ARCHIVE_EDIT);
        });
        driver.OnDialog("Add entry", [&](HWND entry) {
            // Server to device, SyncType 3, as stored below.
            DialogDriver::Click(entry, IDC_ENTRY_SERVER_TO_DEVICE);
            DialogDriver::PressOk(entry);
        });
        driver.OnDialog("Select archive", [&](HWND) {
            HWND list = GetDlgItem(editor, IDC_ARCHIVE_LIST);
            SetListCheck(list, 0, false);
            listAtOk = ListTexts(list);
            listAtOk.push_back(ListChecked(list, 0) ? "checked" : "unchecked");
            listAtOk.push_back(ListChecked(list, 1) ? "checked" : "unchecked");
            DialogDriver::PressOk(editor);
        });
        driver.OnDialog("Orlenta Quillet", [&](HWND window) { DialogDriver::PressOk(window); });
        EXPECT_EQ(IDOK, sheet.DoModal());
        EXPECT_TRUE(driver.Finished());
    }
    ASSERT_EQ(4u, listAtOk.size());
    EXPECT_EQ("Projects", listAtOk[1]);
    EXPECT_EQ("unchecked", listAtOk[2]);
    EXPECT_EQ("checked", listAtOk[3]);

    // Exactly the change: the standard archive unchecked and the new archive with its ten values.
    std::map<std::string, std::string> expected = before;
    expected[tasksKey + "\\Archive1\\IsActive"] = "0";
    const std::pair<const char*, std::string> added[] = {
        {"Name", "Projects"}, {"Path", std::string(projectsID)}, {"SyncType", "3"}, {"ArchiveType", "0"},
        {"IsActive", "1"},    {"IsDefault", "0"},                {"IsNoDelete", "0"}, {"IncludeSubArchives", "0"},
        {"NoDeleteOnSlave", "0"}, {"WaitFlag", "0"},
    };
    for (const auto& [name, value] : added) expected[tasksKey + "\\Archive2\\" + name] = value;
    const std::map<std::string, std::string> after = StoredSettings();
    for (const auto& [name, value] : expected) {
        auto found = after.find(name);
        EXPECT_TRUE(found != after.end() && found->second == value) << name << " should be " << value;
    }
    // Every stored value must be an expected one.
    for (const auto& [name, value] : after) EXPECT_EQ(1u, expected.count(name)) << "unexpected " << name << " = " << value;

    // The run takes the new archive's task to the handheld, and nothing of the unchecked one.
    {
        syncrun::SummaryAnswerer summary;
        syncrun::CancelAfter watchdog(240000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
    }
    std::vector<handheld::Item> tasks;
    // Reads every task on the handheld after the run.
    ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).ReadAll(handheld::ItemKind::task, &tasks));
    std::vector<std::wstring> subjects;
    for (const auto& task : tasks) subjects.push_back(task.fields.Text(L"Subject"));
    EXPECT_NE(subjects.end(), std::find(subjects.begin(), subjects.end(), L"Plan the launch")) << Trace();
    EXPECT_EQ(subjects.end(), std::find(subjects.begin(), subjects.end(), L"Stay in the standard archive"));
}

// The four dialogs in both languages as the screen shows them: every text fits and shows, nothing
// lies over anything else, and each nested dialog blocks the one it was opened from and opens over
// it. The pictures stay in the screenshot folder.
class ArchiveDialogsShown : public ArchiveServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArchiveDialogsShown, EachShowsAllItsTextsAndANestedOneBlocksItsCaller)
{
    const std::string language = GetParam();
    // Selects the language under test before any dialog is built.
    m_language.Set(language.c_str());
    // The entries point at real server archives, so the tree and the typed-ID checks find them.
    NewEntry(Tasks, "To do", std::string(ArchiveID(m_todo.Get())).c_str())->IsNoDelete = true;
    NewEntry(Tasks, "Projects", std::string(ArchiveID(m_projects.Get())).c_str())->IsActive = false;

    std::string problems;
    // The archive ID of the entry dialog lies outside its visible area on purpose.
    testsupport::ShownOptions entryOptions;
    entryOptions.outOfView = {IDC_ENTRY_ID, IDC_ENTRY_ID_LABEL, IDC_ENTRY_AUTOARCHIVE_GROUP};
    // Waits for the top dialog with this caption and an enabled Cancel, pauses, then checks its
    // layout. It also checks, where a caller is given, that the caller is blocked, and optionally
    // cancels the dialog.
    auto look = [&](DialogDriver& driver, const char* caption, const char* what, HWND* caller, bool cancel,
                    const testsupport::ShownOptions& options = {}) {
        driver.Then([caption] {
            HWND top = DialogDriver::TopDialog();
            return top && DialogDriver::WindowText(top) == caption && DialogDriver::Enabled(top, IDCANCEL);
        });
        // The captures by value keep the step's arguments alive after look returns. problems and
        // language are taken by reference and live as long as the test.
        driver.Then(testsupport::Pause()).Then([&, what, caller, cancel, options] {
            HWND top = DialogDriver::TopDialog();
            for (const std::string& problem : testsupport::ShownProblems(top, std::string(what) + "_" + language, options))
                problems += std::string(what) + ": " + problem + "\n";
            if (caller)
                for (const std::string& problem : testsupport::NestedModalProblems(top, *caller))
                    problems += std::string(what) + ": " + problem + "\n";
            if (cancel) DialogDriver::PressCancel(top);
            return true;
        });
    };
    const bool german = language == "GER";
    CEditArchiveExDlg editor;
    editor.m_kind = 5;
    editor.m_server = "KNTEST\\alice";
    HWND editorWindow = nullptr, entryWindow = nullptr;
    DialogDriver driver;
    look(driver, german ? "Archive ausw\xE4hlen" : "Select archive", "archive_list", nullptr, false);
    driver.Then([&] {
        editorWindow = editor.GetSafeHwnd();
        // Edit opens the first row, which is selected when the editor shows.
        PostClick(editorWindow, IDC_ARCHIVE_EDIT);
        return true;
    });
    look(driver, german ? "Eintrag hinzuf\xFCgen" : "Add entry", "archive_entry", &editorWindow, false, entryOptions);
    driver.Then([&] {
        entryWindow = DialogDriver::TopDialog();
        // Shift is kept in the fixture so it stays held after this step returns. The next step
        // releases it once the typed-ID dialog is checked and cancelled.
        auto shift = std::make_shared<ShiftHeld>();
        PostClick(entryWindow, IDC_ENTRY_BROWSE);
        m_shift = shift;
        return true;
    });
    look(driver, "Archive", "archive_path", &entryWindow, true);
    driver.Then([&] {
        m_shift.reset();
        HWND entry = DialogDriver::TopDialog();
        // Waits until the entry dialog is on top again.
        if (entry != entryWindow) return false;
        PostClick(entry, IDC_ENTRY_BROWSE);
        return true;
    });
    const char* treeCaption = german ? "Archive-Auswahl" : "Archive Selection";
    driver.Then([&] {
        HWND tree = DialogDriver::TopDialog();
        // Waits for the tree, then picks the sub-archive before the layout check and the cancel.
        if (!tree || DialogDriver::WindowText(tree) != treeCaption || !DialogDriver::Enabled(tree, IDOK)) return false;
        HWND control = GetDlgItem(tree, IDC_TREE_ARCHIVES);
        HTREEITEM todo = FindChild(control, TreeView_GetRoot(control), ArchiveID(m_todo.Get()));
        if (todo) {
            TreeView_Expand(control, todo, TVE_EXPAND);
            if (HTREEITEM projects = FindChild(control, todo, ArchiveID(m_projects.Get())))
                TreeView_SelectItem(control, projects);
        }
        return true;
    });
    look(driver, treeCaption, "archive_tree", &entryWindow, true);
    driver.Then([&] {
        HWND top = DialogDriver::TopDialog();
        if (top != entryWindow) return false;
        // Back in the entry dialog, its caller still waits behind it.
        if (IsWindowEnabled(editorWindow)) problems += "archive_entry: the editor is usable again before the entry closed\n";
        DialogDriver::PressCancel(top);
        return true;
    });
    driver.Then([&] {
        if (DialogDriver::TopDialog() != editorWindow) return false;
        DialogDriver::PressCancel(editorWindow);
        return true;
    });
    editor.DoModal();
    EXPECT_TRUE(driver.Finished());
    EXPECT_EQ("", problems);
}

// Runs the test once with "GER" and once with "ENG" as the language code.
INSTANTIATE_TEST_SUITE_P(BothLanguages, ArchiveDialogsShown, ::testing::Values("GER", "ENG"));

} // namespace
