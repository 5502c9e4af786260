// The transfer decoders of message parts, each fed the rest of a part as the body reader leaves it.
#include "formats/mailimport/partdecoders.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;

namespace {

// Holds the result of one DecodePart call, the bytes written to the sink and the unread tail.
struct Decoded {
    bool ok;
    std::string bytes;
    std::string rest;   // what the body reader sees next
};

// Decode runs DecodePart once with the given boundary and returns the message from the input's
// final position onward, so a test sees exactly which lines the decoder left unread. dropBom and
// noDotEnd go to the options and the bounds.
Decoded Decode(const std::string& message, DecodeMethod method, const char* boundary = "b0",
               bool dropBom = false, bool noDotEnd = false)
{
    MailInput input(message);
    PartBounds bounds;
    bounds.boundary = boundary;
    bounds.noDotEnd = noDotEnd;
    DecodeOptions options;
    options.dropByteOrderMark = dropBom;
    StringSink sink;
    Decoded d;
    d.ok = DecodePart(input, bounds, method, sink, options);
    d.bytes = sink.bytes;
    d.rest = message.substr(input.Tell());
    return d;
}

// Base64 stops after the line holding padding, at a delimiter, at a lone dot line, or at the end
// of input, and leaves the stopping line unread. Characters outside the alphabet, blanks, and
// header or empty lines before the data are passed over. A final group with a single character
// adds no byte, but the groups before it are kept.
TEST(PartDecoders, Base64EndsAtPaddingBoundaryDotLineOrTheEnd)
{
    struct Row {
        const char* label;
        std::string message;
        bool dropBom;
        std::string bytes;
        std::string rest;
    } rows[] = {
        {"padding then boundary", "YWJjZA==\r\n\r\n--b0--\r\n", false, "abcd", "\r\n--b0--\r\n"},
        {"boundary right after the data", "YWJj\r\n--b0\r\n", false, "abc", "--b0\r\n"},
        {"no padding, end of file, length 3n", "YWJjZGVm\r\n", false, "abcdef", ""},
        {"no padding, end of file, length 3n+1", "YWJjZA", false, "abcd", ""},
        {"no padding, end of file, length 3n+2", "YWJjZGU", false, "abcde", ""},
        {"dot line ends SMTP data", "YWJj\r\n.\r\n", false, "abc", ".\r\n"},
        {"header lines and empty lines before the data", "\r\nContent-Type: x\r\n\r\nYWJj\r\n", false, "abc", ""},
        {"blanks and folded lines inside the data", "YW Jj\r\nZG\r\nVm\r\n", false, "abcdef", ""},
        {"byte order mark dropped", "77u/YWJj\r\n", true, "abc", ""},
        {"byte order mark kept when not asked", "77u/YWJj\r\n", false, "\xEF\xBB\xBF" "abc", ""},
        {"text that only begins like the mark", "77uAYWJj\r\n", true, std::string("\xEF\xBB\x80" "abc"), ""},
        {"a stray character is passed over", "YWJj!ZGVm\r\nZ2hp\r\n--b0\r\n", false, "abcdefghi", "--b0\r\n"},
        {"stray bytes of any value", "YW\xFFJj\x01ZG\x80Vm\r\n", false, "abcdef", ""},
        {"a line that only begins like a boundary is data", "YWJj\r\n-ZGVm\r\n--b0\r\n", false, "abcdef", "--b0\r\n"},
        {"a line that only begins with the boundary is data", "YWJj\r\n--b0xZ\r\nZGVm\r\n--b0\r\n", false, "abcoLYdef",
         "--b0\r\n"},
        {"lines after the padding are no data", "YWI=\r\nYWJj\r\n--b0\r\n", false, "ab", "YWJj\r\n--b0\r\n"},
        {"one character left carries no byte, the bytes before it stand", "YWJjZ", false, "abc", ""},
    };
    // Every row must report success, including the stray bytes and the truncated last group.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Decoded d = Decode(row.message, kDecodeBase64, "b0", row.dropBom);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, row.bytes);
        EXPECT_EQ(d.rest, row.rest);
    }
}

TEST(PartDecoders, Base64OfEveryLengthModuloThreeToTheEndOfTheFile)
{
    // Every attachment length at the very end of a message, with and without padding.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Lengths 0 to 199 cover each remainder modulo three many times, both at the very end of the
    // input.
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        std::string data, encoded;
        // (i*37+11)&0xFF gives varied bytes, including high ones, for example 11 at i=0 and 14 at
        // i=7, where 270&255=14.
        for (int i = 0; i < n; ++i) data += char((i * 37 + 11) & 0xFF);
        for (int i = 0; i < n; i += 3) {
            const unsigned b0 = (unsigned char)data[i], b1 = i + 1 < n ? (unsigned char)data[i + 1] : 0,
                           b2 = i + 2 < n ? (unsigned char)data[i + 2] : 0;
            const unsigned bits = (b0 << 16) | (b1 << 8) | b2;
            encoded += kAlphabet[bits >> 18];
            encoded += kAlphabet[(bits >> 12) & 63];
            encoded += i + 1 < n ? kAlphabet[(bits >> 6) & 63] : '=';
            encoded += i + 2 < n ? kAlphabet[bits & 63] : '=';
            // A line break after every 19 groups of four, that is 76 characters, puts the longer
            // inputs on several lines.
            if ((i / 3) % 19 == 18) encoded += "\r\n";
        }
        std::string unpadded = encoded;
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        for (const std::string& text : {encoded, unpadded}) {
            const Decoded d = Decode(text, kDecodeBase64);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.bytes, data);
        }
    }
}

TEST(PartDecoders, EveryEnclosingLevelEndsThePart)
{
    PartBounds bounds;
    bounds.boundary = "inner";
    // outer holds the boundaries of the enclosing levels; boundary is the part's own.
    bounds.outer = {"outer", "middle"};
    // The rows show that a delimiter still counts with trailing blanks, extra leading hyphens, a
    // bare LF or other letter case, and that a lone dot ends the part. Other text after the name,
    // or after the closing "--", makes the line data. Only the enclosing levels count as outer, so
    // "--inner" and "." end the part without being outer lines.
    struct Row {
        const char* line;
        bool endsPart;
        bool outer;
    } rows[] = {
        {"--inner\r\n", true, false},       {"--inner--\r\n", true, false}, {"--inner  \t\r\n", true, false},
        {"----inner\n", true, false},        {"--outer\r\n", true, true},    {"--middle--\r\n", true, true},
        {"--innerx\r\n", false, false},     {"--outer-x\r\n", false, false}, {"--inner-- x\r\n", false, false},
        {"inner\r\n", false, false},        {".\r\n", true, false},        {"--INNER\r\n", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(EndsPart(row.line, bounds), row.endsPart);
        EXPECT_EQ(IsOuterBoundaryLine(row.line, bounds), row.outer);
    }
    // Each decoder stops at the boundary of a level around its own and leaves it to the body reader.
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(method);
        MailInput input(std::string(method == kDecodeUuencode ? "begin 644 x\r\n#86)C\r\n" : "YWJj\r\n") +
                        "--outer\r\nContent-Type: text/plain\r\n\r\nnext\r\n");
        StringSink sink;
        DecodePart(input, bounds, DecodeMethod(method), sink);
        char line[64];
        // After the decoder returns, the next line read must be the outer delimiter, which shows
        // the decoder stopped before it.
        ASSERT_NE(input.ReadLine(line, sizeof line), nullptr);
        EXPECT_STREQ(line, "--outer\r\n");
    }
}

// Quoted-printable drops the line end that belongs to the delimiter but keeps one at the end of
// the file. It turns LF into CR LF, drops trailing blanks and passes through an '=' not followed
// by two hex digits, as in "=2 " and "=G". A leading ".." becomes "." and a lone dot line ends the
// part.
TEST(PartDecoders, QuotedPrintableLineEnds)
{
    struct Row {
        const char* label;
        std::string message;
        std::string bytes;
    } rows[] = {
        {"soft break on the last line", "abc=\r\n--b0\r\n", "abc"},
        {"real line end before the boundary belongs to it", "abc\r\n--b0\r\n", "abc"},
        {"escape at the end of the last line", "ab=41\r\n--b0\r\n", "abA"},
        {"line end at the end of the file stays", "abc\r\n", "abc\r\n"},
        {"escapes in either case, soft breaks join", "gr=FCn=\r\nes Gr=fcn\r\n--b0--\r\n", "gr\xFCnes Gr\xFCn"},
        {"LF line ends become CR LF", "a\nb\n--b0\n", "a\r\nb"},
        {"trailing blanks go", "a  \r\nb\t\r\n--b0\r\n", "a\r\nb"},
        {"a lone equals sign stays", "1=2 =G\r\n--b0\r\n", "1=2 =G"},
        {"dot stuffing", "..x\r\n.\r\n", ".x\r\n"},
        {"boundary with more leading hyphens", "x\r\n------b0\r\n", "x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Decoded d = Decode(row.message, kDecodeQuotedPrintable);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, row.bytes);
    }
    // With noDotEnd the dot lines are plain data and the doubled dot stays.
    const Decoded d = Decode("..x\r\n.\r\n", kDecodeQuotedPrintable, "b0", false, true);
    EXPECT_EQ(d.bytes, "..x\r\n.\r\n") << "a plain file has no dot stuffing";
}

// Copy also ends at a line starting "Content-" after an empty line and leaves that line for the
// body reader.
TEST(PartDecoders, CopyDropsTheLineEndThatBelongsToTheBoundary)
{
    struct Row {
        const char* label;
        std::string message;
        std::string bytes;
        std::string rest;
    } rows[] = {
        {"empty line before the boundary", "abc\r\n\r\n--b0\r\n", "abc\r\n", "--b0\r\n"},
        {"boundary right after the text", "abc\r\ndef\r\n--b0\r\n", "abc\r\ndef", "--b0\r\n"},
        {"end of file", "abc\r\n", "abc\r\n", ""},
        {"a Content- line ends the part", "abc\r\n\r\nContent-Type: x\r\n", "abc\r\n", "Content-Type: x\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Decoded d = Decode(row.message, kDecodeCopy);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.bytes, row.bytes);
        EXPECT_EQ(d.rest, row.rest);
    }
}

TEST(PartDecoders, Uuencode)
{
    // "Cat" and "abcdefgh" as uuencode writes them.
    const Decoded good = Decode("begin 644 x.txt\r\n#0V%T\r\n(86)C9&5F9V@`\r\n`\r\nend\r\n", kDecodeUuencode);
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.bytes, "Catabcdefgh");
    // 'M' (77) minus 32 promises 45 bytes, far more than the four characters after it hold.
    EXPECT_FALSE(Decode("begin 644 x.txt\r\nM0V%T\r\nend\r\n", kDecodeUuencode).ok)
        << "a count that promises more than the line holds";
    // The byte 0x7F lies outside the characters uuencode writes, so decoding fails.
    EXPECT_FALSE(Decode("begin 644 x.txt\r\n#0V\x7FT\r\nend\r\n", kDecodeUuencode).ok);
}

// Only the data fork reaches the sink. Input without the colon-delimited data after the BinHex
// notice line makes the decoder fail.
TEST(PartDecoders, BinHexDataFork)
{
    // A BinHex 4.0 file named "a" of type "TEXT" and creator "MPS " with the data fork "hi" and no
    // resource fork, as the published format lays it out.
    const std::string message =
        "(This file must be converted with BinHex 4.0)\r\n"
        ":!@%!9%9B9%e38b!!!!!!!!)!!!!!`CKSDGRV!!!:\r\n"
        "--b0\r\n";
    const Decoded d = Decode(message, kDecodeBinHex);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, "hi");
    EXPECT_FALSE(Decode("(This file must be converted with BinHex 4.0)\r\nno colon\r\n", kDecodeBinHex).ok);
}

} // namespace
