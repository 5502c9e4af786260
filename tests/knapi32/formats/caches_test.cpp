// The conversion caches: growth and compaction (a cache used as a queue must stay at a steady size),
// the text edits, line-end handling, tail copies, the uninitialised-cache report and the trace line.
#include "formats/convert/caches.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Callback reads exactly one variadic argument as a string and expects the format "%s", so the
// converter must hand over a line it has already formatted.
struct TraceLog {
    std::vector<std::pair<int, std::string>> lines;
    static void Callback(void* user, int level, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const char* text = va_arg(args, const char*);
        va_end(args);
        EXPECT_STREQ(format, "%s");
        static_cast<TraceLog*>(user)->lines.emplace_back(level, text);
    }
};

// Both helpers read the length from the data pointer, so they show only unread bytes and keep
// embedded zeros.
std::string Text(const StrCache& cache) { return std::string(StrCacheData(&cache), StrCacheLength(&cache)); }

std::string Bytes(const MemCache& cache)
{
    return std::string(reinterpret_cast<const char*>(MemCacheData(&cache)), MemCacheLength(&cache));
}

} // namespace

TEST(MemCache, GrowsOutOfTheInlineAreaByTheRules)
{
    struct Case {
        int append;
        bool onHeap;
        int capacity;
    } cases[] = {
        {1019, false, 1024},  // 1019 + 0 stays below 1024 - 4
        {1020, true, 2048},   // capacity + n + 4
        {1024, true, 2052},
        {3000, true, 4028},
    };
    // The cache stays inline while the stored length plus n stays below capacity - 4. 1019 is
    // below 1020 and stays. 1020 is not, so it moves to 1024 + 1020 + 4 = 2048.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.append);
        MemCache cache;
        InitMemCache(&cache, nullptr);
        std::string data(c.append, 'x');
        MemCacheAppendBytes(&cache, data.data(), c.append);
        EXPECT_EQ(cache.buffer != cache.inlineArea, c.onHeap);
        EXPECT_EQ(cache.capacity, c.capacity);
        EXPECT_EQ(Bytes(cache), data);
        // The stored bytes are always followed by two zero bytes.
        EXPECT_EQ(cache.buffer[cache.length], 0);
        EXPECT_EQ(cache.buffer[cache.length + 1], 0);
        FreeMemCache(&cache);
    }
}

TEST(MemCache, SmallAppendGrowsByTheStepAndCompactionComesFirst)
{
    MemCache cache;
    InitMemCache(&cache, nullptr);
    std::string block(1015, 'a');
    MemCacheAppendBytes(&cache, block.data(), -1);
    MemCacheAppendBytes(&cache, "0123456789", 10);
    // 1015 + 10 = 1025 reaches the margin, but a 10-byte append grows by the 256-byte step to
    // 1280, not to 1024 + 10 + 4 = 1038.
    EXPECT_EQ(cache.capacity, 1024 + 256);

    MemCacheSetGrowStep(&cache, 5);  // below 10: ignored
    EXPECT_EQ(cache.growStep, 256);
    MemCacheSetGrowStep(&cache, 512);
    EXPECT_EQ(cache.growStep, 512);
    FreeMemCache(&cache);

    // Used as a queue with a steady backlog, the cache compacts instead of growing.
    InitMemCache(&cache, nullptr);
    std::string piece(600, 'q');
    MemCacheAppendBytes(&cache, piece.data(), 300);
    // Each round has 300 unread bytes before a 600-byte append. With the 600 already-read bytes
    // still in front, that would need 1500 bytes. Moving the 300 to the front first leaves 900,
    // below the 1020 limit, so the inline area serves all 50 rounds.
    for (int i = 0; i < 50; i++) {
        MemCacheAppendBytes(&cache, piece.data(), 600);
        MemCacheConsume(&cache, 600);
    }
    EXPECT_EQ(cache.capacity, 1024);
    EXPECT_EQ(cache.buffer, cache.inlineArea);
    EXPECT_EQ(MemCacheLength(&cache), 300);
    FreeMemCache(&cache);
}

TEST(MemCache, WideUnitsConsumeAndEdits)
{
    MemCache cache;
    InitMemCache(&cache, nullptr);
    // A length of -1 takes the text up to its terminator. Each unit is two bytes, so four units
    // and the '!' make 10.
    MemCacheAppendWide(&cache, L"AB\u20ACz", -1);
    MemCacheAppendWideChar(&cache, L'!');
    EXPECT_EQ(MemCacheLength(&cache), 10);
    EXPECT_STREQ(MemCacheWideData(&cache), L"AB\u20ACz!");
    wchar_t unit = 0;
    // Peek indices count units from the read position and do not consume. Index 5 is one past the
    // five stored units and fails.
    EXPECT_TRUE(MemCachePeekWide(&cache, 2, &unit));
    EXPECT_EQ(unit, L'\u20AC');
    EXPECT_FALSE(MemCachePeekWide(&cache, 5, &unit));
    EXPECT_TRUE(MemCacheTakeWide(&cache, &unit));
    EXPECT_EQ(unit, L'A');
    EXPECT_STREQ(MemCacheWideData(&cache), L"B\u20ACz!");

    // Consuming everything empties the cache; the next append starts at the front.
    MemCacheConsume(&cache, MemCacheLength(&cache));
    EXPECT_EQ(cache.length, 0);
    EXPECT_EQ(cache.readOffset, 0);
    MemCacheClear(&cache);
    MemCacheAppendBytes(&cache, "hello;world", -1);
    // A non-zero replacement swaps the first match in place. A zero replacement cuts the data
    // there, as SetByte with 0 does below.
    MemCacheTruncateAtChar(&cache, ';', '-');
    EXPECT_EQ(Bytes(cache), "hello-world");
    MemCacheTruncateAtChar(&cache, '-', 0);
    EXPECT_EQ(Bytes(cache), "hello");
    MemCacheSetByte(&cache, 0, 'j');
    MemCacheSetByte(&cache, 3, 0);
    EXPECT_EQ(Bytes(cache), "jel");

    LineBuffer batch;
    InitLineBuffer(&batch);
    const wchar_t wide[] = L"xy";
    memcpy(batch.data, wide, 4);
    batch.data[4] = 'o';  // an odd byte is not a unit
    batch.count = 5;
    MemCacheClear(&cache);
    // Only whole two-byte units are appended, 4 of the 5 bytes. The batch count still drops to 0,
    // so the odd byte is discarded rather than kept for the next batch.
    MemCacheAppendWideLineBuffer(&cache, &batch);
    EXPECT_EQ(batch.count, 0);
    EXPECT_STREQ(MemCacheWideData(&cache), L"xy");
    FreeMemCache(&cache);
}

// Taking all of another cache or text: into an empty cache from a heap block the blocks change hands,
// otherwise the data is copied; either way the taken data is whole, both sides stay terminated and
// usable, and the other is empty.
TEST(MemCache, TakesAllOfAnotherCacheOrText)
{
    const std::string big(5000, 'x');
    struct Row {
        const char* label;
        std::string before;   // already in the taking cache
        std::string data;     // in the other
        int consumed;         // already read from the other
        bool text;            // the other is a StrCache
    } rows[] = {
        {"heap cache into an empty one", "", big + "tail", 0, false},
        {"heap cache, partly read", "", "head" + big, 4, false},
        {"heap cache after data", "abc", big, 0, false},
        {"inline cache", "", "small", 0, false},
        {"heap text into an empty cache", "", big + "tail", 0, true},
        {"heap text, partly read", "", "head" + big, 4, true},
        {"inline text after data", "abc", "small", 0, true},
        {"nothing to take", "abc", "", 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MemCache cache, otherCache;
        StrCache otherText;
        InitMemCache(&cache, nullptr);
        InitMemCache(&otherCache, nullptr);
        InitStrCache(&otherText, nullptr);
        // The taking cache has been on the heap once, as a converter's result is after its first piece.
        MemCacheAppend(&cache, big.data(), int(big.size()));
        MemCacheClear(&cache);
        MemCacheAppend(&cache, row.before.data(), int(row.before.size()));
        if (row.text) {
            StrCacheAppend(&otherText, row.data.data(), int(row.data.size()));
            // Consuming 4 leaves the unread data starting inside the other's buffer, so the
            // expected result drops the first 4 bytes even when the whole block changes hands.
            StrCacheConsume(&otherText, row.consumed);
            MemCacheTakeStrCache(&cache, &otherText);
            EXPECT_EQ(StrCacheLength(&otherText), 0);
            EXPECT_EQ(*StrCacheData(&otherText), 0);
            StrCacheAppend(&otherText, "again", -1);
            EXPECT_EQ(Text(otherText), "again");
        } else {
            MemCacheAppend(&otherCache, row.data.data(), int(row.data.size()));
            MemCacheConsume(&otherCache, row.consumed);
            MemCacheTakeMemCache(&cache, &otherCache);
            EXPECT_EQ(MemCacheLength(&otherCache), 0);
            EXPECT_EQ(MemCacheWideData(&otherCache)[0], 0);
            MemCacheAppend(&otherCache, "again", -1);
            EXPECT_EQ(Bytes(otherCache), "again");
        }
        const std::string expected = row.before + row.data.substr(row.consumed);
        EXPECT_EQ(Bytes(cache), expected);
        const uint8_t* data = MemCacheData(&cache);
        EXPECT_EQ(data[expected.size()], 0);
        EXPECT_EQ(data[expected.size() + 1], 0);
        MemCacheAppend(&cache, "!", 1);
        EXPECT_EQ(Bytes(cache), expected + "!");
        FreeMemCache(&cache);
        FreeMemCache(&otherCache);
        FreeStrCache(&otherText);
    }
}

TEST(StrCache, ConsumeAllStartsAgainAtTheFront)
{
    StrCache cache;
    InitStrCache(&cache, nullptr);
    StrCacheAppend(&cache, "abcdef", -1);
    char byte = 0;
    // Taking consumes 'a', so peek index 1 counts from 'b' and gives 'c'.
    EXPECT_TRUE(StrCacheTakeByte(&cache, &byte));
    EXPECT_EQ(byte, 'a');
    EXPECT_TRUE(StrCachePeekByte(&cache, 1, &byte));
    EXPECT_EQ(byte, 'c');
    StrCacheConsume(&cache, StrCacheLength(&cache));
    EXPECT_EQ(StrCacheLength(&cache), 0);
    EXPECT_EQ(cache.readOffset, 0);
    StrCacheAppend(&cache, "xyz", -1);
    EXPECT_EQ(StrCacheData(&cache), cache.buffer);
    EXPECT_EQ(Text(cache), "xyz");
    FreeStrCache(&cache);
}

TEST(StrCache, GrowthMarginIsTwo)
{
    StrCache cache;
    InitStrCache(&cache, nullptr);
    std::string text(253, 't');
    StrCacheAppend(&cache, text.c_str(), -1);
    // The text margin is 2: 253 is below 254 and stays. The 254th byte grows the cache by 256 to
    // 512. The 600-byte append then exceeds 510 and takes 512 + 600 + 2.
    EXPECT_EQ(cache.capacity, 256);  // 253 stays below 256 - 2
    StrCacheAppendChar(&cache, 'u');
    EXPECT_EQ(cache.capacity, 512);
    std::string big(600, 'b');
    StrCacheAppend(&cache, big.c_str(), -1);
    EXPECT_EQ(cache.capacity, 512 + 600 + 2);
    EXPECT_EQ(StrCacheLength(&cache), 854);
    FreeStrCache(&cache);
}

TEST(StrCache, ReplaceOperations)
{
    const std::string zs(300, 'z');
    struct Case {
        const char* label;
        const char* text;
        int op;  // 0 first, 1 last, 2 all
        const char* oldText;
        const char* newText;
        bool exact;
        const char* expected;
    } cases[] = {
        {"all grows without rescanning", "aaa", 2, "a", "aa", true, "aaaaaa"},
        {"all shrinks", "a--b--c", 2, "--", "-", true, "a-b-c"},
        {"all without case", "Xx-xX", 2, "xx", "y", false, "y-y"},
        {"first", "one two one", 0, "one", "1", true, "1 two one"},
        {"last", "one two one", 1, "one", "1", true, "one two 1"},
        {"first without case", "Hello HELLO", 0, "hello", "bye", false, "bye HELLO"},
        {"exact misses other case", "Hello", 0, "hello", "bye", true, "Hello"},
        {"oem umlaut folds", "gr\x81n", 0, "GR\x9AN", "green", false, "green"},
        {"grows past the inline area", "ab", 2, "b", zs.c_str(), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StrCache cache;
        InitStrCache(&cache, nullptr);
        StrCacheAppend(&cache, c.text, -1);
        // ReplaceAll resumes after each inserted text: in "aaa", turning 'a' into "aa" makes three
        // replacements and stops at six characters.
        if (c.op == 0)
            StrCacheReplaceFirst(&cache, c.oldText, c.newText, c.exact);
        else if (c.op == 1)
            StrCacheReplaceLast(&cache, c.oldText, c.newText, c.exact);
        else
            StrCacheReplaceAll(&cache, c.oldText, c.newText, c.exact);
        // A null expectation marks the case whose result is built here. It has 301 characters,
        // more than the 256-byte inline area, so the replacement must grow the cache.
        if (c.expected)
            EXPECT_EQ(Text(cache), c.expected);
        else
            EXPECT_EQ(Text(cache), "a" + std::string(300, 'z'));
        FreeStrCache(&cache);
    }
}

TEST(StrCache, CharacterEditsAndInserts)
{
    StrCache cache;
    InitStrCache(&cache, nullptr);
    StrCacheSetText(&cache, "a.b.c", -1);
    StrCacheReplaceChar(&cache, '.', '/');
    EXPECT_EQ(Text(cache), "a/b/c");
    StrCacheReplaceLastChar(&cache, '/', '\\');
    EXPECT_EQ(Text(cache), "a/b\\c");
    StrCacheInsertAt(&cache, "XY", 1);
    EXPECT_EQ(Text(cache), "aXY/b\\c");
    StrCacheInsertAt(&cache, "!", StrCacheLength(&cache));
    EXPECT_EQ(Text(cache), "aXY/b\\c!");
    // ReplaceAt swaps old for new at the given index; here the "XY" inserted at 1 is removed.
    StrCacheReplaceAt(&cache, 1, "XY", "");
    EXPECT_EQ(Text(cache), "a/b\\c!");
    StrCacheReplaceAt(&cache, 99, "a", "b");  // out of range: nothing
    EXPECT_EQ(Text(cache), "a/b\\c!");
    // A zero byte at index 3 cuts the text to its first three characters.
    StrCacheSetByte(&cache, 3, 0);
    EXPECT_EQ(Text(cache), "a/b");
    StrCacheTruncate(&cache, 1);
    EXPECT_EQ(Text(cache), "a");

    // A text can be set from inside the cache itself.
    StrCacheSetText(&cache, "0123456789", -1);
    // The source lies inside the buffer being overwritten, yet offset 4 and length 3 still yield
    // "456".
    StrCacheSetText(&cache, StrCacheData(&cache) + 4, 3);
    EXPECT_EQ(Text(cache), "456");
    FreeStrCache(&cache);
}

TEST(StrCache, LineEnds)
{
    struct Case {
        const char* text;
        const char* endLine;
        const char* normalised;
    } cases[] = {
        {"text\n\r\n", "text\r\n", "text\r\n\r\n"},
        {"text", "text\r\n", "text"},
        {"text\r", "text\r\n", "text"},
        {"a\nb\n", "a\nb\r\n", "a\nb\r\n"},
        {"", "\r\n", ""},
    };
    // Judged by these cases, EndLine drops the whole run of trailing CR and LF and appends one
    // CRLF. Normalising rewrites only that trailing run: each LF there becomes CRLF and a lone
    // final CR goes, while the LF inside "a\nb" stays.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StrCache cache;
        InitStrCache(&cache, nullptr);
        StrCacheSetText(&cache, c.text, -1);
        StrCacheEndLine(&cache);
        EXPECT_EQ(Text(cache), c.endLine);
        StrCacheSetText(&cache, c.text, -1);
        StrCacheNormaliseLineEnds(&cache);
        EXPECT_EQ(Text(cache), c.normalised);
        FreeStrCache(&cache);
    }
    StrCache cache;
    InitStrCache(&cache, nullptr);
    // AppendLine turns the line's own trailing LF into CRLF instead of adding a second line end.
    StrCacheAppendLine(&cache, "line\n", -1);
    EXPECT_EQ(Text(cache), "line\r\n");
    FreeStrCache(&cache);
}

TEST(StrCache, KeepTailHoldsTheLastBytesCopied)
{
    StrCache tail, piece;
    InitStrCache(&tail, nullptr);
    InitStrCache(&piece, nullptr);
    const char* pieces[] = {"abc", "de", "fghij", "k"};
    std::string all;
    for (const char* p : pieces) {
        StrCacheSetText(&piece, p, -1);
        // Each call keeps the last 4 bytes of the old tail plus the new piece. After "abc" and
        // "de" the tail is "bcde"; after "fghij" it is "ghij".
        StrCacheKeepTail(&tail, &piece, -1, 4);
        all += p;
        EXPECT_EQ(Text(tail), all.substr(all.size() > 4 ? all.size() - 4 : 0));
    }
    MemCache mem;
    InitMemCache(&mem, nullptr);
    MemCacheAppendBytes(&mem, "0123456789", -1);
    StrCacheKeepTailOfMemCache(&tail, &mem, 3, 4);  // only the first 3 unread bytes count
    // "hijk" plus "012" leaves "k012" as the last four.
    EXPECT_EQ(Text(tail), "k012");
    FreeMemCache(&mem);
    FreeStrCache(&tail);
    FreeStrCache(&piece);
}

TEST(StrCache, FormatReservesEnoughForEveryConversion)
{
    StrCache cache;
    InitStrCache(&cache, nullptr);
    std::string longText(1000, 'L');
    // The run-time library's own size prefix, which the compiler's format check does not know.
    const char* format = "[%s|%5d|%-4x|%c|%.3f|%I64d|%e|%%|%ls]";
    // The 1000-character argument alone exceeds a small fixed buffer. A result that matches
    // snprintf shows the space reserved covers each conversion, including the %I64d prefix.
    StrCacheAppendFormat(&cache, format, longText.c_str(), 42, 255, 'z', 2.5, static_cast<long long>(1) << 40, 1e300,
                         L"wide");
    char expected[1400];
    snprintf(expected, sizeof expected, format, longText.c_str(), 42, 255, 'z', 2.5, static_cast<long long>(1) << 40,
             1e300, L"wide");
    EXPECT_EQ(Text(cache), expected);
    // A null string argument still appends some text. Only the growth is checked, not its content.
    StrCacheAppendFormat(&cache, "%s", static_cast<const char*>(nullptr));
    EXPECT_GT(StrCacheLength(&cache), static_cast<int>(strlen(expected)));
    FreeStrCache(&cache);
}

TEST(Caches, UninitialisedCacheReportsAndGivesEmptyResults)
{
    TraceLog log;
    TraceTarget trace;
    InitTraceTarget(&trace, TraceLog::Callback, 0, &log);
    MemCache mem;
    InitMemCache(&mem, &trace);
    MemCacheAppendBytes(&mem, "data", -1);
    FreeMemCache(&mem);
    FreeMemCache(&mem);  // a second free is harmless but reported
    MemCacheAppendBytes(&mem, "more", -1);
    EXPECT_EQ(MemCacheLength(&mem), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(MemCacheData(&mem)), "");

    StrCache text;
    InitStrCache(&text, &trace);
    FreeStrCache(&text);
    // Appending to a freed text returns an empty string, not null.
    EXPECT_STREQ(StrCacheAppend(&text, "x", -1), "");
    EXPECT_EQ(StrCacheLength(&text), 0);

    // Six calls touch a freed cache: the second free, both appends, both length reads and the data
    // read. Six lines are expected, all at level 1 with the same prefix.
    ASSERT_EQ(log.lines.size(), 6u);
    for (const auto& line : log.lines) {
        EXPECT_EQ(line.first, 1);
        EXPECT_EQ(line.second.rfind("Cache not initialized Line: ", 0), 0u) << line.second;
    }
}

TEST(Caches, TraceLinesCarryTheSourceIdAndAreCut)
{
    TraceLog log;
    TraceTarget trace;
    InitTraceTarget(&trace, TraceLog::Callback, 7, &log);
    // A non-zero source id is put in front as "(7) ", and the level is passed through unchanged.
    ConverterTrace(&trace, 5, "write (%d)\n", 12);
    std::string huge(2000, 'h');
    InitTraceTarget(&trace, TraceLog::Callback, 0, &log);
    // With source 0 no prefix is added. The 2000-character line is cut to 990 characters with a
    // line end appended, while a line that already ends in one keeps a single one.
    ConverterTrace(&trace, 1, "%s", huge.c_str());
    // A null target and a target copied from null both drop their lines silently.
    ConverterTrace(nullptr, 1, "nobody hears this");
    TraceTarget silent;
    CopyTraceTarget(&silent, nullptr);
    ConverterTrace(&silent, 1, "nor this");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], std::make_pair(5, std::string("(7) write (12)\n")));
    EXPECT_EQ(log.lines[1].second, std::string(990, 'h') + "\n");
}

TEST(Caches, FindTextBackwardsStaysWithinTheLimit)
{
    const char* text = "abcabcabc";
    // The first argument limits the search to that many characters, and a match must end within
    // them. With 9, the last "abc" at 6 is found; with 8 it no longer fits, and the one at 3 is
    // returned.
    EXPECT_EQ(FindTextBackwards(9, "abc", text, true), text + 6);
    EXPECT_EQ(FindTextBackwards(8, "abc", text, true), text + 3);
    EXPECT_EQ(FindTextBackwards(2, "abc", text, true), nullptr);
    EXPECT_EQ(FindTextBackwards(20, "abc", text, true), nullptr);  // the string is shorter than the limit
    // The last argument chooses an exact match; false compares without case.
    EXPECT_EQ(FindTextBackwards(9, "ABC", text, false), text + 6);
    EXPECT_EQ(FindTextBackwards(9, "ABC", text, true), nullptr);
    EXPECT_EQ(WideLength(L"four"), 4);
}
