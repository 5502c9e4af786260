// The calendar part of an invitation read into appointment fields.
#include "formats/mailimport/calendarpart.h"
#include "formats/mailimport/smtpdate.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;

namespace {

std::string Event(const std::string& lines)
{
    return "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(CalendarPart, ReadsTheEventIntoTheRecordFields)
{
    const int32_t offset = 3600;
    CalendarFields f;
    ASSERT_TRUE(ReadCalendar(Event("DTSTART:20261214T100000Z\r\nDTEND:20261214T110000Z\r\nSUMMARY:Tr\xC3\xA4" "ffen\\, heute\r\n"
                                   "LOCATION:Raum 1\r\nPRIORITY:1\r\nUID:0000000A 0000000B\r\n"
                                   "ATTENDEE;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=\"Bob\":MAILTO:bob@example.org\r\n"
                                   "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"),
                             offset, f));
    EXPECT_EQ(f.sendTime, uint32_t(DateToSeconds(2026, 11, 14, 10, 0, 0) + offset));
    EXPECT_EQ(f.stopTime, uint32_t(DateToSeconds(2026, 11, 14, 11, 0, 0) + offset));
    EXPECT_EQ(f.subject, "Tr\x84" "ffen, heute");
    EXPECT_EQ(f.location, "Raum 1");
    EXPECT_EQ(f.options & 0x0C, 8) << "priority 1 is high";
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
        ASSERT_TRUE(ReadCalendar(Event(row.lines), 0, f));
        EXPECT_EQ(f.flags, row.flags);
        EXPECT_EQ(f.options & 0x0C, row.priorityBits);
        EXPECT_EQ(f.foreignUid, row.foreignUid);
        EXPECT_EQ(f.recurrence[3], row.recurrence3);
        if (row.flags & 0x400) EXPECT_EQ(f.stopTime, uint32_t(DateToSeconds(2026, 11, 15, 0, 0, 0) - 60));
        if (row.recurrence3) {
            EXPECT_EQ(f.recurrence[0], 2) << "the interval";
            EXPECT_EQ(f.recurrence[1], 2 | 8) << "Monday and Wednesday";
            EXPECT_EQ(f.recurrenceEnd, uint32_t(DateToSeconds(2027, 0, 1, 0, 0, 0)));
        }
    }
    CalendarFields none;
    EXPECT_FALSE(ReadCalendar("BEGIN:VCARD\r\nEND:VCARD\r\n", 0, none));
}

TEST(CalendarPart, TheDescriptionBecomesTheBody)
{
    EXPECT_EQ(CalendarDescription(Event("SUMMARY:x\r\nDESCRIPTION:Erste Zeile\\nzweite\\, mit Komma\r\n  und Fortsetzung\r\n")),
              "Erste Zeile\r\nzweite, mit Komma und Fortsetzung");
    EXPECT_EQ(CalendarDescription(Event("COMMENT:nur ein Kommentar\r\n")), "nur ein Kommentar");
}

} // namespace
