// The dispatch table and the checks every call passes before its handler.
#include "dispatch.h"
#include "codes.h"
#include "faults.h"
#include "handlers_records.h"
#include "handlers_users.h"
#include "records.h"
#include "requestlog.h"
#include <algorithm>
#include <cstring>
#include <new>

namespace rariz {

namespace {

const DispatchEntry kTable[] = {
    {Channel::Request, 17, Needs::Logon, RequestGetLong},
    {Channel::Request, 19, Needs::Logon, RequestCalculate},
    {Channel::Request, 24, Needs::Logon, RequestSystemPath},
    {Channel::Request, 80, Needs::Logon, RequestServerInfo},
    {Channel::Command, 3, Needs::Logon, CommandSystemPath},
    {Channel::Command, 20, Needs::Logon, CommandSessionValue},
    {Channel::Command, 21, Needs::Logon, CommandLogonValue},
    // users, files and jobs
    {Channel::Request, 23, Needs::Logon, RequestApiPath},
    {Channel::Request, 81, Needs::User, RequestUserName},
    {Channel::Request, 82, Needs::Logon, RequestGroupName},
    {Channel::Request, 87, Needs::User, RequestUserOptions},
    {Channel::Request, 90, Needs::User, RequestRenameFile},
    {Channel::Request, 121, Needs::Logon, RequestGroupOptions},
    {Channel::Request, 180, Needs::Logon, RequestSetWorkingFolder},
    {Channel::Request, 181, Needs::Logon, RequestGetWorkingFolder},
    {Channel::Request, 196, Needs::Logon, RequestEffectiveRights},
    {Channel::Request, 197, Needs::Logon, RequestRemoteFile},
    {Channel::Command, 16, Needs::Logon, CommandMessageTracking},
    {Channel::Request, 21, Needs::User, RequestTempFileName},
    {Channel::Request, 25, Needs::User, RequestRandomJob},
    {Channel::Request, 100, Needs::Logon, RequestCheckNameLength},
    {Channel::Request, 150, Needs::User, RequestDeleteFaxFiles},
    // end of users, files and jobs
    // records, lists and directories
    {Channel::Request, 8, Needs::User, RequestHoldRecord},
    {Channel::Request, 9, Needs::User, RequestDeleteRecord},
    {Channel::Request, 11, Needs::User, RequestSetStatus},
    {Channel::Request, 14, Needs::User, RequestSwapHoldRecord},
    {Channel::Request, 18, Needs::User, RequestSetBits},
    {Channel::Request, 32, Needs::Logon, RequestRecordNumbers},
    {Channel::Request, 35, Needs::Logon, RequestEmptyList},
    {Channel::Request, 36, Needs::Logon, RequestDirectory},
    {Channel::Request, 37, Needs::User, RequestMoveEntry},
    {Channel::Request, 55, Needs::Logon, RequestEmptyList},
    {Channel::Request, 58, Needs::Logon, RequestEmptyList},
    {Channel::Request, 85, Needs::User, RequestAddDistrib},
    {Channel::Request, 86, Needs::Logon, RequestGetDistrib},
    {Channel::Request, 89, Needs::Logon, RequestNoChanges},
    {Channel::Request, 120, Needs::Logon, RequestNoChanges},
    {Channel::Request, 160, Needs::Logon, RequestGetRecord},
    {Channel::Request, 161, Needs::User, RequestPutRecord},
    {Channel::Request, 164, Needs::Logon, RequestGetRecord},
    {Channel::Request, 165, Needs::User, RequestPutRecord},
    {Channel::Request, 166, Needs::User, RequestSetStatus},
    {Channel::Command, 4, Needs::Logon, CommandEnterFolder},
    {Channel::Command, 6, Needs::Logon, CommandReadRecord},
    {Channel::Command, 7, Needs::Logon, CommandReadRecord},
    {Channel::Command, 8, Needs::Logon, CommandParentFolder},
    {Channel::Command, 9, Needs::User, CommandWriteEntry},
    {Channel::Command, 10, Needs::User, CommandDeleteEntry},
    {Channel::Command, 12, Needs::Logon, CommandFolderRecord},
    {Channel::Command, 15, Needs::User, CommandCopyEntry},
    {Channel::Command, 19, Needs::Logon, CommandSetFolder},
    {Channel::Request, 33, Needs::Logon, RequestCheckSearch},
    {Channel::Request, 38, Needs::Logon, RequestShowRecords},
    {Channel::Request, 59, Needs::User, RequestPrintJob},
    {Channel::Request, 60, Needs::Logon, RequestScreen},
    // end of records, lists and directories
};

const DispatchEntry* Find(Channel channel, uint32_t code)
{
    for (const DispatchEntry& e : kTable)
        if (e.channel == channel && e.code == code) return &e;
    return nullptr;
}

// The calls that read, change or add single records, and those that touch no file, may use the record
// files kept open for them. Any other call closes those before it runs, as it may remove a folder or
// replace a file, and after it, so that what it changed itself (the jobs it ran, say) stays open no longer
// than the call. The working folder and a folder's rights are the session's state and a look at
// attributes; a client moves the working folder between the reads and changes of each item, and asks
// the directory request for things of its own (which answer nothing) as it saves one.
class KeptFilesScope {
public:
    KeptFilesScope(const DispatchEntry* entry, const RequestBlock* request)
        : m_keeps(entry && (entry->handler == RequestGetRecord || entry->handler == CommandReadRecord ||
                            entry->handler == RequestPutRecord || entry->handler == CommandWriteEntry ||
                            entry->handler == RequestSetWorkingFolder || entry->handler == RequestGetWorkingFolder ||
                            entry->handler == RequestEffectiveRights ||
                            (entry->handler == RequestDirectory && request && !DirectoryRequestRemoves(*request))))
    {
        if (!m_keeps) LetGoOfKeptRecordFiles();
    }
    ~KeptFilesScope()
    {
        if (!m_keeps) LetGoOfKeptRecordFiles();
    }
    KeptFilesScope(const KeptFilesScope&) = delete;
    KeptFilesScope& operator=(const KeptFilesScope&) = delete;

private:
    bool m_keeps;
};

KctlResult Run(Session& session, uint32_t code, void* buffer1, int32_t length1, void* buffer2, int32_t length2,
               std::string& described)
{
    if (code != 0) {
        const DispatchEntry* entry = Find(Channel::Command, code);
        KeptFilesScope keptFiles(entry, nullptr);
        if (!entry) return kErrUnknownCode;
        if (!session.LoggedOn()) return kErrNotLoggedOn;
        if (entry->needs == Needs::User && !session.HasUser()) return kErrNoUser;
        if (const uint32_t refused = InjectedFault(true, code)) return refused;
        Call call{session, code, buffer1, length1, buffer2, length2, nullptr, nullptr};
        return entry->handler(call);
    }

    // A request needs its whole block, and room for a whole reply block.
    if (!buffer1 || length1 < kRequestBlockSize || !buffer2 || length2 < kRequestBlockSize) return kErrBadArgument;
    RequestBlock request;
    memcpy(&request, buffer1, sizeof request);
    described = DescribeRequest(request);
    const DispatchEntry* entry = Find(Channel::Request, request.request);
    KeptFilesScope keptFiles(entry, &request);
    if (!entry) return kErrUnknownCode;
    if (!session.LoggedOn()) return kErrNotLoggedOn;
    if (entry->needs == Needs::User && !session.HasUser()) return kErrNoUser;
    // Requests 85 and 86 carry a 900-byte record in one longer block; any other data ends in the block.
    int32_t dataRoom = kRequestDataSize;
    if ((request.request == 85 || request.request == 86) && length1 > kRequestBlockSize)
        dataRoom = length1 - static_cast<int32_t>(offsetof(RequestBlock, data));
    if (request.dataLength > dataRoom) return kErrBadArgument;
    if (const uint32_t refused = InjectedFault(false, request.request)) return refused;

    // The reply starts as the request with no data; every reply carries the connection's user id.
    RequestBlock reply = request;
    reply.dataLength = 0;
    memset(reply.data, 0, sizeof reply.data);
    reply.userId = session.userId;
    Call call{session, 0, buffer1, length1, buffer2, length2, &request, &reply};
    KctlResult result = entry->handler(call);
    if (result == kOk) memcpy(buffer2, &reply, sizeof reply);
    return result;
}

} // namespace

KctlResult Dispatch(KctlConnection connection, uint32_t code, void* buffer1, int32_t length1, void* buffer2,
                    int32_t length2)
{
    std::string described;
    KctlResult result;
    try {
        std::shared_ptr<Session> session = FindSession(connection);
        if (!session) {
            result = kErrBadConnection;
        } else {
            std::lock_guard<std::mutex> guard(session->lock);
            result = Run(*session, code, buffer1, length1, buffer2, length2, described);
        }
    } catch (...) {
        result = kErrInternal;
    }
    if (RequestLogEnabled()) {
        char head[96];
        if (code == 0 && !described.empty())
            snprintf(head, sizeof head, "request conn=%llu ", static_cast<unsigned long long>(connection));
        else
            snprintf(head, sizeof head, "command conn=%llu code=%lu len1=%ld len2=%ld",
                     static_cast<unsigned long long>(connection), static_cast<unsigned long>(code),
                     static_cast<long>(length1), static_cast<long>(length2));
        char tail[32];
        snprintf(tail, sizeof tail, " result=0x%08lX", static_cast<unsigned long>(result));
        LogLine(head + described + tail);
    }
    return result;
}

void SetReplyData(RequestBlock& reply, const void* data, size_t length)
{
    length = std::min(length, sizeof reply.data);
    memcpy(reply.data, data, length);
    reply.dataLength = static_cast<uint16_t>(length);
}

void SetReplyText(RequestBlock& reply, const std::string& text)
{
    size_t length = std::min(text.size(), sizeof reply.data - 1);
    memcpy(reply.data, text.data(), length);
    reply.data[length] = 0;
    reply.dataLength = static_cast<uint16_t>(length + 1);
}

void CopyTextOut(void* buffer, int32_t length, const std::string& text)
{
    if (!buffer || length <= 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(length) - 1);
    memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = 0;
}

} // namespace rariz
