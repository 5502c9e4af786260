/*
 * Copies, checksums and time conversions for the desktop's contact, task and appointment records.
 * Each CalcCRC fills a checksum-fields struct with views of the record's own strings and time
 * halves, then passes it to ItemChecksum. For contacts the member-pointer table ContactTexts
 * drives both the copy in operator= and the checksum, so the table order is the order of the
 * joined text. ServerSMSNumber and ChecksumBeforeFillIn handle the SMS fill-in of the write-back.
 * The two free functions convert between signed Unix seconds and FILETIME ticks.
 */
#include "syncrecords.h"

#include <string_view>

#include "itemchecksum.h"

// Ties the table length to the count the checksum fields hold, so adding a text to one side only
// fails the build instead of silently shifting every checksum.
static_assert(sizeof(CSyncAddressRecord::ContactTexts) / sizeof(CSyncAddressRecord::ContactTexts[0]) ==
                  ContactChecksumTextCount,
              "the contact texts are those the checksum joins");

// Each entry is a pointer to member, so the same table lets operator= copy every text and lets
// CalcCRC take text i from index i.
CString CSyncAddressRecord::*const CSyncAddressRecord::ContactTexts[23] = {
    &CSyncAddressRecord::DisplayName,  &CSyncAddressRecord::MiddleInitial, &CSyncAddressRecord::Company,
    &CSyncAddressRecord::FirstName,    &CSyncAddressRecord::LastName,      &CSyncAddressRecord::Title,
    &CSyncAddressRecord::Salutation,   &CSyncAddressRecord::Street,        &CSyncAddressRecord::ZipCode,
    &CSyncAddressRecord::City,         &CSyncAddressRecord::Country,       &CSyncAddressRecord::State,
    &CSyncAddressRecord::PhoneOffice,  &CSyncAddressRecord::PhonePrivate,  &CSyncAddressRecord::PhoneMobile,
    &CSyncAddressRecord::FaxNumber,    &CSyncAddressRecord::AltFaxNumber,  &CSyncAddressRecord::EMail,
    &CSyncAddressRecord::AltEMail,     &CSyncAddressRecord::SMSNumber,     &CSyncAddressRecord::WebSite,
    &CSyncAddressRecord::Birthday,     &CSyncAddressRecord::Notes,
};

namespace {

// Borrows the CString's buffer and length without copying; the view stays valid only while the
// text is alive and unchanged, which holds inside CalcCRC because the fields are used before it
// returns.
std::string_view View(const CString& text)
{
    return std::string_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}
// Passes the low half first and the high half second.
ChecksumTime TimeOf(const FILETIME& time) { return {time.dwLowDateTime, time.dwHighDateTime}; }

} // namespace

CSyncAddressRecord& CSyncAddressRecord::operator=(const CSyncAddressRecord& other)
{
    // Returns at once on self-assignment.
    if (this == &other) return *this;
    LastChangedTime = other.LastChangedTime;
    DeviceNumber = other.DeviceNumber;
    ServerID = other.ServerID;
    Deleted = other.Deleted;
    ArchiveFolder = other.ArchiveFolder;
    // Copies all 23 texts through the table, so a text added to the table is copied without
    // further change here.
    for (CString CSyncAddressRecord::*text : ContactTexts) this->*text = other.*text;
    NewMark = other.NewMark;
    Checksum = other.Checksum;
    return *this;
}

DWORD CSyncAddressRecord::CalcCRC() const
{
    ContactChecksumFields fields;
    // The index runs up to ContactChecksumTextCount, which the static_assert makes equal to the
    // table length, so neither array is overrun.
    for (int i = 0; i < ContactChecksumTextCount; ++i) fields.Texts[i] = View(this->*ContactTexts[i]);
    return ItemChecksum(fields);
}

CString ServerSMSNumber(const CSyncAddressRecord& handheld)
{
    // Example: SMSNumber "" and PhoneMobile "12345" give "12345"; a non-empty SMSNumber is
    // returned as it stands.
    return handheld.SMSNumber.IsEmpty() ? handheld.PhoneMobile : handheld.SMSNumber;
}

DWORD ChecksumBeforeFillIn(const CSyncAddressRecord& server)
{
    // Returns 0 unless the SMS number is set and equals the mobile number. Example: SMS "555" and
    // mobile "555" recompute with SMS cleared; SMS "555" and mobile "666" give 0.
    if (server.SMSNumber.IsEmpty() || server.SMSNumber != server.PhoneMobile) return 0;
    // Works on a copy, so the server record passed in is left unchanged.
    CSyncAddressRecord before(server);
    before.SMSNumber.Empty();
    return before.CalcCRC();
}

CSyncTaskRecord& CSyncTaskRecord::operator=(const CSyncTaskRecord& other)
{
    if (this == &other) return *this;
    DeviceNumber = other.DeviceNumber;
    ServerID = other.ServerID;
    ArchiveFolder = other.ArchiveFolder;
    Subject = other.Subject;
    Body = other.Body;
    ReminderSet = other.ReminderSet;
    ReminderTime = other.ReminderTime;
    StartTime = other.StartTime;
    DueTime = other.DueTime;
    LastChangedTime = other.LastChangedTime;
    Importance = other.Importance;
    Complete = other.Complete;
    Deleted = other.Deleted;
    Checksum = other.Checksum;
    NewMark = other.NewMark;
    return *this;
}

// Only body, subject, start, due, the reminder flag and time, importance and completion feed the
// checksum; a change only to IDs, folder, deletion mark or LastChangedTime leaves it unchanged.
DWORD CSyncTaskRecord::CalcCRC() const
{
    TaskChecksumFields fields;
    fields.Body = View(Body);
    fields.Subject = View(Subject);
    fields.Start = TimeOf(StartTime);
    fields.Due = TimeOf(DueTime);
    fields.ReminderSet = ReminderSet;
    fields.ReminderTime = TimeOf(ReminderTime);
    fields.Importance = Importance;
    fields.Complete = Complete;
    return ItemChecksum(fields);
}

CSyncCalendarRecord& CSyncCalendarRecord::operator=(const CSyncCalendarRecord& other)
{
    if (this == &other) return *this;
    DeviceNumber = other.DeviceNumber;
    ServerID = other.ServerID;
    Deleted = other.Deleted;
    ArchiveFolder = other.ArchiveFolder;
    Subject = other.Subject;
    Body = other.Body;
    Location = other.Location;
    ExtraText = other.ExtraText;
    ReminderSet = other.ReminderSet;
    ReminderLead = other.ReminderLead;
    StartTime = other.StartTime;
    EndTime = other.EndTime;
    LastChangedTime = other.LastChangedTime;
    BusyStatus = other.BusyStatus;
    Sensitivity = other.Sensitivity;
    AllDayEvent = other.AllDayEvent;
    IsRecurring = other.IsRecurring;
    Attendees = other.Attendees;
    AttendeeText = other.AttendeeText;
    DayOfMonth = other.DayOfMonth;
    DayOfWeek = other.DayOfWeek;
    DayOfWeekMask = other.DayOfWeekMask;
    MonthOfYear = other.MonthOfYear;
    Interval = other.Interval;
    Instance = other.Instance;
    RecurrenceType = other.RecurrenceType;
    DeviceRecurrenceType = other.DeviceRecurrenceType;
    PatternEndDate = other.PatternEndDate;
    NoEndDate = other.NoEndDate;
    NewMark = other.NewMark;
    Checksum = other.Checksum;
    return *this;
}

// ExtraText, DayOfWeek, DeviceRecurrenceType and the Attendees vector do not feed the checksum;
// attendees count only through AttendeeText.
DWORD CSyncCalendarRecord::CalcCRC() const
{
    AppointmentChecksumFields fields;
    fields.Body = View(Body);
    fields.Subject = View(Subject);
    fields.Location = View(Location);
    fields.ReminderSet = ReminderSet;
    fields.ReminderLead = ReminderLead;
    fields.Start = TimeOf(StartTime);
    fields.End = TimeOf(EndTime);
    fields.BusyStatus = BusyStatus;
    fields.Sensitivity = Sensitivity;
    fields.AllDay = AllDayEvent;
    fields.Recurring = IsRecurring;
    fields.Attendees = View(AttendeeText);
    fields.NoEndDate = NoEndDate;
    fields.PatternEnd = TimeOf(PatternEndDate);
    fields.DayOfMonth = DayOfMonth;
    fields.DayOfWeekMask = DayOfWeekMask;
    fields.Instance = Instance;
    fields.Interval = Interval;
    fields.MonthOfYear = MonthOfYear;
    fields.RecurrenceType = RecurrenceType;
    return ItemChecksum(fields);
}

INT_PTR CSyncCalendarRecord::AddAttendee(const MailRecipient& recipient)
{
    Attendees.push_back(recipient);
    // The index of the element just appended: the size after push_back minus 1, so the first
    // attendee gets 0.
    return static_cast<INT_PTR>(Attendees.size()) - 1;
}

namespace {
// FILETIME counts 100-nanosecond ticks from 1601, so there are 10^7 ticks per second and this many
// seconds lie between 1601 and 1970.
constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600LL;
constexpr LONGLONG kFileTimeTicksPerSecond = 10000000LL;
} // namespace

FILETIME SecondsToFileTime(FILETIME& out, LONG seconds)
{
    // Example: seconds 0 gives 11644473600 × 10^7 = 116444736000000000 ticks. The sum is done in
    // 64 bits, so any LONG value fits without overflow.
    const ULONGLONG ticks =
        static_cast<ULONGLONG>((static_cast<LONGLONG>(seconds) + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond);
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    // Returns a copy of what it wrote into `out`.
    return out;
}

LONG FileTimeToUnixTime(const FILETIME& time)
{
    // Joins the two halves into one tick count. The division drops sub-second ticks, and then the
    // 1601 to 1970 offset is subtracted.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const LONGLONG seconds = static_cast<LONGLONG>(ticks / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
    // 2^32 seconds after 1970 falls in 2106, and such times return 0. Below that bound the low 32
    // bits are returned, so a time before 1970 comes back as its negative seconds.
    if (seconds >= 0x100000000LL) return 0;
    return static_cast<LONG>(static_cast<DWORD>(seconds));
}
