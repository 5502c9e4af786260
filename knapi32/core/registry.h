// Registration of the automation server under HKEY_CLASSES_ROOT.
#pragma once
#include <windows.h>

namespace knapi {

// Writes the GUID in braced registry form into out, cut to size.
void FormatGuidString(char* out, size_t size, REFGUID guid);
// Returns 1 when every key is written and, unless resource is -1, the type library is registered;
// otherwise 0.
int RegisterAutomationServer(const char* libraryWord, const char* classWord, long version, REFGUID libid,
                             REFCLSID clsid, int resource);
int UnregisterAutomationServer(const char* libraryWord, const char* classWord, long version, REFCLSID clsid);
int DeleteRegistryTree(HKEY key, const char* name);

} // namespace knapi
