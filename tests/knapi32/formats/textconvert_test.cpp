// The text conversion entry points and the charset exports. The OEM/ANSI cases rely on the tests'
// pinned locale (de_DE: ANSI code page 1252, OEM code page 850).
#include "formats/convert/textconvert.h"
#include "formats/convert/converter.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Holds the texts that Collect receives; the HeaderEncoding test clears it first and then counts
// what the encoder reported through the trace target.
std::vector<std::string> g_lines;

// Keeps only the first variadic argument, read as a C string, and ignores the format, so the test
// compares the reported text rather than a formatted line.
void Collect(void*, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    g_lines.push_back(va_arg(args, const char*));
    va_end(args);
}

// Fails early when the ANSI and OEM code pages are not 1252 and 850, since every byte expectation
// below is written for those two pages.
TEST(TextExports, LocaleIsPinned)
{
    ASSERT_EQ(GetACP(), 1252u);
    ASSERT_EQ(GetOEMCP(), 850u);
}

TEST(TextExports, EuroSignSurvivesAnsiAndOem)
{
    char oem[32];
    // KNAnsiToOem returns its destination on success; the euro byte 0x80 becomes 0x7F in the OEM
    // page and comes back as 0x80 through KNOemToAnsi.
    EXPECT_EQ(KNAnsiToOem("Preis 5 \x80 f\xFCr \xC4pfel", oem), oem);
    EXPECT_STREQ(oem, "Preis 5 \x7F f\x81r \x8Epfel");
    char ansi[32];
    EXPECT_EQ(KNOemToAnsi(oem, ansi), ansi);
    EXPECT_STREQ(ansi, "Preis 5 \x80 f\xFCr \xC4pfel");
    // The same buffer for both.
    char both[] = "\x80\x80 \xE4";
    // Source and destination may be one buffer, because each byte maps to exactly one byte in
    // either direction.
    KNAnsiToOem(both, both);
    EXPECT_STREQ(both, "\x7F\x7F \x84");
    KNOemToAnsi(both, both);
    EXPECT_STREQ(both, "\x80\x80 \xE4");
    // A null source or a null destination makes either call return null instead of a pointer.
    EXPECT_EQ(KNAnsiToOem(nullptr, oem), nullptr);
    EXPECT_EQ(KNOemToAnsi("x", nullptr), nullptr);
}

TEST(TextExports, Utf8Exports)
{
    char out[32] = "untouched";
    // A destination size of 0 still reports success (nonzero) yet writes nothing into the buffer.
    EXPECT_NE(KNAnsiToUtf8("abc", out, 0), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_NE(KNAnsiToUtf8("\x80", out, sizeof out), 0);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    EXPECT_NE(KNAnsiToUtf8("caf\xE9", out, sizeof out), 0);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // "caf" plus a two-byte sequence plus the terminator needs 6 bytes, so 5 bytes of room fail
    // the call with 0.
    EXPECT_EQ(KNAnsiToUtf8("caf\xE9", out, 5), 0);  // cut
    EXPECT_NE(KNOemToUtf8("\x84\x7F", out, sizeof out), 0);
    EXPECT_STREQ(out, "\xC3\xA4\xE2\x82\xAC");
    EXPECT_NE(KNUnicodeToUtf8(L"\u00E4\u65E5", out, sizeof out), 0);
    EXPECT_STREQ(out, "\xC3\xA4\xE6\x97\xA5");

    wchar_t wide[16];
    EXPECT_NE(KNUtf8ToUnicode("\xC3\xA4\xE6\x97\xA5", wide, 16), 0);
    EXPECT_STREQ(wide, L"\u00E4\u65E5");
    // A stray continuation byte fails the call, and the rest of the text is still there.
    EXPECT_EQ(KNUtf8ToUnicode("ab\x80" "cd", wide, 16), 0);
    // After the failure the wide buffer still holds the text with only the stray byte dropped.
    EXPECT_STREQ(wide, L"abcd");
}

TEST(TextConversion, ConvertStringCutsAndConvertsInPlace)
{
    char four[4];
    // The size counts destination bytes including the terminator: 4 bytes hold "abc", and the
    // result is kConvTruncated, not an error.
    EXPECT_EQ(ConvertString(L"abcdef", four, 4, "unicode", "utf-8", nullptr), kConvTruncated);
    EXPECT_STREQ(four, "abc");
    char small[5];
    EXPECT_EQ(ConvertString("abcdef", small, 5, "iso-8859-1", "utf-8", nullptr), kConvTruncated);
    EXPECT_STREQ(small, "abcd");

    char text[16] = "caf\xE9 \x80";
    // The conversion works in place even though the text grows: 4 ASCII bytes, 2 for the accented
    // letter and 3 for the euro make 9 bytes, within the 16 given.
    EXPECT_EQ(ConvertString(text, text, sizeof text, "iso-8859-1", "utf-8", nullptr), 0);
    EXPECT_STREQ(text, "caf\xC3\xA9 \xE2\x82\xAC");
    wchar_t wide[8] = L"\u00E4x";
    EXPECT_EQ(ConvertString(wide, wide, 8, "unicode", "unicode", nullptr), 0);
    EXPECT_STREQ(wide, L"\u00E4x");

    char unused[4] = "abc";
    // A destination size of 0 is rejected with kConvInvalidSourceDest before anything is written,
    // for narrow and wide sources alike.
    EXPECT_EQ(ConvertString("x", unused, 0, "utf-8", "utf-8", nullptr), kConvInvalidSourceDest);
    EXPECT_EQ(ConvertString(L"x", unused, 0, "unicode", "utf-8", nullptr), kConvInvalidSourceDest);
    EXPECT_STREQ(unused, "abc");
}

TEST(TextConversion, Latin1WithoutTables)
{
    char out[16];
    // The length counts 1 byte for ASCII, 2 for another Latin-1 byte and 3 for the euro byte,
    // without the terminator; a null output gives the same count.
    EXPECT_EQ(Utf8LengthOfAnsi("a\xE9\x80"), 1 + 2 + 3);
    EXPECT_EQ(AnsiToUtf8Latin1("a\xE9\x80", nullptr, 0), 6);
    EXPECT_EQ(AnsiToUtf8Latin1("\xE9", out, sizeof out), 2);
    EXPECT_STREQ(out, "\xC3\xA9");
    // The euro sign needs 4 places of room, any other 8-bit byte 3.
    EXPECT_EQ(AnsiToUtf8Latin1("\x80", out, 4), 3);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    // With 3 places the euro is left out entirely: the output is empty and the result is 0.
    EXPECT_EQ(AnsiToUtf8Latin1("\x80", out, 3), 0);
    EXPECT_STREQ(out, "");
    // A character that does not fit together with the terminator ends the conversion, and the
    // result counts only the bytes written: 'a' fits in 3 places, the two-byte letter does not.
    EXPECT_EQ(AnsiToUtf8Latin1("a\xE9", out, 3), 1);
    EXPECT_STREQ(out, "a");
    char same[16] = "\xE4\x80!";
    // In place the text grows from 3 to 6 bytes in the same buffer, so input bytes must still be
    // read correctly after output has begun to overwrite them.
    EXPECT_EQ(AnsiToUtf8Latin1(same, same, sizeof same), 6);
    EXPECT_STREQ(same, "\xC3\xA4\xE2\x82\xAC!");

    // Utf8ToAnsiLatin1 takes no output size and returns the number of bytes written.
    EXPECT_EQ(Utf8ToAnsiLatin1("\xC3\xA9\xE2\x82\xAC", out), 2);
    EXPECT_STREQ(out, "\xE9\x80");
    // Other characters of windows-1252 take their places; characters it lacks become "?".
    EXPECT_EQ(Utf8ToAnsiLatin1("\xE2\x80\x9Cx\xE2\x80\x9D \xC5\x81", out), 5);
    EXPECT_STREQ(out, "\x93x\x94 ?");
    EXPECT_EQ(Utf8ToOemLatin1("\xC3\xA4\xE2\x82\xAC", out), 2);
    EXPECT_STREQ(out, "\x84\x7F");
}

TEST(TextConversion, OemToUtf8LeavesTheCallersTextAlone)
{
    const char original[] = "\x84\x94\x81 \x7F";
    char text[sizeof original];
    memcpy(text, original, sizeof original);
    char out[32];
    // Three two-byte letters, a space and the three-byte euro give 6 + 1 + 3 = 10 bytes.
    EXPECT_EQ(OemToUtf8Latin1(text, out, sizeof out), 10);
    EXPECT_STREQ(out, "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC");
    EXPECT_STREQ(text, original);
}

TEST(TextExports, AvailableCharsets)
{
    KNCharsetInfo rows[40];
    // At most the given count of rows is filled and the number written is returned; a count of 0
    // writes none.
    ASSERT_EQ(KNGetAvailableCharsets(rows, 3), 3);
    EXPECT_STREQ(rows[0].name, "utf-8");
    EXPECT_STREQ(rows[1].name, "us-ascii");
    EXPECT_STREQ(rows[2].name, "iso-8859-1");
    EXPECT_EQ(KNGetAvailableCharsets(rows, 0), 0);
    const char* expected[] = {"utf-8", "us-ascii", "iso-8859-1", "iso-8859-2", "iso-8859-3", "iso-8859-4",
                              "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-9",
                              "iso-8859-15", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
                              "windows-1254", "windows-1255", "windows-1256", "windows-1257", "shift_jis",
                              "iso-2022-jp", "big5", "gb2312", "koi8-r"};
    // With room for 40 the call stops at the 25 charsets it knows, and each row's order is its
    // position plus one.
    ASSERT_EQ(KNGetAvailableCharsets(rows, 40), 25);
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(rows[i].name, expected[i]);
        EXPECT_EQ(rows[i].order, i + 1);
    }
    // A row carries a canonical name besides its listed name.
    EXPECT_STREQ(rows[14].canonicalName, "cp1252");
}

TEST(TextExports, DefaultCharset)
{
    EXPECT_STREQ(KNGetDefaultCharset(), "iso-8859-1");
    struct Row {
        unsigned codePage;
        const char* name;
    } rows[] = {{1250, "iso-8859-2"}, {1251, "iso-8859-5"}, {1257, "iso-8859-4"}, {20127, "us-ascii"},
                {28591, "iso-8859-1"}, {28599, "iso-8859-9"}, {28605, "iso-8859-15"}, {65001, "utf-8"},
                {932, ""}, {28600, ""}};
    char buffer[32];
    // MimeCharsetOfCodePage returns the buffer, holding an empty string for code pages the table
    // lacks, such as 932 and 28600.
    for (const Row& row : rows) EXPECT_STREQ(MimeCharsetOfCodePage(row.codePage, buffer, sizeof buffer), row.name) << row.codePage;
}

TEST(TextConversion, CharsetForAText)
{
    struct Row {
        const char* label;
        const char* utf8;
        const char* preferred;
        const char* charset;  // none: no charset holds the text
    } rows[] = {
        {"german", "Gr\xC3\xBC\xC3\x9F" "e", nullptr, "iso-8859-1"},
        {"german, preferred latin2", "Gr\xC3\xBC\xC3\x9F" "e", "latin2", "iso-8859-2"},
        {"german, preferred that fails", "Gr\xC3\xBC\xC3\x9F" "e", "koi8-r", "iso-8859-1"},
        {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", nullptr, "iso-8859-5"},
        {"cyrillic, preferred", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "csKOI8r", "koi8-r"},
        {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", nullptr, "shift_jis"},
        {"euro", "5 \xE2\x82\xAC", nullptr, "iso-8859-1"},
        {"arabic and hebrew", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A preferred alias is tried first and used when it holds the text; otherwise the normal
        // search runs, and null means no charset holds the text.
        const char* found = FindTextCharset(nullptr, row.utf8, nullptr, row.preferred);
        if (row.charset)
            EXPECT_STREQ(found, row.charset);
        else
            EXPECT_EQ(found, nullptr);
        wchar_t wide[64];
        ASSERT_NE(KNUtf8ToUnicode(row.utf8, wide, 64), 0);
        // GetTextCharset answers the same for the wide form of the text but falls back to "utf-8"
        // where FindTextCharset gives null.
        EXPECT_STREQ(GetTextCharset(wide, row.preferred, nullptr), row.charset ? row.charset : "utf-8");
    }
    EXPECT_EQ(FindTextCharset(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(HeaderEncoding, CharsetsAndCodings)
{
    g_lines.clear();
    TraceTarget trace;
    // Routes the encoder's reports to Collect, so g_lines shows which calls report something.
    InitTraceTarget(&trace, Collect, 0, nullptr);
    const char* canonical = nullptr;
    // Aliases are resolved to the canonical name; the multibyte charsets here get Base64, while
    // latin1 gets quoted-printable.
    EXPECT_EQ(EncodeHeaderCharset(&canonical, "UTF8", &trace), kCodingBase64);
    EXPECT_STREQ(canonical, "utf-8");
    EXPECT_EQ(EncodeHeaderCharset(&canonical, "csISO2022JP", &trace), kCodingBase64);
    EXPECT_STREQ(canonical, "iso-2022-jp");
    EXPECT_EQ(EncodeHeaderCharset(&canonical, "latin1", &trace), kCodingQuotedPrintableText);
    EXPECT_STREQ(canonical, "iso-8859-1");
    EXPECT_TRUE(g_lines.empty());
    // An unknown name is passed through unchanged with quoted-printable coding and reported as
    // exactly one trace line.
    EXPECT_EQ(EncodeHeaderCharset(&canonical, "x-foo", &trace), kCodingQuotedPrintableText);
    EXPECT_STREQ(canonical, "x-foo");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "Encode Header: Unknown Charset x-foo\n");
}

// Runs EncodeHeaderValue into a fresh StrCache and returns its text as a string, freeing the
// cache; the error result goes to errors only when a pointer is given.
std::string HeaderValue(const char* utf8, int coding = 0, const char* charset = nullptr, int* column = nullptr,
                        int* errors = nullptr)
{
    StrCache out;
    InitStrCache(&out, nullptr);
    const int e = EncodeHeaderValue(utf8, &out, column, coding, charset, nullptr);
    if (errors) *errors = e;
    std::string s(StrCacheData(&out), StrCacheLength(&out));
    FreeStrCache(&out);
    return s;
}

TEST(HeaderEncoding, Values)
{
    EXPECT_EQ(HeaderValue("A plain subject"), "A plain subject");
    // Without a charset a non-ASCII text becomes an encoded word in iso-8859-1 with Q coding;
    // naming utf-8 chooses Base64 unless a coding is passed.
    EXPECT_EQ(HeaderValue("Gr\xC3\xBC\xC3\x9F" "e"), "=?iso-8859-1?Q?Gr=FC=DFe?=");
    EXPECT_EQ(HeaderValue("Gr\xC3\xBC\xC3\x9F" "e", 0, "utf-8"), "=?utf-8?B?R3LDvMOfZQ==?=");
    EXPECT_EQ(HeaderValue("Gr\xC3\xBC\xC3\x9F" "e", kCodingQuotedPrintableText, "utf-8"), "=?utf-8?Q?Gr=C3=BC=C3=9Fe?=");
    // "?=" in a plain text would end a word early for a reader: the text becomes a word itself.
    EXPECT_EQ(HeaderValue("a?=b"), "=?iso-8859-1?Q?a=3F=3Db?=");
    // A text that no single charset holds goes out in UTF-8 instead of losing its letters.
    int errors = -1;
    EXPECT_EQ(HeaderValue("\xD8\xB3 \xD7\xA9", 0, nullptr, nullptr, &errors), "=?utf-8?B?2LMg16k=?=");
    // The UTF-8 fallback counts as success, not as an error.
    EXPECT_EQ(errors, 0);
    // Folding of a long plain value, from a preset column.
    int column = 9;
    const std::string folded = HeaderValue("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff gggggggggg",
                                           0, nullptr, &column);
    EXPECT_EQ(folded, "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee ffffffffff\r\n gggggggggg");
    // The fold puts a CRLF and a space before the last word, so the column ends at 11: the space
    // plus ten letters.
    EXPECT_EQ(column, 11);
}

TEST(HeaderEncoding, OemValue)
{
    StrCache out;
    InitStrCache(&out, nullptr);
    // The OEM text is converted before encoding; the space comes out as "_" and the euro as =80 in
    // the Q word, with a result of 0.
    EXPECT_EQ(EncodeOemHeaderValue("Gr\x81\xE1" "e \x7F", &out, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_STREQ(StrCacheData(&out), "=?iso-8859-1?Q?Gr=FC=DFe_=80?=");
    FreeStrCache(&out);
}

} // namespace
