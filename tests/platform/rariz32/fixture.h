// What the server's tests share: a fresh share in a temporary folder, the ZARVO.INI keys that point a
// server name at it (put back afterwards), and the library loaded by its full path.
#pragma once
#include "common/settings_guards.h"
#include "share.h"
#include "kctl.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>

namespace rztest {

// The server name the tests configure; other names are used for the cases without a share.
extern const char kServer[];

// The guards every suite here uses for ZARVO.INI and its share folders.
using testsupport::IniKeyGuard;
using testsupport::RemoveTree;
using testsupport::TempFolder;

std::string ExeFolder(); // the test executable's folder, with trailing backslash
std::string ReadFileText(const std::string& path);
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// An export of a loaded library as the function type the caller names.
template <typename T>
T Bind(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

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

// A fresh share refuses the flat API's password-less logon: set-ups whose clients log on that way
// switch it on, as a site does in the share's server.ini.
void TrustFlatLogon(const rariz::Share& share);


// One server for a whole suite on a fresh share that the "RootDir" key of kServer names. A suite's
// SetUpTestSuite calls MakeShare, adds its users, then LoadServer; its TearDownTestSuite calls
// StopSuite. Connections a test opens are closed after it.
class ServerSuite : public ::testing::Test {
protected:
    // The share lies at the new temporary folder's path followed by below ("" or "\\share").
    static void MakeShare(const char* tag, const char* below);
    static void LoadServer();
    static void StopSuite();
    void TearDown() override;

    Server& S() { return *s_server; }
    const rariz::Share& Share() { return *s_share; }
    KctlConnection Open();

    static TempFolder* s_folder;
    static rariz::Share* s_share;
    static IniKeyGuard* s_rootDir;
    static Server* s_server;
    std::vector<KctlConnection> m_opened;
};

// The object library loaded by full path, with the server's folder on the DLL search path so that it
// finds "RARIZ32.DLL" by name as a client does; a fresh share with the user alice, which kServer
// names, and the server's request log in the test's folder.
class ObjectLibraryTest : public ::testing::Test {
protected:
    explicit ObjectLibraryTest(const char* tag) : m_folder(tag) {}
    void SetUp() override;
    void TearDown() override;

    TempFolder m_folder;
    rariz::Share m_share{m_folder.Path() + "\\share"};
    IniKeyGuard m_rootDir{std::string("KNWIN, ") + kServer, "RootDir"};
    HMODULE m_knapi = nullptr;
    std::string m_log;
};

} // namespace rztest
