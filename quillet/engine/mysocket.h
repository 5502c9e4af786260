// The one TCP connection of a run: Quillet listens, the device program connects. CMySocket sends and
// receives exact byte counts on it; every failure is traced at level 1 with the last socket error.
// Windows Sockets must already be started (StartWinsock).
#pragma once
#include "afx.h"
#include "afxsock.h"

#include <winsock2.h>

#include <atomic>

#include "linkcodec.h"

class CMySocket {
public:
    CMySocket();
    virtual ~CMySocket();
    CMySocket(const CMySocket&) = delete;
    CMySocket& operator=(const CMySocket&) = delete;

    // All return 1 on success and 0 on failure.
    // Fills the bind address from the link settings and creates the listening socket.
    int CreateSoc();
    int BindSoc();
    int ListenSoc();  // backlog 1
    // Waits for the device program, at most AcceptTimeout milliseconds. A connection from any peer
    // but DevicePeer is closed at once and the wait goes on; the time-out fails with WSAETIMEDOUT.
    int AcceptSoc();
    // Exactly n bytes on the connected socket. Returns the count: n; 0 on a socket error or when
    // the device program said nothing for SilenceLimit (WSAETIMEDOUT); fewer than n when the peer
    // closed the connection. n = 0 returns 0 (callers treat 0 as failure).
    int RecvDataEx(void* buffer, int n);
    // n, or 0 when a send fails or the device program took nothing for SilenceLimit; n = 0 returns 0.
    int SendDataEx(const void* data, int n);
    // Whether the connection has ended, broken or gone silent: every later send and receive fails at
    // once, so that the steps still to come of a run (the ID files) do not wait out the limit again.
    bool LinkLost() const { return m_lost && m_lostSocket == ConnectedSocket; }
    // Orderly close with drain (at most 1000 rounds of 10 ms); the handle becomes INVALID_SOCKET.
    void CloseSocket(SOCKET& socket);
    // The listening and then the connected socket, each shut down in both directions first. Also
    // called from the UI thread to end a worker blocked in accept, recv or send.
    void CloseAll();

    sockaddr_in BindAddress;
    sockaddr_in PeerAddress;
    SOCKET ListenSocket = INVALID_SOCKET;
    SOCKET ConnectedSocket = INVALID_SOCKET;

    // Where the device connection reaches this computer and who may connect; loaded from the
    // settings by CreateSoc (LoadLinkSettings). Tests may change them after CreateSoc.
    in_addr ListenAddress;  // the only address listened on
    in_addr DevicePeer;     // the only peer accepted
    u_short ListenPort = 12345;
    DWORD AcceptTimeout = 120000;  // ms
    // How long the device program may leave us waiting on the connection (ms). A handheld that went
    // without closing it (its program ended while its system kept the socket, or the handheld off)
    // would otherwise hold the run for ever; the device program's own limit is the same.
    DWORD SilenceLimit = 180000;

private:
    // The loss belongs to the connection it happened on: a connection made after it is sound.
    void LoseLink()
    {
        m_lostSocket = ConnectedSocket;
        m_lost = true;
    }

    CReceivedAhead m_ahead;
    std::atomic<bool> m_lost{false};
    std::atomic<SOCKET> m_lostSocket{INVALID_SOCKET};
};

// Link settings under the desktop settings key: "DeviceLinkAddress" (text, dotted IPv4, default
// "127.0.0.1": the emulated handheld connects over loopback), "DevicePeerAddress" (text, default:
// the link address), "DeviceLinkTimeout" (DWORD seconds to wait for the device, default 120) and
// "DeviceSilenceLimit" (DWORD seconds the connected device may stay silent, default 180).
// A value that is missing or not an IPv4 address keeps the default.
void LoadLinkSettings(CMySocket& socket);

// The program's single instance, shared by the threads of a run.
extern CMySocket& DeviceSocket;
