// Conversions between the ANSI and OEM code pages and UTF-16. Server records and their files are OEM,
// where the byte 0x7F stands for the euro sign; archive paths are ANSI; the automation surface is UTF-16.
#pragma once
#include <windows.h>

namespace knapi {

wchar_t* AnsiToWide(wchar_t* destination, const char* text, int capacity);
char* WideToAnsi(char* destination, const wchar_t* text, int capacity);
wchar_t* OemToWide(wchar_t* destination, const char* text, int capacity);
char* WideToOem(char* destination, const wchar_t* text, int capacity);

} // namespace knapi
