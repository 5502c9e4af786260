// The maker's client UI library as Quillet and the object library call it: message boxes in the
// thread's language, the HTML panel, the dialog look hooks, colours, image lists and the exception
// handler. Texts are ANSI.
//
// For tests, message boxes are answered from a script instead of being shown: when the environment
// variable QUILLET_ZARVOCLT_SCRIPT names a file, every box appends a line to the file named by
// QUILLET_ZARVOCLT_LOG (when set) and answers with the next number of the script, or with the box's
// default button once the script is used up or missing.
#pragma once
#include <windows.h>
#include <commctrl.h>

#ifdef ZARVOCLT_BUILD
#define ZARVOCLT_IMPORT
#else
#define ZARVOCLT_IMPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero: the new look is on (extended flags, help-window hook, the new colours).
ZARVOCLT_IMPORT extern int ZARVOCLT_UseNewStyle;

// "GER" or "ENG" (any other code counts as "ENG"): texts of the calling thread's message boxes are
// taken from that language's string table from then on.
ZARVOCLT_IMPORT void WINAPI ZARVOCLT_SetThreadLocale(const char* code);

// 0 removes the library's unhandled-exception report, any other mode installs it. Returns the
// previous mode. Quillet binds it by name, hence the pointer type.
ZARVOCLT_IMPORT int WINAPI ZARVOCLT_SetExceptionHandler(int mode);
typedef int(WINAPI* ZARVOCLT_SetExceptionHandlerProc)(int mode);

// Modal message boxes; each returns the id of the pressed button (IDOK, IDCANCEL, ...). A text that
// begins with "<html" is shown rendered.
ZARVOCLT_IMPORT int WINAPI ZARVOCLT_MessageBox(HWND owner, const char* text, const char* title, UINT style);
ZARVOCLT_IMPORT int __cdecl ZARVOCLT_MessageBoxFormat(HWND owner, const char* format, const char* title,
                                                      UINT style, ...);
// The text is string `id` of `instance` (NULL: the program) in the thread's language, formatted
// with the arguments that follow.
ZARVOCLT_IMPORT int __cdecl ZARVOCLT_MessageBoxFormatID(HINSTANCE instance, HWND owner, UINT id,
                                                        const char* title, UINT style, ...);

// Dialog look: hooked buttons, extended flags per window, message relays (non-zero: handled, and
// *result holds the window procedure's result).
ZARVOCLT_IMPORT void WINAPI ZARVOCLT_HookButtons(HWND dialog);
ZARVOCLT_IMPORT void WINAPI ZARVOCLT_SetExtendedFlags(HWND window, DWORD flags, DWORD reserved);
ZARVOCLT_IMPORT DWORD WINAPI ZARVOCLT_GetExtendedFlags(HWND window);
ZARVOCLT_IMPORT BOOL WINAPI ZARVOCLT_RelayDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                        LRESULT* result);
ZARVOCLT_IMPORT BOOL WINAPI ZARVOCLT_RelayFrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                       LRESULT* result);
ZARVOCLT_IMPORT void WINAPI ZARVOCLT_HookOnAllChildWindows(HWND window);

// A child window of `parent` at `rect` (parent client pixels) showing `html` rendered; `panel` becomes
// its control id. The window text is the HTML; WM_SETTEXT shows a new one. NULL on failure.
ZARVOCLT_IMPORT HWND WINAPI ZARVOCLT_CreateHtmlWindow(HWND parent, const RECT* rect, UINT panel, const char* html);

// Image lists owned by the library: never destroy them.
ZARVOCLT_IMPORT HIMAGELIST WINAPI ZARVOCLT_GetToolbarImageList(void);
ZARVOCLT_IMPORT HIMAGELIST WINAPI ZARVOCLT_GetLargeSymbolImageList(void);

// Index ZARVOCLT_COLOR_DIALOG is the new look's dialog background; other indexes are the system's.
// The brushes are owned by the library.
#define ZARVOCLT_COLOR_DIALOG 33
ZARVOCLT_IMPORT COLORREF WINAPI ZARVOCLT_GetSysColor(int index);
ZARVOCLT_IMPORT HBRUSH WINAPI ZARVOCLT_GetSysColorBrush(int index);

#ifdef __cplusplus
}
#endif
