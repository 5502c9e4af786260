// Each decoder reads lines of at most 1023 characters, as the body reader does, so that a boundary
// line is seen the same way by both. Line-oriented decoders hold one decoded line back: the line end
// before a boundary belongs to the boundary (RFC 2046), so the last line end of a part that a
// boundary ends is dropped; at the end of the message it stays.
#include "formats/mailimport/partdecoders.h"

#include <cstring>

#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailtext.h"

namespace knapi {

namespace {

const int kLineSize = 1024;

int Hex(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsEmptyLine(const char* line) { return strcmp(line, "\r\n") == 0 || strcmp(line, "\n") == 0; }

bool DecodeBase64(MailInput& input, const PartBounds& bounds, ByteSink& sink, const DecodeOptions& options)
{
    char line[kLineSize];
    // Part header lines and empty lines that some writers leave in front of the data.
    for (;;) {
        const size_t at = input.Tell();
        if (!input.ReadLine(line, sizeof line)) return true;
        if (IsEmptyLine(line)) continue;
        char upper[kLineSize];
        for (size_t i = 0;; ++i) {
            upper[i] = char(line[i] >= 'a' && line[i] <= 'z' ? line[i] - 32 : line[i]);
            if (!line[i]) break;
        }
        if (strstr(upper, "CONTENT-")) continue;
        input.Seek(at);
        break;
    }
    // The data is decoded straight from the message's bytes through a table, into a block that goes
    // to the sink whenever it fills: this loop carries the bulk of every import. It runs line by line
    // to the line that ends the part; a character outside the alphabet is passed over (RFC 2045), so
    // that a stray byte costs no more than itself, and "=" ends the data.
    enum : uint8_t { kSkip = 64, kPad = 65, kLineEnd = 66 };
    static const struct Table {
        uint8_t value[256];
        Table()
        {
            for (int c = 0; c < 256; ++c) {
                const uint8_t v = Base64Value((unsigned char)c);
                value[c] = v < 64 ? v : uint8_t(kSkip);
            }
            value[uint8_t('=')] = kPad;
            value[uint8_t('\n')] = kLineEnd;
        }
    } table;
    char block[65536];
    size_t n = 0;
    uint32_t bits = 0;
    int count = 0;
    const char* bom = "77u/";
    size_t bomMatched = 0;
    bool bomPending = options.dropByteOrderMark;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(input.Data());
    const size_t size = input.Size();
    size_t at = input.Tell();
    bool lineStart = true;
    while (at < size) {
        if (lineStart) {
            lineStart = false;
            // Only a line that begins with "-" or "." can end the part.
            if (data[at] == '-' || data[at] == '.') {
                input.Seek(at);
                input.ReadLine(line, sizeof line);
                if (EndsPart(line, bounds)) break;
            }
        }
        // Whole groups of four data characters, as they stand between the line ends.
        if (count == 0 && !bomPending) {
            while (at + 4 <= size) {
                const uint32_t a = table.value[data[at]], b = table.value[data[at + 1]],
                               c = table.value[data[at + 2]], d = table.value[data[at + 3]];
                if ((a | b | c | d) >= 64) break;
                const uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
                block[n] = char(group >> 16);
                block[n + 1] = char(group >> 8);
                block[n + 2] = char(group);
                n += 3;
                at += 4;
                if (n > sizeof block - 3) {
                    if (!sink.Write(block, n)) return false;
                    n = 0;
                }
            }
            if (at >= size) break;
        }
        const uint8_t v = table.value[data[at]];
        if (v < 64) {
            if (bomPending) {
                // The mark's four characters are held back until they differ from it.
                if (data[at] == uint8_t(bom[bomMatched])) {
                    ++at;
                    if (++bomMatched == 4) bomPending = false;
                    continue;
                }
                bomPending = false;
                for (size_t i = 0; i < bomMatched; ++i) {
                    bits = (bits << 6) | table.value[uint8_t(bom[i])];
                    ++count;
                }
            }
            bits = (bits << 6) | v;
            ++at;
            if (++count == 4) {
                block[n++] = char(bits >> 16);
                block[n++] = char(bits >> 8);
                block[n++] = char(bits);
                bits = 0;
                count = 0;
                if (n > sizeof block - 3) {
                    if (!sink.Write(block, n)) return false;
                    n = 0;
                }
            }
            continue;
        }
        ++at;
        if (v == kLineEnd) {
            lineStart = true;
        } else if (v == kPad) {
            // The rest of the line, with its line end, belongs to the data.
            while (at < size && data[at] != '\n') ++at;
            if (at < size) ++at;
            break;
        }
    }
    input.Seek(at);
    if (bomPending && bomMatched) {
        for (size_t i = 0; i < bomMatched; ++i) {
            bits = (bits << 6) | table.value[uint8_t(bom[i])];
            if (++count == 4) {
                block[n++] = char(bits >> 16);
                block[n++] = char(bits >> 8);
                block[n++] = char(bits);
                bits = 0;
                count = 0;
            }
        }
    }
    if (count == 2) block[n++] = char(bits >> 4);
    if (count == 3) {
        block[n++] = char(bits >> 10);
        block[n++] = char(bits >> 2);
    }
    // A single character left over carries no byte of its own: the bytes before it stand.
    return n == 0 || sink.Write(block, n);
}

// One quoted-printable line decoded; whether it ended in a real line end (not a soft break).
bool DecodeQpLine(const char* line, std::string& out)
{
    size_t end = strlen(line);
    bool lineEnd = false;
    if (end > 0 && line[end - 1] == '\n') {
        lineEnd = true;
        --end;
        if (end > 0 && line[end - 1] == '\r') --end;
    }
    // Trailing white space was added in transport (RFC 2045) and goes.
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    for (size_t i = 0; i < end;) {
        // The text up to the next "=" goes in one piece.
        const void* eq = memchr(line + i, '=', end - i);
        const size_t run = eq ? size_t(static_cast<const char*>(eq) - (line + i)) : end - i;
        out.append(line + i, run);
        i += run;
        if (i == end) break;
        if (i + 1 == end) return false;   // soft line break
        if (i + 2 < end && Hex((unsigned char)line[i + 1]) >= 0 && Hex((unsigned char)line[i + 2]) >= 0) {
            out += char(Hex((unsigned char)line[i + 1]) * 16 + Hex((unsigned char)line[i + 2]));
            i += 3;
            continue;
        }
        out += '=';
        ++i;
    }
    if (lineEnd) out += "\r\n";
    return lineEnd;
}

bool DecodeLines(MailInput& input, const PartBounds& bounds, ByteSink& sink, bool qp)
{
    char line[kLineSize];
    std::string held;          // the decoded line not yet written
    bool heldRealEnd = false;  // it ended in a line end that a boundary may take
    for (;;) {
        const size_t at = input.Tell();
        if (!input.ReadLine(line, sizeof line)) break;
        const bool boundary = IsBoundaryLine(line, bounds.boundary) || IsOuterBoundaryLine(line, bounds);
        if (boundary || IsDotLine(line, bounds) || (!qp && !bounds.embedded && StartsWithAscii(line, "Content-"))) {
            input.Seek(at);
            if (boundary || !qp) {
                if (qp) {
                    if (heldRealEnd) held.resize(held.size() - 2);
                } else if (IsEmptyLine(held.c_str()) || (boundary && !held.empty())) {
                    // The copy drops an empty last line, and before a boundary the last line end.
                    if (IsEmptyLine(held.c_str())) held.clear();
                    else if (held.back() == '\n') held.resize(held.size() - (held.size() >= 2 && held[held.size() - 2] == '\r' ? 2 : 1));
                }
            }
            break;
        }
        if (!held.empty() && !sink.Write(held.data(), held.size())) return false;
        held.clear();
        const char* text = line;
        if (!bounds.noDotEnd && text[0] == '.' && text[1] == '.') ++text;
        if (qp) {
            heldRealEnd = DecodeQpLine(text, held);
        } else {
            held = text;
        }
    }
    return held.empty() || sink.Write(held.data(), held.size());
}

bool DecodeUuencode(MailInput& input, const PartBounds& bounds, ByteSink& sink)
{
    char line[kLineSize];
    for (size_t at = input.Tell(); input.ReadLine(line, sizeof line); at = input.Tell()) {
        if (EndsPart(line, bounds)) {
            // The line that ends the part is the body reader's.
            input.Seek(at);
            break;
        }
        if (StartsWithAscii(line, "end") && (line[3] == '\r' || line[3] == '\n' || line[3] == '\0')) break;
        if (IsEmptyLine(line) || line[0] == ' ' || StartsWithAscii(line, "begin ")) continue;
        const int countChar = (unsigned char)line[0] == ' ' ? 0x60 : (unsigned char)line[0];
        if (countChar < 0x21 || countChar > 0x60) return false;
        const int n = (countChar - 0x20) & 0x3F;
        if (n == 0) {
            // The closing "end" line belongs to the file too.
            const size_t at = input.Tell();
            if (!input.ReadLine(line, sizeof line) || !StartsWithAscii(line, "end")) input.Seek(at);
            break;
        }
        const size_t need = size_t(n) + (size_t(n) + 2) / 3;
        size_t have = strcspn(line + 1, "\r\n");
        if (have < need) return false;
        std::string out;
        uint32_t bits = 0;
        int group = 0;
        for (size_t i = 0; i < have && int(out.size()) < n; ++i) {
            int c = (unsigned char)line[1 + i];
            if (c == ' ') c = 0x60;
            if (c < 0x21 || c > 0x60) return false;
            bits = (bits << 6) | uint32_t((c - 0x20) & 0x3F);
            if (++group == 4) {
                out += char(bits >> 16);
                out += char(bits >> 8);
                out += char(bits);
                bits = 0;
                group = 0;
            }
        }
        if (group > 1) {
            bits <<= 6 * (4 - group);
            out += char(bits >> 16);
            if (group > 2) out += char(bits >> 8);
        }
        out.resize(size_t(n) < out.size() ? size_t(n) : out.size());
        if (!sink.Write(out.data(), out.size())) return false;
    }
    return true;
}

// BinHex 4.0: 6-bit characters of its own alphabet between ":" marks, run-length coded with 0x90.
class BinHexReader {
public:
    BinHexReader(MailInput& input) : input_(input) {}

    // The next decoded byte; -1 at the closing ":" or the end, -2 on invalid data.
    int Next()
    {
        if (repeat_ > 0) {
            --repeat_;
            return last_;
        }
        int b = Raw();
        if (b < 0) return b;
        if (b == 0x90) {
            const int count = Raw();
            if (count < 0) return count;
            if (count == 0) return last_ = 0x90;
            if (count == 1 || last_ < 0) return -2;
            repeat_ = count - 2;
            return last_;
        }
        return last_ = b;
    }
    bool Closed() const { return closed_; }

private:
    int Sixbit()
    {
        static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
        for (;;) {
            const int c = input_.Get();
            if (c == -1) return -1;
            if (c == '\r' || c == '\n' || c == '\t' || c == ' ' || c == 0) continue;
            if (c == ':') {
                closed_ = true;
                return -1;
            }
            const char* p = strchr(kAlphabet, c);
            return p ? int(p - kAlphabet) : -2;
        }
    }
    int Raw()
    {
        while (bitCount_ < 8) {
            const int v = Sixbit();
            if (v < 0) return v;
            bits_ = (bits_ << 6) | uint32_t(v);
            bitCount_ += 6;
        }
        bitCount_ -= 8;
        return int((bits_ >> bitCount_) & 0xFF);
    }

    MailInput& input_;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    int last_ = -1;
    int repeat_ = 0;
    bool closed_ = false;
};

bool DecodeBinHex(MailInput& input, const PartBounds& bounds, ByteSink& sink)
{
    char line[kLineSize];
    for (;;) {
        const size_t at = input.Tell();
        if (!input.ReadLine(line, sizeof line)) return false;
        if (EndsPart(line, bounds)) {
            input.Seek(at);
            return false;
        }
        if (FindAscii(line, "(This file must be converted with BinHex 4.0)")) break;
    }
    int c;
    do c = input.Get();
    while (c == '\r' || c == '\n');
    if (c != ':') return false;
    BinHexReader reader(input);
    auto take = [&reader](int n, uint32_t* value) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int b = reader.Next();
            if (b < 0) return false;
            v = (v << 8) | uint32_t(b);
        }
        if (value) *value = v;
        return true;
    };
    uint32_t nameLength = 0, dataLength = 0;
    if (!take(1, &nameLength) || !take(int(nameLength), nullptr) || !take(1, nullptr) || !take(4, nullptr) ||
        !take(4, nullptr) || !take(2, nullptr) || !take(4, &dataLength) || !take(4, nullptr) || !take(2, nullptr))
        return false;
    std::string out;
    for (uint32_t i = 0; i < dataLength; ++i) {
        const int b = reader.Next();
        if (b < 0) return false;
        out += char(b);
        if (out.size() >= 4096) {
            if (!sink.Write(out.data(), out.size())) return false;
            out.clear();
        }
    }
    if (!out.empty() && !sink.Write(out.data(), out.size())) return false;
    if (!reader.Closed()) {
        while (input.ReadLine(line, sizeof line))
            if (strchr(line, ':')) break;
    }
    return true;
}

} // namespace

bool IsBoundaryLine(const char* line, const std::string& boundary)
{
    if (line[0] != '-' || boundary.empty()) return false;
    while (*line == '-') ++line;
    if (!StartsWithAscii(line, boundary.c_str())) return false;
    const char* rest = line + boundary.size();
    if (rest[0] == '-' && rest[1] == '-') rest += 2;
    rest += strspn(rest, " \t");
    return *rest == '\0' || *rest == '\r' || *rest == '\n';
}

bool IsOuterBoundaryLine(const char* line, const PartBounds& bounds)
{
    for (const std::string& boundary : bounds.outer)
        if (IsBoundaryLine(line, boundary)) return true;
    return false;
}

bool EndsPart(const char* line, const PartBounds& bounds)
{
    return IsDotLine(line, bounds) || IsBoundaryLine(line, bounds.boundary) || IsOuterBoundaryLine(line, bounds);
}

bool IsDotLine(const char* line, const PartBounds& bounds)
{
    return !bounds.noDotEnd && (strcmp(line, ".\r\n") == 0 || strcmp(line, ".\n") == 0);
}

bool DecodePart(MailInput& input, const PartBounds& bounds, DecodeMethod method, ByteSink& sink,
                const DecodeOptions& options)
{
    switch (method) {
    case kDecodeBase64: return DecodeBase64(input, bounds, sink, options);
    case kDecodeQuotedPrintable: return DecodeLines(input, bounds, sink, true);
    case kDecodeCopy: return DecodeLines(input, bounds, sink, false);
    case kDecodeUuencode: return DecodeUuencode(input, bounds, sink);
    case kDecodeBinHex: return DecodeBinHex(input, bounds, sink);
    }
    return false;
}

} // namespace knapi
