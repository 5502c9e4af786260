#include "typedstrings.h"
#include <cstring>

namespace knapi {

namespace {

const char kEmpty[] = "";

// Records arrive from files and the wire, so a list may lack its closing NUL; closing it at the hard
// end keeps every later walk inside the area.
inline void CloseAt(char* hardEnd)
{
    hardEnd[0] = 0;
    hardEnd[1] = 0;
}

// The closing double NUL's second byte, found without leaving the area.
char* BoundedEnd(char* area, int size)
{
    char* hardEnd = area + size - 2;
    for (char* p = area;; p++) {
        if (p >= hardEnd) CloseAt(hardEnd);
        if (p[0] == 0 && p[1] == 0) return p + 1;
    }
}

const char* Store(char* area, int size, const char* text, int minLength, int maxLength, int type, bool cut)
{
    DeleteTypedString(area, size, type);
    if (!text || !*text) return text;
    if (!area || size < 2 || static_cast<char>(type) == 0) return nullptr;

    char* p = BoundedEnd(area, size);
    const int used = static_cast<int>(p - area);
    const int length = static_cast<int>(strlen(text));
    int n = length;
    int limit = length;
    if (maxLength >= 0) {
        if (maxLength < n) n = maxLength;
        limit = maxLength;
    }
    if (n + used + 3 > size) {
        if (!cut) return nullptr;
        limit = size - used - 3;
    }
    // A full list leaves a negative free room; nothing may be written then, whatever the minimum.
    if (cut && (limit < minLength || limit < 0)) return nullptr;

    p[0] = static_cast<char>(type);
    int i = 0;
    for (; i < limit && text[i]; i++) p[1 + i] = text[i];
    p[1 + i] = 0;
    p[2 + i] = 0;
    return p;
}

} // namespace

char* FindTypedString(char* area, int size, int type)
{
    // Type 0 would match the closing double NUL and hand out the bytes behind the list.
    const char wanted = static_cast<char>(type);
    if (!area || size < 2 || wanted == 0) return nullptr;
    char* hardEnd = area + size - 2;
    for (char* p = area;; p++) {
        if (p >= hardEnd) CloseAt(hardEnd);
        if (p[0] == 0 && p[1] == wanted) {
            char* text = p + 2;
            if (*text == 0) return text;
            for (char* q = text;; q++) {
                if (q >= hardEnd) {
                    CloseAt(hardEnd);
                    break;
                }
                if (*q == 0) break;
            }
            return text;
        }
        if (p[0] == 0 && p[1] == 0) return nullptr;
    }
}

const char* GetTypedString(char* buffer, char* area, int size, int type)
{
    const char* text = FindTypedString(area, size, type);
    if (!text) return kEmpty;
    if (buffer) strcpy(buffer, text);
    return text;
}

void DeleteTypedString(char* area, int size, int type)
{
    char* text = FindTypedString(area, size, type);
    if (!text) return;
    char* hardEnd = area + size - 2;
    char* src = text + strlen(text);
    char* dst = text - 2;
    while (src < hardEnd && !(src[0] == 0 && src[1] == 0)) *dst++ = *src++;
    dst[0] = 0;
    dst[1] = 0;
}

const char* SetTypedString(char* area, int size, const char* text, int maxLength, int type)
{
    return Store(area, size, text, 0, maxLength, type, false);
}

const char* SetTypedStringCut(char* area, int size, const char* text, int minLength, int maxLength, int type)
{
    return Store(area, size, text, minLength, maxLength, type, true);
}

const char* SetTypedStringFit(char* area, int size, const char* text, int maxLength, int type)
{
    return SetTypedStringCut(area, size, text, 0, maxLength, type);
}

char* TypedStringListEnd(char* area)
{
    char* p = area;
    while (p[0] != 0 || p[1] != 0) p++;
    return p + 1;
}

int TypedStringListLength(char* area)
{
    return static_cast<int>(TypedStringListEnd(area) - area) + 1;
}

} // namespace knapi
