#include "timeutil.h"
#include "packedtime.h"
#include <cmath>
#include <ctime>
#include <mutex>

namespace knapi {

namespace {

const int64_t kSecondsPerDay = 86400;
const int64_t kFileTimePerSecond = 10000000;
const int64_t kFileTimePerDay = kSecondsPerDay * kFileTimePerSecond;
// 1899-12-30 and 1970-01-01 as file times, and the days from 1601-01-01 to 1899-12-30.
const int64_t kOleEpochFileTime = 94353120000000000LL;
const int64_t kUnixEpochFileTime = 116444736000000000LL;
const int64_t kOleEpochFileTimeDays = 109205;
const int64_t kUnixEpochFileTimeSeconds = 11644473600LL;

// Days before each month (index = month), the 13th entry closing December.
const int kMonthStart[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Day numbers count from 0000-01-01 (day 0) of the proleptic Gregorian calendar; 1899-12-30, the
// OLE date 0, is day 693959.
const int64_t kOleEpochDay = 693959;
const int64_t kUnixEpochDay = kOleEpochDay + 25569;

const int kDaysPer400Years = 146097;
const int kDaysPerCentury = 36524; // a century whose first year is no leap year
const int kDaysPer4Years = 1461;

bool IsLeapYear(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

struct CivilDate {
    int64_t year;
    int month;
    int day;
    int yearDay;  // from 0
    int weekday;  // 1 = Sunday
};

// Splits a day number (0 or above) into 400-, 100-, 4- and 1-year periods. Each 400-year period
// starts with a leap century year, so its first century and the first 4-year block of every century
// are one day longer than the others, and so is the first year of a block that holds a leap day.
CivilDate CivilFromDay(int64_t dayNumber)
{
    CivilDate c;
    const int64_t n400 = dayNumber / kDaysPer400Years;
    int64_t r = dayNumber % kDaysPer400Years;

    int64_t century;
    if (r < kDaysPerCentury + 1) {
        century = 0;
    } else {
        century = (r - (kDaysPerCentury + 1)) / kDaysPerCentury + 1;
        r = (r - (kDaysPerCentury + 1)) % kDaysPerCentury;
    }

    int64_t block;
    bool blockStartsLeap = true;
    if (century == 0) {
        block = r / kDaysPer4Years;
        r %= kDaysPer4Years;
    } else if (r < kDaysPer4Years - 1) {
        block = 0;
        blockStartsLeap = false; // the century year itself
    } else {
        block = (r - (kDaysPer4Years - 1)) / kDaysPer4Years + 1;
        r = (r - (kDaysPer4Years - 1)) % kDaysPer4Years;
    }

    int64_t yearInBlock;
    if (!blockStartsLeap) {
        yearInBlock = r / 365;
        r %= 365;
    } else if (r < 366) {
        yearInBlock = 0;
    } else {
        yearInBlock = (r - 366) / 365 + 1;
        r = (r - 366) % 365;
    }

    c.year = n400 * 400 + century * 100 + block * 4 + yearInBlock;
    c.yearDay = static_cast<int>(r);
    const int leapShift = IsLeapYear(c.year) ? 1 : 0;
    int month = 12;
    while (month > 1 && r < kMonthStart[month] + (month > 2 ? leapShift : 0)) month--;
    c.month = month;
    c.day = static_cast<int>(r - kMonthStart[month] - (month > 2 ? leapShift : 0)) + 1;
    // Day 693959 was a Saturday.
    c.weekday = static_cast<int>((dayNumber - 1) % 7) + 1;
    return c;
}

} // namespace

int OleDateToParts(double date, DateParts* parts)
{
    if (!(date >= kMinOleDate && date <= kMaxOleDate) || !parts) return 0;
    const double halfSecond = 0.5 / kSecondsPerDay;
    const double rounded = date + (date < 0 ? -halfSecond : halfSecond);
    const double whole = std::trunc(rounded);
    const double fraction = std::fabs(rounded - whole);
    int secondOfDay = static_cast<int>(fraction * kSecondsPerDay);
    if (secondOfDay >= kSecondsPerDay) secondOfDay = kSecondsPerDay - 1;

    const CivilDate c = CivilFromDay(static_cast<int64_t>(whole) + kOleEpochDay);
    parts->second = secondOfDay % 60;
    parts->minute = secondOfDay / 60 % 60;
    parts->hour = secondOfDay / 3600;
    parts->day = c.day;
    parts->month = c.month;
    parts->year = static_cast<int>(c.year - 1900);
    parts->weekday = c.weekday;
    parts->yearDay = c.yearDay + 1;
    return 1;
}

int OleDateFromParts(int year, int month, int day, int hour, int minute, int second, double* date)
{
    if (month == 0) {
        month = 12;
        year--;
    }
    // Negative fields are refused as well: a negative month would index before the month table.
    if (year < 0 || year > 9999 || month < 1 || month >= 13 || day < 1) return 0;
    const bool leap = IsLeapYear(year);
    const int monthLength = kMonthStart[month + 1] - kMonthStart[month] + (leap && month == 2 ? 1 : 0);
    if (day > monthLength || hour < 0 || hour > 23 || minute < 0 || minute >= 60 || second < 0 || second >= 60)
        return 0;

    int64_t days = kMonthStart[month] + 365LL * year + year / 4 - year / 100 + year / 400 + day;
    if (leap && month < 3) days--;
    days -= kOleEpochDay;
    const double time = (hour * 3600 + minute * 60 + second) / double(kSecondsPerDay);
    if (date) *date = days >= 0 ? days + time : days - time;
    return 1;
}

double FileTimeToOleDate(uint32_t low, uint32_t high, double* date)
{
    const int64_t fileTime = static_cast<int64_t>((uint64_t(high) << 32) | low);
    const int64_t offset = fileTime - kOleEpochFileTime;
    int64_t days = offset / kFileTimePerDay;
    int64_t rest = offset % kFileTimePerDay;
    // Before 1899-12-30 the whole days count back but the time of day still counts forward from the
    // day's midnight: a time 6 hours before the epoch is day -1 at 18:00, which the OLE date writes -1.75.
    if (rest < 0) {
        days--;
        rest += kFileTimePerDay;
    }
    const double fraction = rest / double(kFileTimePerDay);
    const double result = days >= 0 ? days + fraction : days - fraction;
    if (date) *date = result;
    return result;
}

uint64_t OleDateToFileTimeValue(double date)
{
    const double whole = std::trunc(date);
    const int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
    return static_cast<uint64_t>((static_cast<int64_t>(whole) + kOleEpochFileTimeDays) * kFileTimePerDay +
                                 seconds * kFileTimePerSecond);
}

int UnixTimeToFileTime(int32_t seconds, uint64_t* fileTime)
{
    if (fileTime) *fileTime = static_cast<uint64_t>((seconds + kUnixEpochFileTimeSeconds) * kFileTimePerSecond);
    return 1;
}

int FileTimeToKernoTime(uint64_t fileTime, int32_t* seconds)
{
    int32_t result = 0;
    const bool valid = fileTime > static_cast<uint64_t>(kUnixEpochFileTime) &&
                       (fileTime - kUnixEpochFileTime) / kFileTimePerSecond <= 0x7FFFFFFF;
    if (valid) result = static_cast<int32_t>((fileTime - kUnixEpochFileTime) / kFileTimePerSecond);
    if (seconds) *seconds = result;
    return valid ? 1 : 0;
}

int OleDateToUnixTime(double date, int32_t* seconds)
{
    int32_t result = 0;
    int ok = 1;
    if (date > kLastSecondsDate) {
        result = kLastSecondsValue;
    } else {
        DateParts parts;
        ok = OleDateToParts(date, &parts);
        if (ok) {
            struct tm t = {};
            t.tm_year = parts.year;
            t.tm_mon = parts.month - 1;
            t.tm_mday = parts.day;
            t.tm_hour = parts.hour;
            t.tm_min = parts.minute;
            t.tm_sec = parts.second;
            result = TmToSeconds(&t);
        }
    }
    if (seconds) *seconds = result;
    return ok;
}

int UnixTimeToOleDate(int32_t seconds, double* date)
{
    if (seconds < 0) {
        if (date) *date = 0;
        return 0;
    }
    // The plain split of the seconds, which is all that a UTC breakdown does with them.
    const CivilDate c = CivilFromDay(kUnixEpochDay + seconds / kSecondsPerDay);
    const int secondOfDay = static_cast<int>(seconds % kSecondsPerDay);
    double result = 0;
    const int ok = OleDateFromParts(static_cast<int>(c.year), c.month, c.day, secondOfDay / 3600,
                                    secondOfDay / 60 % 60, secondOfDay % 60, &result);
    if (date) *date = result;
    return ok;
}

char* ShowNameToFileName(const char* name, char* out)
{
    if (!out) return out;
    if (!name) name = "";
    char* p = out;
    for (; *name; name++, p++) {
        const char c = *name;
        *p = (c == '*' || c == '.' || c == '/' || c == ':' || c == '?' || c == '\\') ? ' ' : c;
    }
    *p = 0;
    return out;
}

char* BuildRandomName(char* out, const char* extension, uint32_t high, uint32_t low)
{
    static std::mutex lock;
    static uint64_t kept = 0;

    uint32_t leading = high;
    {
        std::lock_guard<std::mutex> guard(lock);
        uint64_t pair = (uint64_t(high) << 32) | low;
        if (pair <= kept) {
            pair = kept + 1;
            leading = static_cast<uint32_t>(pair);
        }
        kept = pair;
    }

    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    for (int i = 0; i < 5; i++) out[i] = kDigits[(leading >> (5 * (4 - i))) & 31];
    for (int i = 0; i < 3; i++) out[5 + i] = kDigits[(low >> (5 * (2 - i))) & 31];
    out[8] = '.';
    char* p = out + 9;
    if (extension)
        while (*extension) *p++ = *extension++;
    *p = 0;
    return out;
}

} // namespace knapi
