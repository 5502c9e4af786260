// Set-up, stage selection and the pump of the converter, and its chunk interface. The stages
// themselves are in converterstages.cpp and lineencoders.cpp.
#include "formats/convert/converter.h"
#include "formats/convert/charsets.h"

#include <chrono>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "formats/convert/converterstages.h"

namespace knapi {

namespace {

// Passes between pauses for the pause levels 0 to 10.
const int kPausePeriods[11] = {0, 100, 60, 40, 32, 20, 18, 16, 10, 5, 1};

// Gives each of the side's five buffers the trace target that their allocation problems are
// reported to.
void InitSideTexts(ConverterSide* side, const TraceTarget* trace)
{
    InitStrCache(&side->work, trace);
    InitStrCache(&side->pending, trace);
    InitStrCache(&side->coded, trace);
    InitMemCache(&side->input, trace);
    InitMemCache(&side->units, trace);
}

// Frees only the caches whose self is set. This lets it run on a side of a zeroed state that was
// never initialised, as when InitConverter stops before InitSideTexts.
void FreeSideTexts(ConverterSide* side)
{
    if (side->work.self) FreeStrCache(&side->work);
    if (side->pending.self) FreeStrCache(&side->pending);
    if (side->coded.self) FreeStrCache(&side->coded);
    if (side->input.self) FreeMemCache(&side->input);
    if (side->units.self) FreeMemCache(&side->units);
}

// Takes the flags of subtable 0, the base table that names the charset. The side's charsets must
// already be loaded.
int BaseFlags(const ConverterSide* side) { return side->charsets->maps[0].flags; }

// Sleeps 10 ms for the short periods and 20 ms otherwise. Level 10 (period 1) waits 10 ms after
// every pass. Level 1 (period 100) waits 20 ms after every hundredth pass.
void Pause(int period)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(period < 5 ? 10 : 20));
}

} // namespace

// The order is: load the source charset, open the source, load the destination charset, build the
// reverse tables, open the destination, then choose the stages. Any failure frees what was set up
// and returns false. An unknown charset does not fail: its bit stays in *errors, and true is
// returned with the default charset loaded.
bool InitConverter(ConversionState* state, int* errors, SourceDest* source, SourceDest* destination,
                   const char* sourceCharset, const char* destinationCharset)
{
    *errors = 0;
    // Zeroing comes before every other step, so FreeConversionState always sees null charsets, end
    // points and cache fields for anything not yet set up.
    memset(state, 0, sizeof *state);
    if (!source || !destination) {
        *errors |= kConvInvalidSourceDest;
        return false;
    }
    // Both ends report to the same place when only one of them names a callback.
    if (!source->trace.callback)
        CopyTraceTarget(&source->trace, &destination->trace);
    else if (!destination->trace.callback)
        CopyTraceTarget(&destination->trace, &source->trace);

    ConverterSide* src = &state->source;
    ConverterSide* dst = &state->destination;
    src->flags = kSideIsSource;
    dst->flags = kSideIsDestination;
    src->endPoint = source;
    dst->endPoint = destination;
    InitSideTexts(src, &source->trace);
    InitSideTexts(dst, &source->trace);

    src->sideCode = IsUnicodeCharsetName(sourceCharset) ? kSideSourceWide : kSideSourceBytes;
    src->charsets = LoadCharsetTable(sourceCharset ? sourceCharset : "", &src->charsetIndex, state, errors);
    // The source is opened before the destination charset is loaded. A later failure therefore
    // also closes the source end point through FreeConversionState.
    if (!src->charsets || !OpenSourceDest(errors, src, true)) {
        FreeConversionState(errors, state);
        return false;
    }

    dst->sideCode = IsUnicodeCharsetName(destinationCharset) ? kSideDestWide : kSideDestBytes;
    dst->charsets = LoadCharsetTable(destinationCharset ? destinationCharset : "", &dst->charsetIndex, state, errors);
    if (!dst->charsets) {
        FreeConversionState(errors, state);
        return false;
    }
    // Only a byte destination encodes by searching on Unicode, so a wide destination skips the
    // reverse tables.
    if (dst->sideCode == kSideDestBytes && !BuildReverseTables(dst->charsets)) {
        ConverterTrace(&destination->trace, kTraceError, "Can not create Wildcharter Table\n");
        *errors |= kConvNoMemory;
        FreeConversionState(errors, state);
        return false;
    }
    if (!OpenSourceDest(errors, dst, false)) {
        FreeConversionState(errors, state);
        return false;
    }
    dst->flags |= kSideNoWordYet;

    SelectConversionStages(state);

    // Takes the larger of the two levels, but only when their sum is positive. Levels 3 and 0 give
    // period 40, a pause every 40 passes. Levels -2 and 5 give period 20. Level 12 is clamped to
    // 10, which gives period 1. Levels -1 and -3 leave pausing off.
    int level = source->pauseLevel > destination->pauseLevel ? source->pauseLevel : destination->pauseLevel;
    if (source->pauseLevel + destination->pauseLevel > 0) {
        if (level > 10 || level < 0) level = 10;
        state->pausePeriod = kPausePeriods[level];
    }
    return true;
}

// Charset sets are nulled after freeing, so a second call does not free them again. Close errors
// are OR'ed into *errors.
void FreeConversionState(int* errors, ConversionState* state)
{
    for (ConverterSide* side : {&state->source, &state->destination}) {
        if (side->charsets) FreeCharsetMapSet(side->charsets);
        side->charsets = nullptr;
        FreeSideTexts(side);
    }
    if (state->source.endPoint) CloseSourceDest(errors, true, state);
    if (state->destination.endPoint) CloseSourceDest(errors, false, state);
}

// Picks the transfer decoder, the decode stage, the transfer encoder, the encode stage and the
// output writer from the end points' settings and the loaded charsets.
void SelectConversionStages(ConversionState* state)
{
    ConverterSide* src = &state->source;
    ConverterSide* dst = &state->destination;
    const SourceDest* in = src->endPoint;
    const SourceDest* out = dst->endPoint;

    // Both quoted-printable codings decode the same way. Only headerMode chooses between the
    // header and body decoders.
    if (in->transferCoding == kCodingQuotedPrintableText || in->transferCoding == kCodingQuotedPrintable)
        src->transfer = in->headerMode ? DecodeQuotedPrintableHeader : DecodeQuotedPrintableBody;
    else if (in->transferCoding == kCodingBase64)
        src->transfer = DecodeBase64Stream;
    else
        src->transfer = DecodeNone;

    dst->transfer = SelectDestinationEncoder(dst);

    // The same charset on both sides, and an encoder that takes any bytes: no decode-and-encode pass.
    const bool same = src->charsetIndex == dst->charsetIndex && !(dst->flags & kSideSplitsLines);

    // The tests run in order: wide source, then pass-through, then the base flags in the order
    // UTF-8, OEM, 8-bit. A table with several of these flags takes the first match. Sameness
    // compares charset indexes, so two aliases of one row count as the same charset.
    if (src->sideCode == kSideSourceWide)
        src->toUnicode = UnicodeSourceStage;
    else if (same && src->transfer == DecodeNone)
        src->toUnicode = PassThroughStage;
    else if (same)
        src->toUnicode = PassThroughDecodedStage;
    else if (BaseFlags(src) & kCharsetUtf8)
        src->toUnicode = Utf8DecodeStage;
    else if (BaseFlags(src) & kCharsetOem)
        src->toUnicode = OemDecodeStage;
    else if (BaseFlags(src) & kCharset8Bit)
        src->toUnicode = EightBitDecodeStage;
    else
        src->toUnicode = CharsetDecodeStage;

    // The raw pass-through is used only when the destination encoder is the plain body stage and
    // line ends are kept. Otherwise the bytes still go through the encoder.
    if (dst->sideCode == kSideDestWide)
        dst->fromUnicode = UnicodeDestStage;
    else if (same && dst->transfer == PlainBodyStage && !out->normaliseLineEnds)
        dst->fromUnicode = PassThroughOutStage;
    else if (same)
        dst->fromUnicode = PassThroughEncodeStage;
    else if (BaseFlags(dst) & kCharsetUtf8)
        dst->fromUnicode = Utf8EncodeStage;
    else if (BaseFlags(dst) & kCharsetOem)
        dst->fromUnicode = OemEncodeStage;
    else if (BaseFlags(dst) & kCharset8Bit)
        dst->fromUnicode = EightBitEncodeStage;
    else
        dst->fromUnicode = CharsetEncodeStage;

    // A line limit takes precedence: an output with both a line limit and dot stuffing gets only
    // the line-limited writer.
    if (out->maximumLines > 0)
        state->writer = WriteOutputLineLimited;
    else if (out->dotStuffing)
        state->writer = WriteOutputDotStuffed;
    else
        state->writer = WriteOutput;
}

// Each pass reads a chunk, decodes it, encodes it and writes it. A read of 0 makes the next pass
// the last one, run with last set. A -1 from the reader or from either stage ends the pump at
// once, keeping whatever errors the stages set.
void RunConversionPump(ConversionState* state, int* errors)
{
    ConverterSide* src = &state->source;
    ConverterSide* dst = &state->destination;
    SourceDest* in = src->endPoint;
    SourceDest* out = dst->endPoint;
    int passes = 0;
    int read = in->readerWriter(in, src->sideCode);
    if (read == -1) return;
    for (;;) {
        const bool last = read == 0;
        if (src->toUnicode(state, last, errors) == -1) return;
        if (dst->fromUnicode(state, dst, last, errors) == -1) return;

        // With period 40, the pump pauses after passes 40, 80, 120 and so on.
        if (state->pausePeriod > 0 && ++passes % state->pausePeriod == 0) Pause(state->pausePeriod);

        // Wide units are cleared whether or not the write succeeded. A write of zero counts as
        // kConvWriteFailed only when no earlier error is set.
        if (dst->sideCode == kSideDestWide) {
            if (MemCacheLength(&dst->units) > 0) {
                const int written = out->readerWriter(out, kWriteWide);
                MemCacheClear(&dst->units);
                if (written == 0) {
                    if (*errors == 0) *errors |= kConvWriteFailed;
                    return;
                }
            }
        } else if (StrCacheLength(&dst->coded) > 0) {
            if (!state->writer(dst, last, StrCacheLength(&dst->coded), errors)) {
                // Reaching the line limit ends the conversion without an error.
                if (*errors == 0 && !(dst->flags & kSideLineLimitHit)) *errors |= kConvWriteFailed;
                return;
            }
        }
        if (last) return;
        read = in->readerWriter(in, src->sideCode);
        if (read == -1) return;
    }
}

// The finish call reaches the destination even when the pump stopped early, but not when set-up
// failed. The result is the OR of all error bits, which may include a charset-not-found bit from a
// conversion that did finish.
int ConvertSourceToDest(SourceDest* source, SourceDest* destination, const char* sourceCharset,
                        const char* destinationCharset)
{
    ConversionState state;
    int errors = 0;
    if (!InitConverter(&state, &errors, source, destination, sourceCharset, destinationCharset)) return errors;
    RunConversionPump(&state, &errors);
    destination->readerWriter(destination, state.destination.sideCode == kSideDestWide ? kFinishWide : kFinishBytes);
    FreeConversionState(&errors, &state);
    return errors;
}

Converter* CreateConverter(const char* sourceCharset, const char* destinationCharset, int decodeCoding,
                           int encodeCoding, int* errors, const TraceTarget* trace)
{
    int local = 0;
    // calloc zeroes the whole converter, so the later frees see null fields for anything
    // InitConverter never set.
    Converter* converter = static_cast<Converter*>(calloc(1, sizeof(Converter)));
    if (!converter) {
        if (errors) *errors = kConvNoMemory;
        return nullptr;
    }
    InitMemCache(&converter->result, trace);
    InitSourceDest(&converter->source, trace);
    InitSourceDest(&converter->destination, trace);
    converter->source.kind = kSourceDestChunk;
    converter->destination.kind = kSourceDestChunk;
    converter->source.transferCoding = decodeCoding;
    converter->destination.transferCoding = encodeCoding;
    // Only quoted-printable text and base64 get the default encoded line length. Plain
    // quoted-printable keeps the length from InitSourceDest.
    if (encodeCoding == kCodingQuotedPrintableText || encodeCoding == kCodingBase64)
        converter->destination.lineLength = kDefaultEncodedLineLength;
    if (!InitConverter(&converter->state, &local, &converter->source, &converter->destination, sourceCharset,
                       destinationCharset)) {
        FreeMemCache(&converter->result);
        free(converter);
        if (errors) *errors = local;
        return nullptr;
    }
    // A charset that was not found is only reported back; the converter works with the default.
    if (errors) *errors = local;
    return converter;
}

// The result is cleared at the start of each call, so the returned data holds only until the next
// call on this converter. A null text appends nothing, which lets a final call flush what is still
// buffered.
const void* ConvertChunk(Converter* converter, const void* text, bool last, int* errors)
{
    // A null converter gets this static empty wide string instead of a null pointer.
    static const wchar_t kEmpty[1] = {0};
    if (!converter) return kEmpty;
    ConversionState* state = &converter->state;
    ConverterSide* src = &state->source;
    ConverterSide* dst = &state->destination;
    int local = 0;

    MemCacheClear(&converter->result);
    if (text) {
        if (src->sideCode == kSideSourceWide)
            MemCacheAppendWide(&src->input, static_cast<const wchar_t*>(text), -1);
        else
            MemCacheAppend(&src->input, text, -1);
    }
    // If decoding stops, the encode stage is skipped, and so is the final pass.
    bool stopped = src->toUnicode(state, false, &local) == -1 || dst->fromUnicode(state, dst, false, &local) == -1;
    if (last && !stopped) {
        stopped = src->toUnicode(state, true, &local) == -1;
        // The final encode's result is not checked, because nothing follows it in this call.
        if (!stopped) dst->fromUnicode(state, dst, true, &local);
    }
    // The result takes the output's block where it can rather than a copy of it.
    if (dst->sideCode == kSideDestWide)
        MemCacheTakeMemCache(&converter->result, &dst->units);
    else
        MemCacheTakeStrCache(&converter->result, &dst->coded);
    if (errors) *errors |= local;
    return MemCacheData(&converter->result);
}

// Nulls the caller's pointer, so a repeated call returns at once. Errors from closing the end
// points are discarded.
void FreeConverter(Converter** converter)
{
    if (!converter || !*converter) return;
    int errors = 0;
    FreeConversionState(&errors, &(*converter)->state);
    FreeMemCache(&(*converter)->result);
    free(*converter);
    *converter = nullptr;
}

} // namespace knapi
