// The mail and job import against an emulated handheld: records built here as the desktop sends
// them, the answers and attachment frames through a recorded link.
#include "cemapi_fixture.h"
#include "linkcodec.h"
#include "mailidmap.h"
#include "mailimport.h"
#include <cstring>
#include <deque>

namespace {

using namespace cemapitest;

// Builds a record as a flat byte string of fields, each a 4-byte tag followed by its value. A long
// takes 4 bytes, a byte 1, a time 8, and a text its characters plus the zero byte, so
// Text(0x40000006, "Subject") appends 4 + 8 = 12 bytes. Tags and numbers are copied in the host's
// byte order.
class Record {
public:
    Record& Long(DWORD tag, DWORD value) { return Put(tag).Raw(&value, 4); }
    Record& Byte(DWORD tag, BYTE value) { return Put(tag).Raw(&value, 1); }
    Record& Text(DWORD tag, const std::string& text) { return Put(tag).Raw(text.c_str(), text.size() + 1); }
    Record& Time(DWORD tag, const FILETIME& ft) { return Put(tag).Raw(&ft, 8); }
    Record& Put(DWORD tag) { return Raw(&tag, 4); }
    // Appends bytes with no tag, which the tests use to cut a value short or to leave a stray
    // byte.
    Record& Raw(const void* data, size_t size)
    {
        bytes.insert(bytes.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        return *this;
    }
    std::vector<BYTE> bytes;
};

// The four fields these tests put at the head of each mail: the device entry ID (empty for a new
// mail), the desktop ID, the del byte (1 marks a deletion, which is answered with "delete Mail"),
// and the folder long, which picks the folder by type as the first test shows.
Record MailHead(const std::string& entryID, const std::string& desktopID, BYTE del, DWORD folder)
{
    return Record().Text(0x40000001, entryID).Text(0x40000002, desktopID).Byte(0x7000000c, del).Long(0x8000000d, folder);
}

// An attachment frame as the desktop streams it: header, payload, then the raw bytes.
void QueueAttachment(std::vector<BYTE>* in, const std::string& name, const std::string& data, bool withData = true)
{
    // The frame information holds the file name, the data size and, only when data follows, the
    // bare marker tag 0x73000000 with no value.
    Record frame;
    frame.Text(0x41000000, name).Long(0x84000000, static_cast<DWORD>(data.size()));
    if (withData) frame.Put(0x73000000);
    // The header is seven DWORDs, 28 bytes, and only the first is set: the byte length of the
    // frame information. For "b.txt" with "bb" that is 10 + 8 + 4 = 22, so the whole frame is 28 +
    // 22 + 2 = 52 bytes.
    DWORD header[7] = {static_cast<DWORD>(frame.bytes.size()), 0, 0, 0, 0, 0, 0};
    in->insert(in->end(), reinterpret_cast<BYTE*>(header), reinterpret_cast<BYTE*>(header) + sizeof header);
    in->insert(in->end(), frame.bytes.begin(), frame.bytes.end());
    // Without the marker no data follows, which is how the desktop reports a file it could not
    // read.
    if (withData) in->insert(in->end(), data.begin(), data.end());
}

// Records the link to the desktop. Send keeps each answer in sent, or returns 0 when failSends is
// set, and Recv hands out the queued incoming bytes from readPos on. Each answer takes 48 bytes,
// with its zero-terminated text at the start and an 8-byte time at offset 40, and Text and Time
// read them by answer index.
class Link : public MailImportLink {
public:
    int Send(const void* data, int n) override
    {
        if (failSends) return 0;
        sent.insert(sent.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + n);
        return n;
    }
    int Recv(void* buffer, int n) override
    {
        // Gives no more than the bytes left, so once incoming is used up every call returns 0.
        int got = static_cast<int>(incoming.size() - readPos) < n ? static_cast<int>(incoming.size() - readPos) : n;
        memcpy(buffer, incoming.data() + readPos, got);
        readPos += got;
        return got;
    }
    // The answers sent so far: text and time.
    std::string Text(size_t answer) const { return reinterpret_cast<const char*>(&sent[answer * 48]); }
    // Reads the answer's time as one 64-bit value. The tests compare it with the message's last
    // modification time, and expect 0 for the deletion of an unknown mail.
    ULONGLONG Time(size_t answer) const
    {
        ULONGLONG t;
        memcpy(&t, &sent[answer * 48 + 40], 8);
        return t;
    }
    std::vector<BYTE> sent, incoming;
    size_t readPos = 0;
    bool failSends = false;
};

// Runs each import against the ActiveSync store with the recorded link and the paired callback. It
// also gives helpers that list and open the messages of a folder by index.
class MailImportTest : public CemapiTest {
protected:
    void SetUp() override
    {
        CemapiTest::SetUp();
        store = ActiveSync();
        ASSERT_TRUE(store);
    }
    // The import keeps its ID maps in the globals g_mailIDMaps and g_jobIDMap. They are deleted
    // and set to null here so that no test sees the entries of the one before.
    void TearDown() override
    {
        for (CMailIDMap*& map : g_mailIDMaps) {
            delete map;
            map = nullptr;
        }
        delete g_jobIDMap;
        g_jobIDMap = nullptr;
        store.reset();
        CemapiTest::TearDown();
    }
    BOOL Mail(const Record& r) { return ImportMail(store.get(), r.bytes.data(), static_cast<DWORD>(r.bytes.size()), link, paired); }
    BOOL Job(const Record& r) { return ImportJob(store.get(), r.bytes.data(), static_cast<DWORD>(r.bytes.size()), link, paired); }
    // Empty when the folder cannot be opened, so a count check then fails instead of crashing.
    std::vector<MAPIEntry> Rows(int index)
    {
        std::vector<MAPIEntry> rows;
        FolderPtr f = Folder(index);
        if (f) f->EnumMessages(rows);
        return rows;
    }
    // Expects exactly one message in the folder and opens the first row. It gives null when the
    // folder is empty or cannot be opened, so callers assert before using it.
    MessagePtr Only(int index)
    {
        std::vector<MAPIEntry> rows = Rows(index);
        EXPECT_EQ(1u, rows.size());
        FolderPtr f = Folder(index);
        return MessagePtr(rows.empty() || !f ? nullptr : f->OpenMessage(rows[0]));
    }

    StorePtr store;
    Link link;
    // The ID records of the test: device entry ID to desktop ID.
    std::map<std::wstring, std::wstring> pairs;
    // Looks a device entry ID up in pairs. An ID that is not there gives an empty string, which
    // the import takes as not paired.
    PairedDesktopID paired = [this](const std::wstring& id) {
        auto it = pairs.find(id);
        return it == pairs.end() ? std::wstring() : it->second;
    };
};

TEST_F(MailImportTest, NewMailLandsInTheFolderOfItsTypeWithItsFields)
{
    struct Case {
        DWORD type;
        int folder;
    } cases[] = {{1, kFolderInbox}, {2, kFolderSentItems}, {3, kFolderDeletedItems}, {9, kFolderInbox}};
    FILETIME delivery = {0x12345600, 0x01d9a000};
    size_t inboxBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        size_t before = Rows(c.folder).size();
        // The inbox comes up twice, for type 1 and for type 9, so inboxBefore ends as the count
        // before the type 9 mail, and the check after the loop expects one more.
        if (c.folder == kFolderInbox) inboxBefore = before;
        // Cleared so that answer 0 is the answer to this record.
        link.sent.clear();
        // Recipients come as type;address;name; triples. The priority byte and the flags long come
        // back through GetPriority and GetMessageFlags.
        ASSERT_TRUE(Mail(MailHead("", "D1", 0, c.type)
                             .Text(0x40000003, "Ann")
                             .Text(0x40000004, "ann@x")
                             .Text(0x40000005, "1;to@x;To;2;cc@x;Cc;3;bad")
                             .Text(0x40000006, "Subject")
                             .Text(0x4000000a, "Body text")
                             .Time(0x50000007, delivery)
                             .Time(0x50000008, delivery)
                             .Long(0x60000009, 1)
                             .Byte(0x7000000b, 2)));
        std::vector<MAPIEntry> rows = Rows(c.folder);
        ASSERT_EQ(before + 1, rows.size());
        FolderPtr f = Folder(c.folder);
        MessagePtr m(f->OpenMessage(rows.back()));
        ASSERT_TRUE(m);
        // Each mail is answered exactly once, with one 48-byte answer holding its new entry ID, a
        // 38-character text in braces.
        ASSERT_EQ(48u, link.sent.size());
        EXPECT_EQ(m->GetMessageID(), Wide(link.Text(0)));
        EXPECT_EQ(38u, link.Text(0).size());
        EXPECT_EQ(L"Subject", m->GetSubject());
        EXPECT_EQ(L"Body text", m->GetBody());
        EXPECT_EQ(L"Ann", m->GetSenderName());
        EXPECT_EQ(2, m->GetPriority());
        EXPECT_EQ(1u, m->GetMessageFlags());
        FILETIME got = m->GetDeliveryTime();
        EXPECT_EQ(delivery.dwLowDateTime, got.dwLowDateTime);
        EXPECT_EQ(delivery.dwHighDateTime, got.dwHighDateTime);
        std::vector<MailRecipient> recipients;
        ASSERT_TRUE(m->GetRecipients(recipients));
        ASSERT_EQ(2u, recipients.size()); // the incomplete third is dropped
        EXPECT_EQ(L"cc@x", recipients[1].Address);
        EXPECT_EQ(2, recipients[1].Type);
        FILETIME modified = m->GetLastModificationTime();
        // The answered time is the message's last modification time, with the high DWORD shifted
        // 32 bits above the low one.
        EXPECT_EQ((ULONGLONG(modified.dwHighDateTime) << 32) | modified.dwLowDateTime, link.Time(0));
    }
    EXPECT_EQ(inboxBefore + 1, Rows(kFolderInbox).size());
    // Both inbox mails are counted in the map at index 0, and the mail of type 3 in the one at
    // index 2.
    ASSERT_TRUE(g_mailIDMaps[0]);
    EXPECT_EQ(2u, g_mailIDMaps[0]->Size());
    ASSERT_TRUE(g_mailIDMaps[2]);
    EXPECT_EQ(1u, g_mailIDMaps[2]->Size());
}

TEST_F(MailImportTest, PairedMailIsUpdatedAndAnUnpairedOneCreatedAnew)
{
    ASSERT_TRUE(Mail(MailHead("", "D1", 0, 1).Text(0x40000006, "First")));
    std::string id = link.Text(0);
    pairs[Wide(id)] = L"D1";

    // The same entry ID with the desktop ID the ID records give updates that message in place, and
    // the answer repeats its ID.
    ASSERT_TRUE(Mail(MailHead(id, "D1", 0, 1).Text(0x40000006, "Changed")));
    EXPECT_EQ(id, link.Text(1));
    MessagePtr m = Only(kFolderInbox);
    ASSERT_TRUE(m);
    EXPECT_EQ(L"Changed", m->GetSubject());

    // The ID records pair that message with another desktop item: this record is a new mail.
    ASSERT_TRUE(Mail(MailHead(id, "D2", 0, 1).Text(0x40000006, "Other")));
    // The ID records pair the message with D1 but the record is for D2, so a second message with
    // its own entry ID is made.
    EXPECT_NE(id, link.Text(2));
    EXPECT_EQ(2u, Rows(kFolderInbox).size());
}

// An update adds the desktop's recipients to those the message has; one it has already is not
// added again.
TEST_F(MailImportTest, UpdateAddsRecipientsToThoseTheMessageHas)
{
    ASSERT_TRUE(Mail(MailHead("", "D1", 0, 1).Text(0x40000005, "1;ann@x;Ann;")));
    std::string id = link.Text(0);
    pairs[Wide(id)] = L"D1";
    // ann is in both lists but ends up on the message only once.
    ASSERT_TRUE(Mail(MailHead(id, "D1", 0, 1).Text(0x40000005, "1;ann@x;Ann;2;bob@x;Bob;")));
    // Only cid is named here, yet ann and bob stay: an update never takes a recipient away.
    ASSERT_TRUE(Mail(MailHead(id, "D1", 0, 1).Text(0x40000005, "3;cid@x;Cid;")));
    MessagePtr m = Only(kFolderInbox);
    ASSERT_TRUE(m);
    std::vector<MailRecipient> got;
    ASSERT_TRUE(m->GetRecipients(got));
    std::vector<std::wstring> texts;
    for (const MailRecipient& r : got) texts.push_back(std::to_wstring(r.Type) + L";" + r.Address + L";" + r.DisplayName);
    EXPECT_EQ((std::vector<std::wstring>{L"1;ann@x;Ann", L"2;bob@x;Bob", L"3;cid@x;Cid"}), texts);
}

TEST_F(MailImportTest, DeletionRemovesOnlyAMessageTheMapKnows)
{
    ASSERT_TRUE(Mail(MailHead("", "D1", 0, 2).Text(0x40000006, "Sent")));
    std::string id = link.Text(0);
    pairs[Wide(id)] = L"D1";

    // Unknown to the map: nothing is made and nothing removed.
    ASSERT_TRUE(Mail(MailHead("{00000000-0000-0000-0000-000000000001}", "D9", 1, 2)));
    // Even a deletion that finds nothing is answered with "delete Mail", with a zero time.
    EXPECT_EQ("delete Mail", link.Text(1));
    EXPECT_EQ(0u, link.Time(1));
    EXPECT_EQ(1u, Rows(kFolderSentItems).size());

    // Known to both the ID records and the map, this deletion removes the sent mail.
    ASSERT_TRUE(Mail(MailHead(id, "D1", 1, 2)));
    EXPECT_EQ("delete Mail", link.Text(2));
    EXPECT_EQ(0u, Rows(kFolderSentItems).size());
}

TEST_F(MailImportTest, AttachmentFramesFollowTheAnswerAndReplaceTheOldAttachments)
{
    // The frames are queued before the mail because the import reads them from the link after it
    // has stored and answered the mail. The count long 0x85000000 says how many frames to read.
    QueueAttachment(&link.incoming, "a.txt", std::string(5000, 'a'));
    QueueAttachment(&link.incoming, "unreadable.txt", "xyz", false); // desktop could not read it
    QueueAttachment(&link.incoming, "b.txt", "bb");
    ASSERT_TRUE(Mail(MailHead("", "D1", 0, 1).Text(0x40000006, "With").Long(0x85000000, 3)));
    // Every queued byte was read, including the frame without data.
    EXPECT_EQ(link.incoming.size(), link.readPos);
    ASSERT_EQ(48u, link.sent.size()); // attachments are not answered
    std::string id = link.Text(0);
    MessagePtr m = Only(kFolderInbox);
    std::vector<MAPIAttachmentRow> rows;
    ASSERT_TRUE(m->GetAttachments(rows));
    // The frame without data makes no attachment, so two of the three remain, in the order they
    // came.
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(L"a.txt", rows[0].FileName);
    EXPECT_EQ(5000u, rows[0].Size);
    EXPECT_EQ(L"b.txt", rows[1].FileName);
    m.reset();

    pairs[Wide(id)] = L"D1";
    link.incoming.clear();
    link.readPos = 0;
    QueueAttachment(&link.incoming, "c.txt", "ccc");
    // The update brings one frame, and the two attachments the message had are gone rather than
    // kept beside c.txt.
    ASSERT_TRUE(Mail(MailHead(id, "D1", 0, 1).Long(0x85000000, 1)));
    m = Only(kFolderInbox);
    rows.clear();
    ASSERT_TRUE(m->GetAttachments(rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(L"c.txt", rows[0].FileName);
}

// Sizes from the peer are checked before anything is read or allocated by them.
TEST_F(MailImportTest, BrokenAttachmentFramesFailTheMail)
{
    struct Case {
        const char* what;
        std::vector<BYTE> in;
    } cases[3];
    std::vector<Case> extra;
    // "header cut off" gives 3 of the 28 header bytes, "bytes cut off" lacks the last 3 of 6 data
    // bytes, and "frame larger than any" claims 0xfffffff0 bytes of frame information with none
    // following.
    cases[0].what = "header cut off";
    cases[0].in = {1, 2, 3};
    cases[1].what = "bytes cut off";
    QueueAttachment(&cases[1].in, "a.txt", "abcdef");
    cases[1].in.resize(cases[1].in.size() - 3);
    cases[2].what = "frame larger than any";
    DWORD huge[7] = {0xfffffff0, 0, 0, 0, 0, 0, 0};
    cases[2].in.assign(reinterpret_cast<BYTE*>(huge), reinterpret_cast<BYTE*>(huge) + sizeof huge);
    // Frames whose information cannot be read whole up to the data marker.
    Record cutName;
    // The name's characters come without their zero byte, so the text runs to the end of the
    // frame.
    cutName.Put(0x41000000).Raw("a.txt", 5);
    Record foreign;
    // A mail tag stands where the size should be.
    foreign.Text(0x41000000, "a.txt").Long(0x40000006, 3).Put(0x73000000);
    for (const Record* frame : {&cutName, &foreign}) {
        Case broken;
        broken.what = frame == &cutName ? "file name without its zero byte" : "a tag of a mail in the frame";
        DWORD head[7] = {static_cast<DWORD>(frame->bytes.size()), 0, 0, 0, 0, 0, 0};
        broken.in.assign(reinterpret_cast<BYTE*>(head), reinterpret_cast<BYTE*>(head) + sizeof head);
        broken.in.insert(broken.in.end(), frame->bytes.begin(), frame->bytes.end());
        extra.push_back(broken);
    }
    // The three fixed cases go after the two built frames, so all five run in one loop, each under
    // a count of 1.
    for (const Case& c : cases) extra.push_back(c);
    for (const Case& c : extra) {
        SCOPED_TRACE(c.what);
        link.incoming = c.in;
        link.readPos = 0;
        EXPECT_FALSE(Mail(MailHead("", "D1", 0, 1).Long(0x85000000, 1)));
    }
    // An attachment size beyond the link's bound, which the desktop keeps too, is refused, not
    // allocated. (The mail itself was stored and answered before its attachments came, as the
    // protocol has it; a desktop never sends an attachment above the bound.)
    for (DWORD size : {DWORD(0xfffffff0), DWORD(MaxAttachmentSize + 1)}) {
        SCOPED_TRACE(size);
        Record frame;
        frame.Text(0x41000000, "big").Long(0x84000000, size).Put(0x73000000);
        DWORD header[7] = {static_cast<DWORD>(frame.bytes.size()), 0, 0, 0, 0, 0, 0};
        link.incoming.assign(reinterpret_cast<BYTE*>(header), reinterpret_cast<BYTE*>(header) + sizeof header);
        link.incoming.insert(link.incoming.end(), frame.bytes.begin(), frame.bytes.end());
        // The 4096 filler bytes give the import data to read, so the failure must come from the
        // size check and not from the link running dry.
        link.incoming.resize(link.incoming.size() + 4096, 'x');  // the start of the data the peer would send
        link.readPos = 0;
        EXPECT_FALSE(Mail(MailHead("", "D1", 0, 1).Long(0x85000000, 1)));
    }
}

// A record that cannot be read whole makes no message, changes none and is not answered.
TEST_F(MailImportTest, DamagedRecordsMakeNothingAndAreNotAnsweredAndUnsentAnswerFails)
{
    ASSERT_TRUE(Mail(MailHead("", "D0", 0, 1).Text(0x40000006, "Kept")));
    // The byte count of the one answer so far. It must not grow while the damaged records are
    // tried.
    const size_t answered = link.sent.size();
    Record textCut = MailHead("", "D1", 0, 1).Text(0x40000006, "Cut");
    textCut.Put(0x4000000a).Raw("no zero", 7);
    Record numberCut = MailHead("", "D1", 0, 1);
    // Only 2 of the count's 4 bytes follow its tag.
    numberCut.Put(0x85000000).Raw("\x01\x00", 2);
    // A record with contact tags in place of mail tags.
    Record contact = Record().Long(0x900001a0, 0).Text(0x400001b0, "D1").Byte(0x700001c0, 0);
    Record trailing = MailHead("", "D1", 0, 1).Text(0x40000006, "Trailing");
    // One stray zero byte, too short to be a tag.
    trailing.Raw("\x00", 1);
    struct Case {
        const char* what;
        const Record* record;
        bool job;
    } cases[] = {
        {"a text without its zero byte", &textCut, false},
        {"an attachment count cut off", &numberCut, false},
        {"a contact record as a mail", &contact, false},
        {"a byte after the last field", &trailing, false},
        {"a text without its zero byte as a job", &textCut, true},
        {"a contact record as a job", &contact, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.job ? Job(*c.record) : Mail(*c.record));
        // No answer was sent, and neither folder changed.
        EXPECT_EQ(answered, link.sent.size());
        EXPECT_EQ(1u, Rows(kFolderInbox).size());
        EXPECT_EQ(0u, Rows(kFolderOutbox).size());
    }
    EXPECT_EQ(L"Kept", Only(kFolderInbox)->GetSubject());
    // An empty buffer given as a null pointer is refused.
    EXPECT_FALSE(ImportMail(store.get(), nullptr, 0, link, paired));

    // With sends failing, a new mail and a deletion both fail, since their answers cannot be sent.
    link.failSends = true;
    EXPECT_FALSE(Mail(MailHead("", "D2", 0, 1)));
    EXPECT_FALSE(Mail(MailHead("", "D3", 1, 1)));
    // A missing store fails as well.
    EXPECT_FALSE(ImportMail(nullptr, textCut.bytes.data(), static_cast<DWORD>(textCut.bytes.size()), link, paired));
}

TEST_F(MailImportTest, OnlyAPairedJobDeletionChangesTheOutbox)
{
    FolderPtr outbox = Folder(kFolderOutbox);
    // The job is made straight in the outbox, and then put in the job map under desktop ID J1 with
    // its entry ID and row.
    MessagePtr job(outbox->CreateMessage());
    ASSERT_TRUE(job);
    std::wstring id = job->GetMessageID();
    std::vector<MAPIEntry> rows = Rows(kFolderOutbox);
    ASSERT_EQ(1u, rows.size());
    job.reset();
    g_jobIDMap = new CMailIDMap;
    g_jobIDMap->Add(MailKey{L"J1", id, rows[0]});
    // Each wide character is narrowed to one char, giving the text form the record carries.
    std::string ansi(id.begin(), id.end());

    // A job record has no folder long; the del byte 1 asks for a deletion.
    Record head = Record().Text(0x40000001, ansi).Text(0x40000002, "J1").Byte(0x7000000c, 1);
    ASSERT_TRUE(Job(head)); // not paired by the ID records: kept
    ASSERT_TRUE(Job(Record().Text(0x40000001, ansi).Text(0x40000002, "J1").Byte(0x7000000c, 0)));
    EXPECT_EQ(1u, Rows(kFolderOutbox).size());
    // Two answers of 48 bytes each: the deletion that was kept was answered as well as the other
    // job.
    EXPECT_EQ(96u, link.sent.size()); // every job is answered

    pairs[id] = L"J1";
    // Now the ID records pair the entry with J1, so the same record deletes the job.
    ASSERT_TRUE(Job(head));
    EXPECT_EQ("delete Mail", link.Text(2));
    EXPECT_EQ(0u, Rows(kFolderOutbox).size());
}

} // namespace

namespace {

// An entry told apart only by its display name, which the map test checks.
MAPIEntry Named(const wchar_t* name)
{
    MAPIEntry e;
    e.DisplayName = name;
    return e;
}

} // namespace

// The map gives the first entry that has either ID of the key, in the order the entries came.
TEST(MailIDMapTest, FindGivesTheFirstEntryWithEitherID)
{
    CMailIDMap map;
    ASSERT_TRUE(map.Add({L"D1", L"E1", Named(L"first")}));
    ASSERT_TRUE(map.Add({L"D2", L"E2", Named(L"second")}));
    ASSERT_TRUE(map.Add({L"D2", L"E3", Named(L"third")}));
    ASSERT_TRUE(map.Add({L"D4", L"E2", Named(L"fourth")}));
    // An entry with both IDs empty, which an empty key still does not find.
    ASSERT_TRUE(map.Add({L"", L"", Named(L"empty")}));
    const struct {
        const wchar_t* desktop;
        const wchar_t* device;
        const wchar_t* found;
    } cases[] = {
        {L"", L"E2", L"second"},    {L"D2", L"", L"second"},  {L"D2", L"E3", L"second"}, {L"D4", L"E2", L"second"},
        {L"D4", L"E9", L"fourth"},  {L"D9", L"E3", L"third"}, {L"", L"", nullptr},       {L"D9", L"E9", nullptr},
    };
    // Where a key matches several entries, the earliest wins. D2 with E3 matches both second and
    // third and gives second, and D4 with E2 gives second, which was added before fourth.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "desktop " << c.desktop << ", device " << c.device);
        MailKey key;
        key.DesktopID = c.desktop;
        key.DeviceEntryID = c.device;
        const MAPIEntry* found = map.Find(key);
        if (!c.found) {
            EXPECT_EQ(nullptr, found);
        } else {
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(c.found, found->DisplayName);
        }
    }
    // After Clear nothing is found, and Add works again on the cleared map.
    map.Clear();
    MailKey key;
    key.DeviceEntryID = L"E2";
    EXPECT_EQ(nullptr, map.Find(key));
    ASSERT_TRUE(map.Add({L"D5", L"E2", Named(L"after clear")}));
    ASSERT_NE(nullptr, map.Find(key));
    EXPECT_EQ(L"after clear", map.Find(key)->DisplayName);
}

// The times of mails whose attachments came after the answer replace the answered times in the
// records of those mails, note after note in the order they were taken, and nowhere else.
TEST(MailTimesTest, RestampReplacesOnlyTheAnsweredTimesOfNotedMails)
{
    // A record here is 315 bytes, with the zero-padded entry ID at offset 0 and the answered time
    // at offset 307.
    auto record = [](const std::string& entryID, ULONGLONG time) {
        std::string r(315, '\0');
        memcpy(&r[0], entryID.data(), entryID.size());
        memcpy(&r[307], &time, 8);
        return r;
    };
    auto timeOf = [](const std::string& bytes, size_t index) {
        ULONGLONG t;
        memcpy(&t, &bytes[index * 315 + 307], 8);
        return t;
    };
    auto ft = [](ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; };
    MailTimesAfterAttachments().clear();
    // Each note holds an entry ID, the time that was answered and the time to put in its place.
    MailTimesAfterAttachments().push_back({"{A}", {ft(10), ft(20)}});
    MailTimesAfterAttachments().push_back({"{B}", {ft(10), ft(30)}});
    MailTimesAfterAttachments().push_back({"{A}", {ft(20), ft(25)}});
    std::string bytes;
    // 300 other records come first, so the records to change start at byte 300 × 315 = 94500.
    for (int i = 0; i < 300; ++i) bytes += record("{OTHER" + std::to_string(i) + "}", 10);
    // {A} at 10 becomes 20 by the first note and 25 by the third. {B} at 11 matches no answered
    // time, and {B} at 10 becomes 30.
    bytes += record("{A}", 10) + record("{B}", 11) + record("{B}", 10);
    RestampMailTimes(bytes);
    EXPECT_EQ(10u, timeOf(bytes, 0));
    EXPECT_EQ(10u, timeOf(bytes, 299));
    EXPECT_EQ(25u, timeOf(bytes, 300)) << "the second note of {A} follows the first";
    EXPECT_EQ(11u, timeOf(bytes, 301)) << "another time than the answered one stays";
    EXPECT_EQ(30u, timeOf(bytes, 302));
    MailTimesAfterAttachments().clear();
}
