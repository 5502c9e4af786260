// Zones of iCalendar texts: their definitions read from VTIMEZONE components and the offset they give
// on either side of their changes.
#include "formats/pim/calendarzones.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;

namespace {

// Joins the folded continuation lines with UnfoldCalendarLines first, then reads every VTIMEZONE
// from the unfolded lines; every test here reads its texts through this step.
std::vector<CalendarZone> Zones(const std::string& text) { return ReadCalendarZones(UnfoldCalendarLines(text)); }

// Builds a calendar with one zone named name. Its STANDARD block goes from +0200 to +0100 under
// standardRule, and its DAYLIGHT block from +0100 to +0200 under daylightRule. The default starts
// are the first matches of the last-Sunday rules: 25 October and 29 March 1970 are both Sundays,
// and a week after each lies in the next month.
std::string Zone(const std::string& name, const std::string& standardRule, const std::string& daylightRule,
                 const char* standardStart = "19701025T030000", const char* daylightStart = "19700329T020000")
{
    // Every line ends with CR LF, and the rule texts go in unchanged, so a case can write the same
    // change in any RRULE form.
    return "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:" + name + "\r\nBEGIN:STANDARD\r\nDTSTART:" + standardStart +
           "\r\nRRULE:" + standardRule + "\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
           "BEGIN:DAYLIGHT\r\nDTSTART:" + daylightStart + "\r\nRRULE:" + daylightRule +
           "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";
}

// The offset at wall times around both changes of 2025 (30 March 02:00, 26 October 03:00), for the
// rule written in the ways other programs write it.
TEST(CalendarZones, OffsetsAroundTheChanges)
{
    // One way of writing the rule. The label names the case in failure messages, and an empty text
    // stands for the zone the library builds in.
    struct Rules {
        const char* label;
        std::string text;
    } rules[] = {
        {"last Sunday by ordinal", Zone("A", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3")},
        {"last Sunday by position",
         Zone("A", "FREQ=YEARLY;BYDAY=SU;BYSETPOS=-1;BYMONTH=10", "FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYSETPOS=-1")},
        {"the Sunday of the last seven days",
         Zone("A", "FREQ=YEARLY;BYMONTH=10;BYDAY=SU;BYMONTHDAY=25,26,27,28,29,30,31",
              "FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=25,26,27,28,29,30,31")},
        {"the built-in zone", ""},
    };
    // A wall time of 2025 and the offset in minutes expected there: 60 is +0100 and 120 is +0200.
    // No probe falls in the hour March skips or the hour October repeats, where a wall time alone
    // does not fix the offset.
    struct Probe {
        int month, day, hour, minute;
        int offset;
    } probes[] = {
        {1, 15, 12, 0, 60},   {3, 30, 1, 59, 60},   {3, 30, 3, 0, 120},  {7, 1, 0, 0, 120},
        {10, 26, 1, 59, 120}, {10, 26, 3, 0, 60},   {12, 31, 23, 59, 60},
    };
    for (const Rules& r : rules) {
        SCOPED_TRACE(r.label);
        // The built-in zone is the starting value, so the empty-text case runs through the same
        // probes without being parsed. Every other case must give exactly one zone, named as its
        // TZID, which replaces it.
        CalendarZone zone = CentralEuropeanZone();
        if (!r.text.empty()) {
            std::vector<CalendarZone> zones = Zones(r.text);
            ASSERT_EQ(zones.size(), 1u);
            zone = zones[0];
            EXPECT_EQ(zone.name, "A");
        }
        for (const Probe& p : probes) {
            SCOPED_TRACE(testing::Message() << p.month << "-" << p.day << " " << p.hour << ":" << p.minute);
            // WallSeconds counts the wall date as if it were UTC, and ZoneOffsetAtWall reads that
            // count as local time. Subtracting the offset gives the UTC instant, where the UTC
            // lookup must return the same offset: 30 March 03:00 with 120 minutes is 01:00 UTC,
            // the first second of summer time.
            const int64_t wall = WallSeconds(2025, p.month, p.day, p.hour, p.minute, 0);
            EXPECT_EQ(ZoneOffsetAtWall(zone, wall), p.offset);
            EXPECT_EQ(ZoneOffsetAtUtc(zone, wall - p.offset * 60), p.offset);
        }
        // In UTC the changes fall at 01:00 on both days.
        EXPECT_EQ(ZoneOffsetAtUtc(zone, WallSeconds(2025, 3, 30, 0, 59, 59)), 60);
        // 01:00 UTC is 02:00 at +0100 in March and 03:00 at +0200 in October, the wall times of
        // the rules' DTSTART. Each pair checks the last second before that instant and the instant
        // itself.
        EXPECT_EQ(ZoneOffsetAtUtc(zone, WallSeconds(2025, 3, 30, 1, 0, 0)), 120);
        EXPECT_EQ(ZoneOffsetAtUtc(zone, WallSeconds(2025, 10, 26, 0, 59, 59)), 120);
        EXPECT_EQ(ZoneOffsetAtUtc(zone, WallSeconds(2025, 10, 26, 1, 0, 0)), 60);
    }
}

// South of the equator summer time spans the turn of the year; a zone without daylight time has one
// offset; of several blocks (a zone's history) the latest counts.
TEST(CalendarZones, OtherShapesOfZones)
{
    // Sydney has a STANDARD block from 2008 and two DAYLIGHT blocks: one from 2008 with the first
    // Sunday of October, one from 1987 with the last Sunday. India is one STANDARD block with
    // equal offsets and a quoted TZID. No VCALENDAR encloses the zones.
    std::vector<CalendarZone> zones = Zones(
        "BEGIN:VTIMEZONE\r\nTZID:Sydney\r\n"
        "BEGIN:STANDARD\r\nDTSTART:20080406T030000\r\nTZOFFSETFROM:+1100\r\nTZOFFSETTO:+1000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:20081005T020000\r\nTZOFFSETFROM:+1000\r\nTZOFFSETTO:+1100\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19871025T020000\r\nTZOFFSETFROM:+1000\r\nTZOFFSETTO:+1100\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:\"India\"\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0530\r\n"
        "TZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    // One zone per VTIMEZONE, however many blocks each holds.
    ASSERT_EQ(zones.size(), 2u);
    const CalendarZone* sydney = FindCalendarZone(zones, "Sydney");
    ASSERT_NE(sydney, nullptr);
    // January lies inside the daylight period there, so the offset is 660 minutes, +1100.
    EXPECT_EQ(ZoneOffsetAtWall(*sydney, WallSeconds(2025, 1, 15, 12, 0, 0)), 660);
    // 6 April 2025 is the first Sunday of April. One minute before 02:00 it is still daylight
    // time; from 03:00, past the repeated hour, it is standard time.
    EXPECT_EQ(ZoneOffsetAtWall(*sydney, WallSeconds(2025, 4, 6, 1, 59, 0)), 660);
    EXPECT_EQ(ZoneOffsetAtWall(*sydney, WallSeconds(2025, 4, 6, 3, 0, 0)), 600);
    // 5 October 2025 is the first Sunday of October and 26 October the last. Under the 1987 block,
    // 02:00 on the 5th would still give 600.
    EXPECT_EQ(ZoneOffsetAtWall(*sydney, WallSeconds(2025, 10, 5, 1, 59, 0)), 600) << "the first Sunday, not the last";
    EXPECT_EQ(ZoneOffsetAtWall(*sydney, WallSeconds(2025, 10, 5, 2, 0, 0)), 660);
    // The lookup takes the name as the text has it, quotes included, while the stored name has
    // lost them.
    const CalendarZone* india = FindCalendarZone(zones, "\"India\"");
    ASSERT_NE(india, nullptr);
    EXPECT_EQ(india->name, "India");
    // A STANDARD block alone with equal offsets gives one fixed offset, 330 minutes or +0530, on
    // any date.
    EXPECT_EQ(ZoneOffsetAtUtc(*india, WallSeconds(2025, 7, 1, 0, 0, 0)), 330);
    EXPECT_EQ(FindCalendarZone(zones, "(UTC+05:30) India Standard"), india) << "a defined name inside the value";
    // A name that matches no zone, and the empty name, give null rather than some default zone.
    EXPECT_EQ(FindCalendarZone(zones, "Europe/Berlin"), nullptr);
    EXPECT_EQ(FindCalendarZone(zones, ""), nullptr);
}

// TzidParameter finds TZID among the parameters in any letter case and any position. It drops the
// quotes around the value, keeps a colon inside them, and gives the empty string when TZID is
// absent.
TEST(CalendarZones, TzidParameter)
{
    EXPECT_EQ(TzidParameter(";TZID=Europe/Berlin"), "Europe/Berlin");
    EXPECT_EQ(TzidParameter(";VALUE=DATE-TIME;tzid=\"W. Europe: Standard Time\";X-A=1"), "W. Europe: Standard Time");
    EXPECT_EQ(TzidParameter(";VALUE=DATE"), "");
}

// A text that is mostly broken gives what it can and nothing outside its bounds.
TEST(CalendarZones, MalformedDefinitions)
{
    // The texts lack the ends or beginnings of blocks and use month 13, weekday ordinals 9 and -5,
    // 31 February and an offset "+1". Whatever zones come out, their offsets on the 28th of each
    // month must stay among 0 and the two offsets these texts name.
    for (const char* text : {"BEGIN:VTIMEZONE\r\nBEGIN:STANDARD\r\nRRULE:BYMONTH=13;BYDAY=9SU\r\nTZOFFSETTO:+1\r\n",
                             "END:STANDARD\r\nEND:VTIMEZONE\r\nTZID:x\r\nBEGIN:DAYLIGHT\r\n",
                             "BEGIN:VTIMEZONE\r\nBEGIN:DAYLIGHT\r\nRRULE:BYMONTH=2;BYDAY=-5SA;BYMONTHDAY=31\r\n"
                             "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
                             "RRULE:BYMONTH=2;BYDAY=5SA\r\nEND:STANDARD\r\n"}) {
        SCOPED_TRACE(text);
        // A text that yields no zone passes as well, since the loop then checks nothing.
        for (const CalendarZone& z : Zones(text)) {
            for (int month = 1; month <= 12; ++month) {
                // The 28th exists in every month, so the probe is a real date all year, in
                // February of the leap year 2024 as well.
                const int offset = ZoneOffsetAtWall(z, WallSeconds(2024, month, 28, 12, 0, 0));
                EXPECT_TRUE(offset == 0 || offset == 60 || offset == 120) << offset;
            }
        }
    }
    std::string many;
    // Eight zones with a TZID and no blocks at all; they still count as zones.
    for (int i = 0; i < 8; ++i) many += "BEGIN:VTIMEZONE\r\nTZID:z" + std::to_string(i) + "\r\nEND:VTIMEZONE\r\n";
    std::vector<CalendarZone> zones = Zones(many);
    ASSERT_EQ(zones.size(), kMaxCalendarZones);
    EXPECT_EQ(zones.back().name, "z7") << "further zones replace the last";
}

} // namespace
