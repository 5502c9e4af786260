#include "devicerecords.h"
#include <cstdio>
#include <vector>
#include <zlib.h>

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
    // Field numbers 1 to 19, then 21 to 23, then 25: 20 and 24 are not used by the device.
    int number = index + 1;
    if (number >= 20) number++;
    if (number >= 24) number++;
    return 0x40000000u + DWORD(number) * 16;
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

void AppendNumber(std::wstring& text, LONG value)
{
    wchar_t digits[16];
    swprintf(digits, 16, L"%d", int(value));
    text += digits;
}

void AppendTime(std::wstring& text, const FILETIME& time)
{
    wchar_t digits[32];
    swprintf(digits, 32, L"%u%u", unsigned(time.dwHighDateTime), unsigned(time.dwLowDateTime));
    text += digits;
}

} // namespace

std::wstring ChecksumText(const CDeviceContact& contact)
{
    // The title (field 7) comes before the salutation (field 6): both programs join them this way.
    const std::wstring CDeviceContact::*order[] = {
        &CDeviceContact::DisplayName, &CDeviceContact::MiddleName, &CDeviceContact::Company,
        &CDeviceContact::FirstName,   &CDeviceContact::LastName,   &CDeviceContact::Title,
        &CDeviceContact::Salutation,  &CDeviceContact::Street,     &CDeviceContact::PostalCode,
        &CDeviceContact::City,        &CDeviceContact::Country,    &CDeviceContact::State,
        &CDeviceContact::PhoneOffice, &CDeviceContact::PhonePrivate, &CDeviceContact::PhoneMobile,
        &CDeviceContact::Fax,         &CDeviceContact::Fax2,       &CDeviceContact::EMail,
        &CDeviceContact::EMail2,      &CDeviceContact::SMSNumber,  &CDeviceContact::WebSite,
        &CDeviceContact::Birthday,    &CDeviceContact::Notes,
    };
    std::wstring text;
    for (auto field : order) text += contact.*field;
    // The notes travel whole, but their trailing line breaks are left out of the checksum, as they
    // always were: the checksums stored in the ID files stay valid.
    const size_t notes = contact.Notes.size();
    size_t kept = notes;
    while (kept > 0 && (contact.Notes[kept - 1] == L'\r' || contact.Notes[kept - 1] == L'\n')) --kept;
    text.resize(text.size() - (notes - kept));
    return text;
}

std::wstring ChecksumText(const CDeviceTask& task)
{
    std::wstring text = task.Body + task.Subject;
    AppendTime(text, task.StartDate);
    AppendTime(text, task.DueDate);
    AppendNumber(text, task.ReminderSet);
    AppendTime(text, task.ReminderTime);
    AppendNumber(text, task.Importance);
    AppendNumber(text, task.Complete);
    return text;
}

std::wstring ChecksumText(const CDeviceAppointment& date)
{
    std::wstring text = date.Body + date.Subject + date.Location;
    AppendNumber(text, date.ReminderSet);
    AppendNumber(text, date.ReminderMinutes);
    if (date.AllDay == 0) {
        AppendTime(text, date.Start);
        AppendTime(text, date.End);
    }
    AppendNumber(text, date.BusyStatus);
    AppendNumber(text, date.Sensitivity);
    AppendNumber(text, date.AllDay);
    AppendNumber(text, date.Recurring);
    text += date.Attendees;
    if (date.Recurring == 1) {
        AppendNumber(text, date.NoEndDate);
        AppendTime(text, date.PatternEnd);
        AppendNumber(text, date.DayOfMonth);
        AppendNumber(text, date.DayOfWeekMask);
        AppendNumber(text, date.Instance);
        AppendNumber(text, date.Interval);
        AppendNumber(text, date.MonthOfYear);
        AppendNumber(text, date.RecurrenceType);
    }
    return text;
}

DWORD ChecksumOfText(const std::wstring& text)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    if (text.empty()) return DWORD(crc);
    // One byte per character: characters the code page lacks become its default character.
    std::vector<char> bytes(text.size() * 2 + 2, 0);
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), bytes.data(), int(bytes.size()), nullptr,
                                nullptr);
    if (n < 0) n = 0;
    size_t length = text.size();
    if (size_t(n) < length) length = size_t(n);
    return DWORD(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), uInt(length)));
}

DWORD CDeviceContact::CalcCRC() const { return ChecksumOfText(ChecksumText(*this)); }
DWORD CDeviceTask::CalcCRC() const { return ChecksumOfText(ChecksumText(*this)); }
DWORD CDeviceAppointment::CalcCRC() const { return ChecksumOfText(ChecksumText(*this)); }
