// A transport library for tests: every entry records its call in the test's state and answers from
// the test's script.
#include "fakestate.h"
#include <cstring>

namespace {

// The test's state for the length of one call; a fake loaded without a test answers 0 to everything.
class StateView {
public:
    // The mapping name carries the process id, so the fake finds the state of the test in its own
    // process. If opening or mapping fails, m_view stays null and falls back to the zeroed
    // m_local, whose writes are lost with the object.
    StateView()
    {
        char name[64];
        FakeStateMappingName(name, sizeof name);
        m_mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (m_mapping) m_view = static_cast<FakeTransportState*>(MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!m_view) {
            memset(&m_local, 0, sizeof m_local);
            m_view = &m_local;
        }
    }
    // Only a mapped view is unmapped. Closing this handle leaves the mapping alive while the test
    // holds its own handle.
    ~StateView()
    {
        if (m_view != &m_local) UnmapViewOfFile(m_view);
        if (m_mapping) CloseHandle(m_mapping);
    }
    FakeTransportState* operator->() const { return m_view; }
    FakeTransportState& operator*() const { return *m_view; }

private:
    HANDLE m_mapping = nullptr;
    FakeTransportState* m_view = nullptr;
    FakeTransportState m_local;
};

KctlResult KCTLAPI FakeOpen(KctlConnection* connection, uint32_t reserved)
{
    StateView s;
    s->openCalls++;
    s->openReserved = reserved;
    if (s->openResult != 0) return s->openResult;
    *connection = s->connectionValue;
    return 0;
}

KctlResult KCTLAPI FakeClose(KctlConnection connection)
{
    StateView s;
    s->closeCalls++;
    s->closedConnection = connection;
    return 0;
}

KctlResult KCTLAPI FakeLogon(KctlConnection connection, KctlLogonBlock* block)
{
    StateView s;
    s->logonCalls++;
    s->logonConnection = connection;
    s->logon = *block;
    return s->logonResult;
}

// requestCount counts every call, but only indices 0 to 63 get a record. buffer1 is read as a
// block only for code 0.
KctlResult KCTLAPI FakeCommand(KctlConnection connection, uint32_t code, void* buffer1, int32_t length1,
                               void* buffer2, int32_t length2, uint32_t reserved)
{
    StateView s;
    s->commandCalls++;
    int index = s->requestCount++;
    const RequestBlock& request = *static_cast<const RequestBlock*>(buffer1);
    if (index < kFakeRecordedRequests) {
        FakeRecordedRequest& r = s->requests[index];
        r.code = code;
        r.length1 = length1;
        r.length2 = length2;
        r.reserved = reserved;
        r.connection = connection;
        if (code == 0 && length1 >= kRequestBlockSize) r.block = request;
        // The tail copy is capped at kFakeTailSize: a length1 of the block size plus 3000 stores
        // only the first 1472 extra bytes.
        if (code == 0 && length1 > kRequestBlockSize) {
            int extra = length1 - kRequestBlockSize;
            memcpy(r.tail, static_cast<const uint8_t*>(buffer1) + kRequestBlockSize, extra < kFakeTailSize ? extra : kFakeTailSize);
        }
    }
    // The hook runs after recording and before the reply is chosen, so script changes it makes
    // already shape this reply.
    if (s->duringCommand) s->duringCommand(s->context);
    if (code != 0) return 0;

    RequestBlock reply = {};
    uint8_t tail[kFakeTailSize] = {};
    KctlResult result = 0;
    // Request 80 does not consume a scripted reply, so scripts count only the other code-0
    // requests.
    if (request.request == 80) {
        result = s->serverInfoResult;
        reply.request = 80;
        reply.userId = s->serverInfoUserId;
        reply.dataLength = kServerInfoSize;
        memcpy(reply.data, &s->serverInfo, sizeof s->serverInfo);
    } else {
        // Other requests take the scripted replies in order; once they run out, 0 and an empty reply.
        if (s->scriptedCount > 0) {
            result = s->scripted[0].result;
            reply = s->scripted[0].reply;
            memcpy(tail, s->scripted[0].tail, sizeof tail);
            // Popping shifts every later slot down one. With scriptedCount 2, the third such
            // command gets result 0 and a zeroed reply.
            memmove(&s->scripted[0], &s->scripted[1], sizeof(FakeScriptedReply) * (kFakeScriptedReplies - 1));
            s->scriptedCount--;
        }
    }
    // The reply is cut to buffer2: a length2 of 100 gets only the block's first 100 bytes. Beyond
    // the block size, the scripted tail follows.
    if (buffer2 && length2 > 0) memcpy(buffer2, &reply, length2 < kRequestBlockSize ? length2 : kRequestBlockSize);
    if (buffer2 && length2 > kRequestBlockSize) {
        int extra = length2 - kRequestBlockSize;
        memcpy(static_cast<uint8_t*>(buffer2) + kRequestBlockSize, tail, extra < kFakeTailSize ? extra : kFakeTailSize);
    }
    return result;
}

KctlResult KCTLAPI FakeStatus(KctlConnection, KctlStatusBlock* block)
{
    StateView s;
    s->statusCalls++;
    s->statusSize = block->size;
    if (s->statusResult != 0) return s->statusResult;
    block->backend = s->statusBackend;
    return 0;
}

} // namespace

extern "C" {

// Size and login options are recorded first, and a scripted queryResult wins over the size check,
// so no entry is filled.
KctlResult KCTLAPI KctlQuery(KctlFunctionTable* table)
{
    StateView s;
    s->queryCalls++;
    s->tableSize = table->size;
    s->loginOptions = table->loginOptions;
    if (s->queryResult != 0) return s->queryResult;
    if (table->size < sizeof(KctlFunctionTable)) return 1; // a table without room for our entries
    table->Open = FakeOpen;
    table->Close = FakeClose;
    table->Logon = FakeLogon;
    table->Command = FakeCommand;
    table->Status = FakeStatus;
    return 0;
}

// Opens no state view, so it is neither scripted nor recorded.
KctlResult KCTLAPI KctlAuthenticate(KctlConnection, const char*, const char*) { return 0; }

} // extern "C"
