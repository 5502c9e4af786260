// Property sheets with two pages, driven by messages: values through the pages' data exchange,
// switching pages, OK and Cancel through the sheet's own buttons and through the program's
// handlers, and the hooks a derived sheet relies on (its window procedure from WM_NCCREATE on,
// PreTranslateMessage in the modal loop).
#include "afx.h"
#include "dlgtemplate.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Posted from OnInitDialog, so the drive callback runs inside the modal loop once the sheet and
// its first page exist.
const UINT WM_DRIVE = WM_APP + 9;
// WS_CHILD with DS_CONTROL makes each page a child dialog inside the sheet; DS_SETFONT makes
// DialogTemplate append the font.
const DWORD kPageStyle = WS_CHILD | DS_SETFONT | DS_CONTROL;

enum : WORD
{
    IDC_PAGE1_NAME = 101,
    IDC_PAGE2_FLAG = 201
};

class CNamePage : public CPropertyPage
{
public:
    // Resource id 0 together with m_lpDialogTemplate builds the page from the in-memory template.
    // The template lives in the page object, so it stays valid for as long as the page can create
    // its window.
    CNamePage() : CPropertyPage(0), m_template(L"Names", 200, 100, kPageStyle)
    {
        m_template.Item(0x0081, L"", IDC_PAGE1_NAME, 5, 5, 100, 12, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER);
        m_lpDialogTemplate = m_template.Get();
    }
    // DDX_Text copies in either direction: "first" is shown when the page opens, and the edit's
    // text is saved back when the page is left or applied.
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_PAGE1_NAME, m_name); }
    BOOL OnKillActive() override
    {
        ++killActive;
        // The test accepts one or more calls, since both switching pages and OK may leave this
        // page.
        return CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override
    {
        ++applied;
        return CPropertyPage::OnApply();
    }
    CString Text()
    {
        CString text;
        // Reads the edit control directly rather than m_name, to see what the page actually shows.
        GetDlgItemText(IDC_PAGE1_NAME, text);
        return text;
    }
    CString m_name = "first";
    int killActive = 0;
    int applied = 0;

private:
    DialogTemplate m_template;
};

class CFlagPage : public CPropertyPage
{
public:
    CFlagPage() : CPropertyPage(0), m_template(L"Flags", 200, 100, kPageStyle)
    {
        m_template.Item(0x0080, L"Flag", IDC_PAGE2_FLAG, 5, 5, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP);
        m_lpDialogTemplate = m_template.Get();
    }
    // DDX_Check stores 1 in m_flag for a checked box.
    void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, IDC_PAGE2_FLAG, m_flag); }
    BOOL OnInitDialog() override
    {
        // Counts creation of the page window; a page that is never shown keeps this at 0.
        ++initialised;
        return CPropertyPage::OnInitDialog();
    }
    int m_flag = 0;
    int initialised = 0;

private:
    DialogTemplate m_template;
};

class CTestSheet : public CPropertySheet
{
public:
    CTestSheet() : CPropertySheet("Settings", nullptr, 0)
    {
        // PSH_NOAPPLYNOW drops the Apply button. The order of AddPage makes the names page index 0
        // and the flags page index 1.
        m_psh.dwFlags |= PSH_NOAPPLYNOW;
        AddPage(&names);
        AddPage(&flags);
    }
    CNamePage names;
    CFlagPage flags;
    std::function<void(CTestSheet&)> drive;
    bool sawNcCreate = false;
    bool sawInitDialog = false;
    bool handleOk = false;     // the program's own OK handler ends the sheet
    int f1Keys = 0;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Seeing WM_NCCREATE here shows that the object is bound to the window before creation
        // finishes.
        if (message == WM_NCCREATE)
        {
            sawNcCreate = true;
            // The sheet's caption loses its context help button this way.
            ModifyStyleEx(WS_EX_CONTEXTHELP, 0);
        }
        if (message == WM_INITDIALOG)
            sawInitDialog = true;
        return CPropertySheet::WindowProc(message, wParam, lParam);
    }
    BOOL OnInitDialog() override
    {
        BOOL result = CPropertySheet::OnInitDialog();
        // Posting rather than calling makes drive run after initialisation completes, from the
        // sheet's own message loop.
        PostMessage(WM_DRIVE);
        return result;
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        // Returning TRUE for F1 keeps the key from being translated or dispatched any further.
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1)
        {
            ++f1Keys;
            return TRUE;
        }
        return CPropertySheet::PreTranslateMessage(msg);
    }
    afx_msg LRESULT OnDrive(WPARAM, LPARAM)
    {
        if (drive)
            drive(*this);
        return 0;
    }
    afx_msg void OnOK()
    {
        // Without handleOk, Default gives IDOK to the sheet's own processing, which kills the
        // active page, applies and closes. With handleOk, the text is read straight from the
        // control with no data exchange, and the pages' OnApply is not called.
        if (!handleOk)
        {
            Default();
            return;
        }
        // As the program's sheet does: read the pages that have windows, then end.
        if (names.m_hWnd)
            names.GetDlgItemText(IDC_PAGE1_NAME, okName);
        EndDialog(IDOK);
    }
    CString okName;
    DECLARE_MESSAGE_MAP()
};

// ON_COMMAND(IDOK) catches the OK button's command before the sheet's default handling.
BEGIN_MESSAGE_MAP(CTestSheet, CPropertySheet)
    ON_MESSAGE(WM_DRIVE, OnDrive)
    ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

void PressSheetButton(CTestSheet& s, int id)
{
    // Sends the command a real click would send: BN_CLICKED in the high word and the button's
    // handle in lParam.
    s.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(s.m_hWnd, id)));
}

TEST(PropertySheetTest, PagesExchangeTheirValuesAndOkConfirms)
{
    CTestSheet sheet;
    int activeAtStart = -2;
    int activeAfterSwitch = -2;
    CString shownName;
    sheet.drive = [&](CTestSheet& s) {
        activeAtStart = s.GetActiveIndex();
        shownName = s.names.Text();
        s.names.SetDlgItemText(IDC_PAGE1_NAME, "second");
        s.SetActivePage(1);              // leaving the first page saves it
        activeAfterSwitch = s.GetActiveIndex();
        s.flags.CheckDlgButton(IDC_PAGE2_FLAG, BST_CHECKED);
        PressSheetButton(s, IDOK);       // the sheet's own OK: kill-active, apply, close
    };
    // The expectations below show that switching pages saved "second" through DDX and OK saved the
    // check box. All three windows are gone once DoModal returns.
    EXPECT_EQ(IDOK, sheet.DoModal());
    EXPECT_EQ(0, activeAtStart);
    EXPECT_EQ(1, activeAfterSwitch);
    EXPECT_STREQ("first", shownName);
    EXPECT_STREQ("second", sheet.names.m_name);
    EXPECT_EQ(1, sheet.flags.m_flag);
    EXPECT_EQ(1, sheet.flags.initialised);
    EXPECT_GE(sheet.names.killActive, 1);
    EXPECT_EQ(1, sheet.names.applied);
    EXPECT_TRUE(sheet.sawNcCreate);
    EXPECT_TRUE(sheet.sawInitDialog);
    EXPECT_EQ(nullptr, sheet.m_hWnd);
    EXPECT_EQ(nullptr, sheet.names.m_hWnd);
    EXPECT_EQ(nullptr, sheet.flags.m_hWnd);
}

TEST(PropertySheetTest, PressingButtonsByMessage)
{
    struct Case
    {
        const char* label;
        int button;
        INT_PTR result;
        const char* name;
    } cases[] = {
        {"OK", PSBTN_OK, IDOK, "pressed"},
        {"Cancel", PSBTN_CANCEL, IDCANCEL, "first"},
    };
    for (const Case& c : cases)
    {
        CTestSheet sheet;
        sheet.drive = [&](CTestSheet& s) {
            s.names.SetDlgItemText(IDC_PAGE1_NAME, "pressed");
            ::SendMessageA(s.m_hWnd, PSM_PRESSBUTTON, static_cast<WPARAM>(c.button), 0);
        };
        EXPECT_EQ(c.result, sheet.DoModal()) << c.label;
        EXPECT_STREQ(c.name, sheet.names.m_name) << c.label;
    }
}

TEST(PropertySheetTest, CancelKeepsTheValues)
{
    CTestSheet sheet;
    sheet.drive = [](CTestSheet& s) {
        s.names.SetDlgItemText(IDC_PAGE1_NAME, "discarded");
        PressSheetButton(s, IDCANCEL);
    };
    // Cancel runs no OnApply and no final exchange, so m_name keeps its initial value.
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    EXPECT_STREQ("first", sheet.names.m_name);
    EXPECT_EQ(0, sheet.names.applied);
}

TEST(PropertySheetTest, ProgramsOkHandlerEndsTheSheetWithItsResult)
{
    CTestSheet sheet;
    sheet.handleOk = true;
    sheet.drive = [](CTestSheet& s) {
        s.names.SetDlgItemText(IDC_PAGE1_NAME, "read directly");
        PressSheetButton(s, IDOK);
    };
    // The flags page was never activated, so it was never created.
    EXPECT_EQ(IDOK, sheet.DoModal());
    EXPECT_STREQ("read directly", sheet.okName);
    // The second page was never shown: it never had a window.
    EXPECT_EQ(0, sheet.flags.initialised);
    EXPECT_EQ(0, sheet.names.applied);
}

TEST(PropertySheetTest, StartPageAndEndDialogWithAnyResult)
{
    CTestSheet sheet;
    // SetActivePage before DoModal only chooses the start page; the flags page is then created and
    // initialised once.
    sheet.SetActivePage(1);
    int active = -2;
    sheet.drive = [&](CTestSheet& s) {
        active = s.GetActiveIndex();
        s.EndDialog(1047);
    };
    // EndDialog's value, even one that is neither IDOK nor IDCANCEL, comes back unchanged from
    // DoModal.
    EXPECT_EQ(1047, sheet.DoModal());
    EXPECT_EQ(1, active);
    EXPECT_EQ(1, sheet.flags.initialised);
}

TEST(PropertySheetTest, ModalLoopOffersKeysToPreTranslateMessage)
{
    CTestSheet sheet;
    sheet.handleOk = true;
    sheet.drive = [](CTestSheet& s) {
        // F1 on a control of a page reaches the sheet's PreTranslateMessage, which consumes it;
        // then OK, posted behind it, ends the sheet.
        HWND edit = ::GetDlgItem(s.names.m_hWnd, IDC_PAGE1_NAME);
        ::PostMessageA(edit, WM_KEYDOWN, VK_F1, 0);
        ::PostMessageA(s.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    // Both messages are posted, so F1 is handled before OK. It passes the sheet's
    // PreTranslateMessage even though it targets a page's edit control.
    EXPECT_EQ(IDOK, sheet.DoModal());
    EXPECT_EQ(1, sheet.f1Keys);
}

TEST(PropertySheetTest, QuitMessageEndsTheSheetAsCancelled)
{
    CTestSheet sheet;
    sheet.drive = [](CTestSheet&) { ::PostQuitMessage(3); };
    // WM_QUIT ends the modal loop as if cancelled and is posted again, so the caller's queue still
    // holds it with exit code 3.
    EXPECT_EQ(IDCANCEL, sheet.DoModal());
    EXPECT_EQ(nullptr, sheet.m_hWnd);
    MSG msg;
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(3u, msg.wParam);
}
} // namespace
