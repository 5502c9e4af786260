// The run's thread chain and its start: kept apart from the link so that the link's own tests need
// neither the send phase nor the receive phase.
#include "devicelink.h"
#include "deviceapp.h"
#include "devicesettings.h"
#include "devicetrace.h"
#include "mapimsgstore.h"

DWORD WINAPI ConnectToDesktop_Thread(LPVOID dialog)
{
    DeviceTrace(5, L"ConnectToDesktop_Thread: start\n");
    if (ConnectToDesktop()) {
        Sleep(1000);
        // The handle is closed at once: the new thread runs on unwatched and ends the run itself
        // on failure. GetMailThread does not use dialog.
        HANDLE thread = CreateThread(nullptr, 0, GetMailThread, dialog, 0, nullptr);
        if (thread) {
            CloseHandle(thread);
            DeviceTrace(5, L"ConnectToDesktop_Thread: Create GetMail_Thread successful\n");
            return 1;
        }
        DeviceTrace(1, L"ConnectToDesktop_Thread: Create GetMail_Thread failed %d\n", GetLastError());
    }
    // Reached after a failed connection or a failed thread start; either ends the run.
    EndRun();
    return 0;
}

DWORD WINAPI GetMailThread(LPVOID)
{
    if (!Get_Mails()) {
        DeviceTrace(1, L"GetMailThread: Get_Mails failed\n");
        EndRun();
        return 0;
    }
    // The receive phase starts only after the whole send phase succeeded.
    HANDLE thread = CreateThread(nullptr, 0, ReceiveThread, nullptr, 0, nullptr);
    if (thread) {
        CloseHandle(thread);
        DeviceTrace(5, L"GetMailThread: Create Receive_Thread successful\n");
        return 1;
    }
    DeviceTrace(1, L"GetMailThread: Create Receive_Thread failed %d\n", GetLastError());
    EndRun();
    return 0;
}

void StartRun(HWND mainWindow, LPVOID threadParameter)
{
    // Set before any worker starts, so EndRun can close this window.
    g_mainWindow = mainWindow;
    DetectDeviceVersion();
    InstallUninstallCab();
    // Must precede the connection thread, whose LoadSyncTimes reads g_settings.
    ReadSettings();
    CMAPISession::Logon(&g_mapiSession);
    g_msgStore = CMAPISession::CreateMsgStore(L"ActiveSync");
    // A missing message store is only traced; the run still starts.
    if (!g_msgStore) DeviceTrace(1, L"OnInitDialog:CreateMsgStore failed %d\n", GetLastError());
    HANDLE thread = CreateThread(nullptr, 0, ConnectToDesktop_Thread, threadParameter, 0, nullptr);
    if (thread) CloseHandle(thread);
}

