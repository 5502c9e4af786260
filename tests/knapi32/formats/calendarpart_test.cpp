// The calendar part of an invitation read into appointment fields.
#include "formats/mailimport/calendarpart.h"
#include "formats/mailimport/smtpdate.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;

namespace {

// Wraps property lines, each ending in CRLF, in a calendar with METHOD:REQUEST and one event.
std::string Event(const std::string& lines)
{
    return "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(CalendarPart, ReadsTheEventIntoTheRecordFields)
{
    // The clock is given in minutes: 60 minutes makes each UTC time 3600 seconds later in the
    // fields.
    const int32_t offset = 3600;
    const ZoneCalendarClock clock(60);
    CalendarFields f;
    ASSERT_TRUE(ReadCalendar(Event("DTSTART:20261214T100000Z\r\nDTEND:20261214T110000Z\r\nSUMMARY:Tr\xC3\xA4" "ffen\\, heute\r\n"
                                   "LOCATION:Raum 1\r\nPRIORITY:1\r\nUID:0000000A 0000000B\r\n"
                                   "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Bob\":MAILTO:bob@example.org\r\n"
                                   "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"),
                             clock, f));
    // DateToSeconds takes a zero-based month, so the event's twelfth month is passed as 11.
    EXPECT_EQ(f.sendTime, uint32_t(DateToSeconds(2026, 11, 14, 10, 0, 0) + offset));
    EXPECT_EQ(f.stopTime, uint32_t(DateToSeconds(2026, 11, 14, 11, 0, 0) + offset));
    // The escaped comma loses its backslash, and the subject's non-ASCII bytes are expected in
    // another byte form.
    EXPECT_EQ(f.subject, "Tr\x84" "ffen, heute");
    EXPECT_EQ(f.location, "Raum 1");
    EXPECT_EQ(f.options & 0x0C, 8) << "priority 1 is high";
    // Both halves of the UID are read as hexadecimal: 0000000A gives 10 and 0000000B gives 11.
    EXPECT_EQ(f.trackingRecNo, 10u);
    EXPECT_EQ(f.trackingJobId, 11u);
    EXPECT_EQ(f.field84, 75u) << "fifteen minutes before";
    EXPECT_EQ(f.scheduleReminderOffset, 0x80000001u);
    EXPECT_EQ(f.flagsEx & 0x400000, 0x400000u);
    ASSERT_EQ(f.attendees.size(), 1u);
    EXPECT_EQ(f.attendees[0], "\"Bob\" <bob@example.org>,00000000,00001100,00000000 00000000\r\n");
    EXPECT_EQ(f.response, 1);
}

TEST(CalendarPart, EdgeCases)
{
    struct Row {
        const char* label;
        std::string lines;
        uint32_t flags;
        uint16_t priorityBits;
        std::string foreignUid;
        uint8_t recurrence3;
    } rows[] = {
        {"a whole day", "DTSTART;VALUE=DATE:20261214\r\nDTEND;VALUE=DATE:20261215\r\n", 0x400, 0, "", 0},
        {"priority 5 changes nothing", "PRIORITY:5\r\n", 0, 0, "", 0},
        {"priority 9 is low", "PRIORITY:9\r\n", 0, 4, "", 0},
        {"a foreign uid", "UID:abc@example.org\r\n", 0, 0, "abc@example.org", 0},
        {"weekly until", "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20270101T000000Z\r\n", 0, 0, "", (2 * 2 + 1) * 16 | 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CalendarFields f;
        ASSERT_TRUE(ReadCalendar(Event(row.lines), ZoneCalendarClock(0), f));
        EXPECT_EQ(f.flags, row.flags);
        // The options bits 0x0C carry the priority: 8 for priority 1, 4 for 9, and 0 when the
        // priority is 5 or absent.
        EXPECT_EQ(f.options & 0x0C, row.priorityBits);
        EXPECT_EQ(f.foreignUid, row.foreignUid);
        EXPECT_EQ(f.recurrence[3], row.recurrence3);
        // For a whole day, the stop time is 60 seconds before the midnight that DTEND names, one
        // minute before the end date.
        if (row.flags & 0x400) EXPECT_EQ(f.stopTime, uint32_t(DateToSeconds(2026, 11, 15, 0, 0, 0) - 60));
        // The low two bits of recurrence[3] are 2 for an UNTIL end, as the series-end rows show.
        if (row.recurrence3) {
            EXPECT_EQ(f.recurrence[0], 2) << "the interval";
            EXPECT_EQ(f.recurrence[1], 2 | 8) << "Monday and Wednesday";
            EXPECT_EQ(f.recurrenceEnd, uint32_t(DateToSeconds(2027, 0, 1, 0, 0, 0)));
        }
    }
    CalendarFields none;
    // A text without an event is not read, and ReadCalendar reports false.
    EXPECT_FALSE(ReadCalendar("BEGIN:VCARD\r\nEND:VCARD\r\n", ZoneCalendarClock(0), none));
}

TEST(CalendarPart, TheDescriptionBecomesTheBody)
{
    // The escaped n becomes CRLF and the escaped comma a comma. The folded line is joined by
    // dropping the line end and one leading space, which leaves " und".
    EXPECT_EQ(CalendarDescription(Event("SUMMARY:x\r\nDESCRIPTION:Erste Zeile\\nzweite\\, mit Komma\r\n  und Fortsetzung\r\n")),
              "Erste Zeile\r\nzweite, mit Komma und Fortsetzung");
    // Without a DESCRIPTION, the COMMENT supplies the body.
    EXPECT_EQ(CalendarDescription(Event("COMMENT:nur ein Kommentar\r\n")), "nur ein Kommentar");
}

// A zone of the US east coast as Outlook writes it: its changes fall on other Sundays than Europe's.
const char kEasternZone[] = "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\n"
                            "BEGIN:STANDARD\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"
                            "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
                            "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
                            "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// Takes a one-based month and converts it for DateToSeconds. The result is a wall-clock time
// counted in seconds.
uint32_t Local(int y, int mo, int d, int h = 0, int mi = 0) { return uint32_t(DateToSeconds(y, mo - 1, d, h, mi, 0)); }

// A clock of Central Europe that also knows one zone of the system's list by name.
class BerlinClock : public ZoneCalendarClock {
public:
    BerlinClock() : ZoneCalendarClock(CentralEuropeanZone()) {}
    // Only one name is known. It gets a fixed offset of 9 * 60 minutes with no daylight part. Any
    // other name fails, which the reader treats as UTC.
    bool ZoneByName(const std::string& name, CalendarZone* zone) const override
    {
        if (name != "Tokyo Standard Time") return false;
        zone->name = name;
        zone->standard.present = true;
        zone->standard.offsetTo = zone->standard.offsetFrom = 9 * 60;
        return true;
    }
};

// Times are taken in the zone they name and become Berlin wall-clock times of their own date, whatever
// the offset today.
TEST(CalendarPart, TimesOfTheirOwnDateAndZone)
{
    struct Row {
        const char* label;
        std::string text;
        uint32_t start;
    } rows[] = {
        {"UTC in winter", Event("DTSTART:20250115T090000Z\r\n"), Local(2025, 1, 15, 10)},
        {"UTC in summer", Event("DTSTART:20250701T080000Z\r\n"), Local(2025, 7, 1, 10)},
        {"UTC in the night of the change in October", Event("DTSTART:20251026T005900Z\r\n"), Local(2025, 10, 26, 2, 59)},
        {"UTC an hour later, after the change", Event("DTSTART:20251026T015900Z\r\n"), Local(2025, 10, 26, 2, 59)},
        {"a zone of the calendar, between the two countries' changes in March",
         std::string("BEGIN:VCALENDAR\r\n") + kEasternZone +
             "BEGIN:VEVENT\r\nDTSTART;TZID=\"Eastern Standard Time\":20250320T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         Local(2025, 3, 20, 14)},
        {"the zone defined after the event", Event("DTSTART;TZID=Eastern Standard Time:20250715T090000\r\n") + kEasternZone,
         Local(2025, 7, 15, 15)},
        {"a zone name holding a colon", std::string("BEGIN:VCALENDAR\r\n") +
             "BEGIN:VTIMEZONE\r\nTZID:Zone: A\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
             "DTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
             "BEGIN:VEVENT\r\nDTSTART;TZID=\"Zone: A\":20250115T120000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         Local(2025, 1, 15, 10)},
        {"a zone of the system's list", Event("DTSTART;TZID=Tokyo Standard Time:20250701T170000\r\n"), Local(2025, 7, 1, 10)},
        {"a zone nobody knows counts as UTC", Event("DTSTART;TZID=Nowhere:20250701T080000\r\n"), Local(2025, 7, 1, 10)},
        {"a time without zone is local", Event("DTSTART:20250701T080000\r\n"), Local(2025, 7, 1, 8)},
    };
    // Berlin is +1 in winter and +2 in summer, so 09:00Z in January and 08:00Z in July both become
    // 10:00. In the October night, 00:59Z (still +2) and 01:59Z (already +1) both give 02:59.
    const BerlinClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CalendarFields f;
        // In the March row, the calendar's zone is already at -4 while Berlin is still at +1, so
        // 09:00 there is 13:00Z and 14:00 in Berlin; in July, 09:00 at -4 becomes 15:00. The +3
        // zone turns 12:00 into 10:00 in winter, and Tokyo's 17:00 at +9 is 08:00Z, which is 10:00
        // in summer.
        ASSERT_TRUE(ReadCalendar(row.text, clock, f));
        EXPECT_EQ(f.sendTime, row.start);
    }
}

// COUNT and UNTIL end the series where a reader of the same text ends it: the number of occurrences,
// or the last day whose occurrence comes no later than the UNTIL time.
TEST(CalendarPart, TheSeriesEnd)
{
    struct Row {
        const char* label;
        std::string lines;
        int endFormat;
        uint32_t end;
    } rows[] = {
        {"a count", "DTSTART:20250106T080000Z\r\nRRULE:FREQ=DAILY;INTERVAL=2;COUNT=7\r\n", 1, 7},
        {"UNTIL at the last occurrence (09:00 in summer)", "DTSTART:20250602T070000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250630T070000Z\r\n",
         2, Local(2025, 6, 30)},
        {"UNTIL a minute before it", "DTSTART:20250602T070000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250630T065900Z\r\n", 2,
         Local(2025, 6, 29)},
        {"UNTIL at UTC midnight, before the local morning", "DTSTART:20250602T070000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250630T000000Z\r\n",
         2, Local(2025, 6, 29)},
        {"the rule before the start", "RRULE:FREQ=DAILY;UNTIL=20250630T000000Z\r\nDTSTART:20250602T070000Z\r\n", 2,
         Local(2025, 6, 29)},
        {"UNTIL in winter, late in the evening", "DTSTART:20250106T210000Z\r\nRRULE:FREQ=DAILY;UNTIL=20250110T213000Z\r\n", 2,
         Local(2025, 1, 10)},
        {"a date-only UNTIL is the end date", "DTSTART;VALUE=DATE:20250601\r\nRRULE:FREQ=WEEKLY;BYDAY=SU;UNTIL=20250629\r\n", 2,
         Local(2025, 6, 29)},
        {"a local UNTIL", "DTSTART:20250602T090000\r\nRRULE:FREQ=DAILY;UNTIL=20250630T085959\r\n", 2, Local(2025, 6, 29)},
        {"no end", "DTSTART:20250602T090000\r\nRRULE:FREQ=DAILY\r\n", 0, 0},
    };

    // Occurrences fall at 07:00Z, which is 09:00 in summer Berlin. An UNTIL of exactly 07:00Z
    // keeps that day. A minute earlier, or UTC midnight (02:00 local), ends the series the day
    // before. The end is stored as that day's local midnight.
    const BerlinClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        CalendarFields f;
        // In winter, the 21:00Z start is 22:00 local and an UNTIL of 21:30Z is 22:30, so the last
        // day keeps its occurrence. A local UNTIL of 08:59:59 misses the 09:00 occurrence and ends
        // a day earlier. A count is stored as the number itself, with format 1.
        ASSERT_TRUE(ReadCalendar(Event(row.lines), clock, f));
        EXPECT_EQ(f.recurrence[3] & 3, row.endFormat);
        // A rule read before DTSTART gives the same end as one read after it.
        EXPECT_EQ(f.recurrenceEnd, row.end);
    }
}

// The instance of a monthly or yearly rule on a weekday: BYSETPOS counts from 1, and -1 (or none)
// is the last, not the fourth.
TEST(CalendarPart, InstanceOfTheWeekday)
{
    struct Row {
        const char* rule;
        uint8_t instance;
    } rows[] = {
        {"FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1", 4},
        {"FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2", 1},
        {"FREQ=MONTHLY;BYDAY=TU", 4},
        {"FREQ=YEARLY;BYDAY=SU;BYSETPOS=-1;BYMONTH=10", 4},
        {"FREQ=YEARLY;BYDAY=SU;BYSETPOS=1;BYMONTH=3", 0},
    };
    // BYSETPOS n is stored as n - 1, so 2 gives 1 and 1 gives 0. Both -1 and a missing BYSETPOS
    // give 4.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        CalendarFields f;
        ASSERT_TRUE(ReadCalendar(Event(std::string("RRULE:") + row.rule + "\r\n"), ZoneCalendarClock(0), f));
        EXPECT_EQ(f.recurrence[0], row.instance);
    }
}

} // namespace
