// The device's CEMAPI messages on an emulated handheld: properties, body, recipients and attachments,
// within one process and across two.
#include "cemapi_fixture.h"
#include <cstdlib>
#include <functional>

using namespace cemapitest;

namespace {

// The first process puts the message ID in this environment variable for the peer; without it the
// peer case skips itself.
constexpr wchar_t kPeerVariable[] = L"CEMAPI_PEER_MESSAGE";

// What the first process writes and the second reads back.
const wchar_t kSubject[] = L"Gr\u00FC\u00DFe zum Quartal \u20AC";
const wchar_t kSenderName[] = L"Anna Berger";
// The full sender form, of which GetOnlySenderEmail gives only the part in angle brackets.
const wchar_t kSender[] = L"Anna Berger <anna.berger@example.com>";
// One recipient of each type, in the order the peer expects them back.
const std::vector<MailRecipient> kRecipients = {
    {L"Carl Dorn", L"carl.dorn@example.com", MAPI_TO},
    {L"J\u00FCrgen M\u00FCller", L"juergen@example.de", MAPI_CC},
    {L"Archive", L"archive@example.com", MAPI_BCC},
};

// 2000 lines of text with umlauts, a euro sign and CRLF ends, 36890 characters in all: 15 fixed
// ones per line, plus 6890 digits.
std::wstring LongBody()
{
    std::wstring body;
    for (int i = 0; i < 2000; ++i) body += L"Zeile " + std::to_wstring(i) + L": \u00E4\u00F6\u00FC \u20AC\r\n";
    return body;
}

// Each byte value from 0 to 255 once, zero bytes included, so no copy may stop at the first zero.
std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// 300000 bytes from a linear congruential generator with a fixed seed, each byte taken from bits
// 16 to 23 of the state. Both processes therefore build the same data on their own.
std::string BigData()
{
    std::string bytes(300000, '\0');
    unsigned v = 12345;
    for (char& c : bytes) c = static_cast<char>((v = v * 1103515245u + 12345u) >> 16);
    return bytes;
}

// Fixed fields, so both processes get the same value; the conversion ignores the day of the week,
// here 0. The tests take the result as local time.
FILETIME LocalDelivery()
{
    SYSTEMTIME st = {2024, 7, 0, 1, 12, 30, 15, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Joins the two halves into one number so that times compare as integers.
uint64_t Bits(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Reads the stored property itself, not through a getter, and gives 0 when it is missing.
uint64_t RawTime(CMAPIMessage& m, ULONG tag)
{
    LPSPropValue v = MAPIGetProperty(m.Message(), tag, L"raw time");
    if (!v) return 0;
    uint64_t bits = Bits(v->Value.ft);
    MAPIFreeBuffer(v);
    return bits;
}

// The data of an attachment read as the send phase reads it: opened by number, its data property as
// a stream, read in chunks.
std::string AttachmentData(CMAPIMessage& m, ULONG number)
{
    IAttach* attach = nullptr;
    // Marker texts that cannot equal the compared data, so a missing attachment fails the check.
    if (FAILED(m.OpenAttach(number, &attach))) return "(no attachment)";
    IUnknown* opened = nullptr;
    HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, nullptr, 0, MAPI_MODIFY, &opened);
    attach->Release();
    if (FAILED(hr)) return "(no data)";
    IStream* stream = static_cast<IStream*>(opened);
    std::string data;
    char chunk[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) data.append(chunk, read);
    stream->Release();
    return data;
}

bool operator==(const MailRecipient& a, const MailRecipient& b)
{
    return a.DisplayName == b.DisplayName && a.Address == b.Address && a.Type == b.Type;
}

// Order matters: the i-th recipient read must equal the i-th expected one.
void ExpectRecipients(CMAPIMessage& m, const std::vector<MailRecipient>& expected)
{
    std::vector<MailRecipient> got;
    ASSERT_TRUE(m.GetRecipients(got));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "recipient " << i;
}

// Writes the full message of the two-process test into the folder.
std::wstring WriteFullMessage(CMAPIFolder& folder)
{
    MessagePtr m(folder.CreateMessage());
    EXPECT_TRUE(m);
    if (!m) return L"";
    EXPECT_TRUE(m->SetSubject(kSubject));
    EXPECT_TRUE(m->SetSenderName(kSenderName));
    EXPECT_TRUE(m->SetSenderEmail(kSender));
    EXPECT_TRUE(m->SetBody(LongBody()));
    EXPECT_TRUE(m->SetDeliveryTime(LocalDelivery()));
    // Besides MSGFLAG_READ this sets 0x40, which GetMessageFlags does not report, so the peer
    // expects 1.
    EXPECT_TRUE(m->SetMessageFlags(MSGFLAG_READ | 0x40));
    EXPECT_TRUE(m->SetPriority(2));
    EXPECT_TRUE(m->SetRecipients(kRecipients));
    std::string all = AllBytes(), big = BigData();
    EXPECT_EQ(m->AttachFile(L"all bytes.bin", all.data(), static_cast<ULONG>(all.size())), S_OK);
    EXPECT_EQ(m->AttachFile(L"Gro\u00DFe Datei.dat", big.data(), static_cast<ULONG>(big.size())), S_OK);
    // The ID goes to the peer, which compares it with the message it finds.
    return m->GetMessageID();
}

TEST_F(CemapiTest, MessageWrittenHereIsReadBackByASecondProcess)
{
    FolderPtr inbox = Folder(kFolderInbox);
    ASSERT_TRUE(inbox);
    std::wstring id = WriteFullMessage(*inbox);
    // The ID is 38 characters wrapped in braces.
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), L'{');
    EXPECT_EQ(id.back(), L'}');
    std::vector<MAPIEntry> rows;
    ASSERT_TRUE(inbox->EnumMessages(rows));
    ASSERT_EQ(rows.size(), 1u);
    MessagePtr before(inbox->OpenMessage(rows[0]));
    ASSERT_TRUE(before);
    // Taken before the peer runs, to show afterwards that its change moved the time on.
    FILETIME changedBefore = before->GetLastModificationTime();

    // The peer is this program again, running only its peer case.
    SetEnvironmentVariableW(kPeerVariable, id.c_str());
    unsigned long code = RunPeerCase(L"CemapiPeer.DISABLED_ReadsWhatTheFirstProcessWrote");
    SetEnvironmentVariableW(kPeerVariable, nullptr);
    EXPECT_EQ(code, 0u) << "the second process found a difference";

    // What the peer wrote is here, and the message counts as changed.
    MessagePtr after(inbox->OpenMessage(rows[0]));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->GetSubject(), L"Answered by the second process");
    EXPECT_EQ(after->GetMessageFlags(), 0u);
    FILETIME changedAfter = after->GetLastModificationTime();
    // CompareFileTime gives 1 when the first time is the later one.
    EXPECT_EQ(CompareFileTime(&changedAfter, &changedBefore), 1);
}

// Run only by the test above, in a second process on the same handheld.
TEST(CemapiPeer, DISABLED_ReadsWhatTheFirstProcessWrote)
{
    wchar_t id[64];
    DWORD n = GetEnvironmentVariableW(kPeerVariable, id, 64);
    // The call gives 0 when the variable is unset and 64 or more when the ID does not fit, so a
    // run started by hand skips.
    if (n == 0 || n >= 64) GTEST_SKIP() << "started by hand";
    ASSERT_TRUE(CMAPISession::Logon(&g_mapiSession));
    StorePtr store(CMAPISession::CreateMsgStore(L"ActiveSync"));
    ASSERT_TRUE(store);
    std::vector<MAPIEntry> stores;
    ASSERT_TRUE(CMAPISession::EnumMsgStores(stores));
    // Opening the store by name must reuse the one the first process made, not add a second.
    EXPECT_EQ(stores.size(), 1u) << "the store was made again";
    FolderPtr inbox(store->GetFolderByIndex(kFolderInbox));
    ASSERT_TRUE(inbox);
    std::vector<MAPIEntry> rows;
    ASSERT_TRUE(inbox->EnumMessages(rows));
    ASSERT_EQ(rows.size(), 1u);
    MessagePtr m(inbox->OpenMessage(rows[0]));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetMessageID(), id);
    EXPECT_EQ(m->GetSubject(), kSubject);
    EXPECT_EQ(m->GetSenderName(), kSenderName);
    EXPECT_EQ(m->GetOnlySenderEmail(), L"anna.berger@example.com");
    EXPECT_EQ(m->GetBody(), LongBody());
    FILETIME delivered = m->GetDeliveryTime(), expected = LocalDelivery();
    EXPECT_EQ(Bits(delivered), Bits(expected));
    EXPECT_EQ(m->GetMessageFlags(), 1u);
    EXPECT_EQ(m->GetPriority(), 2);
    ExpectRecipients(*m, kRecipients);
    EXPECT_TRUE(m->HasAttachments());
    std::vector<MAPIAttachmentRow> attachments;
    ASSERT_TRUE(m->GetAttachments(attachments));
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].FileName, L"all bytes.bin");
    EXPECT_EQ(attachments[0].Size, 256u);
    EXPECT_EQ(attachments[1].FileName, L"Gro\u00DFe Datei.dat");
    EXPECT_EQ(attachments[1].Size, 300000u);
    EXPECT_NE(attachments[0].Number, attachments[1].Number);
    EXPECT_TRUE(AttachmentData(*m, attachments[0].Number) == AllBytes());
    EXPECT_TRUE(AttachmentData(*m, attachments[1].Number) == BigData());

    // These changes are what the first process checks once the peer has exited.
    EXPECT_TRUE(m->SetSubject(L"Answered by the second process"));
    EXPECT_TRUE(m->SetMessageFlags(0));
    // Message, folder and store are all let go before the session ends.
    m.reset();
    inbox.reset();
    store.reset();
    CMAPISession::End();
}

// Each test starts with one new message in the inbox. Reopen opens it again from the folder, so
// the checks see what was stored rather than the object that was changed.
class MessageTest : public CemapiTest {
protected:
    void SetUp() override
    {
        CemapiTest::SetUp();
        inbox = Folder(kFolderInbox);
        ASSERT_TRUE(inbox);
        message.reset(inbox->CreateMessage());
        ASSERT_TRUE(message);
    }
    void TearDown() override
    {
        message.reset();
        inbox.reset();
        CemapiTest::TearDown();
    }
    // The message as another reader sees it now.
    MessagePtr Reopen()
    {
        std::vector<MAPIEntry> rows;
        EXPECT_TRUE(inbox->EnumMessages(rows));
        EXPECT_EQ(rows.size(), 1u);
        return MessagePtr(rows.empty() ? nullptr : inbox->OpenMessage(rows[0]));
    }
    void SetRaw(const SPropValue& value)
    {
        SPropValue v = value;
        ASSERT_EQ(message->Message()->SetProps(1, &v, nullptr), S_OK);
    }

    FolderPtr inbox;
    MessagePtr message;
};

// An updated mail must end up with the new recipients only, not the old ones and the new ones.
TEST_F(MessageTest, SetRecipientsReplacesTheRecipientsTheMessageHad)
{
    ASSERT_TRUE(message->SetRecipients(kRecipients));
    const std::vector<MailRecipient> update = {{L"Dora Ernst", L"dora@example.com", MAPI_TO}};
    ASSERT_TRUE(message->SetRecipients(update));
    MessagePtr again = Reopen();
    ASSERT_TRUE(again);
    ExpectRecipients(*again, update);
    // An empty list removes every recipient.
    ASSERT_TRUE(message->SetRecipients({}));
    ExpectRecipients(*Reopen(), {});
}

// The import's form keeps what the message has and does not add a recipient it already has.
TEST_F(MessageTest, AddRecipientsKeepsThoseTheMessageHadWithoutCopies)
{
    ASSERT_TRUE(message->SetRecipients(kRecipients));
    const MailRecipient dora = {L"Dora Ernst", L"dora@example.com", MAPI_TO};
    MailRecipient otherType = kRecipients[0];
    otherType.Type = MAPI_BCC;
    // dora is new, and kRecipients[0] is there already and is skipped. otherType has the same name
    // and address but BCC, so it counts as new and is appended.
    ASSERT_TRUE(message->AddRecipients({kRecipients[0], dora, otherType}));
    std::vector<MailRecipient> expected = kRecipients;
    expected.push_back(dora);
    expected.push_back(otherType);
    ExpectRecipients(*Reopen(), expected);
    // Nothing new: the message stays as it was.
    ASSERT_TRUE(message->AddRecipients(kRecipients));
    ASSERT_TRUE(message->AddRecipients({}));
    ExpectRecipients(*Reopen(), expected);
}

// The getter gives local time; what the setter is given must come back unchanged, in this process
// and from the store.
TEST_F(MessageTest, DeliveryTimeReadsBackAsItWasSet)
{
    FILETIME local = LocalDelivery();
    ASSERT_TRUE(message->SetDeliveryTime(local));
    FILETIME got = Reopen()->GetDeliveryTime();
    EXPECT_EQ(Bits(got), Bits(local));
    FILETIME utc;
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    // The stored property is the UTC form of what was set; the getter converts it back to local
    // time.
    EXPECT_EQ(RawTime(*message, PR_MESSAGE_DELIVERY_TIME), Bits(utc));
    // The tests run in a zone other than UTC, where the two differ.
    EXPECT_NE(Bits(utc), Bits(local));
}

TEST_F(MessageTest, EveryChangeMovesTheModificationTimeOn)
{
    std::string data = "x";
    // The second subject change sets the same value and still has to count as a change.
    const std::vector<std::pair<const char*, std::function<bool()>>> changes = {
        {"subject", [&] { return message->SetSubject(L"s") != FALSE; }},
        {"same subject again", [&] { return message->SetSubject(L"s") != FALSE; }},
        {"body", [&] { return message->SetBody(L"b") != FALSE; }},
        {"recipients", [&] { return message->SetRecipients(kRecipients); }},
        {"flags", [&] { return message->SetMessageFlags(1) != FALSE; }},
        {"attachment", [&] { return message->AttachFile(L"a", data.data(), 1) == S_OK; }},
        {"attachments deleted", [&] { return message->DeleteAllAttachments() == S_OK; }},
    };
    // The raw property is read, so the check does not depend on the getter.
    uint64_t last = RawTime(*message, PR_LAST_MODIFICATION_TIME);
    ASSERT_NE(last, 0u);
    for (const auto& change : changes) {
        ASSERT_TRUE(change.second()) << change.first;
        uint64_t now = RawTime(*message, PR_LAST_MODIFICATION_TIME);
        EXPECT_GT(now, last) << change.first;
        last = now;
    }
}

TEST_F(MessageTest, OnlySenderEmailIsTheAddressInAngleBrackets)
{
    const struct {
        const wchar_t* sender;
        const wchar_t* address;
    } cases[] = {
        {L"Anna Berger <anna@example.com>", L"anna@example.com"},
        {L"<anna@example.com>", L"anna@example.com"},
        {L"anna@example.com", L""},
        {L"Anna <anna@example.com", L""},
        {L"Anna > x <a@b>", L"a@b"},
        {L"", L""},
    };
    // Only a '<' with a later '>' gives an address. A bare address or a missing '>' gives an empty
    // text, and a '>' before the '<' is passed over.
    for (const auto& c : cases) {
        ASSERT_TRUE(message->SetSenderEmail(c.sender));
        EXPECT_EQ(message->GetOnlySenderEmail(), c.address) << c.sender;
    }
}

TEST_F(MessageTest, FlagsAndPriorityKeepTheirBits)
{
    // With no priority stored, the getter gives 1 and writes a failure to the trace.
    EXPECT_EQ(message->GetPriority(), 1) << "unset";
    EXPECT_NE(ReadTrace().find("CMAPIMessage::GetPriority failed"), std::string::npos);
    const struct {
        int set;
        BYTE got;
    } priorities[] = {{0, 0}, {2, 2}, {0x102, 2}};
    // The priority keeps only its low byte, so 0x102 reads back as 2.
    for (const auto& p : priorities) {
        ASSERT_TRUE(message->SetPriority(p.set));
        EXPECT_EQ(message->GetPriority(), p.got) << p.set;
    }
    const struct {
        DWORD set;
        DWORD got;
    } flags[] = {{0, 0}, {MSGFLAG_READ, 1}, {0x25, 1}, {0x24, 0}};
    for (const auto& f : flags) {
        // The flags are stored as given, but the getter reports only the read bit: 0x25 gives 1
        // and 0x24 gives 0.
        ASSERT_TRUE(message->SetMessageFlags(f.set));
        EXPECT_EQ(message->GetMessageFlags(), f.got) << f.set;
        LPSPropValue raw = MAPIGetProperty(message->Message(), PR_MESSAGE_FLAGS, L"flags");
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(static_cast<DWORD>(raw->Value.l), f.set);
        MAPIFreeBuffer(raw);
    }
}

TEST_F(MessageTest, BodyRoundTripsAndAMissingOrEmptyBodyIsEmpty)
{
    // A message never given a body reads as empty, and the failed read is traced.
    EXPECT_EQ(message->GetBody(), L"");
    EXPECT_NE(ReadTrace().find("CMAPIMessage::GetBody 1 failed 8004010F"), std::string::npos);
    ASSERT_TRUE(message->SetBody(L"short"));
    // The shorter body is written after a longer one, and the reopened message must hold only the
    // new text.
    ASSERT_TRUE(message->SetBody(L"Hello\r\nW\u00F6rld"));
    EXPECT_EQ(Reopen()->GetBody(), L"Hello\r\nW\u00F6rld") << "the longer body before must not shine through";
    ASSERT_TRUE(message->SetBody(L""));
    EXPECT_EQ(message->GetBody(), L"");
}

TEST_F(MessageTest, DeleteAllAttachmentsLeavesAMessageWithoutAttachmentsUntouched)
{
    uint64_t before = RawTime(*message, PR_LAST_MODIFICATION_TIME);
    // With no attachments the call gives 0 and leaves the modification time as it was.
    EXPECT_EQ(message->DeleteAllAttachments(), 0);
    EXPECT_EQ(RawTime(*message, PR_LAST_MODIFICATION_TIME), before);

    std::string a = "first", b = AllBytes();
    ASSERT_EQ(message->AttachFile(L"a.txt", a.data(), static_cast<ULONG>(a.size())), S_OK);
    ASSERT_EQ(message->AttachFile(L"b.bin", b.data(), static_cast<ULONG>(b.size())), S_OK);
    EXPECT_TRUE(message->HasAttachments());
    EXPECT_EQ(message->DeleteAllAttachments(), S_OK);
    EXPECT_FALSE(message->HasAttachments());
    std::vector<MAPIAttachmentRow> rows;
    ASSERT_TRUE(message->GetAttachments(rows));
    EXPECT_TRUE(rows.empty());

    // Numbers are not handed out again: a new attachment is not mistaken for an old one.
    ASSERT_EQ(message->AttachFile(L"c.txt", a.data(), static_cast<ULONG>(a.size())), S_OK);
    ASSERT_TRUE(message->GetAttachments(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GE(rows[0].Number, 2u);
    EXPECT_EQ(AttachmentData(*message, rows[0].Number), a);
}

TEST_F(MessageTest, AttachmentWithoutNamesKeepsItsNumber)
{
    IAttach* attach = nullptr;
    ULONG number = 77;
    // Made straight through the message interface, so the attachment has no name or path, and
    // number receives the number it was given.
    ASSERT_EQ(message->Message()->CreateAttach(nullptr, 0, &number, &attach), S_OK);
    attach->Release();
    std::vector<MAPIAttachmentRow> rows;
    ASSERT_TRUE(message->GetAttachments(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].FileName, L"");
    EXPECT_EQ(rows[0].Path, L"");
    EXPECT_EQ(rows[0].Number, number);
    // The next number has no attachment, so opening it fails and is traced.
    EXPECT_FALSE(SUCCEEDED(message->OpenAttach(number + 1, &attach)));
    EXPECT_NE(ReadTrace().find("CMAPIMessage::OpenAttach failed 8004010F"), std::string::npos);
}

TEST_F(MessageTest, EmptyRecipientRowsAreSkipped)
{
    // The first row has type 0 and an empty name and address; the second row carries only the type
    // MAPI_CC.
    SPropValue empty[3] = {};
    empty[0].ulPropTag = PR_RECIPIENT_TYPE;
    empty[1].ulPropTag = PR_DISPLAY_NAME_W;
    empty[1].Value.lpszW = const_cast<LPWSTR>(L"");
    empty[2].ulPropTag = PR_EMAIL_ADDRESS_W;
    empty[2].Value.lpszW = const_cast<LPWSTR>(L"");
    SPropValue typed[1] = {};
    typed[0].ulPropTag = PR_RECIPIENT_TYPE;
    typed[0].Value.l = MAPI_CC;
    // Laid out as an ADRLIST with two entries, since the declared type has room for one. Each
    // entry is a reserved value, a property count and the properties.
    struct {
        ULONG cEntries;
        ADRENTRY aEntries[2];
    } list = {2, {{0, 3, empty}, {0, 1, typed}}};
    ASSERT_EQ(message->Message()->ModifyRecipients(MODRECIP_ADD, reinterpret_cast<LPADRLIST>(&list)), S_OK);
    // The all-empty row is skipped, while the row with only a type is kept with an empty name and
    // address.
    ExpectRecipients(*message, {{L"", L"", MAPI_CC}});
}

} // namespace
