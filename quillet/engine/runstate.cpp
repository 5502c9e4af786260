#include "runstate.h"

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
