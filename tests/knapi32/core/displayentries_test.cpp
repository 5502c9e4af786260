// The entry display collection and its entries, against the embedded server: which rows are asked
// for when, what the header flags and the late-bound columns answer.
#include "common/variants.h"
#include "accountfixture.h"
#include "common/files.h"
#include "core/archive.h"
#include "core/displaycolumns.h"
#include "core/displayentries.h"
#include "core/module.h"
#include "core/requests.h"
#include "sendrec.h"
#include "typedstrings.h"
#include <oleauto.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;

using namespace testvariants;

namespace {


// The description and source of the error the last call raised.
std::pair<std::wstring, std::wstring> RaisedError()
{
    // GetErrorInfo hands over the thread's error object and clears it, so each error is read only
    // once. With none set it answers S_FALSE and both texts come back empty, which is why the
    // tests reset the error with SetErrorInfo(0, nullptr) before the call they check.
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    BSTR description = nullptr, source = nullptr;
    info->GetDescription(&description);
    info->GetSource(&source);
    info->Release();
    return {Text(description), Text(source)};
}




double OleDate(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    // The day-of-week field is left 0 because the conversion does not read it; if the conversion
    // fails the result stays 0.
    SYSTEMTIME t = {year, month, 0, day, hour, minute, second, 0};
    double date = 0;
    SystemTimeToVariantTime(&t, &date);
    return date;
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping pieces count: Count("aaa",
    // "aa") is 2.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// An entry record with a subject; the other fields are the test's to set.
knapi::SendRec Entry(const std::string& subject)
{
    knapi::SendRec r;
    // Every byte is zeroed first so flags, times and the string area start empty; 2 << 12 is
    // 0x2000, the high nibble the HeaderFlags records keep as well (0x212F, 0x2000 | 0x04), while
    // the contact record replaces it with 6 << 12.
    memset(&r, 0, sizeof r);
    r.Options = 2 << 12;
    knapi::SetTypedString(r.Strings, sizeof r.Strings, subject.c_str(), -1, knapi::kSRSubject);
    return r;
}

// Writes raw bytes at a byte offset, so the field needs no matching member or alignment; the
// caller must keep offset + 4 within sizeof(SendRec), since nothing checks it.
void PutU32(knapi::SendRec& r, size_t offset, uint32_t value) { memcpy(reinterpret_cast<uint8_t*>(&r) + offset, &value, 4); }

class DisplayTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // An ASSERT inside AccountTest::SetUp only leaves that function, so the fatal failure is
        // checked here before logging on with a broken fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        // The type library that the typed members are bound through lies in the DLL, not in the test.
        UseTypeLibraryOfDll();
        // As above: a fatal failure inside the helper must end SetUp too.
        if (HasFatalFailure()) return;
        // m_path is handed to MakeUserArchive with the name; it is the folder WriteEntries writes
        // into and Make sets as the server's working folder.
        m_archive = MakeUserArchive("list", m_path);
        ASSERT_NE(m_archive, nullptr);
    }
    void TearDown() override
    {
        // A test that releases the collection itself sets m_entries to nullptr, so nothing is
        // released twice here.
        if (m_entries) m_entries->Release();
        if (m_archive) m_archive->Release();
        AccountTest::TearDown();
    }

    // The folder's entries (archive.dat) and, where given, their contacts' address records.
    void WriteEntries(const std::vector<knapi::SendRec>& entries, const std::string& addresses = std::string())
    {
        std::string bytes;
        // Records are written back to back with no header, each sizeof(SendRec) bytes, so the n-th
        // record in the vector is the n-th the server reads.
        for (const auto& r : entries) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        testsupport::WriteAll(m_path + "\\archive.dat", bytes);
        // The address file is only written when text is given, so one written earlier into the
        // same folder stays in place.
        if (!addresses.empty()) testsupport::WriteAll(m_path + "\\archive.adr", addresses);
    }
    void WriteNumbered(int n)
    {
        std::vector<knapi::SendRec> entries;
        // Entry i is titled "entry i", which lets the tests check a row's subject against its
        // position.
        for (int i = 0; i < n; ++i) entries.push_back(Entry("entry " + std::to_string(i)));
        WriteEntries(entries);
    }

    // Makes the collection as the archive does: with the server's working folder in the archive.
    void Make(const VARIANT& filter, const wchar_t* columns)
    {
        // Any earlier collection is released first, so tests that call Make in a loop hold only
        // the newest one.
        if (m_entries) m_entries->Release();
        m_entries = nullptr;
        char saved[260] = {};
        // The handle's working folder is saved in a MAX_PATH-sized buffer, pointed at the
        // archive's folder while the collection is made, then put back, so later calls on the
        // object see the folder they had.
        QBGetCWDA(Object()->Handle(), saved, sizeof saved);
        QBSetCWDA(Object()->Handle(), m_path.c_str());
        ASSERT_EQ(knapi::MakeDisplayEntries(m_archive, filter, columns, &m_entries), S_OK);
        QBSetCWDA(Object()->Handle(), saved);
    }
    LONG EntryCount()
    {
        // -1 is no valid count, so a failed get_Count stands out in the comparison.
        LONG n = -1;
        EXPECT_EQ(m_entries->get_Count(&n), S_OK);
        return n;
    }
    IEntryDisplay* At(LONG index)
    {
        IEntryDisplay* e = nullptr;
        // Item takes its index as a VARIANT; Long wraps it as VT_I4.
        EXPECT_EQ(m_entries->Item(Long(index), &e), S_OK) << index;
        return e;
    }
    // A late-bound read of a column by name.
    HRESULT Column(IEntryDisplay* e, const wchar_t* name, VARIANT* value)
    {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // The name is resolved first; a name that cannot be resolved returns its error here,
        // before Invoke is called.
        HRESULT hr = e->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) return hr;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        // The result starts as VT_EMPTY, so a failed Invoke leaves nothing for the caller to read.
        VariantInit(value);
        return e->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
    }
    std::wstring ColumnText(IEntryDisplay* e, const wchar_t* name)
    {
        VARIANT v;
        HRESULT hr = Column(e, name, &v);
        EXPECT_EQ(hr, S_OK) << "column";
        // A failed read or a value that is not a string gives "(none)", which no expected text
        // equals, so the comparison fails as well and shows it.
        if (hr != S_OK || V_VT(&v) != VT_BSTR) return L"(none)";
        return Text(V_BSTR(&v));
    }
    // The request lines of the display query in the log.
    int ShowRequests() { return Count(ReadLog(), " code=38 sub=34 "); }

    std::string m_path;
    // Owned by the fixture and released in TearDown after the collection.
    knapi::CArchive* m_archive = nullptr;
    IEntryDisplayCollection* m_entries = nullptr;
};

TEST(DisplayColumns, ParseKeepsKnownNamesInTheirOrder)
{
    // Each result starts with the header tag and ends with 0. Known names map without case to
    // their tags in the given order and repeats stay. Empty pieces, unknown names, a name with a
    // trailing blank and the 250-character name are dropped. Null or empty text gives only header
    // and end.
    const uint32_t H = knapi::kDisplayHeaderTag;
    std::wstring longName(250, L'x');
    struct Case {
        const wchar_t* text;
        std::vector<uint32_t> tags;
    } cases[] = {
        {L"Subject|From|NoSuchName|subject", {H, 0x10010000u, 0x10030000u, 0x10010000u, 0}},
        {nullptr, {H, 0}},
        {L"", {H, 0}},
        {L"||EMAIL2||webSite|", {H, 0x28103000u, 0x28102E00u, 0}},
        {L"AutomationUsedCount|WebSite|eMail|Fax2", {H, 0x0C180000u, 0x28102E00u, 0x28102900u, 0x28102800u, 0}},
        {L"StartTime|Subject ", {H, 0x30190000u, 0}},
        {longName.c_str(), {H, 0}},
    };
    for (const Case& c : cases) {
        // The wide text is narrowed character by character for the trace, which is enough for
        // these ASCII cases.
        SCOPED_TRACE(testing::Message() << (c.text ? std::string(c.text, c.text + wcslen(c.text)) : "(null)"));
        EXPECT_EQ(knapi::ParseDisplayColumns(c.text), c.tags);
    }
    // Every name of the table is found by the lookup the binding uses, whatever its case.
    for (int i = 0; i < knapi::DisplayColumnCount(); ++i) {
        std::wstring upper = knapi::DisplayColumnTable()[i].name;
        for (auto& ch : upper) ch = towupper(ch);
        // Getting exactly i back also shows that no earlier table entry has the same name ignoring
        // case.
        EXPECT_EQ(knapi::FindDisplayColumn(upper.c_str()), i) << i;
    }
}

TEST_F(DisplayTest, RowsComeInBlocksOfThirtyAndStayCached)
{
    WriteNumbered(100);
    Make(Long(0), L"Subject");
    ASSERT_EQ(EntryCount(), 100);
    // Making the collection and counting it send no display query; rows are fetched only when
    // asked for.
    EXPECT_EQ(ShowRequests(), 0) << "no row is fetched before one is asked for";

    IEntryDisplay* e = At(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ColumnText(e, L"Subject"), L"entry 0");
    e->Release();
    // The first Item sends one query, which brings rows 0 to 29.
    EXPECT_EQ(ShowRequests(), 1);

    // Rows 5 and 29 came with the first block: nothing goes to the server for them.
    int lines = LogLines();
    for (LONG i : {5, 29, 0}) {
        e = At(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ColumnText(e, L"Subject"), L"entry " + std::to_wstring(i));
        e->Release();
    }
    EXPECT_EQ(LogLines(), lines);

    // A step sends a query when its row is not cached yet; the query then takes the uncached rows from
    // there on, at most 30 and not past a cached one, which the later steps find without a query.
    struct Step {
        LONG index;
        bool queries;
    } steps[] = {{30, true}, {45, false}, {59, false}, {99, true}, {60, true}, {89, false},
                 {90, true}, {98, false}, {29, false}};
    // Traced: 30 fetches 30 to 59, so 45 and 59 are cached. 99 fetches only itself, being the last
    // row. 60 fetches 60 to 89, the 30-row limit. 90 fetches 90 to 98 and stops before the cached
    // 99. 98 and 29 are then cached.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.index);
        // The log is emptied for each step, so ShowRequests counts only that step's query.
        ClearLog();
        e = At(s.index);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ColumnText(e, L"Subject"), L"entry " + std::to_wstring(s.index));
        VARIANT id;
        ASSERT_EQ(e->get_ID(&id), S_OK);
        EXPECT_EQ(V_VT(&id), VT_I4);
        // With filter 0 and no deleted records the ID equals the position; the filter test shows
        // it is the record number.
        EXPECT_EQ(V_I4(&id), s.index);
        e->Release();
        EXPECT_EQ(ShowRequests(), s.queries ? 1 : 0) << ReadLog();
    }
}

TEST_F(DisplayTest, ItemArgumentsAndRange)
{
    WriteNumbered(3);
    Make(Long(0), L"Subject");
    ASSERT_EQ(EntryCount(), 3);
    // Both by-reference forms below point to the value 2 and are accepted like a plain number.
    VARIANT inner = Long(2), byRef;
    V_VT(&byRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&byRef) = &inner;
    LONG value = 2;
    VARIANT longRef;
    V_VT(&longRef) = VT_I4 | VT_BYREF;
    V_I4REF(&longRef) = &value;
    VARIANT text;
    V_VT(&text) = VT_BSTR;
    // A string index is not converted to a number: "1" is refused as a bad parameter, like a
    // double.
    V_BSTR(&text) = SysAllocString(L"1");

    struct Case {
        const char* label;
        VARIANT index;
        HRESULT expected;
        const wchar_t* error;
    } cases[] = {
        {"number", Long(1), S_OK, nullptr},
        {"short number", Short(2), S_OK, nullptr},
        {"variable by reference", byRef, S_OK, nullptr},
        {"number by reference", longRef, S_OK, nullptr},
        {"at the count", Long(3), E_FAIL, L"Norix: Index out of range"},
        {"negative", Long(-1), E_FAIL, L"Norix: Index out of range"},
        {"negative short is beyond the end", Short(-1), E_FAIL, L"Norix: Index out of range"},
        {"a text", text, E_FAIL, L"Norix: Bad Parameter"},
        {"a double", Double(1.0), E_FAIL, L"Norix: Bad Parameter"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears any earlier error so RaisedError reads only what this Item raised.
        SetErrorInfo(0, nullptr);
        IEntryDisplay* e = reinterpret_cast<IEntryDisplay*>(1);
        EXPECT_EQ(m_entries->Item(c.index, &e), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(e, nullptr);
            e->Release();
        } else {
            auto error = RaisedError();
            EXPECT_EQ(error.first, c.error);
            EXPECT_EQ(error.second, L"NorixSOBJAPI.EntryDisplayCollection");
        }
    }
    // The cases hold a bitwise copy of text, so its BSTR is freed once, here through the original.
    VariantClear(&text);
    // Null out pointers are refused with E_POINTER.
    EXPECT_EQ(m_entries->Item(Long(0), nullptr), E_POINTER);
    EXPECT_EQ(m_entries->get_Count(nullptr), E_POINTER);
}

TEST_F(DisplayTest, FilterValueSelectsByStatusAndOtherTypesGiveNothing)
{
    std::vector<knapi::SendRec> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back(Entry("entry " + std::to_string(i)));
        if (i % 2) entries.back().Status = 0x100; // viewed
    }
    entries[4].Status = 0x400; // deleted: never listed
    WriteEntries(entries);

    // A VT_VARIANT reference to 0x20 selects like 0x20 itself.
    VARIANT inner = Long(0x20), byRef;
    V_VT(&byRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&byRef) = &inner;
    struct Case {
        const char* label;
        VARIANT filter;
        std::vector<LONG> ids;
    } cases[] = {
        {"every entry", Long(0), {0, 1, 2, 3, 5}},
        {"viewed ones", Long(0x20), {1, 3, 5}},
        {"not viewed, as a short", Short(0x40), {0, 2}},
        {"by reference", byRef, {1, 3, 5}},
        {"a double", Double(0), {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Empty column text gives only the header tag, which is enough for get_ID.
        Make(c.filter, L"");
        // The deleted record 4 is never counted: filter 0 keeps five rows, 0x20 the viewed 1, 3
        // and 5, 0x40 the unviewed 0 and 2, and a double gives an empty collection rather than an
        // error.
        ASSERT_EQ(EntryCount(), static_cast<LONG>(c.ids.size()));
        for (size_t i = 0; i < c.ids.size(); ++i) {
            IEntryDisplay* e = At(static_cast<LONG>(i));
            ASSERT_NE(e, nullptr);
            VARIANT id;
            ASSERT_EQ(e->get_ID(&id), S_OK);
            // get_ID gives the record number, not the position, so the numbers skip the deleted 4.
            EXPECT_EQ(V_I4(&id), c.ids[i]);
            e->Release();
        }
    }
    IEntryDisplay* e = reinterpret_cast<IEntryDisplay*>(1);
    // After the loop the collection is the one made with a double, so it has no rows and even
    // index 0 is out of range.
    EXPECT_EQ(m_entries->Item(Long(0), &e), E_FAIL);
    EXPECT_EQ(RaisedError().first, L"Norix: Index out of range");
}

TEST_F(DisplayTest, HeaderFlags)
{
    knapi::SendRec all = Entry("all");
    all.Status = 0x8909;   // free, received, viewed, hidden, read-only
    all.Options = 0x212F;  // shortcut, private, priority 3, external, attachments (an e-mail)
    all.Flags = 0x03000000;  // replied, forwarded
    all.FlagsEx = 0x460;     // good, bad, all-day event
    all.TaskBytes[1] = 0x52; // task state 2: completed (the high nibble is not looked at)
    all.StatusTime = 1000000000;
    knapi::SendRec none = Entry("none");
    none.Options = 0x2000 | 0x04; // priority 1 only
    none.TaskBytes[1] = 0x01;
    WriteEntries({all, none});
    Make(Long(0), L"Subject");
    // The first record sets every flag and the second none, so each getter is checked for both
    // answers.
    IEntryDisplay* e[2] = {At(0), At(1)};
    ASSERT_TRUE(e[0] && e[1]);

    using Getter = HRESULT (STDMETHODCALLTYPE IEntryDisplay::*)(VARIANT_BOOL*);
    struct Case {
        const char* name;
        Getter get;
    } flags[] = {
        {"Free", &IEntryDisplay::get_Free},           {"Received", &IEntryDisplay::get_Received},
        {"Viewed", &IEntryDisplay::get_Viewed},       {"Hidden", &IEntryDisplay::get_Hidden},
        {"ReadOnly", &IEntryDisplay::get_ReadOnly},   {"Shortcut", &IEntryDisplay::get_Shortcut},
        {"Private", &IEntryDisplay::get_Private},     {"External", &IEntryDisplay::get_External},
        {"HasAttachments", &IEntryDisplay::get_HasAttachments}, {"Replied", &IEntryDisplay::get_Replied},
        {"Forwarded", &IEntryDisplay::get_Forwarded}, {"Good", &IEntryDisplay::get_Good},
        {"Bad", &IEntryDisplay::get_Bad},             {"AllDayEvent", &IEntryDisplay::get_AllDayEvent},
        {"Completed", &IEntryDisplay::get_Completed},
    };
    for (const Case& c : flags) {
        SCOPED_TRACE(c.name);
        // 5 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that leaves the value unwritten
        // fails the check.
        VARIANT_BOOL value = 5;
        EXPECT_EQ((e[0]->*c.get)(&value), S_OK);
        EXPECT_EQ(value, VARIANT_TRUE);
        EXPECT_EQ((e[1]->*c.get)(&value), S_OK);
        EXPECT_EQ(value, VARIANT_FALSE);
        EXPECT_EQ((e[0]->*c.get)(nullptr), E_POINTER);
    }
    LONG priority = -1;
    // The first record reads 3 and the second 1, as the comments on their Options give.
    EXPECT_EQ(e[0]->get_Priority(&priority), S_OK);
    EXPECT_EQ(priority, 3);
    EXPECT_EQ(e[1]->get_Priority(&priority), S_OK);
    EXPECT_EQ(priority, 1);
    EXPECT_EQ(e[0]->get_Priority(nullptr), E_POINTER);

    VARIANT time;
    ASSERT_EQ(e[0]->get_StatusTime(&time), S_OK);
    EXPECT_EQ(V_VT(&time), VT_DATE);
    // 1000000000 seconds after 1970-01-01 is 2001-09-09 01:46:40, and the value matches that
    // moment taken as it stands, with no shift to the local zone.
    EXPECT_DOUBLE_EQ(V_DATE(&time), OleDate(2001, 9, 9, 1, 46, 40));
    // A zero StatusTime still answers a VT_DATE; its value is not checked.
    ASSERT_EQ(e[1]->get_StatusTime(&time), S_OK);
    EXPECT_EQ(V_VT(&time), VT_DATE);
    EXPECT_EQ(e[0]->get_StatusTime(nullptr), E_POINTER);
    EXPECT_EQ(e[0]->get_ID(nullptr), E_POINTER);
    for (IEntryDisplay* x : e) x->Release();
}

TEST_F(DisplayTest, DisplayColorNeedsTheMarkInTheTopByte)
{
    // The colour is the low 24 bits when bit 24 of the word is set, and 0 otherwise: 0x11ABCDEF
    // has it and gives 0xABCDEF, while 0x020000FF lacks it and gives 0.
    struct Case {
        uint32_t word;
        LONG color;
    } cases[] = {{0x010000FFu, 0x0000FF}, {0x020000FFu, 0}, {0x01123456u, 0x123456}, {0x00123456u, 0}, {0x11ABCDEFu, 0xABCDEF}};
    std::vector<knapi::SendRec> entries;
    for (const Case& c : cases) {
        entries.push_back(Entry("coloured"));
        PutU32(entries.back(), 88, c.word); // where the server keeps an entry's colour word
    }
    WriteEntries(entries);
    // No column text: the colour is read from the row without any column being asked for.
    Make(Long(0), nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << cases[i].word);
        IEntryDisplay* e = At(static_cast<LONG>(i));
        ASSERT_NE(e, nullptr);
        LONG color = -1;
        EXPECT_EQ(e->get_DisplayColor(&color), S_OK);
        EXPECT_EQ(color, cases[i].color);
        EXPECT_EQ(e->get_DisplayColor(nullptr), E_POINTER);
        e->Release();
    }
}

TEST_F(DisplayTest, LateBoundColumnsAnswerTypedValues)
{
    knapi::SendRec contact = Entry("Anna Berg");
    // This record carries 6 << 12 where Entry put 2 << 12.
    contact.Options = 6 << 12;
    contact.BaudRate = 9600;
    contact.Duration = 75;
    contact.SendTime = 1000000000; // an appointment's start
    // 3600 seconds after the start, so StopTime reads one hour later than StartTime.
    contact.StopTime = 1000003600;
    knapi::SetTypedString(contact.Strings, sizeof contact.Strings, "Anna \x8E", -1, 55); // OEM 0x8E: Ä
    knapi::SendRec mail = Entry("hello");
    knapi::SetTypedString(mail.Strings, sizeof mail.Strings, "bob", -1, knapi::kSRFrom);
    // The contact's address record: its field list starts at +76.
    std::string address(1024, '\0');
    char* fields = &address[76];
    knapi::SetTypedString(fields, 436, "0711 555", -1, 10);
    knapi::SetTypedString(fields, 436, "Berg", -1, 13);
    WriteEntries({contact, mail}, address);
    // Names in the column text are matched without case, so "subject" binds the Subject column.
    Make(Long(0), L"subject|Baud|Duration|StartTime|StopTime|Fax|LastName|FromDisplay|From");
    IEntryDisplay* e = At(0);
    IEntryDisplay* m = At(1);
    ASSERT_TRUE(e && m);

    EXPECT_EQ(ColumnText(e, L"Subject"), L"Anna Berg");
    EXPECT_EQ(ColumnText(e, L"FAX"), L"0711 555");
    EXPECT_EQ(ColumnText(e, L"LastName"), L"Berg");
    EXPECT_EQ(ColumnText(e, L"FromDisplay"), L"Anna \u00C4");
    EXPECT_EQ(ColumnText(m, L"From"), L"bob");
    EXPECT_EQ(ColumnText(m, L"Fax"), L"") << "an entry without contact has empty address columns";

    VARIANT v;
    ASSERT_EQ(Column(e, L"Baud", &v), S_OK);
    // Baud and Duration come back as 16-bit integers, not VT_I4.
    EXPECT_EQ(V_VT(&v), VT_I2);
    EXPECT_EQ(V_I2(&v), 9600);
    ASSERT_EQ(Column(e, L"duration", &v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_I2);
    EXPECT_EQ(V_I2(&v), 75);
    ASSERT_EQ(Column(e, L"StartTime", &v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_DATE);
    EXPECT_DOUBLE_EQ(V_DATE(&v), OleDate(2001, 9, 9, 1, 46, 40));
    ASSERT_EQ(Column(e, L"StopTime", &v), S_OK);
    EXPECT_DOUBLE_EQ(V_DATE(&v), OleDate(2001, 9, 9, 2, 46, 40));

    // Columns that the collection was not made with, and calls that are no column reads.
    EXPECT_EQ(Column(e, L"To", &v), E_FAIL);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // 0x8000001F is the id GetIDsOfNames gives Subject below; called as a method rather than as a
    // property get, it fails.
    EXPECT_EQ(e->Invoke(static_cast<DISPID>(0x8000001F), IID_NULL, 0, DISPATCH_METHOD, &none, &v, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(e->Invoke(static_cast<DISPID>(0x80000028), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
              E_FAIL);
    DISPID id = 0;
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchColumn")};
    EXPECT_EQ(e->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    LPOLESTR subject[] = {const_cast<LPOLESTR>(L"SUBJECT")};
    ASSERT_EQ(e->GetIDsOfNames(IID_NULL, subject, 1, 0, &id), S_OK);
    // Column ids are looked up without case and lie in a high range apart from the type library's
    // ids, such as Refresh's 0x60020002.
    EXPECT_EQ(id, static_cast<DISPID>(0x8000001F));

    // The typed members still go through the type library.
    ASSERT_EQ(Column(e, L"ID", &v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_I4);
    EXPECT_EQ(V_I4(&v), 0);
    LPOLESTR refresh[] = {const_cast<LPOLESTR>(L"Refresh")};
    ASSERT_EQ(e->GetIDsOfNames(IID_NULL, refresh, 1, 0, &id), S_OK);
    EXPECT_EQ(id, static_cast<DISPID>(0x60020002));
    e->Release();
    m->Release();
}

TEST_F(DisplayTest, RefreshRenewsOnlyTheEntrysOwnRow)
{
    WriteNumbered(3);
    Make(Long(0), L"Subject");
    IEntryDisplay* e = At(1);
    ASSERT_NE(e, nullptr);
    std::vector<knapi::SendRec> changed = {Entry("entry 0"), Entry("changed"), Entry("entry 2")};
    // The archive file is rewritten after e was fetched, so rows the collection already holds keep
    // the old text.
    WriteEntries(changed);

    IEntryDisplay* again = At(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ColumnText(again, L"Subject"), L"entry 1") << "the collection keeps the row it fetched";
    ClearLog();
    EXPECT_EQ(e->Refresh(), S_OK);
    // Refresh sends one display query, for its own row.
    EXPECT_EQ(ShowRequests(), 1);
    EXPECT_EQ(ColumnText(e, L"Subject"), L"changed");
    // again, a separate entry of the same row, still answers the old subject: Refresh renews only
    // the entry it is called on.
    EXPECT_EQ(ColumnText(again, L"Subject"), L"entry 1");
    again->Release();
    e->Release();
}

TEST_F(DisplayTest, RowsThatCannotBeFetchedAreReported)
{
    WriteNumbered(2);
    // A query carries at most 63 tags: 62 columns and the header and closing tags do not fit.
    std::wstring columns;
    // Repeated names are kept, as the parse test shows, so 62 copies give 62 tags, and with the
    // header and end 64.
    for (int i = 0; i < 62; ++i) columns += L"Subject|";
    Make(Long(0), columns.c_str());
    // The count still answers; the oversize query fails only when a row is fetched.
    ASSERT_EQ(EntryCount(), 2);
    SetErrorInfo(0, nullptr);
    // The non-null start value shows that Item clears the out pointer when it fails.
    IEntryDisplay* e = reinterpret_cast<IEntryDisplay*>(1);
    EXPECT_EQ(m_entries->Item(Long(0), &e), E_FAIL);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(RaisedError().first, L"Norix: The requested item exists, but the information cannot be provided");
}

TEST_F(DisplayTest, ParentAccountEnumerationAndTheEntrysItem)
{
    WriteNumbered(2);
    Make(Long(0), L"Subject");
    IDispatch* parent = nullptr;
    ASSERT_EQ(m_entries->get_Parent(&parent), S_OK);
    // get_Parent hands out the archive's dispatch; OwnObject maps it back to the C++ object.
    EXPECT_EQ(knapi::OwnObject<knapi::CArchive>(parent), m_archive);
    parent->Release();
    ::Account* account = nullptr;
    ASSERT_EQ(m_entries->get_Account(&account), S_OK);
    EXPECT_EQ(account, m_account);
    account->Release();

    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_entries->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    unknown->Release();
    VARIANT items[3];
    ULONG fetched = 0;
    // Asking for 3 of 2 entries fills 2 and answers S_FALSE, as IEnumVARIANT::Next does when fewer
    // are left than asked for.
    EXPECT_EQ(en->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        ASSERT_EQ(V_VT(&items[i]), VT_DISPATCH);
        IEntryDisplay* e = nullptr;
        ASSERT_EQ(V_DISPATCH(&items[i])->QueryInterface(IID_IEntryDisplay, reinterpret_cast<void**>(&e)), S_OK);
        IDispatch* entryParent = nullptr;
        ASSERT_EQ(e->get_Parent(&entryParent), S_OK);
        // Each entry's parent is the collection itself, compared as the same IDispatch pointer.
        EXPECT_EQ(entryParent, static_cast<IDispatch*>(m_entries));
        entryParent->Release();
        e->Release();
        // Releases the entry reference the VARIANT holds.
        VariantClear(&items[i]);
    }
    en->Release();

    // An entry's Item is the archive's entry of its record number.
    IEntryDisplay* e = At(1);
    ASSERT_NE(e, nullptr);
    IMessageItem2* item = nullptr;
    // get_Item resolves the entry's record number to the archive's item.
    EXPECT_EQ(e->get_Item(&item), S_OK);
    ASSERT_NE(item, nullptr);
    item->Release();
    // The entry keeps the collection alive.
    m_entries->Release();
    m_entries = nullptr;
    EXPECT_EQ(ColumnText(e, L"Subject"), L"entry 1");
    e->Release();
}

} // namespace
