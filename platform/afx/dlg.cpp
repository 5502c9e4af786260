// Dialogs and data exchange. A dialog is a real Win32 dialog: DialogBoxIndirectParam runs the
// modal loop; the framework binds the window to the object as it is created, so every message
// passes through the object's WindowProc and message map before the system's dialog procedure.
#include "afxdlg.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// Thrown by CDataExchange::Fail and caught by UpdateData: a value the user must correct.
struct DataExchangeFailure
{
};

// Any sublanguage of German counts.
bool German()
{
    return PRIMARYLANGID(AfxGetResourceLanguage()) == LANG_GERMAN;
}

// The same arguments are formatted into whichever text is chosen, so both texts must use the same
// conversions in the same order.
void Complain(LPCSTR english, LPCSTR german, ...)
{
    va_list args;
    va_start(args, german);
    CString text;
    text.FormatV(German() ? german : english, args);
    va_end(args);
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

// Parses a whole decimal number with optional blanks around it and a sign; false otherwise.
bool ParseInteger(LPCSTR text, bool allowSign, long long& value)
{
    // Only blanks and tabs are skipped before the sign check.
    while (*text == ' ' || *text == '\t')
        ++text;
    // A leading '-' is refused for unsigned values before parsing. A '+' is still accepted by
    // strtoll.
    if (!allowSign && *text == '-')
        return false;
    char* end = nullptr;
    // errno is reset first, so ERANGE can only come from this strtoll call.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    // end == text means no digits were found. ERANGE means the number lies outside the long long
    // range.
    if (end == text || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // Only trailing blanks or tabs may follow, so " 12 " parses while "12a" fails.
    return *end == '\0';
}
} // namespace

// ---- Data exchange -------------------------------------------------------------------------------

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog)
{
}

// The ASSERT checks only in debug builds. In release a missing control returns null, and every DDX
// caller then skips the exchange.
HWND CDataExchange::PrepareCtrl(int id)
{
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    ASSERT(control);
    // Each prepare overwrites the last control, so Fail focuses the control of the latest
    // exchange. A DDV call must therefore follow the DDX of its own control.
    m_hWndLastControl = control;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id)
{
    HWND control = PrepareCtrl(id);
    // This is set after PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail()
{
    // If no control has been prepared, Fail only throws.
    if (m_hWndLastControl)
    {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl)
            ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    // The throw leaves DoDataExchange at once, so every later exchange in that pass is skipped.
    throw DataExchangeFailure();
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    try
    {
        DoDataExchange(&dx);
    }
    catch (const DataExchangeFailure&)
    {
        // FALSE means a value was rejected. Members exchanged before the failure have already been
        // written.
        return FALSE;
    }
    return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // A control is bound only once; later passes in either direction leave the bound wrapper
    // alone.
    if (control.m_hWnd)
        return;
    HWND hwnd = dx->PrepareCtrl(id);
    if (hwnd)
        control.SubclassWindow(hwnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (!control)
        return;
    // Saving reads the control into the member; loading writes the member into the control.
    if (dx->m_bSaveAndValidate)
        CWnd::FromHandle(control)->GetWindowText(value);
    else
        ::SetWindowTextA(control, value);
}

namespace
{
// The number exchange behind the integer DDX_Text variants.
void TextNumber(CDataExchange* dx, int id, long long& value, bool isSigned, long long low, long long high)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (!control)
        return;
    // Loading writes the value in decimal and checks no range.
    if (!dx->m_bSaveAndValidate)
    {
        CString text;
        text.Format("%I64d", value);
        ::SetWindowTextA(control, text);
        return;
    }
    CString text;
    CWnd::FromHandle(control)->GetWindowText(text);
    long long parsed = 0;
    // For example, "4294967296" for a UINT parses but exceeds UINT_MAX, and "-5" is refused by
    // ParseInteger for unsigned types. Both lead to the message and Fail.
    if (!ParseInteger(text, isSigned, parsed) || parsed < low || parsed > high)
    {
        if (isSigned)
            Complain("Please enter an integer.", "Bitte geben Sie eine ganze Zahl ein.");
        else
            Complain("Please enter a positive integer.", "Bitte geben Sie eine positive ganze Zahl ein.");
        // Fail throws, so on bad input the next line is not reached and the member keeps its old
        // value.
        dx->Fail();
    }
    value = parsed;
}
} // namespace

void DDX_Text(CDataExchange* dx, int id, int& value)
{
    // The value is widened to long long for the shared exchange and narrowed back. On load it
    // comes back unchanged.
    long long v = value;
    TextNumber(dx, id, v, true, INT_MIN, INT_MAX);
    value = static_cast<int>(v);
}

void DDX_Text(CDataExchange* dx, int id, long& value)
{
    long long v = value;
    TextNumber(dx, id, v, true, LONG_MIN, LONG_MAX);
    value = static_cast<long>(v);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value)
{
    long long v = value;
    TextNumber(dx, id, v, false, 0, UINT_MAX);
    value = static_cast<UINT>(v);
}

void DDX_Text(CDataExchange* dx, int id, DWORD& value)
{
    long long v = value;
    // ULONG_MAX bounds a DWORD, since both are 32 bits on Windows.
    TextNumber(dx, id, v, false, 0, ULONG_MAX);
    value = static_cast<DWORD>(v);
}

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // Saving stores the button state 0, 1 or 2 (unchecked, checked, indeterminate). On load, any
    // value outside 0 to 2 is sent as 0.
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value >= 0 && value <= 2 ? value : 0), 0);
}

void DDX_Radio(CDataExchange* dx, int id, int& value)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // The saved value stays -1 when no radio button in the group is checked.
    if (dx->m_bSaveAndValidate)
        value = -1;
    // The group runs from the first button to the next control with WS_GROUP.
    int index = 0;
    // The increment is in the loop header, so index counts every sibling walked, including
    // non-radio controls skipped by continue.
    for (HWND h = control; h; h = ::GetWindow(h, GW_HWNDNEXT), ++index)
    {
        // The first control is excluded from the stop test because the group's first button itself
        // carries WS_GROUP.
        if (h != control && (::GetWindowLongPtrA(h, GWL_STYLE) & WS_GROUP))
            break;
        UINT type = static_cast<UINT>(::GetWindowLongPtrA(h, GWL_STYLE)) & BS_TYPEMASK;
        if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON)
            continue;
        if (dx->m_bSaveAndValidate)
        {
            // If several buttons are checked, the last one walked wins.
            if (::SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED)
                value = index;
        }
        else
        {
            ::SendMessageA(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBString(CDataExchange* dx, int id, CString& value)
{
    HWND control = dx->PrepareEditCtrl(id);
    if (!control)
        return;
    // Saving reads the combo box's window text. Loading first selects the first item starting with
    // value; only if none matches is the text set directly.
    if (dx->m_bSaveAndValidate)
    {
        CWnd::FromHandle(control)->GetWindowText(value);
    }
    else if (::SendMessageA(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(static_cast<LPCSTR>(value))) == CB_ERR)
    {
        ::SetWindowTextA(control, value);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    HWND control = dx->PrepareCtrl(id);
    if (!control)
        return;
    // Saving gives CB_ERR (-1) when nothing is selected. Loading sends the index as it is.
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars)
{
    // The check runs only while saving, on the value the preceding DDX has just read.
    if (dx->m_bSaveAndValidate && value.GetLength() > maxChars)
    {
        Complain("Enter no more than %d characters.", "Geben Sie h\xf6" "chstens %d Zeichen ein.", maxChars);
        dx->Fail();
    }
}

// The check runs only while saving; a value outside the range shows the message and fails.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue)
{
    if (dx->m_bSaveAndValidate && (value < minValue || value > maxValue))
    {
        Complain("Enter an integer between %d and %d.", "Geben Sie eine ganze Zahl zwischen %d und %d ein.",
                 minValue, maxValue);
        dx->Fail();
    }
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue)
{
    if (dx->m_bSaveAndValidate && (value < minValue || value > maxValue))
    {
        Complain("Enter an integer between %u and %u.", "Geben Sie eine ganze Zahl zwischen %u und %u ein.",
                 minValue, maxValue);
        dx->Fail();
    }
}

// ---- CDialog -------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog()
    : m_lpszTemplateName(nullptr), m_nIDHelp(0), m_pParentWnd(nullptr), m_lpDialogTemplate(nullptr),
      m_bFullScreen(FALSE)
{
}

// The delegating constructor sets every member first. The template ID also serves as the help ID.
CDialog::CDialog(UINT templateId, CWnd* parent) : CDialog()
{
    m_lpszTemplateName = MAKEINTRESOURCEA(templateId);
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
}

CDialog::CDialog(LPCSTR templateName, CWnd* parent) : CDialog()
{
    m_lpszTemplateName = templateName;
    m_pParentWnd = parent;
}

CDialog::~CDialog() = default;

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent)
{
    // An indirect template takes priority over any template name in LoadTemplate.
    m_lpDialogTemplate = dialogTemplate;
    m_pParentWnd = parent;
    return dialogTemplate != nullptr;
}

LPCDLGTEMPLATE CDialog::LoadTemplate() const
{
    if (m_lpDialogTemplate)
        return m_lpDialogTemplate;
    if (!m_lpszTemplateName)
        return nullptr;
    // The dialog resource is looked up in the module the framework uses for resources, not
    // necessarily the executable.
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = AfxFindResource(module, m_lpszTemplateName, MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    return loaded ? static_cast<LPCDLGTEMPLATE>(LockResource(loaded)) : nullptr;
}

HWND CDialog::ParentHwnd() const
{
    return m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
}

// A dialog made without a parent is owned as the framework's dialogs are: by the window the user is
// working in on this thread, the last active popup of the active window (or of the application's
// main window when that lives on this thread). Owned, it blocks that window while it runs and opens
// over it; a dialog whose thread shows nothing else stays on its own. A popup cannot be owned by a
// child window, so a page or control given as parent stands for its top-level window.
HWND CDialog::ModalOwner() const
{
    HWND owner = ParentHwnd();
    if (!owner)
    {
        // GetActiveWindow reports only a window of the calling thread.
        owner = ::GetActiveWindow();
        CWnd* main = AfxGetMainWnd();
        if (!owner && main && main->m_hWnd && ::GetWindowThreadProcessId(main->m_hWnd, nullptr) == ::GetCurrentThreadId())
            owner = main->m_hWnd;
        if (owner)
            owner = ::GetLastActivePopup(::GetAncestor(owner, GA_ROOT));
        if (owner && !::IsWindowVisible(owner))
            owner = nullptr;
    }
    return owner ? ::GetAncestor(owner, GA_ROOT) : nullptr;
}

INT_PTR CDialog::DoModal()
{
    LPCDLGTEMPLATE dialogTemplate = LoadTemplate();
    // Without a template, no dialog runs and -1 is returned.
    if (!dialogTemplate)
        return -1;
    // The hook binds the new window to this object during creation. It is removed only after the
    // modal loop has returned.
    HookWindowCreate(this);
    // this rides along in lParam and reaches AfxDlgProc with WM_INITDIALOG.
    INT_PTR result = DialogBoxIndirectParamA(AfxGetResourceHandle(), dialogTemplate, ModalOwner(), &AfxDlgProc,
                                             reinterpret_cast<LPARAM>(this));
    UnhookWindowCreate();
    // The result is the value passed to EndDialog, such as IDOK.
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_lpszTemplateName = MAKEINTRESOURCEA(templateId);
    m_nIDHelp = templateId;
    m_pParentWnd = parent;
    // The name is stored first so LoadTemplate finds it; a missing template makes CreateIndirect
    // return FALSE.
    return CreateIndirect(LoadTemplate(), parent);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent)
{
    if (!dialogTemplate)
        return FALSE;
    m_pParentWnd = parent;
    HookWindowCreate(this);
    // The call returns at once with the window shown modeless. The owner is the parent's handle as
    // given, without DoModal's owner search.
    HWND hwnd = CreateDialogIndirectParamA(AfxGetResourceHandle(), dialogTemplate, ParentHwnd(), &AfxDlgProc,
                                           reinterpret_cast<LPARAM>(this));
    UnhookWindowCreate();
    return hwnd != nullptr;
}

void CDialog::EndDialog(int result)
{
    // With no window, nothing happens.
    if (m_hWnd)
        ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog()
{
    // This loads the members into the controls. Returning TRUE lets the system set the initial
    // focus.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // If validation fails, the dialog stays open with focus on the control that failed.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::NextDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 0, 0); }
// With lParam 0, wParam gives the direction: 0 for next, 1 for previous.
void CDialog::PrevDlgCtrl() const { ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, 1, 0); }

void CDialog::GotoDlgCtrl(CWnd* control)
{
    // lParam 1 tells WM_NEXTDLGCTL that wParam is a control handle rather than a direction.
    if (control)
        ::SendMessageA(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control->m_hWnd), 1);
}

void CDialog::SetDefID(UINT id) { ::SendMessageA(m_hWnd, DM_SETDEFID, id, 0); }
// The rectangle is converted in place from dialog units to pixels.
void CDialog::MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }

INT_PTR CALLBACK AfxDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam)
{
    // Every other message returns FALSE, leaving it to default dialog handling. The object's own
    // handling runs through its binding before this procedure.
    if (message != WM_INITDIALOG)
        return FALSE;
    CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
    if (!dialog)
        return FALSE;
    // Normally bound at creation already; bind now if the creation hook missed the window.
    if (!CWnd::FromHandlePermanent(hwnd))
        dialog->SubclassWindow(hwnd);
    // The return value becomes WM_INITDIALOG's result; TRUE lets the system place the initial
    // focus.
    return dialog->OnInitDialog();
}
