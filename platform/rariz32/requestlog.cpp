// The request log. The variable is read at every call, so a test can switch the log on and off while
// the library stays loaded.
#include "requestlog.h"
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace rariz {

namespace {

std::string LogPath()
{
    char path[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("QUILLET_RARIZ32_LOG", path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    return std::string(path, n);
}

} // namespace

bool RequestLogEnabled() { return !LogPath().empty(); }

void LogLine(const std::string& line)
{
    std::string path = LogPath();
    if (path.empty()) return;
    HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    char prefix[32];
    snprintf(prefix, sizeof prefix, "pid=%lu ", static_cast<unsigned long>(GetCurrentProcessId()));
    std::string text = prefix + line + "\r\n";
    // One write per line under a lock of the whole file: lines of several processes never mix.
    OVERLAPPED at = {};
    bool locked = LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != FALSE;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (locked) UnlockFileEx(f, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(f);
}

std::string DescribeRequest(const RequestBlock& b)
{
    char text[256];
    snprintf(text, sizeof text,
             "code=%u sub=%u S=%u A=%lu B=%lu C=%ld flags=0x%02X uid=%lu N=%u R=%lu P=%u L=%u",
             b.request, b.subCode, b.shortParam, static_cast<unsigned long>(b.paramA),
             static_cast<unsigned long>(b.paramB), static_cast<long>(static_cast<int32_t>(b.paramC)), b.flags,
             static_cast<unsigned long>(b.userId), b.count, static_cast<unsigned long>(b.record), b.subPart,
             b.dataLength);
    return text;
}

std::string QuoteField(const char* field, size_t capacity)
{
    std::string text = "\"";
    for (size_t i = 0; i < capacity && field[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

} // namespace rariz
