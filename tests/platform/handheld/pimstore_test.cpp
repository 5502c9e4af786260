// Contacts, tasks and appointments: OIDs, defaults, fields by their schema, recurrence and
// attendees, and deletion.
#include "dates.h"
#include "pimstore.h"
#include "support.h"

using namespace handheld;
using hhtest::HandheldTest;

// Fixture over the device that HandheldTest::SetUp makes fresh for each test; the tests reach the
// contact, task and appointment store only through Pim().
class PimStoreTest : public HandheldTest {
protected:
    // Builds a new PimStore on each call, so what one call saved is read back through a separate
    // object rather than through one object's own state.
    PimStore Pim() const { return PimStore(device); }
};

TEST_F(PimStoreTest, UnsetFieldsReadAsTheirDefaults)
{
    Item contact = Item::New(ItemKind::contact);
    EXPECT_EQ(L"", contact.fields.Text(L"FirstName"));
    EXPECT_EQ(kNoDate, contact.fields.Date(L"Birthday"));
    Item task = Item::New(ItemKind::task);
    // Unset fields read as their schema defaults: 1 for a task's Importance, 2 for an
    // appointment's BusyStatus, kNoDate for dates and an empty string for text.
    EXPECT_EQ(1, task.fields.Number(L"Importance"));
    EXPECT_FALSE(task.fields.Bool(L"Complete"));
    EXPECT_EQ(kNoDate, task.fields.Date(L"DueDate"));
    Item appointment = Item::New(ItemKind::appointment);
    EXPECT_EQ(2, appointment.fields.Number(L"BusyStatus"));
    EXPECT_EQ(kNoDate, appointment.fields.Date(L"Start"));
    EXPECT_FALSE(appointment.recurring);
    EXPECT_TRUE(appointment.recurrence.Bool(L"NoEndDate"));
    // After a save and a reload, the unset StartDate still reads as kNoDate and IsSet stays false,
    // so saving does not store defaults as explicit values.
    ASSERT_EQ(Status::ok, Pim().Save(task));
    Item back;
    ASSERT_EQ(Status::ok, Pim().Get(task.oid, &back));
    EXPECT_EQ(kNoDate, back.fields.Date(L"StartDate"));
    EXPECT_FALSE(back.fields.IsSet(L"StartDate"));
}

TEST_F(PimStoreTest, FieldsOutsideTheSchemaAreRefused)
{
    Item contact = Item::New(ItemKind::contact);
    // Each case holds the result of its setter, which runs when the array is built, so every
    // refused call has already been made before the loop checks them.
    const struct {
        const char* label;
        bool ok;
    } cases[] = {
        {"unknown name", contact.fields.SetText(L"Nickname", L"x")},
        {"name of another kind", contact.fields.SetText(L"Subject", L"x")},
        {"wrong type", contact.fields.SetNumber(L"FirstName", 1)},
        {"date as text", contact.fields.SetText(L"Birthday", L"1.1.2000")},
        {"case differs", contact.fields.SetText(L"firstname", L"x")},
    };
    for (const auto& c : cases) EXPECT_FALSE(c.ok) << c.label;
    // None of the refused calls left a value behind, not even the wrongly typed FirstName; the
    // right name with the right type is then accepted.
    EXPECT_FALSE(contact.fields.IsSet(L"FirstName"));
    EXPECT_TRUE(contact.fields.SetText(L"FirstName", L"Anna"));
}

TEST_F(PimStoreTest, OidsAreGivenOnFirstSaveAndNeverAgain)
{
    // Items of two kinds saved in turn get rising OIDs from one counter shared by every kind, and
    // the first is above zero.
    Item a = Item::New(ItemKind::contact), t = Item::New(ItemKind::task), b = Item::New(ItemKind::contact);
    ASSERT_EQ(Status::ok, Pim().Save(a));
    ASSERT_EQ(Status::ok, Pim().Save(t));
    ASSERT_EQ(Status::ok, Pim().Save(b));
    EXPECT_NE(0u, a.oid);
    EXPECT_LT(a.oid, t.oid);
    EXPECT_LT(t.oid, b.oid);
    uint32_t first = a.oid;
    a.fields.SetText(L"LastName", L"Berger");
    // Saving an item that already has an OID keeps that OID.
    ASSERT_EQ(Status::ok, Pim().Save(a));
    EXPECT_EQ(first, a.oid);

    ASSERT_EQ(Status::ok, Pim().Delete(b.oid));
    // A second delete of the same OID reports notFound rather than ok.
    EXPECT_EQ(Status::notFound, Pim().Delete(b.oid));
    Item gone;
    EXPECT_EQ(Status::notFound, Pim().Get(b.oid, &gone));
    // Saving an item deleted meanwhile does not bring it back under its old OID.
    b.fields.SetText(L"LastName", L"Late");
    EXPECT_EQ(Status::notFound, Pim().Save(b));
    Item c = Item::New(ItemKind::contact);
    ASSERT_EQ(Status::ok, Pim().Save(c));
    // The new contact's OID is above the deleted one, so an OID is not handed out again after its
    // item is deleted.
    EXPECT_GT(c.oid, b.oid);

    std::vector<uint32_t> contacts, tasks;
    ASSERT_EQ(Status::ok, Pim().List(ItemKind::contact, &contacts));
    ASSERT_EQ(Status::ok, Pim().List(ItemKind::task, &tasks));
    // List gives each kind's OIDs in ascending order and leaves out the deleted b; a kind with no
    // items gives an empty list with ok.
    EXPECT_EQ((std::vector<uint32_t>{a.oid, c.oid}), contacts);
    EXPECT_EQ((std::vector<uint32_t>{t.oid}), tasks);
    std::vector<uint32_t> none;
    ASSERT_EQ(Status::ok, Pim().List(ItemKind::appointment, &none));
    EXPECT_TRUE(none.empty());
}

TEST_F(PimStoreTest, GetFindsAnItemOfAnyKindByOid)
{
    Item t = Item::New(ItemKind::task);
    t.fields.SetText(L"Subject", L"Renew passport");
    ASSERT_EQ(Status::ok, Pim().Save(t));
    Item back;
    ASSERT_EQ(Status::ok, Pim().Get(t.oid, &back));
    EXPECT_EQ(ItemKind::task, back.kind);
    EXPECT_EQ(L"Renew passport", back.fields.Text(L"Subject"));
    // OID 0 is never handed out, and t.oid + 100 lies beyond every OID given so far, so both
    // lookups find nothing.
    EXPECT_EQ(Status::notFound, Pim().Get(0, &back));
    EXPECT_EQ(Status::notFound, Pim().Get(t.oid + 100, &back));
}

TEST_F(PimStoreTest, AppointmentWithRecurrenceAndAttendeesComesBack)
{
    CalendarTime start = {2024, 3, 4, 9, 0, 0}, end = {2024, 3, 4, 9, 30, 0}, until = {2024, 6, 26, 0, 0, 0};
    Item a = Item::New(ItemKind::appointment);
    // The euro sign checks that text outside ASCII survives the round trip.
    a.fields.SetText(L"Subject", L"Team meeting \u20AC");
    a.fields.SetDate(L"Start", OleDateFrom(start));
    a.fields.SetDate(L"End", OleDateFrom(end) + 1e-9); // an odd fraction comes back to the bit
    a.fields.SetBool(L"AllDayEvent", false);
    a.fields.SetNumber(L"Sensitivity", 2);
    // The second attendee has an empty display name and only an address.
    a.recipients = {{L"Anna Berger", L"anna@example.com"}, {L"", L"only@address"}};
    a.recurring = true;
    a.recurrence.SetNumber(L"RecurrenceType", 1);
    a.recurrence.SetNumber(L"DayOfWeekMask", 10);
    a.recurrence.SetBool(L"NoEndDate", false);
    a.recurrence.SetDate(L"PatternEndDate", OleDateFrom(until));
    ASSERT_EQ(Status::ok, Pim().Save(a));

    Item back;
    ASSERT_EQ(Status::ok, Pim().Get(a.oid, &back));
    EXPECT_EQ(L"Team meeting \u20AC", back.fields.Text(L"Subject"));
    EXPECT_EQ(OleDateFrom(start), back.fields.Date(L"Start"));
    EXPECT_EQ(OleDateFrom(end) + 1e-9, back.fields.Date(L"End"));
    // AllDayEvent was set to false and still reads as set, so an explicit false is kept apart from
    // an unset field.
    EXPECT_TRUE(back.fields.IsSet(L"AllDayEvent"));
    EXPECT_EQ(2, back.fields.Number(L"Sensitivity"));
    ASSERT_EQ(2u, back.recipients.size());
    EXPECT_EQ(L"only@address", back.recipients[1].address);
    ASSERT_TRUE(back.recurring);
    EXPECT_EQ(1, back.recurrence.Number(L"RecurrenceType"));
    EXPECT_EQ(10, back.recurrence.Number(L"DayOfWeekMask"));
    EXPECT_EQ(1, back.recurrence.Number(L"Interval")); // never set: the default
    EXPECT_FALSE(back.recurrence.Bool(L"NoEndDate"));
    EXPECT_EQ(OleDateFrom(until), back.recurrence.Date(L"PatternEndDate"));

    // Clearing the pattern and the attendees is stored too.
    back.recurring = false;
    // Clearing happens in three steps: the recurring flag, every field of the pattern and the
    // attendee list; the reload checks that the flag and the list come back cleared.
    back.recurrence.ClearAll();
    back.recipients.clear();
    ASSERT_EQ(Status::ok, Pim().Save(back));
    Item cleared;
    ASSERT_EQ(Status::ok, Pim().Get(a.oid, &cleared));
    EXPECT_FALSE(cleared.recurring);
    EXPECT_TRUE(cleared.recipients.empty());
}

TEST_F(PimStoreTest, GetByKindFindsOnlyThatKind)
{
    Item t = Item::New(ItemKind::task), a = Item::New(ItemKind::appointment);
    ASSERT_EQ(Status::ok, Pim().Save(t));
    ASSERT_EQ(Status::ok, Pim().Save(a));
    Item back;
    // Get with a kind matches only items of that kind, so the same OID asked for under another
    // kind gives notFound.
    ASSERT_EQ(Status::ok, Pim().Get(ItemKind::appointment, a.oid, &back));
    EXPECT_EQ(ItemKind::appointment, back.kind);
    EXPECT_EQ(a.oid, back.oid);
    EXPECT_EQ(Status::notFound, Pim().Get(ItemKind::contact, a.oid, &back));
    EXPECT_EQ(Status::notFound, Pim().Get(ItemKind::appointment, t.oid, &back));
    EXPECT_EQ(Status::notFound, Pim().Get(ItemKind::task, 0, &back));
}

// The OID counter is rewritten in place at one size; one in the older, shorter form goes on.
TEST_F(PimStoreTest, OidCounterKeepsOneSizeAndContinuesAnOlderForm)
{
    Handheld older;
    // A separate device in its own folder, so the counter file of the per-test device is left
    // untouched.
    ASSERT_EQ(Status::ok, Handheld::Create(Dir() + L"\\older", &older));
    const std::wstring counter = Dir() + L"\\older\\pim\\next.txt";
    // The counter holds the next OID to hand out. Traced: "oid 41\n" gives 41 to the first save,
    // and the file is then rewritten as "oid 42\n" padded to kSmallFileSize, from which the second
    // save gets 42.
    ASSERT_EQ(Status::ok, ReplaceWholeFile(counter, "oid 41\n"));
    Item first = Item::New(ItemKind::contact), second = Item::New(ItemKind::task);
    ASSERT_EQ(Status::ok, PimStore(older).Save(first));
    EXPECT_EQ(41u, first.oid);
    std::string text;
    ASSERT_EQ(Status::ok, ReadWholeFile(counter, &text));
    EXPECT_EQ(kSmallFileSize, text.size());
    // find returning 0 means the rewritten file begins with the new line followed by padding.
    EXPECT_EQ(0u, text.find("oid 42\n\n"));
    ASSERT_EQ(Status::ok, PimStore(older).Save(second));
    EXPECT_EQ(42u, second.oid);
}

// An OID that another process handed out is never handed out here again.
TEST_F(PimStoreTest, OidsOfAnotherProcessAreNotGivenAgain)
{
    Item first = Item::New(ItemKind::contact), second = Item::New(ItemKind::contact);
    ASSERT_EQ(Status::ok, Pim().Save(first));
    // The peer saves its contact between this process's two saves, using the same counter file.
    ASSERT_EQ(0, hhtest::RunPeer(L"newcontact \"" + Dir() + L"\" Peer"));
    ASSERT_EQ(Status::ok, Pim().Save(second));
    std::vector<Item> contacts;
    ASSERT_EQ(Status::ok, Pim().ReadAll(ItemKind::contact, &contacts));
    ASSERT_EQ(3u, contacts.size());
    EXPECT_EQ(first.oid, contacts[0].oid);
    EXPECT_EQ(L"Peer", contacts[1].fields.Text(L"LastName"));
    // ReadAll lists contacts in OID order: the peer's contact took first.oid + 1, so this
    // process's next save had to skip to first.oid + 2.
    EXPECT_EQ(first.oid + 1, contacts[1].oid);
    EXPECT_EQ(first.oid + 2, second.oid);
}
