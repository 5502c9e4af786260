// Pictures of dialogs for a person to look at when a layout or a text changes: taken only when
// QUILLET_SCREENSHOT_DIR names a folder (a Windows path); the pictures are BMP files and stay out
// of the repository.
#pragma once
#include "afx.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dialog_driver.h"

namespace testsupport {

inline std::string ScreenshotFolder()
{
    char folder[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA("QUILLET_SCREENSHOT_DIR", folder, sizeof folder);
    return n && n < sizeof folder ? std::string(folder) : std::string();
}

// Draws the window and, above it, its visible children (bottom of the Z order first) into
// `target`, whose top-left corner is at `origin` on the screen. Each window paints itself
// (WM_PRINT), so the picture does not depend on what the X server has been shown yet.
inline void PaintInto(HDC target, HWND window, POINT origin)
{
    if (!IsWindowVisible(window)) return;
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC memory = CreateCompatibleDC(target);
    HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, target, rect.left - origin.x, rect.top - origin.y, SRCCOPY);
    PrintWindow(window, memory, 0);
    BitBlt(target, rect.left - origin.x, rect.top - origin.y, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    HWND top = GetWindow(window, GW_CHILD);
    for (HWND child = top ? GetWindow(top, GW_HWNDLAST) : nullptr; child; child = GetWindow(child, GW_HWNDPREV))
        PaintInto(target, child, origin);
}

// The window, frame included, as a 24-bit BMP file.
inline void SaveWindowPicture(HWND window, const std::string& path)
{
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    PaintInto(memory, window, POINT{rect.left, rect.top});
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(size_t(stride) * height);
    GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// A step that waits a few timer ticks: the window system shows a window's new content on the
// screen only a little after it was drawn.
inline DialogDriver::Step Pause()
{
    auto ticks = std::make_shared<int>(0);
    return [ticks] { return ++*ticks > 10; };
}

} // namespace testsupport
