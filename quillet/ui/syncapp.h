// The application object of the desktop program. Start-up decides what the process does: show
// the settings sheet, run one synchronisation, or let the user choose first; when that dialog
// closes the program ends, so InitInstance never leads into a message loop.
#pragma once
#include "afx.h"

class CSyncDlg;

class CSyncApp : public CWinApp
{
public:
    CSyncApp();
    ~CSyncApp() override;

    // Always FALSE.
    BOOL InitInstance() override;

    // The running synchronisation dialog; null until one is created and again once it is gone.
    CSyncDlg* m_pSyncDlg = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    void ShowSettingsSheet(CWnd* owner);
    INT_PTR ShowSelection(CWnd* owner);  // 1047 when the user chose to synchronise
    void RunSynchronisation(CWnd* owner);
};

// What the command line (the whole argument text of the process) asks for. "-config" and "-sync"
// count anywhere in the text and in any case, "-config" first; "/HWND=" (exactly so) is followed by
// the owner window's handle in hexadecimal.
enum class StartupMode { Select, Config, Sync };
struct StartupCommand {
    StartupMode mode = StartupMode::Select;
    bool hasOwner = false;  // "/HWND=" was given
    HWND owner = nullptr;   // the handle that followed it, as written
};
StartupCommand ParseStartupCommandLine(const char* commandLine);

