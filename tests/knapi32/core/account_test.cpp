// The logon and the account against the embedded server.
#include "common/variants.h"
#include "accountfixture.h"
#include "core/archive.h"
#include "items/messageitem2.h"
#include "core/requests.h"
#include "core/sendrec_lookup.h"
#include "common/files.h"
#include <oleauto.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;

using namespace testvariants;

namespace {






// Converts a wide text to the ANSI code page so it can be compared with the narrow paths the
// fixture hands out and printed in failure messages; the length -1 makes the conversion carry the
// terminating zero into the buffer.
std::string AnsiOf(const wchar_t* text)
{
    char buffer[1024];
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// The escaped form in which the UI library's log keeps a text.
std::string Escaped(const std::string& text)
{
    std::string out;
    // Only line feeds change: a text of a, line feed, b comes out as the four characters a,
    // backslash, n, b, and every other byte is copied as it is.
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

} // namespace

// A separate suite name over the shared fixture; all logon, folder and server handling comes from
// AccountTest.
class AccountLogon : public AccountTest {};

TEST_F(AccountLogon, LogsOnAndReadsTheServer)
{
    ASSERT_EQ(LogOn(), S_OK);
    ASSERT_NE(m_account, nullptr);

    BSTR text = nullptr;
    ASSERT_EQ(m_account->get_Description(&text), S_OK);
    EXPECT_EQ(Text(text), L"KNTEST");

    Archive* root = nullptr;
    ASSERT_EQ(m_account->get_ArchiveRoot(&root), S_OK);
    ASSERT_NE(root, nullptr);
    VARIANT id;
    VariantInit(&id);
    ASSERT_EQ(root->get_ID(&id), S_OK);
    ASSERT_EQ(V_VT(&id), VT_BSTR);
    std::string expected = ArchiveRoot();
    // ArchiveRoot() ends in a backslash, and the archive's ID is expected to be that same text
    // with only the last character removed.
    expected.pop_back();
    EXPECT_EQ(AnsiOf(V_BSTR(&id)), expected) << "the archive root without its trailing backslash";
    VariantClear(&id);
    root->Release();

    ASSERT_EQ(m_account->get_KernoRoot(&text), S_OK);
    // Text frees the BSTR and returns a temporary wstring, whose c_str stays valid until the end
    // of this full expression, long enough for AnsiOf.
    EXPECT_EQ(AnsiOf(Text(text).c_str()), ShareRoot());

    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(m_account->get_IsAuthenticated(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(m_account->QueryServer(5, &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE) << "message tracking is off on this server";

    // The out value starts at -5 so that a getter which returned S_OK without writing anything
    // would fail the check against 0.
    LONG backend = -5;
    ASSERT_EQ(m_account->get_Backend(&backend), S_OK);
    EXPECT_EQ(backend, 0);

    VARIANT times;
    VariantInit(&times);
    ASSERT_EQ(m_account->get_DeliveryTimes(&times), S_OK);
    ASSERT_EQ(V_VT(&times), VT_ARRAY | VT_I4);
    LONG upper = 0;
    SafeArrayGetUBound(V_ARRAY(&times), 1, &upper);
    // Only the upper bound of the first dimension is checked, and it must be 3; the lower bound is
    // not looked at.
    EXPECT_EQ(upper, 3);
    VariantClear(&times);

    VARIANT property;
    VariantInit(&property);
    ASSERT_EQ(m_account->GetSystemProperty(static_cast<KnSysProps>(2), &property), S_OK);
    ASSERT_EQ(V_VT(&property), VT_BSTR);
    EXPECT_EQ(AnsiOf(V_BSTR(&property)), ArchiveRoot() + "gdeliv\\");
    VariantClear(&property);
    // property was cleared to VT_EMPTY above, so reusing it here starts from an empty variant; the
    // property number 3 makes the call fail.
    EXPECT_EQ(m_account->GetSystemProperty(static_cast<KnSysProps>(3), &property), E_FAIL);

    // The dummy pointer 1 proves that the failing getter writes nullptr into its output instead of
    // leaving it untouched.
    Kctl* kctl = reinterpret_cast<Kctl*>(1);
    EXPECT_EQ(m_account->get_Kctl(&kctl), E_FAIL);
    EXPECT_EQ(kctl, nullptr);
    EXPECT_EQ(m_account->get_Description(nullptr), E_POINTER);
}

TEST_F(AccountLogon, SpecialArchives)
{
    ASSERT_EQ(LogOn(), S_OK);
    Archive* archive = nullptr;
    // Archive type 100 resolves to the folder user\00000001 below the archive root, again without
    // a trailing backslash.
    ASSERT_EQ(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(100), &archive), S_OK);
    ASSERT_NE(archive, nullptr);
    VARIANT id;
    VariantInit(&id);
    ASSERT_EQ(archive->get_ID(&id), S_OK);
    EXPECT_EQ(AnsiOf(V_BSTR(&id)), ArchiveRoot() + "user\\00000001") << "no trailing backslash";
    VariantClear(&id);
    archive->Release();

    archive = reinterpret_cast<Archive*>(1);
    // A type with no archive fails, clears the output from the dummy 1 to nullptr, and leaves
    // error information that ErrorDescription reads back.
    EXPECT_EQ(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(55), &archive), E_FAIL);
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Norix: The specified archive does not exist");

    VARIANT_BOOL valid = VARIANT_TRUE;
    // ValidArchive answers through its flag and returns S_OK even when the archive does not exist.
    VARIANT query = Long(100);
    ASSERT_EQ(m_account->ValidArchive(query, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    query = Bstr(L"C:\\no\\such\\folder");
    ASSERT_EQ(m_account->ValidArchive(query, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    VariantClear(&query);
    // After VariantClear the variant is VT_EMPTY, so its type and value can be set directly
    // without a leak.
    V_VT(&query) = VT_R8;
    V_R8(&query) = 100;
    // A double of the same value 100 is not taken as archive 100: here the variant's type decides
    // the answer, not only its number.
    valid = VARIANT_TRUE;
    ASSERT_EQ(m_account->ValidArchive(query, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST_F(AccountLogon, ArchiveFromIdAndByName)
{
    ASSERT_EQ(LogOn(), S_OK);
    const std::string root = ArchiveRoot();
    // The narrow root is widened one char at a time, which keeps the text unchanged for ASCII
    // characters.
    std::wstring path(root.begin(), root.end());
    path += L"common";
    VARIANT id = Bstr(path.c_str());
    Archive* archive = nullptr;
    ASSERT_EQ(m_account->ArchiveFromID(id, &archive), S_OK);
    ASSERT_NE(archive, nullptr);
    archive->Release();
    VariantClear(&id);

    id = Bstr(L"C:\\no\\such\\archive");
    archive = reinterpret_cast<Archive*>(1);
    EXPECT_EQ(m_account->ArchiveFromID(id, &archive), E_FAIL);
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Norix: The specified archive does not exist");
    VariantClear(&id);

    // A text longer than any path is refused, not cut into some other path.
    std::wstring longPath(2000, L'a');
    id = Bstr(longPath.c_str());
    // archive is not reset to a dummy here, so only the result code is checked.
    EXPECT_EQ(m_account->ArchiveFromID(id, &archive), E_FAIL);
    VariantClear(&id);

    // A number where a path text is expected gives E_FAIL with a different error description than
    // an unknown path.
    id = Long(3);
    EXPECT_EQ(m_account->ArchiveFromID(id, &archive), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Norix: Bad parameter");
}

TEST_F(AccountLogon, ExecCommands)
{
    ASSERT_EQ(LogOn(), S_OK);
    VARIANT result;
    VariantInit(&result);
    VARIANT none = Missing();

    // Each of these commands fails without an argument and must leave the result variant VT_EMPTY,
    // which makes a later VariantClear harmless.
    for (LONG command : {0L, 6L, 7L, 8L, 39L}) {
        EXPECT_EQ(m_account->ExecCommand(command, none, &result), E_FAIL) << command;
        EXPECT_EQ(V_VT(&result), VT_EMPTY) << command;
    }

    // Command 9 reports 2105, the same number the version test below shows as the client's own
    // version.
    ASSERT_EQ(m_account->ExecCommand(9, none, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), 2105);

    ASSERT_EQ(m_account->ExecCommand(23, none, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), 0);

    VARIANT extension = Bstr(L"TXT");
    ASSERT_EQ(m_account->ExecCommand(2, extension, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    std::wstring name = V_BSTR(&result);
    // Only the last four characters are compared, so any generated name that ends in .TXT passes.
    EXPECT_EQ(name.substr(name.size() - 4), L".TXT") << AnsiOf(name.c_str());
    VariantClear(&result);
    VariantClear(&extension);

    // Commands that take one of the library's objects refuse anything else.
    VARIANT foreign;
    V_VT(&foreign) = VT_DISPATCH;
    V_DISPATCH(&foreign) = nullptr;
    IDispatch* app = nullptr;
    // The application's own IDispatch is the wrong kind of object for these commands; foreign is
    // never cleared with VariantClear, so the reference taken here is dropped once by the explicit
    // Release below.
    m_app->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&app));
    V_DISPATCH(&foreign) = app;
    for (LONG command : {4L, 5L, 14L, 15L, 16L, 19L, 22L, 36L})
        EXPECT_EQ(m_account->ExecCommand(command, foreign, &result), E_INVALIDARG) << command;
    app->Release();

    Archive* archive = nullptr;
    ASSERT_EQ(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(100), &archive), S_OK);
    VARIANT param;
    V_VT(&param) = VT_DISPATCH;
    V_DISPATCH(&param) = archive;
    // The same command 36 that refused the application object takes an archive and answers with
    // the VT_I4 value -1; param is not cleared, because archive->Release drops the only reference.
    ASSERT_EQ(m_account->ExecCommand(36, param, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), -1);
    archive->Release();

}

TEST_F(AccountLogon, ExecCommandsThatHandOutStreamsAttachmentsAndSetAnAddress)
{
    ASSERT_EQ(LogOn(), S_OK);
    VARIANT result;
    VariantInit(&result);
    VARIANT none = Missing();

    // 32 and 33: the two kinds of text stream.
    for (LONG command : {32L, 33L}) {
        // Commands 32 and 33 take no argument and each returns an IUnknown that must also answer
        // for IStream.
        ASSERT_EQ(m_account->ExecCommand(command, none, &result), S_OK) << command;
        ASSERT_EQ(V_VT(&result), VT_UNKNOWN) << command;
        IStream* stream = nullptr;
        EXPECT_EQ(V_UNKNOWN(&result)->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
        if (stream) stream->Release();
        // VariantClear releases the variant's reference, while the stream's own reference from
        // QueryInterface was released just before.
        VariantClear(&result);
    }

    // 37: an empty collection of its own, or the attachments of an entry's directory.
    ASSERT_EQ(m_account->ExecCommand(37, none, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    Attachments* list = nullptr;
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(IID_Attachments, reinterpret_cast<void**>(&list)), S_OK);
    LONG count = -1;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    list->Release();
    VariantClear(&result);

    std::string base = m_folder.Path() + "\\entry";
    // The record is zero-initialised and only the bytes set below differ; the name written at
    // offset 85 fits well inside the 208 bytes.
    unsigned char record[208] = {};
    record[2] = 0x02;
    strcpy(reinterpret_cast<char*>(record) + 85, "Bericht.txt");
    record[77] = 5;
    // The record is passed as a std::string of explicit length so that its zero bytes are written
    // too, instead of stopping at the first one.
    testsupport::WriteAll(base + ".$00", std::string(reinterpret_cast<char*>(record), sizeof record));
    testsupport::WriteAll(base + ".$01", "Hallo");
    std::string file = base + ".001";
    // The command gets the .001 name, while the record and the data were written as .$00 and .$01
    // beside it; one attachment must then be found.
    VARIANT path = Bstr(std::wstring(file.begin(), file.end()).c_str());
    ASSERT_EQ(m_account->ExecCommand(37, path, &result), S_OK);
    VariantClear(&path);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(IID_Attachments, reinterpret_cast<void**>(&list)), S_OK);
    EXPECT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    list->Release();
    VariantClear(&result);

    // 27: the text in the result argument becomes the address's e-mail.
    Addresses* addresses = nullptr;
    ASSERT_EQ(m_account->CreateAddressList(&addresses), S_OK);
    VARIANT text = Bstr(L"Anna Berg");
    VARIANT missing = Missing();
    LONG index = -1;
    ASSERT_EQ(addresses->Add(text, missing, missing, &index), S_OK);
    VariantClear(&text);
    VARIANT at = Long(0);
    Address* address = nullptr;
    ASSERT_EQ(addresses->Item(at, &address), S_OK);
    VARIANT param;
    V_VT(&param) = VT_DISPATCH;
    V_DISPATCH(&param) = address;
    VARIANT email = Bstr(L"anna@example.org");
    // For this command the new e-mail travels in the result argument while the address object goes
    // in as the parameter; afterwards get_EMail must return exactly that text.
    ASSERT_EQ(m_account->ExecCommand(27, param, &email), S_OK);
    VariantClear(&email);
    BSTR got = nullptr;
    ASSERT_EQ(address->get_EMail(&got), S_OK);
    EXPECT_STREQ(got, L"anna@example.org");
    SysFreeString(got);
    // A number in the result argument instead of a text makes the same command fail.
    VARIANT notText = Long(1);
    EXPECT_EQ(m_account->ExecCommand(27, param, &notText), E_FAIL);
    address->Release();
    addresses->Release();
}

TEST_F(AccountLogon, Failures)
{
    // Wrong password, unknown user and a password differing only in case all expect one result
    // code, while an unknown server and the KERBEROS command each expect their own; in every case
    // m_account must stay null.
    struct Case {
        const wchar_t* server;
        const wchar_t* user;
        const wchar_t* password;
        const wchar_t* cmd;
        HRESULT expected;
    } cases[] = {
        {kServerW, L"alice", L"falsch", nullptr, static_cast<HRESULT>(0x80040005)},
        {kServerW, L"nobody", L"geheim", nullptr, static_cast<HRESULT>(0x80040005)},
        {kServerW, L"alice", L"GEHEIM", nullptr, static_cast<HRESULT>(0x80040005)},
        {L"NOSUCHSERVER", L"alice", L"geheim", nullptr, static_cast<HRESULT>(0x80040004)},
        {kServerW, L"alice", L"geheim", L"KERBEROS", static_cast<HRESULT>(0x80040008)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogOn(c.user, c.password, c.cmd, c.server), c.expected) << AnsiOf(c.server) << " " << AnsiOf(c.user);
        EXPECT_EQ(m_account, nullptr);
    }

    // A number as the user name makes Logon fail and clear its output; only server holds an
    // allocation, so it alone is cleared afterwards.
    VARIANT server = Bstr(kServerW), user = Long(1), none = Missing();
    Account* account = nullptr;
    EXPECT_EQ(m_app->Logon(server, user, none, none, none, none, &account), E_FAIL);
    EXPECT_EQ(account, nullptr);
    // A null output pointer is refused with E_POINTER.
    EXPECT_EQ(m_app->Logon(server, none, none, none, none, none, nullptr), E_POINTER);
    VariantClear(&server);
}

TEST_F(AccountLogon, AnonymousAccountHasNoArchives)
{
    // Empty user and password with the ANONYMOUS command still log on, but the account then hands
    // out no root archive.
    ASSERT_EQ(LogOn(L"", L"", L"ANONYMOUS"), S_OK);
    Archive* root = reinterpret_cast<Archive*>(1);
    ASSERT_EQ(m_account->get_ArchiveRoot(&root), S_OK);
    EXPECT_EQ(root, nullptr);
}

TEST_F(AccountLogon, LogoffDropsTheSession)
{
    ASSERT_EQ(LogOn(), S_OK);
    ASSERT_EQ(m_account->Logoff(), S_OK);
    Archive* root = reinterpret_cast<Archive*>(1);
    ASSERT_EQ(m_account->get_ArchiveRoot(&root), S_OK);
    EXPECT_EQ(root, nullptr);
    // With a null account, KNResetAccount returns 0.
    EXPECT_EQ(KNResetAccount(nullptr), 0);
}

// The root archive keeps its account alive although it does not name it as its parent.
TEST_F(AccountLogon, RootArchiveOutlivesTheClientsAccountReference)
{
    ASSERT_EQ(LogOn(), S_OK);
    Archive* root = nullptr;
    ASSERT_EQ(m_account->get_ArchiveRoot(&root), S_OK);
    // m_account is set to null after its Release, so nothing later in the test uses or releases
    // the pointer that was just dropped.
    m_account->Release();
    m_account = nullptr;
    IDispatch* parent = reinterpret_cast<IDispatch*>(1);
    ASSERT_EQ(root->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr);
    ::Account* account = nullptr;
    // Although get_Parent gave nullptr, get_Account still returns a live account whose description
    // can be read.
    ASSERT_EQ(root->get_Account(&account), S_OK);
    ASSERT_NE(account, nullptr);
    BSTR text = nullptr;
    EXPECT_EQ(account->get_Description(&text), S_OK);
    EXPECT_EQ(Text(text), L"KNTEST");
    account->Release();
    root->Release();
}

class AccountCache : public AccountTest {
protected:
    HRESULT Get(const wchar_t* user, const wchar_t* password, Account** out)
    {
        // The server name is given in lower case; all three BSTRs are freed after the call,
        // whatever GetAccount returns.
        VARIANT s = Bstr(L"kntest"), u = Bstr(user), p = Bstr(password);
        HRESULT hr = m_app->GetAccount(s, u, p, out);
        VariantClear(&s);
        VariantClear(&u);
        VariantClear(&p);
        return hr;
    }
};

TEST_F(AccountCache, SameNamesGiveTheSameAccountAndThePasswordMustMatchExactly)
{
    Account* first = nullptr;
    Account* second = nullptr;
    Account* third = nullptr;
    ASSERT_EQ(Get(L"alice", L"geheim", &first), S_OK);
    // The user name is matched without regard to case: ALICE returns the very object created for
    // alice, and the extra reference is released once.
    ASSERT_EQ(Get(L"ALICE", L"geheim", &second), S_OK);
    EXPECT_EQ(first, second);
    second->Release();

    // Logoff of the cached account changes nothing.
    EXPECT_EQ(first->Logoff(), S_OK);
    Archive* root = nullptr;
    ASSERT_EQ(first->get_ArchiveRoot(&root), S_OK);
    EXPECT_NE(root, nullptr);
    if (root) root->Release();

    // Another case of the password is another password: the server is asked and refuses it.
    EXPECT_EQ(Get(L"alice", L"GEHEIM", &second), static_cast<HRESULT>(0x80040005));

    // Asking for bob gives a new object, and the check below shows that alice's account has no
    // root archive any more.
    ASSERT_EQ(Get(L"bob", L"passwort", &third), S_OK);
    EXPECT_NE(first, third);
    // The first account was logged off when the cache moved on.
    ASSERT_EQ(first->get_ArchiveRoot(&root), S_OK);
    EXPECT_EQ(root, nullptr);
    first->Release();
    third->Release();
}

class AccountVersions : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // The library is loaded from the test program's own folder before each case and freed
        // again in TearDown.
        m_zarvoclt = LoadLibraryA((ExeFolder() + "zarvoclt.dll").c_str());
        ASSERT_NE(m_zarvoclt, nullptr);
        m_boxLog = m_folder.Path() + "\\boxes.log";
        m_script = m_folder.Path() + "\\answers.txt";
        // Six lines of 1 are written to the answers file, and the two environment variables name
        // that file and the log file that Boxes reads back.
        testsupport::WriteAll(m_script, "1\n1\n1\n1\n1\n1\n");
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", m_script.c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", m_boxLog.c_str());
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
        // GoogleTest still calls TearDown after a failed SetUp, so the module may still be null
        // here.
        if (m_zarvoclt) FreeLibrary(m_zarvoclt);
        AccountTest::TearDown();
    }
    std::string Boxes() { return testsupport::ReadAll(m_boxLog); }

    HMODULE m_zarvoclt = nullptr;
    std::string m_boxLog, m_script;
    // As a member, the guard reads LANGUAGE when the fixture is constructed and writes it back in
    // its destructor, which runs after TearDown.
    testsupport::IniKeyGuard m_language{"COMMON", "LANGUAGE"};
};

TEST_F(AccountVersions, ServerTooOldShowsTheMessageInTheConfiguredLanguage)
{
    SetServerSetting("Version", "2030");
    struct Case {
        const char* language;
        const wchar_t* text;
    } cases[] = {
        {"GER", L"Achtung!\n\nDieses Kerno Orlenta kann nicht mit einer \u00e4lteren\nServerversion betrieben werden. "
                L"Der ausgew\u00e4hlte Server (2030)\nentspricht nicht der minimal geforderten Version (2039).\n"},
        {"ENG", L"Attention!\n\nThis Kerno Orlenta cannot be operated with an older\nserver version. The selected "
                L"server (2030) does not\ncorrespond to the minimum version required (2039)."},
        {"fra", L"Ce Kerno Orlenta ne peut pas \u00eatre utilis\u00e9 avec une ancienne\nversion serveur. Le serveur "
                L"s\u00e9lectionn\u00e9 (2030) ne correspond pas\n\u00e0 la version minimum n\u00e9cessaire (2039)."},
    };
    for (const Case& c : cases) {
        // The lower-case fra still selects the French text, which, unlike the other two, has no
        // opening line.
        m_language.Set(c.language);
        // Deleting the log first means each case compares only the box its own logon produced.
        DeleteFileA(m_boxLog.c_str());
        EXPECT_EQ(LogOn(), E_FAIL) << c.language;
        // Each box is logged as one line: the title, a tab, the escaped ANSI text, a tab, two more
        // fields split by a tab, then CR LF.
        EXPECT_EQ(Boxes(), "Kerno Orlenta\t" + Escaped(AnsiOf(c.text)) + "\t0x50010\t1\r\n") << c.language;
    }
}

TEST_F(AccountVersions, ClientVersionAgainstTheServersRequirement)
{
    m_language.Set("ENG");
    SetServerSetting("MinClientVersion", "2500");
    EXPECT_EQ(LogOn(), E_FAIL);
    EXPECT_EQ(Boxes(), "Kerno Orlenta\t" +
                           Escaped(AnsiOf(L"Attention!\n\nThe version of your Kerno Orlenta (2105) does not\n"
                                          L"correspond to the current version (2500).\n\nPlease carry out an update "
                                          L"or inform your\nadministrator.")) +
                           "\t0x50010\t1\r\n");

    // The guard is built before the key is written, so it records whether the Core key existed and
    // undoes the test's change at the end of the case.
    testsupport::RegistryTreeGuard guard(HKEY_CURRENT_USER, "SOFTWARE\\Zarvo\\Zarvo Orlenta\\Core");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Zarvo\\Zarvo Orlenta\\Core", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD version = 3000;
    // After this DWORD of 3000 is written, the same logon against the required 2500 succeeds and
    // shows no box.
    RegSetValueExA(key, "TestVIntern", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof version);
    RegCloseKey(key);
    DeleteFileA(m_boxLog.c_str());
    EXPECT_EQ(LogOn(), S_OK);
    EXPECT_EQ(Boxes(), "");
}

TEST_F(AccountVersions, VersionZeroSkipsBothChecks)
{
    // With Version 0 even a required client version of 9999 raises no box and the logon succeeds.
    SetServerSetting("Version", "0");
    SetServerSetting("MinClientVersion", "9999");
    EXPECT_EQ(LogOn(), S_OK);
    EXPECT_EQ(Boxes(), "");
}

TEST_F(AccountLogon, ResetLogsOnAgainAsTheUserOfTheFlatLogon)
{
    ASSERT_EQ(LogOn(), S_OK);
    // The shared name holds server and user of an earlier logon, KNTEST\alice here, for the reset
    // to log on again as that user.
    strcpy(knapi::SharedServerName, "KNTEST\\alice");
    ASSERT_EQ(m_account->Logoff(), S_OK);
    // The first reset after Logoff fails because the share does not yet accept the logon without a
    // password; TrustFlatLogon changes that for the second try.
    EXPECT_EQ(KNResetAccount(m_account), 0) << "a fresh share refuses the password-less logon";
    TrustFlatLogon();
    EXPECT_EQ(KNResetAccount(m_account), 1);
    Archive* root = nullptr;
    ASSERT_EQ(m_account->get_ArchiveRoot(&root), S_OK);
    ASSERT_NE(root, nullptr);
    root->Release();
    // After the reset the account's handle belongs to user 1, the same number as in the
    // user\00000001 folder above.
    EXPECT_EQ(QBGetUserID(Object()->Handle()), 1u);

    // Without the name of an earlier flat logon there is nobody to log on as.
    knapi::SharedServerName[0] = 0;
    // With the shared name emptied, the reset fails and leaves the object without a handle.
    EXPECT_EQ(KNResetAccount(m_account), 0);
    EXPECT_EQ(Object()->Handle(), nullptr);
}

TEST_F(AccountLogon, PathExports)
{
    ASSERT_EQ(LogOn(), S_OK);
    char out[MAX_PATH];
    // %KA% is replaced by the archive root, whose trailing backslash joins it to the rest; with no
    // account the result is an empty text.
    EXPECT_EQ(std::string(KNParsePath(m_account, "%KA%common\\x.txt", out)), ArchiveRoot() + "common\\x.txt");
    EXPECT_EQ(std::string(KNParsePath(nullptr, "%KA%common", out)), "");

    char subject[MAX_PATH] = "x";
    KNSubjectToFileName(m_account, (ArchiveRoot() + "common").c_str(), "nothing", subject);
    EXPECT_STREQ(subject, "") << "no entry of that subject";

    // The server does not work out appointments: the request stays in the API folder.
    int32_t window[5] = {1000, 2000, 30, 40, 50};
    uint32_t users[1] = {1};
    // The call returns 0 and leaves out empty, while the request is written to a job file.
    EXPECT_EQ(KNCalculateAppointment(m_account, window, users, 1, out), 0);
    EXPECT_STREQ(out, "");
    // The file holds the first three values as given and the last two with the first added: 40
    // becomes 1040 and 50 becomes 1050, followed by the user's calendar folder on the second line.
    EXPECT_EQ(testsupport::ReadAll(ShareRoot() + "JOBS\\1.0CR"), "1000;2000;30;1040;1050\r\nuser\\00000001\\cal\r\n");
}

TEST_F(AccountLogon, JobRecordByNumberAndNewContactEntries)
{
    ASSERT_EQ(LogOn(), S_OK);
    knapi::SendRec job = {};
    knapi::SetSendRecString(&job, "Auftrag", 4);
    // Appended to the empty job list of a fresh share, it is job 0.
    QBPutNewSysPartRecEx(Object()->Handle(), 9, knapi::kPartByRecord, static_cast<uint32_t>(-1), 0, &job, sizeof job);

    // Command 20 takes the job number as a VT_I4; the text "0" further down is refused.
    VARIANT number = Long(0);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(m_account->ExecCommand(20, number, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    IMessageItem2* item = nullptr;
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(IID_IMessageItem2, reinterpret_cast<void**>(&item)), S_OK);
    BSTR subject = nullptr;
    ASSERT_EQ(item->get_Subject(&subject), S_OK);
    EXPECT_EQ(Text(subject), L"Auftrag");
    IDispatch* parent = nullptr;
    ASSERT_EQ(item->get_Parent(&parent), S_OK);
    // OwnObject reaches the library's own object behind the returned IDispatch, so the comparison
    // is by identity with the fixture's account.
    EXPECT_EQ(knapi::OwnObject<knapi::CAccount>(parent), Object()) << "the job's parent is the account";
    parent->Release();
    item->Release();
    VariantClear(&result);

    VARIANT text = Bstr(L"0");
    EXPECT_EQ(m_account->ExecCommand(20, text, &result), E_FAIL);
    VariantClear(&text);

    // A new contact entry carries an empty contact record from the start.
    Archive* archive = nullptr;
    ASSERT_EQ(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(106), &archive), S_OK);
    IMessageItem2* contact = nullptr;
    // Item type 1 in archive type 106 creates the contact entry checked below.
    ASSERT_EQ(archive->CreateArchiveEntry(static_cast<KnItemTypes>(1), &contact), S_OK);
    auto* base = knapi::OwnObject<knapi::CMessageItem2Base>(contact);
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->AddressRecord(), nullptr);
    // Right after creation the record's status is 0x8001.
    EXPECT_EQ(base->Record()->Status, 0x8001);
    contact->Release();
    archive->Release();
}
