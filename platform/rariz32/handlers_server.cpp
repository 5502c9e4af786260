// Requests about the server and the connection itself: server information, long values, system paths.
#include "codes.h"
#include "dispatch.h"
#include <cstring>

namespace rariz {

namespace {

// Long values (request 17) the server answers with something other than 0.
const uint32_t kLongMessageTracking = 5;
const uint32_t kLongMinClientVersion = 8;

bool ReadU32(const void* buffer, int32_t length, size_t offset, uint32_t& value)
{
    if (!buffer || length < 0 || static_cast<size_t>(length) < offset + 4) return false;
    memcpy(&value, static_cast<const uint8_t*>(buffer) + offset, 4);
    return true;
}

bool WriteU32(void* buffer, int32_t length, uint32_t value)
{
    if (!buffer || length < 4) return false;
    memcpy(buffer, &value, 4);
    return true;
}

} // namespace

KctlResult RequestServerInfo(Call& call)
{
    ServerInfo info = {};
    info.version = call.session.config.version;
    strncpy(info.name, call.session.server.c_str(), sizeof info.name - 1);
    SetReplyData(*call.reply, &info, sizeof info);
    return kOk;
}

KctlResult RequestGetLong(Call& call)
{
    uint32_t value = 0;
    switch (call.request->subCode) {
    case kLongMessageTracking: value = 0; break; // no message tracking on this server
    case kLongMinClientVersion: value = call.session.config.minClientVersion; break;
    default: value = 0; break; // a feature the server does not offer
    }
    SetReplyData(*call.reply, &value, sizeof value);
    return kOk;
}

KctlResult RequestSystemPath(Call& call)
{
    std::string path = call.session.share->SystemPath(call.request->subCode);
    if (path.empty()) return kErrUnknownCode;
    SetReplyText(*call.reply, path);
    return kOk;
}

// Buffer 2 is {u32 size 8, u32 path code}; the text goes into buffer 1.
KctlResult CommandSystemPath(Call& call)
{
    uint32_t size = 0, code = 0;
    if (!ReadU32(call.buffer2, call.length2, 0, size) || size < 8 || !ReadU32(call.buffer2, call.length2, 4, code) ||
        !call.buffer1 || call.length1 <= 0)
        return kErrBadArgument;
    std::string path = call.session.share->SystemPath(code);
    if (path.empty()) return kErrUnknownCode;
    CopyTextOut(call.buffer1, call.length1, path);
    return kOk;
}

// The connection's number, which tells processes and connections apart in the request log.
KctlResult CommandSessionValue(Call& call)
{
    return WriteU32(call.buffer1, call.length1, static_cast<uint32_t>(call.session.id)) ? kOk : kErrBadArgument;
}

// The value a client reads after a logon answered 0x80000013; this server never answers so, so 0.
KctlResult CommandLogonValue(Call& call) { return WriteU32(call.buffer1, call.length1, 0) ? kOk : kErrBadArgument; }

} // namespace rariz
