// Seeding and timing for bench/sync_bench.py.
//
//   syncseed device DIR N            makes DIR a handheld with N mails (inbox), contacts, tasks and
//                                    appointments
//   syncseed server SERVER USER PASSWORD N
//                                    logs on through the object library and saves N mails (inbox),
//                                    contacts, tasks and appointments into the user's archives
//   syncseed count SERVER USER PASSWORD
//                                    prints "server <inbox> <contacts> <tasks> <appointments>" and a line
//                                    "archive <inbox|contacts|tasks|appointments> <ID>" for each archive
//   syncseed run PROGRAM TIMEOUT_S   starts "PROGRAM -sync", accepts its summary dialog when it comes up
//                                    and prints "run <ms until the summary or the end> <ms until the
//                                    program ended> <ms until the device program ended too>
//                                    <summary 0/1> <exit code>", after the summary's lines
//                                    ("summary <message>", "summary   <counts of one side>")
//
// Every item differs from the others in its texts and dates, so neither side can take two for one.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dates.h"
#include "handheld.h"
#include "knapi32.h"
#include "mailstore.h"
#include "pimstore.h"
#include "resource.h"

namespace {

// Seeds a handheld directory and a server account with numbered mails, contacts, tasks and
// appointments, counts what the server holds, and times a sync run of the desktop program. main
// picks the mode from the argument count and the first argument. The device mode writes through
// Handheld, MessageStore and PimStore. The server and count modes share SeedServer, which starts
// COM, logs on through the object library and hands the account to SeedServerItems, or to
// CountServerItems for a negative count. The run mode polls the started program for its summary
// dialog, presses OK and then waits for separately running device processes before printing its
// times.
std::wstring Wide(const char* s)
{
    // This first call only measures, and its count includes the terminating null, so the string
    // gets one character less; "abc" gives n = 4 and a string of 3. An empty input gives n = 1 and
    // skips the second call.
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, &w[0], n);
    return w;
}

// Appends the decimal number, so Numbered(L"Dev", 7) is L"Dev7".
std::wstring Numbered(const wchar_t* text, int i) { return text + std::to_wstring(i); }

// Spreads the items over two years from 2024, one a day, hours by the number.
handheld::CalendarTime Moment(int i, int hour)
{
    handheld::CalendarTime t;
    // The day stays within 1 to 28, so every date exists in every month. Item 29 gives month 2,
    // day 2, minute 23 of 2024, and item 336 wraps to January 1 of 2025. Years alternate between
    // 2024 and 2025, so the dates repeat after 672 items while the numbered texts keep differing.
    t.year = 2024 + (i / 336) % 2;
    t.month = 1 + (i / 28) % 12;
    t.day = 1 + i % 28;
    t.hour = hour;
    t.minute = (i * 7) % 60;
    return t;
}

// Returns 0 on success and 2 at the first failure. Items saved before that failure stay in the
// directory.
int SeedDevice(const std::wstring& dir, int count)
{
    using namespace handheld;
    Handheld device;
    if (Handheld::Create(dir, &device) != Status::ok) {
        std::fprintf(stderr, "cannot make the handheld\n");
        return 2;
    }
    MessageStore mail(device);
    StoreRecord store;
    std::vector<FolderRecord> folders;
    // The inbox is searched for by display name among the folders of the newly made "ActiveSync"
    // store.
    if (mail.CreateStore(L"ActiveSync", &store) != Status::ok || mail.ListFolders(store.id, &folders) != Status::ok)
        return 2;
    const FolderRecord* inbox = nullptr;
    // With several folders of that name the last one wins. The pointer stays valid because folders
    // is not changed afterwards.
    for (const FolderRecord& f : folders)
        if (f.DisplayName() == L"Inbox") inbox = &f;
    if (!inbox) return 2;
    for (int i = 0; i < count; i++) {
        MessageRecord message;
        if (mail.CreateMessage(inbox->id, &message) != Status::ok) return 2;
        // Each message is created empty first and then filled in one update. Its delivery time at
        // hour 8 of the item's day makes it distinct.
        Status s = mail.UpdateMessage(message.id, [&](MessageRecord& m) {
            m.props.Set(PropValue::Text(tag::MessageClass, L"IPM.Note"));
            m.props.Set(PropValue::Text(tag::SenderName, Numbered(L"Device Sender ", i)));
            m.props.Set(PropValue::Text(tag::SenderEmailAddress, Numbered(L"sender", i) + L"@device.example.com"));
            m.props.Set(PropValue::Text(tag::Subject, Numbered(L"Device mail ", i)));
            m.props.Set(PropValue::Text(tag::Body, Numbered(L"Body of the device mail ", i) + L"\r\nSecond line."));
            m.props.Set(PropValue::Number(tag::DeliveryTime, static_cast<int64_t>(FileTimeFrom(Moment(i, 8)))));
            m.props.Set(PropValue::Number(tag::Importance, 1));
            // Odd-numbered mails get flag value 1 and even ones 0, so both flag states are seeded.
            m.props.Set(PropValue::Number(tag::MessageFlags, i % 2));
            PropList row;
            // Every mail has the same single recipient row of type 1, the user being synced.
            row.Set(PropValue::Number(tag::RecipientType, 1));
            row.Set(PropValue::Text(tag::DisplayName, L"Quill User"));
            row.Set(PropValue::Text(tag::EmailAddress, L"user@example.com"));
            m.recipients.push_back(row);
            return true;
        }, &message);
        if (s != Status::ok) return 2;
    }
    PimStore pim(device);
    // Each pass saves one contact, one task and one appointment, so each kind ends up with count
    // items.
    for (int i = 0; i < count; i++) {
        Item contact = Item::New(ItemKind::contact);
        contact.fields.SetText(L"FirstName", Numbered(L"Dev", i));
        contact.fields.SetText(L"LastName", Numbered(L"Contact", i));
        contact.fields.SetText(L"FileAs", Numbered(L"Contact", i) + L", " + Numbered(L"Dev", i));
        contact.fields.SetText(L"Email1Address", Numbered(L"contact", i) + L"@device.example.com");
        contact.fields.SetText(L"BusinessAddressCity", L"Berlin");
        if (pim.Save(contact) != Status::ok) return 2;

        Item task = Item::New(ItemKind::task);
        task.fields.SetText(L"Subject", Numbered(L"Device task ", i));
        task.fields.SetDate(L"DueDate", OleDateFrom(Moment(i, 0)));
        task.fields.SetNumber(L"Importance", 1);
        // Every third task is marked complete, starting with task 0.
        task.fields.SetBool(L"Complete", i % 3 == 0);
        if (pim.Save(task) != Status::ok) return 2;

        Item date = Item::New(ItemKind::appointment);
        date.fields.SetText(L"Subject", Numbered(L"Device appointment ", i));
        date.fields.SetText(L"Location", L"Room 1");
        // The appointment lasts from hour 10 to hour 11 of the item's day, with the same minute at
        // both ends.
        date.fields.SetDate(L"Start", OleDateFrom(Moment(i, 10)));
        date.fields.SetDate(L"End", OleDateFrom(Moment(i, 11)));
        date.fields.SetNumber(L"BusyStatus", 2);
        if (pim.Save(date) != Status::ok) return 2;
    }
    return 0;
}

// Owns one BSTR for its lifetime and cannot be copied, so the string is freed exactly once.
// Through the conversion operator a temporary can be passed straight into a put_ call and is freed
// at the end of that statement.
class Text {
public:
    explicit Text(const std::wstring& s) : m_b(SysAllocString(s.c_str())) {}
    ~Text() { SysFreeString(m_b); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return m_b; }

private:
    BSTR m_b;
};

// The returned VARIANT owns a fresh BSTR, so the caller must VariantClear it, as SeedServer and
// the recipient code do.
VARIANT TextValue(const wchar_t* s)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(s);
    return v;
}

// A date variant holds no allocation, so these are passed by value without clearing.
VARIANT DateValue(const handheld::CalendarTime& t)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = handheld::OleDateFrom(t);
    return v;
}

// Prints the failing HRESULT as eight hex digits together with the item index; the archive lookups
// pass index 0.
bool Check(HRESULT hr, const char* what, int i)
{
    if (SUCCEEDED(hr)) return true;
    std::fprintf(stderr, "%s failed for item %d: 0x%08lX\n", what, i, static_cast<unsigned long>(hr));
    return false;
}

// A new item of the archive as the interface asked for; nullptr after a failure.
template <class T>
T* NewItem(Archive* archive, KnItemTypes type, REFIID iid)
{
    // The generic item is released once QueryInterface has run, so the caller holds only the typed
    // reference. That reference is nullptr when the interface is not offered.
    MessageItem* item = nullptr;
    if (FAILED(archive->NewItem(type, &item)) || !item) return nullptr;
    T* typed = nullptr;
    item->QueryInterface(iid, reinterpret_cast<void**>(&typed));
    item->Release();
    return typed;
}

// Saves and releases the item.
template <class T>
bool SaveItem(T* item, long selection, int i)
{
    // A VT_ERROR variant holding DISP_E_PARAMNOTFOUND is how COM marks an optional argument as
    // left out. A selection of 0 therefore passes the second argument as left out as well.
    VARIANT none, how;
    VariantInit(&none);
    V_VT(&none) = VT_ERROR;
    V_ERROR(&none) = DISP_E_PARAMNOTFOUND;
    VariantInit(&how);
    if (selection) {
        V_VT(&how) = VT_I4;
        V_I4(&how) = selection;
    } else {
        how = none;
    }
    HRESULT hr = item->Save(none, how);
    // The item is released whether or not Save succeeded, so callers must not touch it afterwards.
    item->Release();
    return Check(hr, "Save", i);
}

int SeedServerItems(Account* account, int count)
{
    Archive* inbox = nullptr;
    Archive* book = nullptr;
    Archive* todo = nullptr;
    Archive* calendar = nullptr;
    if (!Check(account->GetSpecialArchive(KnArchivePersonalIn, &inbox), "inbox", 0) ||
        !Check(account->GetSpecialArchive(KnArchivePersonalAddress, &book), "address book", 0) ||
        !Check(account->GetSpecialArchive(KnArchivePersonalToDo, &todo), "to-do list", 0) ||
        !Check(account->GetSpecialArchive(KnArchivePersonalCalendar, &calendar), "calendar", 0))
        return 2;
    int result = 0;
    // result is set to 2 at the top of every pass and back to 0 only after all four saves succeed.
    // Any break therefore ends the loop and returns 2.
    for (int i = 0; i < count && result == 0; i++) {
        result = 2;
        MailItem* mail = NewItem<MailItem>(inbox, KnEMailItem, IID_MailItem);
        if (!mail || !Check(mail->put_Subject(Text(Numbered(L"Server mail ", i))), "mail", i)) break;
        Addresses* to = nullptr;
        if (SUCCEEDED(mail->get_Recipients(&to)) && to) {
            // The result of Add is not checked, so the mail is saved even if the recipient could
            // not be added.
            VARIANT address = TextValue(L"user@example.com"), name = TextValue(L"Quill User"), none;
            VariantInit(&none);
            V_VT(&none) = VT_ERROR;
            V_ERROR(&none) = DISP_E_PARAMNOTFOUND;
            long index = 0;
            to->Add(address, name, none, &index);
            VariantClear(&address);
            VariantClear(&name);
            to->Release();
        }
        // Only the mail passes a selection to Save; the other kinds pass 0.
        if (!SaveItem(mail, KnMsgSelDirect, i)) break;

        AddressItem* contact = NewItem<AddressItem>(book, KnAddressItem, IID_AddressItem);
        if (!contact || !Check(contact->put_FirstName(Text(Numbered(L"Srv", i))), "contact", i) ||
            !Check(contact->put_LastName(Text(Numbered(L"Person", i))), "contact", i) ||
            !Check(contact->put_EMail(Text(Numbered(L"person", i) + L"@server.example.org")), "contact", i) ||
            !Check(contact->put_City(Text(L"K\u00f6ln")), "contact", i))
            break;
        if (!SaveItem(contact, 0, i)) break;

        TaskItem* task = NewItem<TaskItem>(todo, KnTaskItem, IID_TaskItem);
        if (!task || !Check(task->put_Subject(Text(Numbered(L"Server task ", i))), "task", i) ||
            !Check(task->put_DueTime(DateValue(Moment(i, 17))), "task", i))
            break;
        if (!SaveItem(task, 0, i)) break;

        CalendarItem* date = NewItem<CalendarItem>(calendar, KnCalendarItem, IID_CalendarItem);
        if (!date || !Check(date->put_Subject(Text(Numbered(L"Server appointment ", i))), "appointment", i) ||
            !Check(date->put_StartTime(DateValue(Moment(i, 14))), "appointment", i) ||
            !Check(date->put_StopTime(DateValue(Moment(i, 15))), "appointment", i))
            break;
        if (!SaveItem(date, 0, i)) break;
        result = 0;
    }
    // This line is reached only after all four archive lookups have succeeded, so none of the
    // pointers is null here.
    for (Archive* a : {inbox, book, todo, calendar}) a->Release();
    return result;
}

int CountServerItems(Account* account)
{
    const KnArchiveTypes types[] = {KnArchivePersonalIn, KnArchivePersonalAddress, KnArchivePersonalToDo,
                                    KnArchivePersonalCalendar};
    const char* names[] = {"inbox", "contacts", "tasks", "appointments"};
    // The counts line and the archive ID lines are built apart, so the single counts line comes
    // first in the output.
    std::string counts = "server", ids;
    for (int k = 0; k < 4; k++) {
        Archive* archive = nullptr;
        MessageItems* items = nullptr;
        // The count stays -1 when the archive or its item collection cannot be had, so the line
        // always carries four numbers.
        LONG count = -1;
        if (SUCCEEDED(account->GetSpecialArchive(types[k], &archive)) && archive) {
            if (SUCCEEDED(archive->get_AllItems(&items)) && items) {
                items->get_Count(&count);
                items->Release();
            }
            VARIANT id;
            VariantInit(&id);
            if (SUCCEEDED(archive->get_ID(&id)) && V_VT(&id) == VT_BSTR) {
                char text[1024] = "";
                WideCharToMultiByte(CP_ACP, 0, V_BSTR(&id), -1, text, sizeof text, nullptr, nullptr);
                ids += std::string("archive ") + names[k] + " " + text + "\n";
            }
            VariantClear(&id);
            archive->Release();
        }
        counts += " " + std::to_string(count);
    }
    std::printf("%s\n%s", counts.c_str(), ids.c_str());
    return 0;
}

// Seeds count items of each kind, or with a negative count prints how many there are.
int SeedServer(const char* server, const char* user, const char* password, int count)
{
    // main passes -1 for the count mode, so any negative count only counts and saves nothing.
    CoInitialize(nullptr);
    CLSID clsid;
    IApplication* app = nullptr;
    if (FAILED(CLSIDFromProgID(L"KNOBJAPILib.NorixAPI", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplication,
                                reinterpret_cast<void**>(&app)))) {
        std::fprintf(stderr, "the object library is not registered\n");
        return 2;
    }
    VARIANT s = TextValue(Wide(server).c_str()), u = TextValue(Wide(user).c_str()),
            p = TextValue(Wide(password).c_str()), none;
    VariantInit(&none);
    V_VT(&none) = VT_ERROR;
    V_ERROR(&none) = DISP_E_PARAMNOTFOUND;
    Account* account = nullptr;
    // Logon takes server, user and password as variants, and the three trailing optional arguments
    // are left out.
    HRESULT hr = app->Logon(s, u, p, none, none, none, &account);
    VariantClear(&s);
    VariantClear(&u);
    VariantClear(&p);
    int result = 2;
    // Both a failed logon and a missing account give exit code 2.
    if (Check(hr, "Logon", 0) && account) {
        result = count < 0 ? CountServerItems(account) : SeedServerItems(account, count);
        account->Release();
    }
    app->Release();
    CoUninitialize();
    return result;
}

// The text of a summary panel without its markup and style sheet, on one line.
std::string PanelText(HWND dialog, int control)
{
    // Reads up to 65535 characters of the panel's markup. Each tag start adds one space, and runs
    // of whitespace collapse, so "<td>3</td><td>new</td>" becomes "3 new".
    std::vector<char> html(65536, '\0');
    GetDlgItemTextA(dialog, control, html.data(), static_cast<int>(html.size()));
    std::string text;
    bool inTag = false, inStyle = false;
    for (const char* p = html.data(); *p; p++) {
        if (*p == '<') {
            inTag = true;
            // The style check is made at each '<', so everything between <style and </style is
            // skipped, including text outside its tags.
            if (_strnicmp(p, "<style", 6) == 0) inStyle = true;
            if (_strnicmp(p, "</style", 7) == 0) inStyle = false;
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else if (*p == '>') {
            inTag = false;
        } else if (!inTag && !inStyle) {
            const char c = (*p == '\r' || *p == '\n' || *p == '\t') ? ' ' : *p;
            if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

struct SummaryWatch {
    // The process to match, and the first matching dialog or nullptr.
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindSummary(HWND window, LPARAM param)
{
    auto* watch = reinterpret_cast<SummaryWatch*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char className[16] = "";
    GetClassNameA(window, className, sizeof className);
    // "#32770" is the system dialog class, and its 6 characters fit the 16-character buffer.
    // Returning FALSE stops EnumWindows at the first match.
    if (process == watch->process && IsWindowVisible(window) && std::string(className) == "#32770" &&
        GetDlgItem(window, IDOK) && GetDlgItem(window, IDC_STAT_MESSAGE)) {
        watch->found = window;
        return FALSE;
    }
    return TRUE;
}

// The device program runs in a process of its own on this machine, under the desktop program's name.
void NoteDevicePrograms(DWORD desktop, std::vector<HANDLE>* devices, std::vector<DWORD>* seen)
{
    // Collects every Quillet.exe process except the desktop one. seen keeps a process from being
    // opened twice across calls, and only processes that could be opened for SYNCHRONIZE, which is
    // enough to wait on them, are kept.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == desktop || lstrcmpiA(entry.szExeFile, "Quillet.exe") != 0) continue;
        bool known = false;
        for (DWORD id : *seen) known = known || id == entry.th32ProcessID;
        if (known) continue;
        seen->push_back(entry.th32ProcessID);
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) devices->push_back(process);
    }
    CloseHandle(snapshot);
}

int TimeRun(const char* program, int timeoutSeconds)
{
    std::string line = std::string("\"") + program + "\" -sync";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION pi = {};
    // start is taken before CreateProcessA, so every time printed includes the process start.
    const DWORD start = GetTickCount();
    if (!CreateProcessA(program, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi)) {
        std::fprintf(stderr, "cannot start %s\n", program);
        return 2;
    }
    CloseHandle(pi.hThread);
    DWORD ended = 0;
    bool summary = false;
    std::vector<HANDLE> devices;
    std::vector<DWORD> seen;
    for (;;) {
        // A snapshot of every process goes through the Wine server that the run itself is waiting on:
        // once the device program is known, the run is not made to share it any more.
        if (devices.empty()) NoteDevicePrograms(pi.dwProcessId, &devices, &seen);
        // The 100 ms wait is also the polling interval for the dialog search.
        if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
        SummaryWatch watch = {pi.dwProcessId, nullptr};
        EnumWindows(&FindSummary, reinterpret_cast<LPARAM>(&watch));
        if (watch.found) {
            // The run is over when its summary shows; the time the summary stays up is the user's.
            if (!summary) {
                // ended is taken only the first time the dialog is seen. Later sightings only post
                // OK again until the dialog is gone.
                ended = GetTickCount() - start;
                // What the run says it changed, as one line.
                char text[2048] = "";
                GetDlgItemTextA(watch.found, IDC_STAT_MESSAGE, text, sizeof text);
                for (char* c = text; *c; c++)
                    if (*c == '\r' || *c == '\n') *c = ' ';
                std::printf("summary %s\n", text);
                // What each side received: the panels are filled shortly after the dialog opens.
                Sleep(500);
                const std::string left = PanelText(watch.found, IDC_STAT_PANEL_LEFT);
                const std::string right = PanelText(watch.found, IDC_STAT_PANEL_RIGHT);
                // With one side's changes only, the left panel shows that side under its group.
                const bool serverShown = IsWindowVisible(GetDlgItem(watch.found, IDC_STAT_SERVER_GROUP));
                // The left panel is labelled handheld only when the right panel is empty and the
                // server group is hidden. Otherwise it is labelled server.
                if (!left.empty())
                    std::printf("summary   %s: %s\n", right.empty() && !serverShown ? "handheld" : "server",
                                left.c_str());
                if (!right.empty()) std::printf("summary   handheld: %s\n", right.c_str());
            }
            summary = true;
            PostMessageA(watch.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        // The unsigned subtraction stays correct across a GetTickCount wraparound. A timeout
        // returns 3 without printing a run line.
        if (GetTickCount() - start > static_cast<DWORD>(timeoutSeconds) * 1000) {
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hProcess);
            std::printf("timeout\n");
            return 3;
        }
    }
    // The time at which the desktop program itself ended.
    const DWORD all = GetTickCount() - start;
    for (HANDLE device : devices) {
        const DWORD spent = GetTickCount() - start;
        const DWORD limit = static_cast<DWORD>(timeoutSeconds) * 1000;
        // The device processes share what is left of the same timeout. With 60 s allowed and 45 s
        // spent, each wait lasts at most 15 s, and once the time is used up it only checks.
        WaitForSingleObject(device, spent < limit ? limit - spent : 0);
        CloseHandle(device);
    }
    const DWORD deviceEnded = GetTickCount() - start;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    // Without a summary, the first figure equals the program's end.
    if (!summary) ended = all;
    std::printf("run %lu %lu %lu %d %lu\n", static_cast<unsigned long>(ended), static_cast<unsigned long>(all),
                static_cast<unsigned long>(deviceEnded), summary ? 1 : 0, static_cast<unsigned long>(code));
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: syncseed device DIR N | server SERVER USER PASSWORD N | count SERVER USER PASSWORD | "
                         "run PROGRAM TIMEOUT_S\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Each mode needs its exact argument count, and anything else prints the usage and returns 1.
    // A count that atoi cannot read becomes 0.
    if (argc == 4 && std::string(argv[1]) == "device") return SeedDevice(Wide(argv[2]), std::atoi(argv[3]));
    if (argc == 6 && std::string(argv[1]) == "server") return SeedServer(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (argc == 5 && std::string(argv[1]) == "count") return SeedServer(argv[2], argv[3], argv[4], -1);
    if (argc == 4 && std::string(argv[1]) == "run") return TimeRun(argv[2], std::atoi(argv[3]));
    return Usage();
}
