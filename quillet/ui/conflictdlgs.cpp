/*
 * Asks the user to settle a conflict on one entry that differs between the server and the
 * handheld: both versions show as field lists, and the dialog ends with ServerWins, DeviceWins or
 * IDCANCEL. CConflictDlg owns layout and choices; each of the four subclasses holds one record per
 * side and supplies IsDeleted, KeyText and Rows. OnInitDialog fills both lists, unless exactly one
 * side deleted the entry, when OneSidedLayout rearranges the controls into a deletion box and a
 * single list. The ResolveConflict overloads pick the subclass by record type and run it modally
 * without a parent.
 */
#include "conflictdlgs.h"

#include "dialogframe.h"
#include "resource.h"
#include "rundialogs.h"
#include "uilanguage.h"

IMPLEMENT_DYNAMIC(CConflictDlg, CDialog)
IMPLEMENT_DYNAMIC(CConflictAddressesDlg, CConflictDlg)
IMPLEMENT_DYNAMIC(CConflictDatesDlg, CConflictDlg)
IMPLEMENT_DYNAMIC(CConflictMailDlg, CConflictDlg)
IMPLEMENT_DYNAMIC(CConflictTasksDlg, CConflictDlg)

BEGIN_MESSAGE_MAP(CConflictDlg, CDialog)
    ON_COMMAND(IDC_CONFLICT_SERVER_BUTTON, OnServerButton)
    ON_COMMAND(IDC_CONFLICT_CLIENT_BUTTON, OnClientButton)
    ON_COMMAND(IDOK, OnOK)
END_MESSAGE_MAP()

namespace {

// Column widths for the single wide list; FillList may still widen the label column.
const int OneSidedLabelWidth = 80, OneSidedContentWidth = 244;

CString YesNo(bool yes) { return LoadUiString(yes ? IDS_YES : IDS_NO); }

// The records keep the priority in the convention of the side they are meant for: what came from
// the server is on its way to the handheld, and the other way round.
CString PriorityText(LONG priority, bool serverVersion)
{
    // Example: a server record with priority 0 shows Low, a handheld record with 0 shows Normal; 2
    // is High on both sides and any other value leaves the cell empty.
    switch (priority) {
    case 0: return LoadUiString(serverVersion ? IDS_PRIORITY_LOW : IDS_PRIORITY_NORMAL);
    case 1: return LoadUiString(serverVersion ? IDS_PRIORITY_NORMAL : IDS_PRIORITY_LOW);
    case 2: return LoadUiString(IDS_PRIORITY_HIGH);
    default: return CString();
    }
}

CString FolderText(LONG archiveType)
{
    // Only these four types have a text; any other value leaves the cell empty.
    switch (archiveType) {
    case 0: return LoadUiString(IDS_FOLDER_MAIL);
    case 1: return LoadUiString(IDS_FOLDER_INBOX);
    case 2: return LoadUiString(IDS_FOLDER_OUTBOX);
    case 3: return LoadUiString(IDS_FOLDER_TRASH);
    default: return CString();
    }
}

CString Decimal(LONG value)
{
    CString text;
    text.Format("%ld", static_cast<long>(value));
    return text;
}

} // namespace

CConflictDlg::CConflictDlg(UINT templateId, const CString& archiveName, CWnd* parent)
    : CDialog(templateId, parent), m_strArchiveName(archiveName)
{
    UseConfiguredLanguage();
}

CConflictDlg::~CConflictDlg() = default;

void CConflictDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_CONFLICT_SERVER_KEY, m_serverKey);
    DDX_Control(dx, IDC_CONFLICT_DEVICE_KEY, m_deviceKey);
    DDX_Control(dx, IDC_CONFLICT_SERVER_FIELDS, m_serverFields);
    DDX_Control(dx, IDC_CONFLICT_DEVICE_FIELDS, m_deviceFields);
    DDX_Control(dx, IDC_CONFLICT_SERVER_BOX, m_serverBox);
    DDX_Control(dx, IDC_CONFLICT_DEVICE_BOX, m_deviceBox);
    DDX_Control(dx, IDC_CONFLICT_SERVER_KEY_LABEL, m_serverKeyLabel);
    DDX_Control(dx, IDC_CONFLICT_DEVICE_KEY_LABEL, m_deviceKeyLabel);
    DDX_Control(dx, IDC_CONFLICT_SERVER_FIELDS_LABEL, m_serverFieldsLabel);
    DDX_Control(dx, IDC_CONFLICT_DEVICE_FIELDS_LABEL, m_deviceFieldsLabel);
    DDX_Control(dx, IDC_CONFLICT_QUESTION, m_question);
    DDX_Control(dx, IDC_CONFLICT_TAKE_SERVER_TEXT, m_takeServerText);
    DDX_Control(dx, IDC_CONFLICT_TAKE_DEVICE_TEXT, m_takeDeviceText);
}

// Builds the two columns at the given widths, inserts one item per row from Rows in order, and
// measures each label with the list's font to find the widest, the column header included.
void CConflictDlg::FillList(CListCtrl& list, bool serverVersion, int labelWidth, int contentWidth)
{
    const CString labelTitle = LoadUiString(IDS_COLUMN_FIELD);
    list.InsertColumn(0, labelTitle, LVCFMT_LEFT, labelWidth);
    list.InsertColumn(1, LoadUiString(IDS_COLUMN_CONTENT), LVCFMT_LEFT, contentWidth);
    int index = 0;
    int widestLabel = ListTextWidth(list, labelTitle);
    for (const Row& row : Rows(serverVersion)) {
        const CString label = LoadUiString(row.first);
        int item = list.InsertItem(index++, label);
        list.SetItemText(item, 1, row.second);
        const int width = ListTextWidth(list, label);
        if (width > widestLabel) widestLabel = width;
    }
    // The labels show whole in both languages: their column grows to the longest one. The contents
    // take the rest of the list, so that a date shows whole too and nothing scrolls sideways.
    const int label = widestLabel > labelWidth ? widestLabel : labelWidth;
    // Example: list client width 350, labels at most 95 wide against a minimum of 80: label column
    // 95, contents 255. If the labels alone fill the list, rest is zero or less and the contents
    // fall back to contentWidth.
    const int rest = ClientArea(list).Width() - label;
    list.SetColumnWidth(0, label);
    list.SetColumnWidth(1, rest > 0 ? rest : contentWidth);
}

BOOL CConflictDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    // The archive name is appended, never used as a format.
    CString caption;
    GetWindowText(caption);
    // The resource's caption, a dash, then the name: a caption Conflict with archive Inbox becomes
    // "Conflict - Inbox".
    caption += " - ";
    caption += m_strArchiveName;
    SetWindowText(caption);

    m_serverBox.SetWindowText(LoadUiString(IDS_SIDE_SERVER));
    m_deviceBox.SetWindowText(LoadUiString(IDS_SIDE_DEVICE));
    m_serverKeyLabel.SetWindowText(LoadUiString(IDS_CONFLICT_ENTRY));
    m_deviceKeyLabel.SetWindowText(LoadUiString(IDS_CONFLICT_ENTRY));
    m_serverFieldsLabel.SetWindowText(LoadUiString(IDS_CONFLICT_DETAILS));
    m_deviceFieldsLabel.SetWindowText(LoadUiString(IDS_CONFLICT_DETAILS));
    m_question.SetWindowText(LoadUiString(IDS_CONFLICT_QUESTION));
    SetDlgItemText(IDC_CONFLICT_TAKE_SERVER, LoadUiString(IDS_SIDE_SERVER));
    m_takeServerText.SetWindowText(LoadUiString(IDS_CONFLICT_TAKE_SERVER));
    SetDlgItemText(IDC_CONFLICT_TAKE_DEVICE, LoadUiString(IDS_SIDE_DEVICE));
    m_takeDeviceText.SetWindowText(LoadUiString(IDS_CONFLICT_TAKE_DEVICE));

    MakeBoldRadios(*this, IDC_CONFLICT_TAKE_SERVER, m_fontBold, {IDC_CONFLICT_TAKE_SERVER, IDC_CONFLICT_TAKE_DEVICE});
    // The server version is preselected, so OK alone keeps it.
    CheckDlgButton(IDC_CONFLICT_TAKE_SERVER, BST_CHECKED);
    CheckDlgButton(IDC_CONFLICT_TAKE_DEVICE, BST_UNCHECKED);

    // Only a deletion on exactly one side switches the layout; both deleted or neither shows the
    // two full lists.
    const bool serverDeleted = IsDeleted(true), deviceDeleted = IsDeleted(false);
    if (serverDeleted != deviceDeleted) {
        OneSidedLayout(serverDeleted);
    } else {
        // Shown explicitly here; the one-sided path makes no ShowWindow calls on these controls.
        m_serverFields.ShowWindow(SW_SHOW);
        m_serverFieldsLabel.ShowWindow(SW_SHOW);
        m_deviceFields.ShowWindow(SW_SHOW);
        m_deviceFieldsLabel.ShowWindow(SW_SHOW);
        m_serverKey.SetWindowText(KeyText(true));
        FillList(m_serverFields, true, NormalLabelWidth(), NormalContentWidth());
        m_deviceKey.SetWindowText(KeyText(false));
        FillList(m_deviceFields, false, NormalLabelWidth(), NormalContentWidth());
    }

    FinishDialogInit(*this);
    return TRUE;
}

// One side deleted the item: two stacked boxes, "Kerno Orlenta" above and "Pocket PC" below, the
// deleted version's short box reading "Deletion", the survivor's box with the one wide list.
void CConflictDlg::OneSidedLayout(bool serverDeleted)
{
    // m_serverKey always shows the deletion text, while the device controls always carry the
    // surviving version; the branches only decide which pair sits on top.
    const CString deletion = LoadUiString(IDS_ONE_DELETION);
    // Reads a child's current position, so a call after a move sees the new place.
    auto rect = [this](int id) { return ChildRect(*this, id); };
    m_serverKey.SetWindowText(deletion);
    if (serverDeleted) {
        CRect key = rect(IDC_CONFLICT_SERVER_KEY);
        // The server's key and box shrink to the short deletion box, and the device box starts 75
        // below the server box's top.
        SizeChild(m_serverKey, key.left + 211, 22);
        CRect box = rect(IDC_CONFLICT_SERVER_BOX);
        SizeChild(m_serverBox, box.left + 351, 65);
        // Read again after the resize, so the device box is placed from the server box's new
        // rectangle.
        box = rect(IDC_CONFLICT_SERVER_BOX);
        PlaceChild(m_deviceBox, box.left, box.top + 75, box.left + 351, box.top + 180);
        CRect label = rect(IDC_CONFLICT_SERVER_KEY_LABEL);
        MoveChild(m_deviceKeyLabel, label.left, label.top + 74);
        key = rect(IDC_CONFLICT_SERVER_KEY);
        PlaceChild(m_deviceKey, key.left, key.top + 74, key.left + 211, 22);
        CRect fieldsLabel = rect(IDC_CONFLICT_SERVER_FIELDS_LABEL);
        MoveChild(m_deviceFieldsLabel, fieldsLabel.left, fieldsLabel.top + 70);
        CRect fields = rect(IDC_CONFLICT_SERVER_FIELDS);
        PlaceChild(m_deviceFields, fields.left, fields.top + 70, fields.left + 325, fields.top + 13);
    } else {
        CRect key = rect(IDC_CONFLICT_SERVER_KEY);
        PlaceChild(m_deviceKey, key.left, key.top, key.left + 211, 22);
        CRect moved = rect(IDC_CONFLICT_DEVICE_KEY);  // now in the server key's place
        PlaceChild(m_serverKey, moved.left, moved.top + 199, moved.left + 211, 22);
        // The boxes swap captions, so that the upper one still reads "Kerno Orlenta".
        m_serverBox.SetWindowText(LoadUiString(IDS_SIDE_DEVICE));
        m_deviceBox.SetWindowText(LoadUiString(IDS_SIDE_SERVER));
        CRect box = rect(IDC_CONFLICT_SERVER_BOX);
        PlaceChild(m_serverBox, box.left, box.top + 199, box.left + 351, 65);
        PlaceChild(m_deviceBox, box.left, box.top, box.left + 351, box.top + 180);
        CRect label = rect(IDC_CONFLICT_SERVER_KEY_LABEL);
        MoveChild(m_deviceKeyLabel, label.left, label.top + 199);
        CRect fieldsLabel = rect(IDC_CONFLICT_SERVER_FIELDS_LABEL);
        MoveChild(m_deviceFieldsLabel, fieldsLabel.left, fieldsLabel.top - 6);
        CRect fields = rect(IDC_CONFLICT_SERVER_FIELDS);
        PlaceChild(m_deviceFields, fields.left, fields.top - 6, fields.left + 325, fields.top + 13);
    }

    // The question and the choices move down below the boxes.
    CRect r = rect(IDC_CONFLICT_QUESTION);
    // Each of these controls moves 46 pixels below its template place.
    PlaceChild(m_question, r.left, r.top + 46, r.left + 325, 20);
    HWND takeServer = ::GetDlgItem(GetSafeHwnd(), IDC_CONFLICT_TAKE_SERVER);
    r = rect(IDC_CONFLICT_TAKE_SERVER);
    MoveChild(takeServer, r.left, r.top + 46);
    r = rect(IDC_CONFLICT_TAKE_SERVER_TEXT);
    PlaceChild(m_takeServerText, r.left, r.top + 46, r.left + 324, 20);
    r = rect(IDC_CONFLICT_TAKE_DEVICE);
    MoveChild(::GetDlgItem(GetSafeHwnd(), IDC_CONFLICT_TAKE_DEVICE), r.left, r.top + 46, takeServer);
    r = rect(IDC_CONFLICT_TAKE_DEVICE_TEXT);
    PlaceChild(m_takeDeviceText, r.left, r.top + 46, r.left + 324, 20);
    // The size is set before the buttons are placed, since their place depends on the new client
    // area.
    SizeDialog(*this, 390, 500);
    CenterWindow();
    PlaceButtonsInCorner();

    m_deviceKey.SetWindowText(KeyText(serverDeleted ? false : true));
    // The survivor's list starts at the narrow one-sided widths; FillList's own measuring may
    // widen the label column.
    FillList(m_deviceFields, !serverDeleted, OneSidedLabelWidth, OneSidedContentWidth);
}

LRESULT CConflictDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    // F1 shows the conflict help topic.
    if (message == WM_HELP) return ShowHelpTopic(HelpConflict);
    return CDialog::WindowProc(message, wParam, lParam);
}

void CConflictDlg::OnOK()
{
    if (!UpdateData(TRUE)) return;
    // The radio decides OK's result; with neither checked the dialog stays open with a prompt.
    if (IsDlgButtonChecked(IDC_CONFLICT_TAKE_SERVER)) {
        EndDialog(ServerWins);
        return;
    }
    if (IsDlgButtonChecked(IDC_CONFLICT_TAKE_DEVICE)) {
        EndDialog(DeviceWins);
        return;
    }
    ShowStandardMessage(nullptr, IDS_MAKE_SELECTION, MB_ICONINFORMATION);
}

void CConflictDlg::OnServerButton()
{
    // The side buttons decide directly, ignoring the radios.
    if (UpdateData(TRUE)) EndDialog(ServerWins);
}

void CConflictDlg::OnClientButton()
{
    if (UpdateData(TRUE)) EndDialog(DeviceWins);
}

// ---- Addresses -----------------------------------------------------------------------------------

CConflictAddressesDlg::CConflictAddressesDlg(const CString& name, CWnd* parent)
    : CConflictDlg(IDD_CONFLICT_ADDRESSES, name, parent)
{
}

// Only 1 counts as deleted; any other value means the record is live, for every kind below as
// well.
bool CConflictAddressesDlg::IsDeleted(bool server) const { return (server ? m_serverItem : m_deviceItem).Deleted == 1; }

// The display name is the key shown above the list.
CString CConflictAddressesDlg::KeyText(bool server) const { return (server ? m_serverItem : m_deviceItem).DisplayName; }

std::vector<CConflictDlg::Row> CConflictAddressesDlg::Rows(bool server) const
{
    // 23 rows in a fixed order; the notes go through NoteText.
    const CSyncAddressRecord& c = server ? m_serverItem : m_deviceItem;
    // The voice-box text is never shown.
    return {{IDS_ROW_FIRST_NAME, c.FirstName},     {IDS_ROW_LAST_NAME, c.LastName},
            {IDS_ROW_DISPLAY_NAME, c.DisplayName}, {IDS_ROW_MIDDLE, c.MiddleInitial},
            {IDS_ROW_SALUTATION, c.Salutation},    {IDS_ROW_TITLE, c.Title},
            {IDS_ROW_COMPANY, c.Company},          {IDS_ROW_STREET, c.Street},
            {IDS_ROW_ZIP, c.ZipCode},              {IDS_ROW_CITY, c.City},
            {IDS_ROW_COUNTRY, c.Country},          {IDS_ROW_STATE, c.State},
            {IDS_ROW_PHONE_OFFICE, c.PhoneOffice}, {IDS_ROW_PHONE_PRIVATE, c.PhonePrivate},
            {IDS_ROW_PHONE_MOBILE, c.PhoneMobile}, {IDS_ROW_FAX, c.FaxNumber},
            {IDS_ROW_FAX2, c.AltFaxNumber},        {IDS_ROW_EMAIL1, c.EMail},
            {IDS_ROW_EMAIL2, c.AltEMail},          {IDS_ROW_SMS, c.SMSNumber},
            {IDS_ROW_WEB_SITE, c.WebSite},         {IDS_ROW_BIRTHDAY, c.Birthday},
            {IDS_ROW_COMMENT, NoteText(c.Notes)}};
}

// ---- Appointments --------------------------------------------------------------------------------

CConflictDatesDlg::CConflictDatesDlg(const CString& name, CWnd* parent) : CConflictDlg(IDD_CONFLICT_DATES, name, parent)
{
}

bool CConflictDatesDlg::IsDeleted(bool server) const { return (server ? m_serverItem : m_deviceItem).Deleted == 1; }

CString CConflictDatesDlg::KeyText(bool server) const { return (server ? m_serverItem : m_deviceItem).Subject; }

std::vector<CConflictDlg::Row> CConflictDatesDlg::Rows(bool server) const
{
    const CSyncCalendarRecord& a = server ? m_serverItem : m_deviceItem;
    // Start and end show with time and date; the reminder lead is a plain signed decimal.
    return {{IDS_ROW_SUBJECT, a.Subject},
            {IDS_ROW_TEXT, NoteText(a.Body)},
            {IDS_ROW_LOCATION, a.Location},
            {IDS_ROW_START_TIME, FormatHourMinuteSecondDayMonthYear(a.StartTime)},
            {IDS_ROW_END_TIME, FormatHourMinuteSecondDayMonthYear(a.EndTime)},
            {IDS_ROW_REMINDER, YesNo(a.ReminderSet == 1)},
            {IDS_ROW_REMINDER_LEAD, Decimal(a.ReminderLead)}};
}

// ---- Mail ----------------------------------------------------------------------------------------

CConflictMailDlg::CConflictMailDlg(const CString& name, CWnd* parent) : CConflictDlg(IDD_CONFLICT_MAIL, name, parent) {}

bool CConflictMailDlg::IsDeleted(bool server) const { return (server ? m_serverItem : m_deviceItem).Deleted == 1; }

CString CConflictMailDlg::KeyText(bool server) const { return (server ? m_serverItem : m_deviceItem).Subject; }

std::vector<CConflictDlg::Row> CConflictMailDlg::Rows(bool server) const
{
    const CMailMessage& m = server ? m_serverItem : m_deviceItem;
    // Only bit 0 of Viewed decides Read; server tells PriorityText which side's convention the
    // record uses.
    return {{IDS_ROW_FROM, m.SenderName},
            {IDS_ROW_EMAIL, m.SenderAddress},
            {IDS_ROW_SUBJECT, m.Subject},
            {IDS_ROW_TEXT, NoteText(m.Body)},
            {IDS_ROW_ARCHIVE, FolderText(m.ArchiveType)},
            {IDS_ROW_PRIORITY, PriorityText(m.Importance, server)},
            {IDS_ROW_TO, RecipientAddresses(m.Recipients, 1)},
            {IDS_ROW_CC, RecipientAddresses(m.Recipients, 2)},
            {IDS_ROW_BCC, RecipientAddresses(m.Recipients, 3)},
            {IDS_ROW_READ, YesNo((m.Viewed & 1) != 0)}};
}

// ---- Tasks ---------------------------------------------------------------------------------------

CConflictTasksDlg::CConflictTasksDlg(const CString& name, CWnd* parent) : CConflictDlg(IDD_CONFLICT_TASKS, name, parent)
{
}

bool CConflictTasksDlg::IsDeleted(bool server) const { return (server ? m_serverItem : m_deviceItem).Deleted == 1; }

CString CConflictTasksDlg::KeyText(bool server) const { return (server ? m_serverItem : m_deviceItem).Subject; }

std::vector<CConflictDlg::Row> CConflictTasksDlg::Rows(bool server) const
{
    const CSyncTaskRecord& t = server ? m_serverItem : m_deviceItem;
    // The server's version says 1 for a completed task, the handheld's 2.
    const bool complete = server ? t.Complete != 0 : t.Complete == 2;
    // Start and due dates show without time; only the reminder time shows a time.
    return {{IDS_ROW_SUBJECT, t.Subject},
            {IDS_ROW_TEXT, NoteText(t.Body)},
            {IDS_ROW_START_DATE, FormatDayMonthYear(t.StartTime)},
            {IDS_ROW_DUE_DATE, FormatDayMonthYear(t.DueTime)},
            {IDS_ROW_REMINDER, YesNo(t.ReminderSet == 1)},
            {IDS_ROW_REMINDER_TIME, FormatHourMinuteSecondDayMonthYear(t.ReminderTime)},
            {IDS_ROW_PRIORITY, PriorityText(t.Importance, server)},
            {IDS_ROW_STATUS, LoadUiString(complete ? IDS_TASK_COMPLETED : IDS_TASK_IN_PROCESS)}};
}

// ---- Entry points --------------------------------------------------------------------------------

namespace {

// Builds the dialog on the stack, stores both records in its members and runs it; the result is
// DoModal's.
template <typename Dialog, typename Record>
INT_PTR Ask(const CString& archiveName, const Record& server, const Record& device)
{
    Dialog dialog(archiveName, nullptr);
    dialog.m_serverItem = server;
    dialog.m_deviceItem = device;
    return dialog.DoModal();
}

} // namespace

// The overloads choose the dialog by the record type; each returns ServerWins, DeviceWins or
// IDCANCEL.
INT_PTR ResolveConflict(const CString& name, const CSyncAddressRecord& server, const CSyncAddressRecord& device)
{
    return Ask<CConflictAddressesDlg>(name, server, device);
}
INT_PTR ResolveConflict(const CString& name, const CSyncCalendarRecord& server, const CSyncCalendarRecord& device)
{
    return Ask<CConflictDatesDlg>(name, server, device);
}
INT_PTR ResolveConflict(const CString& name, const CMailMessage& server, const CMailMessage& device)
{
    return Ask<CConflictMailDlg>(name, server, device);
}
INT_PTR ResolveConflict(const CString& name, const CSyncTaskRecord& server, const CSyncTaskRecord& device)
{
    return Ask<CConflictTasksDlg>(name, server, device);
}

// The one-sided layout makes the dialog narrower than its resource: OK and Cancel, left at their
// places, would lie outside it. They keep the resource's distance from the lower right corner of the
// client area instead, and their distance from each other, below the choices.
void CConflictDlg::PlaceButtonsInCorner()
{
    // Example: client right edge 380, the 7-dialog-unit margin converted to 11 pixels, Cancel 75
    // wide: Cancel's left is 294; with OK 85 left of Cancel in the resource, OK lands at 209.
    const CRect client = ClientArea(*this);
    const CSize margin = DialogUnits(*this, 7, 7);
    const CRect ok = ChildRect(*this, IDOK), cancel = ChildRect(*this, IDCANCEL);
    // Both buttons share the top computed from Cancel's height.
    const int top = client.bottom - margin.cy - cancel.Height();
    const int cancelLeft = client.right - margin.cx - cancel.Width();
    // Only position changes: sizes, z-order and focus stay as they are.
    const UINT flags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    ::SetWindowPos(::GetDlgItem(GetSafeHwnd(), IDCANCEL), nullptr, cancelLeft, top, 0, 0, flags);
    ::SetWindowPos(::GetDlgItem(GetSafeHwnd(), IDOK), nullptr, cancelLeft - (cancel.left - ok.left), top, 0, 0, flags);
}
