// The default archives that fill empty groups, the expansion of entries that include their
// sub-archives, and the entry count behind the read-out's progress bar, against the embedded server.
#include "server_fixture.h"

#include <commctrl.h>

#include <fstream>
#include <set>
#include <sstream>

#include "defaultarchives.h"
#include "runcontext.h"
#include "sheet.h"

using servertest::ServerTest;

namespace {

class DefaultArchives : public ServerTest {
protected:
    // A new archive below `parent`.
    ComRef<Archive> MakeArchive(Archive* parent, const wchar_t* name)
    {
        ComRef<Archive> child;
        // The name is copied into a BSTR for the call and freed straight after it. EXPECT_EQ
        // rather than ASSERT_EQ lets a failed creation return an empty ComRef, which the tests
        // catch with ASSERT_TRUE on the results.
        BSTR text = SysAllocString(name);
        EXPECT_EQ(S_OK, parent->CreateArchive(text, child.Out()));
        SysFreeString(text);
        return child;
    }
};

// With all groups empty, each group is filled from the account's special archives, and some groups
// and types are switched off.
TEST_F(DefaultArchives, EmptyConfigurationGetsTheStandardArchivesWithMailTasksAndJobsSwitchedOff)
{
    // The -1 start value shows that AddDefaultArchives wrote the failure flag and did not just
    // leave it alone.
    int failed = -1;
    // An account is passed, so the empty server name is never needed to log on.
    AddDefaultArchives(ProcessRun(), m_account.Get(), "", &failed);
    EXPECT_EQ(0, failed);

    const CString inbox = ArchiveID(Special(KnArchivePersonalIn).Get());
    const CString outbox = ArchiveID(Special(KnArchivePersonalOut).Get());
    const CString trash = ArchiveID(Special(KnArchivePersonalTrash).Get());
    ASSERT_FALSE(inbox.IsEmpty());
    ASSERT_FALSE(outbox.IsEmpty());

    // Addresses, Tasks, Dates and Jobs each get exactly one entry. Jobs points at the outbox and
    // is the only one with WaitFlag set.
    const struct {
        ArchiveGroup* group;
        CString path;
        int archiveType;
        bool waitFlag;
    } expected[] = {
        {&ArchiveGroups::Addresses, ArchiveID(Special(KnArchivePersonalAddress).Get()), 0, false},
        {&Tasks, ArchiveID(Special(KnArchivePersonalToDo).Get()), 0, false},
        {&Dates, ArchiveID(Special(KnArchivePersonalCalendar).Get()), 0, false},
        {&Jobs, outbox, 0, true},
    };
    // Every default entry has sync type 1 and is active, default and protected from deletion; its
    // name is never empty.
    for (const auto& e : expected) {
        ASSERT_EQ(1, e.group->GetSize());
        const ArchiveEntry& entry = *e.group->GetAt(0);
        EXPECT_STREQ(e.path, entry.GetPath());
        EXPECT_FALSE(entry.GetName().IsEmpty());
        EXPECT_EQ(1, entry.SyncType);
        EXPECT_TRUE(entry.IsActive && entry.IsDefault && entry.IsNoDelete);
        EXPECT_EQ(e.waitFlag, entry.WaitFlag);
        EXPECT_EQ(e.archiveType, entry.ArchiveType);
    }
    // Mail gets three entries in the order inbox, outbox, trash.
    ASSERT_EQ(3, Mail.GetSize());
    const CString mailPaths[3] = {inbox, outbox, trash};
    // Mail entry i has ArchiveType i + 1, and that type's flag is off. For example, i = 2 gives
    // the trash with type 3 and IsTypeActive[3] false.
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(mailPaths[i], Mail.GetAt(i)->GetPath());
        EXPECT_EQ(i + 1, Mail.GetAt(i)->ArchiveType);
        EXPECT_FALSE(Mail.IsTypeActive[i + 1]);
    }
    // Only Mail, Addresses and Dates stay switched on as groups. Tasks and Jobs are filled but
    // switched off.
    EXPECT_TRUE(Mail.IsGroupActive);
    EXPECT_TRUE(ArchiveGroups::Addresses.IsGroupActive);
    EXPECT_TRUE(Dates.IsGroupActive);
    EXPECT_FALSE(Tasks.IsGroupActive);
    EXPECT_FALSE(Jobs.IsGroupActive);
}

// Only groups that are empty get defaults; a configured group keeps its entries and flags.
TEST_F(DefaultArchives, ConfiguredGroupsKeepTheirEntriesAndFlags)
{
    // Mail and Tasks each hold one configured entry before the call, so neither is filled.
    AddEntry(Mail, "custom-mail", 2);
    AddEntry(Tasks, "custom-tasks");
    // A null failure flag is accepted.
    AddDefaultArchives(ProcessRun(), m_account.Get(), "", nullptr);
    ASSERT_EQ(1, Mail.GetSize());
    EXPECT_STREQ("custom-mail", Mail.GetAt(0)->GetPath());
    // All three Mail type flags are still on. A filled Mail would have them switched off.
    for (int type = 1; type <= 3; type++) EXPECT_TRUE(Mail.IsTypeActive[type]);
    ASSERT_EQ(1, Tasks.GetSize());
    // Tasks stays active, although a filled Tasks group is switched off.
    EXPECT_TRUE(Tasks.IsGroupActive);
    EXPECT_EQ(1, Dates.GetSize());  // the empty ones are filled all the same
    EXPECT_EQ(1, Jobs.GetSize());
}

// With no account, AddDefaultArchives logs on to the named server. If that fails it sets the flag
// and adds nothing.
TEST_F(DefaultArchives, WithoutAccountItLogsOnItselfOrReportsTheFailure)
{
    int failed = -1;
    AddDefaultArchives(ProcessRun(), nullptr, "NOSUCHSERVER", &failed);
    EXPECT_EQ(1, failed);
    // The failed logon leaves all five groups empty.
    EXPECT_EQ(0, Mail.GetSize() + Jobs.GetSize() + ArchiveGroups::Addresses.GetSize() + Tasks.GetSize() + Dates.GetSize());

    // With trusted logon allowed, the test account can be reached. The account returned here is
    // only a check and is released at once.
    AllowTrustedLogon();
    Account* account = GetAccount("KNTEST\\alice");
    ASSERT_NE(nullptr, account);
    account->Release();
    // The groups are still empty from the failed call, so this logon fills them as in the first
    // test.
    AddDefaultArchives(ProcessRun(), nullptr, "KNTEST\\alice", &failed);
    EXPECT_EQ(0, failed);
    EXPECT_EQ(3, Mail.GetSize());
    EXPECT_EQ(1, Dates.GetSize());
}

TEST_F(DefaultArchives, SubArchivesOfEveryDepthAreAddedOnceWithTheTopEntrysKind)
{
    // The tree below the inbox is three levels deep (Projekte, then Kunden, then Alt), with Privat
    // as a second child of the inbox.
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    ComRef<Archive> a = MakeArchive(inbox.Get(), L"Projekte");
    ComRef<Archive> b = MakeArchive(a.Get(), L"Kunden");
    ComRef<Archive> c = MakeArchive(b.Get(), L"Alt");
    ComRef<Archive> d = MakeArchive(inbox.Get(), L"Privat");
    ASSERT_TRUE(a && b && c && d);

    // Only this top entry asks for its sub-archives. Its sync type and no-delete flag are what the
    // added entries must copy.
    ArchiveEntry* top = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    top->IncludeSubArchives = true;
    top->SyncType = 3;
    top->NoDeleteOnSlave = true;
    // Privat is already configured, so expansion must find it among the existing paths and skip
    // it.
    AddEntry(Mail, ArchiveID(d.Get()), 1);  // configured already: not added again

    // Running the expansion twice checks that it does not add duplicates.
    ExpandMailArchives(SyncAccount, Mail);
    ExpandMailArchives(SyncAccount, Mail);  // a second expansion adds nothing either
    // 5 = the 2 configured entries + Projekte, Kunden and Alt. Privat is not added again, and the
    // second expansion adds none.
    ASSERT_EQ(5, Mail.GetSize());
    std::set<std::string> paths;
    // Collecting the paths in a set proves that each of the five archives appears exactly once.
    for (INT_PTR i = 0; i < Mail.GetSize(); i++) paths.insert(static_cast<LPCSTR>(Mail.GetAt(i)->GetPath()));
    for (Archive* archive : {inbox.Get(), a.Get(), b.Get(), c.Get(), d.Get()})
        EXPECT_EQ(1u, paths.count(static_cast<LPCSTR>(ArchiveID(archive))));
    // The added entries follow the two configured ones. They take the top entry's type, sync type
    // and no-delete flag, but are neither defaults nor expanded further, and their names contain
    // no '#'.
    for (INT_PTR i = 2; i < Mail.GetSize(); i++) {
        const ArchiveEntry& added = *Mail.GetAt(i);
        EXPECT_EQ(1, added.ArchiveType);
        EXPECT_EQ(3, added.SyncType);
        EXPECT_TRUE(added.NoDeleteOnSlave);
        EXPECT_TRUE(added.IsActive);
        EXPECT_FALSE(added.IncludeSubArchives || added.IsDefault);
        EXPECT_EQ(-1, added.GetName().Find('#'));
    }
}

// Expansion needs both an active group and an active entry flagged to include sub-archives.
TEST_F(DefaultArchives, ExpansionLeavesSwitchedOffGroupsAndUnflaggedEntriesAlone)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    ASSERT_TRUE(MakeArchive(calendar.Get(), L"Team"));
    ArchiveEntry* flagged = AddEntry(Dates, ArchiveID(calendar.Get()));
    flagged->IncludeSubArchives = true;
    // With the group switched off, the flagged entry is not expanded.
    Dates.IsGroupActive = false;
    ExpandCalendarArchives(SyncAccount, Dates);
    EXPECT_EQ(1, Dates.GetSize());

    Dates.IsGroupActive = true;
    // The group is on again, but the entry itself is inactive, so it is still not expanded.
    flagged->IsActive = false;
    ExpandCalendarArchives(SyncAccount, Dates);
    EXPECT_EQ(1, Dates.GetSize());

    // With both switched on, Team is added: 1 + 1 = 2 entries.
    flagged->IsActive = true;
    ExpandCalendarArchives(SyncAccount, Dates);
    EXPECT_EQ(2, Dates.GetSize());
}

TEST_F(DefaultArchives, ProgressCountsTheEntriesOfActiveArchivesAndTypes)
{
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    // Three saved task items in the to-do archive make up the count to expect.
    for (int i = 0; i < 3; i++) {
        ComRef<MessageItem> item;
        ASSERT_EQ(S_OK, todo->NewItem(KnTaskItem, item.Out()));
        ComVariant none;
        // Save gets two empty variants.
        ASSERT_EQ(S_OK, item->Save(none.v, none.v));
    }
    // Three entries are added. Only the first counts: the unknown path is skipped and the inactive
    // duplicate is ignored, so the total is 3 + 0 + 0 = 3.
    AddEntry(Tasks, ArchiveID(todo.Get()));
    AddEntry(Tasks, "no such archive");  // skipped
    ArchiveEntry* off = AddEntry(Tasks, ArchiveID(todo.Get()));
    off->IsActive = false;
    InitReadOutProgress(ProcessRun());
    EXPECT_EQ(3, ProgressTotal);

    // Switching the whole group off drops every entry from the count.
    Tasks.IsGroupActive = false;
    InitReadOutProgress(ProcessRun());
    EXPECT_EQ(0, ProgressTotal);
}

// InitReadOutProgress sets the attached bar's upper range to the entry count, except while
// ClosingFlag is set.
TEST_F(DefaultArchives, ProgressBarRangeIsTheCountUnlessTheRunIsClosing)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    for (int i = 0; i < 2; i++) {
        ComRef<MessageItem> item;
        ASSERT_EQ(S_OK, calendar->NewItem(KnCalendarItem, item.Out()));
        ComVariant none;
        ASSERT_EQ(S_OK, item->Save(none.v, none.v));
    }
    AddEntry(Dates, ArchiveID(calendar.Get()));
    // The progress class has to be registered before a progress window can be created.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // An unowned popup that is never shown is enough to hold the range.
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_POPUP, 0, 0, 100, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, bar);
    // Attaching the window lets InitReadOutProgress reach it through the global ProgressBar.
    ASSERT_TRUE(ProgressBar.Attach(bar));
    // PBM_GETRANGE with FALSE returns the high limit of the range.
    auto upper = [&] { return static_cast<int>(SendMessageA(bar, PBM_GETRANGE, FALSE, 0)); };

    // While closing, the range is left alone, so the control's default high limit of 100 remains.
    ClosingFlag = 1;
    InitReadOutProgress(ProcessRun());
    EXPECT_EQ(100, upper());  // the control's own default
    ClosingFlag = 0;
    InitReadOutProgress(ProcessRun());
    // The count of the two saved calendar items becomes the upper range.
    EXPECT_EQ(2, upper());

    // The bar is detached before the window is destroyed, so the global wrapper does not keep a
    // dead handle.
    ProgressBar.Detach();
    DestroyWindow(bar);
}

// The settings sheet completes the configuration from the server it names when it opens; a server it
// cannot reach is reported, and the sheet opens all the same.
TEST_F(DefaultArchives, SettingsSheetFillsEmptyGroupsOrReportsTheServerItCannotReach)
{
    // The guard puts the settings tree back after the test. Deleting it first means the sheet
    // finds only the server set below.
    testsupport::RegistryTreeGuard settings(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet");
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet");
    const std::string script = m_folder.Path() + "\\answers.txt", log = m_folder.Path() + "\\boxes.log";
    // The answer script is empty, and every message box shown is written to the log that boxes()
    // reads back.
    std::ofstream(script).close();
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", script.c_str());
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", log.c_str());
    // The server name is written as REG_SZ, and its length counts the terminating NUL.
    auto setServer = [](const char* name) {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet\\Settings", 0,
                                                 nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
        RegSetValueExA(key, "NorixServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                       static_cast<DWORD>(strlen(name) + 1));
        RegCloseKey(key);
    };
    auto boxes = [&] {
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    // Each sheet lives only for its own block: building it completes the configuration, and it is
    // destroyed right after.
    AllowTrustedLogon();
    setServer("KNTEST\\alice");
    { CSheet sheet("Orlenta Quillet", nullptr, 0); }
    EXPECT_EQ(3, Mail.GetSize());
    EXPECT_EQ(1, Jobs.GetSize());
    EXPECT_EQ(1, Dates.GetSize());
    // A reachable server fills the groups without any message box.
    EXPECT_EQ("", boxes());

    // The groups are emptied again so the second sheet has something to fill.
    servertest::EmptyGroups();
    setServer("NOSUCHSERVER");
    { CSheet sheet("Orlenta Quillet", nullptr, 0); }
    // An unreachable server fills nothing. Its name appears in a logged message box, and the sheet
    // is still built.
    EXPECT_EQ(0, Mail.GetSize() + Dates.GetSize());
    EXPECT_NE(std::string::npos, boxes().find("NOSUCHSERVER"));

    // Both variables are cleared so later tests do not log into these files.
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
}

} // namespace
