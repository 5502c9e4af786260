#include "textcodec.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace handheld {

namespace {

// Writes cp as one to four UTF-8 bytes by its range; U+00FC becomes C3 BC. Anything from 0x10000
// up takes the four-byte branch.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::wstring& out, uint32_t cp)
{
    // Splits into a surrogate pair only with 16-bit wchar_t: U+1F600 minus 0x10000 is 0xF600,
    // giving D83D and DE00; with 32-bit wchar_t the code point is stored whole.
    if (cp >= 0x10000 && sizeof(wchar_t) == 2) {
        cp -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (cp >> 10));
        out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<wchar_t>(cp);
    }
}

bool IsHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks a UTF-16 text by code point; a lone surrogate comes out as itself with lone set.
template <typename F>
void ForEachCodePoint(const std::wstring& text, F f)
{
    for (size_t i = 0; i < text.size(); ++i) {
        // Keeps only the unit's 16 bits when wchar_t is 2 bytes.
        uint32_t c = static_cast<uint32_t>(text[i]) & (sizeof(wchar_t) == 2 ? 0xFFFF : 0xFFFFFFFF);
        if (IsHigh(c) && i + 1 < text.size() && IsLow(static_cast<uint32_t>(text[i + 1]))) {
            uint32_t low = static_cast<uint32_t>(text[++i]);
            // Joins a high and a low unit: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            f(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), false);
        } else {
            f(c, IsHigh(c) || IsLow(c));
        }
    }
}

// Decodes one UTF-8 sequence at pos; malformed input yields U+FFFD and moves on by one byte.
uint32_t NextUtf8(const std::string& s, size_t& pos)
{
    unsigned char b = static_cast<unsigned char>(s[pos]);
    // Number of continuation bytes the lead byte announces; a stray continuation byte or a byte
    // from F8 up gets -1.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // Also catches a sequence cut off by the end of the text.
    if (extra < 0 || pos + extra >= s.size()) {
        ++pos;
        return 0xFFFD;
    }
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = static_cast<unsigned char>(s[pos + k]);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below the
    // two-byte minimum 0x80, and yields U+FFFD.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        // Moving on by one byte makes each following continuation byte its own U+FFFD.
        ++pos;
        return 0xFFFD;
    }
    pos += extra + 1;
    return cp;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    // Lone surrogates become U+FFFD, so such text does not survive a round trip through UTF-8.
    ForEachCodePoint(text, [&](uint32_t cp, bool lone) { AppendUtf8(out, lone ? 0xFFFD : cp); });
    return out;
}

std::wstring FromUtf8(const std::string& text)
{
    std::wstring out;
    // NextUtf8 advances at least one byte per call, so the loop always ends.
    for (size_t pos = 0; pos < text.size();) AppendUtf16(out, NextUtf8(text, pos));
    return out;
}

std::string QuoteText(const std::wstring& text)
{
    std::string out = "\"";
    ForEachCodePoint(text, [&](uint32_t cp, bool lone) {
        switch (cp) {
        case '\\': out += "\\\\"; return;
        case '"': out += "\\\""; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        }
        if (lone || cp < 0x20 || cp == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
            out += buf;
            return;
        }
        AppendUtf8(out, cp);
    });
    out += '"';
    return out;
}

bool UnquoteText(const std::string& line, size_t& pos, std::wstring* text)
{
    // pos must sit on the opening quote; on success it moves past the closing quote, and on
    // failure pos and text stay as they were.
    if (pos >= line.size() || line[pos] != '"') return false;
    std::wstring out;
    size_t i = pos + 1;
    while (i < line.size()) {
        char c = line[i];
        if (c == '"') {
            pos = i + 1;
            *text = out;
            return true;
        }
        if (c != '\\') {
            // Unescaped bytes are decoded as UTF-8, so the raw non-ASCII text QuoteText writes
            // comes back.
            AppendUtf16(out, NextUtf8(line, i));
            continue;
        }
        if (i + 1 >= line.size()) return false;
        char e = line[i + 1];
        i += 2;
        switch (e) {
        case '\\': out += L'\\'; break;
        case '"': out += L'"'; break;
        case 'n': out += L'\n'; break;
        case 'r': out += L'\r'; break;
        case 't': out += L'\t'; break;
        case 'u': {
            if (i + 4 > line.size()) return false;
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                int d = HexDigit(line[i + k]);
                if (d < 0) return false;
                v = v * 16 + d;
            }
            i += 4;
            // The four digits become one wide unit, so an escaped lone surrogate returns as that
            // same unit.
            out += static_cast<wchar_t>(v);
            break;
        }
        default:
            return false;
        }
    }
    // Reached when the text ends before a closing quote.
    return false;
}

std::string ToHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Two lowercase digits per byte, high nibble first.
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string* bytes)
{
    // Odd length is refused; digits of either case are accepted.
    if (hex.size() % 2) return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    *bytes = out;
    return true;
}

std::string DoubleBits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    char buf[20];
    // Printed as two 32-bit halves, high first, giving 16 lowercase digits; 1.0 gives
    // 3ff0000000000000.
    snprintf(buf, sizeof buf, "%08lx%08lx", static_cast<unsigned long>(bits >> 32),
             static_cast<unsigned long>(bits & 0xFFFFFFFFu));
    return buf;
}

bool DoubleFromBits(const std::string& hex, double* value)
{
    // Exactly 16 digits, which fill the 64 bits without overflow.
    if (hex.size() != 16) return false;
    uint64_t bits = 0;
    for (char c : hex) {
        int d = HexDigit(c);
        if (d < 0) return false;
        bits = bits * 16 + static_cast<unsigned>(d);
    }
    memcpy(value, &bits, sizeof bits);
    return true;
}

bool Tokenize(const std::string& line, std::vector<Token>* tokens)
{
    tokens->clear();
    size_t pos = 0;
    while (true) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
        if (pos >= line.size()) return true;
        Token t;
        // A token starting with a quote is unquoted; anything else runs to the next space, tab or
        // carriage return, so a"b is one word. A bad quoted token returns false with the tokens
        // read so far kept.
        if (line[pos] == '"') {
            t.quoted = true;
            if (!UnquoteText(line, pos, &t.text)) return false;
        } else {
            size_t end = line.find_first_of(" \t\r", pos);
            if (end == std::string::npos) end = line.size();
            t.word = line.substr(pos, end - pos);
            pos = end;
        }
        tokens->push_back(t);
    }
}

bool ParseInt64(const std::string& word, int64_t* value)
{
    // Twenty characters leaves room for a sign and 19 digits; the overflow check below still
    // guards a 20-digit word.
    if (word.empty() || word.size() > 20) return false;
    size_t i = 0;
    bool negative = word[0] == '-';
    if (negative) i = 1;
    if (i >= word.size()) return false;
    uint64_t v = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        unsigned d = static_cast<unsigned>(word[i] - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    // The negative side allows one more: "-9223372036854775808" gives v = 2^63, and 0 - v wraps to
    // the same bits, the smallest int64_t.
    const uint64_t limit = negative ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
    if (v > limit) return false;
    *value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

bool ParseHex32(const std::string& word, uint32_t* value)
{
    // At most eight digits and no prefix, so the value always fits 32 bits.
    if (word.empty() || word.size() > 8) return false;
    uint32_t v = 0;
    for (char c : word) {
        int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *value = v;
    return true;
}

} // namespace handheld
