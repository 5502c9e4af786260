// The recurrence pattern object over an entry record, the calendar arithmetic of the local engine, the
// occurrence list and next-occurrence exports, and the reference case that the Linux side compares
// with an independent expansion (check_recurrence.py).
#include "items/recurrence.h"
#include "common/settings_guards.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "propfile.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

using namespace knapi;

namespace {

// Local seconds of a wall-clock time, worked out through the system's own calendar.
uint32_t Secs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    // Zeroed first, so the milliseconds and the day of the week are 0. SystemTimeToFileTime does
    // no time zone conversion, so the wall-clock time is counted as if it were UTC.
    SYSTEMTIME st = {};
    st.wYear = WORD(year);
    st.wMonth = WORD(month);
    st.wDay = WORD(day);
    st.wHour = WORD(hour);
    st.wMinute = WORD(minute);
    st.wSecond = WORD(second);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100-ns ticks from 1601; subtracting the tick count at 1970-01-01 and
    // dividing by ten million gives seconds since 1970, cut to 32 bits.
    return uint32_t((v.QuadPart - 116444736000000000ull) / 10000000ull);
}

const uint32_t kDaySecs = 86400;

// A word of the given type and sub-type that recurs, with its three bytes.
uint32_t Word(int type, bool fixed, uint8_t a, uint8_t b = 0, uint8_t c = 0, uint8_t extra = 0)
{
    // Bits 5 to 7 hold the type, 0x10 marks the word as recurring and 0x08 selects the fixed
    // sub-type; extra ORs in further bits such as kRecurWeekSkip. For example, type 2 not fixed
    // gives 0x50.
    uint8_t flags = uint8_t(type << 5 | 0x10 | (fixed ? 0x08 : 0) | extra);
    // a, b and c land in the word's lowest, second and third bytes and flags in the top byte, as
    // the pattern tests show through the record's bytes.
    return MakeRecurrenceWord(a, b, c, flags);
}

RecurrenceCheckBlock CheckBlock(uint32_t word, uint32_t start, uint32_t duration, uint32_t end, uint32_t from,
                                uint32_t to)
{
    RecurrenceCheckBlock block;
    // Zeroed first, so list and count start empty and every field not set here is 0; '%' is the
    // magic the export accepts.
    memset(&block, 0, sizeof block);
    block.magic = '%';
    block.word = word;
    block.start = start;
    block.duration = duration;
    block.end = end;
    block.windowStart = from;
    block.windowEnd = to;
    return block;
}

std::vector<uint32_t> ListOf(const RecurrenceCheckBlock& block)
{
    // Null means the block holds no list; otherwise count entries are copied out, so the caller
    // may free the block afterwards.
    const uint32_t* list = RecurrenceListOf(&block);
    return list ? std::vector<uint32_t>(list, list + block.count) : std::vector<uint32_t>();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Calendar arithmetic

TEST(RecurrenceCalendar, WeekdaysAndMonthLengths)
{
    // 259200 is three days after the origin; it gives 0, so weekdays count from Sunday as 0.
    EXPECT_EQ(WeekdayOf(259200), 0);
    EXPECT_EQ(WeekdayOf(259200 + kDaySecs), 1);
    EXPECT_EQ(WeekdayOf(Secs(2026, 12, 14, 23, 59, 59)), 1); // a Monday
    // 1970-01-01 was a Thursday: the first three days must not wrap to the far end of the clock.
    EXPECT_EQ(WeekdayOf(0), 4);
    // Two days and five seconds after the origin is a Saturday, 6, so the count stays within 0 to
    // 6 next to the origin.
    EXPECT_EQ(WeekdayOf(2 * kDaySecs + 5), 6);
    // The year counts from 1900 and the month from 0, so (100, 1) is February 2000, a leap year by
    // the 400-year rule, and (200, 1) is February 2100, which is not one by the 100-year rule.
    EXPECT_EQ(DaysInMonth(100, 1), 29);  // February 2000
    EXPECT_EQ(DaysInMonth(200, 1), 28);  // February 2100
    EXPECT_EQ(DaysInMonth(124, 1), 29);
    EXPECT_EQ(DaysInMonth(2023, 1), 28);
    // Month 3 counted from 0 is April, 30 days.
    EXPECT_EQ(DaysInMonth(2023, 3), 30);
    EXPECT_EQ(DaysInMonth(2023, 12), 31); // the month is taken mod 12
    // December 13, 2026 is the Sunday before the Monday checked above.
    EXPECT_TRUE(IsWeekend(Secs(2026, 12, 13, 12)));
    EXPECT_FALSE(IsWeekend(Secs(2026, 12, 14, 12)));
}

TEST(RecurrenceCalendar, SplitAndJoinOverTheWholeClock)
{
    // Each case gives the struct tm fields SplitTime must produce: years since 1900, the month
    // from 0 and the weekday with Sunday as 0.
    struct Case {
        uint32_t t;
        int year, month, day, hour, minute, second, weekday;
    } cases[] = {
        {0, 70, 0, 1, 0, 0, 0, 4},
        {Secs(2000, 2, 29, 13, 14, 15), 100, 1, 29, 13, 14, 15, 2},
        {Secs(2024, 12, 31, 23, 59, 59), 124, 11, 31, 23, 59, 59, 2},
        {0x7FFFFFFFu, 138, 0, 19, 3, 14, 7, 2},
        {0xFFFFFFFFu, 206, 1, 7, 6, 28, 15, 0}, // unsigned: 2106-02-07, not 1969
    };
    for (const Case& c : cases) {
        struct tm f;
        SplitTime(c.t, &f);
        EXPECT_EQ(f.tm_year, c.year) << c.t;
        EXPECT_EQ(f.tm_mon, c.month) << c.t;
        EXPECT_EQ(f.tm_mday, c.day) << c.t;
        EXPECT_EQ(f.tm_hour, c.hour) << c.t;
        EXPECT_EQ(f.tm_min, c.minute) << c.t;
        EXPECT_EQ(f.tm_sec, c.second) << c.t;
        EXPECT_EQ(f.tm_wday, c.weekday) << c.t;
        // JoinTime is checked only for the lower half of the clock; the top two cases are split
        // only.
        if (c.t <= 0x7FFFFFFFu) {
            EXPECT_EQ(JoinTime(&f), c.t);
        }
    }
    // A day of month past the month's end counts on into the next month.
    struct tm f;
    // February 2025 has 28 days, so day 31 joins to three days into March, March 3.
    SplitTime(Secs(2025, 2, 1, 8), &f);
    f.tm_mday = 31;
    EXPECT_EQ(JoinTime(&f), Secs(2025, 3, 3, 8));
    // The expected January of year 127 proves that JoinTime left f in February: month 1 plus 23 is
    // 24, which AddMonths carries into two more years and month 0.
    AddMonths(&f, 23);
    EXPECT_EQ(f.tm_year, 127);
    EXPECT_EQ(f.tm_mon, 0);
}

TEST(RecurrenceCalendar, NthDayOfMonth)
{
    // n counts from 0, and 4 means the last match in the month; code is a weekday 0 to 6 with
    // Sunday as 0, or one of the special day codes.
    struct Case {
        int year, month; // month 1-12
        int n, code;
        int expectDay;   // day of that month
    } cases[] = {
        {2025, 8, 4, kDayCodeWorkingDay, 29}, // August 2025 ends on a Sunday: the Friday before
        {2025, 10, 1, 2, 14},                 // October 2025 begins on a Wednesday: second Tuesday
        {2025, 10, 0, 2, 7},
        {2025, 10, 4, 5, 31},                 // last Friday
        {2025, 10, 4, 1, 27},                 // last Monday
        {2025, 10, 2, kDayCodeAnyDay, 3},
        {2025, 10, 4, kDayCodeAnyDay, 31},
        {2025, 2, 4, kDayCodeAnyDay, 28},
        {2024, 2, 4, kDayCodeAnyDay, 29},
        {2025, 11, 0, kDayCodeWorkingDay, 3}, // November 2025 begins on a Saturday
        {2025, 11, 2, kDayCodeWorkingDay, 5},
        {2025, 11, 0, kDayCodeWeekendDay, 1},
        {2025, 11, 2, kDayCodeWeekendDay, 8},
        {2025, 11, 4, kDayCodeWeekendDay, 30},
        {2025, 5, 4, kDayCodeWeekendDay, 31},
    };
    for (const Case& c : cases) {
        struct tm f;
        // f starts on January 20 at 09:30 of the case's year; the result keeps that year and time
        // of day and moves to the requested month, passed from 0.
        SplitTime(Secs(c.year, 1, 20, 9, 30), &f);
        uint32_t r = NthDayOfMonth(&f, c.n, c.code, c.month - 1);
        EXPECT_EQ(r, Secs(c.year, c.month, c.expectDay, 9, 30)) << c.year << "-" << c.month << " n=" << c.n
                                                                << " code=" << c.code;
    }
}

// ---------------------------------------------------------------------------------------------------
// Occurrence days

TEST(RecurrenceEngine, OccurrenceDays)
{
    const uint32_t monday = Secs(2025, 10, 6, 10); // a Monday
    // Weekly with interval 2 in byte a and day mask 0x02 in byte b, where bit 1 is Monday with
    // Sunday as bit 0.
    const uint32_t weekly2 = Word(2, false, 2, 0x02, 0, kRecurWeekSkip);
    // Daily words keep the interval in a, and the fixed daily sub-type means working days. Monthly
    // words keep the day in a and the interval in b, or, when fixed, the instance, day code and
    // interval in a, b and c. Yearly words keep the month from 0 in a and the day in b, so Word(4,
    // false, 2, 15) is March 15; a fixed yearly word keeps instance, day code and month in a, b
    // and c.
    struct Case {
        const char* what;
        uint32_t word, start, end, day;
        bool expect;
    } cases[] = {
        {"weekly 2: the start's own Monday", weekly2, monday, 0, monday + 3600, true},
        {"weekly 2: not the next Monday", weekly2, monday, 0, monday + 7 * kDaySecs, false},
        {"weekly 2: two weeks later", weekly2, monday, 0, monday + 14 * kDaySecs, true},
        {"weekly 2: not a Tuesday", weekly2, monday, 0, monday + 15 * kDaySecs, false},
        {"before the start", weekly2, monday, 0, monday - 14 * kDaySecs, false},
        {"weekly interval 0 counts as 1", Word(2, false, 0, 0x02), monday, 0, monday + 7 * kDaySecs, true},
        {"daily interval 0 counts as 1", Word(1, false, 0), monday, 0, monday + kDaySecs, true},
        {"daily 3", Word(1, false, 3), monday, 0, monday + 6 * kDaySecs, true},
        {"daily 3, off day", Word(1, false, 3), monday, 0, monday + 4 * kDaySecs, false},
        {"end day itself", Word(1, false, 1), monday, monday + 5 * kDaySecs, monday + 5 * kDaySecs + 3600, true},
        {"after the end day", Word(1, false, 1), monday, monday + 5 * kDaySecs, monday + 6 * kDaySecs, false},
        {"end -1 is no end", Word(1, false, 1), monday, 0xFFFFFFFFu, monday + 600 * kDaySecs, true},
        {"working days: Saturday", Word(1, true, 0), monday, 0, Secs(2025, 10, 11, 10), false},
        {"working days: Friday", Word(1, true, 0), monday, 0, Secs(2025, 10, 10, 10), true},
        {"day 31 in October", Word(3, false, 31, 1), monday, 0, Secs(2025, 10, 31), true},
        {"day 31 not in November", Word(3, false, 31, 1), monday, 0, Secs(2025, 12, 1), false},
        {"day 31 not on November 30", Word(3, false, 31, 1), monday, 0, Secs(2025, 11, 30), false},
        // The start's own month counts whatever the interval, as it does for an interval of 1.
        {"monthly 2 from the 6th: the 20th of the start month", Word(3, false, 20, 2), monday, 0,
         Secs(2025, 10, 20), true},
        {"monthly 2: not November", Word(3, false, 20, 2), monday, 0, Secs(2025, 11, 20), false},
        {"monthly 2: December", Word(3, false, 20, 2), monday, 0, Secs(2025, 12, 20), true},
        {"monthly step 0 never matches", Word(3, false, 20, 0), monday, 0, Secs(2025, 10, 20), false},
        {"monthly fixed step 0 never matches", Word(3, true, 0, 2, 0), monday, 0, Secs(2025, 10, 7), false},
        {"second Tuesday every 2 months", Word(3, true, 1, 2, 2), monday, 0, Secs(2025, 12, 9), true},
        {"second Tuesday, off month", Word(3, true, 1, 2, 2), monday, 0, Secs(2025, 11, 11), false},
        {"last working day", Word(3, true, 4, kDayCodeWorkingDay, 1), monday, 0, Secs(2025, 10, 31), true},
        {"yearly March 15", Word(4, false, 2, 15), monday, 0, Secs(2027, 3, 15), true},
        {"yearly fixed: last Sunday of October", Word(4, true, 4, 0, 9), monday, 0, Secs(2026, 10, 25), true},
        {"yearly fixed: not the Sunday before", Word(4, true, 4, 0, 9), monday, 0, Secs(2026, 10, 18), false},
        {"minutely has no days", MakeRecurrenceWord(30, 0, 0, 5 << 5 | 0x10), monday, 0, monday, false},
        {"type 6 has no days", MakeRecurrenceWord(1, 1, 1, 6 << 5 | 0x10), monday, 0, monday, false},
    };
    // Each case uses a one-hour duration and passes 0 as the last argument; the day to test is any
    // time within that day.
    for (const Case& c : cases)
        EXPECT_EQ(IsOccurrenceDay(c.word, c.start, 3600, c.end, c.day, 0), c.expect) << c.what;
}

TEST(RecurrenceEngine, LongOccurrencesMoveTheWindowBackButNotBeforeTheStart)
{
    // Daily at 20:00 for 30 hours: an occurrence reaches two days after its start.
    const uint32_t start = Secs(2025, 3, 1, 20);
    // Daily at 20:00 for 30 hours: the occurrence of March 8 runs to March 10 at 02:00 and reaches
    // into a window opening on March 10, while that of March 7 ends on March 9 at 02:00. That
    // gives four entries, March 8 to 11.
    const uint32_t word = Word(1, false, 1);
    uint32_t list[40];
    // Slot 0 receives the count and the occurrences follow from slot 1; the last argument is the
    // room after slot 0, 39 for a 40-word array.
    ListOccurrences(word, start, 30 * 3600, 0, Secs(2025, 3, 10), Secs(2025, 3, 12), 0, list, 39);
    ASSERT_EQ(list[0], 4u);
    EXPECT_EQ(list[1], Secs(2025, 3, 8, 20));
    EXPECT_EQ(list[4], Secs(2025, 3, 11, 20));
    // Near the start the window stops at the start.
    ListOccurrences(word, start, 30 * 3600, 0, Secs(2025, 3, 2), Secs(2025, 3, 4), 0, list, 39);
    // Moving this window back would reach into February, before the series; it stops at the start
    // instead, leaving March 1, 2 and 3 at 20:00.
    ASSERT_EQ(list[0], 3u);
    EXPECT_EQ(list[1], start);
    // Without a list the first occurrence comes back.
    EXPECT_EQ(ListOccurrences(word, start, 3600, 0, Secs(2025, 3, 5), Secs(2025, 3, 9), 0, nullptr, 0),
              Secs(2025, 3, 5, 20));
    // A short list is cut, never overrun.
    list[3] = 0xDEADBEEF;
    // With room for 2, a window of over a month writes only the count and two entries, and slot 3
    // keeps its sentinel.
    ListOccurrences(word, start, 3600, 0, Secs(2025, 3, 5), Secs(2025, 4, 9), 0, list, 2);
    EXPECT_EQ(list[0], 2u);
    EXPECT_EQ(list[3], 0xDEADBEEFu);
}

// ---------------------------------------------------------------------------------------------------
// The exports

TEST(RecurrenceExports, CheckAllocatesForTheWindowAndFrees)
{
    const uint32_t start = Secs(2025, 1, 1, 9);
    struct Case {
        int days;
        size_t bytes;
    } cases[] = {{10, 150}, {100, 416}, {0, 150}};
    for (const Case& c : cases) {
        RecurrenceCheckBlock block =
            CheckBlock(Word(1, false, 1), start, 3600, 0, Secs(2025, 2, 1), Secs(2025, 2, 1) + c.days * kDaySecs);
        ASSERT_EQ(KNCheckRecurrence(&block), 1) << c.days;
        uint32_t* list = RecurrenceListOf(&block);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(block.count, uint32_t(c.days));
        // The allocation begins one word before the list with the count, which is why _msize is
        // taken at list - 1.
        EXPECT_EQ(list[-1], block.count);
        EXPECT_EQ(_msize(list - 1), c.bytes) << c.days;
        if (c.days) {
            // The first entry is the window's first day at the series' 09:00.
            EXPECT_EQ(list[0], Secs(2025, 2, 1, 9));
        }
        // Kept to show that the free leaves the block's list field as it was.
        uint32_t field = block.list;
        KNFreeRecurrence(&block);
        EXPECT_EQ(block.list, field); // the block is left as it was
        KNFreeRecurrence(&block);     // and a second free does nothing
    }
}

TEST(RecurrenceExports, CheckRefusesBadBlocksAndPatternsAtOnce)
{
    const uint32_t start = Secs(2025, 1, 1, 9);
    const uint32_t from = Secs(2025, 2, 1), to = Secs(2027, 2, 1);
    RecurrenceCheckBlock block = CheckBlock(Word(1, false, 1), start, 0, 0, from, to);
    // A wrong magic makes the export refuse the block without touching list or count.
    block.magic = '$';
    block.list = 0x1234;
    block.count = 7;
    EXPECT_EQ(KNCheckRecurrence(&block), 0);
    EXPECT_EQ(block.list, 0x1234u); // not touched
    EXPECT_EQ(block.count, 7u);

    // Each case is a window or pattern that must be rejected; the timing check demands the
    // rejection at once, with no search ahead for a day that never comes.
    struct Case {
        const char* what;
        uint32_t word, from, to;
    } cases[] = {
        {"window ends two days before it begins", Word(1, false, 1), to, to - 2 * kDaySecs},
        {"monthly interval 0", Word(3, false, 5, 0), from, to},
        {"monthly fixed interval 0", Word(3, true, 1, 2, 0), from, to},
        {"type 6", MakeRecurrenceWord(1, 1, 1, 6 << 5 | 0x10), from, to},
        {"type 7", MakeRecurrenceWord(1, 1, 1, 7 << 5 | 0x10), from, to},
        {"minutely interval 0", MakeRecurrenceWord(0, 0, 0, 5 << 5 | 0x10), from, to},
    };
    for (const Case& c : cases) {
        RecurrenceCheckBlock b = CheckBlock(c.word, start, 0, 0, c.from, c.to);
        b.list = 0x1234;
        b.count = 7;
        DWORD before = GetTickCount();
        EXPECT_EQ(KNCheckRecurrence(&b), 0) << c.what;
        EXPECT_LT(GetTickCount() - before, 1000u) << c.what;
        // A rejected block with the right magic comes back with list and count cleared before
        // KNFreeRecurrence is called on it.
        EXPECT_EQ(b.list, 0u) << c.what;
        EXPECT_EQ(b.count, 0u) << c.what;
        KNFreeRecurrence(&b);
    }
    // Less than a day backwards is an empty window, not an error.
    RecurrenceCheckBlock b = CheckBlock(Word(1, false, 1), start, 0, 0, to, to - 3600);
    ASSERT_EQ(KNCheckRecurrence(&b), 1);
    EXPECT_EQ(b.count, 0u);
    KNFreeRecurrence(&b);
}

TEST(RecurrenceExports, LongOccurrencesGrowTheListInsteadOfOverrunningIt)
{
    // Occurrences of 40 days move a 10-day window back 40 days: 50 days to list, room for 13.
    const uint32_t start = Secs(2024, 1, 1, 20);
    RecurrenceCheckBlock block =
        CheckBlock(Word(1, false, 1), start, 40 * kDaySecs, 0, Secs(2025, 1, 1), Secs(2025, 1, 11));
    ASSERT_EQ(KNCheckRecurrence(&block), 1);
    std::vector<uint32_t> list = ListOf(block);
    ASSERT_EQ(list.size(), 50u);
    // The window opens on January 1; less the 40-day duration that is November 22, so the first
    // entry is November 22 at 20:00 and the last is January 10, the final day before the window
    // closes.
    EXPECT_EQ(list.front(), Secs(2024, 11, 22, 20));
    EXPECT_EQ(list.back(), Secs(2025, 1, 10, 20));
    // The allocation must hold all 50 entries plus the count word before them, 51 words.
    EXPECT_GE(_msize(RecurrenceListOf(&block) - 1), 51 * 4u);
    KNFreeRecurrence(&block);
}

TEST(RecurrenceExports, NextOccurrence)
{
    // Each block below holds the pattern word, this start, an end one hour later, the search time
    // and a 0.
    const uint32_t start = Secs(2025, 3, 3, 9, 15); // a Monday
    struct Case {
        // Worked cases: daily 4 reaches January 5, 2026 after 308 days, or 77 steps, because
        // January 1 at 09:15 is before the 10:00 search time. Minutely 90 from start + 100 gives
        // start + 180. Bytes 0x2C and 0x01 make the 16-bit interval 0x012C, 300 seconds. Mask 0x12
        // is Monday and Thursday, and after Thursday March 6 the skipped week leads to March 17.
        const char* what;
        uint32_t word, after, expect;
    } cases[] = {
        {"type 0 gives the start", MakeRecurrenceWord(1, 2, 3, 0x10), Secs(2030, 1, 1), start},
        {"daily: the start itself", Word(1, false, 1), 0, start},
        {"daily: at the start counts", Word(1, false, 1), start, start},
        {"daily: the next day", Word(1, false, 1), start + 1, start + kDaySecs},
        {"daily 0 counts as 1", Word(1, false, 0), start + 1, start + kDaySecs},
        {"daily 4 in a later year", Word(1, false, 4), Secs(2026, 1, 1, 10), Secs(2026, 1, 5, 9, 15)},
        {"working days over the weekend", Word(1, true, 0), Secs(2025, 3, 7, 10), Secs(2025, 3, 10, 9, 15)},
        {"weekly 2 Mon+Thu, same week", Word(2, false, 2, 0x12, 0, kRecurWeekSkip), start + 1,
         Secs(2025, 3, 6, 9, 15)},
        {"weekly 2 Mon+Thu, skips a week", Word(2, false, 2, 0x12, 0, kRecurWeekSkip), Secs(2025, 3, 6, 10),
         Secs(2025, 3, 17, 9, 15)},
        {"weekly 2 without the skip bit", Word(2, false, 2, 0x12), Secs(2025, 3, 6, 10), Secs(2025, 3, 17, 9, 15)},
        {"monthly day 31 skips short months", Word(3, false, 31, 1), Secs(2025, 3, 31, 10),
         Secs(2025, 5, 31, 9, 15)},
        {"monthly 2 counted from the start month", Word(3, false, 15, 2), Secs(2025, 4, 1),
         Secs(2025, 5, 15, 9, 15)},
        {"yearly February 29", Word(4, false, 1, 29), Secs(2025, 1, 1), Secs(2028, 2, 29, 9, 15)},
        {"yearly fixed: fourth Thursday of November", Word(4, true, 3, 4, 10), Secs(2025, 12, 1),
         Secs(2026, 11, 26, 9, 15)},
        {"minutely 90 s", MakeRecurrenceWord(90, 0, 0, 5 << 5 | 0x10), start + 100, start + 180},
        {"minutely 300 s, at the start", MakeRecurrenceWord(0x2C, 0x01, 0, 5 << 5 | 0x10), start - 5000, start},
        {"minutely 0 is refused", MakeRecurrenceWord(0, 0, 0, 5 << 5 | 0x10), start, 0},
        {"monthly step 0 is refused", Word(3, false, 15, 0), start, 0},
        {"monthly fixed step 0 is refused", Word(3, true, 1, 1, 0), start, 0},
        {"type 6 is refused", MakeRecurrenceWord(1, 1, 1, 6 << 5 | 0x10), start, 0},
        {"a weekly pattern without days has none", Word(2, false, 1, 0), start, 0},
        {"day 40 never comes", Word(3, false, 40, 1), start, 0},
    };
    for (const Case& c : cases) {
        NextOccurrenceBlock block = {c.word, start, start + 3600, c.after, 0};
        DWORD before = GetTickCount();
        EXPECT_EQ(KNGetNextOccurence(&block), c.expect) << c.what;
        // Each search must end within three seconds, so a pattern that can never match must be
        // recognized rather than searched to the end of the clock.
        EXPECT_LT(GetTickCount() - before, 3000u) << c.what;
    }
}

class RecurrenceExceptions : public ::testing::Test {
protected:
    // Each test gets its own temporary folder; the entry file named in the record holds the
    // exception list, and the FlagsEx bit makes the engine read it.
    RecurrenceExceptions() : m_folder("recurrence")
    {
        memset(&m_record, 0, sizeof m_record);
        m_entry = m_folder.Path() + "\\entry.001";
        SetSendRecString(&m_record, m_entry.c_str(), kSRFileName);
        m_record.FlagsEx = kFlagsExHasExceptions;
    }
    void Except(const std::vector<uint32_t>& pairs)
    {
        // The pairs are written as raw bytes, four per value, into one property of the entry file;
        // each pair is a from and a to time in seconds.
        ASSERT_GT(KNSetProperty(m_entry.c_str(), kRecurrenceExceptionsId, PropBytes, pairs.data(),
                                int(pairs.size() * 4), 0),
                  0);
    }
    testsupport::TempFolder m_folder;
    std::string m_entry;
    SendRec m_record;
};

TEST_F(RecurrenceExceptions, SkipsExceptedOccurrencesUpToAndIncludingTheirEnd)
{
    const uint32_t start = Secs(2025, 3, 3, 9);
    m_record.SendTime = m_record.StatusTime = start;
    const uint32_t word = Word(1, false, 1);
    // The second range ends exactly on an occurrence, which is still excepted.
    Except({Secs(2025, 3, 3), Secs(2025, 3, 3, 23), Secs(2025, 3, 4, 9), Secs(2025, 3, 5, 9)});
    EXPECT_FALSE(IsOutsideExceptions(&m_record, Secs(2025, 3, 5, 9)));
    EXPECT_TRUE(IsOutsideExceptions(&m_record, Secs(2025, 3, 5, 9) + 1));
    // The first range covers March 3 until 23:00, which takes the start's own 09:00 occurrence,
    // and the second takes March 4 and 5, so March 6 at 09:00 is the first one left.
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, 0, 0), Secs(2025, 3, 6, 9));
    // Without the flag the list does not count.
    m_record.FlagsEx = 0;
    // Without the flag the engine answers the start again, even though the list is still in the
    // file.
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, 0, 0), start);
    EXPECT_TRUE(IsOutsideExceptions(&m_record, start));
}

TEST_F(RecurrenceExceptions, ASeriesExceptedForEverEndsAtOnce)
{
    const uint32_t start = Secs(2025, 3, 3, 9);
    m_record.SendTime = m_record.StatusTime = start;
    // One range from before the start to the clock's last second covers every later occurrence.
    // Daily, working-day, every-day weekly and one-second minutely words must all answer 0
    // promptly instead of stepping through each occurrence.
    Except({Secs(2025, 3, 1), 0xFFFFFFFFu});
    const uint32_t words[] = {Word(1, false, 1), Word(1, true, 0), Word(2, false, 1, 0x7F),
                              MakeRecurrenceWord(1, 0, 0, 5 << 5 | 0x10)};
    for (uint32_t word : words) {
        DWORD before = GetTickCount();
        EXPECT_EQ(NextOccurrence(word, &m_record, 0, 0, 0), 0u) << std::hex << word;
        EXPECT_LT(GetTickCount() - before, 3000u) << std::hex << word;
    }
}

TEST_F(RecurrenceExceptions, ReminderLeadComesOffTheOccurrence)
{
    const uint32_t start = Secs(2025, 3, 3, 9);
    m_record.SendTime = m_record.StatusTime = start;
    m_record.FlagsEx = 0;
    // Bit 31 marks the offset as a lead, and the low bits give minutes: 90 minutes is 5400 seconds
    // taken off the 09:00 occurrence.
    m_record.ScheduleReminderOffset = 0x80000000u | 90; // 90 minutes
    const uint32_t word = Word(1, false, 1);
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, 0, 0), start - 5400);
    // A search from one second past the first reminder moves to the next day's reminder, so the
    // search time is compared with reminder times, not occurrence times.
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, start - 5400 + 1, 0), start + kDaySecs - 5400);
    // A lead of two days on a daily pattern.
    m_record.ScheduleReminderOffset = 0x80000000u | 2880;
    // 2880 minutes is two days. Searching from the start, the first reminder at or after it
    // belongs to the occurrence two days later, whose reminder falls exactly on the start.
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, start, 0), start + 2 * kDaySecs - 2 * kDaySecs);
    // Without bit 31 there is no lead.
    m_record.ScheduleReminderOffset = 90;
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, 0, 0), start);
    // A current position after the occurrence moves on.
    EXPECT_EQ(NextOccurrence(word, &m_record, start, 0, 0), start + kDaySecs);
    // Flag 0 answers the series' start when the start's day is an occurrence day.
    EXPECT_EQ(NextOccurrence(word, &m_record, 0, start + 10 * kDaySecs, 1), start);
    // Mask 0x04 is Tuesday only, so the Monday start is no occurrence and the answer is Tuesday,
    // March 4.
    EXPECT_EQ(NextOccurrence(Word(2, false, 1, 0x04), &m_record, 0, start + 10 * kDaySecs, 1),
              Secs(2025, 3, 4, 9)); // a Monday start on a Tuesday-only pattern: searched from the start
}

TEST(RecurrenceExports, ExportedByName)
{
    HMODULE dll = LoadLibraryA("knapi32.dll");
    ASSERT_NE(dll, nullptr);
    // Each export must be found by exactly this name in the DLL loaded by name.
    for (const char* name : {"KNCheckRecurrence", "KNFreeRecurrence", "KNGetNextOccurence"})
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    FreeLibrary(dll);
}

// ---------------------------------------------------------------------------------------------------
// The pattern object

namespace {

using Parent = kntest::PlainDispatch;

class RecurrencePatternTest : public ::testing::Test {
protected:
    RecurrencePatternTest()
    {
        memset(&m_record, 0, sizeof m_record);
        // The pattern works directly on m_record, so every put can be checked against the record's
        // bytes; with the null second argument, get_Account answers null.
        m_pattern = new CRecurrencePattern(&m_parent, nullptr, &m_record);
        m_pattern->AddRef();
    }
    ~RecurrencePatternTest() override { m_pattern->Release(); }
    // Reads one raw byte of the record: the pattern word occupies offsets 403 to 406, with byte a
    // first and the flags byte at 406.
    uint8_t Byte(int offset) const { return reinterpret_cast<const uint8_t*>(&m_record)[offset]; }
    void SetBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t flags)
    {
        // Writes the pattern word straight into the record, bypassing the pattern's own checks.
        m_record.ReminderBits = MakeRecurrenceWord(a, b, c, flags);
    }

    Parent m_parent;
    SendRec m_record;
    CRecurrencePattern* m_pattern;
};

} // namespace

TEST_F(RecurrencePatternTest, HoldsItsParentAndWritesTheRecordAtOnce)
{
    // The parent starts with one reference of its own, and the pattern holds a second.
    EXPECT_EQ(m_parent.refs, 2u);
    IDispatch* parent = nullptr;
    ASSERT_EQ(m_pattern->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, &m_parent);
    parent->Release();
    ::Account* account = reinterpret_cast<::Account*>(1);
    EXPECT_EQ(m_pattern->get_Account(&account), S_OK);
    EXPECT_EQ(account, nullptr);

    m_record.ArchiveProtocolPrinter = 77;
    SetBytes(9, 9, 9, 0xFF);
    // Setting the type replaces the whole word: the three bytes become 0 and the flags byte 0x50,
    // type 2 with the recurring bit, and the end kept in ArchiveProtocolPrinter is cleared.
    ASSERT_EQ(m_pattern->put_RecurrenceType(KnRecursWeekly), S_OK);
    EXPECT_EQ(m_record.ReminderBits, 0x50000000u);
    EXPECT_EQ(Byte(406), 0x50);
    EXPECT_EQ(m_record.ArchiveProtocolPrinter, 0u);
    KnRecurrenceType type;
    ASSERT_EQ(m_pattern->get_RecurrenceType(&type), S_OK);
    EXPECT_EQ(type, KnRecursWeekly);
    ASSERT_EQ(m_pattern->put_RecurrenceType(KnRecursNever), S_OK);
    EXPECT_EQ(m_record.ReminderBits, 0u);
    ASSERT_EQ(m_pattern->get_RecurrenceType(&type), S_OK);
    EXPECT_EQ(type, KnRecursNever);
    // Only the low three bits of the type are kept.
    ASSERT_EQ(m_pattern->put_RecurrenceType(KnRecurrenceType(9)), S_OK);
    EXPECT_EQ(Byte(406), 0x30);
    // Without the recurring bit the type reads as 0.
    SetBytes(0, 0, 0, 0x60);
    ASSERT_EQ(m_pattern->get_RecurrenceType(&type), S_OK);
    EXPECT_EQ(type, KnRecursNever);
}

TEST_F(RecurrencePatternTest, MembersByTypeAndSubType)
{
    enum Member { Interval, DayOfMonth, DayOfWeekMask, MonthOfYear, Instance, DayOfWeek };
    const char* names[] = {"Interval", "DayOfMonth", "DayOfWeekMask", "MonthOfYear", "Instance", "DayOfWeek"};
    // Each case names the byte a member reads and writes for one type and sub-type; a byteIndex of
    // -1 means both the getter and the setter fail.
    struct Case {
        int type;
        bool fixed;
        Member member;
        int byteIndex; // 0 A, 1 B, 2 C, -1 the member fails
    } cases[] = {
        {1, false, Interval, 0},     {1, true, Interval, -1},      {2, false, Interval, 0},
        {3, false, Interval, 1},     {3, true, Interval, 2},       {4, false, Interval, -1},
        {4, true, Interval, -1},     {1, false, DayOfMonth, -1},   {3, false, DayOfMonth, 0},
        {3, true, DayOfMonth, -1},   {4, false, DayOfMonth, 1},    {1, false, DayOfWeekMask, 0},
        {2, false, DayOfWeekMask, 1}, {3, false, DayOfWeekMask, -1}, {4, false, MonthOfYear, 0},
        {4, true, MonthOfYear, 2},   {3, false, MonthOfYear, -1},  {2, false, Instance, -1},
        {2, true, Instance, 0},      {3, false, Instance, 0},      {4, false, Instance, 0},
        {3, true, DayOfWeek, 1},     {4, true, DayOfWeek, 1},      {3, false, DayOfWeek, -1},
        {2, true, DayOfWeek, -1},
    };
    for (const Case& c : cases) {
        // The bytes 11, 22 and 33 are 0x0B, 0x16 and 0x21, so an untouched word shows 0x21160B in
        // its low three bytes.
        SetBytes(11, 22, 33, uint8_t(c.type << 5 | 0x10 | (c.fixed ? 0x08 : 0)));
        LONG got = -1;
        HRESULT hr = E_UNEXPECTED, put = E_UNEXPECTED;
        switch (c.member) {
        // 0x105 does not fit in a byte, so a stored 5 shows that only the low 8 bits are kept;
        // DayOfWeek is put as 5 because it refuses values above 9.
        case Interval: hr = m_pattern->get_Interval(&got); put = m_pattern->put_Interval(0x105); break;
        case DayOfMonth: hr = m_pattern->get_DayOfMonth(&got); put = m_pattern->put_DayOfMonth(0x105); break;
        case DayOfWeekMask: hr = m_pattern->get_DayOfWeekMask(&got); put = m_pattern->put_DayOfWeekMask(0x105); break;
        case MonthOfYear: hr = m_pattern->get_MonthOfYear(&got); put = m_pattern->put_MonthOfYear(0x105); break;
        case Instance: hr = m_pattern->get_Instance(&got); put = m_pattern->put_Instance(0x105); break;
        case DayOfWeek: hr = m_pattern->get_DayOfWeek(&got); put = m_pattern->put_DayOfWeek(5); break;
        }
        std::string label = std::string(names[c.member]) + " type " + std::to_string(c.type) + (c.fixed ? " fixed" : "");
        if (c.byteIndex < 0) {
            EXPECT_EQ(hr, E_FAIL) << label;
            EXPECT_EQ(put, E_FAIL) << label;
            EXPECT_EQ(m_record.ReminderBits & 0xFFFFFF, 0x21160Bu) << label; // nothing stored
            continue;
        }
        EXPECT_EQ(hr, S_OK) << label;
        const LONG stored[] = {11, 22, 33};
        EXPECT_EQ(got, stored[c.byteIndex]) << label;
        EXPECT_EQ(put, S_OK) << label;
        EXPECT_EQ(Byte(403 + c.byteIndex), 5) << label; // the low 8 bits
    }
}

TEST_F(RecurrencePatternTest, IntervalEdges)
{
    LONG got = 1234;
    // Minutely, type 5: bytes a and b together form a 16-bit interval, 0x012C = 300 seconds.
    SetBytes(0x2C, 0x01, 0, 5 << 5 | 0x10);
    ASSERT_EQ(m_pattern->get_Interval(&got), S_OK);
    EXPECT_EQ(got, 300);
    // 0x12345 keeps its low 16 bits, 0x2345, spread over bytes a and b.
    ASSERT_EQ(m_pattern->put_Interval(0x12345), S_OK);
    EXPECT_EQ(m_record.ReminderBits & 0xFFFF, 0x2345u);
    EXPECT_EQ(m_pattern->put_Interval(0), E_FAIL);
    // Types 0, 6 and 7 answer without a value.
    for (uint8_t flags : {uint8_t(0x00), uint8_t(0xD0), uint8_t(0xF0)}) {
        SetBytes(1, 2, 3, flags);
        got = 1234;
        EXPECT_EQ(m_pattern->get_Interval(&got), S_OK);
        EXPECT_EQ(got, 1234);
        EXPECT_EQ(m_pattern->put_Interval(9), S_OK);
        EXPECT_EQ(m_record.ReminderBits, MakeRecurrenceWord(1, 2, 3, flags));
    }
    SetBytes(0, 0, 0, 2 << 5 | 0x10);
    // An empty day mask is refused.
    EXPECT_EQ(m_pattern->put_DayOfWeekMask(0), E_FAIL);
    SetBytes(0, 0, 0, 3 << 5 | 0x10 | 0x08);
    EXPECT_EQ(m_pattern->put_DayOfWeek(10), E_FAIL);
    EXPECT_EQ(m_pattern->put_DayOfWeek(-1), E_FAIL);
    // The day of week accepts 0 to 9 and refuses 10 and negatives.
    EXPECT_EQ(m_pattern->put_DayOfWeek(9), S_OK);
    EXPECT_EQ(Byte(404), 9);
    KnRecurrenceSubType sub;
    ASSERT_EQ(m_pattern->get_RecurrenceSubType(&sub), S_OK);
    EXPECT_EQ(sub, KnRecursFixed);
    // Only bit 0 of the sub-type is stored: 2 has it clear, so the fixed bit 0x08 goes and 0x70
    // remains.
    ASSERT_EQ(m_pattern->put_RecurrenceSubType(KnRecurrenceSubType(2)), S_OK); // bit 0 of the value
    EXPECT_EQ(Byte(406), 3 << 5 | 0x10);
}

TEST_F(RecurrencePatternTest, EndFormats)
{
    // Daily with interval 1 and nothing in the end fields reads as no end, and both EndDate and
    // Repetitions fail.
    SetBytes(1, 0, 0, 1 << 5 | 0x10);
    VARIANT_BOOL none = 0;
    ASSERT_EQ(m_pattern->get_NoEndDate(&none), S_OK);
    EXPECT_EQ(none, VARIANT_TRUE);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(m_pattern->get_EndDate(&v), E_FAIL);
    LONG reps = 0;
    EXPECT_EQ(m_pattern->get_Repetitions(&reps), E_FAIL);

    ASSERT_EQ(m_pattern->put_Repetitions(-5), S_OK); // no range check
    KnRecurrenceEndFormat format;
    ASSERT_EQ(m_pattern->get_EndFormat(&format), S_OK);
    EXPECT_EQ(format, KnRecursReptitiously);
    ASSERT_EQ(m_pattern->get_Repetitions(&reps), S_OK);
    EXPECT_EQ(reps, -5);
    // With repetitions chosen, the end date is unavailable; each end format makes the other's
    // getter fail.
    EXPECT_EQ(m_pattern->get_EndDate(&v), E_FAIL);

    VARIANT date;
    V_VT(&date) = VT_DATE;
    V_DATE(&date) = 46022.75; // 2025-12-31 18:00
    VARIANT byRef;
    V_VT(&byRef) = VT_DATE | VT_BYREF;
    V_DATEREF(&byRef) = &V_DATE(&date);
    // A VT_DATE by reference is taken as well as a plain one, and the date is stored as record
    // seconds in ArchiveProtocolPrinter.
    ASSERT_EQ(m_pattern->put_EndDate(byRef), S_OK);
    ASSERT_EQ(m_pattern->get_EndFormat(&format), S_OK);
    EXPECT_EQ(format, KnRecursEndDate);
    EXPECT_EQ(m_record.ArchiveProtocolPrinter, Secs(2025, 12, 31, 18));
    ASSERT_EQ(m_pattern->get_EndDate(&v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_DATE);
    EXPECT_DOUBLE_EQ(V_DATE(&v), 46022.75);
    EXPECT_EQ(m_pattern->get_Repetitions(&reps), E_FAIL);
    VARIANT text = testvariants::Bstr(L"2025-12-31");
    EXPECT_EQ(m_pattern->put_EndDate(text), E_FAIL);
    VariantClear(&text);
    EXPECT_EQ(m_record.ArchiveProtocolPrinter, Secs(2025, 12, 31, 18)); // unchanged
    // A date the record's clock cannot hold is refused instead of stored as "no end".
    V_DATE(&date) = 1000.0;
    // OLE day 1000 falls before 1970, so it has no place among the record's unsigned seconds.
    EXPECT_EQ(m_pattern->put_EndDate(date), E_FAIL);

    // Any value selects no end: the stored end is cleared, and the flags byte is back to plain
    // daily recurring, 0x30.
    ASSERT_EQ(m_pattern->put_NoEndDate(VARIANT_FALSE), S_OK); // whatever the value
    ASSERT_EQ(m_pattern->get_EndFormat(&format), S_OK);
    EXPECT_EQ(format, KnRecursNoEndDate);
    EXPECT_EQ(m_record.ArchiveProtocolPrinter, 0u);
    EXPECT_EQ(Byte(406), 1 << 5 | 0x10);
}

// Hands the pattern whatever record it points to at that moment, which is null until the test sets
// one.
class RecurrenceOwnerRecord : public CRecurrenceOwner {
public:
    SendRec* record = nullptr;
    SendRec* RecurrenceRecord() override { return record; }
};

TEST(RecurrencePatternOwner, FollowsTheOwnersRecordAndFailsWithoutOne)
{
    Parent parent;
    RecurrenceOwnerRecord owner;
    CRecurrencePattern* pattern = new CRecurrencePattern(&parent, nullptr, &owner);
    pattern->AddRef();
    KnRecurrenceType type;
    // With no record the getter fails; once the owner has one, the same pattern writes into it, so
    // the record is asked for at each call.
    EXPECT_EQ(pattern->get_RecurrenceType(&type), E_FAIL);
    SendRec record;
    memset(&record, 0, sizeof record);
    owner.record = &record;
    ASSERT_EQ(pattern->put_RecurrenceType(KnRecursDaily), S_OK);
    // Daily is type 1: 1 << 5 | 0x10 gives 0x30 in the top byte.
    EXPECT_EQ(record.ReminderBits, 0x30000000u);
    pattern->Release();
    // Releasing the pattern's last reference also gives back its reference on the parent.
    EXPECT_EQ(parent.refs, 1u);
}

// ---------------------------------------------------------------------------------------------------
// The server-side calculations

class RecurrenceServerTest : public kntest::AccountTest {};

TEST_F(RecurrenceServerTest, CalculationsAskTheServer)
{
    ASSERT_EQ(LogOn(), S_OK);
    Parent parent;
    SendRec record;
    memset(&record, 0, sizeof record);
    // Unlike the record-only tests, the second argument comes from the logged-on fixture, and the
    // requests the pattern sends show up in the fixture's log.
    CRecurrencePattern* pattern = new CRecurrencePattern(&parent, Object(), &record);
    pattern->AddRef();
    VARIANT day;
    V_VT(&day) = VT_DATE;
    V_DATE(&day) = 46022.75; // 2025-12-31 18:00: only the date is sent
    VARIANT out;
    VariantInit(&out);

    // Not recurring: no request at all.
    ClearLog();
    EXPECT_EQ(pattern->CalculateStartTime(day, &out), E_FAIL);
    EXPECT_EQ(pattern->CalculateEndTime(day, &out), E_FAIL);
    // The log is searched for the request code, so its absence shows that both calls failed before
    // sending anything.
    EXPECT_EQ(ReadLog().find("code=19"), std::string::npos) << ReadLog();

    ASSERT_EQ(pattern->put_RecurrenceType(KnRecursDaily), S_OK);
    // Daily every second day, so the date sent is itself a day of the series.
    ASSERT_EQ(pattern->put_Interval(2), S_OK);
    // Recurring without an end date: the end time is refused before asking.
    EXPECT_EQ(pattern->CalculateEndTime(day, &out), E_FAIL);
    EXPECT_EQ(ReadLog().find("code=19"), std::string::npos) << ReadLog();
    // Every second day from the date on: the date itself.
    EXPECT_EQ(pattern->CalculateStartTime(day, &out), S_OK);
    EXPECT_EQ(V_VT(&out), VT_DATE);
    // Only the day is sent, December 31, 2025 at midnight, so the answer is that day with no time,
    // 46022.0.
    EXPECT_EQ(V_DATE(&out), 46022.0);
    VariantClear(&out);
    std::string log = ReadLog();
    size_t at = log.find("code=19 sub=11 ");
    ASSERT_NE(at, std::string::npos) << log;
    std::ostringstream expect;
    // The request carries the pattern word as A and the day's midnight seconds as B.
    expect << " A=" << record.ReminderBits << " B=" << Secs(2025, 12, 31) << " ";
    EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(expect.str()), std::string::npos) << log;
    pattern->Release();
}

// A weekly series: the server answers the first day of the pattern from the date on, for the start and
// for the end date alike.
TEST_F(RecurrenceServerTest, WeeklySeriesStartAndEnd)
{
    ASSERT_EQ(LogOn(), S_OK);
    Parent parent;
    SendRec record;
    memset(&record, 0, sizeof record);
    CRecurrencePattern* pattern = new CRecurrencePattern(&parent, Object(), &record);
    pattern->AddRef();
    ASSERT_EQ(pattern->put_RecurrenceType(KnRecursWeekly), S_OK);
    ASSERT_EQ(pattern->put_Interval(1), S_OK);
    // Bit 1 is Monday and bit 3 Wednesday, with Sunday as bit 0.
    ASSERT_EQ(pattern->put_DayOfWeekMask(2 | 8), S_OK); // Monday and Wednesday

    // 2026-01-05 is a Monday (OLE date 46027).
    struct Case {
        const char* what;
        double from;
        double start;
    } cases[] = {
        {"a Monday is a day of the series", 46027.0, 46027.0},
        {"a Tuesday moves on to the Wednesday", 46028.5, 46029.0},
        {"a Thursday moves on to the next Monday", 46030.0, 46034.0},
        {"a Sunday moves on to the Monday", 46033.25, 46034.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT from;
        V_VT(&from) = VT_DATE;
        V_DATE(&from) = c.from;
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(pattern->CalculateStartTime(from, &out), S_OK);
        EXPECT_EQ(V_VT(&out), VT_DATE);
        EXPECT_EQ(V_DATE(&out), c.start);
        VariantClear(&out);
    }

    VARIANT end;
    V_VT(&end) = VT_DATE;
    V_DATE(&end) = 46058.0; // 2026-02-05, a Thursday
    ASSERT_EQ(pattern->put_EndDate(end), S_OK);
    VARIANT out;
    VariantInit(&out);
    // February 5 is a Thursday, so the end moves on to Monday, February 9, OLE day 46062.
    ASSERT_EQ(pattern->CalculateEndTime(end, &out), S_OK);
    EXPECT_EQ(V_VT(&out), VT_DATE);
    EXPECT_EQ(V_DATE(&out), 46062.0); // the Monday after
    VariantClear(&out);

    // A pattern without any day has no start: the server answers 0.
    ASSERT_EQ(pattern->put_RecurrenceType(KnRecursMonthly), S_OK);
    // The flags byte, now monthly, is kept, with day 31 written into byte a and interval 0 into
    // byte b, so no day can ever come and the 0 answer makes CalculateStartTime fail.
    record.ReminderBits = (record.ReminderBits & 0xFF000000u) | 31u | (0u << 8); // day 31, interval 0
    VARIANT from;
    V_VT(&from) = VT_DATE;
    V_DATE(&from) = 46027.0;
    EXPECT_EQ(pattern->CalculateStartTime(from, &out), E_FAIL);
    pattern->Release();
}

// ---------------------------------------------------------------------------------------------------
// Reference case for check_recurrence.py: reads the cases the script wrote, expands each one with
// the occurrence list export and a chain of next-occurrence searches, and writes the results.
// Each case line: name word start duration end from to lead chain after exceptions [from to]...

TEST(RecurrenceReference, Expand)
{
    const char* dir = getenv("RECURRENCE_REFERENCE_DIR");
    // Skipped unless the environment names a folder holding the cases file; the script sets it.
    if (!dir) GTEST_SKIP() << "run by check_recurrence.py";
    std::ifstream in(std::string(dir) + "\\cases.txt");
    ASSERT_TRUE(in.good());
    std::ofstream out(std::string(dir) + "\\results.txt");
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name;
        uint32_t word, start, duration, end, from, to, lead, chain, after, exceptionCount;
        // A line that does not parse into all eleven leading fields is skipped.
        if (!(s >> name >> word >> start >> duration >> end >> from >> to >> lead >> chain >> after >> exceptionCount))
            continue;
        std::vector<uint32_t> pairs(exceptionCount * 2);
        for (uint32_t& v : pairs) s >> v;

        RecurrenceCheckBlock block = CheckBlock(word, start, duration, end, from, to);
        int ok = KNCheckRecurrence(&block);
        // Each case writes an L line with the export's result and the listed times, then an N line
        // with the chain of next occurrences.
        out << "L " << name << " " << ok;
        for (uint32_t t : ListOf(block)) out << " " << t;
        out << "\n";
        KNFreeRecurrence(&block);

        SendRec record;
        memset(&record, 0, sizeof record);
        record.SendTime = record.StatusTime = start;
        record.StopTime = start + duration;
        record.ReminderBits = word;
        // The lead arrives in seconds and is stored as minutes with bit 31 set, the form the
        // reminder tests use; lead / 60 drops any part below a minute.
        if (lead) record.ScheduleReminderOffset = 0x80000000u | (lead / 60);
        std::string entry = std::string(dir) + "\\" + name + ".001";
        // Exceptions need the entry file to be named in the record and written before the searches
        // read it.
        if (exceptionCount) {
            record.FlagsEx = kFlagsExHasExceptions;
            SetSendRecString(&record, entry.c_str(), kSRFileName);
            ASSERT_GT(KNSetProperty(entry.c_str(), kRecurrenceExceptionsId, PropBytes, pairs.data(),
                                    int(pairs.size() * 4), 0),
                      0);
        }
        out << "N " << name;
        for (uint32_t i = 0; i < chain; i++) {
            // Cases with a lead or exceptions go through the record, which carries both; the
            // others go through the exported block.
            uint32_t next = (lead || exceptionCount) ? NextOccurrence(word, &record, 0, after, 0) : [&] {
                NextOccurrenceBlock b = {word, start, start + duration, after, 0};
                return KNGetNextOccurence(&b);
            }();
            out << " " << next;
            if (!next) break;
            // The next search starts one second past the last answer, so the same occurrence is
            // not found again; a 0 answer ends the chain early.
            after = next + 1;
        }
        out << "\n";
        cases++;
    }
    EXPECT_GT(cases, 0);
}

TEST_F(RecurrenceServerTest, LateBindingReachesTheMembers)
{
    ASSERT_EQ(LogOn(), S_OK);
    UseTypeLibraryOfDll();
    // A fatal failure while loading the DLL's type library ends the test before any pattern is
    // built.
    if (HasFatalFailure()) return;
    Parent parent;
    SendRec record;
    memset(&record, 0, sizeof record);
    CRecurrencePattern* pattern = new CRecurrencePattern(&parent, Object(), &record);
    pattern->AddRef();
    IDispatch* dispatch = pattern;
    auto id = [&](const wchar_t* name) {
        DISPID dispid = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK) << name;
        return dispid;
    };
    // The names must map to exactly these DISPIDs.
    EXPECT_EQ(id(L"RecurrenceType"), 0x10000100);
    EXPECT_EQ(id(L"DayOfWeek"), 0x1000010B);
    EXPECT_EQ(id(L"CalculateEndTime"), 0x1000010D);

    auto put = [&](DISPID dispid, VARIANT value) {
        // A property put through Invoke passes its value as the named argument DISPID_PROPERTYPUT,
        // as IDispatch requires.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {&value, &named, 1, 1};
        return dispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    };
    auto get = [&](DISPID dispid, VARIANT* out) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VariantInit(out);
        return dispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
    };
    ASSERT_EQ(put(id(L"RecurrenceType"), testvariants::Long(3)), S_OK);
    ASSERT_EQ(put(id(L"RecurrenceSubType"), testvariants::Long(1)), S_OK);
    ASSERT_EQ(put(id(L"DayOfWeek"), testvariants::Long(9)), S_OK);
    ASSERT_EQ(put(id(L"Interval"), testvariants::Long(2)), S_OK);
    ASSERT_EQ(put(id(L"Instance"), testvariants::Long(4)), S_OK);
    // Monthly fixed, with instance 4 in a, day code 9 in b and interval 2 in c; 0x78 is type 3 <<
    // 5 with 0x10 and the fixed bit 0x08.
    EXPECT_EQ(record.ReminderBits, MakeRecurrenceWord(4, 9, 2, 0x78));
    VARIANT v;
    ASSERT_EQ(get(id(L"DayOfWeek"), &v), S_OK);
    // The getter's LONG comes back as a VT_I4.
    EXPECT_EQ(V_VT(&v), VT_I4);
    EXPECT_EQ(V_I4(&v), 9);
    // 10 is outside DayOfWeek's range, and the refusal comes back through Invoke.
    EXPECT_NE(put(id(L"DayOfWeek"), testvariants::Long(10)), S_OK);
    EXPECT_TRUE(FAILED(get(id(L"DayOfMonth"), &v))); // not for a fixed pattern
    pattern->Release();
}
