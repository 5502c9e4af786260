// The listening side of the device link and the receive loop, over loopback. Each test listens on a
// port the system picks, so these tests never meet a run on the protocol's own port.
#include "afx.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/settings_guards.h"
#include "itemframes.h"
#include "linkkeepalive.h"
#include "mysocket.h"
#include "runcontext.h"
#include "runstate.h"
#include "settings.h"
#include "trace.h"
#include "tracecapture.h"

using testsupport::ReadAll;
using testsupport::RegistryTreeGuard;
using testsupport::TempFolder;
using testsupport::TraceCapture;

namespace {

// Message boxes answered with OK and logged.
class BoxLog {
public:
    explicit BoxLog(const std::string& folder) : m_log(folder + "\\boxes.log"), m_script(folder + "\\answers.txt")
    {
        testsupport::WriteAll(m_script, "1\r\n1\r\n1\r\n");
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", m_script.c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", m_log.c_str());
    }
    ~BoxLog()
    {
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
    }
    std::string Text() const { return ReadAll(m_log); }

private:
    std::string m_log, m_script;
};

class Winsock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(StartWinsock(), 0); }
    static void TearDownTestSuite() { WSACleanup(); }
};

u_short ListeningPort(SOCKET s)
{
    sockaddr_in a = {};
    int length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// Listens like a run does, but on a free port.
bool Listen(CMySocket& link)
{
    if (!link.CreateSoc()) return false;
    link.ListenPort = 0;
    return link.BindSoc() && link.ListenSoc();
}

// A peer connecting from `from` to `to`; INVALID_SOCKET when the connection is refused.
SOCKET Connect(const char* from, const char* to, u_short port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(from);
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = inet_addr(to);
    if (connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == SOCKET_ERROR) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void SendAll(SOCKET s, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = send(s, reinterpret_cast<const char*>(bytes.data()) + done, static_cast<int>(bytes.size() - done), 0);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
}

// True when the server ended the connection (orderly or by reset) within a few seconds.
bool ClosedByServer(SOCKET s)
{
    DWORD timeout = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char byte;
    const int n = recv(s, &byte, 1, 0);
    return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAETIMEDOUT);
}

TEST_F(Winsock, ListensOnlyOnTheLinkAddressAndRefusesOtherPeers)
{
    TraceCapture trace;
    CMySocket link;
    ASSERT_TRUE(Listen(link));
    EXPECT_EQ(link.BindAddress.sin_addr.s_addr, inet_addr("127.0.0.1"));
    const u_short port = ListeningPort(link.ListenSocket);

    // Another local address of this computer does not reach the listener at all.
    EXPECT_EQ(Connect(nullptr, "127.0.0.2", port), INVALID_SOCKET);

    // A peer from another address reaches it but is turned away, and the wait goes on.
    SOCKET stranger = Connect("127.0.0.2", "127.0.0.1", port);
    ASSERT_NE(stranger, INVALID_SOCKET);
    auto accepted = std::async(std::launch::async, [&] { return link.AcceptSoc(); });
    EXPECT_TRUE(ClosedByServer(stranger));
    closesocket(stranger);
    EXPECT_EQ(accepted.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "still waiting for the device";

    SOCKET device = Connect("127.0.0.1", "127.0.0.1", port);
    ASSERT_NE(device, INVALID_SOCKET);
    EXPECT_EQ(accepted.get(), 1);
    EXPECT_EQ(link.PeerAddress.sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_NE(link.ConnectedSocket, INVALID_SOCKET);
    EXPECT_NE(trace.Text().find("AcceptSoc refused 127.0.0.2\r\n"), std::string::npos) << trace.Text();
    closesocket(device);
    link.CloseAll();
    EXPECT_EQ(link.ListenSocket, INVALID_SOCKET);
    EXPECT_EQ(link.ConnectedSocket, INVALID_SOCKET);
}

TEST_F(Winsock, WaitForTheDeviceEndsAfterTheTimeOut)
{
    TraceCapture trace;
    CMySocket link;
    ASSERT_TRUE(Listen(link));
    link.AcceptTimeout = 300;
    const DWORD started = GetTickCount();
    EXPECT_EQ(link.AcceptSoc(), 0);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(GetTickCount() - started, 250u);
    EXPECT_EQ(link.ConnectedSocket, INVALID_SOCKET);
    EXPECT_NE(trace.Text().find("AcceptSoc failed 10060\r\n"), std::string::npos) << trace.Text();
    link.CloseAll();
}

TEST_F(Winsock, CloseAllEndsAWaitingAccept)
{
    CMySocket link;
    ASSERT_TRUE(Listen(link));
    auto accepted = std::async(std::launch::async, [&] { return link.AcceptSoc(); });
    Sleep(100);
    link.CloseAll();
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(accepted.get(), 0);
}

// The desktop ends the connection first, so the connection lingers in TIME_WAIT on the listening
// port; the next run listens on the same port at once.
TEST_F(Winsock, NextRunListensOnThePortAfterTheDesktopClosedFirst)
{
    TraceCapture trace;
    CMySocket link;
    ASSERT_TRUE(Listen(link));
    const u_short port = ListeningPort(link.ListenSocket);
    SOCKET device = Connect("127.0.0.1", "127.0.0.1", port);
    ASSERT_NE(device, INVALID_SOCKET);
    ASSERT_EQ(link.AcceptSoc(), 1);
    auto closed = std::async(std::launch::async, [&] { link.CloseAll(); });
    EXPECT_TRUE(ClosedByServer(device));
    closesocket(device);
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(15)), std::future_status::ready);

    const DWORD started = GetTickCount();
    ASSERT_TRUE(link.CreateSoc());
    link.ListenPort = port;
    EXPECT_TRUE(link.BindSoc()) << trace.Text();
    EXPECT_TRUE(link.ListenSoc());
    EXPECT_LT(GetTickCount() - started, 1000u) << "no wait for a port that is free";
    SOCKET again = Connect("127.0.0.1", "127.0.0.1", port);
    EXPECT_NE(again, INVALID_SOCKET);
    EXPECT_EQ(link.AcceptSoc(), 1);
    closesocket(again);
    link.CloseAll();
    EXPECT_EQ(trace.Text().find("BindSoc failed"), std::string::npos) << trace.Text();
}

// A run that ended without closing its listener does not keep the next run from the port; a port
// that another listener holds still fails, after a bounded wait.
TEST_F(Winsock, ListenerLeftByTheLastRunGivesWayAndAForeignOneDoesNot)
{
    TraceCapture trace;
    CMySocket link;
    ASSERT_TRUE(Listen(link));
    const u_short port = ListeningPort(link.ListenSocket);
    ASSERT_TRUE(link.CreateSoc());
    link.ListenPort = port;
    EXPECT_TRUE(link.BindSoc()) << trace.Text();
    EXPECT_TRUE(link.ListenSoc());

    CMySocket other;
    ASSERT_TRUE(other.CreateSoc());
    other.ListenPort = port;
    const DWORD started = GetTickCount();
    EXPECT_FALSE(other.BindSoc());
    EXPECT_GE(GetTickCount() - started, 4000u);
    EXPECT_NE(trace.Text().find("BindSoc failed 10048"), std::string::npos) << trace.Text();
    other.CloseAll();

    // The holder closes while the next one waits: the next one gets the port.
    ASSERT_TRUE(other.CreateSoc());
    other.ListenPort = port;
    auto bound = std::async(std::launch::async, [&] { return other.BindSoc(); });
    Sleep(600);
    link.CloseAll();
    EXPECT_EQ(bound.get(), 1);
    other.CloseAll();
}

TEST_F(Winsock, LinkSettingsComeFromTheRegistry)
{
    RegistryTreeGuard guard(HKEY_CURRENT_USER, SettingsKey);
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    CMySocket link;
    LoadLinkSettings(link);
    EXPECT_EQ(link.ListenAddress.s_addr, inet_addr("127.0.0.1")) << "loopback without a setting";
    EXPECT_EQ(link.DevicePeer.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(link.AcceptTimeout, 120000u);
    EXPECT_EQ(link.SilenceLimit, 180000u) << "the device program's own limit";

    const char address[] = "169.254.2.2";
    RegSetValueExA(key, "DeviceLinkAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(address), sizeof address);
    const DWORD seconds = 7;
    RegSetValueExA(key, "DeviceLinkTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds);
    const DWORD silence = 9;
    RegSetValueExA(key, "DeviceSilenceLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&silence), sizeof silence);
    LoadLinkSettings(link);
    EXPECT_EQ(link.ListenAddress.s_addr, inet_addr("169.254.2.2"));
    EXPECT_EQ(link.DevicePeer.s_addr, inet_addr("169.254.2.2")) << "the peer follows the link address";
    EXPECT_EQ(link.AcceptTimeout, 7000u);
    EXPECT_EQ(link.SilenceLimit, 9000u);

    const char peer[] = "169.254.2.1";
    RegSetValueExA(key, "DevicePeerAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(peer), sizeof peer);
    LoadLinkSettings(link);
    EXPECT_EQ(link.DevicePeer.s_addr, inet_addr("169.254.2.1"));

    const char bad[] = "handheld";
    RegSetValueExA(key, "DeviceLinkAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(bad), sizeof bad);
    const char any[] = "0.0.0.0";
    RegSetValueExA(key, "DevicePeerAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(any), sizeof any);
    LoadLinkSettings(link);
    EXPECT_EQ(link.ListenAddress.s_addr, inet_addr("127.0.0.1")) << "never all addresses, never a name";
    EXPECT_EQ(link.DevicePeer.s_addr, inet_addr("127.0.0.1"));
    RegCloseKey(key);
}

// A handheld that goes silent without closing the connection, as one switched off in its cradle, ends
// the desktop's wait after the limit, as a closed connection would: whether the desktop waits for its
// word or for it to take what it is sent. The link then counts as lost, and the steps still to come
// fail at once instead of waiting out the limit again.
TEST_F(Winsock, ASilentDeviceEndsTheWaitAfterTheLimit)
{
    for (bool receiving : {true, false}) {
        SCOPED_TRACE(receiving ? "waiting for its word" : "waiting for it to take data");
        TraceCapture trace;
        CMySocket link;
        ASSERT_TRUE(Listen(link));
        link.SilenceLimit = 1000;
        SOCKET device = Connect("127.0.0.1", "127.0.0.1", ListeningPort(link.ListenSocket));
        ASSERT_NE(device, INVALID_SOCKET);
        ASSERT_EQ(link.AcceptSoc(), 1);
        EXPECT_FALSE(link.LinkLost());
        int error = 0;
        if (receiving) {
            SendAll(device, std::vector<uint8_t>(3, 7));
            uint8_t buffer[28];
            EXPECT_EQ(link.RecvDataEx(buffer, 28), 0);
            error = WSAGetLastError();
            EXPECT_NE(trace.Text().find("CMySocket::RecvDataEx failed: the device program said nothing for 1 s"),
                      std::string::npos)
                << trace.Text();
        } else {
            // More than any socket buffer holds.
            const std::vector<uint8_t> data(64 << 20, 1);
            EXPECT_EQ(link.SendDataEx(data.data(), static_cast<int>(data.size())), 0);
            error = WSAGetLastError();
            EXPECT_NE(trace.Text().find("CMySocket::SendDataEx failed: the device program took nothing for 1 s"),
                      std::string::npos)
                << trace.Text();
        }
        EXPECT_EQ(error, WSAETIMEDOUT);
        EXPECT_TRUE(link.LinkLost());
        uint8_t byte = 0;
        EXPECT_EQ(link.SendDataEx(&byte, 1), 0);
        EXPECT_EQ(link.RecvDataEx(&byte, 1), 0);
        EXPECT_NE(trace.Text().find("CMySocket::SendDataEx failed: the connection is lost"), std::string::npos);
        EXPECT_NE(trace.Text().find("CMySocket::RecvDataEx failed: the connection is lost"), std::string::npos);
        closesocket(device);
        link.CloseAll();
    }
}

// A connected pair: `link` accepted `peer`.
class LinkPair : public Winsock {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Listen(m_link));
        peer = Connect("127.0.0.1", "127.0.0.1", ListeningPort(m_link.ListenSocket));
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_EQ(m_link.AcceptSoc(), 1);
    }
    void TearDown() override
    {
        if (peer != INVALID_SOCKET) closesocket(peer);
        m_link.CloseAll();
    }
    CMySocket& Link() { return m_link; }
    SOCKET peer = INVALID_SOCKET;

private:
    CMySocket m_link;
};

// Frames sent back to back arrive in one piece; each receive still gets exactly its own bytes, whether
// it is smaller than what came, spans what came and what follows, or is large enough to bypass the
// read-ahead.
TEST_F(LinkPair, ReceivesEachCountOfABurstInOrder)
{
    const int sizes[] = {28, 5, 1, 40000, 3, 28, 17000, 2};
    std::vector<uint8_t> burst;
    for (int size : sizes)
        for (int i = 0; i < size; ++i) burst.push_back(static_cast<uint8_t>(burst.size() * 7 + size));
    std::thread writer([&] { SendAll(peer, burst); });
    size_t at = 0;
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> got(size);
        ASSERT_EQ(Link().RecvDataEx(got.data(), size), size);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), burst.begin() + at));
        at += size;
    }
    writer.join();
    // Nothing more is kept: the peer's close is seen as such.
    closesocket(peer);
    peer = INVALID_SOCKET;
    uint8_t one;
    EXPECT_EQ(Link().RecvDataEx(&one, 1), 0);
}

TEST_F(LinkPair, ReceivesExactCountsAcrossPieces)
{
    TraceCapture trace;
    std::thread writer([&] {
        SendAll(peer, std::vector<uint8_t>(10, 1));
        Sleep(200);
        SendAll(peer, std::vector<uint8_t>(18, 2));
    });
    uint8_t buffer[28] = {};
    EXPECT_EQ(Link().RecvDataEx(buffer, 28), 28);
    writer.join();
    EXPECT_EQ(buffer[9], 1);
    EXPECT_EQ(buffer[10], 2);
    EXPECT_NE(trace.Text().find("CMySocket::RecvDataEx Size 10/28\r\n"), std::string::npos) << trace.Text();

    EXPECT_EQ(Link().SendDataEx(buffer, 0), 0);
    EXPECT_EQ(Link().SendDataEx(buffer, 28), 28);
    uint8_t echoed[28];
    EXPECT_EQ(recv(peer, reinterpret_cast<char*>(echoed), 28, MSG_WAITALL), 28);
    EXPECT_EQ(0, memcmp(buffer, echoed, 28));
}

// Every item is a small header, its payload and an answer: Nagle's algorithm would hold each payload
// back until the device had acknowledged the header, tens of milliseconds per item.
TEST_F(LinkPair, TheAcceptedConnectionSendsWithoutWaitingForAnAcknowledgement)
{
    BOOL noDelay = FALSE;
    int size = sizeof noDelay;
    ASSERT_EQ(getsockopt(Link().ConnectedSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size),
              0);
    EXPECT_TRUE(noDelay);
}

TEST_F(LinkPair, PeerClosingMidwayGivesTheShortCount)
{
    TraceCapture trace;
    SendAll(peer, std::vector<uint8_t>(10, 1));
    closesocket(peer);
    peer = INVALID_SOCKET;
    uint8_t buffer[28];
    EXPECT_EQ(Link().RecvDataEx(buffer, 28), 10);
    EXPECT_NE(trace.Text().find("connection closed"), std::string::npos) << trace.Text();
}

// ---- the receive loop on the program's own socket

class ReceiveLoop : public Winsock {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Listen(DeviceSocket));
        peer = Connect("127.0.0.1", "127.0.0.1", ListeningPort(DeviceSocket.ListenSocket));
        ASSERT_NE(peer, INVALID_SOCKET);
        ASSERT_EQ(DeviceSocket.AcceptSoc(), 1);
        ReceiveDoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ErrorFlag = 0;
    }
    void TearDown() override
    {
        ClosePeer();
        DeviceSocket.CloseAll();
        CloseHandle(ReceiveDoneEvent);
        ReceiveDoneEvent = nullptr;
        ErrorFlag = 0;
    }
    void ClosePeer()
    {
        if (peer != INVALID_SOCKET) closesocket(peer);
        peer = INVALID_SOCKET;
    }
    bool DoneSignalled() const { return WaitForSingleObject(ReceiveDoneEvent, 0) == WAIT_OBJECT_0; }

    SOCKET peer = INVALID_SOCKET;
};

// While the handheld waits on the desktop between phases, the desktop says now and then that it is
// still there, in the form of what the handheld waits for: an item header of the keep-alive kind with
// no payload, or an ID-file header of the keep-alive code and size 0. Nothing else goes, and once
// stopped nothing more; the end of the link stops them too.
TEST_F(ReceiveLoop, KeepAlivesGoInTheFormTheHandheldWaitsForUntilStopped)
{
    std::vector<uint8_t> itemHeader(28, 0);
    std::fill(itemHeader.begin() + 4, itemHeader.begin() + 8, uint8_t(0xFF));
    const struct {
        const char* name;
        KeepAliveForm form;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"item header", KeepAliveForm::ItemHeader, itemHeader},
        {"file header", KeepAliveForm::FileHeader, {0xFF, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int size = static_cast<int>(c.bytes.size());
        StartLinkKeepAlive(DeviceSocket, c.form, 30);
        std::vector<uint8_t> got(3 * c.bytes.size());
        for (int at = 0, n = 0; at < 3 * size; at += n)
            ASSERT_GT(n = recv(peer, reinterpret_cast<char*>(got.data()) + at, 3 * size - at, 0), 0);
        StopLinkKeepAlive();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), got.begin() + i * size)) << "keep-alive " << i;
        // What was on its way when Stop came is whole; after it, nothing.
        std::vector<uint8_t> rest;
        u_long pending = 0;
        for (int quiet = 0; quiet < 10; ++quiet) {
            Sleep(30);
            ioctlsocket(peer, FIONREAD, &pending);
            if (pending == 0) continue;
            std::vector<uint8_t> more(pending);
            ASSERT_EQ(recv(peer, reinterpret_cast<char*>(more.data()), static_cast<int>(pending), 0),
                      static_cast<int>(pending));
            rest.insert(rest.end(), more.begin(), more.end());
            quiet = 0;
        }
        EXPECT_EQ(0u, rest.size() % c.bytes.size()) << rest.size() << " bytes after the stop";
        EXPECT_LE(rest.size(), c.bytes.size()) << "keep-alives went on after the stop";
    }
    // The end of the link ends them: the next run's connection gets none.
    StartLinkKeepAlive(DeviceSocket, KeepAliveForm::ItemHeader, 30);
    DeviceSocket.CloseAll();
    ClosePeer();
    ASSERT_TRUE(Listen(DeviceSocket));
    peer = Connect("127.0.0.1", "127.0.0.1", ListeningPort(DeviceSocket.ListenSocket));
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_EQ(DeviceSocket.AcceptSoc(), 1);
    Sleep(200);
    u_long pending = 1;
    ioctlsocket(peer, FIONREAD, &pending);
    EXPECT_EQ(0u, pending);
}

std::vector<uint8_t> SyncTimes()
{
    std::vector<uint8_t> bytes;
    for (uint8_t i = 1; i <= 7; ++i) {
        for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(i * 16 + b));
    }
    return bytes;
}

std::vector<uint8_t> Header(uint32_t payload, uint32_t kind, int32_t total, uint32_t stampLow, uint32_t stampHigh)
{
    ItemHeader h = {};
    h.PayloadSize = payload;
    h.ItemKind = kind;
    h.TotalCount = total;
    h.KindCount = total;
    h.TimeStampLow = stampLow;
    h.TimeStampHigh = stampHigh;
    std::vector<uint8_t> bytes(28);
    EncodeItemHeader(h, bytes.data());
    return bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

TEST_F(ReceiveLoop, NothingToSendEndsThePhaseAndKeepsTheTimes)
{
    std::vector<uint8_t> wire = SyncTimes();
    Append(wire, Header(0, 0, 0, 0x11111111, 0x01d00000));
    SendAll(peer, wire);
    EXPECT_EQ(ReceiveThread(nullptr), 1u);
    EXPECT_TRUE(DoneSignalled());
    EXPECT_EQ(ErrorFlag, 0);
    EXPECT_EQ(DeviceRunTime.dwLowDateTime, 0x11111111u);
    EXPECT_EQ(DeviceRunTime.dwHighDateTime, 0x01d00000u);
    EXPECT_EQ(LastSyncTimes[SyncTimeInbox].dwLowDateTime, 0x13121110u);
    EXPECT_EQ(LastSyncTimes[SyncTimeDates].dwHighDateTime, 0x77767574u);
}

TEST_F(ReceiveLoop, UnknownKindsCountAsFramesAndNothingBeyondTheTotalIsRead)
{
    std::vector<uint8_t> wire = SyncTimes();
    for (int frame = 0; frame < 3; ++frame) {
        Append(wire, Header(10, 9, 2, 100 + frame, 0));
        Append(wire, std::vector<uint8_t>(10, static_cast<uint8_t>(frame)));
    }
    SendAll(peer, wire);
    EXPECT_EQ(ReceiveThread(nullptr), 1u);
    EXPECT_EQ(ErrorFlag, 0);
    EXPECT_EQ(DeviceRunTime.dwLowDateTime, 101u) << "the time stamp of the last header read";
    // The third frame is still waiting on the connection.
    uint8_t rest[38];
    EXPECT_EQ(DeviceSocket.RecvDataEx(rest, 38), 38);
    EXPECT_EQ(rest[20], 102);
    EXPECT_EQ(rest[37], 2);
}

TEST_F(ReceiveLoop, BrokenTransmissionsFailTheRun)
{
    const struct {
        const char* name;
        std::vector<uint8_t> afterTimes;
        bool times;  // the synchronisation times are sent whole
        const char* trace;
    } cases[] = {
        {"header cut short", std::vector<uint8_t>(10, 0), true, "ReceiveThread header cut short 10/28\r\n"},
        {"times cut short", {}, false, "ReceiveThread failed 1\r\n"},
        {"payload shorter than announced", {}, true, "ReceiveThread failed 8\r\n"},
        {"empty payload", {}, true, "ReceiveThread failed 2\r\n"},
        {"payload just above the link's bound", {}, true,
         "ReceiveThread: a frame of 67108865 bytes is above the link's bound of 67108864 bytes\r\n"},
        {"a later header with another total", {}, true, "ReceiveThread total count 3, the transmission's is 2\r\n"},
        {"a total below 0", {}, true, "ReceiveThread total count -1, the transmission's is -1\r\n"},
        {"nothing to send after a frame", {}, true, "ReceiveThread total count 0, the transmission's is 2\r\n"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].name);
        if (i > 0) {
            TearDown();
            SetUp();
        }
        TraceCapture trace;
        BoxLog boxes(trace.Folder());
        std::vector<uint8_t> wire = SyncTimes();
        if (!cases[i].times) wire.resize(20);
        Append(wire, cases[i].afterTimes);
        if (i == 2) {
            Append(wire, Header(100, 2, 1, 0, 0));
            Append(wire, std::vector<uint8_t>(40, 7));
        }
        if (i == 3) Append(wire, Header(0, 2, 1, 0, 0));
        if (i == 4) Append(wire, Header(MaxItemPayload + 1, 1, 1, 0, 0));
        // Frames of a kind that is passed over, so that only the totals decide.
        if (i == 5 || i == 7) {
            Append(wire, Header(10, 9, 2, 0, 0));
            Append(wire, std::vector<uint8_t>(10, 1));
            Append(wire, Header(i == 5 ? 10 : 0, i == 5 ? 9 : 0, i == 5 ? 3 : 0, 0, 0));
            if (i == 5) Append(wire, std::vector<uint8_t>(10, 2));
        }
        if (i == 6) {
            Append(wire, Header(10, 9, -1, 0, 0));
            Append(wire, std::vector<uint8_t>(10, 1));
        }
        SendAll(peer, wire);
        // A peer that closes: nothing more comes. The over-limit frame and the wrong totals are
        // refused with the peer still connected, before anything is read for them.
        if (i < 4) ClosePeer();
        EXPECT_EQ(ReceiveThread(nullptr), 0u);
        EXPECT_TRUE(DoneSignalled());
        EXPECT_EQ(ErrorFlag, 1);
        EXPECT_NE(trace.Text().find(cases[i].trace), std::string::npos) << trace.Text();
        // String 259 with the error icon.
        EXPECT_NE(boxes.Text().find("Orlenta Quillet\t"), std::string::npos) << boxes.Text();
        EXPECT_NE(boxes.Text().find("Pocket PC"), std::string::npos) << boxes.Text();
        EXPECT_NE(boxes.Text().find("\t0x10\t"), std::string::npos) << boxes.Text();
        EXPECT_EQ(trace.Text().find("no data to receive"), std::string::npos);
    }
}

TEST_F(ReceiveLoop, FramesGoOutWithTheEchoedTimeStampAndTotal)
{
    DeviceRunTime.dwLowDateTime = 0xa1a2a3a4;
    DeviceRunTime.dwHighDateTime = 0x01b2b3b4;
    SendTotal = 6;
    CByteBuffer payload;
    payload.AppendDWORD(0x40000001);
    payload.AppendAnsi("x");
    EXPECT_EQ(SendDeviceMessage(ProcessRun(), ItemKinds::Address, payload, 4), 1);
    CByteBuffer empty;
    EXPECT_EQ(SendDeviceMessage(ProcessRun(), ItemKinds::Attachment, empty, 2), 1) << "an empty payload counts as sent";
    std::vector<uint8_t> got(28 + 6 + 28);
    ASSERT_EQ(recv(peer, reinterpret_cast<char*>(got.data()), static_cast<int>(got.size()), MSG_WAITALL),
              static_cast<int>(got.size()));
    std::vector<uint8_t> expected;
    ItemHeader h = {6, 2, 0, 6, 4, 0xa1a2a3a4, 0x01b2b3b4};
    expected.resize(28);
    EncodeItemHeader(h, expected.data());
    Append(expected, {0x01, 0x00, 0x00, 0x40, 'x', 0});
    const std::vector<uint8_t> second = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0,
                                         0xa4, 0xa3, 0xa2, 0xa1, 0xb4, 0xb3, 0xb2, 0x01};
    Append(expected, second);
    EXPECT_EQ(got, expected);
    SendTotal = 0;
}

} // namespace
