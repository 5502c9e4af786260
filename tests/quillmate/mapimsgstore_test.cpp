// The device's CEMAPI session, store and folders on an emulated handheld.
#include "cemapi_fixture.h"
#include "mailstore.h"
#include "tool.h"

using namespace cemapitest;

namespace {

// Collects every store of the current session. A failed enumeration is flagged by EXPECT_TRUE but
// does not stop the test, so callers still get whatever rows were filled.
std::vector<MAPIEntry> Stores()
{
    std::vector<MAPIEntry> rows;
    EXPECT_TRUE(CMAPISession::EnumMsgStores(rows));
    return rows;
}

// ActiveSync() comes from the fixture and opens the store by name, creating it when it is absent.
// The first call creates the store and the second must find that same store rather than add
// another.
TEST_F(CemapiTest, StoreIsCreatedOnceByNameAndFoundAfterwards)
{
    // The emulated handheld starts each test with no stores, so creation on the first call can be
    // observed.
    EXPECT_TRUE(Stores().empty());
    StorePtr first = ActiveSync();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Entry().DisplayName, L"ActiveSync");
    // Store entry IDs from this layer are 16 bytes long. The folder test below checks the same
    // length for folders.
    EXPECT_EQ(first->Entry().EntryID.size(), 16u);
    // Not found the first time, so the missing store was reported at the warning level.
    EXPECT_NE(ReadTrace().find("CMAPISession::OpenMsgStore ActiveSync no elements"), std::string::npos);

    // The second open matches by name. Equal entry IDs and a single enumerated row show it did not
    // create a duplicate.
    StorePtr again = ActiveSync();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Entry().EntryID, first->Entry().EntryID);
    std::vector<MAPIEntry> rows = Stores();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].DisplayName, L"ActiveSync");
    EXPECT_EQ(rows[0].EntryID, first->Entry().EntryID);
}

// The three stores are made directly through the handheld's MessageStore, below the session layer.
// This lets two stores share one name, which opening by name through the layer would not produce.
TEST_F(CemapiTest, OfTwoStoresWithOneNameTheFirstIsOpened)
{
    handheld::MessageStore mail(device);
    handheld::StoreRecord other, a, b;
    ASSERT_EQ(mail.CreateStore(L"Other", &other), handheld::Status::ok);
    ASSERT_EQ(mail.CreateStore(L"ActiveSync", &a), handheld::Status::ok);
    ASSERT_EQ(mail.CreateStore(L"ActiveSync", &b), handheld::Status::ok);
    StorePtr store(CMAPISession::OpenMsgStore(std::wstring(L"ActiveSync")));
    ASSERT_TRUE(store);
    // The entry ID is compared as a byte string with the record ID of `a`, the first "ActiveSync"
    // created, not `b`.
    EXPECT_EQ(std::string(store->Entry().EntryID.begin(), store->Entry().EntryID.end()), a.id.Bytes());
    EXPECT_EQ(Stores().size(), 3u);
}

TEST_F(CemapiTest, UnknownStoreNameOpensNothing)
{
    ASSERT_TRUE(ActiveSync());
    // Name matching is exact, so a name that only extends "ActiveSync" opens nothing.
    EXPECT_FALSE(CMAPISession::OpenMsgStore(std::wstring(L"activesync2")));
    // Sixteen bytes of 0x11 give an ID of the right length that names no store here, so the lookup
    // by entry fails. The trace then logs that entry's display name.
    MAPIEntry bogus{L"Bogus", std::vector<BYTE>(16, 0x11)};
    EXPECT_FALSE(CMAPISession::OpenMsgStore(bogus));
    EXPECT_NE(ReadTrace().find("CMAPISession::OpenMsgStore failed Bogus"), std::string::npos);
}

TEST_F(CemapiTest, FoldersByIndexAreTheStandardFolders)
{
    const struct {
        int index;
        const wchar_t* name;
    } cases[] = {{kFolderDeletedItems, L"Deleted Items"},
                 {kFolderDrafts, L"Drafts"},
                 {kFolderInbox, L"Inbox"},
                 {kFolderOutbox, L"Outbox"},
                 {kFolderSentItems, L"Sent Items"}};
    std::vector<std::vector<BYTE>> ids;
    // Every standard folder index must yield a folder with its usual display name.
    for (const auto& c : cases) {
        FolderPtr f = Folder(c.index);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Entry().DisplayName, c.name);
        EXPECT_EQ(f->Entry().EntryID.size(), 16u);
        ids.push_back(f->Entry().EntryID);
    }
    // Pairwise check: with five folders this compares ten pairs, and no two folders may share an
    // entry ID.
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
}

TEST_F(CemapiTest, FolderOfMissingStorePropertyIsNull)
{
    StorePtr store = ActiveSync();
    ASSERT_TRUE(store);
    // The store has no property with ID 0x6666. PROP_TAG puts the ID in the high 16 bits and
    // PT_BINARY (0x0102) in the low ones, which gives the 0x66660102 expected in the trace.
    EXPECT_FALSE(CMAPISession::GetMessageFolder(store.get(), PROP_TAG(PT_BINARY, 0x6666)));
    std::string trace = ReadTrace();
    EXPECT_NE(trace.find("MAPIGetPropertyImpl failed FAIL: MAPIGetProperty(propTag=0x66660102) at "), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("err = 0x8004010f"), std::string::npos) << trace;
    EXPECT_NE(trace.find("CMAPISession::GetMessageFolder 1 failed"), std::string::npos);
}

TEST_F(CemapiTest, MessagesAreCreatedListedInOrderOpenedAndDeleted)
{
    FolderPtr inbox = Folder(kFolderInbox);
    ASSERT_TRUE(inbox);
    std::vector<std::wstring> made;
    // Each message gets a subject before its ID is recorded, so `made` holds the IDs in creation
    // order.
    for (const wchar_t* subject : {L"one", L"two", L"three"}) {
        MessagePtr m(inbox->CreateMessage());
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->SetSubject(subject));
        made.push_back(m->GetMessageID());
    }
    std::vector<MAPIEntry> rows;
    ASSERT_TRUE(inbox->EnumMessages(rows));
    ASSERT_EQ(rows.size(), 3u);
    // Enumeration returns messages in creation order, so row i opens the message made i-th.
    for (size_t i = 0; i < rows.size(); ++i) {
        MessagePtr m(inbox->OpenMessage(rows[i]));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetMessageID(), made[i]);
    }

    // A deleted message's entry ID opens nothing, and the next message never gets it again.
    ASSERT_TRUE(inbox->DeleteMessage(rows[1]));
    EXPECT_FALSE(MessagePtr(inbox->OpenMessage(rows[1])));
    EXPECT_NE(ReadTrace().find("CMAPIFolder::OpenMessage failed 8004010F"), std::string::npos);
    MessagePtr next(inbox->CreateMessage());
    ASSERT_TRUE(next);
    std::wstring nextId = next->GetMessageID();
    for (const std::wstring& id : made) EXPECT_NE(nextId, id);
    // The new message is appended after the survivors, which keeps the count at three: rows[0],
    // rows[2], then `next`.
    std::vector<MAPIEntry> after;
    ASSERT_TRUE(inbox->EnumMessages(after));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].EntryID, rows[0].EntryID);
    EXPECT_EQ(after[1].EntryID, rows[2].EntryID);

    // Deleting it twice, or from another folder, fails.
    EXPECT_FALSE(inbox->DeleteMessage(rows[1]));
    FolderPtr sent = Folder(kFolderSentItems);
    ASSERT_TRUE(sent);
    // An entry that belongs to the inbox neither deletes nor opens through another folder.
    EXPECT_FALSE(sent->DeleteMessage(rows[0]));
    EXPECT_FALSE(MessagePtr(sent->OpenMessage(rows[0])));
}

TEST_F(CemapiTest, FailedLogonLeavesTheSessionEmpty)
{
    // The fixture's session is ended first so that Logon must start afresh against the missing
    // handheld directory.
    CMAPISession::End();
    std::wstring nowhere = Wide(folder.Path()) + L"\\no-handheld";
    SetEnvironmentVariableW(handheld::kHandheldDirVariable, nowhere.c_str());
    EXPECT_FALSE(CMAPISession::Logon(&g_mapiSession));
    EXPECT_EQ(g_mapiSession, nullptr);
    EXPECT_NE(ReadTrace().find("CMAPISession::Logon - MAPILogonEx failed: 80040111"), std::string::npos);
    // Without a session, both store creation and enumeration report failure instead of acting.
    EXPECT_FALSE(CMAPISession::CreateMsgStore(L"ActiveSync"));
    std::vector<MAPIEntry> rows;
    EXPECT_FALSE(CMAPISession::EnumMsgStores(rows));
}

// A handheld seeded by handheld.exe's own data reads through the layer as seeded.
TEST_F(CemapiTest, SeededMailsReadThroughTheLayer)
{
    // Seed fills the handheld with its built-in data, which holds one store with three inbox
    // messages.
    ASSERT_EQ(handheld::Seed(device), handheld::Status::ok);
    ASSERT_EQ(Stores().size(), 1u);
    FolderPtr inbox = Folder(kFolderInbox);
    ASSERT_TRUE(inbox);
    std::vector<MAPIEntry> rows;
    ASSERT_TRUE(inbox->EnumMessages(rows));
    ASSERT_EQ(rows.size(), 3u);
    MessagePtr first(inbox->OpenMessage(rows[0]));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetSubject(), L"Quarterly figures");
    EXPECT_EQ(first->GetOnlySenderEmail(), L"anna.berger@example.com");
    EXPECT_TRUE(first->HasAttachments());
    std::vector<MAPIAttachmentRow> attachments;
    ASSERT_TRUE(first->GetAttachments(attachments));
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].FileName, L"figures.csv");
    EXPECT_EQ(attachments[1].FileName, L"chart.bin");
    // Attachment rows keep the seeded order, and Size gives the attachment's byte count.
    EXPECT_EQ(attachments[1].Size, 256u);
}

} // namespace
