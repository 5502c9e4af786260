// The desktop's item records: copying, assignment, the mail record's serialised form, the content
// checksums and the conversions between file times and seconds since 1970.
#include "afx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mailmessage.h"
#include "syncrecords.h"

namespace {

// Splits a 64-bit tick count into the FILETIME low and high halves; Ticks below joins them back
// together.
FILETIME Ft(ULONGLONG value) { return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; }
ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Sets every member to a value other than its default, so a member left out by copying or
// assignment shows up. RecipientText lists only the first two of the three recipients, and the
// negative Checksum shows that the mail's checksum is signed.
CMailMessage SampleMail()
{
    CMailMessage mail;
    mail.SenderName = "Anna Berg";
    mail.SenderLine = "\"Anna Berg\" <anna@example.org>";
    mail.SenderAddress = "anna@example.org";
    mail.ServerID = "\\user\\0001\\in\\00000001.001";
    mail.Recipients = {MailRecipient("Bob", "bob@example.org", 1), MailRecipient("Cleo", "cleo@example.org", 2),
                       MailRecipient("", "audit@example.org", 3)};
    mail.RecipientText = "1;bob@example.org;Bob;2;cleo@example.org;Cleo;";
    mail.Subject = "Quarterly report 100% done";
    mail.StatusTime = Ft(0x01D9F0A1B2C3D4E5ULL);
    mail.LastChangedTime = Ft(0x01DA000000000001ULL);
    mail.Viewed = 1;
    mail.Importance = 2;
    mail.Deleted = 0;
    mail.Body = "Hello Bob,\r\nsee the numbers.\r\n";
    mail.HtmlBody = "<p>Hello Bob</p>";
    mail.DeviceEntryID = "0A1B2C3D";
    mail.ArchiveType = 1;
    mail.ArchiveFolder = "\\user\\0001\\in";
    mail.NewMark = 1;
    MailAttachment attachment;
    attachment.FileName = "report.pdf";
    attachment.Path = "C:\\temp\\report.pdf";
    attachment.FileTime = Ft(0x01D9000000000000ULL);
    attachment.FileSize = 4096;
    mail.Attachments.push_back(attachment);
    mail.Checksum = -42;
    return mail;
}

// Compares the members that both copying and assignment carry. RecipientText, HtmlBody, NewMark
// and Checksum are left out, because assignment keeps the target's values of those.
void ExpectSameContent(const CMailMessage& a, const CMailMessage& b)
{
    EXPECT_EQ(a.SenderName, b.SenderName);
    EXPECT_EQ(a.SenderLine, b.SenderLine);
    EXPECT_EQ(a.SenderAddress, b.SenderAddress);
    EXPECT_EQ(a.ServerID, b.ServerID);
    ASSERT_EQ(a.Recipients.size(), b.Recipients.size());
    for (size_t i = 0; i < a.Recipients.size(); i++) {
        EXPECT_EQ(a.Recipients[i].DisplayName, b.Recipients[i].DisplayName);
        EXPECT_EQ(a.Recipients[i].Address, b.Recipients[i].Address);
        EXPECT_EQ(a.Recipients[i].Type, b.Recipients[i].Type);
    }
    EXPECT_EQ(a.Subject, b.Subject);
    EXPECT_EQ(Ticks(a.StatusTime), Ticks(b.StatusTime));
    EXPECT_EQ(Ticks(a.LastChangedTime), Ticks(b.LastChangedTime));
    EXPECT_EQ(a.Viewed, b.Viewed);
    EXPECT_EQ(a.Importance, b.Importance);
    EXPECT_EQ(a.Deleted, b.Deleted);
    EXPECT_EQ(a.Body, b.Body);
    EXPECT_EQ(a.DeviceEntryID, b.DeviceEntryID);
    EXPECT_EQ(a.ArchiveType, b.ArchiveType);
    EXPECT_EQ(a.ArchiveFolder, b.ArchiveFolder);
    ASSERT_EQ(a.Attachments.size(), b.Attachments.size());
    for (size_t i = 0; i < a.Attachments.size(); i++) {
        EXPECT_EQ(a.Attachments[i].FileName, b.Attachments[i].FileName);
        EXPECT_EQ(a.Attachments[i].Path, b.Attachments[i].Path);
        EXPECT_EQ(Ticks(a.Attachments[i].FileTime), Ticks(b.Attachments[i].FileTime));
        EXPECT_EQ(a.Attachments[i].FileSize, b.Attachments[i].FileSize);
    }
}

TEST(MailMessage, NewRecordIsEmpty)
{
    CMailMessage mail;
    EXPECT_TRUE(mail.SenderName.IsEmpty() && mail.ServerID.IsEmpty() && mail.Body.IsEmpty());
    EXPECT_TRUE(mail.Recipients.empty() && mail.Attachments.empty());
    EXPECT_EQ(Ticks(mail.StatusTime), 0u);
    // The OR is zero only when each of the six numbers is zero.
    EXPECT_EQ(mail.Viewed | mail.Importance | mail.Deleted | mail.ArchiveType | mail.NewMark | mail.Checksum, 0);
}

TEST(MailMessage, CopyConstructorCarriesEveryMember)
{
    const CMailMessage source = SampleMail();
    // Unlike assignment, the copy constructor also takes the four members that ExpectSameContent
    // skips.
    const CMailMessage copy(source);
    ExpectSameContent(copy, source);
    EXPECT_EQ(copy.RecipientText, source.RecipientText);
    EXPECT_EQ(copy.HtmlBody, source.HtmlBody);
    EXPECT_EQ(copy.NewMark, 1);
    EXPECT_EQ(copy.Checksum, -42);
}

TEST(MailMessage, AssignmentKeepsTheTargetsRunData)
{
    const CMailMessage source = SampleMail();
    CMailMessage fresh;
    // A fresh target shows that assignment leaves RecipientText, HtmlBody, NewMark and Checksum at
    // the target's defaults instead of taking the source's values.
    fresh = source;
    ExpectSameContent(fresh, source);
    EXPECT_TRUE(fresh.RecipientText.IsEmpty());
    EXPECT_TRUE(fresh.HtmlBody.IsEmpty());
    EXPECT_EQ(fresh.NewMark, 0);
    EXPECT_EQ(fresh.Checksum, 0);

    CMailMessage target;
    target.RecipientText = "3;x@example.org;X;";
    target.HtmlBody = "<b>kept</b>";
    target.NewMark = 1;
    target.Checksum = 7;
    // The old single recipient is replaced by the source's three, while the target's four own
    // values stay.
    target.Recipients = {MailRecipient("old", "old@example.org", 1)};
    target = source;
    ExpectSameContent(target, source);
    EXPECT_EQ(target.RecipientText, "3;x@example.org;X;");
    EXPECT_EQ(target.HtmlBody, "<b>kept</b>");
    EXPECT_EQ(target.NewMark, 1);
    EXPECT_EQ(target.Checksum, 7);
}

TEST(MailMessage, SelfAssignmentChangesNothing)
{
    CMailMessage mail = SampleMail();
    CMailMessage& same = mail;
    mail = same;
    // The comparison is against a new sample, because mail is both sides of the assignment.
    ExpectSameContent(mail, SampleMail());
    EXPECT_EQ(mail.Checksum, -42);
    EXPECT_EQ(mail.HtmlBody, "<p>Hello Bob</p>");
}

TEST(MailMessage, RuntimeClassCreatesRecords)
{
    CRuntimeClass* cls = RUNTIME_CLASS(CMailMessage);
    EXPECT_STREQ(cls->m_lpszClassName, "CMailMessage");
    EXPECT_EQ(cls->m_pBaseClass, RUNTIME_CLASS(CObject));
    // 0xFFFF is the schema that MFC's dynamic-creation declaration records, as opposed to a serial
    // one.
    EXPECT_EQ(cls->m_wSchema, 0xFFFFu);
    // CreateObject builds a default-constructed record, as a loader that knows only the runtime
    // class would.
    CObject* object = cls->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CMailMessage)));
    EXPECT_EQ(object->GetRuntimeClass(), cls);
    delete object;  // through the virtual destructor, as the item lists do
}

TEST(MailMessage, SerialisedRecordReadsBack)
{
    CMailMessage source = SampleMail();
    CMemFile file;
    {
        // The archive lives in its own block so that its destructor flushes the buffered bytes
        // into the memory file before GetData reads them.
        CArchive ar(&file, CArchive::store);
        source.Serialize(ar);
    }
    // Layout: three texts with one-byte lengths, then the status time's high half ahead of its low.
    const BYTE* data = file.GetData();
    // MFC stores a CString shorter than 255 characters behind a one-byte length. The offsets here
    // work out to 0+1+9=10 for "Anna Berg", 10+1+30=41 for the sender line and 41+1+26=68 for the
    // subject, so the status time starts at byte 68.
    size_t at = 0;
    for (const CString* text : {&source.SenderName, &source.SenderLine, &source.Subject}) {
        ASSERT_EQ(data[at], text->GetLength());
        at += 1 + static_cast<size_t>(text->GetLength());
    }
    DWORD half;
    // memcpy reads the DWORD in host byte order, which is the order CArchive wrote it in.
    memcpy(&half, data + at, 4);
    EXPECT_EQ(half, source.StatusTime.dwHighDateTime);
    memcpy(&half, data + at + 4, 4);
    EXPECT_EQ(half, source.StatusTime.dwLowDateTime);

    // The file position sits after the written bytes, so the load must start again from the
    // beginning.
    file.SeekToBegin();
    CMailMessage loaded;
    {
        CArchive ar(&file, CArchive::load);
        loaded.Serialize(ar);
    }
    EXPECT_EQ(loaded.SenderName, source.SenderName);
    EXPECT_EQ(loaded.SenderLine, source.SenderLine);
    EXPECT_EQ(loaded.Subject, source.Subject);
    EXPECT_EQ(Ticks(loaded.StatusTime), Ticks(source.StatusTime));
    EXPECT_EQ(Ticks(loaded.LastChangedTime), Ticks(source.LastChangedTime));
    EXPECT_EQ(loaded.Viewed, source.Viewed);
    EXPECT_EQ(loaded.Body, source.Body);
    EXPECT_EQ(loaded.DeviceEntryID, source.DeviceEntryID);
    ASSERT_EQ(loaded.Recipients.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(loaded.Recipients[i].DisplayName, source.Recipients[i].DisplayName);
        EXPECT_EQ(loaded.Recipients[i].Address, source.Recipients[i].Address);
        EXPECT_EQ(loaded.Recipients[i].Type, source.Recipients[i].Type);
    }
    // Not part of the serialised form.
    EXPECT_TRUE(loaded.ServerID.IsEmpty() && loaded.SenderAddress.IsEmpty() && loaded.HtmlBody.IsEmpty());
    EXPECT_TRUE(loaded.Attachments.empty());
    // Importance is not stored, so it keeps the default of the fresh record.
    EXPECT_EQ(loaded.Importance, 0);
}

TEST(MailMessage, SerialisedRecordWithoutRecipientsReadsBackEmpty)
{
    CMailMessage source = SampleMail();
    source.Recipients.clear();
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        source.Serialize(ar);
    }
    file.SeekToBegin();
    CMailMessage loaded;
    // This archive is not closed until the end of the test; reading needs no flush.
    CArchive ar(&file, CArchive::load);
    loaded.Serialize(ar);
    EXPECT_TRUE(loaded.Recipients.empty());
    // DeviceEntryID still reads back when the record is written with no recipients.
    EXPECT_EQ(loaded.DeviceEntryID, source.DeviceEntryID);
}

// Checksums

CSyncAddressRecord SampleContact()
{
    // The checksum tests below start from these values, which include a byte above 0x7F in City
    // and percent sequences in Notes.
    CSyncAddressRecord contact;
    contact.FirstName = "Anna";
    contact.LastName = "Berg";
    contact.Title = "Dr.";
    contact.Salutation = "Frau";
    contact.Street = "Ring 1";
    contact.City = "K\xf6ln";
    contact.EMail = "anna@example.org";
    contact.Notes = "100% sure %s %d";
    return contact;
}

TEST(RecordChecksum, EmptyRecordsHaveTheChecksumOfTheirJoinedText)
{
    // Values from zlib on the Linux side: the empty text, and nine "0" for an empty task.
    EXPECT_EQ(CSyncAddressRecord().CalcCRC(), 0u);
    EXPECT_EQ(CSyncTaskRecord().CalcCRC(), 1829930518u);
    EXPECT_EQ(CSyncCalendarRecord().CalcCRC(), 6453494u);
    CSyncAddressRecord contact;
    contact.LastName = "Meyer";
    contact.Title = "Dr.";
    // Only LastName and Title are set, so the joined text is "Meyer" followed by "Dr.".
    EXPECT_EQ(contact.CalcCRC(), 78746771u);
}

TEST(RecordChecksum, ContactIgnoresIdentifiersAndTimes)
{
    const CSyncAddressRecord base = SampleContact();
    const DWORD crc = base.CalcCRC();
    CSyncAddressRecord other = base;
    other.LastChangedTime = Ft(133485408000000000ULL);
    other.DeviceNumber = 99;
    other.ServerID = "\\user\\0001\\addr\\1.adr";
    other.ArchiveFolder = "\\user\\0001\\addr";
    other.Deleted = 1;
    other.ArchiveType = 2;
    other.NewMark = 1;
    // Times, identifiers, Deleted, ArchiveType and NewMark are all outside the checksum, so
    // changing every one of them together leaves it unchanged.
    EXPECT_EQ(other.CalcCRC(), crc);
    other.Notes += " ";
    EXPECT_NE(other.CalcCRC(), crc);
    // CalcCRC runs on a const record and leaves Checksum alone.
    EXPECT_EQ(base.CalcCRC(), crc) << "computing changes nothing";
}

TEST(RecordChecksum, ContactTextPositionsCount)
{
    CSyncAddressRecord a = SampleContact();
    CSyncAddressRecord b = a;
    // Title and Street swap their texts with Salutation between them.
    std::swap(b.Title, b.Street);
    EXPECT_NE(a.CalcCRC(), b.CalcCRC());
    // Every one of the 23 texts takes part.
    for (CString CSyncAddressRecord::*field : CSyncAddressRecord::ContactTexts) {
        CSyncAddressRecord changed = a;
        changed.*field += "x";
        EXPECT_NE(changed.CalcCRC(), a.CalcCRC());
    }
}

TEST(RecordChecksum, ContactTextMovedToItsNeighbourKeepsTheChecksum)
{
    // The texts are joined without separators, and the handheld joins them the same way.
    CSyncAddressRecord title, salutation;
    title.LastName = salutation.LastName = "Meyer";
    title.Title = "Dr.";
    salutation.Salutation = "Dr.";
    // Title and Salutation are neighbours in the joining order, so both records join to "MeyerDr."
    // and get the same checksum.
    EXPECT_EQ(title.CalcCRC(), salutation.CalcCRC());
}

TEST(RecordChecksum, TaskMembersThatCount)
{
    CSyncTaskRecord base;
    base.Subject = "Report";
    base.Body = "Write it";
    base.StartTime = Ft(133485408000000000ULL);
    base.DueTime = Ft(133494048000000000ULL);
    base.ReminderSet = 1;
    base.ReminderTime = Ft(133485408000000001ULL);
    base.Importance = 2;
    base.Complete = 0;
    const DWORD crc = base.CalcCRC();

    // Captureless lambdas convert to the plain function pointer in apply; counts tells whether the
    // change must alter the checksum.
    struct Change {
        const char* name;
        void (*apply)(CSyncTaskRecord&);
        bool counts;
    } changes[] = {
        {"Subject", [](CSyncTaskRecord& t) { t.Subject = "Other"; }, true},
        {"Body", [](CSyncTaskRecord& t) { t.Body = "Other"; }, true},
        {"StartTime", [](CSyncTaskRecord& t) { t.StartTime.dwLowDateTime++; }, true},
        {"DueTime", [](CSyncTaskRecord& t) { t.DueTime.dwHighDateTime++; }, true},
        {"ReminderSet", [](CSyncTaskRecord& t) { t.ReminderSet = 0; }, true},
        {"ReminderTime", [](CSyncTaskRecord& t) { t.ReminderTime.dwLowDateTime++; }, true},
        {"Importance", [](CSyncTaskRecord& t) { t.Importance = 1; }, true},
        {"Complete", [](CSyncTaskRecord& t) { t.Complete = 1; }, true},
        {"LastChangedTime", [](CSyncTaskRecord& t) { t.LastChangedTime.dwLowDateTime = 5; }, false},
        {"DeviceNumber", [](CSyncTaskRecord& t) { t.DeviceNumber = 3; }, false},
        {"ServerID", [](CSyncTaskRecord& t) { t.ServerID = "\\x\\y"; }, false},
        {"Deleted", [](CSyncTaskRecord& t) { t.Deleted = 1; }, false},
        {"ArchiveType", [](CSyncTaskRecord& t) { t.ArchiveType = 1; }, false},
    };
    for (const Change& change : changes) {
        CSyncTaskRecord changed = base;
        change.apply(changed);
        // Passes only when the checksum changes exactly for the members marked as counting.
        EXPECT_EQ(changed.CalcCRC() != crc, change.counts) << change.name;
    }
}

CSyncCalendarRecord SampleAppointment()
{
    CSyncCalendarRecord date;
    date.Subject = "Jour fixe";
    date.Body = "Agenda";
    date.Location = "Room 4";
    date.ReminderSet = 1;
    date.ReminderLead = 15;
    date.StartTime = Ft(133485408000000000ULL);
    date.EndTime = Ft(133485444000000000ULL);
    date.BusyStatus = 2;
    date.AttendeeText = "1;anna@example.org;Anna;";
    date.DayOfMonth = 3;
    date.DayOfWeekMask = 2;
    date.Instance = 1;
    date.Interval = 1;
    date.MonthOfYear = 4;
    date.RecurrenceType = 1;
    date.PatternEndDate = Ft(133585408000000000ULL);
    return date;
}

TEST(RecordChecksum, AppointmentTimesCountOnlyWhenNotAllDay)
{
    CSyncCalendarRecord timed = SampleAppointment();
    CSyncCalendarRecord moved = timed;
    moved.StartTime.dwLowDateTime += 1;
    EXPECT_NE(timed.CalcCRC(), moved.CalcCRC());
    moved = timed;
    moved.EndTime.dwHighDateTime += 1;
    EXPECT_NE(timed.CalcCRC(), moved.CalcCRC());

    // With AllDayEvent set to 1 or 2, even moving the start to 1970 and the end to an extreme
    // value leaves the checksum unchanged; with the sample's default value, a one-tick change in
    // either time counts.
    for (LONG allDay : {1, 2}) {
        CSyncCalendarRecord day = SampleAppointment();
        day.AllDayEvent = allDay;
        CSyncCalendarRecord other = day;
        // 116444736000000000 ticks is 1970-01-01 counted in 100-nanosecond steps from 1601.
        other.StartTime = Ft(116444736000000000ULL);
        other.EndTime = Ft(0xFFFFFFFF00000000ULL);
        EXPECT_EQ(day.CalcCRC(), other.CalcCRC()) << allDay;
    }
}

TEST(RecordChecksum, AppointmentPatternCountsOnlyWhenRecurring)
{
    for (LONG recurring : {0, 1, 2}) {
        CSyncCalendarRecord date = SampleAppointment();
        date.IsRecurring = recurring;
        const DWORD crc = date.CalcCRC();
        void (*changes[])(CSyncCalendarRecord&) = {
            [](CSyncCalendarRecord& d) { d.NoEndDate = 1; },
            [](CSyncCalendarRecord& d) { d.PatternEndDate.dwLowDateTime++; },
            [](CSyncCalendarRecord& d) { d.DayOfMonth++; },
            [](CSyncCalendarRecord& d) { d.DayOfWeekMask++; },
            [](CSyncCalendarRecord& d) { d.Instance++; },
            [](CSyncCalendarRecord& d) { d.Interval++; },
            [](CSyncCalendarRecord& d) { d.MonthOfYear++; },
            [](CSyncCalendarRecord& d) { d.RecurrenceType++; },
        };
        for (auto change : changes) {
            CSyncCalendarRecord changed = date;
            change(changed);
            // The pattern members count only when IsRecurring is exactly 1; the values 0 and 2
            // both ignore them.
            EXPECT_EQ(changed.CalcCRC() != crc, recurring == 1) << recurring;
        }
        // Never part of it.
        CSyncCalendarRecord changed = date;
        changed.DayOfWeek = 6;
        changed.DeviceRecurrenceType = 7;
        changed.ExtraText = "category";
        changed.LastChangedTime = Ft(5);
        changed.Attendees.push_back(MailRecipient("Bob", "bob@example.org", 1));
        EXPECT_EQ(changed.CalcCRC(), crc);
    }
}

// Contrast with the mail record: here assignment also copies ServerID and Checksum, but it keeps
// the target's ArchiveType, while the copy constructor takes the source's.
TEST(SyncRecords, CopyTakesArchiveTypeAndAssignmentKeepsIt)
{
    CSyncAddressRecord contact = SampleContact();
    contact.ArchiveType = 2;
    contact.ServerID = "\\a\\b";
    contact.Checksum = 77;
    CSyncAddressRecord contactCopy(contact);
    EXPECT_EQ(contactCopy.ArchiveType, 2);
    CSyncAddressRecord contactTarget;
    contactTarget.ArchiveType = 5;
    contactTarget = contact;
    EXPECT_EQ(contactTarget.ArchiveType, 5);
    EXPECT_EQ(contactTarget.CalcCRC(), contact.CalcCRC());
    EXPECT_EQ(contactTarget.ServerID, "\\a\\b");
    EXPECT_EQ(contactTarget.Checksum, 77u);

    CSyncTaskRecord task;
    task.Subject = "t";
    task.ArchiveType = 1;
    task.DueTime = Ft(12345);
    CSyncTaskRecord taskTarget;
    taskTarget.ArchiveType = 3;
    taskTarget = task;
    EXPECT_EQ(taskTarget.ArchiveType, 3);
    EXPECT_EQ(taskTarget.Subject, "t");
    EXPECT_EQ(Ticks(taskTarget.DueTime), 12345u);
    EXPECT_EQ(CSyncTaskRecord(task).ArchiveType, 1);

    CSyncCalendarRecord date = SampleAppointment();
    date.ArchiveType = 1;
    date.AddAttendee(MailRecipient("Bob", "bob@example.org", 1));
    CSyncCalendarRecord dateTarget;
    dateTarget.ArchiveType = 4;
    dateTarget = date;
    EXPECT_EQ(dateTarget.ArchiveType, 4);
    ASSERT_EQ(dateTarget.Attendees.size(), 1u);
    EXPECT_EQ(dateTarget.Attendees[0].Address, "bob@example.org");
    // The copied attendees and content give the target the source's checksum despite its own
    // ArchiveType.
    EXPECT_EQ(dateTarget.CalcCRC(), date.CalcCRC());
    const CSyncCalendarRecord dateCopy(date);
    EXPECT_EQ(dateCopy.ArchiveType, 1);
    EXPECT_EQ(dateCopy.Attendees.size(), 1u);

    CSyncCalendarRecord& same = date;
    // Self-assignment keeps both the archive type and the single attendee.
    date = same;
    EXPECT_EQ(date.ArchiveType, 1);
    EXPECT_EQ(date.Attendees.size(), 1u);
}

TEST(SyncRecords, AddAttendeeReturnsThePosition)
{
    CSyncCalendarRecord date;
    // AddAttendee returns the zero-based index at which the attendee was appended.
    EXPECT_EQ(date.AddAttendee(MailRecipient("A", "a@example.org", 1)), 0);
    EXPECT_EQ(date.AddAttendee(MailRecipient("B", "b@example.org", 2)), 1);
    ASSERT_EQ(date.Attendees.size(), 2u);
    EXPECT_EQ(date.Attendees[1].DisplayName, "B");
    EXPECT_EQ(date.Attendees[1].Type, 2);
}

TEST(TimeConversion, SecondsAndFileTimes)
{
    FILETIME out;
    // One second is 10,000,000 ticks, counted from the 1601 epoch. The result and the out argument
    // both hold the converted time.
    EXPECT_EQ(Ticks(SecondsToFileTime(out, 0)), 116444736000000000ULL);
    EXPECT_EQ(Ticks(out), 116444736000000000ULL);
    EXPECT_EQ(FileTimeToUnixTime(Ft(116444736000000000ULL)), 0);

    const struct {
        LONG seconds;
        ULONGLONG ticks;
    } cases[] = {
        {1, 116444736010000000ULL},
        {-1, 116444735990000000ULL},  // before 1970: the sign is kept
        {1704067200, 133485408000000000ULL},  // 2024-01-01
        {0x7FFFFFFF, 116444736000000000ULL + 0x7FFFFFFFULL * 10000000ULL},
        {LONG(0x80000000), 116444736000000000ULL - 0x80000000ULL * 10000000ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ticks(SecondsToFileTime(out, c.seconds)), c.ticks) << c.seconds;
        EXPECT_EQ(FileTimeToUnixTime(Ft(c.ticks)), c.seconds) << c.seconds;
    }
    // Fractions of a second are cut off.
    EXPECT_EQ(FileTimeToUnixTime(Ft(116444736019999999ULL)), 1);
    // 2200-01-01 lies beyond 32 bits of seconds.
    EXPECT_EQ(FileTimeToUnixTime(Ft(116444736000000000ULL + 7258118400ULL * 10000000ULL)), 0);
    // The last second that 32 bits hold, and the first that they do not.
    EXPECT_EQ(static_cast<DWORD>(FileTimeToUnixTime(Ft(116444736000000000ULL + 0xFFFFFFFFULL * 10000000ULL))),
              0xFFFFFFFFu);
    EXPECT_EQ(FileTimeToUnixTime(Ft(116444736000000000ULL + 0x100000000ULL * 10000000ULL)), 0);
}

// Driven by check_record_checksums.py, which computes the expected checksums with zlib on the Linux
// side: the cases come from a file, and the checksums go back into one. Skipped when run on its own.
TEST(RecordChecksumReference, ComputesTheCases)
{
    // The variable names the folder that holds cases.txt and receives results.txt; without it the
    // test is skipped.
    const char* folder = getenv("QUILLET_CHECKSUM_CASES_DIR");
    if (!folder) GTEST_SKIP() << "run by check_record_checksums.py";
    const std::string dir = std::string(folder) + "\\";
    std::ifstream cases(dir + "cases.txt");
    ASSERT_TRUE(cases.good());
    std::ofstream results(dir + "results.txt");
    ASSERT_TRUE(results.good());

    auto textValue = [](const std::string& value) {
        // "x" and the bytes in hexadecimal.
        std::string bytes;
        // Starts after the leading "x" and takes two hex digits at a time; the i+1 bound drops a
        // trailing lone digit.
        for (size_t i = 1; i + 1 < value.size(); i += 2) bytes += char(std::stoi(value.substr(i, 2), nullptr, 16));
        // Passing the length keeps zero bytes that a plain C-string constructor would stop at.
        return CString(bytes.data(), int(bytes.size()));
    };
    // A time is written as its decimal tick count.
    auto ft = [](const std::string& value) { return Ft(std::stoull(value)); };
    // Parsed as 64 bits and then narrowed to LONG.
    auto number = [](const std::string& value) { return LONG(std::stoll(value)); };

    std::string line;
    int count = 0;
    while (std::getline(cases, line)) {
        std::istringstream words(line);
        std::string name, kind, pair;
        words >> name >> kind;
        // Fresh records for every line, so fields set by earlier lines do not carry over.
        CSyncAddressRecord contact;
        CSyncTaskRecord task;
        CSyncCalendarRecord date;
        // These maps send a field name from the case line to the member it sets, with one map per
        // member type.
        std::map<std::string, CString*> texts;
        std::map<std::string, LONG*> numbers;
        std::map<std::string, FILETIME*> times;
        std::map<std::string, BYTE*> bytes;
        if (kind == "contact") {
            const char* names[] = {"DisplayName", "MiddleInitial", "Company",     "FirstName",    "LastName",
                                   "Title",       "Salutation",    "Street",      "ZipCode",      "City",
                                   "Country",     "State",         "PhoneOffice", "PhonePrivate", "PhoneMobile",
                                   "FaxNumber",   "AltFaxNumber",  "EMail",       "AltEMail",     "SMSNumber",
                                   "WebSite",     "Birthday",      "Notes"};
            // The names follow the order of ContactTexts, so the i-th name sets the i-th text.
            for (int i = 0; i < 23; i++) texts[names[i]] = &(contact.*CSyncAddressRecord::ContactTexts[i]);
            texts["ServerID"] = &contact.ServerID;
            texts["ArchiveFolder"] = &contact.ArchiveFolder;
            numbers = {{"DeviceNumber", &contact.DeviceNumber}, {"ArchiveType", &contact.ArchiveType},
                       {"NewMark", &contact.NewMark}};
            times = {{"LastChangedTime", &contact.LastChangedTime}};
            bytes = {{"Deleted", &contact.Deleted}};
        } else if (kind == "task") {
            texts = {{"Subject", &task.Subject}, {"Body", &task.Body}, {"ServerID", &task.ServerID},
                     {"ArchiveFolder", &task.ArchiveFolder}};
            numbers = {{"DeviceNumber", &task.DeviceNumber}, {"ReminderSet", &task.ReminderSet},
                       {"Importance", &task.Importance},     {"Complete", &task.Complete},
                       {"ArchiveType", &task.ArchiveType},   {"NewMark", &task.NewMark}};
            times = {{"ReminderTime", &task.ReminderTime},
                     {"StartTime", &task.StartTime},
                     {"DueTime", &task.DueTime},
                     {"LastChangedTime", &task.LastChangedTime}};
            bytes = {{"Deleted", &task.Deleted}};
        } else {
            // Any kind other than contact or task must be appointment, or the line fails the test.
            ASSERT_EQ(kind, "appointment") << line;
            texts = {{"Subject", &date.Subject},   {"Body", &date.Body},
                     {"Location", &date.Location}, {"ExtraText", &date.ExtraText},
                     {"AttendeeText", &date.AttendeeText}, {"ServerID", &date.ServerID},
                     {"ArchiveFolder", &date.ArchiveFolder}};
            numbers = {{"DeviceNumber", &date.DeviceNumber},
                       {"ReminderSet", &date.ReminderSet},
                       {"ReminderLead", &date.ReminderLead},
                       {"BusyStatus", &date.BusyStatus},
                       {"Sensitivity", &date.Sensitivity},
                       {"AllDayEvent", &date.AllDayEvent},
                       {"IsRecurring", &date.IsRecurring},
                       {"DayOfMonth", &date.DayOfMonth},
                       {"DayOfWeek", &date.DayOfWeek},
                       {"DayOfWeekMask", &date.DayOfWeekMask},
                       {"MonthOfYear", &date.MonthOfYear},
                       {"Interval", &date.Interval},
                       {"Instance", &date.Instance},
                       {"RecurrenceType", &date.RecurrenceType},
                       {"DeviceRecurrenceType", &date.DeviceRecurrenceType},
                       {"NoEndDate", &date.NoEndDate},
                       {"ArchiveType", &date.ArchiveType},
                       {"NewMark", &date.NewMark}};
            times = {{"StartTime", &date.StartTime},
                     {"EndTime", &date.EndTime},
                     {"LastChangedTime", &date.LastChangedTime},
                     {"PatternEndDate", &date.PatternEndDate}};
            bytes = {{"Deleted", &date.Deleted}};
        }
        // Each remaining word is field=value, and the field is looked up in the maps for the
        // record's kind.
        while (words >> pair) {
            const size_t eq = pair.find('=');
            ASSERT_NE(eq, std::string::npos) << pair;
            const std::string field = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (texts.count(field))
                *texts[field] = textValue(value);
            else if (numbers.count(field))
                *numbers[field] = number(value);
            else if (times.count(field))
                *times[field] = ft(value);
            else if (bytes.count(field))
                *bytes[field] = BYTE(number(value));
            else
                FAIL() << "unknown field " << field << " of " << name;
        }
        const DWORD crc = kind == "contact" ? contact.CalcCRC() : kind == "task" ? task.CalcCRC() : date.CalcCRC();
        // One line per case, the case name and then the checksum in decimal.
        results << name << " " << crc << "\n";
        count++;
    }
    // An empty or unreadable cases file must not pass as success.
    EXPECT_GT(count, 0);
}

} // namespace
