// The list of an archive's sub-folders and the job archive, against the embedded server.
#include "common/variants.h"
#include "accountfixture.h"
#include "common/files.h"
#include "core/archive.h"
#include "core/archivelist.h"
#include "core/requests.h"
#include "sendrec.h"
#include "typedstrings.h"
#include <oleauto.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;

using namespace testvariants;

namespace {






// Counts every match of piece in text, overlapping ones included, because the search resumes one
// character after each match: "aaa" with "aa" gives 2.
int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Each test logs on and creates a fresh box folder under user 00000001. CreateDirectoryA fails on
// a folder that already exists, so the assert also requires an empty archive root. The fixture
// holds at most one archive and one list, and TearDown releases both.
class ArchiveListTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // If the base SetUp already failed fatally, logging on and creating the folder would only
        // add follow-on failures.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        m_box = ArchiveRoot() + "user\\00000001\\box";
        ASSERT_TRUE(CreateDirectoryA(m_box.c_str(), nullptr));
    }
    void TearDown() override
    {
        if (m_list) m_list->Release();
        if (m_archive) m_archive->Release();
        AccountTest::TearDown();
    }

    // An archive object for a folder of the share, with the account as parent.
    knapi::CArchive* MakeArchive(const std::string& path)
    {
        // Takes the folder's current attributes as the archive's value. AddRef gives the caller
        // the one reference that TearDown releases.
        auto* archive = new knapi::CArchive(m_account, Object(), path.c_str(), GetFileAttributesA(path.c_str()), -1);
        archive->AddRef();
        return archive;
    }

    // Lists the sub-folders of the box.
    void ListBox()
    {
        // Each call drops the previous list so the folder is read afresh. The archive is made only
        // once, so later listings come from the same archive object.
        if (m_list) m_list->Release();
        m_list = nullptr;
        if (!m_archive) m_archive = MakeArchive(m_box);
        ASSERT_EQ(knapi::MakeArchiveList(m_archive, &m_list), S_OK);
    }

    LONG ListCount()
    {
        // Starts at -1 so that a failing get_Count shows as -1 in the test rather than an
        // arbitrary value.
        LONG n = -1;
        EXPECT_EQ(m_list->get_Count(&n), S_OK);
        return n;
    }

    knapi::CArchive* ListItem(const VARIANT& index)
    {
        // Returns a borrowed pointer, or nullptr on any result other than S_OK. The reference that
        // Item added is dropped at once, so the pointer is only good while m_list lives.
        Archive* item = nullptr;
        if (m_list->Item(index, &item) != S_OK) return nullptr;
        knapi::CArchive* object = knapi::OwnObject<knapi::CArchive>(item);
        item->Release(); // the list still holds it
        return object;
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        // Reads the items straight from the implementation, in the list's current order. Each wide
        // character is narrowed to char, so only ASCII names compare unchanged.
        auto* list = static_cast<knapi::CArchives*>(m_list);
        for (int i = 0; i < list->ItemCount(); ++i) {
            std::wstring name = list->ItemAt(i)->DisplayNameText();
            names.emplace_back(name.begin(), name.end());
        }
        return names;
    }

    std::string m_box;
    knapi::CArchive* m_archive = nullptr;
    Archives* m_list = nullptr;
};

TEST_F(ArchiveListTest, ListsTheSubFoldersWithTheirRecordNumbers)
{
    // The folders are made as b, a, C. The list order is not checked here, so the paths are sorted
    // by byte value first, which puts "C" (0x43) before "a" (0x61).
    for (const char* name : {"b", "a", "C"}) ASSERT_TRUE(CreateDirectoryA((m_box + "\\" + name).c_str(), nullptr));
    ListBox();
    ASSERT_EQ(ListCount(), 3);
    auto* list = static_cast<knapi::CArchives*>(m_list);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        knapi::CArchive* item = list->ItemAt(i);
        paths.push_back(item->Path());
        // The record number of each of the three new sub-folders equals its index in this first
        // listing.
        EXPECT_EQ(item->Position(), i) << "the record number in the folder's sub-folder records";
        EXPECT_NE(item->Value() & FILE_ATTRIBUTE_DIRECTORY, 0u) << "the folder's file attributes";
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{m_box + "\\C", m_box + "\\a", m_box + "\\b"}));

    // Plain VT_I4 and VT_I2 values are list indices, and an index equal to the count fails. A long
    // with bit 31 set is a lookup by record number in bits 16 to 30: 0x80020000 has bit 31 set and
    // 2 in those bits, so it finds the item at position 2. Long(-1) is 0xFFFFFFFF, which asks for
    // position 0x7FFF, and no item has that.
    struct Case {
        const char* label;
        VARIANT index;
        HRESULT expected;
        int item; // index into the list, -1 for none
    } cases[] = {
        {"first by index", Long(0), S_OK, 0},
        {"last by index", Long(2), S_OK, 2},
        {"index at the count", Long(3), E_FAIL, -1},
        {"short index", Short(1), S_OK, 1},
        {"negative short is a large index", Short(-1), E_FAIL, -1},
        {"position 2 in bits 16 to 30", Long(static_cast<LONG>(0x80020000u)), S_OK, 2},
        {"-1 looks for position 0x7FFF", Long(-1), E_FAIL, -1},
        {"a missing argument", Missing(), E_FAIL, -1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Pre-set to the non-null value 1 so that a failing Item is seen to clear the out value.
        Archive* item = reinterpret_cast<Archive*>(1);
        EXPECT_EQ(m_list->Item(c.index, &item), c.expected);
        if (c.item < 0) {
            EXPECT_EQ(item, nullptr);
        } else {
            // A successful Item must hand out the same object that the list holds at that index,
            // plus a reference that is released here.
            EXPECT_EQ(knapi::OwnObject<knapi::CArchive>(item), list->ItemAt(c.item));
            if (item) item->Release();
        }
    }
    EXPECT_EQ(m_list->Item(Long(0), nullptr), E_POINTER);
    EXPECT_EQ(m_list->get_Count(nullptr), E_POINTER);

    // A variable of a script arrives by reference.
    VARIANT inner = Long(1), byRef;
    // A VT_VARIANT | VT_BYREF argument pointing at the long 1 must select item 1, so Item follows
    // the reference before reading the index.
    V_VT(&byRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&byRef) = &inner;
    EXPECT_EQ(ListItem(byRef), list->ItemAt(1));
}

TEST_F(ArchiveListTest, PositionLookupFindsTheFolderByItsRecordNumber)
{
    // Six folders, listed once so that each has its record; the fifth is then gone on disk.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(CreateDirectoryA((m_box + "\\f" + std::to_string(i)).c_str(), nullptr));
    ListBox();
    ASSERT_EQ(ListCount(), 6);
    auto* list = static_cast<knapi::CArchives*>(m_list);
    int positionOfF5 = -1;
    for (int i = 0; i < 6; ++i)
        if (std::string(list->ItemAt(i)->Path()) == m_box + "\\f5") positionOfF5 = list->ItemAt(i)->Position();
    ASSERT_GE(positionOfF5, 0);
    // Builds a record-number lookup: bit 31 plus the position shifted into bits 16 to 30, so
    // position 5 gives 0x80050000.
    knapi::CArchive* f5 = ListItem(Long(static_cast<LONG>(0x80000000u | (positionOfF5 << 16))));
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(std::string(f5->Path()), m_box + "\\f5");

    // With f2 gone, the list indices of later folders move down by one. The lookup below still
    // finds f5 under its old position, so positions are record numbers and not list indices.
    ASSERT_TRUE(RemoveDirectoryA((m_box + "\\f2").c_str()));
    ListBox();
    EXPECT_EQ(ListCount(), 5) << "a sub-folder whose path does not exist is not listed";
    // ListBox released the previous list, so the implementation pointer has to be fetched again.
    list = static_cast<knapi::CArchives*>(m_list);
    for (int i = 0; i < list->ItemCount(); ++i) EXPECT_NE(std::string(list->ItemAt(i)->Path()), m_box + "\\f2");
    f5 = ListItem(Long(static_cast<LONG>(0x80000000u | (positionOfF5 << 16))));
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(std::string(f5->Path()), m_box + "\\f5");
}

TEST_F(ArchiveListTest, EmptyFolderGivesAnEmptyList)
{
    ListBox();
    EXPECT_EQ(ListCount(), 0);
    Archive* item = nullptr;
    // On an empty list, both a record-number lookup (bit 31 set) and plain index 0 fail.
    EXPECT_EQ(m_list->Item(Long(-1), &item), E_FAIL);
    EXPECT_EQ(m_list->Item(Long(0), &item), E_FAIL);
}

TEST_F(ArchiveListTest, TheServersWorkingFolderIsSavedWholeAndPutBack)
{
    ASSERT_TRUE(CreateDirectoryA((m_box + "\\sub").c_str(), nullptr));
    // Both buffers are MAX_PATH long. The server's working folder is read before and after the
    // listing, and the listing must leave it unchanged.
    char before[260] = {}, after[260] = {};
    QBGetCWDA(Object()->Handle(), before, sizeof before);
    ASSERT_NE(before[0], 0);
    // Clearing the log leaves only the commands of this one listing for the checks below.
    ClearLog();
    ListBox();
    EXPECT_EQ(ListCount(), 1);
    QBGetCWDA(Object()->Handle(), after, sizeof after);
    EXPECT_STREQ(after, before);

    // Command 4 gets room for the folder it hands back, and command 19 gives the same 260 bytes back.
    std::string log = ReadLog();
    // The log lines read " code=N len1=... len2=... result=...". The text after each code keeps
    // code=4 from matching code=40 and the like.
    EXPECT_EQ(Count(log, " code=4 len1=260 len2=-1 result=0x00000000"), 1) << log;
    EXPECT_EQ(Count(log, " code=7 len1=430 "), 1) << log;
    size_t restore = log.find(" code=19 len1=0 len2=260 result=0x00000000");
    EXPECT_NE(restore, std::string::npos) << log;
    // The restore (command 19) must come after the listing command 7 in the log.
    EXPECT_GT(restore, log.find(" code=7 ")) << "the folder is put back at the end";
}

TEST_F(ArchiveListTest, SortOrdersByDisplayNameOrdinally)
{
    for (const char* name : {"b", "a", "C"}) ASSERT_TRUE(CreateDirectoryA((m_box + "\\" + name).c_str(), nullptr));
    ListBox();
    ASSERT_EQ(ListCount(), 3);
    // A VARIANT_FALSE argument sorts descending. A missing argument, VARIANT_TRUE or any other
    // type sorts ascending. The comparison is by code point, so the order is C < a < b. The cases
    // run one after another on the same list, so each sort has to produce its order from whatever
    // the previous case left.
    struct Case {
        const char* label;
        VARIANT up;
        std::vector<std::string> order;
    } cases[] = {
        {"descending", Bool(false), {"b", "a", "C"}},
        {"without argument", Missing(), {"C", "a", "b"}},
        {"ascending", Bool(true), {"C", "a", "b"}},
        {"any other type ascends", Long(0), {"C", "a", "b"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(m_list->Sort(c.up), S_OK);
        EXPECT_EQ(Names(), c.order);
    }
    // A by-reference VARIANT_FALSE must sort descending, just like a direct one.
    VARIANT inner = Bool(false), byRef;
    V_VT(&byRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&byRef) = &inner;
    EXPECT_EQ(m_list->Sort(byRef), S_OK);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "a", "C"})) << "the argument is dereferenced";
}

TEST_F(ArchiveListTest, ParentAccountAndLifetime)
{
    ASSERT_TRUE(CreateDirectoryA((m_box + "\\sub").c_str(), nullptr));
    ListBox();
    IDispatch* parent = nullptr;
    // The list's parent is the archive that ListBox made it from. Each getter adds a reference,
    // which is released here.
    ASSERT_EQ(m_list->get_Parent(&parent), S_OK);
    EXPECT_EQ(knapi::OwnObject<knapi::CArchive>(parent), m_archive);
    parent->Release();
    ::Account* account = nullptr;
    ASSERT_EQ(m_list->get_Account(&account), S_OK);
    EXPECT_EQ(account, m_account);
    account->Release();

    // An item keeps the list alive after the client let go of it, and its parent is the list.
    Archive* item = nullptr;
    ASSERT_EQ(m_list->Item(Long(0), &item), S_OK);
    IDispatch* itemParent = nullptr;
    ASSERT_EQ(item->get_Parent(&itemParent), S_OK);
    EXPECT_EQ(itemParent, static_cast<IDispatch*>(m_list));
    itemParent->Release();
    // m_list is set to null so that TearDown does not release the list a second time. The item's
    // path is still readable afterwards.
    m_list->Release();
    m_list = nullptr;
    EXPECT_EQ(std::string(knapi::OwnObject<knapi::CArchive>(item)->Path()), m_box + "\\sub");
    item->Release();
}

TEST_F(ArchiveListTest, EnumeratesEveryItem)
{
    for (const char* name : {"x", "y"}) ASSERT_TRUE(CreateDirectoryA((m_box + "\\" + name).c_str(), nullptr));
    ListBox();
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_list->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    unknown->Release();
    VARIANT items[3];
    ULONG fetched = 0;
    // Three items are asked for but only two exist, so Next returns S_FALSE and reports two. Only
    // the fetched entries are cleared. VariantClear releases the dispatch pointer that each entry
    // holds.
    EXPECT_EQ(e->Next(3, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(V_VT(&items[i]), VT_DISPATCH);
        VariantClear(&items[i]);
    }
    e->Release();
}

// ---- the job archive ----

class JobArchiveTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        // The job archive comes from the server object, not from a folder, so no box folder is
        // created for these tests.
        ASSERT_EQ(knapi::MakeJobArchive(Object(), &m_jobs), S_OK);
    }
    void TearDown() override
    {
        if (m_jobs) m_jobs->Release();
        AccountTest::TearDown();
    }
    Archive* m_jobs = nullptr;
};

TEST_F(JobArchiveTest, FixedAnswers)
{
    BSTR text = nullptr;
    ASSERT_EQ(m_jobs->get_DisplayName(&text), S_OK);
    // The display name and ID are both "Jobs", and the full path is empty.
    EXPECT_EQ(Text(text), L"Jobs");
    EXPECT_EQ(m_jobs->put_DisplayName(nullptr), E_FAIL);
    ASSERT_EQ(m_jobs->get_FullPath(&text), S_OK);
    EXPECT_EQ(Text(text), L"");
    VARIANT id;
    ASSERT_EQ(m_jobs->get_ID(&id), S_OK);
    ASSERT_EQ(V_VT(&id), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&id), L"Jobs");
    VariantClear(&id);

    LONG value = 7;
    EXPECT_EQ(m_jobs->get_Icon(&value), S_OK);
    EXPECT_EQ(value, -1);
    // put_Icon reports success but changes nothing. The icon stays -1.
    EXPECT_EQ(m_jobs->put_Icon(3), S_OK);
    EXPECT_EQ(m_jobs->get_Icon(&value), S_OK);
    EXPECT_EQ(value, -1) << "the icon cannot be changed";
    EXPECT_EQ(m_jobs->get_Status(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(m_jobs->get_LastModification(&value), S_OK);
    EXPECT_EQ(value, 0);
    KnArchiveRights rights = static_cast<KnArchiveRights>(0);
    EXPECT_EQ(m_jobs->get_AccessRights(&rights), S_OK);
    EXPECT_EQ(static_cast<int>(rights), 255);
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(m_jobs->get_IsRootArchive(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    flag = VARIANT_TRUE;
    EXPECT_EQ(m_jobs->get_IsShortcut(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    // Save fails, while EnableReplication is accepted and does nothing visible here.
    EXPECT_EQ(m_jobs->Save(), E_FAIL);
    EXPECT_EQ(m_jobs->EnableReplication(VARIANT_TRUE, VARIANT_FALSE), S_OK);

    // Members that hand out nothing clear the out value first.
    void* out = reinterpret_cast<void*>(1);
    // The members that cannot produce anything return E_FAIL for sub-archives, parent archive,
    // NewItem and CreateArchiveEntry, and E_NOTIMPL for the address book, mail items and NextItem.
    EXPECT_EQ(m_jobs->get_Archives(reinterpret_cast<Archives**>(&out)), E_FAIL);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_jobs->get_ParentArchive(reinterpret_cast<Archive**>(&out)), E_FAIL);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_jobs->get_AddressBook(reinterpret_cast<AddressBook**>(&out)), E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_jobs->get_MailItems(reinterpret_cast<MessageItems**>(&out)), E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_jobs->NewItem(KnEMailItem, reinterpret_cast<MessageItem**>(&out)), E_FAIL);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_jobs->CreateArchiveEntry(KnEMailItem, reinterpret_cast<IMessageItem2**>(&out)), E_FAIL);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_jobs->NextItem(nullptr, Missing(), reinterpret_cast<MessageItem**>(&out)), E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_jobs->get_DisplayName(nullptr), E_POINTER);
}

TEST_F(JobArchiveTest, IsEqualComparesTheOtherArchivesIdExactly)
{
    VARIANT_BOOL same = VARIANT_FALSE;
    // An archive compares equal to itself.
    EXPECT_EQ(m_jobs->IsEqual(m_jobs, &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);

    struct Case {
        const char* path;
        VARIANT_BOOL expected;
    } cases[] = {{"Jobs", VARIANT_TRUE}, {"jobs", VARIANT_FALSE}, {"Jobs\\", VARIANT_FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto* other = new knapi::CArchive(m_account, Object(), c.path, 0, -1);
        other->AddRef();
        // Pre-set to the opposite of the expected answer, so that a flag IsEqual leaves unwritten
        // fails the check.
        same = c.expected ? VARIANT_FALSE : VARIANT_TRUE;
        EXPECT_EQ(m_jobs->IsEqual(other, &same), S_OK);
        EXPECT_EQ(same, c.expected);
        other->Release();
    }
    // A null archive is not an error. It compares unequal with S_OK.
    EXPECT_EQ(m_jobs->IsEqual(nullptr, &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);
}

TEST_F(JobArchiveTest, GetArchiveEntryByIdReadsTheJobRecord)
{
    // One job in the share's job records.
    knapi::SendRec job;
    memset(&job, 0, sizeof job);
    // 2 << 12 is 0x2000 in the options field.
    job.Options = 2 << 12; // an e-mail
    knapi::SetTypedString(job.Strings, sizeof job.Strings, "outgoing", -1, knapi::kSRSubject);
    // The single zeroed record is the whole content of jobs.dat in the share's JOBS folder, so
    // only ID 0 exists.
    testsupport::WriteAll(ShareRoot() + "JOBS\\jobs.dat", std::string(reinterpret_cast<char*>(&job), sizeof job));

    struct Case {
        const char* label;
        VARIANT id;
        HRESULT expected;
    } cases[] = {
        {"number", Long(0), S_OK},
        {"short number", Short(0), S_OK},
        {"no such job", Long(5), E_FAIL},
        {"a flag", Bool(true), E_FAIL},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Pre-set to the non-null value 1 so that a failing lookup is seen to clear the out value.
        IMessageItem2* item = reinterpret_cast<IMessageItem2*>(1);
        EXPECT_EQ(m_jobs->GetArchiveEntryByID(c.id, &item), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(item, nullptr);
            item->Release();
        } else {
            EXPECT_EQ(item, nullptr);
        }
    }
    EXPECT_EQ(m_jobs->GetArchiveEntryByID(Long(0), nullptr), E_POINTER);
}

TEST_F(JobArchiveTest, AccountHandsItOutForTheJobsValue)
{
    Archive* jobs = nullptr;
    // The value 1000 of KnArchiveTypes makes the account hand out the job archive.
    ASSERT_EQ(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(1000), &jobs), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(jobs->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Text(name), L"Jobs");
    jobs->Release();
}

} // namespace
