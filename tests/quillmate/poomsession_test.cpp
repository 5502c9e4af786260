// The Pocket Outlook session of the device program on an emulated handheld: starting and ending it,
// and contacts, tasks and appointments written here and found, changed and deleted by OID in a second
// process (poom_peer.exe).
#include "common/settings_guards.h"
#include "handheld.h"
#include "poomsession.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Mirror of Utf8: the first pass counts UTF-16 units including the terminator, the second fills
// them in, and the resize trims at the first NUL.
std::wstring Wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

std::string Utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Returns the directory of the running test executable, ending in a backslash, so that a file name
// can be appended directly. If the path has no backslash, npos + 1 wraps to 0 and the result is
// empty.
std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

// Runs poom_peer.exe beside the test; its exit code, or -1 when it did not start or end.
int RunPeer(const std::wstring& arguments)
{
    // The executable path is quoted so that a folder with spaces still parses. CreateProcessW may
    // write into its command line, which is why a mutable buffer from line is passed.
    std::wstring line = L"\"" + ExeFolder() + L"poom_peer.exe\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    DWORD code = static_cast<DWORD>(-1);
    // Waits at most 60 seconds. On a timeout, code keeps its -1 and the peer's handles are closed
    // without its exit code being read.
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
}

// Sets an environment variable for the test's lifetime (the peer inherits it).
class EnvGuard {
public:
    // A null value removes the variable. Only the name pointer is kept, so the name must outlive
    // the guard.
    EnvGuard(const wchar_t* name, const std::wstring* value) : m_name(name)
    {
        wchar_t buf[1024];
        // The buffer holds up to 1023 characters. A longer value returns its required size (1024
        // or more) and is treated as not set, so the destructor would remove it instead of
        // restoring it.
        DWORD n = GetEnvironmentVariableW(name, buf, 1024);
        m_had = n > 0 && n < 1024;
        if (m_had) m_old = buf;
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~EnvGuard() { SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }

private:
    const wchar_t* m_name;
    bool m_had = false;
    std::wstring m_old;
};

BSTR Text(const wchar_t* text) { return SysAllocString(text); }

// Takes ownership of b and frees it. A null BSTR gives an empty string.
std::wstring TakeText(BSTR b)
{
    std::wstring s = b ? b : L"";
    SysFreeString(b);
    return s;
}

// Each test gets a fresh emulated handheld in its own temporary folder. The environment variable
// names it for InitPoom in this process and for every peer started by RunPeer.
class PoomSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = Wide(folder.Path()) + L"\\device";
        ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Create(dir, &device));
        // Set only after the handheld exists, so nothing can find a half-built device.
        env.reset(new EnvGuard(handheld::kHandheldDirVariable, &dir));
    }
    void TearDown() override
    {
        // Ends any session a test left running before the variable is restored.
        if (IsPoomRunning()) ReleasePoom();
        env.reset();
    }

    // Starts the session and returns the application with a reference the caller must release.
    // EXPECT is used so that a failure still returns (null), and each test then stops on its own
    // ASSERT_NE.
    IPOutlookApp* App()
    {
        IPOutlookApp* app = nullptr;
        EXPECT_TRUE(InitPoom());
        EXPECT_TRUE(GetPoomApplication(&app));
        return app;
    }

    // Returns the item through the requested interface, holding its own reference; the IUnknown
    // from CreateItem is released here. Returns null when creation or the query fails.
    template <class T>
    T* Create(IPOutlookApp* app, int type, const IID& iid)
    {
        IUnknown* item = nullptr;
        EXPECT_EQ(S_OK, app->CreateItem(type, &item));
        T* typed = nullptr;
        if (item) {
            EXPECT_EQ(S_OK, item->QueryInterface(iid, reinterpret_cast<void**>(&typed)));
            item->Release();
        }
        return typed;
    }
    // Returns null both for an OID the session does not know and for an item of another kind. A
    // failed QueryInterface leaves typed null, as COM requires.
    template <class T>
    T* Find(IPOutlookApp* app, long oid, const IID& iid)
    {
        IUnknown* item = nullptr;
        if (FAILED(app->GetItemFromOid(oid, &item))) return nullptr;
        T* typed = nullptr;
        item->QueryInterface(iid, reinterpret_cast<void**>(&typed));
        item->Release();
        return typed;
    }

    // The peer's listing of the item with that OID: 0 and the fields, or its exit code.
    int PeerShow(long oid, std::map<std::string, std::string>* fields)
    {
        std::wstring out = Wide(folder.Path()) + L"\\show.txt";
        // The old listing is removed first. A peer that exits with 2 writes nothing, and without
        // this step the previous item's fields would be read back as if current.
        DeleteFileW(out.c_str());
        int code = RunPeer(L"show " + std::to_wstring(oid) + L" \"" + out + L"\"");
        fields->clear();
        FILE* f = _wfopen(out.c_str(), L"rb");
        if (!f) return code;
        char line[1024];
        while (fgets(line, sizeof line, f)) {
            std::string s = line;
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            size_t eq = s.find('=');
            if (eq == std::string::npos) continue;
            std::string key = s.substr(0, eq);
            // A repeated key gets "2" appended, so two recipients give RecipientName and
            // RecipientName2. A third occurrence would overwrite the "2" entry.
            if (fields->count(key)) key += "2";
            (*fields)[key] = s.substr(eq + 1);
        }
        fclose(f);
        return code;
    }

    // Declared first so that it is destroyed last, after the handheld inside it.
    testsupport::TempFolder folder{"poom"};
    std::wstring dir;
    handheld::Handheld device;
    std::unique_ptr<EnvGuard> env;
};

TEST_F(PoomSessionTest, StartsOnceAndHandsOutTheApplicationUntilReleased)
{
    ASSERT_TRUE(InitPoom());
    IPOutlookApp* first = nullptr;
    ASSERT_TRUE(GetPoomApplication(&first));
    ASSERT_NE(nullptr, first);
    // A second start keeps the running session.
    ASSERT_TRUE(InitPoom());
    IPOutlookApp* second = nullptr;
    ASSERT_TRUE(GetPoomApplication(&second));
    EXPECT_EQ(first, second);
    second->Release();
    first->Release();

    ReleasePoom();
    EXPECT_FALSE(IsPoomRunning());
    // Preset to a non-null value so the check proves that a failing call writes null rather than
    // leaving the pointer as it was.
    IPOutlookApp* none = reinterpret_cast<IPOutlookApp*>(1);
    EXPECT_FALSE(GetPoomApplication(&none));
    EXPECT_EQ(nullptr, none);
    IFolder* folder = reinterpret_cast<IFolder*>(1);
    EXPECT_FALSE(GetPoomFolder(olFolderContacts, &folder));
    EXPECT_EQ(nullptr, folder);
}

// A logon that fails must not leave an application behind that later users take as running.
TEST_F(PoomSessionTest, FailedLogonIsReportedAndHandsOutNothing)
{
    // The first case leaves the variable unset. The second points it at the temporary folder
    // itself, which exists but holds no handheld, since the device is in its "device" subfolder.
    struct Case {
        const char* what;
        bool set;
        std::wstring value;
    } cases[] = {
        {"no handheld named", false, L""},
        {"a folder that is no handheld", true, Wide(folder.Path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Destroyed at the end of each pass, which restores the fixture's value naming the real
        // device. That is why the start after the loop succeeds.
        EnvGuard noDevice(handheld::kHandheldDirVariable, c.set ? &c.value : nullptr);
        EXPECT_FALSE(InitPoom());
        EXPECT_FALSE(IsPoomRunning());
        IPOutlookApp* app = reinterpret_cast<IPOutlookApp*>(1);
        EXPECT_FALSE(GetPoomApplication(&app));
        EXPECT_EQ(nullptr, app);
        ReleasePoom(); // balances the failed start's COM initialisation, as the close handler does
    }
    // Once the handheld is there, the next start succeeds.
    EXPECT_TRUE(InitPoom());
    EXPECT_TRUE(IsPoomRunning());
}

TEST_F(PoomSessionTest, ReleaseWithoutSessionStillEndsCom)
{
    // S_OK, rather than S_FALSE, shows that COM was not yet started on this thread, so the later
    // S_OK can only come from ReleasePoom having ended it.
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ReleasePoom();
    // COM was ended on this thread, so it starts afresh.
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // Balances the second initialisation.
    CoUninitialize();
}

TEST_F(PoomSessionTest, DefaultFoldersHoldTheirKinds)
{
    ASSERT_TRUE(InitPoom());
    const struct {
        int folder;
        int kind;
    } cases[] = {{olFolderCalendar, olAppointmentItem}, {olFolderContacts, olContactItem}, {olFolderTasks, olTaskItem}};
    for (const auto& c : cases) {
        IFolder* f = nullptr;
        ASSERT_TRUE(GetPoomFolder(c.folder, &f)) << c.folder;
        int kind = 0;
        EXPECT_EQ(S_OK, f->get_DefaultItemType(&kind));
        EXPECT_EQ(c.kind, kind);
        IPOutlookItemCollection* items = nullptr;
        ASSERT_EQ(S_OK, f->get_Items(&items));
        int count = -1;
        EXPECT_EQ(S_OK, items->get_Count(&count));
        // A freshly created handheld has no items in any default folder.
        EXPECT_EQ(0, count);
        items->Release();
        f->Release();
    }
    IFolder* f = nullptr;
    // A folder number outside the three listed above is refused.
    EXPECT_FALSE(GetPoomFolder(11, &f));
}

TEST_F(PoomSessionTest, ContactCreatedChangedFoundAndDeletedAcrossProcesses)
{
    IPOutlookApp* app = App();
    ASSERT_NE(nullptr, app);
    IContact* c = Create<IContact>(app, olContactItem, IID_IContact);
    ASSERT_NE(nullptr, c);
    DATE birthday = 0;
    ASSERT_EQ(S_OK, c->get_Birthday(&birthday));
    EXPECT_EQ(kPoomNoDate, birthday);
    BSTR b = Text(L"Berger, Anna");
    EXPECT_EQ(S_OK, c->put_FileAs(b));
    SysFreeString(b);
    b = Text(L"M\u00FCller");
    EXPECT_EQ(S_OK, c->put_LastName(b));
    SysFreeString(b);
    b = Text(L"anna@example.com");
    EXPECT_EQ(S_OK, c->put_Email1Address(b));
    SysFreeString(b);
    b = Text(L"Berlin");
    EXPECT_EQ(S_OK, c->put_BusinessAddressCity(b));
    SysFreeString(b);
    EXPECT_EQ(S_OK, c->put_Birthday(25634.0)); // 7 March 1970
    long oid = 0;
    EXPECT_EQ(S_OK, c->get_Oid(&oid));
    EXPECT_EQ(0, oid); // no OID before the first save
    // Saving gives the item its OID.
    ASSERT_EQ(S_OK, c->Save());
    ASSERT_EQ(S_OK, c->get_Oid(&oid));
    ASSERT_NE(0, oid);
    c->Release();

    std::map<std::string, std::string> f;
    // Birthday comes back as "25634.000000" because the peer prints dates with six decimals.
    ASSERT_EQ(0, PeerShow(oid, &f));
    EXPECT_EQ("contact", f["Kind"]);
    EXPECT_EQ("Berger, Anna", f["FileAs"]);
    EXPECT_EQ(Utf8(L"M\u00FCller"), f["LastName"]);
    EXPECT_EQ("anna@example.com", f["Email1Address"]);
    EXPECT_EQ("Berlin", f["BusinessAddressCity"]);
    EXPECT_EQ("25634.000000", f["Birthday"]);

    // The peer's change is saved on the handheld. This process then sees it through a fresh
    // look-up, with the same OID, even though a different process made it.
    ASSERT_EQ(0, RunPeer(L"change " + std::to_wstring(oid)));
    c = Find<IContact>(app, oid, IID_IContact);
    ASSERT_NE(nullptr, c);
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, c->get_LastName(&name));
    EXPECT_EQ(L"M\u00FCller-Ge\u00E4ndert", TakeText(name));
    EXPECT_EQ(S_OK, c->get_Email1Address(&name)); // the rest of the item stays
    EXPECT_EQ(L"anna@example.com", TakeText(name));
    long again = 0;
    c->get_Oid(&again);
    EXPECT_EQ(oid, again);
    EXPECT_EQ(S_OK, c->Delete());
    c->Release();

    // After Delete, the peer cannot find the OID (exit 2), and neither can this process
    // (E_INVALIDARG with a null out pointer).
    EXPECT_EQ(2, PeerShow(oid, &f));
    IUnknown* gone = nullptr;
    EXPECT_EQ(E_INVALIDARG, app->GetItemFromOid(oid, &gone));
    EXPECT_EQ(nullptr, gone);
    app->Release();
}

TEST_F(PoomSessionTest, TaskCreatedChangedFoundAndDeletedAcrossProcesses)
{
    IPOutlookApp* app = App();
    ASSERT_NE(nullptr, app);
    ITask* t = Create<ITask>(app, olTaskItem, IID_ITask);
    ASSERT_NE(nullptr, t);
    DATE due = 0;
    ASSERT_EQ(S_OK, t->get_DueDate(&due));
    // A new task starts with no due date. The peer prints that value as 949998.000000.
    EXPECT_EQ(kPoomNoDate, due);
    BSTR b = Text(L"Bericht schreiben");
    EXPECT_EQ(S_OK, t->put_Subject(b));
    SysFreeString(b);
    EXPECT_EQ(S_OK, t->put_StartDate(45444.0));
    EXPECT_EQ(S_OK, t->put_Importance(0));
    ASSERT_EQ(S_OK, t->Save());
    long oid = 0;
    ASSERT_EQ(S_OK, t->get_Oid(&oid));
    ASSERT_NE(0, oid);
    t->Release();

    std::map<std::string, std::string> f;
    ASSERT_EQ(0, PeerShow(oid, &f));
    EXPECT_EQ("task", f["Kind"]);
    EXPECT_EQ("Bericht schreiben", f["Subject"]);
    EXPECT_EQ("45444.000000", f["StartDate"]);
    EXPECT_EQ("949998.000000", f["DueDate"]); // never set
    EXPECT_EQ("0.000000", f["Importance"]);
    EXPECT_EQ("0.000000", f["Complete"]);

    ASSERT_EQ(0, RunPeer(L"change " + std::to_wstring(oid)));
    // The task was released before the peer ran and is looked up again, so the values read come
    // from the handheld rather than from a copy held here.
    t = Find<ITask>(app, oid, IID_ITask);
    ASSERT_NE(nullptr, t);
    VARIANT_BOOL complete = 0;
    EXPECT_EQ(S_OK, t->get_Complete(&complete));
    EXPECT_EQ(VARIANT_TRUE, complete);
    long importance = -1;
    EXPECT_EQ(S_OK, t->get_Importance(&importance));
    EXPECT_EQ(2, importance);
    t->Release();

    ASSERT_EQ(0, RunPeer(L"delete " + std::to_wstring(oid)));
    // After the peer deletes the task, Find returns null here because GetItemFromOid fails.
    EXPECT_EQ(nullptr, Find<ITask>(app, oid, IID_ITask));
    app->Release();
}

TEST_F(PoomSessionTest, RecurringAppointmentWithAttendeesAcrossProcesses)
{
    IPOutlookApp* app = App();
    ASSERT_NE(nullptr, app);
    IAppointment* a = Create<IAppointment>(app, olAppointmentItem, IID_IAppointment);
    ASSERT_NE(nullptr, a);
    BSTR b = Text(L"Teamrunde");
    EXPECT_EQ(S_OK, a->put_Subject(b));
    SysFreeString(b);
    EXPECT_EQ(S_OK, a->put_Start(45444.375));
    EXPECT_EQ(S_OK, a->put_End(45444.4375));
    VARIANT_BOOL recurring = VARIANT_TRUE;
    // Checked before any pattern is requested.
    EXPECT_EQ(S_OK, a->get_IsRecurring(&recurring));
    EXPECT_EQ(VARIANT_FALSE, recurring);
    IRecurrencePattern* p = nullptr;
    // Filling in a pattern and saving makes the appointment recurring; the peer then shows
    // IsRecurring as -1.
    ASSERT_EQ(S_OK, a->GetRecurrencePattern(&p));
    EXPECT_EQ(S_OK, p->put_RecurrenceType(1));
    EXPECT_EQ(S_OK, p->put_Interval(1));
    // Two day bits combined into the mask 10, which the peer lists as "10.000000" and which the
    // peer's change leaves as it is.
    EXPECT_EQ(S_OK, p->put_DayOfWeekMask(2 | 8));
    EXPECT_EQ(S_OK, p->put_NoEndDate(VARIANT_FALSE));
    EXPECT_EQ(S_OK, p->put_PatternEndDate(45500.0));
    p->Release();
    IRecipients* list = nullptr;
    ASSERT_EQ(S_OK, a->get_Recipients(&list));
    const wchar_t* people[][2] = {{L"Anna Berger", L"anna@example.com"}, {L"Carl Dorn", L"carl@example.com"}};
    for (auto& person : people) {
        IRecipient* r = nullptr;
        b = Text(person[0]);
        ASSERT_EQ(S_OK, list->Add(b, &r));
        SysFreeString(b);
        b = Text(person[1]);
        EXPECT_EQ(S_OK, r->put_Address(b));
        SysFreeString(b);
        r->Release();
    }
    list->Release();
    ASSERT_EQ(S_OK, a->Save());
    long oid = 0;
    ASSERT_EQ(S_OK, a->get_Oid(&oid));
    ASSERT_NE(0, oid);
    a->Release();

    std::map<std::string, std::string> f;
    ASSERT_EQ(0, PeerShow(oid, &f));
    EXPECT_EQ("appointment", f["Kind"]);
    EXPECT_EQ("Teamrunde", f["Subject"]);
    EXPECT_EQ("45444.375000", f["Start"]);
    EXPECT_EQ("45444.437500", f["End"]);
    EXPECT_EQ("-1.000000", f["IsRecurring"]);
    EXPECT_EQ("1.000000", f["RecurrenceType"]);
    EXPECT_EQ("1.000000", f["Interval"]);
    EXPECT_EQ("10.000000", f["DayOfWeekMask"]);
    EXPECT_EQ("0.000000", f["NoEndDate"]);
    EXPECT_EQ("45500.000000", f["PatternEndDate"]);
    EXPECT_EQ("Anna Berger", f["RecipientName"]);
    EXPECT_EQ("anna@example.com", f["RecipientAddress"]);
    EXPECT_EQ("Carl Dorn", f["RecipientName2"]);
    EXPECT_EQ("carl@example.com", f["RecipientAddress2"]);

    // The peer moves the interval to 2, the location and removes the first attendee.
    ASSERT_EQ(0, RunPeer(L"change " + std::to_wstring(oid)));
    // A fresh look-up. The peer's new interval and location must come from the handheld.
    a = Find<IAppointment>(app, oid, IID_IAppointment);
    ASSERT_NE(nullptr, a);
    BSTR location = nullptr;
    EXPECT_EQ(S_OK, a->get_Location(&location));
    EXPECT_EQ(L"Raum 2", TakeText(location));
    ASSERT_EQ(S_OK, a->GetRecurrencePattern(&p));
    long interval = 0, mask = 0;
    p->get_Interval(&interval);
    p->get_DayOfWeekMask(&mask);
    EXPECT_EQ(2, interval);
    EXPECT_EQ(10, mask);
    p->Release();
    ASSERT_EQ(S_OK, a->get_Recipients(&list));
    int count = 0;
    list->get_Count(&count);
    // The peer removed recipient 1, so only the second one added remains, now at index 1.
    EXPECT_EQ(1, count);
    IRecipient* r = nullptr;
    ASSERT_EQ(S_OK, list->Item(1, &r));
    BSTR name = nullptr;
    r->get_Name(&name);
    EXPECT_EQ(L"Carl Dorn", TakeText(name));
    r->Release();
    list->Release();

    // Clearing the pattern makes the appointment single again, and a pattern handed out before can
    // no longer change it.
    IRecurrencePattern* old = nullptr;
    ASSERT_EQ(S_OK, a->GetRecurrencePattern(&old));
    EXPECT_EQ(S_OK, a->ClearRecurrencePattern());
    EXPECT_NE(S_OK, old->put_Interval(3));
    old->Release();
    ASSERT_EQ(S_OK, a->Save());
    a->Release();
    // The second listing has IsRecurring 0. PeerShow cleared the map first, so no pattern keys
    // from the first listing remain.
    ASSERT_EQ(0, PeerShow(oid, &f));
    EXPECT_EQ("0.000000", f["IsRecurring"]);

    a = Find<IAppointment>(app, oid, IID_IAppointment);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(S_OK, a->Delete());
    EXPECT_NE(S_OK, a->Save()); // a deleted item is not brought back
    a->Release();
    EXPECT_EQ(2, PeerShow(oid, &f));
    app->Release();
}

// The import relies on an unsaved item leaving the handheld alone (an appointment it does not save),
// on OIDs never given out twice, and on items listing in the order they were first saved.
TEST_F(PoomSessionTest, OnlySavedItemsCountInSaveOrderAndOidsAreNotReused)
{
    IPOutlookApp* app = App();
    ASSERT_NE(nullptr, app);
    // Created and changed but released without Save. The empty calendar count at the end shows
    // that nothing was stored.
    IAppointment* unsaved = Create<IAppointment>(app, olAppointmentItem, IID_IAppointment);
    ASSERT_NE(nullptr, unsaved);
    EXPECT_EQ(S_OK, unsaved->put_Start(45444.0));
    unsaved->Release();

    long oids[3] = {};
    for (long& oid : oids) {
        ITask* t = Create<ITask>(app, olTaskItem, IID_ITask);
        ASSERT_NE(nullptr, t);
        // The task's index comes from its position in oids, giving subjects "Task 0" to "Task 2".
        BSTR b = Text((L"Task " + std::to_wstring(&oid - oids)).c_str());
        t->put_Subject(b);
        SysFreeString(b);
        ASSERT_EQ(S_OK, t->Save());
        t->get_Oid(&oid);
        t->Release();
    }
    // Changing the first task does not move it.
    ITask* first = Find<ITask>(app, oids[0], IID_ITask);
    ASSERT_NE(nullptr, first);
    BSTR b = Text(L"Task 0, changed");
    first->put_Subject(b);
    SysFreeString(b);
    // Saved while changed and then deleted. The list below shows that the remaining tasks keep
    // their first-save order.
    ASSERT_EQ(S_OK, first->Save());
    ASSERT_EQ(S_OK, first->Delete());
    first->Release();

    ITask* later = Create<ITask>(app, olTaskItem, IID_ITask);
    ASSERT_NE(nullptr, later);
    ASSERT_EQ(S_OK, later->Save());
    long laterOid = 0;
    later->get_Oid(&laterOid);
    later->Release();
    // The new OID differs from all three earlier ones, including the OID of the task just deleted.
    for (long oid : oids) EXPECT_NE(oid, laterOid);

    IFolder* folder = nullptr;
    ASSERT_TRUE(GetPoomFolder(olFolderTasks, &folder));
    IPOutlookItemCollection* items = nullptr;
    ASSERT_EQ(S_OK, folder->get_Items(&items));
    int count = 0;
    items->get_Count(&count);
    ASSERT_EQ(3, count);
    long expected[] = {oids[1], oids[2], laterOid};
    // Items are indexed from 1 in first-save order: the two remaining early tasks, then the later
    // one.
    for (int i = 1; i <= count; ++i) {
        IUnknown* item = nullptr;
        ASSERT_EQ(S_OK, items->Item(i, &item));
        ITask* t = nullptr;
        ASSERT_EQ(S_OK, item->QueryInterface(IID_ITask, reinterpret_cast<void**>(&t)));
        long oid = 0;
        t->get_Oid(&oid);
        EXPECT_EQ(expected[i - 1], oid) << i;
        t->Release();
        item->Release();
    }
    IUnknown* none = nullptr;
    // Index 0 and index count + 1 are both out of range.
    EXPECT_EQ(E_INVALIDARG, items->Item(0, &none));
    EXPECT_EQ(E_INVALIDARG, items->Item(4, &none));
    items->Release();
    folder->Release();

    IFolder* calendar = nullptr;
    ASSERT_TRUE(GetPoomFolder(olFolderCalendar, &calendar));
    ASSERT_EQ(S_OK, calendar->get_Items(&items));
    items->get_Count(&count);
    EXPECT_EQ(0, count);
    items->Release();
    calendar->Release();
    app->Release();
}

} // namespace
