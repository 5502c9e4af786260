// The object library's flat API against the embedded server: the library is found by name the way the
// object library loads it, and the request log shows what went over the interface.
#include "accounts.h"
#include "codes.h"
#include "fixture.h"
#include "share.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace rztest;

namespace {

// Signatures of the flat exports as this test calls them, all stdcall; the handle that InitProc
// returns is passed to the others.
typedef void*(__stdcall* InitProc)(const char*);
typedef void(__stdcall* CloseProc)(void*);
typedef DWORD(__stdcall* LastErrorProc)(void);
typedef int(__stdcall* ServerInfoProc)(void*, void*, int);

class FlatApiTest : public ObjectLibraryTest {
protected:
    FlatApiTest() : ObjectLibraryTest("flat") {}
    void SetUp() override
    {
        ObjectLibraryTest::SetUp();
        // A fatal failure in the base SetUp leaves m_knapi unusable, so binding is skipped.
        if (HasFatalFailure()) return;
        m_init = Bind<InitProc>(m_knapi, "QBInitQApiA");
        m_close = Bind<CloseProc>(m_knapi, "QBCloseApi");
        m_lastError = Bind<LastErrorProc>(m_knapi, "QBGetLastError");
        m_serverInfo = Bind<ServerInfoProc>(m_knapi, "QBGetServerInfo");
        ASSERT_TRUE(m_init && m_close && m_lastError && m_serverInfo);
    }

    InitProc m_init = nullptr;
    CloseProc m_close = nullptr;
    LastErrorProc m_lastError = nullptr;
    ServerInfoProc m_serverInfo = nullptr;
};

TEST_F(FlatApiTest, LogonOfAKnownUserAndTheServerInformation)
{
    // The logon text is the server name, a backslash and the user; no password is passed, so the
    // logon relies on TrustFlatLogon.
    void* handle = m_init("RZTEST\\alice");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(m_lastError(), 0u);
    ServerInfo info;
    // Filling with 0xCC makes any field the call leaves unwritten fail the comparisons that
    // follow.
    memset(&info, 0xCC, sizeof info);
    // The export returns 1 on success and is given the buffer size so that it stays within the
    // buffer.
    ASSERT_EQ(m_serverInfo(handle, &info, sizeof info), 1);
    EXPECT_EQ(info.version, 2105);
    EXPECT_STREQ(info.name, kServer);
    m_close(handle);

    std::string text = ReadFileText(m_log);
    const char* expected[] = {
        "query size=",
        "open conn=",
        "logon conn=",
        " server=\"RZTEST\" user=\"alice\" mechanism=\"\" password=empty result=0x00000000",
        "request conn=",
        " code=80 sub=0 ",
        " flags=0x00 uid=0 ",
        "result=0x00000000",
        "request conn=",
        " code=80 sub=0 ", // QBGetServerInfo asks again, keeping the user id field as it was
        "close conn=",
    };
    // Each piece is searched for from the end of the previous match, so the log must contain them
    // in this order, with anything in between.
    size_t at = 0;
    for (const char* piece : expected) {
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\nlog:\n" << text;
        at = found + strlen(piece);
    }
}

TEST_F(FlatApiTest, RefusedLogonReportsTheServersCode)
{
    struct Case {
        const char* label;
        const char* server;
        DWORD lastError;
    } cases[] = {
        {"unknown user", "RZTEST\\carol", rariz::kErrRefused},
        {"server without share", "RZUNSET\\alice", rariz::kErrNoServer},
    };
    // This server name has no RootDir for the length of the test, which gives the no-server error;
    // the guard puts the key back afterwards.
    IniKeyGuard unset("KNWIN, RZUNSET", "RootDir");
    unset.Set(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A refused logon returns no handle, and the reason is read through the last-error export.
        EXPECT_EQ(m_init(c.server), nullptr);
        EXPECT_EQ(m_lastError(), c.lastError);
    }
    std::string text = ReadFileText(m_log);
    // carol is refused by the server after a logon attempt, so her attempt is logged with a
    // failing result.
    EXPECT_NE(text.find("user=\"carol\" mechanism=\"\" password=empty result=0x80000005"), std::string::npos) << text;
    // Neither failed logon is followed by a request in the log.
    EXPECT_EQ(text.find("request conn="), std::string::npos) << "no request after a refused logon";
}

} // namespace
