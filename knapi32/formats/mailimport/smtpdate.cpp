#include "formats/mailimport/smtpdate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace knapi {

namespace {

struct ZoneRow {
    const char* name;   // compared with the start of the word, on the name's own length
    int offset;         // +hhmm
};

// The zones' real offsets; daylight zones with their summer offset.
const ZoneRow kZones[] = {
    {"AAT", -100}, {"ADT", +400}, {"AST", +300}, {"BST", +100}, {"CAT", +200}, {"CDT", -500},
    {"CEST", +200}, {"CET", +100}, {"CST", -600}, {"EAT", +300}, {"EDT", -400}, {"EEST", +300},
    {"EET", +200}, {"EGST", 0}, {"EGT", -100}, {"EST", -500}, {"GMT", 0}, {"GST", +400},
    {"HKT", +800}, {"ICT", +700}, {"IDT", +300}, {"IST", +200}, {"JST", +900}, {"KST", +900},
    {"MDT", -600}, {"MET", +100}, {"MSD", +400}, {"MSK", +300}, {"MST", -700}, {"NZDT", +1300},
    {"NZST", +1200}, {"PDT", -700}, {"PST", -800}, {"SAT", +200}, {"SMT", +400}, {"SST", -1100},
    {"UTC", 0}, {"UT", 0}, {"WAT", 0}, {"WEST", +100}, {"WET", 0}, {"WGST", -200}, {"WGT", -300},
    {"WST", +800},
};

const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";

// The longest name that begins the word wins, so "CEST" is not read as "CET"'s neighbour and "UTC"
// not as "UT".
const ZoneRow* FindZone(const char* word)
{
    const ZoneRow* best = nullptr;
    size_t bestLength = 0;
    for (const ZoneRow& row : kZones) {
        const size_t n = strlen(row.name);
        if (n > bestLength && strncmp(word, row.name, n) == 0) {
            best = &row;
            bestLength = n;
        }
    }
    return best;
}

struct DateFields {
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[16] = {}, zone[16] = {};
};

// Day, month word, year, the time and the zone word. The seconds are optional (RFC 5322): a date
// written without them is as common as the zone is necessary.
bool ScanDate(const char* text, DateFields& f)
{
    int used = 0;
    if (sscanf(text, "%d %15s %d %d:%d%n", &f.day, f.month, &f.year, &f.hour, &f.minute, &used) != 5) return false;
    const char* p = text + used;
    f.second = 0;
    if (*p == ':') {
        int n = 0;
        if (sscanf(p, ":%d%n", &f.second, &n) != 1) return false;
        p += n;
    }
    return sscanf(p, " %15s", f.zone) == 1;
}

} // namespace

bool SmtpZoneOffset(const char* word, int* minutes)
{
    char upper[16] = {};
    for (size_t i = 0; i + 1 < sizeof upper && word[i]; ++i) upper[i] = char(toupper((unsigned char)word[i]));
    const ZoneRow* row = FindZone(upper);
    if (!row) return false;
    *minutes = (row->offset / 100) * 60 + row->offset % 100;
    return true;
}

int32_t DateToSeconds(int year, int month, int day, int hour, int minute, int second)
{
    if (year < 1970 || month < 0 || month > 11) return 0;
    const int since = year - 1970;
    long long days = 1461LL * (since / 4);
    switch (since % 4) {
    case 1: days += 365; break;
    case 2: days += month > 1 ? 731 : 730; break;
    case 3: days += 1096; break;
    default: break;
    }
    for (int m = 0; m < month; ++m) days += kMonthDays[m];
    days += day - 1;
    const long long seconds = ((days * 24 + hour) * 60 + minute) * 60LL + second;
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return int32_t(seconds);
}

int32_t ParseSmtpDate(const char* text)
{
    if (!text) return 0;
    if (const char* comma = strchr(text, ',')) {
        text = comma + 1;
        while (*text == ' ' || *text == ',') ++text;
    }
    DateFields f;
    if (!ScanDate(text, f)) {
        // A date written day-month-year with hyphens: the hyphens before the time become blanks.
        while (*text == ' ' || *text == '\t') ++text;
        char copy[300];
        snprintf(copy, sizeof copy, "%s", text);
        char* colon = strchr(copy, ':');
        for (char* p = copy; *p && (!colon || p < colon); ++p)
            if (*p == '-') *p = ' ';
        f = DateFields();
        if (!ScanDate(copy, f)) return 0;
    }
    int day = f.day, year = f.year, hour = f.hour, minute = f.minute, second = f.second;
    char* month = f.month;
    char* zone = f.zone;
    for (char* p = zone; *p; ++p) *p = char(toupper((unsigned char)*p));
    int zoneValue = 0;
    if (!isalpha((unsigned char)zone[0])) {
        zoneValue = atoi(zone);
    } else if (const ZoneRow* row = FindZone(zone)) {
        zoneValue = row->offset;
    }
    int monthIndex = -1;
    for (int m = 0; m < 12; ++m)
        if (tolower((unsigned char)month[0]) == kMonths[3 * m] && tolower((unsigned char)month[1]) == kMonths[3 * m + 1] &&
            tolower((unsigned char)month[2]) == kMonths[3 * m + 2])
            monthIndex = m;
    if (monthIndex < 0) return 0;
    // Out-of-range fields read from a message must not overflow the arithmetic below.
    if (day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return 0;
    if (year < 0) year += 2000;
    else if (year < 70) year += 2000;
    else if (year < 1900) year += 1900;
    if (year > 2105) return 0;
    const int32_t wall = DateToSeconds(year, monthIndex, day, hour, minute, second);
    if (wall < 0) return -1;
    const int hours = abs(zoneValue) / 100, minutes = abs(zoneValue) % 100;
    if (hours > 99) return 0;
    const long long shift = 3600LL * hours + 60LL * minutes;
    const long long utc = zoneValue >= 0 ? wall - shift : wall + shift;
    return utc > INT32_MAX ? INT32_MAX : int32_t(utc);
}

} // namespace knapi
