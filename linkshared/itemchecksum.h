// The content checksum of a contact, task or appointment. Both programs compute it, each over its own
// record of an item, and the ID records keep it from one run to the next: the two must agree byte for
// byte, or every item looks changed in every run. So the rule lives here once: the checksum-relevant
// fields of each kind joined into one text in a fixed order (numbers as decimal text, times as their
// high and then low half in decimal), and CRC-32 (zlib, initial value 0) over that text. The texts are
// in the ANSI code page, one byte per character, as on the link.
// Only fixed-width types and plain buffers here, so that the rule also builds natively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A FILETIME's halves.
struct ChecksumTime {
    uint32_t Low = 0;
    uint32_t High = 0;
};

// The 23 contact texts in the order the checksum joins them: display name, middle name, company,
// first name, last name, title (the device's suffix), salutation (the device's title), street, postal
// code, city, country, state, office, private and mobile phone, fax, second fax, e-mail, second
// e-mail, SMS number, web site, birthday, notes.
constexpr int ContactChecksumTextCount = 23;
struct ContactChecksumFields {
    std::string_view Texts[ContactChecksumTextCount];
};

struct TaskChecksumFields {
    std::string_view Body, Subject;
    ChecksumTime Start, Due;
    int32_t ReminderSet = 0;
    ChecksumTime ReminderTime;
    int32_t Importance = 0;  // as the handheld counts it
    int32_t Complete = 0;
};

struct AppointmentChecksumFields {
    std::string_view Body, Subject, Location;
    int32_t ReminderSet = 0, ReminderLead = 0;
    ChecksumTime Start, End;  // left out for an all-day appointment
    int32_t BusyStatus = 0, Sensitivity = 0, AllDay = 0, Recurring = 0;
    std::string_view Attendees;  // the wire form, "type;address;name;" per attendee
    // The pattern, joined only for a recurring appointment (Recurring 1).
    int32_t NoEndDate = 0;
    ChecksumTime PatternEnd;
    int32_t DayOfMonth = 0, DayOfWeekMask = 0, Instance = 0, Interval = 0, MonthOfYear = 0, RecurrenceType = 0;
};

// The joined texts.
std::string ChecksumText(const ContactChecksumFields& contact);
std::string ChecksumText(const TaskChecksumFields& task);
std::string ChecksumText(const AppointmentChecksumFields& appointment);
// CRC-32 of a joined text.
uint32_t ChecksumOfText(std::string_view text);

template <class Fields>
uint32_t ItemChecksum(const Fields& fields)
{
    return ChecksumOfText(ChecksumText(fields));
}
