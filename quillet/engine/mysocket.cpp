#include "mysocket.h"

#include "linkkeepalive.h"

#include <cstring>
#include <string>

#include "settings.h"
#include "trace.h"

namespace {

in_addr LoopbackAddress()
{
    in_addr a;
    a.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool ReadAddressValue(HKEY key, const char* name, in_addr& target)
{
    char text[64] = {};
    DWORD size = sizeof text - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    const unsigned long value = inet_addr(text);
    if (value == INADDR_NONE || value == INADDR_ANY) return false;
    target.s_addr = value;
    return true;
}

// A DWORD of seconds, from one second to a day, into milliseconds.
void ReadSecondsValue(HKEY key, const char* name, DWORD& milliseconds)
{
    DWORD seconds = 0, size = sizeof seconds, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&seconds), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof seconds && seconds > 0 && seconds <= 24 * 3600)
        milliseconds = seconds * 1000;
}

const DWORD kBindRetrySlice = 250;
const DWORD kBindRetryLimit = 5000;

const char* AddressText(const sockaddr_in& address)
{
    const char* text = inet_ntoa(address.sin_addr);
    return text ? text : "?";
}

} // namespace

void LoadLinkSettings(CMySocket& socket)
{
    socket.ListenAddress = LoopbackAddress();
    socket.DevicePeer = socket.ListenAddress;
    socket.AcceptTimeout = 120000;
    socket.SilenceLimit = 180000;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    if (ReadAddressValue(key, "DeviceLinkAddress", socket.ListenAddress)) socket.DevicePeer = socket.ListenAddress;
    ReadAddressValue(key, "DevicePeerAddress", socket.DevicePeer);
    ReadSecondsValue(key, "DeviceLinkTimeout", socket.AcceptTimeout);
    ReadSecondsValue(key, "DeviceSilenceLimit", socket.SilenceLimit);
    RegCloseKey(key);
}

CMySocket::CMySocket()
{
    std::memset(&BindAddress, 0, sizeof BindAddress);
    std::memset(&PeerAddress, 0, sizeof PeerAddress);
    ListenAddress = LoopbackAddress();
    DevicePeer = ListenAddress;
}

CMySocket::~CMySocket() = default;

int CMySocket::CreateSoc()
{
    LoadLinkSettings(*this);
    std::memset(&BindAddress, 0, sizeof BindAddress);
    BindAddress.sin_family = AF_INET;
    BindAddress.sin_port = htons(ListenPort);
    // Only the address the device connection arrives on: nobody else on the network may offer
    // himself as the handheld.
    BindAddress.sin_addr = ListenAddress;
    // A listener that an earlier run left open would hold the port against this one.
    if (ListenSocket != INVALID_SOCKET) closesocket(ListenSocket);
    ListenSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (ListenSocket == INVALID_SOCKET) {
        DebugTrace(1, "CreateSoc failed %d\n", WSAGetLastError());
        return 0;
    }
    return 1;
}

int CMySocket::BindSoc()
{
    // Settings may have changed between CreateSoc and here (tests do).
    BindAddress.sin_port = htons(ListenPort);
    BindAddress.sin_addr = ListenAddress;
    // No SO_REUSEADDR: connections of the last run that linger in TIME_WAIT do not keep a new
    // listener from the port (neither on Windows nor under Wine), while the option would let a second
    // listener share the port on Windows. What can hold the port is the last run's listener while it is
    // still being closed, so an address in use is tried again for a few seconds.
    for (DWORD waited = 0;; waited += kBindRetrySlice) {
        if (bind(ListenSocket, reinterpret_cast<const sockaddr*>(&BindAddress), sizeof BindAddress) != SOCKET_ERROR)
            return 1;
        const int error = WSAGetLastError();
        if (error != WSAEADDRINUSE || waited >= kBindRetryLimit) {
            DebugTrace(1, "BindSoc failed %d\n", error);
            return 0;
        }
        Sleep(kBindRetrySlice);
    }
}

int CMySocket::ListenSoc()
{
    if (listen(ListenSocket, 1) == SOCKET_ERROR) {
        DebugTrace(1, "ListenSoc failed %d\n", WSAGetLastError());
        return 0;
    }
    return 1;
}

int CMySocket::AcceptSoc()
{
    // Waits in slices, so that CloseAll on the UI thread and the time-out both end the wait.
    const DWORD started = GetTickCount();
    for (;;) {
        const SOCKET listener = ListenSocket;
        if (listener == INVALID_SOCKET) {
            DebugTrace(1, "AcceptSoc failed %d\n", WSAENOTSOCK);
            return 0;
        }
        const DWORD waited = GetTickCount() - started;
        if (waited >= AcceptTimeout) {
            DebugTrace(1, "AcceptSoc failed %d\n", WSAETIMEDOUT);
            WSASetLastError(WSAETIMEDOUT);
            return 0;
        }
        const DWORD slice = AcceptTimeout - waited < 250 ? AcceptTimeout - waited : 250;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        timeval limit = {static_cast<long>(slice / 1000), static_cast<long>(slice % 1000) * 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &limit);
        if (ready == SOCKET_ERROR) {
            DebugTrace(1, "AcceptSoc failed %d\n", WSAGetLastError());
            return 0;
        }
        if (ready == 0) continue;
        sockaddr_in peer;
        int length = sizeof peer;
        std::memset(&peer, 0, sizeof peer);
        const SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (accepted == INVALID_SOCKET) {
            DebugTrace(1, "AcceptSoc failed %d\n", WSAGetLastError());
            return 0;
        }
        if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != DevicePeer.s_addr) {
            DebugTrace(1, "AcceptSoc refused %s\n", AddressText(peer));
            closesocket(accepted);
            continue;
        }
        PeerAddress = peer;
        // Every frame is a small header followed by its payload, and each side waits for the other's
        // answer: with Nagle's algorithm each payload would wait for the peer's delayed acknowledgement
        // of its header, some 40 ms per item.
        const BOOL noDelay = TRUE;
        if (setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay) ==
            SOCKET_ERROR)
            DebugTrace(3, "AcceptSoc TCP_NODELAY failed %d\n", WSAGetLastError());
        // A receive or send that waits longer than the limit fails with WSAETIMEDOUT: the handheld's
        // silence ends the run as a closed connection would.
        const DWORD silence = SilenceLimit;
        if (setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&silence), sizeof silence) ==
                SOCKET_ERROR ||
            setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&silence), sizeof silence) ==
                SOCKET_ERROR)
            DebugTrace(1, "AcceptSoc time limit failed %d\n", WSAGetLastError());
        ConnectedSocket = accepted;
        m_ahead.Clear();
        m_lost = false;
        return 1;
    }
}

int CMySocket::RecvDataEx(void* buffer, int n)
{
    char* at = static_cast<char*>(buffer);
    if (n <= 0) return 0;
    int total = m_ahead.Take(at, n);
    while (total < n) {
        if (LinkLost()) {
            DebugTrace(1, "CMySocket::RecvDataEx failed: the connection is lost\n");
            WSASetLastError(WSAENOTCONN);
            return 0;
        }
        // A large remainder goes straight into the caller's buffer; a small one reads ahead.
        const bool direct = n - total >= CReceivedAhead::kCapacity;
        int got = direct ? recv(ConnectedSocket, at + total, n - total, 0)
                         : recv(ConnectedSocket, m_ahead.Space(), CReceivedAhead::kCapacity, 0);
        if (got == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAETIMEDOUT)
                DebugTrace(1, "CMySocket::RecvDataEx failed: the device program said nothing for %lu s\n",
                           static_cast<unsigned long>(SilenceLimit / 1000));
            else
                DebugTrace(1, "CMySocket::RecvDataEx failed %d\n", error);
            LoseLink();
            WSASetLastError(error);
            return 0;
        }
        if (got == 0) {
            DebugTrace(1, "CMySocket::RecvDataEx error: connection closed by device program %d\n", WSAGetLastError());
            LoseLink();
            return total;
        }
        if (!direct) {
            m_ahead.Received(got);
            got = m_ahead.Take(at + total, n - total);
        }
        total += got;
        if (total >= n) return total;
        DebugTrace(1, "CMySocket::RecvDataEx Size %d/%d\n", got, n);
    }
    return total;
}

int CMySocket::SendDataEx(const void* data, int n)
{
    const char* at = static_cast<const char*>(data);
    int total = 0;
    do {
        if (LinkLost()) {
            DebugTrace(1, "CMySocket::SendDataEx failed: the connection is lost\n");
            WSASetLastError(WSAENOTCONN);
            return 0;
        }
        const int sent = send(ConnectedSocket, at + total, n - total, 0);
        if (sent == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAETIMEDOUT)
                DebugTrace(1, "CMySocket::SendDataEx failed: the device program took nothing for %lu s\n",
                           static_cast<unsigned long>(SilenceLimit / 1000));
            else
                DebugTrace(1, "CMySocket::SendDataEx failed %d\n", error);
            LoseLink();
            WSASetLastError(error);
            return 0;
        }
        total += sent;
        if (total >= n) return total;
        DebugTrace(1, "CMySocket::SendDataEx Size %d/%d\n", sent, n);
    } while (total < n);
    return total;
}

void CMySocket::CloseSocket(SOCKET& s)
{
    const SOCKET handle = s;
    if (handle == INVALID_SOCKET) return;
    s = INVALID_SOCKET;
    if (shutdown(handle, SD_SEND) != SOCKET_ERROR) {
        // Let what the peer still sends arrive, so that it sees an orderly end, not a reset.
        char scratch[1024];
        for (int round = 0; round < 1000; ++round) {
            if (recv(handle, scratch, sizeof scratch, 0) <= 0) break;
            Sleep(10);
        }
    }
    closesocket(handle);
}

void CMySocket::CloseAll()
{
    // The link's end ends the keep-alives that go over it.
    StopLinkKeepAliveOn(*this);
    if (ListenSocket != INVALID_SOCKET) shutdown(ListenSocket, SD_BOTH);
    CloseSocket(ListenSocket);
    if (ConnectedSocket != INVALID_SOCKET) shutdown(ConnectedSocket, SD_BOTH);
    CloseSocket(ConnectedSocket);
    LoseLink();
}
