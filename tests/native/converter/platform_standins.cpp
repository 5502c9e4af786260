// Stand-ins for the platform parts of the converter in the native build: the system's code pages and
// the ends that reach files, property files and sockets. The OEM code page here is the ANSI one, so
// only the library's euro rule changes bytes; the external ends refuse to open.
#include <cstdint>
#include <cstring>

#include "formats/convert/converterstate.h"
#include "formats/convert/sourcedestends.h"
#include "formats/convert/textconvert.h"

namespace knapi {

void SystemAnsiToOem(char*, int) {}

std::string SystemUtf8ToOem(const std::string& utf8)
{
    std::string out(utf8.size() + 1, '\0');
    Utf8ToAnsiLatin1(utf8.c_str(), &out[0]);
    out.resize(strlen(out.c_str()));
    for (char& c : out)
        if (uint8_t(c) == 0x80) c = char(0x7F);
    return out;
}

std::string SystemOemToUtf8(const std::string& oem)
{
    std::string utf8;
    for (const char c : oem) {
        const uint8_t b = uint8_t(c);
        if (b == 0x7F) {
            utf8 += "\xE2\x82\xAC";
        } else if (b < 0x80) {
            utf8 += c;
        } else {
            utf8 += char(0xC0 | b >> 6);
            utf8 += char(0x80 | (b & 0x3F));
        }
    }
    return utf8;
}

// The system's code pages beyond the library's tables are not at hand natively.
bool SystemCodePageToUtf8(unsigned, const std::string&, std::string& utf8)
{
    utf8.clear();
    return false;
}

bool OpenExternalEnd(int* errors, ConverterSide* side, bool)
{
    return InvalidSourceDest(errors, side->endPoint, ", no files or sockets in the native build");
}

void CloseExternalEnd(ConverterSide* side) { FreeStaging(side->endPoint, side); }

} // namespace knapi

extern "C" {

char* KNOemToAnsi(const char* oemText, char* output)
{
    if (!oemText || !output) return nullptr;
    if (output != oemText) memmove(output, oemText, strlen(oemText) + 1);
    for (char* p = output; *p; ++p)
        if (uint8_t(*p) == 0x7F) *p = char(0x80);
    return output;
}

char* KNAnsiToOem(const char* ansiText, char* output)
{
    if (!ansiText || !output) return nullptr;
    if (output != ansiText) memmove(output, ansiText, strlen(ansiText) + 1);
    for (char* p = output; *p; ++p)
        if (uint8_t(*p) == 0x80) *p = char(0x7F);
    return output;
}

const char* KNGetDefaultCharset() { return ""; }

} // extern "C"
