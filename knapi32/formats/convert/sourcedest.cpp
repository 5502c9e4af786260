// The ends of a conversion: their checks on open, their reader-writers, and what closing gives back.
// A reader-writer moves data between its end and the side's data cache; everything that has to be
// staged on the way (file and property writes in pieces, buffer results, socket pieces) goes through
// the end's staging cache, which the open made and the close frees. The ends that reach files and
// sockets are in sourcedestio.cpp.
//
// Byte-level code only: no Windows headers.
#include "formats/convert/sourcedest.h"

#include <cstring>

#include "formats/convert/converterstate.h"
#include "formats/convert/sourcedestends.h"

namespace knapi {

// --- shared with the external ends ---

ConverterSide* SideOf(SourceDest* end)
{
    // The owner of a Callback end is the caller's object, not a side, so it is never cast to one.
    // A null end also gives null, which turns AtEnd into false and SetEnd into a no-op.
    return end && end->kind != kSourceDestCallback ? static_cast<ConverterSide*>(end->owner) : nullptr;
}

bool AtEnd(SourceDest* end)
{
    const ConverterSide* side = SideOf(end);
    // A Callback end has no side, so the end flag never stops the reader-writers in this file for
    // such an end.
    return side && side->endFlag;
}

void SetEnd(SourceDest* end)
{
    if (ConverterSide* side = SideOf(end)) side->endFlag = 1;
}

bool OpenStagingMemCache(int* errors, SourceDest* end, ConverterSide* side)
{
    // The flag is set only after the cache exists, so FreeStaging only deletes a cache that was
    // actually made.
    end->stagingCache = NewMemCache(&end->trace);
    if (!end->stagingCache) {
        ConverterTrace(&end->trace, kTraceError, "Error alloc Cache for OpenMemCache File\n");
        *errors |= kConvNoMemory;
        return false;
    }
    side->openedResources |= kOpenedStagingCache;
    return true;
}

bool InvalidSourceDest(int* errors, SourceDest* end, const char* what)
{
    // `what` is appended right after the kind, so callers pass text that starts with ", " or an
    // empty string. It returns false so that a caller can return its result directly.
    ConverterTrace(&end->trace, kTraceError, "Invalid SourceDest (%d)%s\n", end->kind, what);
    *errors |= kConvInvalidSourceDest;
    return false;
}

void FreeStaging(SourceDest* end, ConverterSide* side)
{
    // This tests the flag, not the pointer. A MemCache end keeps the caller's cache in the same
    // field without the flag, so that cache is never deleted here.
    if (side->openedResources & kOpenedStagingCache) {
        DeleteMemCache(end->stagingCache);
        end->stagingCache = nullptr;
        side->openedResources &= ~kOpenedStagingCache;
    }
}

// --- descriptors ---

void InitSourceDest(SourceDest* end, const TraceTarget* trace)
{
    if (!end) return;
    memset(end, 0, sizeof *end);
    // The socket gets kNoSocket because a zero from memset would not mean "no socket".
    end->fileHandle = nullptr;
    end->socket = kNoSocket;
    CopyTraceTarget(&end->trace, trace);
}

void SetSourceDestFileHandle(SourceDest* end, KnpHandle* handle, const TraceTarget* trace)
{
    // Every setter resets the whole record, so options such as lineLength or dotStuffing must be
    // set after the setter call.
    InitSourceDest(end, trace);
    end->kind = kSourceDestFileHandle;
    end->fileHandle = handle;
}

void SetSourceDestFileStream(SourceDest* end, KnpHandle* stream, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestFileStream;
    end->fileStream = stream;
}

void SetSourceDestProperty(SourceDest* end, PropertyHandle* handle, int propertyId, int position,
                           const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestProperty;
    end->propertyHandle = handle;
    end->propertyId = propertyId;
    end->propertyPosition = position;
}

void SetSourceDestMemCache(SourceDest* end, MemCache* cache, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestMemCache;
    // The caller's cache goes into stagingCache without kOpenedStagingCache, so CloseSourceDest
    // leaves it alone.
    end->stagingCache = cache;
}

void SetSourceDestStrCache(SourceDest* end, StrCache* cache, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestStrCache;
    end->textCache = cache;
}

void SetSourceDestBuffer(SourceDest* end, char* buffer, int size, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestBuffer;
    end->byteBuffer = buffer;
    // As a destination the size includes the terminator. With size 10, close copies at most 9
    // bytes and then writes a 0.
    end->bufferSize = size;
}

void SetSourceDestWideBuffer(SourceDest* end, wchar_t* buffer, int units, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestWideBuffer;
    end->wideBuffer = buffer;
    // Counted in UTF-16 units, not bytes.
    end->bufferSize = units;
}

void SetSourceDestCallback(SourceDest* end, ReaderWriter function, const TraceTarget* trace, void* object)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestCallback;
    end->readerWriter = function;
    // OpenSourceDest keeps this owner for Callback ends, so the function can reach its object
    // through end->owner.
    end->owner = object;
}

void SetSourceDestSocket(SourceDest* end, uintptr_t socket, int socketWord, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestSocket;
    end->socket = socket;
    end->socketWord = socketWord;
}

// --- open and close ---

bool OpenSourceDest(int* errors, ConverterSide* side, bool isSource)
{
    int ignored = 0;
    // With null errors, the bits are gathered in a local and dropped.
    if (!errors) errors = &ignored;
    if (!side || !side->endPoint) {
        *errors |= kConvInvalidSourceDest;
        return false;
    }
    SourceDest* end = side->endPoint;
    // A source fills the side's input cache. A destination takes its data from the unit cache.
    end->dataCache = isSource ? &side->input : &side->units;
    // Every other kind points owner at the side, which is where SideOf finds the end flag.
    if (end->kind != kSourceDestCallback) end->owner = side;

    switch (end->kind) {
    case kSourceDestFileName:
    case kSourceDestFileHandle:
    case kSourceDestFileStream:
    case kSourceDestPropertyFile:
    case kSourceDestEntryPropertyFile:
    case kSourceDestProperty:
    case kSourceDestSocket:
        return OpenExternalEnd(errors, side, isSource);
    case kSourceDestMemCache:
        // A missing cache is an error only for a source. A destination gets a new one, which the
        // caller finds in end->stagingCache after the close.
        if (!end->stagingCache) {
            if (isSource) return InvalidSourceDest(errors, end, ", MemCache missing");
            // A cache made here belongs to the caller afterwards, like one it had supplied.
            end->stagingCache = NewMemCache(&end->trace);
            if (!end->stagingCache) {
                ConverterTrace(&end->trace, kTraceError, "Error alloc Cache for OpenMemCache File\n");
                *errors |= kConvNoMemory;
                return false;
            }
        }
        end->readerWriter = MemCacheReaderWriter;
        return true;
    case kSourceDestStrCache:
        if (!end->textCache) {
            if (isSource) return InvalidSourceDest(errors, end, ", StrCache missing");
            end->textCache = NewStrCache(&end->trace);
            if (!end->textCache) {
                ConverterTrace(&end->trace, kTraceError, "Error alloc Cache for OpenStrCache File\n");
                *errors |= kConvNoMemory;
                return false;
            }
            side->openedResources |= kOpenedStrCache;
        }
        end->readerWriter = StrCacheReaderWriter;
        return true;
    case kSourceDestBuffer:
        if (!end->byteBuffer) return InvalidSourceDest(errors, end, ", szBuffer missing");
        // A size of 0 or less is only traced and the open goes on. As a destination, the close
        // then reports kConvTruncated if anything was staged.
        if (end->bufferSize <= 0)
            ConverterTrace(&end->trace, kTraceError, "Invalid SourceDest (%d), BufferSize = 0\n", end->kind);
        if (!OpenStagingMemCache(errors, end, side)) return false;
        // A source buffer is staged whole at once. With a 5-byte buffer, the first read moves all
        // 5 bytes into the data cache, and the second read finds the staging cache empty and sets
        // the end flag.
        if (isSource) MemCacheAppendBytes(end->stagingCache, end->byteBuffer, end->bufferSize);
        end->readerWriter = MemCacheReaderWriter;
        return true;
    case kSourceDestWideBuffer:
        if (!end->wideBuffer) return InvalidSourceDest(errors, end, ", wcsBuffer missing");
        if (end->bufferSize <= 0)
            ConverterTrace(&end->trace, kTraceError, "Invalid SourceDest (%d), BufferSize = 0\n", end->kind);
        if (!OpenStagingMemCache(errors, end, side)) return false;
        if (isSource) MemCacheAppendWide(end->stagingCache, end->wideBuffer, end->bufferSize);
        end->readerWriter = MemCacheReaderWriter;
        return true;
    case kSourceDestCallback:
        // Calling a missing function would crash the pump; such an end is refused instead.
        if (!end->readerWriter) return InvalidSourceDest(errors, end, "");
        return true;
    case kSourceDestDummy:
    case kSourceDestChunk:
        // Dummy and Chunk ends accept writes and drop them, and refuse reads.
        end->readerWriter = DummyReaderWriter;
        return true;
    default:
        // This also catches kind 0, left by a record that was only initialised.
        return InvalidSourceDest(errors, end, "");
    }
}

void CloseSourceDest(int* errors, bool isSource, ConversionState* state)
{
    int ignored = 0;
    if (!errors) errors = &ignored;
    if (!state) return;
    // The side is taken from the state, so side->endPoint must still be the end that was opened.
    ConverterSide* side = isSource ? &state->source : &state->destination;
    SourceDest* end = side->endPoint;
    if (!end) return;

    switch (end->kind) {
    case kSourceDestFileName:
    case kSourceDestFileHandle:
    case kSourceDestFileStream:
    case kSourceDestSocket:
    case kSourceDestPropertyFile:
    case kSourceDestEntryPropertyFile:
    case kSourceDestProperty:
        CloseExternalEnd(side);
        break;
    case kSourceDestBuffer:
        // Only a destination with a staging cache delivers output. A source end just frees its
        // staging cache.
        if (!isSource && (side->openedResources & kOpenedStagingCache)) {
            const int staged = MemCacheLength(end->stagingCache);
            if (end->bufferSize > 0) {
                int n = staged;
                // With bufferSize 10, a staged length of 9 fits with its terminator. A staged
                // length of 10 or 12 is cut to 9 bytes, and kConvTruncated is set.
                if (n >= end->bufferSize) {
                    n = end->bufferSize - 1;
                    *errors |= kConvTruncated;
                }
                memcpy(end->byteBuffer, MemCacheData(end->stagingCache), n);
                end->byteBuffer[n] = 0;
            } else if (staged > 0) {
                // Nothing fits into an empty buffer: the output is lost, and the caller is told.
                *errors |= kConvTruncated;
            }
        }
        FreeStaging(end, side);
        break;
    case kSourceDestWideBuffer:
        if (!isSource && (side->openedResources & kOpenedStagingCache)) {
            // The staged length is in bytes, 2 per unit. An odd trailing byte is dropped, so 7
            // bytes give 3 units.
            const int staged = MemCacheLength(end->stagingCache) / 2;
            if (end->bufferSize > 0) {
                int n = staged;
                if (n >= end->bufferSize) {
                    n = end->bufferSize - 1;
                    *errors |= kConvTruncated;
                }
                // 2 bytes are copied per unit, and the terminator goes at unit n.
                memcpy(end->wideBuffer, MemCacheData(end->stagingCache), 2 * n);
                end->wideBuffer[n] = 0;
            } else if (staged > 0) {
                *errors |= kConvTruncated;
            }
        }
        // FreeStaging also clears the flag, so a second close neither delivers nor frees anything
        // again.
        FreeStaging(end, side);
        break;
    default:
        // MemCache, StrCache, Callback, Dummy, Chunk: a cache made by the open stays with the caller.
        side->openedResources &= ~kOpenedStrCache;
        break;
    }
}

// --- reader-writers ---

int MemCacheReaderWriter(SourceDest* end, int op)
{
    // Once the side's end flag is set, every op returns 0, writes included.
    if (!end || AtEnd(end)) return 0;
    switch (op) {
    case kReadWide:
    case kReadBytes:
        // A read hands over everything staged and empties the staging cache. The next read then
        // finds it empty and sets the end flag, so a source gives its data in one piece and then
        // 0.
        if (MemCacheLength(end->stagingCache) <= 0) {
            SetEnd(end);
            return 0;
        }
        MemCacheAppendMemCache(end->dataCache, end->stagingCache, -1);
        MemCacheClear(end->stagingCache);
        return 1;
    case kWriteWide:
    case kWriteBytes:
        // All of the data cache is appended to the staging cache. The data cache itself is not
        // cleared here.
        MemCacheAppendMemCache(end->stagingCache, end->dataCache, -1);
        return 1;
    default:
        // Finish ops have nothing to flush, because a buffer result is delivered by
        // CloseSourceDest.
        return 1;
    }
}

int StrCacheReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    switch (op) {
    case kReadBytes:
        if (StrCacheLength(end->textCache) <= 0) {
            SetEnd(end);
            return 0;
        }
        // The whole text moves into the data cache at once, and the text cache is cleared so that
        // the next read reaches the end.
        MemCacheAppendStrCache(end->dataCache, end->textCache, -1);
        StrCacheClear(end->textCache);
        return 1;
    case kWriteBytes:
        StrCacheAppendMemCache(end->textCache, end->dataCache, -1);
        return 1;
    case kReadWide:
    case kWriteWide:
        // A StrCache end only moves bytes. Wide ops give 0.
        return 0;
    default:
        return 1;
    }
}

int DummyReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    // Reads are refused with a trace. Writes succeed without storing anything.
    if (op == kReadWide || op == kReadBytes) {
        ConverterTrace(&end->trace, kTraceError, "Dummy as Source not supported\n");
        return 0;
    }
    return 1;
}

} // namespace knapi
