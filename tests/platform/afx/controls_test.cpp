// The control wrappers on real controls of a modeless dialog: list view check boxes as state
// images, texts longer than the first buffer, item data, tree navigation, combo box texts,
// progress ranges, fonts copied in bold.
#include "afx.h"
#include "dlgtemplate.h"
#include "testapp.h"

#include <gtest/gtest.h>

namespace
{
enum : WORD
{
    IDC_LIST = 1054,
    IDC_TREE = 132,
    IDC_COMBO = 112,
    IDC_PROGRESS = 1003,
    IDC_LABEL = 1032
};

// Each test builds a fresh modeless dialog from the in-memory template, wraps its controls, and
// destroys the dialog in TearDown.
class ControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        t.Item(L"SysListView32", L"", IDC_LIST, 5, 5, 150, 60, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER)
            .Item(L"SysTreeView32", L"", IDC_TREE, 5, 70, 150, 60, TVS_HASBUTTONS | WS_BORDER)
            .Item(0x0085, L"", IDC_COMBO, 160, 5, 80, 60, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL)
            .Item(L"msctls_progress32", L"", IDC_PROGRESS, 160, 30, 80, 10, 0)
            .Item(0x0082, L"Phase", IDC_LABEL, 160, 45, 80, 10, 0);
        // If the dialog cannot be created, the ASSERT stops SetUp and the test body does not run.
        ASSERT_TRUE(dlg.CreateIndirect(t.Get()));
        DDXBind();
    }
    void TearDown() override { dlg.DestroyWindow(); }

    // The wrappers are attached to the child windows by id, so this has to run after
    // CreateIndirect has made the children.
    void DDXBind()
    {
        list.SubclassDlgItem(IDC_LIST, &dlg);
        tree.SubclassDlgItem(IDC_TREE, &dlg);
        combo.SubclassDlgItem(IDC_COMBO, &dlg);
        progress.SubclassDlgItem(IDC_PROGRESS, &dlg);
        label.SubclassDlgItem(IDC_LABEL, &dlg);
    }

    DialogTemplate t{L"Controls", 250, 140, DS_SETFONT | WS_POPUP | WS_CAPTION};
    CDialog dlg;
    CListCtrl list;
    CTreeCtrl tree;
    CComboBox combo;
    CProgressCtrl progress;
    CStatic label;
};

TEST_F(ControlsTest, ListCheckBoxesAreStateImages)
{
    // The check box style has to be set before SetCheck, because the checks are kept as state
    // images.
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    EXPECT_EQ(0, list.InsertColumn(0, "", LVCFMT_LEFT, 100));
    const char* rows[] = {"Inbox", "Outbox", "Tasks"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(i, list.InsertItem(i, rows[i]));
        list.SetItemData(i, static_cast<DWORD_PTR>(100 + i));
    }
    list.SetCheck(0, TRUE);
    list.SetCheck(1, FALSE);
    list.SetCheck(2, TRUE);
    EXPECT_TRUE(list.GetCheck(0));
    EXPECT_FALSE(list.GetCheck(1));
    EXPECT_TRUE(list.GetCheck(2));
    // State image 2 is the checked box.
    EXPECT_EQ(static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)), list.GetItemState(0, LVIS_STATEIMAGEMASK));
    EXPECT_EQ(102u, list.GetItemData(2));
    EXPECT_EQ(3, list.GetItemCount());
    EXPECT_STREQ("Outbox", list.GetItemText(1, 0));
    // The selection state and the selection mark are set separately; GetNextItem reports the
    // selected row and GetSelectionMark reports the mark.
    list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetSelectionMark(2);
    EXPECT_EQ(2, list.GetSelectionMark());
    EXPECT_EQ(2, list.GetNextItem(-1, LVNI_SELECTED));
    // Deleting row 0 moves the remaining rows up by one, so "Outbox" becomes row 0.
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_STREQ("Outbox", list.GetItemText(0, 0));
}

TEST_F(ControlsTest, ListTextsLongerThanTheFirstBufferComeBackWhole)
{
    list.InsertColumn(0, "A", LVCFMT_LEFT, 50);
    list.InsertColumn(1, "B", LVCFMT_LEFT, 50);
    // 700 characters is enough that GetItemText must hand back the whole text, not just a first
    // buffer's worth.
    CString longText('x', 700);
    list.InsertItem(0, "row");
    EXPECT_TRUE(list.SetItemText(0, 1, longText));
    EXPECT_STREQ(longText, list.GetItemText(0, 1));
    // Column 5 does not exist; the result is an empty text rather than an error.
    EXPECT_TRUE(list.GetItemText(0, 5).IsEmpty());
}

TEST_F(ControlsTest, ListHitTestFindsTheRow)
{
    list.InsertColumn(0, "", LVCFMT_LEFT, 100);
    list.InsertItem(0, "first");
    list.InsertItem(1, "second");
    CRect rect;
    ASSERT_TRUE(list.GetItemRect(1, &rect, LVIR_LABEL));
    UINT flags = 0;
    // A point 2 pixels inside row 1's label rectangle hits that row and sets LVHT_ONITEM in the
    // flags.
    EXPECT_EQ(1, list.HitTest(CPoint(rect.left + 2, rect.top + 2), &flags));
    EXPECT_NE(0u, flags & LVHT_ONITEM);
    CRect client;
    list.GetClientRect(&client);
    // The bottom-left corner of the client area lies below both rows, so no item is hit and the
    // result is -1.
    EXPECT_EQ(-1, list.HitTest(CPoint(client.left + 2, client.bottom - 2)));
}

TEST_F(ControlsTest, TreeNavigatesAndKeepsItemData)
{
    HTREEITEM root = tree.InsertItem("Kerno Orlenta", 125, 125);
    // TVIF_PARAM makes the control store the lParam 7, which GetItemData returns.
    HTREEITEM inbox = tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "Inbox", 0, 0, 0, 0, 7, root, TVI_FIRST);
    HTREEITEM outbox = tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "Outbox", 0, 0, 0, 0, 8, root, TVI_FIRST);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(root, tree.GetRootItem());
    // Each inserted first: the later one is shown on top.
    EXPECT_EQ(outbox, tree.GetChildItem(root));
    EXPECT_EQ(inbox, tree.GetNextSiblingItem(outbox));
    EXPECT_EQ(root, tree.GetParentItem(inbox));
    EXPECT_EQ(7u, tree.GetItemData(inbox));
    EXPECT_STREQ("Inbox", tree.GetItemText(inbox));
    EXPECT_TRUE(tree.SetItemText(inbox, "Posteingang"));
    EXPECT_STREQ("Posteingang", tree.GetItemText(inbox));
    int image = -1, selected = -1;
    EXPECT_TRUE(tree.GetItemImage(root, image, selected));
    EXPECT_EQ(125, image);
    EXPECT_TRUE(tree.ItemHasChildren(root));
    EXPECT_TRUE(tree.Expand(root, TVE_EXPAND));
    EXPECT_TRUE(tree.SelectItem(inbox));
    EXPECT_EQ(inbox, tree.GetSelectedItem());
    // The count covers every item in the tree: the root and its two children.
    EXPECT_EQ(3u, tree.GetCount());
}

TEST_F(ControlsTest, ComboKeepsSortedEntriesAndItsEditText)
{
    EXPECT_EQ(0, combo.AddString("zeta"));
    // Because of CBS_SORT, AddString returns the sorted index, so "alpha" lands in front of
    // "zeta".
    EXPECT_EQ(0, combo.AddString("alpha"));   // sorted in front
    EXPECT_EQ(2, combo.GetCount());
    CString text;
    combo.GetLBText(1, text);
    EXPECT_STREQ("zeta", text);
    // FindStringExact ignores case but not length: "ZETA" matches, while the prefix "zet" does
    // not. The start index -1 searches the whole list.
    EXPECT_EQ(1, combo.FindStringExact(-1, "ZETA"));
    EXPECT_EQ(CB_ERR, combo.FindStringExact(-1, "zet"));
    combo.SetWindowText("typed server");
    CString edit;
    combo.GetWindowText(edit);
    EXPECT_STREQ("typed server", edit);
    // Index 7 is past the two entries, and the text comes back empty.
    combo.GetLBText(7, text);
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(ControlsTest, ProgressRangeAndPosition)
{
    progress.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 250));
    int low = -1, high = -1;
    progress.GetRange(low, high);
    EXPECT_EQ(0, low);
    EXPECT_EQ(250, high);
    progress.SetPos(100);
    EXPECT_EQ(100, progress.GetPos());
    // high - low is 250 - 0 = 250, the top of the range.
    progress.SetPos(high - low);
    EXPECT_EQ(250, progress.GetPos());
}

TEST_F(ControlsTest, BoldCopyOfAControlsFont)
{
    CFont* current = label.GetFont();
    ASSERT_NE(nullptr, current);
    LOGFONT lf = {};
    // GetLogFont returns the number of bytes copied, which is the size of the ANSI LOGFONTA.
    ASSERT_EQ(static_cast<int>(sizeof(LOGFONTA)), current->GetLogFont(&lf));
    lf.lfWeight = FW_BOLD;
    CFont bold;
    ASSERT_TRUE(bold.CreateFontIndirect(&lf));
    label.SetFont(&bold, TRUE);
    LOGFONT check = {};
    label.GetFont()->GetLogFont(&check);
    EXPECT_EQ(FW_BOLD, check.lfWeight);
    label.SetFont(current, FALSE);   // the dialog's font again before the bold one goes
    // A wrapper of someone else's font never deletes it.
    HFONT shared = static_cast<HFONT>(current->m_hObject);
    EXPECT_EQ(current, CFont::FromHandle(shared));
    LOGFONT still = {};
    // A non-zero result from GetObjectA shows the dialog's font handle is still valid after the
    // wrapper has been used.
    EXPECT_NE(0, ::GetObjectA(shared, sizeof still, &still));
}

TEST_F(ControlsTest, StaticTextFromAnotherThread)
{
    // Worker threads set the status texts of the synchronisation dialog directly.
    struct Shared
    {
        CStatic* label;
    } shared = {&label};
    struct Worker
    {
        // Runs on the worker. Setting the text of a window that belongs to another thread sends a
        // message, which waits until the UI thread processes it.
        static DWORD WINAPI Run(LPVOID p)
        {
            static_cast<Shared*>(p)->label->SetWindowText("from the worker");
            return 0;
        }
    };
    HANDLE thread = ::CreateThread(nullptr, 0, &Worker::Run, &shared, 0, nullptr);
    // The UI thread keeps its messages moving while the worker waits for its SendMessage.
    while (::MsgWaitForMultipleObjects(1, &thread, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
    {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageA(&msg);
    }
    ::CloseHandle(thread);
    CString text;
    label.GetWindowText(text);
    EXPECT_STREQ("from the worker", text);
}

TEST_F(ControlsTest, ImageListAttachAndDetachLeaveTheListAlive)
{
    // Created with no images, so a count of 0 later shows that the list was neither destroyed nor
    // changed.
    HIMAGELIST owned = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
    ASSERT_NE(nullptr, owned);
    {
        CImageList borrowed;
        borrowed.Attach(owned);
        list.SetImageList(&borrowed, LVSIL_SMALL);
        EXPECT_EQ(owned, list.GetImageList(LVSIL_SMALL));
        list.SetImageList(nullptr, LVSIL_SMALL);
        // Detach hands the handle back so that the wrapper's destruction at the brace leaves the
        // list alive. The control is given no list first, so it no longer refers to it.
        EXPECT_EQ(owned, borrowed.Detach());
    }
    EXPECT_EQ(0, ImageList_GetImageCount(owned));   // still a valid list
    ImageList_Destroy(owned);
}

TEST(ApplicationTest, WinMainRunsTheMessageLoopToTheQuitCode)
{
    CTestApp& app = TestApp();
    ::PostQuitMessage(7);
    EXPECT_EQ(7, AfxWinMain(::GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>("-sync /HWND=1A2B"), SW_SHOW));
    EXPECT_STREQ("-sync /HWND=1A2B", app.m_lpCmdLine);
    EXPECT_EQ(&app, AfxGetApp());
    EXPECT_STREQ("afx_tests", app.m_pszAppName);
}

TEST(ApplicationTest, SocketsStartOnce)
{
    WSADATA data = {};
    // The first call fills in the version as 1.1; a second call without data also succeeds.
    EXPECT_TRUE(AfxSocketInit(&data));
    EXPECT_EQ(MAKEWORD(1, 1), data.wVersion);
    EXPECT_TRUE(AfxSocketInit());
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(INVALID_SOCKET, s);
    ::closesocket(s);
}
} // namespace
