// What the library's source files share among themselves.
#pragma once
#include <windows.h>

namespace zarvoclt {

extern HINSTANCE g_module;

// The HTML panel's window class is registered by the first panel and removed at unload.
void UnregisterHtmlPanelClass();

// Releases the library-owned brushes and image lists at unload.
void ReleaseLookResources();

} // namespace zarvoclt
