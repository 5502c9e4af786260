// DLL attach and detach: the module state, the temporary folder and the "cid"/"norix" URL namespaces.
#include "module.h"
#include "../formats/urlproto.h"
#include <urlmon.h>
#include <cstring>
#include <utility>

namespace knapi {

namespace {
// The single state of the process, reached through Module(). AttachModule fills it and
// DetachModule tears it down.
ModuleState g_module;

// CLSID under which the session factory answers both namespaces.
const CLSID CLSID_NorixNamespace = {0xC986DD2B, 0xE806, 0x4AE2, {0xA7, 0xB6, 0x04, 0x3F, 0x38, 0xFF, 0x00, 0x64}};
const wchar_t* const kNamespaces[] = {L"cid", L"norix"};

using CoInternetGetSessionFn = HRESULT(WINAPI*)(DWORD, IInternetSession**, DWORD);

// The function is looked up at run time in the urlmon module already loaded. A missing export or a
// failed call gives an empty reference, which every caller tests before use.
ComRef<IInternetSession> GetInternetSession(HMODULE urlmon)
{
    auto get = reinterpret_cast<CoInternetGetSessionFn>(
        reinterpret_cast<void*>(GetProcAddress(urlmon, "CoInternetGetSession")));
    ComRef<IInternetSession> session;
    if (!get || FAILED(get(0, session.Out(), 0))) session.Reset();
    return session;
}

// Falls back to the Windows folder when the temp path is empty or too long for the buffer. A
// backslash is added before the subfolder only if missing, so "C:\Temp" becomes "C:\Temp\$$kn$$\".
void SetUpTempFolder(ModuleState& m)
{
    char path[MAX_PATH] = {};
    DWORD n = GetTempPathA(sizeof path, path);
    if (n == 0 || n >= sizeof path) GetWindowsDirectoryA(path, sizeof path);
    size_t len = strlen(path);
    if (len == 0 || path[len - 1] != '\\') strncat(path, "\\", sizeof path - len - 1);
    strncat(path, "$$kn$$\\", sizeof path - strlen(path) - 1);
    strcpy(m.tempFolder, path);
    CreateDirectoryA(m.tempFolder, nullptr); // an existing folder is fine
}

} // namespace

// The critical section has to exist before any caller of LoadModuleTypeLib takes it. Without
// urlmon the namespaces stay unregistered, but the rest of the state is already set.
void AttachModule(HMODULE module)
{
    CoInitialize(nullptr);
    ModuleState& m = g_module;
    m.module = module;
    m.heap = GetProcessHeap();
    InitializeCriticalSection(&m.lock);
    SetUpTempFolder(m);

    m.urlmon = LoadLibraryA("urlmon.dll");
    if (!m.urlmon) return;
    if (ComRef<IInternetSession> session = GetInternetSession(m.urlmon)) {
        for (const wchar_t* ns : kNamespaces)
            session->RegisterNameSpace(SessionFactory(), CLSID_NorixNamespace, ns, 0, nullptr, 0);
    }
}

// The lock is deleted first, so nothing may take it after detach begins. Releasing the type
// library empties the cache.
void DetachModule()
{
    ModuleState& m = g_module;
    DeleteCriticalSection(&m.lock);
    m.typeLib.Reset();
    FreeCidHandlerList();
    if (m.urlmon) {
        // The session is urlmon's: it goes before the library is freed.
        if (ComRef<IInternetSession> session = GetInternetSession(m.urlmon)) {
            for (const wchar_t* ns : kNamespaces) session->UnregisterNameSpace(SessionFactory(), ns);
        }
        FreeLibrary(m.urlmon);
        m.urlmon = nullptr;
    }
}

ModuleState& Module() { return g_module; }

// A path longer than the buffer is cut to size - 1 characters and still ends in a terminator. A
// failing call leaves an empty text.
void GetModulePathA(char* path, DWORD size)
{
    DWORD n = GetModuleFileNameA(g_module.module, path, size);
    if (n >= size) n = size - 1;
    path[n] = 0;
}

// Loads the library once and keeps it in g_module. A failed load leaves the cache empty so the
// next call tries again. A file name that does not fit MAX_PATH gives null.
ITypeLib* LoadModuleTypeLib()
{
    if (!g_module.typeLib) {
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(g_module.module, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return nullptr;
        ComRef<ITypeLib> lib;
        if (SUCCEEDED(LoadTypeLib(path, lib.Out()))) g_module.typeLib = std::move(lib);
    }
    return g_module.typeLib.Get();
}

} // namespace knapi

// Thread attach and detach do nothing, and the entry reports success for every reason.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) knapi::AttachModule(instance);
    else if (reason == DLL_PROCESS_DETACH) knapi::DetachModule();
    return TRUE;
}
