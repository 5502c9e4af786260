// The archive configuration: five groups ("Mail", "Jobs", "Addresses", "Tasks", "Dates"), each an
// ordered list of the server archives the user has configured, stored in the registry below
// HKCU "Software\Zarvo\Orlenta Quillet\Settings\<group>\Archive<n>". During a run every entry also
// carries the run's data: the items read from its server archive, the items the device sent for it,
// and the ID records that tie the two together.
#pragma once
#include "afx.h"

#include <vector>

#include "identries.h"

// How an archive entry synchronises, as its settings keep it.
enum SyncKind : int {
    SyncBothWays = 1,
    SyncDeviceToServer = 2,  // only the device's changes go to the server
    SyncServerToDevice = 3,  // only the server's changes go to the device
};

// The configuration of one server archive and its three ID lists; the settings dialogs use it alone
// for their working copies.
class ArchiveEntryBase {
public:
    ArchiveEntryBase();
    virtual ~ArchiveEntryBase();  // destroys the records of the three ID lists
    ArchiveEntryBase(const ArchiveEntryBase&) = delete;
    ArchiveEntryBase& operator=(const ArchiveEntryBase&) = delete;

    CString GetName() const { return m_name; }
    CString GetPath() const { return m_path; }
    void SetName(const CString& name);  // without its "#" markers
    void SetPath(const CString& path) { m_path = path; }

    // Destroy every record of the list and empty it.
    void ClearIDList();
    void ClearRemovedIDList();
    void ClearDeviceDeleteList();
    // Takes the record (compared by identity) out of IDList without destroying it.
    void RemoveIDEntry(IDEntry* record);

    IDEntry* FindIDByServerID(const CString& serverID) const;
    LONG FindNumberByServerID(const CString& serverID) const;
    void RemoveIDByNumber(LONG deviceNumber);
    void RemoveIDByEntryID(const CString& deviceEntryID);
    void MoveIDToRemovedList(const CString& serverID);

    // The receive thread and the read-out thread both add ID records to one entry while the device's
    // items come in, so every ID-list operation holds this lock. Code that walks the lists itself
    // while another thread may still add to them holds it too (IDListGuard).
    void LockIDLists() const { EnterCriticalSection(&m_idListLock); }
    void UnlockIDLists() const { LeaveCriticalSection(&m_idListLock); }

    int SyncType = SyncBothWays;    // a SyncKind
    bool IsActive = true;
    bool Skipped = false;           // set by the compare phase when the user skips the archive; never stored
    bool IsDefault = false;         // takes the items that name no configured archive
    bool IsNoDelete = false;        // the settings dialogs refuse to remove the entry
    bool IncludeSubArchives = false;
    bool NoDeleteOnSlave = false;   // one-way entries: deletions on the source side stay there
    bool WaitFlag = false;          // "Jobs": jobs from the device are submitted on hold
    int ArchiveType = 0;            // "Mail": 1 inbox, 2 sent items, 3 deleted items; else 0

    // Lists of IDEntry*, owned by the entry.
    IDRecordList IDList;
    IDRecordList RemovedIDList;     // mail records that left the entry in this run
    IDRecordList DeviceDeleteList;  // deletions from the device for a SyncType 3 entry

private:
    CString m_name;
    CString m_path;                 // the archive ID, the entry's key within its group
    mutable CRITICAL_SECTION m_idListLock;
};

class IDListGuard {
public:
    explicit IDListGuard(const ArchiveEntryBase& entry) : m_entry(entry) { m_entry.LockIDLists(); }
    ~IDListGuard() { m_entry.UnlockIDLists(); }
    IDListGuard(const IDListGuard&) = delete;
    IDListGuard& operator=(const IDListGuard&) = delete;

private:
    const ArchiveEntryBase& m_entry;
};

// A configured archive with its run's items: CMailMessage in "Mail" and "Jobs", CSyncAddressRecord
// in "Addresses", CSyncTaskRecord in "Tasks", CSyncCalendarRecord in "Dates", each held as CObject*.
class ArchiveEntry : public ArchiveEntryBase {
public:
    ArchiveEntry() = default;
    ~ArchiveEntry() override;  // destroys the records of both item lists

    CObject* GetServerItem(INT_PTR index) const;   // null past the end
    CObject* GetDeviceItem(INT_PTR index) const;
    // Takes ownership; index -1 appends, any other inserts before that position.
    void AddServerItem(CObject* record, INT_PTR index = -1);
    void AddDeviceItem(CObject* record, INT_PTR index = -1);
    // Takes the record out of the list without destroying it.
    void RemoveServerItem(INT_PTR index);
    void RemoveDeviceItem(INT_PTR index);

    // Server items that are not deletion markers.
    INT_PTR CountNotDeletedMail() const;
    INT_PTR CountNotDeletedAddr() const;
    INT_PTR CountNotDeletedTask() const;
    INT_PTR CountNotDeletedDate() const;

    CPtrArray ServerItems;
    CPtrArray DeviceItems;

    // The server items the read-out found, in the archive's order, by server ID and entry number: the
    // write-back finds the items it writes through them instead of walking the archive again.
    // ServerEntriesRead is set only when the read-out walked the whole archive.
    struct ServerEntry {
        CString ServerID;
        LONG Number;
    };
    std::vector<ServerEntry> ServerEntries;
    bool ServerEntriesRead = false;
};

class ArchiveGroup {
public:
    ArchiveGroup() = default;
    ~ArchiveGroup() { RemoveAll(); }
    ArchiveGroup(const ArchiveGroup&) = delete;
    ArchiveGroup& operator=(const ArchiveGroup&) = delete;

    INT_PTR GetSize() const { return m_entries.GetSize(); }
    ArchiveEntry* GetAt(INT_PTR index) const { return static_cast<ArchiveEntry*>(m_entries.GetAt(index)); }
    ArchiveEntry* operator[](INT_PTR index) const { return GetAt(index); }
    // Takes ownership and appends without looking at the path.
    INT_PTR Add(ArchiveEntry* entry) { return m_entries.Add(entry); }
    // Takes the entry out without destroying it; the caller destroys or keeps it.
    void RemoveAt(INT_PTR index) { m_entries.RemoveAt(index); }

    // Destroys every entry and switches the group and all types on again.
    void RemoveAll();
    // Index of the first entry with the same Path (case-sensitive), or -1.
    INT_PTR FindByPath(const ArchiveEntry& entry) const;
    // Appends and takes ownership when no entry has its Path; otherwise false, and the entry stays
    // the caller's.
    bool AddUnique(ArchiveEntry* entry);

    bool IsGroupActive = true;
    bool IsTypeActive[4] = {true, true, true, true};  // by ArchiveType

private:
    CPtrArray m_entries;  // of ArchiveEntry*, owned
};

// The program's five groups, named after their registry keys. They live in a namespace of their own
// because the object library's header declares an interface named Addresses: a file that includes
// knapi32.h includes it first and names this group ArchiveGroups::Addresses (and the interface
// ::Addresses); everywhere else the plain names work.
namespace ArchiveGroups {
extern ArchiveGroup &Addresses, &Tasks, &Dates, &Mail, &Jobs;
}
using namespace ArchiveGroups;

// Each loads a group only while it is empty, and always returns true: a key that cannot be read or
// written is no error the user could act on.
bool LoadArchiveSettings();
bool SaveArchiveSettings();
bool LoadArchiveGroup(ArchiveGroup& group, const char* name);
bool SaveArchiveGroup(const ArchiveGroup& group, const char* name);

ArchiveEntry* GetDefaultArchive(const ArchiveGroup& group);
ArchiveEntry* GetDefaultArchiveOfType(const ArchiveGroup& group, int archiveType);
ArchiveEntry* FindTrashArchive(const ArchiveGroup& group);
bool IsArchiveTypeActive(const ArchiveGroup& group, int archiveType);

// The number of server items that the send-back will transfer.
INT_PTR CountEmailItemsToSend(const ArchiveGroup& group);
INT_PTR CountAddrItemsToSend(const ArchiveGroup& group);
INT_PTR CountTaskItemsToSend(const ArchiveGroup& group);
INT_PTR CountDateItemsToSend(const ArchiveGroup& group);

// Destroys every record of an item list through its virtual destructor and empties the list.
void DeleteAllItems(CPtrArray& items);

// Makes `to` a deep copy of `from`: emptied first, then the group's flags and, for every entry in
// order, a new entry with all its settings, its ID records and copies of its item records, which are
// of the group's kind (CMailMessage, CSyncAddressRecord, CSyncTaskRecord or CSyncCalendarRecord).
template <class Record>
void CopyArchiveGroup(const ArchiveGroup& from, ArchiveGroup& to);

// The display name without its "#<digits>#" markers: Inbox#12# becomes Inbox, Sent/#5#Old Sent/Old.
CString StripArchiveTags(const CString& name);
