#include "syncapp.h"

#include <objbase.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archiveconfig.h"
#include "resource.h"
#include "runstate.h"
#include "selectdlg.h"
#include "sheet.h"
#include "syncdlg.h"
#include "uilanguage.h"
#include "uilib.h"

BEGIN_MESSAGE_MAP(CSyncApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CSyncApp::CSyncApp() = default;
CSyncApp::~CSyncApp() = default;

StartupCommand ParseStartupCommandLine(const char* commandLine)
{
    StartupCommand command;
    if (!commandLine || !*commandLine) return command;

    if (const char* marker = strstr(commandLine, "/HWND=")) {
        command.hasOwner = true;
        // Handles are 32-bit values that widen by sign, so one written by a 32-bit caller still
        // names the same window here.
        unsigned long long value = strtoull(marker + 6, nullptr, 16);
        if (value <= 0xFFFFFFFFull)
            command.owner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(static_cast<ULONG>(value))));
        else
            command.owner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value));
    }

    std::string lower(commandLine);
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower.find("-config") != std::string::npos)
        command.mode = StartupMode::Config;
    else if (lower.find("-sync") != std::string::npos)
        command.mode = StartupMode::Sync;
    return command;
}

BOOL CSyncApp::InitInstance()
{
    CoInitialize(nullptr);  // for the life of the process
    SetThreadLanguage();

    // One Quillet at a time: every Quillet dialog bears the title, so a second start only brings
    // the running one forward.
    if (HWND running = FindWindowA(nullptr, QuilletTitle)) {
        SetForegroundWindow(running);
        SetActiveWindow(running);
        return FALSE;
    }

    // Released when start-up ends; the library itself stays loaded through the program's import.
    ZarvoExceptionHandlerBinding exceptionHandler(2);

    InitCommonControls();
    CWinApp::InitInstance();

    if (!AfxSocketInit()) {
        AfxMessageBox(IDS_SOCKETS_FAILED, MB_OK);
        return FALSE;
    }
    AfxEnableControlContainer();

    LoadArchiveSettings();

    StartupCommand command = ParseStartupCommandLine(m_lpCmdLine);
    // The caller's window owns the dialog, and survives it. A handle that names no window would
    // keep the dialog from opening at all, so the dialog then has no owner.
    CWnd callerWindow;
    CWnd* owner = nullptr;
    if (command.hasOwner && command.owner && IsWindow(command.owner) && callerWindow.Attach(command.owner))
        owner = &callerWindow;

    switch (command.mode) {
    case StartupMode::Config:
        ShowSettingsSheet(owner);
        break;
    case StartupMode::Sync:
        RunSynchronisation(owner);
        break;
    case StartupMode::Select: {
        if (ShowSelection(owner) != CSelectDlg::SynchronisationChosen) break;
        // A configuration cancelled in the selection dialog emptied the groups: the run then
        // uses the stored configuration.
        if (Mail.GetSize() == 0) LoadArchiveSettings();
        RunSynchronisation(owner);
        break;
    }
    }
    m_pMainWnd = nullptr;

    if (owner) callerWindow.Detach();
    return FALSE;
}

void CSyncApp::ShowSettingsSheet(CWnd* owner)
{
    CSheet sheet(QuilletTitle, owner, 0);
    m_pMainWnd = &sheet;
    sheet.DoModal();
    m_pMainWnd = nullptr;
}

INT_PTR CSyncApp::ShowSelection(CWnd* owner)
{
    CSelectDlg selection(owner);
    return selection.DoModal();
}

void CSyncApp::RunSynchronisation(CWnd* owner)
{
    {
        CSyncDlg dialog(owner);
        m_pSyncDlg = &dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    m_pSyncDlg = nullptr;
}
