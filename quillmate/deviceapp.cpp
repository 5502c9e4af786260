/*
 * Holds the run's process-wide flags, message store pointer and main window handle, and the
 * start-up and close steps that use them. DetectDeviceVersion has to run before
 * InstallUninstallCab, because the installer's command line depends on g_bWindowsMobile2005. Both
 * steps build their paths from ProgramFolder. EndRunResources undoes the start: it releases and
 * deletes the message store and nulls its pointer, then releases Pocket Outlook and closes the
 * connection.
 */
#include "devicelink.h"
#include "deviceapp.h"
#include "device.h"
#include "devicetrace.h"
#include "mapimsgstore.h"
#include "poomsession.h"

BOOL g_bWindowsMobile2003 = FALSE;
BOOL g_bWindowsMobile2005 = FALSE;
CMAPIMsgStore* g_msgStore = nullptr;
HWND g_mainWindow = nullptr;

std::wstring ProgramFolderOf(const std::wstring& modulePath)
{
    std::wstring folder = modulePath;
    // Example: "\Program Files\Quillet\Quillet.exe" loses "Quillet.exe" one character at a time
    // and stops at the backslash, giving "\Program Files\Quillet\". The L'\0' test is needed
    // because wcschr also finds the terminating zero, so a zero character would otherwise count as
    // part of the set.
    while (!folder.empty() && wcschr(L"Quillet.exe", folder.back()) != nullptr && folder.back() != L'\0')
        folder.pop_back();
    return folder;
}

std::wstring ProgramFolder()
{
    wchar_t module[MAX_PATH] = L"";
    wince::GetModuleFileNameW(nullptr, module, MAX_PATH);
    return ProgramFolderOf(module);
}

void DetectDeviceVersion()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    // Both flags are reset first, so a repeated call keeps no flag from an earlier one, and a
    // failed GetVersionExW leaves both FALSE.
    g_bWindowsMobile2003 = FALSE;
    g_bWindowsMobile2005 = FALSE;
    if (wince::GetVersionExW(&version)) {
        if (version.dwMajorVersion == 4) g_bWindowsMobile2003 = TRUE;
        if (version.dwMajorVersion == 5) g_bWindowsMobile2005 = TRUE;
    }
    ReadINI((ProgramFolder() + L"quillet.ini").c_str());
    DeviceTrace(5, L"Version Info\n");
    DeviceTrace(5, L"OS.BuildNumber : %ld\n", static_cast<long>(version.dwBuildNumber));
    DeviceTrace(5, L"OS.MajorVersion: %ld\n", static_cast<long>(version.dwMajorVersion));
    DeviceTrace(5, L"OS.MinorVersion: %ld\n", static_cast<long>(version.dwMinorVersion));
    DeviceTrace(5, L"OS.PlatformId  : %ld\n", static_cast<long>(version.dwPlatformId));
    DeviceTrace(5, L"OS.CSDVersion  : %s\n", version.szCSDVersion);
    DeviceTrace(5, L"Windows Mobile 2003   : %d\n", g_bWindowsMobile2003);
    DeviceTrace(5, L"Windows Mobile 2005   : %d\n", g_bWindowsMobile2005);
}

void InstallUninstallCab()
{
    std::wstring cab = ProgramFolder() + L"Uninstall.cab";
    if (wince::GetFileAttributesW(cab.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    DeviceTrace(5, L"cab\n");
    HKEY key = nullptr;
    if (wince::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Apps\\Orlenta Quillet", 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
        DWORD zero = 0;
        wince::RegSetValueExW(key, L"Instl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
        wince::RegCloseKey(key);
    }
    DWORD attributes = wince::GetFileAttributesW(cab.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // The CAB is read-only only while the installer runs. Its original attributes are put back
    // before DeleteFileW, which cannot delete a read-only file.
    wince::SetFileAttributesW(cab.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    wchar_t commandLine[MAX_PATH * 2];
    if (g_bWindowsMobile2005)
        _snwprintf(commandLine, MAX_PATH * 2, L"\"%ls\" /silent", cab.c_str());
    else
        _snwprintf(commandLine, MAX_PATH * 2, L"/noaskdest /noui \"%ls\"", cab.c_str());
    // _snwprintf leaves no terminating zero when the text fills the buffer, so the last element is
    // set by hand.
    commandLine[MAX_PATH * 2 - 1] = L'\0';
    PROCESS_INFORMATION process = {};
    if (wince::CreateProcessW(L"\\Windows\\wceload.exe", commandLine, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                              nullptr, nullptr, nullptr, &process)) {
        // After the 50 s timeout the handles are closed anyway, and the CAB is deleted whether or
        // not the installer has finished.
        WaitForSingleObject(process.hProcess, 50000);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    wince::SetFileAttributesW(cab.c_str(), attributes);
    wince::DeleteFileW(cab.c_str());
    Sleep(2000);
}

void EndRunResources()
{
    DeviceTrace(1, L"On Close\n");
    if (g_msgStore) {
        g_msgStore->Release();
        delete g_msgStore;
        // Nulled so that a second call skips the store.
        g_msgStore = nullptr;
    }
    ReleasePoom();
    g_socket->CloseAll();
}
