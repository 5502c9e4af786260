// Windows: the binding of CWnd objects to window handles, the window procedure that dispatches
// through message maps, and the CWnd wrappers of the window functions.
#include "afxwnd.h"
#include "afxdlg.h"

#include <map>
#include <memory>

// Message-map entries store every handler in one member-pointer type and are cast back to the
// signature their entry was checked against; the round trip is exact.
#pragma GCC diagnostic ignored "-Wcast-function-type"

// ---- Geometry ------------------------------------------------------------------------------------

CPoint::CPoint(LPARAM lParam)
{
    // The casts to short sign-extend each 16-bit half, so positions left of or above the origin,
    // as on a second monitor, come out negative rather than near 65535.
    x = static_cast<short>(LOWORD(lParam));
    y = static_cast<short>(HIWORD(lParam));
}

// The far edges are derived from the size: a top left of (10, 20) with size 30 by 40 gives right
// 40 and bottom 60.
CRect::CRect(POINT topLeft, SIZE size)
{
    left = topLeft.x;
    top = topLeft.y;
    right = left + size.cx;
    bottom = top + size.cy;
}

CRect& CRect::operator=(const RECT& r)
{
    left = r.left;
    top = r.top;
    right = r.right;
    bottom = r.bottom;
    return *this;
}

// ---- Message maps --------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The root of every map chain, holding only the terminator and no base, so each lookup that
    // reaches it stops.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

// Walks this class's map and then each base map in turn and returns the first match, so a derived
// class's entry hides a base entry for the same message. WM_COMMAND and WM_NOTIFY entries also
// need the notification code and an id within nID..nLastID (id 103 matches an entry for 100..105);
// reflected notifications match by code alone; any other message matches by its number only.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const
{
    const bool byCode = message == WM_COMMAND || message == WM_NOTIFY;
    const bool reflected = message == WM_NOTIFY + WM_REFLECT_BASE;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
    {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e)
        {
            if (e->nMessage != message)
                continue;
            if (reflected && e->nCode != code)
                continue;
            if (byCode && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code)
{
    // Command entries are looked up with their notification code and called as handlers with no
    // arguments.
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(WM_COMMAND, static_cast<UINT>(code), id);
    if (!e)
        return FALSE;
    (this->*e->pfn)();
    return TRUE;
}

// ---- GDI objects ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)

CGdiObject::~CGdiObject()
{
    // The object owns its handle, so destroying the object deletes the handle.
    DeleteObject();
}

// A null handle is refused and the current one kept, which also makes a failed CreateFontIndirect
// return FALSE; otherwise the previous handle is deleted before the new one is taken over.
BOOL CGdiObject::Attach(HGDIOBJ object)
{
    if (!object)
        return FALSE;
    DeleteObject();
    m_hObject = object;
    return TRUE;
}

// Gives the handle back without deleting it, ending the object's ownership.
HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject)
        return FALSE;
    // The handle is dropped even if deletion fails, so it is never deleted twice.
    BOOL ok = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return ok;
}

int CGdiObject::GetObject(int size, void* buffer) const
{
    return m_hObject ? ::GetObjectA(m_hObject, size, buffer) : 0;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* logFont)
{
    return Attach(::CreateFontIndirectA(logFont));
}

// pointSize is in tenths of a point; the pixel height is points times pixels per inch over 72,
// negated so GDI matches the character height rather than the cell height. At 96 dpi, 90 gives
// -MulDiv(90, 96, 720) = -12.
BOOL CFont::CreatePointFont(int pointSize, LPCSTR faceName)
{
    LOGFONTA lf = {};
    HDC dc = ::GetDC(nullptr);
    lf.lfHeight = -MulDiv(pointSize, ::GetDeviceCaps(dc, LOGPIXELSY), 720);
    ::ReleaseDC(nullptr, dc);
    lf.lfCharSet = DEFAULT_CHARSET;
    // lstrcpynA cuts an over-long face name to fit the field, terminator included.
    if (faceName)
        lstrcpynA(lf.lfFaceName, faceName, LF_FACESIZE);
    return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONT* logFont) const
{
    return GetObject(sizeof(LOGFONTA), logFont);
}

// Returns the same wrapper for a given font each time on one thread, refreshing its handle on
// every call; the caller must not delete it.
CFont* CFont::FromHandle(HFONT font)
{
    if (!font)
        return nullptr;
    // Wrappers of fonts owned elsewhere: kept for the thread's life and never destroyed, so that
    // their destructor cannot delete a font that is not theirs.
    thread_local std::map<HFONT, CFont*>* wrappers = nullptr;
    if (!wrappers)
        wrappers = new std::map<HFONT, CFont*>;
    CFont*& wrapper = (*wrappers)[font];
    if (!wrapper)
        wrapper = new CFont;
    wrapper->m_hObject = font;
    return wrapper;
}

// ---- The binding of objects to windows -----------------------------------------------------------

namespace
{
// Permanent bindings, shared by all threads: worker threads address controls that the UI thread
// subclassed, and a window's messages may arrive on another thread than the one that bound it.
SRWLOCK g_mapLock = SRWLOCK_INIT;
// Allocated once and never freed, so the map is still usable from destructors that run at program
// exit.
std::map<HWND, CWnd*>& PermanentMap()
{
    static std::map<HWND, CWnd*>* map = new std::map<HWND, CWnd*>;
    return *map;
}

// A later binding of the same handle replaces the earlier one.
void MapWindow(HWND hwnd, CWnd* wnd)
{
    AcquireSRWLockExclusive(&g_mapLock);
    PermanentMap()[hwnd] = wnd;
    ReleaseSRWLockExclusive(&g_mapLock);
}

// Erases only a binding that still points to this object, so an object that lost its handle to a
// newer binding cannot remove that binding when it detaches.
void UnmapWindow(HWND hwnd, CWnd* wnd)
{
    AcquireSRWLockExclusive(&g_mapLock);
    auto it = PermanentMap().find(hwnd);
    if (it != PermanentMap().end() && it->second == wnd)
        PermanentMap().erase(it);
    ReleaseSRWLockExclusive(&g_mapLock);
}

// Temporary objects for windows nobody bound, one per window and thread. They are plain wrappers
// (m_hWnd only) and never destroyed, so a caller may keep the pointer as long as the window lives.
thread_local std::map<HWND, CWnd*>* t_temporaries = nullptr;

// The message being dispatched on this thread, for CWnd::Default.
struct CurrentMessage
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
thread_local CurrentMessage t_current = {};

// The object the next dialog window of this thread is bound to (see HookWindowCreate).
thread_local CWnd* t_wndInit = nullptr;
thread_local HHOOK t_cbtHook = nullptr;
} // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const CWnd CWnd::wndTop(CWnd::SpecialTag{}, HWND_TOP);
const CWnd CWnd::wndBottom(CWnd::SpecialTag{}, HWND_BOTTOM);
const CWnd CWnd::wndTopMost(CWnd::SpecialTag{}, HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(CWnd::SpecialTag{}, HWND_NOTOPMOST);

CWnd::CWnd() : m_hWnd(nullptr), m_pfnSuper(nullptr), m_subclassed(false) {}

// Binds the handle at once through Attach; a null handle leaves the object empty.
CWnd::CWnd(HWND hwnd) : CWnd()
{
    Attach(hwnd);
}

CWnd::CWnd(SpecialTag, HWND value) : m_hWnd(value), m_pfnSuper(nullptr), m_subclassed(false) {}

CWnd::~CWnd()
{
    // An object that was never bound, or whose handle is now bound to another object, does nothing
    // here.
    if (!m_hWnd || FromHandlePermanent(m_hWnd) != this)
        return;
    if (m_subclassed && ::IsWindow(m_hWnd))
    {
        // The window must not outlive the object that handles its messages.
        ::DestroyWindow(m_hWnd);
        // The WM_NCDESTROY that ::DestroyWindow sends normally unbinds the object through
        // AfxWndProc, clearing m_hWnd; this covers the case where it did not.
        if (m_hWnd)
            UnsubclassWindow();
    }
    else
    {
        Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    // Readers share the lock; only binding and unbinding take it exclusively.
    AcquireSRWLockShared(&g_mapLock);
    auto it = PermanentMap().find(hwnd);
    CWnd* wnd = it == PermanentMap().end() ? nullptr : it->second;
    ReleaseSRWLockShared(&g_mapLock);
    return wnd;
}

// Returns the bound object if there is one, otherwise this thread's temporary wrapper for the
// handle, created on first request; null only for a null handle.
CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    if (CWnd* wnd = FromHandlePermanent(hwnd))
        return wnd;
    if (!t_temporaries)
        t_temporaries = new std::map<HWND, CWnd*>;
    auto& temps = *t_temporaries;
    auto it = temps.find(hwnd);
    if (it != temps.end())
        return it->second;
    // Drop wrappers of windows that are gone before the table grows further.
    if (temps.size() >= 64)
    {
        // The sweep runs only when a new wrapper is about to be added and at least 64 are held.
        // m_hWnd is cleared before each delete so the destructor returns at once.
        for (auto i = temps.begin(); i != temps.end();)
        {
            if (!::IsWindow(i->first))
            {
                i->second->m_hWnd = nullptr;
                delete i->second;
                i = temps.erase(i);
            }
            else
            {
                ++i;
            }
        }
    }
    CWnd* wnd = new CWnd;
    wnd->m_hWnd = hwnd;
    temps[hwnd] = wnd;
    return wnd;
}

// Fails on a null handle or when the object already has one. A handle already bound to another
// object is rebound to this one, since MapWindow replaces the entry.
BOOL CWnd::Attach(HWND hwnd)
{
    ASSERT(!m_hWnd);
    if (!hwnd || m_hWnd)
        return FALSE;
    m_hWnd = hwnd;
    MapWindow(hwnd, this);
    return TRUE;
}

// Also clears the subclassing state so a later Attach starts clean; returns the old handle, which
// may be null.
HWND CWnd::Detach()
{
    HWND hwnd = m_hWnd;
    if (hwnd)
        UnmapWindow(hwnd, this);
    m_hWnd = nullptr;
    m_subclassed = false;
    m_pfnSuper = nullptr;
    return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd)
{
    // Binding comes before the procedure swap, so the first message through AfxWndProc already
    // finds this object.
    if (!Attach(hwnd))
        return FALSE;
    WNDPROC old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // SetWindowLongPtrA returns zero on failure, and the binding is then undone.
    if (!old)
    {
        Detach();
        return FALSE;
    }
    // A window subclassed before keeps its first procedure as the default.
    if (old != &AfxWndProc)
        m_pfnSuper = old;
    m_subclassed = true;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    // Fails when there is no parent or no control with that id.
    HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow()
{
    // The previous procedure is restored only while AfxWndProc is still installed, so a procedure
    // installed on top of it later is not cut out; the binding is removed in every case.
    if (m_subclassed && m_pfnSuper &&
        ::GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&AfxWndProc))
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    return Detach();
}

// Called just before this thread creates a dialog; the hook is installed once per thread and binds
// the pending object in AfxCbtHook. A second call before any dialog is created replaces the
// pending object.
void CWnd::HookWindowCreate(CWnd* wnd)
{
    t_wndInit = wnd;
    if (!t_cbtHook)
        t_cbtHook = ::SetWindowsHookExA(WH_CBT, &AfxCbtHook, nullptr, ::GetCurrentThreadId());
}

// Clears a pending binding that never happened; the hook may already be gone, because AfxCbtHook
// removes it after use.
void CWnd::UnhookWindowCreate()
{
    t_wndInit = nullptr;
    if (t_cbtHook)
        ::UnhookWindowsHookEx(t_cbtHook);
    t_cbtHook = nullptr;
}

// Binds the pending object to the first dialog window this thread creates, before that window
// sees any message (WM_NCCREATE included).
LRESULT CALLBACK AfxCbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    // Kept in a local because t_cbtHook is cleared before the hook is removed.
    HHOOK hook = t_cbtHook;
    if (code == HCBT_CREATEWND && t_wndInit)
    {
        HWND hwnd = reinterpret_cast<HWND>(wParam);
        // Sixteen bytes hold the dialog class name; longer names are cut short and cannot match
        // it.
        char className[16] = "";
        ::GetClassNameA(hwnd, className, sizeof className);
        // Only the dialog itself: the system may create helper windows (an IME window) first.
        if (lstrcmpA(className, "#32770") == 0)
        {
            CWnd* wnd = t_wndInit;
            t_wndInit = nullptr;
            wnd->SubclassWindow(hwnd);
            // Cleared before the call is passed on, so a later UnhookWindowCreate does not unhook
            // a second time; the hook removes itself only after the rest of the chain has seen the
            // creation.
            t_cbtHook = nullptr;
            LRESULT r = ::CallNextHookEx(hook, code, wParam, lParam);
            ::UnhookWindowsHookEx(hook);
            return r;
        }
    }
    return ::CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    // A window whose object has been unbound still gets default handling.
    if (!wnd)
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    // Saved and restored around each dispatch, so a message sent while a handler runs leaves the
    // outer message in place for Default.
    CurrentMessage saved = t_current;
    t_current = {hwnd, message, wParam, lParam};
    LRESULT result = wnd->WindowProc(message, wParam, lParam);
    t_current = saved;
    // The handle is checked again because a handler may already have unbound the object;
    // PostNcDestroy runs last and nothing here touches the object after it.
    if (message == WM_NCDESTROY && wnd->m_hWnd == hwnd)
    {
        // The window is gone: unbind, then let the object clean up after itself.
        wnd->UnsubclassWindow();
        wnd->PostNcDestroy();
    }
    return result;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    HWND hwnd = m_hWnd;
    // Read before destruction, because WM_NCDESTROY may unbind the object while ::DestroyWindow
    // runs.
    bool permanent = FromHandlePermanent(hwnd) == this;
    BOOL ok = ::DestroyWindow(hwnd);
    // An attached (not subclassed) window does not pass its WM_NCDESTROY through us.
    if (ok && permanent && m_hWnd == hwnd)
        Detach();
    return ok;
}

// ---- Message handling ----------------------------------------------------------------------------

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // Whatever the message map and the overrides decline goes to the previous or default
    // procedure.
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // m_pfnSuper is set only when SubclassWindow replaced a different procedure; otherwise the
    // system default handles the message.
    if (m_pfnSuper)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    // For use inside handlers: passes the message now being dispatched on this thread, with its
    // original parameters, to this window's default procedure.
    return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    // The base class translates nothing.
    return FALSE;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    switch (message)
    {
    case WM_COMMAND:
        // Command and notify messages are fully routed by OnCommand and OnNotify and never reach
        // the plain map lookup below.
        if (OnCommand(wParam, lParam))
        {
            *result = 0;
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY:
    {
        LRESULT r = 0;
        if (OnNotify(wParam, lParam, &r))
        {
            *result = r;
            return TRUE;
        }
        return FALSE;
    }
    case WM_DRAWITEM:
    {
        // Owner-drawn controls draw themselves.
        const DRAWITEMSTRUCT* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // For menus hwndItem holds a menu handle, not a window, so only controls are looked up; a
        // control bound to an object may draw itself through OnChildNotify.
        CWnd* child = draw && draw->CtlType != ODT_MENU ? FromHandlePermanent(draw->hwndItem) : nullptr;
        if (child && child != this && child->OnChildNotify(message, wParam, lParam, result))
            return TRUE;
        break;
    }
    default:
        break;
    }
    // Other messages match by number only, so code and id are passed as zero.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
    if (!entry)
        return FALSE;
    *result = DispatchEntry(entry, message, wParam, lParam);
    return TRUE;
}

LRESULT CWnd::DispatchEntry(const AFX_MSGMAP_ENTRY* entry, UINT, WPARAM wParam, LPARAM lParam)
{
    // Each stored member is cast back to the signature its entry was checked against.
    AFX_PMSG pfn = entry->pfn;
    // Unpacks wParam and lParam as each signature needs; handlers declared void report 0, and an
    // unknown signature calls nothing and returns 0.
    switch (entry->nSig)
    {
    case AfxSig_vv:
        (this->*reinterpret_cast<void (CWnd::*)()>(pfn))();
        return 0;
    case AfxSig_lwl:
        return (this->*reinterpret_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(pfn))(wParam, lParam);
    case AfxSig_vw:
        (this->*reinterpret_cast<void (CWnd::*)(UINT_PTR)>(pfn))(static_cast<UINT_PTR>(wParam));
        return 0;
    // The low and high words carry two 16-bit values, such as the client width and height of
    // WM_SIZE.
    case AfxSig_vwii:
        (this->*reinterpret_cast<void (CWnd::*)(UINT, int, int)>(pfn))(static_cast<UINT>(wParam), LOWORD(lParam),
                                                                         HIWORD(lParam));
        return 0;
    case AfxSig_vMINMAX:
        (this->*reinterpret_cast<void (CWnd::*)(MINMAXINFO*)>(pfn))(reinterpret_cast<MINMAXINFO*>(lParam));
        return 0;
    case AfxSig_vwl:
        (this->*reinterpret_cast<void (CWnd::*)(UINT, LPARAM)>(pfn))(static_cast<UINT>(wParam), lParam);
        return 0;
    case AfxSig_hv:
        return reinterpret_cast<LRESULT>((this->*reinterpret_cast<HCURSOR (CWnd::*)()>(pfn))());
    // CPoint(lParam) sign-extends the packed mouse position.
    case AfxSig_vwp:
        (this->*reinterpret_cast<void (CWnd::*)(UINT, CPoint)>(pfn))(static_cast<UINT>(wParam), CPoint(lParam));
        return 0;
    case AfxSig_bHELPINFO:
        return (this->*reinterpret_cast<BOOL (CWnd::*)(HELPINFO*)>(pfn))(reinterpret_cast<HELPINFO*>(lParam));
    case AfxSig_vNMHDRpl:
    {
        LRESULT r = 0;
        (this->*reinterpret_cast<void (CWnd::*)(NMHDR*, LRESULT*)>(pfn))(reinterpret_cast<NMHDR*>(lParam), &r);
        return r;
    }
    default:
        return 0;
    }
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    UINT id = LOWORD(wParam);
    // Menus and accelerators carry no control; their commands count as code 0, like a click.
    int code = lParam ? HIWORD(wParam) : 0;
    // The window's own map comes first; the application only sees commands the window declines.
    if (OnCmdMsg(id, code))
        return TRUE;
    // Commands (not control notifications) the window leaves alone go to the application.
    if (code == 0)
    {
        CWinApp* app = AfxGetApp();
        if (app && app->OnCmdMsg(id, 0))
            return TRUE;
    }
    return FALSE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return FALSE;
    // The sending control's object is offered the notification first, so a control can handle its
    // own notifications by reflection.
    CWnd* child = FromHandlePermanent(header->hwndFrom);
    if (child && child != this && child->OnChildNotify(WM_NOTIFY, 0, lParam, result))
        return TRUE;
    // Then this window's map is searched by notification code and by the sender's control id; the
    // result is preset to 0 for handlers that do not set it.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
    if (!entry)
        return FALSE;
    *result = 0;
    (this->*reinterpret_cast<void (CWnd::*)(NMHDR*, LRESULT*)>(entry->pfn))(header, result);
    return TRUE;
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM, LPARAM lParam, LRESULT* result)
{
    // Only notifications are reflected, so the drawing messages OnWndMsg passes here are declined
    // by this base version.
    if (message != WM_NOTIFY)
        return FALSE;
    NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
    // Reflected entries are matched by code alone, since the control receiving them is the sender.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_NOTIFY + WM_REFLECT_BASE, header->code, 0);
    if (!entry)
        return FALSE;
    *result = 0;
    (this->*reinterpret_cast<void (CWnd::*)(NMHDR*, LRESULT*)>(entry->pfn))(header, result);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

void CWnd::PostNcDestroy() {}

// Each base handler passes the current message on unchanged, so an override that calls the base
// keeps the default behaviour.
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }

// ---- Window functions ----------------------------------------------------------------------------

DWORD CWnd::GetStyle() const
{
    return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const
{
    return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE));
}

namespace
{
// Clears remove, then sets add, so a bit in both ends up set: style 0x3 with remove 0x1 and add
// 0x4 becomes 0x6. When the value would not change nothing is written and FALSE is returned.
// Nonzero swpFlags, such as SWP_FRAMECHANGED, are applied through a SetWindowPos that moves,
// sizes, reorders and activates nothing.
BOOL ModifyLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags)
{
    DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(hwnd, index));
    DWORD changed = (style & ~remove) | add;
    if (changed == style)
        return FALSE;
    ::SetWindowLongPtrA(hwnd, index, static_cast<LONG_PTR>(changed));
    if (swpFlags)
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return TRUE;
}
} // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags)
{
    return ModifyLong(m_hWnd, GWL_STYLE, remove, add, swpFlags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags)
{
    return ModifyLong(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}

BOOL CWnd::ShowWindow(int cmdShow) { return ::ShowWindow(m_hWnd, cmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
BOOL CWnd::IsZoomed() const { return ::IsZoomed(m_hWnd); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint)
{
    // Converts the rectangle's edges into a width and a height.
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // A null insertAfter passes a null handle, which is HWND_TOP; wndTop and its siblings supply
    // the other placement pseudo-handles.
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }

// A RECT is laid out as two POINTs in a row, so mapping two points converts both corners.
void CWnd::ScreenToClient(LPRECT rect) const
{
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}

void CWnd::ClientToScreen(LPRECT rect) const
{
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}

// A child is centred in its parent's client area, or over alternate's client area mapped into
// parent coordinates; a top-level window is centred over its owner or alternate, else over the
// nearest monitor's work area. The position is then kept inside bounds.
void CWnd::CenterWindow(CWnd* alternate)
{
    const bool child = (GetStyle() & WS_CHILD) != 0;
    HWND center = alternate ? alternate->m_hWnd : (child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER));
    CRect window;
    GetWindowRect(&window);
    CRect area;
    CRect bounds;
    if (child)
    {
        ::GetClientRect(::GetParent(m_hWnd), &bounds);
        area = bounds;
        if (center)
        {
            ::GetClientRect(center, &area);
            ::MapWindowPoints(center, ::GetParent(m_hWnd), reinterpret_cast<LPPOINT>(&area), 2);
        }
    }
    else
    {
        HMONITOR monitor = ::MonitorFromWindow(center ? center : m_hWnd, MONITOR_DEFAULTTONEAREST);
        MONITORINFO info = {};
        info.cbSize = sizeof info;
        ::GetMonitorInfoA(monitor, &info);
        bounds = info.rcWork;
        area = bounds;
        // Centre over a visible, not minimised owner; otherwise over the work area.
        if (center && ::IsWindowVisible(center) && !::IsIconic(center))
            ::GetWindowRect(center, &area);
    }
    // For an area 1000 wide starting at 0 and a window 400 wide, x = 0 + (1000 - 400) / 2 = 300.
    int x = area.left + (area.Width() - window.Width()) / 2;
    int y = area.top + (area.Height() - window.Height()) / 2;
    // Keep the window on the screen (or inside its parent).
    if (x + window.Width() > bounds.right)
        x = bounds.right - window.Width();
    // The left and top checks come last, so a window larger than bounds is pinned to the top left
    // edge.
    if (x < bounds.left)
        x = bounds.left;
    if (y + window.Height() > bounds.bottom)
        y = bounds.bottom - window.Height();
    if (y < bounds.top)
        y = bounds.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

BOOL CWnd::RedrawWindow(LPCRECT rect, HRGN region, UINT flags)
{
    return ::RedrawWindow(m_hWnd, rect, region, flags);
}

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text ? text : ""); }

int CWnd::GetWindowText(LPSTR buffer, int maxCount) const
{
    return ::GetWindowTextA(m_hWnd, buffer, maxCount);
}

void CWnd::GetWindowText(CString& text) const
{
    // One more byte is reserved for the terminator; ReleaseBuffer then cuts the text at the first
    // null, since the reported length can exceed what is copied.
    int length = ::GetWindowTextLengthA(m_hWnd);
    if (length <= 0)
    {
        text.Empty();
        return;
    }
    ::GetWindowTextA(m_hWnd, text.GetBufferSetLength(length + 1), length + 1);
    text.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }

// These return temporary wrappers for windows nobody bound, usable while the window lives, and
// null when there is no such window.
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
CWnd* CWnd::GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
CWnd* CWnd::GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
CWnd* CWnd::SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
void CWnd::BringWindowToTop() { ::BringWindowToTop(m_hWnd); }

CWnd* CWnd::FindWindow(LPCSTR className, LPCSTR windowName)
{
    return FromHandle(::FindWindowA(className, windowName));
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

int CWnd::SetDlgCtrlID(int id)
{
    return static_cast<int>(::SetWindowLongPtrA(m_hWnd, GWLP_ID, id));
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    // Returns the icon previously set at that size.
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const
{
    return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
}

void CWnd::SetFont(CFont* font, BOOL redraw)
{
    // A null font sends a null handle, which selects the system font.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const
{
    // Returns a per-thread wrapper that the caller must not delete; null when the window uses the
    // system font.
    return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text ? text : ""); }

int CWnd::GetDlgItemText(int id, LPSTR buffer, int maxCount) const
{
    return static_cast<int>(::GetDlgItemTextA(m_hWnd, id, buffer, maxCount));
}

int CWnd::GetDlgItemText(int id, CString& text) const
{
    // The text is emptied first, so a missing control yields empty text and 0.
    text.Empty();
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (!control)
        return 0;
    FromHandle(control)->GetWindowText(text);
    return text.GetLength();
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const
{
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}

void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
void CWnd::CheckRadioButton(int firstId, int lastId, int checkId) { ::CheckRadioButton(m_hWnd, firstId, lastId, checkId); }

// Returns the first checked button in firstId..lastId, or 0 when none is checked.
int CWnd::GetCheckedRadioButton(int firstId, int lastId) const
{
    for (int id = firstId; id <= lastId; ++id)
        if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED)
            return id;
    return 0;
}

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendDlgItemMessageA(m_hWnd, id, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
