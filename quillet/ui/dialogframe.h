// What every Quillet dialog shares: its start-up steps, its window procedure, its message boxes
// under the program's title, its help topic, and the property sheet base class with the client
// help behind it. The look itself is the maker's client UI library's.
#pragma once
#include "afx.h"

#include "zarvoclt.h"

// Help topics of the dialogs: each names one page of the program's help file.
enum HelpTopic : int {
    HelpAddArchive = 1000,
    HelpChangeConfirmation = 1150,
    HelpConflict = 1350,
    HelpSynchronisation = 1450,
    HelpChangeDetails = 1600,
    HelpSelectArchive = 1700,
    HelpServerName = 1750,
    HelpPageAdvanced = 1800,
    HelpPageConfirmation = 1850,
    HelpPageConflicts = 1900,
    HelpPageGeneral = 1950,
    HelpStartSelection = 2000,
    HelpSummary = 2050,
    HelpOutboxOptions = 2100,
};

// The first steps of a dialog's OnInitDialog after the base's: the program's icon as the big icon
// (returned, the dialog keeps it), then the button hook of the UI library.
HICON SetProgramIcon(CWnd& dialog);
void HookDialogButtons(CWnd& dialog);
// The last step of a dialog's OnInitDialog: the new look's extended flags, when it is on.
void FinishDialogInit(CWnd& dialog);

// Offers a message to the UI library first. TRUE: it handled it, and *result is the window
// procedure's result.
BOOL RelayToUiLibrary(CWnd& dialog, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// The program's message box with string `id` in the configured language, titled "Orlenta Quillet".
// Returns the pressed button.
int ShowStandardMessage(HWND owner, UINT id, UINT style);
// The error box telling that the server cannot be reached. The server name is user text: it goes
// into the message as an argument and is escaped for the HTML the message is written in.
int ShowServerUnreachable(HWND owner, const CString& server);

// Opens help topic `topic` of the program's help file in the configured language, owned by the
// application's main window; with Ctrl and Shift held down it only shows the topic's path. Always
// returns 1, so that WM_HELP counts as handled.
LRESULT ShowHelpTopic(int topic);
// The help path of the program at `programPath`, e.g. "C:\Sync\QuilletENG.CHM::/html/2000.HTM"
// for C:\Sync\Quillet.exe; empty when the path holds no backslash.
CString HelpTopicPath(LPCSTR programPath, int topic);

// Help of the groupware client (KN32<language>.CHM in the client's folder): -1 is topic 125, -2
// the contents, -3 the index. The window owns the help window; none: the thread's main window.
void ShowClientHelp(int topic, CWnd* window);
// The topic id in a plain system box, titled "Zarvo Orlenta".
void ShowHelpIdBox(HWND owner, int topic);
// ZARVO.INI [Common] ClientDirectory, a backslash and the file name; the fallback when the client
// folder is not set.
void GetClientFilePath(LPCSTR fileName, LPCSTR fallback, LPSTR buffer, int bufferSize);
// Window procedure of a help window under the new look; the previous one is kept in the window's
// property "__htmlhhhook".
LRESULT CALLBACK HelpWindowHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Property sheet of the maker's look: no context-help button, an Apply button without mnemonic,
// every message offered to the UI library, and F1 / Help opening the client help of its topic; without
// a topic of its own, F1 anywhere in the sheet opens the topic of the page shown.
class CZarvoPropertySheet : public CPropertySheet
{
    DECLARE_DYNAMIC(CZarvoPropertySheet)
public:
    CZarvoPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CZarvoPropertySheet() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // -1: none; nothing in the program sets one for its sheet, whose pages have their own.
    int m_helpTopic;

protected:
    afx_msg void OnHelp();
    DECLARE_MESSAGE_MAP()

private:
    bool m_passingHelp = false;  // WM_HELP is on its way to the page shown
};
