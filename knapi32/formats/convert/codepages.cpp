// The conversions through the system's code pages: OEM and ANSI text with the library's euro rule
// (0x80 in ANSI, 0x7F in OEM text, in both directions), and the MIME name of the ANSI code page. They
// are the only part of the text conversions that calls the platform; a native build of the converter
// puts stand-ins for them in place.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "formats/convert/textconvert.h"

namespace knapi {

namespace {

const uint8_t kAnsiEuro = 0x80;
const uint8_t kOemEuro = 0x7F;

} // namespace

void SystemAnsiToOem(char* text, int n)
{
    if (text && n > 0) CharToOemBuffA(text, text, DWORD(n));
}

} // namespace knapi

using namespace knapi;

extern "C" {

char* __stdcall KNOemToAnsi(const char* oemText, char* output)
{
    if (!oemText || !output) return nullptr;
    OemToCharA(oemText, output);
    for (char* p = output; *p; ++p)
        if (uint8_t(*p) == kOemEuro) *p = char(kAnsiEuro);
    return output;
}

char* __stdcall KNAnsiToOem(const char* ansiText, char* output)
{
    if (!ansiText || !output) return nullptr;
    if (output != ansiText) memmove(output, ansiText, strlen(ansiText) + 1);
    // The system conversion has no place for the euro sign: convert the runs between euro signs.
    char* run = output;
    for (char* p = output;; ++p) {
        if (*p && uint8_t(*p) != kAnsiEuro) continue;
        if (p > run) CharToOemBuffA(run, run, DWORD(p - run));
        if (!*p) break;
        *p = char(kOemEuro);
        run = p + 1;
    }
    return output;
}

const char* __stdcall KNGetDefaultCharset()
{
    // One result buffer for the whole process: callers copy the text before the next call.
    static char result[32];
    return MimeCharsetOfCodePage(GetACP(), result, sizeof result);
}

} // extern "C"
