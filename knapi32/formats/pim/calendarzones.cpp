/*
 * Reads the VTIMEZONE components of unfolded iCalendar lines into CalendarZone values and answers
 * which offset a zone has at a wall-clock or UTC time. ReadCalendarZones walks the lines once and
 * gathers each STANDARD or DAYLIGHT block's DTSTART, RRULE and offsets into a ZoneObservance.
 * ChangeTime then puts a block's yearly change on a concrete day of a given year, counting days on
 * the Gregorian calendar with DaysFromCivil. The offset queries compute both changes of the time's
 * year and let InDaylight pick the block, including zones whose daylight period spans the new
 * year. ZoneWallToUtc falls back to the clock's own zone list when the calendar has no zone of the
 * name.
 */
#include "formats/pim/calendarzones.h"
#include "formats/mailimport/mailtext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace knapi {

namespace {

const int64_t kDay = 86400;

// Days from 1970-01-01 to a civil date, negative before it. The year is shifted to begin in March
// so the leap day comes last in the counted year, and era is the 400-year cycle of 146097 days.
// The adjustment for negative years makes era round toward minus infinity. Example: 1970-01-01
// gives year 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
int64_t DaysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, keeping only the year. mp is the month counted from March (0 to
// 11), so January and February (mp 10 and 11) belong to the next civil year. Example: day 0 gives
// z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, so the year is 369 + 1600 + 1 = 1970.
int YearOfDays(int64_t days)
{
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    return int(yoe + era * 400 + (mp >= 10 ? 1 : 0));
}

// Division that rounds toward minus infinity for a positive divisor, so a wall time before 1970
// maps to the day it falls in. Example: FloorDiv(-1, 86400) is -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int DaysOfMonth(int year, int month)
{
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule; month is expected to be 1 to 12.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kLengths[(month - 1) % 12] + (month == 2 && leap ? 1 : 0);
}

// The wall time of the block's change in a year.
int64_t ChangeTime(const ZoneObservance& o, int year)
{
    const int length = DaysOfMonth(year, o.month);
    int day;
    if (o.weekday < 0) {
        // A fixed day is clamped into the month, so a change on 29 February falls on the 28th in
        // common years.
        day = o.monthDay < 1 ? 1 : o.monthDay > length ? length : o.monthDay;
    } else {
        // The double modulo keeps the weekday in 0 to 6 for negative day counts, that is, for
        // months before 1970.
        const int first = int(((DaysFromCivil(year, o.month, 1) + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
        if (o.ordinal > 0) {
            // The first matching weekday plus whole weeks. A fifth occurrence that the month lacks
            // falls back a week to the last one. Example: the first is a Wednesday (3), the
            // weekday is Sunday and the ordinal 2, so the day is 1 + 4 + 7 = 12.
            day = 1 + (o.weekday - first + 7) % 7 + 7 * (o.ordinal - 1);
            while (day > length) day -= 7;
        } else if (o.ordinal < 0) {
            // Counts back from the month's last day, whose weekday is last. Example: March 2024
            // has 31 days and starts on a Friday (5), so last is 0 and the last Sunday is 31 − 0 =
            // 31.
            const int last = (first + length - 1) % 7;
            day = length - (last - o.weekday + 7) % 7 - 7 * (-o.ordinal - 1);
            while (day < 1) day += 7;
        } else {
            // With no ordinal, the day is the first such weekday on or after monthDay (day 1 when
            // monthDay is unset). Example: from 8, with the first a Wednesday and the weekday
            // Sunday: the 8th is a Wednesday, so the day is 8 + 4 = 12.
            const int from = o.monthDay < 1 ? 1 : o.monthDay;
            day = from + (o.weekday - (first + from - 1) % 7 + 7) % 7;
            while (day > length) day -= 7;
        }
    }
    // onset is added to the day's midnight, giving a wall-clock second count in the same form as
    // WallSeconds.
    return DaysFromCivil(year, o.month, day) * kDay + o.onset;
}

bool HasYearlyChange(const CalendarZone& zone)
{
    // Only a zone with both blocks and a month in each changes yearly; every other zone keeps one
    // offset throughout.
    return zone.standard.present && zone.daylight.present && zone.standard.month && zone.daylight.month;
}

int FixedOffset(const CalendarZone& zone)
{
    // The standard block wins. A zone with only a daylight block uses that block, and a zone with
    // neither is taken as UTC.
    if (zone.standard.present) return zone.standard.offsetTo;
    return zone.daylight.present ? zone.daylight.offsetTo : 0;
}

// Whether daylight time holds at t, given the two changes of t's year on the same clock as t.
bool InDaylight(int64_t t, int64_t daylightStart, int64_t standardStart)
{
    // Daylight starts earlier in the year than standard time, so daylight is the span between the
    // two changes. Otherwise daylight covers the start and the end of the year, that is,
    // everything outside [standardStart, daylightStart).
    if (daylightStart < standardStart) return t >= daylightStart && t < standardStart;
    return !(t >= standardStart && t < daylightStart);
}

std::string Unquoted(std::string text)
{
    // Only one pair of surrounding double quotes is removed; a lone quote, or text shorter than
    // two characters, stays as it is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// "+hhmm" or "-hhmm" (seconds after them are ignored) as minutes; false for anything else.
bool ReadOffset(const std::string& value, int* minutes)
{
    // The sign is required, so "0100" is rejected and the caller's field keeps its earlier value.
    // Example: "-0530" gives −(5 × 60 + 30) = −330.
    if (value.size() < 5 || (value[0] != '+' && value[0] != '-')) return false;
    for (int i = 1; i < 5; ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    const int m = ((value[1] - '0') * 10 + (value[2] - '0')) * 60 + (value[3] - '0') * 10 + (value[4] - '0');
    *minutes = value[0] == '-' ? -m : m;
    return true;
}

// The yearly rule of a block: FREQ=YEARLY with BYMONTH and a weekday (with or without an ordinal, or
// with BYSETPOS) or a day of the month.
void ReadZoneRule(const std::string& rule, ZoneObservance& o)
{
    // weekday -1 and ordinal 0 stand for a rule without BYDAY.
    int month = 0, ordinal = 0, weekday = -1, monthDay = 0, setPos = 0;
    for (const RulePart& part : RuleParts(rule)) {
        const std::string &key = part.first, &value = part.second;
        if (EqualsAscii(key.c_str(), "BYMONTH")) {
            month = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "BYMONTHDAY")) {
            monthDay = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "BYSETPOS")) {
            setPos = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "BYDAY")) {
            static const char* const kDays[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
            char* rest = nullptr;
            // strtol leaves rest at the day code: "-1SU" gives ordinal -1, and a plain "SU" gives
            // ordinal 0 with rest at the start. The loop keeps the last code that matches.
            ordinal = int(strtol(value.c_str(), &rest, 10));
            for (int d = 0; d < 7; ++d)
                if (StartsWithAscii(rest, kDays[d])) weekday = d;
        }
    }
    // A rule without a valid month leaves the block as DTSTART set it, changing on a fixed day
    // each year.
    if (month < 1 || month > 12) return;
    // BYSETPOS stands in for the ordinal when BYDAY has none and no month day is given, as in
    // "BYDAY=SU;BYSETPOS=-1".
    if (ordinal == 0 && monthDay == 0) ordinal = setPos;
    // More than five weeks either way names no day of a month, so the whole rule is ignored.
    if (ordinal < -5 || ordinal > 5) return;
    o.month = month;
    o.weekday = weekday;
    // An ordinal without a weekday is dropped. A negative month day becomes 0, which ChangeTime
    // reads as day 1.
    o.ordinal = weekday < 0 ? 0 : ordinal;
    o.monthDay = monthDay < 0 ? 0 : monthDay;
}

} // namespace

// Splits at each ';' and then at the first '=' of a part, so "FREQ=YEARLY;;BYMONTH=3" gives two
// parts. A part such as "=X" is kept with an empty name.
std::vector<RulePart> RuleParts(const std::string& rule)
{
    std::vector<RulePart> parts;
    for (size_t at = 0; at < rule.size();) {
        const size_t end = rule.find(';', at);
        const std::string part = rule.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? rule.size() : end + 1;
        const size_t eq = part.find('=');
        if (eq != std::string::npos) parts.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return parts;
}

int64_t WallSeconds(int year, int month, int day, int hour, int minute, int second)
{
    return DaysFromCivil(year, month, day) * kDay + hour * 3600 + minute * 60 + second;
}

// Each LF ends a line. A line that starts with a space or tab is added to the previous line
// without that first character, and this holds even when the previous line is empty. A
// continuation that comes before any line is kept as a line of its own.
std::vector<std::string> UnfoldCalendarLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    return lines;
}

std::vector<CalendarZone> ReadCalendarZones(const std::vector<std::string>& lines)
{
    std::vector<CalendarZone> zones;
    // Points into zones and is reassigned right after each change to the vector, so a reallocation
    // does not leave it pointing at old storage.
    CalendarZone* zone = nullptr;
    // The block being read; it is copied into its zone's slot at its END line.
    ZoneObservance block;
    enum { kNone, kStandard, kDaylight } kind = kNone;
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string value = line.substr(colon + 1);
        const std::string name = line.substr(0, colon);
        if (StartsWithAscii(line.c_str(), "BEGIN:")) {
            if (EqualsAscii(value.c_str(), "VTIMEZONE")) {
                // At the limit the last zone is dropped for the new one, so the first
                // kMaxCalendarZones − 1 zones of the text always stay.
                if (zones.size() == kMaxCalendarZones) zones.pop_back();
                zones.emplace_back();
                zone = &zones.back();
                kind = kNone;
            } else if (zone && (EqualsAscii(value.c_str(), "STANDARD") || EqualsAscii(value.c_str(), "DAYLIGHT"))) {
                kind = EqualsAscii(value.c_str(), "STANDARD") ? kStandard : kDaylight;
                block = ZoneObservance();
                block.present = true;
            }
            continue;
        }
        if (StartsWithAscii(line.c_str(), "END:")) {
            if (EqualsAscii(value.c_str(), "VTIMEZONE")) {
                zone = nullptr;
            } else if (zone && kind != kNone &&
                       (EqualsAscii(value.c_str(), "STANDARD") || EqualsAscii(value.c_str(), "DAYLIGHT"))) {
                ZoneObservance& slot = kind == kStandard ? zone->standard : zone->daylight;
                // Zones with a history list one block per period of rules; the latest one counts.
                if (!slot.present || block.startYear >= slot.startYear) slot = block;
                kind = kNone;
            }
            continue;
        }
        if (!zone) continue;
        // Between blocks only TZID is read. Its backslash escapes are undone and the name is cut
        // to 99 characters.
        if (kind == kNone) {
            if (EqualsAscii(name.c_str(), "TZID")) {
                std::string tzid;
                for (size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '\\' && i + 1 < value.size()) ++i;
                    tzid += value[i];
                }
                zone->name = Unquoted(tzid).substr(0, 99);
            }
            continue;
        }
        // DTSTART may carry parameters, so its name is matched by prefix. At least the date must
        // parse. The time of day becomes onset only when all three of its fields are present and
        // in range; otherwise onset stays 0.
        if (StartsWithAscii(name.c_str(), "DTSTART")) {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            const int n = sscanf(value.c_str(), "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &s);
            if (n >= 3 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31) {
                block.startYear = y;
                if (n == 6 && h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60) block.onset = h * 3600 + mi * 60 + s;
                // A block without a rule changes on its start's day every year.
                if (!block.month) {
                    block.month = mo;
                    block.monthDay = d;
                    block.weekday = -1;
                }
            }
        } else if (EqualsAscii(name.c_str(), "RRULE")) {
            // A valid RRULE overrides the fixed day that DTSTART gives, whether it comes before or
            // after DTSTART, because ReadZoneRule sets month, weekday and monthDay together.
            ReadZoneRule(value, block);
        } else if (EqualsAscii(name.c_str(), "TZOFFSETFROM")) {
            // A malformed offset leaves the previous value, which is 0 for a new block.
            ReadOffset(value, &block.offsetFrom);
        } else if (EqualsAscii(name.c_str(), "TZOFFSETTO")) {
            ReadOffset(value, &block.offsetTo);
        }
    }
    return zones;
}

const CalendarZone* FindCalendarZone(const std::vector<CalendarZone>& zones, const std::string& tzid)
{
    // An exact name is looked for first. After that, the first zone whose name is a substring of
    // the value wins, in zone order, so a short name listed early can win over a longer one.
    const std::string name = Unquoted(tzid);
    if (name.empty()) return nullptr;
    for (const CalendarZone& z : zones)
        if (z.name == name) return &z;
    for (const CalendarZone& z : zones)
        if (!z.name.empty() && name.find(z.name) != std::string::npos) return &z;
    return nullptr;
}

std::string TzidParameter(const std::string& parameters)
{
    const char* p = FindAscii(parameters.c_str(), ";TZID=");
    if (!p) return std::string();
    // The value starts six characters past the match. A quoted value runs to the closing quote or
    // to the end; an unquoted one runs to the next ';' or ':'. The quotes themselves are not kept.
    p += 6;
    std::string value;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') value += *p++;
    } else {
        while (*p && *p != ';' && *p != ':') value += *p++;
    }
    return value;
}

int ZoneOffsetAtWall(const CalendarZone& zone, int64_t wall)
{
    if (!HasYearlyChange(zone)) return FixedOffset(zone);
    // FloorDiv keeps wall times before 1970 in the right year.
    const int year = YearOfDays(FloorDiv(wall, kDay));
    // Both change times are wall times, and they are compared directly with the wall time, with no
    // offset applied.
    const bool daylight = InDaylight(wall, ChangeTime(zone.daylight, year), ChangeTime(zone.standard, year));
    return daylight ? zone.daylight.offsetTo : zone.standard.offsetTo;
}

int ZoneOffsetAtUtc(const CalendarZone& zone, int64_t utc)
{
    if (!HasYearlyChange(zone)) return FixedOffset(zone);
    // The year is taken on the zone's standard clock.
    const int year = YearOfDays(FloorDiv(utc + int64_t(zone.standard.offsetTo) * 60, kDay));
    // Each change happens at its wall time on the clock that holds before it.
    const int64_t daylightStart = ChangeTime(zone.daylight, year) - int64_t(zone.daylight.offsetFrom) * 60;
    // Example with CentralEuropeanZone: daylight starts at 02:00 on the standard clock (offsetFrom
    // 60), which is 01:00 UTC. Standard time starts at 03:00 on the daylight clock (offsetFrom
    // 120), which is also 01:00 UTC.
    const int64_t standardStart = ChangeTime(zone.standard, year) - int64_t(zone.standard.offsetFrom) * 60;
    return InDaylight(utc, daylightStart, standardStart) ? zone.daylight.offsetTo : zone.standard.offsetTo;
}

ZoneCalendarClock::ZoneCalendarClock(int offsetMinutes)
{
    zone_.standard.present = true;
    zone_.standard.offsetFrom = zone_.standard.offsetTo = offsetMinutes;
}

CalendarZone CentralEuropeanZone()
{
    CalendarZone zone;
    zone.name = "Central Europe";
    ZoneObservance& s = zone.standard;
    s.present = true;
    s.month = 10;
    s.ordinal = -1;
    s.weekday = 0;
    s.onset = 3 * 3600;
    s.offsetFrom = 120;
    s.offsetTo = 60;
    ZoneObservance& d = zone.daylight;
    // The daylight block copies the standard one and then differs only in month, onset and
    // offsets. Both use ordinal -1 with weekday 0, the month's last Sunday.
    d = s;
    d.month = 3;
    d.onset = 2 * 3600;
    d.offsetFrom = 60;
    d.offsetTo = 120;
    return zone;
}

bool ZoneWallToUtc(const std::vector<CalendarZone>& zones, const CalendarClock& clock, const std::string& tzid,
                   int64_t wall, int64_t* utc)
{
    CalendarZone listed;
    // The calendar's own zones come first; only then is the clock's list asked, with the unquoted
    // name. listed lives for the whole call, so zone may point at it. Example: 10:00 wall time at
    // +60 minutes gives 09:00 UTC.
    const CalendarZone* zone = FindCalendarZone(zones, tzid);
    if (!zone) {
        const std::string name = Unquoted(tzid);
        if (name.empty() || !clock.ZoneByName(name, &listed)) return false;
        zone = &listed;
    }
    *utc = wall - int64_t(ZoneOffsetAtWall(*zone, wall)) * 60;
    return true;
}

} // namespace knapi
