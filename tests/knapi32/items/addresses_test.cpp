// Addresses, address lists and attendees: the getters and the preferred kinds, the lists' Add, Insert,
// Item, Remove, Clear and enumerator, the contact record in both directions, and adding an address to
// the contacts against the embedded server.
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "core/archive.h"
#include "typedstrings.h"
#include "items/addresses.h"
#include "items/contactitem.h"
#include "items/contactrecord.h"
#include <cstring>
#include <string>
#include <vector>

using namespace testvariants;
using kntest::Ref;
using kntest::Arg;
using kntest::Dispatch;
using knapi::AddressRecord;
using knapi::CAddress;
using knapi::CAddresses;
using knapi::CAttendee;
using knapi::CAttendees;
using knapi::SendRec;

namespace {

// Result code that Add on both lists returns when text given with type 0 does not look like an
// e-mail address. The address is still made, as the e-mail kind. The high bit is clear, so
// SUCCEEDED counts it as success.
const HRESULT kDoubtful = 0x00040008;

// Calls one string getter and turns the outcome into comparable text. Any result other than S_OK
// gives "(failed)" and a null BSTR gives "(null)", so the tests can tell an unset field from an
// empty one.
std::wstring Get(Address* a, HRESULT (STDMETHODCALLTYPE Address::*getter)(BSTR*))
{
    // Seeded with a non-null value, so a "(null)" outcome proves the getter itself wrote null.
    BSTR text = reinterpret_cast<BSTR>(1);
    if ((a->*getter)(&text) != S_OK) return L"(failed)";
    if (!text) return L"(null)";
    return Text(text);
}

// Makes an address list with no parent and no account. The AddRef here is the caller's only
// reference; Ref takes it over, and the lifetime tests release it by hand to read the remaining
// count.
CAddresses* NewList()
{
    auto* list = new CAddresses(nullptr, nullptr);
    list->AddRef();
    return list;
}

// Attendee counterpart of NewList, with the same ownership: the caller receives the single
// reference taken here.
CAttendees* NewAttendees()
{
    auto* list = new CAttendees(nullptr, nullptr);
    list->AddRef();
    return list;
}

// A free-standing address with no parent and no account, so nothing it does can reach a server or
// an archive.
CAddress* NewAddress()
{
    auto* address = new CAddress(nullptr, nullptr);
    address->AddRef();
    return address;
}

// The address the list holds at the index, as the library's object.
template <class T = CAddress>
T* At(Addresses* list, LONG index)
{
    // The index travels as a VT_I4 variant, the same form a script passes.
    Arg i(Long(index));
    Ref<Address> item;
    // Any refusal, such as an index past the end, yields nullptr so the callers can ASSERT on it.
    if (list->Item(i.v, item.Put()) != S_OK) return nullptr;
    // Returns the library object behind the interface. It stays valid after item lets go only
    // because the list still holds it.
    return knapi::OwnObject<T>(item.get());
}

LONG Count(Addresses* list)
{
    // Stays -1 if get_Count fails, so a failed call never reads as an empty list.
    LONG n = -1;
    list->get_Count(&n);
    return n;
}

// An object that calls itself an address but is none of the library's.
class ForeignAddress : public kntest::PlainDispatch {
public:
    // PlainDispatch answers the Address IID, so QueryInterface alone cannot expose it. The refs
    // counter lets the refusal test check that every reference Add took was returned.
    ForeignAddress() : PlainDispatch(&__uuidof(Address)) {}
};

// Puts the tests' argument order (field number, then text) onto SetAddressField, which takes the
// text before the number.
void SetField(AddressRecord& record, int number, const char* text) { knapi::SetAddressField(record, text, number); }

} // namespace

// ---------------------------------------------------------------------------------------------------
// The address

TEST(Address, NewAddressHasNoTexts)
{
    Ref<CAddress> a(NewAddress());
    // On a fresh address, every text getter answers S_OK with a null BSTR, not an empty string.
    for (auto getter : {&Address::get_DisplayName, &Address::get_EMail, &Address::get_FaxNumber,
                        &Address::get_AltFaxNumber, &Address::get_PhoneNumber, &Address::get_SMSNumber,
                        &Address::get_PreferredAddress})
        EXPECT_EQ(Get(a.get(), getter), L"(null)");
    LONG category = -1, uid = -1;
    EXPECT_EQ(a->get_Category(&category), S_OK);
    EXPECT_EQ(a->get_UID(&uid), S_OK);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(uid, 0);
    // -1 means the address belongs to no archive entry; a later test shows Refresh then has
    // nothing to read.
    EXPECT_EQ(a->EntryNumber(), -1);
    VARIANT_BOOL external = VARIANT_TRUE;
    EXPECT_EQ(a->get_External(&external), S_OK);
    EXPECT_EQ(external, VARIANT_FALSE);
    // Null out-pointers are rejected with E_POINTER, both for texts and for the account.
    EXPECT_EQ(a->get_DisplayName(nullptr), E_POINTER);
    EXPECT_EQ(a->get_Account(nullptr), E_POINTER);
}

TEST(Address, PreferredAddressAndFaxNumberFollowThePreferredType)
{
    Ref<CAddress> a(NewAddress());
    a->SetEMail(L"anna@example.org");
    a->SetFax(L"+49 30 1234");
    a->SetAltFax(L"+49 30 9999");
    a->SetPhone(L"030 555");
    a->SetSMS(L"0171 777");
    struct Case {
        uint32_t preferred;
        const wchar_t* preferredAddress;
        const wchar_t* fax;
    } const cases[] = {
        {KnMessageFax, L"+49 30 1234", L"+49 30 1234"},   {KnMessageAltFax, L"+49 30 9999", L"+49 30 9999"},
        {KnMessageEMail, L"anna@example.org", L"+49 30 1234"}, {KnMessageVoice, L"030 555", L"+49 30 1234"},
        {KnMessageSMS, L"0171 777", L"+49 30 1234"},       {KnMessageAltEMail, L"anna@example.org", L"+49 30 1234"},
        {9, L"anna@example.org", L"+49 30 1234"},
    };
    // Each preferred kind picks the text PreferredAddress returns. FaxNumber gives the alternative
    // fax only when AltFax is preferred, and the main fax otherwise. AltEMail (no alternative
    // e-mail is set here) and the out-of-range 9 both give the e-mail text.
    for (const Case& c : cases) {
        // The internal setter is given 9 here, a value put_PreferredType refuses.
        a->SetPreferredType(c.preferred);
        EXPECT_EQ(Get(a.get(), &Address::get_PreferredAddress), c.preferredAddress) << c.preferred;
        EXPECT_EQ(Get(a.get(), &Address::get_FaxNumber), c.fax) << c.preferred;
        // PrefersEMail is true for exactly the two e-mail kinds among these cases.
        EXPECT_EQ(knapi::PrefersEMail(a.get()), c.preferred == KnMessageEMail || c.preferred == KnMessageAltEMail)
            << c.preferred;
    }
    // A null address gives false rather than failing.
    EXPECT_FALSE(knapi::PrefersEMail(nullptr));
}

TEST(Address, GettersReturnTheirFields)
{
    Ref<CAddress> a(NewAddress());
    a->SetDisplayName(L"Anna Berg");
    a->SetEMail(L"anna@example.org");
    a->SetAltFax(L"1");
    a->SetPhone(L"2");
    a->SetSMS(L"3");
    a->SetType(KnAddressSMS);
    // With the high bit set, the category comes back through a signed LONG as a negative number
    // with its bits unchanged.
    a->SetCategoryBits(0x80000005u);
    a->SetUID(77);
    struct Case {
        HRESULT (STDMETHODCALLTYPE Address::*getter)(BSTR*);
        const wchar_t* expected;
    } const texts[] = {
        {&Address::get_DisplayName, L"Anna Berg"}, {&Address::get_EMail, L"anna@example.org"},
        {&Address::get_AltFaxNumber, L"1"},         {&Address::get_PhoneNumber, L"2"},
        {&Address::get_SMSNumber, L"3"},
    };
    for (const Case& c : texts) EXPECT_EQ(Get(a.get(), c.getter), c.expected);
    KnAddressTypes type = KnAddressEMail;
    LONG category = 0, uid = 0;
    EXPECT_EQ(a->get_Type(&type), S_OK);
    EXPECT_EQ(a->get_Category(&category), S_OK);
    EXPECT_EQ(a->get_UID(&uid), S_OK);
    EXPECT_EQ(type, KnAddressSMS);
    EXPECT_EQ(category, static_cast<LONG>(0x80000005u));
    EXPECT_EQ(uid, 77);
}

TEST(Address, PreferredTypePutTakesOnlyValuesBelowFive)
{
    Ref<CAddress> a(NewAddress());
    // Each value from 0 to 4 is stored as given and read back unchanged.
    for (LONG value : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(a->put_PreferredType(static_cast<KnPreferredMessageTypes>(value)), S_OK);
        KnPreferredMessageTypes got = KnMessageAltEMail;
        a->get_PreferredType(&got);
        EXPECT_EQ(got, value);
    }
    for (LONG value : {5, 6, -1}) {
        // Error info is cleared first, so the description read afterwards can only come from this
        // call.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(a->put_PreferredType(static_cast<KnPreferredMessageTypes>(value)), E_FAIL) << value;
        EXPECT_EQ(ErrorDescription(), L"Norix: Bad Parameter");
        // A refused value leaves the last accepted one, 4, in place.
        EXPECT_EQ(a->PreferredTypeValue(), 4u);
    }
}

TEST(Address, SetNameAndEMailTakesOemTexts)
{
    Ref<CAddress> a(NewAddress());
    a->SetType(KnAddressFax);
    a->SetPreferredType(KnMessageFax);
    // The name is given as OEM bytes, and the expected wide text below shows how they are
    // converted. The e-mail is plain ASCII and passes through unchanged.
    a->SetNameAndEMail("M\x81ller \x7F", "mueller@example.org");
    EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), L"M\u00fcller \u20ac");
    EXPECT_EQ(Get(a.get(), &Address::get_EMail), L"mueller@example.org");
    // Setting name and e-mail this way also switches both the kind and the preferred kind to
    // e-mail, replacing the fax kinds set above.
    EXPECT_EQ(a->TypeValue(), static_cast<uint32_t>(KnAddressEMail));
    EXPECT_EQ(a->PreferredTypeValue(), static_cast<uint32_t>(KnMessageEMail));
}

TEST(Address, AnswersOnlyTheAddressInterface)
{
    Ref<CAddress> a(NewAddress());
    Ref<IUnknown> unknown;
    EXPECT_EQ(a->QueryInterface(__uuidof(Address), reinterpret_cast<void**>(unknown.Put())), S_OK);
    EXPECT_EQ(a->QueryInterface(__uuidof(Attendee), reinterpret_cast<void**>(unknown.Put())), E_NOINTERFACE);
    // A refused QueryInterface sets the out pointer to null, as COM requires.
    EXPECT_EQ(unknown.get(), nullptr);

    // An attendee answers both IIDs, so it can stand wherever an address is taken.
    auto* attendee = new CAttendee(nullptr, nullptr);
    attendee->AddRef();
    // keep adopts the reference taken on the line before and releases it when the test ends.
    Ref<CAttendee> keep(attendee);
    EXPECT_EQ(attendee->QueryInterface(__uuidof(Attendee), reinterpret_cast<void**>(unknown.Put())), S_OK);
    EXPECT_EQ(attendee->QueryInterface(__uuidof(Address), reinterpret_cast<void**>(unknown.Put())), S_OK);
}

TEST(Address, AttendeeFlagsAndDisplayNameFallback)
{
    // The third constructor argument becomes the UID. A new attendee starts with e-mail
    // notification.
    auto* attendee = new CAttendee(nullptr, nullptr, 5);
    attendee->AddRef();
    Ref<CAttendee> keep(attendee);
    LONG flags = 0, uid = 0;
    EXPECT_EQ(attendee->get_Flags(&flags), S_OK);
    EXPECT_EQ(flags, KnAttendeeNotifyEMail);
    attendee->get_UID(&uid);
    EXPECT_EQ(uid, 5);
    EXPECT_EQ(attendee->put_Flags(-1), S_OK); // unchecked
    attendee->get_Flags(&flags);
    EXPECT_EQ(flags, -1);

    // With no name set, the display name falls back to the e-mail text and is null only when that
    // is missing too. A name once set takes precedence.
    EXPECT_EQ(Get(attendee, &Address::get_DisplayName), L"(null)");
    attendee->SetEMail(L"x@example.org");
    EXPECT_EQ(Get(attendee, &Address::get_DisplayName), L"x@example.org");
    attendee->SetDisplayName(L"Xaver");
    EXPECT_EQ(Get(attendee, &Address::get_DisplayName), L"Xaver");
}

TEST(Address, AddressItemNeedsAnArchive)
{
    Ref<CAddress> a(NewAddress());
    // Seeded non-null so the test can see the failed call clear it.
    AddressItem* item = reinterpret_cast<AddressItem*>(1);
    SetErrorInfo(0, nullptr);
    // An address that is not tied to an archive entry has no contact to open, so the call fails
    // and nulls the out pointer.
    EXPECT_EQ(a->get_AddressItem(&item), E_FAIL);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Norix: The Address is not derived from an AddressItem");
    EXPECT_EQ(a->Refresh(), S_OK); // no entry: nothing to read
    // Seeded with "x" to show the call writes an empty name rather than leaving the buffer
    // untouched.
    char name[MAX_PATH] = "x";
    KNGetFileNameFromAddress(a.get(), name);
    EXPECT_STREQ(name, "");
}

// ---------------------------------------------------------------------------------------------------
// The contact record

TEST(AddressRecords, SetFromAddressRecordPicksTheFields)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> fields;
        uint8_t preferred;
        const wchar_t* displayName;
        const wchar_t* email;
        const wchar_t* sms;
    } const cases[] = {
        {"all fields", {{4, "Anna"}, {18, "Berg, Anna"}, {41, "a@x.org"}, {48, "alt@x.org"}, {43, "0171"}, {39, "0160"}},
         2, L"Anna", L"a@x.org", L"0171"},
        {"filing name and mobile phone", {{18, "Berg, Anna"}, {41, "a@x.org"}, {39, "0160"}}, 2, L"Berg, Anna",
         L"a@x.org", L"0160"},
        {"alternative e-mail preferred", {{4, "Anna"}, {41, "a@x.org"}, {48, "alt@x.org"}}, 5, L"Anna", L"alt@x.org",
         L"(null)"},
        {"alternative e-mail missing", {{4, "Anna"}, {41, "a@x.org"}}, 5, L"Anna", L"(null)", L"(null)"},
    };
    // Traced from the table: the display name comes from field 4, or field 18 when 4 is absent.
    // E-mail comes from field 41, but from field 48 when the preferred kind is 5, and is null if
    // 48 is empty. SMS comes from field 43, or field 39 when 43 is absent.
    for (const Case& c : cases) {
        AddressRecord record;
        knapi::InitAddressRecord(record);
        for (const auto& f : c.fields) SetField(record, f.first, f.second);
        // Fields 10, 40 and 42 are filled the same way in every case; the checks below read them
        // back as fax, alternative fax and phone.
        SetField(record, 10, "030 1");
        SetField(record, 40, "030 2");
        SetField(record, 42, "030 3");
        record.preferredType = c.preferred;
        record.categories = 0x21;
        Ref<CAddress> a(NewAddress());
        a->SetType(KnAddressVoice);
        // 12 becomes the address's entry number.
        a->SetFromAddressRecord(record, 12);
        EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), c.displayName) << c.name;
        EXPECT_EQ(Get(a.get(), &Address::get_EMail), c.email) << c.name;
        EXPECT_EQ(Get(a.get(), &Address::get_SMSNumber), c.sms) << c.name;
        EXPECT_EQ(a->FaxText(), std::wstring(L"030 1")) << c.name;
        EXPECT_EQ(a->AltFaxText(), std::wstring(L"030 2")) << c.name;
        EXPECT_EQ(a->PhoneText(), std::wstring(L"030 3")) << c.name;
        EXPECT_EQ(a->PreferredTypeValue(), c.preferred) << c.name;
        EXPECT_EQ(a->CategoryBits(), 0x21u) << c.name;
        EXPECT_EQ(a->EntryNumber(), 12) << c.name;
        EXPECT_EQ(a->TypeValue(), static_cast<uint32_t>(KnAddressVoice)) << c.name; // left alone
    }
}

TEST(AddressRecords, EncodeAndReadBack)
{
    Ref<CAddress> a(NewAddress());
    // The name is 120 characters plus one non-ASCII character. The subject written into the entry
    // keeps only the first 95 characters, while the record carries the whole name, as the round
    // trip below shows.
    std::wstring longName(120, L'n');
    a->SetDisplayName((longName + L"\u20ac").c_str());
    a->SetEMail(L"anna@example.org");
    a->SetFax(L"030 1");
    a->SetPhone(L"030 3");
    a->SetAltFax(L"030 2");
    a->SetPreferredType(KnMessageVoice);
    a->SetCategoryBits(6);
    SendRec entry = {};
    AddressRecord record = {};
    knapi::EncodeAddressRecord(a.get(), &entry, &record);

    // The encoder fills these entry fields itself. The server test checks the same Options value
    // on an entry the server stored.
    EXPECT_EQ(entry.Options, 0x6000);
    EXPECT_EQ(entry.Status, 0x8001);
    char subject[300] = {};
    knapi::GetTypedString(subject, entry.Strings, sizeof entry.Strings, knapi::kSRSubject);
    EXPECT_EQ(std::string(subject), std::string(95, 'n'));
    EXPECT_STREQ(knapi::GetAddressField(record, 41), "anna@example.org");
    EXPECT_STREQ(knapi::GetAddressField(record, 43), ""); // empty texts are not written
    EXPECT_EQ(record.preferredType, KnMessageVoice);
    EXPECT_EQ(record.categories, 6u);

    // Reading the record back gives every getter the same result as on the original.
    // PreferredAddress matches only if the preferred kind survives too.
    Ref<CAddress> back(NewAddress());
    back->SetFromAddressRecord(record, 3);
    for (auto getter : {&Address::get_DisplayName, &Address::get_EMail, &Address::get_AltFaxNumber,
                        &Address::get_PhoneNumber, &Address::get_SMSNumber, &Address::get_PreferredAddress})
        EXPECT_EQ(Get(back.get(), getter), Get(a.get(), getter));
    EXPECT_EQ(back->FaxText(), std::wstring(L"030 1"));
}

TEST(AddressRecords, DecodeAddressTagsReadsARow)
{
    // One tag per field of the row, ending in 0. The row built below follows the same order, and
    // 10 counts the terminating tag.
    const uint32_t tags[] = {0x10010000, 0x0C1B0000, 0x04110000, 0x28100A00, 0x28102800,
                             0x28102900, 0x28103000, 0x28102B00, 0x28102A00, 0};
    struct Case {
        const char* name;
        uint8_t preferred;
        const char* email;
        const wchar_t* expected;
    } const cases[] = {
        {"e-mail kept", 2, "a@x.org", L"a@x.org"},
        {"alternative preferred", 5, "a@x.org", L"alt@x.org"},
        {"no e-mail", 2, "", L"alt@x.org"},
    };
    // The e-mail text is replaced by the alternative one when the preferred kind is 5 or when the
    // e-mail field is empty; otherwise it is kept.
    for (const Case& c : cases) {
        std::string row;
        // Each text goes in with its terminating zero byte, so an empty text is a single zero.
        auto text = [&](const char* t) { row.append(t, strlen(t) + 1); };
        text("Anna \x7F");
        // The category bits are four raw bytes in host order, followed by one byte for the
        // preferred kind.
        uint32_t bits = 0x104;
        row.append(reinterpret_cast<const char*>(&bits), 4);
        row.push_back(static_cast<char>(c.preferred));
        text("030 1");
        text("030 2");
        text(c.email);
        text("alt@x.org");
        text("0171");
        text("030 3");
        // Bytes no tag describes. The decoder must stop before them, so the pointer it returns
        // lies 4 bytes short of the row's end.
        row += "tail";
        Ref<CAddress> a(NewAddress());
        const uint8_t* data = reinterpret_cast<const uint8_t*>(row.data());
        const uint8_t* end = knapi::DecodeAddressTags(a.get(), tags, 10, data);
        EXPECT_EQ(end - data, static_cast<ptrdiff_t>(row.size() - 4)) << c.name;
        EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), L"Anna \u20ac") << c.name;
        EXPECT_EQ(a->CategoryBits(), 0x104u) << c.name;
        EXPECT_EQ(a->PreferredTypeValue(), c.preferred) << c.name;
        EXPECT_EQ(Get(a.get(), &Address::get_EMail), c.expected) << c.name;
        EXPECT_EQ(a->FaxText(), std::wstring(L"030 1")) << c.name;
        EXPECT_EQ(a->AltFaxText(), std::wstring(L"030 2")) << c.name;
        EXPECT_EQ(a->SMSText(), std::wstring(L"0171")) << c.name;
        EXPECT_EQ(a->PhoneText(), std::wstring(L"030 3")) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------------
// Address lists

TEST(AddressList, AddMakesAddressesByTextAndType)
{
    struct Case {
        VARIANT address;
        VARIANT type;
        HRESULT result;
        uint32_t addressType;
        uint32_t preferred;
        HRESULT (STDMETHODCALLTYPE Address::*field)(BSTR*);
    } cases[] = {
        {Bstr(L"+49 30 123 456"), Missing(), S_OK, KnAddressFax, KnMessageFax, &Address::get_FaxNumber},
        {Bstr(L"anna@example.org"), Missing(), S_OK, KnAddressEMail, KnMessageEMail, &Address::get_EMail},
        {Bstr(L"Anna Berg"), Missing(), S_OK, KnAddressEMail, KnMessageEMail, &Address::get_EMail},
        {Bstr(L"030 123456"), Long(0), kDoubtful, KnAddressEMail, KnMessageEMail, &Address::get_EMail},
        {Bstr(L"anna@example.org"), Long(0), S_OK, KnAddressEMail, KnMessageEMail, &Address::get_EMail},
        {Bstr(L"030 1"), Long(1), S_OK, KnAddressFax, KnMessageFax, &Address::get_FaxNumber},
        {Bstr(L"030 1"), Long(2), S_OK, KnAddressVoice, KnMessageVoice, &Address::get_PhoneNumber},
        {Bstr(L"0171 1"), Long(3), S_OK, KnAddressSMS, KnMessageSMS, &Address::get_SMSNumber},
        {Bstr(L"0171 1"), Short(3), S_OK, KnAddressSMS, KnMessageSMS, &Address::get_SMSNumber},
        {Long(301234), Long(2), S_OK, KnAddressVoice, KnMessageVoice, &Address::get_PhoneNumber},
    };
    Ref<CAddresses> list(NewList());
    LONG expectedIndex = 0;
    // With the type missing, the kind is guessed from the text: a number such as "+49 30 123 456"
    // becomes fax, and anything else becomes e-mail. Type 0 forces e-mail and gives kDoubtful for
    // a phone-like text. Types 1, 2 and 3 give fax, voice and SMS, whether passed as a 32-bit or a
    // 16-bit value.
    for (auto& c : cases) {
        Arg address(c.address), type(c.type), display(Bstr(L"Shown"));
        // Seeded with -5 to prove Add writes the index.
        LONG index = -5;
        EXPECT_EQ(list->Add(address.v, display.v, type.v, &index), c.result);
        EXPECT_EQ(index, expectedIndex);
        CAddress* made = At(list.get(), index);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->TypeValue(), c.addressType) << expectedIndex;
        EXPECT_EQ(made->PreferredTypeValue(), c.preferred) << expectedIndex;
        // A number given as the address is stored as its decimal text; the one numeric case gives
        // 301234.
        std::wstring expectedText = V_VT(&address.v) == VT_BSTR ? V_BSTR(&address.v) : L"301234";
        EXPECT_EQ(Get(made, c.field), expectedText) << expectedIndex;
        EXPECT_EQ(Get(made, &Address::get_DisplayName), L"Shown");
        Ref<IDispatch> parent;
        made->get_Parent(parent.Put());
        // Every address made names the list, as its Addresses interface, as its parent.
        EXPECT_EQ(parent.get(), static_cast<IDispatch*>(static_cast<Addresses*>(list.get())));
        ++expectedIndex;
    }
    EXPECT_EQ(Count(list.get()), expectedIndex);
}

TEST(AddressList, AddRefusesWhatIsNoAddress)
{
    // Lives on the stack; refs shows afterwards that Add let go of every reference it took.
    ForeignAddress foreign;
    struct Case {
        VARIANT address;
        VARIANT type;
        const wchar_t* message;
    } cases[] = {
        {Double(1.5), Missing(), L"Norix: Bad Parameter"},
        {Missing(), Missing(), L"Norix: Bad Parameter"},
        {Dispatch(&foreign), Missing(), L"Norix: Invalid Address Object"},
    };
    Ref<CAddresses> list(NewList());
    for (auto& c : cases) {
        Arg address(c.address), type(c.type), display(Missing());
        // Seeded with 5; every refusal must overwrite it with -1.
        LONG index = 5;
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(list->Add(address.v, display.v, type.v, &index), E_FAIL);
        EXPECT_EQ(index, -1);
        EXPECT_EQ(ErrorDescription(), c.message);
    }
    EXPECT_EQ(Count(list.get()), 0);
    EXPECT_EQ(foreign.refs, 1u);
}

TEST(AddressList, ItemTakesIntegerIndexesWithinTheList)
{
    Ref<CAddresses> list(NewList());
    // AddNameAndEMail returns the new index, which is never negative on success.
    for (const char* text : {"a@x.org", "b@x.org", "c@x.org"}) EXPECT_GE(list->AddNameAndEMail(text, ""), 0);
    Ref<Address> item;
    // Indexes by value, by 16-bit value, by reference (as scripts pass variables).
    Arg i4(Long(2)), i2(Short(1));
    EXPECT_EQ(list->Item(i4.v, item.Put()), S_OK);
    EXPECT_EQ(knapi::OwnObject<CAddress>(item.get()), list->ItemAt(2));
    EXPECT_EQ(list->Item(i2.v, item.Put()), S_OK);
    EXPECT_EQ(knapi::OwnObject<CAddress>(item.get()), list->ItemAt(1));
    LONG value = 0;
    VARIANT byRef;
    // A by-reference VT_I4 pointing at 0, the way a script variable arrives; Item must read
    // through the reference.
    V_VT(&byRef) = VT_I4 | VT_BYREF;
    V_I4REF(&byRef) = &value;
    EXPECT_EQ(list->Item(byRef, item.Put()), S_OK);
    EXPECT_EQ(knapi::OwnObject<CAddress>(item.get()), list->ItemAt(0));

    struct Case {
        VARIANT index;
    } bad[] = {{Long(3)}, {Long(-1)}, {Short(-1)}, {Bstr(L"0")}, {Double(0)}};
    // 3 is one past the end of the three-entry list, and -1 is refused at either width. Text and
    // double indexes are refused even when they would convert to 0.
    for (auto& c : bad) {
        Arg index(c.index);
        SetErrorInfo(0, nullptr);
        // Seeded non-null so the test can see a refusal clear it.
        Address* out = reinterpret_cast<Address*>(1);
        EXPECT_EQ(list->Item(index.v, &out), E_FAIL);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(ErrorDescription(), L"Norix: Bad Parameter");
    }
}

TEST(AddressList, RemoveClearAndInsert)
{
    Ref<CAddresses> list(NewList());
    list->AddNameAndEMail("a@x.org", "A");
    list->AddNameAndEMail("b@x.org", "B");
    list->AddNameAndEMail("c@x.org", "C");
    EXPECT_EQ(list->Remove(1), S_OK);
    ASSERT_EQ(Count(list.get()), 2);
    EXPECT_EQ(std::wstring(list->ItemAt(1)->EMailText()), L"c@x.org");
    // After the removal, 2 is past the end and -1 is never valid.
    for (LONG bad : {2, -1}) {
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(list->Remove(bad), E_FAIL);
        EXPECT_EQ(ErrorDescription(), L"Norix: Bad Parameter");
    }
    EXPECT_EQ(Count(list.get()), 2);

    // A plain list inserts nothing and says nothing more.
    Arg address(Bstr(L"d@x.org")), missing(Missing());
    LONG index = 0;
    SetErrorInfo(0, nullptr);
    // On a plain address list, Insert fails with E_FAIL and leaves the list unchanged.
    EXPECT_EQ(list->Insert(0, address.v, missing.v, missing.v, &index), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"");
    EXPECT_EQ(Count(list.get()), 2);

    EXPECT_EQ(list->Clear(), S_OK);
    EXPECT_EQ(Count(list.get()), 0);
}

TEST(AddressList, AddressesOutliveTheirList)
{
    // Kept as a raw pointer, without Ref, so the count returned by Release can be read.
    CAddresses* list = NewList();
    list->AddNameAndEMail("a@x.org", "A");
    Ref<Address> kept;
    Arg zero(Long(0));
    ASSERT_EQ(list->Item(zero.v, kept.Put()), S_OK);
    EXPECT_EQ(list->Release(), 1u); // the address keeps its list
    // The kept address still answers after the test's own reference to the list is gone.
    EXPECT_EQ(Get(kept.get(), &Address::get_EMail), L"a@x.org");
}

TEST(AddressList, AnAddressOfAnotherListKeepsThatListAlive)
{
    CAddresses* source = NewList();
    source->AddNameAndEMail("a@x.org", "A");
    Ref<CAddresses> target(NewList());
    {
        Arg zero(Long(0));
        Ref<Address> item;
        ASSERT_EQ(source->Item(zero.v, item.Put()), S_OK);
        Arg given(Dispatch(item.get()));
        Arg missing(Missing());
        LONG index = -1;
        // Add takes another list's address object as it is; the check below shows it is the same
        // object.
        ASSERT_EQ(target->Add(given.v, missing.v, missing.v, &index), S_OK);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(target->ItemAt(0), source->ItemAt(0)); // the same object, not a copy
    }
    // Only the target list holds the address now; its parent must stay as long as that.
    EXPECT_EQ(source->Release(), 1u);
    Arg zero(Long(0));
    Ref<Address> again;
    ASSERT_EQ(target->Item(zero.v, again.Put()), S_OK);
    Ref<IDispatch> parent;
    ASSERT_EQ(again->get_Parent(parent.Put()), S_OK);
    // The parent is still the source list, not the target it was later added to.
    EXPECT_EQ(parent.get(), static_cast<IDispatch*>(static_cast<Addresses*>(source)));
    EXPECT_EQ(Get(again.get(), &Address::get_EMail), L"a@x.org");
}

TEST(AddressList, EnumeratorWalksTheList)
{
    Ref<CAddresses> list(NewList());
    list->AddNameAndEMail("a@x.org", "A");
    list->AddNameAndEMail("b@x.org", "B");
    Ref<IUnknown> unknown;
    ASSERT_EQ(list->get__NewEnum(unknown.Put()), S_OK);
    Ref<IEnumVARIANT> e;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(e.Put())), S_OK);
    std::vector<std::wstring> seen;
    VARIANT v;
    ULONG fetched = 0;
    // Fetches one element at a time. The loop ends when Next stops returning S_OK at the end, or
    // when it fetches nothing.
    while (e->Next(1, &v, &fetched) == S_OK && fetched == 1) {
        EXPECT_EQ(V_VT(&v), VT_DISPATCH);
        // A null result would mean the element is none of the library's addresses; it is recorded
        // as "(none)".
        CAddress* a = knapi::OwnObject<CAddress>(V_DISPATCH(&v));
        seen.push_back(a ? a->EMailText() : L"(none)");
        // Releases the dispatch pointer that Next handed over.
        VariantClear(&v);
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"a@x.org", L"b@x.org"}));
}

TEST(AddressList, SuggestSendType)
{
    Ref<CAddresses> list(NewList());
    KnMessageSelectionTypes type = KnMsgSelFax;
    EXPECT_EQ(list->SuggestSendType(&type), S_OK);
    EXPECT_EQ(type, KnMsgSelEMail); // an empty list
    list->AddNameAndEMail("a@x.org", "A");
    list->AddNameAndEMail("b@x.org", "B");
    // E-mail and alternative e-mail both count as e-mail, so the suggestion stays e-mail.
    list->ItemAt(1)->SetPreferredType(KnMessageAltEMail);
    list->SuggestSendType(&type);
    EXPECT_EQ(type, KnMsgSelEMail);
    // One SMS-preferring address is enough to turn the suggestion to Auto.
    list->ItemAt(0)->SetPreferredType(KnMessageSMS);
    list->SuggestSendType(&type);
    EXPECT_EQ(type, KnMsgSelAuto);
    EXPECT_EQ(list->SuggestSendType(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------------
// Attendees

TEST(AttendeeList, AddSetsTheNotificationKind)
{
    struct Case {
        VARIANT address;
        VARIANT display;
        VARIANT type;
        HRESULT result;
        uint32_t flags;
        uint32_t uid;
        const wchar_t* name;
    } cases[] = {
        {Bstr(L"a@x.org"), Missing(), Missing(), S_OK, 1, 0, L"a@x.org"},
        {Bstr(L"030 1"), Missing(), Missing(), S_OK, 4, 0, L"(null)"},
        {Bstr(L"030 1"), Bstr(L"Anna\t17\t4353"), Long(1), S_OK, 0x1104, 17, L"Anna"},
        {Bstr(L"030 1"), Bstr(L"Anna\t17\t4353"), Long(2), S_OK, 0x1103, 17, L"Anna"},
        {Bstr(L"0171"), Bstr(L"Bert\t9"), Long(3), S_OK, 2, 9, L"Bert"},
        {Bstr(L"030 1234"), Bstr(L"Carl"), Long(0), kDoubtful, 0, 0, L"Carl"},
        {Bstr(L"c@x.org"), Bstr(L"Carl\t1\t256"), Long(0), S_OK, 257, 1, L"Carl"},
        {Bstr(L"x"), Missing(), Long(7), S_OK, 0, 0, L"(null)"},
    };
    Ref<CAttendees> list(NewAttendees());
    LONG expectedIndex = 0;
    // Traced from the table: type 0 gives notification kind 1, type 1 gives 4, type 2 gives 3 and
    // type 3 gives 2. Other types, and the doubtful case, give 0. A missing type takes the kind
    // from the guessed address. The display text splits at tabs into a name, a UID and extra flag
    // bits whose low part the kind replaces: 4353 (0x1101) becomes 0x1104 with type 1 and 0x1103
    // with type 2.
    for (auto& c : cases) {
        Arg address(c.address), display(c.display), type(c.type);
        LONG index = -5;
        EXPECT_EQ(list->Add(address.v, display.v, type.v, &index), c.result) << expectedIndex;
        // ASSERT rather than EXPECT, since every later index check depends on this one.
        ASSERT_EQ(index, expectedIndex);
        CAttendee* made = At<CAttendee>(list.get(), index);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->FlagsValue(), c.flags) << expectedIndex;
        EXPECT_EQ(made->UIDValue(), c.uid) << expectedIndex;
        EXPECT_EQ(Get(made, &Address::get_DisplayName), c.name) << expectedIndex;
        ++expectedIndex;
    }
}

TEST(AttendeeList, AddressesBecomeAttendeesOnAddButNotOnInsert)
{
    Ref<CAddress> fax(NewAddress());
    fax->SetFax(L"030 1");
    fax->SetDisplayName(L"Fax");
    fax->SetType(KnAddressFax);
    fax->SetPreferredType(KnMessageAltFax);
    fax->SetUID(4);
    Ref<CAttendees> list(NewAttendees());
    Arg given(Dispatch(fax.get())), missing(Missing());
    LONG index = -1;
    ASSERT_EQ(list->Add(given.v, missing.v, missing.v, &index), S_OK);
    CAttendee* made = At<CAttendee>(list.get(), 0);
    ASSERT_NE(made, nullptr);
    // Add makes a new attendee from a plain address and copies its fields, instead of storing the
    // given object.
    EXPECT_NE(static_cast<CAddress*>(made), fax.get());
    // The fax kind of the given address becomes fax notification.
    EXPECT_EQ(made->FlagsValue(), static_cast<uint32_t>(KnAttendeeNotifyFax));
    EXPECT_EQ(made->UIDValue(), 4u);
    EXPECT_EQ(made->PreferredTypeValue(), static_cast<uint32_t>(KnMessageAltFax));
    EXPECT_EQ(std::wstring(made->FaxText()), L"030 1");
    EXPECT_EQ(Get(made, &Address::get_DisplayName), L"Fax");

    SetErrorInfo(0, nullptr);
    // Unlike Add, Insert refuses a plain address and leaves the count at 1.
    EXPECT_EQ(list->Insert(0, given.v, missing.v, missing.v, &index), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Norix: Invalid Address Object");
    EXPECT_EQ(Count(list.get()), 1);

    // An attendee goes in as it is, at the position; a position beyond the end appends.
    Arg attendee(Dispatch(static_cast<Attendee*>(made)));
    ASSERT_EQ(list->Insert(0, attendee.v, missing.v, missing.v, &index), S_OK);
    EXPECT_EQ(index, 0);
    // Both positions hold the one attendee object that now sits in front.
    EXPECT_EQ(list->ItemAt(0), list->ItemAt(1));
    Arg text(Bstr(L"z@x.org"));
    ASSERT_EQ(list->Insert(40, text.v, missing.v, missing.v, &index), S_OK);
    // The reported index is the requested 40, even though the attendee lands at position 2.
    EXPECT_EQ(index, 40);
    ASSERT_EQ(Count(list.get()), 3);
    EXPECT_EQ(std::wstring(list->ItemAt(2)->EMailText()), L"z@x.org");
    Arg one(Bstr(L"y@x.org"));
    // Inserting at 1 pushes the existing attendee at that position back by one.
    ASSERT_EQ(list->Insert(1, one.v, missing.v, missing.v, &index), S_OK);
    EXPECT_EQ(std::wstring(list->ItemAt(1)->EMailText()), L"y@x.org");
}

TEST(AttendeeList, AddFromListLineByKind)
{
    struct Case {
        uint32_t flags;
        uint32_t type;
        uint32_t preferred;
        const wchar_t* text;
    } const cases[] = {
        {0x101, KnAddressEMail, KnMessageEMail, L"a@x.org"},
        {0x100, KnAddressEMail, KnMessageEMail, L"a@x.org"},
        {0x102, KnAddressSMS, KnMessageSMS, L"a@x.org"},
        {0x103, KnAddressVoice, KnMessageVoice, L"a@x.org"},
        {0x104, KnAddressFax, KnMessageFax, L"a@x.org"},
        {0x105, KnAddressEMail, KnMessageEMail, L"(null)"},
    };
    Ref<CAttendees> list(NewAttendees());
    for (const Case& c : cases) {
        // Arguments are the text, the name, UID 3, the flags and two line words, 10 and 11. The
        // low part of the flags picks the kind the text is stored under: 0x100 and 0x101 give
        // e-mail, 0x102 SMS, 0x103 voice and 0x104 fax. 0x105 gives the e-mail kind but stores no
        // text, so PreferredAddress is null.
        int index = list->AddFromListLine("a@x.org", "Anna", 3, c.flags, 10, 11);
        ASSERT_GE(index, 0);
        // dynamic_cast confirms the list made an attendee, not a plain address.
        auto* made = dynamic_cast<CAttendee*>(list->ItemAt(index));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->TypeValue(), c.type) << c.flags;
        EXPECT_EQ(made->PreferredTypeValue(), c.preferred) << c.flags;
        EXPECT_EQ(Get(made, &Address::get_PreferredAddress), c.text) << c.flags;
        EXPECT_EQ(made->FlagsValue(), c.flags);
        EXPECT_EQ(made->UIDValue(), 3u);
        EXPECT_EQ(made->LineWord(0), 10u);
        EXPECT_EQ(made->LineWord(1), 11u);
        if (c.flags != 0x105) {
            EXPECT_EQ(Get(made, &Address::get_DisplayName), L"Anna") << c.flags;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Against the server

namespace {

class AddressServerTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // If the base setup has already failed, stop here rather than log on to a broken account.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
    }
    // The contacts folder of user 00000001, the owner the stored entries are checked against.
    std::string ContactsFolder() const { return ArchiveRoot() + "user\\00000001\\address\\qdial"; }
    static size_t Entries(const std::string& folder)
    {
        // Counts whole SendRec records in the archive's entry file.
        return testsupport::ReadAll(folder + "\\archive.dat").size() / sizeof(SendRec);
    }
    static AddressRecord ContactRecord(const std::string& folder, size_t number)
    {
        std::string bytes = testsupport::ReadAll(folder + "\\archive.adr");
        AddressRecord record = {};
        // A record number beyond the file's end leaves the record zeroed, so the field checks fail
        // instead of reading past the data.
        if (bytes.size() >= (number + 1) * sizeof record)
            memcpy(&record, bytes.data() + number * sizeof record, sizeof record);
        return record;
    }
    CAddress* NewAccountAddress(IDispatch* parent = nullptr)
    {
        // Built with the fixture's Object() so that AddToContacts can reach the server.
        auto* a = new CAddress(parent, Object());
        a->AddRef();
        a->SetDisplayName(L"Anna Berg");
        a->SetEMail(L"anna@example.org");
        a->SetFax(L"030 1");
        a->SetPreferredType(KnMessageFax);
        a->SetCategoryBits(2);
        return a;
    }
};

} // namespace

TEST_F(AddressServerTest, CreateAddressListMakesAnEmptyListOfTheAccount)
{
    Ref<Addresses> list;
    ASSERT_EQ(m_account->CreateAddressList(list.Put()), S_OK);
    EXPECT_EQ(Count(list.get()), 0);
    Ref<IDispatch> parent;
    EXPECT_EQ(list->get_Parent(parent.Put()), S_OK);
    // A list made by the account has no parent, yet it names the account and hands it on to
    // addresses added to it later.
    EXPECT_EQ(parent.get(), nullptr);
    Ref<Account> account;
    ASSERT_EQ(list->get_Account(account.Put()), S_OK);
    EXPECT_EQ(account.get(), m_account);

    Arg text(Bstr(L"anna@example.org")), missing(Missing());
    LONG index = -1;
    ASSERT_EQ(list->Add(text.v, missing.v, missing.v, &index), S_OK);
    Ref<Address> item;
    Arg zero(Long(0));
    ASSERT_EQ(list->Item(zero.v, item.Put()), S_OK);
    ASSERT_EQ(item->get_Account(account.Put()), S_OK);
    EXPECT_EQ(account.get(), m_account);
}

TEST_F(AddressServerTest, AddToContactsMakesAContactEntry)
{
    Ref<CAddress> a(NewAccountAddress());
    Arg missing(Missing());
    // With the target missing, the entry goes to the user's contacts folder shown by
    // ContactsFolder.
    ASSERT_EQ(a->AddToContacts(missing.v), S_OK);
    ASSERT_EQ(Entries(ContactsFolder()), 1u);
    std::string bytes = testsupport::ReadAll(ContactsFolder() + "\\archive.dat");
    SendRec entry;
    memcpy(&entry, bytes.data(), sizeof entry);
    // Only the bits under 0x7000 are compared, and they must hold the value the encoder sets.
    EXPECT_EQ(entry.Options & 0x7000, 0x6000);
    // The owner is user 1, whose folder the entry went into.
    EXPECT_EQ(entry.Owner, 1u);
    char subject[300] = {};
    knapi::GetTypedString(subject, entry.Strings, sizeof entry.Strings, knapi::kSRSubject);
    EXPECT_STREQ(subject, "Anna Berg");
    AddressRecord record = ContactRecord(ContactsFolder(), 0);
    EXPECT_STREQ(knapi::GetAddressField(record, 41), "anna@example.org");
    EXPECT_STREQ(knapi::GetAddressField(record, 10), "030 1");
    EXPECT_EQ(record.preferredType, KnMessageFax);
    EXPECT_EQ(record.categories, 2u);
    EXPECT_EQ(a->EntryNumber(), -1); // the address itself stays as it was
}

TEST_F(AddressServerTest, AddressOfAnEntryRefreshesAndGivesItsContact)
{
    std::string path;
    Ref<knapi::CArchive> archive(MakeUserArchive("kontakte", path));
    Arg target(Dispatch(static_cast<Archive*>(archive.get())));
    Ref<CAddress> a(NewAccountAddress());
    ASSERT_EQ(a->AddToContacts(target.v), S_OK);
    ASSERT_EQ(Entries(path), 1u);

    // With the archive as parent and entry number 0, this address stands for the entry just
    // written. The name "old" shows that Refresh overwrote it from that entry.
    Ref<CAddress> fromEntry(NewAccountAddress(static_cast<Archive*>(archive.get())));
    fromEntry->SetDisplayName(L"old");
    fromEntry->SetEntryNumber(0);
    EXPECT_EQ(fromEntry->Refresh(), S_OK);
    EXPECT_EQ(Get(fromEntry.get(), &Address::get_DisplayName), L"Anna Berg");
    EXPECT_EQ(Get(fromEntry.get(), &Address::get_EMail), L"anna@example.org");

    Ref<AddressItem> contact;
    // Only an address tied to an archive entry can hand out its contact item; the free-standing
    // case fails.
    ASSERT_EQ(fromEntry->get_AddressItem(contact.Put()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(contact->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Text(name), L"Anna Berg");

    char file[MAX_PATH] = {};
    KNGetFileNameFromAddress(fromEntry.get(), file);
    // The file name is expected to contain 00000000, matching entry number 0.
    EXPECT_NE(std::string(file).find("00000000"), std::string::npos) << file;

    // An address of an entry goes in as a further entry of the target pointing at the first.
    std::string otherPath;
    Ref<knapi::CArchive> other(MakeUserArchive("andere", otherPath));
    Arg otherTarget(Dispatch(static_cast<Archive*>(other.get())));
    // This time the target is a second archive, so the new entry cannot land in the folder it came
    // from.
    ASSERT_EQ(fromEntry->AddToContacts(otherTarget.v), S_OK);
    ASSERT_EQ(Entries(otherPath), 1u);
    std::string bytes = testsupport::ReadAll(otherPath + "\\archive.dat");
    SendRec copy;
    memcpy(&copy, bytes.data(), sizeof copy);
    EXPECT_EQ(copy.Options & 1, 1);
}

TEST_F(AddressServerTest, AddToContactsRefusals)
{
    std::string path;
    Ref<knapi::CArchive> made(MakeUserArchive("schreibgeschuetzt", path));
    // The same folder, as an archive object that found it write-protected.
    auto* locked = new knapi::CArchive(m_account, Object(), path.c_str(), FILE_ATTRIBUTE_READONLY, -1);
    locked->AddRef();
    Ref<knapi::CArchive> keep(locked);
    // A folder belonging to user 00000002, created on disk so that the archive object below can
    // point at it.
    std::string bobs = ArchiveRoot() + "user\\00000002";
    CreateDirectoryA(bobs.c_str(), nullptr);
    auto* foreign = new knapi::CArchive(m_account, Object(), bobs.c_str(), FILE_ATTRIBUTE_DIRECTORY, -1);
    foreign->AddRef();
    Ref<knapi::CArchive> keepForeign(foreign);

    struct Case {
        VARIANT target;
        const wchar_t* message;
        std::string folder;
    } cases[] = {
        {Dispatch(static_cast<Archive*>(locked)), L"Norix: Insufficient rights to perform this operation", path},
        // The server refuses another user's folder: that must not look like success.
        {Dispatch(static_cast<Archive*>(foreign)), L"Norix: Operation could not be completed", bobs},
        {Bstr(L"kontakte"), L"Norix: Bad Parameter", ""},
    };
    Ref<CAddress> a(NewAccountAddress());
    // Each refusal fails with E_FAIL and writes no entry into the folder it named. The text target
    // names no folder, so nothing is counted for it.
    for (auto& c : cases) {
        Arg target(c.target);
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(a->AddToContacts(target.v), E_FAIL);
        EXPECT_EQ(ErrorDescription(), c.message);
        if (!c.folder.empty()) {
            EXPECT_EQ(Entries(c.folder), 0u) << c.folder;
        }
    }
    // No refusal fell back to writing into the default contacts folder.
    EXPECT_EQ(Entries(ContactsFolder()), 0u);

    // An address of an entry whose archive is gone cannot be copied.
    Ref<CAddress> orphan(NewAccountAddress());
    // Entry number 3 with no archive parent: the address claims an entry it has no archive for.
    orphan->SetEntryNumber(3);
    Arg missing(Missing());
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(orphan->AddToContacts(missing.v), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Norix: Operation could not be completed");
}

TEST_F(AddressServerTest, AddOfAnArchiveKeepsItOrTakesItsBooks)
{
    std::string path;
    Ref<knapi::CArchive> archive(MakeUserArchive("verteiler", path));
    // A subfolder that counts as a book below the archive when books are taken.
    CreateDirectoryA((path + "\\unten").c_str(), nullptr);
    Ref<Addresses> list;
    ASSERT_EQ(m_account->CreateAddressList(list.Put()), S_OK);
    Arg given(Dispatch(static_cast<Archive*>(archive.get()))), missing(Missing()), keep(Bool(false));

    LONG index = 7;
    // With the switch set to false, the archive itself goes into the list as one entry.
    EXPECT_EQ(list->Add(given.v, missing.v, keep.v, &index), S_OK);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(Count(list.get()), 1);
    Arg zero(Long(0));
    Ref<Address> item;
    ASSERT_EQ(list->Item(zero.v, item.Put()), S_OK);
    // Compared as IUnknown pointers to show the list holds the archive object itself, not a copy.
    EXPECT_EQ(static_cast<IUnknown*>(item.get()), static_cast<IUnknown*>(static_cast<Archive*>(archive.get())));
    KnMessageSelectionTypes type = KnMsgSelEMail;
    list->SuggestSendType(&type);
    EXPECT_EQ(type, KnMsgSelAuto); // an archive is no e-mail address

    // Without the switch the archive's address books are taken, its own and those below it; these
    // folders hold no contacts.
    index = 7;
    EXPECT_EQ(list->Add(given.v, missing.v, missing.v, &index), S_OK);
    // S_OK with index -1: the books were taken, but none held a contact, so nothing was added.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Count(list.get()), 1);
}
