// The object library's flat exports against the embedded server for users, paths, remote files and
// jobs: what the account's logon reads, the special archives it expects after the first logon, a
// remote file read through the exports, and a job handed in by renaming.
#include "accounts.h"
#include "codes.h"
#include "fixture.h"
#include "share.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>

using namespace rztest;

namespace {

// Signatures of the flat exports the user tests bind; the remote-file open export is bound by
// ordinal 94 below.
typedef void*(__stdcall* InitProc)(const char*);
typedef void(__stdcall* CloseProc)(void*);
typedef DWORD(__stdcall* LastErrorProc)(void);
typedef int(__stdcall* PathProc)(void*, int, char*, int);
typedef uint32_t(__stdcall* LongProc)(void*, int);
typedef uint32_t(__stdcall* UserIdProc)(void*);
typedef uint32_t(__stdcall* UserNameProc)(void*, char*, int);
typedef int(__stdcall* UserOptionsProc)(void*, uint32_t*);
typedef int32_t(__stdcall* OpenRemoteProc)(void*, const char*, uint32_t, uint32_t, uint32_t);
typedef void(__stdcall* CloseRemoteProc)(void*, int32_t);
typedef uint32_t(__stdcall* ReadRemoteProc)(void*, int32_t, void*, uint32_t);
typedef int32_t(__stdcall* SeekRemoteProc)(void*, int32_t, int32_t, uint32_t);
typedef int32_t(__stdcall* LengthRemoteProc)(void*, int32_t);
typedef int(__stdcall* RenameJobProc)(void*, const char*);

// Matches may overlap because the search resumes one character after each match: "aa" is counted 3
// times in "aaaa".
size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

class FlatUsersTest : public ObjectLibraryTest {
protected:
    FlatUsersTest() : ObjectLibraryTest("flatusers") {}
    void SetUp() override
    {
        ObjectLibraryTest::SetUp();
        // When the base SetUp failed, the library handle cannot be used for binding.
        if (HasFatalFailure()) return;
        m_init = Bind<InitProc>(m_knapi, "QBInitQApiA");
        m_close = Bind<CloseProc>(m_knapi, "QBCloseApi");
        m_lastError = Bind<LastErrorProc>(m_knapi, "QBGetLastError");
        m_sysPath = Bind<PathProc>(m_knapi, "QBGetSysPathA");
        m_apiPath = Bind<PathProc>(m_knapi, "QBGetApiPathA");
        m_getLong = Bind<LongProc>(m_knapi, "QBGetLong");
        m_userId = Bind<UserIdProc>(m_knapi, "QBGetUserID");
        m_userName = Bind<UserNameProc>(m_knapi, "QBGetUNameA");
        m_userOptions = Bind<UserOptionsProc>(m_knapi, "QBGetUOptions");
        m_openRemote = Bind<OpenRemoteProc>(m_knapi, MAKEINTRESOURCEA(94));
        m_closeRemote = Bind<CloseRemoteProc>(m_knapi, "KNCloseFile");
        m_readRemote = Bind<ReadRemoteProc>(m_knapi, "KNReadFile");
        m_seekRemote = Bind<SeekRemoteProc>(m_knapi, "KNSeekFile");
        m_lengthRemote = Bind<LengthRemoteProc>(m_knapi, "KNFileLength");
        m_renameJob = Bind<RenameJobProc>(m_knapi, "QBRenameJobFileA");
        ASSERT_TRUE(m_init && m_close && m_lastError && m_sysPath && m_apiPath && m_getLong && m_userId &&
                    m_userName && m_userOptions && m_openRemote && m_closeRemote && m_readRemote && m_seekRemote &&
                    m_lengthRemote && m_renameJob);
    }
    void TearDown() override
    {
        // m_handle is set only by Alice(), so a test that never logged on, or that closed and
        // cleared the handle itself, closes nothing here.
        if (m_handle) m_close(m_handle);
        ObjectLibraryTest::TearDown();
    }

    void* Alice()
    {
        // The handle is kept in m_handle so that SysPath and TearDown can use it.
        m_handle = m_init("RZTEST\\alice");
        EXPECT_NE(m_handle, nullptr);
        return m_handle;
    }
    std::string SysPath(int code)
    {
        char path[260];
        // The buffer is filled with 'x' so that a path written without its terminator would run
        // into visible garbage.
        memset(path, 'x', sizeof path);
        // A zero return gives "(failed)", which tests compare against for codes the server does
        // not know.
        return m_sysPath(m_handle, code, path, sizeof path) ? path : "(failed)";
    }

    void* m_handle = nullptr;
    InitProc m_init = nullptr;
    CloseProc m_close = nullptr;
    LastErrorProc m_lastError = nullptr;
    PathProc m_sysPath = nullptr;
    PathProc m_apiPath = nullptr;
    LongProc m_getLong = nullptr;
    UserIdProc m_userId = nullptr;
    UserNameProc m_userName = nullptr;
    UserOptionsProc m_userOptions = nullptr;
    OpenRemoteProc m_openRemote = nullptr;
    CloseRemoteProc m_closeRemote = nullptr;
    ReadRemoteProc m_readRemote = nullptr;
    SeekRemoteProc m_seekRemote = nullptr;
    LengthRemoteProc m_lengthRemote = nullptr;
    RenameJobProc m_renameJob = nullptr;
};

// Every special archive a client can ask for, as the client builds its path: from a system path and a
// folder below it, or from the user's folder.
TEST_F(FlatUsersTest, FirstLogonProvidesEverySpecialArchive)
{
    // The user folder for id 1 does not exist before the first logon, so the folders checked below
    // must be created by that logon.
    ASSERT_FALSE(IsFolder(m_share.UserFolder(1)));
    ASSERT_NE(Alice(), nullptr);

    std::string archiveRoot = SysPath(31);
    ASSERT_EQ(archiveRoot, m_share.ArchiveRoot());
    char user[32];
    // The user id is formatted as 8 hex digits: id 1 gives "user\00000001\".
    snprintf(user, sizeof user, "user\\%08X\\", m_userId(m_handle));
    std::string u = archiveRoot + user;

    // A negative code cannot be a system path code, so it marks the rows based on the user folder.
    const int kUser = -1; // the row's base is the user folder
    struct Row {
        int type;
        int code; // system path code, or kUser
        const char* below;
    } rows[] = {
        {0, 31, ""},
        {1, 34, ""},
        {2, 36, ""},
        {3, 32, ""},
        {4, 37, ""},
        {5, 31, "resource\\txtmdl"},
        {6, 38, ""},
        {7, 35, ""},
        {8, 31, "resource\\forms"},
        {9, 31, "news"},
        {10, 31, "resource\\template"},
        {11, 31, "resource\\forms\\include"},
        {12, 31, "resource\\tvindex"},
        {13, 31, "resource\\styles"},
        {14, 31, "system\\kerno\\automtn\\state"},
        {15, 31, "system\\kerno\\errlog"},
        {16, 31, "media"},
        {17, 36, "spam"},
        {18, 2127, ""},
        {19, 98, ""},
        {20, 112, ""},
        {100, kUser, ""},
        {101, kUser, "in"},
        {102, kUser, "out"},
        {103, kUser, "txtmdl"},
        {104, kUser, "address\\qdial"},
        {105, kUser, "system\\drafts"},
        {106, kUser, "address"},
        {107, kUser, "cal"},
        {108, kUser, "$remind$"},
        {109, kUser, "todo"},
        {110, kUser, "shortcut"},
        {111, kUser, "system\\template"},
        {112, kUser, "system\\trash"},
        {113, kUser, "portal"},
        {114, kUser, "media"},
        {115, kUser, "system\\access"},
        {116, kUser, "system\\spam"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // For system rows, SysPath returns "(failed)" for an unknown code, and the IsFolder check
        // then fails.
        std::string base = row.code == kUser ? u : SysPath(row.code);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(base.back(), '\\') << "system paths end with a backslash: " << base;
        std::string path = base + row.below;
        EXPECT_TRUE(IsFolder(path)) << path;
        // A prefix comparison with the share root: every base and sub-folder must lie inside the
        // share.
        EXPECT_EQ(path.compare(0, m_share.Root().size(), m_share.Root()), 0) << "inside the share: " << path;
    }
}

TEST_F(FlatUsersTest, WhatTheAccountLogonReads)
{
    // These settings are written before the logon so that the logon reads them: MinClientVersion
    // is expected back through long code 8, and Options through the user options export.
    WritePrivateProfileStringA("Server", "MinClientVersion", "2100", m_share.ConfigFile().c_str());
    CreateDirectoryA((m_share.SystemDir() + "users").c_str(), nullptr);
    // Per-user settings are stored under the user's 8-digit id; alice, the only user, has id 1.
    WritePrivateProfileStringA("User", "Options", "16384", (m_share.SystemDir() + "users\\00000001.ini").c_str());
    ASSERT_NE(Alice(), nullptr);

    struct PathCase {
        int code;
        std::string expected;
    } paths[] = {
        {30, m_share.Root()},
        {31, m_share.Root() + "ARCHIVE\\"},
        {34, m_share.Root() + "ARCHIVE\\user\\"},
        {37, m_share.Root() + "ARCHIVE\\address\\"},
        {2127, m_share.Root() + "ARCHIVE\\gdeliv\\"},
        {33, "(failed)"}, // a code the server does not know
    };
    for (const PathCase& k : paths) {
        SCOPED_TRACE(k.code);
        EXPECT_EQ(SysPath(k.code), k.expected);
    }
    // A buffer already holding text shows whether a failed call empties it.
    char empty[16] = "xxxx";
    EXPECT_EQ(m_sysPath(m_handle, 33, empty, sizeof empty), 0);
    EXPECT_STREQ(empty, "") << "a failed path empties the buffer";

    struct LongCase {
        int code;
        uint32_t expected;
    } longs[] = {{5, 0}, {8, 2100}, {2, 0}, {12345, 0}};
    for (const LongCase& k : longs) {
        SCOPED_TRACE(k.code);
        EXPECT_EQ(m_getLong(m_handle, k.code), k.expected);
    }

    EXPECT_EQ(m_userId(m_handle), 1u);
    char name[80];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(m_userName(m_handle, name, sizeof name), 1u);
    EXPECT_STREQ(name, "alice");
    // The starting value 7 would remain if the export did not write the options.
    uint32_t options = 7;
    EXPECT_EQ(m_userOptions(m_handle, &options), 1);
    EXPECT_EQ(options, 16384u);

    char api[260];
    ASSERT_EQ(m_apiPath(m_handle, 0, api, sizeof api), 1);
    // Unlike system paths, the API path has no trailing backslash, so callers append "\"
    // themselves.
    EXPECT_EQ(std::string(api), m_share.Root() + "JOBS");
}

TEST_F(FlatUsersTest, RemoteFileOfAThousandBytesIsReadInThreeRequests)
{
    std::string path = m_share.ArchiveRoot() + "common\\thousand.bin";
    std::string bytes(1000, '\0');
    // Each byte depends on its position, so a chunk placed at the wrong offset would not compare
    // equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 8));
    WriteFileBytes(path, bytes);
    ASSERT_NE(Alice(), nullptr);

    int32_t file = m_openRemote(m_handle, path.c_str(), 0, 0, 0);
    ASSERT_GT(file, 0);
    EXPECT_EQ(m_lengthRemote(m_handle, file), 1000);
    // Deleting the log leaves only the read requests in it for counting, not the logon or the
    // open.
    DeleteFileA(m_log.c_str());
    // The 200 bytes beyond the requested 1000 keep their 0x55 filler unless the read writes past
    // its length.
    std::string read(1200, '\x55');
    EXPECT_EQ(m_readRemote(m_handle, file, &read[0], 1000), 1000u);
    EXPECT_EQ(read.substr(0, 1000), bytes);
    EXPECT_EQ(read.substr(1000), std::string(200, '\x55')) << "nothing past the length asked for";
    // 490, 490 and 20: two full chunks and a last one; a short chunk would have ended the read early.
    std::string log = ReadFileText(m_log);
    // Request code 197 with sub-code 3 is expected once per chunk: 1000 bytes come as 490, 490 and
    // 20.
    EXPECT_EQ(CountOf(log, "code=197 sub=3 "), 3u) << log;
    EXPECT_EQ(CountOf(log, "result=0x00000000"), 3u) << log;

    // Origin 1 seeks relative to the current position: an offset of 0 after reading all bytes
    // reports 1000.
    EXPECT_EQ(m_seekRemote(m_handle, file, 0, 1), 1000);
    // Origin 0 seeks from the start; a read of 1000 from offset 600 then returns only the
    // remaining 400 bytes.
    EXPECT_EQ(m_seekRemote(m_handle, file, 600, 0), 600);
    EXPECT_EQ(m_readRemote(m_handle, file, &read[0], 1000), 400u) << "the end of the file stops the read";
    EXPECT_EQ(read.substr(0, 400), bytes.substr(600));
    m_closeRemote(m_handle, file);
    // A closed file number no longer has a length, and the export reports -1.
    EXPECT_EQ(m_lengthRemote(m_handle, file), -1) << "closed";

    // Paths out of the share are refused; the client sees -1.
    std::string outside = m_folder.Path() + "\\outside.txt";
    WriteFileBytes(outside, "secret");
    EXPECT_EQ(m_openRemote(m_handle, outside.c_str(), 0, 0, 0), -1);
    // A path that leaves the share through ".." components is refused like a plain outside path.
    EXPECT_EQ(m_openRemote(m_handle, (m_share.ArchiveRoot() + "..\\..\\outside.txt").c_str(), 0, 0, 0), -1);
    // The users file lies inside the share but is refused as well.
    EXPECT_EQ(m_openRemote(m_handle, m_share.UsersFile().c_str(), 0, 0, 0), -1);
    log = ReadFileText(m_log);
    // One failing result is expected in the log per refused open, three in all.
    EXPECT_EQ(CountOf(log, "result=0x8000000A"), 3u) << log;
}

TEST_F(FlatUsersTest, JobFileIsHandedInByTheServer)
{
    ASSERT_NE(Alice(), nullptr);
    char api[260];
    ASSERT_EQ(m_apiPath(m_handle, 0, api, sizeof api), 1);
    // The job is written under the API path with a .JOB extension; the rename hands it in under
    // the same name without the extension.
    std::string job = std::string(api) + "\\3F2A9K0B.JOB";
    WriteFileBytes(job, "@@DELIVER\r\n");
    // With the log deleted, the only request counted afterwards is the one the rename sends.
    DeleteFileA(m_log.c_str());
    EXPECT_EQ(m_renameJob(m_handle, job.c_str()), 1);
    EXPECT_FALSE(IsFile(job));
    EXPECT_EQ(ReadFileText(std::string(api) + "\\3F2A9K0B"), "@@DELIVER\r\n");
    std::string log = ReadFileText(m_log);
    EXPECT_EQ(CountOf(log, "code=90 "), 1u) << "the server took it at the first request:\n" << log;
    size_t line = log.find("code=90 sub=0 ");
    ASSERT_NE(line, std::string::npos) << log;
    // Takes the single log line of that request, from its code up to the next newline, so that the
    // uid and result checks stay within it.
    std::string request = log.substr(line, log.find('\n', line) - line);
    // alice's user id 1 travels in the request's uid field.
    EXPECT_NE(request.find(" uid=1 "), std::string::npos) << request;
    EXPECT_NE(request.find("result=0x00000000"), std::string::npos) << request;
}

TEST_F(FlatUsersTest, RefusedLogonUnloadsTheTransport)
{
    // The server library must not be loaded before the first logon, or the checks after the
    // refusal would prove nothing.
    ASSERT_EQ(GetModuleHandleA("RARIZ32.DLL"), nullptr);
    EXPECT_EQ(m_init("RZTEST\\carol"), nullptr);
    EXPECT_EQ(m_lastError(), rariz::kErrRefused);
    EXPECT_EQ(GetModuleHandleA("RARIZ32.DLL"), nullptr) << "the library is given back after a refused logon";
    // No user folder was created for alice by carol's refused logon.
    EXPECT_FALSE(IsFolder(m_share.UserFolder(1))) << "nothing provisioned for a refused logon";

    // A good logon loads it and clears the last error; closing gives it back.
    ASSERT_NE(Alice(), nullptr);
    // The successful logon clears the error left by the refused one.
    EXPECT_EQ(m_lastError(), 0u);
    EXPECT_NE(GetModuleHandleA("RARIZ32.DLL"), nullptr);
    m_close(m_handle);
    m_handle = nullptr;
    EXPECT_EQ(GetModuleHandleA("RARIZ32.DLL"), nullptr);
}

} // namespace
