// handheld.exe and the library's seed and listing, and a handheld shared by two processes.
#include "mailstore.h"
#include "pimstore.h"
#include "registry.h"
#include "support.h"
#include "tool.h"
#include <cstdio>

using namespace handheld;
using hhtest::HandheldTest;

namespace {

// Quoted so that the command line still parses when the test executable's folder holds spaces;
// callers append the arguments after it.
std::wstring Tool() { return L"\"" + hhtest::ExeFolder() + L"handheld.exe\""; }

// The listing that the seed gives, kept beside the test as a resource.
std::string ExpectedSeedListing()
{
    // Looks up resource 1 of type RCDATA in the test executable itself; when it is missing the
    // function returns an empty string, which SeedListsAsExpected rejects before comparing.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return "";
    HGLOBAL loaded = LoadResource(nullptr, found);
    // The resource is not NUL-terminated, so its length comes from SizeofResource.
    std::string text(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
    std::string clean;
    // Carriage returns are dropped so that a copy saved with CRLF endings still matches a listing
    // whose lines end in a bare newline.
    for (char c : text) {
        if (c != '\r') clean += c;
    }
    return clean;
}

// Replaces every occurrence, resuming the search after the inserted text, so a replacement that
// contains the searched text is never matched again; replacing "ab" with "xab" in "abab" gives
// "xabxab" and the loop ends.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// What differs from one handheld to the next: its folder, its tag (inside every entry ID) and the
// creation and modification times of its messages.
std::string Masked(std::string listing, const Handheld& h)
{
    ReplaceAll(listing, hhtest::Narrow(h.Root()), "DIR");
    char tag[16];
    // The tag is searched as eight upper-case hex digits: a tag of 0x1A2B becomes "00001A2B".
    snprintf(tag, sizeof tag, "%08X", static_cast<unsigned>(h.Tag()));
    ReplaceAll(listing, tag, "TAG");
    std::string out;
    size_t pos = 0;
    // Splits on newlines; for a last line without one, find gives npos, substr takes the rest and
    // a newline is still appended, so a non-empty result always ends with one.
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        std::string line = listing.substr(pos, end - pos);
        pos = end == std::string::npos ? listing.size() : end + 1;
        for (const char* timed : {"PR_CREATION_TIME = ", "PR_LAST_MODIFICATION_TIME = "}) {
            size_t at = line.find(timed);
            // Keeps the property name and " = " and cuts everything after them, so
            // "PR_CREATION_TIME = 0x0123" becomes "PR_CREATION_TIME = TIME".
            if (at != std::string::npos) line = line.substr(0, at + strlen(timed)) + "TIME";
        }
        out += line + "\n";
    }
    return out;
}

} // namespace

class ToolTest : public HandheldTest {};

TEST_F(ToolTest, SeedListsAsExpected)
{
    ASSERT_EQ(Status::ok, Seed(device));
    std::string listing;
    ASSERT_EQ(Status::ok, Dump(device, &listing));
    std::string expected = ExpectedSeedListing();
    ASSERT_FALSE(expected.empty());
    // Masking removes what changes from run to run, so the fixed resource can match byte for byte.
    EXPECT_EQ(expected, Masked(listing, device));
}

TEST_F(ToolTest, SeededAttachmentsHoldTheirExactBytes)
{
    ASSERT_EQ(Status::ok, Seed(device));
    MessageStore mail(device);
    std::vector<StoreRecord> stores;
    ASSERT_EQ(Status::ok, mail.ListStores(&stores));
    ASSERT_EQ(1u, stores.size());
    const PropValue* inboxId = stores[0].props.Find(tag::InboxEntryId);
    ASSERT_NE(nullptr, inboxId);
    EntryId inbox;
    // The inbox is reached through the bytes of the store's InboxEntryId property, decoded into an
    // EntryId.
    ASSERT_TRUE(EntryId::FromBytes(inboxId->bytes, &inbox));
    std::vector<MessageRecord> messages;
    ASSERT_EQ(Status::ok, mail.ListMessages(inbox, &messages));
    ASSERT_EQ(3u, messages.size());
    ASSERT_EQ(2u, messages[0].attachments.size());
    std::string data;
    // The second attachment of the first message is expected to hold binary content.
    ASSERT_EQ(Status::ok, mail.ReadAttachmentData(messages[0].id, messages[0].attachments[1].number, &data));
    ASSERT_EQ(256u, data.size());
    // Every byte value from 0 to 255 in order, so a NUL, a high byte or a text conversion anywhere
    // on the way would show; static_cast<char> makes values above 127 compare as the same bytes
    // where char is signed.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<char>(i), data[i]);
}

TEST_F(ToolTest, ToolMakesAHandheldThatTheLibraryReadsAlike)
{
    // The folder name holds spaces, which tests the quoting in the commands below.
    std::wstring dir = hhtest::Wide(folder.Path()) + L"\\made by tool";
    ASSERT_EQ(0, hhtest::Run(Tool() + L" init \"" + dir + L"\""));
    std::string printed;
    ASSERT_EQ(0, hhtest::Run(Tool() + L" dump \"" + dir + L"\"", &printed));
    Handheld made;
    ASSERT_EQ(Status::ok, Handheld::Open(dir, &made));
    std::string listing;
    ASSERT_EQ(Status::ok, Dump(made, &listing));
    // This is the same handheld, so folder, tag and times agree without masking: the tool must
    // print exactly what the library's Dump gives.
    EXPECT_EQ(listing, printed);
    EXPECT_EQ(ExpectedSeedListing(), Masked(printed, made));
}

TEST_F(ToolTest, ToolRefusesWhatItCannotDo)
{
    std::wstring dir = hhtest::Wide(folder.Path()) + L"\\empty";
    // --empty makes a handheld without the seeded content, which the dump shows as zero stores and
    // zero contacts.
    ASSERT_EQ(0, hhtest::Run(Tool() + L" init --empty \"" + dir + L"\""));
    std::string printed;
    ASSERT_EQ(0, hhtest::Run(Tool() + L" dump \"" + dir + L"\"", &printed));
    EXPECT_NE(std::string::npos, printed.find("\nmail: 0 stores\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("\ncontacts: 0\n")) << printed;
    const struct {
        const char* label;
        std::wstring arguments;
        int code;
    } cases[] = {
        {"a handheld is not made twice", L" init \"" + dir + L"\"", 2},
        {"no handheld there", L" dump \"" + hhtest::Wide(folder.Path()) + L"\"", 2},
        {"no command", L"", 1},
        {"unknown command", L" fill \"" + dir + L"\"", 1},
        {"unknown option", L" init --full \"" + dir + L"\"", 1},
    };
    // Exit code 2 is for an action refused on a handheld and 1 for a malformed command line; the
    // temporary folder itself holds no handheld, only the "empty" one below it.
    for (const auto& c : cases) EXPECT_EQ(c.code, hhtest::Run(Tool() + c.arguments, &printed)) << c.label;
    // The refused init left the empty handheld as it was.
    Handheld h;
    ASSERT_EQ(Status::ok, Handheld::Open(dir, &h));
    std::vector<StoreRecord> stores;
    ASSERT_EQ(Status::ok, MessageStore(h).ListStores(&stores));
    EXPECT_TRUE(stores.empty());
}

TEST_F(ToolTest, TwoProcessesShareOneHandheld)
{
    Registry r(device);
    // The parent writes one item of each kind before the peer runs; the peer opens the same folder
    // through the path on its command line.
    ASSERT_EQ(ERROR_SUCCESS, r.CreateKey(Hive::currentUser, L"Software\\Test", nullptr));
    ASSERT_EQ(ERROR_SUCCESS, r.SetText(Hive::currentUser, L"Software\\Test", L"FromParent", L"parent"));
    MessageStore mail(device);
    StoreRecord store;
    ASSERT_EQ(Status::ok, mail.CreateStore(L"ActiveSync", &store));
    EntryId inbox, outbox;
    ASSERT_TRUE(EntryId::FromBytes(store.props.Find(tag::InboxEntryId)->bytes, &inbox));
    ASSERT_TRUE(EntryId::FromBytes(store.props.Find(tag::OutboxEntryId)->bytes, &outbox));
    MessageRecord m;
    ASSERT_EQ(Status::ok, mail.CreateMessage(inbox, &m));
    ASSERT_EQ(Status::ok, mail.UpdateMessage(m.id, [](MessageRecord& rec) {
        rec.props.Set(PropValue::Text(tag::Subject, L"From parent"));
        PropList to;
        to.Set(PropValue::Text(tag::DisplayName, L"Parent Recipient"));
        rec.recipients.push_back(to);
        rec.AddAttachment();
        return true;
    }));
    // The explicit length 8 keeps the leading NUL and the 0xFF byte; the const char* constructor
    // alone would stop at the NUL and give an empty string.
    ASSERT_EQ(Status::ok, mail.WriteAttachmentData(m.id, 0, std::string("\0parent\xff", 8)));
    PimStore pim(device);
    Item contact = Item::New(ItemKind::contact);
    contact.fields.SetText(L"FileAs", L"Parent, Contact");
    ASSERT_EQ(Status::ok, pim.Save(contact));
    Item series = Item::New(ItemKind::appointment);
    series.recurring = true;
    series.recurrence.SetNumber(L"RecurrenceType", 2);
    series.recurrence.SetNumber(L"DayOfMonth", 15);
    ASSERT_EQ(Status::ok, pim.Save(series));

    // Waits for the peer to end; everything checked below was written by that other process into
    // the shared folder.
    ASSERT_EQ(0, hhtest::RunPeer(L"persist \"" + Dir() + L"\""));

    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, r.QueryValue(Hive::currentUser, L"Software\\Test", L"FromChild", &type, &data));
    // Compared as raw bytes, so the stored value type does not matter here.
    EXPECT_EQ(std::string("\x2e\x16\0\0", 4), data);
    std::vector<MessageRecord> sent;
    ASSERT_EQ(Status::ok, mail.ListMessages(outbox, &sent));
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(L"From child", sent[0].props.TextOr(tag::Subject, L""));
    // Message numbers keep rising across processes: the peer's message comes after the parent's.
    EXPECT_GT(sent[0].id.messageNo, m.id.messageNo);
    ASSERT_EQ(Status::ok, mail.ReadAttachmentData(sent[0].id, 0, &data));
    EXPECT_EQ("child", data);
    std::vector<Item> tasks;
    ASSERT_EQ(Status::ok, pim.ReadAll(ItemKind::task, &tasks));
    ASSERT_EQ(1u, tasks.size());
    EXPECT_TRUE(tasks[0].fields.Bool(L"Complete"));
    Item gone;
    // The peer removed the contact that the parent saved.
    EXPECT_EQ(Status::notFound, pim.Get(contact.oid, &gone));
    // The OID counter went on in the other process.
    Item later = Item::New(ItemKind::contact);
    ASSERT_EQ(Status::ok, pim.Save(later));
    // A new OID from this process exceeds the one the peer gave out, so the counter is read from
    // the handheld and not kept per process.
    EXPECT_GT(later.oid, tasks[0].oid);
}

TEST(HandheldDirectory, OnlyAMadeHandheldOpens)
{
    testsupport::TempFolder folder("handheld");
    std::wstring dir = hhtest::Wide(folder.Path());
    Handheld h;
    // An existing folder that was never made a handheld and a missing folder are refused alike.
    EXPECT_EQ(Status::notHandheld, Handheld::Open(dir, &h));
    EXPECT_EQ(Status::notHandheld, Handheld::Open(dir + L"\\missing", &h));
    // Create also makes the missing intermediate folder.
    ASSERT_EQ(Status::ok, Handheld::Create(dir + L"\\new\\device", &h));
    // A trailing backslash names the same directory, so creating it again is refused and opening
    // it gives the same root and tag.
    EXPECT_EQ(Status::alreadyExists, Handheld::Create(dir + L"\\new\\device\\", &h));
    Handheld again;
    ASSERT_EQ(Status::ok, Handheld::Open(dir + L"\\new\\device\\", &again));
    EXPECT_EQ(h.Root(), again.Root());
    EXPECT_EQ(h.Tag(), again.Tag());
    // A newly made handheld reports OS version 4.20.
    EXPECT_EQ(4u, again.GetOsVersion().major);
    EXPECT_EQ(20u, again.GetOsVersion().minor);
    ASSERT_EQ(Status::ok, again.SetOsVersion(OsVersion{5, 1, 0}));
    // Set through one object and read through the other, so the version is not cached per Handheld
    // object.
    EXPECT_EQ(5u, h.GetOsVersion().major);
}

TEST(HandheldDirectory, TheVariableNamesTheDirectory)
{
    const struct {
        const wchar_t* value;
        const wchar_t* expected;
    } cases[] = {
        {L"Z:\\tmp\\hh", L"Z:\\tmp\\hh"},
        {L"/tmp/hh", L"Z:\\tmp\\hh"}, // a Unix path, as scripts write it
        {nullptr, L""},
    };
    wchar_t old[MAX_PATH];
    // Saved so that the variable can be put back after the cases.
    DWORD had = GetEnvironmentVariableW(kHandheldDirVariable, old, MAX_PATH);
    for (const auto& c : cases) {
        // A null value removes the variable, so the last case checks the result when it is unset.
        SetEnvironmentVariableW(kHandheldDirVariable, c.value);
        EXPECT_EQ(c.expected, Handheld::DirectoryFromEnvironment()) << (c.value ? hhtest::Narrow(c.value) : "unset");
    }
    SetEnvironmentVariableW(kHandheldDirVariable, had ? old : nullptr);
}
