#include "comhelpers.h"  // knapi32.h first: it names "Addresses" too
#include "runstart.h"

#include <rapi.h>

#include "runcontext.h"
#include "trace.h"

bool LogOnToServer(RunContext& run, const CString& server)
{
    CoInitialize(nullptr);
    if (run.SyncAccount) {
        run.SyncAccount->Release();
        run.SyncAccount = nullptr;
    }
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"KNOBJAPILib.NorixAPI", &clsid);
    if (FAILED(hr)) {
        DebugTrace(1, "CLSIDFromString failed %08X\n", static_cast<unsigned>(hr));
        return false;
    }
    ComRef<IApplication> application;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplication,
                          reinterpret_cast<void**>(application.Out()));
    if (FAILED(hr) || !application) {
        DebugTrace(1, "CoCreateInstance failed %08X\n", static_cast<unsigned>(hr));
        return false;
    }
    ComVariant name, empty, command;
    ComVariant::Text(name, server);
    ComVariant::Text(command, "AUTH");
    ComRef<Account> account;
    hr = application->Logon(name.v, empty.v, empty.v, empty.v, empty.v, command.v, account.Out());
    if (FAILED(hr) || !account) {
        DebugTrace(1, "Logon failed %08X\n", static_cast<unsigned>(hr));
        return false;
    }
    run.SyncAccount = account.Detach();  // keeps the application object alive
    return true;
}

bool StartDeviceConnection(DWORD waitMs)
{
    RAPIINIT init = {};
    init.cbSize = sizeof init;
    const HRESULT hr = CeRapiInitEx(&init);
    if (FAILED(hr)) {
        DebugTrace(1, "CeRapiInitEx failed %08X\n", static_cast<unsigned>(hr));
        return false;
    }
    if (init.heRapiInit) MsgWaitForMultipleObjects(1, &init.heRapiInit, FALSE, waitMs, QS_ALLEVENTS);
    return true;
}
