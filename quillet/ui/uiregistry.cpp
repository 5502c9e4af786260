/*
 * Opens one key below HKEY_CURRENT_USER per object, for querying and setting values, and reads or
 * writes single numbers and texts in it.
 */
#include "uiregistry.h"

const char ClientServersKey[] = "Software\\Zarvo\\Zarvo Orlenta\\Servers";

SettingsRegistryKey::SettingsRegistryKey(LPCSTR path)
{
    // When the key cannot be created or opened, m_key stays null and every method then returns
    // without touching the registry.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key,
                        nullptr) != ERROR_SUCCESS)
        m_key = nullptr;
}

SettingsRegistryKey::~SettingsRegistryKey()
{
    if (m_key) RegCloseKey(m_key);
}

bool SettingsRegistryKey::ReadNumber(LPCSTR name, int& value) const
{
    if (!m_key) return false;
    DWORD data = 0, size = sizeof data;
    // Any value whose data is not exactly four bytes is refused; its type is not checked.
    if (RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        size != sizeof data)
        return false;
    value = static_cast<int>(data);
    return true;
}

bool SettingsRegistryKey::ReadText(LPCSTR name, CString& value) const
{
    if (!m_key) return false;
    char buffer[257] = {};  // one byte more than is read, so that a full buffer still ends
    // At most 256 bytes are read, so the 257th byte stays zero.
    DWORD size = 256;
    if (RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    value = buffer;
    return true;
}

void SettingsRegistryKey::WriteNumber(LPCSTR name, int value) const
{
    if (!m_key) return;
    DWORD data = static_cast<DWORD>(value);
    RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

void SettingsRegistryKey::WriteText(LPCSTR name, const CString& value) const
{
    if (!m_key) return;
    RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(value)),
                   static_cast<DWORD>(value.GetLength()));
}
