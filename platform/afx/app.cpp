// The application object, the program entry and the framework's global functions.
#include "afxwnd.h"
#include "afxsock.h"

#include <stdlib.h>

namespace
{
CWinApp* g_app = nullptr;
HINSTANCE g_resourceModule = nullptr;
volatile LONG g_resourceLanguage = 0;

// The command line after the program name, as WinMain receives it.
LPSTR CommandTail()
{
    LPSTR p = GetCommandLineA();
    bool quoted = false;
    // Skips the program name, treating double-quoted text as part of one token so a path with
    // spaces is skipped whole, then skips the blanks after it. Example: "C:\My App\a.exe"  -x
    // gives -x; a bare name with no arguments gives the terminating empty tail.
    while (*p && (quoted || (*p != ' ' && *p != '\t')))
    {
        if (*p == '"')
            quoted = !quoted;
        ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}
} // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR appName)
    : m_pszAppName(nullptr), m_hInstance(GetModuleHandleA(nullptr)), m_lpCmdLine(CommandTail()),
      m_nCmdShow(SW_SHOWNORMAL), m_pMainWnd(nullptr)
{
    // Only one CWinApp may exist at a time; the constructor registers itself so the Afx functions
    // below can find it.
    ASSERT(!g_app);
    g_app = this;
    if (appName)
    {
        m_strAppName = appName;
    }
    else
    {
        // With no name given, the name comes from the module path. Example: C:\dir\tool.exe gives
        // tool.exe after the last backslash, then the dot at index 4 gives tool. With no
        // backslash, ReverseFind returns -1 and Mid(0) keeps the whole path. A name whose only dot
        // is at index 0 is kept whole.
        char path[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        CString name(path);
        name = name.Mid(name.ReverseFind('\\') + 1);
        int dot = name.ReverseFind('.');
        m_strAppName = dot > 0 ? name.Left(dot) : name;
    }
    // Assigned last, after m_strAppName holds its final value, because the pointer is taken from
    // that string.
    m_pszAppName = m_strAppName;
}

CWinApp::~CWinApp()
{
    // Clears the global only if this object is the one registered, so destroying another instance
    // leaves it alone.
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::Run()
{
    MSG msg;
    for (;;)
    {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // GetMessage returns 0 for WM_QUIT and -1 on error, and both end the loop.
        if (got == 0 || got == -1)
            break;
        bool consumed = false;
        // Offers the message to the target window and then each parent in turn, but only to
        // windows the framework maps permanently. The first PreTranslateMessage that returns true
        // stops both the walk and the normal translate and dispatch.
        for (HWND h = msg.hwnd; h && !consumed; h = GetParent(h))
        {
            CWnd* wnd = CWnd::FromHandlePermanent(h);
            consumed = wnd && wnd->PreTranslateMessage(&msg);
        }
        if (!consumed)
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    int code = ExitInstance();
    // A non-zero ExitInstance code takes priority; otherwise the WM_QUIT wParam, the
    // PostQuitMessage code, becomes the exit code.
    return code ? code : static_cast<int>(msg.wParam);
}

int CWinApp::ExitInstance()
{
    return 0;
}

int CWinApp::DoMessageBox(LPCSTR prompt, UINT type, UINT)
{
    // The box is owned by the active window, or by the main window when nothing is active, and its
    // caption is the application name.
    HWND owner = GetActiveWindow();
    if (!owner && m_pMainWnd)
        owner = m_pMainWnd->m_hWnd;
    return MessageBoxA(owner, prompt, m_pszAppName, type);
}

HICON CWinApp::LoadIcon(UINT id) const
{
    return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
}

HICON CWinApp::LoadIcon(LPCSTR name) const
{
    return ::LoadIconA(AfxGetResourceHandle(), name);
}

HCURSOR CWinApp::LoadStandardCursor(LPCSTR name) const
{
    // A null instance loads the predefined system cursors such as IDC_ARROW.
    return ::LoadCursorA(nullptr, name);
}

void CWinApp::OnHelp()
{
    // Help goes to the active window, or to the main window when nothing is active; with neither,
    // nothing is sent. HELPINFO names the focused control, or the target itself when nothing has
    // focus. It is sent synchronously, so the stack structure stays valid.
    HWND target = GetActiveWindow();
    if (!target && m_pMainWnd)
        target = m_pMainWnd->m_hWnd;
    if (!target)
        return;
    HELPINFO info = {};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    HWND focus = GetFocus();
    info.hItemHandle = focus ? focus : target;
    info.iCtrlId = focus ? GetDlgCtrlID(focus) : 0;
    GetCursorPos(&info.MousePos);
    SendMessageA(target, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWnd* AfxGetMainWnd()
{
    return g_app ? g_app->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    // Before an application object exists, this falls back to the executable's own module handle.
    return g_app ? g_app->m_hInstance : GetModuleHandleA(nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    return g_resourceModule ? g_resourceModule : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE module)
{
    g_resourceModule = module;
}

void AfxSetResourceLanguage(LANGID language)
{
    InterlockedExchange(&g_resourceLanguage, language);
}

LANGID AfxGetResourceLanguage()
{
    LANGID language = static_cast<LANGID>(g_resourceLanguage);
    // Zero means no language was set, so the calling thread's locale language is used.
    return language ? language : LANGIDFROMLCID(GetThreadLocale());
}

HRSRC AfxFindResource(HINSTANCE module, LPCSTR name, LPCSTR type)
{
    const LANGID language = AfxGetResourceLanguage();
    // Lookup order runs from the exact language, to the primary language with its default
    // sublanguage, to neutral, and lastly to FindResourceA's own choice. Example: French (Canada)
    // falls back to French with the default sublanguage before neutral.
    HRSRC found = FindResourceExA(module, type, name, language);
    if (!found)
        found = FindResourceExA(module, type, name, MAKELANGID(PRIMARYLANGID(language), SUBLANG_DEFAULT));
    if (!found)
        found = FindResourceExA(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!found)
        found = FindResourceA(module, name, type);
    return found;
}

int AfxMessageBox(LPCSTR text, UINT type, UINT helpId)
{
    if (g_app)
        return g_app->DoMessageBox(text, type, helpId);
    // Without an application object, the box gets the system's default caption.
    return MessageBoxA(GetActiveWindow(), text, nullptr, type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId)
{
    CString text;
    text.LoadString(promptId);
    // A help id of -1 means the string resource id doubles as the help id.
    return AfxMessageBox(text, type, helpId == static_cast<UINT>(-1) ? promptId : helpId);
}

void AfxEnableControlContainer() {}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int cmdShow)
{
    CWinApp* app = AfxGetApp();
    // This requires the global CWinApp to be constructed beforehand; otherwise it returns -1.
    if (!app)
        return -1;
    // Replaces the values the constructor derived from the process with those WinMain received.
    app->m_hInstance = instance;
    app->m_strCmdLine = cmdLine ? cmdLine : "";
    // m_lpCmdLine points into m_strCmdLine's buffer, so that string must not be reassigned while
    // the pointer is used.
    app->m_lpCmdLine = app->m_strCmdLine.GetBuffer(0);
    app->m_nCmdShow = cmdShow;
    // When InitInstance fails the message loop is skipped, and ExitInstance's code is returned.
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}

BOOL AfxSocketInit(WSADATA* data)
{
    static volatile LONG started = 0;
    static WSADATA startData;
    // Only the first caller to swap the flag from 0 to 1 runs WSAStartup for version 1.1 and
    // registers WSACleanup with atexit. On failure the flag is reset so a later call retries.
    // Other calls copy the saved WSADATA.
    if (InterlockedCompareExchange(&started, 1, 0) == 0)
    {
        if (WSAStartup(MAKEWORD(1, 1), &startData) != 0)
        {
            InterlockedExchange(&started, 0);
            return FALSE;
        }
        atexit([] { WSACleanup(); });
    }
    if (data)
        *data = startData;
    return TRUE;
}
