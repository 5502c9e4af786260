/*
 * Scans the bytes of a MIME part, fed in successive pieces, and builds the header texts written
 * around it. ContentShape and BoundaryScan keep state across Feed calls: ContentShape keeps the
 * current line length and a pending CR, and BoundaryScan keeps the tail of the last piece so that
 * a boundary split between pieces is still read. LineEndNormaliser also holds back a final CR
 * until the next piece or Finish shows whether an LF follows it. QuotedPairs, FitsQuotedString and
 * ExtendedParameter keep no state and format attachment names.
 */
#include "formats/mimeexport/partcontent.h"

#include "core/textroutines.h"

#include <cstring>
#include <vector>

namespace knapi {

namespace {

// Upper-case digits, the same ones HexDigit reads back, used here for the %XX escapes of
// ExtendedParameter.
const char kHex[] = "0123456789ABCDEF";
const char kBoundaryMark[] = "NextPart_";
const size_t kMarkLength = sizeof kBoundaryMark - 1;
// After the mark: the level (3 digits), "_", the first number, ".", the second number.
const size_t kNumbersLength = 3 + 1 + 8 + 1 + 8;
// A section of an RFC 2231 value: short enough that its line stays within 78 characters.
const size_t kSectionLength = 60;

// Only upper-case hexadecimal counts, which matches the %08X of the boundary format; any other
// byte gives -1.
int HexDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

// Reads exactly eight hexadecimal digits at p and fails at the first byte that is not one, leaving
// value untouched.
bool ReadNumber(const char* p, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = HexDigit(p[i]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *value = v;
    return true;
}

// RFC 2231 attribute characters, which stand for themselves in an extended value.
bool IsAttributeChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("!#$&+-.^_`|~", c);
}

} // namespace

void ContentShape::Feed(const char* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c > highest_) highest_ = c;
        if (c == 0) nul_ = true;
        // An LF ends a line, and it counts as bare unless the byte before it was a CR, even when
        // that CR came in the previous piece.
        if (c == '\n') {
            if (!cr_) bare_ = true;
            cr_ = false;
            line_ = 0;
            continue;
        }
        // A CR followed by anything but LF is bare; a CR at the very end of all input stays in
        // cr_, and BareLineEnds reports it.
        if (cr_) bare_ = true;
        cr_ = c == '\r';
        if (cr_) {
            line_ = 0;
            continue;
        }
        // line_ counts only bytes other than CR and LF, so a line of 999 such bytes sets long_.
        if (++line_ > kLongestUnencodedLine) long_ = true;
    }
}

void BoundaryScan::Feed(const char* data, size_t n)
{
    std::string text = carry_;
    text.append(data, n);
    for (size_t at = text.find(kBoundaryMark); at != std::string::npos; at = text.find(kBoundaryMark, at + 1)) {
        // Every later match lies even closer to the end, so none of them can be complete either;
        // the carry holds them for the next piece.
        if (text.size() - at < kMarkLength + kNumbersLength) break;
        const char* p = text.data() + at + kMarkLength;
        uint32_t first = 0, second = 0;
        // Example: NextPart_001_0000ABCD.00000002 with number1_ 0xABCD marks 2 as taken; a match
        // with any other first number is ignored.
        if (p[3] == '_' && p[12] == '.' && ReadNumber(p + 4, &first) && ReadNumber(p + 13, &second) &&
            first == number1_)
            taken_.insert(second);
    }
    // A boundary cut by the end of this piece is found with the next one.
    const size_t keep = kMarkLength + kNumbersLength - 1;
    // The carry keeps 29 bytes, one short of a whole boundary, so a boundary that lies wholly in
    // this piece is not read again, while one cut anywhere inside it is completed by the next
    // piece.
    carry_ = text.size() > keep ? text.substr(text.size() - keep) : text;
}

uint32_t BoundaryScan::FreeNumber(uint32_t wanted) const
{
    while (taken_.count(wanted)) ++wanted;
    // Example: with {5, 6} taken, wanted 5 gives 7.
    return wanted;
}

void LineEndNormaliser::Feed(const char* data, size_t n, std::string& out)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // Example: the pieces "a\r" and "\nb" give "a", then "\r\n" for the held CR with the LF
        // skipped, then "b".
        if (cr_) {
            out += "\r\n";
            cr_ = false;
            if (c == '\n') continue;
        }
        if (c == '\r')
            cr_ = true;
        else if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
}

void LineEndNormaliser::Finish(std::string& out)
{
    // Without this call, a text that ends in a lone CR loses its last line end.
    if (cr_) out += "\r\n";
    cr_ = false;
}

std::string QuotedPairs(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Example: a"b\c becomes a\"b\\c.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool FitsQuotedString(const std::string& text)
{
    // Control bytes other than tab, DEL and every byte above ASCII all reject the text.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    return true;
}

std::string ExtendedParameter(const char* name, const std::string& bytes, const char* charset)
{
    // The value by characters, each as it is written: a reader may decode each section alone, so no
    // section may end inside the bytes of one UTF-8 character, nor inside an escape.
    const bool utf8 = StartsWithNoCase("utf-8", charset) && !charset[5];
    std::vector<std::string> characters;
    for (size_t i = 0; i < bytes.size();) {
        size_t n = 1;
        if (utf8)
            while (n < 4 && i + n < bytes.size() && (uint8_t(bytes[i + n]) & 0xC0) == 0x80) ++n;
        std::string written;
        for (size_t k = i; k < i + n; ++k) {
            const unsigned char c = static_cast<unsigned char>(bytes[k]);
            if (IsAttributeChar(c)) {
                written += char(c);
            } else {
                written += '%';
                written += kHex[c >> 4];
                written += kHex[c & 15];
            }
        }
        characters.push_back(written);
        i += n;
    }
    std::string whole;
    for (const std::string& c : characters) whole += c;
    const std::string start = std::string(charset) + "''";
    // Example: name "filename" with the bytes C3 A9 'x' in utf-8 gives "utf-8''" plus "%C3%A9x",
    // 14 characters, so the result is filename*=utf-8''%C3%A9x.
    if (start.size() + whole.size() <= kSectionLength) return std::string(name) + "*=" + start + whole;
    // Numbered sections of whole characters.
    std::string out;
    size_t next = 0;
    for (int section = 0; next < characters.size(); ++section) {
        std::string value = characters[next++];
        // The 60-character limit applies to the value alone, without the charset prefix of section
        // 0; a character is never split, so each section holds at least one.
        while (next < characters.size() && value.size() + characters[next].size() <= kSectionLength)
            value += characters[next++];
        if (section > 0) out += ";\r\n ";
        out += std::string(name) + "*" + std::to_string(section) + "*=" + (section == 0 ? start : std::string()) + value;
    }
    return out;
}

} // namespace knapi
