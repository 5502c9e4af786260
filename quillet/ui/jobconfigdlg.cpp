/*
 * Dialog with a single check box mirroring WaitFlag of the Jobs group's first archive.
 * OnInitDialog reads the flag, and OK writes it back into that archive object only. When the group
 * has no archive, the box starts unchecked and OK changes nothing.
 */
#include "jobconfigdlg.h"

#include "archiveconfig.h"
#include "dialogframe.h"
#include "resource.h"
#include "uilanguage.h"

IMPLEMENT_DYNAMIC(CJobConfigDlg, CDialog)

BEGIN_MESSAGE_MAP(CJobConfigDlg, CDialog)
    ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

CJobConfigDlg::CJobConfigDlg(CWnd* parent) : CDialog(IDD_JOB_CONFIG, parent)
{
    UseConfiguredLanguage();
}

CJobConfigDlg::~CJobConfigDlg() = default;

void CJobConfigDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_JOB_USER_HOLD, m_userHoldCheck);
    DDX_Control(dx, IDC_JOB_GROUP, m_group);
}

BOOL CJobConfigDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    m_group.SetWindowText(LoadUiString(IDS_JOBS));
    m_userHoldCheck.SetWindowText(LoadUiString(IDS_JOBS_USER_HOLD));
    // Runs use the Jobs group's first archive only.
    bool userHold = Jobs.GetSize() > 0 && Jobs.GetAt(0)->WaitFlag;
    // With no archive in the group the box starts unchecked.
    m_userHoldCheck.SetCheck(userHold ? BST_CHECKED : BST_UNCHECKED);

    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

LRESULT CJobConfigDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpOutboxOptions);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CJobConfigDlg::OnOK()
{
    // Kept in memory only; the settings sheet's OK stores it with the archive configuration.
    if (Jobs.GetSize() > 0) Jobs.GetAt(0)->WaitFlag = m_userHoldCheck.GetCheck() == BST_CHECKED;
    EndDialog(IDOK);
}
