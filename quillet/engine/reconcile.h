// Setting the server records that a read-out has just built against the ID records of the last run,
// before the compare phase: unchanged contacts, tasks and appointments leave the server list again,
// and every item the last run paired with a device copy that the server no longer has gets a
// deletion marker at the front of the list, so that the device deletes its copy.
//
// An entry whose archive could not be read in this run (marked Skipped by the read-out) is left out:
// its items are unknown, not gone.
#pragma once
#include "afx.h"

class ArchiveGroup;

// Each returns 1; no caller uses the result.
int ReconcileMailIDs(ArchiveGroup& group);
int ReconcileAddrIDs(ArchiveGroup& group);
int ReconcileTaskIDs(ArchiveGroup& group);
int ReconcileCalendarIDs(ArchiveGroup& group);

// The jobs the desktop knows from the last run, as deletion requests at the front of the first jobs
// entry's ServerItems (one per ID record with a device copy, so in reverse record order).
void BuildJobDeleteItems(ArchiveGroup& group);
