// The destination encoders and the writers of the converter.
//
// An encoder takes the new bytes of the work text (A), builds the current unfinished line or encoded
// word in the pending text (P) and moves finished output to the coded text (C); the column is what is
// already written on the current output line and carries over between calls and conversions. The
// encoders that must not split a character (quoted-printable and encoded words) get one character per
// call. A writer hands the coded text to the destination's reader-writer, line by line where dot
// stuffing or a line limit needs it.
#include "formats/convert/converterstages.h"

#include <cstdio>
#include <cstring>

#include "formats/convert/converter.h"
#include "formats/convert/transfercoders.h"

namespace knapi {

namespace {

void Emit(ConverterSide* side, const char* data, int n)
{
    if (n > 0) StrCacheAppend(&side->coded, data, n);
}

void EmitPending(ConverterSide* side, int n)
{
    Emit(side, StrCacheData(&side->pending), n);
    StrCacheConsume(&side->pending, n);
}

// Ends the current output line's part of the work: all that is pending goes to the coded text and
// the column moves on by its length.
void EmitAllPending(ConverterSide* side)
{
    const int n = StrCacheLength(&side->pending);
    side->endPoint->column += n;
    EmitPending(side, n);
    StrCacheClear(&side->pending);
}

void BlankLineEnds(StrCache* text)
{
    StrCacheReplaceChar(text, '\r', ' ');
    StrCacheReplaceChar(text, '\n', ' ');
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasNonBlank(const char* p, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (!IsBlank(p[i])) return true;
    return false;
}

// The last space of the text, else its last tab; -1 when it has neither.
int LastBlank(const char* p, int n)
{
    for (int i = n - 1; i >= 0; --i)
        if (p[i] == ' ') return i;
    for (int i = n - 1; i >= 0; --i)
        if (p[i] == '\t') return i;
    return -1;
}

const char* CharsetNameOf(const ConverterSide* side) { return SideCharsetName(side); }

// The bytes that return an escape-mode charset to its base subtable at the end of an encoded word.
void ReturnToBaseSequence(const ConverterSide* side, char* out, size_t size)
{
    const CharsetMapSet* set = side->charsets;
    snprintf(out, size, "%s%s", set->maps[side->currentSubtable].leaveSequence, set->maps[0].enterSequence);
}

// The length of a leave sequence at the start of the text, or 0. A character that returns to the base
// subtable brings the leave sequence with it; it belongs to the word that is being closed.
int LeadingLeaveSequence(const ConverterSide* side, const char* text, int n)
{
    const CharsetMapSet* set = side->charsets;
    for (int k = 0; k < set->count; ++k) {
        const int length = int(strlen(set->maps[k].leaveSequence));
        if (length > 0 && length <= n && memcmp(text, set->maps[k].leaveSequence, length) == 0) return length;
    }
    return 0;
}

// Whether the text starts with the enter sequence of the current subtable: the character in it switched
// there, so the word before it is still in the base subtable and the next word enters by itself.
bool StartsWithCurrentEnter(const ConverterSide* side, const char* text, int n)
{
    if (side->currentSubtable == 0) return false;
    const char* enter = side->charsets->maps[side->currentSubtable].enterSequence;
    const int length = int(strlen(enter));
    return length > 0 && length <= n && memcmp(text, enter, length) == 0;
}

void QEncodeBytes(const char* bytes, StrCache* text)
{
    StrCache source;
    InitStrCache(&source, nullptr);
    StrCacheAppend(&source, bytes, -1);
    QEncode(&source, -1, text);
    FreeStrCache(&source);
}

bool IsQCoding(int coding) { return coding == kCodingQuotedPrintableText || coding == kCodingQuotedPrintable; }

} // namespace

int BeginEncodedWord(StrCache* text, int coding, const char* charsetName)
{
    const int before = StrCacheLength(text);
    StrCacheAppend(text, "=?", 2);
    StrCacheAppend(text, charsetName, -1);
    StrCacheAppend(text, coding == kCodingBase64 ? "?B?" : "?Q?", 3);
    return StrCacheLength(text) - before;
}

void EncodeSubtableSequence(int subtable, ConverterSide* side, StrCache* text, int coding)
{
    StrCache sequence;
    InitStrCache(&sequence, nullptr);
    StrCacheAppend(&sequence, side->charsets->maps[subtable].enterSequence, -1);
    if (IsQCoding(coding))
        QEncode(&sequence, -1, text);
    else if (coding == kCodingBase64)
        Base64Encode(&sequence, -1, text, subtable != 0);
    else
        StrCacheAppendStrCache(text, &sequence);
    FreeStrCache(&sequence);
}

TransferStage SelectDestinationEncoder(ConverterSide* destination)
{
    const SourceDest* end = destination->endPoint;
    const int coding = end->transferCoding;
    destination->flags &= ~kSideSplitsLines;
    if (IsQCoding(coding)) {
        destination->flags |= kSideSplitsLines;
        return end->headerMode ? QWordHeaderStage : QuotedPrintableBodyStage;
    }
    if (coding == kCodingBase64) {
        if (end->headerMode) {
            destination->flags |= kSideSplitsLines;
            return BWordHeaderStage;
        }
        return Base64BodyStage;
    }
    if (end->lineLength > 0) return end->headerMode ? FoldHeaderStage : WrapBodyStage;
    return end->headerMode ? PlainHeaderStage : PlainBodyStage;
}

// --- plain text ---

int PlainHeaderStage(ConverterSide* side, bool, int*)
{
    BlankLineEnds(&side->work);
    StrCacheAppendStrCache(&side->coded, &side->work);
    StrCacheClear(&side->work);
    return 1;
}

int PlainBodyStage(ConverterSide* side, bool, int*)
{
    if (!side->endPoint->normaliseLineEnds) {
        StrCacheAppendStrCache(&side->coded, &side->work);
        StrCacheClear(&side->work);
        return 1;
    }
    const char* a = StrCacheData(&side->work);
    const int n = StrCacheLength(&side->work);
    int start = 0;
    for (int i = 0; i < n; ++i) {
        if (a[i] != '\n') continue;
        Emit(side, a + start, i + 1 - start);
        StrCacheNormaliseLineEnds(&side->coded);
        start = i + 1;
    }
    Emit(side, a + start, n - start);
    StrCacheClear(&side->work);
    return 1;
}

// Folds a header value at blanks (RFC 822): a line that reaches the line length breaks at its last
// blank, which then starts the continuation line.
int FoldHeaderStage(ConverterSide* side, bool last, int*)
{
    SourceDest* end = side->endPoint;
    const int L = end->lineLength;
    StrCache* P = &side->pending;
    BlankLineEnds(&side->work);
    const char* a = StrCacheData(&side->work);
    const int n = StrCacheLength(&side->work);
    int b = end->column + StrCacheLength(P);
    for (int i = 0; i < n; ++i) {
        StrCacheAppendChar(P, a[i]);
        ++b;
        if (b < L) continue;
        const char* p = StrCacheData(P);
        const int m = StrCacheLength(P);
        const int blank = LastBlank(p, m);
        if (blank <= 0 || !HasNonBlank(p, 0, blank) || !HasNonBlank(p, blank, m)) continue;
        EmitPending(side, blank);
        StrCacheEndLine(&side->coded);
        if (StrCacheData(P)[0] == '\t') StrCacheSetByte(P, 0, ' ');
        end->column = 0;
        b = StrCacheLength(P);
    }
    StrCacheClear(&side->work);
    if (!last) return 1;
    const int m = StrCacheLength(P);
    if (HasNonBlank(StrCacheData(P), 0, m)) {
        EmitPending(side, m);
        end->column += m;
    } else {
        end->column = 0;
    }
    StrCacheClear(P);
    return 1;
}

// Word wrap of body text: a line that reaches the line length breaks after its last blank, or, without
// one, at the length itself.
int WrapBodyStage(ConverterSide* side, bool last, int*)
{
    SourceDest* end = side->endPoint;
    const int L = end->lineLength;
    StrCache* P = &side->pending;
    const char* a = StrCacheData(&side->work);
    const int n = StrCacheLength(&side->work);
    int b = end->column + StrCacheLength(P);
    for (int i = 0; i < n; ++i) {
        StrCacheAppendChar(P, a[i]);
        ++b;
        if (a[i] == '\n') {
            if (end->normaliseLineEnds) StrCacheNormaliseLineEnds(P);
            EmitPending(side, StrCacheLength(P));
            end->column = 0;
            b = 0;
            continue;
        }
        if (b < L) continue;
        const int blank = LastBlank(StrCacheData(P), StrCacheLength(P));
        if (blank > 0)
            EmitPending(side, blank + 1);
        else
            EmitPending(side, StrCacheLength(P));
        StrCacheEndLine(&side->coded);
        end->column = 0;
        b = StrCacheLength(P);
    }
    StrCacheClear(&side->work);
    if (last) EmitAllPending(side);
    return 1;
}

// --- RFC 2047 words ---

namespace {

// The first bytes of a header value open its first encoded word; line ends in a header value are
// blanks.
void OpenFirstWord(ConverterSide* side)
{
    BlankLineEnds(&side->work);
    if ((side->flags & kSideNoWordYet) && StrCacheLength(&side->work) > 0) {
        BeginEncodedWord(&side->pending, side->endPoint->transferCoding, CharsetNameOf(side));
        side->flags &= ~kSideNoWordYet;
    }
}

// The closed word with its line end is pending: it goes out, and the next line begins with a blank
// and a new word.
void ContinueOnNextLine(ConverterSide* side)
{
    StrCache* P = &side->pending;
    EmitPending(side, StrCacheLength(P));
    StrCacheClear(P);
    StrCacheAppendChar(P, ' ');
    side->endPoint->column = 0;
    BeginEncodedWord(P, side->endPoint->transferCoding, CharsetNameOf(side));
}

} // namespace

// Q words. A word is closed and a new line begun before a character whose encoded bytes would take
// the line, closing included, to the line length. In an escape-mode charset a closed word returns to
// the base subtable and the next word enters the current one again, so every word stands alone.
int QWordHeaderStage(ConverterSide* side, bool last, int*)
{
    SourceDest* end = side->endPoint;
    const int L = end->lineLength;
    const int coding = end->transferCoding;
    StrCache* A = &side->work;
    StrCache* P = &side->pending;
    OpenFirstWord(side);
    char closing[16] = "";
    if (side->currentSubtable != 0) ReturnToBaseSequence(side, closing, sizeof closing);
    const int b = end->column + StrCacheLength(P) + 3 * int(strlen(closing));
    if (L > 0 && !last && StrCacheLength(A) > 0 && b + 3 * StrCacheLength(A) + 2 >= L) {
        const int lead = LeadingLeaveSequence(side, StrCacheData(A), StrCacheLength(A));
        const bool enters = StartsWithCurrentEnter(side, StrCacheData(A) + lead, StrCacheLength(A) - lead);
        if (lead > 0)
            QEncode(A, lead, P);
        else if (side->currentSubtable != 0 && !enters)
            QEncodeBytes(closing, P);
        StrCacheAppend(P, "?=", 2);
        StrCacheEndLine(P);
        ContinueOnNextLine(side);
        if (side->currentSubtable != 0 && !enters) EncodeSubtableSequence(side->currentSubtable, side, P, coding);
    }
    QEncode(A, StrCacheLength(A), P);
    StrCacheClear(A);
    if (last) {
        if (StrCacheLength(P) > 0) {
            if (side->currentSubtable != 0) {
                ReturnToBaseSequence(side, closing, sizeof closing);
                QEncodeBytes(closing, P);
            }
            StrCacheAppend(P, "?=", 2);
        }
        EmitAllPending(side);
    }
    return 1;
}

// B words. Base64 keeps a rest of one or two bytes between calls; when a word is closed, the rest
// (the end of characters already begun in it) is padded into that word, so no character is split
// across two words.
int BWordHeaderStage(ConverterSide* side, bool last, int*)
{
    SourceDest* end = side->endPoint;
    const int L = end->lineLength;
    StrCache* A = &side->work;
    StrCache* P = &side->pending;
    OpenFirstWord(side);
    const int rest = side->keptBack < StrCacheLength(A) ? side->keptBack : StrCacheLength(A);
    char closing[16] = "";
    if (side->currentSubtable != 0) ReturnToBaseSequence(side, closing, sizeof closing);
    const int closingLength = int(strlen(closing));
    const int needed = end->column + StrCacheLength(P) + 4 * ((StrCacheLength(A) + closingLength + 2) / 3) + 2;
    if (L > 0 && !last && StrCacheLength(A) > rest && needed >= L) {
        // The bytes kept back end characters begun in the word being closed: they are padded into it.
        const int lead = LeadingLeaveSequence(side, StrCacheData(A) + rest, StrCacheLength(A) - rest);
        const bool enters =
            StartsWithCurrentEnter(side, StrCacheData(A) + rest + lead, StrCacheLength(A) - rest - lead);
        StrCache tail;
        InitStrCache(&tail, nullptr);
        StrCacheAppend(&tail, StrCacheData(A), rest + lead);
        if (lead == 0 && !enters) StrCacheAppend(&tail, closing, closingLength);
        Base64Encode(&tail, -1, P, true);
        FreeStrCache(&tail);
        StrCacheConsume(A, rest + lead);
        StrCacheAppend(P, "?=\r\n", 4);
        ContinueOnNextLine(side);
        if (side->currentSubtable != 0 && !enters)
            StrCacheInsertAt(A, side->charsets->maps[side->currentSubtable].enterSequence, 0);
    }
    Base64Encode(A, -1, P, last);
    side->keptBack = StrCacheLength(A);
    if (last) {
        StrCacheClear(A);
        side->keptBack = 0;
        if (StrCacheLength(P) > 0) StrCacheAppend(P, "?=", 2);
        EmitAllPending(side);
    }
    return 1;
}

// --- body transfer codings ---

// Base64 lines of exactly the line length; the last line holds the rest.
int Base64BodyStage(ConverterSide* side, bool last, int*)
{
    SourceDest* end = side->endPoint;
    const int L = end->lineLength;
    StrCache* P = &side->pending;
    auto breakLines = [&](bool keepFullLine) {
        if (L <= 0) return;
        while (end->column + StrCacheLength(P) > L || (!keepFullLine && end->column + StrCacheLength(P) == L)) {
            const int n = end->column < L ? L - end->column : 0;
            EmitPending(side, n);
            StrCacheAppend(&side->coded, "\r\n", 2);
            end->column = 0;
        }
    };
    breakLines(false);
    Base64Encode(&side->work, -1, P, last);
    if (last) {
        // A piece that arrived with the last call may still exceed a line.
        breakLines(true);
        EmitAllPending(side);
        StrCacheClear(&side->work);
    }
    return 1;
}

// Quoted-printable body text. A soft line break ("=" at the end of a line) comes before a character
// whose encoded form would take the line to the line length; the break is made after the last blank
// of the line when it has one. A blank at the end of a line is written as "=20" or "=09", since
// transport may strip trailing white space; blanks are therefore counted at that width.
int QuotedPrintableBodyStage(ConverterSide* side, bool last, int*)
{
    SourceDest* end = side->endPoint;
    const int L = end->lineLength;
    const bool strict = end->transferCoding == kCodingQuotedPrintable;
    StrCache* A = &side->work;
    StrCache* P = &side->pending;
    StrCache* C = &side->coded;

    const char* a = StrCacheData(A);
    const int n = StrCacheLength(A);
    // A line end that stays a real line break takes no room on the line. In strict mode only a CR LF
    // pair does, also when its CR came with the call before.
    int width = n;
    if (width > 0 && a[width - 1] == '\n') {
        const char* p = StrCacheData(P);
        const int m = StrCacheLength(P);
        if (!strict)
            width -= (width > 1 && a[width - 2] == '\r') ? 2 : 1;
        else if (width > 1 && a[width - 2] == '\r')
            width -= 2;
        else if (width == 1 && m >= 3 && memcmp(p + m - 3, "=0D", 3) == 0)
            width = 0;
    }
    int d = strict ? QpStrictLength(A, width) : QpTextLength(A, width);
    if (width > 0 && IsBlank(a[width - 1])) d += 2;
    if (L > 0 && (!last || n > 0)) {
        while (StrCacheLength(P) > 0 && end->column + StrCacheLength(P) + d >= L) {
            const char* p = StrCacheData(P);
            const int m = StrCacheLength(P);
            const int blank = LastBlank(p, m);
            EmitPending(side, blank > 0 ? blank + 1 : m);
            StrCacheAppend(C, "=\r\n", 3);
            end->column = 0;
        }
    }

    if (strict) {
        QpEncodeStrict(A, n, P);
        // A CR LF pair stays a real line break; a lone CR or LF stays encoded.
        const char* p = StrCacheData(P);
        const int m = StrCacheLength(P);
        const char* first = strstr(p, "=0D=0A");
        if (m >= 6 && first == p + m - 6) {
            StrCacheTruncate(P, m - 6);
            StrCacheAppend(P, "\r\n", 2);
        }
    } else {
        QpEncodeText(A, n, P);
    }
    StrCacheClear(A);

    const char* p = StrCacheData(P);
    const char* lastLf = strrchr(p, '\n');
    if (lastLf) {
        const int finished = int(lastLf - p) + 1;
        if (finished < StrCacheLength(P))
            ConverterTrace(&end->trace, kTraceError, "Internal Converter error (No CRLF end)\n");
        EmitPending(side, finished);
        if (end->normaliseLineEnds) StrCacheNormaliseLineEnds(C);
        end->column = 0;
        const char* c = StrCacheData(C);
        int k = StrCacheLength(C);
        while (k > 0 && (c[k - 1] == '\r' || c[k - 1] == '\n')) --k;
        if (k > 0 && IsBlank(c[k - 1])) StrCacheReplaceAt(C, k - 1, c[k - 1] == ' ' ? " " : "\t", c[k - 1] == ' ' ? "=20" : "=09");
    }

    if (last) {
        const int m = StrCacheLength(P);
        if (m > 0 && IsBlank(StrCacheData(P)[m - 1]))
            StrCacheReplaceAt(P, m - 1, StrCacheData(P)[m - 1] == ' ' ? " " : "\t",
                              StrCacheData(P)[m - 1] == ' ' ? "=20" : "=09");
        EmitAllPending(side);
    }
    return 1;
}

// --- writers ---

bool WriteOutput(ConverterSide* destination, bool, int count, int*)
{
    SourceDest* end = destination->endPoint;
    StrCache* C = &destination->coded;
    const int n = count < StrCacheLength(C) ? count : StrCacheLength(C);
    if (n <= 0) return true;
    MemCacheAppendBytes(&destination->units, StrCacheData(C), n);
    const int result = end->readerWriter(end, kWriteBytes);
    if (result != 0) {
        end->total += n;
        if (end->tailCache && end->tailLength > 0) StrCacheKeepTail(end->tailCache, C, n, end->tailLength);
        const char* c = StrCacheData(C);
        for (int i = 0; i < n; ++i)
            if (c[i] == '\n') ++end->lineCount;
    }
    StrCacheConsume(C, n);
    MemCacheClear(&destination->units);
    return result != 0;
}

namespace {

// The length of the first CRLF-terminated line of the coded text, with its CRLF; 0 when there is none.
int FirstLineLength(const StrCache* text)
{
    const char* c = StrCacheData(text);
    const int n = StrCacheLength(text);
    for (int i = 0; i + 1 < n; ++i)
        if (c[i] == '\r' && c[i + 1] == '\n') return i + 2;
    return 0;
}

bool StuffLine(StrCache* text)
{
    if (StrCacheLength(text) > 0 && StrCacheData(text)[0] == '.') {
        StrCacheInsertAt(text, ".", 0);
        return true;
    }
    return false;
}

// As WriteOutput, without counting line feeds (the caller counted the line); past the maximum line
// count it drops the output, marks the side and fails.
bool WriteLimited(ConverterSide* destination, int count)
{
    SourceDest* end = destination->endPoint;
    StrCache* C = &destination->coded;
    if (end->lineCount > end->maximumLines) {
        destination->flags |= kSideLineLimitHit;
        MemCacheClear(&destination->units);
        StrCacheClear(C);
        return false;
    }
    const int n = count < StrCacheLength(C) ? count : StrCacheLength(C);
    if (n <= 0) return true;
    MemCacheAppendBytes(&destination->units, StrCacheData(C), n);
    const int result = end->readerWriter(end, kWriteBytes);
    if (result != 0) {
        end->total += n;
        if (end->tailCache && end->tailLength > 0) StrCacheKeepTail(end->tailCache, C, n, end->tailLength);
    }
    StrCacheConsume(C, n);
    MemCacheClear(&destination->units);
    return result != 0;
}

} // namespace

// SMTP transparency: every line that starts with "." gets a second one.
bool WriteOutputDotStuffed(ConverterSide* destination, bool last, int, int* errors)
{
    StrCache* C = &destination->coded;
    for (int n; (n = FirstLineLength(C)) > 0;) {
        if (StuffLine(C)) ++n;
        if (!WriteOutput(destination, last, n, errors)) return false;
    }
    if (last && StrCacheLength(C) > 0) {
        StuffLine(C);
        return WriteOutput(destination, last, StrCacheLength(C), errors);
    }
    return true;
}

// Writes whole lines and stops after the maximum line count. With dot stuffing on, every line that
// starts with "." gets a second one, as in WriteOutputDotStuffed.
bool WriteOutputLineLimited(ConverterSide* destination, bool last, int, int*)
{
    SourceDest* end = destination->endPoint;
    StrCache* C = &destination->coded;
    for (int n; (n = FirstLineLength(C)) > 0;) {
        ++end->lineCount;
        if (end->dotStuffing && StuffLine(C)) ++n;
        if (!WriteLimited(destination, n)) return false;
    }
    if (last && StrCacheLength(C) > 0) {
        if (end->dotStuffing) StuffLine(C);
        return WriteLimited(destination, StrCacheLength(C));
    }
    return true;
}

} // namespace knapi
