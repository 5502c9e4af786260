// The calendar part of a meeting request, reply or cancellation: its iCalendar text read into the
// appointment fields of the entry record, and the event's description, which becomes the body.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/pim/calendarzones.h"

namespace knapi {

struct CalendarFields {
    uint32_t sendTime = 0;              // start, local clock
    uint32_t stopTime = 0;              // end, local clock
    uint16_t options = 0;               // priority bits 2 and 3
    uint32_t flags = 0;                 // 0x400 all day
    uint32_t flagsEx = 0;               // 0x400000 has attendees
    uint32_t trackingRecNo = 0;
    uint32_t trackingJobId = 0;
    uint32_t scheduleReminderOffset = 0;
    uint32_t field84 = 0;               // reminder minutes + 60
    int response = 0;                   // of the attendee: 1 accepted, 2 declined, 3 tentative
    uint8_t recurrence[4] = {};         // bytes 403 to 406 of the record
    uint32_t recurrenceEnd = 0;         // the field at offset 386: end date or number of occurrences
    std::string subject;                // OEM, at most 95 characters
    std::string location;               // OEM, at most 50 characters
    std::vector<std::string> attendees; // lines of property 40
    std::vector<uint32_t> exceptions;   // days of property 306
    std::string foreignUid;             // property 307
};

// Whether the text is an iCalendar text (its first line that is not empty holds "BEGIN:VCALENDAR").
bool IsCalendarText(const std::string& text);

// Reads the text into the fields; the clock turns UTC times into local times and knows the zones of
// the system's list. False when the text is no calendar.
bool ReadCalendar(const std::string& text, const CalendarClock& clock, CalendarFields& fields);

// The event's description (or, without one, its comment), unescaped, with CR LF line ends.
std::string CalendarDescription(const std::string& text);

} // namespace knapi
