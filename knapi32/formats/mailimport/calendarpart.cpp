// The reader follows the component nesting with flags (VEVENT, VALARM, VTIMEZONE, STANDARD,
// DAYLIGHT) and hands each content line, unfolded, to the handler of its property name.
#include "formats/mailimport/calendarpart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/convert/textconvert.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailcharsets.h"
#include "formats/mailimport/mailtext.h"
#include "formats/pim/calendarzones.h"

namespace knapi {

namespace {

// Bits of the nesting state; BEGIN sets and END clears each one, so nested components are tracked
// independently.
const uint32_t kInEvent = 1, kInAlarm = 2, kInZone = 4, kInStandard = 8, kInDaylight = 16;

std::string Unescape(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') continue;
        if (c == '\\' && i + 1 < value.size()) {
            const char n = value[i + 1];
            if (n == ',' || n == ';' || n == ':' || n == '\\') {
                out += n;
                ++i;
                continue;
            }
            if (n == 'n' || n == 'N') {
                out += "\r\n";
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}


// The value after the first ":" of the text after the property name; the parameters before it.
void Split(const std::string& rest, std::string& parameters, std::string& value)
{
    // A quoted parameter value (a zone name) may hold a colon.
    size_t colon = std::string::npos;
    // Without a colon outside quotes everything is parameters and the value is empty.
    bool quoted = false;
    for (size_t i = 0; i < rest.size() && colon == std::string::npos; ++i) {
        if (rest[i] == '"') quoted = !quoted;
        else if (rest[i] == ':' && !quoted) colon = i;
    }
    parameters = colon == std::string::npos ? rest : rest.substr(0, colon);
    value = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
}

// What the reader knows besides the fields: the zones of the calendar and the local clock.
struct TimeContext {
    std::vector<CalendarZone> zones;
    const CalendarClock* clock;
};

// Seconds on the local clock; 0 when the value cannot be read. A UTC time, and a time in a zone of
// the calendar or of the system's list, becomes the local time of its own date; a time in a zone that
// neither knows counts as UTC; a date, or a time without zone, is local time already.
uint32_t CalendarTime(const std::string& parameters, const std::string& value, const TimeContext& context)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // ";VALUE=DATE-TIME" also contains ";VALUE=DATE", so the second test keeps it a time.
    const bool date = FindAscii(parameters.c_str(), ";VALUE=DATE") && !FindAscii(parameters.c_str(), "DATE-TIME");
    // A date, or a value without the full date-time form, is read as date only, at midnight.
    if (date || sscanf(value.c_str(), "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
        h = mi = s = 0;
        if (sscanf(value.c_str(), "%4d%2d%2d", &y, &mo, &d) != 3) return 0;
    }
    // A second of 60 is accepted; anything out of range reads as 0.
    if (y < 1970 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return 0;
    const int64_t wall = WallSeconds(y, mo, d, h, mi, s);
    int64_t local = wall;
    if (!date) {
        const std::string tzid = TzidParameter(parameters);
        int64_t utc = wall;
        // A trailing "Z" or a TZID parameter means the wall time is converted; when ZoneWallToUtc
        // cannot resolve the zone, utc keeps the wall value, so it counts as UTC.
        if (value.find('Z') != std::string::npos || !tzid.empty()) {
            if (!tzid.empty()) ZoneWallToUtc(context.zones, *context.clock, tzid, wall, &utc);
            local = context.clock->LocalOfUtc(utc);
        }
    }
    // The record's times are 32 bits: a time past them cannot be read.
    return local > 0 && local < INT32_MAX ? uint32_t(local) : 0;
}

// Bit i is set for kDays[i] found anywhere in the list (SU 1, MO 2 … SA 64), so ordinal prefixes
// like "1MO" still set the day's bit.
int DayMask(const std::string& list)
{
    static const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    int mask = 0;
    for (int i = 0; i < 7; ++i)
        if (list.find(kDays[i]) != std::string::npos) mask |= 1 << i;
    return mask;
}

// An UNTIL kept until the reading is over, when the start's time of day is known.
struct PendingUntil {
    bool time = false; // a time (else a date)
    uint32_t local = 0;
};

void ReadRecurrence(const std::string& rule, const TimeContext& context, CalendarFields& f, PendingUntil& pending)
{
    // setPos stays -2 when BYSETPOS is absent, which the yearly case uses to choose its form.
    int frequency = 0, interval = 1, monthDay = 0, setPos = -2, month = -1, mask = 0, count = 0;
    PendingUntil until;
    for (const RulePart& part : RuleParts(rule)) {
        const std::string &key = part.first, &value = part.second;
        if (EqualsAscii(key.c_str(), "FREQ")) {
            if (EqualsAscii(value.c_str(), "DAILY")) frequency = 1;
            else if (EqualsAscii(value.c_str(), "WEEKLY")) frequency = 2;
            else if (EqualsAscii(value.c_str(), "MONTHLY")) frequency = 3;
            else if (EqualsAscii(value.c_str(), "YEARLY")) frequency = 4;
        } else if (EqualsAscii(key.c_str(), "INTERVAL")) {
            interval = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "UNTIL")) {
            // A date is the local end date; a time is UTC (with "Z") or local.
            until.time = value.size() > 8 && (value[8] == 'T' || value[8] == 't');
            // A date is read with ";VALUE=DATE"; a time gets no parameters, so only a "Z" converts
            // it from UTC.
            until.local = CalendarTime(until.time ? std::string() : std::string(";VALUE=DATE"), value, context);
        } else if (EqualsAscii(key.c_str(), "COUNT")) {
            count = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "BYDAY")) {
            mask = DayMask(value);
        } else if (EqualsAscii(key.c_str(), "BYMONTHDAY")) {
            monthDay = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "BYSETPOS")) {
            setPos = atoi(value.c_str());
        } else if (EqualsAscii(key.c_str(), "BYMONTH")) {
            month = atoi(value.c_str());
        }
    }
    // A rule without a known FREQ leaves the fields and the pending UNTIL untouched.
    if (!frequency) return;
    uint8_t* r = f.recurrence;
    memset(r, 0, 4);
    f.recurrenceEnd = 0;
    // The frequency goes in the high nibble: DAILY 48, WEEKLY 80, MONTHLY 112, YEARLY 144; bit 1
    // marks COUNT and bit 2 UNTIL.
    r[3] = uint8_t((frequency * 2 + 1) * 16);
    // Cleared so an UNTIL of an earlier rule does not outlive a later rule without one.
    pending = PendingUntil();
    if (count > 0) {
        r[3] |= 1;
        f.recurrenceEnd = uint32_t(count);
    } else if (until.local) {
        r[3] |= 2;
        f.recurrenceEnd = until.local;
        pending = until;
    }
    // The index of the lowest day in the mask, Sunday (0) when it is empty.
    auto dayIndex = [](int m) {
        for (int i = 0; i < 7; ++i)
            if (m & (1 << i)) return i;
        return 0;
    };
    // BYSETPOS counts from 1; a negative one (the last) or none is the last instance (4), as the
    // calendar file reader takes it.
    const int position = setPos >= 1 && setPos <= 4 ? setPos - 1 : 4;
    switch (frequency) {
    case 1:
        if (mask) {
            r[3] |= 8;
            r[0] = 62;
        } else {
            r[0] = uint8_t(interval);
        }
        break;
    case 2:
        r[0] = uint8_t(interval);
        if (mask) r[1] = uint8_t(mask);
        break;
    case 3:
        if (monthDay) {
            r[1] = uint8_t(interval);
            r[0] = uint8_t(monthDay);
        } else {
            r[3] |= 8;
            r[2] = uint8_t(interval);
            // Masks built by DayMask: 65 is SU and SA, 127 all seven days, 62 MO to FR; any other
            // mask gives its first day's index.
            r[1] = uint8_t(mask == 65 ? 9 : mask == 127 ? 7 : mask == 62 ? 8 : dayIndex(mask));
            r[0] = uint8_t(position);
        }
        break;
    default:
        if (setPos == -2) {
            r[0] = uint8_t(month - 1);
            if (monthDay) r[1] = uint8_t(monthDay);
        } else {
            r[3] |= 8;
            r[0] = uint8_t(position);
            r[1] = uint8_t(dayIndex(mask));
            r[2] = uint8_t(month - 1);
        }
        break;
    }
}

void ReadAttendee(const std::string& rest, CalendarFields& f)
{
    // The parameter's value after its name, past blanks and an opening quote, up to a stop
    // character, cut to limit characters.
    auto parameter = [&rest](const char* name, size_t limit, const char* stops) {
        const char* p = FindAscii(rest.c_str(), name);
        if (!p) return std::string();
        p += strlen(name);
        while (*p == ' ') ++p;
        if (*p == '"') ++p;
        std::string value(p, strcspn(p, stops));
        return value.substr(0, limit);
    };
    std::string tracking = parameter("X-KNTCKID=", 199, "\";:\r\n");
    // A missing tracking parameter gives two zero fields, the form the UID handler reads back.
    if (tracking.empty()) tracking = "00000000 00000000";
    const std::string name = Utf8ToOemText(parameter("CN=", 499, "\";:\r\n"));
    // The address stops only at quotes, semicolons and line breaks, not at a colon.
    const std::string address = parameter("MAILTO:", 499, "\";\r\n");
    uint32_t flags = 0;
    const std::string role = parameter("ROLE=", 40, "\";:\r\n");
    if (EqualsAscii(role.c_str(), "OPT-PARTICIPANT")) flags |= 0x200;
    else if (EqualsAscii(role.c_str(), "REQ-PARTICIPANT")) flags |= 0x100;
    else if (EqualsAscii(role.c_str(), "NON-PARTICIPANT")) flags |= 0x400;
    const std::string status = parameter("PARTSTAT=", 40, "\";:\r\n");
    // The last attendee with a known PARTSTAT sets the event's response.
    if (EqualsAscii(status.c_str(), "ACCEPTED")) {
        flags |= 0x1000;
        f.response = 1;
    } else if (EqualsAscii(status.c_str(), "DECLINED")) {
        flags |= 0x2000;
        f.response = 2;
    } else if (EqualsAscii(status.c_str(), "TENTATIVE")) {
        flags |= 0x4000;
        f.response = 3;
    }
    // snprintf cuts a longer line to the buffer.
    char line[1300];
    snprintf(line, sizeof line, "\"%s\" <%s>,00000000,%08X,%s\r\n", name.c_str(), address.c_str(), unsigned(flags),
             tracking.c_str());
    f.attendees.push_back(line);
}

void ReadTrigger(const std::string& value, CalendarFields& f)
{
    const char* p = value.c_str();
    // The sign is skipped, so "-PT15M" and "PT15M" both give 15 minutes.
    if (*p == '+' || *p == '-') ++p;
    if (*p != 'P') return;
    ++p;
    long minutes = 0;
    while (*p) {
        if (*p == 'T') {
            ++p;
            continue;
        }
        int digits = 0;
        long n = 0;
        // At most four digits count; further digits are skipped, so "PT12345M" gives 1234 minutes.
        // "P1DT2H" gives 1440 + 120 = 1560.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            n = n * 10 + (*p++ - '0');
            ++digits;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (!*p) break;
        if (*p == 'D') minutes += n * 1440;
        else if (*p == 'H') minutes += n * 60;
        else if (*p == 'M') minutes += n;
        ++p;
    }
    if (minutes) {
        // Only a non-zero offset sets the reminder; bits 1 to 19 are cleared and bits 0 and 31
        // set.
        f.scheduleReminderOffset = (f.scheduleReminderOffset & ~0xFFFFEu) | 0x80000001u;
        f.field84 = uint32_t(minutes + 60);
    }
}

} // namespace

bool IsCalendarText(const std::string& text)
{
    for (const std::string& line : UnfoldCalendarLines(text)) {
        if (line.empty()) continue;
        // Only the first non-empty unfolded line decides, and it need only contain the marker.
        return FindAscii(line.c_str(), "BEGIN:VCALENDAR") != nullptr;
    }
    return false;
}

bool ReadCalendar(const std::string& text, const CalendarClock& clock, CalendarFields& f)
{
    const std::vector<std::string> lines = UnfoldCalendarLines(text);
    size_t i = 0;
    while (i < lines.size() && lines[i].empty()) ++i;
    // Unlike IsCalendarText, the first non-empty line must be exactly BEGIN:VCALENDAR.
    if (i == lines.size() || !EqualsAscii(lines[i].c_str(), "BEGIN:VCALENDAR")) return false;
    // The zones a calendar defines are known before its times are read, wherever they stand.
    TimeContext context;
    context.zones = ReadCalendarZones(lines);
    context.clock = &clock;
    PendingUntil until;
    uint32_t in = 0;
    for (++i; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        static const char* const kNames[] = {"ATTENDEE", "BEGIN", "DESCRIPTION", "DTEND", "DTSTART", "END",
                                             "LOCATION", "PRIORITY", "RRULE", "SUMMARY", "TRIGGER", "UID",
                                             "TZID", "TZOFFSETTO", "TZOFFSETFROM", "RECURRENCE-ID"};
        const char* name = nullptr;
        for (const char* candidate : kNames)
            if (StartsWithAscii(line.c_str(), candidate)) {
                name = candidate;
                break;
            }
        // Lines of other properties are skipped; a name is matched as a prefix of the line.
        if (!name) continue;
        const std::string rest = line.substr(strlen(name));
        std::string parameters, value;
        Split(rest, parameters, value);
        // Taken before BEGIN or END changes the state, though those lines do not use it.
        const bool event = (in & kInEvent) != 0;
        if (!strcmp(name, "BEGIN") || !strcmp(name, "END")) {
            uint32_t bit = 0;
            if (EqualsAscii(value.c_str(), "VEVENT")) bit = kInEvent;
            else if (EqualsAscii(value.c_str(), "VALARM")) bit = kInAlarm;
            else if (EqualsAscii(value.c_str(), "VTIMEZONE")) bit = kInZone;
            else if (EqualsAscii(value.c_str(), "STANDARD")) bit = kInStandard;
            else if (EqualsAscii(value.c_str(), "DAYLIGHT")) bit = kInDaylight;
            if (!strcmp(name, "BEGIN")) in |= bit;
            else in &= ~bit;
            // Lines after END:VCALENDAR are not read.
            if (!strcmp(name, "END") && EqualsAscii(value.c_str(), "VCALENDAR")) break;
        } else if (!strcmp(name, "ATTENDEE")) {
            // The flag is set for any ATTENDEE line, but attendees are listed only inside an
            // event.
            f.flagsEx |= 0x400000;
            if (event) ReadAttendee(rest, f);
        } else if (!event) {
            continue;
        } else if (!strcmp(name, "DTSTART") || !strcmp(name, "DTEND")) {
            const uint32_t t = CalendarTime(parameters, value, context);
            // An unreadable start or end stops the loop; the final adjustments still run and true
            // is returned.
            if (!t) break;
            (!strcmp(name, "DTSTART") ? f.sendTime : f.stopTime) = t;
        } else if (!strcmp(name, "LOCATION")) {
            f.location = Utf8ToOemText(Unescape(value)).substr(0, 50);
        } else if (!strcmp(name, "SUMMARY")) {
            f.subject = Utf8ToOemText(Unescape(value)).substr(0, 95);
        } else if (!strcmp(name, "PRIORITY")) {
            const int p = atoi(value.c_str());
            // PRIORITY 1 to 4 sets bit 3 and 6 to 9 bit 2 of the options after clearing both; 5 or
            // other values leave them.
            if (p >= 1 && p <= 4) f.options = uint16_t((f.options & ~0x0C) | 8);
            else if (p >= 6 && p <= 9) f.options = uint16_t((f.options & ~0x0C) | 4);
        } else if (!strcmp(name, "RRULE")) {
            // A rule inside VTIMEZONE belongs to the zone and is not the event's recurrence.
            if (!(in & kInZone)) ReadRecurrence(value, context, f, until);
        } else if (!strcmp(name, "TRIGGER")) {
            if (in & kInAlarm) ReadTrigger(value, f);
        } else if (!strcmp(name, "UID")) {
            const std::string uid = Unescape(value);
            unsigned a = 0, b = 0;
            char check;
            // Exactly two hex fields with one blank and nothing after them (17 characters) are a
            // tracking UID; anything else is kept as a foreign UID.
            if (uid.size() == 17 && sscanf(uid.c_str(), "%8X %8X%c", &a, &b, &check) == 2) {
                f.trackingRecNo = a;
                f.trackingJobId = b;
            } else {
                f.trackingRecNo = f.trackingJobId = 0xFFFFFFFFu;
                f.foreignUid = Utf8ToOemText(uid);
            }
        } else if (!strcmp(name, "RECURRENCE-ID")) {
            const uint32_t t = CalendarTime(parameters, value, context);
            if (!t) break;
            // Each exception is kept as the start of its local day.
            f.exceptions.push_back(t - t % 86400);
        }
    }
    // The series ends on the last day whose occurrence, at the start's time of day, comes no later
    // than the UNTIL time; a date names that day itself.
    if (until.local) {
        // With a start at 10:00 (36000 seconds into the day) and UNTIL at 09:00 of a day,
        // subtracting 36000 lands on the day before, which becomes the end; UNTIL at 11:00 keeps
        // its own day.
        const uint32_t last = until.time ? until.local - (until.local < f.sendTime % 86400 ? until.local : f.sendTime % 86400)
                                         : until.local;
        f.recurrenceEnd = last - last % 86400;
        // Keeps the end non-zero when the subtraction reaches 0.
        if (!f.recurrenceEnd) f.recurrenceEnd = 1;
    }
    // An event lasting exactly 86400 seconds gets flag 0x400 and its end moved back one minute, to
    // 23:59 of its start day when it starts at midnight.
    if (f.stopTime > f.sendTime && f.stopTime - f.sendTime == 86400) {
        f.flags |= 0x400;
        f.stopTime -= 60;
    }
    return true;
}

std::string CalendarDescription(const std::string& text)
{
    std::string description, comment;
    bool inEvent = false, found = false;
    for (const std::string& line : UnfoldCalendarLines(text)) {
        // Only lines inside a VEVENT are searched; the first DESCRIPTION wins and stops the
        // search.
        if (StartsWithAscii(line.c_str(), "BEGIN:VEVENT")) inEvent = true;
        else if (StartsWithAscii(line.c_str(), "END:VEVENT")) inEvent = false;
        if (!inEvent) continue;
        const size_t colon = line.find(':');
        if (StartsWithAscii(line.c_str(), "DESCRIPTION") && colon != std::string::npos) {
            description = Unescape(line.substr(colon + 1));
            found = true;
            break;
        }
        // COMMENT values are joined without a separator and used only when no DESCRIPTION is
        // found.
        if (StartsWithAscii(line.c_str(), "COMMENT") && colon != std::string::npos) comment += Unescape(line.substr(colon + 1));
    }
    return found ? description : comment;
}

} // namespace knapi
