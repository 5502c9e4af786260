// The contact item: its 512-byte record byte for byte, the members over it, and saving, reading back
// and deleting contacts against the embedded server (record, entry, notes, picture, user fields).
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "core/archive.h"
#include "core/handletable.h"
#include "items/longnotes.h"
#include "core/itemfactory.h"
#include "sendrec.h"
#include "typedstrings.h"
#include "core/userfields.h"
#include "items/contactitem.h"
#include <oleauto.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;
using namespace testvariants;
using knapi::AddressRecord;
using knapi::CAddressItem;

namespace {

using Getter = HRESULT (STDMETHODCALLTYPE AddressItem::*)(BSTR*);
using Setter = HRESULT (STDMETHODCALLTYPE AddressItem::*)(BSTR);

// One row of the field table: the label streamed into a failed check, the getter and setter as
// member pointers, the type byte written in front of the field's text in the record's list, and
// the test text.
struct TextField {
    const char* name;
    Getter get;
    Setter put;
    int number;
    const wchar_t* value;
};

// Every text member with its field number, in the order the interface lists them.
const TextField kTextFields[] = {
    {"FirstName", &AddressItem::get_FirstName, &AddressItem::put_FirstName, 30, L"Erika"},
    {"LastName", &AddressItem::get_LastName, &AddressItem::put_LastName, 13, L"Mustermann"},
    {"MiddleInitial", &AddressItem::get_MiddleInitial, &AddressItem::put_MiddleInitial, 31, L"M"},
    {"Salutation", &AddressItem::get_Salutation, &AddressItem::put_Salutation, 33, L"Frau"},
    {"Title", &AddressItem::get_Title, &AddressItem::put_Title, 34, L"Dr."},
    {"Birthday", &AddressItem::get_Birthday, &AddressItem::put_Birthday, 45, L"12.08.1964"},
    {"Company", &AddressItem::get_Company, &AddressItem::put_Company, 35, L"Muster GmbH"},
    {"Street", &AddressItem::get_Street, &AddressItem::put_Street, 14, L"Heidestra\u00dfe 17"},
    {"ZipCode", &AddressItem::get_ZipCode, &AddressItem::put_ZipCode, 36, L"51147"},
    {"City", &AddressItem::get_City, &AddressItem::put_City, 15, L"K\u00f6ln"},
    {"State", &AddressItem::get_State, &AddressItem::put_State, 47, L"NRW"},
    {"Country", &AddressItem::get_Country, &AddressItem::put_Country, 16, L"Deutschland"},
    {"WebSite", &AddressItem::get_WebSite, &AddressItem::put_WebSite, 46, L"www.example.de"},
    {"PhoneOffice", &AddressItem::get_PhoneOffice, &AddressItem::put_PhoneOffice, 12, L"0221 1"},
    {"PhonePrivate", &AddressItem::get_PhonePrivate, &AddressItem::put_PhonePrivate, 38, L"0221 2"},
    {"PhoneMobile", &AddressItem::get_PhoneMobile, &AddressItem::put_PhoneMobile, 39, L"0171 3"},
    {"FaxNumber", &AddressItem::get_FaxNumber, &AddressItem::put_FaxNumber, 10, L"0221 4"},
    {"AltFaxNumber", &AddressItem::get_AltFaxNumber, &AddressItem::put_AltFaxNumber, 40, L"0221 5"},
    {"SMSNumber", &AddressItem::get_SMSNumber, &AddressItem::put_SMSNumber, 43, L"0171 6"},
    {"EMail", &AddressItem::get_EMail, &AddressItem::put_EMail, 41, L"erika@example.de"},
    {"VoiceBox", &AddressItem::get_VoiceBox, &AddressItem::put_VoiceBox, 42, L"0221 7"},
    {"AltEMail", &AddressItem::get_AltEMail, &AddressItem::put_AltEMail, 48, L"e.m@example.com"},
    {"PDACategory", &AddressItem::get_PDACategory, &AddressItem::put_PDACategory, 49, L"Gesch\u00e4ftlich"},
    {"DisplayName", &AddressItem::get_DisplayName, &AddressItem::put_DisplayName, 4, L"Erika Mustermann \u20ac"},
};

// The OEM bytes (code page 850, the euro sign as 0x7F) of the test texts.
std::string Oem(const std::wstring& text)
{
    std::string out;
    // Each character is converted on its own and only one byte of it is kept, so the result has
    // one byte per character; LongTextIsCutToTheRoomLeft and the notes file sizes count on that.
    for (wchar_t c : text) {
        if (c == 0x20AC) {
            out += '\x7F';
            continue;
        }
        // The buffer is zeroed, so a character that WideCharToMultiByte writes nothing for adds a
        // NUL byte.
        char b[4] = {};
        BOOL lossy = FALSE;
        WideCharToMultiByte(850, 0, &c, 1, b, sizeof b, nullptr, &lossy);
        out += b[0];
    }
    return out;
}

// A failed getter is reported, but the test goes on, and the returned BSTR is handed to Text for
// the comparison.
std::wstring Get(AddressItem* item, Getter get)
{
    BSTR text = nullptr;
    EXPECT_EQ((item->*get)(&text), S_OK);
    return Text(text);
}

// Unlike Get, this returns the setter's HRESULT, so callers can check it or ignore it as
// VCardFileNames does. The BSTR lives only for the call, so a value read later must come from the
// item's own copy.
HRESULT Put(AddressItem* item, Setter put, const std::wstring& value)
{
    BSTR text = SysAllocString(value.c_str());
    HRESULT hr = (item->*put)(text);
    SysFreeString(text);
    return hr;
}

// A contact that belongs to no archive and no account.
struct LooseContact {
    // item is the same object seen through its AddressItem interface and takes no reference of its
    // own.
    CAddressItem* object = new CAddressItem(nullptr, nullptr);
    AddressItem* item = object;
    // The one reference is taken here and dropped in the destructor, so each test's contact lives
    // exactly as long as the LooseContact on its stack.
    LooseContact() { object->AddRef(); }
    ~LooseContact() { object->Release(); }
};

// Puts every text field of the table into the contact.
void FillAllFields(AddressItem* item)
{
    for (const auto& f : kTextFields) EXPECT_EQ(Put(item, f.put, f.value), S_OK) << f.name;
    // ExpectedFullRecord relies on these two values: the preferred type lands in byte 12 and the
    // category in bytes 8 to 11.
    EXPECT_EQ(item->put_PreferredType(KnMessageSMS), S_OK);
    EXPECT_EQ(item->put_Category(0x00010005), S_OK);
}

// The record a contact filled by FillAllFields has, built from the layout alone.
std::string ExpectedFullRecord()
{
    // Starts from 512 zero bytes and sets only what FillAllFields changes, so a stray byte written
    // anywhere else makes the comparison fail.
    std::string record(512, '\0');
    // Bytes 8 to 11 become 05 00 01 00, which is the category 0x00010005 that FillAllFields sets,
    // in little-endian order.
    record[8] = '\x05';
    record[10] = '\x01';
    // Byte 12 holds the preferred type: a new contact has 2 there (see
    // NewContactIsEmptyAndPrefersEMail), and it becomes 4 after put_PreferredType(KnMessageSMS).
    record[12] = '\x04';
    // The field list opens with one NUL byte. Each field then follows as its type byte, its OEM
    // text and a terminating NUL.
    std::string list(1, '\0');
    for (const auto& f : kTextFields) {
        list += static_cast<char>(f.number);
        list += Oem(f.value);
        list += '\0';
        // The display name also goes into the filing name, right behind it.
        if (f.number == 4) list += '\x12' + Oem(f.value) + '\0';
    }
    // A second NUL closes the list, so an empty list is just two NUL bytes, as
    // EmptyTextRemovesTheField checks.
    list += '\0';
    // The list starts at offset 76, which leaves 512 - 76 = 436 bytes for it, so all the table's
    // texts together must fit in that room.
    EXPECT_LE(list.size(), 436u);
    // replace with a count equal to the inserted length overwrites in place, so the record stays
    // 512 bytes long and every byte outside the list stays zero.
    record.replace(76, list.size(), list);
    return record;
}

// Copies the record's raw memory, so AddressRecord is taken to be the 512 bytes the tests compare.
std::string Bytes(const AddressRecord& record) { return std::string(reinterpret_cast<const char*>(&record), 512); }

} // namespace

// ---------------------------------------------------------------------------------------------------
// The record, without a server

TEST(ContactRecord, NewContactIsEmptyAndPrefersEMail)
{
    LooseContact c;
    std::string expected(512, '\0');
    // A fresh record is all zeros except byte 12, the preferred type, which is 2 for e-mail. Byte
    // 76 is the empty list's opening NUL.
    expected[12] = 2;
    expected[76] = 0;
    EXPECT_EQ(Bytes(c.object->Record()), expected);
    VARIANT id;
    ASSERT_EQ(c.item->get__ID(&id), S_OK);
    EXPECT_EQ(V_VT(&id), VT_I4);
    // A contact without an entry reports its ID as the VT_I4 value -1.
    EXPECT_EQ(V_I4(&id), -1);
    KnItemTypes type = KnUnknownItem;
    ASSERT_EQ(c.item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnAddressItem);
    // The out value is preset to something other than the expected result, so a getter that leaves
    // it untouched fails the check.
    KnPreferredMessageTypes preferred = KnMessageFax;
    ASSERT_EQ(c.item->get_PreferredType(&preferred), S_OK);
    EXPECT_EQ(preferred, KnMessageEMail);
}

TEST(ContactRecord, ArchivesMakeContacts)
{
    auto* archive = new knapi::CArchive(nullptr);
    archive->AddRef();
    MessageItem* item = nullptr;
    ASSERT_EQ(knapi::MakeNewItem(archive, KnAddressItem, &item), S_OK);
    ASSERT_NE(item, nullptr);
    AddressItem* contact = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_AddressItem, reinterpret_cast<void**>(&contact)), S_OK);
    KnItemTypes type = KnUnknownItem;
    EXPECT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnAddressItem);
    IDispatch* parent = nullptr;
    ASSERT_EQ(contact->get_Parent(&parent), S_OK);
    // Both sides go through the same casts, so what is compared is the Archive interface pointer
    // that get_Parent hands out.
    EXPECT_EQ(parent, static_cast<IDispatch*>(static_cast<Archive*>(archive)));
    parent->Release();
    contact->Release();
    item->Release();

    // An entry whose contact record cannot be read gives no object.
    knapi::SendRec record = {};
    // Bits 12 to 14 of Options hold 6, the value SavedContactReadsBackEqual finds in a stored
    // contact entry.
    record.Options = 6 << 12;
    // The out pointer is preset to a non-null value, so the check below proves that MakeRecordItem
    // cleared it.
    item = reinterpret_cast<MessageItem*>(1);
    // The call itself succeeds; the record that cannot be read shows only as the null item.
    EXPECT_EQ(knapi::MakeRecordItem(archive, 6, record, 0, false, &item), S_OK);
    EXPECT_EQ(item, nullptr);
    archive->Release();
}

TEST(ContactRecord, EveryFieldLandsInTheRecordByteForByte)
{
    LooseContact c;
    FillAllFields(c.item);
    EXPECT_EQ(Bytes(c.object->Record()), ExpectedFullRecord());
    // Every getter must give back the Unicode text, so the OEM conversion holds in both
    // directions, including the euro sign stored as 0x7F.
    for (const auto& f : kTextFields) EXPECT_EQ(Get(c.item, f.get), f.value) << f.name;
    KnPreferredMessageTypes preferred = KnMessageFax;
    LONG category = 0;
    c.item->get_PreferredType(&preferred);
    c.item->get_Category(&category);
    EXPECT_EQ(preferred, KnMessageSMS);
    EXPECT_EQ(category, 0x00010005);
    // The subject reads the display name.
    EXPECT_EQ(Get(c.item, &AddressItem::get_Subject), L"Erika Mustermann \u20ac");
}

TEST(ContactRecord, EmptyTextRemovesTheField)
{
    LooseContact c;
    ASSERT_EQ(Put(c.item, &AddressItem::put_EMail, L"a@b.de"), S_OK);
    ASSERT_EQ(Put(c.item, &AddressItem::put_City, L"Bonn"), S_OK);
    // An empty string removes the field rather than storing an empty entry, and a null BSTR
    // further down is treated the same way.
    ASSERT_EQ(Put(c.item, &AddressItem::put_EMail, L""), S_OK);
    EXPECT_EQ(Get(c.item, &AddressItem::get_EMail), L"");
    ASSERT_EQ(c.item->put_City(nullptr), S_OK);
    EXPECT_EQ(Get(c.item, &AddressItem::get_City), L"");
    // The bytes behind the list's closing NUL mean nothing; the list itself is empty again.
    const std::string bytes = Bytes(c.object->Record());
    // This is 12 zero bytes, the preferred-type byte 2 at offset 12, and then zeros through offset
    // 77, where bytes 76 and 77 are the opening and closing NULs of the now empty list.
    EXPECT_EQ(bytes.substr(0, 78), std::string(12, '\0') + '\x02' + std::string(65, '\0'));
    // A length of 2 is the empty list: its opening NUL and its closing NUL.
    EXPECT_EQ(knapi::TypedStringListLength(c.object->Record().fields), 2);
}

TEST(ContactRecord, LongTextIsCutToTheRoomLeft)
{
    LooseContact c;
    ASSERT_EQ(Put(c.item, &AddressItem::put_Company, std::wstring(20, L'c')), S_OK);
    // The street asks for 500 bytes, far more than the room left, and the setter shortens it
    // instead of failing.
    ASSERT_EQ(Put(c.item, &AddressItem::put_Street, std::wstring(500, L'x')), S_OK);
    // 436 bytes: the leading NUL, 22 bytes of the company, type byte, text, NUL and the closing NUL.
    const std::wstring street = Get(c.item, &AddressItem::get_Street);
    EXPECT_EQ(street, std::wstring(436 - 1 - 22 - 3, L'x'));
    const std::string bytes = Bytes(c.object->Record());
    // Offsets 510 and 511, the record's last two bytes, are the street's NUL and the list's
    // closing NUL: 76 + 1 + 22 + 1 + 410 = 510.
    EXPECT_EQ(bytes.substr(76 + 434, 2), std::string(2, '\0'));
    // Cutting the new field leaves the earlier company field whole.
    EXPECT_EQ(Get(c.item, &AddressItem::get_Company), std::wstring(20, L'c'));
}

TEST(ContactRecord, DisplayNameAndSubjectShareTheNameFields)
{
    LooseContact c;
    // Setting the subject writes both the display-name and filing-name fields, and the
    // display-name getter reads it back.
    ASSERT_EQ(Put(c.item, &AddressItem::put_Subject, L"Otto"), S_OK);
    EXPECT_STREQ(knapi::GetAddressField(c.object->Record(), knapi::kAFDisplayName), "Otto");
    EXPECT_STREQ(knapi::GetAddressField(c.object->Record(), knapi::kAFFilingName), "Otto");
    EXPECT_EQ(Get(c.item, &AddressItem::get_DisplayName), L"Otto");
}

TEST(ContactRecord, MembersThatNeedAnEntryFailWithoutOne)
{
    LooseContact c;
    VARIANT time;
    EXPECT_EQ(c.item->get_StatusTime(&time), E_FAIL);
    // Even on failure the out values are put into a defined state: VT_EMPTY for the time, and
    // nullptr for ChangeType below.
    EXPECT_EQ(V_VT(&time), VT_EMPTY);
    KnMessagePriority priority;
    EXPECT_EQ(c.item->get_Priority(&priority), E_FAIL);
    EXPECT_EQ(c.item->Delete(), E_FAIL);
    MessageItem* changed = reinterpret_cast<MessageItem*>(1);
    EXPECT_EQ(c.item->ChangeType(KnEMailItem, &changed), E_FAIL);
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(c.item->Save(Missing(), Missing()), E_FAIL);
    // Save also leaves an error description, which is read after this last failing call.
    EXPECT_EQ(ErrorDescription(), L"Norix: Internal Error [1001]");
}

TEST(ContactRecord, NotesPutAreKeptUntilSaved)
{
    LooseContact c;
    // The notes are held by the object: the getter returns them while the record's notes field is
    // still empty.
    ASSERT_EQ(Put(c.item, &AddressItem::put_Notes, L"Ruft gern an"), S_OK);
    EXPECT_EQ(Get(c.item, &AddressItem::get_Notes), L"Ruft gern an");
    EXPECT_STREQ(knapi::GetAddressField(c.object->Record(), knapi::kAFNotes), "");
}

TEST(ContactRecord, VCardNotesComeFromTheHandedOverBlock)
{
    // The text is 3000 bytes, then the OEM euro byte 0x7F and four more, far more than the
    // record's room, so it can only travel as a handed-over block.
    const std::string notes = std::string(3000, 'n') + "\x7F" + "ende";
    const uint32_t handle = knapi::HandOverLongNotes(notes.c_str(), notes.size());
    ASSERT_NE(handle, 0u);

    AddressRecord record;
    knapi::InitAddressRecord(record);
    // A lone form feed in the notes field makes the contact read its notes from the block named by
    // the record's notes handle.
    knapi::SetAddressField(record, "\x0C", knapi::kAFNotes);
    knapi::SetAddressField(record, "Vera", knapi::kAFDisplayName);
    knapi::SetNotesHandle(record, handle);
    LooseContact c;
    c.object->SetFromVCardRecord(record, 7);
    // The block's bytes are converted back to Unicode, so 0x7F comes out as the euro sign.
    EXPECT_EQ(c.object->NotesText(), std::wstring(3000, L'n') + L"\u20ac" + L"ende");
    // The number is spent and the record no longer names it.
    EXPECT_EQ(knapi::TakeLongNotes(handle), nullptr);
    EXPECT_EQ(knapi::GetNotesHandle(c.object->Record()), 0u);
    EXPECT_EQ(Get(c.item, &AddressItem::get_DisplayName), L"Vera");
}

TEST(ContactRecord, AVCardRecordNamingAnotherHandleFreesNothing)
{
    // A record copied around may carry a stale number, or one that the handle table gave to another
    // object since: only numbers of handed-over notes are taken.
    int other = 0;
    // A live handle that names an int rather than handed-over notes.
    const uint32_t handle = knapi::HandleFromPointer(&other);
    AddressRecord record;
    knapi::InitAddressRecord(record);
    knapi::SetAddressField(record, "\x0C", knapi::kAFNotes);
    knapi::SetNotesHandle(record, handle);
    LooseContact c;
    c.object->SetFromVCardRecord(record, -1);
    EXPECT_EQ(c.object->NotesText(), L"");
    // The handle still resolves to the int afterwards, so the test has to release it itself.
    EXPECT_EQ(knapi::PointerFromHandle(handle), &other);
    knapi::ReleaseHandle(handle);
}

TEST(ContactRecord, VCardNotesInTheFieldAndWithoutBlock)
{
    struct Case {
        const char* label;
        const char* field;
        const wchar_t* notes;
    } cases[] = {
        {"short notes in the field", "kurz", L"kurz"},
        {"form feed with a null handle", "\x0C", L""},
        {"no notes", "", L""},
    };
    // Each case uses a fresh record and contact. The notes handle stays as InitAddressRecord
    // leaves it, so the form-feed case has no block to read.
    for (const auto& k : cases) {
        AddressRecord record;
        knapi::InitAddressRecord(record);
        knapi::SetAddressField(record, k.field, knapi::kAFNotes);
        LooseContact c;
        c.object->SetFromVCardRecord(record, -1);
        EXPECT_EQ(c.object->NotesText(), k.notes) << k.label;
    }
}

TEST(ContactRecord, VCardFileNames)
{
    struct Case {
        const wchar_t* display;
        const wchar_t* last;
        const wchar_t* first;
        const char* expected;
    } cases[] = {
        {L"Erika M.", L"Mustermann", L"Erika", "Erika M..vcf"},
        {L"", L"Mustermann", L"Erika", "Mustermann, Erika.vcf"},
        {L"", L"Mustermann", L"", "Mustermann, .vcf"},
        {L"", L"", L"Erika", "Erika.vcf"},
        {L"", L"", L"", ".vcf"}, // no account: no user name either
    };
    // A set display name wins. Otherwise the file name is "last, first", keeping the comma and
    // space when the first name is empty, or the first name alone when there is no last name. In
    // every case ".vcf" is appended, which doubles the dot after a display name ending in one.
    for (const auto& k : cases) {
        LooseContact c;
        Put(c.item, &AddressItem::put_DisplayName, k.display);
        Put(c.item, &AddressItem::put_LastName, k.last);
        Put(c.item, &AddressItem::put_FirstName, k.first);
        EXPECT_EQ(knapi::GetVCardFileName(c.object), k.expected);
    }
}

TEST(ContactRecord, UserFieldExportsReachTheContact)
{
    LooseContact c;
    knapi::UserFieldArray list = {};
    // An 8-byte text value; "K-4711" with its terminator fills 7 of them.
    knapi::UserFieldRecord* a = KNAllocateField("Kundennummer", 0, 8);
    strcpy(reinterpret_cast<char*>(a->value), "K-4711");
    knapi::UserFieldArrayAdd(&list, a);
    knapi::UserFieldArrayAdd(&list, KNAllocateField("Rabatt", 1, 4));
    // KNSetFieldsToItem answers 1 on success, not a count.
    EXPECT_EQ(KNSetFieldsToItem(c.item, &list), 1);
    // The list is freed right after the set, so the lookups below can only succeed if the item
    // kept copies of its own.
    KNFreeFields(&list);

    // The lookup ignores case: the upper-case name finds the field that was added in mixed case.
    knapi::UserFieldRecord* found = KNGetField(c.item, "KUNDENNUMMER");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(found->value), "K-4711");
    KNFreeField(found);
    EXPECT_EQ(KNGetField(c.item, "Fehlt"), nullptr);
    knapi::UserFieldArray copies = {};
    // Returns the number of copies made, 2, in the order the fields were set.
    EXPECT_EQ(KNGetFieldsFromItem(c.item, &copies), 2);
    EXPECT_STREQ(copies.items[1]->name, "Rabatt");
    KNFreeFields(&copies);
}

// A caller's list that does not hold together is refused with 0; nothing is thrown across the export
// and the list stays as the caller left it.
TEST(ContactRecord, UserFieldExportsRefuseABrokenList)
{
    // One field is set first, so the item has something it could copy into the broken lists.
    LooseContact c;
    knapi::UserFieldArray one = {};
    knapi::UserFieldArrayAdd(&one, KNAllocateField("Kundennummer", 0, 8));
    ASSERT_EQ(KNSetFieldsToItem(c.item, &one), 1);
    KNFreeFields(&one);

    struct Case {
        const char* label;
        int32_t count;
        int32_t capacity;
    };
    const Case cases[] = {
        {"count beyond the capacity", 3, 1},
        {"negative count", -1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // The caller's one-slot array: anything written into it, or any change to items, count or
        // capacity, shows in the checks below.
        knapi::UserFieldRecord* held[1] = {nullptr};
        knapi::UserFieldArray broken = {held, k.count, k.capacity, 0};
        EXPECT_EQ(KNGetFieldsFromItem(c.item, &broken), 0);
        EXPECT_EQ(broken.items, held);
        EXPECT_EQ(broken.count, k.count);
        EXPECT_EQ(broken.capacity, k.capacity);
        EXPECT_EQ(held[0], nullptr);
    }
}

// ---------------------------------------------------------------------------------------------------
// Against the embedded server

namespace {

// Each test runs logged on, with a fresh user archive named "kontakte" whose folder path SetUp
// stores in m_path for the file checks.
class ContactItemTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
        m_archive = MakeUserArchive("kontakte", m_path);
        ASSERT_NE(m_archive, nullptr);
    }
    void TearDown() override
    {
        // Guarded because a failed assert in SetUp can leave m_archive null.
        if (m_archive) m_archive->Release();
        AccountTest::TearDown();
    }

    // A new contact of the archive through Archive.NewItem.
    AddressItem* NewContact(knapi::CArchive* archive = nullptr)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ((archive ? archive : m_archive)->NewItem(KnAddressItem, &made), S_OK);
        if (!made) return nullptr;
        AddressItem* item = nullptr;
        EXPECT_EQ(made->QueryInterface(IID_AddressItem, reinterpret_cast<void**>(&item)), S_OK);
        // Only the AddressItem reference from QueryInterface goes to the caller, who must release
        // it.
        made->Release();
        return item;
    }
    // The contact of an entry, read afresh through Archive.ItemFromID.
    AddressItem* ReadContact(LONG number, knapi::CArchive* archive = nullptr)
    {
        MessageItem* found = nullptr;
        // Each call builds a new object from the stored entry, so the checks see what was saved,
        // not the object that saved it.
        EXPECT_EQ((archive ? archive : m_archive)->ItemFromID(Long(number), Long(34), &found), S_OK);
        if (!found) return nullptr;
        AddressItem* item = nullptr;
        EXPECT_EQ(found->QueryInterface(IID_AddressItem, reinterpret_cast<void**>(&item)), S_OK);
        found->Release();
        return item;
    }
    static LONG Id(AddressItem* item)
    {
        // VariantInit leaves a defined VARIANT if get__ID fails; the value is read as VT_I4
        // without checking its type.
        VARIANT id;
        VariantInit(&id);
        EXPECT_EQ(item->get__ID(&id), S_OK);
        return V_I4(&id);
    }
    // The stored records of the folder.
    std::string StoredAddress(const std::string& folder, int number)
    {
        std::string all = testsupport::ReadAll(folder + "\\archive.adr");
        // archive.adr holds one 512-byte contact record per entry number, so entry n starts at n *
        // 512. A file too short for it gives an empty string, which fails any comparison.
        return all.size() >= size_t(number + 1) * 512 ? all.substr(number * 512, 512) : std::string();
    }
    knapi::SendRec StoredEntry(const std::string& folder, int number)
    {
        knapi::SendRec r = {};
        std::string all = testsupport::ReadAll(folder + "\\archive.dat");
        // archive.dat holds 430-byte entry records, with entry n copied from n * 430; a short file
        // leaves the record zeroed.
        if (all.size() >= size_t(number + 1) * 430) memcpy(&r, all.data() + number * 430, 430);
        return r;
    }
    std::string SideFile(int number, const char* extension)
    {
        knapi::SendRec r = StoredEntry(m_path, number);
        // The entry's file-name field is the base name of the files beside it (notes body,
        // attachments, user-field property file), and callers add the extension.
        return std::string(knapi::GetSendRecString(&r, knapi::kSRFileName)) + extension;
    }

    knapi::CArchive* m_archive = nullptr;
    std::string m_path;
};

} // namespace

TEST_F(ContactItemTest, SavedContactReadsBackEqual)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    FillAllFields(item);
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    const LONG number = Id(item);
    // The first contact saved into the new archive gets entry number 0.
    EXPECT_EQ(number, 0);

    // The server holds the contact record as it stands, and an entry record of a contact.
    EXPECT_EQ(StoredAddress(m_path, 0), ExpectedFullRecord());
    knapi::SendRec entry = StoredEntry(m_path, 0);
    EXPECT_EQ((entry.Options >> 12) & 7, 6);
    // Bit 0x4000 of Status is masked out, so the check holds whether it is set or not; the other
    // bits must read 0x8001.
    EXPECT_EQ(entry.Status & 0xBFFF, 0x8001);
    EXPECT_STREQ(knapi::GetSendRecString(&entry, knapi::kSRSubject), Oem(L"Erika Mustermann \u20ac").c_str());
    EXPECT_EQ(entry.Owner, 1u);
    EXPECT_EQ(entry.Creator, 1u);
    item->Release();

    AddressItem* back = ReadContact(number);
    ASSERT_NE(back, nullptr);
    for (const auto& f : kTextFields) EXPECT_EQ(Get(back, f.get), f.value) << f.name;
    KnPreferredMessageTypes preferred = KnMessageFax;
    LONG category = 0;
    back->get_PreferredType(&preferred);
    back->get_Category(&category);
    EXPECT_EQ(preferred, KnMessageSMS);
    EXPECT_EQ(category, 0x00010005);
    VARIANT time;
    ASSERT_EQ(back->get_StatusTime(&time), S_OK);
    EXPECT_EQ(V_VT(&time), VT_DATE);
    // Preset to 9 so that a getter leaving it alone fails; the stored contact reports 0.
    KnMessagePriority priority = KnMessagePriority(9);
    ASSERT_EQ(back->get_Priority(&priority), S_OK);
    EXPECT_EQ(priority, 0);
    // The fields collection reads the contact's entry record.
    IDispatch* fields = nullptr;
    ASSERT_EQ(back->get_Fields(&fields), S_OK);
    Fields* typed = nullptr;
    ASSERT_EQ(fields->QueryInterface(IID_Fields, reinterpret_cast<void**>(&typed)), S_OK);
    BSTR subject = nullptr;
    ASSERT_EQ(typed->GetText(knapi::kSRSubject, &subject), S_OK);
    EXPECT_EQ(Text(subject), L"Erika Mustermann \u20ac");
    typed->Release();
    fields->Release();
    back->Release();
}

TEST_F(ContactItemTest, FilingNameStandsInForAMissingDisplayName)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    // OwnObject gives the implementing object, whose SetRecordField writes only the filing name
    // and leaves the display-name field empty.
    knapi::OwnObject<CAddressItem>(item)->SetRecordField("Ablage", knapi::kAFFilingName);
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    knapi::SendRec entry = StoredEntry(m_path, Id(item));
    EXPECT_STREQ(knapi::GetSendRecString(&entry, knapi::kSRSubject), "Ablage");
    EXPECT_EQ(Get(item, &AddressItem::get_DisplayName), L"Ablage");
    item->Release();
}

TEST_F(ContactItemTest, NotesLongerThenShorterThenNone)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    Put(item, &AddressItem::put_DisplayName, L"Notiz");
    // 3000 characters plus the euro sign make 3001 OEM bytes, too many for the record.
    const std::wstring longNotes = std::wstring(3000, L'L') + L"\u20ac";
    ASSERT_EQ(Put(item, &AddressItem::put_Notes, longNotes), S_OK);
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    const LONG number = Id(item);
    // The display name takes 7 bytes (type byte 4, five letters, NUL), and its filing-name copy
    // takes another 7. After the opening NUL at 76, the notes field therefore starts at 91: type
    // byte 0x11, the form-feed marker, its NUL, then the list's closing NUL.
    EXPECT_EQ(StoredAddress(m_path, number).substr(76 + 1 + 7 + 7, 4), std::string("\x11\x0C\0\0", 4));
    const std::string body = SideFile(number, ".001");
    // The body file is a 512-byte record followed by the notes bytes, 3001 here.
    EXPECT_EQ(testsupport::ReadAll(body).size(), 512u + 3001u);
    AddressItem* back = ReadContact(number);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Get(back, &AddressItem::get_Notes), longNotes);

    // Shorter notes leave nothing of the longer ones behind.
    ASSERT_EQ(Put(back, &AddressItem::put_Notes, L"kurz"), S_OK);
    ASSERT_EQ(back->Save(Missing(), Missing()), S_OK);
    EXPECT_EQ(testsupport::ReadAll(body).substr(512), "kurz");
    back->Release();
    back = ReadContact(number);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Get(back, &AddressItem::get_Notes), L"kurz");

    // Notes taken out are gone from the field and the file.
    ASSERT_EQ(Put(back, &AddressItem::put_Notes, L""), S_OK);
    ASSERT_EQ(back->Save(Missing(), Missing()), S_OK);
    EXPECT_EQ(testsupport::ReadAll(body).size(), 512u);
    back->Release();
    back = ReadContact(number);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Get(back, &AddressItem::get_Notes), L"");
    back->Release();
    item->Release();
}

TEST_F(ContactItemTest, ResavingKeepsTheEntrysFilesAndCreator)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    Put(item, &AddressItem::put_DisplayName, L"Erst");
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    const LONG number = Id(item);
    // The entry as it stood after the first save, kept for comparing its file name.
    const knapi::SendRec before = StoredEntry(m_path, number);
    Put(item, &AddressItem::put_DisplayName, L"Dann");
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    EXPECT_EQ(Id(item), number);
    knapi::SendRec after = StoredEntry(m_path, number);
    EXPECT_STREQ(knapi::GetSendRecString(&after, knapi::kSRSubject), "Dann");
    EXPECT_STREQ(knapi::GetSendRecString(&after, knapi::kSRFileName),
                 knapi::GetSendRecString(const_cast<knapi::SendRec*>(&before), knapi::kSRFileName));
    EXPECT_EQ(after.Creator, 1u);
    // archive.dat still holds exactly one 430-byte entry, so the second save rewrote the entry
    // instead of appending one.
    EXPECT_EQ(testsupport::ReadAll(m_path + "\\archive.dat").size(), 430u);
    item->Release();
}

TEST_F(ContactItemTest, PictureBecomesTheFirstAttachment)
{
    const std::string picture = m_folder.Path() + "\\bild.jpg";
    // Four JPEG start bytes and 1000 filler bytes, which are compared byte for byte after the
    // save.
    const std::string pixels = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(1000, '\x42');
    testsupport::WriteAll(picture, pixels);
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    Put(item, &AddressItem::put_DisplayName, L"Mit Bild");
    ASSERT_EQ(item->put_Picture(Bstr(std::wstring(picture.begin(), picture.end()))), S_OK);
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    const LONG number = Id(item);
    item->Release();

    // The picture is copied into the attachment file with extension .$01, and .$00 holds a
    // 208-byte attachment directory.
    EXPECT_EQ(testsupport::ReadAll(SideFile(number, ".$01")), pixels);
    const std::string directory = testsupport::ReadAll(SideFile(number, ".$00"));
    ASSERT_EQ(directory.size(), 208u);
    // At offset 85 the directory holds the file name without its folder, NUL-terminated, and the
    // four bytes at 77 hold the size, 1004 here.
    EXPECT_EQ(std::string(directory.c_str() + 85), "bild.jpg");
    uint32_t size = 0;
    memcpy(&size, directory.data() + 77, 4);
    EXPECT_EQ(size, pixels.size());
    // Saving with a picture sets bit 0x100 in the entry's Options.
    EXPECT_TRUE(StoredEntry(m_path, number).Options & 0x100);

    AddressItem* back = ReadContact(number);
    ASSERT_NE(back, nullptr);
    VARIANT path;
    // The read-back contact names a local file holding the picture; the path is converted to ANSI
    // so that ReadAll can open it.
    ASSERT_EQ(back->get_Picture(&path), S_OK);
    ASSERT_EQ(V_VT(&path), VT_BSTR);
    char local[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, V_BSTR(&path), -1, local, sizeof local, nullptr, nullptr);
    VariantClear(&path);
    EXPECT_EQ(testsupport::ReadAll(local), pixels);
    back->Release();
}

TEST_F(ContactItemTest, ContactWithoutPictureAnswersTheCollectionsFailure)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    VARIANT path;
    // Without a picture the getter fails with E_FAIL and leaves the VARIANT as VT_EMPTY.
    EXPECT_EQ(item->get_Picture(&path), E_FAIL);
    EXPECT_EQ(V_VT(&path), VT_EMPTY);
    item->Release();
}

TEST_F(ContactItemTest, UserFieldsAreSavedAndReadBack)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    Put(item, &AddressItem::put_DisplayName, L"Felder");
    knapi::UserFieldArray list = {};
    // A 20-byte text field, plus a 2-byte field of type 5 whose value bytes are both 0xFF.
    knapi::UserFieldRecord* text = KNAllocateField("Kundennummer", 0, 20);
    strcpy(reinterpret_cast<char*>(text->value), "K-4711");
    knapi::UserFieldArrayAdd(&list, text);
    knapi::UserFieldRecord* flag = KNAllocateField("Stammkunde", 5, 2);
    flag->value[0] = 0xFF;
    flag->value[1] = 0xFF;
    knapi::UserFieldArrayAdd(&list, flag);
    ASSERT_EQ(KNSetFieldsToItem(item, &list), 1);
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    const LONG number = Id(item);
    item->Release();

    // The property file beside the entry holds them, for any reader of user fields.
    knapi::UserFieldArray stored = {};
    EXPECT_EQ(KNGetFieldsFromProperty(SideFile(number, ".0tx").c_str(), &stored), 2);
    KNFreeFields(&stored);

    AddressItem* back = ReadContact(number);
    ASSERT_NE(back, nullptr);
    knapi::UserFieldArray read = {};
    ASSERT_EQ(KNGetFieldsFromItem(back, &read), 2);
    for (int i = 0; i < 2; i++) {
        // The sizes must agree before memcmp compares the first size bytes of each whole record.
        ASSERT_EQ(read.items[i]->size, list.items[i]->size);
        EXPECT_EQ(memcmp(read.items[i], list.items[i], list.items[i]->size), 0) << i;
    }
    KNFreeFields(&read);
    // The original list is freed only now, because the comparison above reads it.
    KNFreeFields(&list);
    back->Release();
}

TEST_F(ContactItemTest, SaveIntoAnotherArchiveLeavesTheFirstEntryAlone)
{
    std::string otherPath;
    knapi::CArchive* other = MakeUserArchive("kopie", otherPath);
    ASSERT_NE(other, nullptr);
    // A contact already in the other archive, which the copy must not touch later.
    AddressItem* bystander = NewContact(other);
    Put(bystander, &AddressItem::put_DisplayName, L"Nachbar");
    ASSERT_EQ(bystander->Save(Missing(), Missing()), S_OK);
    bystander->Release();

    AddressItem* item = NewContact();
    Put(item, &AddressItem::put_DisplayName, L"Original");
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    ASSERT_EQ(Id(item), 0);
    // The stored bytes of entry 0 are kept, to prove that the copy leaves them unchanged.
    const std::string original = StoredAddress(m_path, 0);
    Put(item, &AddressItem::put_DisplayName, L"Kopie");
    VARIANT target;
    V_VT(&target) = VT_DISPATCH;
    // The other archive, passed as Save's first argument, is the target. The VARIANT borrows the
    // pointer without a reference of its own, so it is never cleared.
    V_DISPATCH(&target) = static_cast<Archive*>(other);
    ASSERT_EQ(item->Save(target, Missing()), S_OK);

    EXPECT_EQ(StoredAddress(m_path, 0), original);
    // The copy becomes entry 1 of the other archive, because the bystander holds entry 0.
    AddressItem* copy = ReadContact(1, other);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Get(copy, &AddressItem::get_DisplayName), L"Kopie");
    copy->Release();
    // The contact is still the parent's entry 0: saving it again changes that one, not the bystander.
    EXPECT_EQ(Id(item), 0);
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    AddressItem* first = ReadContact(0);
    EXPECT_EQ(Get(first, &AddressItem::get_DisplayName), L"Kopie");
    first->Release();
    AddressItem* neighbour = ReadContact(0, other);
    EXPECT_EQ(Get(neighbour, &AddressItem::get_DisplayName), L"Nachbar");
    neighbour->Release();
    item->Release();
    other->Release();
}

TEST_F(ContactItemTest, SaveWithoutRightsOrArchive)
{
    // Another user's folder grants alice nothing.
    const std::string foreign = ArchiveRoot() + "user\\00000002";
    // The CreateDirectoryA result is not checked, so the folder may already exist.
    CreateDirectoryA(foreign.c_str(), nullptr);
    auto* archive = new knapi::CArchive(m_account, Object(), foreign.c_str(), FILE_ATTRIBUTE_DIRECTORY, -1);
    archive->AddRef();
    AddressItem* item = NewContact(archive);
    ASSERT_NE(item, nullptr);
    // Saving there is refused with HRESULT 0x80040009 and the description checked next.
    EXPECT_EQ(item->Save(Missing(), Missing()), static_cast<HRESULT>(0x80040009));
    EXPECT_EQ(ErrorDescription(), L"Norix: Access denied");
    item->Release();
    archive->Release();

    item = NewContact();
    VARIANT target;
    V_VT(&target) = VT_DISPATCH;
    V_DISPATCH(&target) = m_account; // an object that is no archive
    // A target that is no archive fails with the same internal error as a contact that has none.
    EXPECT_EQ(item->Save(target, Missing()), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Norix: Internal Error [1001]");
    item->Release();
}

TEST_F(ContactItemTest, DeleteAndSaveReportARefusal)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    Put(item, &AddressItem::put_DisplayName, L"Weg");
    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    ASSERT_EQ(item->Delete(), S_OK);
    // Deleting a saved contact sets bit 0x400 in its stored entry's Status.
    EXPECT_TRUE(StoredEntry(m_path, Id(item)).Status & 0x400);
    item->Release();

    // The server knows no entry 99 in the folder and refuses; the contact says so.
    auto* ghost = new CAddressItem(static_cast<Archive*>(m_archive), Object());
    ghost->AddRef();
    AddressRecord record;
    knapi::InitAddressRecord(record);
    ghost->SetAddressRecord(record, 99);
    EXPECT_EQ(ghost->Delete(), E_FAIL);
    // Nor does it take the contact's record for that entry, and Save says so.
    EXPECT_EQ(ghost->Save(Missing(), Missing()), E_FAIL);
    // archive.dat still holds only the one 430-byte entry, so nothing was written for entry 99.
    EXPECT_EQ(testsupport::ReadAll(m_path + "\\archive.dat").size(), 430u);
    ghost->Release();
}

TEST_F(ContactItemTest, VCardSavesTheUsersOwnContactFile)
{
    // A vCard contact of the account itself rather than of an archive.
    auto* card = new knapi::CVCard(m_account, Object());
    card->AddRef();
    Put(card, &AddressItem::put_DisplayName, L"Alice");
    Put(card, &AddressItem::put_Notes, L"Meine Notizen");
    knapi::UserFieldArray list = {};
    knapi::UserFieldArrayAdd(&list, KNAllocateField("Abteilung", 0, 8));
    ASSERT_EQ(KNSetFieldsToItem(static_cast<AddressItem*>(card), &list), 1);
    KNFreeFields(&list);
    ASSERT_EQ(card->Save(Missing(), Missing()), S_OK);
    const std::string folder = ArchiveRoot() + "user\\00000001\\";
    const std::string stored = testsupport::ReadAll(folder + "uservcf.adr");
    // The card goes to the user's folder as uservcf.adr: the 512-byte record, then the 13 bytes of
    // the notes.
    ASSERT_EQ(stored.size(), 512u + 13u);
    EXPECT_EQ(stored.substr(512), "Meine Notizen");
    // The list at 76 holds the opening NUL, type byte 4, and the five-letter display name with its
    // NUL.
    EXPECT_EQ(stored.substr(76, 8), std::string("\0\x04" "Alice\0", 8));
    knapi::UserFieldArray fields = {};
    EXPECT_EQ(KNGetFieldsFromProperty((folder + "uservcf.0tx").c_str(), &fields), 1);
    KNFreeFields(&fields);
    EXPECT_EQ(Get(card, &AddressItem::get_Notes), L"Meine Notizen");
    card->Release();
}

TEST_F(ContactItemTest, AddressOfAContactLeadsBackToIt)
{
    AddressItem* item = NewContact();
    ASSERT_NE(item, nullptr);
    Put(item, &AddressItem::put_DisplayName, L"Rudi R\u00fcssel");
    Put(item, &AddressItem::put_EMail, L"rudi@example.de");
    Address* unsaved = nullptr;
    ASSERT_EQ(item->get_Address(&unsaved), S_OK);
    VARIANT param, result;
    V_VT(&param) = VT_DISPATCH;
    V_DISPATCH(&param) = unsaved;
    VariantInit(&result);
    // Command 21 takes an address in a VT_DISPATCH and answers with the contact it came from, so
    // an address of an unsaved contact fails.
    EXPECT_EQ(m_account->ExecCommand(21, param, &result), E_FAIL) << "an address without entry names no contact";
    unsaved->Release();

    ASSERT_EQ(item->Save(Missing(), Missing()), S_OK);
    Address* address = nullptr;
    ASSERT_EQ(item->get_Address(&address), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(address->get_DisplayName(&text), S_OK);
    EXPECT_EQ(Text(text), L"Rudi R\u00fcssel");
    ASSERT_EQ(address->get_EMail(&text), S_OK);
    EXPECT_EQ(Text(text), L"rudi@example.de");

    V_DISPATCH(&param) = address;
    ASSERT_EQ(m_account->ExecCommand(21, param, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    AddressItem* contact = nullptr;
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(IID_AddressItem, reinterpret_cast<void**>(&contact)), S_OK);
    EXPECT_EQ(Get(contact, &AddressItem::get_EMail), L"rudi@example.de");
    // The contact found is the saved one: both report the same entry ID.
    EXPECT_EQ(Id(contact), Id(item));
    contact->Release();
    // VariantClear releases the contact that the command returned in result.
    VariantClear(&result);
    address->Release();
    item->Release();
}
