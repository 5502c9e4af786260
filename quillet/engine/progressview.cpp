#include "progressview.h"

#include <mutex>

#include "runstate.h"

namespace {

const UINT kShowPending = WM_APP + 0x51;
const char kViewClass[] = "QuilletProgressView";

struct View {
    std::mutex lock;
    HWND window = nullptr; // message-only, owned by the dialog's thread
    DWORD thread = 0;
    bool posted = false;
    bool hasHeading = false, hasStatus = false, hasPosition = false;
    CString heading, status;
    int position = 0;
};

View& TheView()
{
    static View view;
    return view;
}

void ApplyHeading(const CString& text) { PhaseText.SetWindowText(text); }
void ApplyStatus(const CString& text) { StatusText.SetWindowText(text); }
void ApplyPosition(int position) { ProgressBar.SetPos(position); }

// On the dialog's thread: what the threads left since the last time.
void ShowPending()
{
    View& view = TheView();
    bool heading, status, position;
    CString headingText, statusText;
    int positionValue;
    {
        std::lock_guard<std::mutex> guard(view.lock);
        heading = view.hasHeading;
        status = view.hasStatus;
        position = view.hasPosition;
        headingText = view.heading;
        statusText = view.status;
        positionValue = view.position;
        view.hasHeading = view.hasStatus = view.hasPosition = false;
        view.posted = false;
    }
    if (heading) ApplyHeading(headingText);
    if (status) ApplyStatus(statusText);
    if (position) ApplyPosition(positionValue);
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kShowPending) {
        ShowPending();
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
    view.hasHeading = view.hasStatus = view.hasPosition = false;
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
        view.hasHeading = view.hasStatus = view.hasPosition = false;
    }
    if (window) DestroyWindow(window);
}
