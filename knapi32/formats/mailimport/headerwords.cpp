/*
 * Decodes and encodes the byte forms of mail text: encoded words in header values (Q and B),
 * quoted-printable escapes and base64. DecodeHeaderToUtf8 splits a header into plain runs and
 * encoded words, turns each into UTF-8 and joins them. DecodeEncodedWordsText and
 * DecodeEncodedWords then convert that to OEM text, the latter in a fixed buffer. Base64DecodeText
 * and Base64EncodeLine work on single lines and report failure with 0.
 */
#include "formats/mailimport/headerwords.h"

#include <cstring>
#include <vector>

#include "formats/mailimport/mailcharsets.h"
#include "formats/mailimport/mailtext.h"

namespace knapi {

namespace {

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One word's decoded bytes as UTF-8. A NUL inside a word would end the text early; a header has no
// use for it.
std::string WordToUtf8(std::string bytes, const std::string& charset)
{
    for (char& c : bytes)
        if (c == '\0') c = ' ';
    return CharsetToUtf8(bytes, charset);
}

std::string DecodeQ(const char* from, const char* to)
{
    std::string out;
    for (const char* p = from; p < to; ++p) {
        if (*p == '_') {
            out += ' ';
        } else if (*p == '=' && to - p >= 3 && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            out += char(HexValue(p[1]) * 16 + HexValue(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string DecodeB(const char* from, const char* to)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    // Decoding stops at the first '=' and skips any byte outside the alphabet, such as a blank.
    for (const char* p = from; p < to && *p != '='; ++p) {
        const uint8_t v = Base64Value((unsigned char)*p);
        if (v == 64) continue;
        bits = (bits << 6) | v;
        if (++count == 4) {
            out += char(bits >> 16);
            out += char(bits >> 8);
            out += char(bits);
            bits = 0;
            count = 0;
        }
    }
    // Characters left over give 1 or 2 bytes. "QUI" leaves count 3 and bits 66824, so bits >> 10
    // is 65 and the low byte of bits >> 2 is 66, giving "AB".
    if (count == 2) out += char(bits >> 4);
    if (count == 3) {
        out += char(bits >> 10);
        out += char(bits >> 2);
    }
    return out;
}

std::string DecodeEscapes(const std::string& text)
{
    std::string out;
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    while (cursor < end) {
        const int c = QpNextChar(&cursor);
        // A 0 from QpNextChar ends the text. That happens at its end, at a decoded NUL, or at an
        // '=' before a line end, and anything after it is not decoded.
        if (c == 0) break;
        out += char(c);
    }
    return out;
}

} // namespace

uint8_t Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A');
    if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 26);
    if (c >= '0' && c <= '9') return uint8_t(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    // 64 marks a byte outside the alphabet; callers test for it.
    return 64;
}

int QpNextChar(const char** cursor)
{
    const char* p = *cursor;
    if (*p == '\0') return 0;
    if (*p != '=') {
        *cursor = p + 1;
        return (unsigned char)*p;
    }
    // A soft line break consumes only the '=' and returns 0.
    if (p[1] == '\r' || p[1] == '\n' || p[1] == '\0') {
        *cursor = p + 1;
        return 0;
    }
    const int high = HexValue((unsigned char)p[1]);
    // The second digit is read only when the first is a hex digit, so the read never passes the
    // terminator.
    const int low = high >= 0 ? HexValue((unsigned char)p[2]) : -1;
    if (high < 0 || low < 0) {
        *cursor = p + 1;
        return '=';
    }
    *cursor = p + 3;
    const int c = high * 16 + low;
    // A decoded CR becomes a blank: "=0D" yields ' '.
    return c == '\r' ? ' ' : c;
}

std::string DecodeHeaderToUtf8(const std::string& input, bool wordsOnly)
{
    std::string out;
    std::string pending;   // plain text after the last word, held back in case another word follows
    bool afterWord = false;
    const char* p = input.c_str();
    const char* end = p + input.size();
    auto flushPlain = [&](bool nextIsWord) {
        // Plain text of only white space between two encoded words is dropped, so "=?utf-8?Q?a?=
        // =?utf-8?Q?b?=" decodes to "ab". Plain runs also get their quoted-printable escapes
        // decoded, unless wordsOnly is set.
        const bool onlyWhite = pending.find_first_not_of(" \t\r\n") == std::string::npos;
        if (!(afterWord && nextIsWord && onlyWhite)) out += RawHeaderToUtf8(wordsOnly ? pending : DecodeEscapes(pending));
        pending.clear();
    };
    while (p < end) {
        const char* start = strstr(p, "=?");
        if (!start) {
            pending.append(p, end);
            break;
        }
        const char* q1 = strchr(start + 2, '?');
        if (!q1) {
            pending.append(p, end);
            break;
        }
        const char letter = q1[1];
        // Anything other than a B or Q word is plain text. The scan resumes after the "=?", so a
        // later word is still found.
        if (!(letter == 'B' || letter == 'b' || letter == 'Q' || letter == 'q') || q1[2] != '?') {
            pending.append(p, start + 2);
            p = start + 2;
            continue;
        }
        std::string charset(start + 2, q1);
        const size_t star = charset.find('*');   // a language tag (RFC 2231)
        if (star != std::string::npos) charset.erase(star);
        // An over-long charset name is cleared rather than used.
        if (charset.size() > 40) charset.clear();
        const char* text = q1 + 3;
        const char* close = strstr(text, "?=");
        // A word without "?=" runs to the end of the input.
        const char* textEnd = close ? close : end;
        pending.append(p, start);
        flushPlain(true);
        const std::string bytes = (letter == 'B' || letter == 'b') ? DecodeB(text, textEnd) : DecodeQ(text, textEnd);
        out += WordToUtf8(bytes, charset);
        afterWord = true;
        p = close ? close + 2 : end;
    }
    flushPlain(false);
    return out;
}

std::string DecodeEncodedWordsText(const std::string& input, bool wordsOnly)
{
    return Utf8ToOemText(DecodeHeaderToUtf8(input, wordsOnly));
}

int DecodeEncodedWords(char* text, bool wordsOnly, int size)
{
    if (!text || size <= 0) return 0;
    std::string result = DecodeEncodedWordsText(std::string(text, strnlen(text, size_t(size))), wordsOnly);
    // The result is cut to size - 1 bytes and always terminated; the return is its length.
    if (int(result.size()) > size - 1) result.resize(size_t(size - 1));
    memcpy(text, result.c_str(), result.size() + 1);
    return int(result.size());
}

int Base64DecodeText(unsigned char* output, const char* text, int size)
{
    if (!output || size <= 0) return 0;
    int n = 0;
    uint32_t bits = 0;
    int count = 0;
    for (const char* p = text; *p && *p != '='; ++p) {
        const uint8_t v = Base64Value((unsigned char)*p);
        // Any byte outside the alphabet before '=', a line end included, empties the output and
        // returns 0. A result longer than size does the same.
        if (v == 64) {
            output[0] = 0;
            return 0;
        }
        bits = (bits << 6) | v;
        if (++count == 4) {
            if (n + 3 > size) {
                output[0] = 0;
                return 0;
            }
            output[n++] = (unsigned char)(bits >> 16);
            output[n++] = (unsigned char)(bits >> 8);
            output[n++] = (unsigned char)bits;
            bits = 0;
            count = 0;
        }
    }
    const int rest = count == 3 ? 2 : count == 2 ? 1 : 0;
    if (n + rest > size) {
        output[0] = 0;
        return 0;
    }
    if (count == 2) output[n++] = (unsigned char)(bits >> 4);
    if (count == 3) {
        output[n++] = (unsigned char)(bits >> 10);
        output[n++] = (unsigned char)(bits >> 2);
    }
    // The terminator is written only when room is left, so a result of exactly size bytes has
    // none.
    if (n < size) output[n] = 0;
    return n;
}

int Base64EncodeLine(const unsigned char* data, int length, char* output, bool limit)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // With limit set, a line holds at most 54 bytes, which give 72 characters plus CR LF. The
    // output needs 4 characters for each started group of 3 bytes, plus 3 more.
    if (!data || length <= 0 || (limit && length > 54)) return 0;
    int n = 0;
    for (int i = 0; i < length; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
        const uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
        output[n++] = kAlphabet[(bits >> 18) & 63];
        output[n++] = kAlphabet[(bits >> 12) & 63];
        // Missing bytes of the last group are padded with '=': 2 bytes give 3 characters and one
        // '='.
        output[n++] = i + 1 < length ? kAlphabet[(bits >> 6) & 63] : '=';
        output[n++] = i + 2 < length ? kAlphabet[bits & 63] : '=';
    }
    output[n++] = '\r';
    output[n++] = '\n';
    output[n] = '\0';
    return n;
}

} // namespace knapi
