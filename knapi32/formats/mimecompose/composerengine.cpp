// The composer's context, its step engine and the run from the first step to the last: every step is
// asked of the caller's callback first, and every text it makes passes the caller's writer hook before
// it reaches the writer, which collects the texts and writes them to the destination in pieces.
#include <winsock2.h>
#include <windows.h>

#include <share.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/knp.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/textroutines.h"
#include "sendrec.h"
#include "formats/convert/sourcedest.h"
#include "formats/mimecompose/composerrun.h"

namespace knapi {

namespace {

const int kStepGrow = 2048;
const int kCodingGrowRows = 10;

// Installed by InitRunState in place of a missing callback or writer hook, it answers every step
// with kAnswerBuiltIn so the engine does the step itself. ComposerWriter compares the writer hook
// against it to drop output sent to the hook destination.
int DefaultAnswer(MimeComposerContext*, StrCache*, StrCache*, int) { return kAnswerBuiltIn; }

// The caches the context owns from its init to its free.
StrCache* const* ContextCaches(MimeComposerContext* c, StrCache** list)
{
    // Fills the caller's array, which needs at least nine slots, so InitMimeComposer and
    // FreeMimeComposer init and free exactly the same caches.
    list[0] = &c->attachment.contentId;
    list[1] = &c->attachment.contentType;
    list[2] = &c->entryName;
    list[3] = &c->htmlCharset;
    list[4] = &c->plainCharset;
    list[5] = &c->headerCharset;
    list[6] = &c->displayName;
    list[7] = &c->address;
    list[8] = &c->boundary.text;
    return list;
}

// An answer the engine does not know: the callback is out of step with the run, so the run stops and
// fails rather than hand on what it wrote so far as a whole message.
int UnknownAnswer(ComposerRunState* run, int answer)
{
    ConverterTrace(&run->context->trace, kTraceError, "Unknown return for Header Field (%d)\n", answer);
    run->errors |= kComposerAbort;
    return kStepAbort;
}

// These steps make ComposerWriter pass on pending text at once, whatever its size, even outside
// the header phase.
bool IsCurrentTextStep(int step) { return step == 31 || step == 41 || step == 80; }

} // namespace

// --- attachment coding lists ---

bool InitAttachmentCoding(AttachmentCoding* list, const TraceTarget* trace)
{
    if (!list) return false;
    // The list starts with kCodingGrowRows zeroed rows. On a failed calloc both capacity and
    // initialised stay 0, so later adds and lookups refuse the list instead of touching a null
    // pointer.
    list->rows = static_cast<MimeAttach*>(calloc(kCodingGrowRows, sizeof(MimeAttach)));
    list->count = 0;
    list->capacity = list->rows ? kCodingGrowRows : 0;
    list->initialised = list->rows ? 1 : 0;
    if (!list->rows) ConverterTrace(trace, kTraceError, "Attachment Coding malloc failed. Line: %d\n", 1);
    return list->rows != nullptr;
}

bool AddAttachmentCoding(AttachmentCoding* list, const char* extension, const char* contentType, int coding,
                         const TraceTarget* trace)
{
    if (!list || !list->initialised) {
        ConverterTrace(trace, kTraceError, "Attachment Coding not initialized. Line: %d\n", 2);
        return false;
    }
    // A coding of 0 adds no row but still counts as success. 0 is also what AttachmentCodingOf
    // returns for "no match", so such a row could not be told apart from a missing one.
    if (coding == 0) return true;
    // When the list is full it grows by kCodingGrowRows rows. If realloc fails, the old rows stay
    // valid and the list is left unchanged.
    if (list->count == list->capacity) {
        MimeAttach* grown =
            static_cast<MimeAttach*>(realloc(list->rows, sizeof(MimeAttach) * (list->capacity + kCodingGrowRows)));
        if (!grown) {
            ConverterTrace(trace, kTraceError, "MimeAttach malloc failed Line: %d\n", 3);
            return false;
        }
        list->rows = grown;
        list->capacity += kCodingGrowRows;
    }
    MimeAttach& row = list->rows[list->count++];
    memset(&row, 0, sizeof row);
    // lstrcpynA cuts the copy to the field size and always ends it with a NUL. A null argument is
    // stored as an empty string.
    lstrcpynA(row.extension, extension ? extension : "", sizeof row.extension);
    lstrcpynA(row.contentType, contentType ? contentType : "", sizeof row.contentType);
    row.coding = coding;
    return true;
}

namespace {

// The name matches only when FindExtension's result starts with a dot. The text after that dot is
// compared case-insensitively, and the first row that matches wins, so a later row for the same
// extension is never found. With the rows InitRunState adds, a name ending in ".JPG" matches the
// "jpg" row and yields kComposerBase64.
const MimeAttach* FindCodingRow(const AttachmentCoding* list, const char* name, const TraceTarget* trace)
{
    if (!list || !list->initialised) {
        ConverterTrace(trace, kTraceError, "Attachment Coding not initialized. Line: %d\n", 4);
        return nullptr;
    }
    if (!name) return nullptr;
    const char* dot = FindExtension(name);
    if (*dot != '.') return nullptr;
    for (int i = 0; i < list->count; ++i)
        if (_stricmp(list->rows[i].extension, dot + 1) == 0) return &list->rows[i];
    return nullptr;
}

} // namespace

int AttachmentCodingOf(const AttachmentCoding* list, const char* name, const TraceTarget* trace)
{
    const MimeAttach* row = FindCodingRow(list, name, trace);
    return row ? row->coding : 0;
}

const char* AttachmentContentTypeOf(const AttachmentCoding* list, const char* name, const TraceTarget* trace)
{
    const MimeAttach* row = FindCodingRow(list, name, trace);
    // A row whose content type was stored empty gives nullptr, the same as no row at all.
    return row && row->contentType[0] ? row->contentType : nullptr;
}

// Resets the list to uninitialised, so a later add fails and is traced instead of writing into
// freed rows.
void FreeAttachmentCoding(AttachmentCoding* list)
{
    if (!list) return;
    free(list->rows);
    list->rows = nullptr;
    list->count = list->capacity = 0;
    list->initialised = 0;
}

// --- context ---

void InitMimeComposer(MimeComposerContext* context, SendRec* record, const TraceTarget* trace)
{
    if (!context) return;
    // Every field is zeroed, including callback, writerHook and the destination fields. Callers
    // set those after this call and before RunMimeComposer.
    memset(context, 0, sizeof *context);
    CopyTraceTarget(&context->trace, trace);
    StrCache* caches[9];
    ContextCaches(context, caches);
    for (StrCache* cache : caches) InitStrCache(cache, &context->trace);
    InitMemCache(&context->signBuffer, &context->trace);
    InitMemCache(&context->encryptBuffer, &context->trace);
    context->record = record;
    // kNoSocket marks "no socket given", which OpenComposerDest rejects for the socket
    // destination.
    context->socket = kNoSocket;
    context->attachment.directory = nullptr;
    context->attachment.data = nullptr;
    context->attachment.initialised = 1;
}

void InitMimeComposerToFile(MimeComposerContext* context, SendRec* record, const char* fileName,
                            const TraceTarget* trace)
{
    InitMimeComposer(context, record, trace);
    // InitMimeComposer also returns on null, so the check is repeated here before writing.
    if (!context) return;
    context->destKind = kComposerDestFile;
    // Only the pointer is kept, so the name must outlive every run that uses this context.
    context->fileName = fileName;
}

void InitMimeComposerToProperty(MimeComposerContext* context, SendRec* record, const char* fileName, int propertyId,
                                const TraceTarget* trace)
{
    InitMimeComposer(context, record, trace);
    if (!context) return;
    context->destKind = kComposerDestEntryProperty;
    context->fileName = fileName;
    context->propertyId = propertyId;
}

// This frees only the caches and buffers. Streams and property handles used by a run are closed by
// ReleaseRunState at that run's end.
void FreeMimeComposer(MimeComposerContext* context)
{
    if (!context) return;
    StrCache* caches[9];
    ContextCaches(context, caches);
    for (StrCache* cache : caches) FreeStrCache(cache);
    FreeMemCache(&context->signBuffer);
    FreeMemCache(&context->encryptBuffer);
}

// --- times ---

int32_t UtcNow() { return static_cast<int32_t>(time(nullptr)); }

// The current offset between UTC and local time is added to the value. If GetLocalSeconds() reads
// 3600 more than UtcNow(), a local 36000 becomes 32400.
int32_t LocalToUtc(int32_t localSeconds) { return localSeconds + UtcNow() - GetLocalSeconds(); }

// --- the step engine ---

int AskStep(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    // Both texts are emptied and current points at stepText before the callback runs. A callback
    // answering kAnswerDone therefore hands over exactly what it put into stepText, which
    // OfferStep then emits.
    StrCacheClear(&run->stepText);
    StrCacheClear(&run->secondText);
    run->current = &run->stepText;
    const int answer = c->callback(c, &run->stepText, &run->pending, step);
    switch (answer) {
    case kAnswerAbort:
        run->errors |= kComposerAbort;
        return kStepAbort;
    case kAnswerSkip: return kStepSkipped;
    // The step is delegated to the built-in composer, whose result is returned as is.
    case kAnswerBuiltIn: return RunComposerStep(run, step);
    case kAnswerDone: return kStepGo;
    case kAnswerSpecial: return kStepSpecial;
    default: return UnknownAnswer(run, answer);
    }
}

int EmitStep(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    StrCache* text = run->current;
    // Header text and step 31 are never counted. With maximumBodyLines 3, no earlier lines and
    // text "a\nb\nc\nd\n", the third newline at i=5 reaches the limit. The text is cut to
    // "a\nb\nc\n" and emitted again under step 31, which forces the flush, and the step aborts.
    if (!c->headerPhase && step != 31 && c->maximumBodyLines > 0) {
        if (c->bodyLines >= c->maximumBodyLines) {
            // The limit was reached by data written before: the rest is dropped.
            StrCacheClear(text);
            // Re-entering with the now empty text under step 31 makes the writer send what is
            // still pending. This abort sets no error bit itself.
            EmitStep(run, 31);
            return kStepAbort;
        }
        const char* p = StrCacheData(text);
        const int n = StrCacheLength(text);
        for (int i = 0; i < n; ++i) {
            if (p[i] != '\n') continue;
            if (++c->bodyLines >= c->maximumBodyLines) {
                // The recursive call reads the same current cache, so the kept lines are written
                // under step 31 before this call returns.
                StrCacheTruncate(text, i + 1);
                EmitStep(run, 31);
                return kStepAbort;
            }
        }
    } else if (!c->headerPhase && step != 31) {
        const char* p = StrCacheData(text);
        for (int i = 0, n = StrCacheLength(text); i < n; ++i)
            if (p[i] == '\n') ++c->bodyLines;
    }
    StrCacheKeepTail(&run->outputTail, text, -1, 4);

    const int flags = c->smimeFlags;
    // When signing collects, each text is copied into signBuffer and still written normally below.
    if ((flags & (kSmimeSign | kSmimeCollect)) == (kSmimeSign | kSmimeCollect))
        MemCacheAppendBytes(&c->signBuffer, StrCacheData(text), StrCacheLength(text));
    int answer;
    // While an encrypted entity is captured, its text goes only into encryptBuffer. Neither the
    // writer hook nor the writer sees it.
    if ((flags & (kSmimeEncrypt | kSmimeCapture)) == (kSmimeEncrypt | kSmimeCapture)) {
        MemCacheAppendBytes(&c->encryptBuffer, StrCacheData(text), StrCacheLength(text));
        answer = kAnswerDone;
    } else if ((flags & kSmimeEncrypt) && c->phase == 1) {
        // The clear header of the first pass of an encrypted message goes nowhere.
        answer = kAnswerDone;
    } else if (c->destKind == kComposerDestHook)
        answer = kAnswerBuiltIn;
    else
        answer = c->writerHook(c, text, &run->pending, step);
    int result;
    switch (answer) {
    case kAnswerAbort:
        run->errors |= kComposerAbort;
        result = kStepAbort;
        break;
    case kAnswerSkip: result = kStepSkipped; break;
    case kAnswerBuiltIn: result = ComposerWriter(run, step); break;
    case kAnswerDone: result = kStepGo; break;
    default: result = UnknownAnswer(run, answer); break;
    }
    // The text is cleared on every path, aborts included, so a step's text is never emitted twice.
    StrCacheClear(text);
    return result;
}

int OfferStep(ComposerRunState* run, int step)
{
    const int r = AskStep(run, step);
    // Skipped, special and aborted steps are returned unchanged. Only kStepGo reaches the writer
    // path.
    return r == kStepGo ? EmitStep(run, step) : r;
}

int NonEmptyStep(ComposerRunState* run, int step)
{
    const int r = AskStep(run, step);
    if (r != kStepGo) return r;
    StrCacheNormaliseLineEnds(&run->stepText);
    // After normalising line ends, a text of two bytes or fewer, such as a lone line end, counts
    // as empty and is skipped rather than written.
    if (StrCacheLength(&run->stepText) <= 2) {
        StrCacheClear(&run->stepText);
        return kStepSkipped;
    }
    // current is pointed at stepText again so that the normalised text is what gets emitted.
    run->current = &run->stepText;
    return EmitStep(run, step);
}

int EmitText(ComposerRunState* run, int step, const char* text, int length)
{
    // The text is copied into secondText, leaving stepText and what the callback put there
    // untouched.
    StrCacheSetText(&run->secondText, text, length);
    run->current = &run->secondText;
    return EmitStep(run, step);
}

// --- destinations and the writer ---

bool OpenComposerDest(ComposerRunState* run)
{
    // Each destination kind has its required fields checked. Only the file and property-file kinds
    // are opened here and marked in run->opened, so CloseComposerDest closes just those; the
    // handle, stream, cache and socket belong to the caller.
    MimeComposerContext* c = run->context;
    const int kind = c->destKind;
    auto invalid = [&](const char* what) {
        char format[80];
        // The doubled percent leaves "%d" in the built format for ConverterTrace to fill with
        // kind, giving for example "Invalid Dest (%d), szFileName missing\n".
        snprintf(format, sizeof format, "Invalid Dest (%%d)%s\n", what);
        ConverterTrace(&c->trace, kTraceError, format, kind);
        run->errors |= kComposerInvalid;
        return false;
    };
    switch (kind) {
    case kComposerDestFile:
        if (!c->fileName || !*c->fileName) return invalid(", szFileName missing");
        // Others may read the message while it is written, but not write it.
        c->fileStream = knpfsopen(c->fileName, "w+b", _SH_DENYWR);
        if (!c->fileStream) {
            ConverterTrace(&c->trace, kTraceError, "Error Open Destfile (%s)\n", c->fileName);
            run->errors |= kComposerOpen;
            return false;
        }
        run->opened |= kOpenedDestFile;
        return true;
    case kComposerDestFileHandle:
        if (!c->fileHandle) return invalid(", FileHandle missing");
        return true;
    case kComposerDestFileStream:
        if (!c->fileStream) return invalid(", FileStream missing");
        return true;
    case kComposerDestEntryProperty:
    case kComposerDestPropertyFile:
        if (!c->fileName || !*c->fileName) return invalid(", szFileName missing");
        if (c->propertyId == 0) return invalid(", PropertyID missing");
        // Both property kinds open read-write; only kComposerDestPropertyFile adds
        // kPropOpenNameAsGiven.
        c->propertyHandle = KNOpenProperty(c->fileName, kind == kComposerDestEntryProperty
                                                            ? kPropOpenReadWrite
                                                            : kPropOpenReadWrite | kPropOpenNameAsGiven);
        if (!c->propertyHandle) {
            ConverterTrace(&c->trace, kTraceError, "Error Open Destfile property (%s)\n", c->fileName);
            run->errors |= kComposerOpen;
            return false;
        }
        // Writing starts at offset 0, and KNWriteProperty advances this position with every piece.
        c->propertyPosition = 0;
        run->opened |= kOpenedDestProperties;
        return true;
    // Here propertyHandle is the caller's, so only the property id is checked.
    case kComposerDestProperty:
        if (c->propertyId == 0) return invalid(", PropertyID missing");
        return true;
    case kComposerDestStrCache:
        if (!c->textCache) return invalid(", StrCache missing");
        return true;
    case kComposerDestSocket:
        if (c->socket == kNoSocket) return invalid(", Socket missing");
        return true;
    case kComposerDestCount:
    // The count destination only sums bytes and the hook destination hands them on, so neither has
    // anything to open.
    case kComposerDestHook: return true;
    default: return invalid("");
    }
}

namespace {

bool SendPiece(MimeComposerContext* c, const char* data, int n)
{
    // send may take fewer bytes than asked, so the loop goes on from where it stopped. A return of
    // zero or less fails the whole piece.
    while (n > 0) {
        const int sent = send(static_cast<SOCKET>(c->socket), data, n, 0);
        if (sent <= 0) return false;
        data += sent;
        n -= sent;
    }
    return true;
}

int WriteFailed(ComposerRunState* run, const char* message)
{
    ConverterTrace(&run->context->trace, kTraceError, "%s", message);
    run->errors |= kComposerWrite;
    return kStepAbort;
}

} // namespace

int ComposerWriter(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    StrCache* text = run->current;
    // Bytes are counted before any destination check, so the count destination and a dropped hook
    // output are counted too.
    c->bytesWritten += StrCacheLength(text);
    if (c->destKind == kComposerDestCount) {
        StrCacheClear(text);
        return kStepGo;
    }
    if (StrCacheLength(text) > 0) StrCacheAppend(&run->pending, StrCacheData(text), StrCacheLength(text));
    StrCacheClear(text);
    StrCache* pending = &run->pending;
    int n = StrCacheLength(pending);
    if (n == 0) return kStepGo;
    const bool now = c->headerPhase || IsCurrentTextStep(step);
    // Outside the header phase and the steps in IsCurrentTextStep, text waits in pending until at
    // least kComposerFlushPiece bytes have gathered.
    if (!now && n < kComposerFlushPiece) return kStepGo;
    const char* data = StrCacheData(pending);

    switch (c->destKind) {
    case kComposerDestFile:
    case kComposerDestFileStream:
        // A short write (a full disk, a stream not open for writing) fails the message.
        if (knpfwrite(data, 1, n, c->fileStream) != size_t(n)) {
            // On a failed write the pending text is dropped along with the message.
            StrCacheClear(pending);
            return WriteFailed(run, "Error write Destfile\n");
        }
        break;
    case kComposerDestFileHandle:
        if (knpwrite(c->fileHandle, data, unsigned(n)) != n) {
            StrCacheClear(pending);
            return WriteFailed(run, "Error write Destfile\n");
        }
        break;
    case kComposerDestEntryProperty:
    case kComposerDestPropertyFile:
    case kComposerDestProperty:
        if (!KNWriteProperty(c->propertyHandle, c->propertyId, 4096, data, n, &c->propertyPosition, 0)) {
            StrCacheClear(pending);
            return WriteFailed(run, "Error write Propertyfile\n");
        }
        break;
    case kComposerDestStrCache: StrCacheAppend(c->textCache, data, n); break;
    case kComposerDestSocket:
        // Whole pieces are sent while more than one piece waits. A shorter remainder is kept for
        // the next call unless it must go now.
        while (StrCacheLength(pending) > kComposerFlushPiece) {
            if (!SendPiece(c, StrCacheData(pending), kComposerFlushPiece)) return WriteFailed(run, "Error write Socket\n");
            StrCacheConsume(pending, kComposerFlushPiece);
        }
        if (now && StrCacheLength(pending) > 0) {
            if (!SendPiece(c, StrCacheData(pending), StrCacheLength(pending)))
                return WriteFailed(run, "Error write Socket\n");
            StrCacheClear(pending);
        }
        // The front already sent and consumed is released, so pending does not keep growing over a
        // long message.
        StrCacheCompact(pending);
        return kStepGo;
    case kComposerDestHook:
        // With no hook set, output to the hook destination is discarded, though bytesWritten still
        // counts it.
        if (c->writerHook == DefaultAnswer) {
            StrCacheClear(pending);
            return kStepGo;
        }
        while (StrCacheLength(pending) > kComposerFlushPiece) {
            // Each piece is copied into its own cache and passed as the hook's third argument,
            // with stepText as the second.
            StrCache piece;
            InitStrCache(&piece, &c->trace);
            StrCacheAppend(&piece, StrCacheData(pending), kComposerFlushPiece);
            const int answer = c->writerHook(c, &run->stepText, &piece, step);
            FreeStrCache(&piece);
            if (answer == kAnswerAbort) {
                run->errors |= kComposerWrite;
                return kStepAbort;
            }
            StrCacheConsume(pending, kComposerFlushPiece);
        }
        if (now && StrCacheLength(pending) > 0) {
            if (c->writerHook(c, &run->stepText, pending, step) == kAnswerAbort) {
                run->errors |= kComposerWrite;
                return kStepAbort;
            }
            StrCacheClear(pending);
        }
        StrCacheCompact(pending);
        return kStepGo;
    default:
        ConverterTrace(&c->trace, kTraceError, "Invalid write Dest (%d)\n", c->destKind);
        run->errors |= kComposerInvalid;
        return kStepAbort;
    }
    // File, handle, property and cache destinations take all of pending in one write, after which
    // it is emptied.
    StrCacheClear(pending);
    return kStepGo;
}

// Only what OpenComposerDest opened itself is closed. A file written by a run with any error bit
// set is removed, so no partial message is left behind.
void CloseComposerDest(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    if (run->opened & kOpenedDestFile) {
        // A stream that cannot be flushed at its close lost bytes: the message is not whole.
        if (knpfclose(c->fileStream) != 0 && run->errors == 0) {
            ConverterTrace(&c->trace, kTraceError, "Error write Destfile\n");
            run->errors |= kComposerWrite;
        }
        c->fileStream = nullptr;
        if (run->errors) knpremove(c->fileName);
        run->opened &= ~kOpenedDestFile;
    }
    if (run->opened & kOpenedDestProperties) {
        KNCloseProperty(c->propertyHandle, 0);
        c->propertyHandle = nullptr;
        run->opened &= ~kOpenedDestProperties;
    }
}

// --- the run ---

namespace {

bool InitRunState(ComposerRunState* run, MimeComposerContext* c)
{
    // The whole run state is zeroed first. The seven caches listed include the context's
    // attachmentFileName, which lives only as long as this run.
    memset(run, 0, sizeof *run);
    run->context = c;
    StrCache* caches[] = {&run->stepText, &run->secondText, &run->pending, &run->outputTail, &run->entryPath,
                          &run->htmlCarry, &c->attachmentFileName};
    for (StrCache* cache : caches) InitStrCache(cache, &c->trace);
    StrCacheSetGrowStep(&run->stepText, kStepGrow);
    StrCacheSetGrowStep(&run->secondText, kStepGrow);
    run->current = &run->stepText;
    run->hasRecord = c->record != nullptr;
    if (!c->callback) c->callback = DefaultAnswer;
    if (!c->writerHook) c->writerHook = DefaultAnswer;
    // Without a record, the spare record gets 0x10000 when kModeUtf8Headers is set and 0x1000
    // otherwise; in the 0x1000 case kModeUtf8Message is set too.
    if (!c->record) {
        if (c->mode & kModeUtf8Headers) {
            run->spareRecord.FlagsEx = 0x10000;
        } else {
            run->spareRecord.FlagsEx = 0x1000;
            c->mode |= kModeUtf8Message;
        }
    } else if (c->record->FlagsEx & 0x1000) {
        c->mode |= kModeUtf8Message;
    } else if (c->record->FlagsEx & 0x10000) {
        c->mode |= kModeUtf8Message | kModeUtf8Headers;
    }
    c->mode |= kModeRewriteMeta;
    InitAttachmentCoding(&run->codings, &c->trace);
    static const struct {
        const char* extension;
        const char* type;
    } kImages[] = {{"gif", "image/gif"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"jpe", "image/jpeg"}};
    // The four image extensions get the base64 coding; their add results are not checked.
    for (const auto& row : kImages) AddAttachmentCoding(&run->codings, row.extension, row.type, kComposerBase64, &c->trace);
    MemCacheSetGrowStep(&c->signBuffer, 0x200000);
    MemCacheSetGrowStep(&c->encryptBuffer, 0x200000);
    // Every run starts in phase 1, the first pass, with no S/MIME bits set.
    c->phase = 1;
    c->smimeFlags = 0;
    return true;
}

void ReleaseRunState(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    if (run->opened & kOpenedEntryProperties) {
        KNCloseProperty(c->entryProperties, 0);
        c->entryProperties = nullptr;
    }
    if (run->opened & kOpenedBodyFile) {
        knpfclose(c->bodyFile);
        c->bodyFile = nullptr;
    }
    if (run->opened & kOpenedDirectory) {
        knpclose(c->attachment.directory);
        c->attachment.directory = nullptr;
    }
    if (run->opened & kOpenedDataFile) {
        knpclose(c->attachment.data);
        c->attachment.data = nullptr;
    }
    // Only the destination bits are kept, so CloseComposerDest, which runs last, still closes and,
    // on error, removes the destination.
    run->opened &= kOpenedDestFile | kOpenedDestProperties;
    StrCache* caches[] = {&run->stepText, &run->secondText, &run->pending, &run->outputTail, &run->entryPath,
                          &run->htmlCarry, &c->attachmentFileName};
    for (StrCache* cache : caches) FreeStrCache(cache);
    FreeAttachmentCoding(&run->codings);
    // The S/MIME buffers are emptied but kept; FreeMimeComposer frees them.
    MemCacheClear(&c->signBuffer);
    MemCacheClear(&c->encryptBuffer);
    CloseComposerDest(run);
}

void ComposeMessage(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    // Each step's abort ends the message at once, with no further steps offered.
    if (OfferStep(run, 2) == kStepAbort) return;
    StrCacheSetStrCache(&run->entryPath, &c->entryName);
    c->structure = 0;
    if (OfferStep(run, 3) == kStepAbort) return;
    // The encrypt and sign requests are read only after step 3, so a value set while answering
    // steps 1 to 3 still counts.
    if (c->encryptRequest) c->smimeFlags |= kSmimeEncrypt;
    if (c->signRequest) c->smimeFlags |= kSmimeSign;
    if (!ComposeHeader(run)) return;
    // From here on texts count as body lines and wait in pending until a piece is full.
    c->headerPhase = 0;
    if (OfferStep(run, 32) == kStepAbort) return;
    if (c->pauseLevel >= 5) Sleep(5);
    if (!ComposeBody(run)) return;
    if (c->pauseLevel >= 6) Sleep(5);
    if (!ComposeAttachments(run)) return;
    if (OfferStep(run, 31) == kStepAbort) return;
    if (NonEmptyStep(run, 71) == kStepAbort) return;
    // Clearing kSmimeCollect after step 71 stops later texts from being copied into signBuffer.
    c->smimeFlags &= ~kSmimeCollect;
    if (NonEmptyStep(run, 72) == kStepAbort) return;
    if (OfferStep(run, 73) == kStepAbort) return;
    if (NonEmptyStep(run, 75) == kStepAbort) return;
    if (OfferStep(run, 76) == kStepAbort) return;
    if (OfferStep(run, 31) == kStepAbort) return;
    if ((c->smimeFlags & (kSmimeEncrypt | kSmimeCapture)) == (kSmimeEncrypt | kSmimeCapture)) {
        // The entity is captured whole: the header is written once more, now in the clear, and the
        // entity follows it encrypted.
        c->smimeFlags &= ~(kSmimeCapture | kSmimeSign);
        // Phase 2 ends the clear-header skip in EmitStep, and with capture cleared the texts reach
        // the writer again.
        c->phase = 2;
        c->headerPhase = 1;
        if (!ComposeHeader(run)) return;
        c->headerPhase = 0;
        if (OfferStep(run, 73) == kStepAbort) return;
        if (OfferStep(run, 31) == kStepAbort) return;
    }
    if (OfferStep(run, 79) == kStepAbort) return;
    // As the last step, its result is not checked; any failure is already recorded in run->errors.
    OfferStep(run, 80);
}

} // namespace

int RunMimeComposer(MimeComposerContext* c)
{
    if (!c) return kComposerInvalid;
    // A given record must carry one of the two flag bits that InitRunState turns into UTF-8 modes.
    if (c->record && !(c->record->FlagsEx & (0x1000 | 0x10000))) {
        ConverterTrace(&c->trace, kTraceError, "Message is not a UTF8 Message\n");
        return kComposerNotUtf8;
    }
    ComposerRunState run;
    InitRunState(&run, c);
    if (!OpenComposerDest(&run)) {
        ReleaseRunState(&run);
        // The result is the error bits set by OpenComposerDest.
        return run.errors;
    }
    // Step 1 runs in the header phase, so its text is flushed at once and is not counted against
    // the body line limit.
    c->headerPhase = 1;
    const int first = OfferStep(&run, 1);
    // The entry properties are opened from the record only after step 1, and only when the
    // callback has not supplied a handle. A handle supplied by the callback is not marked in
    // run.opened and is left open at release.
    if (!c->entryProperties && run.hasRecord) {
        const char* name = GetSendRecString(c->record, kSRFileName);
        c->entryProperties = KNOpenProperty(name, kPropOpenRead);
        if (c->entryProperties)
            run.opened |= kOpenedEntryProperties;
        else
            ConverterTrace(&c->trace, kTraceProgress, "Conv2Mime Property doesn't exist %s.0TX\n", name);
    }
    if (first != kStepAbort) ComposeMessage(&run);
    c->headerPhase = 0;
    ReleaseRunState(&run);
    // The returned bits collect every failure of the run; 0 means the message was composed and
    // written.
    return run.errors;
}

} // namespace knapi
