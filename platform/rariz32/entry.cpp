// The library's entries: KctlQuery hands out the function table, the table's entries and
// KctlAuthenticate check their arguments and pass on to the sessions and the dispatch table.
#include "codes.h"
#include "dispatch.h"
#include "kctl.h"
#include "logon.h"
#include "records.h"
#include "requestlog.h"
#include "session.h"
#include <cstdio>
#include <cstring>

using namespace rariz;

namespace {

std::string Field(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

std::string ConnectionText(KctlConnection connection)
{
    char text[32];
    snprintf(text, sizeof text, "conn=%llu", static_cast<unsigned long long>(connection));
    return text;
}

std::string ResultText(KctlResult result)
{
    char text[32];
    snprintf(text, sizeof text, " result=0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// Every entry answers with a code; nothing that goes wrong inside may cross the DLL boundary.
template <typename Body>
KctlResult Guarded(Body&& body)
{
    try {
        return body();
    } catch (...) {
        return kErrInternal;
    }
}

KctlResult KCTLAPI ServerOpen(KctlConnection* connection, uint32_t reserved)
{
    KctlResult result = Guarded([&]() -> KctlResult {
        if (!connection) return kErrBadArgument;
        *connection = OpenSession();
        return kOk;
    });
    if (RequestLogEnabled())
        LogLine("open " + ConnectionText(connection && result == kOk ? *connection : 0) + ResultText(result));
    return result;
}

KctlResult KCTLAPI ServerClose(KctlConnection connection)
{
    LetGoOfKeptRecordFiles();
    KctlResult result = Guarded([&]() -> KctlResult { return CloseSession(connection) ? kOk : kErrBadConnection; });
    if (RequestLogEnabled()) LogLine("close " + ConnectionText(connection) + ResultText(result));
    return result;
}

KctlResult KCTLAPI ServerLogon(KctlConnection connection, KctlLogonBlock* block)
{
    std::string described;
    KctlResult result = Guarded([&]() -> KctlResult {
        if (!block || block->size < sizeof(KctlLogonBlock)) return kErrBadArgument;
        LogonRequest request;
        request.server = Field(block->server, sizeof block->server);
        request.user = Field(block->user, sizeof block->user);
        request.password = Field(block->password, sizeof block->password);
        request.mechanism = Field(block->mechanism, sizeof block->mechanism);
        described = " server=" + QuoteField(block->server, sizeof block->server) +
                    " user=" + QuoteField(block->user, sizeof block->user) +
                    " mechanism=" + QuoteField(block->mechanism, sizeof block->mechanism) +
                    " password=" + (request.password.empty() ? "empty" : "given");
        std::shared_ptr<Session> session = FindSession(connection);
        if (!session) return kErrBadConnection;
        std::lock_guard<std::mutex> guard(session->lock);
        return LogonSession(*session, request);
    });
    if (RequestLogEnabled()) LogLine("logon " + ConnectionText(connection) + described + ResultText(result));
    return result;
}

KctlResult KCTLAPI ServerCommand(KctlConnection connection, uint32_t code, void* buffer1, int32_t length1,
                                 void* buffer2, int32_t length2, uint32_t reserved)
{
    return Dispatch(connection, code, buffer1, length1, buffer2, length2);
}

KctlResult KCTLAPI ServerStatus(KctlConnection connection, KctlStatusBlock* block)
{
    KctlResult result = Guarded([&]() -> KctlResult {
        if (!block || block->size < sizeof(KctlStatusBlock)) return kErrBadArgument;
        std::shared_ptr<Session> session = FindSession(connection);
        if (!session) return kErrBadConnection;
        std::lock_guard<std::mutex> guard(session->lock);
        // Paths are handed out in local form, never as ServerPath texts: backend word 0.
        block->backend = 0;
        // Bit 0 only where a password was checked; a trusted logon is known but not authenticated.
        block->flags = session->kind == LogonKind::Password ? 1u : 0u;
        return kOk;
    });
    if (RequestLogEnabled()) LogLine("status " + ConnectionText(connection) + ResultText(result));
    return result;
}

} // namespace

extern "C" {

KctlResult KCTLAPI KctlQuery(KctlFunctionTable* table)
{
    KctlResult result = Guarded([&]() -> KctlResult {
        // A table too small for this build's entries (a 32-bit caller's table in a 64-bit process) is refused.
        if (!table || table->size < sizeof(KctlFunctionTable)) return kErrBadArgument;
        table->Open = ServerOpen;
        table->Close = ServerClose;
        table->Logon = ServerLogon;
        table->Command = ServerCommand;
        table->Status = ServerStatus;
        return kOk;
    });
    if (RequestLogEnabled()) {
        char text[64];
        snprintf(text, sizeof text, "query size=%lu options=0x%lX", table ? static_cast<unsigned long>(table->size) : 0ul,
                 table ? static_cast<unsigned long>(table->loginOptions) : 0ul);
        LogLine(text + ResultText(result));
    }
    return result;
}

KctlResult KCTLAPI KctlAuthenticate(KctlConnection connection, const char* user, const char* password)
{
    KctlResult result = Guarded([&]() -> KctlResult {
        if (!user || !password) return kErrBadArgument;
        std::shared_ptr<Session> session = FindSession(connection);
        if (!session) return kErrBadConnection;
        std::lock_guard<std::mutex> guard(session->lock);
        // The logon block holds at most 79 characters a field; longer texts never name a user.
        return AuthenticateSession(*session, Field(user, 80), Field(password, 80));
    });
    if (RequestLogEnabled())
        LogLine("authenticate " + ConnectionText(connection) + " user=" + (user ? QuoteField(user, 80) : "NULL") +
                ResultText(result));
    return result;
}

} // extern "C"
