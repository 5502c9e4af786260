// The connections of a program that is ended from outside. Windows ends a program's connections
// with the program; Wine 8 does not always (see below), so whoever ends a program here takes copies
// of its sockets first and shuts them down once the program is gone. Used by the emulated handheld,
// which ends its program as a handheld leaving its cradle does, and by tests that end the desktop
// program as a crash would.
#pragma once

#include <winsock2.h>

#include <vector>

// A handheld that leaves its cradle takes the connections over its link down with it; ending its
// program stands in for that here, and Wine 8 does not always end the connections with the program: a
// socket whose pending receive was woken as the program was ended stays open in the Wine server, and
// the peer would wait for the connection's end forever. So the program's sockets are shut down once
// it is gone, and so are the ends of their connections in this process.
class LinkSockets {
public:
    // Takes copies of the program's sockets while it runs. Wine's sockets are pipes to GetFileType.
    explicit LinkSockets(HANDLE process)
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        started_ = true;
        ForEachHandle(process, [&](HANDLE copy, HANDLE) {
            sockaddr_in name = {};
            int size = sizeof name;
            if (GetFileType(copy) == FILE_TYPE_PIPE &&
                getsockname(reinterpret_cast<SOCKET>(copy), reinterpret_cast<sockaddr*>(&name), &size) == 0) {
                theirs_.push_back({copy, name});
                return;
            }
            CloseHandle(copy);
        });
    }
    ~LinkSockets()
    {
        for (const Socket& s : theirs_) {
            shutdown(reinterpret_cast<SOCKET>(s.handle), SD_BOTH);
            CloseHandle(s.handle);
        }
        // Our end normally learns of the end and is closed by its owner after reading what the handheld
        // sent before it went. An end still open after a while is stuck: shutting it down does not
        // wake a receive already waiting on it under Wine, so that receive is cancelled and fails as a
        // receive over a broken link does.
        const DWORD kGrace = 5000;
        const DWORD start = GetTickCount();
        while (!theirs_.empty() && ForOurEnds([](HANDLE, HANDLE) {})) {
            if (GetTickCount() - start >= kGrace) {
                ForOurEnds([](HANDLE copy, HANDLE original) {
                    shutdown(reinterpret_cast<SOCKET>(copy), SD_BOTH);
                    CancelIoEx(original, nullptr);
                });
                break;
            }
            Sleep(200);
        }
        if (started_) WSACleanup();
    }
    LinkSockets(const LinkSockets&) = delete;
    LinkSockets& operator=(const LinkSockets&) = delete;

private:
    struct Socket {
        HANDLE handle;
        sockaddr_in name;
    };
    // Calls act with a copy and the handle of each socket of this process that is connected to one of
    // the program's; whether there was one.
    template <class Act>
    bool ForOurEnds(Act act) const
    {
        bool found = false;
        ForEachHandle(GetCurrentProcess(), [&](HANDLE copy, HANDLE original) {
            sockaddr_in peer = {};
            int size = sizeof peer;
            if (GetFileType(copy) == FILE_TYPE_PIPE &&
                getpeername(reinterpret_cast<SOCKET>(copy), reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
                for (const Socket& s : theirs_)
                    if (s.name.sin_port == peer.sin_port && s.name.sin_addr.s_addr == peer.sin_addr.s_addr) {
                        found = true;
                        act(copy, original);
                    }
            }
            CloseHandle(copy);
        });
        return found;
    }
    // Hands a copy of each handle of the process, and the handle, to take (which closes the copy or
    // keeps it). Handle values are multiples of four, given out lowest first, but a process that has
    // run a while has gaps between them: the look goes on over long gaps until it has seen as many
    // handles as the process holds, then a little longer, as they may come and go meanwhile.
    template <class Take>
    static void ForEachHandle(HANDLE process, Take take)
    {
        // Wine 8 answers 0 for every process: then the count is unknown and the look goes to the end.
        DWORD held = 0;
        if (!GetProcessHandleCount(process, &held)) held = 0;
        if (held == 0) held = MAXDWORD;
        const int kPastTheCount = 64, kEndOfTable = 4096;
        DWORD seen = 0;
        int misses = 0;
        for (ULONG_PTR value = 4; misses < (seen >= held ? kPastTheCount : kEndOfTable); value += 4) {
            HANDLE copy = nullptr;
            if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS)) {
                misses++;
                continue;
            }
            misses = 0;
            seen++;
            take(copy, reinterpret_cast<HANDLE>(value));
        }
    }

    bool started_ = false;
    std::vector<Socket> theirs_;
};
