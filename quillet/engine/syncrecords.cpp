#include "syncrecords.h"

#include <zlib.h>

#include <cstdio>
#include <string>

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

// The text a checksum is taken over. Numbers are formatted here, never the record's texts, so a "%"
// in a subject is just a character.
class ChecksumText {
public:
    void Text(const CString& text) { m_text.append(text.GetString(), static_cast<size_t>(text.GetLength())); }
    void Number(LONG value)
    {
        char buffer[16];
        snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(value));
        m_text += buffer;
    }
    void Time(const FILETIME& time)
    {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "%lu%lu", static_cast<unsigned long>(time.dwHighDateTime),
                 static_cast<unsigned long>(time.dwLowDateTime));
        m_text += buffer;
    }
    DWORD Crc() const
    {
        uLong crc = crc32(0L, Z_NULL, 0);
        const Bytef* data = reinterpret_cast<const Bytef*>(m_text.data());
        size_t left = m_text.size();
        // zlib takes a 32-bit length; long notes are fed in pieces.
        while (left > 0) {
            uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
            crc = crc32(crc, data, piece);
            data += piece;
            left -= piece;
        }
        return static_cast<DWORD>(crc);
    }

private:
    std::string m_text;
};

} // namespace

CSyncAddressRecord& CSyncAddressRecord::operator=(const CSyncAddressRecord& other)
{
    if (this == &other) return *this;
    LastChangedTime = other.LastChangedTime;
    DeviceNumber = other.DeviceNumber;
    ServerID = other.ServerID;
    Deleted = other.Deleted;
    ArchiveFolder = other.ArchiveFolder;
    for (CString CSyncAddressRecord::*text : ContactTexts) this->*text = other.*text;
    NewMark = other.NewMark;
    Checksum = other.Checksum;
    return *this;
}

namespace {
CString WithoutTrailingLineBreaks(CString text)
{
    int length = text.GetLength();
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) length--;
    return text.Left(length);
}
} // namespace

DWORD CSyncAddressRecord::CalcCRC() const
{
    ChecksumText text;
    // The notes travel whole, but their trailing line breaks are left out of the checksum, as they
    // always were: the checksums stored in the ID files stay valid.
    for (CString CSyncAddressRecord::*field : ContactTexts)
        text.Text(field == &CSyncAddressRecord::Notes ? WithoutTrailingLineBreaks(Notes) : this->*field);
    return text.Crc();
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

DWORD CSyncTaskRecord::CalcCRC() const
{
    ChecksumText text;
    text.Text(Body);
    text.Text(Subject);
    text.Time(StartTime);
    text.Time(DueTime);
    text.Number(ReminderSet);
    text.Time(ReminderTime);
    text.Number(Importance);
    text.Number(Complete);
    return text.Crc();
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

DWORD CSyncCalendarRecord::CalcCRC() const
{
    ChecksumText text;
    text.Text(Body);
    text.Text(Subject);
    text.Text(Location);
    text.Number(ReminderSet);
    text.Number(ReminderLead);
    // An all-day appointment's times are whole days that each side may store differently.
    if (AllDayEvent == 0) {
        text.Time(StartTime);
        text.Time(EndTime);
    }
    text.Number(BusyStatus);
    text.Number(Sensitivity);
    text.Number(AllDayEvent);
    text.Number(IsRecurring);
    text.Text(AttendeeText);
    if (IsRecurring == 1) {
        text.Number(NoEndDate);
        text.Time(PatternEndDate);
        text.Number(DayOfMonth);
        text.Number(DayOfWeekMask);
        text.Number(Instance);
        text.Number(Interval);
        text.Number(MonthOfYear);
        text.Number(RecurrenceType);
    }
    return text.Crc();
}

INT_PTR CSyncCalendarRecord::AddAttendee(const MailRecipient& recipient)
{
    Attendees.push_back(recipient);
    return static_cast<INT_PTR>(Attendees.size()) - 1;
}

namespace {
constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600LL;
constexpr LONGLONG kFileTimeTicksPerSecond = 10000000LL;
} // namespace

FILETIME SecondsToFileTime(FILETIME& out, LONG seconds)
{
    const ULONGLONG ticks =
        static_cast<ULONGLONG>((static_cast<LONGLONG>(seconds) + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond);
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return out;
}

LONG FileTimeToUnixTime(const FILETIME& time)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const LONGLONG seconds = static_cast<LONGLONG>(ticks / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970;
    if (seconds >= 0x100000000LL) return 0;
    return static_cast<LONG>(static_cast<DWORD>(seconds));
}
