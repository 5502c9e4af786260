#include "uilanguage.h"

#include <cstring>
#include <mutex>

#include "zarvoclt.h"

namespace {

const LANGID German = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
const LANGID English = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Taken from the string table block itself: LoadString would choose the copy by the thread's
// locale.
bool FindString(HMODULE module, UINT id, LANGID language, std::wstring& text)
{
    HRSRC block = FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_STRING),
                                  MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (!block) return false;
    HGLOBAL loaded = LoadResource(module, block);
    auto* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    if (!p) return false;
    const WCHAR* end = p + SizeofResource(module, block) / sizeof(WCHAR);
    for (UINT skip = id & 15; skip > 0; --skip) {
        if (p >= end) return false;
        p += 1 + *p;
    }
    if (p >= end || *p == 0 || p + 1 + *p > end) return false;
    text.assign(p + 1, *p);
    return true;
}

} // namespace

LANGID ConfiguredLanguage()
{
    // Every text of the run asks, thousands of times in a run of many items, and reading the file
    // each time costs an open of it: the setting is read again only when the file has changed.
    static std::mutex lock;
    static bool known = false;
    static FILETIME written = {};
    static DWORD size = 0;
    static LANGID language = German;
    char ini[MAX_PATH + 16];
    const UINT n = GetWindowsDirectoryA(ini, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    const bool stamped = n > 0 && n < MAX_PATH && lstrcatA(ini, "\\ZARVO.INI") &&
                         GetFileAttributesExA(ini, GetFileExInfoStandard, &data);
    std::lock_guard<std::mutex> hold(lock);
    if (stamped && known && CompareFileTime(&data.ftLastWriteTime, &written) == 0 && data.nFileSizeLow == size)
        return language;
    char code[4];
    GetPrivateProfileStringA("COMMON", "Language", "GER", code, sizeof code, "ZARVO.INI");
    language = lstrcmpiA(code, "GER") == 0 ? German : English;
    known = stamped;
    written = data.ftLastWriteTime;
    size = data.nFileSizeLow;
    return language;
}

LANGID UseConfiguredLanguage()
{
    LANGID language = ConfiguredLanguage();
    AfxSetResourceLanguage(language);
    return language;
}

CString LoadUiString(UINT id)
{
    HMODULE module = AfxGetResourceHandle();
    if (!module) module = GetModuleHandleA(nullptr);
    LANGID language = ConfiguredLanguage();
    std::wstring text;
    if (!FindString(module, id, language, text)) FindString(module, id, language == German ? English : German, text);
    return CString(text.c_str(), static_cast<int>(text.size()));
}

const char* SetThreadLanguage()
{
    char code[4];  // three characters: "GERMAN" counts as "GER"
    GetPrivateProfileStringA("COMMON", "Language", "GER", code, sizeof code, "ZARVO.INI");
    CharUpperA(code);
    const char* language = strcmp(code, "GER") == 0 ? "GER" : "ENG";
    ZARVOCLT_SetThreadLocale(language);
    return language;
}
