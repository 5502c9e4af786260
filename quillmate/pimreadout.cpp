// The contact, task and appointment read-outs through Pocket Outlook.
#include "contactfields.h"
#include "deviceidfiles.h"
#include "deviceitems.h"
#include "devicetrace.h"
#include "poomsession.h"
#include "owners.h"
#include "readout.h"
#include <cmath>
#include <cstdio>
#include <new>

namespace {

// A text property as it is; empty when it cannot be read.
template <class Item>
std::wstring Text(Item* item, HRESULT (STDMETHODCALLTYPE Item::*get)(BSTR*))
{
    // Starts as null so that a getter that succeeds without setting a string gives empty text;
    // SysFreeString accepts the null.
    BSTR value = nullptr;
    if (FAILED((item->*get)(&value))) return std::wstring();
    std::wstring text = value ? value : L"";
    SysFreeString(value);
    return text;
}

// Trailing carriage returns and line feeds go; other white space stays.
std::wstring Trimmed(std::wstring text)
{
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return text;
}

// An OLE date as a FILETIME of the same wall-clock time, without any time-zone conversion.
FILETIME FileTimeOfAnyDate(DATE date)
{
    // A zero FILETIME is the answer whenever the date cannot be turned into a SYSTEMTIME or a
    // FILETIME.
    FILETIME time = {0, 0};
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) return time;
    if (!SystemTimeToFileTime(&st, &time)) time = {0, 0};
    return time;
}

// The no-date value gives 0.
FILETIME FileTimeOfDate(DATE date)
{
    // The no-date marker becomes a zero FILETIME instead of being converted as if it were a real
    // day.
    return date == kPoomNoDate ? FILETIME{0, 0} : FileTimeOfAnyDate(date);
}

// A failing getter gives the same zero FILETIME as an item with no date, so the checksum cannot
// tell the two apart.
template <class Item>
FILETIME Date(Item* item, HRESULT (STDMETHODCALLTYPE Item::*get)(DATE*))
{
    DATE value = kPoomNoDate;
    if (FAILED((item->*get)(&value))) return {0, 0};
    return FileTimeOfDate(value);
}

// A task's start and due dates are days: the desktop records a task's dates at midnight of their day,
// and so must the checksum here, or a task whose date carries a time of day would never match its
// server copy and would go back and forth between the two in every run.
FILETIME Day(ITask* item, HRESULT (STDMETHODCALLTYPE ITask::*get)(DATE*))
{
    DATE value = kPoomNoDate;
    if (FAILED((item->*get)(&value))) return {0, 0};
    // Only the time of day is dropped. For example, 18:00 on a day gives the fraction .75, which
    // truncates to that day's midnight; the no-date marker is kept as it is, so it still becomes
    // zero.
    return FileTimeOfDate(value == kPoomNoDate ? value : std::trunc(value));
}

template <class Item>
LONG Number(Item* item, HRESULT (STDMETHODCALLTYPE Item::*get)(long*))
{
    long value = 0;
    if (FAILED((item->*get)(&value))) return 0;
    return LONG(value);
}

template <class Item>
LONG Flag(Item* item, HRESULT (STDMETHODCALLTYPE Item::*get)(VARIANT_BOOL*))
{
    VARIANT_BOOL value = VARIANT_FALSE;
    if (FAILED((item->*get)(&value))) return 0;
    // Any nonzero value counts as set here. TrueFlag below differs: for a stored 1, Flag gives 1
    // and TrueFlag gives 0.
    return value != 0 ? 1 : 0;
}

// AllDayEvent and IsRecurring count as set only with the true value.
template <class Item>
LONG TrueFlag(Item* item, HRESULT (STDMETHODCALLTYPE Item::*get)(VARIANT_BOOL*))
{
    VARIANT_BOOL value = VARIANT_FALSE;
    if (FAILED((item->*get)(&value))) return 0;
    return value == VARIANT_TRUE ? 1 : 0;
}

// A failing get_Oid leaves the OID at 0. Table entries without a getter are skipped. A birthday is
// written as day.month.year, so 5 March 1980 becomes "05.03.1980"; with no birthday the field
// keeps its default.
void FillContact(IContact* item, CDeviceContact& c)
{
    long oid = 0;
    item->get_Oid(&oid);
    c.Oid = LONG(oid);
    c.ServerID = FindAddrDesktopID(c.Oid);
    for (const ContactText& text : ContactTexts)
        if (text.get) c.*text.member = Text(item, text.get);
    DATE birthday = kPoomNoDate;
    SYSTEMTIME st;
    if (SUCCEEDED(item->get_Birthday(&birthday)) && birthday != kPoomNoDate && VariantTimeToSystemTime(birthday, &st)) {
        wchar_t text[32];
        swprintf(text, 32, L"%02d.%02d.%d", int(st.wDay), int(st.wMonth), int(st.wYear));
        c.Birthday = text;
    }
}

// The reminder time is read only when the reminder flag is set, so the checksum ignores a stale
// time on an item whose reminder is off. When get_Complete fails, Complete keeps the record's
// default.
void FillTask(ITask* item, CDeviceTask& t)
{
    long oid = 0;
    item->get_Oid(&oid);
    t.Oid = LONG(oid);
    t.ServerID = FindTaskDesktopID(t.Oid);
    t.Subject = Text(item, &ITask::get_Subject);
    t.Body = Trimmed(Text(item, &ITask::get_Body));
    t.StartDate = Day(item, &ITask::get_StartDate);
    t.DueDate = Day(item, &ITask::get_DueDate);
    t.ReminderSet = Flag(item, &ITask::get_ReminderSet);
    if (t.ReminderSet) t.ReminderTime = Date(item, &ITask::get_ReminderTime);
    t.Importance = Number(item, &ITask::get_Importance);
    VARIANT_BOOL complete = VARIANT_FALSE;
    if (SUCCEEDED(item->get_Complete(&complete))) t.Complete = complete != 0 ? 1 : 0;
}

// windowsMobile2005 selects the end rule used for all-day appointments.
void FillAppointment(IAppointment* item, CDeviceAppointment& a, bool windowsMobile2005)
{
    long oid = 0;
    item->get_Oid(&oid);
    a.Oid = LONG(oid);
    a.ServerID = FindCalendarDesktopID(a.Oid);
    a.Subject = Text(item, &IAppointment::get_Subject);
    a.Body = Trimmed(Text(item, &IAppointment::get_Body));
    a.Location = Text(item, &IAppointment::get_Location);
    a.Categories = Text(item, &IAppointment::get_Categories);
    a.ReminderSet = Flag(item, &IAppointment::get_ReminderSet);
    a.Start = Date(item, &IAppointment::get_Start);
    a.AllDay = TrueFlag(item, &IAppointment::get_AllDayEvent);
    DATE end = kPoomNoDate;
    if (SUCCEEDED(item->get_End(&end)) && end != kPoomNoDate) {
        // Such a system ends an all-day appointment at the next midnight; the link carries the last day.
        // An older one that holds the same form (an end at a midnight after the start) means the same
        // last day: taken as it is, the server would keep the appointment one day longer.
        if (windowsMobile2005 && a.AllDay) {
            // For example, start 10 March 00:00 and end 11 March 00:00 becomes an end of 10 March.
            end -= 1.0;
        } else if (a.AllDay && end == std::floor(end)) {
            DATE start = kPoomNoDate;
            if (SUCCEEDED(item->get_Start(&start)) && start != kPoomNoDate && end > start) end -= 1.0;
        }
        a.End = FileTimeOfAnyDate(end);
    }
    // Minutes are read only with a reminder set; otherwise the record keeps its default.
    if (a.ReminderSet) a.ReminderMinutes = Number(item, &IAppointment::get_ReminderMinutesBeforeStart);
    a.BusyStatus = Number(item, &IAppointment::get_BusyStatus);
    a.Sensitivity = Number(item, &IAppointment::get_Sensitivity);

    // Attendees are built in the link's recipient form, "type;address;name;" for each person,
    // always with type 1. The collection is 1-based. A person whose address or name cannot be read
    // is left out.
    ComRef<IRecipients> recipients;
    int count = 0;
    if (SUCCEEDED(item->get_Recipients(recipients.Out())) && recipients && SUCCEEDED(recipients->get_Count(&count))) {
        for (int i = 1; i <= count; i++) {
            ComRef<IRecipient> recipient;
            if (FAILED(recipients->Item(i, recipient.Out())) || !recipient) continue;
            BSTR address = nullptr, name = nullptr;
            if (SUCCEEDED(recipient->get_Address(&address)) && SUCCEEDED(recipient->get_Name(&name))) {
                a.Attendees += L"1;";
                a.Attendees += address ? address : L"";
                a.Attendees += L';';
                a.Attendees += name ? name : L"";
                a.Attendees += L';';
            }
            // Both strings are freed whichever getter failed, since either may have been set.
            SysFreeString(address);
            SysFreeString(name);
        }
    }

    // Only an appointment whose IsRecurring is exactly true gets pattern fields. Without a
    // readable pattern, those fields keep their defaults.
    a.Recurring = TrueFlag(item, &IAppointment::get_IsRecurring);
    if (!a.Recurring) return;
    ComRef<IRecurrencePattern> pattern;
    if (FAILED(item->GetRecurrencePattern(pattern.Out())) || !pattern) return;
    a.DayOfMonth = Number(pattern.Get(), &IRecurrencePattern::get_DayOfMonth);
    a.DayOfWeekMask = Number(pattern.Get(), &IRecurrencePattern::get_DayOfWeekMask);
    a.MonthOfYear = Number(pattern.Get(), &IRecurrencePattern::get_MonthOfYear);
    a.Interval = Number(pattern.Get(), &IRecurrencePattern::get_Interval);
    a.Instance = Number(pattern.Get(), &IRecurrencePattern::get_Instance);
    a.RecurrenceType = Number(pattern.Get(), &IRecurrencePattern::get_RecurrenceType);
    VARIANT_BOOL noEnd = VARIANT_FALSE;
    // If this call fails, noEnd stays false and the pattern end date is read instead.
    pattern->get_NoEndDate(&noEnd);
    if (noEnd != 0) {
        a.NoEndDate = 1;
    } else {
        a.NoEndDate = 0;
        a.PatternEnd = Date(pattern.Get(), &IRecurrencePattern::get_PatternEndDate);
    }
}

// The trace messages of one item kind: the run's start and end, and each failure point of
// ReadOutPim.
struct ReadOutTexts {
    const wchar_t* start;
    const wchar_t* noArray;
    const wchar_t* loadFailed;
    const wchar_t* initPoomFailed;
    const wchar_t* recordFailed;
    const wchar_t* end;
};

// The frame the three read-outs share; fill copies one Pocket Outlook item into its record.
template <class Record, class Item, class Fill>
BOOL ReadOutPim(const ReadOutTexts& texts, std::vector<ITEMIDS*>*& array, BOOL (*load)(), int folderNumber,
                const IID& iid, std::vector<Record*>& list, BOOL (*compare)(), std::vector<ITEMIDS*>*& unmatched,
                void (*clearUnmatched)(), Fill fill)
{
    // The ID array is created, and the ID file loaded, only when no array exists yet.
    DeviceTrace(5, texts.start);
    if (!array) {
        array = new (std::nothrow) std::vector<ITEMIDS*>;
        if (!array) {
            DeviceTrace(5, texts.noArray);
            return FALSE;
        }
        if (!load()) {
            DeviceTrace(5, texts.loadFailed);
            return FALSE;
        }
    }
    // Pocket Outlook is started only when no session is running.
    if (!IsPoomRunning() && !InitPoom()) {
        DeviceTrace(1, texts.initPoomFailed);
        return FALSE;
    }
    // Items that cannot be listed are not reported as deleted: the read-out fails instead.
    ComRef<IFolder> folder;
    if (!GetPoomFolder(folderNumber, folder.Out()) || !folder) return FALSE;
    ComRef<IPOutlookItemCollection> items;
    if (FAILED(folder->get_Items(items.Out())) || !items) return FALSE;
    int count = 0;
    if (FAILED(items->get_Count(&count))) return FALSE;
    // The item collection is 1-based. An item that cannot be fetched, or that lacks the kind's
    // interface, is skipped rather than ending the read-out.
    for (int index = 1; index <= count; index++) {
        ComRef<IUnknown> unknown;
        if (FAILED(items->Item(index, unknown.Out())) || !unknown) continue;
        ComRef<Item> item;
        if (FAILED(unknown->QueryInterface(iid, reinterpret_cast<void**>(item.Out()))) || !item) continue;
        Record* record = new (std::nothrow) Record;
        if (!record) {
            DeviceTrace(1, texts.recordFailed);
            return FALSE;
        }
        // The record enters the list before it is filled, so the list holds it even when the
        // read-out stops later.
        list.push_back(record);
        fill(item.Get(), *record);
        // The checksum is taken only after fill has set every field, because compare() relies on
        // it.
        record->Checksum = record->CalcCRC();
    }
    // The collection and folder are released before the ID comparison, which does not use them.
    items.Reset();
    folder.Reset();

    // When compare() gives FALSE, the read items stay in the list without any deletion records,
    // and the read-out still returns TRUE.
    if (compare()) {
        std::vector<Record*> deletions;
        for (ITEMIDS* id : *unmatched) {
            Record* deletion = new (std::nothrow) Record;
            if (!deletion) {
                // Deletion records made before the allocation failure still go to the front of the
                // list before FALSE is returned.
                PutInFront(list, deletions);
                DeviceTrace(1, texts.recordFailed);
                return FALSE;
            }
            // A deletion record carries only the device OID, the server ID and the Deleted mark;
            // no item fields are filled.
            deletion->Oid = id->DeviceNumber;
            deletion->ServerID = ServerIDOf(*id);
            deletion->Deleted = 1;
            deletions.push_back(deletion);
        }
        PutInFront(list, deletions);
        // The unmatched IDs are cleared only after their deletion records exist.
        clearUnmatched();
    }
    DeviceTrace(5, texts.end);
    return TRUE;
}

} // namespace

BOOL ReadOut_Addresses()
{
    static const ReadOutTexts texts = {
        L"ReadOut_Addresses: start\n",          L"ReadOut_Addresses: pAddrIDArray = NULL\n",
        L"ReadOut_Addresses: LoadAddrIDs_File failed \n", L"ReadOut_Addresses: InitPoom failed\n",
        L"ReadOut_Addresses: 1 failed\n",       L"ReadOut_Addresses: end\n"};
    // Record and Item are given explicitly; the fill function is deduced.
    return ReadOutPim<CDeviceContact, IContact>(texts, g_addrIDArray, LoadAddrIDs_File, olFolderContacts, IID_IContact,
                                                g_contactList, CompareAddrIDs, g_unmatchedAddrIDs,
                                                ClearUnmatchedAddrIDs, FillContact);
}

BOOL ReadOut_Tasks()
{
    static const ReadOutTexts texts = {
        L"ReadOut_Tasks: start\n",          L"ReadOut_Tasks: pTaskIDArray = NULL\n",
        L"ReadOut_Tasks: LoadTaskIDs_File failed\n", L"ReadOut_Tasks: InitPoom failed\n",
        L"ReadOut_Tasks: 1 failed\n",       L"ReadOut_Tasks: end\n"};
    return ReadOutPim<CDeviceTask, ITask>(texts, g_taskIDArray, LoadTaskIDs_File, olFolderTasks, IID_ITask, g_taskList,
                                          CompareTaskIDs, g_unmatchedTaskIDs, ClearUnmatchedTaskIDs, FillTask);
}

BOOL ReadOut_Calendars(bool windowsMobile2005)
{
    static const ReadOutTexts texts = {
        L"ReadOut_Calendars: start\n",          L"ReadOut_Calendars: pCalendarIDArray = NULL\n",
        L"ReadOut_Calendars: LoadCalendarIDs_File failed\n", L"ReadOut_Calendars: InitPoom failed\n",
        L"ReadOut_Calendar: 1 failed\n",        L"ReadOut_Calendars: end\n"};
    // The lambda binds the device generation so that FillAppointment fits the two-argument fill
    // form that ReadOutPim calls.
    return ReadOutPim<CDeviceAppointment, IAppointment>(
        texts, g_calendarIDArray, LoadCalendarIDs_File, olFolderCalendar, IID_IAppointment, g_appointmentList,
        CompareCalendarIDs, g_unmatchedCalendarIDs, ClearUnmatchedCalendarIDs,
        [windowsMobile2005](IAppointment* item, CDeviceAppointment& a) { FillAppointment(item, a, windowsMobile2005); });
}
