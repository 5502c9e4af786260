// The start selection dialog: the user chooses between a synchronisation and the settings.
#pragma once
#include "afx.h"

class CSelectDlg : public CDialog
{
    DECLARE_DYNAMIC(CSelectDlg)
public:
    // DoModal's result when the user chose the synchronisation; IDCANCEL when cancelled.
    enum { SynchronisationChosen = 1047 };

    explicit CSelectDlg(CWnd* parent = nullptr);
    ~CSelectDlg() override;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    DECLARE_MESSAGE_MAP()

private:
    CFont m_boldFont;
    HICON m_icon = nullptr;
};
