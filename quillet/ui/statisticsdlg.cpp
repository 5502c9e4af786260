/*
 * Shows the summary after a run: how many entries of each kind were changed, deleted or new, for
 * the server side and for the device side. Each side with any positive count becomes a small HTML
 * table, shown in a window the client UI library creates. The dialog lays out one table, or two
 * side by side, and sizes the group boxes, the dialog, OK and the message from the tables'
 * computed heights. With no counts, only the message appears. ShowStatisticsDialog copies the
 * statistics in before DoModal, as OnInitDialog builds from them.
 */
#include "statisticsdlg.h"

#include "dialogframe.h"
#include "receiveproc.h"
#include "resource.h"
#include "rundialogs.h"
#include "uilanguage.h"

IMPLEMENT_DYNAMIC(CStatisticsDlg, CDialog)

BEGIN_MESSAGE_MAP(CStatisticsDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

namespace {

// The table's width is spliced in between kHeadStart and kHeadEnd, so kHeadStart must end inside
// the opened width attribute.
const char kHeadStart[] =
    "<html><head><style>TD{font-family: Tahoma, Arial, Helvetica, sans-serif; font-size: 8pt; padding-left: 2px; "
    "padding-right: 3px;}</style></head><body><p><TABLE id='Table1' cellSpacing='0' cellPadding='0' width='";
const char kHeadEnd[] = "' border='0' height='100%'><TR><TD vAlign='top'>";
const char kInnerTable[] = "<TABLE id='Table2' cellSpacing='0' cellPadding='1' width='170' border='0' height='100%'>";
const char kTail[] = "</TABLE></TD></TR></TABLE></body></html>";
// The margin of the resource between the OK button and the client area's right edge.
const int kMarginUnits = 7;

// A pointer to member picks one kind's counts out of a SyncStatisticsBlock, so one loop walks all
// four kinds in display order.
struct KindRow {
    const SyncKindStatistics SyncStatisticsBlock::*kind;
    UINT name;
};
const KindRow kKinds[] = {
    {&SyncStatisticsBlock::Mail, IDS_KIND_MAILS},
    {&SyncStatisticsBlock::Addresses, IDS_KIND_ADDRESSES},
    {&SyncStatisticsBlock::Tasks, IDS_TASKS},
    {&SyncStatisticsBlock::Dates, IDS_KIND_CALENDAR},
};

// Changed, deleted, new: the order of the rows.
void SideCounts(const SyncKindStatistics& kind, bool serverSide, LONG counts[3])
{
    // The slots must keep the order of the label pairs in BuildSideTable: 0 changed, 1 deleted, 2
    // new.
    counts[0] = serverSide ? kind.ChangedOnServer : kind.ChangedOnDevice;
    counts[1] = serverSide ? kind.DeletedOnServer : kind.DeletedOnDevice;
    counts[2] = serverSide ? kind.NewForServer : kind.NewForDevice;
}

} // namespace

CStatisticsDlg::CStatisticsDlg(CWnd* parent) : CDialog(IDD_STATISTICS, parent)
{
    UseConfiguredLanguage();
}

CStatisticsDlg::~CStatisticsDlg() = default;

bool CStatisticsDlg::SideHasCounts(const SyncStatisticsBlock& statistics, bool serverSide)
{
    // A side has counts when any of its twelve counts (four kinds times three) is above zero; zero
    // and negative counts both count as none.
    for (const KindRow& row : kKinds) {
        LONG counts[3];
        SideCounts(statistics.*row.kind, serverSide, counts);
        for (LONG count : counts)
            if (count > 0) return true;
    }
    return false;
}

CStatisticsDlg::SideTable CStatisticsDlg::BuildSideTable(const SyncStatisticsBlock& statistics, bool serverSide,
                                                         bool both)
{
    SideTable table;
    // A side without counts gets the table as default-constructed; OnInitDialog shows a side's
    // table only when that side has counts.
    if (!SideHasCounts(statistics, serverSide)) return table;
    const UINT labels[3][2] = {{IDS_ONE_CHANGE, IDS_MANY_CHANGES},
                               {IDS_ONE_DELETION, IDS_MANY_DELETIONS},
                               {IDS_ONE_NEW_ENTRY, IDS_MANY_NEW_ENTRIES}};
    table.Html = kHeadStart;
    // The table is 180 pixels wide when two tables stand side by side, and 280 when it stands
    // alone.
    table.Html += both ? "180" : "280";
    table.Html += kHeadEnd;
    table.Html += kInnerTable;
    // Height estimates the rendered pixels: 20 for the frame plus 16 per heading or count line;
    // the 3-pixel spacer rows are not counted. For example, mails with 2 changes and 1 deletion
    // and nothing else give 20 + 16 + 2 × 16 = 68.
    table.Height = 20;
    for (const KindRow& row : kKinds) {
        LONG counts[3];
        SideCounts(statistics.*row.kind, serverSide, counts);
        if (counts[0] <= 0 && counts[1] <= 0 && counts[2] <= 0) continue;
        table.Html.AppendFormat("<TR><TD colSpan ='2'>%s</TD></TR>", static_cast<LPCSTR>(LoadUiString(row.name) + ":"));
        table.Height += 16;
        for (int i = 0; i < 3; ++i) {
            if (counts[i] <= 0) continue;
            // The singular label is used only for exactly 1; a count of 5 gets the plural text.
            CString label = LoadUiString(labels[i][counts[i] == 1 ? 0 : 1]);
            table.Html.AppendFormat("<TR><TD width='40' align='right'>%s</TD><TD width='130'><b>%s</b></TD></TR>",
                                    static_cast<LPCSTR>(FormatNumberGrouped(static_cast<unsigned>(counts[i]))),
                                    static_cast<LPCSTR>(label));
            table.Height += 16;
        }
        table.Html += "<TR><TD height='3' colSpan='2'></TD></TR>";
    }
    table.Html += kTail;
    return table;
}

void CStatisticsDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_STAT_DEVICE_LABEL, m_deviceLabel);
    DDX_Control(dx, IDC_STAT_SERVER_LABEL, m_serverLabel);
    DDX_Control(dx, IDC_STAT_MESSAGE, m_message);
    DDX_Control(dx, IDOK, m_ok);
    DDX_Control(dx, IDC_STAT_SERVER_GROUP, m_serverGroup);
    DDX_Control(dx, IDC_STAT_DEVICE_GROUP, m_deviceGroup);
}

BOOL CStatisticsDlg::OnInitDialog()
{
    m_serverTable = m_deviceTable = false;
    CDialog::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    HookDialogButtons(*this);

    const bool server = SideHasCounts(m_statistics, true);
    const bool device = SideHasCounts(m_statistics, false);
    if (!server && !device) {
        m_message.SetWindowText(LoadUiString(IDS_NO_CHANGES));
    } else {
        m_message.SetWindowText(LoadUiString(IDS_SUMMARY_CHANGES));
        const bool both = server && device;
        SideTable serverTable = BuildSideTable(m_statistics, true, both);
        SideTable deviceTable = BuildSideTable(m_statistics, false, both);
        HWND dialog = GetSafeHwnd();
        if (!both) {
            // One table, under the group box of its side.
            CStatic& group = server ? m_serverGroup : m_deviceGroup;
            const SideTable& table = server ? serverTable : deviceTable;
            (server ? m_serverTable : m_deviceTable) = true;
            // In the single layout, h is the table height plus 10, e.g. 78 for 68. The panel is
            // created at a placeholder rectangle, hidden, moved to (19, 80) at 268 by h − 20, and
            // the dialog grows to h + 180.
            MoveChild(group, 14, 60);
            const int h = table.Height + 10;
            RECT rect = {10, 10, 280, h};
            m_leftPanel = ZARVOCLT_CreateHtmlWindow(dialog, &rect, IDC_STAT_PANEL_LEFT, table.Html);
            // The panel stays hidden while the group box and OK are moved and sized, and is shown
            // only at the end.
            if (m_leftPanel) {
                ::ShowWindow(m_leftPanel, SW_HIDE);
                ::SetWindowPos(m_leftPanel, HWND_TOP, 19, 80, 268, h - 20, 0);
            }
            SizeDialog(*this, 328, h + 180);
            group.SetWindowText(LoadUiString(server ? IDS_SIDE_SERVER : IDS_SIDE_DEVICE));
            SizeChild(group, 293, h + 5);
            PlaceOk(231, h + 106);
            SizeMessage(260);
            // MoveChild and SizeChild put the group box on top of the Z order, so the panel is
            // raised last to stay visible above it.
            if (m_leftPanel) ::SetWindowPos(m_leftPanel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        } else {
            m_serverTable = m_deviceTable = true;
            MoveChild(m_serverGroup, 16, 60);
            MoveChild(m_deviceGroup, 200, 60);
            // Each panel is its table height plus 10, e.g. l = 78 and r = 46. Both group boxes
            // take the taller one, m = 78, so they line up; the dialog becomes m + 170 high with
            // OK at m + 96.
            const int l = serverTable.Height + 10, r = deviceTable.Height + 10;
            RECT left = {10, 10, 200, l}, right = {210, 10, 400, r};
            m_leftPanel = ZARVOCLT_CreateHtmlWindow(dialog, &left, IDC_STAT_PANEL_LEFT, serverTable.Html);
            m_rightPanel = ZARVOCLT_CreateHtmlWindow(dialog, &right, IDC_STAT_PANEL_RIGHT, deviceTable.Html);
            for (HWND panel : {m_leftPanel, m_rightPanel})
                if (panel) ::ShowWindow(panel, SW_HIDE);
            m_serverGroup.SetWindowText(LoadUiString(IDS_SIDE_SERVER));
            m_deviceGroup.SetWindowText(LoadUiString(IDS_SIDE_DEVICE));
            // The panels are l − 25 and r − 25 high at x 22 and 205, inside the group boxes placed
            // at x 16 and 200.
            if (m_leftPanel) ::SetWindowPos(m_leftPanel, HWND_TOP, 22, 80, 165, l - 25, 0);
            if (m_rightPanel) ::SetWindowPos(m_rightPanel, HWND_TOP, 205, 80, 165, r - 25, 0);
            const int m = l > r ? l : r;
            SizeChild(m_serverGroup, 175, m);
            SizeChild(m_deviceGroup, 175, m);
            SizeDialog(*this, 398, m + 170);
            PlaceOk(318, m + 96);
            SizeMessage(370);
            for (HWND panel : {m_leftPanel, m_rightPanel})
                if (panel) ::SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        }
    }
    CenterWindow();
    FinishDialogInit(*this);
    return TRUE;
}

// OK at its place in the layout, unless that reaches past the client area's right edge (the place
// for both tables does, by a few pixels): then the resource's margin from that edge.
void CStatisticsDlg::PlaceOk(int x, int y)
{
    const CRect ok = ChildRect(*this, IDOK);
    // For example, a client right of 390 with an 11-pixel margin gives 379. A 75-pixel OK at x 318
    // would end at 393, so it moves to 304 instead.
    const int right = ClientArea(*this).right - DialogUnits(*this, kMarginUnits, 0).cx;
    MoveChild(m_ok, x + ok.Width() <= right ? x : right - ok.Width(), y);
}

// The message over the tables is two lines high in the layout; a language whose text wraps into
// three gets the room for it, which stays above the group boxes.
void CStatisticsDlg::SizeMessage(int width)
{
    const int needed = WrappedTextHeight(m_message.GetSafeHwnd(), width);
    // Never less than the 30-pixel two-line height: a need of 42 gives 42, and a need of 26 gives
    // 30.
    SizeChild(m_message, width, needed > 30 ? needed : 30);
}

LRESULT CStatisticsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The UI library sees every message first; when it handles one, help and the base class are
    // skipped.
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    if (message == WM_HELP) return ShowHelpTopic(HelpSummary);
    return CDialog::WindowProc(message, wParam, lParam);
}

void ShowStatisticsDialog(const SyncStatisticsBlock& statistics)
{
    CStatisticsDlg dialog(nullptr);
    // The copy must precede DoModal, since OnInitDialog builds the tables from m_statistics.
    dialog.m_statistics = statistics;
    dialog.DoModal();
}
