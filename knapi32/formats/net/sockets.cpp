// Sockets are handed to callers as ints (the Winsock handles of the library's callers are 32-bit);
// every routine takes the caller's socket as it stands and never closes it, except those that made it
// themselves and fail.
#include <winsock2.h>

#include "formats/net/sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace knapi {

namespace {

// Used when a control gives no timeout and when a line read is called with 0 seconds.
const int kDefaultWaitSeconds = 120;
// The quiet spell after a line feed that ends a message.
const int kContinuationWaitMs = 1000;
// GetCompleteTcpMessage first lets a piece take 2047 bytes plus its NUL, so a caller's own buffer
// must hold at least 2048; once room falls to 255 or less the buffer becomes 4096 bytes and then
// grows by 2048 each time.
const int kMessageFirstRoom = 2047;
const int kMessageFirstCapacity = 4096;
const int kMessageGrowStep = 2048;
const int kMessageLowRoom = 255;

// Set only after WSAStartup succeeds, so a failed start is tried again on the next call.
volatile LONG g_winsockStarted = 0;
// Some stacks once hand out the handle 0, which callers take for "no socket"; each kind is asked again
// the first time it happens.
volatile LONG g_zeroHandleSeen[2] = {0, 0};

// Going through unsigned zero-extends the 32-bit value into SOCKET.
SOCKET AsSocket(int socket) { return static_cast<SOCKET>(static_cast<unsigned>(socket)); }

void SetOption(SOCKET s, int option)
{
    const int on = 1;
    setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof on);
}

bool SetNonBlocking(SOCKET s, bool on)
{
    u_long value = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &value) == 0;
}

// The bytes waiting in the socket; -1 when that cannot be read.
long PendingBytes(SOCKET s)
{
    u_long pending = 0;
    if (ioctlsocket(s, FIONREAD, &pending) != 0) return -1;
    return static_cast<long>(pending);
}

sockaddr_in MakeSockAddr(uint32_t address, uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

// 1 readable (or writable), 0 time-out, -1 error.
int WaitFor(SOCKET s, bool write, long milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit;
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    // Winsock ignores the first argument of select; only one set is passed, for reading or for
    // writing.
    const int n = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &limit);
    if (n == SOCKET_ERROR) return -1;
    // The set holds one socket, so any positive count means it is ready.
    return n > 0 ? 1 : 0;
}

long ControlWaitMs(const SocketControl* control, long fallbackMs)
{
    // control->timeout is in seconds; no control, or a timeout of 0 or less, uses the fallback.
    return control && control->timeout > 0 ? control->timeout * 1000L : fallbackMs;
}

bool Cancelled(const SocketControl* control) { return control && (control->flags & kSocketCancel); }

// A message piece of ReceiveMessagePiece: more says whether the request goes on.
int ReceiveMessagePiece(int socket, char* buffer, int size, int* more, int wait, int noWait, SocketControl* control)
{
    // One byte is kept back for the NUL that ends the piece.
    const int n = ReceiveTcpBlock(socket, buffer, size - 1, wait, noWait, control);
    if (n <= 0) return n;
    buffer[n] = 0;
    const bool endsWithLf = buffer[n - 1] == '\n';
    if (!*more) {
        // On the first piece the message goes on when the buffer filled, when it is a POST, or
        // when it stops mid-line; a short piece ending in a line feed returns at once.
        if (n == size - 1 || strncmp(buffer, "POST /", 6) == 0 || !endsWithLf) *more = 1;
        else return n;
    }
    if (endsWithLf) {
        // A request may go on after a complete line; a short quiet spell ends it.
        const int ready = WaitFor(AsSocket(socket), false, ControlWaitMs(control, kContinuationWaitMs));
        if (ready < 0) return -1;
        *more = ready;
    }
    return n;
}

} // namespace

void SocketOwner::Close()
{
    if (m_socket == kSocketNone) return;
    // Both directions (2) are shut down before the handle is closed.
    shutdown(AsSocket(m_socket), 2);
    closesocket(AsSocket(m_socket));
    m_socket = kSocketNone;
}

void InitWinsock()
{
    if (g_winsockStarted) return;
    WSADATA data;
    // Winsock version 1.1 is requested.
    if (WSAStartup(MAKEWORD(1, 1), &data) == 0) InterlockedExchange(&g_winsockStarted, 1);
}

int CreateSocket(uint32_t address, uint16_t port, bool tcp)
{
    InitWinsock();
    SOCKET s = tcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return kSocketNone;
    // Only the first zero handle of each kind, TCP or UDP, gets a retry; the zero handle is closed
    // only after the new one is made, so the stack cannot hand it out again.
    if (s == 0 && InterlockedExchange(&g_zeroHandleSeen[tcp ? 0 : 1], 1) == 0) {
        Sleep(1);
        const SOCKET again = tcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        closesocket(s);
        if (again == INVALID_SOCKET) return kSocketNone;
        s = again;
    }
    // The owner closes the socket on every early return until Release hands it to the caller.
    SocketOwner owner(static_cast<int>(s));
    if (tcp) {
        SetOption(s, SO_REUSEADDR);
        SetOption(s, SO_OOBINLINE);
        SetOption(s, SO_KEEPALIVE);
    } else if (port == 0) {
        SetNonBlocking(s, true);
        return owner.Release();
    }
    const sockaddr_in local = MakeSockAddr(address, port);
    // A failed bind returns kSocketNone and the owner closes the socket.
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return kSocketNone;
    if (!tcp) SetNonBlocking(s, true);
    return owner.Release();
}

int ConnectTcp(uint32_t address, uint16_t port, uint16_t localPort, SocketControl* control)
{
    if (control) control->socket = kSocketNone;
    SocketOwner owner(CreateSocket(0, localPort, true));
    // A zero handle is retried up to 20 times, half a second apart, unless the control is
    // cancelled.
    for (int retry = 0; owner.Get() == 0 && retry < 20 && !Cancelled(control); ++retry) {
        owner.Reset(kSocketNone);
        Sleep(500);
        owner.Reset(CreateSocket(0, localPort, true));
    }
    if (owner.Get() == kSocketNone || owner.Get() == 0) return kSocketNone;
    const SOCKET s = AsSocket(owner.Get());
    const sockaddr_in server = MakeSockAddr(address, port);
    // When non-blocking mode cannot be set, a blocking connect is made without this function's
    // wait.
    if (!SetNonBlocking(s, true)) {
        if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) return kSocketNone;
        return owner.Release();
    }
    // Set before connect so another thread can see the socket while the wait runs.
    if (control) control->socket = owner.Get();
    if (connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
        SetNonBlocking(s, false);
        return owner.Release();
    }
    // WSAEWOULDBLOCK means the connect is under way; any other error fails at once.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        if (control) control->socket = kSocketNone;
        return kSocketNone;
    }
    // A refused connection shows as an exception on the socket, not as writable.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const long ms = ControlWaitMs(control, kDefaultWaitSeconds * 1000L);
    timeval limit;
    limit.tv_sec = ms / 1000;
    limit.tv_usec = (ms % 1000) * 1000;
    // Waits up to the control's timeout, or 120 seconds without one.
    const int n = select(0, nullptr, &writable, &failed, &limit);
    // A time-out, an error or a socket only in the exception set fails; control->socket is cleared
    // and the owner closes the socket.
    if (n <= 0 || !FD_ISSET(s, &writable)) {
        if (control) control->socket = kSocketNone;
        return kSocketNone;
    }
    // Back to blocking mode for the caller's later sends and receives; control->socket keeps the
    // connected socket.
    SetNonBlocking(s, false);
    return owner.Release();
}

int SendTcp(int socket, const char* data, int length, bool chunked)
{
    if (socket == kSocketNone) return -1;
    if (length <= 0) return 0;
    const SOCKET s = AsSocket(socket);
    if (chunked) {
        char size[16];
        // Chunked framing: a hex size line, the data, then CRLF, so 300 bytes go out after
        // "12C\r\n".
        const int n = snprintf(size, sizeof size, "%X\r\n", static_cast<unsigned>(length));
        if (send(s, size, n, 0) != n) return -1;
        if (send(s, data, length, 0) != length) return -1;
        if (send(s, "\r\n", 2, 0) != 2) return -1;
        return 0;
    }
    int sent = 0;
    // A partial send is resumed up to 10 more times, 10 ms apart; data still unsent after that is
    // an error.
    for (int attempt = 0; attempt <= 10; ++attempt) {
        if (attempt > 0) Sleep(10);
        const int n = send(s, data + sent, length - sent, 0);
        if (n == SOCKET_ERROR) return -1;
        sent += n;
        if (sent >= length) return 0;
    }
    return -1;
}

int ReceiveTcpLine(int socket, char* buffer, int size, int seconds)
{
    if (socket == kSocketNone || !buffer || size <= 0) return -1;
    const SOCKET s = AsSocket(socket);
    // FIONREAD gives the bytes that can be taken without blocking, so the one-byte recv runs only
    // when a byte is there.
    long pending = PendingBytes(s);
    if (pending < 0) return -1;
    int length = 0;
    buffer[0] = 0;
    // One byte at a time, so reading stops just after the line feed and leaves the next line in
    // the socket.
    while (length < size - 1) {
        if (pending == 0) {
            const int ready = WaitFor(s, false, (seconds > 0 ? seconds : kDefaultWaitSeconds) * 1000L);
            if (ready <= 0) return -1;
            pending = PendingBytes(s);
            if (pending < 0) return -1;
            if (pending == 0) break;  // readable with nothing to read: the peer has closed
        }
        char c;
        if (recv(s, &c, 1, 0) != 1) return -1;
        --pending;
        buffer[length++] = c;
        if (c == '\n') break;
    }
    // A buffer that fills first returns size - 1 bytes without a line feed.
    buffer[length] = 0;
    return length;
}

int ReceiveTcpBlock(int socket, char* buffer, int size, int wait, int noWait, SocketControl* control)
{
    if (socket == kSocketNone || !buffer || size <= 0) return -1;
    const SOCKET s = AsSocket(socket);
    // The wait happens only for wait 1 with noWait 0; otherwise recv blocks as the socket's mode
    // decides.
    if (wait == 1 && noWait == 0) {
        if (WaitFor(s, false, ControlWaitMs(control, kDefaultWaitSeconds * 1000L)) <= 0) return -1;
    }
    const int n = recv(s, buffer, size, 0);
    // A closed connection (0) is reported as -1, like an error.
    return n > 0 ? n : -1;
}

int GetCompleteTcpMessage(int socket, CompleteTcpMessage* message, int* length, int wait, int noWait,
                          SocketControl* control)
{
    int dummy = 0;
    // length may be NULL.
    if (!length) length = &dummy;
    *length = 0;
    if (socket == kSocketNone || !message || !message->data) return 0;
    int room = kMessageFirstRoom;
    int capacity = kMessageFirstCapacity;
    int more = 0;
    int result = 0;
    int received = 0;
    for (bool first = true;; first = false) {
        // Later pieces always wait; passing room + 1 lets the piece's NUL land inside the room.
        result = ReceiveMessagePiece(socket, message->data + received, room + 1, &more, first ? wait : 1, noWait,
                                     control);
        if (result < 1) break;
        received += result;
        room -= result;
        if (!more) break;
        // A caller's own buffer is copied into heap memory instead of being reallocated, so it is
        // never resized or freed.
        if (room <= kMessageLowRoom) {
            char* grown;
            if (message->owned) {
                grown = static_cast<char*>(realloc(message->data, static_cast<size_t>(capacity)));
            } else {
                grown = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
                if (grown) memcpy(grown, message->data, static_cast<size_t>(received));
            }
            // On failure the buffer held so far stays in message, still owned if it was.
            if (!grown) {
                *length = 0;
                return 0;
            }
            message->data = grown;
            message->owned = 1;
            room += kMessageGrowStep;
            capacity += kMessageGrowStep;
        }
    }
    // received stays inside the buffer because every piece left a byte for the NUL.
    message->data[received] = 0;
    // An error in any piece, even after data arrived, returns -1 with length 0.
    if (result < 0) {
        *length = 0;
        return result;
    }
    *length = received;
    return received;
}

void FreeCompleteTcpMessage(CompleteTcpMessage* message)
{
    if (!message) return;
    // Only memory the library allocated is freed; a caller's own buffer is left untouched.
    if (message->owned && message->data) free(message->data);
    if (message->owned) message->data = nullptr;
    message->owned = 0;
}

int SendUdp(int socket, uint32_t address, uint16_t port, const void* data, int length)
{
    if (socket == kSocketNone) return -1;
    if (length <= 0) return 0;
    const sockaddr_in to = MakeSockAddr(address, port);
    const int n = sendto(AsSocket(socket), static_cast<const char*>(data), length, 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A short send counts as failure.
    return n == length ? 0 : -1;
}

int ReceiveUdp(int socket, uint32_t expected, char* buffer, int size, int seconds)
{
    if (socket == kSocketNone || !buffer || size <= 1) return -1;
    const SOCKET s = AsSocket(socket);
    // Waits one second when seconds is 0 or less.
    if (WaitFor(s, false, (seconds > 0 ? seconds : 1) * 1000L) <= 0) return -1;
    sockaddr_in from;
    int fromLength = sizeof from;
    const int n = recvfrom(s, buffer, size - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n == SOCKET_ERROR) return -1;
    // A datagram from any other address is consumed and reported as 0 bytes, so the caller can
    // wait again.
    if (from.sin_addr.s_addr != expected) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = 0;
    return n;
}

} // namespace knapi

using namespace knapi;

extern "C" void __stdcall KNInitWSA() { InitWinsock(); }

extern "C" int __stdcall KNConnectTCP(uint32_t address, int port, int localPort, int)
{
    SocketControl control = {5, 0, kSocketNone};
    return ConnectTcp(address, static_cast<uint16_t>(port), static_cast<uint16_t>(localPort), &control);
}

// The unnamed arguments are ignored and the data goes out over plain TCP.
extern "C" int __stdcall KNSendTCPDataSSLEx(int socket, int, const char* data, int length, int, int chunked)
{
    return SendTcp(socket, data, length, chunked != 0);
}

extern "C" int __stdcall KNReceiveTCPLine(int socket, int, char* buffer, int size)
{
    return ReceiveTcpLine(socket, buffer, size, 0);
}

extern "C" int __stdcall KNReceiveTCPBlockSSLNew(int socket, int, char* buffer, int size, int wait, int noWait,
                                                 SocketControl* control)
{
    return ReceiveTcpBlock(socket, buffer, size, wait, noWait, control);
}

extern "C" int __stdcall KNGetCompleteTCPMessageSSLNew(int socket, int, CompleteTcpMessage* message, int* length,
                                                       int wait, int noWait, SocketControl* control)
{
    return GetCompleteTcpMessage(socket, message, length, wait, noWait, control);
}

extern "C" void __stdcall KNFreeTCPMessage(CompleteTcpMessage* message) { FreeCompleteTcpMessage(message); }
