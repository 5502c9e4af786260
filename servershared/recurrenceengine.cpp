/*
 * Decides whether a packed recurrence word has an occurrence on a given day, and lists the
 * occurrence starts over a window of days. CollectOccurrences first drops words that
 * IsExpandablePattern refuses. It then steps one day at a time and asks IsOccurrenceDay, which
 * splits the word into bytes A, B and C and its type and applies the daily, weekly, monthly or
 * yearly rule. The fixed monthly and yearly rules go through MatchesInstance and NthDayOfMonth,
 * which rest on SplitTime, JoinTime and DaysInMonth. ListOccurrences turns the vector into a
 * counted caller array or a single first start.
 */
#include "recurrenceengine.h"
#include "packedtime.h"
#include <algorithm>
#include <cstring>

namespace knapi {

namespace {

// Indexed by month 0-11; DaysInMonth adds February's leap day.
const int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

} // namespace

uint64_t EndLimit(uint32_t end)
{
    // Both 0 and kNoEnd mean no end, so the limit is one past the last 32-bit second, a value that
    // needs the 64-bit result.
    if (end == 0 || end == kNoEnd) return kClockEnd;
    // The midnight after the end date, so the whole end day still counts: an end of kDay + 3600
    // gives a limit of 2 * kDay.
    return uint64_t(MidnightOf(end)) + kDay;
}

uint32_t MidnightOf(uint32_t t) { return t - t % kDay; }

// Counted from the Thursday 1970-01-01 rather than back from the first Sunday, so that the first three
// days of the clock do not wrap round to its far end.
int WeekdayOf(uint32_t t) { return int((t / kDay + 4) % 7); }

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    // Taken mod 12 for negatives as well: month -1 gives 11 and month 13 gives 1.
    int m = ((month % 12) + 12) % 12;
    // A year of 1900 or less is read as counted from 1900, so a tm_year of 124 tests 2024.
    if (m == 1) return 28 + (IsLeapYear(year <= 1900 ? year + 1900 : year) ? 1 : 0);
    return kMonthLengths[m];
}

bool IsWeekend(uint32_t t)
{
    int wd = WeekdayOf(t);
    return wd == 0 || wd == 6;
}

void SplitTime(uint32_t t, struct tm* fields)
{
    // Civil date of a day count, in 400-year eras from 0000-03-01.
    uint32_t days = t / kDay, secs = t % kDay;
    // 719468 moves day 0 from 1970-01-01 to 0000-03-01, so each computed year ends with its leap
    // day.
    int64_t z = int64_t(days) + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    // Year of the era, 0-399: the subtractions take out the extra days of the 4-, 100- and
    // 400-year cycles before dividing by 365.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March, 0-11; each run of five months takes 153 days.
    int64_t mp = (5 * doy + 2) / 153;
    int day = int(doy - (153 * mp + 2) / 5 + 1);
    int month = int(mp < 10 ? mp + 3 : mp - 9); // 1-12
    // January and February belong to the next civil year, because the computed year begins in
    // March.
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    // Zeroed first, so tm_isdst and the other fields not set below are 0.
    memset(fields, 0, sizeof *fields);
    fields->tm_sec = int(secs % 60);
    fields->tm_min = int(secs / 60 % 60);
    fields->tm_hour = int(secs / 3600);
    fields->tm_mday = day;
    fields->tm_mon = month - 1;
    fields->tm_year = int(year - 1900);
    // Day 0 was a Thursday, weekday 4.
    fields->tm_wday = int((days + 4) % 7);
    int yday = day - 1;
    // Adds the lengths of the months before this one, with the year given in full.
    for (int m = 0; m < month - 1; m++) yday += DaysInMonth(int(year), m);
    fields->tm_yday = yday;
}

uint32_t JoinTime(const struct tm* fields) { return uint32_t(TmToSeconds(fields)); }

void AddMonths(struct tm* fields, int n)
{
    fields->tm_mon += n;
    // Carries whole years once the month passes 11: month 10 plus 5 gives 15, which becomes one
    // more year and month 3.
    if (fields->tm_mon > 11) {
        fields->tm_year += fields->tm_mon / 12;
        fields->tm_mon %= 12;
    }
}

int MonthsBetween(const struct tm& a, const struct tm& b)
{
    // Counts calendar months only and ignores the day: 31 January to 1 February gives 1.
    return 12 * (b.tm_year - a.tm_year) + b.tm_mon - a.tm_mon;
}

uint32_t NthDayOfMonth(struct tm* fields, int n, int code, int month)
{
    fields->tm_mon = month;
    if (n == kInstanceLast) {
        // The last instance counts back from the month's last day; tm_year takes the from-1900
        // form of DaysInMonth.
        fields->tm_mday = DaysInMonth(fields->tm_year, month);
        uint32_t r = JoinTime(fields);
        switch (code) {
        case kDayCodeAnyDay: return r;
        case kDayCodeWorkingDay:
            while (IsWeekend(r)) r -= kDay;
            return r;
        case kDayCodeWeekendDay:
            while (!IsWeekend(r)) r -= kDay;
            return r;
        // For a weekday code, steps back 0 to 6 days from the last day; the double mod keeps the
        // count positive. If the last day is a Tuesday (2) and the code is 5, ((2-5)%7+7)%7 = 4
        // days back reaches Friday.
        default: return r - uint32_t(((WeekdayOf(r) - code) % 7 + 7) % 7) * kDay;
        }
    }
    fields->tm_mday = 1;
    uint32_t r = JoinTime(fields);
    switch (code) {
    // n counts from 0, so instance 0 is the 1st of the month.
    case kDayCodeAnyDay: return r + uint32_t(n) * kDay;
    case kDayCodeWorkingDay:
    case kDayCodeWeekendDay: {
        // Both kinds of day come round every week, so the walk ends.
        bool weekend = code == kDayCodeWeekendDay;
        for (int seen = 0;; r += kDay) {
            if (IsWeekend(r) != weekend) continue;
            // seen counts matching days from 0, so n = 0 returns the first matching day.
            if (seen++ == n) return r;
        }
    }
    // Moves forward to the first day with the code, then n whole weeks: if the 1st is a Wednesday
    // (3), code 1 moves 5 days, and n = 2 adds 14 more.
    default: return r + uint32_t(n) * 7 * kDay + uint32_t(((code - WeekdayOf(r)) % 7 + 7) % 7) * kDay;
    }
}

bool MatchesInstance(uint32_t day, const struct tm& fields, int instance, int code)
{
    // Codes 7 to 9 ask NthDayOfMonth for the day and compare midnights; the copy leaves the
    // caller's fields unchanged.
    if (code > 6) {
        struct tm copy = fields;
        return MidnightOf(NthDayOfMonth(&copy, instance, code, fields.tm_mon)) == MidnightOf(day);
    }
    if (code != WeekdayOf(day)) return false;
    // Instances 0-3 are 7-day blocks of the month: the 15th falls in block (15-1)/7 = 2.
    if (instance <= 3) return instance == (fields.tm_mday - 1) / 7;
    // Any larger instance means the last one: the day lies within the month's final 7 days.
    return DaysInMonth(fields.tm_year, fields.tm_mon) - fields.tm_mday < 7;
}

bool IsExpandablePattern(uint32_t word)
{
    bool fixed = RecurrenceIsFixed(word);
    switch (RecurrenceTypeOf(word)) {
    case 0: // never recurs: nothing to expand, but nothing to fear either
    case 1:
    case 2: // a daily or weekly interval of 0 counts as 1
    case 4: return true;
    // Monthly: B is the interval of the plain form and C that of the fixed form; IsOccurrenceDay
    // divides by it.
    case 3: return (fixed ? RecurrenceC(word) : RecurrenceB(word)) != 0;
    case 5: return RecurrenceMinutes(word) != 0;
    default: return false; // types 6 and 7 have no rule
    }
}

bool IsOccurrenceDay(uint32_t word, uint32_t start, uint32_t /*duration*/, uint32_t end, uint32_t day,
                     uint32_t /*flags*/)
{
    // Compared at midnight, so the start's time of day does not shut out its own day.
    const uint32_t D = MidnightOf(day), S = MidnightOf(start);
    if (D < S) return false;
    if (D >= EndLimit(end)) return false;
    const int a = RecurrenceA(word), b = RecurrenceB(word), c = RecurrenceC(word);
    const bool fixed = RecurrenceIsFixed(word);
    struct tm fields;
    switch (RecurrenceTypeOf(word)) {
    case 1:
        // Fixed daily means every working day.
        if (fixed) return !IsWeekend(day);
        // Every A-th day counted from the start's day; an A of 0 counts as 1.
        return ((D - S) / kDay) % uint32_t(std::max(a, 1)) == 0;
    case 2: {
        // Counted from the Sunday of the start's week, so bits 0-6 of B are weekdays. With a cycle
        // of A weeks only the first week can match: A = 2 gives 14-day cycles, and r from 7 to 13
        // never matches.
        int64_t sunday = int64_t(S) - int64_t(WeekdayOf(start)) * kDay;
        int64_t k = (int64_t(D) - sunday) / kDay;
        int r = int(k % (7 * std::max(a, 1)));
        return r < 7 && (b >> r & 1);
    }
    case 3: {
        SplitTime(day, &fields);
        struct tm first;
        SplitTime(start, &first);
        if (!fixed) {
            // Plain monthly: day A of every B-th month.
            if (fields.tm_mday != a || b == 0) return false;
            // Counted from the start's own month, so that the first occurrence does not depend on
            // whether the interval is 1.
            return MonthsBetween(first, fields) % b == 0;
        }
        // Fixed monthly: instance A of day code B in every C-th month; a weekday code must match
        // the day itself.
        if (b <= 6 && b != WeekdayOf(day)) return false;
        if (c == 0) return false;
        // An interval of 1 matches every month, so the modulo is skipped.
        if (c != 1 && MonthsBetween(first, fields) % c != 0) return false;
        return MatchesInstance(day, fields, a, b);
    }
    case 4:
        SplitTime(day, &fields);
        // Plain yearly: month A (0-11), day B. Fixed yearly: instance A of day code B in month C.
        if (!fixed) return fields.tm_mon == a && fields.tm_mday == b;
        if (fields.tm_mon != c || !(b > 6 || b == WeekdayOf(day))) return false;
        return MatchesInstance(day, fields, a, b);
    default: return false;
    }
}

void CollectOccurrences(uint32_t word, uint32_t start, uint32_t duration, uint32_t end, uint32_t from,
                        uint32_t to, uint32_t flags, std::vector<uint32_t>* out)
{
    if (!IsExpandablePattern(word)) return;
    // The days stop at whichever comes first, the window's end or the midnight after the end date.
    const uint64_t limit = std::min<uint64_t>(EndLimit(end), to);
    // The start's time of day, added back to the midnight of each matching day.
    const uint32_t f = start % kDay;
    uint64_t first = from;
    const uint64_t span = uint64_t(duration) + f;
    if (span > kDay) {
        // An occurrence that runs past midnight still shows on the days it reaches.
        int64_t moved = int64_t(from) - int64_t(span / kDay) * kDay;
        // Never moves before the start's day; this also covers a moved value below zero.
        first = moved < int64_t(MidnightOf(start)) ? start : uint64_t(moved);
    }
    for (uint64_t day = first; day < limit; day += kDay) {
        if (IsOccurrenceDay(word, start, duration, end, uint32_t(day), flags))
            out->push_back(f + MidnightOf(uint32_t(day)));
    }
}

uint32_t ListOccurrences(uint32_t word, uint32_t start, uint32_t duration, uint32_t end, uint32_t from,
                         uint32_t to, uint32_t flags, uint32_t* list, uint32_t capacity)
{
    // The count slot is cleared first, so the caller sees 0 when nothing is found.
    if (list) list[0] = 0;
    std::vector<uint32_t> found;
    CollectOccurrences(word, start, duration, end, from, to, flags, &found);
    // Without a list, only the first start is returned, or 0 when there is none.
    if (!list) return found.empty() ? 0 : found.front();
    // Cut at the capacity; the list holds the count slot plus capacity entries.
    uint32_t n = uint32_t(std::min<size_t>(found.size(), capacity));
    std::copy(found.begin(), found.begin() + n, list + 1);
    list[0] = n;
    return 0;
}
} // namespace knapi
