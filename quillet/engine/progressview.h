// The synchronisation dialog's heading, status line and progress bar as the run's threads set them.
// A worker thread that set a control itself would wait, for every item, until the dialog's thread had
// taken the message and painted the control, which took longer than the item's own work. A thread
// other than the dialog's leaves the newest value here instead, and the dialog's thread shows it when
// its message loop comes to it: the user sees the same texts and bar, each as recent as the dialog can
// paint it, and the last value set is always the one shown. Without an open view (a run without its
// dialog, and the dialog's own thread) the controls are set at once, as before.
#pragma once
#include "afx.h"

void SetPhaseHeading(const CString& text);
void SetStatusLine(const CString& text);
void SetProgressRange(int lower, int upper);
// The range last set, shown or not yet.
void GetProgressRange(int& lower, int& upper);
void SetProgressPosition(int position);

// On the dialog's thread, when the dialog opens and when it closes.
void OpenProgressView();
void CloseProgressView();
