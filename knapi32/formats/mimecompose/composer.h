// The MIME composer: turns one archive message (its entry record and its entry files: the ".001"
// text, the ".0tx" property file, the ".$00" attachment directory and the attachment data files) into
// an Internet message.
//
// A run is a fixed sequence of numbered output steps. Each step is first offered to the caller's
// callback, which may supply the step's text itself, suppress the step, stop the run or let the
// composer's own handler produce the text; every text a step produces then passes the caller's
// writer hook on its way to the destination. The caller owns the context (normally on its stack):
// InitMimeComposer..., set what is needed, RunMimeComposer once, FreeMimeComposer.
#pragma once
#include <cstdint>

#include "formats/convert/caches.h"
#include "core/entryfiles.h"

namespace knapi {

struct KnpHandle;
struct PropertyHandle;
struct SendRec;
struct MimeComposerContext;

// The bits a run returns; 0 is success.
enum ComposerError {
    kComposerAbort = 2,           // the callback or the writer hook stopped the run
    kComposerOpen = 4,            // a file failed to open (destination, attachment data, notes)
    kComposerDirectory = 8,       // the attachment directory failed to open
    kComposerNotUtf8 = 16,        // the message is no UTF-8 message
    kComposerInvalid = 32,        // invalid destination or internal state
    kComposerWrite = 64,          // writing the output failed
    kComposerRead = 256,          // reading an attachment failed
    kComposerNoSigner = 512,
    kComposerRecipients = 1024,
    kComposerMemory = 4096,
    kComposerSign = 8192,
    kComposerEncrypt = 16384,
};

// Where the output goes (the destination kind of the context).
enum ComposerDestKind {
    kComposerDestFile = 0,           // fileName, created or truncated
    kComposerDestFileHandle = 1,     // fileHandle, left open
    kComposerDestFileStream = 2,     // fileStream, left open
    kComposerDestEntryProperty = 3,  // propertyId of fileName's ".0tx"
    kComposerDestPropertyFile = 4,   // propertyId of the property file fileName as given
    kComposerDestProperty = 5,       // propertyId of the open propertyHandle
    kComposerDestStrCache = 6,       // appended to textCache
    kComposerDestSocket = 7,         // sent on socket, ended by "\r\n.\r\n", dot-stuffed
    kComposerDestCount = 8,          // nothing is written, only bytesWritten grows
    kComposerDestHook = 9,           // handed to the writer hook in pieces
};

// Answers of the callback and of the writer hook.
enum ComposerAnswer {
    kAnswerAbort = 1,
    kAnswerSkip = 2,
    kAnswerBuiltIn = 3,
    kAnswerDone = 4,     // the caller has put the step's value in place
    kAnswerSpecial = 5,  // ends an address or recipient list, or a streamed step's data
};

// Mode bits of the context.
enum ComposerMode {
    kModeSevenBitBody = 1,
    kModeUtf8Message = 2,
    kModeUtf8Headers = 4,       // else the header texts are OEM text
    kModeRewriteMeta = 8,       // the META charset of the HTML part is still to be rewritten
    kModeModificationDate = 16, // attachments get a modification-date
};

// SmimeSendFlags of a run.
enum SmimeSendFlags {
    kSmimeSign = 1,
    kSmimeEncrypt = 2,
    kSmimeCollect = 4,   // emitted texts are also signed
    kSmimeCapture = 8,   // emitted texts are the entity to encrypt, not output
};

// The structure bits (step 3).
enum BodyStructure {
    kStructureText = 1,
    kStructureHtml = 2,
    kStructureMixed = 8,
    kStructureRelated = 16,
    kStructureCalendar = 32,
};

// Transfer codings of the parts.
enum ComposerCoding {
    kComposer7Bit = 1,
    kComposer8Bit = 2,
    kComposerQuotedPrintable = 4,
    kComposerQuotedPrintableBinary = 8,
    kComposerBase64 = 16,
};

// Both answer with a ComposerAnswer. The step text is the text the step fills (empty on entry); the
// pending output is what the writer holds that is not yet written.
typedef int (*ComposerCallback)(MimeComposerContext* context, StrCache* stepText, StrCache* pending, int step);
typedef int (*ComposerWriterHook)(MimeComposerContext* context, StrCache* stepText, StrCache* pending, int step);

// One extension row of an attachment coding list.
struct MimeAttach {
    char extension[6];
    char contentType[60];
    int coding;
};

// A growable list of MimeAttach rows, consulted by the extension of an attachment's name.
struct AttachmentCoding {
    MimeAttach* rows;
    int count;
    int capacity;
    uint8_t initialised;
};

bool InitAttachmentCoding(AttachmentCoding* list, const TraceTarget* trace);
// A row with coding 0 is not added.
bool AddAttachmentCoding(AttachmentCoding* list, const char* extension, const char* contentType, int coding,
                         const TraceTarget* trace);
// 0 when no row matches the name's extension.
int AttachmentCodingOf(const AttachmentCoding* list, const char* name, const TraceTarget* trace);
// None when no row matches or its content type is empty.
const char* AttachmentContentTypeOf(const AttachmentCoding* list, const char* name, const TraceTarget* trace);
void FreeAttachmentCoding(AttachmentCoding* list);

struct ComposerAttachmentState {
    uint8_t initialised;
    KnpHandle* directory;        // the ".$00" file; none when closed
    int index;                   // the current record
    KnpHandle* data;             // the current data file; none when closed
    AttachmentDirectoryRecord record;
    uint8_t inlineFlag;          // the attachment has a content id
    StrCache contentId;
    StrCache contentType;
    uint8_t storedMail;
};

struct ComposerBoundary {
    uint32_t number1;
    uint32_t number2;
    int level;
    StrCache text;
};

struct MimeComposerContext {
    void* userData;                  // the caller's; the composer never reads it
    const char* fileName;            // destination kinds 0, 3, 4
    KnpHandle* fileHandle;           // kind 1
    KnpHandle* fileStream;           // kind 2; kind 0 after opening
    PropertyHandle* propertyHandle;  // kind 5; kinds 3 and 4 after opening
    int propertyPosition;
    int propertyId;                  // kinds 3, 4, 5
    StrCache* textCache;             // kind 6
    uintptr_t socket;                // kind 7
    int socketWord;
    int bytesWritten;
    int bodyLines;                   // line feeds written after the header
    int maximumBodyLines;            // 0: no limit
    uint8_t dotStuffing;
    int destKind;                    // ComposerDestKind
    PropertyHandle* entryProperties; // the message's ".0tx"
    int entryPropertyPosition;
    int entryPropertyId;
    KnpHandle* bodyFile;             // the message's ".001"
    ComposerAttachmentState attachment;
    StrCache entryName;
    SendRec* record;                 // none: a zeroed record of the run's own
    TraceTarget trace;
    uint8_t headerPhase;
    int pauseLevel;                  // 0 to 10
    char workBuffer[4096];
    StrCache attachmentFileName;
    StrCache htmlCharset;
    StrCache plainCharset;
    StrCache headerCharset;
    int addressIndex;
    StrCache displayName;
    StrCache address;
    int32_t date;                    // UTC seconds of the Date header
    uint16_t priority;               // 0 normal, 1 low, 2 high
    int sensitivity;
    ComposerBoundary boundary;
    int plainCoding;                 // forced codings; 0: the composer chooses
    int htmlCoding;
    int attachmentCoding;
    AttachmentCoding* codingTable;   // the caller's extension rows, consulted first
    int currentCoding;
    ComposerCallback callback;
    ComposerWriterHook writerHook;
    int structure;                   // BodyStructure bits
    int mode;                        // ComposerMode bits
    uint8_t signRequest;
    uint8_t encryptRequest;
    MemCache signBuffer;
    MemCache encryptBuffer;
    uint8_t hashAlgorithm;
    uint8_t cipher;
    const void* signerCertificate;      // a PCCERT_CONTEXT of the caller's
    int lastCryptoError;
    const void* recipientCertificate;   // a PCCERT_CONTEXT of the caller's, for the current recipient
    MemCache* blob;
    int smimeFlags;
    uint8_t phase;
};

// Zeroes the context, makes its text caches and keeps the record and a copy of the trace target.
void InitMimeComposer(MimeComposerContext* context, SendRec* record, const TraceTarget* trace);
void InitMimeComposerToFile(MimeComposerContext* context, SendRec* record, const char* fileName,
                            const TraceTarget* trace);
void InitMimeComposerToProperty(MimeComposerContext* context, SendRec* record, const char* fileName, int propertyId,
                                const TraceTarget* trace);
// ComposerError bits, 0 on success. A file destination is removed again when the run fails.
int RunMimeComposer(MimeComposerContext* context);
void FreeMimeComposer(MimeComposerContext* context);

// The RFC 822 date text of UTC seconds ("-1" for -1, empty when the time cannot be broken down).
void FormatRfc822Date(int32_t utcSeconds, char* output, int size);

} // namespace knapi
