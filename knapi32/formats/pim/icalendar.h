// iCalendar and vCalendar for appointments: the writer of invitations, answers, cancellations and
// published appointments, and the reader that applies the first event of a calendar file to an
// appointment.
//
// Entry times are seconds since 1970 on the local wall clock. Where a UTC time is written or read, the
// zone offset that holds on the event's own date is used, so that an event across a daylight-saving
// change keeps its wall-clock time.
#pragma once
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/pim/calendarzones.h"

struct CalendarItem;

namespace knapi {

class CCalendarItem;

// Method flags of the writer.
const int kICalMethodRequest = 1;
const int kICalMethodReply = 2;
const int kICalMethodCancel = 4;
const int kICalMethodNoPartStat = 8;

// Writes the appointment as an iCalendar object with one event; occurrence: seconds since 1970 of a
// cancelled occurrence, or 0. Returns 1.
int ICalendarWriter(CCalendarItem* item, FILE* out, int method, uint32_t occurrence);
// Applies the first event of an iCalendar or vCalendar file to the appointment; 1 when the file was
// read, 0 when it cannot be opened, is empty or is no calendar.
int ReadVCalendarFile(const char* path, CCalendarItem* item);

// Pieces of the two, open for tests.
// The UTF-8 bytes of a UTF-16 text, folded (escaped: also with the text escapes) for a content line.
std::string Utf8Folded(const wchar_t* text, bool escaped);
// "\n" and "\N" to CR LF, "\," "\;" "\:" "\\" to the character; bare CR and LF dropped.
std::string UnescapeCalendarText(const char* text);
std::wstring DecodeUtf8Text(const std::string& text);
// A DTSTART-like value (parameters and ":" included) as a local OLE date; 0 when it cannot be read. A
// time with a TZID is taken in that zone when the calendar's zones or the system's list know it.
double ParseCalendarDateTime(const char* text, const std::vector<CalendarZone>* zones = nullptr);
// Minutes of a TRIGGER duration after its "P".
int ParseTriggerDuration(const char* text);
int ParseWeekdayList(const char* text);
// The number (0 Sunday to 6 Saturday) of the highest day of a day mask; 0 for none.
int HighestDay(int mask);
// A local date and time as UTC, with the zone offset of that date (false outside the zone's range).
bool LocalToUtc(const SYSTEMTIME& local, SYSTEMTIME* utc);
bool UtcToLocal(const SYSTEMTIME& utc, SYSTEMTIME* local);
// The computer's clock for the calendar readers: its zone's rules and the registry's list of zones.
const CalendarClock& SystemCalendarClock();

} // namespace knapi

extern "C" {
int __stdcall KNCalendarItemFromVCalendar(const char* path, CalendarItem* item);
int __stdcall KNVCalendarFromCalendarItem(CalendarItem* item, const char* path);
}
