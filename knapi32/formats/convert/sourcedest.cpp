// The ends of a conversion: their checks on open, their reader-writers, and what closing gives back.
// A reader-writer moves data between its end and the side's data cache; everything that has to be
// staged on the way (file and property writes in pieces, buffer results, socket pieces) goes through
// the end's staging cache, which the open made and the close frees.
#include <winsock2.h>

#include "formats/convert/sourcedest.h"

#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>
#include <cstring>

#include "core/knp.h"
#include "core/propfile.h"
#include "formats/convert/converterstate.h"

namespace knapi {

namespace {

const int kFileReadBytes = 1000;
const int kFileReadWide = 2046;
const int kFileWriteAbove = 1024;
const int kPropertyReadBuffer = 1000;
const int kPropertyReadBytes = 998;
const int kPropertyWriteAbove = 512;
const unsigned int kPropertyTypeText = 4096;

const int kPropertyFileReadMode = 10;   // read, name unchanged
const int kPropertyFileWriteMode = 9;   // write, name unchanged
const int kEntryFileReadMode = 2;       // read the entry's ".0tx"
const int kEntryFileWriteMode = 1;      // write the entry's ".0tx"

ConverterSide* SideOf(SourceDest* end)
{
    return end && end->kind != kSourceDestCallback ? static_cast<ConverterSide*>(end->owner) : nullptr;
}

bool AtEnd(SourceDest* end)
{
    const ConverterSide* side = SideOf(end);
    return side && side->endFlag;
}

void SetEnd(SourceDest* end)
{
    if (ConverterSide* side = SideOf(end)) side->endFlag = 1;
}

// Property values that are texts: a read stops at their terminating zero.
bool IsTextProperty(int id) { return id == 1 || id == 15 || (id >= 24 && id <= 29) || id == 41; }

int ReadFromFile(SourceDest* end, void* buffer, int n)
{
    if (end->kind == kSourceDestFileStream)
        return static_cast<int>(knpfread(buffer, 1, n, end->fileStream));
    return knpread(end->fileHandle, buffer, n);
}

void WriteStagedToFile(SourceDest* end)
{
    MemCache* staging = end->stagingCache;
    const int n = MemCacheLength(staging);
    if (n > 0) {
        // Like the rest of the file path, a failed write is not reported back to the converter.
        if (end->kind == kSourceDestFileStream)
            knpfwrite(MemCacheData(staging), 1, n, end->fileStream);
        else
            knpwrite(end->fileHandle, MemCacheData(staging), n);
    }
    MemCacheClear(staging);
}

void WriteStagedToProperty(SourceDest* end)
{
    MemCache* staging = end->stagingCache;
    KNWriteProperty(end->propertyHandle, end->propertyId, kPropertyTypeText, MemCacheData(staging),
                    MemCacheLength(staging), &end->propertyPosition, 0);
    MemCacheClear(staging);
}

const char* SocketErrorMessage(char* text, int size)
{
    const int code = WSAGetLastError();
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   text, size, nullptr);
    if (n == 0) snprintf(text, size, "Winsock error %d", code);
    return text;
}

// One send of the whole piece; false when the socket is missing or the send was short or failed.
bool SendAll(SourceDest* end, const uint8_t* data, int n)
{
    if (end->socket == kNoSocket) return false;
    const int sent = send(static_cast<SOCKET>(end->socket), reinterpret_cast<const char*>(data), n, 0);
    if (sent != n) {
        char text[256];
        ConverterTrace(&end->trace, kTraceError, "~CWrite failed: %.100s\n", SocketErrorMessage(text, sizeof text));
        return false;
    }
    ConverterTrace(&end->trace, kTraceProgress, "write (%d)\n", n);
    return true;
}

// Sends the staged bytes in pieces of exactly kSocketPiece, and with all set the rest as well.
bool SendStaged(SourceDest* end, bool all)
{
    MemCache* staging = end->stagingCache;
    while (MemCacheLength(staging) >= kSocketPiece || (all && MemCacheLength(staging) > 0)) {
        const int n = MemCacheLength(staging) >= kSocketPiece ? kSocketPiece : MemCacheLength(staging);
        if (!SendAll(end, MemCacheData(staging), n)) {
            ConverterTrace(&end->trace, kTraceError, "Error write to Socket\n");
            SetEnd(end);
            MemCacheClear(staging);
            return false;
        }
        MemCacheConsume(staging, n);
    }
    return true;
}

bool OpenStagingMemCache(int* errors, SourceDest* end, ConverterSide* side)
{
    end->stagingCache = NewMemCache(&end->trace);
    if (!end->stagingCache) {
        ConverterTrace(&end->trace, kTraceError, "Error alloc Cache for OpenMemCache File\n");
        *errors |= kConvNoMemory;
        return false;
    }
    side->openedResources |= kOpenedStagingCache;
    return true;
}

bool Invalid(int* errors, SourceDest* end, const char* what)
{
    ConverterTrace(&end->trace, kTraceError, "Invalid SourceDest (%d)%s\n", end->kind, what);
    *errors |= kConvInvalidSourceDest;
    return false;
}

void FreeStaging(SourceDest* end, ConverterSide* side)
{
    if (side->openedResources & kOpenedStagingCache) {
        DeleteMemCache(end->stagingCache);
        end->stagingCache = nullptr;
        side->openedResources &= ~kOpenedStagingCache;
    }
}

} // namespace

// --- descriptors ---

void InitSourceDest(SourceDest* end, const TraceTarget* trace)
{
    if (!end) return;
    memset(end, 0, sizeof *end);
    end->fileHandle = nullptr;
    end->socket = kNoSocket;
    CopyTraceTarget(&end->trace, trace);
}

void SetSourceDestFileHandle(SourceDest* end, KnpHandle* handle, const TraceTarget* trace)
{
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
    end->bufferSize = size;
}

void SetSourceDestWideBuffer(SourceDest* end, wchar_t* buffer, int units, const TraceTarget* trace)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestWideBuffer;
    end->wideBuffer = buffer;
    end->bufferSize = units;
}

void SetSourceDestCallback(SourceDest* end, ReaderWriter function, const TraceTarget* trace, void* object)
{
    InitSourceDest(end, trace);
    end->kind = kSourceDestCallback;
    end->readerWriter = function;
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
    if (!errors) errors = &ignored;
    if (!side || !side->endPoint) {
        *errors |= kConvInvalidSourceDest;
        return false;
    }
    SourceDest* end = side->endPoint;
    end->dataCache = isSource ? &side->input : &side->units;
    if (end->kind != kSourceDestCallback) end->owner = side;

    switch (end->kind) {
    case kSourceDestFileName: {
        if (!end->fileName || !*end->fileName) return Invalid(errors, end, ", szFileName missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->fileHandle = isSource
            ? knpsopen(end->fileName, _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE)
            : knpsopen(end->fileName, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (!end->fileHandle) {
            ConverterTrace(&end->trace, kTraceError,
                           isSource ? "Error open ReaderWriter File(R) %s\n" : "Error open ReaderWriter File(W) %s\n",
                           end->fileName);
            *errors |= kConvOpenFailed;
            return false;
        }
        side->openedResources |= kOpenedKnpFile;
        end->readerWriter = FileReaderWriter;
        return true;
    }
    case kSourceDestFileHandle:
        if (!end->fileHandle) return Invalid(errors, end, ", FileHandle invalid");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = FileReaderWriter;
        return true;
    case kSourceDestFileStream:
        if (!end->fileStream) return Invalid(errors, end, ", FileStream invalid");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = FileReaderWriter;
        return true;
    case kSourceDestPropertyFile:
    case kSourceDestEntryPropertyFile: {
        if (!end->fileName || !*end->fileName) return Invalid(errors, end, ", szFileName missing");
        if (!end->propertyId) return Invalid(errors, end, ", PropertyID missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        const bool entry = end->kind == kSourceDestEntryPropertyFile;
        const int mode = isSource ? (entry ? kEntryFileReadMode : kPropertyFileReadMode)
                                  : (entry ? kEntryFileWriteMode : kPropertyFileWriteMode);
        end->propertyHandle = KNOpenProperty(end->fileName, mode);
        if (!end->propertyHandle) {
            ConverterTrace(&end->trace, kTraceError,
                           isSource ? "Error open PropertyReaderWriter File(R) %s\n"
                                    : "Error open PropertyReaderWriter File(W) %s\n",
                           end->fileName);
            *errors |= kConvOpenFailed;
            return false;
        }
        side->openedResources |= kOpenedPropertyFile;
        end->readerWriter = PropertyReaderWriter;
        return true;
    }
    case kSourceDestProperty:
        if (!end->propertyId) return Invalid(errors, end, ", PropertyID missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = PropertyReaderWriter;
        return true;
    case kSourceDestMemCache:
        if (!end->stagingCache) {
            if (isSource) return Invalid(errors, end, ", MemCache missing");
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
            if (isSource) return Invalid(errors, end, ", StrCache missing");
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
        if (!end->byteBuffer) return Invalid(errors, end, ", szBuffer missing");
        if (end->bufferSize <= 0)
            ConverterTrace(&end->trace, kTraceError, "Invalid SourceDest (%d), BufferSize = 0\n", end->kind);
        if (!OpenStagingMemCache(errors, end, side)) return false;
        if (isSource) MemCacheAppendBytes(end->stagingCache, end->byteBuffer, end->bufferSize);
        end->readerWriter = MemCacheReaderWriter;
        return true;
    case kSourceDestWideBuffer:
        if (!end->wideBuffer) return Invalid(errors, end, ", wcsBuffer missing");
        if (end->bufferSize <= 0)
            ConverterTrace(&end->trace, kTraceError, "Invalid SourceDest (%d), BufferSize = 0\n", end->kind);
        if (!OpenStagingMemCache(errors, end, side)) return false;
        if (isSource) MemCacheAppendWide(end->stagingCache, end->wideBuffer, end->bufferSize);
        end->readerWriter = MemCacheReaderWriter;
        return true;
    case kSourceDestCallback:
        // Calling a missing function would crash the pump; such an end is refused instead.
        if (!end->readerWriter) return Invalid(errors, end, "");
        return true;
    case kSourceDestSocket:
        if (end->socket == kNoSocket) return Invalid(errors, end, ", Socket missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = SocketReaderWriter;
        return true;
    case kSourceDestDummy:
    case kSourceDestChunk:
        end->readerWriter = DummyReaderWriter;
        return true;
    default:
        return Invalid(errors, end, "");
    }
}

void CloseSourceDest(int* errors, bool isSource, ConversionState* state)
{
    int ignored = 0;
    if (!errors) errors = &ignored;
    if (!state) return;
    ConverterSide* side = isSource ? &state->source : &state->destination;
    SourceDest* end = side->endPoint;
    if (!end) return;

    switch (end->kind) {
    case kSourceDestFileName:
        FreeStaging(end, side);
        if (side->openedResources & kOpenedKnpFile) {
            knpclose(end->fileHandle);
            side->openedResources &= ~kOpenedKnpFile;
        }
        end->fileHandle = nullptr;
        break;
    case kSourceDestFileHandle:
    case kSourceDestFileStream:
    case kSourceDestSocket:
        FreeStaging(end, side);
        break;
    case kSourceDestPropertyFile:
    case kSourceDestEntryPropertyFile:
    case kSourceDestProperty:
        FreeStaging(end, side);
        if (side->openedResources & kOpenedPropertyFile) {
            KNCloseProperty(end->propertyHandle, 0);
            end->propertyHandle = nullptr;
            side->openedResources &= ~kOpenedPropertyFile;
        }
        break;
    case kSourceDestBuffer:
        if (!isSource && (side->openedResources & kOpenedStagingCache)) {
            const int staged = MemCacheLength(end->stagingCache);
            if (end->bufferSize > 0) {
                int n = staged;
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
            const int staged = MemCacheLength(end->stagingCache) / 2;
            if (end->bufferSize > 0) {
                int n = staged;
                if (n >= end->bufferSize) {
                    n = end->bufferSize - 1;
                    *errors |= kConvTruncated;
                }
                memcpy(end->wideBuffer, MemCacheData(end->stagingCache), 2 * n);
                end->wideBuffer[n] = 0;
            } else if (staged > 0) {
                *errors |= kConvTruncated;
            }
        }
        FreeStaging(end, side);
        break;
    default:
        // MemCache, StrCache, Callback, Dummy, Chunk: a cache made by the open stays with the caller.
        side->openedResources &= ~kOpenedStrCache;
        break;
    }
}

// --- reader-writers ---

int FileReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    MemCache* data = end->dataCache;
    switch (op) {
    case kReadWide: {
        MemCacheClear(data);
        uint8_t buffer[kFileReadWide];
        const int n = ReadFromFile(end, buffer, kFileReadWide);
        if (n < 1) {
            SetEnd(end);
            return 0;
        }
        MemCacheAppendBytes(data, buffer, n / 2 * 2);  // an odd last byte is dropped
        return MemCacheLength(data) / 2;
    }
    case kReadBytes: {
        MemCacheClear(data);
        uint8_t buffer[kFileReadBytes];
        const int n = ReadFromFile(end, buffer, kFileReadBytes);
        if (n < 1) {
            SetEnd(end);
            return 0;
        }
        MemCacheAppendBytes(data, buffer, n);
        return n;
    }
    case kWriteWide:
    case kWriteBytes:
        if (MemCacheLength(end->stagingCache) > kFileWriteAbove) WriteStagedToFile(end);
        MemCacheAppendMemCache(end->stagingCache, data, -1);
        return 1;
    case kFinishWide:
    case kFinishBytes:
        WriteStagedToFile(end);
        return 1;
    default:
        return 0;
    }
}

int PropertyReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    MemCache* data = end->dataCache;
    switch (op) {
    case kReadBytes: {
        MemCacheClear(data);
        char buffer[kPropertyReadBuffer];
        const int n = KNReadProperty(end->propertyHandle, end->propertyId, buffer, kPropertyReadBytes,
                                     &end->propertyPosition, 0);
        if (n <= 0) {
            SetEnd(end);
            return n;
        }
        int take = n;
        if (IsTextProperty(end->propertyId)) {
            const void* zero = memchr(buffer, 0, n);
            if (zero) take = static_cast<int>(static_cast<const char*>(zero) - buffer);
        }
        MemCacheAppendBytes(data, buffer, take);
        return MemCacheLength(data);
    }
    case kWriteWide:
    case kWriteBytes:
        if (MemCacheLength(end->stagingCache) > kPropertyWriteAbove) WriteStagedToProperty(end);
        MemCacheAppendMemCache(end->stagingCache, data, -1);
        return 1;
    case kFinishWide:
    case kFinishBytes:
        WriteStagedToProperty(end);
        return 1;
    default:  // ReadWide: a property is read as bytes only
        return 0;
    }
}

int MemCacheReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    switch (op) {
    case kReadWide:
    case kReadBytes:
        if (MemCacheLength(end->stagingCache) <= 0) {
            SetEnd(end);
            return 0;
        }
        MemCacheAppendMemCache(end->dataCache, end->stagingCache, -1);
        MemCacheClear(end->stagingCache);
        return 1;
    case kWriteWide:
    case kWriteBytes:
        MemCacheAppendMemCache(end->stagingCache, end->dataCache, -1);
        return 1;
    default:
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
        MemCacheAppendStrCache(end->dataCache, end->textCache, -1);
        StrCacheClear(end->textCache);
        return 1;
    case kWriteBytes:
        StrCacheAppendMemCache(end->textCache, end->dataCache, -1);
        return 1;
    case kReadWide:
    case kWriteWide:
        return 0;
    default:
        return 1;
    }
}

int SocketReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    switch (op) {
    case kReadWide:
    case kReadBytes:
        ConverterTrace(&end->trace, kTraceError, "Socket as Source not supported\n");
        return 0;
    case kWriteWide:
    case kFinishWide:
        ConverterTrace(&end->trace, kTraceError, "Socket and WCHAR not supported\n");
        return 0;
    case kWriteBytes:
        if (!SendStaged(end, false)) return 0;
        MemCacheAppendMemCache(end->stagingCache, end->dataCache, -1);
        return 1;
    case kFinishBytes:
        return SendStaged(end, true) ? 1 : 0;
    default:
        return 0;
    }
}

int DummyReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    if (op == kReadWide || op == kReadBytes) {
        ConverterTrace(&end->trace, kTraceError, "Dummy as Source not supported\n");
        return 0;
    }
    return 1;
}

// --- cache reads from knp files ---

int MemCacheReadStream(MemCache* cache, KnpHandle* stream, int n)
{
    MemCacheClear(cache);
    if (!stream || n <= 0 || !MemCacheReserve(cache, n)) return 0;
    uint8_t* at = MemCacheWriteData(cache);
    const size_t got = knpfread(at, 1, n, stream);
    if (got == 0) return 0;
    cache->length = static_cast<int>(got);
    at[got] = 0;
    at[got + 1] = 0;
    return static_cast<int>(got);
}

int MemCacheReadHandle(MemCache* cache, KnpHandle* handle, int n)
{
    MemCacheClear(cache);
    if (!handle || n <= 0 || !MemCacheReserve(cache, n)) return 0;
    uint8_t* at = MemCacheWriteData(cache);
    const int got = knpread(handle, at, n);
    if (got <= 0) return 0;
    cache->length = got;
    at[got] = 0;
    at[got + 1] = 0;
    return got;
}

} // namespace knapi
