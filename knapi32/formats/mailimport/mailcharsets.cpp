/*
 * Converts message text from a named charset into UTF-8, and UTF-8 into OEM text. CharsetToUtf8
 * tries three routes in order: a pass-through for text labelled us-ascii that really is 7-bit,
 * then a platform code page for names the library's alias lookup lacks, then the library
 * converter. RawHeaderToUtf8 and CharsetToOem add their own defaults or clean-up in front of that.
 * Utf8ToOemText passes ASCII through and hands the rest to the system conversion; its limited form
 * cuts only between whole UTF-8 characters.
 */
#include "formats/mailimport/mailcharsets.h"

#include <cstdint>
#include <cstring>

#include "formats/convert/charsets.h"
#include "formats/convert/converter.h"
#include "formats/convert/textconvert.h"
#include "formats/mailimport/mailtext.h"

namespace knapi {

namespace {

// Charsets of mail that the library's tables lack, by the Windows code page that holds them.
const struct {
    const char* name;
    unsigned codePage;
} kPlatformCharsets[] = {
    {"euc-kr", 949},         {"ks_c_5601-1987", 949}, {"ks_c_5601", 949},    {"korean", 949},
    {"csksc56011987", 949},  {"cp949", 949},          {"windows-949", 949},  {"uhc", 949},
    {"iso-2022-kr", 50225},  {"gbk", 936},            {"x-gbk", 936},        {"cp936", 936},
    {"windows-936", 936},    {"ms936", 936},          {"gb18030", 54936},    {"cp950", 950},
    {"windows-950", 950},    {"big5-hkscs", 950},     {"euc-jp", 20932},     {"x-euc-jp", 20932},
    {"cseucpkdfmtjapanese", 20932}, {"koi8-u", 21866}, {"windows-1258", 1258}, {"cp1258", 1258},
    {"windows-874", 874},    {"cp874", 874},          {"tis-620", 874},      {"ibm866", 866},
    {"cp866", 866},          {"ibm850", 850},         {"cp850", 850},        {"ibm437", 437},
    {"cp437", 437},          {"iso-8859-8-i", 28598}, {"utf-7", 65000},      {"unicode-1-1-utf-7", 65000},
    {"macintosh", 10000},    {"mac", 10000},          {"x-mac-roman", 10000}, {"x-mac-cyrillic", 10007},
};

// Matching is ASCII case-insensitive, so "EUC-KR" finds 949; 0 means no row matched.
unsigned PlatformCodePage(const std::string& charset)
{
    for (const auto& row : kPlatformCharsets)
        if (EqualsAscii(charset.c_str(), row.name)) return row.codePage;
    return 0;
}

// When no converter can be made for the name, the bytes come back unchanged. Input goes in
// 16384-byte pieces: 40000 bytes go as 16384, 16384 and 7232. A last empty call with the end flag
// set follows, and its output is appended too.
std::string ConvertWithTables(const std::string& bytes, const char* charset)
{
    int errors = 0;
    Converter* converter = CreateConverter(charset, "utf-8", kCodingNone, kCodingNone, &errors, nullptr);
    if (!converter) return bytes;
    std::string out;
    // The converter takes NUL-terminated pieces; a NUL in a text becomes a blank.
    const size_t kPiece = 16384;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        std::string piece = bytes.substr(at, kPiece);
        for (char& c : piece)
            if (c == '\0') c = ' ';
        const char* converted = static_cast<const char*>(ConvertChunk(converter, piece.c_str(), false, &errors));
        if (converted) out += converted;
    }
    const char* rest = static_cast<const char*>(ConvertChunk(converter, "", true, &errors));
    if (rest) out += rest;
    FreeConverter(&converter);
    return out;
}

// A NUL also fails the test, so text holding a NUL is always sent through conversion rather than
// returned as it is.
bool IsAscii(const std::string& bytes)
{
    for (char c : bytes)
        if ((unsigned char)c >= 0x80 || c == '\0') return false;
    return true;
}

} // namespace

std::string CharsetToUtf8(const std::string& bytes, const std::string& charset)
{
    if (bytes.empty()) return bytes;
    const std::string name = charset.empty() ? std::string("iso-8859-1") : charset;
    // Only us-ascii text that is truly 7-bit skips conversion; 8-bit bytes under that label still
    // go to the converter.
    if (EqualsAscii(name.c_str(), "us-ascii") && IsAscii(bytes)) return bytes;
    // A code page is tried only for names the alias lookup does not know; if the system conversion
    // fails, the tables are used anyway.
    if (!LookupCharsetAlias(name.c_str())) {
        std::string utf8;
        const unsigned codePage = PlatformCodePage(name);
        if (codePage && SystemCodePageToUtf8(codePage, bytes, utf8)) return utf8;
    }
    return ConvertWithTables(bytes, name.c_str());
}

std::string RawHeaderToUtf8(const std::string& bytes, const std::string& charset)
{
    // Pure ASCII and well-formed UTF-8 are returned unchanged, so the charset only matters for
    // other 8-bit bytes.
    if (IsAscii(bytes)) return bytes;
    if (IsUtf8(bytes)) return bytes;
    return CharsetToUtf8(bytes, charset.empty() ? std::string("windows-1252") : charset);
}

std::string Utf8ToOemText(const std::string& utf8)
{
    if (IsAscii(utf8)) return utf8;
    return SystemUtf8ToOem(utf8);
}

std::string Utf8ToOemText(const std::string& utf8, size_t maxBytes)
{
    std::string whole = Utf8ToOemText(utf8);
    if (whole.size() <= maxBytes) return whole;
    // A character of a double-byte code page must not lose its second byte to the cut.
    std::string out;
    // UTF-8 "é" is C3 A9: the loop counts A9 as a continuation byte, so length is 2 and the
    // character converts as one.
    for (size_t i = 0; i < utf8.size();) {
        size_t length = 1;
        while (i + length < utf8.size() && (uint8_t(utf8[i + length]) & 0xC0) == 0x80) ++length;
        const std::string one = Utf8ToOemText(utf8.substr(i, length));
        // Stops at the first character that would overflow, so the result stays within maxBytes.
        if (out.size() + one.size() > maxBytes) break;
        out += one;
        i += length;
    }
    return out;
}

std::string CharsetToOem(const std::string& bytes, const std::string& charset)
{
    std::string utf8 = CharsetToUtf8(bytes, charset);
    // The no-break space of a text becomes a plain blank, as the server's texts have it.
    for (size_t at = utf8.find("\xC2\xA0"); at != std::string::npos; at = utf8.find("\xC2\xA0", at))
        utf8.replace(at, 2, " ");
    return Utf8ToOemText(utf8);
}

} // namespace knapi
