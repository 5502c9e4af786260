// Dialogs with data exchange, property pages and property sheets.
#pragma once

#include "afxwnd.h"
#include <vector>

// ---- Data exchange -------------------------------------------------------------------------------
//
// DoDataExchange(CDataExchange* dx) lists the controls and members:
//     DDX_Control(dx, 1064, m_list);      // binds (subclasses) the control once
//     DDX_Text(dx, 1061, m_strPath);      // both directions
//     DDX_Check(dx, 109, m_nAttachments);
// When saving, a value that fails (a number that does not parse, a DDV limit) tells the user in a
// message box (AfxMessageBox), focuses the control and makes UpdateData return FALSE.

class CDataExchange
{
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate);

    BOOL m_bSaveAndValidate;   // TRUE: controls to members
    CWnd* m_pDlgWnd;

    // The control's window, remembered for Fail; the control must exist (ASSERT).
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Reports the last prepared control as invalid: focuses it and ends the exchange.
    [[noreturn]] void Fail();

private:
    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, DWORD& value);
// Check boxes: 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked radio button in the group that starts at `id` (-1: none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
// The text of a combo box's edit field (saving) / select the first list entry that begins with
// the value, or set the edit text (loading).
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue);

// ---- Dialogs -------------------------------------------------------------------------------------

class CDialog : public CWnd
{
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog();
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(LPCSTR templateName, CWnd* parent = nullptr);
    ~CDialog() override;

    // Uses an in-memory template instead of a resource (before DoModal).
    BOOL InitModalIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent = nullptr);

    // Shows the dialog modally (a real Win32 modal dialog, its template found in the resource
    // language) and returns the value given to EndDialog; -1 when it could not be created. The
    // loop also ends on WM_QUIT, which stays posted for the caller's loop.
    virtual INT_PTR DoModal();
    // Modeless creation, for dialogs that live beside others.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent = nullptr);

    void EndDialog(int result);

    // Called on WM_INITDIALOG: the base loads the controls from the members (UpdateData(FALSE))
    // and returns TRUE (focus goes to the first control).
    virtual BOOL OnInitDialog();
    // IDOK: saves and validates (UpdateData(TRUE)); on success ends the dialog with IDOK.
    virtual void OnOK();
    // IDCANCEL: ends the dialog with IDCANCEL.
    virtual void OnCancel();

    void NextDlgCtrl() const;
    void PrevDlgCtrl() const;
    void GotoDlgCtrl(CWnd* control);
    void SetDefID(UINT id);
    void MapDialogRect(LPRECT rect) const;

    LPCSTR m_lpszTemplateName;     // resource name or MAKEINTRESOURCE(id)
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;
    LPCDLGTEMPLATE m_lpDialogTemplate;
    // Windows CE dialogs can cover the screen; kept for the device program, no effect here.
    BOOL m_bFullScreen;

protected:
    // Finds the template in the resource language; NULL when it does not exist.
    LPCDLGTEMPLATE LoadTemplate() const;
    HWND ParentHwnd() const;
    // The window a modal run of the dialog disables and opens over.
    HWND ModalOwner() const;

    DECLARE_MESSAGE_MAP()
};

// The dialog procedure the framework gives the system for its dialogs and pages; the work is done
// in the subclassed window procedure, this only runs OnInitDialog.
INT_PTR CALLBACK AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Property sheets -----------------------------------------------------------------------------

class CPropertySheet;

class CPropertyPage : public CDialog
{
    DECLARE_DYNAMIC(CPropertyPage)
public:
    // The caption is the template's own unless a string id is given.
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    ~CPropertyPage() override;

    // The page description handed to comctl32; callers may change dwFlags (e.g. PSP_HASHELP)
    // before the sheet is shown.
    PROPSHEETPAGEA m_psp;

    // Notifications from the sheet:
    // PSN_SETACTIVE: reloads the controls when the page is shown again; FALSE refuses.
    virtual BOOL OnSetActive();
    // PSN_KILLACTIVE: saves and validates (UpdateData(TRUE)); FALSE keeps the page.
    virtual BOOL OnKillActive();
    // PSN_APPLY: calls OnOK and returns TRUE.
    virtual BOOL OnApply();
    // PSN_RESET: calls OnCancel.
    virtual void OnReset();
    void OnOK() override;
    void OnCancel() override;
    // Marks the page changed (enables the sheet's Apply button when it has one).
    void SetModified(BOOL changed = TRUE);
    CPropertySheet* GetSheet() const { return m_pSheet; }

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    CPropertySheet* m_pSheet;
    BOOL m_bFirstSetActive;
    CString m_strCaption;
    friend class CPropertySheet;
};

class CPropertySheet : public CWnd
{
    DECLARE_DYNAMIC(CPropertySheet)
public:
    CPropertySheet();
    explicit CPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    // The sheet description handed to comctl32; callers may change dwFlags (PSH_NOAPPLYNOW,
    // PSH_HASHELP...) before DoModal. Pages and caption are filled in by the framework.
    PROPSHEETHEADERA m_psh;

    void AddPage(CPropertyPage* page);
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const;
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    void SetTitle(LPCSTR title, UINT style = 0);

    // Shows the sheet (comctl32's property sheet) modally; PreTranslateMessage sees every message
    // of its loop. Returns IDOK when the user confirmed (OK or EndDialog(IDOK)), IDCANCEL when
    // cancelled or on WM_QUIT (which stays posted), -1 when it could not be created.
    virtual INT_PTR DoModal();
    // Ends a modal sheet with this result.
    void EndDialog(int result);

    // WM_INITDIALOG of the sheet: the base runs comctl32's own initialisation.
    virtual BOOL OnInitDialog();
    // The base lets the sheet handle dialog keys (tabs, mnemonics, Ctrl+Tab).
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CWnd* m_pParentWnd;

private:
    void CommonConstruct(CWnd* parent, UINT selectPage);
    CString m_strCaption;
    int m_nModalResult;      // set by EndDialog; -1 while running
    int m_nLastButton;       // IDOK / IDCANCEL last pressed in the sheet
    std::vector<CPropertyPage*> m_pages;
};
