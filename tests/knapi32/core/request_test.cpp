// The flat API's logon handles and the request transaction, against a fake transport library that
// records every call and answers from a script.
#include "core/apihandle.h"
#include "../faketransport/fakefixture.h"
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace knapi;
using testsupport::IniKeyGuard;

namespace {

// The connection value the fake hands out at open. It fills the whole pointer width, and later
// checks compare the logon, request and close connections with it, so any step that cut or altered
// the value would fail.
const KctlConnection kConnection =
    static_cast<KctlConnection>(sizeof(void*) == 8 ? 0x1122334455667788ull : 0x55667788u);

// Looks only among the modules already in the process, without loading anything. It therefore
// tells whether logon left the library loaded, or whether close or a failure unloaded it.
bool TransportLoaded() { return GetModuleHandleA("RARIZ32.DLL") != nullptr; }

// Fixture for the logon and transaction tests. Each test starts with the fake's connection value
// set and the API's last error cleared.
class RequestTest : public FakeTransportTest {
protected:
    void SetUp() override
    {
        FakeTransportTest::SetUp();
        // Every open of the fake returns kConnection, so the checks on logonConnection,
        // closedConnection and each request's connection all compare with one known value.
        s_state->connectionValue = kConnection;
        // Starts from last error 0, so a test can tell whether the call under test changed it.
        SetApiLastError(0);
    }
    void TearDown() override
    {
        FakeTransportTest::TearDown();
        // Checked after the base teardown, so every test, failing logons included, must have
        // released the library by then.
        EXPECT_FALSE(TransportLoaded()) << "a test left the transport library loaded";
    }

    // A logged-on handle whose server-information request is already recorded as request 0.
    ApiHandle* Open()
    {
        ApiHandle* h = QBInitQApiA("srv\\alice");
        EXPECT_NE(h, nullptr);
        // Logon itself sends the server-information request, so a fresh handle has exactly one
        // recorded request. Later tests count their own requests from there.
        EXPECT_EQ(Fake().requestCount, 1);
        return h;
    }
};

// Runs a transaction that sets nothing but what the fill does and copies nothing out.
template <typename Fill>
bool Send(ApiHandle* h, Fill fill)
{
    // The empty copy-out keeps the reply out of view; only the return value says whether the
    // transaction succeeded.
    return RequestTransaction(h, fill, [](const RequestBlock&) {});
}

} // namespace

TEST_F(RequestTest, LogonSplitsTheServerText)
{
    // The rows exercise the splitting rule. The text splits at the first backslash only, each part
    // is cut to 79 characters, and SharedServerName keeps the whole text cut to 79. In the last
    // row the user part becomes 79 b's, while the shared name is "s", a backslash and 77 b's.
    const std::string a100(100, 'a'), b100(100, 'b');
    struct Case {
        const char* label;
        std::string text;
        std::string server, user, shared;
    } cases[] = {
        {"server only", "srv", "srv", "", "srv"},
        {"server and user", "srv\\alice", "srv", "alice", "srv\\alice"},
        {"only the first backslash splits", "srv\\alice\\x", "srv", "alice\\x", "srv\\alice\\x"},
        {"empty server part", "\\alice", "", "alice", "\\alice"},
        {"long server text is cut to 79", a100, a100.substr(0, 79), "", a100.substr(0, 79)},
        {"long user part is cut to 79", "s\\" + b100, "s", b100.substr(0, 79), ("s\\" + b100).substr(0, 79)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Runs the fixture's set-up again for each row, so the counters checked below, such as
        // closeCalls being 1, count this row's logon alone.
        SetUp();
        ApiHandle* h = QBInitQApiA(c.text.c_str());
        ASSERT_NE(h, nullptr);
        // The function table goes to KctlQuery with its own size in the size field. The login
        // options and the open's reserved value both go out as 0.
        EXPECT_EQ(Fake().tableSize, sizeof(KctlFunctionTable));
        EXPECT_EQ(Fake().loginOptions, 0u);
        EXPECT_EQ(Fake().openReserved, 0u);
        EXPECT_EQ(Fake().logonConnection, kConnection);
        const KctlLogonBlock& b = Fake().logon;
        // The logon block travels with the fixed size 908. A named logon sends empty password and
        // mechanism texts, unlike the anonymous logon used for another server's directory.
        EXPECT_EQ(b.size, 908u);
        EXPECT_EQ(std::string(b.server), c.server);
        EXPECT_EQ(std::string(b.user), c.user);
        EXPECT_STREQ(b.password, "");
        EXPECT_STREQ(b.mechanism, "");
        EXPECT_EQ(std::string(SharedServerName), c.shared);
        EXPECT_EQ(QBGetLastError(), 0u);
        EXPECT_TRUE(TransportLoaded());

        // Close hands the same connection back exactly once and unloads the library that logon
        // loaded.
        QBCloseApi(h);
        EXPECT_EQ(Fake().closeCalls, 1);
        EXPECT_EQ(Fake().closedConnection, kConnection);
        EXPECT_FALSE(TransportLoaded());
    }
}

TEST_F(RequestTest, LogonWithoutServerReadsZarvoIni)
{
    // With the key set, both a NULL and an empty server text fall back to it. The value read from
    // the file splits just as a given text does.
    IniKeyGuard key("COMMON", "Server");
    key.Set("inisrv\\bob");
    for (const char* arg : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(arg ? "empty text" : "NULL");
        SetUp();
        ApiHandle* h = QBInitQApiA(arg);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(Fake().logon.server, "inisrv");
        EXPECT_STREQ(Fake().logon.user, "bob");
        EXPECT_STREQ(SharedServerName, "inisrv\\bob");
        QBCloseApi(h);
    }
}

TEST_F(RequestTest, FailedLogonGivesBackWhatItOpened)
{
    IniKeyGuard key("COMMON", "Server");
    key.Set(nullptr);
    // A last error set before the call. Rows whose logon is never attempted must leave it
    // unchanged.
    const DWORD kEarlier = 0x1234;
    // Each row fails at a different step; whatever was opened before that step must be closed, and
    // nothing after it may be called. With no Server key, the connection is opened and closed
    // without a logon. A failing KctlQuery opens nothing, and a failing open closes nothing. A
    // refused logon closes the connection and sets the last error to the refusal code, e.g. 5.
    struct Case {
        const char* label;
        const char* server;
        KctlResult query, open, logon;
        int opens, closes, logons;
        DWORD lastError; // only a logon attempt changes it
    } cases[] = {
        {"no Server key in ZARVO.INI", nullptr, 0, 0, 0, 1, 1, 0, kEarlier},
        {"KctlQuery fails", "srv", 7, 0, 0, 0, 0, 0, kEarlier},
        {"open fails", "srv", 0, 3, 0, 1, 0, 0, kEarlier},
        {"logon refused with 5", "srv\\alice", 0, 0, 5, 1, 1, 1, 5},
        {"logon refused with a transport code", "srv", 0, 0, 0x80000013u, 1, 1, 1, 0x80000013u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // Set after SetUp, which clears the error, so an unchanged kEarlier shows that the failed
        // step did not touch it.
        SetApiLastError(kEarlier);
        Fake().queryResult = c.query;
        Fake().openResult = c.open;
        Fake().logonResult = c.logon;
        EXPECT_EQ(QBInitQApiA(c.server), nullptr);
        EXPECT_EQ(Fake().queryCalls, 1);
        EXPECT_EQ(Fake().openCalls, c.opens);
        EXPECT_EQ(Fake().closeCalls, c.closes);
        EXPECT_EQ(Fake().logonCalls, c.logons);
        // No command is sent on any failure, not even the server-information request that a
        // successful logon makes.
        EXPECT_EQ(Fake().commandCalls, 0);
        EXPECT_EQ(QBGetLastError(), c.lastError);
        EXPECT_FALSE(TransportLoaded());
    }
}

TEST_F(RequestTest, LogonWithoutTransportLibraryFails)
{
    // Clearing the DLL search directory makes the load of the transport library fail. Logon then
    // gives up before KctlQuery and leaves the last error at 0.
    SetDllDirectoryA(nullptr);
    EXPECT_EQ(QBInitQApiA("srv"), nullptr);
    EXPECT_EQ(Fake().queryCalls, 0);
    EXPECT_EQ(QBGetLastError(), 0u);
}

TEST_F(RequestTest, HandleCarriesTheServerInformation)
{
    ApiHandle* h = Open();
    const FakeRecordedRequest& r = Fake().requests[0];
    // The server-information request goes out with command code 0 and 576 bytes each way, as
    // request 80 with sub-code and flags 0.
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.length1, 576);
    EXPECT_EQ(r.length2, 576);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.connection, kConnection);
    EXPECT_EQ(r.block.request, 80);
    EXPECT_EQ(r.block.subCode, 0);
    EXPECT_EQ(r.block.flags, 0);
    // The version and name come from the fake's server information, which the handle keeps from
    // logon.
    EXPECT_EQ(GetServerVersion(h), 2100);
    ASSERT_NE(GetServerInfoBlock(h), nullptr);
    EXPECT_STREQ(GetServerInfoBlock(h)->name, "KERNO1");
    QBCloseApi(h);

    // After close, the accessors are checked only with NULL, which gives NULL and 0.
    EXPECT_EQ(GetServerInfoBlock(nullptr), nullptr);
    EXPECT_EQ(GetServerVersion(nullptr), 0);
}

TEST_F(RequestTest, HandleWithoutServerInformationIsStillUsable)
{
    // A failed server-information request does not fail the logon. The handle keeps an all-zero
    // ServerInfo and version 0.
    Fake().serverInfoResult = 9;
    ApiHandle* h = Open();
    ASSERT_NE(h, nullptr);
    ServerInfo zero = {};
    EXPECT_EQ(memcmp(GetServerInfoBlock(h), &zero, sizeof zero), 0);
    EXPECT_EQ(GetServerVersion(h), 0);
    QBCloseApi(h);
}

TEST_F(RequestTest, NullAndWideCallsDoNothing)
{
    QBCloseApi(nullptr);
    // The wide entry gives no handle and, like the NULL calls, touches no transport function.
    EXPECT_EQ(QBInitQApiW(L"srv"), nullptr);
    bool filled = false;
    // With a NULL handle the transaction returns false before it calls the fill.
    EXPECT_FALSE(Send(nullptr, [&](RequestBlock&, const RequestBlock&) { filled = true; }));
    EXPECT_FALSE(filled);
    EXPECT_EQ(Fake().queryCalls + Fake().openCalls + Fake().closeCalls + Fake().commandCalls, 0);
}

TEST_F(RequestTest, FieldsARequestDoesNotSetKeepThePreviousValues)
{
    ApiHandle* h = Open();
    // The request block lives in the handle across transactions, so whatever one fill sets remains
    // for the next one.
    ASSERT_TRUE(Send(h, [](RequestBlock& q, const RequestBlock& last) {
        BeginRequest(q, last, 164, 7);
        q.paramC = static_cast<uint32_t>(-241);
        q.record = 5;
        q.flags = 0x80;
        memcpy(q.data, "abc", 4);
        q.dataLength = 4;
    }));
    // The next request sets only its code: the sub-code and everything else travel as they were.
    ASSERT_TRUE(Send(h, [](RequestBlock& q, const RequestBlock&) { q.request = 58; }));
    // Request 0 is logon's server information, 1 is the first send and 2 is the second.
    const RequestBlock& second = Sent(2);
    EXPECT_EQ(second.request, 58);
    EXPECT_EQ(second.subCode, 7);
    EXPECT_EQ(second.paramC, static_cast<uint32_t>(-241));
    EXPECT_EQ(second.record, 5u);
    EXPECT_EQ(second.flags, 0x80);
    EXPECT_STREQ(reinterpret_cast<const char*>(second.data), "abc");
    EXPECT_EQ(second.dataLength, 4);
    // No fill ever set the header bytes, and they are still all zero.
    for (uint8_t byte : second.header) EXPECT_EQ(byte, 0);
    QBCloseApi(h);
}

TEST_F(RequestTest, UserIdOfTheLastReplyGoesIntoTheNextRequest)
{
    ApiHandle* h = Open();
    // Two replies are queued in order: the first answers the first send, the second answers the
    // next request.
    RequestBlock reply = {};
    reply.userId = 0x01020304;
    Script(0, reply);
    reply.userId = 0x0A0B0C0D;
    Script(0, reply);
    ASSERT_TRUE(Send(h, [](RequestBlock& q, const RequestBlock& last) { BeginRequest(q, last, 17, 5); }));
    ASSERT_TRUE(Send(h, [](RequestBlock& q, const RequestBlock& last) {
        BeginRequest(q, last, 17, 8);
        q.flags = 0x81;
    }));
    // BeginRequest copies the previous reply's user id into the new request, so the second send
    // carries 0x01020304 from the first reply.
    EXPECT_EQ(Sent(2).userId, 0x01020304u);

    // The server information keeps the user id the block holds, not the last reply's, and clears the flags.
    char info[218];
    // Request 80 sends the user id already in the block, 0x01020304 from the second send, and
    // ignores the 0x0A0B0C0D of the reply just before. It also resets the flags from 0x81 to 0.
    ASSERT_EQ(QBGetServerInfo(h, info, sizeof info), 1);
    EXPECT_EQ(Sent(3).request, 80);
    EXPECT_EQ(Sent(3).subCode, 0);
    EXPECT_EQ(Sent(3).userId, 0x01020304u);
    EXPECT_EQ(Sent(3).flags, 0);
    QBCloseApi(h);
}

TEST_F(RequestTest, ReplyIsCopiedOutOnlyAfterSuccess)
{
    // Reply results: 0 succeeds, while both a plain refusal code and a transport code fail.
    struct Case {
        const char* label;
        KctlResult result;
        bool ok;
    } cases[] = {
        {"success", 0, true},
        {"refused", 1, false},
        {"transport code", 0x80000005u, false},
    };
    ApiHandle* h = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RequestBlock reply = {};
        reply.paramA = 42;
        Script(c.result, reply);
        uint32_t seen = 0;
        bool copied = false;
        EXPECT_EQ(RequestTransaction(
                      h, [](RequestBlock& q, const RequestBlock& last) { BeginRequest(q, last, 17, 1); },
                      [&](const RequestBlock& r) {
                          copied = true;
                          seen = r.paramA;
                      }),
                  c.ok);
        EXPECT_EQ(copied, c.ok);
        // The copy-out runs only after success, so seen keeps its starting 0 in the failing rows.
        EXPECT_EQ(seen, c.ok ? 42u : 0u);
    }
    QBCloseApi(h);
}

TEST_F(RequestTest, ServerInformationCopiesWhatTheCallerAsksFor)
{
    ApiHandle* h = Open();
    // Row example: asking for 600 bytes copies the 218 bytes of server information, zeroes the
    // next 382 and leaves bytes 600 to 699 at 0xCC. A failed request zero-fills the whole
    // requested size and returns 0.
    struct Case {
        const char* label;
        bool nullHandle;
        KctlResult result;
        int size;
        int expected;
        int copied;  // bytes of the server information
        int zeroed;  // bytes after them set to 0; the rest of the buffer stays 0xCC
    } cases[] = {
        {"whole block", false, 0, 218, 1, 218, 0},
        {"first bytes only", false, 0, 10, 1, 10, 0},
        {"more than a reply holds", false, 0, 600, 1, 218, 600 - 218},
        {"failed request zero-fills", false, 4, 218, 0, 0, 218},
        {"NULL handle leaves the buffer", true, 0, 218, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The result applies to the server-information request that QBGetServerInfo sends on each
        // call.
        Fake().serverInfoResult = c.result;
        unsigned char buffer[700];
        memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(QBGetServerInfo(c.nullHandle ? nullptr : h, buffer, c.size), c.expected);
        // Rows with copied 0 compare zero bytes, which always match.
        EXPECT_EQ(memcmp(buffer, &Fake().serverInfo, c.copied), 0);
        for (int i = c.copied; i < c.copied + c.zeroed; ++i) ASSERT_EQ(buffer[i], 0) << "at " << i;
        for (int i = c.copied + c.zeroed; i < static_cast<int>(sizeof buffer); ++i)
            ASSERT_EQ(buffer[i], 0xCC) << "at " << i;
    }
    QBCloseApi(h);
}

namespace {

// Whether another thread can take the handle's lock at this moment.
struct LockProbe {
    ApiHandle* handle = nullptr;
    // Over all commands the fake runs while the hook is installed, these count how often another
    // thread found the handle's lock taken and how often it found it free.
    int heldDuringCommand = 0;
    int freeDuringCommand = 0;
};

struct TryLockArg {
    ApiHandle* handle;
    bool free;
};

// The probe must run on another thread. A critical section can be re-entered by the thread that
// owns it, so a try from the calling thread would always succeed.
DWORD WINAPI TryLockThread(void* p)
{
    TryLockArg* a = static_cast<TryLockArg*>(p);
    a->free = TryEnterCriticalSection(&a->handle->lock) != 0;
    // Gives the lock back at once, so the probe never leaves the handle locked.
    if (a->free) LeaveCriticalSection(&a->handle->lock);
    return 0;
}

bool LockFreeForOtherThread(ApiHandle* h)
{
    TryLockArg arg = {h, false};
    HANDLE thread = CreateThread(nullptr, 0, TryLockThread, &arg, 0, nullptr);
    // Waits for the thread to end, so that arg on this stack stays valid and its result is final
    // before it is read.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return arg.free;
}

void ProbeLock(void* context)
{
    // Called by the fake during each command, while the transaction is waiting on the transport.
    LockProbe* probe = static_cast<LockProbe*>(context);
    if (LockFreeForOtherThread(probe->handle))
        probe->freeDuringCommand++;
    else
        probe->heldDuringCommand++;
}

} // namespace

TEST_F(RequestTest, LockIsHeldAroundTheCommand)
{
    ApiHandle* h = Open();
    LockProbe probe;
    probe.handle = h;
    // From here on, the fake calls ProbeLock inside each command, with the probe as context.
    Fake().duringCommand = ProbeLock;
    Fake().context = &probe;

    ASSERT_TRUE(Send(h, [](RequestBlock& q, const RequestBlock& last) { BeginRequest(q, last, 17, 1); }));
    char info[218];
    QBGetServerInfo(h, info, sizeof info);
    Fake().serverInfoResult = 2;
    QBGetServerInfo(h, info, sizeof info); // a failed request leaves the lock as well
    // One Send and two server-information requests, the second of them failing, make three
    // commands, and the lock was held in each.
    EXPECT_EQ(probe.heldDuringCommand, 3);
    EXPECT_EQ(probe.freeDuringCommand, 0);
    // Once the transactions have returned, the lock is free again.
    EXPECT_TRUE(LockFreeForOtherThread(h));

    // An exception from the caller's own code leaves the lock too.
    EXPECT_THROW(Send(h, [](RequestBlock&, const RequestBlock&) { throw std::runtime_error("fill"); }),
                 std::runtime_error);
    // The fill throws before any command is sent, and the lock is still given back as the
    // exception leaves the transaction.
    EXPECT_TRUE(LockFreeForOtherThread(h));
    // Cleared before close, so no later command runs the probe.
    Fake().duringCommand = nullptr;
    QBCloseApi(h);
}

TEST_F(RequestTest, AccountHandleBorrowsTheConnection)
{
    // What the account holds after its own logon.
    AccountTransport account = {};
    // Plays the account's own logon: it loads the library, fetches the function table and opens a
    // connection, and the test keeps all three until its end.
    account.library = LoadLibraryA("RARIZ32.DLL");
    ASSERT_NE(account.library, nullptr);
    auto query = reinterpret_cast<KctlQueryProc>(reinterpret_cast<void*>(GetProcAddress(account.library, "KctlQuery")));
    ASSERT_NE(query, nullptr);
    // The table's size field is set before KctlQuery fills it, as logon does.
    account.table.size = sizeof account.table;
    ASSERT_EQ(query(&account.table), 0u);
    ASSERT_EQ(account.table.Open(&account.connection, 0), 0u);
    // A version the fake never reports. A handle that reused the account's copy instead of
    // fetching anew would show 1111.
    account.serverInfo.version = 1111;

    struct Case {
        const char* label;
        KctlResult infoResult;
        uint16_t version; // fetched anew, not the account's copy
    } cases[] = {
        {"server information fetched", 0, 2100},
        {"failed fetch leaves it zeroed", 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Fake().serverInfoResult = c.infoResult;
        int before = Fake().requestCount;
        // Builds a handle on the account's library and connection; it sends exactly one
        // server-information request on that connection.
        ApiHandle* h = KNAccountToHandle(&account);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetServerVersion(h), c.version);
        EXPECT_EQ(h->transport.library, account.library);
        ASSERT_EQ(Fake().requestCount, before + 1);
        EXPECT_EQ(Fake().requests[before].connection, kConnection);
        // The new handle's lock starts out free.
        EXPECT_TRUE(LockFreeForOtherThread(h));
        KNReleaseHandle(h);
        // Releasing the borrowed handle closes no connection and leaves the library loaded, so the
        // account's own close and free below still work.
        EXPECT_EQ(Fake().closeCalls, 0);
        EXPECT_TRUE(TransportLoaded());
    }
    KNReleaseHandle(nullptr);
    EXPECT_EQ(KNAccountToHandle(nullptr), nullptr);

    // The account closes its own connection and frees its library reference. TearDown then
    // requires the library to be unloaded.
    account.table.Close(account.connection);
    FreeLibrary(account.library);
}

// The server name of the last logon belongs to the process that made it: it must not lie in a section
// that all processes loading the library share. The tests link the library's own objects, so their
// image places it as the DLL does.
TEST(RequestModule, SharedServerNameIsPerProcess)
{
    // Walks the test executable's PE headers, from the DOS header's e_lfanew to the NT headers and
    // their section table, to find the section whose address range holds SharedServerName.
    auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    // Offset of the variable from the image base, comparable with each section's VirtualAddress
    // and size.
    uintptr_t rva = reinterpret_cast<uintptr_t>(SharedServerName) - reinterpret_cast<uintptr_t>(base);
    const IMAGE_SECTION_HEADER* holder = nullptr;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        if (rva >= section[i].VirtualAddress && rva < section[i].VirtualAddress + section[i].Misc.VirtualSize)
            holder = &section[i];
    }
    ASSERT_NE(holder, nullptr);
    // The failure message names the section. Section names are at most 8 bytes and not always
    // terminated, so strnlen bounds the read.
    EXPECT_EQ(holder->Characteristics & IMAGE_SCN_MEM_SHARED, 0u)
        << std::string(reinterpret_cast<const char*>(holder->Name), strnlen(reinterpret_cast<const char*>(holder->Name), 8));
}
