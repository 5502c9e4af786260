// Geometry helpers, command targets with message maps, CWnd, fonts, the application object and the
// framework's global functions (message box, resource language, sockets).
#pragma once

#include "afxbase.h"
#include "afxstring.h"
#include "afxobject.h"

class CWnd;
class CWinApp;
class CFont;
class CDataExchange;
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow);

// ---- Geometry ------------------------------------------------------------------------------------

class CSize : public SIZE
{
public:
    CSize() { cx = cy = 0; }
    CSize(int x, int y) { cx = x; cy = y; }
    CSize(SIZE s) { cx = s.cx; cy = s.cy; }
    bool operator==(SIZE s) const { return cx == s.cx && cy == s.cy; }
    bool operator!=(SIZE s) const { return !(*this == s); }
};

class CPoint : public POINT
{
public:
    CPoint() { x = y = 0; }
    CPoint(int px, int py) { x = px; y = py; }
    CPoint(POINT p) { x = p.x; y = p.y; }
    // From a message's lParam (signed 16-bit halves).
    explicit CPoint(LPARAM lParam);
    void Offset(int dx, int dy) { x += dx; y += dy; }
    bool operator==(POINT p) const { return x == p.x && y == p.y; }
    bool operator!=(POINT p) const { return !(*this == p); }
};

class CRect : public RECT
{
public:
    CRect() { left = top = right = bottom = 0; }
    CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    CRect(const RECT& r) { left = r.left; top = r.top; right = r.right; bottom = r.bottom; }
    CRect(POINT topLeft, SIZE size);
    CRect& operator=(const RECT& r);

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
    void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
    void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
    // Moves the rectangle, keeping its size.
    void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    void MoveToX(int x) { OffsetRect(x - left, 0); }
    void MoveToY(int y) { OffsetRect(0, y - top); }
    bool operator==(const RECT& r) const { return ::EqualRect(this, &r) != FALSE; }
    bool operator!=(const RECT& r) const { return !(*this == r); }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---- Message maps --------------------------------------------------------------------------------
//
// A class that handles messages declares DECLARE_MESSAGE_MAP() and defines its table:
//
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_COMMAND(IDOK, OnOK)
//         ON_BN_CLICKED(1047, OnTwoWay)
//         ON_NOTIFY(TVN_SELCHANGED, 132, OnSelChanged)
//         ON_WM_TIMER()
//         ON_MESSAGE(2024, OnItemClicked)
//     END_MESSAGE_MAP()
//
// Handlers are named bare (the macros qualify them with the class); a base-class handler is named
// through its class, e.g. ON_COMMAND(ID_HELP, CWinApp::OnHelp). Each entry checks the handler's
// signature at compile time. A message is looked up in the class's table, then in its base's, and
// so on; the first match handles it.

class CCmdTarget;
typedef void (CCmdTarget::*AFX_PMSG)();

// Handler signatures (how the dispatcher calls the stored member).
enum AfxSig : UINT
{
    AfxSig_end = 0,
    AfxSig_vv,          // void ()                         commands, control notifications, OnClose...
    AfxSig_vNMHDRpl,    // void (NMHDR*, LRESULT*)          ON_NOTIFY, ON_NOTIFY_REFLECT
    AfxSig_lwl,         // LRESULT (WPARAM, LPARAM)         ON_MESSAGE, ON_REGISTERED_MESSAGE
    AfxSig_vw,          // void (UINT_PTR)                  OnTimer
    AfxSig_vwii,        // void (UINT, int, int)            OnSize
    AfxSig_vMINMAX,     // void (MINMAXINFO*)               OnGetMinMaxInfo
    AfxSig_vwl,         // void (UINT, LPARAM)              OnSysCommand
    AfxSig_hv,          // HCURSOR ()                       OnQueryDragIcon
    AfxSig_vwp,         // void (UINT, CPoint)              mouse messages
    AfxSig_bHELPINFO,   // BOOL (HELPINFO*)                 OnHelpInfo
};

struct AFX_MSGMAP_ENTRY
{
    UINT nMessage;   // WM_COMMAND, WM_NOTIFY, a WM_xxx, or WM_NOTIFY + WM_REFLECT_BASE
    UINT nCode;      // notification code for WM_COMMAND / WM_NOTIFY
    UINT nID;        // control or command id (first of a range)
    UINT nLastID;    // last id of the range
    UINT nSig;       // AfxSig
    AFX_PMSG pfn;
};

struct AFX_MSGMAP
{
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The command of the Help key and button, routed to the application's OnHelp.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

// Reflected notifications are looked up under this offset from their message.
#define WM_REFLECT_BASE 0xBC00

#define DECLARE_MESSAGE_MAP() \
protected: \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass) \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() \
    { \
        typedef theClass ThisClass; \
        typedef baseClass TheBaseClass; \
        _Pragma("GCC diagnostic push") \
        _Pragma("GCC diagnostic ignored \"-Wcast-function-type\"") \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP() \
            {0, 0, 0, 0, AfxSig_end, nullptr}}; \
        _Pragma("GCC diagnostic pop") \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        (void)sizeof(ThisClass); \
        return &messageMap; \
    }

// Casts a checked member pointer to the stored form.
#define AFX_MSG_CAST(sigType, member) reinterpret_cast<AFX_PMSG>(static_cast<sigType>(&ThisClass::member))

#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, (UINT)(id), (UINT)(id), AfxSig_vv, AFX_MSG_CAST(void (CCmdTarget::*)(), memberFxn)},
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND, 0, (UINT)(id), (UINT)(idLast), AfxSig_vv, AFX_MSG_CAST(void (CCmdTarget::*)(), memberFxn)},
#define ON_CONTROL(code, id, memberFxn) \
    {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id), AfxSig_vv, AFX_MSG_CAST(void (CCmdTarget::*)(), memberFxn)},
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) \
    {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(idLast), AfxSig_vv, AFX_MSG_CAST(void (CCmdTarget::*)(), memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)

#define ON_NOTIFY(code, id, memberFxn) \
    {WM_NOTIFY, (UINT)(code), (UINT)(id), (UINT)(id), AfxSig_vNMHDRpl, \
     AFX_MSG_CAST(void (CCmdTarget::*)(NMHDR*, LRESULT*), memberFxn)},
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
    {WM_NOTIFY, (UINT)(code), (UINT)(id), (UINT)(idLast), AfxSig_vNMHDRpl, \
     AFX_MSG_CAST(void (CCmdTarget::*)(NMHDR*, LRESULT*), memberFxn)},
// A control's handler for a notification it sends to its parent; it runs before the parent's own.
#define ON_NOTIFY_REFLECT(code, memberFxn) \
    {WM_NOTIFY + WM_REFLECT_BASE, (UINT)(code), 0, 0, AfxSig_vNMHDRpl, \
     AFX_MSG_CAST(void (CCmdTarget::*)(NMHDR*, LRESULT*), memberFxn)},

#define ON_MESSAGE(message, memberFxn) \
    {(UINT)(message), 0, 0, 0, AfxSig_lwl, AFX_MSG_CAST(LRESULT (CWnd::*)(WPARAM, LPARAM), memberFxn)},

#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AfxSig_vv, AFX_MSG_CAST(void (CWnd::*)(), OnClose)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AfxSig_vv, AFX_MSG_CAST(void (CWnd::*)(), OnDestroy)},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AfxSig_vv, AFX_MSG_CAST(void (CWnd::*)(), OnPaint)},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AfxSig_vw, AFX_MSG_CAST(void (CWnd::*)(UINT_PTR), OnTimer)},
#define ON_WM_SIZE() {WM_SIZE, 0, 0, 0, AfxSig_vwii, AFX_MSG_CAST(void (CWnd::*)(UINT, int, int), OnSize)},
#define ON_WM_GETMINMAXINFO() \
    {WM_GETMINMAXINFO, 0, 0, 0, AfxSig_vMINMAX, AFX_MSG_CAST(void (CWnd::*)(MINMAXINFO*), OnGetMinMaxInfo)},
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vwl, AFX_MSG_CAST(void (CWnd::*)(UINT, LPARAM), OnSysCommand)},
#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv, AFX_MSG_CAST(HCURSOR (CWnd::*)(), OnQueryDragIcon)},
#define ON_WM_LBUTTONDOWN() \
    {WM_LBUTTONDOWN, 0, 0, 0, AfxSig_vwp, AFX_MSG_CAST(void (CWnd::*)(UINT, CPoint), OnLButtonDown)},
#define ON_WM_LBUTTONUP() \
    {WM_LBUTTONUP, 0, 0, 0, AfxSig_vwp, AFX_MSG_CAST(void (CWnd::*)(UINT, CPoint), OnLButtonUp)},
#define ON_WM_LBUTTONDBLCLK() \
    {WM_LBUTTONDBLCLK, 0, 0, 0, AfxSig_vwp, AFX_MSG_CAST(void (CWnd::*)(UINT, CPoint), OnLButtonDblClk)},
#define ON_WM_HELPINFO() \
    {WM_HELP, 0, 0, 0, AfxSig_bHELPINFO, AFX_MSG_CAST(BOOL (CWnd::*)(HELPINFO*), OnHelpInfo)},

// Something that has a message map: windows and the application.
class CCmdTarget : public CObject
{
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget() = default;
    ~CCmdTarget() override = default;

    // Runs the handler of a WM_COMMAND (id, notification code) from the message map; FALSE when
    // the map has none.
    virtual BOOL OnCmdMsg(UINT id, int code);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for the message (code and id matter for WM_COMMAND, WM_NOTIFY and
    // reflected notifications), searching the class's map and then its bases'.
    const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT code, UINT id) const;
    friend class CWnd;
};

// ---- GDI objects ---------------------------------------------------------------------------------

class CGdiObject : public CObject
{
    DECLARE_DYNAMIC(CGdiObject)
public:
    CGdiObject() = default;
    ~CGdiObject() override;   // deletes the object it holds (an attached one too)
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL Attach(HGDIOBJ object);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    int GetObject(int size, void* buffer) const;
};

class CFont : public CGdiObject
{
    DECLARE_DYNAMIC(CFont)
public:
    CFont() = default;
    ~CFont() override = default;
    BOOL CreateFontIndirect(const LOGFONT* logFont);
    // Height in tenths of a point (screen resolution), face name.
    BOOL CreatePointFont(int pointSize, LPCSTR faceName);
    int GetLogFont(LOGFONT* logFont) const;
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    // A wrapper for a font that belongs to someone else: it never deletes it. Valid for the
    // calling thread for as long as the process runs.
    static CFont* FromHandle(HFONT font);
};

// ---- Windows -------------------------------------------------------------------------------------
//
// A CWnd is bound to a window in one of two ways:
// - Attach: the object names the window (FromHandle finds it); messages go on as before.
// - Subclass (SubclassWindow, SubclassDlgItem, DDX_Control, dialogs and sheets the framework
//   creates): every message of the window passes through WindowProc, which dispatches it through
//   the message map and otherwise to the window's previous procedure (Default).
// The binding ends when the window is destroyed (after WM_NCDESTROY, then PostNcDestroy) or on
// Detach / UnsubclassWindow.

class CWnd : public CCmdTarget
{
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd();
    explicit CWnd(HWND hwnd);   // attaches
    ~CWnd() override;           // destroys a window it subclassed; detaches an attached one
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd;
    // Call on an object, never through a null pointer.
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }
    bool operator==(const CWnd& other) const { return other.m_hWnd == m_hWnd; }
    bool operator!=(const CWnd& other) const { return other.m_hWnd != m_hWnd; }

    // The object bound to the window, or a temporary one made for it (owned by the framework,
    // one per window and thread, kept until the window is gone). NULL for a NULL handle.
    static CWnd* FromHandle(HWND hwnd);
    // The object bound to the window by Attach or subclassing; NULL for none.
    static CWnd* FromHandlePermanent(HWND hwnd);

    BOOL Attach(HWND hwnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    BOOL DestroyWindow();

    // Placement values for SetWindowPos.
    static const CWnd wndTop;
    static const CWnd wndBottom;
    static const CWnd wndTopMost;
    static const CWnd wndNoTopMost;

    // Window state and geometry.
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ShowWindow(int cmdShow);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    // Centres on `alternate`, else on the owner, else on the work area of the screen.
    void CenterWindow(CWnd* alternate = nullptr);
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT rect = nullptr, HRGN region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);

    // Text.
    void SetWindowText(LPCSTR text);
    int GetWindowText(LPSTR buffer, int maxCount) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;

    // Relations and focus.
    CWnd* GetParent() const;
    CWnd* GetOwner() const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    static CWnd* GetActiveWindow();
    static CWnd* GetForegroundWindow();
    BOOL SetForegroundWindow();
    CWnd* SetActiveWindow();
    void BringWindowToTop();
    // A top-level window by class name and/or caption (NULL: any), as a temporary object.
    static CWnd* FindWindow(LPCSTR className, LPCSTR windowName);
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int id);
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;

    // Child controls by id.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    int GetDlgItemText(int id, LPSTR buffer, int maxCount) const;
    int GetDlgItemText(int id, CString& text) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    // Messages and timers.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // Data exchange between the controls and the members: DoDataExchange runs with saving
    // (TRUE: controls to members) or loading; FALSE when a value failed validation.
    virtual BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // Message handling. WindowProc is the entry for every message of a subclassed window; the
    // base version dispatches through OnWndMsg and then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Runs the default handling of the message being dispatched on this thread.
    LRESULT Default();
    // Offered each message of the framework's own modal loops (property sheets) before dispatch;
    // TRUE consumes it.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // WM_COMMAND: the message map (with the code), then the application's map for commands.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // WM_NOTIFY: first the sending control's reflected handler, then this window's map.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    // A notification reflected from this control's parent; TRUE when handled.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual void DoDataExchange(CDataExchange* dx);
    // Called after the window is gone and the object unbound; the default does nothing.
    virtual void PostNcDestroy();

    // Default handlers; each runs the default handling of its message.
    afx_msg void OnClose();
    afx_msg void OnDestroy();
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnLButtonUp(UINT flags, CPoint point);
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
    afx_msg BOOL OnHelpInfo(HELPINFO* info);

protected:
    // The window procedure this object replaced when it subclassed its window.
    WNDPROC m_pfnSuper;
    // The CWnd the framework binds to the next dialog window that this thread creates.
    static void HookWindowCreate(CWnd* wnd);
    static void UnhookWindowCreate();
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK AfxCbtHook(int, WPARAM, LPARAM);

private:
    struct SpecialTag {};
    CWnd(SpecialTag, HWND value);   // the wndTop... placement values, never bound
    bool m_subclassed;
    LRESULT DispatchEntry(const AFX_MSGMAP_ENTRY* entry, UINT message, WPARAM wParam, LPARAM lParam);
};

// The window procedure of every subclassed window.
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The creation hook that binds framework dialogs and sheets to their objects.
LRESULT CALLBACK AfxCbtHook(int code, WPARAM wParam, LPARAM lParam);

// ---- Application ---------------------------------------------------------------------------------

class CWinApp : public CCmdTarget
{
    DECLARE_DYNAMIC(CWinApp)
public:
    // There is one application object per process; constructing it makes it AfxGetApp().
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    LPCSTR m_pszAppName;      // the name given, else the program file's base name
    HINSTANCE m_hInstance;
    LPSTR m_lpCmdLine;        // the command line after the program name
    int m_nCmdShow;
    CWnd* m_pMainWnd;

    // Start-up work; FALSE ends the program without a message loop.
    virtual BOOL InitInstance();
    // Runs the message loop until WM_QUIT, then ExitInstance; returns the exit code.
    virtual int Run();
    virtual int ExitInstance();
    // The box behind AfxMessageBox: titled with the application's name, owned by the active
    // window. Tests override it to answer without a window.
    virtual int DoMessageBox(LPCSTR prompt, UINT type, UINT helpId);

    HICON LoadIcon(UINT id) const;
    HICON LoadIcon(LPCSTR name) const;
    HCURSOR LoadStandardCursor(LPCSTR name) const;

    // ID_HELP: sends WM_HELP for the active window, so that its help topic opens.
    afx_msg void OnHelp();

    DECLARE_MESSAGE_MAP()

private:
    CString m_strAppName;
    CString m_strCmdLine;
    friend int AfxWinMain(HINSTANCE, HINSTANCE, LPSTR, int);
};

CWinApp* AfxGetApp();
// The application's main window, NULL when there is none.
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// The module whose resources dialogs, strings and icons come from (the program by default).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

// The language dialogs and strings are loaded in: 0 (the default) follows the calling thread's
// locale (GetThreadLocale, which the UI library sets per thread); any other value overrides it for
// the whole process. A resource missing in that language falls back to the neutral one, then to
// whatever the system finds.
void AfxSetResourceLanguage(LANGID language);
LANGID AfxGetResourceLanguage();
// Finds a resource in the resource language (above).
HRSRC AfxFindResource(HINSTANCE module, LPCSTR name, LPCSTR type);

// The application's DoMessageBox, or a plain system box when there is no application object.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
// String `promptId` of the resource module, in the resource language.
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = (UINT)-1);

// Nothing to do here: no ActiveX control is hosted; kept so that start-up reads as designed.
void AfxEnableControlContainer();

// The framework's program entry: runs the application object's InitInstance and, when it
// succeeds, Run; otherwise ExitInstance. Returns the exit code.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow);
