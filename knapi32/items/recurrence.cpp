#include "recurrence.h"
#include "core/account.h"
#include "core/handletable.h"
#include "core/packedtime.h"
#include "core/propfile.h"
#include "core/requests.h"
#include "core/timeutil_exports.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace knapi {

namespace {

const uint32_t kDay = 86400;
const uint64_t kClockEnd = 0x100000000ull; // one past the last 32-bit second
const uint32_t kNoEnd = 0xFFFFFFFFu;

const int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days from a weekday to the next working day, Sunday first.
const int kWorkingDayStep[7] = {1, 1, 1, 1, 1, 3, 2};

// The end of the occurrence days as the engine counts it: the midnight after the end date, or the end
// of the clock for no end.
uint64_t EndLimit(uint32_t end)
{
    if (end == 0 || end == kNoEnd) return kClockEnd;
    return uint64_t(MidnightOf(end)) + kDay;
}

// Byte view of the packed word inside a record: A, B, C and the flag byte.
uint8_t* WordBytes(SendRec* record) { return reinterpret_cast<uint8_t*>(&record->ReminderBits); }

} // namespace

uint32_t MidnightOf(uint32_t t) { return t - t % kDay; }

// Counted from the Thursday 1970-01-01 rather than back from the first Sunday, so that the first three
// days of the clock do not wrap round to its far end.
int WeekdayOf(uint32_t t) { return int((t / kDay + 4) % 7); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    int m = ((month % 12) + 12) % 12;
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
    int64_t z = int64_t(days) + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int day = int(doy - (153 * mp + 2) / 5 + 1);
    int month = int(mp < 10 ? mp + 3 : mp - 9); // 1-12
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    memset(fields, 0, sizeof *fields);
    fields->tm_sec = int(secs % 60);
    fields->tm_min = int(secs / 60 % 60);
    fields->tm_hour = int(secs / 3600);
    fields->tm_mday = day;
    fields->tm_mon = month - 1;
    fields->tm_year = int(year - 1900);
    fields->tm_wday = int((days + 4) % 7);
    int yday = day - 1;
    for (int m = 0; m < month - 1; m++) yday += DaysInMonth(int(year), m);
    fields->tm_yday = yday;
}

uint32_t JoinTime(const struct tm* fields) { return uint32_t(TmToSeconds(fields)); }

void AddMonths(struct tm* fields, int n)
{
    fields->tm_mon += n;
    if (fields->tm_mon > 11) {
        fields->tm_year += fields->tm_mon / 12;
        fields->tm_mon %= 12;
    }
}

int MonthsBetween(const struct tm& a, const struct tm& b)
{
    return 12 * (b.tm_year - a.tm_year) + b.tm_mon - a.tm_mon;
}

uint32_t NthDayOfMonth(struct tm* fields, int n, int code, int month)
{
    fields->tm_mon = month;
    if (n == kInstanceLast) {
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
        default: return r - uint32_t(((WeekdayOf(r) - code) % 7 + 7) % 7) * kDay;
        }
    }
    fields->tm_mday = 1;
    uint32_t r = JoinTime(fields);
    switch (code) {
    case kDayCodeAnyDay: return r + uint32_t(n) * kDay;
    case kDayCodeWorkingDay:
    case kDayCodeWeekendDay: {
        // Both kinds of day come round every week, so the walk ends.
        bool weekend = code == kDayCodeWeekendDay;
        for (int seen = 0;; r += kDay) {
            if (IsWeekend(r) != weekend) continue;
            if (seen++ == n) return r;
        }
    }
    default: return r + uint32_t(n) * 7 * kDay + uint32_t(((code - WeekdayOf(r)) % 7 + 7) % 7) * kDay;
    }
}

bool MatchesInstance(uint32_t day, const struct tm& fields, int instance, int code)
{
    if (code > 6) {
        struct tm copy = fields;
        return MidnightOf(NthDayOfMonth(&copy, instance, code, fields.tm_mon)) == MidnightOf(day);
    }
    if (code != WeekdayOf(day)) return false;
    if (instance <= 3) return instance == (fields.tm_mday - 1) / 7;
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
    case 3: return (fixed ? RecurrenceC(word) : RecurrenceB(word)) != 0;
    case 5: return RecurrenceMinutes(word) != 0;
    default: return false; // types 6 and 7 have no rule
    }
}

bool IsOccurrenceDay(uint32_t word, uint32_t start, uint32_t /*duration*/, uint32_t end, uint32_t day,
                     uint32_t /*flags*/)
{
    const uint32_t D = MidnightOf(day), S = MidnightOf(start);
    if (D < S) return false;
    if (D >= EndLimit(end)) return false;
    const int a = RecurrenceA(word), b = RecurrenceB(word), c = RecurrenceC(word);
    const bool fixed = RecurrenceIsFixed(word);
    struct tm fields;
    switch (RecurrenceTypeOf(word)) {
    case 1:
        if (fixed) return !IsWeekend(day);
        return ((D - S) / kDay) % uint32_t(std::max(a, 1)) == 0;
    case 2: {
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
            if (fields.tm_mday != a || b == 0) return false;
            // Counted from the start's own month, so that the first occurrence does not depend on
            // whether the interval is 1.
            return MonthsBetween(first, fields) % b == 0;
        }
        if (b <= 6 && b != WeekdayOf(day)) return false;
        if (c == 0) return false;
        if (c != 1 && MonthsBetween(first, fields) % c != 0) return false;
        return MatchesInstance(day, fields, a, b);
    }
    case 4:
        SplitTime(day, &fields);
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
    const uint64_t limit = std::min<uint64_t>(EndLimit(end), to);
    const uint32_t f = start % kDay;
    uint64_t first = from;
    const uint64_t span = uint64_t(duration) + f;
    if (span > kDay) {
        // An occurrence that runs past midnight still shows on the days it reaches.
        int64_t moved = int64_t(from) - int64_t(span / kDay) * kDay;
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
    if (list) list[0] = 0;
    std::vector<uint32_t> found;
    CollectOccurrences(word, start, duration, end, from, to, flags, &found);
    if (!list) return found.empty() ? 0 : found.front();
    uint32_t n = uint32_t(std::min<size_t>(found.size(), capacity));
    std::copy(found.begin(), found.begin() + n, list + 1);
    list[0] = n;
    return 0;
}

namespace {

typedef std::vector<std::pair<uint32_t, uint32_t>> ExceptionRanges;

// The record's exception list; empty when it has none or it cannot be read.
ExceptionRanges ReadExceptions(const SendRec* record)
{
    ExceptionRanges ranges;
    if (!record || !(record->FlagsEx & kFlagsExHasExceptions)) return ranges;
    SendRec copy = *record;
    const char* name = GetSendRecString(&copy, kSRFileName);
    if (!name || !*name) return ranges;
    PropertyHandle* h = KNOpenProperty(name, kPropOpenRead);
    if (!h) return ranges;
    int length = KNReadProperty(h, kRecurrenceExceptionsId, nullptr, 0, nullptr, 0);
    std::vector<uint8_t> bytes;
    if (length > 0) {
        int cursor = 0;
        uint8_t piece[320];
        for (;;) {
            int got = KNReadProperty(h, kRecurrenceExceptionsId, piece, sizeof piece, &cursor, 0);
            if (got <= 0) break;
            bytes.insert(bytes.end(), piece, piece + got);
            if (bytes.size() >= size_t(length)) break;
        }
    }
    KNCloseProperty(h, 0);
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        uint32_t from, to;
        memcpy(&from, &bytes[at], 4);
        memcpy(&to, &bytes[at + 4], 4);
        ranges.emplace_back(from, to);
    }
    return ranges;
}

// The end of the exception range that holds t, or -1 when none does.
int64_t ExceptionEnd(const ExceptionRanges& ranges, uint32_t t)
{
    int64_t end = -1;
    for (const auto& r : ranges)
        if (r.first <= t && t <= r.second) end = std::max<int64_t>(end, r.second);
    return end;
}

} // namespace

bool IsOutsideExceptions(const SendRec* record, uint32_t t)
{
    return ExceptionEnd(ReadExceptions(record), t) < 0;
}

uint32_t NextOccurrence(uint32_t word, const SendRec* record, uint32_t current, uint32_t after, uint32_t flags)
{
    if (!record) return 0;
    const int type = RecurrenceTypeOf(word);
    if (type == 0) return record->StatusTime;
    if (!IsExpandablePattern(word)) return 0;
    const uint32_t start = record->SendTime;
    const uint32_t leadWord = record->ScheduleReminderOffset;
    uint32_t lead = (leadWord & 0x80000000u) ? (leadWord & 0xFFFFF) * 60 : 0;

    if (flags & 1) {
        if (MidnightOf(after) > start) after = start;
        uint32_t endValue = record->ArchiveProtocolPrinter;
        uint32_t end = (endValue == 0 || endValue == kNoEnd) ? kNoEnd : MidnightOf(endValue);
        if (IsOccurrenceDay(word, start, 0, end, after, flags)) return start;
    }

    // The exception list is read once: a search that the list keeps refusing must not reopen the
    // file for every candidate.
    const ExceptionRanges exceptions = ReadExceptions(record);
    uint64_t lowest = after; // the earliest reminder time that counts
    if (current != 0) lowest = std::max<uint64_t>(lowest, uint64_t(current) + 1);

    if (type == 5) {
        const uint64_t n = RecurrenceMinutes(word);
        uint64_t base = std::max<uint64_t>(start, lowest);
        uint64_t c = start + n * ((base - start + n - 1) / n);
        while (c < kClockEnd) {
            int64_t excepted = ExceptionEnd(exceptions, uint32_t(c));
            if (excepted < 0) return uint32_t(c);
            // Jump past the range instead of stepping through it.
            uint64_t past = uint64_t(excepted) + 1;
            c = start + n * ((past - start + n - 1) / n);
        }
        return 0;
    }

    // Every later occurrence lies on a day the occurrence test accepts, at the start's time of day;
    // walking the days keeps the search and the occurrence list in agreement and ends with the clock.
    const uint32_t f = start % kDay;
    const uint64_t earliest = std::max<uint64_t>(start, lowest + lead);
    if (earliest >= kClockEnd) return 0;
    for (uint64_t day = MidnightOf(uint32_t(earliest)); day < kClockEnd; day += kDay) {
        if (!IsOccurrenceDay(word, start, 0, kNoEnd, uint32_t(day), flags)) continue;
        uint64_t occurrence = day + f;
        if (occurrence >= kClockEnd) break;
        if (occurrence < earliest) continue;
        uint32_t due = uint32_t(occurrence - lead);
        if (ExceptionEnd(exceptions, due) < 0) return due;
    }
    return 0;
}

namespace {

// The lists KNCheckRecurrence handed out and not yet freed, so that a block freed twice or filled by
// someone else frees nothing.
std::mutex g_listsLock;
std::unordered_set<uint32_t*> g_lists;

} // namespace

uint32_t* RecurrenceListOf(const RecurrenceCheckBlock* block)
{
    if (!block || !block->list) return nullptr;
#ifdef _WIN64
    return static_cast<uint32_t*>(PointerFromHandle(block->list));
#else
    return reinterpret_cast<uint32_t*>(uintptr_t(block->list));
#endif
}

} // namespace knapi

using namespace knapi;

extern "C" int __stdcall KNCheckRecurrence(RecurrenceCheckBlock* block)
{
    if (!block || IsBadWritePtr(block, sizeof *block) || block->magic != '%') return 0;
    block->list = 0;
    block->count = 0;
    int64_t days = (int64_t(int32_t(block->windowEnd)) - int64_t(int32_t(block->windowStart))) / 86400;
    if (days < 0) return 0;
    if (!IsExpandablePattern(block->word)) return 0;

    std::vector<uint32_t> found;
    CollectOccurrences(block->word, block->start, block->duration, block->end, block->windowStart,
                       block->windowEnd, block->flags, &found);
    // Room for the window's days and a little more, at least 150 bytes; a window moved back for long
    // occurrences can visit more days than that, so the list grows to what was found.
    uint64_t bytes = std::max<uint64_t>(uint64_t(days) * 4 + 16, 150);
    bytes = std::max<uint64_t>(bytes, (uint64_t(found.size()) + 1) * 4);
    if (bytes > 0x7FFFFFFF) return 0;
    uint32_t* buffer = static_cast<uint32_t*>(malloc(size_t(bytes)));
    if (!buffer) return 0;
    buffer[0] = uint32_t(found.size());
    if (!found.empty()) memcpy(buffer + 1, found.data(), found.size() * 4);
#ifdef _WIN64
    uint32_t field = HandleFromPointer(buffer + 1);
    if (!field) {
        free(buffer);
        return 0;
    }
#else
    uint32_t field = uint32_t(uintptr_t(buffer + 1));
#endif
    {
        std::lock_guard<std::mutex> lock(g_listsLock);
        g_lists.insert(buffer + 1);
    }
    block->list = field;
    block->count = buffer[0];
    return 1;
}

extern "C" void __stdcall KNFreeRecurrence(RecurrenceCheckBlock* block)
{
    if (!block || IsBadReadPtr(block, sizeof *block) || block->magic != '%' || !block->list) return;
    uint32_t* list = RecurrenceListOf(block);
    {
        std::lock_guard<std::mutex> lock(g_listsLock);
        if (!list || !g_lists.erase(list)) return;
    }
#ifdef _WIN64
    ReleaseHandle(block->list);
#endif
    free(list - 1);
}

extern "C" uint32_t __stdcall KNGetNextOccurence(const NextOccurrenceBlock* block)
{
    if (!block || IsBadReadPtr(block, sizeof *block)) return 0;
    SendRec record;
    memset(&record, 0, sizeof record);
    record.StatusTime = block->start;
    record.SendTime = block->start;
    record.StopTime = block->stop;
    record.ArchiveProtocolPrinter = block->endValue;
    record.ReminderBits = block->word;
    return NextOccurrence(block->word, &record, 0, block->after, 0);
}

namespace knapi {

CRecurrencePattern::CRecurrencePattern(IDispatch* parent, CAccount* account, CRecurrenceOwner* owner)
    : CAutomationImpl(parent), m_account(account), m_owner(owner)
{
}

CRecurrencePattern::CRecurrencePattern(IDispatch* parent, CAccount* account, SendRec* record)
    : CAutomationImpl(parent), m_account(account), m_record(record)
{
}

SendRec* CRecurrencePattern::Record() { return m_owner ? m_owner->RecurrenceRecord() : m_record; }

HRESULT CRecurrencePattern::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (m_account) m_account->AddRef();
    return S_OK;
}

// The members below read the word's bytes through p: p[0] is A, p[1] B, p[2] C, p[3] the flag byte.
#define PATTERN_BYTES()                                                                                            \
    SendRec* record = Record();                                                                                    \
    if (!record) return E_FAIL;                                                                                    \
    uint8_t* p = WordBytes(record);                                                                                \
    const int type = p[3] >> kRecurTypeShift;                                                                      \
    const bool fixed = (p[3] & kRecurFixed) != 0;                                                                  \
    (void)type;                                                                                                    \
    (void)fixed

HRESULT CRecurrencePattern::get_RecurrenceType(KnRecurrenceType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    *out = KnRecurrenceType((p[3] & kRecurRecurs) ? type : 0);
    return S_OK;
}

HRESULT CRecurrencePattern::put_RecurrenceType(KnRecurrenceType value)
{
    PATTERN_BYTES();
    uint8_t t = uint8_t(value) & 7;
    memset(p, 0, 4);
    record->ArchiveProtocolPrinter = 0;
    p[3] = uint8_t(t << kRecurTypeShift) | (t ? kRecurRecurs : 0);
    return S_OK;
}

HRESULT CRecurrencePattern::get_RecurrenceSubType(KnRecurrenceSubType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    *out = KnRecurrenceSubType(fixed ? 1 : 0);
    return S_OK;
}

HRESULT CRecurrencePattern::put_RecurrenceSubType(KnRecurrenceSubType value)
{
    PATTERN_BYTES();
    p[3] = uint8_t((p[3] & ~kRecurFixed) | ((value & 1) ? kRecurFixed : 0));
    return S_OK;
}

HRESULT CRecurrencePattern::get_Interval(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (fixed && type != 3) return E_FAIL;
    switch (type) {
    case 1:
    case 2: *out = p[0]; return S_OK;
    case 3: *out = fixed ? p[2] : p[1]; return S_OK;
    case 4: return E_FAIL;
    case 5: *out = p[0] | p[1] << 8; return S_OK;
    default: return S_OK; // no interval to give; the result is left as it was
    }
}

HRESULT CRecurrencePattern::put_Interval(LONG value)
{
    PATTERN_BYTES();
    if (value == 0) return E_FAIL;
    if (fixed && type != 3) return E_FAIL;
    switch (type) {
    case 1:
    case 2: p[0] = uint8_t(value); return S_OK;
    case 3: (fixed ? p[2] : p[1]) = uint8_t(value); return S_OK;
    case 4: return E_FAIL;
    case 5:
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        return S_OK;
    default: return S_OK;
    }
}

HRESULT CRecurrencePattern::get_DayOfMonth(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (type < 3 || fixed) return E_FAIL;
    *out = type == 4 ? p[1] : p[0];
    return S_OK;
}

HRESULT CRecurrencePattern::put_DayOfMonth(LONG value)
{
    PATTERN_BYTES();
    if (type < 3 || fixed) return E_FAIL;
    (type == 4 ? p[1] : p[0]) = uint8_t(value);
    return S_OK;
}

HRESULT CRecurrencePattern::get_DayOfWeekMask(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (type == 1) *out = p[0];
    else if (type == 2) *out = p[1];
    else return E_FAIL;
    return S_OK;
}

HRESULT CRecurrencePattern::put_DayOfWeekMask(LONG value)
{
    PATTERN_BYTES();
    if (value == 0) return E_FAIL;
    if (type == 1) p[0] = uint8_t(value);
    else if (type == 2) p[1] = uint8_t(value);
    else return E_FAIL;
    return S_OK;
}

HRESULT CRecurrencePattern::get_MonthOfYear(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (type != 4) return E_FAIL;
    *out = fixed ? p[2] : p[0];
    return S_OK;
}

HRESULT CRecurrencePattern::put_MonthOfYear(LONG value)
{
    PATTERN_BYTES();
    if (type != 4) return E_FAIL;
    (fixed ? p[2] : p[0]) = uint8_t(value);
    return S_OK;
}

HRESULT CRecurrencePattern::get_Instance(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (!fixed && type != 3 && type != 4) return E_FAIL;
    *out = p[0];
    return S_OK;
}

HRESULT CRecurrencePattern::put_Instance(LONG value)
{
    PATTERN_BYTES();
    if (!fixed && type != 3 && type != 4) return E_FAIL;
    p[0] = uint8_t(value);
    return S_OK;
}

HRESULT CRecurrencePattern::get_EndFormat(KnRecurrenceEndFormat* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    *out = KnRecurrenceEndFormat(p[3] & kRecurEndFormatMask);
    return S_OK;
}

HRESULT CRecurrencePattern::get_EndDate(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if ((p[3] & kRecurEndFormatMask) != 2) return E_FAIL;
    int32_t seconds = int32_t(record->ArchiveProtocolPrinter);
    double date = 0;
    KNUnixTimeToOleDate(&seconds, &date);
    VariantInit(out);
    V_VT(out) = VT_DATE;
    V_DATE(out) = date;
    return S_OK;
}

HRESULT CRecurrencePattern::put_EndDate(VARIANT value)
{
    PATTERN_BYTES();
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopyInd(&copy, &value))) return E_FAIL;
    bool isDate = V_VT(&copy) == VT_DATE;
    double date = isDate ? V_DATE(&copy) : 0;
    VariantClear(&copy);
    if (!isDate) return E_FAIL;
    int32_t seconds = 0;
    // A date the record's clock cannot hold (before 1970 or invalid) would store 0 or a negative value,
    // which the engine reads as no end at all or as an end far in the future.
    if (!KNOleDateToUnixTime(&date, &seconds) || seconds <= 0) return E_FAIL;
    p[3] = uint8_t((p[3] & ~kRecurEndFormatMask) | 2);
    record->ArchiveProtocolPrinter = uint32_t(seconds);
    return S_OK;
}

HRESULT CRecurrencePattern::get_Repetitions(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if ((p[3] & kRecurEndFormatMask) != 1) return E_FAIL;
    *out = LONG(record->ArchiveProtocolPrinter);
    return S_OK;
}

HRESULT CRecurrencePattern::put_Repetitions(LONG value)
{
    PATTERN_BYTES();
    p[3] = uint8_t((p[3] & ~kRecurEndFormatMask) | 1);
    record->ArchiveProtocolPrinter = uint32_t(value);
    return S_OK;
}

HRESULT CRecurrencePattern::get_NoEndDate(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    *out = (p[3] & kRecurEndFormatMask) == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CRecurrencePattern::put_NoEndDate(VARIANT_BOOL)
{
    PATTERN_BYTES();
    p[3] = uint8_t(p[3] & ~kRecurEndFormatMask);
    record->ArchiveProtocolPrinter = 0;
    return S_OK;
}

HRESULT CRecurrencePattern::get_DayOfWeek(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (!fixed || (type != 3 && type != 4)) return E_FAIL;
    *out = p[1];
    return S_OK;
}

HRESULT CRecurrencePattern::put_DayOfWeek(LONG value)
{
    PATTERN_BYTES();
    // Negative values are no day code either.
    if (value < 0 || value > 9) return E_FAIL;
    if (!fixed || (type != 3 && type != 4)) return E_FAIL;
    p[1] = uint8_t(value);
    return S_OK;
}

HRESULT CRecurrencePattern::Calculate(VARIANT date, VARIANT* out, bool endTime)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PATTERN_BYTES();
    if (!(p[3] & kRecurRecurs)) return E_FAIL;
    if (endTime && (p[3] & kRecurEndFormatMask) != 2) return E_FAIL;
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopyInd(&copy, &date);
    if (SUCCEEDED(hr) && V_VT(&copy) != VT_DATE) hr = VariantChangeType(&copy, &copy, 0, VT_DATE);
    double day = SUCCEEDED(hr) ? std::floor(V_DATE(&copy)) : 0;
    VariantClear(&copy);
    if (FAILED(hr)) return E_FAIL;
    int32_t seconds = 0;
    KNOleDateToUnixTime(&day, &seconds);
    if (!m_account) return E_FAIL;
    int32_t reply = int32_t(KNGetLong(m_account->Handle(), 11, record->ReminderBits, uint32_t(seconds)));
    if (reply == 0 || (!endTime && reply < 0)) return E_FAIL;
    double result = 0;
    if (reply > 0) KNUnixTimeToOleDate(&reply, &result);
    VariantInit(out);
    V_VT(out) = VT_DATE;
    V_DATE(out) = result;
    return S_OK;
}

HRESULT CRecurrencePattern::CalculateStartTime(VARIANT start, VARIANT* out) { return Calculate(start, out, false); }

HRESULT CRecurrencePattern::CalculateEndTime(VARIANT end, VARIANT* out) { return Calculate(end, out, true); }

} // namespace knapi
