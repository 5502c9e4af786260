// The server's entries on a fresh share: logon by mechanism, the requests and commands answered so far,
// refusals of unknown codes and malformed blocks, and the request log.
#include "accounts.h"
#include "codes.h"
#include "fixture.h"
#include "share.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>

using namespace rztest;

namespace {

// AddUser hands out ids in order on the fresh share. The logon cases and the userId checks in
// request 80 replies depend on alice getting 1 and bob getting 2.
const uint32_t kAliceId = 1;
const uint32_t kBobId = 2;

// All tests in the suite share one share, one loaded server and two extra server keys. A test that
// changes a share setting must write it back, because every later test sees the same share.
class ServerTest : public ServerSuite {
protected:
    static void SetUpTestSuite()
    {
        // MakeShare can fail with a fatal assertion. Returning here keeps AddUser from running
        // against a share that was never made.
        MakeShare("share", "");
        if (HasFatalFailure()) return;
        uint32_t id = 0;
        // AddUser reports the new id through the pointer. Asserting it after each call pins the
        // ids that kAliceId and kBobId stand for.
        ASSERT_EQ(rariz::AddUser(*s_share, "alice", "geheim", &id), rariz::AddUserResult::Added);
        ASSERT_EQ(id, kAliceId);
        ASSERT_EQ(rariz::AddUser(*s_share, "bob", "Pa55 w0rd", &id), rariz::AddUserResult::Added);
        ASSERT_EQ(id, kBobId);

        // A server whose RootDir names a folder that is not a share.
        s_notShare = new TempFolder("noshare");
        // RZNOSHARE points at an empty temp folder. RZUNSET is set with a null value. The logon
        // cases "server whose folder is no share" and "server without RootDir" expect kErrNoServer
        // from these two servers.
        s_notShareKey = new IniKeyGuard("KNWIN, RZNOSHARE", "RootDir");
        s_notShareKey->Set(s_notShare->Path().c_str());
        s_unsetKey = new IniKeyGuard("KNWIN, RZUNSET", "RootDir");
        s_unsetKey->Set(nullptr);

        // The server is loaded only after both users and both keys exist.
        LoadServer();
    }
    static void TearDownTestSuite()
    {
        // StopSuite runs before the keys and the folder are deleted, the reverse of the order they
        // were made in.
        StopSuite();
        delete s_unsetKey;
        delete s_notShareKey;
        delete s_notShare;
    }
    // A connection logged on as alice with her password.
    KctlConnection AliceConnection()
    {
        // The check is EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a
        // function that returns a value. A failed logon is still reported, and the connection is
        // returned anyway.
        KctlConnection c = Open();
        EXPECT_EQ(S().Logon(c, kServer, "alice", "geheim", "AUTH"), rariz::kOk);
        return c;
    }

    // These are created in SetUpTestSuite and deleted in TearDownTestSuite, so they outlive every
    // test in the suite.
    static TempFolder* s_notShare;
    static IniKeyGuard* s_notShareKey;
    static IniKeyGuard* s_unsetKey;
};

TempFolder* ServerTest::s_notShare;
IniKeyGuard* ServerTest::s_notShareKey;
IniKeyGuard* ServerTest::s_unsetKey;

TEST_F(ServerTest, QueryFillsEveryEntryAndRefusesShortTables)
{
    EXPECT_NE(S().table.Open, nullptr);
    EXPECT_NE(S().table.Close, nullptr);
    EXPECT_NE(S().table.Logon, nullptr);
    EXPECT_NE(S().table.Command, nullptr);
    EXPECT_NE(S().table.Status, nullptr);

    // KctlQuery is looked up in the loaded module and called directly, so it can be handed tables
    // the fixture never builds. The cast goes through void* to get from FARPROC to the entry's
    // type.
    auto query = reinterpret_cast<KctlQueryProc>(reinterpret_cast<void*>(GetProcAddress(S().module, "KctlQuery")));
    KctlFunctionTable shortTable = {};
    // A table one byte short of full size is the smallest shortfall. The query must refuse it as a
    // whole rather than fill the fields that would fit.
    shortTable.size = sizeof shortTable - 1;
    EXPECT_EQ(query(&shortTable), rariz::kErrBadArgument);
    EXPECT_EQ(shortTable.Open, nullptr) << "a refused table stays untouched";
    EXPECT_EQ(query(nullptr), rariz::kErrBadArgument);
}

// Each case is one logon attempt and the state the connection must show afterwards.
struct LogonCase {
    const char* label;
    const char* server;
    const char* user;
    const char* password;
    const char* mechanism;
    KctlResult result;
    uint32_t userId;     // in the reply of request 80 after success
    bool authenticated;  // status bit 0 after success
};

// In these cases names match without regard to case, but passwords do not. An empty mechanism with
// a password acts as AUTH. ANONYMOUS ignores user and password and gives user id 0 without bit 0.
// A flat logon (no mechanism, no password) is accepted for known users but leaves bit 0 clear.
// Server text with a backslash resolves like the part before it.
const LogonCase kLogonCases[] = {
    {"auth with the right password", kServer, "alice", "geheim", "AUTH", rariz::kOk, kAliceId, true},
    {"auth names are not case sensitive", kServer, "ALICE", "geheim", "auth", rariz::kOk, kAliceId, true},
    {"auth password with a blank", kServer, "bob", "Pa55 w0rd", "AUTH", rariz::kOk, kBobId, true},
    {"auth with a wrong password", kServer, "alice", "falsch", "AUTH", rariz::kErrRefused, 0, false},
    {"auth passwords are case sensitive", kServer, "alice", "GEHEIM", "AUTH", rariz::kErrRefused, 0, false},
    {"auth with an empty password", kServer, "alice", "", "AUTH", rariz::kErrRefused, 0, false},
    {"auth of an unknown user", kServer, "carol", "geheim", "AUTH", rariz::kErrRefused, 0, false},
    {"auth without user", kServer, "", "geheim", "AUTH", rariz::kErrRefused, 0, false},
    {"auth with another user's password", kServer, "bob", "geheim", "AUTH", rariz::kErrRefused, 0, false},
    {"no mechanism but a password counts as auth", kServer, "alice", "geheim", "", rariz::kOk, kAliceId, true},
    {"anonymous", kServer, "", "", "ANONYMOUS", rariz::kOk, 0, false},
    {"anonymous ignores user and password", kServer, "alice", "falsch", "ANONYMOUS", rariz::kOk, 0, false},
    {"flat logon of a known user is trusted", kServer, "bob", "", "", rariz::kOk, kBobId, false},
    {"flat logon of an unknown user", kServer, "carol", "", "", rariz::kErrRefused, 0, false},
    {"flat logon without user is anonymous", kServer, "", "", "", rariz::kOk, 0, false},
    {"server text with a user part", "RZTEST\\somebody", "alice", "geheim", "AUTH", rariz::kOk, kAliceId, true},
    {"unknown mechanism", kServer, "alice", "geheim", "KERBEROS", rariz::kErrMechanism, 0, false},
    {"server whose folder is no share", "RZNOSHARE", "alice", "geheim", "AUTH", rariz::kErrNoServer, 0, false},
    {"server without RootDir", "RZUNSET", "alice", "geheim", "AUTH", rariz::kErrNoServer, 0, false},
};

// Request 80 serves as a probe of the logon state. After a refused logon it must fail with
// kErrNotLoggedOn, and bit 0 must be clear.
TEST_F(ServerTest, LogonByMechanism)
{
    for (const LogonCase& c : kLogonCases) {
        SCOPED_TRACE(c.label);
        KctlConnection conn = Open();
        EXPECT_EQ(S().Logon(conn, c.server, c.user, c.password, c.mechanism), c.result);
        RequestBlock reply;
        // The result is kept and checked per branch, since a refused logon expects this request to
        // fail.
        KctlResult info = S().Request(conn, MakeRequest(80), reply);
        KctlStatusBlock status;
        ASSERT_EQ(S().Status(conn, status), rariz::kOk);
        if (c.result != rariz::kOk) {
            EXPECT_EQ(info, rariz::kErrNotLoggedOn) << "a refused logon leaves the connection logged off";
            EXPECT_EQ(status.flags & 1u, 0u);
            continue;
        }
        ASSERT_EQ(info, rariz::kOk);
        EXPECT_EQ(reply.userId, c.userId);
        EXPECT_EQ((status.flags & 1u) != 0, c.authenticated);
        // Every successful case in the table expects backend 0.
        EXPECT_EQ(status.backend, 0u);
    }
}

// When the logon's server text is empty, the COMMON Server key supplies the server. Once that key
// is unset, the same logon finds no server.
TEST_F(ServerTest, EmptyServerTakesTheConfiguredDefault)
{
    IniKeyGuard server("COMMON", "Server");
    server.Set(kServer);
    KctlConnection c = Open();
    ASSERT_EQ(S().Logon(c, "", "alice", "geheim", "AUTH"), rariz::kOk);
    RequestBlock reply;
    ASSERT_EQ(S().Request(c, MakeRequest(80), reply), rariz::kOk);
    // The server name sits at the start of reply.data, read as a ServerInfo.
    EXPECT_STREQ(reinterpret_cast<const ServerInfo*>(reply.data)->name, kServer);

    server.Set(nullptr);
    EXPECT_EQ(S().Logon(Open(), "", "alice", "geheim", "AUTH"), rariz::kErrNoServer);
}

// All results are collected first, and TrustedFlatLogon is written back to "1" before any check
// runs. This way the share trusts flat logons again for the other tests. Both "0" and a missing
// key refuse a flat logon, while a password logon still passes.
TEST_F(ServerTest, FlatLogonIsRefusedWhereTheShareDoesNotTrustIt)
{
    std::string config = Share().ConfigFile();
    WritePrivateProfileStringA("Server", "TrustedFlatLogon", "0", config.c_str());
    KctlResult flat = S().Logon(Open(), kServer, "bob", "", "");
    KctlResult withPassword = S().Logon(Open(), kServer, "bob", "Pa55 w0rd", "AUTH");
    WritePrivateProfileStringA("Server", "TrustedFlatLogon", nullptr, config.c_str());
    KctlResult withoutKey = S().Logon(Open(), kServer, "bob", "", "");
    WritePrivateProfileStringA("Server", "TrustedFlatLogon", "1", config.c_str());

    EXPECT_EQ(flat, rariz::kErrRefused);
    EXPECT_EQ(withPassword, rariz::kOk);
    EXPECT_EQ(withoutKey, rariz::kErrRefused) << "a share without the key does not trust";
}

TEST_F(ServerTest, UnreadableUsersFileIsNoRefusal)
{
    // Held open without sharing, the users file cannot be read by the server.
    HANDLE f = CreateFileA(Share().UsersFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The users file is opened with share mode 0, so the server's own open of it fails. AUTH and
    // flat logons both need that file and must report kErrShareIo, not a refusal. ANONYMOUS does
    // not read it and still succeeds.
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    KctlResult auth = S().Logon(Open(), kServer, "alice", "geheim", "AUTH");
    KctlResult flat = S().Logon(Open(), kServer, "bob", "", "");
    KctlResult anonymous = S().Logon(Open(), kServer, "", "", "ANONYMOUS");
    CloseHandle(f);
    EXPECT_EQ(auth, rariz::kErrShareIo);
    EXPECT_EQ(flat, rariz::kErrShareIo);
    EXPECT_EQ(anonymous, rariz::kOk);
}

// authenticate works on a connection that is already logged on. A wrong password leaves bit 0
// clear. Null arguments, an unknown handle and a logged-off connection are each refused with their
// own code. Only the right password sets bit 0 and puts alice's id into request 80 replies.
TEST_F(ServerTest, AuthenticateUpgradesAConnection)
{
    KctlConnection c = Open();
    ASSERT_EQ(S().Logon(c, kServer, "", "", "ANONYMOUS"), rariz::kOk);
    KctlStatusBlock status;

    EXPECT_EQ(S().authenticate(c, "alice", "falsch"), rariz::kErrRefused);
    ASSERT_EQ(S().Status(c, status), rariz::kOk);
    EXPECT_EQ(status.flags & 1u, 0u);

    EXPECT_EQ(S().authenticate(c, nullptr, "geheim"), rariz::kErrBadArgument);
    EXPECT_EQ(S().authenticate(c, "alice", nullptr), rariz::kErrBadArgument);
    EXPECT_EQ(S().authenticate(12345, "alice", "geheim"), rariz::kErrBadConnection);
    EXPECT_EQ(S().authenticate(Open(), "alice", "geheim"), rariz::kErrNotLoggedOn);

    EXPECT_EQ(S().authenticate(c, "alice", "geheim"), rariz::kOk);
    ASSERT_EQ(S().Status(c, status), rariz::kOk);
    EXPECT_EQ(status.flags & 1u, 1u);
    RequestBlock reply;
    ASSERT_EQ(S().Request(c, MakeRequest(80), reply), rariz::kOk);
    EXPECT_EQ(reply.userId, kAliceId);
}

TEST_F(ServerTest, ServerInformation)
{
    KctlConnection c = AliceConnection();
    RequestBlock request = MakeRequest(80);
    // paramB and the header carry marker values that request 80 does not answer. The reply must
    // hand them back unchanged.
    request.paramB = 0x12345678;
    memset(request.header, 0x5A, sizeof request.header);
    RequestBlock reply;
    // The reply is pre-filled with 0xCC so that any byte the server leaves unwritten shows up.
    memset(&reply, 0xCC, sizeof reply);
    ASSERT_EQ(S().Request(c, request, reply), rariz::kOk);

    EXPECT_EQ(reply.request, 80);
    EXPECT_EQ(reply.dataLength, kServerInfoSize);
    EXPECT_EQ(reply.userId, kAliceId);
    EXPECT_EQ(reply.paramB, 0x12345678u) << "fields the request does not answer travel back as sent";
    EXPECT_EQ(reply.header[0], 0x5A);
    ServerInfo info;
    // The bytes are copied into a local ServerInfo instead of being read in place from reply.data.
    memcpy(&info, reply.data, sizeof info);
    EXPECT_EQ(info.version, 2105);
    EXPECT_GT(info.version, 2039) << "the client's minimum";
    EXPECT_STREQ(info.name, kServer);
    // Every byte past the ServerInfo must be zero, not the 0xCC fill, so the server clears the
    // rest of the data area.
    for (size_t i = kServerInfoSize; i < sizeof reply.data; ++i) ASSERT_EQ(reply.data[i], 0) << "byte " << i;
}

TEST_F(ServerTest, ServerVersionComesFromTheShareSettings)
{
    std::string config = Share().ConfigFile();
    // Version is 2200 while alice logs on and is written back to 2105 before the request. The
    // reply must still show 2200, so the value in effect at logon is the one reported.
    WritePrivateProfileStringA("Server", "Version", "2200", config.c_str());
    KctlConnection c = AliceConnection();
    WritePrivateProfileStringA("Server", "Version", "2105", config.c_str());
    RequestBlock reply;
    ASSERT_EQ(S().Request(c, MakeRequest(80), reply), rariz::kOk);
    EXPECT_EQ(reinterpret_cast<const ServerInfo*>(reply.data)->version, 2200);
}

TEST_F(ServerTest, LongValues)
{
    KctlConnection c = AliceConnection();
    struct Case {
        uint16_t code;
        uint32_t value;
    } cases[] = {{5, 0}, {8, 0}, {2, 0}, {777, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        RequestBlock reply;
        ASSERT_EQ(S().Request(c, MakeRequest(17, k.code), reply), rariz::kOk);
        uint32_t value;
        memcpy(&value, reply.data, 4);
        EXPECT_EQ(value, k.value);
        EXPECT_EQ(reply.dataLength, 4);
    }
}

TEST_F(ServerTest, SystemPaths)
{
    KctlConnection c = AliceConnection();
    struct Case {
        uint16_t code;
        std::string path;
    } cases[] = {
        {30, Share().Root()},
        {31, Share().Root() + "ARCHIVE\\"},
        {34, Share().Root() + "ARCHIVE\\user\\"},
        {36, Share().Root() + "ARCHIVE\\common\\"},
        {37, Share().Root() + "ARCHIVE\\address\\"},
        {2127, Share().Root() + "ARCHIVE\\gdeliv\\"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        RequestBlock reply;
        ASSERT_EQ(S().Request(c, MakeRequest(24, k.code), reply), rariz::kOk);
        EXPECT_STREQ(reinterpret_cast<const char*>(reply.data), k.path.c_str());
        // The reply counts the terminating NUL. For example, a 20-character path gives dataLength
        // 21.
        EXPECT_EQ(reply.dataLength, k.path.size() + 1);
        DWORD attributes = GetFileAttributesA(k.path.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << k.path;

        // The same path through transport command 3.
        char text[200];
        // The block is a size word and a sub-code. A size word of 8 covers both words, and a size
        // word of 4 is refused elsewhere. Command 3 writes the text into the first buffer.
        uint32_t block[2] = {8, k.code};
        ASSERT_EQ(S().table.Command(c, 3, text, sizeof text, block, sizeof block, 0), rariz::kOk);
        EXPECT_STREQ(text, k.path.c_str());
    }
    RequestBlock reply;
    // Sub-code 33 lies between listed codes but is not one, so it must be refused.
    EXPECT_EQ(S().Request(c, MakeRequest(24, 33), reply), rariz::kErrUnknownCode);
}

TEST_F(ServerTest, SystemPathIsCutToTheCallersBuffer)
{
    KctlConnection c = AliceConnection();
    char text[12];
    memset(text, 'x', sizeof text);
    uint32_t block[2] = {8, 31};
    // With a length of 10 the server writes 9 path characters and a NUL. text[10] keeps its 'x',
    // which shows the cut respects the length given, not the array's size of 12.
    ASSERT_EQ(S().table.Command(c, 3, text, 10, block, sizeof block, 0), rariz::kOk);
    EXPECT_EQ(strlen(text), 9u);
    EXPECT_EQ(0, strncmp(text, Share().Root().c_str(), 9));
    EXPECT_EQ(text[10], 'x') << "nothing written behind the given length";
}

TEST_F(ServerTest, SessionCommands)
{
    KctlConnection c = AliceConnection();
    // Starting at 0xFFFFFFFF makes a missing write visible. Command 20 must return the
    // connection's own handle, and command 21 must return zero.
    uint32_t value = 0xFFFFFFFF;
    ASSERT_EQ(S().table.Command(c, 20, &value, 4, nullptr, 0, 0), rariz::kOk);
    EXPECT_EQ(value, static_cast<uint32_t>(c));
    value = 0xFFFFFFFF;
    ASSERT_EQ(S().table.Command(c, 21, &value, 4, nullptr, 0, 0), rariz::kOk);
    EXPECT_EQ(value, 0u);
}

TEST_F(ServerTest, UnknownCodesAreAnsweredWithAnErrorAndNoReply)
{
    KctlConnection c = AliceConnection();
    for (uint16_t code : {0, 1, 9999, 65535}) {
        SCOPED_TRACE(code);
        RequestBlock reply;
        memset(&reply, 0xCC, sizeof reply);
        // An unknown request code must leave every byte of the 0xCC-filled reply as it was.
        EXPECT_EQ(S().Request(c, MakeRequest(code), reply), rariz::kErrUnknownCode);
        for (size_t i = 0; i < sizeof reply; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&reply)[i], 0xCC) << i;
    }
    for (uint32_t code : {1u, 99u, 0x80000000u}) {
        SCOPED_TRACE(code);
        uint32_t value = 7;
        // The same value serves as both buffers, so a write through either one would change the 7.
        EXPECT_EQ(S().table.Command(c, code, &value, 4, &value, 4, 0), rariz::kErrUnknownCode);
        EXPECT_EQ(value, 7u);
    }
}

TEST_F(ServerTest, RequestsBeforeLogonAreRefused)
{
    KctlConnection c = Open();
    RequestBlock reply;
    EXPECT_EQ(S().Request(c, MakeRequest(80), reply), rariz::kErrNotLoggedOn);
    uint32_t value;
    // Commands, like requests, need a logon first.
    EXPECT_EQ(S().table.Command(c, 20, &value, 4, nullptr, 0, 0), rariz::kErrNotLoggedOn);
}

// Every malformed call gets an error, and nothing is written into the caller's buffers.
TEST_F(ServerTest, MalformedRequestBlocks)
{
    KctlConnection c = AliceConnection();
    // Command 0 takes the request block and its length first, then the reply area and its length.
    // Each case breaks exactly one of the five inputs.
    struct Case {
        const char* label;
        bool request;
        int32_t length1;
        bool reply;
        int32_t length2;
        uint16_t dataLength;
    } cases[] = {
        {"no request block", false, kRequestBlockSize, true, kRequestBlockSize, 0},
        {"short request block", true, kRequestBlockSize - 1, true, kRequestBlockSize, 0},
        {"negative request length", true, -1, true, kRequestBlockSize, 0},
        {"no reply area", true, kRequestBlockSize, false, kRequestBlockSize, 0},
        {"short reply area", true, kRequestBlockSize, true, 100, 0},
        {"negative reply length", true, kRequestBlockSize, true, -1, 0},
        {"data length beyond the block", true, kRequestBlockSize, true, kRequestBlockSize, 513},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        RequestBlock request = MakeRequest(80);
        // Only the "data length beyond the block" case sets a non-zero dataLength. The other cases
        // send request 80 as MakeRequest builds it.
        request.dataLength = k.dataLength;
        RequestBlock reply;
        memset(&reply, 0xCC, sizeof reply);
        EXPECT_EQ(S().table.Command(c, 0, k.request ? &request : nullptr, k.length1, k.reply ? &reply : nullptr,
                                    k.length2, 0),
                  rariz::kErrBadArgument);
        for (size_t i = 0; i < sizeof reply; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&reply)[i], 0xCC) << i;
    }
}

TEST_F(ServerTest, MalformedCommandsAndEntryBlocks)
{
    KctlConnection c = AliceConnection();
    char text[64];
    uint32_t path[2] = {8, 31};
    uint32_t shortSize[2] = {4, 31};
    uint32_t value = 0;
    struct Case {
        const char* label;
        uint32_t code;
        void* buffer1;
        int32_t length1;
        void* buffer2;
        int32_t length2;
    } cases[] = {
        {"path without block", 3, text, sizeof text, nullptr, 8},
        {"path block too short", 3, text, sizeof text, path, 4},
        {"path block with a small size word", 3, text, sizeof text, shortSize, 8},
        {"path without text area", 3, nullptr, 64, path, 8},
        {"path with an empty text area", 3, text, 0, path, 8},
        {"value without area", 20, nullptr, 4, nullptr, 0},
        {"value area too short", 21, &value, 2, nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(S().table.Command(c, k.code, k.buffer1, k.length1, k.buffer2, k.length2, 0), rariz::kErrBadArgument);
    }

    EXPECT_EQ(S().table.Logon(c, nullptr), rariz::kErrBadArgument);
    KctlLogonBlock shortLogon = {};
    shortLogon.size = 100;
    // A size of 100 must fall short of a full logon block, so the block is refused before any
    // field is read.
    EXPECT_EQ(S().table.Logon(c, &shortLogon), rariz::kErrBadArgument);
    EXPECT_EQ(S().table.Status(c, nullptr), rariz::kErrBadArgument);
    KctlStatusBlock shortStatus = {};
    shortStatus.size = 10;
    EXPECT_EQ(S().table.Status(c, &shortStatus), rariz::kErrBadArgument);
    // The refused status block must not be filled in, so its flags stay at their zero start.
    EXPECT_EQ(shortStatus.flags, 0u);
    EXPECT_EQ(S().table.Open(nullptr, 0), rariz::kErrBadArgument);
}

TEST_F(ServerTest, UnknownAndClosedConnectionsAreRefused)
{
    KctlConnection c = S().Open();
    ASSERT_EQ(S().Logon(c, kServer, "alice", "geheim", "AUTH"), rariz::kOk);
    EXPECT_EQ(S().table.Close(c), rariz::kOk);
    // A second Close of the same handle is refused, so the handle is gone after the first.
    EXPECT_EQ(S().table.Close(c), rariz::kErrBadConnection);

    // The closed handle, 0 and an arbitrary number must all be refused the same way by Request,
    // Logon and Status.
    for (KctlConnection stale : {c, KctlConnection(0), KctlConnection(123456789)}) {
        SCOPED_TRACE(stale);
        RequestBlock reply;
        EXPECT_EQ(S().Request(stale, MakeRequest(80), reply), rariz::kErrBadConnection);
        EXPECT_EQ(S().Logon(stale, kServer, "alice", "geheim", "AUTH"), rariz::kErrBadConnection);
        KctlStatusBlock status;
        EXPECT_EQ(S().Status(stale, status), rariz::kErrBadConnection);
    }
}

TEST_F(ServerTest, RequestLogHasALinePerCallAndNoPassword)
{
    TempFolder folder("log");
    std::string log = folder.Path() + "\\requests.log";
    // The log path is set through the environment after the server is loaded. It is cleared again
    // before the last request, which must then leave no line.
    SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", log.c_str());
    KctlConnection c = S().Open();
    S().Logon(c, kServer, "alice", "geheim", "AUTH");
    RequestBlock request = MakeRequest(80);
    request.paramA = 7;
    // C is logged as a signed number, so this value must appear as -241.
    request.paramC = static_cast<uint32_t>(-241);
    request.flags = 0x80;
    request.record = 42;
    RequestBlock reply;
    S().Request(c, request, reply);
    S().Request(c, MakeRequest(9999, 3), reply);
    uint32_t value;
    S().table.Command(c, 20, &value, 4, nullptr, 0, 0);
    // This second connection's number is not known to the test. Its failed logon is matched only
    // by the tail of its line.
    S().Logon(S().Open(), kServer, "alice", "falsch", "AUTH");
    S().table.Close(c);
    SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", nullptr);
    S().Request(c, MakeRequest(80), reply); // not logged any more

    std::string text = ReadFileText(log);
    char pid[32];
    snprintf(pid, sizeof pid, "pid=%lu ", static_cast<unsigned long>(GetCurrentProcessId()));
    std::string conn = "conn=" + std::to_string(c);
    const std::string expected[] = {
        pid + std::string("open ") + conn + " result=0x00000000",
        pid + std::string("logon ") + conn +
            " server=\"RZTEST\" user=\"alice\" mechanism=\"AUTH\" password=given result=0x00000000",
        pid + std::string("request ") + conn +
            " code=80 sub=0 S=0 A=7 B=0 C=-241 flags=0x80 uid=0 N=0 R=42 P=0 L=0 result=0x00000000",
        pid + std::string("request ") + conn +
            " code=9999 sub=3 S=0 A=0 B=0 C=0 flags=0x00 uid=0 N=0 R=0 P=0 L=0 result=0x80000006",
        pid + std::string("command ") + conn + " code=20 len1=4 len2=0 result=0x00000000",
        "mechanism=\"AUTH\" password=given result=0x80000005",
        pid + std::string("close ") + conn + " result=0x00000000",
    };
    // Each expected line is searched for after the end of the previous match, so the log must hold
    // them in this order.
    size_t at = 0;
    for (const std::string& line : expected) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\nlog:\n" << text;
        at = found + line.size();
    }
    // Neither password may appear anywhere in the log; a logon line only says "password=given".
    EXPECT_EQ(text.find("geheim"), std::string::npos);
    EXPECT_EQ(text.find("falsch"), std::string::npos);
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    // There are eight lines: the seven expected ones plus the open of the second connection. The
    // request after the variable was cleared must add none.
    EXPECT_EQ(lines, 8u) << text;
}

} // namespace
