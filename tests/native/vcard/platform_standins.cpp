// Stand-ins for the code page conversions of the vCard reader and writer in the native build: the
// OEM code page is the ANSI one here, so only the library's euro rule changes bytes.
#include <cstdint>
#include <cstring>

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

} // extern "C"
