// The registry as the settings dialogs use it: keys below HKEY_CURRENT_USER, opened (and created
// when missing) for the life of the object. Failures are silent: a value that cannot be read keeps
// what the caller had, and a key that cannot be opened reads and writes nothing.
#pragma once
#include "afx.h"

// The groupware client's key; the program reads its current server there and never writes it.
extern const char ClientServersKey[];

class SettingsRegistryKey {
public:
    explicit SettingsRegistryKey(LPCSTR path);
    ~SettingsRegistryKey();
    SettingsRegistryKey(const SettingsRegistryKey&) = delete;
    SettingsRegistryKey& operator=(const SettingsRegistryKey&) = delete;

    explicit operator bool() const { return m_key != nullptr; }

    // Only a value of four bytes replaces `value`.
    bool ReadNumber(LPCSTR name, int& value) const;
    // Read through a cleared 256-byte buffer: the text ends at its first NUL, and a longer value is
    // not read.
    bool ReadText(LPCSTR name, CString& value) const;
    void WriteNumber(LPCSTR name, int value) const;
    // REG_SZ whose data is the text without its terminating NUL.
    void WriteText(LPCSTR name, const CString& value) const;

private:
    HKEY m_key = nullptr;
};
