// What tests share for the machine state they change: ZARVO.INI keys and sections, registry trees and
// temporary folders. Each guard puts back what it found when it goes, so a test that fails half-way
// still leaves the Wine prefix as the next suite expects it.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

// ZARVO.INI is read by its bare name from the Windows folder, as the library reads it.
constexpr char kZarvoIni[] = "ZARVO.INI";

// Sets or removes one key of ZARVO.INI for the lifetime of the object and puts the old value back.
class IniKeyGuard {
public:
    IniKeyGuard(const std::string& section, const std::string& key) : m_section(section), m_key(key)
    {
        char value[1024];
        // A value of one \x01 cannot be written through the profile API, so it tells a missing key.
        GetPrivateProfileStringA(m_section.c_str(), m_key.c_str(), "\x01", value, sizeof value, kZarvoIni);
        m_existed = strcmp(value, "\x01") != 0;
        if (m_existed) m_old = value;
    }
    ~IniKeyGuard()
    {
        WritePrivateProfileStringA(m_section.c_str(), m_key.c_str(), m_existed ? m_old.c_str() : nullptr, kZarvoIni);
    }
    // nullptr removes the key.
    void Set(const char* value) { WritePrivateProfileStringA(m_section.c_str(), m_key.c_str(), value, kZarvoIni); }
    IniKeyGuard(const IniKeyGuard&) = delete;
    IniKeyGuard& operator=(const IniKeyGuard&) = delete;

private:
    std::string m_section, m_key, m_old;
    bool m_existed = false;
};

// Empties a ZARVO.INI section for the lifetime of the object and puts the old section back.
class IniSectionGuard {
public:
    explicit IniSectionGuard(const std::string& section) : m_section(section), m_old(32767, '\0')
    {
        DWORD n = GetPrivateProfileSectionA(m_section.c_str(), &m_old[0], static_cast<DWORD>(m_old.size()), kZarvoIni);
        m_old.resize(n ? n + 1 : 0);
        WritePrivateProfileStringA(m_section.c_str(), nullptr, nullptr, kZarvoIni);
    }
    ~IniSectionGuard()
    {
        WritePrivateProfileStringA(m_section.c_str(), nullptr, nullptr, kZarvoIni);
        if (!m_old.empty()) WritePrivateProfileSectionA(m_section.c_str(), m_old.c_str(), kZarvoIni);
    }
    void Set(const char* key, const char* value)
    {
        WritePrivateProfileStringA(m_section.c_str(), key, value, kZarvoIni);
    }
    std::string Get(const char* key) const
    {
        char value[512];
        GetPrivateProfileStringA(m_section.c_str(), key, "(none)", value, sizeof value, kZarvoIni);
        return value;
    }
    IniSectionGuard(const IniSectionGuard&) = delete;
    IniSectionGuard& operator=(const IniSectionGuard&) = delete;

private:
    std::string m_section;
    std::string m_old;
};

inline bool RegistryKeyExists(HKEY root, const std::string& name)
{
    HKEY key;
    if (RegOpenKeyExA(root, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Keeps a key tree as it was: the first missing key of the path is deleted again afterwards, and a
// tree that existed is copied aside below HKCU and put back.
class RegistryTreeGuard {
public:
    RegistryTreeGuard(HKEY root, const std::string& name) : m_root(root), m_name(name)
    {
        // The shallowest part of the path that does not exist yet is what the test may create.
        size_t at = 0;
        while (true) {
            size_t next = name.find('\\', at);
            std::string part = name.substr(0, next);
            if (!RegistryKeyExists(root, part)) {
                m_created = part;
                return;
            }
            if (next == std::string::npos) break;
            at = next + 1;
        }
        m_backup = std::string(kBackupRoot) + "\\" + std::to_string(GetCurrentProcessId()) + "\\" +
                   std::to_string(reinterpret_cast<uintptr_t>(this));
        HKEY src, dst;
        if (RegOpenKeyExA(root, name.c_str(), 0, KEY_READ, &src) == ERROR_SUCCESS) {
            if (RegCreateKeyExA(HKEY_CURRENT_USER, m_backup.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst,
                                nullptr) == ERROR_SUCCESS) {
                m_saved = RegCopyTreeA(src, nullptr, dst) == ERROR_SUCCESS;
                RegCloseKey(dst);
            }
            RegCloseKey(src);
        }
    }
    ~RegistryTreeGuard()
    {
        if (!m_created.empty()) {
            RegDeleteTreeA(m_root, m_created.c_str());
            return;
        }
        if (!m_saved) return;
        RegDeleteTreeA(m_root, m_name.c_str());
        HKEY src, dst;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, m_backup.c_str(), 0, KEY_READ, &src) == ERROR_SUCCESS) {
            if (RegCreateKeyExA(m_root, m_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst, nullptr) ==
                ERROR_SUCCESS) {
                RegCopyTreeA(src, nullptr, dst);
                RegCloseKey(dst);
            }
            RegCloseKey(src);
        }
        RegDeleteTreeA(HKEY_CURRENT_USER, m_backup.c_str());
        std::string parent = m_backup.substr(0, m_backup.rfind('\\'));
        RegDeleteKeyA(HKEY_CURRENT_USER, parent.c_str()); // only when empty
        RegDeleteKeyA(HKEY_CURRENT_USER, kBackupRoot);
    }
    RegistryTreeGuard(const RegistryTreeGuard&) = delete;
    RegistryTreeGuard& operator=(const RegistryTreeGuard&) = delete;

private:
    static constexpr const char* kBackupRoot = "SOFTWARE\\KnapiTestBackup";
    HKEY m_root;
    std::string m_name;
    std::string m_created;
    std::string m_backup;
    bool m_saved = false;
};

// Deletes a folder with everything in it; read-only files too.
inline void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

// Copies a folder with everything in it into `to`, which it makes; false when anything fails.
inline bool CopyTree(const std::string& from, const std::string& to)
{
    if (!CreateDirectoryA(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    struct Search {
        HANDLE handle;
        ~Search()
        {
            if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
        }
    };
    WIN32_FIND_DATAA found;
    const Search find{FindFirstFileA((from + "\\*").c_str(), &found)};
    if (find.handle == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string source = from + "\\" + name, target = to + "\\" + name;
        ok = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyTree(source, target)
                                                                 : CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
    } while (ok && FindNextFileA(find.handle, &found));
    return ok;
}

// A new empty folder below the temporary folder, removed with everything in it at the end. The name
// carries the process and a running number, so suites running side by side never share one.
class TempFolder {
public:
    explicit TempFolder(const char* tag)
    {
        static unsigned long serial;
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        char name[MAX_PATH + 96];
        snprintf(name, sizeof name, "%s%s-%lu-%lu-%lu", base, tag, static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), ++serial);
        m_path = name;
        RemoveTree(m_path);
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(m_path); }
    const std::string& Path() const { return m_path; } // without trailing backslash
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

private:
    std::string m_path;
};

} // namespace testsupport
