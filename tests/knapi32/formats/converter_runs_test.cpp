// The converter's loops over whole buffers: where they hand over to the character-by-character way and
// back (ASCII eight bytes at a time, the usual UTF-8 sequences, lead and trail bytes, stretches of
// units by their range), where a piece ends inside a character, zero bytes and units, and invalid
// sequences. Every case is converted in one piece, split at every point and fed one byte (or unit) at
// a time, and must give the same units, bytes and error bits each way.
#include "formats/convert/converter.h"
#include "formats/convert/sourcedest.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

typedef std::basic_string<wchar_t> Wide;

bool IsWideName(const char* name) { return lstrcmpiA(name, "unicode") == 0; }

std::string Bytes(const Wide& text) { return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2); }
Wide Units(const std::string& bytes) { return Wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2); }

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

Wide RepeatWide(const Wide& text, int times)
{
    Wide out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct Result {
    std::string output;   // bytes, or UTF-16 units as bytes; zero units included
    int errors = 0;
};

// Feeds the pieces the cut points give (positions in bytes, or units for a "unicode" source), then an
// empty last piece. The output is read from the converter's result cache by its length, so that a
// zero unit decoded from a broken sequence does not hide what follows it.
Result Convert(const char* from, const char* to, const std::string& input, const std::vector<size_t>& cuts)
{
    Result r;
    Converter* converter = CreateConverter(from, to, 0, 0, &r.errors, nullptr);
    EXPECT_NE(converter, nullptr);
    if (!converter) return r;
    const size_t unit = IsWideName(from) ? 2 : 1;
    size_t start = 0;
    std::vector<size_t> points = cuts;
    points.push_back(input.size() / unit);
    for (size_t i = 0; i <= points.size(); ++i) {
        const bool last = i == points.size();
        std::string piece = last ? std::string() : input.substr(start * unit, (points[i] - start) * unit);
        if (!last) start = points[i];
        piece.append(2, '\0');
        ConvertChunk(converter, piece.data(), last, &r.errors);
        r.output.append(reinterpret_cast<const char*>(MemCacheData(&converter->result)),
                        MemCacheLength(&converter->result));
    }
    FreeConverter(&converter);
    return r;
}

// The same conversion whole, split at every point and one byte or unit at a time.
void ExpectSameAtEverySplit(const char* from, const char* to, const std::string& input, const Result& whole)
{
    const size_t count = input.size() / (IsWideName(from) ? 2 : 1);
    for (size_t cut = 0; cut <= count; ++cut) {
        const Result split = Convert(from, to, input, {cut});
        ASSERT_EQ(split.output, whole.output) << "split at " << cut;
        ASSERT_EQ(split.errors, whole.errors) << "split at " << cut;
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < count; ++i) every.push_back(i);
    const Result single = Convert(from, to, input, every);
    EXPECT_EQ(single.output, whole.output) << "one at a time";
    EXPECT_EQ(single.errors, whole.errors) << "one at a time";
}

// --- decoding into UTF-16 ---

struct DecodeCase {
    const char* label;
    const char* charset;
    std::string input;
    Wide units;
    int errors;
};

void RunDecodeCases(const std::vector<DecodeCase>& cases)
{
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Result whole = Convert(c.charset, "unicode", c.input, {});
        EXPECT_TRUE(Units(whole.output) == c.units) << Units(whole.output).size() << " units";
        EXPECT_EQ(whole.errors, c.errors);
        ExpectSameAtEverySplit(c.charset, "unicode", c.input, whole);
    }
}

TEST(ConverterRuns, Utf8DecodingAroundTheAsciiWords)
{
    const std::string ascii16 = "0123456789abcdef";
    RunDecodeCases({
        {"seven ASCII, then a two-byte character", "utf-8", "abcdefg\xC3\xA4hij", L"abcdefg\u00E4hij", 0},
        {"exactly eight ASCII", "utf-8", "abcdefgh", L"abcdefgh", 0},
        {"a three-byte character across words", "utf-8", ascii16 + "\xE2\x82\xAC" + "123456789",
         Wide(L"0123456789abcdef\u20AC123456789"), 0},
        {"a four-byte character after seven ASCII", "utf-8", "abcdefg\xF0\x9F\x98\x80xyz",
         Wide(L"abcdefg\xD83D\xDE00xyz"), 0},
        {"Latin text", "utf-8", Repeat("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln ", 5),
         RepeatWide(L"Gr\u00FC\u00DFe aus K\u00F6ln ", 5), 0},
        {"a sequence cut off at the end", "utf-8", "abcdefgh\xE2\x82", L"abcdefgh", kConvInvalidData},
        {"a stray continuation byte inside ASCII", "utf-8", "abcd\x80" "efghijkl", L"abcdefghijkl", kConvInvalidData},
        {"a lead byte without its continuation", "utf-8", "abcdefgh\xC3(xyz", L"abcdefgh(xyz", kConvInvalidData},
        {"a three-byte lead broken after one", "utf-8", "\xE2\x82(", L"(", kConvInvalidData},
        {"an overlong zero", "utf-8", "a\xC0\x80" "b", Wide(L"a") + wchar_t(0) + L"b", 0},
        {"an encoded surrogate stays one unit", "utf-8", "\xED\xA0\xBDx", Wide(L"\xD83Dx"), 0},
        {"beyond U+10FFFF, kept to 16 bits", "utf-8", "\xF4\x90\x80\x81z", Wide(1, wchar_t(1)) + L"z", 0},
        {"a five-byte sequence, kept to 16 bits", "utf-8", "\xF8\x88\x80\x80\x81z", Wide(1, wchar_t(1)) + L"z", 0},
        {"0xFE and 0xFF count seven", "utf-8", "\xFE\x80\x80\x80\x80\x80\x81" "a", Wide(1, wchar_t(1)) + L"a", 0},
    });
}

TEST(ConverterRuns, TableDecodingOfLeadAndTrailBytes)
{
    RunDecodeCases({
        {"kanji, ASCII and half-width katakana", "shift_jis", Repeat("a\x93\xFA\xB1 ", 6),
         RepeatWide(L"a\u65E5\uFF71 ", 6), 0},
        {"a lead byte before a line end stands alone", "shift_jis", "\x93\r\n", Wide(L"\x0093\r\n"), 0},
        {"a lead byte with a trail byte not in the table", "shift_jis", "\x93 x", Wide(L"\x0093 x"), 0},
        {"a lead byte at the very end", "shift_jis", "ab\x93", Wide(L"ab\x0093"), 0},
        {"a trail byte that is a lead byte itself", "big5", "\xA4\xA4\xA4", Wide(L"\u4E2D\x00A4"), 0},
        {"a charset of single bytes in a lead and trail table", "koi8-r", "\xC1\xC2\r\n", Wide(L"\u0430\u0431\r\n"), 0},
        {"gb2312", "gb2312", "\xD6\xD0\xCE\xC4 abc", Wide(L"\u4E2D\u6587 abc"), 0},
        {"windows-1252 place of the euro sign and an unassigned byte", "iso-8859-1", "\x80\x81\xFF",
         Wide(L"\u20AC\x0081\u00FF"), 0},
        {"us-ascii takes every byte as itself", "us-ascii", "a\xE9\xFF", Wide(L"a\x00E9\x00FF"), 0},
    });
}

// A byte from the smallest lead byte up waits at the end of a piece for what follows it, also one that
// starts no pair in the table (shift_jis's half-width katakana), so each piece gives the same text.
TEST(ConverterRuns, ByteInTheLeadRangeWaitsAtTheEndOfAPiece)
{
    struct Row {
        const char* label;
        const char* first;
        const char* second;
        Wide firstText;
        Wide secondText;
    } rows[] = {
        {"a lead byte", "a\x93", "\xFA" "b", L"a", L"\u65E5b"},
        {"half-width katakana", "a\xB1", "b", L"a", L"\uFF71b"},
        {"a lead byte before a line end", "\x93", "\r\n", L"", L"\x0093\r\n"},
        {"ASCII does not wait", "ab", "c", L"ab", L"c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        int errors = 0;
        Converter* converter = CreateConverter("shift_jis", "unicode", 0, 0, &errors, nullptr);
        ASSERT_NE(converter, nullptr);
        EXPECT_TRUE(Wide(static_cast<const wchar_t*>(ConvertChunk(converter, row.first, false, &errors))) == row.firstText);
        EXPECT_TRUE(Wide(static_cast<const wchar_t*>(ConvertChunk(converter, row.second, true, &errors))) == row.secondText);
        EXPECT_EQ(errors, 0);
        FreeConverter(&converter);
    }
}

// --- encoding from UTF-16 ---

struct EncodeCase {
    const char* label;
    const char* charset;
    Wide units;
    std::string bytes;
    int errors;
};

void RunEncodeCases(const std::vector<EncodeCase>& cases)
{
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Result whole = Convert("unicode", c.charset, Bytes(c.units), {});
        EXPECT_EQ(whole.output, c.bytes);
        EXPECT_EQ(whole.errors, c.errors);
        ExpectSameAtEverySplit("unicode", c.charset, Bytes(c.units), whole);
    }
}

TEST(ConverterRuns, TableEncodingOfOneAndTwoByteCodes)
{
    RunEncodeCases({
        {"kanji, ASCII and half-width katakana", "shift_jis", RepeatWide(L"a\u65E5 \uFF71\r\n", 4),
         Repeat("a\x93\xFA \xB1\r\n", 4), 0},
        {"big5 between ASCII", "big5", L"\u4E2D\u6587 abc \u4E2D", "\xA4\xA4\xA4\xE5 abc \xA4\xA4", 0},
        {"a character the charset lacks is dropped", "iso-8859-1", L"a\u4E00b\u00E9", "ab\xE9", kConvInvalidData},
        {"the euro sign in windows-1252's place", "iso-8859-1", L"5 \u20AC", "5 \x80", 0},
        {"koi8-r", "koi8-r", L"\u0430\u0431 x", "\xC1\xC2 x", 0},
    });
}

TEST(ConverterRuns, Utf8EncodingAcrossStretches)
{
    const Wide a255(255, L'a');
    RunEncodeCases({
        {"a two-byte character after a stretch of ASCII", "utf-8", a255 + L"\u00E4b", std::string(255, 'a') + "\xC3\xA4" "b", 0},
        {"a surrogate pair across two stretches", "utf-8", a255 + L"\xD83D\xDE00" + L"z",
         std::string(255, 'a') + "\xF0\x9F\x98\x80" "z", 0},
        {"Latin stretches", "utf-8", RepeatWide(L"Gr\u00FC\u00DFe ", 80), Repeat("Gr\xC3\xBC\xC3\x9F" "e ", 80), 0},
        {"Cyrillic and CJK together", "utf-8", RepeatWide(L"\u0416 \u65E5", 100), Repeat("\xD0\x96 \xE6\x97\xA5", 100), 0},
        {"a lone low surrogate", "utf-8", L"x\xDC00y", "x\xED\xB0\x80y", 0},
        {"a high surrogate before a plain character", "utf-8", L"\xD83Dx", "\xED\xA0\xBDx", 0},
        {"a high surrogate at the very end", "utf-8", L"ab\xD83D", "ab\xED\xA0\xBD", 0},
    });
}

// Zero bytes and zero units reach the stages through ends that carry a length; the chunk interface
// never sees them.
TEST(ConverterRuns, ZeroBytesAndUnitsInOneCall)
{
    struct Row {
        const char* label;
        const char* from;
        const char* to;
        std::string input;
        int coding;
        std::string output;
    } rows[] = {
        {"a zero byte ends UTF-8 text", "utf-8", "utf-8", std::string("abcdefghij\0klm", 14), 0, ""},
        {"a zero byte ends UTF-8 text before encoding", "utf-8", "iso-8859-1", std::string("abcdefghij\0klm", 14), 0,
         "abcdefghij"},
        {"a zero byte inside the first eight", "utf-8", "iso-8859-1", std::string("abcdefg\0hijklmnopqrstuvwxyz", 27), 0,
         "abcdefg"},
        {"a decoded zero byte ends it too", "utf-8", "iso-8859-1", "abc=00def", kCodingQuotedPrintableText, "abc"},
        {"a zero byte of a table charset decodes as a zero unit", "shift_jis", "utf-8", std::string("\x93\0\xB1z", 4), 0,
         std::string("\xC2\x93\xEF\xBD\xB1z", 6)},
        {"zero units are dropped on the way to UTF-8", "unicode", "utf-8", Bytes(Wide(L"ab\0c\0\u00E4", 6)), 0, "abc\xC3\xA4"},
        {"zero units are dropped on the way to a table", "unicode", "shift_jis", Bytes(Wide(L"a\0\u65E5", 3)), 0,
         "a\x93\xFA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string in = row.input;
        SourceDest source, destination;
        if (IsWideName(row.from))
            SetSourceDestWideBuffer(&source, reinterpret_cast<wchar_t*>(&in[0]), int(in.size() / 2), nullptr);
        else
            SetSourceDestBuffer(&source, &in[0], int(in.size()), nullptr);
        source.transferCoding = row.coding;
        SetSourceDestMemCache(&destination, nullptr, nullptr);
        const int errors = ConvertSourceToDest(&source, &destination, row.from, row.to);
        ASSERT_NE(destination.stagingCache, nullptr);
        const std::string output(reinterpret_cast<const char*>(MemCacheData(destination.stagingCache)),
                                 MemCacheLength(destination.stagingCache));
        DeleteMemCache(destination.stagingCache);
        // Same charset on both sides without codings copies the bytes; the zero byte stops nothing there.
        if (strcmp(row.from, row.to) == 0)
            EXPECT_EQ(output, row.input);
        else
            EXPECT_EQ(output, row.output);
        EXPECT_EQ(errors, 0);
    }
}

// Base64 and quoted-printable bodies get their bytes in the batches of the character-wise runs, since
// their output per piece depends on where their calls fall; long text through them must still come
// back whole.
TEST(ConverterRuns, LongTextThroughTheBodyEncodersRoundTrips)
{
    const Wide text = RepeatWide(L"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600 plain words\r\n", 200);
    for (int coding : {kCodingBase64, kCodingQuotedPrintableText}) {
        for (const char* charset : {"utf-8", "shift_jis"}) {
            SCOPED_TRACE(std::string(charset) + (coding == kCodingBase64 ? " base64" : " quoted-printable"));
            int errors = 0;
            Converter* encoder = CreateConverter("unicode", charset, 0, coding, &errors, nullptr);
            ASSERT_NE(encoder, nullptr);
            const std::string input = Bytes(text) + std::string(2, '\0');
            std::string encoded = static_cast<const char*>(ConvertChunk(encoder, input.data(), false, &errors));
            encoded += static_cast<const char*>(ConvertChunk(encoder, L"", true, &errors));
            FreeConverter(&encoder);
            EXPECT_EQ(errors, strcmp(charset, "shift_jis") == 0 ? kConvInvalidData : 0);  // no emoji in shift_jis
            const Result plain = Convert("unicode", charset, Bytes(text), {});
            int decodeErrors = 0;
            Converter* decoder = CreateConverter(charset, charset, coding, 0, &decodeErrors, nullptr);
            ASSERT_NE(decoder, nullptr);
            std::string decoded = static_cast<const char*>(ConvertChunk(decoder, encoded.c_str(), true, &decodeErrors));
            FreeConverter(&decoder);
            EXPECT_EQ(decoded, plain.output);
            EXPECT_EQ(decodeErrors, 0);
        }
    }
}

} // namespace
