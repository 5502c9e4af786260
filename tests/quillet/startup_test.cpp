// Start-up: what the command line asks for, the thread language, the UI library's exception
// handler, and the single instance, which is checked with a real second Quillet process.
#include "syncapp.h"
#include "uilanguage.h"

#include "uilib.h"
#include "common/files.h"
#include "common/settings_guards.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::IniKeyGuard;
using testsupport::ReadAll;
using testsupport::TempFolder;

namespace {

// Gives each mode a text so that EXPECT_STREQ prints readable names when the modes differ; a value
// outside the three cases becomes "?".
const char* ModeName(StartupMode mode)
{
    switch (mode) {
    case StartupMode::Select: return "select";
    case StartupMode::Config: return "config";
    case StartupMode::Sync: return "sync";
    }
    return "?";
}

TEST(StartupCommandLine, ChoosesTheDialogAndTheOwner)
{
    // The table states the parser's rules. Options are found anywhere in the text, even inside
    // longer words, and their case is ignored, but the dash is required. "-config" wins over
    // "-sync" in either order. The "/HWND=" marker is case-sensitive, and its hex digits are not.
    // An empty or unreadable number still sets hasOwner, with owner 0. The last row expects
    // 0xFFFFFFFE to come back as -2 widened with its sign, which on a 64-bit build is
    // 0xFFFFFFFFFFFFFFFE.
    struct Case {
        const char* commandLine;
        StartupMode mode;
        bool hasOwner;
        ULONG_PTR owner;
    } cases[] = {
        {"", StartupMode::Select, false, 0},
        {nullptr, StartupMode::Select, false, 0},
        {"-config", StartupMode::Config, false, 0},
        {"-sync", StartupMode::Sync, false, 0},
        {"-SYNC", StartupMode::Sync, false, 0},
        {"-SyNc", StartupMode::Sync, false, 0},
        {"/x -Configure", StartupMode::Config, false, 0},
        {"autoresync-synchronise", StartupMode::Sync, false, 0},   // inside a longer word
        {"foo-syncbar", StartupMode::Sync, false, 0},
        {"-sync -config", StartupMode::Config, false, 0},          // "-config" wins in either order
        {"-config -sync", StartupMode::Config, false, 0},
        {"-CONFIG-SYNC", StartupMode::Config, false, 0},
        {"sync config", StartupMode::Select, false, 0},           // the dash belongs to the option
        {"/sync", StartupMode::Select, false, 0},
        {"-syn", StartupMode::Select, false, 0},
        {"/HWND=1A2B -sync", StartupMode::Sync, true, 0x1A2B},
        {"-config /HWND=00030042", StartupMode::Config, true, 0x30042},
        {"/HWND=ff0c", StartupMode::Select, true, 0xFF0C},        // hexadecimal digits in any case
        {"/HWND=0x123", StartupMode::Select, true, 0x123},
        {"x/HWND=10", StartupMode::Select, true, 0x10},           // anywhere in the text
        {"/hwnd=1A2B -sync", StartupMode::Sync, false, 0},        // the marker itself is case-sensitive
        {"/Hwnd=1A2B", StartupMode::Select, false, 0},
        {"/HWND=", StartupMode::Select, true, 0},
        {"/HWND=zz", StartupMode::Select, true, 0},
        {"/HWND=FFFFFFFE", StartupMode::Select, true, static_cast<ULONG_PTR>(static_cast<LONG_PTR>(-2))},
    };
    for (const Case& c : cases) {
        // Labels every failure of this row with its command line; the null row is printed as
        // "(null)".
        SCOPED_TRACE(c.commandLine ? c.commandLine : "(null)");
        StartupCommand command = ParseStartupCommandLine(c.commandLine);
        EXPECT_STREQ(ModeName(command.mode), ModeName(c.mode));
        EXPECT_EQ(command.hasOwner, c.hasOwner);
        // The owner is compared as an integer, so the table can hold plain numbers.
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(command.owner), c.owner);
    }
}

// Message boxes of the UI library answered from a script and logged, so that the thread's language
// can be read from the text it shows.
class ScriptedBoxes {
public:
    // The environment variables belong to the whole process and are inherited by any process
    // started while they are set, so a started quillet.exe writes to the same log.
    ScriptedBoxes() : m_folder("quillet-startup"), m_log(m_folder.Path() + "\\boxes.log")
    {
        std::string script = m_folder.Path() + "\\answers.txt";
        // An empty script queues no answers.
        testsupport::WriteAll(script, "");
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", script.c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", m_log.c_str());
    }
    // Setting a variable to nullptr removes it, so later tests and processes no longer log into
    // this folder.
    ~ScriptedBoxes()
    {
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
    }
    std::string Log() const { return ReadAll(m_log); }
    const std::string& Folder() const { return m_folder.Path(); }

private:
    // m_folder must stay declared before m_log, because m_log's initializer reads m_folder.Path().
    TempFolder m_folder;
    std::string m_log;
};

TEST(SetThreadLanguage, GermanOnlyForGer)
{
    // The table shows the rule. A missing key gives "GER", as does any value whose first three
    // letters are "GER" in any case. Everything else gives "ENG", including an empty value, "GE"
    // and "xGER".
    struct Case {
        const char* value;  // nullptr: no key
        const char* expected;
    } cases[] = {
        {nullptr, "GER"}, {"GER", "GER"},  {"ger", "GER"}, {"Ger", "GER"}, {"GERMAN", "GER"},
        {"gerX", "GER"},  {"ENG", "ENG"},  {"FRA", "ENG"}, {"", "ENG"},    {"GE", "ENG"},
        {"xGER", "ENG"},
    };
    IniKeyGuard language("COMMON", "Language");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        language.Set(c.value);
        // SetThreadLanguage returns the code it chose, so each row checks the choice directly.
        EXPECT_STREQ(SetThreadLanguage(), c.expected);
    }
}

TEST(SetThreadLanguage, TheUiLibraryShowsTextsInThatLanguage)
{
    IniKeyGuard language("COMMON", "Language");
    ScriptedBoxes boxes;
    language.Set("ger");
    SetThreadLanguage();
    // Text 103 is shown once in each language, and the log must hold the German text first and the
    // English one second; 0x0 in the log is MB_OK.
    ShowQuilletMessage(nullptr, 103, MB_OK);
    language.Set("FRA");
    SetThreadLanguage();
    ShowQuilletMessage(nullptr, 103, MB_OK);
    // The library's locale holds for the thread after the test, so it is put back to English for
    // the tests that follow on this thread.
    ZARVOCLT_SetThreadLocale("ENG");
    EXPECT_EQ(boxes.Log(),
              "Orlenta Quillet\tEs ist ein Fehler beim Initialisieren der Windows-Sockets aufgetreten.\t0x0\t1\r\n"
              "Orlenta Quillet\tAn error occured when initializing the Windows sockets.\t0x0\t1\r\n");
}

TEST(QuilletText, PercentSignsInTheTextAreShownAsTheyStand)
{
    ScriptedBoxes boxes;
    // The text holds printf conversions, %n among them; the log must show them unchanged, so the
    // text is never used as a format. The 0x10 in the log is MB_ICONHAND.
    ShowQuilletText(nullptr, "Server %s%n%d", MB_OK | MB_ICONHAND);
    EXPECT_EQ(boxes.Log(), "Orlenta Quillet\tServer %s%n%d\t0x10\t1\r\n");
}

TEST(ExceptionHandler, BoundByNameAndCalledWithTwo)
{
    // Passing 0 reads the handler currently installed, and that value is restored at the end.
    int before = ZARVOCLT_SetExceptionHandler(0);
    {
        ZarvoExceptionHandlerBinding binding(2);
        EXPECT_TRUE(binding.Installed());
    }
    // The library stays loaded through the import, and the handler stays installed.
    EXPECT_EQ(ZARVOCLT_SetExceptionHandler(before), 2);
}

// ---- A second Quillet -------------------------------------------------------------------------

std::string ProgramFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path);
    // Keeps everything up to and including the last backslash; quillet.exe is looked for beside
    // the test program. Without a backslash, npos + 1 wraps to 0 and the result is empty.
    return folder.substr(0, folder.rfind('\\') + 1);
}

// A top-level window of this test process, standing in for the first Quillet.
class TopWindow {
public:
    explicit TopWindow(const char* title)
    {
        // The predefined STATIC class needs no registration. On failure m_hwnd is null, which the
        // destructor and the tests check.
        m_hwnd = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
    }
    ~TopWindow()
    {
        if (m_hwnd) DestroyWindow(m_hwnd);
    }
    HWND Handle() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

// Windows of this thread handle messages, including those sent from another process, only while
// this thread pumps or waits for messages. PeekMessage never blocks, so the loop ends once the
// queue is empty.
void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Runs quillet.exe with the arguments, keeping this thread's windows responsive, and gives its exit
// code; -1 when it could not start or did not end within the time.
DWORD RunQuillet(const std::string& arguments, DWORD timeoutMs)
{
    std::string program = ProgramFolder() + "quillet.exe";
    // The program path is quoted as the first word, so a folder name with spaces stays one
    // argument.
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // The command line parameter is a non-const char*, so the string's own buffer is passed.
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
        return DWORD(-1);
    }
    // Only the process handle is needed to wait for the end and read the exit code.
    CloseHandle(process.hThread);
    DWORD start = GetTickCount();
    DWORD exitCode = DWORD(-1);
    while (true) {
        // Wakes on the process's end, on new messages, or after 200 ms. Pumping on every pass
        // keeps this thread's windows answering the second Quillet.
        DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 200, QS_ALLINPUT);
        PumpMessages();
        if (wait == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &exitCode);
            break;
        }
        // Unsigned subtraction stays right when the tick count wraps: for example, a start of
        // 0xFFFFFF00 and a current count of 0x100 give 0x200, which is 512 ms.
        if (GetTickCount() - start > timeoutMs) {
            ADD_FAILURE() << "quillet.exe " << arguments << " did not end";
            // After a termination the result stays -1; the 99 is never read.
            TerminateProcess(process.hProcess, 99);
            break;
        }
    }
    CloseHandle(process.hProcess);
    return exitCode;
}

TEST(SingleInstance, SecondQuilletActivatesTheFirstAndEnds)
{
    ScriptedBoxes boxes;  // inherited by the second Quillet: no box may wait for a user
    TopWindow first(QuilletTitle);
    TopWindow other("Some other program");
    // Both windows must exist, and "other" must really be in front. Otherwise a later foreground
    // check could pass without the second Quillet doing anything.
    ASSERT_TRUE(first.Handle() && other.Handle());
    SetForegroundWindow(other.Handle());
    PumpMessages();
    ASSERT_EQ(GetForegroundWindow(), other.Handle());

    for (const char* arguments : {"-sync", "-config", ""}) {
        SCOPED_TRACE(std::string("arguments: ") + arguments);
        // Before every run "other" is brought to the front again, so each run has to activate
        // "first" itself.
        SetForegroundWindow(other.Handle());
        PumpMessages();
        EXPECT_EQ(RunQuillet(arguments, 30000), 0u);
        PumpMessages();
        // The second process must bring the window titled QuilletTitle to the front and leave it
        // alive.
        EXPECT_EQ(GetForegroundWindow(), first.Handle());
        EXPECT_TRUE(IsWindow(first.Handle()));
    }
    EXPECT_EQ(boxes.Log(), "") << "the second Quillet shows nothing";
}

// ---- The dialog that start-up shows -----------------------------------------------------------

// One quillet.exe started without waiting, so that the test can find and close its dialog.
class QuilletProcess {
public:
    explicit QuilletProcess(const std::string& arguments)
    {
        std::string program = ProgramFolder() + "quillet.exe";
        std::string commandLine = "\"" + program + "\" " + arguments;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // On failure m_process stays null, so Started() is false and the destructor does nothing.
        if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
            m_id = process.dwProcessId;
        }
    }
    ~QuilletProcess()
    {
        if (!m_process) return;
        // A wait of 0 only tests the state; a process still running is ended so that no dialog
        // outlives the test.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
        CloseHandle(m_process);
    }
    bool Started() const { return m_process != nullptr; }

    // The visible top-level window titled "Orlenta Quillet" that this process shows; NULL when none
    // came up in time.
    HWND WaitForDialog(DWORD timeoutMs)
    {
        DWORD start = GetTickCount();
        // Each pass pumps messages and scans all top-level windows. The 50 ms wait both paces the
        // loop and returns early with null once the process has ended without a dialog.
        while (GetTickCount() - start < timeoutMs) {
            PumpMessages();
            Search search = {m_id, nullptr};
            EnumWindows(&QuilletProcess::MatchDialog, reinterpret_cast<LPARAM>(&search));
            if (search.found) return search.found;
            if (WaitForSingleObject(m_process, 50) == WAIT_OBJECT_0) return nullptr;
        }
        return nullptr;
    }

    // The exit code once the process has ended; -1 when it does not end in time.
    DWORD WaitForExit(DWORD timeoutMs)
    {
        DWORD start = GetTickCount();
        // On a timeout the process is left running; the destructor terminates it.
        while (MsgWaitForMultipleObjects(1, &m_process, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
            PumpMessages();
            if (GetTickCount() - start > timeoutMs) return DWORD(-1);
        }
        DWORD code = DWORD(-1);
        GetExitCodeProcess(m_process, &code);
        return code;
    }

private:
    // Carries the process id into EnumWindows through its LPARAM, and the matching window back
    // out.
    struct Search {
        DWORD id;
        HWND found;
    };
    static BOOL CALLBACK MatchDialog(HWND window, LPARAM data)
    {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char title[64] = {};
        GetWindowTextA(window, title, sizeof title);
        // Returning TRUE goes on enumerating, and FALSE stops at the first window of the process
        // that is visible and carries exactly the title QuilletTitle.
        if (process != search->id || !IsWindowVisible(window) || strcmp(title, QuilletTitle) != 0) return TRUE;
        search->found = window;
        return FALSE;
    }

    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

bool HasChildOfClass(HWND window, const char* className)
{
    // FindWindowExA with a parent searches only the direct children of that window.
    return FindWindowExA(window, nullptr, className, nullptr) != nullptr;
}

// The settings sheet reads (and creates) the program's keys; nothing of a test may stay behind.
class StartupDialogTest : public ::testing::Test {
protected:
    StartupDialogTest()
        : m_settings(HKEY_CURRENT_USER, "Software\\Zarvo\\Orlenta Quillet"),
          m_client(HKEY_CURRENT_USER, "Software\\Zarvo\\Zarvo Orlenta\\Servers"),
          m_language("COMMON", "Language")
    {
        // Pins the language for the started processes, whatever the machine has set.
        m_language.Set("ENG");
    }
    ScriptedBoxes m_boxes;  // the sheet may report an unreachable server: answered, never waiting

private:
    testsupport::RegistryTreeGuard m_settings;
    testsupport::RegistryTreeGuard m_client;
    IniKeyGuard m_language;
};

TEST_F(StartupDialogTest, ConfigShowsTheSettingsSheetOwnedByTheCallersWindow)
{
    TopWindow caller("Caller of Quillet");
    ASSERT_TRUE(caller.Handle());
    char arguments[64];
    // %X prints the low 32 bits of the handle that the cast keeps. "-SYNC -Config" checks that
    // Config wins against the real program as well.
    snprintf(arguments, sizeof arguments, "-SYNC -Config /HWND=%X",
             static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(caller.Handle())));

    QuilletProcess quillet(arguments);
    ASSERT_TRUE(quillet.Started());
    HWND sheet = quillet.WaitForDialog(60000);
    ASSERT_TRUE(sheet) << "no settings sheet came up";
    // A tab control among the children marks the settings sheet.
    EXPECT_TRUE(HasChildOfClass(sheet, "SysTabControl32")) << "the settings sheet, not another dialog";
    EXPECT_EQ(GetWindow(sheet, GW_OWNER), caller.Handle());

    // The message is posted, not sent, so this thread never blocks on the other process.
    PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(quillet.WaitForExit(30000), 0u);
    EXPECT_TRUE(IsWindow(caller.Handle())) << "the caller's window survives";
    // The owner must be enabled again after the dialog has closed.
    EXPECT_TRUE(IsWindowEnabled(caller.Handle()));
}

TEST_F(StartupDialogTest, OwnerHandleThatNamesNoWindowLeavesTheDialogWithoutOwner)
{
    // The value names no window, so the sheet must open without an owner.
    QuilletProcess quillet("-config /HWND=7FFFFFF0");
    ASSERT_TRUE(quillet.Started());
    HWND sheet = quillet.WaitForDialog(60000);
    ASSERT_TRUE(sheet) << "the sheet must still open";
    EXPECT_EQ(GetWindow(sheet, GW_OWNER), nullptr);
    PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(quillet.WaitForExit(30000), 0u);
}

TEST_F(StartupDialogTest, WithoutOptionsTheUserChoosesFirst)
{
    TopWindow caller("Caller of Quillet");
    for (bool lowerCaseMarker : {false, true}) {
        SCOPED_TRACE(lowerCaseMarker ? "/hwnd= is no owner" : "no arguments");
        // The first pass starts the program with no arguments at all.
        char arguments[64] = "";
        if (lowerCaseMarker)
            snprintf(arguments, sizeof arguments, "/hwnd=%X",
                     static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(caller.Handle())));
        QuilletProcess quillet(arguments);
        ASSERT_TRUE(quillet.Started());
        HWND selection = quillet.WaitForDialog(60000);
        ASSERT_TRUE(selection) << "no selection dialog came up";
        // The selection dialog is recognised by the two control ids it must have.
        EXPECT_TRUE(GetDlgItem(selection, 1047) && GetDlgItem(selection, 1048)) << "the selection dialog";
        EXPECT_EQ(GetWindow(selection, GW_OWNER), nullptr);

        // Cancelled: the program ends without logging on or touching the handheld.
        PostMessageA(selection, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(quillet.WaitForExit(30000), 0u);
    }
    // Both cancelled runs must end without showing a single message box.
    EXPECT_EQ(m_boxes.Log(), "");
}

} // namespace
