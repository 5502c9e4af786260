// The TCP routines against the Python peer of check_tcp.py on loopback (TcpPeer.*, skipped without
// it): the peer sends what a case asks for in pieces cut at given points with pauses between them, or
// sends back what it received, so that every read is seen split at every point of its input.
#include <winsock2.h>

#include "formats/net/sockets.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace knapi;

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class TcpPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* port = getenv("TCP_PEER_PORT");
        if (!port) GTEST_SKIP() << "run by check_tcp.py";
        m_port = atoi(port);
        KNInitWSA();
    }

    // A connection on which the peer sends the input cut at the points, pausing between the pieces, and
    // then closes (close) or waits for this side to close.
    SocketOwner Ask(const std::string& input, const std::vector<size_t>& cuts, int pauseMs, bool close)
    {
        SocketOwner s(Connect());
        std::string splits;
        for (size_t cut : cuts) splits += (splits.empty() ? "" : ",") + std::to_string(cut);
        const std::string command = "SEND " + (input.empty() ? std::string("-") : Hex(input)) + " " +
                                    (splits.empty() ? std::string("-") : splits) + " " + std::to_string(pauseMs) +
                                    " " + (close ? "1" : "0") + "\n";
        EXPECT_EQ(KNSendTCPDataSSLEx(s.Get(), 0, command.data(), static_cast<int>(command.size()), 0, 0), 0);
        return s;
    }

    int Connect()
    {
        const int s = KNConnectTCP(inet_addr("127.0.0.1"), m_port, 0, 3);
        EXPECT_NE(s, -1);
        return s;
    }

    int m_port = 0;
};

// Lines as KNReceiveTCPLine gives them until the peer has closed (result 0).
std::vector<std::string> ReadLines(int socket, int size)
{
    std::vector<std::string> lines;
    std::vector<char> buffer(static_cast<size_t>(size));
    for (int guard = 0; guard < 1000; ++guard) {
        const int n = KNReceiveTCPLine(socket, 0, buffer.data(), size);
        if (n < 0) {
            lines.push_back("<error>");
            break;
        }
        EXPECT_EQ(buffer[static_cast<size_t>(n)], 0) << "NUL-terminated";
        if (n == 0) break;
        lines.push_back(std::string(buffer.data(), static_cast<size_t>(n)));
    }
    return lines;
}

std::vector<std::string> ExpectedLines(const std::string& input, int size)
{
    std::vector<std::string> lines;
    std::string current;
    for (char c : input) {
        current += c;
        if (c == '\n' || static_cast<int>(current.size()) == size - 1) {
            lines.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

const struct {
    const char* label;
    std::string input;
} kLineInputs[] = {
    {"one line", "HELO x\n"},
    {"three lines", "a\nbc\r\n\ndef\n"},
    {"no LF at the close", "250 ok\n251 half"},
    {"longer than the buffer", "0123456789abcdefghij\nxy\n"},
    {"bytes of every kind", std::string("\x01\xff\x80\x7f\r\n", 6) + std::string("\0z\n", 3)},
};

} // namespace

TEST_F(TcpPeer, LinesSplitAtEveryPoint)
{
    const int size = 8;  // lines of at most 7 bytes: the long ones come in parts
    for (const auto& c : kLineInputs) {
        for (size_t cut = 0; cut <= c.input.size(); ++cut) {
            SCOPED_TRACE(std::string(c.label) + ", cut at " + std::to_string(cut));
            SocketOwner s = Ask(c.input, {cut}, 30, true);
            EXPECT_EQ(ReadLines(s.Get(), size), ExpectedLines(c.input, size));
        }
    }
}

TEST_F(TcpPeer, LineRestStaysInTheSocket)
{
    SocketOwner s = Ask("abcdefg\nrest\n", {}, 0, true);
    char buffer[5];
    EXPECT_EQ(KNReceiveTCPLine(s.Get(), 0, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "abcd");
    char more[32];
    EXPECT_EQ(KNReceiveTCPLine(s.Get(), 0, more, sizeof more), 4);
    EXPECT_STREQ(more, "efg\n");
    EXPECT_EQ(KNReceiveTCPLine(s.Get(), 0, more, sizeof more), 5);
    EXPECT_STREQ(more, "rest\n");
    EXPECT_EQ(KNReceiveTCPLine(s.Get(), 0, more, sizeof more), 0) << "the peer has closed";
    EXPECT_EQ(KNReceiveTCPLine(-1, 0, more, sizeof more), -1);
}

TEST_F(TcpPeer, BlocksSplitAtEveryPoint)
{
    for (const auto& c : kLineInputs) {
        for (size_t cut = 0; cut <= c.input.size(); ++cut) {
            SCOPED_TRACE(std::string(c.label) + ", cut at " + std::to_string(cut));
            SocketOwner s = Ask(c.input, {cut}, 30, true);
            std::string received;
            char buffer[6];
            int n;
            while ((n = KNReceiveTCPBlockSSLNew(s.Get(), 0, buffer, sizeof buffer, 1, 0, nullptr)) > 0)
                received.append(buffer, static_cast<size_t>(n));
            EXPECT_EQ(n, -1) << "the close ends the reads";
            EXPECT_EQ(received, c.input);
        }
    }
    char buffer[4];
    EXPECT_EQ(KNReceiveTCPBlockSSLNew(-1, 0, buffer, sizeof buffer, 1, 0, nullptr), -1);
}

TEST_F(TcpPeer, BlockWaitEndsAtTheControlsTimeOut)
{
    SocketOwner s = Ask("late", {0}, 3000, true);
    SocketControl control = {1, 0, -1};
    char buffer[16];
    EXPECT_EQ(KNReceiveTCPBlockSSLNew(s.Get(), 0, buffer, sizeof buffer, 1, 0, &control), -1);
    control.timeout = 10;
    EXPECT_EQ(KNReceiveTCPBlockSSLNew(s.Get(), 0, buffer, sizeof buffer, 1, 0, &control), 4);
}

TEST_F(TcpPeer, SendPlainAndChunked)
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    std::string big(200000, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
    const struct {
        const char* label;
        std::string data;
        int chunked;
        std::string expected;
    } cases[] = {
        {"26 bytes as a chunk", alphabet, 1, "1A\r\n" + alphabet + "\r\n"},
        {"plain", alphabet, 0, alphabet},
        {"nothing as a chunk", "", 1, ""},
        {"a large block", big, 0, big},
        {"a large chunk", big, 1, "30D40\r\n" + big + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SocketOwner s(Connect());
        const char echo[] = "ECHO\n";
        ASSERT_EQ(KNSendTCPDataSSLEx(s.Get(), 0, echo, 5, 0, 0), 0);
        EXPECT_EQ(KNSendTCPDataSSLEx(s.Get(), 0, c.data.data(), static_cast<int>(c.data.size()), 0, c.chunked), 0);
        shutdown(static_cast<SOCKET>(s.Get()), SD_SEND);
        std::string received;
        std::vector<char> buffer(65536);
        int n;
        while ((n = KNReceiveTCPBlockSSLNew(s.Get(), 0, buffer.data(), static_cast<int>(buffer.size()), 1, 0,
                                            nullptr)) > 0)
            received.append(buffer.data(), static_cast<size_t>(n));
        EXPECT_EQ(received.size(), c.expected.size());
        EXPECT_TRUE(received == c.expected);
    }
    EXPECT_EQ(KNSendTCPDataSSLEx(-1, 0, "x", 1, 0, 0), -1);
}

TEST_F(TcpPeer, CompleteMessages)
{
    // No piece but the last ends with LF, so each one says that more is to come.
    const std::string large = std::string(4999, 'x') + "\n";
    const struct {
        const char* label;
        std::string input;
        std::vector<size_t> cuts;
        int pauseMs;
        bool close;
        int result;      // -2: the input's length
        bool owned;
    } cases[] = {
        {"a short line is complete at once", std::string(99, 'x') + "\n", {}, 0, false, -2, false},
        {"a POST is read on after its first LF", "POST /a HTTP/1.0\r\nContent-Length: 6\r\n\r\nbody\r\n", {18, 37},
         300, false, -2, false},
        {"a piece without LF waits for the rest", "GET /x HTTP/1.0\r\nHost: h\r\n\r\n", {5}, 300, false, -2, false},
        {"5000 bytes grow onto the heap", large, {1000, 2047, 4000}, 100, false, -2, true},
        {"the peer closes in the middle", "POST /upload HTTP/1.0\r\npartial", {}, 0, true, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SocketOwner s = Ask(c.input, c.cuts, c.pauseMs, c.close);
        char first[2048];
        CompleteTcpMessage message = {first, 0};
        int length = -5;
        const int result = KNGetCompleteTCPMessageSSLNew(s.Get(), 0, &message, &length, 1, 0, nullptr);
        const int expected = c.result == -2 ? static_cast<int>(c.input.size()) : c.result;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(length, expected < 0 ? 0 : expected);
        EXPECT_EQ(message.owned != 0, c.owned);
        EXPECT_EQ(message.data == first, !c.owned);
        if (expected > 0) {
            EXPECT_TRUE(std::string(message.data) == c.input);
        }
        KNFreeTCPMessage(&message);
        EXPECT_EQ(message.owned, 0);
        if (c.owned) {
            EXPECT_EQ(message.data, nullptr);
        }
        KNFreeTCPMessage(&message);  // a second call does nothing
        EXPECT_EQ(message.owned, 0);
    }
}

TEST_F(TcpPeer, ShortLineThenLaterDataIsTwoMessages)
{
    // The first line ends and nothing follows within the second's wait: it is complete at once.
    const std::string first(100, 'a');
    SocketOwner s = Ask(first + "\n" + "second\n", {101}, 2500, false);
    char buffer[2048];
    CompleteTcpMessage message = {buffer, 0};
    int length = 0;
    EXPECT_EQ(KNGetCompleteTCPMessageSSLNew(s.Get(), 0, &message, &length, 1, 0, nullptr), 101);
    EXPECT_EQ(std::string(buffer), first + "\n");
    EXPECT_EQ(KNGetCompleteTCPMessageSSLNew(s.Get(), 0, &message, &length, 1, 0, nullptr), 7);
    EXPECT_STREQ(buffer, "second\n");
}

TEST_F(TcpPeer, ConnectFailures)
{
    // Nobody listens on the port: refused at once.
    EXPECT_EQ(KNConnectTCP(inet_addr("127.0.0.1"), 1, 0, 0), -1);
    // A listener whose queue is full never answers: the attempt ends after its 5 seconds.
    const char* full = getenv("TCP_PEER_FULL_PORT");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(KNConnectTCP(inet_addr("127.0.0.1"), atoi(full), 0, 0), -1);
    // A control that asks for 1 second with another thread's cancel set still connects where the peer
    // answers: the cancel stops only the retries around a bad handle.
    SocketControl control = {1, kSocketCancel, -1};
    SocketOwner s(ConnectTcp(inet_addr("127.0.0.1"), static_cast<uint16_t>(m_port), 0, &control));
    EXPECT_NE(s.Get(), -1);
    EXPECT_EQ(control.socket, s.Get());
}
