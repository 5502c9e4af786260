// The object library's logon warnings go through the client UI library once that is loaded (it is:
// this test program links it), after telling the other windows with "TAPICTRLMSG".
#include <windows.h>

#include <gtest/gtest.h>

#include "core/application.h"
#include "scriptedbox.h"
#include "zarvoclt.h"

namespace {

// Zero until SetUp registers the message; Listen also requires it to be nonzero, so a zero id
// never counts as a broadcast.
UINT g_controlMessage = 0;
int g_broadcasts = 0;
// 99 means no broadcast was seen or no fixture was set; the tests expect 0 or 1, so an unchanged
// 99 fails them.
size_t g_logLinesAtBroadcast = 99;
// Lets the static window procedure reach the running fixture's log; TearDown clears it again.
const ScriptedBoxes* g_boxes = nullptr;

class ClientMessageBox : public ScriptedBoxes {
protected:
    void SetUp() override
    {
        ScriptedBoxes::SetUp();
        // The same name gives the same id in every caller, so the listener recognises the
        // library's broadcast.
        g_controlMessage = RegisterWindowMessageA("TAPICTRLMSG");
        g_broadcasts = 0;
        g_logLinesAtBroadcast = 99;
        g_boxes = this;
        WNDCLASSA listener{};
        listener.lpfnWndProc = Listen;
        listener.hInstance = GetModuleHandleA(nullptr);
        listener.lpszClassName = "ZarvocltTestListener";
        // On later tests the class already exists and RegisterClassA fails, but the class stays
        // registered, so CreateWindowA still finds it.
        RegisterClassA(&listener);
        // A hidden top-level window, as another client program's would be.
        m_window = CreateWindowA("ZarvocltTestListener", "listener", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(nullptr, m_window);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        g_boxes = nullptr;
        ScriptedBoxes::TearDown();
    }

    static LRESULT CALLBACK Listen(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == g_controlMessage && g_controlMessage) {
            ++g_broadcasts;
            // The number of log lines at broadcast time shows the order: 0 means the box had not
            // been logged yet.
            g_logLinesAtBroadcast = g_boxes ? g_boxes->LogLines().size() : 99;
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
};

TEST_F(ClientMessageBox, BroadcastsFirstThenAsksTheClientLibrary)
{
    ASSERT_NE(nullptr, GetModuleHandleA("zarvoclt.dll"));
    // The one scripted line answers the box with 2, which is IDCANCEL.
    Script("2\n");
    EXPECT_EQ(IDCANCEL, knapi::ShowClientMessageBox(m_window, "Password expires soon.", "Norix", MB_OKCANCEL));
    EXPECT_EQ(1, g_broadcasts);
    EXPECT_EQ(0u, g_logLinesAtBroadcast) << "the box came before the broadcast";
    std::vector<std::string> expected = {"Norix\tPassword expires soon.\t0x1\t2"};
    EXPECT_EQ(expected, LogLines());
}

TEST_F(ClientMessageBox, EveryBoxBroadcastsAgain)
{
    Script("1\n1\n");
    knapi::ShowClientMessageBox(nullptr, "one", "Norix", MB_OK);
    knapi::ShowClientMessageBox(nullptr, "two", "Norix", MB_ICONEXCLAMATION);
    EXPECT_EQ(2, g_broadcasts);
    // The second broadcast sees the first box's line already logged, so the last value recorded is
    // 1.
    EXPECT_EQ(1u, g_logLinesAtBroadcast);
    EXPECT_EQ(2u, LogLines().size());
}

} // namespace
