// Whole runs in which the user is asked: items changed on both sides since the last run, resolved by
// "WhoIsRight" or by the user in the conflict dialog, and the change confirmation of an archive
// (accept, skip, cancel) with its details. A thread answers the dialogs through their controls while
// the run waits for them, and can take pictures of them. The outcome is read on the handheld through
// its own library and on the server through the object library.
#include "syncrun_fixture.h"
#include "linkkeepalive.h"

#include "idfileformat.h"
#include "mailstore.h"
#include "props.h"
#include "rundialog_helpers.h"
#include "dialog_checks.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace syncrun;
using testsupport::ItemText;
using testsupport::ListRows;
using testsupport::LongText;

enum class DialogKind { Change, Details, Conflict };

// What a dialog of the run showed when it came up.
struct SeenDialog {
    DialogKind kind;
    std::string caption;
    std::string archive;                // change dialogs: the archive name shown
    std::string panel;                  // change dialogs: the summary's HTML
    bool detailsEnabled = false;        // change dialogs
    std::string serverKey, deviceKey;   // conflict dialogs: the two versions' key texts
    std::string serverBox, deviceBox;   // conflict dialogs: the boxes' captions
    std::vector<std::vector<std::string>> deviceRows, serverRows;  // details: the two lists
    bool deviceListShown = false, serverListShown = false;          // details
    std::string blocking;  // details: what is wrong with how they block the change dialog, if anything
};

// Answers the dialogs of a run as a user would: it waits until a dialog is up and drawn, picks a
// choice with its radio buttons and presses OK, Cancel or Details. Answers are taken in order per
// kind of dialog; without one a change is accepted and a conflict cancelled. The summary is
// confirmed. A dialog whose kind has a picture name queued is taken from the screen as it shows it,
// kept under that name in the screenshot folder and looked at (dialog_checks.h).
class RunDialogs {
public:
    enum Answer { Accept, Skip, Cancel, TakeServer, TakeDevice, Neither };

    RunDialogs() { m_thread = CreateThread(nullptr, 0, &RunDialogs::Run, this, 0, nullptr); }
    ~RunDialogs() { Stop(); }
    void Stop()
    {
        if (!m_thread) return;
        m_stop = true;
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }

    void ChangeAnswers(std::initializer_list<Answer> answers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changeAnswers.insert(m_changeAnswers.end(), answers);
    }
    void ConflictAnswers(std::initializer_list<Answer> answers)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_conflictAnswers.insert(m_conflictAnswers.end(), answers);
    }
    // Opens the details of every change dialog before answering it.
    void OpenDetails() { m_openDetails = true; }
    // Takes this long (ms) over every change dialog before answering it, as a user who reads slowly.
    void Linger(DWORD ms) { m_linger = ms; }
    // Pictures of the dialogs of a kind, in the order they come up; the names are pictures in the
    // screenshot folder.
    void Pictures(DialogKind kind, std::initializer_list<std::string> names)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& queue = m_pictures[kind];
        queue.insert(queue.end(), names);
    }

    std::vector<SeenDialog> Seen() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    std::vector<SeenDialog> Seen(DialogKind kind) const
    {
        std::vector<SeenDialog> of;
        for (const SeenDialog& d : Seen())
            if (d.kind == kind) of.push_back(d);
        return of;
    }
    int Summaries() const { return m_summaries; }
    // What the pictures showed wrong, one line each; empty when all was well.
    std::string ScreenProblems() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_screenProblems;
    }

private:
    static bool Has(HWND d, int id) { return GetDlgItem(d, id) != nullptr; }

    static BOOL CALLBACK Collect(HWND window, LPARAM list)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char className[16] = "";
        GetClassNameA(window, className, sizeof className);
        if (process == GetCurrentProcessId() && window != SyncDialogWindow() && IsWindowVisible(window) &&
            IsWindowEnabled(window) && std::string(className) == "#32770")
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
    }

    static DWORD WINAPI Run(LPVOID self)
    {
        auto* me = static_cast<RunDialogs*>(self);
        while (!me->m_stop) {
            me->ForgetClosedWindows();
            std::vector<HWND> windows;
            EnumWindows(&RunDialogs::Collect, reinterpret_cast<LPARAM>(&windows));
            for (HWND window : windows) me->Visit(window);
            Sleep(100);
        }
        return 0;
    }

    // A closed dialog's handle may come back for a later one.
    void ForgetClosedWindows()
    {
        for (auto it = m_firstSeen.begin(); it != m_firstSeen.end();) {
            if (IsWindow(it->first)) {
                ++it;
                continue;
            }
            m_done.erase(it->first);
            m_detailsOpened.erase(it->first);
            it = m_firstSeen.erase(it);
        }
    }

    void Visit(HWND d)
    {
        // A dialog gets a moment to finish its layout and be drawn before it is read.
        DWORD& first = m_firstSeen[d];
        if (!first) first = GetTickCount();
        if (GetTickCount() - first < 700) return;

        if (Has(d, IDC_STAT_MESSAGE) && Has(d, IDOK)) {
            if (m_done.insert(d).second) {
                m_summaries++;
                PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
        } else if (Has(d, IDC_CONFLICT_TAKE_SERVER) && Has(d, IDC_CONFLICT_TAKE_DEVICE)) {
            if (!m_done.insert(d).second) return;
            SeenDialog seen{DialogKind::Conflict};
            seen.caption = testsupport::DialogDriver::WindowText(d);
            seen.serverKey = ItemText(d, IDC_CONFLICT_SERVER_KEY);
            seen.deviceKey = ItemText(d, IDC_CONFLICT_DEVICE_KEY);
            seen.serverBox = ItemText(d, IDC_CONFLICT_SERVER_BOX);
            seen.deviceBox = ItemText(d, IDC_CONFLICT_DEVICE_BOX);
            Record(d, seen);
            const Answer answer = Next(m_conflictAnswers, Neither);
            if (answer == TakeServer || answer == TakeDevice) {
                Click(d, answer == TakeServer ? IDC_CONFLICT_TAKE_SERVER : IDC_CONFLICT_TAKE_DEVICE);
                PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            } else {
                PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
        } else if (Has(d, IDC_CHANGE_ACCEPT) && Has(d, IDC_CHANGE_SKIP)) {
            if (m_done.count(d) || GetTickCount() - first < 700 + m_linger) return;
            const bool detailsEnabled = IsWindowEnabled(GetDlgItem(d, IDC_CHANGE_DETAILS)) != FALSE;
            if (m_openDetails && detailsEnabled && m_detailsOpened.insert(d).second) {
                // The details open modally above the change dialog, which waits for them.
                PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_CHANGE_DETAILS, BN_CLICKED), 0);
                return;
            }
            m_done.insert(d);
            SeenDialog seen{DialogKind::Change};
            seen.caption = testsupport::DialogDriver::WindowText(d);
            seen.archive = ItemText(d, IDC_CHANGE_ARCHIVE);
            seen.panel = LongText(FindPanel(d));
            seen.detailsEnabled = detailsEnabled;
            Record(d, seen);
            const Answer answer = Next(m_changeAnswers, Accept);
            if (answer == Cancel) {
                PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            } else {
                Click(d, answer == Skip ? IDC_CHANGE_SKIP : IDC_CHANGE_ACCEPT);
                PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            }
        } else if (Has(d, IDC_DETAILS_DEVICE_LIST) && Has(d, IDC_DETAILS_SERVER_LIST)) {
            if (!m_done.insert(d).second) return;
            SeenDialog seen{DialogKind::Details};
            seen.caption = testsupport::DialogDriver::WindowText(d);
            seen.deviceListShown = IsWindowVisible(GetDlgItem(d, IDC_DETAILS_DEVICE_LIST)) != FALSE;
            seen.serverListShown = IsWindowVisible(GetDlgItem(d, IDC_DETAILS_SERVER_LIST)) != FALSE;
            seen.deviceRows = ListRows(GetDlgItem(d, IDC_DETAILS_DEVICE_LIST));
            seen.serverRows = ListRows(GetDlgItem(d, IDC_DETAILS_SERVER_LIST));
            // Opened from the change dialog, which waits behind them until they close.
            HWND caller = GetWindow(d, GW_OWNER);
            if (!caller || !Has(caller, IDC_CHANGE_ACCEPT))
                seen.blocking = "the details are not owned by the change dialog";
            else
                seen.blocking = testsupport::Lines(testsupport::NestedModalProblems(d, caller));
            Record(d, seen);
            PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    }

    // The change dialog's HTML panel: the child that carries the panel number.
    static HWND FindPanel(HWND d)
    {
        for (HWND child = GetWindow(d, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetDlgCtrlID(child) == IDC_CHANGE_PANEL) return child;
        }
        return nullptr;
    }

    // A real button press, carried out by the dialog's own thread.
    static void Click(HWND d, int id) { SendMessageA(GetDlgItem(d, id), BM_CLICK, 0, 0); }

    void Record(HWND d, const SeenDialog& seen)
    {
        std::string picture;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(seen);
            auto& queue = m_pictures[seen.kind];
            if (!queue.empty()) {
                picture = queue.front();
                queue.pop_front();
            }
        }
        if (picture.empty()) return;
        const std::string problems = testsupport::Lines(testsupport::ShownProblems(d, picture));
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t start = 0; start < problems.size();) {
            size_t end = problems.find('\n', start);
            m_screenProblems += picture + ": " + problems.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }

    Answer Next(std::deque<Answer>& answers, Answer fallback)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (answers.empty()) return fallback;
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_openDetails{false};
    std::atomic<DWORD> m_linger{0};
    std::atomic<int> m_summaries{0};
    mutable std::mutex m_mutex;
    std::deque<Answer> m_changeAnswers, m_conflictAnswers;
    std::map<DialogKind, std::deque<std::string>> m_pictures;
    std::vector<SeenDialog> m_seen;
    std::string m_screenProblems;
    // Used by the answering thread only.
    std::map<HWND, DWORD> m_firstSeen;
    std::set<HWND> m_done, m_detailsOpened;
};

// The dialogs of a run, one line each, for messages.
std::string Describe(const std::vector<SeenDialog>& seen)
{
    static const char* const kinds[] = {"change", "details", "conflict"};
    std::string text;
    for (const SeenDialog& d : seen)
        text += std::string(kinds[static_cast<int>(d.kind)]) + ": " + d.caption + " | " + d.archive + d.serverKey +
                " | " + d.deviceKey + "\n";
    return text;
}

template <class Getter>
std::string TextOf(Getter getter)
{
    CString text;
    GetText(getter, text);
    return std::string(text.GetString());
}

// An OLE date on the device's wall clock.
double DeviceDate(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
{
    return servertest::MakeDate(year, month, day, hour, minute);
}

class AnsweredRunTest : public SyncRunTest {
protected:
    void SetUp() override
    {
        SyncRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The run logs on by itself; the test looks at the server through a logon of its own.
        LogOnAlice();
        if (HasFatalFailure()) return;
        ConfigureArchives();
        handheld::MessageStore store(m_device);
        handheld::StoreRecord record;
        ASSERT_EQ(handheld::Status::ok, store.CreateStore(L"ActiveSync", &record));
        m_store = record.id;
    }

    void SetSetting(const char* name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_SET_VALUE, &key));
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
    void Confirmations(bool deletions, bool edits)
    {
        SetSetting("ConfirmDel", deletions ? 1 : 0);
        SetSetting("ConfirmEdit", edits ? 1 : 0);
    }

    // Mail of all three archives and the tasks take part besides contacts and appointments: the
    // configuration a user makes on the settings sheet.
    void ConfigureArchives(bool jobs = false)
    {
        struct Group {
            const char* name;
            std::vector<std::pair<KnArchiveTypes, int>> archives;  // special archive, archive type
        } groups[] = {
            {"Mail", {{KnArchivePersonalIn, 1}, {KnArchivePersonalOut, 2}, {KnArchivePersonalTrash, 3}}},
            {"Tasks", {{KnArchivePersonalToDo, 0}}},
            {"Jobs", {{KnArchivePersonalOut, 0}}},
        };
        for (const Group& group : groups) {
            if (!jobs && std::string(group.name) == "Jobs") continue;
            const std::string groupKey = std::string(kSettingsPath) + "\\" + group.name;
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, groupKey.c_str(), 0, nullptr, 0,
                                                      KEY_ALL_ACCESS, nullptr, &key, nullptr));
            SetNumber(key, "IsGroupActive", 1);
            for (int n = 1; n <= 4; n++) SetNumber(key, ("IsTypeActive" + std::to_string(n)).c_str(), 1);
            RegCloseKey(key);
            int n = 0;
            for (const auto& archive : group.archives) {
                ComRef<Archive> a = Special(archive.first);
                ASSERT_TRUE(a);
                const CString id = ArchiveID(a.Get());
                CString name;
                GetText([&](BSTR* out) { return a->get_FullPath(out); }, name);
                const std::string entryKey = groupKey + "\\Archive" + std::to_string(++n);
                ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, entryKey.c_str(), 0, nullptr, 0,
                                                          KEY_ALL_ACCESS, nullptr, &key, nullptr));
                SetText(key, "Name", name.GetString());
                SetText(key, "Path", id.GetString());
                SetNumber(key, "ArchiveType", static_cast<DWORD>(archive.second));
                SetNumber(key, "SyncType", 1);
                SetNumber(key, "IsActive", 1);
                SetNumber(key, "IsDefault", 1);
                SetNumber(key, "IsNoDelete", 1);
                RegCloseKey(key);
            }
        }
    }
    static void SetNumber(HKEY key, const char* name, DWORD value)
    {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    static void SetText(HKEY key, const char* name, const std::string& value)
    {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size()));
    }

    // --- the handheld, through its own library ---

    void AddDeviceContact(const wchar_t* first, const wchar_t* last, const wchar_t* company)
    {
        handheld::Item contact = handheld::Item::New(handheld::ItemKind::contact);
        contact.fields.SetText(L"FileAs", std::wstring(last) + L", " + first);
        contact.fields.SetText(L"FirstName", first);
        contact.fields.SetText(L"LastName", last);
        contact.fields.SetText(L"CompanyName", company);
        contact.fields.SetText(L"Email1Address", L"someone@example.com");
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(contact));
    }
    void AddDeviceTask(const wchar_t* subject)
    {
        handheld::Item task = handheld::Item::New(handheld::ItemKind::task);
        task.fields.SetText(L"Subject", subject);
        task.fields.SetDate(L"StartDate", DeviceDate(2026, 12, 1));
        task.fields.SetDate(L"DueDate", DeviceDate(2026, 12, 24));
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(task));
    }
    void AddDeviceAppointment(const wchar_t* subject)
    {
        handheld::Item appointment = handheld::Item::New(handheld::ItemKind::appointment);
        appointment.fields.SetText(L"Subject", subject);
        appointment.fields.SetText(L"Location", L"Room 2");
        appointment.fields.SetDate(L"Start", DeviceDate(2026, 12, 7, 9, 30));
        appointment.fields.SetDate(L"End", DeviceDate(2026, 12, 7, 10, 0));
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(appointment));
    }
    handheld::EntryId Folder(const wchar_t* name)
    {
        handheld::MessageStore store(m_device);
        std::vector<handheld::FolderRecord> folders;
        EXPECT_EQ(handheld::Status::ok, store.ListFolders(m_store, &folders));
        for (const auto& folder : folders)
            if (folder.DisplayName() == name) return folder.id;
        ADD_FAILURE() << "no folder";
        return handheld::EntryId();
    }
    void AddDeviceInboxMail(const wchar_t* subject) { AddDeviceMail(L"Inbox", subject); }
    void AddDeviceMail(const wchar_t* folder, const wchar_t* subject)
    {
        handheld::MessageStore store(m_device);
        handheld::MessageRecord message;
        ASSERT_EQ(handheld::Status::ok, store.CreateMessage(Folder(folder), &message));
        ASSERT_EQ(handheld::Status::ok, store.UpdateMessage(message.id, [&](handheld::MessageRecord& m) {
            using handheld::PropValue;
            namespace tag = handheld::tag;
            m.props.Set(PropValue::Text(tag::MessageClass, L"IPM.Note"));
            m.props.Set(PropValue::Text(tag::SenderName, L"Anna Berger"));
            m.props.Set(PropValue::Text(tag::SenderEmailAddress, L"anna.berger@example.com"));
            m.props.Set(PropValue::Text(tag::Subject, subject));
            m.props.Set(PropValue::Text(tag::Body, L"See you on Monday."));
            m.props.Set(PropValue::Number(tag::Importance, 1));
            m.props.Set(PropValue::Number(tag::MessageFlags, 1));
            handheld::PropList row;
            row.Set(PropValue::Number(tag::RecipientType, 1));
            row.Set(PropValue::Text(tag::DisplayName, L"Quill User"));
            row.Set(PropValue::Text(tag::EmailAddress, L"user@example.com"));
            m.recipients.push_back(row);
            return true;
        }));
    }
    std::vector<handheld::MessageRecord> DeviceMails(const wchar_t* folder)
    {
        std::vector<handheld::MessageRecord> messages;
        EXPECT_EQ(handheld::Status::ok, handheld::MessageStore(m_device).ListMessages(Folder(folder), &messages));
        return messages;
    }
    std::vector<std::string> DeviceMailSubjects(const wchar_t* folder)
    {
        std::vector<std::string> subjects;
        for (const auto& m : DeviceMails(folder)) subjects.push_back(Narrow(m.props.TextOr(handheld::tag::Subject, L"")));
        return subjects;
    }
    void ChangeDeviceMailSubject(const wchar_t* subject)
    {
        auto mails = DeviceMails(L"Inbox");
        ASSERT_EQ(1u, mails.size());
        ASSERT_EQ(handheld::Status::ok,
                  handheld::MessageStore(m_device).UpdateMessage(mails[0].id, [&](handheld::MessageRecord& m) {
                      m.props.Set(handheld::PropValue::Text(handheld::tag::Subject, subject));
                      return true;
                  }));
    }
    std::vector<handheld::Item> DeviceItems(handheld::ItemKind kind)
    {
        std::vector<handheld::Item> items;
        EXPECT_EQ(handheld::Status::ok, handheld::PimStore(m_device).ReadAll(kind, &items));
        return items;
    }
    // The one item of a kind on the handheld, with one of its texts changed.
    void ChangeDeviceItem(handheld::ItemKind kind, const wchar_t* field, const std::wstring& value)
    {
        auto items = DeviceItems(kind);
        ASSERT_EQ(1u, items.size());
        items[0].fields.SetText(field, value);
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(items[0]));
    }
    void DeleteDeviceItem(handheld::ItemKind kind)
    {
        auto items = DeviceItems(kind);
        ASSERT_EQ(1u, items.size());
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Delete(items[0].oid));
    }
    // The texts of a field of every item of a kind on the handheld.
    std::vector<std::string> DeviceTexts(handheld::ItemKind kind, const wchar_t* field)
    {
        std::vector<std::string> texts;
        for (const auto& item : DeviceItems(kind)) texts.push_back(Narrow(item.fields.Text(field)));
        return texts;
    }
    static std::string Narrow(const std::wstring& w)
    {
        std::string s;
        for (wchar_t c : w) s += c < 0x100 ? static_cast<char>(c) : '?';
        return s;
    }
    // The records of an ID file that the handheld keeps for the next run.
    size_t DeviceIDRecords(const wchar_t* file, size_t recordSize)
    {
        std::wstring host;
        handheld::FileSystem(m_device).ToHostPath(std::wstring(L"\\Program Files\\Orlenta Quillet\\") + file, &host);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(host.c_str(), GetFileExInfoStandard, &data)) return 0;
        EXPECT_EQ(0u, data.nFileSizeLow % recordSize) << "a torn ID file";
        return data.nFileSizeLow / recordSize;
    }

    // --- the server, through the object library and its share ---

    // The mails in the server's outgoing spool: one recipient list each.
    size_t SpooledMails()
    {
        size_t count = 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_share + "SPOOL\\*.rcp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return 0;
        do {
            count++;
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return count;
    }

    static std::vector<ComRef<MessageItem>> ServerItems(Archive* archive)
    {
        std::vector<ComRef<MessageItem>> result;
        ComRef<MessageItems> items;
        EXPECT_EQ(S_OK, archive->get_AllItems(items.Out()));
        if (!items) return result;
        long count = 0;
        EXPECT_EQ(S_OK, items->get_Count(&count));
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<MessageItem> item;
            if (SUCCEEDED(items->Item(index.v, item.Out())) && item) result.push_back(std::move(item));
        }
        return result;
    }
    std::vector<ComRef<MessageItem>> ServerItems(KnArchiveTypes type)
    {
        ComRef<Archive> archive = Special(type);
        if (!archive) return {};
        return ServerItems(archive.Get());
    }
    std::vector<std::string> ServerSubjects(KnArchiveTypes type)
    {
        std::vector<std::string> subjects;
        for (auto& item : ServerItems(type)) subjects.push_back(TextOf([&](BSTR* out) { return item->get_Subject(out); }));
        return subjects;
    }
    std::vector<std::string> ServerCompanies()
    {
        std::vector<std::string> companies;
        for (auto& item : ServerItems(KnArchivePersonalAddress)) {
            ComRef<AddressItem> contact;
            if (contact.QueryFrom(item.Get(), IID_AddressItem))
                companies.push_back(TextOf([&](BSTR* out) { return contact->get_Company(out); }));
        }
        return companies;
    }
    // The one item of the archive with its subject changed, saved where it is.
    void ChangeServerSubject(KnArchiveTypes type, const wchar_t* subject)
    {
        auto items = ServerItems(type);
        ASSERT_EQ(1u, items.size());
        ASSERT_EQ(S_OK, items[0]->put_Subject(servertest::BString(subject)));
        ComVariant none;
        ASSERT_EQ(S_OK, items[0]->Save(none.v, none.v));
    }
    void ChangeServerCompany(const wchar_t* company)
    {
        auto items = ServerItems(KnArchivePersonalAddress);
        ASSERT_EQ(1u, items.size());
        ComRef<AddressItem> contact;
        ASSERT_TRUE(contact.QueryFrom(items[0].Get(), IID_AddressItem));
        ASSERT_EQ(S_OK, contact->put_Company(servertest::BString(company)));
        ComVariant none;
        ASSERT_EQ(S_OK, contact->Save(none.v, none.v));
    }
    void DeleteServerItem(KnArchiveTypes type)
    {
        auto items = ServerItems(type);
        ASSERT_EQ(1u, items.size());
        ASSERT_EQ(S_OK, items[0]->Delete());
    }

    // One run with the dialogs answered by `dialogs`; the run must neither hang nor fail.
    void RunAnswered(RunDialogs& dialogs)
    {
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        CancelAfter watchdog(180000);
        Run();
        dialogs.Stop();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
    }
    // A run that must ask nothing and change nothing.
    void ExpectQuietRun()
    {
        RunDialogs dialogs;
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_TRUE(dialogs.Seen().empty()) << dialogs.Seen().size() << " dialogs came up";
        EXPECT_EQ(0, dialogs.Summaries());
        const std::string boxes = Boxes();
        EXPECT_TRUE(boxes.find("No changes were made") != std::string::npos ||
                    boxes.find("Es wurden keine ") != std::string::npos)
            << CountersText() << "\n" << boxes;
    }
    // Both sides now know each other's items, and the clock moves on, so that the changes made
    // next are later than anything the run recorded.
    void PairingRun()
    {
        Confirmations(false, false);
        RunDialogs dialogs;
        RunAnswered(dialogs);
        ASSERT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        ASSERT_EQ(1, dialogs.Summaries()) << Boxes();
        Sleep(2100);
    }

    handheld::EntryId m_store;
};

// --- conflicts ---

struct ConflictCase {
    DWORD whoIsRight;
    bool confirmations;
    RunDialogs::Answer answer;  // in the conflict dialog, when it comes up
    const char* language;
    bool serverWins;
};

// The same mail, contact, task and appointment changed on both sides after a run that paired them:
// after the run both sides hold the winner's version, and the next run has nothing to do.
class ResolvingRunTest : public AnsweredRunTest {
protected:
    void Resolve(const ConflictCase& c)
    {
        m_language.Set(c.language);
        AddDeviceInboxMail(L"Agenda");
        AddDeviceContact(L"Erika", L"Mustermann", L"ACME");
        AddDeviceTask(L"Write report");
        AddDeviceAppointment(L"Planning");
        PairingRun();
        ASSERT_EQ((std::vector<std::string>{"Agenda"}), ServerSubjects(KnArchivePersonalIn));
        ASSERT_EQ((std::vector<std::string>{"ACME"}), ServerCompanies());

        ChangeServerSubject(KnArchivePersonalIn, L"Agenda (server)");
        ChangeServerCompany(L"ACME Server");
        ChangeServerSubject(KnArchivePersonalToDo, L"Write report (server)");
        ChangeServerSubject(KnArchivePersonalCalendar, L"Planning (server)");
        ChangeDeviceMailSubject(L"Agenda (handheld)");
        ChangeDeviceItem(handheld::ItemKind::contact, L"CompanyName", L"ACME Handheld");
        ChangeDeviceItem(handheld::ItemKind::task, L"Subject", L"Write report (handheld)");
        ChangeDeviceItem(handheld::ItemKind::appointment, L"Subject", L"Planning (handheld)");

        SetSetting("WhoIsRight", c.whoIsRight);
        Confirmations(c.confirmations, c.confirmations);
        RunDialogs dialogs;
        const bool asks = c.whoIsRight == 2;
        if (asks) dialogs.ConflictAnswers({c.answer, c.answer, c.answer, c.answer});
        const std::string language = c.language;
        dialogs.Pictures(DialogKind::Conflict, {"run_conflict_mail_" + language,
                                                "run_conflict_addresses_" + language,
                                                "run_conflict_tasks_" + language,
                                                "run_conflict_dates_" + language});
        dialogs.Pictures(DialogKind::Change, {"run_change_mail_" + language,
                                              "run_change_addresses_" + language,
                                              "run_change_tasks_" + language,
                                              "run_change_dates_" + language});
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ(1, dialogs.Summaries()) << Boxes() << Describe(dialogs.Seen());
        EXPECT_EQ("", dialogs.ScreenProblems());

        // One conflict dialog per kind, in the run's order, when the user decides; a change dialog
        // per archive with changes when the confirmations are on.
        const auto conflicts = dialogs.Seen(DialogKind::Conflict);
        if (asks) {
            ASSERT_EQ(4u, conflicts.size()) << Describe(dialogs.Seen()) << Boxes() << Trace();
            const bool english = language == "ENG";
            EXPECT_EQ(0u, conflicts[0].caption.find(english ? "Conflict Resolution (eMails) - "
                                                            : "Konfliktl\xF6sung (eMails) - "))
                << conflicts[0].caption;
            EXPECT_EQ("Agenda (server)", conflicts[0].serverKey);
            EXPECT_EQ("Agenda (handheld)", conflicts[0].deviceKey);
            EXPECT_EQ(0u, conflicts[1].caption.find(english ? "Conflict Resolution (Addresses) - "
                                                            : "Konfliktl\xF6sung (Adressen) - "))
                << conflicts[1].caption;
            EXPECT_EQ("Write report (server)", conflicts[2].serverKey);
            EXPECT_EQ("Write report (handheld)", conflicts[2].deviceKey);
            EXPECT_EQ("Planning (server)", conflicts[3].serverKey);
            EXPECT_EQ("Planning (handheld)", conflicts[3].deviceKey);
            EXPECT_EQ("Kerno Orlenta", conflicts[3].serverBox);
            EXPECT_EQ("Pocket PC", conflicts[3].deviceBox);
        } else {
            EXPECT_TRUE(conflicts.empty()) << conflicts.size();
        }
        EXPECT_EQ(c.confirmations ? 4u : 0u, dialogs.Seen(DialogKind::Change).size());

        // The winner's version on both sides, each item once.
        const std::string side = c.serverWins ? " (server)" : " (handheld)";
        auto expect = [&](const char* base) { return std::vector<std::string>{base + side}; };
        EXPECT_EQ(expect("Agenda"), ServerSubjects(KnArchivePersonalIn));
        EXPECT_EQ(expect("Agenda"), DeviceMailSubjects(L"Inbox"));
        const std::vector<std::string> company{c.serverWins ? "ACME Server" : "ACME Handheld"};
        EXPECT_EQ(company, ServerCompanies());
        EXPECT_EQ(company, DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));
        EXPECT_EQ(expect("Write report"), ServerSubjects(KnArchivePersonalToDo));
        EXPECT_EQ(expect("Write report"), DeviceTexts(handheld::ItemKind::task, L"Subject"));
        EXPECT_EQ(expect("Planning"), ServerSubjects(KnArchivePersonalCalendar));
        EXPECT_EQ(expect("Planning"), DeviceTexts(handheld::ItemKind::appointment, L"Subject"));

        // The summary counts each item once, as a change on the losing side.
        SyncKindStatistics one{};
        (c.serverWins ? one.ChangedOnDevice : one.ChangedOnServer) = 1;
        const SyncStatisticsBlock expected{one, one, one, one};
        EXPECT_EQ(0, std::memcmp(&expected, &SyncStatistics, sizeof expected)) << CountersText();

        Confirmations(true, true);
        ExpectQuietRun();
    }
};

// A contact the handheld gave without SMS number is stored on the server with its mobile number as
// the SMS number, which reaches the handheld in the run after. Changed on the handheld before that
// run, the contact is changed on one side only: the server's fill-in is nobody's change and neither
// undoes the user's change nor asks about it, whatever the rule; both sides end with the change and
// the SMS number.
class FillInRunTest : public AnsweredRunTest {
protected:
    void ChangeAgainstFillIn(DWORD whoIsRight)
    {
        handheld::Item contact = handheld::Item::New(handheld::ItemKind::contact);
        contact.fields.SetText(L"FileAs", L"Berger, Anna");
        contact.fields.SetText(L"FirstName", L"Anna");
        contact.fields.SetText(L"LastName", L"Berger");
        contact.fields.SetText(L"CompanyName", L"ACME");
        contact.fields.SetText(L"BusinessTelephoneNumber", L"+49 30 1234567");
        contact.fields.SetText(L"MobileTelephoneNumber", L"+49 170 7654321");
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(contact));
        PairingRun();
        ASSERT_EQ((std::vector<std::string>{"+49 170 7654321"}), ServerSMSNumbers()) << "the server's fill-in";
        ASSERT_EQ((std::vector<std::string>{""}), DeviceTexts(handheld::ItemKind::contact, L"PagerNumber"));

        ChangeDeviceItem(handheld::ItemKind::contact, L"BusinessTelephoneNumber", L"+49 30 7777777");
        SetSetting("WhoIsRight", whoIsRight);
        for (int run = 1; run <= 2; run++) {
            SCOPED_TRACE("run " + std::to_string(run) + " after the change");
            RunDialogs dialogs;
            RunAnswered(dialogs);
            EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
            EXPECT_TRUE(dialogs.Seen(DialogKind::Conflict).empty()) << Describe(dialogs.Seen());
            EXPECT_EQ((std::vector<std::string>{"+49 30 7777777"}), ServerOfficePhones()) << Trace();
            EXPECT_EQ((std::vector<std::string>{"+49 30 7777777"}),
                      DeviceTexts(handheld::ItemKind::contact, L"BusinessTelephoneNumber"));
            EXPECT_EQ((std::vector<std::string>{"+49 170 7654321"}), ServerSMSNumbers());
        }
        // The run after the change took it to the server, the next one the fill-in to the handheld.
        EXPECT_EQ((std::vector<std::string>{"+49 170 7654321"}), DeviceTexts(handheld::ItemKind::contact, L"PagerNumber"));
        ExpectQuietRun();
    }
    std::vector<std::string> ContactTexts(HRESULT (STDMETHODCALLTYPE AddressItem::*get)(BSTR*))
    {
        std::vector<std::string> texts;
        for (auto& item : ServerItems(KnArchivePersonalAddress)) {
            ComRef<AddressItem> contact;
            if (contact.QueryFrom(item.Get(), IID_AddressItem))
                texts.push_back(TextOf([&](BSTR* out) { return (contact.Get()->*get)(out); }));
        }
        return texts;
    }
    std::vector<std::string> ServerSMSNumbers() { return ContactTexts(&AddressItem::get_SMSNumber); }
    std::vector<std::string> ServerOfficePhones() { return ContactTexts(&AddressItem::get_PhoneOffice); }
};

TEST_F(FillInRunTest, TheHandheldsChangeHoldsWhenTheServerWinsConflicts) { ChangeAgainstFillIn(0); }
TEST_F(FillInRunTest, TheHandheldsChangeHoldsWhenTheHandheldWinsConflicts) { ChangeAgainstFillIn(1); }
TEST_F(FillInRunTest, TheUserIsNotAskedAboutTheServersFillIn) { ChangeAgainstFillIn(2); }

// --- change confirmations ---

enum class ItemKind { Mail, Contact, Appointment };

struct DeletionCase {
    ItemKind kind;
    bool onHandheld;  // deleted on the handheld, else on the server
    const char* archiveEnd;  // the end of the archive name the dialog shows
    const wchar_t* idFile;
    size_t recordSize;
};

// A deletion on one side waits for the user: Cancel stops the run and Skip leaves the archive out,
// both leaving the item on the other side and its ID record for the next run, which asks again;
// Accept carries the deletion out and forgets the ID record.
class SyncConflictTest : public ResolvingRunTest {
protected:
    bool OnServer(ItemKind kind)
    {
        switch (kind) {
        case ItemKind::Mail: return ServerSubjects(KnArchivePersonalIn).size() == 1;
        case ItemKind::Contact: return ServerCompanies().size() == 1;
        case ItemKind::Appointment: return ServerSubjects(KnArchivePersonalCalendar).size() == 1;
        }
        return false;
    }
    bool OnHandheld(ItemKind kind)
    {
        switch (kind) {
        case ItemKind::Mail: return DeviceMails(L"Inbox").size() == 1;
        case ItemKind::Contact: return DeviceItems(handheld::ItemKind::contact).size() == 1;
        case ItemKind::Appointment: return DeviceItems(handheld::ItemKind::appointment).size() == 1;
        }
        return false;
    }

    // A contact deleted on the handheld and changed on the server: the conflict dialog shows the
    // deletion in its own box, and the user's choice holds on both sides.
    void DeletionAgainstChange(RunDialogs::Answer answer, const char* picture,
                               const std::vector<std::string>& companies)
    {
        AddDeviceContact(L"Erika", L"Mustermann", L"ACME");
        PairingRun();
        ChangeServerCompany(L"ACME Server");
        DeleteDeviceItem(handheld::ItemKind::contact);
        SetSetting("WhoIsRight", 2);

        RunDialogs dialogs;
        dialogs.ConflictAnswers({answer});
        if (*picture) dialogs.Pictures(DialogKind::Conflict, {picture});
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ("", dialogs.ScreenProblems());
        const auto conflicts = dialogs.Seen(DialogKind::Conflict);
        ASSERT_EQ(1u, conflicts.size()) << Describe(dialogs.Seen());
        // The handheld's deletion sits in the lower box, under "Pocket PC"; the server's version above.
        EXPECT_EQ("Deletion", conflicts[0].serverKey);
        EXPECT_EQ("Pocket PC", conflicts[0].serverBox);
        EXPECT_EQ("Mustermann, Erika", conflicts[0].deviceKey);
        EXPECT_EQ("Kerno Orlenta", conflicts[0].deviceBox);
        EXPECT_EQ(companies, ServerCompanies());
        EXPECT_EQ(companies, DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));
        EXPECT_EQ(companies.size(), DeviceIDRecords(L"AddrIDs.dat", sizeof(ITEMIDS)));

        ExpectQuietRun();
    }

    void Delete(const DeletionCase& c)
    {
        switch (c.kind) {
        case ItemKind::Mail: AddDeviceInboxMail(L"Agenda"); break;
        case ItemKind::Contact: AddDeviceContact(L"Erika", L"Mustermann", L"ACME"); break;
        case ItemKind::Appointment: AddDeviceAppointment(L"Planning"); break;
        }
        PairingRun();
        ASSERT_TRUE(OnServer(c.kind));
        ASSERT_EQ(1u, DeviceIDRecords(c.idFile, c.recordSize));

        if (c.onHandheld) {
            if (c.kind == ItemKind::Mail) {
                auto mails = DeviceMails(L"Inbox");
                ASSERT_EQ(1u, mails.size());
                ASSERT_EQ(handheld::Status::ok, handheld::MessageStore(m_device).DeleteMessage(mails[0].id));
            } else {
                DeleteDeviceItem(c.kind == ItemKind::Contact ? handheld::ItemKind::contact
                                                             : handheld::ItemKind::appointment);
            }
        } else {
            DeleteServerItem(c.kind == ItemKind::Mail      ? KnArchivePersonalIn
                             : c.kind == ItemKind::Contact ? KnArchivePersonalAddress
                                                           : KnArchivePersonalCalendar);
        }

        Confirmations(true, false);
        // The answers that keep the item, each run asking again.
        for (RunDialogs::Answer answer : {RunDialogs::Cancel, RunDialogs::Skip}) {
            SCOPED_TRACE(answer == RunDialogs::Cancel ? "cancelled" : "skipped");
            RunDialogs dialogs;
            dialogs.ChangeAnswers({answer});
            RunAnswered(dialogs);
            const auto changes = dialogs.Seen(DialogKind::Change);
            ASSERT_EQ(1u, changes.size()) << Describe(dialogs.Seen()) << Trace();
            const SeenDialog& change = changes[0];
            EXPECT_EQ(c.archiveEnd, change.archive.substr(change.archive.size() - std::strlen(c.archiveEnd)))
                << change.archive;
            // Only a deletion: nothing to detail.
            EXPECT_FALSE(change.detailsEnabled);
            EXPECT_NE(std::string::npos, change.panel.find("<b>Deletion</b>")) << change.panel;
            EXPECT_NE(std::string::npos,
                      change.panel.find(c.onHandheld ? "on the Pocket PC the synchronization carries out the "
                                                       "following action in the Kerno Orlenta"
                                                     : "in the Kerno Orlenta the synchronization carries out the "
                                                       "following action on the Pocket PC"))
                << change.panel;
            EXPECT_EQ(0, dialogs.Summaries());
            const SyncStatisticsBlock none{};
            EXPECT_EQ(0, std::memcmp(&none, &SyncStatistics, sizeof none)) << CountersText();
            if (answer == RunDialogs::Skip) {
                EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
                EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes();
            } else {
                EXPECT_EQ(std::string::npos, Boxes().find("No changes were made")) << Boxes();
                EXPECT_EQ(std::string::npos, Trace().find("SyncAllItems: send-back")) << Trace();
                EXPECT_EQ("", Boxes()) << "the user stopped the run: nothing to tell";
            }
            EXPECT_EQ(c.onHandheld, OnServer(c.kind));
            EXPECT_EQ(!c.onHandheld, OnHandheld(c.kind));
            EXPECT_EQ(1u, DeviceIDRecords(c.idFile, c.recordSize)) << "the ID record waits for the next run";
        }

        RunDialogs dialogs;
        dialogs.ChangeAnswers({RunDialogs::Accept});
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ(1u, dialogs.Seen(DialogKind::Change).size()) << Describe(dialogs.Seen());
        EXPECT_EQ(1, dialogs.Summaries()) << Boxes();
        EXPECT_FALSE(OnServer(c.kind));
        EXPECT_FALSE(OnHandheld(c.kind));
        EXPECT_EQ(0u, DeviceIDRecords(c.idFile, c.recordSize)) << "the deleted item's ID record is gone";
        SyncKindStatistics counts{};
        (c.onHandheld ? counts.DeletedOnServer : counts.DeletedOnDevice) = 1;
        SyncStatisticsBlock expected{};
        (c.kind == ItemKind::Mail ? expected.Mail : c.kind == ItemKind::Contact ? expected.Addresses : expected.Dates) =
            counts;
        EXPECT_EQ(0, std::memcmp(&expected, &SyncStatistics, sizeof expected)) << CountersText();

        ExpectQuietRun();
    }
};

// With "ConfirmEdit" on, a contact changed on the server and a new one on the handheld wait for the
// user, who sees them in the details; skipping leaves both sides as they were, and the next run asks
// again; accepting carries both over.
TEST_F(SyncConflictTest, ChangesWaitForTheirConfirmationAndShowTheirDetails)
{
    AddDeviceContact(L"Erika", L"Mustermann", L"ACME");
    PairingRun();
    ChangeServerCompany(L"ACME Server");
    AddDeviceContact(L"Max", L"Neumann", L"Newco");
    Confirmations(false, true);

    {
        RunDialogs dialogs;
        dialogs.ChangeAnswers({RunDialogs::Skip});
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        const auto changes = dialogs.Seen(DialogKind::Change);
        ASSERT_EQ(1u, changes.size()) << Describe(dialogs.Seen());
        EXPECT_TRUE(changes[0].detailsEnabled);
        EXPECT_NE(std::string::npos, changes[0].panel.find("<b>Change</b>")) << changes[0].panel;
        EXPECT_NE(std::string::npos, changes[0].panel.find("<b>New entry</b>")) << changes[0].panel;
        EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << CountersText() << Boxes();
        EXPECT_EQ((std::vector<std::string>{"ACME Server"}), ServerCompanies());
        EXPECT_EQ((std::vector<std::string>{"ACME", "Newco"}), DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));
        EXPECT_EQ(1u, DeviceIDRecords(L"AddrIDs.dat", sizeof(ITEMIDS))) << "the new contact is not known yet";
    }

    RunDialogs dialogs;
    dialogs.OpenDetails();
    dialogs.ChangeAnswers({RunDialogs::Accept});
    dialogs.Pictures(DialogKind::Details, {"run_details_addresses_ENG"});
    RunAnswered(dialogs);
    EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
    EXPECT_EQ(1, dialogs.Summaries());
    const auto details = dialogs.Seen(DialogKind::Details);
    ASSERT_EQ(1u, details.size()) << Describe(dialogs.Seen());
    EXPECT_EQ("Confirm details for changes of addresses", details[0].caption);
    EXPECT_EQ("", details[0].blocking);
    EXPECT_EQ("", dialogs.ScreenProblems());
    // Upper list: what the server takes from the handheld; lower list: what the handheld takes.
    EXPECT_TRUE(details[0].deviceListShown && details[0].serverListShown);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Add", "Max", "", "Neumann", "Newco"}}), details[0].deviceRows);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"Edit", "Erika", "", "Mustermann", "ACME Server"}}),
              details[0].serverRows);
    EXPECT_EQ(1u, dialogs.Seen(DialogKind::Change).size());

    std::vector<std::string> companies = ServerCompanies();
    std::sort(companies.begin(), companies.end());
    EXPECT_EQ((std::vector<std::string>{"ACME Server", "Newco"}), companies);
    EXPECT_EQ((std::vector<std::string>{"ACME Server", "Newco"}), DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));
    EXPECT_EQ(2u, DeviceIDRecords(L"AddrIDs.dat", sizeof(ITEMIDS)));
    SyncStatisticsBlock expected{};
    expected.Addresses.ChangedOnDevice = 1;
    expected.Addresses.NewForServer = 1;
    EXPECT_EQ(0, std::memcmp(&expected, &SyncStatistics, sizeof expected)) << CountersText();

    ExpectQuietRun();
}

// A user who takes longer over a dialog than the desktop's keep-alive interval: the handheld, which
// waits for the send-back meanwhile, hears from the desktop and passes the keep-alives over, and the
// run completes.
TEST_F(SyncConflictTest, TheHandheldWaitsForAUserWhoTakesHisTimeOverADialog)
{
    AddDeviceContact(L"Erika", L"Mustermann", L"ACME");
    PairingRun();
    ChangeServerCompany(L"ACME Server");
    Confirmations(false, true);

    RunDialogs dialogs;
    dialogs.Linger(kKeepAliveSeconds * 1000 + 3000);
    dialogs.ChangeAnswers({RunDialogs::Accept});
    RunAnswered(dialogs);
    EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
    EXPECT_EQ(1u, dialogs.Seen(DialogKind::Change).size()) << Describe(dialogs.Seen());
    EXPECT_EQ(1, dialogs.Summaries()) << Boxes();
    EXPECT_TRUE(InOrder(Trace(), {"SyncAllItems: compare", "KeepAlive: sent", "SyncAllItems: send-back"}));
    EXPECT_EQ((std::vector<std::string>{"ACME Server"}), DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));
    EXPECT_EQ(1u, DeviceIDRecords(L"AddrIDs.dat", sizeof(ITEMIDS)));
}

// Cancel in the conflict dialog decides nothing: both sides keep their own version, and the next run
// asks again.
TEST_F(SyncConflictTest, AnUndecidedConflictKeepsBothVersionsAndAsksAgain)
{
    AddDeviceInboxMail(L"Agenda");
    AddDeviceContact(L"Erika", L"Mustermann", L"ACME");
    PairingRun();
    ChangeServerSubject(KnArchivePersonalIn, L"Agenda (server)");
    ChangeServerCompany(L"ACME Server");
    ChangeDeviceMailSubject(L"Agenda (handheld)");
    ChangeDeviceItem(handheld::ItemKind::contact, L"CompanyName", L"ACME Handheld");
    SetSetting("WhoIsRight", 2);

    {
        RunDialogs dialogs;
        dialogs.ConflictAnswers({RunDialogs::Neither, RunDialogs::Neither});
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ(2u, dialogs.Seen(DialogKind::Conflict).size()) << Describe(dialogs.Seen());
        EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << CountersText() << Boxes();
        EXPECT_EQ((std::vector<std::string>{"Agenda (server)"}), ServerSubjects(KnArchivePersonalIn));
        EXPECT_EQ((std::vector<std::string>{"Agenda (handheld)"}), DeviceMailSubjects(L"Inbox"));
        EXPECT_EQ((std::vector<std::string>{"ACME Server"}), ServerCompanies());
        EXPECT_EQ((std::vector<std::string>{"ACME Handheld"}), DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));
    }

    RunDialogs dialogs;
    dialogs.ConflictAnswers({RunDialogs::TakeDevice, RunDialogs::TakeDevice});
    RunAnswered(dialogs);
    EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
    const auto conflicts = dialogs.Seen(DialogKind::Conflict);
    ASSERT_EQ(2u, conflicts.size()) << Describe(dialogs.Seen());
    EXPECT_EQ("Agenda (server)", conflicts[0].serverKey);
    EXPECT_EQ("Agenda (handheld)", conflicts[0].deviceKey);
    EXPECT_EQ((std::vector<std::string>{"Agenda (handheld)"}), ServerSubjects(KnArchivePersonalIn));
    EXPECT_EQ((std::vector<std::string>{"Agenda (handheld)"}), DeviceMailSubjects(L"Inbox"));
    EXPECT_EQ((std::vector<std::string>{"ACME Handheld"}), ServerCompanies());
    EXPECT_EQ((std::vector<std::string>{"ACME Handheld"}), DeviceTexts(handheld::ItemKind::contact, L"CompanyName"));

    ExpectQuietRun();
}

TEST_F(SyncConflictTest, ADeletionOnTheHandheldLosesToTheServersChangeWhenTheUserSaysSo)
{
    DeletionAgainstChange(RunDialogs::TakeServer, "run_conflict_addresses_deleted_on_handheld_ENG",
                          {"ACME Server"});
}

TEST_F(SyncConflictTest, ADeletionOnTheHandheldWinsOverTheServersChangeWhenTheUserSaysSo)
{
    DeletionAgainstChange(RunDialogs::TakeDevice, "", {});
}

// The handheld's outgoing mail waits for confirmation in the change dialog of the jobs, titled
// "Jobs": skipped, it stays on the handheld unsent and unrecorded; accepted, the server takes it and
// its ID record reaches the handheld.
TEST_F(SyncConflictTest, AnOutgoingMailWaitsInTheJobsConfirmation)
{
    ConfigureArchives(true);
    AddDeviceMail(L"Outbox", L"Order confirmation");
    Confirmations(false, true);
    for (RunDialogs::Answer answer : {RunDialogs::Skip, RunDialogs::Accept}) {
        SCOPED_TRACE(answer == RunDialogs::Skip ? "skipped" : "accepted");
        RunDialogs dialogs;
        dialogs.ChangeAnswers({answer});
        dialogs.OpenDetails();
        RunAnswered(dialogs);
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        const auto changes = dialogs.Seen(DialogKind::Change);
        ASSERT_EQ(1u, changes.size()) << Describe(dialogs.Seen());
        EXPECT_EQ("Jobs", changes[0].archive);
        EXPECT_EQ("Confirm changes of eMail", changes[0].caption);
        EXPECT_NE(std::string::npos, changes[0].panel.find("<b>New entry</b>")) << changes[0].panel;
        const auto details = dialogs.Seen(DialogKind::Details);
        ASSERT_EQ(1u, details.size()) << Describe(dialogs.Seen());
        ASSERT_EQ(1u, details[0].deviceRows.size());
        EXPECT_EQ("Add", details[0].deviceRows[0].at(0));
        EXPECT_EQ("Order confirmation", details[0].deviceRows[0].at(3));
        EXPECT_EQ(answer == RunDialogs::Skip ? 0u : 1u, DeviceIDRecords(L"JobIDs.dat", sizeof(MAILIDS)));
        EXPECT_EQ(answer == RunDialogs::Skip ? 0 : 1, SyncStatistics.Mail.NewForServer) << CountersText();
        // The server spools the mail for its recipient outside the share.
        EXPECT_EQ(answer == RunDialogs::Skip ? 0u : 1u, SpooledMails()) << "one mail handed to the server";
    }
}

TEST_F(SyncConflictTest, AContactDeletedOnTheHandheld)
{
    Delete({ItemKind::Contact, true, "address", L"AddrIDs.dat", sizeof(ITEMIDS)});
}

TEST_F(SyncConflictTest, AnAppointmentDeletedOnTheServer)
{
    Delete({ItemKind::Appointment, false, "cal", L"CalendarIDs.dat", sizeof(ITEMIDS)});
}

TEST_F(SyncConflictTest, AMailDeletedOnTheHandheld)
{
    Delete({ItemKind::Mail, true, "in", L"MailIDsIn.dat", sizeof(MAILIDS)});
}

TEST_F(SyncConflictTest, TheServerSideWinsByTheRule) { Resolve({0, false, RunDialogs::Neither, "ENG", true}); }

TEST_F(SyncConflictTest, TheHandheldWinsByTheRule) { Resolve({1, false, RunDialogs::Neither, "ENG", false}); }

TEST_F(SyncConflictTest, TheUserTakesTheServersVersion)
{
    Resolve({2, true, RunDialogs::TakeServer, "ENG", true});
}

TEST_F(SyncConflictTest, TheUserTakesTheHandheldsVersionInGerman)
{
    Resolve({2, true, RunDialogs::TakeDevice, "GER", false});
}

}  // namespace
