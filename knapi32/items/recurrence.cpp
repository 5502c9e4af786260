/*
 * Reads and edits a recurrence pattern packed into a send record: the ReminderBits word holds
 * bytes A, B and C and a flag byte with the type, the fixed subtype, a recurs flag and the end
 * format, while ArchiveProtocolPrinter holds the repetition count or end date. NextOccurrence
 * searches forward for the next due time and skips ranges from the exception list in the record's
 * property file. The exported functions hand out occurrence lists, free only lists they handed out
 * (tracked in a locked set), and compute a next occurrence from a plain block. CRecurrencePattern
 * exposes the packed bytes as automation properties, taking its record from an owner on each call
 * or from a fixed pointer.
 */
#include "recurrence.h"
#include "core/account.h"
#include "core/handletable.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/requests.h"
#include "core/timeutil_exports.h"
#include "owners.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace knapi {

namespace {

// Byte view of the packed word inside a record: A, B, C and the flag byte.
uint8_t* WordBytes(SendRec* record) { return reinterpret_cast<uint8_t*>(&record->ReminderBits); }

} // namespace


namespace {

// Inclusive (from, to) pairs of record seconds.
typedef std::vector<std::pair<uint32_t, uint32_t>> ExceptionRanges;

// The record's exception list; empty when it has none or it cannot be read.
ExceptionRanges ReadExceptions(const SendRec* record)
{
    ExceptionRanges ranges;
    if (!record || !(record->FlagsEx & kFlagsExHasExceptions)) return ranges;
    // GetSendRecString takes a non-const record, so it reads from a copy.
    SendRec copy = *record;
    const char* name = GetSendRecString(&copy, kSRFileName);
    if (!name || !*name) return ranges;
    PropertyHandle* h = KNOpenProperty(name, kPropOpenRead);
    if (!h) return ranges;
    // The first read, with no buffer, gives the total length; the loop then reads 320-byte pieces,
    // advancing the cursor, until it has that many bytes or a read returns nothing.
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
    // Every 8 bytes give one range, both values copied in native order; a trailing piece shorter
    // than 8 bytes is dropped.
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

// Reads the exception list from the file anew on every call.
bool IsOutsideExceptions(const SendRec* record, uint32_t t)
{
    return ExceptionEnd(ReadExceptions(record), t) < 0;
}

// Type 0 returns the record's StatusTime unchanged, and patterns IsExpandablePattern rejects give
// 0. When the top bit of ScheduleReminderOffset is set, its low 20 bits are a lead in minutes:
// 0x8000000F gives 900 seconds.
uint32_t NextOccurrence(uint32_t word, const SendRec* record, uint32_t current, uint32_t after, uint32_t flags)
{
    if (!record) return 0;
    const int type = RecurrenceTypeOf(word);
    if (type == 0) return record->StatusTime;
    if (!IsExpandablePattern(word)) return 0;
    const uint32_t start = record->SendTime;
    const uint32_t leadWord = record->ScheduleReminderOffset;
    uint32_t lead = (leadWord & 0x80000000u) ? (leadWord & 0xFFFFF) * 60 : 0;

    // With bit 0 of flags the start itself is returned when IsOccurrenceDay accepts it. after is
    // first pulled back to start when its midnight lies beyond it, and an end value of 0 or kNoEnd
    // counts as no end.
    if (flags & 1) {
        if (MidnightOf(after) > start) after = start;
        uint32_t endValue = record->ArchiveProtocolPrinter;
        uint32_t end = (endValue == 0 || endValue == kNoEnd) ? kNoEnd : MidnightOf(endValue);
        if (IsOccurrenceDay(word, start, 0, end, after, flags)) return start;
    }

    // The exception list is read once: a search that the list keeps refusing must not reopen the
    // file for every candidate.
    const ExceptionRanges exceptions = ReadExceptions(record);
    // A non-zero current moves the search past it, so the same time is not returned twice.
    uint64_t lowest = after; // the earliest reminder time that counts
    if (current != 0) lowest = std::max<uint64_t>(lowest, uint64_t(current) + 1);

    // Type 5 steps from the start in fixed multiples of n and applies no lead. With start 1000, n
    // 600 and lowest 2500, c rounds up to 2800. If a range (2700,4000) holds it, the jump goes to
    // 4001 and rounds up to 4600.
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
    // A due time is the occurrence minus the lead. With lead 900 and lowest 10000, occurrences
    // before 10900 are skipped, so every result is at least 10000.
    const uint64_t earliest = std::max<uint64_t>(start, lowest + lead);
    if (earliest >= kClockEnd) return 0;
    for (uint64_t day = MidnightOf(uint32_t(earliest)); day < kClockEnd; day += kDay) {
        if (!IsOccurrenceDay(word, start, 0, kNoEnd, uint32_t(day), flags)) continue;
        uint64_t occurrence = day + f;
        if (occurrence >= kClockEnd) break;
        // The walk starts at midnight, so the first day's occurrence can still fall before
        // earliest.
        if (occurrence < earliest) continue;
        uint32_t due = uint32_t(occurrence - lead);
        // Exceptions are tested against the due time, not the occurrence.
        if (ExceptionEnd(exceptions, due) < 0) return due;
    }
    return 0;
}

namespace {

// The lists KNCheckRecurrence handed out and not yet freed, so that a block freed twice or filled by
// someone else frees nothing.
std::mutex g_listsLock;
// Keys are the pointers handed out (one word past the count), the same value RecurrenceListOf
// gives back.
std::unordered_set<uint32_t*> g_lists;

} // namespace

// On 64-bit builds the 32-bit list field is a handle turned back into a pointer; on 32-bit builds
// it is the address itself.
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

// The outputs are cleared first, so every failure leaves list 0 and count 0. The buffer holds the
// count followed by the times, and list points at the first time.
extern "C" int __stdcall KNCheckRecurrence(RecurrenceCheckBlock* block)
{
    if (!block || IsBadWritePtr(block, sizeof *block) || block->magic != '%') return 0;
    block->list = 0;
    block->count = 0;
    // Both window ends are read as signed seconds; a window ending before it starts lists nothing.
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
    // A zero handle means no handle was given; the buffer is freed and nothing is handed out.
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
        // Registered before the block is filled, so KNFreeRecurrence accepts this list.
        g_lists.insert(buffer + 1);
    }
    block->list = field;
    block->count = buffer[0];
    return 1;
}

extern "C" void __stdcall KNFreeRecurrence(RecurrenceCheckBlock* block)
{
    // Only a pointer still in g_lists is freed. Erasing under the lock makes a second free of the
    // same list find nothing.
    if (!block || IsBadReadPtr(block, sizeof *block) || block->magic != '%' || !block->list) return;
    uint32_t* list = RecurrenceListOf(block);
    {
        std::lock_guard<std::mutex> lock(g_listsLock);
        if (!list || !g_lists.erase(list)) return;
    }
#ifdef _WIN64
    ReleaseHandle(block->list);
#endif
    // list points one word past the count, so the malloc'd block starts one word earlier.
    free(list - 1);
}

// The block becomes a zeroed record: no reminder offset means no lead, and empty FlagsEx means no
// exceptions are read. The search runs with no current time and flags 0.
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

// Pattern that asks the owner for its record on every access, so it follows the item's current
// record.
CRecurrencePattern::CRecurrencePattern(IDispatch* parent, CAccount* account, CRecurrenceOwner* owner)
    : CAutomationImpl(parent), m_account(account), m_owner(owner)
{
}

// Pattern fixed to one record; the caller keeps that record alive for the pattern's life.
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
    // Only the low three bits count: 9 becomes type 1.
    uint8_t t = uint8_t(value) & 7;
    // Setting a type clears every byte and the end value, so the type must be set before interval,
    // days or end. Type 0 also clears the recurs flag.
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
    // Types 1 and 2 keep the interval in A, type 3 in B, or in C when fixed, and type 5 as 16 bits
    // in A and B: 300 stores A=0x2C, B=0x01.
    if (fixed && type != 3) return E_FAIL;
    switch (type) {
    case 1:
    case 2: *out = p[0]; return S_OK;
    case 3: *out = fixed ? p[2] : p[1]; return S_OK;
    case 4: return E_FAIL;
    case 5: *out = p[0] | p[1] << 8; return S_OK;
    // For other types this reports S_OK and leaves *out as it was.
    default: return S_OK; // no interval to give; the result is left as it was
    }
}

HRESULT CRecurrencePattern::put_Interval(LONG value)
{
    PATTERN_BYTES();
    // Zero is refused; other values are cut to the byte, so 257 stored for type 1 reads back as 1.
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
    // Type 4 keeps the day in B, the other accepted types in A, where it shares the byte with
    // other fields.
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
    // Type 1 keeps the mask in A, the same byte as its interval, so writing one changes the other.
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
    // The instance always uses A, for fixed patterns and for types 3 and 4.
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
    // The stored seconds are read as signed before conversion.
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
    ComVariant copy;
    if (FAILED(VariantCopyInd(&copy.v, &value))) return E_FAIL;
    const bool isDate = V_VT(&copy.v) == VT_DATE;
    double date = isDate ? V_DATE(&copy.v) : 0;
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
    // No range check: the LONG is stored as unsigned seconds-field bits, and the format switches
    // to repetitions.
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
    // The argument is ignored: every call switches to no end and clears the end value.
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
    ComVariant copy;
    HRESULT hr = VariantCopyInd(&copy.v, &date);
    // Non-date input is converted with VariantChangeType, so text and numbers are accepted.
    if (SUCCEEDED(hr) && V_VT(&copy.v) != VT_DATE) hr = VariantChangeType(&copy.v, &copy.v, 0, VT_DATE);
    // Only the day counts: floor drops the time, and that midnight is converted to seconds for the
    // account's query.
    double day = SUCCEEDED(hr) ? std::floor(V_DATE(&copy.v)) : 0;
    if (FAILED(hr)) return E_FAIL;
    int32_t seconds = 0;
    KNOleDateToUnixTime(&day, &seconds);
    if (!m_account) return E_FAIL;
    int32_t reply = int32_t(KNGetLong(m_account->Handle(), 11, record->ReminderBits, uint32_t(seconds)));
    // A 0 reply always fails. A negative one fails for a start time, but for an end time gives a
    // VT_DATE of 0.0.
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
