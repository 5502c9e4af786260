/*
 * Applies one desktop record at a time to the handheld's contacts, tasks and appointments through
 * the POOM object model, and answers each with the item's OID. Each ProcessData function first
 * rejects a record that is not whole, then reads the three head tags and opens the item by OID or
 * creates one. It then either deletes the item or walks the remaining tags and applies each field
 * it knows. The item is saved, and its OID, or 0, goes back as a four-byte answer. ParseDateText
 * and ParseRecipientText turn link texts into dates and recipient lists; the contact birthday uses
 * the first, and appointment attendees use the second.
 */
#include "pimimport.h"
#include "owners.h"
#include "contactfields.h"
#include "devicetrace.h"
#include "importreader.h"
#include "poomsession.h"
#include "linkcodec.h"
#include <cstring>

namespace {

// The tags of one item kind's head fields: device OID, desktop ID and deleted flag.
struct HeadTags {
    DWORD oid, desktopId, del;
};
using namespace FieldTags;

const HeadTags kContactHead = {AddrDeviceNumber, AddrServerID, AddrDeleted};
const HeadTags kTaskHead = {TaskDeviceNumber, TaskServerID, TaskDeleted};
const HeadTags kAppointmentHead = {DateDeviceNumber, DateServerID, DateDeleted};

struct Head {
    // Stays 0 when the desktop sends no OID, and then Open creates a new item unless a delete is
    // asked.
    DWORD oid = 0;
    std::wstring desktopId; // read and not used here: the desktop keeps the pairing
    BYTE del = 0;
};

// The desktop sends the three head tags first; anything else met before them is passed over by its
// tag alone.
void ReadHead(RecordReader& reader, const HeadTags& tags, Head* head)
{
    bool oid = false, id = false, del = false;
    DWORD tag;
    // Each flag turns true only when its value was read, so a failed read keeps the loop going; if
    // a head tag never comes, the loop reads to the end of the record and the field loop that
    // follows finds no tags.
    while (!(oid && id && del) && reader.NextTag(&tag)) {
        if (tag == tags.oid) oid = reader.Long(&head->oid);
        else if (tag == tags.desktopId) id = reader.Text(&head->desktopId);
        else if (tag == tags.del) del = reader.Byte(&head->del);
    }
}

// A link date as the object model's date value, taken as wall-clock time; false for dates the
// handheld cannot hold (before 1971, or without month or day).
bool LinkDate(const FILETIME& time, DATE* date)
{
    SYSTEMTIME st;
    // The FILETIME is converted with no time zone change; for example, a zero FILETIME gives the
    // year 1601 and is refused.
    if (!FileTimeToSystemTime(&time, &st)) return false;
    if (st.wYear < 1971 || st.wMonth == 0 || st.wDay == 0) return false;
    return SystemTimeToVariantTime(&st, date) != FALSE;
}

// The text as an automation string for one call; an empty text stays an empty string, not null.
ComBstr BstrOf(const std::wstring& text)
{
    ComBstr owned;
    // The length is passed, so the text is copied whole and not only up to a first zero character.
    owned.Reset(SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size())));
    return owned;
}

// The application and the item of one record, found by OID or created, released in every path.
template <class Item>
class RecordItem {
public:
    ~RecordItem()
    {
        // Only what Open obtained is released, the item before the application.
        if (item) item->Release();
        if (app) app->Release();
    }
    bool Open(const wchar_t* name, int itemType, const IID& iid, const Head& head)
    {
        // POOM is started only when it is not running, and either failure makes Open return false
        // before any item exists.
        if (!IsPoomRunning() && !InitPoom()) {
            DeviceTrace(1, L"%ls: InitPoom failed\n", name);
            return false;
        }
        if (!GetPoomApplication(&app)) {
            DeviceTrace(1, L"%ls: InitPoom failed\n", name);
            return false;
        }
        IUnknown* unknown = nullptr;
        // The OID is looked up only when the head gives one or asks for deletion; when there is
        // none, or the lookup or the interface query fails, a new item of itemType is created.
        if (head.oid != 0 || head.del != 0) {
            if (FAILED(app->GetItemFromOid(static_cast<long>(head.oid), &unknown))) unknown = nullptr;
        }
        if (unknown && FAILED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&item)))) item = nullptr;
        if (unknown) unknown->Release();
        unknown = nullptr;
        if (!item && SUCCEEDED(app->CreateItem(itemType, &unknown)) && unknown) {
            if (FAILED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&item)))) item = nullptr;
            unknown->Release();
        }
        // True even when no item could be found or created, so every field step checks rec.item
        // before using it.
        return true;
    }
    // Saves and reads the OID to answer; 0 when the item was not stored, so that the desktop does not
    // pair its item with one the handheld does not have.
    DWORD SaveAndOid(bool save)
    {
        if (!item || !save || FAILED(item->Save())) return 0;
        long oid = 0;
        if (FAILED(item->get_Oid(&oid))) return 0;
        return static_cast<DWORD>(oid);
    }
    DWORD Delete()
    {
        // Always answers 0, since a deleted item keeps no OID to pair with.
        if (item) item->Delete();
        return 0;
    }

    IPOutlookApp* app = nullptr;
    Item* item = nullptr;
};

// A record that cannot be read whole is a damaged frame: nothing of it is applied and it is not
// answered, so the run ends and the desktop sends the item again in the next one.
bool Damaged(const BYTE* payload, DWORD size, const TagSet& tags, const wchar_t* name)
{
    if (RecordIsWhole(payload, size, tags)) return false;
    DeviceTrace(1, L"%ls: damaged record (%u bytes)\n", name, static_cast<unsigned>(size));
    return true;
}

BOOL Answer(ImportAnswerSink& answer, DWORD oid, const wchar_t* failure)
{
    // The answer is the OID's four bytes; a failed send is traced and gives FALSE.
    if (answer.SendAnswer(&oid, 4)) return TRUE;
    DeviceTrace(1, L"%ls\n", failure);
    return FALSE;
}

} // namespace

DATE ParseDateText(const std::wstring& text)
{
    DATE date = 0;
    std::wstring copy = text;
    // VarDateFromStr takes a writable string, hence the copy; VAR_DATEVALUEONLY keeps the date
    // only, the user's locale decides how day and month are read, and 0 on failure means no date
    // to the callers.
    if (FAILED(VarDateFromStr(&copy[0], LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, &date))) return 0;
    return date;
}

std::vector<MailRecipient> ParseRecipientText(const std::wstring& text)
{
    std::vector<MailRecipient> list;
    size_t pos = 0;
    for (;;) {
        // Each recipient is three semicolon-ended fields, type, address and name, in the order
        // RecipientTextOf writes them; for example "1;a@x;Ann;2;b@x;Bo;" gives Ann of type 1 and
        // Bo of type 2, and a trailing group without its third semicolon is dropped.
        size_t a = text.find(L';', pos);
        if (a == std::wstring::npos) break;
        size_t b = text.find(L';', a + 1);
        if (b == std::wstring::npos) break;
        size_t c = text.find(L';', b + 1);
        if (c == std::wstring::npos) break;
        MailRecipient r;
        // A type that is not a number reads as 0.
        r.Type = wcstol(text.substr(pos, a - pos).c_str(), nullptr, 10);
        r.Address = text.substr(a + 1, b - a - 1);
        r.DisplayName = text.substr(b + 1, c - b - 1);
        list.push_back(r);
        pos = c + 1;
    }
    return list;
}

BOOL ProcessData_Address(const BYTE* payload, DWORD size, ImportAnswerSink& answer)
{
    DeviceTrace(5, L"ProcessData_Address: start\n");
    if (Damaged(payload, size, AddressTagSet, L"ProcessData_Address")) return FALSE;
    RecordReader reader(payload, size, AddressTagSet);
    Head head;
    ReadHead(reader, kContactHead, &head);
    RecordItem<IContact> rec;
    if (!rec.Open(L"ProcessData_Address", olContactItem, IID_IContact, head)) return FALSE;
    // A delete is answered at once, and the fields after the head are not read.
    if (head.del == 1) {
        rec.Delete();
        return Answer(answer, 0, L"ProcessDataAddress failed 1");
    }

    DWORD tag;
    while (reader.NextTag(&tag)) {
        std::wstring text;
        // The birthday arrives as text in the locale's date form, not as a link date like the task
        // times.
        if (tag == AddrBirthday) {
            if (!reader.Text(&text)) break;
            // A birthday the locale cannot read is left as it is rather than set to the zero date.
            DATE date = text.empty() ? 0 : ParseDateText(text);
            if (date != 0 && rec.item) rec.item->put_Birthday(date);
            continue;
        }
        const ContactText* field = nullptr;
        // The last entry with this tag that has a setter wins; a tag without one is passed over
        // without reading its value.
        for (const ContactText& f : ContactTexts)
            if (f.tag == tag && f.put) field = &f;
        if (!field) continue;
        // A value that cannot be read ends the field loop, but what was applied so far is still
        // saved and answered.
        if (!reader.Text(&text)) break;
        if (rec.item) (rec.item->*field->put)(BstrOf(text).Get());
    }
    DWORD oid = rec.SaveAndOid(true);
    if (!Answer(answer, oid, L"ProcessDataAddress failed 1")) return FALSE;
    DeviceTrace(5, L"ProcessData_Address: end\n");
    return TRUE;
}

BOOL ProcessData_Task(const BYTE* payload, DWORD size, ImportAnswerSink& answer)
{
    DeviceTrace(5, L"ProcessData_Task: start\n");
    if (Damaged(payload, size, TaskTagSet, L"ProcessData_Task")) return FALSE;
    RecordReader reader(payload, size, TaskTagSet);
    Head head;
    ReadHead(reader, kTaskHead, &head);
    RecordItem<ITask> rec;
    if (!rec.Open(L"ProcessData_Task", olTaskItem, IID_ITask, head)) return FALSE;
    if (head.del == 1) {
        rec.Delete();
        return Answer(answer, 0, L"ProcessDataTask failed 1");
    }
    ITask* task = rec.item;
    // Reminder fields take effect only once a start date has been applied, so they depend on the
    // start tag coming earlier in the record.
    bool startApplied = false;
    DWORD tag;
    while (reader.NextTag(&tag)) {
        std::wstring text;
        FILETIME ft;
        DWORD value;
        DATE date;
        switch (tag) {
        case TaskSubject:
            // Here a failed read leaves only the switch, so the loop goes on with the next tag,
            // unlike the contact import.
            if (!reader.Text(&text)) break;
            if (task) task->put_Subject(BstrOf(text).Get());
            break;
        case TaskBody:
            if (!reader.Text(&text)) break;
            if (task) task->put_Body(BstrOf(text).Get());
            break;
        case TaskStartTime:
            if (reader.FileTime(&ft) && LinkDate(ft, &date) && task) {
                task->put_StartDate(date);
                startApplied = true;
            }
            break;
        case TaskDueTime:
            if (reader.FileTime(&ft) && LinkDate(ft, &date) && task) task->put_DueDate(date);
            break;
        case TaskReminderTime:
            // The reminder time is applied only after a start date was applied in this record.
            if (reader.FileTime(&ft) && startApplied && LinkDate(ft, &date) && task) task->put_ReminderTime(date);
            break;
        case TaskReminderSet:
            if (reader.Long(&value) && task) {
                // Turning the reminder off is always applied; turning it on needs the start first.
                if (value == 0) task->put_ReminderSet(VARIANT_FALSE);
                else if (startApplied) task->put_ReminderSet(VARIANT_TRUE);
            }
            break;
        case TaskImportance:
            if (reader.Long(&value) && task) task->put_Importance(static_cast<long>(value));
            break;
        case TaskComplete:
            // Only the value 1 means complete, and any other value clears it.
            if (reader.Long(&value) && task) task->put_Complete(value == 1 ? VARIANT_TRUE : VARIANT_FALSE);
            break;
        default:
            break;
        }
    }
    DWORD oid = rec.SaveAndOid(true);
    if (!Answer(answer, oid, L"ProcessDataTask failed 2")) return FALSE;
    DeviceTrace(5, L"ProcessDataTask: end\n");
    return TRUE;
}

namespace {

// Replaces the appointment's attendees with the complete ones of the text.
void SetAttendees(IAppointment* appointment, const std::wstring& text)
{
    IRecipients* list = nullptr;
    // Does nothing for a null appointment or when its list cannot be had.
    if (!appointment || FAILED(appointment->get_Recipients(&list)) || !list) return;
    int count = 0;
    if (SUCCEEDED(list->get_Count(&count)))
        for (int i = count; i >= 1; --i) list->Remove(i);
    for (const MailRecipient& r : ParseRecipientText(text)) {
        // An attendee without a name is skipped, and the address is set only when there is one.
        if (r.DisplayName.empty()) continue;
        IRecipient* added = nullptr;
        if (FAILED(list->Add(BstrOf(r.DisplayName).Get(), &added)) || !added) continue;
        if (!r.Address.empty()) added->put_Address(BstrOf(r.Address).Get());
        added->Release();
    }
    list->Release();
}

struct Recurrence {
    DWORD type = 0, interval = 0, dayOfWeekMask = 0, dayOfMonth = 0, instance = 0, monthOfYear = 0;
    DWORD noEnd = 0xffffffff; // neither 0 nor 1 until received: the end setting is then left alone
    DATE patternEnd = 0;
};

void WritePattern(IRecurrencePattern* p, const Recurrence& r)
{
    // Each type writes the type first and then only the pattern properties it uses; an unknown
    // type writes nothing, but the end settings below are applied in any case.
    switch (r.type) {
    case 0:
        p->put_RecurrenceType(0);
        p->put_Interval(static_cast<long>(r.interval));
        break;
    case 1:
        p->put_RecurrenceType(1);
        p->put_Interval(static_cast<long>(r.interval));
        p->put_DayOfWeekMask(static_cast<long>(r.dayOfWeekMask));
        break;
    case 2:
        p->put_RecurrenceType(2);
        p->put_DayOfMonth(static_cast<long>(r.dayOfMonth));
        p->put_Interval(static_cast<long>(r.interval));
        break;
    case 3:
        p->put_RecurrenceType(3);
        p->put_DayOfWeekMask(static_cast<long>(r.dayOfWeekMask));
        p->put_Instance(static_cast<long>(r.instance));
        p->put_Interval(static_cast<long>(r.interval));
        break;
    case 5:
        p->put_RecurrenceType(5);
        p->put_DayOfMonth(static_cast<long>(r.dayOfMonth));
        p->put_MonthOfYear(static_cast<long>(r.monthOfYear));
        break;
    case 6:
        p->put_RecurrenceType(6);
        p->put_Instance(static_cast<long>(r.instance));
        p->put_DayOfWeekMask(static_cast<long>(r.dayOfWeekMask));
        p->put_MonthOfYear(static_cast<long>(r.monthOfYear));
        break;
    case 7: // weekly without an interval of its own
        p->put_RecurrenceType(1);
        p->put_DayOfWeekMask(static_cast<long>(r.dayOfWeekMask));
        break;
    default:
        break;
    }
    // noEnd 0 sets an end date from patternEnd, which is 0 when no end date was received; 1 sets
    // no end; the initial value writes neither.
    if (r.noEnd == 0) {
        p->put_NoEndDate(VARIANT_FALSE);
        p->put_PatternEndDate(r.patternEnd);
    } else if (r.noEnd == 1) {
        p->put_NoEndDate(VARIANT_TRUE);
    }
}

} // namespace

BOOL ProcessData_Calendar(const BYTE* payload, DWORD size, ImportAnswerSink& answer, const PimImportRules& rules)
{
    DeviceTrace(5, L"ProcessData_Calendar: start\n");
    if (Damaged(payload, size, AppointmentTagSet, L"ProcessData_Calendar")) return FALSE;
    RecordReader reader(payload, size, AppointmentTagSet);
    Head head;
    ReadHead(reader, kAppointmentHead, &head);
    RecordItem<IAppointment> rec;
    if (!rec.Open(L"ProcessData_Calendar", olAppointmentItem, IID_IAppointment, head)) return FALSE;
    if (head.del == 1) {
        rec.Delete();
        return Answer(answer, 0, L"ProcessDataCalendar failed 1");
    }
    IAppointment* appt = rec.item;
    // start and end stay 0 until they are applied, and the reminder step and the 31-day rule read
    // them.
    bool allDay = false, recurring = false;
    DATE start = 0, end = 0;
    Recurrence recurrence;
    IRecurrencePattern* pattern = nullptr;
    DWORD tag;
    while (reader.NextTag(&tag)) {
        std::wstring text;
        FILETIME ft;
        DWORD value = 0;
        DATE date;
        switch (tag) {
        case DateSubject:
            if (reader.Text(&text) && appt) appt->put_Subject(BstrOf(text).Get());
            break;
        case DateBody:
            if (reader.Text(&text) && appt) appt->put_Body(BstrOf(text).Get());
            break;
        case DateLocation:
            if (reader.Text(&text) && appt) appt->put_Location(BstrOf(text).Get());
            break;
        case DateExtraText:
            if (reader.Text(&text) && appt) appt->put_Categories(BstrOf(text).Get());
            break;
        case DateAttendees:
            // Goes to SetAttendees even when appt is null, and SetAttendees then does nothing.
            if (reader.Text(&text)) SetAttendees(appt, text);
            break;
        case DateStartTime:
            if (reader.FileTime(&ft) && LinkDate(ft, &date) && appt) {
                appt->put_Start(date);
                start = date;
            }
            break;
        case DateEndTime:
            // Example of the 2005 rule: an end of 38718.25 with all-day set becomes 38718 + 1 =
            // 38719.0, the next midnight; the rule applies only if the all-day tag came before the
            // end tag.
            if (reader.FileTime(&ft) && LinkDate(ft, &date) && appt) {
                // The 2005 handheld ends an all-day event at the following midnight; the read-out
                // takes the day off again.
                if (rules.windowsMobile2005 && allDay) date = static_cast<double>(static_cast<long long>(date)) + 1.0;
                appt->put_End(date);
                end = date;
            }
            break;
        case DatePatternEndDate:
            // Only held here; WritePattern writes it after the loop.
            if (reader.FileTime(&ft) && LinkDate(ft, &date)) recurrence.patternEnd = date;
            break;
        case DateReminderSet:
            // Turning the reminder on needs a start applied earlier in this record, as for tasks.
            if (reader.Long(&value) && appt) {
                if (value == 0) appt->put_ReminderSet(VARIANT_FALSE);
                else if (start != 0) appt->put_ReminderSet(VARIANT_TRUE);
            }
            break;
        case DateReminderLead:
            if (reader.Long(&value) && appt) appt->put_ReminderMinutesBeforeStart(static_cast<long>(value));
            break;
        case DateBusyStatus:
            if (reader.Long(&value) && appt) appt->put_BusyStatus(static_cast<long>(value));
            break;
        case DateSensitivity:
            if (reader.Long(&value) && appt) appt->put_Sensitivity(static_cast<long>(value));
            break;
        case DateAllDayEvent:
            if (reader.Long(&value)) {
                allDay = value == 1;
                if (appt) appt->put_AllDayEvent(allDay ? VARIANT_TRUE : VARIANT_FALSE);
            }
            break;
        case DateIsRecurring:
            if (!reader.Long(&value) || !appt) break;
            // Either way the old pattern goes: a record that is no longer recurring must not keep
            // repeating on the handheld.
            if (pattern) {
                pattern->Release();
                pattern = nullptr;
            }
            // The pattern is fetched here, but its values are collected in recurrence and written
            // only after the loop, so the recurrence tags may come before or after this one.
            appt->ClearRecurrencePattern();
            recurring = value == 1;
            if (recurring && FAILED(appt->GetRecurrencePattern(&pattern))) pattern = nullptr;
            break;
        case DateDayOfMonth:
            // Each recurrence value is kept as read, and a failed read leaves the earlier value.
            reader.Long(&recurrence.dayOfMonth);
            break;
        case DateDayOfWeekMask:
            reader.Long(&recurrence.dayOfWeekMask);
            break;
        case DateMonthOfYear:
            reader.Long(&recurrence.monthOfYear);
            break;
        case DateInterval:
            reader.Long(&recurrence.interval);
            break;
        case DateInstance:
            reader.Long(&recurrence.instance);
            break;
        case DateRecurrenceType:
            reader.Long(&recurrence.type);
            break;
        case DateNoEndDate:
            reader.Long(&recurrence.noEnd);
            break;
        default:
            break;
        }
    }
    // The 2003 handheld cannot hold a single appointment of more than 31 days.
    bool save = !(rules.windowsMobile2003 && !recurring && end - start > 31.0);
    if (recurring && pattern) WritePattern(pattern, recurrence);
    // The pattern reference is released whether or not it was written.
    if (pattern) pattern->Release();
    // With save false the item is not stored and 0 is answered; for example, start 38718 and end
    // 38750 on the 2003 handheld, not recurring, differ by 32 days, and an end received without a
    // start also counts as that long.
    DWORD oid = rec.SaveAndOid(save);
    if (!Answer(answer, oid, L"ProcessDataCalendar failed 2")) return FALSE;
    return TRUE;
}
