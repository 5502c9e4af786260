// The compare phase of a run: once the read-out has put an archive entry's server items into
// ServerItems and the receive thread its device items into DeviceItems, each entry is set against
// the ID records of the last run. Afterwards ServerItems holds exactly what the send-back must carry
// to the handheld (new, changed and deleted items) and DeviceItems what the write-back must carry to
// the server; items changed on both sides are resolved by "WhoIsRight". The phase runs on the
// listening thread and may ask the user, per entry, to confirm its changes and, per conflict, which
// version survives.
#pragma once
#include "afx.h"

#include "comparequestions.h"

class ArchiveEntry;
struct RunContext;

// Mail entries. The device's deletions of a one-way entry (server to device) remove the items that
// both sides deleted; then the compare. Sync... returns 1 to go on, 0 when the user stopped the run.
void ApplyMailDeviceDeletes(ArchiveEntry& entry);
int SyncMailItems(RunContext& run, ArchiveEntry& entry);

// The first jobs entry: its server items are the deletion requests for jobs already handed to the
// server, its device items the handheld's outgoing messages.
int SyncJobItems(RunContext& run, ArchiveEntry& entry);

void ApplyAddrDeviceDeletes(ArchiveEntry& entry);
void ApplyTaskDeviceDeletes(ArchiveEntry& entry);
void ApplyCalendarDeviceDeletes(ArchiveEntry& entry);
int SyncAddressItems(RunContext& run, ArchiveEntry& entry);
int SyncTaskItems(RunContext& run, ArchiveEntry& entry);
int SyncDateItems(RunContext& run, ArchiveEntry& entry);

// The whole phase in the run's order: the statistics and the progress start from 0, then the mail
// entries that take part, the first jobs entry, and every entry of contacts, tasks and appointments.
// 1 to go on with the send-back, 0 when the user stopped the run.
int CompareAllItems(RunContext& run);
