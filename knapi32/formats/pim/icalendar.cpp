// iCalendar writer and vCalendar/iCalendar reader of appointments.
#include "formats/pim/icalendar.h"
#include "formats/pim/calendarzones.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/automation.h"
#include "packedtime.h"
#include "sendrec.h"
#include "core/timeutil.h"
#include "owners.h"
#include "formats/convert/textconvert.h"
#include "items/addresses.h"
#include "items/calendaritem.h"
#include "items/formattedtext.h"
#include "items/messageoptions.h"
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace knapi {

namespace {

// Goes into the PRODID line of every calendar written.
const char kProductName[] = "Norix API 8.50a 217";
// Indexed by weekday with 0 as Sunday. This matches SYSTEMTIME's wDayOfWeek and the weekday masks,
// where bit d stands for day d.
const char* const kDayCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// ---------------------------------------------------------------------------------------------------
// Text output

void AppendUtf8(std::string& out, unsigned c)
{
    // One UTF-16 unit is encoded at a time, in one to three bytes.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void Line(FILE* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    // Every output line ends in CR LF.
    fputs("\r\n", out);
}

void WriteFolded(FILE* out, const char* name, const wchar_t* text, bool escaped)
{
    // The name is written before the text and does not fold. Utf8Folded counts from zero at the
    // text, so the first line can run past 70 bytes by the name's length.
    fputs(name, out);
    std::string bytes = Utf8Folded(text, escaped);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fputs("\r\n", out);
}

std::wstring WideOfAnsi(const char* text)
{
    if (!text || !*text) return std::wstring();
    // The first call asks for the length including the terminator, and the resize to wcslen drops
    // it. A failed conversion gives an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string AnsiOf(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    // Same two passes as WideOfAnsi, in the other direction.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], n, nullptr, nullptr);
    narrow.resize(strlen(narrow.c_str()));
    return narrow;
}

// OEM text of a record to UTF-16; the euro sign is byte 0x7F in OEM text.
std::wstring WideOfOemText(const char* text)
{
    std::wstring out;
    for (const char* p = text; p && *p; ++p) {
        // Each byte is converted on its own, which fits single-byte OEM code pages. 0x7F is caught
        // before the conversion.
        if (static_cast<unsigned char>(*p) == 0x7F) {
            out += L'\x20AC';
            continue;
        }
        wchar_t c = 0;
        MultiByteToWideChar(CP_OEMCP, 0, p, 1, &c, 1);
        out += c;
    }
    return out;
}

std::string Utf8OfWide(const wchar_t* text, size_t limit)
{
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) {
        std::string one;
        AppendUtf8(one, static_cast<unsigned>(*p));
        // Stops before the character that would cross the limit, so a multi-byte character is
        // never cut. Example: with a limit of 200 the result is at most 200 bytes.
        if (out.size() + one.size() > limit) break;
        out += one;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Times

bool SplitDate(double date, SYSTEMTIME* st)
{
    DateParts parts;
    if (!OleDateToParts(date, &parts)) return false;
    memset(st, 0, sizeof *st);
    // parts.year counts from 1900. The milliseconds and weekday stay zero from the memset.
    st->wYear = static_cast<WORD>(parts.year + 1900);
    st->wMonth = static_cast<WORD>(parts.month);
    st->wDay = static_cast<WORD>(parts.day);
    st->wHour = static_cast<WORD>(parts.hour);
    st->wMinute = static_cast<WORD>(parts.minute);
    st->wSecond = static_cast<WORD>(parts.second);
    return true;
}

std::wstring ZoneName()
{
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    // The name of the period in force now, not the one at the entry's date. WriteTimeZone picks
    // its TZID the same way, so the TZID of the times and of the VTIMEZONE agree.
    return id == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightName : tz.StandardName;
}

void WriteDateTime(FILE* out, const char* name, int kind, double date)
{
    SYSTEMTIME st;
    if (!SplitDate(date, &st)) return;
    // kind 1 is UTC with a Z, after converting the local time by the rules for its own date. kind
    // 2 is a date only. kind 3 is local time with the current zone's name as TZID, with the
    // seconds always 00. Any other kind writes nothing, as does a date that SplitDate rejects.
    switch (kind) {
    case 1: {
        SYSTEMTIME utc;
        if (!LocalToUtc(st, &utc)) return;
        Line(out, "%s:%04d%02d%02dT%02d%02d%02dZ", name, utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
             utc.wSecond);
        break;
    }
    case 2: Line(out, "%s;VALUE=DATE:%04d%02d%02d", name, st.wYear, st.wMonth, st.wDay); break;
    case 3: {
        wchar_t text[400];
        // %S takes the narrow property name into the wide text. The zone name is quoted because
        // zone names hold spaces.
        _snwprintf(text, sizeof text / sizeof text[0], L"%S;TZID=\"%s\":%04d%02d%02dT%02d%02d00", name,
                   ZoneName().c_str(), st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
        // _snwprintf leaves no terminator when it truncates, so the last element is set by hand.
        text[sizeof text / sizeof text[0] - 1] = 0;
        // Written with an empty name so that long zone names still fold at 70 bytes.
        WriteFolded(out, "", text, false);
        break;
    }
    }
}

// The day of a transition rule (the n-th weekday of the month, 5 the last) in a year.
int TransitionDay(int year, int month, int weekday, int week)
{
    struct tm first = {};
    first.tm_year = year - 1900;
    first.tm_mon = month - 1;
    first.tm_mday = 1;
    first.tm_hour = 12;
    // _mkgmtime treats the fields as UTC, so the local zone cannot move the date. If gmtime fails,
    // the first of the month counts as a Sunday.
    time_t t = _mkgmtime(&first);
    struct tm* split = gmtime(&t);
    int firstWeekday = split ? split->tm_wday : 0;
    int day = 1 + (weekday - firstWeekday + 7) % 7;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int length = kDays[month - 1] + (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0);
    // Week 5 means the last such weekday: weeks are added while another one still fits. Example:
    // March 1970 starts on a Sunday, so the last Sunday is 1 + 28 = 29.
    if (week >= 5) {
        while (day + 7 <= length) day += 7;
    } else {
        day += 7 * (week - 1);
    }
    return day;
}

std::string TransitionDateText(const SYSTEMTIME& rule)
{
    // The rules start before any time an entry can hold: a rule that starts this year or next would
    // leave earlier occurrences of a recurring event without a valid offset for the reader.
    const int year = 1970;
    char text[32];
    // Only wHour goes into the time; the minutes of the change are written as 00.
    snprintf(text, sizeof text, "%4d%02d%02dT%02d0000", year, rule.wMonth,
             TransitionDay(year, rule.wMonth, rule.wDayOfWeek, rule.wDay), rule.wHour);
    return text;
}

std::string OffsetText(long bias)
{
    char text[16];
    long magnitude = bias < 0 ? -bias : bias;
    // A Windows bias is minutes west of UTC, the reverse of the iCalendar sign. Example: bias −60
    // gives "+0100" and bias 300 gives "−0500".
    snprintf(text, sizeof text, "%c%02ld%02ld", bias < 0 ? '+' : '-', magnitude / 60, magnitude % 60);
    return text;
}

void WriteTimeZone(FILE* out)
{
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    Line(out, "BEGIN:VTIMEZONE");
    // The TZID is the name of the period in force now, the same name ZoneName gives to the DTSTART
    // lines.
    WriteFolded(out, "TZID:", id == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightName : tz.StandardName, false);
    if (tz.StandardDate.wMonth == 0 || tz.DaylightDate.wMonth == 0) {
        // A zone without daylight-saving time: one standard rule that always holds.
        Line(out, "BEGIN:STANDARD");
        Line(out, "DTSTART:19700101T000000");
        Line(out, "TZOFFSETFROM:%s", OffsetText(tz.Bias + tz.StandardBias).c_str());
        Line(out, "TZOFFSETTO:%s", OffsetText(tz.Bias + tz.StandardBias).c_str());
        Line(out, "TZNAME:Standard Time");
        Line(out, "END:STANDARD");
        Line(out, "END:VTIMEZONE");
        return;
    }
    struct Rule {
        const char* kind;
        const SYSTEMTIME* date;
        long from;
        long to;
        const char* name;
    } rules[2] = {{"STANDARD", &tz.StandardDate, tz.Bias + tz.DaylightBias, tz.Bias, "Standard Time"},
                  {"DAYLIGHT", &tz.DaylightDate, tz.Bias, tz.Bias + tz.DaylightBias, "Daylight Savings Time"}};
    for (const Rule& r : rules) {
        Line(out, "BEGIN:%s", r.kind);
        Line(out, "DTSTART:%s", TransitionDateText(*r.date).c_str());
        char rule[96];
        // SYSTEMTIME's week 5, the last week, is written as -1; weeks 1 to 4 stay as they are.
        // Example: the last Sunday of October gives BYDAY=-1SU;BYMONTH=10.
        snprintf(rule, sizeof rule, "FREQ=YEARLY;INTERVAL=1;BYDAY=%d%s;BYMONTH=%d", r.date->wDay == 5 ? -1 : r.date->wDay,
                 kDayCodes[r.date->wDayOfWeek % 7], r.date->wMonth);
        Line(out, "RRULE:%s", rule);
        Line(out, "TZOFFSETFROM:%s", OffsetText(r.from).c_str());
        Line(out, "TZOFFSETTO:%s", OffsetText(r.to).c_str());
        Line(out, "TZNAME:%s", r.name);
        Line(out, "END:%s", r.kind);
    }
    Line(out, "END:VTIMEZONE");
}

std::string WeekdayListText(long mask)
{
    std::string text;
    // Example: mask 62 has bits 1 to 5 set and gives "MO,TU,WE,TH,FR".
    for (int d = 0; d < 7; ++d)
        if (mask & (1 << d)) {
            if (!text.empty()) text += ',';
            text += kDayCodes[d];
        }
    return text;
}

void WriteRecurrenceRule(FILE* out, CCalendarItem* item, bool allDay)
{
    ComRef<::RecurrencePattern> pattern;
    // Every field of the pattern is read first, then one RRULE line is built from the type and
    // sub-type. A type other than the four handled leaves text empty, and the line is then written
    // as "RRULE:FREQ=".
    if (FAILED(item->get_RecurrencePattern(pattern.Out())) || !pattern) return;
    KnRecurrenceType type = KnRecursNever;
    KnRecurrenceSubType subType = KnRecursVariable;
    KnRecurrenceEndFormat endFormat = KnRecursNoEndDate;
    LONG interval = 1, dayOfMonth = 0, mask = 0, month = 0, instance = 0, dayOfWeek = 0;
    pattern->get_RecurrenceType(&type);
    pattern->get_RecurrenceSubType(&subType);
    pattern->get_Interval(&interval);
    pattern->get_DayOfMonth(&dayOfMonth);
    pattern->get_DayOfWeekMask(&mask);
    pattern->get_MonthOfYear(&month);
    pattern->get_Instance(&instance);
    pattern->get_EndFormat(&endFormat);
    pattern->get_DayOfWeek(&dayOfWeek);
    // The series' end goes where the writer put UNTIL before: a number of occurrences as COUNT, an end
    // date as the end of that local day (the engine counts the end day whole) in UTC by the rules in
    // force on that day, or as the date itself for an all-day series, whose start is a date too.
    std::string until;
    if (endFormat == KnRecursEndDate) {
        ComVariant end;
        SYSTEMTIME st, utc;
        // text stays empty when the end date cannot be read or converted, and the rule then has no
        // UNTIL.
        char text[48] = {};
        if (SUCCEEDED(pattern->get_EndDate(&end.v)) && V_VT(&end.v) == VT_DATE && SplitDate(V_DATE(&end.v), &st)) {
            if (allDay) {
                snprintf(text, sizeof text, "UNTIL=%04d%02d%02d;", st.wYear, st.wMonth, st.wDay);
            } else {
                st.wHour = 23;
                st.wMinute = 59;
                st.wSecond = 59;
                if (LocalToUtc(st, &utc))
                    snprintf(text, sizeof text, "UNTIL=%04d%02d%02dT%02d%02d%02dZ;", utc.wYear, utc.wMonth, utc.wDay,
                             utc.wHour, utc.wMinute, utc.wSecond);
            }
        }
        until = text;
    } else if (endFormat == KnRecursReptitiously) {
        LONG count = 0;
        if (SUCCEEDED(pattern->get_Repetitions(&count)) && count > 0) {
            char text[32];
            snprintf(text, sizeof text, "COUNT=%ld;", static_cast<long>(count));
            until = text;
        }
    }
    // The pattern is released once its values have been copied; only the locals are used below.
    pattern.Reset();

    // Instance 0 to 3 becomes BYSETPOS 1 to 4; any other instance is written as -1, the last.
    const int position = instance >= 0 && instance <= 3 ? instance + 1 : -1;
    const bool fixed = subType == KnRecursFixed;
    char text[256] = {};
    switch (type) {
    case KnRecursDaily:
        // A fixed daily series runs on working days, and its interval is left out.
        if (fixed)
            snprintf(text, sizeof text, "DAILY;%sBYDAY=MO,TU,WE,TH,FR;WKST=MO", until.c_str());
        else
            snprintf(text, sizeof text, "DAILY;%sINTERVAL=%ld", until.c_str(), static_cast<long>(interval));
        break;
    case KnRecursWeekly:
        snprintf(text, sizeof text, "WEEKLY;%sINTERVAL=%ld;BYDAY=%s;WKST=MO", until.c_str(), static_cast<long>(interval),
                 WeekdayListText(mask).c_str());
        break;
    case KnRecursMonthly:
        if (fixed) {
            std::string day;
            switch (dayOfWeek) {
            // The values 7, 8 and 9 become the lists of all days, Monday to Friday, and Sunday
            // with Saturday; BYSETPOS then picks one of them. A value outside 0 to 9 writes no
            // BYDAY.
            case 7: day = "BYDAY=SU,MO,TU,WE,TH,FR,SA;"; break;
            case 8: day = "BYDAY=MO,TU,WE,TH,FR;"; break;
            case 9: day = "BYDAY=SU,SA;"; break;
            default:
                if (dayOfWeek >= 0 && dayOfWeek <= 6) day = std::string("BYDAY=") + kDayCodes[dayOfWeek] + ";";
                break;
            }
            snprintf(text, sizeof text, "MONTHLY;%sINTERVAL=%ld;%sBYSETPOS=%d", until.c_str(),
                     static_cast<long>(interval), day.c_str(), position);
        } else {
            snprintf(text, sizeof text, "MONTHLY;%sINTERVAL=%ld;BYMONTHDAY=%ld", until.c_str(),
                     static_cast<long>(interval), static_cast<long>(dayOfMonth));
        }
        break;
    case KnRecursYearly:
        if (fixed) {
            // The day codes cover single days only; the group codes take the list of their days.
            std::string day = dayOfWeek >= 0 && dayOfWeek <= 6 ? kDayCodes[dayOfWeek]
                              : dayOfWeek == 8                ? "MO,TU,WE,TH,FR"
                              : dayOfWeek == 9                ? "SU,SA"
                                                              : "SU,MO,TU,WE,TH,FR,SA";
            // MonthOfYear counts from 0 and BYMONTH from 1.
            snprintf(text, sizeof text, "YEARLY;%sBYSETPOS=%d;BYDAY=%s;BYMONTH=%ld;WKST=MO", until.c_str(), position,
                     day.c_str(), static_cast<long>(month + 1));
        } else {
            snprintf(text, sizeof text, "YEARLY;%sBYMONTH=%ld;BYMONTHDAY=%ld", until.c_str(), static_cast<long>(month + 1),
                     static_cast<long>(dayOfMonth));
        }
        break;
    default:
        break;
    }
    Line(out, "RRULE:FREQ=%s", text);
}

void WriteCalendarUid(FILE* out, CCalendarItem* item)
{
    // A UID taken from a calendar that was read wins. Next come the record's tracking numbers,
    // when it has some and the byte at kCalOrganiserOffset has its low bit set. Otherwise the UID
    // is built from the archive's path and the entry number. Without an archive no UID line is
    // written.
    if (!item->UidText().empty()) {
        WriteFolded(out, "UID:", WideOfAnsi(item->UidText().c_str()).c_str(), false);
        return;
    }
    SendRec* record = item->Record();
    if (record && (record->TrackingRecNo || record->TrackingJobID) &&
        (reinterpret_cast<const uint8_t*>(record)[kCalOrganiserOffset] & 1)) {
        Line(out, "UID:%08X %08X", static_cast<unsigned>(record->TrackingRecNo), static_cast<unsigned>(record->TrackingJobID));
        return;
    }
    IDispatch* parent = item->ItemParent();
    ComRef<Archive> archive;
    if (!parent || !archive.QueryFrom(parent, __uuidof(Archive))) return;
    CArchive* folder = OwnObject<CArchive>(archive.Get());
    const char* path = folder ? folder->Path() : nullptr;
    if (path) {
        fputs("UID:", out);
        int n = 0;
        for (const char* p = path; *p; ++p, ++n) {
            // Each path byte is written as its decimal value in at least two digits. One fold goes
            // in before the 71st byte.
            if (n == 70) fputs("\r\n ", out);
            fprintf(out, "%2d", static_cast<unsigned char>(*p));
        }
        // The entry number ends the UID on a continuation line, as at least four digits after a
        // dash.
        fprintf(out, "\r\n -%04u\r\n", static_cast<unsigned>(item->EntryNumber()));
    }
}

void WriteAttendeeLine(FILE* out, CCalendarItem* item, CAddress* entry, int method)
{
    ComBstr addressText, displayText;
    entry->get_PreferredAddress(addressText.Out());
    entry->get_DisplayName(displayText.Out());
    const BSTR address = addressText.Get(), display = displayText.Get();
    std::wstring line = L"ATTENDEE;RSVP=TRUE";
    // Role and status come from the attendee's flags, checked in the order shown, so only the
    // first matching flag of each is written. An address that is not a CAttendee gets only RSVP,
    // CN and MAILTO.
    CAttendee* attendee = dynamic_cast<CAttendee*>(entry);
    if (attendee) {
        uint32_t flags = attendee->FlagsValue();
        if (flags & KnAttendanceRequired)
            line += L";ROLE=REQ-PARTICIPANT";
        else if (flags & KnAttendanceOptional)
            line += L";ROLE=OPT-PARTICIPANT";
        else if (flags & KnAttendanceResource)
            line += L";ROLE=NON-PARTICIPANT";
        if (!(method & kICalMethodNoPartStat)) {
            if (flags & KnAttendeeStatusAccepted)
                line += L";PARTSTAT=ACCEPTED";
            else if (flags & KnAttendeeStatusDeclined)
                line += L";PARTSTAT=DECLINED";
            else if (flags & KnAttendeeStatusTentative)
                line += L";PARTSTAT=TENTATIVE";
        }
        wchar_t ticket[48] = {};
        // The attendee's own line words win. In a reply, the item's ticket goes on the attendee
        // whose address, compared as ANSI text, equals the record's recipient. The limit of 47
        // keeps the buffer's last element for the terminator.
        if (attendee->LineWord(0) || attendee->LineWord(1)) {
            _snwprintf(ticket, 47, L";X-KNTCKID=%08X %08X", attendee->LineWord(0), attendee->LineWord(1));
        } else if ((method & kICalMethodReply) && (item->TicketWord(0) || item->TicketWord(1)) && item->Record() &&
                   address && AnsiOf(address) == GetEntryRecipient(item->Record())) {
            _snwprintf(ticket, 47, L";X-KNTCKID=%08X %08X", item->TicketWord(0), item->TicketWord(1));
        }
        line += ticket;
    }
    // The display name is put between quotes as given, without escaping.
    line += L";CN=\"";
    line += display ? display : L"";
    line += L"\":MAILTO:";
    line += address ? address : L"";
    WriteFolded(out, "", line.c_str(), false);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Writer

std::string Utf8Folded(const wchar_t* text, bool escaped)
{
    std::string out;
    int count = 0;
    // count is the number of bytes since the last fold. A fold of CR LF and a space goes before a
    // byte once 70 bytes are on the line, except before CR or LF.
    auto plain = [&](char byte) {
        // A fold never splits the bytes of one character.
        const bool continuation = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
        if (byte != '\r' && byte != '\n' && count >= 70 && !continuation) {
            out += "\r\n ";
            count = 0;
        }
        out += byte;
        ++count;
    };
    for (const wchar_t* p = text; p && *p; ++p) {
        const unsigned c = static_cast<unsigned>(*p);
        // In escaped mode CR is dropped and LF becomes \n, so a CR LF in a description turns into
        // a single \n. An escape adds two to count without checking for a fold, so it is never
        // split but can carry a line past 70 bytes.
        if (escaped) {
            if (c == '\r') continue;
            if (c == '\n' || c == ',' || c == ';' || c == ':' || c == '\\') {
                out += '\\';
                out += c == '\n' ? 'n' : static_cast<char>(c);
                count += 2;
                continue;
            }
        }
        std::string bytes;
        AppendUtf8(bytes, c);
        for (char b : bytes) plain(b);
    }
    return out;
}

bool LocalToUtc(const SYSTEMTIME& local, SYSTEMTIME* utc)
{
    // The zone's rules for the date itself, not the offset that holds today.
    return TzSpecificLocalTimeToSystemTime(nullptr, &local, utc) != FALSE;
}

bool UtcToLocal(const SYSTEMTIME& utc, SYSTEMTIME* local)
{
    return SystemTimeToTzSpecificLocalTime(nullptr, &utc, local) != FALSE;
}

int ICalendarWriter(CCalendarItem* item, FILE* out, int method, uint32_t occurrence)
{
    // Writes one VCALENDAR with one VEVENT. The method bits choose the METHOD line (request before
    // reply before cancel), who the organiser is, where the UID comes from, and whether attendee
    // status is written. It returns 1 in every case, including a null item or stream, which writes
    // nothing.
    if (!item || !out) return 1;
    Line(out, "BEGIN:VCALENDAR");
    Line(out, "PRODID:-//Zarvo Software//%s//EN", kProductName);
    Line(out, "VERSION:2.0");
    if (method & kICalMethodRequest)
        Line(out, "METHOD:REQUEST");
    else if (method & kICalMethodReply)
        Line(out, "METHOD:REPLY");
    else if (method & kICalMethodCancel)
        Line(out, "METHOD:CANCEL");
    else
        Line(out, "METHOD:PUBLISH");

    VARIANT_BOOL recurring = VARIANT_FALSE;
    item->get_IsRecurring(&recurring);
    // Only recurring items carry a VTIMEZONE, which their TZID times refer to.
    if (recurring) WriteTimeZone(out);
    Line(out, "BEGIN:VEVENT");

    // The organiser: the sender of the invitation for a reply, else the logged-on user.
    ComBstr name, mail;
    bool haveOrganiser = false;
    if (method & kICalMethodReply) {
        ComRef<Address> from;
        if (SUCCEEDED(item->get_From(from.Out())) && from)
            haveOrganiser = SUCCEEDED(from->get_DisplayName(name.Out())) && SUCCEEDED(from->get_EMail(mail.Out()));
    } else if (CAccount* account = item->AccountObject()) {
        ComRef<User> user;
        if (SUCCEEDED(account->get_User(user.Out())) && user)
            haveOrganiser = SUCCEEDED(user->get_Name(name.Out())) && SUCCEEDED(user->get_MailAddress(mail.Out()));
    }
    if (haveOrganiser)
        Line(out, "ORGANIZER;CN=\"%s\":MAILTO:%s", Utf8OfWide(name.Get(), 200).c_str(), AnsiOf(mail.Get()).c_str());

    ComVariant startTime, stopTime;
    VARIANT& start = startTime.v;
    VARIANT& stop = stopTime.v;
    item->get_StartTime(&start);
    item->get_StopTime(&stop);
    VARIANT_BOOL allDay = VARIANT_FALSE;
    item->get_AllDayEvent(&allDay);
    if (allDay) {
        // Whole days are dates, in a series too: a series of dates ends on a date, and no zone moves
        // the days of its occurrences.
        WriteDateTime(out, "DTSTART", 2, V_DATE(&start));
        // DTEND is the day after the start, the exclusive end of one whole day, whatever the stop
        // time holds.
        WriteDateTime(out, "DTEND", 2, V_DATE(&start) + 1.0);
        if (recurring) WriteRecurrenceRule(out, item, true);
    } else if (recurring) {
        WriteDateTime(out, "DTSTART", 3, V_DATE(&start));
        WriteDateTime(out, "DTEND", 3, V_DATE(&stop));
        WriteRecurrenceRule(out, item, false);
    } else {
        WriteDateTime(out, "DTSTART", 1, V_DATE(&start));
        WriteDateTime(out, "DTEND", 1, V_DATE(&stop));
    }

    if (SendRec* record = item->Record()) {
        // The location is read from the record's OEM text.
        std::wstring location = WideOfOemText(GetSendRecString(record, kSRLocation));
        if (!location.empty()) WriteFolded(out, "LOCATION:", location.c_str(), true);
    }
    ComBstr subject;
    if (SUCCEEDED(item->get_Subject(subject.Out())) && subject && *subject.Get())
        WriteFolded(out, "SUMMARY:", subject.Get(), true);
    if (method & kICalMethodReply) Line(out, "STATUS:TENTATIVE");
    Line(out, "TRANSP:OPAQUE");
    Line(out, "SEQUENCE:0");

    // For a request or a cancel, a stored UID is written as it is, without folding. Other methods
    // go through WriteCalendarUid, which also prefers the stored UID but folds it.
    if ((method & (kICalMethodRequest | kICalMethodCancel)) && !item->UidText().empty())
        Line(out, "UID:%s", item->UidText().c_str());
    else
        WriteCalendarUid(out, item);

    double now = 0;
    // now is a local time; kind 1 converts it to UTC.
    UnixTimeToOleDate(GetLocalSeconds(), &now);
    // An item saved for the first time has no status time yet: its stamp is the time of writing, not
    // the start of the clock.
    ComVariant stamp;
    const SendRec* stamped = item->Record();
    if (stamped && stamped->StatusTime == 0)
        WriteDateTime(out, "DTSTAMP", 1, now);
    else if (SUCCEEDED(item->get_StatusTime(&stamp.v)) && V_VT(&stamp.v) == VT_DATE)
        WriteDateTime(out, "DTSTAMP", 1, V_DATE(&stamp.v));
    // CREATED and LAST-MODIFIED are always the time of writing.
    WriteDateTime(out, "CREATED", 1, now);
    WriteDateTime(out, "LAST-MODIFIED", 1, now);
    if ((method & kICalMethodCancel) && occurrence) {
        double when = 0;
        // occurrence goes through the same conversion as the local seconds of now, so it is
        // written as a local time.
        UnixTimeToOleDate(static_cast<int32_t>(occurrence), &when);
        // The occurrence is named in the form of the series' start: a date in an all-day series.
        WriteDateTime(out, "RECURRENCE-ID", allDay ? 2 : 3, when);
    }

    ComRef<MessageOptions> options;
    if (SUCCEEDED(item->get_Options(options.Out())) && options) {
        KnMessagePriority priority = KnMsgPriorityNormal;
        if (SUCCEEDED(options->get_Priority(&priority)))
            Line(out, "PRIORITY:%d", priority == KnMsgPriorityImportant ? 1 : priority == KnMsgPriorityLow ? 9 : 5);
    }
    Line(out, "CLASS:PUBLIC");
    ComRef<FormattedText> body;
    if (SUCCEEDED(item->get_BodyText(body.Out())) && body) {
        ComBstr text;
        if (SUCCEEDED(body->get_PlainText(text.Out())) && text && *text.Get())
            WriteFolded(out, "DESCRIPTION:", text.Get(), true);
    }

    if (CAttendees* list = item->AttendeeList()) {
        for (int i = 0; i < list->ItemCount(); ++i)
            if (CAddress* a = list->ItemAt(i)) WriteAttendeeLine(out, item, a, method);
    }

    LONG reminder = -1;
    item->get_Reminder(&reminder);
    // −1 means the item has no reminder.
    if (reminder != -1) {
        Line(out, "BEGIN:VALARM");
        // The reminder is a lead before the start; an unsigned duration would make other calendar
        // programs ring after the start. Our own reader skips the sign.
        std::string trigger = "TRIGGER:-P";
        char part[32];
        // The reminder is in minutes. Example: 1530 gives 1 day, 1 hour and 30 minutes, that is
        // "TRIGGER:-P1DT1H30M"; 15 gives "-PT15M", and 0 gives "-PT0M".
        long days = reminder / 1440, hours = (reminder % 1440) / 60, minutes = reminder % 60;
        if (days) {
            snprintf(part, sizeof part, "%ldD", days);
            trigger += part;
        }
        if (hours)
            snprintf(part, sizeof part, "T%ldH%ldM", hours, minutes);
        else
            snprintf(part, sizeof part, "T%ldM", minutes);
        trigger += part;
        Line(out, "%s", trigger.c_str());
        Line(out, "ACTION:DISPLAY");
        Line(out, "DESCRIPTION:REMINDER");
        Line(out, "END:VALARM");
    }
    Line(out, "END:VEVENT");
    // The last line has no CR LF.
    fputs("END:VCALENDAR", out);
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// Reader

std::string UnescapeCalendarText(const char* text)
{
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        // Raw CR and LF are dropped and \n (in either case) becomes CR LF, so every line break in
        // the result is CR LF. The result is still UTF-8 bytes.
        if (*p == '\r' || *p == '\n') continue;
        if (*p != '\\') {
            out += *p;
            continue;
        }
        char next = p[1];
        if (!next) break; // a backslash at the end stands for nothing
        ++p;
        switch (next) {
        case 'n':
        case 'N': out += "\r\n"; break;
        case ',':
        case ';':
        case ':':
        case '\\': out += next; break;
        default:
            // An unknown escape keeps its character.
            out += next;
            break;
        }
    }
    return out;
}

std::wstring DecodeUtf8Text(const std::string& text)
{
    std::wstring out;
    const size_t n = text.size();
    // One- to three-byte sequences become single UTF-16 units. A sequence cut off at the end stops
    // decoding. Lead bytes of four-byte sequences and stray continuation bytes are skipped one
    // byte at a time.
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
        } else if (c >= 0xC0 && c <= 0xDF) {
            if (i + 1 >= n) break;
            out += static_cast<wchar_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 2 >= n) break;
            out += static_cast<wchar_t>(((c & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                                        (static_cast<unsigned char>(text[i + 2]) & 0x3F));
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

namespace {

SYSTEMTIME SystemTimeOf(int64_t seconds)
{
    // Seconds since 1970 on some clock, split into the fields of that clock.
    const ULONGLONG ticks = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

// The local OLE date of a UTC time, by the rules in force at that time; 0 when it cannot be had.
double LocalDateOfUtc(int64_t utc)
{
    SYSTEMTIME utcTime = SystemTimeOf(utc), local;
    double date = 0;
    // A failure in either step gives 0, which the callers read as no date.
    if (!UtcToLocal(utcTime, &local) ||
        !OleDateFromParts(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, &date))
        return 0;
    return date;
}

struct RegKeyCloser {
    // Lets RegKey close a key at the end of its scope, from every return of ZoneByName.
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using RegKey = std::unique_ptr<std::remove_pointer<HKEY>::type, RegKeyCloser>;

#pragma pack(push, 1)
// The "TZI" value of a zone in the registry's list of zones.
struct RegistryZoneRules {
    // Minutes west of UTC, like TIME_ZONE_INFORMATION; standardBias and daylightBias are added to
    // it.
    LONG bias;
    LONG standardBias;
    LONG daylightBias;
    SYSTEMTIME standardDate;
    SYSTEMTIME daylightDate;
};
#pragma pack(pop)
// Three 4-byte LONGs and two 16-byte SYSTEMTIMEs. ZoneByName rejects any value of another length.
static_assert(sizeof(RegistryZoneRules) == 44, "the registry's zone rules are 44 bytes");

const char kZoneList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

RegKey OpenZoneKey(HKEY parent, const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return RegKey();
    return RegKey(key);
}

std::string ZoneKeyText(HKEY key, const char* value)
{
    char text[128] = {};
    // One byte is held back so the text stays terminated when the value fills the buffer. A value
    // of another type reads as empty.
    DWORD size = sizeof text - 1, type = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::string();
    return text;
}

// A block of a zone from the registry's form of a change (month, weekday, week 1 to 5 of the month,
// 5 the last, hour and minute).
ZoneObservance ObservanceOf(const SYSTEMTIME& change, LONG from, LONG to)
{
    ZoneObservance o;
    o.present = true;
    o.month = change.wMonth;
    o.weekday = change.wDayOfWeek % 7;
    o.ordinal = change.wDay >= 5 ? -1 : change.wDay;
    o.onset = change.wHour * 3600 + change.wMinute * 60 + change.wSecond;
    // from and to are biases, minutes west, so negating them gives offsets east: a bias of −60
    // becomes 60.
    o.offsetFrom = -from;
    o.offsetTo = -to;
    return o;
}

class SystemClock : public CalendarClock {
public:
    int64_t LocalOfUtc(int64_t utc) const override
    {
        SYSTEMTIME local;
        // A failed conversion returns the UTC time unchanged.
        if (!UtcToLocal(SystemTimeOf(utc), &local)) return utc;
        return WallSeconds(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
    }

    bool ZoneByName(const std::string& name, CalendarZone* zone) const override
    {
        // Walks every subkey of the list until one matches, ignoring case. The loop ends with
        // false when enumeration fails, which includes reaching the end of the list.
        RegKey list = OpenZoneKey(HKEY_LOCAL_MACHINE, kZoneList);
        if (!list || name.empty()) return false;
        char keyName[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = sizeof keyName;
            if (RegEnumKeyExA(list.get(), i, keyName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return false;
            RegKey key = OpenZoneKey(list.get(), keyName);
            if (!key) continue;
            // A zone is named by its key, or by the name of its standard or daylight time.
            if (_stricmp(name.c_str(), keyName) != 0 && _stricmp(name.c_str(), ZoneKeyText(key.get(), "Std").c_str()) != 0 &&
                _stricmp(name.c_str(), ZoneKeyText(key.get(), "Dlt").c_str()) != 0)
                continue;
            RegistryZoneRules rules;
            DWORD size = sizeof rules, type = 0;
            // A matching zone whose rules cannot be read ends the search with false; later keys
            // are not tried.
            if (RegQueryValueExA(key.get(), "TZI", nullptr, &type, reinterpret_cast<BYTE*>(&rules), &size) != ERROR_SUCCESS ||
                type != REG_BINARY || size != sizeof rules)
                return false;
            zone->name = name;
            // standard and daylight are the two total biases, and each block changes from the
            // other's bias to its own.
            const LONG standard = rules.bias + rules.standardBias, daylight = rules.bias + rules.daylightBias;
            zone->standard = ObservanceOf(rules.standardDate, daylight, standard);
            zone->daylight = ObservanceOf(rules.daylightDate, standard, daylight);
            // A zone with no change becomes one standard block at the standard offset, which
            // FixedOffset returns.
            if (rules.standardDate.wMonth == 0 || rules.daylightDate.wMonth == 0) {
                zone->standard = ZoneObservance();
                zone->standard.present = true;
                zone->standard.offsetFrom = zone->standard.offsetTo = -standard;
                zone->daylight = ZoneObservance();
            }
            return true;
        }
    }
};

} // namespace

const CalendarClock& SystemCalendarClock()
{
    // One SystemClock for the process, built on first use.
    static const SystemClock clock;
    return clock;
}

double ParseCalendarDateTime(const char* text, const std::vector<CalendarZone>* zones)
{
    // rest is the text after the property name: optional parameters from ';' up to ':', then the
    // value. VALUE=DATE (but not DATE-TIME) makes it a date, returned as local midnight without
    // any zone handling. A Z means UTC, and a TZID moves the time from that zone to the local
    // clock. Anything that does not parse gives 0, which callers take as no time.
    bool dateOnly = false;
    std::string tzid;
    const char* p = text;
    if (*p == ';') {
        while (*p && *p != ':') {
            if (_strnicmp(p, "VALUE=", 6) == 0) {
                p += 6;
                // p is left just past "VALUE=", so the scan goes on through the value's own
                // characters.
                if (_strnicmp(p, "DATE", 4) == 0 && _strnicmp(p, "DATE-TIME", 9) != 0) dateOnly = true;
                continue;
            }
            if (_strnicmp(p, "TZID", 4) == 0) {
                // Quoted names may hold any character but the quote.
                p += 4;
                if (*p == '=') ++p;
                bool quoted = false;
                while (*p && (quoted || (*p != ':' && *p != ';'))) {
                    if (*p == '"')
                        quoted = !quoted;
                    else
                        tzid += *p;
                    ++p;
                }
                continue;
            }
            ++p;
        }
    }
    if (*p == ':') ++p;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (dateOnly) {
        if (sscanf(p, "%04d%02d%02d", &year, &month, &day) != 3) return 0;
    } else if (sscanf(p, "%04d%02d%02dT%02d%02d%02d", &year, &month, &day, &hour, &minute, &second) != 6) {
        return 0;
    }
    double date = 0;
    if (!OleDateFromParts(year, month, day, hour, minute, second, &date)) return 0;
    if (dateOnly) return date;
    const int64_t wall = WallSeconds(year, month, day, hour, minute, second);
    // A Z anywhere after the value's start marks the time as UTC.
    if (strchr(p, 'Z')) return LocalDateOfUtc(wall);
    // A time in a zone of the calendar or of the system's list is taken in that zone; one in a zone
    // that neither knows stays on the local clock.
    int64_t utc = 0;
    // Without a zone list, the system's zones are still tried.
    static const std::vector<CalendarZone> kNoZones;
    if (!tzid.empty() && ZoneWallToUtc(zones ? *zones : kNoZones, SystemCalendarClock(), tzid, wall, &utc))
        return LocalDateOfUtc(utc);
    return date;
}

int ParseTriggerDuration(const char* text)
{
    int days = 0, hours = 0, minutes = 0;
    // Each run of up to four digits is taken together with the letter after it. W, S and the T
    // separator are skipped, and a later number with the same letter replaces the earlier one.
    // Example: "T1H30M" gives 90.
    for (const char* p = text; p && *p;) {
        if (*p >= '0' && *p <= '9') {
            int value = 0, digits = 0;
            while (*p >= '0' && *p <= '9' && digits < 4) {
                value = value * 10 + (*p - '0');
                ++p;
                ++digits;
            }
            if (*p == 'D')
                days = value;
            else if (*p == 'H')
                hours = value;
            else if (*p == 'M')
                minutes = value;
            continue;
        }
        ++p;
    }
    return minutes + 60 * hours + 1440 * days;
}

int ParseWeekdayList(const char* text)
{
    int mask = 0;
    const char* p = text;
    // Reads two-letter codes, matched case-sensitively, separated by commas, and stops at anything
    // else. An ordinal such as "1MO" therefore ends the list at once with mask 0. Example: "MO,WE"
    // sets bits 1 and 3, mask 10.
    for (;;) {
        int found = -1;
        for (int d = 0; d < 7; ++d)
            if (strncmp(p, kDayCodes[d], 2) == 0) found = d;
        if (found < 0) break;
        mask |= 1 << found;
        p += 2;
        if (*p != ',') break;
        ++p;
    }
    return mask;
}

namespace {

const int kInEvent = 1;
const int kInAlarm = 2;

// The series' end that UNTIL gave, kept until the reading is over: an end time counts from the
// start's time of day, and DTSTART may follow the RRULE line.
enum UntilKind { kNoUntil, kUntilDate, kUntilTime };

struct ReaderState {
    // Holds kInEvent and kInAlarm while the reader is inside those components.
    int bits = 0;
    UntilKind until = kNoUntil;
    double untilLocal = 0; // local OLE date
    std::vector<CalendarZone> zones;
};

// A handler gets the line after the property name; a return value of 1 ends the reading of the
// file.
typedef int (*CalendarHandler)(const char* rest, ReaderState& state, CCalendarItem* item);

BSTR AllocWide(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

int TextHandler(const char* rest, CCalendarItem* item, int which)
{
    // Parameters before the value's ':' are skipped. The value is unescaped, decoded from UTF-8
    // and stored as the subject (0), the location (1) or the plain body text (any other value). An
    // empty value changes nothing.
    const char* colon = strchr(rest, ':');
    if (!colon) return 0;
    std::string unescaped = UnescapeCalendarText(colon + 1);
    if (unescaped.empty()) return 0;
    ComBstr owned;
    owned.Reset(AllocWide(DecodeUtf8Text(unescaped)));
    const BSTR text = owned.Get();
    if (which == 0) {
        item->put_Subject(text);
    } else if (which == 1) {
        item->put_Location(text);
    } else {
        ComRef<FormattedText> body;
        if (SUCCEEDED(item->get_BodyText(body.Out())) && body) body->put_PlainText(text);
    }
    return 0;
}

int OnAttendee(const char* rest, ReaderState& state, CCalendarItem* item)
{
    if (!(state.bits & kInEvent)) return 0;
    if (*rest != ';') return 0;
    std::string name, address;
    uint32_t flags = 0;
    // CN, MAILTO, ROLE and PARTSTAT are looked for anywhere on the line, ignoring case. A line
    // without a MAILTO address adds nothing.
    for (const char* p = rest + 1; *p;) {
        if (_strnicmp(p, "CN=", 3) == 0) {
            p += 3;
            while (*p == ' ' || *p == '\t') ++p;
            const bool quoted = *p == '"';
            if (quoted) ++p;
            name.clear();
            // A name without quotes ends at the next parameter or at the value.
            while (*p && *p != '"' && *p != '\n' && name.size() < 500 && (quoted || (*p != ';' && *p != ':')))
                name += *p++;
            continue;
        }
        if (_strnicmp(p, "MAILTO:", 7) == 0) {
            p += 7;
            while (*p == ' ' || *p == '\t') ++p;
            address.clear();
            while (*p && *p != '\n' && *p != '"' && *p != ';' && address.size() < 500) address += *p++;
            continue;
        }
        if (_strnicmp(p, "ROLE=", 5) == 0) {
            p += 5;
            if (_strnicmp(p, "OPT-PARTICIPANT", 15) == 0) flags |= KnAttendanceOptional;
            if (_strnicmp(p, "REQ-PARTICIPANT", 15) == 0) flags |= KnAttendanceRequired;
            if (_strnicmp(p, "NON-PARTICIPANT", 15) == 0) flags |= KnAttendanceResource;
            continue;
        }
        if (_strnicmp(p, "PARTSTAT=", 9) == 0) {
            p += 9;
            if (_strnicmp(p, "ACCEPTED", 8) == 0) flags |= KnAttendeeStatusAccepted;
            if (_strnicmp(p, "DECLINED", 8) == 0) flags |= KnAttendeeStatusDeclined;
            if (_strnicmp(p, "TENTATIVE", 9) == 0) flags |= KnAttendeeStatusTentative;
            continue;
        }
        ++p;
    }
    if (address.empty()) return 0;
    std::vector<wchar_t> wideName(601, 0);
    // The name is read as UTF-8 into at most 600 wide characters; the address is taken as ANSI
    // text.
    KNUtf8ToUnicode(name.c_str(), wideName.data(), 600);
    wideName[600] = 0;
    ComRef<Addresses> list;
    if (FAILED(item->get_Attendees(list.Out())) || !list) return 0;
    ComVariant vAddress, vName, vType;
    ComVariant::Text(vAddress, WideOfAnsi(address.c_str()).c_str());
    ComVariant::Text(vName, wideName.data());
    ComVariant::Long(vType, KnAddressEMail);
    LONG index = -1;
    HRESULT hr = list->Add(vAddress.v, vName.v, vType.v, &index);
    // Flags are set only after a successful add, on the entry at the returned index, through its
    // Attendee interface.
    if (SUCCEEDED(hr) && flags) {
        ComVariant at;
        ComVariant::Long(at, index);
        ComRef<Address> entry;
        ComRef<Attendee> attendee;
        if (SUCCEEDED(list->Item(at.v, entry.Out())) && entry && attendee.QueryFrom(entry.Get(), __uuidof(Attendee)))
            attendee->put_Flags(static_cast<LONG>(flags));
    }
    return 0;
}

int OnBegin(const char* rest, ReaderState& state, CCalendarItem*)
{
    if (!*rest) return 0;
    // rest starts at the ':' after the name, so the value begins one character later. An empty
    // rest means there is no value.
    const char* value = rest + 1;
    if (_strnicmp(value, "VEVENT", 6) == 0) state.bits |= kInEvent;
    if (_strnicmp(value, "VALARM", 6) == 0) state.bits |= kInAlarm;
    return 0;
}

int OnEnd(const char* rest, ReaderState& state, CCalendarItem*)
{
    if (!*rest) return 0;
    const char* value = rest + 1;
    if (_strnicmp(value, "VEVENT", 6) == 0) state.bits &= ~kInEvent;
    if (_strnicmp(value, "VALARM", 6) == 0) state.bits &= ~kInAlarm;
    // END:VCALENDAR returns 1, which ends the reading.
    if (_strnicmp(value, "VCALENDAR", 9) == 0) return 1;
    return 0;
}

int OnDescription(const char* rest, ReaderState& state, CCalendarItem* item)
{
    // Unlike the other text handlers, DESCRIPTION counts only when bits is exactly kInEvent, so an
    // alarm's DESCRIPTION does not replace the body.
    return state.bits == kInEvent ? TextHandler(rest, item, 2) : 0;
}

int OnSummary(const char* rest, ReaderState& state, CCalendarItem* item)
{
    return (state.bits & kInEvent) ? TextHandler(rest, item, 0) : 0;
}

int OnLocation(const char* rest, ReaderState& state, CCalendarItem* item)
{
    return (state.bits & kInEvent) ? TextHandler(rest, item, 1) : 0;
}

int OnTime(const char* rest, const ReaderState& state, CCalendarItem* item, bool start)
{
    // The zones of the calendar were collected before any handler ran.
    double date = ParseCalendarDateTime(rest, &state.zones);
    // A time that cannot be read returns 1 and so ends the reading of the whole file.
    if (date == 0) return 1;
    VARIANT v;
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = date;
    if (start)
        item->put_StartTime(v);
    else
        item->put_StopTime(v);
    return 0;
}

int OnStart(const char* rest, ReaderState& state, CCalendarItem* item) { return (state.bits & kInEvent) ? OnTime(rest, state, item, true) : 0; }
int OnStop(const char* rest, ReaderState& state, CCalendarItem* item) { return (state.bits & kInEvent) ? OnTime(rest, state, item, false) : 0; }

int OnStamp(const char* rest, ReaderState& state, CCalendarItem* item)
{
    if (!(state.bits & kInEvent)) return 0;
    double date = ParseCalendarDateTime(rest, &state.zones);
    if (date != 0) item->SetStatusTimeFromDate(date);
    return 0;
}

int OnPriority(const char* rest, ReaderState& state, CCalendarItem* item)
{
    if (!(state.bits & kInEvent) || *rest != ':') return 0;
    char* end = nullptr;
    long value = strtol(rest + 1, &end, 10);
    // A priority of 0 or 5 leaves the item's priority as it is. Values below 6 become important,
    // and 6 and above become low.
    if (end == rest + 1 || value == 0 || value == 5) return 0;
    ComRef<MessageOptions> options;
    if (SUCCEEDED(item->get_Options(options.Out())) && options)
        options->put_Priority(value < 6 ? KnMsgPriorityImportant : KnMsgPriorityLow);
    return 0;
}

int OnUid(const char* rest, ReaderState& state, CCalendarItem* item)
{
    if (!(state.bits & kInEvent) || !*rest) return 0;
    std::string uid = rest + 1;
    // Surrounding blanks and line ends are trimmed; a value of only blanks stores an empty UID.
    size_t first = uid.find_first_not_of(" \t\r\n");
    size_t last = uid.find_last_not_of(" \t\r\n");
    item->SetUidText(first == std::string::npos ? std::string() : uid.substr(first, last - first + 1));
    return 0;
}

int OnTrigger(const char* rest, ReaderState& state, CCalendarItem* item)
{
    if (!(state.bits & kInAlarm)) return 0;
    const char* colon = strchr(rest, ':');
    if (!colon) return 1;
    const char* p = colon + 1;
    // A sign is skipped, so a trigger after the start is read as the same lead before it. A
    // trigger that is not a duration leaves the reminder unset, as does a zero duration.
    if (*p == '+' || *p == '-') ++p;
    if (*p != 'P') return 0;
    int minutes = ParseTriggerDuration(p + 1);
    if (minutes) item->put_Reminder(minutes);
    return 0;
}

int MaskDay(int mask)
{
    // Turns a BYDAY mask back into the values WriteRecurrenceRule writes: 65 (Sunday and Saturday)
    // is 9, 127 (all days) is 7 and 62 (Monday to Friday) is 8. Any other mask gives its highest
    // day.
    if (mask == 65) return 9;
    if (mask == 127) return 7;
    if (mask == 62) return 8;
    return HighestDay(mask);
}

int OnRule(const char* rest, ReaderState& state, CCalendarItem* item)
{
    if (!(state.bits & kInEvent)) return 0;
    int type = 0, interval = 1, mask = 0, monthDay = 0, setPos = 0, month = 0, count = 0;
    bool haveSetPos = false, haveMonth = false, haveByDay = false;
    UntilKind untilKind = kNoUntil;
    double until = 0;
    // One pass over the parts. Known parts jump past the next ';'. Text that matches no name
    // advances one character at a time until a known name appears.
    for (const char* p = rest; *p;) {
        bool known = true;
        if (_strnicmp(p, "FREQ=", 5) == 0) {
            const char* v = p + 5;
            if (_strnicmp(v, "DAILY", 5) == 0)
                type = 1;
            else if (_strnicmp(v, "WEEKLY", 6) == 0)
                type = 2;
            else if (_strnicmp(v, "MONTHLY", 7) == 0)
                type = 3;
            else if (_strnicmp(v, "YEARLY", 6) == 0)
                type = 4;
        } else if (_strnicmp(p, "INTERVAL=", 9) == 0) {
            interval = atoi(p + 9);
        } else if (_strnicmp(p, "UNTIL=", 6) == 0) {
            // A date is the local end date; a UTC time is turned into the local time of its own date; a
            // time without zone is a local time.
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            const char* v = p + 6;
            const int n = sscanf(v, "%04d%02d%02dT%02d%02d%02d", &y, &mo, &d, &h, &mi, &s);
            until = 0;
            untilKind = kNoUntil;
            if (n == 6) {
                // v[15] is the character after YYYYMMDDTHHMMSS.
                const bool utc = v[15] == 'Z' || v[15] == 'z';
                if (utc)
                    until = LocalDateOfUtc(WallSeconds(y, mo, d, h, mi, s));
                else
                    OleDateFromParts(y, mo, d, h, mi, s, &until);
                if (until != 0) untilKind = kUntilTime;
            } else if (n == 3 && OleDateFromParts(y, mo, d, 0, 0, 0, &until)) {
                untilKind = kUntilDate;
            }
        } else if (_strnicmp(p, "COUNT=", 6) == 0) {
            count = atoi(p + 6);
        } else if (_strnicmp(p, "BYDAY=", 6) == 0) {
            haveByDay = true;
            mask = ParseWeekdayList(p + 6);
        } else if (_strnicmp(p, "BYMONTHDAY=", 11) == 0) {
            monthDay = atoi(p + 11);
        } else if (_strnicmp(p, "BYSETPOS=", 9) == 0) {
            haveSetPos = true;
            setPos = atoi(p + 9);
        } else if (_strnicmp(p, "BYMONTH=", 8) == 0) {
            haveMonth = true;
            month = atoi(p + 8);
        } else {
            known = false;
        }
        if (known) {
            const char* next = strchr(p, ';');
            if (!next) break;
            p = next + 1;
        } else {
            ++p;
        }
    }
    if (!type) return 0;
    ComRef<::RecurrencePattern> pattern;
    if (FAILED(item->get_RecurrencePattern(pattern.Out())) || !pattern) return 0;
    pattern->put_RecurrenceType(static_cast<KnRecurrenceType>(type));
    state.until = kNoUntil;
    // COUNT wins when both are given. A rule with neither clears the stored end, so only the last
    // RRULE's end counts.
    if (count > 0) {
        pattern->put_Repetitions(count);
    } else if (untilKind != kNoUntil) {
        state.until = untilKind;
        state.untilLocal = until;
    }
    // A BYSETPOS of 1 or more becomes a zero-based instance; a missing, zero or negative one is
    // read as the last.
    const int instance = haveSetPos && setPos >= 1 ? setPos - 1 : kInstanceLast;
    switch (type) {
    case 1:
        // A daily rule with any BYDAY gets the working-day sub-type, whatever days it lists, and
        // its interval is dropped.
        if (!haveByDay) {
            pattern->put_RecurrenceSubType(KnRecursVariable);
            pattern->put_Interval(interval);
        } else {
            pattern->put_RecurrenceSubType(KnRecursFixed);
            pattern->put_DayOfWeekMask(62);
        }
        break;
    case 2:
        pattern->put_Interval(interval);
        pattern->put_DayOfWeekMask(mask);
        break;
    case 3:
        if (monthDay != 0) {
            pattern->put_RecurrenceSubType(KnRecursVariable);
            pattern->put_Interval(interval);
            pattern->put_DayOfMonth(monthDay);
        } else {
            pattern->put_RecurrenceSubType(KnRecursFixed);
            pattern->put_Interval(interval);
            pattern->put_DayOfWeek(MaskDay(mask));
            pattern->put_Instance(instance);
        }
        break;
    case 4:
        // Without BYSETPOS a yearly rule is a fixed date; with it, the rule is the n-th weekday. A
        // missing BYMONTH gives month −1.
        if (!haveSetPos) {
            pattern->put_RecurrenceSubType(KnRecursVariable);
            pattern->put_MonthOfYear(haveMonth ? month - 1 : -1);
            pattern->put_DayOfMonth(monthDay);
        } else {
            pattern->put_RecurrenceSubType(KnRecursFixed);
            pattern->put_Instance(instance);
            pattern->put_DayOfWeek(HighestDay(mask));
            pattern->put_MonthOfYear(haveMonth ? month - 1 : -1);
        }
        break;
    }
    return 0;
}

struct HandlerRow {
    const char* name;
    size_t length;
    CalendarHandler handler;
};

// Sorted by name for the binary search.
const HandlerRow kHandlers[] = {
    {"ATTENDEE", 8, OnAttendee}, {"BEGIN", 5, OnBegin},     {"DESCRIPTION", 11, OnDescription},
    {"DTEND", 5, OnStop},        {"DTSTAMP", 7, OnStamp},   {"DTSTART", 7, OnStart},
    {"END", 3, OnEnd},           {"LOCATION", 8, OnLocation}, {"PRIORITY", 8, OnPriority},
    {"RRULE", 5, OnRule},        {"SUMMARY", 7, OnSummary}, {"TRIGGER", 7, OnTrigger},
    {"UID", 3, OnUid},
};

const HandlerRow* FindHandler(const char* line)
{
    int low = 0, high = static_cast<int>(sizeof kHandlers / sizeof kHandlers[0]) - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        // Only each row's name length is compared against the line's start, so "DTSTART;TZID=..."
        // finds DTSTART whatever its parameters. The search relies on kHandlers staying sorted.
        int c = _strnicmp(kHandlers[mid].name, line, kHandlers[mid].length);
        if (c == 0) return &kHandlers[mid];
        if (c < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

} // namespace

namespace {

// The end date of a series that UNTIL ended: the last day whose occurrence, at the start's time of
// day, comes no later than the UNTIL time; a date names the last day itself.
void SetSeriesEnd(CCalendarItem* item, const ReaderState& state, double start)
{
    double end = state.untilLocal;
    // For an UNTIL time, the start's time of day is taken off the UNTIL seconds and the result is
    // cut to its midnight. Example: UNTIL at 10:00 on the 20th with a start at 14:00 gives 20:00
    // on the 19th, so the end date is the 19th. A result before 1970 leaves the end unset.
    if (state.until == kUntilTime) {
        int32_t untilSeconds = 0, startSeconds = 0;
        if (!OleDateToUnixTime(state.untilLocal, &untilSeconds)) return;
        // Without a start, startSeconds stays 0 and the end is the UNTIL time's own day.
        if (start > 0) OleDateToUnixTime(start, &startSeconds);
        const int32_t last = untilSeconds - startSeconds % 86400;
        if (last < 0 || !UnixTimeToOleDate(last - last % 86400, &end)) return;
    }
    ComRef<::RecurrencePattern> pattern;
    if (FAILED(item->get_RecurrencePattern(pattern.Out())) || !pattern) return;
    VARIANT v;
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = end;
    pattern->put_EndDate(v);
}

} // namespace

int HighestDay(int mask)
{
    // The highest of bits 0 to 6; an empty mask gives 0, Sunday.
    for (int d = 6; d >= 0; --d)
        if (mask & (1 << d)) return d;
    return 0;
}

int ReadVCalendarFile(const char* path, CCalendarItem* item)
{
    // Checks that the first line is BEGIN:VCALENDAR, reads the rest whole, unfolds it and collects
    // its zones, then passes each line to the handler its name selects. Afterwards the series end
    // is set from the start that was read, and a day from midnight to midnight becomes all-day. It
    // returns 1 once the header has matched, whatever the handlers did.
    if (!path || !item) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    char first[2049] = {};
    // A first line longer than 2048 bytes fails the comparison, since fgets returns only part of
    // it.
    if (!fgets(first, sizeof first, f)) {
        fclose(f);
        return 0;
    }
    // Text mode reads CR LF as LF.
    size_t n = strlen(first);
    if (n >= 2 && first[n - 2] == '\r' && first[n - 1] == '\n') {
        first[n - 2] = '\n';
        first[n - 1] = 0;
    }
    // The header is compared without regard to case.
    _strupr(first);
    if (strcmp(first, "BEGIN:VCALENDAR\n") != 0) {
        fclose(f);
        return 0;
    }
    // The zones a calendar defines are known before its times are read, wherever they stand.
    std::string text;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
    fclose(f);
    const std::vector<std::string> lines = UnfoldCalendarLines(text);
    ReaderState state;
    state.zones = ReadCalendarZones(lines);
    // The first line is not among these lines, because fgets has already read it.
    for (const std::string& line : lines) {
        if (const HandlerRow* row = FindHandler(line.c_str())) {
            if (row->handler(line.c_str() + row->length, state, item) == 1) break;
        }
    }
    VARIANT start, stop;
    VariantInit(&start);
    VariantInit(&stop);
    item->get_StartTime(&start);
    item->get_StopTime(&stop);
    // start is passed as 0 when no start time was read.
    if (state.until != kNoUntil) SetSeriesEnd(item, state, V_VT(&start) == VT_DATE ? V_DATE(&start) : 0);
    // A day-long event from midnight to midnight is an all-day appointment ending at 23:59.
    if (V_VT(&start) == VT_DATE && V_VT(&stop) == VT_DATE && V_DATE(&stop) - V_DATE(&start) == 1.0 &&
        V_DATE(&start) == static_cast<double>(static_cast<long long>(V_DATE(&start)))) {
        item->put_AllDayEvent(VARIANT_TRUE);
        VARIANT end;
        V_VT(&end) = VT_DATE;
        // The stop moves back one minute, from the next midnight to 23:59 of the day.
        V_DATE(&end) = V_DATE(&stop) - 1.0 / 1440;
        item->put_StopTime(end);
    }
    return 1;
}

} // namespace knapi

using namespace knapi;

extern "C" {

int __stdcall KNCalendarItemFromVCalendar(const char* path, CalendarItem* item)
{
    CCalendarItem* calendar = OwnObject<CCalendarItem>(item);
    // Returns 0 when no CCalendarItem stands behind item, otherwise what ReadVCalendarFile
    // returns.
    if (!calendar) return 0;
    return ReadVCalendarFile(path, calendar);
}

int __stdcall KNVCalendarFromCalendarItem(CalendarItem* item, const char* path)
{
    CCalendarItem* calendar = OwnObject<CCalendarItem>(item);
    if (!calendar || !path) return 0;
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    // Method 0 writes a PUBLISH with no occurrence. The writer's result is not checked; 1 is
    // returned once the file has opened.
    ICalendarWriter(calendar, f, 0, 0);
    fclose(f);
    return 1;
}

} // extern "C"
