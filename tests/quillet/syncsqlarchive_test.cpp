// Whole runs with an SQL address archive as the contacts archive: the handheld's contacts become rows of
// the archive's database, its rows become contacts of the handheld, and the next run finds nothing to
// exchange. The database file is read back with Python's sqlite3 (sqlrows.py), apart from the library
// the runs write through.
#include "syncrun_fixture.h"

#include "common/runtool.h"

#include <map>

namespace {

using namespace syncrun;

using Row = std::map<std::string, std::string>;

// Keeps each code unit below 256 as one char and turns every other one into '?', so only Latin-1
// text survives unchanged.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c < 256 ? c : '?');
    return s;
}

// Goes through unsigned char so bytes 0x80 to 0xFF become code points 128 to 255 rather than
// negative values; for Latin-1 text this undoes Narrow, e.g. "K\xf6ln" becomes the four-character
// wide "Köln".
std::wstring Widen(const std::string& s)
{
    std::wstring w;
    for (char c : s) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
}

// UTF-8 (as sqlrows.py writes) to ANSI Latin-1 texts like the rest of this test.
std::string Latin1(const std::string& utf8)
{
    // Passing -1 as the length makes the count include the terminator; the count is 0 when the
    // text cannot be converted.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    // Keeps at least one character, so &wide[0] is valid even when the measuring call returned 0.
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
    // Cuts the string at the first L'\0', dropping the terminator the conversion wrote.
    wide.resize(wcslen(wide.c_str()));
    return Narrow(wide);
}

// Undoes the escapes of rows.txt, where tab and newline separate cells and rows: "\t", "\r" and
// "\n" become those characters, any other escaped character stands for itself (so "\\\\" gives one
// backslash), and a backslash at the very end is kept as it is.
std::string Unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

// The contacts of a handheld as the test names them: FileAs and the texts it compares.
struct DeviceContact {
    // An empty text means AddDeviceContact sets no field for it.
    std::string fileAs, first, last, email, city, mobile, sms, notes;
};

class SyncSqlArchiveTest : public SyncRunTest {
protected:
    // The tool builds an SQL archive whose folder is the first line of its output; the first test
    // expects three rows in it before any run.
    void SetUp() override
    {
        SyncRunTest::SetUp();
        // Stops here when the base fixture skipped or failed, so nothing below runs without a
        // handheld and folder.
        if (IsSkipped() || HasFatalFailure()) return;
        m_script = Env("QUILLET_SQLROWS");
        if (m_script.empty()) GTEST_SKIP() << "QUILLET_SQLROWS names sqlrows.py (CTest sets it)";
        const testsupport::ToolRun made = testsupport::RunTool("\"" + servertest::ExeFolder() + "kserver.exe\" addsqlarchive \"" +
                                                               m_folder.Path() + "\\share\" alice Kunden 3");
        ASSERT_EQ(0, made.exitCode) << made.output;
        // Cuts the output at the first CR or LF, so only that first line is kept.
        m_archiveFolder = made.output.substr(0, made.output.find_first_of("\r\n"));
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((m_archiveFolder + "\\contacts.db").c_str())) << made.output;

        // The contacts group holds the SQL archive alone, by its ID as the settings keep it; the other
        // kinds stay off.
        LogOnAlice();
        if (HasFatalFailure()) return;
        CString id;
        {
            ComVariant folder;
            ComVariant::Text(folder, m_archiveFolder.c_str());
            ComRef<Archive> archive;
            // The archive is looked up by its folder path, and its ID is what the settings store.
            ASSERT_EQ(S_OK, m_account->ArchiveFromID(folder.v, archive.Out()));
            id = ArchiveID(archive.Get());
        }
        m_account.Reset();
        ASSERT_FALSE(id.IsEmpty());
        servertest::EmptyGroups();
        // The groups were emptied just before, so this entry is the only one in the addresses
        // group.
        ArchiveEntry* entry = AddEntry(ArchiveGroups::Addresses, id);
        entry->SyncType = 1;
        entry->IsActive = true;
        entry->IsDefault = true;
        entry->IsNoDelete = true;
        ArchiveGroups::Addresses.IsGroupActive = true;
        // Switches on every type of the addresses group, not just one.
        for (bool& active : ArchiveGroups::Addresses.IsTypeActive) active = true;
        for (ArchiveGroup* group : {&Mail, &Jobs, &Tasks, &Dates}) group->IsGroupActive = false;
        SaveArchiveSettings();
        servertest::EmptyGroups();
    }

    // Builds a new contact that has only the non-empty texts as fields and saves it on the
    // handheld; a failed save ends only this helper.
    void AddDeviceContact(const DeviceContact& c)
    {
        handheld::Item item = handheld::Item::New(handheld::ItemKind::contact);
        const std::pair<const wchar_t*, const std::string*> texts[] = {
            {L"FileAs", &c.fileAs}, {L"FirstName", &c.first}, {L"LastName", &c.last},
            {L"Email1Address", &c.email}, {L"BusinessAddressCity", &c.city},
            {L"MobileTelephoneNumber", &c.mobile}, {L"PagerNumber", &c.sms}, {L"Body", &c.notes}};
        for (const auto& t : texts)
            if (!t.second->empty()) item.fields.SetText(t.first, Widen(*t.second));
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(item));
    }
    // Reads every contact back and keys it by FileAs, so two contacts with the same FileAs leave
    // only the one read last; characters beyond Latin-1 come back as '?'.
    std::map<std::string, DeviceContact> DeviceContacts()
    {
        std::vector<handheld::Item> items;
        EXPECT_EQ(handheld::Status::ok, handheld::PimStore(m_device).ReadAll(handheld::ItemKind::contact, &items));
        std::map<std::string, DeviceContact> found;
        for (const auto& i : items) {
            auto t = [&](const wchar_t* n) { return Narrow(i.fields.Text(n)); };
            DeviceContact c{t(L"FileAs"), t(L"FirstName"), t(L"LastName"), t(L"Email1Address"),
                            t(L"BusinessAddressCity"), t(L"MobileTelephoneNumber"), t(L"PagerNumber"), t(L"Body")};
            found[c.fileAs] = c;
        }
        return found;
    }

    // The handheld's contact of that FileAs, changed by `change`, or deleted without one.
    template <class Change>
    void ChangeDeviceContact(const std::string& fileAs, Change change)
    {
        std::vector<handheld::Item> items;
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).ReadAll(handheld::ItemKind::contact, &items));
        for (auto& item : items) {
            if (Narrow(item.fields.Text(L"FileAs")) != fileAs) continue;
            // Only the first contact with a matching FileAs is passed to change; any later ones
            // are left alone.
            change(item);
            return;
        }
        // Reached only when no contact matched.
        FAIL() << "no contact " << fileAs << " on the handheld";
    }
    void DeleteDeviceContact(const std::string& fileAs)
    {
        ChangeDeviceContact(fileAs, [&](handheld::Item& item) {
            // Deletes by the item's oid, which ReadAll filled in.
            ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Delete(item.oid));
        });
    }
    void SetDeviceCity(const std::string& fileAs, const std::string& city)
    {
        // Changes only the city; the item is saved back with every other field as it was read.
        ChangeDeviceContact(fileAs, [&](handheld::Item& item) {
            item.fields.SetText(L"BusinessAddressCity", Widen(city));
            ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(item));
        });
    }

    // The database's rows, by display name, as Python's sqlite3 reads the file.
    std::map<std::string, Row> DatabaseRows()
    {
        // Works only under Wine: it needs the two Wine path functions from kernel32, one to give
        // Python Unix paths and one to find /usr/bin/python3. If either is missing, or Python
        // cannot start, it records a failure and returns an empty map.
        std::map<std::string, Row> rows;
        using ToUnix = char*(CDECL*)(LPCWSTR);
        using ToDos = WCHAR*(CDECL*)(const char*);
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        auto toUnix = reinterpret_cast<ToUnix>(GetProcAddress(kernel, "wine_get_unix_file_name"));
        auto toDos = reinterpret_cast<ToDos>(GetProcAddress(kernel, "wine_get_dos_file_name"));
        if (!toUnix || !toDos) {
            ADD_FAILURE() << "not under Wine";
            return rows;
        }
        auto unixPath = [&](const std::string& path) {
            char* name = toUnix(Widen(path).c_str());
            std::string text = name ? name : "";
            // The name Wine returns is freed on the process heap, and a null result gives an empty
            // path.
            if (name) HeapFree(GetProcessHeap(), 0, name);
            return text;
        };
        const std::string output = m_folder.Path() + "\\rows.txt";
        // Removes the output of an earlier call, so the poll below cannot read stale rows.
        DeleteFileA(output.c_str());
        WCHAR* python = toDos("/usr/bin/python3");
        if (!python) {
            ADD_FAILURE() << "no /usr/bin/python3";
            return rows;
        }
        std::wstring program = python;
        HeapFree(GetProcessHeap(), 0, python);
        std::wstring command = L"\"" + program + L"\" \"" + Widen(m_script) + L"\" \"" +
                               Widen(unixPath(m_archiveFolder + "\\contacts.db")) + L"\" \"" +
                               Widen(unixPath(output)) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write to the command line, which is why it gets &command[0] from a
        // modifiable string rather than c_str().
        if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            ADD_FAILURE() << "cannot start python3: " << GetLastError();
            return rows;
        }
        Win32Handle processHandle(process.hProcess), threadHandle(process.hThread);
        // The script puts its whole output in place at once.
        std::string text;
        // Polls for at most 300 tries, 100 ms apart, which is about 30 seconds. It stops at the
        // first read that returns text and does not wait for the process to end.
        for (int i = 0; i < 300 && text.empty(); i++) {
            if (GetFileAttributesA(output.c_str()) != INVALID_FILE_ATTRIBUTES) text = ReadAll(output);
            if (text.empty()) Sleep(100);
        }
        EXPECT_FALSE(text.empty()) << "sqlrows.py wrote nothing";
        size_t at = 0;
        // A final newline moves at past the end and ends the loop without an empty row; an empty
        // line in the middle still gives a row with no cells, stored under the empty name.
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            Row row;
            size_t start = 0;
            // Using <= visits the cell after a trailing tab. Cells without '=' are skipped, and
            // the split is at the first '=', so values may themselves hold '='.
            while (start <= line.size()) {
                size_t tab = line.find('\t', start);
                if (tab == std::string::npos) tab = line.size();
                const std::string cell = line.substr(start, tab - start);
                const size_t equals = cell.find('=');
                // The value is unescaped first and then turned from UTF-8 into Latin-1, so it
                // compares with the test's ANSI strings.
                if (equals != std::string::npos) row[cell.substr(0, equals)] = Latin1(Unescaped(cell.substr(equals + 1)));
                start = tab + 1;
            }
            // Rows that share a display_name collapse into the one read last.
            rows[row["display_name"]] = row;
        }
        return rows;
    }

    // Path of sqlrows.py, taken from QUILLET_SQLROWS.
    std::string m_script;
    // Folder holding the archive's contacts.db.
    std::string m_archiveFolder;
};

// Mobile and SMS share one number, and the notes carry CRLF, so "\r\n" must survive both the sync
// and the escaping in rows.txt.
const DeviceContact kPaul = {"Paul Nowak", "Paul", "Nowak", "paul@example.org", "Stettin", "+48 600 100200",
                             "+48 600 100200", "Trifft man im Hafen.\r\nZweite Zeile"};
// The FileAs holds a quote, double quotes, a semicolon and SQL words, and the city has a non-ASCII
// Latin-1 character; its empty texts leave those fields unset.
const DeviceContact kQuotes = {"O'Hara; \"Q\" DROP TABLE contacts", "Quinn", "O'Hara", "q@example.org",
                               "K\xf6ln", "", "", ""};

// Three sample rows and two handheld contacts make five on each side after the first run, and a
// second run must leave both counts at five.
TEST_F(SyncSqlArchiveTest, HandheldContactsBecomeRowsAndRowsReachTheHandheldThenNothingIsLeft)
{
    AddDeviceContact(kPaul);
    AddDeviceContact(kQuotes);
    ASSERT_EQ(3u, DatabaseRows().size()) << "the sample rows";

    EXPECT_TRUE(CompletedRun()) << "the first run shows its summary";
    // The trace must show reading out the addresses finished before putting them to the archive
    // begins.
    EXPECT_TRUE(InOrder(Trace(), {"ReadOutAddresses: start", "ReadOutAddresses: end", "PutAddressesToOrlenta: start",
                                  "PutAddressesToOrlenta: end"}));

    // The handheld's contacts are rows of the database, with their texts as given.
    std::map<std::string, Row> rows = DatabaseRows();
    EXPECT_EQ(5u, rows.size());
    for (const DeviceContact* c : {&kPaul, &kQuotes}) {
        SCOPED_TRACE(c->fileAs);
        ASSERT_TRUE(rows.count(c->fileAs));
        Row& row = rows[c->fileAs];
        EXPECT_EQ(c->first, row["first_name"]);
        EXPECT_EQ(c->last, row["last_name"]);
        EXPECT_EQ(c->email, row["email"]);
        EXPECT_EQ(c->city, row["city"]);
        EXPECT_EQ(c->mobile, row["phone_mobile"]);
        EXPECT_EQ(c->sms, row["sms"]);
        EXPECT_EQ(c->notes, row["notes"]);
    }
    // The database's rows are contacts of the handheld.
    std::map<std::string, DeviceContact> device = DeviceContacts();
    EXPECT_EQ(5u, device.size());
    // The three sample rows are expected on the handheld with the same texts as in the database.
    for (const char* name : {"M\xfcller, Anna", "M\xfcller, Bernd", "M\xfcller, Clara"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(device.count(name));
        const Row& row = rows[name];
        EXPECT_EQ(row.at("first_name"), device[name].first);
        EXPECT_EQ(row.at("last_name"), device[name].last);
        EXPECT_EQ(row.at("email"), device[name].email);
        EXPECT_EQ(row.at("city"), device[name].city);
    }

    QuietRun("the second run");
    EXPECT_EQ(5u, DatabaseRows().size());
    EXPECT_EQ(5u, DeviceContacts().size());
}

// Deletions on the handheld move the rows after them within the run that writes them: every change
// still reaches its own row, and no neighbour is touched.
TEST_F(SyncSqlArchiveTest, HandheldDeletionsAndChangesReachTheirOwnRowsWhileRowsMove)
{
    // Runs the tool again with 8, after which the first run is expected to leave eight contacts on
    // the handheld, including the Müller names changed below.
    const testsupport::ToolRun more = testsupport::RunTool("\"" + servertest::ExeFolder() +
                                                           "kserver.exe\" addsqlarchive \"" + m_folder.Path() +
                                                           "\\share\" alice Kunden 8");
    ASSERT_EQ(0, more.exitCode) << more.output;
    EXPECT_TRUE(CompletedRun());
    ASSERT_EQ(8u, DeviceContacts().size());
    QuietRun("the run after the rows reached the handheld");

    // The first and the third row go, the second, fourth and last change.
    DeleteDeviceContact("M\xfcller, Anna");
    DeleteDeviceContact("M\xfcller, Clara");
    SetDeviceCity("M\xfcller, Bernd", "Bernau");
    SetDeviceCity("M\xfcller, Dieter", "Dessau");
    SetDeviceCity("M\xfcller, Hans", "Halle");
    // Taken after the handheld edits but before the run, so it holds each row's key, city and
    // e-mail as they were before the run writes the changes.
    std::map<std::string, Row> before = DatabaseRows();
    EXPECT_TRUE(CompletedRun());
    EXPECT_EQ(0, ErrorFlag.load()) << Trace();

    std::map<std::string, Row> rows = DatabaseRows();
    // Eight rows less the two deleted leave six.
    EXPECT_EQ(6u, rows.size());
    EXPECT_EQ(0u, rows.count("M\xfcller, Anna"));
    EXPECT_EQ(0u, rows.count("M\xfcller, Clara"));
    const std::map<std::string, std::string> cities = {
        {"M\xfcller, Bernd", "Bernau"}, {"M\xfcller, Dieter", "Dessau"}, {"M\xfcller, Hans", "Halle"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        const auto changed = cities.find(row.first);
        // Rows not in cities must keep the city they had before the run.
        const std::string expected = changed != cities.end() ? changed->second : before[row.first]["city"];
        EXPECT_EQ(expected, row.second.at("city"));
        // Each remaining row keeps its id, so a deletion ahead of a row must not move another
        // row's change or key onto it.
        EXPECT_EQ(before[row.first]["id"], row.second.at("id")) << "each row kept its key";
        EXPECT_EQ(before[row.first]["email"], row.second.at("email"));
    }
    // After the changes are written, a further run must find nothing to exchange and leave six
    // contacts.
    QuietRun("the run after the handheld's changes");
    EXPECT_EQ(6u, DeviceContacts().size());
}

} // namespace
