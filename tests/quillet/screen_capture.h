// What the screen shows, read from outside: the X server's picture of the display, taken in one image
// request of the root window (tests/quillet/screens/xcapture.py) while the program's thread waits, so
// that nothing is drawn meanwhile. Each capture is kept as a PNG in the screenshot folder for a person
// to look at (QUILLET_SCREENSHOT_DIR, a Windows path; the CTest entries point it into the test
// results), and read back as pixels for the test's own checks.
#pragma once
#include "afx.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// A picture of a screen rectangle. Coordinates are screen pixels; the picture may be smaller than
// the rectangle asked for when that reaches past the screen's edge.
struct ScreenPicture {
    RECT area{};
    std::vector<uint8_t> rgb;

    bool Contains(int x, int y) const { return x >= area.left && x < area.right && y >= area.top && y < area.bottom; }
    COLORREF At(int x, int y) const
    {
        size_t i = (size_t(y - area.top) * size_t(area.right - area.left) + size_t(x - area.left)) * 3;
        return RGB(rgb[i], rgb[i + 1], rgb[i + 2]);
    }
};

inline std::string ScreenshotFolder()
{
    char folder[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("QUILLET_SCREENSHOT_DIR", folder, sizeof folder);
    if (n && n < sizeof folder) return folder;
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    return std::string(temp) + "quillet-screens";
}

// The Unix name of a Windows path (Wine's own conversion); empty when it has none.
inline std::string UnixName(const std::string& windowsPath)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    static const auto toUnix =
        reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_unix_file_name"));
    if (!toUnix) return std::string();
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH);
    char* unix = toUnix(wide);
    if (!unix) return std::string();
    std::string name(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return name;
}

// The DOS name of a Unix path, for starting a Unix program.
inline std::string DosName(const char* unixPath)
{
    using ToDos = LPWSTR(CDECL*)(LPCSTR);
    static const auto toDos =
        reinterpret_cast<ToDos>(GetProcAddress(GetModuleHandleA("kernel32"), "wine_get_dos_file_name"));
    if (!toDos) return std::string();
    LPWSTR dos = toDos(unixPath);
    if (!dos) return std::string();
    char narrow[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, dos, -1, narrow, sizeof narrow, nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, dos);
    return narrow;
}

// Takes the screen's rectangle as the X server shows it now, keeps it as <name>.png in the
// screenshot folder and returns its pixels. `problem` tells why, when there is no picture.
inline ScreenPicture CaptureScreen(const RECT& area, const std::string& name, std::string* problem = nullptr)
{
    ScreenPicture picture;
    auto fail = [&](const std::string& why) {
        if (problem) *problem = why;
        return ScreenPicture();
    };
    char script[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("QUILLET_XCAPTURE", script, sizeof script))
        return fail("QUILLET_XCAPTURE does not name the capture script");
    const std::string folder = ScreenshotFolder();
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string png = folder + "\\" + name + ".png";
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string ppm = std::string(temp) + "quillet-capture-" + std::to_string(GetCurrentProcessId()) + ".ppm";
    DeleteFileA(ppm.c_str());
    DeleteFileA(png.c_str());
    const std::string unixPng = UnixName(png), unixPpm = UnixName(ppm);
    const std::string python = DosName("/usr/bin/python3");
    if (unixPng.empty() || unixPpm.empty() || python.empty()) return fail("no Unix names for the capture's files");

    // Whatever the program drew is handed to the X server before the picture is taken.
    GdiFlush();
    std::ostringstream command;
    command << '"' << python << "\" \"" << script << "\" \"" << unixPng << "\" \"" << unixPpm << "\" " << area.left
            << ' ' << area.top << ' ' << (area.right - area.left) << ' ' << (area.bottom - area.top);
    std::string line = command.str();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(python.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return fail("cannot start " + python + ": error " + std::to_string(GetLastError()));
    // A Unix program started from Wine has no process handle to wait on: the picture's file, which
    // appears whole, says that it is done.
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    DWORD waited = 0;
    while (GetFileAttributesA(ppm.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (waited > 30000) return fail("the capture of " + name + " did not arrive");
        Sleep(20);
        waited += 20;
    }

    std::ifstream in(ppm, std::ios::binary);
    std::string magic, comment;
    int left = 0, top = 0, width = 0, height = 0, depth = 0;
    in >> magic;
    in.ignore(1);
    std::getline(in, comment);
    std::sscanf(comment.c_str(), "# %d %d", &left, &top);
    in >> width >> height >> depth;
    in.ignore(1);
    picture.area = RECT{left, top, left + width, top + height};
    picture.rgb.resize(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    const bool whole = in.gcount() == static_cast<std::streamsize>(picture.rgb.size());
    in.close();
    DeleteFileA(ppm.c_str());
    if (magic != "P6" || depth != 255 || !whole)
        return fail("the capture of " + name + " cannot be read");
    return picture;
}

// The window, frame included, as the screen shows it.
inline ScreenPicture CaptureWindow(HWND window, const std::string& name, std::string* problem = nullptr)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return CaptureScreen(rect, name, problem);
}

} // namespace testsupport
