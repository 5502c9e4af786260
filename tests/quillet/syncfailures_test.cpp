// Runs that break: the server refusing writes in the middle of the write-back, the handheld dropping
// the connection while the desktop receives or sends, and an archive the server cannot list. Each
// broken run must end with its message and lose nothing on either side; the next run must complete
// the work without duplicates, and the run after that must find nothing to do (see quietAfter for the
// one exception). The handheld side is
// read with handheld.exe's listing and the server side through the object library, not through the
// engine's own records.
#include "syncrun_fixture.h"
#include "cradlelink.h"
#include "linksockets.h"
#include "mailstore.h"
#include <tlhelp32.h>
#include "uilib.h"

#include <functional>
#include <map>
#include <memory>

namespace {

using namespace syncrun;
using servertest::BString;

// "kind|key" to the content the test follows: a contact's company, a task's body, an appointment's
// location; mails are known by folder and subject alone. The outbox holds jobs, which these runs
// leave out.
typedef std::multimap<std::string, std::string> ItemSet;

std::string Utf8(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

template <class Getter>
std::string TextOf(Getter get)
{
    BSTR text = nullptr;
    if (FAILED(get(&text))) return std::string();
    std::string out = Utf8(text);
    SysFreeString(text);
    return out;
}

// Line ends at the end of a body, escaped or not, are not content: the handheld trims them.
std::string TrimBody(std::string body)
{
    for (;;) {
        if (body.size() >= 2 && (body.compare(body.size() - 2, 2, "\\r") == 0 || body.compare(body.size() - 2, 2, "\\n") == 0))
            body.resize(body.size() - 2);
        else if (!body.empty() && (body.back() == '\r' || body.back() == '\n'))
            body.pop_back();
        else
            return body;
    }
}

// Every key that occurs more than once.
std::string Duplicates(const ItemSet& items)
{
    std::string out;
    for (auto it = items.begin(); it != items.end(); it = items.upper_bound(it->first))
        if (items.count(it->first) > 1) out += it->first + " (" + std::to_string(items.count(it->first)) + ") ";
    return out;
}

std::string Listing(const ItemSet& items)
{
    std::string out;
    for (const auto& item : items) out += "  " + item.first + " = " + item.second + "\n";
    return out;
}

// The value of a listing line "Name = value", without the quotes of a text.
std::string DumpValue(const std::string& line)
{
    size_t at = line.find(" = ");
    if (at == std::string::npos) return std::string();
    std::string value = line.substr(at + 3);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// The items of a handheld as handheld.exe lists them.
ItemSet ParseDump(const std::string& dump)
{
    ItemSet items;
    enum { none, mail, contacts, tasks, appointments } section = none;
    std::string folder;
    std::map<std::string, std::string> fields;
    bool inItem = false;
    auto flush = [&] {
        if (!inItem) return;
        if (section == contacts) items.emplace("contact|" + fields["LastName"], fields["CompanyName"]);
        if (section == tasks) items.emplace("task|" + fields["Subject"], TrimBody(fields["Body"]));
        if (section == appointments) items.emplace("appointment|" + fields["Subject"], fields["Location"]);
        fields.clear();
        inItem = false;
    };
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        std::string line = dump.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        const std::string text = line.substr(indent);
        if (indent == 0) {
            flush();
            if (text.compare(0, 5, "mail:") == 0) section = mail;
            else if (text.compare(0, 9, "contacts:") == 0) section = contacts;
            else if (text.compare(0, 6, "tasks:") == 0) section = tasks;
            else if (text.compare(0, 13, "appointments:") == 0) section = appointments;
            else section = none;
            continue;
        }
        if (section == mail) {
            if (text.compare(0, 7, "folder ") == 0) {
                size_t open = text.find('"'), close = text.find('"', open + 1);
                folder = text.substr(open + 1, close - open - 1);
            } else if (text.compare(0, 15, "PR_SUBJECT_W = ") == 0 && folder != "Outbox" && folder != "Drafts") {
                items.emplace("mail|" + folder + "|" + DumpValue(text), "");
            }
        } else if (section != none) {
            if (indent == 2) {
                flush();
                inItem = true;
            } else if (indent == 4 && text.find(" = ") != std::string::npos) {
                fields[text.substr(0, text.find(" = "))] = DumpValue(text);
            }
        }
    }
    flush();
    return items;
}

// A program's output, through a file: the session's services would hold a pipe open.
bool RunForOutput(const std::string& commandLine, const std::string& outputPath, std::string* output)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = file;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    const bool started =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi) != 0;
    CloseHandle(file);
    if (!started) return false;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    *output = ReadAll(outputPath);
    return code == 0;
}

class SyncFailureBase : public SyncRunTest {
protected:
    void SetUp() override
    {
        SyncRunTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The test's own logon, for seeding and reading the server apart from the run's.
        LogOnAlice();
        if (HasFatalFailure()) return;
        SwitchOnMailAndTasks();
        // The device program's trace, where the test can see how far the handheld got.
        std::wstring ini;
        ASSERT_EQ(handheld::Status::ok,
                  handheld::FileSystem(m_device).ToHostPath(L"\\Program Files\\Orlenta Quillet\\quillet.ini", &ini));
        const std::string folder(ini.begin(), ini.begin() + ini.find_last_of(L'\\'));
        CreateDirectoryA(folder.substr(0, folder.find_last_of('\\')).c_str(), nullptr);
        CreateDirectoryA(folder.c_str(), nullptr);
        testsupport::WriteAll(std::string(ini.begin(), ini.end()), "5\r\n" + DeviceTracePath() + "\r\n");
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
        m_account.Reset();
        SyncRunTest::TearDown();
    }

    std::string DeviceTracePath() const { return m_folder.Path() + "\\device-trace.txt"; }
    static size_t Count(const std::string& text, const char* mark)
    {
        size_t n = 0;
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) n++;
        return n;
    }


    // The device programs running on the test's handheld.
    std::vector<DWORD> DevicePrograms()
    {
        std::vector<DWORD> found;
        const std::string device = m_folder.Path() + "\\device";
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return found;
        PROCESSENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
            if (!process) continue;
            char path[MAX_PATH] = "";
            DWORD size = sizeof path;
            if (QueryFullProcessImageNameA(process, 0, path, &size) &&
                _strnicmp(path, device.c_str(), device.size()) == 0)
                found.push_back(entry.th32ProcessID);
            CloseHandle(process);
        }
        CloseHandle(snapshot);
        return found;
    }

    // The link of the next run goes through a cradle that lets the handheld go at the mark: the device
    // program reaches the desktop's usual address, where the cradle listens, and the desktop listens
    // on an address of its own behind it.
    std::unique_ptr<CradleLink> ThroughCradle(const char* mark, unsigned count, bool inDesktopTrace,
                                              bool towardDesktop,
                                              CradleLink::Leave leave = CradleLink::Leave::endDevice,
                                              bool atOnce = false)
    {
        SetLinkAddresses("127.0.0.2", "127.0.0.1");
        CradleLink::Setup setup;
        setup.deviceSide = {};
        setup.deviceSide.sin_family = AF_INET;
        setup.deviceSide.sin_port = htons(12345);
        setup.deviceSide.sin_addr.s_addr = inet_addr("127.0.0.1");
        setup.desktopSide = setup.deviceSide;
        setup.desktopSide.sin_addr.s_addr = inet_addr("127.0.0.2");
        setup.watchedFile = inDesktopTrace ? m_folder.Path() + "\\trace.txt" : DeviceTracePath();
        setup.mark = mark;
        setup.count = count;
        setup.towardDesktop = towardDesktop;
        setup.endDevice = [this] { EndDevicePrograms(); };
        setup.leave = leave;
        setup.atOnce = atOnce;
        auto cradle = std::make_unique<CradleLink>(std::move(setup));
        if (!cradle->Listening()) {
            cradle->Stop();
            ADD_FAILURE() << cradle->Error();
            return nullptr;
        }
        return cradle;
    }
    // The runs after it go straight to the desktop again.
    void DirectLink() { SetLinkAddresses(nullptr, nullptr); }
    void SetLinkAddresses(const char* desktop, const char* device)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
        const std::pair<const char*, const char*> values[] = {{"DeviceLinkAddress", desktop},
                                                              {"DevicePeerAddress", device}};
        for (const auto& v : values) {
            if (v.second)
                RegSetValueExA(key, v.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second),
                               static_cast<DWORD>(strlen(v.second) + 1));
            else
                RegDeleteValueA(key, v.first);
        }
        RegCloseKey(key);
    }

    // Ends the device programs of the test's handheld where they stand, as a handheld that leaves its
    // cradle ends its run.
    void EndDevicePrograms()
    {
        using SuspendProcess = LONG(WINAPI*)(HANDLE);
        static const auto suspend = reinterpret_cast<SuspendProcess>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSuspendProcess")));
        for (DWORD id : DevicePrograms()) {
            HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
            if (!process) continue;
            if (suspend) suspend(process);
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }

    // The handheld's outbox takes part as well: its mail is handed to the server as a job, which the
    // server spools for its recipient outside the share. The jobs entry is alice's sent items, as the
    // default archives make it.
    void SwitchOnJobs()
    {
        const std::string groupKey = std::string(kSettingsPath) + "\\Jobs";
        SetNumber(groupKey, "IsGroupActive", 1);
        PickArchive(groupKey + "\\Archive1", KnArchivePersonalOut, 0, false);
    }
    // How often the server has the handheld's outbox mail (the sample data's order to the shop) as a
    // job: waiting or failed in its job list, or spooled for the shop.
    int OutboxMailJobs()
    {
        int jobs = 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_share + "SPOOL\\*.rcp").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (ReadAll(m_share + "SPOOL\\" + found.cFileName).find("orders@shop.example.com") != std::string::npos)
                    jobs++;
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        ComRef<MessageItems> list;
        long count = 0;
        if (SUCCEEDED(m_account->get_Jobs(list.Out())) && list && SUCCEEDED(list->get_Count(&count))) {
            for (long i = 0; i < count; i++) {
                ComVariant index;
                ComVariant::Long(index, i);
                ComRef<MessageItem> item;
                if (SUCCEEDED(list->Item(index.v, item.Out())) && item &&
                    TextOf([&](BSTR* t) { return item->get_Subject(t); }) == "Order confirmation")
                    jobs++;
            }
        }
        return jobs;
    }
    // The subjects of the handheld's outbox.
    std::vector<std::string> DeviceOutbox()
    {
        std::vector<std::string> subjects;
        handheld::MessageStore store(m_device);
        std::vector<handheld::StoreRecord> stores;
        if (store.ListStores(&stores) != handheld::Status::ok) return subjects;
        for (const auto& s : stores) {
            std::vector<handheld::FolderRecord> folders;
            if (store.ListFolders(s.id, &folders) != handheld::Status::ok) continue;
            for (const auto& folder : folders) {
                if (folder.DisplayName() != L"Outbox") continue;
                std::vector<handheld::MessageRecord> messages;
                if (store.ListMessages(folder.id, &messages) != handheld::Status::ok) continue;
                for (const auto& m : messages) subjects.push_back(Utf8(m.props.TextOr(handheld::tag::Subject, L"").c_str()));
            }
        }
        return subjects;
    }

    // Mail of all three archives and tasks take part, as a user would switch them on.
    void SwitchOnMailAndTasks()
    {
        const struct {
            const char* group;
            KnArchiveTypes archive;
            DWORD archiveType;
        } entries[] = {{"Mail", KnArchivePersonalIn, 1},
                       {"Mail", KnArchivePersonalOut, 2},
                       {"Mail", KnArchivePersonalTrash, 3},
                       {"Tasks", KnArchivePersonalToDo, 0}};
        std::map<std::string, int> numbers;
        for (const auto& e : entries) {
            const std::string groupKey = std::string(kSettingsPath) + "\\" + e.group;
            const int n = ++numbers[e.group];
            if (n == 1) {
                SetNumber(groupKey, "IsGroupActive", 1);
                for (int t = 1; t <= 4; t++) SetNumber(groupKey, ("IsTypeActive" + std::to_string(t)).c_str(), 1);
            }
            PickArchive(groupKey + "\\Archive" + std::to_string(n), e.archive, e.archiveType);
        }
    }
    // A two-way entry of the settings for the account's special archive, as the settings sheet stores
    // it when the user picks the archive.
    void PickArchive(const std::string& entryKey, KnArchiveTypes type, DWORD archiveType, bool noDelete = true)
    {
        ComRef<Archive> archive = Special(type);
        ASSERT_TRUE(archive);
        const CString path = ArchiveID(archive.Get());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, entryKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
        RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.GetString()),
                       static_cast<DWORD>(path.GetLength() + 1));
        RegCloseKey(key);
        SetNumber(entryKey, "ArchiveType", archiveType);
        for (const char* flag : {"SyncType", "IsActive", "IsDefault"}) SetNumber(entryKey, flag, 1);
        if (noDelete) SetNumber(entryKey, "IsNoDelete", 1);
    }
    static void SetNumber(const std::string& keyName, const char* name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    // The server: contacts, tasks and appointments of alice, and the mails of her three mail archives.
    ItemSet ServerSide()
    {
        ItemSet items;
        const struct {
            KnArchiveTypes archive;
            const char* folder;
        } mailArchives[] = {
            {KnArchivePersonalIn, "Inbox"}, {KnArchivePersonalOut, "Sent Items"}, {KnArchivePersonalTrash, "Deleted Items"}};
        for (const auto& m : mailArchives) {
            EachItem<MailItem>(m.archive, IID_MailItem, [&](MailItem* mail) {
                KnItemTypes type = KnAddressItem;
                if (SUCCEEDED(mail->get_Type(&type)) && type == KnEMailItem)
                    items.emplace(std::string("mail|") + m.folder + "|" +
                                      TextOf([&](BSTR* t) { return mail->get_Subject(t); }),
                                  "");
            });
        }
        EachItem<AddressItem>(KnArchivePersonalAddress, IID_AddressItem, [&](AddressItem* contact) {
            items.emplace("contact|" + TextOf([&](BSTR* t) { return contact->get_LastName(t); }),
                          TextOf([&](BSTR* t) { return contact->get_Company(t); }));
        });
        EachItem<TaskItem>(KnArchivePersonalToDo, IID_TaskItem, [&](TaskItem* task) {
            std::string body;
            ComRef<FormattedText> text;
            if (SUCCEEDED(task->get_BodyText(text.Out())) && text)
                body = TextOf([&](BSTR* t) { return text->get_PlainText(t); });
            items.emplace("task|" + TextOf([&](BSTR* t) { return task->get_Subject(t); }), TrimBody(body));
        });
        EachItem<CalendarItem>(KnArchivePersonalCalendar, IID_CalendarItem, [&](CalendarItem* date) {
            items.emplace("appointment|" + TextOf([&](BSTR* t) { return date->get_Subject(t); }),
                          TextOf([&](BSTR* t) { return date->get_Location(t); }));
        });
        return items;
    }
    template <class T, class Visit>
    void EachItem(KnArchiveTypes type, REFIID iid, Visit visit)
    {
        ComRef<Archive> archive = Special(type);
        ASSERT_TRUE(archive);
        ComRef<MessageItems> list;
        ASSERT_EQ(S_OK, archive->get_AllItems(list.Out()));
        long count = 0;
        ASSERT_EQ(S_OK, list->get_Count(&count));
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<MessageItem> item;
            if (FAILED(list->Item(index.v, item.Out())) || !item) continue;
            ComRef<T> typed;
            if (typed.QueryFrom(item.Get(), iid)) visit(typed.Get());
        }
    }

    // The server's tasks and appointments whose entry record was never written, by subject: the
    // entries that a save made and never filled have no time of their last change (the server's
    // second 0, 1 January 1970).
    std::string NeverSaved()
    {
        std::string out;
        for (KnArchiveTypes type : {KnArchivePersonalToDo, KnArchivePersonalCalendar}) {
            ComRef<Archive> archive = Special(type);
            EachItem<MessageItem>(type, IID_MessageItem, [&](MessageItem* item) {
                ComVariant id, changed;
                ComRef<IMessageItem2> entry;
                EntryFields fields;
                const bool read = SUCCEEDED(item->get__ID(&id.v)) &&
                                  SUCCEEDED(archive->GetArchiveEntryByID(id.v, entry.Out())) &&
                                  fields.Open(entry.Get()) && fields.Value(FieldLastChangedTime, changed) &&
                                  SUCCEEDED(VariantChangeType(&changed.v, &changed.v, 0, VT_DATE));
                if (!read || V_DATE(&changed.v) <= 25569.0)
                    out += TextOf([&](BSTR* t) { return item->get_Subject(t); }) + "; ";
            });
        }
        return out;
    }

    // The handheld, as its own tool lists it; right after the device program ended a listing can
    // fail once under load.
    ItemSet DeviceSide()
    {
        std::string dump;
        const std::string command =
            "\"" + servertest::ExeFolder() + "handheld.exe\" dump \"" + m_folder.Path() + "\\device\"";
        for (int attempt = 0; attempt < 3; attempt++) {
            if (RunForOutput(command, m_folder.Path() + "\\dump.txt", &dump)) return ParseDump(dump);
            Sleep(500);
        }
        ADD_FAILURE() << "handheld.exe dump failed:\n" << dump;
        return ItemSet();
    }

    // Items of the server made through the object library.
    void NewServerContact(const wchar_t* lastName, const wchar_t* company)
    {
        ComRef<Archive> book = Special(KnArchivePersonalAddress);
        ComRef<AddressItem> contact = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
        ASSERT_TRUE(contact);
        ASSERT_EQ(S_OK, contact->put_LastName(BString(lastName)));
        ASSERT_EQ(S_OK, contact->put_Company(BString(company)));
        Save(contact.Get());
    }
    void NewServerTask(const wchar_t* subject, const wchar_t* body)
    {
        ComRef<Archive> todo = Special(KnArchivePersonalToDo);
        ComRef<TaskItem> task = NewItem<TaskItem>(todo.Get(), KnTaskItem, IID_TaskItem);
        ASSERT_TRUE(task);
        ASSERT_EQ(S_OK, task->put_Subject(BString(subject)));
        ComRef<FormattedText> text;
        ASSERT_EQ(S_OK, task->get_BodyText(text.Out()));
        ASSERT_EQ(S_OK, text->put_PlainText(BString(body)));
        Save(task.Get());
    }
    void NewServerAppointment(const wchar_t* subject, const wchar_t* location, WORD day)
    {
        ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
        ComRef<CalendarItem> date = NewItem<CalendarItem>(calendar.Get(), KnCalendarItem, IID_CalendarItem);
        ASSERT_TRUE(date);
        ASSERT_EQ(S_OK, date->put_Subject(BString(subject)));
        ASSERT_EQ(S_OK, date->put_Location(BString(location)));
        ASSERT_EQ(S_OK, date->put_StartTime(servertest::DateValue(servertest::MakeDate(2024, 4, day, 14, 0))));
        ASSERT_EQ(S_OK, date->put_StopTime(servertest::DateValue(servertest::MakeDate(2024, 4, day, 15, 0))));
        Save(date.Get());
    }
    void NewServerMail(const wchar_t* subject)
    {
        ComRef<Archive> inbox = Special(KnArchivePersonalIn);
        ComRef<MailItem> mail = NewItem<MailItem>(inbox.Get(), KnEMailItem, IID_MailItem);
        ASSERT_TRUE(mail);
        ASSERT_EQ(S_OK, mail->put_Subject(BString(subject)));
        ComRef<::Addresses> to;
        ASSERT_EQ(S_OK, mail->get_Recipients(to.Out()));
        ComVariant address, name, type;
        ComVariant::Text(address, "alice@example.org");
        ComVariant::Text(name, "Alice");
        long at = 0;
        to->Add(address.v, name.v, type.v, &at);
        SaveMail(mail.Get());
    }
    // Changes the server's contact of that last name.
    void ChangeServerContact(const wchar_t* lastName, const wchar_t* company)
    {
        bool found = false;
        EachItem<AddressItem>(KnArchivePersonalAddress, IID_AddressItem, [&](AddressItem* contact) {
            if (TextOf([&](BSTR* t) { return contact->get_LastName(t); }) != Utf8(lastName)) return;
            EXPECT_EQ(S_OK, contact->put_Company(BString(company)));
            ComVariant none;
            EXPECT_EQ(S_OK, contact->Save(none.v, none.v));
            found = true;
        });
        EXPECT_TRUE(found) << Utf8(lastName);
    }
    void ChangeServerAppointment(const wchar_t* subject, const wchar_t* location)
    {
        bool found = false;
        EachItem<CalendarItem>(KnArchivePersonalCalendar, IID_CalendarItem, [&](CalendarItem* date) {
            if (TextOf([&](BSTR* t) { return date->get_Subject(t); }) != Utf8(subject)) return;
            EXPECT_EQ(S_OK, date->put_Location(BString(location)));
            ComVariant none;
            EXPECT_EQ(S_OK, date->Save(none.v, none.v));
            found = true;
        });
        EXPECT_TRUE(found) << Utf8(subject);
    }

    // Items of the handheld, through its own library.
    void NewDeviceItem(handheld::ItemKind kind, std::initializer_list<std::pair<const wchar_t*, std::wstring>> texts,
                       double start = 0, int importance = -1)
    {
        handheld::Item item = handheld::Item::New(kind);
        for (const auto& t : texts) item.fields.SetText(t.first, t.second);
        if (importance >= 0) item.fields.SetNumber(L"Importance", importance);
        if (start != 0) {
            item.fields.SetDate(L"Start", start);
            item.fields.SetDate(L"End", start + 1.0 / 24);
        }
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(item));
    }
    void ChangeDeviceItem(handheld::ItemKind kind, const wchar_t* keyField, const wchar_t* key, const wchar_t* field,
                          const wchar_t* value)
    {
        handheld::PimStore pim(m_device);
        std::vector<handheld::Item> items;
        ASSERT_EQ(handheld::Status::ok, pim.ReadAll(kind, &items));
        for (handheld::Item& item : items) {
            if (item.fields.Text(keyField) != key) continue;
            item.fields.SetText(field, value);
            ASSERT_EQ(handheld::Status::ok, pim.Save(item));
            return;
        }
        ADD_FAILURE() << "no item " << Utf8(key);
    }

    // The handheld's sample data and items of every kind on the server.
    void SeedBothSides()
    {
        ASSERT_EQ(handheld::Status::ok, handheld::Seed(m_device));
        NewServerContact(L"Server Eins", L"Eins AG");
        NewServerContact(L"Server Zwei", L"Zwei GmbH");
        NewServerTask(L"Server task", L"Call the bank");
        NewServerAppointment(L"Server meeting", L"Hall 1", 10);
        NewServerMail(L"Server news");
    }

    // Data on both sides, brought level by a first complete run.
    void FirstCompleteRun()
    {
        SeedBothSides();
        if (HasFatalFailure()) return;
        FirstRunOfSampleData();
        ExpectLevel("after the first run");
    }

    // What each side's user changed since the first run: a change of every kind on each side and new
    // items, `deviceContacts` and `serverContacts` of them contacts.
    void ChangeBothSides(int deviceContacts, int serverContacts)
    {
        using handheld::ItemKind;
        // Not Berger: the server filled in that contact's SMS number from its mobile number, which the
        // handheld gets in the next run; a change of it on the handheld would need one run more to come
        // to rest than the runs here allow (the fill-in against a change: FillInRunTest).
        ChangeDeviceItem(ItemKind::contact, L"LastName", L"M\u00fcller", L"CompanyName", L"M\u00fcller KG");
        ChangeDeviceItem(ItemKind::task, L"Subject", L"Renew passport", L"Body", L"Book an appointment");
        ChangeDeviceItem(ItemKind::appointment, L"Subject", L"Team meeting", L"Location", L"Room 7");
        for (int i = 0; i < deviceContacts; i++)
            NewDeviceItem(ItemKind::contact, {{L"FileAs", L"Handheld " + std::to_wstring(i)},
                                              {L"LastName", L"Handheld " + std::to_wstring(i)},
                                              {L"CompanyName", L"Firma " + std::to_wstring(i)}});
        NewDeviceItem(ItemKind::task, {{L"Subject", L"Handheld task"}, {L"Body", L"Water the plants"}});
        NewDeviceItem(ItemKind::appointment, {{L"Subject", L"Handheld lunch"}, {L"Location", L"Canteen"}},
                      servertest::MakeDate(2024, 4, 12, 12, 0));

        ChangeServerContact(L"Server Eins", L"Eins AG (neu)");
        ChangeServerAppointment(L"Server meeting", L"Hall 2");
        for (int i = 0; i < serverContacts; i++)
            NewServerContact((L"Server new " + std::to_wstring(i)).c_str(), (L"Neu " + std::to_wstring(i)).c_str());
        NewServerTask(L"Server task 2", L"Pay the rent");
        NewServerMail(L"Server news 2");
    }

    // Both sides hold the same items, each once.
    void ExpectLevel(const std::string& when)
    {
        const ItemSet device = DeviceSide(), server = ServerSide();
        EXPECT_EQ("", Duplicates(device)) << when << ": duplicates on the handheld\n" << Listing(device);
        EXPECT_EQ("", Duplicates(server)) << when << ": duplicates on the server\n" << Listing(server);
        EXPECT_EQ(Listing(server), Listing(device)) << when << ": the sides differ (server left, handheld right)";
    }

    // Every item a side held before the broken run is still there, once, with its own content or the
    // content the other side held for it.
    static void ExpectKept(const char* side, const ItemSet& before, const ItemSet& other, const ItemSet& after)
    {
        for (const auto& item : before) {
            auto found = after.equal_range(item.first);
            ASSERT_NE(found.first, found.second) << side << " lost " << item.first << "\n" << Listing(after);
            EXPECT_EQ(1, std::distance(found.first, found.second)) << side << " holds twice " << item.first;
            auto theirs = other.find(item.first);
            const std::string& now = found.first->second;
            EXPECT_TRUE(now == item.second || (theirs != other.end() && now == theirs->second))
                << side << ": " << item.first << " holds \"" << now << "\", was \"" << item.second << "\"";
        }
    }

    // A run that must complete; `quiet` when it must find nothing to do.
    void CompleteRun(const std::string& when, bool quiet)
    {
        SCOPED_TRACE(when);
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        SummaryAnswerer summary;
        CancelAfter watchdog(180000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_TRUE(InOrder(Trace(), {"SyncAllItems: write-back", "FinishSync: the run completed"}));
        if (quiet) {
            EXPECT_EQ(0, summary.Seen()) << CountersText() << "\n" << Trace();
            EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes() << CountersText();
        }
    }
};

// How a run breaks, and what it must say.
struct BrokenRun {
    const char* name;
    int deviceContacts; // new contacts of each side since the first run
    int serverContacts;
    // Sets a failure of the server up.
    std::function<void()> arrange;
    // Where the handheld leaves its cradle: as the link is about to hand anything on toward one side
    // once a trace holds the mark `count` times. None when the handheld stays.
    struct {
        const char* mark;
        unsigned count;
        bool inDesktopTrace;
        bool towardDesktop;
    } drop;
    const char* message;    // the run's message box; none for a run that only leaves archives out
    const char* traceMark;  // where the run broke
    bool serverUntouched;   // nothing may have been written to the server
    bool deviceUntouched;   // nor to the handheld
    // The run after the completing one finds nothing to do. Not so after a drop during the send-back:
    // the handheld never received the ID files of the broken run, so the next run hears of the items it
    // took in before the drop as its own changes, writes them back and sends the server's result once
    // more.
    bool quietAfter;
};

class SyncFailureTest : public SyncFailureBase, public ::testing::WithParamInterface<int> {};

const BrokenRun& CaseAt(int i);

TEST_P(SyncFailureTest, BrokenRunLosesNothingAndTheNextRunCompletesTheWork)
{
    const BrokenRun& c = CaseAt(GetParam());
    SCOPED_TRACE(c.name);
    FirstCompleteRun();
    if (HasFailure()) return;
    ChangeBothSides(c.deviceContacts, c.serverContacts);
    const ItemSet deviceBefore = DeviceSide(), serverBefore = ServerSide();

    DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
    DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
    DeleteFileA(DeviceTracePath().c_str());
    if (c.arrange) c.arrange();
    {
        std::unique_ptr<CradleLink> cradle;
        if (c.drop.mark) {
            cradle = ThroughCradle(c.drop.mark, c.drop.count, c.drop.inDesktopTrace, c.drop.towardDesktop);
            if (!cradle) return;
        }
        SummaryAnswerer summary;
        CancelAfter watchdog(180000);
        Run();
        SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
        if (cradle) {
            cradle->Stop();
            EXPECT_TRUE(cradle->Left()) << "the handheld did not leave at \"" << c.drop.mark << "\" "
                                        << cradle->Error() << "\n" << Trace();
            cradle.reset();
            DirectLink();
        }
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        if (c.message) {
            EXPECT_EQ(1, ErrorFlag.load()) << Boxes() << Trace();
            EXPECT_EQ(0, summary.Seen()) << "a failed run shows no summary";
            EXPECT_NE(std::string::npos, Boxes().find(c.message)) << Boxes();
            EXPECT_EQ(std::string::npos, Boxes().find("No changes were made")) << Boxes();
        } else {
            EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        }
        EXPECT_NE(std::string::npos, Trace().find(c.traceMark)) << Trace();
    }
    // The handheld program of the broken run has ended before anything is read.
    Sleep(1000);
    const ItemSet deviceAfter = DeviceSide(), serverAfter = ServerSide();
    ExpectKept("the handheld", deviceBefore, serverBefore, deviceAfter);
    ExpectKept("the server", serverBefore, deviceBefore, serverAfter);
    if (c.serverUntouched) {
        EXPECT_EQ(Listing(serverBefore), Listing(serverAfter));
    }
    if (c.deviceUntouched) {
        EXPECT_EQ(Listing(deviceBefore), Listing(deviceAfter));
    }

    CompleteRun("the run after the broken one", false);
    ExpectLevel("after the run that completed the work");
    // Every change of either side arrived.
    const ItemSet server = ServerSide();
    const std::pair<const char*, const char*> expected[] = {
        {"contact|M\xc3\xbcller", "M\xc3\xbcller KG"},      {"contact|Server Eins", "Eins AG (neu)"},
        {"task|Renew passport", "Book an appointment"}, {"appointment|Team meeting", "Room 7"},
        {"appointment|Server meeting", "Hall 2"},     {"task|Handheld task", "Water the plants"},
        {"appointment|Handheld lunch", "Canteen"},    {"task|Server task 2", "Pay the rent"},
        {"contact|Handheld 0", "Firma 0"},            {"mail|Inbox|Server news 2", ""}};
    for (const auto& e : expected) {
        auto found = server.find(e.first);
        ASSERT_NE(server.end(), found) << e.first << "\n" << Listing(server);
        EXPECT_EQ(e.second, found->second) << e.first;
    }
    EXPECT_EQ(1u, server.count("contact|Handheld " + std::to_string(c.deviceContacts - 1)));
    if (c.serverContacts > 0) {
        EXPECT_EQ(1u, server.count("contact|Server new " + std::to_string(c.serverContacts - 1)));
    }

    CompleteRun("the run after that", c.quietAfter);
    ExpectLevel("after the run after that");
}

const BrokenRun kBrokenRuns[] = {
    // The server takes the first record writes of the write-back and refuses every one after them.
    {"server fails mid-write", 6, 1, [] { SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", "request165@4"); }, {},
     "An error occured when saving the data on the Norix Server.", "failed: Save", false, false, true},
    // The handheld goes while the desktop takes in its contacts: the fourth does not arrive.
    {"handheld drops while the desktop receives", 40, 1, nullptr,
     {"ProcessDataAddress msg received successful", 3, true, true},
     "An error occured during the communication with the Pocket PC.", "run ended before the compare", true, true, true},
    // The handheld goes as the server's third contact is on its way to it, after it stored and answered
    // for the second.
    {"handheld drops during the send-back", 1, 40, nullptr, {"ProcessData_Address: start", 2, false, false},
     "An error occured during the communication with the Pocket PC.", "SendBack failed", true, false, false},
    // The handheld goes after it stored the server's second contact and before its answer arrives: the
    // desktop never learnt the contact's number on the handheld, and the next run must still leave it
    // once on each side.
    {"handheld drops before its answer for a stored item arrives", 1, 40, nullptr,
     {"ProcessData_Address: start", 2, false, true},
     "An error occured during the communication with the Pocket PC.", "SendBack failed", true, false, false},
    // The server cannot list its archives for a while: each is left out of the run rather than taken
    // for empty, so none of the handheld's items is deleted and nothing is written anywhere.
    {"server cannot list its archives", 2, 1, [] { SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", "request32"); },
     {}, nullptr, "left out of this run", true, true, true},
};

const BrokenRun& CaseAt(int i) { return kBrokenRuns[i]; }

INSTANTIATE_TEST_SUITE_P(Runs, SyncFailureTest, ::testing::Range(0, static_cast<int>(sizeof kBrokenRuns / sizeof kBrokenRuns[0])),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kBrokenRuns[info.param].name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// --- A handheld lost between the write-back and the ID files, and links that go silent ---

// Where and how the handheld goes, and what the run must say.
struct LostHandheld {
    const char* name;
    bool firstRun;  // in the handheld's first run, else in a run after a complete one
    // The mark, as for BrokenRun, and the cradle's way of letting go.
    const char* mark;
    unsigned count;
    bool inDesktopTrace;
    bool towardDesktop;
    bool atOnce;
    CradleLink::Leave leave;
    DWORD silenceLimit;  // seconds the desktop waits on a silent handheld; 0 keeps the default
    bool userCancels;    // the user presses Cancel in the silence
    const char* message; // a text of the message box the run ends with; none after Cancel
    const char* traceMark;
};

const LostHandheld kLosses[] = {
    // The first run has written everything to the server when the handheld goes.
    {"first run: the device program ends during the write-back", true, "SyncAllItems: write-back", 1, true, false,
     true, CradleLink::Leave::endDevice, 0, false, "Pocket PC", "SaveAllFiles: the handheld did not take every file"},
    {"first run: the connection closes during the write-back", true, "SyncAllItems: write-back", 1, true, false,
     true, CradleLink::Leave::closeLink, 0, false, "Pocket PC", "SaveAllFiles: the handheld did not take every file"},
    {"first run: the connection closes at the ID files", true, "FinishSync: ID files", 1, true, false, false,
     CradleLink::Leave::closeLink, 0, false, "Pocket PC", "SaveAllFiles: the handheld did not take every file"},
    {"first run: the device program ends after the first ID file", true, "CopyDatFile: ok 1", 1, true, false, false,
     CradleLink::Leave::endDevice, 0, false, "Pocket PC", "SaveAllFiles: the handheld did not take every file"},
    {"first run: the link goes silent at the ID files and the user cancels", true, "FinishSync: ID files", 1, true,
     false, false, CradleLink::Leave::silence, 0, true, nullptr, "SaveAllFiles: the handheld did not take every file"},
    {"first run: the link goes silent at the ID files", true, "FinishSync: ID files", 1, true, false, false,
     CradleLink::Leave::silence, 8, false, "The connection to the Pocket PC has been interrupted",
     "the device program said nothing for 8 s"},
    // A later run, with changes on both sides.
    {"the link goes silent in the receive phase", false, "ProcessDataAddress msg received", 1, true, true, false,
     CradleLink::Leave::silence, 8, false, "An error occured during the communication with the Pocket PC.",
     "the device program said nothing for 8 s"},
    {"the link goes silent in the send-back", false, "ProcessData_Address: start", 1, false, true, false,
     CradleLink::Leave::silence, 8, false, "An error occured during the communication with the Pocket PC.",
     "SendBack failed"},
};

class HandheldLostTest : public SyncFailureBase, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        SyncFailureBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        SwitchOnJobs();
    }
    void TearDown() override
    {
        SetSilenceLimit(0);
        SyncFailureBase::TearDown();
    }
    void SetSilenceLimit(DWORD seconds)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        if (seconds)
            RegSetValueExA(key, "DeviceSilenceLimit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds),
                           sizeof seconds);
        else
            RegDeleteValueA(key, "DeviceSilenceLimit");
        RegCloseKey(key);
    }
    // The device program of a run whose link was cut ends by itself once the cradle has closed its
    // connection; one still there after a while is ended, so that the next run has the handheld.
    void DeviceProgramsGone()
    {
        for (int i = 0; i < 300 && !DevicePrograms().empty(); i++) Sleep(100);
        EXPECT_TRUE(DevicePrograms().empty()) << "the device program did not end with its connection";
        EndDevicePrograms();
    }
};

TEST_P(HandheldLostTest, NothingTwiceAndTheOutboxMailOneJobAfterTheRunsThatFollow)
{
    const LostHandheld& c = kLosses[GetParam()];
    SCOPED_TRACE(c.name);
    SeedBothSides();
    if (HasFatalFailure()) return;
    if (!c.firstRun) {
        FirstRunOfSampleData();
        ExpectLevel("after the first run");
        EXPECT_EQ(1, OutboxMailJobs()) << "the first run handed the outbox mail to the server";
        if (HasFailure()) return;
        ChangeBothSides(1, 1);
    }
    const ItemSet deviceBefore = DeviceSide(), serverBefore = ServerSide();

    DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
    DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
    DeleteFileA(DeviceTracePath().c_str());
    SetSilenceLimit(c.silenceLimit);
    {
        std::unique_ptr<CradleLink> cradle =
            ThroughCradle(c.mark, c.count, c.inDesktopTrace, c.towardDesktop, c.leave, c.atOnce);
        if (!cradle) return;
        // The user gives up on a run that stands still: Cancel a few seconds into the silence.
        std::atomic<bool> runEnded{false};
        std::thread user;
        if (c.userCancels) {
            user = std::thread([&] {
                while (!runEnded && !cradle->Left()) Sleep(50);
                for (int i = 0; i < 60 && !runEnded; i++) Sleep(50);
                if (!runEnded)
                    if (HWND dialog = SyncDialogWindow())
                        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            });
        }
        SummaryAnswerer summary;
        CancelAfter watchdog(240000);
        Run();
        runEnded = true;
        if (user.joinable()) user.join();
        cradle->Stop();
        EXPECT_TRUE(cradle->Left()) << "the handheld did not leave at \"" << c.mark << "\" " << cradle->Error() << "\n"
                                    << Trace();
        cradle.reset();
        DirectLink();
        SetSilenceLimit(0);
        EXPECT_FALSE(watchdog.Pressed()) << "the run did not end by itself\n" << Trace();
        EXPECT_EQ(1, ErrorFlag.load()) << "the run must not count as complete\n" << Boxes() << Trace();
        EXPECT_EQ(0, summary.Seen()) << "a failed run shows no summary";
        EXPECT_EQ(std::string::npos, Boxes().find("completed successfully")) << Boxes();
        if (c.message) {
            EXPECT_NE(std::string::npos, Boxes().find(c.message)) << Boxes();
            // Once, however many ID files were still to go.
            EXPECT_EQ(1u, Count(Boxes(), "Pocket PC")) << Boxes();
        } else {
            EXPECT_EQ(std::string::npos, Boxes().find("Pocket PC")) << "nothing to tell after Cancel\n" << Boxes();
        }
        EXPECT_NE(std::string::npos, Trace().find(c.traceMark)) << Trace();
    }
    DeviceProgramsGone();
    const ItemSet deviceAfter = DeviceSide(), serverAfter = ServerSide();
    ExpectKept("the handheld", deviceBefore, serverBefore, deviceAfter);
    ExpectKept("the server", serverBefore, deviceBefore, serverAfter);

    // Unattended runs until one finds nothing to do.
    bool quiet = false;
    for (int run = 1; run <= 4 && !quiet && !HasFailure(); run++) {
        CompleteRun("run " + std::to_string(run) + " after the loss", false);
        quiet = Boxes().find("No changes were made") != std::string::npos;
    }
    EXPECT_TRUE(quiet) << "the runs after the loss never came to rest\n" << CountersText();
    ExpectLevel("after the runs that followed the loss");
    const ItemSet server = ServerSide();
    for (const ItemSet* side : {&deviceBefore, &serverBefore})
        for (const auto& item : *side) EXPECT_EQ(1u, server.count(item.first)) << item.first << "\n" << Listing(server);
    EXPECT_EQ(1, OutboxMailJobs()) << "the outbox mail is one job on the server";
    EXPECT_TRUE(DeviceOutbox().empty()) << "the handheld's outbox still holds " << DeviceOutbox().size();
}

INSTANTIATE_TEST_SUITE_P(Losses, HandheldLostTest,
                         ::testing::Range(0, static_cast<int>(sizeof kLosses / sizeof kLosses[0])));

// --- The server's share moves to another folder between runs ---

// An administrator moves the server's data to another folder, or restores it from a backup elsewhere:
// the share is copied to a new folder, ZARVO.INI's RootDir names it, and the old folder is gone. The
// pairs of both sides name items by their place below the archive root, so they hold wherever the share
// lies.
class MovedShareTest : public SyncFailureBase, public ::testing::WithParamInterface<bool> {
protected:
    // Every archive of the run is picked in the settings, as a user does in the settings sheet; the
    // paths are the account's, so picking them again after a move names the new folder.
    void PickEveryArchive()
    {
        SwitchOnMailAndTasks();
        const struct {
            const char* group;
            KnArchiveTypes archive;
        } entries[] = {{"Addresses", KnArchivePersonalAddress}, {"Dates", KnArchivePersonalCalendar}};
        for (const auto& e : entries) {
            const std::string groupKey = std::string(kSettingsPath) + "\\" + e.group;
            SetNumber(groupKey, "IsGroupActive", 1);
            PickArchive(groupKey + "\\Archive1", e.archive, 0);
        }
    }

    // Both sides with every kind of item, level, and a run that finds nothing to do.
    void LevelAndAtRest()
    {
        PickEveryArchive();
        FirstCompleteRun();
        if (HasFailure()) return;
        CompleteRun("the run that brings the fill-ins to the handheld", false);
        CompleteRun("the run at rest before the move", true);
        ExpectLevel("before the move");
    }

    // The share in a new folder and the old one gone; RootDir names the new one, and the test's own
    // logon is made again there.
    void MoveShare()
    {
        m_account.Reset();
        const std::string from = m_share.substr(0, m_share.size() - 1);
        const std::string to = m_folder.Path() + "\\moved share";
        ASSERT_TRUE(testsupport::CopyTree(from, to));
        testsupport::RemoveTree(from);
        ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(from.c_str())) << "the old folder is still there";
        m_share = to + "\\";
        m_rootDir.Set(m_share.c_str());
        LogOnAlice();
    }

    // The ID files of both sides as a build before IDs were relative to the archive root wrote them: the
    // whole path of the item, lower-cased.
    void IDsOfAnEarlierBuild()
    {
        std::string root = m_share + "ARCHIVE";
        CharLowerBuffA(&root[0], static_cast<DWORD>(root.size()));
        std::wstring device;
        ASSERT_EQ(handheld::Status::ok,
                  handheld::FileSystem(m_device).ToHostPath(L"\\Program Files\\Orlenta Quillet", &device));
        int rewritten = 0;
        for (const std::string& folder : {m_ids + "\\", std::string(device.begin(), device.end()) + "\\"}) {
            const struct {
                const char* name;
                size_t size, id;
            } files[] = {{"MailIDsIn.dat", 315, 39},  {"MailIDsSent.dat", 315, 39}, {"MailIDsDel.dat", 315, 39},
                         {"JobIDs.dat", 315, 39},     {"AddrIDs.dat", 268, 4},      {"TaskIDs.dat", 268, 4},
                         {"CalendarIDs.dat", 268, 4}};
            for (const auto& f : files) {
                std::string bytes = ReadAll(folder + f.name);
                for (size_t at = 0; at + f.size <= bytes.size(); at += f.size) {
                    char* field = &bytes[at + f.id];
                    const std::string id(field, strnlen(field, 255));
                    if (id.empty() || id[0] != '\\') continue;
                    const std::string whole = root + id;
                    ASSERT_LT(whole.size(), 256u);
                    memset(field, 0, 256);
                    memcpy(field, whole.data(), whole.size());
                    rewritten++;
                }
                testsupport::WriteAll(folder + f.name, bytes);
            }
        }
        ASSERT_GT(rewritten, 20);
    }
};

TEST_P(MovedShareTest, EveryPairHoldsAfterTheShareMoved)
{
    LevelAndAtRest();
    if (HasFailure()) return;
    if (GetParam()) IDsOfAnEarlierBuild();
    const ItemSet device = DeviceSide(), server = ServerSide();
    MoveShare();
    if (HasFailure()) return;
    PickEveryArchive();

    CompleteRun("the first run after the move", true);
    ExpectLevel("after the first run after the move");
    EXPECT_EQ(Listing(device), Listing(DeviceSide())) << "the handheld's items";
    EXPECT_EQ(Listing(server), Listing(ServerSide())) << "the server's items";
    CompleteRun("the second run after the move", true);
    ExpectLevel("after the second run after the move");
    // The share's archive folders hold one record each: none was made again for the new folder.
    const std::string dir = ReadAll(m_share + "ARCHIVE\\user\\00000001\\archive.dir");
    for (const char* folder : {"\\in", "\\out", "\\address", "\\cal", "\\todo"}) {
        size_t records = 0;
        for (size_t at = 0; at + 430 <= dir.size(); at += 430) {
            const std::string record = dir.substr(at, 430);
            const std::string name = std::string("00000001") + folder;
            size_t found = record.find(name);
            if (found != std::string::npos && record.compare(found + name.size(), 1, std::string(1, '\0')) == 0) records++;
        }
        EXPECT_EQ(1u, records) << "folder records of " << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(IDs, MovedShareTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("WrittenByAnEarlierBuild") : std::string("WrittenByThisBuild");
});

// The settings still name the archives where the share lay before: no archive can be read. The run
// leaves them out, deletes nothing on either side and says which archives it left out instead of a
// success; once they are picked again, the sides are level as before.
TEST_F(MovedShareTest, ARunThatReadsNoArchiveSaysSoAndDeletesNothing)
{
    LevelAndAtRest();
    if (HasFailure()) return;
    const ItemSet device = DeviceSide(), server = ServerSide();
    MoveShare();
    if (HasFailure()) return;

    DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
    DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
    {
        SummaryAnswerer summary;
        CancelAfter watchdog(180000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        EXPECT_EQ(0, summary.Seen()) << "no summary of a success";
    }
    const std::string boxes = Boxes();
    EXPECT_EQ(std::string::npos, boxes.find("completed successfully")) << boxes;
    EXPECT_NE(std::string::npos, boxes.find("could not read these archives")) << boxes;
    EXPECT_NE(std::string::npos, boxes.find("archives that the server no longer has")) << boxes;
    // The log of boxes escapes backslashes and line breaks; each archive has a line of its own.
    for (const char* folder : {"\\\\in", "\\\\out", "\\\\system\\\\trash", "\\\\todo", "\\\\address", "\\\\cal"})
        EXPECT_NE(std::string::npos, boxes.find(std::string("00000001") + folder + "\\n")) << folder << " not named in\n" << boxes;
    EXPECT_EQ(1u, Count(boxes, "\r\n")) << "one message\n" << boxes;
    Sleep(1000);
    EXPECT_EQ(Listing(device), Listing(DeviceSide())) << "the handheld's items";
    EXPECT_EQ(Listing(server), Listing(ServerSide())) << "the server's items";

    PickEveryArchive();
    CompleteRun("the run with the archives picked again", true);
    ExpectLevel("after the archives were picked again");
    EXPECT_EQ(Listing(device), Listing(DeviceSide()));
}

// What the runs above rely on of the object library: a server that refuses to list or to write is
// told apart from an empty archive and from a saved item.
class RefusingServer : public servertest::ServerTest {
protected:
    void TearDown() override
    {
        SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
        servertest::ServerTest::TearDown();
    }
    long CountOf(Archive* archive)
    {
        ComRef<MessageItems> items;
        if (FAILED(archive->get_AllItems(items.Out())) || !items) return -1;
        long count = -1;
        items->get_Count(&count);
        return count;
    }
};

TEST_F(RefusingServer, AnArchiveTheServerDoesNotListIsNoEmptyArchive)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> contact = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, contact->put_LastName(BString(L"Listed")));
    Save(contact.Get());
    ASSERT_EQ(1, CountOf(book.Get()));

    SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", "request32");
    ComRef<MessageItems> items;
    EXPECT_TRUE(FAILED(book->get_AllItems(items.Out())));
    ComVariant all;
    ComVariant::Long(all, 0);
    ComRef<IMessageItems2> entries;
    EXPECT_TRUE(FAILED(book->GetArchiveEntries(all.v, entries.Out())));
    SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
    EXPECT_EQ(1, CountOf(book.Get()));
}

TEST_F(RefusingServer, ARefusedSaveFailsAndLeavesNoHalfMadeItem)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", "request165");
    // A new entry of the archive: made by the server, but its record write is refused.
    ComRef<IMessageItem2> entry;
    ASSERT_EQ(S_OK, book->CreateArchiveEntry(KnAddressItem, entry.Out()));
    ComVariant target, none;
    V_VT(&target.v) = VT_DISPATCH;
    V_DISPATCH(&target.v) = book.Get();
    book->AddRef();
    EXPECT_TRUE(FAILED(entry->Save(target.v, none.v)));
    EXPECT_TRUE(SUCCEEDED(entry->Delete()));
    // A new task whose entry the server does not take leaves none behind.
    ComRef<TaskItem> task = NewItem<TaskItem>(todo.Get(), KnTaskItem, IID_TaskItem);
    ASSERT_EQ(S_OK, task->put_Subject(BString(L"Refused")));
    EXPECT_TRUE(FAILED(task->Save(none.v, none.v)));
    SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
    EXPECT_EQ(0, CountOf(book.Get()));
    EXPECT_EQ(0, CountOf(todo.Get()));
}

// Damaged frames from the device, in whole runs with the Python device peer standing in for the
// device program (devicepeer/damaged_run.py): after a first complete run, each frame whose record
// cannot be read whole ends the run with the communication message, unanswered, and leaves the server
// and the desktop's ID records as that run left them; the next run, which sends the same contact
// whole, stores it once.
class DamagedFrameSyncFailureTest : public SyncFailureBase {
protected:
    void SetUp() override
    {
        SyncFailureBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        m_peer = Env("QUILLET_DEVICEPEER");
        if (m_peer.empty()) GTEST_SKIP() << "QUILLET_DEVICEPEER names the device peer's folder (CTest sets it)";
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("HANDHELD_PROGRAM", nullptr);
        SyncFailureBase::TearDown();
    }
    // One run against the peer playing `peerCase`; what the peer saw.
    std::string RunAgainstPeer(const char* peerCase)
    {
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        DeleteFileA((m_folder.Path() + "\\peer-report.txt").c_str());
        const std::string program = "/usr/bin/python3 \"" + m_peer + "/damaged_run.py\" " + peerCase;
        SetEnvironmentVariableA("HANDHELD_PROGRAM", program.c_str());
        SummaryAnswerer summary;
        CancelAfter watchdog(180000);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        // The peer writes its report when the desktop has closed the connection.
        std::string report;
        for (int i = 0; i < 300; i++) {
            report = ReadAll(m_folder.Path() + "\\peer-report.txt");
            if (!report.empty()) break;
            Sleep(100);
        }
        return report;
    }
    // The desktop's ID files that hold records, name and content. (Every run starts by making the
    // missing ones empty, which changes no record. The journal beside them is not one of them: the
    // first run's journal goes when a run sees that the handheld confirmed that run.)
    std::map<std::string, std::string> DesktopIDFiles()
    {
        std::map<std::string, std::string> files;
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((m_ids + "\\*.dat").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return files;
        do {
            const std::string content = ReadAll(m_ids + "\\" + found.cFileName);
            if (!content.empty() && _stricmp(found.cFileName, "IDJournal.dat") != 0) files[found.cFileName] = content;
        } while (FindNextFileA(find, &found));
        FindClose(find);
        return files;
    }

    // Each file's name and size.
    static std::string Names(const std::map<std::string, std::string>& files)
    {
        std::string out;
        for (const auto& f : files) out += f.first + " (" + std::to_string(f.second.size()) + ") ";
        return out;
    }

    std::string m_peer;
};

TEST_F(DamagedFrameSyncFailureTest, NothingIsStoredAndTheNextRunStoresTheItemOnce)
{
    const struct {
        const char* peerCase;
        const char* traceMark;  // where the desktop saw the damage
    } cases[] = {
        {"empty", "ReceiveThread failed 2"},
        {"text_cut", "ProcessDataAddress failed: damaged record"},
        {"number_cut", "ProcessDataTask failed: damaged record"},
        {"unknown_tag", "ProcessDataAddress failed: damaged record"},
        {"swapped_kind", "ProcessDataAddress failed: damaged record"},
        {"counts", "ReceiveThread total count 3, the transmission's is 2"},
        {"random", "ProcessDataAddress failed: damaged record"},
        {"attachment", "ProcessDataEMail failed 3"},
    };
    // A first complete run pairs a contact, as the device program would, marker included.
    std::string report = RunAgainstPeer("early");
    ASSERT_EQ(0, ErrorFlag.load()) << Boxes() << Trace() << report;
    ASSERT_NE(std::string::npos, report.find("AddrIDs|502|")) << report;
    {
        handheld::Registry registry(m_device);
        const std::wstring key = L"Software\\Microsoft\\6584542\\dwSyncedOnce";
        ASSERT_EQ(ERROR_SUCCESS, registry.CreateKey(handheld::Hive::localMachine, key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, registry.SetDword(handheld::Hive::localMachine, key, L"dwSyncedOnce", 1));
    }
    const ItemSet serverBefore = ServerSide();
    ASSERT_EQ(1u, serverBefore.count("contact|Early")) << Listing(serverBefore);
    const ItemSet deviceBefore = DeviceSide();
    const std::map<std::string, std::string> idsBefore = DesktopIDFiles();
    ASSERT_EQ(1u, idsBefore.count("AddrIDs.dat")) << Names(idsBefore);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peerCase);
        report = RunAgainstPeer(c.peerCase);
        EXPECT_EQ(1, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_NE(std::string::npos, Boxes().find("An error occured during the communication with the Pocket PC."))
            << Boxes();
        EXPECT_NE(std::string::npos, Trace().find(c.traceMark)) << Trace();
        EXPECT_EQ(std::string::npos, Trace().find("SyncAllItems: compare")) << Trace();
        // The damaged frame is not answered; a sound frame before it is.
        EXPECT_NE(std::string::npos, report.find("after the damaged frame|0 bytes")) << report;
        EXPECT_EQ(std::string::npos, report.find("error|")) << report;
        EXPECT_EQ(Listing(serverBefore), Listing(ServerSide())) << "the server is unchanged";
        EXPECT_EQ(Listing(deviceBefore), Listing(DeviceSide())) << "the handheld is unchanged";
        EXPECT_TRUE(idsBefore == DesktopIDFiles()) << "the desktop's ID records changed: " << Names(DesktopIDFiles());
    }

    report = RunAgainstPeer("whole");
    EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
    EXPECT_TRUE(InOrder(Trace(), {"SyncAllItems: write-back", "FinishSync: the run completed"}));
    EXPECT_NE(std::string::npos, report.find("answer|0")) << report;
    EXPECT_EQ(std::string::npos, report.find("error|")) << report;
    EXPECT_NE(std::string::npos, report.find("AddrIDs|501|")) << "the contact is paired with the device's\n" << report;
    const ItemSet server = ServerSide();
    EXPECT_EQ(1u, server.count("contact|Damaged")) << Listing(server);
    EXPECT_EQ(1u, server.count("contact|Early")) << Listing(server);
    auto dora = server.find("contact|Damaged");
    if (dora != server.end()) {
        EXPECT_EQ("Dora AG", dora->second);
    }
}

} // namespace

namespace {

using namespace syncrun;

// Where the desktop program is ended, as a crash, a power cut or the task manager would end it: the
// first time `mark` appears `count` times in the trace of one side, or in the server's request log.
// The runs are the program itself (quillet.exe -sync), each a process of its own, so that the test can
// end it at any moment.
enum class Watched { desktop, device, server };
// What the users changed between the first run and the run that is ended.
enum class Changes {
    everything,      // ChangeBothSides: changes and new items of every kind on both sides
    manyOnServer,    // the same with ten new contacts on the server, for a send-back that lasts
    newTask,         // a new task on the handheld, nothing else
    newAppointment,  // a new appointment on the handheld, nothing else
};
struct KillPoint {
    const char* name;
    bool firstRun;         // in the first run of a fresh handheld, else in a later run
    Watched watched;
    const char* mark;
    int count;
    int kills;             // runs ended in a row at that moment
    Changes changes;
    // For the program's server: a call it never gets an answer to (QUILLET_RARIZ32_FAIL), so that
    // it stands still inside a piece of work until it is ended.
    const char* hold;
};

const KillPoint kKillPoints[] = {
    {"first run, before the receive phase", true, Watched::device, "Get_Mails: start", 1, 1, Changes::everything, nullptr},
    {"first run, during the receive phase", true, Watched::desktop, "ProcessDataAddress msg received", 1, 1,
     Changes::everything, nullptr},
    {"first run, during the compare", true, Watched::desktop, "SyncAddressItems: start", 1, 1, Changes::everything, nullptr},
    {"first run, during the send-back", true, Watched::device, "ProcessData_Address: start", 2, 1, Changes::everything,
     nullptr},
    // Among the first run's new contacts. (A run ended in the instant after the library's save of a new
    // task, before the note of its entry, still leaves the task twice if its priority is not the
    // default: see README.)
    {"first run, during the write-back", true, Watched::desktop, "PutAddressesToOrlenta: start", 1, 1,
     Changes::everything, nullptr},
    {"first run, while the ID files are saved", true, Watched::desktop, "CopyDatFile: ok 1", 1, 1, Changes::everything,
     nullptr},
    // The server has the handheld's outbox mail as a job, and nothing of the run reached the handheld.
    {"first run, after the jobs went to the server", true, Watched::desktop, "PutJobsToOrlenta: end", 1, 1,
     Changes::everything, nullptr},
    {"first run, three times during the compare", true, Watched::desktop, "SyncAddressItems: start", 1, 3,
     Changes::everything, nullptr},
    // Each time as the write-back begins: a later run may have no contact left to write.
    {"first run, three times during the write-back", true, Watched::desktop, "SyncAllItems: write-back", 1, 3,
     Changes::everything, nullptr},
    {"later run, during the receive phase", false, Watched::desktop, "ProcessDataAddress msg received", 1, 1,
     Changes::everything, nullptr},
    {"later run, during the compare", false, Watched::desktop, "SyncAddressItems: start", 1, 1, Changes::everything,
     nullptr},
    {"later run, during the send-back", false, Watched::device, "ProcessData_Address: start", 2, 1, Changes::everything,
     nullptr},
    {"later run, during the write-back", false, Watched::desktop, "PutTasksToOrlenta: start", 1, 1, Changes::everything,
     nullptr},
    {"later run, while the ID files are saved", false, Watched::desktop, "CopyDatFile: ok 4", 1, 1, Changes::everything,
     nullptr},
    {"later run, three times during the compare", false, Watched::desktop, "SyncAddressItems: start", 1, 3,
     Changes::everything, nullptr},
    // Each time as the first frame of the send-back has come: a frame the handheld took in a run ended
    // before is not sent again.
    {"later run, three times during the send-back", false, Watched::device, "ReceiveThread go on", 1, 3,
     Changes::manyOnServer, nullptr},
    // Inside the object library's save of a new item: the server has made the entry (request 36, 403)
    // and the save's first record write (request 165) is never answered.
    {"later run, inside the save of a new task", false, Watched::server, "sub=403", 1, 1, Changes::newTask,
     "request165:hold@1"},
    {"later run, inside the save of a new appointment", false, Watched::server, "sub=403", 1, 1,
     Changes::newAppointment, "request165:hold@1"},
    // Right after the library's save of a new task, before the entry it made is noted: the save's own
    // record write went through (request 165), and the read of the saved entry is never answered.
    {"later run, right after the save of a new task", false, Watched::server, "sub=403", 1, 1, Changes::newTask,
     "request164:hold@31"},
};

class SyncKillTest : public SyncFailureBase, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        SyncFailureBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        SwitchOnJobs();
    }

    // Starts the program as a run of its own; false with the system's error.
    bool StartProgram(PROCESS_INFORMATION* process, DWORD* error)
    {
        // A program whose window bears the title counts as a running Quillet, and a second start
        // would end at once: the device program of an ended run (here on the same desktop) goes
        // only when it has given up waiting for its desktop.
        for (int i = 0; i < 1200 && FindWindowA(nullptr, QuilletTitle); i++) Sleep(50);
        const std::string program = servertest::ExeFolder() + "quillet.exe";
        std::string commandLine = "\"" + program + "\" -SYNC";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        *process = PROCESS_INFORMATION{};
        if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            process)) {
            *error = GetLastError();
            return false;
        }
        CloseHandle(process->hThread);
        return true;
    }


    // The device program of the ended run ends by itself: the end of its desktop program ends the
    // connection, and the device program its run. Under Wine a desktop program ended while one of its
    // threads waited on the link keeps its end of the connection open, and the device program learns
    // of the end only from the silence, after its limit of three minutes. One that is still there
    // after that is a fault; it is ended here so that the next run has the handheld to itself.
    void DeviceProgramsEndByThemselves()
    {
        std::vector<DWORD> left = DevicePrograms();
        for (int i = 0; i < 2000 && !left.empty(); i++) {
            Sleep(100);
            left = DevicePrograms();
        }
        EXPECT_TRUE(left.empty()) << "the device program did not end after its desktop program";
        for (DWORD id : left) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION |
                                             SYNCHRONIZE,
                                         FALSE, id);
            if (!process) continue;
            {
                LinkSockets sockets(process);
                TerminateProcess(process, 1);
                WaitForSingleObject(process, INFINITE);
            }
            CloseHandle(process);
        }
    }

    // A run of the program to its end; true when it found nothing to exchange.
    bool ProgramRun(const std::string& when)
    {
        SCOPED_TRACE(when);
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        PROCESS_INFORMATION process;
        DWORD error = 0;
        if (!StartProgram(&process, &error)) {
            ADD_FAILURE() << "quillet.exe did not start: " << error;
            return false;
        }
        DWORD waited;
        {
            SummaryAnswerer summary(process.dwProcessId);
            waited = WaitForSingleObject(process.hProcess, 180000);
            if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
        }
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        EXPECT_EQ(WAIT_OBJECT_0, waited) << "the run hung\n" << Trace();
        EXPECT_EQ(0u, code) << "the program's exit code";
        EXPECT_TRUE(InOrder(Trace(), {"SyncAllItems: write-back", "FinishSync: the run completed"})) << Boxes();
        return Boxes().find("No changes were made") != std::string::npos;
    }

    // A run of the program, ended from here when the mark has appeared.
    void KilledRun(const KillPoint& k)
    {
        const std::string trace = m_folder.Path() + "\\trace.txt", requests = m_folder.Path() + "\\requests.log";
        DeleteFileA(trace.c_str());
        DeleteFileA(requests.c_str());
        const std::string watched =
            k.watched == Watched::device ? DeviceTracePath() : k.watched == Watched::server ? requests : trace;
        // The program takes the server's variables with its environment; the test's own calls to the
        // server go on without them.
        if (k.watched == Watched::server) SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", requests.c_str());
        if (k.hold) SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", k.hold);
        PROCESS_INFORMATION process;
        DWORD error = 0;
        const bool started = StartProgram(&process, &error);
        SetEnvironmentVariableA("QUILLET_RARIZ32_LOG", nullptr);
        SetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", nullptr);
        ASSERT_TRUE(started) << "quillet.exe did not start: " << error;
        const size_t before = k.watched == Watched::device ? Count(ReadAll(watched), k.mark) : 0;
        bool seen = false;
        {
            SummaryAnswerer summary(process.dwProcessId);
            while (WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT) {
                if (Count(ReadAll(watched), k.mark) < before + k.count) continue;
                // The program goes on up to the held call and stands still there: its log stops growing.
                if (k.hold) {
                    std::string last = ReadAll(watched);
                    for (int still = 0; still < 10; still = ReadAll(watched) == last ? still + 1 : 0) {
                        last = ReadAll(watched);
                        Sleep(50);
                    }
                }
                // Held at once where it is, as the emulated handheld holds a program it ends: the look for
                // its sockets takes a while, and the moment is the mark's.
                using SuspendProcess = LONG(WINAPI*)(HANDLE);
                static const auto suspend = reinterpret_cast<SuspendProcess>(
                    reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSuspendProcess")));
                if (suspend) suspend(process.hProcess);
                {
                    // As Windows would, the program's connections end with it.
                    LinkSockets sockets(process.hProcess);
                    TerminateProcess(process.hProcess, 1);
                    WaitForSingleObject(process.hProcess, INFINITE);
                }
                seen = true;
                break;
            }
        }
        CloseHandle(process.hProcess);
        ASSERT_TRUE(seen) << "the run ended before \"" << k.mark << "\"\n" << Trace() << "\nthe device program's trace:\n"
                          << ReadAll(DeviceTracePath());
        DeviceProgramsEndByThemselves();
    }

    // The changes between the first run and the run that is ended.
    void Change(Changes changes)
    {
        using handheld::ItemKind;
        switch (changes) {
        case Changes::everything:
            ChangeBothSides(1, 1);
            break;
        case Changes::manyOnServer:
            ChangeBothSides(1, 10);
            break;
        case Changes::newTask:
            NewDeviceItem(ItemKind::task, {{L"Subject", L"Handheld task"}, {L"Body", L"Water the plants"}}, 0,
                          2 /* high: a save that lost its priority leaves another item */);
            break;
        case Changes::newAppointment:
            NewDeviceItem(ItemKind::appointment, {{L"Subject", L"Handheld lunch"}, {L"Location", L"Canteen"}},
                          servertest::MakeDate(2024, 4, 12, 12, 0));
            break;
        }
    }
};

TEST_P(SyncKillTest, EveryItemOnceOnEachSideAfterTheRunsThatFollow)
{
    const KillPoint& k = kKillPoints[GetParam()];
    SCOPED_TRACE(k.name);
    ProgramFolderFiles kept;
    DeleteFileA(DeviceTracePath().c_str());
    SeedBothSides();
    if (HasFatalFailure()) return;
    if (!k.firstRun) {
        ProgramRun("the first run");
        ExpectLevel("after the first run");
        if (HasFailure()) return;
        Change(k.changes);
    }
    const ItemSet deviceBefore = DeviceSide(), serverBefore = ServerSide();

    for (int i = 0; i < k.kills; i++) {
        KilledRun(k);
        if (HasFatalFailure()) return;
    }
    if (k.hold && strncmp(k.hold, "request165", 10) == 0) {
        // The run stood inside the save, whose record write never came: the server holds the entry it
        // made, with the item's subject and without its record.
        const ItemSet halfMade = ServerSide();
        EXPECT_EQ(1u, halfMade.count(k.changes == Changes::newTask ? "task|Handheld task" : "appointment|Handheld lunch"))
            << Listing(halfMade);
        EXPECT_EQ(0u, Count(ReadAll(m_folder.Path() + "\\requests.log"), "code=165"));
        EXPECT_NE("", NeverSaved());
    }
    if (k.hold && strncmp(k.hold, "request164", 10) == 0) {
        // The run stood just after the save, at the read of the entry it made: the entry is whole, its
        // record written once, and the run's own write of the priority never came.
        const ItemSet saved = ServerSide();
        EXPECT_EQ(1u, saved.count("task|Handheld task")) << Listing(saved);
        EXPECT_EQ(1u, Count(ReadAll(m_folder.Path() + "\\requests.log"), "code=165"));
        EXPECT_EQ("", NeverSaved());
    }

    bool quiet = false;
    for (int run = 1; run <= 4 && !quiet && !HasFailure(); run++)
        quiet = ProgramRun("run " + std::to_string(run) + " after the kill");
    EXPECT_TRUE(quiet) << "the runs after the kill never came to rest\n" << CountersText();
    ExpectLevel("after the runs that followed the kill");
    EXPECT_EQ("", NeverSaved()) << "half-made entries on the server";
    EXPECT_EQ(1, OutboxMailJobs()) << "the outbox mail is one job on the server";
    EXPECT_TRUE(DeviceOutbox().empty()) << "the handheld's outbox still holds " << DeviceOutbox().size();
    // Nothing lost: every item of either side is there, with its own content or the other side's.
    const ItemSet server = ServerSide();
    for (const ItemSet* side : {&deviceBefore, &serverBefore})
        for (const auto& item : *side) EXPECT_EQ(1u, server.count(item.first)) << item.first << "\n" << Listing(server);
}

INSTANTIATE_TEST_SUITE_P(Kills, SyncKillTest, ::testing::Range(0, static_cast<int>(sizeof kKillPoints / sizeof kKillPoints[0])),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kKillPoints[info.param].name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

} // namespace
