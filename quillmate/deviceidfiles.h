// The ID files that the desktop leaves in the program folder at the end of every run: they pair the
// handheld's items with their server IDs and say what each looked like after the last run. The
// read-outs load them, take server IDs from them, drop the items that did not change and report the
// records that no item matches any more as deletions. The device reads these files, never writes them.
#pragma once
#include <windows.h>
#include "idfileformat.h"
#include <string>
#include <vector>

// The records of "MailIDsIn.dat", "MailIDsSent.dat", "MailIDsDel.dat" and "JobIDs.dat" (MAILIDS), and
// of "AddrIDs.dat", "TaskIDs.dat" and "CalendarIDs.dat" (ITEMIDS), as on disk; records follow one
// another without a header. The texts as the device uses them:
std::wstring DeviceEntryIDOf(const MAILIDS& record);
std::wstring ServerIDOf(const MAILIDS& record);
std::wstring ServerIDOf(const ITEMIDS& record);
// The mail's last change on the device when the desktop had it last.
FILETIME LastModificationOf(const MAILIDS& record);

// The folder the ID files live in: the program folder, with its closing backslash.
std::wstring IDFilesFolder();

// The record arrays per kind, null until the kind's read-out makes them (folder index 0 inbox, 1 sent
// items, 2 deleted items), and the unmatched lists of the comparisons.
extern std::vector<MAILIDS*>* g_mailIDArrays[3];
extern std::vector<MAILIDS*>* g_jobIDArray;
extern std::vector<ITEMIDS*>* g_addrIDArray;
extern std::vector<ITEMIDS*>* g_taskIDArray;
extern std::vector<ITEMIDS*>* g_calendarIDArray;
extern std::vector<MAILIDS*>* g_unmatchedMailIDs[3];
extern std::vector<MAILIDS*>* g_unmatchedJobIDs;
extern std::vector<ITEMIDS*>* g_unmatchedAddrIDs;
extern std::vector<ITEMIDS*>* g_unmatchedTaskIDs;
extern std::vector<ITEMIDS*>* g_unmatchedCalendarIDs;

// TRUE when loaded or when the file does not exist; FALSE when the array does not exist, or the
// file exists but cannot be opened, or a record cannot be allocated.
BOOL LoadMailIDsFile(int folderIndex);
BOOL LoadJobIDs_File();
BOOL LoadAddrIDs_File();
BOOL LoadTaskIDs_File();
BOOL LoadCalendarIDs_File();

void FreeMailIDs(int folderIndex);
void FreeJobIDs();
void FreeAddrIDs();
void FreeTaskIDs();
void FreeCalendarIDs();

void ClearUnmatchedMailIDs(int folderIndex);
void ClearUnmatchedJobIDs();
void ClearUnmatchedAddrIDs();
void ClearUnmatchedTaskIDs();
void ClearUnmatchedCalendarIDs();

// Server IDs by device entry ID (matched whole, or without the record's first character) or by OID;
// empty when none is known.
std::wstring FindMailDesktopID(const std::wstring& deviceEntryID, int folderIndex);
std::wstring FindMailDesktopIDInAll(const std::wstring& deviceEntryID);
std::wstring FindJobDesktopID(const std::wstring& deviceEntryID);
FILETIME FindMailModificationTime(const std::wstring& deviceEntryID);
std::wstring FindAddrDesktopID(LONG oid);
std::wstring FindTaskDesktopID(LONG oid);
std::wstring FindCalendarDesktopID(LONG oid);

// Match the kind's item list against its records: unchanged items leave the list, matched records
// leave the unmatched list. FALSE when the kind's array does not exist.
BOOL CompareMailIDs(int folderIndex);
BOOL CompareJobIDs();
BOOL CompareAddrIDs();
BOOL CompareTaskIDs();
BOOL CompareCalendarIDs();
