// Path and string routines: server paths and UNC, path pieces, token copying, the OEM upper case,
// wildcards on both sides and number grouping.
#include "core/textroutines.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {
// A null of type const char*, so the null-argument calls below pass a char pointer rather than
// nullptr_t.
const char* const kNull = nullptr;

// A destination with a guard behind the room the result should need.
struct Buffer {
    // Room bytes for the result plus 8 guard bytes, all 0xA5; only the 8 past room are checked, so
    // writing even one byte beyond the expected length is caught.
    explicit Buffer(size_t room) : bytes(room + 8, '\xA5'), room(room) {}
    char* data() { return bytes.data(); }
    bool guardIntact() const
    {
        for (size_t i = room; i < bytes.size(); i++)
            if (bytes[i] != '\xA5') return false;
        return true;
    }
    std::vector<char> bytes;
    size_t room;
};
} // namespace

TEST(RuntimePaths, ServerPathToUnc)
{
    struct Case {
        const char* label;
        const char* source;
        const char* unc;
    } cases[] = {
        {"server and path", "srv:data\\x", "\\\\srv\\data\\x"},
        {"server and volume", "srv\\vol:data", "\\\\srv\\vol\\data"},
        {"slashes become backslashes, no doubled one", "srv:/a/b", "\\\\srv\\a\\b"},
        {"slashes before the colon too", "srv/vol:x/y", "\\\\srv\\vol\\x\\y"},
        {"colon at the end", "srv:", "\\\\srv\\"},
        {"drive letter stays", "C:\\dir", "C:\\dir"},
        {"drive-relative path stays", "C:dir/x", "C:dir/x"},
        {"UNC stays", "\\\\srv\\x", "\\\\srv\\x"},
        {"no colon stays, slashes too", "dir/file", "dir/file"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Room is exactly the expected length plus the terminator, so any extra byte lands in the
        // guard.
        Buffer out(strlen(c.unc) + 1);
        ServerPathToUnc(c.source, out.data());
        EXPECT_STREQ(out.data(), c.unc);
        EXPECT_TRUE(out.guardIntact());

        // In place the output can be longer than its input: "srv:data\x" has 10 characters and
        // becomes 12 with the leading two backslashes, so the routine must not overwrite source it
        // has not read yet.
        char inPlace[64];
        strcpy(inPlace, c.source);
        ServerPathToUnc(inPlace, inPlace);
        EXPECT_STREQ(inPlace, c.unc);
    }
}

TEST(RuntimePaths, ServerPathToUncTakesLongPaths)
{
    // Longer than any fixed working copy: the whole path converts and nothing is overrun.
    std::string source = "server:";
    // Builds a 435-character source: "server:" is 7, sixty "folder/" add 420 and "file.txt" 8.
    for (int i = 0; i < 60; i++) source += "folder/";
    source += "file.txt";
    std::string expected = "\\\\server\\";
    for (int i = 0; i < 60; i++) expected += "folder\\";
    expected += "file.txt";
    Buffer out(expected.size() + 1);
    ServerPathToUnc(source.c_str(), out.data());
    EXPECT_EQ(std::string(out.data()), expected);
    EXPECT_TRUE(out.guardIntact());
}

TEST(RuntimePaths, UncToServerPath)
{
    struct Case {
        const char* label;
        const char* source;
        const char* serverPath;
    } cases[] = {
        {"server only", "\\\\srv", "srv"},
        {"server and share, no colon", "\\\\srv\\share", "srv\\share"},
        {"share and path", "\\\\srv\\share\\a\\b", "srv\\share:a\\b"},
        {"slashes separate too; the rest stays", "\\\\srv/share/a/b", "srv\\share:a/b"},
        {"trailing backslash of the share", "\\\\srv\\share\\", "srv\\share:"},
        {"drive path stays", "C:\\x", "C:\\x"},
        {"single backslash stays", "\\x\\y", "\\x\\y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char out[64];
        // No guard here; 64 bytes cover every case in the table.
        UncToServerPath(c.source, out);
        EXPECT_STREQ(out, c.serverPath);
        char inPlace[64];
        strcpy(inPlace, c.source);
        UncToServerPath(inPlace, inPlace);
        EXPECT_STREQ(inPlace, c.serverPath);
    }
}

TEST(RuntimePaths, ServerPathRoundTrip)
{
    // Only the server-and-volume form comes back unchanged: "srv:data\x" would become
    // "\\srv\data\x" and then "srv\data:x", since the reverse conversion puts the colon after the
    // share.
    for (const char* path : {"srv\\vol:a\\b", "srv\\vol:"}) {
        SCOPED_TRACE(path);
        char unc[64], back[64];
        ServerPathToUnc(path, unc);
        UncToServerPath(unc, back);
        EXPECT_STREQ(back, path);
    }
}

TEST(RuntimePaths, NullArguments)
{
    // Filled first to show that a null source empties the destination rather than leaving it
    // alone.
    char out[8] = "keep";
    ServerPathToUnc(nullptr, out);
    EXPECT_STREQ(out, "");
    strcpy(out, "keep");
    UncToServerPath(nullptr, out);
    EXPECT_STREQ(out, "");
    // A null destination must be tolerated; nothing is checked but that each call returns.
    ServerPathToUnc("srv:x", nullptr);
    UncToServerPath("\\\\srv\\x", nullptr);
}

TEST(RuntimePaths, AppendPath)
{
    struct Case {
        const char* label;
        const char* source;
        const char* part;
        const char* result;
    } cases[] = {
        {"separator added", "C:\\dir", "file", "C:\\dir\\file"},
        {"separator not doubled", "C:\\dir\\", "file", "C:\\dir\\file"},
        {"one leading backslash of the part dropped", "C:\\dir", "\\file", "C:\\dir\\file"},
        {"only one dropped", "C:\\dir\\", "\\\\x", "C:\\dir\\\\x"},
        {"empty source", "", "file", "\\file"},
        {"empty part", "C:\\dir", "", "C:\\dir\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char out[64];
        // Returns the destination; a backslash is inserted only when the source does not already
        // end in one, and an empty source still gets it, giving "\file".
        EXPECT_EQ(AppendPath(out, c.source, c.part), out);
        EXPECT_STREQ(out, c.result);
        char inPlace[64];
        strcpy(inPlace, c.source);
        // Source and destination are the same buffer here.
        AppendPath(inPlace, inPlace, c.part);
        EXPECT_STREQ(inPlace, c.result);
    }
}

TEST(RuntimePaths, AddTrailingBackslash)
{
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {{"", "\\"}, {"a", "a\\"}, {"a\\", "a\\"}, {"a/", "a/\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        char path[8];
        strcpy(path, c.before);
        EXPECT_EQ(AddTrailingBackslash(path), path);
        EXPECT_STREQ(path, c.after);
    }
}

TEST(RuntimePaths, DirectoryAndFilePart)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:\\dir", "file.txt"},
        {"C:\\file", "C:", "file"},
        {"srv:file", "srv", "file"},
        {"a/b\\c", "a/b", "c"},
        {"a\\b/c", "a\\b", "c"},
        {"file", "file", "file"},
        {"\\file", "\\file", "\\file"}, // a separator at index 0 does not count
        {"\\\\srv", "\\", "srv"},
        {"dir\\", "dir", ""},
        {"", "", ""},
    };
    // The split is at the last backslash, slash or colon after index 0; with none, the whole path
    // is both parts, and "\\srv" splits at index 1 into "\" and "srv".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char out[64];
        EXPECT_EQ(GetDirectoryPart(out, c.path), out);
        EXPECT_STREQ(out, c.directory);
        EXPECT_EQ(GetFilePart(out, c.path), out);
        EXPECT_STREQ(out, c.file);
        // Both parts must also come out right when the destination is the source buffer itself.
        strcpy(out, c.path);
        EXPECT_STREQ(GetFilePart(out, out), c.file);
        strcpy(out, c.path);
        EXPECT_STREQ(GetDirectoryPart(out, out), c.directory);
    }
}

TEST(RuntimePaths, Extensions)
{
    struct Case {
        const char* path;
        const char* extension; // what FindExtension points at
        const char* changed;   // with "doc"
        const char* removed;   // with ""
        const char* numbered;  // with 7
    } cases[] = {
        {"file.txt", ".txt", "file.doc", "file", "file.007"},
        {"file", "", "file.doc", "file", "file.007"},
        {"file.tar.gz", ".gz", "file.tar.doc", "file.tar", "file.tar.007"},
        {"dir.x\\file", "", "dir.x\\file.doc", "dir.x\\file", "dir.x\\file.007"},
        {"dir.x/file", "", "dir.x/file.doc", "dir.x/file", "dir.x/file.007"},
        {"dir\\file.", ".", "dir\\file.doc", "dir\\file", "dir\\file.007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Points at the last dot of the file name, or at the terminator when the name has none; a
        // dot in a directory such as "dir.x\file" is ignored.
        const char* found = FindExtension(c.path);
        EXPECT_STREQ(found, c.extension);
        // The result points into c.path itself, running to its end, not to a copy.
        EXPECT_EQ(found + strlen(found), c.path + strlen(c.path));
        char out[64];
        // The dot is added if missing, so "doc" and ".doc" agree; "" and null both remove the
        // extension together with its dot, and "dir\file." loses its bare dot.
        EXPECT_EQ(ChangeExtension(out, c.path, "doc"), out);
        EXPECT_STREQ(out, c.changed);
        EXPECT_STREQ(ChangeExtension(out, c.path, ".doc"), c.changed);
        EXPECT_STREQ(ChangeExtension(out, c.path, ""), c.removed);
        EXPECT_STREQ(ChangeExtension(out, c.path, nullptr), c.removed);
        // Digits are zero-padded to at least three: 7 gives ".007", while 1234 in the last check
        // keeps all four as ".1234".
        EXPECT_STREQ(SetNumberedExtension(out, c.path, 7), c.numbered);
        strcpy(out, c.path);
        EXPECT_STREQ(ChangeExtension(out, out, "doc"), c.changed);
    }
    char out[64];
    EXPECT_STREQ(SetNumberedExtension(out, "job.JOB", 1234), "job.1234");
}

TEST(RuntimeStrings, SearchRoutines)
{
    const char* text = "  key = value;; next";
    // Offsets: the first '=' sits at 6; with no match FindAnyOf gives the terminator, not null.
    EXPECT_EQ(FindAnyOf(text, "=;"), text + 6);
    EXPECT_EQ(FindAnyOf(text, "#"), text + strlen(text));
    EXPECT_EQ(SkipAnyOf(text, " k"), text + 3);
    EXPECT_EQ(SkipAnyOf(text, ""), text);
    // From 'v' at 8, the field "value" is passed, then the whole run ";; " up to 'n' at 16; on the
    // last field the result is its terminator.
    EXPECT_EQ(SkipToNextField(text + 8, "; "), text + 16);
    const char* last = "last";
    EXPECT_EQ(SkipToNextField(last, ";"), last + 4);
    EXPECT_EQ(SkipSpaces(text), text + 2);
    EXPECT_EQ(SkipSpaces("\tx")[0], '\t'); // blanks only
    // Each search routine answers a null string with null.
    EXPECT_EQ(FindAnyOf(kNull, ";"), nullptr);
    EXPECT_EQ(SkipAnyOf(kNull, ";"), nullptr);
    EXPECT_EQ(SkipToNextField(kNull, ";"), nullptr);
    EXPECT_EQ(SkipSpaces(kNull), nullptr);
}

TEST(RuntimeStrings, CopyRoutines)
{
    struct Case {
        const char* label;
        // All three copy into the first argument and return the source position where copying
        // stopped.
        const char* (*copy)(char*, const char*, const char*);
        const char* source;
        const char* set;
        const char* copied;
        int stop; // offset in the source of the result
    } cases[] = {
        {"until: key of a pair", CopyUntilAny, "key=value", "=", "key", 3},
        {"until: no separator", CopyUntilAny, "plain", ",;", "plain", 5},
        {"until: separator first", CopyUntilAny, ";x", ",;", "", 0},
        {"while: leading digits", CopyWhileAny, "2024-03", "0123456789", "2024", 4},
        {"while: none", CopyWhileAny, "x1", "0123456789", "", 0},
        {"token: skips the run of separators", NextToken, "a,, b", ", ", "a", 4},
        {"token: last one", NextToken, "b", ", ", "b", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char out[32] = "garbage";
        EXPECT_EQ(c.copy(out, c.source, c.set), c.source + c.stop);
        EXPECT_STREQ(out, c.copied);

        char fromNull[8] = "garbage";
        // A null source leaves an empty destination and a null result.
        EXPECT_EQ(c.copy(fromNull, nullptr, c.set), nullptr);
        EXPECT_STREQ(fromNull, "");
    }
}

TEST(RuntimeStrings, NextTokenWalksAList)
{
    std::vector<std::string> tokens;
    char token[32];
    // Ends once NextToken returns the terminator; the empty field between ",," yields no token.
    for (const char* p = "one, two,,three"; *p;) {
        p = NextToken(token, p, ", ");
        tokens.push_back(token);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(RuntimeStrings, CopyMaxCharsAndPadCopy)
{
    struct Case {
        const char* label;
        const char* source;
        int n;
        const char* maxCopy; // CopyMaxChars
        const char* padded;  // PadCopy with '.'
    } cases[] = {
        {"longer than n", "abcdefg", 3, "abc", "abc"},
        {"shorter than n", "ab", 5, "ab", "ab..."},
        {"exactly n", "abcde", 5, "abcde", "abcde"},
        {"padding stops at a line end", "ab\ncd", 5, "ab\ncd", "ab..."},
        {"n of 0", "abc", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // n + 1 bytes: CopyMaxChars writes at most n characters and PadCopy exactly n, each plus a
        // terminator, and the guard catches anything more.
        Buffer max(static_cast<size_t>(c.n) + 1);
        EXPECT_EQ(CopyMaxChars(max.data(), c.n, c.source), max.data());
        EXPECT_STREQ(max.data(), c.maxCopy);
        EXPECT_TRUE(max.guardIntact());
        Buffer pad(static_cast<size_t>(c.n) + 1);
        EXPECT_EQ(PadCopy(pad.data(), c.source, c.n, '.'), pad.data());
        EXPECT_STREQ(pad.data(), c.padded);
        EXPECT_TRUE(pad.guardIntact());
    }
    char out[8];
    // A null source yields padding over the full width.
    EXPECT_STREQ(PadCopy(out, nullptr, 4, '-'), "----");
    EXPECT_STREQ(PadCopySpaces(out, "ab", 4), "ab  ");
}

TEST(RuntimeStrings, RemoveSpacesAndTrim)
{
    char out[32];
    // Only spaces go; the tab stays.
    EXPECT_STREQ(RemoveSpaces(out, " a b\t c "), "ab\tc");
    strcpy(out, "  x  y ");
    EXPECT_STREQ(RemoveSpaces(out, out), "xy");

    struct Case {
        int flags;
        const char* result;
    } cases[] = {
        {0, "- a-b -"},
        {kTrimStart, "a-b -"},
        {kTrimEnd, "- a-b"},
        {kTrimStart | kTrimEnd, "a-b"},
        {kTrimInside, "- a-b -"},
        {kTrimStart | kTrimInside, "a-b -"},
        {kTrimStart | kTrimEnd | kTrimInside, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // From the table, kTrimInside removes inner set characters only together with both
        // kTrimStart and kTrimEnd; with fewer flags the inner "-" stays.
        EXPECT_STREQ(TrimChars(out, "- a-b -", " -", c.flags), c.result);
        strcpy(out, "- a-b -");
        EXPECT_STREQ(TrimChars(out, out, " -", c.flags), c.result);
    }
    // A string made only of set characters trims to empty.
    EXPECT_STREQ(TrimChars(out, "---", "-", kTrimStart | kTrimEnd), "");
}

TEST(RuntimeStrings, UpperCaseOfTheSystem)
{
    // Only a to z and the three OEM umlauts change; ANSI letters such as 0xE4 stay as they are.
    for (int c = 0; c < 256; c++) {
        unsigned char expected = static_cast<unsigned char>(c);
        if (c >= 'a' && c <= 'z') expected = static_cast<unsigned char>(c - 32);
        if (c == 0x81) expected = 0x9A;
        if (c == 0x84) expected = 0x8E;
        if (c == 0x94) expected = 0x99;
        // Compared as unsigned char so bytes above 0x7F read as 128 to 255 rather than negative
        // values.
        ASSERT_EQ(static_cast<unsigned char>(ToUpperChar(static_cast<char>(c))), expected) << "byte " << c;
    }
    char out[16];
    // UpperOem applies the same byte mapping to a string: 0x81, 0x84 and 0x94 change, while 0xE4
    // and 0xE1 stay.
    EXPECT_STREQ(UpperOem(out, "m\x81ller \x84\x94\xE4\xE1"), "M\x9ALLER \x8E\x99\xE4\xE1");
}

TEST(RuntimeStrings, CaseBlindComparisons)
{
    struct Case {
        const char* label;
        const char* prefix;
        const char* text;
        bool starts;
    } cases[] = {
        {"same case", "Sub", "Subject", true},
        {"other case", "SUBJ", "subject", true},
        {"OEM umlaut", "\x84rger", "\x8ERGER", true},
        {"empty prefix", "", "x", true},
        {"empty prefix on empty text", "", "", true},
        {"prefix longer than text", "Subjects", "Subject", false},
        {"ANSI umlaut keeps its case", "\xE4", "\xC4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The prefix comes first and the text second; an empty prefix matches even empty text.
        EXPECT_EQ(StartsWithNoCase(c.prefix, c.text), c.starts);
    }

    const char* text = "Re: Fwd: \x84nderung";
    // The result points into text at the first case-blind match, with 0x84 matching 0x8E; an empty
    // needle, an empty or null text and a null needle all give null.
    EXPECT_EQ(FindNoCase(text, "FWD"), text + 4);
    EXPECT_EQ(FindNoCase(text, "\x8ENDERUNG"), text + 9);
    EXPECT_EQ(FindNoCase(text, "fwd:x"), nullptr);
    EXPECT_EQ(FindNoCase(text, ""), nullptr);
    EXPECT_EQ(FindNoCase("", "a"), nullptr);
    EXPECT_EQ(FindNoCase(kNull, "a"), nullptr);
    EXPECT_EQ(FindNoCase(text, nullptr), nullptr);
}

TEST(RuntimeStrings, LastCharPtr)
{
    const char* text = "abc";
    // Points at the final character; an empty string gets its own start back.
    EXPECT_EQ(LastCharPtr(text), text + 2);
    const char* empty = "";
    EXPECT_EQ(LastCharPtr(empty), empty);
}

TEST(RuntimeWildcard, BothSidesMayHoldWildcards)
{
    // Differ is used where only inequality is fixed and the sign is left open.
    enum Expect { Match, Less, Greater, Differ };
    struct Case {
        const char* first;
        const char* second;
        Expect expect;
    } cases[] = {
        {"a*c", "abbc", Match},
        {"abbc", "a?bc", Match},
        {"abc", "abd", Less},
        {"abd", "abc", Greater},
        {"abc", "abc", Match},
        {"ABC", "abc", Less}, // case counts
        {"", "", Match},
        {"*", "", Match},
        {"", "**", Match},
        {"a*", "a", Match},
        {"a*", "abc", Match},
        {"*.txt", "report.txt", Match},
        {"report.txt", "*.txt", Match},
        {"*.txt", "report.doc", Differ},
        {"a*b*c", "aXbYc", Match},
        {"a*b*c", "aXbY", Differ},
        {"a**c", "abc", Match},
        {"*x", "*x", Match},
        {"a?", "a", Differ}, // '?' never matches the end
        {"a", "a?", Differ},
        {"abc", "a*", Match},
        {"abc", "*d", Less},
        {"dir*\\x", "dir\\x", Match}, // "*\" is the backslash alone
        {"dir*\\x", "dirA\\x", Differ},
        {"\xE4", "a", Less}, // signed 8-bit characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " | " + c.second);
        // Either side may hold '*' or '?': a trailing '*' matches an empty rest, '?' needs a real
        // character, '*' right before a backslash matches only that backslash, and characters
        // compare as signed, so 0xE4 sorts below 'a'.
        const int r = WildcardCompare(c.first, c.second);
        switch (c.expect) {
        case Match: EXPECT_EQ(r, 0); break;
        case Less: EXPECT_LT(r, 0); break;
        case Greater: EXPECT_GT(r, 0); break;
        case Differ: EXPECT_NE(r, 0); break;
        }
    }
}

TEST(RuntimeNumbers, GroupsOfThree)
{
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {4294967295u, "4,294,967,295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Buffer out(strlen(c.text) + 1);
        // The separator is passed explicitly; 4294967295 needs 13 characters plus the terminator,
        // exactly the Buffer's room.
        EXPECT_EQ(FormatNumberGroupedWith(out.data(), c.value, ','), out.data());
        EXPECT_STREQ(out.data(), c.text);
        EXPECT_TRUE(out.guardIntact());
    }
}

TEST(RuntimeNumbers, SeparatorOfTheUserLocale)
{
    // German in the test runs: '.'; taken from the locale here so that the test holds for any.
    char separator[2] = {0, 0};
    // At most 2 bytes are written, the separator and its terminator; on failure the buffer stays
    // zero.
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator);
    // An empty answer from the locale falls back to '.', and the test then expects that.
    const char expected = separator[0] ? separator[0] : '.';
    char out[16];
    EXPECT_EQ(FormatNumberGrouped(out, 1234567), out);
    EXPECT_EQ(std::string(out), std::string("1") + expected + "234" + expected + "567");
    // Below 1000 no separator is written.
    EXPECT_STREQ(FormatNumberGrouped(out, 999), "999");
}
