/*
 * Runs the confirmation for one archive entry: a modal dialog that shows, for the server and for
 * the handheld, how many entries a run will change, delete and add, and lets the user accept or
 * skip. CChangeDlg does the work. BuildSummaryHtml turns the six counts into an HTML table, and
 * OnInitDialog puts that table in a panel window from the UI library and sizes the whole dialog to
 * its height. The buttons end the dialog with IDOK or Skipped. The four subclasses only pick the
 * intro strings and the details dialog for their kind, and ConfirmArchiveChanges chooses the
 * subclass, fills it and returns DoModal's result.
 */
#include "changedlgs.h"

#include "detailsdlgs.h"
#include "dialogframe.h"
#include "receiveproc.h"
#include "resource.h"
#include "rundialogs.h"
#include "uilanguage.h"

IMPLEMENT_DYNAMIC(CChangeDlg, CDialog)
IMPLEMENT_DYNAMIC(CChangeAddressesDlg, CChangeDlg)
IMPLEMENT_DYNAMIC(CChangeDatesDlg, CChangeDlg)
IMPLEMENT_DYNAMIC(CChangeMailDlg, CChangeDlg)
IMPLEMENT_DYNAMIC(CChangeTasksDlg, CChangeDlg)

BEGIN_MESSAGE_MAP(CChangeDlg, CDialog)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDC_CHANGE_SKIP_BUTTON, OnSkip)
    ON_COMMAND(IDC_CHANGE_DETAILS, OnDetails)
END_MESSAGE_MAP()

namespace {

// Opens the outer table; BuildSummaryHtml adds one nested table per side that has counts, and
// kSuffix closes everything.
const char kPrefix[] =
    "<html><head><style>TD{font-family: Tahoma, Arial, Helvetica, sans-serif; font-size: 8pt; padding-left: 2px; "
    "padding-right: 3px;}</style></head><body><p><TABLE id='Table1' cellSpacing='0' cellPadding='0' width='418' "
    "border='0'><TR><TD>";
const char kSuffix[] = "</TD></TR></TABLE></p></body></html>";
// An empty 6-pixel row in the same two columns as the count rows, put above and below each side's
// rows.
const char kSpacer[] = "<TD width='40' height='6' align='right'></TD><TD width='340' height='6'></TD>";

} // namespace

CChangeDlg::CChangeDlg(UINT templateId, const CString& archiveName, CWnd* parent)
    : CDialog(templateId, parent), m_strArchiveName(archiveName)
{
    UseConfiguredLanguage();
}

CChangeDlg::~CChangeDlg() = default;

void CChangeDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDOK, m_ok);
    DDX_Control(dx, IDC_CHANGE_SKIP_BUTTON, m_skip);
    DDX_Control(dx, IDCANCEL, m_cancel);
    DDX_Control(dx, IDC_CHANGE_DETAILS, m_details);
    DDX_Control(dx, IDC_CHANGE_ACCEPT_TEXT, m_acceptText);
    DDX_Control(dx, IDC_CHANGE_SKIP_TEXT, m_skipText);
    DDX_Control(dx, IDC_CHANGE_GROUP, m_group);
    DDX_Control(dx, IDC_CHANGE_ARCHIVE, m_archive);
}

// For each side with at least one positive count it writes a table: the intro, a spacer, one row
// per positive count with the grouped number and a singular or plural label, and another spacer.
// The height grows by 40 per table and 15 per row. Example: server 2 changed and 1 new, handheld
// nothing: one table with id Table2, the several intro since two kinds occur, rows 2 and 1, height
// 40 + 2 × 15 = 70.
CString CChangeDlg::BuildSummaryHtml(int* contentHeight) const
{
    struct Side {
        bool server;
        LONG counts[3];  // changes, deletions, new entries: the order of the rows
    };
    const Side sides[2] = {{true, {m_nServerChanged, m_nServerDeleted, m_nServerNew}},
                           {false, {m_nDeviceChanged, m_nDeviceDeleted, m_nDeviceNew}}};
    const UINT labels[3][2] = {{IDS_ONE_CHANGE, IDS_MANY_CHANGES},
                               {IDS_ONE_DELETION, IDS_MANY_DELETIONS},
                               {IDS_ONE_NEW_ENTRY, IDS_MANY_NEW_ENTRIES}};
    CString html = kPrefix;
    int height = 0;
    int tables = 0;
    for (const Side& side : sides) {
        int kinds = 0;
        for (LONG count : side.counts)
            if (count > 0) ++kinds;
        if (kinds == 0) continue;
        // The number of kinds of action chooses the intro, not the number of entries.
        CString intro = LoadUiString(IntroId(side.server, kinds > 1));
        html.AppendFormat("<TABLE id='Table%d' width='380' cellSpacing='0' cellPadding='1' border='0'><TR><TD "
                          "colSpan='2' width='380'>%s</TD></TR>",
                          tables == 0 ? 2 : 3, static_cast<LPCSTR>(intro));
        html += kSpacer;
        height += 40;
        for (int i = 0; i < 3; ++i) {
            LONG count = side.counts[i];
            if (count <= 0) continue;
            html.AppendFormat("<TR><TD width='40' align='right'>%s</TD><TD width='340'><b>%s</b></TD></TR>",
                              static_cast<LPCSTR>(FormatNumberGrouped(static_cast<unsigned>(count))),
                              static_cast<LPCSTR>(LoadUiString(labels[i][count == 1 ? 0 : 1])));
            height += 15;
        }
        html += kSpacer;
        html += "</TABLE>";
        ++tables;
    }
    html += kSuffix;
    // A null pointer is allowed for callers that only want the HTML.
    if (contentHeight) *contentHeight = height;
    return html;
}

BOOL CChangeDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    // Shown as a path (the static shortens it in the middle); "&" would otherwise mark a mnemonic.
    CString name = m_strArchiveName;
    name.Replace('/', '\\');
    name.Replace("&", "&&");
    m_archive.SetWindowText(name);

    // The details list no deletions: with nothing else to show there is nothing to open.
    if ((m_nServerDeleted > 0 || m_nDeviceDeleted > 0) && m_nServerChanged == 0 && m_nDeviceChanged == 0 &&
        m_nServerNew == 0 && m_nDeviceNew == 0)
        m_details.EnableWindow(FALSE);

    int contentHeight = 0;
    CString html = BuildSummaryHtml(&contentHeight);
    RECT panel = {10, 10, 365, 80};
    // Created hidden at a provisional rectangle; it is moved to its place below and shown only at
    // the end, once its z-order is set. If it cannot be created the dialog works on without a
    // summary.
    m_hHtmlPanel = ZARVOCLT_CreateHtmlWindow(GetSafeHwnd(), &panel, IDC_CHANGE_PANEL, html);
    if (m_hHtmlPanel) ::ShowWindow(m_hHtmlPanel, SW_HIDE);

    SetDlgItemText(IDC_CHANGE_ACCEPT, LoadUiString(IDS_CHANGE_ACCEPT));
    m_acceptText.SetWindowText(LoadUiString(IDS_CHANGE_ACCEPT_TEXT));
    SetDlgItemText(IDC_CHANGE_SKIP, LoadUiString(IDS_CHANGE_SKIP));
    m_skipText.SetWindowText(LoadUiString(IDS_CHANGE_SKIP_TEXT));
    // The bold font lives in m_fontBold, so it lasts as long as the dialog object.
    MakeBoldRadios(*this, IDC_CHANGE_ACCEPT, m_fontBold, {IDC_CHANGE_ACCEPT, IDC_CHANGE_SKIP});

    // Accept is preselected, so OK alone accepts.
    CheckDlgButton(IDC_CHANGE_ACCEPT, BST_CHECKED);
    CheckDlgButton(IDC_CHANGE_SKIP, BST_UNCHECKED);

    // The layout follows the height of the summary.
    m_rcContent.SetRect(10, 10, 395, contentHeight + 10);
    const CRect& c = m_rcContent;
    // All vertical positions below are offsets from c.bottom. Example: a content height of 70
    // gives c.bottom 80, a dialog 315 pixels high and buttons at y 241.
    SizeDialog(*this, 410, c.bottom + 235);
    CenterWindow();
    MoveChild(m_acceptText, c.left + 25, c.bottom + 66);
    MoveChild(m_skipText, c.left + 25, c.bottom + 111);
    MoveChild(m_cancel, 285, c.bottom + 161);
    MoveChild(m_ok, 200, c.bottom + 161);
    MoveChild(m_details, 115, c.bottom + 161);
    if (m_hHtmlPanel)
        ::SetWindowPos(m_hHtmlPanel, HWND_TOP, c.left + 1, c.top + 30, c.Width() - 1, c.Height(), 0);
    // The name is one line above the summary: as high as the summary, it would lie over the panel
    // and paint over all of its text but the first letters.
    PlaceChild(m_archive, c.left + 7, c.top + 8, c.Width() - 22, TextLineHeight(m_archive.GetSafeHwnd()));
    PlaceChild(m_group, c.left, c.top - 4, c.Width(), c.Height() + 37);
    HWND accept = ::GetDlgItem(GetSafeHwnd(), IDC_CHANGE_ACCEPT);
    MoveChild(accept, c.left + 8, c.bottom + 50);
    MoveChild(::GetDlgItem(GetSafeHwnd(), IDC_CHANGE_SKIP), c.left + 8, c.bottom + 95, accept);
    // The panel comes out on top of the archive name and the frame that share its area.
    if (m_hHtmlPanel) ::SetWindowPos(m_hHtmlPanel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);

    FinishDialogInit(*this);
    return TRUE;
}

LRESULT CChangeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    // F1 opens the help topic for this confirmation instead of reaching MFC.
    if (message == WM_HELP) return ShowHelpTopic(HelpChangeConfirmation);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CChangeDlg::OnOK()
{
    // If the data exchange fails, the dialog stays open.
    if (!UpdateData(TRUE)) return;
    if (IsDlgButtonChecked(IDC_CHANGE_ACCEPT)) {
        EndDialog(IDOK);
        return;
    }
    if (IsDlgButtonChecked(IDC_CHANGE_SKIP)) {
        EndDialog(Skipped);
        return;
    }
    // Neither radio checked: the user is told to choose and the dialog stays open.
    ShowStandardMessage(nullptr, IDS_MAKE_SELECTION, MB_ICONINFORMATION);
}

void CChangeDlg::OnSkip()
{
    // The Skip button skips without looking at the radios.
    if (UpdateData(TRUE)) EndDialog(Skipped);
}

void CChangeDlg::OnDetails()
{
    if (!UpdateData(TRUE)) return;
    // The subclass picks the details dialog of its kind; it gets the same record pointers, not
    // copies of the records.
    std::unique_ptr<CDetailsDlg> details = MakeDetailsDialog();
    details->m_arrServerChanges.Copy(m_arrServerChanges);
    // Deletions are left out of the counts handed over.
    details->m_nServerCount = m_nServerChanged + m_nServerNew;
    details->m_arrDeviceChanges.Copy(m_arrDeviceChanges);
    details->m_nDeviceCount = m_nDeviceChanged + m_nDeviceNew;
    // Its result is ignored; the confirmation stays open afterwards.
    details->DoModal();
}

// ---- The four kinds ------------------------------------------------------------------------------

CChangeAddressesDlg::CChangeAddressesDlg(const CString& name, CWnd* parent)
    : CChangeDlg(IDD_CHANGE_ADDRESSES, name, parent)
{
}
// All four kinds choose alike: the side first, then one kind of action or several.
UINT CChangeAddressesDlg::IntroId(bool server, bool several) const
{
    return server ? (several ? IDS_INTRO_ADDR_SERVER_MANY : IDS_INTRO_ADDR_SERVER_ONE)
                  : (several ? IDS_INTRO_ADDR_DEVICE_MANY : IDS_INTRO_ADDR_DEVICE_ONE);
}
std::unique_ptr<CDetailsDlg> CChangeAddressesDlg::MakeDetailsDialog() const
{
    return std::make_unique<CDetailsAdressesDlg>(nullptr);
}

CChangeDatesDlg::CChangeDatesDlg(const CString& name, CWnd* parent) : CChangeDlg(IDD_CHANGE_DATES, name, parent) {}
UINT CChangeDatesDlg::IntroId(bool server, bool several) const
{
    return server ? (several ? IDS_INTRO_DATE_SERVER_MANY : IDS_INTRO_DATE_SERVER_ONE)
                  : (several ? IDS_INTRO_DATE_DEVICE_MANY : IDS_INTRO_DATE_DEVICE_ONE);
}
std::unique_ptr<CDetailsDlg> CChangeDatesDlg::MakeDetailsDialog() const
{
    return std::make_unique<CDetailsDatesDlg>(nullptr);
}

CChangeMailDlg::CChangeMailDlg(const CString& name, CWnd* parent) : CChangeDlg(IDD_CHANGE_MAIL, name, parent) {}
UINT CChangeMailDlg::IntroId(bool server, bool several) const
{
    return server ? (several ? IDS_INTRO_MAIL_SERVER_MANY : IDS_INTRO_MAIL_SERVER_ONE)
                  : (several ? IDS_INTRO_MAIL_DEVICE_MANY : IDS_INTRO_MAIL_DEVICE_ONE);
}
std::unique_ptr<CDetailsDlg> CChangeMailDlg::MakeDetailsDialog() const
{
    return std::make_unique<CDetailsMailDlg>(nullptr);
}

CChangeTasksDlg::CChangeTasksDlg(const CString& name, CWnd* parent) : CChangeDlg(IDD_CHANGE_TASKS, name, parent) {}
UINT CChangeTasksDlg::IntroId(bool server, bool several) const
{
    return server ? (several ? IDS_INTRO_TASK_SERVER_MANY : IDS_INTRO_TASK_SERVER_ONE)
                  : (several ? IDS_INTRO_TASK_DEVICE_MANY : IDS_INTRO_TASK_DEVICE_ONE);
}
std::unique_ptr<CDetailsDlg> CChangeTasksDlg::MakeDetailsDialog() const
{
    return std::make_unique<CDetailsTasksDlg>(nullptr);
}

// Each kind gets its subclass, which runs without a parent window.
INT_PTR ConfirmArchiveChanges(SyncItemKind kind, const CString& archiveName, const ChangeCounts& counts,
                              const CPtrArray& serverItems, const CPtrArray& deviceItems)
{
    std::unique_ptr<CChangeDlg> dialog;
    switch (kind) {
    case SyncItemKind::Mail: dialog = std::make_unique<CChangeMailDlg>(archiveName); break;
    case SyncItemKind::Addresses: dialog = std::make_unique<CChangeAddressesDlg>(archiveName); break;
    case SyncItemKind::Tasks: dialog = std::make_unique<CChangeTasksDlg>(archiveName); break;
    case SyncItemKind::Dates: dialog = std::make_unique<CChangeDatesDlg>(archiveName); break;
    }
    // Deletions go in too: they count in the summary and decide whether Details is enabled.
    dialog->m_nServerChanged = counts.ServerChanged;
    dialog->m_nDeviceChanged = counts.DeviceChanged;
    dialog->m_nServerDeleted = counts.ServerDeleted;
    dialog->m_nDeviceDeleted = counts.DeviceDeleted;
    dialog->m_nServerNew = counts.ServerNew;
    dialog->m_nDeviceNew = counts.DeviceNew;
    // Append copies only the pointers; the records stay with the caller and must live until
    // DoModal returns.
    dialog->m_arrServerChanges.Append(serverItems);
    dialog->m_arrDeviceChanges.Append(deviceItems);
    // The dialog is destroyed on return; only its result leaves.
    return dialog->DoModal();
}
