// The device's end of the link sends each frame at once: every item is a small header, its payload
// and the desktop's answer, and Nagle's algorithm would hold each payload back until the desktop had
// acknowledged the header (tens of milliseconds per item).
#include <gtest/gtest.h>

#include "devicelink.h"

namespace {

TEST(DeviceLinkSocket, SendsEachFrameWithoutWaitingForAnAcknowledgement)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    ASSERT_TRUE(g_socket->CreateSoc());
    BOOL noDelay = FALSE;
    int size = sizeof noDelay;
    EXPECT_EQ(getsockopt(g_socket->ConnectedSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size),
              0);
    EXPECT_TRUE(noDelay);
    g_socket->CloseAll();
    WSACleanup();
}

} // namespace
