// The converter's line encoders (wrapping, folding, quoted-printable, Base64, encoded words) and its
// writers (dot stuffing, line limit, tail copy), through whole conversions into a text cache.
#include "formats/convert/converter.h"
#include "formats/convert/converterstages.h"
#include "formats/convert/transfercoders.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Bundles the destination options one conversion needs; Convert copies every field onto the
// destination unchanged, and the tests rely on the zero and false defaults to leave wrapping,
// folding, coding, stuffing and the line limit off.
struct Settings {
    int coding = 0;
    bool header = false;
    int lineLength = 0;
    int column = 0;
    bool dotStuffing = false;
    int maximumLines = 0;
    bool normalise = false;
};

// What one conversion left behind: the output bytes, the converter's return value, and the
// destination's column and line count as they stood after the call, so a test can check where a
// following write would start.
struct Encoded {
    std::string text;
    int errors = 0;
    int column = 0;
    int lineCount = 0;
};

Encoded Convert(const std::string& input, const char* from, const char* to, const Settings& s)
{
    // A fresh buffer source, cache destination and cache per call, so no state carries over from
    // one case to the next.
    SourceDest source, destination;
    StrCache out;
    InitStrCache(&out, nullptr);
    // The size is passed as an int, so inputs must fit in one.
    SetSourceDestBuffer(&source, const_cast<char*>(input.c_str()), int(input.size()), nullptr);
    SetSourceDestStrCache(&destination, &out, nullptr);
    destination.transferCoding = s.coding;
    destination.headerMode = s.header;
    destination.lineLength = s.lineLength;
    destination.column = s.column;
    destination.dotStuffing = s.dotStuffing;
    destination.maximumLines = s.maximumLines;
    destination.normaliseLineEnds = s.normalise;
    Encoded e;
    e.errors = ConvertSourceToDest(&source, &destination, from, to);
    // The bytes are copied out before FreeStrCache releases the cache below; assigning with a
    // length also keeps any zero bytes.
    e.text.assign(StrCacheData(&out), StrCacheLength(&out));
    // Column and line count are read back from the destination after the conversion, which is
    // where the converter leaves them.
    e.column = destination.column;
    e.lineCount = destination.lineCount;
    FreeStrCache(&out);
    return e;
}

Encoded Encode(const std::string& utf8, const char* charset, const Settings& s)
{
    // Every test text is written as UTF-8; only the target charset changes between cases.
    return Convert(utf8, "utf-8", charset, s);
}

// Splits only at CRLF, so a lone LF stays inside its line. The piece after the last CRLF is always
// added: "a\r\n" gives {"a", ""} and an empty text gives one empty string.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each round resumes two bytes past the CRLF it found.
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(text.substr(start, pos - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Decodes one RFC 2047 word with the library's own decoders; the charset name comes back too.
std::string DecodeWord(const std::string& word, std::string* charset)
{
    EXPECT_EQ(word.substr(0, 2), "=?");
    EXPECT_EQ(word.substr(word.size() - 2), "?=");
    // q1 ends the charset name and q2 ends the coding letter. The encoded text runs from q2 + 1 up
    // to the closing "?=", which is size - q2 - 3 bytes: for "=?utf-8?B?w6Q=?=" (16 bytes, q2 = 9)
    // that is the 4 bytes "w6Q=".
    const size_t q1 = word.find('?', 2), q2 = word.find('?', q1 + 1);
    *charset = word.substr(2, q1 - 2);
    const char kind = word[q1 + 1];
    StrCache in, out;
    InitStrCache(&in, nullptr);
    InitStrCache(&out, nullptr);
    StrCacheSetText(&in, word.c_str() + q2 + 1, int(word.size() - q2 - 3));
    bool invalid = false;
    // Only the letter B selects Base64; any other letter is handed to QDecode.
    if (kind == 'B')
        Base64Decode(&in, &out, true, &invalid);
    else
        QDecode(&in, &out, true);
    // Only the Base64 path can set invalid, so for Q words this check always passes.
    EXPECT_FALSE(invalid);
    std::string decoded(StrCacheData(&out), StrCacheLength(&out));
    FreeStrCache(&in);
    FreeStrCache(&out);
    return decoded;
}

// One long line that mixes ASCII with multi-byte UTF-8 sequences of several lengths, so any wrap
// or encoded-word split has to land between characters.
const std::string kGerman =
    "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln: \xC3\x84pfel, Birnen und Pflaumen f\xC3\xBCr 5 \xE2\x82\xAC das Kilo, "
    "dazu \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E und \xF0\x9F\x98\x80 am Ende der langen Zeile";

// --- plain text ---

TEST(LineEncoders, WrapBreaksAtTheLastBlankOrAtTheLength)
{
    Settings s;
    s.lineLength = 76;
    const std::string hundred(100, 'x');
    // A hundred bytes with no blank: the break falls at exactly 76, and the last 24 bytes go on
    // the second line.
    EXPECT_EQ(Encode(hundred, "utf-8", s).text, std::string(76, 'x') + "\r\n" + std::string(24, 'x'));
    s.lineLength = 5;
    const Encoded e = Encode("aaa bbb", "utf-8", s);
    // With a limit of 5, the blank stays at the end of the first line and the break goes after it.
    EXPECT_EQ(e.text, "aaa \r\nbbb");
    // The column counts the bytes written since the last inserted break: "bbb" gives 3.
    EXPECT_EQ(e.column, 3);
    // A line end starts the count again.
    EXPECT_EQ(Encode("abc\ndefg hi", "utf-8", s).text, "abc\ndefg \r\nhi");
}

TEST(LineEncoders, FoldHeaderAtBlanks)
{
    Settings s;
    s.header = true;
    s.lineLength = 76;
    std::string value;
    // Words are added until there are at least 90 bytes; the resize then cuts the text to exactly
    // 90, so the last word may be cut short.
    for (int i = 0; value.size() < 90; ++i) value += "word" + std::to_string(i) + " ";
    value.resize(90);
    const Encoded e = Encode(value, "utf-8", s);
    const std::vector<std::string> lines = Lines(e.text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[0].size(), 76u);
    // A fold puts CRLF in front of a blank. The continuation line therefore starts with exactly
    // one blank, and joining the lines gives back the value unchanged.
    EXPECT_EQ(lines[1][0], ' ');
    EXPECT_NE(lines[1][1], ' ');
    EXPECT_EQ(lines[0] + lines[1], value);
    EXPECT_EQ(value.substr(lines[0].size(), 1), " ");
    // Every word here is at most seven bytes with its blank, so a first line of 70 bytes or more
    // shows that no earlier blank was used.
    EXPECT_GT(lines[0].size() + 6, 75u);  // folded at the last blank before the limit
    // After folding, the column is the length of the continuation line, including its leading
    // blank.
    EXPECT_EQ(e.column, int(lines[1].size()));
    // Line ends of a header value become blanks.
    s.lineLength = 0;
    // CR and LF each become a blank, so one CRLF turns into two blanks. A line length of 0 keeps
    // everything on one line.
    EXPECT_EQ(Encode("a\r\nb", "utf-8", s).text, "a  b");
}

TEST(LineEncoders, FoldStartsAtThePresetColumn)
{
    Settings s;
    s.header = true;
    s.lineLength = 20;
    s.column = 9;  // after "Subject: "
    // Starting at column 9, "one two" ends at column 16. Adding " three" would reach 22, past 20,
    // so the fold goes before that blank.
    EXPECT_EQ(Encode("one two three", "utf-8", s).text, "one two\r\n three");
}

TEST(LineEncoders, LineEndNormalisation)
{
    Settings s;
    s.normalise = true;
    // Each lone LF becomes CRLF, and a CR directly before CRLF adds no second line end. The two
    // LFs at the end give two CRLFs.
    EXPECT_EQ(Encode("a\nb\r\r\nc\n\n", "utf-8", s).text, "a\r\nb\r\nc\r\n\r\n");
    s.lineLength = 40;
    // Wrapping at 40 leaves the normalised line ends as they are.
    EXPECT_EQ(Encode("a\nb\r\r\nc", "utf-8", s).text, "a\r\nb\r\nc");
}

// --- quoted-printable ---

TEST(LineEncoders, QuotedPrintableProtectsTrailingBlanks)
{
    Settings s;
    s.coding = kCodingQuotedPrintableText;
    s.lineLength = 76;
    // A blank just before CRLF is written as =20, so it cannot be lost at the end of the line.
    EXPECT_EQ(Encode("x \r\n", "utf-8", s).text, "x=20\r\n");
    EXPECT_EQ(Encode("x\t\r\ny", "utf-8", s).text, "x=09\r\ny");
    // The equals sign itself, bytes above 0x7F and control bytes are escaped. A blank inside the
    // line stays literal.
    EXPECT_EQ(Encode("a=b \xC3\xA9\x1B", "utf-8", s).text, "a=3Db =C3=A9=1B");
    // A blank at the very end is protected too.
    EXPECT_EQ(Encode("end ", "utf-8", s).text, "end=20");
}

TEST(LineEncoders, StrictQuotedPrintableKeepsOnlyCrLfAsLineBreak)
{
    Settings s;
    s.coding = kCodingQuotedPrintable;
    s.lineLength = 76;
    // In the strict coding, a lone LF or a lone CR is data and is escaped. Only CRLF stays a real
    // line break, and a tab inside a line is escaped as well.
    EXPECT_EQ(Encode("a\nb", "utf-8", s).text, "a=0Ab");
    EXPECT_EQ(Encode("a\rb", "utf-8", s).text, "a=0Db");
    EXPECT_EQ(Encode("a\r\nb\tc", "utf-8", s).text, "a\r\nb=09c");
}

TEST(LineEncoders, QuotedPrintableSoftBreaksKeepLinesShort)
{
    Settings s;
    s.coding = kCodingQuotedPrintableText;
    s.lineLength = 76;
    std::string text;
    // Twelve copies; the copies at 0, 3, 6 and 9 end in CRLF and the others in a blank, which
    // gives very long lines. The 200-letter run with its blank before CRLF forces soft breaks
    // where there is no blank and tests the protection of a trailing blank.
    for (int i = 0; i < 12; ++i) text += kGerman + (i % 3 ? " " : "\r\n");
    text += std::string(200, 'z') + " \r\n";
    const Encoded e = Encode(text, "utf-8", s);
    EXPECT_EQ(e.errors, 0);
    std::string decoded;
    for (const std::string& line : Lines(e.text)) {
        // The limit of 76 includes the "=" of each soft break.
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
    }
    StrCache in, out;
    InitStrCache(&in, nullptr);
    InitStrCache(&out, nullptr);
    StrCacheSetText(&in, e.text.c_str(), int(e.text.size()));
    // The decoder is called twice on the same caches, first with false and then with true.
    // Together the two calls must restore the input byte for byte, with the soft breaks removed.
    QpDecode(&in, &out, false);
    QpDecode(&in, &out, true);
    EXPECT_EQ(std::string(StrCacheData(&out), StrCacheLength(&out)), text);
    FreeStrCache(&in);
    FreeStrCache(&out);
}

// --- Base64 ---

TEST(LineEncoders, Base64BodyLinesOfTheLineLength)
{
    Settings s;
    s.coding = kCodingBase64;
    s.lineLength = 76;
    std::string body;
    // 200 bytes encode to ceil(200 / 3) * 4 = 268 characters, which is 3 * 76 + 40. That gives
    // three full lines and a last line of 40.
    for (int i = 0; i < 200; ++i) body += char('A' + i % 26);
    const Encoded e = Encode(body, "utf-8", s);
    const std::vector<std::string> lines = Lines(e.text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 76u);
    EXPECT_EQ(lines[1].size(), 76u);
    EXPECT_EQ(lines[2].size(), 76u);
    EXPECT_EQ(lines[3].size(), 40u);
    // No CRLF follows the last line, so the column stays at its 40 characters.
    EXPECT_EQ(e.column, 40);
    // The converter's chunk interface gives the same lines.
    int errors = 0;
    Converter* c = CreateConverter("utf-8", "utf-8", 0, kCodingBase64, &errors, nullptr);
    ASSERT_NE(c, nullptr);
    // A first chunk of 77 bytes is neither a multiple of 3 nor one line's worth of input, so a
    // partial group has to carry over into the second call. That second call, with true, is the
    // last one.
    std::string chunked = static_cast<const char*>(ConvertChunk(c, body.substr(0, 77).c_str(), false, &errors));
    chunked += static_cast<const char*>(ConvertChunk(c, body.substr(77).c_str(), true, &errors));
    EXPECT_EQ(chunked, e.text);
    FreeConverter(&c);
}

// --- encoded words ---

void CheckWords(const std::string& text, const std::string& input, const char* charsetName, char kind)
{
    const std::vector<std::string> lines = Lines(text);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The limit of 76 includes the leading blank of a continuation line.
        EXPECT_LT(lines[i].size(), 76u);
        std::string word = lines[i];
        if (i > 0) {
            // Every line after the first must begin with the folding blank, which is removed
            // before the word is decoded.
            ASSERT_EQ(word[0], ' ');
            word = word.substr(1);
        }
        // Each word has to name the requested charset and coding letter.
        const std::string start = std::string("=?") + charsetName + "?" + kind + "?";
        EXPECT_EQ(word.substr(0, start.size()), start);
        std::string charset;
        const std::string decoded = DecodeWord(word, &charset);
        // Every word holds whole characters: it converts alone without an error.
        int errors = 0;
        Converter* c = CreateConverter(charset.c_str(), "unicode", 0, 0, &errors, nullptr);
        ASSERT_NE(c, nullptr);
        const std::wstring wide = static_cast<const wchar_t*>(ConvertChunk(c, decoded.c_str(), true, &errors));
        EXPECT_EQ(errors, 0);
        FreeConverter(&c);
        // The word goes through wide text back to UTF-8 and is appended. The joined result must
        // equal the input, so no byte is lost or added between words, and the folding blanks add
        // nothing.
        c = CreateConverter("unicode", "utf-8", 0, 0, &errors, nullptr);
        ASSERT_NE(c, nullptr);
        joined += static_cast<const char*>(ConvertChunk(c, wide.c_str(), true, &errors));
        FreeConverter(&c);
    }
    EXPECT_EQ(joined, input);
}

TEST(LineEncoders, QWordsHoldWholeCharacters)
{
    Settings s;
    s.coding = kCodingQuotedPrintableText;
    s.header = true;
    s.lineLength = 76;
    const Encoded e = Encode(kGerman, "utf-8", s);
    EXPECT_EQ(e.errors, 0);
    // kGerman is far longer than 76 bytes, so it must be spread over at least three words.
    EXPECT_GT(Lines(e.text).size(), 2u);
    CheckWords(e.text, kGerman, "utf-8", 'Q');
}

TEST(LineEncoders, BWordsHoldWholeCharacters)
{
    Settings s;
    s.coding = kCodingBase64;
    s.header = true;
    s.lineLength = 76;
    const Encoded e = Encode(kGerman, "utf-8", s);
    EXPECT_EQ(e.errors, 0);
    EXPECT_GT(Lines(e.text).size(), 2u);
    CheckWords(e.text, kGerman, "utf-8", 'B');
}

TEST(LineEncoders, Iso2022JpWordsEachStandAlone)
{
    const std::string japanese =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D abc "
        "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"
        "\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99";
    // The same text goes through both codings, each traced separately.
    for (int coding : {kCodingQuotedPrintableText, kCodingBase64}) {
        SCOPED_TRACE(coding);
        Settings s;
        s.coding = coding;
        s.header = true;
        s.lineLength = 76;
        const Encoded e = Encode(japanese, "iso-2022-jp", s);
        EXPECT_EQ(e.errors, 0);
        EXPECT_GT(Lines(e.text).size(), 1u);
        CheckWords(e.text, japanese, "iso-2022-jp", coding == kCodingBase64 ? 'B' : 'Q');
        for (const std::string& line : Lines(e.text)) {
            std::string charset;
            // The folding blank is removed here the same way CheckWords does it.
            const std::string decoded = DecodeWord(line[0] == ' ' ? line.substr(1) : line, &charset);
            // Each word ends in ASCII: its last escape sequence is the one back to ASCII.
            const size_t escape = decoded.rfind('\x1B');
            // A word whose decoded bytes contain no escape, such as one holding only ASCII, is not
            // checked.
            if (escape != std::string::npos) {
                EXPECT_EQ(decoded.substr(escape, 3), "\x1B(B") << line;
            }
        }
    }
}

TEST(LineEncoders, QWordStartsAfterThePresetColumn)
{
    Settings s;
    s.coding = kCodingQuotedPrintableText;
    s.header = true;
    s.lineLength = 76;
    s.column = 9;
    const Encoded e = Encode("Gr\xC3\xBC\xC3\x9F" "e", "iso-8859-1", s);
    // The word is 26 bytes long, and 9 + 26 = 35 fits within 76, so no fold is made before it.
    EXPECT_EQ(e.text, "=?iso-8859-1?Q?Gr=FC=DFe?=");
    // The preset column counts too: 9 + 26 gives 35.
    EXPECT_EQ(e.column, 9 + int(e.text.size()));
}

// --- writers ---

TEST(LineWriters, DotStuffing)
{
    Settings s;
    s.dotStuffing = true;
    const Encoded e = Encode(".hidden\r\n.\r\nplain\r\n\r\n.end", "utf-8", s);
    // Each line that starts with a dot gets a second one, including a line of a single dot and a
    // last line with no CRLF.
    EXPECT_EQ(e.text, "..hidden\r\n..\r\nplain\r\n\r\n..end");
    // The input has four CRLFs; the last line, which has none, is not counted.
    EXPECT_EQ(e.lineCount, 4);
}

TEST(LineWriters, LineLimitEndsTheConversionWithoutError)
{
    Settings s;
    s.maximumLines = 2;
    const Encoded e = Encode("one\r\ntwo\r\nthree\r\nfour", "utf-8", s);
    // Output stops right after the second CRLF; the remaining lines are dropped and the conversion
    // still returns 0.
    EXPECT_EQ(e.text, "one\r\ntwo\r\n");
    EXPECT_EQ(e.errors, 0);
}

TEST(LineWriters, LineLimitWithDotStuffingStuffsEveryDotLine)
{
    struct Row {
        const char* label;
        bool stuffing;
        const char* input;
        const char* output;
    } rows[] = {
        {"dots only", true, "..\r\n", "...\r\n"},
        {"dot and text", true, ".x\r\n", "..x\r\n"},
        {"text and dot", true, "x.\r\n", "x.\r\n"},
        {"unstuffed", false, "..\r\n.x\r\n", "..\r\n.x\r\n"},
        {"rest", true, "a\r\n.b", "a\r\n..b"},
    };
    // A limit of 5 puts the limiting writer in the path without ever reaching it. Only a dot at
    // the start of a line is doubled, the limit adds no dots by itself, and an unterminated last
    // line is still stuffed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Settings s;
        s.maximumLines = 5;
        s.dotStuffing = row.stuffing;
        EXPECT_EQ(Encode(row.input, "utf-8", s).text, row.output);
    }
    // A line of dots counts as one line.
    Settings s;
    s.maximumLines = 1;
    // Stuffing is off here, so ".." is copied as it is, and "next" falls past the limit of one
    // line.
    EXPECT_EQ(Encode("..\r\nnext\r\n", "utf-8", s).text, "..\r\n");
}

TEST(LineWriters, TailCacheKeepsTheLastBytesWritten)
{
    SourceDest source, destination;
    StrCache out, tail;
    InitStrCache(&out, nullptr);
    InitStrCache(&tail, nullptr);
    std::string input(3000, 'a');
    input += "the end";
    SetSourceDestBuffer(&source, const_cast<char*>(input.c_str()), int(input.size()), nullptr);
    SetSourceDestStrCache(&destination, &out, nullptr);
    destination.tailCache = &tail;
    // The tail should keep only the last 5 bytes written, out of an output of several thousand.
    destination.tailLength = 5;
    EXPECT_EQ(ConvertSourceToDest(&source, &destination, "utf-8", "iso-8859-1"), 0);
    // The last five bytes of "the end" are "e end".
    EXPECT_STREQ(StrCacheData(&tail), "e end");
    // The input is ASCII, so its size in ISO-8859-1 is the same: total counts all 3007 bytes, not
    // just the tail.
    EXPECT_EQ(destination.total, int(input.size()));
    FreeStrCache(&out);
    FreeStrCache(&tail);
}

} // namespace
