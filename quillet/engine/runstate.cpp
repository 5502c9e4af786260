#include "runstate.h"

#include <atomic>

std::atomic<unsigned char> ErrorFlag{0};
std::atomic<int> ClosingFlag{0};
std::atomic<int> StatisticsFlag{1};

Account* SyncAccount = nullptr;
std::atomic<int> ProgressCounter{0};

CString SyncTempFolder;

CStatic StatusText;
CStatic SpareText;
CStatic PhaseText;
CProgressCtrl ProgressBar;
CFont BoldFont;

namespace {
std::atomic<HWND> g_syncDialogWindow{nullptr};
}

// The run's dialog records itself from its first message to its destruction.
void SetSyncDialogWindow(HWND window) { g_syncDialogWindow = window; }

HWND SyncDialogWindow() { return g_syncDialogWindow; }
