// Sockets through the framework: only the start-up of Windows Sockets; the programs' own socket
// class talks Winsock directly.
#pragma once

#include "afxbase.h"

#include <cstring>
#include <vector>

// Bytes a stream socket delivered beyond what its reader asked for, kept for the next read. A peer
// that sends a frame's header and payload in one piece is then read with one receive instead of two.
class CReceivedAhead {
public:
    static const int kCapacity = 16384;

    // Up to n of the kept bytes into `at`; the count.
    int Take(char* at, int n)
    {
        const size_t kept = m_end - m_at;
        const size_t taken = kept < static_cast<size_t>(n) ? kept : static_cast<size_t>(n);
        if (taken > 0) memcpy(at, m_bytes.data() + m_at, taken);
        m_at += taken;
        return static_cast<int>(taken);
    }
    // Where a receive puts what it reads ahead (kCapacity bytes); only when nothing is kept.
    char* Space()
    {
        if (m_bytes.size() < static_cast<size_t>(kCapacity)) m_bytes.resize(kCapacity);
        return m_bytes.data();
    }
    // What the receive into Space() got.
    void Received(int count)
    {
        m_at = 0;
        m_end = count > 0 ? static_cast<size_t>(count) : 0;
    }
    void Clear() { m_at = m_end = 0; }

private:
    std::vector<char> m_bytes;
    size_t m_at = 0, m_end = 0;
};

// Starts Windows Sockets 1.1 once for the process (cleaned up at exit); FALSE on failure. When
// `data` is given it receives the start-up data.
BOOL AfxSocketInit(WSADATA* data = nullptr);
