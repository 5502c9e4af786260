// ASCII case-insensitive comparisons of message text: header names, keywords and parameters are
// ASCII, and the bytes of an 8-bit text must never be folded by a locale.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstring>

namespace knapi {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

inline bool StartsWithAscii(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (AsciiLower(*text) != AsciiLower(*prefix)) return false;
    return true;
}

inline bool EqualsAscii(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b)) return false;
    return *a == *b;
}

// The first place where the pattern occurs, or none; an empty pattern is never found.
inline const char* FindAscii(const char* text, const char* pattern)
{
    if (!text || !pattern || !*pattern) return nullptr;
    for (; *text; ++text)
        if (StartsWithAscii(text, pattern)) return text;
    return nullptr;
}
inline char* FindAscii(char* text, const char* pattern)
{
    return const_cast<char*>(FindAscii(static_cast<const char*>(text), pattern));
}

// Copies at most size - 1 bytes and terminates; a size of 0 copies nothing.
inline void CopyCut(char* destination, size_t size, const char* source, size_t length)
{
    if (size == 0) return;
    if (length > size - 1) length = size - 1;
    memcpy(destination, source, length);
    destination[length] = '\0';
}

} // namespace knapi
