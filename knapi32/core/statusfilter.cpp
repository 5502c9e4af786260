// The text filters of the entry and job listings.
#include "statusfilter.h"
#include "packedtime.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace knapi {

namespace {

struct FilterKeyword {
    const char* name;
    uint32_t bits;
};

// Matched whole and case-insensitively. Several keywords are unions of others, and the bits of all
// matched words are ORed, so "Error Viewed" gives 0x21.
const FilterKeyword kKeywords[] = {
    {"All", 0x3},
    {"AllPriority", 0x1C0000},
    {"Conclusion", 0x4},
    {"Correct", 0x2},
    {"Default", 0x301FF},
    {"Deleted", 0x8},
    {"Error", 0x1},
    {"GetAll", 0x10},
    {"NoAddress", 0x2000},
    {"NoDocuments", 0x8000000},
    {"NoEMail", 0x800},
    {"NoFax", 0x200},
    {"NoHighPriority", 0x40000},
    {"NoLinks", 0x8000},
    {"NoLowPriority", 0x100000},
    {"None", 0x0},
    {"NoNormalPriority", 0x80000},
    {"NoSms", 0x4000},
    {"NotReadOnly", 0x100},
    {"NoVoice", 0x400},
    {"NoZMail", 0x1000},
    {"OnlyAddresses", 0x35FFF},
    {"OnlyEMail", 0x377FF},
    {"OnlyFax", 0x37DFF},
    {"ReadOnly", 0x80},
    {"UnViewed", 0x40},
    {"Viewed", 0x20},
    {"WithAttachments", 0x10000},
    {"WithoutAttachments", 0x20000},
};

const int kWordRoom = 200;
const uint32_t kWindowGiven = 0x20000000u;
const uint32_t kDefaultSelection = 0x301FFu;
const uint16_t kWaiting = 0x20;
const char kStatusTime[] = "STATUSTIME=";
const char kOnlyWaiting[] = "OnlyWaiting";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool StartsWithNoCase(const char* text, const char* prefix)
{
    return _strnicmp(text, prefix, strlen(prefix)) == 0;
}

int32_t LocalSeconds(int month, int day, int year, int hour, int minute)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = 0;
    return TmToSeconds(&t);
}

} // namespace

// Copies at most maximum characters but always walks to the end of the word, so a longer word is
// cut short rather than split in two.
const char* NextWord(const char* text, char* word, int maximum)
{
    int n = 0;
    while (*text && !IsBlank(*text)) {
        if (n < maximum) word[n++] = *text;
        ++text;
    }
    word[n] = 0;
    while (*text && IsBlank(*text)) ++text;
    return text;
}

uint32_t QuerySelection(const RecordQuery& query)
{
    uint32_t bits;
    memcpy(&bits, reinterpret_cast<const uint8_t*>(&query) + 20, sizeof bits);
    return bits;
}

void SetQuerySelection(RecordQuery& query, uint32_t bits)
{
    memcpy(reinterpret_cast<uint8_t*>(&query) + 20, &bits, sizeof bits);
}

RecordQuery SelectionQuery(uint32_t bits)
{
    RecordQuery query;
    memset(&query, 0, sizeof query);
    uint32_t open = 0xFFFFFFFFu;
    // Byte 12, the start, stays 0 and byte 16, the end, is set to all ones.
    memcpy(reinterpret_cast<uint8_t*>(&query) + 16, &open, sizeof open);
    SetQuerySelection(query, bits);
    return query;
}

void ParseStatusTimeFilter(const char* text, RecordQuery* query, uint16_t* mask)
{
    if (!query) return;
    *query = SelectionQuery(0);
    uint32_t bits = 0;
    const char* p = text ? text : "";
    while (IsBlank(*p)) ++p;
    while (*p) {
        char word[kWordRoom + 1];
        const char* next = NextWord(p, word, kWordRoom);
        bool known = false;
        for (const FilterKeyword& k : kKeywords) {
            if (_stricmp(word, k.name) == 0) {
                bits |= k.bits;
                known = true;
                break;
            }
        }
        // Only words that match no keyword are checked for these prefixes, which also match in any
        // case.
        if (!known && StartsWithNoCase(word, kOnlyWaiting)) {
            if (mask) *mask |= kWaiting;
        } else if (!known && StartsWithNoCase(word, kStatusTime)) {
            // The window is read from the text itself: its quoted dates hold blanks that the words
            // do not.
            const char* value = p + strlen(kStatusTime);
            int f[12] = {};
            // Each end gives month, day, year, hour, minute and second in that order; the seconds
            // are read but not used.
            int read = sscanf(value, "\"%d-%d-%d %d:%d:%d - %d-%d-%d %d:%d:%d\"", &f[0], &f[1], &f[2], &f[3], &f[4],
                              &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11]);
            if (read == 12) {
                const char* close = strchr(value + 1, '"');
                // Parsing resumes after the closing quote, or at the end of the text when there is
                // none.
                next = close ? close + 1 : value + strlen(value);
                int32_t start = LocalSeconds(f[0], f[1], f[2], f[3], f[4]);
                int32_t end = LocalSeconds(f[6], f[7], f[8], f[9], f[10]);
                uint8_t* raw = reinterpret_cast<uint8_t*>(query);
                memcpy(raw + 12, &start, sizeof start);
                memcpy(raw + 16, &end, sizeof end);
                bits |= kWindowGiven;
            } else {
                // A window that does not parse leaves the text after "STATUSTIME=" to be read as
                // further words.
                next = value;
            }
            while (IsBlank(*next)) ++next;
        }
        p = next;
    }
    // A window with no keyword selects the default classes, so a lone STATUSTIME gives 0x200301FF.
    if (bits == kWindowGiven) bits |= kDefaultSelection;
    SetQuerySelection(*query, bits);
}

} // namespace knapi
