// Process-wide state of the object library, set up when the DLL is attached.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include "owners.h"

namespace knapi {

struct ModuleState {
    HMODULE module = nullptr;
    HANDLE heap = nullptr;
    CRITICAL_SECTION lock;          // guards only the one-time load of the type library
    ComRef<ITypeLib> typeLib;       // loaded on first use, released at detach
    char tempFolder[MAX_PATH] = {}; // "<system temp>\$$kn$$\"
    volatile LONG lockCount = 0;    // LockServer; changed, never read
    volatile LONG asyncLockCount = 0;
    HMODULE urlmon = nullptr;
};

ModuleState& Module();

// The work of DLL attach and detach; tests that link the library's code call them themselves.
void AttachModule(HMODULE module);
void DetachModule();

// Returns the cached library or loads it from the DLL's own file; the caller holds the module lock.
ITypeLib* LoadModuleTypeLib();

// The DLL's full path in the ANSI code page.
void GetModulePathA(char* path, DWORD size);

} // namespace knapi
