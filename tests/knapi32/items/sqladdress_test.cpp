// SQL address archives: the row mapping both ways, the binder of the SQL access library and the
// library's contract on an SQLite database, and the archive, address book and contacts over a provider
// object and over the library.
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "core/archive.h"
#include "core/sqlbridge.h"
#include "items/sqladdress.h"
#include "owners.h"
#include "sqlstore.h"
#include <oleauto.h>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace kntest;
using namespace testvariants;
using knapi::AddressRecord;
using knapi::SqlBridge;
using knapi::SqlRow;

namespace {

// Reads a field of the record by its field number.
std::string Field(AddressRecord& record, int number) { return knapi::GetAddressField(record, number); }

// Sets each column-and-text pair on the row and returns the row for use inside a call. A later
// pair for the same column overwrites an earlier one.
SqlRow& Fill(SqlRow& row, const std::vector<std::pair<int, const char*>>& columns)
{
    for (const auto& c : columns) row.Set(c.first, c.second);
    return row;
}

// ---------------------------------------------------------------------------------------------------
// Row mapping

TEST(SqlRowMapping, DisplayNameFromTheRowOrTheNames)
{
    struct Case {
        const char* label;
        std::vector<std::pair<int, const char*>> columns;
        const char* display; // fields 4 and 18
    } cases[] = {
        {"column 1 given", {{1, "Firma Muster"}, {31, "Muster"}, {29, "Max"}}, "Firma Muster"},
        {"last, first and middle", {{31, "Muster"}, {29, "Max"}, {30, "J"}}, "Muster, Max J"},
        {"last and first", {{31, "Muster"}, {29, "Max"}}, "Muster, Max"},
        {"last only (a middle initial alone does not count)", {{31, "Muster"}, {30, "J"}}, "Muster"},
        {"neither column 1 nor a last name", {{29, "Max"}, {3, "max@example.org"}}, ""},
    };
    // Column 1 wins when present. Otherwise the name is built as "last, first middle", a middle
    // name only counts next to a first name, and without a last name the display name stays empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SqlRow row;
        AddressRecord record;
        ASSERT_EQ(knapi::SqlRowToAddressRecord(record, Fill(row, c.columns)), S_OK);
        EXPECT_EQ(Field(record, knapi::kAFDisplayName), c.display);
        EXPECT_EQ(Field(record, knapi::kAFFilingName), c.display);
        // Every case gives the same preferred type of 2, whatever the columns hold.
        EXPECT_EQ(record.preferredType, 2);
    }
}

TEST(SqlRowMapping, EveryMappedColumnBothWays)
{
    // Pairs of SQL column and record field that are mapped one to one.
    const std::pair<int, int> mapped[] = {
        {3, 41},  {12, 12}, {24, 35}, {25, 36}, {26, 15}, {28, 10}, {29, 30}, {30, 31}, {31, 13}, {32, 33}, {33, 34},
        {34, 45}, {35, 14}, {36, 16}, {37, 47}, {38, 46}, {39, 38}, {40, 39}, {41, 40}, {42, 42}, {43, 43}, {44, 48}};
    SqlRow row;
    // Each column's text names its column, so a mix-up shows which column went astray.
    for (const auto& m : mapped) row.Set(m.first, ("v" + std::to_string(m.first)).c_str());
    row.Set(1, "Anzeige \x80 \xe4"); // euro and a-umlaut in ANSI
    // Columns 0 and 45 are filled so the test can show that neither lands in a record field.
    row.Set(0, "carried");
    row.Set(45, "notes are the caller's");
    AddressRecord record;
    ASSERT_EQ(knapi::SqlRowToAddressRecord(record, row), S_OK);
    // Each mapped field holds the text of its paired column.
    for (const auto& m : mapped) EXPECT_EQ(Field(record, m.second), "v" + std::to_string(m.first)) << m.first;
    // The record is OEM: the euro sign is 0x7F, the a-umlaut 0x84 in code page 850.
    EXPECT_EQ(Field(record, 4), "Anzeige \x7f \x84");
    EXPECT_EQ(Field(record, 17), "") << "the notes column is not a field";

    // Converting back turns the OEM text into ANSI again and fills only the mapped columns plus
    // column 1.
    SqlRow back;
    ASSERT_EQ(knapi::AddressRecordToSqlRow(record, back), S_OK);
    for (const auto& m : mapped) EXPECT_STREQ(back.Column(m.first), ("v" + std::to_string(m.first)).c_str()) << m.first;
    EXPECT_STREQ(back.Column(1), "Anzeige \x80 \xe4");
    EXPECT_STREQ(back.Column(0), "") << "columns not interpreted are not written";
    EXPECT_STREQ(back.Column(45), "");
}

TEST(SqlRowMapping, ShortRowsAreRefused)
{
    // A row built with 45 columns is refused both ways. The default rows used above reach column
    // 45.
    SqlRow shortRow(45);
    AddressRecord record;
    EXPECT_EQ(knapi::SqlRowToAddressRecord(record, shortRow), E_INVALIDARG);
    EXPECT_EQ(knapi::AddressRecordToSqlRow(record, shortRow), E_INVALIDARG);
}

TEST(SqlRowMapping, DisplayNameWithoutFilingNameIsKept)
{
    AddressRecord record;
    knapi::InitAddressRecord(record);
    // Only the display name is set and the filing name is left empty.
    knapi::SetAddressField(record, "Nur Anzeige", knapi::kAFDisplayName);
    SqlRow row;
    ASSERT_EQ(knapi::AddressRecordToSqlRow(record, row), S_OK);
    // Column 1 still takes the display name.
    EXPECT_STREQ(row.Column(1), "Nur Anzeige");
}

TEST(SqlAddress, TypeAndPreferredTypeByTheFirstAddressGiven)
{
    struct Case {
        const char* label;
        const char *email, *altEmail, *fax, *altFax, *sms, *phone;
        KnAddressTypes type;
        KnPreferredMessageTypes preferred;
        const wchar_t* mail;
    } cases[] = {
        {"e-mail", "a@x", "b@x", "1", "2", "3", "4", KnAddressEMail, KnMessageEMail, L"a@x"},
        {"alternative e-mail", "", "b@x", "1", "", "", "", KnAddressEMail, KnMessageAltEMail, L"b@x"},
        {"fax", "", "", "1", "2", "3", "4", KnAddressFax, KnMessageFax, L""},
        {"alternative fax", "", "", "", "2", "3", "", KnAddressFax, KnMessageAltFax, L""},
        {"only an SMS number", "", "", "", "", "3", "", KnAddressSMS, KnMessageSMS, L""},
        {"phone", "", "", "", "", "", "4", KnAddressVoice, KnMessageVoice, L""},
        {"nothing", "", "", "", "", "", "", KnAddressEMail, KnMessageEMail, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ref<Address> held;
        // Created with two null arguments. The reference taken here is held by the Ref, so the
        // object goes at the end of each pass.
        auto* address = new knapi::CSQLAddress(nullptr, nullptr);
        address->AddRef();
        held.p = address;
        address->SetFromSqlRow("Name", c.email, c.altEmail, c.fax, c.altFax, c.sms, c.phone);
        EXPECT_EQ(address->TypeValue(), static_cast<uint32_t>(c.type));
        EXPECT_EQ(address->PreferredTypeValue(), static_cast<uint32_t>(c.preferred));
        // A null mail text counts as empty. Only the two e-mail cases carry a mail text.
        EXPECT_EQ(std::wstring(address->EMailText() ? address->EMailText() : L""), c.mail);
        VARIANT_BOOL external = VARIANT_FALSE;
        ASSERT_EQ(address->get_External(&external), S_OK);
        // An address made from an SQL row always reports itself as external.
        EXPECT_EQ(external, VARIANT_TRUE);
    }
}

// ---------------------------------------------------------------------------------------------------
// The library through the binder

std::string BinFolder() { return ExeFolder(); }

TEST(SqlBinder, TakesOnlyALibraryWithEveryEntry)
{
    SqlBridge bridge;
    EXPECT_TRUE(bridge.LoadSqlAccess((BinFolder() + "DIDEDIru.dll").c_str()));
    EXPECT_TRUE(bridge.Loaded());
    // A library that lacks only knSQLGetKeyValues is not used at all.
    EXPECT_FALSE(bridge.LoadSqlAccess((BinFolder() + "DIDEDIru_incomplete.dll").c_str()));
    // The failed load leaves the binder without any library, including the one loaded just before.
    EXPECT_FALSE(bridge.Loaded());
    // No archive can be opened while no library is loaded.
    EXPECT_FALSE(bridge.LoadArchive("C:\\whatever\\database.ini"));
    EXPECT_FALSE(bridge.LoadSqlAccess((BinFolder() + "no-such-library.dll").c_str()));
    // Without a library every operation answers nothing.
    SqlRow row;
    // Without a library, the binder answers a count of 0, false for reads and update rights, and
    // -1 for writes.
    EXPECT_EQ(bridge.RecordCount(), 0);
    EXPECT_FALSE(bridge.ReadRow(0, row));
    EXPECT_EQ(bridge.WriteRow(-1, row), -1);
    EXPECT_FALSE(bridge.UpdateAllowed());
}

class SqlLibrary : public ::testing::Test {
protected:
    // Each test gets a new folder with a five-row sample database. The library has to be loaded
    // before the archive is opened from the database.ini in that folder.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sqlbridge::CreateSampleDatabase(m_folder.Path(), 5, error)) << error;
        ASSERT_TRUE(m_bridge.LoadSqlAccess((BinFolder() + "DIDEDIru.dll").c_str()));
        ASSERT_TRUE(m_bridge.LoadArchive(Ini().c_str()));
    }
    std::string Ini() const { return m_folder.Path() + "\\database.ini"; }

    testsupport::TempFolder m_folder{"sqllibrary"};
    SqlBridge m_bridge;
};

TEST_F(SqlLibrary, ReadsRowsAndChecksIndexes)
{
    EXPECT_EQ(m_bridge.RecordCount(), 5);
    EXPECT_TRUE(m_bridge.UpdateAllowed());
    // Fetch ranges are inclusive, so for five rows the last valid index is 4. A range reaching 5,
    // or starting below 0, is refused.
    EXPECT_TRUE(m_bridge.FetchRows(0, 4));
    EXPECT_FALSE(m_bridge.FetchRows(0, 5));
    EXPECT_FALSE(m_bridge.FetchRows(-1, 2));
    SqlRow row;
    ASSERT_TRUE(m_bridge.ReadRow(0, row));
    // Column 1 of the sample rows is ANSI text, and column 3 carries the row's index in its
    // address.
    EXPECT_STREQ(row.Column(1), "M\xfcller, Anna");
    EXPECT_STREQ(row.Column(3), "contact0@example.org");
    // A negative index, the count itself and a very large index are all refused.
    for (int index : {-1, 5, 1 << 30}) {
        SqlRow outside;
        EXPECT_FALSE(m_bridge.ReadRow(index, outside)) << index;
    }
    // A row shorter than the columns is filled only as far as it reaches.
    SqlRow shortRow(2);
    ASSERT_TRUE(m_bridge.ReadRow(1, shortRow));
    EXPECT_STREQ(shortRow.Column(1), "M\xfcller, Bernd");
}

TEST_F(SqlLibrary, ActiveColumnsLimitWhatIsRead)
{
    // Only column 3 is active, so column 1 stays empty.
    const int32_t columns[] = {3};
    m_bridge.SetActiveColumns(columns, 1);
    SqlRow row;
    ASSERT_TRUE(m_bridge.ReadRow(2, row));
    EXPECT_STREQ(row.Column(3), "contact2@example.org");
    EXPECT_STREQ(row.Column(1), "");
    // A null list with a count of 0 makes every column active again, and the reused row gets
    // column 1 filled.
    m_bridge.SetActiveColumns(nullptr, 0);
    ASSERT_TRUE(m_bridge.ReadRow(2, row));
    EXPECT_STREQ(row.Column(1), "M\xfcller, Clara");
}

TEST_F(SqlLibrary, WritesAddsAndDeletesRowsWithTheirTextsAsGiven)
{
    // Quotes, semicolons and SQL words must come back byte for byte.
    const char* tricky = "x'); DROP TABLE contacts; -- \"quoted\"; SELECT 1";
    SqlRow row;
    row.Set(1, tricky);
    row.Set(45, "Notiz ; ' \"");
    // A new row reports its index, which is the previous count, here 5.
    EXPECT_EQ(m_bridge.WriteRow(KNSQL_NEW_ROW, row), 5) << "a new row reports its index";
    EXPECT_EQ(m_bridge.RecordCount(), 6);
    SqlRow back;
    ASSERT_TRUE(m_bridge.ReadRow(5, back));
    EXPECT_STREQ(back.Column(1), tricky);
    EXPECT_STREQ(back.Column(45), "Notiz ; ' \"");

    row.Set(1, "changed");
    EXPECT_EQ(m_bridge.WriteRow(5, row), 5);
    // Index 6 equals the count, so it lies outside the rows.
    EXPECT_EQ(m_bridge.WriteRow(6, row), -1) << "an index outside the rows writes nothing";
    EXPECT_EQ(m_bridge.WriteRow(-7, row), -1);
    EXPECT_EQ(m_bridge.RecordCount(), 6);

    // Deleting row 0 moves every later row down by one, so the row written at index 5 is now at 4.
    ASSERT_TRUE(m_bridge.DeleteRow(0));
    EXPECT_EQ(m_bridge.RecordCount(), 5);
    ASSERT_TRUE(m_bridge.ReadRow(4, back));
    EXPECT_STREQ(back.Column(1), "changed");
    // Index 5 is past the end after the delete.
    EXPECT_FALSE(m_bridge.DeleteRow(5));
}

// A row keeps its key while rows before it go, and a write or delete that names a key reaches only the
// row that has it.
TEST_F(SqlLibrary, RowsKeepTheirKeysAndKeyedWritesReachOnlyTheirRow)
{
    std::vector<std::string> keys;
    // Every row has a key that differs from the keys of all rows before it.
    for (int i = 0; i < 5; ++i) {
        SqlRow row;
        ASSERT_TRUE(m_bridge.ReadRow(i, row));
        keys.push_back(knapi::SqlRowKey(row));
        ASSERT_FALSE(keys.back().empty()) << i;
        for (int j = 0; j < i; ++j) EXPECT_NE(keys[j], keys.back());
    }
    ASSERT_TRUE(m_bridge.DeleteRow(0, keys[0]));
    // The row of the third key is now at index 1.
    EXPECT_EQ(m_bridge.LocateRow(2, keys[2]), 1);
    EXPECT_EQ(m_bridge.LocateRow(2, keys[0]), -1) << "a deleted row is found nowhere";
    // An empty key returns the given index unchanged, with no lookup.
    EXPECT_EQ(m_bridge.LocateRow(3, ""), 3) << "without a key the index stands";
    SqlRow row;
    row.Set(KNSQL_KEY_COLUMN, keys[2].c_str());
    row.Set(1, "Nachbar?");
    // A write that carries a key is refused when the row at that index holds another key. After
    // the deletion, index 2 holds the fourth row.
    EXPECT_EQ(m_bridge.WriteRow(2, row), -1) << "the row at the old index has another key";
    EXPECT_FALSE(m_bridge.DeleteRow(2, keys[2]));
    // The refused delete left all four rows in place.
    EXPECT_EQ(m_bridge.RecordCount(), 4);
    row.Set(1, "Clara, geaendert");
    // The same keyed write at the row's current index succeeds.
    EXPECT_EQ(m_bridge.WriteRow(1, row), 1);
    SqlRow back;
    ASSERT_TRUE(m_bridge.ReadRow(1, back));
    EXPECT_STREQ(back.Column(1), "Clara, geaendert");
    EXPECT_EQ(knapi::SqlRowKey(back), keys[2]) << "a write keeps the row's key";
    ASSERT_TRUE(m_bridge.ReadRow(2, back));
    EXPECT_STREQ(back.Column(1), "M\xfcller, Dieter") << "the neighbour is untouched";

    // A new row gets a key of its own, whatever its column 0 holds, and never a deleted row's.
    row.Set(KNSQL_KEY_COLUMN, keys[3].c_str());
    const int32_t added = m_bridge.WriteRow(KNSQL_NEW_ROW, row);
    // The count was 4, so the new row lands at index 4.
    ASSERT_EQ(added, 4);
    ASSERT_TRUE(m_bridge.ReadRow(added, back));
    const std::string key = knapi::SqlRowKey(back);
    for (const std::string& old : keys) EXPECT_NE(key, old);
    ASSERT_TRUE(m_bridge.DeleteRow(added, key));
    SqlRow again;
    again.Set(1, "danach");
    ASSERT_EQ(m_bridge.WriteRow(KNSQL_NEW_ROW, again), 4);
    ASSERT_TRUE(m_bridge.ReadRow(4, back));
    // The key of the row that was just deleted is not handed out again.
    EXPECT_NE(knapi::SqlRowKey(back), key) << "the key of the row deleted last is not given again";
}

// What may stand in column 0 as a key: short texts of letters, digits, '-' and '_'.
TEST(SqlRowKeys, OnlyPlainShortTextsAreKeys)
{
    const struct {
        const char* column;
        const char* key;
    } cases[] = {
        {"17", "17"}, {"a-B_9", "a-B_9"}, {"", ""}, {"..\\x", ""}, {"1 2", ""}, {"x;y", ""},
        {"12345678901234567890123456789012", "12345678901234567890123456789012"},
        {"123456789012345678901234567890123", ""},
    };
    for (const auto& c : cases) {
        SqlRow row;
        row.Set(KNSQL_KEY_COLUMN, c.column);
        EXPECT_EQ(knapi::SqlRowKey(row), c.key) << c.column;
    }
}

TEST_F(SqlLibrary, ADatabaseMarkedReadOnlyRefusesWrites)
{
    // The binder is closed first, then the flag is written under [Database] in the ini and both
    // library and archive are loaded again, so the flag is read.
    m_bridge.Close();
    WritePrivateProfileStringA("Database", "ReadOnly", "1", Ini().c_str());
    ASSERT_TRUE(m_bridge.LoadSqlAccess((BinFolder() + "DIDEDIru.dll").c_str()));
    ASSERT_TRUE(m_bridge.LoadArchive(Ini().c_str()));
    EXPECT_FALSE(m_bridge.UpdateAllowed());
    SqlRow row;
    row.Set(1, "nope");
    // The refused write adds no row, so the count stays 5.
    EXPECT_EQ(m_bridge.WriteRow(KNSQL_NEW_ROW, row), -1);
    EXPECT_EQ(m_bridge.RecordCount(), 5);
}

TEST_F(SqlLibrary, AnIniWithoutDatabaseOpensNothing)
{
    m_bridge.Close();
    ASSERT_TRUE(m_bridge.LoadSqlAccess((BinFolder() + "DIDEDIru.dll").c_str()));
    // The ini now names a database file that does not exist.
    WritePrivateProfileStringA("Database", "File", "missing.db", Ini().c_str());
    EXPECT_FALSE(m_bridge.LoadArchive(Ini().c_str()));
    EXPECT_FALSE(m_bridge.LoadArchive((m_folder.Path() + "\\nothing.ini").c_str()));
    // A file that is no database of ours is not taken either.
    WritePrivateProfileStringA("Database", "File", "database.ini", Ini().c_str());
    EXPECT_FALSE(m_bridge.LoadArchive(Ini().c_str()));
    // None of the failed opens leaves an archive open.
    EXPECT_FALSE(m_bridge.IsOpen());
}

// ---------------------------------------------------------------------------------------------------
// A provider object of a client

class TestProvider : public ISqlProvider {
public:
    explicit TestProvider(std::string path) : m_path(std::move(path)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // Answers IUnknown and ISqlProvider alike with the same pointer and counts the reference.
        if (riid == IID_IUnknown || riid == __uuidof(ISqlProvider)) {
            *out = static_cast<ISqlProvider*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // The count is only tracked, so TearDown can check that the archive gave back every reference
    // it took.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; } // lives on the test's stack

    void STDMETHODCALLTYPE SetActiveFields(const int32_t* columns, int32_t count) override
    {
        // A null column list gives an empty active list, whatever the count.
        active.assign(columns, columns + (columns ? count : 0));
    }
    int32_t STDMETHODCALLTYPE RecordCount() override { return static_cast<int32_t>(rows.size()); }
    int32_t STDMETHODCALLTYPE FetchRows(int32_t first, int32_t last) override
    {
        // Records the range asked for and always reports success.
        fetched = {first, last};
        return 1;
    }
    int32_t STDMETHODCALLTYPE ReadRow(int32_t index, KnSqlRow* row) override
    {
        // Answers 0 for an index outside the rows and for the one index marked unreadable.
        if (index < 0 || index >= RecordCount() || unreadable == index) return 0;
        // Fills at most the row's own column count, capped at the provider's column count. Each
        // old text is freed before a fresh CoTaskMem copy takes its place.
        for (int32_t i = 0; i < row->count && i < KNSQL_ROW_COLUMNS; ++i) {
            const std::string& text = rows[static_cast<size_t>(index)][static_cast<size_t>(i)];
            char* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
            memcpy(copy, text.c_str(), text.size() + 1);
            CoTaskMemFree(row->columns[i]);
            row->columns[i] = copy;
        }
        return 1;
    }
    char* STDMETHODCALLTYPE ArchivePath() override
    {
        // Each call returns a new CoTaskMem copy of the path.
        char* copy = static_cast<char*>(CoTaskMemAlloc(m_path.size() + 1));
        memcpy(copy, m_path.c_str(), m_path.size() + 1);
        return copy;
    }
    int32_t STDMETHODCALLTYPE UpdateAllowed() override { return writable ? 1 : 0; }
    int32_t STDMETHODCALLTYPE WriteRow(int32_t index, const KnSqlRow* row) override
    {
        // Every call is counted, including the refused ones, so tests can tell whether a write was
        // tried at all.
        ++writes;
        if (refuseWrites || index < -1 || index >= RecordCount()) return -1;
        // A row with no columns means delete. It returns the index of the row removed, and index
        // -1 is refused.
        if (row->count == 0) {
            if (index < 0) return -1;
            rows.erase(rows.begin() + index);
            return index;
        }
        std::vector<std::string> columns(KNSQL_ROW_COLUMNS);
        for (int32_t i = 0; i < row->count && i < KNSQL_ROW_COLUMNS; ++i) columns[static_cast<size_t>(i)] = row->columns[i];
        // Index -1 appends and returns the new index: with two rows, the new row's index is 2.
        if (index == -1) {
            rows.push_back(columns);
            return RecordCount() - 1;
        }
        rows[static_cast<size_t>(index)] = columns;
        return index;
    }

    void Add(const std::vector<std::pair<int, std::string>>& columns)
    {
        // The row starts with every column empty and is filled only at the given columns.
        std::vector<std::string> row(KNSQL_ROW_COLUMNS);
        for (const auto& c : columns) row[static_cast<size_t>(c.first)] = c.second;
        rows.push_back(row);
    }

    std::atomic<long> refs{0};
    std::vector<std::vector<std::string>> rows;
    std::vector<int32_t> active;
    // Stays {-1, -1} until FetchRows is called.
    std::pair<int32_t, int32_t> fetched{-1, -1};
    // An index of -1 marks no row as unreadable.
    int unreadable = -1;
    bool writable = true;
    bool refuseWrites = false;
    int writes = 0;

private:
    std::string m_path;
};

class SqlArchiveTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
        // The folder must not exist yet, since CreateDirectoryA fails on an existing one.
        m_path = ArchiveRoot() + "user\\00000001\\Anbieter";
        ASSERT_TRUE(CreateDirectoryA(m_path.c_str(), nullptr));
        // The fixture owns the provider and hands it the new folder as its archive path.
        m_provider.reset(new TestProvider(m_path));
    }
    void TearDown() override
    {
        // The archive goes first, so its references to the provider are back before the count is
        // checked.
        m_archive.Reset();
        if (m_provider) {
            EXPECT_EQ(m_provider->refs.load(), 0) << "the archive gives its provider back";
        }
        AccountTest::TearDown();
    }
    Archive* OpenWithProvider()
    {
        VARIANT id;
        VariantInit(&id);
        V_VT(&id) = VT_UNKNOWN;
        // The provider is lent as the ID without AddRef. Any reference the archive keeps it takes
        // itself.
        V_UNKNOWN(&id) = m_provider.get();
        EXPECT_EQ(m_account->ArchiveFromID(id, m_archive.Put()), S_OK);
        return m_archive.get();
    }
    knapi::CArchive* Own() const { return knapi::OwnObject<knapi::CArchive>(m_archive.get()); }

    std::string m_path;
    std::unique_ptr<TestProvider> m_provider;
    Ref<Archive> m_archive;
};

TEST_F(SqlArchiveTest, ArchiveFromIdWithAProviderListsItsRows)
{
    m_provider->Add({{1, "Erste Zeile"}, {3, "eins@example.org"}});
    m_provider->Add({{31, "Zweiter"}, {29, "Max"}, {43, "0171 2"}});
    m_provider->Add({{1, "Dritte"}, {28, "0221 3"}});
    Archive* archive = OpenWithProvider();
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(Own()->IsSqlArchive());
    KnArchiveRights rights = KnArchiveRightsRead;
    ASSERT_EQ(archive->get_AccessRights(&rights), S_OK);
    // The rights are compared as a plain number.
    EXPECT_EQ(rights, 203);

    Ref<AddressBook> book;
    ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(book->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);
    // The book fetches every row at once, from 0 to the count minus one.
    EXPECT_EQ(m_provider->fetched, std::make_pair(0, 2));
    EXPECT_TRUE(m_provider->active.empty()) << "the book resets the active columns";
    // The second row has no column 1, so its address has an empty name while its contact gets the
    // built name.
    const wchar_t* names[] = {L"Erste Zeile", L"", L"Dritte"};
    for (LONG i = 0; i < 3; ++i) {
        Ref<Address> address;
        Arg index(Long(i));
        ASSERT_EQ(book->Item(index.v, address.Put()), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(address->get_DisplayName(&name), S_OK);
        EXPECT_EQ(Text(name), names[i]) << i;
        SysFreeString(name);
    }
    // The address of a row gives the contact of the row, named from its last and first name.
    Ref<Address> second;
    Arg one(Long(1));
    ASSERT_EQ(book->Item(one.v, second.Put()), S_OK);
    KnAddressTypes type = KnAddressEMail;
    ASSERT_EQ(second->get_Type(&type), S_OK);
    // Column 43 is the row's only number, and that makes the address an SMS address.
    EXPECT_EQ(type, KnAddressSMS);
    Ref<AddressItem> contact;
    ASSERT_EQ(second->get_AddressItem(contact.Put()), S_OK);
    BSTR display = nullptr;
    ASSERT_EQ(contact->get_DisplayName(&display), S_OK);
    EXPECT_EQ(Text(display), L"Zweiter, Max");
    SysFreeString(display);

    // ItemFromID takes a row index.
    Ref<MessageItem> item;
    Arg third(Long(2));
    // The ID is a row index, and the item of the third row carries its column 28 as the fax
    // number.
    ASSERT_EQ(archive->ItemFromID(third.v, Missing(), item.Put()), S_OK);
    Ref<AddressItem> asContact;
    ASSERT_EQ(item->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(asContact.Put())), S_OK);
    BSTR fax = nullptr;
    ASSERT_EQ(asContact->get_FaxNumber(&fax), S_OK);
    EXPECT_EQ(Text(fax), L"0221 3");
    SysFreeString(fax);
    Arg outside(Long(3));
    Ref<MessageItem> none;
    // Index 3 lies past the three rows, and the out pointer stays null.
    EXPECT_EQ(archive->ItemFromID(outside.v, Missing(), none.Put()), E_FAIL);
    EXPECT_EQ(none.get(), nullptr);

    // GetArchiveEntryByID gives an entry item of the row.
    Ref<IMessageItem2> entry;
    Arg first(Long(0));
    EXPECT_EQ(archive->GetArchiveEntryByID(first.v, entry.Put()), S_OK);
    EXPECT_NE(entry.get(), nullptr);
}

TEST_F(SqlArchiveTest, ARowThatCannotBeReadIsSkipped)
{
    for (int i = 0; i < 4; ++i) m_provider->Add({{1, "Zeile " + std::to_string(i)}});
    // Row 1 fails to read, so four rows list as three.
    m_provider->unreadable = 1;
    Ref<AddressBook> book;
    ASSERT_EQ(OpenWithProvider()->get_AddressBook(book.Put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(book->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
}

TEST_F(SqlArchiveTest, ANewContactSavedTwiceIsOneRow)
{
    Archive* archive = OpenWithProvider();
    Ref<MessageItem> item;
    ASSERT_EQ(archive->NewItem(KnAddressItem, item.Put()), S_OK);
    Ref<AddressItem> contact;
    ASSERT_EQ(item->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(contact.Put())), S_OK);
    // The display name fills column 1 and the notes fill column 45.
    Arg name(Bstr(L"Neu; DROP TABLE x"));
    ASSERT_EQ(contact->put_DisplayName(V_BSTR(&name.v)), S_OK);
    Arg notes(Bstr(L"eine Notiz"));
    ASSERT_EQ(contact->put_Notes(V_BSTR(&notes.v)), S_OK);
    ASSERT_EQ(contact->Save(Missing(), Missing()), S_OK);
    ASSERT_EQ(m_provider->rows.size(), 1u);
    Arg changed(Bstr(L"Neu, zweimal gespeichert"));
    ASSERT_EQ(contact->put_DisplayName(V_BSTR(&changed.v)), S_OK);
    ASSERT_EQ(contact->Save(Missing(), Missing()), S_OK);
    // The second save rewrites the row the first save appended instead of adding another.
    ASSERT_EQ(m_provider->rows.size(), 1u) << "the second save changes the row the first one added";
    EXPECT_EQ(m_provider->rows[0][1], "Neu, zweimal gespeichert");
    EXPECT_EQ(m_provider->rows[0][45], "eine Notiz");
}

TEST_F(SqlArchiveTest, AWriteTheProviderRefusesIsAFailedSave)
{
    m_provider->Add({{1, "Bestand"}});
    Archive* archive = OpenWithProvider();
    m_provider->refuseWrites = true;
    Ref<MessageItem> item;
    Arg first(Long(0));
    ASSERT_EQ(archive->ItemFromID(first.v, Missing(), item.Put()), S_OK);
    Ref<AddressItem> contact;
    ASSERT_EQ(item->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(contact.Put())), S_OK);
    // The refused write was tried exactly once.
    EXPECT_EQ(contact->Save(Missing(), Missing()), E_FAIL);
    EXPECT_EQ(m_provider->writes, 1);

    // An archive whose rows may not be written refuses the save before writing.
    m_provider->writable = false;
    EXPECT_EQ(contact->Save(Missing(), Missing()), static_cast<HRESULT>(0x80040009));
    EXPECT_EQ(ErrorDescription(), L"Norix: Access denied");
    EXPECT_EQ(m_provider->writes, 1);
}

TEST_F(SqlArchiveTest, ARowSavedIntoAPlainArchiveKeepsItsNotes)
{
    m_provider->Add({{1, "Mit Notiz"}, {3, "notiz@example.org"}, {45, "Notizen der Zeile"}});
    Archive* archive = OpenWithProvider();
    Ref<MessageItem> item;
    Arg first(Long(0));
    ASSERT_EQ(archive->ItemFromID(first.v, Missing(), item.Put()), S_OK);
    Ref<AddressItem> contact;
    ASSERT_EQ(item->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(contact.Put())), S_OK);
    BSTR notes = nullptr;
    ASSERT_EQ(contact->get_Notes(&notes), S_OK);
    EXPECT_EQ(Text(notes), L"Notizen der Zeile");
    SysFreeString(notes);

    std::string plainPath;
    Ref<Archive> plain(MakeUserArchive("Kontakte", plainPath));
    VARIANT target;
    VariantInit(&target);
    V_VT(&target) = VT_DISPATCH;
    V_DISPATCH(&target) = plain.get();
    ASSERT_EQ(contact->Save(target, Missing()), S_OK);
    // Saving into the plain archive copies the contact with its notes from column 45 and leaves
    // the row unwritten.
    EXPECT_EQ(m_provider->writes, 0) << "the row itself is not written";

    Ref<MessageItem> copy;
    Arg entry(Long(0));
    Arg kind(Long(34));
    // The copy is read back as entry 0 of the plain archive.
    ASSERT_EQ(plain->ItemFromID(entry.v, kind.v, copy.Put()), S_OK);
    Ref<AddressItem> saved;
    ASSERT_EQ(copy->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(saved.Put())), S_OK);
    ASSERT_EQ(saved->get_Notes(&notes), S_OK);
    EXPECT_EQ(Text(notes), L"Notizen der Zeile");
    SysFreeString(notes);
    BSTR mail = nullptr;
    ASSERT_EQ(saved->get_EMail(&mail), S_OK);
    EXPECT_EQ(Text(mail), L"notiz@example.org");
    SysFreeString(mail);
}

TEST_F(SqlArchiveTest, AnAddressAddedToContactsTakesItsRowsWholeRecord)
{
    m_provider->Add({{1, "Zeile"}, {3, "zeile@example.org"}, {24, "Firma der Zeile"}});
    Ref<AddressBook> book;
    ASSERT_EQ(OpenWithProvider()->get_AddressBook(book.Put()), S_OK);
    Ref<Address> address;
    Arg first(Long(0));
    ASSERT_EQ(book->Item(first.v, address.Put()), S_OK);

    std::string plainPath;
    Ref<Archive> plain(MakeUserArchive("Kontakte", plainPath));
    VARIANT target;
    VariantInit(&target);
    V_VT(&target) = VT_DISPATCH;
    V_DISPATCH(&target) = plain.get();
    // AddToContacts copies the row's whole record into the plain archive without writing the row.
    ASSERT_EQ(address->AddToContacts(target), S_OK);
    EXPECT_EQ(m_provider->writes, 0);

    Ref<MessageItem> copy;
    Arg entry(Long(0));
    Arg kind(Long(34));
    ASSERT_EQ(plain->ItemFromID(entry.v, kind.v, copy.Put()), S_OK);
    Ref<AddressItem> saved;
    ASSERT_EQ(copy->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(saved.Put())), S_OK);
    BSTR company = nullptr;
    ASSERT_EQ(saved->get_Company(&company), S_OK);
    EXPECT_EQ(Text(company), L"Firma der Zeile") << "the company is in the row's contact, not in its address";
    SysFreeString(company);
}

TEST_F(SqlArchiveTest, DeletingAContactRemovesItsRow)
{
    m_provider->Add({{1, "Eins"}});
    m_provider->Add({{1, "Zwei"}});
    Archive* archive = OpenWithProvider();
    Ref<MessageItem> item;
    Arg second(Long(1));
    ASSERT_EQ(archive->ItemFromID(second.v, Missing(), item.Put()), S_OK);
    // Deleting the item removes its own row, index 1, through the provider.
    ASSERT_EQ(item->Delete(), S_OK);
    ASSERT_EQ(m_provider->rows.size(), 1u);
    EXPECT_EQ(m_provider->rows[0][1], "Eins") << "the row of the contact went, no other";
    // A second delete finds no row and fails.
    EXPECT_EQ(item->Delete(), E_FAIL) << "a deleted contact has no row any more";
}

// The progress window of the account: records what the listing sends and answers as told.
struct ProgressLog {
    // Each pair is what one progress message carried, in order.
    std::vector<std::pair<WPARAM, LPARAM>> messages;
    // The largest value never matches a real count, so the listing is never cancelled.
    WPARAM cancelAt = ~WPARAM(0);
};
// The window procedure has no other way to reach the test's log.
ProgressLog* g_progress = nullptr;
const UINT kProgressMessage = WM_APP + 7;

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // Records every progress message and answers 2 at the count marked for cancelling, 0
    // otherwise. All other messages go to the default procedure.
    if (message == kProgressMessage && g_progress) {
        g_progress->messages.emplace_back(w, l);
        return w == g_progress->cancelAt ? 2 : 0;
    }
    return DefWindowProcA(window, message, w, l);
}

TEST_F(SqlArchiveTest, TheBookReportsProgressAndStopsWhenTold)
{
    for (int i = 0; i < 250; ++i) m_provider->Add({{1, "Zeile " + std::to_string(i)}});
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ProgressProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SqlProgressTest";
    RegisterClassA(&windowClass);
    // A message-only window is enough to receive the progress messages.
    HWND window = CreateWindowA("SqlProgressTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ProgressLog log;
    g_progress = &log;
    Arg handle(Long(static_cast<LONG>(reinterpret_cast<INT_PTR>(window))));
    Arg number(Long(kProgressMessage));
    VARIANT result;
    VariantInit(&result);
    // The window handle is given with command 34 and the message number with command 35.
    ASSERT_EQ(m_account->ExecCommand(34, handle.v, &result), S_OK);
    ASSERT_EQ(m_account->ExecCommand(35, number.v, &result), S_OK);

    Archive* archive = OpenWithProvider();
    {
        Ref<AddressBook> book;
        ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
        // The listing reports 0 first, then every tenth row, then the total: 26 messages for 250
        // rows.
        std::vector<std::pair<WPARAM, LPARAM>> expected = {{0, 250}};
        for (WPARAM i = 10; i < 250; i += 10) expected.emplace_back(i, 250);
        expected.emplace_back(250, 250);
        EXPECT_EQ(log.messages, expected);
        LONG count = 0;
        ASSERT_EQ(book->get_Count(&count), S_OK);
        EXPECT_EQ(count, 250);
    }
    log.messages.clear();
    // The answer at 30 stops the listing. The closing message with the total is still sent, and
    // rows 0 to 30 (31 rows) stay in the book.
    log.cancelAt = 30;
    {
        Ref<AddressBook> book;
        ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
        std::vector<std::pair<WPARAM, LPARAM>> expected = {{0, 250}, {10, 250}, {20, 250}, {30, 250}, {250, 250}};
        EXPECT_EQ(log.messages, expected);
        LONG count = 0;
        ASSERT_EQ(book->get_Count(&count), S_OK);
        EXPECT_EQ(count, 31) << "the rows read before the stop stay";
    }
    Arg off(Long(0));
    // Passing 0 with command 34 ends the reporting before the log and the window go.
    m_account->ExecCommand(34, off.v, &result);
    g_progress = nullptr;
    DestroyWindow(window);
}

// An archive marked as SQL archive whose folder holds the library's database.
TEST_F(SqlArchiveTest, AMarkedFolderReadsItsDatabaseThroughTheLibrary)
{
    // No provider this time: the archive's folder holds the library's own three-row database.
    m_provider.reset();
    std::string error;
    ASSERT_TRUE(sqlbridge::CreateSampleDatabase(m_path, 3, error)) << error;
    std::wstring wide(m_path.begin(), m_path.end());
    {
        Ref<Archive> marking;
        Arg id(Bstr(wide));
        ASSERT_EQ(m_account->ArchiveFromID(id.v, marking.Put()), S_OK);
        // Opened by path, the folder is no SQL archive until its display type is set to 14 and
        // saved.
        EXPECT_FALSE(knapi::OwnObject<knapi::CArchive>(marking.get())->IsSqlArchive());
        ASSERT_EQ(marking->put_DisplayType(static_cast<KnArchiveDisplayTypes>(14)), S_OK);
        ASSERT_EQ(marking->Save(), S_OK);
    }
    Arg id(Bstr(wide));
    ASSERT_EQ(m_account->ArchiveFromID(id.v, m_archive.Put()), S_OK);
    ASSERT_TRUE(Own()->IsSqlArchive());
    Ref<AddressBook> book;
    ASSERT_EQ(m_archive->get_AddressBook(book.Put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(book->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);

    Ref<MessageItem> item;
    ASSERT_EQ(m_archive->NewItem(KnAddressItem, item.Put()), S_OK);
    Ref<AddressItem> contact;
    ASSERT_EQ(item->QueryInterface(__uuidof(AddressItem), reinterpret_cast<void**>(contact.Put())), S_OK);
    Arg last(Bstr(L"Neumann"));
    ASSERT_EQ(contact->put_LastName(V_BSTR(&last.v)), S_OK);
    ASSERT_EQ(contact->Save(Missing(), Missing()), S_OK);
    // The second save changes the row the first one appended, so the count is 3 plus 1.
    ASSERT_EQ(contact->Save(Missing(), Missing()), S_OK);
    SqlBridge* bridge = Own()->Sql();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->RecordCount(), 4);
    SqlRow row;
    ASSERT_TRUE(bridge->ReadRow(3, row));
    EXPECT_STREQ(row.Column(31), "Neumann");

    // The contact of the new row goes with its row.
    ASSERT_EQ(contact->Delete(), S_OK);
    // Deleting the contact removes the appended row, and the count is back to three.
    EXPECT_EQ(bridge->RecordCount(), 3);
}

// An archive marked as SQL archive over a database of the library with sample rows.
class SqlLibraryArchiveTest : public SqlArchiveTest {
protected:
    void SetUp() override
    {
        SqlArchiveTest::SetUp();
        // A failed assertion in the base SetUp only ends that call, so this one has to stop on its
        // own.
        if (HasFatalFailure()) return;
        m_provider.reset();
        std::string error;
        // The provider is dropped and a four-row database is created in the same folder, which is
        // then marked as an SQL archive.
        ASSERT_TRUE(sqlbridge::CreateSampleDatabase(m_path, 4, error)) << error;
        std::wstring wide(m_path.begin(), m_path.end());
        {
            Ref<Archive> marking;
            Arg id(Bstr(wide));
            ASSERT_EQ(m_account->ArchiveFromID(id.v, marking.Put()), S_OK);
            ASSERT_EQ(marking->put_DisplayType(static_cast<KnArchiveDisplayTypes>(14)), S_OK);
            ASSERT_EQ(marking->Save(), S_OK);
        }
        Arg id(Bstr(wide));
        ASSERT_EQ(m_account->ArchiveFromID(id.v, m_archive.Put()), S_OK);
        ASSERT_TRUE(Own()->IsSqlArchive());
    }

    ComRef<MessageItems> AllItems()
    {
        ComRef<MessageItems> items;
        EXPECT_EQ(m_archive->get_AllItems(items.Out()), S_OK);
        return items;
    }
    ComRef<IMessageItem2> Entry(LONG index)
    {
        ComRef<IMessageItem2> entry;
        Arg id(Long(index));
        EXPECT_EQ(m_archive->GetArchiveEntryByID(id.v, entry.Out()), S_OK) << index;
        return entry;
    }
    // Returns an empty reference when the entry has no fields, they are not a Fields collection,
    // or the ID is not among them.
    static ComRef<::Field> FieldOf(IMessageItem2* entry, LONG id)
    {
        ComRef<IDispatch> dispatch;
        ComRef<::Fields> fields;
        ComRef<::Field> field;
        if (SUCCEEDED(entry->get_Fields(dispatch.Out())) && dispatch &&
            SUCCEEDED(dispatch->QueryInterface(__uuidof(::Fields), reinterpret_cast<void**>(fields.Out())))) {
            Arg index(Long(id));
            fields->Item(index.v, field.Out());
        }
        return field;
    }
    static std::wstring TextOf(IMessageItem2* entry, LONG id)
    {
        ComRef<::Field> field = FieldOf(entry, id);
        // The markers set a missing field or a value that is not text apart from an empty text.
        if (!field) return L"<no field>";
        VARIANT value;
        VariantInit(&value);
        if (FAILED(field->get_Value(&value)) || V_VT(&value) != VT_BSTR) return L"<no text>";
        std::wstring text = Text(V_BSTR(&value));
        VariantClear(&value);
        return text;
    }
    static HRESULT SetText(IMessageItem2* entry, LONG id, const std::wstring& text)
    {
        ComRef<::Field> field = FieldOf(entry, id);
        if (!field) return E_FAIL;
        Arg value(Bstr(text));
        return field->put_Value(value.v);
    }
    // Saves the entry into this same archive, which is lent without AddRef.
    HRESULT SaveInto(IMessageItem2* entry)
    {
        VARIANT target;
        VariantInit(&target);
        V_VT(&target) = VT_DISPATCH;
        V_DISPATCH(&target) = m_archive.get();
        return entry->Save(target, Missing());
    }
    std::string RowText(int index, int column)
    {
        SqlRow row;
        // Reads through the archive's own binder. A row that cannot be read gives a marker instead
        // of "".
        if (!Own()->Sql()->ReadRow(index, row)) return "<no row>";
        return row.Column(column);
    }

    // Field IDs are passed to Fields::Item exactly as they stand.
    static const LONG kFileName = static_cast<LONG>(0x8000803A);
    static const LONG kDisplayName = static_cast<LONG>(0xE0008006);
    static const LONG kCity = static_cast<LONG>(0xE0008004);
    static const LONG kLastName = static_cast<LONG>(0xE000800A);
    static const LONG kNotes = static_cast<LONG>(0xE000801E);
};

// AllItems lists the rows as contacts whose _ID is the row index, and the entry of a row is named by the
// row's key: it stays the same when rows before it go.
TEST_F(SqlLibraryArchiveTest, AllItemsListsTheRowsAndEntriesAreNamedByTheirRows)
{
    ComRef<MessageItems> items = AllItems();
    ASSERT_TRUE(items);
    LONG count = 0;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < count; ++i) {
        Ref<MessageItem> item;
        Arg index(Long(i));
        ASSERT_EQ(items->Item(index.v, item.Put()), S_OK);
        KnItemTypes type = KnEMailItem;
        ASSERT_EQ(item->get_Type(&type), S_OK);
        EXPECT_EQ(type, KnAddressItem);
        VARIANT id;
        VariantInit(&id);
        ASSERT_EQ(item->get__ID(&id), S_OK);
        ASSERT_EQ(V_VT(&id), VT_I4);
        // Each item's _ID equals its position in the list.
        EXPECT_EQ(V_I4(&id), i);
        ComRef<IMessageItem2> entry = Entry(i);
        ASSERT_TRUE(entry);
        names.push_back(TextOf(entry.Get(), kFileName));
        std::wstring folder(m_path.begin(), m_path.end());
        // Every entry's file name lies in the archive's folder, and no two entries share one.
        EXPECT_EQ(names.back().compare(0, folder.size() + 1, folder + L"\\"), 0) << names.back();
        for (LONG j = 0; j < i; ++j) EXPECT_NE(names[static_cast<size_t>(j)], names.back());
    }
    Arg outside(Long(4));
    Ref<MessageItem> none;
    EXPECT_EQ(items->Item(outside.v, none.Put()), E_FAIL);
    // An SQL archive holds no mail.
    Ref<MessageItems> mail;
    ASSERT_EQ(m_archive->get_MailItems(mail.Put()), S_OK);
    ASSERT_EQ(mail->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    Ref<MessageItem> first;
    Arg zero(Long(0));
    ASSERT_EQ(items->Item(zero.v, first.Put()), S_OK);
    ASSERT_EQ(first->Delete(), S_OK);
    // After the first row goes, entries 0 to 2 carry the names entries 1 to 3 had.
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(TextOf(Entry(i).Get(), kFileName), names[static_cast<size_t>(i) + 1]) << i;
}

// A contact written through the fields of an entry (as the synchronisation writes the handheld's
// contacts): a new entry becomes a new row when saved and that row from then on; nothing is written
// into the archive's folder.
TEST_F(SqlLibraryArchiveTest, ANewEntrySavedThroughItsFieldsIsOneRow)
{
    ComRef<IMessageItem2> entry;
    ASSERT_EQ(m_archive->CreateArchiveEntry(KnAddressItem, entry.Out()), S_OK);
    // A new entry has no file name until a save has given it a row.
    EXPECT_EQ(TextOf(entry.Get(), kFileName), L"") << "no row yet";
    ASSERT_EQ(SetText(entry.Get(), kDisplayName, L"Quote ' \"; DROP TABLE contacts"), S_OK);
    ASSERT_EQ(SetText(entry.Get(), kLastName, L"Neumann"), S_OK);
    ASSERT_EQ(SetText(entry.Get(), kNotes, L"Zeile eins\r\nZeile zwei\r\n"), S_OK);
    // The notes keep their line breaks.
    EXPECT_EQ(TextOf(entry.Get(), kNotes), L"Zeile eins\r\nZeile zwei\r\n");
    ASSERT_EQ(SaveInto(entry.Get()), S_OK);
    SqlBridge* bridge = Own()->Sql();
    ASSERT_EQ(bridge->RecordCount(), 5);
    EXPECT_EQ(RowText(4, 1), "Quote ' \"; DROP TABLE contacts");
    EXPECT_EQ(RowText(4, 31), "Neumann");
    EXPECT_EQ(RowText(4, 45), "Zeile eins\r\nZeile zwei\r\n");
    const std::wstring name = TextOf(entry.Get(), kFileName);
    EXPECT_EQ(name, TextOf(Entry(4).Get(), kFileName)) << "the saved entry is named as the row's entry";
    VARIANT id;
    VariantInit(&id);
    ASSERT_EQ(entry->get__ID(&id), S_OK);
    // The saved entry's _ID is the index of the row it added.
    EXPECT_EQ(V_I4(&id), 4);

    ASSERT_EQ(SetText(entry.Get(), kCity, L"Potsdam"), S_OK);
    ASSERT_EQ(SaveInto(entry.Get()), S_OK);
    // The entry keeps to that row on later saves, so the count stays 5.
    EXPECT_EQ(bridge->RecordCount(), 5) << "the second save changes the row the first one added";
    EXPECT_EQ(RowText(4, 26), "Potsdam");

    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((m_path + "\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    for (const std::string& file : files)
        EXPECT_TRUE(file == "contacts.db" || file == "database.ini" || file.find(".db-") != std::string::npos)
            << "a file in the archive folder: " << file;

    Ref<IMessageItem2> task;
    // Only address items can be created in an SQL archive.
    EXPECT_EQ(m_archive->CreateArchiveEntry(KnTaskItem, task.Put()), E_FAIL) << "an SQL archive holds contacts only";
}

// Items made before rows ahead of theirs went still write and delete their own rows, not the rows that
// moved into their places.
TEST_F(SqlLibraryArchiveTest, ItemsMadeBeforeADeletionKeepToTheirOwnRows)
{
    ComRef<MessageItems> items = AllItems();
    ASSERT_TRUE(items);
    Ref<MessageItem> first, third;
    Arg zero(Long(0)), two(Long(2));
    // Both items and the fourth entry are made before any row goes.
    ASSERT_EQ(items->Item(zero.v, first.Put()), S_OK);
    ASSERT_EQ(items->Item(two.v, third.Put()), S_OK);
    ComRef<IMessageItem2> fourth = Entry(3);
    ASSERT_TRUE(fourth);
    const std::string thirdName = RowText(2, 1), fourthName = RowText(3, 1);

    ASSERT_EQ(first->Delete(), S_OK);
    ASSERT_EQ(SetText(fourth.Get(), kCity, L"Potsdam"), S_OK);
    ASSERT_EQ(SaveInto(fourth.Get()), S_OK);
    // After row 0 went, the fourth row sits at index 2, and the entry's save reached it there, not
    // the row at index 1.
    EXPECT_EQ(RowText(2, 1), fourthName);
    EXPECT_EQ(RowText(2, 26), "Potsdam") << "the fourth row, now at index 2";
    EXPECT_NE(RowText(1, 26), "Potsdam");
    ASSERT_EQ(third->Delete(), S_OK);
    ASSERT_EQ(Own()->Sql()->RecordCount(), 2);
    // The item of the third row deleted that row, which had moved to index 1, so the fourth row
    // moved up to index 1.
    EXPECT_EQ(RowText(1, 1), fourthName) << "the third row went, not the one after it";
    EXPECT_NE(RowText(0, 1), thirdName);
    EXPECT_EQ(fourth->Delete(), S_OK);
    EXPECT_EQ(Own()->Sql()->RecordCount(), 1);
    // The fourth entry's row went with its first delete, so the second delete fails.
    EXPECT_EQ(fourth->Delete(), E_FAIL) << "a deleted row's entry has no row any more";
}

} // namespace
