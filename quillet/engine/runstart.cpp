/*
 * Prepares a run before its threads start. LogOnToServer creates the object library's application
 * from its ProgID, logs on to the named server and keeps the account in the run. Before that it
 * has LearnServerArchiveRoot pass the account's archive root, and the IDs of the archives directly
 * below it, to SetServerArchiveRoot. StartDeviceConnection starts RAPI and waits a bounded time
 * for its init event.
 */
#include "comhelpers.h"  // knapi32.h first: it names "Addresses" too
#include "runstart.h"

#include <rapi.h>

#include "identries.h"
#include "runcontext.h"
#include "trace.h"

// Server IDs are formed below the archive root that the account names, with the folders directly
// below it to read IDs stored with the share's folder of an earlier time. Without a root the IDs are
// cut where the server's own machine keeps it.
void LearnServerArchiveRoot(Account* account)
{
    // Both root and top stay empty when any call fails or the ID is not a BSTR.
    // SetServerArchiveRoot is called in every case, with whatever was gathered.
    CString root;
    std::vector<CString> top;
    ComRef<Archive> archive;
    ComVariant id;
    if (SUCCEEDED(account->get_ArchiveRoot(archive.Out())) && archive && SUCCEEDED(archive->get_ID(&id.v)) &&
        V_VT(&id.v) == VT_BSTR) {
        root = CString(static_cast<LPCWSTR>(V_BSTR(&id.v)));
        ComRef<Archives> children;
        long count = 0;
        if (SUCCEEDED(archive->get_Archives(children.Out())) && children && SUCCEEDED(children->get_Count(&count))) {
            // A child that cannot be read, or whose ID is not text, is skipped, so top may hold
            // fewer entries than count.
            for (long i = 0; i < count; i++) {
                ComVariant index, childID;
                ComVariant::Long(index, i);
                ComRef<Archive> child;
                if (SUCCEEDED(children->Item(index.v, child.Out())) && child && SUCCEEDED(child->get_ID(&childID.v)) &&
                    V_VT(&childID.v) == VT_BSTR)
                    top.push_back(CString(static_cast<LPCWSTR>(V_BSTR(&childID.v))));
            }
        }
    }
    DebugTrace(5, "LogOn: archive root %s, %d folders below it\n", static_cast<LPCSTR>(root), static_cast<int>(top.size()));
    SetServerArchiveRoot(root, top);
}

bool LogOnToServer(RunContext& run, const CString& server)
{
    // COM is initialised on the calling thread and not undone here. An account from an earlier
    // logon is released first, so after any failure below SyncAccount is null.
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
    // The server name and the command go in as texts; the four other arguments are empty variants.
    hr = application->Logon(name.v, empty.v, empty.v, empty.v, empty.v, command.v, account.Out());
    if (FAILED(hr) || !account) {
        DebugTrace(1, "Logon failed %08X\n", static_cast<unsigned>(hr));
        return false;
    }
    LearnServerArchiveRoot(account.Get());
    // Detach hands the reference to the run without releasing it; FinishSync releases it at the
    // end of the run.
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
    // Returns on the init event, on input, or after waitMs. The result is not checked, so true
    // means only that the init call itself succeeded.
    if (init.heRapiInit) MsgWaitForMultipleObjects(1, &init.heRapiInit, FALSE, waitMs, QS_ALLEVENTS);
    return true;
}
