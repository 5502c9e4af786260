// Drives the program's modal dialogs from inside their own message loops, the way a user would but
// by messages: a thread timer runs the queued steps one after another while DoModal waits. A step
// that returns false is tried again on the next tick (the window it needs may not be up yet). When
// the steps do not finish in time, every dialog of the thread is cancelled so that the test fails
// instead of hanging.
#pragma once
#include "afx.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class DialogDriver {
public:
    using Step = std::function<bool()>;

    DialogDriver() { s_current = this; }
    ~DialogDriver()
    {
        if (m_timer) KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    DialogDriver& Then(Step step)
    {
        m_steps.push_back(std::move(step));
        if (!m_timer) m_timer = SetTimer(nullptr, 0, 30, &DialogDriver::Tick);
        return *this;
    }
    // Runs the step once, as soon as the topmost dialog of the thread has the caption.
    DialogDriver& OnDialog(const char* caption, std::function<void(HWND)> action)
    {
        std::string wanted = caption;
        return Then([wanted, action]() {
            HWND dialog = TopDialog();
            if (!dialog || WindowText(dialog) != wanted) return false;
            action(dialog);
            return true;
        });
    }

    bool Finished() const { return m_next == m_steps.size(); }
    bool TimedOut() const { return m_timedOut; }

    // The enabled, visible top-level dialog of this thread that is highest in the Z order: the
    // one a modal loop currently runs.
    static HWND TopDialog()
    {
        HWND found = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &DialogDriver::FindTopDialog, reinterpret_cast<LPARAM>(&found));
        return found;
    }

    static std::string WindowText(HWND window)
    {
        char text[512] = {};
        GetWindowTextA(window, text, sizeof text);
        return text;
    }

    // The entries of a combo box's list, in their order there.
    static std::vector<std::string> ComboEntries(HWND combo)
    {
        std::vector<std::string> entries;
        int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char entry[300] = {};
            SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
            entries.push_back(entry);
        }
        return entries;
    }

    // A real button press: the control's own handling, then its notification to the parent.
    static void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
    static bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    // A click on a list view as the mouse makes it: the cursor on the spot (in the list's client
    // coordinates), then the button.
    static void ClickList(HWND list, POINT at)
    {
        POINT screen = at;
        ClientToScreen(list, &screen);
        SetCursorPos(screen.x, screen.y);
        SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    }
    // The point `x` pixels from the left in the middle of the list's row.
    static POINT ListRowPoint(HWND list, int row, int x)
    {
        RECT bounds = {};
        bounds.left = LVIR_BOUNDS;
        SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&bounds));
        return POINT{x, (bounds.top + bounds.bottom) / 2};
    }
    static void PressOk(HWND dialog) { PostMessageA(dialog, WM_COMMAND, IDOK, 0); }
    static void PressCancel(HWND dialog) { PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); }

private:
    static BOOL CALLBACK FindTopDialog(HWND window, LPARAM data)
    {
        char name[32];
        GetClassNameA(window, name, sizeof name);
        if (strcmp(name, "#32770") != 0 || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }

    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        DialogDriver* self = s_current;
        if (!self || self->m_busy) return;
        self->m_busy = true;  // a step may open a nested modal loop that ticks on
        if (self->m_next < self->m_steps.size()) {
            if (self->m_steps[self->m_next]()) ++self->m_next;
        }
        if (++self->m_ticks > 400 && !self->Finished() && !self->m_timedOut) {
            self->m_timedOut = true;
            std::fprintf(stderr, "dialog driver: step %zu did not finish, cancelling\n", self->m_next);
        }
        if (self->m_timedOut) {
            if (HWND dialog = TopDialog()) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
        self->m_busy = false;
    }

    static inline DialogDriver* s_current = nullptr;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    UINT_PTR m_timer = 0;
    int m_ticks = 0;
    bool m_busy = false;
    bool m_timedOut = false;
};

} // namespace testsupport
