/*
 * Shared helpers for the server tests: executable-relative paths, whole-file reads and writes, and
 * two fixtures that set up a share and load the libraries. Server loads the server library from
 * the test executable's folder, fills its function table through the query export, and then sends
 * every call through that table. ServerSuite keeps one share, one RootDir guard and one Server in
 * static members for a whole suite, while each test instance records the connections it opens so
 * that TearDown can close them. ObjectLibraryTest builds the same share per test, loads the object
 * library, and points the request log variable into the test's folder. MakeShare must run before
 * LoadServer, because the server is loaded after the RootDir key names the share.
 */
#include "fixture.h"
#include "accounts.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace rztest {

// The server part of logon texts such as RZTEST\alice, and the suffix of the "KNWIN, ..." section
// whose RootDir key the fixtures point at the share.
const char kServer[] = "RZTEST";

std::string ExeFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    char* slash = strrchr(path, '\\');
    // Cutting just after the last backslash keeps the separator, so callers append a file name
    // directly; a path without any backslash is returned unchanged.
    if (slash) slash[1] = 0;
    return path;
}

std::string ReadFileText(const std::string& path)
{
    std::string text;
    // Read, write and delete sharing let a file that the server still holds open, such as its
    // request log, be read while the server runs.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A missing or unopenable file gives an empty text, so callers cannot tell it apart from an
    // empty file.
    if (f == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(f);
    return text;
}

bool IsFolder(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    // A path that does not exist yields INVALID_FILE_ATTRIBUTES and so counts as neither folder
    // nor file.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file, so the file afterwards holds exactly the given
    // bytes.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // ASSERT_NE in a void function ends only this helper on failure; the calling test goes on
    // unless it checks HasFatalFailure.
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

bool Server::Load()
{
    // A full path ensures that the copy beside the test executable is loaded and not one found on
    // the search path.
    module = LoadLibraryA((ExeFolder() + "RARIZ32.DLL").c_str());
    if (!module) return false;
    auto query = reinterpret_cast<KctlQueryProc>(reinterpret_cast<void*>(GetProcAddress(module, "KctlQuery")));
    authenticate =
        reinterpret_cast<KctlAuthenticateProc>(reinterpret_cast<void*>(GetProcAddress(module, "KctlAuthenticate")));
    // Both exports must exist; without them the table is never queried and Load reports failure.
    if (!query || !authenticate) return false;
    // The table is zeroed and its size word set before the query, and only a zero result counts as
    // a successful load.
    memset(&table, 0, sizeof table);
    table.size = sizeof table;
    return query(&table) == 0;
}

void Server::Unload()
{
    if (module) FreeLibrary(module);
    // Clearing the handle makes a second Unload do nothing.
    module = nullptr;
}

KctlConnection Server::Open()
{
    KctlConnection c = 0;
    // Zero is the result for a failed open, and ServerSuite::Open checks for it.
    return table.Open(&c, 0) == 0 ? c : 0;
}

KctlResult Server::Logon(KctlConnection c, const char* server, const char* user, const char* password,
                         const char* mechanism)
{
    // The zeroed block, together with copying at most size-1 characters, keeps every field
    // NUL-terminated; a longer text is cut to fit.
    KctlLogonBlock block = {};
    block.size = sizeof block;
    strncpy(block.server, server, sizeof block.server - 1);
    strncpy(block.user, user, sizeof block.user - 1);
    strncpy(block.password, password, sizeof block.password - 1);
    strncpy(block.mechanism, mechanism, sizeof block.mechanism - 1);
    return table.Logon(c, &block);
}

KctlResult Server::Request(KctlConnection c, const RequestBlock& request, RequestBlock& reply)
{
    // The table's Command takes a non-const request buffer, so the caller's block is passed as a
    // local copy and stays untouched.
    RequestBlock copy = request;
    // Command 0 with the request as input and the caller's reply block as output, both at
    // RequestBlock's full size.
    return table.Command(c, 0, &copy, sizeof copy, &reply, sizeof reply, 0);
}

KctlResult Server::Status(KctlConnection c, KctlStatusBlock& block)
{
    // The block is zeroed and given its size before the call, so any field the server leaves alone
    // reads as zero.
    memset(&block, 0, sizeof block);
    block.size = sizeof block;
    return table.Status(c, &block);
}

RequestBlock MakeRequest(uint16_t code, uint16_t subCode)
{
    // Every field other than the code and sub-code stays zero, including the data length and the
    // record number.
    RequestBlock block = {};
    block.request = code;
    block.subCode = subCode;
    return block;
}

void TrustFlatLogon(const rariz::Share& share)
{
    // Writes TrustedFlatLogon=1 in the Server section of the share's config file; a failed write
    // fails the calling test.
    ASSERT_TRUE(WritePrivateProfileStringA("Server", "TrustedFlatLogon", "1", share.ConfigFile().c_str()));
}

// Suite-wide objects that MakeShare and LoadServer create and StopSuite deletes; they are null
// outside a suite.
TempFolder* ServerSuite::s_folder;
rariz::Share* ServerSuite::s_share;
IniKeyGuard* ServerSuite::s_rootDir;
Server* ServerSuite::s_server;

void ServerSuite::MakeShare(const char* tag, const char* below)
{
    s_folder = new TempFolder(tag);
    // below is appended directly to the temporary folder's path, so it must start with a backslash
    // when it is not empty.
    s_share = new rariz::Share(s_folder->Path() + below);
    // Returning on a failed Init leaves s_rootDir unset, so the RootDir key is never pointed at a
    // broken share.
    ASSERT_TRUE(s_share->Init());
    TrustFlatLogon(*s_share);
    // The guard restores the RootDir key when StopSuite deletes it.
    s_rootDir = new IniKeyGuard(std::string("KNWIN, ") + kServer, "RootDir");
    s_rootDir->Set(s_share->Root().c_str());
}

void ServerSuite::LoadServer()
{
    s_server = new Server;
    ASSERT_TRUE(s_server->Load());
}

void ServerSuite::StopSuite()
{
    // The library is unloaded before the RootDir guard is deleted, which puts the key back.
    if (s_server) s_server->Unload();
    delete s_server;
    delete s_rootDir;
    delete s_share;
    delete s_folder;
    // Resetting the pointers lets StopSuite run a second time, because deleting a null pointer
    // does nothing.
    s_server = nullptr;
    s_rootDir = nullptr;
    s_share = nullptr;
    s_folder = nullptr;
}

void ServerSuite::TearDown()
{
    // Closes only the connections this test opened through Open; the suite's server stays loaded
    // for the next test.
    for (KctlConnection c : m_opened) s_server->table.Close(c);
}

KctlConnection ServerSuite::Open()
{
    KctlConnection c = S().Open();
    EXPECT_NE(c, 0u);
    // The connection is recorded even when the open failed, so TearDown also passes that zero
    // value to Close.
    m_opened.push_back(c);
    return c;
}

void ObjectLibraryTest::SetUp()
{
    // The order matters: the share and user alice exist and RootDir names the share before any
    // test logs on through the object library.
    ASSERT_TRUE(m_share.Init());
    TrustFlatLogon(m_share);
    ASSERT_EQ(rariz::AddUser(m_share, "alice", "geheim"), rariz::AddUserResult::Added);
    m_rootDir.Set(m_share.Root().c_str());
    // With the executable's folder on the DLL search path, the object library finds the server
    // library by name.
    SetDllDirectoryA(ExeFolder().c_str());
    m_knapi = LoadLibraryA((ExeFolder() + "knapi32.dll").c_str());
    ASSERT_NE(m_knapi, nullptr);
    m_log = m_folder.Path() + "\\requests.log";
    // The server writes its request log to this path, which the tests read back afterwards.
    SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", m_log.c_str());
}

void ObjectLibraryTest::TearDown()
{
    // Clearing the variable first stops a later test from logging into this test's folder.
    SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", nullptr);
    if (m_knapi) FreeLibrary(m_knapi);
    SetDllDirectoryA(nullptr);
}

} // namespace rztest
