// The device program's levelled trace: to the debugger output and, when a trace file is set, appended
// to that file. Levels: 1 failures, 3 warnings, 5 progress.
#pragma once
#include <windows.h>

// The level up to which messages are written (0 writes none) and the trace file (empty: none). Both
// are process-wide and set at start-up from the program's settings.
extern int g_traceLevel;
extern wchar_t g_traceFile[MAX_PATH];  // a device path

// printf-style wide format; the message is skipped when level is above the trace level or the text is
// empty. The file is opened and closed for every message, so a crash loses nothing.
void DeviceTrace(int level, const wchar_t* format, ...);
// Reads "quillet.ini" (a device path): line 1 the trace level (like atoi), line 2 the device path of
// the trace file. A missing file leaves no trace at all.
void ReadINI(const wchar_t* path);
// Details for the debugger only, prefixed with the time of day; no level test, nothing to the file.
void DeviceTimeTrace(const wchar_t* format, ...);
