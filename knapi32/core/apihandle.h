// The logon handle of the flat API and the one transaction that every request to the server runs.
//
// A handle either owns a connection of its own (QBInitQApiA) or borrows the connection of an account
// (KNAccountToHandle). Requests on one handle are serialised by its lock; the request block is never
// cleared, so a request sets only the fields it needs and the rest travel as the last request left them.
#pragma once
#include "kctl.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

// The transport part of a logged-on account, in the order the account keeps it, so that a handle can
// take it over in one copy.
struct AccountTransport {
    KctlFunctionTable table;
    KctlConnection connection;
    HMODULE library;         // "RARIZ32.DLL"
    ServerInfo serverInfo;   // reply data of request 80
};

struct ApiHandle {
    AccountTransport transport;
    RequestBlock request;
    RequestBlock reply;      // the handle's own reply area, directly after the request
    uint8_t spare[256];      // no request uses it
    CRITICAL_SECTION lock;   // re-entrant; held from filling the request to copying out the reply
};

// The whole server text of the last flat logon ("server" or "server\user"), which the account's
// re-logon uses in place of the server it was given. It is per process: the server one process logged
// on to says nothing about another process's account.
extern char SharedServerName[80];

// The result of the most recent logon attempt of the flat API or of an account; 0 after success.
void SetApiLastError(uint32_t result);
uint32_t GetApiLastError();

// Makes a handle and logs it on, without its lock and without the server information. A NULL or empty
// server reads ZARVO.INI [COMMON] Server; "server\user" names a user. NULL after any failure, with
// everything it opened closed again.
ApiHandle* OpenApiSession(const char* server);

// A handle that shares an account's connection and library; NULL when no memory is left. Release it
// with KNReleaseHandle before the account closes its connection.
ApiHandle* KNAccountToHandle(const AccountTransport* account);
void KNReleaseHandle(ApiHandle* handle);

ServerInfo* GetServerInfoBlock(ApiHandle* handle);
uint16_t GetServerVersion(ApiHandle* handle);

// Holds the handle's lock for its lifetime, on every path out.
class ApiLock {
public:
    explicit ApiLock(ApiHandle* handle);
    ~ApiLock();
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;

private:
    ApiHandle* m_handle;
};

// The usual opening of a request: its code and sub-code, flags 0 and the user id of the last reply.
inline void BeginRequest(RequestBlock& request, const RequestBlock& lastReply, uint16_t code, uint16_t subCode)
{
    request.request = code;
    request.subCode = subCode;
    request.flags = 0;
    request.userId = lastReply.userId;
}

// Sends the handle's request block with command code 0. The reply goes into the handle's reply block,
// or into the caller's area where a request answers with more than one block. The caller holds the
// handle's lock.
KctlResult SendRequestBlock(ApiHandle& handle);
KctlResult SendRequestBlock(ApiHandle& handle, void* reply, int32_t replyLength);

// The transaction of every request: under the handle's lock, fill(request, lastReply) sets the
// request's fields, the block is sent, and only on success copyOut(reply) takes what the caller wants.
// Returns false for a NULL handle or a failed send; the caller decides its failure value and output.
// Callers that read the reply also after a failure hold an ApiLock around this call; the lock is
// re-entrant.
template <typename Fill, typename CopyOut>
bool RequestTransaction(ApiHandle* handle, Fill&& fill, CopyOut&& copyOut)
{
    if (!handle) return false;
    ApiLock lock(handle);
    fill(handle->request, static_cast<const RequestBlock&>(handle->reply));
    if (SendRequestBlock(*handle) != 0) return false;
    copyOut(static_cast<const RequestBlock&>(handle->reply));
    return true;
}

} // namespace knapi

// Flat exports.
extern "C" {
knapi::ApiHandle* __stdcall QBInitQApiA(const char* server);
knapi::ApiHandle* __stdcall QBInitQApiW(const wchar_t* server);
void __stdcall QBCloseApi(knapi::ApiHandle* handle);
DWORD __stdcall QBGetLastError(void);
int __stdcall QBGetServerInfo(knapi::ApiHandle* handle, void* buffer, int size);
}
