/*
 * Implements quoted-printable, Q and Base64 coding between StrCache buffers, all writing through
 * Output. Output gathers bytes in a LineBuffer and appends a batch to the destination once it
 * reaches kLineBufferFlush or on Flush. It also counts every byte put, and that count is what each
 * coder returns. A coder walks the source, writes through Output, flushes it and only then
 * consumes the source bytes it dealt with. Without last, a cut escape, soft break or partial
 * Base64 group stays in the source; with last, the whole source is consumed.
 */
#include "formats/convert/transfercoders.h"

#include <cstring>

namespace knapi {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects output bytes in a LineBuffer and appends them to the destination in batches, so that no
// cache grows byte by byte.
class Output {
public:
    explicit Output(StrCache* destination) : destination_(destination) { InitLineBuffer(&batch_); }
    ~Output() { Flush(); }
    void Put(uint8_t byte)
    {
        batch_.data[batch_.count++] = byte;
        // The counter includes bytes still waiting in the batch, so it is right before any flush.
        ++appended_;
        if (batch_.count >= kLineBufferFlush) Flush();
    }
    // Writes the byte as "=" plus two upper-case hex digits, e.g. 0xC3 gives "=C3".
    void PutEscaped(uint8_t byte)
    {
        Put('=');
        Put(kHexDigits[byte >> 4]);
        Put(kHexDigits[byte & 15]);
    }
    void Flush()
    {
        if (batch_.count > 0) StrCacheAppendLineBuffer(destination_, &batch_);
    }
    int Appended() const { return appended_; }

private:
    StrCache* destination_;
    LineBuffer batch_;
    int appended_ = 0;
};

// The bytes a count stands for: -1 is up to the first NUL of the unread text.
int CountedLength(const StrCache* source, int count)
{
    const int length = StrCacheLength(source);
    // A negative count stops at the first NUL; for "ab\0cd" this gives 2.
    if (count < 0) {
        const char* data = StrCacheData(source);
        const void* nul = memchr(data, 0, length);
        return nul ? int(static_cast<const char*>(nul) - data) : length;
    }
    // A count past the end is cut to the length, e.g. count 10 on 4 bytes gives 4.
    return count < length ? count : length;
}

// A line feed is escaped as "=0A" here, while EscapedText lets it through unchanged.
bool EscapedStrict(uint8_t byte) { return byte < 32 || byte >= 127 || byte == '='; }
bool EscapedText(uint8_t byte) { return byte >= 128 || byte == '=' || byte == 27; }

// Lower-case digits are accepted although the encoders write upper case; -1 marks a non-hex
// character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

template <bool (*Escaped)(uint8_t)>
int QpEncode(StrCache* source, int count, StrCache* destination)
{
    const int n = CountedLength(source, count);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(StrCacheData(source));
    Output out(destination);
    for (int i = 0; i < n; ++i) {
        if (Escaped(data[i]))
            out.PutEscaped(data[i]);
        else
            out.Put(data[i]);
    }
    out.Flush();
    // Consuming n after the flush leaves any bytes past the count for the next call.
    StrCacheConsume(source, n);
    return out.Appended();
}

template <bool (*Escaped)(uint8_t)>
int QpLength(const StrCache* source, int count)
{
    const int n = CountedLength(source, count);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(StrCacheData(source));
    int length = 0;
    // Mirrors QpEncode's byte count without writing: "a=b" gives 1 + 3 + 1 = 5.
    for (int i = 0; i < n; ++i) length += Escaped(data[i]) ? 3 : 1;
    return length;
}

} // namespace

int QpEncodeStrict(StrCache* source, int count, StrCache* destination)
{
    return QpEncode<EscapedStrict>(source, count, destination);
}

int QpStrictLength(const StrCache* source, int count) { return QpLength<EscapedStrict>(source, count); }

int QpEncodeText(StrCache* source, int count, StrCache* destination)
{
    return QpEncode<EscapedText>(source, count, destination);
}

int QpTextLength(const StrCache* source, int count) { return QpLength<EscapedText>(source, count); }

int QpDecode(StrCache* source, StrCache* destination, bool last)
{
    const char* s = StrCacheData(source);
    const int n = StrCacheLength(source);
    Output out(destination);
    int i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '=') {
            // A lone "=" at the end waits for more input, or is dropped when last is set.
            if (i + 1 >= n) {
                if (!last) break;          // the rest of the escape or soft break comes with the next piece
                i = n;                     // a soft break that ends the text
                break;
            }
            const char c1 = s[i + 1];
            // A soft line break takes exactly one line end with it: a blank line right after it is a
            // line of its own.
            if (c1 == '\r') {
                // "=\r" at the end waits, since a "\n" may follow in the next piece.
                if (i + 2 >= n && !last) break;
                i += (i + 2 < n && s[i + 2] == '\n') ? 3 : 2;
                continue;
            }
            if (c1 == '\n') {
                i += 2;
                continue;
            }
            if (i + 2 >= n) {
                if (!last) break;
                i = n;
                break;
            }
            const int high = HexValue(c1), low = HexValue(s[i + 2]);
            // An escape with a non-hex digit, such as "=G1", is dropped whole: all three
            // characters are skipped and nothing is written.
            if (high >= 0 && low >= 0) out.Put(uint8_t(high << 4 | low));
            i += 3;
            continue;
        }
        // Blanks before a CR or LF are dropped, and other blanks are copied. A run that reaches
        // the end is held back because its line end may come next. With last set, blanks are
        // simply copied.
        if (!last && (c == ' ' || c == '\t')) {
            int j = i;
            while (j < n && (s[j] == ' ' || s[j] == '\t')) ++j;
            if (j == n) break;             // may be trailing white space of a line: wait
            if (s[j] != '\r' && s[j] != '\n')
                for (int k = i; k < j; ++k) out.Put(uint8_t(s[k]));
            i = j;
            continue;
        }
        out.Put(uint8_t(c));
        ++i;
    }
    out.Flush();
    StrCacheConsume(source, i);
    return out.Appended();
}

int QEncode(StrCache* source, int count, StrCache* destination)
{
    const int n = CountedLength(source, count);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(StrCacheData(source));
    Output out(destination);
    for (int i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        // The b check keeps NUL escaped, as strchr finds the string's own terminator for 0.
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || (b && strchr("!*+-/", b)))
            out.Put(b);
        else if (b == ' ')
            out.Put('_');
        else
            out.PutEscaped(b);
    }
    out.Flush();
    StrCacheConsume(source, n);
    return out.Appended();
}

int QDecode(StrCache* source, StrCache* destination, bool last)
{
    const char* s = StrCacheData(source);
    const int n = StrCacheLength(source);
    Output out(destination);
    int i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '_') {
            out.Put(' ');
            ++i;
        } else if (c == '=') {
            // "=" followed by line ends skips the "=" and every CR or LF after it.
            if (i + 1 < n && (s[i + 1] == '\r' || s[i + 1] == '\n')) {
                i += 1;
                while (i < n && (s[i] == '\r' || s[i] == '\n')) ++i;
                continue;
            }
            // Unlike QpDecode, this waits even with last set; consuming n below then drops the cut
            // escape.
            if (i + 2 >= n) break;         // cut by the end: wait for the rest
            const int high = HexValue(s[i + 1]), low = HexValue(s[i + 2]);
            if (high >= 0 && low >= 0) {
                const uint8_t b = uint8_t(high << 4 | low);
                // Writes an escaped CR or LF as a blank.
                out.Put(b == '\r' || b == '\n' ? ' ' : b);
            }
            i += 3;
        } else {
            out.Put(uint8_t(c));
            ++i;
        }
    }
    out.Flush();
    StrCacheConsume(source, last ? n : i);
    return out.Appended();
}

int Base64Encode(StrCache* source, int count, StrCache* destination, bool last)
{
    const int length = StrCacheLength(source);
    // Unlike CountedLength, a negative count takes the whole source, NUL bytes included.
    const int n = (count < 0 || count > length) ? length : count;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(StrCacheData(source));
    Output out(destination);
    int i = 0;
    for (; i + 3 <= n; i += 3) {
        // "Man" (0x4D 0x61 0x6E) packs to 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give
        // "TWFu".
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.Put(kBase64Alphabet[v >> 18]);
        out.Put(kBase64Alphabet[(v >> 12) & 63]);
        out.Put(kBase64Alphabet[(v >> 6) & 63]);
        out.Put(kBase64Alphabet[v & 63]);
    }
    if (last && i < n) {
        // One leftover byte gives two characters and "=="; two give three characters and "=".
        const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0);
        out.Put(kBase64Alphabet[v >> 18]);
        out.Put(kBase64Alphabet[(v >> 12) & 63]);
        out.Put(i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.Put('=');
        i = n;
    }
    out.Flush();
    // Without last, the 1 or 2 leftover bytes stay in the source to start the next call's first
    // group.
    StrCacheConsume(source, last ? length : i);
    return out.Appended();
}

int Base64Decode(StrCache* source, StrCache* destination, bool last, bool* invalid)
{
    if (invalid) *invalid = false;
    const char* s = StrCacheData(source);
    const int n = StrCacheLength(source);
    Output out(destination);
    int i = 0;
    for (;;) {
        // A group needs four characters; only the last piece may end in a shorter, unpadded group.
        if (n - i < 4 && !(last && n - i >= 2)) break;
        int values[4];
        int k = 0;
        int j = i;
        bool padded = false;
        while (k < 4 && j < n) {
            if (s[j] == '=') {
                padded = true;
                break;
            }
            const int v = Base64Value(s[j]);
            if (v < 0) {
                // What was decoded before the bad character is kept.
                if (invalid) *invalid = true;
                out.Flush();
                StrCacheConsume(source, n);
                return out.Appended();
            }
            values[k++] = v;
            ++j;
        }
        // k characters give k - 1 bytes. "TWE=" stops at the "=" with k = 3, values 19, 22 and 4,
        // and writes 0x4D and 0x61, i.e. "Ma".
        if (k >= 2) out.Put(uint8_t(values[0] << 2 | values[1] >> 4));
        if (k >= 3) out.Put(uint8_t((values[1] & 15) << 4 | values[2] >> 2));
        if (k == 4) out.Put(uint8_t((values[2] & 3) << 6 | values[3]));
        i = j;
        // After padding, further "=" and line ends are skipped. Line ends anywhere else fail
        // Base64Value.
        if (padded)
            while (i < n && (s[i] == '=' || s[i] == '\r' || s[i] == '\n')) ++i;
        else if (k < 4)
            break;                         // the unpadded end of the last piece
        if (i >= n) break;
    }
    out.Flush();
    // With last, any rest too short to form a group is consumed without output.
    StrCacheConsume(source, last ? n : i);
    return out.Appended();
}

} // namespace knapi
