// The seven ID files: the ID records of the archive entries from one run to the next. The desktop
// keeps them in its program folder; at the end of every run it writes them anew and sends each one to
// the device, which keeps the same files. Layouts in idfileformat.h.
#pragma once
#include "afx.h"

#include "idfileformat.h"

#include <vector>

class ArchiveEntry;
class ArchiveGroup;
struct RunContext;

// The folder the files lie in, with its trailing backslash: the folder of the program's own file,
// unless a test has set another one (an empty text goes back to the program folder).
CString IDFileFolder();
void SetIDFileFolder(const CString& folder);

// Loaders: the read-out calls them at the start of a run. A missing file is created empty.
// The records go to the entries of the run's groups.
bool LoadMailIDsFile(RunContext& run, int type);  // 1 "MailIDsIn.dat", 2 "MailIDsSent.dat", 3 "MailIDsDel.dat"
bool LoadJobIDsFile(RunContext& run);
bool LoadAddrIDsFile(RunContext& run);
bool LoadTaskIDsFile(RunContext& run);
bool LoadCalendarIDsFile(RunContext& run);

// The journal of a run beside the files: the ID record of an item that the run has just written to
// the server or that the handheld has just taken, so that a run ended before the files are saved
// leaves its work to the next one, whose loaders read the journal after the files. A complete save
// deletes it. A null record does nothing. The run's groups tell which file the entry's records go to.
struct IDEntry;
void JournalIDRecord(const RunContext& run, const ArchiveEntry& entry, const IDEntry* record);
void DeleteIDJournal();
// A server entry the write-back has just made, by its file name, before it fills it: a run ended in
// between leaves an entry without content, which the next run's read-out removes
// (UnfinishedServerEntries: the file names of entries whose ID record never followed).
void JournalNewServerEntry(const RunContext& run, const ArchiveEntry& entry, const CString& fileName);
std::vector<CString> UnfinishedServerEntries();
// The read-out has removed these entries (or found them gone): their notes leave the journal, so
// that a later entry the server makes under the same name is not taken for one of them.
void SettleServerEntries(const std::vector<CString>& fileNames);
// The object library's own save of a new task or appointment makes the server entry and fills it in
// one call: a run ended inside it leaves an entry that holds the subject and nothing else, no sender
// either. Noted before the call, by the archive and the subject's checksum; the next run's read-out
// removes one such entry per note if no ID record knows it (UnfinishedSaves: the notes of a file code
// that no record of that code followed; a later record means the save completed, or a later run
// read the archive already). A run ended just after the call, before the entry was noted, leaves a
// whole entry that lacks what is written after the save (a task's priority): the note's time tells it
// from an entry of the user's.
// A new contact's entry is noted the same way before the library makes it, under the name the library
// gives a new entry until its first save: a run ended inside the making leaves an entry without the
// address record that would list it as a contact.
void JournalNewItemSave(const RunContext& run, const ArchiveEntry& entry, const CString& subject);
constexpr char kNewEntrySubject[] = "?";
struct UnfinishedSave {
    CString archivePath;
    DWORD subjectChecksum;
    FILETIME begun; // UTC; zero in notes of older journals
};
std::vector<UnfinishedSave> UnfinishedSaves(int code);
// For ID files that are forgotten because the handheld never completed a run: the journal keeps the
// entries still to be removed, and its contact, task and appointment records only as hints. A hint
// pairs a new server item with the new device item of its number only while that item still has
// the checksum the hint was made with: the same handheld, its item unchanged. The loaders collect
// the hints; FindPairHint looks one up by server ID.
// Job records stay whole: a job the server took is sent once, and its record is what tells the next
// run that the handheld's outbox mail has gone already.
void KeepJournalHints();
// The handheld has completed a run since: a journal whose last run handed every file over (a
// "handed over" note at its end, see SaveAllFiles) is in both sides' files now and goes.
void SettleHandedOverJournal();
bool FindPairHint(const CString& serverID, LONG* deviceNumber, DWORD* checksum);
void ClearPairHints();

// Writers of the run's records; after a failed run (its ErrorFlag) only the records that still tie
// both sides together. The mail writer also sends its file; the caller sends the others.
void SaveMailIDsFile(RunContext& run, int type);
void SaveJobIDsFile(RunContext& run);
void SaveAddrIDsFile(RunContext& run);
void SaveTaskIDsFile(RunContext& run);
void SaveCalendarIDsFile(RunContext& run);

// Read an entry's records back from the previous run's file, for entries that did not take part.
// Type 1000 is "JobIDs.dat".
void ReloadMailIDsFile(ArchiveEntry& entry, int type);
void ReloadItemIDsFile(ArchiveGroup& group, ArchiveEntry& entry, const char* fileName);

// The end of a run: reload, write and send every file of the groups that took part, then the end
// marker. True when the handheld took every file. Its journal goes only then, and only when the
// handheld had completed a run before (ReconcileIDFiles): a handheld in its first run confirms it only
// after the last file, so the journal is kept with a "handed over" note until the next run sees the
// confirmation. A handover that failed is shown once (message 105 when no transfer said more, none
// after Cancel or when the run has already reported its failure).
bool SaveAllFiles(RunContext& run);

// Sends one open file over the run's link with its transfer header and checks the device's echo;
// code 0 sends the end marker alone. True on success; a failure is shown (messages 105/106) in the
// run's dialog but does not end the run. Once the link is lost nothing is sent and nothing shown:
// the run has learnt of it already.
bool CopyDatFile(RunContext& run, HANDLE file, int code);
bool CopyMailIDFileToDevice(RunContext& run, int type, const char* path);
bool CopyIDFileToDevice(RunContext& run, const char* fileName, int code);
