// The first steps of a run, before its threads start: logging on to the server and bringing up the
// handheld's connection. The run's dialog takes them in turn and asks the user what to do when one
// fails.
#pragma once
#include "afx.h"

struct RunContext;
struct Account;

// Server IDs are formed below the archive root that the account names; takes it and the folders
// directly below it from the account (LogOnToServer does so for the run).
void LearnServerArchiveRoot(Account* account);

// Logs on to the server named (as "server\user") with the library's trusted logon and keeps the
// account in the run's SyncAccount. False when the library cannot be loaded or the server refuses;
// then SyncAccount is null.
bool LogOnToServer(RunContext& run, const CString& server);

// Brings up the connection to the handheld and waits at most waitMs for the handheld to answer.
// False when the connection cannot be set up at all; a handheld that does not answer in time shows
// in the next step that speaks to it.
bool StartDeviceConnection(DWORD waitMs);
