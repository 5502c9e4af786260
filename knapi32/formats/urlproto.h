// The "cid" and "norix" URL namespaces: the process-wide factory registered with the internet session,
// and the list of client windows that answer "cid:" URLs.
#pragma once
#include <cstddef>
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <unknwn.h>

namespace knapi {

// Notification codes of a CidRequest.
const UINT kCidResolve = 18;   // resolve this URL
const UINT kCidResolved = 213; // another window resolved it

// The record sent with WM_NOTIFY to a handler window's parent (wParam: the window's control ID). It
// begins with the notification header; the pointers are the process's own size, so the 32-bit build
// has the offsets 0, 4, 8, 12, 16, 20, 24 and 28 of its clients.
struct CidRequest {
    NMHDR header;            // the registered window, its control ID, the code
    DWORD reserved;          // not set
    DWORD zero;
    IStream* stream;         // out: the data, one reference for the protocol; NULL before the call
    const wchar_t* url;
    wchar_t fileName[260];   // out: a file name for the cache notification; empty before the call
};
#ifdef _WIN64
static_assert(offsetof(CidRequest, reserved) == 24 && offsetof(CidRequest, stream) == 32 &&
                  offsetof(CidRequest, url) == 40 && offsetof(CidRequest, fileName) == 48 &&
                  sizeof(CidRequest) == 568,
              "CidRequest");
#else
static_assert(offsetof(CidRequest, reserved) == 12 && offsetof(CidRequest, stream) == 20 &&
                  offsetof(CidRequest, url) == 24 && offsetof(CidRequest, fileName) == 28 &&
                  sizeof(CidRequest) == 548,
              "CidRequest");
#endif

IClassFactory* SessionFactory();
void FreeCidHandlerList();

} // namespace knapi

extern "C" {
// Adds a window whose parent answers "cid:" URLs (windows that no longer exist are dropped first); 1.
int __stdcall KNRegisterCIDHandler(HWND window);
// Removes every entry of the window and every window that no longer exists.
void __stdcall KNUnregisterCIDHandler(HWND window);
}
