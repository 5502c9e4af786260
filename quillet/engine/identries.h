// ID records: what the last synchronisation knows about which server item and which device item are
// the same item, with what is needed to see later whether either side changed. The records of an
// archive entry live in its ID lists; the ID files carry them from run to run.
//
// A server ID is an item's path below the server's archive root, in lower case; its folder part (up to
// the last backslash) names the archive that holds the item.
#pragma once
#include "afx.h"

#include <atomic>
#include <vector>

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
    bool IsSavable(bool runFailed) const;
};

// A list of ID records (IDEntry*, owned by whoever holds the list) with an index of its keys, so that
// a lookup costs the same whether the list holds ten records or ten thousand. The index follows the
// list's own changes (every mutator counts as one) and is rebuilt on the next lookup after a change
// it did not see. The operations below keep it up to date themselves; code that changes the
// ServerID, DeviceEntryID or DeviceNumber of a record already in the list calls Invalidate.
class IDListIndex;
class IDRecordList : public CPtrArray {
public:
    IDRecordList();
    ~IDRecordList() override;
    IDRecordList(const IDRecordList&) = delete;
    IDRecordList& operator=(const IDRecordList&) = delete;

    INT_PTR Add(void* element) { ++m_version; return CPtrArray::Add(element); }
    void RemoveAt(INT_PTR index, INT_PTR count = 1) { ++m_version; CPtrArray::RemoveAt(index, count); }
    void InsertAt(INT_PTR index, void* element, INT_PTR count = 1) { ++m_version; CPtrArray::InsertAt(index, element, count); }
    void SetAt(INT_PTR index, void* element) { ++m_version; CPtrArray::SetAt(index, element); }
    void SetAtGrow(INT_PTR index, void* element) { ++m_version; CPtrArray::SetAtGrow(index, element); }
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1) { ++m_version; CPtrArray::SetSize(newSize, growBy); }
    void RemoveAll() { ++m_version; CPtrArray::RemoveAll(); }
    void*& ElementAt(INT_PTR index) { ++m_version; return CPtrArray::ElementAt(index); }
    void*& operator[](INT_PTR index) { return ElementAt(index); }
    void* operator[](INT_PTR index) const { return GetAt(index); }

    void Invalidate() { ++m_version; }
    unsigned long long Version() const { return m_version; }
    // The index, brought up to date with the list first. Used by the operations in identries.cpp.
    IDListIndex& Index() const;

private:
    unsigned long long m_version = 0;
    mutable IDListIndex* m_index = nullptr;
};

// Work done by ID-list lookups and the compare phase: records filed into or examined in an index
// and item pairs looked at. It grows with the number of items a run handles, and a test reads it to
// see that doubling the items doubles the work, not quadruples it.
extern std::atomic<long long> IDLookupWork;

// Lookups on an entry's IDList; the first match wins. An empty device entry ID, an empty server ID
// and device number 0 name no item and match nothing. Every one of these takes the entry's ID-list
// lock, so they may run while another thread appends to the same entry.
CString FindServerIDByDeviceID(const ArchiveEntryBase& entry, const CString& deviceEntryID);
bool HasMailIDRecord(const ArchiveEntryBase& entry, const CString& deviceEntryID);
CString FindServerIDByNumber(const ArchiveEntryBase& entry, LONG deviceNumber);
CString FindDeviceIDByServerID(const ArchiveEntryBase& entry, const CString& serverID);
DWORD GetStoredChecksum(const ArchiveEntryBase& entry, const CString& serverID);
void RemoveIDByServerID(ArchiveEntryBase& entry, const CString& serverID);

// Takes the record out of the list without destroying it; false when the list does not hold it.
bool TakeIDRecord(IDRecordList& list, IDEntry* record);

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

// Across the entries of the run's "Mail" group: the records that left their entry in this run.
CString FindMailDeviceIDInAll(const ArchiveGroup& mail, const CString& serverID);
CString FindMailServerIDInAll(const ArchiveGroup& mail, const CString& deviceEntryID);

// Appends the record to the first active entry of the group whose archive holds its server ID. False
// leaves the record to the caller.
bool AddIDToMatchingEntry(ArchiveGroup& group, IDEntry* record);

// ID records for items that the device sent for a one-way entry from the server to the device; a
// deletion goes to the entry's DeviceDeleteList, anything else to its IDList.
void AddReceivedMailID(const CMailMessage& mail, ArchiveEntryBase& entry, bool deleted);
void AddReceivedAddrID(const CSyncAddressRecord& contact, ArchiveEntryBase& entry, bool deleted);
void AddReceivedItemID(const CSyncTaskRecord& task, ArchiveEntryBase& entry, bool deleted);
void AddReceivedItemID(const CSyncCalendarRecord& appointment, ArchiveEntryBase& entry, bool deleted);

// Server IDs are paths below the server's archive root, lower-cased, so that a pair keeps its ID
// wherever the server's share lives. The root is the one the run's account names (given at logon
// with the names of the folders directly below it); a path that does not lie below it is cut after
// "kerno\archive", the root's folder on the server's own machine.
void SetServerArchiveRoot(const CString& root, const std::vector<CString>& topFolders);
CString RelativeArchivePath(const CString& path);
// A server ID as an ID file, the journal or the device holds it, in today's form: an absolute path,
// as IDs were stored before they were relative to the archive root, becomes the path below the root.
CString StoredServerID(const CString& serverID);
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
