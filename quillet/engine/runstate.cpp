#include "runstate.h"

std::atomic<unsigned char> ErrorFlag{0};
std::atomic<int> ClosingFlag{0};
std::atomic<int> StatisticsFlag{1};

CString SyncTempFolder;

CStatic StatusText;
CStatic SpareText;
CStatic PhaseText;
CProgressCtrl ProgressBar;
CFont BoldFont;
