/*
 * Lists the new and changed records of one archive entry in up to two list controls, one per side,
 * for four kinds of record. The base class does the layout, filling, column fitting and resizing.
 * Each subclass supplies only its five columns, its deleted and new tests, and the four texts of a
 * record, casting the untyped record pointer to its own record type. The arrays and counts must be
 * set before the dialog is created, because OnInitDialog reads them to pick one list or two. A
 * timer tick then captures the control rectangles, and only after that does OnSize stretch them.
 */
#include "detailsdlgs.h"

#include "dialogframe.h"
#include "mailmessage.h"
#include "resource.h"
#include "rundialogs.h"
#include "syncrecords.h"
#include "uilanguage.h"

IMPLEMENT_DYNAMIC(CDetailsDlg, CDialog)
IMPLEMENT_DYNAMIC(CDetailsAdressesDlg, CDetailsDlg)
IMPLEMENT_DYNAMIC(CDetailsDatesDlg, CDetailsDlg)
IMPLEMENT_DYNAMIC(CDetailsMailDlg, CDetailsDlg)
IMPLEMENT_DYNAMIC(CDetailsTasksDlg, CDetailsDlg)

BEGIN_MESSAGE_MAP(CDetailsDlg, CDialog)
    ON_WM_TIMER()
    ON_WM_SIZE()
    ON_WM_GETMINMAXINFO()
END_MESSAGE_MAP()

namespace {

// Identifies the one-shot timer that OnInitDialog starts; OnTimer kills it on its first tick.
const UINT_PTR LayoutTimer = 1;
// Lower bounds on the tracking size that OnGetMinMaxInfo enforces; a smaller minimum from the
// system is raised to these.
const int MinimumWidth = 400, MinimumHeight = 300;

} // namespace

CDetailsDlg::CDetailsDlg(UINT templateId, CWnd* parent) : CDialog(templateId, parent)
{
    // Runs before the template is loaded, so the dialog is built in the configured language.
    UseConfiguredLanguage();
}

CDetailsDlg::~CDetailsDlg() = default;

void CDetailsDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_DETAILS_DEVICE_LABEL, m_deviceLabel);
    DDX_Control(dx, IDC_DETAILS_SERVER_LABEL, m_serverLabel);
    DDX_Control(dx, IDC_DETAILS_DEVICE_LIST, m_deviceList);
    DDX_Control(dx, IDC_DETAILS_SERVER_LIST, m_serverList);
    DDX_Control(dx, IDOK, m_ok);
}

void CDetailsDlg::AddColumns(CListCtrl& list)
{
    const Column* columns = Columns();
    // Always inserts five columns, so each subclass's Columns() must return at least five entries.
    // The captions come from string resources, which is why FitColumns re-measures them later.
    for (int i = 0; i < 5; ++i) list.InsertColumn(i, LoadUiString(columns[i].caption), LVCFMT_LEFT, columns[i].width);
}

void CDetailsDlg::Fill(CListCtrl& list, CPtrArray& records)
{
    // Deletion markers leave the copy, so the rows are numbered without gaps.
    for (INT_PTR i = 0; i < records.GetSize();) {
        const void* record = records.GetAt(i);
        // A null slot is dropped just like a deletion marker, so RecordTexts never receives null.
        if (!record || IsDeleted(record)) {
            records.RemoveAt(i, 1);
            continue;
        }
        int row = list.InsertItem(static_cast<int>(i), "");
        // Column 0 holds "Add" for records marked new and "Edit" for every other record kept.
        list.SetItemText(row, 0, LoadUiString(IsNew(record) ? IDS_PROCESS_ADD : IDS_PROCESS_EDIT));
        CString texts[4];
        RecordTexts(record, texts);
        for (int column = 0; column < 4; ++column) list.SetItemText(row, column + 1, texts[column]);
        ++i;
    }
}

void CDetailsDlg::FitColumns(CListCtrl& list)
{
    // Every title shows whole, and so does "Add" or "Edit" in the first column: a column grows to
    // what its text needs in the language shown.
    const Column* columns = Columns();
    for (int i = 0; i < 4; ++i) {
        int width = columns[i].width;
        const int title = ListTextWidth(list, LoadUiString(columns[i].caption));
        if (title > width) width = title;
        // Only the first column's cells are measured, because they hold the short Add/Edit word.
        // Columns 1 to 3 grow only to fit their title.
        for (int row = 0; i == 0 && row < list.GetItemCount(); ++row) {
            const int cell = ListTextWidth(list, list.GetItemText(row, 0));
            if (cell > width) width = cell;
        }
        // Widths only ever grow from the defaults. A title measuring 120 in a column with a
        // default of 100 widens it to 120, while a title of 80 leaves it at 100.
        if (width != columns[i].width) list.SetColumnWidth(i, width);
    }
}

// Gives the fifth column whatever the window has left, so it must run after FitColumns has set the
// first four widths.
void CDetailsDlg::FitLastColumn(CListCtrl& list)
{
    // The reserve is what the first four columns take, as wide as they are now.
    int reserve = 4;
    // As a worked example, a list 500 wide with columns of 65, 100, 100 and 100 gives a reserve of
    // 369, leaving 131 for column 4.
    for (int i = 0; i < 4; ++i) reserve += list.GetColumnWidth(i);
    CRect outer;
    list.GetWindowRect(&outer);
    int width = outer.Width() - reserve;
    // A vertical scroll bar appears when there are more rows than fit on one page, so its width is
    // taken from the last column to avoid a horizontal scroll bar.
    if (list.GetCountPerPage() < list.GetItemCount()) width -= GetSystemMetrics(SM_CXVSCROLL);
    list.SetColumnWidth(4, width);
}

BOOL CDetailsDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    // The positions are read from the template before either list is moved, so the single-list
    // cases can reuse the upper list's top and the lower list's bottom.
    const CRect deviceList = ChildRect(*this, IDC_DETAILS_DEVICE_LIST);
    const CRect deviceLabel = ChildRect(*this, IDC_DETAILS_DEVICE_LABEL);
    const CRect serverList = ChildRect(*this, IDC_DETAILS_SERVER_LIST);
    // The height from the upper list's top to the lower list's bottom, which a single list fills
    // alone.
    const int tallHeight = serverList.bottom - deviceList.top;
    if (m_nDeviceCount > 0 && m_nServerCount == 0) {
        m_deviceLabel.ShowWindow(SW_SHOW);
        m_deviceList.ShowWindow(SW_SHOW);
        SizeChild(m_deviceList, deviceList.Width(), tallHeight);
        AddColumns(m_deviceList);
    } else if (m_nServerCount > 0 && m_nDeviceCount == 0) {
        // The one list takes the upper list's place and reaches down to the lower one's bottom.
        m_serverLabel.ShowWindow(SW_SHOW);
        m_serverList.ShowWindow(SW_SHOW);
        PlaceChild(m_serverList, deviceList.left, deviceList.top, deviceList.Width(), tallHeight);
        MoveChild(m_serverLabel, deviceLabel.left, deviceLabel.top);
        AddColumns(m_serverList);
    } else {
        m_serverLabel.ShowWindow(SW_SHOW);
        m_deviceLabel.ShowWindow(SW_SHOW);
        m_serverList.ShowWindow(SW_SHOW);
        m_deviceList.ShowWindow(SW_SHOW);
        AddColumns(m_serverList);
        AddColumns(m_deviceList);
    }

    // Filling comes after AddColumns because SetItemText needs the columns. A list that was never
    // given columns is still filled from its array.
    Fill(m_deviceList, m_arrDeviceChanges);
    Fill(m_serverList, m_arrServerChanges);
    // Fitting must follow Fill, since FitColumns measures the Add/Edit cells and FitLastColumn
    // counts rows against the page.
    for (CListCtrl* list : {&m_serverList, &m_deviceList}) {
        FitColumns(*list);
        FitLastColumn(*list);
    }

    // Resizing waits until the layout has settled; the first tick captures it.
    m_bLayoutReady = 0;
    SetTimer(LayoutTimer, 200);
    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

// Rectangles are taken in client coordinates after the initial layout. OnSize edits these copies
// and applies them.
void CDetailsDlg::OnTimer(UINT_PTR id)
{
    if (id == LayoutTimer) KillTimer(LayoutTimer);
    m_rcDeviceList = ChildRect(*this, IDC_DETAILS_DEVICE_LIST);
    m_rcDeviceLabel = ChildRect(*this, IDC_DETAILS_DEVICE_LABEL);
    m_rcServerList = ChildRect(*this, IDC_DETAILS_SERVER_LIST);
    m_rcServerLabel = ChildRect(*this, IDC_DETAILS_SERVER_LABEL);
    m_rcOk = ChildRect(*this, IDOK);
    m_bLayoutReady = 1;
    CDialog::OnTimer(id);
}

void CDetailsDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    if (m_bLayoutReady != 1) return;
    // The lists are fitted into a client area reduced by fixed margins, and the OK button keeps
    // fixed offsets from the bottom right corner.
    const int h = cy - 70, w = cx - 27;
    const bool serverShown = m_serverList.IsWindowVisible() != FALSE;
    const bool deviceShown = m_deviceList.IsWindowVisible() != FALSE;
    m_rcOk.MoveToXY(cx - 100, cy - 49);
    // With both lists shown, the height is split in half. For cy = 500, h is 430 and half is 215,
    // so the upper list ends at 221, the lower label moves to 239, and the lower list spans 257 to
    // 430.
    if (serverShown && deviceShown) {
        const int half = h / 2;
        m_rcDeviceList.bottom = half + 6;
        m_rcServerLabel.MoveToY(half + 24);
        m_rcServerList.top = half + 42;
        m_rcServerList.bottom = h;
        // The lists and labels keep their left edges and stretch their right edges to the new
        // width.
        m_rcDeviceList.right = m_rcDeviceLabel.right = m_rcServerList.right = m_rcServerLabel.right = w;
        SizeChild(m_deviceLabel, m_rcDeviceLabel.Width(), m_rcDeviceLabel.Height());
        SizeChild(m_deviceList, m_rcDeviceList.Width(), m_rcDeviceList.Height());
        PlaceChild(m_serverLabel, m_rcServerLabel.left, m_rcServerLabel.top, m_rcServerLabel.Width(),
                   m_rcServerLabel.Height());
        PlaceChild(m_serverList, m_rcServerList.left, m_rcServerList.top, m_rcServerList.Width(),
                   m_rcServerList.Height());
        MoveChild(m_ok, m_rcOk.left, m_rcOk.top);
    } else if (serverShown) {
        m_rcServerList.bottom = h;
        m_rcServerLabel.right = m_rcServerList.right = w;
        SizeChild(m_serverLabel, m_rcServerLabel.Width(), m_rcServerLabel.Height());
        SizeChild(m_serverList, m_rcServerList.Width(), m_rcServerList.Height());
        MoveChild(m_ok, m_rcOk.left, m_rcOk.top);
    } else if (deviceShown) {
        m_rcDeviceList.bottom = h;
        m_rcDeviceLabel.right = m_rcDeviceList.right = w;
        SizeChild(m_deviceLabel, m_rcDeviceLabel.Width(), m_rcDeviceLabel.Height());
        SizeChild(m_deviceList, m_rcDeviceList.Width(), m_rcDeviceList.Height());
        MoveChild(m_ok, m_rcOk.left, m_rcOk.top);
    }
}

void CDetailsDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    if (info->ptMinTrackSize.x < MinimumWidth) info->ptMinTrackSize.x = MinimumWidth;
    if (info->ptMinTrackSize.y < MinimumHeight) info->ptMinTrackSize.y = MinimumHeight;
    CDialog::OnGetMinMaxInfo(info);
}

LRESULT CDetailsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The UI library gets the first look at every message; when it handles one, its result is
    // returned and the dialog never sees the message.
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpChangeDetails);
    return CDialog::WindowProc(message, wParam, lParam);
}

// ---- The four kinds ------------------------------------------------------------------------------

CDetailsAdressesDlg::CDetailsAdressesDlg(CWnd* parent) : CDetailsDlg(IDD_DETAILS_ADDRESSES, parent) {}

const CDetailsDlg::Column* CDetailsAdressesDlg::Columns() const
{
    // The first entry is the Add/Edit column. The order of entries 1 to 4 must match the texts
    // that RecordTexts writes.
    static const Column columns[5] = {{IDS_COLUMN_PROCESS, 65}, {IDS_COLUMN_FIRST, 100}, {IDS_COLUMN_MIDDLE, 100},
                                      {IDS_COLUMN_LAST, 100}, {IDS_COLUMN_COMPANY, 123}};
    return columns;
}
// Only the exact value 1 counts as deleted; any other value keeps the record listed.
bool CDetailsAdressesDlg::IsDeleted(const void* r) const { return static_cast<const CSyncAddressRecord*>(r)->Deleted == 1; }
// Only the exact value 1 shows "Add"; any other value shows "Edit".
bool CDetailsAdressesDlg::IsNew(const void* r) const { return static_cast<const CSyncAddressRecord*>(r)->NewMark == 1; }
void CDetailsAdressesDlg::RecordTexts(const void* r, CString texts[4]) const
{
    const auto& contact = *static_cast<const CSyncAddressRecord*>(r);
    texts[0] = contact.FirstName;
    texts[1] = contact.MiddleInitial;
    texts[2] = contact.LastName;
    texts[3] = NoteText(contact.Company);
}

CDetailsDatesDlg::CDetailsDatesDlg(CWnd* parent) : CDetailsDlg(IDD_DETAILS_DATES, parent) {}

const CDetailsDlg::Column* CDetailsDatesDlg::Columns() const
{
    static const Column columns[5] = {{IDS_COLUMN_PROCESS, 65}, {IDS_COLUMN_SUBJECT, 110}, {IDS_COLUMN_CITY, 97},
                                      {IDS_COLUMN_STARTS, 108}, {IDS_COLUMN_ENDS, 108}};
    return columns;
}
bool CDetailsDatesDlg::IsDeleted(const void* r) const { return static_cast<const CSyncCalendarRecord*>(r)->Deleted == 1; }
bool CDetailsDatesDlg::IsNew(const void* r) const { return static_cast<const CSyncCalendarRecord*>(r)->NewMark == 1; }
void CDetailsDatesDlg::RecordTexts(const void* r, CString texts[4]) const
{
    const auto& appointment = *static_cast<const CSyncCalendarRecord*>(r);
    texts[0] = appointment.Subject;
    texts[1] = appointment.Location;
    // Start and end times get both date and time, while the task dialog shows dates only.
    texts[2] = FormatDayMonthYearHourMinute(appointment.StartTime);
    texts[3] = FormatDayMonthYearHourMinute(appointment.EndTime);
}

CDetailsMailDlg::CDetailsMailDlg(CWnd* parent) : CDetailsDlg(IDD_DETAILS_MAIL, parent) {}

const CDetailsDlg::Column* CDetailsMailDlg::Columns() const
{
    static const Column columns[5] = {{IDS_COLUMN_PROCESS, 65}, {IDS_COLUMN_FROM, 100}, {IDS_COLUMN_TO, 100},
                                      {IDS_COLUMN_SUBJECT, 110}, {IDS_COLUMN_TEXT, 113}};
    return columns;
}
bool CDetailsMailDlg::IsDeleted(const void* r) const { return static_cast<const CMailMessage*>(r)->Deleted == 1; }
bool CDetailsMailDlg::IsNew(const void* r) const { return static_cast<const CMailMessage*>(r)->NewMark == 1; }
void CDetailsMailDlg::RecordTexts(const void* r, CString texts[4]) const
{
    const auto& mail = *static_cast<const CMailMessage*>(r);
    texts[0] = mail.SenderAddress;
    // Fills the second column with the recipients as RecipientAddresses formats them from the list
    // and the flag 1.
    texts[1] = RecipientAddresses(mail.Recipients, 1);
    texts[2] = mail.Subject;
    texts[3] = NoteText(mail.Body);
}

CDetailsTasksDlg::CDetailsTasksDlg(CWnd* parent) : CDetailsDlg(IDD_DETAILS_TASKS, parent) {}

const CDetailsDlg::Column* CDetailsTasksDlg::Columns() const
{
    static const Column columns[5] = {{IDS_COLUMN_PROCESS, 65}, {IDS_COLUMN_SUBJECT, 100}, {IDS_COLUMN_STARTS, 100},
                                      {IDS_COLUMN_DUE, 100}, {IDS_COLUMN_NOTE, 123}};
    return columns;
}
bool CDetailsTasksDlg::IsDeleted(const void* r) const { return static_cast<const CSyncTaskRecord*>(r)->Deleted == 1; }
bool CDetailsTasksDlg::IsNew(const void* r) const { return static_cast<const CSyncTaskRecord*>(r)->NewMark == 1; }
void CDetailsTasksDlg::RecordTexts(const void* r, CString texts[4]) const
{
    const auto& task = *static_cast<const CSyncTaskRecord*>(r);
    texts[0] = task.Subject;
    // Tasks show only day, month and year for both start and due, unlike appointments.
    texts[1] = FormatDayMonthYear(task.StartTime);
    texts[2] = FormatDayMonthYear(task.DueTime);
    texts[3] = NoteText(task.Body);
}
