// The charset tables: alias resolution, the rows and their counts, loading a converter side's copy with
// the fallback for unknown names, and the reverse tables. The full code pairs are compared with
// Python's codecs by check_charsets.py, which runs the dump case below.
#include "formats/convert/charsets.h"
#include "formats/convert/caches.h"
#include "formats/convert/converter.h"
#include "formats/convert/converterstate.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace knapi;

// Each alias must lead to its canonical name, and through that name to the row at the given index
// of CharsetList, whose first map carries the same name.
TEST(Charsets, AliasesResolveToTheirRow)
{
    struct Case {
        const char* alias;
        const char* canonical;
        int index;
    } cases[] = {
        {"csISOLatinCyrillic", "iso-8859-5", 9},
        {"CYRILLIC", "iso-8859-5", 9},
        {"latin1", "iso-8859-1", 5},
        {"Windows-1252", "cp1252", 20},
        {"ms-ee", "cp1250", 21},
        {"winbaltrim", "cp1257", 27},
        {"UTF8", "utf-8", 3},
        {"646", "us-ascii", 4},
        {"MS_Kanji", "shift_jis", 28},
        {"csISO2022JP", "iso-2022-jp", 29},
        {"csbig5", "big5", 30},
        {"csGB2312", "gb2312", 31},
        {"csKOI8r", "koi8-r", 32},
        {"unicode", "unicode", 2},
        {"8BIT", "8bit", 1},
        {"oem", "oem", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        EXPECT_STREQ(LookupCharsetAlias(c.alias), c.canonical);
        int index = -1;
        // The row is looked up by the name the alias table returned, not by the alias, and its
        // position comes back through the pointer.
        const CharsetListRow* row = FindCharsetMapping(LookupCharsetAlias(c.alias), &index);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(index, c.index);
        EXPECT_STREQ(row->maps[0].name, c.canonical);
    }
    // An unknown alias and a null pointer both give null here; the fallback to a default charset
    // seen in the loading test is not part of this lookup.
    EXPECT_EQ(LookupCharsetAlias("x-foo"), nullptr);
    EXPECT_EQ(LookupCharsetAlias(nullptr), nullptr);
    EXPECT_EQ(FindCharsetMapping("latin1", nullptr), nullptr);  // a row is found by canonical name only
}

// The table holds 156 aliases, and each must name an existing row. An order of -1 leaves an alias
// unnumbered; the others must read 1, 2, 3 and so on in table order. Since next must end at 26,
// exactly 25 aliases carry a number.
TEST(Charsets, EveryAliasNamesARowAndTheListedOnesAreInOrder)
{
    int count = 0;
    const CharsetAlias* aliases = CharsetAliasTable(&count);
    ASSERT_EQ(count, 156);
    int next = 1;
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(aliases[i].alias);
        EXPECT_NE(FindCharsetMapping(aliases[i].canonical, nullptr), nullptr);
        if (aliases[i].order != -1) {
            EXPECT_EQ(aliases[i].order, next++);
        }
    }
    EXPECT_EQ(next, 26);
}

TEST(Charsets, RowsHoldThePairCountsAndSequences)
{
    int count = 0;
    const CharsetListRow* rows = CharsetList(&count);
    // 33 rows, indexed 0 to 32 as the alias test uses them.
    ASSERT_EQ(count, 33);
    // One map of a row: the row index and the subtable inside it, with its name, flags and number
    // of code pairs. The last two fields are the byte sequences that switch into and out of the
    // subtable, empty for the single-set charsets.
    struct Case {
        int index;
        int subtable;
        const char* name;
        int flags;
        int pairs;
        const char* enter;
        const char* leave;
    } cases[] = {
        {0, 0, "oem", 0x11, 1, "", ""},
        {1, 0, "8bit", 0x21, 1, "", ""},
        {2, 0, "unicode", 1, 1, "", ""},
        {3, 0, "utf-8", 9, 1, "", ""},
        {4, 0, "us-ascii", 1, 1, "", ""},
        {5, 0, "iso-8859-1", 1, 123, "", ""},
        {11, 0, "iso-8859-7", 1, 90, "", ""},
        {12, 0, "iso-8859-8", 1, 58, "", ""},
        {15, 0, "iso-8859-11", 1, 87, "", ""},
        {22, 0, "cp1251", 1, 127, "", ""},
        {28, 0, "shift_jis", 2, 8822, "", ""},
        {29, 0, "iso-2022-jp", 1, 1, "", ""},
        {29, 1, "jis_x0208:1983", 4, 6879, "\x1B$B", "\x1B(B"},
        {29, 2, "jis_x0208:1978", 4, 6879, "\x1B$@", "\x1B(B"},
        {29, 3, "jis_x0201", 1, 65, "\x1B(J", "\x1B(B"},
        {30, 0, "big5", 2, 13710, "", ""},
        {31, 0, "gb2312", 2, 7445, "", ""},
        {32, 0, "koi8-r", 2, 128, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.subtable));
        // The bound is checked first, so a case naming a subtable the row lacks fails instead of
        // reading past maps.
        ASSERT_LT(c.subtable, rows[c.index].subtableCount);
        const CharsetMap& map = rows[c.index].maps[c.subtable];
        EXPECT_STREQ(map.name, c.name);
        EXPECT_EQ(map.flags, c.flags);
        EXPECT_EQ(map.pairCount, c.pairs);
        EXPECT_STREQ(map.enterSequence, c.enter);
        EXPECT_STREQ(map.leaveSequence, c.leave);
        // The static rows never hold a reverse table; one is built only in a loaded set, as the
        // reverse-table test shows.
        EXPECT_EQ(map.reversePairs, nullptr);
        // Codes rise strictly from pair to pair, so no code appears twice and a binary search over
        // pairs can find each one.
        for (int i = 1; i < map.pairCount; i++) ASSERT_LT(map.pairs[i - 1].code, map.pairs[i].code) << i;
    }
}

// Single pairs by canonical name, subtable and code. The iso-8859-1 row also lists 0x80, as
// U+20AC, and big5 lists 0xA15A with U+FFFD.
TEST(Charsets, KnownPairsDecode)
{
    struct Case {
        const char* charset;
        int subtable;
        uint16_t code;
        uint16_t unicode;
    } cases[] = {
        {"iso-8859-1", 0, 0x80, 0x20AC},
        {"iso-8859-1", 0, 0xE9, 0x00E9},
        {"iso-8859-7", 0, 0xA1, 0x02BD},
        {"iso-8859-8", 0, 0xAF, 0x203E},
        {"shift_jis", 0, 0x8160, 0x301C},
        {"shift_jis", 0, 0x82A0, 0x3042},
        {"shift_jis", 0, 0xB1, 0xFF71},
        {"shift_jis", 0, 0xF040, 0xE000},
        {"iso-2022-jp", 1, 0x2140, 0x005C},
        {"iso-2022-jp", 1, 0x3021, 0x4E9C},
        {"iso-2022-jp", 3, 0xA1, 0x3002},
        {"iso-2022-jp", 3, 0x5C, 0x00A5},
        {"big5", 0, 0xA440, 0x4E00},
        {"big5", 0, 0xA15A, 0xFFFD},
        {"gb2312", 0, 0xA1AC, 0x2225},
        {"gb2312", 0, 0xB0A1, 0x554A},
        {"koi8-r", 0, 0xC1, 0x0430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + std::to_string(c.code));
        const CharsetListRow* row = FindCharsetMapping(c.charset, nullptr);
        ASSERT_NE(row, nullptr);
        uint16_t unicode = 0;
        // FindCodePair reports whether the code is listed and writes its character; a code listed
        // with U+FFFD still counts as found.
        EXPECT_TRUE(FindCodePair(&row->maps[c.subtable], c.code, &unicode));
        EXPECT_EQ(unicode, c.unicode);
    }
    // NEC and IBM extension rows are not part of the shift_jis table.
    EXPECT_FALSE(FindCodePair(&FindCharsetMapping("shift_jis", nullptr)->maps[0], 0x8740, nullptr));
}

namespace {

// Collects what the trace target reports. The callback takes the first argument after the format
// as the whole text and appends it, whatever the level.
struct TraceLog {
    std::string text;
    static void Callback(void* user, int level, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        static_cast<TraceLog*>(user)->text += va_arg(args, const char*);
        va_end(args);
    }
};

} // namespace

TEST(Charsets, UnknownNameLoadsIso88591AndReportsToTheDestination)
{
    TraceLog log;
    SourceDest destination;
    TraceTarget trace;
    // The loader's message reaches log by way of the state, its destination's end point and this
    // trace target.
    InitTraceTarget(&trace, TraceLog::Callback, 0, &log);
    InitSourceDest(&destination, &trace);
    ConversionState* state = new ConversionState();
    state->destination.endPoint = &destination;
    int index = -1;
    int errors = 0;
    // An unknown name still gives a set: the iso-8859-1 row at index 5, with kConvCharsetNotFound
    // in errors and one line on the destination's trace.
    CharsetMapSet* set = LoadCharsetTable("x-foo", &index, state, &errors);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(errors, kConvCharsetNotFound);
    EXPECT_EQ(index, 5);
    EXPECT_STREQ(set->maps[0].name, "iso-8859-1");
    EXPECT_EQ(log.text, "Charset x-foo not found, use default Charset\n");
    FreeCharsetMapSet(set);

    errors = 0;
    // Without a state the loader still resolves an alias: ISO_8859-2:1987 gives row 6 and no error
    // bits.
    set = LoadCharsetTable("ISO_8859-2:1987", &index, nullptr, &errors);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(index, 6);
    EXPECT_STREQ(set->maps[0].name, "iso-8859-2");
    FreeCharsetMapSet(set);
    delete state;
}

TEST(Charsets, ReverseTablesAreTheSideOwnSortedCopies)
{
    int errors = 0;
    int index = 0;
    CharsetMapSet* set = LoadCharsetTable("iso-2022-jp", &index, nullptr, &errors);
    ASSERT_NE(set, nullptr);
    // The iso-2022-jp set holds four maps in the row's order: the row's first map and its three
    // JIS subtables.
    ASSERT_EQ(set->count, 4);
    uint16_t code = 0;
    // Reverse lookups find nothing until BuildReverseTables has run on this set.
    EXPECT_FALSE(FindReversePair(&set->maps[1], 0x3042, &code));  // not built yet
    ASSERT_TRUE(BuildReverseTables(set));
    for (int s = 0; s < set->count; s++) {
        const CharsetMap& map = set->maps[s];
        ASSERT_NE(map.reversePairs, nullptr);
        // Reverse pairs are sorted by character, but not strictly, so two codes of one character
        // can sit side by side.
        for (int i = 1; i < map.pairCount; i++) ASSERT_LE(map.reversePairs[i - 1].unicode, map.reversePairs[i].unicode);
    }
    EXPECT_TRUE(FindReversePair(&set->maps[1], 0x3042, &code));
    EXPECT_EQ(code, 0x2422);
    EXPECT_TRUE(FindReversePair(&set->maps[3], 0x00A5, &code));
    EXPECT_EQ(code, 0x5C);
    // 'A' has no pair in subtable 1, so even after the build it is not found there.
    EXPECT_FALSE(FindReversePair(&set->maps[1], 'A', &code));

    // A second set of the same charset has its own reverse pairs; the static row has none.
    CharsetMapSet* other = LoadCharsetTable("iso-2022-jp", &index, nullptr, &errors);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->maps[1].reversePairs, nullptr);
    EXPECT_EQ(FindCharsetMapping("iso-2022-jp", nullptr)->maps[1].reversePairs, nullptr);
    // The forward pairs are the static row's array, shared by every set; only the reverse arrays
    // belong to one set.
    EXPECT_EQ(other->maps[1].pairs, set->maps[1].pairs);
    FreeCharsetMapSet(other);

    // Of two codes of one character the standard one is written.
    CharsetMapSet* gb = LoadCharsetTable("gb2312", &index, nullptr, &errors);
    // gb2312 lists U+2225 under 0xA1AC, as the decode test shows, and also under 0xA1CE. The
    // reverse lookup gives 0xA1CE, the higher of the two codes.
    ASSERT_TRUE(BuildReverseTables(gb));
    EXPECT_TRUE(FindReversePair(&gb->maps[0], 0x2225, &code));
    EXPECT_EQ(code, 0xA1CE);
    FreeCharsetMapSet(gb);
    FreeCharsetMapSet(set);
    // Freeing a null set must be accepted.
    FreeCharsetMapSet(nullptr);
}

// Writes every alias, row, pair and reverse lookup for check_charsets.py, which compares them with
// Python's codecs; skipped when run on its own.
TEST(CharsetReference, DumpTables)
{
    const char* folder = getenv("CHARSET_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_charsets.py";
    // The file goes into the folder the variable names, joined with a backslash as in Windows
    // paths.
    const std::string path = std::string(folder) + "\\tables.txt";
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    int aliasCount = 0;
    const CharsetAlias* aliases = CharsetAliasTable(&aliasCount);
    // One line per alias: the alias, what it resolves to, its order, the row index the loader
    // chose and its error bits. Fallbacks therefore show in the file too.
    for (int i = 0; i < aliasCount; i++) {
        int index = -1;
        int errors = 0;
        CharsetMapSet* set = LoadCharsetTable(aliases[i].alias, &index, nullptr, &errors);
        ASSERT_NE(set, nullptr);
        fprintf(out, "alias %s %s %d %d %d\n", aliases[i].alias, LookupCharsetAlias(aliases[i].alias), aliases[i].order,
                index, errors);
        FreeCharsetMapSet(set);
    }
    int rowCount = 0;
    const CharsetListRow* rows = CharsetList(&rowCount);
    for (int r = 0; r < rowCount; r++) {
        int index = -1;
        int errors = 0;
        CharsetMapSet* set = LoadCharsetTable(rows[r].maps[0].name, &index, nullptr, &errors);
        ASSERT_NE(set, nullptr);
        // Loading a row by its own canonical name must give back its own position.
        ASSERT_EQ(index, r);
        ASSERT_TRUE(BuildReverseTables(set));
        for (int s = 0; s < set->count; s++) {
            const CharsetMap& map = set->maps[s];
            // Writes the switch sequences as lowercase hex pairs, or "-" when empty, so every line
            // keeps the same number of space-separated fields.
            auto hex = [](const char* bytes) {
                std::string h;
                char two[3];
                for (; *bytes; bytes++) {
                    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*bytes));
                    h += two;
                }
                return h.empty() ? std::string("-") : h;
            };
            fprintf(out, "map %d %d %s %d %d %s %s\n", r, s, map.name, map.flags, map.pairCount,
                    hex(map.enterSequence).c_str(), hex(map.leaveSequence).c_str());
            for (int i = 0; i < map.pairCount; i++) {
                uint16_t unicode = 0;
                // Through the lookup, not the array: that is what the converter uses.
                ASSERT_TRUE(FindCodePair(&map, map.pairs[i].code, &unicode));
                fprintf(out, "p %x %x\n", map.pairs[i].code, unicode);
            }
            // u is unsigned so the loop can reach 0xFFFF and stop; a 16-bit counter would wrap to
            // 0 and never end.
            for (unsigned u = 0; u <= 0xFFFF; u++) {
                uint16_t code = 0;
                if (FindReversePair(&map, static_cast<uint16_t>(u), &code)) fprintf(out, "r %x %x\n", u, code);
            }
        }
        FreeCharsetMapSet(set);
    }
    fclose(out);
}

// Runs the conversions that check_charsets.py lists in jobs.txt (input file, output file, source
// charset, destination charset), file to file through the converter, and writes their error bits.
TEST(CharsetReference, RunConversions)
{
    // Each job is four names of at most 63 characters, to fit the 64-byte buffers. Reading stops
    // at the first line that does not give all four.
    const char* folder = getenv("CHARSET_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_charsets.py";
    const std::string dir = std::string(folder) + "\\";
    FILE* jobs = fopen((dir + "jobs.txt").c_str(), "rb");
    // A missing jobs file is a skip, not a failure.
    if (!jobs) GTEST_SKIP() << "no conversions asked for";
    FILE* results = fopen((dir + "results.txt").c_str(), "wb");
    ASSERT_NE(results, nullptr);
    char in[64], out[64], from[64], to[64];
    int count = 0;
    while (fscanf(jobs, "%63s %63s %63s %63s", in, out, from, to) == 4) {
        const std::string inPath = dir + in, outPath = dir + out;
        SourceDest source, destination;
        // Both ends are file names. The end points hold only the pointers of the path strings,
        // which stay alive until the conversion returns.
        InitSourceDest(&source, nullptr);
        source.kind = kSourceDestFileName;
        source.fileName = inPath.c_str();
        InitSourceDest(&destination, nullptr);
        destination.kind = kSourceDestFileName;
        destination.fileName = outPath.c_str();
        const int errors = ConvertSourceToDest(&source, &destination, from, to);
        fprintf(results, "%s %d\n", out, errors);
        count++;
    }
    fclose(jobs);
    fclose(results);
    // A jobs file without one complete job fails.
    EXPECT_GT(count, 0);
}

// The direct lookups the converter's loops use must give, for every 16-bit key, what the binary searches
// give: the same character for every code, the same code for every character (the highest of several),
// and for encoding the line ends and unlisted ASCII as themselves, zero units dropped.
TEST(Charsets, DirectLookupsAgreeWithTheSearchesForEveryKey)
{
    // Every map of every row is checked, with reverse tables built, because the reverse searches
    // find nothing without them.
    int count = 0;
    const CharsetListRow* rows = CharsetList(&count);
    for (int r = 0; r < count; r++) {
        int index = -1;
        CharsetMapSet* set = LoadCharsetTable(rows[r].maps[0].name, &index, nullptr, nullptr);
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(BuildReverseTables(set));
        for (int k = 0; k < set->count; k++) {
            const CharsetMap* map = &set->maps[k];
            SCOPED_TRACE(std::string(rows[r].maps[0].name) + " / " + map->name);
            const CharsetLookup* lookup = CharsetLookupOf(map);
            ASSERT_NE(lookup, nullptr);
            EXPECT_EQ(CharsetLookupOf(map), lookup);  // made once, then shared
            // Pairs are sorted by code, so the first code above 0xFF has the smallest lead byte: a
            // first two-byte code 0x8140 would give 0x81. Without any two-byte code the expected
            // value is 0x100.
            int smallestLead = 0x100;
            for (int i = 0; i < map->pairCount; i++)
                if (map->pairs[i].code > 0xFF) {
                    smallestLead = map->pairs[i].code >> 8;
                    break;
                }
            EXPECT_EQ(lookup->smallestLead, smallestLead);
            int mismatches = 0;
            for (int key = 0; key <= 0xFFFF; key++) {
                uint16_t unicode = 0, code = 0;
                const bool hasCode = FindCodePair(map, uint16_t(key), &unicode);
                const bool hasUnicode = FindReversePair(map, uint16_t(key), &code);
                const uint16_t byCode = lookup->byCode.Find(uint16_t(key));
                const uint16_t byUnicode = lookup->byUnicode.Find(uint16_t(key));
                // What encode must give: the reverse pair's code if there is one, else the key
                // itself below 0x80, else kNoValue. CR and LF map to themselves even when a pair
                // lists them, and 0 maps to kDropUnit.
                uint16_t encoded = hasUnicode ? code : key < 0x80 ? uint16_t(key) : kNoValue;
                if (key == '\r' || key == '\n') encoded = uint16_t(key);
                if (key == 0) encoded = kDropUnit;
                if (byCode != (hasCode ? unicode : kNoValue) || byUnicode != (hasUnicode ? code : kNoValue) ||
                    lookup->encode.Find(uint16_t(key)) != encoded ||
                    (key < 0x100 && lookup->single[key] != (hasCode ? unicode : key)))
                    mismatches++;
            }
            // Mismatches are counted rather than reported key by key, so a broken table gives one
            // failure instead of up to 65536.
            EXPECT_EQ(mismatches, 0);
        }
        FreeCharsetMapSet(set);
    }
}
