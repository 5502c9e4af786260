// The charset list and the alias table, and the lookups that turn a charset name into a converter
// side's own copy of a row. The code pairs come packed from charsetdata.cpp and are unpacked once, on
// first use, into arrays that live as long as the process and are never written again.
#include "formats/convert/charsets.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "formats/convert/charsetdata.h"
#include "formats/convert/converterstate.h"

namespace knapi {

namespace {

// LookupCharsetAlias scans this list in order and returns the canonical name of the first alias
// that matches without regard to ASCII case, so "csascii" finds the "csASCII" entry. Every
// canonical name here must equal the first map name of a row built in Tables. If it does not,
// FindCharsetMapping finds no row and LoadCharsetTable falls back to iso-8859-1.
const CharsetAlias kAliases[] = {
    {"oem", "oem", -1},
    {"unicode", "unicode", -1},
    {"8bit", "8bit", -1},
    {"utf-8", "utf-8", 1}, {"utf8", "utf-8", -1}, {"utf_8", "utf-8", -1},
    {"us-ascii", "us-ascii", 2}, {"ansi_x3.4-1968", "us-ascii", -1}, {"iso-ir-6", "us-ascii", -1},
    {"iso_646.irv:1991", "us-ascii", -1}, {"ascii", "us-ascii", -1}, {"iso646-us", "us-ascii", -1},
    {"us", "us-ascii", -1}, {"ibm367", "us-ascii", -1}, {"cp367", "us-ascii", -1},
    {"csASCII", "us-ascii", -1}, {"646", "us-ascii", -1},
    {"iso-8859-1", "iso-8859-1", 3}, {"ISO_8859-1:1987", "iso-8859-1", -1}, {"iso-ir-100", "iso-8859-1", -1},
    {"iso_8859-1", "iso-8859-1", -1}, {"latin1", "iso-8859-1", -1}, {"l1", "iso-8859-1", -1},
    {"IBM819", "iso-8859-1", -1}, {"CP819", "iso-8859-1", -1}, {"csISOLatin1", "iso-8859-1", -1},
    {"iso-8859-2", "iso-8859-2", 4}, {"ISO_8859-2:1987", "iso-8859-2", -1}, {"iso-ir-101", "iso-8859-2", -1},
    {"iso_8859-2", "iso-8859-2", -1}, {"latin2", "iso-8859-2", -1}, {"l2", "iso-8859-2", -1},
    {"csISOLatin2", "iso-8859-2", -1},
    {"iso-8859-3", "iso-8859-3", 5}, {"ISO_8859-3:1988", "iso-8859-3", -1}, {"iso-ir-109", "iso-8859-3", -1},
    {"ISO_8859-3", "iso-8859-3", -1}, {"latin3", "iso-8859-3", -1}, {"l3", "iso-8859-3", -1},
    {"csISOLatin3", "iso-8859-3", -1},
    {"iso-8859-4", "iso-8859-4", 6}, {"ISO_8859-4:1988", "iso-8859-4", -1}, {"iso-ir-110", "iso-8859-4", -1},
    {"ISO_8859-4", "iso-8859-4", -1}, {"latin4", "iso-8859-4", -1}, {"l4", "iso-8859-4", -1},
    {"csISOLatin4", "iso-8859-4", -1},
    {"iso-8859-5", "iso-8859-5", 7}, {"ISO_8859-5:1988", "iso-8859-5", -1}, {"iso-ir-144", "iso-8859-5", -1},
    {"ISO_8859-5", "iso-8859-5", -1}, {"cyrillic", "iso-8859-5", -1},
    {"csISOLatinCyrillic", "iso-8859-5", -1},
    {"iso-8859-6", "iso-8859-6", 8}, {"ISO_8859-6:1987", "iso-8859-6", -1}, {"iso-ir-127", "iso-8859-6", -1},
    {"iso_8859-6", "iso-8859-6", -1}, {"ECMA-114", "iso-8859-6", -1}, {"ASMO-708", "iso-8859-6", -1},
    {"arabic", "iso-8859-6", -1}, {"csISOLatinArabic", "iso-8859-6", -1},
    {"iso-8859-7", "iso-8859-7", 9}, {"ISO_8859-7:1987", "iso-8859-7", -1}, {"iso-ir-126", "iso-8859-7", -1},
    {"ISO_8859-7", "iso-8859-7", -1}, {"ELOT_928", "iso-8859-7", -1}, {"ECMA-118", "iso-8859-7", -1},
    {"greek", "iso-8859-7", -1}, {"greek8", "iso-8859-7", -1}, {"csISOLatinGreek", "iso-8859-7", -1},
    {"iso-8859-8", "iso-8859-8", 10}, {"ISO_8859-8:1988", "iso-8859-8", -1}, {"iso-ir-138", "iso-8859-8", -1},
    {"ISO_8859-8", "iso-8859-8", -1}, {"hebrew", "iso-8859-8", -1}, {"csISOLatinHebrew", "iso-8859-8", -1},
    {"iso-8859-9", "iso-8859-9", 11}, {"ISO_8859-9:1989", "iso-8859-9", -1}, {"iso-ir-148", "iso-8859-9", -1},
    {"ISO_8859-9", "iso-8859-9", -1}, {"latin5", "iso-8859-9", -1}, {"l5", "iso-8859-9", -1},
    {"csISOLatin5", "iso-8859-9", -1},
    {"iso-8859-10", "iso-8859-10", -1}, {"ISO_8859-10:1992", "iso-8859-10", -1},
    {"iso-ir-157", "iso-8859-10", -1}, {"latin6", "iso-8859-10", -1}, {"l6", "iso-8859-10", -1},
    {"csISOLatin6", "iso-8859-10", -1},
    {"iso-8859-11", "iso-8859-11", -1}, {"iso_8859-11", "iso-8859-11", -1},
    {"iso-8859-13", "iso-8859-13", -1}, {"iso_8859-13", "iso-8859-13", -1}, {"iso-ir-179", "iso-8859-13", -1},
    {"latin7", "iso-8859-13", -1}, {"l7", "iso-8859-13", -1}, {"csISOLatin7", "iso-8859-13", -1},
    {"iso-8859-14", "iso-8859-14", -1}, {"iso_8859-14", "iso-8859-14", -1},
    {"iso_8859-14:1998", "iso-8859-14", -1}, {"iso-ir-199", "iso-8859-14", -1}, {"latin8", "iso-8859-14", -1},
    {"l8", "iso-8859-14", -1}, {"csISOLatin8", "iso-8859-14", -1},
    {"iso-8859-15", "iso-8859-15", 12}, {"iso_8859-15", "iso-8859-15", -1},
    {"iso_8859-15:1998", "iso-8859-15", -1}, {"iso-ir-203", "iso-8859-15", -1}, {"latin9", "iso-8859-15", -1},
    {"l9", "iso-8859-15", -1}, {"csISOLatin9", "iso-8859-15", -1},
    {"iso-8859-16", "iso-8859-16", -1}, {"iso-ir-226", "iso-8859-16", -1},
    {"iso_8859-16:2001", "iso-8859-16", -1}, {"iso_8859-16", "iso-8859-16", -1},
    {"latin10", "iso-8859-16", -1}, {"l10", "iso-8859-16", -1},
    {"cp1250", "cp1250", -1}, {"windows-1250", "cp1250", 13}, {"ms-ee", "cp1250", -1},
    {"cp1251", "cp1251", -1}, {"windows-1251", "cp1251", 14}, {"ms-cyrl", "cp1251", -1},
    {"cp1252", "cp1252", -1}, {"windows-1252", "cp1252", 15}, {"ms-ansi", "cp1252", -1},
    {"cp1253", "cp1253", -1}, {"windows-1253", "cp1253", 16}, {"ms-greek", "cp1253", -1},
    {"cp1254", "cp1254", -1}, {"windows-1254", "cp1254", 17}, {"ms-turk", "cp1254", -1},
    {"cp1255", "cp1255", -1}, {"windows-1255", "cp1255", 18}, {"ms-hebr", "cp1255", -1},
    {"cp1256", "cp1256", -1}, {"windows-1256", "cp1256", 19}, {"ms-arab", "cp1256", -1},
    {"cp1257", "cp1257", -1}, {"windows-1257", "cp1257", 20}, {"winbaltrim", "cp1257", -1},
    {"shift_jis", "shift_jis", 21}, {"shift-jis", "shift_jis", -1}, {"PCK", "shift_jis", -1},
    {"cp932", "shift_jis", -1}, {"sjis", "shift_jis", -1}, {"MS_Kanji", "shift_jis", -1},
    {"csShiftJis", "shift_jis", -1},
    {"iso-2022-jp", "iso-2022-jp", 22}, {"csISO2022JP", "iso-2022-jp", -1},
    {"big5", "big5", 23}, {"csbig5", "big5", -1},
    {"gb2312", "gb2312", 24}, {"csGB2312", "gb2312", -1},
    {"koi8-r", "koi8-r", 25}, {"csKOI8r", "koi8-r", -1},
};
// CharsetAliasTable reports this count.
const int kAliasCount = sizeof kAliases / sizeof kAliases[0];
// Adding or removing an alias means updating this number as well.
static_assert(sizeof kAliases / sizeof kAliases[0] == 156, "156 charset aliases");

// The tables that carry no pairs of their own: the side converts algorithmically or through the
// system, and the single pair is never consulted (us-ascii: every byte decodes as itself).
const CodePair kNoPairs[1] = {{0, 0}};

// These escape sequences are attached to the JIS maps of the iso-2022-jp row in Tables. Each of
// those maps uses kAsciiEnter as its leave sequence.
const char kJis0208Enter1983[] = "\x1B$B";
const char kJis0208Enter1978[] = "\x1B$@";
const char kJis0201Enter[] = "\x1B(J";
const char kAsciiEnter[] = "\x1B(B";

// Maps one character of the URL-safe Base64 alphabet to its six-bit value, for example 'a' gives
// 26 and '9' gives 61. Any character that is not a letter, digit or '-' gives 63, not only '_'.
int Unpack64(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '-' ? 62 : 63;
}

// The first pass joins each three characters into a 16-bit token; the cast drops the top two bits
// of the first character's six. The second pass expands segments. Example: the tokens 0x41, 3,
// 0x100, 0xFFFF, 2 give the pairs (0x41,0x100), (0x42,0x101) and (0x43,0x102). Data that ends
// early just yields a shorter table, and a lone trailing token is ignored.
std::vector<CodePair> UnpackTable(const charsetdata::PackedTable& table)
{
    std::vector<uint16_t> tokens(table.tokenCount);
    for (int i = 0; i < table.tokenCount; i++) {
        const char* t = table.tokens + 3 * i;
        tokens[i] = static_cast<uint16_t>((Unpack64(t[0]) << 12) | (Unpack64(t[1]) << 6) | Unpack64(t[2]));
    }
    std::vector<CodePair> pairs;
    pairs.reserve(table.pairCount);
    size_t i = 0;
    while (i + 1 < tokens.size()) {
        const uint16_t first = tokens[i];
        const int count = tokens[i + 1];
        i += 2;
        // The count-up base is reset for each segment, so an escape at the very start of a segment
        // counts up from 1.
        uint16_t previous = 0;
        for (int n = 0; n < count && i < tokens.size();) {
            // An escape can only open a run when its count token follows. As the last token,
            // 0xFFFF is taken as a plain value.
            if (tokens[i] == charsetdata::kRunEscape && i + 1 < tokens.size()) {
                // The run is bounded by the segment's count too, so a longer run is cut off at the
                // segment's end.
                for (int k = 0; k < tokens[i + 1] && n < count; k++, n++)
                    pairs.push_back({static_cast<uint16_t>(first + n), ++previous});
                i += 2;
            } else {
                previous = tokens[i++];
                pairs.push_back({static_cast<uint16_t>(first + n), previous});
                n++;
            }
        }
    }
    return pairs;
}

// Among codes of one character the higher one comes first, so that the standard code of GB 2312's
// parallel sign stays the one written after the table gave its double vertical line the same character.
bool ByUnicode(const CodePair& a, const CodePair& b)
{
    // Among equal Unicode values the higher code sorts first. The lower_bound in FindReversePair,
    // and SetFirst in BuildLookup, therefore both pick the highest code for a shared character.
    return a.unicode != b.unicode ? a.unicode < b.unicode : a.code > b.code;
}

// Built once by TheTables and never changed afterwards. Rows point into maps, and maps point into
// unpacked, so all of these pointers stay valid for the process.
struct Tables {
    // unpacked[i] belongs to kPackedTables[i]. The data pointer of each vector is what identifies
    // a table in SortedCopyOf and CharsetLookupOf.
    std::vector<std::vector<CodePair>> unpacked;
    // Each table sorted by Unicode once, so that a converter side's reverse tables are plain copies.
    std::vector<std::vector<CodePair>> sorted;
    std::vector<CharsetMap> maps;
    std::vector<CharsetListRow> rows;

    Tables()
    {
        unpacked.reserve(charsetdata::kPackedTableCount);
        for (int i = 0; i < charsetdata::kPackedTableCount; i++) {
            unpacked.push_back(UnpackTable(charsetdata::kPackedTables[i]));
            sorted.push_back(unpacked.back());
            std::sort(sorted.back().begin(), sorted.back().end(), ByUnicode);
        }

        // Every map is placed before any row points into the vector, so its storage stays put.
        maps.reserve(40);
        // Rows are recorded as index ranges and only turned into pointers at the end, after every
        // map has been appended.
        struct RowPlan {
            int first;
            int count;
        };
        std::vector<RowPlan> plan;
        // Appends a map with no reverse table and empty enter and leave sequences. The reverse
        // table is made per set by BuildReverseTables.
        auto plain = [&](const char* name, const CodePair* pairs, int count, int flags) {
            maps.push_back({name, count, pairs, nullptr, "", "", flags});
        };
        // Looks up a packed table by name, so one table can back several maps. Both jis_x0208 maps
        // share the same pairs.
        auto table = [&](const char* packedName, const char* name, int flags) {
            for (int i = 0; i < charsetdata::kPackedTableCount; i++)
                if (strcmp(charsetdata::kPackedTables[i].name, packedName) == 0) {
                    plain(name, unpacked[i].data(), static_cast<int>(unpacked[i].size()), flags);
                    return;
                }
            plain(name, kNoPairs, 1, flags);  // not reached: the generator writes every table
        };
        // addMaps may append one or more maps; the row covers exactly the maps appended during the
        // call.
        auto row = [&](auto&& addMaps) {
            const int first = static_cast<int>(maps.size());
            addMaps();
            plan.push_back({first, static_cast<int>(maps.size()) - first});
        };

        // Rows without a table of their own get kNoPairs with a count of 1.
        row([&] { plain("oem", kNoPairs, 1, kCharsetOem | kCharsetSingleByte); });
        row([&] { plain("8bit", kNoPairs, 1, kCharset8Bit | kCharsetSingleByte); });
        row([&] { plain("unicode", kNoPairs, 1, kCharsetSingleByte); });
        row([&] { plain("utf-8", kNoPairs, 1, kCharsetUtf8 | kCharsetSingleByte); });
        row([&] { plain("us-ascii", kNoPairs, 1, kCharsetSingleByte); });
        row([&] { table("iso-8859-1", "iso-8859-1", kCharsetSingleByte); });
        static const char* const kIso[] = {"iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5",
                                           "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-9",
                                           "iso-8859-10", "iso-8859-11", "iso-8859-13", "iso-8859-14",
                                           "iso-8859-15", "iso-8859-16"};
        // Row indices follow the order of these calls, and FindCharsetMapping reports that index.
        for (const char* name : kIso) row([&] { table(name, name, kCharsetSingleByte); });
        static const char* const kWindows[] = {"cp1252", "cp1250", "cp1251", "cp1253",
                                               "cp1254", "cp1255", "cp1256", "cp1257"};
        for (const char* name : kWindows) row([&] { table(name, name, kCharsetSingleByte); });
        row([&] { table("shift_jis", "shift_jis", kCharsetLeadTrail); });
        // The first of the four maps is the plain one, and its name is what FindCharsetMapping
        // matches. Because the two jis_x0208 maps share their pairs, CharsetLookupOf gives them
        // one shared lookup.
        row([&] {
            plain("iso-2022-jp", kNoPairs, 1, kCharsetSingleByte);
            table("jis_x0208", "jis_x0208:1983", kCharsetJis);
            maps.back().enterSequence = kJis0208Enter1983;
            maps.back().leaveSequence = kAsciiEnter;
            table("jis_x0208", "jis_x0208:1978", kCharsetJis);
            maps.back().enterSequence = kJis0208Enter1978;
            maps.back().leaveSequence = kAsciiEnter;
            table("jis_x0201", "jis_x0201", kCharsetSingleByte);
            maps.back().enterSequence = kJis0201Enter;
            maps.back().leaveSequence = kAsciiEnter;
        });
        row([&] { table("big5", "big5", kCharsetLeadTrail); });
        row([&] { table("gb2312", "gb2312", kCharsetLeadTrail); });
        row([&] { table("koi8-r", "koi8-r", kCharsetLeadTrail); });

        // All 36 maps are in place at this point, so maps.data() no longer moves.
        for (const RowPlan& p : plan) rows.push_back({p.count, maps.data() + p.first});
    }
};

// The function-local static is built by the first call. C++ initialises it once even when threads
// race to make that call.
const Tables& TheTables()
{
    static const Tables tables;
    return tables;
}

// The table's pairs sorted by Unicode, when it is one of the unpacked tables.
const std::vector<CodePair>* SortedCopyOf(const CodePair* pairs)
{
    // Matching is by pointer identity, not by content. kNoPairs, or pairs held anywhere else, give
    // none.
    const Tables& tables = TheTables();
    for (size_t i = 0; i < tables.unpacked.size(); i++)
        if (tables.unpacked[i].data() == pairs) return &tables.sorted[i];
    return nullptr;
}

// A CodeIndex with the storage it points into.
class OwnedCodeIndex {
public:
    // A two-level index in which blockOf_ maps a key's high byte to a block of 256 values. Block
    // 0, the first 256 kNoValue entries, is shared by every unused high byte. Example: setting key
    // 0x8140 first allocates block 1 and writes blocks_[256 + 0x40].
    OwnedCodeIndex() : blocks_(256, kNoValue)
    {
        for (uint16_t& b : blockOf_) b = 0;
    }
    // Sets the value of a key unless it has one already, so that the first of several pairs holds.
    void SetFirst(uint16_t key, uint16_t value)
    {
        // A block number of 0 means no block of its own yet. At most 256 blocks are added, so the
        // number fits.
        uint16_t& block = blockOf_[key >> 8];
        if (block == 0) {
            block = static_cast<uint16_t>(blocks_.size() / 256);
            // This resize may move blocks_, so a View is only valid when taken after the last
            // SetFirst.
            blocks_.resize(blocks_.size() + 256, kNoValue);
        }
        uint16_t& slot = blocks_[block * 256u + (key & 0xFF)];
        if (slot == kNoValue) slot = value;
    }
    // The view points into this object's own members, so it lives only as long as this object
    // does.
    CodeIndex View() const { return {blockOf_, blocks_.data()}; }

private:
    uint16_t blockOf_[256];
    std::vector<uint16_t> blocks_;   // block 0 holds nothing
};

// Allocated once and never copied or moved, because the views in lookup point into its own
// members.
struct OwnedLookup {
    OwnedCodeIndex byCode;
    OwnedCodeIndex byUnicode;
    OwnedCodeIndex encode;
    CharsetLookup lookup;
};

// Built from the pairs sorted by code and the same pairs sorted by Unicode as the reverse tables are;
// none when a pair holds the value that stands for "not there".
const OwnedLookup* BuildLookup(const CodePair* pairs, int count, const CodePair* byUnicode)
{
    // With nothrow, a failed allocation returns none, which the caller treats as no lookup.
    OwnedLookup* built = new (std::nothrow) OwnedLookup;
    if (!built) return nullptr;
    for (int i = 0; i < count; i++) {
        // Such a code or Unicode value would clash with the marker values the indices use, so the
        // whole table gets no lookup.
        if (pairs[i].code >= kDropUnit || pairs[i].unicode == kNoValue) {
            delete built;
            return nullptr;
        }
        // byCode takes the pairs in code order, while byUnicode takes the Unicode-sorted copy.
        // With SetFirst, a Unicode value shared by several codes therefore keeps the highest code.
        built->byCode.SetFirst(pairs[i].code, pairs[i].unicode);
        built->byUnicode.SetFirst(byUnicode[i].unicode, byUnicode[i].code);
    }
    CharsetLookup& lookup = built->lookup;
    lookup.byCode = built->byCode.View();
    lookup.byUnicode = built->byUnicode.View();
    // A byte without a pair decodes as itself. For kNoPairs only byte 0 has a pair, {0,0}, so
    // every byte decodes as itself.
    for (int b = 0; b < 256; b++) {
        const uint16_t u = lookup.byCode.Find(static_cast<uint16_t>(b));
        lookup.single[b] = u != kNoValue ? u : static_cast<uint16_t>(b);
    }
    // The encoding of a unit as a one-table charset writes it: line ends and unlisted characters below
    // U+0080 as themselves, zero units not at all; every other value comes from the table.
    for (int i = 0; i < count; i++) {
        // CR and LF are skipped here so that the loop below writes them as themselves.
        const uint16_t u = byUnicode[i].unicode;
        if (u != 0 && u != '\r' && u != '\n') built->encode.SetFirst(u, byUnicode[i].code);
    }
    // SetFirst leaves table entries in place. So a table that maps U+0041 to 0xC1 keeps 0xC1, and
    // only unlisted units below 0x80 map to themselves.
    for (int u = 1; u < 0x80; u++) built->encode.SetFirst(static_cast<uint16_t>(u), static_cast<uint16_t>(u));
    // Unit 0 is skipped by both loops above, so it gets the drop marker.
    built->encode.SetFirst(0, kDropUnit);
    lookup.encode = built->encode.View();
    // Pairs are in code order, which FindCodePair's binary search needs as well, so the first code
    // above 0xFF gives the smallest lead byte. For example, 0x8140 gives 0x81. 0x100 means the
    // table has only single-byte codes.
    lookup.smallestLead = 0x100;
    for (int i = 0; i < count; i++)
        if (pairs[i].code > 0xFF) {
            lookup.smallestLead = pairs[i].code >> 8;
            break;
        }
    return built;
}

// One slot per unpacked table and one for the tables without pairs of their own.
const int kLookupSlots = 64;
// Static atomics start out null. A published lookup is never freed, so the returned pointers stay
// valid for the process.
std::atomic<const OwnedLookup*> g_lookups[kLookupSlots];

} // namespace

// The slot is found by the identity of map->pairs. kNoPairs takes the slot just after the unpacked
// tables. Pairs that are neither, or a slot beyond kLookupSlots, give none.
const CharsetLookup* CharsetLookupOf(const CharsetMap* map)
{
    if (!map || !map->pairs) return nullptr;
    const Tables& tables = TheTables();
    int slot = -1;
    const CodePair* byUnicode = nullptr;
    if (map->pairs == kNoPairs) {
        slot = static_cast<int>(tables.unpacked.size());
        byUnicode = kNoPairs;
    } else {
        for (size_t i = 0; i < tables.unpacked.size(); i++)
            if (tables.unpacked[i].data() == map->pairs) {
                slot = static_cast<int>(i);
                byUnicode = tables.sorted[i].data();
                break;
            }
    }
    if (slot < 0 || slot >= kLookupSlots) return nullptr;
    const OwnedLookup* known = g_lookups[slot].load(std::memory_order_acquire);
    if (!known) {
        // The kNoPairs maps all share one lookup built from the single pair {0,0}.
        const int count = map->pairs == kNoPairs ? 1 : static_cast<int>(tables.unpacked[slot].size());
        const OwnedLookup* built = BuildLookup(map->pairs, count, byUnicode);
        // A failed build is not cached, so a later call tries again.
        if (!built) return nullptr;
        // Two threads may build the same table at once; the first to publish wins.
        if (g_lookups[slot].compare_exchange_strong(known, built, std::memory_order_acq_rel))
            known = built;
        else
            delete built;
    }
    return &known->lookup;
}

// The rows belong to Tables and live for the process. count may be none.
const CharsetListRow* CharsetList(int* count)
{
    const Tables& tables = TheTables();
    if (count) *count = static_cast<int>(tables.rows.size());
    return tables.rows.data();
}

const CharsetAlias* CharsetAliasTable(int* count)
{
    if (count) *count = kAliasCount;
    return kAliases;
}

// A null or unknown name gives none.
const char* LookupCharsetAlias(const char* name)
{
    if (!name) return nullptr;
    for (const CharsetAlias& alias : kAliases)
        if (SameCharsetName(alias.alias, name)) return alias.canonical;
    return nullptr;
}

// A row is matched by the name of its first map, without regard to case. index receives the row's
// position in CharsetList.
const CharsetListRow* FindCharsetMapping(const char* canonicalName, int* index)
{
    if (!canonicalName) return nullptr;
    int count = 0;
    const CharsetListRow* rows = CharsetList(&count);
    for (int i = 0; i < count; i++) {
        if (SameCharsetName(rows[i].maps[0].name, canonicalName)) {
            if (index) *index = i;
            return &rows[i];
        }
    }
    return nullptr;
}

// A null or unknown name is traced and flagged with kConvCharsetNotFound, and the iso-8859-1 row
// is used instead. That row is always built, so row is never null afterwards. The returned set
// must go to FreeCharsetMapSet.
CharsetMapSet* LoadCharsetTable(const char* name, int* index, ConversionState* state, int* errors)
{
    int found = -1;
    const char* canonical = LookupCharsetAlias(name);
    const CharsetListRow* row = canonical ? FindCharsetMapping(canonical, &found) : nullptr;
    if (!row) {
        const TraceTarget* trace =
            state && state->destination.endPoint ? &state->destination.endPoint->trace : nullptr;
        ConverterTrace(trace, kTraceError, "Charset %s not found, use default Charset\n", name ? name : "");
        if (errors) *errors |= kConvCharsetNotFound;
        row = FindCharsetMapping("iso-8859-1", &found);
    }
    if (index) *index = found;
    // Allocated with malloc because FreeCharsetMapSet releases them with free.
    CharsetMapSet* set = static_cast<CharsetMapSet*>(malloc(sizeof(CharsetMapSet)));
    CharsetMap* maps = static_cast<CharsetMap*>(malloc(sizeof(CharsetMap) * row->subtableCount));
    if (!set || !maps) {
        free(set);
        free(maps);
        if (errors) *errors |= kConvNoMemory;
        return nullptr;
    }
    for (int i = 0; i < row->subtableCount; i++) {
        // The names and pairs are shallow copies that still point into Tables.
        maps[i] = row->maps[i];
        // Each set makes its own reverse tables, so FreeCharsetMapSet frees only what this set
        // allocated.
        maps[i].reversePairs = nullptr;
    }
    set->count = row->subtableCount;
    set->maps = maps;
    return set;
}

// Maps that already have a reverse table, or that have no pairs, are skipped. The kNoPairs maps
// have a count of 1, so they get a sorted copy of {0,0}. A false result can leave earlier maps
// built; FreeCharsetMapSet still releases them.
bool BuildReverseTables(CharsetMapSet* set)
{
    if (!set) return false;
    for (int i = 0; i < set->count; i++) {
        CharsetMap& map = set->maps[i];
        if (map.reversePairs || map.pairCount <= 0) continue;
        CodePair* copy = static_cast<CodePair*>(malloc(sizeof(CodePair) * map.pairCount));
        if (!copy) return false;
        const std::vector<CodePair>* sorted = SortedCopyOf(map.pairs);
        // The ready-sorted copy is used only when it covers exactly pairCount pairs. Otherwise the
        // map's own pairs are copied and sorted.
        if (sorted && static_cast<int>(sorted->size()) == map.pairCount) {
            memcpy(copy, sorted->data(), sizeof(CodePair) * map.pairCount);
        } else {
            memcpy(copy, map.pairs, sizeof(CodePair) * map.pairCount);
            std::sort(copy, copy + map.pairCount, ByUnicode);
        }
        map.reversePairs = copy;
    }
    return true;
}

// The pairs are shared with Tables and are not freed here.
void FreeCharsetMapSet(CharsetMapSet* set)
{
    if (!set) return;
    for (int i = 0; i < set->count; i++) free(set->maps[i].reversePairs);
    free(set->maps);
    free(set);
}

// A binary search that needs the pairs in ascending code order. Among duplicate codes, the first
// one in the table is found.
bool FindCodePair(const CharsetMap* map, uint16_t code, uint16_t* unicode)
{
    if (!map || !map->pairs) return false;
    const CodePair* end = map->pairs + map->pairCount;
    const CodePair* hit = std::lower_bound(map->pairs, end, code,
                                           [](const CodePair& p, uint16_t c) { return p.code < c; });
    if (hit == end || hit->code != code) return false;
    if (unicode) *unicode = hit->unicode;
    return true;
}

// Finds nothing until BuildReverseTables has run for this map. For a character with several codes,
// it returns the highest one, because of ByUnicode's order.
bool FindReversePair(const CharsetMap* map, uint16_t unicode, uint16_t* code)
{
    if (!map || !map->reversePairs) return false;
    const CodePair* begin = map->reversePairs;
    const CodePair* end = begin + map->pairCount;
    const CodePair* hit = std::lower_bound(begin, end, unicode,
                                           [](const CodePair& p, uint16_t u) { return p.unicode < u; });
    if (hit == end || hit->unicode != unicode) return false;
    if (code) *code = hit->code;
    return true;
}

// Only ASCII letters are folded, so "csASCII" equals "csascii" but "utf8" does not equal "utf-8";
// the alias table covers such spellings. Both names must be non-null.
bool SameCharsetName(const char* a, const char* b)
{
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

// A null name gives false.
bool IsUnicodeCharsetName(const char* name) { return name && SameCharsetName(name, "unicode"); }

} // namespace knapi
