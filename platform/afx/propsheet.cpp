// Property pages and sheets over comctl32's PropertySheet. The sheet runs modeless under the
// framework's own modal loop, so that PreTranslateMessage sees every message, as with a dialog;
// pages load their templates in the resource language.
#include "afxdlg.h"

namespace
{
// The dialog procedure shared by every page handles only WM_INITDIALOG and returns FALSE, meaning
// not handled, for every other message.
INT_PTR CALLBACK AfxPageDlgProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    // comctl32 passes its copy of the page description, which carries the page object.
    const PROPSHEETPAGEA* description = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    // The description's lParam is the page pointer that DoModal stores there.
    CPropertyPage* page = description ? reinterpret_cast<CPropertyPage*>(description->lParam) : nullptr;
    if (!page)
        return FALSE;
    // Binds the page object to the new window only when no permanent object is bound to it yet,
    // then answers with the page's OnInitDialog.
    if (!CWnd::FromHandlePermanent(hwnd))
        page->SubclassWindow(hwnd);
    return page->OnInitDialog();
}
} // namespace

// ---- CPropertyPage -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId)
    : CDialog(templateId), m_psp(), m_pSheet(nullptr), m_bFirstSetActive(TRUE)
{
    m_psp.dwSize = sizeof m_psp;
    m_psp.dwFlags = PSP_DEFAULT;
    // Without a caption id the caption stays empty, and DoModal then sets no title flag for the
    // page.
    if (captionId)
        m_strCaption.LoadString(captionId);
}

CPropertyPage::~CPropertyPage() = default;

// The first activation after DoModal only clears the flag; each later activation reloads the
// controls from member data.
BOOL CPropertyPage::OnSetActive()
{
    if (m_bFirstSetActive)
        m_bFirstSetActive = FALSE;
    else
        UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive()
{
    // Saves and validates the controls; a FALSE result makes OnNotify ask the sheet to keep this
    // page active.
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply()
{
    // On a page OnOK does nothing unless overridden, so Apply always succeeds unless a subclass
    // overrides this method or OnOK.
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset()
{
    OnCancel();
}

// A page does not end anything: the sheet owns OK and Cancel.
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

void CPropertyPage::SetModified(BOOL changed)
{
    // Does nothing until both the sheet and page windows exist; PSM_CHANGED enables the sheet's
    // Apply button for this page and PSM_UNCHANGED withdraws it.
    if (m_pSheet && m_pSheet->m_hWnd && m_hWnd)
        ::SendMessageA(m_pSheet->m_hWnd, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    bool handled = true;
    // PSN_SETACTIVE answers -1 to refuse activation, PSN_KILLACTIVE answers TRUE to keep the page,
    // and PSN_APPLY answers PSNRET_INVALID_NOCHANGEPAGE to keep the sheet open; anything else, a
    // null header included, goes to CDialog.
    switch (header ? header->code : 0)
    {
    case PSN_SETACTIVE:
        *result = OnSetActive() ? 0 : -1;
        break;
    case PSN_KILLACTIVE:
        *result = OnKillActive() ? FALSE : TRUE;
        break;
    case PSN_APPLY:
        *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        break;
    case PSN_RESET:
        OnReset();
        *result = 0;
        break;
    default:
        handled = false;
        break;
    }
    if (!handled)
        return CDialog::OnNotify(wParam, lParam, result);
    // The sheet may read the answer from the dialog's result slot as well as the return value.
    ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, *result);
    return TRUE;
}

// ---- CPropertySheet ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

CPropertySheet::CPropertySheet() : m_psh(), m_pParentWnd(nullptr), m_nModalResult(-1), m_nLastButton(IDCANCEL)
{
    CommonConstruct(nullptr, 0);
}

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : m_psh(), m_pParentWnd(nullptr), m_nModalResult(-1), m_nLastButton(IDCANCEL)
{
    CommonConstruct(parent, selectPage);
    m_strCaption = caption;
}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : m_psh(), m_pParentWnd(nullptr), m_nModalResult(-1), m_nLastButton(IDCANCEL)
{
    CommonConstruct(parent, selectPage);
    m_strCaption.LoadString(captionId);
}

CPropertySheet::~CPropertySheet() = default;

// Shared by every constructor; the callers set the caption after it returns.
void CPropertySheet::CommonConstruct(CWnd* parent, UINT selectPage)
{
    m_pParentWnd = parent;
    m_psh.dwSize = sizeof m_psh;
    m_psh.dwFlags = PSH_PROPSHEETPAGE;
    m_psh.nStartPage = selectPage;
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    // Pages can only be added before the sheet window exists; the sheet keeps the pointer but does
    // not delete the page.
    ASSERT(page && !m_hWnd);
    if (page)
        m_pages.push_back(page);
}

void CPropertySheet::RemovePage(CPropertyPage* page)
{
    int index = GetPageIndex(page);
    if (index >= 0)
        RemovePage(index);
}

void CPropertySheet::RemovePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    // While the sheet runs, comctl32 drops the page too, so indexes in m_pages stay aligned with
    // its tabs.
    if (m_hWnd)
        ::SendMessageA(m_hWnd, PSM_REMOVEPAGE, static_cast<WPARAM>(index), 0);
    m_pages.erase(m_pages.begin() + index);
}

int CPropertySheet::GetPageCount() const
{
    return static_cast<int>(m_pages.size());
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const
{
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_pages[static_cast<size_t>(i)] == page)
            return i;
    return -1;
}

int CPropertySheet::GetActiveIndex() const
{
    // Before the window exists this reports the requested start page; afterwards it maps the
    // current page window back to an index, or -1 if none matches.
    if (!m_hWnd)
        return static_cast<int>(m_psh.nStartPage);
    HWND current = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    for (int i = 0; i < GetPageCount(); ++i)
        if (current && m_pages[static_cast<size_t>(i)]->m_hWnd == current)
            return i;
    return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    return GetPage(GetActiveIndex());
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return FALSE;
    // Before creation only the start page is recorded; DoModal resets it to 0 if it is out of
    // range by then.
    if (!m_hWnd)
    {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return static_cast<BOOL>(::SendMessageA(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page)
{
    return SetActivePage(GetPageIndex(page));
}

void CPropertySheet::SetTitle(LPCSTR title, UINT style)
{
    m_strCaption = title;
    // style goes to PSM_SETTITLEA unchanged as its wParam.
    if (m_hWnd)
        ::SendMessageA(m_hWnd, PSM_SETTITLEA, style, reinterpret_cast<LPARAM>(title));
}

INT_PTR CPropertySheet::DoModal()
{
    std::vector<PROPSHEETPAGEA> pages;
    for (CPropertyPage* page : m_pages)
    {
        // Each run builds fresh descriptions from m_psp, with the in-memory template that the page
        // loads; if any template fails to load, the run ends with -1 before a window exists.
        LPCDLGTEMPLATE dialogTemplate = page->LoadTemplate();
        if (!dialogTemplate)
            return -1;
        PROPSHEETPAGEA description = page->m_psp;
        description.dwSize = sizeof description;
        description.dwFlags |= PSP_DLGINDIRECT;
        description.hInstance = AfxGetResourceHandle();
        description.pResource = dialogTemplate;
        description.pfnDlgProc = &AfxPageDlgProc;
        description.lParam = reinterpret_cast<LPARAM>(page);
        if (!page->m_strCaption.IsEmpty())
        {
            description.dwFlags |= PSP_USETITLE;
            // pszTitle points into the page's CString, which must stay unchanged while the sheet
            // is running.
            description.pszTitle = page->m_strCaption;
        }
        page->m_pSheet = this;
        // Resetting the flag makes each run treat the first activation as the first again.
        page->m_bFirstSetActive = TRUE;
        pages.push_back(description);
    }

    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    PROPSHEETHEADERA header = m_psh;
    header.dwSize = sizeof header;
    // PSH_MODELESS makes PropertySheetA return once the window exists instead of running its own
    // loop, so the loop below runs it.
    header.dwFlags |= PSH_PROPSHEETPAGE | PSH_MODELESS;
    header.hwndParent = owner;
    header.hInstance = AfxGetResourceHandle();
    header.pszCaption = m_strCaption;
    header.nPages = static_cast<UINT>(pages.size());
    // A start page past the end, such as 3 with two pages, falls back to the first page.
    if (header.nStartPage >= header.nPages)
        header.nStartPage = 0;
    header.ppsp = pages.data();

    m_nModalResult = -1;
    m_nLastButton = IDCANCEL;
    // The hook binds this object to the sheet window as it is created, so m_hWnd is set when
    // PropertySheetA returns, which the test below relies on.
    HookWindowCreate(this);
    INT_PTR created = PropertySheetA(&header);
    UnhookWindowCreate();
    if (created == 0 || created == -1 || !m_hWnd)
    {
        if (m_hWnd)
            DestroyWindow();
        return -1;
    }

    // The owner is disabled only if it was enabled, and only then enabled again, so an owner that
    // was already disabled stays that way.
    const bool disableOwner = owner && ::IsWindowEnabled(owner);
    if (disableOwner)
        ::EnableWindow(owner, FALSE);
    bool quit = false;
    MSG msg;
    // The loop ends when EndDialog sets a result, when the window is gone, or when comctl32 has
    // closed the sheet, which shows as PSM_GETCURRENTPAGEHWND returning 0.
    while (m_nModalResult == -1 && m_hWnd &&
           ::SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0) != 0)
    {
        BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0)
        {
            // Leave the quit for the loop that owns the program.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            quit = true;
            break;
        }
        bool consumed = false;
        // Each message goes to the PreTranslateMessage of the permanent objects from the target
        // window up through its parents, stopping after the sheet, whose own handler performs the
        // dialog keyboard handling.
        for (HWND h = msg.hwnd; h && !consumed; h = ::GetParent(h))
        {
            CWnd* wnd = FromHandlePermanent(h);
            consumed = wnd && wnd->PreTranslateMessage(&msg);
            if (h == m_hWnd)
                break;
        }
        if (!consumed)
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }

    int result;
    // EndDialog's result comes first, then OK if OnCommand recorded it or PSM_GETRESULT reports
    // it; otherwise, and always after a quit, the result is Cancel.
    if (m_nModalResult != -1)
        result = m_nModalResult;
    else if (!quit && (m_nLastButton == IDOK ||
                       (m_hWnd && ::SendMessageA(m_hWnd, PSM_GETRESULT, 0, 0) == IDOK)))
        result = IDOK;   // closed by comctl32 itself: a click on OK, or PSM_PRESSBUTTON
    else
        result = IDCANCEL;
    if (disableOwner)
        ::EnableWindow(owner, TRUE);
    if (m_hWnd)
    {
        // Give the activation back to the owner before the sheet disappears.
        if (owner && ::GetActiveWindow() == m_hWnd)
            ::SetActiveWindow(owner);
        DestroyWindow();
    }
    // Detaching the pages makes SetModified do nothing once the run is over.
    for (CPropertyPage* page : m_pages)
        page->m_pSheet = nullptr;
    return result;
}

void CPropertySheet::EndDialog(int result)
{
    // The window is not closed here; DoModal destroys it once its loop sees the result.
    m_nModalResult = result;
    // Wake the modal loop, which checks the result between messages.
    if (m_hWnd)
        ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

BOOL CPropertySheet::OnInitDialog()
{
    return static_cast<BOOL>(Default());
}

BOOL CPropertySheet::PreTranslateMessage(MSG* msg)
{
    // PSM_ISDIALOGMESSAGE performs the Tab, Enter, Escape and mnemonic handling across the sheet
    // and its pages.
    return m_hWnd && ::SendMessageA(m_hWnd, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg));
}

BOOL CPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // WM_INITDIALOG goes to OnInitDialog, which passes it on to Default so that comctl32 still
    // runs its own initialisation.
    if (message == WM_INITDIALOG)
    {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // comctl32 closes a modeless sheet itself on OK and Cancel; remember which it was.
    UINT id = LOWORD(wParam);
    // Only button clicks on OK or Cancel are recorded; every command still goes on to CWnd.
    if ((id == IDOK || id == IDCANCEL) && HIWORD(wParam) == BN_CLICKED)
        m_nLastButton = static_cast<int>(id);
    return CWnd::OnCommand(wParam, lParam);
}
