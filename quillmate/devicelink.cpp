/*
 * Implements the device's end of the link. One socket connects out to the desktop, reads exactly
 * the asked number of bytes with help from a read-ahead buffer and a silence limit, and sends
 * until all bytes went. Frames sit on top: a header built from the arguments and g_totalCount goes
 * out with its payload in one send, and a received header's announced size is checked before the
 * payload buffer is sized. In a run ConnectToDesktop comes first, since it makes the socket,
 * connects and reads the desktop's time. EndRun closes the socket, then the main window.
 */
#include "devicelink.h"
#include "deviceapp.h"
#include "devicesettings.h"
#include "devicetrace.h"
#include "device.h"
#include <cstdlib>
#include <cstring>
#include <vector>

// Made during static initialisation, so g_socket is never null; each run's CreateSoc replaces only
// its socket handle and its read-ahead.
CMySocket* g_socket = new CMySocket;
uint32_t g_totalCount = 0;

// ---- CMySocket ----

CMySocket::CMySocket() = default;

namespace {

// Every frame is a small header followed by its payload, and each side waits for the other's answer:
// with Nagle's algorithm each payload would wait for the desktop's delayed acknowledgement of its
// header, some 40 ms per item.
void SendWithoutDelay(SOCKET s)
{
    // BOOL is an int, the option size TCP_NODELAY takes.
    const BOOL noDelay = TRUE;
    // A failure is only traced: the connection still works, with each frame merely slower.
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay) ==
        SOCKET_ERROR)
        DeviceTrace(3, L"CMySocket: TCP_NODELAY failed %d\n", WSAGetLastError());
}

} // namespace

BOOL CMySocket::CreateSoc()
{
    // Bytes read ahead on an earlier connection must not be handed out as the start of the new
    // stream.
    m_ahead.Clear();
    ConnectedSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (ConnectedSocket == INVALID_SOCKET) {
        DeviceTrace(1, L"CMySocket::CreateSoc failed %d\n", WSAGetLastError());
        return FALSE;
    }
    SendWithoutDelay(ConnectedSocket);
    return TRUE;
}

BOOL CMySocket::Connect()
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(DesktopPort);
    address.sin_addr.s_addr = inet_addr(DesktopHost);
    // INADDR_NONE means the text was not a dotted address, so it is looked up as a name; only an
    // IPv4 answer is copied.
    if (address.sin_addr.s_addr == INADDR_NONE) {
        hostent* host = gethostbyname(DesktopHost);
        if (host && host->h_addrtype == AF_INET && host->h_addr_list && host->h_addr_list[0])
            memcpy(&address.sin_addr, host->h_addr_list[0], sizeof address.sin_addr);
        else
            DeviceTrace(1, L"CMySocket::Connect gethostbyname failed %d\n", WSAGetLastError());
    }
    // The emulated handheld's connection software: the desktop program listens only after it has
    // started us, so a refused connection is tried again for a few seconds.
    const DWORD started = GetTickCount();
    for (;;) {
        if (connect(ConnectedSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != SOCKET_ERROR)
            return TRUE;
        int error = WSAGetLastError();
        // Wine reports a refused loopback connection as aborted.
        const bool nobodyListens = error == WSAECONNREFUSED || error == WSAECONNABORTED;
        // Any other error, or ConnectWait ms since the first try, ends the attempt. The unsigned
        // subtraction stays right when GetTickCount wraps: started 0xFFFFFF00 and now 0x00000100
        // give 0x200, that is 512 ms.
        if (!nobodyListens || GetTickCount() - started >= ConnectWait) {
            DeviceTrace(1, L"CMySocket::Connect failed %d\n", error);
            return FALSE;
        }
        // A socket whose connection failed is not used again.
        closesocket(ConnectedSocket);
        // With the 100 ms pause, the default 10000 ms allows at most about a hundred tries.
        Sleep(100);
        ConnectedSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (ConnectedSocket == INVALID_SOCKET) {
            DeviceTrace(1, L"CMySocket::Connect failed %d\n", WSAGetLastError());
            return FALSE;
        }
        // The replacement socket needs the option again, as it is set per socket.
        SendWithoutDelay(ConnectedSocket);
    }
}

bool CMySocket::AwaitData()
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ConnectedSocket, &readable);
    // Milliseconds split into seconds and microseconds: 180000 gives {180, 0}, 1500 gives {1,
    // 500000}.
    timeval limit = {static_cast<long>(SilenceLimit / 1000), static_cast<long>(SilenceLimit % 1000) * 1000};
    // Winsock ignores the first argument; 0 means the time ran out, SOCKET_ERROR a failure.
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready > 0) return true;
    if (ready == 0) {
        DeviceTrace(1, L"CMySocket::RecvDataEx: no word from the desktop program for %u ms\n",
                    static_cast<unsigned>(SilenceLimit));
        // Lets callers reading WSAGetLastError tell silence from a socket error, as both make
        // RecvDataEx return 0.
        WSASetLastError(WSAETIMEDOUT);
    } else {
        DeviceTrace(1, L"CMySocket::RecvDataEx failed %d\n", WSAGetLastError());
    }
    return false;
}

int CMySocket::RecvDataEx(void* buffer, int n)
{
    char* at = static_cast<char*>(buffer);
    // Zero or a negative count returns 0 without touching the socket or the read-ahead.
    if (n <= 0) return 0;
    // Bytes left over from an earlier read-ahead are handed out first; they may cover the whole
    // request.
    int total = m_ahead.Take(at, n);
    while (total < n) {
        // A large remainder goes straight into the caller's buffer; a small one reads ahead.
        const bool direct = n - total >= CReceivedAhead::kCapacity;
        // Each wait is bounded by SilenceLimit on its own, so a slow stream that keeps delivering
        // can take longer in total.
        if (!AwaitData()) return 0;
        int got = direct ? recv(ConnectedSocket, at + total, n - total, 0)
                         : recv(ConnectedSocket, m_ahead.Space(), CReceivedAhead::kCapacity, 0);
        if (got == SOCKET_ERROR) {
            DeviceTrace(1, L"CMySocket::RecvDataEx failed %d\n", WSAGetLastError());
            return 0;
        }
        // A closed connection returns the bytes gathered so far, which can be 0.
        if (got == 0) {
            DeviceTrace(1, L"CMySocket::RecvDataEx error: connection closed by desktop program %d\n", WSAGetLastError());
            return total;
        }
        if (!direct) {
            // The received bytes are recorded in m_ahead, then as many as the request still needs
            // are taken; the rest stay for the next call.
            m_ahead.Received(got);
            got = m_ahead.Take(at + total, n - total);
        }
        total += got;
        if (total < n) DeviceTrace(5, L"CMySocket::RecvDataEx Size %d/%d\n", got, n - total);
    }
    return total;
}

int CMySocket::SendDataEx(const void* data, int n)
{
    const char* at = static_cast<const char*>(data);
    int total = 0;
    while (total < n) {
        // send may take fewer bytes than offered; the loop resumes after what went.
        int sent = send(ConnectedSocket, at + total, n - total, 0);
        if (sent == SOCKET_ERROR) {
            DeviceTrace(1, L"CMySocket::SendDataEx failed %d\n", WSAGetLastError());
            // Bytes already sent are not reported: any failure yields 0. A count of zero or less
            // sends nothing and returns 0.
            return 0;
        }
        total += sent;
        if (total < n) DeviceTrace(5, L"CMySocket::SendDataEx Size %d/%d\n", sent, n - total);
    }
    return total;
}

void CMySocket::CloseSocket(SOCKET& s)
{
    SOCKET handle = s;
    if (handle == INVALID_SOCKET) return;
    // The caller's handle is invalidated first, so a second call on the same SOCKET does nothing.
    s = INVALID_SOCKET;
    // Only sending is shut down, so the peer sees the end of our data while its last bytes can
    // still be read.
    shutdown(handle, SD_SEND);
    char scratch[1024];
    // Reads until the peer closes or an error, at most 1000 reads of 1024 bytes. After CloseAll's
    // SD_BOTH shutdown receiving is disabled, so the first recv fails and the drain ends at once.
    for (int round = 0; round < 1000; ++round) {
        if (recv(handle, scratch, sizeof scratch, 0) <= 0) break;
        Sleep(10);
    }
    closesocket(handle);
}

void CMySocket::CloseAll()
{
    if (ConnectedSocket != INVALID_SOCKET) shutdown(ConnectedSocket, SD_BOTH);
    CloseSocket(ConnectedSocket);
}

// ---- frames ----

BOOL SendDesktopMessage(uint32_t kind, uint32_t subKind, const CByteBuffer& payload, uint32_t count, uint32_t timeLow,
                        uint32_t timeHigh)
{
    ItemHeader header;
    header.PayloadSize = payload.Size();
    header.ItemKind = kind;
    header.MailFolder = subKind;
    header.TotalCount = static_cast<int32_t>(g_totalCount);
    header.KindCount = static_cast<int32_t>(count);
    header.TimeStampLow = timeLow;
    header.TimeStampHigh = timeHigh;
    // Header and payload go in one send, so that the desktop finds the payload with the header.
    std::vector<uint8_t> frame(sizeof header + payload.Size());
    EncodeItemHeader(header, frame.data());
    if (payload.Size()) memcpy(frame.data() + sizeof header, payload.Data(), payload.Size());
    // Only a complete send counts; SendDataEx's 0 never equals a frame's size, which is at least
    // the header's.
    if (g_socket->SendDataEx(frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) {
        DeviceTrace(1, L"SendDataEx failed 1\n");
        return FALSE;
    }
    return TRUE;
}

BOOL SendLastSyncTimes()
{
    // The order is fixed: Inbox, Sent, Trash, Jobs, Addresses, Tasks, Dates; Common is not among
    // them.
    const FILETIME* times[7] = {&g_syncTimes.Inbox,     &g_syncTimes.Sent,  &g_syncTimes.Trash, &g_syncTimes.Jobs,
                                &g_syncTimes.Addresses, &g_syncTimes.Tasks, &g_syncTimes.Dates};
    for (const FILETIME* t : times) {
        uint8_t bytes[8];
        // Each FILETIME goes as 8 bytes: low word then high word, each little-endian.
        WriteLE32(bytes, t->dwLowDateTime);
        WriteLE32(bytes + 4, t->dwHighDateTime);
        // A failure stops at once; times already sent stay sent.
        if (g_socket->SendDataEx(bytes, 8) != 8) return FALSE;
    }
    return TRUE;
}

BOOL ReceiveFrame(ItemHeader& header, CByteBuffer& payload, uint32_t limit)
{
    uint8_t bytes[sizeof(ItemHeader)];
    // Fewer bytes come back on a closed connection and 0 on an error or silence; both are refused.
    if (g_socket->RecvDataEx(bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) {
        DeviceTrace(1, L"ReceiveFrame: header not received\n");
        return FALSE;
    }
    // header is filled before the size check, so a caller also sees a refused header.
    header = DecodeItemHeader(bytes);
    // INT_MAX is checked as well because RecvDataEx takes an int count.
    if (header.PayloadSize > limit || header.PayloadSize > static_cast<uint32_t>(INT_MAX)) {
        DeviceTrace(1, L"ReceiveFrame: payload size %u refused\n", header.PayloadSize);
        return FALSE;
    }
    // The buffer is sized only after the check, so its size is at most limit.
    if (!payload.Resize(header.PayloadSize)) {
        DeviceTrace(1, L"ReceiveFrame: no memory for %u bytes\n", header.PayloadSize);
        return FALSE;
    }
    // A zero-size payload reads nothing further.
    if (header.PayloadSize &&
        g_socket->RecvDataEx(payload.Data(), static_cast<int>(header.PayloadSize)) != static_cast<int>(header.PayloadSize)) {
        DeviceTrace(1, L"ReceiveFrame: payload not received\n");
        return FALSE;
    }
    return TRUE;
}

BOOL IsValidDesktopTime(const SYSTEMTIME& time)
{
    // The conversion checks the calendar (month, day of that month, hour, minute, second,
    // milliseconds); the year must also lie where a handheld's clock can stand.
    FILETIME converted;
    // A year of 1979 or 2101 is refused before conversion; a day 30 in month 2 passes this test
    // but fails the conversion.
    if (time.wYear < 1980 || time.wYear > 2100) return FALSE;
    return SystemTimeToFileTime(&time, &converted) ? TRUE : FALSE;
}

// ---- the run's thread chain ----

void EndRun()
{
    g_socket->CloseAll();
    // SendMessageW waits until the window's thread has handled WM_CLOSE; with no window, only the
    // socket is closed.
    if (g_mainWindow) SendMessageW(g_mainWindow, WM_CLOSE, 0, 0);
}

BOOL ConnectToDesktop()
{
    if (!g_socket->CreateSoc()) {
        DeviceTrace(1, L"ConnectToDesktop_Thread: CreateSoc failed\n");
        return FALSE;
    }
    DeviceTrace(5, L"ConnectToDesktop_Thread: 1\n");
    if (!g_socket->Connect()) {
        DeviceTrace(1, L"ConnectToDesktop_Thread: Connect failed\n");
        return FALSE;
    }
    SYSTEMTIME desktopTime = {};
    // The desktop's first bytes are a raw SYSTEMTIME, 16 bytes.
    if (g_socket->RecvDataEx(&desktopTime, sizeof desktopTime) != static_cast<int>(sizeof desktopTime)) {
        DeviceTrace(1, L"ConnectToDesktop_Thread: 1 failed\n");
        return FALSE;
    }
    // A time that is no calendar time would leave the clock undefined; the run goes on with the
    // handheld's own time.
    if (IsValidDesktopTime(desktopTime))
        wince::SetLocalTime(&desktopTime);
    else
        DeviceTrace(3, L"ConnectToDesktop_Thread: invalid desktop time %04d-%02d-%02d %02d:%02d:%02d ignored\n",
                    desktopTime.wYear, desktopTime.wMonth, desktopTime.wDay, desktopTime.wHour, desktopTime.wMinute,
                    desktopTime.wSecond);
    DeviceTrace(5, L"ConnectToDesktop_Thread: 2\n");
    SYSTEMTIME utc;
    FILETIME utcTime;
    // This run's time is taken after the clock may have been set, so it follows the desktop's
    // clock; g_thisRunTime is local time made from the UTC system time.
    wince::GetSystemTime(&utc);
    SystemTimeToFileTime(&utc, &utcTime);
    FileTimeToLocalFileTime(&utcTime, &g_thisRunTime);
    // LoadSyncTimes reads only the categories enabled in g_settings, so ReadSettings must have run
    // before.
    LoadSyncTimes();
    DeviceTrace(5, L"ConnectToDesktop_Thread: 3\n");
    return TRUE;
}

