// What the desktop does with each item the device sends: parse it, answer it, take in a mail's
// attachments as files of the temporary folder, and hand the record to the archive entry it belongs
// to, where it waits for the compare phase. The processors themselves are declared with the receive
// loop (itemframes.h).
#pragma once
#include "afx.h"

#include <atomic>

struct RunContext;

class ArchiveGroup;
class CMailMessage;
class CSyncAddressRecord;
class CSyncTaskRecord;
class CSyncCalendarRecord;

// Put a received record into the DeviceItems list of the group's matching entry (index -1 appends);
// true when it was added. Otherwise the caller still owns the record.
bool AssignReceivedEmail(ArchiveGroup& group, CMailMessage* mail, INT_PTR index);
bool AssignReceivedAddress(ArchiveGroup& group, CSyncAddressRecord* contact, INT_PTR index);
bool AssignReceivedTask(ArchiveGroup& group, CSyncTaskRecord* task, INT_PTR index);
bool AssignReceivedDate(ArchiveGroup& group, CSyncCalendarRecord* appointment, INT_PTR index);

// Attachments of this run that could not be stored or read, in either direction. The run goes on
// without them; the count tells that it was not complete.
extern std::atomic<int>& AttachmentErrorCount;

// The part of an attachment's file name that comes from the device, made safe to use inside the
// temporary folder: path separators, drive and stream colons, characters Windows refuses and ".."
// are removed. False for a name left empty or naming a device (CON, NUL, COM1...); the attachment
// is then not stored. `allowEmpty` is for the device's entry ID, which may be empty.
bool MakeSafeFileNamePart(const CString& name, CString& safe, bool allowEmpty = false);

// The progress line: "%s of %s ..." with both numbers grouped by the user's thousands separator.
CString FormatNumberGrouped(unsigned value);
void ShowPhaseText(UINT id);
void ShowProgressText(const RunContext& run, UINT id, LONG done, LONG total);
