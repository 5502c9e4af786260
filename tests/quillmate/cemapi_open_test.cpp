// When the changes of an open message reach the store: all at once when the last object of the
// message lets go of it (or at SaveChanges), read back as they were shown; and what an open message
// shows of changes that another process or another object made meanwhile. The store is read here
// through the handheld's own library, past CEMAPI.
#include "cemapi_fixture.h"
#include "mailstore.h"
#include <cstdlib>
#include <cstring>

using namespace cemapitest;
using handheld::ChangeCounts;
using handheld::EntryId;
using handheld::MessageRecord;
using handheld::MessageStore;
using handheld::Status;

namespace {

constexpr wchar_t kPeerMessage[] = L"CEMAPI_OPEN_PEER_MESSAGE";
constexpr wchar_t kPeerSubject[] = L"CEMAPI_OPEN_PEER_SUBJECT";

EntryId IdOf(CMAPIMessage& m)
{
    EntryId id;
    LPSPropValue v = MAPIGetProperty(m.Message(), PR_ENTRYID, L"PR_ENTRYID");
    if (v) EntryId::FromBytes(std::string(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb), &id);
    MAPIFreeBuffer(v);
    return id;
}

// Every property of the message as its object shows it, one line each, in order.
std::string AllProps(CMAPIMessage& m)
{
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(m.Message()->GetProps(nullptr, 0, &count, &values))) return "(failed)";
    std::string out;
    for (ULONG i = 0; i < count; ++i) {
        char line[64];
        snprintf(line, sizeof line, "%08lX ", static_cast<unsigned long>(values[i].ulPropTag));
        out += line;
        switch (PROP_TYPE(values[i].ulPropTag)) {
        case PT_UNICODE: out += std::string(reinterpret_cast<const char*>(values[i].Value.lpszW), wcslen(values[i].Value.lpszW) * 2); break;
        case PT_BINARY: out += std::string(reinterpret_cast<const char*>(values[i].Value.bin.lpb), values[i].Value.bin.cb); break;
        default: out += std::string(reinterpret_cast<const char*>(&values[i].Value), 8); break;
        }
        out += "\n";
    }
    MAPIFreeBuffer(values);
    return out;
}

int64_t RawModified(CMAPIMessage& m)
{
    LPSPropValue v = MAPIGetProperty(m.Message(), PR_LAST_MODIFICATION_TIME, L"PR_LAST_MODIFICATION_TIME");
    if (!v) return 0;
    int64_t bits = static_cast<int64_t>((static_cast<uint64_t>(v->Value.ft.dwHighDateTime) << 32) | v->Value.ft.dwLowDateTime);
    MAPIFreeBuffer(v);
    return bits;
}

uint64_t ContentCount(const handheld::Handheld& device)
{
    uint64_t count = 0;
    EXPECT_TRUE(MessageStore(device).ReadCount(ChangeCounts::content, &count));
    return count;
}

// Runs this program's peer case in a second process; its exit code.
DWORD RunPeer(const wchar_t* test, const std::wstring& message, const std::wstring& subject)
{
    SetEnvironmentVariableW(kPeerMessage, message.c_str());
    SetEnvironmentVariableW(kPeerSubject, subject.c_str());
    DWORD code = RunPeerCase(std::wstring(L"CemapiOpenPeer.") + test);
    SetEnvironmentVariableW(kPeerMessage, nullptr);
    SetEnvironmentVariableW(kPeerSubject, nullptr);
    return code;
}

class OpenMessageTest : public CemapiTest {
protected:
    void SetUp() override
    {
        CemapiTest::SetUp();
        inbox = Folder(kFolderInbox);
        ASSERT_TRUE(inbox);
    }
    void TearDown() override
    {
        inbox.reset();
        CemapiTest::TearDown();
    }
    // The message as stored, read past CEMAPI.
    Status Stored(const EntryId& id, MessageRecord* m) { return MessageStore(device).GetMessage(id, m); }
    MessagePtr Open(const EntryId& id)
    {
        MAPIEntry entry;
        std::string bytes = id.Bytes();
        entry.EntryID.assign(bytes.begin(), bytes.end());
        return MessagePtr(inbox->OpenMessage(entry));
    }

    FolderPtr inbox;
};

} // namespace

// A new message reaches the store as one write when it is let go, with everything its objects did.
TEST_F(OpenMessageTest, NewMessageIsWrittenOnceWithEveryChangeWhenLetGo)
{
    const uint64_t before = ContentCount(device);
    MessagePtr m(inbox->CreateMessage());
    ASSERT_TRUE(m);
    const EntryId id = IdOf(*m);
    ASSERT_TRUE(m->SetSubject(L"Gr\u00FC\u00DFe"));
    ASSERT_TRUE(m->SetSenderName(L"Anna"));
    ASSERT_TRUE(m->SetBody(L"body"));
    ASSERT_TRUE(m->SetMessageFlags(1));
    ASSERT_TRUE(m->SetRecipients({{L"Carl", L"carl@example.com", MAPI_TO}}));
    std::string data = "attached bytes";
    ASSERT_EQ(m->AttachFile(L"a.txt", data.data(), static_cast<ULONG>(data.size())), S_OK);
    MessageRecord stored;
    EXPECT_EQ(Status::notFound, Stored(id, &stored)) << "written before it was let go";
    EXPECT_EQ(before, ContentCount(device));
    const std::string shown = AllProps(*m);

    m.reset();
    EXPECT_EQ(before + 1, ContentCount(device)) << "one write for the whole message";
    ASSERT_EQ(Status::ok, Stored(id, &stored));
    EXPECT_EQ(L"Gr\u00FC\u00DFe", stored.props.TextOr(handheld::tag::Subject, L""));
    EXPECT_EQ(L"body", stored.props.TextOr(handheld::tag::Body, L""));
    ASSERT_EQ(1u, stored.recipients.size());
    ASSERT_EQ(1u, stored.attachments.size());
    std::string read;
    ASSERT_EQ(Status::ok, MessageStore(device).ReadAttachmentData(id, stored.attachments[0].number, &read));
    EXPECT_EQ(data, read);
    // What the object showed before the write is what a new object reads after it, in the same order.
    MessagePtr again = Open(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(shown, AllProps(*again));
}

// A changed message stays as it was in the store until SaveChanges or its last object lets go; the
// objects of this process see the changes at once.
TEST_F(OpenMessageTest, ChangesReachTheStoreAtSaveChangesOrWhenTheLastObjectLetsGo)
{
    MessagePtr made(inbox->CreateMessage());
    ASSERT_TRUE(made);
    const EntryId id = IdOf(*made);
    ASSERT_TRUE(made->SetSubject(L"first"));
    made.reset();

    MessagePtr m = Open(id), other = Open(id);
    ASSERT_TRUE(m && other);
    ASSERT_TRUE(m->SetSubject(L"second"));
    EXPECT_EQ(L"second", other->GetSubject());
    MessageRecord stored;
    ASSERT_EQ(Status::ok, Stored(id, &stored));
    EXPECT_EQ(L"first", stored.props.TextOr(handheld::tag::Subject, L""));
    ASSERT_EQ(S_OK, m->Message()->SaveChanges(KEEP_OPEN_READWRITE));
    ASSERT_EQ(Status::ok, Stored(id, &stored));
    EXPECT_EQ(L"second", stored.props.TextOr(handheld::tag::Subject, L""));
    // The time the object shows is the time the store keeps.
    EXPECT_EQ(stored.props.NumberOr(handheld::tag::LastModificationTime, 0), RawModified(*m));

    ASSERT_TRUE(other->SetSubject(L"third"));
    m.reset();
    ASSERT_EQ(Status::ok, Stored(id, &stored));
    EXPECT_EQ(L"second", stored.props.TextOr(handheld::tag::Subject, L"")) << "another object still holds it";
    other.reset();
    ASSERT_EQ(Status::ok, Stored(id, &stored));
    EXPECT_EQ(L"third", stored.props.TextOr(handheld::tag::Subject, L""));
}

// What another process writes is seen by a message this process holds open, under the changes this
// process made that are not written yet; both end up in the store.
TEST_F(OpenMessageTest, AnotherProcessesChangeShowsUnderOurUnwrittenOnes)
{
    MessagePtr made(inbox->CreateMessage());
    ASSERT_TRUE(made);
    const EntryId id = IdOf(*made);
    const std::wstring text = made->GetMessageID();
    ASSERT_TRUE(made->SetSubject(L"mine"));
    made.reset();

    MessagePtr m = Open(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(L"mine", m->GetSubject());
    ASSERT_EQ(0u, RunPeer(L"DISABLED_SetsSubject", text, L"theirs"));
    EXPECT_EQ(L"theirs", m->GetSubject()) << "the open message kept what it read before";

    ASSERT_TRUE(m->SetSenderName(L"Mine Again"));
    ASSERT_EQ(0u, RunPeer(L"DISABLED_SetsSubject", text, L"theirs again"));
    EXPECT_EQ(L"theirs again", m->GetSubject());
    EXPECT_EQ(L"Mine Again", m->GetSenderName());
    m.reset();
    MessageRecord stored;
    ASSERT_EQ(Status::ok, Stored(id, &stored));
    EXPECT_EQ(L"theirs again", stored.props.TextOr(handheld::tag::Subject, L""));
    EXPECT_EQ(L"Mine Again", stored.props.TextOr(handheld::tag::SenderName, L""));
}

// Run only by the tests above, in a second process on the same handheld: sets the subject of the
// message named by its device entry ID text and lets it go.
TEST(CemapiOpenPeer, DISABLED_SetsSubject)
{
    wchar_t id[64], subject[256];
    DWORD n = GetEnvironmentVariableW(kPeerMessage, id, 64);
    if (n == 0 || n >= 64) GTEST_SKIP() << "started by hand";
    ASSERT_GT(GetEnvironmentVariableW(kPeerSubject, subject, 256), 0u);
    ASSERT_TRUE(CMAPISession::Logon(&g_mapiSession));
    {
        StorePtr store(CMAPISession::CreateMsgStore(L"ActiveSync"));
        ASSERT_TRUE(store);
        FolderPtr inbox(store->GetFolderByIndex(kFolderInbox));
        ASSERT_TRUE(inbox);
        std::vector<MAPIEntry> rows;
        ASSERT_TRUE(inbox->EnumMessages(rows));
        bool found = false;
        for (const MAPIEntry& row : rows) {
            MessagePtr m(inbox->OpenMessage(row));
            ASSERT_TRUE(m);
            if (m->GetMessageID() != id) continue;
            found = true;
            ASSERT_TRUE(m->SetSubject(subject));
        }
        EXPECT_TRUE(found);
    }
    CMAPISession::End();
}

// A message deleted while open reads as gone and is not written back when let go; a new one deleted
// before its first write leaves nothing behind, and its number is not handed out again.
TEST_F(OpenMessageTest, DeletedWhileOpenIsNeitherShownNorWrittenBack)
{
    MessagePtr made(inbox->CreateMessage());
    ASSERT_TRUE(made);
    const EntryId kept = IdOf(*made);
    made.reset();
    MessagePtr m = Open(kept);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->SetSubject(L"changed"));
    MAPIEntry entry;
    std::string bytes = kept.Bytes();
    entry.EntryID.assign(bytes.begin(), bytes.end());
    ASSERT_TRUE(inbox->DeleteMessage(entry));
    EXPECT_EQ(L"", m->GetSubject());
    EXPECT_FALSE(m->SetSubject(L"again"));
    m.reset();
    MessageRecord stored;
    EXPECT_EQ(Status::notFound, Stored(kept, &stored));

    MessagePtr fresh(inbox->CreateMessage());
    ASSERT_TRUE(fresh);
    const EntryId unwritten = IdOf(*fresh);
    ASSERT_TRUE(fresh->SetSubject(L"never written"));
    std::vector<MAPIEntry> rows;
    ASSERT_TRUE(inbox->EnumMessages(rows));
    ASSERT_EQ(1u, rows.size()) << "this process lists its new message";
    bytes = unwritten.Bytes();
    entry.EntryID.assign(bytes.begin(), bytes.end());
    ASSERT_TRUE(inbox->DeleteMessage(entry));
    ASSERT_TRUE(inbox->EnumMessages(rows));
    EXPECT_TRUE(rows.empty());
    fresh.reset();
    EXPECT_EQ(Status::notFound, Stored(unwritten, &stored));
    MessagePtr next(inbox->CreateMessage());
    ASSERT_TRUE(next);
    EXPECT_GT(IdOf(*next).messageNo, unwritten.messageNo);
}

// Attachment data written through a stream is read back through the message's objects before the
// message is written, and from the store after.
TEST_F(OpenMessageTest, AttachmentDataReadsBackBeforeAndAfterTheWrite)
{
    MessagePtr m(inbox->CreateMessage());
    ASSERT_TRUE(m);
    const EntryId id = IdOf(*m);
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(m->AttachFile(L"big.bin", data.data(), static_cast<ULONG>(data.size())), S_OK);
    auto readBack = [](CMAPIMessage& msg) {
        std::vector<MAPIAttachmentRow> rows;
        if (!msg.GetAttachments(rows) || rows.size() != 1) return std::string("(no row)");
        IAttach* attach = nullptr;
        if (FAILED(msg.OpenAttach(rows[0].Number, &attach))) return std::string("(not opened)");
        IUnknown* opened = nullptr;
        HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, nullptr, 0, 0, &opened);
        attach->Release();
        if (FAILED(hr)) return std::string("(no stream)");
        IStream* stream = static_cast<IStream*>(opened);
        std::string out;
        char chunk[4096];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got) out.append(chunk, got);
        stream->Release();
        return out;
    };
    EXPECT_TRUE(readBack(*m) == data);
    m.reset();
    MessagePtr again = Open(id);
    ASSERT_TRUE(again);
    EXPECT_TRUE(readBack(*again) == data);
}
