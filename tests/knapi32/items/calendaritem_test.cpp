// The calendar item: its record values on their own, the iCalendar writer's lines and the reader's
// handling of calendar files, then saving, invitations, answers and job saves against the embedded
// server.
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "itemtests.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "formats/mailimport/calendarpart.h"
#include "formats/pim/icalendar.h"
#include "items/addresses.h"
#include "items/calendaritem.h"
#include "items/formattedtext.h"
#include "items/jobfile.h"
#include "items/mailitem.h"
#include "items/recurrence.h"
#include <oleauto.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;
using namespace kntest;

namespace {

using kntest::DateOf;

// Builds an OLE date from wall-clock parts; the date starts at 0, so a conversion that writes
// nothing yields OLE day zero rather than stack garbage. Calls with one argument, such as
// DateOf(t) on a seconds count, resolve to the kntest overload that the using declaration above
// brings in, since this one needs at least three values.
double DateOf(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    double date = 0;
    OleDateFromParts(y, mo, d, h, mi, s, &date);
    return date;
}

// Seconds for wall-clock parts, taken through DateOf so that both helpers agree on the local
// offset. The record words compared against it, such as offset 26 for a start, hold such counts. A
// failed conversion leaves 0.
int32_t SecondsOf(int y, int mo, int d, int h = 0, int mi = 0)
{
    int32_t seconds = 0;
    OleDateToUnixTime(DateOf(y, mo, d, h, mi), &seconds);
    return seconds;
}

// Binary mode writes the bytes as given, so a reader case keeps control of its line ends: bare LF
// stays LF instead of becoming CR LF on Windows.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// GetTempPathA returns the folder with a trailing backslash, so the name is appended directly.
std::string TempPath(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + name;
}

// Splits at CR LF only; a bare LF stays inside its line. A last piece without a line end is kept
// only if non-empty. So "A\r\nB" gives A and B, "A\r\n" gives just A, and "A\r\n\r\nB" keeps the
// empty line between them.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    // The <= lets an empty remainder reach the npos branch, which ends the loop without adding an
    // empty line.
    while (at <= text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            if (at < text.size()) out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// The content lines with their folds undone.
std::string Unfolded(const std::string& text)
{
    std::string out;
    // Only CR LF followed by a blank counts as a fold here; the blank goes with the line end, so
    // "ab\r\n cd" becomes "abcd". A continuation that starts with a tab is left as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\r\n ") == 0) {
            // Moves over CR and LF; the loop's ++i then steps over the blank.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Matches a whole unfolded line exactly. A property split across folds is still found, while a
// line that only begins with the wanted text is not.
bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(Unfolded(text)))
        if (l == line) return true;
    return false;
}

std::string LineStarting(const std::string& text, const std::string& start)
{
    for (const std::string& l : Lines(text))
        if (l.compare(0, start.size(), start) == 0) return l;
    return "<none>";
}

// The item comes back with the one reference taken here, which the caller gives up with Release. A
// null account makes a detached item for the value tests; the server fixture passes its account so
// that Save can find a calendar.
CalendarItem* NewCalendar(CAccount* account = nullptr)
{
    CCalendarItem* item = new CCalendarItem(nullptr, account);
    item->AddRef();
    return item;
}

// Reaches the implementation object behind the interface pointer, so tests can read the raw record
// and call members that the interface lacks.
CCalendarItem* Own(CalendarItem* item) { return OwnObject<CCalendarItem>(item); }

// Calls a string setter through a member pointer. The BSTR is freed as soon as the setter returns,
// and the setter's result is dropped, so a case that must see a failure calls the setter itself.
void PutText(CalendarItem* item, HRESULT (STDMETHODCALLTYPE CalendarItem::*put)(BSTR), const wchar_t* text)
{
    BSTR b = SysAllocString(text);
    (item->*put)(b);
    SysFreeString(b);
}

// The body is a separate object fetched from the item. A failed fetch records a fatal failure but
// returns only from this helper; the calling test goes on.
void PutBody(CalendarItem* item, const wchar_t* text)
{
    FormattedText* body = nullptr;
    ASSERT_EQ(item->get_BodyText(&body), S_OK);
    BSTR b = SysAllocString(text);
    body->put_PlainText(b);
    SysFreeString(b);
    body->Release();
}

// b starts null, so a failing getter hands Text a null string instead of an uninitialised pointer.
std::wstring TextOf(CalendarItem* item, HRESULT (STDMETHODCALLTYPE CalendarItem::*get)(BSTR*))
{
    BSTR b = nullptr;
    (item->*get)(&b);
    return Text(b);
}

std::wstring BodyOf(CalendarItem* item)
{
    FormattedText* body = nullptr;
    if (FAILED(item->get_BodyText(&body)) || !body) return L"<none>";
    BSTR b = nullptr;
    body->get_PlainText(&b);
    body->Release();
    return Text(b);
}

// Adds through the item's attendee list with 0 as the third value. Flags are set through the new
// entry's Attendee interface only when nonzero, so an attendee added without flags keeps whatever
// the list gave it. Returns the new index, or -1 if Add set none. EXPECT rather than ASSERT is
// used because the helper returns a value.
LONG AddAttendee(CalendarItem* item, const wchar_t* address, const wchar_t* name, LONG flags = 0)
{
    Addresses* list = nullptr;
    EXPECT_EQ(item->get_Attendees(&list), S_OK);
    VARIANT a = Bstr(address), n = Bstr(name);
    LONG index = -1;
    EXPECT_TRUE(SUCCEEDED(list->Add(a, n, Long(0), &index)));
    VariantClear(&a);
    VariantClear(&n);
    if (flags) {
        Address* entry = nullptr;
        list->Item(Long(index), &entry);
        Attendee* attendee = nullptr;
        entry->QueryInterface(__uuidof(Attendee), reinterpret_cast<void**>(&attendee));
        attendee->put_Flags(flags);
        attendee->Release();
        entry->Release();
    }
    list->Release();
    return index;
}

// The plain values of one attendee. The operator== lets a whole list be checked with one EXPECT_EQ
// against an expected vector.
struct AttendeeFacts {
    std::wstring address;
    std::wstring name;
    LONG flags;
    bool operator==(const AttendeeFacts& o) const { return address == o.address && name == o.name && flags == o.flags; }
};

// Lists the attendees in list order. An entry that fails to load is skipped, and its flags stay 0
// when it has no Attendee interface. A missing list gives an empty vector, which fails any
// non-empty expectation.
std::vector<AttendeeFacts> AttendeesOf(CalendarItem* item)
{
    std::vector<AttendeeFacts> out;
    Addresses* list = nullptr;
    if (FAILED(item->get_Attendees(&list)) || !list) return out;
    LONG count = 0;
    list->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        Address* a = nullptr;
        if (FAILED(list->Item(Long(i), &a)) || !a) continue;
        BSTR mail = nullptr, name = nullptr;
        a->get_EMail(&mail);
        a->get_DisplayName(&name);
        LONG flags = 0;
        Attendee* attendee = nullptr;
        if (SUCCEEDED(a->QueryInterface(__uuidof(Attendee), reinterpret_cast<void**>(&attendee))) && attendee) {
            attendee->get_Flags(&flags);
            attendee->Release();
        }
        out.push_back({Text(mail), Text(name), flags});
        a->Release();
    }
    list->Release();
    return out;
}

// The raw numbers of a recurrence pattern. All default to 0, which is what PatternOf returns when
// the item gives no pattern.
struct PatternFacts {
    LONG type = 0, subType = 0, interval = 0, dayOfMonth = 0, mask = 0, month = 0, instance = 0, dayOfWeek = 0;
};

PatternFacts PatternOf(CalendarItem* item)
{
    PatternFacts f;
    RecurrencePattern* p = nullptr;
    if (FAILED(item->get_RecurrencePattern(&p)) || !p) return f;
    // The enum outputs start at their "never" and "variable" values, so a getter that writes
    // nothing leaves a known value.
    KnRecurrenceType type = KnRecursNever;
    KnRecurrenceSubType sub = KnRecursVariable;
    p->get_RecurrenceType(&type);
    p->get_RecurrenceSubType(&sub);
    f.type = type;
    f.subType = sub;
    p->get_Interval(&f.interval);
    p->get_DayOfMonth(&f.dayOfMonth);
    p->get_DayOfWeekMask(&f.mask);
    p->get_MonthOfYear(&f.month);
    p->get_Instance(&f.instance);
    p->get_DayOfWeek(&f.dayOfWeek);
    p->Release();
    return f;
}

// The end of the item's series: "none", "after n" or "on" the end date.
std::string EndOf(CalendarItem* item)
{
    RecurrencePattern* p = nullptr;
    if (FAILED(item->get_RecurrencePattern(&p)) || !p) return "no pattern";
    KnRecurrenceEndFormat format = KnRecursNoEndDate;
    p->get_EndFormat(&format);
    // "none" covers every end format other than the two handled below.
    std::string text = "none";
    if (format == KnRecursReptitiously) {
        LONG n = 0;
        p->get_Repetitions(&n);
        text = "after " + std::to_string(n);
    } else if (format == KnRecursEndDate) {
        VARIANT end;
        VariantInit(&end);
        p->get_EndDate(&end);
        DateParts d = {};
        // DateParts counts years from 1900, hence the +1900: an end on 30 June 2025 prints "on
        // 2025-06-30 00:00".
        OleDateToParts(V_DATE(&end), &d);
        char on[40];
        snprintf(on, sizeof on, "on %04d-%02d-%02d %02d:%02d", d.year + 1900, d.month, d.day, d.hour, d.minute);
        text = on;
    }
    p->Release();
    return text;
}

// Runs the writer on the item into a temp file, with the given method flags and occurrence time,
// and returns the file's bytes. An empty string means the file could not be opened. The same file
// name is reused on each call and deleted afterwards.
std::string Written(CalendarItem* item, int method, uint32_t occurrence = 0)
{
    std::string path = TempPath("calwriter.ics");
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return std::string();
    ICalendarWriter(Own(item), f, method, occurrence);
    fclose(f);
    std::string text = ReadFile(path);
    DeleteFileA(path.c_str());
    return text;
}

// The reader only takes a path, so the text goes through a temp file. The reader's result is
// passed on unchanged: 1 for a calendar it read, 0 for a file it refused, as the first-line cases
// show.
int ReadText(CalendarItem* item, const std::string& text)
{
    std::string path = TempPath("calreader.ics");
    WriteFile(path, text);
    int result = KNCalendarItemFromVCalendar(path.c_str(), item);
    DeleteFileA(path.c_str());
    return result;
}

// A calendar file around the lines of one event.
std::string Calendar(const std::string& eventLines)
{
    // Wraps with CR LF, so each caller's lines must end in CR LF themselves. A case can close the
    // event early and open a new one, as the defined-zone case does, to place other objects
    // between the event and this closing text.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + eventLines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

void SetPattern(CalendarItem* item, const std::function<void(RecurrencePattern*)>& set)
{
    // ASSERT_EQ returns only from this helper; a failed fetch skips the setter and the Release of
    // a null pointer.
    RecurrencePattern* p = nullptr;
    ASSERT_EQ(item->get_RecurrencePattern(&p), S_OK);
    set(p);
    p->Release();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Record values

TEST(CalendarItemValues, ANewAppointmentStartsEmpty)
{
    // Besides its own interface, a fresh item answers the mail and message interfaces and reports
    // the calendar type.
    CalendarItem* item = NewCalendar();
    EXPECT_TRUE(Answers(item, __uuidof(MailItem)));
    EXPECT_TRUE(Answers(item, __uuidof(MessageItem)));
    KnItemTypes type = KnUnknownItem;
    EXPECT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnCalendarItem);
    // A zeroed SendRec to compare the whole record with bytewise: construction presets no field at
    // all.
    SendRec zero = {};
    ASSERT_NE(Own(item)->Record(), nullptr);
    EXPECT_EQ(memcmp(Own(item)->Record(), &zero, sizeof zero), 0) << "a zero-filled record at once";
    LONG value = 0;
    // With nothing set, the reminder reads as -1, the value that also switches a reminder off.
    EXPECT_EQ(item->get_Reminder(&value), S_OK);
    EXPECT_EQ(value, -1);
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(item->get_IsRecurring(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    Addresses* list = nullptr;
    ASSERT_EQ(item->get_Attendees(&list), S_OK);
    LONG count = -1;
    list->get_Count(&count);
    EXPECT_EQ(count, 0);
    // A second get must hand out the same pointer; each get adds a reference, so both pointers are
    // released.
    Addresses* again = nullptr;
    item->get_Attendees(&again);
    EXPECT_EQ(list, again) << "the list is made once and kept";
    again->Release();
    list->Release();
    EXPECT_EQ(item->get_Attendees(nullptr), E_POINTER);
    KnCalNotificationType note = KnCalNotificationInvitation;
    EXPECT_EQ(item->get_NotificationType(&note), S_OK);
    EXPECT_EQ(note, KnCalNoNotification);
    item->Release();
}

// Each member writes its place of the record, keeps the bits around it, and reads back.
TEST(CalendarItemValues, RecordValues)
{
    // A fixed seconds count used as the start time; the one-argument DateOf turns it into the date
    // that is put and read back.
    const int32_t t = 1700000000;
    // before prepares the raw record, put works through the interface, stored checks the raw
    // bytes, and readBack checks the getter. Run in that order, a case shows where a value lands
    // and which neighbouring bits survive.
    struct Case {
        const char* label;
        std::function<void(SendRec&)> before;
        std::function<HRESULT(CalendarItem*)> put;
        std::function<void(const SendRec&)> stored;
        std::function<void(CalendarItem*)> readBack;
    } cases[] = {
        {"StartTime is offset 26",
         [](SendRec&) {},
         [t](CalendarItem* c) { return c->put_StartTime(Date(DateOf(t))); },
         [t](const SendRec& r) { EXPECT_EQ(Word(r, 26), static_cast<uint32_t>(t)); },
         [t](CalendarItem* c) {
             VARIANT v;
             c->get_StartTime(&v);
             EXPECT_EQ(V_VT(&v), VT_DATE);
             EXPECT_EQ(V_DATE(&v), DateOf(t));
         }},
        {"a received invitation shows the start of offset 100",
         [t](SendRec& r) { PutWord(r, 100, t); },
         [](CalendarItem*) { return S_OK; },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 26), 0u); },
         [t](CalendarItem* c) {
             // Only offset 100 was written and offset 26 stays 0, yet StartTime reads t: the
             // getter falls back to offset 100 while offset 26 is empty.
             VARIANT v;
             c->get_StartTime(&v);
             EXPECT_EQ(V_DATE(&v), DateOf(t));
         }},
        {"StopTime of a VT_I4 is stored as raw seconds",
         [](SendRec&) {},
         [](CalendarItem* c) { return c->put_StopTime(Long(123456)); },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 416), 123456u); },
         [](CalendarItem* c) {
             // A VT_I4 is taken as a seconds count, not an OLE day count: 123456 is stored as it
             // is and reads back as the date of 123456 seconds.
             VARIANT v;
             c->get_StopTime(&v);
             EXPECT_EQ(V_DATE(&v), DateOf(123456));
         }},
        {"Location is string 33, OEM with the euro sign as 0x7F, cut to 50",
         [](SendRec&) {},
         [](CalendarItem* c) {
             // "Raum", a blank, the euro sign and another blank make 7 characters, and 60 x make
             // 67. The store keeps 50, so 43 x remain.
             std::wstring text = L"Raum \u20AC " + std::wstring(60, L'x');
             PutText(c, &CalendarItem::put_Location, text.c_str());
             return S_OK;
         },
         [](const SendRec& r) {
             // const_cast because GetSendRecString takes a non-const record. In the OEM text the
             // euro sign is the single byte 0x7F.
             std::string stored = GetSendRecString(const_cast<SendRec*>(&r), kSRLocation);
             EXPECT_EQ(stored, "Raum \x7F " + std::string(43, 'x'));
         },
         [](CalendarItem* c) {
             // Reading maps 0x7F back to the euro sign, so the cut text reads back with the euro
             // sign and 43 x.
             BSTR b = nullptr;
             c->get_Location(&b);
             EXPECT_EQ(Text(b), L"Raum \u20AC " + std::wstring(43, L'x'));
         }},
        {"AllDayEvent is Flags bit 10 and keeps the appointment bit",
         [](SendRec& r) { r.Flags = 0x10000000; },
         [](CalendarItem* c) { return c->put_AllDayEvent(VARIANT_TRUE); },
         [](const SendRec& r) { EXPECT_EQ(r.Flags, 0x10000400u); },
         [](CalendarItem* c) {
             // 0x10000000 before and 0x10000400 after: bit 10 (0x400) is added, and the
             // appointment bit stays.
             VARIANT_BOOL v = VARIANT_FALSE;
             c->get_AllDayEvent(&v);
             EXPECT_EQ(v, VARIANT_TRUE);
         }},
        {"AllDayEventNoWorkDay is Flags bit 27, cleared by anything but true",
         [](SendRec& r) { r.Flags = 0x08000400; },
         [](CalendarItem* c) { return c->put_AllDayEventNoWorkDay(1); },
         [](const SendRec& r) { EXPECT_EQ(r.Flags, 0x400u); },
         [](CalendarItem* c) {
             // 1 is not VARIANT_TRUE (-1), so bit 27 (0x08000000) is cleared and 0x400 stays; the
             // getter then reports false.
             VARIANT_BOOL v = VARIANT_TRUE;
             c->get_AllDayEventNoWorkDay(&v);
             EXPECT_EQ(v, VARIANT_FALSE);
         }},
        {"Reminder takes the low 20 bits and sets bit 31, keeping show-as and private",
         [](SendRec& r) { PutWord(r, 92, 0x20300000); },
         [](CalendarItem* c) { return c->put_Reminder(0x100005); },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 92), 0xA0300005u); },
         [](CalendarItem* c) {
             // 0x100005 masked to 20 bits is 5, so its bit 20 cannot spill into the show-as
             // nibble. Bit 31 is added to 0x20300000, giving 0xA0300005, and the getter returns 5.
             LONG v = 0;
             c->get_Reminder(&v);
             EXPECT_EQ(v, 5);
         }},
        {"Reminder -1 switches the reminder off even without bit 30",
         [](SendRec& r) { PutWord(r, 92, 0x8000000F); },
         [](CalendarItem* c) { return c->put_Reminder(-1); },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 92), 0x0000000Fu); },
         [](CalendarItem* c) {
             // -1 clears bit 31 and leaves the low bits: 0x8000000F becomes 0x0000000F. The getter
             // reports -1 although the old minutes are still stored.
             LONG v = 0;
             c->get_Reminder(&v);
             EXPECT_EQ(v, -1);
         }},
        {"ShowAs is bits 20-23 of offset 92",
         [](SendRec& r) { PutWord(r, 92, 0x80F0000F); },
         [](CalendarItem* c) { return c->put_ShowAs(KnShowAsOutOfOffice); },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 92), 0x8030000Fu); },
         [](CalendarItem* c) {
             // The nibble F in bits 20-23 becomes 3 for out of office, while bit 31 and the low F
             // stay.
             KnShowAsType v = KnShowAsBusy;
             c->get_ShowAs(&v);
             EXPECT_EQ(v, KnShowAsOutOfOffice);
         }},
        {"Private is bit 29 of offset 92",
         [](SendRec& r) { PutWord(r, 92, 5); },
         [](CalendarItem* c) { return c->put_Private(VARIANT_TRUE); },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 92), 0x20000005u); },
         [](CalendarItem* c) {
             // 0x20000000 is ORed onto the 5 already there.
             VARIANT_BOOL v = VARIANT_FALSE;
             c->get_Private(&v);
             EXPECT_EQ(v, VARIANT_TRUE);
         }},
        {"Symbol is byte 425",
         [](SendRec&) {},
         [](CalendarItem* c) { return c->put_Symbol(0x1FF); },
         [](const SendRec& r) { EXPECT_EQ(Byte(r, 425), 0xFF); },
         [](CalendarItem* c) {
             // Only the low byte is stored: 0x1FF becomes 0xFF and reads back as 255.
             LONG v = 0;
             c->get_Symbol(&v);
             EXPECT_EQ(v, 255);
         }},
        {"LabelIndex moves an older label from byte 44 to byte 111",
         [](SendRec& r) { PutByte(r, 44, 3); },
         [](CalendarItem* c) {
             // The getter itself moves the value: reading returns 3 and leaves byte 44 at 0 and
             // byte 111 at 3, which stored then checks.
             LONG v = 0;
             c->get_LabelIndex(&v);
             EXPECT_EQ(v, 3);
             return S_OK;
         },
         [](const SendRec& r) {
             EXPECT_EQ(Byte(r, 44), 0);
             EXPECT_EQ(Byte(r, 111), 3);
         },
         [](CalendarItem*) {}},
        {"LabelIndex put clears byte 44",
         [](SendRec& r) { PutByte(r, 44, 3); },
         [](CalendarItem* c) { return c->put_LabelIndex(7); },
         [](const SendRec& r) {
             EXPECT_EQ(Byte(r, 44), 0);
             EXPECT_EQ(Byte(r, 111), 7);
         },
         [](CalendarItem*) {}},
        {"ClearRecurrence clears bits 4-7 of byte 406 and the end",
         [](SendRec& r) {
             // A high nibble of 5 in byte 406 makes the item count as recurring, and word 386
             // holds a nonzero end.
             PutByte(r, 406, 0x5A);
             PutWord(r, 386, 99);
         },
         [](CalendarItem* c) {
             VARIANT_BOOL v = VARIANT_FALSE;
             c->get_IsRecurring(&v);
             EXPECT_EQ(v, VARIANT_TRUE);
             return c->ClearRecurrence();
         },
         [](const SendRec& r) {
             // 0x5A & 0x0F is 0x0A: the low nibble survives the clear.
             EXPECT_EQ(Byte(r, 406), 0x0A);
             EXPECT_EQ(Word(r, 386), 0u);
         },
         [](CalendarItem* c) {
             VARIANT_BOOL v = VARIANT_TRUE;
             c->get_IsRecurring(&v);
             EXPECT_EQ(v, VARIANT_FALSE);
         }},
    };
    // Each case gets a fresh item, so no case sees another's bits. Record points into the item, so
    // the checks after put see its writes directly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CalendarItem* item = NewCalendar();
        SendRec* record = Own(item)->Record();
        c.before(*record);
        EXPECT_EQ(c.put(item), S_OK);
        c.stored(*record);
        c.readBack(item);
        item->Release();
    }
}

TEST(CalendarItemValues, DatesBefore1970AreRefused)
{
    // The same rule applies to both times; offset is where a valid value lands, so the refused put
    // can be seen to leave it alone.
    struct Case {
        const char* label;
        HRESULT (STDMETHODCALLTYPE CalendarItem::*put)(VARIANT);
        int offset;
    } cases[] = {{"StartTime", &CalendarItem::put_StartTime, 26}, {"StopTime", &CalendarItem::put_StopTime, 416}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CalendarItem* item = NewCalendar();
        // 5000 seconds, a time just after the 1970 start of the count, is stored first.
        ASSERT_EQ((item->*c.put)(Date(DateOf(5000))), S_OK);
        // As an OLE date, 100.0 is a day in April 1900, before a seconds count can start, so the
        // put fails with E_FAIL and sets an error description.
        EXPECT_EQ((item->*c.put)(Date(100.0)), E_FAIL);
        EXPECT_EQ(ErrorDescription(), L"Norix: The date specified is out of range");
        EXPECT_EQ(Word(*Own(item)->Record(), c.offset), 5000u) << "unchanged";
        item->Release();
    }
    CalendarItem* item = NewCalendar();
    // -1.0 is also before 1970. Its result is not checked; only the error object it leaves behind
    // is.
    item->put_StartTime(Date(-1.0));
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object set by the failed put; its source and GUID
    // must name the calendar item.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr;
    GUID iid = {};
    info->GetSource(&source);
    info->GetGUID(&iid);
    EXPECT_EQ(Text(source), L"NorixSOBJAPI.CalendarItem");
    EXPECT_TRUE(IsEqualGUID(iid, __uuidof(CalendarItem)));
    SysFreeString(source);
    info->Release();
    item->Release();
}

TEST(CalendarItemValues, NotificationType)
{
    // Byte 47 holds a two-bit kind in bits 0-1 and a state in bits 2-5, and byte 48 bit 0 marks an
    // organiser's entry. With kind 2, states 1 to 3 are answers and state 4 is none. With kind 1,
    // states 4 and 5 are update and cancellation and 0 an invitation. Kind 3 with state 1 still
    // reads as accepted, and byte 48 does not override an answer.
    struct Case {
        uint8_t byte47;
        uint8_t byte48;
        KnCalNotificationType expected;
    } cases[] = {
        {0x02 | (1 << 2), 0, KnCalNotificationAccepted},
        {0x02 | (2 << 2), 0, KnCalNotificationDeclined},
        {0x02 | (3 << 2), 1, KnCalNotificationTentative},
        {0x02 | (4 << 2), 0, KnCalNoNotification},
        {0x01 | (4 << 2), 0, KnCalNotificationUpdate},
        {0x01 | (5 << 2), 0, KnCalNotificationCancelled},
        {0x01, 0, KnCalNotificationInvitation},
        {0x03 | (1 << 2), 0, KnCalNotificationAccepted},
        {0x00, 1, KnCalNotificationOriginal},
        {0x00, 0, KnCalNoNotification},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte 47 " << int(c.byte47) << ", byte 48 " << int(c.byte48));
        CalendarItem* item = NewCalendar();
        PutByte(*Own(item)->Record(), 47, c.byte47);
        PutByte(*Own(item)->Record(), 48, c.byte48);
        // -1 is no member of the enum, so an output left untouched would fail every case.
        KnCalNotificationType type = static_cast<KnCalNotificationType>(-1);
        EXPECT_EQ(item->get_NotificationType(&type), S_OK);
        EXPECT_EQ(type, c.expected);
        item->Release();
    }
}

// Needs no server: command 4 returns the record's address as a VT_I4, cut to 32 bits on a 64-bit
// build. Command 5 fails without a meeting value, command 1 with true succeeds, and commands 0 and
// 10 fail.
TEST(CalendarItemValues, ExecCommandWithoutServer)
{
    CalendarItem* item = NewCalendar();
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(item->ExecCommand(4, Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), static_cast<LONG>(reinterpret_cast<INT_PTR>(Own(item)->Record())));
    EXPECT_EQ(item->ExecCommand(5, Missing(), Missing(), &result), E_FAIL) << "no meeting value";
    EXPECT_EQ(item->ExecCommand(1, Bool(true), Missing(), &result), S_OK);
    EXPECT_EQ(item->ExecCommand(0, Missing(), Missing(), &result), E_FAIL);
    EXPECT_EQ(item->ExecCommand(10, Missing(), Missing(), &result), E_FAIL);
    // Command 7 marks a cancellation: state 5 with bits 2 and 4.
    PutByte(*Own(item)->Record(), 47, 0x2A);
    // 0x2A is kind 2 with state 10. After command 7 the byte is 0x16: kind 2 is kept and the state
    // becomes 5.
    EXPECT_EQ(item->ExecCommand(7, Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(Byte(*Own(item)->Record(), 47), 0x16);
    item->Release();
}

// ---------------------------------------------------------------------------------------------------
// iCalendar writer

TEST(ICalendarWriterText, FoldingAndEscapes)
{
    // escaped selects escaping for text values; expected is the exact UTF-8 output, folds
    // included. Traces: 75 x give 70, a fold, then 5; 141 y give 70, 70 and 1.
    struct Case {
        const char* label;
        std::wstring text;
        bool escaped;
        std::string expected;
    } cases[] = {
        {"text escapes", L"A, B; C: D\\E", true, "A\\, B\\; C\\: D\\\\E"},
        {"line ends: LF as \\n, CR dropped", L"a\r\nb", true, "a\\nb"},
        {"folded text keeps CR LF", L"a\r\nb", false, "a\r\nb"},
        {"fold after 70 bytes", std::wstring(75, L'x'), false, std::string(70, 'x') + "\r\n " + std::string(5, 'x')},
        {"two folds", std::wstring(141, L'y'), false,
         std::string(70, 'y') + "\r\n " + std::string(70, 'y') + "\r\n y"},
        {"umlauts are two bytes and never split", std::wstring(69, L'x') + L"\u00E4\u00E4", false,
         std::string(69, 'x') + "\xC3\xA4\r\n \xC3\xA4"},
        {"an escape pair is never preceded by a fold", std::wstring(70, L'x') + L",z", true,
         std::string(70, 'x') + "\\,\r\n z"},
        {"euro sign is three bytes", L"\u20AC", false, "\xE2\x82\xAC"},
    };
    // 69 x and two umlauts: the first umlaut starts at byte 70 and ends at 71, so it stays whole
    // on the first line before the fold. After 70 x, the pair "\," still goes on the first line
    // (72 bytes), and the fold comes before z.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Utf8Folded(c.text.c_str(), c.escaped), c.expected);
    }
}

// The lines the writer must produce for the appointments that peers read.
TEST(ICalendarWriterText, ExactLines)
{
    // present lines must equal whole unfolded lines; absent holds line starts that must not begin
    // any line. method is the writer's method value for the case.
    struct Case {
        const char* label;
        std::function<void(CalendarItem*)> setUp;
        int method;
        std::vector<std::string> present;
        std::vector<std::string> absent; // line starts
    } cases[] = {
        {"all-day on 1 March",
         [](CalendarItem* c) {
             // An all-day day from 00:00 to 23:59 on 1 March is written with DTEND on 2 March,
             // because a date-only end in iCalendar is exclusive.
             c->put_StartTime(Date(DateOf(2025, 3, 1)));
             c->put_StopTime(Date(DateOf(2025, 3, 1, 23, 59)));
             c->put_AllDayEvent(VARIANT_TRUE);
         },
         0,
         {"METHOD:PUBLISH", "DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250302", "VERSION:2.0",
          "PRODID:-//Zarvo Software//Norix API 8.50a 217//EN", "BEGIN:VCALENDAR", "TRANSP:OPAQUE", "SEQUENCE:0",
          "CLASS:PUBLIC", "PRIORITY:5"},
         {"BEGIN:VTIMEZONE", "RRULE", "BEGIN:VALARM", "STATUS:"}},
        {"every second Tuesday of the month",
         [](CalendarItem* c) {
             // Instances count from 0 and day 2 is Tuesday, so instance 1 becomes BYSETPOS=2.
             // Method 1 also writes a full zone definition with both of its rules.
             c->put_StartTime(Date(DateOf(2025, 1, 14, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 14, 10, 0)));
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursMonthly);
                 p->put_RecurrenceSubType(KnRecursFixed);
                 p->put_Interval(1);
                 p->put_DayOfWeek(2);
                 p->put_Instance(1);
             });
         },
         1,
         {"METHOD:REQUEST", "RRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=TU;BYSETPOS=2", "BEGIN:VTIMEZONE", "END:VTIMEZONE",
          "BEGIN:STANDARD", "BEGIN:DAYLIGHT", "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "TZNAME:Standard Time",
          "TZNAME:Daylight Savings Time", "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10",
          "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3",
          // The zone's rules start before any entry time, so that earlier occurrences have an offset.
          "DTSTART:19701025T030000", "DTSTART:19700329T020000"},
         {}},
        {"last Friday of the month",
         [](CalendarItem* c) {
             // Instance 4 is written as BYSETPOS=-1, the last one, and day 5 as FR.
             c->put_StartTime(Date(DateOf(2025, 1, 31, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 31, 10, 0)));
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursMonthly);
                 p->put_RecurrenceSubType(KnRecursFixed);
                 p->put_Interval(1);
                 p->put_DayOfWeek(5);
                 p->put_Instance(4);
             });
         },
         0,
         {"RRULE:FREQ=MONTHLY;INTERVAL=1;BYDAY=FR;BYSETPOS=-1"},
         {}},
        {"weekly on Monday and Wednesday every two weeks until an end date",
         [](CalendarItem* c) {
             // Mask 2|8 selects Monday and Wednesday. 30 June counts to 23:59:59 local summer
             // time, which at +2 is 21:59:59 in UNTIL.
             c->put_StartTime(Date(DateOf(2025, 1, 6, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 6, 9, 30)));
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursWeekly);
                 p->put_Interval(2);
                 p->put_DayOfWeekMask(2 | 8);
                 p->put_EndDate(Date(DateOf(2025, 6, 30)));
             });
         },
         0,
         // The end day counts whole: its last second in Berlin's summer time.
         {"RRULE:FREQ=WEEKLY;UNTIL=20250630T215959Z;INTERVAL=2;BYDAY=MO,WE;WKST=MO"},
         {}},
        {"every second day, seven times",
         [](CalendarItem* c) {
             // Repetitions are written as COUNT, with no UNTIL.
             c->put_StartTime(Date(DateOf(2025, 1, 6, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 6, 9, 30)));
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursDaily);
                 p->put_Interval(2);
                 p->put_Repetitions(7);
             });
         },
         0,
         {"RRULE:FREQ=DAILY;COUNT=7;INTERVAL=2"},
         {}},
        {"an end date in winter: its last second in standard time",
         [](CalendarItem* c) {
             // The end date's 17:00 is ignored: the whole of 9 February counts, and 23:59:59 at +1
             // is 22:59:59 UTC.
             c->put_StartTime(Date(DateOf(2025, 1, 6, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 6, 9, 30)));
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursWeekly);
                 p->put_Interval(1);
                 p->put_DayOfWeekMask(2);
                 p->put_EndDate(Date(DateOf(2025, 2, 9, 17, 0)));
             });
         },
         0,
         {"RRULE:FREQ=WEEKLY;UNTIL=20250209T225959Z;INTERVAL=1;BYDAY=MO;WKST=MO"},
         {}},
        {"an all-day series: dates and a date-only end",
         [](CalendarItem* c) {
             // Mask 64 is Saturday. An all-day series writes UNTIL as a bare date and gives no
             // zone on its start and end.
             c->put_StartTime(Date(DateOf(2025, 3, 1)));
             c->put_StopTime(Date(DateOf(2025, 3, 1, 23, 59)));
             c->put_AllDayEvent(VARIANT_TRUE);
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursWeekly);
                 p->put_Interval(1);
                 p->put_DayOfWeekMask(64);
                 p->put_EndDate(Date(DateOf(2025, 3, 29)));
             });
         },
         0,
         {"DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250302",
          "RRULE:FREQ=WEEKLY;UNTIL=20250329;INTERVAL=1;BYDAY=SA;WKST=MO"},
         {"DTSTART;TZID", "DTEND;TZID"}},
        {"subject, location and description escaped",
         [](CalendarItem* c) {
             // The comma and semicolon in the subject are escaped, and the body's CR LF becomes a
             // literal \n in DESCRIPTION.
             c->put_StartTime(Date(DateOf(2025, 1, 15, 10, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 15, 11, 0)));
             PutText(c, &CalendarItem::put_Subject, L"A, B; C");
             PutText(c, &CalendarItem::put_Location, L"Raum 3");
             PutBody(c, L"Zeile 1\r\nZeile 2");
         },
         0,
         {"SUMMARY:A\\, B\\; C", "LOCATION:Raum 3", "DESCRIPTION:Zeile 1\\nZeile 2"},
         {}},
        {"a reply",
         [](CalendarItem* c) {
             // Method 2 writes a reply; for an item with no answer set, the status comes out as
             // TENTATIVE.
             c->put_StartTime(Date(DateOf(2025, 1, 15, 10, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 15, 11, 0)));
         },
         2,
         {"METHOD:REPLY", "STATUS:TENTATIVE"},
         {}},
        {"a cancellation", [](CalendarItem*) {}, 4 | 8, {"METHOD:CANCEL"}, {"STATUS:"}},
        {"reminder of 90 minutes and priorities",
         [](CalendarItem* c) {
             // 90 minutes are written as -PT1H30M, and the Important priority as PRIORITY:1, where
             // the default is 5.
             c->put_StartTime(Date(DateOf(2025, 1, 15, 10, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 15, 11, 0)));
             c->put_Reminder(90);
             MessageOptions* o = nullptr;
             c->get_Options(&o);
             o->put_Priority(KnMsgPriorityImportant);
             o->Release();
         },
         0,
         {"BEGIN:VALARM", "TRIGGER:-PT1H30M", "ACTION:DISPLAY", "DESCRIPTION:REMINDER", "END:VALARM", "PRIORITY:1"},
         {}},
        {"reminder of a day and a quarter hour",
         [](CalendarItem* c) { c->put_Reminder(1440 + 15); },
         0,
         {"TRIGGER:-P1DT15M"},
         {}},
        {"attendees with role, state and ticket",
         [](CalendarItem* c) {
             // The flags combine an attendance role and a status; with method 0 both are written,
             // as ROLE and PARTSTAT.
             AddAttendee(c, L"bob@example.org", L"Bob", KnAttendanceRequired | KnAttendeeStatusAccepted);
             AddAttendee(c, L"carol@example.org", L"Carol", KnAttendanceOptional | KnAttendeeStatusDeclined);
             Addresses* list = nullptr;
             c->get_Attendees(&list);
             static_cast<CAttendees*>(list)->ItemAt(1);
             // ItemAt(1) is the second attendee. Its two line words are written as X-KNTCKID, each
             // as eight hex digits: 0x12 and 0xAB become "00000012 000000AB".
             CAttendee* carol = static_cast<CAttendee*>(static_cast<CAttendees*>(list)->ItemAt(1));
             carol->SetLineWords(0x12, 0xAB);
             list->Release();
         },
         0,
         {"ATTENDEE;RSVP=TRUE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Bob\":MAILTO:bob@example.org",
          "ATTENDEE;RSVP=TRUE;ROLE=OPT-PARTICIPANT;PARTSTAT=DECLINED;X-KNTCKID=00000012 000000AB;CN=\"Carol\":MAILTO:"
          "carol@example.org"},
         {}},
        {"attendees of an invitation carry no state",
         [](CalendarItem* c) { AddAttendee(c, L"bob@example.org", L"Bob", KnAttendeeStatusAccepted); },
         1 | 8,
         {"ATTENDEE;RSVP=TRUE;CN=\"Bob\":MAILTO:bob@example.org"},
         {}},
        {"the UID text",
         [](CalendarItem* c) { Own(c)->SetUidText("0000002A 00000007"); },
         1,
         {"UID:0000002A 00000007"},
         {}},
    };
    // Each case writes with its own method and no occurrence. Every output must open with
    // BEGIN:VCALENDAR and close on END:VCALENDAR, with no line end after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CalendarItem* item = NewCalendar();
        c.setUp(item);
        std::string text = Written(item, c.method);
        for (const std::string& line : c.present) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
        for (const std::string& start : c.absent) EXPECT_EQ(LineStarting(text, start), "<none>") << text;
        // 13 is the length of "END:VCALENDAR", so the comparison covers exactly the last line.
        EXPECT_EQ(text.compare(text.size() - 13, 13, "END:VCALENDAR"), 0) << "no line end after the last line";
        EXPECT_EQ(Lines(text).front(), "BEGIN:VCALENDAR");
        item->Release();
    }
}

// Times go to UTC with the offset of the event's own date, so that an event across a daylight-saving
// change keeps its wall-clock time (the tests run in Europe/Berlin).
TEST(ICalendarWriterText, UtcTimesUseTheOffsetOfTheEventsDate)
{
    // Winter 10:00 at +1 is 09:00Z; summer 10:00 at +2 is 08:00Z. Across the change, 22:00 on 25
    // October is still at +2 and gives 20:00Z, while 10:00 on 26 October is at +1 and gives
    // 09:00Z. One offset for both ends would move one of them by an hour.
    struct Case {
        const char* label;
        double start;
        double stop;
        const char* dtstart;
        const char* dtend;
    } cases[] = {
        {"winter", DateOf(2025, 1, 15, 10, 0), DateOf(2025, 1, 15, 11, 30), "DTSTART:20250115T090000Z",
         "DTEND:20250115T103000Z"},
        {"summer", DateOf(2025, 7, 1, 10, 0), DateOf(2025, 7, 1, 11, 30), "DTSTART:20250701T080000Z",
         "DTEND:20250701T093000Z"},
        {"across the change in October", DateOf(2025, 10, 25, 22, 0), DateOf(2025, 10, 26, 10, 0),
         "DTSTART:20251025T200000Z", "DTEND:20251026T090000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CalendarItem* item = NewCalendar();
        item->put_StartTime(Date(c.start));
        item->put_StopTime(Date(c.stop));
        std::string text = Written(item, 0);
        EXPECT_TRUE(HasLine(text, c.dtstart)) << text;
        EXPECT_TRUE(HasLine(text, c.dtend)) << text;
        item->Release();
    }
}

// DTSTAMP is the item's status time, or the time of writing while it has none.
TEST(ICalendarWriterText, TimeStamp)
{
    CalendarItem* item = NewCalendar();
    std::string text = Written(item, 1);
    const std::string stamp = LineStarting(text, "DTSTAMP:");
    ASSERT_NE(stamp, "<none>") << text;
    // While StatusTime is 0, the stamp equals the CREATED value. The year check shows it is the
    // writing time and not a time derived from the empty status time.
    EXPECT_EQ(stamp.substr(8), LineStarting(text, "CREATED:").substr(8)) << text;
    EXPECT_NE(stamp.substr(8, 4), "1969") << text;
    // 12:00 on 1 July in local summer time is 10:00Z.
    Own(item)->Record()->StatusTime = static_cast<uint32_t>(SecondsOf(2025, 7, 1, 12, 0));
    text = Written(item, 1);
    EXPECT_TRUE(HasLine(text, "DTSTAMP:20250701T100000Z")) << text;
    item->Release();
}

// A cancelled occurrence is named in the form of the series' start.
TEST(ICalendarWriterText, CancelledOccurrence)
{
    // The occurrence is passed to the writer as seconds. A timed series names it by zone and local
    // time, and an all-day series by date alone.
    for (bool allDay : {false, true}) {
        SCOPED_TRACE(allDay ? "all day" : "timed");
        CalendarItem* item = NewCalendar();
        item->put_StartTime(Date(DateOf(2025, 3, 1, allDay ? 0 : 9, 0)));
        item->put_StopTime(Date(DateOf(2025, 3, 1, allDay ? 23 : 10, allDay ? 59 : 0)));
        if (allDay) item->put_AllDayEvent(VARIANT_TRUE);
        SetPattern(item, [](RecurrencePattern* p) {
            p->put_RecurrenceType(KnRecursWeekly);
            p->put_Interval(1);
            p->put_DayOfWeekMask(64);
        });
        std::string text = Written(item, 4 | 8, static_cast<uint32_t>(SecondsOf(2025, 3, 8, allDay ? 0 : 9, 0)));
        // Unfolded first, because the TZID parameter can push this property past the fold width.
        const std::string line = LineStarting(Unfolded(text), "RECURRENCE-ID");
        if (allDay) {
            EXPECT_EQ(line, "RECURRENCE-ID;VALUE=DATE:20250308") << text;
        } else {
            // "RECURRENCE-ID;TZID=" is 19 characters, and the last 16 must be ":20250308T090000":
            // local 09:00, not UTC.
            EXPECT_EQ(line.substr(0, 19), "RECURRENCE-ID;TZID=") << text;
            EXPECT_EQ(line.substr(line.size() - 16), ":20250308T090000") << text;
        }
        item->Release();
    }
}

TEST(ICalendarWriterText, ExportWritesAFile)
{
    CalendarItem* item = NewCalendar();
    PutText(item, &CalendarItem::put_Subject, L"Export");
    std::string path = TempPath("calexport.ics");
    // The export returns 1 after writing a PUBLISH calendar, and 0 when the file cannot be created
    // at the path.
    EXPECT_EQ(KNVCalendarFromCalendarItem(item, path.c_str()), 1);
    std::string text = ReadFile(path);
    EXPECT_TRUE(HasLine(text, "SUMMARY:Export")) << text;
    EXPECT_TRUE(HasLine(text, "METHOD:PUBLISH")) << text;
    DeleteFileA(path.c_str());
    EXPECT_EQ(KNVCalendarFromCalendarItem(item, "Z:\\no\\such\\folder\\x.ics"), 0);
    item->Release();
}

// ---------------------------------------------------------------------------------------------------
// Reader

TEST(ICalendarReader, FirstLine)
{
    // The first line must read BEGIN:VCALENDAR in any letter case. LF-only files pass, but
    // trailing blanks, an empty file or another object give 0.
    struct Case {
        const char* label;
        std::string text;
        int expected;
    } cases[] = {
        {"upper case", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", 1},
        {"lower case is accepted", "begin:vcalendar\nEND:VCALENDAR\n", 1},
        {"trailing blanks are not", "BEGIN:VCALENDAR  \r\nEND:VCALENDAR\r\n", 0},
        {"empty file", "", 0},
        {"another object", "BEGIN:VCARD\r\nEND:VCARD\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CalendarItem* item = NewCalendar();
        EXPECT_EQ(ReadText(item, c.text), c.expected);
        item->Release();
    }
    CalendarItem* item = NewCalendar();
    // A file that does not exist gives 0 as well.
    EXPECT_EQ(KNCalendarItemFromVCalendar("Z:\\no\\such\\file.ics", item), 0);
    item->Release();
}

TEST(ICalendarReader, Properties)
{
    // Each case's lines go inside one event through Calendar, and every read must return 1, even
    // when a line stops the reading.
    struct Case {
        const char* label;
        std::string lines;
        std::function<void(CalendarItem*)> check;
    } cases[] = {
        {"all-day dates end at 23:59 of the first day",
         "DTSTART;VALUE=DATE:20240101\r\nDTEND;VALUE=DATE:20240102\r\n",
         [](CalendarItem* c) {
             // DTEND on 2 January is exclusive, so the stop lands at 23:59 on 1 January and the
             // all-day flag is set.
             VARIANT v;
             c->get_StartTime(&v);
             EXPECT_EQ(V_DATE(&v), DateOf(2024, 1, 1));
             c->get_StopTime(&v);
             EXPECT_EQ(Word(*Own(c)->Record(), 416), static_cast<uint32_t>(SecondsOf(2024, 1, 1, 23, 59)));
             VARIANT_BOOL allDay = VARIANT_FALSE;
             c->get_AllDayEvent(&allDay);
             EXPECT_EQ(allDay, VARIANT_TRUE);
         }},
        {"UTC times in winter and summer become local times of their date",
         "DTSTART:20240101T090000Z\r\nDTEND:20240701T090000Z\r\n",
         [](CalendarItem* c) {
             // 09:00Z in January is 10:00 at +1, and 09:00Z in July is 11:00 at +2; each time
             // takes the offset of its own date.
             EXPECT_EQ(Word(*Own(c)->Record(), 26), static_cast<uint32_t>(SecondsOf(2024, 1, 1, 10, 0)));
             EXPECT_EQ(Word(*Own(c)->Record(), 416), static_cast<uint32_t>(SecondsOf(2024, 7, 1, 11, 0)));
         }},
        {"a zone name is read as local time",
         "DTSTART;TZID=\"W. Europe: Standard Time\":20240301T083000\r\n",
         [](CalendarItem* c) {
             // The quoted TZID with a colon inside is taken whole, and 08:30 is kept as local
             // time.
             EXPECT_EQ(Word(*Own(c)->Record(), 26), static_cast<uint32_t>(SecondsOf(2024, 3, 1, 8, 30)));
         }},
        {"a zone of the system's list, without a definition in the calendar",
         "DTSTART;TZID=Eastern Standard Time:20250320T090000\r\n",
         [](CalendarItem* c) {
             // 9:00 in New York after its change to summer time, 14:00 in Berlin before Europe's.
             EXPECT_EQ(Word(*Own(c)->Record(), 26), static_cast<uint32_t>(SecondsOf(2025, 3, 20, 14, 0)));
         }},
        {"a zone that the calendar defines (after the event) wins over the system's of that name",
         "DTSTART;TZID=\"Eastern Standard Time\":20250715T090000\r\nEND:VEVENT\r\n"
         "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
         "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n",
         [](CalendarItem* c) {
             // The zone defined in the file gives +05:30 all year, so 09:00 there is 03:30 UTC,
             // which is 05:30 in local summer time; the system zone of that name would give 15:00.
             EXPECT_EQ(Word(*Own(c)->Record(), 26), static_cast<uint32_t>(SecondsOf(2025, 7, 15, 5, 30)));
         }},
        {"an unreadable DTSTART ends the reading",
         "SUMMARY:before\r\nDTSTART:garbage\r\nLOCATION:after\r\n",
         [](CalendarItem* c) {
             // The read stops at the unreadable DTSTART yet reports success: the subject before it
             // is kept and the location after it is never read.
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Subject), L"before");
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Location), L"");
         }},
        {"summary unescaped, with a folded line",
         "SUMMARY:Meeting\\, room 3\\nfl\r\n oor 2\r\n",
         [](CalendarItem* c) {
             // \, becomes a comma, \n becomes CR LF, and the fold joins "fl" and "oor".
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Subject), L"Meeting, room 3\r\nfloor 2");
         }},
        {"UTF-8 location and description",
         "LOCATION:B\xC3\xBCro \xE2\x82\xAC\r\nDESCRIPTION:Gr\xC3\xBC\xC3\x9F" "e\\;\r\n",
         [](CalendarItem* c) {
             // UTF-8 bytes are decoded into wide characters, and \; loses its backslash.
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Location), L"B\u00FCro \u20AC");
             EXPECT_EQ(BodyOf(c), L"Gr\u00FC\u00DFe;");
         }},
        {"trigger of an alarm; the alarm's description is not the body",
         "DESCRIPTION:Body\r\nBEGIN:VALARM\r\nTRIGGER:-PT1H30M\r\nDESCRIPTION:REMINDER\r\nEND:VALARM\r\n",
         [](CalendarItem* c) {
             // The alarm's -PT1H30M becomes 90 minutes; the DESCRIPTION inside VALARM does not
             // replace the event's body.
             LONG r = 0;
             c->get_Reminder(&r);
             EXPECT_EQ(r, 90);
             EXPECT_EQ(BodyOf(c), L"Body");
         }},
        {"a trigger at a date sets nothing",
         "BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME:20240101T080000Z\r\nEND:VALARM\r\n",
         [](CalendarItem* c) {
             // An absolute trigger cannot be turned into minutes before the start, so the reminder
             // stays -1.
             LONG r = 0;
             c->get_Reminder(&r);
             EXPECT_EQ(r, -1);
         }},
        {"second Tuesday monthly",
         "RRULE:FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2\r\n",
         [](CalendarItem* c) {
             // BYSETPOS=2 becomes instance 1 since instances count from 0, and TU becomes day 2.
             PatternFacts p = PatternOf(c);
             EXPECT_EQ(p.type, KnRecursMonthly);
             EXPECT_EQ(p.subType, KnRecursFixed);
             EXPECT_EQ(p.instance, 1);
             EXPECT_EQ(p.dayOfWeek, 2);
         }},
        {"last weekend day monthly",
         "RRULE:FREQ=MONTHLY;BYDAY=SU,SA;BYSETPOS=-1\r\n",
         [](CalendarItem* c) {
             // BYSETPOS=-1 maps back to instance 4, the value the writer turns into -1.
             PatternFacts p = PatternOf(c);
             EXPECT_EQ(p.instance, 4);
             EXPECT_EQ(p.dayOfWeek, 9);
         }},
        {"weekly with interval, days and end",
         "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20241231T000000Z\r\n",
         [](CalendarItem* c) {
             // MO and WE give mask 2|8 = 10. The end date is compared as a whole day; the cast to
             // long drops the time of day.
             PatternFacts p = PatternOf(c);
             EXPECT_EQ(p.type, KnRecursWeekly);
             EXPECT_EQ(p.interval, 2);
             EXPECT_EQ(p.mask, 10);
             RecurrencePattern* pattern = nullptr;
             c->get_RecurrencePattern(&pattern);
             VARIANT end;
             VariantInit(&end);
             pattern->get_EndDate(&end);
             EXPECT_EQ(static_cast<long>(V_DATE(&end)), static_cast<long>(DateOf(2024, 12, 31)));
             KnRecurrenceEndFormat format = KnRecursNoEndDate;
             pattern->get_EndFormat(&format);
             EXPECT_EQ(format, KnRecursEndDate);
             pattern->Release();
         }},
        {"a count",
         "DTSTART:20250106T080000Z\r\nRRULE:FREQ=DAILY;INTERVAL=2;COUNT=7\r\n",
         [](CalendarItem* c) { EXPECT_EQ(EndOf(c), "after 7"); }},
        {"UNTIL at the last occurrence, in summer time",
         "DTSTART:20250602T070000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250630T070000Z\r\n",
         [](CalendarItem* c) { EXPECT_EQ(EndOf(c), "on 2025-06-30 00:00"); }},
        {"UNTIL at UTC midnight ends the day before the local morning; the rule may come first",
         "RRULE:FREQ=DAILY;UNTIL=20250630T000000Z\r\nDTSTART:20250602T070000Z\r\n",
         [](CalendarItem* c) { EXPECT_EQ(EndOf(c), "on 2025-06-29 00:00"); }},
        {"UNTIL late in a winter evening",
         "DTSTART:20250106T210000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250110T213000Z\r\n",
         [](CalendarItem* c) { EXPECT_EQ(EndOf(c), "on 2025-01-10 00:00"); }},
        {"a date-only UNTIL is the end date",
         "DTSTART;VALUE=DATE:20250601\r\nDTEND;VALUE=DATE:20250602\r\nRRULE:FREQ=WEEKLY;BYDAY=SU;UNTIL=20250629\r\n",
         [](CalendarItem* c) { EXPECT_EQ(EndOf(c), "on 2025-06-29 00:00"); }},
        {"yearly on a day of a month",
         "RRULE:FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15\r\n",
         [](CalendarItem* c) {
             // Months count from 0, so BYMONTH=3 gives month 2; BYMONTHDAY gives day of month 15
             // with the variable subtype.
             PatternFacts p = PatternOf(c);
             EXPECT_EQ(p.type, KnRecursYearly);
             EXPECT_EQ(p.subType, KnRecursVariable);
             EXPECT_EQ(p.month, 2);
             EXPECT_EQ(p.dayOfMonth, 15);
         }},
        {"an attendee without parameters adds nothing; one with them is added",
         "ATTENDEE:MAILTO:a@example.org\r\n"
         "ATTENDEE;CN=\"B\";ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:MAILTO:b@example.org\r\n",
         [](CalendarItem* c) {
             // An ATTENDEE line without parameters adds no attendee; the one with parameters comes
             // in with its role and status in the flags.
             std::vector<AttendeeFacts> expected = {
                 {L"b@example.org", L"B", KnAttendanceOptional | KnAttendeeStatusAccepted}};
             EXPECT_EQ(AttendeesOf(c), expected);
         }},
        {"a name without quotes ends at the next parameter",
         "ATTENDEE;CN=Carol;ROLE=OPT-PARTICIPANT:MAILTO:carol@example.org\r\n",
         [](CalendarItem* c) {
             // Without quotes, the name ends at the next semicolon, so ROLE is still read.
             std::vector<AttendeeFacts> expected = {{L"carol@example.org", L"Carol", KnAttendanceOptional}};
             EXPECT_EQ(AttendeesOf(c), expected);
         }},
        {"a fold takes out the line end and one blank, nothing else",
         "SUMMARY:eins \r\n zwei\r\nLOCATION:Ha\r\n\tus\r\n",
         [](CalendarItem* c) {
             // The blank before CR LF stays part of the value, while one leading blank or tab of
             // the continuation is removed: "eins " + "zwei" and "Ha" + "us".
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Subject), L"eins zwei");
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Location), L"Haus");
         }},
        {"bare BEGIN and END lines are passed over",
         "END\r\nBEGIN\r\nSUMMARY:still read\r\n",
         [](CalendarItem* c) {
             // A bare BEGIN or END line is passed over instead of ending the event.
             EXPECT_EQ(TextOf(c, &CalendarItem::get_Subject), L"still read");
         }},
        {"UID and time stamp",
         "UID: 0000002A 00000007 \r\nDTSTAMP:20240101T120000Z\r\n",
         [](CalendarItem* c) {
             // Blanks around the UID are trimmed. DTSTAMP 12:00Z becomes StatusTime 13:00 local, a
             // January date at +1.
             EXPECT_EQ(Own(c)->UidText(), "0000002A 00000007");
             EXPECT_EQ(Own(c)->Record()->StatusTime, static_cast<uint32_t>(SecondsOf(2024, 1, 1, 13, 0)));
         }},
    };
    // Among the UNTIL cases, 07:00Z on 30 June is the last start and gives that day. 00:00Z on 30
    // June is 02:00 local, before that day's 09:00 start, so the end is 29 June, even with the
    // rule read before DTSTART. 21:30Z on 10 January is 22:30, after the 22:00 start, so 10
    // January counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CalendarItem* item = NewCalendar();
        EXPECT_EQ(ReadText(item, Calendar(c.lines)), 1);
        c.check(item);
        item->Release();
    }
}

TEST(ICalendarReader, Priority)
{
    // PRIORITY 1 reads as important and 9 as low; 5 and an unreadable value both read as normal.
    struct Case {
        const char* line;
        KnMessagePriority expected;
    } cases[] = {{"PRIORITY:1", KnMsgPriorityImportant},
                 {"PRIORITY:9", KnMsgPriorityLow},
                 {"PRIORITY:5", KnMsgPriorityNormal},
                 {"PRIORITY:x", KnMsgPriorityNormal}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CalendarItem* item = NewCalendar();
        ReadText(item, Calendar(std::string(c.line) + "\r\n"));
        MessageOptions* o = nullptr;
        ASSERT_EQ(item->get_Options(&o), S_OK);
        KnMessagePriority p = static_cast<KnMessagePriority>(-1);
        o->get_Priority(&p);
        EXPECT_EQ(p, c.expected);
        o->Release();
        item->Release();
    }
}

// What the writer writes, the reader reads back the same.
TEST(ICalendarReader, ReadsWhatTheWriterWrote)
{
    // The subject's colon, comma and euro sign test escaping and UTF-8, and a body of 219
    // characters forces folds. Everything must come back through the reader unchanged.
    CalendarItem* item = NewCalendar();
    item->put_StartTime(Date(DateOf(2025, 7, 1, 10, 0)));
    item->put_StopTime(Date(DateOf(2025, 7, 1, 11, 30)));
    PutText(item, &CalendarItem::put_Subject, L"Planung: Q3, \u20AC");
    PutText(item, &CalendarItem::put_Location, L"Raum 3");
    PutBody(item, std::wstring(L"Lange Beschreibung ") .append(200, L'z').c_str());
    item->put_Reminder(15);
    AddAttendee(item, L"bob@example.org", L"Bob M\u00FCller", KnAttendanceRequired | KnAttendeeStatusTentative);
    std::string text = Written(item, 0);
    CalendarItem* back = NewCalendar();
    ASSERT_EQ(ReadText(back, text), 1);
    // Start and stop are compared as raw seconds, so any change of offset on the way would show.
    for (int offset : {26, 416}) EXPECT_EQ(Word(*Own(back)->Record(), offset), Word(*Own(item)->Record(), offset));
    BSTR a = nullptr, b = nullptr;
    item->get_Subject(&a);
    back->get_Subject(&b);
    EXPECT_EQ(Text(a), Text(b));
    item->get_Location(&a);
    back->get_Location(&b);
    EXPECT_EQ(Text(a), Text(b));
    EXPECT_EQ(BodyOf(item), BodyOf(back));
    LONG r = 0;
    back->get_Reminder(&r);
    EXPECT_EQ(r, 15);
    EXPECT_EQ(AttendeesOf(back), AttendeesOf(item));
    item->Release();
    back->Release();
}

// ---------------------------------------------------------------------------------------------------
// Against the embedded server

namespace {

CalendarItem* AsCalendar(IUnknown* item) { return QueryAs<CalendarItem>(item); }

} // namespace

// SetUp calls AccountTest::SetUp directly, then gives user 1 a mail address before logging on with
// the "termine" folder, so later calls to get_User see a non-empty address.
class CalendarItemTest : public ItemFolderTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        SetUserData(1, "MailAddress", "alice@example.org");
        LogOnWithFolder("termine");
    }

    // The folder makes the item; QueryAs adds its own reference, so the MessageItem reference is
    // released. NewAppointment returns null when either step fails.
    CalendarItem* NewAppointment(const wchar_t* subject)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ(m_folder->NewItem(KnCalendarItem, &made), S_OK);
        CalendarItem* item = AsCalendar(made);
        if (made) made->Release();
        if (item && subject) PutText(item, &CalendarItem::put_Subject, subject);
        return item;
    }

    // Loads a stored entry by its number; the second value, Long(34), is passed as it stands.
    CalendarItem* Entry(int number)
    {
        MessageItem* item = nullptr;
        EXPECT_EQ(m_folder->ItemFromID(Long(number), Long(34), &item), S_OK);
        CalendarItem* c = AsCalendar(item);
        if (item) item->Release();
        return c;
    }

    // Entries reads the folder's archive.dat; Spool reads the share's SPOOL archive, where
    // outgoing invitations and answers land.
    std::vector<SendRec> Entries() { return Records(m_path + "\\archive.dat"); }
    std::vector<SendRec> Spool() { return Records(ShareRoot() + "SPOOL\\archive.dat"); }
    // Spool files are named by the record's QID as eight upper-case hex digits, followed by the
    // given extension.
    std::string SpoolFile(const SendRec& r, const char* extension)
    {
        char name[32];
        snprintf(name, sizeof name, "%08X", r.QID);
        return ReadFile(ShareRoot() + "SPOOL\\" + name + extension);
    }
    std::string PropertyText(const std::string& base, uint32_t id)
    {
        PropertyHandle* h = KNOpenProperty(base.c_str(), kPropOpenRead);
        if (!h) return "<no file>";
        std::string text(1 << 16, '\0');
        int cursor = 0;
        int n = KNReadProperty(h, id, &text[0], static_cast<int>(text.size()), &cursor, 0);
        KNCloseProperty(h, 0);
        if (n <= 0) return "<none>";
        text.resize(strlen(text.c_str()));
        return text;
    }
};

TEST_F(CalendarItemTest, SaveAndReadBackEveryField)
{
    // Every field is set before a single Save, so that the one entry can be checked both raw and
    // through a fresh load.
    CalendarItem* item = NewAppointment(L"Besprechung \u20AC");
    ASSERT_NE(item, nullptr);
    const int32_t start = SecondsOf(2025, 3, 10, 9, 0), stop = SecondsOf(2025, 3, 10, 10, 30);
    ASSERT_EQ(item->put_StartTime(Date(DateOf(start))), S_OK);
    ASSERT_EQ(item->put_StopTime(Date(DateOf(stop))), S_OK);
    PutText(item, &CalendarItem::put_Location, L"Raum 3");
    item->put_Reminder(15);
    item->put_ShowAs(KnShowAsTentative);
    item->put_Private(VARIANT_TRUE);
    item->put_Symbol(4);
    item->put_LabelIndex(6);
    item->put_AllDayEventNoWorkDay(VARIANT_TRUE);
    PutBody(item, L"Tagesordnung");
    AddAttendee(item, L"bob@example.org", L"Bob", KnAttendanceRequired);
    SetPattern(item, [](RecurrencePattern* p) {
        p->put_RecurrenceType(KnRecursWeekly);
        p->put_Interval(1);
        p->put_DayOfWeekMask(2);
    });
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    VARIANT id;
    item->get__ID(&id);
    // After Save, the item takes the new entry's number; the first entry in an empty folder is 0.
    EXPECT_EQ(V_I4(&id), 0) << "the item takes the new entry's number";
    item->Release();

    ASSERT_EQ(Entries().size(), 1u);
    const SendRec r = Entries()[0];
    // 0x10000000 is the appointment bit and 0x08000000 the no-working-day bit set above.
    EXPECT_EQ(r.Flags & 0x18000000u, 0x18000000u) << "an appointment, no working day";
    EXPECT_EQ(Word(r, 26), static_cast<uint32_t>(start));
    EXPECT_EQ(Word(r, 416), static_cast<uint32_t>(stop));
    EXPECT_EQ(Byte(r, 425), 4);
    EXPECT_EQ(Byte(r, 111), 6);
    // Bit 0x10 of byte 406 lies in the nibble that ClearRecurrence clears; the weekly pattern set
    // it.
    EXPECT_EQ(Byte(r, 406) & 0x10, 0x10);
    EXPECT_NE(r.FlagsEx & 0x400000u, 0u) << "the entry has attendees";

    CalendarItem* back = Entry(0);
    ASSERT_NE(back, nullptr);
    KnItemTypes type = KnUnknownItem;
    back->get_Type(&type);
    EXPECT_EQ(type, KnCalendarItem);
    BSTR text = nullptr;
    back->get_Subject(&text);
    EXPECT_EQ(Text(text), L"Besprechung \u20AC");
    back->get_Location(&text);
    EXPECT_EQ(Text(text), L"Raum 3");
    EXPECT_EQ(BodyOf(back), L"Tagesordnung");
    LONG value = 0;
    back->get_Reminder(&value);
    EXPECT_EQ(value, 15);
    KnShowAsType show = KnShowAsBusy;
    back->get_ShowAs(&show);
    EXPECT_EQ(show, KnShowAsTentative);
    VARIANT_BOOL flag = VARIANT_FALSE;
    back->get_Private(&flag);
    EXPECT_EQ(flag, VARIANT_TRUE);
    PatternFacts p = PatternOf(back);
    EXPECT_EQ(p.type, KnRecursWeekly);
    EXPECT_EQ(p.mask, 2);
    std::vector<AttendeeFacts> attendees = {{L"bob@example.org", L"Bob", KnAttendanceRequired}};
    EXPECT_EQ(AttendeesOf(back), attendees);
    // The entry keeps the appointment as iCalendar text too.
    std::string base = GetSendRecString(const_cast<SendRec*>(&r), kSRFileName);
    // The record's file name needs LocalizePath before property calls can open it.
    char local[MAX_PATH];
    Object()->LocalizePath(base.c_str(), local);
    std::string ics = PropertyText(local, kPropCalendarText);
    EXPECT_TRUE(HasLine(ics, "SUMMARY:Besprechung \xE2\x82\xAC")) << ics;
    EXPECT_TRUE(HasLine(ics, "METHOD:PUBLISH")) << ics;

    // Changing the entry rewrites it in place.
    back->put_Symbol(9);
    // Changes the symbol and drops the series on the loaded entry; the save below must overwrite
    // that entry rather than add one.
    back->ClearRecurrence();
    ASSERT_EQ(back->Save(Missing(), Missing()), S_OK);
    back->Release();
    ASSERT_EQ(Entries().size(), 1u) << "no second entry";
    EXPECT_EQ(Byte(Entries()[0], 425), 9);
    EXPECT_EQ(Byte(Entries()[0], 406) & 0x10, 0);
}

TEST_F(CalendarItemTest, SaveWithoutArchiveGoesToTheCalendar)
{
    // The item has the account but no folder, so Save puts it in the account's personal calendar
    // archive.
    CalendarItem* item = NewCalendar(Object());
    PutText(item, &CalendarItem::put_Subject, L"ohne Archiv");
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    item->Release();
    Archive* calendar = nullptr;
    ASSERT_EQ(m_account->GetSpecialArchive(KnArchivePersonalCalendar, &calendar), S_OK);
    CArchive* folder = OwnObject<CArchive>(calendar);
    std::vector<SendRec> records = Records(std::string(folder->Path()) + "\\archive.dat");
    // The archive path is localized before reading its records.
    char local[MAX_PATH];
    Object()->LocalizePath((std::string(folder->Path()) + "\\archive.dat").c_str(), local);
    records = Records(local);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(GetSendRecString(&records[0], kSRSubject), "ohne Archiv");
    calendar->Release();
}

// Invite writes one invitation per attendee but the user; a second invitation is an update, a
// cancellation has its own notification byte.
TEST_F(CalendarItemTest, InvitationsPerAttendee)
{
    // Three attendees; the last one carries the user's own mail address, which Invite passes over.
    CalendarItem* item = NewAppointment(L"Planung");
    ASSERT_NE(item, nullptr);
    item->put_StartTime(Date(DateOf(2025, 3, 10, 9, 0)));
    item->put_StopTime(Date(DateOf(2025, 3, 10, 10, 0)));
    PutText(item, &CalendarItem::put_Location, L"Raum 3");
    item->put_Reminder(30);
    AddAttendee(item, L"ext1@example.org", L"Erste");
    AddAttendee(item, L"ext2@example.org", L"Zweite");
    User* user = nullptr;
    ASSERT_EQ(m_account->get_User(&user), S_OK);
    BSTR mine = nullptr;
    user->get_MailAddress(&mine);
    user->Release();
    ASSERT_GT(SysStringLen(mine), 0u);
    AddAttendee(item, mine, L"ich");
    SysFreeString(mine);

    // The spool size before Invite, so only Invite's own additions are counted.
    const size_t before = Spool().size();
    ASSERT_EQ(item->Invite(Missing()), S_OK);
    std::vector<SendRec> spool = Spool();
    ASSERT_EQ(spool.size(), before + 2) << "two invitations, none to the user";
    for (size_t i = before; i < spool.size(); ++i) {
        SCOPED_TRACE(i);
        // Byte 47 is 0x01, an invitation, and offset 100 carries the start from offset 26, the
        // place a received invitation reads it from.
        EXPECT_EQ(Byte(spool[i], 47), 0x01) << "an invitation";
        EXPECT_EQ(spool[i].Flags & 0x10000000u, 0x10000000u);
        EXPECT_EQ(Word(spool[i], 100), Word(*Own(item)->Record(), 26));
        EXPECT_STREQ(GetSendRecString(&spool[i], kSRLocation), "Raum 3");
        std::string base = ShareRoot() + "SPOOL\\";
        char name[16];
        snprintf(name, sizeof name, "%08X", spool[i].QID);
        std::string ics = PropertyText(base + name, kPropCalendarText);
        EXPECT_TRUE(HasLine(ics, "METHOD:REQUEST")) << ics;
        // Attendee lines in a REQUEST carry no PARTSTAT, and the UID line must not be empty.
        EXPECT_EQ(LineStarting(ics, "ATTENDEE").find("PARTSTAT"), std::string::npos) << ics;
        EXPECT_NE(LineStarting(ics, "UID:"), "UID:") << ics;
    }
    EXPECT_EQ(Entries().size(), 1u);
    // Invite also saved the organiser's entry, with byte 48 bit 0 set.
    EXPECT_EQ(Byte(Entries()[0], 48) & 1, 1) << "the organiser's invitation";
    // Only the invited attendees, those whose address starts with "ext", get flag 0x8000; the
    // user's own entry does not.
    for (const AttendeeFacts& a : AttendeesOf(item))
        EXPECT_EQ(a.flags & 0x8000, a.address.compare(0, 3, L"ext") == 0 ? 0x8000 : 0) << "invited: " << a.address;

    // Again: updates.
    ASSERT_EQ(item->Invite(Missing()), S_OK);
    spool = Spool();
    ASSERT_EQ(spool.size(), before + 4);
    // 0x11 is kind 1 with state 4: both second invitations are updates.
    EXPECT_EQ(Byte(spool[before + 2], 47), 0x11);
    EXPECT_EQ(Byte(spool[before + 3], 47), 0x11);

    // Cancellation.
    VARIANT result;
    VariantInit(&result);
    // Command 8 with true sends the cancellations: 0x15 is kind 1 with state 5.
    ASSERT_EQ(item->ExecCommand(8, Bool(true), Missing(), &result), S_OK);
    spool = Spool();
    ASSERT_EQ(spool.size(), before + 6);
    EXPECT_EQ(Byte(spool[before + 4], 47), 0x15);
    std::string base = ShareRoot() + "SPOOL\\";
    char name[16];
    snprintf(name, sizeof name, "%08X", spool[before + 4].QID);
    EXPECT_TRUE(HasLine(PropertyText(base + name, kPropCalendarText), "METHOD:CANCEL"));
    item->Release();
}

// An invitation to a user of the share arrives in the user's inbox as an appointment that can be
// answered; declining sends no answer request to the server.
TEST_F(CalendarItemTest, InvitationToBobAndDecline)
{
    CalendarItem* item = NewAppointment(L"Abstimmung");
    ASSERT_NE(item, nullptr);
    item->put_StartTime(Date(DateOf(2025, 4, 2, 14, 0)));
    item->put_StopTime(Date(DateOf(2025, 4, 2, 15, 0)));
    // The attendee is given by a share user's name, not an address, and the invitation goes
    // straight into user 2's inbox archive.
    AddAttendee(item, L"bob", L"Bob");
    ASSERT_EQ(item->Invite(Missing()), S_OK);
    item->Release();
    std::vector<SendRec> inbox = Records(ShareRoot() + "ARCHIVE\\user\\00000002\\in\\archive.dat");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(inbox[0].Flags & 0x10000000u, 0x10000000u);
    // The received entry leaves offset 26 empty and carries the start at offset 100.
    EXPECT_EQ(Word(inbox[0], 26), 0u);
    EXPECT_EQ(Word(inbox[0], 100), static_cast<uint32_t>(SecondsOf(2025, 4, 2, 14, 0)));

    // Declining: the answer is a job; no calendar request of mode 1.
    CalendarItem* received = NewCalendar(Object());
    SendRec record = inbox[0];
    Own(received)->SetEntryRecord(record, -1);
    ClearLog();
    ASSERT_EQ(received->Answer(KnCalDeclined), S_OK);
    // State 2 with kind 2 is the declined answer that the getter reports.
    EXPECT_EQ((Own(received)->RecordByte(47) >> 2) & 0x0F, 2);
    EXPECT_EQ(Own(received)->RecordByte(47) & 3, 2);
    KnCalNotificationType note = KnCalNoNotification;
    received->get_NotificationType(&note);
    EXPECT_EQ(note, KnCalNotificationDeclined);
    // The server log must lack the request that an accepting answer sends, as the later acceptance
    // test shows.
    EXPECT_EQ(ReadLog().find("code=36 sub=410"), std::string::npos) << ReadLog();
    received->Release();
}

// The job save hands in a job and reports what finishing it gave.
TEST_F(CalendarItemTest, SaveCalendarItemJob)
{
    CalendarItem* item = NewAppointment(L"per Job");
    ASSERT_NE(item, nullptr);
    item->put_StartTime(Date(DateOf(2025, 5, 5, 8, 0)));
    item->put_StopTime(Date(DateOf(2025, 5, 5, 9, 0)));
    item->put_Reminder(10);
    // The VARIANT holds the folder without taking a reference of its own, so it is never cleared.
    VARIANT target;
    V_VT(&target) = VT_DISPATCH;
    V_DISPATCH(&target) = static_cast<Archive*>(m_folder);
    char path[MAX_PATH] = {};
    // A successful job save writes a non-empty path into the buffer.
    ASSERT_EQ(KNSaveCalendarItemSpecial(item, path, target, Missing()), S_OK);
    EXPECT_NE(path[0], 0);
    std::vector<SendRec> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(GetSendRecString(&entries[0], kSRSubject), "per Job");
    EXPECT_EQ(Word(entries[0], 26), static_cast<uint32_t>(SecondsOf(2025, 5, 5, 8, 0)));
    // Reminder 10 with bit 31 set: 0x8000000A under the reminder mask.
    EXPECT_EQ(Word(entries[0], 92) & 0x800FFFFFu, 0x8000000Au);
    EXPECT_EQ(entries[0].Flags & 0x10000000u, 0x10000000u);

    // A job that cannot be finished is no saved entry.
    g_jobPropertyOpener = FailingOpener;
    EXPECT_EQ(KNSaveCalendarItemSpecial(item, nullptr, target, Missing()), E_FAIL);
    g_jobPropertyOpener = KNOpenProperty;
    EXPECT_EQ(Entries().size(), 1u);

    // An archive that takes no new entries: E_FAIL, nothing handed in.
    CArchive* refusing = new CArchive(nullptr, Object(), m_folder->Path(), 1, -1);
    refusing->AddRef();
    V_DISPATCH(&target) = static_cast<Archive*>(refusing);
    EXPECT_EQ(KNSaveCalendarItemSpecial(item, nullptr, target, Missing()), E_FAIL);
    refusing->Release();
    item->Release();
}

// ---------------------------------------------------------------------------------------------------
// Reference cases for check_icalendar.py: the writer's invitations for python3-icalendar to parse, and
// a file that python3-icalendar made for the reader.

namespace {

// Two passes. With length -1 the count includes the NUL, which resize then trims. When n is 0 or
// less, the buffer is a single byte and the result is empty.
std::string Utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Seconds to local "YYYY-MM-DD HH:MM", or "?" when the conversion fails.
std::string LocalText(uint32_t seconds)
{
    double date = DateOf(static_cast<int32_t>(seconds));
    DateParts p;
    if (!OleDateToParts(date, &p)) return "?";
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", p.year + 1900, p.month, p.day, p.hour, p.minute);
    return text;
}

} // namespace

// Skipped unless the variable names an output folder. Each case writes <name>.ics with method 1|8
// and no occurrence, for the script to parse.
TEST(ICalendarReference, Write)
{
    const char* dir = getenv("ICALENDAR_REFERENCE_DIR");
    if (!dir) GTEST_SKIP() << "run by check_icalendar.py";
    struct Case {
        const char* name;
        std::function<void(CalendarItem*)> setUp;
    } cases[] = {
        {"single",
         [](CalendarItem* c) {
             PutText(c, &CalendarItem::put_Subject, L"Planung Q3, Raum \u00C4");
             PutText(c, &CalendarItem::put_Location, L"Haus 2; Raum 3");
             PutBody(c, (L"Agenda:\r\n1. Zahlen\r\n2. " + std::wstring(120, L'z')).c_str());
             c->put_StartTime(Date(DateOf(2025, 7, 1, 10, 0)));
             c->put_StopTime(Date(DateOf(2025, 7, 1, 11, 30)));
             c->put_Reminder(90);
             AddAttendee(c, L"bob@example.org", L"Bob M\u00FCller", KnAttendanceRequired);
             AddAttendee(c, L"carol@example.org", L"Carol", KnAttendanceOptional);
             // A fixed UID keeps the files the same from run to run.
             Own(c)->SetUidText("0000002A 00000007");
         }},
        {"winter",
         [](CalendarItem* c) {
             PutText(c, &CalendarItem::put_Subject, L"Winter");
             c->put_StartTime(Date(DateOf(2025, 1, 15, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 15, 9, 45)));
             c->put_Reminder(15);
             AddAttendee(c, L"dave@example.org", L"Dave", KnAttendanceResource);
             Own(c)->SetUidText("0000002B 00000008");
         }},
        {"allday",
         [](CalendarItem* c) {
             PutText(c, &CalendarItem::put_Subject, L"Betriebsausflug");
             c->put_StartTime(Date(DateOf(2025, 3, 1)));
             c->put_StopTime(Date(DateOf(2025, 3, 1, 23, 59)));
             c->put_AllDayEvent(VARIANT_TRUE);
             Own(c)->SetUidText("0000002C 00000009");
         }},
        {"weekly",
         [](CalendarItem* c) {
             PutText(c, &CalendarItem::put_Subject, L"Jour fixe");
             c->put_StartTime(Date(DateOf(2025, 1, 6, 9, 0)));
             c->put_StopTime(Date(DateOf(2025, 1, 6, 9, 30)));
             c->put_Reminder(10);
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursWeekly);
                 p->put_Interval(2);
                 p->put_DayOfWeekMask(2 | 8);
                 p->put_EndDate(Date(DateOf(2025, 6, 30)));
             });
             AddAttendee(c, L"bob@example.org", L"Bob M\u00FCller", KnAttendanceRequired);
             Own(c)->SetUidText("0000002D 0000000A");
         }},
        {"monthly",
         [](CalendarItem* c) {
             PutText(c, &CalendarItem::put_Subject, L"Monatsabschluss");
             c->put_StartTime(Date(DateOf(2025, 7, 8, 14, 0)));
             c->put_StopTime(Date(DateOf(2025, 7, 8, 15, 0)));
             SetPattern(c, [](RecurrencePattern* p) {
                 p->put_RecurrenceType(KnRecursMonthly);
                 p->put_RecurrenceSubType(KnRecursFixed);
                 p->put_Interval(1);
                 p->put_DayOfWeek(2);
                 p->put_Instance(1);
             });
             Own(c)->SetUidText("0000002E 0000000B");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarItem* item = NewCalendar();
        c.setUp(item);
        std::string path = std::string(dir) + "\\" + c.name + ".ics";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ICalendarWriter(Own(item), f, 1 | 8, 0);
        fclose(f);
        item->Release();
    }
}

// Reads the two files the script made and writes key-value lines to read.txt for it to compare.
TEST(ICalendarReference, Read)
{
    const char* dir = getenv("ICALENDAR_REFERENCE_DIR");
    if (!dir) GTEST_SKIP() << "run by check_icalendar.py";
    std::ofstream out(std::string(dir) + "\\read.txt", std::ios::binary);
    for (const char* name : {"made", "made_allday"}) {
        CalendarItem* item = NewCalendar();
        ASSERT_EQ(KNCalendarItemFromVCalendar((std::string(dir) + "\\" + name + ".ics").c_str(), item), 1);
        const SendRec& r = *Own(item)->Record();
        BSTR subject = nullptr, location = nullptr;
        item->get_Subject(&subject);
        item->get_Location(&location);
        LONG reminder = 0;
        item->get_Reminder(&reminder);
        VARIANT_BOOL allDay = VARIANT_FALSE, recurring = VARIANT_FALSE;
        item->get_AllDayEvent(&allDay);
        item->get_IsRecurring(&recurring);
        PatternFacts p = PatternOf(item);
        out << "case " << name << "\n";
        out << "start " << LocalText(Word(r, 26)) << "\n";
        out << "stop " << LocalText(Word(r, 416)) << "\n";
        out << "allday " << (allDay ? 1 : 0) << "\n";
        out << "subject " << Utf8(Text(subject)) << "\n";
        out << "location " << Utf8(Text(location)) << "\n";
        std::string body = Utf8(BodyOf(item));
        // CR becomes '|' and LF becomes '/', so a multi-line body stays on its one "body" line.
        for (char& ch : body)
            if (ch == '\r') ch = '|';
            else if (ch == '\n') ch = '/';
        out << "body " << body << "\n";
        out << "reminder " << reminder << "\n";
        out << "uid " << Own(item)->UidText() << "\n";
        out << "stamp " << LocalText(r.StatusTime) << "\n";
        // The rule line is written only for a recurring item, since PatternOf gives zeros
        // otherwise.
        if (recurring)
            out << "rule " << p.type << " " << p.subType << " " << p.interval << " " << p.mask << " " << p.dayOfWeek
                << " " << p.instance << "\n";
        for (const AttendeeFacts& a : AttendeesOf(item))
            out << "attendee " << Utf8(a.address) << "|" << Utf8(a.name) << "|" << a.flags << "\n";
        item->Release();
    }
}

// ---------------------------------------------------------------------------------------------------
// Reference cases for check_icalendar_series.py: series written by the library with the occurrences
// that its own engine gives them, and calendar texts (the library's and python3-icalendar's) read by
// both readers into patterns whose occurrences the engine lists. dateutil expands the same texts.

namespace {

// Occurrences after this (or this many) are not compared.
const uint32_t kSeriesHorizon = static_cast<uint32_t>(SecondsOf(2037, 1, 1));
// At most this many occurrences are listed per case.
const size_t kSeriesLimit = 500;

// The occurrences of a pattern as the library gives them: the next-occurrence export, one search
// after the other, up to the number of occurrences (end format 1) or, for an end date, the occurrence
// list of the engine, which ends with the end date.
std::vector<uint32_t> LibraryOccurrences(uint32_t word, uint32_t start, uint32_t stop, uint32_t endValue,
                                         std::vector<uint32_t>* chain)
{
    // Each search starts one second after the last hit, so a hit is never found twice. The chain
    // stops at 0, at the horizon or at the limit.
    chain->clear();
    for (uint32_t after = start; chain->size() < kSeriesLimit;) {
        NextOccurrenceBlock block = {word, start, stop, after, endValue};
        const uint32_t t = KNGetNextOccurence(&block);
        if (t == 0 || t >= kSeriesHorizon) break;
        chain->push_back(t);
        after = t + 1;
    }
    // End format 1 keeps the first endValue hits of the chain, and any format but 1 and 2 keeps
    // the whole chain; only format 2 asks the engine's list.
    const int endFormat = RecurrenceFlags(word) & kRecurEndFormatMask;
    if (endFormat == 1) return std::vector<uint32_t>(chain->begin(), chain->begin() + std::min<size_t>(endValue, chain->size()));
    if (endFormat != 2) return *chain;
    // The check block spans from the start to the horizon. The duration is stop minus start, or 0
    // when stop is not after start, so it cannot wrap round.
    RecurrenceCheckBlock check = {};
    check.magic = '%';
    check.word = word;
    check.start = start;
    check.duration = stop > start ? stop - start : 0;
    check.end = endValue;
    check.windowStart = start;
    check.windowEnd = kSeriesHorizon;
    std::vector<uint32_t> list;
    // The list is copied out before KNFreeRecurrence releases it; a check that does not return 1
    // leaves the list empty.
    if (KNCheckRecurrence(&check) == 1) {
        const uint32_t* first = RecurrenceListOf(&check);
        for (uint32_t i = 0; i < check.count && list.size() < kSeriesLimit; ++i) list.push_back(first[i]);
        KNFreeRecurrence(&check);
    }
    return list;
}

// LocalText gives "YYYY-MM-DD HH:MM"; index 10 is the blank, which becomes 'T', as in
// "2025-01-06T09:00".
void WriteOccurrences(std::ostream& out, const char* key, const std::vector<uint32_t>& times)
{
    out << key;
    for (uint32_t t : times) {
        std::string text = LocalText(t);
        text[10] = 'T';
        out << " " << text;
    }
    out << "\n";
}

// Each case gets a header line with its reader, then the final occurrences and the raw chain.
void WriteSeries(std::ostream& out, const std::string& name, const char* reader, uint32_t word, uint32_t start,
                 uint32_t stop, uint32_t endValue)
{
    std::vector<uint32_t> chain;
    const std::vector<uint32_t> occurrences = LibraryOccurrences(word, start, stop, endValue, &chain);
    out << "case " << name << " " << reader << "\n";
    WriteOccurrences(out, "occurrences", occurrences);
    // The searches go on past an end date; up to it they must agree with the list.
    WriteOccurrences(out, "chain", chain);
}

// One name per line; blank lines are skipped.
std::vector<std::string> ListedNames(const std::string& path)
{
    std::vector<std::string> names;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

} // namespace

// Writes each series as a file and lists the engine's occurrences for the same record, so the
// script can compare them with its own expansion of the file.
TEST(ICalendarSeriesReference, Write)
{
    const char* dir = getenv("ICALENDAR_SERIES_DIR");
    if (!dir) GTEST_SKIP() << "run by check_icalendar_series.py";
    struct Case {
        const char* name;
        double start;
        double stop;
        bool allDay;
        std::function<void(RecurrencePattern*)> pattern;
    } cases[] = {
        {"daily_count", DateOf(2025, 1, 6, 9, 0), DateOf(2025, 1, 6, 9, 30), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursDaily);
             p->put_Interval(2);
             p->put_Repetitions(7);
         }},
        {"weekly_days_until", DateOf(2025, 3, 3, 8, 15), DateOf(2025, 3, 3, 9, 0), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursWeekly);
             p->put_Interval(1);
             p->put_DayOfWeekMask(2 | 8 | 32);
             p->put_EndDate(Date(DateOf(2025, 4, 11)));
         }},
        {"weekly_late_evening_until", DateOf(2025, 10, 20, 23, 30), DateOf(2025, 10, 20, 23, 45), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursWeekly);
             p->put_Interval(1);
             p->put_DayOfWeekMask(2 | 16);
             p->put_EndDate(Date(DateOf(2025, 11, 3, 12, 0)));
         }},
        {"monthly_day_31", DateOf(2025, 1, 31, 10, 0), DateOf(2025, 1, 31, 11, 0), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursMonthly);
             p->put_Interval(1);
             p->put_DayOfMonth(31);
             p->put_EndDate(Date(DateOf(2025, 12, 31)));
         }},
        {"monthly_second_tuesday", DateOf(2025, 1, 14, 14, 0), DateOf(2025, 1, 14, 15, 0), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursMonthly);
             p->put_RecurrenceSubType(KnRecursFixed);
             p->put_Interval(1);
             p->put_DayOfWeek(2);
             p->put_Instance(1);
             p->put_Repetitions(14);
         }},
        {"monthly_last_friday_no_end", DateOf(2025, 1, 31, 16, 0), DateOf(2025, 1, 31, 17, 0), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursMonthly);
             p->put_RecurrenceSubType(KnRecursFixed);
             p->put_Interval(2);
             p->put_DayOfWeek(5);
             p->put_Instance(4);
         }},
        {"yearly_29_february", DateOf(2024, 2, 29, 8, 0), DateOf(2024, 2, 29, 9, 0), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursYearly);
             p->put_MonthOfYear(1);
             p->put_DayOfMonth(29);
             p->put_Repetitions(3);
         }},
        {"allday_weekly_until", DateOf(2025, 3, 1), DateOf(2025, 3, 1, 23, 59), true,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursWeekly);
             p->put_Interval(1);
             p->put_DayOfWeekMask(64);
             p->put_EndDate(Date(DateOf(2025, 5, 31)));
         }},
        {"daily_across_the_change", DateOf(2025, 3, 27, 7, 0), DateOf(2025, 3, 27, 7, 30), false,
         [](RecurrencePattern* p) {
             p->put_RecurrenceType(KnRecursDaily);
             p->put_Interval(1);
             p->put_EndDate(Date(DateOf(2025, 4, 2)));
         }},
    };
    std::ofstream out(std::string(dir) + "\\written.txt", std::ios::binary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarItem* item = NewCalendar();
        item->put_StartTime(Date(c.start));
        item->put_StopTime(Date(c.stop));
        if (c.allDay) item->put_AllDayEvent(VARIANT_TRUE);
        PutText(item, &CalendarItem::put_Subject, L"Serie");
        SetPattern(item, c.pattern);
        std::string path = std::string(dir) + "\\" + c.name + ".ics";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ICalendarWriter(Own(item), f, 1 | 8, 0);
        fclose(f);
        const SendRec& r = *Own(item)->Record();
        // Passes the record's fields as they stand: ReminderBits as the word, then the start, the
        // stop, and ArchiveProtocolPrinter as the end value.
        WriteSeries(out, c.name, "engine", r.ReminderBits, r.SendTime, r.StopTime, r.ArchiveProtocolPrinter);
        item->Release();
    }
}

// Each file named in read_list.txt is read twice: by the item reader and by the mail part reader.
// Each result is listed under its own reader name.
TEST(ICalendarSeriesReference, Read)
{
    const char* dir = getenv("ICALENDAR_SERIES_DIR");
    if (!dir) GTEST_SKIP() << "run by check_icalendar_series.py";
    std::ofstream out(std::string(dir) + "\\read.txt", std::ios::binary);
    for (const std::string& name : ListedNames(std::string(dir) + "\\read_list.txt")) {
        SCOPED_TRACE(name);
        const std::string path = std::string(dir) + "\\" + name + ".ics";
        CalendarItem* item = NewCalendar();
        ASSERT_EQ(KNCalendarItemFromVCalendar(path.c_str(), item), 1);
        const SendRec& r = *Own(item)->Record();
        WriteSeries(out, name, "calendar_file", r.ReminderBits, r.SendTime, r.StopTime, r.ArchiveProtocolPrinter);
        item->Release();

        CalendarFields fields;
        ASSERT_TRUE(ReadCalendar(ReadFile(path), SystemCalendarClock(), fields));
        uint32_t word = 0;
        // memcpy takes the first four bytes of the recurrence field as a word without relying on
        // their alignment.
        memcpy(&word, fields.recurrence, 4);
        WriteSeries(out, name, "mail_part", word, fields.sendTime, fields.stopTime, fields.recurrenceEnd);
    }
}

// The exception list of a recurring entry (property 303 and its FlagsEx bit) survives a change of the
// appointment.
TEST_F(CalendarItemTest, ExceptionsOfARecurringEntryStay)
{
    // A weekly series is saved first, so that the entry has a property file to hold the
    // exceptions.
    CalendarItem* item = NewAppointment(L"mit Ausnahmen");
    ASSERT_NE(item, nullptr);
    item->put_StartTime(Date(DateOf(2025, 1, 6, 9, 0)));
    item->put_StopTime(Date(DateOf(2025, 1, 6, 10, 0)));
    SetPattern(item, [](RecurrencePattern* p) {
        p->put_RecurrenceType(KnRecursWeekly);
        p->put_Interval(1);
        p->put_DayOfWeekMask(2);
    });
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    item->Release();

    CalendarItem* entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    char base[MAX_PATH];
    Object()->LocalizePath(GetSendRecString(Own(entry)->Record(), kSRFileName), base);
    // One excepted day: the start and 23:59 of 13 January as seconds.
    const uint32_t excepted[2] = {static_cast<uint32_t>(SecondsOf(2025, 1, 13)),
                                  static_cast<uint32_t>(SecondsOf(2025, 1, 13, 23, 59))};
    PropertyHandle* h = KNOpenProperty(base, kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    // The exception list is written with type 4097 as given, then FlagsEx is marked on the loaded
    // record, so that the save sees an entry that has exceptions.
    ASSERT_GT(KNWriteProperty(h, kRecurrenceExceptionsId, 4097, excepted, sizeof excepted, nullptr, 0), 0);
    KNCloseProperty(h, 0);
    Own(entry)->Record()->FlagsEx |= kFlagsExHasExceptions;
    PutText(entry, &CalendarItem::put_Location, L"anderswo");
    // Only the location changes; the save must keep both the flag and the property.
    ASSERT_EQ(entry->Save(Missing(), Missing()), S_OK);
    entry->Release();

    ASSERT_EQ(Entries().size(), 1u);
    SendRec stored = Entries()[0];
    EXPECT_NE(stored.FlagsEx & kFlagsExHasExceptions, 0u);
    EXPECT_STREQ(GetSendRecString(&stored, kSRLocation), "anderswo");
    uint32_t read[2] = {};
    h = KNOpenProperty(base, kPropOpenRead);
    ASSERT_NE(h, nullptr);
    // Both words come back, 8 bytes in all, equal to what was written.
    EXPECT_EQ(KNReadProperty(h, kRecurrenceExceptionsId, read, sizeof read, nullptr, 0), 8);
    KNCloseProperty(h, 0);
    EXPECT_EQ(read[0], excepted[0]);
    EXPECT_EQ(read[1], excepted[1]);
    CalendarItem* again = Entry(0);
    VARIANT_BOOL recurring = VARIANT_FALSE;
    again->get_IsRecurring(&recurring);
    EXPECT_EQ(recurring, VARIANT_TRUE);
    again->Release();
}

// Answering takes over the identity and time stamp of the invitation's calendar text; command 6 marks
// the user's own attendee entry.
TEST_F(CalendarItemTest, AnswerTakesOverTheInvitation)
{
    CalendarItem* item = NewAppointment(L"Einladung");
    ASSERT_NE(item, nullptr);
    item->put_StartTime(Date(DateOf(2025, 4, 2, 14, 0)));
    item->put_StopTime(Date(DateOf(2025, 4, 2, 15, 0)));
    AddAttendee(item, L"alice@example.org", L"Alice");
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    item->Release();

    CalendarItem* entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    SendRec* r = Own(entry)->Record();
    // To carries the user's address and From the organiser's, and kind 1 in byte 47 marks the
    // entry as an invitation.
    SetTypedString(r->Strings, kSendRecStringsSize, "alice@example.org", -1, kSRTo);
    SetTypedString(r->Strings, kSendRecStringsSize, "bob@example.org", -1, kSRFrom);
    PutByte(*r, 47, 0x01);
    char base[MAX_PATH];
    Object()->LocalizePath(GetSendRecString(r, kSRFileName), base);
    // The invitation's calendar text with a UID and DTSTAMP 11:00Z; size + 1 stores the NUL as
    // well.
    const std::string invitation = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:00000005 00000006\r\n"
                                   "DTSTAMP:20250101T110000Z\r\nEND:VEVENT\r\nEND:VCALENDAR";
    PropertyHandle* h = KNOpenProperty(base, kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    KNWriteProperty(h, kPropCalendarText, 4096, invitation.c_str(), static_cast<int>(invitation.size() + 1), nullptr, 0);
    KNCloseProperty(h, 0);

    const size_t spoolBefore = Spool().size();
    // Accepting copies the UID from that text and sets StatusTime from its DTSTAMP: 11:00Z in
    // January is 12:00 local.
    ASSERT_EQ(entry->Answer(KnCalAccepted), S_OK);
    EXPECT_EQ(Own(entry)->UidText(), "00000005 00000006");
    EXPECT_EQ(r->StatusTime, static_cast<uint32_t>(SecondsOf(2025, 1, 1, 12, 0)));
    // 0x06 is kind 2 with state 1; the attendee's status nibble becomes 0x1000.
    EXPECT_EQ(Byte(*r, 47), 0x02 | (1 << 2)) << "an accepting answer";
    ASSERT_EQ(AttendeesOf(entry).size(), 1u);
    EXPECT_EQ(AttendeesOf(entry)[0].flags & 0xF000, 0x1000) << "accepted";
    EXPECT_NE(ReadLog().find("code=36 sub=410"), std::string::npos) << "the server hears the answer";
    // The answer went out to the one who invited, as an answer.
    std::vector<SendRec> spool = Spool();
    ASSERT_EQ(spool.size(), spoolBefore + 1);
    // One answer in the spool, kind 2 with state 1, addressed to the invitation's From address.
    EXPECT_EQ(Byte(spool.back(), 47) & 0x03, 0x02);
    EXPECT_EQ((Byte(spool.back(), 47) >> 2) & 0x0F, 1);
    EXPECT_STREQ(GetSendRecString(&spool.back(), kSRTo), "bob@example.org");

    // Command 6 with 1 marks the recipient's attendee accepted, anything else tentative.
    VARIANT result;
    VariantInit(&result);
    // Command 6 with 2 marks the user's attendee tentative (0x4000), and the change is written to
    // the stored entry.
    ASSERT_EQ(entry->ExecCommand(6, Long(2), Missing(), &result), S_OK);
    EXPECT_EQ(AttendeesOf(entry)[0].flags & 0xF000, 0x4000);
    entry->Release();
    CalendarItem* again = Entry(0);
    ASSERT_EQ(AttendeesOf(again).size(), 1u);
    EXPECT_EQ(AttendeesOf(again)[0].flags & 0xF000, 0x4000) << "written to the entry";
    again->Release();
}

// ---------------------------------------------------------------------------------------------------
// Answers to invitations sent signed and encrypted (with the certificates of check_smime.py)

#include "../formats/smimeclient.h"

class SmimeCalendarTest : public CalendarItemTest {
protected:
    // Skipped without the folder of certificates; both users' certificates and the root are
    // imported before any answer is sent.
    void SetUp() override
    {
        CalendarItemTest::SetUp();
        if (HasFatalFailure()) return;
        if (testsupport::SmimeDir().empty()) GTEST_SKIP() << "run by check_smime.py, which makes the certificates";
        ASSERT_TRUE(testsupport::ImportUser("alice") && testsupport::ImportUser("bob") &&
                    testsupport::AddDer("ca", "ROOT"));
    }

    // An invitation as it arrived from bob, read back from the folder.
    CalendarItem* Invitation()
    {
        // The appointment is saved and read back as entry 0, and its From is set to the organiser,
        // so Answer has a sender to reply to.
        CalendarItem* item = NewAppointment(L"Treffen");
        if (!item) return nullptr;
        item->put_StartTime(Date(DateOf(2025, 5, 6, 18, 0)));
        item->put_StopTime(Date(DateOf(2025, 5, 6, 19, 0)));
        PutText(item, &CalendarItem::put_Location, L"Hinterzimmer");
        PutBody(item, L"Geheime Tagesordnung");
        EXPECT_EQ(item->Save(Missing(), Missing()), S_OK);
        item->Release();
        CalendarItem* received = Entry(0);
        if (!received) return nullptr;
        SendRec* record = Own(received)->Record();
        SetTypedString(record->Strings, kSendRecStringsSize, "bob@example.org", -1, kSRFrom);
        return received;
    }

    // UserHold and the S/MIME options are set on the item. The fixture's callback records each
    // recipient whose certificate is asked for; it lives in the fixture, so it outlasts the item's
    // calls.
    void Protect(CalendarItem* item, bool sign, bool encrypt)
    {
        MessageOptions* options = nullptr;
        ASSERT_EQ(item->get_Options(&options), S_OK);
        options->put_UserHold(VARIANT_TRUE);
        options->put_SMIMESigned(sign ? VARIANT_TRUE : VARIANT_FALSE);
        options->put_SMIMECrypted(encrypt ? VARIANT_TRUE : VARIANT_FALSE);
        options->SetSendNotify(&callback);
        options->Release();
    }

    // The share's job list, where protected answers go.
    std::vector<SendRec> Jobs() { return Records(ShareRoot() + "JOBS\\jobs.dat"); }

    testsupport::StoreCallback callback;
};

// The answer to an invitation, sent signed and encrypted, goes to the organiser as one envelope whose
// signed content is the answer's text; the text is nowhere else in the job in the clear. (The record's
// fields and the calendar text go with the job as they are, for the server and the organiser's
// calendar.)
TEST_F(SmimeCalendarTest, AnAnswerTravelsInItsEnvelope)
{
    CalendarItem* item = Invitation();
    ASSERT_NE(item, nullptr);
    Protect(item, true, true);
    ASSERT_EQ(item->Answer(KnCalAccepted), S_OK);
    item->Release();
    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string jobText = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
    // The job text must hold both flag lines with these exact values.
    EXPECT_NE(jobText.find("@@SETSRFLAGS 8, 4, -1, 512"), std::string::npos) << jobText;
    EXPECT_NE(jobText.find("@@SETSRFLAGS 8, 4, -1, 1024"), std::string::npos) << jobText;
    // The only certificate asked for is the organiser's.
    EXPECT_EQ(callback.asked, std::vector<std::string>{"bob@example.org"});
    std::string base = GetSendRecString(&jobs[0], kSRFileName);
    // The job's base name, without extension, holds the envelope in property 18.
    base = base.substr(0, base.find_last_of('.'));
    const int n = KNGetProperty(base.c_str(), 18, nullptr, 0, 0);
    ASSERT_GT(n, 0) << "the envelope";
    std::string message(size_t(n), '\0');
    KNGetProperty(base.c_str(), 18, &message[0], n, 0);
    // The body's text is not in the job text, not in the envelope, and not in the .001 file.
    EXPECT_EQ(jobText.find("Geheime Tagesordnung"), std::string::npos) << jobText;
    EXPECT_EQ(message.find("Geheime Tagesordnung"), std::string::npos);
    EXPECT_EQ(ReadFile(base + ".001").find("Geheime Tagesordnung"), std::string::npos);
    std::string signedMessage, inner;
    // The first unwrap removes the encryption and gives the signed message; the second gives the
    // inner text with the subject and the body.
    EXPECT_EQ(testsupport::Unwrap(message, &signedMessage), 0u);
    EXPECT_EQ(testsupport::Unwrap(signedMessage, &inner), 0u) << signedMessage;
    EXPECT_NE(inner.find("Subject: Treffen"), std::string::npos) << inner;
    EXPECT_NE(inner.find("Geheime Tagesordnung"), std::string::npos) << inner;
}

// An organiser without a certificate gets no answer at all, and the answer says so.
TEST_F(SmimeCalendarTest, AnOrganiserWithoutACertificateGetsNothing)
{
    CalendarItem* item = Invitation();
    ASSERT_NE(item, nullptr);
    // The new sender has no imported certificate, so the encrypted answer fails and no job is
    // handed in.
    SetTypedString(Own(item)->Record()->Strings, kSendRecStringsSize, "dora@example.org", -1, kSRFrom);
    Protect(item, false, true);
    EXPECT_NE(item->Answer(KnCalAccepted), S_OK);
    EXPECT_TRUE(Jobs().empty());
    item->Release();
}
