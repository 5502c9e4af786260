// The device's end of the link: the connection and time handshake against a small desktop peer, the
// 56 bytes of the last synchronisation times, the frame header, and the bounded field readers.
#include "devicehandheld.h"
#include "devicelink.h"
#include "devicesettings.h"
#include "devicetrace.h"
#include "importreader.h"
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
    // Binds to loopback with port 0 in the address, so the system picks a free port; getsockname
    // then reads back the port it gave, which Port() hands to the device.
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
        // The thread captures the script and the flag by value, so the constructor's arguments may
        // go away. It serves one connection only: it sends the script, then either hangs up at
        // once or reads until recv returns 0 (the device closed) or an error.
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
    // Joining here matters: destroying a std::thread that is still joinable calls std::terminate,
    // so a test that never calls Finish still ends cleanly once the device has closed.
    ~DesktopPeer() { Finish(); }
    // Waits for the device to close and gives what it sent.
    const std::string& Finish()
    {
        // Calling this twice does nothing more: the thread is joined only while joinable and the
        // listener closed only while valid, so the destructor after an explicit Finish is
        // harmless.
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

// The raw in-memory bytes of a SYSTEMTIME, eight 16-bit fields making 16 bytes, in the form the
// desktop sends at the start of the link.
std::string TimeBytes(const SYSTEMTIME& t) { return std::string(reinterpret_cast<const char*>(&t), sizeof t); }

// Joins the two halves of a FILETIME into one count of 100-nanosecond units, so that two times can
// be subtracted.
int64_t Ticks(const FILETIME& t) { return static_cast<int64_t>((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); }

// No time-zone shift is applied, so the device's local clock and the desktop's time are compared
// in the same local terms.
int64_t LocalTicks(const SYSTEMTIME& t)
{
    FILETIME f;
    SystemTimeToFileTime(&t, &f);
    return Ticks(f);
}

// Reads four bytes at the given offset in the machine's byte order; callers must keep at + 4
// within the string.
uint32_t Word(const std::string& bytes, size_t at)
{
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

// One second in FILETIME units of 100 ns; the tests allow 5 * kSecond between clocks read moments
// apart.
const int64_t kSecond = 10000000;

class DeviceLinkTest : public HandheldTest {
protected:
    // Every test starts from blank settings, zeroed sync times, this-run time and total count, and
    // ConnectWait 0, because the link functions keep their state in these globals.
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
    // Closes any socket the test left open and puts back port 12345, a ConnectWait of 10000 and
    // the loopback host, so each following test begins from the same link settings.
    void TearDown() override
    {
        g_socket->CloseAll();
        g_socket->DesktopPort = 12345;
        g_socket->ConnectWait = 10000;
        strcpy(g_socket->DesktopHost, "127.0.0.1");
        WSACleanup();
        HandheldTest::TearDown();
    }
    // Only points the device at the peer's port; ConnectToDesktop makes the connection.
    void Connect(DesktopPeer& peer) { g_socket->DesktopPort = peer.Port(); }
    int64_t DeviceLocalNow()
    {
        SYSTEMTIME t;
        wince::GetLocalTime(&t);
        return LocalTicks(t);
    }
    // A fixed, valid date: since the device clock must match it within five seconds after the
    // handshake, the check shows the clock was set from it.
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
    // Category i gets low 0x100 + i and high 0x01D00000 + i, so every pair in the 56 sent bytes
    // can be told apart; i == 3 is Jobs.
    for (int i = 0; i < 7; ++i) {
        reg.SetDword(Hive::currentUser, key, (std::wstring(L"dwLowSync") + names[i]).c_str(), 0x100 + i);
        reg.SetDword(Hive::currentUser, key, (std::wstring(L"dwHighSync") + names[i]).c_str(), 0x01D00000 + i);
    }
    g_settings.Jobs = 0;

    const SYSTEMTIME desktop = DesktopTime();
    DesktopPeer peer(TimeBytes(desktop));
    Connect(peer);
    ASSERT_TRUE(ConnectToDesktop());
    // After the handshake the device's local clock reads the desktop's time.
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
    // 7 categories × 8 bytes (low word, then high word) = 56, followed by one 28-byte frame header
    // of seven words and no payload.
    ASSERT_EQ(56u + 28u, got.size());
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i == 3 ? 0u : 0x100u + i, Word(got, i * 8));
        EXPECT_EQ(i == 3 ? 0u : 0x01D00000u + i, Word(got, i * 8 + 4));
    }
    // With every other argument 0 and an empty payload, the header is all zero except words 5 and
    // 6, which carry the last two arguments unchanged.
    const uint32_t header[7] = {0, 0, 0, 0, 0, 0xAABBCCDD, 0x01020304};
    for (int w = 0; w < 7; ++w) EXPECT_EQ(header[w], Word(got, 56 + w * 4)) << w;
}

TEST_F(DeviceLinkTest, AnInvalidDesktopTimeLeavesTheClock)
{
    SYSTEMTIME valid = DesktopTime();
    // Each bad time starts from the valid one: month 13, 31 June, hour 24, an all-zero time with
    // month and day 0, and year 60000.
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
        // The clock is read before each handshake, and afterwards it must still be within five
        // seconds of that reading.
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
    // Only 10 of the 16 time bytes arrive before the peer hangs up, so the device must give up
    // rather than set its clock from a partial time.
    DesktopPeer peer(TimeBytes(DesktopTime()).substr(0, 10), true);
    Connect(peer);
    EXPECT_FALSE(ConnectToDesktop());
    EXPECT_LT(std::llabs(DeviceLocalNow() - before), 5 * kSecond);
}

TEST_F(DeviceLinkTest, NoDesktopListeningFailsTheConnection)
{
    // An empty script with closeAfterScript: the peer accepts one connection and closes it at
    // once.
    DesktopPeer peer("", true);
    u_short port = peer.Port();
    // Release the port: nobody listens there any more.
    {
        // This throwaway connection is the one the peer's accept takes, so its thread ends and
        // Finish can close the listener; after that nothing listens on the port.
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
    // The 28-byte header: word 0 is the announced payload size, followed by six further words with
    // fixed values.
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
    // Each case pairs a time, which ConnectToDesktop consumes, with a frame. The peer hangs up
    // after it, so a short payload or header meets the end of the stream instead of waiting.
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
        // No case, not even the size near 4 GiB, makes the buffer grow beyond its 1024-byte first
        // step, so an announced size alone never causes a large allocation here.
        EXPECT_LE(payload.Capacity(), 1024u);
        g_socket->CloseAll();
    }
}

// The import reads every record through the link's shared field reader: texts and values only from
// within the payload, and a field cut off by the end ends the record there.
TEST(DeviceFieldReaders, ReadWithinThePayloadOnly)
{
    using namespace FieldTags;
    // Appends a tag as four little-endian bytes.
    auto tagged = [](std::vector<uint8_t> bytes, uint32_t tag) {
        uint8_t t[4];
        WriteLE32(t, tag);
        bytes.insert(bytes.end(), t, t + 4);
        return bytes;
    };
    // Appends a tag, the narrow text and, unless withZero is false, its terminating zero.
    auto text = [&](std::vector<uint8_t> bytes, uint32_t tag, const char* value, bool withZero = true) {
        bytes = tagged(bytes, tag);
        bytes.insert(bytes.end(), value, value + strlen(value) + (withZero ? 1 : 0));
        return bytes;
    };
    auto raw = [](std::vector<uint8_t> bytes, std::initializer_list<uint8_t> more) {
        bytes.insert(bytes.end(), more);
        return bytes;
    };

    // Subject "ab\0" (4 + 3 bytes), body "c\0" (4 + 2) and viewed with a 4-byte value 1 (4 + 4):
    // 21 bytes in all.
    const std::vector<uint8_t> whole =
        raw(tagged(text(text({}, MailSubject, "ab"), MailBody, "c"), MailViewed), {1, 0, 0, 0});
    RecordReader r(whole.data(), static_cast<DWORD>(whole.size()), MailTagSet);
    DWORD tag = 0, value = 0;
    std::wstring got;
    ASSERT_TRUE(r.NextTag(&tag));
    EXPECT_EQ(MailSubject, tag);
    ASSERT_TRUE(r.Text(&got));
    EXPECT_EQ(L"ab", got);
    // Once a text has been read, asking for a value fails.
    EXPECT_FALSE(r.Long(&value)) << "a text is not a value";
    ASSERT_TRUE(r.NextTag(&tag));
    ASSERT_TRUE(r.Text(&got));
    EXPECT_EQ(L"c", got);
    ASSERT_TRUE(r.NextTag(&tag));
    EXPECT_EQ(MailViewed, tag);
    ASSERT_TRUE(r.Long(&value));
    EXPECT_EQ(1u, value);
    // Past the 21 bytes there is no further tag.
    EXPECT_FALSE(r.NextTag(&tag));

    // A text without its zero, a value or a time cut off by the end, a tag cut short: the sound field
    // before is read, nothing past the payload, and the record ends there.
    const struct {
        std::vector<uint8_t> record;
        const char* name;
    } cut[] = {
        {text(text({}, MailSubject, "ok"), MailBody, "abc", false), "text"},
        {raw(tagged(text({}, MailSubject, "ok"), MailViewed), {1, 2, 3}), "value"},
        {raw(tagged(text({}, MailSubject, "ok"), MailStatusTime), {1, 2, 3, 4, 5}), "time"},
        {raw(text({}, MailSubject, "ok"), {0x0a, 0x00}), "tag"},
    };
    // Each record starts with a sound subject "ok", then cuts off its second field: a text with no
    // zero, a value of 3 bytes instead of 4, a time of 5 bytes, a tag of 2 bytes.
    for (const auto& c : cut) {
        SCOPED_TRACE(c.name);
        RecordReader cr(c.record.data(), static_cast<DWORD>(c.record.size()), MailTagSet);
        ASSERT_TRUE(cr.NextTag(&tag));
        ASSERT_TRUE(cr.Text(&got));
        EXPECT_EQ(L"ok", got);
        EXPECT_FALSE(cr.NextTag(&tag));
        EXPECT_FALSE(cr.NextTag(&tag)) << "the record stays ended";
    }

    // A null pointer with an announced size of 16 must yield no tag.
    RecordReader none(nullptr, 16, MailTagSet);
    EXPECT_FALSE(none.NextTag(&tag)) << "no payload, whatever size is announced";
}

TEST(DeviceByteBuffer, GrowsByAtLeast1024AndWritesLittleEndian)
{
    // Null data, or a zero length, appends nothing.
    CByteBuffer b;
    EXPECT_EQ(0u, b.AppendBytes(nullptr, 4));
    EXPECT_EQ(0u, b.AppendBytes("x", 0));
    EXPECT_EQ(4u, b.AppendDWORD(0x04030201));
    // The first append reserves 1024 bytes although only 4 are needed.
    EXPECT_EQ(1024u, b.Capacity());
    // The wide string goes out as one byte per character plus a zero byte: 'a', 'b', 0 make 3.
    EXPECT_EQ(3u, b.AppendString(L"ab"));
    // Both DWORDs are written low byte first, the first argument before the second.
    EXPECT_EQ(8u, b.AppendTime(0x11223344, 0x55667788));
    EXPECT_EQ(1u, b.AppendByte(7));
    const uint8_t expect[] = {1, 2, 3, 4, 'a', 'b', 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 7};
    ASSERT_EQ(sizeof expect, b.Size());
    EXPECT_EQ(0, memcmp(expect, b.Data(), sizeof expect));
    std::string big(3000, 'z');
    EXPECT_EQ(3000u, b.AppendBytes(big.data(), 3000));
    // With 16 bytes held and 3000 more, the test expects capacity 1024 + 3000 = 4024: a growth of
    // the appended size, since that is more than 1024.
    EXPECT_EQ(1024u + 3000u, b.Capacity());
}

} // namespace
