// Modal dialogs from in-memory templates and from the resources, driven by messages: data exchange
// in both directions, validation that keeps the dialog open, the window procedure seeing the
// dialog's whole life, and the template chosen by the resource language.
#include "afx.h"
#include "dlgtemplate.h"
#include "testapp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
const UINT WM_DRIVE = WM_APP + 7;

enum : WORD
{
    IDC_NAME = 1001,
    IDC_COUNT = 1002,
    IDC_CHECK = 1003,
    IDC_RADIO1 = 1004,
    IDC_RADIO2 = 1005,
    IDC_RADIO3 = 1006,
    IDC_COMBO = 1007,
    IDC_AFTER = 1008,
    IDC_SKIP = 3
};

DialogTemplate DataTemplate()
{
    DialogTemplate t(L"Data", 200, 150);
    t.Item(0x0081, L"", IDC_NAME, 5, 5, 100, 12, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER)
        .Item(0x0081, L"", IDC_COUNT, 5, 20, 100, 12, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER)
        .Item(0x0080, L"Check", IDC_CHECK, 5, 35, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP)
        .Item(0x0080, L"One", IDC_RADIO1, 5, 50, 100, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP)
        .Item(0x0080, L"Two", IDC_RADIO2, 5, 60, 100, 10, BS_AUTORADIOBUTTON)
        .Item(0x0080, L"Three", IDC_RADIO3, 5, 70, 100, 10, BS_AUTORADIOBUTTON)
        .Item(0x0085, L"", IDC_COMBO, 5, 85, 100, 60, CBS_DROPDOWN | WS_VSCROLL | WS_GROUP | WS_TABSTOP)
        .Item(0x0082, L"after", IDC_AFTER, 5, 100, 100, 10, WS_GROUP)
        .Item(0x0080, L"OK", IDOK, 5, 130, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP)
        .Item(0x0080, L"Cancel", IDCANCEL, 50, 130, 40, 14, WS_TABSTOP)
        .Item(0x0080, L"Skip", IDC_SKIP, 95, 130, 40, 14, WS_TABSTOP);
    return t;
}

// A dialog whose test steps run inside its own modal loop: OnInitDialog posts WM_DRIVE, and the
// handler runs the step function with the dialog live.
class CDataDlg : public CDialog
{
public:
    CDataDlg() : CDialog() {}

    CString m_name = "Anna";
    int m_count = 42;
    int m_check = 1;
    int m_radio = 1;
    CString m_combo = "beta";
    CEdit m_nameEdit;
    CComboBox m_comboBox;

    std::function<void(CDataDlg&)> drive;
    std::vector<UINT> seen;   // messages the window procedure saw, in order (first few kinds only)
    int skipCalls = 0;

    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, IDC_NAME, m_nameEdit);
        DDX_Control(dx, IDC_COMBO, m_comboBox);
        DDX_Text(dx, IDC_NAME, m_name);
        DDX_Text(dx, IDC_COUNT, m_count);
        DDX_Check(dx, IDC_CHECK, m_check);
        DDX_Radio(dx, IDC_RADIO1, m_radio);
        DDX_CBString(dx, IDC_COMBO, m_combo);
    }

    BOOL OnInitDialog() override
    {
        // The combo box's list exists before the data is loaded into it.
        ::SendDlgItemMessageA(m_hWnd, IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
        ::SendDlgItemMessageA(m_hWnd, IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("beta"));
        CDialog::OnInitDialog();
        PostMessage(WM_DRIVE);
        return TRUE;
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_NCCREATE || message == WM_INITDIALOG || message == WM_DESTROY || message == WM_NCDESTROY)
            seen.push_back(message);
        return CDialog::WindowProc(message, wParam, lParam);
    }

    afx_msg LRESULT OnDrive(WPARAM, LPARAM)
    {
        if (drive)
            drive(*this);
        return 0;
    }

    afx_msg void OnSkip()
    {
        ++skipCalls;
        if (UpdateData(TRUE))
            EndDialog(3);
    }

    CString Text(int id)
    {
        CString text;
        GetDlgItemText(id, text);
        return text;
    }

    void Press(int id)
    {
        SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, id)));
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDataDlg, CDialog)
    ON_MESSAGE(WM_DRIVE, OnDrive)
    ON_COMMAND(IDC_SKIP, OnSkip)
END_MESSAGE_MAP()

TEST(DialogTest, ValuesGoInAndComeBackOut)
{
    DialogTemplate t = DataTemplate();
    CDataDlg dlg;
    dlg.InitModalIndirect(t.Get());
    struct Loaded
    {
        CString name, count, combo;
        UINT check = 9, radio1 = 9, radio2 = 9;
    } loaded;
    dlg.drive = [&](CDataDlg& d) {
        loaded.name = d.Text(IDC_NAME);
        loaded.count = d.Text(IDC_COUNT);
        loaded.combo = d.Text(IDC_COMBO);
        loaded.check = d.IsDlgButtonChecked(IDC_CHECK);
        loaded.radio1 = d.IsDlgButtonChecked(IDC_RADIO1);
        loaded.radio2 = d.IsDlgButtonChecked(IDC_RADIO2);
        // The user's edits.
        d.m_nameEdit.SetWindowText("Bernd");
        d.SetDlgItemText(IDC_COUNT, " -17 ");
        d.CheckDlgButton(IDC_CHECK, BST_UNCHECKED);
        d.CheckRadioButton(IDC_RADIO1, IDC_RADIO3, IDC_RADIO3);
        d.m_comboBox.SetWindowText("gamma");
        d.Press(IDOK);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());

    EXPECT_STREQ("Anna", loaded.name);
    EXPECT_STREQ("42", loaded.count);
    EXPECT_STREQ("beta", loaded.combo);
    EXPECT_EQ(static_cast<UINT>(BST_CHECKED), loaded.check);
    EXPECT_EQ(static_cast<UINT>(BST_UNCHECKED), loaded.radio1);
    EXPECT_EQ(static_cast<UINT>(BST_CHECKED), loaded.radio2);

    EXPECT_STREQ("Bernd", dlg.m_name);
    EXPECT_EQ(-17, dlg.m_count);
    EXPECT_EQ(0, dlg.m_check);
    EXPECT_EQ(2, dlg.m_radio);
    EXPECT_STREQ("gamma", dlg.m_combo);
    // The window went with the dialog, and the bound controls with it.
    EXPECT_EQ(nullptr, dlg.m_hWnd);
    EXPECT_EQ(nullptr, dlg.m_nameEdit.m_hWnd);
    // The object saw its window's whole life, from before WM_INITDIALOG.
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_INITDIALOG, WM_DESTROY, WM_NCDESTROY}), dlg.seen);
}

TEST(DialogTest, InvalidNumberKeepsTheDialogOpenUntilCorrected)
{
    DialogTemplate t = DataTemplate();
    CDataDlg dlg;
    dlg.InitModalIndirect(t.Get());
    TestApp().boxes.clear();
    bool openAfterBadOk = false;
    HWND focusAfterBadOk = nullptr;
    HWND countEdit = nullptr;
    dlg.drive = [&](CDataDlg& d) {
        d.SetDlgItemText(IDC_NAME, "Changed");
        d.SetDlgItemText(IDC_COUNT, "12x");
        d.Press(IDOK);
        openAfterBadOk = ::IsWindow(d.m_hWnd) != FALSE;
        focusAfterBadOk = ::GetFocus();
        countEdit = ::GetDlgItem(d.m_hWnd, IDC_COUNT);
        d.SetDlgItemText(IDC_COUNT, "12");
        d.Press(IDOK);
    };
    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_TRUE(openAfterBadOk);
    ASSERT_EQ(1u, TestApp().boxes.size());
    EXPECT_FALSE(TestApp().boxes[0].IsEmpty());
    EXPECT_EQ(12, dlg.m_count);
    EXPECT_STREQ("Changed", dlg.m_name);
    // The field to correct has the focus.
    EXPECT_EQ(countEdit, focusAfterBadOk);
}

TEST(DialogTest, ResultsOfTheEndingCommands)
{
    struct Case
    {
        const char* label;
        std::function<void(CDataDlg&)> drive;
        INT_PTR result;
    } cases[] = {
        {"OK", [](CDataDlg& d) { d.Press(IDOK); }, IDOK},
        {"Cancel", [](CDataDlg& d) { d.Press(IDCANCEL); }, IDCANCEL},
        {"own command", [](CDataDlg& d) { d.Press(IDC_SKIP); }, 3},
        {"Escape key", [](CDataDlg& d) {
             // The modal loop's dialog keys turn Escape into IDCANCEL.
             ::PostMessageA(::GetDlgItem(d.m_hWnd, IDC_NAME), WM_KEYDOWN, VK_ESCAPE, 0);
         }, IDCANCEL},
        {"WM_CLOSE", [](CDataDlg& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL},
    };
    for (Case& c : cases)
    {
        DialogTemplate t = DataTemplate();
        CDataDlg dlg;
        dlg.InitModalIndirect(t.Get());
        dlg.drive = c.drive;
        EXPECT_EQ(c.result, dlg.DoModal()) << c.label;
    }
}

TEST(DialogTest, QuitMessageEndsTheLoopAndStaysPosted)
{
    DialogTemplate t = DataTemplate();
    CDataDlg dlg;
    dlg.InitModalIndirect(t.Get());
    dlg.drive = [](CDataDlg&) { ::PostQuitMessage(5); };
    dlg.DoModal();
    EXPECT_EQ(nullptr, dlg.m_hWnd);
    MSG msg;
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(5u, msg.wParam);
}

struct WorkerShared
{
    INT_PTR result = 0;
    CString name;
    bool owned = true;
};

DWORD WINAPI ShowOnWorker(LPVOID p)
{
    WorkerShared* s = static_cast<WorkerShared*>(p);
    DialogTemplate t = DataTemplate();
    CDataDlg dlg;
    dlg.InitModalIndirect(t.Get());
    dlg.drive = [s](CDataDlg& d) {
        s->owned = ::GetWindow(d.m_hWnd, GW_OWNER) != nullptr;
        d.SetDlgItemText(IDC_NAME, "thread");
        d.Press(IDOK);
    };
    s->result = dlg.DoModal();
    s->name = dlg.m_name;
    return 0;
}

TEST(DialogTest, ModalDialogRunsOnAWorkerThread)
{
    // The compare phase shows its dialogs from a worker thread, without an owner.
    WorkerShared shared;
    HANDLE thread = ::CreateThread(nullptr, 0, &ShowOnWorker, &shared, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread, 20000));
    ::CloseHandle(thread);
    EXPECT_EQ(IDOK, shared.result);
    EXPECT_STREQ("thread", shared.name);
    // Nothing of its thread is up: it stands on its own.
    EXPECT_FALSE(shared.owned);
}

TEST(DialogTest, ADialogWithoutAParentBlocksTheDialogItIsOpenedFrom)
{
    // As the framework's dialogs are: owned by the window the user works in on this thread, which
    // it disables while it runs and opens over.
    DialogTemplate t = DataTemplate();
    CDataDlg outer;
    outer.InitModalIndirect(t.Get());
    HWND outerWindow = nullptr, owner = nullptr;
    bool enabledWhileNested = true, enabledAfter = false;
    outer.drive = [&](CDataDlg& o) {
        outerWindow = o.m_hWnd;
        // The steps run before the dialog manager first shows the dialog: shown, it is what the
        // user works in.
        ::ShowWindow(outerWindow, SW_SHOWNORMAL);
        CDataDlg inner;
        inner.InitModalIndirect(t.Get());
        inner.drive = [&](CDataDlg& i) {
            owner = ::GetWindow(i.m_hWnd, GW_OWNER);
            enabledWhileNested = ::IsWindowEnabled(outerWindow) != FALSE;
            i.Press(IDCANCEL);
        };
        inner.DoModal();
        enabledAfter = ::IsWindowEnabled(outerWindow) != FALSE;
        o.Press(IDCANCEL);
    };
    outer.DoModal();
    ASSERT_NE(nullptr, outerWindow);
    EXPECT_EQ(outerWindow, owner);
    EXPECT_FALSE(enabledWhileNested);
    EXPECT_TRUE(enabledAfter);
}

TEST(DialogTest, MissingTemplateFailsWithoutAWindow)
{
    CDialog dlg(4711);
    EXPECT_EQ(-1, dlg.DoModal());
}

// ---- The resource language -----------------------------------------------------------------------

class CCaptionDlg : public CDialog
{
public:
    CCaptionDlg() : CDialog(300) {}
    CString caption;
    CString label;
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        GetWindowText(caption);
        GetDlgItemText(1000, label);
        EndDialog(IDOK);
        return TRUE;
    }
};

class ResourceLanguageTest : public ::testing::Test
{
protected:
    void SetUp() override { savedLocale = ::GetThreadLocale(); }
    void TearDown() override
    {
        AfxSetResourceLanguage(0);
        ::SetThreadLocale(savedLocale);
    }
    LCID savedLocale = 0;
};

const LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

TEST_F(ResourceLanguageTest, DialogsAndStringsFollowTheChosenLanguage)
{
    struct Case
    {
        const char* label;
        LANGID processLanguage;   // 0: follow the thread
        LANGID threadLanguage;
        const char* caption;
        const char* text;
        const char* string100;
    } cases[] = {
        {"English set for the process", kEnglish, kGerman, "English caption", "Hello", "Synchronization"},
        {"German set for the process", kGerman, kEnglish, "Deutscher Titel", "Hallo", "Synchronisation"},
        {"thread locale English", 0, kEnglish, "English caption", "Hello", "Synchronization"},
        {"thread locale German", 0, kGerman, "Deutscher Titel", "Hallo", "Synchronisation"},
        // Another sublanguage of a language that exists.
        {"Austrian German", 0, MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_AUSTRIAN), "Deutscher Titel", "Hallo",
         "Synchronisation"},
    };
    for (const Case& c : cases)
    {
        ::SetThreadLocale(MAKELCID(c.threadLanguage, SORT_DEFAULT));
        AfxSetResourceLanguage(c.processLanguage);
        CCaptionDlg dlg;
        EXPECT_EQ(IDOK, dlg.DoModal()) << c.label;
        EXPECT_STREQ(c.caption, dlg.caption) << c.label;
        EXPECT_STREQ(c.text, dlg.label) << c.label;
        CString s;
        EXPECT_TRUE(s.LoadString(100)) << c.label;
        EXPECT_STREQ(c.string100, s) << c.label;
    }
}

TEST_F(ResourceLanguageTest, MissingStringsFallBackOrFail)
{
    AfxSetResourceLanguage(kGerman);
    CString s;
    // Only the English table has it: found there rather than not at all.
    EXPECT_TRUE(s.LoadString(117));
    EXPECT_STREQ("Only in English", s);
    // A neighbour in the same block that does not exist, and a block that does not exist.
    EXPECT_FALSE(s.LoadString(118));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_FALSE(s.LoadString(5000));
}

TEST_F(ResourceLanguageTest, MessageBoxByIdUsesTheString)
{
    AfxSetResourceLanguage(kEnglish);
    TestApp().boxes.clear();
    EXPECT_EQ(IDOK, AfxMessageBox(100, MB_OK | MB_ICONERROR));
    ASSERT_EQ(1u, TestApp().boxes.size());
    EXPECT_STREQ("Synchronization", TestApp().boxes[0]);
}
} // namespace
