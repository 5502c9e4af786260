#include "poomsession.h"
#include "devicetrace.h"

namespace {

// Empty until the first successful start and again after ReleasePoom. The worker threads that use it
// run one after another and the close handler after them, so it needs no lock.
IPOutlookApp* g_poomApp = nullptr;

} // namespace

BOOL InitPoom()
{
    if (g_poomApp) return TRUE;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        DeviceTrace(1, L"InitPoom: CoInitializeEx failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    // The handheld's system has the application class registered; our platform layer registers it
    // in this process.
    hr = RegisterPocketOutlook();
    if (FAILED(hr)) {
        DeviceTrace(1, L"InitPoom: RegisterPocketOutlook failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    IPOutlookApp* app = nullptr;
    hr = CoCreateInstance(CLSID_PocketOutlookApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp,
                          reinterpret_cast<void**>(&app));
    if (FAILED(hr) || !app) {
        DeviceTrace(1, L"InitPoom: CoCreateInstance failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    hr = app->Logon(0);
    if (FAILED(hr)) {
        // An application that is not logged on answers nothing; keeping it would make every later
        // user take the session for running.
        DeviceTrace(1, L"InitPoom: Logon failed %X\n", static_cast<unsigned>(hr));
        app->Release();
        return FALSE;
    }
    g_poomApp = app;
    return TRUE;
}

BOOL IsPoomRunning() { return g_poomApp != nullptr; }

BOOL GetPoomApplication(IPOutlookApp** app)
{
    if (!app) return FALSE;
    *app = nullptr;
    if (!g_poomApp) return FALSE;
    g_poomApp->AddRef();
    *app = g_poomApp;
    return TRUE;
}

BOOL GetPoomFolder(int folder, IFolder** out)
{
    if (!out) return FALSE;
    *out = nullptr;
    if (!g_poomApp) return FALSE;
    HRESULT hr = g_poomApp->GetDefaultFolder(folder, out);
    if (FAILED(hr)) {
        DeviceTrace(1, L"GetPoomFolder: GetDefaultFolder %d failed %X\n", folder, static_cast<unsigned>(hr));
        *out = nullptr;
        return FALSE;
    }
    return TRUE;
}

void ReleasePoom()
{
    if (g_poomApp) {
        g_poomApp->Logoff();
        g_poomApp->Release();
        g_poomApp = nullptr;
    }
    CoUninitialize();
}
