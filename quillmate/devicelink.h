// The device's end of the one TCP connection of a run: the socket, the frames it sends and receives,
// and small cursor readers over a received payload. The frame header, its bounds and the payload
// buffer are the link's, shared with the desktop (linkcodec.h). Every reader is bounded by the
// payload's end: a size or a text from the peer never makes us read or allocate past what arrived.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <cstdint>

#include "afxsock.h"
#include "linkcodec.h"

class CMySocket {
public:
    CMySocket();
    CMySocket(const CMySocket&) = delete;
    CMySocket& operator=(const CMySocket&) = delete;

    BOOL CreateSoc();
    // Connects to DesktopHost on DesktopPort (a dotted address is used without a name look-up).
    BOOL Connect();
    // Exactly n bytes: returns n; fewer when the desktop closed the connection; 0 on a socket error or
    // when the desktop stayed silent longer than SilenceLimit (last error WSAETIMEDOUT).
    int RecvDataEx(void* buffer, int n);
    // n, or 0 when a send fails.
    int SendDataEx(const void* data, int n);
    void CloseSocket(SOCKET& s);
    // Shuts down and closes the connection; the device never listens.
    void CloseAll();

    SOCKET ListenSocket = INVALID_SOCKET;  // never used on the device
    SOCKET ConnectedSocket = INVALID_SOCKET;
    // Where the handheld's connection software makes the linked desktop reachable: over loopback on
    // the emulated handheld. Tests point them at their own peer.
    char DesktopHost[257] = "127.0.0.1";
    u_short DesktopPort = 12345;
    // How long a refused connection is tried again (ms): the emulated link's stand-in for the time
    // the desktop takes to start listening after it started us.
    DWORD ConnectWait = 10000;
    // How long the desktop may stay silent while we wait for it (ms). A desktop that went without
    // closing the connection (ended while its system kept the socket, or its machine off) would
    // otherwise keep us waiting for ever. The desktop sends keep-alives every 20 seconds while it
    // works or waits on its user between phases, and answers each of our frames at once.
    DWORD SilenceLimit = 180000;

private:
    // Whether data (or the connection's end) came within SilenceLimit; traced when not.
    bool AwaitData();

    CReceivedAhead m_ahead;
};

// The one socket of the process, made at start and never freed.
extern CMySocket* g_socket;
// Word 3 of every header the device sends; the send phase sets it before its first frame.
extern uint32_t g_totalCount;

// One header filled from the arguments and g_totalCount, then the payload's bytes. TRUE when all
// were sent.
BOOL SendDesktopMessage(uint32_t kind, uint32_t subKind, const CByteBuffer& payload, uint32_t count,
                        uint32_t timeLow, uint32_t timeHigh);
// The seven category times (Inbox, Sent, Trash, Jobs, Addresses, Tasks, Dates) as seven sends of
// 8 bytes; TRUE when all 56 bytes went.
BOOL SendLastSyncTimes();

// Receives a header and then its payload into the buffer; FALSE (traced) when either does not come
// whole or the announced size is above `limit`, so that no size from the peer decides an allocation
// unchecked.
BOOL ReceiveFrame(ItemHeader& header, CByteBuffer& payload, uint32_t limit = MaxItemPayload);

// Whether a SYSTEMTIME from the peer is a real calendar time the clock may be set to.
BOOL IsValidDesktopTime(const SYSTEMTIME& time);

// Steps 2 to 7 of the connection thread: socket, connect, the desktop's time (the clock is set from
// it only when it is valid), the this-run time and the last synchronisation times. FALSE traced.
BOOL ConnectToDesktop();
// The run's thread chain: connect, then the send phase (GetMailThread), then the receive phase
// (ReceiveThread). Each ends the run with EndRun after a failure.
DWORD WINAPI ConnectToDesktop_Thread(LPVOID dialog);
DWORD WINAPI GetMailThread(LPVOID dialog);

// The send phase and the receive thread that follow the connection (their own files).
BOOL Get_Mails();
DWORD WINAPI ReceiveThread(LPVOID);

// Ends a run from a worker: closes the connection, then closes the main window synchronously.
void EndRun();
