// The two ends of a conversion. A SourceDest describes where the converter reads from or writes to (a
// file, a property of a property file, a cache, a buffer, a socket, a caller's function); OpenSourceDest
// binds it to a converter side and installs the ReaderWriter that moves data between that end and the
// side's cache; CloseSourceDest releases exactly what the open made and delivers buffer results.
//
// The descriptor and its setters are plain data; the reader-writers reach the knp file layer, the
// property files and Winsock, so those headers stay in sourcedest.cpp.
#pragma once
#include <cstdint>
#include "formats/convert/caches.h"

namespace knapi {

struct KnpHandle;
struct PropertyHandle;
struct ConverterSide;
struct ConversionState;
struct SourceDest;

enum SourceDestKind {
    kSourceDestFileName = 1,
    kSourceDestFileHandle = 2,
    kSourceDestFileStream = 3,
    kSourceDestPropertyFile = 4,       // the property file under the name as given
    kSourceDestEntryPropertyFile = 5,  // the entry's ".0tx" property file
    kSourceDestProperty = 6,
    kSourceDestMemCache = 7,
    kSourceDestStrCache = 8,
    kSourceDestBuffer = 9,
    kSourceDestWideBuffer = 10,
    kSourceDestCallback = 11,
    kSourceDestSocket = 12,
    kSourceDestDummy = 13,
    kSourceDestChunk = 14,
};

// The second argument of every ReaderWriter call. The read and write ops are also the side codes of
// the converter's sides.
enum ReaderWriterOp {
    kReadWide = 1,     // result: UTF-16 units now in the data cache; 0 at the end
    kReadBytes = 2,    // result: bytes read; 0 at the end
    kWriteWide = 3,    // result: nonzero on success
    kWriteBytes = 4,
    kFinishWide = 5,   // the conversion is complete: write out what is still staged
    kFinishBytes = 6,
};

// A ReaderWriter returns 0 for every call once its side's end flag is set; -1 from a read stops the
// converter at once.
typedef int (*ReaderWriter)(SourceDest* end, int op);

// What OpenSourceDest made for a side, so that CloseSourceDest frees exactly that.
enum OpenedResource {
    kOpenedStagingCache = 1,
    kOpenedKnpFile = 2,
    kOpenedPropertyFile = 4,
    kOpenedStrCache = 8,
};

const uintptr_t kNoSocket = ~static_cast<uintptr_t>(0);   // INVALID_SOCKET
const int kSocketPiece = 1400;

struct SourceDest {
    void* owner;                 // the converter side that opened it; for Callback the caller's object
    MemCache* dataCache;         // the side's input cache (source) or unit cache (destination)
    int total;                   // bytes written to this destination so far
    int kind;                    // SourceDestKind
    const char* fileName;        // FileName, PropertyFile, EntryPropertyFile
    KnpHandle* fileHandle;       // FileHandle; also the handle a FileName end opens; none when none
    KnpHandle* fileStream;       // FileStream: an open knp stream
    PropertyHandle* propertyHandle;  // Property; also the handle the property-file kinds open
    int propertyPosition;        // read or write position within the property
    int propertyId;
    MemCache* stagingCache;      // MemCache: the caller's cache; other kinds: made by OpenSourceDest
    StrCache* textCache;         // StrCache
    char* byteBuffer;            // Buffer
    int bufferSize;              // Buffer: bytes; WideBuffer: UTF-16 units
    wchar_t* wideBuffer;         // WideBuffer
    ReaderWriter readerWriter;   // set by the caller for Callback, by OpenSourceDest for the others
    uintptr_t socket;            // Socket; kNoSocket when none
    int socketWord;              // stored with the socket; not used by the converter
    TraceTarget trace;
    StrCache* tailCache;         // optional: receives the last tailLength bytes written
    int tailLength;
    uint8_t headerMode;          // a header value: line breaks become blanks, codings give RFC 2047 words
    uint8_t normaliseLineEnds;   // trailing CR/LF runs of each written line become one CRLF per LF
    uint8_t dotStuffing;         // a written line that starts with "." gets a second "."
    int column;                  // length of the current output line; a caller may preset it
    int lineLength;              // maximum output line length; 0 or less: no wrapping
    int lineCount;               // line feeds written so far
    int maximumLines;            // above 0: output stops after this many lines
    int transferCoding;          // decoding for a source, encoding for a destination
    int pauseLevel;              // 0 to 10: how often a long conversion yields the processor
};

// Zeroes every field (no file handle, no socket) and copies the trace target (none: all zero).
void InitSourceDest(SourceDest* end, const TraceTarget* trace);
// Each setter first calls InitSourceDest. FileName, PropertyFile, EntryPropertyFile, Dummy and Chunk
// have none: the caller initialises the record and sets kind, file name and property id itself.
void SetSourceDestFileHandle(SourceDest* end, KnpHandle* handle, const TraceTarget* trace);
void SetSourceDestFileStream(SourceDest* end, KnpHandle* stream, const TraceTarget* trace);
void SetSourceDestProperty(SourceDest* end, PropertyHandle* handle, int propertyId, int position,
                           const TraceTarget* trace);
void SetSourceDestMemCache(SourceDest* end, MemCache* cache, const TraceTarget* trace);
void SetSourceDestStrCache(SourceDest* end, StrCache* cache, const TraceTarget* trace);
void SetSourceDestBuffer(SourceDest* end, char* buffer, int size, const TraceTarget* trace);
void SetSourceDestWideBuffer(SourceDest* end, wchar_t* buffer, int units, const TraceTarget* trace);
void SetSourceDestCallback(SourceDest* end, ReaderWriter function, const TraceTarget* trace, void* object);
void SetSourceDestSocket(SourceDest* end, uintptr_t socket, int socketWord, const TraceTarget* trace);

// Binds the side's SourceDest (side->endPoint) to the side, checks it and installs its ReaderWriter;
// records what it made in side->openedResources. False with error bits set when the end is invalid or
// does not open.
bool OpenSourceDest(int* errors, ConverterSide* side, bool isSource);
// Releases what OpenSourceDest made for the source or destination side of the state, and delivers
// Buffer and WideBuffer results (a cut output adds kConvTruncated).
void CloseSourceDest(int* errors, bool isSource, ConversionState* state);

// Read up to n bytes of a knp stream or file into the emptied cache; the count, 0 on error or at the end.
int MemCacheReadStream(MemCache* cache, KnpHandle* stream, int n);
int MemCacheReadHandle(MemCache* cache, KnpHandle* handle, int n);

// The reader-writers of the kinds (Callback uses the caller's function).
int FileReaderWriter(SourceDest* end, int op);       // FileName, FileHandle, FileStream
int PropertyReaderWriter(SourceDest* end, int op);   // PropertyFile, EntryPropertyFile, Property
int MemCacheReaderWriter(SourceDest* end, int op);   // MemCache, Buffer, WideBuffer
int StrCacheReaderWriter(SourceDest* end, int op);
int SocketReaderWriter(SourceDest* end, int op);
int DummyReaderWriter(SourceDest* end, int op);      // Dummy, Chunk

} // namespace knapi
