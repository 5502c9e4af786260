// The library's small Windows Sockets 1.1 routines: connect with a time-out, send plainly or as one
// HTTP chunk, receive a line, a block or a whole request, and UDP datagrams for the DNS client. They
// work on plain sockets: nothing is encrypted, whatever the export names say. None of them traces.
#pragma once
#include <cstdint>

namespace knapi {

const int kSocketNone = -1;
const int kSocketCancel = 0x4;  // SocketControl flags: another thread asks the routine to stop

// The optional control of the waiting routines; the caller owns it.
struct SocketControl {
    int timeout;  // seconds; 0: the routine's default
    int flags;
    int socket;   // out: the socket in use, kSocketNone before there is one
};

// A request received whole; the caller's buffer of at least 2048 bytes at first, a heap block of the
// library's once the request outgrows it.
struct CompleteTcpMessage {
    char* data;
    int owned;  // 1: data is a heap block that KNFreeTCPMessage frees
};

// Shuts a socket down and closes it, at the end of its owner's scope.
class SocketOwner {
public:
    explicit SocketOwner(int socket = kSocketNone) : m_socket(socket) {}
    ~SocketOwner() { Close(); }
    SocketOwner(SocketOwner&& other) noexcept : m_socket(other.Release()) {}
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
    int Get() const { return m_socket; }
    int Release()
    {
        const int socket = m_socket;
        m_socket = kSocketNone;
        return socket;
    }
    void Reset(int socket)
    {
        Close();
        m_socket = socket;
    }
    void Close();

private:
    int m_socket;
};

void InitWinsock();
// An AF_INET socket bound to the address and port (TCP always, UDP only with a port); UDP sockets are
// non-blocking. kSocketNone on failure.
int CreateSocket(uint32_t address, uint16_t port, bool tcp);
// A TCP connection within the control's seconds (default 120); kSocketNone on failure or time-out.
int ConnectTcp(uint32_t address, uint16_t port, uint16_t localPort, SocketControl* control);
// 0 when everything was sent, -1 otherwise; chunked: as one HTTP chunk ("%X\r\n", data, "\r\n").
int SendTcp(int socket, const char* data, int length, bool chunked);
// One line up to and including its LF, NUL-terminated, at most size - 1 bytes; what came before the
// peer closed; -1 on error or time-out (seconds 0: the default of 120).
int ReceiveTcpLine(int socket, char* buffer, int size, int seconds);
// One receive of up to size bytes, after a wait for data when wait is 1 and noWait 0; -1 when nothing
// came.
int ReceiveTcpBlock(int socket, char* buffer, int size, int wait, int noWait, SocketControl* control);
// A whole request into the message, growing it onto the heap; its length, 0 or -1.
int GetCompleteTcpMessage(int socket, CompleteTcpMessage* message, int* length, int wait, int noWait,
                          SocketControl* control);
void FreeCompleteTcpMessage(CompleteTcpMessage* message);
// One datagram; 0 or -1.
int SendUdp(int socket, uint32_t address, uint16_t port, const void* data, int length);
// One datagram from the expected address within the seconds (0 counts as 1), NUL-terminated, at most
// size - 1 bytes; 0 for a datagram from another address, -1 on error or time-out.
int ReceiveUdp(int socket, uint32_t expected, char* buffer, int size, int seconds);

} // namespace knapi

extern "C" {
void __stdcall KNInitWSA();
int __stdcall KNConnectTCP(uint32_t address, int port, int localPort, int connection);
int __stdcall KNSendTCPDataSSLEx(int socket, int connection, const char* data, int length, int unused, int chunked);
int __stdcall KNReceiveTCPLine(int socket, int connection, char* buffer, int size);
int __stdcall KNReceiveTCPBlockSSLNew(int socket, int connection, char* buffer, int size, int wait, int noWait,
                                      knapi::SocketControl* control);
int __stdcall KNGetCompleteTCPMessageSSLNew(int socket, int connection, knapi::CompleteTcpMessage* message,
                                            int* length, int wait, int noWait, knapi::SocketControl* control);
void __stdcall KNFreeTCPMessage(knapi::CompleteTcpMessage* message);
}
