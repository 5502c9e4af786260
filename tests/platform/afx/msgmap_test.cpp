// Message maps: which handler a message reaches, through base maps, command ranges, notifications
// reflected to the control first, and the window's own procedure for the rest.
#include "afx.h"
#include "testapp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Each handler appends a label here, and the tests compare the whole sequence. That checks which
// handlers ran, in what order, and that no other handler ran.
std::vector<std::string> g_calls;

// A plain window class whose procedure counts what reaches it past the message map.
int g_defaultCalls = 0;
// Only WM_APP + 50 is counted and answered with 77, and everything else goes to DefWindowProcA. A
// result of 77 therefore shows that a message passed the message map and reached the window's own
// procedure.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 50)
    {
        ++g_defaultCalls;
        return 77;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

const char* PlainClass()
{
    // The class is registered on the first call only; later calls just return its name.
    static bool registered = false;
    if (!registered)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "AfxTestPlain";
        RegisterClassA(&wc);
        registered = true;
    }
    return "AfxTestPlain";
}

// Command 100 exists only in this map and 101 exists here and in the derived map. CDerivedWnd
// inherits all three entries because its map names CBaseWnd as its base.
class CBaseWnd : public CWnd
{
public:
    afx_msg void OnBaseCommand() { g_calls.push_back("base 100"); }
    afx_msg void OnOverridden() { g_calls.push_back("base 101"); }
    afx_msg void OnTimer(UINT_PTR id) { g_calls.push_back("timer " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
    ON_COMMAND(100, OnBaseCommand)
    ON_COMMAND(101, OnOverridden)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd
{
public:
    afx_msg void OnDerived101() { g_calls.push_back("derived 101"); }
    afx_msg void OnRange() { g_calls.push_back("range"); }
    afx_msg void OnClicked() { g_calls.push_back("clicked 300"); }
    afx_msg void OnChanged() { g_calls.push_back("changed 300"); }
    // Returns a distinctive value so the test can see that an ON_MESSAGE handler's result becomes
    // SendMessage's result.
    afx_msg LRESULT OnPrivate(WPARAM w, LPARAM l)
    {
        g_calls.push_back("private " + std::to_string(w) + "," + std::to_string(l));
        return 2024;
    }
    afx_msg void OnSize(UINT type, int cx, int cy)
    {
        g_calls.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + "x" + std::to_string(cy));
    }
    // Writes into the caller's structure, which proves that lParam arrived as the MINMAXINFO
    // pointer.
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* info)
    {
        info->ptMinTrackSize.x = 400;
        g_calls.push_back("minmax");
    }
    // Builds a handle from a fixed number; the test expects that same number back as the
    // WM_QUERYDRAGICON result.
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(static_cast<INT_PTR>(0x1234)); }
    afx_msg void OnLButtonDblClk(UINT flags, CPoint point)
    {
        g_calls.push_back("dblclk " + std::to_string(point.x) + "," + std::to_string(point.y));
    }
    // Serves both ON_NOTIFY entries, for ids 400 and 401. The 5 written to result becomes the
    // WM_NOTIFY return value, which tells the parent's handling apart from the control's reflected
    // 1.
    afx_msg void OnItemChanged(NMHDR* header, LRESULT* result)
    {
        g_calls.push_back("parent notify " + std::to_string(header->idFrom));
        *result = 5;
    }
    afx_msg BOOL OnHelpInfo(HELPINFO*)
    {
        g_calls.push_back("help");
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

// The derived map is searched before CBaseWnd's, so 101 reaches OnDerived101. ON_BN_CLICKED and
// ON_EN_CHANGE share id 300 and are told apart only by the notification code in the high word of
// wParam.
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
    ON_COMMAND(101, OnDerived101)
    ON_COMMAND_RANGE(200, 210, OnRange)
    ON_BN_CLICKED(300, OnClicked)
    ON_EN_CHANGE(300, OnChanged)
    ON_MESSAGE(WM_APP + 1, OnPrivate)
    ON_WM_SIZE()
    ON_WM_GETMINMAXINFO()
    ON_WM_QUERYDRAGICON()
    ON_WM_LBUTTONDBLCLK()
    ON_NOTIFY(LVN_ITEMCHANGED, 400, OnItemChanged)
    ON_NOTIFY(NM_CLICK, 401, OnItemChanged)
    ON_WM_HELPINFO()
END_MESSAGE_MAP()

// A control that handles its own click before the parent sees it.
class CReflectingCtrl : public CWnd
{
public:
    // Setting 1 lets the test tell the reflected handling from the parent's entry for the same id,
    // which would give 5.
    afx_msg void OnClick(NMHDR* header, LRESULT* result)
    {
        g_calls.push_back("reflected click");
        *result = 1;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectingCtrl, CWnd)
    ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
END_MESSAGE_MAP()

class MessageMapTest : public ::testing::Test
{
protected:
    // The window is created with the plain class and then subclassed, so its messages pass through
    // CDerivedWnd's map before PlainProc. g_calls is cleared again afterwards, so that messages
    // sent while subclassing do not appear in a test's expected list.
    void SetUp() override
    {
        g_calls.clear();
        g_defaultCalls = 0;
        hwnd = CreateWindowExA(0, PlainClass(), "test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, hwnd);
        ASSERT_TRUE(wnd.SubclassWindow(hwnd));
        g_calls.clear();
    }
    // A test may already have destroyed the window, hence the IsWindow check.
    void TearDown() override
    {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    // Packs the id into the low word and the notification code into the high word of wParam, with
    // the control in lParam. The defaults (code 0, no control) make it a plain command with no
    // sending control.
    LRESULT Command(UINT id, UINT code = 0, HWND control = nullptr)
    {
        return SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
    }
    HWND hwnd = nullptr;
    CDerivedWnd wnd;
};

// 205 falls inside 200..210, while 211 and BN_DOUBLECLICKED have no entry, so they add nothing to
// g_calls.
TEST_F(MessageMapTest, CommandsReachTheMostDerivedHandler)
{
    HWND button = CreateWindowExA(0, "BUTTON", "b", WS_CHILD, 0, 0, 10, 10, hwnd, reinterpret_cast<HMENU>(300),
                                  nullptr, nullptr);
    Command(100);                      // only in the base map
    Command(101);                      // the derived map wins
    Command(205);                      // inside the range
    Command(211);                      // outside: nobody
    Command(300, BN_CLICKED, button);  // control notifications by code
    Command(300, EN_CHANGE, button);
    Command(300, BN_DOUBLECLICKED, button);  // no entry for this code
    EXPECT_EQ((std::vector<std::string>{"base 100", "derived 101", "range", "clicked 300", "changed 300"}), g_calls);
}

TEST_F(MessageMapTest, WindowMessagesCarryTheirArguments)
{
    EXPECT_EQ(2024, SendMessageA(hwnd, WM_APP + 1, 7, 9));
    SendMessageA(hwnd, WM_TIMER, 3, 0);
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(320, 240));
    MINMAXINFO info = {};
    SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(400, info.ptMinTrackSize.x);
    EXPECT_EQ(0x1234, SendMessageA(hwnd, WM_QUERYDRAGICON, 0, 0));
    // MAKELPARAM(-3, 12) stores -3 as the low word 0xFFFD. The handler sees -3, so the point is
    // unpacked with its sign.
    SendMessageA(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(-3, 12));
    EXPECT_EQ((std::vector<std::string>{"private 7,9", "timer 3", "size 0 320x240", "minmax", "dblclk -3,12"}),
              g_calls);
}

TEST_F(MessageMapTest, UnmappedMessagesGoToTheWindowsOwnProcedure)
{
    // No map has an entry for WM_APP + 50, so it falls through to PlainProc exactly once.
    EXPECT_EQ(77, SendMessageA(hwnd, WM_APP + 50, 0, 0));
    EXPECT_EQ(1, g_defaultCalls);
    EXPECT_TRUE(g_calls.empty());
    // Text goes through unchanged.
    wnd.SetWindowText("changed");
    CString text;
    wnd.GetWindowText(text);
    EXPECT_STREQ("changed", text);
}

TEST_F(MessageMapTest, NotificationsAreReflectedToTheControlFirst)
{
    // The child uses the plain class with control id 401, matching the parent's
    // ON_NOTIFY(NM_CLICK, 401) entry, so reflection is tested against a competing parent entry.
    HWND child = CreateWindowExA(0, PlainClass(), "c", WS_CHILD, 0, 0, 10, 10, hwnd, reinterpret_cast<HMENU>(401),
                                 nullptr, nullptr);
    CReflectingCtrl control;
    ASSERT_TRUE(control.SubclassWindow(child));

    NMHDR click = {child, 401, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(1, SendMessageA(hwnd, WM_NOTIFY, 401, reinterpret_cast<LPARAM>(&click)));
    // The parent's own entry for another code and control.
    NMHDR changed = {child, 400, static_cast<UINT>(LVN_ITEMCHANGED)};
    EXPECT_EQ(5, SendMessageA(hwnd, WM_NOTIFY, 400, reinterpret_cast<LPARAM>(&changed)));
    EXPECT_EQ((std::vector<std::string>{"reflected click", "parent notify 400"}), g_calls);

    // Once the control is gone, its binding is gone and the parent handles the click.
    DestroyWindow(child);
    // Destroying the child clears the control's handle, so the next notification finds no object
    // to reflect to.
    EXPECT_EQ(nullptr, control.m_hWnd);
    g_calls.clear();
    // The header still names the destroyed handle; the parent's entry for 401 now answers with 5.
    NMHDR orphan = {child, 401, static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(5, SendMessageA(hwnd, WM_NOTIFY, 401, reinterpret_cast<LPARAM>(&orphan)));
    EXPECT_EQ((std::vector<std::string>{"parent notify 401"}), g_calls);
}

TEST_F(MessageMapTest, BindingEndsWithTheWindow)
{
    // FromHandlePermanent finds only objects bound by subclassing or attaching. After
    // DestroyWindow, both the object's handle and that binding are gone.
    EXPECT_EQ(&wnd, CWnd::FromHandlePermanent(hwnd));
    EXPECT_EQ(&wnd, CWnd::FromHandle(hwnd));
    DestroyWindow(hwnd);
    EXPECT_EQ(nullptr, wnd.m_hWnd);
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(hwnd));
}

TEST_F(MessageMapTest, AttachNamesAForeignWindowWithoutTakingIt)
{
    HWND other = CreateWindowExA(0, PlainClass(), "other", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
    {
        CWnd owner;
        ASSERT_TRUE(owner.Attach(other));
        EXPECT_EQ(&owner, CWnd::FromHandle(other));
        // Attach binds the object without replacing the procedure, so PlainProc still answers.
        EXPECT_EQ(77, SendMessageA(other, WM_APP + 50, 0, 0));   // still its own procedure
        EXPECT_EQ(other, owner.Detach());
    }
    EXPECT_TRUE(IsWindow(other));   // detached: the window survives its object
    // With no permanent object, FromHandle supplies a temporary one. It returns the same object
    // again while FromHandlePermanent stays null.
    CWnd* temporary = CWnd::FromHandle(other);
    ASSERT_NE(nullptr, temporary);
    EXPECT_EQ(other, temporary->m_hWnd);
    EXPECT_EQ(temporary, CWnd::FromHandle(other));
    EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(other));
    DestroyWindow(other);
}

TEST_F(MessageMapTest, ApplicationTakesCommandsTheWindowLeaves)
{
    // ID_HELP is in no window map: it reaches the application's OnHelp, which asks the active
    // window for help.
    ShowWindow(hwnd, SW_SHOW);
    // The help request goes to the active window, so the window is activated first and the ASSERT
    // stops the test if activation failed.
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    ASSERT_EQ(hwnd, GetActiveWindow());
    g_calls.clear();
    Command(ID_HELP);
    // The single "help" entry comes from OnHelpInfo, which shows that the application's help
    // reached this window as a help message.
    EXPECT_EQ((std::vector<std::string>{"help"}), g_calls);
}
} // namespace
