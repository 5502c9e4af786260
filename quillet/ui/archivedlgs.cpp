/*
 * Lets the user edit the archive list behind one row of the settings "General" page. Edits go to
 * file-level working copies of the mail, address, task and date groups, and all four are written
 * back to the real groups only on OK. Adding and editing go through CAddArchiveDlg, which shows
 * the values its caller sets before DoModal and leaves the results in the same members. Its browse
 * button opens the server's archive tree, or, with Shift held, CAddArchivePathDlg for a typed ID,
 * which the server must accept as readable. Each list row stores its ArchiveEntry pointer as item
 * data, so rows and working-group entries stay paired.
 */
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "archivedlgs.h"

#include "archiveconfig.h"
#include "archivetreedlg.h"
#include "defaultarchives.h"
#include "dialogframe.h"
#include "mailmessage.h"
#include "resource.h"
#include "syncrecords.h"
#include "uilanguage.h"

namespace {

// The editor's working copies of the groups it edits; the real groups change only on OK.
ArchiveGroup WorkingMail, WorkingAddresses, WorkingTasks, WorkingDates;

// What each row of the "General" page edits: its group, the archive type it shows and gives a new
// archive, and whether archives can be added.
struct Kind {
    ArchiveGroup* working;
    // An entry is listed only when its ArchiveType equals this value, and OnAdd gives the same
    // value to every new entry.
    int archiveType;
    // When false, OnInitDialog disables the Add button and OnAdd returns at once.
    bool canAdd;
};

// Rows 0, 2 and 3 all use the mail group but list different archive types, so one group backs
// three rows. Any value not in 0 or 2 to 5, 1 included, gives the date group with type 0.
Kind KindOf(int kind)
{
    switch (kind) {
    case 0: return {&WorkingMail, 1, true};
    case 2: return {&WorkingMail, 2, true};
    case 3: return {&WorkingMail, 3, false};
    case 4: return {&WorkingAddresses, 0, true};
    case 5: return {&WorkingTasks, 0, true};
    default: return {&WorkingDates, 0, true};
    }
}

// true fills the working copies from the real groups, false writes them back. OnInitDialog refills
// the copies each time it runs, so edits left there by a cancelled editor never reach the real
// groups.
void CopyGroups(bool toWorking)
{
    if (toWorking) {
        CopyArchiveGroup<CMailMessage>(Mail, WorkingMail);
        CopyArchiveGroup<CSyncAddressRecord>(ArchiveGroups::Addresses, WorkingAddresses);
        CopyArchiveGroup<CSyncTaskRecord>(Tasks, WorkingTasks);
        CopyArchiveGroup<CSyncCalendarRecord>(Dates, WorkingDates);
    } else {
        CopyArchiveGroup<CMailMessage>(WorkingMail, Mail);
        CopyArchiveGroup<CSyncAddressRecord>(WorkingAddresses, ArchiveGroups::Addresses);
        CopyArchiveGroup<CSyncTaskRecord>(WorkingTasks, Tasks);
        CopyArchiveGroup<CSyncCalendarRecord>(WorkingDates, Dates);
    }
}

// The single column is sized to the control's outer width less 4 pixels, so it spans the list. The
// checkboxes show IsActive, which OnOK reads back.
void AddListColumn(CListCtrl& list)
{
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
    list.InsertColumn(0, "", LVCFMT_LEFT, 100);
    CRect outer;
    list.GetWindowRect(&outer);
    list.SetColumnWidth(0, outer.Width() - 4);
}

// A failed insert returns its negative index and sets no data. On success the row's data is the
// entry pointer that EntryOf reads back, while the working group keeps the entry itself.
int AppendItem(CListCtrl& list, ArchiveEntry* entry, bool checked)
{
    int item = list.InsertItem(list.GetItemCount(), entry->GetName());
    if (item < 0) return item;
    list.SetItemData(item, reinterpret_cast<DWORD_PTR>(entry));
    list.SetCheck(item, checked);
    return item;
}

} // namespace

// ---- The archive list editor ------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CEditArchiveExDlg, CDialog)

BEGIN_MESSAGE_MAP(CEditArchiveExDlg, CDialog)
    ON_BN_CLICKED(IDC_ARCHIVE_ADD, OnAdd)
    ON_COMMAND(IDOK, OnOK)
    ON_BN_CLICKED(IDC_ARCHIVE_DELETE, OnDelete)
    ON_BN_CLICKED(IDC_ARCHIVE_EDIT, OnEdit)
END_MESSAGE_MAP()

CEditArchiveExDlg::CEditArchiveExDlg(CWnd* parent) : CDialog(IDD_EDIT_ARCHIVE, parent)
{
    UseConfiguredLanguage();
}

CEditArchiveExDlg::~CEditArchiveExDlg() = default;

void CEditArchiveExDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ARCHIVE_LIST, m_list);
    DDX_Control(dx, IDC_ARCHIVE_ADD, m_add);
    DDX_Control(dx, IDC_ARCHIVE_EDIT, m_edit);
    DDX_Control(dx, IDC_ARCHIVE_DELETE, m_delete);
}

ArchiveGroup& CEditArchiveExDlg::WorkingGroup() const
{
    return *KindOf(m_kind).working;
}

// The range check turns the selection mark's -1 (no selection) or an index past the last row into
// nullptr, and every caller treats nullptr as nothing to do.
ArchiveEntry* CEditArchiveExDlg::EntryOf(int item) const
{
    return item >= 0 && item < m_list.GetItemCount() ? reinterpret_cast<ArchiveEntry*>(m_list.GetItemData(item))
                                                     : nullptr;
}

// m_kind and m_server must be set before DoModal. The working copies are filled before the list,
// because each row points into them. For example, m_kind 2 lists only the mail entries whose
// ArchiveType is 2.
BOOL CEditArchiveExDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    CopyGroups(true);
    AddListColumn(m_list);

    // Edit is enabled only when a first row exists to select. Delete is not enabled here; it waits
    // for a click, which checks IsNoDelete.
    const Kind kind = KindOf(m_kind);
    for (INT_PTR i = 0; i < kind.working->GetSize(); i++) {
        ArchiveEntry* entry = kind.working->GetAt(i);
        if (entry->ArchiveType == kind.archiveType) AppendItem(m_list, entry, entry->IsActive);
    }
    if (!kind.canAdd) m_add.EnableWindow(FALSE);
    if (m_list.GetItemCount() > 0) {
        m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.SetSelectionMark(0);
        m_edit.EnableWindow(TRUE);
    }

    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

// The list's own notifications update the buttons first. Every message except WM_HELP is then
// still offered to the UI library, then to the base dialog.
LRESULT CEditArchiveExDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_HELP:
        return ShowHelpTopic(HelpSelectArchive);
    case ListItemClicked:
        // Delete is enabled only for entries without IsNoDelete, so the standard archives cannot
        // be removed from the list.
        if (const ArchiveEntry* entry = EntryOf(m_list.GetSelectionMark())) {
            m_delete.EnableWindow(!entry->IsNoDelete);
            m_edit.EnableWindow(TRUE);
        }
        break;
    case ListClickedBesideItems:
        m_delete.EnableWindow(FALSE);
        m_edit.EnableWindow(FALSE);
        break;
    case ListItemDoubleClicked:
        OnEdit();
        break;
    }
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    return CDialog::WindowProc(message, wParam, lParam);
}

// The new archive starts as two-way, without sub-archives and without no-delete. A cancelled
// dialog creates nothing. The entry belongs to the working group once added, and its row starts
// checked, so OnOK makes it active.
void CEditArchiveExDlg::OnAdd()
{
    const Kind kind = KindOf(m_kind);
    if (!kind.canAdd) return;
    CAddArchiveDlg dialog(this);
    dialog.m_includeSubArchives = false;
    dialog.m_noDeleteOnSlave = false;
    dialog.m_syncType = SyncBothWays;
    dialog.m_server = m_server;
    if (dialog.DoModal() != IDOK) return;

    auto* entry = new ArchiveEntry;
    entry->SetPath(dialog.m_id);
    entry->SetName(dialog.m_name);
    entry->SyncType = dialog.m_syncType;
    entry->IncludeSubArchives = dialog.m_includeSubArchives;
    entry->NoDeleteOnSlave = dialog.m_noDeleteOnSlave;
    entry->ArchiveType = kind.archiveType;
    kind.working->Add(entry);
    AppendItem(m_list, entry, true);
}

// Only the dialog's fields are written back. The entry's ArchiveType and IsActive stay as they
// were, and the row shows the new name.
void CEditArchiveExDlg::OnEdit()
{
    const int item = m_list.GetSelectionMark();
    ArchiveEntry* entry = EntryOf(item);
    if (!entry) return;
    CAddArchiveDlg dialog(this);
    dialog.m_id = entry->GetPath();
    dialog.m_name = entry->GetName();
    dialog.m_syncType = entry->SyncType;
    dialog.m_includeSubArchives = entry->IncludeSubArchives;
    dialog.m_noDeleteOnSlave = entry->NoDeleteOnSlave;
    dialog.m_server = m_server;
    if (dialog.DoModal() != IDOK) return;

    entry->SetPath(dialog.m_id);
    entry->SetName(dialog.m_name);
    entry->SyncType = dialog.m_syncType;
    entry->IncludeSubArchives = dialog.m_includeSubArchives;
    entry->NoDeleteOnSlave = dialog.m_noDeleteOnSlave;
    m_list.SetItemText(item, 0, entry->GetName());
}

void CEditArchiveExDlg::OnDelete()
{
    const int item = m_list.GetSelectionMark();
    ArchiveEntry* entry = EntryOf(item);
    // The standard archives stay, even when the button is reached with a stale selection.
    if (!entry || entry->IsNoDelete) return;
    ArchiveGroup& group = WorkingGroup();
    // The entry is freed only if it is found in the current group. The row goes either way.
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        if (group.GetAt(i) != entry) continue;
        group.RemoveAt(i);
        delete entry;
        break;
    }
    m_list.DeleteItem(item);
    // The selection mark now names some other row, or none: the buttons wait for the next click.
    // The keyboard focus, which the pressed button holds, goes to the list first: a disabled window
    // keeps no focus, and the dialog would take no more keys until a click.
    GotoDlgCtrl(&m_list);
    m_delete.EnableWindow(FALSE);
    m_edit.EnableWindow(FALSE);
}

// Every row's check becomes its entry's IsActive before the write-back. Entries of other types in
// the same group keep theirs. EndDialog is called directly, so no UpdateData runs.
void CEditArchiveExDlg::OnOK()
{
    for (int item = 0; item < m_list.GetItemCount(); item++) {
        if (ArchiveEntry* entry = EntryOf(item)) entry->IsActive = m_list.GetCheck(item) != FALSE;
    }
    CopyGroups(false);
    EndDialog(IDOK);
}

// ---- The archive entry dialog -----------------------------------------------------------------

IMPLEMENT_DYNAMIC(CAddArchiveDlg, CDialog)

BEGIN_MESSAGE_MAP(CAddArchiveDlg, CDialog)
    ON_COMMAND(IDOK, OnOK)
    ON_BN_CLICKED(IDC_ENTRY_BROWSE, OnBrowse)
    ON_BN_CLICKED(IDC_ENTRY_TWO_WAY, OnTwoWay)
    ON_BN_CLICKED(IDC_ENTRY_SERVER_TO_DEVICE, OnOneWay)
    ON_BN_CLICKED(IDC_ENTRY_DEVICE_TO_SERVER, OnOneWay)
END_MESSAGE_MAP()

CAddArchiveDlg::CAddArchiveDlg(CWnd* parent) : CDialog(IDD_ADD_ARCHIVE, parent)
{
    UseConfiguredLanguage();
}

CAddArchiveDlg::~CAddArchiveDlg() = default;

void CAddArchiveDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ENTRY_NAME, m_nameEdit);
    DDX_Control(dx, IDC_ENTRY_ID, m_idEdit);
    DDX_Control(dx, IDC_ENTRY_NAME_LABEL, m_nameLabel);
    DDX_Control(dx, IDC_ENTRY_ID_LABEL, m_idLabel);
    DDX_Control(dx, IDC_ENTRY_SUBARCHIVES_GROUP, m_subArchivesGroup);
    DDX_Control(dx, IDC_ENTRY_PROCESS_GROUP, m_processGroup);
    DDX_Control(dx, IDC_ENTRY_AUTOARCHIVE_GROUP, m_autoArchiveGroup);
}

// The caller sets m_name, m_id, m_syncType, both flags and m_server before DoModal.
BOOL CAddArchiveDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    const std::pair<int, UINT> texts[] = {
        {IDC_ENTRY_PROCESS_GROUP, IDS_ENTRY_PROCESS},
        {IDC_ENTRY_TWO_WAY, IDS_ENTRY_TWO_WAY},
        {IDC_ENTRY_SERVER_TO_DEVICE, IDS_ENTRY_SERVER_TO_DEVICE},
        {IDC_ENTRY_DEVICE_TO_SERVER, IDS_ENTRY_DEVICE_TO_SERVER},
        {IDC_ENTRY_SUBARCHIVES_GROUP, IDS_ENTRY_SUBARCHIVES_GROUP},
        {IDC_ENTRY_SUBARCHIVES, IDS_ENTRY_SUBARCHIVES},
        {IDC_ENTRY_AUTOARCHIVE_GROUP, IDS_ENTRY_AUTOARCHIVE},
        {IDC_ENTRY_NO_DELETE_ON_SLAVE, IDS_ENTRY_NO_DELETE_ON_SLAVE},
    };
    // Each label is replaced with its string from UI strings, overriding the dialog resource's
    // text.
    for (const auto& [control, text] : texts) SetDlgItemText(control, LoadUiString(text));

    const int radios[] = {IDC_ENTRY_TWO_WAY, IDC_ENTRY_SERVER_TO_DEVICE, IDC_ENTRY_DEVICE_TO_SERVER};
    int checked = 0;  // an unknown direction checks none
    if (m_syncType == SyncBothWays) checked = IDC_ENTRY_TWO_WAY;
    if (m_syncType == SyncServerToDevice) checked = IDC_ENTRY_SERVER_TO_DEVICE;
    if (m_syncType == SyncDeviceToServer) checked = IDC_ENTRY_DEVICE_TO_SERVER;
    for (int radio : radios) CheckDlgButton(radio, radio == checked ? BST_CHECKED : BST_UNCHECKED);
    // A two-way entry starts with no-delete disabled, the same as after OnTwoWay.
    if (m_syncType == SyncBothWays) GetDlgItem(IDC_ENTRY_NO_DELETE_ON_SLAVE)->EnableWindow(FALSE);

    m_nameEdit.SetWindowText(m_name);
    m_idEdit.SetWindowText(m_id);
    CheckDlgButton(IDC_ENTRY_SUBARCHIVES, m_includeSubArchives ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_ENTRY_NO_DELETE_ON_SLAVE, m_noDeleteOnSlave ? BST_CHECKED : BST_UNCHECKED);

    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

// The UI library sees each message first, so WM_HELP opens the help topic only when the library
// does not handle it.
LRESULT CAddArchiveDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpAddArchive);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CAddArchiveDlg::OnTwoWay()
{
    // Only a one-way archive has a distant station; the check keeps its state all the same.
    GetDlgItem(IDC_ENTRY_NO_DELETE_ON_SLAVE)->EnableWindow(FALSE);
}

void CAddArchiveDlg::OnOneWay()
{
    GetDlgItem(IDC_ENTRY_NO_DELETE_ON_SLAVE)->EnableWindow(TRUE);
}

// If no radio is checked, as after an unknown starting direction, the entry becomes
// SyncDeviceToServer. The no-delete check is read even while disabled, so a two-way entry keeps
// whatever state it shows.
void CAddArchiveDlg::OnOK()
{
    m_nameEdit.GetWindowText(m_name);
    m_idEdit.GetWindowText(m_id);
    if (IsDlgButtonChecked(IDC_ENTRY_TWO_WAY))
        m_syncType = SyncBothWays;
    else if (IsDlgButtonChecked(IDC_ENTRY_SERVER_TO_DEVICE))
        m_syncType = SyncServerToDevice;
    else
        m_syncType = SyncDeviceToServer;
    m_includeSubArchives = IsDlgButtonChecked(IDC_ENTRY_SUBARCHIVES) == BST_CHECKED;
    m_noDeleteOnSlave = IsDlgButtonChecked(IDC_ENTRY_NO_DELETE_ON_SLAVE) == BST_CHECKED;
    CDialog::OnOK();
}

void CAddArchiveDlg::OnBrowse()
{
    // A negative GetKeyState means Shift is down, and then an ID is typed instead of browsed.
    if (GetKeyState(VK_SHIFT) < 0) {
        TypeArchiveID();
        return;
    }
    ComRef<Account> account;
    // An empty server name leaves the account empty and shows the unreachable message.
    if (!m_server.IsEmpty()) account = ComRef<Account>(GetAccount(m_server));
    if (!account) {
        ShowServerUnreachable(m_hWnd, m_server);
        return;
    }
    ArchiveTreeExchange exchange;
    exchange.account = account.Get();
    CArchiveTreeDlg tree(&exchange);
    // Only the edit controls are set here, and OnOK copies them to m_name and m_id. A tree closed
    // without an ID changes nothing.
    if (tree.DoModal() != IDOK || !exchange.id) return;
    m_nameEdit.SetWindowText(CString(static_cast<LPCWSTR>(exchange.name.Get())));
    m_idEdit.SetWindowText(CString(static_cast<LPCWSTR>(exchange.id.Get())));
}

void CAddArchiveDlg::TypeArchiveID()
{
    CString current;
    m_idEdit.GetWindowText(current);
    CString typed = current;
    CAddArchivePathDlg dialog(typed, this);
    // Cancelling, or leaving the text unchanged, skips the server check. The name field is never
    // changed by a typed ID.
    if (dialog.DoModal() != IDOK || typed == current) return;
    // A typed ID is stored and opened by every run: it must name an archive on the server that this
    // user may read, as the tree would have offered it.
    ComRef<Account> account;
    if (!m_server.IsEmpty()) account = ComRef<Account>(GetAccount(m_server));
    if (!account) {
        ShowServerUnreachable(m_hWnd, m_server);
        return;
    }
    if (!IsReadableArchiveID(account.Get(), typed)) {
        ShowStandardMessage(m_hWnd, IDS_ARCHIVE_ID_REFUSED, MB_ICONHAND);
        return;
    }
    m_idEdit.SetWindowText(typed);
}

// ---- The typed archive ID ---------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CAddArchivePathDlg, CDialog)

BEGIN_MESSAGE_MAP(CAddArchivePathDlg, CDialog)
END_MESSAGE_MAP()

CAddArchivePathDlg::CAddArchivePathDlg(CString& text, CWnd* parent)
    : CDialog(IDD_ADD_ARCHIVE_PATH, parent), m_text(text)
{
    UseConfiguredLanguage();
}

CAddArchivePathDlg::~CAddArchivePathDlg() = default;

// DDX_Text fills the edit from the caller's string when the dialog opens, and on OK writes the
// edited text back through the reference. The caller's string must therefore outlive the dialog.
void CAddArchivePathDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_ENTRY_ID, m_edit);
    DDX_Text(dx, IDC_ENTRY_ID, m_text);
}

BOOL CAddArchivePathDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetProgramIcon(*this);
    HookDialogButtons(*this);
    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

// Unlike the other two dialogs, this one shows no help topic of its own.
LRESULT CAddArchivePathDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    return CDialog::WindowProc(message, wParam, lParam);
}
