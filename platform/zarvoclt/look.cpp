// The dialog look: the new-look switch, extended flags kept per window, the colours of the new look,
// the program-wide image lists and the unhandled-exception report. The look itself stays the
// system's: the hooks only record what was asked of them.
#define ZARVOCLT_BUILD
#include "zarvoclt.h"

#include <cstdio>
#include <mutex>

#include "internal.h"

int ZARVOCLT_UseNewStyle = 1;  // declared extern "C" in zarvoclt.h

namespace zarvoclt {

HINSTANCE g_module = nullptr;

namespace {

const char kFlagsProperty[] = "ZarvoExtendedFlags";
const COLORREF kDialogBackground = RGB(0xF0, 0xF3, 0xF8);

std::mutex g_lookLock;
HBRUSH g_dialogBrush = nullptr;
HIMAGELIST g_toolbarImages = nullptr;
HIMAGELIST g_largeSymbols = nullptr;

// Pictures are plain coloured tiles with a frame, each index its own shade, so that a wrong index
// shows as a wrong colour.
HIMAGELIST MakeTiles(int size, int count)
{
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR24, count, 0);
    if (!list) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    for (int i = 0; i < count; ++i) {
        HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECT all = {0, 0, size, size};
        HBRUSH frame = CreateSolidBrush(RGB(0x40, 0x40, 0x40));
        FillRect(dc, &all, frame);
        DeleteObject(frame);
        RECT inner = {1, 1, size - 1, size - 1};
        HBRUSH fill = CreateSolidBrush(RGB((i * 53) & 0xFF, (i * 97 + 64) & 0xFF, (i * 151 + 128) & 0xFF));
        FillRect(dc, &inner, fill);
        DeleteObject(fill);
        SelectObject(dc, old);
        ImageList_Add(list, bitmap, nullptr);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return list;
}

// The unhandled-exception report: one line for the debugger, then the system's own handling.
int g_exceptionMode = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

LONG WINAPI ReportException(EXCEPTION_POINTERS* info)
{
    char line[96];
    std::snprintf(line, sizeof line, "ZARVOCLT: unhandled exception 0x%08lX at %p\n",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  info->ExceptionRecord->ExceptionAddress);
    OutputDebugStringA(line);
    return g_previousFilter ? g_previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void ReleaseLookResources()
{
    if (g_toolbarImages) ImageList_Destroy(g_toolbarImages);
    if (g_largeSymbols) ImageList_Destroy(g_largeSymbols);
    if (g_dialogBrush) DeleteObject(g_dialogBrush);
    g_toolbarImages = g_largeSymbols = nullptr;
    g_dialogBrush = nullptr;
}

} // namespace zarvoclt

using namespace zarvoclt;

extern "C" {

int WINAPI ZARVOCLT_SetExceptionHandler(int mode)
{
    std::lock_guard<std::mutex> hold(g_lookLock);
    int previous = g_exceptionMode;
    if (mode && !g_exceptionMode) g_previousFilter = SetUnhandledExceptionFilter(ReportException);
    if (!mode && g_exceptionMode) SetUnhandledExceptionFilter(g_previousFilter);
    g_exceptionMode = mode;
    return previous;
}

void WINAPI ZARVOCLT_HookButtons(HWND dialog) {}

void WINAPI ZARVOCLT_SetExtendedFlags(HWND window, DWORD flags, DWORD reserved)
{
    if (!IsWindow(window)) return;
    if (flags) SetPropA(window, kFlagsProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(flags)));
    else RemovePropA(window, kFlagsProperty);
}

DWORD WINAPI ZARVOCLT_GetExtendedFlags(HWND window)
{
    if (!IsWindow(window)) return 0;
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(GetPropA(window, kFlagsProperty)));
}

BOOL WINAPI ZARVOCLT_RelayDialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The flags live in a window property, which must go before the window does.
    if (message == WM_NCDESTROY) RemovePropA(window, kFlagsProperty);
    return FALSE;
}

BOOL WINAPI ZARVOCLT_RelayFrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_NCDESTROY) RemovePropA(window, kFlagsProperty);
    return FALSE;
}

void WINAPI ZARVOCLT_HookOnAllChildWindows(HWND window) {}

HIMAGELIST WINAPI ZARVOCLT_GetToolbarImageList(void)
{
    std::lock_guard<std::mutex> hold(g_lookLock);
    if (!g_toolbarImages) g_toolbarImages = MakeTiles(16, 128);
    return g_toolbarImages;
}

HIMAGELIST WINAPI ZARVOCLT_GetLargeSymbolImageList(void)
{
    std::lock_guard<std::mutex> hold(g_lookLock);
    if (!g_largeSymbols) g_largeSymbols = MakeTiles(32, 16);
    return g_largeSymbols;
}

COLORREF WINAPI ZARVOCLT_GetSysColor(int index)
{
    return index == ZARVOCLT_COLOR_DIALOG ? kDialogBackground : GetSysColor(index);
}

HBRUSH WINAPI ZARVOCLT_GetSysColorBrush(int index)
{
    if (index != ZARVOCLT_COLOR_DIALOG) return GetSysColorBrush(index);
    std::lock_guard<std::mutex> hold(g_lookLock);
    if (!g_dialogBrush) g_dialogBrush = CreateSolidBrush(kDialogBackground);
    return g_dialogBrush;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        DisableThreadLibraryCalls(instance);
        return TRUE;
    }
    // At process end the system reclaims everything; only an unload by FreeLibrary tidies up.
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        ReleaseLookResources();
        UnregisterHtmlPanelClass();
    }
    return TRUE;
}

} // extern "C"
