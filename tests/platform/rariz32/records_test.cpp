// Records, record lists and directories of the embedded server: through the object library's flat
// exports end to end, through the transport's commands, against the files on the share, and with two
// processes writing into one archive at once.
#include "accounts.h"
#include "codes.h"
#include "faults.h"
#include "sharepaths.h"
#include "fixture.h"
#include "record_pattern.h"
#include "records.h"
#include "share.h"
#include "kctlblocks.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace rztest;

namespace {

// Signatures of the object library's exports as these tests call them; each one except InitProc
// takes the logon handle first.
typedef void*(__stdcall* InitProc)(const char*);
typedef void(__stdcall* CloseProc)(void*);
typedef int(__stdcall* SetCwdProc)(void*, const char*);
typedef int(__stdcall* GetPartProc)(void*, int, uint32_t, uint32_t, int, void*, int);
typedef void(__stdcall* PutPartProc)(void*, int, uint32_t, uint32_t, int, const void*, int);
typedef void(__stdcall* GetSysRecProc)(void*, int, uint32_t, void*, int);
typedef int(__stdcall* PutSysRecProc)(void*, int, uint32_t, const void*, int);
typedef int(__stdcall* RecNosProc)(void*, const char*, int, uint32_t*, void*, int);
typedef void(__stdcall* RecordOnlyProc)(void*, int, uint32_t);
typedef INT_PTR(__stdcall* DirectoryProc)(void*, int, char*, LONG_PTR, int);
typedef void(__stdcall* AddDistribProc)(void*, const void*);
typedef void(__stdcall* GetDistribProc)(void*, const void*, int, void*);
typedef int(__stdcall* GetSysPathProc)(void*, int, char*, int);
typedef uint32_t(__stdcall* SetBitsProc)(void*, int, const char*, uint32_t, uint32_t, uint32_t, uint32_t);

// With kByRecord the number argument is a record number in the working folder; with kByKey the
// buffer begins with a folder path, as in the by-key read below.
const uint32_t kByRecord = static_cast<uint32_t>(-241);
const uint32_t kByKey = static_cast<uint32_t>(-242);

#pragma pack(push, 1)
// Packed to 40 bytes: continuation at offset 0, selector at 4, total at 8, caller12 at 12 to 19,
// shortParam at 20, and caller22 at 22 to 39.
struct RecordQuery {
    uint32_t continuation;
    uint32_t selector;
    uint32_t total;
    uint8_t caller12[8];
    uint16_t shortParam;
    uint8_t caller22[18];
};
#pragma pack(pop)
// The packed layout must stay at 40 bytes, the size the query block is expected to have.
static_assert(sizeof(RecordQuery) == 40, "record query");

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    // A missing file gives an empty vector, so size checks fail instead of crashing.
    std::string text = ReadFileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Same order as ObjectLibraryTest: share, trusted flat logon, alice as user 1, then
        // RootDir, before any logon.
        ASSERT_TRUE(m_share.Init());
        TrustFlatLogon(m_share);
        ASSERT_EQ(rariz::AddUser(m_share, "alice", "geheim"), rariz::AddUserResult::Added);
        m_rootDir.Set(m_share.Root().c_str());
        // alice's user folder is under her id 1, and the records folder inside it is created
        // beforehand so that the tests can use it as the working folder.
        m_folder = m_share.ArchiveRoot() + "user\\00000001\\records";
        ASSERT_TRUE(rariz::MakeFolders(m_folder));
        SetDllDirectoryA(ExeFolder().c_str());
        m_knapi = LoadLibraryA((ExeFolder() + "knapi32.dll").c_str());
        ASSERT_NE(m_knapi, nullptr);
        init = Bind<InitProc>(m_knapi, "QBInitQApiA");
        close = Bind<CloseProc>(m_knapi, "QBCloseApi");
        setCwd = Bind<SetCwdProc>(m_knapi, "QBSetCWDA");
        getPart = Bind<GetPartProc>(m_knapi, "QBGetNewSysPartRecEx");
        putPart = Bind<PutPartProc>(m_knapi, "QBPutNewSysPartRecEx");
        getSys = Bind<GetSysRecProc>(m_knapi, "QBGetNewSysRec");
        putSys = Bind<PutSysRecProc>(m_knapi, "QBPutNewSysRec");
        recNos = Bind<RecNosProc>(m_knapi, "QBGetRecNosEx");
        deleteRec = Bind<RecordOnlyProc>(m_knapi, "QBDeleteSysRec");
        directory = Bind<DirectoryProc>(m_knapi, "QBDirectoryA");
        addDistrib = Bind<AddDistribProc>(m_knapi, "QBAddDistribRec");
        getDistrib = Bind<GetDistribProc>(m_knapi, "QBGetNewDistribRec");
        setBits = Bind<SetBitsProc>(m_knapi, "KNSetSysBits");
        ASSERT_TRUE(init && close && setCwd && getPart && putPart && getSys && putSys && recNos && deleteRec &&
                    directory && addDistrib && getDistrib && setBits);
    }
    void TearDown() override
    {
        // Closes every handle from Logon that a test did not close and clear itself.
        for (void* h : m_handles) close(h);
        if (m_knapi) FreeLibrary(m_knapi);
        SetDllDirectoryA(nullptr);
    }

    void* Logon()
    {
        void* h = init("RZTEST\\alice");
        // Only successful logons are recorded, so TearDown never passes null to close.
        if (h) m_handles.push_back(h);
        return h;
    }

    // A new entry made by the server in the working folder; its number.
    uint32_t CreateEntry(void* h, rariz::EntryRecord& record)
    {
        // Directory code 403 files the record in the working folder and writes the filed version
        // back into the caller's record, including its number and file name string.
        return static_cast<uint32_t>(directory(h, 403, reinterpret_cast<char*>(&record), sizeof record, sizeof record));
    }

    // Every number of a listing, calling until nothing more comes, count numbers at a time.
    std::vector<uint32_t> ListAll(void* h, int kind, int count, int* calls, uint32_t* total)
    {
        // A zeroed query starts the listing at the beginning; the server advances it between
        // calls.
        RecordQuery query = {};
        std::vector<uint32_t> all;
        *calls = 0;
        for (;;) {
            // The 8 spare slots hold a filler that a call writing more than n numbers would
            // overwrite.
            std::vector<uint32_t> numbers(count + 8, 0xCDCDCDCD);
            int n = recNos(h, nullptr, kind, numbers.data(), &query, count);
            // The listing ends when a call returns zero numbers or a negative result.
            if (n <= 0) break;
            ++*calls;
            EXPECT_LE(n, count);
            EXPECT_EQ(numbers[n], 0xCDCDCDCDu) << "written past the delivered numbers";
            all.insert(all.end(), numbers.begin(), numbers.begin() + n);
            // The cap stops a listing that never ends from hanging the test.
            if (*calls > 1000) break;
        }
        *total = query.total;
        return all;
    }

    TempFolder m_temp{"records"};
    rariz::Share m_share{m_temp.Path() + "\\share"};
    IniKeyGuard m_rootDir{std::string("KNWIN, ") + kServer, "RootDir"};
    std::string m_folder;
    HMODULE m_knapi = nullptr;
    std::vector<void*> m_handles;
    InitProc init = nullptr;
    CloseProc close = nullptr;
    SetCwdProc setCwd = nullptr;
    GetPartProc getPart = nullptr;
    PutPartProc putPart = nullptr;
    GetSysRecProc getSys = nullptr;
    PutSysRecProc putSys = nullptr;
    RecNosProc recNos = nullptr;
    RecordOnlyProc deleteRec = nullptr;
    DirectoryProc directory = nullptr;
    AddDistribProc addDistrib = nullptr;
    GetDistribProc getDistrib = nullptr;
    SetBitsProc setBits = nullptr;
};

TEST_F(RecordsTest, RecordsOfEveryKindComeBackByteForByteAndLieInTheirFiles)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    // Each kind has a fixed record size, 430 or 512 bytes, and each kind has its own file; record
    // n starts at n times that size.
    struct Case {
        const char* label;
        int kind;
        size_t size;
        std::string file; // where the object library's own file access finds the record
    } cases[] = {
        {"archive entry", 34, 430, m_folder + "\\archive.dat"},
        {"folder record", 35, 430, m_folder + "\\archive.dir"},
        {"address record", 43, 512, m_folder + "\\archive.adr"},
        {"job", 9, 430, m_share.Root() + "JOBS\\jobs.dat"},
        {"system record", 7, 512, m_share.SystemDir() + "records\\7.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (uint32_t number = 0; number < 3; ++number) {
            // The seed differs by kind and number: kind 34 record 1 uses seed 134, which the
            // by-key check rebuilds.
            std::vector<uint8_t> record = Pattern(c.size, number * 100 + c.kind);
            record[0] &= 0xFF;
            record[1] &= static_cast<uint8_t>(~0x04); // not marked deleted
            putPart(h, c.kind, kByRecord, number, 0, record.data(), static_cast<int>(c.size));
            // 16 extra bytes of 0xEE after the record show whether the read writes beyond the
            // length it was given.
            std::vector<uint8_t> back(c.size + 16, 0xEE);
            EXPECT_EQ(getPart(h, c.kind, kByRecord, number, 0, back.data(), static_cast<int>(c.size)),
                      static_cast<int>(c.size));
            EXPECT_TRUE(std::equal(record.begin(), record.end(), back.begin()));
            EXPECT_EQ(back[c.size], 0xEE) << "written past the caller's length";
            std::vector<uint8_t> file = ReadFileBytes(c.file);
            // Record number n lies at n*size in the file: number 2 of kind 43 starts at byte 1024.
            ASSERT_GE(file.size(), (number + 1) * c.size);
            EXPECT_TRUE(std::equal(record.begin(), record.end(), file.begin() + number * c.size));
        }
        // A record beyond the end is not there: the export fails and leaves the buffer alone.
        std::vector<uint8_t> none(c.size, 0x5A);
        EXPECT_EQ(getPart(h, c.kind, kByRecord, 3, 0, none.data(), static_cast<int>(c.size)), 0);
        EXPECT_EQ(none[0], 0x5A);
    }

    // The same entry by key: the folder's path in the buffer, read from anywhere.
    setCwd(h, m_share.ArchiveRoot().c_str());
    std::vector<uint8_t> byKey(430, 0);
    // The by-key buffer holds the folder path as a NUL-terminated text and receives the record in
    // its place.
    strcpy(reinterpret_cast<char*>(byKey.data()), m_folder.c_str());
    EXPECT_EQ(getPart(h, 34, kByKey, 1, 0, byKey.data(), 430), 430);
    // Rebuilt from the same seed and with the same bit cleared as record 1 of kind 34 when it was
    // written.
    std::vector<uint8_t> expected = Pattern(430, 100 + 34);
    expected[1] &= static_cast<uint8_t>(~0x04);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), byKey.begin()));

    // Plain system records (requests 160 and 161).
    std::vector<uint8_t> slot = Pattern(512, 77);
    // The plain system-record put returns 1 on success.
    EXPECT_EQ(putSys(h, 12, 0, slot.data(), 512), 1);
    std::vector<uint8_t> slotBack(512, 0);
    getSys(h, 12, 0, slotBack.data(), 512);
    EXPECT_EQ(slot, slotBack);
}

TEST_F(RecordsTest, NewEntriesGetTheirNumberAndSideFileBaseAndFolderRecords)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    for (uint32_t i = 0; i < 3; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "Betreff " + std::to_string(i));
        rariz::EntryRecord sent = record;
        // In an empty folder, numbers are given from 0 in order of creation.
        EXPECT_EQ(CreateEntry(h, record), i);
        EXPECT_EQ(record.QID, i);
        char base[16];
        // The side-file base is the folder followed by the number as 8 hex digits, e.g.
        // "\00000002" for entry 2.
        snprintf(base, sizeof base, "\\%08X", i);
        EXPECT_EQ(rariz::GetRecordString(record, rariz::kStringFileName), m_folder + base);
        EXPECT_EQ(rariz::GetRecordString(record, rariz::kStringSubject), "Betreff " + std::to_string(i));
        // The 25 bytes from offset 20 are compared to show that the server keeps these caller
        // bytes as sent.
        EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(&record) + 20, reinterpret_cast<uint8_t*>(&sent) + 20, 25), 0);
        rariz::EntryRecord stored;
        ASSERT_EQ(getPart(h, 34, kByRecord, i, 0, &stored, sizeof stored), 430);
        // The record filed on disk equals what CreateEntry wrote back into the caller's record.
        EXPECT_EQ(memcmp(&stored, &record, sizeof stored), 0);
    }

    // The folder's own record lives in its parent and names the folder.
    rariz::EntryRecord folder = {};
    std::string path = m_folder;
    std::vector<char> buffer(512, 0);
    strcpy(buffer.data(), path.c_str());
    // Directory code 3 with a folder path puts that folder's own record into the buffer and
    // returns its number; a negative result means failure.
    INT_PTR number = directory(h, 3, buffer.data(), 0, 1);
    ASSERT_GE(number, 0);
    memcpy(&folder, buffer.data(), sizeof folder);
    EXPECT_EQ(rariz::GetRecordString(folder, rariz::kStringFileName), m_folder);
    // The folder record's subject is the folder's last path component.
    EXPECT_EQ(rariz::GetRecordString(folder, rariz::kStringSubject), "records");

    // A sub-folder made by display name, then found by its full path.
    char name[] = "Projekte 2024";
    // Code 0 creates a sub-folder of the working folder from a display name and returns its folder
    // record number, which the kind 35 read uses.
    INT_PTR sub = directory(h, 0, name, -1, 0);
    rariz::EntryRecord subRecord;
    setCwd(h, m_folder.c_str());
    ASSERT_EQ(getPart(h, 35, kByRecord, static_cast<uint32_t>(sub), 0, &subRecord, sizeof subRecord), 430);
    EXPECT_EQ(rariz::GetRecordString(subRecord, rariz::kStringSubject), "Projekte 2024");
    EXPECT_EQ(rariz::GetRecordString(subRecord, rariz::kStringFileName), m_folder + "\\Projekte 2024");
    char full[512] = {};
    char relative[] = "Projekte 2024"; // relative to the working folder
    // Code 200 writes the full path for a name relative to the working folder into the buffer
    // passed as the third argument.
    directory(h, 200, relative, reinterpret_cast<LONG_PTR>(full), 0);
    EXPECT_STREQ(full, (m_folder + "\\Projekte 2024").c_str());
    char missing[] = "nowhere";
    strcpy(full, "x");
    // For a folder that does not exist, code 200 leaves the buffer empty, overwriting the "x" put
    // there before.
    directory(h, 200, missing, reinterpret_cast<LONG_PTR>(full), 0);
    EXPECT_STREQ(full, "");

    // Bits of a field (KNSetSysBits): the selector names the field, AND with A, OR with B, in the folder
    // the text names; the neighbouring fields stay as they were.
    rariz::EntryRecord before = MakeEntry(1, "");
    // Selector 4 is FlagsEx, ANDed with all bits and ORed with 0x1000000; the call returns the
    // field's new value.
    EXPECT_EQ(setBits(h, 34, m_folder.c_str(), 1, 4, 0xFFFFFFFF, 0x1000000), (before.FlagsEx | 0x1000000));
    // Selector 1 is Status; MakeEntry set it to 0x0001, so OR 0x100 gives 0x0101.
    EXPECT_EQ(setBits(h, 34, m_folder.c_str(), 1, 1, 0xFFFF, 0x100), uint32_t(before.Status | 0x100));
    // Selector 2 is Options; AND with 0xFEFF clears only bit 0x0100.
    EXPECT_EQ(setBits(h, 34, m_folder.c_str(), 1, 2, 0xFEFF, 0), uint32_t(before.Options & 0xFEFF));
    rariz::EntryRecord after;
    setCwd(h, m_folder.c_str());
    ASSERT_EQ(getPart(h, 34, kByRecord, 1, 0, &after, sizeof after), 430);
    // Flags is outside all three selectors and must be unchanged.
    EXPECT_EQ(after.Flags, before.Flags);
    EXPECT_EQ(after.FlagsEx, before.FlagsEx | 0x1000000);
    EXPECT_EQ(after.Status, before.Status | 0x100);
    EXPECT_EQ(after.Options, before.Options & 0xFEFF);
}

// A share moved to another folder, or restored from a backup elsewhere, is served as before: its
// records still name the share's folder of before, yet folders are found by their records of before
// (no second one is made) and entries name their side files where they lie now. A shortcut names a
// place elsewhere on purpose and keeps it.
TEST_F(RecordsTest, AMovedShareKeepsItsRecordsAndTheirPlaces)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    rariz::EntryRecord entry = MakeEntry(0, "Vor dem Umzug");
    // With the shortcut option cleared, the entry gets a side-file base inside the folder.
    entry.Options &= static_cast<uint16_t>(~rariz::kOptionShortcut);
    ASSERT_EQ(CreateEntry(h, entry), 0u);
    WriteFileBytes(rariz::GetRecordString(entry, rariz::kStringFileName) + ".001", "Text vor dem Umzug");
    char name[] = "Projekte";
    const INT_PTR sub = directory(h, 0, name, -1, 0);
    ASSERT_GE(sub, 0);
    rariz::EntryRecord shortcut = MakeEntry(7, "Verweis");
    // The shortcut is a kind 35 folder record in the slot after the new sub-folder, naming a place
    // outside the share.
    shortcut.Options = rariz::kOptionShortcut;
    ASSERT_TRUE(rariz::SetRecordString(shortcut, rariz::kStringFileName, "Q:\\anderswo\\Ablage"));
    putPart(h, 35, kByRecord, static_cast<uint32_t>(sub) + 1, 0, &shortcut, sizeof shortcut);
    std::vector<char> buffer(512, 0);
    strcpy(buffer.data(), m_folder.c_str());
    // Remembers the folder's own record number, which must come back unchanged after the move.
    const INT_PTR own = directory(h, 3, buffer.data(), 0, 1);
    ASSERT_GE(own, 0);
    // A listing gives every sub-folder of the user folder its record.
    const std::string userFolder = "ARCHIVE\\user\\00000001";
    setCwd(h, (m_share.Root() + userFolder).c_str());
    int calls = 0;
    uint32_t total = 0;
    ListAll(h, 35, 64, &calls, &total);
    // archive.dir holds 430-byte folder records, so its size divided by 430 is the record count
    // before the move.
    const size_t folderRecords = ReadFileText(m_share.Root() + userFolder + "\\archive.dir").size() / 430;
    // All handles are closed so that the server releases the share's files before the tree is
    // copied and removed.
    for (void* handle : m_handles) close(handle);
    m_handles.clear();

    const std::string moved = m_temp.Path() + "\\moved";
    // Root ends with a backslash, which is cut off for the copy and removal.
    ASSERT_TRUE(testsupport::CopyTree(m_share.Root().substr(0, m_share.Root().size() - 1), moved));
    RemoveTree(m_share.Root().substr(0, m_share.Root().size() - 1));
    // RootDir must end with a backslash like the root it replaces.
    m_rootDir.Set((moved + "\\").c_str());
    const std::string folder = moved + "\\" + userFolder + "\\records";

    h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, folder.c_str());
    rariz::EntryRecord back;
    ASSERT_EQ(getPart(h, 34, kByRecord, 0, 0, &back, sizeof back), 430);
    // The side-file base read after the move names the new folder, although the record on disk was
    // written under the old root.
    EXPECT_EQ(rariz::GetRecordString(back, rariz::kStringFileName), folder + "\\00000000");
    EXPECT_EQ(rariz::GetRecordString(back, rariz::kStringSubject), "Vor dem Umzug");
    EXPECT_EQ(ReadFileText(rariz::GetRecordString(back, rariz::kStringFileName) + ".001"), "Text vor dem Umzug");
    ASSERT_EQ(getPart(h, 35, kByRecord, static_cast<uint32_t>(sub), 0, &back, sizeof back), 430);
    EXPECT_EQ(rariz::GetRecordString(back, rariz::kStringFileName), folder + "\\Projekte");
    ASSERT_EQ(getPart(h, 35, kByRecord, static_cast<uint32_t>(sub) + 1, 0, &back, sizeof back), 430);
    EXPECT_EQ(rariz::GetRecordString(back, rariz::kStringFileName), "Q:\\anderswo\\Ablage") << "a shortcut";

    strcpy(buffer.data(), folder.c_str());
    // Asking for the folder's record by its new path returns the old number, so no second record
    // is made.
    EXPECT_EQ(directory(h, 3, buffer.data(), 0, 1), own) << "the folder's record of before";
    memcpy(&back, buffer.data(), sizeof back);
    EXPECT_EQ(rariz::GetRecordString(back, rariz::kStringFileName), folder);
    // Every folder has its record of before.
    setCwd(h, (moved + "\\" + userFolder).c_str());
    ListAll(h, 35, 64, &calls, &total);
    EXPECT_EQ(ReadFileText(moved + "\\" + userFolder + "\\archive.dir").size() / 430, folderRecords)
        << "no second folder record";

    // A record written back keeps the new place; a new entry goes beside the old one.
    setCwd(h, folder.c_str());
    ASSERT_EQ(getPart(h, 34, kByRecord, 0, 0, &back, sizeof back), 430);
    // Toggling one flag bit makes the write a real change of the record.
    back.Flags ^= 0x10;
    putPart(h, 34, kByRecord, 0, 0, &back, sizeof back);
    const std::string stored = ReadFileText(folder + "\\archive.dat");
    ASSERT_GE(stored.size(), 430u);
    rariz::EntryRecord onDisk;
    memcpy(&onDisk, stored.data(), sizeof onDisk);
    // The record written back stores the new place on disk, not only in the reply.
    EXPECT_EQ(rariz::GetRecordString(onDisk, rariz::kStringFileName), folder + "\\00000000");
    rariz::EntryRecord fresh = MakeEntry(1, "Nach dem Umzug");
    EXPECT_EQ(CreateEntry(h, fresh), 1u);
    EXPECT_EQ(rariz::GetRecordString(fresh, rariz::kStringFileName), folder + "\\00000001");
}

TEST_F(RecordsTest, RecordNumbersInBothWidthsAcrossSeveralCalls)
{
    struct Case {
        const char* label;
        const char* version;
        int count;
    } cases[] = {
        {"4-byte numbers (version above 2030)", "2105", 7},
        {"2-byte numbers (version 2030)", "2030", 7},
        {"2-byte numbers, one call", "2000", 40},
    };
    // One folder of 30 entries, 5 of them deleted.
    {
        void* h = Logon();
        ASSERT_NE(h, nullptr);
        setCwd(h, m_folder.c_str());
        for (uint32_t i = 0; i < 30; ++i) {
            rariz::EntryRecord record = MakeEntry(i, "e");
            ASSERT_EQ(CreateEntry(h, record), i);
        }
        // Deleted entries keep their numbers, so the listing skips 0, 7, 8, 20 and 29 but the
        // numbers after them stay the same.
        for (uint32_t gone : {0u, 7u, 8u, 20u, 29u}) deleteRec(h, 34, gone);
    }
    std::vector<uint32_t> live;
    for (uint32_t i = 0; i < 30; ++i)
        if (i != 0 && i != 7 && i != 8 && i != 20 && i != 29) live.push_back(i);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The version is written before each Logon so that the new handle reads it; the cases'
        // labels tie it to the width of the numbers.
        WritePrivateProfileStringA("Server", "Version", c.version, m_share.ConfigFile().c_str());
        void* h = Logon();
        ASSERT_NE(h, nullptr);
        setCwd(h, m_folder.c_str());
        int calls = 0;
        uint32_t total = 0;
        std::vector<uint32_t> all = ListAll(h, 34, c.count, &calls, &total);
        EXPECT_EQ(all, live);
        EXPECT_EQ(total, live.size());
        // The expected calls are the ceiling of live entries per count: 25 entries at 7 per call
        // take 4 calls, at 40 per call 1.
        EXPECT_EQ(calls, static_cast<int>((live.size() + c.count - 1) / c.count));
    }

    // The listing of the folder records of the parent, named by text rather than the working folder.
    WritePrivateProfileStringA("Server", "Version", "2105", m_share.ConfigFile().c_str());
}

TEST_F(RecordsTest, EachListingFromTheStartSeesTheFolderAsItIsThen)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    // A second folder with 3 entries, listed alongside the records folder later on.
    const std::string other = m_share.ArchiveRoot() + "user\\00000001\\other";
    ASSERT_TRUE(rariz::MakeFolders(other));
    setCwd(h, other.c_str());
    for (uint32_t i = 0; i < 3; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "o");
        ASSERT_EQ(CreateEntry(h, record), i);
    }
    setCwd(h, m_folder.c_str());
    for (uint32_t i = 0; i < 50; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "e");
        ASSERT_EQ(CreateEntry(h, record), i);
    }
    int calls = 0;
    uint32_t total = 0;
    std::vector<uint32_t> expected(50);
    for (uint32_t i = 0; i < 50; ++i) expected[i] = i;
    // Fifty entries at 20 per call come in three calls: 20, 20 and 10.
    EXPECT_EQ(ListAll(h, 34, 20, &calls, &total), expected);
    EXPECT_EQ(total, 50u);

    // Records added and deleted after a listing are seen by the next one.
    for (uint32_t i = 50; i < 55; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "e");
        ASSERT_EQ(CreateEntry(h, record), i);
        expected.push_back(i);
    }
    deleteRec(h, 34, 3);
    expected.erase(std::find(expected.begin(), expected.end(), 3u));
    EXPECT_EQ(ListAll(h, 34, 20, &calls, &total), expected);
    // 55 created less 1 deleted gives a total of 54.
    EXPECT_EQ(total, 54u);

    // Two listings of different folders taken in turns on one connection each stay whole.
    RecordQuery here = {}, there = {};
    std::vector<uint32_t> first, second;
    uint32_t numbers[64];
    // Ten rounds are more than either listing needs; calls after a listing's end are expected to
    // deliver nothing, and max(n, 0) drops a negative result.
    for (int round = 0; round < 10; ++round) {
        int n = recNos(h, nullptr, 34, numbers, &here, 20);
        first.insert(first.end(), numbers, numbers + std::max(n, 0));
        // This listing names its folder by text while the working folder stays the records folder.
        n = recNos(h, other.c_str(), 34, numbers, &there, 2);
        second.insert(second.end(), numbers, numbers + std::max(n, 0));
    }
    EXPECT_EQ(first, expected);
    // The other folder's 3 entries arrive two per call.
    EXPECT_EQ(second, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(here.total, 54u);
    EXPECT_EQ(there.total, 3u);
}

TEST_F(RecordsTest, FilingAnEntryClearsWhatAFailedWriterLeftUnderItsName)
{
    // A writer that died between the side files and the record left files under the next number.
    const std::string stale = m_folder + "\\00000000";
    // Files named as if entry 0 already had side files, with no record in archive.dat.
    for (const char* extension : {".001", ".0tx", ".rcp", ".$00", ".$01", ".$02", ".Y01", ".Y02"})
        WriteFileBytes(stale + extension, "alt");
    rariz::EntryRecord record = MakeEntry(0, "neu");
    // 99 is not a number the filing would give, so an unset number shows.
    uint32_t number = 99;
    // Files an entry directly on the share with the default server version; the callback writes
    // the side files for the base it is given and reports success.
    ASSERT_TRUE(rariz::AddEntryWithFiles(m_share, rariz::kDefaultServerVersion, m_folder, record,
                                         [](const std::string& base) {
                                             WriteFileBytes(base + ".001", "neu");
                                             return true;
                                         },
                                         number));
    EXPECT_EQ(number, 0u);
    // The callback's .001 file replaced the stale one under the same base.
    EXPECT_EQ(ReadFileText(stale + ".001"), "neu");
    for (const char* extension : {".0tx", ".rcp", ".$00", ".$01", ".$02", ".Y01", ".Y02"})
        EXPECT_EQ(GetFileAttributesA((stale + extension).c_str()), INVALID_FILE_ATTRIBUTES) << extension;
}

TEST_F(RecordsTest, TwoByteListingsEndBeforeNumbersTheyCannotCarry)
{
    // 2-byte numbers are widened with their sign by the client and -1 marks a deleted record: a
    // folder with numbers from 32768 on must not hand them out as negative numbers.
    rariz::RecordFile file(m_folder + "\\archive.dat", 430);
    // 32770 zero-filled records of 430 bytes make numbers up to 32769 exist.
    std::vector<uint8_t> many(430 * 32770, 0);
    {
        HANDLE f = CreateFileA(file.Path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, many.data(), static_cast<DWORD>(many.size()), &written, nullptr);
        CloseHandle(f);
    }
    // Version 2000 selects 2-byte numbers, as the width test's cases show.
    WritePrivateProfileStringA("Server", "Version", "2000", m_share.ConfigFile().c_str());
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    RecordQuery query = {};
    // The listing continues from 32760 instead of starting at 0.
    query.continuation = 32760;
    uint32_t numbers[64];
    int n = recNos(h, nullptr, 34, numbers, &query, 64);
    // Only 32760 to 32767 are delivered; 32768 and 32769 exist but would turn negative when
    // widened with their sign.
    ASSERT_EQ(n, 8);
    EXPECT_EQ(numbers[0], 32760u);
    EXPECT_EQ(numbers[7], 32767u);
    // The next call delivers nothing, so the listing ends there.
    EXPECT_EQ(recNos(h, nullptr, 34, numbers, &query, 64), 0);
    // Put back so that later logons do not read version 2000.
    WritePrivateProfileStringA("Server", "Version", "2105", m_share.ConfigFile().c_str());
}

TEST_F(RecordsTest, DistributionRecordsTravelWholeInOneLongBlock)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> first = Pattern(900, 1), second = Pattern(900, 2);
    // Each record begins with its NUL-terminated name, which is what the records are looked up by.
    memcpy(first.data(), "Vertrieb\0", 9);
    memcpy(second.data(), "Technik\0", 8);
    addDistrib(h, first.data());
    addDistrib(h, second.data());
    std::vector<uint8_t> back(900, 0);
    // The lookup by "vertrieb" finds the record stored as "Vertrieb", so the name is matched
    // without regard to case; 9 is the name length with its NUL.
    getDistrib(h, "vertrieb", 9, back.data());
    EXPECT_EQ(back, first);
    getDistrib(h, "Technik", 8, back.data());
    EXPECT_EQ(back, second);
    // The same name again replaces the record.
    std::vector<uint8_t> changed = Pattern(900, 3);
    memcpy(changed.data(), "Vertrieb\0", 9);
    addDistrib(h, changed.data());
    getDistrib(h, "Vertrieb", 9, back.data());
    EXPECT_EQ(back, changed);
    // Two names at 900 bytes each: the replacement took the old record's place and did not add a
    // third.
    EXPECT_EQ(ReadFileBytes(m_share.SystemDir() + "distrib.dat").size(), 1800u);

    // The next request leaves the data length as the long record set it; it still gets its answer.
    auto getPath = Bind<GetSysPathProc>(m_knapi, "QBGetSysPathA");
    ASSERT_NE(getPath, nullptr);
    // Another long distribution record right before the path request, so that the request runs
    // directly after it.
    addDistrib(h, changed.data());
    char path[260] = {};
    getPath(h, 31, path, sizeof path);
    EXPECT_STRNE(path, "") << "a request after a distribution record was refused";
}

// The transport's record commands on a connection of the server itself.
class RecordCommandsTest : public RecordsTest {
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        ASSERT_TRUE(m_server.Load());
        m_conn = m_server.Open();
        ASSERT_NE(m_conn, 0u);
        // A password logon with mechanism "AUTH" on the in-process server; 0 is success.
        ASSERT_EQ(m_server.Logon(m_conn, kServer, "alice", "geheim", "AUTH"), 0u);
    }
    void TearDown() override
    {
        // The connection is closed before the library is unloaded, then the base class closes the
        // flat handles.
        m_server.table.Close(m_conn);
        m_server.Unload();
        RecordsTest::TearDown();
    }
    KctlResult Command(uint32_t code, void* b1, int32_t l1, void* b2, int32_t l2)
    {
        // The code picks the command; the first buffer receives output and the second carries
        // input, each with its length.
        return m_server.table.Command(m_conn, code, b1, l1, b2, l2, 0);
    }
    KctlResult Enter(const std::string& path)
    {
        // The path travels as a writable copy, and its length includes the terminating NUL.
        std::string copy = path;
        return Command(19, nullptr, 0, &copy[0], static_cast<int32_t>(copy.size() + 1));
    }

    Server m_server;
    KctlConnection m_conn = 0;
};

TEST_F(RecordCommandsTest, EntriesWrittenReadCopiedAndDeleted)
{
    ASSERT_EQ(Enter(m_folder), 0u);
    rariz::EntryRecord record = MakeEntry(5, "Kontakt");
    std::vector<uint8_t> address = Pattern(512, 9);
    // The server writes the new entry's number into the block's last field, which is read back as
    // write.entry.
    KctlEntryWrite write = {sizeof write, 0xFFFFFFFFu, address.data(), 512, &record, 430, 0};
    ASSERT_EQ(Command(9, nullptr, 0, &write, sizeof write), 0u);
    EXPECT_EQ(write.entry, 0u);

    // A key is the kind, the record number and the addressing selector; kind 43 is the address
    // record.
    KctlRecordKey addressKey = {43, 0, kByRecord};
    std::vector<uint8_t> addressBack(512, 0);
    ASSERT_EQ(Command(6, addressBack.data(), 512, &addressKey, sizeof addressKey), 0u);
    EXPECT_EQ(addressBack, address);
    KctlRecordKey entryKey = {34, 0, kByRecord};
    rariz::EntryRecord stored;
    ASSERT_EQ(Command(7, &stored, 430, &entryKey, sizeof entryKey), 0u);
    EXPECT_EQ(rariz::GetRecordString(stored, rariz::kStringSubject), "Kontakt");
    std::string base = rariz::GetRecordString(stored, rariz::kStringFileName);
    // The first entry in an empty folder gets number 0, so its base is "\00000000".
    EXPECT_EQ(base, m_folder + "\\00000000");

    // A copy takes the side files along under its own base name.
    {
        FILE* f = fopen((base + ".001").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("body text", f);
        fclose(f);
    }
    // The target folder is not created beforehand by the test.
    std::string target = m_share.ArchiveRoot() + "user\\00000001\\copies";
    KctlCopyEntry copy = {};
    copy.size = sizeof copy;
    strcpy(copy.source, m_folder.c_str());
    strcpy(copy.target, target.c_str());
    copy.entry = 0;
    copy.one = 1;
    ASSERT_EQ(Command(15, nullptr, 0, &copy, sizeof copy), 0u);
    EXPECT_EQ(ReadFileText(target + "\\00000000.001"), "body text");
    std::vector<uint8_t> copied = ReadFileBytes(target + "\\archive.dat");
    // The copy is the only entry in the target, so archive.dat holds one 430-byte record.
    ASSERT_EQ(copied.size(), 430u);
    // The address record is copied along with the entry.
    EXPECT_EQ(ReadFileBytes(target + "\\archive.adr"), address);

    // The folder's own record by path, and the parent with its record.
    KctlFolderRecord folderRecord = {sizeof folderRecord, {}, 0xFFFFFFFFu};
    strcpy(folderRecord.path, target.c_str());
    rariz::EntryRecord own;
    ASSERT_EQ(Command(12, &own, 430, &folderRecord, sizeof folderRecord), 0u);
    EXPECT_EQ(rariz::GetRecordString(own, rariz::kStringFileName), target);
    std::vector<char> path(target.begin(), target.end());
    path.resize(256, 0);
    KctlParentAnswer parent;
    // Command 8 takes a 256-byte NUL-padded path and answers with the parent's path.
    ASSERT_EQ(Command(8, &parent, sizeof parent, path.data(), 256), 0u);
    EXPECT_STREQ(parent.path, (m_share.ArchiveRoot() + "user\\00000001").c_str());

    // Deleting marks the record; its number stays taken.
    KctlDeleteEntry remove = {12, 0, 34};
    ASSERT_EQ(Command(10, nullptr, 0, &remove, sizeof remove), 0u);
    ASSERT_EQ(Command(7, &stored, 430, &entryKey, sizeof entryKey), 0u);
    // The record stays readable under its number, now with the deleted bit set.
    EXPECT_TRUE(stored.Status & rariz::kStatusDeleted);

    // Command 4 hands back the previous working folder for command 19.
    char previous[260] = {};
    std::string root = m_share.ArchiveRoot();
    // The input length is given as -1 and the path still ends in its NUL.
    ASSERT_EQ(Command(4, previous, sizeof previous, &root[0], -1), 0u);
    EXPECT_STREQ(previous, m_folder.c_str());
}

// Records read and changed one at a time keep their files open between the calls; the next call of
// another kind lets go of them, so the folder just read and changed can be removed at once.
TEST_F(RecordCommandsTest, AFolderJustReadAndChangedRecordByRecordCanBeRemoved)
{
    ASSERT_EQ(Enter(m_folder), 0u);
    RequestBlock create = MakeRequest(36, 0);
    strcpy(reinterpret_cast<char*>(create.data), "readout");
    // 8 is the name "readout" with its terminating NUL.
    create.dataLength = 8;
    RequestBlock reply;
    ASSERT_EQ(m_server.Request(m_conn, create, reply), 0u);
    const std::string folder = m_folder + "\\readout";
    ASSERT_NE(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_EQ(Enter(folder), 0u);
    rariz::EntryRecord record = MakeEntry(5, "Kontakt");
    std::vector<uint8_t> address = Pattern(512, 3);
    KctlEntryWrite write = {sizeof write, 0xFFFFFFFFu, address.data(), 512, &record, 430, 0};
    ASSERT_EQ(Command(9, nullptr, 0, &write, sizeof write), 0u);
    // Each round reads the entry and its address record one at a time and then writes the entry,
    // so the files those reads opened are still open when the round ends.
    for (int round = 0; round < 2; round++) {
        KctlRecordKey entryKey = {34, write.entry, kByRecord};
        rariz::EntryRecord stored;
        ASSERT_EQ(Command(7, &stored, 430, &entryKey, sizeof entryKey), 0u);
        KctlRecordKey addressKey = {43, write.entry, kByRecord};
        std::vector<uint8_t> addressBack(512, 0);
        ASSERT_EQ(Command(6, addressBack.data(), 512, &addressKey, sizeof addressKey), 0u);
        EXPECT_EQ(addressBack, address);

        const std::string subject = "Kontakt " + std::to_string(round);
        rariz::SetRecordString(stored, rariz::kStringSubject, subject);
        // Request 165 with sub-code 34 writes an entry record at record number put.record from 430
        // bytes of data.
        RequestBlock put = MakeRequest(165, 34);
        put.record = write.entry;
        memcpy(put.data, &stored, 430);
        put.dataLength = 430;
        ASSERT_EQ(m_server.Request(m_conn, put, reply), 0u);
        ASSERT_EQ(Command(7, &stored, 430, &entryKey, sizeof entryKey), 0u);
        EXPECT_EQ(rariz::GetRecordString(stored, rariz::kStringSubject), subject);
    }

    // Sub-code 1 of request 36 removes the folder that the data names; it runs right after the
    // record-by-record calls.
    RequestBlock remove = MakeRequest(36, 1);
    strcpy(reinterpret_cast<char*>(remove.data), folder.c_str());
    remove.dataLength = static_cast<int32_t>(folder.size() + 1);
    remove.paramA = 0xFFFF;
    ASSERT_EQ(m_server.Request(m_conn, remove, reply), 0u);
    // The reply's record field is 1 when the removal succeeds.
    EXPECT_EQ(reply.record, 1u);
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the folder is still there";
}

// Request 37 moves or copies an entry: the client copies with 9, moves with 8, and moves into the
// user's trash with 139, whose trash bit makes it a move whatever its copy bit says.
TEST_F(RecordCommandsTest, EntriesAreMovedOrCopiedAsTheOptionsSay)
{
    const struct {
        uint32_t options;
        bool staysInSource;
    } cases[] = {{8, false}, {9, true}, {139, false}};
    int round = 0;
    for (const auto& c : cases) {
        const std::string source = m_folder + "\\von" + std::to_string(round);
        const std::string target = m_folder + "\\nach" + std::to_string(round++);
        RequestBlock reply;
        // Source and target are both created as sub-folders of the records folder by name through
        // request 36.
        for (const std::string& folder : {source, target}) {
            ASSERT_EQ(Enter(m_folder), 0u);
            RequestBlock create = MakeRequest(36, 0);
            const std::string name = folder.substr(folder.find_last_of('\\') + 1);
            strcpy(reinterpret_cast<char*>(create.data), name.c_str());
            create.dataLength = static_cast<int32_t>(name.size() + 1);
            ASSERT_EQ(m_server.Request(m_conn, create, reply), 0u);
        }
        ASSERT_EQ(Enter(source), 0u);
        rariz::EntryRecord record = MakeEntry(1, "Umzug");
        KctlEntryWrite write = {sizeof write, 0xFFFFFFFFu, nullptr, 0, &record, 430, 0};
        ASSERT_EQ(Command(9, nullptr, 0, &write, sizeof write), 0u);

        RequestBlock move = MakeRequest(37, 34);
        strcpy(reinterpret_cast<char*>(move.data), source.c_str());
        // Source and target are two NUL-terminated paths back to back; the data length counts both
        // texts and both NULs.
        strcpy(reinterpret_cast<char*>(move.data) + source.size() + 1, target.c_str());
        move.dataLength = static_cast<int32_t>(source.size() + target.size() + 2);
        move.record = write.entry;
        move.paramA = c.options;
        ASSERT_EQ(m_server.Request(m_conn, move, reply), 0u) << c.options;
        // The target is new and empty, so the entry gets number 0 there and the reply carries 1.
        EXPECT_EQ(reply.record, 1u) << "the new entry's number plus one, options " << c.options;

        KctlRecordKey key = {34, write.entry, kByRecord};
        rariz::EntryRecord stored;
        ASSERT_EQ(Command(7, &stored, 430, &key, sizeof key), 0u);
        // A copy leaves the source entry live, and a move marks it deleted.
        EXPECT_EQ((stored.Status & rariz::kStatusDeleted) == 0, c.staysInSource) << "options " << c.options;
        ASSERT_EQ(Enter(target), 0u);
        KctlRecordKey copiedKey = {34, 0, kByRecord};
        // In every case, the moved or copied entry is number 0 in the target.
        ASSERT_EQ(Command(7, &stored, 430, &copiedKey, sizeof copiedKey), 0u);
        EXPECT_EQ(rariz::GetRecordString(stored, rariz::kStringSubject), "Umzug") << c.options;
    }
}

TEST_F(RecordCommandsTest, MalformedBlocksAreRefusedAndCopiesStayInTheirBlocks)
{
    ASSERT_EQ(Enter(m_folder), 0u);
    rariz::EntryRecord record = MakeEntry(1, "x");
    KctlEntryWrite write = {sizeof write, 0xFFFFFFFFu, nullptr, 0, &record, 430, 0};
    ASSERT_EQ(Command(9, nullptr, 0, &write, sizeof write), 0u);

    // 600 bytes with no NUL anywhere.
    std::string longText(600, 'A');
    KctlRecordKey key = {34, 0, kByRecord};
    KctlRecordKey byKey = {34, 0, kByKey};
    // The size word 8 is less than the block's layout, which is refused even though the whole
    // block is passed.
    KctlEntryWrite shortWrite = {8, 0xFFFFFFFFu, nullptr, 0, &record, 430, 0};
    KctlEntryWrite noRecord = {sizeof noRecord, 0xFFFFFFFFu, nullptr, 0, nullptr, 430, 0};
    // The path field is filled to its end with 'B', so it has no terminator.
    KctlFolderRecord unterminated = {sizeof unterminated, {}, 0};
    memset(unterminated.path, 'B', sizeof unterminated.path);
    KctlCopyEntry copyEmpty = {};
    copyEmpty.size = sizeof copyEmpty;
    KctlDeleteEntry badKind = {12, 0, 35};
    uint8_t out[600];
    struct Case {
        const char* label;
        uint32_t code;
        void* b1;
        int32_t l1;
        void* b2;
        int32_t l2;
        uint32_t expected;
    } cases[] = {
        {"read without key", 7, out, 430, nullptr, 0, rariz::kErrBadArgument},
        {"read with a short key", 7, out, 430, &key, 6, rariz::kErrBadArgument},
        {"read by key text", 7, out, 430, &byKey, sizeof byKey, rariz::kErrBadArgument},
        {"address read of an entry kind", 6, out, 512, &key, sizeof key, rariz::kErrBadArgument},
        {"read without output", 7, nullptr, 0, &key, sizeof key, rariz::kErrBadArgument},
        {"write block size word too small", 9, nullptr, 0, &shortWrite, sizeof shortWrite, rariz::kErrBadArgument},
        {"write block shorter than its layout", 9, nullptr, 0, &write, 20, rariz::kErrBadArgument},
        {"write without record", 9, nullptr, 0, &noRecord, sizeof noRecord, rariz::kErrBadArgument},
        {"folder record path without end", 12, out, 430, &unterminated, sizeof unterminated, rariz::kErrBadArgument},
        {"copy without archives", 15, nullptr, 0, &copyEmpty, sizeof copyEmpty, rariz::kErrBadArgument},
        {"copy block cut short", 15, nullptr, 0, &copyEmpty, 100, rariz::kErrBadArgument},
        {"delete of a folder kind", 10, nullptr, 0, &badKind, sizeof badKind, rariz::kErrBadArgument},
        {"working folder text without end", 19, nullptr, 0, &longText[0], 600, rariz::kErrBadArgument},
        {"working folder outside the share", 19, nullptr, 0, const_cast<char*>("C:\\windows"), 11,
         rariz::kErrOutsideShare},
        {"unknown command", 77, out, 4, out, 4, rariz::kErrUnknownCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each malformed call is expected to fail with the case's code.
        EXPECT_EQ(Command(c.code, c.b1, c.l1, c.b2, c.l2), c.expected);
    }

    // A record read into a shorter buffer stops at its end.
    memset(out, 0xEE, sizeof out);
    ASSERT_EQ(Command(7, out, 16, &key, sizeof key), 0u);
    EXPECT_EQ(memcmp(out, &record, 2), 0);
    // The byte right after the 16-byte limit still holds its filler.
    EXPECT_EQ(out[16], 0xEE);
}

TEST_F(RecordCommandsTest, MalformedRequestsAreRefused)
{
    ASSERT_EQ(Enter(m_folder), 0u);
    auto request = [](uint16_t code, uint16_t sub) { return MakeRequest(code, sub); };
    RequestBlock keyWithoutEnd = request(164, 34);
    keyWithoutEnd.paramC = kByKey;
    // By-key addressing with data that is 'C' throughout, so the key text has no terminator.
    memset(keyWithoutEnd.data, 'C', sizeof keyWithoutEnd.data);
    RequestBlock outside = request(164, 34);
    outside.paramC = kByKey;
    strcpy(reinterpret_cast<char*>(outside.data), "C:\\windows");
    RequestBlock intoSystem = request(164, 34);
    intoSystem.paramC = kByKey;
    // The share's SYSTEM folder lies inside the share root but is refused like a path outside it.
    strcpy(reinterpret_cast<char*>(intoSystem.data), (m_share.Root() + "SYSTEM").c_str());
    RequestBlock emptyWrite = request(165, 34);
    emptyWrite.dataLength = 0;
    RequestBlock beyondEnd = request(165, 34);
    // The folder has no entries yet, so record 5 lies beyond the end.
    beyondEnd.record = 5;
    beyondEnd.dataLength = 430;
    RequestBlock bitsPastRecord = request(18, 34);
    bitsPastRecord.paramC = 3; // no field a client marks
    RequestBlock listTextWithoutEnd = request(32, 34);
    listTextWithoutEnd.flags = 0x01;
    // The data from offset 40 to the end of the block has no NUL.
    memset(listTextWithoutEnd.data + 40, 'D', sizeof listTextWithoutEnd.data - 40);
    RequestBlock longDistrib = request(85, 0);
    longDistrib.dataLength = 900; // in a block of 576 bytes
    RequestBlock unknownType = request(36, 999);
    RequestBlock folderNameWithoutEnd = request(36, 0);
    memset(folderNameWithoutEnd.data, 'E', sizeof folderNameWithoutEnd.data);
    RequestBlock moveOfFolder = request(37, 35);
    RequestBlock dataTooLong = request(161, 7);
    // 513 is one byte more than the 512 this request is expected to accept.
    dataTooLong.dataLength = 513;
    struct Case {
        const char* label;
        RequestBlock* block;
        uint32_t expected;
    } cases[] = {
        {"key without end", &keyWithoutEnd, rariz::kErrBadArgument},
        {"key outside the share", &outside, rariz::kErrOutsideShare},
        {"key into the server's own folder", &intoSystem, rariz::kErrOutsideShare},
        {"write without data", &emptyWrite, rariz::kErrBadArgument},
        {"write beyond the end", &beyondEnd, rariz::kErrNotFound},
        {"bits past the record", &bitsPastRecord, rariz::kErrBadArgument},
        {"listing folder without end", &listTextWithoutEnd, rariz::kErrBadArgument},
        {"distribution record in a short block", &longDistrib, rariz::kErrBadArgument},
        {"unknown directory type", &unknownType, rariz::kErrUnknownCode},
        {"folder name without end", &folderNameWithoutEnd, rariz::kErrBadArgument},
        {"move of another kind", &moveOfFolder, rariz::kErrBadArgument},
        {"data longer than the block", &dataTooLong, rariz::kErrBadArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RequestBlock reply;
        // The 0x77 filler shows that a failing request writes no reply: the code field still reads
        // 0x7777.
        memset(&reply, 0x77, sizeof reply);
        EXPECT_EQ(m_server.Request(m_conn, *c.block, reply), c.expected);
        EXPECT_EQ(reply.request, 0x7777) << "no reply after an error";
    }

    // An anonymous connection reads outside the user folders and writes nowhere.
    KctlConnection anonymous = m_server.Open();
    // An anonymous logon with empty user and password.
    ASSERT_EQ(m_server.Logon(anonymous, kServer, "", "", "ANONYMOUS"), 0u);
    RequestBlock put = request(165, 34);
    put.dataLength = 430;
    RequestBlock reply;
    // Writing needs a logged-on user, so the anonymous write is refused with no-user.
    EXPECT_EQ(m_server.Request(anonymous, put, reply), rariz::kErrNoUser);
    RequestBlock read = request(164, 34);
    read.paramC = kByKey;
    strcpy(reinterpret_cast<char*>(read.data), m_folder.c_str());
    // alice's user folder is refused to the anonymous connection as outside the share.
    EXPECT_EQ(m_server.Request(anonymous, read, reply), rariz::kErrOutsideShare);
    m_server.table.Close(anonymous);
}

// Two processes add entries to one archive at once; every entry must be there once and intact.
TEST_F(RecordsTest, TwoWriterProcessesLoseAndTearNothing)
{
    const int kPerWriter = 200;
    std::string exe = ExeFolder() + "rariz32_writer.exe";
    std::vector<PROCESS_INFORMATION> running;
    for (const char* tag : {"A", "B"}) {
        char command[1024];
        // Arguments: the quoted writer path, the logon text, the quoted folder, the writer's tag
        // and how many entries it adds.
        snprintf(command, sizeof command, "\"%s\" RZTEST\\alice \"%s\" %s %d", exe.c_str(), m_folder.c_str(), tag,
                 kPerWriter);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // CreateProcessA may modify the command line, which is why it is built in a writable local
        // array.
        ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            << command;
        running.push_back(process);
    }
    for (PROCESS_INFORMATION& p : running) {
        // Waits up to 120 seconds for each writer; a writer still running then fails the test.
        ASSERT_EQ(WaitForSingleObject(p.hProcess, 120000), WAIT_OBJECT_0);
        // The preset 1 makes a failed GetExitCodeProcess count as a failing writer.
        DWORD code = 1;
        GetExitCodeProcess(p.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(p.hProcess);
        CloseHandle(p.hThread);
    }

    std::vector<uint8_t> file = ReadFileBytes(m_folder + "\\archive.dat");
    // 2 writers times 200 entries times 430 bytes give 172000 bytes, with no record lost or
    // doubled.
    ASSERT_EQ(file.size(), 2u * kPerWriter * 430);
    std::set<std::string> subjects;
    for (size_t i = 0; i < file.size() / 430; ++i) {
        SCOPED_TRACE(i);
        rariz::EntryRecord record;
        memcpy(&record, file.data() + i * 430, 430);
        // Each record's number matches its position in the file.
        EXPECT_EQ(record.QID, i);
        std::string subject = rariz::GetRecordString(record, rariz::kStringSubject);
        subjects.insert(subject);
        // The writer fills the record from its subject: a torn or mixed record shows here.
        rariz::EntryRecord expected = MakeEntry(Seed(subject), subject);
        EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(&record) + 20, reinterpret_cast<uint8_t*>(&expected) + 20, 25), 0);
        // Bytes 20 to 44 and 47 to 111 are compared, and Creator separately.
        EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(&record) + 47, reinterpret_cast<uint8_t*>(&expected) + 47, 65), 0);
        EXPECT_EQ(record.Creator, expected.Creator);
    }
    // 400 distinct subjects show that no entry was written twice.
    EXPECT_EQ(subjects.size(), 2u * kPerWriter);
    for (const char* tag : {"A", "B"})
        for (int i = 0; i < kPerWriter; ++i) EXPECT_EQ(subjects.count(std::string(tag) + "-" + std::to_string(i)), 1u);
}

// One process writes an entry again and again while another reads it: every read gives the record as
// one of the writes left it, never a mix of two.
TEST_F(RecordsTest, AReaderSeesEachRecordWholeWhileAnotherProcessRewritesIt)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    rariz::EntryRecord first = MakeEntry(Seed("even"), "even");
    // Entry 0 starts with subject "even", one of the two subjects the reader accepts.
    ASSERT_EQ(CreateEntry(h, first), 0u);

    char command[1024];
    // The writer rewrites entry 0 400 times, as the "=0" tag and count ask.
    snprintf(command, sizeof command, "\"%s\" RZTEST\\alice \"%s\" =0 400", (ExeFolder() + "rariz32_writer.exe").c_str(),
             m_folder.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << command;
    int reads = 0, mixed = 0;
    std::set<std::string> seen;
    // The do-while makes at least one read, then keeps reading until the writer process has ended.
    do {
        rariz::EntryRecord record = {};
        getSys(h, 34, 0, &record, sizeof record);
        ++reads;
        const std::string subject = rariz::GetRecordString(record, rariz::kStringSubject);
        seen.insert(subject);
        rariz::EntryRecord expected = MakeEntry(Seed(subject), subject);
        const uint8_t* got = reinterpret_cast<const uint8_t*>(&record);
        const uint8_t* want = reinterpret_cast<const uint8_t*>(&expected);
        // A read counts as mixed when its subject is neither of the two written, or when its fixed
        // bytes do not match the pattern of its own subject.
        if ((subject != "even" && subject != "odd") || memcmp(got + 20, want + 20, 25) != 0 ||
            memcmp(got + 47, want + 47, 65) != 0 || record.Creator != expected.Creator)
            ++mixed;
    } while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 1);
}

// Changes of one record need no folder lock: two processes that set bits of the same record at the
// same time lose none of each other's, while this one changes another field of the same record.
TEST_F(RecordsTest, ChangesOfOneRecordFromSeveralProcessesLoseNothing)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    rariz::EntryRecord entry = MakeEntry(Seed("bits"), "bits");
    // FlagsEx starts at 0, so its final value shows only the bits the two writers set.
    entry.FlagsEx = 0;
    ASSERT_EQ(CreateEntry(h, entry), 0u);

    std::vector<PROCESS_INFORMATION> running;
    // The writers are started with different tags and 30 changes each; together they are expected
    // to leave FlagsEx at 0xFFFFFFFF.
    for (const char* tag : {"^0.0", "^0.16"}) {
        char command[1024];
        snprintf(command, sizeof command, "\"%s\" RZTEST\\alice \"%s\" %s 30",
                 (ExeFolder() + "rariz32_writer.exe").c_str(), m_folder.c_str(), tag);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            << command;
        running.push_back(process);
    }
    int rewrites = 0;
    auto busy = [&] {
        for (PROCESS_INFORMATION& p : running)
            if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) return true;
        return false;
    };
    while (busy()) {
        // Options is ANDed alternately with 0xFEFF and 0, with nothing ORed in, while the writers
        // change FlagsEx.
        uint32_t options = (rewrites & 1) ? 0x0000u : 0xFEFFu;
        // Record 0, selector 2 (Options), in the folder named by text.
        setBits(h, 34, m_folder.c_str(), 0, 2, options, 0);
        ++rewrites;
    }
    for (PROCESS_INFORMATION& p : running) {
        DWORD code = 1;
        GetExitCodeProcess(p.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(p.hProcess);
        CloseHandle(p.hThread);
    }
    rariz::EntryRecord back = {};
    getSys(h, 34, 0, &back, sizeof back);
    // After both writers, every bit of FlagsEx must be set, whatever Options went through
    // meanwhile.
    EXPECT_EQ(back.FlagsEx, 0xFFFFFFFFu) << "after " << rewrites << " changes of the options";
    EXPECT_EQ(rariz::GetRecordString(back, rariz::kStringSubject), "bits");
}

// A client that stopped between an entry and its contact record leaves the address file short; the
// next contact record further on fills the gap with empty records instead of being refused, as long as
// its entry exists.
TEST_F(RecordsTest, AnAddressRecordBehindAGapFillsItWithEmptyRecords)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    for (uint32_t i = 0; i < 3; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "Kontakt " + std::to_string(i));
        ASSERT_EQ(CreateEntry(h, record), i);
    }
    const std::vector<uint8_t> contact = Pattern(512, 43);
    // Kind 43 record 2 into an empty address file: records 0 and 1 have to be filled first.
    putPart(h, 43, kByRecord, 2, 0, contact.data(), 512);
    std::vector<uint8_t> back(512, 0);
    EXPECT_EQ(getPart(h, 43, kByRecord, 2, 0, back.data(), 512), 512);
    EXPECT_EQ(contact, back);
    const std::vector<uint8_t> file = ReadFileBytes(m_folder + "\\archive.adr");
    // Three 512-byte records make 1536 bytes, and the first 1024 are the zero-filled gap.
    ASSERT_EQ(file.size(), 3u * 512);
    EXPECT_TRUE(std::all_of(file.begin(), file.begin() + 1024, [](uint8_t b) { return b == 0; }));
    // Beyond the last entry there is nothing to fill up to.
    putPart(h, 43, kByRecord, 5, 0, contact.data(), 512);
    EXPECT_EQ(ReadFileBytes(m_folder + "\\archive.adr").size(), 3u * 512);
}

// Failures on demand: the rules a test sets in QUILLET_RARIZ32_FAIL.
TEST(FaultRules, ReadAsWrittenOrRefusedWhole)
{
    const struct {
        const char* text;
        bool valid;
        size_t rules;
        bool command;
        uint32_t code, result, first, count;
    } cases[] = {
        {"request165", true, 1, false, 165, 0x80000007, 1, 0},
        {"command9:0x8000000B@3*2", true, 1, true, 9, 0x8000000B, 3, 2},
        {" request32 ; command10@2 ", true, 2, false, 32, 0x80000007, 1, 0},
        {"", true, 0, false, 0, 0, 0, 0},
        {"request", false, 0, false, 0, 0, 0, 0},
        {"reply165", false, 0, false, 0, 0, 0, 0},
        {"request165@0", false, 0, false, 0, 0, 0, 0},
        {"request165*2@3", false, 0, false, 0, 0, 0, 0},
        {"request165:0", false, 0, false, 0, 0, 0, 0},
        {"request16x", false, 0, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<rariz::FaultRule> rules;
        // A text that is not valid is refused whole, so no rules are checked for it.
        ASSERT_EQ(c.valid, rariz::ParseFaultRules(c.text, &rules));
        if (!c.valid) continue;
        ASSERT_EQ(c.rules, rules.size());
        // The empty text is valid and yields no rules.
        if (rules.empty()) continue;
        EXPECT_EQ(c.command, rules[0].command);
        EXPECT_EQ(c.code, rules[0].code);
        EXPECT_EQ(c.result, rules[0].result);
        EXPECT_EQ(c.first, rules[0].first);
        EXPECT_EQ(c.count, rules[0].count);
        EXPECT_FALSE(rules[0].hold);
    }
    // A held call is never answered; "hold" stands in the place of the answer only.
    std::vector<rariz::FaultRule> held;
    // "hold" takes the place of the result after the colon; "@2" still sets the first call.
    ASSERT_TRUE(rariz::ParseFaultRules("request165:hold@2", &held));
    ASSERT_EQ(1u, held.size());
    EXPECT_TRUE(held[0].hold);
    EXPECT_EQ(2u, held[0].first);
    EXPECT_FALSE(rariz::ParseFaultRules("request165:holds", &held));
    EXPECT_FALSE(rariz::ParseFaultRules("request165@hold", &held));
}

// A refused write reaches no handler: the record stays as it was, and the calls after the refused
// ones are served again.
TEST_F(RecordsTest, InjectedRefusalsChangeNothingAndEndAfterTheirCount)
{
    void* h = Logon();
    ASSERT_NE(h, nullptr);
    setCwd(h, m_folder.c_str());
    const std::vector<uint8_t> first = Pattern(430, 1), second = Pattern(430, 2), third = Pattern(430, 3);
    // With the rule set, the second request 165 is refused once: record 0 is written, the first
    // write of record 1 is refused, and the second write of record 1 is served.
    SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", "request165@2*1");
    putPart(h, 34, kByRecord, 0, 0, first.data(), 430);
    putPart(h, 34, kByRecord, 1, 0, second.data(), 430);
    putPart(h, 34, kByRecord, 1, 0, third.data(), 430);
    // Clears the rule so that later tests run without refusals.
    SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
    const std::vector<uint8_t> file = ReadFileBytes(m_folder + "\\archive.dat");
    ASSERT_EQ(file.size(), 2u * 430) << "the refused write made no record";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin()));
    // Record 1 holds the third pattern, so the refused write left nothing in its place.
    EXPECT_TRUE(std::equal(third.begin(), third.end(), file.begin() + 430));
}

} // namespace

TEST(ServerFiles, NamesTheServerMakesAreFoundWhateverTheFolderIsCalled)
{
    TempFolder temp("serverfiles");
    struct Case {
        const char* label;
        std::string folder;
    } cases[] = {
        {"plain folder", temp.Path() + "\\plain\\in"},
        {"folder named in the ANSI code page", temp.Path() + "\\Gr\xFC\xDF" "e\\in"},
        {"folder named in another case than on disk", temp.Path() + "\\CASE\\in"},
    };
    // The folder exists on disk as "case\IN", so the case below names it in another case than on
    // disk.
    ASSERT_TRUE(rariz::MakeFolders(temp.Path() + "\\case\\IN"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(rariz::MakeFolders(c.folder));
        // A share rooted at the temporary folder; entries are filed directly, without a server.
        rariz::Share share(temp.Path());
        rariz::EntryRecord record = {};
        // 99 is not a number the filing would give, so an unset number shows.
        uint32_t number = 99;
        ASSERT_TRUE(rariz::AddEntryWithFiles(share, rariz::kDefaultServerVersion, c.folder, record,
                                             [](const std::string& base) {
                                                 WriteFileBytes(base + ".001", "Text");
                                                 return true;
                                             },
                                             number));
        EXPECT_EQ(number, 0u);
        const std::string base = rariz::GetRecordString(record, rariz::kStringFileName);
        EXPECT_EQ(ReadFileText(base + ".001"), "Text");
        EXPECT_TRUE(sharepaths::ShareFileExists(base + ".001"));
        // Only the side file the callback wrote exists under the base.
        EXPECT_FALSE(sharepaths::ShareFileExists(base + ".0tx"));
        rariz::KindStore store = rariz::StoreOfKind(share, c.folder, rariz::kKindEntry);
        // The entry store of the folder reports exactly the one new record, number 0.
        EXPECT_EQ(rariz::MatchingRecords(store), std::vector<uint32_t>{0});
        rariz::RemoveSideFiles(base);
        // After RemoveSideFiles, the .001 file is gone.
        EXPECT_EQ(GetFileAttributesA((base + ".001").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// Records come from files and clients, so a string list may lack its end; a reader must stay inside the
// list and leave the record as it is. A text is stored whole or refused.
TEST(RecordStrings, ReadInsideTheListAndStoredWholeOrRefused)
{
    const int room = rariz::kStringsSize;
    struct ReadCase {
        const char* label;
        std::string list; // the leading bytes of the list; the rest of the area is filled with 'x'
        std::string subject;
    } reads[] = {
        {"no end anywhere", "", ""},
        {"the subject runs to the end of the list", std::string("\0\x04" "Betreff", 9),
         "Betreff" + std::string(room - 4 - 7, 'x')},
        {"another string runs to the end", std::string("\0\x01To", 4), ""},
    };
    for (const ReadCase& c : reads) {
        SCOPED_TRACE(c.label);
        rariz::EntryRecord record;
        // 0x5A outside the list and 'x' inside it, copied to before, so any change by the reader
        // shows.
        memset(&record, 0x5A, sizeof record);
        memset(record.Strings, 'x', sizeof record.Strings);
        memcpy(record.Strings, c.list.data(), c.list.size());
        const rariz::EntryRecord before = record;
        EXPECT_EQ(rariz::GetRecordString(record, rariz::kStringSubject), c.subject);
        EXPECT_EQ(memcmp(&record, &before, sizeof record), 0) << "the reader changed the record";
    }

    // An empty list takes a text of the room less its NUL, the type and the closing double NUL.
    const int longest = room - 4;
    struct SetCase {
        const char* label;
        std::string text;
        bool stored;
    } sets[] = {
        {"short text", "Kontakt", true},
        {"the longest text that fits", std::string(longest, 'a'), true},
        {"one character more", std::string(longest + 1, 'a'), false},
        {"longer than the whole list", std::string(room + 10, 'a'), false},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.label);
        rariz::EntryRecord record = {};
        // A text that does not fit is refused and not stored in part.
        EXPECT_EQ(rariz::SetRecordString(record, rariz::kStringSubject, c.text), c.stored);
        if (c.stored) {
            EXPECT_EQ(rariz::GetRecordString(record, rariz::kStringSubject), c.text);
        }
        // Setting an empty text only removes the string, which succeeds even after a refused set.
        EXPECT_TRUE(rariz::SetRecordString(record, rariz::kStringFileName, "")) << "an empty text only deletes";
        EXPECT_EQ(rariz::GetRecordString(record, rariz::kStringFileName), "");
    }
}
