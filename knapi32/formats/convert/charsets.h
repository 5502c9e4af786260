// The charsets the converter knows: the alias table that turns a MIME charset name into a canonical
// name, and the charset list with one row of code-pair tables per charset. The tables are static and
// shared by every converter of the process; each converter side loads its own copy of a row
// (CharsetMapSet) and builds its own reverse tables, so nothing here needs a lock.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdint>

namespace knapi {

struct ConversionState;

// One code pair. Codes above 0xFF are two-byte codes with the first byte in the high half.
struct CodePair {
    uint16_t code;
    uint16_t unicode;
};

enum CharsetMapFlags {
    kCharsetSingleByte = 1,
    kCharsetLeadTrail = 2,   // a two-byte code is tried before the single byte
    kCharsetJis = 4,         // two-byte 7-bit code
    kCharsetUtf8 = 8,
    kCharsetOem = 0x10,
    kCharset8Bit = 0x20,
};

struct CharsetMap {
    const char* name;               // canonical name of this table ("iso-8859-2", "jis_x0208:1983" ...)
    int pairCount;
    const CodePair* pairs;          // sorted by code
    CodePair* reversePairs;         // the pairs sorted by Unicode; built per converter for encoding
    const char* enterSequence;      // switches an escape-mode charset to this subtable ("" for most)
    const char* leaveSequence;      // leaves this subtable
    int flags;                      // CharsetMapFlags
};

// A converter side's own copy of one charset list row. Subtable 0 is the base; its name is the
// canonical charset name.
struct CharsetMapSet {
    int count;
    CharsetMap* maps;
};

// A row of the charset list; its position is the charset index.
struct CharsetListRow {
    int subtableCount;
    const CharsetMap* maps;
};

enum CharsetIndex {
    kCharsetIndexOem = 0,
    kCharsetIndex8Bit = 1,
    kCharsetIndexUnicode = 2,
    kCharsetIndexUtf8 = 3,
    kCharsetIndexUsAscii = 4,
    kCharsetIndexLatin1 = 5,        // the first row that FindTextCharset tests
    kCharsetIndexIso2022Jp = 29,
};

struct CharsetAlias {
    const char* alias;
    const char* canonical;
    int order;                      // position in the KNGetAvailableCharsets list, or -1
};

// Charset names are ASCII; the comparison ignores the case of A to Z only.
bool SameCharsetName(const char* a, const char* b);
// Whether the name is "unicode", the name of UTF-16 text in the converter's interfaces.
bool IsUnicodeCharsetName(const char* name);

// The tables. Their contents are fixed once first used; the first use builds them (thread-safe).
const CharsetListRow* CharsetList(int* count);
const CharsetAlias* CharsetAliasTable(int* count);

// The canonical name of a charset name or alias (compared without regard to case), or none.
const char* LookupCharsetAlias(const char* name);
// The row whose base subtable has this canonical name (without regard to case), or none.
const CharsetListRow* FindCharsetMapping(const char* canonicalName, int* index);
// Resolves the name through the alias table and copies its row into a new set. A name in no table is
// traced "Charset %s not found, use default Charset" to the destination's trace target of the state
// (when one is given and linked), sets kConvCharsetNotFound and loads "iso-8859-1". None when memory
// runs out (kConvNoMemory).
CharsetMapSet* LoadCharsetTable(const char* name, int* index, ConversionState* state, int* errors);
// Gives each subtable without reverse pairs its copy of the pairs sorted by Unicode. False when memory
// runs out.
bool BuildReverseTables(CharsetMapSet* set);
void FreeCharsetMapSet(CharsetMapSet* set);

// Binary searches: by code in the pairs, by Unicode in the reverse pairs (none there: not found).
bool FindCodePair(const CharsetMap* map, uint16_t code, uint16_t* unicode);
bool FindReversePair(const CharsetMap* map, uint16_t unicode, uint16_t* code);

// What a direct lookup gives for a value the table does not hold. No table maps a code or a character
// to it: the packed tables use it as their escape.
const uint16_t kNoValue = 0xFFFF;

// A 16-bit key to 16-bit value map in two steps: the key's high byte picks a block of 256 values,
// its low byte the value. Blocks that hold nothing share one block of kNoValue.
struct CodeIndex {
    const uint16_t* blockOf;   // 256 block numbers
    const uint16_t* blocks;    // 256 values per block
    uint16_t Find(uint16_t key) const { return blocks[(unsigned(blockOf[key >> 8]) << 8) | (key & 0xFF)]; }
};

// The pairs of one static table as direct lookups, for the converter's loops over whole buffers. They
// give what FindCodePair and FindReversePair give, without a search per character.
struct CharsetLookup {
    CodeIndex byCode;          // code -> Unicode, the first pair of the code
    CodeIndex byUnicode;       // Unicode -> code, the pair the reverse search finds (the highest code)
    uint16_t single[256];      // a byte decoded alone: its table value, else the byte itself
    // What a unit becomes in a charset of this one table: a line end or a character below U+0080 that
    // the table lacks its own byte, any other its code, a zero unit kDropUnit (it is left out) and a
    // character the charset cannot hold kNoValue.
    CodeIndex encode;
    int smallestLead;          // the smallest first byte of a two-byte code; 0x100 when there is none
};

const uint16_t kDropUnit = 0xFFFE;

// The lookups of the table behind the map, made on first use and then shared by every converter of
// the process (thread-safe); none when the map's pairs are not one of the static tables.
const CharsetLookup* CharsetLookupOf(const CharsetMap* map);

} // namespace knapi
