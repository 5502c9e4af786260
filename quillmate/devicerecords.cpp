/*
 * Keeps the table that ties each contact text to its link tag and Pocket Outlook property, clears
 * the three record types, and computes their checksums. A checksum gathers a record's fields into
 * the checksum field structure of its kind, converting each text to the ANSI code page into
 * strings an AnsiTexts object holds; ItemChecksum then works over those views, or ChecksumText
 * joins them into text that is widened again. The AnsiTexts object must outlive every use of the
 * fields it filled.
 */
#include "devicerecords.h"
#include "contactfields.h"
#include "itemchecksum.h"
#include "linkcodec.h"
#include <list>
#include <string>
#include <string_view>

using namespace FieldTags;
using C = CDeviceContact;
using I = IContact;

// The array is sized kTextCount, 23 rows. Clear empties exactly the members named here, so each
// contact text member needs a row. Birthday's null accessors mean no property is read or written
// through this table for it.
const ContactText ContactTexts[C::kTextCount] = {
    {AddrDisplayName, &C::DisplayName, &I::get_FileAs, &I::put_FileAs},
    {AddrMiddleInitial, &C::MiddleName, &I::get_MiddleName, &I::put_MiddleName},
    {AddrCompany, &C::Company, &I::get_CompanyName, &I::put_CompanyName},
    {AddrFirstName, &C::FirstName, &I::get_FirstName, &I::put_FirstName},
    {AddrLastName, &C::LastName, &I::get_LastName, &I::put_LastName},
    {AddrSalutation, &C::Salutation, &I::get_Title, &I::put_Title},
    {AddrTitle, &C::Title, &I::get_Suffix, &I::put_Suffix},
    {AddrStreet, &C::Street, &I::get_BusinessAddressStreet, &I::put_BusinessAddressStreet},
    {AddrZipCode, &C::PostalCode, &I::get_BusinessAddressPostalCode, &I::put_BusinessAddressPostalCode},
    {AddrCity, &C::City, &I::get_BusinessAddressCity, &I::put_BusinessAddressCity},
    {AddrCountry, &C::Country, &I::get_BusinessAddressCountry, &I::put_BusinessAddressCountry},
    {AddrState, &C::State, &I::get_BusinessAddressState, &I::put_BusinessAddressState},
    {AddrPhoneOffice, &C::PhoneOffice, &I::get_BusinessTelephoneNumber, &I::put_BusinessTelephoneNumber},
    {AddrPhonePrivate, &C::PhonePrivate, &I::get_HomeTelephoneNumber, &I::put_HomeTelephoneNumber},
    {AddrPhoneMobile, &C::PhoneMobile, &I::get_MobileTelephoneNumber, &I::put_MobileTelephoneNumber},
    {AddrFaxNumber, &C::Fax, &I::get_BusinessFaxNumber, &I::put_BusinessFaxNumber},
    {AddrAltFaxNumber, &C::Fax2, &I::get_HomeFaxNumber, &I::put_HomeFaxNumber},
    {AddrEMail, &C::EMail, &I::get_Email1Address, &I::put_Email1Address},
    {AddrAltEMail, &C::EMail2, &I::get_Email2Address, &I::put_Email2Address},
    {AddrSMSNumber, &C::SMSNumber, &I::get_PagerNumber, &I::put_PagerNumber},
    {AddrWebSite, &C::WebSite, &I::get_WebPage, &I::put_WebPage},
    {AddrBirthday, &C::Birthday, nullptr, nullptr},
    {AddrNotes, &C::Notes, &I::get_Body, &I::put_Body},
};

void CDeviceContact::Clear()
{
    Oid = 0;
    Deleted = 0;
    Checksum = 0;
    ServerID.clear();
    // Each row's member pointer is applied to this record, emptying that text.
    for (const ContactText& text : ContactTexts) (this->*text.member).clear();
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
        // One byte per UTF-16 unit is reserved, enough for a single-byte code page; the string is
        // added to the list before conversion so the returned view points into the list.
        m_held.emplace_back(text.size(), '\0');
        std::string& ansi = m_held.back();
        if (!text.empty()) {
            const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &ansi[0], int(ansi.size()),
                                              nullptr, nullptr);
            // A failed conversion leaves an empty text; a shorter result trims the reserved bytes.
            ansi.resize(n > 0 ? size_t(n) : 0);
        }
        return ansi;
    }

private:
    // A vector could move its strings when it grows, leaving earlier views dangling; list nodes
    // never move.
    std::list<std::string> m_held;  // the views stay valid while more texts are added
};

ChecksumTime TimeOf(const FILETIME& time) { return {time.dwLowDateTime, time.dwHighDateTime}; }

std::wstring Wide(const std::string& text)
{
    // The reverse conversion, sized at one wide character per byte; a failure gives an empty
    // string.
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
    // Each text is a view into ansi's held strings, so the returned fields are valid only while
    // that AnsiTexts lives.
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
    // Categories, ServerID, Oid and Deleted are not gathered, so changing them leaves the checksum
    // the same.
    AppointmentChecksumFields fields;
    fields.Body = ansi(a.Body);
    fields.Subject = ansi(a.Subject);
    fields.Location = ansi(a.Location);
    fields.ReminderSet = a.ReminderSet;
    // The reminder's lead is the minutes count, not a time as for a task.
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
    // ansi lives until the full expression has returned, so the views FieldsOf made stay valid
    // through ChecksumText and the widening.
    AnsiTexts ansi;
    return Wide(ChecksumText(FieldsOf(record, ansi)));
}

template <class Record>
DWORD ChecksumOf(const Record& record)
{
    // Same lifetime rule: ItemChecksum reads the views before ansi goes out of scope.
    AnsiTexts ansi;
    return ItemChecksum(FieldsOf(record, ansi));
}

} // namespace

std::wstring ChecksumText(const CDeviceContact& contact) { return TextOf(contact); }
std::wstring ChecksumText(const CDeviceTask& task) { return TextOf(task); }
std::wstring ChecksumText(const CDeviceAppointment& appointment) { return TextOf(appointment); }

// The result is returned only; storing it in Checksum is left to the caller.
DWORD CDeviceContact::CalcCRC() const { return ChecksumOf(*this); }
DWORD CDeviceTask::CalcCRC() const { return ChecksumOf(*this); }
DWORD CDeviceAppointment::CalcCRC() const { return ChecksumOf(*this); }
