// The levelled diagnostic trace of the desktop program. Every line goes to the debugger output and,
// when a trace file is set, is appended to that file. Levels: 1 failures, 3 warnings and notable
// conditions, 5 progress and summaries; 0 switches the trace off.
#pragma once

// Set once by the synchronisation dialog from ZARVO.INI; read by every thread without a lock.
extern int DebugLevel;
extern char DebugFile[300];

// Section "QUILLET", keys "DebugLevel" and "DebugFile" of the maker's ini file.
void LoadTraceSettings();

// printf-style; the caller ends a line with "\n" itself. Never fails visibly: a trace file that
// cannot be opened is skipped.
void DebugTrace(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(ms_printf, 2, 3)))
#endif
    ;
