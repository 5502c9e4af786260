// The server read-out against the embedded server: items of each kind seeded through the object
// library's COM objects, read into the desktop records, with their server identity, the values that
// change on the way, the reconciliation that follows, and archives that cannot be read.
#include "server_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "defaultarchives.h"
#include "identries.h"
#include "idfiles.h"
#include "itemrecords.h"
#include "mailmessage.h"
#include "runcontext.h"
#include "serverreadout.h"
#include "syncrecords.h"

using servertest::BString;
using servertest::DateValue;
using servertest::MakeDate;
using servertest::PlainFileTime;
using servertest::ServerTest;

namespace {

// FILETIME has no == of its own. This one compares both halves, so expected and read times can be
// checked with ==.
bool operator==(const FILETIME& a, const FILETIME& b)
{
    return servertest::SameFileTime(a, b);
}

// ServerTest with attachment settings added, plus helpers that fill COM items and fetch the
// records the read-outs produce.
class ServerReadOut : public ServerTest {
protected:
    void SetUp() override
    {
        // The shared setup runs first and keeps a copy of SyncSettings. TearDown restores that
        // copy, so the attachment values set below do not outlast the test.
        ServerTest::SetUp();
        SyncSettings.Attachments = 1;
        SyncSettings.AttachmentMaxSize = 1000;
    }

    // Appends one person to a COM address list, with the address and name as BSTRs and the third
    // argument left empty. The returned index is not used.
    static void AddPerson(::Addresses* list, const wchar_t* address, const wchar_t* name)
    {
        ComVariant a, n, none;
        V_VT(&a.v) = VT_BSTR;
        V_BSTR(&a.v) = SysAllocString(address);
        V_VT(&n.v) = VT_BSTR;
        V_BSTR(&n.v) = SysAllocString(name);
        long index = 0;
        ASSERT_EQ(S_OK, list->Add(a.v, n.v, none.v, &index));
    }
    // The charset, when given, is set before the text. The mail test uses this to declare UTF-8.
    template <class T>
    static void SetBody(T* item, const wchar_t* text, const wchar_t* charset = nullptr)
    {
        ComRef<FormattedText> body;
        ASSERT_EQ(S_OK, item->get_BodyText(body.Out()));
        if (charset) {
            ASSERT_EQ(S_OK, body->put_Charset(BString(charset)));
        }
        ASSERT_EQ(S_OK, body->put_PlainText(BString(text)));
    }

    // The entry file path of the item at a position of the archive's list.
    static CString FileNameAt(Archive* archive, long position)
    {
        ComRef<MessageItems> items;
        EXPECT_EQ(S_OK, archive->get_AllItems(items.Out()));
        ComVariant index;
        ComVariant::Long(index, position);
        ComRef<MessageItem> item;
        EXPECT_EQ(S_OK, items->Item(index.v, item.Out()));
        // With no item at that position the result is an empty CString, not a dereference of null.
        return item ? FileNameOf(archive, item.Get()) : CString();
    }

    // Casts the entry's server item to the record type the caller names. It must match the kind of
    // record the group's read-out makes: CMailMessage for mail and jobs, CSyncAddressRecord,
    // CSyncTaskRecord or CSyncCalendarRecord otherwise.
    template <class Record>
    static const Record& Item(const ArchiveEntry& entry, INT_PTR i)
    {
        return *static_cast<const Record*>(entry.GetServerItem(i));
    }

    // Both the group flag and every type flag are set. MailGroupWithoutActiveTypesReadsNothing
    // shows that an active group with types 1 to 3 off reads nothing.
    void EnableMail()
    {
        Mail.IsGroupActive = true;
        for (bool& active : Mail.IsTypeActive) active = true;
    }
};

TEST_F(ServerReadOut, MailRecordCarriesRecipientsBodyAndServerIdentity)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    ComRef<MailItem> mail = NewItem<MailItem>(inbox.Get(), KnEMailItem, IID_MailItem);
    ASSERT_EQ(S_OK, mail->put_Subject(BString(L"Angebot f\u00fcr M\u00e4rz")));
    ComRef<::Addresses> to, bcc;
    ASSERT_EQ(S_OK, mail->get_Recipients(to.Out()));
    AddPerson(to.Get(), L"anna@example.org", L"Anna");
    AddPerson(to.Get(), L"bert@example.org", L"Bert");
    ASSERT_EQ(S_OK, mail->get_BCC(bcc.Out()));
    AddPerson(bcc.Get(), L"cora@example.org", L"Cora");
    // A body that declares UTF-8 is read as UTF-8.
    SetBody(mail.Get(), L"Gr\u00fc\u00dfe aus K\u00f6ln \u20ac", L"utf-8");
    SaveMail(mail.Get());

    // The entry is made with archive type 1. Its ID record is keyed by the server ID as the
    // read-out forms it: the entry file path with "00" appended, made relative. The device entry
    // ID must come back unchanged in the record.
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    const CString serverID = RelativeArchivePath(FileNameAt(inbox.Get(), 0) + "00");
    AddID(*entry, serverID, 0, 0, "{0A1B2C3D-0000-0000-0000-000000000001}");
    EnableMail();

    ASSERT_EQ(1, ReadOutEmails(ProcessRun()));
    ASSERT_EQ(1, entry->ServerItems.GetSize());
    const CMailMessage& m = Item<CMailMessage>(*entry, 0);
    // The subject comes back as single-byte text, so "ü" is the byte \xfc.
    EXPECT_STREQ("Angebot f\xfcr M\xe4rz", m.Subject);
    // Type, address and name per person, in list order: To before Cc before Bcc.
    ASSERT_EQ(3u, m.Recipients.size());
    const char* addresses[3] = {"anna@example.org", "bert@example.org", "cora@example.org"};
    // The record uses type 1 for the two To persons and type 3 for the Bcc person.
    const LONG types[3] = {1, 1, 3};
    CString text;
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(addresses[i], m.Recipients[i].Address);
        EXPECT_EQ(types[i], m.Recipients[i].Type);
        text += CString(i == 2 ? "3;" : "1;") + addresses[i] + ";" + m.Recipients[i].DisplayName + ";";
    }
    EXPECT_EQ(text, m.RecipientText);
    // The UTF-8 body comes back as single-byte text: the euro sign is \x80 and "ß" is \xdf.
    EXPECT_STREQ("Gr\xfc\xdf" "e aus K\xf6ln \x80", m.Body);
    EXPECT_EQ(serverID, m.ServerID);
    // The folder is derived from the same server ID the ID record holds.
    EXPECT_EQ(ServerIDFolder(serverID), m.ArchiveFolder);
    EXPECT_STREQ("{0A1B2C3D-0000-0000-0000-000000000001}", m.DeviceEntryID);
    EXPECT_EQ(1, m.ArchiveType);
    EXPECT_EQ(0, m.Deleted);
    EXPECT_EQ(1, m.Importance);  // normal priority
    // SenderLine is the quoted sender name followed by the address in angle brackets, both taken
    // from the record's own fields.
    EXPECT_EQ(CString("\"") + m.SenderName + "\" <" + m.SenderAddress + ">", m.SenderLine);
    EXPECT_NE(0u, m.LastChangedTime.dwHighDateTime);
    // ProgressCounter counts the one mail read.
    EXPECT_EQ(1, ProgressCounter.load());
}

TEST_F(ServerReadOut, MailsMarkedNotForReadOutAreSkippedButCounted)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    for (const wchar_t* subject : {L"eins", L"zwei"}) {
        ComRef<MailItem> mail = NewItem<MailItem>(inbox.Get(), KnEMailItem, IID_MailItem);
        ASSERT_EQ(S_OK, mail->put_Subject(BString(subject)));
        SaveMail(mail.Get());
    }
    // The second entry gets option bit 0.
    ComVariant index;
    ComVariant::Long(index, 1);
    ComRef<MessageItems> items;
    ASSERT_EQ(S_OK, inbox->get_AllItems(items.Out()));
    ComRef<MessageItem> second;
    ASSERT_EQ(S_OK, items->Item(index.v, second.Out()));
    ComVariant id;
    ASSERT_EQ(S_OK, second->get__ID(&id.v));
    ComRef<IMessageItem2> entryObject;
    ASSERT_EQ(S_OK, inbox->GetArchiveEntryByID(id.v, entryObject.Out()));
    EntryFields fields;
    ASSERT_TRUE(fields.Open(entryObject.Get()));
    // Option bit 0 is written into the second entry's fields, then saved back. The target VARIANT
    // holds the inbox as its dispatch pointer, and the AddRef gives it a reference of its own.
    ASSERT_TRUE(fields.SetNumber(FieldOptions, 1));
    ComVariant target, none;
    V_VT(&target.v) = VT_DISPATCH;
    V_DISPATCH(&target.v) = inbox.Get();
    inbox->AddRef();
    ASSERT_EQ(S_OK, entryObject->Save(target.v, none.v));

    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    EnableMail();
    ASSERT_EQ(1, ReadOutEmails(ProcessRun()));
    ASSERT_EQ(1, entry->ServerItems.GetSize());
    // Only one record comes back, yet the counter is 2: the marked mail is skipped but still
    // counted.
    EXPECT_EQ(2, ProgressCounter.load());
}

TEST_F(ServerReadOut, AttachmentsAreListedBelowTheSizeLimitOnly)
{
    // The two sizes sit on either side of 1000 * 1024 = 1024000 bytes. With AttachmentMaxSize 1000
    // only klein.bin, at 1023999, is listed; with 2000 both are.
    const std::string small = MakeFile("klein.bin", 1023999);
    const std::string large = MakeFile("gross.bin", 1024000);
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    ComRef<MailItem> mail = NewItem<MailItem>(inbox.Get(), KnEMailItem, IID_MailItem);
    ComRef<Attachments> attachments;
    ASSERT_EQ(S_OK, mail->get_Attachments(attachments.Out()));
    for (const std::string& path : {small, large}) {
        ComVariant file;
        ComVariant::Text(file, path.c_str());
        ComRef<Attachment> added;
        ASSERT_EQ(S_OK, attachments->Add(file.v, BString(L""), added.Out()));
    }
    SaveMail(mail.Get());
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    EnableMail();

    // Each case pairs Attachments and AttachmentMaxSize with the file names expected. A limit of
    // 0, or attachments off, lists none.
    const struct {
        DWORD attachments, maxSize;
        std::vector<std::string> listed;
    } cases[] = {
        {1, 1000, {"klein.bin"}},
        {1, 2000, {"klein.bin", "gross.bin"}},
        {1, 0, {}},
        {0, 1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxSize);
        // Records from the previous case are removed, so item 0 is always this case's one mail.
        DeleteAllItems(entry->ServerItems);
        SyncSettings.Attachments = c.attachments;
        SyncSettings.AttachmentMaxSize = c.maxSize;
        ASSERT_EQ(1, ReadOutEmails(ProcessRun()));
        ASSERT_EQ(1, entry->ServerItems.GetSize());
        const CMailMessage& m = Item<CMailMessage>(*entry, 0);
        std::vector<std::string> listed;
        for (const MailAttachment& a : m.Attachments) {
            listed.push_back(static_cast<LPCSTR>(a.FileName));
            EXPECT_FALSE(a.Path.IsEmpty());
            // Every listed attachment has a path and its exact file size.
            EXPECT_EQ(a.FileName == "klein.bin" ? 1023999 : 1024000, a.FileSize);
        }
        EXPECT_EQ(c.listed, listed);
    }
}

TEST_F(ServerReadOut, MailGroupWithoutActiveTypesReadsNothing)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    Mail.IsGroupActive = true;
    // Type flags 1 to 3 are switched off and EnableMail is not called. The read-out returns 0 and
    // writes no MailIDsIn.dat into the ID folder.
    Mail.IsTypeActive[1] = Mail.IsTypeActive[2] = Mail.IsTypeActive[3] = false;
    EXPECT_EQ(0, ReadOutEmails(ProcessRun()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((m_ids + "\\MailIDsIn.dat").c_str()));
}

TEST_F(ServerReadOut, ContactTextsAreCleanedAndUnchangedContactsLeaveAgain)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> contact = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, contact->put_FirstName(BString(L"J\u00fcrgen")));
    ASSERT_EQ(S_OK, contact->put_LastName(BString(L"Schmidt")));
    ASSERT_EQ(S_OK, contact->put_Company(BString(L"Schmidt & Co")));
    ASSERT_EQ(S_OK, contact->put_EMail(BString(L"js@example.org")));
    ASSERT_EQ(S_OK, contact->put_City(BString(L"K\u00f6ln")));
    // The birthday is stored with spaces after the dots; the record expects "12.03.1980" without
    // them.
    ASSERT_EQ(S_OK, contact->put_Birthday(BString(L"12. 03. 1980")));
    ASSERT_EQ(S_OK, contact->put_Notes(BString(L"Zeile eins\r\nZeile zwei\r\n\r\n")));
    Save(contact.Get());

    ArchiveEntry* entry = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    const CString serverID = RelativeArchivePath(FileNameAt(book.Get(), 0));
    // Device number 4711 makes this a number-keyed ID record. Checksum 0 stands for no stored
    // checksum.
    IDEntry* id = AddID(*entry, serverID, 4711, 0);
    ArchiveGroups::Addresses.IsGroupActive = true;

    ASSERT_EQ(1, ReadOutAddresses(ProcessRun()));
    ASSERT_EQ(1, entry->ServerItems.GetSize());  // no stored checksum: it counts as changed
    const CSyncAddressRecord& r = Item<CSyncAddressRecord>(*entry, 0);
    EXPECT_STREQ("J\xfcrgen", r.FirstName);
    EXPECT_STREQ("Schmidt & Co", r.Company);
    EXPECT_STREQ("K\xf6ln", r.City);
    EXPECT_STREQ("12.03.1980", r.Birthday);
    // The notes come whole; only their checksum leaves out the trailing line breaks.
    EXPECT_STREQ("Zeile eins\r\nZeile zwei\r\n\r\n", r.Notes);
    EXPECT_EQ(serverID, r.ServerID);
    // The record's folder is the relative folder of the same entry file the server ID came from.
    EXPECT_EQ(RelativeArchiveFolder(FileNameAt(book.Get(), 0)), r.ArchiveFolder);
    EXPECT_EQ(4711, r.DeviceNumber);
    EXPECT_EQ(0, r.Deleted);

    // The checksum is the one of the record's texts, as the handheld computes it.
    CSyncAddressRecord expected;
    expected.FirstName = "J\xfcrgen";
    expected.LastName = "Schmidt";
    expected.Company = "Schmidt & Co";
    expected.EMail = "js@example.org";
    expected.City = "K\xf6ln";
    expected.Birthday = "12.03.1980";
    // Unlike the record's Notes, the expected notes drop the trailing line breaks, so the checksum
    // is the one over trimmed notes.
    expected.Notes = "Zeile eins\r\nZeile zwei";
    expected.DisplayName = r.DisplayName;  // the library may make one of the names
    expected.Salutation = r.Salutation;
    EXPECT_EQ(expected.CalcCRC(), r.Checksum);

    // A second run whose ID record holds that checksum takes the contact out again.
    id->Checksum = r.Checksum;
    DeleteAllItems(entry->ServerItems);
    ASSERT_EQ(1, ReadOutAddresses(ProcessRun()));
    // Read again with a matching checksum, the unchanged contact yields no record at all.
    EXPECT_EQ(0, entry->ServerItems.GetSize());
}

// A run ended inside the library's making of a new contact leaves an entry without its address record,
// which no listing of the archive gets past. With the write-back's note of the making, the next read-out
// removes that entry first and reads the archive; without a note the archive is left out, not emptied.
TEST_F(ServerReadOut, AContactEntryLeftHalfMadeIsRemovedWhenItsMakingWasNoted)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> kept = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, kept->put_LastName(BString(L"Berger")));
    Save(kept.Get());
    ArchiveEntry* entry = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    ArchiveGroups::Addresses.IsGroupActive = true;

    // CreateArchiveEntry without any save leaves an entry on the server that has no address
    // record.
    const auto halfMadeContact = [&] {
        ComRef<IMessageItem2> made;
        ASSERT_EQ(S_OK, book->CreateArchiveEntry(KnAddressItem, made.Out()));
    };
    // Noted: the entry goes, the archive is read.
    JournalNewItemSave(ProcessRun(), *entry, kNewEntrySubject);
    halfMadeContact();
    ASSERT_EQ(1, ReadOutAddresses(ProcessRun()));
    EXPECT_FALSE(entry->Skipped);
    ASSERT_EQ(1, entry->ServerItems.GetSize());
    // The one record is the saved contact, "Berger", not the half-made entry.
    EXPECT_STREQ("Berger", Item<CSyncAddressRecord>(*entry, 0).LastName);
    ComRef<MessageItems> all;
    ASSERT_EQ(S_OK, book->get_AllItems(all.Out()));
    long count = 0;
    ASSERT_EQ(S_OK, all->get_Count(&count));
    EXPECT_EQ(1, count) << "the half-made entry is gone from the server";

    // Not noted: nothing says the entry is no item of the user's.
    DeleteIDJournal();
    DeleteAllItems(entry->ServerItems);
    halfMadeContact();
    ASSERT_EQ(1, ReadOutAddresses(ProcessRun()));
    // The archive is skipped and no records are produced. An emptied result here would read as
    // every contact deleted.
    EXPECT_TRUE(entry->Skipped) << "an archive that cannot be listed is left out, not emptied";
    EXPECT_EQ(0, entry->ServerItems.GetSize());
}

TEST_F(ServerReadOut, TaskDatesLoseTheirTimeAndStatusAndReminderAreMapped)
{
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    ComRef<TaskItem> task = NewItem<TaskItem>(todo.Get(), KnTaskItem, IID_TaskItem);
    ASSERT_EQ(S_OK, task->put_Subject(BString(L"Steuererkl\u00e4rung")));
    SetBody(task.Get(), L"Belege sammeln\r\n");
    // Due 17:30 and start 09:15 are set. The record expects midnight of those days, with the time
    // dropped.
    ASSERT_EQ(S_OK, task->put_DueTime(DateValue(MakeDate(2025, 3, 21, 17, 30))));
    ASSERT_EQ(S_OK, task->put_StartTime(DateValue(MakeDate(2025, 3, 14, 9, 15))));
    // Status 2 is expected as Complete 1. Reminder -1 is expected as ReminderSet 0 with a zero
    // ReminderTime.
    ASSERT_EQ(S_OK, task->put_TaskStatus(2));
    ASSERT_EQ(S_OK, task->put_Reminder(-1));
    Save(task.Get());
    ComRef<TaskItem> reminded = NewItem<TaskItem>(todo.Get(), KnTaskItem, IID_TaskItem);
    ASSERT_EQ(S_OK, reminded->put_Subject(BString(L"Anruf")));
    ASSERT_EQ(S_OK, reminded->put_Reminder(1741939200));  // 2025-03-14 08:00 UTC in seconds
    Save(reminded.Get());

    ArchiveEntry* entry = AddEntry(Tasks, ArchiveID(todo.Get()));
    ASSERT_EQ(1, ReadOutTasks(ProcessRun()));
    ASSERT_EQ(2, entry->ServerItems.GetSize());
    const CSyncTaskRecord* first = &Item<CSyncTaskRecord>(*entry, 0);
    const CSyncTaskRecord* second = &Item<CSyncTaskRecord>(*entry, 1);
    // The read-out's record order is not relied on, so the two records are told apart by subject.
    if (first->Subject == "Anruf") std::swap(first, second);
    EXPECT_STREQ("Steuererkl\xe4rung", first->Subject);
    // The trailing CRLF of the body is gone in the record.
    EXPECT_STREQ("Belege sammeln", first->Body);
    EXPECT_TRUE(PlainFileTime(2025, 3, 21) == first->DueTime);
    EXPECT_TRUE(PlainFileTime(2025, 3, 14) == first->StartTime);
    EXPECT_EQ(1, first->Complete);
    EXPECT_EQ(0, first->ReminderSet);
    EXPECT_EQ(0u, first->ReminderTime.dwHighDateTime);
    EXPECT_EQ(1, first->Importance);
    // The stored checksum equals CalcCRC of the record's own values.
    EXPECT_EQ(first->CalcCRC(), first->Checksum);
    EXPECT_FALSE(first->ServerID.IsEmpty());

    EXPECT_EQ(1, second->ReminderSet);
    FILETIME reminder;
    // The expected reminder is the same seconds value converted with SecondsToFileTime.
    SecondsToFileTime(reminder, 1741939200);
    EXPECT_TRUE(reminder == second->ReminderTime);
    EXPECT_EQ(0, second->Complete);
    EXPECT_EQ(0u, second->DueTime.dwHighDateTime);  // no due date: left 0
}

TEST_F(ServerReadOut, AppointmentsKeepTheirTimesAndMapShowAsAttendeesAndRecurrence)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    ComRef<CalendarItem> meeting = NewItem<CalendarItem>(calendar.Get(), KnCalendarItem, IID_CalendarItem);
    ASSERT_EQ(S_OK, meeting->put_Subject(BString(L"Planung")));
    ASSERT_EQ(S_OK, meeting->put_Location(BString(L"Raum 3")));
    // Unlike task dates, appointment start and end keep their hour and minute.
    ASSERT_EQ(S_OK, meeting->put_StartTime(DateValue(MakeDate(2025, 5, 6, 17, 30))));
    ASSERT_EQ(S_OK, meeting->put_StopTime(DateValue(MakeDate(2025, 5, 6, 18, 45))));
    // Out of office is expected as BusyStatus 3, Private as Sensitivity 2, and the 15 reminder as
    // ReminderSet 1 with ReminderLead 15.
    ASSERT_EQ(S_OK, meeting->put_ShowAs(KnShowAsOutOfOffice));
    ASSERT_EQ(S_OK, meeting->put_Private(VARIANT_TRUE));
    ASSERT_EQ(S_OK, meeting->put_Reminder(15));
    ComRef<::Addresses> attendees;
    ASSERT_EQ(S_OK, meeting->get_Attendees(attendees.Out()));
    AddPerson(attendees.Get(), L"anna@example.org", L"Anna");
    ComRef<RecurrencePattern> pattern;
    ASSERT_EQ(S_OK, meeting->get_RecurrencePattern(pattern.Out()));
    // This monthly fixed pattern with instance 1 and DayOfWeek 8 is expected back as types 3/3,
    // Instance 2 and DayOfWeekMask 62.
    ASSERT_EQ(S_OK, pattern->put_RecurrenceType(KnRecursMonthly));
    ASSERT_EQ(S_OK, pattern->put_RecurrenceSubType(KnRecursFixed));
    ASSERT_EQ(S_OK, pattern->put_Instance(1));
    ASSERT_EQ(S_OK, pattern->put_DayOfWeek(8));
    ASSERT_EQ(S_OK, pattern->put_Interval(1));
    ASSERT_EQ(S_OK, pattern->put_NoEndDate(VARIANT_TRUE));
    Save(meeting.Get());

    ArchiveEntry* entry = AddEntry(Dates, ArchiveID(calendar.Get()));
    ASSERT_EQ(1, ReadOutCalendar(ProcessRun()));
    ASSERT_EQ(1, entry->ServerItems.GetSize());
    const CSyncCalendarRecord& r = Item<CSyncCalendarRecord>(*entry, 0);
    EXPECT_STREQ("Planung", r.Subject);
    EXPECT_STREQ("Raum 3", r.Location);
    EXPECT_TRUE(PlainFileTime(2025, 5, 6, 17, 30) == r.StartTime);
    EXPECT_TRUE(PlainFileTime(2025, 5, 6, 18, 45) == r.EndTime);
    EXPECT_EQ(3, r.BusyStatus);
    EXPECT_EQ(2, r.Sensitivity);
    EXPECT_EQ(0, r.AllDayEvent);
    EXPECT_EQ(1, r.ReminderSet);
    EXPECT_EQ(15, r.ReminderLead);
    // Attendees use the same "type;address;name;" layout as mail recipients.
    EXPECT_STREQ("1;anna@example.org;Anna;", r.AttendeeText);
    EXPECT_EQ(1, r.IsRecurring);
    EXPECT_EQ(3, r.RecurrenceType);
    EXPECT_EQ(3, r.DeviceRecurrenceType);
    EXPECT_EQ(2, r.Instance);
    EXPECT_EQ(62, r.DayOfWeekMask);
    EXPECT_EQ(1, r.NoEndDate);
    EXPECT_EQ(r.CalcCRC(), r.Checksum);
}

TEST_F(ServerReadOut, RecurrenceKindsAndShowAsValuesAreMappedByTheirTables)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    // Each row gives the pattern's input values, then the record values expected. A zero input is
    // not set on the pattern at all.
    const struct {
        const wchar_t* subject;
        KnRecurrenceType type;
        KnRecurrenceSubType subType;
        long dayOfWeek, dayOfWeekMask, interval, dayOfMonth, monthOfYear;
        KnShowAsType showAs;
        // expected
        LONG recurrenceType, deviceType, mask, expectedInterval, expectedDay, expectedMonth, busy;
    } cases[] = {
        {L"daily", KnRecursDaily, KnRecursVariable, 0, 0, 3, 0, 0, KnShowAsBusy, 0, 0, 0, 3, 0, 0, 2},
        {L"workdays", KnRecursDaily, KnRecursFixed, 0, 62, 0, 0, 0, KnShowAsFree, 0, 7, 62, 0, 0, 0, 0},
        {L"weekly", KnRecursWeekly, KnRecursVariable, 0, 34, 2, 0, 0, KnShowAsTentative, 1, 1, 34, 2, 0, 0, 1},
        {L"monthly", KnRecursMonthly, KnRecursVariable, 0, 0, 1, 15, 0, KnShowAsBusy, 2, 2, 0, 1, 15, 0, 2},
        // A yearly series recurs every year: interval 1, as the handheld counts it.
        {L"yearly", KnRecursYearly, KnRecursVariable, 0, 0, 0, 24, 11, KnShowAsBusy, 5, 5, 0, 1, 24, 12, 2},
        {L"yearly weekday", KnRecursYearly, KnRecursFixed, 8, 0, 0, 0, 2, KnShowAsBusy, 6, 6, 0, 1, 0, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.subject).GetString());
        ComRef<CalendarItem> item = NewItem<CalendarItem>(calendar.Get(), KnCalendarItem, IID_CalendarItem);
        ASSERT_EQ(S_OK, item->put_Subject(BString(c.subject)));
        ASSERT_EQ(S_OK, item->put_StartTime(DateValue(MakeDate(2025, 1, 6, 8, 0))));
        ASSERT_EQ(S_OK, item->put_StopTime(DateValue(MakeDate(2025, 1, 6, 9, 0))));
        ASSERT_EQ(S_OK, item->put_ShowAs(c.showAs));
        ComRef<RecurrencePattern> p;
        ASSERT_EQ(S_OK, item->get_RecurrencePattern(p.Out()));
        ASSERT_EQ(S_OK, p->put_RecurrenceType(c.type));
        ASSERT_EQ(S_OK, p->put_RecurrenceSubType(c.subType));
        // Only the non-zero inputs are set, so each kind gets the fields the table gives it and
        // nothing else.
        if (c.dayOfWeekMask) {
            ASSERT_EQ(S_OK, p->put_DayOfWeekMask(c.dayOfWeekMask));
        }
        if (c.dayOfWeek) {
            ASSERT_EQ(S_OK, p->put_DayOfWeek(c.dayOfWeek));
        }
        if (c.dayOfMonth) {
            ASSERT_EQ(S_OK, p->put_DayOfMonth(c.dayOfMonth));
        }
        if (c.monthOfYear) {
            ASSERT_EQ(S_OK, p->put_MonthOfYear(c.monthOfYear));
        }
        if (c.interval) {
            ASSERT_EQ(S_OK, p->put_Interval(c.interval));
        }
        // Every pattern ends 2026-01-06 08:00. Each record must carry NoEndDate 0 and exactly that
        // date.
        ASSERT_EQ(S_OK, p->put_EndDate(DateValue(MakeDate(2026, 1, 6, 8, 0))));
        Save(item.Get());
    }
    ArchiveEntry* entry = AddEntry(Dates, ArchiveID(calendar.Get()));
    ASSERT_EQ(1, ReadOutCalendar(ProcessRun()));
    // One record per saved item, all read from the single calendar entry.
    ASSERT_EQ(static_cast<INT_PTR>(std::size(cases)), entry->ServerItems.GetSize());
    for (const auto& c : cases) {
        SCOPED_TRACE(CString(c.subject).GetString());
        // Records are matched by subject, which is distinct per row, since their order is not
        // relied on.
        const CSyncCalendarRecord* found = nullptr;
        for (INT_PTR i = 0; i < entry->ServerItems.GetSize(); i++)
            if (Item<CSyncCalendarRecord>(*entry, i).Subject == CString(c.subject)) found = &Item<CSyncCalendarRecord>(*entry, i);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(1, found->IsRecurring);
        EXPECT_EQ(c.recurrenceType, found->RecurrenceType);
        EXPECT_EQ(c.deviceType, found->DeviceRecurrenceType);
        EXPECT_EQ(c.mask, found->DayOfWeekMask);
        EXPECT_EQ(c.expectedInterval, found->Interval);
        EXPECT_EQ(c.expectedDay, found->DayOfMonth);
        EXPECT_EQ(c.expectedMonth, found->MonthOfYear);
        EXPECT_EQ(c.busy, found->BusyStatus);
        EXPECT_EQ(0, found->NoEndDate);
        EXPECT_TRUE(PlainFileTime(2026, 1, 6, 8, 0) == found->PatternEndDate);
    }
}

// A transient server error must not look like an emptied archive: the entry is left out of the run,
// keeps its ID records and sends no deletions, while the other entries of the group go on.
TEST_F(ServerReadOut, AnArchiveThatCannotBeReadIsLeftOutNotEmptied)
{
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    ArchiveEntry* readable = AddEntry(Tasks, ArchiveID(todo.Get()));
    // The readable entry holds an ID record for an item the server does not have. The read-out
    // turns it into one record marked Deleted.
    AddID(*readable, "\\gone\\task", 7, 99);
    // A path below an existing archive that does not exist on the server makes the entry
    // unreadable.
    ArchiveEntry* broken = AddEntry(Tasks, ArchiveID(todo.Get()) + "\\verschwunden");
    AddID(*broken, "\\x\\1", 8, 11);
    AddID(*broken, "\\x\\2", 9, 12);

    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    ArchiveEntry* brokenMail = AddEntry(Mail, ArchiveID(inbox.Get()) + "\\verschwunden", 1);
    AddID(*brokenMail, "\\m\\1", 0, 0, "{MAIL}");
    EnableMail();

    // Both read-outs still return 1, although one entry in each cannot be read.
    ASSERT_EQ(1, ReadOutTasks(ProcessRun()));
    ASSERT_EQ(1, ReadOutEmails(ProcessRun()));
    EXPECT_FALSE(readable->Skipped);
    ASSERT_EQ(1, readable->ServerItems.GetSize());
    EXPECT_EQ(1, Item<CSyncTaskRecord>(*readable, 0).Deleted);
    for (ArchiveEntry* e : {broken, brokenMail}) {
        EXPECT_TRUE(e->Skipped);
        EXPECT_EQ(0, e->ServerItems.GetSize());
    }
    // The unreadable entries keep every ID record they had: two and one.
    EXPECT_EQ(2, broken->IDList.GetSize());
    EXPECT_EQ(1, brokenMail->IDList.GetSize());
    // An unreadable archive does not set ErrorFlag.
    EXPECT_EQ(0, ErrorFlag.load());
}

TEST_F(ServerReadOut, TheThreadRunsEveryReadOutAndSignalsItsEnd)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> contact = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, contact->put_LastName(BString(L"Meier")));
    Save(contact.Get());
    ArchiveEntry* contacts = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    // The outbox entry's ID record has no item on the server, so it is expected back as a deleted
    // CMailMessage.
    ArchiveEntry* jobs = AddEntry(Jobs, ArchiveID(Special(KnArchivePersonalOut).Get()));
    AddID(*jobs, "\\j\\1", 0, 0, "{JOB}");
    Jobs.IsGroupActive = true;

    // An auto-reset event, not yet signalled, for ReadOutThread to signal. The test waits up to 60
    // seconds for it and then for the thread.
    ReadOutDoneEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ReadOutThread, nullptr, 0, &id);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ReadOutDoneEvent, 60000));
    WaitForSingleObject(thread, 60000);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    // Exit code 1 is what this run's thread returns once all read-outs are done.
    EXPECT_EQ(1u, code);
    CloseHandle(thread);
    CloseHandle(ReadOutDoneEvent);
    // Cleared after closing, so no later code sees the closed handle.
    ReadOutDoneEvent = nullptr;

    // ProgressTotal is 1, the single contact in the address archive.
    EXPECT_EQ(1, ProgressTotal);
    ASSERT_EQ(1, contacts->ServerItems.GetSize());
    EXPECT_STREQ("Meier", Item<CSyncAddressRecord>(*contacts, 0).LastName);
    ASSERT_EQ(1, jobs->ServerItems.GetSize());
    EXPECT_STREQ("{JOB}", Item<CMailMessage>(*jobs, 0).DeviceEntryID);
    EXPECT_EQ(1, Item<CMailMessage>(*jobs, 0).Deleted);
}

TEST_F(ServerReadOut, JobReadOutNeedsAnActiveGroupWithAFirstEntry)
{
    Jobs.IsGroupActive = true;
    // An active group with no entry reads nothing.
    EXPECT_EQ(0, ReadOutJobs(ProcessRun()));
    AddEntry(Jobs, ArchiveID(Special(KnArchivePersonalOut).Get()));
    Jobs.IsGroupActive = false;
    // An entry in an inactive group reads nothing either; only both together give 1.
    EXPECT_EQ(0, ReadOutJobs(ProcessRun()));
    Jobs.IsGroupActive = true;
    EXPECT_EQ(1, ReadOutJobs(ProcessRun()));
}

} // namespace
