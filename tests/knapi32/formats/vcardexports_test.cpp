// The vCard exports: cards read from files into records and contact objects (long notes through the
// handle table, user fields), records and contacts written as cards, a flat writer that refuses a card
// too long for its 3000 bytes, and the reference cases that check_vcard.py holds up against vobject.
#include "common/files.h"
#include "common/settings_guards.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "owners.h"
#include "core/textconv.h"
#include "core/userfields.h"
#include "formats/pim/vcard.h"
#include "formats/pim/vcardexports.h"
#include "items/contactitem.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;
using knapi::AddressRecord;

namespace {

using Getter = HRESULT (STDMETHODCALLTYPE AddressItem::*)(BSTR*);
using Setter = HRESULT (STDMETHODCALLTYPE AddressItem::*)(BSTR);

std::wstring Get(AddressItem* item, Getter get)
{
    BSTR text = nullptr;
    EXPECT_EQ((item->*get)(&text), S_OK);
    return testvariants::Text(text);
}

void Put(AddressItem* item, Setter put, const std::wstring& value)
{
    BSTR text = SysAllocString(value.c_str());
    EXPECT_EQ((item->*put)(text), S_OK);
    SysFreeString(text);
}

std::string Utf8(const std::wstring& text)
{
    char out[8192] = {};
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return out;
}

std::wstring FromOem(const char* text)
{
    std::vector<wchar_t> wide(strlen(text) + 1);
    knapi::OemToWide(wide.data(), text, static_cast<int>(wide.size()));
    return wide.data();
}

// The notes of a record the reader handed over: the field, or the block the record names, taken as an
// outside caller takes it (and freed here).
std::string TakeNotes(AddressRecord& record)
{
    const std::string field = knapi::GetAddressField(record, knapi::kAFNotes);
    if (field != "\x0C") return field;
    GlobalBlock block(KNVCardTakeNotes(&record));
    if (!block) return std::string();
    std::string notes = static_cast<const char*>(GlobalLock(block.Get()));
    GlobalUnlock(block.Get());
    return notes;
}

class VCardExportTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
    }
    std::string Path(const char* name) const { return m_folder.Path() + "\\" + name; }
    knapi::CVCard* NewCard()
    {
        auto* card = new knapi::CVCard(m_account, Object());
        card->AddRef();
        return card;
    }
};

} // namespace

TEST(VCardExports, AFileThatCannotBeReadGivesAZeroedRecord)
{
    AddressRecord record;
    memset(&record, 0xCC, sizeof record);
    EXPECT_EQ(VCard2Addr("Z:\\no\\such\\card.vcf", &record), 0);
    const AddressRecord zero = {};
    EXPECT_EQ(memcmp(&record, &zero, sizeof record), 0);
    EXPECT_EQ(VCard2AddrEx(nullptr, &record, nullptr), 0);
}

TEST(VCardExports, TheFlatWriterRefusesACardLongerThanItsRoom)
{
    AddressRecord record;
    knapi::InitAddressRecord(record);
    knapi::SetAddressField(record, "Erika", knapi::kAFDisplayName);
    std::vector<char> out(knapi::kVCardFlatRoom + 100, '#');
    ASSERT_EQ(Addr2VCard(out.data(), &record, "kurz"), 1);
    EXPECT_NE(std::string(out.data()).find("NOTE;ENCODING=QUOTED-PRINTABLE:kurz\r\n"), std::string::npos);
    // Long notes and a property file of user fields: more than the 3000 bytes.
    testsupport::TempFolder folder("vcardflat");
    const std::string properties = folder.Path() + "\\fields";
    knapi::UserFieldArray list = {};
    for (int i = 0; i < 12; i++) {
        knapi::UserFieldRecord* field = KNAllocateField(("Feld" + std::to_string(i)).c_str(), 0, 100);
        memset(field->value, 'v', 99);
        knapi::UserFieldArrayAdd(&list, field);
    }
    ASSERT_EQ(KNWriteFieldsToProperty(properties.c_str(), &list), 1);
    KNFreeFields(&list);
    std::fill(out.begin(), out.end(), '#');
    const std::string notes(1900, '\x84');
    EXPECT_EQ(Addr2VCardEx(out.data(), &record, notes.c_str(), const_cast<char*>(properties.c_str()), 1), 0);
    EXPECT_EQ(out[0], 0);
    for (size_t i = knapi::kVCardFlatRoom; i < out.size(); i++) ASSERT_EQ(out[i], '#') << i;
    // Without the notes it fits, user fields and all.
    EXPECT_EQ(Addr2VCardEx(out.data(), &record, nullptr, const_cast<char*>(properties.c_str()), 1), 1);
    EXPECT_NE(std::string(out.data()).find("X-KOL-FIELD-Feld11;ENCODING=QUOTED-PRINTABLE:vvv"), std::string::npos);
}

TEST_F(VCardExportTest, ACardBecomesAContactWithLongNotesAndUserFields)
{
    const std::string path = Path("erika.vcf");
    testsupport::WriteAll(path, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Erika M\xFCller\r\nTEL;WORK:1\r\nTEL;WORK:2\r\n"
                                "NOTE:" + std::string(300, 'n') + "\r\nX-KOL-FIELD-Abteilung:Einkauf \x80\r\n"
                                "END:VCARD\r\n");
    AddressItem* item = nullptr;
    ASSERT_EQ(KNAddressItemFromVCard(m_account, path.c_str(), &item), 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Get(item, &AddressItem::get_DisplayName), L"Erika M\u00fcller");
    EXPECT_EQ(Get(item, &AddressItem::get_Notes), L"TEL;WORK:2\r\n\r\n" + std::wstring(300, L'n'));
    EXPECT_EQ(Get(item, &AddressItem::get_PhoneOffice), L"1");
    knapi::UserFieldRecord* field = KNGetField(item, "abteilung");
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(field->value), "Einkauf \x80");
    KNFreeField(field);
    // The contact is in no archive; its parent is the user's personal address archive.
    VARIANT id;
    ASSERT_EQ(item->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1);
    IDispatch* parent = nullptr;
    ASSERT_EQ(item->get_Parent(&parent), S_OK);
    ASSERT_NE(parent, nullptr);
    parent->Release();
    item->Release();

    item = reinterpret_cast<AddressItem*>(1);
    EXPECT_EQ(KNAddressItemFromVCard(m_account, Path("missing.vcf").c_str(), &item), 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(KNAddressItemFromVCard(nullptr, path.c_str(), &item), 0);
}

TEST_F(VCardExportTest, AContactIsWrittenWholeWhateverItsLength)
{
    knapi::CVCard* card = NewCard();
    Put(card, &AddressItem::put_DisplayName, L"Rudi R\u00fcssel");
    Put(card, &AddressItem::put_Notes, std::wstring(2000, L'\u00e4'));
    knapi::UserFieldArray list = {};
    for (int i = 0; i < 10; i++) {
        knapi::UserFieldRecord* field = KNAllocateField(("Feld" + std::to_string(i)).c_str(), 0, 100);
        memset(field->value, 'v', 99);
        knapi::UserFieldArrayAdd(&list, field);
    }
    ASSERT_EQ(KNSetFieldsToItem(static_cast<AddressItem*>(card), &list), 1);
    KNFreeFields(&list);
    const std::string path = Path("rudi.vcf");
    ASSERT_EQ(KNVCardFromAddressItem(static_cast<AddressItem*>(card), path.c_str()), 1);
    const std::string text = testsupport::ReadAll(path);
    EXPECT_GT(text.size(), knapi::kVCardFlatRoom);
    EXPECT_EQ(text.substr(0, 13), "BEGIN:VCARD\r\n");
    EXPECT_EQ(text.substr(text.size() - 11), "END:VCARD\r\n");
    EXPECT_NE(text.find("FN:Rudi R\xFCssel\r\n"), std::string::npos);
    EXPECT_NE(text.find("X-KOL-FIELD-Feld9;ENCODING=QUOTED-PRINTABLE:vvv"), std::string::npos);

    AddressRecord record;
    knapi::UserFieldArray fields = {};
    ASSERT_EQ(VCard2AddrEx(path.c_str(), &record, &fields), 1);
    EXPECT_EQ(fields.count, 10);
    KNFreeFields(&fields);
    // Each a umlaut takes an escape of three characters; the value goes no further than 2038 of them.
    EXPECT_EQ(FromOem(TakeNotes(record).c_str()), std::wstring(680, L'\u00e4'));

    EXPECT_EQ(KNVCardFromAddressItem(static_cast<AddressItem*>(card), Path("no\\such\\folder.vcf").c_str()), 0);
    EXPECT_EQ(KNVCardFromAddressItem(nullptr, path.c_str()), 0);
    card->Release();
}

namespace {

// The process's committed private memory, whatever heap it came from.
size_t PrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < at) break;
    }
    return total;
}

} // namespace

TEST_F(VCardExportTest, LongNotesTakenByTheCallerLeaveNothingBehind)
{
    const std::string path = Path("longnotes.vcf");
    const std::string note(2000, 'n');
    testsupport::WriteAll(path, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Lang\r\nNOTE:" + note + "\r\nEND:VCARD\r\n");
    auto readAndFree = [&path, &note](int times) {
        for (int i = 0; i < times; i++) {
            AddressRecord record;
            ASSERT_EQ(VCard2Addr(path.c_str(), &record), 1);
            ASSERT_STREQ(knapi::GetAddressField(record, knapi::kAFNotes), "\x0C");
            GlobalBlock block(KNVCardTakeNotes(&record));
            ASSERT_TRUE(block);
            ASSERT_EQ(static_cast<const char*>(block.Get()), note);
            // Taken once: the record names it no more, and a copy of the record finds nothing.
            EXPECT_EQ(knapi::GetNotesHandle(record), 0u);
        }
    };
    readAndFree(500);
    const size_t before = PrivateBytes();
    readAndFree(20000);
    const size_t after = PrivateBytes();
    // 20,000 notes of 2,000 characters left behind would be 40 MB.
    EXPECT_LT(after, before + 4 * 1024 * 1024) << before << " -> " << after;

    AddressRecord record, copy;
    ASSERT_EQ(VCard2Addr(path.c_str(), &record), 1);
    copy = record;
    GlobalBlock block(KNVCardTakeNotes(&record));
    EXPECT_TRUE(block);
    EXPECT_EQ(KNVCardTakeNotes(&copy), nullptr);
    EXPECT_EQ(KNVCardTakeNotes(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Reference cases for check_vcard.py. Write: the contacts below as cards, for vobject to parse. Read:
// the cards vobject made, read into records, each field written as "<number> <UTF-8 text>".

namespace {

struct ReferenceContact {
    const char* file;
    std::vector<std::pair<Setter, const wchar_t*>> texts;
    const wchar_t* notes;
};

} // namespace

TEST_F(VCardExportTest, ReferenceWrite)
{
    const char* dir = getenv("VCARD_REFERENCE_DIR");
    if (!dir) GTEST_SKIP() << "run by check_vcard.py";
    using A = AddressItem;
    const ReferenceContact contacts[] = {
        {"full.vcf",
         {{&A::put_DisplayName, L"Dr. J\u00fcrgen M\u00fcller"}, {&A::put_LastName, L"M\u00fcller"},
          {&A::put_FirstName, L"J\u00fcrgen"}, {&A::put_MiddleInitial, L"K"}, {&A::put_Salutation, L"Dr."},
          {&A::put_Company, L"M\u00fcller & S\u00f6hne GmbH"}, {&A::put_Title, L"Gesch\u00e4ftsf\u00fchrer"},
          {&A::put_PhoneOffice, L"+49 30 1111"}, {&A::put_PhonePrivate, L"+49 30 2222"},
          {&A::put_PhoneMobile, L"+49 171 3333"}, {&A::put_SMSNumber, L"+49 171 4444"},
          {&A::put_FaxNumber, L"+49 30 5555"}, {&A::put_AltFaxNumber, L"+49 30 6666"},
          {&A::put_EMail, L"j.mueller@example.de"}, {&A::put_WebSite, L"https://example.de/j"},
          {&A::put_Street, L"Hauptstra\u00dfe 1"}, {&A::put_City, L"Berlin"}, {&A::put_State, L"BE"},
          {&A::put_ZipCode, L"10115"}, {&A::put_Country, L"Deutschland"}, {&A::put_Birthday, L"31.01.1970"},
          {&A::put_AltEMail, L"jm@example.com"}, {&A::put_VoiceBox, L"+49 30 7777"},
          {&A::put_PDACategory, L"Gesch\u00e4ftlich"}},
         L"Erste Zeile\r\nZweite Zeile mit = und \u20ac - "
         L"dazu ein langer Text, der weit \u00fcber die Zeilenl\u00e4nge hinausgeht und umbrochen wird."},
        {"small.vcf", {{&A::put_DisplayName, L"Bob"}, {&A::put_EMail, L"bob@example.org"}}, L""},
    };
    for (const ReferenceContact& c : contacts) {
        knapi::CVCard* card = NewCard();
        for (const auto& t : c.texts) Put(card, t.first, t.second);
        Put(card, &AddressItem::put_Notes, c.notes);
        knapi::UserFieldArray list = {};
        knapi::UserFieldRecord* field = KNAllocateField("Abteilung", 0, 20);
        strcpy(reinterpret_cast<char*>(field->value), "Einkauf \xE4\x80");
        knapi::UserFieldArrayAdd(&list, field);
        KNSetFieldsToItem(static_cast<AddressItem*>(card), &list);
        KNFreeFields(&list);
        EXPECT_EQ(KNVCardFromAddressItem(static_cast<AddressItem*>(card), (std::string(dir) + "\\" + c.file).c_str()),
                  1);
        card->Release();
    }
}

TEST(VCardReference, Read)
{
    const char* dir = getenv("VCARD_REFERENCE_DIR");
    if (!dir) GTEST_SKIP() << "run by check_vcard.py";
    const std::string list = testsupport::ReadAll(std::string(dir) + "\\cards.txt");
    std::string facts;
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = list.find('\n', at);
        const std::string name = list.substr(at, end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (name.empty()) continue;
        AddressRecord record;
        knapi::UserFieldArray fields = {};
        EXPECT_EQ(VCard2AddrEx((std::string(dir) + "\\" + name).c_str(), &record, &fields), 1) << name;
        facts += "card " + name + "\n";
        const std::string notes = TakeNotes(record);
        for (int number = 1; number < 256; number++) {
            if (number == knapi::kAFNotes) continue;
            const char* text = knapi::GetAddressField(record, number);
            if (*text) facts += std::to_string(number) + " " + Utf8(FromOem(text)) + "\n";
        }
        // Line ends of the notes as "|/", so that one fact stays one line.
        std::string shown = Utf8(FromOem(notes.c_str()));
        for (size_t p; (p = shown.find("\r\n")) != std::string::npos;) shown.replace(p, 2, "|/");
        if (!shown.empty()) facts += "notes " + shown + "\n";
        facts += "preferred " + std::to_string(record.preferredType) + "\n";
        for (int32_t i = 0; i < fields.count; i++) {
            wchar_t value[512] = {};
            MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(fields.items[i]->value), -1, value, 511);
            facts += std::string("field ") + fields.items[i]->name + " " + Utf8(value) + "\n";
        }
        KNFreeFields(&fields);
    }
    testsupport::WriteAll(std::string(dir) + "\\read.txt", facts);
}
