// Time zones of iCalendar texts: the VTIMEZONE definitions of a calendar (a STANDARD and a DAYLIGHT
// block, each with the yearly rule of its change), the offset a zone has at a time, and what the
// readers need of the local clock. An invitation names its times in the organiser's zone; they are
// taken in that zone and turned into the local wall clock with the rules in force on their own date.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace knapi {

// One block of a zone: the yearly change into it and the offsets (minutes east of UTC) before and
// after. The change falls on the n-th (negative: counted from the month's end) weekday of the month,
// or on a fixed day of the month, at the wall time "onset" (seconds after midnight) before the change.
struct ZoneObservance {
    bool present = false;
    int month = 0;    // 1 to 12; 0: no yearly change
    int ordinal = 0;  // of the weekday; 0: the first weekday on or after monthDay
    int weekday = -1; // 0 Sunday to 6 Saturday; -1: none, the day is monthDay
    int monthDay = 0;
    int onset = 0;
    int offsetFrom = 0;
    int offsetTo = 0;
    int startYear = 0; // of the block's DTSTART; a later block replaces an earlier one
};

struct CalendarZone {
    std::string name;
    ZoneObservance standard;
    ZoneObservance daylight;
};

// The lines of an iCalendar text with their folds undone (a line end followed by a blank or a tab
// continues the line); CR before LF is dropped.
std::vector<std::string> UnfoldCalendarLines(const std::string& text);

// The zones that the text's VTIMEZONE components define, in their order; at most kMaxCalendarZones
// (further zones replace the last).
const size_t kMaxCalendarZones = 5;
std::vector<CalendarZone> ReadCalendarZones(const std::vector<std::string>& lines);

// The zone a TZID parameter value names (quotes allowed): the zone of that name, else the first zone
// whose name occurs in the value. Null when none does.
const CalendarZone* FindCalendarZone(const std::vector<CalendarZone>& zones, const std::string& tzid);

// The TZID parameter of a property's parameters (";TZID=..." up to the next ";" outside quotes), with
// its quotes removed; empty when there is none.
std::string TzidParameter(const std::string& parameters);

// The "NAME=value" parts of a recurrence rule, in their order; parts without "=" are left out.
typedef std::pair<std::string, std::string> RulePart;
std::vector<RulePart> RuleParts(const std::string& rule);

// Seconds since 1970 counted on a wall clock (as if it were UTC) of a date and time; the year from 1601
// to 9999, the month 1 to 12.
int64_t WallSeconds(int year, int month, int day, int hour, int minute, int second);

// The zone's offset in minutes east of UTC at a wall-clock time of the zone, and at a UTC time.
int ZoneOffsetAtWall(const CalendarZone& zone, int64_t wall);
int ZoneOffsetAtUtc(const CalendarZone& zone, int64_t utc);

// What the readers need of the computer's clock.
class CalendarClock {
public:
    virtual ~CalendarClock() = default;
    // The local wall-clock time of a UTC time, by the rules in force at that time.
    virtual int64_t LocalOfUtc(int64_t utc) const = 0;
    // A zone of the system's own list by its name (the zone names of the Windows registry); false
    // when the name is none of them.
    virtual bool ZoneByName(const std::string& name, CalendarZone* zone) const
    {
        (void)name;
        (void)zone;
        return false;
    }
};

// A clock that keeps the rules of one zone; with a zone without blocks, a fixed offset.
class ZoneCalendarClock : public CalendarClock {
public:
    explicit ZoneCalendarClock(const CalendarZone& zone) : zone_(zone) {}
    explicit ZoneCalendarClock(int offsetMinutes);
    int64_t LocalOfUtc(int64_t utc) const override { return utc + int64_t(ZoneOffsetAtUtc(zone_, utc)) * 60; }

private:
    CalendarZone zone_;
};

// The rules of Central Europe (the last Sunday of March at 02:00 to the last Sunday of October at
// 03:00, UTC+1 and UTC+2), for the harnesses that must run without the computer's zone.
CalendarZone CentralEuropeanZone();

// The UTC time of a wall-clock time named with a TZID: in a zone of the calendar, else in a zone of the
// clock's list. False when the name resolves to neither.
bool ZoneWallToUtc(const std::vector<CalendarZone>& zones, const CalendarClock& clock, const std::string& tzid,
                   int64_t wall, int64_t* utc);

} // namespace knapi
