// The recurrence engine's calendar arithmetic: the packed recurrence word of the entry record and the
// test whether a pattern occurs on a day, with the occurrence lists built on it. It needs nothing of
// Windows, so the embedded server answers its appointment calculations with the same rules.
//
// Times are 32-bit seconds since 1970 on the local wall clock, as the entry record keeps them; they are
// compared unsigned, so 0xFFFFFFFF ("-1") is the latest time there is.
#pragma once
#include <cstdint>
#include <ctime>
#include <vector>

namespace knapi {

const uint32_t kDay = 86400;
const uint64_t kClockEnd = 0x100000000ull; // one past the last 32-bit second
const uint32_t kNoEnd = 0xFFFFFFFFu;

// The end of the occurrence days as the engine counts it: the midnight after the end date, or the end
// of the clock for no end.
uint64_t EndLimit(uint32_t end);

// The packed recurrence word (the record's ReminderBits, bytes 403 to 406): byte A, B, C and the flag
// byte, whose bits are below. The end value lives apart at record offset 386.
const uint8_t kRecurTypeShift = 5;      // bits 5-7: KnRecurrenceType
const uint8_t kRecurRecurs = 0x10;      // the entry recurs
const uint8_t kRecurFixed = 0x08;       // sub-type: KnRecursFixed
const uint8_t kRecurWeekSkip = 0x04;    // a weekly pattern with an interval above 1 jumps whole weeks
const uint8_t kRecurEndFormatMask = 0x03;

inline uint8_t RecurrenceA(uint32_t word) { return uint8_t(word); }
inline uint8_t RecurrenceB(uint32_t word) { return uint8_t(word >> 8); }
inline uint8_t RecurrenceC(uint32_t word) { return uint8_t(word >> 16); }
inline uint8_t RecurrenceFlags(uint32_t word) { return uint8_t(word >> 24); }
inline int RecurrenceTypeOf(uint32_t word) { return RecurrenceFlags(word) >> kRecurTypeShift; }
inline bool RecurrenceIsFixed(uint32_t word) { return (RecurrenceFlags(word) & kRecurFixed) != 0; }
// Bytes 403-404 taken together: the minutely interval.
inline uint16_t RecurrenceMinutes(uint32_t word) { return uint16_t(word); }
inline uint32_t MakeRecurrenceWord(uint8_t a, uint8_t b, uint8_t c, uint8_t flags)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(flags) << 24;
}

// Day codes of the fixed monthly and yearly patterns beyond the weekdays 0 (Sunday) to 6.
const int kDayCodeAnyDay = 7;
const int kDayCodeWorkingDay = 8;
const int kDayCodeWeekendDay = 9;
const int kInstanceLast = 4;

// The exception list: property 303 of the entry's property file, pairs {u32 from, u32 to}; it counts
// only while FlagsEx has this bit.
const uint32_t kRecurrenceExceptionsId = 303;
const uint32_t kFlagsExHasExceptions = 0x8000;

// Calendar arithmetic of the engine. Fields are a C tm as gmtime fills it (year since 1900, month 0-11).
uint32_t MidnightOf(uint32_t t);
int WeekdayOf(uint32_t t); // 0 Sunday ... 6 Saturday
bool IsLeapYear(int year);
// The year may be counted from 1900 (1900 or less) or given in full; the month is taken mod 12.
int DaysInMonth(int year, int month);
bool IsWeekend(uint32_t t);
// gmtime of the unsigned seconds, for the whole 32-bit range.
void SplitTime(uint32_t t, struct tm* fields);
uint32_t JoinTime(const struct tm* fields);
void AddMonths(struct tm* fields, int n);
int MonthsBetween(const struct tm& a, const struct tm& b);
// Sets the month of the fields and gives the n-th (4: last) day of the code in it, at the fields'
// time of day.
uint32_t NthDayOfMonth(struct tm* fields, int n, int code, int month);
bool MatchesInstance(uint32_t day, const struct tm& fields, int instance, int code);

// False for words the engine cannot expand without dividing by zero or searching for ever: a monthly
// pattern with an interval of 0, a minutely pattern with an interval of 0, types 6 and 7.
bool IsExpandablePattern(uint32_t word);

// Whether the pattern has an occurrence on the day of "day". end is an end date (0 or -1: none); the
// duration and the flags take no part.
bool IsOccurrenceDay(uint32_t word, uint32_t start, uint32_t duration, uint32_t end, uint32_t day,
                     uint32_t flags);

// The occurrence starts of the days from "from" to before "to" (and the end date), the window first
// moved back for occurrences that run past midnight. With a list of "capacity" entries after its
// count slot, list[0] is the count and the starts follow, cut at the capacity; returns 0. Without a
// list, returns the first start (0 when there is none).
uint32_t ListOccurrences(uint32_t word, uint32_t start, uint32_t duration, uint32_t end, uint32_t from,
                         uint32_t to, uint32_t flags, uint32_t* list, uint32_t capacity);
// The same into a vector, without a cut.
void CollectOccurrences(uint32_t word, uint32_t start, uint32_t duration, uint32_t end, uint32_t from,
                        uint32_t to, uint32_t flags, std::vector<uint32_t>* out);

} // namespace knapi
