// The tagged item records byte for byte. Every expected record below is assembled by hand from the
// tag tables and write orders of the protocol, field by field, so a tag, a value width or an order
// that drifts in the writers shows up as a byte difference.
#include "afx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "itemrecords.h"
#include "linkcodec.h"

namespace {

// A record assembled by hand: tag, then its value in the wire's form.
class Wire {
public:
    // A tag is always written as four bytes, least significant first, so every field built here
    // starts with the same 4-byte tag.
    Wire& Tag(uint32_t tag) { return Le32(tag); }
    // Writes the tag and then the characters together with their terminating NUL; Text(t, "ab")
    // adds 4 + 3 = 7 bytes, and an empty string still adds the tag and a single 0.
    Wire& Text(uint32_t tag, const char* text)
    {
        Tag(tag);
        // The +1 copies the NUL as well, which is how the reader finds where a text ends.
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
        return *this;
    }
    // A number field is 8 bytes: the tag, then the 32-bit value in little-endian order.
    Wire& Num(uint32_t tag, uint32_t value) { return Tag(tag).Le32(value); }
    // A byte field is 5 bytes: the tag, then one value byte.
    Wire& Byte(uint32_t tag, uint8_t value)
    {
        Tag(tag);
        m_bytes.push_back(value);
        return *this;
    }
    // A time field is 12 bytes: the tag, then the low word, then the high word, in the same order
    // as the two halves of a FILETIME.
    Wire& Time(uint32_t tag, uint32_t low, uint32_t high) { return Tag(tag).Le32(low).Le32(high); }
    // Appends bytes with no tag, so tests can build fields that are cut short or have stray bytes
    // after them.
    Wire& Raw(std::initializer_list<uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    // Each shift by 0, 8, 16 and 24 keeps one byte; 0x01020304 becomes 04 03 02 01.
    Wire& Le32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};

// Copies exactly Size bytes into a vector, so EXPECT_EQ compares both the length and the content
// of a written record.
std::vector<uint8_t> BytesOf(const CByteBuffer& buffer)
{
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Size());
}

FILETIME Ft(DWORD low, DWORD high)
{
    FILETIME t;
    t.dwLowDateTime = low;
    t.dwHighDateTime = high;
    return t;
}

// Two attachments are set, one of them empty, but the expected record holds only their count, 2,
// and no names or sizes.
CMailMessage SampleMail()
{
    CMailMessage m;
    m.DeviceEntryID = "{0A1B2C3D-0000-1111-2222-333344445555}";
    m.ServerID = "user\\inbox\\00000012.001";
    m.ArchiveType = 1;
    m.Viewed = 1;
    m.Subject = "Offer 100%";
    m.RecipientText = "1;anna@example.org;Anna Berg;2;carl@example.org;Carl Dorn;";
    m.SenderLine = "\"Eva Fink\" <eva@example.org>";
    m.SenderName = "Eva Fink";
    m.Importance = 2;
    m.StatusTime = Ft(0x11223344, 0x01d9aabb);
    m.LastChangedTime = Ft(0x55667788, 0x01d9ccdd);
    m.Body = "Hello\r\nsee attachments";
    MailAttachment a;
    a.FileName = "offer.pdf";
    a.FileSize = 5000;
    m.Attachments.push_back(a);
    a.FileName = "empty.txt";
    a.FileSize = 0;
    m.Attachments.push_back(a);
    return m;
}

// Quillet's order: identifiers, deleted, folder, then flags, subject, recipients, sender line,
// sender name, importance, both times, body and the attachment count.
Wire ExpectedSampleMail(bool withAttachments)
{
    // The flags go out as the 4-byte number under 0x60000009, while importance is a single byte
    // under 0x7000000b and is written unchanged as 2.
    Wire expected;
    expected.Text(0x40000001, "{0A1B2C3D-0000-1111-2222-333344445555}")
        .Text(0x40000002, "user\\inbox\\00000012.001")
        .Byte(0x7000000c, 0)
        .Num(0x8000000d, 1)
        .Num(0x60000009, 1)
        .Text(0x40000006, "Offer 100%")
        .Text(0x40000005, "1;anna@example.org;Anna Berg;2;carl@example.org;Carl Dorn;")
        .Text(0x40000004, "\"Eva Fink\" <eva@example.org>")
        .Text(0x40000003, "Eva Fink")
        .Byte(0x7000000b, 2)
        .Time(0x50000007, 0x11223344, 0x01d9aabb)
        .Time(0x50000008, 0x55667788, 0x01d9ccdd)
        .Text(0x4000000a, "Hello\r\nsee attachments");
    // The count equals Attachments.size() and is left out entirely when the list is empty, as the
    // third case of the next test checks.
    if (withAttachments) expected.Num(0x85000000, 2);
    return expected;
}

TEST(TaggedRecords, MailIsWrittenInQuilletsOrderWithItsAttachmentCount)
{
    CByteBuffer buffer;
    WriteMailRecord(buffer, SampleMail());
    // Comparing the whole byte vector means that an extra, missing or reordered field fails as
    // well as a wrong value.
    EXPECT_EQ(BytesOf(buffer), ExpectedSampleMail(true).Bytes());
}

// A deleted mail keeps only its two identifiers, the deleted byte and the folder number, even
// though its subject, body and times are still set.
TEST(TaggedRecords, DeletedMailJobAndMailWithoutAttachmentsCarryOnlyTheirFields)
{
    CMailMessage deleted = SampleMail();
    deleted.Deleted = 1;
    deleted.ArchiveType = 3;
    CByteBuffer d;
    WriteMailRecord(d, deleted);
    Wire expectedDeleted;
    expectedDeleted.Text(0x40000001, "{0A1B2C3D-0000-1111-2222-333344445555}")
        .Text(0x40000002, "user\\inbox\\00000012.001")
        .Byte(0x7000000c, 1)
        .Num(0x8000000d, 3);
    EXPECT_EQ(BytesOf(d), expectedDeleted.Bytes());

    CMailMessage job = SampleMail();
    job.DeviceEntryID = "";
    job.ServerID = "user\\outbox\\00000003.001";
    CByteBuffer j;
    // A job record holds only the two identifiers and the deleted byte, with no folder number; the
    // empty DeviceEntryID still costs a tag and a NUL.
    WriteJobRecord(j, job);
    Wire expectedJob;
    expectedJob.Text(0x40000001, "").Text(0x40000002, "user\\outbox\\00000003.001").Byte(0x7000000c, 0);
    EXPECT_EQ(BytesOf(j), expectedJob.Bytes());

    CMailMessage plain = SampleMail();
    plain.Attachments.clear();
    CByteBuffer p;
    WriteMailRecord(p, plain);
    // Identical to the full sample except that the final 8-byte count field is missing.
    EXPECT_EQ(BytesOf(p), ExpectedSampleMail(false).Bytes()) << "no attachment count without attachments";
}

CSyncAddressRecord SampleContact()
{
    CSyncAddressRecord c;
    c.DeviceNumber = 0x1234;
    c.ServerID = "user\\adressen\\0000000a.001";
    const char* values[23] = {"Berg, Anna", "M", "Firma", "Anna", "Berg", "Dr.", "Frau", "Hauptstr. 1", "10115",
                              "Berlin", "DE", "BE", "030 1", "030 2", "0170 3", "030 4", "030 5", "anna@x.de",
                              "a2@x.de", "0170 6", "www.x.de", "1970-01-02", "notes"};
    // Assigns through the pointer-to-member table, so each value lands in whichever member slot i
    // of ContactTexts names; values[5] and values[6] therefore follow the table's order, not the
    // wire's.
    for (int i = 0; i < 23; ++i) c.*CSyncAddressRecord::ContactTexts[i] = values[i];
    return c;
}

TEST(TaggedRecords, ContactIsWrittenInTagOrderWithoutChecksum)
{
    CSyncAddressRecord c = SampleContact();
    // The checksum is set to a conspicuous value, yet no field below carries it: the writer leaves
    // it out.
    c.Checksum = 0xdeadbeef;
    CByteBuffer buffer;
    WriteAddressRecord(buffer, c);
    // ContactTexts are in checksum order (Title before Salutation); the wire has Salutation at 0x60.
    Wire expected;
    // Every contact record starts with the same three fields: device number, server ID and deleted
    // byte.
    expected.Num(0x900001a0, 0x1234).Text(0x400001b0, "user\\adressen\\0000000a.001").Byte(0x700001c0, 0);
    // Text tags rise in steps of 0x10 from 0x10 to 0x190 and skip 0x140 and 0x180, which leaves 23
    // slots for the 23 texts; "Frau" comes before "Dr." here, the reverse of the sample's order.
    expected.Text(0x40000010, "Berg, Anna").Text(0x40000020, "M").Text(0x40000030, "Firma")
        .Text(0x40000040, "Anna").Text(0x40000050, "Berg").Text(0x40000060, "Frau").Text(0x40000070, "Dr.")
        .Text(0x40000080, "Hauptstr. 1").Text(0x40000090, "10115").Text(0x400000a0, "Berlin")
        .Text(0x400000b0, "DE").Text(0x400000c0, "BE").Text(0x400000d0, "030 1").Text(0x400000e0, "030 2")
        .Text(0x400000f0, "0170 3").Text(0x40000100, "030 4").Text(0x40000110, "030 5")
        .Text(0x40000120, "anna@x.de").Text(0x40000130, "a2@x.de").Text(0x40000150, "0170 6")
        .Text(0x40000160, "www.x.de").Text(0x40000170, "1970-01-02").Text(0x40000190, "notes");
    EXPECT_EQ(BytesOf(buffer), expected.Bytes());

    // Once it is marked deleted, the contact shrinks to its three header fields.
    c.Deleted = 1;
    CByteBuffer deleted;
    WriteAddressRecord(deleted, c);
    Wire expectedDeleted;
    expectedDeleted.Num(0x900001a0, 0x1234).Text(0x400001b0, "user\\adressen\\0000000a.001").Byte(0x700001c0, 1);
    EXPECT_EQ(BytesOf(deleted), expectedDeleted.Bytes());
}

// The write order does not follow the tag numbers: importance (0x9000a000) comes right after the
// subject, and the reminder flag and time (0x5000, 0x6000) come after both dates; the checksum of
// 99 is not written.
TEST(TaggedRecords, TaskIsWrittenInTableOrder)
{
    CSyncTaskRecord t;
    t.DeviceNumber = 77;
    t.ServerID = "user\\aufgaben\\00000001.001";
    t.Subject = "Report";
    t.Importance = 0;
    t.StartTime = Ft(1, 2);
    t.DueTime = Ft(3, 4);
    t.ReminderSet = 1;
    t.ReminderTime = Ft(5, 6);
    t.Body = "text";
    t.Complete = 1;
    t.Checksum = 99;
    CByteBuffer buffer;
    WriteTaskRecord(buffer, t);
    Wire expected;
    expected.Num(0x90001000, 77).Text(0x40002000, "user\\aufgaben\\00000001.001").Byte(0x7000e000, 0)
        .Text(0x40003000, "Report").Num(0x9000a000, 0).Time(0x50007000, 1, 2).Time(0x50008000, 3, 4)
        .Num(0x90005000, 1).Time(0x50006000, 5, 6).Text(0x40004000, "text").Num(0x9000b000, 1);
    EXPECT_EQ(BytesOf(buffer), expected.Bytes());
}

CSyncCalendarRecord SampleAppointment()
{
    CSyncCalendarRecord a;
    a.DeviceNumber = 5;
    a.ServerID = "user\\termine\\00000004.001";
    a.Subject = "Jour fixe";
    a.Body = "agenda";
    a.Location = "Room 2";
    a.ExtraText = "";
    a.AllDayEvent = 0;
    a.StartTime = Ft(10, 20);
    a.EndTime = Ft(30, 40);
    a.ReminderSet = 1;
    a.ReminderLead = 15;
    a.BusyStatus = 2;
    a.Sensitivity = 0;
    a.IsRecurring = 1;
    a.AttendeeText = "1;bob@x.de;Bob;";
    a.DayOfMonth = 0;
    a.DayOfWeekMask = 62;
    a.MonthOfYear = 3;
    a.Interval = 1;
    a.Instance = 2;
    a.RecurrenceType = 1;
    a.DeviceRecurrenceType = 7;
    a.PatternEndDate = Ft(50, 60);
    a.NoEndDate = 0;
    return a;
}

// The recurrence fields follow the attendee text only because IsRecurring is 1; MonthOfYear 3 and
// Instance 2 are written as held, and the receipt conversions appear in a later test.
TEST(TaggedRecords, RecurringAppointmentCarriesTheRecurrenceAfterTheAttendees)
{
    CByteBuffer buffer;
    WriteCalendarRecord(buffer, SampleAppointment());
    Wire expected;
    expected.Num(0x90010000, 5).Text(0x40020000, "user\\termine\\00000004.001").Byte(0x700d0000, 0)
        .Text(0x40030000, "Jour fixe").Text(0x40040000, "agenda").Text(0x40090000, "Room 2")
        .Text(0x400a0000, "").Num(0x900e0000, 0).Time(0x50070000, 10, 20).Time(0x50080000, 30, 40)
        .Num(0x90050000, 1).Num(0x90060000, 15).Num(0x900b0000, 2).Num(0x900c0000, 0).Num(0x900f0000, 1)
        .Text(0x40100000, "1;bob@x.de;Bob;")
        .Num(0x90100000, 0).Num(0x90300000, 62).Num(0x90400000, 3).Num(0x90500000, 1).Num(0x90600000, 2)
        .Num(0x90700000, 7)  // the device's type: daily on every weekday
        .Time(0x50800000, 50, 60).Num(0x90900000, 0);
    EXPECT_EQ(BytesOf(buffer), expected.Bytes());

    CSyncCalendarRecord single = SampleAppointment();
    single.IsRecurring = 0;
    CByteBuffer s;
    WriteCalendarRecord(s, single);
    const std::vector<uint8_t> bytes = BytesOf(s);
    const std::vector<uint8_t>& full = expected.Bytes();
    // Everything up to the attendee text, with the recurring flag 0, and nothing after it.
    const size_t attendeesEnd = full.size() - (8 * 7 + 12);
    ASSERT_EQ(bytes.size(), attendeesEnd);
    std::vector<uint8_t> head(full.begin(), full.begin() + attendeesEnd);
    const size_t flag = attendeesEnd - (4 + 16) - 4;  // value of 0x900f0000
    head[flag] = 0;
    EXPECT_EQ(bytes, head);
}

TEST(TaggedRecords, AttachmentInformationWithAndWithoutData)
{
    CByteBuffer with;
    // With data, the bare tag 0x73000000, which has no value, follows the size as a marker;
    // without data the record ends after the size.
    WriteAttachmentInfo(with, "offer.pdf", 5000, true);
    EXPECT_EQ(BytesOf(with), Wire().Text(0x41000000, "offer.pdf").Num(0x84000000, 5000).Tag(0x73000000).Bytes());
    CByteBuffer without;
    WriteAttachmentInfo(without, "gone.txt", 12, false);
    EXPECT_EQ(BytesOf(without), Wire().Text(0x41000000, "gone.txt").Num(0x84000000, 12).Bytes());
}

// ---- reading the device's records

TEST(TaggedRecords, DeviceMailIsReadWithTheConversionsOnReceipt)
{
    // These fields come in a different order from the writer's, and the assertions show each one
    // read by its tag wherever it stands.
    Wire w;  // the device's order
    w.Text(0x40000001, "{DEV}").Text(0x40000002, "User\\Inbox\\00000012.001").Byte(0x7000000c, 0)
        .Num(0x8000000d, 1).Text(0x40000003, "Eva").Text(0x40000004, "eva@example.org").Text(0x40000006, "Hi")
        .Time(0x50000007, 7, 8).Time(0x50000008, 9, 10).Num(0x60000009, 3).Byte(0x7000000b, 0)
        .Text(0x4000000a, "body").Text(0x40000005, "1;anna@x.de;Anna;2;carl@x.de;Carl;").Num(0x85000000, 2);
    CMailMessage m;
    // A count of -5 beforehand proves that the reader really stores the announced count.
    LONG attachments = -5;
    ReadMailRecord(w.Bytes().data(), w.Bytes().size(), m, &attachments);
    EXPECT_STREQ(m.DeviceEntryID, "{DEV}");
    EXPECT_STREQ(m.ServerID, "User\\Inbox\\00000012.001");
    // The folder is derived from the server ID: "User\\Inbox\\00000012.001" loses its last part
    // and is lowered to "user\\inbox".
    EXPECT_STREQ(m.ArchiveFolder, "user\\inbox");
    EXPECT_EQ(m.Deleted, 0);
    EXPECT_EQ(m.ArchiveType, 1);
    EXPECT_STREQ(m.SenderName, "Eva");
    EXPECT_STREQ(m.SenderLine, "eva@example.org");
    // The sender line holds a bare address here, and the same text also lands in SenderAddress.
    EXPECT_STREQ(m.SenderAddress, "eva@example.org");
    EXPECT_STREQ(m.Subject, "Hi");
    EXPECT_EQ(m.StatusTime.dwLowDateTime, 7u);
    EXPECT_EQ(m.StatusTime.dwHighDateTime, 8u);
    EXPECT_EQ(m.LastChangedTime.dwHighDateTime, 10u);
    EXPECT_EQ(m.Viewed, 3) << "message flags are stored unchanged";
    EXPECT_EQ(m.Importance, 1) << "the handheld's low is the server's 1";
    EXPECT_STREQ(m.Body, "body");
    ASSERT_EQ(m.Recipients.size(), 2u);
    EXPECT_STREQ(m.Recipients[0].DisplayName, "Anna");
    EXPECT_STREQ(m.Recipients[0].Address, "anna@x.de");
    EXPECT_EQ(m.Recipients[0].Type, 1);
    EXPECT_STREQ(m.Recipients[1].DisplayName, "Carl");
    EXPECT_EQ(m.Recipients[1].Type, 2);
    EXPECT_EQ(attachments, 2);
}

TEST(TaggedRecords, ImportanceOnReceipt)
{
    // Wire 0 is stored as 1, 1 as 0, 2 as 2, and any other value (here 7) leaves the field as it
    // was; each case starts from 9 so that an untouched field shows as 9.
    const struct {
        uint8_t wire;
        BYTE before;
        BYTE stored;
    } cases[] = {{0, 9, 1}, {1, 9, 0}, {2, 9, 2}, {7, 9, 9}};
    for (const auto& c : cases) {
        const Wire w = Wire().Byte(0x7000000b, c.wire);
        CMailMessage m;
        m.Importance = c.before;
        ReadMailRecord(w.Bytes().data(), w.Bytes().size(), m);
        EXPECT_EQ(m.Importance, c.stored) << int(c.wire);
        // The task's importance travels as a 4-byte number under its own tag, yet it goes through
        // the same mapping as the mail's byte.
        const Wire t = Wire().Num(0x9000a000, c.wire);
        CSyncTaskRecord task;
        task.Importance = c.before;
        ReadTaskRecord(t.Bytes().data(), t.Bytes().size(), task);
        EXPECT_EQ(task.Importance, c.stored) << int(c.wire);
    }
}

// A deletion notice that carries no count field still resets the count from -5 to 0.
TEST(TaggedRecords, DeletionNoticeAndDeviceJob)
{
    const Wire notice = Wire().Text(0x40000001, "{DEV}").Text(0x40000002, "u\\sent\\1.001").Byte(0x7000000c, 1)
                            .Num(0x8000000d, 2);
    CMailMessage m;
    LONG attachments = -5;
    ReadMailRecord(notice.Bytes().data(), notice.Bytes().size(), m, &attachments);
    EXPECT_EQ(m.Deleted, 1);
    EXPECT_EQ(m.ArchiveType, 2);
    EXPECT_EQ(attachments, 0);

    // In a job with an empty server ID, the folder and the folder number stay at 0 and empty, and
    // an empty recipient text gives no recipients.
    const Wire job = Wire().Text(0x40000001, "{JOB}").Text(0x40000002, "").Byte(0x7000000c, 0)
                         .Text(0x40000003, "Me").Text(0x40000006, "Out").Text(0x40000005, "");
    CMailMessage j;
    ReadMailRecord(job.Bytes().data(), job.Bytes().size(), j);
    EXPECT_EQ(j.ArchiveType, 0);
    EXPECT_STREQ(j.ServerID, "");
    EXPECT_STREQ(j.ArchiveFolder, "");
    EXPECT_TRUE(j.Recipients.empty());
}

TEST(TaggedRecords, DeviceContactTaskAndAppointment)
{
    Wire c;
    // The contact's checksum arrives under 0x600001d0, a tag the writer never emits; the texts
    // that are absent, such as the company, stay empty.
    c.Num(0x900001a0, 0x11).Text(0x400001b0, "User\\Adressen\\2.001").Byte(0x700001c0, 0)
        .Text(0x40000010, "Berg, Anna").Text(0x40000060, "Frau").Text(0x40000070, "Dr.")
        .Text(0x40000170, "1970-01-02").Text(0x40000190, "n").Num(0x600001d0, 0xcafef00d);
    CSyncAddressRecord contact;
    ReadAddressRecord(c.Bytes().data(), c.Bytes().size(), contact);
    EXPECT_EQ(contact.DeviceNumber, 0x11);
    EXPECT_STREQ(contact.ArchiveFolder, "user\\adressen");
    EXPECT_STREQ(contact.DisplayName, "Berg, Anna");
    EXPECT_STREQ(contact.Salutation, "Frau");
    EXPECT_STREQ(contact.Title, "Dr.");
    EXPECT_STREQ(contact.Birthday, "1970-01-02");
    EXPECT_STREQ(contact.Company, "") << "a missing text stays empty";
    EXPECT_EQ(contact.Checksum, 0xcafef00du);

    Wire t;
    // A completed flag of 1 on the wire is stored as 2, and the checksum comes from 0x6000f000.
    t.Num(0x90001000, 3).Text(0x40002000, "").Byte(0x7000e000, 0).Text(0x40003000, "S").Num(0x9000a000, 2)
        .Time(0x50007000, 1, 1).Time(0x50008000, 2, 2).Num(0x90005000, 0).Time(0x50006000, 0, 0)
        .Text(0x40004000, "B").Num(0x9000b000, 1).Num(0x6000f000, 42);
    CSyncTaskRecord task;
    ReadTaskRecord(t.Bytes().data(), t.Bytes().size(), task);
    EXPECT_EQ(task.Complete, 2) << "the server's status for completed";
    EXPECT_EQ(task.Importance, 2);
    EXPECT_EQ(task.Checksum, 42u);
    EXPECT_EQ(task.DueTime.dwLowDateTime, 2u);

    Wire a;
    // On receipt, month 3 becomes 2 and instance 2 becomes 1, both reduced by one, while the
    // number under 0x90700000 (6) becomes RecurrenceType.
    a.Num(0x90010000, 9).Text(0x40020000, "User\\Termine\\4.001").Byte(0x700d0000, 0).Text(0x40030000, "S")
        .Text(0x40040000, "B").Text(0x40090000, "L").Text(0x400a0000, "Cat").Num(0x900e0000, 1)
        .Time(0x50070000, 1, 2).Time(0x50080000, 3, 4).Num(0x90050000, 1).Num(0x90060000, 30)
        .Num(0x900b0000, 2).Num(0x900c0000, 1).Num(0x900f0000, 1).Text(0x40100000, "1;a@x;A;1;b@x;B;")
        .Num(0x90100000, 14).Num(0x90300000, 0).Num(0x90400000, 3).Num(0x90500000, 1).Num(0x90600000, 2)
        .Num(0x90700000, 6).Time(0x50800000, 5, 6).Num(0x90900000, 1).Num(0x60110000, 0x77);
    CSyncCalendarRecord appointment;
    ReadCalendarRecord(a.Bytes().data(), a.Bytes().size(), appointment);
    EXPECT_EQ(appointment.MonthOfYear, 2) << "months from 0 on the server";
    EXPECT_EQ(appointment.Instance, 1) << "instances from 0 on the server";
    EXPECT_EQ(appointment.RecurrenceType, 6);
    EXPECT_EQ(appointment.DayOfMonth, 14);
    EXPECT_EQ(appointment.NoEndDate, 1);
    EXPECT_STREQ(appointment.ExtraText, "Cat");
    EXPECT_STREQ(appointment.ArchiveFolder, "user\\termine");
    ASSERT_EQ(appointment.Attendees.size(), 2u);
    EXPECT_STREQ(appointment.Attendees[1].Address, "b@x");
    EXPECT_EQ(appointment.Checksum, 0x77u);
    EXPECT_EQ(appointment.ReminderLead, 30);
    EXPECT_EQ(appointment.PatternEndDate.dwHighDateTime, 6u);
}

// Writing and then reading is not an identity: importance 2 maps back to 2, but the appointment's
// month 3 and instance 2 come back as 2 and 1, and DeviceRecurrenceType 7 returns as
// RecurrenceType.
TEST(TaggedRecords, WrittenRecordsReadBackThroughTheReceiptConversions)
{
    CMailMessage sent = SampleMail();
    CByteBuffer mailBytes;
    WriteMailRecord(mailBytes, sent);
    CMailMessage back;
    LONG attachments = 0;
    ReadMailRecord(mailBytes.Data(), mailBytes.Size(), back, &attachments);
    EXPECT_STREQ(back.Subject, sent.Subject);
    EXPECT_STREQ(back.Body, sent.Body);
    EXPECT_STREQ(back.SenderLine, sent.SenderLine);
    EXPECT_EQ(back.Recipients.size(), 2u);
    EXPECT_EQ(back.Importance, 2);
    EXPECT_EQ(attachments, 2);

    CSyncCalendarRecord appointment = SampleAppointment();
    CByteBuffer dateBytes;
    WriteCalendarRecord(dateBytes, appointment);
    CSyncCalendarRecord date;
    ReadCalendarRecord(dateBytes.Data(), dateBytes.Size(), date);
    EXPECT_EQ(date.MonthOfYear, 2);
    EXPECT_EQ(date.Instance, 1);
    EXPECT_EQ(date.RecurrenceType, 7);
    EXPECT_STREQ(date.Location, "Room 2");
    ASSERT_EQ(date.Attendees.size(), 1u);
    EXPECT_STREQ(date.Attendees[0].DisplayName, "Bob");
}

// ---- the reader never leaves the payload

TEST(FieldReader, UnknownTagsDuplicatesAndCutFields)
{
    // An unknown tag is passed over by its 4 bytes; its "value" 0x40000006 then reads as a tag.
    Wire w;
    // The reader passes over the unknown tag's 4 bytes only, so 0x40000006 is read as a tag with
    // the text "X", and the later "second" then replaces it.
    w.Num(0x12345678, 0x40000006).Raw({'X', 0}).Text(0x40000006, "second");
    CMailMessage m;
    ReadMailRecord(w.Bytes().data(), w.Bytes().size(), m);
    EXPECT_STREQ(m.Subject, "second") << "a later occurrence overwrites";

    // A text without its NUL and a number cut short at the end are ignored.
    const struct {
        Wire record;
        const char* name;
    } cut[] = {
        {Wire().Text(0x40000006, "ok").Tag(0x4000000a).Raw({'a', 'b', 'c'}), "text"},
        {Wire().Text(0x40000006, "ok").Tag(0x60000009).Raw({1, 2}), "number"},
        {Wire().Text(0x40000006, "ok").Tag(0x50000007).Raw({1, 2, 3, 4, 5}), "time"},
        {Wire().Text(0x40000006, "ok").Raw({0x0a, 0x00}), "tag"},
    };
    for (const auto& c : cut) {
        CMailMessage r;
        r.Body = "keep";
        r.Viewed = 5;
        ReadMailRecord(c.record.Bytes().data(), c.record.Bytes().size(), r);
        EXPECT_STREQ(r.Subject, "ok") << c.name;
        EXPECT_STREQ(r.Body, "keep") << c.name;
        EXPECT_EQ(r.Viewed, 5) << c.name;
        EXPECT_EQ(r.StatusTime.dwLowDateTime, 0u) << c.name;
    }
    CMailMessage empty;
    // With a null pointer and a size of 0, nothing is read and the subject stays at its default
    // empty value.
    ReadMailRecord(nullptr, 0, empty);
    EXPECT_STREQ(empty.Subject, "");
}

TEST(FieldReader, AnnouncedCountsAndSizesAreBounded)
{
    // A count above MaxAttachmentCount is reported as -1, and so is 0xffffffff.
    const Wire many = Wire().Num(0x85000000, MaxAttachmentCount + 1);
    CMailMessage m;
    LONG count = 0;
    ReadMailRecord(many.Bytes().data(), many.Bytes().size(), m, &count);
    EXPECT_EQ(count, -1);
    const Wire negative = Wire().Num(0x85000000, 0xffffffffu);
    ReadMailRecord(negative.Bytes().data(), negative.Bytes().size(), m, &count);
    EXPECT_EQ(count, -1);

    // A size of 0x80000000 is refused: SizeValid turns false and Size is stored as 0, not as the
    // announced value.
    const Wire huge = Wire().Text(0x41000000, "a").Num(0x84000000, 0x80000000u).Tag(0x73000000);
    AttachmentInfo info = ReadAttachmentInfo(huge.Bytes().data(), huge.Bytes().size());
    EXPECT_FALSE(info.SizeValid);
    EXPECT_EQ(info.Size, 0u);

    // The bound is the one both programs keep: what the handheld takes, the desktop takes too.
    for (uint32_t size : {MaxAttachmentSize, MaxAttachmentSize + 1}) {
        const Wire w = Wire().Text(0x41000000, "a").Num(0x84000000, size).Tag(0x73000000);
        EXPECT_EQ(ReadAttachmentInfo(w.Bytes().data(), w.Bytes().size()).SizeValid, size == MaxAttachmentSize) << size;
    }
}

// Both read-outs send an attachment only below the user's limit and within the bound the other side
// takes; a limit too large for 32 bits of bytes is still a limit, not "none".
TEST(AttachmentLimit, AnAttachmentGoesBelowTheUsersLimitAndWithinTheLinksBound)
{
    // The limit is in KB of 1024 bytes and the size must be strictly below it: 1000 KB is 1024000
    // bytes, so 1023999 goes and 1024000 does not, and a limit of 0 stops even an empty file.
    const struct {
        uint64_t size;
        uint32_t limitKB;
        bool goes;
    } cases[] = {
        {1023999, 1000, true},
        {1024000, 1000, false},
        {0, 1000, true},
        {0, 0, false},  // a limit of 0 lets none go
        {5u * 1024 * 1024, 3000000, true},
        {MaxAttachmentSize, 0xffffffffu, true},
        {MaxAttachmentSize + uint64_t(1), 0xffffffffu, false},
        {0x100000000ull, 0xffffffffu, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentGoesOverLink(c.size, c.limitKB), c.goes) << c.size << " / " << c.limitKB << " KB";
}

TEST(FieldReader, AttachmentInformationEndsAtTheMarker)
{
    // Reading stops at the 0x73000000 marker, so the later "late" text does not replace "a.txt".
    const Wire w = Wire().Text(0x41000000, "a.txt").Num(0x84000000, 5000).Tag(0x73000000).Text(0x41000000, "late");
    AttachmentInfo info = ReadAttachmentInfo(w.Bytes().data(), w.Bytes().size());
    EXPECT_STREQ(info.FileName, "a.txt");
    EXPECT_EQ(info.Size, 5000u);
    EXPECT_TRUE(info.SizeValid);
    EXPECT_TRUE(info.DataFollows);

    const Wire zero = Wire().Text(0x41000000, "z.txt").Num(0x84000000, 0).Tag(0x73000000);
    // DataFollows needs both the marker and a nonzero size: a size of 0 with the marker, or a size
    // without the marker, both give false.
    EXPECT_FALSE(ReadAttachmentInfo(zero.Bytes().data(), zero.Bytes().size()).DataFollows);
    const Wire noMarker = Wire().Text(0x41000000, "m.txt").Num(0x84000000, 10);
    EXPECT_FALSE(ReadAttachmentInfo(noMarker.Bytes().data(), noMarker.Bytes().size()).DataFollows);
}

// What a frame must be for its record to be stored: every tag of its kind, every value whole, nothing
// after the last field. Each damaged form is the sound record below with one fault.
TEST(RecordIsWhole, OnlyASoundRecordOfTheKindIsWhole)
{
    // Both sound records end with the checksum field that the reader accepts for their kind.
    const Wire contact = Wire().Num(0x900001a0, 7).Text(0x400001b0, "\\u\\addr\\1.0").Byte(0x700001c0, 0)
                             .Text(0x40000050, "Meyer").Num(0x600001d0, 0x1234);
    const Wire task = Wire().Num(0x90001000, 8).Text(0x40002000, "").Byte(0x7000e000, 0).Text(0x40003000, "Call")
                          .Time(0x50008000, 1, 2).Num(0x6000f000, 5);
    // Drops the last n bytes; cut(contact, 2) leaves the checksum's value with only 2 of its 4
    // bytes.
    auto cut = [](const Wire& w, size_t n) {
        return std::vector<uint8_t>(w.Bytes().begin(), w.Bytes().end() - static_cast<std::ptrdiff_t>(n));
    };
    // Appends stray bytes after an otherwise sound record.
    auto plus = [](const Wire& w, std::initializer_list<uint8_t> more) {
        std::vector<uint8_t> out = w.Bytes();
        out.insert(out.end(), more);
        return out;
    };
    std::vector<uint8_t> noise(64);
    // Fixed filler bytes that are the same on every run, so this case always fails or passes the
    // same way.
    for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<uint8_t>((i * 97 + 41) * 13 % 251);
    // A text tag followed by three characters and no NUL.
    const std::vector<uint8_t> textCut =
        Wire().Num(0x900001a0, 7).Tag(0x40000050).Raw({'M', 'e', 'y'}).Bytes();
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const TagSet* tags;
        bool whole;
    } cases[] = {
        {"a sound contact", contact.Bytes(), &AddressTagSet, true},
        {"a sound task", task.Bytes(), &TaskTagSet, true},
        {"no bytes", {}, &AddressTagSet, false},
        {"a text running past the payload", textCut, &AddressTagSet, false},
        {"a number running past the payload", cut(contact, 2), &AddressTagSet, false},
        {"a time running past the payload", cut(Wire().Num(0x90001000, 8).Time(0x50008000, 1, 2), 3), &TaskTagSet,
         false},
        {"a byte missing", Wire().Num(0x900001a0, 7).Tag(0x700001c0).Bytes(), &AddressTagSet, false},
        {"a tag cut off", plus(contact, {0x10, 0x00}), &AddressTagSet, false},
        {"a tag of no value kind", plus(contact, {0x78, 0x56, 0x34, 0x12}), &AddressTagSet, false},
        {"a task under the contact's kind", task.Bytes(), &AddressTagSet, false},
        {"a contact under the mail's kind", contact.Bytes(), &MailTagSet, false},
        {"random bytes", noise, &AddressTagSet, false},
        {"attachment information up to its marker", Wire().Text(0x41000000, "a").Num(0x84000000, 3).Tag(0x73000000)
                                                         .Raw({1, 2}).Bytes(),
         &AttachmentTagSet, true},
        {"attachment information without data", Wire().Text(0x41000000, "a").Num(0x84000000, 3).Bytes(),
         &AttachmentTagSet, true},
        {"a file name running past the payload", Wire().Tag(0x41000000).Raw({'a'}).Bytes(), &AttachmentTagSet,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.whole, RecordIsWhole(c.bytes.data(), c.bytes.size(), *c.tags));
    }
}

TEST(RecipientText, Parsing)
{
    const struct {
        const char* text;
        size_t count;
    } cases[] = {
        {"", 0},
        {"1;a@x;A;", 1},
        {"1;a@x;A;2;b@x;B;", 2},
        {"1;a@x;A;2;b@x", 1},  // no ";" after the second name
        {"3;;;", 1},
    };
    // Recipients come in groups of three ";"-ended parts, a type, an address and a name; an
    // incomplete last group is dropped, and "3;;;" still gives one entry with an empty address and
    // name.
    for (const auto& c : cases) EXPECT_EQ(ParseRecipientText(c.text).size(), c.count) << c.text;
    const auto people = ParseRecipientText("2;b@x;Bea B;");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].Type, 2);
    EXPECT_STREQ(people[0].Address, "b@x");
    EXPECT_STREQ(people[0].DisplayName, "Bea B");
    // Building the text from the parsed list gives back the same string for a sound two-person
    // list.
    EXPECT_STREQ(BuildRecipientText(ParseRecipientText("1;a@x;A;2;b@x;B;")), "1;a@x;A;2;b@x;B;");
}

// ---- the payload buffer

TEST(CByteBuffer, GrowsInSteps)
{
    CByteBuffer b;
    // A new buffer has no block; Grow(0) returns null until the first append allocates one.
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Grow(0), nullptr) << "no block yet";
    const uint8_t one = 7;
    EXPECT_EQ(b.AppendBytes(&one, 1), 1u);
    // The first append, of a single byte, allocates a 1024-byte block.
    EXPECT_EQ(b.Capacity(), 1024u);
    std::vector<uint8_t> fill(999, 1);
    b.AppendBytes(fill.data(), 999);
    EXPECT_EQ(b.Size(), 1000u);
    std::vector<uint8_t> big(5000, 2);
    EXPECT_EQ(b.AppendBytes(big.data(), 5000), 5000u);
    // At size 1000, 5000 more bytes need 6000 and the capacity becomes 6024, that is 1024 + 5000,
    // with the earlier bytes kept.
    EXPECT_EQ(b.Capacity(), 6024u);
    EXPECT_EQ(b.Data()[0], 7);
    EXPECT_EQ(b.Data()[5999], 2);
    // A null source or a zero length appends nothing and returns 0.
    EXPECT_EQ(b.AppendBytes(nullptr, 4), 0u);
    EXPECT_EQ(b.AppendBytes(&one, 0), 0u);
    // AppendDWORD writes little-endian: 0x01020304 puts 4 at offset 6000 and 1 at offset 6003.
    EXPECT_EQ(b.AppendDWORD(0x01020304), 4u);
    EXPECT_EQ(b.Data()[6000], 4);
    EXPECT_EQ(b.Data()[6003], 1);
}

TEST(CByteBuffer, AppendStringKeepsTextAfterUnmappableCharacters)
{
    // Tests run with the ANSI code page 1252: the euro sign has a single-byte form, Cyrillic not.
    ASSERT_EQ(GetACP(), 1252u);
    // Each call returns the bytes it wrote including the NUL: "" gives 1, and the euro sign maps
    // to 0x80 while the Cyrillic letter becomes '?'.
    CByteBuffer b;
    EXPECT_EQ(b.AppendString(L""), 1u);
    EXPECT_EQ(b.AppendString(L"a\u20acb\u0416c"), 6u);
    // A count of 2 takes only "xy" and then adds the NUL, 3 bytes.
    EXPECT_EQ(b.AppendString(L"xyz", 2), 3u);
    // The two UTF-16 units of the emoji each become a '?', then '!' and the NUL follow, 4 bytes.
    EXPECT_EQ(b.AppendString(L"\U0001F600!"), 4u) << "each UTF-16 unit keeps its byte";
    const std::vector<uint8_t> expected = {0, 'a', 0x80, 'b', '?', 'c', 0, 'x', 'y', 0, '?', '?', '!', 0};
    EXPECT_EQ(BytesOf(b), expected);
}

// The header is 28 bytes: seven 32-bit little-endian fields at offsets 0, 4, … 24 in the order
// PayloadSize, ItemKind, MailFolder, TotalCount, KindCount, TimeStampLow, TimeStampHigh.
TEST(ItemHeader, FieldsAtTheirOffsets)
{
    ItemHeader h = {};
    h.PayloadSize = 0x100;
    h.ItemKind = 4;
    h.MailFolder = 2;
    h.TotalCount = 3;
    h.KindCount = -1;
    h.TimeStampLow = 0xaabbccdd;
    h.TimeStampHigh = 0x01020304;
    uint8_t bytes[28];
    EncodeItemHeader(h, bytes);
    // 0x100 is written as 00 01 00 00, and the KindCount of -1 as four 0xff bytes.
    const uint8_t expected[28] = {0x00, 0x01, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                                  0xff, 0xff, 0xff, 0xff, 0xdd, 0xcc, 0xbb, 0xaa, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(bytes, expected, 28));
    const ItemHeader back = DecodeItemHeader(expected);
    // Decoding gives back -1, so KindCount is read as a signed value.
    EXPECT_EQ(back.KindCount, -1);
    EXPECT_EQ(back.TimeStampHigh, 0x01020304u);
    EXPECT_EQ(back.PayloadSize, 0x100u);
}

} // namespace
