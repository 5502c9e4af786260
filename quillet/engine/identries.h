// ID records: what the last synchronisation knows about which server item and which device item are
// the same item, with what is needed to see later whether either side changed. The records of an
// archive entry live in its ID lists; the ID files carry them from run to run.
//
// A server ID is an item's path below the server's archive root, after "kerno\archive", in lower
// case; its folder part (up to the last backslash) names the archive that holds the item.
#pragma once
#include "afx.h"

class ArchiveEntryBase;
class ArchiveGroup;
class CMailMessage;
class CSyncAddressRecord;
class CSyncTaskRecord;
class CSyncCalendarRecord;

struct IDEntry {
    LONG DeviceNumber = 0;          // a contact's, task's or appointment's number on the device
    CString DeviceEntryID;          // a mail's or job's entry ID on the device
    CString ServerID;
    DWORD Checksum = 0;             // CRC-32 of the content as last transferred; 0 = none
    bool NoDeviceCopy = false;      // the device answered a transfer with an empty ID
    FILETIME Time1 = {0, 0};        // mails and jobs: the server item's time as of the last run
    FILETIME Time2 = {0, 0};        // mails and jobs: the time stamp the device returned for its copy
    bool KeyKind = false;           // true: identified by DeviceNumber; false: by DeviceEntryID

    // A mail or job record; the server ID is lower-cased.
    void Set(const CString& deviceEntryID, const CString& serverID, DWORD checksum, bool noDeviceCopy);
    void SetWithTimes(const CString& deviceEntryID, const CString& serverID, DWORD checksum, DWORD time1Low,
                      DWORD time1High, DWORD time2Low, DWORD time2High, bool noDeviceCopy);
    // After a failed run only records that still tie both sides together are kept.
    bool IsSavable() const;
};

// Lookups on an entry's IDList; the first match wins. Every one of these takes the entry's ID-list
// lock, so they may run while another thread appends to the same entry.
CString FindServerIDByDeviceID(const ArchiveEntryBase& entry, const CString& deviceEntryID);
CString FindServerIDByNumber(const ArchiveEntryBase& entry, LONG deviceNumber);
CString FindDeviceIDByServerID(const ArchiveEntryBase& entry, const CString& serverID);
DWORD GetStoredChecksum(const ArchiveEntryBase& entry, const CString& serverID);
void RemoveIDByServerID(ArchiveEntryBase& entry, const CString& serverID);

// Updates the matching record or appends a new one (contacts, tasks, appointments). True when a
// record was added.
bool UpdateIDRecord(ArchiveEntryBase& entry, const CString& serverID, LONG deviceNumber, DWORD checksum,
                    bool hasChecksum, bool noDeviceCopy);
// The same for mails; the times are set when given, and the record's old Time1 goes to
// `previousTime1` when that is given. Null for a device entry ID that marks a deletion request.
IDEntry* UpdateMailIDRecord(ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID,
                            DWORD checksum, bool hasChecksum, const FILETIME* time1, const FILETIME* time2,
                            FILETIME* previousTime1, bool noDeviceCopy);
IDEntry* UpdateJobIDRecord(ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID);

// Across the entries of the "Mail" group: the records that left their entry in this run.
CString FindMailDeviceIDInAll(const CString& serverID);
CString FindMailServerIDInAll(const CString& deviceEntryID);

// Appends the record to the first active entry of the group whose archive holds its server ID. False
// leaves the record to the caller.
bool AddIDToMatchingEntry(ArchiveGroup& group, IDEntry* record);

// ID records for items that the device sent for a one-way entry from the server to the device; a
// deletion goes to the entry's DeviceDeleteList, anything else to its IDList.
void AddReceivedMailID(const CMailMessage& mail, ArchiveEntryBase& entry, bool deleted);
void AddReceivedAddrID(const CSyncAddressRecord& contact, ArchiveEntryBase& entry, bool deleted);
void AddReceivedItemID(const CSyncTaskRecord& task, ArchiveEntryBase& entry, bool deleted);
void AddReceivedItemID(const CSyncCalendarRecord& appointment, ArchiveEntryBase& entry, bool deleted);

// Server IDs.
CString RelativeArchivePath(const CString& path);     // lower-cased, after "kerno\archive"
CString RelativeArchiveFolder(const CString& path);   // that, up to its last backslash
CString ServerIDFolder(const CString& serverID);      // lower-cased, up to its last backslash
bool IsServerIDInArchive(const CString& serverID, const CString& archiveID);

// Counters of the mail read-out, by key (keys are cut to 255 characters). The table lives until the
// process ends; until it is created, lookups give -1 and additions are dropped. Used by the read-out
// thread alone.
void CreateKeyCounterTable();
void AddKeyCounter(const CString& key, LONG value);
LONG FindKeyCounter(const CString& key);
void SetKeyCounter(const CString& key, LONG value);
