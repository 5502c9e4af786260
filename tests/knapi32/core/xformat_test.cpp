// The extended printf: its conversions, the field format acting on rendered texts, the bounded
// destination and the system error texts.
// Pinned: user locale de_DE ('.' groups thousands, so amounts use ','). Times are local seconds,
// rendered through gmtime, so they do not depend on the time zone; the expected values come from
// Python's calendar.timegm.
#include "core/xformat.h"
#include "core/textroutines.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// 2024-03-05 14:07:09 on the local clock.
constexpr int32_t kMarch5th2024 = 1709647629;
// 1999-12-31 23:59:58.
constexpr int32_t kNewYearsEve1999 = 946684798;
// One day, one hour, one minute and one second.
constexpr int32_t kDayHourMinuteSecond = 90061;

const char kSet = '\xFE';
const char kClear = '\xFA';

// Runs one format through the va_list form into a 2048-byte buffer and checks that the returned
// count equals the length of the text written. Every case that uses this helper therefore also
// checks the return value, and a cut result of -1 would fail here.
std::string Format(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    const int length = VSprintfExtended(buffer, sizeof buffer, format, args);
    va_end(args);
    // An EXPECT rather than an ASSERT, because a fatal assertion cannot return from a function
    // that returns a string; the buffer is still returned, so the caller's comparison also reports
    // the text.
    EXPECT_EQ(length, static_cast<int>(strlen(buffer)));
    return buffer;
}

// Builds the reference text straight from FormatMessageA in the default language, with trailing CR
// and LF removed. When a module is given, its message table is searched as well as the system's. A
// failed lookup gives an empty string.
std::string SystemMessage(DWORD code, HMODULE module = nullptr)
{
    char text[300] = "";
    // IGNORE_INSERTS leaves any %1-style inserts in a message as they are, since no argument array
    // is passed.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    // FormatMessageA returns 0 on failure, and the buffer is reset so that a failure reads as the
    // empty string.
    if (!FormatMessageA(flags, module, code, 0, text, sizeof text, nullptr)) text[0] = '\0';
    std::string s = text;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

} // namespace

// Guard test: the grouped number of 1000 must come out as "1.000", or every expected amount and
// grouped value below is meaningless; the message tells how to run the suite.
TEST(ExtendedFormat, RequiresTheGermanLocale)
{
    char grouped[16];
    ASSERT_STREQ(FormatNumberGrouped(grouped, 1000), "1.000") << "run with LC_ALL=de_DE.UTF-8";
}

// One value each; the expected texts are the library's own formats applied to known values.
TEST(ExtendedFormat, Conversions)
{
    struct Case {
        const char* label;
        const char* format;
        int32_t value;
        std::string expected;
    } cases[] = {
        {"width pads on the left", "%5d|", 42, "   42|"},
        {"'!' leaves 0 empty", "%!d|", 0, "|"},
        {"'!' keeps other values", "%!d|", 7, "7|"},
        {"width still pads an empty 0", "%5!d|", 0, "     |"},
        {"'l' means nothing", "%ld", -5, "-5"},
        {"hex upper", "%X", 0xABCDEF, "ABCDEF"},
        {"hex lower, width", "%8x|", 0xABCDEF, "  abcdef|"},
        {"hex of a negative is unsigned", "%x", -1, "ffffffff"},
        {"character", "%c", 'A', "A"},
        {"grouped", "%tdp", 1234567, "1.234.567"},
        {"grouped is unsigned", "%tdp", -1, "4.294.967.295"},
        {"grouped, padded", "%8tdp|", 1000, "   1.000|"},
        {"amount", "%$", 123456, "1.234,56"},
        {"amount below one", "%$", 5, "0,05"},
        {"negative amount keeps its sign", "%$", -150, "-1,50"},
        {"credit", "%$$", 150, "1,50 H"},
        {"zero is a credit", "%$$", 0, "0,00 H"},
        {"debit", "%$$", -150, "1,50 S"},
        {"largest debit", "%$$", INT32_MIN, "21.474.836,48 S"},
        {"value", "%val", 150, "1,50 H"},
        {"value of 0 writes nothing, not even padding", "[%5val]", 0, "[]"},
        {"IPv4, lowest byte first", "%IP", 0x0100007F, "127.0.0.1"},
        {"bits, width 8", "%8b", 5, std::string(5, kClear) + kSet + kClear + kSet},
        {"bits, width 2", "%2B", 3, std::string(2, kSet)},
        {"bits, all 32", "%b", static_cast<int32_t>(0x80000001u),
         kSet + std::string(30, kClear) + kSet},
        {"bits, left-aligned width", "%-4b", 1, std::string(3, kClear) + kSet},
        {"duration 'Z' drops a blank", "%Z", 59, "0:59"},
        {"duration 'z'", "%z", 59, " 0:59"},
        {"duration 't'", "%t", 59, " 0:59"},
        {"duration with hours", "%z", 3600, " 1:00:00"},
        {"'Z' with hours", "%Z", 3600, "1:00:00"},
        {"duration with days", "%z", kDayHourMinuteSecond, "1  1:01:01"},
        {"time", "%T", kMarch5th2024, "14:07:09"},
        {"short date", "%D", kMarch5th2024, "05.03.24"},
        {"short date of the last century", "%D", kNewYearsEve1999, "31.12.99"},
        {"-1 shows as such", "%D", -1, "-1"},
        {"datum", "%datum", kMarch5th2024, "05.03.24"},
        {"date", "%date|", kMarch5th2024, "05.03.24|"},
        {"td", "%td", kMarch5th2024, "05.03.24  14:07:09"},
        {"tdd", "%tdd", kMarch5th2024, "05.03.2024 14:07:09"},
        {"tdd of 0 is empty, padded", "%3tdd|", 0, "   |"},
        {"DD", "%DD", kMarch5th2024, "05.03.2024"},
        {"ds is upper case", "%ds", kMarch5th2024, "05-MAR-2024"},
        {"dt", "%dt", kMarch5th2024, "14:07:09  05.03.2024"},
        {"dt of 0 is 18 blanks", "%dt|", 0, std::string(18, ' ') + "|"},
        {"dt of the epoch's first second", "%dt", 1, "00:00:01  01.01.1970"},
        {"braced date of 0", "%DT{%Y}", 0, "1970"},
        {"braced date, text follows", "%DT{%d.%m.%Y}!", kMarch5th2024, "05.03.2024!"},
        {"braced date after blanks", "%DT  {%H}", kMarch5th2024, "14"},
        {"braced date, doubled brace skipped", "%DT{%M}}x", kMarch5th2024, "07x"},
        {"%y takes a later year back a century", "%DT{%y}", kMarch5th2024, "24"},
        {"no brace: nothing, the text stays", "%DT x", kMarch5th2024, " x"},
        {"'!' with a braced date still skips the braces", "%!DT{%Y}|", 0, "|"},
        {"unknown conversion takes an argument and pads", "%3q|%d", 9, "   |77"},
        {"keywords are case-sensitive", "%Ip", 5, "p"},
    };
    // Each case gets its value followed by 77, so a 77 in the output shows that the conversion
    // consumed no argument. For example, "%3q|%d" with 9 and 77: the unknown q takes 9 and writes
    // three blanks, and %d then shows 77.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A second argument shows which conversions take one.
        EXPECT_EQ(Format(c.format, c.value, 77), c.expected);
    }
}

TEST(ExtendedFormat, TextsPointersAndArguments)
{
    const char* text = "ab";
    const char* none = nullptr;
    const int32_t amount = 123456;
    const int32_t zero = 0;
    const wchar_t* wide = L"Gr\u00FC\u00DFe \u20AC";
    const wchar_t* noWide = nullptr;

    EXPECT_EQ(Format("%-5s|", text), "ab   |");
    EXPECT_EQ(Format("%10.3s|", "abcdef"), "       abc|");
    EXPECT_EQ(Format("[%s]", none), "[]");
    // The 'p' prefix reads the int32 through the pointer: 123456 is formatted as the amount
    // "1.234,56".
    EXPECT_EQ(Format("%p$", &amount), "1.234,56");
    // "%p!d" with a pointer to 0 leaves its field empty, exactly as '!' does with a plain 0.
    EXPECT_EQ(Format("%pd|%p!d|", &amount, &zero), "123456||");
    EXPECT_EQ(Format("%ps", &text), "ab");
    // ANSI code page 1252 holds the umlauts and the euro sign.
    EXPECT_EQ(Format("%ws|", wide), "Gr\xFC\xDF" "e \x80|");
    // The width applies to the converted text, so two characters in a field of six get four
    // leading blanks.
    EXPECT_EQ(Format("%6ws|", L"ab"), "    ab|");
    EXPECT_EQ(Format("[%ws]", noWide), "[]");
    // Neither takes an argument.
    EXPECT_EQ(Format("%@%d", 7), "@@7");
    // "%%" writes a single '%' and consumes nothing, so 7 goes to the %d.
    EXPECT_EQ(Format("100%%%d", 7), "100%7");
    // Conversions mix freely: -250 as "%$$" is "2,50 S". 0x0101A8C0 read lowest byte first is C0,
    // A8, 01, 01, that is 192.168.1.1.
    EXPECT_EQ(Format("%d %s %$$ %IP", 1, "x", -250, 0x0101A8C0), "1 x 2,50 S 192.168.1.1");
}

// A single %s of 3000 characters is cut by the system formatter to between 1000 and 1025
// characters, yet the '|' after it and the closing NUL still follow. The returned count reaches up
// to the '|'.
TEST(ExtendedFormat, OneConversionIsBoundedBySystemFormatter)
{
    const std::string longText(3000, 'x');
    std::vector<char> buffer(4096, '\xA5');
    const int length = SprintfExtended(buffer.data(), buffer.size(), "%s|", longText.c_str());
    ASSERT_GT(length, 1000);
    EXPECT_LE(length, 1025);
    EXPECT_EQ(buffer[length - 1], '|');
    EXPECT_EQ(buffer[length], '\0');
}

// The size counts the NUL, so the 6 characters of "42-abc" need 7. At 6 the text is cut to 5
// characters and the result is -1. At 0 nothing is written at all, which is why that case checks
// no text.
TEST(ExtendedFormat, DestinationBounds)
{
    struct Case {
        const char* label;
        size_t size;
        int result;
        const char* text;
    } cases[] = {
        {"room to spare", 16, 6, "42-abc"},
        {"exact fit", 7, 6, "42-abc"},
        {"one short", 6, -1, "42-ab"},
        {"room for the NUL only", 1, -1, ""},
        {"no room at all", 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[32];
        memset(buffer, '\xA5', sizeof buffer);
        EXPECT_EQ(SprintfExtended(buffer, c.size, "%d-%s", 42, "abc"), c.result);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        }
        // Every byte from the given size onward must still hold the fill, which proves that
        // nothing is written past the bound.
        for (size_t i = c.size; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], '\xA5') << "byte " << i;
    }
}

// Cutting in the middle of one conversion keeps the part that fits. "x%$" of 123456 with size 4
// keeps the first 3 characters of "x1.234,56", and "%dt" with size 9 keeps the 8-character time
// and drops the date.
TEST(ExtendedFormat, CutInsideConversions)
{
    struct Case {
        const char* label;
        const char* format;
        int32_t value;
        size_t size;
        const char* text;
    } cases[] = {
        {"padding", "%20d", 1, 5, "    "},
        {"amount", "x%$", 123456, 4, "x1."},
        {"keyword", "%dt", kMarch5th2024, 9, "14:07:09"},
        {"literal text after a conversion", "%d-abcdef", 1, 5, "1-ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char buffer[32];
        memset(buffer, '\xA5', sizeof buffer);
        EXPECT_EQ(SprintfExtended(buffer, c.size, c.format, c.value), -1);
        EXPECT_STREQ(buffer, c.text);
        for (size_t i = c.size; i < sizeof buffer; i++) ASSERT_EQ(buffer[i], '\xA5') << "byte " << i;
    }
}

TEST(ExtendedFormat, Errors)
{
    char buffer[16] = "untouched";
    EXPECT_EQ(SprintfExtended(nullptr, 16, "%d", 1), -1);
    EXPECT_EQ(SprintfExtended(buffer, sizeof buffer, nullptr), -1);
    EXPECT_STREQ(buffer, "");
    // A format that ends inside a conversion writes nothing for it.
    EXPECT_EQ(SprintfExtended(buffer, sizeof buffer, "ab%"), 2);
    EXPECT_STREQ(buffer, "ab");
    // "%5p!" runs out of format before any conversion letter, so again only "ab" remains.
    EXPECT_EQ(SprintfExtended(buffer, sizeof buffer, "ab%5p!"), 2);
    EXPECT_STREQ(buffer, "ab");
    // A NULL value pointer reads as 0.
    EXPECT_EQ(SprintfExtended(buffer, sizeof buffer, "%pd|%p!d|", nullptr, nullptr), 3);
    EXPECT_STREQ(buffer, "0||");
}

TEST(ExtendedFormat, TimesThatCannotBeShown)
{
    // gmtime refuses times before 1970.
    EXPECT_EQ(Format("[%D]", -2), "[]");
    // -86400 is one day before the epoch and gives an empty text, yet the width of 5 still pads
    // it.
    EXPECT_EQ(Format("[%5T]", -86400), "[     ]");

    char buffer[8];
    // -1 is a special value and is written as the text "-1" rather than as a date, just as %D
    // shows it.
    EXPECT_EQ(FormatSeconds(buffer, sizeof buffer, "%Y", -1), 1u);
    EXPECT_STREQ(buffer, "-1");
    EXPECT_EQ(FormatSeconds(buffer, sizeof buffer, "%Y", -2), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(FormatSeconds(buffer, sizeof buffer, "%Y", kMarch5th2024), 4u);
    EXPECT_STREQ(buffer, "2024");
    // A text that does not fit leaves the buffer empty, not undefined.
    memset(buffer, 'z', sizeof buffer);
    // "%d.%m.%Y" needs 10 characters plus the NUL, but the buffer holds 8, so the call gives 0.
    // The 'z' fill shows that the buffer is emptied rather than left partly written.
    EXPECT_EQ(FormatSeconds(buffer, sizeof buffer, "%d.%m.%Y", kMarch5th2024), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST(ExtendedFormat, BracedDateWithoutBraceWritesNothing)
{
    // "kept" shows that a position without a brace leaves the buffer unchanged.
    char buffer[30] = "kept";
    const char* position = "  %Y";
    // Only blanks and no brace follow, so the same position comes back.
    EXPECT_EQ(FormatBracedDate(buffer, position, 0), position);
    EXPECT_STREQ(buffer, "kept");
    // A format longer than 39 characters is cut to them, and the position still passes the brace.
    const std::string longFormat = "{" + std::string(45, 'a') + "}rest";
    EXPECT_STREQ(FormatBracedDate(buffer, longFormat.c_str(), 0), "rest");
    EXPECT_STREQ(buffer, "");
}

// Reads one keyword at the cursor, returns its code and advances past it. Longer keywords win over
// their prefixes ("tdp" and "tdd" over "td"). "datum" and "date" share a code. A single letter
// returns its own character, and the empty text returns 0 without moving.
TEST(ExtendedFormat, ReadFormatKeyword)
{
    struct Case {
        const char* label;
        const char* text;
        int code;
        size_t length;
    } cases[] = {
        {"tdp before td", "tdpx", 300, 3}, {"tdd before td", "tdd", 313, 3}, {"td", "td", 304, 2},
        {"dt", "dt", 301, 2},              {"datum", "datum", 302, 5},       {"date", "date", 302, 4},
        {"DT", "DT{", 305, 2},             {"val", "val", 306, 3},           {"IP", "IP", 307, 2},
        {"DD", "DD", 308, 2},              {"ds", "ds", 314, 2},             {"$$", "$$", 315, 2},
        {"ws", "ws", 310, 2},              {"err", "err", 311, 3},           {"xerr", "xerr", 312, 4},
        {"d", "d", 'd', 1},                {"D", "Dx", 'D', 1},              {"x", "xe", 'x', 1},
        {"end", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const char* cursor = c.text;
        EXPECT_EQ(ReadFormatKeyword(&cursor), c.code);
        EXPECT_EQ(static_cast<size_t>(cursor - c.text), c.length);
    }
    // StartsWith is true when the second text begins with the first, and the match is
    // case-sensitive.
    EXPECT_TRUE(StartsWith("td", "tdp"));
    EXPECT_FALSE(StartsWith("TD", "tdp"));
    EXPECT_FALSE(StartsWith("tdp", "td"));
}

TEST(ExtendedFormat, SystemErrorTexts)
{
    // The system's own texts are the reference; a code must have one for the test to mean much.
    const std::string fileNotFound = SystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(fileNotFound.empty());
    // %err writes the system text followed by the code in decimal in parentheses.
    EXPECT_EQ(Format("%err", 2), fileNotFound + " (2)");
    EXPECT_EQ(Format("[%!err]", 0), "[]");
    // No text: the code alone.
    EXPECT_EQ(Format("%err", 0x2000ABCD), " (536914893)");

    char text[300];
    FormatErrorText(text, sizeof text, ERROR_ACCESS_DENIED);
    // Only as many characters as the system text has are compared with it.
    EXPECT_EQ(std::string(text).substr(0, SystemMessage(ERROR_ACCESS_DENIED).size()),
              SystemMessage(ERROR_ACCESS_DENIED));
    // Too small for the text: empty rather than a piece.
    char tiny[4] = "zzz";
    FormatErrorText(tiny, sizeof tiny, ERROR_ACCESS_DENIED);
    EXPECT_STREQ(tiny, "");
}

TEST(ExtendedFormat, NetworkErrorTexts)
{
    // Network codes come from "netmsg.dll" where it exists, else from the system alone.
    const DWORD code = 2102;
    // Loading as a data file maps the module's resources only, which is all that FormatMessageA
    // needs to search its message table.
    HMODULE network = LoadLibraryExA("netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const std::string expected = SystemMessage(code, network);
    // When the module is missing, the expected text comes from the system table alone, the same
    // fallback that %err is expected to use.
    if (network) FreeLibrary(network);
    else std::printf("netmsg.dll is missing: the system's texts stand in\n");
    EXPECT_EQ(Format("%err", code), expected + " (2102)");
    // The module is freed again: a second lookup gives the same.
    EXPECT_EQ(Format("%err", code), expected + " (2102)");
}

TEST(ExtendedFormat, LastErrorIsTheCallersOwn)
{
    const std::string accessDenied = SystemMessage(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(accessDenied.empty());
    // Set before formatting, because %xerr shows the caller's last error (5, ERROR_ACCESS_DENIED)
    // instead of its own argument. The 1234 is still consumed, so %d shows 9.
    SetLastError(ERROR_ACCESS_DENIED);
    // The argument of "xerr" is taken but not shown; the "err" before it changes nothing.
    EXPECT_EQ(Format("%err|%xerr|%d", 2, 1234, 9),
              SystemMessage(ERROR_FILE_NOT_FOUND) + " (2)|" + accessDenied + " (5)|9");
    // Formatting must leave the caller's last error as it was, even though the error lookups
    // inside it could have changed it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ExtendedFormat, BitsAndAddressHelpers)
{
    // Room for all 32 bits plus the NUL.
    char bits[33];
    // 6 is binary 110, so a width of 3 gives two set marks and then one clear mark.
    EXPECT_EQ(std::string(FormatBits("% 3", bits, 6)), std::string(2, kSet) + kClear);
    // Wider than the value: all 32 bits, the field pads the rest.
    EXPECT_EQ(strlen(FormatBits("%40", bits, 0)), 32u);
    char address[16];
    EXPECT_STREQ(FormatIPv4(address, 0xFFFFFFFFu), "255.255.255.255");
    char line[40];
    // The time comes first, then two blanks, then the date with a four-digit year.
    EXPECT_STREQ(FormatTimeDate(line, kNewYearsEve1999), "23:59:58  31.12.1999");
}
