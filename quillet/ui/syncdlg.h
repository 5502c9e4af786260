// The synchronisation dialog: the window of a run. Its initialisation prepares the run on the UI
// thread (settings, logon, archives, the handheld's connection, deployment, ID files, the device
// program's start) and starts the listening thread; the run's threads then drive it until it closes.
#pragma once
#include "afx.h"

struct RunContext;

// Puts the run's dialogs behind the engine's questions and its summary; each run's dialog does it
// as it is made.
void UseRunDialogs();

class CSyncDlg : public CDialog
{
    DECLARE_DYNAMIC(CSyncDlg)
public:
    enum { IDD = 102 };
    explicit CSyncDlg(CWnd* owner = nullptr);
    // Waits at most 5 seconds for the run's threads; those still running are not stopped.
    ~CSyncDlg() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // TRUE when the listening thread was started; FALSE when the preparation ended the run.
    BOOL OnInitDialog() override;
    // Ends the run: no summary, threads leave the dialog alone, the sockets are closed under them.
    void OnCancel() override;

    afx_msg void OnClose();
    afx_msg void OnDestroy();
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    DECLARE_MESSAGE_MAP()

private:
    // The preparation steps; each false when it ended the run.
    bool AskForServer();
    bool LogOn();
    bool ConnectHandheld();
    bool PrepareHandheld();

    RunContext& m_run;  // the run this dialog drives: the process's run
    HICON m_hIcon;
    bool m_cancelled = false;
};

// The module folder (ending in a backslash) of the program at `programPath`.
CString ModuleFolderOf(const char* programPath);
