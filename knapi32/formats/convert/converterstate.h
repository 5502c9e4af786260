// The state of one conversion: a source side and a destination side, each with its charset set, its
// SourceDest end, its texts and caches and its stage functions. The descriptors (sourcedest.h) open and
// close the ends of these sides; the converter drives the stages.
//
// Byte-level code only: no Windows headers.
#pragma once
#include "formats/convert/caches.h"
#include "formats/convert/charsets.h"
#include "formats/convert/sourcedest.h"

namespace knapi {

struct ConverterSide;
struct ConversionState;

// Stage functions; a result of -1 stops the conversion.
typedef int (*ToUnicodeStage)(ConversionState* state, bool last, int* errors);
typedef int (*FromUnicodeStage)(ConversionState* state, ConverterSide* destination, bool last, int* errors);
// Source: the transfer decoder; destination: the line and transfer encoder.
typedef int (*TransferStage)(ConverterSide* side, bool last, int* errors);
// Hands count bytes of the destination's coded text on; false when the destination refused them or the
// line limit was reached.
typedef bool (*WriterStage)(ConverterSide* destination, bool last, int count, int* errors);

// Side codes: also the ReaderWriterOp each side reads or writes with.
enum ConverterSideCode {
    kSideSourceWide = 1,
    kSideSourceBytes = 2,
    kSideDestWide = 3,
    kSideDestBytes = 4,
};

enum ConverterSideFlags {
    kSideIsSource = 1,
    kSideIsDestination = 2,
    kSideNoWordYet = 4,        // no encoded word written yet
    kSideSplitsLines = 8,      // the encoder splits lines, so characters are fed to it one at a time
    kSideLineLimitHit = 0x10,
};

struct ConverterSide {
    int sideCode;              // ConverterSideCode
    CharsetMapSet* charsets;
    int charsetIndex;          // position of the charset in the charset list
    int currentSubtable;       // 0 = base
    uint8_t endFlag;           // set by the ReaderWriter at the end of the data or after a failed write
    SourceDest* endPoint;
    StrCache work;             // source: bytes waiting for transfer decoding; destination: for the encoder
    StrCache pending;          // destination: the current output line or encoded word
    StrCache coded;            // source: decoded bytes waiting for the charset; destination: finished output
    MemCache input;            // source: raw data from the ReaderWriter or the chunk interface
    MemCache units;            // source: decoded UTF-16 units; destination: data for the ReaderWriter
    ToUnicodeStage toUnicode;      // source only
    FromUnicodeStage fromUnicode;  // destination only
    TransferStage transfer;
    int flags;                 // ConverterSideFlags
    int openedResources;       // OpenedResource bits
    int keptBack;              // destination: bytes at the front of the work text that the encoder kept
                               // back from earlier characters (a Base64 rest)
};

struct ConversionState {
    ConverterSide source;
    ConverterSide destination;
    int pausePeriod;           // passes between pauses, 0 = never
    WriterStage writer;
};

} // namespace knapi
