/*
 * Writes and removes the HKEY_CLASSES_ROOT entries of an in-process automation server. These are
 * the CLSID key with its InprocServer32 path and apartment threading, a version-independent and a
 * versioned ProgID that point at it, and, when a resource number is given, the type library held
 * in the DLL. RegKey closes each opened key at scope end, so an early return of 0 leaves no handle
 * open, though keys written before that step remain. Removal deletes whole key trees through
 * DeleteRegistryTree, which works depth-first.
 */
#include "registry.h"
#include "module.h"
#include "owners.h"
#include <oleauto.h>
#include <cstdio>
#include <cstring>

namespace knapi {

namespace {

// Closes the key when it goes out of scope, so a failed step leaves no key open.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    // Closes any key held before handing out the slot, so reusing a RegKey for a second open does
    // not leave the first handle open.
    HKEY* Put() { Close(); return &m_key; }
    HKEY Get() const { return m_key; }
    void Close()
    {
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};

// Creates or opens name under parent into key, and sets its default value to value including the
// terminator. key stays open, so the caller can add subkeys under it.
bool CreateKeyWithDefault(HKEY parent, const char* name, const char* value, RegKey& key)
{
    if (RegCreateKeyA(parent, name, key.Put()) != ERROR_SUCCESS) return false;
    return RegSetValueExA(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          (DWORD)strlen(value) + 1) == ERROR_SUCCESS;
}

bool SetDefault(HKEY parent, const char* name, const char* value)
{
    RegKey key;
    return CreateKeyWithDefault(parent, name, value, key);
}

bool SetString(HKEY key, const char* name, const char* value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          (DWORD)strlen(value) + 1) == ERROR_SUCCESS;
}

// Any earlier tree for this CLSID is deleted first, so subkeys from an earlier registration do not
// survive. If the CLSID root cannot be opened, the deletion is simply skipped.
bool RegisterServerClsid(const char* clsidText, const char* classText, const char* dllPath)
{
    char keyName[128];
    snprintf(keyName, sizeof keyName, "CLSID\\%s", clsidText);
    RegKey clsidRoot;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID", clsidRoot.Put()) == ERROR_SUCCESS)
        DeleteRegistryTree(clsidRoot.Get(), clsidText);
    RegKey key, inproc;
    if (!CreateKeyWithDefault(HKEY_CLASSES_ROOT, keyName, classText, key)) return false;
    if (!CreateKeyWithDefault(key.Get(), "InprocServer32", dllPath, inproc)) return false;
    return SetString(inproc.Get(), "ThreadingModel", "Apartment");
}

} // namespace

// Writes the GUID in braced registry form with upper-case hex: 38 characters plus the terminator,
// so the 64-byte buffers are enough.
void FormatGuidString(char* out, size_t size, REFGUID g)
{
    snprintf(out, size, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)g.Data1, g.Data2,
             g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
             g.Data4[7]);
}

// Returns 1 on success, or 0 at the first failed step. With library word "Lib", class "App" and
// version 2, progId is "Lib.App", the versioned one is "Lib.App.2", and the class text is "App
// Object".
int RegisterAutomationServer(const char* libraryWord, const char* classWord, long version, REFGUID libid,
                             REFCLSID clsid, int resource)
{
    char clsidText[64], libidText[64], classText[128], progId[128], versionedProgId[160], dllPath[MAX_PATH];
    FormatGuidString(clsidText, sizeof clsidText, clsid);
    FormatGuidString(libidText, sizeof libidText, libid);
    snprintf(classText, sizeof classText, "%s Object", classWord);
    snprintf(progId, sizeof progId, "%s.%s", libraryWord, classWord);
    snprintf(versionedProgId, sizeof versionedProgId, "%s.%s.%ld", libraryWord, classWord, version);
    GetModulePathA(dllPath, sizeof dllPath);

    if (!RegisterServerClsid(clsidText, classText, dllPath)) return 0;

    {
        RegKey key;
        if (!CreateKeyWithDefault(HKEY_CLASSES_ROOT, progId, classText, key)) return 0;
        if (!SetDefault(key.Get(), "CLSID", clsidText)) return 0;
        if (!SetDefault(key.Get(), "CurVer", versionedProgId)) return 0;
    }
    {
        RegKey key;
        if (!CreateKeyWithDefault(HKEY_CLASSES_ROOT, versionedProgId, classText, key)) return 0;
        if (!SetDefault(key.Get(), "CLSID", clsidText)) return 0;
    }
    {
        char keyName[128];
        snprintf(keyName, sizeof keyName, "CLSID\\%s", clsidText);
        RegKey key;
        if (RegOpenKeyA(HKEY_CLASSES_ROOT, keyName, key.Put()) != ERROR_SUCCESS) return 0;
        if (!SetDefault(key.Get(), "VersionIndependentProgID", progId)) return 0;
        if (!SetDefault(key.Get(), "ProgID", versionedProgId)) return 0;
        if (!SetDefault(key.Get(), "TypeLib", libidText)) return 0;
    }
    // A resource of -1 skips the type library. Otherwise the library is loaded from "<dll
    // path>\<resource>", for example "...\x.dll\1", and registered under the DLL's own path.
    if (resource != -1) {
        char libPath[MAX_PATH + 16];
        snprintf(libPath, sizeof libPath, "%s\\%d", dllPath, resource);
        wchar_t wideLib[MAX_PATH + 16], wideDll[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, libPath, -1, wideLib, MAX_PATH + 16);
        MultiByteToWideChar(CP_ACP, 0, dllPath, -1, wideDll, MAX_PATH);
        ComRef<ITypeLib> lib;
        if (FAILED(LoadTypeLib(wideLib, lib.Out()))) return 0;
        if (FAILED(RegisterTypeLib(lib.Get(), wideDll, nullptr))) return 0;
    }
    return 1;
}

int UnregisterAutomationServer(const char* libraryWord, const char* classWord, long version, REFCLSID clsid)
{
    char clsidText[64], progId[128], versionedProgId[160];
    FormatGuidString(clsidText, sizeof clsidText, clsid);
    snprintf(progId, sizeof progId, "%s.%s", libraryWord, classWord);
    snprintf(versionedProgId, sizeof versionedProgId, "%s.%s.%ld", libraryWord, classWord, version);

    RegKey clsidRoot;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID", clsidRoot.Put()) != ERROR_SUCCESS) return 0;
    if (!DeleteRegistryTree(clsidRoot.Get(), clsidText)) return 0;
    if (!DeleteRegistryTree(HKEY_CLASSES_ROOT, progId)) return 0;
    if (!DeleteRegistryTree(HKEY_CLASSES_ROOT, versionedProgId)) return 0;
    return 1;
}

// Deletes subkeys depth-first, always enumerating index 0 because each deletion shifts the rest
// down. The inner scope closes key before RegDeleteKeyA removes it. Returns 0 when the key cannot
// be opened or deleted.
int DeleteRegistryTree(HKEY parent, const char* name)
{
    {
        RegKey key;
        if (RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, key.Put()) != ERROR_SUCCESS) return 0;
        char sub[256];
        while (RegEnumKeyA(key.Get(), 0, sub, sizeof sub) == ERROR_SUCCESS)
            if (!DeleteRegistryTree(key.Get(), sub)) break;
    }
    return RegDeleteKeyA(parent, name) == ERROR_SUCCESS ? 1 : 0;
}

} // namespace knapi
