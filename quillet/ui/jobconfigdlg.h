// The outbox option "user hold": whether jobs from the handheld are entered on the server on hold.
// It changes the first archive of the Jobs group in memory; the settings sheet's OK stores it.
#pragma once
#include "afx.h"

class CJobConfigDlg : public CDialog
{
    DECLARE_DYNAMIC(CJobConfigDlg)
public:
    explicit CJobConfigDlg(CWnd* parent = nullptr);
    ~CJobConfigDlg() override;

    CButton m_userHoldCheck;
    CButton m_group;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    DECLARE_MESSAGE_MAP()

private:
    HICON m_icon = nullptr;
};
