// The ends of a conversion that reach outside memory: knp files, property files and sockets. The
// checks on open, the reader-writers and the close of these kinds are here, with the platform's file and
// socket calls; sourcedest.cpp drives them like every other end.
#include <winsock2.h>

#include "formats/convert/sourcedest.h"
#include "formats/net/dnsmessage.h"

#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>

#include "core/knp.h"
#include "propfile.h"
#include "formats/convert/converterstate.h"
#include "formats/convert/sourcedestends.h"

namespace knapi {

namespace {

// Each kReadBytes call reads at most this many bytes from the file, and it empties the data cache
// before it fills it again.
const int kFileReadBytes = 1000;
// This size is even, so a full wide read gives whole 16-bit units: 2046 bytes become 1023 units.
const int kFileReadWide = 2046;
// Staged output goes to the file only when the stage already holds more than 1024 bytes. The check
// runs before each append, so the stage can pass this size by one appended piece.
const int kFileWriteAbove = 1024;
const int kPropertyReadBuffer = 1000;
// A property read asks for two bytes fewer than kPropertyReadBuffer holds.
const int kPropertyReadBytes = 998;
// Staged property output is flushed once more than 512 bytes wait, which is half the file
// threshold.
const int kPropertyWriteAbove = 512;
const unsigned int kPropertyTypeText = 4096;

const int kPropertyFileReadMode = 10;   // read, name unchanged
const int kPropertyFileWriteMode = 9;   // write, name unchanged
const int kEntryFileReadMode = 2;       // read the entry's ".0tx"
const int kEntryFileWriteMode = 1;      // write the entry's ".0tx"

// Property values that are texts: a read stops at their terminating zero.
bool IsTextProperty(int id) { return id == 1 || id == 15 || (id >= 24 && id <= 29) || id == 41; }

// Stream ends go through the buffered knpfread and every other kind goes through the handle read.
// Callers treat a result below 1 as the end of the input.
int ReadFromFile(SourceDest* end, void* buffer, int n)
{
    if (end->kind == kSourceDestFileStream)
        return static_cast<int>(knpfread(buffer, 1, n, end->fileStream));
    return knpread(end->fileHandle, buffer, n);
}

// The whole stage goes out in one write. Nothing is written when the stage is empty.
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
    // The stage is cleared even after a failed write, so the same bytes are never written twice.
    MemCacheClear(staging);
}

// Unlike the file flush, this always calls KNWriteProperty, even with an empty stage.
// propertyPosition is passed by address, so the write position carries over from one flush to the
// next.
void WriteStagedToProperty(SourceDest* end)
{
    MemCache* staging = end->stagingCache;
    KNWriteProperty(end->propertyHandle, end->propertyId, kPropertyTypeText, MemCacheData(staging),
                    MemCacheLength(staging), &end->propertyPosition, 0);
    MemCacheClear(staging);
}

// The library's text of the last socket error.
const char* SocketErrorMessage() { return SocketErrorText(WSAGetLastError()); }

// One send of the whole piece; false when the socket is missing or the send was short or failed.
bool SendAll(SourceDest* end, const uint8_t* data, int n)
{
    // Without a socket nothing is sent, and the caller takes this as a failed send.
    if (end->socket == kNoSocket) return false;
    const int sent = send(static_cast<SOCKET>(end->socket), reinterpret_cast<const char*>(data), n, 0);
    // A partial send counts as a failure, and its remaining bytes are not sent again.
    if (sent != n) {
        ConverterTrace(&end->trace, kTraceError, "~CWrite failed: %.100s\n", SocketErrorMessage());
        return false;
    }
    ConverterTrace(&end->trace, kTraceProgress, "write (%d)\n", n);
    return true;
}

// Sends the staged bytes in pieces of exactly kSocketPiece, and with all set the rest as well.
bool SendStaged(SourceDest* end, bool all)
{
    MemCache* staging = end->stagingCache;
    // Example: with two and a half pieces staged and all false, two pieces go out and the half
    // piece waits for the next write or the finish. With all true, it goes out as a third, shorter
    // send.
    while (MemCacheLength(staging) >= kSocketPiece || (all && MemCacheLength(staging) > 0)) {
        const int n = MemCacheLength(staging) >= kSocketPiece ? kSocketPiece : MemCacheLength(staging);
        if (!SendAll(end, MemCacheData(staging), n)) {
            ConverterTrace(&end->trace, kTraceError, "Error write to Socket\n");
            // After a failed send the end is set and the stage dropped, so every later
            // reader-writer call returns 0 at once through AtEnd.
            SetEnd(end);
            MemCacheClear(staging);
            return false;
        }
        // Bytes leave the stage only after their send succeeded.
        MemCacheConsume(staging, n);
    }
    return true;
}

} // namespace

// Checks that the end holds what its kind needs and opens the staging cache. For the two kinds
// that name a file, it opens the file and flags it in openedResources, which CloseExternalEnd
// reads to close only what was opened here. It then sets the reader-writer. On failure it returns
// false and sets error bits.
bool OpenExternalEnd(int* errors, ConverterSide* side, bool isSource)
{
    SourceDest* end = side->endPoint;
    switch (end->kind) {
    case kSourceDestFileName: {
        if (!end->fileName || !*end->fileName) return InvalidSourceDest(errors, end, ", szFileName missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        // A source is opened read-only and shared. A destination is created or truncated, and
        // other writers are denied.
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
        // Only files opened by name get this flag, so handles and streams that the caller supplied
        // are never closed by CloseExternalEnd.
        side->openedResources |= kOpenedKnpFile;
        end->readerWriter = FileReaderWriter;
        return true;
    }
    // The caller owns the handle: only the staging cache is set up here.
    case kSourceDestFileHandle:
        if (!end->fileHandle) return InvalidSourceDest(errors, end, ", FileHandle invalid");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = FileReaderWriter;
        return true;
    case kSourceDestFileStream:
        if (!end->fileStream) return InvalidSourceDest(errors, end, ", FileStream invalid");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = FileReaderWriter;
        return true;
    case kSourceDestPropertyFile:
    case kSourceDestEntryPropertyFile: {
        if (!end->fileName || !*end->fileName) return InvalidSourceDest(errors, end, ", szFileName missing");
        if (!end->propertyId) return InvalidSourceDest(errors, end, ", PropertyID missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        const bool entry = end->kind == kSourceDestEntryPropertyFile;
        // Example: an entry end as destination opens with kEntryFileWriteMode, and a plain
        // property file as source opens with kPropertyFileReadMode.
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
    // This kind uses the propertyHandle already on the end. Nothing is opened here, so no resource
    // flag is set.
    case kSourceDestProperty:
        if (!end->propertyId) return InvalidSourceDest(errors, end, ", PropertyID missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = PropertyReaderWriter;
        return true;
    case kSourceDestSocket:
        if (end->socket == kNoSocket) return InvalidSourceDest(errors, end, ", Socket missing");
        if (!OpenStagingMemCache(errors, end, side)) return false;
        end->readerWriter = SocketReaderWriter;
        return true;
    default:
        return InvalidSourceDest(errors, end, "");
    }
}

// Frees the staging cache for every known kind. A file or property handle is closed only when the
// side's openedResources flag shows it was opened by OpenExternalEnd.
void CloseExternalEnd(ConverterSide* side)
{
    SourceDest* end = side->endPoint;
    switch (end->kind) {
    case kSourceDestFileName:
        FreeStaging(end, side);
        if (side->openedResources & kOpenedKnpFile) {
            knpclose(end->fileHandle);
            side->openedResources &= ~kOpenedKnpFile;
        }
        // The handle is reset even when no flag was set.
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
        // Clearing the flag after the close keeps a second CloseExternalEnd call from closing the
        // handle again.
        if (side->openedResources & kOpenedPropertyFile) {
            KNCloseProperty(end->propertyHandle, 0);
            end->propertyHandle = nullptr;
            side->openedResources &= ~kOpenedPropertyFile;
        }
        break;
    default:
        break;
    }
}

// --- reader-writers ---

int FileReaderWriter(SourceDest* end, int op)
{
    // Once the end is set, every operation returns 0.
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
        // Example: 7 bytes read become 6 bytes in the cache, and the call returns 3 units.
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
        // The flush happens before the append, so new data always waits in the stage until the
        // next write or the finish.
        if (MemCacheLength(end->stagingCache) > kFileWriteAbove) WriteStagedToFile(end);
        MemCacheAppendMemCache(end->stagingCache, data, -1);
        return 1;
    case kFinishWide:
    case kFinishBytes:
        // The finish writes whatever is staged, including amounts below the threshold.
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
        // A negative result from KNReadProperty is handed back unchanged, and it also sets the
        // end.
        if (n <= 0) {
            SetEnd(end);
            return n;
        }
        int take = n;
        // Example: 10 bytes read as "abc" followed by a zero give take 3. Bytes after the zero are
        // dropped, and the position has still moved past all 10.
        if (IsTextProperty(end->propertyId)) {
            const void* zero = memchr(buffer, 0, n);
            if (zero) take = static_cast<int>(static_cast<const char*>(zero) - buffer);
        }
        MemCacheAppendBytes(data, buffer, take);
        // The count can be 0 when a text property starts with its zero, and then the end is not
        // set.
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
    // kReadWide and every unknown operation return 0 without setting the end.
    default:  // ReadWide: a property is read as bytes only
        return 0;
    }
}

int SocketReaderWriter(SourceDest* end, int op)
{
    if (!end || AtEnd(end)) return 0;
    switch (op) {
    case kReadWide:
    case kReadBytes:
        // These reports leave the end unset, so the same call fails again the same way.
        ConverterTrace(&end->trace, kTraceError, "Socket as Source not supported\n");
        return 0;
    case kWriteWide:
    case kFinishWide:
        ConverterTrace(&end->trace, kTraceError, "Socket and WCHAR not supported\n");
        return 0;
    case kWriteBytes:
        // Full pieces already staged go out before the new data is added. A failed send returns 0
        // and the new data is not staged.
        if (!SendStaged(end, false)) return 0;
        MemCacheAppendMemCache(end->stagingCache, end->dataCache, -1);
        return 1;
    case kFinishBytes:
        // The finish sends all that is left, including a last piece shorter than kSocketPiece.
        return SendStaged(end, true) ? 1 : 0;
    default:
        return 0;
    }
}

// --- cache reads from knp files ---

int MemCacheReadStream(MemCache* cache, KnpHandle* stream, int n)
{
    // The cache is cleared first, so every failure leaves it empty and returns 0.
    MemCacheClear(cache);
    if (!stream || n <= 0 || !MemCacheReserve(cache, n)) return 0;
    uint8_t* at = MemCacheWriteData(cache);
    // Example: asking for 100 bytes of a stream with 40 bytes left gives got 40 and a cache length
    // of 40.
    const size_t got = knpfread(at, 1, n, stream);
    if (got == 0) return 0;
    // The bytes were read straight into the reserved area, so the length is set by hand.
    cache->length = static_cast<int>(got);
    // Two zero bytes after the data end it both as a byte text and as a 16-bit unit text. They are
    // not counted in the length.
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
    // A result of 0 or less, the end of the file or an error, gives an empty cache.
    if (got <= 0) return 0;
    cache->length = got;
    at[got] = 0;
    at[got + 1] = 0;
    return got;
}

} // namespace knapi
