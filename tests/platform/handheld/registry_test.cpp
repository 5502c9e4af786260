// The device's registry: keys and values, names without regard to case, persistence and two
// processes writing at once.
#include "registry.h"
#include "fileio.h"
#include "support.h"

using namespace handheld;
using hhtest::HandheldTest;

namespace {

// The same key path the peer's regcheck writes FromPeer below, so this process finds that value
// here.
const wchar_t kSettings[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";

// Returns the DWORD, or a fixed sentinel when the query fails, the type is not REG_DWORD or the
// data is not four bytes; callers compare result to tell a failure from a value.
DWORD ReadDword(const Registry& r, Hive hive, const std::wstring& key, const std::wstring& name, LONG* result)
{
    DWORD type = 0;
    std::string data;
    *result = r.QueryValue(hive, key, name, &type, &data);
    if (*result != ERROR_SUCCESS || type != REG_DWORD || data.size() != 4) return 0xDEADBEEF;
    DWORD v;
    // The data holds the DWORD's bytes in memory order, as the peer's check of "\x01\0\0\0" for 1
    // shows.
    memcpy(&v, data.data(), 4);
    return v;
}

} // namespace

class RegistryTest : public HandheldTest {};

TEST_F(RegistryTest, CreateTellsNewFromExistingAndMakesParents)
{
    Registry r(device);
    bool created = false;
    // The first call creates the key and its missing parents; the same path in other letter case
    // finds the existing key and reports created as false.
    ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::currentUser, kSettings, &created));
    EXPECT_TRUE(created);
    ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::currentUser, L"SOFTWARE\\zarvo\\ORLENTA QUILLET\\settings", &created));
    EXPECT_FALSE(created);
    // Software\Zarvo was never created directly, yet it opens, so CreateKey made the parents.
    EXPECT_EQ(ERROR_SUCCESS, r.OpenKey(Hive::currentUser, L"Software\\Zarvo"));
    // Each hive is its own.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, r.OpenKey(Hive::localMachine, L"Software\\Zarvo"));
    std::vector<std::wstring> names;
    ASSERT_EQ(ERROR_SUCCESS, r.EnumKeys(Hive::currentUser, L"software", &names));
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(L"Zarvo", names[0]); // the case of its creation
}

TEST_F(RegistryTest, ValuesByNameWithoutRegardToCase)
{
    Registry r(device);
    ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::currentUser, kSettings, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, r.SetDword(Hive::currentUser, kSettings, L"AttachmentMaxSize", 1000));
    ASSERT_EQ(ERROR_SUCCESS, r.SetText(Hive::currentUser, kSettings, L"LastServer", L"SRV"));
    // A name differing only in case overwrites the first value: it reads back as 2000 under a
    // third spelling, and the count below stays 2.
    ASSERT_EQ(ERROR_SUCCESS, r.SetDword(Hive::currentUser, kSettings, L"attachmentmaxsize", 2000));
    LONG result;
    EXPECT_EQ(2000u, ReadDword(r, Hive::currentUser, kSettings, L"ATTACHMENTMAXSIZE", &result));
    std::vector<RegValue> values;
    ASSERT_EQ(ERROR_SUCCESS, r.EnumValues(Hive::currentUser, kSettings, &values));
    ASSERT_EQ(2u, values.size());
    // The value keeps the spelling it was first created with, not the one of the later write.
    EXPECT_EQ(L"AttachmentMaxSize", values[0].name);
    DWORD type;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, r.QueryValue(Hive::currentUser, kSettings, L"LastServer", &type, &data));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // REG_SZ data is UTF-16 with its terminating null: "SRV" gives 8 bytes.
    EXPECT_EQ(std::string("S\0R\0V\0\0\0", 8), data);

    // A missing value, a missing key and a key part of 256 characters each give their own error
    // code.
    const struct {
        const char* label;
        std::wstring key, name;
        LONG expected;
    } misses[] = {
        {"missing value", kSettings, L"Nothing", ERROR_FILE_NOT_FOUND},
        {"missing key", L"Software\\Nothing", L"x", ERROR_KEY_DELETED},
        {"overlong key part", std::wstring(256, L'k'), L"x", ERROR_INVALID_PARAMETER},
    };
    for (const auto& m : misses) {
        EXPECT_EQ(m.expected, r.QueryValue(Hive::currentUser, m.key, m.name, &type, &data)) << m.label;
    }
    // Setting a value below a missing key does not create that key.
    EXPECT_EQ(ERROR_KEY_DELETED, r.SetDword(Hive::currentUser, L"Software\\Nothing", L"x", 1));
    ASSERT_EQ(ERROR_SUCCESS, r.DeleteValue(Hive::currentUser, kSettings, L"lastserver"));
    // Deleting matches the name without regard to case; the second delete then finds nothing.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, r.DeleteValue(Hive::currentUser, kSettings, L"LastServer"));
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubKeysAndNoOther)
{
    Registry r(device);
    // "A\B2" and "AB" begin with the same letters as "A\B" but are not below it, so deleting "a\b"
    // must leave them.
    for (const wchar_t* k : {L"A\\B\\C", L"A\\B2", L"AB", L"A\\B\\D"}) ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::localMachine, k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, r.DeleteKey(Hive::localMachine, L"a\\b"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, r.OpenKey(Hive::localMachine, L"A\\B\\C"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, r.OpenKey(Hive::localMachine, L"A\\B"));
    EXPECT_EQ(ERROR_SUCCESS, r.OpenKey(Hive::localMachine, L"A\\B2"));
    EXPECT_EQ(ERROR_SUCCESS, r.OpenKey(Hive::localMachine, L"AB"));
    // An empty path, the hive itself, is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(ERROR_ACCESS_DENIED, r.DeleteKey(Hive::localMachine, L""));
}

TEST_F(RegistryTest, ValuesOutliveTheObjectAndReachAnotherProcess)
{
    {
        // The block ends r's lifetime before the peer runs, so the value must already be on disk
        // without the object.
        Registry r(device);
        ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::localMachine, L"Software\\Microsoft\\6584542\\dwSyncedOnce", nullptr));
        ASSERT_EQ(ERROR_SUCCESS, r.SetDword(Hive::localMachine, L"Software\\Microsoft\\6584542\\dwSyncedOnce",
                                            L"dwSyncedOnce", 1));
    }
    // The peer checks the value and writes one of its own into HKCU.
    ASSERT_EQ(0, hhtest::RunPeer(L"regcheck \"" + Dir() + L"\""));
    // A new Registry object reads what the peer process wrote.
    Registry again(device);
    LONG result;
    EXPECT_EQ(4711u, ReadDword(again, Hive::currentUser, kSettings, L"FromPeer", &result));
    EXPECT_EQ(ERROR_SUCCESS, result);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    // Peers A and B and this process C each write count values, spreading them over three keys per
    // prefix by i % 3; for example i = 4 gives key Concurrent\C1 and value C4 = 4.
    const int count = 60;
    HANDLE a = hhtest::StartPeer(L"regwrite \"" + Dir() + L"\" A " + std::to_wstring(count));
    HANDLE b = hhtest::StartPeer(L"regwrite \"" + Dir() + L"\" B " + std::to_wstring(count));
    // This process writes at the same time.
    Registry r(device);
    for (int i = 0; i < count; ++i) {
        std::wstring key = L"Concurrent\\C" + std::to_wstring(i % 3);
        ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::currentUser, key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, r.SetDword(Hive::currentUser, key, L"C" + std::to_wstring(i), i));
    }
    // WaitPeer gives the peer's exit code; 0 means every one of its creates and writes succeeded.
    ASSERT_EQ(0, hhtest::WaitPeer(a));
    ASSERT_EQ(0, hhtest::WaitPeer(b));
    for (const wchar_t* prefix : {L"A", L"B", L"C"}) {
        for (int i = 0; i < count; ++i) {
            std::wstring key = L"Concurrent\\" + std::wstring(prefix) + std::to_wstring(i % 3);
            LONG result;
            // A lost write shows as a failed read, whose sentinel does not match i.
            EXPECT_EQ(static_cast<DWORD>(i), ReadDword(r, Hive::currentUser, key, prefix + std::to_wstring(i), &result))
                << hhtest::Narrow(prefix) << i;
        }
    }
}

TEST_F(RegistryTest, DamagedHiveIsReportedNotOverwritten)
{
    std::wstring file = Dir() + L"\\registry\\HKCU.reg";
    // The hive file begins with a header and a key line, then holds a line outside that format.
    ASSERT_EQ(Status::ok, ReplaceWholeFile(file, "handheld-registry 1\nkey \"a\"\ngarbage\n"));
    Registry r(device);
    // Both writing and reading calls report ERROR_BADDB instead of starting the hive over.
    EXPECT_EQ(ERROR_BADDB, r.CreateKey(Hive::currentUser, L"b", nullptr));
    EXPECT_EQ(ERROR_BADDB, r.OpenKey(Hive::currentUser, L"a"));
    std::string text;
    ASSERT_EQ(Status::ok, ReadWholeFile(file, &text));
    // The file's bytes are unchanged, so a hive that fails to parse is not written over.
    EXPECT_EQ("handheld-registry 1\nkey \"a\"\ngarbage\n", text);
}

TEST(RegistryRoots, PredefinedKeysNameTheirHives)
{
    Hive hive;
    ASSERT_TRUE(HiveFromRootKey(HKEY_LOCAL_MACHINE, &hive));
    EXPECT_EQ(Hive::localMachine, hive);
    ASSERT_TRUE(HiveFromRootKey(HKEY_CURRENT_USER, &hive));
    EXPECT_EQ(Hive::currentUser, hive);
    // A handle that is neither of the predefined keys maps to no hive.
    EXPECT_FALSE(HiveFromRootKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1000)), &hive));
}
