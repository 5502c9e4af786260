// The message store: stores and their standard folders, messages with properties, recipients and
// attachments, entry IDs that are never reused, and modification times that move with every change.
#include "mailstore.h"
#include "fileio.h"
#include "support.h"
#include <cstring>
#include <functional>

using namespace handheld;
using hhtest::HandheldTest;

namespace {

// Reads the stored modification time as unsigned; a message without one reads as 0.
uint64_t Modified(const MessageRecord& m) { return static_cast<uint64_t>(m.props.NumberOr(tag::LastModificationTime, 0)); }

} // namespace

// Each test starts with one ActiveSync store and finds its Inbox and Outbox among the listed
// folders by display name. If a name is not found, that id stays default.
class MailStoreTest : public HandheldTest {
protected:
    void SetUp() override
    {
        HandheldTest::SetUp();
        ASSERT_EQ(Status::ok, Mail().CreateStore(L"ActiveSync", &store));
        std::vector<FolderRecord> folders;
        ASSERT_EQ(Status::ok, Mail().ListFolders(store.id, &folders));
        for (const FolderRecord& f : folders) {
            if (f.DisplayName() == L"Inbox") inbox = f.id;
            if (f.DisplayName() == L"Outbox") outbox = f.id;
        }
    }
    // Builds a new MessageStore on the test's handheld at each call, so what one call wrote
    // reaches the next only through the handheld.
    MessageStore Mail() const { return MessageStore(device); }

    StoreRecord store;
    EntryId inbox, outbox;
};

// Checks each of the five standard folders against kStandardFolders in order. For each it checks
// the display name, the store property holding the folder's entry id, the folder's reference back
// to the store, and that those id bytes parse and open the same folder.
TEST_F(MailStoreTest, NewStoreNamesItsStandardFolders)
{
    std::vector<FolderRecord> folders;
    ASSERT_EQ(Status::ok, Mail().ListFolders(store.id, &folders));
    ASSERT_EQ(5u, folders.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kStandardFolders[i].name, folders[i].DisplayName());
        const PropValue* id = store.props.Find(kStandardFolders[i].storeTag);
        ASSERT_NE(nullptr, id) << i;
        EXPECT_EQ(folders[i].id.Bytes(), id->bytes) << i;
        EXPECT_EQ(store.id.Bytes(), folders[i].props.Find(tag::StoreEntryId)->bytes);
        FolderRecord again;
        EntryId parsed;
        ASSERT_TRUE(EntryId::FromBytes(id->bytes, &parsed));
        ASSERT_EQ(Status::ok, Mail().GetFolder(parsed, &again));
        EXPECT_EQ(kStandardFolders[i].name, again.DisplayName());
    }
}

// Stores list in the order they were created, and a later store may reuse a name already taken.
TEST_F(MailStoreTest, StoresListInOrderAndNamesMayRepeat)
{
    StoreRecord second, third;
    ASSERT_EQ(Status::ok, Mail().CreateStore(L"Other", &second));
    ASSERT_EQ(Status::ok, Mail().CreateStore(L"ActiveSync", &third));
    std::vector<StoreRecord> stores;
    ASSERT_EQ(Status::ok, Mail().ListStores(&stores));
    ASSERT_EQ(3u, stores.size());
    EXPECT_TRUE(stores[0].id == store.id);
    EXPECT_TRUE(stores[2].id == third.id);
    EXPECT_EQ(L"ActiveSync", stores[2].DisplayName());
    EXPECT_EQ(store.id.Bytes(), stores[0].props.Find(tag::EntryId)->bytes);
}

// Writes subject, body, numbers, a recipient and an attachment in one update, then reads all of it
// back. This includes a body with a zero character inside and binary attachment data.
TEST_F(MailStoreTest, MessageComesBackWithEverythingWritten)
{
    MessageRecord m;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    std::string binary("\0\x01\xff\r\n\0", 6);
    ASSERT_EQ(Status::ok, Mail().UpdateMessage(m.id, [](MessageRecord& r) {
        r.props.Set(PropValue::Text(tag::Subject, L"Gr\u00FC\u00DFe \"quoted\"\r\n2nd line"));
        r.props.Set(PropValue::Text(tag::Body, std::wstring(L"body\0with zero", 14)));
        r.props.Set(PropValue::Number(tag::MessageFlags, 0x21));
        r.props.Set(PropValue::Number(tag::DeliveryTime, 133590474000000000));
        PropList to;
        to.Set(PropValue::Number(tag::RecipientType, 1));
        to.Set(PropValue::Text(tag::DisplayName, L"Anna"));
        to.Set(PropValue::Text(tag::EmailAddress, L"anna@example.com"));
        r.recipients.push_back(to);
        AttachmentRecord& a = r.AddAttachment();
        a.props.Set(PropValue::Text(tag::AttachFilename, L"data.bin"));
        a.props.Set(PropValue::Number(tag::AttachSize, 6));
        // What the store sets itself is not taken from the caller.
        r.props.Set(PropValue::Number(tag::HasAttach, 0));
        r.props.Set(PropValue::Bytes(tag::EntryId, "forged"));
        return true;
    }));
    // Attachment data is a separate write, addressed by number 0, which the first AddAttachment
    // gave.
    ASSERT_EQ(Status::ok, Mail().WriteAttachmentData(m.id, 0, binary));

    MessageRecord back;
    ASSERT_EQ(Status::ok, Mail().GetMessage(m.id, &back));
    EXPECT_EQ(L"Gr\u00FC\u00DFe \"quoted\"\r\n2nd line", back.props.TextOr(tag::Subject, L""));
    EXPECT_EQ(std::wstring(L"body\0with zero", 14), back.props.TextOr(tag::Body, L""));
    EXPECT_EQ(0x21, back.props.NumberOr(tag::MessageFlags, 0));
    EXPECT_EQ(133590474000000000, back.props.NumberOr(tag::DeliveryTime, 0));
    // HasAttach reads 1 because there is one attachment, although the caller set 0. EntryId is the
    // message's real id, not the forged bytes.
    EXPECT_EQ(1, back.props.NumberOr(tag::HasAttach, 0));
    EXPECT_EQ(m.id.Bytes(), back.props.Find(tag::EntryId)->bytes);
    EXPECT_EQ(inbox.Bytes(), back.props.Find(tag::ParentEntryId)->bytes);
    ASSERT_EQ(1u, back.recipients.size());
    EXPECT_EQ(L"anna@example.com", back.recipients[0].TextOr(tag::EmailAddress, L""));
    ASSERT_EQ(1u, back.attachments.size());
    // dataSize follows the six bytes written, while the data itself is not kept as an
    // AttachDataBin property and is read only through ReadAttachmentData.
    EXPECT_EQ(6u, back.attachments[0].dataSize);
    EXPECT_EQ(0, back.attachments[0].props.NumberOr(tag::AttachNum, -1));
    EXPECT_EQ(nullptr, back.attachments[0].props.Find(tag::AttachDataBin));
    std::string data;
    ASSERT_EQ(Status::ok, Mail().ReadAttachmentData(m.id, 0, &data));
    EXPECT_EQ(binary, data);
}

TEST_F(MailStoreTest, EveryChangeMovesTheModificationTimeOn)
{
    MessageRecord m;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    uint64_t last = Modified(m);
    EXPECT_NE(0u, last);
    // The different defaults, 1 and 2, make a missing property fail the comparison instead of
    // matching by chance.
    EXPECT_EQ(m.props.NumberOr(tag::CreationTime, 1), m.props.NumberOr(tag::LastModificationTime, 2));
    // Changes in quick succession, faster than the clock ticks, still give later times each.
    for (int i = 0; i < 5; ++i) {
        MessageRecord after;
        ASSERT_EQ(Status::ok, Mail().UpdateMessage(m.id, [&](MessageRecord& r) {
            r.props.Set(PropValue::Number(tag::Importance, i));
            return true;
        }, &after));
        EXPECT_GT(Modified(after), last) << i;
        last = Modified(after);
    }
    AttachmentRecord added;
    ASSERT_EQ(Status::ok, Mail().UpdateMessage(m.id, [](MessageRecord& r) {
        r.AddAttachment();
        return true;
    }));
    // Writing attachment data counts as a change of the message, so it moves the modification time
    // too.
    ASSERT_EQ(Status::ok, Mail().WriteAttachmentData(m.id, 0, "x"));
    MessageRecord after;
    ASSERT_EQ(Status::ok, Mail().GetMessage(m.id, &after));
    EXPECT_GT(Modified(after), last);
    last = Modified(after);
    // A change that changes nothing leaves the time.
    ASSERT_EQ(Status::ok, Mail().UpdateMessage(m.id, [](MessageRecord&) { return false; }, &after));
    EXPECT_EQ(last, Modified(after));
}

TEST_F(MailStoreTest, TheDeviceClockStampsTimes)
{
    // Sets the device clock ten years behind the host, in 100-nanosecond units: 10 × 365 × 24 ×
    // 3600 × 10^7 = 3153600000000000.
    ASSERT_EQ(Status::ok, device.SetClockOffset(-10LL * 365 * 24 * 3600 * 10000000));
    MessageRecord m;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    FILETIME host;
    GetSystemTimeAsFileTime(&host);
    uint64_t hostNow = (static_cast<uint64_t>(host.dwHighDateTime) << 32) | host.dwLowDateTime;
    // The two FILETIME halves combine into one 64-bit host time. The message's stamp must lie more
    // than nine years before it, and the spare year covers leap days and the time between the two
    // clock reads.
    EXPECT_LT(Modified(m), hostNow - 9ULL * 365 * 24 * 3600 * 10000000);
}

// After the second message is deleted, a third gets a higher number rather than the freed one.
// Every access by the deleted id must report notFound.
TEST_F(MailStoreTest, EntryIdsAreNeverReused)
{
    MessageRecord first, second, third;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &first));
    ASSERT_EQ(Status::ok, Mail().CreateMessage(outbox, &second));
    ASSERT_EQ(Status::ok, Mail().DeleteMessage(second.id));
    ASSERT_EQ(Status::ok, Mail().CreateMessage(outbox, &third));
    EXPECT_NE(second.id.Bytes(), third.id.Bytes());
    EXPECT_GT(third.id.messageNo, second.id.messageNo);
    MessageRecord gone;
    EXPECT_EQ(Status::notFound, Mail().GetMessage(second.id, &gone));
    EXPECT_EQ(Status::notFound, Mail().DeleteMessage(second.id));
    EXPECT_EQ(Status::notFound, Mail().UpdateMessage(second.id, [](MessageRecord&) { return true; }));
    std::vector<MessageRecord> list;
    ASSERT_EQ(Status::ok, Mail().ListMessages(outbox, &list));
    ASSERT_EQ(1u, list.size());
    EXPECT_TRUE(list[0].id == third.id);
}

// Changing the tag or the kind of a real id must find nothing. FromBytes must refuse bytes one
// short of a full id.
TEST_F(MailStoreTest, ForeignAndDamagedEntryIdsFindNothing)
{
    MessageRecord m;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    EntryId foreign = m.id;
    foreign.tag ^= 1; // another handheld's
    EntryId wrongKind = m.id;
    wrongKind.kind = EntryId::folder;
    MessageRecord out;
    EXPECT_EQ(Status::notFound, Mail().GetMessage(foreign, &out));
    EXPECT_EQ(Status::notFound, Mail().GetMessage(wrongKind, &out));
    EntryId parsed;
    EXPECT_FALSE(EntryId::FromBytes(m.id.Bytes().substr(0, 15), &parsed));
    EXPECT_FALSE(EntryId::FromBytes(std::string(16, '\0'), &parsed));
}

// Removing attachment 0 must delete its data file and keep attachment 1's. Deleting the message
// then deletes the file that remains.
TEST_F(MailStoreTest, RemovedAttachmentsTakeTheirDataAlong)
{
    MessageRecord m;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    ASSERT_EQ(Status::ok, Mail().UpdateMessage(m.id, [](MessageRecord& r) {
        r.AddAttachment();
        r.AddAttachment();
        return true;
    }));
    ASSERT_EQ(Status::ok, Mail().WriteAttachmentData(m.id, 0, "zero"));
    ASSERT_EQ(Status::ok, Mail().WriteAttachmentData(m.id, 1, "one"));
    MessageRecord after;
    ASSERT_EQ(Status::ok, Mail().UpdateMessage(m.id, [](MessageRecord& r) {
        EXPECT_TRUE(r.RemoveAttachment(0));
        EXPECT_FALSE(r.RemoveAttachment(7));
        r.AddAttachment(); // number 2: numbers are not given out again
        return true;
    }, &after));
    ASSERT_EQ(2u, after.attachments.size());
    EXPECT_EQ(1u, after.attachments[0].number);
    EXPECT_EQ(2u, after.attachments[1].number);
    std::string data;
    EXPECT_EQ(Status::notFound, Mail().ReadAttachmentData(m.id, 0, &data));
    ASSERT_EQ(Status::ok, Mail().ReadAttachmentData(m.id, 1, &data));
    EXPECT_EQ("one", data);
    std::vector<DirEntry> files;
    // Counts the .att files in the host directory of the inbox, where this message lives; only
    // attachment 1's may remain.
    ASSERT_EQ(Status::ok, ListFolder(Dir() + L"\\mail\\S0001\\F00000003", &files));
    int attachmentFiles = 0;
    for (const DirEntry& f : files) attachmentFiles += f.name.find(L".att") != std::wstring::npos;
    EXPECT_EQ(1, attachmentFiles);
    // Deleting the message takes the rest.
    ASSERT_EQ(Status::ok, Mail().DeleteMessage(m.id));
    ASSERT_EQ(Status::ok, ListFolder(Dir() + L"\\mail\\S0001\\F00000003", &files));
    EXPECT_EQ(1u, files.size()); // folder.rec
}

// Twelve messages made one after another must list in that same order.
TEST_F(MailStoreTest, MessagesListInTheOrderTheyWereMade)
{
    std::vector<EntryId> made;
    for (int i = 0; i < 12; ++i) {
        MessageRecord m;
        ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
        made.push_back(m.id);
    }
    std::vector<MessageRecord> list;
    ASSERT_EQ(Status::ok, Mail().ListMessages(inbox, &list));
    ASSERT_EQ(made.size(), list.size());
    for (size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(list[i].id == made[i]) << i;
}

// Overwrites the message file with a valid header but a property whose text is not quoted. Reading
// and updating must then both report ioError.
TEST_F(MailStoreTest, DamagedMessageFileIsAnError)
{
    MessageRecord m;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    ASSERT_EQ(Status::ok, ReplaceWholeFile(Dir() + L"\\mail\\S0001\\F00000003\\M00000006.msg",
                                           "handheld-message 1\nprop 0037001F unquoted\n"));
    MessageRecord out;
    EXPECT_EQ(Status::ioError, Mail().GetMessage(m.id, &out));
    EXPECT_EQ(Status::ioError, Mail().UpdateMessage(m.id, [](MessageRecord&) { return true; }));
}

namespace {

// Two property lists hold the same values in the same order.
void ExpectSameProps(const PropList& a, const PropList& b, const std::string& what)
{
    // Compares the lists value by value in order, so the same values in another order also fail.
    ASSERT_EQ(a.Values().size(), b.Values().size()) << what;
    for (size_t i = 0; i < a.Values().size(); ++i) {
        const PropValue &x = a.Values()[i], &y = b.Values()[i];
        EXPECT_EQ(x.tag, y.tag) << what << " #" << i;
        EXPECT_EQ(x.number, y.number) << what << " #" << i;
        // memcmp compares the doubles bit for bit, so two equal NaNs match and 0.0 differs from
        // -0.0, unlike with ==.
        EXPECT_EQ(0, memcmp(&x.real, &y.real, sizeof x.real)) << what << " #" << i;
        EXPECT_TRUE(x.text == y.text) << what << " #" << i;
        EXPECT_EQ(x.bytes, y.bytes) << what << " #" << i;
    }
}

// Compares everything a message record holds, including nextAttachment, so a difference in
// numbering shows even when the attachments look alike.
void ExpectSameMessage(const MessageRecord& a, const MessageRecord& b)
{
    EXPECT_TRUE(a.id == b.id);
    ExpectSameProps(a.props, b.props, "message");
    ASSERT_EQ(a.recipients.size(), b.recipients.size());
    for (size_t i = 0; i < a.recipients.size(); ++i)
        ExpectSameProps(a.recipients[i], b.recipients[i], "recipient " + std::to_string(i));
    ASSERT_EQ(a.attachments.size(), b.attachments.size());
    for (size_t i = 0; i < a.attachments.size(); ++i) {
        EXPECT_EQ(a.attachments[i].number, b.attachments[i].number) << i;
        EXPECT_EQ(a.attachments[i].dataSize, b.attachments[i].dataSize) << i;
        ExpectSameProps(a.attachments[i].props, b.attachments[i].props, "attachment " + std::to_string(i));
    }
    EXPECT_EQ(a.nextAttachment, b.nextAttachment);
}

// Changes of the kinds the access layer keeps, with what callers may leave in the properties the
// store sets itself.
std::vector<MessageChange> SampleChanges(uint64_t at)
{
    // Every change carries the same stamp at, and the test counts from it how far the time must
    // move.
    std::vector<MessageChange> changes;
    auto add = [&](std::function<bool(MessageRecord&)> apply) { changes.push_back({std::move(apply), at}); };
    // Sets the modification time directly; the store must not keep the caller's 5.
    add([](MessageRecord& r) {
        r.props.Set(PropValue::Number(tag::LastModificationTime, 5));
        r.props.Set(PropValue::Text(tag::Body, L"body"));
        return true;
    });
    // Forges EntryId and HasAttach, which the store sets itself.
    add([](MessageRecord& r) {
        r.props.Set(PropValue::Text(tag::Subject, L"Gr\u00FC\u00DFe"));
        r.props.Set(PropValue::Bytes(tag::EntryId, "forged"));
        r.props.Set(PropValue::Number(tag::HasAttach, 1));
        return true;
    });
    // Changes nothing and returns false, so it must not move the time. That leaves five of the six
    // changes that count.
    add([](MessageRecord&) { return false; });
    add([](MessageRecord& r) {
        PropList to;
        to.Set(PropValue::Number(tag::RecipientType, 1));
        to.Set(PropValue::Bytes(tag::EntryId, "row id"));
        to.Set(PropValue::Text(tag::DisplayName, L"Anna"));
        r.recipients.push_back(to);
        return true;
    });
    // Attachment 0 gets a forged AttachNum, inline data and a dataSize of 4. Attachment 1 is added
    // only so the next change can remove it. A null result from AddAttachment makes the change
    // report no change.
    add([](MessageRecord& r) {
        AttachmentRecord* a = r.AddAttachment(0);
        if (!a) return false;
        a->props.Set(PropValue::Number(tag::AttachNum, 99));
        a->props.Set(PropValue::Text(tag::AttachFilename, L"a.txt"));
        a->props.Set(PropValue::Bytes(tag::AttachDataBin, "inline"));
        a->dataSize = 4;
        return r.AddAttachment(1) != nullptr;
    });
    // Removing attachment 1 leaves 0 as the only attachment, and the save writes data for it.
    add([](MessageRecord& r) { return r.RemoveAttachment(1); });
    return changes;
}

} // namespace

// What the access layer shows of a message it changed in memory is what the store holds once the
// changes are written: the same values in the same order, with the properties the store sets itself.
TEST_F(MailStoreTest, ChangesAppliedInMemoryReadAsTheyDoOnceWritten)
{
    // Applies the sample changes three ways: in memory with ApplyMessageChanges, in one
    // SaveMessageChanges call, and one at a time with UpdateMessage. All three must end in the
    // same message.
    MessageRecord stored;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &stored));
    // Stamps the changes 1000 after creation, so they are later than the message's own time.
    const uint64_t at = static_cast<uint64_t>(stored.props.NumberOr(tag::LastModificationTime, 0)) + 1000;
    const std::vector<MessageChange> changes = SampleChanges(at);
    // Works on a copy, so the in-memory result can be compared with what the store wrote for the
    // original.
    MessageRecord inMemory = stored;
    ApplyMessageChanges(inMemory, changes);
    MessageRecord after, read;
    uint64_t countAfter = 0, now = 0;
    // Saves all changes and the data of attachment 0 in one call. after receives the message as
    // saved and countAfter the content count, which a fresh read of that count must match.
    ASSERT_EQ(Status::ok, Mail().SaveMessageChanges(stored.id, nullptr, changes, {{0, "data"}}, &after, &countAfter));
    ASSERT_EQ(Status::ok, Mail().GetMessage(stored.id, &read));
    {
        SCOPED_TRACE("applied in memory against read back");
        ExpectSameMessage(inMemory, read);
    }
    {
        SCOPED_TRACE("as the save reported it against read back");
        ExpectSameMessage(after, read);
    }
    std::string data;
    ASSERT_EQ(Status::ok, Mail().ReadAttachmentData(stored.id, 0, &data));
    EXPECT_EQ("data", data);
    ASSERT_TRUE(Mail().ReadCount(ChangeCounts::content, &now));
    EXPECT_EQ(countAfter, now);
    // Every change that changed something moved the time on (a time the caller set is no exception):
    // five changes from the same moment end four ticks past it.
    EXPECT_EQ(at + 4, Modified(read));

    // The same changes made one by one through UpdateMessage end in the same message.
    MessageRecord stepwise;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &stepwise));
    // Each UpdateMessage here stamps its own time rather than at, so the ids and times are copied
    // from read below.
    for (const MessageChange& c : changes) ASSERT_EQ(Status::ok, Mail().UpdateMessage(stepwise.id, c.apply));
    ASSERT_EQ(Status::ok, Mail().WriteAttachmentData(stepwise.id, 0, "data"));
    ASSERT_EQ(Status::ok, Mail().GetMessage(stepwise.id, &stepwise));
    // The stepwise message has its own id and times. Taking read's leaves only the effects of the
    // changes to compare.
    stepwise.id = read.id;
    for (uint32_t t : {tag::EntryId, tag::LastModificationTime, tag::CreationTime}) {
        stepwise.props.Set(*read.props.Find(t));
    }
    SCOPED_TRACE("one by one against all at once");
    ExpectSameMessage(stepwise, read);
}

// A reserved message has its number at once, and is on disk only when its changes are written.
TEST_F(MailStoreTest, ReservedMessageIsWrittenWithItsChanges)
{
    // Reserving hands out a message number and parent at once. The message can't be read, and
    // doesn't list, until its changes are saved.
    MessageRecord reserved, later, gone;
    ASSERT_EQ(Status::ok, Mail().ReserveMessage(inbox, &reserved));
    EXPECT_EQ(inbox.Bytes(), reserved.props.Find(tag::ParentEntryId)->bytes);
    EXPECT_EQ(Status::notFound, Mail().GetMessage(reserved.id, &gone));
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &later));
    // A message created after the reservation gets a higher number, which shows the reservation
    // kept its own number.
    EXPECT_GT(later.id.messageNo, reserved.id.messageNo);
    std::vector<MessageRecord> list;
    ASSERT_EQ(Status::ok, Mail().ListMessages(inbox, &list));
    EXPECT_EQ(1u, list.size());

    // A single change stamped 0, earlier than the reserved message's own time, that sets a subject
    // and adds attachment 0 for the data saved with it.
    std::vector<MessageChange> changes = {{[](MessageRecord& r) {
                                               r.props.Set(PropValue::Text(tag::Subject, L"first"));
                                               return r.AddAttachment(0) != nullptr;
                                           },
                                           0}};
    MessageRecord after;
    // Passing &reserved gives the save the record to start from, since the reserved message is not
    // on disk yet.
    ASSERT_EQ(Status::ok, Mail().SaveMessageChanges(reserved.id, &reserved, changes, {{0, "bytes"}}, &after, nullptr));
    ASSERT_EQ(Status::ok, Mail().ListMessages(inbox, &list));
    ASSERT_EQ(2u, list.size());
    // The reserved message lists first, since it was numbered before the one created after it.
    EXPECT_TRUE(list[0].id == reserved.id);
    EXPECT_EQ(L"first", list[0].props.TextOr(tag::Subject, L""));
    // Changes from a time before the message's own still move it on.
    EXPECT_EQ(Modified(reserved) + 1, Modified(list[0]));
    std::string data;
    ASSERT_EQ(Status::ok, Mail().ReadAttachmentData(reserved.id, 0, &data));
    EXPECT_EQ("bytes", data);
    ExpectSameMessage(after, list[0]);
}

// Runs each write in table order and checks that exactly the change counts its row marks move.
// Rows build on earlier ones: save changes needs the reservation made before it, delete removes m
// after its updates, and the read uses the saved reservation.
TEST_F(MailStoreTest, EachWriteMovesTheCountsOfWhatItChanged)
{
    MessageRecord m, reserved;
    ASSERT_EQ(Status::ok, Mail().CreateMessage(inbox, &m));
    const struct {
        const char* label;
        bool content;
        bool structure;
        bool numbers;
        std::function<Status()> write;
    } writes[] = {
        {"create store", true, true, true, [&] { return Mail().CreateStore(L"Other", nullptr); }},
        {"create message", true, false, true, [&] { return Mail().CreateMessage(inbox, nullptr); }},
        {"update", true, false, false,
         [&] { return Mail().UpdateMessage(m.id, [](MessageRecord& r) { return r.AddAttachment(0) != nullptr; }); }},
        {"update without change", false, false, false,
         [&] { return Mail().UpdateMessage(m.id, [](MessageRecord&) { return false; }); }},
        {"attachment data", true, false, false, [&] { return Mail().WriteAttachmentData(m.id, 0, "x"); }},
        {"reserve", false, false, true, [&] { return Mail().ReserveMessage(outbox, &reserved); }},
        {"save changes", true, false, false,
         [&] { return Mail().SaveMessageChanges(reserved.id, &reserved, {}, {}, nullptr, nullptr); }},
        {"delete", true, false, false, [&] { return Mail().DeleteMessage(m.id); }},
        {"a read", false, false, false, [&] { return Mail().GetMessage(reserved.id, &m); }},
    };
    // The slots are in the same order as each row's three flags.
    const ChangeCounts::Slot slots[] = {ChangeCounts::content, ChangeCounts::structure, ChangeCounts::numbers};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.label);
        uint64_t before[3], after[3];
        // Counts are read before and after each write, and only whether a count moved is checked,
        // not by how much.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(Mail().ReadCount(slots[i], &before[i]));
        ASSERT_EQ(Status::ok, w.write());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(Mail().ReadCount(slots[i], &after[i]));
        EXPECT_EQ(w.content, after[0] != before[0]);
        EXPECT_EQ(w.structure, after[1] != before[1]);
        EXPECT_EQ(w.numbers, after[2] != before[2]);
    }
}

// The counts are the handheld's, not the process's: a write by another process moves them here, and
// the numbers that process handed out are never handed out here again.
TEST_F(MailStoreTest, AnotherProcessesWriteMovesTheCountsHere)
{
    MessageRecord first, second;
    ASSERT_EQ(Status::ok, Mail().ReserveMessage(inbox, &first));
    uint64_t before = 0, after = 0;
    ASSERT_TRUE(Mail().ReadCount(ChangeCounts::content, &before));
    // Runs a second process that writes a message with subject Peer to this handheld; it must exit
    // with 0.
    ASSERT_EQ(0, hhtest::RunPeer(L"newmail \"" + Dir() + L"\" Peer"));
    ASSERT_TRUE(Mail().ReadCount(ChangeCounts::content, &after));
    EXPECT_NE(before, after);
    std::vector<MessageRecord> list;
    ASSERT_EQ(Status::ok, Mail().ListMessages(inbox, &list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(L"Peer", list[0].props.TextOr(tag::Subject, L""));
    // The peer's message takes the number after the one reserved here, and the next reservation
    // here takes the one after that. Neither process hands out a number the other already used.
    EXPECT_EQ(first.id.messageNo + 1, list[0].id.messageNo);
    ASSERT_EQ(Status::ok, Mail().ReserveMessage(inbox, &second));
    EXPECT_EQ(first.id.messageNo + 2, second.id.messageNo);
}

// The number counter is rewritten in place at one size; one in the older, shorter form goes on.
TEST_F(MailStoreTest, NumberCounterKeepsOneSizeAndContinuesAnOlderForm)
{
    // Creates a second handheld and replaces its counter file with the older form: two lines
    // without padding, with objects starting at 4000.
    Handheld older;
    ASSERT_EQ(Status::ok, Handheld::Create(Dir() + L"\\older", &older));
    const std::wstring counter = Dir() + L"\\older\\mail\\next.txt";
    ASSERT_EQ(Status::ok, ReplaceWholeFile(counter, "stores 1\nobjects 4000\n"));
    StoreRecord made;
    ASSERT_EQ(Status::ok, MessageStore(older).CreateStore(L"ActiveSync", &made));
    std::vector<FolderRecord> folders;
    ASSERT_EQ(Status::ok, MessageStore(older).ListFolders(made.id, &folders));
    ASSERT_EQ(5u, folders.size());
    // The new store's five folders take 4000 to 4004, so the first message gets 4005 and the
    // counter continues at 4006.
    EXPECT_EQ(4000u, folders[0].id.folderNo);
    MessageRecord m;
    ASSERT_EQ(Status::ok, MessageStore(older).CreateMessage(folders[2].id, &m));
    EXPECT_EQ(4005u, m.id.messageNo);
    std::string text;
    ASSERT_EQ(Status::ok, ReadWholeFile(counter, &text));
    // The rewritten counter is padded to kSmallFileSize and starts with the new values followed by
    // an empty line.
    EXPECT_EQ(kSmallFileSize, text.size());
    EXPECT_EQ(0u, text.find("stores 2\nobjects 4006\n\n"));
    ASSERT_EQ(Status::ok, MessageStore(older).ReserveMessage(folders[2].id, &m));
    EXPECT_EQ(4006u, m.id.messageNo);
    ASSERT_EQ(Status::ok, ReadWholeFile(counter, &text));
    // A reservation rewrites the counter again at the same size.
    EXPECT_EQ(kSmallFileSize, text.size());
}
