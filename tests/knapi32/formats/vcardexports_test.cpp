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

// Calls the getter through its member pointer and expects S_OK; testvariants::Text turns the
// returned BSTR into a std::wstring, so a failed getter shows up as a failed expectation rather
// than a crash.
std::wstring Get(AddressItem* item, Getter get)
{
    BSTR text = nullptr;
    EXPECT_EQ((item->*get)(&text), S_OK);
    return testvariants::Text(text);
}

// The BSTR is built from value and freed as soon as the setter returns, so the item has to keep
// its own copy of anything it stores.
void Put(AddressItem* item, Setter put, const std::wstring& value)
{
    BSTR text = SysAllocString(value.c_str());
    EXPECT_EQ((item->*put)(text), S_OK);
    SysFreeString(text);
}

std::string Utf8(const std::wstring& text)
{
    // The buffer is zeroed and holds 8192 bytes; every text converted here stays well under that
    // size.
    char out[8192] = {};
    // A length of -1 converts through the terminator, so out is read back as a C string that ends
    // where the text ends.
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
    return out;
}

// A user field's value, ANSI text.
std::wstring FieldText(const knapi::UserFieldRecord* field)
{
    // Reading at most 511 characters leaves the last element of the zeroed buffer as the
    // terminator.
    wchar_t value[512] = {};
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(field->value), -1, value, 511);
    return value;
}

std::wstring FromOem(const char* text)
{
    // Allocates one wide character for each byte plus one for the terminator, which is enough for
    // any conversion from an 8-bit code page.
    std::vector<wchar_t> wide(strlen(text) + 1);
    knapi::OemToWide(wide.data(), text, static_cast<int>(wide.size()));
    return wide.data();
}

// The notes of a record the reader handed over: the field, or the block the record names, taken as an
// outside caller takes it (and freed here).
std::string TakeNotes(AddressRecord& record)
{
    // A field holding exactly "\x0C" means the notes are held in a block named by the record; any
    // other value is the notes themselves, including the empty string.
    const std::string field = knapi::GetAddressField(record, knapi::kAFNotes);
    if (field != "\x0C") return field;
    // GlobalBlock owns the handle that KNVCardTakeNotes returns and frees it when it goes out of
    // scope. A null handle yields empty notes.
    GlobalBlock block(KNVCardTakeNotes(&record));
    if (!block) return std::string();
    // The text is copied into the std::string while the block is still locked. The unlock that
    // follows makes the pointer invalid.
    std::string notes = static_cast<const char*>(GlobalLock(block.Get()));
    GlobalUnlock(block.Get());
    return notes;
}

class VCardExportTest : public AccountTest {
protected:
    // Every test built on this fixture starts from an account that has logged on. If LogOn fails,
    // the test stops here.
    void SetUp() override
    {
        AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
    }
    std::string Path(const char* name) const { return m_folder.Path() + "\\" + name; }
    knapi::CVCard* NewCard()
    {
        // The card is built on the fixture's account and object. The AddRef hands the caller one
        // reference, which each test gives back with Release.
        auto* card = new knapi::CVCard(m_account, Object());
        card->AddRef();
        return card;
    }
};

} // namespace

TEST(VCardExports, AFileThatCannotBeReadGivesAZeroedRecord)
{
    AddressRecord record;
    // Fills the record with 0xCC so that any byte the failing reader left unset would make the
    // comparison with an all-zero record fail.
    memset(&record, 0xCC, sizeof record);
    EXPECT_EQ(VCard2Addr("Z:\\no\\such\\card.vcf", &record), 0);
    const AddressRecord zero = {};
    EXPECT_EQ(memcmp(&record, &zero, sizeof record), 0);
    // A null path also returns 0. A null field array is allowed here.
    EXPECT_EQ(VCard2AddrEx(nullptr, &record, nullptr), 0);
}

TEST(VCardExports, TheFlatWriterRefusesACardLongerThanItsRoom)
{
    AddressRecord record;
    knapi::InitAddressRecord(record);
    knapi::SetAddressField(record, "Erika", knapi::kAFDisplayName);
    // The buffer is 100 bytes larger than the writer's room and is filled with '#', so any byte
    // written past kVCardFlatRoom can be seen afterwards.
    std::vector<char> out(knapi::kVCardFlatRoom + 100, '#');
    // With short notes, Addr2VCard returns 1 and writes the notes as a quoted-printable NOTE line.
    ASSERT_EQ(Addr2VCard(out.data(), &record, "kurz"), 1);
    EXPECT_NE(std::string(out.data()).find("NOTE;ENCODING=QUOTED-PRINTABLE:kurz\r\n"), std::string::npos);
    // Long notes and a property file of user fields: more than the 3000 bytes.
    testsupport::TempFolder folder("vcardflat");
    const std::string properties = folder.Path() + "\\fields";
    knapi::UserFieldArray list = {};
    // Twelve user fields, each with a 100-byte value whose first 99 bytes are 'v', add well over a
    // thousand bytes to the card.
    for (int i = 0; i < 12; i++) {
        knapi::UserFieldRecord* field = KNAllocateField(("Feld" + std::to_string(i)).c_str(), 0, 100);
        memset(field->value, 'v', 99);
        knapi::UserFieldArrayAdd(&list, field);
    }
    // Addr2VCardEx reads the fields back by the path of this property file, so the file has to be
    // written before the calls below.
    ASSERT_EQ(KNWriteFieldsToProperty(properties.c_str(), &list), 1);
    KNFreeFields(&list);
    // Refilling the buffer with '#' lets the following checks see exactly what the refused call
    // wrote.
    std::fill(out.begin(), out.end(), '#');
    const std::string notes(1900, '\x84');
    // 1900 bytes of notes in a high byte, on top of the fields, go beyond the room, so the writer
    // returns 0.
    EXPECT_EQ(Addr2VCardEx(out.data(), &record, notes.c_str(), const_cast<char*>(properties.c_str()), 1), 0);
    // On refusal the writer leaves an empty string at the start of the buffer, not part of a card.
    EXPECT_EQ(out[0], 0);
    // No byte from kVCardFlatRoom onward may change, even though the buffer has room for 100 more.
    for (size_t i = knapi::kVCardFlatRoom; i < out.size(); i++) ASSERT_EQ(out[i], '#') << i;
    // Without the notes it fits, user fields and all.
    EXPECT_EQ(Addr2VCardEx(out.data(), &record, nullptr, const_cast<char*>(properties.c_str()), 1), 1);
    // Finding Feld11, the last of the twelve fields, shows that every user field was written.
    EXPECT_NE(std::string(out.data()).find("X-KOL-FIELD-Feld11;ENCODING=QUOTED-PRINTABLE:vvv"), std::string::npos);
}

TEST_F(VCardExportTest, ACardBecomesAContactWithLongNotesAndUserFields)
{
    const std::string path = Path("erika.vcf");
    // The FN value is raw Latin-1. The second TEL;WORK line finds the office number already taken.
    testsupport::WriteAll(path, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Erika M\xFCller\r\nTEL;WORK:1\r\nTEL;WORK:2\r\n"
                                "NOTE:" + std::string(300, 'n') + "\r\nX-KOL-FIELD-Abteilung:Einkauf \x80\r\n"
                                "END:VCARD\r\n");
    AddressItem* item = nullptr;
    ASSERT_EQ(KNAddressItemFromVCard(m_account, path.c_str(), &item), 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Get(item, &AddressItem::get_DisplayName), L"Erika M\u00fcller");
    // The office number that has no slot of its own ends up at the front of the notes, followed by
    // an empty line and then the 300-character NOTE text.
    EXPECT_EQ(Get(item, &AddressItem::get_Notes), L"TEL;WORK:2\r\n\r\n" + std::wstring(300, L'n'));
    EXPECT_EQ(Get(item, &AddressItem::get_PhoneOffice), L"1");
    // The field was written as "Abteilung" and is looked up here as "abteilung", so the lookup
    // must match regardless of case. Its value keeps the raw high byte as it was.
    knapi::UserFieldRecord* field = KNGetField(item, "abteilung");
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(field->value), "Einkauf \x80");
    KNFreeField(field);
    // The contact is in no archive; its parent is the user's personal address archive.
    VARIANT id;
    ASSERT_EQ(item->get__ID(&id), S_OK);
    // The ID comes back as a VT_I4 value of -1.
    EXPECT_EQ(V_I4(&id), -1);
    IDispatch* parent = nullptr;
    ASSERT_EQ(item->get_Parent(&parent), S_OK);
    ASSERT_NE(parent, nullptr);
    parent->Release();
    item->Release();

    // The pointer is preset to a value other than null so the test can check that a failed read
    // sets it to nullptr.
    item = reinterpret_cast<AddressItem*>(1);
    EXPECT_EQ(KNAddressItemFromVCard(m_account, Path("missing.vcf").c_str(), &item), 0);
    EXPECT_EQ(item, nullptr);
    // A null account also makes the read return 0.
    EXPECT_EQ(KNAddressItemFromVCard(nullptr, path.c_str(), &item), 0);
}

TEST_F(VCardExportTest, AContactIsWrittenWholeWhateverItsLength)
{
    knapi::CVCard* card = NewCard();
    Put(card, &AddressItem::put_DisplayName, L"Rudi R\u00fcssel");
    // 2000 umlauts in the notes, plus ten user fields, make a card far larger than the flat
    // writer's room. The file writer must still write all of it.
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
    // The card is larger than kVCardFlatRoom, so the flat writer's limit does not apply to the
    // file writer. The card is framed by BEGIN and END lines with CR LF line ends.
    EXPECT_GT(text.size(), knapi::kVCardFlatRoom);
    EXPECT_EQ(text.substr(0, 13), "BEGIN:VCARD\r\n");
    EXPECT_EQ(text.substr(text.size() - 11), "END:VCARD\r\n");
    // The ü is written as the quoted-printable escape =FC under the windows-1252 charset.
    EXPECT_NE(text.find("FN;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:Rudi R=FCssel\r\n"), std::string::npos);
    EXPECT_NE(text.find("X-KOL-FIELD-Feld9;ENCODING=QUOTED-PRINTABLE:vvv"), std::string::npos);

    AddressRecord record;
    knapi::UserFieldArray fields = {};
    // Reads the written card back as a record and checks that all ten user fields survive the
    // round trip. The array is freed afterwards.
    ASSERT_EQ(VCard2AddrEx(path.c_str(), &record, &fields), 1);
    EXPECT_EQ(fields.count, 10);
    KNFreeFields(&fields);
    // Each a umlaut takes an escape of three characters; the value goes no further than 2038 of them.
    EXPECT_EQ(FromOem(TakeNotes(record).c_str()), std::wstring(680, L'\u00e4'));

    // A path whose folder does not exist makes the writer return 0, and so does a null item.
    EXPECT_EQ(KNVCardFromAddressItem(static_cast<AddressItem*>(card), Path("no\\such\\folder.vcf").c_str()), 0);
    EXPECT_EQ(KNVCardFromAddressItem(nullptr, path.c_str()), 0);
    card->Release();
}

// ---------------------------------------------------------------------------------------------------
// Cards in the shapes address books export them, read through the flat export and as contacts.

namespace {

std::wstring Wide(const char* utf8)
{
    std::vector<wchar_t> wide(strlen(utf8) + 1);
    // A buffer of one wide character per UTF-8 byte, plus the terminator, is always enough.
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), static_cast<int>(wide.size()));
    return wide.data();
}

// A UTF-8 text as UTF-16 little-endian bytes behind their byte order mark.
std::string Utf16Card(const std::string& utf8)
{
    const std::wstring wide = Wide(utf8.c_str());
    // Writes the UTF-16 byte order mark FF FE, then each code unit as its low byte followed by its
    // high byte.
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : wide) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string LfOnly(std::string card)
{
    // Each pass removes the CR of the first CR LF that is left, keeping the LF. The loop ends when
    // no CR LF remains.
    for (size_t p; (p = card.find("\r\n")) != std::string::npos;) card.erase(p, 1);
    return card;
}

struct ContactText {
    int number;
    Getter get;
};

// Pairs every text field number with the contact's getter for it. The tests check each entry
// against both the record and the contact, so a field missing from an expected list has to come
// back empty.
const ContactText kContactTexts[] = {
    {knapi::kAFDisplayName, &AddressItem::get_DisplayName}, {knapi::kAFLastName, &AddressItem::get_LastName},
    {knapi::kAFFirstName, &AddressItem::get_FirstName},     {knapi::kAFMiddleInitial, &AddressItem::get_MiddleInitial},
    {knapi::kAFSalutation, &AddressItem::get_Salutation},   {knapi::kAFCompany, &AddressItem::get_Company},
    {knapi::kAFTitle, &AddressItem::get_Title},             {knapi::kAFPhoneOffice, &AddressItem::get_PhoneOffice},
    {knapi::kAFPhonePrivate, &AddressItem::get_PhonePrivate}, {knapi::kAFPhoneMobile, &AddressItem::get_PhoneMobile},
    {knapi::kAFSMSNumber, &AddressItem::get_SMSNumber},     {knapi::kAFFaxNumber, &AddressItem::get_FaxNumber},
    {knapi::kAFAltFaxNumber, &AddressItem::get_AltFaxNumber}, {knapi::kAFEMail, &AddressItem::get_EMail},
    {knapi::kAFWebSite, &AddressItem::get_WebSite},         {knapi::kAFStreet, &AddressItem::get_Street},
    {knapi::kAFCity, &AddressItem::get_City},               {knapi::kAFState, &AddressItem::get_State},
    {knapi::kAFZipCode, &AddressItem::get_ZipCode},         {knapi::kAFCountry, &AddressItem::get_Country},
    {knapi::kAFBirthday, &AddressItem::get_Birthday},       {knapi::kAFVoiceBox, &AddressItem::get_VoiceBox},
};

struct ExportedCard {
    const char* label;
    std::string bytes;
    std::vector<std::pair<int, const char*>> texts; // UTF-8; every other text of kContactTexts is empty
    const char* notes;                              // UTF-8, line ends CR LF
    std::vector<std::pair<const char*, const char*>> userFields;
    // True when the file holds more cards after the first. The reader then has to leave
    // ERROR_MORE_DATA as the last error.
    bool moreCards;
};

// Exercises vCard 3.0 features: groups such as item1., type lists, backslash escapes, and a NOTE
// line folded onto a line that starts with a space. It also has lines the reader must skip, such
// as PRODID and the X-AB labels.
const char kCard30[] =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//macOS 14.0//EN\r\n"
    "N:B\xC3\xB6hm;Anna-Lena;;Prof.;\r\nFN:Anna-Lena B\xC3\xB6hm\r\n"
    "ORG:Stadtwerke\\; S\xC3\xBC" "d;Vertrieb\r\nTITLE:Leiterin\\, Vertrieb\r\n"
    "item1.EMAIL;type=INTERNET;type=pref:anna@example.de\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"
    "TEL;type=CELL;type=VOICE;type=pref:+49 170 300\r\nTEL;type=HOME;type=FAX:+49 89 400\r\n"
    "TEL;type=WORK;type=VOICE:+49 89 100\r\n"
    "item2.ADR;type=HOME;type=pref:;;Marienplatz 8\\, Hof;M\xC3\xBCnchen;BY;80331;Deutschland\r\n"
    "item2.X-ABADR:de\r\nitem3.URL;type=pref:https://example.de/anna\r\nitem3.X-ABLabel:_$!<HomePage>!$_\r\n"
    "NOTE:Erste Zeile\\nZweite\\; mit Komma\\, und einem sehr langen Text\\, der nach f\xC3\xBCnfundsiebzig O\r\n"
    " ktetts gefaltet wurde\r\nBDAY;value=date:1970-01-31\r\nX-KOL-FIELD-Kunden-2DNr-2E:K-4711\\, neu\r\n"
    "END:VCARD\r\n";

// ORG keeps only its first component, with the escaped semicolon restored. BDAY 1970-01-31 comes
// back as 31.01.1970.
const std::vector<std::pair<int, const char*>> kCard30Texts = {
    {knapi::kAFDisplayName, "Anna-Lena B\xC3\xB6hm"}, {knapi::kAFLastName, "B\xC3\xB6hm"},
    {knapi::kAFFirstName, "Anna-Lena"}, {knapi::kAFSalutation, "Prof."}, {knapi::kAFCompany, "Stadtwerke; S\xC3\xBC" "d"},
    {knapi::kAFTitle, "Leiterin, Vertrieb"}, {knapi::kAFEMail, "anna@example.de"},
    // A mobile number that is preferred stays the mobile number; a home fax is a fax.
    {knapi::kAFPhoneMobile, "+49 170 300"}, {knapi::kAFFaxNumber, "+49 89 400"}, {knapi::kAFPhoneOffice, "+49 89 100"},
    {knapi::kAFStreet, "Marienplatz 8, Hof"}, {knapi::kAFCity, "M\xC3\xBCnchen"}, {knapi::kAFState, "BY"},
    {knapi::kAFZipCode, "80331"}, {knapi::kAFCountry, "Deutschland"}, {knapi::kAFWebSite, "https://example.de/anna"},
    {knapi::kAFBirthday, "31.01.1970"},
};
// The escaped \n becomes CR LF, and the folded line is joined without its leading space.
const char kCard30Notes[] =
    "Erste Zeile\r\nZweite; mit Komma, und einem sehr langen Text, der nach f\xC3\xBCnfundsiebzig Oktetts gefaltet "
    "wurde";

std::vector<ExportedCard> ExportedCards()
{
    // One small 3.0 card that three of the cases below store in different ways: after a UTF-8 byte
    // order mark and as UTF-16. All of them must read to the same fields.
    const std::string jurgen30 = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xC3\xBCller;J\xC3\xBCrgen;;;\r\n"
                                 "FN:J\xC3\xBCrgen M\xC3\xBCller\r\nTEL;TYPE=WORK,VOICE:+49 30 1111\r\nEND:VCARD\r\n";
    const std::vector<std::pair<int, const char*>> jurgen = {{knapi::kAFDisplayName, "J\xC3\xBCrgen M\xC3\xBCller"},
                                                             {knapi::kAFLastName, "M\xC3\xBCller"},
                                                             {knapi::kAFFirstName, "J\xC3\xBCrgen"},
                                                             {knapi::kAFPhoneOffice, "+49 30 1111"}};
    return {
        {"2.1, UTF-8 quoted-printable with soft line breaks",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\nTEL;CELL:+49 171 1111\r\n"
         "TEL;HOME:+49 30 2222\r\nEMAIL;HOME:j@example.de\r\n"
         "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;K=C3=B6ln;;50667;Deutsch=\r\n"
         "land\r\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Zeile eins=0D=0AZeile zwei mit =E2=82=AC und =\r\n"
         "=C3=A4=C3=B6=C3=BC.\r\nEND:VCARD\r\n",
         {{knapi::kAFDisplayName, "J\xC3\xBCrgen M\xC3\xBCller"}, {knapi::kAFLastName, "M\xC3\xBCller"},
          {knapi::kAFFirstName, "J\xC3\xBCrgen"}, {knapi::kAFPhoneMobile, "+49 171 1111"},
          {knapi::kAFPhonePrivate, "+49 30 2222"}, {knapi::kAFEMail, "j@example.de"},
          {knapi::kAFStreet, "Hauptstra\xC3\x9F" "e 1"}, {knapi::kAFCity, "K\xC3\xB6ln"}, {knapi::kAFZipCode, "50667"},
          {knapi::kAFCountry, "Deutschland"}},
         "Zeile eins\r\nZeile zwei mit \xE2\x82\xAC und \xC3\xA4\xC3\xB6\xC3\xBC.",
         {},
         false},
        {"2.1, ISO-8859-1 raw and quoted-printable",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1:Stra\xDF;G\xE9rard\r\n"
         "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:G=E9rard Stra=DF\r\nTEL;WORK;VOICE:+33 1 1111\r\n"
         "ORG;CHARSET=ISO-8859-1:Soci\xE9t\xE9 G\xE9n\xE9rale;Vente\r\nTITLE;CHARSET=ISO-8859-1:Directeur g\xE9n\xE9ral\r\n"
         "X-KOL-FIELD-Farbe;CHARSET=ISO-8859-1:gr\xFCn\r\nEND:VCARD\r\n",
         {{knapi::kAFDisplayName, "G\xC3\xA9rard Stra\xC3\x9F"}, {knapi::kAFLastName, "Stra\xC3\x9F"},
          {knapi::kAFFirstName, "G\xC3\xA9rard"}, {knapi::kAFPhoneOffice, "+33 1 1111"},
          {knapi::kAFCompany, "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale"},
          {knapi::kAFTitle, "Directeur g\xC3\xA9n\xC3\xA9ral"}},
         "",
         {{"Farbe", "gr\xC3\xBCn"}},
         false},
        {"3.0 folded, escaped, grouped, TYPE lists", kCard30, kCard30Texts, kCard30Notes, {{"Kunden-Nr.", "K-4711, neu"}},
         false},
        {"3.0 with LF line ends", LfOnly(kCard30), kCard30Texts, kCard30Notes, {{"Kunden-Nr.", "K-4711, neu"}}, false},
        {"3.0 after a UTF-8 byte order mark", "\xEF\xBB\xBF" + jurgen30, jurgen, "", {}, false},
        {"3.0 as UTF-16 with its byte order mark", Utf16Card(jurgen30), jurgen, "", {}, false},
        {"4.0 with tel: addresses, PREF and quoted parameters",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nFN:J\xC3\xBCrgen Wei\xC3\x9F\r\n"
         "N:Wei\xC3\x9F;J\xC3\xBCrgen;;Dr.;\r\n"
         "TEL;VALUE=uri;PREF=1;TYPE=\"voice,home\":tel:+1-555-555-5555\r\n"
         "TEL;VALUE=uri;TYPE=\"work,voice\":tel:+1-555-555-0100\r\nEMAIL;TYPE=work:j.weiss@example.com\r\n"
         "ADR;TYPE=work;GEO=\"geo:12.3457,78.910\";LABEL=\"Hauptstr. 1\\nBerlin\":;;Hauptstr. 1;Berlin;;10115;"
         "Deutschland\r\nEND:VCARD\r\n",
         {{knapi::kAFDisplayName, "J\xC3\xBCrgen Wei\xC3\x9F"}, {knapi::kAFLastName, "Wei\xC3\x9F"},
          {knapi::kAFFirstName, "J\xC3\xBCrgen"}, {knapi::kAFSalutation, "Dr."},
          {knapi::kAFPhonePrivate, "+1-555-555-5555"}, {knapi::kAFPhoneOffice, "+1-555-555-0100"},
          {knapi::kAFEMail, "j.weiss@example.com"}, {knapi::kAFStreet, "Hauptstr. 1"}, {knapi::kAFCity, "Berlin"},
          {knapi::kAFZipCode, "10115"}, {knapi::kAFCountry, "Deutschland"}},
         "",
         {},
         false},
        {"several cards: the first only",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Erste Karte\r\nEND:VCARD\r\nX-KERNO-VOICEBOX:99\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zweite Karte\r\nTEL:+49 1\r\nNOTE:zweite\r\nEND:VCARD\r\n",
         {{knapi::kAFDisplayName, "Erste Karte"}},
         "",
         {},
         true},
        {"an agent's card inside the contact's",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Chefin\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Sekret\xE4r\r\n"
         "TEL;WORK:+49 2\r\nEND:VCARD\r\nTEL;WORK:+49 1\r\nEND:VCARD\r\n",
         {{knapi::kAFDisplayName, "Chefin"}, {knapi::kAFPhoneOffice, "+49 1"}},
         "",
         {},
         false},
    };
}

} // namespace

TEST_F(VCardExportTest, CardsAsAddressBooksExportThem)
{
    int index = 0;
    for (const ExportedCard& c : ExportedCards()) {
        SCOPED_TRACE(c.label);
        const std::string path = Path(("exported" + std::to_string(index++) + ".vcf").c_str());
        testsupport::WriteAll(path, c.bytes);
        // Returns the expected UTF-8 text for a field number as wide text, or an empty string when
        // the card lists none.
        auto expected = [&c](int number) {
            for (const auto& t : c.texts)
                if (t.first == number) return Wide(t.second);
            return std::wstring();
        };

        AddressRecord record;
        knapi::UserFieldArray fields = {};
        // Setting an unrelated error code first means the test only passes if the reader sets
        // ERROR_SUCCESS or ERROR_MORE_DATA itself.
        SetLastError(12345);
        ASSERT_EQ(VCard2AddrEx(path.c_str(), &record, &fields), 1);
        EXPECT_EQ(GetLastError(), c.moreCards ? DWORD(ERROR_MORE_DATA) : DWORD(ERROR_SUCCESS));
        for (const ContactText& t : kContactTexts)
            EXPECT_EQ(FromOem(knapi::GetAddressField(record, t.number)), expected(t.number)) << "field " << t.number;
        EXPECT_EQ(FromOem(TakeNotes(record).c_str()), Wide(c.notes));
        // The user fields have to come back in the order the card lists them, and there must be
        // exactly as many as expected.
        ASSERT_EQ(fields.count, static_cast<int32_t>(c.userFields.size()));
        for (size_t i = 0; i < c.userFields.size(); i++) {
            EXPECT_STREQ(fields.items[i]->name, c.userFields[i].first);
            EXPECT_EQ(FieldText(fields.items[i]), Wide(c.userFields[i].second));
        }
        KNFreeFields(&fields);

        AddressItem* item = nullptr;
        SetLastError(12345);
        // The same file is then read as a contact, which must give the same texts, notes and user
        // fields as the record did, and set the same last error.
        ASSERT_EQ(KNAddressItemFromVCard(m_account, path.c_str(), &item), 1);
        EXPECT_EQ(GetLastError(), c.moreCards ? DWORD(ERROR_MORE_DATA) : DWORD(ERROR_SUCCESS));
        for (const ContactText& t : kContactTexts) EXPECT_EQ(Get(item, t.get), expected(t.number)) << "field " << t.number;
        EXPECT_EQ(Get(item, &AddressItem::get_Notes), Wide(c.notes));
        for (const auto& f : c.userFields) {
            knapi::UserFieldRecord* field = KNGetField(item, f.first);
            ASSERT_NE(field, nullptr) << f.first;
            EXPECT_EQ(FieldText(field), Wide(f.second));
            KNFreeField(field);
        }
        item->Release();
    }
}

TEST_F(VCardExportTest, ALineBreakInAValueInjectsNoProperty)
{
    const std::string in = Path("eve.vcf"), out = Path("eve-back.vcf");
    // The escaped \n sits inside the FN value, so the TEL text after it belongs to the name and is
    // not a property.
    testsupport::WriteAll(in, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve Mallory\\nTEL;PREF:+1 666 6666\r\n"
                              "N:Mallory;Eve;;;\r\nTEL;TYPE=WORK:+1 555 0100\r\nEMAIL:eve@example.org\r\nEND:VCARD\r\n");
    AddressItem* item = nullptr;
    ASSERT_EQ(KNAddressItemFromVCard(m_account, in.c_str(), &item), 1);
    // The office number comes from the real TEL line, not from the text inside the name.
    EXPECT_EQ(Get(item, &AddressItem::get_PhoneOffice), L"+1 555 0100");
    // A name is one line.
    EXPECT_EQ(Get(item, &AddressItem::get_DisplayName), L"Eve Mallory TEL;PREF:+1 666 6666");
    // A title of two lines set by a client stays in its line too.
    Put(item, &AddressItem::put_Title, L"Chefin\r\nTEL;PREF:+1 777 7777");
    ASSERT_EQ(KNVCardFromAddressItem(item, out.c_str()), 1);
    item->Release();
    const std::string card = testsupport::ReadAll(out);
    int tel = 0, email = 0;
    // Splits the written card at CR LF and counts the lines that start with TEL and with EMAIL.
    // The last piece is taken up to the end of the card.
    for (size_t at = 0; at < card.size();) {
        const size_t end = card.find("\r\n", at);
        const std::string line = card.substr(at, end - at);
        tel += line.compare(0, 3, "TEL") == 0;
        email += line.compare(0, 5, "EMAIL") == 0;
        at = end == std::string::npos ? card.size() : end + 2;
    }
    // Only one TEL line and one EMAIL line are allowed, so the CR LF inside the title must be
    // written in a form that does not start a new line.
    EXPECT_EQ(tel, 1) << card;
    EXPECT_EQ(email, 1) << card;
    AddressRecord record;
    ASSERT_EQ(VCard2Addr(out.c_str(), &record), 1);
    EXPECT_STREQ(knapi::GetAddressField(record, knapi::kAFPhoneOffice), "+1 555 0100");
    // Reading the card back restores the title with its CR LF, and the office number is still the
    // real one.
    EXPECT_STREQ(knapi::GetAddressField(record, knapi::kAFTitle), "Chefin\r\nTEL;PREF:+1 777 7777");
}

namespace {

// The process's committed private memory, whatever heap it came from.
size_t PrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    // Walks the address space from null, one region at a time. The walk stops when VirtualQuery
    // fails past the highest address.
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        // Only committed private regions are counted, which is where heap allocations live,
        // whichever heap they came from.
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        // Stops if the next address wraps around below the one just queried.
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
    // Each pass reads a card whose 2000-character NOTE is stored in a block, takes the block, and
    // checks that the record's handle is cleared. GlobalBlock frees the block at the end of each
    // pass.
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
    // A first run of 500 lets heaps and caches grow before the baseline is taken, so only leaks
    // within the second run count.
    readAndFree(500);
    const size_t before = PrivateBytes();
    readAndFree(20000);
    const size_t after = PrivateBytes();
    // 20,000 notes of 2,000 characters left behind would be 40 MB.
    EXPECT_LT(after, before + 4 * 1024 * 1024) << before << " -> " << after;

    AddressRecord record, copy;
    ASSERT_EQ(VCard2Addr(path.c_str(), &record), 1);
    // The copy is made while the record still names the block, yet the block can only be handed
    // out once.
    copy = record;
    GlobalBlock block(KNVCardTakeNotes(&record));
    EXPECT_TRUE(block);
    EXPECT_EQ(KNVCardTakeNotes(&copy), nullptr);
    // A null record gives nullptr.
    EXPECT_EQ(KNVCardTakeNotes(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Reference cases for check_vcard.py. Write: the contacts below as cards, for vobject to parse. Read:
// the cards vobject made (and cards as address books write them), read into records, each field written
// as "<number> <UTF-8 text>". Rewrite: the cards listed read as contacts and written again as cards.

namespace {

struct ReferenceContact {
    const char* file;
    std::vector<std::pair<Setter, const wchar_t*>> texts;
    const wchar_t* notes;
    // Names and values are ANSI bytes; each value is copied with its terminator into a field sized
    // to fit.
    std::vector<std::pair<const char*, const char*>> userFields; // ANSI
};

// A fact's text in one line: line ends as "|/".
std::string Shown(const std::wstring& text)
{
    // The text is converted to UTF-8 first, and then each CR LF is replaced by "|/" so that every
    // fact stays on a single line of the output.
    std::string shown = Utf8(text);
    for (size_t p; (p = shown.find("\r\n")) != std::string::npos;) shown.replace(p, 2, "|/");
    return shown;
}

std::vector<std::string> ListedCards(const std::string& list)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < list.size()) {
        // Splits only on LF, so a CR before it stays part of the name. Empty lines are skipped.
        const size_t end = list.find('\n', at);
        const std::string name = list.substr(at, end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

} // namespace

TEST_F(VCardExportTest, ReferenceWrite)
{
    const char* dir = getenv("VCARD_REFERENCE_DIR");
    // Without VCARD_REFERENCE_DIR the test is skipped, so ordinary runs never write reference
    // files.
    if (!dir) GTEST_SKIP() << "run by check_vcard.py";
    using A = AddressItem;
    const std::vector<std::pair<const char*, const char*>> department = {{"Abteilung", "Einkauf \xE4\x80"}};
    // The value of the long-named user field: 100 bytes of one ANSI umlaut.
    const std::string umlauts(100, '\xE4');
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
         L"dazu ein langer Text, der weit \u00fcber die Zeilenl\u00e4nge hinausgeht und umbrochen wird.",
         department},
        {"small.vcf", {{&A::put_DisplayName, L"Bob"}, {&A::put_EMail, L"bob@example.org"}}, L"", department},
        // Line breaks where a card has no room for them, long values, blanks at the ends, and user-field
        // names that are no property names as they stand.
        {"lines.vcf",
         {{&A::put_DisplayName, L"Eve Mallory\r\nTEL;PREF:+1 666 6666"}, {&A::put_LastName, L"Mal\r\nlory"},
          {&A::put_FirstName, L" Eve"}, {&A::put_Title, L"Chefin\r\nEMAIL:eve@evil.example"},
          {&A::put_Company, L"Firma\r\n\r\nAbteilung"}, {&A::put_PhoneOffice, L"+49 30 1\r\nTEL;PREF:666"},
          {&A::put_EMail, L"eve@example.org"},
          {&A::put_WebSite, L"https://example.org/ein/sehr/langer/pfad/der/nicht/in/eine/zeile/passt/und/"
                            L"gefaltet/werden/muss?mit=parametern&und=mehr"},
          {&A::put_Street, L"Gartenweg 3\r\nHinterhaus"}, {&A::put_City, L"K\u00f6ln"},
          {&A::put_PDACategory, L"Privat\r\nX-KERNO-CATEGORY:7"}},
         L" Anfang und Ende \r\n",
         {{"Mein Feld", "gr\xFCn"}, {"Gr\xF6\xDF" "e", "XL"}, {"a:b;c", "wert"}, {"Kunden-Nr.", "K-1"},
          {"Sehr langer Feldname mit Umlauten \xE4\xF6\xFC und Zeichen", umlauts.c_str()}}},
    };
    for (const ReferenceContact& c : contacts) {
        knapi::CVCard* card = NewCard();
        for (const auto& t : c.texts) Put(card, t.first, t.second);
        Put(card, &AddressItem::put_Notes, c.notes);
        knapi::UserFieldArray list = {};
        for (const auto& f : c.userFields) {
            // The value is allocated at the string's length plus one, so the strcpy below fits
            // exactly, terminator included.
            knapi::UserFieldRecord* field = KNAllocateField(f.first, 0, static_cast<int>(strlen(f.second) + 1));
            strcpy(reinterpret_cast<char*>(field->value), f.second);
            knapi::UserFieldArrayAdd(&list, field);
        }
        // The result is not checked; what the written card holds is judged by check_vcard.py.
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
    std::string facts;
    for (const std::string& name : ListedCards(testsupport::ReadAll(std::string(dir) + "\\cards.txt"))) {
        AddressRecord record;
        knapi::UserFieldArray fields = {};
        // Clearing the error first means a "more cards" fact only comes from this read.
        SetLastError(0);
        EXPECT_EQ(VCard2AddrEx((std::string(dir) + "\\" + name).c_str(), &record, &fields), 1) << name;
        facts += "card " + name + "\n";
        if (GetLastError() == ERROR_MORE_DATA) facts += "more cards\n";
        // The notes are taken before the loop, which skips kAFNotes, because that field may hold
        // only the marker of the block.
        const std::string notes = TakeNotes(record);
        // Writes every non-empty field from 1 to 255 as its number followed by its shown text.
        for (int number = 1; number < 256; number++) {
            if (number == knapi::kAFNotes) continue;
            const char* text = knapi::GetAddressField(record, number);
            if (*text) facts += std::to_string(number) + " " + Shown(FromOem(text)) + "\n";
        }
        const std::string shown = Shown(FromOem(notes.c_str()));
        if (!shown.empty()) facts += "notes " + shown + "\n";
        // preferredType is always written, even when no other field is set.
        facts += "preferred " + std::to_string(record.preferredType) + "\n";
        for (int32_t i = 0; i < fields.count; i++) {
            wchar_t name[64] = {};
            // The name is read as ANSI into 64 wide characters, and at most 63 are converted, so
            // the name stays terminated.
            MultiByteToWideChar(CP_ACP, 0, fields.items[i]->name, -1, name, 63);
            facts += "field " + Shown(name) + "\t" + Shown(FieldText(fields.items[i])) + "\n";
        }
        KNFreeFields(&fields);
    }
    testsupport::WriteAll(std::string(dir) + "\\read.txt", facts);
}

TEST_F(VCardExportTest, ReferenceRewrite)
{
    const char* dir = getenv("VCARD_REFERENCE_DIR");
    if (!dir) GTEST_SKIP() << "run by check_vcard.py";
    for (const std::string& name : ListedCards(testsupport::ReadAll(std::string(dir) + "\\rewrite.txt"))) {
        AddressItem* item = nullptr;
        // Each listed card is read as a contact and then written again next to the original with
        // ".back" appended to its name, for the script to compare the two.
        ASSERT_EQ(KNAddressItemFromVCard(m_account, (std::string(dir) + "\\" + name).c_str(), &item), 1) << name;
        EXPECT_EQ(KNVCardFromAddressItem(item, (std::string(dir) + "\\" + name + ".back").c_str()), 1) << name;
        item->Release();
    }
}
