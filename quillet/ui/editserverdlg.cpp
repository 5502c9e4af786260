/*
 * Dialog that asks for the server name: it fills a combo box with the five remembered servers and
 * shows the client's current server as the text. OK stores the typed name as NorixServer and
 * records it in the remembered list, then writes both to the settings key. The dialog's WM_HELP is
 * answered with the server-name help topic.
 */
#include "editserverdlg.h"

#include "dialogframe.h"
#include "resource.h"
#include "settings.h"
#include "sheet.h"
#include "uilanguage.h"
#include "uiregistry.h"

namespace {

// Registry value names of the five remembered servers, read and written in the same order as
// LastNorixServer.
const char* const ServerListNames[5] = {"LastNorixServer1", "LastNorixServer2", "LastNorixServer3",
                                        "LastNorixServer4", "LastNorixServer5"};

} // namespace

IMPLEMENT_DYNAMIC(CEditServerDlg, CDialog)

BEGIN_MESSAGE_MAP(CEditServerDlg, CDialog)
    ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

CEditServerDlg::CEditServerDlg(CWnd* parent) : CDialog(IDD_EDIT_SERVER, parent)
{
    UseConfiguredLanguage();
}

CEditServerDlg::~CEditServerDlg() = default;

void CEditServerDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_EDIT_SERVER_COMBO, m_serverCombo);
    DDX_Control(dx, IDC_EDIT_SERVER_TEXT, m_promptText);
    DDX_Control(dx, IDC_EDIT_SERVER_LABEL, m_nameLabel);
}

BOOL CEditServerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    m_promptText.SetWindowText(LoadUiString(IDS_SERVER_PROMPT));
    m_nameLabel.SetWindowText(LoadUiString(IDS_SERVER_NAME));

    {
        // The braces close each registry key as soon as it has been read.
        SettingsRegistryKey key(SettingsKey);
        key.ReadText("NorixServer", NorixServer);
        for (int i = 0; i < 5; ++i) key.ReadText(ServerListNames[i], LastNorixServer[i]);
    }
    // Empty entries are left out, so fewer than five remembered servers give a shorter list.
    for (const CString& server : LastNorixServer)
        if (!server.IsEmpty()) m_serverCombo.AddString(server);
    {
        SettingsRegistryKey client(ClientServersKey);
        client.ReadText("CurrentServer", CurrentServer);
    }
    // The text shown comes from the client's own setting, not from NorixServer.
    m_serverCombo.SetWindowText(CurrentServer);

    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

LRESULT CEditServerDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpServerName);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CEditServerDlg::OnOK()
{
    CString server;
    m_serverCombo.GetWindowText(server);
    // With no name the dialog stays open after the message, and nothing is stored.
    if (server.IsEmpty()) {
        ShowStandardMessage(m_hWnd, IDS_SERVER_MISSING, MB_ICONEXCLAMATION);
        return;
    }
    NorixServer = server;
    RememberServer(LastNorixServer, server);

    SettingsRegistryKey key(SettingsKey);
    key.WriteText("NorixServer", NorixServer);
    // All five values are rewritten, emptied slots included.
    for (int i = 0; i < 5; ++i) key.WriteText(ServerListNames[i], LastNorixServer[i]);
    EndDialog(IDOK);
}
