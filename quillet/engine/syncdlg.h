// The synchronisation dialog: the main window of a run. Its initialisation prepares the run and
// starts the listening thread; the run's threads then drive it until it closes.
#pragma once
#include "afx.h"

class CSyncDlg : public CDialog
{
public:
    enum { IDD = 102 };
    explicit CSyncDlg(CWnd* owner = nullptr);
    ~CSyncDlg() override;

private:
    HICON m_hIcon;
};
