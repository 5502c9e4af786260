// The contact, task and appointment import on an emulated handheld: records built here as the
// desktop sends them, applied, and the outcome read back through the handheld's own store.
#include "common/settings_guards.h"
#include "handheld.h"
#include "pimimport.h"
#include "pimstore.h"
#include "poomsession.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each byte becomes one wide character, which keeps ASCII text unchanged.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A desktop record: tags and values in the link's byte order.
class Record {
public:
    // Every value is preceded by its 4-byte tag from Put, and all values are copied in host byte
    // order with no length prefix.
    Record& Long(DWORD tag, DWORD value) { return Put(tag).Raw(&value, 4); }
    Record& Byte(DWORD tag, BYTE value) { return Put(tag).Raw(&value, 1); }
    // The terminating zero byte is written too. The damaged-record test leaves it off to produce a
    // text that cannot be read whole.
    Record& Text(DWORD tag, const std::string& text) { return Put(tag).Raw(text.c_str(), text.size() + 1); }
    Record& Date(DWORD tag, WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0)
    {
        // Field order is year, month, day of week, day, hour, minute, second, millisecond. The day
        // of week is ignored by SystemTimeToFileTime, so 0 is harmless here.
        SYSTEMTIME st = {y, mo, 0, d, h, mi, 0, 0};
        FILETIME ft = {};
        SystemTimeToFileTime(&st, &ft);
        // The time goes on the wire as the 8-byte FILETIME.
        return Put(tag).Raw(&ft, 8);
    }
    Record& Put(DWORD tag) { return Raw(&tag, 4); }
    Record& Raw(const void* data, size_t size)
    {
        bytes.insert(bytes.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        return *this;
    }
    // The record as sent. Tests may append raw bytes after the fluent calls to damage its end.
    std::vector<BYTE> bytes;
};

Record ContactHead(DWORD oid, BYTE del = 0)
{
    // Every record kind opens with an OID, a desktop text and a deletion byte. In the tests below
    // an OID of 0 makes a new item, and a deletion byte of 1 deletes the item with that OID.
    return Record().Long(0x900001a0, oid).Text(0x400001b0, "desk-1").Byte(0x700001c0, del);
}
Record TaskHead(DWORD oid, BYTE del = 0)
{
    return Record().Long(0x90001000, oid).Text(0x40002000, "desk-2").Byte(0x7000e000, del);
}
Record AppointmentHead(DWORD oid, BYTE del = 0)
{
    return Record().Long(0x90010000, oid).Text(0x40020000, "desk-3").Byte(0x700d0000, del);
}

// Converts to the OLE automation date (a day count stored as a double) that the handheld store
// returns for date fields, so expectations can be compared with EXPECT_DOUBLE_EQ.
double Ole(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0)
{
    SYSTEMTIME st = {y, mo, 0, d, h, mi, 0, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Collects every answer the import sends back to the desktop, or refuses them all when `fail` is
// set.
class Answers : public ImportAnswerSink {
public:
    BOOL SendAnswer(const void* data, int size) override
    {
        // A refused answer records nothing, which stands in for a link that can no longer send.
        if (fail) return FALSE;
        sent.insert(sent.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        return TRUE;
    }
    // Reads the last four bytes sent as the answered OID.
    DWORD LastOid() const
    {
        // Fewer than four bytes sent leaves this marker value in place, so a missing answer is
        // never mistaken for the zero that deletions are answered with.
        DWORD oid = 0xdeadbeef;
        if (sent.size() >= 4) memcpy(&oid, &sent[sent.size() - 4], 4);
        return oid;
    }
    bool fail = false;
    std::vector<BYTE> sent;
};

// Each test gets its own handheld under a temporary folder. The import code finds that handheld
// through the directory environment variable.
class PimImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handheld lives in a subdirectory of the temporary folder, so the failed-logon style
        // tests can also point at a sibling that does not exist.
        dir = Wide(folder.Path()) + L"\\device";
        ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Create(dir, &device));
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, dir.c_str());
    }
    void TearDown() override
    {
        // Releasing a running session and clearing the variable keeps the next test from reaching
        // this test's folder, which is deleted with the fixture.
        if (IsPoomRunning()) ReleasePoom();
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, nullptr);
    }

    // Runs one importer and requires that it succeeds with exactly one 4-byte answer. It returns
    // the OID in that answer.
    DWORD Apply(BOOL (*import)(const BYTE*, DWORD, ImportAnswerSink&), const Record& r)
    {
        Answers answers;
        EXPECT_TRUE(import(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), answers));
        EXPECT_EQ(4u, answers.sent.size());
        return answers.LastOid();
    }
    // Appointment imports also take the handheld generation rules. The tests set the wm2003 and
    // wm2005 flags as opposites or both false.
    DWORD ApplyAppointment(const Record& r, bool wm2003, bool wm2005)
    {
        PimImportRules rules;
        rules.windowsMobile2003 = wm2003;
        rules.windowsMobile2005 = wm2005;
        Answers answers;
        EXPECT_TRUE(ProcessData_Calendar(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), answers, rules));
        EXPECT_EQ(4u, answers.sent.size());
        return answers.LastOid();
    }
    // Reads the item back through the handheld's own store. A missing OID fails the test and
    // returns a default item.
    handheld::Item Stored(DWORD oid)
    {
        handheld::Item item;
        EXPECT_EQ(handheld::Status::ok, handheld::PimStore(device).Get(oid, &item)) << "OID " << oid;
        return item;
    }
    size_t Count(handheld::ItemKind kind)
    {
        std::vector<uint32_t> oids;
        handheld::PimStore(device).List(kind, &oids);
        return oids.size();
    }

    // Declared before `device`, so the folder exists when the handheld is created and is destroyed
    // only after the handheld object.
    testsupport::TempFolder folder{"pimimport"};
    std::wstring dir;
    handheld::Handheld device;
};

TEST_F(PimImportTest, NewContactIsStoredWithEveryFieldAndAnsweredWithItsOid)
{
    struct Field {
        DWORD tag;
        const wchar_t* property;
    } fields[] = {
        {0x40000010, L"FileAs"}, {0x40000020, L"MiddleName"}, {0x40000030, L"CompanyName"},
        {0x40000040, L"FirstName"}, {0x40000050, L"LastName"}, {0x40000060, L"Title"},
        {0x40000070, L"Suffix"}, {0x40000080, L"BusinessAddressStreet"},
        {0x40000090, L"BusinessAddressPostalCode"}, {0x400000a0, L"BusinessAddressCity"},
        {0x400000b0, L"BusinessAddressCountry"}, {0x400000c0, L"BusinessAddressState"},
        {0x400000d0, L"BusinessTelephoneNumber"}, {0x400000e0, L"HomeTelephoneNumber"},
        {0x400000f0, L"MobileTelephoneNumber"}, {0x40000100, L"BusinessFaxNumber"},
        {0x40000110, L"HomeFaxNumber"}, {0x40000120, L"Email1Address"}, {0x40000130, L"Email2Address"},
        {0x40000150, L"PagerNumber"}, {0x40000160, L"WebPage"}, {0x40000190, L"Body"},
    };
    Record r = ContactHead(0);
    // Each field carries "v" and its tag in decimal, so any field written to the wrong property
    // shows as a mismatch.
    for (const Field& f : fields) r.Text(f.tag, "v" + std::to_string(f.tag));
    DWORD oid = Apply(ProcessData_Address, r);
    ASSERT_NE(0u, oid);
    handheld::Item item = Stored(oid);
    EXPECT_EQ(handheld::ItemKind::contact, item.kind);
    for (const Field& f : fields)
        EXPECT_EQ(L"v" + std::to_wstring(f.tag), item.fields.Text(f.property)) << f.tag;

    // The same OID updates that contact; an empty text clears its field.
    EXPECT_EQ(oid, Apply(ProcessData_Address, ContactHead(oid).Text(0x40000040, "").Text(0x40000050, "Neu")));
    item = Stored(oid);
    EXPECT_EQ(L"", item.fields.Text(L"FirstName"));
    EXPECT_EQ(L"Neu", item.fields.Text(L"LastName"));
    // The untouched company name keeps its first value: 0x40000030 is 1073741872 in decimal, the
    // "v"-prefixed text written at creation.
    EXPECT_EQ(L"v1073741872", item.fields.Text(L"CompanyName"));
    EXPECT_EQ(1u, Count(handheld::ItemKind::contact));
}

TEST_F(PimImportTest, ContactWhoseOidIsGoneIsCreatedAnew)
{
    DWORD oid = Apply(ProcessData_Address, ContactHead(0).Text(0x40000050, "Old"));
    // A deletion is answered with OID 0.
    ASSERT_EQ(0u, Apply(ProcessData_Address, ContactHead(oid, 1)));
    EXPECT_EQ(0u, Count(handheld::ItemKind::contact));
    // The update names an OID that was deleted, so the importer makes a new contact with its own
    // OID instead of failing.
    DWORD again = Apply(ProcessData_Address, ContactHead(oid).Text(0x40000050, "Back"));
    EXPECT_NE(0u, again);
    EXPECT_NE(oid, again);
    EXPECT_EQ(L"Back", Stored(again).fields.Text(L"LastName"));
}

TEST_F(PimImportTest, DeletionsAreAnsweredZeroAndLeaveNothingBehind)
{
    DWORD task = Apply(ProcessData_Task, TaskHead(0).Text(0x40003000, "t"));
    DWORD contact = Apply(ProcessData_Address, ContactHead(0).Text(0x40000050, "c"));
    EXPECT_EQ(0u, Apply(ProcessData_Task, TaskHead(task, 1)));
    EXPECT_EQ(0u, Apply(ProcessData_Address, ContactHead(contact, 1)));
    // An OID the handheld no longer has: nothing is left behind either.
    EXPECT_EQ(0u, Apply(ProcessData_Task, TaskHead(99999, 1)));
    EXPECT_EQ(0u, ApplyAppointment(AppointmentHead(99999, 1), false, false));
    EXPECT_EQ(0u, Count(handheld::ItemKind::task));
    EXPECT_EQ(0u, Count(handheld::ItemKind::contact));
    EXPECT_EQ(0u, Count(handheld::ItemKind::appointment));
}

TEST_F(PimImportTest, BirthdayIsSetFromReadableTextAndOtherwiseKept)
{
    DATE birthday = Ole(1980, 5, 17);
    BSTR text = nullptr;
    // The date is formatted with the user locale and date only, so the expected text is exactly
    // what ParseDateText must read back.
    ASSERT_EQ(S_OK, VarBstrFromDate(birthday, LOCALE_USER_DEFAULT, VAR_DATEVALUEONLY, &text));
    std::wstring wide = text;
    SysFreeString(text);
    EXPECT_DOUBLE_EQ(birthday, ParseDateText(wide));
    // Text the locale cannot parse yields 0.0, which the importer takes as no date.
    EXPECT_EQ(0.0, ParseDateText(L"no date at all"));

    DWORD oid = Apply(ProcessData_Address, ContactHead(0).Text(0x40000170, std::string(wide.begin(), wide.end())));
    EXPECT_DOUBLE_EQ(birthday, Stored(oid).fields.Date(L"Birthday"));
    // Neither an empty text nor one the locale cannot read may wipe the birthday.
    for (const char* unreadable : {"", "no date at all"}) {
        // SCOPED_TRACE adds the current text to any failure message from this loop pass.
        SCOPED_TRACE(unreadable);
        EXPECT_EQ(oid, Apply(ProcessData_Address, ContactHead(oid).Text(0x40000170, unreadable)));
        EXPECT_DOUBLE_EQ(birthday, Stored(oid).fields.Date(L"Birthday"));
    }
}

TEST_F(PimImportTest, TaskFieldsAndReminderNeedAnAppliedStart)
{
    // A fresh task with start, due and reminder times and three numbers, which the expectations
    // below tie to ReminderSet, Importance and Complete.
    DWORD oid = Apply(ProcessData_Task, TaskHead(0)
                                            .Text(0x40003000, "Subject")
                                            .Text(0x40004000, "Body")
                                            .Date(0x50007000, 2026, 3, 1)
                                            .Date(0x50008000, 2026, 3, 5)
                                            .Date(0x50006000, 2026, 3, 2, 9, 30)
                                            .Long(0x90005000, 7)
                                            .Long(0x9000a000, 2)
                                            .Long(0x9000b000, 1));
    handheld::Item item = Stored(oid);
    EXPECT_EQ(L"Subject", item.fields.Text(L"Subject"));
    EXPECT_EQ(L"Body", item.fields.Text(L"Body"));
    EXPECT_DOUBLE_EQ(Ole(2026, 3, 1), item.fields.Date(L"StartDate"));
    EXPECT_DOUBLE_EQ(Ole(2026, 3, 5), item.fields.Date(L"DueDate"));
    EXPECT_DOUBLE_EQ(Ole(2026, 3, 2, 9, 30), item.fields.Date(L"ReminderTime"));
    EXPECT_TRUE(item.fields.Bool(L"ReminderSet"));
    EXPECT_EQ(2, item.fields.Number(L"Importance"));
    EXPECT_TRUE(item.fields.Bool(L"Complete"));

    // A start before 1971 is not applied, and with it neither reminder time nor a reminder set to
    // true; a reminder set to 0 is.
    Apply(ProcessData_Task, TaskHead(oid).Date(0x50007000, 1970, 6, 1).Date(0x50006000, 2027, 1, 1).Long(0x90005000, 1).Long(0x9000b000, 2));
    // The second record's start date lies before 1971. StartDate and ReminderTime therefore keep
    // the first record's values, and the reminder flag of 1 is dropped with them.
    item = Stored(oid);
    EXPECT_DOUBLE_EQ(Ole(2026, 3, 1), item.fields.Date(L"StartDate"));
    EXPECT_DOUBLE_EQ(Ole(2026, 3, 2, 9, 30), item.fields.Date(L"ReminderTime"));
    // Complete does change, because it does not depend on the start.
    EXPECT_FALSE(item.fields.Bool(L"Complete"));
    // A reminder flag of 0 clears ReminderSet even though this record carries no start at all.
    Apply(ProcessData_Task, TaskHead(oid).Long(0x90005000, 0));
    EXPECT_FALSE(Stored(oid).fields.Bool(L"ReminderSet"));
}

TEST_F(PimImportTest, AllDayEndFollowsTheHandheldGeneration)
{
    struct Case {
        bool wm2005;
        double end;
    } cases[] = {{true, Ole(2026, 4, 11)}, {false, Ole(2026, 4, 10, 14, 30)}};
    // The same all-day appointment on 10 April, ending 14:30, is sent once under each handheld
    // generation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wm2005);
        // For wm2005 the stored end becomes midnight starting 11 April, the next day. Otherwise
        // the sent end is stored unchanged.
        DWORD oid = ApplyAppointment(AppointmentHead(0)
                                         .Text(0x40030000, "Away")
                                         .Text(0x40090000, "Room")
                                         .Text(0x400a0000, "Cat")
                                         .Long(0x900e0000, 1)
                                         .Date(0x50070000, 2026, 4, 10)
                                         .Date(0x50080000, 2026, 4, 10, 14, 30)
                                         .Long(0x90060000, 30)
                                         .Long(0x900b0000, 3)
                                         .Long(0x900c0000, 2)
                                         .Long(0x90050000, 1),
                                     !c.wm2005, c.wm2005);
        handheld::Item item = Stored(oid);
        EXPECT_DOUBLE_EQ(c.end, item.fields.Date(L"End"));
        EXPECT_TRUE(item.fields.Bool(L"AllDayEvent"));
        EXPECT_EQ(L"Room", item.fields.Text(L"Location"));
        EXPECT_EQ(L"Cat", item.fields.Text(L"Categories"));
        EXPECT_EQ(30, item.fields.Number(L"ReminderMinutesBeforeStart"));
        EXPECT_EQ(3, item.fields.Number(L"BusyStatus"));
        EXPECT_EQ(2, item.fields.Number(L"Sensitivity"));
        EXPECT_TRUE(item.fields.Bool(L"ReminderSet"));
    }
}

// A long single appointment the 2003 handheld does not keep must not be answered as if it were
// stored; a recurring one of the same length is kept.
TEST_F(PimImportTest, LongSingleAppointmentOnOldHandheldIsNotStoredAndAnsweredZero)
{
    // 1 January to 10 February 2026 spans forty days, which the wm2003 rule does not store as a
    // single appointment.
    auto forty = [] { return AppointmentHead(0).Date(0x50070000, 2026, 1, 1).Date(0x50080000, 2026, 2, 10); };
    // Nothing is created, and the answer is 0 so the desktop does not record an item that is not
    // there.
    EXPECT_EQ(0u, ApplyAppointment(forty(), true, false));
    EXPECT_EQ(0u, Count(handheld::ItemKind::appointment));
    // The same span with recurrence fields is stored and flagged as recurring.
    DWORD recurring = ApplyAppointment(forty().Long(0x900f0000, 1).Long(0x90700000, 0).Long(0x90500000, 2), true, false);
    EXPECT_NE(0u, recurring);
    EXPECT_TRUE(Stored(recurring).recurring);
    // Under wm2005 the single forty-day appointment is stored.
    EXPECT_NE(0u, ApplyAppointment(forty(), false, true));
}

TEST_F(PimImportTest, AttendeeTextReplacesTheAttendees)
{
    // Attendees come as groups of three semicolon-ended fields. The third field of each group is
    // the display name, and the group's second field becomes the address.
    DWORD oid = ApplyAppointment(AppointmentHead(0).Text(0x40100000, "1;a@x;A;1;b@x;B;1;c@x;C;1;d@x;D;"), false, false);
    ASSERT_EQ(4u, Stored(oid).recipients.size());
    // The incomplete third attendee ends the list; one without address gets a name only.
    ApplyAppointment(AppointmentHead(oid).Text(0x40100000, "1;e@x;E;1;;F;1;g@x"), false, false);
    // In "1;g@x" the third group has no name field, so parsing stops after two attendees. The
    // attendees already stored are all replaced by these two.
    handheld::Item item = Stored(oid);
    ASSERT_EQ(2u, item.recipients.size());
    EXPECT_EQ(L"E", item.recipients[0].name);
    EXPECT_EQ(L"e@x", item.recipients[0].address);
    EXPECT_EQ(L"F", item.recipients[1].name);
    EXPECT_EQ(L"", item.recipients[1].address);
}

TEST_F(PimImportTest, RecurrencePatternIsWrittenByTypeAndClearedWhenNoLongerRecurring)
{
    // Every case sends the same pattern values and differs only in the type field.
    auto base = [](DWORD oid, DWORD type) {
        return AppointmentHead(oid)
            .Date(0x50070000, 2026, 5, 4, 10)
            .Date(0x50080000, 2026, 5, 4, 11)
            .Long(0x900f0000, 1)
            .Long(0x90700000, type)
            .Long(0x90500000, 2)
            .Long(0x90300000, 0x22)
            .Long(0x90100000, 4)
            .Long(0x90400000, 5)
            .Long(0x90600000, 3);
    };
    // Expected stored pattern per sent type. Types 5 and 6 store an interval of 1 instead of the
    // sent 2, and type 7 is stored as type 1 with interval 1. Each type keeps only its own mask,
    // day, month and instance fields, and the rest read 0.
    struct Case {
        DWORD type;
        int storedType, interval, mask, dayOfMonth, monthOfYear, instance;
    } cases[] = {
        {0, 0, 2, 0, 0, 0, 0},
        {1, 1, 2, 0x22, 0, 0, 0},
        {2, 2, 2, 0, 4, 0, 0},
        {3, 3, 2, 0x22, 0, 0, 3},
        {5, 5, 1, 0, 4, 5, 0},
        {6, 6, 1, 0x22, 0, 5, 3},
        {7, 1, 1, 0x22, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each pass creates a new appointment. The added end flag of 1 is expected to give
        // NoEndDate for every type.
        DWORD oid = ApplyAppointment(base(0, c.type).Long(0x90900000, 1), false, false);
        handheld::Item item = Stored(oid);
        ASSERT_TRUE(item.recurring);
        EXPECT_EQ(c.storedType, item.recurrence.Number(L"RecurrenceType"));
        EXPECT_EQ(c.interval, item.recurrence.Number(L"Interval"));
        EXPECT_EQ(c.mask, item.recurrence.Number(L"DayOfWeekMask"));
        EXPECT_EQ(c.dayOfMonth, item.recurrence.Number(L"DayOfMonth"));
        EXPECT_EQ(c.monthOfYear, item.recurrence.Number(L"MonthOfYear"));
        EXPECT_EQ(c.instance, item.recurrence.Number(L"Instance"));
        EXPECT_TRUE(item.recurrence.Bool(L"NoEndDate"));
    }

    // Type 4 writes no pattern fields, but its end setting still is.
    DWORD oid = ApplyAppointment(base(0, 4).Long(0x90900000, 0).Date(0x50800000, 2026, 12, 31), false, false);
    // With the end flag 0 and an end date sent, the pattern end date is stored even for type 4.
    handheld::Item item = Stored(oid);
    EXPECT_FALSE(item.recurrence.Bool(L"NoEndDate"));
    EXPECT_DOUBLE_EQ(Ole(2026, 12, 31), item.recurrence.Date(L"PatternEndDate"));

    // A record that says the appointment no longer recurs removes the pattern it had.
    oid = ApplyAppointment(base(0, 1), false, false);
    ASSERT_TRUE(Stored(oid).recurring);
    // Sending 0 in the recurrence flag for the same OID keeps the appointment but drops its
    // pattern.
    EXPECT_EQ(oid, ApplyAppointment(AppointmentHead(oid).Long(0x900f0000, 0), false, false));
    EXPECT_FALSE(Stored(oid).recurring);
}

// Damaged records from the peer: a record that cannot be read whole is neither applied nor
// answered, whatever came before the damage, and the handheld's items stay as they were.
TEST_F(PimImportTest, DamagedRecordsApplyNothingAndAreNotAnswered)
{
    // One stored contact that every damaged case below must leave unchanged.
    DWORD kept = Apply(ProcessData_Address, ContactHead(0).Text(0x40000050, "Kept"));
    ASSERT_NE(0u, kept);
    handheld::Item before = Stored(kept);

    Record textCut = ContactHead(kept).Text(0x40000050, "Changed");
    // The text bytes end with the record, with no terminating zero.
    textCut.Put(0x40000040).Raw("NoZero", 6);
    Record numberCut = TaskHead(0).Text(0x40003000, "New");
    // One byte stands where a 4-byte number belongs.
    numberCut.Put(0x9000a000).Raw("\x02", 1);
    Record dateCut = AppointmentHead(0).Text(0x40030000, "New");
    // Three bytes stand where an 8-byte time belongs.
    dateCut.Put(0x50070000).Raw("\x01\x02\x03", 3);
    Record headCut;
    // Only one byte of the OID follows the first tag.
    headCut.Put(0x900001a0).Raw("\x05", 1);
    Record tagCut = ContactHead(kept).Text(0x40000050, "Changed");
    // Two bytes of a 4-byte tag.
    tagCut.Raw("\x10\x00", 2);
    Record noKind = ContactHead(kept).Text(0x40000050, "Changed");
    // A whole tag with no value bytes after it.
    noKind.Put(0x12345678);
    // A task record under the contact's kind: every field whole, none of them a contact's.
    Record swapped = TaskHead(0).Text(0x40003000, "Task");
    Record random;
    // A fixed linear congruential sequence gives the same 64 bytes on every run, so a failure can
    // be reproduced.
    DWORD seed = 12345;
    for (int i = 0; i < 64; i++) {
        seed = seed * 1103515245 + 12345;
        BYTE byte = static_cast<BYTE>(seed >> 16);
        random.Raw(&byte, 1);
    }

    typedef BOOL (*Import)(const BYTE*, DWORD, ImportAnswerSink&);
    struct Case {
        const char* what;
        Import import;
        // A null import selects the calendar importer with default rules, whose signature differs.
        // A null record means a null pointer with size 0.
        const Record* record;
    } cases[] = {
        {"a text without its zero byte", ProcessData_Address, &textCut},
        {"a number cut off", ProcessData_Task, &numberCut},
        {"a time cut off", nullptr, &dateCut},
        {"a head cut off in its OID", ProcessData_Address, &headCut},
        {"a tag cut off", ProcessData_Address, &tagCut},
        {"a tag of no value kind", ProcessData_Address, &noKind},
        {"a record of another kind", ProcessData_Address, &swapped},
        {"random bytes", ProcessData_Task, &random},
        {"no bytes", ProcessData_Address, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answers answers;
        // The "no bytes" case passes a null pointer with size 0, so an empty record is read from
        // no buffer at all.
        const BYTE* bytes = c.record ? c.record->bytes.data() : nullptr;
        DWORD size = c.record ? static_cast<DWORD>(c.record->bytes.size()) : 0;
        if (c.import) {
            EXPECT_FALSE(c.import(bytes, size, answers));
        } else {
            EXPECT_FALSE(ProcessData_Calendar(bytes, size, answers, PimImportRules()));
        }
        // A rejected record sends no answer at all, not even an OID of 0.
        EXPECT_TRUE(answers.sent.empty());
        // These counts are checked after every case. Damage cannot create a task or appointment,
        // and cannot delete or change the kept contact, even when the whole fields before the
        // damage were readable.
        EXPECT_EQ(1u, Count(handheld::ItemKind::contact));
        EXPECT_EQ(0u, Count(handheld::ItemKind::task));
        EXPECT_EQ(0u, Count(handheld::ItemKind::appointment));
        EXPECT_EQ(before.fields.Text(L"LastName"), Stored(kept).fields.Text(L"LastName"));
    }
}

TEST_F(PimImportTest, UnsentAnswerOrMissingHandheldFailsTheRecord)
{
    // A sink that refuses every answer makes the import report failure, both for a contact
    // creation and for a task deletion.
    Answers closed;
    closed.fail = true;
    Record r = ContactHead(0).Text(0x40000050, "x");
    EXPECT_FALSE(ProcessData_Address(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), closed));
    Record t = TaskHead(0, 1);
    EXPECT_FALSE(ProcessData_Task(t.bytes.data(), static_cast<DWORD>(t.bytes.size()), closed));
    // Ends the session so that the next import must reach the handheld again, with no directory
    // variable set to find it by.
    ReleasePoom();

    SetEnvironmentVariableW(handheld::kHandheldDirVariable, nullptr);
    Answers answers;
    EXPECT_FALSE(ProcessData_Address(r.bytes.data(), static_cast<DWORD>(r.bytes.size()), answers));
    // When the handheld cannot be reached, nothing is answered.
    EXPECT_TRUE(answers.sent.empty());
}

} // namespace
