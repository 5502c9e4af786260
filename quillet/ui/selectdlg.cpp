/*
 * Shows the start choice between a synchronisation run and the settings, with the synchronisation
 * option checked first and both option labels in bold. OK with synchronisation ends the dialog
 * with SynchronisationChosen. OK with settings opens the settings sheet modally and keeps this
 * dialog open afterwards, so the user can choose again. With neither option checked, OK shows a
 * hint instead.
 */
#include "selectdlg.h"

#include "archiveconfig.h"
#include "dialogframe.h"
#include "resource.h"
#include "sheet.h"
#include "uilanguage.h"
#include "uilib.h"

IMPLEMENT_DYNAMIC(CSelectDlg, CDialog)

BEGIN_MESSAGE_MAP(CSelectDlg, CDialog)
    ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

CSelectDlg::CSelectDlg(CWnd* parent) : CDialog(IDD_SELECT, parent)
{
    UseConfiguredLanguage();
}

CSelectDlg::~CSelectDlg() = default;

BOOL CSelectDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    SetDlgItemText(IDC_SELECT_SYNC, LoadUiString(IDS_SELECT_SYNC));
    SetDlgItemText(IDC_SELECT_SYNC_TEXT, LoadUiString(IDS_SELECT_SYNC_TEXT));
    SetDlgItemText(IDC_SELECT_CONFIG, LoadUiString(IDS_SELECT_CONFIG));
    SetDlgItemText(IDC_SELECT_CONFIG_TEXT, LoadUiString(IDS_SELECT_CONFIG_TEXT));

    CWnd* sync = GetDlgItem(IDC_SELECT_SYNC);
    LOGFONT font{};
    // The bold font copies the synchronise option's own font with only the weight changed; without
    // that control or its font, both labels keep their normal font.
    if (sync && sync->GetFont() && sync->GetFont()->GetLogFont(&font)) {
        font.lfWeight = FW_BOLD;
        if (m_boldFont.CreateFontIndirect(&font)) {
            sync->SetFont(&m_boldFont);
            if (CWnd* config = GetDlgItem(IDC_SELECT_CONFIG)) config->SetFont(&m_boldFont);
        }
    }

    CheckDlgButton(IDC_SELECT_SYNC, BST_CHECKED);
    CheckDlgButton(IDC_SELECT_CONFIG, BST_UNCHECKED);
    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

LRESULT CSelectDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The UI library sees every message first; when it handles one, its result is returned and
    // neither help nor the base class is reached.
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpStartSelection);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CSelectDlg::OnOK()
{
    if (!UpdateData(TRUE)) return;
    if (IsDlgButtonChecked(IDC_SELECT_SYNC)) {
        EndDialog(SynchronisationChosen);
        return;
    }
    if (IsDlgButtonChecked(IDC_SELECT_CONFIG)) {
        // The sheet loads the stored settings in its constructor and writes them itself on OK, so
        // nothing is read back from it here.
        CSheet sheet(QuilletTitle, this, 0);
        if (sheet.DoModal() != IDOK) {
            // Drop what the sheet's dialogs changed in memory, the outbox option included, so that
            // the stored configuration is loaded again before it is next used.
            Mail.RemoveAll();
            Addresses.RemoveAll();
            Tasks.RemoveAll();
            Dates.RemoveAll();
            Jobs.RemoveAll();
        }
        return;
    }
    ShowStandardMessage(nullptr, IDS_MAKE_SELECTION, MB_ICONINFORMATION);
}
