// The conversion caches. Appends and edits that can lengthen the data first move the unread part to the
// front and then reserve; a failed reservation leaves the data as it was, and the caller notices only
// through missing output, as every conversion routine expects.
#include "formats/convert/caches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "core/textroutines.h"

namespace knapi {

namespace {

// What the data accessors give for a cache that is not initialised: an empty byte and UTF-16 text.
const uint8_t kEmpty[4] = {0, 0, 0, 0};
// Stays writable because MemCacheWriteData and the StrCache accessors hand it out as a non-const
// pointer when the cache is not ready, so a caller writing through that pointer lands here rather
// than in a null pointer.
char kEmptyText[2] = {0, 0};

// Both caches keep the same record and differ only in how many zero bytes follow the data: a
// MemCache may hold UTF-16 text and ends with two, a StrCache with one. The reserve keeps room for
// twice the terminator.
template <class Cache> struct CacheTerminator;
template <> struct CacheTerminator<MemCache> { static const int kBytes = 2; };
template <> struct CacheTerminator<StrCache> { static const int kBytes = 1; };

// The line number in the report only tells which operation met the uninitialised cache.
template <class Cache> bool CacheReady(const Cache* cache, int line)
{
    // A null cache fails quietly; only a cache whose marker does not match is reported.
    if (!cache) return false;
    // The record stores its own address as the marker that it was initialised. A struct copied by
    // value still points at the original, and a freed cache holds null, so both fail this test.
    if (cache->self == cache) return true;
    ConverterTrace(cache->trace, kTraceError, "Cache not initialized Line: %d\n", line);
    return false;
}

// __LINE__ expands here, at the call site of the macro, so each operation reports its own line.
#define MEM_READY(c) CacheReady<MemCache>((c), __LINE__)
#define STR_READY(c) CacheReady<StrCache>((c), __LINE__)

// Writes the zero bytes straight behind the data. This needs no check for room, because
// ReserveReady always leaves more than twice the terminator free behind length.
template <class Cache> void Terminate(Cache* cache)
{
    for (int i = 0; i < CacheTerminator<Cache>::kBytes; i++) cache->buffer[cache->length + i] = 0;
}

// Moves the unread bytes to the front and resets the read offset. For example, length 10 with
// readOffset 4 moves 6 bytes and leaves length 6. When everything has been read, the data becomes
// empty.
template <class Cache> void CompactReady(Cache* cache)
{
    if (cache->readOffset <= 0) return;
    const int unread = cache->length - cache->readOffset;
    if (unread > 0) memmove(cache->buffer, cache->buffer + cache->readOffset, unread);
    cache->length = unread > 0 ? unread : 0;
    cache->readOffset = 0;
    Terminate(cache);
}

// Makes room for n more bytes behind length. It first compacts, then grows, and repeats until
// length + n < capacity - slack, so more than slack bytes stay free after the n bytes are written.
// A negative n fails and zero always succeeds.
template <class Cache> bool ReserveReady(Cache* cache, int n)
{
    const int slack = 2 * CacheTerminator<Cache>::kBytes;
    if (n == 0) return true;
    if (n < 0) return false;
    while (cache->length + n >= cache->capacity - slack) {
        if (cache->readOffset > 0) {
            CompactReady(cache);
            continue;
        }
        // A request smaller than the grow step grows by a whole step; a larger one grows by
        // exactly n plus slack. For example, with capacity 100, grow step 50 and length 90, n = 10
        // gives 150. n = 200 gives 304, after which the loop test (100 + 200 < 304 - 4) fails and
        // the loop ends.
        const int grown = n < cache->growStep ? cache->capacity + cache->growStep : cache->capacity + n + slack;
        // calloc zero-fills, so the part behind the copied old capacity starts out as zero bytes.
        // A failed allocation leaves buffer, capacity and data untouched.
        auto block = static_cast<decltype(cache->buffer)>(calloc(grown, 1));
        if (!block) return false;
        memcpy(block, cache->buffer, cache->capacity);
        if (cache->buffer != cache->inlineArea) free(cache->buffer);
        cache->buffer = block;
        cache->capacity = grown;
    }
    return true;
}

// Compacts before reserving so that the bytes already read are reused before any growth. A null
// source or a non-positive count appends nothing. memmove tolerates source and destination ranges
// that overlap.
template <class Cache> void AppendReady(Cache* cache, const void* bytes, int n)
{
    if (!bytes || n <= 0) return;
    CompactReady(cache);
    if (!ReserveReady(cache, n)) return;
    memmove(cache->buffer + cache->length, bytes, n);
    cache->length += n;
    Terminate(cache);
}

// Non-template names for the ready paths. Callers use them only after their own readiness check.
void MemTerminate(MemCache* cache) { Terminate(cache); }
void MemCompactReady(MemCache* cache) { CompactReady(cache); }
bool MemReserveReady(MemCache* cache, int n) { return ReserveReady(cache, n); }
void MemAppendReady(MemCache* cache, const void* bytes, int n) { AppendReady(cache, bytes, n); }
void StrTerminate(StrCache* cache) { Terminate(cache); }
void StrCompactReady(StrCache* cache) { CompactReady(cache); }
bool StrReserveReady(StrCache* cache, int n) { return ReserveReady(cache, n); }
void StrAppendReady(StrCache* cache, const void* text, int n) { AppendReady(cache, text, n); }

template <class Cache> void InitCache(Cache* cache, const TraceTarget* trace)
{
    if (!cache) return;
    // Clears every field, including the read offset and the inline area, before pointing the
    // buffer at the inline area. The marker is set last.
    memset(cache, 0, sizeof *cache);
    cache->buffer = cache->inlineArea;
    cache->capacity = static_cast<int>(sizeof cache->inlineArea);
    cache->growStep = kCacheGrowStep;
    cache->self = cache;
    cache->trace = trace;
}

template <class Cache> void SetGrowStep(Cache* cache, int step, int line)
{
    // A step below 10 is ignored without a report.
    if (CacheReady(cache, line) && step >= 10) cache->growStep = step;
}

// Returns any heap block and puts the record back on its inline area. Clearing the marker means
// every later call reports the cache as uninitialised until InitCache runs again.
template <class Cache> void FreeCache(Cache* cache, int line)
{
    if (!CacheReady(cache, line)) return;
    if (cache->buffer != cache->inlineArea) free(cache->buffer);
    cache->buffer = cache->inlineArea;
    cache->capacity = static_cast<int>(sizeof cache->inlineArea);
    cache->length = 0;
    cache->readOffset = 0;
    Terminate(cache);
    cache->self = nullptr;
}

// The record comes from malloc and is not zeroed; InitCache clears it. A failed allocation returns
// null.
template <class Cache> Cache* NewCache(const TraceTarget* trace)
{
    Cache* cache = static_cast<Cache*>(malloc(sizeof(Cache)));
    if (cache) InitCache(cache, trace);
    return cache;
}

// Releases the data through FreeCache and then frees the record itself, which must have come from
// NewCache.
template <class Cache> void DeleteCache(Cache* cache, int line)
{
    if (!cache) return;
    FreeCache(cache, line);
    free(cache);
}

// Neither helper checks readiness; each caller has done so already.
char* StrUnread(const StrCache* cache) { return cache->buffer + cache->readOffset; }
int StrUnreadLength(const StrCache* cache) { return cache->length - cache->readOffset; }

// Without exact, each byte is compared after ToUpperChar, so letters match regardless of case.
bool SameBytes(const char* a, const char* b, size_t n, bool exact)
{
    if (exact) return memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (ToUpperChar(a[i]) != ToUpperChar(b[i])) return false;
    return true;
}

// Keeps the last keep bytes of this cache's text after appending n more bytes.
void KeepTailAppend(StrCache* cache, const char* bytes, int n, int keep)
{
    // A keep of zero or less empties the cache whatever is appended.
    if (keep <= 0) {
        StrCacheClear(cache);
        return;
    }
    // When the new bytes alone reach keep, only their last keep bytes remain. For example, n 15
    // and keep 10 sets the text from bytes + 5.
    if (n >= keep) {
        StrCacheSetText(cache, bytes + n - keep, keep);
        return;
    }
    // Otherwise the oldest unread bytes are consumed first. For example, keep 10, unread 8 and n 5
    // consume 3 and then append 5, which leaves exactly 10.
    const int unread = StrUnreadLength(cache);
    if (unread + n > keep) StrCacheConsume(cache, unread + n - keep);
    StrAppendReady(cache, bytes, n);
}

} // namespace

// --- TraceTarget ---

void InitTraceTarget(TraceTarget* target, TraceCallback callback, int sourceId, void* userData)
{
    if (!target) return;
    target->callback = callback;
    target->sourceId = sourceId;
    target->userData = userData;
}

// A null source leaves the destination all zero, so it has no callback and traces nothing.
void CopyTraceTarget(TraceTarget* destination, const TraceTarget* source)
{
    if (!destination) return;
    if (source)
        *destination = *source;
    else
        memset(destination, 0, sizeof *destination);
}

// Builds the line in a local StrCache that has no trace of its own. Its failures therefore report
// nothing and cannot come back into this function.
void ConverterTraceV(const TraceTarget* target, int level, const char* format, va_list args)
{
    if (!target || !target->callback || !format) return;
    const int kMaxLine = 990;
    StrCache line;
    InitStrCache(&line, nullptr);
    if (target->sourceId != 0) StrCacheAppendFormat(&line, "(%d) ", target->sourceId);
    StrCacheAppendFormatV(&line, format, args);
    // Lines longer than 990 bytes are cut and given a newline, so the callback sees at most 991
    // bytes.
    if (StrCacheLength(&line) > kMaxLine) {
        StrCacheTruncate(&line, kMaxLine);
        StrCacheAppendChar(&line, '\n');
    }
    // The finished text is passed as an argument to "%s", so any '%' inside it is not read as a
    // conversion a second time.
    target->callback(target->userData, level, "%s", StrCacheData(&line));
    FreeStrCache(&line);
}

void ConverterTrace(const TraceTarget* target, int level, const char* format, ...)
{
    // Checked before va_start so that, with no callback, no formatting work is done at all.
    if (!target || !target->callback) return;
    va_list args;
    va_start(args, format);
    ConverterTraceV(target, level, format, args);
    va_end(args);
}

// --- MemCache ---

void InitMemCache(MemCache* cache, const TraceTarget* trace) { InitCache(cache, trace); }
void MemCacheSetGrowStep(MemCache* cache, int step) { SetGrowStep(cache, step, __LINE__); }
void FreeMemCache(MemCache* cache) { FreeCache(cache, __LINE__); }
MemCache* NewMemCache(const TraceTarget* trace) { return NewCache<MemCache>(trace); }
void DeleteMemCache(MemCache* cache) { DeleteCache(cache, __LINE__); }

void MemCacheClear(MemCache* cache)
{
    if (!MEM_READY(cache)) return;
    cache->length = 0;
    cache->readOffset = 0;
    MemTerminate(cache);
}

// Offsets and lengths used by the MemCache accessors below count from the read offset, not from
// the start of the buffer.
const uint8_t* MemCacheData(const MemCache* cache)
{
    if (!MEM_READY(cache)) return kEmpty;
    return cache->buffer + cache->readOffset;
}

// Returns a writable pointer, for callers that edit the unread bytes in place.
uint8_t* MemCacheWriteData(MemCache* cache)
{
    if (!MEM_READY(cache)) return reinterpret_cast<uint8_t*>(kEmptyText);
    return cache->buffer + cache->readOffset;
}

const wchar_t* MemCacheWideData(const MemCache* cache)
{
    return reinterpret_cast<const wchar_t*>(MemCacheData(cache));
}

int MemCacheLength(const MemCache* cache)
{
    if (!MEM_READY(cache)) return 0;
    return cache->length - cache->readOffset;
}

// index counts two-byte units from the read offset. The unit is put together low byte first. For
// example, with readOffset 3 and index 2 it reads bytes 7 and 8, which requires length of at least
// 9.
bool MemCachePeekWide(const MemCache* cache, int index, wchar_t* unit)
{
    if (!MEM_READY(cache) || index < 0) return false;
    const int at = cache->readOffset + 2 * index;
    if (at + 2 > cache->length) return false;
    if (unit) *unit = static_cast<wchar_t>(cache->buffer[at] | (cache->buffer[at + 1] << 8));
    return true;
}

bool MemCacheTakeWide(MemCache* cache, wchar_t* unit)
{
    if (!MemCachePeekWide(cache, 0, unit)) return false;
    MemCacheConsume(cache, 2);
    return true;
}

// Moving the read offset past the end clamps it to length, and CompactReady then resets the cache
// to empty.
void MemCacheConsume(MemCache* cache, int n)
{
    if (!MEM_READY(cache) || n <= 0) return;
    cache->readOffset += n;
    if (cache->readOffset >= cache->length) {
        cache->readOffset = cache->length;
        MemCompactReady(cache);
    }
}

void MemCacheCompact(MemCache* cache)
{
    if (MEM_READY(cache)) MemCompactReady(cache);
}

bool MemCacheReserve(MemCache* cache, int n)
{
    if (!MEM_READY(cache)) return false;
    return MemReserveReady(cache, n);
}

void MemCacheAppendBytes(MemCache* cache, const void* bytes, int n)
{
    if (!MEM_READY(cache) || !bytes) return;
    // n == -1 means a NUL-terminated byte string; any other negative count appends nothing.
    if (n == -1) n = static_cast<int>(strlen(static_cast<const char*>(bytes)));
    MemAppendReady(cache, bytes, n);
}

void MemCacheAppend(MemCache* cache, const void* bytes, int n) { MemCacheAppendBytes(cache, bytes, n); }

// n counts wide units and is doubled into bytes; -1 means up to the terminating zero unit.
void MemCacheAppendWide(MemCache* cache, const wchar_t* text, int n)
{
    if (!MEM_READY(cache) || !text) return;
    if (n == -1) n = WideLength(text);
    if (n > 0) MemAppendReady(cache, text, 2 * n);
}

void MemCacheAppendWideChar(MemCache* cache, wchar_t unit)
{
    if (!MEM_READY(cache)) return;
    // Split low byte first, which gives the same byte order that MemCachePeekWide reads back.
    const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
    MemAppendReady(cache, bytes, 2);
}

// Copies other's unread bytes without consuming them. Appending a cache to itself is refused.
void MemCacheAppendMemCache(MemCache* cache, const MemCache* other, int n)
{
    if (!MEM_READY(cache) || !MEM_READY(other) || other == cache) return;
    const int unread = other->length - other->readOffset;
    // A negative n, or one beyond what is unread, takes all unread bytes.
    if (n < 0 || n > unread) n = unread;
    MemAppendReady(cache, other->buffer + other->readOffset, n);
}

void MemCacheAppendStrCache(MemCache* cache, const StrCache* text, int n)
{
    if (!MEM_READY(cache) || !STR_READY(text)) return;
    const int unread = StrUnreadLength(text);
    if (n < 0 || n > unread) n = unread;
    MemAppendReady(cache, StrUnread(text), n);
}

void MemCacheAppendWideLineBuffer(MemCache* cache, LineBuffer* batch)
{
    if (!batch) return;
    // The count is rounded down to whole two-byte units, so an odd trailing byte is dropped. The
    // batch is emptied even when the cache is not ready.
    if (MEM_READY(cache)) MemAppendReady(cache, batch->data, batch->count / 2 * 2);
    batch->count = 0;
}

namespace {

// The block exchange of MemCacheTakeMemCache and MemCacheTakeStrCache. A cache keeps room for its
// terminator behind the data whatever its kind (a text reserves two bytes of slack, a MemCache four),
// so each side can terminate in the block it gets.
template <class Other> void TakeAll(MemCache* cache, Other* other)
{
    // Compacted first, so that a cache whose bytes have all been read counts as empty and can take
    // over other's block.
    CompactReady(cache);
    // Blocks are exchanged only when this cache is empty, other owns a heap block with unread
    // data, and that block has room for this cache's two-byte terminator behind other's length. In
    // every other case the bytes are copied and other is emptied.
    if (cache->length != 0 || reinterpret_cast<void*>(other->buffer) == other->inlineArea ||
        other->length - other->readOffset <= 0 || other->length + 2 > other->capacity) {
        const int unread = other->length - other->readOffset;
        if (unread > 0) AppendReady(cache, other->buffer + other->readOffset, unread);
        other->length = 0;
        other->readOffset = 0;
        Terminate(other);
        return;
    }
    // The heap block of other becomes this cache's buffer. other gets this cache's old heap block,
    // or its own inline area if this cache had none, so neither cache loses or shares a block.
    uint8_t* block = reinterpret_cast<uint8_t*>(other->buffer);
    const int blockCapacity = other->capacity;
    if (cache->buffer != cache->inlineArea) {
        other->buffer = reinterpret_cast<decltype(other->buffer)>(cache->buffer);
        other->capacity = cache->capacity;
    } else {
        other->buffer = other->inlineArea;
        other->capacity = static_cast<int>(sizeof other->inlineArea);
    }
    cache->buffer = block;
    cache->capacity = blockCapacity;
    cache->length = other->length;
    cache->readOffset = other->readOffset;
    Terminate(cache);
    // Compacts so the taken data starts at offset 0 even when other had already read part of it.
    CompactReady(cache);
    other->length = 0;
    other->readOffset = 0;
    Terminate(other);
}

} // namespace

void MemCacheTakeMemCache(MemCache* cache, MemCache* other)
{
    if (!MEM_READY(cache) || !MEM_READY(other) || other == cache) return;
    TakeAll(cache, other);
}

void MemCacheTakeStrCache(MemCache* cache, StrCache* other)
{
    if (!MEM_READY(cache) || !STR_READY(other)) return;
    TakeAll(cache, other);
}

// Hands out room for n bytes behind the data. The caller writes into it and then calls
// MemCacheCommit with the count actually written. Returns null when the room cannot be reserved.
uint8_t* MemCacheAppendSpace(MemCache* cache, int n)
{
    if (!MEM_READY(cache) || n < 0) return nullptr;
    MemCompactReady(cache);
    if (!MemReserveReady(cache, n)) return nullptr;
    return cache->buffer + cache->length;
}

void MemCacheCommit(MemCache* cache, int n)
{
    if (!MEM_READY(cache) || n <= 0) return;
    cache->length += n;
    MemTerminate(cache);
}

void MemCacheTruncate(MemCache* cache, int position)
{
    if (!MEM_READY(cache) || position < 0) return;
    if (position >= cache->length - cache->readOffset) return;
    cache->length = cache->readOffset + position;
    MemTerminate(cache);
}

void MemCacheSetByte(MemCache* cache, int position, uint8_t byte)
{
    if (!MEM_READY(cache) || position < 0 || position >= cache->length - cache->readOffset) return;
    // Setting a byte to 0 cuts the data there instead of storing a zero byte in the middle.
    if (byte == 0)
        MemCacheTruncate(cache, position);
    else
        cache->buffer[cache->readOffset + position] = byte;
}

// Only the first byte equal to a is replaced by b; a b of 0 cuts the data at that byte.
void MemCacheTruncateAtChar(MemCache* cache, uint8_t a, uint8_t b)
{
    if (!MEM_READY(cache)) return;
    const int unread = cache->length - cache->readOffset;
    uint8_t* data = cache->buffer + cache->readOffset;
    const void* hit = memchr(data, a, unread);
    if (hit) MemCacheSetByte(cache, static_cast<int>(static_cast<const uint8_t*>(hit) - data), b);
}

// --- StrCache ---

void InitStrCache(StrCache* cache, const TraceTarget* trace) { InitCache(cache, trace); }
void StrCacheSetGrowStep(StrCache* cache, int step) { SetGrowStep(cache, step, __LINE__); }
void FreeStrCache(StrCache* cache) { FreeCache(cache, __LINE__); }
StrCache* NewStrCache(const TraceTarget* trace) { return NewCache<StrCache>(trace); }
void DeleteStrCache(StrCache* cache) { DeleteCache(cache, __LINE__); }

char* StrCacheClear(StrCache* cache)
{
    if (!STR_READY(cache)) return kEmptyText;
    cache->length = 0;
    cache->readOffset = 0;
    StrTerminate(cache);
    return cache->buffer;
}

char* StrCacheData(const StrCache* cache)
{
    if (!STR_READY(cache)) return kEmptyText;
    return StrUnread(cache);
}

int StrCacheLength(const StrCache* cache)
{
    if (!STR_READY(cache)) return 0;
    return StrUnreadLength(cache);
}

void StrCacheCompact(StrCache* cache)
{
    if (STR_READY(cache)) StrCompactReady(cache);
}

// Returns the start of the unread text, not its end; the room lies behind StrCacheLength bytes.
char* StrCacheReserve(StrCache* cache, int n)
{
    if (!STR_READY(cache)) return nullptr;
    if (!StrReserveReady(cache, n)) return nullptr;
    return StrUnread(cache);
}

char* StrCacheAppend(StrCache* cache, const char* text, int n)
{
    if (!STR_READY(cache)) return kEmptyText;
    if (text) {
        if (n == -1) n = static_cast<int>(strlen(text));
        StrAppendReady(cache, text, n);
    }
    return StrUnread(cache);
}

char* StrCacheAppendChar(StrCache* cache, char byte)
{
    if (!STR_READY(cache)) return kEmptyText;
    StrAppendReady(cache, &byte, 1);
    return StrUnread(cache);
}

// The length is estimated on a copy of the arguments, so that args is still at its first argument
// for vsnprintf. If the reservation fails, the text comes back unchanged.
char* StrCacheAppendFormatV(StrCache* cache, const char* format, va_list args)
{
    if (!STR_READY(cache)) return kEmptyText;
    if (!format) return StrUnread(cache);
    StrCompactReady(cache);
    va_list measure;
    va_copy(measure, args);
    const int room = EstimateFormatLength(format, measure);
    va_end(measure);
    if (!StrReserveReady(cache, room)) return StrUnread(cache);
    char* end = cache->buffer + cache->length;
    // After the reservation, this space is larger than the estimate plus the slack, so vsnprintf
    // has room for its terminator.
    const int space = cache->capacity - cache->length - 1;
    vsnprintf(end, space, format, args);
    // Writes a NUL into the last byte of the buffer whatever vsnprintf wrote, so strlen below
    // always stops inside the buffer.
    cache->buffer[cache->capacity - 1] = 0;
    cache->length += static_cast<int>(strlen(end));
    StrTerminate(cache);
    return StrUnread(cache);
}

char* StrCacheAppendFormat(StrCache* cache, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* result = StrCacheAppendFormatV(cache, format, args);
    va_end(args);
    return result;
}

// The result ends in exactly one CRLF, however many CR or LF bytes the text ended with.
char* StrCacheAppendLine(StrCache* cache, const char* text, int n)
{
    StrCacheAppend(cache, text, n);
    StrCacheEndLine(cache);
    return StrCacheData(cache);
}

char* StrCacheAppendStrCache(StrCache* cache, const StrCache* other)
{
    if (!STR_READY(cache)) return kEmptyText;
    if (STR_READY(other) && other != cache) StrAppendReady(cache, StrUnread(other), StrUnreadLength(other));
    return StrUnread(cache);
}

char* StrCacheAppendMemCache(StrCache* cache, const MemCache* other, int n)
{
    if (!STR_READY(cache)) return kEmptyText;
    if (MEM_READY(other)) {
        const int unread = other->length - other->readOffset;
        if (n < 0 || n > unread) n = unread;
        StrAppendReady(cache, other->buffer + other->readOffset, n);
    }
    return StrUnread(cache);
}

char* StrCacheAppendLineBuffer(StrCache* cache, LineBuffer* batch)
{
    // Without a batch, the data comes back unchanged. A batch is emptied even when the cache is
    // not ready.
    if (!batch) return StrCacheData(cache);
    if (STR_READY(cache)) StrAppendReady(cache, batch->data, batch->count);
    batch->count = 0;
    return StrCacheData(cache);
}

char* StrCacheAppendSpace(StrCache* cache, int n)
{
    if (!STR_READY(cache) || n < 0) return nullptr;
    StrCompactReady(cache);
    if (!StrReserveReady(cache, n)) return nullptr;
    return cache->buffer + cache->length;
}

void StrCacheCommit(StrCache* cache, int n)
{
    if (!STR_READY(cache) || n <= 0) return;
    cache->length += n;
    StrTerminate(cache);
}

// A null text or a non-positive length empties the cache; n == -1 measures a NUL-terminated text.
char* StrCacheSetText(StrCache* cache, const char* text, int n)
{
    if (!STR_READY(cache)) return kEmptyText;
    if (text && n == -1) n = static_cast<int>(strlen(text));
    if (!text || n <= 0) return StrCacheClear(cache);
    // The text may lie inside this cache's own buffer.
    if (text >= cache->buffer && text < cache->buffer + cache->capacity) {
        // Moving the text within the buffer avoids clearing bytes that the source still needs.
        memmove(cache->buffer, text, n);
        cache->length = n;
        cache->readOffset = 0;
        StrTerminate(cache);
        return cache->buffer;
    }
    cache->length = 0;
    cache->readOffset = 0;
    StrTerminate(cache);
    StrAppendReady(cache, text, n);
    return cache->buffer;
}

// Setting a cache from itself keeps its text; a source that is not ready empties this cache.
char* StrCacheSetStrCache(StrCache* cache, const StrCache* other)
{
    if (!STR_READY(cache)) return kEmptyText;
    if (other == cache) return StrUnread(cache);
    if (!STR_READY(other)) return StrCacheClear(cache);
    return StrCacheSetText(cache, StrUnread(other), StrUnreadLength(other));
}

void StrCacheConsume(StrCache* cache, int n)
{
    if (!STR_READY(cache) || n <= 0) return;
    cache->readOffset += n;
    if (cache->readOffset >= cache->length) {
        cache->readOffset = cache->length;
        StrCompactReady(cache);
    }
}

// index counts from the read offset; a byte at or beyond the unread length fails.
bool StrCachePeekByte(const StrCache* cache, int index, char* byte)
{
    if (!STR_READY(cache) || index < 0 || index >= StrUnreadLength(cache)) return false;
    if (byte) *byte = StrUnread(cache)[index];
    return true;
}

bool StrCacheTakeByte(StrCache* cache, char* byte)
{
    if (!StrCachePeekByte(cache, 0, byte)) return false;
    StrCacheConsume(cache, 1);
    return true;
}

void StrCacheTruncate(StrCache* cache, int n)
{
    if (!STR_READY(cache) || n < 0 || n >= StrUnreadLength(cache)) return;
    cache->length = cache->readOffset + n;
    StrTerminate(cache);
}

void StrCacheSetByte(StrCache* cache, int position, char byte)
{
    if (!STR_READY(cache) || position < 0 || position >= StrUnreadLength(cache)) return;
    if (byte == 0)
        StrCacheTruncate(cache, position);
    else
        StrUnread(cache)[position] = byte;
}

// Replaces every a by b. When b is 0, the text is cut at the first a instead.
void StrCacheReplaceChar(StrCache* cache, char a, char b)
{
    if (!STR_READY(cache) || a == b) return;
    char* text = StrUnread(cache);
    int length = StrUnreadLength(cache);
    int from = 0;
    while (from < length) {
        char* hit = static_cast<char*>(memchr(text + from, a, length - from));
        if (!hit) break;
        const int at = static_cast<int>(hit - text);
        if (b == 0) {
            StrCacheTruncate(cache, at);
            break;
        }
        *hit = b;
        from = at + 1;
    }
}

void StrCacheReplaceLastChar(StrCache* cache, char a, char b)
{
    if (!STR_READY(cache)) return;
    char* text = StrUnread(cache);
    // Scans from the end, so only the last a changes; a b of 0 cuts the text there.
    for (int i = StrUnreadLength(cache) - 1; i >= 0; i--) {
        if (text[i] == a) {
            StrCacheSetByte(cache, i, b);
            return;
        }
    }
}

// Only oldText's length is used; its bytes are not compared with the text at position. The old
// span is clipped to the end of the text.
void StrCacheReplaceAt(StrCache* cache, int position, const char* oldText, const char* newText)
{
    if (!STR_READY(cache)) return;
    const int length = StrUnreadLength(cache);
    if (position < 0 || position >= length) return;
    int oldLength = oldText ? static_cast<int>(strlen(oldText)) : 0;
    const int newLength = newText ? static_cast<int>(strlen(newText)) : 0;
    if (oldLength > length - position) oldLength = length - position;
    // Grows only when the new text is longer. ReserveReady may compact or move the buffer, so the
    // text pointer is taken only afterwards.
    if (newLength > oldLength && !StrReserveReady(cache, newLength - oldLength)) return;
    char* text = StrUnread(cache);
    // For example, length 10, position 2, an old text of 3 and a new text of 5 move 6 bytes (the 5
    // tail bytes plus the NUL) from offset 5 to offset 7, and length becomes 12.
    if (oldLength != newLength) {
        // The tail moves with its NUL.
        memmove(text + position + newLength, text + position + oldLength, length - position - oldLength + 1);
        cache->length += newLength - oldLength;
    }
    if (newLength) memcpy(text + position, newText, newLength);
}

// After compaction, position counts from the start of the text. Insertion at the end is an append;
// any other position outside the text inserts nothing.
void StrCacheInsertAt(StrCache* cache, const char* text, int position)
{
    if (!STR_READY(cache) || !text || !*text) return;
    StrCompactReady(cache);
    if (position == cache->length) {
        StrAppendReady(cache, text, static_cast<int>(strlen(text)));
        return;
    }
    if (!StrReserveReady(cache, static_cast<int>(strlen(text)))) return;
    StrCacheReplaceAt(cache, position, "", text);
}

bool StrCacheReplaceFirst(StrCache* cache, const char* oldText, const char* newText, bool exact)
{
    if (!STR_READY(cache) || !oldText || !*oldText) return false;
    StrCompactReady(cache);
    auto find = [&]() -> const char* {
        return exact ? strstr(cache->buffer, oldText) : FindNoCase(cache->buffer, oldText);
    };
    if (!find()) return false;
    // Reserves for the whole new text, which is more than any growth the replacement can need.
    if (!StrReserveReady(cache, newText ? static_cast<int>(strlen(newText)) : 0)) return false;
    const char* hit = find();  // the buffer may have moved
    StrCacheReplaceAt(cache, static_cast<int>(hit - cache->buffer), oldText, newText);
    return true;
}

namespace {

// Replaces the last occurrence within the first limit bytes; the position, or -1.
int ReplaceLastWithin(StrCache* cache, int limit, const char* oldText, const char* newText, bool exact)
{
    // Searches once before reserving, so a text without a match is never grown. The second search
    // is needed because the reservation may move the buffer.
    if (!FindTextBackwards(limit, oldText, cache->buffer, exact)) return -1;
    if (!StrReserveReady(cache, newText ? static_cast<int>(strlen(newText)) : 0)) return -1;
    const char* hit = FindTextBackwards(limit, oldText, cache->buffer, exact);
    const int position = static_cast<int>(hit - cache->buffer);
    StrCacheReplaceAt(cache, position, oldText, newText);
    return position;
}

} // namespace

bool StrCacheReplaceLast(StrCache* cache, const char* oldText, const char* newText, bool exact)
{
    if (!STR_READY(cache) || !oldText || !*oldText) return false;
    StrCompactReady(cache);
    return ReplaceLastWithin(cache, cache->length, oldText, newText, exact) >= 0;
}

// For example, "aXbXc" with X replaced by "YY" first gives "aXbYYc" with limit 3, then "aYYbYYc"
// with limit 1. The next search finds nothing and the count is 2.
int StrCacheReplaceAll(StrCache* cache, const char* oldText, const char* newText, bool exact)
{
    if (!STR_READY(cache) || !oldText || !*oldText) return 0;
    StrCompactReady(cache);
    // From the end backwards, each search limited to the text before the last replacement, so that
    // inserted text is never searched again.
    int count = 0;
    int limit = cache->length;
    for (;;) {
        const int position = ReplaceLastWithin(cache, limit, oldText, newText, exact);
        if (position < 0) break;
        count++;
        limit = position;
    }
    return count;
}

void StrCacheEndLine(StrCache* cache)
{
    if (!STR_READY(cache)) return;
    char* text = StrUnread(cache);
    int length = StrUnreadLength(cache);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) length--;
    // Truncating to the full length changes nothing, so a text without a trailing CR or LF simply
    // gets CRLF appended.
    StrCacheTruncate(cache, length);
    StrCacheAppend(cache, "\r\n", 2);
}

// Turns the trailing run of CR and LF bytes into one CRLF per LF. For example, "ab\n\r\n" becomes
// "ab\r\n\r\n", and a lone trailing "\r" is removed.
void StrCacheNormaliseLineEnds(StrCache* cache)
{
    if (!STR_READY(cache)) return;
    const char* text = StrUnread(cache);
    int length = StrUnreadLength(cache);
    int feeds = 0;
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
        if (text[length - 1] == '\n') feeds++;
        length--;
    }
    // A text without trailing CR or LF is left alone.
    if (length == StrUnreadLength(cache)) return;
    StrCacheTruncate(cache, length);
    for (int i = 0; i < feeds; i++) StrCacheAppend(cache, "\r\n", 2);
}

// Appends up to n unread bytes of other, without consuming them, and keeps only the last keep
// bytes of the result.
void StrCacheKeepTail(StrCache* cache, const StrCache* other, int n, int keep)
{
    if (!STR_READY(cache) || !STR_READY(other) || other == cache) return;
    const int unread = StrUnreadLength(other);
    if (n < 0 || n > unread) n = unread;
    KeepTailAppend(cache, StrUnread(other), n, keep);
}

void StrCacheKeepTailOfMemCache(StrCache* cache, const MemCache* other, int n, int keep)
{
    if (!STR_READY(cache) || !MEM_READY(other)) return;
    const int unread = other->length - other->readOffset;
    if (n < 0 || n > unread) n = unread;
    KeepTailAppend(cache, reinterpret_cast<const char*>(other->buffer + other->readOffset), n, keep);
}

// --- further helpers ---

void InitLineBuffer(LineBuffer* batch)
{
    if (batch) batch->count = 0;
}

// Counts wide units up to the first zero unit; null counts 0.
int WideLength(const wchar_t* text)
{
    if (!text) return 0;
    int n = 0;
    while (text[n]) n++;
    return n;
}

// Returns the last match that starts at or after string and ends within its first limit bytes. For
// example, limit 5 and a three-byte text try offsets 2, 1 and 0 in that order.
const char* FindTextBackwards(int limit, const char* text, const char* string, bool exact)
{
    if (!text || !string || !*text || limit <= 0) return nullptr;
    const int textLength = static_cast<int>(strlen(text));
    // Fails when a NUL lies within the first limit bytes or the text is longer than limit.
    if (static_cast<int>(strnlen(string, limit)) < limit || textLength > limit) return nullptr;
    for (int at = limit - textLength; at >= 0; at--)
        if (SameBytes(string + at, text, textLength, exact)) return string + at;
    return nullptr;
}

// Walks the format as printf would, taking each argument with va_arg in order so that later
// arguments line up, and adds up generous sizes for each part. A null format gives 5.
int EstimateFormatLength(const char* format, va_list args)
{
    if (!format) return 5;
    long long total = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') {
            total++;
            continue;
        }
        // "%%" counts as one byte; a format that ends right after '%' stops the walk.
        p++;
        if (*p == '%') {
            total++;
            continue;
        }
        if (!*p) break;
        int extra = 0;
        // '#' may add a two-character prefix such as "0x", so each one counts 2.
        for (; *p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0'; p++)
            if (*p == '#') extra += 2;
        int width = 0;
        // A '*' width takes an int argument before the value; a negative width counts by its
        // absolute value.
        if (*p == '*') {
            width = va_arg(args, int);
            if (width < 0) width = -width;
            p++;
        } else {
            while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        }
        int precision = -1;
        if (*p == '.') {
            p++;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                p++;
            } else {
                while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
            }
        }
        bool wide64 = false, longSize = false, shortSize = false;
        // Reads any number of size modifiers. Only those that widen the integer argument (I64, ll,
        // j, and I, z or t on a 64-bit build) change what va_arg takes.
        for (;;) {
            if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
                wide64 = true;
                p += 3;
            } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
                p += 3;
            } else if (*p == 'I') {
                wide64 = sizeof(void*) == 8;
                p++;
            } else if (*p == 'w') {
                longSize = true;
                p++;
            } else if (*p == 'l') {
                if (p[1] == 'l') {
                    wide64 = true;
                    p++;
                }
                longSize = true;
                p++;
            } else if (*p == 'h') {
                shortSize = true;
                p++;
            } else if (*p == 'F' || *p == 'L' || *p == 'N' || *p == 'z' || *p == 'j' || *p == 't') {
                if (*p == 'z' || *p == 't') wide64 = sizeof(size_t) == 8;
                if (*p == 'j') wide64 = true;
                p++;
            } else {
                break;
            }
        }
        // A negative precision from '*' adds nothing to the span.
        const int span = width + (precision > 0 ? precision : 0);
        long long item = 0;
        switch (*p) {
        case 's':
        case 'S': {
            // %s of a wide text (and %S) comes out in the ANSI code page, up to two bytes per unit.
            const bool wide = *p == 'S' ? !shortSize : longSize;
            long long length;
            if (wide) {
                const wchar_t* w = va_arg(args, const wchar_t*);
                // A null pointer counts 6 bytes. A wide text counts 2 bytes per unit for its
                // conversion to the ANSI code page.
                length = w ? 2LL * WideLength(w) : 6;
            } else {
                const char* s = va_arg(args, const char*);
                length = s ? static_cast<long long>(strlen(s)) : 6;
            }
            if (precision >= 0 && length > precision) length = precision;
            item = length > width ? length : width;
            break;
        }
        case 'c':
        case 'C':
            (void)va_arg(args, int);
            // A character may become two bytes after conversion, so at least 2 bytes are counted.
            item = 2 > width ? 2 : width;
            break;
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            if (wide64)
                (void)va_arg(args, long long);
            else
                (void)va_arg(args, int);
            // Integers count at least 32 bytes, or width plus precision when that is larger.
            item = span > 32 ? span : 32;
            break;
        case 'p':
            (void)va_arg(args, void*);
            item = span > 32 ? span : 32;
            break;
        case 'n':
            (void)va_arg(args, void*);
            break;
        case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            (void)va_arg(args, double);
            // float arguments arrive promoted to double, so double is taken for every floating
            // conversion.
            item = span > 128 ? span : 128;
            break;
        case 'f': {
            const double value = va_arg(args, double);
            char probe[512];
            // Renders the value for real, with width capped at 400 and six more digits than asked
            // for, so the count has a margin.
            const int n = snprintf(probe, sizeof probe, "%*.*f", width > 400 ? 400 : width,
                                   (precision < 0 ? 6 : precision) + 6, value);
            // A value too long for the probe (a huge magnitude) still has at most 309 integer digits.
            item = n >= 0 && n < static_cast<int>(sizeof probe) - 1 ? n : 330 + width + precision + 6;
            break;
        }
        default:
            item = 0;
            break;
        }
        // A conversion letter not handled above adds only its '#' bytes and takes no argument.
        total += item + extra;
        // Stops when the format ended inside a conversion; otherwise p++ would step past the NUL.
        if (!*p) break;
    }
    total += 5;
    // The sum is kept in a long long and capped, so huge widths cannot overflow the int return.
    return total > 0x7FFFFFF ? 0x7FFFFFF : static_cast<int>(total);
}

} // namespace knapi
