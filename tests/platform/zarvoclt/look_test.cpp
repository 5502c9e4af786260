/*
 * Tests the client UI library's exported data and functions and its look. It covers the shared
 * new-style integer, the exception handler switch, per-window flags, message relays, the dialog
 * colour and brush, the image lists and the HTML panel window. LookWindow gives each fixture test
 * a hidden top-level parent window. InkOf paints a panel off screen through WM_PRINTCLIENT and
 * counts the pixels that differ from the top-left one, so drawing is checked without showing
 * anything.
 */
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "zarvoclt.h"

namespace {

// A hidden top-level window for the calls that want one.
class LookWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window = CreateWindowA("STATIC", "host", WS_OVERLAPPED, 0, 0, 400, 200, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, m_window);
    }
    void TearDown() override { DestroyWindow(m_window); }
    HWND m_window = nullptr;
};

TEST(ZarvocltData, NewStyleIsAnExportedIntegerItsUsersShare)
{
    // GetModuleHandleA only finds a module that is already loaded; it does not load one or add a
    // reference.
    HMODULE library = GetModuleHandleA("zarvoclt.dll");
    ASSERT_NE(nullptr, library);
    auto* exported = reinterpret_cast<int*>(GetProcAddress(library, "ZARVOCLT_UseNewStyle"));
    ASSERT_NE(nullptr, exported);
    // The exported address equals the address the import gives, so both name one integer, and
    // writing through one shows through the other.
    EXPECT_EQ(&ZARVOCLT_UseNewStyle, exported);
    EXPECT_NE(0, ZARVOCLT_UseNewStyle) << "the new look is on";
    int saved = ZARVOCLT_UseNewStyle;
    ZARVOCLT_UseNewStyle = 0;
    EXPECT_EQ(0, *exported);
    // Restored so that later tests see the new look still on.
    ZARVOCLT_UseNewStyle = saved;
}

TEST(ZarvocltData, EveryMemberIsExportedByName)
{
    HMODULE library = GetModuleHandleA("zarvoclt.dll");
    const char* names[] = {"ZARVOCLT_SetThreadLocale",        "ZARVOCLT_SetExceptionHandler",
                           "ZARVOCLT_MessageBox",             "ZARVOCLT_MessageBoxFormat",
                           "ZARVOCLT_MessageBoxFormatID",     "ZARVOCLT_HookButtons",
                           "ZARVOCLT_SetExtendedFlags",       "ZARVOCLT_GetExtendedFlags",
                           "ZARVOCLT_RelayDialogMessage",     "ZARVOCLT_RelayFrameMessage",
                           "ZARVOCLT_HookOnAllChildWindows",  "ZARVOCLT_CreateHtmlWindow",
                           "ZARVOCLT_GetToolbarImageList",    "ZARVOCLT_GetLargeSymbolImageList",
                           "ZARVOCLT_GetSysColor",            "ZARVOCLT_GetSysColorBrush"};
    // Streaming the name shows which export is missing.
    for (const char* name : names) EXPECT_NE(nullptr, reinterpret_cast<void*>(GetProcAddress(library, name))) << name;
}

TEST(ZarvocltData, ExceptionHandlerBoundByNameReportsItsPreviousMode)
{
    // As the program binds it at start-up: by name on the library loaded by name.
    HMODULE library = LoadLibraryA("ZARVOCLT.DLL");
    ASSERT_NE(nullptr, library);
    auto set = reinterpret_cast<ZARVOCLT_SetExceptionHandlerProc>(
        reinterpret_cast<void*>(GetProcAddress(library, "ZARVOCLT_SetExceptionHandler")));
    ASSERT_NE(nullptr, set);
    // The API has no getter, so the current filter is read by replacing it and then putting it
    // straight back.
    LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(before);
    // Each call returns the previous mode: 0 at first, then 2 twice.
    EXPECT_EQ(0, set(2));
    EXPECT_EQ(2, set(2));
    EXPECT_EQ(2, set(0));
    // Switched off, the filter that was there before is back.
    EXPECT_EQ(before, SetUnhandledExceptionFilter(before));
    FreeLibrary(library);
}

TEST_F(LookWindow, ExtendedFlagsAreKeptPerWindow)
{
    // A second window that is never given flags shows that flags are kept per window. It is a
    // child, so it goes when m_window is destroyed.
    HWND other = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 1, 1, m_window, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, ZARVOCLT_GetExtendedFlags(m_window));
    ZARVOCLT_SetExtendedFlags(m_window, 6, 0);
    EXPECT_EQ(6u, ZARVOCLT_GetExtendedFlags(m_window));
    EXPECT_EQ(0u, ZARVOCLT_GetExtendedFlags(other));
    // The help window's hook adds a bit to what is there.
    ZARVOCLT_SetExtendedFlags(m_window, ZARVOCLT_GetExtendedFlags(m_window) | 0x200, 0);
    EXPECT_EQ(0x206u, ZARVOCLT_GetExtendedFlags(m_window));
    ZARVOCLT_SetExtendedFlags(m_window, 0, 0);
    EXPECT_EQ(0u, ZARVOCLT_GetExtendedFlags(m_window));
    EXPECT_EQ(0u, ZARVOCLT_GetExtendedFlags(nullptr));
    ZARVOCLT_SetExtendedFlags(nullptr, 6, 0);  // no window: nothing to keep, and no fault
}

TEST_F(LookWindow, RelaysLeaveMessagesToTheWindow)
{
    ZARVOCLT_HookButtons(m_window);
    ZARVOCLT_HookOnAllChildWindows(m_window);
    UINT messages[] = {WM_INITDIALOG, WM_COMMAND, WM_CTLCOLORDLG, WM_PAINT, WM_HELP, WM_NULL};
    for (UINT message : messages) {
        LRESULT result = 12345;
        // After hooking, every listed message is left to the window's own procedure by both
        // relays.
        EXPECT_FALSE(ZARVOCLT_RelayDialogMessage(m_window, message, 0, 0, &result)) << message;
        EXPECT_FALSE(ZARVOCLT_RelayFrameMessage(m_window, message, 0, 0, &result)) << message;
    }
}

TEST(ZarvocltLook, DialogColourAndBrushAgree)
{
    COLORREF colour = ZARVOCLT_GetSysColor(ZARVOCLT_COLOR_DIALOG);
    HBRUSH brush = ZARVOCLT_GetSysColorBrush(ZARVOCLT_COLOR_DIALOG);
    ASSERT_NE(nullptr, brush);
    // The same handle on every call means the caller must not delete it.
    EXPECT_EQ(brush, ZARVOCLT_GetSysColorBrush(ZARVOCLT_COLOR_DIALOG)) << "one brush, owned by the library";
    LOGBRUSH look{};
    // GetObjectA returns the bytes it filled; a full LOGBRUSH shows the handle is a real brush.
    ASSERT_EQ(int(sizeof look), GetObjectA(brush, sizeof look, &look));
    EXPECT_EQ(UINT(BS_SOLID), look.lbStyle);
    EXPECT_EQ(colour, look.lbColor);
    // Other indexes are the system's.
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), ZARVOCLT_GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetSysColorBrush(COLOR_WINDOW), ZARVOCLT_GetSysColorBrush(COLOR_WINDOW));
}

TEST(ZarvocltLook, ImageListsHoldTheImagesTheDialogsUse)
{
    struct Case {
        const char* label;
        HIMAGELIST (WINAPI* get)();
        int size;
        // The count must exceed this index. For example, 126 needs at least 127 images.
        int highestUsed;
    } cases[] = {
        {"toolbar", ZARVOCLT_GetToolbarImageList, 16, 126},
        {"large symbols", ZARVOCLT_GetLargeSymbolImageList, 32, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HIMAGELIST list = c.get();
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(list, c.get()) << "the same list every time";
        EXPECT_GT(ImageList_GetImageCount(list), c.highestUsed);
        int cx = 0, cy = 0;
        ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
        EXPECT_EQ(c.size, cx);
        EXPECT_EQ(c.size, cy);
    }
    // The two lists are separate objects.
    EXPECT_NE(ZARVOCLT_GetToolbarImageList(), ZARVOCLT_GetLargeSymbolImageList());
}

// What the panel draws of itself: the pixels that differ from the top-left one (the background),
// and the lowest row that holds one.
struct Ink {
    // Starts as no ink, with bottom -1 meaning no inked row.
    int pixels = 0;
    int bottom = -1;
};

Ink InkOf(HWND panel)
{
    RECT client;
    GetClientRect(panel, &client);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made compatible with the screen, not the memory DC. A new memory DC holds only
    // a 1x1 monochrome bitmap, so colours would be lost.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Asks the panel to paint its client area into the memory DC without being shown.
    SendMessageA(panel, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    COLORREF background = GetPixel(dc, 0, 0);
    Ink ink;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x)
            if (GetPixel(dc, x, y) != background) {
                ++ink.pixels;
                // Rows are scanned top to bottom, so the last row assigned is the lowest inked
                // one.
                ink.bottom = y;
            }
    // The old bitmap goes back into the DC before the bitmap is deleted, since a bitmap still
    // selected into a DC cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return ink;
}

int InkedPixels(HWND panel) { return InkOf(panel).pixels; }

TEST_F(LookWindow, HtmlPanelIsAChildShowingItsText)
{
    const char* html = "<html><b>Summary</b><br>3 mails sent";
    RECT rect = {10, 10, 365, 80};
    // The third argument becomes the panel's control id.
    HWND panel = ZARVOCLT_CreateHtmlWindow(m_window, &rect, 1033, html);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(m_window, GetParent(panel));
    EXPECT_EQ(panel, GetDlgItem(m_window, 1033)) << "the panel number is its control id";
    EXPECT_TRUE(GetWindowLongA(panel, GWL_STYLE) & WS_CHILD);
    RECT placed;
    GetWindowRect(panel, &placed);
    // Converts the two corners from screen coordinates to the parent's client coordinates.
    MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(10, placed.left);
    EXPECT_EQ(10, placed.top);
    EXPECT_EQ(365, placed.right);
    EXPECT_EQ(80, placed.bottom);
    char text[128] = {};
    GetWindowTextA(panel, text, sizeof text);
    // The window text keeps the HTML as given, not its plain text.
    EXPECT_STREQ(html, text);

    int inked = InkedPixels(panel);
    EXPECT_GT(inked, 0) << "the text is drawn";
    SetWindowTextA(panel, "<html>");
    // A lone "<html>" is an empty document.
    EXPECT_EQ(0, InkedPixels(panel)) << "an empty document draws nothing";
    SetWindowTextA(panel, "<html><b>Summary</b><br>3 mails sent<br>and a second line of text");
    // The longer text must draw more ink than the first.
    EXPECT_GT(InkedPixels(panel), inked) << "a new text replaces the old one";

    // A second panel beside the first, as the summary has.
    RECT second = {10, 90, 365, 150};
    HWND other = ZARVOCLT_CreateHtmlWindow(m_window, &second, 108, "<html>x");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(other, GetDlgItem(m_window, 108));
}

TEST_F(LookWindow, HtmlPanelNeedsAParentAndARectangle)
{
    RECT rect = {0, 0, 10, 10};
    EXPECT_EQ(nullptr, ZARVOCLT_CreateHtmlWindow(nullptr, &rect, 1033, "<html>x"));
    EXPECT_EQ(nullptr, ZARVOCLT_CreateHtmlWindow(m_window, nullptr, 1033, "<html>x"));
    // A null text still gives a panel, with empty text.
    HWND panel = ZARVOCLT_CreateHtmlWindow(m_window, &rect, 1033, nullptr);
    ASSERT_NE(nullptr, panel);
    EXPECT_EQ(0, GetWindowTextLengthA(panel));
}

TEST_F(LookWindow, LongHtmlWrapsInsideThePanel)
{
    // Words that do not fit go to the next line instead of being cut off at the right: the narrow
    // panel draws about as much as a wide one with the same words, on more lines.
    const char* html = "<html>one two three four five six";
    RECT narrow = {0, 0, 60, 150};
    HWND small = ZARVOCLT_CreateHtmlWindow(m_window, &narrow, 1034, html);
    RECT wide = {0, 0, 1000, 150};
    HWND reference = ZARVOCLT_CreateHtmlWindow(m_window, &wide, 1035, html);
    ASSERT_NE(nullptr, small);
    ASSERT_NE(nullptr, reference);
    Ink wrapped = InkOf(small), oneLine = InkOf(reference);
    ASSERT_GT(oneLine.pixels, 0);
    // The narrow panel must keep at least 95% of the ink. For example, 1000 pixels on one line
    // need at least 950 when wrapped.
    EXPECT_GE(wrapped.pixels, oneLine.pixels * 95 / 100);
    // The lowest inked row must lie more than three times as low as in the one-line panel.
    EXPECT_GT(wrapped.bottom, oneLine.bottom * 3);
}

} // namespace
