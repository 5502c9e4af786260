// Recurring appointments: the packed recurrence word of the entry record, the automation object that
// reads and writes its fields by recurrence type, and the local engine that expands a pattern into
// occurrence days, lists the occurrences inside a window and finds the next reminder after a time.
//
// Times are 32-bit seconds since 1970 on the local wall clock, as the entry record keeps them; they are
// compared unsigned, so 0xFFFFFFFF ("-1") is the latest time there is.
#pragma once
#include "core/automation.h"
#include "sendrec.h"
#include "recurrenceengine.h"
#include "knapi32.h"
#include <cstdint>
#include <ctime>
#include <vector>

namespace knapi {

class CAccount;

// True unless the record's exception list (when it has one) holds a range with from <= t <= to.
bool IsOutsideExceptions(const SendRec* record, uint32_t t);

// The first time at or after "after" (and after "current" when that is not 0) at which an
// occurrence's reminder falls due: the occurrence start (the record's SendTime) less the reminder
// lead, skipping excepted times. Type 0 gives the record's StatusTime. 0 when the pattern cannot be
// expanded or has no such occurrence before the end of the 32-bit clock.
uint32_t NextOccurrence(uint32_t word, const SendRec* record, uint32_t current, uint32_t after, uint32_t flags);

#pragma pack(push, 1)
// The block of KNCheckRecurrence. The list field holds the list's address in a 32-bit build; a 64-bit
// build, whose addresses do not fit, keeps a handle of the process-wide handle table there instead.
struct RecurrenceCheckBlock {
    uint8_t magic; // '%'
    uint32_t word;
    uint32_t start;
    uint32_t duration;
    uint32_t end;      // 0 or -1: no end
    uint32_t windowStart;
    uint32_t windowEnd;
    uint32_t flags;
    uint32_t list;     // out: the first occurrence start
    uint32_t count;    // out
};
struct NextOccurrenceBlock {
    uint32_t word;
    uint32_t start;
    uint32_t stop;
    uint32_t after;
    uint32_t endValue;
};
#pragma pack(pop)
static_assert(sizeof(RecurrenceCheckBlock) == 37, "the check block is 37 bytes");
static_assert(offsetof(RecurrenceCheckBlock, list) == 29 && offsetof(RecurrenceCheckBlock, count) == 33,
              "out fields of the check block");
static_assert(sizeof(NextOccurrenceBlock) == 20, "the next-occurrence block is 20 bytes");

// The occurrence list that KNCheckRecurrence left in the block (its first start), or null.
uint32_t* RecurrenceListOf(const RecurrenceCheckBlock* block);

// What the pattern object reaches of the item that owns it: the entry record it reads and writes.
class CRecurrenceOwner {
public:
    virtual ~CRecurrenceOwner() = default;
    // NULL while the item has none.
    virtual SendRec* RecurrenceRecord() = 0;
};

// The automation object over an owner's record. It keeps no copy: every member reads and writes the
// record at once, and the owner's save carries the change to the server. Members fail with E_FAIL
// without error information.
class CRecurrencePattern : public CAutomationImpl<RecurrencePattern> {
public:
    // parent is the calendar item or field that handed the object out; the frame keeps it alive.
    CRecurrencePattern(IDispatch* parent, CAccount* account, CRecurrenceOwner* owner);
    // Over a record that the parent keeps alive.
    CRecurrencePattern(IDispatch* parent, CAccount* account, SendRec* record);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_RecurrenceType(KnRecurrenceType* out) override;
    HRESULT STDMETHODCALLTYPE put_RecurrenceType(KnRecurrenceType value) override;
    HRESULT STDMETHODCALLTYPE get_RecurrenceSubType(KnRecurrenceSubType* out) override;
    HRESULT STDMETHODCALLTYPE put_RecurrenceSubType(KnRecurrenceSubType value) override;
    HRESULT STDMETHODCALLTYPE get_Interval(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Interval(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_DayOfMonth(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_DayOfMonth(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_DayOfWeekMask(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_DayOfWeekMask(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_MonthOfYear(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_MonthOfYear(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Instance(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Instance(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_EndFormat(KnRecurrenceEndFormat* out) override;
    HRESULT STDMETHODCALLTYPE get_EndDate(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_EndDate(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Repetitions(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Repetitions(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_NoEndDate(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_NoEndDate(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_DayOfWeek(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_DayOfWeek(LONG value) override;
    HRESULT STDMETHODCALLTYPE CalculateStartTime(VARIANT start, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE CalculateEndTime(VARIANT end, VARIANT* out) override;

private:
    SendRec* Record();
    HRESULT Calculate(VARIANT date, VARIANT* out, bool endTime);

    CAccount* m_account;
    CRecurrenceOwner* m_owner = nullptr;
    SendRec* m_record = nullptr;
};

} // namespace knapi

extern "C" {
// 1 with the occurrence list in the block (freed by KNFreeRecurrence), or 0 for a block without the
// magic, a window that ends more than a day before it begins, or a pattern that cannot be expanded.
int __stdcall KNCheckRecurrence(knapi::RecurrenceCheckBlock* block);
void __stdcall KNFreeRecurrence(knapi::RecurrenceCheckBlock* block);
// The next occurrence's start at or after the block's time, or 0 when there is none.
uint32_t __stdcall KNGetNextOccurence(const knapi::NextOccurrenceBlock* block);
}
