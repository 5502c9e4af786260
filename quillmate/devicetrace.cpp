#include "devicetrace.h"
#include <cstdarg>
#include <cstdio>

int g_traceLevel = 0;
wchar_t g_traceFile[MAX_PATH] = L"";

void DeviceTrace(int level, const wchar_t* format, ...)
{
    if (level > g_traceLevel) return;
    wchar_t text[2048];
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(text, sizeof text / sizeof text[0] - 1, format, args);
    va_end(args);
    text[sizeof text / sizeof text[0] - 1] = L'\0';
    if (n == 0 || text[0] == L'\0') return;
    OutputDebugStringW(text);
    if (g_traceFile[0] == L'\0') return;
    FILE* f = _wfopen(g_traceFile, L"a+t");
    if (!f) return;
    fputws(text, f);
    fclose(f);
}

void DeviceTimeTrace(const wchar_t* format, ...)
{
    wchar_t text[2048];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, sizeof text / sizeof text[0] - 1, format, args);
    va_end(args);
    text[sizeof text / sizeof text[0] - 1] = L'\0';
    if (text[0] == L'\0') return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    _snwprintf(stamp, 32, L"%02d:%02d:%02d - ", now.wHour, now.wMinute, now.wSecond);
    stamp[31] = L'\0';
    OutputDebugStringW(stamp);
    OutputDebugStringW(text);
    OutputDebugStringW(L"\n");
}
