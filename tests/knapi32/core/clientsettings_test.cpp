// Client settings, the shell file types and the small exports. Every test that writes the registry or
// ZARVO.INI puts back what was there before; nothing here starts a program.
#include "core/clientsettings.h"
#include "core/registry.h"
#include "core/smallexports.h"
#include "formats/md5.h"
#include "../faketransport/fakefixture.h"
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;
using testsupport::IniKeyGuard;
using testsupport::RegistryKeyExists;
using testsupport::RegistryTreeGuard;

namespace {

// HKEY_CURRENT_USER subtree that the client readers resolve their section names against: a section
// "KnapiTest\\Settings" is read from kClientRoot + "\\KnapiTest\\Settings", which is why each test
// writes to the full path but reads through the short one.
const char kClientRoot[] = "SOFTWARE\\Zarvo\\Zarvo Orlenta";

// Creates the key if needed and writes one value; since ASSERT_* only returns from this void
// helper, a failure here lets the calling test go on, and its later expectations then report the
// missing value.
void SetValue(HKEY root, const std::string& keyName, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(root, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(const std::string& keyName, const char* name, DWORD value)
{
    SetValue(HKEY_CURRENT_USER, keyName, name, REG_DWORD, &value, sizeof value);
}

void SetText(const std::string& keyName, const char* name, const std::string& text, bool withNul = true)
{
    // The stored size counts the terminating NUL unless withNul is false: "abcdefgh" without NUL
    // stores 8 bytes, so the readers must end such text themselves.
    SetValue(HKEY_CURRENT_USER, keyName, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + (withNul ? 1 : 0)));
}

// Reads the unnamed default value of a key with RegQueryValueA; "<missing>" on failure makes a
// failed comparison print readably instead of an empty string.
std::string DefaultValue(HKEY root, const std::string& keyName)
{
    char value[1024] = "";
    LONG size = sizeof value;
    if (RegQueryValueA(root, keyName.c_str(), value, &size) != ERROR_SUCCESS) return "<missing>";
    return value;
}

// The folder name carries the process id so concurrent test runs do not share files; an already
// existing folder is simply reused because the CreateDirectoryA result is not checked.
std::string TempFolder()
{
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    std::string folder = std::string(base) + "knapi-clientsettings-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

} // namespace

// ---- registry readers ----

TEST(ClientSettings, DwordReaderTakesTheValueOrTheDefault)
{
    // The guard puts the whole KnapiTest tree back when the test ends, so every key made below
    // disappears again.
    RegistryTreeGuard guard(HKEY_CURRENT_USER, std::string(kClientRoot) + "\\KnapiTest");
    const std::string key = std::string(kClientRoot) + "\\KnapiTest\\Settings";
    EXPECT_EQ(ReadClientRegDword("KnapiTest\\Settings", "MsgTrackingAnswer", 1), 1u) << "no key";
    SetDword(key, "Other", 7);
    EXPECT_EQ(ReadClientRegDword("KnapiTest\\Settings", "MsgTrackingAnswer", 1), 1u) << "no value";
    SetDword(key, "MsgTrackingAnswer", 0);
    EXPECT_EQ(ReadClientRegDword("KnapiTest\\Settings", "MsgTrackingAnswer", 1), 0u);
    SetDword(key, "TestVIntern", 2107);
    EXPECT_EQ(ReadClientRegDword("KnapiTest\\Settings", "TestVIntern", 2105), 2107u);
    // A REG_SZ value longer than a DWORD does not fit, so the reader falls back to the default 5
    // rather than returning part of the text.
    SetText(key, "Long", "longer than four bytes");
    EXPECT_EQ(ReadClientRegDword("KnapiTest\\Settings", "Long", 5), 5u) << "a value that does not fit";
}

TEST(ClientSettings, RealSectionsAreReadAndRestored)
{
    // This test touches the real Settings section, so the guard restores the user's own
    // MsgTrackingAnswer and ECTFrom afterwards.
    RegistryTreeGuard guard(HKEY_CURRENT_USER, std::string(kClientRoot) + "\\Settings");
    const std::string key = std::string(kClientRoot) + "\\Settings";
    SetDword(key, "MsgTrackingAnswer", 0);
    SetText(key, "ECTFrom", "Empfang@example.org");
    EXPECT_EQ(ReadClientRegDword("Settings", "MsgTrackingAnswer", 1), 0u);
    char buffer[80];
    EXPECT_STREQ(ReadClientRegString("Settings", "ECTFrom", "", buffer, sizeof buffer), "Empfang@example.org");
}

TEST(ClientSettings, StringReaderAlwaysEndsInsideTheBuffer)
{
    RegistryTreeGuard guard(HKEY_CURRENT_USER, std::string(kClientRoot) + "\\KnapiTest");
    const std::string key = std::string(kClientRoot) + "\\KnapiTest\\Offline";
    SetText(key, "OnlineServer", "KERNO1");
    SetText(key, "TooLong", std::string(300, 'x'));
    SetText(key, "NoNul", "abcdefgh", false);
    SetText(key, "ExactNoNul", "abcdefghijklmnop", false);

    // size is the buffer size handed to the reader; expected nullptr means the content is not
    // checked, only that it ends inside the buffer.
    struct Case {
        const char* label;
        const char* value;
        const char* defaultText;
        DWORD size;
        const char* expected;
    } cases[] = {
        {"value", "OnlineServer", "", 200, "KERNO1"},
        {"missing value gives the default", "Missing", "dflt", 200, "dflt"},
        {"value too long gives the default", "TooLong", "dflt", 200, "dflt"},
        {"value stored without NUL", "NoNul", "", 200, "abcdefgh"},
        // Windows hands out the 16 bytes without a NUL, Wine refuses them; either way the text ends
        // inside the buffer.
        {"value without NUL filling the buffer", "ExactNoNul", "", 16, nullptr},
        {"default longer than the buffer is cut", "Missing", "0123456789", 5, "0123"},
        {"null default", "Missing", nullptr, 8, ""},
    };
    // Each case starts from a buffer full of 'Z', so a NUL beyond c.size or any byte written at
    // buffer[c.size] shows up in the last two checks; e.g. size 5 with default "0123456789" must
    // give "0123" plus NUL in bytes 0 to 4, leaving byte 5 'Z'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[256];
        memset(buffer, 'Z', sizeof buffer);
        // The reader returns the caller's buffer itself, so the result can be used directly as a
        // string.
        EXPECT_EQ(ReadClientRegString("KnapiTest\\Offline", c.value, c.defaultText, buffer, c.size), buffer);
        if (c.expected) {
            EXPECT_STREQ(buffer, c.expected);
        }
        EXPECT_LT(strnlen(buffer, sizeof buffer), c.size);
        EXPECT_EQ(buffer[c.size], 'Z') << "wrote past the buffer";
    }
    char buffer[16];
    // A section with no key at all behaves like a missing value and yields the default.
    EXPECT_STREQ(ReadClientRegString("NoSuchSection", "OnlineServer", "none", buffer, sizeof buffer), "none");
}

// Unlike the client readers, this one takes a root and a full key path, not a section under
// kClientRoot.
TEST(ClientSettings, RegistryDwordReaderWorksOnAnyKey)
{
    RegistryTreeGuard guard(HKEY_CURRENT_USER, "SOFTWARE\\KnapiTestKerno");
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, "SOFTWARE\\KnapiTestKerno", "Mobile", 0), 0u);
    SetDword("SOFTWARE\\KnapiTestKerno", "Mobile", 3);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, "SOFTWARE\\KnapiTestKerno", "Mobile", 0), 3u);
}

// ---- language resource DLL ----

TEST(ClientSettings, LanguageDllComesFromTheClientDirectory)
{
    // Both ZARVO.INI keys of section COMMON are restored when the guards leave scope.
    IniKeyGuard directory("COMMON", "ClientDirectory");
    IniKeyGuard language("COMMON", "LANGUAGE");
    directory.Set(nullptr);
    EXPECT_EQ(LoadLanguageDll(), nullptr) << "no client directory";
    char text[128];
    strcpy(text, "old");
    // Without a language DLL the string reader empties the buffer, so the "old" text must not
    // survive.
    EXPECT_STREQ(LoadLanguageString(1, text, sizeof text), "");

    // Any DLL with a string table stands in for the client's language DLL.
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    std::string source = std::string(system) + "\\shell32.dll";
    // shell32 is opened as a data file only, to find the first id from 1 to 39999 that has a
    // string; that id and its text are what the copied DLL must yield later, and id stays 0 if
    // none was found.
    HMODULE reference = LoadLibraryExA(source.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(reference, nullptr);
    UINT id = 0;
    char expected[128] = "";
    for (UINT i = 1; i < 40000 && !id; i++)
        if (LoadStringA(reference, i, expected, sizeof expected) > 0) id = i;
    FreeLibrary(reference);
    ASSERT_NE(id, 0u);

    std::string folder = TempFolder();
    // The loader looks for ZUZOV32$ with the LANGUAGE value as extension in the client directory,
    // so LANGUAGE "DEU" finds ZUZOV32$.DEU.
    std::string target = folder + "\\ZUZOV32$.DEU";
    ASSERT_TRUE(CopyFileA(source.c_str(), target.c_str(), FALSE));
    directory.Set(folder.c_str());
    language.Set("DEU");
    HMODULE dll = LoadLanguageDll();
    EXPECT_NE(dll, nullptr);
    // The returned module is the caller's to free.
    if (dll) FreeLibrary(dll);
    EXPECT_STREQ(LoadLanguageString(id, text, sizeof text), expected);

    language.Set("FRA");
    EXPECT_EQ(LoadLanguageDll(), nullptr) << "no DLL for the language";
    strcpy(text, "old");
    EXPECT_STREQ(LoadLanguageString(id, text, sizeof text), "");

    language.Set(nullptr);
    // Renaming the same copy to the ENG name avoids a second copy and leaves only one file to
    // delete.
    EXPECT_TRUE(MoveFileA(target.c_str(), (folder + "\\ZUZOV32$.ENG").c_str()));
    EXPECT_STREQ(LoadLanguageString(id, text, sizeof text), expected) << "LANGUAGE defaults to ENG";
    EXPECT_TRUE(DeleteFileA((folder + "\\ZUZOV32$.ENG").c_str()));
    // RemoveDirectoryA only succeeds on an empty folder, so the file must be deleted first.
    RemoveDirectoryA(folder.c_str());
}

// ---- shell file types ----

class ShellFileTypesTest : public ::testing::Test {
protected:
    // One shell file type: its bit in the flags of KNRegisterShellFileTypes, the extension key,
    // the ProgID it points to, the ProgID's description, the suffix appended to the program path
    // for DefaultIcon, and the switches placed between the quoted program and "%1".
    struct Type {
        int flag;
        const char* extension;
        const char* progId;
        const char* description;
        const char* icon;
        const char* switches;
    };
    // The four flags are distinct bits, so 15 selects all types and 8 only the attachment type.
    static constexpr Type kTypes[] = {
        {1, ".001", "ZarvoOrlentaMessage", "Zarvo Orlenta Message", ",4", " /001"},
        {4, ".vcf", "ZarvoOrlentaVCard", "Zarvo Orlenta VCard", ",1", " /VCF"},
        {2, ".eml", "ZarvoOrlentaMail", "Zarvo Orlenta Mail", ",4", " /EML"},
        {8, ".$00", "ZarvoOrlentaAttachment", "Zarvo Orlenta Attachment", ",0", ""},
    };

    // Each guard takes its snapshot before the tree is deleted, so every test starts with none of
    // the eight keys present and the machine's own registration comes back in TearDown.
    void SetUp() override
    {
        for (const Type& t : kTypes) {
            m_guards.emplace_back(new RegistryTreeGuard(HKEY_CLASSES_ROOT, t.extension));
            m_guards.emplace_back(new RegistryTreeGuard(HKEY_CLASSES_ROOT, t.progId));
            DeleteRegistryTree(HKEY_CLASSES_ROOT, t.extension);
            DeleteRegistryTree(HKEY_CLASSES_ROOT, t.progId);
        }
    }
    // Guards are deleted last-first, restoring trees in the reverse order they were captured.
    void TearDown() override
    {
        while (!m_guards.empty()) {
            delete m_guards.back();
            m_guards.pop_back();
        }
    }
    // True when any extension or ProgID key exists; used to prove that a refused call wrote
    // nothing.
    bool AnyRegistered()
    {
        for (const Type& t : kTypes)
            if (RegistryKeyExists(HKEY_CLASSES_ROOT, t.extension) || RegistryKeyExists(HKEY_CLASSES_ROOT, t.progId)) return true;
        return false;
    }

    IniKeyGuard m_directory{"COMMON", "ClientDirectory"};
    // Raw pointers owned by the fixture and freed only in TearDown.
    std::vector<RegistryTreeGuard*> m_guards;
};

TEST_F(ShellFileTypesTest, AttachmentTypeOpensTheClientProgramQuoted)
{
    m_directory.Set("C:\\Prog");
    EXPECT_EQ(KNRegisterShellFileTypes(8), 1);
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, ".$00"), "ZarvoOrlentaAttachment");
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "ZarvoOrlentaAttachment"), "Zarvo Orlenta Attachment");
    // The icon is the client directory plus "\\ZUZOV32.EXE" followed by the type's suffix, here
    // ",0".
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "ZarvoOrlentaAttachment\\DefaultIcon"), "C:\\Prog\\ZUZOV32.EXE,0");
    // The attachment type has no switches, so the command is only the quoted program and the
    // quoted "%1".
    EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, "ZarvoOrlentaAttachment\\shell\\open\\command"),
              "\"C:\\Prog\\ZUZOV32.EXE\" \"%1\"");
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, ".eml")) << "only the flagged type";
}

TEST_F(ShellFileTypesTest, EveryFlaggedTypeIsRegisteredWithBlanksInThePathQuoted)
{
    m_directory.Set("C:\\Program Files\\Zarvo Client");
    // A stale verb of an earlier installation goes with the old tree.
    SetValue(HKEY_CLASSES_ROOT, "ZarvoOrlentaMail\\shell\\print\\command", nullptr, REG_SZ, "x", 2);
    EXPECT_EQ(KNRegisterShellFileTypes(15), 1);
    for (const Type& t : kTypes) {
        SCOPED_TRACE(t.extension);
        std::string program = "C:\\Program Files\\Zarvo Client\\ZUZOV32.EXE";
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, t.extension), t.progId);
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, t.progId), t.description);
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, std::string(t.progId) + "\\DefaultIcon"), program + t.icon);
        // For .eml this is "\"C:\\Program Files\\Zarvo Client\\ZUZOV32.EXE\" /EML \"%1\"": the
        // quotes keep the blanks in the path from splitting the command.
        EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, std::string(t.progId) + "\\shell\\open\\command"),
                  "\"" + program + "\"" + t.switches + " \"%1\"");
    }
    // The stale verb being gone shows the ProgID tree is replaced, not merged with what was there.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "ZarvoOrlentaMail\\shell\\print"));
}

TEST_F(ShellFileTypesTest, UnusableClientDirectoryRegistersNothing)
{
    // result is the return value: with no flags a usable directory still gives 1 while no
    // directory gives 0, and the UNC path passes the directory check; empty, relative and quoted
    // directories refuse all four types.
    struct Case {
        const char* label;
        const char* directory;
        int flags;
        int result;
    } cases[] = {
        {"no flags, directory set", "C:\\Prog", 0, 1},
        {"no flags, no directory", nullptr, 0, 0},
        {"empty directory", "", 15, 0},
        {"relative directory", "Prog", 15, 0},
        {"directory with a quote", "C:\\Pr\"og", 15, 0},
        {"UNC directory", "\\\\srv\\share", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_directory.Set(c.directory);
        EXPECT_EQ(KNRegisterShellFileTypes(c.flags), c.result);
        // Whatever the return value, none of the cases may leave a key behind.
        EXPECT_FALSE(AnyRegistered());
    }
}

// ---- small exports ----

TEST(SmallExports, AsyncLockCountsAndIsNotClamped)
{
    // The counter is expected to start at 0 in this process; trace: 1 gives 1, 1 gives 2, 0 gives
    // 1 (locked), 0 gives 0 (free), 0 gives -1, 5 gives 0.
    EXPECT_FALSE(KNIsAsyncLock());
    KNSetAsyncLock(1);
    KNSetAsyncLock(1);
    KNSetAsyncLock(0);
    EXPECT_TRUE(KNIsAsyncLock());
    KNSetAsyncLock(0);
    EXPECT_FALSE(KNIsAsyncLock());
    KNSetAsyncLock(0);
    KNSetAsyncLock(5);  // any nonzero flag counts one
    EXPECT_FALSE(KNIsAsyncLock()) << "the counter went below 0 and came back to 0";
    // With all arguments null the export answers 0.
    EXPECT_EQ(KNDataObjectFromAttachments(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(SmallExports, DeliveryUrlIsComposedFromUrlAndPath)
{
    struct Case {
        const char* label;
        const char* url;
        const char* path;
        const char* expected;
    } cases[] = {
        {"bare host with slash and www path", "myhost/", "\\\\srv\\www\\deliver", "http://myhost/deliver"},
        {"www found regardless of case", "myhost", "\\\\srv\\WWW\\Out\\", "http://myhost/Out"},
        {"scheme kept, path appended", "https://host", "D:\\wwwroot\\ps", "https://hostroot/ps"},
        {"URL with a path stays", "http://host/print/", "\\\\srv\\www\\deliver", "http://host/print"},
        {"no www in the path", "host", "\\\\srv\\deliver", "http://host"},
        {"only a slash", "/", "\\\\srv\\www\\x", "http:///x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ComposeDeliveryUrl(c.url, c.path), c.expected);
    }
}

namespace {

// An account that answers only GetSystemProperty, from two texts.
class FakeAccount : public Account {
public:
    // Texts returned for the delivery path and for every other property; the fail flags make the
    // matching request return E_FAIL instead.
    const wchar_t* path = L"";
    const wchar_t* url = L"";
    bool failPath = false;
    bool failUrl = false;

    // No interface is offered, so the code under test can only use the Account methods it is
    // handed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Constant counts: the object lives on the stack and is never deleted through Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // KnGeneralDeliveryPath answers from path and failPath, any other property from url and
    // failUrl; the new BSTR passes to the caller with the VARIANT.
    HRESULT STDMETHODCALLTYPE GetSystemProperty(KnSysProps prop, VARIANT* value) override
    {
        bool fail = prop == KnGeneralDeliveryPath ? failPath : failUrl;
        if (fail) return E_FAIL;
        V_VT(value) = VT_BSTR;
        V_BSTR(value) = SysAllocString(prop == KnGeneralDeliveryPath ? path : url);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Account(Account **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_User(User **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Kctl(Kctl **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSpecialArchive(KnArchiveTypes, Archive **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalAddressBook(AddressBook **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PersonalAddressBook(AddressBook **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_GlobalAddressBook(AddressBook **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ArchiveRoot(Archive **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ArchiveFromID(VARIANT, Archive **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Resources(ResourceContainer **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_KernoRoot(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateAddressList(Addresses **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Product(KnProductType *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Backend(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Logoff() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Jobs(MessageItems **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArchive(BSTR, Archive **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DeliveryTimes(VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG, VARIANT, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryServer(LONG, VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Authenticate(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsAuthenticated(VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ValidArchive(VARIANT, VARIANT_BOOL *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SiteInformation(ISiteInformation **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTextBuffer(VARIANT, ITextBuffer **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Groups(AddressBook **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ProductName(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BackendDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCryptObject(KnCryptObjectType, ICryptObject **) override { return E_NOTIMPL; }
};

} // namespace

TEST(SmallExports, TargetPSFileNameAsksTheAccountForPathAndUrl)
{
    // On failure both outputs are expected empty, so the export clears its "old" contents; on
    // success outPath is the account's path unchanged and outUrl is composed from URL and path.
    struct Case {
        const char* label;
        const wchar_t* path;
        const wchar_t* url;
        bool failPath, failUrl;
        int result;
        std::string outPath, outUrl;
    } cases[] = {
        {"bare host", L"\\\\srv\\www\\deliver", L"srvhost/", false, false, 1, "\\\\srv\\www\\deliver",
         "http://srvhost/deliver"},
        {"path refused", L"x", L"host", true, false, 0, "", ""},
        {"URL refused", L"x", L"host", false, true, 0, "", ""},
        {"empty URL", L"\\\\srv\\www", L"", false, false, 0, "", ""},
        {"long texts are cut to 259 characters", L"\\\\srv\\x", L"http://h/", false, false, 1, "\\\\srv\\x",
         "http://h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeAccount account;
        account.path = c.path;
        account.url = c.url;
        account.failPath = c.failPath;
        account.failUrl = c.failUrl;
        char outPath[MAX_PATH], outUrl[MAX_PATH];
        strcpy(outPath, "old");
        strcpy(outUrl, "old");
        EXPECT_EQ(KNBuildTargetPSFileName(&account, outPath, outUrl), c.result);
        EXPECT_EQ(std::string(outPath), c.outPath);
        EXPECT_EQ(std::string(outUrl), c.outUrl);
    }

    FakeAccount account;
    std::wstring longPath = L"\\\\srv\\www\\" + std::wstring(400, L'p');
    account.path = longPath.c_str();
    account.url = L"host";
    char outPath[MAX_PATH + 8], outUrl[MAX_PATH + 8];
    memset(outPath, 'X', sizeof outPath);
    memset(outUrl, 'X', sizeof outUrl);
    EXPECT_EQ(KNBuildTargetPSFileName(&account, outPath, outUrl), 1);
    EXPECT_EQ(strlen(outPath), 259u);
    EXPECT_EQ(strlen(outUrl), 259u);
    EXPECT_EQ(outPath[MAX_PATH], 'X');
    EXPECT_EQ(std::string(outUrl, 14), "http://host/pp");
    // A null account gives 0.
    EXPECT_EQ(KNBuildTargetPSFileName(nullptr, outPath, outUrl), 0);
}

TEST(SmallExports, CheckSumOfTheEmptyTextIs32Digits)
{
    // 32 hex digits plus the NUL need 33 bytes.
    char out[33];
    EXPECT_EQ(KNBuildMD5CheckSum("", out), 2);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
}

// ---- TIFF overlay test ----

namespace {

// A file in the fax layout: header, a directory at 8 and further directories at the given offsets.
struct TiffDir {
    // entries is the count at the directory start; tag13 and count13 are the tag and count of
    // entry 13; next is the offset of the following directory, which with 17 entries of 12 bytes
    // lies at byte 206.
    uint16_t entries;
    uint16_t tag13;
    uint32_t count13;
    uint32_t next;
};

// All numbers are written low byte first whatever the order bytes say, the header always points at
// a first directory at 8, and the file is at least minimumSize bytes long.
std::vector<uint8_t> MakeTiff(const char* order, uint16_t magic, const std::vector<std::pair<uint32_t, TiffDir>>& dirs,
                              size_t minimumSize = 512)
{
    std::vector<uint8_t> file(minimumSize, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        if (file.size() < at + 2) file.resize(at + 2);
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    file[0] = order[0];
    file[1] = order[1];
    put16(2, magic);
    put32(4, 8);
    for (const auto& d : dirs) {
        size_t at = d.first;
        // Each directory gets 504 bytes of room; the "cut short" case trims this to 503 to show
        // one byte less is refused.
        if (file.size() < at + 504) file.resize(at + 504, 0);
        put16(at, d.second.entries);
        // Entries 0 to 16 get ascending tags so every slot looks filled; entry 13's tag is then
        // overwritten with tag13.
        for (int i = 0; i < 17; i++) put16(at + 2 + 12 * i, static_cast<uint16_t>(0x100 + i));
        put16(at + 158, d.second.tag13);
        put32(at + 162, d.second.count13);
        put32(at + 206, d.second.next);
    }
    return file;
}

} // namespace

TEST(SmallExports, TiffOverlayIsFoundInTheFixedLayout)
{
    const uint16_t kTag = 0x80A0;
    struct Case {
        const char* label;
        std::vector<uint8_t> file;
        int expected;
    } cases[] = {
        {"overlay in the first directory", MakeTiff("II", 42, {{8, {17, kTag, 1, 0}}}), 1},
        {"overlay tag with count 0", MakeTiff("II", 42, {{8, {17, kTag, 0, 0}}}), 0},
        {"other tag", MakeTiff("II", 42, {{8, {17, 0x0111, 1, 0}}}), 0},
        {"first directory with 16 entries", MakeTiff("II", 42, {{8, {16, kTag, 1, 0}}}), 0},
        {"big-endian file", MakeTiff("MM", 42, {{8, {17, kTag, 1, 0}}}), 0},
        {"not a TIFF", MakeTiff("II", 43, {{8, {17, kTag, 1, 0}}}), 0},
        {"overlay in the second directory", MakeTiff("II", 42, {{8, {17, 0x0111, 1, 1000}}, {1000, {17, kTag, 2, 0}}}), 1},
        {"second directory cut short", [&] {
             auto f = MakeTiff("II", 42, {{8, {17, 0x0111, 1, 1000}}, {1000, {17, kTag, 2, 0}}});
             f.resize(1000 + 503);
             return f;
         }(), 0},
        {"directory pointing at itself ends", MakeTiff("II", 42, {{8, {17, 0x0111, 1, 1000}}, {1000, {17, 0, 0, 1000}}}), 0},
        {"next offset beyond the file", MakeTiff("II", 42, {{8, {17, 0x0111, 1, 0xFFFFFFF0}}}), 0},
        {"file shorter than 512 bytes", [&] {
             auto f = MakeTiff("II", 42, {{8, {17, kTag, 1, 0}}});
             f.resize(511);
             return f;
         }(), 0},
    };
    // One file path is reused for every case, which only works if each check closes the file
    // before the delete.
    std::string folder = TempFolder();
    std::string path = folder + "\\fax.tif";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(path, c.file);
        EXPECT_EQ(KNCheckTiffOverlay(path.c_str()), c.expected);
        EXPECT_TRUE(DeleteFileA(path.c_str())) << "the file must be closed again";
    }
    // A missing file and a null path both answer 0.
    EXPECT_EQ(KNCheckTiffOverlay((folder + "\\missing.tif").c_str()), 0);
    EXPECT_EQ(KNCheckTiffOverlay(nullptr), 0);
    RemoveDirectoryA(folder.c_str());
}

// ---- appointment calculation request ----

namespace {

// The server names its API folder "S:\api"; here that is a temporary folder.
struct Mapping {
    // Local folder that stands for drive S: of the server.
    std::string local;
};

// Replaces a leading "S:" with the local folder, e.g. "S:\\api\\2A.0CR" becomes local +
// "\\api\\2A.0CR"; other paths stay as they are, and snprintf cuts the result to size.
void MapServerDrive(void* context, char* path, size_t size)
{
    const std::string& local = static_cast<Mapping*>(context)->local;
    if (strncmp(path, "S:", 2) != 0) return;
    std::string mapped = local + (path + 2);
    snprintf(path, size, "%s", mapped.c_str());
}

// A scripted server reply: data holds the text with its NUL, dataLength counts that NUL, and
// record is set as given, e.g. 7 in the refusal case.
RequestBlock TextReply(const char* text, uint32_t record = 0)
{
    RequestBlock r = {};
    strcpy(reinterpret_cast<char*>(r.data), text);
    r.dataLength = static_cast<uint16_t>(strlen(text) + 1);
    r.record = record;
    return r;
}

// "<missing>" when the file cannot be opened, so a missing request file fails the comparison
// visibly.
std::string ReadWholeFile(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

class AppointmentRequestTest : public FakeTransportTest {
protected:
    // The user id 0x2A becomes the request file name 2A.0CR, which TearDown deletes; the api
    // folder stands for "S:\\api".
    void SetUp() override
    {
        FakeTransportTest::SetUp();
        h = Open();
        ASSERT_NE(h, nullptr);
        Fake().serverInfoUserId = 0x2A;  // the logged-on user, answered to request 80
        map.local = TempFolder();
        CreateDirectoryA((map.local + "\\api").c_str(), nullptr);
    }
    // The API handle is closed before the fake transport is torn down beneath it.
    void TearDown() override
    {
        DeleteFileA((map.local + "\\api\\2A.0CR").c_str());
        RemoveDirectoryA((map.local + "\\api").c_str());
        RemoveDirectoryA(map.local.c_str());
        QBCloseApi(h);
        FakeTransportTest::TearDown();
    }
    ApiHandle* h = nullptr;
    Mapping map;
};

} // namespace

TEST_F(AppointmentRequestTest, WritesTheRequestAndPassesTheAnsweredPathOn)
{
    // The two replies come in order: first the server's API folder, then the path of the answer
    // file.
    Script(0, TextReply("S:\\api"));
    Script(0, TextReply("S:\\api\\2A.0CA", 0));
    const int32_t window[5] = {1000, 30, 2, 600, 86400};
    const uint32_t users[2] = {0x2A, 0xABCDEF};
    char out[MAX_PATH];
    strcpy(out, "old");
    ASSERT_EQ(CalculateAppointmentRequest(h, window, users, 2, out, MapServerDrive, &map), 1);
    EXPECT_EQ(std::string(out), map.local + "\\api\\2A.0CA");
    EXPECT_EQ(ReadWholeFile(map.local + "\\api\\2A.0CR"),
              "1000;30;2;1600;87400\r\nuser\\0000002A\\cal\r\nuser\\00ABCDEF\\cal\r\n");
    const RequestBlock& q = LastSent();
    EXPECT_EQ(q.request, 36);
    EXPECT_EQ(q.subCode, 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(q.data), "S:\\api\\2A.0CR") << "the server gets its own name";
}

TEST_F(AppointmentRequestTest, RefusalsGiveZero)
{
    const int32_t window[5] = {};
    char out[MAX_PATH];

    // An empty API folder reply stops the call before any file is written, and out is cleared.
    Script(0, TextReply(""));
    strcpy(out, "old");
    EXPECT_EQ(CalculateAppointmentRequest(h, window, nullptr, 0, out, MapServerDrive, &map), 0) << "no API folder";
    EXPECT_STREQ(out, "");

    Script(0, TextReply("S:\\api"));
    Script(0, TextReply("", 7));
    EXPECT_EQ(CalculateAppointmentRequest(h, window, nullptr, 0, out, MapServerDrive, &map), 0) << "server refuses";
    EXPECT_STREQ(out, "");
    // A zero window and no users leave one line of five zeros.
    EXPECT_EQ(ReadWholeFile(map.local + "\\api\\2A.0CR"), "0;0;0;0;0\r\n") << "the request stays for the server";

    // "S:\\nofolder" maps to a folder that does not exist, so the request file cannot be created.
    Script(0, TextReply("S:\\nofolder"));
    EXPECT_EQ(CalculateAppointmentRequest(h, window, nullptr, 0, out, MapServerDrive, &map), 0) << "file not made";
    EXPECT_EQ(CalculateAppointmentRequest(nullptr, window, nullptr, 0, out, MapServerDrive, &map), 0);
}
