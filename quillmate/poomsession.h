// The program's one connection to Pocket Outlook: the application object, started on first use by
// the contact, task and appointment read-out and import, and ended by the close handler.
#pragma once
#include <windows.h>
#include "poom.h"

// Starts Pocket Outlook: initialises COM for this thread (multithreaded), creates the application and
// logs on. TRUE when it runs afterwards; a session that is already running is kept. A failed logon
// releases the application again, so that nobody later takes a session for running that never was.
BOOL InitPoom();
// TRUE while the application is held.
BOOL IsPoomRunning();
// Hands out the application with a reference of its own, which the caller releases; FALSE and nothing
// handed out while the session is not running.
BOOL GetPoomApplication(IPOutlookApp** app);
// The default folder of that number (olFolderCalendar, olFolderContacts, olFolderTasks); the caller
// releases it.
BOOL GetPoomFolder(int folder, IFolder** out);
// Logs off and releases the application when one is held; uninitialises COM in every case, as the
// counterpart of InitPoom's initialisation.
void ReleasePoom();
