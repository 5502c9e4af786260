// The handheld's own file formats: quoted texts, hive files, property data and calendar arithmetic.
#include "dates.h"
#include "hivefile.h"
#include "props.h"
#include "textcodec.h"
#include <gtest/gtest.h>

using namespace handheld;

// Each case is quoted and unquoted again, and the text must come back exactly, including a zero
// character, unpaired surrogates and control characters. The quoted form must also hold no line
// end, so it can sit on one line of the line-based files.
TEST(QuotedText, EveryTextComesBackUnchanged)
{
    const struct {
        const char* label;
        std::wstring text;
    } cases[] = {
        {"empty", L""},
        {"plain", L"Orlenta Quillet"},
        {"quotes and backslashes", L"say \"hi\" \\ C:\\path\\"},
        {"line ends and tabs", L"a\r\nb\tc\n"},
        {"zero character inside", std::wstring(L"a\0b", 3)},
        {"umlauts and euro", L"Gr\u00FC\u00DFe \u20AC"},
        {"pair of surrogates", L"\U0001F600"},
        {"lone high surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x"},
        {"lone low surrogate at the end", L"x" + std::wstring(1, static_cast<wchar_t>(0xDC01))},
        {"control characters", std::wstring(L"\x01\x1F\x7F", 3)},
    };
    for (const auto& c : cases) {
        std::string quoted = QuoteText(c.text);
        EXPECT_EQ(std::string::npos, quoted.find('\n')) << c.label;
        size_t pos = 0;
        std::wstring back;
        ASSERT_TRUE(UnquoteText(quoted, pos, &back)) << c.label << ": " << quoted;
        EXPECT_EQ(c.text, back) << c.label;
        // pos must stop right after the quoted text, so UnquoteText consumes the whole quoted form
        // and nothing past it.
        EXPECT_EQ(quoted.size(), pos) << c.label;
    }
}

TEST(QuotedText, DamagedTextsAreRefused)
{
    for (const char* bad : {"\"open", "\"bad escape \\q\"", "\"short \\u12\"", "no quote", "\"ends in \\"}) {
        size_t pos = 0;
        std::wstring text;
        EXPECT_FALSE(UnquoteText(bad, pos, &text)) << bad;
    }
}

TEST(Tokens, WordsAndQuotedTexts)
{
    std::vector<Token> t;
    // Runs of spaces and the trailing carriage return only separate tokens and add none, so this
    // line gives exactly four: a word, a quoted text, the word 4, and d1.
    ASSERT_TRUE(Tokenize("value \"a b\" 4  d1\r", &t));
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ("value", t[0].word);
    EXPECT_TRUE(t[1].quoted);
    EXPECT_EQ(L"a b", t[1].text);
    EXPECT_EQ("d1", t[3].word);
}

TEST(Numbers, RangeIsChecked)
{
    int64_t v;
    // Both ends of the signed 64-bit range parse. One past the top and a 20-digit number are
    // refused, as are trailing letters and a sign with no digits.
    EXPECT_TRUE(ParseInt64("-9223372036854775808", &v));
    EXPECT_EQ(INT64_MIN, v);
    EXPECT_TRUE(ParseInt64("9223372036854775807", &v));
    EXPECT_FALSE(ParseInt64("9223372036854775808", &v));
    EXPECT_FALSE(ParseInt64("99999999999999999999", &v));
    EXPECT_FALSE(ParseInt64("12a", &v));
    EXPECT_FALSE(ParseInt64("-", &v));
}

// Formats a root key and a settings key to text and parses it back. Every value must return with
// the same name, type and exact bytes, including those whose bytes don't fit their type's readable
// form.
TEST(HiveFile, RoundTripKeepsTypesAndBytes)
{
    HiveData hive;
    RegKey root;
    // The root key has an empty path and an unnamed value, and it must come back first with its
    // path still empty.
    root.values.push_back({L"", 1, std::string("r\0\0\0", 4)});
    RegKey settings;
    settings.path = L"Software\\Zarvo\\Orlenta Quillet\\Settings";
    settings.values.push_back({L"eMailInbox", 4, std::string("\x01\0\0\0", 4)});
    settings.values.push_back({L"LastServer", 1, std::string("S\0R\0V\0\0\0", 8)});
    // A text with a zero inside and one without its terminator are kept as bytes.
    settings.values.push_back({L"Two texts", 1, std::string("a\0\0\0b\0\0\0", 8)});
    settings.values.push_back({L"Unterminated", 1, std::string("a\0", 2)});
    settings.values.push_back({L"Odd DWORD", 4, std::string("\x01\x02", 2)});
    settings.values.push_back({L"Blob \"quoted\"", 3, std::string("\0\xff\x10", 3)});
    settings.values.push_back({L"Empty", 3, std::string()});
    hive.keys = {root, settings};

    std::string text = FormatHive(hive);
    HiveData back;
    size_t bad = 99;
    ASSERT_TRUE(ParseHive(text, &back, &bad)) << text;
    ASSERT_EQ(2u, back.keys.size());
    EXPECT_EQ(L"", back.keys[0].path);
    EXPECT_EQ(settings.path, back.keys[1].path);
    ASSERT_EQ(settings.values.size(), back.keys[1].values.size());
    for (size_t i = 0; i < settings.values.size(); ++i) {
        EXPECT_EQ(settings.values[i].name, back.keys[1].values[i].name);
        EXPECT_EQ(settings.values[i].type, back.keys[1].values[i].type);
        EXPECT_EQ(settings.values[i].data, back.keys[1].values[i].data) << i;
    }
    // Bytes that fit their type get a readable form: the four bytes of type 4 become d1, and the
    // terminated two-byte text of type 1 becomes the quoted SRV.
    EXPECT_NE(std::string::npos, text.find("value \"eMailInbox\" 4 d1\n"));
    EXPECT_NE(std::string::npos, text.find("value \"LastServer\" 1 \"SRV\"\n"));
}

TEST(HiveFile, DamagedFilesTellTheLine)
{
    const struct {
        const char* text;
        size_t line;
    } cases[] = {
        {"wrong header\n", 1},
        {"handheld-registry 1\nvalue \"a\" 4 d1\n", 2},  // a value before any key
        {"handheld-registry 1\nkey \"a\"\nvalue \"b\" 4 d4294967296\n", 3},
        {"handheld-registry 1\nkey \"a\"\nvalue \"b\" 3 x0\n", 3},
        {"handheld-registry 1\nkey \"a\"\n\nbogus\n", 4},
        {"handheld-registry 1\nkey \"unclosed\n", 2},
    };
    // Among these faults, d4294967296 is 2^32, one more than 32 bits can hold, and x0 is refused
    // as type 3 data.
    for (const auto& c : cases) {
        HiveData hive;
        size_t bad = 0;
        EXPECT_FALSE(ParseHive(c.text, &hive, &bad)) << c.text;
        EXPECT_EQ(c.line, bad) << c.text;
    }
}

// Each value is formatted, must form exactly one token, and is parsed back under the same tag,
// which tells ParsePropData what it holds. All four fields must then match.
TEST(PropData, EveryKeptTypeComesBack)
{
    // 949998.125 has a fraction of 1/8, which a double holds exactly, so exact equality works
    // after the text round trip. The all-ones DeliveryTime is -1 as int64 and exercises the full
    // 64-bit width.
    const PropValue values[] = {
        PropValue::Number(0x00170003, -5),
        PropValue::Number(tag::HasAttach, 1),
        PropValue::Number(tag::DeliveryTime, static_cast<int64_t>(0xFFFFFFFFFFFFFFFFull)),
        PropValue::Real(0x12340005, 949998.125),
        PropValue::Text(tag::Subject, L"Betreff \"x\"\r\n"),
        PropValue::Bytes(tag::EntryId, std::string("\0\1\2\xff", 4)),
        PropValue::Bytes(0x1234001E, "ansi"),
    };
    for (const PropValue& v : values) {
        std::vector<Token> t;
        ASSERT_TRUE(Tokenize(FormatPropData(v), &t));
        ASSERT_EQ(1u, t.size());
        PropValue back;
        ASSERT_TRUE(ParsePropData(v.tag, t[0], &back)) << std::hex << v.tag;
        EXPECT_EQ(v.number, back.number);
        EXPECT_EQ(v.real, back.real);
        EXPECT_EQ(v.text, back.text);
        EXPECT_EQ(v.bytes, back.bytes);
    }
}

// Set keeps one value per identifier: the second number under 0x00170003 replaces the first, so
// two values remain and Find returns the later one.
TEST(PropList, OneValuePerIdentifier)
{
    PropList props;
    props.Set(PropValue::Number(0x00170003, 1));
    props.Set(PropValue::Text(tag::Subject, L"a"));
    props.Set(PropValue::Number(0x00170003, 2));
    ASSERT_EQ(2u, props.Values().size());
    EXPECT_EQ(2, props.Find(0x00170003)->number);
    // The same identifier with another type replaces it too; a look-up by the old tag then misses.
    props.Set(PropValue::Number(0x00370003, 7));
    // Subject shares identifier 0x0037 with 0x00370003, so the number replaced it, and the look-up
    // by Subject's tag now finds nothing.
    EXPECT_EQ(nullptr, props.Find(tag::Subject));
    EXPECT_EQ(7, props.FindId(0x0037)->number);
}

// Each calendar time is checked against its OLE date (days since 1899-12-30, zero in the first
// case) and its file time, and both must turn back into the same time. For example, 1970-03-07 is
// 65 days after 1970-01-01, so its OLE date is 25569 + 65 = 25634, and its file time is larger by
// 65 × 86400 × 10^7 = 56160000000000.
TEST(Dates, OleDatesAndFileTimes)
{
    const struct {
        CalendarTime t;
        double ole;
        uint64_t fileTime;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0}, 0.0, 94353120000000000ull}, // before 1900: no calendar date from OLE
        {{1970, 1, 1, 0, 0, 0}, 25569.0, 116444736000000000ull},
        {{1970, 3, 7, 0, 0, 0}, 25634.0, 116500896000000000ull},
        {{2000, 2, 29, 12, 0, 0}, 36585.5, 125962992000000000ull},
        {{2024, 5, 1, 14, 30, 0}, 45413.0 + 14.5 / 24, 133590474000000000ull},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.ole, OleDateFrom(c.t)) << FormatCalendarTime(c.t);
        EXPECT_EQ(c.fileTime, FileTimeFrom(c.t)) << FormatCalendarTime(c.t);
        CalendarTime back;
        ASSERT_TRUE(FileTimeParts(c.fileTime, &back));
        EXPECT_EQ(FormatCalendarTime(c.t), FormatCalendarTime(back));
        // Only times from 1900 on are turned back from their OLE date.
        if (c.t.year >= 1900) {
            ASSERT_TRUE(OleDateParts(c.ole, &back));
            EXPECT_EQ(FormatCalendarTime(c.t), FormatCalendarTime(back));
        }
    }
    // Pocket Outlook's "no date" is the first of January 4501.
    CalendarTime t;
    ASSERT_TRUE(OleDateParts(949998.0, &t));
    EXPECT_EQ("4501-01-01 00:00:00", FormatCalendarTime(t));
}
