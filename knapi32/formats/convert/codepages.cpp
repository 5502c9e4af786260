// The conversions through the system's code pages: OEM and ANSI text with the library's euro rule
// (0x80 in ANSI, 0x7F in OEM text, in both directions), and the MIME name of the ANSI code page. They
// are the only part of the text conversions that calls the platform; a native build of the converter
// puts stand-ins for them in place.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "core/textconv.h"
#include "formats/convert/textconvert.h"

namespace knapi {

namespace {

const uint8_t kAnsiEuro = 0x80;
const uint8_t kOemEuro = 0x7F;
const wchar_t kEuroSign = 0x20AC;

} // namespace

void SystemAnsiToOem(char* text, int n)
{
    if (text && n > 0) CharToOemBuffA(text, text, DWORD(n));
}

namespace {

std::wstring WideOf(unsigned codePage, const std::string& bytes)
{
    if (bytes.empty()) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), &wide[0], n);
    return wide;
}

std::string Utf8Of(const std::wstring& wide)
{
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

} // namespace

std::string SystemUtf8ToOem(const std::string& utf8)
{
    const std::wstring wide = WideOf(CP_UTF8, utf8);
    if (wide.empty()) return std::string();
    // The item reads OEM text back through the same code page (OemToWide): one code page both ways.
    std::string oem(wide.size() * 2 + 1, '\0');
    WideToOem(&oem[0], wide.c_str(), int(oem.size()));
    oem.resize(strlen(oem.c_str()));
    return oem;
}

std::string SystemOemToUtf8(const std::string& oem)
{
    std::wstring wide = WideOf(CP_OEMCP, oem);
    for (wchar_t& c : wide)
        if (c == kOemEuro) c = kEuroSign;
    return Utf8Of(wide);
}

bool SystemCodePageToUtf8(unsigned codePage, const std::string& bytes, std::string& utf8)
{
    utf8.clear();
    if (!IsValidCodePage(codePage)) return false;
    const std::wstring wide = WideOf(codePage, bytes);
    if (wide.empty()) return bytes.empty();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    utf8.assign(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &utf8[0], n, nullptr, nullptr);
    return true;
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
