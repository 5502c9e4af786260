#include "devicerecords.h"
#include "itemchecksum.h"
#include "linkcodec.h"
#include <list>
#include <string>
#include <string_view>

std::wstring CDeviceContact::*const CDeviceContact::Texts[CDeviceContact::kTextCount] = {
    &CDeviceContact::DisplayName,  &CDeviceContact::MiddleName,   &CDeviceContact::Company,
    &CDeviceContact::FirstName,    &CDeviceContact::LastName,     &CDeviceContact::Salutation,
    &CDeviceContact::Title,        &CDeviceContact::Street,       &CDeviceContact::PostalCode,
    &CDeviceContact::City,         &CDeviceContact::Country,      &CDeviceContact::State,
    &CDeviceContact::PhoneOffice,  &CDeviceContact::PhonePrivate, &CDeviceContact::PhoneMobile,
    &CDeviceContact::Fax,          &CDeviceContact::Fax2,         &CDeviceContact::EMail,
    &CDeviceContact::EMail2,       &CDeviceContact::SMSNumber,    &CDeviceContact::WebSite,
    &CDeviceContact::Birthday,     &CDeviceContact::Notes,
};

DWORD CDeviceContact::TextTag(int index)
{
    // The field numbers 1 to 19, then 21 to 23, then 25: 20 and 24 are not used by the device.
    using namespace FieldTags;
    static const uint32_t tags[kTextCount] = {
        AddrDisplayName, AddrMiddleInitial, AddrCompany,     AddrFirstName,    AddrLastName,     AddrSalutation,
        AddrTitle,       AddrStreet,        AddrZipCode,     AddrCity,         AddrCountry,      AddrState,
        AddrPhoneOffice, AddrPhonePrivate,  AddrPhoneMobile, AddrFaxNumber,    AddrAltFaxNumber, AddrEMail,
        AddrAltEMail,    AddrSMSNumber,     AddrWebSite,     AddrBirthday,     AddrNotes,
    };
    return index >= 0 && index < kTextCount ? tags[index] : 0;
}

void CDeviceContact::Clear()
{
    Oid = 0;
    Deleted = 0;
    Checksum = 0;
    ServerID.clear();
    for (auto text : Texts) (this->*text).clear();
}

void CDeviceTask::Clear()
{
    Oid = 0;
    ServerID.clear();
    Subject.clear();
    Body.clear();
    ReminderSet = 0;
    ReminderTime = {0, 0};
    StartDate = {0, 0};
    DueDate = {0, 0};
    Importance = 0;
    Complete = 0;
    Deleted = 0;
    Checksum = 0;
}

void CDeviceAppointment::Clear()
{
    Oid = 0;
    ServerID.clear();
    Deleted = 0;
    Subject.clear();
    Body.clear();
    Location.clear();
    Categories.clear();
    ReminderSet = 0;
    ReminderMinutes = 0;
    Start = {0, 0};
    End = {0, 0};
    BusyStatus = 0;
    Sensitivity = 0;
    AllDay = 0;
    Recurring = 0;
    Attendees.clear();
    DayOfMonth = 0;
    DayOfWeekMask = 0;
    MonthOfYear = 0;
    Interval = 0;
    Instance = 0;
    RecurrenceType = 0;
    PatternEnd = {0, 0};
    NoEndDate = 0;
    Checksum = 0;
}

namespace {

// The record's texts in the ANSI code page, one byte per character, as on the link: a character the
// code page lacks becomes its default character.
class AnsiTexts {
public:
    std::string_view operator()(const std::wstring& text)
    {
        m_held.emplace_back(text.size(), '\0');
        std::string& ansi = m_held.back();
        if (!text.empty()) {
            const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &ansi[0], int(ansi.size()),
                                              nullptr, nullptr);
            ansi.resize(n > 0 ? size_t(n) : 0);
        }
        return ansi;
    }

private:
    std::list<std::string> m_held;  // the views stay valid while more texts are added
};

ChecksumTime TimeOf(const FILETIME& time) { return {time.dwLowDateTime, time.dwHighDateTime}; }

std::wstring Wide(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    const int n =
        text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], int(wide.size()));
    wide.resize(n > 0 ? size_t(n) : 0);
    return wide;
}

// The record's fields as the checksum joins them. The title (the device's suffix) comes before the
// salutation (the device's title): both programs join them this way.
ContactChecksumFields FieldsOf(const CDeviceContact& c, AnsiTexts& ansi)
{
    const std::wstring CDeviceContact::*order[ContactChecksumTextCount] = {
        &CDeviceContact::DisplayName, &CDeviceContact::MiddleName,   &CDeviceContact::Company,
        &CDeviceContact::FirstName,   &CDeviceContact::LastName,     &CDeviceContact::Title,
        &CDeviceContact::Salutation,  &CDeviceContact::Street,       &CDeviceContact::PostalCode,
        &CDeviceContact::City,        &CDeviceContact::Country,      &CDeviceContact::State,
        &CDeviceContact::PhoneOffice, &CDeviceContact::PhonePrivate, &CDeviceContact::PhoneMobile,
        &CDeviceContact::Fax,         &CDeviceContact::Fax2,         &CDeviceContact::EMail,
        &CDeviceContact::EMail2,      &CDeviceContact::SMSNumber,    &CDeviceContact::WebSite,
        &CDeviceContact::Birthday,    &CDeviceContact::Notes,
    };
    ContactChecksumFields fields;
    for (int i = 0; i < ContactChecksumTextCount; ++i) fields.Texts[i] = ansi(c.*order[i]);
    return fields;
}

TaskChecksumFields FieldsOf(const CDeviceTask& t, AnsiTexts& ansi)
{
    TaskChecksumFields fields;
    fields.Body = ansi(t.Body);
    fields.Subject = ansi(t.Subject);
    fields.Start = TimeOf(t.StartDate);
    fields.Due = TimeOf(t.DueDate);
    fields.ReminderSet = t.ReminderSet;
    fields.ReminderTime = TimeOf(t.ReminderTime);
    fields.Importance = t.Importance;
    fields.Complete = t.Complete;
    return fields;
}

AppointmentChecksumFields FieldsOf(const CDeviceAppointment& a, AnsiTexts& ansi)
{
    AppointmentChecksumFields fields;
    fields.Body = ansi(a.Body);
    fields.Subject = ansi(a.Subject);
    fields.Location = ansi(a.Location);
    fields.ReminderSet = a.ReminderSet;
    fields.ReminderLead = a.ReminderMinutes;
    fields.Start = TimeOf(a.Start);
    fields.End = TimeOf(a.End);
    fields.BusyStatus = a.BusyStatus;
    fields.Sensitivity = a.Sensitivity;
    fields.AllDay = a.AllDay;
    fields.Recurring = a.Recurring;
    fields.Attendees = ansi(a.Attendees);
    fields.NoEndDate = a.NoEndDate;
    fields.PatternEnd = TimeOf(a.PatternEnd);
    fields.DayOfMonth = a.DayOfMonth;
    fields.DayOfWeekMask = a.DayOfWeekMask;
    fields.Instance = a.Instance;
    fields.Interval = a.Interval;
    fields.MonthOfYear = a.MonthOfYear;
    fields.RecurrenceType = a.RecurrenceType;
    return fields;
}

template <class Record>
std::wstring TextOf(const Record& record)
{
    AnsiTexts ansi;
    return Wide(ChecksumText(FieldsOf(record, ansi)));
}

template <class Record>
DWORD ChecksumOf(const Record& record)
{
    AnsiTexts ansi;
    return ItemChecksum(FieldsOf(record, ansi));
}

} // namespace

std::wstring ChecksumText(const CDeviceContact& contact) { return TextOf(contact); }
std::wstring ChecksumText(const CDeviceTask& task) { return TextOf(task); }
std::wstring ChecksumText(const CDeviceAppointment& appointment) { return TextOf(appointment); }

DWORD CDeviceContact::CalcCRC() const { return ChecksumOf(*this); }
DWORD CDeviceTask::CalcCRC() const { return ChecksumOf(*this); }
DWORD CDeviceAppointment::CalcCRC() const { return ChecksumOf(*this); }
