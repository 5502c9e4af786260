#include "runstate.h"

#include "runcontext.h"

// The run records the dialog's window from the dialog's first message to its destruction.
void SetSyncDialogWindow(HWND window) { ProcessRun().DialogWindow = window; }

HWND SyncDialogWindow() { return ProcessRun().DialogWindow; }
