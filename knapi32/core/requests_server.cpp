// Request exports about the server, the user and the connection, with their wide forms.
#include "requestdata.h"
#include "requests.h"
#include "textconv.h"

using knapi::ApiHandle;
using knapi::ApiLock;
using knapi::RequestTransaction;

namespace {

// The wide forms hand the answer back in at most the caller's length in characters, terminated.
void AnsiAnswerToWide(wchar_t* buffer, int size, const char* answer)
{
    // With no buffer or a size of zero or less nothing is written, so the wide forms can still be
    // called just for their return value.
    if (!buffer || size <= 0) return;
    knapi::AnsiToWide(buffer, answer, size);
}

// The text argument of a wide form in the ANSI code page; NULL stays NULL.
class AnsiArg {
public:
    explicit AnsiArg(const wchar_t* text)
    {
        // Only a non-null text is converted, into m_text and bounded by its byte size. A null text
        // leaves m_ptr at nullptr, so the ANSI form receives NULL rather than an empty string.
        if (text) m_ptr = knapi::WideToAnsi(m_text, text, sizeof m_text);
    }
    const char* get() const { return m_ptr; }

private:
    // Fixed room of MAX_PATH bytes, so the converted argument never exceeds it whatever the length
    // of the wide text.
    char m_text[MAX_PATH] = {};
    const char* m_ptr = nullptr;
};

// Requests 21 and 25 share their form: a text out, a text back, and the reply's record word.
uint32_t TextAndName(ApiHandle* handle, uint16_t code, const char* text, char* buffer, int size)
{
    // Stays 0 unless the reply callback runs.
    uint32_t result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Unlike the path and user requests, this form starts from the previous block "last"
            // through BeginRequest, with a zero 16-bit parameter.
            knapi::BeginRequest(q, last, code, 0);
            knapi::PutText(q, 0, text);
        },
        [&](const RequestBlock& r) {
            // The caller's int size goes through ClampSize before it limits the raw copy of the
            // reply data.
            knapi::CopyReplyData(buffer, knapi::ClampSize(size), r);
            // The reply's record word, not a success flag, becomes the return value of both
            // exports.
            result = r.record;
        });
    return result;
}

// Request 100; the copy goes into a buffer of capacity bytes whatever length the caller names.
void CheckFileNameLen(ApiHandle* handle, char* buffer, size_t capacity, const char* name, int length)
{
    // Nothing is returned, so the caller sees the outcome only in the buffer.
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // The length is also the request's 16-bit parameter, so it is cut by the cast: 70000
            // goes out as 4464. The reply copy is limited to the smaller of ClampSize(length) and
            // capacity, so the wide form, passing 259, copies at most 259 bytes even for a length
            // of 1000.
            knapi::BeginRequest(q, last, 100, static_cast<uint16_t>(length));
            knapi::PutText(q, 0, name);
        },
        [&](const RequestBlock& r) { knapi::CopyReplyData(buffer, std::min(knapi::ClampSize(length), capacity), r); });
}

} // namespace

extern "C" {

int __stdcall QBGetApiPathA(ApiHandle* handle, int code, char* buffer, int size)
{
    // Without a handle, 0 comes back and the buffer is not touched.
    if (!handle) return 0;
    // Request 23 carries the caller's code as its 16-bit parameter. BeginKeepingUser ignores the
    // previous block, and the reply is copied as text.
    bool ok = RequestTransaction(
        handle, [&](RequestBlock& q, const RequestBlock&) { knapi::BeginKeepingUser(q, 23, static_cast<uint16_t>(code)); },
        [&](const RequestBlock& r) { knapi::CopyReplyText(buffer, knapi::ClampSize(size), r); });
    // A failed request empties the buffer, so the caller never reads a stale path.
    if (!ok) knapi::EmptyText(buffer, size);
    return ok ? 1 : 0;
}

int __stdcall QBGetApiPathW(ApiHandle* handle, int code, wchar_t* buffer, int size)
{
    // The answer is gathered in MAX_PATH ANSI bytes, so a longer path is already cut here,
    // whatever the wide size.
    char answer[MAX_PATH] = {};
    int result = QBGetApiPathA(handle, code, answer, sizeof answer);
    // With no handle the ANSI form returned early, so the wide buffer is left as it was.
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

// Copies the path with at most size bytes, terminator included, so that a cut path still ends.
int __stdcall QBGetSysPathA(ApiHandle* handle, int code, char* buffer, int size)
{
    if (!handle) return 0;
    // Same shape as QBGetApiPathA, but request 24.
    bool ok = RequestTransaction(
        handle, [&](RequestBlock& q, const RequestBlock&) { knapi::BeginKeepingUser(q, 24, static_cast<uint16_t>(code)); },
        [&](const RequestBlock& r) { knapi::CopyReplyText(buffer, knapi::ClampSize(size), r); });
    if (!ok) knapi::EmptyText(buffer, size);
    return ok ? 1 : 0;
}

int __stdcall QBGetSysPathW(ApiHandle* handle, int code, wchar_t* buffer, int size)
{
    char answer[MAX_PATH] = {};
    int result = QBGetSysPathA(handle, code, answer, sizeof answer);
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

int __stdcall QBGetServerNameA(ApiHandle* handle, char* buffer, int size)
{
    if (!handle) return 0;
    // The lock spans both the server-info request and the copy of its name field.
    ApiLock lock(handle);
    ServerInfo info;
    int result = QBGetServerInfo(handle, &info, sizeof info);
    if (buffer && size > 0) {
        // The copy is capped by the name field itself, through strnlen, and by size minus the
        // terminator. A 20-character name with size 8 gives 7 bytes and a terminating zero.
        size_t length = std::min(strnlen(info.name, sizeof info.name), static_cast<size_t>(size) - 1);
        memcpy(buffer, info.name, length);
        buffer[length] = 0;
    }
    // The status of QBGetServerInfo is handed back unchanged.
    return result;
}

int __stdcall QBGetServerNameW(ApiHandle* handle, wchar_t* buffer, int size)
{
    char answer[MAX_PATH] = {};
    int result = QBGetServerNameA(handle, answer, sizeof answer);
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

uint32_t __stdcall QBGetUserID(ApiHandle* handle)
{
    uint32_t id = 0;
    RequestTransaction(
        handle, [](RequestBlock& q, const RequestBlock&) { knapi::BeginKeepingUser(q, 80, 0); },
        [&](const RequestBlock& r) { id = r.userId; });
    return id;
}

uint32_t __stdcall QBGetUNameA(ApiHandle* handle, char* buffer, int size)
{
    if (!handle) return 0;
    // The user id comes from the reply also after a failure, so the reply must stay ours until read.
    ApiLock lock(handle);
    bool ok = RequestTransaction(
        handle,
        [](RequestBlock& q, const RequestBlock&) {
            // The block is filled in place rather than through BeginRequest or BeginKeepingUser,
            // with flags and userId cleared.
            q.request = 81;
            q.flags = 0;
            q.userId = 0;
        },
        [&](const RequestBlock& r) { knapi::CopyReplyData(buffer, knapi::ClampSize(size), r); });
    if (!ok) knapi::EmptyText(buffer, size);
    return handle->reply.userId;
}

uint32_t __stdcall QBGetUNameW(ApiHandle* handle, wchar_t* buffer, int size)
{
    if (!handle) return 0;
    ApiLock lock(handle);
    // An 80-byte answer limits the wide name to 79 characters.
    char answer[80] = {};
    uint32_t id = QBGetUNameA(handle, answer, sizeof answer);
    // Forces a terminator whatever the raw copy left in the last byte.
    answer[sizeof answer - 1] = 0;
    AnsiAnswerToWide(buffer, size, answer);
    return id;
}

int __stdcall QBGetGNameA(ApiHandle* handle, uint32_t group, char* buffer, int size)
{
    if (!handle) return 0;
    bool ok = RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock&) {
            q.request = 82;
            // The group number travels in paramC.
            q.paramC = group;
            q.userId = 0;
        },
        [&](const RequestBlock& r) { knapi::CopyReplyData(buffer, knapi::ClampSize(size), r); });
    if (!ok) knapi::EmptyText(buffer, size);
    return ok ? 1 : 0;
}

int __stdcall QBGetGNameW(ApiHandle* handle, uint32_t group, wchar_t* buffer, int size)
{
    char answer[80] = {};
    int result = QBGetGNameA(handle, group, answer, sizeof answer);
    answer[sizeof answer - 1] = 0;
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

int __stdcall QBGetUOptions(ApiHandle* handle, uint32_t* options)
{
    if (!handle) return 0;
    // Cleared first, so a failed request leaves 0 in the caller's variable.
    if (options) *options = 0;
    bool ok = RequestTransaction(
        handle,
        [](RequestBlock& q, const RequestBlock&) {
            q.request = 87;
            q.flags = 0;
            q.userId = 0;
        },
        [&](const RequestBlock& r) {
            // The options are the first 32-bit value of the reply data.
            if (options) *options = knapi::ReplyU32(r, 0);
        });
    return ok ? 1 : 0;
}

uint32_t __stdcall QBGetGOptions(ApiHandle* handle, uint32_t group)
{
    uint32_t options = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock&) {
            q.request = 121;
            q.flags = 0;
            q.paramC = group;
        },
        [&](const RequestBlock& r) { options = knapi::ReplyU16(r, 0); });
    return options;
}

int __stdcall QBGetCWDA(ApiHandle* handle, char* buffer, int size)
{
    if (!handle) return 0;
    // Request 181 has no parameter, and the reply data is copied raw rather than as text.
    bool ok = RequestTransaction(
        handle, [](RequestBlock& q, const RequestBlock&) { knapi::BeginKeepingUser(q, 181, 0); },
        [&](const RequestBlock& r) { knapi::CopyReplyData(buffer, knapi::ClampSize(size), r); });
    if (!ok) knapi::EmptyText(buffer, size);
    return 0;
}

int __stdcall QBGetCWDW(ApiHandle* handle, wchar_t* buffer, int size)
{
    char answer[MAX_PATH] = {};
    int result = QBGetCWDA(handle, answer, sizeof answer);
    answer[sizeof answer - 1] = 0;
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

int __stdcall QBSetCWDA(ApiHandle* handle, const char* path)
{
    // A null path sends nothing. The wide form reaches this check too, since AnsiArg turns a null
    // wide path into NULL.
    if (!path) return 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock&) {
            knapi::BeginKeepingUser(q, 180, 0);
            knapi::PutText(q, 0, path);
        },
        [](const RequestBlock&) {});
    return 0;
}

int __stdcall QBSetCWDW(ApiHandle* handle, const wchar_t* path)
{
    AnsiArg ansi(path);
    return QBSetCWDA(handle, ansi.get());
}

int __stdcall QBGetTransportInfo(ApiHandle* handle, uint32_t* backend)
{
    // The transport is asked directly through its Status entry, without any request block. A
    // missing entry counts as failure.
    if (!handle || !handle->transport.table.Status) return 0;
    KctlStatusBlock block = {};
    // The block is zeroed and its size filled in before the call, so the transport gets the
    // structure's size.
    block.size = sizeof block;
    // A non-zero status means failure and leaves the caller's backend variable untouched.
    if (handle->transport.table.Status(handle->transport.connection, &block) != 0) return 0;
    if (backend) *backend = block.backend;
    return 1;
}

uint32_t __stdcall QBGetTempFileNameA(ApiHandle* handle, const char* prefix, char* buffer, int size)
{
    return TextAndName(handle, 21, prefix, buffer, size);
}

uint32_t __stdcall QBGetTempFileNameW(ApiHandle* handle, const wchar_t* prefix, wchar_t* buffer, int size)
{
    AnsiArg ansi(prefix);
    char answer[MAX_PATH] = {};
    // A null prefix reaches the ANSI form as NULL through AnsiArg.
    uint32_t result = QBGetTempFileNameA(handle, ansi.get(), answer, sizeof answer);
    answer[sizeof answer - 1] = 0;
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

uint32_t __stdcall QBCreateRandomJOBA(ApiHandle* handle, const char* text, char* buffer, int size)
{
    return TextAndName(handle, 25, text, buffer, size);
}

uint32_t __stdcall QBCreateRandomJOBW(ApiHandle* handle, const wchar_t* text, wchar_t* buffer, int size)
{
    AnsiArg ansi(text);
    char answer[MAX_PATH] = {};
    uint32_t result = QBCreateRandomJOBA(handle, ansi.get(), answer, sizeof answer);
    answer[sizeof answer - 1] = 0;
    if (handle) AnsiAnswerToWide(buffer, size, answer);
    return result;
}

void __stdcall QBCheckFileNameLenA(ApiHandle* handle, char* buffer, const char* name, int length)
{
    // The capacity passed is ClampSize(length) itself, so the limit inside CheckFileNameLen comes
    // to that same value.
    CheckFileNameLen(handle, buffer, knapi::ClampSize(length), name, length);
}

void __stdcall QBCheckFileNameLenW(ApiHandle* handle, wchar_t* buffer, const wchar_t* name, int length)
{
    // Without a handle the wide buffer is not touched.
    if (!handle) return;
    AnsiArg ansi(name);
    char answer[MAX_PATH] = {};
    // One byte less than the zeroed answer is offered, so the 260th byte always stays a
    // terminator.
    CheckFileNameLen(handle, answer, sizeof answer - 1, ansi.get(), length);
    // The caller's length also serves as the character count of the wide buffer.
    AnsiAnswerToWide(buffer, length, answer);
}

int __stdcall QBRenameFile(ApiHandle* handle, const knapi::RenameRecord* record)
{
    int accepted = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 90, 0);
            // The record is sent as a whole, sizeof RenameRecord bytes.
            knapi::PutData(q, 0, record, sizeof(knapi::RenameRecord));
        },
        [&](const RequestBlock& r) { accepted = r.shortParam == 0 ? 1 : 0; });
    return accepted;
}

uint32_t __stdcall KNGetEffectiveRights(ApiHandle* handle, const char* path, uint32_t value)
{
    uint32_t rights = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 196, 0);
            q.paramA = 0;
            // paramA goes out cleared with the caller's value in paramB, and the reply's paramA is
            // the rights returned.
            q.paramB = value;
            knapi::PutText(q, 0, path);
        },
        [&](const RequestBlock& r) { rights = r.paramA; });
    return rights;
}

} // extern "C"
