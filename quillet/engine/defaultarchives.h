// Completing the archive configuration from the server: groups the user never configured receive the
// account's standard archive of their kind, and entries that include their sub-archives stand for
// their whole archive tree during a run. Also the logon for callers without an account, and the count
// of server entries that sets the range of the read-out's progress bar.
#pragma once
#include "afx.h"

struct Account;
struct Archive;
class ArchiveEntry;
class ArchiveGroup;
struct RunContext;

// Logs on to the server (command "AUTH") through a new application object. The caller releases the
// account; the application object lives as long as the account. Null on failure.
Account* GetAccount(const CString& server);

// Whether the archive ID names an archive that the account may read. The ID is opened the way a run
// opens a configured entry's archive (Account.ArchiveFromID with the ID as a text); the archive's
// access rights then have to grant reading. An empty ID names no archive.
bool IsReadableArchiveID(Account* account, const CString& id);

// Fills each empty group of the run with its default entries, in the order Addresses, Tasks, Dates,
// Mail, Jobs; a group that holds entries is not touched. Without an account it logs on to `server`
// first (and logs off again afterwards); a failed logon sets `*failed` (when given) to 1 and changes
// nothing.
void AddDefaultArchives(RunContext& run, Account* account, const CString& server, int* failed);
void AddDefaultJobsArchive(RunContext& run, Account* account);
void AddDefaultAddrArchive(RunContext& run, Account* account);
void AddDefaultTaskArchive(RunContext& run, Account* account);
void AddDefaultCalendarArchive(RunContext& run, Account* account);
void AddDefaultEmailArchives(RunContext& run, Account* account);

// For each active entry of the group flagged IncludeSubArchives, adds every archive below its archive,
// at any depth, as an entry of its own (opened through the account, the run's). Only the entries
// present at the start are visited; an archive already in the group is not added twice.
void ExpandMailArchives(Account* account, ArchiveGroup& group);
void ExpandAddrArchives(Account* account, ArchiveGroup& group);
void ExpandTaskArchives(Account* account, ArchiveGroup& group);
void ExpandCalendarArchives(Account* account, ArchiveGroup& group);
// The walk below one archive; the four names are one body.
void AddMailSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive);
void AddAddrSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive);
void AddTaskSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive);
void AddCalendarSubArchives(const ArchiveEntry& top, ArchiveGroup& group, Archive* archive);

// The number of server entries the read-out will walk: InitReadOutProgress sets the run's
// ProgressTotal to it and uses its low 16 bits as the progress bar's range.
extern LONG& ProgressTotal;
void InitReadOutProgress(RunContext& run);
void AddGroupEntryCount(RunContext& run, ArchiveGroup& group, LONG filter);

// Item filters of the object library's entry lists.
enum : LONG {
    FilterOnlyEMail = 0x377FF,
    FilterOnlyAddresses = 0x35FFF,
    FilterDefault = 0x301FF,
};
