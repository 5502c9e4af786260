// The archive object against the embedded server: the folder's own record, its sub-folders, its entries
// by name and number, new entries and jobs, rights, and the free functions on entry records.
#include "common/variants.h"
#include "accountfixture.h"
#include "comref.h"
#include "common/files.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "kctlblocks.h"
#include "core/requests.h"
#include "typedstrings.h"
#include <oleauto.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;
using knapi::CArchive;
using knapi::SendRec;

using namespace testvariants;

namespace {

// The HRESULT that the archive methods return when a change is refused as read-only; the
// CreateArchive, put_DisplayName and put_Hidden tests expect it.
const HRESULT kReadOnly = static_cast<HRESULT>(0x80040009);


// Widens byte by byte, which is right only for ASCII text; every name the tests pass through it is
// ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Ansi(const wchar_t* text)
{
    char buffer[1024];
    // A length of -1 converts up to and including the terminator, so the buffer holds a complete C
    // string of at most 1024 bytes.
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}






SendRec EntryOfType(int documentType)
{
    SendRec record = {};
    // The document type sits in bits 12 to 14 of Options, so type 4 gives 0x4000 and every other
    // field stays zero.
    record.Options = static_cast<uint16_t>(documentType << 12);
    return record;
}

std::string IdOf(Archive* archive)
{
    VARIANT id;
    VariantInit(&id);
    // "(none)" makes a failed or non-text ID show up as a plain mismatch in the comparison instead
    // of a crash.
    if (archive->get_ID(&id) != S_OK || V_VT(&id) != VT_BSTR) return "(none)";
    std::string text = Ansi(V_BSTR(&id));
    VariantClear(&id);
    return text;
}

std::wstring NameOf(Archive* archive)
{
    BSTR name = nullptr;
    if (archive->get_DisplayName(&name) != S_OK) return L"(failed)";
    return Text(name);
}

// Returns the library's own object behind an item interface; callers check it against null before
// they use it.
knapi::CFieldSource* Source(IUnknown* item) { return knapi::OwnObject<knapi::CFieldSource>(item); }

} // namespace

// Runs every test as alice, who is logged on in SetUp.
class ArchiveTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // When the base SetUp failed fatally, the logon is skipped, because the share or the
        // settings are not in place.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
    }

    // The raw QB calls below go through the logged-on account's API handle.
    knapi::ApiHandle* Handle() const { return Object()->Handle(); }
    std::string UserFolder() const { return ArchiveRoot() + "user\\00000001"; }

    // An archive object for a path, made as the account makes them.
    Archive* Open(const std::string& path, DWORD value = 0)
    {
        // Object() is passed both as the account interface and as the library object; value
        // becomes the attribute word, and -1 is the same last argument MakeUserArchive passes.
        CArchive* archive = new CArchive(static_cast<Account*>(Object()), Object(), path.c_str(), value, -1);
        archive->AddRef();
        return archive;
    }

    Archive* Special(int type)
    {
        Archive* archive = nullptr;
        // A failure is only an EXPECT, so the caller gets a null archive and its own ASSERT_TRUE
        // stops the test.
        EXPECT_EQ(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(type), &archive), S_OK);
        return archive;
    }

    // A new sub-folder of alice's user folder, made through the server.
    std::string MakeFolder(const char* name)
    {
        // Special archive 100 is alice's user folder; CreateArchiveMakesASubFolder shows that new
        // folders land directly under UserFolder().
        Ref<Archive> user(Special(100));
        Ref<Archive> made;
        BSTR text = SysAllocString(Wide(name).c_str());
        EXPECT_EQ(user->CreateArchive(text, made.Put()), S_OK);
        SysFreeString(text);
        // An empty path stands for a folder the server did not make.
        return made ? IdOf(made.p) : std::string();
    }

    // A new entry in the folder; its number.
    uint32_t AddEntry(const std::string& folder, SendRec record)
    {
        // Setting the FileName field to the folder tells the server where to add the entry; the
        // call's result is used as the new entry's number.
        knapi::SetSendRecString(&record, folder.c_str(), knapi::kSRFileName);
        return static_cast<uint32_t>(QBDirectoryA(Handle(), 403, reinterpret_cast<char*>(&record), sizeof record,
                                                  sizeof record));
    }

    // Stores an entry's record byte for byte at its number.
    void PutEntry(const std::string& folder, uint32_t number, const SendRec& record)
    {
        // Records are addressed by number within the working folder, so the folder has to be
        // selected before the put.
        QBSetCWDA(Handle(), folder.c_str());
        QBPutNewSysPartRecEx(Handle(), 34, knapi::kPartByRecord, number, 0, &record, sizeof record);
    }

    SendRec ReadEntry(const std::string& folder, uint32_t number)
    {
        SendRec record = {};
        QBSetCWDA(Handle(), folder.c_str());
        // A read that fails leaves the zeroed record, so such tests see an empty record rather
        // than stale data.
        QBGetNewSysPartRecEx(Handle(), 34, knapi::kPartByRecord, number, 0, &record, sizeof record);
        return record;
    }

    // The folder's own record as the server keeps it, and its number.
    SendRec FolderRecord(const std::string& path, uint32_t* number = nullptr)
    {
        KctlFolderRecord block = {};
        // The block carries its own size, and the server fills in the folder's record number next
        // to the path.
        block.size = sizeof block;
        strcpy(block.path, path.c_str());
        SendRec record = {};
        // Command 12 returns 0 on success and writes the folder's record into record; the path is
        // streamed into the failure message.
        EXPECT_EQ(Object()->SendKctlCommand(12, &record, sizeof record, &block, sizeof block), 0u) << path;
        if (number) *number = block.record;
        return record;
    }

    void PutFolderRecord(const std::string& path, const SendRec& record)
    {
        uint32_t number = 0;
        FolderRecord(path, &number);
        // A folder's own record lives in its parent's list, so the parent becomes the working
        // folder; for "...\00000001\Felder" that is "...\00000001".
        std::string parent = path.substr(0, path.find_last_of('\\'));
        QBSetCWDA(Handle(), parent.c_str());
        // List 35 holds folder records here, where PutEntry writes list 34, the entries.
        QBPutNewSysPartRecEx(Handle(), 35, knapi::kPartByRecord, number, 0, &record, sizeof record);
    }

    // Counts whole records by dividing the file size by the record size.
    static size_t RecordsIn(const std::string& file) { return testsupport::ReadAll(file).size() / sizeof(SendRec); }
};

// ---------------------------------------------------------------------------------------------------
// Entry records

TEST(ArchiveRecords, EntryKindAndItemType)
{
    // Each case gives the record's document type, Flags and ExtDocType, then the entry kind and
    // item type expected from them.
    struct Case {
        int documentType;
        uint32_t flags;
        uint8_t ext;
        int kind;
        int itemType;
    } cases[] = {
        {0, 0, 0, 0, KnFaxItem},
        {1, 0, 0, 1, KnUnknownItem},
        {2, 0, 0, 2, KnEMailItem},
        {3, 0, 0, 3, KnZMailItem},
        {4, 0, 0, 4, KnVoiceItem},
        {6, 0, 0, 6, KnAddressItem},
        {7, 0, 0, 7, KnSMSItem},
        {2, 0x10000000, 0, 9, KnCalendarItem},     // an appointment
        {0, 0x10000000, 0, 9, KnFaxItem},          // bit 28 makes the kind only
        {2, 0x40000, 0, 10, KnEMailItem},          // bit 18
        {5, 0, 0x00, 11, KnUnknownItem},           // link
        {5, 0, 0x1F, 12, KnUnknownItem},           // audio: the low nibble does not count
        {5, 0, 0x30, 14, KnUnknownItem},           // TV programme
        {5, 0, 0x40, 15, KnUnknownItem},           // task
    };
    // For document type 5 the kind is 11 plus the high nibble of ExtDocType: 0x1F gives 12 and
    // 0x40 gives 15. Bit 28 of Flags turns the kind into 9 for any type, but only type 2 becomes a
    // calendar item.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "document type " << c.documentType << " flags " << std::hex << c.flags
                                        << " ext " << int(c.ext));
        SendRec record = EntryOfType(c.documentType);
        record.Flags = c.flags;
        record.ExtDocType = c.ext;
        EXPECT_EQ(knapi::EntryKind(record), c.kind);
        EXPECT_EQ(knapi::RecordHasItemType(record), c.itemType);
    }
}

TEST(ArchiveRecords, DocumentTypeOfItemTypes)
{
    struct Case {
        int type;
        // job is the expected result of the plain setter that CreateJob uses, and entry the
        // expected result of the extended one that CreateArchiveEntry uses; video, audio, TV
        // programme and task need the extended form.
        bool job, entry; // accepted by CreateJob (plain) and CreateArchiveEntry (extended)
        int documentType;
        uint32_t flags;
        int nibble;
    } cases[] = {
        {KnAddressItem, true, true, 6, 0, 0},  {KnEMailItem, true, true, 2, 0, 0},
        {KnFaxItem, true, true, 0, 0, 0},      {KnSMSItem, true, true, 7, 0, 0},
        {KnVoiceItem, true, true, 4, 0, 0},    {KnZMailItem, true, true, 3, 0, 0},
        {KnCalendarItem, true, true, 2, 0x10000000, 0},
        {KnLinkItem, true, true, 5, 0, 0},     {KnVideoItem, false, true, 5, 0, 2},
        {KnAudioItem, false, true, 5, 0, 1},   {KnTVProgramItem, false, true, 5, 0, 3},
        {KnTaskItem, false, true, 5, 0, 4},    {KnUnknownItem, false, false, 0, 0, 0},
        {13, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item type " << c.type);
        for (bool extended : {false, true}) {
            SendRec record = {};
            // Prefilling every bit around the document type and all of ExtDocType shows which bits
            // the setter touches.
            record.Options = 0x8FFF; // the bits beside the document type stay
            record.ExtDocType = 0xFF;
            bool accepted = knapi::SetDocumentType(record, c.type, extended);
            ASSERT_EQ(accepted, extended ? c.entry : c.job);
            if (!accepted) continue;
            // With the type in bits 12 to 14, an address (6) leaves Options at 0x8FFF | 0x6000,
            // which is 0xEFFF.
            EXPECT_EQ((record.Options >> 12) & 7, c.documentType);
            EXPECT_EQ(record.Options & 0x8FFF, 0x8FFF);
            EXPECT_EQ(record.Flags, c.flags);
            // Only type 5 rewrites ExtDocType: the item's nibble goes high and the low nibble
            // becomes 0x0F, so audio (1) gives 0x1F. Every other type leaves the 0xFF in place.
            if (c.documentType == 5) {
                EXPECT_EQ(record.ExtDocType, 0x0F | (c.nibble << 4));
            }
            else EXPECT_EQ(record.ExtDocType, 0xFF);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The folder and its own record

TEST_F(ArchiveTest, IdentityParentAndRoot)
{
    // Special archive 101 is the "in" folder below alice's user folder.
    Ref<Archive> in(Special(101));
    ASSERT_TRUE(in);
    EXPECT_EQ(IdOf(in.p), UserFolder() + "\\in");
    BSTR text = nullptr;
    ASSERT_EQ(in->get_FullPath(&text), S_OK);
    EXPECT_EQ(Ansi(Text(text).c_str()), UserFolder() + "\\in");
    EXPECT_EQ(NameOf(in.p), L"in");

    Ref<Account> account;
    ASSERT_EQ(in->get_Account(account.Put()), S_OK);
    // get_Account hands back the very account the fixture logged on, not a copy.
    EXPECT_EQ(account.p, m_account);

    Ref<Archive> parent;
    ASSERT_EQ(in->get_ParentArchive(parent.Put()), S_OK);
    ASSERT_TRUE(parent);
    EXPECT_EQ(IdOf(parent.p), UserFolder());
    EXPECT_EQ(NameOf(parent.p), L"00000001") << "the name comes with the record the server sent";
    Ref<IDispatch> owner;
    ASSERT_EQ(parent->get_Parent(owner.Put()), S_OK);
    EXPECT_EQ(owner.p, static_cast<IDispatch*>(m_account)) << "archives made for the account keep it alive";

    Ref<Archive> root;
    ASSERT_EQ(m_account->get_ArchiveRoot(root.Put()), S_OK);
    VARIANT_BOOL flag = VARIANT_TRUE;
    ASSERT_EQ(in->get_IsRootArchive(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_EQ(root->get_IsRootArchive(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    // The archive root without its trailing backslash, upper-cased and opened as a fresh object,
    // has to be recognised as the root.
    std::string upper = ArchiveRoot();
    upper.pop_back();
    CharUpperA(&upper[0]);
    Ref<Archive> shouted(Open(upper));
    ASSERT_EQ(shouted->get_IsRootArchive(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE) << "paths compare without regard to case";

    // A non-null sentinel proves that the failing call writes null into its out pointer.
    Archive* none = reinterpret_cast<Archive*>(1);
    EXPECT_EQ(root->get_ParentArchive(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ArchiveTest, IsEqualTakesOnlyArchivesOfTheLibrary)
{
    Ref<Archive> in(Special(101));
    // "IN" in capitals still has to compare equal to the "in" folder from Special(101).
    std::string path = UserFolder() + "\\IN";
    Ref<Archive> same(Open(path));
    Ref<Archive> out(Special(102));
    VARIANT_BOOL equal = VARIANT_FALSE;
    ASSERT_EQ(in->IsEqual(same.p, &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    ASSERT_EQ(in->IsEqual(out.p, &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    // An object that is no archive of this library is refused, not read as one.
    EXPECT_EQ(in->IsEqual(reinterpret_cast<Archive*>(static_cast<IDispatch*>(m_account)), &equal), E_INVALIDARG);
    // A null archive counts as an invalid argument, while a null result pointer counts as
    // E_POINTER.
    EXPECT_EQ(in->IsEqual(nullptr, &equal), E_INVALIDARG);
    EXPECT_EQ(in->IsEqual(same.p, nullptr), E_POINTER);
}

TEST_F(ArchiveTest, GettersCheckTheirOutPointer)
{
    Ref<Archive> in(Special(101));
    EXPECT_EQ(in->get_Account(nullptr), E_POINTER);
    EXPECT_EQ(in->get_DisplayName(nullptr), E_POINTER);
    EXPECT_EQ(in->get_ParentArchive(nullptr), E_POINTER);
    EXPECT_EQ(in->get_IsRootArchive(nullptr), E_POINTER);
    EXPECT_EQ(in->get_Icon(nullptr), E_POINTER);
    EXPECT_EQ(in->get_ID(nullptr), E_POINTER);
    EXPECT_EQ(in->get_FullPath(nullptr), E_POINTER);
    EXPECT_EQ(in->get_IsShortcut(nullptr), E_POINTER);
    EXPECT_EQ(in->get_Status(nullptr), E_POINTER);
    EXPECT_EQ(in->get_AccessRights(nullptr), E_POINTER);
    EXPECT_EQ(in->get_LastModification(nullptr), E_POINTER);
    EXPECT_EQ(in->get_Hidden(nullptr), E_POINTER);
    EXPECT_EQ(in->get_Unread(nullptr), E_POINTER);
    EXPECT_EQ(in->get_DisplayType(nullptr), E_POINTER);
    EXPECT_EQ(in->get_Packed(nullptr), E_POINTER);
    EXPECT_EQ(in->get_Archives(nullptr), E_POINTER);
    EXPECT_EQ(in->get_FieldDefinitions(nullptr), E_POINTER);
    EXPECT_EQ(in->NewItem(KnLinkItem, nullptr), E_POINTER);
    EXPECT_EQ(in->CreateJob(KnFaxItem, nullptr), E_POINTER);
    EXPECT_EQ(in->CreateArchiveEntry(KnFaxItem, nullptr), E_POINTER);
    // One VARIANT serves as both id and kind, because the test expects E_POINTER whatever the id
    // is.
    VARIANT id = Long(0);
    EXPECT_EQ(in->ItemFromID(id, id, nullptr), E_POINTER);
    EXPECT_EQ(in->GetArchiveEntryByID(id, nullptr), E_POINTER);
}

TEST_F(ArchiveTest, RecordFieldsOfTheFolder)
{
    std::string path = MakeFolder("Felder");
    // Each field is written with a distinct value into the folder's own record and then read back
    // through a getter: Status through get_Status, OrigDuration through get_Unread, SymbolColor
    // through get_Icon and ErrorGroup through get_DisplayType.
    SendRec record = FolderRecord(path);
    record.Status = 0x0801;
    record.Options = 0x0001;
    record.FlagsEx = 0x8000000;
    record.OrigDuration = 17;
    record.ErrorGroup = 4;
    record.SymbolColor = 9;
    PutFolderRecord(path, record);

    Ref<Archive> archive(Open(path));
    LONG value = 0;
    ASSERT_EQ(archive->get_Status(&value), S_OK);
    EXPECT_EQ(value, 0x0801);
    ASSERT_EQ(archive->get_Unread(&value), S_OK);
    EXPECT_EQ(value, 17);
    ASSERT_EQ(archive->get_Icon(&value), S_OK);
    EXPECT_EQ(value, 9);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(archive->get_IsShortcut(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(archive->get_Hidden(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(archive->get_Packed(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    KnArchiveDisplayTypes type = KnDisplayAsDefault;
    ASSERT_EQ(archive->get_DisplayType(&type), S_OK);
    EXPECT_EQ(type, KnDisplayAsAddress);
    KnArchiveRights rights = static_cast<KnArchiveRights>(0);
    ASSERT_EQ(archive->get_AccessRights(&rights), S_OK);
    // 2, 16 and 128 add up to 146, so the expected rights are 255 - 146 = 109.
    EXPECT_EQ(rights, 255 & ~(2 | 16 | 128)) << "a packed folder loses Write, Delete and Modify";

    CArchive* own = knapi::OwnObject<CArchive>(archive.p);
    ASSERT_NE(own, nullptr);
    uint32_t number = 0;
    FolderRecord(path, &number);
    // Position is the folder's record number in its parent's list, the same number command 12
    // reports.
    EXPECT_EQ(own->Position(), static_cast<int>(number));
    ASSERT_NE(own->Record(), nullptr);
    EXPECT_EQ(own->Record()->QID, number) << "the held record carries the folder's number";

    Ref<Archive> in(Special(101));
    ASSERT_EQ(in->get_AccessRights(&rights), S_OK);
    // The untouched "in" folder has all 255 rights, which shows the packed record caused the loss
    // above.
    EXPECT_EQ(rights, 255);
}

TEST_F(ArchiveTest, LastModificationIsTheTimeOfTheEntryFile)
{
    std::string path = MakeFolder("Zeit");
    Ref<Archive> archive(Open(path));
    LONG seconds = -1;
    ASSERT_EQ(archive->get_LastModification(&seconds), S_OK);
    // A folder that has never held an entry has no archive.dat, and the getter then reports 0.
    EXPECT_EQ(seconds, 0) << "no entries, no entry file";

    AddEntry(path, EntryOfType(0));
    // FILE_WRITE_ATTRIBUTES is enough for SetFileTime, and the share flags allow for other handles
    // still open on the file.
    HANDLE file = CreateFileA((path + "\\archive.dat").c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 2020-01-02 03:04:05 as the file system keeps it.
    uint64_t ticks = (1577934245ULL + 11644473600ULL) * 10000000ULL;
    FILETIME written = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    ASSERT_EQ(archive->get_LastModification(&seconds), S_OK);
    EXPECT_EQ(seconds, 1577934245);
}

TEST_F(ArchiveTest, IsArchiveFolder)
{
    std::string base = ArchiveRoot() + "common\\probe";
    CreateDirectoryA(base.c_str(), nullptr);
    // Only a sub-folder or an archive.dir makes a folder an archive folder; a plain file or
    // nothing at all does not.
    struct Case {
        const char* name;
        const char* file;   // a file in the folder
        const char* folder; // a sub-folder in it
        bool expected;
    } cases[] = {
        {"empty", nullptr, nullptr, false},
        {"only a file", "note.txt", nullptr, false},
        {"only a folder", nullptr, "sub", true},
        {"a folder list", "archive.dir", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder under common\probe, so the cases do not see each other's
        // files.
        std::string path = base + "\\" + c.name;
        ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
        if (c.file) testsupport::WriteAll(path + "\\" + c.file, "x");
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryA((path + "\\" + c.folder).c_str(), nullptr));
        }
        Ref<Archive> archive(Open(path));
        EXPECT_EQ(knapi::OwnObject<CArchive>(archive.p)->IsArchiveFolder(), c.expected);
    }
    Ref<Archive> missing(Open(base + "\\missing"));
    EXPECT_FALSE(knapi::OwnObject<CArchive>(missing.p)->IsArchiveFolder()) << "the server knows no such folder";
}

// ---------------------------------------------------------------------------------------------------
// Changing the folder

TEST_F(ArchiveTest, CreateArchiveMakesASubFolder)
{
    Ref<Archive> user(Special(100));
    Ref<Archive> made;
    BSTR name = SysAllocString(L"Projekte");
    ASSERT_EQ(user->CreateArchive(name, made.Put()), S_OK);
    SysFreeString(name);
    ASSERT_TRUE(made);
    std::string path = UserFolder() + "\\Projekte";
    EXPECT_EQ(IdOf(made.p), path);
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(NameOf(made.p), L"Projekte");
    Ref<IDispatch> parent;
    ASSERT_EQ(made->get_Parent(parent.Put()), S_OK);
    // The parent of the new archive is the user archive object it was made from, the same pointer.
    EXPECT_EQ(parent.p, static_cast<IDispatch*>(user.p));
    uint32_t number = 0;
    FolderRecord(path, &number);
    EXPECT_EQ(knapi::OwnObject<CArchive>(made.p)->Position(), static_cast<int>(number));

    // The server keeps a display name that is no plain file name and names the folder itself.
    name = SysAllocString(L"Briefe: 2024/25");
    ASSERT_EQ(user->CreateArchive(name, made.Put()), S_OK);
    SysFreeString(name);
    EXPECT_EQ(NameOf(made.p), L"Briefe: 2024/25");

    // Opening the user folder with the read-only attribute as its value is enough to make both
    // creating and renaming refuse with kReadOnly.
    Ref<Archive> readOnly(Open(UserFolder(), FILE_ATTRIBUTE_READONLY));
    Archive* none = reinterpret_cast<Archive*>(1);
    name = SysAllocString(L"Nein");
    EXPECT_EQ(readOnly->CreateArchive(name, &none), kReadOnly);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(readOnly->put_DisplayName(name), kReadOnly);
    SysFreeString(name);
}

TEST_F(ArchiveTest, CreateArchiveFailsWhenTheServerRefuses)
{
    Ref<Archive> user(Special(100));
    Archive* none = reinterpret_cast<Archive*>(1);
    BSTR empty = SysAllocString(L"");
    // The server makes no folder without a name; no other folder's record is handed out instead.
    MakeFolder("Vorher");
    EXPECT_EQ(user->CreateArchive(empty, &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    SysFreeString(empty);
}

TEST_F(ArchiveTest, DisplayNamePutRenamesTheFolderRecord)
{
    std::string path = MakeFolder("Alt");
    Ref<Archive> archive(Open(path));
    EXPECT_EQ(NameOf(archive.p), L"Alt");
    // \x00e4 is a non-ASCII character, so the name has to survive the round trip through the
    // server's narrow record.
    BSTR name = SysAllocString(L"Neu \x00e4");
    ASSERT_EQ(archive->put_DisplayName(name), S_OK);
    SysFreeString(name);
    EXPECT_EQ(NameOf(archive.p), L"Neu \x00e4");
    // A fresh object reads the record from the server again, which proves the rename was stored
    // and not only held.
    Ref<Archive> fresh(Open(path));
    EXPECT_EQ(NameOf(fresh.p), L"Neu \x00e4");
    EXPECT_EQ(IdOf(fresh.p), path) << "the folder itself keeps its name";

    // A later Save writes the held record; it must carry the new name, not the one loaded before.
    name = SysAllocString(L"Zweiter Name");
    ASSERT_EQ(archive->put_DisplayName(name), S_OK);
    SysFreeString(name);
    ASSERT_EQ(archive->put_Icon(7), S_OK);
    ASSERT_EQ(archive->Save(), S_OK);
    Ref<Archive> after(Open(path));
    EXPECT_EQ(NameOf(after.p), L"Zweiter Name");
    LONG icon = 0;
    ASSERT_EQ(after->get_Icon(&icon), S_OK);
    EXPECT_EQ(icon, 7);

    // Longer names are cut to 95 characters.
    std::wstring longName(120, L'n');
    name = SysAllocString(longName.c_str());
    ASSERT_EQ(archive->put_DisplayName(name), S_OK);
    SysFreeString(name);
    Ref<Archive> cut(Open(path));
    EXPECT_EQ(NameOf(cut.p), std::wstring(95, L'n'));
}

TEST_F(ArchiveTest, SaveWritesIconAndDisplayType)
{
    std::string path = MakeFolder("Ablage");
    SendRec record = FolderRecord(path);
    record.SymbolColor = 9;
    PutFolderRecord(path, record);

    // A Save before anything else was read writes the stored icon back, not 0.
    Ref<Archive> first(Open(path));
    ASSERT_EQ(first->Save(), S_OK);
    EXPECT_EQ(FolderRecord(path).SymbolColor, 9);

    Ref<Archive> archive(Open(path));
    ASSERT_EQ(archive->put_Icon(3), S_OK);
    ASSERT_EQ(archive->put_DisplayType(KnDisplayAsCalendar), S_OK);
    // ErrorGroup holds the display type; it stays 0 until Save.
    EXPECT_EQ(FolderRecord(path).ErrorGroup, 0) << "nothing is written before Save";
    ASSERT_EQ(archive->Save(), S_OK);
    SendRec stored = FolderRecord(path);
    EXPECT_EQ(stored.SymbolColor, 3);
    EXPECT_EQ(stored.ErrorGroup, KnDisplayAsCalendar);

    // Display type 14 makes the folder an SQL archive for objects made later; without a database it
    // has no rows and may only be read.
    ASSERT_EQ(archive->put_DisplayType(static_cast<KnArchiveDisplayTypes>(14)), S_OK);
    // After type 14 is saved, a newly opened object is an SQL archive, and without a database it
    // has only the rights value 65.
    ASSERT_EQ(archive->Save(), S_OK);
    Ref<Archive> later(Open(path));
    KnArchiveDisplayTypes type = KnDisplayAsDefault;
    ASSERT_EQ(later->get_DisplayType(&type), S_OK);
    EXPECT_EQ(type, 14);
    EXPECT_TRUE(knapi::OwnObject<CArchive>(later.p)->IsSqlArchive());
    KnArchiveRights rights = KnArchiveRightsRead;
    ASSERT_EQ(later->get_AccessRights(&rights), S_OK);
    EXPECT_EQ(rights, 65);
}

TEST_F(ArchiveTest, SaveOfAParentArchiveWritesItsOwnRecord)
{
    std::string path = MakeFolder("Kind");
    std::string list = UserFolder() + "\\archive.dir";
    // The folder's record is in the user folder's archive.dir; the count taken here must not grow
    // when the parent reached through get_ParentArchive is saved.
    size_t before = RecordsIn(list);
    CreateDirectoryA((path + "\\unten").c_str(), nullptr);
    // The sub-folder is made on disk only, so the parent object comes from a path lookup and not
    // from CreateArchive.
    Ref<Archive> below(Open(path + "\\unten"));
    Ref<Archive> parent;
    ASSERT_EQ(below->get_ParentArchive(parent.Put()), S_OK);
    ASSERT_EQ(parent->put_Icon(5), S_OK);
    ASSERT_EQ(parent->Save(), S_OK);
    EXPECT_EQ(RecordsIn(list), before) << "no second record for the folder";
    EXPECT_EQ(FolderRecord(path).SymbolColor, 5);
}

TEST_F(ArchiveTest, HiddenAndReplicationAreWrittenAtOnce)
{
    std::string path = MakeFolder("Versteckt");
    Ref<Archive> archive(Open(path));
    ASSERT_EQ(archive->put_Hidden(VARIANT_TRUE), S_OK);
    // put_Hidden writes bit 0x800 of Status straight away, without a Save.
    EXPECT_EQ(FolderRecord(path).Status & 0x800, 0x800);
    Ref<Archive> fresh(Open(path));
    VARIANT_BOOL hidden = VARIANT_FALSE;
    ASSERT_EQ(fresh->get_Hidden(&hidden), S_OK);
    EXPECT_EQ(hidden, VARIANT_TRUE);
    ASSERT_EQ(archive->put_Hidden(VARIANT_FALSE), S_OK);
    EXPECT_EQ(FolderRecord(path).Status & 0x800, 0);

    struct Case {
        bool enable, noInherit;
        uint32_t bits;
    } cases[] = {{true, false, 0x2000000}, {false, true, 0x4000000}, {true, true, 0x6000000}, {false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << c.noInherit);
        ASSERT_EQ(archive->EnableReplication(c.enable ? VARIANT_TRUE : VARIANT_FALSE,
                                             c.noInherit ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
        EXPECT_EQ(FolderRecord(path).Flags & 0x6000000, c.bits);
    }
    // A Save after the change keeps it.
    ASSERT_EQ(archive->EnableReplication(VARIANT_TRUE, VARIANT_FALSE), S_OK);
    ASSERT_EQ(archive->Save(), S_OK);
    EXPECT_EQ(FolderRecord(path).Flags & 0x6000000, 0x2000000u);

    // A folder that does not exist has no record to change, so replication fails.
    Ref<Archive> missing(Open(UserFolder() + "\\gibt es nicht"));
    EXPECT_EQ(missing->EnableReplication(VARIANT_TRUE, VARIANT_FALSE), E_FAIL);
}

TEST_F(ArchiveTest, DeleteNeedsForceForAFolderWithEntries)
{
    std::string empty = MakeFolder("Leer");
    Ref<Archive> archive(Open(empty));
    // A missing force argument acts like no force, which is enough for an empty folder.
    VARIANT none = Missing();
    ASSERT_EQ(archive->Delete(none), S_OK);
    EXPECT_EQ(GetFileAttributesA(empty.c_str()), INVALID_FILE_ATTRIBUTES);

    std::string full = MakeFolder("Voll");
    AddEntry(full, EntryOfType(2));
    Ref<Archive> filled(Open(full));
    VARIANT no = Bool(false);
    // Without force, a folder that still holds an entry is refused and stays on disk.
    EXPECT_EQ(filled->Delete(no), E_FAIL);
    EXPECT_NE(GetFileAttributesA(full.c_str()), INVALID_FILE_ATTRIBUTES);
    // Clearing the log leaves only the requests of the forced delete to inspect.
    ClearLog();
    VARIANT yes = Bool(true);
    ASSERT_EQ(filled->Delete(yes), S_OK);
    EXPECT_EQ(GetFileAttributesA(full.c_str()), INVALID_FILE_ATTRIBUTES);
    // The first request names the folder as it is, the second forces its removal.
    std::vector<std::string> values;
    std::string log = ReadLog();
    // Each " code=36 sub=1 " request is followed by its " A=" value up to the next space, so a
    // line "... code=36 sub=1 ... A=65535 ..." contributes "65535".
    for (size_t at = log.find(" code=36 sub=1 "); at != std::string::npos; at = log.find(" code=36 sub=1 ", at + 1)) {
        size_t a = log.find(" A=", at);
        values.push_back(log.substr(a + 3, log.find(' ', a + 3) - a - 3));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"0", "65535"})) << log;
}

TEST_F(ArchiveTest, AnonymousAccountLacksTheRights)
{
    // The anonymous logon replaces alice's account in m_account for the rest of the test.
    ASSERT_EQ(LogOn(L"", L"", L"ANONYMOUS"), S_OK);
    Ref<Archive> common(Open(ArchiveRoot() + "common"));
    KnArchiveRights rights = static_cast<KnArchiveRights>(0);
    ASSERT_EQ(common->get_AccessRights(&rights), S_OK);
    EXPECT_EQ(rights, 65);

    IMessageItem2* entry = reinterpret_cast<IMessageItem2*>(1);
    // Clearing the thread's error info first ensures ErrorDescription reports only the error of
    // the next call.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(common->CreateArchiveEntry(KnEMailItem, &entry), E_FAIL);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Access denied");
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(common->Save(), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Access denied");
    SetErrorInfo(0, nullptr);
    // Hiding is refused with kReadOnly and "Modification not allowed", where the other calls give
    // E_FAIL and "Access denied".
    EXPECT_EQ(common->put_Hidden(VARIANT_TRUE), kReadOnly);
    EXPECT_EQ(ErrorDescription(), L"Modification not allowed");
    SetErrorInfo(0, nullptr);
    VARIANT yes = Bool(true);
    EXPECT_EQ(common->Delete(yes), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Access denied");
    // The refused forced delete leaves the common folder in place.
    EXPECT_NE(GetFileAttributesA((ArchiveRoot() + "common").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ArchiveTest, CreateArchiveEntryInAnotherUsersFolderIsDenied)
{
    // bob's folders are made on disk, because alice's rights on them are what is under test.
    std::string bobs = ArchiveRoot() + "user\\00000002\\in";
    CreateDirectoryA((ArchiveRoot() + "user\\00000002").c_str(), nullptr);
    CreateDirectoryA(bobs.c_str(), nullptr);
    Ref<Archive> archive(Open(bobs));
    KnArchiveRights rights = static_cast<KnArchiveRights>(-1);
    ASSERT_EQ(archive->get_AccessRights(&rights), S_OK);
    EXPECT_EQ(rights, 0);
    IMessageItem2* entry = reinterpret_cast<IMessageItem2*>(1);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(archive->CreateArchiveEntry(KnTaskItem, &entry), E_FAIL);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Access denied");
    // The refused call must not have written any record into bob's folder.
    EXPECT_EQ(RecordsIn(bobs + "\\archive.dat"), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Entries

TEST_F(ArchiveTest, ItemFromIdByFileName)
{
    std::string path = MakeFolder("Namen");
    uint32_t first = AddEntry(path, EntryOfType(0));
    uint32_t second = AddEntry(path, EntryOfType(4));
    SendRec named = ReadEntry(path, second);
    // The second entry's FileName becomes "ABC123", so it can be found by its base name.
    knapi::SetSendRecString(&named, "ABC123", knapi::kSRFileName);
    PutEntry(path, second, named);

    Ref<Archive> archive(Open(path));
    struct Case {
        std::wstring id;
        HRESULT expected;
        uint32_t entry;
    } cases[] = {
        {L"C:\\some\\dir\\abc123.001", S_OK, second},
        {L"abc123", S_OK, second},
        {Wide(path) + L"\\00000000.001", S_OK, first}, // the server's FileName is the whole base path
        {L"C:\\some\\dir\\ABC12.001", E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Ansi(c.id.c_str()));
        VARIANT id = Bstr(c.id);
        VARIANT kind = Missing();
        Ref<MessageItem> item;
        EXPECT_EQ(archive->ItemFromID(id, kind, item.Put()), c.expected);
        VariantClear(&id);
        if (c.expected != S_OK) {
            EXPECT_FALSE(item);
            continue;
        }
        ASSERT_TRUE(item);
        knapi::CFieldSource* source = Source(item.p);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->EntryNumber(), static_cast<int>(c.entry));
        EXPECT_FALSE(source->IsJobEntry());
    }
}

TEST_F(ArchiveTest, ItemFromIdByNumberAndKind)
{
    std::string path = MakeFolder("Nummern");
    AddEntry(path, EntryOfType(2));
    uint32_t fax = AddEntry(path, EntryOfType(0));
    SendRec job = EntryOfType(4);
    knapi::SetSendRecString(&job, "JOB-7", knapi::kSRSubject);
    // List 9 is the job list; number -1 appends the record, so its number is the record count of
    // jobs.dat minus 1.
    QBPutNewSysPartRecEx(Handle(), 9, knapi::kPartByRecord, static_cast<uint32_t>(-1), 0, &job, sizeof job);
    uint32_t jobNumber = static_cast<uint32_t>(RecordsIn(ShareRoot() + "JOBS\\jobs.dat") - 1);

    Ref<Archive> archive(Open(path));
    Ref<MessageItem> item;
    VARIANT id = Long(static_cast<LONG>(fax));
    VARIANT kind = Long(34);
    ASSERT_EQ(archive->ItemFromID(id, kind, item.Put()), S_OK);
    KnItemTypes type = KnUnknownItem;
    ASSERT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnFaxItem);
    EXPECT_FALSE(Source(item.p)->IsJobEntry());
    Ref<IDispatch> parent;
    ASSERT_EQ(item->get_Parent(parent.Put()), S_OK);
    EXPECT_EQ(parent.p, static_cast<IDispatch*>(archive.p));

    id = Long(static_cast<LONG>(jobNumber));
    kind = Long(9);
    ASSERT_EQ(archive->ItemFromID(id, kind, item.Put()), S_OK);
    ASSERT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnVoiceItem);
    EXPECT_TRUE(Source(item.p)->IsJobEntry()) << "kind 9 reads the job list";
    EXPECT_EQ(Source(item.p)->EntryNumber(), static_cast<int>(jobNumber));

    // Entry 99 lies past the end of the folder's two entries, so it fails with the position error
    // text.
    id = Long(99);
    kind = Long(34);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(archive->ItemFromID(id, kind, item.Put()), E_FAIL);
    EXPECT_FALSE(item);
    EXPECT_EQ(ErrorDescription(), L"Invalid position within ARCHIVE.DAT");

    // The working folder is the one the caller had.
    char folder[MAX_PATH] = {};
    // ItemFromID switches the working folder to the archive's own and has to put the caller's back
    // afterwards.
    QBSetCWDA(Handle(), UserFolder().c_str());
    id = Long(0);
    ASSERT_EQ(archive->ItemFromID(id, kind, item.Put()), S_OK);
    QBGetCWDA(Handle(), folder, sizeof folder);
    EXPECT_STREQ(folder, UserFolder().c_str());
}

TEST_F(ArchiveTest, NextAndPreviousItemSkipDeletedAndOtherTypes)
{
    std::string path = MakeFolder("Folge");
    AddEntry(path, EntryOfType(0));          // 0 fax
    AddEntry(path, EntryOfType(2));          // 1 mail
    uint32_t gone = AddEntry(path, EntryOfType(0)); // 2 fax, deleted below
    AddEntry(path, EntryOfType(4));          // 3 voice
    AddEntry(path, EntryOfType(0));          // 4 fax
    SendRec deleted = ReadEntry(path, gone);
    deleted.Status |= 0x400;
    PutEntry(path, gone, deleted);

    Ref<Archive> archive(Open(path));
    // Each call returns an item with one reference, which the caller takes over through Ref.
    auto at = [&](LONG number) {
        MessageItem* item = nullptr;
        VARIANT id = Long(number), kind = Long(34);
        EXPECT_EQ(archive->ItemFromID(id, kind, &item), S_OK);
        return item;
    };
    // -1 stands for no item, so an unexpected null shows up as a number mismatch.
    auto number = [](MessageItem* item) { return item ? Source(item)->EntryNumber() : -1; };

    Ref<MessageItem> start(at(0));
    Ref<MessageItem> next;
    VARIANT none = Missing();
    ASSERT_EQ(archive->NextItem(start.p, none, next.Put()), S_OK);
    // Starting from fax 0 with no criterion, the mail at 1, the fax at 2 marked deleted by status
    // bit 0x400, and the voice entry at 3 are passed over, leaving fax 4.
    EXPECT_EQ(number(next.p), 4) << "the deleted fax and the other kinds are passed over";
    Ref<MessageItem> after;
    EXPECT_EQ(archive->NextItem(next.p, none, after.Put()), E_FAIL);
    EXPECT_FALSE(after);
    ASSERT_EQ(archive->PreviousItem(next.p, none, after.Put()), S_OK);
    EXPECT_EQ(number(after.p), 0);
    EXPECT_EQ(archive->PreviousItem(start.p, none, after.Put()), E_FAIL);

    // A text criterion lets the mail kinds count as well.
    VARIANT text = Bstr(L"any");
    ASSERT_EQ(archive->NextItem(start.p, text, after.Put()), S_OK);
    EXPECT_EQ(number(after.p), 1);
    VariantClear(&text);

    // A null start item is refused, not read as the start of the folder.
    EXPECT_EQ(archive->NextItem(nullptr, none, after.Put()), E_INVALIDARG);
}

TEST_F(ArchiveTest, NewItemTypes)
{
    Ref<Archive> in(Special(101));
    Ref<MessageItem> item;
    ASSERT_EQ(in->NewItem(KnLinkItem, item.Put()), S_OK);
    ASSERT_TRUE(item);
    // An item made by NewItem has no entry yet, so its entry number is -1.
    EXPECT_EQ(Source(item.p)->EntryNumber(), -1);
    // Of the types tried, only the link item is accepted; fax, voice, unknown and audio all fail
    // and leave a null result.
    for (KnItemTypes type : {KnFaxItem, KnVoiceItem, KnUnknownItem, KnAudioItem}) {
        SCOPED_TRACE(type);
        MessageItem* none = reinterpret_cast<MessageItem*>(1);
        EXPECT_EQ(in->NewItem(type, &none), E_FAIL);
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(ArchiveTest, CreateJobNamesATemporaryFile)
{
    Ref<Archive> in(Special(101));
    IMessageItem2* none = reinterpret_cast<IMessageItem2*>(1);
    // Video is among the types the plain setter refuses, so no job is made for it.
    EXPECT_EQ(in->CreateJob(KnVideoItem, &none), E_FAIL);
    EXPECT_EQ(none, nullptr);

    Ref<IMessageItem2> job;
    ASSERT_EQ(in->CreateJob(KnFaxItem, job.Put()), S_OK);
    ASSERT_TRUE(job);
    knapi::CFieldSource* source = Source(job.p);
    ASSERT_NE(source, nullptr);
    SendRec* record = source->FieldRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((record->Options >> 12) & 7, 0) << "a fax";
    // A job that has not been stored carries all ones as its QID.
    EXPECT_EQ(record->QID, 0xFFFFFFFFu);
    std::string name = knapi::GetSendRecString(record, knapi::kSRFileName);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The name has to start with the temp path, compared case-insensitively, followed by "JOB",
    // and end in ".001".
    EXPECT_EQ(_strnicmp(name.c_str(), temp, strlen(temp)), 0) << name;
    EXPECT_EQ(name.substr(strlen(temp), 3), "JOB") << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".001") << name;
    EXPECT_EQ(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES) << "only the name is taken";
    // The same name with "tmp" in place of the last three characters must not exist either.
    std::string tmp = name.substr(0, name.size() - 3) + "tmp";
    EXPECT_EQ(GetFileAttributesA(tmp.c_str()), INVALID_FILE_ATTRIBUTES) << "the name's file is gone again";
}

TEST_F(ArchiveTest, CreateArchiveEntryAddsAnEntry)
{
    std::string path = MakeFolder("Neu");
    Ref<Archive> archive(Open(path));
    Ref<IMessageItem2> entry;
    ASSERT_EQ(archive->CreateArchiveEntry(KnTaskItem, entry.Put()), S_OK);
    ASSERT_TRUE(entry);
    // Exactly one record is added to the new folder's archive.dat.
    ASSERT_EQ(RecordsIn(path + "\\archive.dat"), 1u);
    SendRec stored = ReadEntry(path, 0);
    // A task is document type 5 with 4 in the high nibble of ExtDocType, as in
    // DocumentTypeOfItemTypes.
    EXPECT_EQ((stored.Options >> 12) & 7, 5);
    EXPECT_EQ(stored.ExtDocType >> 4, 4) << "a task";
    EXPECT_EQ(stored.Flags & 0x80, 0x80u);
    EXPECT_EQ(stored.PageCount, 1);
    EXPECT_STREQ(knapi::GetSendRecString(&stored, knapi::kSRSubject), "?");
    SendRec* record = Source(entry.p)->FieldRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->QID, 0u);
    // The held record gives entry 0 the folder's path plus "\00000000" as its base name, and
    // string field 55 carries the logged-on user's name.
    EXPECT_STREQ(knapi::GetSendRecString(record, knapi::kSRFileName), (path + "\\00000000").c_str());
    EXPECT_STREQ(knapi::GetSendRecString(record, 55), "alice");

    ASSERT_EQ(archive->CreateArchiveEntry(KnAddressItem, entry.Put()), S_OK);
    // An address entry comes back with Status 0x8001.
    EXPECT_EQ(Source(entry.p)->FieldRecord()->Status, 0x8001) << "a contact";
    IMessageItem2* none = reinterpret_cast<IMessageItem2*>(1);
    // Type 13 is outside every accepted item type, so creation fails and nulls the result.
    EXPECT_EQ(archive->CreateArchiveEntry(static_cast<KnItemTypes>(13), &none), E_FAIL);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ArchiveTest, GetArchiveEntryById)
{
    std::string path = MakeFolder("Eintraege");
    AddEntry(path, EntryOfType(2));
    uint32_t second = AddEntry(path, EntryOfType(0));
    Ref<Archive> archive(Open(path));
    struct Case {
        const char* label;
        VARIANT id;
        HRESULT expected;
        int entry;
    } cases[] = {
        {"number", Long(static_cast<LONG>(second)), S_OK, static_cast<int>(second)},
        {"file name", Bstr(Wide(path) + L"\\00000001.001"), S_OK, 1},
        {"no such number", Long(7), E_FAIL, -1},
        {"no such file", Bstr(Wide(path) + L"\\00000009.001"), E_FAIL, -1},
        {"a number of another type", {}, E_FAIL, -1},
    };
    // The fifth case is filled in after the table: a double 1 is refused even though entry 1
    // exists, because only integer numbers and texts are taken as IDs.
    V_VT(&cases[4].id) = VT_R8;
    V_R8(&cases[4].id) = 1;
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<IMessageItem2> item;
        EXPECT_EQ(archive->GetArchiveEntryByID(c.id, item.Put()), c.expected);
        // Each case's VARIANT is cleared after use, which frees the BSTRs of the file-name cases.
        VariantClear(&c.id);
        if (c.expected != S_OK) {
            EXPECT_FALSE(item);
            continue;
        }
        ASSERT_TRUE(item);
        ASSERT_NE(Source(item.p), nullptr);
        EXPECT_EQ(Source(item.p)->FieldRecord()->QID, static_cast<uint32_t>(c.entry));
    }
}

TEST_F(ArchiveTest, MembersWaitingForLaterObjects)
{
    Ref<Archive> in(Special(101));
    // The address book is there now: an archive without contacts gives an empty one.
    AddressBook* book = nullptr;
    // Even a folder without any contacts yields an address book object, with a count of 0.
    ASSERT_EQ(in->get_AddressBook(&book), S_OK);
    ASSERT_NE(book, nullptr);
    LONG count = -1;
    EXPECT_EQ(book->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    book->Release();
    // So are the routing rules: none yet.
    RoutingEntries* routing = nullptr;
    ASSERT_EQ(in->get_RoutingEntries(&routing), S_OK);
    ASSERT_NE(routing, nullptr);
    count = -1;
    EXPECT_EQ(routing->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    routing->Release();
    VARIANT value = Long(0);
    IEntryDisplayCollection* display = reinterpret_cast<IEntryDisplayCollection*>(1);
    // A Long for the columns is refused, and the result pointer is set to null.
    EXPECT_EQ(in->GetEntryDisplay(value, value, &display), E_FAIL) << "the columns must be a text";
    EXPECT_EQ(display, nullptr);
}
