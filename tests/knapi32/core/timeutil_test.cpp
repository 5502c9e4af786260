// The time forms of the library and the name utilities. Expected calendar values and file times come
// from Python's datetime and zoneinfo; the zone-dependent cases need TZ=Europe/Berlin, as the tests run.
#include "core/timeutil.h"
#include "core/timeutil_exports.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace knapi;

namespace {

// OLE dates count days, so half a second is 0.5/86400 of a day. It serves as the tolerance for
// round trips that pass through whole seconds.
const double kHalfSecond = 0.5 / 86400;

uint64_t Value(const FILETIME& f)
{
    // This joins the two halves into one count of 100-nanosecond intervals.
    return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

FILETIME MakeFileTime(uint64_t v)
{
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(v);
    f.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return f;
}

double Ole(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    double d = 0;
    // A refused field fails the calling test but still returns 0.
    EXPECT_EQ(OleDateFromParts(year, month, day, hour, minute, second, &d), 1);
    return d;
}

} // namespace

// The year is kept as an offset from 1900. Weekdays run from 1 for Sunday to 7 for Saturday, and
// yearDay counts from 1. Before the epoch the integer part goes back and the fraction counts
// forward: -1.25 is day -1, 1899-12-29, plus a quarter day, 06:00. Seconds round to the nearest
// whole: 59.6 s becomes 00:01:00, and 0.4 s before midnight becomes the next day.
TEST(TimeUtil, OleDateBreaksDownIntoCalendarFields)
{
    struct Case {
        const char* label;
        double date;
        int year, month, day, hour, minute, second, weekday, yearDay;
    } cases[] = {
        {"the epoch, a Saturday", 0.0, 1899, 12, 30, 0, 0, 0, 7, 364},
        {"leap day 2000", 36585.0, 2000, 2, 29, 0, 0, 0, 3, 60},
        {"new year 2005", 38353.0, 2005, 1, 1, 0, 0, 0, 7, 1},
        {"before the epoch the fraction counts forward", -1.25, 1899, 12, 29, 6, 0, 0, 6, 363},
        {"last valid day", 2958465.0, 9999, 12, 31, 0, 0, 0, 6, 365},
        {"first valid day", -657434.0, 100, 1, 1, 0, 0, 0, 6, 1},
        {"noon 1970", 25569.5, 1970, 1, 1, 12, 0, 0, 5, 1},
        {"1900 has no leap day", 60.0, 1900, 2, 28, 0, 0, 0, 4, 59},
        {"the day after 1900-02-28", 61.0, 1900, 3, 1, 0, 0, 0, 5, 60},
        {"a Sunday evening", 38438.75, 2005, 3, 27, 18, 0, 0, 1, 86},
        {"400 years on", 146097.0, 2299, 12, 30, 0, 0, 0, 7, 364},
        {"a century year before the epoch", -36522.0, 1800, 1, 1, 0, 0, 0, 4, 1},
        {"end of 2099", 73050.0, 2099, 12, 31, 0, 0, 0, 5, 365},
        {"rounds to the nearest second", 38353.0 + 59.6 / 86400, 2005, 1, 1, 0, 1, 0, 7, 1},
        {"rounds into the next day", 38353.0 - 0.4 / 86400 + 1, 2005, 1, 2, 0, 0, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DateParts p = {};
        ASSERT_EQ(OleDateToParts(c.date, &p), 1);
        EXPECT_EQ(p.year + 1900, c.year);
        EXPECT_EQ(p.month, c.month);
        EXPECT_EQ(p.day, c.day);
        EXPECT_EQ(p.hour, c.hour);
        EXPECT_EQ(p.minute, c.minute);
        EXPECT_EQ(p.second, c.second);
        EXPECT_EQ(p.weekday, c.weekday);
        EXPECT_EQ(p.yearDay, c.yearDay);
    }
}

// The valid range runs from -657434 (100-01-01) to 2958465 (9999-12-31). One day beyond either
// end, or NaN, is refused with 0.
TEST(TimeUtil, OleDatesOutsideYears100To9999AreRefused)
{
    DateParts p;
    EXPECT_EQ(OleDateToParts(2958466.0, &p), 0);
    EXPECT_EQ(OleDateToParts(-657435.0, &p), 0);
    EXPECT_EQ(OleDateToParts(std::nan(""), &p), 0);
}

// Month 0 is accepted as December of the year before: 2005-0-15 becomes 2004-12-15, which is 38353
// (2005-01-01) minus 17 days, 38336. Negative months and hours, and fields past their end, are
// refused. Before the epoch the time is subtracted, so 1899-12-29 06:00 is -1 - 0.25 = -1.25.
TEST(TimeUtil, OleDateFromFieldsChecksEveryField)
{
    struct Case {
        const char* label;
        int year, month, day, hour, minute, second;
        int ok;
        double date;
    } cases[] = {
        {"leap day 2000", 2000, 2, 29, 0, 0, 0, 1, 36585.0},
        {"no leap day in 1900", 1900, 2, 29, 0, 0, 0, 0, 0},
        {"first of March 1900", 1900, 3, 1, 0, 0, 0, 1, 61.0},
        {"month 0 is December before", 2005, 0, 15, 0, 0, 0, 1, 38336.0},
        {"time is added from the epoch on", 1970, 1, 1, 12, 0, 0, 1, 25569.5},
        {"time is subtracted before it", 1899, 12, 29, 6, 0, 0, 1, -1.25},
        {"30 February", 2004, 2, 30, 0, 0, 0, 0, 0},
        {"31 April", 2005, 4, 31, 0, 0, 0, 0, 0},
        {"year 10000", 10000, 1, 1, 0, 0, 0, 0, 0},
        {"month 13", 2005, 13, 1, 0, 0, 0, 0, 0},
        {"day 0", 2005, 1, 0, 0, 0, 0, 0, 0},
        {"hour 24", 2005, 1, 1, 24, 0, 0, 0, 0},
        {"minute 60", 2005, 1, 1, 0, 60, 0, 0, 0},
        {"second 60", 2005, 1, 1, 0, 0, 60, 0, 0},
        {"a negative month", 2005, -3, 1, 0, 0, 0, 0, 0},
        {"a negative hour", 2005, 1, 1, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The preset value is only read when the call succeeds.
        double d = -12345;
        EXPECT_EQ(OleDateFromParts(c.year, c.month, c.day, c.hour, c.minute, c.second, &d), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(d, c.date);
        }
    }
}

// Every day of the valid range, through the month table of the one direction and the period split of
// the other. The range ends at midnight of its first and last days, so those two have no time of day.
TEST(TimeUtil, EveryValidDayTripsThroughItsFields)
{
    // For negative days the fraction is subtracted, so -5.75 is day -5 at 18:00 and every day
    // yields hour 18. Day ± 0.75 is exact in a double, which lets the round trip be compared with
    // ==.
    for (int day = -657433; day <= 2958464; day++) {
        const double date = day < 0 ? day - 0.75 : day + 0.75;
        DateParts p;
        ASSERT_EQ(OleDateToParts(date, &p), 1) << day;
        ASSERT_EQ(p.hour, 18) << day;
        double back = 0;
        ASSERT_EQ(OleDateFromParts(p.year + 1900, p.month, p.day, p.hour, p.minute, p.second, &back), 1) << day;
        ASSERT_EQ(back, date) << day;
    }
}

// epoch is the file time of 1899-12-30, OLE day 0. hour is 3600 × 10^7 intervals of 100 ns. Six
// hours before the epoch is -1.75: day -1 and 18:00 counted forward. File time 0, 1601-01-01,
// lands on -109205.
TEST(TimeUtil, FileTimesAndOleDates)
{
    const uint64_t epoch = 94353120000000000ULL;
    const uint64_t hour = 36000000000ULL;
    struct Case {
        const char* label;
        uint64_t fileTime;
        double date;
    } cases[] = {
        {"the OLE epoch", epoch, 0.0},
        {"noon 2005-01-01", 127490544000000000ULL, 38353.5},
        {"six hours before the epoch is the day before at 18:00", epoch - 6 * hour, -1.75},
        {"the file time epoch", 0, -109205.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double d = 0;
        // The file time is passed as its low and high halves. The date is both returned and stored
        // through the pointer.
        EXPECT_DOUBLE_EQ(FileTimeToOleDate(static_cast<uint32_t>(c.fileTime), static_cast<uint32_t>(c.fileTime >> 32), &d),
                         c.date);
        EXPECT_DOUBLE_EQ(d, c.date);
        EXPECT_EQ(OleDateToFileTimeValue(c.date), c.fileTime);
    }
    // To the whole second.
    EXPECT_EQ(OleDateToFileTimeValue(38353.5 + 0.4 / 86400), 127490544000000000ULL);
    // Conversion rounds to the whole second: 0.4 s adds nothing, and 0.6 s adds one second, 10^7
    // intervals.
    EXPECT_EQ(OleDateToFileTimeValue(38353.5 + 0.6 / 86400), 127490544000000000ULL + 10000000);
}

// 116444736000000000 is 1970-01-01 in file time, and each second adds 10^7. Negative seconds go
// back before 1970.
TEST(TimeUtil, SecondsToFileTime)
{
    struct Case {
        const char* label;
        int32_t seconds;
        uint64_t fileTime;
    } cases[] = {
        {"1970", 0, 116444736000000000ULL},
        {"a second before 1970", -1, 116444735990000000ULL},
        {"the last 32-bit second", 0x7FFFFFFF, 116444736000000000ULL + 0x7FFFFFFFULL * 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FILETIME f = {};
        EXPECT_EQ(KNUnixTimeToFileTime(&c.seconds, &f), 1);
        EXPECT_EQ(Value(f), c.fileTime);
    }
}

// The accepted range is open at 1970: exactly 1970 is refused, like earlier times. Fractions are
// cut, not rounded: 19999999 intervals give 1 s. 0x80000000 seconds is too many. On refusal the
// output is set to 0, not left at 12345.
TEST(TimeUtil, FileTimeToKernoTimeTakesOnly1970To2038)
{
    const uint64_t base = 116444736000000000ULL;
    struct Case {
        const char* label;
        uint64_t fileTime;
        int ok;
        int32_t seconds;
    } cases[] = {
        {"1970 itself", base, 0, 0},
        {"before 1970", base - 10000000, 0, 0},
        {"a second after", base + 10000000, 1, 1},
        {"fractions are dropped", base + 19999999, 1, 1},
        {"the last 31-bit second", base + 0x7FFFFFFFULL * 10000000, 1, 0x7FFFFFFF},
        {"one more", base + 0x80000000ULL * 10000000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t seconds = 12345;
        const FILETIME f = MakeFileTime(c.fileTime);
        EXPECT_EQ(KNFileTimeToKernoTime(&f, &seconds), c.ok);
        EXPECT_EQ(seconds, c.seconds);
    }
}

// Noon 1970 gives 43200 = 12 × 3600 even under TZ=Europe/Berlin, so these seconds count wall-clock
// time, not UTC. Dates past the limit are clamped to 0x7FFFD280 and still succeed. An invalid date
// gives 0 with seconds set to 0. The way back refuses negative seconds and a null input, and
// stores 0.0 on refusal.
TEST(TimeUtil, OleDatesAndLocalSeconds)
{
    struct Case {
        const char* label;
        double date;
        int ok;
        int32_t seconds;
    } cases[] = {
        {"noon 1970", 25569.5, 1, 43200},
        {"after 2038-01-19", 60000.0, 1, 0x7FFFD280},
        {"2038-01-19 itself", 50424.0, 1, 0x7FFFD280},
        {"before 1970 is negative", 25568.0, 1, -86400},
        {"an invalid date", -700000.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t seconds = 777;
        EXPECT_EQ(KNOleDateToUnixTime(&c.date, &seconds), c.ok);
        EXPECT_EQ(seconds, c.seconds);
    }

    struct Back {
        const char* label;
        int32_t seconds;
        int ok;
        double date;
    } back[] = {
        {"noon 1970", 43200, 1, 25569.5},
        {"the last second", 0x7FFFFFFF, 1, 50424.0 + (3 * 3600 + 14 * 60 + 7) / 86400.0},
        {"negative seconds", -1, 0, 0.0},
    };
    for (const Back& c : back) {
        SCOPED_TRACE(c.label);
        double d = 99;
        EXPECT_EQ(KNUnixTimeToOleDate(&c.seconds, &d), c.ok);
        // The half-second tolerance also covers the refused case, whose stored date must be 0.0.
        EXPECT_NEAR(d, c.date, kHalfSecond);
    }
    double d = 99;
    EXPECT_EQ(KNUnixTimeToOleDate(nullptr, &d), 0);
    EXPECT_EQ(d, 0.0);
}

// Local seconds keep the wall clock across a daylight-saving change, so the skipped or repeated hour
// does not show; the file time is UTC, so it does.
TEST(TimeUtil, DaylightSavingChangesInBerlin)
{
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    // Bias is in minutes with the sign reversed, so -60 means UTC+1, which these expected values
    // need.
    ASSERT_EQ(zone.Bias, -60) << "these cases need TZ=Europe/Berlin";

    // 38438.0625 is 2005-03-27 at 01:30, since 0.0625 day is 1.5 hours. 38655.0625 is 2005-10-30
    // at 01:30, 302 days after 38353 (2005-01-01).
    struct Case {
        const char* label;
        double date;
        int32_t localSeconds;
        uint64_t fileTime;
    } cases[] = {
        {"before the spring change", 38438.0625, 1111887000, 127563570000000000ULL},
        {"after the spring change", Ole(2005, 3, 27, 3, 30), 1111894200, 127563606000000000ULL},
        {"before the autumn change", 38655.0625, 1130635800, 127751022000000000ULL},
        {"after the autumn change", Ole(2005, 10, 30, 3, 30), 1130643000, 127751130000000000ULL},
        {"winter noon", Ole(2005, 1, 15, 12, 0), 1105790400, 127502604000000000ULL},
        {"summer noon", Ole(2005, 7, 15, 12, 0), 1121428800, 127658952000000000ULL},
        {"summer beyond 2038", Ole(2040, 7, 1, 12, 0), 0x7FFFD280, 138692232000000000ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t seconds = 0;
        EXPECT_EQ(KNOleDateToUnixTime(&c.date, &seconds), 1);
        EXPECT_EQ(seconds, c.localSeconds);
        // A clamped value no longer stands for its date, so it is not converted back.
        if (c.localSeconds != 0x7FFFD280) {
            double back = 0;
            EXPECT_EQ(KNUnixTimeToOleDate(&seconds, &back), 1);
            EXPECT_NEAR(back, c.date, kHalfSecond);
        }
        FILETIME f = {};
        EXPECT_EQ(KNOleDateToFileTime(&c.date, &f), 1);
        EXPECT_EQ(Value(f), c.fileTime);
    }
    // 01:30 to 03:30 on the spring day: two hours of wall clock, one hour of real time.
    EXPECT_EQ(cases[1].localSeconds - cases[0].localSeconds, 7200);
    // The file times differ by exactly one hour, 3600 × 10^7 intervals.
    EXPECT_EQ(cases[1].fileTime - cases[0].fileTime, 36000000000ULL);
}

// The date is 2005-01-01 13:05:09. SYSTEMTIME counts Sunday as 0, so this Saturday is 6, not the 7
// of DateParts. The 0xFF fill makes sure every field, milliseconds too, is written.
TEST(TimeUtil, SystemTimeOfAnOleDate)
{
    const double date = 38353.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0;
    SYSTEMTIME st;
    memset(&st, 0xFF, sizeof st);
    ASSERT_EQ(KNOleDateToSystemTime(&date, &st), 1);
    EXPECT_EQ(st.wYear, 2005);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 6);
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wSecond, 9);
    EXPECT_EQ(st.wMilliseconds, 0);

    const double invalid = 3e6;
    // 3e6 lies past the last valid day, 2958465, so both conversions refuse it. The file-time one
    // refuses it even with a null output.
    EXPECT_EQ(KNOleDateToSystemTime(&invalid, &st), 0);
    EXPECT_EQ(KNOleDateToFileTime(&invalid, nullptr), 0);
}

TEST(TimeUtil, FormatTimeUsesTheUsersMonthName)
{
    struct Case {
        const char* label;
        double date;
        int month;
        const char* before;
        const char* after;
    } cases[] = {
        {"evening", 38438.75, 3, "27-", "-2005 18:00"},
        {"morning without a leading zero", Ole(2005, 1, 2, 9, 5), 1, "02-", "-2005 9:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char month[41] = "";
        // The abbreviated month name constants are consecutive, so adding month - 1 to the first
        // one gives that month's name in the user's locale.
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVMONTHNAME1 + c.month - 1, month, sizeof month);
        ASSERT_NE(month[0], 0);
        char buffer[64];
        ASSERT_EQ(KNFormatTime(c.date, buffer, 0), 1);
        // The day keeps a leading zero ("02-"), but the hour does not ("9:05").
        EXPECT_EQ(std::string(buffer), std::string(c.before) + month + c.after);
    }
    char buffer[64] = "x";
    // -1e7 days is outside the valid range, so formatting fails with 0.
    EXPECT_EQ(KNFormatTime(-1e7, buffer, 0), 0);
}

TEST(TimeUtil, ShowNameBecomesAFileName)
{
    struct Case {
        const char* label;
        const char* name;
        const char* expected;
    } cases[] = {
        {"slash, colon and dot", "a/b:c.d", "a b c d"},
        {"every refused character", "*.?/:\\", "      "},
        {"others stay", "Müller & Co (2)", "Müller & Co (2)"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char out[64];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(KNShowName2FileName(c.name, out), out);
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(TimeUtil, RandomNamesNeverRepeat)
{
    const uint32_t high = 0xFFFFFF21;
    const uint32_t low = 0x0001ABCD;
    char out[32];
    // The names depend on a pair kept between calls in the process. The expected strings assume
    // this is the first call, and the second call with the same arguments must give a different
    // name.
    EXPECT_STREQ(KNBuildRandomName(out, "JOB", high, low), "VVVP1AUD.JOB");
    // The same pair again is raised by one, and the raised low half gives the first five digits.
    EXPECT_STREQ(KNBuildRandomName(out, "JOB", high, low), "03AUEAUD.JOB");
    // A smaller pair is raised from the kept one; the last three digits stay the caller's.
    EXPECT_STREQ(KNBuildRandomName(out, "001", 1, 5), "03AUF005.001");
}

TEST(TimeUtil, RandomNamesAreUniqueAcrossThreads)
{
    const int kThreads = 8;
    const int kCalls = 300;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // Each thread writes only its own vector, so the test itself shares nothing. Every thread
        // passes the same pair.
        threads.emplace_back([&names, t] {
            for (int i = 0; i < kCalls; i++) {
                char out[32];
                names[t].push_back(KNBuildRandomName(out, "JOB", 7, 1000));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    // All 8 × 300 = 2400 names must be distinct, so concurrent calls never receive the same raised
    // pair.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
}
