// The converter: chunk-wise conversion against conversion in one call at every split point, the
// charset stages (UTF-8, table charsets, escape-mode charsets, OEM, pass-through), the transfer
// decoders and the pump with its pauses and its ends.
#include "formats/convert/converter.h"
#include "formats/convert/converterstages.h"
#include "formats/convert/transfercoders.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// UTF-16 text as the library hands it back. Bytes and Units count two bytes per unit, which holds
// because wchar_t is 16 bits on Windows.
typedef std::basic_string<wchar_t> Wide;

// Every trace line the library sends through CollectTrace, in order. It is shared by all tests, so
// each TraceCapture empties it on construction and a test sees only its own lines.
std::vector<std::string> g_traces;

void CollectTrace(void*, int, const char* format, ...);

// Pass &target to CreateConverter, then ask Saw whether a line containing a given fragment was
// traced.
struct TraceCapture {
    TraceTarget target;
    TraceCapture()
    {
        g_traces.clear();
        // The target is set up after the list is cleared, so lines from an earlier test can never
        // match.
        InitTraceTarget(&target, CollectTrace, 0, nullptr);
    }
    // Matches a substring, not a whole line, so callers can pass the stable part of a message.
    bool Saw(const std::string& text) const
    {
        for (const std::string& line : g_traces)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

// Receives each trace line the library emits and appends it to g_traces.
void CollectTrace(void*, int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Every line comes with the format "%s": the one argument is the finished line.
    g_traces.push_back(va_arg(args, const char*));
    va_end(args);
}

// Only the name "unicode", compared without regard to case, marks a UTF-16 side. Every other name
// is handled as a byte string, and this choice sets the unit size in ConvertInPieces.
bool IsWideName(const char* name) { return lstrcmpiA(name, "unicode") == 0; }

// The input of a conversion: bytes, or UTF-16 units stored as their bytes.
std::string Bytes(const Wide& text) { return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2); }
// Halves the byte count, so an odd trailing byte is dropped: 5 bytes give 2 units.
Wide Units(const std::string& bytes) { return Wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2); }

// One piece of a conversion to UTF-16, as the text it gives back.
Wide WideChunk(Converter* converter, const char* piece, bool last, int* errors)
{
    // Reads the returned pointer up to its first zero unit, so the chunk result is taken as
    // zero-terminated.
    return Wide(static_cast<const wchar_t*>(ConvertChunk(converter, piece, last, errors)));
}

// errors starts as the code CreateConverter reported and then takes whatever each ConvertChunk
// call writes through its pointer.
struct ChunkResult {
    std::string output;  // bytes, or UTF-16 units as bytes
    int errors = 0;
};

// Feeds the input in the pieces the cut points give (positions in bytes or units), then an empty
// last piece, and joins what comes back.
ChunkResult ConvertInPieces(const char* from, const char* to, const std::string& input, const std::vector<size_t>& cuts,
                            int decode = 0, int encode = 0)
{
    ChunkResult r;
    int errors = 0;
    // A set-up error such as an unknown charset lands in errors and is copied into r.errors before
    // any piece is fed, so it shows up in the result.
    Converter* converter = CreateConverter(from, to, decode, encode, &errors, nullptr);
    EXPECT_NE(converter, nullptr);
    if (!converter) return r;
    r.errors = errors;
    const bool wideIn = IsWideName(from), wideOut = IsWideName(to);
    // Cut points count units for a UTF-16 source: a cut at 3 on wide input falls at byte 6.
    const size_t unit = wideIn ? 2 : 1;
    size_t start = 0;
    std::vector<size_t> points = cuts;
    // The input length is added as the final cut so the loop also feeds the tail. Cuts {2} on
    // "abcde" give the pieces "ab" and "cde", then the empty last piece.
    points.push_back(input.size() / unit);
    // The loop makes one pass more than there are points. That pass, where i equals points.size(),
    // sends an empty piece flagged last so the converter flushes whatever it still holds.
    for (size_t i = 0; i <= points.size(); ++i) {
        const bool last = i == points.size();
        // A cut of 0, or a cut equal to the input length, yields an empty piece that is not last.
        // The split tests use this to check that empty pieces change nothing.
        std::string piece = last ? std::string() : input.substr(start * unit, (points[i] - start) * unit);
        if (!last) start = points[i];
        // ConvertChunk takes no length, so two zero bytes end the piece whether the converter
        // reads bytes or UTF-16 units.
        piece.append(2, '\0');
        const void* out = ConvertChunk(converter, piece.data(), last, &r.errors);
        // Each result is read as a zero-terminated string in the target's unit and stored as
        // bytes, so wide and byte outputs compare alike as std::string.
        if (wideOut)
            r.output += Bytes(Wide(static_cast<const wchar_t*>(out)));
        else
            r.output += static_cast<const char*>(out);
    }
    // FreeConverter takes the pointer's address; the check after it expects the pointer to come
    // back null.
    FreeConverter(&converter);
    EXPECT_EQ(converter, nullptr);
    return r;
}

// With no cuts, the whole input goes in one piece, followed by the empty last piece.
ChunkResult ConvertWhole(const char* from, const char* to, const std::string& input, int decode = 0, int encode = 0)
{
    return ConvertInPieces(from, to, input, {}, decode, encode);
}

std::string Utf8(const Wide& text)
{
    // UTF-8 test input is built with the library's own UTF-16 to UTF-8 stage, so the UTF-8 rows of
    // the encoding test rest on that stage.
    return ConvertWhole("unicode", "utf-8", Bytes(text)).output;
}

// --- chunks against one call ---

struct MultiByteCase {
    // Shown by SCOPED_TRACE; charset is the name passed to CreateConverter and text is the
    // expected UTF-16 content.
    const char* label;
    const char* charset;
    Wide text;
};

// Each text mixes ASCII, CR LF and multibyte characters; the utf-8 case also ends with a surrogate
// pair.
std::vector<MultiByteCase> MultiByteCases()
{
    return {
        {"utf-8", "utf-8", L"Gr\u00FC\u00DFe \u20AC 5, \u65E5\u672C\u8A9E\r\n\u0416\u0438\u0437\u043D\u044C \xD83D\xDE00!"},
        {"iso-2022-jp", "iso-2022-jp", L"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 abc \u00A5100\r\n\u6F22\u5B57"},
        {"shift_jis", "shift_jis", L"\u65E5\u672C\u8A9E \uFF71\uFF72\uFF73 abc\r\n\u30C6\u30B9\u30C8\u3002"},
        {"big5", "big5", L"\u4E2D\u6587\u7E41\u9AD4 abc\r\n\u8CC7\u6599\uFF0C\u6E2C\u8A66"},
    };
}

TEST(ConverterChunks, DecodingGivesTheSameAtEverySplitPoint)
{
    for (const MultiByteCase& c : MultiByteCases()) {
        SCOPED_TRACE(c.label);
        // The bytes come from the library's own encoder and must convert without error; decoding
        // is then checked against them.
        const ChunkResult encoded = ConvertWhole("unicode", c.charset, Bytes(c.text));
        ASSERT_EQ(encoded.errors, 0);
        const std::string& bytes = encoded.output;
        for (const char* to : {"unicode", "utf-8"}) {
            SCOPED_TRACE(to);
            const ChunkResult whole = ConvertWhole(c.charset, to, bytes);
            EXPECT_EQ(whole.errors, 0);
            if (IsWideName(to)) {
                // Only the UTF-16 target is compared with the original text; the UTF-8 target is
                // compared only between whole and split runs.
                EXPECT_TRUE(Units(whole.output) == c.text);
            }
            // cut runs from 0 through bytes.size(), so both the empty first piece and the empty
            // piece before the flush are covered.
            for (size_t cut = 0; cut <= bytes.size(); ++cut) {
                const ChunkResult split = ConvertInPieces(c.charset, to, bytes, {cut});
                ASSERT_EQ(split.output, whole.output) << "split at " << cut;
                ASSERT_EQ(split.errors, whole.errors) << "split at " << cut;
            }
            std::vector<size_t> everyByte;
            // Cuts 1 to size-1 put every byte in its own piece, so each multibyte sequence and
            // escape sequence is cut at every inner position at once.
            for (size_t i = 1; i < bytes.size(); ++i) everyByte.push_back(i);
            EXPECT_EQ(ConvertInPieces(c.charset, to, bytes, everyByte).output, whole.output);
        }
    }
}

TEST(ConverterChunks, EncodingGivesTheSameAtEverySplitPoint)
{
    for (const MultiByteCase& c : MultiByteCases()) {
        SCOPED_TRACE(c.label);
        for (const char* from : {"unicode", "utf-8"}) {
            SCOPED_TRACE(from);
            const std::string input = IsWideName(from) ? Bytes(c.text) : Utf8(c.text);
            // Cuts count units for UTF-16 input, so a surrogate pair gets split, and bytes for
            // UTF-8 input, so cuts fall inside sequences.
            const size_t count = IsWideName(from) ? c.text.size() : input.size();
            const ChunkResult whole = ConvertWhole(from, c.charset, input);
            EXPECT_EQ(whole.errors, 0);
            for (size_t cut = 0; cut <= count; ++cut) {
                const ChunkResult split = ConvertInPieces(from, c.charset, input, {cut});
                ASSERT_EQ(split.output, whole.output) << "split at " << cut;
                ASSERT_EQ(split.errors, whole.errors) << "split at " << cut;
            }
        }
    }
}

TEST(ConverterChunks, TransferDecodingGivesTheSameAtEverySplitPoint)
{
    const std::string text = Utf8(L"Gr\u00FC\u00DFe aus K\u00F6ln, \u65E5\u672C\u8A9E, a=b \u20AC");
    // Includes a soft line break and an encoded equals sign, so cuts fall inside escape triplets
    // and across the break.
    const std::string qp = "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, =E6=97=A5=E6=9C=AC=E8=AA=9E, a=3Db =\r\n=E2=82=AC";
    // A line end sits inside the stream, so the decoder must skip it wherever a cut falls.
    const std::string base64 = "R3LDvMOfZSBhdXMgS8O2bG4sIOaXpeacrOiqniwgYT1i\r\nIOKCrA==";
    struct Row {
        const char* label;
        std::string input;
        int coding;
    } rows[] = {{"quoted-printable", qp, kCodingQuotedPrintableText}, {"base64", base64, kCodingBase64}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const ChunkResult whole = ConvertWhole("utf-8", "unicode", row.input, row.coding);
        EXPECT_EQ(whole.errors, 0);
        // A UTF-8 to UTF-8 run with a decode coding gives back the decoded bytes, which must equal
        // the plain UTF-8 text.
        EXPECT_EQ(ConvertWhole("utf-8", "utf-8", row.input, row.coding).output, text);
        for (size_t cut = 0; cut <= row.input.size(); ++cut)
            ASSERT_EQ(ConvertInPieces("utf-8", "unicode", row.input, {cut}, row.coding).output, whole.output)
                << "split at " << cut;
    }
}

// --- charset stages ---

TEST(ConverterCharsets, Latin1AndWindows1252)
{
    // Both names decode as single bytes; é becomes its two-byte UTF-8 form.
    EXPECT_EQ(ConvertWhole("latin1", "utf-8", "caf\xE9").output, "caf\xC3\xA9");
    // iso-8859-1 decodes with the Windows-1252 mapping here: 0x80 gives the euro sign.
    EXPECT_EQ(ConvertWhole("iso-8859-1", "utf-8", "\x80").output, "\xE2\x82\xAC");
    // A character the target lacks is dropped, not replaced. The text around it stays, and errors
    // reports kConvInvalidData.
    const ChunkResult dropped = ConvertWhole("unicode", "iso-8859-1", Bytes(L"A\u4E00\u00E9"));
    EXPECT_EQ(dropped.output, "A\xE9");
    EXPECT_EQ(dropped.errors, kConvInvalidData);
}

TEST(ConverterCharsets, Utf8InvalidData)
{
    // The trace target is passed only to the converter made further down, whose trace line is
    // checked.
    TraceCapture trace;
    // A stray continuation byte is dropped.
    ChunkResult r = ConvertWhole("utf-8", "unicode", "a\x80z");
    EXPECT_TRUE(Units(r.output) == L"az");
    EXPECT_EQ(r.errors, kConvInvalidData);
    // A lead byte whose sequence is broken loses only itself, not the bytes after it.
    r = ConvertWhole("utf-8", "unicode", "caf\xE9 ok");
    EXPECT_TRUE(Units(r.output) == L"caf ok");
    EXPECT_EQ(r.errors, kConvInvalidData);

    // A sequence cut off at the very end of the text.
    int errors = 0;
    Converter* c = CreateConverter("utf-8", "unicode", 0, 0, &errors, &trace.target);
    ASSERT_NE(c, nullptr);
    // An unfinished sequence in a piece that is not last is held back silently: no output for it
    // and no error.
    ConvertChunk(c, "ab\xE2\x82", false, &errors);
    EXPECT_EQ(errors, 0);
    // The empty last piece flushes the held bytes. Nothing comes out, the error is set, and the
    // trace names the decoding stage.
    EXPECT_TRUE(WideChunk(c, "", true, &errors).empty());
    EXPECT_EQ(errors, kConvInvalidData);
    EXPECT_TRUE(trace.Saw("Charset utf-8: Invalid Data (Convert_To_Unicode_From_UTF8 1)"));
    FreeConverter(&c);
}

TEST(ConverterCharsets, Utf8CharactersBeyondTheBasicPlane)
{
    const std::string utf8 = "\xF0\x9F\x98\x80";  // U+1F600
    const ChunkResult wide = ConvertWhole("utf-8", "unicode", utf8);
    EXPECT_EQ(wide.errors, 0);
    // On the UTF-16 side, a character beyond the basic plane is two units, and it encodes back to
    // the same four bytes.
    EXPECT_TRUE(Units(wide.output) == Wide(L"\xD83D\xDE00"));
    EXPECT_EQ(ConvertWhole("unicode", "utf-8", wide.output).output, utf8);
    // The pair split between two pieces is still one character.
    EXPECT_EQ(ConvertInPieces("unicode", "utf-8", wide.output, {1}).output, utf8);
}

TEST(ConverterCharsets, Iso2022JpEscapeSequences)
{
    // Each run of JIS characters gets an enter and a return escape. The return comes before ASCII
    // and before CR LF, a new enter follows the line end, and the text must end in ASCII.
    const ChunkResult r = ConvertWhole("unicode", "iso-2022-jp", Bytes(L"a\u65E5\u672Cb\u65E5\r\n\u65E5"));
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(r.output, "a\x1B$BF|K\\\x1B(Bb\x1B$BF|\x1B(B\r\n\x1B$BF|\x1B(B");
    // JIS X 0201 Roman for the yen sign.
    EXPECT_EQ(ConvertWhole("unicode", "iso-2022-jp", Bytes(L"\u00A5")).output, "\x1B(J\\\x1B(B");
    // The 1978 enter sequence decodes like the 1983 one.
    EXPECT_TRUE(Units(ConvertWhole("iso-2022-jp", "unicode", "\x1B$@F|\x1B(Bx").output) == L"\u65E5x");
}

// Escape sequences are cut after their first two bytes. Each piece returns only complete
// characters; the held escape bytes never leak into the text.
TEST(ConverterCharsets, Iso2022JpWaitsForASplitEscapeSequence)
{
    int errors = 0;
    Converter* c = CreateConverter("iso-2022-jp", "unicode", 0, 0, &errors, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(WideChunk(c, "x\x1B$", false, &errors) == L"x");
    EXPECT_TRUE(WideChunk(c, "BF|\x1B(", false, &errors) == L"\u65E5");
    EXPECT_TRUE(WideChunk(c, "By", true, &errors) == L"y");
    EXPECT_EQ(errors, 0);
    FreeConverter(&c);
}

TEST(ConverterCharsets, ShiftJisLeadByteWaitsForItsTrailByte)
{
    int errors = 0;
    Converter* c = CreateConverter("shift_jis", "unicode", 0, 0, &errors, nullptr);
    ASSERT_NE(c, nullptr);
    // 0x93FA is U+65E5; the half-width katakana 0xB1 stands alone.
    EXPECT_TRUE(WideChunk(c, "a\x93", false, &errors) == L"a");
    // The trail byte that opens the second piece completes the lead byte held from the first.
    EXPECT_TRUE(WideChunk(c, "\xFA\xB1", true, &errors) == L"\u65E5\uFF71");
    EXPECT_EQ(errors, 0);
    FreeConverter(&c);
}

TEST(ConverterCharsets, LeadByteAtTheEndOfTheTextDecodesAlone)
{
    // With no trail byte left, the lead byte comes out as the unit of the same value. Only the
    // text is checked here, not the error code.
    const ChunkResult r = ConvertWhole("shift_jis", "unicode", "a\x93");
    EXPECT_TRUE(Units(r.output) == Wide(L"a\x93"));
}

TEST(ConverterCharsets, SameCharsetCopiesBytesUnchanged)
{
    const std::string invalid = "\x81\x20\xFF\xFE plain \x93";
    // "sjis" and "shift_jis", and "utf8" and "utf-8", count as the same charset. Their bytes are
    // copied even where they are invalid.
    EXPECT_EQ(ConvertWhole("shift_jis", "sjis", invalid).output, invalid);
    EXPECT_EQ(ConvertWhole("utf-8", "utf8", "\xC3\x28\x80").output, "\xC3\x28\x80");
    const Wide units = L"\xD800 x \xFFFF";
    // A unicode to unicode run keeps even a lone surrogate and U+FFFF.
    EXPECT_TRUE(Units(ConvertWhole("unicode", "unicode", Bytes(units)).output) == units);
}

TEST(ConverterCharsets, OemUsesTheEuroRule)
{
    // Code page 850 under the tests' locale: 0x84 is a-umlaut, 0x7F the library's euro sign.
    EXPECT_TRUE(Units(ConvertWhole("oem", "unicode", "\x84 \x7F").output) == L"\u00E4 \u20AC");
    // The same mapping holds in the other direction.
    EXPECT_EQ(ConvertWhole("unicode", "oem", Bytes(L"\u00E4 \u20AC")).output, "\x84 \x7F");
    // 8bit decodes each byte to the code point of the same value: 0x80 becomes U+0080.
    EXPECT_EQ(ConvertWhole("8bit", "utf-8", "\x80\xE9").output, "\xC2\x80\xC3\xA9");
    // When encoding to 8bit, U+00E9 stays 0xE9 while U+0141 comes out as 0x41, its low byte.
    EXPECT_EQ(ConvertWhole("unicode", "8bit", Bytes(L"\u00E9\u0141")).output, "\xE9\x41");
}

TEST(ConverterCharsets, UnknownCharsetFallsBackToLatin1)
{
    TraceCapture trace;
    int errors = 0;
    // An unknown name still yields a converter; the failure shows only in errors and in the trace.
    Converter* c = CreateConverter("x-foo", "utf-8", 0, 0, &errors, &trace.target);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(errors, kConvCharsetNotFound);
    // The conversion proceeds as Latin-1: 0xE9 becomes its two-byte UTF-8 form.
    EXPECT_STREQ(static_cast<const char*>(ConvertChunk(c, "\xE9", true, &errors)), "\xC3\xA9");
    EXPECT_TRUE(trace.Saw("Charset x-foo not found, use default Charset"));
    FreeConverter(&c);
}

TEST(ConverterCharsets, SwitchToAnInvalidSubtable)
{
    TraceCapture trace;
    int errors = 0;
    Converter* c = CreateConverter("unicode", "iso-2022-jp", 0, 0, &errors, &trace.target);
    ASSERT_NE(c, nullptr);
    // Index 4 is rejected for iso-2022-jp. The call returns false, sets kConvInvalidData and
    // traces the charset and index.
    EXPECT_FALSE(SwitchToCharset(&c->state.destination, 4, &errors));
    EXPECT_EQ(errors, kConvInvalidData);
    EXPECT_TRUE(trace.Saw("Charset iso-2022-jp: Invalid Index (SwitchToCharset 1)"));
    EXPECT_TRUE(SwitchToCharset(&c->state.destination, 1, &errors));
    // A valid switch writes the enter escape of the chosen subtable into the destination's work
    // cache, the same sequence seen in the escape-sequence test above.
    EXPECT_STREQ(StrCacheData(&c->state.destination.work), "\x1B$B");
    FreeConverter(&c);
}

TEST(ConverterChunks, MissingConverter)
{
    int errors = 0;
    // A null converter returns a pointer to an empty string, not null. FreeConverter accepts both
    // a pointer to null and a null pointer.
    EXPECT_EQ(*static_cast<const char*>(ConvertChunk(nullptr, "abc", true, &errors)), 0);
    Converter* none = nullptr;
    FreeConverter(&none);
    FreeConverter(nullptr);
}

// --- transfer decoders ---

TEST(ConverterTransfer, Base64ErrorsAreReported)
{
    TraceCapture trace;
    int errors = 0;
    Converter* c = CreateConverter("utf-8", "utf-8", kCodingBase64, 0, &errors, &trace.target);
    ASSERT_NE(c, nullptr);
    // The space inside the stream is an error: only the group before it is decoded. errors becomes
    // kConvBase64 and the stream error is traced.
    EXPECT_STREQ(static_cast<const char*>(ConvertChunk(c, "YWJj ZGVm", true, &errors)), "abc");
    EXPECT_EQ(errors, kConvBase64);
    EXPECT_TRUE(trace.Saw("Error in Base64 stream"));
    FreeConverter(&c);
}

TEST(ConverterTransfer, QuotedPrintableHeaderText)
{
    // ConvertSourceToDest is driven directly, with a buffer as source and a StrCache as
    // destination.
    SourceDest source, destination;
    StrCache out;
    InitStrCache(&out, nullptr);
    const char text[] = "Gr=FC=DFe_aus_K=F6ln=0D=0Ax";
    SetSourceDestBuffer(&source, const_cast<char*>(text), int(strlen(text)), nullptr);
    source.transferCoding = kCodingQuotedPrintable;
    // Quoted-printable in header mode decodes underscores to spaces. The encoded CR and LF also
    // come out as spaces, as the expected "ln  x" shows.
    source.headerMode = 1;
    SetSourceDestStrCache(&destination, &out, nullptr);
    // The decoded Latin-1 bytes are then converted to UTF-8; a return of 0 means success.
    EXPECT_EQ(ConvertSourceToDest(&source, &destination, "iso-8859-1", "utf-8"), 0);
    EXPECT_STREQ(StrCacheData(&out), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln  x");
    FreeStrCache(&out);
}

TEST(ConverterCharsets, InvalidJisPairsLoseNothingElse)
{
    // The invalid pairs inside JIS mode set the error. The valid pair after them and the ASCII
    // text after the return escape survive.
    const ChunkResult r = ConvertWhole("iso-2022-jp", "unicode", "\x1B$B\x7F\x7F\x7F\x7F" "F|\x1B(Bend");
    EXPECT_EQ(r.errors, kConvInvalidData);
    const Wide text = Units(r.output);
    // find is used so that whatever stands in for the invalid pairs is not pinned down.
    EXPECT_NE(text.find(L"\u65E5end"), Wide::npos);
}

// --- the transfer coders ---

std::string Coded(int (*coder)(StrCache*, int, StrCache*), const std::string& input, std::string* rest = nullptr)
{
    // Runs an encoder on input held in a StrCache. The coder's return must equal the bytes it
    // appended, and any input it did not consume is handed back through rest.
    StrCache in, out;
    InitStrCache(&in, nullptr);
    InitStrCache(&out, nullptr);
    StrCacheSetText(&in, input.data(), int(input.size()));
    const int appended = coder(&in, int(input.size()), &out);
    std::string result(StrCacheData(&out), StrCacheLength(&out));
    EXPECT_EQ(appended, int(result.size()));
    if (rest) rest->assign(StrCacheData(&in), StrCacheLength(&in));
    FreeStrCache(&in);
    FreeStrCache(&out);
    return result;
}

std::string Decoded(int (*decoder)(StrCache*, StrCache*, bool), const std::string& input, bool last,
                    std::string* rest = nullptr)
{
    // The decoder's return value is not checked; rest receives the undecoded tail left in the
    // input cache.
    StrCache in, out;
    InitStrCache(&in, nullptr);
    InitStrCache(&out, nullptr);
    StrCacheSetText(&in, input.data(), int(input.size()));
    decoder(&in, &out, last);
    std::string result(StrCacheData(&out), StrCacheLength(&out));
    if (rest) rest->assign(StrCacheData(&in), StrCacheLength(&in));
    FreeStrCache(&in);
    FreeStrCache(&out);
    return result;
}

// These two adapters fix Base64Encode's last flag so it fits the pointer type Coded takes.
int Base64Last(StrCache* in, int n, StrCache* out) { return Base64Encode(in, n, out, true); }
int Base64NotLast(StrCache* in, int n, StrCache* out) { return Base64Encode(in, n, out, false); }

TEST(TransferCoders, Encoders)
{
    // The strict variant encodes line ends too, while the text variant keeps CR LF and encodes ESC
    // and high bytes.
    EXPECT_EQ(Coded(QpEncodeStrict, "a=b\r\n"), "a=3Db=0D=0A");
    EXPECT_EQ(Coded(QpEncodeText, "a=b\r\n\x1B\xE9"), "a=3Db\r\n=1B=E9");
    // Q encoding turns space into underscore, encodes '=', '?' and '_', and leaves !*+-/ as they
    // are.
    EXPECT_EQ(Coded(QEncode, "a b=c!*+-/?_"), "a_b=3Dc!*+-/=3F=5F");
    std::string rest;
    // A piece that is not last is encoded only in whole three-byte groups. "ab" is held entirely,
    // and "abcd" yields one group with "d" left.
    EXPECT_EQ(Coded(Base64NotLast, "ab", &rest), "");
    EXPECT_EQ(rest, "ab");
    EXPECT_EQ(Coded(Base64NotLast, "abcd", &rest), "YWJj");
    EXPECT_EQ(rest, "d");
    // The last piece is padded: "ab" becomes one group ending in '='.
    EXPECT_EQ(Coded(Base64Last, "ab", &rest), "YWI=");
    EXPECT_EQ(rest, "");
    // The length comes from std::string, so a zero byte is encoded like any other.
    EXPECT_EQ(Coded(Base64Last, std::string("\0\xFF", 2)), "AP8=");
}

TEST(TransferCoders, QuotedPrintableDecoding)
{
    std::string rest;
    // Whitespace before a line end is removed.
    EXPECT_EQ(Decoded(QpDecode, "abc  \r\n", false), "abc\r\n");
    // An escape cut at the end of a piece that is not last stays in the input for the next piece.
    EXPECT_EQ(Decoded(QpDecode, "x=4", false, &rest), "x");
    EXPECT_EQ(rest, "=4");
    // Trailing whitespace is held too, since a line end in the next piece would remove it; in the
    // last piece it is kept.
    EXPECT_EQ(Decoded(QpDecode, "x \t", false, &rest), "x");
    EXPECT_EQ(rest, " \t");
    EXPECT_EQ(Decoded(QpDecode, "x \t", true), "x \t");
    // Lower-case hex is accepted, while an invalid escape "=ZZ" is dropped whole.
    EXPECT_EQ(Decoded(QpDecode, "=C3=a9=ZZ!", true), "\xC3\xA9!");
    // A soft line break takes one line end; a blank line after it stays.
    EXPECT_EQ(Decoded(QpDecode, "abc=\r\n\r\ndef=\ng", true), "abc\r\ndefg");
    // Q decoding maps '_' and the encoded CR and LF to spaces and holds a cut escape like
    // QpDecode.
    EXPECT_EQ(Decoded(QDecode, "Gr=FC=DFe_=0D=0Ax=4", false, &rest), "Gr\xFC\xDF" "e   x");
    EXPECT_EQ(rest, "=4");
    // In the last piece the cut escape is dropped and nothing is left in the input.
    EXPECT_EQ(Decoded(QDecode, "x=4", true, &rest), "x");
    EXPECT_EQ(rest, "");
}

TEST(TransferCoders, Base64Decoding)
{
    StrCache in, out;
    InitStrCache(&in, nullptr);
    InitStrCache(&out, nullptr);
    // Starts as true so the first call is seen to reset it to false.
    bool invalid = true;
    // A length of -1 takes the text up to its zero terminator.
    StrCacheSetText(&in, "YWI=", -1);
    // A complete padded group decodes fully even when the piece is not last.
    Base64Decode(&in, &out, false, &invalid);
    EXPECT_STREQ(StrCacheData(&out), "ab");
    EXPECT_FALSE(invalid);
    StrCacheClear(&out);
    // A line end inside a group marks the stream invalid. Nothing is output, and the input is
    // consumed.
    StrCacheSetText(&in, "YW\r\nI=", -1);
    Base64Decode(&in, &out, false, &invalid);
    EXPECT_STREQ(StrCacheData(&out), "");
    EXPECT_TRUE(invalid);
    EXPECT_EQ(StrCacheLength(&in), 0);
    // A group cut by the end of a piece waits; padding inside a stream starts a new group.
    StrCacheSetText(&in, "YWJjZG", -1);
    Base64Decode(&in, &out, false, &invalid);
    EXPECT_STREQ(StrCacheData(&out), "abc");
    EXPECT_STREQ(StrCacheData(&in), "ZG");
    // Appending to the held "ZG" lets the group finish; the padding then closes "de", and "YQ=="
    // decodes as a fresh group.
    StrCacheAppend(&in, "U=YQ==", -1);
    Base64Decode(&in, &out, true, &invalid);
    EXPECT_STREQ(StrCacheData(&out), "abcdea");
    FreeStrCache(&in);
    FreeStrCache(&out);
}

// --- the pump and its ends ---

struct Recorder {
    // Each accepted write is recorded in order. refuseAfter of -1 never refuses; n of 0 or more
    // refuses once n writes are recorded, so 0 refuses the first.
    std::vector<std::string> writes;
    int refuseAfter = -1;
};

// Writes take their bytes from the destination's data cache. Other operations succeed, and a
// return of 0 reports a failed write.
int RecordWrites(SourceDest* end, int op)
{
    Recorder* r = static_cast<Recorder*>(end->owner);
    if (op == kWriteBytes) {
        if (r->refuseAfter >= 0 && int(r->writes.size()) >= r->refuseAfter) return 0;
        r->writes.push_back(std::string(reinterpret_cast<const char*>(MemCacheData(end->dataCache)),
                                        MemCacheLength(end->dataCache)));
    }
    return 1;
}

TEST(ConverterPump, RefusedWriteStopsWithError)
{
    Recorder recorder;
    recorder.refuseAfter = 0;
    SourceDest source, destination;
    const char text[] = "abc";
    SetSourceDestBuffer(&source, const_cast<char*>(text), 3, nullptr);
    SetSourceDestCallback(&destination, RecordWrites, nullptr, &recorder);
    // A refused write ends the run with kConvWriteFailed.
    EXPECT_EQ(ConvertSourceToDest(&source, &destination, "utf-8", "utf-8"), kConvWriteFailed);
    recorder.refuseAfter = -1;
    // Both ends are set up again before the second run.
    SetSourceDestBuffer(&source, const_cast<char*>(text), 3, nullptr);
    SetSourceDestCallback(&destination, RecordWrites, nullptr, &recorder);
    EXPECT_EQ(ConvertSourceToDest(&source, &destination, "utf-8", "utf-8"), 0);
    // The whole three-byte input arrives in one write, and destination.total counts its 3 bytes.
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(recorder.writes[0], "abc");
    EXPECT_EQ(destination.total, 3);
}

// A source that hands out the same piece a number of times.
struct Repeater {
    // The number of reads still to serve.
    int left;
};

int RepeatPiece(SourceDest* end, int op)
{
    Repeater* r = static_cast<Repeater*>(end->owner);
    // A read after the count runs out, or any other operation, returns 0, which ends the input.
    if (op != kReadBytes || r->left == 0) return 0;
    --r->left;
    MemCacheAppend(end->dataCache, "x", 1);
    return 1;
}

// Times a whole run of passes single-byte reads into a dummy destination and returns the elapsed
// milliseconds.
double PumpMilliseconds(int pauseLevel, int passes)
{
    Repeater repeater{passes};
    SourceDest source, destination;
    SetSourceDestCallback(&source, RepeatPiece, nullptr, &repeater);
    source.pauseLevel = pauseLevel;
    InitSourceDest(&destination, nullptr);
    destination.kind = kSourceDestDummy;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConvertSourceToDest(&source, &destination, "utf-8", "iso-8859-1"), 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(ConverterPump, PauseLevelsSetThePausePeriod)
{
    struct Row {
        int source, destination, period;
    } rows[] = {{0, 0, 0}, {1, 0, 100}, {0, 10, 1}, {3, 8, 10}, {12, 0, 1}, {5, -1, 20}};
    for (const Row& row : rows) {
        // Labels the row as source times 100 plus destination: row {3, 8} shows as 308.
        SCOPED_TRACE(row.source * 100 + row.destination);
        SourceDest source, destination;
        InitSourceDest(&source, nullptr);
        InitSourceDest(&destination, nullptr);
        source.kind = destination.kind = kSourceDestChunk;
        source.pauseLevel = row.source;
        destination.pauseLevel = row.destination;
        ConversionState state;
        int errors = 0;
        ASSERT_TRUE(InitConverter(&state, &errors, &source, &destination, "utf-8", "utf-8"));
        EXPECT_EQ(state.pausePeriod, row.period);
        FreeConversionState(&errors, &state);
    }
    // Level 10 sleeps after every pass, so 20 passes take at least 200 ms.
    EXPECT_GE(PumpMilliseconds(10, 20), 190.0);
}

TEST(ConverterPump, InvalidDestinationStopsTheSetUp)
{
    SourceDest source, destination;
    const char text[] = "abc";
    SetSourceDestBuffer(&source, const_cast<char*>(text), 3, nullptr);
    InitSourceDest(&destination, nullptr);
    // An unknown kind makes the set-up fail with kConvInvalidSourceDest before any conversion.
    destination.kind = 99;
    EXPECT_EQ(ConvertSourceToDest(&source, &destination, "utf-8", "utf-8"), kConvInvalidSourceDest);
}

TEST(ConverterPump, StagesChosenForTheEnds)
{
    struct Row {
        const char* label;
        const char* from;
        const char* to;
        int decode, encode, header, lineLength;
        ToUnicodeStage toUnicode;
        FromUnicodeStage fromUnicode;
        TransferStage encoder;
    } rows[] = {
        {"same bytes", "utf-8", "utf-8", 0, 0, 0, 0, PassThroughStage, PassThroughOutStage, PlainBodyStage},
        {"same, decoded", "utf-8", "utf-8", 16, 0, 0, 0, PassThroughDecodedStage, PassThroughOutStage, PlainBodyStage},
        {"same, wrapped", "utf-8", "utf-8", 0, 0, 0, 60, PassThroughStage, PassThroughEncodeStage, WrapBodyStage},
        {"same, q words", "utf-8", "utf-8", 0, 4, 1, 76, Utf8DecodeStage, Utf8EncodeStage, QWordHeaderStage},
        {"oem", "oem", "unicode", 0, 0, 0, 0, OemDecodeStage, UnicodeDestStage, PlainBodyStage},
        {"8bit", "8bit", "oem", 0, 0, 1, 0, EightBitDecodeStage, OemEncodeStage, PlainHeaderStage},
        {"tables", "big5", "8bit", 0, 16, 0, 76, CharsetDecodeStage, EightBitEncodeStage, Base64BodyStage},
        {"unicode", "unicode", "koi8-r", 0, 8, 0, 76, UnicodeSourceStage, CharsetEncodeStage, QuotedPrintableBodyStage},
        {"b words", "unicode", "utf-8", 0, 16, 1, 76, UnicodeSourceStage, Utf8EncodeStage, BWordHeaderStage},
        {"folded", "unicode", "utf-8", 0, 0, 1, 76, UnicodeSourceStage, Utf8EncodeStage, FoldHeaderStage},
    };
    // Each row builds two chunk ends with the given transfer codings, header mode and line length,
    // then compares the stage pointers InitConverter picks.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SourceDest source, destination;
        InitSourceDest(&source, nullptr);
        InitSourceDest(&destination, nullptr);
        source.kind = destination.kind = kSourceDestChunk;
        source.transferCoding = row.decode;
        destination.transferCoding = row.encode;
        destination.headerMode = uint8_t(row.header);
        destination.lineLength = row.lineLength;
        ConversionState state;
        int errors = 0;
        ASSERT_TRUE(InitConverter(&state, &errors, &source, &destination, row.from, row.to));
        EXPECT_TRUE(state.source.toUnicode == row.toUnicode);
        EXPECT_TRUE(state.destination.fromUnicode == row.fromUnicode);
        // The transfer stage is checked only when the destination side is kSideDestBytes.
        if (state.destination.sideCode == kSideDestBytes) {
            EXPECT_TRUE(state.destination.transfer == row.encoder);
        }
        // For these chunk ends the writer is WriteOutput in every row.
        EXPECT_TRUE(state.writer == WriteOutput);
        FreeConversionState(&errors, &state);
    }
}

} // namespace
