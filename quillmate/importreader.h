// The reader with which the import takes tags and values out of a record from the desktop.
#pragma once
#include <windows.h>
#include "devicetrace.h"
#include <cstring>
#include <string>

// Reads the tags and values of one record. Every value is checked against the payload's end: a value
// that would run past it, or a text without its zero byte, ends the record as if the payload ended
// there, so a damaged frame from the peer can never make us read outside the buffer.
class RecordReader {
public:
    RecordReader(const BYTE* data, DWORD size) : m_data(data), m_size(data ? size : 0) {}

    bool AtEnd() const { return m_pos + 4 > m_size; }
    bool NextTag(DWORD* tag)
    {
        if (AtEnd()) return false;
        memcpy(tag, m_data + m_pos, 4);
        m_pos += 4;
        return true;
    }
    bool Long(DWORD* value) { return Fixed(value, 4); }
    bool Byte(BYTE* value) { return Fixed(value, 1); }
    bool FileTime(FILETIME* value) { return Fixed(value, 8); }
    bool Text(std::wstring* text)
    {
        const BYTE* start = m_data + m_pos;
        const void* nul = m_pos < m_size ? memchr(start, 0, m_size - m_pos) : nullptr;
        if (!nul) return Stop();
        int length = static_cast<int>(static_cast<const BYTE*>(nul) - start);
        text->clear();
        if (length > 0) {
            int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(start), length, nullptr, 0);
            text->resize(n > 0 ? n : 0);
            if (n > 0)
                MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(start), length, &(*text)[0], n);
        }
        m_pos += length + 1;
        return true;
    }

private:
    bool Fixed(void* value, DWORD size)
    {
        if (m_size - m_pos < size || m_pos > m_size) return Stop();
        memcpy(value, m_data + m_pos, size);
        m_pos += size;
        return true;
    }
    bool Stop()
    {
        DeviceTrace(3, L"RecordReader: a value runs past the record's end\n");
        m_pos = m_size;
        return false;
    }

    const BYTE* m_data;
    DWORD m_size;
    DWORD m_pos = 0;
};
