// Record times count seconds on the local wall clock. Expected values come from Python's
// calendar.timegm; the clock tests run under TZ=Europe/Berlin, where 2024-03-31 skips 02:00 to 03:00
// and 2024-10-27 repeats 02:00 to 03:00.
#include "packedtime.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>

using namespace knapi;

namespace {

PackedTime Packed(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int weekday = 0)
{
    return PackedTime{static_cast<uint8_t>(year - 1900), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                      static_cast<uint8_t>(hour),        static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                      static_cast<uint8_t>(weekday)};
}

struct tm Tm(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The wall clock of a UTC instant in the machine's time zone, through Win32 rather than the C
// runtime, whose zone rules come from the TZ variable in Windows' own syntax.
PackedTime LocalWallClock(int year, int month, int day, int hour, int minute)
{
    SYSTEMTIME utc = {};
    utc.wYear = static_cast<WORD>(year);
    utc.wMonth = static_cast<WORD>(month);
    utc.wDay = static_cast<WORD>(day);
    utc.wHour = static_cast<WORD>(hour);
    utc.wMinute = static_cast<WORD>(minute);
    SYSTEMTIME local;
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    return Packed(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
}

} // namespace

TEST(RuntimePackedTime, SecondsOfTheWallClock)
{
    struct Case {
        const char* label;
        PackedTime time;
        int32_t seconds;
    } cases[] = {
        {"1980 starts the four-year blocks", Packed(1980, 1, 1), 315532800},
        {"1970 counts back a whole block", Packed(1970, 1, 1), 0},
        {"second before 1970", Packed(1969, 12, 31, 23, 59, 59), -1},
        {"2000-03-01 behind the leap day", Packed(2000, 3, 1), 951868800},
        {"the leap day itself", Packed(2000, 2, 29, 12), 951825600},
        {"2001 has no leap day", Packed(2001, 3, 1), 983404800},
        {"last second of 1999", Packed(1999, 12, 31, 23, 59, 59), 946684799},
        {"middle of a block", Packed(1996, 7, 15, 8, 5, 9), 837417909},
        {"early 1901", Packed(1901, 12, 14, 20, 45, 52), -2147397248},
        {"last second of the counter", Packed(2038, 1, 19, 3, 14, 7), 2147483647},
        {"hour skipped in Berlin still counts", Packed(2024, 3, 31, 2, 30), 1711852200},
        {"month 13 runs on into January", Packed(1980, 13, 1), 347155200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(PackedTimeToSeconds(&c.time), c.seconds);
    }
}

TEST(RuntimePackedTime, WeekdayIsNeverRead)
{
    // Six-byte values end where the weekday would be.
    uint8_t six[7] = {124, 7, 1, 12, 0, 0, 0xFF};
    PackedTime withWeekday = Packed(2024, 7, 1, 12, 0, 0, 1);
    EXPECT_EQ(PackedTimeToSeconds(reinterpret_cast<const PackedTime*>(six)), PackedTimeToSeconds(&withWeekday));
}

TEST(RuntimePackedTime, GmtimeGivesTheWallClockBack)
{
    // Records are rendered through gmtime; every day from 1970 to 2037 must come back unchanged.
    for (int year = 1970; year <= 2037; year++) {
        for (int month = 1; month <= 12; month++) {
            const int days[] = {31, year % 4 ? 28 : 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            for (int day = 1; day <= days[month - 1]; day++) {
                PackedTime p = Packed(year, month, day, 23, 59, 58);
                time_t t = PackedTimeToSeconds(&p);
                struct tm* back = gmtime(&t);
                ASSERT_NE(back, nullptr);
                ASSERT_EQ(back->tm_year, year - 1900);
                ASSERT_EQ(back->tm_mon, month - 1);
                ASSERT_EQ(back->tm_mday, day) << year << "-" << month;
                ASSERT_EQ(back->tm_hour, 23);
                ASSERT_EQ(back->tm_sec, 58);
            }
        }
    }
}

TEST(RuntimePackedTime, TmIgnoresDaylightFlagAndWeekday)
{
    const int32_t expected = 1711852200; // 2024-03-31 02:30 on the wall clock
    for (int isdst : {-1, 0, 1}) {
        SCOPED_TRACE(isdst);
        struct tm t = Tm(2024, 3, 31, 2, 30, 0);
        t.tm_isdst = isdst;
        t.tm_wday = 5;
        t.tm_yday = 300;
        EXPECT_EQ(TmToSeconds(&t), expected);
    }
    struct tm before1970 = Tm(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(TmToSeconds(&before1970), -1);
}

TEST(RuntimePackedTime, DaylightSavingChangesCountOnTheWallClock)
{
    // UTC instants one real hour apart around each change in Berlin: the local seconds differ by the
    // distance the wall clock shows, since no zone is applied.
    struct Case {
        const char* label;
        int month, day, utcHour;
        int32_t wallDistance;
    } cases[] = {
        {"spring: 01:30 CET to 03:30 CEST", 3, 31, 0, 7200},
        {"autumn: 02:30 CEST to 02:30 CET", 10, 27, 0, 0},
        {"ordinary night", 1, 15, 0, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PackedTime before = LocalWallClock(2024, c.month, c.day, c.utcHour, 30);
        PackedTime after = LocalWallClock(2024, c.month, c.day, c.utcHour + 1, 30);
        EXPECT_EQ(PackedTimeToSeconds(&after) - PackedTimeToSeconds(&before), c.wallDistance);
    }
    // Summer and winter stand two and one hours ahead of UTC.
    PackedTime summer = LocalWallClock(2024, 7, 1, 12, 0);
    PackedTime winter = LocalWallClock(2024, 1, 1, 12, 0);
    EXPECT_EQ(PackedTimeToSeconds(&summer) - 1719835200, 7200);
    EXPECT_EQ(PackedTimeToSeconds(&winter) - 1704110400, 3600);
}

TEST(RuntimePackedTime, NowOnTheLocalClock)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    PackedTime packed;
    ASSERT_EQ(GetPackedLocalTime(&packed), &packed);
    EXPECT_EQ(packed.year + 1900, local.wYear);
    EXPECT_EQ(packed.weekday, local.wDayOfWeek);

    int32_t stored = 0;
    const int32_t seconds = GetLocalSeconds(&stored);
    EXPECT_EQ(stored, seconds);
    // 1970-01-01 was a Thursday.
    EXPECT_EQ((seconds / 86400 + 4) % 7, packed.weekday);

    // Local seconds lead the UTC clock by the zone's current bias.
    TIME_ZONE_INFORMATION zone;
    const DWORD which = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    const long lead = static_cast<long>(seconds) - static_cast<long>(time(nullptr));
    EXPECT_LE(std::labs(lead + bias * 60L), 2L);
    EXPECT_LE(GetLocalSeconds(nullptr) - seconds, 2);
}
