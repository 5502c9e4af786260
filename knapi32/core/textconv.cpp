/*
 * Converts NUL-terminated texts between UTF-16 and the ANSI or OEM code page, into caller buffers
 * whose capacity counts characters of the destination type. Each function gives null for a null
 * text and returns the destination unchanged for a capacity of zero or less. When the system
 * conversion fails, the last slot is set to NUL so the buffer still ends as a text. The OEM pair
 * carries the euro sign as the byte 0x7F in both directions.
 */
#include "textconv.h"

namespace knapi {

namespace {
const wchar_t kEuro = 0x20AC;
const char kOemEuro = 0x7F;
} // namespace

wchar_t* AnsiToWide(wchar_t* destination, const char* text, int capacity)
{
    if (!text) return nullptr;
    if (capacity <= 0) return destination;
    destination[0] = 0;
    // A length of -1 makes the system convert through the terminating NUL, so a successful call
    // leaves the text terminated.
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, destination, capacity)) destination[capacity - 1] = 0;
    return destination;
}

char* WideToAnsi(char* destination, const wchar_t* text, int capacity)
{
    if (!text) return nullptr;
    if (capacity <= 0) return destination;
    destination[0] = 0;
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, destination, capacity, nullptr, nullptr))
        destination[capacity - 1] = 0;
    return destination;
}

wchar_t* OemToWide(wchar_t* destination, const char* text, int capacity)
{
    if (!text) return nullptr;
    if (capacity <= 0) return destination;
    destination[0] = 0;
    if (!MultiByteToWideChar(CP_OEMCP, 0, text, -1, destination, capacity)) destination[capacity - 1] = 0;
    // Each 0x7F left after the OEM conversion is turned into the euro sign, mirroring WideToOem.
    for (wchar_t* p = destination; *p; ++p)
        if (*p == 0x7F) *p = kEuro;
    return destination;
}

char* WideToOem(char* destination, const wchar_t* text, int capacity)
{
    if (!text) return nullptr;
    if (capacity <= 0) return destination;
    // The euro sign has no place in the OEM code page: it travels as 0x7F, and the pieces between
    // euro signs are converted normally.
    int used = 0;
    const wchar_t* piece = text;
    for (;;) {
        const wchar_t* end = piece;
        while (*end && *end != kEuro) ++end;
        // One byte is always kept back for the final NUL.
        int room = capacity - 1 - used;
        if (end > piece && room > 0) {
            int n = WideCharToMultiByte(CP_OEMCP, 0, piece, (int)(end - piece), destination + used, room,
                                        nullptr, nullptr);
            if (n == 0) {
                // Too long for the room left: convert what fits, character by character.
                for (const wchar_t* p = piece; p < end && used < capacity - 1; ++p) {
                    char buf[8];
                    int k = WideCharToMultiByte(CP_OEMCP, 0, p, 1, buf, sizeof buf, nullptr, nullptr);
                    // A character whose bytes would pass the last free byte ends the copy, so a
                    // multi-byte character is never split.
                    if (k <= 0 || used + k > capacity - 1) break;
                    memcpy(destination + used, buf, k);
                    used += k;
                }
            } else {
                used += n;
            }
        }
        if (!*end) break;
        // Worked case, capacity 4 and text "ab€c": "ab" takes 2 bytes, the euro becomes 0x7F at
        // index 2, "c" finds no room, and the result is "ab" then 0x7F.
        if (used < capacity - 1) destination[used++] = kOemEuro;
        piece = end + 1;
    }
    destination[used] = 0;
    return destination;
}

} // namespace knapi
