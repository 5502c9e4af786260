#include "itemrecords.h"

#include <cstdio>
#include <cstdlib>

#include "identries.h"

using namespace FieldTags;

namespace {

void PutText(CByteBuffer& b, uint32_t tag, const CString& text)
{
    b.AppendDWORD(tag);
    b.AppendAnsi(text.GetString(), text.GetLength());
}
void PutNumber(CByteBuffer& b, uint32_t tag, uint32_t value)
{
    b.AppendDWORD(tag);
    b.AppendDWORD(value);
}
void PutByte(CByteBuffer& b, uint32_t tag, uint8_t value)
{
    b.AppendDWORD(tag);
    b.AppendBytes(&value, 1);
}
void PutTime(CByteBuffer& b, uint32_t tag, const FILETIME& time)
{
    b.AppendDWORD(tag);
    b.AppendDWORD(time.dwLowDateTime);
    b.AppendDWORD(time.dwHighDateTime);
}

CString TextOf(const FieldReader::Field& f)
{
    return CString(reinterpret_cast<const char*>(f.Value), static_cast<int>(f.Length));
}
FILETIME TimeOf(const FieldReader::Field& f)
{
    FILETIME t;
    t.dwLowDateTime = f.TimeLow();
    t.dwHighDateTime = f.TimeHigh();
    return t;
}
LONG NumberOf(const FieldReader::Field& f) { return static_cast<LONG>(f.AsUInt32()); }

// The handheld counts importance 0 low, 1 normal; the server 0 normal, 1 low; 2 is high on both.
template <typename T>
void ImportanceOnReceipt(T& target, uint32_t wire)
{
    if (wire == 1) target = 0;
    else if (wire == 0) target = 1;
    else if (wire == 2) target = 2;
}

} // namespace

std::vector<MailRecipient> ParseRecipientText(const CString& text)
{
    std::vector<MailRecipient> people;
    const int length = text.GetLength();
    int pos = 0;
    while (pos < length) {
        const int typeEnd = text.Find(';', pos);
        if (typeEnd < 0) break;
        const int addressEnd = text.Find(';', typeEnd + 1);
        if (addressEnd < 0) break;
        const int nameEnd = text.Find(';', addressEnd + 1);
        if (nameEnd < 0) break;
        const CString type = text.Mid(pos, typeEnd - pos);
        const LONG typeValue = static_cast<LONG>(std::strtol(type.GetString(), nullptr, 10));
        people.emplace_back(text.Mid(addressEnd + 1, nameEnd - addressEnd - 1),
                            text.Mid(typeEnd + 1, addressEnd - typeEnd - 1), typeValue);
        pos = nameEnd + 1;
    }
    return people;
}

CString BuildRecipientText(const std::vector<MailRecipient>& people)
{
    CString text;
    for (const MailRecipient& person : people) {
        char number[16];
        std::snprintf(number, sizeof number, "%ld", static_cast<long>(person.Type));
        text += number;
        text += ';';
        text += person.Address;
        text += ';';
        text += person.DisplayName;
        text += ';';
    }
    return text;
}

// ---- writers

void WriteMailRecord(CByteBuffer& b, const CMailMessage& m)
{
    PutText(b, MailDeviceEntryID, m.DeviceEntryID);
    PutText(b, MailServerID, m.ServerID);
    PutByte(b, MailDeleted, m.Deleted);
    PutNumber(b, MailArchiveType, static_cast<uint32_t>(m.ArchiveType));
    if (m.Deleted == 1) return;
    PutNumber(b, MailViewed, static_cast<uint32_t>(m.Viewed));
    PutText(b, MailSubject, m.Subject);
    PutText(b, MailRecipients, m.RecipientText);
    PutText(b, MailSender, m.SenderLine);
    PutText(b, MailSenderName, m.SenderName);
    PutByte(b, MailImportance, m.Importance);
    PutTime(b, MailStatusTime, m.StatusTime);
    PutTime(b, MailLastChanged, m.LastChangedTime);
    PutText(b, MailBody, m.Body);
    if (!m.Attachments.empty()) PutNumber(b, MailAttachmentCount, static_cast<uint32_t>(m.Attachments.size()));
}

void WriteJobRecord(CByteBuffer& b, const CMailMessage& job)
{
    PutText(b, MailDeviceEntryID, job.DeviceEntryID);
    PutText(b, MailServerID, job.ServerID);
    PutByte(b, MailDeleted, job.Deleted);
}

void WriteAddressRecord(CByteBuffer& b, const CSyncAddressRecord& c)
{
    PutNumber(b, AddrDeviceNumber, static_cast<uint32_t>(c.DeviceNumber));
    PutText(b, AddrServerID, c.ServerID);
    PutByte(b, AddrDeleted, c.Deleted);
    if (c.Deleted == 1) return;
    const struct {
        uint32_t tag;
        CString CSyncAddressRecord::*field;
    } texts[] = {
        {AddrDisplayName, &CSyncAddressRecord::DisplayName}, {AddrMiddleInitial, &CSyncAddressRecord::MiddleInitial},
        {AddrCompany, &CSyncAddressRecord::Company},         {AddrFirstName, &CSyncAddressRecord::FirstName},
        {AddrLastName, &CSyncAddressRecord::LastName},       {AddrSalutation, &CSyncAddressRecord::Salutation},
        {AddrTitle, &CSyncAddressRecord::Title},             {AddrStreet, &CSyncAddressRecord::Street},
        {AddrZipCode, &CSyncAddressRecord::ZipCode},         {AddrCity, &CSyncAddressRecord::City},
        {AddrCountry, &CSyncAddressRecord::Country},         {AddrState, &CSyncAddressRecord::State},
        {AddrPhoneOffice, &CSyncAddressRecord::PhoneOffice}, {AddrPhonePrivate, &CSyncAddressRecord::PhonePrivate},
        {AddrPhoneMobile, &CSyncAddressRecord::PhoneMobile}, {AddrFaxNumber, &CSyncAddressRecord::FaxNumber},
        {AddrAltFaxNumber, &CSyncAddressRecord::AltFaxNumber}, {AddrEMail, &CSyncAddressRecord::EMail},
        {AddrAltEMail, &CSyncAddressRecord::AltEMail},       {AddrSMSNumber, &CSyncAddressRecord::SMSNumber},
        {AddrWebSite, &CSyncAddressRecord::WebSite},         {AddrBirthday, &CSyncAddressRecord::Birthday},
        {AddrNotes, &CSyncAddressRecord::Notes},
    };
    for (const auto& t : texts) PutText(b, t.tag, c.*t.field);
}

void WriteTaskRecord(CByteBuffer& b, const CSyncTaskRecord& t)
{
    PutNumber(b, TaskDeviceNumber, static_cast<uint32_t>(t.DeviceNumber));
    PutText(b, TaskServerID, t.ServerID);
    PutByte(b, TaskDeleted, t.Deleted);
    if (t.Deleted == 1) return;
    PutText(b, TaskSubject, t.Subject);
    PutNumber(b, TaskImportance, static_cast<uint32_t>(t.Importance));
    PutTime(b, TaskStartTime, t.StartTime);
    PutTime(b, TaskDueTime, t.DueTime);
    PutNumber(b, TaskReminderSet, static_cast<uint32_t>(t.ReminderSet));
    PutTime(b, TaskReminderTime, t.ReminderTime);
    PutText(b, TaskBody, t.Body);
    PutNumber(b, TaskComplete, static_cast<uint32_t>(t.Complete));
}

void WriteCalendarRecord(CByteBuffer& b, const CSyncCalendarRecord& a)
{
    PutNumber(b, DateDeviceNumber, static_cast<uint32_t>(a.DeviceNumber));
    PutText(b, DateServerID, a.ServerID);
    PutByte(b, DateDeleted, a.Deleted);
    if (a.Deleted == 1) return;
    PutText(b, DateSubject, a.Subject);
    PutText(b, DateBody, a.Body);
    PutText(b, DateLocation, a.Location);
    PutText(b, DateExtraText, a.ExtraText);
    PutNumber(b, DateAllDayEvent, static_cast<uint32_t>(a.AllDayEvent));
    PutTime(b, DateStartTime, a.StartTime);
    PutTime(b, DateEndTime, a.EndTime);
    PutNumber(b, DateReminderSet, static_cast<uint32_t>(a.ReminderSet));
    PutNumber(b, DateReminderLead, static_cast<uint32_t>(a.ReminderLead));
    PutNumber(b, DateBusyStatus, static_cast<uint32_t>(a.BusyStatus));
    PutNumber(b, DateSensitivity, static_cast<uint32_t>(a.Sensitivity));
    PutNumber(b, DateIsRecurring, static_cast<uint32_t>(a.IsRecurring));
    PutText(b, DateAttendees, a.AttendeeText);
    if (a.IsRecurring != 1) return;
    PutNumber(b, DateDayOfMonth, static_cast<uint32_t>(a.DayOfMonth));
    PutNumber(b, DateDayOfWeekMask, static_cast<uint32_t>(a.DayOfWeekMask));
    PutNumber(b, DateMonthOfYear, static_cast<uint32_t>(a.MonthOfYear));
    PutNumber(b, DateInterval, static_cast<uint32_t>(a.Interval));
    PutNumber(b, DateInstance, static_cast<uint32_t>(a.Instance));
    PutNumber(b, DateRecurrenceType, static_cast<uint32_t>(a.DeviceRecurrenceType));
    PutTime(b, DatePatternEndDate, a.PatternEndDate);
    PutNumber(b, DateNoEndDate, static_cast<uint32_t>(a.NoEndDate));
}

void WriteAttachmentInfo(CByteBuffer& b, const CString& fileName, DWORD size, bool dataFollows)
{
    PutText(b, AttachmentName, fileName);
    PutNumber(b, AttachmentSize, size);
    if (dataFollows) b.AppendDWORD(AttachmentData);
}

// ---- readers

void ReadMailRecord(const uint8_t* data, size_t size, CMailMessage& m, LONG* attachmentCount)
{
    if (attachmentCount) *attachmentCount = 0;
    FieldReader reader(data, size, MailTagSet);
    FieldReader::Field f;
    while (reader.Next(f)) {
        switch (f.Tag) {
        case MailDeviceEntryID: m.DeviceEntryID = TextOf(f); break;
        case MailServerID:
            m.ServerID = TextOf(f);
            m.ArchiveFolder = ServerIDFolder(m.ServerID);
            break;
        case MailDeleted: m.Deleted = f.AsByte(); break;
        case MailArchiveType: m.ArchiveType = NumberOf(f); break;
        case MailSenderName: m.SenderName = TextOf(f); break;
        case MailSender:
            m.SenderLine = TextOf(f);
            m.SenderAddress = m.SenderLine;
            break;
        case MailSubject: m.Subject = TextOf(f); break;
        case MailStatusTime: m.StatusTime = TimeOf(f); break;
        case MailLastChanged: m.LastChangedTime = TimeOf(f); break;
        case MailViewed: m.Viewed = NumberOf(f); break;
        case MailImportance: ImportanceOnReceipt(m.Importance, f.AsByte()); break;
        case MailBody: m.Body = TextOf(f); break;
        case MailRecipients:
            m.RecipientText = TextOf(f);
            m.Recipients = ParseRecipientText(m.RecipientText);
            break;
        case MailAttachmentCount:
            if (attachmentCount) {
                const uint32_t count = f.AsUInt32();
                *attachmentCount = count > MaxAttachmentCount ? -1 : static_cast<LONG>(count);
            }
            break;
        case MailChecksum: m.Checksum = NumberOf(f); break;
        default: break;
        }
    }
}

void ReadAddressRecord(const uint8_t* data, size_t size, CSyncAddressRecord& c)
{
    FieldReader reader(data, size, AddressTagSet);
    FieldReader::Field f;
    while (reader.Next(f)) {
        CString CSyncAddressRecord::*text = nullptr;
        switch (f.Tag) {
        case AddrDeviceNumber: c.DeviceNumber = NumberOf(f); continue;
        case AddrServerID:
            c.ServerID = TextOf(f);
            c.ArchiveFolder = ServerIDFolder(c.ServerID);
            continue;
        case AddrDeleted: c.Deleted = f.AsByte(); continue;
        case AddrChecksum: c.Checksum = f.AsUInt32(); continue;
        case AddrDisplayName: text = &CSyncAddressRecord::DisplayName; break;
        case AddrMiddleInitial: text = &CSyncAddressRecord::MiddleInitial; break;
        case AddrCompany: text = &CSyncAddressRecord::Company; break;
        case AddrFirstName: text = &CSyncAddressRecord::FirstName; break;
        case AddrLastName: text = &CSyncAddressRecord::LastName; break;
        case AddrSalutation: text = &CSyncAddressRecord::Salutation; break;
        case AddrTitle: text = &CSyncAddressRecord::Title; break;
        case AddrStreet: text = &CSyncAddressRecord::Street; break;
        case AddrZipCode: text = &CSyncAddressRecord::ZipCode; break;
        case AddrCity: text = &CSyncAddressRecord::City; break;
        case AddrCountry: text = &CSyncAddressRecord::Country; break;
        case AddrState: text = &CSyncAddressRecord::State; break;
        case AddrPhoneOffice: text = &CSyncAddressRecord::PhoneOffice; break;
        case AddrPhonePrivate: text = &CSyncAddressRecord::PhonePrivate; break;
        case AddrPhoneMobile: text = &CSyncAddressRecord::PhoneMobile; break;
        case AddrFaxNumber: text = &CSyncAddressRecord::FaxNumber; break;
        case AddrAltFaxNumber: text = &CSyncAddressRecord::AltFaxNumber; break;
        case AddrEMail: text = &CSyncAddressRecord::EMail; break;
        case AddrAltEMail: text = &CSyncAddressRecord::AltEMail; break;
        case AddrSMSNumber: text = &CSyncAddressRecord::SMSNumber; break;
        case AddrWebSite: text = &CSyncAddressRecord::WebSite; break;
        case AddrBirthday: text = &CSyncAddressRecord::Birthday; break;
        case AddrNotes: text = &CSyncAddressRecord::Notes; break;
        default: continue;
        }
        c.*text = TextOf(f);
    }
}

void ReadTaskRecord(const uint8_t* data, size_t size, CSyncTaskRecord& t)
{
    FieldReader reader(data, size, TaskTagSet);
    FieldReader::Field f;
    while (reader.Next(f)) {
        switch (f.Tag) {
        case TaskDeviceNumber: t.DeviceNumber = NumberOf(f); break;
        case TaskServerID:
            t.ServerID = TextOf(f);
            t.ArchiveFolder = ServerIDFolder(t.ServerID);
            break;
        case TaskDeleted: t.Deleted = f.AsByte(); break;
        case TaskSubject: t.Subject = TextOf(f); break;
        case TaskImportance: ImportanceOnReceipt(t.Importance, f.AsUInt32()); break;
        case TaskStartTime: t.StartTime = TimeOf(f); break;
        case TaskDueTime: t.DueTime = TimeOf(f); break;
        case TaskReminderSet: t.ReminderSet = NumberOf(f); break;
        case TaskReminderTime: t.ReminderTime = TimeOf(f); break;
        case TaskBody: t.Body = TextOf(f); break;
        // The server's status for a completed task is 2.
        case TaskComplete: t.Complete = f.AsUInt32() != 0 ? 2 : 0; break;
        case TaskChecksum: t.Checksum = f.AsUInt32(); break;
        default: break;
        }
    }
}

void ReadCalendarRecord(const uint8_t* data, size_t size, CSyncCalendarRecord& a)
{
    FieldReader reader(data, size, AppointmentTagSet);
    FieldReader::Field f;
    while (reader.Next(f)) {
        switch (f.Tag) {
        case DateDeviceNumber: a.DeviceNumber = NumberOf(f); break;
        case DateServerID:
            a.ServerID = TextOf(f);
            a.ArchiveFolder = ServerIDFolder(a.ServerID);
            break;
        case DateDeleted: a.Deleted = f.AsByte(); break;
        case DateSubject: a.Subject = TextOf(f); break;
        case DateBody: a.Body = TextOf(f); break;
        case DateLocation: a.Location = TextOf(f); break;
        case DateExtraText: a.ExtraText = TextOf(f); break;
        case DateAllDayEvent: a.AllDayEvent = NumberOf(f); break;
        case DateStartTime: a.StartTime = TimeOf(f); break;
        case DateEndTime: a.EndTime = TimeOf(f); break;
        case DateReminderSet: a.ReminderSet = NumberOf(f); break;
        case DateReminderLead: a.ReminderLead = NumberOf(f); break;
        case DateBusyStatus: a.BusyStatus = NumberOf(f); break;
        case DateSensitivity: a.Sensitivity = NumberOf(f); break;
        case DateIsRecurring: a.IsRecurring = NumberOf(f); break;
        case DateAttendees:
            a.AttendeeText = TextOf(f);
            a.Attendees.clear();
            for (const MailRecipient& person : ParseRecipientText(a.AttendeeText)) a.AddAttendee(person);
            break;
        case DateDayOfMonth: a.DayOfMonth = NumberOf(f); break;
        case DateDayOfWeekMask: a.DayOfWeekMask = NumberOf(f); break;
        // The server counts months and instances from 0.
        case DateMonthOfYear: a.MonthOfYear = NumberOf(f) - 1; break;
        case DateInterval: a.Interval = NumberOf(f); break;
        case DateInstance: a.Instance = NumberOf(f) - 1; break;
        case DateRecurrenceType: a.RecurrenceType = NumberOf(f); break;
        case DatePatternEndDate: a.PatternEndDate = TimeOf(f); break;
        case DateNoEndDate: a.NoEndDate = NumberOf(f); break;
        case DateChecksum: a.Checksum = f.AsUInt32(); break;
        default: break;
        }
    }
}

AttachmentInfo ReadAttachmentInfo(const uint8_t* data, size_t size)
{
    AttachmentInfo info;
    bool marker = false;
    FieldReader reader(data, size, AttachmentTagSet);
    FieldReader::Field f;
    while (!marker && reader.Next(f)) {
        switch (f.Tag) {
        case AttachmentName: info.FileName = TextOf(f); break;
        case AttachmentSize: {
            const uint32_t announced = f.AsUInt32();
            info.SizeValid = announced <= MaxAttachmentSize;
            info.Size = info.SizeValid ? announced : 0;
            break;
        }
        case AttachmentData: marker = true; break;
        default: break;
        }
    }
    info.DataFollows = marker && info.Size > 0;
    return info;
}
