/*
 * Converts between calendar fields and two Windows time counts: OLE dates, which are days plus a
 * day fraction counted from 30 December 1899, and FILETIME ticks of 100 ns counted from 1 January
 * 1601. Both directions pass through a signed day count from 1 January 1970. DaysFromCivil
 * produces that count and CivilFromDays reads it back, and the epoch constants move it to each
 * format's origin. Only whole seconds are carried.
 */
#include "dates.h"
#include <cmath>
#include <cstdio>

namespace handheld {

namespace {

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so the leap day is the last day of its year. January and
    // February fall into the year before: 2024-01-15 is handled as year 2023.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // This is the day within the March-based year. For 2024-03-01, doy is 0, doe is 8766 and era
    // is 5, so the result is 5*146097 + 8766 - 719468 = 19783.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day)
{
    z += 719468;
    // 146097 is the number of days in 400 Gregorian years. Rounding the era down keeps doe within
    // 0..146096 even for days before the shifted origin.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // For z = 0, doe is 135080, yoe is 369 and doy is 306. That gives mp 10, so day 1, month 1 and
    // year 1969 + 1 = 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<int>(y + (*month <= 2));
}

const int64_t kOleEpochDays = -25569;        // 30 December 1899 from 1970
const int64_t kFileTimeEpochDays = -134774;  // 1 January 1601 from 1970
const uint64_t kTicksPerSecond = 10000000;

} // namespace

double OleDateFrom(const CalendarTime& t)
{
    // For 1970-01-01 12:00:00 the day count is 0 - (-25569) = 25569 and the fraction is 0.5, so
    // the result is 25569.5.
    int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kOleEpochDays;
    double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
    return static_cast<double>(days) + fraction;
}

bool OleDateParts(double date, CalendarTime* t)
{
    // Days from 1900 to 9999 only; older OLE dates count their fraction the other way round.
    if (!(date >= 2.0 && date < 2958466.0)) return false;
    double whole = std::floor(date);
    int64_t seconds = static_cast<int64_t>(std::llround((date - whole) * 86400.0));
    // Rounding can reach a full 86400 seconds; a fraction of 0.999999 rounds up to it. In that
    // case the whole day carries into days and the modulo resets seconds to 0.
    int64_t days = static_cast<int64_t>(whole) + seconds / 86400;
    seconds %= 86400;
    CivilFromDays(days + kOleEpochDays, &t->year, &t->month, &t->day);
    t->hour = static_cast<int>(seconds / 3600);
    t->minute = static_cast<int>(seconds / 60 % 60);
    t->second = static_cast<int>(seconds % 60);
    return true;
}

uint64_t FileTimeFrom(const CalendarTime& t)
{
    int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kFileTimeEpochDays;
    int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return static_cast<uint64_t>(seconds) * kTicksPerSecond;
}

bool FileTimeParts(uint64_t fileTime, CalendarTime* t)
{
    uint64_t seconds = fileTime / kTicksPerSecond;
    int64_t days = static_cast<int64_t>(seconds / 86400);
    uint64_t rest = seconds % 86400;
    // The date fields of t are already written when the year check below returns false.
    CivilFromDays(days + kFileTimeEpochDays, &t->year, &t->month, &t->day);
    if (t->year > 30827) return false;
    t->hour = static_cast<int>(rest / 3600);
    t->minute = static_cast<int>(rest / 60 % 60);
    t->second = static_cast<int>(rest % 60);
    return true;
}

std::string FormatCalendarTime(const CalendarTime& t)
{
    char buf[40];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

} // namespace handheld
