/*
 * Drives one synchronisation run from its dialog. All of the run's state lives in the process's
 * RunContext, which the run's threads share. OnInitDialog prepares the run on the UI thread in a
 * fixed order: settings, the server question, logon, archives, the handheld's connection and
 * settings, deployment, ID files and the device program. Any step that fails ends the run with
 * QuitRun and makes initialisation return FALSE; only full success starts the listening thread.
 * Cancel marks the run as closing before WM_CLOSE closes the sockets under the threads, and
 * destruction then waits for them.
 */
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "syncdlg.h"

#include <rapi.h>

#include "archiveconfig.h"
#include "defaultarchives.h"
#include "deploy.h"
#include "dialogframe.h"
#include "editserverdlg.h"
#include "mysocket.h"
#include "resource.h"
#include "rundriver.h"
#include "runstart.h"
#include "progressview.h"
#include "runcontext.h"
#include "runstate.h"
#include "settings.h"
#include "syncapp.h"
#include "trace.h"
#include "uilanguage.h"
#include "uilib.h"

IMPLEMENT_DYNAMIC(CSyncDlg, CDialog)

BEGIN_MESSAGE_MAP(CSyncDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

namespace {

const DWORD kThreadGrace = 5000;  // ms the dialog waits for the run's threads when it goes
const DWORD kDeviceWait = 5000;   // ms for the handheld's connection to come up

}  // namespace

// Cuts after the last backslash and keeps it: "C:\P\q.exe" gives "C:\P\". A path without a
// backslash gives ReverseFind's -1 plus 1, so an empty folder, and so does a null path.
CString ModuleFolderOf(const char* programPath)
{
    // The folder is what precedes the program's own name, whatever the file is called.
    CString path(programPath ? programPath : "");
    return path.Left(path.ReverseFind('\\') + 1);
}

// m_run is bound to the process's one run, so each CSyncDlg drives the same RunContext. The icon
// comes from the resource module, or from the program's module when there is none.
CSyncDlg::CSyncDlg(CWnd* owner) : CDialog(IDD, owner), m_run(ProcessRun())
{
    UseRunDialogs();
    m_hIcon = LoadIconA(AfxGetResourceHandle() ? AfxGetResourceHandle() : GetModuleHandleA(nullptr),
                        MAKEINTRESOURCEA(IDI_QUILLET));
}

CSyncDlg::~CSyncDlg()
{
    // Threads that outlast the 5000 ms grace are only traced; the window is destroyed either way
    // if it still exists.
    if (!WaitForRunThreads(m_run, kThreadGrace)) DebugTrace(3, "CSyncDlg: threads still running at the end\n");
    if (GetSafeHwnd()) DestroyWindow();
}

void CSyncDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_SYNC_STATUS, m_run.StatusText);
    DDX_Control(dx, IDC_SYNC_SPARE, m_run.SpareText);
    DDX_Control(dx, IDC_SYNC_PROGRESS, m_run.ProgressBar);
    DDX_Control(dx, IDC_SYNC_PHASE, m_run.PhaseText);
}

LRESULT CSyncDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // A message the UI library handles never reaches the dialog, and its result is returned as the
    // library gave it. F1 then opens the synchronisation topic.
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpSynchronisation);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CSyncDlg::OnPaint()
{
    // Only the minimised dialog is painted here, as its icon centred in the client area: a
    // 36-pixel-wide client and a 32-pixel icon give x = (36 - 32 + 1) / 2 = 2.
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(&client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

HCURSOR CSyncDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CSyncDlg::OnCancel()
{
    CDialog::OnCancel();
    // WM_CLOSE comes back here as IDCANCEL from the dialog manager: close only once.
    if (m_cancelled) return;
    m_cancelled = true;
    // The flags are set before WM_CLOSE, whose handler closes the device sockets, so they already
    // hold when the blocked threads wake.
    m_run.StatisticsFlag = 0;
    m_run.ClosingFlag = 1;
    PostQuitMessage(0);
    SendMessage(WM_CLOSE);
}

void CSyncDlg::OnClose()
{
    // Ends the worker threads' blocking accept, recv and send.
    m_run.DeviceSocket.CloseAll();
    CDialog::OnClose();
}

void CSyncDlg::OnDestroy()
{
    // The progress view is closed and the window unregistered while the window still exists; RAPI
    // is uninitialised last, after the base handler.
    CloseProgressView();
    SetSyncDialogWindow(nullptr);
    CDialog::OnDestroy();
    CeRapiUninit();
}

BOOL CSyncDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetSyncDialogWindow(m_hWnd);
    OpenProgressView();
    ResetRunState(m_run);
    SetThreadLanguage();
    if (ZARVOCLT_UseNewStyle) HookDialogButtons(*this);
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));

    // The phase heading in a bold copy of its own font.
    LOGFONTA font = {};
    // The current font is copied only when GetObjectA fills the whole LOGFONTA. Any earlier bold
    // font is deleted first, and when creation fails the heading keeps its font.
    HFONT current = reinterpret_cast<HFONT>(m_run.PhaseText.SendMessage(WM_GETFONT));
    if (current && GetObjectA(current, sizeof font, &font) == sizeof font) {
        font.lfWeight = FW_BOLD;
        m_run.BoldFont.DeleteObject();
        if (m_run.BoldFont.CreateFontIndirect(&font)) m_run.PhaseText.SetFont(&m_run.BoldFont, TRUE);
    }

    LoadTraceSettings();
    // Settings are loaded before AskForServer, which asks only when they name no server.
    LoadSettings(m_run);
    if (!AskForServer()) return FALSE;

    char program[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    m_run.SyncTempFolder = ModuleFolderOf(program) + "Temp\\";
    // Received attachments are stored here; without the folder every one of them would be lost.
    CreateDirectoryA(m_run.SyncTempFolder, nullptr);

    if (!LogOn()) return FALSE;
    AddDefaultArchives(m_run, m_run.SyncAccount, CString(), nullptr);
    ExpandMailArchives(m_run.SyncAccount, m_run.Mail);
    ExpandAddrArchives(m_run.SyncAccount, m_run.Addresses);
    ExpandTaskArchives(m_run.SyncAccount, m_run.Tasks);
    ExpandCalendarArchives(m_run.SyncAccount, m_run.Dates);
    DebugTrace(5, "Archives:\n  Mail: %d\n  Addr: %d\n  Task: %d\n  Date: %d\n", static_cast<int>(m_run.Mail.GetSize()),
               static_cast<int>(m_run.Addresses.GetSize()), static_cast<int>(m_run.Tasks.GetSize()),
               static_cast<int>(m_run.Dates.GetSize()));

    // Winsock starts only once the handheld has answered and its settings were pushed, and before
    // deployment.
    if (!ConnectHandheld()) return FALSE;
    StartWinsock();
    if (!PrepareHandheld()) return FALSE;

    // The listening thread receives the run context itself. When it cannot start, the socket error
    // is shown and the run ends.
    if (!StartRunThread(m_run, ListenThread, &m_run)) {
        DebugTrace(1, "CSyncDlg: ListenThread not started %d\n", static_cast<int>(GetLastError()));
        ShowErrorBox(m_run, IDS_SOCKETS_FAILED);
        QuitRun(m_run);
        return FALSE;
    }
    FinishDialogInit(*this);
    return TRUE;
}

bool CSyncDlg::AskForServer()
{
    // A server from the settings skips the question. An answer other than OK or Cancel goes on
    // with the server as it was.
    if (!m_run.NorixServer.IsEmpty()) return true;
    CEditServerDlg server(nullptr);
    const INT_PTR answer = server.DoModal();
    if (answer == IDCANCEL) {
        QuitRun(m_run);
        return false;
    }
    if (answer == IDOK) m_run.NorixServer = server.NorixServer;
    return true;
}

bool CSyncDlg::LogOn()
{
    if (LogOnToServer(m_run, m_run.NorixServer)) return true;
    ShowServerUnreachable(m_hWnd, m_run.NorixServer);
    QuitRun(m_run);
    return false;
}

bool CSyncDlg::ConnectHandheld()
{
    // Either the handheld answers or, after the wait, the settings step below tells that it did not.
    while (!StartDeviceConnection(kDeviceWait)) {
        if (ShowQuilletMessage(m_hWnd, IDS_NO_CONNECTION, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
            QuitRun(m_run);
            return false;
        }
    }

    LoadSettings(m_run);
    while (!PushDeviceSettings(m_run)) {
        if (ShowQuilletMessage(m_hWnd, IDS_NO_CONNECTION, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY) {
            QuitRun(m_run);
            return false;
        }
    }

    const CString& server = m_run.NorixServer;
    const CString& lastServer = m_run.LastServer;
    // Asks only when a server was used before and its name differs other than in case: "Mail1" and
    // "MAIL1" count as the same server and raise no question.
    if (!lastServer.IsEmpty() && lastServer.CompareNoCase(server) != 0) {
        // Both names are the user's text: arguments of the message, never its format.
        CString text;
        text.Format(LoadUiString(IDS_OTHER_SERVER), static_cast<LPCSTR>(server), static_cast<LPCSTR>(lastServer));
        if (ShowQuilletText(m_hWnd, text, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL) {
            QuitRun(m_run);
            return false;
        }
    }
    return true;
}

bool CSyncDlg::PrepareHandheld()
{
    // Only a result of exactly 1 counts as a copied program, and the path is saved only after such
    // a copy.
    if (CopyApplicationToDevice() != 1) {
        ShowQuilletMessage(m_hWnd, IDS_DEVICE_SAVE_FAILED, MB_OK | MB_ICONHAND);
        QuitRun(m_run);
        return false;
    }
    SaveApplicationPath();
    // Both end the run themselves, with their message, when they fail.
    if (!ReconcileIDFiles(m_run)) return false;
    if (!ExecuteApplicationOnDevice(m_run)) return false;
    return true;
}
