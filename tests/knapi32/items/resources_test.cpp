// The fax resources: the rules that read coverpage and broadcast-list heads and the form and country
// records, and the account's resource container against the embedded server on a seeded share.
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "core/account.h"
#include "core/requests.h"
#include "resourcefiles.h"
#include "items/resources.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace testvariants;
using kntest::Ref;

namespace {

// Copies every char of text into a byte vector, zero bytes included, because std::string keeps its
// size; the "a zero byte ends the name" case therefore hands 10 bytes to the rule.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

} // namespace

// ---------------------------------------------------------------------------------------------------
// The rules

TEST(ResourceHeads, CoverpageDisplayName)
{
    // Each case pairs raw head bytes with the display name the rule should give. Taken together,
    // the name is the text after "@@;" with its leading blanks and tabs dropped, ended by a line
    // end, a zero byte or the end of the head, and cut to 80 characters.
    struct Case {
        const char* label;
        std::string head;
        std::string expected;
    } cases[] = {
        {"plain", "@@;Standard\r\nbody", "Standard"},
        {"blanks before the name", "@@; \t Standard\nbody", "Standard"},
        {"blanks only", "@@;   \r\nbody", ""},
        {"the mark alone", "@@;", ""},
        {"no mark", "@@ Standard\r\n", ""},
        {"another file", "%PDF-1.4\r\n", ""},
        {"no line end", "@@;Kurz", "Kurz"},
        {"long first line", "@@;" + std::string(100, 'x') + "\r\n", std::string(80, 'x')},
        {"a zero byte ends the name", std::string("@@;Ab\0cd\r\n", 10), "Ab"},
        // The name is looked for in the first 256 bytes only.
        {"line past the head", "@@;" + std::string(250, ' ') + "Weit\r\n", "Wei"},
        {"OEM bytes kept", "@@;M\x81nchen\r\n", "M\x81nchen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> head = Bytes(c.head);
        // For "line past the head", the mark's 3 bytes plus 250 blanks use 253 of the 256 bytes
        // looked at. Only 3 bytes of "Weit" are left, so the rule returns "Wei".
        EXPECT_EQ(knapi::CoverpageDisplayName(head.data(), head.size()), c.expected);
    }
    // A null head gives an empty name even when a nonzero size is passed.
    EXPECT_EQ(knapi::CoverpageDisplayName(nullptr, 10), "");
}

TEST(ResourceHeads, BroadcastListHead)
{
    using knapi::BroadcastHead;
    // The cases fix the three results. A first line starting with ';' and holding text is
    // Described, with blanks before the text dropped and the text cut to 80 characters. A head
    // without a leading ';' is ByFileName. A ';' line that is blank is Ignored, and so is a head
    // shorter than four bytes.
    struct Case {
        const char* label;
        std::string head;
        BroadcastHead kind;
        std::string description;
    } cases[] = {
        {"described", ";  Vertrieb Nord\r\nalice\r\n", BroadcastHead::Described, "Vertrieb Nord"},
        {"no description line", "alice\r\nbob\r\n", BroadcastHead::ByFileName, ""},
        {"empty description", "; \t\r\nalice\r\n", BroadcastHead::Ignored, ""},
        {"three bytes", ";ab", BroadcastHead::Ignored, ""},
        {"four bytes", ";abc", BroadcastHead::Described, "abc"},
        {"long description", ";" + std::string(90, 'd'), BroadcastHead::Described, std::string(80, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> head = Bytes(c.head);
        // Preset to "stale" so the check shows the out parameter is overwritten, and left empty
        // for the ByFileName and Ignored results too.
        std::string description = "stale";
        EXPECT_EQ(knapi::ReadBroadcastHead(head.data(), head.size(), description), c.kind);
        EXPECT_EQ(description, c.description);
    }
}

TEST(ResourceHeads, FormAndCountryRecordsReadAsWritten)
{
    knapi::FormRecord form;
    // A record built for a used form reads back its name. One built as unused makes FormRecordName
    // return false, so the reader also filters unused records.
    ASSERT_TRUE(knapi::MakeFormRecord("Briefbogen", true, form));
    std::string name;
    EXPECT_TRUE(knapi::FormRecordName(reinterpret_cast<const uint8_t*>(&form), sizeof form, name));
    EXPECT_EQ(name, "Briefbogen");
    ASSERT_TRUE(knapi::MakeFormRecord("Alt", false, form));
    EXPECT_FALSE(knapi::FormRecordName(reinterpret_cast<const uint8_t*>(&form), sizeof form, name));
    EXPECT_FALSE(knapi::MakeFormRecord(std::string(254, 'n'), true, form)) << "no room for the terminator";

    // A name without its terminator ends with the bytes read: the short read of the form list.
    uint8_t full[256];
    // The buffer holds 256 bytes, so this read relies on kFormListBytes being at most that. Byte 0
    // is zero and every other byte is 'f', so no terminator follows the name.
    memset(full, 'f', sizeof full);
    full[0] = 0;
    EXPECT_TRUE(knapi::FormRecordName(full, knapi::kFormListBytes, name));
    // The name read from an unterminated record is two bytes shorter than the bytes passed in.
    EXPECT_EQ(name, std::string(knapi::kFormListBytes - 2, 'f'));

    knapi::CountryRecord country;
    // The country record round-trips its code and name through MakeCountryRecord and
    // CountryRecordTexts.
    ASSERT_TRUE(knapi::MakeCountryRecord("49", "Deutschland", country));
    std::string code, land;
    knapi::CountryRecordTexts(reinterpret_cast<const uint8_t*>(&country), sizeof country, code, land);
    EXPECT_EQ(code, "49");
    EXPECT_EQ(land, "Deutschland");
    EXPECT_FALSE(knapi::MakeCountryRecord(std::string(31, '1'), "x", country));
    // An unterminated code stays in its field and does not run into the name.
    memset(&country, 'c', sizeof country);
    // Only the name's first byte is zeroed, so the name reads as empty while the code field is
    // left unterminated.
    country.name[0] = 0;
    knapi::CountryRecordTexts(reinterpret_cast<const uint8_t*>(&country), sizeof country, code, land);
    EXPECT_EQ(code, std::string(31, 'c'));
    EXPECT_EQ(land, "");
}

// ---------------------------------------------------------------------------------------------------
// The container against the embedded server

namespace {

// Builds on the account fixture. Files are seeded under the share's "resource\" folder, and
// records through the server's own request, so the container lists what a real share would hold.
class ResourcesTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Every Location the collections report is checked against this root plus a per-kind
        // folder name.
        m_resourceRoot = ArchiveRoot() + "resource\\";
    }

    // CreateDirectoryA's result is ignored, so seeding a second file into an existing folder
    // works. CREATE_ALWAYS replaces a file of the same name. A failed ASSERT here ends only this
    // helper, not the calling test.
    void WriteFileBytes(const std::string& folder, const std::string& name, const std::string& bytes)
    {
        CreateDirectoryA((m_resourceRoot + folder).c_str(), nullptr);
        HANDLE file = CreateFileA((m_resourceRoot + folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        // Comparing the count written after closing catches a short write that would otherwise
        // seed a truncated head.
        ASSERT_EQ(written, bytes.size());
    }

    // Seeds a record of a resource kind through the ordinary request, as an administrator's tool would.
    void AddRecord(uint32_t kind, const void* record, int size)
    {
        // Only a return of 1 is taken as the record being stored. The size passed is the whole
        // record struct.
        ASSERT_EQ(QBPutNewSysRec(Object()->Handle(), static_cast<int>(kind), 0xFFFFFFFFu, record, size), 1);
    }
    void AddForm(const char* name, bool used)
    {
        knapi::FormRecord form;
        ASSERT_TRUE(knapi::MakeFormRecord(name, used, form));
        AddRecord(knapi::kKindFaxForm, &form, sizeof form);
    }
    void AddCountry(const std::string& code, const std::string& name)
    {
        knapi::CountryRecord country;
        ASSERT_TRUE(knapi::MakeCountryRecord(code, name, country));
        AddRecord(knapi::kKindCountry, &country, sizeof country);
    }

    std::string m_resourceRoot;
};

// Calls any BSTR getter through a member pointer. A failed call gives the marker "(failed)", which
// no expected value matches, so a failure shows as a mismatch instead of reading a null string.
template <class T>
std::wstring Get(T* object, HRESULT (STDMETHODCALLTYPE T::*getter)(BSTR*))
{
    BSTR text = nullptr;
    if (FAILED((object->*getter)(&text))) return L"(failed)";
    return Text(text);
}

// Converts with the ANSI code page. Each input byte yields at most one UTF-16 unit, so size+1
// units hold the result. The -1 drops the terminator that MultiByteToWideChar counts when given
// length -1.
std::wstring Wide(const std::string& ansi)
{
    std::wstring wide(ansi.size() + 1, L'\0');
    wide.resize(MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &wide[0], static_cast<int>(wide.size())) - 1);
    return wide;
}

} // namespace

TEST_F(ResourcesTest, CoverpagesListsTheFilesThatNameThemselves)
{
    ASSERT_EQ(LogOn(), S_OK);
    // Six files are seeded, but only three count. leer.cvp has a blank name, fremd.cvp has no
    // "@@;" mark, and anders.txt lacks the .cvp ending.
    WriteFileBytes("cvp", "standard.cvp", "@@; Standard\r\n@@FONT Arial\r\n");
    // The byte 0x81 comes back as U+00FC, so display names are converted from the OEM code page,
    // not the ANSI one.
    WriteFileBytes("cvp", "umlaut.cvp", "@@;M\x81nchen\r\n"); // OEM 850: u umlaut
    WriteFileBytes("cvp", "leer.cvp", "@@;   \r\nnothing\r\n");
    WriteFileBytes("cvp", "fremd.cvp", "kein Deckblatt\r\n");
    WriteFileBytes("cvp", "lang.cvp", "@@;" + std::string(120, 'L') + "\r\n");
    WriteFileBytes("cvp", "anders.txt", "@@;Falsche Endung\r\n");

    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    Ref<Coverpages> pages;
    ASSERT_EQ(container->get_Coverpages(pages.Put()), S_OK);
    LONG count = -1;
    ASSERT_EQ(pages->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);

    std::vector<std::pair<std::wstring, std::wstring>> found;
    for (LONG i = 0; i < count; ++i) {
        Ref<Coverpage> page;
        ASSERT_EQ(pages->Item(Long(i), page.Put()), S_OK);
        found.push_back({Get(page.get(), &Coverpage::get_FileName), Get(page.get(), &Coverpage::get_DisplayName)});
    }
    // Sorting makes the comparison independent of the order in which the listing returns files.
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"lang.cvp", std::wstring(80, L'L')}, {L"standard.cvp", L"Standard"}, {L"umlaut.cvp", L"M\u00fcnchen"}};
    EXPECT_EQ(found, expected);

    EXPECT_EQ(Get(pages.get(), &Coverpages::get_Location), Wide(m_resourceRoot + "cvp\\"));
    // A null out-pointer for the count is refused with E_POINTER.
    EXPECT_EQ(pages->get_Count(nullptr), E_POINTER);
}

TEST_F(ResourcesTest, ItemTakesOnlyIndexesInsideTheList)
{
    ASSERT_EQ(LogOn(), S_OK);
    WriteFileBytes("cvp", "a.cvp", "@@;A\r\n");
    WriteFileBytes("cvp", "b.cvp", "@@;B\r\n");
    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    Ref<Coverpages> pages;
    ASSERT_EQ(container->get_Coverpages(pages.Put()), S_OK);

    // VT_I4 and VT_I2 indexes are both accepted. The I2 value -1 is refused, as the label's 65535
    // shows it falling outside the two-item list. A BSTR or a missing argument is refused with
    // E_FAIL rather than converted.
    struct Case {
        const char* label;
        VARIANT index;
        HRESULT expected;
    } cases[] = {
        {"I4 0", Long(0), S_OK},         {"I4 1", Long(1), S_OK},     {"I2 1", Short(1), S_OK},
        {"I4 2", Long(2), E_FAIL},       {"I4 -1", Long(-1), E_FAIL}, {"I2 -1 is 65535", Short(-1), E_FAIL},
        {"BSTR", Bstr(L"0"), E_FAIL},    {"missing", Missing(), E_FAIL},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        kntest::Arg index(c.index);
        // Error info is cleared before each call, so the later check sees only what this Item call
        // set.
        SetErrorInfo(0, nullptr);
        Ref<Coverpage> page;
        EXPECT_EQ(pages->Item(index.v, page.Put()), c.expected);
        // A failed Item leaves the out pointer null; a successful one fills it.
        EXPECT_EQ(page.get() != nullptr, c.expected == S_OK);
        if (c.expected != S_OK) {
            EXPECT_EQ(ErrorDescription(), L"") << "no error information";
        }
    }

    // The enumerator gives what Item gives, in the same order.
    Ref<IUnknown> unknown;
    ASSERT_EQ(pages->get__NewEnum(unknown.Put()), S_OK);
    Ref<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.Put())), S_OK);
    VARIANT got[3];
    ULONG fetched = 0;
    // Asking for 3 items when 2 exist returns S_FALSE with fetched set to 2.
    EXPECT_EQ(items->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        ASSERT_EQ(V_VT(&got[i]), VT_DISPATCH);
        Ref<Coverpage> page, byIndex;
        // Each enumerated element is an IDispatch that answers QueryInterface for Coverpage, and
        // its file name is compared with Item at the same index.
        ASSERT_EQ(V_DISPATCH(&got[i])->QueryInterface(__uuidof(Coverpage), reinterpret_cast<void**>(page.Put())), S_OK);
        ASSERT_EQ(pages->Item(Long(static_cast<LONG>(i)), byIndex.Put()), S_OK);
        EXPECT_EQ(Get(page.get(), &Coverpage::get_FileName), Get(byIndex.get(), &Coverpage::get_FileName));
        // Clears each VARIANT, releasing the reference the enumerator handed out.
        VariantClear(&got[i]);
    }
}

TEST_F(ResourcesTest, BroadcastListsByDescriptionOrFileName)
{
    ASSERT_EQ(LogOn(), S_OK);
    // Only nord.rnd and ohne.rnd are listed. leer.rnd has a blank description, and kurz.rnd is
    // three bytes, both Ignored by the head rule.
    WriteFileBytes("rnd", "nord.rnd", ";  Vertrieb Nord\r\nalice\r\nbob\r\n");
    WriteFileBytes("rnd", "ohne.rnd", "alice\r\nbob\r\n");
    WriteFileBytes("rnd", "leer.rnd", ";   \r\nalice\r\n");
    WriteFileBytes("rnd", "kurz.rnd", "abc");

    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    Ref<BroadcastLists> lists;
    ASSERT_EQ(container->get_BroadcastLists(lists.Put()), S_OK);
    LONG count = -1;
    ASSERT_EQ(lists->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    std::vector<std::pair<std::wstring, std::wstring>> found;
    for (LONG i = 0; i < count; ++i) {
        Ref<BroadcastList> list;
        ASSERT_EQ(lists->Item(Long(i), list.Put()), S_OK);
        found.push_back({Get(list.get(), &BroadcastList::get_Name), Get(list.get(), &BroadcastList::get_Description)});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::wstring, std::wstring>> expected = {{L"nord.rnd", L"Vertrieb Nord"},
                                                                   {L"ohne.rnd", L"ohne.rnd"}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(Get(lists.get(), &BroadcastLists::get_Location), Wide(m_resourceRoot + "rnd\\"));
}

TEST_F(ResourcesTest, TrusteeBitRefusesBroadcastLists)
{
    // The user's Options value is set to "8" before logging on. With it, get_BroadcastLists fails
    // while the other resources stay available.
    ASSERT_TRUE(SetUserData(1, "Options", "8"));
    ASSERT_EQ(LogOn(), S_OK);
    WriteFileBytes("rnd", "nord.rnd", ";Vertrieb Nord\r\n");
    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    SetErrorInfo(0, nullptr);
    // A non-null dummy shows that the failing getter writes null to the out pointer.
    BroadcastLists* lists = reinterpret_cast<BroadcastLists*>(1);
    // The refusal is this fixed HRESULT, with no error description set.
    EXPECT_EQ(container->get_BroadcastLists(&lists), static_cast<HRESULT>(0x80040009));
    EXPECT_EQ(lists, nullptr);
    EXPECT_EQ(ErrorDescription(), L"");
    // The other resources stay open to the user.
    Ref<Coverpages> pages;
    EXPECT_EQ(container->get_Coverpages(pages.Put()), S_OK);
}

TEST_F(ResourcesTest, FaxFormsSkipUnusedRecordsAndLayoutsListTheSame)
{
    ASSERT_EQ(LogOn(), S_OK);
    // The second form is unused and must not appear. The third uses OEM byte 0x81, which must come
    // back as U+00FC.
    AddForm("Briefbogen", true);
    AddForm("Alt", false);
    AddForm("Rechnung \x81", true); // OEM 850: u umlaut

    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    Ref<FaxForms> forms;
    ASSERT_EQ(container->get_FaxForms(forms.Put()), S_OK);
    LONG count = -1;
    ASSERT_EQ(forms->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < count; ++i) {
        Ref<FaxForm> form;
        ASSERT_EQ(forms->Item(Long(i), form.Put()), S_OK);
        names.push_back(Get(form.get(), &FaxForm::get_Name));
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Briefbogen", L"Rechnung \u00fc"}));
    EXPECT_EQ(Get(forms.get(), &FaxForms::get_Location), Wide(m_resourceRoot + "forms\\"));

    VARIANT layouts;
    VariantInit(&layouts);
    ASSERT_EQ(container->get_FaxFormLayouts(&layouts), S_OK);
    // Layouts are the same names, returned as a one-dimensional zero-based BSTR SAFEARRAY, in the
    // same order as the FaxForms collection.
    ASSERT_EQ(V_VT(&layouts), VT_ARRAY | VT_BSTR);
    ASSERT_EQ(SafeArrayGetDim(V_ARRAY(&layouts)), 1u);
    LONG low = -1, high = -1;
    SafeArrayGetLBound(V_ARRAY(&layouts), 1, &low);
    SafeArrayGetUBound(V_ARRAY(&layouts), 1, &high);
    EXPECT_EQ(low, 0);
    ASSERT_EQ(high, 1);
    std::vector<std::wstring> layoutNames;
    for (LONG i = 0; i <= high; ++i) {
        BSTR name = nullptr;
        ASSERT_EQ(SafeArrayGetElement(V_ARRAY(&layouts), &i, &name), S_OK);
        layoutNames.push_back(Text(name));
    }
    EXPECT_EQ(layoutNames, names);
    VariantClear(&layouts);
}

TEST_F(ResourcesTest, EmptyShareGivesEmptyListsAndArrays)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    Ref<FaxForms> forms;
    ASSERT_EQ(container->get_FaxForms(forms.Put()), S_OK);
    LONG count = -1;
    EXPECT_EQ(forms->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    // Both array getters are checked through member pointers. The last dimension is read through
    // dims, which covers the one-dimensional layouts and the two-dimensional country codes alike.
    // An upper bound of -1 with lower bound 0 means no elements.
    for (auto getter : {&ResourceContainer::get_FaxFormLayouts, &ResourceContainer::get_CountryCodes}) {
        VARIANT array;
        VariantInit(&array);
        ASSERT_EQ((container.get()->*getter)(&array), S_OK);
        ASSERT_EQ(V_VT(&array), VT_ARRAY | VT_BSTR);
        UINT dims = SafeArrayGetDim(V_ARRAY(&array));
        LONG high = 0;
        SafeArrayGetUBound(V_ARRAY(&array), dims, &high);
        EXPECT_EQ(high, -1) << "no elements in the last dimension";
        VariantClear(&array);
    }
    Ref<Graphics> graphics;
    ASSERT_EQ(container->get_Graphics(graphics.Put()), S_OK);
    // Graphics reports its folder under the resource root even when nothing is seeded there.
    EXPECT_EQ(Get(graphics.get(), &Graphics::get_Location), Wide(m_resourceRoot + "graphics\\"));
}

TEST_F(ResourcesTest, CountryCodesAreTwoRowsCutAtTwoHundred)
{
    ASSERT_EQ(LogOn(), S_OK);
    // Seeds 250 countries with codes 1 to 250 and names "Land 0" to "Land 249". This is more than
    // the 200 the array keeps.
    for (int i = 0; i < 250; ++i) AddCountry(std::to_string(i + 1), "Land " + std::to_string(i));
    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    VARIANT codes;
    VariantInit(&codes);
    ASSERT_EQ(container->get_CountryCodes(&codes), S_OK);
    ASSERT_EQ(V_VT(&codes), VT_ARRAY | VT_BSTR);
    SAFEARRAY* array = V_ARRAY(&codes);
    // Dimension 1 has two rows (0 = code, 1 = name). Dimension 2 holds one column per country, cut
    // at 200 (bounds 0..199).
    ASSERT_EQ(SafeArrayGetDim(array), 2u);
    LONG low1 = -1, high1 = -1, low2 = -1, high2 = -1;
    SafeArrayGetLBound(array, 1, &low1);
    SafeArrayGetUBound(array, 1, &high1);
    SafeArrayGetLBound(array, 2, &low2);
    SafeArrayGetUBound(array, 2, &high2);
    EXPECT_EQ(low1, 0);
    EXPECT_EQ(high1, 1);
    EXPECT_EQ(low2, 0);
    EXPECT_EQ(high2, 199);
    // Checks the first, a middle and the last kept column. Index i must hold code i+1 and name
    // "Land i", so seeding order is kept and the cut drops the tail.
    for (LONG i : {0L, 48L, 199L}) {
        SCOPED_TRACE(i);
        // SafeArrayGetElement takes indexes in dimension order, so {0, i} is the code of column i
        // and {1, i} is its name.
        LONG first[2] = {0, i}, second[2] = {1, i};
        BSTR code = nullptr, name = nullptr;
        ASSERT_EQ(SafeArrayGetElement(array, first, &code), S_OK);
        ASSERT_EQ(SafeArrayGetElement(array, second, &name), S_OK);
        EXPECT_EQ(Text(code), std::to_wstring(i + 1));
        EXPECT_EQ(Text(name), L"Land " + std::to_wstring(i));
    }
    VariantClear(&codes);
}

TEST_F(ResourcesTest, ItemsOutliveEverythingButKeepTheirAccount)
{
    ASSERT_EQ(LogOn(), S_OK);
    WriteFileBytes("cvp", "a.cvp", "@@;A\r\n");
    Ref<Coverpage> page;
    {
        Ref<ResourceContainer> container;
        ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
        Ref<Coverpages> pages;
        ASSERT_EQ(container->get_Coverpages(pages.Put()), S_OK);
        ASSERT_EQ(pages->Item(Long(0), page.Put()), S_OK);
    }
    // The fixture's own reference to the account is released and cleared, so the item's reference
    // is the only one left.
    m_account->Release();
    m_account = nullptr;
    IDispatch* parent = reinterpret_cast<IDispatch*>(1);
    // get_Parent succeeds but gives null, overwriting the non-null dummy.
    EXPECT_EQ(page->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr) << "items have no parent";
    Ref<Account> account;
    ASSERT_EQ(page->get_Account(account.Put()), S_OK);
    ASSERT_TRUE(account);
    BSTR description = nullptr;
    // A successful call on the account got through the item shows the item keeps its account
    // alive.
    EXPECT_EQ(account->get_Description(&description), S_OK) << "the account is still alive";
    SysFreeString(description);
    // The display name read when the item was created is still available after its collection is
    // gone.
    EXPECT_EQ(Get(page.get(), &Coverpage::get_DisplayName), L"A");
}

TEST_F(ResourcesTest, NullOutPointers)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<ResourceContainer> container;
    ASSERT_EQ(m_account->get_Resources(container.Put()), S_OK);
    // Every container getter, and the account's get_Resources, refuses a null out-pointer with
    // E_POINTER.
    EXPECT_EQ(container->get_Coverpages(nullptr), E_POINTER);
    EXPECT_EQ(container->get_BroadcastLists(nullptr), E_POINTER);
    EXPECT_EQ(container->get_FaxForms(nullptr), E_POINTER);
    EXPECT_EQ(container->get_Graphics(nullptr), E_POINTER);
    EXPECT_EQ(container->get_FaxFormLayouts(nullptr), E_POINTER);
    EXPECT_EQ(container->get_CountryCodes(nullptr), E_POINTER);
    EXPECT_EQ(m_account->get_Resources(nullptr), E_POINTER);
}
