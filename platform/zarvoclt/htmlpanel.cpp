// The HTML panel: a child window that shows its window text, read as HTML, with bold and italic runs,
// line breaks and word wrap in the parent's font.
#define ZARVOCLT_BUILD
#include "zarvoclt.h"

#include <mutex>
#include <string>
#include <vector>

#include "htmltext.h"
#include "internal.h"

namespace zarvoclt {
namespace {

const wchar_t kPanelClass[] = L"ZarvoHtmlPanel";
// Pixels kept free at the left edge and at the right edge of the client area; there is no top
// padding.
const int kPaddingLeft = 2, kPaddingRight = 3;
std::mutex g_classLock;
// Set once RegisterClassW succeeds, so later panels skip registration; EnsureClass reads and sets
// it under g_classLock.
bool g_classRegistered = false;

// Fonts for one panel, held in GWLP_USERDATA from WM_NCCREATE to WM_NCDESTROY. For example, a bold
// italic run uses index 1 + 2 * 1 = 3.
struct PanelFonts {
    HFONT variant[4] = {};  // index: bold + 2 * italic; [0] is borrowed from the parent
    ~PanelFonts()
    {
        // Starts at 1 because variant[0] is the parent's font or a stock object and must not be
        // deleted here.
        for (int i = 1; i < 4; ++i)
            if (variant[i]) DeleteObject(variant[i]);
    }
};

// Null before WM_NCCREATE stores the pointer and after WM_NCDESTROY clears it, which is why Paint
// checks it.
PanelFonts* Fonts(HWND window) { return reinterpret_cast<PanelFonts*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

void MakeFonts(HWND window, PanelFonts& fonts)
{
    // The parent's font is read only at WM_CREATE; when the parent reports none, the stock GUI
    // font is used.
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(GetParent(window), WM_GETFONT, 0, 0));
    if (!base) base = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts.variant[0] = base;
    LOGFONTW look{};
    // Copying the base LOGFONT keeps its face and size, so i = 1 is bold, 2 is italic and 3 is
    // both.
    GetObjectW(base, sizeof look, &look);
    for (int i = 1; i < 4; ++i) {
        LOGFONTW variant = look;
        if (i & 1) variant.lfWeight = FW_BOLD;
        if (i & 2) variant.lfItalic = TRUE;
        fonts.variant[i] = CreateFontIndirectW(&variant);
    }
}

// The text is read as ANSI bytes because ParseHtml works on ANSI bytes. The buffer has room for
// the terminator, and the resize drops it while turning a failed read into an empty string.
std::string WindowTextA(HWND window)
{
    int n = GetWindowTextLengthA(window);
    std::string text(size_t(n) + 1, '\0');
    n = GetWindowTextA(window, &text[0], n + 1);
    text.resize(size_t(n > 0 ? n : 0));
    return text;
}

// Lays the runs out word by word, wrapping at the panel's width, and draws them.
void Paint(HWND window, HDC dc)
{
    RECT client;
    GetClientRect(window, &client);
    // The whole client area is filled here because WM_ERASEBKGND skips erasing.
    FillRect(dc, &client, ZARVOCLT_UseNewStyle ? ZARVOCLT_GetSysColorBrush(ZARVOCLT_COLOR_DIALOG)
                                               : GetSysColorBrush(COLOR_BTNFACE));
    PanelFonts* fonts = Fonts(window);
    if (!fonts) return;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ oldFont = SelectObject(dc, fonts->variant[0]);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    // The text keeps the padding that the dialogs' style sheets give their cells, so that it does
    // not touch a frame drawn around the panel.
    const int left = kPaddingLeft, width = client.right - client.left - kPaddingRight;
    int x = left, y = 0;
    // A line wraps only once it holds text, so a word wider than the panel is drawn alone on its
    // line and runs past the edge.
    bool lineHasText = false;
    for (const HtmlRun& run : ParseHtml(WindowTextA(window))) {
        if (run.breaks) {
            // For example, breaks = 2 with a line height of 16 moves y down by 32.
            y += lineHeight * run.breaks;
            x = left;
            lineHasText = false;
        }
        SelectObject(dc, fonts->variant[(run.bold ? 1 : 0) + (run.italic ? 2 : 0)]);
        size_t pos = 0;
        while (pos < run.text.size()) {
            // A word with the spaces in front of it; at a wrap the spaces are dropped.
            size_t wordStart = run.text.find_first_not_of(' ', pos);
            if (wordStart == std::string::npos) wordStart = run.text.size();
            size_t wordEnd = run.text.find(' ', wordStart);
            if (wordEnd == std::string::npos) wordEnd = run.text.size();
            std::string spaces = run.text.substr(pos, wordStart - pos);
            std::string word = run.text.substr(wordStart, wordEnd - wordStart);
            SIZE spaceSize{}, wordSize{};
            GetTextExtentPoint32A(dc, spaces.c_str(), int(spaces.size()), &spaceSize);
            GetTextExtentPoint32A(dc, word.c_str(), int(word.size()), &wordSize);
            if (lineHasText && x + spaceSize.cx + wordSize.cx > width) {
                y += lineHeight;
                x = left;
            } else {
                x += spaceSize.cx;
            }
            // Spaces at the end of a run with no word after them still move x, so they separate
            // this run from the next one.
            if (!word.empty()) {
                TextOutA(dc, x, y, word.c_str(), int(word.size()));
                x += wordSize.cx;
                lineHasText = true;
            }
            pos = wordEnd;
        }
    }
    // The original font is put back before the DC is returned to BeginPaint's or the caller's
    // owner.
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Allocated before WM_CREATE, so MakeFonts finds the pointer; break lets DefWindowProcW return
    // TRUE so creation goes on.
    case WM_NCCREATE: {
        auto* fonts = new PanelFonts;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fonts));
        break;
    }
    case WM_CREATE:
        MakeFonts(window, *Fonts(window));
        return 0;
    case WM_NCDESTROY:
        // WM_NCDESTROY is the last message; the destructor frees variants 1 to 3, and clearing the
        // slot keeps a late Paint from using freed memory.
        delete Fonts(window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case WM_SETTEXT: {
        // The default handler stores the text first, so the repaint that follows parses the new
        // HTML.
        LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    case WM_ERASEBKGND:
        return 1;  // painting fills the background itself
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        Paint(window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        // Draws into the DC passed in wParam, without BeginPaint.
        Paint(window, reinterpret_cast<HDC>(wParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool EnsureClass()
{
    std::lock_guard<std::mutex> hold(g_classLock);
    if (g_classRegistered) return true;
    WNDCLASSW panel{};
    // Full redraw on resize, because wrapping depends on the width; no background brush is set,
    // since Paint fills the background itself.
    panel.style = CS_HREDRAW | CS_VREDRAW;
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = g_module;
    panel.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    panel.lpszClassName = kPanelClass;
    g_classRegistered = RegisterClassW(&panel) != 0;
    return g_classRegistered;
}

} // namespace

void UnregisterHtmlPanelClass()
{
    // Called from DllMain on unload; clearing the flag lets a later EnsureClass register again.
    if (g_classRegistered) UnregisterClassW(kPanelClass, g_module);
    g_classRegistered = false;
}

} // namespace zarvoclt

using namespace zarvoclt;

extern "C" HWND WINAPI ZARVOCLT_CreateHtmlWindow(HWND parent, const RECT* rect, UINT panel, const char* html)
{
    if (!IsWindow(parent) || !rect || !EnsureClass()) return nullptr;
    // The panel number becomes the child's control id through the HMENU parameter. The function
    // returns null when parent is not a window, rect is null, or registration or creation fails.
    HWND window = CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                                  rect->right - rect->left, rect->bottom - rect->top, parent,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(panel)), g_module, nullptr);
    // Set after creation, so WM_SETTEXT invalidates the panel; a null html gives an empty panel.
    if (window) SetWindowTextA(window, html ? html : "");
    return window;
}
