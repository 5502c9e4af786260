// Tells tests/common/own-session whether the session's desktop is up: exits 0 when this process can
// make a window, 1 (saying why) when not. Wine starts a session's desktop process with the first
// window of the session and waits for it ten seconds at most; a process that found no desktop in that
// time makes no window at all, so a test must not be the first.
#include <windows.h>

#include <cstdio>

int main()
{
    if (!GetDesktopWindow()) {
        fprintf(stderr, "session_ready: no desktop window (error %lu)\n", GetLastError());
        return 1;
    }
    struct Window {
        HWND handle;
        ~Window()
        {
            if (handle) DestroyWindow(handle);
        }
    } window{CreateWindowExA(0, "STATIC", "ready", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr)};
    if (!window.handle) {
        fprintf(stderr, "session_ready: no window (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
