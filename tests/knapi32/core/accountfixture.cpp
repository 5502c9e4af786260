/*
 * Sets up the account tests' shared environment. SetUp attaches the module to the test executable
 * and has kserver.exe build a share with two users in a temporary folder. It then points the two
 * IniKeyGuard keys at that share and at the server name, sends the server's request log into the
 * same folder through an environment variable, and creates one referenced application object.
 * LogOn turns its texts into VARIANTs for the application's Logon and keeps the account it returns
 * in m_account. Object and MakeUserArchive need a successful LogOn first, and TearDown releases
 * the account before the application.
 */
#include "accountfixture.h"
#include "common/runtool.h"
#include "core/module.h"
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kntest {

const char kServer[] = "KNTEST";
const wchar_t kServerW[] = L"KNTEST";

std::string ExeFolder()
{
    char path[MAX_PATH];
    // GetModuleFileNameA returns the number of characters it wrote, so the string takes exactly
    // that many and needs no terminator.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n);
    // Cutting one past the last backslash keeps the trailing backslash; if there were none, npos +
    // 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

AccountTest::AccountTest()
    : m_folder("kntest"), m_rootDir(std::string("KNWIN, ") + kServer, "RootDir"), m_commonServer("COMMON", "Server")
{
}

void AccountTest::SetUp()
{
    knapi::AttachModule(GetModuleHandleA(nullptr));
    m_shareRoot = m_folder.Path() + "\\share\\";
    // An ASSERT in SetUp only leaves SetUp, so derived fixtures must check HasFatalFailure before
    // they go on.
    ASSERT_TRUE(testsupport::MakeShare(ExeFolder() + "kserver.exe", m_folder.Path() + "\\share",
                                       {{"alice", "geheim"}, {"bob", "passwort"}}));
    // m_shareRoot ends with a backslash, so the server sees the share's root folder with its
    // trailing separator.
    m_rootDir.Set(m_shareRoot.c_str());
    m_commonServer.Set(kServer);
    m_log = m_folder.Path() + "\\requests.log";
    SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", m_log.c_str());
    m_app = new knapi::CApplication();
    m_app->AddRef();
}

void AccountTest::TearDown()
{
    // The account is released before the application that made it, and both pointers are nulled so
    // a second TearDown does nothing.
    if (m_account) m_account->Release();
    m_account = nullptr;
    if (m_app) m_app->Release();
    m_app = nullptr;
    SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", nullptr);
}

HRESULT AccountTest::LogOn(const wchar_t* user, const wchar_t* password, const wchar_t* cmd, const wchar_t* server)
{
    // Any earlier account is dropped first, so a test may log on again, for example anonymously,
    // without leaking the first one.
    if (m_account) m_account->Release();
    m_account = nullptr;
    VARIANT v[6];
    // The slots are server, user, password, two unused arguments and the command; a null text
    // becomes VT_ERROR with DISP_E_PARAMNOTFOUND, the COM way of marking an optional argument as
    // missing.
    const wchar_t* texts[6] = {server, user, password, nullptr, nullptr, cmd};
    for (int i = 0; i < 6; ++i) {
        VariantInit(&v[i]);
        if (texts[i]) {
            V_VT(&v[i]) = VT_BSTR;
            V_BSTR(&v[i]) = SysAllocString(texts[i]);
        } else {
            V_VT(&v[i]) = VT_ERROR;
            V_ERROR(&v[i]) = DISP_E_PARAMNOTFOUND;
        }
    }
    HRESULT hr = m_app->Logon(v[0], v[1], v[2], v[3], v[4], v[5], &m_account);
    // VariantClear frees the BSTRs whether Logon succeeded or not; the error variants own nothing.
    for (auto& x : v) VariantClear(&x);
    return hr;
}

knapi::CAccount* AccountTest::Object() const { return knapi::OwnObject<knapi::CAccount>(m_account); }

void AccountTest::UseTypeLibraryOfDll()
{
    knapi::ModuleState& module = knapi::Module();
    // The type library is kept in the module state, so it is loaded only once per process.
    if (module.typeLib) return;
    std::string folder = ExeFolder();
    std::wstring dll = std::wstring(folder.begin(), folder.end()) + L"knapi32.dll";
    ASSERT_EQ(LoadTypeLib(dll.c_str(), module.typeLib.Out()), S_OK);
}

knapi::CArchive* AccountTest::MakeUserArchive(const std::string& name, std::string& path)
{
    // Folder 00000001 under user is alice's; CreateDirectoryA fails both when the folder already
    // exists and when its parent is missing.
    path = ArchiveRoot() + "user\\00000001\\" + name;
    if (!CreateDirectoryA(path.c_str(), nullptr)) {
        ADD_FAILURE() << "cannot make " << path;
        return nullptr;
    }
    // The folder's current attributes are passed as the archive's value, as the account does when
    // it makes archive objects.
    auto* archive = new knapi::CArchive(m_account, Object(), path.c_str(), GetFileAttributesA(path.c_str()), -1);
    archive->AddRef();
    return archive;
}

void AccountTest::SetServerSetting(const char* key, const char* value)
{
    WritePrivateProfileStringA("Server", key, value, (m_shareRoot + "SYSTEM\\server.ini").c_str());
}

bool AccountTest::SetUserData(unsigned user, const char* key, const char* value)
{
    std::string folder = m_shareRoot + "SYSTEM\\users";
    CreateDirectoryA(folder.c_str(), nullptr);
    char name[32];
    // For user 2 this gives "\00000002.ini".
    snprintf(name, sizeof name, "\\%08X.ini", user);
    return WritePrivateProfileStringA("User", key, value, (folder + name).c_str()) != FALSE;
}

std::string AccountTest::ReadLog() const
{
    // A log that does not exist yet opens as an empty stream, so ReadLog returns "" and LogLines
    // returns 0.
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int AccountTest::LogLines() const
{
    std::string log = ReadLog();
    int n = 0;
    for (char c : log)
        if (c == '\n') ++n;
    return n;
}

// Deleting the file is what empties the log, so the next ReadLog sees only later requests.
void AccountTest::ClearLog() const { DeleteFileA(m_log.c_str()); }

} // namespace kntest
