// The handheld's cradle between the device program and the desktop, for runs in which the handheld
// leaves at a set moment. Every byte of the link passes through here. Before anything is handed on in
// the direction watched, a trace is read; once it holds the mark as often as asked, the cradle lets
// the handheld go there and then: the device program is ended where it stands and both connections
// close, so the desktop learns of the end from its own link.
//
// Watching a trace from beside the run instead (a thread that reads it every few milliseconds and ends
// the device program once the mark is there) lands the end anywhere after the mark: on a loaded
// machine the reader fell behind by a whole phase. Here nothing goes on until the trace has been
// read, and each side waits for the other's answer, so the end lands at the frame after the mark.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class CradleLink {
public:
    // How the handheld goes: its program ended where it stands (both connections close), its
    // connection closed with the program left running, or the link silent from then on (both
    // connections stay open and nothing more is handed on, as when the handheld is switched off
    // or out of reach; Stop closes them).
    enum class Leave { endDevice, closeLink, silence };

    // The device program connects to deviceSide; the desktop listens on desktopSide, and is reached
    // from the device side's address, as the handheld would reach it. endDevice ends the device program.
    struct Setup {
        sockaddr_in deviceSide;
        sockaddr_in desktopSide;
        std::string watchedFile;
        std::string mark;
        unsigned count;
        bool towardDesktop; // the trace is read before anything goes to the desktop, else to the device
        std::function<void()> endDevice;
        Leave leave = Leave::endDevice;
        // The trace is read all the time, and the handheld goes as soon as the mark is there, whether
        // anything is on its way or not: for phases in which the link carries nothing for long.
        bool atOnce = false;
    };

    explicit CradleLink(Setup setup) : m_setup(std::move(setup))
    {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_listener == INVALID_SOCKET) return;
        // The listener of the run before may still hold the port for a moment.
        bool bound = false;
        for (int attempt = 0; attempt < 50 && !bound; attempt++) {
            bound = bind(m_listener, reinterpret_cast<const sockaddr*>(&m_setup.deviceSide),
                         sizeof m_setup.deviceSide) != SOCKET_ERROR;
            if (!bound && WSAGetLastError() != WSAEADDRINUSE) break;
            if (!bound) Sleep(100);
        }
        if (!bound || listen(m_listener, 1) == SOCKET_ERROR) {
            m_error = "the cradle cannot listen: " + std::to_string(WSAGetLastError());
            closesocket(m_listener);
            m_listener = INVALID_SOCKET;
            return;
        }
        m_thread = std::thread([this] { Carry(); });
    }
    ~CradleLink()
    {
        Stop();
        Close(m_listener);
    }
    // Ends the link where it stands; what the cradle saw can be read after it.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        Close(m_device);
        Close(m_desktop);
    }
    CradleLink(const CradleLink&) = delete;
    CradleLink& operator=(const CradleLink&) = delete;

    bool Listening() const { return m_listener != INVALID_SOCKET; }
    // Read after Stop: whether the handheld left at the mark, and why the cradle failed if it did.
    bool Left() const { return m_left; }
    std::string Error() const { return m_error; }

private:
    static void Close(SOCKET& s)
    {
        if (s != INVALID_SOCKET) closesocket(s);
        s = INVALID_SOCKET;
    }
    // Waits for a or b to become readable, in slices that let Stop end the wait; false also when the
    // handheld is to go at once.
    bool Readable(SOCKET a, SOCKET b, SOCKET* ready)
    {
        while (!m_stop) {
            if (m_setup.atOnce && MarksSoFar() >= m_setup.count) {
                m_leaveNow = true;
                return false;
            }
            fd_set set;
            FD_ZERO(&set);
            FD_SET(a, &set);
            if (b != INVALID_SOCKET) FD_SET(b, &set);
            timeval slice = {0, m_setup.atOnce ? 5000 : 100000};
            const int n = select(0, &set, nullptr, nullptr, &slice);
            if (n == SOCKET_ERROR) return false;
            if (n == 0) continue;
            *ready = FD_ISSET(a, &set) ? a : b;
            return true;
        }
        return false;
    }
    // The times the mark is in the watched trace; read on from where the last look stopped.
    unsigned MarksSoFar()
    {
        HANDLE f = CreateFileA(m_setup.watchedFile.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return m_seen;
        LARGE_INTEGER at;
        at.QuadPart = m_offset;
        std::string fresh;
        if (SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
            char block[4096];
            DWORD read = 0;
            while (ReadFile(f, block, sizeof block, &read, nullptr) && read > 0) fresh.append(block, read);
        }
        CloseHandle(f);
        m_offset += static_cast<LONGLONG>(fresh.size());
        const std::string look = m_tail + fresh;
        for (size_t found = look.find(m_setup.mark); found != std::string::npos;
             found = look.find(m_setup.mark, found + m_setup.mark.size()))
            m_seen++;
        // Shorter than the mark, the tail cannot hold a mark already counted.
        const size_t keep = m_setup.mark.size() - 1;
        m_tail = look.size() > keep ? look.substr(look.size() - keep) : look;
        return m_seen;
    }
    bool ConnectDesktop()
    {
        // The desktop listens only after it has started the device program.
        for (int attempt = 0; attempt < 100 && !m_stop; attempt++) {
            m_desktop = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (m_desktop == INVALID_SOCKET) break;
            sockaddr_in from = m_setup.deviceSide;
            from.sin_port = 0;
            if (bind(m_desktop, reinterpret_cast<const sockaddr*>(&from), sizeof from) != SOCKET_ERROR &&
                connect(m_desktop, reinterpret_cast<const sockaddr*>(&m_setup.desktopSide),
                        sizeof m_setup.desktopSide) != SOCKET_ERROR) {
                const BOOL noDelay = TRUE;
                setsockopt(m_desktop, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                           sizeof noDelay);
                return true;
            }
            Close(m_desktop);
            Sleep(100);
        }
        m_error = "the cradle cannot reach the desktop: " + std::to_string(WSAGetLastError());
        return false;
    }
    void Carry()
    {
        SOCKET ready = INVALID_SOCKET;
        if (!Readable(m_listener, INVALID_SOCKET, &ready)) return;
        m_device = accept(m_listener, nullptr, nullptr);
        if (m_device == INVALID_SOCKET) return;
        const BOOL noDelay = TRUE;
        setsockopt(m_device, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        if (!ConnectDesktop()) return;
        const SOCKET watched = m_setup.towardDesktop ? m_desktop : m_device;
        // A side that ended its sending is not read any more; the other may still answer it.
        SOCKET fromDevice = m_device, fromDesktop = m_desktop;
        char block[16384];
        while (fromDevice != INVALID_SOCKET || fromDesktop != INVALID_SOCKET) {
            const SOCKET first = fromDevice != INVALID_SOCKET ? fromDevice : fromDesktop;
            const SOCKET second = first == fromDevice ? fromDesktop : INVALID_SOCKET;
            if (!Readable(first, second, &ready)) {
                if (m_leaveNow) LetGo();
                break;
            }
            const int got = recv(ready, block, sizeof block, 0);
            const SOCKET to = ready == m_device ? m_desktop : m_device;
            if (got <= 0) {
                // As over a real link, the other side learns that this one has ended.
                shutdown(to, SD_SEND);
                (ready == m_device ? fromDevice : fromDesktop) = INVALID_SOCKET;
                continue;
            }
            if (to == watched && MarksSoFar() >= m_setup.count) {
                LetGo();
                break;
            }
            for (int sent = 0; sent < got;) {
                const int n = send(to, block + sent, got - sent, 0);
                if (n == SOCKET_ERROR) break; // that side is gone; it learns nothing more
                sent += n;
            }
        }
        Close(m_device);
        Close(m_desktop);
    }
    void LetGo()
    {
        m_left = true;
        if (m_setup.leave == Leave::endDevice) m_setup.endDevice();
        // A silent link keeps both connections until Stop: neither side hears of the end.
        while (m_setup.leave == Leave::silence && !m_stop) Sleep(50);
    }

    Setup m_setup;
    SOCKET m_listener = INVALID_SOCKET, m_device = INVALID_SOCKET, m_desktop = INVALID_SOCKET;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_left{false};
    bool m_leaveNow = false;
    std::string m_error;
    LONGLONG m_offset = 0;
    std::string m_tail;
    unsigned m_seen = 0;
};
