// The names of the run's flags, its account, its temporary folder and the controls of the
// synchronisation dialog that every thread writes its progress into: each names the member of the
// process's run (runcontext.h).
#pragma once
#include "afx.h"

#include <atomic>

struct Account;  // the object library's interface (knapi32.h)

// Set to 1 by any thread that meets a failure of the run; from then on nothing is written back to
// the server and no summary is shown.
extern std::atomic<unsigned char>& ErrorFlag;
// Set when the user cancels the run: threads then leave the dialog's texts alone and the compare
// phase shows no more dialogs.
extern std::atomic<int>& ClosingFlag;
// Cleared when the user cancels the run: the summary is shown only while it is set.
extern std::atomic<int>& StatisticsFlag;

// The account the run logged on with. The read-out, the compare phase and the write-back use it; the
// write-back releases it, or the end of the run when the write-back was skipped.
extern Account*& SyncAccount;
// The progress bar's position: the server read-outs advance it for every item position they walk, the
// compare phase starts it again from 0.
extern std::atomic<int>& ProgressCounter;

// The module folder followed by "Temp\".
extern CString& SyncTempFolder;

// Controls of the synchronisation dialog, bound when it opens: the phase heading (1032, bold), the
// detail line (1000), the spare static 1001 and the progress bar (1003).
extern CStatic& StatusText;
extern CStatic& SpareText;
extern CStatic& PhaseText;
extern CProgressCtrl& ProgressBar;
// The bold copy of the phase heading's font; the synchronisation dialog creates it.
extern CFont& BoldFont;

// The synchronisation dialog's window, which worker threads address and which owns their message
// boxes; NULL while no synchronisation dialog is open.
HWND SyncDialogWindow();
// The synchronisation dialog records its window while it exists (NULL when it goes).
void SetSyncDialogWindow(HWND window);
