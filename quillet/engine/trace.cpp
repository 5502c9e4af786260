// Each call opens, appends to and closes the trace file, so no line is lost when the program is ended
// by force. The run's threads trace at once: the C run time appends by seeking to the end and then
// writing, so two threads appending together would write over each other's line; they take turns.
#include "trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

int DebugLevel = 0;
char DebugFile[300] = "";

void LoadTraceSettings()
{
    DebugLevel = static_cast<int>(GetPrivateProfileIntA("QUILLET", "DebugLevel", 0, "Zarvo.ini"));
    GetPrivateProfileStringA("QUILLET", "DebugFile", "", DebugFile, sizeof DebugFile, "Zarvo.ini");
}

void DebugTrace(int level, const char* format, ...)
{
    if (level > DebugLevel || !format) return;

    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int length = _vscprintf(format, measure);
    va_end(measure);
    if (length <= 0) {
        // Nothing to say, or a format the run time refuses: not even the time prefix is written.
        va_end(args);
        return;
    }
    std::vector<char> message(static_cast<size_t>(length) + 1);
    _vsnprintf(message.data(), message.size(), format, args);
    message.back() = '\0';
    va_end(args);

    char prefix[100];
    snprintf(prefix, sizeof prefix, "%lld  ", static_cast<long long>(time(nullptr)));

    OutputDebugStringA(prefix);
    OutputDebugStringA(message.data());

    if (DebugFile[0] == '\0') return;
    static std::mutex turn;
    const std::lock_guard<std::mutex> hold(turn);
    FILE* file = fopen(DebugFile, "a+t");
    if (!file) return;
    fputs(prefix, file);
    fputs(message.data(), file);
    fclose(file);
}
