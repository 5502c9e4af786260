/*
 * Gathers the steps all of the program's dialogs share with the client UI library: the icon and
 * button hook at start, the extended flags at the end, and a relay that offers each window message
 * to the library before the dialog handles it. Message boxes load their text with LoadUiString and
 * pass it as the argument of a "%s" format, so the text itself is never read as a format. There
 * are two help paths: ShowHelpTopic opens the program's own CHM beside the executable, and
 * ShowClientHelp opens the client's KN32 file from the folder named in ZARVO.INI. Under the new
 * look, ShowClientHelp subclasses the help window with HelpWindowHook and keeps the previous
 * window procedure in a window property. CZarvoPropertySheet routes F1, the Help button and
 * WM_HELP into ShowClientHelp.
 */
#include "dialogframe.h"

#include <htmlhelp.h>

#include "resource.h"
#include "uilanguage.h"
#include "uilib.h"

namespace {

const UINT ExtendedDialogFlags = 6;
const DWORD ContextHelpStyle = 0x2000;       // DS_CONTEXTHELP
// Control id of the sheet's Apply button, looked up in WM_INITDIALOG to drop its mnemonic.
const int SheetApplyButton = 12321;
const DWORD HelpWindowFlag = 0x200;
// Property name under which ShowClientHelp stores the help window's previous window procedure;
// HelpWindowHook reads it on every message, and its presence marks a window as already hooked.
const char HelpHookProperty[] = "__htmlhhhook";

// The high bit of GetKeyState is set while the key is held, so both keys must be down at the
// moment of the call.
bool CtrlAndShiftDown()
{
    return (GetKeyState(VK_CONTROL) & 0x8000) && (GetKeyState(VK_SHIFT) & 0x8000);
}

HWND MainWindowHandle()
{
    CWnd* main = AfxGetMainWnd();
    return main ? main->GetSafeHwnd() : nullptr;
}

// Replaces &, <, > and " with their entities and copies every other character unchanged; e.g. a&b
// becomes a&amp;b. An empty input gives an empty result.
CString EscapeHtml(const CString& text)
{
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// Falls back to the executable's module when MFC has no resource handle set. The same handle is
// returned so that the caller can keep it.
HICON SetProgramIcon(CWnd& dialog)
{
    HINSTANCE module = AfxGetResourceHandle();
    HICON icon = LoadIconA(module ? module : GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_QUILLET));
    dialog.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    return icon;
}

void HookDialogButtons(CWnd& dialog)
{
    ZARVOCLT_HookButtons(dialog.GetSafeHwnd());
}

void FinishDialogInit(CWnd& dialog)
{
    // Does nothing while the old look is active.
    if (ZARVOCLT_UseNewStyle) ZARVOCLT_SetExtendedFlags(dialog.GetSafeHwnd(), ExtendedDialogFlags, 0);
}

BOOL RelayToUiLibrary(CWnd& dialog, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    return ZARVOCLT_RelayDialogMessage(dialog.GetSafeHwnd(), message, wParam, lParam, result);
}

int ShowStandardMessage(HWND owner, UINT id, UINT style)
{
    CString text = LoadUiString(id);
    return ZARVOCLT_MessageBoxFormat(owner, "%s", QuilletTitle, style, static_cast<LPCSTR>(text));
}

int ShowServerUnreachable(HWND owner, const CString& server)
{
    CString text;
    // The escaped server name fills the string resource's format placeholder, so a name containing
    // & or < cannot break the HTML of the message.
    text.Format(LoadUiString(IDS_SERVER_UNREACHABLE), static_cast<LPCSTR>(EscapeHtml(server)));
    return ZARVOCLT_MessageBoxFormat(owner, "%s", QuilletTitle, MB_ICONHAND, static_cast<LPCSTR>(text));
}

CString HelpTopicPath(LPCSTR programPath, int topic)
{
    CString folder(programPath);
    int slash = folder.ReverseFind('\\');
    // Without a backslash there is no folder to look in, and the caller treats the empty path as
    // failure.
    if (slash < 0) return CString();
    folder = folder.Left(slash);

    char code[4];
    // The 4-byte buffer keeps at most three characters, so a value such as "German" is cut to
    // "GER". A missing key also gives GER.
    GetPrivateProfileStringA("COMMON", "Language", "GER", code, sizeof code, "ZARVO.INI");
    CharUpperA(code);
    // CharUpperA has just folded the case, so "ger" also selects GER; any other code selects ENG.
    const char* language = lstrcmpA(code, "GER") == 0 ? "GER" : "ENG";

    // An installed program has its help files beside it as Quillet<language>.CHM.
    CString base = folder;
    // If Quillet.exe is not in the folder, the language code is appended to the folder path
    // itself.
    if (GetFileAttributesA(folder + "\\Quillet.exe") != INVALID_FILE_ATTRIBUTES) base += "\\Quillet";

    CString path;
    // E.g. program D:\Apps\Quillet.exe, topic 1750 and language GER give
    // D:\Apps\QuilletGER.CHM::/html/1750.HTM.
    path.Format("%s%s.CHM::/html/%d.HTM", static_cast<LPCSTR>(base), language, topic);
    return path;
}

LRESULT ShowHelpTopic(int topic)
{
    char program[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    // A result equal to the buffer size means the path was truncated, so no help is opened. The
    // function still returns 1, so WM_HELP counts as handled.
    if (n == 0 || n >= sizeof program) return 1;
    CString path = HelpTopicPath(program, topic);
    if (path.IsEmpty()) return 1;
    HWND owner = MainWindowHandle();
    // Ctrl+Shift shows the computed path instead of opening help, so the topic a dialog asks for
    // can be checked.
    if (CtrlAndShiftDown())
        ZARVOCLT_MessageBox(owner, path, "Dialog ID", MB_SETFOREGROUND);
    else
        HtmlHelpA(owner, path, HH_DISPLAY_TOPIC, 0);
    return 1;
}

void ShowHelpIdBox(HWND owner, int topic)
{
    char text[32];
    wsprintfA(text, "(%d)", topic);
    MessageBoxA(owner, text, "Zarvo Orlenta", MB_OK);
}

void GetClientFilePath(LPCSTR fileName, LPCSTR fallback, LPSTR buffer, int bufferSize)
{
    // Without a usable buffer nothing can be written, not even the terminator.
    if (bufferSize <= 0) return;
    GetPrivateProfileStringA("Common", "ClientDirectory", "", buffer, bufferSize, "ZARVO.INI");
    // An unset ClientDirectory makes the fallback the whole result, without the file name. A null
    // fallback yields an empty string.
    if (buffer[0] == '\0') {
        lstrcpynA(buffer, fallback ? fallback : "", bufferSize);
        return;
    }
    int used = lstrlenA(buffer);
    // Each part is appended only while there is room for at least one more character plus the
    // terminator, and lstrcpynA cuts the file name to what remains. E.g. size 10 with "C:\KN" (5)
    // adds "\" (6), then only three characters of the name.
    if (used + 1 < bufferSize) lstrcpynA(buffer + used, "\\", bufferSize - used);
    used = lstrlenA(buffer);
    if (used + 1 < bufferSize) lstrcpynA(buffer + used, fileName, bufferSize - used);
}

LRESULT CALLBACK HelpWindowHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Read on every call, because the previous procedure is known only through the property set by
    // ShowClientHelp.
    auto previous = reinterpret_cast<WNDPROC>(GetPropA(window, HelpHookProperty));
    switch (message) {
    case WM_SIZE: {
        LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
        // A maximised help window gets its caption back, and leaving that state removes it again.
        // The message then still goes to the previous procedure.
        if (wParam == SIZE_MAXIMIZED)
            SetWindowLongPtrA(window, GWL_STYLE, style | WS_CAPTION);
        else if ((style & WS_CAPTION) == WS_CAPTION)
            SetWindowLongPtrA(window, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
        break;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // Under the new look these controls and the window are painted with the library's dialog
        // colour, and the library's brush is returned instead of the previous procedure's.
        if (ZARVOCLT_UseNewStyle) {
            SetBkColor(reinterpret_cast<HDC>(wParam), ZARVOCLT_GetSysColor(ZARVOCLT_COLOR_DIALOG));
            return reinterpret_cast<LRESULT>(ZARVOCLT_GetSysColorBrush(ZARVOCLT_COLOR_DIALOG));
        }
        break;
    default: {
        LRESULT result = 0;
        // Every other message is offered to the UI library first; WM_SIZE and the colour messages
        // are not.
        if (ZARVOCLT_RelayFrameMessage(window, message, wParam, lParam, &result)) return result;
        break;
    }
    }
    // Unhandled messages go on to the procedure that was replaced, or to DefWindowProcA when no
    // property was found.
    return previous ? CallWindowProcA(previous, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}

void ShowClientHelp(int topic, CWnd* window)
{
    HWND owner = window ? window->GetSafeHwnd() : nullptr;
    // With Ctrl+Shift held, only the raw topic number is shown, so -1, -2 and -3 appear as given.
    if (CtrlAndShiftDown()) {
        ShowHelpIdBox(owner, topic);
        return;
    }
    char language[40];
    GetPrivateProfileStringA("COMMON", "LANGUAGE", "ENG", language, sizeof language, "ZARVO.INI");
    char name[64];
    wsprintfA(name, "KN32%s.CHM", language);
    char file[MAX_PATH];
    GetClientFilePath(name, "", file, sizeof file);
    // -1 is remapped before the path is built, so a sheet without a topic opens topic 125.
    if (topic == -1) topic = 125;
    // A missing language file falls back to the English one.
    if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) GetClientFilePath("KN32ENG.CHM", "", file, sizeof file);

    char target[MAX_PATH + 32];
    wsprintfA(target, "%s::/html/%d.htm", file, topic);

    if (!window) {
        CWnd* main = AfxGetMainWnd();
        owner = main ? main->GetSafeHwnd() : nullptr;
    }
    HWND help;
    // The contents (-2) and the index (-3) open the file itself; the topic target is used only for
    // the other topics.
    if (topic == -2)
        help = HtmlHelpA(owner, file, HH_DISPLAY_TOC, 0);
    else if (topic == -3)
        help = HtmlHelpA(owner, file, HH_DISPLAY_INDEX, 0);
    else
        help = HtmlHelpA(owner, target, HH_DISPLAY_TOPIC, 0);

    // Under the new look the help window loses its caption (it comes back when maximised) and
    // takes the dialog colours; a window hooked before keeps its hook.
    if (!help || !ZARVOCLT_UseNewStyle || GetPropA(help, HelpHookProperty)) return;
    // The caption is removed right away; HelpWindowHook restores it only while the window is
    // maximised.
    LONG_PTR style = GetWindowLongPtrA(help, GWL_STYLE);
    SetWindowLongPtrA(help, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_CAPTION));
    // The hook replaces the window procedure, and the procedure it replaced is stored next.
    auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(help, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HelpWindowHook)));
    // The property is also what the check above tests, so a help window reused for a later topic
    // is never subclassed twice.
    SetPropA(help, HelpHookProperty, reinterpret_cast<HANDLE>(previous));
    SendMessageA(help, WM_NULL, 0, 0);
    ZARVOCLT_SetExtendedFlags(help, ZARVOCLT_GetExtendedFlags(help) | HelpWindowFlag, 0);
    ZARVOCLT_HookOnAllChildWindows(help);
    PostMessageA(help, WM_NULL, 1001, 0);
}

// ---- CZarvoPropertySheet ----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CZarvoPropertySheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CZarvoPropertySheet, CPropertySheet)
    ON_COMMAND(IDHELP, OnHelp)
END_MESSAGE_MAP()

CZarvoPropertySheet::CZarvoPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage), m_helpTopic(-1)
{
}

CZarvoPropertySheet::~CZarvoPropertySheet() = default;

BOOL CZarvoPropertySheet::PreTranslateMessage(MSG* msg)
{
    // F1 is taken here only when the sheet has its own topic. Otherwise the key goes on, and
    // WM_HELP reaches the current page through WindowProc.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && m_helpTopic != -1) {
        ShowClientHelp(m_helpTopic, this);
        return TRUE;
    }
    return CPropertySheet::PreTranslateMessage(msg);
}

LRESULT CZarvoPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // The sheet has no context help: without the style its caption shows no "?" button.
        LONG_PTR style = GetWindowLongPtrA(m_hWnd, GWL_STYLE);
        // Styles are changed during WM_NCCREATE, before the window is shown, so the caption is
        // drawn without the "?" button from the start.
        SetWindowLongPtrA(m_hWnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(ContextHelpStyle));
        LONG_PTR exStyle = GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE);
        SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE, exStyle & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));
    } else if (message == WM_INITDIALOG) {
        // Removes every '&' from the button text in place, e.g. "&Apply" becomes "Apply", so the
        // button has no mnemonic.
        if (HWND apply = ::GetDlgItem(m_hWnd, SheetApplyButton)) {
            char text[128];
            ::GetWindowTextA(apply, text, sizeof text);
            char* out = text;
            for (const char* in = text; *in; ++in)
                if (*in != '&') *out++ = *in;
            *out = '\0';
            ::SetWindowTextA(apply, text);
        }
    }
    LRESULT result = 0;
    // The UI library sees each message before the sheet, including WM_HELP; a message it handles
    // goes nowhere else.
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    // The help key reaches the sheet itself, not a page, when the focus is on the tab strip (as a
    // click on a tab leaves it) or on a button of the sheet. A sheet without a topic of its own hands
    // it to the page shown, whose topic it is; a page that does not answer it hands it back, so it
    // goes there once.
    if (message == WM_HELP && m_helpTopic == -1 && !m_passingHelp) {
        if (HWND page = reinterpret_cast<HWND>(::SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0))) {
            // The flag is set around the send, so a WM_HELP that the page hands back reaches this
            // branch again without being resent. The base class then handles it.
            m_passingHelp = true;
            result = ::SendMessageA(page, WM_HELP, wParam, lParam);
            m_passingHelp = false;
            return result;
        }
    }
    return CPropertySheet::WindowProc(message, wParam, lParam);
}

void CZarvoPropertySheet::OnHelp()
{
    // With no topic set, this passes -1, which ShowClientHelp opens as topic 125.
    ShowClientHelp(m_helpTopic, this);
}
