// What the server's tests share: a fresh share in a temporary folder, the ZARVO.INI keys that point a
// server name at it (put back afterwards), and the library loaded by its full path.
#pragma once
#include <kctl.h>
#include <cstdint>
#include <string>
#include <windows.h>

namespace rztest {

// The server name the tests configure; other names are used for the cases without a share.
extern const char kServer[];

// Sets or removes one key of ZARVO.INI for the lifetime of the object and puts the old value back.
class ZarvoIniKey {
public:
    ZarvoIniKey(const std::string& section, const std::string& key);
    ~ZarvoIniKey();
    void Set(const char* value);
    ZarvoIniKey(const ZarvoIniKey&) = delete;
    ZarvoIniKey& operator=(const ZarvoIniKey&) = delete;

private:
    std::string m_section, m_key, m_old;
    bool m_existed = false;
};

// A new empty folder below the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    explicit TempFolder(const char* tag);
    ~TempFolder();
    const std::string& Path() const { return m_path; } // without trailing backslash

private:
    std::string m_path;
};

void RemoveTree(const std::string& path);
std::string ExeFolder(); // the test executable's folder, with trailing backslash
std::string ReadFileText(const std::string& path);

// The server library, loaded by full path, and its function table.
struct Server {
    HMODULE module = nullptr;
    KctlFunctionTable table = {};
    KctlAuthenticateProc authenticate = nullptr;

    bool Load();
    void Unload();

    KctlConnection Open();
    KctlResult Logon(KctlConnection c, const char* server, const char* user, const char* password, const char* mechanism);
    // Sends a request block with command 0; the reply area is the caller's.
    KctlResult Request(KctlConnection c, const RequestBlock& request, RequestBlock& reply);
    KctlResult Status(KctlConnection c, KctlStatusBlock& block);
};

// A request block with only the code and sub-code set.
RequestBlock MakeRequest(uint16_t code, uint16_t subCode = 0);

} // namespace rztest
