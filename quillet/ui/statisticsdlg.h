// The summary at the end of a run without error: how many entries of each kind were added, deleted
// and changed on the server and on the handheld, as one table per side that has counts. The dialog
// sizes itself to the tables.
#pragma once
#include "afx.h"

#include "sendback.h"

class CStatisticsDlg : public CDialog
{
    DECLARE_DYNAMIC(CStatisticsDlg)
public:
    explicit CStatisticsDlg(CWnd* parent = nullptr);
    ~CStatisticsDlg() override;

    // The run's counters, copied in by the caller before DoModal.
    SyncStatisticsBlock m_statistics{};

    // The table of one side (server: what was applied on the server) and its height in pixels;
    // `both` selects the narrower head used when both sides are shown. Empty text when the side
    // has nothing to show.
    struct SideTable {
        CString Html;
        int Height = 0;
    };
    static SideTable BuildSideTable(const SyncStatisticsBlock& statistics, bool serverSide, bool both);
    static bool SideHasCounts(const SyncStatisticsBlock& statistics, bool serverSide);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    DECLARE_MESSAGE_MAP()

private:
    void PlaceOk(int x, int y);
    void SizeMessage(int width);

    CStatic m_serverLabel, m_deviceLabel;  // bound, never shown
    CStatic m_message;
    bool m_serverTable = false, m_deviceTable = false;
    HWND m_leftPanel = nullptr, m_rightPanel = nullptr;
    HICON m_icon = nullptr;
    CButton m_ok;
    CStatic m_serverGroup, m_deviceGroup;
};

// Shows the summary of a run with these counters, modally and without a parent.
void ShowStatisticsDialog(const SyncStatisticsBlock& statistics);
