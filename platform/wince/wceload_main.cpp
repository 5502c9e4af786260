// "\Windows\wceload.exe", the handheld's CAB installer, as far as the device program needs it: it
// takes a cabinet by its device path and records the application of the cabinet's folder as
// installed under HKLM "SOFTWARE\Apps\<folder name>" ("Instl" 1, "InstlDir" the folder). The device
// program sets "Instl" to 0 first, so the value tells whether the installation took place.
//
//   wceload [/noaskdest] [/noui] [/silent] "\path\of\the.cab"
//
// Exit codes: 0 installed, 1 wrong usage or no handheld, 2 no readable cabinet, 3 registry failure.
// Every run appends its command line (the arguments, as the caller gave them) as one UTF-8 line to
// the handheld's "\Windows\wceload.log", so that tests see how the installer was called.
#include "device.h"
#include <cstdint>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 1)
// The fixed head of a cabinet file and of each of its file entries (little-endian).
struct CabHeader {
    char signature[4]; // "MSCF"
    uint32_t reserved1;
    uint32_t cabinetSize;
    uint32_t reserved2;
    uint32_t firstFileOffset;
    uint32_t reserved3;
    uint8_t versionMinor;
    uint8_t versionMajor;
    uint16_t folderCount;
    uint16_t fileCount;
    uint16_t flags;
    uint16_t setId;
    uint16_t cabinetIndex;
};
struct CabFileEntry {
    uint32_t size;
    uint32_t folderOffset;
    uint16_t folderIndex;
    uint16_t date;
    uint16_t time;
    uint16_t attributes;
    // followed by the zero-terminated name
};
#pragma pack(pop)
static_assert(sizeof(CabHeader) == 36, "cabinet header");
static_assert(offsetof(CabHeader, firstFileOffset) == 16, "cabinet header");
static_assert(offsetof(CabHeader, fileCount) == 28, "cabinet header");
static_assert(sizeof(CabFileEntry) == 16, "cabinet file entry");

// True when the bytes are a cabinet whose file entries all lie within it and name something.
bool IsCabinet(const std::string& bytes)
{
    if (bytes.size() < sizeof(CabHeader)) return false;
    CabHeader h;
    memcpy(&h, bytes.data(), sizeof h);
    if (memcmp(h.signature, "MSCF", 4) != 0 || h.cabinetSize > bytes.size() || h.fileCount == 0) return false;
    size_t at = h.firstFileOffset;
    for (unsigned i = 0; i < h.fileCount; ++i) {
        if (at > bytes.size() || bytes.size() - at < sizeof(CabFileEntry)) return false;
        at += sizeof(CabFileEntry);
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos || end == at) return false;
        at = end + 1;
    }
    return true;
}

bool ReadDeviceFile(const std::wstring& devicePath, std::string* bytes)
{
    HANDLE f = wince::CreateFileW(devicePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    char buf[65536];
    DWORD got = 0;
    bytes->clear();
    while ((ok = ReadFile(f, buf, sizeof buf, &got, nullptr) != FALSE) && got) bytes->append(buf, got);
    CloseHandle(f);
    return ok;
}

// The arguments part of the process's command line: what follows the program's own name.
std::wstring Arguments()
{
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        const wchar_t* close = wcschr(line + 1, L'"');
        line = close ? close + 1 : line + wcslen(line);
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    if (*line == L' ' || *line == L'\t') ++line;
    return line;
}

void LogCall()
{
    std::wstring args = Arguments();
    int n = WideCharToMultiByte(CP_UTF8, 0, args.c_str(), static_cast<int>(args.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, args.c_str(), static_cast<int>(args.size()), &utf8[0], n, nullptr, nullptr);
    std::wstring windows;
    if (wince::HostPath(L"\\Windows", &windows)) CreateDirectoryW(windows.c_str(), nullptr);
    FILE* log = wince::_wfopen(L"\\Windows\\wceload.log", L"ab");
    if (!log) return;
    utf8 += "\n";
    fwrite(utf8.data(), 1, utf8.size(), log);
    fclose(log);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    LogCall();
    std::wstring cab;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.empty()) continue;
        if (arg[0] == L'/') {
            if (_wcsicmp(arg.c_str(), L"/noaskdest") && _wcsicmp(arg.c_str(), L"/noui") && _wcsicmp(arg.c_str(), L"/silent"))
                return 1;
            continue;
        }
        if (!cab.empty()) return 1;
        cab = arg;
    }
    size_t slash = cab.find_last_of(L'\\');
    if (cab.empty() || slash == std::wstring::npos || slash == 0) return 1;
    handheld::Handheld hh;
    if (!wince::DeviceHandheld(&hh)) return 1;

    std::string bytes;
    if (!ReadDeviceFile(cab, &bytes) || !IsCabinet(bytes)) return 2;

    std::wstring folder = cab.substr(0, slash);
    std::wstring app = folder.substr(folder.find_last_of(L'\\') + 1);
    HKEY key = nullptr;
    if (wince::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Apps\\" + app).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 3;
    DWORD installed = 1;
    LONG rc = wince::RegSetValueExW(key, L"InstlDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                    static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    if (rc == ERROR_SUCCESS)
        rc = wince::RegSetValueExW(key, L"Instl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&installed), sizeof installed);
    wince::RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : 3;
}
