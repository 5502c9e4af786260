// The handheld's own system services for the device program, on the emulated handheld that
// HANDHELD_DIR names: the CE version answer, the device clock, the Done button, the device registry
// and device paths, and starting device programs such as the CAB installer "\Windows\wceload.exe".
//
// They keep the names and signatures of the system calls they stand for, in the namespace wince, so
// that the device program says wince::RegOpenKeyExW where the handheld's program says RegOpenKeyEx.
// Without a handheld every call fails (ERROR_PATH_NOT_FOUND).
#pragma once
#include <windows.h>
#include <cstdio>
#include <string>
#include "handheld.h"

namespace wince {

// The handheld this process runs on; false when HANDHELD_DIR names none.
bool DeviceHandheld(handheld::Handheld* out);

// The version the handheld is set to report (4.20 unless changed; handheld::Handheld::SetOsVersion),
// with the platform Windows CE (3) and an empty service-pack text. The size field must be that of
// OSVERSIONINFOW (276) or OSVERSIONINFOEXW.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// The device clock: the host's clock moved by the handheld's offset, so setting it leaves the host's
// clock alone. The device's time zone is the host's.
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);
BOOL SetSystemTime(const SYSTEMTIME* time);
BOOL SetLocalTime(const SYSTEMTIME* time);

// The Done button of a window's title bar. The desktop's windows have none; the state is kept with
// the window so that it reads back (IsDoneButtonHidden).
constexpr DWORD SHDB_SHOW = 1;
constexpr DWORD SHDB_HIDE = 2;
BOOL SHDoneButton(HWND window, DWORD state);
bool IsDoneButtonHidden(HWND window);

// The device registry (handheld::Registry). Root keys are the predefined HKEY values; other keys are
// handles of these functions and must be closed with wince::RegCloseKey.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
LONG RegCloseKey(HKEY key);

// The host path of a device path ("\Program Files\Orlenta Quillet\quillet.ini"); false for a path
// the handheld refuses or without a handheld.
bool HostPath(const std::wstring& devicePath, std::wstring* hostPath);

// The device path of a module. A program that runs from outside the handheld's files (started by hand
// from the build) runs as the installed device program, "\Program Files\Orlenta Quillet\Quillet.exe".
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);

// File calls on device paths.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL DeleteFileW(LPCWSTR path);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

// Starts a device program. The command line holds the arguments only, as on the handheld; the program
// sees the handheld through HANDHELD_DIR as well. A program of "\Windows" that the handheld's files
// lack is one of the platform's own, taken from beside the running program (the handheld's ROM).
// A device has no consoles: CREATE_NEW_CONSOLE starts the program without a window.
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                    LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);

} // namespace wince
