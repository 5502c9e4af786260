// Request exports on the server's records and lists: system records and their parts, status and bits,
// record-number listings, searches, name lists, printers, distribution records and single numbers.
#include "requestdata.h"
#include "requests.h"
#include "textconv.h"

using knapi::ApiHandle;
using knapi::ApiLock;
using knapi::RequestTransaction;

namespace {

// Keeps the low 16 bits for the block's 16-bit fields, so -1 becomes 65535.
uint16_t Low16(int value) { return static_cast<uint16_t>(value); }

// Requests 8, 9 and 14 name a record and nothing else.
void RecordOnly(ApiHandle* handle, uint16_t code, int kind, uint32_t record)
{
    // No outcome reaches the caller: the reply is discarded, and an unanswered request passes
    // silently.
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, code, Low16(kind));
            q.record = record;
        },
        [](const RequestBlock&) {});
}

// Requests 89 and 120 step through a change list with a continuation value.
int NextChanges(ApiHandle* handle, uint16_t code, uint16_t sub, uint32_t* continuation)
{
    // Reads the continuation from *continuation, or from 0 when it is null, and writes the reply's
    // record back there for the next call. It returns 1 while the reply's short parameter is
    // nonzero, and 0 otherwise or when the request goes unanswered.
    int more = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, code, sub);
            q.record = continuation ? *continuation : 0;
        },
        [&](const RequestBlock& r) {
            if (continuation) *continuation = r.record;
            more = r.shortParam != 0 ? 1 : 0;
        });
    return more;
}

// Request 38 answers into the caller's 2048-byte area rather than the handle's reply block.
bool ShowRecInfo(ApiHandle* handle, int sub, const void* data, int length, void* reply, uint32_t a)
{
    // Builds the block straight on handle->request instead of going through RequestTransaction,
    // because the answer must land in the caller's area of kShowRecInfoReplySize bytes. It sets
    // flag 0x80 and kPartByKey in paramC, and clears record and the data length before the data
    // goes in. It returns true only when SendRequestBlock gives 0.
    if (!handle || !reply) return false;
    ApiLock lock(handle);
    RequestBlock& q = handle->request;
    knapi::BeginRequest(q, handle->reply, 38, Low16(sub));
    q.flags = 0x80;
    q.paramA = a;
    q.paramC = knapi::kPartByKey;
    q.record = 0;
    q.dataLength = 0;
    knapi::PutData(q, 0, data, knapi::ClampSize(length));
    return knapi::SendRequestBlock(*handle, reply, knapi::kShowRecInfoReplySize) == 0;
}

// A block that the server answers with more than one block of data: the request's fields, then the
// whole record where the data would start. The length words tell the transport how much it got.
struct LongRequest {
    // head takes the bytes of RequestBlock up to its data field, so the record image sits where
    // the data area would begin.
    uint8_t head[offsetof(RequestBlock, data)];
    knapi::DistribRecImage data;
};
// Pins the layout at 64 header bytes plus a 900-byte record. Changing either struct stops the
// build instead of sending a block of the wrong size.
static_assert(sizeof(LongRequest) == 64 + 900, "long request");

// Both callers hold the handle's lock. It sends the current request header with the whole record
// image through the transport's Command, using in and out buffers of the long size. The reply
// header and the first kRequestDataSize bytes of the record are stored in handle->reply. *answer
// is filled only when the command succeeds.
bool SendLong(ApiHandle& handle, const void* data, size_t length, knapi::DistribRecImage* answer)
{
    LongRequest out = {};
    LongRequest in = {};
    memcpy(out.head, &handle.request, sizeof out.head);
    // Data shorter than the record leaves the rest zero, since out is value-initialised. Longer
    // data is cut at the record size.
    if (data) memcpy(&out.data, data, std::min(length, sizeof out.data));
    // Fields a later request does not set keep what this one sent, as with any other request.
    memcpy(handle.request.data, &out.data, kRequestDataSize);
    knapi::AccountTransport& t = handle.transport;
    KctlResult result = t.table.Command(t.connection, 0, &out, sizeof out, &in, sizeof in, 0);
    // The reply is stored before the result is checked, so handle->reply holds what came back even
    // on failure.
    memcpy(&handle.reply, &in, sizeof in.head);
    memcpy(handle.reply.data, &in.data, kRequestDataSize);
    if (result != 0) return false;
    if (answer) *answer = in.data;
    return true;
}

} // namespace

extern "C" {

void __stdcall QBGetNewSysRec(ApiHandle* handle, int kind, uint32_t record, void* buffer, int length)
{
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 160, Low16(kind));
            q.record = record;
            // Request 160 sends no data. The reply is copied into buffer up to the clamped length,
            // and nothing tells the caller whether the request was answered.
            q.dataLength = 0;
        },
        [&](const RequestBlock& r) { knapi::CopyReplyData(buffer, knapi::ClampSize(length), r); });
}

int __stdcall QBPutNewSysRec(ApiHandle* handle, int kind, uint32_t record, const void* data, int length)
{
    // Request 161. Returns 1 when the request was answered, otherwise 0, whatever the server made
    // of the record.
    return RequestTransaction(
               handle,
               [&](RequestBlock& q, const RequestBlock& last) {
                   knapi::BeginRequest(q, last, 161, Low16(kind));
                   q.record = record;
                   q.dataLength = Low16(length);
                   knapi::PutData(q, 0, data, knapi::ClampSize(length));
               },
               [](const RequestBlock&) {})
               ? 1
               : 0;
}

int __stdcall QBGetNewSysPartRecEx(ApiHandle* handle, int kind, uint32_t partCode, uint32_t record, int subPart,
                                   void* buffer, int length)
{
    int result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 164, Low16(kind));
            q.paramC = partCode;
            q.record = record;
            q.subPart = Low16(subPart);
            q.count = Low16(length);
            q.dataLength = Low16(length);
            // By key: the caller's buffer holds the key on the way out.
            if (partCode == knapi::kPartByKey) knapi::PutText(q, 0, static_cast<const char*>(buffer));
        },
        [&](const RequestBlock& r) {
            knapi::CopyReplyData(buffer, knapi::ClampSize(length), r);
            // Kind 32 with part code 3 reports the reply's count, and every other combination
            // reports its short parameter.
            result = (kind == 32 && partCode == 3) ? r.count : r.shortParam;
        });
    return result;
}

void __stdcall QBPutNewSysPartRecEx(ApiHandle* handle, int kind, uint32_t partCode, uint32_t record, int subPart,
                                    const void* data, int length)
{
    knapi::PutSysPartRecord(handle, kind, partCode, record, subPart, data, length, nullptr);
}

int __stdcall QBGetUserSysPartRecEx(ApiHandle* handle, uint32_t partCode, uint32_t record, uint32_t userId,
                                    void* buffer, int length)
{
    int result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock&) {
            // Request 164 with sub-code 32, like QBGetNewSysPartRecEx for kind 32. The difference
            // is that the caller's userId goes in the block's user field and the sub-part is
            // always 0. Returns the reply's short parameter.
            knapi::BeginKeepingUser(q, 164, 32);
            q.userId = userId;
            q.paramC = partCode;
            q.record = record;
            q.subPart = 0;
            q.count = Low16(length);
            q.dataLength = Low16(length);
        },
        [&](const RequestBlock& r) {
            knapi::CopyReplyData(buffer, knapi::ClampSize(length), r);
            result = r.shortParam;
        });
    return result;
}

// Requests 8, 9 and 14 differ only in their code. None of them reports an outcome.
void __stdcall QBInhibitSysRec(ApiHandle* handle, int kind, uint32_t record) { RecordOnly(handle, 8, kind, record); }
void __stdcall QBDeleteSysRec(ApiHandle* handle, int kind, uint32_t record) { RecordOnly(handle, 9, kind, record); }
void __stdcall QBSwapInhibitSysRec(ApiHandle* handle, int kind, uint32_t record) { RecordOnly(handle, 14, kind, record); }

void __stdcall QBSetSysStatus(ApiHandle* handle, int kind, uint32_t record, uint32_t value1, uint32_t value2)
{
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Request 11. The two values fill the first eight data bytes, and the reply is
            // ignored.
            knapi::BeginRequest(q, last, 11, Low16(kind));
            q.record = record;
            knapi::PutU32(q, 0, value1);
            knapi::PutU32(q, 4, value2);
        },
        [](const RequestBlock&) {});
}

int __stdcall QBSetSysStatusEx(ApiHandle* handle, int kind, uint32_t value, uint32_t record, uint32_t value1,
                               uint32_t value2)
{
    int result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Request 166 sends value in paramC and the two values in the first eight data bytes.
            // Returns the reply's short parameter.
            knapi::BeginRequest(q, last, 166, Low16(kind));
            q.paramC = value;
            q.record = record;
            knapi::PutU32(q, 0, value1);
            knapi::PutU32(q, 4, value2);
        },
        [&](const RequestBlock& r) { result = r.shortParam; });
    return result;
}

uint32_t __stdcall KNSetSysBits(ApiHandle* handle, int kind, const char* text, uint32_t record, uint32_t c, uint32_t a,
                                uint32_t b)
{
    uint32_t result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 18, Low16(kind));
            // With no text, four bytes are put from a null source. The data length sent is
            // whatever PutText or PutData reports. The result is the reply's paramA.
            size_t length = text ? knapi::PutText(q, 0, text) : knapi::PutData(q, 0, nullptr, 4);
            q.record = record;
            q.paramC = c;
            q.paramA = a;
            q.paramB = b;
            q.dataLength = static_cast<uint16_t>(length);
        },
        [&](const RequestBlock& r) { result = r.paramA; });
    return result;
}

uint32_t __stdcall QBSetSysBitsA(ApiHandle* handle, int kind, const char* text, uint32_t record, uint32_t c, uint32_t a,
                                 uint32_t b)
{
    return KNSetSysBits(handle, kind, text, record, c, a, b);
}

uint32_t __stdcall QBSetSysBitsW(ApiHandle* handle, int kind, const wchar_t* text, uint32_t record, uint32_t c,
                                 uint32_t a, uint32_t b)
{
    char ansi[MAX_PATH];
    // A null text stays null. Other text is converted into a MAX_PATH ANSI buffer.
    return QBSetSysBitsA(handle, kind, text ? knapi::WideToAnsi(ansi, text, sizeof ansi) : nullptr, record, c, a, b);
}

int __stdcall QBGetRecNosEx(ApiHandle* handle, const char* text, int kind, uint32_t* numbers, knapi::RecordQuery* query,
                            int count)
{
    return knapi::GetRecordNumbers(handle, text, kind, numbers, query, count, nullptr);
}

} // extern "C"

namespace knapi {

int GetRecordNumbers(ApiHandle* handle, const char* text, int kind, uint32_t* numbers, RecordQuery* query, int count,
                     bool* failed)
{
    // A null handle or query counts as failed straight away and yields 0 numbers.
    if (failed) *failed = !handle || !query;
    if (!handle || !query) return 0;
    ApiLock lock(handle);
    bool big = false;
    int delivered = 0;
    // The last reply's count is cleared before the transaction begins the new block from it.
    handle->reply.count = 0;
    const bool answered = RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 32, Low16(kind));
            // The whole query struct goes at the start of the data. Optional text follows right
            // after it and is marked with flag 0x01.
            knapi::PutData(q, 0, query, sizeof *query);
            q.paramC = query->selector;
            q.shortParam = query->shortParam;
            q.paramA = 0;
            q.count = Low16(count);
            q.dataLength = Low16(count);
            if (text) {
                knapi::PutText(q, sizeof *query, text);
                q.flags |= 0x01;
            }
            // Servers newer than kBigNumberingVersion get flag 0x80, and then the reply carries
            // 4-byte numbers.
            if (knapi::GetServerVersion(handle) > knapi::kBigNumberingVersion) q.flags |= 0x80;
            big = (q.flags & 0x80) != 0;
        },
        [&](const RequestBlock& r) {
            // Never more numbers than the caller's array holds or the reply's data area carries.
            size_t n = std::min<size_t>(r.count, knapi::ClampSize(count));
            // The entry width depends on kind: 7703 uses 3 bytes, flag 0x80 or a kind of 2000 or
            // more uses 4, and anything else uses 2. The count is capped by the reply's count, the
            // caller's count and how many entries fit in the data area. Asking for 50 when the
            // server reports 80 delivers 50.
            if (kind == 7703) {
                n = std::min<size_t>(n, kRequestDataSize / 3);
                // n*3 raw bytes are copied, so numbers receives packed 3-byte entries rather than
                // one entry per element.
                if (numbers) memcpy(numbers, r.data, n * 3);
            } else if (big || kind >= 2000) {
                n = std::min<size_t>(n, kRequestDataSize / 4);
                if (numbers) memcpy(numbers, r.data, n * 4);
            } else {
                n = std::min<size_t>(n, kRequestDataSize / 2);
                // 2-byte entries are sign-extended, so 0xFFFF becomes 0xFFFFFFFF.
                for (size_t i = 0; numbers && i < n; ++i)
                    numbers[i] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(knapi::ReplyU16(r, i * 2))));
            }
            // The continuation and total go back into the query for the next call. A reply of 0
            // numbers with *failed false means the end of the list.
            query->continuation = r.record;
            query->total = r.paramC;
            delivered = static_cast<int>(n);
        });
    if (failed) *failed = !answered;
    return delivered;
}

} // namespace knapi

extern "C" {

int __stdcall QBGetShowRecInfo(ApiHandle* handle, int sub, const void* data, int length, void* reply2048)
{
    if (!ShowRecInfo(handle, sub, data, length, reply2048, 0)) return 0;
    // The caller's 2048-byte area is read as a RequestBlock, and its count is returned. A failed
    // send returns 0.
    return static_cast<const RequestBlock*>(reply2048)->count;
}

int __stdcall QBGetShowRecInfoEx(ApiHandle* handle, int sub, const void* data, int length, void* reply2048,
                                 uint32_t value, uint32_t* record, uint32_t* status)
{
    if (!handle) return 0;
    {
        // The short parameter travels as 0 here, unlike the plain form.
        ApiLock lock(handle);
        handle->request.shortParam = 0;
        if (!ShowRecInfo(handle, sub, data, length, reply2048, value)) return 0;
    }
    const RequestBlock* r = static_cast<const RequestBlock*>(reply2048);
    // record and status take the reply's record and short parameter; either may be null.
    if (record) *record = r->record;
    if (status) *status = r->shortParam;
    return r->count;
}

int __stdcall QBCheckSearch(ApiHandle* handle, int sub, void* block, int length)
{
    if (!handle || !block) return 0;
    // The block holds a flags word at offset 0, an entry count at offset 6 and an array of 4-byte
    // numbers at offset 116. With bit 28 of the flags set, the array goes out unchanged and
    // without flag 0x80.
    const size_t kArray = 116;
    uint8_t* bytes = static_cast<uint8_t*>(block);
    size_t size = knapi::ClampSize(length);
    uint32_t first;
    uint16_t count;
    memcpy(&first, bytes, sizeof first);
    memcpy(&count, bytes + 6, sizeof count);
    bool big = false;
    if (!(first & (1u << 28))) {
        if (knapi::GetServerVersion(handle) > knapi::kBigNumberingVersion) {
            big = true;
        } else {
            // An older server reads 2-byte numbers: pack the array where it stands.
            for (size_t i = 0; i < count; ++i) {
                uint32_t value;
                memcpy(&value, bytes + kArray + i * 4, 4);
                uint16_t narrow = static_cast<uint16_t>(value);
                memcpy(bytes + kArray + i * 2, &narrow, 2);
            }
        }
    }
    int result = 0;
    ApiLock lock(handle);
    bool ok = RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 33, Low16(sub));
            q.paramC = knapi::kPartByRecord;
            if (big) q.flags |= 0x80;
            knapi::PutData(q, 0, block, size);
        },
        [&](const RequestBlock& r) {
            knapi::CopyReplyData(block, size, r);
            if (!big) {
                // Packed entries are widened back from the reply with sign extension, and reads
                // never pass the reply's data area. With an older server, 40000 goes out as 0x9C40
                // and comes back as -25536.
                for (size_t i = 0; i < count && kArray + i * 2 + 2 <= static_cast<size_t>(kRequestDataSize); ++i) {
                    int32_t wide = static_cast<int16_t>(knapi::ReplyU16(r, kArray + i * 2));
                    memcpy(bytes + kArray + i * 4, &wide, 4);
                }
            }
            result = r.count;
        });
    // Returns the reply's count, or 0 when the request goes unanswered.
    return ok ? result : 0;
}

int __stdcall QBGetSANamesA(ApiHandle* handle, int kind, uint32_t value, uint32_t* continuation, char* buffer, int size,
                            int)
{
    int result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Unlike the other requests, kind keeps only its low 8 bits as sub-code. The caller's
            // size travels in subPart. The continuation is read and written back, and the reply's
            // count is returned.
            knapi::BeginRequest(q, last, 35, static_cast<uint8_t>(kind));
            q.paramC = value;
            q.record = continuation ? *continuation : 0;
            q.subPart = Low16(size);
        },
        [&](const RequestBlock& r) {
            knapi::CopyReplyData(buffer, knapi::ClampSize(size), r);
            if (continuation) *continuation = r.record;
            result = r.count;
        });
    return result;
}

// Request 89 with sub-code 0.
int __stdcall QBGetJobChgs(ApiHandle* handle, uint32_t* continuation) { return NextChanges(handle, 89, 0, continuation); }

int __stdcall QBGetSAChgs(ApiHandle* handle, int kind, uint32_t* continuation)
{
    if (!handle) return 0;
    ApiLock lock(handle);
    // The last reply's short parameter and record are cleared before the request 120 block is
    // begun from that reply.
    handle->reply.shortParam = 0;
    handle->reply.record = 0;
    return NextChanges(handle, 120, Low16(kind), continuation);
}

void __stdcall QBGetAPDNamesA(ApiHandle* handle, int, char* buffer, uint32_t* continuation, int size)
{
    if (!handle) return;
    // The buffer is emptied first, so the caller is left with empty text if the request goes
    // unanswered.
    knapi::EmptyText(buffer, size);
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 55, 0);
            q.record = continuation ? *continuation : 0;
        },
        [&](const RequestBlock& r) {
            knapi::CopyReplyData(buffer, knapi::ClampSize(size), r);
            if (continuation) *continuation = r.record;
        });
}

void __stdcall QBGetAPDNamesW(ApiHandle* handle, int unused, wchar_t* buffer, uint32_t* continuation, int size)
{
    if (!handle) return;
    char answer[512] = {};
    // Goes through a 512-byte ANSI buffer and passes 511 as its size, so the last byte stays zero.
    // The result is converted into at most size wide characters.
    QBGetAPDNamesA(handle, unused, answer, continuation, sizeof answer - 1);
    if (buffer && size > 0) knapi::AnsiToWide(buffer, answer, size);
}

void __stdcall QBGetPrinterNames(ApiHandle* handle, char* buffer, int size, uint32_t* continuation, uint32_t* count)
{
    const size_t kName = 23;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // The fields are set directly instead of through BeginRequest. Only the code, the
            // flags, the user id from the last reply and the continuation are written.
            q.request = 58;
            q.flags = 0;
            q.userId = last.userId;
            q.record = continuation ? *continuation : 0;
        },
        [&](const RequestBlock& r) {
            // Names come in 23-byte entries. A reply count of 4 copies 92 bytes, or less if size
            // is smaller.
            knapi::CopyReplyData(buffer, std::min(r.count * kName, knapi::ClampSize(size)), r);
            if (count) *count = r.count;
            if (continuation) *continuation = r.record;
        });
}

void __stdcall QBPutPrintJob(ApiHandle* handle, const void* data, int length, int printer)
{
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            q.request = 59;
            q.flags = 0;
            q.userId = last.userId;
            // The printer index goes out one higher, so printer 0 is sent as record 1.
            q.record = static_cast<uint32_t>(printer + 1);
            knapi::PutData(q, 0, data, knapi::ClampSize(length));
        },
        [](const RequestBlock&) {});
}

uint32_t __stdcall QBGetScreen(ApiHandle* handle, uint32_t value, int count, void* buffer)
{
    uint32_t result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Request 60 with sub-code 14. The copy length is the length the reply states, and the
            // reply's record is returned.
            knapi::BeginRequest(q, last, 60, 14);
            q.record = value;
            q.count = Low16(count);
        },
        [&](const RequestBlock& r) {
            knapi::CopyReplyData(buffer, r.dataLength, r);
            result = r.record;
        });
    return result;
}

void __stdcall QBDeleteFBFiles(ApiHandle* handle, uint32_t value)
{
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // The value serves as both the sub-code, through its low 16 bits, and the record.
            knapi::BeginRequest(q, last, 150, static_cast<uint16_t>(value));
            q.record = value;
        },
        [](const RequestBlock&) {});
}

void __stdcall QBAddDistribRec(ApiHandle* handle, const knapi::DistribRecImage* record)
{
    if (!handle) return;
    ApiLock lock(handle);
    knapi::BeginRequest(handle->request, handle->reply, 85, 0);
    // The data length covers the whole record image, which only the long block carries.
    handle->request.dataLength = sizeof(knapi::DistribRecImage);
    SendLong(*handle, record, sizeof *record, nullptr);
    // Requests that do not set the data length send the one left in the block; a length only the
    // long block can carry would make the next of them malformed.
    handle->request.dataLength = static_cast<uint16_t>(kRequestDataSize);
}

void __stdcall QBGetNewDistribRec(ApiHandle* handle, const void* key, int keyLength, knapi::DistribRecImage* buffer)
{
    if (!handle) return;
    ApiLock lock(handle);
    knapi::BeginRequest(handle->request, handle->reply, 86, 0);
    // The key is capped at the data area. The reply's record reaches *buffer only when the command
    // succeeds.
    size_t length = std::min(knapi::ClampSize(keyLength), static_cast<size_t>(kRequestDataSize));
    handle->request.dataLength = static_cast<uint16_t>(length);
    SendLong(*handle, key, length, buffer);
}

uint32_t __stdcall QBMoveSREntryA(ApiHandle* handle, int kind, const char* source, int, uint32_t record,
                                  const char* target, uint32_t options)
{
    uint32_t result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 37, Low16(kind));
            size_t used = knapi::PutText(q, 0, source);
            // Option bit 8 appends the target text right after the source, at the offset PutText
            // returned. The reply's record is returned.
            if (options & 8) knapi::PutText(q, used, target);
            q.record = record;
            q.paramA = options;
        },
        [&](const RequestBlock& r) { result = r.record; });
    return result;
}

uint32_t __stdcall QBGetLong(ApiHandle* handle, int code)
{
    uint32_t value = 0;
    RequestTransaction(
        handle, [&](RequestBlock& q, const RequestBlock& last) { knapi::BeginRequest(q, last, 17, Low16(code)); },
        [&](const RequestBlock& r) { value = knapi::ReplyU32(r, 0); });
    return value;
}

uint32_t __stdcall KNGetLong(ApiHandle* handle, int code, uint32_t a, uint32_t b)
{
    return KNGetLongEx(handle, code, a, b, nullptr, nullptr);
}

uint32_t __stdcall KNGetLongEx(ApiHandle* handle, int code, uint32_t a, uint32_t b, uint32_t* second, uint32_t* third)
{
    if (!handle) return 0;
    ApiLock lock(handle);
    // Clears the three reply words that the callback reads. *second and *third are written only
    // when the request is answered.
    memset(handle->reply.data, 0, 12);
    uint32_t value = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 19, Low16(code));
            q.paramA = a;
            q.paramB = b;
        },
        [&](const RequestBlock& r) {
            value = knapi::ReplyU32(r, 0);
            if (second) *second = knapi::ReplyU32(r, 4);
            if (third) *third = knapi::ReplyU32(r, 8);
        });
    return value;
}

// Entries without a request.
int __stdcall QBGetNewSysPartRec(ApiHandle*, int, uint32_t, uint32_t, void*, int) { return 0; }
int __stdcall QBGetSysPartRec(ApiHandle*, int, uint32_t, uint32_t, void*, int) { return 0; }
int __stdcall QBPutNewSysPartRec(ApiHandle*, int, uint32_t, uint32_t, const void*, int) { return 0; }
int __stdcall QBMoveSREntryW(ApiHandle*, int, const wchar_t*, int, uint32_t, const wchar_t*, uint32_t) { return 0; }
void __stdcall QBGetSysPathExA(ApiHandle*, int, char*, int) {}
void __stdcall QBGetSysPathExW(ApiHandle*, int, wchar_t*, int) {}
void __stdcall QBGetSysRecEx(ApiHandle*, int, uint32_t, void*, int) {}
void __stdcall QBPutSysPartRec(ApiHandle*, int, uint32_t, uint32_t, const void*, int) {}
void __stdcall QBPutSysRecEx(ApiHandle*, int, uint32_t, const void*, int) {}

} // extern "C"

namespace knapi {

bool PutSysPartRecord(ApiHandle* handle, int kind, uint32_t partCode, uint32_t record, int subPart, const void* data,
                      int length, uint32_t* written)
{
    // Request 165. Returns whether the request was answered, and *written receives the reply's
    // record, the record number assigned when record -1 appends.
    return RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            BeginRequest(q, last, 165, Low16(kind));
            q.paramC = partCode;
            q.record = record;
            q.subPart = Low16(subPart);
            q.count = Low16(length);
            q.dataLength = Low16(length);
            PutData(q, 0, data, ClampSize(length));
        },
        [&](const RequestBlock& r) {
            if (written) *written = r.record;
        });
}

} // namespace knapi
