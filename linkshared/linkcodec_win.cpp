// The ANSI side of CByteBuffer: the code page conversion belongs to the Windows glue, so that the
// byte core builds natively too.
#include <windows.h>

#include <cwchar>
#include <string>

#include "linkcodec.h"

uint32_t CByteBuffer::AppendString(const wchar_t* text, int length)
{
    if (!text) text = L"";
    const int chars = length < 0 ? static_cast<int>(wcslen(text)) : length;
    std::string ansi(static_cast<size_t>(chars), '\0');
    if (chars > 0) {
        // A character without a single-byte form becomes the default character and the rest of the
        // text stays: one byte per character keeps the field's length as the peer expects it.
        const int bytes =
            WideCharToMultiByte(CP_ACP, 0, text, chars, &ansi[0], chars, nullptr, nullptr);
        if (bytes != chars) {
            CPINFO info = {};
            GetCPInfo(CP_ACP, &info);
            const char fallback = info.DefaultChar[0] ? static_cast<char>(info.DefaultChar[0]) : '?';
            for (int i = 0; i < chars; ++i) {
                char one[4];
                BOOL usedDefault = FALSE;
                const int n = WideCharToMultiByte(CP_ACP, 0, text + i, 1, one, sizeof one, nullptr, &usedDefault);
                ansi[static_cast<size_t>(i)] = n == 1 ? one[0] : fallback;
            }
        }
    }
    return AppendAnsi(ansi.data(), chars);
}
