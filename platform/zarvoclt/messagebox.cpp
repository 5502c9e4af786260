// Message boxes and the thread language. Tests set QUILLET_ZARVOCLT_SCRIPT so that boxes are answered
// from a file and logged instead of shown: a test run must never wait for a user.
#define ZARVOCLT_BUILD
#include "zarvoclt.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "htmltext.h"
#include "internal.h"

namespace zarvoclt {
namespace {

// 0 until the thread names its language: strings then come from wherever the system finds them.
thread_local LANGID t_language = 0;

std::string Environment(const char* name)
{
    char small[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
    if (n == 0) return {};
    if (n < sizeof small) return std::string(small, n);
    std::string big(n, '\0');
    n = GetEnvironmentVariableA(name, &big[0], n);
    big.resize(n);
    return big;
}

// The button a user gets by pressing Enter: the style's default button among those the box has.
int DefaultAnswer(UINT style)
{
    static const std::vector<int> buttons[] = {
        {IDOK},                           // MB_OK
        {IDOK, IDCANCEL},                 // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},     // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},          // MB_YESNOCANCEL
        {IDYES, IDNO},                    // MB_YESNO
        {IDRETRY, IDCANCEL},              // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE} // MB_CANCELTRYCONTINUE
    };
    UINT type = style & MB_TYPEMASK;
    std::vector<int> shown = type < 7 ? buttons[type] : buttons[0];
    if (style & MB_HELP) shown.push_back(IDHELP);
    size_t index = (style & MB_DEFMASK) >> 8;
    return index < shown.size() ? shown[index] : shown[0];
}

// One log line per box; tabs and line breaks inside the texts are escaped so that it stays one line.
std::string Escape(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += *p;
        }
    }
    return out;
}

std::mutex g_scriptLock;
std::string g_scriptPath;  // the script whose answers g_scriptNext counts
size_t g_scriptNext = 0;

// The next answer of the script; the default button when it has none left, is missing or holds no
// number on that line.
int NextScriptedAnswer(const std::string& path, UINT style)
{
    if (path != g_scriptPath) {
        g_scriptPath = path;
        g_scriptNext = 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    size_t index = 0;
    while (std::getline(in, line)) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;  // blank lines are no answers
        if (index++ < g_scriptNext) continue;
        ++g_scriptNext;
        char* end = nullptr;
        long answer = std::strtol(line.c_str() + first, &end, 10);
        return (end != line.c_str() + first && answer > 0) ? int(answer) : DefaultAnswer(style);
    }
    return DefaultAnswer(style);
}

int ShowBox(HWND owner, const char* text, const char* title, UINT style)
{
    if (!text) text = "";
    if (!title) title = "";
    std::string script = Environment("QUILLET_ZARVOCLT_SCRIPT");
    if (!script.empty()) {
        std::lock_guard<std::mutex> hold(g_scriptLock);
        int answer = NextScriptedAnswer(script, style);
        std::string log = Environment("QUILLET_ZARVOCLT_LOG");
        if (!log.empty()) {
            char tail[48];
            std::snprintf(tail, sizeof tail, "\t0x%X\t%d\r\n", style, answer);
            std::ofstream out(log, std::ios::binary | std::ios::app);
            out << Escape(title) << '\t' << Escape(text) << tail;
        }
        return answer;
    }
    if (LooksLikeHtml(text)) {
        std::string plain = HtmlToPlainText(text);
        return MessageBoxA(owner, plain.c_str(), title, style);
    }
    return MessageBoxA(owner, text, title, style);
}

std::string FormatV(const char* format, va_list args)
{
    if (!format) return {};
    va_list count;
    va_copy(count, args);
    int n = _vscprintf(format, count);
    va_end(count);
    if (n <= 0) return {};
    std::string out(size_t(n) + 1, '\0');
    _vsnprintf(&out[0], out.size(), format, args);
    out.resize(size_t(n));
    return out;
}

// String `id` in the given language, straight from the string table block, so that the choice does
// not depend on how the system picks among languages.
bool LoadStringInLanguage(HMODULE module, UINT id, LANGID language, std::wstring& out)
{
    HRSRC block = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (!block) return false;
    HGLOBAL loaded = LoadResource(module, block);
    const WCHAR* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    DWORD size = SizeofResource(module, block) / sizeof(WCHAR);
    if (!p) return false;
    const WCHAR* end = p + size;
    for (UINT i = 0; i < (id & 15); ++i) {
        if (p >= end) return false;
        p += 1 + *p;
    }
    if (p >= end || p + 1 + *p > end || *p == 0) return false;
    out.assign(p + 1, *p);
    return true;
}

std::string LoadAnsiString(HINSTANCE instance, UINT id)
{
    HMODULE module = instance ? instance : GetModuleHandleW(nullptr);
    std::wstring text;
    bool found = t_language && LoadStringInLanguage(module, id, t_language, text);
    if (!found) {
        const WCHAR* p = nullptr;
        int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&p), 0);
        if (n > 0 && p) text.assign(p, size_t(n));
    }
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

} // namespace
} // namespace zarvoclt

using namespace zarvoclt;

extern "C" {

void WINAPI ZARVOCLT_SetThreadLocale(const char* code)
{
    LANGID language = (code && lstrcmpiA(code, "GER") == 0) ? MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)
                                                            : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    t_language = language;
    SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
}

int WINAPI ZARVOCLT_MessageBox(HWND owner, const char* text, const char* title, UINT style)
{
    return ShowBox(owner, text, title, style);
}

int __cdecl ZARVOCLT_MessageBoxFormat(HWND owner, const char* format, const char* title, UINT style, ...)
{
    va_list args;
    va_start(args, style);
    std::string text = FormatV(format, args);
    va_end(args);
    return ShowBox(owner, text.c_str(), title, style);
}

int __cdecl ZARVOCLT_MessageBoxFormatID(HINSTANCE instance, HWND owner, UINT id, const char* title, UINT style, ...)
{
    std::string format = LoadAnsiString(instance, id);
    va_list args;
    va_start(args, style);
    std::string text = FormatV(format.c_str(), args);
    va_end(args);
    return ShowBox(owner, text.c_str(), title, style);
}

} // extern "C"
