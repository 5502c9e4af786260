/*
 * Converts the handheld's item records to and from tagged field streams, and mail recipient lists
 * to and from their semicolon text. One table per kind lists each field's tag, its part of the
 * record, the record member that holds it and its conversion on receipt. The writers walk a table
 * with PutFields, dropping parts by the record's deleted and recurring flags. The readers pull
 * each field from a FieldReader, find its table entry with FieldOfTag and store it through
 * TakeField, which applies the conversions. Mails also carry an attachment count and attachment
 * frames, handled outside the tables.
 */
#include "itemrecords.h"

#include <cstdio>
#include <cstdlib>

#include "identries.h"

using namespace FieldTags;

namespace {

// Every field goes out as its 4-byte tag followed by its value; for text the value is whatever
// AppendAnsi writes for the given length.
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
// A byte field takes exactly one byte after its tag.
void PutByte(CByteBuffer& b, uint32_t tag, uint8_t value)
{
    b.AppendDWORD(tag);
    b.AppendBytes(&value, 1);
}
// A time goes out as 8 bytes after the tag, low word first, the order TimeOf reads back.
void PutTime(CByteBuffer& b, uint32_t tag, const FILETIME& time)
{
    b.AppendDWORD(tag);
    b.AppendDWORD(time.dwLowDateTime);
    b.AppendDWORD(time.dwHighDateTime);
}

// Built from the field's length, so the value needs no terminating zero.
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
// The 32-bit value is taken as signed, so 0xFFFFFFFF becomes -1.
LONG NumberOf(const FieldReader::Field& f) { return static_cast<LONG>(f.AsUInt32()); }

// The handheld counts importance 0 low, 1 normal; the server 0 normal, 1 low; 2 is high on both.
template <typename T>
void ImportanceOnReceipt(T& target, uint32_t wire)
{
    // Any other wire value leaves the target as it was. Example: wire 1 (normal) becomes 0.
    if (wire == 1) target = 0;
    else if (wire == 0) target = 1;
    else if (wire == 2) target = 2;
}

} // namespace

// Parses groups of "type;address;name;". Example: "1;a@x;Ann;" gives one recipient with type 1. A
// last group with fewer than three semicolons is dropped, and an empty text gives an empty list. A
// type that is not a number gives 0 from strtol. The name is passed to the constructor before the
// address.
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

// Writes the layout ParseRecipientText reads, each person ending with ';'; an empty list gives an
// empty text.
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

// ---- the tables

namespace {

// Where a field stands in a record. The head goes in every record; the body not in a deletion; the
// pattern only in a recurring appointment; a field received only is never written.
enum class Part { Head, Body, Pattern, Received };

// What a field's value becomes on receipt (the wire carries the handheld's conventions).
enum class Receipt {
    // The received value is stored unchanged.
    AsItStands,
    ServerID,    // its folder part is kept as ArchiveFolder too
    Recipients,  // parsed into the record's list
    Attendees,
    Sender,      // the device's sender text is the address too
    Importance,  // 0 low / 1 normal on the wire, 0 normal / 1 low on the server
    Complete,    // the server's status for a completed task is 2
    FromOne,     // the server counts months and instances from 0
};

// One field of a kind's table: its tag, its place, the record member that holds it (the one the
// tag's value kind asks for) and its conversion on receipt. `sent` names another member to send in its
// place, where the record keeps the wire's value apart.
template <class Record>
struct TaggedField {
    // The tag is the key FieldOfTag looks fields up by.
    uint32_t tag;
    Part part;
    // Each builder below sets exactly one of these five member pointers. PutField and TakeField
    // test them in the order text, number, word, byte, time.
    CString Record::*text;
    LONG Record::*number;
    DWORD Record::*word;
    BYTE Record::*byte;
    FILETIME Record::*time;
    // Used only by TakeField; writing sends the member as stored, with no reverse conversion.
    Receipt receipt;
    // Only Number can set it. When set, PutField sends this member instead of `number`, while
    // receipt still fills `number`.
    LONG Record::*sent;
};

// Defaults to a body field with no conversion, as do Number and Byte.
template <class Record>
TaggedField<Record> Text(uint32_t tag, CString Record::*m, Part part = Part::Body, Receipt r = Receipt::AsItStands)
{
    return {tag, part, m, nullptr, nullptr, nullptr, nullptr, r, nullptr};
}
template <class Record>
TaggedField<Record> Number(uint32_t tag, LONG Record::*m, Part part = Part::Body, Receipt r = Receipt::AsItStands,
                           LONG Record::*sent = nullptr)
{
    return {tag, part, nullptr, m, nullptr, nullptr, nullptr, r, sent};
}
// A word field has no conversion on receipt, and its part must be named.
template <class Record>
TaggedField<Record> Word(uint32_t tag, DWORD Record::*m, Part part)
{
    return {tag, part, nullptr, nullptr, m, nullptr, nullptr, Receipt::AsItStands, nullptr};
}
template <class Record>
TaggedField<Record> Byte(uint32_t tag, BYTE Record::*m, Part part = Part::Body, Receipt r = Receipt::AsItStands)
{
    return {tag, part, nullptr, nullptr, nullptr, m, nullptr, r, nullptr};
}
template <class Record>
TaggedField<Record> Time(uint32_t tag, FILETIME Record::*m, Part part = Part::Body)
{
    return {tag, part, nullptr, nullptr, nullptr, nullptr, m, Receipt::AsItStands, nullptr};
}

// Each table in Quillet's order of writing.
using M = CMailMessage;
// The mail head is the first four entries. Its order matters: WriteJobRecord sends the first
// JobFieldCount entries, i.e. device entry ID, server ID and the deleted flag. The checksum is
// received only.
const TaggedField<M> MailFields[] = {
    Text(MailDeviceEntryID, &M::DeviceEntryID, Part::Head),
    Text(MailServerID, &M::ServerID, Part::Head, Receipt::ServerID),
    Byte(MailDeleted, &M::Deleted, Part::Head),
    Number(MailArchiveType, &M::ArchiveType, Part::Head),
    Number(MailViewed, &M::Viewed),
    Text(MailSubject, &M::Subject),
    Text(MailRecipients, &M::RecipientText, Part::Body, Receipt::Recipients),
    Text(MailSender, &M::SenderLine, Part::Body, Receipt::Sender),
    Text(MailSenderName, &M::SenderName),
    Byte(MailImportance, &M::Importance, Part::Body, Receipt::Importance),
    Time(MailStatusTime, &M::StatusTime),
    Time(MailLastChanged, &M::LastChangedTime),
    Text(MailBody, &M::Body),
    Number(MailChecksum, &M::Checksum, Part::Received),
};
// A job goes back to the device with the mail table's first three fields only.
constexpr size_t JobFieldCount = 3;

using A = CSyncAddressRecord;
// As in every table, the first three entries form the head, so a deleted contact goes out as
// number, server ID and deleted flag.
const TaggedField<A> AddressFields[] = {
    Number(AddrDeviceNumber, &A::DeviceNumber, Part::Head),
    Text(AddrServerID, &A::ServerID, Part::Head, Receipt::ServerID),
    Byte(AddrDeleted, &A::Deleted, Part::Head),
    Text(AddrDisplayName, &A::DisplayName),
    Text(AddrMiddleInitial, &A::MiddleInitial),
    Text(AddrCompany, &A::Company),
    Text(AddrFirstName, &A::FirstName),
    Text(AddrLastName, &A::LastName),
    Text(AddrSalutation, &A::Salutation),
    Text(AddrTitle, &A::Title),
    Text(AddrStreet, &A::Street),
    Text(AddrZipCode, &A::ZipCode),
    Text(AddrCity, &A::City),
    Text(AddrCountry, &A::Country),
    Text(AddrState, &A::State),
    Text(AddrPhoneOffice, &A::PhoneOffice),
    Text(AddrPhonePrivate, &A::PhonePrivate),
    Text(AddrPhoneMobile, &A::PhoneMobile),
    Text(AddrFaxNumber, &A::FaxNumber),
    Text(AddrAltFaxNumber, &A::AltFaxNumber),
    Text(AddrEMail, &A::EMail),
    Text(AddrAltEMail, &A::AltEMail),
    Text(AddrSMSNumber, &A::SMSNumber),
    Text(AddrWebSite, &A::WebSite),
    Text(AddrBirthday, &A::Birthday),
    Text(AddrNotes, &A::Notes),
    Word(AddrChecksum, &A::Checksum, Part::Received),
};

using T = CSyncTaskRecord;
// Complete is turned into 2 or 0 on receipt; writing sends the member as it stands.
const TaggedField<T> TaskFields[] = {
    Number(TaskDeviceNumber, &T::DeviceNumber, Part::Head),
    Text(TaskServerID, &T::ServerID, Part::Head, Receipt::ServerID),
    Byte(TaskDeleted, &T::Deleted, Part::Head),
    Text(TaskSubject, &T::Subject),
    Number(TaskImportance, &T::Importance, Part::Body, Receipt::Importance),
    Time(TaskStartTime, &T::StartTime),
    Time(TaskDueTime, &T::DueTime),
    Number(TaskReminderSet, &T::ReminderSet),
    Time(TaskReminderTime, &T::ReminderTime),
    Text(TaskBody, &T::Body),
    Number(TaskComplete, &T::Complete, Part::Body, Receipt::Complete),
    Word(TaskChecksum, &T::Checksum, Part::Received),
};

using C = CSyncCalendarRecord;
// The Pattern entries are written only when IsRecurring is 1 (WriteCalendarRecord). On receipt
// they are taken whenever present.
const TaggedField<C> AppointmentFields[] = {
    Number(DateDeviceNumber, &C::DeviceNumber, Part::Head),
    Text(DateServerID, &C::ServerID, Part::Head, Receipt::ServerID),
    Byte(DateDeleted, &C::Deleted, Part::Head),
    Text(DateSubject, &C::Subject),
    Text(DateBody, &C::Body),
    Text(DateLocation, &C::Location),
    Text(DateExtraText, &C::ExtraText),
    Number(DateAllDayEvent, &C::AllDayEvent),
    Time(DateStartTime, &C::StartTime),
    Time(DateEndTime, &C::EndTime),
    Number(DateReminderSet, &C::ReminderSet),
    Number(DateReminderLead, &C::ReminderLead),
    Number(DateBusyStatus, &C::BusyStatus),
    Number(DateSensitivity, &C::Sensitivity),
    Number(DateIsRecurring, &C::IsRecurring),
    Text(DateAttendees, &C::AttendeeText, Part::Body, Receipt::Attendees),
    Number(DateDayOfMonth, &C::DayOfMonth, Part::Pattern),
    Number(DateDayOfWeekMask, &C::DayOfWeekMask, Part::Pattern),
    Number(DateMonthOfYear, &C::MonthOfYear, Part::Pattern, Receipt::FromOne),
    Number(DateInterval, &C::Interval, Part::Pattern),
    Number(DateInstance, &C::Instance, Part::Pattern, Receipt::FromOne),
    // The handheld's type differs only for a daily series on every weekday.
    Number(DateRecurrenceType, &C::RecurrenceType, Part::Pattern, Receipt::AsItStands, &C::DeviceRecurrenceType),
    Time(DatePatternEndDate, &C::PatternEndDate, Part::Pattern),
    Number(DateNoEndDate, &C::NoEndDate, Part::Pattern),
    Word(DateChecksum, &C::Checksum, Part::Received),
};

// A signed number is sent as its 32-bit pattern, so -1 goes out as 0xFFFFFFFF.
template <class Record>
void PutField(CByteBuffer& b, const TaggedField<Record>& f, const Record& r)
{
    if (f.text) PutText(b, f.tag, r.*f.text);
    else if (f.number) PutNumber(b, f.tag, static_cast<uint32_t>(r.*(f.sent ? f.sent : f.number)));
    else if (f.word) PutNumber(b, f.tag, r.*f.word);
    else if (f.byte) PutByte(b, f.tag, r.*f.byte);
    else if (f.time) PutTime(b, f.tag, r.*f.time);
}

// A deletion stops after its head; the pattern goes only with a recurring record.
template <class Record, size_t N>
void PutFields(CByteBuffer& b, const TaggedField<Record> (&fields)[N], const Record& r, bool deleted, bool recurring)
{
    // Keeps the table's order. Example: a deleted task writes only its three head fields, and a
    // non-recurring appointment skips all seven pattern fields.
    for (const TaggedField<Record>& f : fields) {
        if (f.part == Part::Received || (deleted && f.part != Part::Head)) continue;
        if (f.part == Part::Pattern && !recurring) continue;
        PutField(b, f, r);
    }
}

// The raw text stays in its own member too. Recipients is replaced, not added to, so a repeated
// tag keeps only the last list.
void ApplyText(CMailMessage& m, const TaggedField<CMailMessage>& f, const CString& text)
{
    if (f.receipt == Receipt::Recipients) m.Recipients = ParseRecipientText(text);
    if (f.receipt == Receipt::Sender) m.SenderAddress = text;
}
// The attendees are cleared first, so a repeated tag does not add them twice.
void ApplyText(CSyncCalendarRecord& a, const TaggedField<CSyncCalendarRecord>& f, const CString& text)
{
    if (f.receipt != Receipt::Attendees) return;
    a.Attendees.clear();
    for (const MailRecipient& person : ParseRecipientText(text)) a.AddAttendee(person);
}
// Overload resolution prefers the two plain overloads above for mails and appointments, so every
// other record type gets this empty one.
template <class Record>
void ApplyText(Record&, const TaggedField<Record>&, const CString&)
{
}

// Used only on receipt; each branch writes only the member its table entry names.
template <class Record>
void TakeField(Record& r, const TaggedField<Record>& f, const FieldReader::Field& field)
{
    if (f.text) {
        r.*f.text = TextOf(field);
        // The stored ID is normalised before its folder is taken, so ArchiveFolder and ServerID
        // agree. Every record type with a ServerID entry must have an ArchiveFolder member.
        if (f.receipt == Receipt::ServerID) {
            // The handheld gives back the IDs it was sent, by an earlier build also absolute ones.
            r.*f.text = StoredServerID(r.*f.text);
            r.ArchiveFolder = ServerIDFolder(r.*f.text);
        }
        // Gets the normalised text, so the parsed lists match the stored member.
        ApplyText(r, f, r.*f.text);
    } else if (f.number) {
        // Example for FromOne: a received month 3 is stored as 2.
        if (f.receipt == Receipt::Importance) ImportanceOnReceipt(r.*f.number, field.AsUInt32());
        else if (f.receipt == Receipt::Complete) r.*f.number = field.AsUInt32() != 0 ? 2 : 0;
        else if (f.receipt == Receipt::FromOne) r.*f.number = NumberOf(field) - 1;
        else r.*f.number = NumberOf(field);
    } else if (f.word) {
        r.*f.word = field.AsUInt32();
    } else if (f.byte) {
        if (f.receipt == Receipt::Importance) ImportanceOnReceipt(r.*f.byte, field.AsByte());
        else r.*f.byte = field.AsByte();
    } else if (f.time) {
        r.*f.time = TimeOf(field);
    }
}

// A linear search that returns the first entry with the tag, or nullptr for a tag the table lacks.
template <class Record, size_t N>
const TaggedField<Record>* FieldOfTag(const TaggedField<Record> (&fields)[N], uint32_t tag)
{
    for (const TaggedField<Record>& f : fields)
        if (f.tag == tag) return &f;
    return nullptr;
}

// Every field the table knows, in any order; the tag set passes over the tags of other kinds.
template <class Record, size_t N>
void TakeFields(const uint8_t* data, size_t size, const TagSet& tags, const TaggedField<Record> (&fields)[N], Record& r)
{
    // Members whose tags are absent keep their earlier values; a tag that comes twice leaves the
    // later value.
    FieldReader reader(data, size, tags);
    FieldReader::Field field;
    while (reader.Next(field))
        if (const TaggedField<Record>* f = FieldOfTag(fields, field.Tag)) TakeField(r, *f, field);
}

} // namespace

// ---- writers

void WriteMailRecord(CByteBuffer& b, const CMailMessage& m)
{
    // The attachment count follows the table's fields, and only for a mail that is not deleted and
    // has attachments, so a missing count means none. Mail has no pattern fields, hence false.
    PutFields(b, MailFields, m, m.Deleted == 1, false);
    if (m.Deleted != 1 && !m.Attachments.empty())
        PutNumber(b, MailAttachmentCount, static_cast<uint32_t>(m.Attachments.size()));
}

// The deleted flag is not consulted; a job always gets its three fields.
void WriteJobRecord(CByteBuffer& b, const CMailMessage& job)
{
    for (size_t i = 0; i < JobFieldCount; ++i) PutField(b, MailFields[i], job);
}

void WriteAddressRecord(CByteBuffer& b, const CSyncAddressRecord& c)
{
    PutFields(b, AddressFields, c, c.Deleted == 1, false);
}

void WriteTaskRecord(CByteBuffer& b, const CSyncTaskRecord& t) { PutFields(b, TaskFields, t, t.Deleted == 1, false); }

void WriteCalendarRecord(CByteBuffer& b, const CSyncCalendarRecord& a)
{
    PutFields(b, AppointmentFields, a, a.Deleted == 1, a.IsRecurring == 1);
}

// AttachmentData goes out as a bare tag with no value, marking that the file's bytes follow.
void WriteAttachmentInfo(CByteBuffer& b, const CString& fileName, DWORD size, bool dataFollows)
{
    PutText(b, AttachmentName, fileName);
    PutNumber(b, AttachmentSize, size);
    if (dataFollows) b.AppendDWORD(AttachmentData);
}

// ---- readers

void ReadMailRecord(const uint8_t* data, size_t size, CMailMessage& m, LONG* attachmentCount)
{
    // Reset first, so a record without a count tag reports 0. A count above MaxAttachmentCount is
    // reported as -1 and not clamped.
    if (attachmentCount) *attachmentCount = 0;
    FieldReader reader(data, size, MailTagSet);
    FieldReader::Field field;
    while (reader.Next(field)) {
        if (field.Tag == MailAttachmentCount) {
            if (attachmentCount) {
                const uint32_t count = field.AsUInt32();
                *attachmentCount = count > MaxAttachmentCount ? -1 : static_cast<LONG>(count);
            }
        } else if (const TaggedField<CMailMessage>* f = FieldOfTag(MailFields, field.Tag)) {
            TakeField(m, *f, field);
        }
    }
}

void ReadAddressRecord(const uint8_t* data, size_t size, CSyncAddressRecord& c)
{
    TakeFields(data, size, AddressTagSet, AddressFields, c);
}

void ReadTaskRecord(const uint8_t* data, size_t size, CSyncTaskRecord& t)
{
    TakeFields(data, size, TaskTagSet, TaskFields, t);
}

void ReadCalendarRecord(const uint8_t* data, size_t size, CSyncCalendarRecord& a)
{
    TakeFields(data, size, AppointmentTagSet, AppointmentFields, a);
}

// Reading stops at the AttachmentData marker, so tags after it are not looked at.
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
            // A size above MaxAttachmentSize marks the size invalid and is stored as 0.
            info.SizeValid = announced <= MaxAttachmentSize;
            info.Size = info.SizeValid ? announced : 0;
            break;
        }
        case AttachmentData: marker = true; break;
        default: break;
        }
    }
    // A marker with a size of 0, or with an invalid size, announces no data.
    info.DataFollows = marker && info.Size > 0;
    return info;
}
