#include "formats/mimeexport/partcontent.h"

#include <cstring>

namespace knapi {

namespace {

const char kHex[] = "0123456789ABCDEF";
const char kBoundaryMark[] = "NextPart_";
const size_t kMarkLength = sizeof kBoundaryMark - 1;
// After the mark: the level (3 digits), "_", the first number, ".", the second number.
const size_t kNumbersLength = 3 + 1 + 8 + 1 + 8;
// A section of an RFC 2231 value: short enough that its line stays within 78 characters.
const size_t kSectionLength = 60;

int HexDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; }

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
        if (c == '\n') {
            if (!cr_) bare_ = true;
            cr_ = false;
            line_ = 0;
            continue;
        }
        if (cr_) bare_ = true;
        cr_ = c == '\r';
        if (cr_) {
            line_ = 0;
            continue;
        }
        if (++line_ > kLongestUnencodedLine) long_ = true;
    }
}

void BoundaryScan::Feed(const char* data, size_t n)
{
    std::string text = carry_;
    text.append(data, n);
    for (size_t at = text.find(kBoundaryMark); at != std::string::npos; at = text.find(kBoundaryMark, at + 1)) {
        if (text.size() - at < kMarkLength + kNumbersLength) break;
        const char* p = text.data() + at + kMarkLength;
        uint32_t first = 0, second = 0;
        if (p[3] == '_' && p[12] == '.' && ReadNumber(p + 4, &first) && ReadNumber(p + 13, &second) &&
            first == number1_)
            taken_.insert(second);
    }
    // A boundary cut by the end of this piece is found with the next one.
    const size_t keep = kMarkLength + kNumbersLength - 1;
    carry_ = text.size() > keep ? text.substr(text.size() - keep) : text;
}

uint32_t BoundaryScan::FreeNumber(uint32_t wanted) const
{
    while (taken_.count(wanted)) ++wanted;
    return wanted;
}

void LineEndNormaliser::Feed(const char* data, size_t n, std::string& out)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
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
    if (cr_) out += "\r\n";
    cr_ = false;
}

std::string QuotedPairs(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool FitsQuotedString(const std::string& text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
    return true;
}

std::string ExtendedParameter(const char* name, const std::string& bytes, const char* charset)
{
    std::string value;
    for (unsigned char c : bytes) {
        if (IsAttributeChar(c)) {
            value += char(c);
        } else {
            value += '%';
            value += kHex[c >> 4];
            value += kHex[c & 15];
        }
    }
    const std::string start = std::string(charset) + "''";
    if (start.size() + value.size() <= kSectionLength) return std::string(name) + "*=" + start + value;
    // Numbered sections, none of them ending inside an escape.
    std::string out;
    size_t at = 0;
    for (int section = 0; at < value.size(); ++section) {
        size_t take = value.size() - at < kSectionLength ? value.size() - at : kSectionLength;
        if (at + take < value.size()) {
            if (value[at + take - 1] == '%') take -= 1;
            else if (take >= 2 && value[at + take - 2] == '%') take -= 2;
        }
        if (section > 0) out += ";\r\n ";
        out += std::string(name) + "*" + std::to_string(section) + "*=" + (section == 0 ? start : std::string()) +
               value.substr(at, take);
        at += take;
    }
    return out;
}

} // namespace knapi
