#include "packedtime.h"

namespace knapi {

namespace {

const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The calendar in blocks of four years from 1980, the first leap year of the block's start. Wraps
// like the 32-bit counter it fills instead of being undefined for years past 2037.
int32_t WallClockSeconds(int yearSince1900, int month, int day, int hour, int minute, int second)
{
    const int d = yearSince1900 - 80;
    const int q = d >> 2; // rounds toward minus infinity, so years before 1980 fall into their block
    const int r = d & 3;
    int64_t s = 315532800 + int64_t(q) * 126230400 + int64_t(r) * 31536000;
    if (r != 0) s += 86400; // the leap day of the block's first year lies behind

    // A month byte beyond December counts the whole year instead of reading past the table.
    int64_t days = int64_t(day) - 1;
    for (int m = 1; m < month && m <= 12; m++) days += kMonthDays[m - 1];
    if (month > 2 && yearSince1900 % 4 == 0) days += 1;

    s += ((days * 24 + hour) * 60 + minute) * 60 + second;
    return static_cast<int32_t>(static_cast<uint32_t>(s));
}

} // namespace

int32_t PackedTimeToSeconds(const PackedTime* time)
{
    return WallClockSeconds(time->year, time->month, time->day, time->hour, time->minute, time->second);
}

int32_t TmToSeconds(const struct tm* time)
{
    return WallClockSeconds(time->tm_year, time->tm_mon + 1, time->tm_mday, time->tm_hour, time->tm_min,
                            time->tm_sec);
}

} // namespace knapi
