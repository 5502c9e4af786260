/*
 * Implements the four settings pages: a check list of the data kinds with a properties button, the
 * conflict rule as three radio buttons, two confirmation check boxes, and the attachment and
 * server controls. In OnInitDialog each page shows the values its public fields hold when its
 * window is created, and each user change marks the page modified; the sheet reads the controls
 * back itself on OK. The general page opens an archive dialog for the selected row. The advanced
 * page hands the typed server to the sheet on every data exchange that saves, and the archive
 * dialogs read it from there.
 */
#include "settingspages.h"

#include <cstdlib>

#include "archivedlgs.h"
#include "dialogframe.h"
#include "jobconfigdlg.h"
#include "resource.h"
#include "sheet.h"
#include "uilanguage.h"

// ---- "General" --------------------------------------------------------------------------------

namespace {

// One row of the general list: the string resource of its label and its icon index. SyncRows is
// indexed by the Row enum, so its order must match that enum.
struct SyncRow {
    UINT text;
    int image;  // in the client library's toolbar image list
};

const SyncRow SyncRows[CPageSynchronise::RowCount] = {
    {IDS_INBOX, 1}, {IDS_OUTBOX, 2}, {IDS_SENT_ITEMS, 0}, {IDS_DELETED_ITEMS, 122},
    {IDS_CONTACTS, 67}, {IDS_TASKS, 5}, {IDS_CALENDAR, 7},
};

const int ColumnImageFormat = 0x800;  // LVCFMT_IMAGE

} // namespace

IMPLEMENT_DYNAMIC(CPageSynchronise, CPropertyPage)

BEGIN_MESSAGE_MAP(CPageSynchronise, CPropertyPage)
    ON_BN_CLICKED(IDC_SYNC_PROPERTIES, OnProperties)
END_MESSAGE_MAP()

CPageSynchronise::CPageSynchronise() : CPropertyPage(IDD_PAGE_SYNCHRONISE) {}
CPageSynchronise::~CPageSynchronise() = default;

void CPageSynchronise::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_SYNC_LIST, m_list);
    DDX_Control(dx, IDC_SYNC_PROPERTIES, m_properties);
}

// Maps a list row to the field that holds its check value; any index outside the enum gives null,
// so callers pass only 0 to RowCount − 1.
int* CPageSynchronise::CheckValue(int row)
{
    switch (row) {
    case RowInbox: return &m_inbox;
    case RowOutbox: return &m_outbox;
    case RowSentItems: return &m_sentItems;
    case RowDeletedItems: return &m_deletedItems;
    case RowContacts: return &m_contacts;
    case RowTasks: return &m_tasks;
    case RowCalendar: return &m_calendar;
    default: return nullptr;
    }
}

// The selection mark is -1 when nothing is selected; any value outside the seven rows also becomes
// -1, so callers only test for a negative row.
int CPageSynchronise::SelectedRow() const
{
    int row = m_list.GetSelectionMark();
    return row >= 0 && row < RowCount ? row : -1;
}

BOOL CPageSynchronise::OnInitDialog()
{
    CPropertyPage::OnInitDialog();

    // With check boxes, each row's check is the on/off switch of its data kind; the sheet reads
    // these checks with GetCheck on OK.
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    m_list.SetImageList(&ToolbarImages, LVSIL_SMALL);
    m_list.InsertColumn(0, "", ColumnImageFormat, 100);
    CRect outer;
    m_list.GetWindowRect(&outer);
    // The single column spans the list's outer width less 4 pixels; for example, a list 200 pixels
    // wide gets a column 196 pixels wide.
    m_list.SetColumnWidth(0, outer.Width() - 4);

    for (int row = 0; row < RowCount; ++row) {
        CString text = LoadUiString(SyncRows[row].text);
        // Rows go in in enum order, so a list index equals its Row value, which CheckValue,
        // SelectedRow and the sheet's GroupFlag rely on.
        int item = m_list.InsertItem(row, text, SyncRows[row].image);
        m_list.SetCheck(item, *CheckValue(row) != 0);
    }

    FinishDialogInit(*this);
    return TRUE;
}

LRESULT CPageSynchronise::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_HELP:
        return ShowHelpTopic(HelpPageGeneral);
    // These list notifications are still passed to the base class below. A click on a valid row
    // enables the properties button, a click beside the items disables it, and a double click
    // opens the properties directly.
    case ListItemClicked:
        if (SelectedRow() >= 0) m_properties.EnableWindow(TRUE);
        break;
    case ListClickedBesideItems:
        m_properties.EnableWindow(FALSE);
        break;
    case ListItemDoubleClicked:
        if (SelectedRow() >= 0) OnProperties();
        break;
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

void CPageSynchronise::OnProperties()
{
    int row = SelectedRow();
    if (row < 0) return;
    // Both dialogs change the program's archive groups themselves; their results say nothing more.
    if (row == RowOutbox) {
        CJobConfigDlg dialog(this);
        dialog.DoModal();
        return;
    }
    CEditArchiveExDlg dialog(this);
    // The archive editor takes the Row value itself as its kind, for example 4 for contacts.
    dialog.m_kind = row;
    // The editor uses the server the sheet holds at this moment, which the advanced page updates
    // whenever its data is saved.
    if (CSheet* sheet = static_cast<CSheet*>(GetSheet())) dialog.m_server = sheet->NorixServer;
    dialog.DoModal();
}

// ---- "Conflicts" ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPageConflict, CPropertyPage)

BEGIN_MESSAGE_MAP(CPageConflict, CPropertyPage)
    ON_BN_CLICKED(IDC_CONFLICT_SERVER_WINS, OnChanged)
    ON_BN_CLICKED(IDC_CONFLICT_DEVICE_WINS, OnChanged)
    ON_BN_CLICKED(IDC_CONFLICT_USER_DECIDES, OnChanged)
END_MESSAGE_MAP()

CPageConflict::CPageConflict() : CPropertyPage(IDD_PAGE_CONFLICT) {}
CPageConflict::~CPageConflict() = default;

BOOL CPageConflict::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    int checked = IDC_CONFLICT_SERVER_WINS;  // also for a stored value the program does not know
    if (WhoIsRight == ConflictDeviceWins) checked = IDC_CONFLICT_DEVICE_WINS;
    if (WhoIsRight == ConflictUserDecides) checked = IDC_CONFLICT_USER_DECIDES;
    // Exactly one of the three buttons ends up checked, so the sheet's OK finds a rule unless the
    // user clears them all.
    for (int id : {IDC_CONFLICT_SERVER_WINS, IDC_CONFLICT_DEVICE_WINS, IDC_CONFLICT_USER_DECIDES})
        CheckDlgButton(id, id == checked ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

LRESULT CPageConflict::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HELP) return ShowHelpTopic(HelpPageConflicts);
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

void CPageConflict::OnChanged()
{
    // Only flags the page as changed; the sheet reads the chosen rule from the buttons on OK.
    SetModified();
}

// ---- "Confirmation" ---------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPageConfirmation, CPropertyPage)

BEGIN_MESSAGE_MAP(CPageConfirmation, CPropertyPage)
    ON_BN_CLICKED(IDC_CONFIRM_DELETE, OnChanged)
    ON_BN_CLICKED(IDC_CONFIRM_EDIT, OnChanged)
END_MESSAGE_MAP()

CPageConfirmation::CPageConfirmation() : CPropertyPage(IDD_PAGE_CONFIRMATION) {}
CPageConfirmation::~CPageConfirmation() = default;

void CPageConfirmation::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_CONFIRM_DELETE, m_confirmDeleteCheck);
    DDX_Control(dx, IDC_CONFIRM_EDIT, m_confirmEditCheck);
}

BOOL CPageConfirmation::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    SetDlgItemText(IDC_CONFIRM_TEXT, LoadUiString(IDS_CONFIRM_EXPLANATION));
    m_confirmDeleteCheck.SetCheck(ConfirmDel ? BST_CHECKED : BST_UNCHECKED);
    m_confirmEditCheck.SetCheck(ConfirmEdit ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

LRESULT CPageConfirmation::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HELP) return ShowHelpTopic(HelpPageConfirmation);
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

void CPageConfirmation::OnChanged()
{
    SetModified();
}

// ---- "Advanced" -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPageAttachments, CPropertyPage)

BEGIN_MESSAGE_MAP(CPageAttachments, CPropertyPage)
    ON_BN_CLICKED(IDC_ATTACHMENTS, OnAttachmentsClicked)
    ON_EN_CHANGE(IDC_ATTACHMENT_MAX_SIZE, OnChanged)
    ON_CBN_SELCHANGE(IDC_SERVER_COMBO, OnChanged)
    ON_CBN_EDITCHANGE(IDC_SERVER_COMBO, OnChanged)
END_MESSAGE_MAP()

CPageAttachments::CPageAttachments() : CPropertyPage(IDD_PAGE_ATTACHMENTS) {}
CPageAttachments::~CPageAttachments() = default;

CSheet* CPageAttachments::Sheet() const
{
    // The settings sheet adds this page, so its sheet is taken as a CSheet to reach the server
    // fields.
    return static_cast<CSheet*>(GetSheet());
}

void CPageAttachments::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_ATTACHMENTS, m_attachmentsCheck);
    DDX_Control(dx, IDC_ATTACHMENT_MAX_SIZE, m_maxSizeEdit);
    DDX_Control(dx, IDC_SERVER_COMBO, m_serverCombo);
    // Leaving the page hands the typed server to the sheet, which the other pages' dialogs use.
    if (dx->m_bSaveAndValidate && Sheet()) m_serverCombo.GetWindowText(Sheet()->NorixServer);
}

BOOL CPageAttachments::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    if (CSheet* sheet = Sheet()) {
        // The combo shows the server stored before or, when none is stored, the client's current
        // server. Its drop-down offers the non-empty ones of the five remembered servers, newest
        // first.
        m_serverCombo.SetWindowText(sheet->NorixServer.IsEmpty() ? sheet->CurrentServer : sheet->NorixServer);
        for (const CString& server : sheet->LastNorixServer)
            if (!server.IsEmpty()) m_serverCombo.AddString(server);
    }
    m_attachmentsCheck.SetCheck(Attachments ? BST_CHECKED : BST_UNCHECKED);
    CString size;
    // The size is shown in plain decimal kilobytes; the sheet reads it back with LeadingNumber, so
    // any text typed after the digits is dropped.
    size.Format("%d", AttachmentMaxSize);
    m_maxSizeEdit.SetWindowText(size);
    // The size field is usable only while attachments are on, both here and after each click of
    // the check box.
    m_maxSizeEdit.EnableWindow(Attachments != 0);
    return TRUE;
}

LRESULT CPageAttachments::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HELP) return ShowHelpTopic(HelpPageAdvanced);
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

BOOL CPageAttachments::OnKillActive()
{
    return CPropertyPage::OnKillActive();
}

void CPageAttachments::OnAttachmentsClicked()
{
    m_maxSizeEdit.EnableWindow(m_attachmentsCheck.GetCheck() == BST_CHECKED);
    SetModified();
}

void CPageAttachments::OnChanged()
{
    SetModified();
}
