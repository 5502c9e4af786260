// The device's end of the link: the connection and time handshake against a small desktop peer, the
// 56 bytes of the last synchronisation times, the frame header, and the bounded field readers.
#include "devicehandheld.h"
#include "devicelink.h"
#include "devicesettings.h"
#include "devicetrace.h"
#include <cstring>
#include <thread>
#include <vector>

namespace {

using devicetest::HandheldTest;
using handheld::Hive;

// Plays the desktop: listens on a loopback port of its own, sends the scripted bytes to the device
// once it connects (optionally closing right after), and collects everything the device sends until
// the device closes.
class DesktopPeer {
public:
    explicit DesktopPeer(std::string script, bool closeAfterScript = false)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int len = sizeof a;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        listen(m_listener, 1);
        m_thread = std::thread([this, script, closeAfterScript] {
            SOCKET s = accept(m_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            if (!script.empty()) send(s, script.data(), static_cast<int>(script.size()), 0);
            if (closeAfterScript) {
                closesocket(s);
                return;
            }
            char buf[4096];
            int n;
            while ((n = recv(s, buf, sizeof buf, 0)) > 0) m_received.append(buf, n);
            closesocket(s);
        });
    }
    ~DesktopPeer() { Finish(); }
    // Waits for the device to close and gives what it sent.
    const std::string& Finish()
    {
        if (m_thread.joinable()) m_thread.join();
        if (m_listener != INVALID_SOCKET) closesocket(m_listener);
        m_listener = INVALID_SOCKET;
        return m_received;
    }
    u_short Port() const { return m_port; }

private:
    SOCKET m_listener = INVALID_SOCKET;
    u_short m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

std::string TimeBytes(const SYSTEMTIME& t) { return std::string(reinterpret_cast<const char*>(&t), sizeof t); }

int64_t Ticks(const FILETIME& t) { return static_cast<int64_t>((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); }

int64_t LocalTicks(const SYSTEMTIME& t)
{
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return Ticks(f);
}

uint32_t Word(const std::string& bytes, size_t at)
{
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

const int64_t kSecond = 10000000;

class DeviceLinkTest : public HandheldTest {
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        g_settings = DeviceSettings();
        g_syncTimes = SyncTimes{};
        g_thisRunTime = FILETIME{};
        g_totalCount = 0;
        g_socket->ConnectWait = 0;
    }
    void TearDown() override
    {
        g_socket->CloseAll();
        g_socket->DesktopPort = 12345;
        g_socket->ConnectWait = 10000;
        strcpy(g_socket->DesktopHost, "127.0.0.1");
        WSACleanup();
        HandheldTest::TearDown();
    }
    void Connect(DesktopPeer& peer) { g_socket->DesktopPort = peer.Port(); }
    int64_t DeviceLocalNow()
    {
        SYSTEMTIME t;
        wince::GetLocalTime(&t);
        return LocalTicks(t);
    }
    static SYSTEMTIME DesktopTime()
    {
        SYSTEMTIME t = {};
        t.wYear = 2031;
        t.wMonth = 1;
        t.wDay = 6;
        t.wHour = 7;
        t.wMinute = 8;
        t.wSecond = 9;
        return t;
    }
};

TEST_F(DeviceLinkTest, TakesTheDesktopsTimeAndSendsTheLastSyncTimes)
{
    // Stored times of an earlier run; Jobs is disabled and goes as 0.
    handheld::Registry reg(device);
    bool created;
    const wchar_t key[] = L"Software\\Zarvo\\Orlenta Quillet\\SyncTime";
    ASSERT_EQ(ERROR_SUCCESS, reg.CreateKey(Hive::currentUser, key, &created));
    const wchar_t* names[] = {L"Inbox", L"Sent", L"Trash", L"Jobs", L"Addresses", L"Tasks", L"Dates"};
    for (int i = 0; i < 7; ++i) {
        reg.SetDword(Hive::currentUser, key, (std::wstring(L"dwLowSync") + names[i]).c_str(), 0x100 + i);
        reg.SetDword(Hive::currentUser, key, (std::wstring(L"dwHighSync") + names[i]).c_str(), 0x01D00000 + i);
    }
    g_settings.Jobs = 0;

    const SYSTEMTIME desktop = DesktopTime();
    DesktopPeer peer(TimeBytes(desktop));
    Connect(peer);
    ASSERT_TRUE(ConnectToDesktop());
    EXPECT_LT(std::llabs(DeviceLocalNow() - LocalTicks(desktop)), 5 * kSecond);
    // The this-run time is the new clock's UTC turned local with the bias of the moment.
    SYSTEMTIME utc;
    wince::GetSystemTime(&utc);
    FILETIME utcTime, localTime;
    SystemTimeToFileTime(&utc, &utcTime);
    FileTimeToLocalFileTime(&utcTime, &localTime);
    EXPECT_LT(std::llabs(Ticks(g_thisRunTime) - Ticks(localTime)), 5 * kSecond);
    ASSERT_TRUE(SendLastSyncTimes());
    CByteBuffer empty;
    ASSERT_TRUE(SendDesktopMessage(0, 0, empty, 0, 0xAABBCCDD, 0x01020304));
    g_socket->CloseAll();

    const std::string& got = peer.Finish();
    ASSERT_EQ(56u + 28u, got.size());
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i == 3 ? 0u : 0x100u + i, Word(got, i * 8));
        EXPECT_EQ(i == 3 ? 0u : 0x01D00000u + i, Word(got, i * 8 + 4));
    }
    const uint32_t header[7] = {0, 0, 0, 0, 0, 0xAABBCCDD, 0x01020304};
    for (int w = 0; w < 7; ++w) EXPECT_EQ(header[w], Word(got, 56 + w * 4)) << w;
}

TEST_F(DeviceLinkTest, AnInvalidDesktopTimeLeavesTheClock)
{
    SYSTEMTIME valid = DesktopTime();
    SYSTEMTIME bad[5] = {valid, valid, valid, valid, valid};
    bad[0].wMonth = 13;
    bad[1].wDay = 31;  // 31 June
    bad[1].wMonth = 6;
    bad[2].wHour = 24;
    bad[3] = SYSTEMTIME{};
    bad[4].wYear = 60000;
    for (const SYSTEMTIME& t : bad) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>{t.wYear, t.wMonth, t.wDay, t.wHour}));
        EXPECT_FALSE(IsValidDesktopTime(t));
        const int64_t before = DeviceLocalNow();
        DesktopPeer peer(TimeBytes(t));
        Connect(peer);
        EXPECT_TRUE(ConnectToDesktop());  // the run goes on with the handheld's own time
        EXPECT_LT(std::llabs(DeviceLocalNow() - before), 5 * kSecond);
        g_socket->CloseAll();
    }
    EXPECT_TRUE(IsValidDesktopTime(valid));
}

TEST_F(DeviceLinkTest, AShortDesktopTimeEndsTheRunWithTheClockUnchanged)
{
    const int64_t before = DeviceLocalNow();
    DesktopPeer peer(TimeBytes(DesktopTime()).substr(0, 10), true);
    Connect(peer);
    EXPECT_FALSE(ConnectToDesktop());
    EXPECT_LT(std::llabs(DeviceLocalNow() - before), 5 * kSecond);
}

TEST_F(DeviceLinkTest, NoDesktopListeningFailsTheConnection)
{
    DesktopPeer peer("", true);
    u_short port = peer.Port();
    // Release the port: nobody listens there any more.
    {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        closesocket(s);
    }
    peer.Finish();
    g_socket->DesktopPort = port;
    EXPECT_FALSE(ConnectToDesktop());
}

TEST_F(DeviceLinkTest, FramesFromThePeerAreBoundedBeforeAllocation)
{
    auto header = [](uint32_t size) {
        uint32_t words[7] = {size, 1, 0, 1, 1, 0, 0};
        return std::string(reinterpret_cast<const char*>(words), 28);
    };
    const struct {
        std::string script;
        bool ok;
    } cases[] = {
        {TimeBytes(DesktopTime()) + header(3) + "ab", false},                   // payload cut short
        {TimeBytes(DesktopTime()) + header(0xFFFFFFF0u), false},                // huge size
        {TimeBytes(DesktopTime()) + header(MaxItemPayload + 1), false},       // just above the limit
        {TimeBytes(DesktopTime()) + header(3) + "abc", true},
        {TimeBytes(DesktopTime()) + header(0), true},
        {TimeBytes(DesktopTime()) + std::string(27, '\0'), false},              // short header
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.size());
        DesktopPeer peer(c.script, true);
        Connect(peer);
        ASSERT_TRUE(ConnectToDesktop());
        ItemHeader h;
        CByteBuffer payload;
        EXPECT_EQ(c.ok, ReceiveFrame(h, payload) != FALSE);
        if (c.ok) {
            EXPECT_EQ(h.PayloadSize, payload.Size());
        }
        EXPECT_LE(payload.Capacity(), 1024u);
        g_socket->CloseAll();
    }
}

TEST(DeviceFieldReaders, ReadWithinThePayloadOnly)
{
    const uint8_t bytes[] = {0x61, 0x62, 0x00, 0x63, 0x00};
    FieldCursor c(bytes, sizeof bytes);
    EXPECT_STREQ("ab", ReadFieldString(c));
    EXPECT_EQ(bytes + 3, c.Pos);
    EXPECT_STREQ("c", ReadFieldString(c));
    EXPECT_EQ(0u, c.Remaining());
    EXPECT_FALSE(c.Failed);

    const uint8_t one[] = {1, 0, 0, 0};
    FieldCursor v(one, sizeof one);
    EXPECT_EQ(0u, ReadFieldValue(v, 0));
    EXPECT_EQ(one, v.Pos);
    EXPECT_EQ(1u, ReadFieldValue(v, 4));
    EXPECT_FALSE(v.Failed);

    // A text without its zero, and a value cut off by the end: nothing is read past the payload and
    // the cursor stays spent for whatever follows.
    const uint8_t open[] = {0x61, 0x62, 0x63};
    FieldCursor t(open, sizeof open);
    EXPECT_STREQ("", ReadFieldString(t));
    EXPECT_TRUE(t.Failed);
    EXPECT_EQ(0u, ReadFieldValue(t, 1));

    const uint8_t shortValue[] = {1, 2, 3};
    FieldCursor s(shortValue, sizeof shortValue);
    EXPECT_EQ(0u, ReadFieldValue(s, 4));
    EXPECT_TRUE(s.Failed);
    EXPECT_STREQ("", ReadFieldString(s));

    FieldCursor e(nullptr, 0);
    EXPECT_STREQ("", ReadFieldString(e));
    EXPECT_TRUE(e.Failed);
}

TEST(DeviceByteBuffer, GrowsByAtLeast1024AndWritesLittleEndian)
{
    CByteBuffer b;
    EXPECT_EQ(0u, b.AppendBytes(nullptr, 4));
    EXPECT_EQ(0u, b.AppendBytes("x", 0));
    EXPECT_EQ(4u, b.AppendDWORD(0x04030201));
    EXPECT_EQ(1024u, b.Capacity());
    EXPECT_EQ(3u, b.AppendString(L"ab"));
    EXPECT_EQ(8u, b.AppendTime(0x11223344, 0x55667788));
    EXPECT_EQ(1u, b.AppendByte(7));
    const uint8_t expect[] = {1, 2, 3, 4, 'a', 'b', 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 7};
    ASSERT_EQ(sizeof expect, b.Size());
    EXPECT_EQ(0, memcmp(expect, b.Data(), sizeof expect));
    std::string big(3000, 'z');
    EXPECT_EQ(3000u, b.AppendBytes(big.data(), 3000));
    EXPECT_EQ(1024u + 3000u, b.Capacity());
}

} // namespace
