// A test fixture around the fake transport library: it owns the fake's state, puts the fake on the
// DLL search path and logs a handle on.
#pragma once
#include "core/apihandle.h"
#include "fakestate.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

class FakeTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char name[64];
        FakeStateMappingName(name, sizeof name);
        s_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FakeTransportState), name);
        ASSERT_NE(s_mapping, nullptr);
        s_state = static_cast<FakeTransportState*>(MapViewOfFile(s_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(s_state, nullptr);
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, sizeof path);
        char* slash = strrchr(path, '\\');
        ASSERT_NE(slash, nullptr);
        strcpy(slash + 1, "faketransport");
        FakeFolder() = path;
        // The embedded server RARIZ32.DLL lies beside the test executable, and the application's folder
        // is searched before SetDllDirectory's: leave it out, so only the fake's folder can supply it.
        ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32));
    }
    static void TearDownTestSuite()
    {
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        UnmapViewOfFile(s_state);
        CloseHandle(s_mapping);
        s_state = nullptr;
        s_mapping = nullptr;
    }

    void SetUp() override
    {
        memset(s_state, 0, sizeof *s_state);
        s_state->connectionValue = 0x5566;
        s_state->serverInfo.version = 2100;
        strcpy(s_state->serverInfo.name, "KERNO1");
        SetDllDirectoryA(FakeFolder().c_str());
    }
    void TearDown() override { SetDllDirectoryA(nullptr); }

    static std::string& FakeFolder()
    {
        static std::string folder;
        return folder;
    }

    FakeTransportState& Fake() { return *s_state; }
    const RequestBlock& Sent(int index) { return s_state->requests[index].block; }
    const RequestBlock& LastSent() { return s_state->requests[s_state->requestCount - 1].block; }

    void Script(KctlResult result, const RequestBlock& reply)
    {
        ASSERT_LT(Fake().scriptedCount, kFakeScriptedReplies);
        FakeScriptedReply& s = Fake().scripted[Fake().scriptedCount++];
        s.result = result;
        s.reply = reply;
        memset(s.tail, 0, sizeof s.tail);
    }

    knapi::ApiHandle* Open()
    {
        knapi::ApiHandle* h = QBInitQApiA("srv\\alice");
        EXPECT_NE(h, nullptr) << "last error " << QBGetLastError();
        return h;
    }

    static inline HANDLE s_mapping = nullptr;
    static inline FakeTransportState* s_state = nullptr;
};
