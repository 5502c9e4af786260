// The server's answers to the remaining requests of the flat API, through the object library's
// exports: temporary and job file names, fitted names, the display query with its rows and its user
// list, filtered record listings, the user records from the user's data, and the requests this server
// has nothing for. Malformed blocks go straight to the server's entry.
#include "accounts.h"
#include "codes.h"
#include "fixture.h"
#include "handlers_users.h"
#include "record_pattern.h"
#include "records.h"
#include "share.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace rztest;

namespace {

// Pointer types for the exports that SetUp binds by name. Nothing at compile time checks them
// against the library, so each parameter list has to match what the export reads and writes.
typedef void*(__stdcall* InitProc)(const char*);
typedef void(__stdcall* CloseProc)(void*);
typedef int(__stdcall* SetCwdProc)(void*, const char*);
typedef uint32_t(__stdcall* NameProc)(void*, const char*, char*, int);
typedef void(__stdcall* CheckNameProc)(void*, char*, const char*, int);
typedef int(__stdcall* ShowProc)(void*, int, const void*, int, void*, uint32_t, uint32_t*, uint32_t*);
typedef int(__stdcall* RecNosProc)(void*, const char*, int, uint32_t*, void*, int);
typedef int(__stdcall* GetPartProc)(void*, int, uint32_t, uint32_t, int, void*, int);
typedef int(__stdcall* GetUserPartProc)(void*, uint32_t, uint32_t, uint32_t, void*, int);
typedef INT_PTR(__stdcall* DirectoryProc)(void*, int, char*, LONG_PTR, int);
typedef int(__stdcall* CheckSearchProc)(void*, int, void*, int);
typedef uint32_t(__stdcall* ScreenProc)(void*, uint32_t, int, void*);

#pragma pack(push, 1)
// The listing query that List passes to recNos. The six 4-byte words and the 16 trailing bytes
// make 40, and pack(1) keeps padding out. List hands the same struct to every call, so whatever
// the export writes into it between calls carries over. That includes total, which List reads
// afterwards.
struct RecordQuery {
    uint32_t continuation;
    uint32_t selector;
    uint32_t total;
    uint32_t windowStart;
    uint32_t windowEnd;
    uint32_t bits;
    uint8_t caller24[16];
};
#pragma pack(pop)
// Guards the layout the export expects. Any added field or lost packing fails the build here
// rather than misreading the query at run time.
static_assert(sizeof(RecordQuery) == 40, "record query");

// The display query as a client builds it: folder, 4 × tag count, tags, record count, 4-byte numbers.
std::vector<uint8_t> ShowQuery(const std::string& folder, const std::vector<uint32_t>& tags,
                               const std::vector<uint32_t>& numbers)
{
    // Trace for folder "D", tags {0x10010000, 0} and numbers {0}: 'D', NUL, count byte 8, 8 tag
    // bytes, count byte 1, 4 number bytes, which is 16 bytes. Both counts are single bytes, so
    // more than 63 tags or 255 numbers would wrap. Values are copied in host byte order.
    std::vector<uint8_t> q(folder.begin(), folder.end());
    q.push_back(0);
    // The count is in bytes, not tags. The malformed-block test relies on this when it sets the
    // byte to 7, which is not a whole number of tags.
    q.push_back(static_cast<uint8_t>(tags.size() * 4));
    for (uint32_t t : tags) q.insert(q.end(), reinterpret_cast<const uint8_t*>(&t), reinterpret_cast<const uint8_t*>(&t) + 4);
    q.push_back(static_cast<uint8_t>(numbers.size()));
    for (uint32_t n : numbers) q.insert(q.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
    return q;
}

class MoreRequestsTest : public ::testing::Test {
protected:
    // The order matters. The share and users must exist before the library is loaded and alice's
    // handle is opened. alice and bob are added in that order, and the later tests address them as
    // users 1 and 2.
    void SetUp() override
    {
        ASSERT_TRUE(m_share.Init());
        TrustFlatLogon(m_share);
        ASSERT_EQ(rariz::AddUser(m_share, "alice", "geheim"), rariz::AddUserResult::Added);
        ASSERT_EQ(rariz::AddUser(m_share, "bob", "geheim"), rariz::AddUserResult::Added);
        // Points the RootDir key at the share root, so the loaded library finds this test's share.
        m_rootDir.Set(m_share.Root().c_str());
        // The folder that setCwd and the display queries name. Its 00000001 part matches the
        // number 1 that the later tests use for alice.
        m_folder = m_share.ArchiveRoot() + "user\\00000001\\list";
        ASSERT_TRUE(rariz::MakeFolders(m_folder));
        // Lets knapi32.dll and whatever it loads resolve from the test's own folder. TearDown
        // resets the search path with nullptr.
        SetDllDirectoryA(ExeFolder().c_str());
        m_knapi = LoadLibraryA((ExeFolder() + "knapi32.dll").c_str());
        ASSERT_NE(m_knapi, nullptr);
        init = Bind<InitProc>(m_knapi, "QBInitQApiA");
        close = Bind<CloseProc>(m_knapi, "QBCloseApi");
        setCwd = Bind<SetCwdProc>(m_knapi, "QBSetCWDA");
        tempName = Bind<NameProc>(m_knapi, "QBGetTempFileNameA");
        randomJob = Bind<NameProc>(m_knapi, "QBCreateRandomJOBA");
        checkName = Bind<CheckNameProc>(m_knapi, "QBCheckFileNameLenA");
        show = Bind<ShowProc>(m_knapi, "QBGetShowRecInfoEx");
        recNos = Bind<RecNosProc>(m_knapi, "QBGetRecNosEx");
        getPart = Bind<GetPartProc>(m_knapi, "QBGetNewSysPartRecEx");
        getUserPart = Bind<GetUserPartProc>(m_knapi, "QBGetUserSysPartRecEx");
        directory = Bind<DirectoryProc>(m_knapi, "QBDirectoryA");
        checkSearch = Bind<CheckSearchProc>(m_knapi, "QBCheckSearch");
        screen = Bind<ScreenProc>(m_knapi, "QBGetScreen");
        // One check for all bindings, so a missing export stops SetUp before any null pointer is
        // called.
        ASSERT_TRUE(init && close && setCwd && tempName && randomJob && checkName && show && recNos && getPart &&
                    getUserPart && directory && checkSearch && screen);
        // Every library call in the tests runs as alice unless a test opens another handle itself.
        m_handle = init("RZTEST\\alice");
        ASSERT_NE(m_handle, nullptr);
    }
    void TearDown() override
    {
        // The handle is closed before FreeLibrary, because close is code inside the library being
        // freed.
        if (m_handle) close(m_handle);
        if (m_knapi) FreeLibrary(m_knapi);
        SetDllDirectoryA(nullptr);
    }

    // Directory request 403 with the record as buffer and both lengths. The result is read as the
    // new record's number, and the listing test expects 0, 1, 2, 3 in creation order. The INT_PTR
    // result is cut to 32 bits.
    uint32_t CreateEntry(rariz::EntryRecord& record)
    {
        return static_cast<uint32_t>(directory(m_handle, 403, reinterpret_cast<char*>(&record), sizeof record, sizeof record));
    }

    // Collects a whole listing. Each recNos call returns up to 8 numbers, and a result of zero or
    // less ends the loop. The 100-call cap bounds the result at 800 numbers if the server never
    // ends the listing. The query is taken by value, so each test case starts from its own fresh
    // struct.
    std::vector<uint32_t> List(RecordQuery query)
    {
        std::vector<uint32_t> all;
        for (int calls = 0; calls < 100; ++calls) {
            uint32_t numbers[8];
            int n = recNos(m_handle, nullptr, 34, numbers, &query, 8);
            if (n <= 0) break;
            all.insert(all.end(), numbers, numbers + n);
        }
        // total is read after the last call, so it holds what the export last wrote into the
        // query.
        m_lastTotal = query.total;
        return all;
    }

    TempFolder m_temp{"morereq"};
    rariz::Share m_share{m_temp.Path() + "\\share"};
    IniKeyGuard m_rootDir{std::string("KNWIN, ") + kServer, "RootDir"};
    std::string m_folder;
    HMODULE m_knapi = nullptr;
    void* m_handle = nullptr;
    uint32_t m_lastTotal = 0;
    InitProc init = nullptr;
    CloseProc close = nullptr;
    SetCwdProc setCwd = nullptr;
    NameProc tempName = nullptr;
    NameProc randomJob = nullptr;
    CheckNameProc checkName = nullptr;
    ShowProc show = nullptr;
    RecNosProc recNos = nullptr;
    GetPartProc getPart = nullptr;
    GetUserPartProc getUserPart = nullptr;
    DirectoryProc directory = nullptr;
    CheckSearchProc checkSearch = nullptr;
    ScreenProc screen = nullptr;
};

TEST_F(MoreRequestsTest, TempAndJobFilesAreNewFilesInTheJobFolderThatHandInWorks)
{
    std::string jobs = m_share.Root() + "JOBS\\";
    char first[260] = {}, second[260] = {};
    // The same prefix twice must give two different names. The IsFile checks below show that both
    // files are created, not only named.
    uint32_t a = tempName(m_handle, "ab\\..\\x", first, sizeof first);
    uint32_t b = tempName(m_handle, "ab\\..\\x", second, sizeof second);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_STRNE(first, second);
    // Of "ab\..\x" only "ab" survives as the prefix under the JOBS folder.
    EXPECT_EQ(std::string(first).rfind(jobs + "ab", 0), 0u) << first << ": only the plain prefix is kept";
    EXPECT_TRUE(IsFile(first));
    EXPECT_TRUE(IsFile(second));

    char job[260] = {};
    // The returned number is the job name's 8 hex digits. For example 0x1A gives Fax0000001A.JOB,
    // and the ":/" of the prefix is dropped.
    uint32_t number = randomJob(m_handle, "Fax:/", job, sizeof job);
    char expected[64];
    snprintf(expected, sizeof expected, "Fax%08X.JOB", static_cast<unsigned>(number));
    EXPECT_EQ(std::string(job), jobs + expected);
    ASSERT_TRUE(IsFile(job));
    // The name is one the job hand-in takes.
    typedef int(__stdcall * RenameJobProc)(void*, const char*);
    RenameJobProc renameJob = Bind<RenameJobProc>(m_knapi, "QBRenameJobFileA");
    ASSERT_NE(renameJob, nullptr);
    EXPECT_EQ(renameJob(m_handle, job), 1);
    // A result of 1 and a file under the same name minus its last 4 characters, ".JOB", show that
    // the job was handed in under its plain name.
    EXPECT_TRUE(IsFile(std::string(job, strlen(job) - 4)));
}

TEST_F(MoreRequestsTest, NamesAreFittedToTheirLengthKeepingTheExtension)
{
    // length counts the terminator. "averylongname.txt" with 10 gives the 9 characters "avery.txt"
    // plus NUL. "abcdefghij" with 5 gives "abcd".
    struct Case {
        const char* label;
        const char* name;
        int length;
        const char* expected;
    } cases[] = {
        {"fits as it is", "report.txt", 11, "report.txt"},
        {"base cut, extension kept", "averylongname.txt", 10, "avery.txt"},
        {"extension too long for the room: end cut", "a.verylongextension", 6, "a.ver"},
        {"no extension", "abcdefghij", 5, "abcd"},
        {"a dot in a folder is no extension", "dir.x\\abcdefgh", 8, "dir.x\\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[64];
        // The 'Z' fill shows exactly which bytes checkName wrote. Only indices below length may
        // change.
        memset(buffer, 'Z', sizeof buffer);
        checkName(m_handle, buffer, c.name, c.length);
        EXPECT_STREQ(buffer, c.expected);
        // Byte length must still be 'Z'. For "report.txt" with length 11, bytes 0 to 10 hold the
        // name and its NUL, and byte 11 is untouched.
        EXPECT_EQ(buffer[c.length], 'Z') << "written past the length";
    }
}

TEST_F(MoreRequestsTest, ShowRecordsGivesOneRowPerNumberWithTheValuesTheClientWalks)
{
    ASSERT_EQ(setCwd(m_handle, m_folder.c_str()), 0);
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < 3; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "Betreff " + std::to_string(i));
        record.Status = static_cast<uint16_t>(0x0101 + i);
        record.Options = 0x0100;
        record.StatusTime = 1000000 + i;
        record.Flags = 0x01000000;
        numbers.push_back(CreateEntry(record));
    }
    // Record 77 was never created. It still gets a row, so rows stay aligned with the numbers
    // sent.
    numbers.push_back(77); // no such record: an empty row keeps the order
    std::vector<uint32_t> tags = {0x2C140000, 0x10010000, 0x0C1B0000, 0x04110000, 0x28100A00, 0};
    std::vector<uint8_t> query = ShowQuery(m_folder, tags, numbers);
    std::vector<uint8_t> reply(2048, 0xEE);
    uint32_t continuation = 0xAA, status = 0xAA;
    // Kind 34 with flag 2. All four numbers fit, so no continuation is handed back, and status bit
    // 2 is set.
    int rows = show(m_handle, 34, query.data(), static_cast<int>(query.size()), reply.data(), 2, &continuation, &status);
    ASSERT_EQ(rows, 4);
    EXPECT_EQ(continuation, 0u);
    EXPECT_EQ(status & 2, 2u);

    // Walk the rows as the client does: sizes by the tags' kinds.
    size_t at = 64;
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* row = reply.data() + at;
        if (i < 3) {
            ASSERT_EQ(row[0], 33u) << "header block length";
            uint16_t st;
            uint32_t time, flags;
            memcpy(&st, row + 2, 2);
            memcpy(&time, row + 10, 4);
            memcpy(&flags, row + 14, 4);
            EXPECT_EQ(st, 0x0101 + i);
            // The options value 0x0100 shows up as bit 0 of byte 5 of the header block.
            EXPECT_EQ(row[5] & 1, 1) << "has attachments";
            EXPECT_EQ(time, 1000000 + i);
            EXPECT_EQ(flags, 0x01000000u) << "replied";
            at += 33;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + at)), "Betreff " + std::to_string(i));
            at += strlen(reinterpret_cast<const char*>(reply.data() + at)) + 1;
        } else {
            ASSERT_EQ(row[0], 1u) << "a missing record has an empty header block";
            at += 1;
            EXPECT_EQ(reply[at], 0);
            at += 1;
        }
        // These bytes follow from the tags past the first two. The next test, with only two tags,
        // has rows of exactly 33 plus the subject.
        at += 4 + 1; // category, preferred type
        EXPECT_EQ(reply[at], 0) << "an address field comes back empty";
        at += 1;
    }
    uint16_t dataLength;
    memcpy(&dataLength, reply.data() + 62, 2);
    // Trace: each stored row is 33 + 10 ("Betreff 0" and its NUL) + 5 + 1, which is 49 bytes. The
    // missing row is 1 + 1 + 5 + 1, which is 8 bytes. That gives 3 × 49 + 8 = 155.
    EXPECT_EQ(dataLength, at - 64);
}

TEST_F(MoreRequestsTest, ShowRecordsRowsRunPastTheBlockIntoTheReplyAreaAndStopWhole)
{
    ASSERT_EQ(setCwd(m_handle, m_folder.c_str()), 0);
    std::string subject(90, 'S');
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < 30; ++i) {
        rariz::EntryRecord record = MakeEntry(i, subject);
        numbers.push_back(CreateEntry(record));
    }
    std::vector<uint8_t> query = ShowQuery(m_folder, {0x2C140000, 0x10010000, 0}, numbers);
    // 16 spare 0xEE bytes beyond the 2048 that the export is allowed to fill, so an overrun shows
    // at index 2048.
    std::vector<uint8_t> reply(2048 + 16, 0xEE);
    uint32_t continuation = 0, status = 0;
    int rows = show(m_handle, 34, query.data(), static_cast<int>(query.size()), reply.data(), 2, &continuation, &status);
    // Each row is 33 + 91 bytes; the 1984 bytes behind the block hold 16 of them.
    EXPECT_EQ(rows, 16);
    // The first subject byte of the sixteenth row, at 64 + 15 × 124 + 33. The last row must be
    // written whole, not cut short.
    EXPECT_EQ(reply[64 + 15 * 124 + 33], 'S');
    EXPECT_EQ(reply[2048], 0xEE) << "written past the reply area";
}

TEST_F(MoreRequestsTest, ShowRecordsListsTheUsersWithTheirMailAddressesInPieces)
{
    // The address is written again after bob's first logon, which is what makes bob's data. The
    // check below only needs it to be in the file as left after that logon.
    WritePrivateProfileStringA("User", "MailAddress", "bob@example.org", rariz::UserDataFile(m_share, 2).c_str());
    void* bob = init("RZTEST\\bob"); // makes bob's data
    ASSERT_NE(bob, nullptr);
    close(bob);
    WritePrivateProfileStringA("User", "MailAddress", "bob@example.org", rariz::UserDataFile(m_share, 2).c_str());
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    std::vector<std::string> mails;
    uint32_t c = 0;
    for (int round = 0; round < 10; ++round) {
        // The number sent is the continuation from the previous round, starting at 0. The folder
        // is empty because kind 35 lists users, not records.
        std::vector<uint8_t> query = ShowQuery("", {0x10010000, 0x2C150000, 0}, {c});
        std::vector<uint8_t> reply(2048, 0);
        uint32_t next = 0, status = 0;
        int rows = show(m_handle, 35, query.data(), static_cast<int>(query.size()), reply.data(), 0x10 | 1 | 2, &next, &status);
        size_t at = 64;
        for (int r = 0; r < rows; ++r) {
            names.push_back(reinterpret_cast<const char*>(reply.data() + at));
            at += names.back().size() + 1;
            uint32_t id;
            // Behind each name comes a block whose first byte is its own length, with the user id
            // at +1 and the address text at +9. For bob that is 9 + 15 + 1, which is 25.
            memcpy(&id, reply.data() + at + 1, 4);
            ids.push_back(id);
            mails.push_back(reinterpret_cast<const char*>(reply.data() + at + 9));
            EXPECT_EQ(reply[at], 9 + mails.back().size() + 1);
            at += reply[at];
        }
        // The walk stops on an empty answer, a zero continuation or end bit 2. Ten rounds bound it
        // if none of these come.
        if (rows == 0 || next == 0 || (status & 2)) break;
        c = next;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(mails, (std::vector<std::string>{"", "bob@example.org"}));

    // Groups: the server keeps none.
    std::vector<uint8_t> query = ShowQuery("", {0x10010000, 0x2C150000, 0}, {0});
    std::vector<uint8_t> reply(2048, 0);
    uint32_t next = 9, status = 0;
    // Flag 0x20 in place of 0x10 asks for groups, and the answer is zero rows with the end bit.
    // next starts at 9, but its value afterwards is not checked.
    EXPECT_EQ(show(m_handle, 35, query.data(), static_cast<int>(query.size()), reply.data(), 0x20 | 1 | 2, &next, &status), 0);
    EXPECT_EQ(status & 2, 2u);
}

TEST_F(MoreRequestsTest, ListingsApplyTheQueryFilter)
{
    ASSERT_EQ(setCwd(m_handle, m_folder.c_str()), 0);
    // status bit 0x100 viewed, 0x8000 read-only; options bit 0x100 attachments; status times 100 apart.
    struct Entry {
        uint16_t status, options;
        uint32_t time;
    } entries[] = {
        {0x0001, 0x0000, 100}, {0x0101, 0x0100, 200}, {0x8001, 0x0000, 300}, {0x8101, 0x0100, 400},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        rariz::EntryRecord record = MakeEntry(i, "f");
        record.Status = entries[i].status;
        record.Options = entries[i].options;
        record.StatusTime = entries[i].time;
        // The record numbers must be 0 to 3, because the expected lists below name records by
        // these numbers.
        ASSERT_EQ(CreateEntry(record), i);
    }
    struct Case {
        const char* label;
        uint32_t bits, start, end;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"no filter word: every live record", 0, 0, 0xFFFFFFFF, {0, 1, 2, 3}},
        {"default: both sides of every pair", 0x301FF, 0, 0xFFFFFFFF, {0, 1, 2, 3}},
        {"viewed", 0x20, 0, 0xFFFFFFFF, {1, 3}},
        {"unviewed", 0x40, 0, 0xFFFFFFFF, {0, 2}},
        {"read-only", 0x80, 0, 0xFFFFFFFF, {2, 3}},
        {"not read-only and unviewed", 0x140, 0, 0xFFFFFFFF, {0}},
        {"with attachments", 0x10000, 0, 0xFFFFFFFF, {1, 3}},
        {"without attachments", 0x20000, 0, 0xFFFFFFFF, {0, 2}},
        {"status-time window", 0x200301FF, 200, 300, {1, 2}},
        {"window open at the end", 0x20000000, 250, 0xFFFFFFFF, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Zeroed apart from the filter, so no continuation or total from an earlier case leaks
        // into this one.
        RecordQuery query = {};
        query.bits = c.bits;
        query.windowStart = c.start;
        query.windowEnd = c.end;
        EXPECT_EQ(List(query), c.expected);
        EXPECT_EQ(m_lastTotal, c.expected.size()) << "the total counts the matches";
    }
}

TEST_F(MoreRequestsTest, UserRecordsAreTheUsersData)
{
    void* bob = init("RZTEST\\bob");
    ASSERT_NE(bob, nullptr);
    close(bob);
    // bob's data exists only after his logon above, so the file names are taken and written
    // afterwards.
    std::string alice = rariz::UserDataFile(m_share, 1), bobFile = rariz::UserDataFile(m_share, 2);
    WritePrivateProfileStringA("User", "MailAddress", "alice@example.org", alice.c_str());
    WritePrivateProfileStringA("User", "OutMailAddresses", "a@x.org; b@y.org", alice.c_str());
    WritePrivateProfileStringA("User", "DisplayText", "Alice A.\tTeam", alice.c_str());
    WritePrivateProfileStringA("User", "MailAddress", "bob@example.org", bobFile.c_str());
    struct Case {
        const char* label;
        uint32_t part;
        const char* expected;
    } cases[] = {
        {"part 0: mail address", 0, "alice@example.org"},
        {"part 1: other mail addresses", 1, "a@x.org; b@y.org"},
        {"part 5: display text", 5, "Alice A.\tTeam"},
        {"other part: empty", 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[300];
        memset(buffer, 'x', sizeof buffer);
        // Record type 32 with the part number selecting the user field. The minus-one argument and
        // the zero come before the buffer. The 'x' fill shows that a terminator is written even
        // for the empty part 7.
        getPart(m_handle, 32, c.part, static_cast<uint32_t>(-1), 0, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    char buffer[300] = {};
    // Here the user is chosen by the number 2 in the block, bob, rather than by the connection's
    // user, alice.
    getUserPart(m_handle, 0, static_cast<uint32_t>(-1), 2, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "bob@example.org") << "the user named in the block";
    // Nothing of the user records lies in the system record slots any more.
    EXPECT_FALSE(IsFile(m_share.SystemDir() + "records\\32.dat"));
}

TEST_F(MoreRequestsTest, SearchScreenAndDirectoryTypesWithoutDataAnswerNothing)
{
    uint8_t block[200];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i);
    // Byte 3 of the first little-endian word holds bits 24 to 31, so 0x10 there is bit 28.
    block[3] = 0x10; // bit 28: the block's array is left as it is
    // Bytes 6 and 7 form a zero count, so the block carries no record numbers.
    block[6] = block[7] = 0; // and holds no numbers
    uint8_t copy[sizeof block];
    memcpy(copy, block, sizeof block);
    EXPECT_EQ(checkSearch(m_handle, 34, block, sizeof block), 0);
    EXPECT_EQ(memcmp(block, copy, sizeof block), 0) << "the block comes back as sent";

    uint8_t area[512];
    memset(area, 0x5A, sizeof area);
    // A result of 0 and a first byte still 0x5A show that no screen bytes were written.
    EXPECT_EQ(screen(m_handle, 7, 10, area), 0u);
    EXPECT_EQ(area[0], 0x5A) << "no screen bytes";

    char text[260] = "unchanged";
    char value[260] = "unchanged";
    EXPECT_EQ(directory(m_handle, 5, text, 0, 0), 0);
    EXPECT_STREQ(text, "");
    // Type 250 answers through the pointer passed as the LONG_PTR argument, and empties the text
    // it points to.
    EXPECT_EQ(directory(m_handle, 250, text, reinterpret_cast<LONG_PTR>(value), 0), 0);
    EXPECT_STREQ(value, "");
}

// Malformed and refused blocks of the new requests, straight to the server.
TEST_F(MoreRequestsTest, MalformedAndRefusedBlocks)
{
    Server server;
    ASSERT_TRUE(server.Load());
    KctlConnection conn = server.Open();
    ASSERT_EQ(server.Logon(conn, kServer, "alice", "geheim", "AUTH"), 0u);
    KctlConnection anonymous = server.Open();
    ASSERT_EQ(server.Logon(anonymous, kServer, "", "", "ANONYMOUS"), 0u);

    // The whole data area is filled with one non-zero character, so no text in it ever finds a
    // terminating NUL.
    auto filled = [](uint16_t code, uint16_t sub, char fill) {
        RequestBlock r = MakeRequest(code, sub);
        memset(r.data, fill, sizeof r.data);
        return r;
    };
    RequestBlock showQuery = MakeRequest(38, 34);
    std::vector<uint8_t> q = ShowQuery("", {0x10010000, 0}, {0});
    memcpy(showQuery.data, q.data(), q.size());
    RequestBlock oddTagCount = showQuery;
    // With an empty folder, byte 0 is the NUL and byte 1 is the tag count in bytes. A value of 7
    // is not a multiple of 4.
    oddTagCount.data[1] = 7;
    RequestBlock tagsPastEnd = MakeRequest(38, 34);
    memset(tagsPastEnd.data, 'T', 300); // a folder text of 300 characters
    tagsPastEnd.data[300] = 0;
    tagsPastEnd.data[301] = 252; // 63 tags from +302 leave no room for the record count
    memset(tagsPastEnd.data + 302, 1, 210);
    RequestBlock numbersPastEnd = MakeRequest(38, 34);
    // With an empty folder and 4 bytes of tags at +2, the number count lands at +6.
    numbersPastEnd.data[1] = 4;
    numbersPastEnd.data[6] = 255; // 255 numbers of 4 bytes from +7
    RequestBlock otherKind = showQuery;
    otherKind.subCode = 43;
    RequestBlock outside = MakeRequest(38, 34);
    strcpy(reinterpret_cast<char*>(outside.data), "C:\\windows");
    // Request 100 takes the name length as its sub-code, so 0 and 513 try the two wrong ends.
    RequestBlock nameLengthZero = MakeRequest(100, 0);
    strcpy(reinterpret_cast<char*>(nameLengthZero.data), "x.txt");
    RequestBlock nameLengthPastData = MakeRequest(100, 513);
    RequestBlock userWrite = MakeRequest(165, 32);
    userWrite.dataLength = 4;
    RequestBlock userListing = MakeRequest(32, 32);
    RequestBlock userReadOfNobody = MakeRequest(164, 32);
    // No user with number 99 was added, so the read finds nothing.
    userReadOfNobody.record = 99;
    struct Case {
        const char* label;
        KctlConnection connection;
        RequestBlock block;
        uint32_t expected;
    } cases[] = {
        {"temp name prefix without end", conn, filled(21, 0, 'P'), rariz::kErrBadArgument},
        {"temp name for an anonymous connection", anonymous, MakeRequest(21, 0), rariz::kErrNoUser},
        {"job text without end", conn, filled(25, 0, 'J'), rariz::kErrBadArgument},
        {"job for an anonymous connection", anonymous, MakeRequest(25, 0), rariz::kErrNoUser},
        {"search check", conn, filled(33, 34, 'S'), rariz::kOk},
        {"show folder without end", conn, filled(38, 34, 'F'), rariz::kErrBadArgument},
        {"show tag count not of whole tags", conn, oddTagCount, rariz::kErrBadArgument},
        {"show tags past the data", conn, tagsPastEnd, rariz::kErrBadArgument},
        {"show numbers past the data", conn, numbersPastEnd, rariz::kErrBadArgument},
        {"show of a kind without rows", conn, otherKind, rariz::kErrBadArgument},
        {"show of a folder outside the share", conn, outside, rariz::kErrOutsideShare},
        {"show, well formed", conn, showQuery, rariz::kOk},
        {"print job: no printers", conn, MakeRequest(59, 0), rariz::kErrNotFound},
        {"screen of another sub-code", conn, MakeRequest(60, 13), rariz::kErrUnknownCode},
        {"screen", conn, MakeRequest(60, 14), rariz::kOk},
        {"name length 0", conn, nameLengthZero, rariz::kErrBadArgument},
        {"name length past the data", conn, nameLengthPastData, rariz::kErrBadArgument},
        {"name without end", conn, filled(100, 8, 'N'), rariz::kErrBadArgument},
        {"fax-box files", conn, MakeRequest(150, 3), rariz::kOk},
        {"fax-box files, anonymous", anonymous, MakeRequest(150, 3), rariz::kErrNoUser},
        {"directory type of the client's own", conn, MakeRequest(36, 500), rariz::kErrUnknownCode},
        {"user record written", conn, userWrite, rariz::kErrOutsideShare},
        {"user records listed", conn, userListing, rariz::kErrOutsideShare},
        {"user record of no user", conn, userReadOfNobody, rariz::kErrNotFound},
        {"user record, anonymous", anonymous, MakeRequest(164, 32), rariz::kErrNoUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RequestBlock reply;
        // 0x77 everywhere shows what the server wrote. After an error, request must still read
        // 0x7777.
        memset(&reply, 0x77, sizeof reply);
        uint32_t result = server.Request(c.connection, c.block, reply);
        EXPECT_EQ(result, c.expected);
        if (result != rariz::kOk) {
            EXPECT_EQ(reply.request, 0x7777) << "no reply after an error";
        }
    }
    // Both connections are closed before Unload, since the table that holds them belongs to the
    // loaded server.
    server.table.Close(anonymous);
    server.table.Close(conn);
    server.Unload();
}

} // namespace
