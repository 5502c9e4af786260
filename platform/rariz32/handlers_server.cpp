// Requests about the server and the connection itself: server information, long values, system paths.
#include "codes.h"
#include "dispatch.h"
#include "recurrenceengine.h"
#include <cstring>

namespace rariz {

namespace {

// Long values (request 17) the server answers with something other than 0.
const uint32_t kLongMessageTracking = 5;
const uint32_t kLongMinClientVersion = 8;
// Calculations on two values (request 19).
const uint32_t kCalcAppointmentDay = 11;
// How far the calculation looks for a day of the pattern: a yearly pattern on the 29th of February
// meets its day within eight years; no pattern that has a day at all lies further out.
const uint32_t kCalcSearchDays = 9 * 366;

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

namespace {

// The first day of a recurrence pattern (the packed word in A) from the day of B on, with the series
// taken to begin on that day: the start that a series which is to begin on or after B really gets.
// The reply is that day's midnight with the time of day of B, or 0 when the pattern has no day in
// reach (it does not expand, or it never recurs).
uint32_t FirstPatternDay(uint32_t word, uint32_t from)
{
    if (!knapi::IsExpandablePattern(word)) return 0;
    const uint32_t timeOfDay = from % knapi::kDay;
    uint64_t day = knapi::MidnightOf(from);
    for (uint32_t n = 0; n < kCalcSearchDays && day < knapi::kClockEnd; ++n, day += knapi::kDay)
        if (knapi::IsOccurrenceDay(word, from, 0, knapi::kNoEnd, static_cast<uint32_t>(day), 0)) {
            uint64_t at = day + timeOfDay;
            return at < knapi::kClockEnd ? static_cast<uint32_t>(at) : 0;
        }
    return 0;
}

} // namespace

KctlResult RequestCalculate(Call& call)
{
    if (call.request->subCode != kCalcAppointmentDay) return kErrUnknownCode;
    uint32_t value = FirstPatternDay(call.request->paramA, call.request->paramB);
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
