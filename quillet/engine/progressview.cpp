#include "progressview.h"

#include <mutex>

#include "runstate.h"

namespace {

const UINT kShowPending = WM_APP + 0x51;
// While values keep coming, the dialog shows them at this pace rather than once for every item: each
// showing repaints, and a run of thousands of items would otherwise spend its time painting.
const UINT_PTR kPaceTimer = 1;
const UINT kPaceMilliseconds = 50;
const char kViewClass[] = "QuilletProgressView";

struct View {
    std::mutex lock;
    HWND window = nullptr; // message-only, owned by the dialog's thread
    DWORD thread = 0;
    bool posted = false;
    bool hasHeading = false, hasStatus = false, hasRange = false, hasPosition = false;
    CString heading, status;
    int lower = 0, upper = 0;
    int position = 0;
};

View& TheView()
{
    static View view;
    return view;
}

// A text the control shows already is not set again: setting it repaints.
void ApplyText(CStatic& control, const CString& text)
{
    CString shown;
    control.GetWindowText(shown);
    if (shown != text) control.SetWindowText(text);
}
void ApplyHeading(const CString& text) { ApplyText(PhaseText, text); }
void ApplyStatus(const CString& text) { ApplyText(StatusText, text); }
void ApplyRange(int lower, int upper)
{
    int shownLower = 0, shownUpper = 0;
    ProgressBar.GetRange(shownLower, shownUpper);
    if (shownLower != lower || shownUpper != upper)
        ProgressBar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}
void ApplyPosition(int position)
{
    if (ProgressBar.GetPos() != position) ProgressBar.SetPos(position);
}

// On the dialog's thread: what the threads left since the last time; false when they left nothing,
// and then the next value a thread leaves posts again.
bool ShowPending()
{
    View& view = TheView();
    bool heading, status, range, position;
    CString headingText, statusText;
    int lower, upper, positionValue;
    {
        std::lock_guard<std::mutex> guard(view.lock);
        heading = view.hasHeading;
        status = view.hasStatus;
        range = view.hasRange;
        position = view.hasPosition;
        if (!heading && !status && !range && !position) {
            view.posted = false;
            return false;
        }
        headingText = view.heading;
        statusText = view.status;
        lower = view.lower;
        upper = view.upper;
        positionValue = view.position;
        view.hasHeading = view.hasStatus = view.hasRange = view.hasPosition = false;
    }
    if (heading) ApplyHeading(headingText);
    if (status) ApplyStatus(statusText);
    // The range first: the position belongs to it.
    if (range) ApplyRange(lower, upper);
    if (position) ApplyPosition(positionValue);
    return true;
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kShowPending) {
        // Shown at once; what follows waits for the pace.
        if (ShowPending()) SetTimer(window, kPaceTimer, kPaceMilliseconds, nullptr);
        return 0;
    }
    if (message == WM_TIMER && wParam == kPaceTimer) {
        if (!ShowPending()) KillTimer(window, kPaceTimer);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Leaves the value for the dialog's thread; false when the caller is to set the control itself.
template <class Store>
bool Leave(Store store)
{
    View& view = TheView();
    std::lock_guard<std::mutex> guard(view.lock);
    if (!view.window || GetCurrentThreadId() == view.thread) return false;
    store(view);
    if (!view.posted) view.posted = PostMessageA(view.window, kShowPending, 0, 0) != FALSE;
    return true;
}

} // namespace

void SetPhaseHeading(const CString& text)
{
    if (!Leave([&](View& view) {
            view.heading = text;
            view.hasHeading = true;
        }))
        ApplyHeading(text);
}

void SetStatusLine(const CString& text)
{
    if (!Leave([&](View& view) {
            view.status = text;
            view.hasStatus = true;
        }))
        ApplyStatus(text);
}

void SetProgressRange(int lower, int upper)
{
    if (!Leave([&](View& view) {
            view.lower = lower;
            view.upper = upper;
            view.hasRange = true;
        }))
        ApplyRange(lower, upper);
}

void GetProgressRange(int& lower, int& upper)
{
    {
        View& view = TheView();
        std::lock_guard<std::mutex> guard(view.lock);
        if (view.window && view.hasRange) {
            lower = view.lower;
            upper = view.upper;
            return;
        }
    }
    ProgressBar.GetRange(lower, upper);
}

void SetProgressPosition(int position)
{
    if (!Leave([&](View& view) {
            view.position = position;
            view.hasPosition = true;
        }))
        ApplyPosition(position);
}

void OpenProgressView()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ViewProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kViewClass;
    RegisterClassA(&windowClass); // fails harmlessly when a former run registered it
    HWND window = CreateWindowExA(0, kViewClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance,
                                  nullptr);
    View& view = TheView();
    std::lock_guard<std::mutex> guard(view.lock);
    if (view.window) DestroyWindow(view.window);
    view.window = window;
    view.thread = GetCurrentThreadId();
    view.posted = false;
    view.hasHeading = view.hasStatus = view.hasRange = view.hasPosition = false;
}

void CloseProgressView()
{
    View& view = TheView();
    HWND window;
    {
        std::lock_guard<std::mutex> guard(view.lock);
        window = view.window;
        view.window = nullptr;
        view.thread = 0;
        view.hasHeading = view.hasStatus = view.hasRange = view.hasPosition = false;
    }
    if (window) DestroyWindow(window);
}
