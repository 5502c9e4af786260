// The device's registry: one file per hive in registry\, shared by every process that opens the
// handheld. Each call locks the hives' lock file, reads the hive, and for a change writes it back
// whole before it unlocks, so two processes writing at once lose nothing. Key and value names are
// compared without regard to case and keep the case they were created with.
//
// Results are Win32 error codes, as the registry functions of both layers return them:
// ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_KEY_DELETED for a change to a key that is
// gone, ERROR_INVALID_PARAMETER for a bad path or name, ERROR_BADDB for a damaged hive file and
// ERROR_REGISTRY_IO_FAILED when a file cannot be read or written.
#pragma once
#include "handheld.h"
#include "hivefile.h"
#include <string>
#include <vector>

namespace handheld {

enum class Hive { localMachine, currentUser, classesRoot, users };
// The hive of a predefined root key (HKEY_LOCAL_MACHINE...); false for any other key.
bool HiveFromRootKey(HKEY root, Hive* hive);
const wchar_t* HiveName(Hive hive); // "HKEY_LOCAL_MACHINE"...

class Registry {
public:
    explicit Registry(const Handheld& handheld) : m_folder(handheld.StorePath(L"registry")) {}

    // Key paths are relative to the hive, parts joined by backslashes; "" is the hive's root.
    // Creates the key and its missing parents; created tells whether the key was new.
    LONG CreateKey(Hive hive, const std::wstring& path, bool* created) const;
    LONG OpenKey(Hive hive, const std::wstring& path) const; // ERROR_SUCCESS when the key exists
    // Deletes the key with all keys below it.
    LONG DeleteKey(Hive hive, const std::wstring& path) const;
    LONG SetValue(Hive hive, const std::wstring& path, const std::wstring& name, DWORD type,
                  const std::string& data) const;
    LONG QueryValue(Hive hive, const std::wstring& path, const std::wstring& name, DWORD* type,
                    std::string* data) const;
    LONG DeleteValue(Hive hive, const std::wstring& path, const std::wstring& name) const;
    // The names of the key's direct sub-keys and its values, in the order they were created.
    LONG EnumKeys(Hive hive, const std::wstring& path, std::vector<std::wstring>* names) const;
    LONG EnumValues(Hive hive, const std::wstring& path, std::vector<RegValue>* values) const;
    // The whole hive, for listings.
    LONG ReadHive(Hive hive, HiveData* data) const;

    // Convenience for the DWORD and text values that most callers use.
    LONG SetDword(Hive hive, const std::wstring& path, const std::wstring& name, DWORD value) const;
    LONG SetText(Hive hive, const std::wstring& path, const std::wstring& name, const std::wstring& text) const;

private:
    std::wstring HiveFile(Hive hive) const;
    std::wstring LockFile() const { return m_folder + L"\\registry.lck"; }

    std::wstring m_folder;
};

} // namespace handheld
