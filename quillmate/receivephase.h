// The last phase of a run: the desktop's items frame by frame into the import, then the ID files the
// desktop wrote for this run, then the synchronisation times and the end of the program.
#pragma once
#include <winsock2.h>  // before windows.h: the phase works on the link's socket
#include <windows.h>

#include "idfileformat.h"  // the header in front of each ID file

// The thread of the phase; 1 after a complete run, 0 after a failure. Every exit ends the run.
DWORD WINAPI ReceiveThread(LPVOID);
// Receives ID files until the end marker; TRUE only when the marker came after every file was stored.
BOOL GetDatFiles();
// Receives, stores and answers the file a header announces; TRUE when it was written whole.
BOOL GetDatFile(const DatFileHeader& header);
// The ID file of a code in the program folder, created anew; INVALID_HANDLE_VALUE for another code or
// on failure.
HANDLE OpenDatFile(int code);
void DeleteDatFile(int code);
