// The device program's process-wide state of a run, and the start-up steps that the main dialog runs
// before the first worker thread starts.
#pragma once
#include <windows.h>
#include <string>

class CMAPIMsgStore;

// Set at start-up from the CE major version: 4 Windows Mobile 2003, 5 Windows Mobile 2005.
extern BOOL g_bWindowsMobile2003;
extern BOOL g_bWindowsMobile2005;
// The run's message store "ActiveSync"; null when it could not be opened.
extern CMAPIMsgStore* g_msgStore;
// The hidden main window, which a worker closes (WM_CLOSE) to end the run.
extern HWND g_mainWindow;

// The program's device folder with its closing backslash: the module path with every trailing
// character that occurs in "Quillet.exe" cut off. Device file names are appended to it directly.
std::wstring ProgramFolder();
// The folder trim on a given module path.
std::wstring ProgramFolderOf(const std::wstring& modulePath);

// Sets the two Windows Mobile flags from the device's version and traces the version record.
void DetectDeviceVersion();
// When "Uninstall.cab" lies in the program folder: marks the application not installed, runs the
// device's CAB installer on it (waiting at most 50 s) and deletes it.
void InstallUninstallCab();
// OnInitDialog's work after the window exists: version, trace settings, CAB, settings, message
// store, and the connection thread. The window steps stay with the dialog.
void StartRun(HWND mainWindow, LPVOID threadParameter);
// What the close handler releases: the message store, Pocket Outlook and the connection.
void EndRunResources();
