// Logon handles of the flat API: opening, lending an account's connection, closing, and the send of
// one request block.
#include "apihandle.h"
#include "changecount.h"
#include <algorithm>
#include <cstring>

namespace knapi {

// Set by every OpenApiSession that gets as far as the server text, before the logon itself runs,
// so a failed logon also leaves its text here; CopyField keeps at most 79 characters plus the
// terminator.
char SharedServerName[80];

namespace {

// Read and written without a lock: a logon stores it, QBGetLastError reads it.
volatile LONG g_lastError = 0;

// Loaded by every handle that opens its own connection; handles made by KNAccountToHandle take the
// module of their account instead.
const char kTransportLibrary[] = "RARIZ32.DLL";

ApiHandle* AllocateHandle()
{
    // HEAP_ZERO_MEMORY starts every field at zero, so a handle whose library never loaded has a
    // null library and PendingSession's destructor frees nothing extra.
    return static_cast<ApiHandle*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ApiHandle)));
}

void FreeHandle(ApiHandle* handle) { HeapFree(GetProcessHeap(), 0, handle); }

// Copies at most length characters of text and as many as the field holds, always terminated.
void CopyField(char* field, size_t capacity, const char* text, size_t length)
{
    // The copy is cut to capacity - 1 so the terminator always fits: with capacity 8 and length
    // 12, seven characters are copied and field[7] becomes 0.
    if (length > capacity - 1) length = capacity - 1;
    memcpy(field, text, length);
    field[length] = 0;
}

// Owns what a logon in progress has opened; whatever is still held when it ends is given back.
class PendingSession {
public:
    PendingSession() : m_handle(AllocateHandle()) {}
    // Runs on every early return of OpenApiSession; after release() it finds no handle and does
    // nothing. Close runs before FreeLibrary, while the library that filled the function table is
    // still loaded.
    ~PendingSession()
    {
        if (!m_handle) return;
        AccountTransport& t = m_handle->transport;
        if (m_opened) t.table.Close(t.connection);
        if (t.library) FreeLibrary(t.library);
        FreeHandle(m_handle);
    }
    PendingSession(const PendingSession&) = delete;
    PendingSession& operator=(const PendingSession&) = delete;

    ApiHandle* get() const { return m_handle; }
    void setOpened() { m_opened = true; }
    // Hands the finished handle to the caller; from here on the session gives nothing back.
    ApiHandle* release()
    {
        ApiHandle* h = m_handle;
        m_handle = nullptr;
        return h;
    }

private:
    ApiHandle* m_handle;
    bool m_opened = false;
};

// Loads the library, fills the function table and opens a connection.
bool OpenTransport(PendingSession& session)
{
    AccountTransport& t = session.get()->transport;
    t.library = LoadLibraryA(kTransportLibrary);
    if (!t.library) return false;
    auto query = reinterpret_cast<KctlQueryProc>(reinterpret_cast<void*>(GetProcAddress(t.library, "KctlQuery")));
    if (!query) return false;
    // The table's size and options are set before KctlQuery fills in the rest; a nonzero answer
    // from the query or from Open counts as failure.
    t.table.size = sizeof(KctlFunctionTable);
    t.table.loginOptions = 0;
    if (query(&t.table) != 0) return false;
    if (t.table.Open(&t.connection, 0) != 0) return false;
    // Marked only after Open succeeded, so the destructor never closes a connection that was never
    // opened.
    session.setOpened();
    return true;
}

} // namespace

// The exchange makes the store a single interlocked write; readers take whatever value was written
// last.
void SetApiLastError(uint32_t result) { InterlockedExchange(&g_lastError, static_cast<LONG>(result)); }

uint32_t GetApiLastError() { return static_cast<uint32_t>(g_lastError); }

ApiHandle* OpenApiSession(const char* server)
{
    PendingSession session;
    if (!session.get()) return nullptr;
    if (!OpenTransport(session)) return nullptr;

    // One byte longer than SharedServerName, so a profile value that does not fit is cut at the
    // copy below.
    char configured[81] = {};
    if (!server || !*server) {
        GetPrivateProfileStringA("COMMON", "Server", "", configured, sizeof configured, "ZARVO.INI");
        if (!configured[0]) return nullptr;
        server = configured;
    }
    CopyField(SharedServerName, sizeof SharedServerName, server, strlen(server));

    KctlLogonBlock block = {};
    block.size = sizeof block;
    // Text before the first backslash is the server, the rest the user: "host\bob" gives server
    // "host" (slash - server = 4 characters) and user "bob"; without a backslash the user field
    // stays empty.
    if (const char* slash = strchr(server, '\\')) {
        CopyField(block.server, sizeof block.server, server, static_cast<size_t>(slash - server));
        CopyField(block.user, sizeof block.user, slash + 1, strlen(slash + 1));
    } else {
        CopyField(block.server, sizeof block.server, server, strlen(server));
    }

    AccountTransport& t = session.get()->transport;
    KctlResult result = t.table.Logon(t.connection, &block);
    // Stored on success too, so QBGetLastError reads 0 after a good logon.
    SetApiLastError(result);
    if (result != 0) return nullptr;
    return session.release();
}

ApiHandle* KNAccountToHandle(const AccountTransport* account)
{
    if (!account) return nullptr;
    ApiHandle* handle = AllocateHandle();
    if (!handle) return nullptr;
    // The whole transport is copied, table, connection, library and server info together. The lock
    // is made here because no other step makes it for this handle, and it must exist before
    // QBGetServerInfo takes it.
    handle->transport = *account;
    InitializeCriticalSection(&handle->lock);
    QBGetServerInfo(handle, &handle->transport.serverInfo, sizeof(ServerInfo));
    return handle;
}

void KNReleaseHandle(ApiHandle* handle)
{
    if (!handle) return;
    // Only the lock and the memory go; the connection and the library still belong to the account.
    DeleteCriticalSection(&handle->lock);
    FreeHandle(handle);
}

ServerInfo* GetServerInfoBlock(ApiHandle* handle) { return handle ? &handle->transport.serverInfo : nullptr; }

uint16_t GetServerVersion(ApiHandle* handle) { return handle ? handle->transport.serverInfo.version : 0; }

ApiLock::ApiLock(ApiHandle* handle) : m_handle(handle)
{
    if (m_handle) EnterCriticalSection(&m_handle->lock);
}

ApiLock::~ApiLock()
{
    if (m_handle) LeaveCriticalSection(&m_handle->lock);
}

// The reply lands in the handle's own reply block, one block long.
KctlResult SendRequestBlock(ApiHandle& handle) { return SendRequestBlock(handle, &handle.reply, kRequestBlockSize); }

KctlResult SendRequestBlock(ApiHandle& handle, void* reply, int32_t replyLength)
{
    AccountTransport& t = handle.transport;
    // Every command is counted before it is sent, whether or not it succeeds.
    CountTransportCommand();
    return t.table.Command(t.connection, 0, &handle.request, kRequestBlockSize, reply, replyLength, 0);
}

} // namespace knapi

using knapi::ApiHandle;

extern "C" {

ApiHandle* __stdcall QBInitQApiA(const char* server)
{
    ApiHandle* handle = knapi::OpenApiSession(server);
    if (!handle) return nullptr;
    // OpenApiSession leaves the lock uninitialised; it has to exist before QBGetServerInfo, which
    // runs under it.
    InitializeCriticalSection(&handle->lock);
    QBGetServerInfo(handle, &handle->transport.serverInfo, sizeof(ServerInfo));
    return handle;
}

// The flat API has no wide logon.
ApiHandle* __stdcall QBInitQApiW(const wchar_t*) { return nullptr; }

void __stdcall QBCloseApi(ApiHandle* handle)
{
    if (!handle) return;
    knapi::AccountTransport& t = handle->transport;
    // Closes the handle's connection and unloads its library before the lock and the memory are
    // freed.
    t.table.Close(t.connection);
    if (t.library) FreeLibrary(t.library);
    DeleteCriticalSection(&handle->lock);
    knapi::FreeHandle(handle);
}

DWORD __stdcall QBGetLastError(void) { return knapi::GetApiLastError(); }

// Request 80. The reply holds at most one block of data: a caller that asks for more gets the rest
// zero-filled rather than whatever lies behind the reply.
int __stdcall QBGetServerInfo(ApiHandle* handle, void* buffer, int size)
{
    if (!handle) return 0;
    // A negative size counts as 0, so nothing is copied or cleared.
    size_t wanted = size > 0 ? static_cast<size_t>(size) : 0;
    size_t available = std::min(wanted, static_cast<size_t>(kRequestDataSize));
    bool ok = knapi::RequestTransaction(
        handle,
        [](RequestBlock& request, const RequestBlock&) {
            request.request = 80;
            request.subCode = 0;
            request.flags = 0;
        },
        [&](const RequestBlock& reply) {
            memcpy(buffer, reply.data, available);
            // Only bytes past the reply's data are cleared: with size above kRequestDataSize the
            // first kRequestDataSize bytes come from the reply and the rest become 0.
            memset(static_cast<char*>(buffer) + available, 0, wanted - available);
        });
    // After a failed send the whole requested size is cleared, so the caller never sees part of an
    // earlier reply.
    if (!ok) memset(buffer, 0, wanted);
    return ok ? 1 : 0;
}

} // extern "C"
