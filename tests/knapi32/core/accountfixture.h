// What the tests of the account and the objects it hands out share: a fresh share made by kserver with
// the users alice ("geheim") and bob ("passwort"), ZARVO.INI pointing the server "KNTEST" at it (put
// back afterwards), the server's request log in the test's folder, and a logon through the
// application object.
#pragma once
#include "common/settings_guards.h"
#include "core/account.h"
#include "core/application.h"
#include "core/archive.h"
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace kntest {

extern const char kServer[];    // "KNTEST"
extern const wchar_t kServerW[];

std::string ExeFolder(); // the test executable's folder, with trailing backslash

class AccountTest : public ::testing::Test {
protected:
    AccountTest();
    void SetUp() override;
    void TearDown() override;

    // Logs on through IApplication.Logon; the account goes to m_account. cmd NULL: none.
    HRESULT LogOn(const wchar_t* user = L"alice", const wchar_t* password = L"geheim", const wchar_t* cmd = nullptr,
                  const wchar_t* server = kServerW);
    knapi::CAccount* Object() const;
    // The share's folders: root (ends with '\'), archive root (ends with '\').
    const std::string& ShareRoot() const { return m_shareRoot; }
    std::string ArchiveRoot() const { return m_shareRoot + "ARCHIVE\\"; }
    // Sets a key of the share's SYSTEM\server.ini [Server].
    void SetServerSetting(const char* key, const char* value);
    // A fresh share refuses the flat API's password-less logon; tests of that logon switch it on, as a
    // site does.
    void TrustFlatLogon() { SetServerSetting("TrustedFlatLogon", "1"); }
    // Sets a key of a user's [User] data in the share (SYSTEM\users\<number, 8 hex digits>.ini) as an
    // administrator leaves it: alice is user 1, bob user 2. False when it could not be written.
    bool SetUserData(unsigned user, const char* key, const char* value);
    // Late binding of the typed members goes through the type library, which lies in the DLL, not in
    // the test executable.
    void UseTypeLibraryOfDll();
    // A new folder below the user's archive, and an archive object for it (one reference).
    knapi::CArchive* MakeUserArchive(const std::string& name, std::string& path);
    // The request log so far, and how many lines it has; ClearLog empties it.
    std::string ReadLog() const;
    int LogLines() const;
    void ClearLog() const;

    testsupport::TempFolder m_folder;
    std::string m_shareRoot;
    testsupport::IniKeyGuard m_rootDir;
    testsupport::IniKeyGuard m_commonServer;
    std::string m_log;
    knapi::CApplication* m_app = nullptr;
    Account* m_account = nullptr;
};

} // namespace kntest
