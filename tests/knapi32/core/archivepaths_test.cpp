// The archive root and the paths into it: mapping server paths to local ones and back, the macros,
// the special archives, the submission of job files, and the discovery of the root from ZARVO.INI,
// the local installation and mapped drives. Tests that write ZARVO.INI or the registry put back what
// was there before.
#include "core/archivepaths.h"
#include "core/requests.h"
#include "../faketransport/fakefixture.h"
#include "common/settings_guards.h"
#include <string>
#include <vector>

using namespace knapi;
using testsupport::IniSectionGuard;

namespace {

// Builds account paths for the mapping tests. When on is false, rootLength is 0, which the tests
// treat as mapping switched off. Fixed archive and root texts give %KA% and %KN% something to
// expand to.
AccountPaths MakePaths(const char* rootDir, const char* maped, bool on = true)
{
    AccountPaths paths = {};
    strcpy(paths.mapping.rootDir, rootDir);
    strcpy(paths.mapping.mapedRootDir, maped);
    // rootLength is the length of the root text that a path must start with to be mapped. For
    // "\\\\srv\\kerno" it is 11.
    paths.mapping.rootLength = on ? static_cast<int>(strlen(rootDir)) : 0;
    strcpy(paths.kernoRoot, "\\\\srv\\kerno\\");
    strcpy(paths.archiveRoot, "\\\\srv\\kerno\\archive");
    return paths;
}

// paths is taken non-const because LocalizePath may rewrite the mapping itself:
// BareDriveGetsItsBackslash shows "K:" stored back as "K:\\". The destination starts as
// "untouched" so that an unwritten result is visible.
std::string Localized(AccountPaths& paths, const char* path)
{
    char out[MAX_PATH] = "untouched";
    return LocalizePath(paths, path, out, sizeof out);
}

std::string Unmapped(const AccountPaths& paths, const char* path)
{
    char out[MAX_PATH] = "untouched";
    return UnmapPath(paths, path, out, sizeof out);
}

// ---------------------------------------------------------------------------------------------------
// Mapping and unmapping

TEST(ArchivePathsMapping, LocalizeAndUnmapRoundTrip)
{
    // The root is matched regardless of case and replaced by the mapped folder. Unmapping writes
    // back the stored root text, so the root takes the stored case while the rest keeps its own.
    // Server paths outside the root become UNC: "other\\vol:x\\y" gives "\\\\other\\vol\\x\\y".
    // Paths on another drive or server pass through unchanged. Server paths still become UNC when
    // mapping is off.
    struct Case {
        const char* label;
        const char* rootDir;
        const char* maped;
        bool on;
        const char* path;
        const char* local;
        const char* back; // UnmapPath of the local form
    } cases[] = {
        {"UNC below the root", "\\\\srv\\kerno", "K:", true, "\\\\srv\\kerno\\archive\\user", "K:\\archive\\user",
         "\\\\srv\\kerno\\archive\\user"},
        {"root in another case", "\\\\srv\\kerno", "K:", true, "\\\\SRV\\Kerno\\Archive\\x.001", "K:\\Archive\\x.001",
         "\\\\srv\\kerno\\Archive\\x.001"},
        {"root on a local folder", "\\\\SRV\\KERNO", "C:\\kerno", true, "\\\\SRV\\KERNO\\archive\\a",
         "C:\\kerno\\archive\\a", "\\\\SRV\\KERNO\\archive\\a"},
        {"server path with a volume", "srv\\vol:", "L:\\", true, "srv\\vol:KERNO\\ARCHIVE\\a", "L:\\KERNO\\ARCHIVE\\a",
         "srv\\vol:KERNO\\ARCHIVE\\a"},
        {"server path outside the root goes to UNC", "\\\\srv\\kerno", "K:", true, "other:share\\x",
         "\\\\other\\share\\x", "\\\\other\\share\\x"},
        {"server path with a volume outside the root", "\\\\srv\\kerno", "K:", true, "other\\vol:x\\y",
         "\\\\other\\vol\\x\\y", "\\\\other\\vol\\x\\y"},
        {"another drive stays", "\\\\srv\\kerno", "K:", true, "D:\\local\\file.txt", "D:\\local\\file.txt",
         "D:\\local\\file.txt"},
        {"another server stays", "\\\\srv\\kerno", "K:", true, "\\\\other\\kerno\\archive",
         "\\\\other\\kerno\\archive", "\\\\other\\kerno\\archive"},
        {"macro of the archive root", "\\\\srv\\kerno", "K:", true, "%KA%\\address", "K:\\archive\\address",
         "\\\\srv\\kerno\\archive\\address"},
        {"mapping off: UNC stays", "\\\\srv\\kerno", "K:", false, "\\\\srv\\kerno\\archive", "\\\\srv\\kerno\\archive",
         "\\\\srv\\kerno\\archive"},
        {"mapping off: server path goes to UNC", "\\\\srv\\kerno", "K:", false, "srv:kerno\\archive",
         "\\\\srv\\kerno\\archive", "\\\\srv\\kerno\\archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AccountPaths paths = MakePaths(c.rootDir, c.maped, c.on);
        EXPECT_EQ(Localized(paths, c.path), c.local);
        EXPECT_EQ(Unmapped(paths, c.local), c.back);

        // In place, as the exports localise a buffer.
        char buffer[MAX_PATH];
        strcpy(buffer, c.path);
        LocalizePath(paths, buffer, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.local);
        UnmapPath(paths, buffer, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.back);
    }
}

TEST(ArchivePathsMapping, MappingOffIgnoresLeftOverDrive)
{
    // A failed discovery can leave texts behind; with root length 0 nothing may be mapped back either.
    AccountPaths paths = MakePaths("\\\\srv\\kerno", "K:", false);
    // With rootLength 0, neither direction uses the leftover texts. The second path starts with
    // the root text but no backslash follows, and it is left as it is.
    EXPECT_EQ(Unmapped(paths, "K:\\archive\\user"), "K:\\archive\\user");
    EXPECT_EQ(Localized(paths, "\\\\srv\\kernoarchive"), "\\\\srv\\kernoarchive");
}

TEST(ArchivePathsMapping, BareDriveGetsItsBackslash)
{
    // The stored form of a volume root: "srv\vol:" on "K:". The rest has no backslash of its own.
    AccountPaths paths = MakePaths("srv\\vol:", "K:");
    // The first call stores the mapped root as "K:\\", and the second call relies on that stored
    // form. Unmapping gives back the volume form with no separator after the colon.
    EXPECT_EQ(Localized(paths, "srv\\vol:KERNO\\a"), "K:\\KERNO\\a");
    EXPECT_STREQ(paths.mapping.mapedRootDir, "K:\\");
    EXPECT_EQ(Localized(paths, "srv\\vol:KERNO\\b"), "K:\\KERNO\\b");
    EXPECT_EQ(Unmapped(paths, "K:\\KERNO\\a"), "srv\\vol:KERNO\\a");
}

TEST(ArchivePathsMapping, NullPathLeavesDestinationAndTooLongEmptiesIt)
{
    // The mapped root is "C:\\" plus 150 characters, 153 in all. The rest of the path below is a
    // backslash plus 150 characters, so together they come to 304, which is more than the 260-byte
    // destination.
    AccountPaths paths = MakePaths("\\\\srv\\kerno", std::string(150, 'x').insert(0, "C:\\").c_str());
    char out[MAX_PATH] = "untouched";
    // A null source returns the destination pointer without writing to it.
    EXPECT_EQ(LocalizePath(paths, nullptr, out, sizeof out), out);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(UnmapPath(paths, nullptr, out, sizeof out), out);
    EXPECT_STREQ(out, "untouched");

    // Root and rest together exceed the destination: a cut path would name another file.
    const std::string path = "\\\\srv\\kerno\\" + std::string(150, 'a');
    EXPECT_EQ(Localized(paths, path.c_str()), "");
    char small[8] = "xxxxxxx";
    // "D:\\longer" is not mapped, but its 9 characters plus the terminator need 10 bytes, more
    // than the 8 available, so the result is empty.
    EXPECT_STREQ(LocalizePath(paths, "D:\\longer", small, sizeof small), "");
}

TEST(ArchivePathsMapping, Macros)
{
    // Macros are expanded only at the very start of a path. %KA% puts a backslash between the
    // archive root and the rest when the rest lacks one. %KN% is joined as it stands, because its
    // root ends with a backslash. An empty root, or an unknown macro, leaves the text unexpanded.
    // The result is not localised: "srv:kerno\\" stays in server form.
    struct Case {
        const char* label;
        const char* kernoRoot;
        const char* archiveRoot;
        const char* path;
        const char* expected;
    } cases[] = {
        {"archive root joined", "\\\\srv\\kerno\\", "\\\\srv\\kerno\\archive", "%KA%\\address",
         "\\\\srv\\kerno\\archive\\address"},
        {"archive root joined without a backslash", "\\\\srv\\kerno\\", "\\\\srv\\kerno\\archive", "%KA%address",
         "\\\\srv\\kerno\\archive\\address"},
        {"KERNO root alone", "\\\\srv\\kerno\\", "\\\\srv\\kerno\\archive", "%KN%", "\\\\srv\\kerno\\"},
        {"KERNO root joined", "srv:kerno\\", "x", "%KN%system\\x", "srv:kerno\\system\\x"},
        {"unknown macro", "\\\\srv\\kerno\\", "\\\\srv\\kerno\\archive", "%XY%\\a", "%XY%\\a"},
        {"empty archive root", "\\\\srv\\kerno\\", "", "%KA%\\address", "%KA%\\address"},
        {"empty KERNO root", "", "\\\\srv\\kerno\\archive", "%KN%\\x", "%KN%\\x"},
        {"macro not at the start", "\\\\srv\\kerno\\", "\\\\srv\\kerno\\archive", "a\\%KA%", "a\\%KA%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AccountPaths paths = {};
        strcpy(paths.kernoRoot, c.kernoRoot);
        strcpy(paths.archiveRoot, c.archiveRoot);
        char out[MAX_PATH] = "untouched";
        EXPECT_STREQ(ExpandPathMacros(paths, c.path, out, sizeof out), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------
// Discovery

// Sets HKLM "SOFTWARE\Zarvo\Kerno" RootDirectory and puts back what was there.
class KernoRootDirectoryGuard {
public:
    // Creates or opens both keys and records whether each one was new, so the destructor deletes
    // only keys it created. The old value is saved with its type and exact byte count, its stored
    // terminator included.
    KernoRootDirectoryGuard()
    {
        DWORD disposition = 0;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarvo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_zarvo,
                        &disposition);
        m_createdZarvo = disposition == REG_CREATED_NEW_KEY;
        RegCreateKeyExA(m_zarvo, "Kerno", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_kerno, &disposition);
        m_createdKerno = disposition == REG_CREATED_NEW_KEY;
        char value[512];
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueExA(m_kerno, "RootDirectory", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS) {
            m_existed = true;
            m_type = type;
            m_old.assign(value, size);
        }
    }
    // Puts the value back, or deletes it, then closes each key before deleting it. Each key is
    // deleted only if the constructor created it, the inner one before the outer one, because
    // RegDeleteKeyA cannot delete a key that still has subkeys.
    ~KernoRootDirectoryGuard()
    {
        if (m_existed)
            RegSetValueExA(m_kerno, "RootDirectory", 0, m_type, reinterpret_cast<const BYTE*>(m_old.data()),
                           static_cast<DWORD>(m_old.size()));
        else
            RegDeleteValueA(m_kerno, "RootDirectory");
        RegCloseKey(m_kerno);
        if (m_createdKerno) RegDeleteKeyA(m_zarvo, "Kerno");
        RegCloseKey(m_zarvo);
        if (m_createdZarvo) RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarvo");
    }
    void Set(const char* value)
    {
        // The byte count includes the terminator. An empty string therefore stores a single NUL,
        // which LocalServerWithoutInstallationFallsBackToDrives uses to mean no installation.
        RegSetValueExA(m_kerno, "RootDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(strlen(value) + 1));
    }

private:
    HKEY m_zarvo = nullptr;
    HKEY m_kerno = nullptr;
    bool m_createdZarvo = false;
    bool m_createdKerno = false;
    bool m_existed = false;
    DWORD m_type = REG_SZ;
    std::string m_old;
};

// The drives a test shows the discovery: letter and remote name.
struct FakeDrive {
    char letter;
    const char* remote;
};
// Globals, because the discovery calls FakeConnection through a plain function pointer with no
// room for a context.
std::vector<FakeDrive> g_drives;
std::vector<std::string> g_asked;

// Takes the shape of WNetGetConnectionA. Every name asked for is recorded. Only the exact form
// "X:" matches a drive. A buffer too small for the remote name and its terminator gives
// ERROR_MORE_DATA, and a letter with no drive gives ERROR_NOT_CONNECTED.
DWORD WINAPI FakeConnection(LPCSTR localName, LPSTR remoteName, LPDWORD length)
{
    g_asked.push_back(localName);
    for (const FakeDrive& d : g_drives) {
        if (d.letter != localName[0] || localName[1] != ':' || localName[2]) continue;
        if (strlen(d.remote) + 1 > *length) return ERROR_MORE_DATA;
        strcpy(remoteName, d.remote);
        return NO_ERROR;
    }
    return ERROR_NOT_CONNECTED;
}

class ArchiveRootDiscovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_drives.clear();
        g_asked.clear();
    }
    // The computer name defaults to "NOTTHIS" so that no server counts as this computer unless a
    // test passes the same name.
    ArchiveRootMapping Discover(const char* server, const char* computer = "NOTTHIS")
    {
        ArchiveRootMapping m = {};
        DiscoverArchiveRoot(m, server, computer, FakeConnection);
        return m;
    }
};

TEST_F(ArchiveRootDiscovery, StoredMappingIsTakenAndMapsBothWays)
{
    // The stored mapping lives in the ini section "KNWIN, <server>". The guard puts the section
    // back after the test.
    IniSectionGuard ini("KNWIN, QSRVSTORED");
    ini.Set("RootDir", "\\\\srv\\kerno\\");
    ini.Set("MapedRootDir", "K:\\");
    g_drives = {{'D', "\\\\QSRVSTORED\\kerno"}};

    AccountPaths paths = {};
    paths.mapping = Discover("QSRVSTORED");
    // Trailing backslashes of the stored texts are dropped: "\\\\srv\\kerno\\" becomes
    // "\\\\srv\\kerno" with length 11, and "K:\\" becomes "K:".
    EXPECT_STREQ(paths.mapping.rootDir, "\\\\srv\\kerno");
    EXPECT_STREQ(paths.mapping.mapedRootDir, "K:");
    EXPECT_EQ(paths.mapping.rootLength, 11);
    EXPECT_TRUE(g_asked.empty()) << "a whole stored mapping needs no drive scan";

    EXPECT_EQ(Localized(paths, "\\\\srv\\kerno\\archive\\user"), "K:\\archive\\user");
    EXPECT_EQ(Unmapped(paths, "K:\\archive\\user"), "\\\\srv\\kerno\\archive\\user");
}

TEST_F(ArchiveRootDiscovery, StoredDriveWithoutBackslashIsIgnored)
{
    IniSectionGuard ini("KNWIN, QSRVBARE");
    ini.Set("RootDir", "\\\\srv\\kerno\\");
    ini.Set("MapedRootDir", "K:");
    g_drives = {{'M', "\\\\QSRVBARE\\kerno"}};

    // The stored drive "K:" has no backslash, so it is not taken and the drives are scanned
    // instead. M: qualifies, giving the 16-character root "\\\\QSRVBARE\\kerno". Unlike a taken
    // stored mapping, the mapped root keeps its backslash.
    ArchiveRootMapping m = Discover("QSRVBARE");
    EXPECT_STREQ(m.mapedRootDir, "M:\\");
    EXPECT_STREQ(m.rootDir, "\\\\QSRVBARE\\kerno");
    EXPECT_EQ(m.rootLength, 16);
    // Found again, and kept for the next logon.
    EXPECT_EQ(ini.Get("RootDir"), "\\\\QSRVBARE\\kerno");
    EXPECT_EQ(ini.Get("MapedRootDir"), "M:\\");
}

TEST_F(ArchiveRootDiscovery, NoServerLeavesMappingAlone)
{
    ArchiveRootMapping m = {};
    strcpy(m.rootDir, "\\\\keep");
    strcpy(m.mapedRootDir, "K:\\");
    m.rootLength = 6;
    // An empty or null server name changes nothing and asks for no drive.
    DiscoverArchiveRoot(m, "", "NOTTHIS", FakeConnection);
    DiscoverArchiveRoot(m, nullptr, "NOTTHIS", FakeConnection);
    EXPECT_EQ(m.rootLength, 6);
    EXPECT_STREQ(m.rootDir, "\\\\keep");
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(ArchiveRootDiscovery, MappedDrives)
{
    struct Case {
        const char* label;
        const char* volume;
        std::vector<FakeDrive> drives;
        const char* maped; // "" when nothing qualifies
        const char* rootDir;
    } cases[] = {
        {"drive on the KERNO share", "", {{'D', "\\\\qsrvdrv\\kerno"}}, "D:\\", "\\\\qsrvdrv\\kerno"},
        {"first qualifying drive wins", "", {{'E', "\\\\QSRVDRV\\KERNO"}, {'F', "\\\\qsrvdrv\\kerno\\"}}, "E:\\",
         "\\\\QSRVDRV\\KERNO"},
        {"remote name ending with a backslash", "", {{'G', "\\\\qsrvdrv\\kerno\\"}}, "G:\\", "\\\\qsrvdrv\\kerno\\"},
        {"later letters are reached", "", {{'C', "\\\\other\\kerno"}, {'Z', "\\\\qsrvdrv\\kerno"}}, "Z:\\",
         "\\\\qsrvdrv\\kerno"},
        {"part of a share name does not qualify", "", {{'D', "\\\\qsrvdrv\\ker"}}, "", ""},
        {"a longer share name does not qualify", "", {{'D', "\\\\qsrvdrv\\kernox"}}, "", ""},
        {"another server does not qualify", "", {{'D', "\\\\qsrvdrv1\\kerno"}}, "", ""},
        {"volume share in ServerPath form", "VOL1", {{'D', "\\\\qsrvdrv\\vol1"}}, "D:\\", "qsrvdrv\\vol1:"},
        {"volume share with a folder", "VOL1", {{'D', "\\\\qsrvdrv\\vol1\\KERNO"}}, "D:\\", "qsrvdrv\\vol1:KERNO"},
        {"volume: share without the volume", "VOL1", {{'D', "\\\\qsrvdrv\\kerno"}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh guard on the same section, and its own count of asked names, so
        // the expected 24 applies to that case alone.
        IniSectionGuard ini("KNWIN, QSRVDRV");
        if (c.volume[0]) ini.Set("Volume", c.volume);
        g_drives = c.drives;
        g_asked.clear();
        ArchiveRootMapping m = Discover("QSRVDRV");
        if (c.maped[0]) {
            EXPECT_STREQ(m.mapedRootDir, c.maped);
            EXPECT_STREQ(m.rootDir, c.rootDir);
            EXPECT_EQ(m.rootLength, static_cast<int>(strlen(c.rootDir)));
            EXPECT_EQ(ini.Get("MapedRootDir"), c.maped);
            EXPECT_EQ(ini.Get("RootDir"), c.rootDir);
        } else {
            EXPECT_EQ(m.rootLength, 0);
            EXPECT_EQ(g_asked.size(), 24u) << "C: to Z:";
            // When no drive qualifies, nothing is written to the ini and the key reads back as
            // "(none)".
            EXPECT_EQ(ini.Get("RootDir"), "(none)");
        }
    }
    // The scan begins at C:, so A: and B: are never asked for.
    EXPECT_EQ(g_asked.front(), "C:");
}

TEST_F(ArchiveRootDiscovery, ServerOnThisComputerComparesWholeNames)
{
    KernoRootDirectoryGuard registry;
    // When the server is this computer, the installation folder from the registry becomes the
    // mapped root, and the root is "\\\\" plus the server name as given plus "\\KERNO". The names
    // must match whole, in any case. A Volume in the ini prevents the local shortcut, and with no
    // drives nothing is found.
    registry.Set("C:\\kernolocal");
    struct Case {
        const char* label;
        const char* server;
        const char* computer;
        const char* volume;
        const char* rootDir; // "" when the server is not this computer
    } cases[] = {
        {"same name", "QSRV", "QSRV", "", "\\\\QSRV\\KERNO"},
        {"other case", "qsrv", "QSRV", "", "\\\\qsrv\\KERNO"},
        {"server name longer than the computer's", "QSRV1", "QSRV", "", ""},
        {"computer name longer than the server's", "QSR", "QSRV", "", ""},
        {"a server with volumes is reached by share", "QSRV", "QSRV", "V1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IniSectionGuard ini(std::string("KNWIN, ") + c.server);
        if (c.volume[0]) ini.Set("Volume", c.volume);
        ArchiveRootMapping m = Discover(c.server, c.computer);
        if (c.rootDir[0]) {
            EXPECT_STREQ(m.rootDir, c.rootDir);
            EXPECT_STREQ(m.mapedRootDir, "C:\\kernolocal");
            EXPECT_EQ(m.rootLength, static_cast<int>(strlen(c.rootDir)));
            EXPECT_EQ(ini.Get("RootDir"), c.rootDir);
            EXPECT_EQ(ini.Get("MapedRootDir"), "C:\\kernolocal");
        } else {
            EXPECT_EQ(m.rootLength, 0);
            EXPECT_EQ(ini.Get("RootDir"), "(none)");
        }
    }
}

TEST_F(ArchiveRootDiscovery, LocalServerWithoutInstallationFallsBackToDrives)
{
    KernoRootDirectoryGuard registry;
    // An empty installation folder does not count as a local installation, so discovery falls back
    // to the drive scan.
    registry.Set("");
    IniSectionGuard ini("KNWIN, QSRVNOINST");
    g_drives = {{'H', "\\\\QSRVNOINST\\kerno"}};
    ArchiveRootMapping m = Discover("QSRVNOINST", "QSRVNOINST");
    EXPECT_STREQ(m.mapedRootDir, "H:\\");
    EXPECT_STREQ(m.rootDir, "\\\\QSRVNOINST\\kerno");
}

TEST_F(ArchiveRootDiscovery, ThisComputersOwnName)
{
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &length));
    KernoRootDirectoryGuard registry;
    registry.Set("C:\\kernohere");
    IniSectionGuard ini(std::string("KNWIN, ") + computer);

    ArchiveRootMapping m = {};
    // The call leaves out the computer name and the connection function, and this test expects the
    // result built from the name that GetComputerNameA reports.
    DiscoverArchiveRoot(m, computer);
    EXPECT_STREQ(m.rootDir, (std::string("\\\\") + computer + "\\KERNO").c_str());
    EXPECT_STREQ(m.mapedRootDir, "C:\\kernohere");
}

// ---------------------------------------------------------------------------------------------------
// Special archives and the exports, against the fake transport

RequestBlock ReplyWithText(const char* text)
{
    RequestBlock r = {};
    strcpy(reinterpret_cast<char*>(r.data), text);
    // The length counts the terminator, and it fits in 16 bits because it cannot exceed the
    // reply's data area.
    r.dataLength = static_cast<uint16_t>(strlen(text) + 1);
    return r;
}

class ArchivePathsServer : public FakeTransportTest {
protected:
    void SetUp() override
    {
        FakeTransportTest::SetUp();
        // The user ID 0x1A2B shows up in the user archive paths as eight upper-case hex digits,
        // "00001A2B".
        Fake().serverInfoUserId = 0x1A2B;
        h = Open();
        ASSERT_NE(h, nullptr);
        paths = MakePaths("\\\\srv\\kerno", "K:");
        paths.handle = h;
        // Resets the count so that requests sent while opening the handle do not show in the
        // checks.
        Fake().requestCount = 0;
    }
    void TearDown() override
    {
        QBCloseApi(h);
        FakeTransportTest::TearDown();
    }
    // The system path codes asked for since the last reset.
    std::vector<int> AskedSystemPaths()
    {
        std::vector<int> codes;
        // Only the first kFakeRecordedRequests requests are recorded. Request 24 asks for a system
        // path, with the path code as its sub code.
        for (int i = 0; i < Fake().requestCount && i < kFakeRecordedRequests; i++)
            if (Sent(i).request == 24) codes.push_back(Sent(i).subCode);
        return codes;
    }
    ApiHandle* h = nullptr;
    AccountPaths paths = {};
};

TEST_F(ArchivePathsServer, SpecialArchiveTable)
{
    const std::string root = "\\\\srv\\kerno\\archive\\";
    const std::string user = root + "user\\00001A2B\\";
    struct Case {
        int type;
        int code;          // the system path asked for; 0 when none
        std::string reply;
        std::string expected;
    } cases[] = {
        {0, 31, root, root},
        {1, 34, "P34", "P34"},
        {2, 36, "P36", "P36"},
        {3, 32, "P32", "P32"},
        {4, 37, "P37", "P37"},
        {5, 31, root, root + "resource\\txtmdl"},
        {6, 38, "P38", "P38"},
        {7, 35, "P35", "P35"},
        {8, 31, root, root + "resource\\forms"},
        {9, 31, root, root + "news"},
        {10, 31, root, root + "resource\\template"},
        {11, 31, root, root + "resource\\forms\\include"},
        {12, 31, root, root + "resource\\tvindex"},
        {13, 31, root, root + "resource\\styles"},
        {14, 31, root, root + "system\\kerno\\automtn\\state"},
        {15, 31, root, root + "system\\kerno\\errlog"},
        {16, 31, root, root + "media"},
        {17, 36, "\\\\srv\\common", "\\\\srv\\common\\spam"},
        {17, 36, "\\\\srv\\common\\", "\\\\srv\\common\\spam"},
        {18, 2127, "P2127", "P2127"},
        {19, 98, "P98", "P98"},
        {20, 112, "P112", "P112"},
        {100, 31, root, user},
        {101, 31, root, user + "in"},
        {102, 31, root, user + "out"},
        {103, 31, root, user + "txtmdl"},
        {104, 31, root, user + "address\\qdial"},
        {105, 31, root, user + "system\\drafts"},
        {106, 31, root, user + "address"},
        {107, 31, root, user + "cal"},
        {108, 31, root, user + "$remind$"},
        {109, 31, root, user + "todo"},
        {110, 31, root, user + "shortcut"},
        {111, 31, root, user + "system\\template"},
        {112, 31, root, user + "system\\trash"},
        {113, 31, root, user + "portal"},
        {114, 31, root, user + "media"},
        {115, 31, root, user + "system\\access"},
        {116, 31, root, user + "system\\spam"},
        {21, 0, "", ""},
        {99, 0, "", ""},
        {117, 0, "", ""},
        {1000, 0, "", ""},
        {-1, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        Fake().requestCount = 0;
        if (c.code) Script(0, ReplyWithText(c.reply.c_str()));
        char out[MAX_PATH] = "untouched";
        EXPECT_EQ(GetSpecialArchivePath(paths, c.type, out, sizeof out), out);
        EXPECT_EQ(std::string(out), c.expected);
        if (c.code) {
            EXPECT_EQ(AskedSystemPaths(), std::vector<int>{c.code});
        }
        else EXPECT_EQ(Fake().requestCount, 0);
        // No scripted reply may be left over, so each type sends exactly as many requests as it
        // has replies.
        EXPECT_EQ(Fake().scriptedCount, 0);
    }
}

TEST_F(ArchivePathsServer, SpecialArchiveWithoutServerPathIsEmpty)
{
    for (int type : {5, 17, 101}) {
        SCOPED_TRACE(type);
        // A transport result of 7 makes the query fail, so a joined type (5), the spam type (17)
        // and a user type (101) all give an empty path rather than the joined folder alone.
        Script(7, ReplyWithText("ignored"));
        char out[MAX_PATH] = "untouched";
        EXPECT_STREQ(GetSpecialArchivePath(paths, type, out, sizeof out), "");
    }
}

// An account object as flat callers hand it over: only its address matters here.
struct RegisteredAccount {
    explicit RegisteredAccount(AccountPaths* paths) { RegisterAccountPaths(this, paths); }
    ~RegisteredAccount() { UnregisterAccountPaths(this); }
    Account* account() { return reinterpret_cast<Account*>(this); }
};

TEST_F(ArchivePathsServer, CurrentApiPathIsLocalised)
{
    RegisteredAccount account(&paths);
    Script(0, ReplyWithText("\\\\srv\\kerno\\api"));
    char buffer[MAX_PATH] = "untouched";
    // The reply of request 23 with sub code 0 is localised into the buffer, and 1 is returned. An
    // empty reply, or a failing transport, returns 0 and leaves an empty buffer.
    EXPECT_EQ(KNGetCurrentAPIPath(account.account(), buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "K:\\api");
    EXPECT_EQ(LastSent().request, 23);
    EXPECT_EQ(LastSent().subCode, 0);

    Script(0, ReplyWithText(""));
    EXPECT_EQ(KNGetCurrentAPIPath(account.account(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");

    Script(5, ReplyWithText("\\\\srv\\kerno\\api"));
    strcpy(buffer, "untouched");
    EXPECT_EQ(KNGetCurrentAPIPath(account.account(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ArchivePathsServer, ExportsRefuseUnknownAccounts)
{
    int stranger = 0;
    const int before = Fake().requestCount;
    char buffer[MAX_PATH] = "untouched";
    // A null or unregistered account is refused before anything is sent, and the buffer is left
    // untouched.
    EXPECT_EQ(KNGetCurrentAPIPath(nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(KNGetCurrentAPIPath(reinterpret_cast<Account*>(&stranger), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(Fake().requestCount, before);

    EXPECT_STREQ(KNCheckMakeLocalPath(reinterpret_cast<Account*>(&stranger), buffer, "\\\\srv\\kerno\\x"), "");

    int token = 0;
    Account* account = reinterpret_cast<Account*>(&token);
    RegisterAccountPaths(account, &paths);
    EXPECT_EQ(FindAccountPaths(account), &paths);
    // For a registered account, the path is expanded and localised in one step. A null path
    // returns the buffer with whatever it held.
    EXPECT_STREQ(KNCheckMakeLocalPath(account, buffer, "\\\\srv\\kerno\\archive\\a"), "K:\\archive\\a");
    EXPECT_STREQ(KNCheckMakeLocalPath(account, buffer, "%KA%\\b"), "K:\\archive\\b");
    EXPECT_STREQ(KNCheckMakeLocalPath(account, buffer, nullptr), "K:\\archive\\b");
    UnregisterAccountPaths(account);
    // Gone with the account.
    EXPECT_EQ(FindAccountPaths(account), nullptr);
    EXPECT_STREQ(KNCheckMakeLocalPath(account, buffer, "\\\\srv\\kerno\\x"), "");
    EXPECT_STREQ(KNCheckMakeLocalPath(nullptr, buffer, "\\\\srv\\kerno\\x"), "");
}

// ---------------------------------------------------------------------------------------------------
// Job submission, on a local folder that stands for the server's KERNO folder

struct DuringRename {
    // The hook counts the commands the fake serves and acts on command number onCall, the way the
    // server would take the file. Since the count starts at 1, onCall 0 never acts.
    int calls = 0;
    int onCall = 0;           // the command (from 1) on which the action runs
    std::string from, to;     // "to" empty: the file is removed
};

void ServerActs(void* context)
{
    DuringRename* d = static_cast<DuringRename*>(context);
    if (++d->calls != d->onCall) return;
    if (d->to.empty()) DeleteFileA(d->from.c_str());
    else MoveFileA(d->from.c_str(), d->to.c_str());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class RenameWithRetryTest : public ArchivePathsServer {
protected:
    void SetUp() override
    {
        ArchivePathsServer::SetUp();
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        folder = std::string(temp) + "kpaths-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
        CreateDirectoryA((folder + "\\api").c_str(), nullptr);
        // Only the mapped root is moved to the temporary folder, so the server path
        // "\\\\srv\\kerno\\api\\0001.JOB" localises to folder\\api\\0001.JOB.
        strcpy(paths.mapping.mapedRootDir, folder.c_str());
        localJob = folder + "\\api\\0001.JOB";
        localDone = folder + "\\api\\0001";
        WriteJob();
    }
    void WriteJob()
    {
        // A done file left by the previous case is removed, so each case starts with the job file
        // alone.
        DeleteFileA(localDone.c_str());
        FILE* f = fopen(localJob.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("@@job\r\n", f);
        fclose(f);
    }
    void TearDown() override
    {
        // The hook is cleared first so that it cannot run after the DuringRename it points at has
        // gone.
        Fake().duringCommand = nullptr;
        DeleteFileA(localJob.c_str());
        DeleteFileA(localDone.c_str());
        RemoveDirectoryA((folder + "\\api").c_str());
        RemoveDirectoryA(folder.c_str());
        ArchivePathsServer::TearDown();
    }
    // With result 0, each reply refuses through shortParam 1. With a non-zero result, the
    // transport itself fails. Each scripted reply is consumed by one rename request.
    void Refuse(int times, KctlResult result = 0)
    {
        RequestBlock r = {};
        r.shortParam = result ? 0 : 1;
        for (int i = 0; i < times; i++) Script(result, r);
    }
    const char* job = "\\\\srv\\kerno\\api\\0001.JOB";
    std::string folder, localJob, localDone;
};

TEST_F(RenameWithRetryTest, Outcomes)
{
    struct Case {
        const char* label;
        int refusals;          // replies that refuse before the server accepts
        KctlResult failure;    // a refusal by transport failure instead of a status word
        int actOnCall;         // the server takes (or removes) the file during this command; 0 never
        bool removes;
        int result;
        int requests;
        bool oldLeft, doneThere;
    } cases[] = {
        {"server accepts and takes the file", 0, 0, 1, false, 1, 1, false, true},
        {"server accepts and takes the file later", 0, 0, 0, false, 1, 1, true, false},
        {"server accepts on the third try", 2, 0, 3, false, 1, 3, false, true},
        {"server refuses: renamed here", 5, 0, 0, false, 1, 5, false, true},
        {"transport fails: renamed here", 5, 7, 0, false, 1, 5, false, true},
        {"file vanishes after a refusal", 5, 0, 2, true, 0, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteJob();
        Fake().requestCount = 0;
        // Replies left unconsumed by the previous case are dropped here. The vanishing case leaves
        // three.
        Fake().scriptedCount = 0;
        DuringRename during;
        during.onCall = c.actOnCall;
        during.from = localJob;
        during.to = c.removes ? "" : localDone;
        Fake().context = &during;
        Fake().duringCommand = ServerActs;
        Refuse(c.refusals, c.failure);

        EXPECT_EQ(RenameWithRetry(paths, job), c.result);
        EXPECT_EQ(Fake().requestCount, c.requests);
        EXPECT_EQ(Exists(localJob), c.oldLeft);
        EXPECT_EQ(Exists(localDone), c.doneThere);

        // The server is told its own names, not the local ones.
        const RenameRecord* sent = reinterpret_cast<const RenameRecord*>(Sent(0).data);
        EXPECT_EQ(Sent(0).request, 90);
        EXPECT_STREQ(sent->oldName, job);
        EXPECT_STREQ(sent->newName, "\\\\srv\\kerno\\api\\0001");
        Fake().duringCommand = nullptr;
    }
}

TEST_F(RenameWithRetryTest, LocalRenameThatKeepsFailingGivesUp)
{
    // The target is taken, so the local rename cannot succeed.
    FILE* f = fopen(localDone.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    Refuse(5);
    EXPECT_EQ(RenameWithRetry(paths, job), 0);
    EXPECT_TRUE(Exists(localJob));
}

TEST_F(RenameWithRetryTest, UnusablePathsAreRefusedUnsent)
{
    // A null path, a name without the ".JOB" ending and this 160-character name are all turned
    // down before any request, and the job file is left alone.
    const std::string tooLong = "\\\\srv\\kerno\\api\\" + std::string(140, 'j') + ".JOB";
    EXPECT_EQ(RenameWithRetry(paths, nullptr), 0);
    EXPECT_EQ(RenameWithRetry(paths, "\\\\srv\\kerno\\api\\0001"), 0);
    EXPECT_EQ(RenameWithRetry(paths, tooLong.c_str()), 0);
    EXPECT_EQ(Fake().requestCount, 0);
    EXPECT_TRUE(Exists(localJob));
}

TEST_F(RenameWithRetryTest, PathExistsLooksAtTheLocalisedPath)
{
    // The server path is localised before the attributes are read. A missing file or a null path
    // gives INVALID_FILE_ATTRIBUTES.
    EXPECT_NE(PathExists(paths, "\\\\srv\\kerno\\api") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(PathExists(paths, job), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(PathExists(paths, "\\\\srv\\kerno\\api\\missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(PathExists(paths, nullptr), INVALID_FILE_ATTRIBUTES);
}

} // namespace
