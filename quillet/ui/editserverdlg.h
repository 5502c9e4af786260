// Asks for the server to synchronise with. A run shows it when no server is stored.
#pragma once
#include "afx.h"

class CEditServerDlg : public CDialog
{
    DECLARE_DYNAMIC(CEditServerDlg)
public:
    explicit CEditServerDlg(CWnd* parent = nullptr);
    ~CEditServerDlg() override;

    CComboBox m_serverCombo;
    // After IDOK: the server the user entered.
    CString NorixServer;
    CString CurrentServer;
    CString LastNorixServer[5];      // LastNorixServer1 to LastNorixServer5, newest first

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    DECLARE_MESSAGE_MAP()

private:
    HICON m_icon = nullptr;
    CStatic m_promptText;
    CStatic m_nameLabel;
};
