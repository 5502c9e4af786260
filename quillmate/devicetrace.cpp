#include "devicetrace.h"
#include "device.h"
#include <cstdlib>
#include <cstring>
#include <cwctype>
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
    // The file is a device path; a handheld path has no drive letter, so one with a drive letter is
    // a file of the computer that hosts the emulated handheld, where a test may want its trace.
    const bool hostPath = iswalpha(g_traceFile[0]) && g_traceFile[1] == L':';
    FILE* f = hostPath ? _wfopen(g_traceFile, L"a+t") : wince::_wfopen(g_traceFile, L"a+t");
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

void ReadINI(const wchar_t* path)
{
    FILE* f = wince::_wfopen(path, L"rt");
    if (!f) return;
    char line[MAX_PATH];
    if (fgets(line, sizeof line, f)) {
        g_traceLevel = atoi(line);
        if (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r")] = '\0';
            line[strcspn(line, "\n")] = '\0';
            // The ini file is ANSI text, as the desktop writes it.
            if (!MultiByteToWideChar(CP_ACP, 0, line, -1, g_traceFile, MAX_PATH)) g_traceFile[0] = L'\0';
        }
    }
    fclose(f);
    DeviceTrace(5, L"ReadINI end\n");
}
