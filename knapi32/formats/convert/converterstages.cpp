// The source and destination stages of the converter. Every stage consumes what it can of its input
// and leaves an incomplete rest (a cut multi-byte character, a partial escape sequence, a quoted-
// printable or Base64 rest) where it was, so that the next piece of input completes it.
#include "formats/convert/converterstages.h"

#include <cstring>

#include "formats/convert/converter.h"
#include "formats/convert/textconvert.h"
#include "formats/convert/transfercoders.h"

namespace knapi {

namespace {

const wchar_t kEuroSign = 0x20AC;
const int kOemBatch = 1001;

const TraceTarget* TraceOf(const ConverterSide* side) { return side->endPoint ? &side->endPoint->trace : nullptr; }

// Collects UTF-16 units in a LineBuffer and appends them to a unit cache in batches.
class UnitOutput {
public:
    explicit UnitOutput(MemCache* units) : units_(units) { InitLineBuffer(&batch_); }
    ~UnitOutput() { Flush(); }
    void Put(uint16_t unit)
    {
        memcpy(batch_.data + batch_.count, &unit, 2);
        batch_.count += 2;
        if (batch_.count >= kLineBufferFlush - 1) Flush();
    }
    void Flush()
    {
        if (batch_.count > 0) MemCacheAppendWideLineBuffer(units_, &batch_);
    }

private:
    MemCache* units_;
    LineBuffer batch_;
};

// Collects bytes in a LineBuffer for a side's work text. Flush hands the batch on; a subtable switch
// flushes first, so that its escape sequence lands after the bytes before it.
class ByteOutput {
public:
    explicit ByteOutput(StrCache* text) : text_(text) { InitLineBuffer(&batch_); }
    ~ByteOutput() { Flush(); }
    void Put(uint8_t byte) { batch_.data[batch_.count++] = byte; }
    bool Full() const { return batch_.count > kLineBufferFlush - 4; }
    int Count() const { return batch_.count; }
    void Flush()
    {
        if (batch_.count > 0) StrCacheAppendLineBuffer(text_, &batch_);
    }

private:
    StrCache* text_;
    LineBuffer batch_;
};

// The hot loops below work on whole buffers: they read the units or bytes where they lie, write their
// output straight into room reserved at the end of the next cache, and look characters up in the
// direct tables of CharsetLookup. A unit is read and written by its bytes, as a cache's data need not
// be aligned.
uint16_t LoadUnit(const uint8_t* p, int index)
{
    uint16_t u;
    memcpy(&u, p + 2 * index, 2);
    return u;
}

void StoreUnit(uint8_t* p, int index, uint16_t u) { memcpy(p + 2 * index, &u, 2); }

// Writes the eight bytes of w, first byte first, as eight units at p. Units are little-endian, as on
// every machine the library runs on.
void StoreWidened(uint8_t* p, uint64_t w)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "units and words are little-endian");
    for (int half = 0; half < 2; ++half) {
        uint64_t x = (w >> (32 * half)) & 0xFFFFFFFFULL;
        x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
        x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
        memcpy(p + 8 * half, &x, 8);
    }
}

int CountTrailingZeros(uint64_t x) { return __builtin_ctzll(x); }

// The most bytes a loop takes in one reservation, so that twice or three times it stays an int.
const int kMaxRunBytes = 1 << 28;
// The bytes a run hands to the encoder at once when the encoder takes any batch; it keeps the work
// text small while the whole buffer goes through.
const int kEncodeRunBytes = 48 * 1024;
// The batch of the character-wise runs: a run ends before the first character that finds this many
// bytes in it. Encoders whose output depends on where their calls fall get their bytes in these batches.
const int kEncodeBatchBytes = kLineBufferFlush - 3;

// Appends n bytes as units, each byte its own value; with euro set, 0x80 becomes the euro sign, as in
// ANSI text that came from OEM text.
void AppendBytesAsUnits(const uint8_t* s, int n, MemCache* units, bool euro)
{
    for (int done = 0; done < n;) {
        const int count = n - done > kMaxRunBytes ? kMaxRunBytes : n - done;
        uint8_t* out = MemCacheAppendSpace(units, 2 * count);
        if (!out) return;   // out of memory: the output is lost
        for (int k = 0; k < count; ++k) {
            const uint8_t b = s[done + k];
            StoreUnit(out, k, euro && b == 0x80 ? uint16_t(kEuroSign) : b);
        }
        MemCacheCommit(units, 2 * count);
        done += count;
    }
}

// Where a from-Unicode run puts its bytes: the work text for the encoder, or straight into the coded
// text when the encoder would only move them there unchanged.
StrCache* RunTarget(ConverterSide* destination)
{
    if (destination->transfer == PlainBodyStage && !destination->endPoint->normaliseLineEnds &&
        StrCacheLength(&destination->work) == 0)
        return &destination->coded;
    return &destination->work;
}

// Whether the destination's encoder gives the same output, call by call, however its bytes are
// batched: it formats byte by byte and keeps nothing back from one call to the next beyond its line.
bool EncoderTakesAnyBatch(const ConverterSide* destination)
{
    const TransferStage encoder = destination->transfer;
    return !encoder || encoder == PlainBodyStage || encoder == PlainHeaderStage || encoder == WrapBodyStage ||
           encoder == FoldHeaderStage;
}

void RunSourceTransfer(ConversionState* state, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    source->transfer(source, false, errors);
    if (last) source->transfer(source, true, errors);
}

void RunEncoder(ConverterSide* destination, bool last, int* errors)
{
    if (destination->transfer) destination->transfer(destination, last, errors);
}

bool IsHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// --- UTF-8 ---

int LeadingOnes(uint8_t b)
{
    int n = 0;
    while (n < 7 && (b & (0x80 >> n))) ++n;
    return n;
}

// Decodes the one character at s[*i] that the loop below leaves: a zero byte, a stray or broken
// sequence, one of four bytes or more, or one near the end of the bytes. False when the decoding
// stops there: at a zero byte, which ends the text (all bytes count as taken), or at a sequence that
// the end of the bytes cuts (it waits for the next piece). Kept out of the loop, whose registers it
// would otherwise crowd.
__attribute__((noinline)) bool DecodeUtf8Rare(const uint8_t* s, int n, int* i, uint8_t* out, int* o, int* errors)
{
    const uint8_t b = s[*i];
    if (b < 0x80) {
        if (b == 0) {
            *i = n;
            return false;
        }
        StoreUnit(out, (*o)++, b);
        ++*i;
        return true;
    }
    if ((b & 0xC0) == 0x80) {
        *errors |= kConvInvalidData;
        ++*i;
        return true;
    }
    const int length = LeadingOnes(b);
    int available = 1;
    while (available < length && *i + available < n && (s[*i + available] & 0xC0) == 0x80) ++available;
    if (available < length) {
        if (*i + available == n) return false;   // the rest of the character comes with the next piece
        // A lead byte whose sequence is broken by a byte that is no continuation byte is invalid and
        // skipped alone, so the bytes after it are not lost.
        *errors |= kConvInvalidData;
        ++*i;
        return true;
    }
    uint32_t value = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) value = value << 6 | (s[*i + k] & 0x3F);
    *i += length;
    if (length == 4 && value >= 0x10000 && value <= 0x10FFFF) {
        value -= 0x10000;
        StoreUnit(out, (*o)++, uint16_t(0xD800 + (value >> 10)));
        StoreUnit(out, (*o)++, uint16_t(0xDC00 + (value & 0x3FF)));
    } else {
        StoreUnit(out, (*o)++, uint16_t(value));
    }
    return true;
}

// Decodes UTF-8 bytes into units written at out, from s[*pos] on while *pos is below limit; a sequence
// may read on to n, the end of the bytes. Returns the units written. *stopped is set at a sequence that
// the end of the bytes cuts (it waits for the next piece) and at a zero byte, which ends the text: all
// bytes count as taken.
int DecodeUtf8Bytes(const uint8_t* s, int n, int limit, int* pos, uint8_t* out, bool* stopped, int* errors)
{
    const uint64_t kHighBits = 0x8080808080808080ULL;
    const uint64_t kOnes = 0x0101010101010101ULL;
    int i = *pos;
    int o = 0;
    while (i < limit) {
        if (i + 8 <= limit) {
            // The plain ASCII ahead, eight bytes at a time: all eight are widened to units at once and
            // those before the first byte that is not (one of 0x80 or above, or a zero byte) taken.
            // The lowest zero byte that the test finds is exact; only bytes above it can be wrong.
            uint64_t w;
            memcpy(&w, s + i, 8);
            const uint64_t stop = (w | ((w - kOnes) & ~w)) & kHighBits;
            StoreWidened(out + 2 * o, w);
            const int run = stop ? CountTrailingZeros(stop) >> 3 : 8;
            i += run;
            o += run;
            if (run == 8) continue;
        }
        const unsigned b = s[i];
        if (b - 1 < 0x7F) {
            while (i < limit && s[i] < 0x80 && s[i] != 0) StoreUnit(out, o++, s[i++]);
            continue;
        }
        // The usual sequences of two and three bytes, whole; anything else takes the rare way.
        if ((b & 0xE0) == 0xC0 && i + 1 < n) {
            const unsigned c1 = s[i + 1];
            if ((c1 & 0xC0) == 0x80) {
                StoreUnit(out, o++, uint16_t((b & 0x1F) << 6 | (c1 & 0x3F)));
                i += 2;
                continue;
            }
        } else if ((b & 0xF0) == 0xE0 && i + 2 < n) {
            const unsigned c1 = s[i + 1];
            const unsigned c2 = s[i + 2];
            if (((c1 & 0xC0) == 0x80) & ((c2 & 0xC0) == 0x80)) {
                StoreUnit(out, o++, uint16_t((b & 0x0F) << 12 | (c1 & 0x3F) << 6 | (c2 & 0x3F)));
                i += 3;
                continue;
            }
        }
        if (!DecodeUtf8Rare(s, n, &i, out, &o, errors)) {
            *stopped = true;
            break;
        }
    }
    *pos = i;
    return o;
}

// Decodes n bytes of UTF-8 into the unit cache; returns the bytes taken: all but a character that waits
// for the next piece.
int DecodeUtf8Text(const uint8_t* s, int n, MemCache* units, int* errors)
{
    int i = 0;
    bool stopped = false;
    while (i < n && !stopped) {
        // Each byte gives at most one unit: a sequence of four gives two. One more sequence may run
        // past the limit.
        const int limit = n - i > kMaxRunBytes ? i + kMaxRunBytes : n;
        uint8_t* out = MemCacheAppendSpace(units, 2 * (limit - i + 8));
        if (!out) {
            i = n;   // out of memory: the output is lost, as with any append that finds no room
            break;
        }
        MemCacheCommit(units, 2 * DecodeUtf8Bytes(s, n, limit, &i, out, &stopped, errors));
    }
    return i;
}

// Decodes the decoded text of the source from UTF-8 into its unit cache. A character that is not
// complete yet waits for the next piece; the last pass reports and drops what is left.
void Utf8DecodeRun(ConversionState* state, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(StrCacheData(&source->coded));
    const int n = StrCacheLength(&source->coded);
    if (last) {
        if (n > 0) {
            ConverterTrace(TraceOf(source), kTraceError, "Charset %s: Invalid Data (Convert_To_Unicode_From_UTF8 1)\n",
                           source->charsets->maps[source->currentSubtable].name);
            *errors |= kConvInvalidData;
            StrCacheClear(&source->coded);
        }
        return;
    }
    StrCacheConsume(&source->coded, DecodeUtf8Text(s, n, &source->units, errors));
}

// Without a transfer coding the source's input is decoded where it lies, as if it had gone to the
// decoded text first: only what waits for the next piece goes there. The decoder gives the bytes it took.
template <class Decoder> void DecodeInputInPlace(ConverterSide* source, Decoder decode)
{
    if (source->transfer != DecodeNone || StrCacheLength(&source->coded) > 0) return;
    const uint8_t* s = MemCacheData(&source->input);
    const int n = MemCacheLength(&source->input);
    const int taken = decode(s, n);
    if (taken < n) StrCacheAppend(&source->coded, reinterpret_cast<const char*>(s + taken), n - taken);
    MemCacheClear(&source->input);
}

// Appends the UTF-8 form of one character; a pair of surrogates is one character of four bytes.
void EncodeUtf8Char(uint32_t c, ByteOutput& out)
{
    if (c < 0x80) {
        out.Put(uint8_t(c));
    } else if (c < 0x800) {
        out.Put(uint8_t(0xC0 | c >> 6));
        out.Put(uint8_t(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.Put(uint8_t(0xE0 | c >> 12));
        out.Put(uint8_t(0x80 | ((c >> 6) & 0x3F)));
        out.Put(uint8_t(0x80 | (c & 0x3F)));
    } else {
        out.Put(uint8_t(0xF0 | c >> 18));
        out.Put(uint8_t(0x80 | ((c >> 12) & 0x3F)));
        out.Put(uint8_t(0x80 | ((c >> 6) & 0x3F)));
        out.Put(uint8_t(0x80 | (c & 0x3F)));
    }
}

// One run of the UTF-8 encoder into the batch; returns the units consumed. With kSideSplitsLines set
// the run ends after each character and after each LF, so the encoder sees whole characters only.
int Utf8EncodeRun(ConverterSide* source, ConverterSide* destination, ByteOutput& out, bool last)
{
    const bool split = destination->flags & kSideSplitsLines;
    const uint16_t* units = reinterpret_cast<const uint16_t*>(MemCacheWideData(&source->units));
    const int n = MemCacheLength(&source->units) / 2;
    int i = 0;
    while (i < n && !out.Full()) {
        const uint16_t u = units[i];
        if (u == '\r' || u == '\n') {
            out.Put(uint8_t(u));
            ++i;
            if (u == '\n' && split) break;
            continue;
        }
        if (u == 0) {
            ++i;
            continue;
        }
        if (IsHighSurrogate(u)) {
            if (i + 1 >= n && !last) break;  // its partner comes with the next piece
            if (i + 1 < n && IsLowSurrogate(units[i + 1])) {
                EncodeUtf8Char(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
                i += 2;
            } else {
                EncodeUtf8Char(u, out);
                ++i;
            }
        } else {
            EncodeUtf8Char(u, out);
            ++i;
        }
        if (split) break;
    }
    MemCacheConsume(&source->units, i * 2);
    return i;
}

// The bits set in any of the units from first up to end, four units at a time.
uint32_t StretchBits(const uint8_t* units, int first, int end)
{
    uint64_t words = 0;
    int k = first;
    for (; k + 4 <= end; k += 4) {
        uint64_t w;
        memcpy(&w, units + 2 * k, 8);
        words |= w;
    }
    uint32_t bits = uint32_t(words) | uint32_t(words >> 32);
    bits = (bits | bits >> 16) & 0xFFFF;
    for (; k < end; ++k) bits |= LoadUnit(units, k);
    return bits;
}

// Writes the units from *i up to end as UTF-8 at out + *o, one to three bytes each, picked by masks
// rather than branches, which mixed text would mispredict. Stops at a zero unit or a surrogate and
// returns false then.
bool EncodeUtf8Stretch(const uint8_t* units, int end, int* i, uint8_t* out, int* o)
{
    int at = *o;
    for (int k = *i; k < end; ++k) {
        const uint32_t u = LoadUnit(units, k);
        if (u == 0 || u - 0xD800 < 0x800) {
            *i = k;
            *o = at;
            return false;
        }
        const uint32_t two = 0u - uint32_t(u >= 0x80);
        const uint32_t three = 0u - uint32_t(u >= 0x800);
        const uint32_t first = (u & ~two) | ((0xC0 | u >> 6) & two & ~three) | ((0xE0 | u >> 12) & three);
        const uint32_t second = ((0x80 | (u & 0x3F)) & ~three) | ((0x80 | ((u >> 6) & 0x3F)) & three);
        const uint32_t third = 0x80 | (u & 0x3F);
        const uint32_t bytes = first | second << 8 | third << 16;
        memcpy(out + at, &bytes, 4);
        at += 1 + (two & 1) + (three & 1);
    }
    *i = end;
    *o = at;
    return true;
}

// Writes the unit at *i that EncodeUtf8Stretch left: a zero unit is dropped, a surrogate pair becomes
// one character of four bytes, a lone surrogate is written by itself. False when a high surrogate at
// the end of the units waits for its partner in the next piece.
bool EncodeUtf8Special(const uint8_t* units, int n, bool last, int* i, uint8_t* out, int* o)
{
    const uint16_t u = LoadUnit(units, *i);
    if (u == 0) {
        ++*i;
        return true;
    }
    uint32_t c = u;
    int taken = 1;
    if (IsHighSurrogate(u)) {
        if (*i + 1 >= n && !last) return false;
        if (*i + 1 < n && IsLowSurrogate(LoadUnit(units, *i + 1))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (LoadUnit(units, *i + 1) - 0xDC00);
            taken = 2;
        }
    }
    int at = *o;
    if (c < 0x10000) {
        out[at++] = uint8_t(0xE0 | c >> 12);
        out[at++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[at++] = uint8_t(0x80 | (c & 0x3F));
    } else {
        out[at++] = uint8_t(0xF0 | c >> 18);
        out[at++] = uint8_t(0x80 | ((c >> 12) & 0x3F));
        out[at++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[at++] = uint8_t(0x80 | (c & 0x3F));
    }
    *o = at;
    *i += taken;
    return true;
}

// Encodes units as UTF-8 at out until at least limit bytes are written (tested before each character);
// returns the units taken and the bytes written in *written. Zero units are dropped; a high surrogate
// at the end of the units waits for its partner unless this is the last pass.
int EncodeUtf8Units(const uint8_t* units, int n, bool last, int limit, uint8_t* out, int* written)
{
    int i = 0;
    int o = 0;
    while (i < n && o < limit) {
        // A unit gives at most three bytes (a surrogate pair four for its two units): this many units
        // keep the batch test true before each of them, so the loops below need not make it.
        const int end = i + (limit - o + 2) / 3 < n ? i + (limit - o + 2) / 3 : n;
        while (i < end) {
            // A stretch of units that all lie below U+0080, or all below U+0800, takes a shorter way.
            const int stretchEnd = end - i < 256 ? end : i + 256;
            const uint32_t high = StretchBits(units, i, stretchEnd);
            if (high < 0x80) {
                for (int k = i; k < stretchEnd; ++k) {
                    const uint8_t u = units[2 * k];
                    out[o] = u;
                    o += u != 0;
                }
                i = stretchEnd;
            } else if (high < 0x800) {
                for (int k = i; k < stretchEnd; ++k) {
                    const uint32_t u = LoadUnit(units, k);
                    const uint32_t two = 0u - uint32_t(u >= 0x80);
                    const uint32_t bytes = (u & ~two) | ((0xC0 | u >> 6 | (0x80 | (u & 0x3F)) << 8) & two);
                    memcpy(out + o, &bytes, 2);
                    o += (u != 0) + (two & 1);
                }
                i = stretchEnd;
            } else {
                while (i < stretchEnd) {
                    if (EncodeUtf8Stretch(units, stretchEnd, &i, out, &o)) break;
                    if (!EncodeUtf8Special(units, n, last, &i, out, &o)) {
                        *written = o;   // the high surrogate waits for its partner
                        return i;
                    }
                }
            }
        }
    }
    *written = o;
    return i;
}

// One run of whole characters from the source's units into the destination's work text, at most
// about batch bytes; returns the units taken.
int Utf8EncodeWholeRun(ConverterSide* source, ConverterSide* destination, int batch, bool last)
{
    const int n = MemCacheLength(&source->units) / 2;
    if (n == 0) return 0;
    StrCache* target = RunTarget(destination);
    char* out = StrCacheAppendSpace(target, batch + 4);
    if (!out) {
        MemCacheClear(&source->units);   // out of memory: the output is lost
        return 0;
    }
    int written = 0;
    const int taken = EncodeUtf8Units(MemCacheData(&source->units), n, last, batch,
                                      reinterpret_cast<uint8_t*>(out), &written);
    StrCacheCommit(target, written);
    MemCacheConsume(&source->units, taken * 2);
    return taken;
}

// --- table charsets ---

// The smallest first byte of a two-byte code in the map: a smaller byte can only stand alone.
int SmallestLeadByte(const CharsetMap* map)
{
    int lo = 0, hi = map->pairCount;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (map->pairs[mid].code <= 0xFF)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < map->pairCount ? map->pairs[lo].code >> 8 : 0x100;
}

uint16_t DecodeSingle(const CharsetMap* map, uint8_t b)
{
    uint16_t u;
    return FindCodePair(map, b, &u) ? u : b;
}

int MatchEscapeAt(ConverterSide* side, const uint8_t* s, int n, int* pos)
{
    const CharsetMapSet* set = side->charsets;
    const int available = n - *pos;
    if (available <= 0) return -1;
    bool partial = false;
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < set->count; ++k) {
            const char* sequence = pass == 0 ? set->maps[k].leaveSequence : set->maps[k].enterSequence;
            const int length = int(strlen(sequence));
            if (length == 0) continue;
            const int compared = available < length ? available : length;
            if (memcmp(s + *pos, sequence, compared) != 0) continue;
            if (compared < length) {
                partial = true;
                continue;
            }
            side->currentSubtable = pass == 0 ? 0 : k;
            *pos += length;
            return 1;
        }
    }
    return partial ? 0 : -1;
}

// Decodes one character of the current subtable: 1 done, 0 more data needed, -1 a subtable kind the
// decoder does not handle.
int DecodeCharsetChar(ConverterSide* side, const uint8_t* s, int n, int* pos, int smallestLead, bool last,
                      UnitOutput& out, int* errors)
{
    if (!last && side->charsets->count > 1) {
        const int match = MatchEscapeAt(side, s, n, pos);
        if (match >= 0) return match;
    }
    int& i = *pos;
    if (i >= n) return 0;
    const CharsetMap* map = &side->charsets->maps[side->currentSubtable];
    const uint8_t b = s[i];
    if (map->flags & kCharsetJis) {
        if (n - i >= 2) {
            uint16_t u;
            if (FindCodePair(map, uint16_t(b << 8 | s[i + 1]), &u)) {
                out.Put(u);
                i += 2;
            } else {
                *errors |= kConvInvalidData;
                i += 1;
            }
            return 1;
        }
        if (!last) return 0;
        ConverterTrace(TraceOf(side), kTraceError, "Charset %s: Invalid Data (Decode 2)\n", map->name);
        *errors |= kConvInvalidData;
        i += 1;
        return 1;
    }
    if (map->flags & kCharsetLeadTrail) {
        if (b >= smallestLead) {
            if (n - i < 2 && !last) return 0;
            uint16_t u;
            if (n - i >= 2 && FindCodePair(map, uint16_t(b << 8 | s[i + 1]), &u)) {
                out.Put(u);
                i += 2;
                return 1;
            }
        }
        out.Put(DecodeSingle(map, b));
        i += 1;
        return 1;
    }
    if (map->flags & kCharsetSingleByte) {
        out.Put(DecodeSingle(map, b));
        i += 1;
        return 1;
    }
    *errors |= kConvUnknownSubtable;
    i += 1;
    return -1;
}

// The lookups of a side whose charset is one table of single bytes, or of lead and trail bytes, and
// whose characters therefore need no escape sequences; none for any other charset.
const CharsetLookup* OneTableLookup(const ConverterSide* side)
{
    const CharsetMapSet* set = side->charsets;
    if (!set || set->count != 1 || side->currentSubtable != 0) return nullptr;
    const int flags = set->maps[0].flags;
    if ((flags & kCharsetJis) || !(flags & (kCharsetLeadTrail | kCharsetSingleByte))) return nullptr;
    return CharsetLookupOf(&set->maps[0]);
}

// Decodes n bytes of a one-table charset into the unit cache in a pass that is not the last, as
// DecodeCharsetChar does character by character: line ends pass as they are, a lead byte takes its
// trail byte when the pair is in the table and waits for it at the end of the bytes, and any other byte
// is decoded alone. Returns the bytes taken.
int DecodeOneTableBytes(const uint8_t* s, int n, const ConverterSide* source, const CharsetLookup* lookup,
                        MemCache* units)
{
    const bool pairs = source->charsets->maps[0].flags & kCharsetLeadTrail;
    // Per first byte: the unit it gives alone; whether a pair may start with it (the table has a code
    // with it as high byte); and whether it waits for the next piece when it is the last byte (every
    // byte from the smallest lead byte up but the line ends, pair or not).
    uint16_t alone[256];
    bool lead[256];
    bool waits[256];
    for (int b = 0; b < 256; ++b) {
        const bool lineEnd = b == '\r' || b == '\n';
        alone[b] = lineEnd ? uint16_t(b) : lookup->single[b];
        waits[b] = pairs && !lineEnd && b >= lookup->smallestLead;
        lead[b] = waits[b] && lookup->byCode.blockOf[b] != 0;
    }
    int i = 0;
    bool waiting = false;
    while (i < n && !waiting) {
        const int limit = n - i > kMaxRunBytes ? i + kMaxRunBytes : n;
        uint8_t* out = MemCacheAppendSpace(units, 2 * (limit - i + 1));
        if (!out) {
            i = n;   // out of memory: the output is lost
            break;
        }
        int o = 0;
        // While a trail byte can follow. A first byte without pairs in the table is decoded alone at
        // once, which is what the failed pair lookup would come to.
        const int whole = limit < n ? limit : n - 1;
        while (i < whole) {
            const uint8_t b = s[i];
            if (lead[b]) {
                const uint16_t u = lookup->byCode.Find(uint16_t(b << 8 | s[i + 1]));
                if (u != kNoValue) {
                    StoreUnit(out, o++, u);
                    i += 2;
                    continue;
                }
            }
            StoreUnit(out, o++, alone[s[i]]);
            ++i;
        }
        if (i == n - 1 && i < limit) {
            if (waits[s[i]]) {
                waiting = true;   // its trail byte may come with the next piece
            } else {
                StoreUnit(out, o++, alone[s[i]]);
                ++i;
            }
        }
        MemCacheCommit(units, 2 * o);
    }
    return i;
}

// Decodes the source's decoded text with its charset tables. Line ends pass as they are. Until the
// last pass an incomplete character waits; the last pass decodes whatever is left.
int DecodeCharsetRun(ConversionState* state, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    if (!last) {
        if (const CharsetLookup* lookup = OneTableLookup(source)) {
            const uint8_t* s = reinterpret_cast<const uint8_t*>(StrCacheData(&source->coded));
            StrCacheConsume(&source->coded,
                            DecodeOneTableBytes(s, StrCacheLength(&source->coded), source, lookup, &source->units));
            return 1;
        }
    }
    const uint8_t* s = reinterpret_cast<const uint8_t*>(StrCacheData(&source->coded));
    const int n = StrCacheLength(&source->coded);
    UnitOutput out(&source->units);
    int i = 0;
    int result = 1;
    int subtable = -1;
    int smallestLead = 0x100;
    while (i < n) {
        if (s[i] == '\r' || s[i] == '\n') {
            out.Put(s[i]);
            ++i;
            continue;
        }
        if (subtable != source->currentSubtable) {
            subtable = source->currentSubtable;
            smallestLead = SmallestLeadByte(&source->charsets->maps[subtable]);
        }
        result = DecodeCharsetChar(source, s, n, &i, smallestLead, last, out, errors);
        if (result <= 0) break;
    }
    out.Flush();
    StrCacheConsume(&source->coded, i);
    return result < 0 ? -1 : 1;
}

// Tries the subtables from the base upwards; a character found in another subtable than the current
// one switches to it. -2: the charset cannot represent the character.
int EncodeCharsetChar(ConverterSide* destination, uint16_t u, ByteOutput& out, int* errors)
{
    const CharsetMapSet* set = destination->charsets;
    for (int k = 0; k < set->count; ++k) {
        uint16_t code;
        if (!FindReversePair(&set->maps[k], u, &code)) continue;
        if (k != destination->currentSubtable) {
            out.Flush();
            SwitchToCharset(destination, k, errors);
        }
        if (code > 0xFF) out.Put(uint8_t(code >> 8));
        out.Put(uint8_t(code));
        return 1;
    }
    if (u >= 0x80) {
        *errors |= kConvInvalidData;
        return -2;
    }
    if (destination->currentSubtable != 0) {
        out.Flush();
        SwitchToCharset(destination, 0, errors);
    }
    out.Put(uint8_t(u));
    return 1;
}

// One run of a one-table charset from the source's units into the destination's work text, at most
// about batch bytes, as CharsetEncodeRun does it character by character: line ends pass, zero units are
// dropped, a character the table lacks is written as itself below U+0080 and dropped with an error
// above. Returns the units taken.
int EncodeOneTableRun(ConverterSide* source, ConverterSide* destination, const CharsetLookup* lookup, int batch,
                      int* errors)
{
    const int n = MemCacheLength(&source->units) / 2;
    if (n == 0) return 0;
    StrCache* target = RunTarget(destination);
    uint8_t* out = reinterpret_cast<uint8_t*>(StrCacheAppendSpace(target, batch + 2));
    if (!out) {
        MemCacheClear(&source->units);   // out of memory: the output is lost
        return 0;
    }
    const uint8_t* units = MemCacheData(&source->units);
    int i = 0;
    int o = 0;
    int invalid = 0;
    while (i < n && o < batch) {
        // A unit gives at most two bytes: this many units keep the batch test true before each of them.
        const int end = i + (batch - o + 1) / 2 < n ? i + (batch - o + 1) / 2 : n;
        if (lookup->smallestLead > 0xFF) {
            // Codes of one byte only.
            for (; i < end; ++i) {
                const uint32_t v = lookup->encode.Find(LoadUnit(units, i));
                if (v <= 0xFF)
                    out[o++] = uint8_t(v);
                else if (v == kNoValue)
                    invalid = kConvInvalidData;
            }
            continue;
        }
        for (; i < end; ++i) {
            const uint32_t v = lookup->encode.Find(LoadUnit(units, i));
            if (v >= kDropUnit) {
                if (v == kNoValue) invalid = kConvInvalidData;
                continue;
            }
            // One byte or two, high byte first, written without a branch on which: text that mixes
            // them would mispredict it. A single byte leaves a byte behind that the next one covers.
            const uint32_t pair = 0u - uint32_t(v > 0xFF);
            const uint16_t bytes = uint16_t((v & ~pair) | ((v >> 8 | (v & 0xFF) << 8) & pair));
            memcpy(out + o, &bytes, 2);
            o += 1 + (pair & 1);
        }
    }
    *errors |= invalid;
    StrCacheCommit(target, o);
    MemCacheConsume(&source->units, i * 2);
    return i;
}

int CharsetEncodeRun(ConverterSide* source, ConverterSide* destination, ByteOutput& out, bool last, int* errors)
{
    if (last) {
        if (destination->currentSubtable != 0) {
            out.Flush();
            SwitchToCharset(destination, 0, errors);
        }
        return 0;
    }
    const bool split = destination->flags & kSideSplitsLines;
    const uint16_t* units = reinterpret_cast<const uint16_t*>(MemCacheWideData(&source->units));
    const int n = MemCacheLength(&source->units) / 2;
    int i = 0;
    while (i < n && !out.Full()) {
        const uint16_t u = units[i++];
        if (u == '\r' || u == '\n') {
            // Line ends are written in the base subtable.
            if (destination->currentSubtable != 0) {
                out.Flush();
                SwitchToCharset(destination, 0, errors);
            }
            out.Put(uint8_t(u));
            if (u == '\n' && split) break;
            continue;
        }
        if (u == 0) continue;
        EncodeCharsetChar(destination, u, out, errors);
        if (split) break;
    }
    MemCacheConsume(&source->units, i * 2);
    return i;
}

} // namespace

// --- charset access ---

const char* SideCharsetName(const ConverterSide* side)
{
    return side->charsets && side->charsets->count > 0 ? side->charsets->maps[0].name : "";
}

bool LookupCharsetPair(const ConverterSide* side, uint16_t value, uint16_t* result)
{
    const CharsetMap* map = &side->charsets->maps[side->currentSubtable];
    if (side->sideCode == kSideDestBytes) return FindReversePair(map, value, result);
    return FindCodePair(map, value, result);
}

bool SwitchToCharset(ConverterSide* side, int index, int* errors)
{
    CharsetMapSet* set = side->charsets;
    if (index < 0 || index >= set->count) {
        ConverterTrace(TraceOf(side), kTraceError, "Charset %s: Invalid Index (SwitchToCharset 1)\n",
                       set->maps[side->currentSubtable].name);
        *errors |= kConvInvalidData;
        return false;
    }
    StrCacheAppend(&side->work, set->maps[side->currentSubtable].leaveSequence, -1);
    side->currentSubtable = index;
    StrCacheAppend(&side->work, set->maps[index].enterSequence, -1);
    return true;
}

int MatchEscapeSequence(ConverterSide* side)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(StrCacheData(&side->coded));
    int pos = 0;
    const int result = MatchEscapeAt(side, s, StrCacheLength(&side->coded), &pos);
    StrCacheConsume(&side->coded, pos);
    return result;
}

// --- source transfer decoders ---

int DecodeNone(ConverterSide* side, bool, int*)
{
    StrCacheAppendMemCache(&side->coded, &side->input, -1);
    MemCacheClear(&side->input);
    return 1;
}

int DecodeQuotedPrintableHeader(ConverterSide* side, bool last, int*)
{
    StrCacheAppendMemCache(&side->work, &side->input, -1);
    MemCacheClear(&side->input);
    QDecode(&side->work, &side->coded, last);
    return 1;
}

int DecodeQuotedPrintableBody(ConverterSide* side, bool last, int*)
{
    StrCacheAppendMemCache(&side->work, &side->input, -1);
    MemCacheClear(&side->input);
    QpDecode(&side->work, &side->coded, last);
    return 1;
}

// Line ends separate the lines of a Base64 text; they are left out, so a piece may hold any number of
// lines.
int DecodeBase64Stream(ConverterSide* side, bool last, int* errors)
{
    const char* data = reinterpret_cast<const char*>(MemCacheData(&side->input));
    const int n = MemCacheLength(&side->input);
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i == n || data[i] == '\r' || data[i] == '\n') {
            if (i > start) StrCacheAppend(&side->work, data + start, i - start);
            start = i + 1;
        }
    }
    MemCacheClear(&side->input);
    bool invalid = false;
    Base64Decode(&side->work, &side->coded, last, &invalid);
    if (invalid) {
        ConverterTrace(TraceOf(side), kTraceError, "Error in Base64 stream\n");
        *errors |= kConvBase64;
    }
    return 1;
}

// --- to-Unicode stages ---

int UnicodeSourceStage(ConversionState* state, bool, int*)
{
    ConverterSide* source = &state->source;
    const int n = MemCacheLength(&source->input) / 2 * 2;
    if (n == MemCacheLength(&source->input)) {
        MemCacheTakeMemCache(&source->units, &source->input);
        return 1;
    }
    MemCacheAppendMemCache(&source->units, &source->input, n);
    MemCacheClear(&source->input);
    return 1;
}

int PassThroughStage(ConversionState* state, bool, int*)
{
    ConverterSide* source = &state->source;
    MemCacheTakeMemCache(&source->units, &source->input);
    return 1;
}

int PassThroughDecodedStage(ConversionState* state, bool last, int* errors)
{
    RunSourceTransfer(state, last, errors);
    ConverterSide* source = &state->source;
    MemCacheAppendStrCache(&source->units, &source->coded, -1);
    StrCacheClear(&source->coded);
    return 1;
}

int OemDecodeStage(ConversionState* state, bool last, int* errors)
{
    RunSourceTransfer(state, last, errors);
    ConverterSide* source = &state->source;
    char* text = StrCacheData(&source->coded);
    const int n = StrCacheLength(&source->coded);
    KNOemToAnsi(text, text);
    AppendBytesAsUnits(reinterpret_cast<const uint8_t*>(text), n, &source->units, true);
    StrCacheClear(&source->coded);
    return 1;
}

int EightBitDecodeStage(ConversionState* state, bool last, int* errors)
{
    RunSourceTransfer(state, last, errors);
    ConverterSide* source = &state->source;
    const uint8_t* text = reinterpret_cast<const uint8_t*>(StrCacheData(&source->coded));
    AppendBytesAsUnits(text, StrCacheLength(&source->coded), &source->units, false);
    StrCacheClear(&source->coded);
    return 1;
}

int Utf8DecodeStage(ConversionState* state, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    DecodeInputInPlace(source, [&](const uint8_t* s, int n) { return DecodeUtf8Text(s, n, &source->units, errors); });
    RunSourceTransfer(state, last, errors);
    Utf8DecodeRun(state, false, errors);
    if (last) Utf8DecodeRun(state, true, errors);
    return 1;
}

int CharsetDecodeStage(ConversionState* state, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    if (const CharsetLookup* lookup = OneTableLookup(source))
        DecodeInputInPlace(source, [&](const uint8_t* s, int n) {
            return DecodeOneTableBytes(s, n, source, lookup, &source->units);
        });
    RunSourceTransfer(state, last, errors);
    int result = DecodeCharsetRun(state, false, errors);
    if (result != -1 && last) result = DecodeCharsetRun(state, true, errors);
    if (result == -1) {
        StrCacheClear(&state->source.coded);
        return -1;
    }
    return 1;
}

// --- from-Unicode stages ---

int UnicodeDestStage(ConversionState* state, ConverterSide* destination, bool, int*)
{
    MemCacheTakeMemCache(&destination->units, &state->source.units);
    return 1;
}

int PassThroughOutStage(ConversionState* state, ConverterSide* destination, bool, int*)
{
    StrCacheAppendMemCache(&destination->coded, &state->source.units, -1);
    MemCacheClear(&state->source.units);
    return 1;
}

int PassThroughEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors)
{
    StrCacheAppendMemCache(&destination->work, &state->source.units, -1);
    MemCacheClear(&state->source.units);
    RunEncoder(destination, false, errors);
    if (last) RunEncoder(destination, true, errors);
    return 1;
}

// The euro sign travels as 0x7F in OEM text; every other unit is taken as its ANSI byte and goes
// through the system's ANSI-to-OEM conversion.
int OemEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    const bool split = destination->flags & kSideSplitsLines;
    const uint16_t* units = reinterpret_cast<const uint16_t*>(MemCacheWideData(&source->units));
    const int n = MemCacheLength(&source->units) / 2;
    char batch[kOemBatch];
    int count = 0;
    auto flush = [&]() {
        if (count == 0) return;
        SystemAnsiToOem(batch, count);
        StrCacheAppend(&destination->work, batch, count);
        count = 0;
        RunEncoder(destination, false, errors);
    };
    for (int i = 0; i < n && units[i] != 0; ++i) {
        batch[count++] = units[i] == kEuroSign ? 0x7F : char(units[i]);
        // An encoder that splits lines gets one character at a time.
        if (count == kOemBatch || split) flush();
    }
    flush();
    MemCacheClear(&source->units);
    if (last) RunEncoder(destination, true, errors);
    return 1;
}

int EightBitEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    const int n = MemCacheLength(&source->units) / 2;
    if (EncoderTakesAnyBatch(destination) && n > 0) {
        // The low bytes of all units at once, then one encoder call: the same output as a call per unit.
        StrCache* target = RunTarget(destination);
        if (uint8_t* out = reinterpret_cast<uint8_t*>(StrCacheAppendSpace(target, n))) {
            const uint8_t* units = MemCacheData(&source->units);
            for (int i = 0; i < n; ++i) out[i] = units[2 * i];
            StrCacheCommit(target, n);
        }
        RunEncoder(destination, false, errors);
    } else {
        const uint16_t* units = reinterpret_cast<const uint16_t*>(MemCacheWideData(&source->units));
        for (int i = 0; i < n; ++i) {
            StrCacheAppendChar(&destination->work, char(units[i]));
            RunEncoder(destination, false, errors);
        }
    }
    MemCacheClear(&source->units);
    if (last) RunEncoder(destination, true, errors);
    return 1;
}

int Utf8EncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    // An encoder that must not split a character gets one character at a time (below).
    if (!(destination->flags & kSideSplitsLines)) {
        const int batch = EncoderTakesAnyBatch(destination) ? kEncodeRunBytes : kEncodeBatchBytes;
        while (Utf8EncodeWholeRun(source, destination, batch, last) > 0) RunEncoder(destination, false, errors);
        if (last) RunEncoder(destination, true, errors);
        return 1;
    }
    for (;;) {
        ByteOutput out(&destination->work);
        const int consumed = Utf8EncodeRun(source, destination, out, last);
        out.Flush();
        if (consumed == 0) break;
        RunEncoder(destination, false, errors);
    }
    if (last) RunEncoder(destination, true, errors);
    return 1;
}

int CharsetEncodeStage(ConversionState* state, ConverterSide* destination, bool last, int* errors)
{
    ConverterSide* source = &state->source;
    const CharsetLookup* lookup = OneTableLookup(destination);
    if (lookup && !(destination->flags & kSideSplitsLines)) {
        const int batch = EncoderTakesAnyBatch(destination) ? kEncodeRunBytes : kEncodeBatchBytes;
        while (EncodeOneTableRun(source, destination, lookup, batch, errors) > 0) RunEncoder(destination, false, errors);
        // A one-table charset has no subtable to leave at the end.
        if (last) RunEncoder(destination, true, errors);
        return 1;
    }
    for (;;) {
        ByteOutput out(&destination->work);
        const int consumed = CharsetEncodeRun(source, destination, out, false, errors);
        out.Flush();
        if (consumed == 0) break;
        RunEncoder(destination, false, errors);
    }
    if (last) {
        ByteOutput out(&destination->work);
        CharsetEncodeRun(source, destination, out, true, errors);
        out.Flush();
        RunEncoder(destination, true, errors);
    }
    return 1;
}

} // namespace knapi
