// The stores' files under their exact host names (Wine's "\\?\unix" form) and under Windows paths:
// both name the same files, whichever wrote them, and the exact form takes the case the folders
// really have.
#include "fileio.h"
#include "mailstore.h"
#include "pimstore.h"
#include "registry.h"
#include "support.h"

using namespace handheld;
using hhtest::HandheldTest;

namespace {

bool WineNamesAvailable()
{
    return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name") != nullptr;
}

// Opens the test's handheld again with exact names on or off, and switches them back on afterwards.
Handheld Reopened(const std::wstring& dir, bool exact)
{
    UseExactHostNames(exact);
    Handheld h;
    EXPECT_EQ(Status::ok, Handheld::Open(dir, &h));
    UseExactHostNames(true);
    return h;
}

std::wstring Upper(std::wstring text)
{
    CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

} // namespace

TEST_F(HandheldTest, ExactRootTakesTheFolderAsItIsOnDisk)
{
    if (!WineNamesAvailable()) GTEST_SKIP() << "no exact host names here";
    std::wstring mixed = Dir() + L"\\Mixed Case \u00C4rger";
    ASSERT_TRUE(CreateDirectoryW(mixed.c_str(), nullptr));
    const std::wstring exact = ExactHostRoot(Upper(mixed));
    ASSERT_EQ(0u, exact.find(L"\\\\?\\unix/")) << hhtest::Narrow(exact);
    const std::wstring tail = L"/Mixed Case \u00C4rger";
    ASSERT_GE(exact.size(), tail.size());
    EXPECT_EQ(tail, exact.substr(exact.size() - tail.size()));
    EXPECT_TRUE(IsFolder(exact + L"\\"));
    EXPECT_EQ(L"", ExactHostRoot(Dir() + L"\\no such folder"));
}

TEST_F(HandheldTest, StorePathsAreExactUnderWineAndWindowsPathsWhenSwitchedOff)
{
    if (!WineNamesAvailable()) GTEST_SKIP() << "no exact host names here";
    // Opened through a path in another case, the stores still find their folders by exact name.
    Handheld upper = Reopened(Upper(Dir()), true);
    EXPECT_EQ(0u, upper.StorePath(L"mail").find(L"\\\\?\\unix/"));
    EXPECT_TRUE(IsFolder(upper.StorePath(L"mail")));
    Handheld windows = Reopened(Dir(), false);
    EXPECT_EQ(windows.Path(L"mail"), windows.StorePath(L"mail"));
}

// What one access form writes, the other reads: registry values, messages with attachment data, and
// Pocket Outlook items, each written through one form and read and changed through the other.
TEST_F(HandheldTest, BothAccessFormsShareTheStores)
{
    const struct {
        const char* label;
        bool writeExact;
    } cases[] = {{"written exactly, read through Windows paths", true},
                 {"written through Windows paths, read exactly", false}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Handheld writer = Reopened(Dir(), c.writeExact);
        Handheld reader = Reopened(Dir(), !c.writeExact);
        const std::wstring value = L"round " + std::to_wstring(++round);

        ASSERT_EQ(ERROR_SUCCESS, Registry(writer).CreateKey(Hive::currentUser, L"Software\\Test", nullptr));
        ASSERT_EQ(ERROR_SUCCESS, Registry(writer).SetText(Hive::currentUser, L"Software\\Test", L"Value", value));
        std::string data;
        ASSERT_EQ(ERROR_SUCCESS, Registry(reader).QueryValue(Hive::currentUser, L"SOFTWARE\\test", L"value", nullptr, &data));
        EXPECT_EQ(value, std::wstring(reinterpret_cast<const wchar_t*>(data.data())));

        StoreRecord store;
        ASSERT_EQ(Status::ok, MessageStore(writer).CreateStore(L"ActiveSync", &store));
        std::vector<FolderRecord> folders;
        ASSERT_EQ(Status::ok, MessageStore(reader).ListFolders(store.id, &folders));
        ASSERT_EQ(5u, folders.size());
        MessageRecord made;
        ASSERT_EQ(Status::ok, MessageStore(writer).CreateMessage(folders[2].id, &made));
        uint32_t number = 0;
        ASSERT_EQ(Status::ok, MessageStore(writer).UpdateMessage(made.id, [&](MessageRecord& m) {
            m.props.Set(PropValue::Text(tag::Subject, value));
            number = m.AddAttachment().number;
            return true;
        }));
        ASSERT_EQ(Status::ok, MessageStore(writer).WriteAttachmentData(made.id, number, "data of " + hhtest::Narrow(value)));
        std::vector<MessageRecord> listed;
        ASSERT_EQ(Status::ok, MessageStore(reader).ListMessages(folders[2].id, &listed));
        ASSERT_EQ(1u, listed.size());
        EXPECT_EQ(value, listed[0].props.TextOr(tag::Subject, L""));
        std::string bytes;
        ASSERT_EQ(Status::ok, MessageStore(reader).ReadAttachmentData(made.id, number, &bytes));
        EXPECT_EQ("data of " + hhtest::Narrow(value), bytes);
        ASSERT_EQ(Status::ok, MessageStore(reader).DeleteMessage(made.id));
        EXPECT_EQ(Status::notFound, MessageStore(writer).GetMessage(made.id, &made));

        Item contact = Item::New(ItemKind::contact);
        contact.fields.SetText(L"LastName", value);
        ASSERT_EQ(Status::ok, PimStore(writer).Save(contact));
        Item read;
        ASSERT_EQ(Status::ok, PimStore(reader).Get(contact.oid, &read));
        EXPECT_EQ(value, read.fields.Text(L"LastName"));
        read.fields.SetText(L"FirstName", L"changed");
        ASSERT_EQ(Status::ok, PimStore(reader).Save(read));
        ASSERT_EQ(Status::ok, PimStore(writer).Get(contact.oid, &read));
        EXPECT_EQ(L"changed", read.fields.Text(L"FirstName"));
        ASSERT_EQ(Status::ok, PimStore(writer).Delete(contact.oid));
        EXPECT_EQ(Status::notFound, PimStore(reader).Get(contact.oid, &read));
    }
}
