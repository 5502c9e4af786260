// The buffers every conversion of the library moves its data through: a growable byte or UTF-16 buffer
// (MemCache), a growable NUL-terminated text (StrCache), a fixed batch area (LineBuffer), and the
// trace record through which conversions report (TraceTarget).
//
// The caches keep small data in an inline area, so they are declared on the stack or inside larger
// records; growth is by at least the grow step and a cache compacts before it grows, so a cache used
// as a queue (append at the end, consume at the front) stays at a steady size. A cache that is used
// before its init or after its free reports "Cache not initialized" and gives an empty result.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// UTF-16 units are wchar_t, two bytes as on Windows (a native build uses -fshort-wchar).
static_assert(sizeof(wchar_t) == 2, "UTF-16 units are two bytes");

namespace knapi {

// Receives every trace line of a conversion, always with the format "%s" and the finished line.
typedef void (*TraceCallback)(void* userData, int level, const char* format, ...);

struct TraceTarget {
    TraceCallback callback;  // none: the conversion is silent
    int sourceId;            // nonzero: every line starts with "(%d) " and this number
    void* userData;          // passed back to the callback unchanged
};

// The bits every conversion routine returns or accumulates; 0 is success.
enum ConversionError {
    kConvCharsetNotFound = 1,    // a charset name was not found and "iso-8859-1" was used
    kConvNoMemory = 2,
    kConvInvalidData = 4,        // invalid source data, an unrepresentable character, a bad subtable switch
    kConvUnknownSubtable = 8,    // a charset subtable of a kind the decoder does not handle
    kConvOpenFailed = 16,        // the file or property file of a SourceDest did not open
    kConvInvalidSourceDest = 32,
    kConvTruncated = 64,         // the output did not fit into the destination buffer
    kConvBase64 = 128,           // "Error in Base64 stream"
    kConvWriteFailed = 256,      // the destination's ReaderWriter refused data
};

// Trace levels in use.
const int kTraceError = 1;
const int kTraceProgress = 5;

void InitTraceTarget(TraceTarget* target, TraceCallback callback, int sourceId, void* userData);
// A missing source gives an all-zero target.
void CopyTraceTarget(TraceTarget* destination, const TraceTarget* source);

// Formats a trace line and hands it to the target's callback: "(%d) " with the source id when it is
// not 0, then the message; a line longer than 990 characters is cut to 990 plus "\n". Nothing happens
// without a target or a callback.
void ConverterTrace(const TraceTarget* target, int level, const char* format, ...);
void ConverterTraceV(const TraceTarget* target, int level, const char* format, va_list args);

const int kMemCacheInline = 1024;
const int kStrCacheInline = 256;
const int kCacheGrowStep = 256;

// Bytes or UTF-16 units with a read position. The stored bytes are always followed by two zero bytes,
// so the data reads as a NUL-terminated byte text or as a zero-terminated UTF-16 text.
struct MemCache {
    uint8_t inlineArea[kMemCacheInline];
    uint8_t* buffer;         // the inline area or a heap block
    int growStep;
    int capacity;
    int length;              // bytes stored
    int readOffset;          // bytes already consumed; the unread data is [readOffset, length)
    MemCache* self;          // the record's own address while initialised
    const TraceTarget* trace;
};

// A NUL-terminated text with a read position; the text is always followed by one zero byte.
struct StrCache {
    char inlineArea[kStrCacheInline];
    char* buffer;
    int growStep;
    int capacity;
    int length;
    int readOffset;
    StrCache* self;
    const TraceTarget* trace;
};

// Coders append single bytes here and hand the batch to a cache whenever it holds kLineBufferFlush
// bytes, and once more at the end.
const int kLineBufferSize = 1024;
const int kLineBufferFlush = 1023;
struct LineBuffer {
    uint8_t data[kLineBufferSize];
    int count;
};

// --- MemCache ---
void InitMemCache(MemCache* cache, const TraceTarget* trace);
void MemCacheSetGrowStep(MemCache* cache, int step);
void FreeMemCache(MemCache* cache);
// For caches made with NewMemCache only.
MemCache* NewMemCache(const TraceTarget* trace);  // none when no memory
void DeleteMemCache(MemCache* cache);
void MemCacheClear(MemCache* cache);
// The unread data; an empty text when the cache is not initialised.
const uint8_t* MemCacheData(const MemCache* cache);
uint8_t* MemCacheWriteData(MemCache* cache);
const wchar_t* MemCacheWideData(const MemCache* cache);
int MemCacheLength(const MemCache* cache);  // unread bytes
bool MemCachePeekWide(const MemCache* cache, int index, wchar_t* unit);
bool MemCacheTakeWide(MemCache* cache, wchar_t* unit);
void MemCacheConsume(MemCache* cache, int n);
void MemCacheCompact(MemCache* cache);
bool MemCacheReserve(MemCache* cache, int n);
// n = -1: up to the first zero byte (or zero unit for the wide forms). Out of memory: nothing appended.
void MemCacheAppendBytes(MemCache* cache, const void* bytes, int n);
void MemCacheAppend(MemCache* cache, const void* bytes, int n);
void MemCacheAppendWide(MemCache* cache, const wchar_t* text, int n);
void MemCacheAppendWideChar(MemCache* cache, wchar_t unit);
void MemCacheAppendMemCache(MemCache* cache, const MemCache* other, int n);
void MemCacheAppendStrCache(MemCache* cache, const StrCache* text, int n);
// Appends the batch as UTF-16 units (count / 2) and empties it.
void MemCacheAppendWideLineBuffer(MemCache* cache, LineBuffer* batch);
// Appends all unread data of the other cache or text and empties it. When this cache holds nothing
// and the other's data lies in a heap block, the two exchange their blocks instead of copying the data.
void MemCacheTakeMemCache(MemCache* cache, MemCache* other);
void MemCacheTakeStrCache(MemCache* cache, StrCache* other);
// Room for n more bytes at the end of the data, for a coder that writes a whole run in place: the
// data is compacted and the room reserved as for an append of n bytes. None when no memory.
// MemCacheCommit then adds the first n bytes written there to the data.
uint8_t* MemCacheAppendSpace(MemCache* cache, int n);
void MemCacheCommit(MemCache* cache, int n);
void MemCacheTruncate(MemCache* cache, int position);
void MemCacheSetByte(MemCache* cache, int position, uint8_t byte);
void MemCacheTruncateAtChar(MemCache* cache, uint8_t a, uint8_t b);

// --- StrCache ---
void InitStrCache(StrCache* cache, const TraceTarget* trace);
void StrCacheSetGrowStep(StrCache* cache, int step);
void FreeStrCache(StrCache* cache);
StrCache* NewStrCache(const TraceTarget* trace);  // heap; none when no memory
void DeleteStrCache(StrCache* cache);
char* StrCacheClear(StrCache* cache);
// The unread text; an empty text when the cache is not initialised.
char* StrCacheData(const StrCache* cache);
int StrCacheLength(const StrCache* cache);
void StrCacheCompact(StrCache* cache);
char* StrCacheReserve(StrCache* cache, int n);  // the unread text, or none when no memory
char* StrCacheAppend(StrCache* cache, const char* text, int n);
char* StrCacheAppendChar(StrCache* cache, char byte);
char* StrCacheAppendFormat(StrCache* cache, const char* format, ...);
char* StrCacheAppendFormatV(StrCache* cache, const char* format, va_list args);
char* StrCacheAppendLine(StrCache* cache, const char* text, int n);
char* StrCacheAppendStrCache(StrCache* cache, const StrCache* other);
char* StrCacheAppendMemCache(StrCache* cache, const MemCache* other, int n);
char* StrCacheAppendLineBuffer(StrCache* cache, LineBuffer* batch);
// As MemCacheAppendSpace and MemCacheCommit, for a text.
char* StrCacheAppendSpace(StrCache* cache, int n);
void StrCacheCommit(StrCache* cache, int n);
char* StrCacheSetText(StrCache* cache, const char* text, int n);
char* StrCacheSetStrCache(StrCache* cache, const StrCache* other);
void StrCacheConsume(StrCache* cache, int n);
bool StrCachePeekByte(const StrCache* cache, int index, char* byte);
bool StrCacheTakeByte(StrCache* cache, char* byte);
void StrCacheTruncate(StrCache* cache, int n);
void StrCacheSetByte(StrCache* cache, int position, char byte);
void StrCacheReplaceChar(StrCache* cache, char a, char b);
void StrCacheReplaceLastChar(StrCache* cache, char a, char b);
// Positions count in the unread text. ReplaceAt needs the room reserved by the caller.
void StrCacheReplaceAt(StrCache* cache, int position, const char* oldText, const char* newText);
void StrCacheInsertAt(StrCache* cache, const char* text, int position);
// exact = true compares exactly, false without regard to case.
bool StrCacheReplaceFirst(StrCache* cache, const char* oldText, const char* newText, bool exact);
bool StrCacheReplaceLast(StrCache* cache, const char* oldText, const char* newText, bool exact);
int StrCacheReplaceAll(StrCache* cache, const char* oldText, const char* newText, bool exact);
// Strips trailing CR and LF bytes and appends one CRLF.
void StrCacheEndLine(StrCache* cache);
// Rewrites the trailing run of CR and LF bytes as one CRLF per LF in it.
void StrCacheNormaliseLineEnds(StrCache* cache);
// Copies the first n unread bytes of the other (-1: all) so that this cache holds the last keep bytes
// of everything copied so far.
void StrCacheKeepTail(StrCache* cache, const StrCache* other, int n, int keep);
void StrCacheKeepTailOfMemCache(StrCache* cache, const MemCache* other, int n, int keep);

// --- further helpers ---
void InitLineBuffer(LineBuffer* batch);
int WideLength(const wchar_t* text);
// The last occurrence of the text lying wholly within the first limit bytes of the string, or none.
const char* FindTextBackwards(int limit, const char* text, const char* string, bool exact);
// An upper bound of the length that the format produces with its arguments.
int EstimateFormatLength(const char* format, va_list args);

} // namespace knapi
