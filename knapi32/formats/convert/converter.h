// The charset and transfer-encoding converter. Text always passes through UTF-16: the source bytes are
// transfer-decoded (quoted-printable, Base64 or none), decoded from the source charset into UTF-16
// units, encoded into the destination charset, line-formatted and transfer-encoded (lineencoders.h),
// and finally written to the destination end.
//
// Two ways to drive it:
// - one call: ConvertSourceToDest reads the whole source end and writes the whole destination end;
// - chunk by chunk: CreateConverter, then ConvertChunk for each NUL-terminated piece, FreeConverter.
//   A half-read multi-byte character, a pending line or an open escape mode carries over from chunk
//   to chunk, so input split anywhere comes out whole and in order.
//
// Byte-level code only: no Windows headers.
#pragma once
#include "formats/convert/converterstate.h"

namespace knapi {

// Values of a SourceDest's transfer coding. In header mode both quoted-printable forms give "Q" words
// and Base64 gives "B" words; for decoding, both quoted-printable forms mean quoted-printable.
enum TransferCoding {
    kCodingNone = 0,
    kCodingQuotedPrintableText = 4,    // escapes only 8-bit bytes, "=" and ESC
    kCodingQuotedPrintable = 8,        // escapes everything outside 32-126 and "="
    kCodingBase64 = 16,
};

const int kDefaultEncodedLineLength = 76;

// A converter for the chunk interface, with its own result cache and two Chunk ends.
struct Converter {
    ConversionState state;
    MemCache result;
    SourceDest source;
    SourceDest destination;
};

// Sets up a converter from one charset name to another; for the encode codings 4 and 16 the lines are
// 76 characters long. None on failure, with the error bits in *errors (kConvNoMemory when out of
// memory).
Converter* CreateConverter(const char* sourceCharset, const char* destinationCharset, int decodeCoding,
                           int encodeCoding, int* errors, const TraceTarget* trace);
// Converts one piece: NUL-terminated bytes for a byte source, zero-terminated UTF-16 for a "unicode"
// one. Returns what is converted so far, as NUL-terminated bytes or, for a "unicode" destination,
// zero-terminated UTF-16; it lives in the converter until the next call. The last piece (it may be
// empty) flushes what is held back. The error bits of the call are OR-ed into *errors. A missing
// converter gives an empty text.
const void* ConvertChunk(Converter* converter, const void* text, bool last, int* errors);
// Frees the converter and clears the pointer; a missing pointer or converter does nothing.
void FreeConverter(Converter** converter);

// Converts the whole source end into the destination end; returns the ConversionError bits.
int ConvertSourceToDest(SourceDest* source, SourceDest* destination, const char* sourceCharset,
                        const char* destinationCharset);

// The steps of a conversion, for callers that drive the sides themselves.
bool InitConverter(ConversionState* state, int* errors, SourceDest* source, SourceDest* destination,
                   const char* sourceCharset, const char* destinationCharset);
void FreeConversionState(int* errors, ConversionState* state);
void SelectConversionStages(ConversionState* state);
void RunConversionPump(ConversionState* state, int* errors);

// Looks a value up in the side's current subtable: on a byte destination by Unicode (yields the code),
// otherwise by code (yields the Unicode value).
bool LookupCharsetPair(const ConverterSide* side, uint16_t value, uint16_t* result);
// Leaves the current subtable and enters another, writing both escape sequences into the side's work
// text. An index outside the set sets kConvInvalidData and fails.
bool SwitchToCharset(ConverterSide* side, int index, int* errors);
// Matches the start of the source's decoded text against the leave and enter sequences of the
// subtables: 1 a sequence was consumed and its subtable made current, 0 only the first part of a
// sequence is there yet, -1 no sequence starts here.
int MatchEscapeSequence(ConverterSide* side);

// The canonical name of the side's charset (the name of its base subtable).
const char* SideCharsetName(const ConverterSide* side);

} // namespace knapi
