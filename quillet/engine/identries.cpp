#include "identries.h"

#include <vector>

#include "archiveconfig.h"
#include "mailmessage.h"
#include "runstate.h"
#include "syncrecords.h"

namespace {

const char kArchiveRoot[] = "kerno\\archive";
// A device entry ID that holds this is the answer to a deletion request, not an item.
const char kDeleteMarker[] = "delete Mail";

CString Lower(CString text)
{
    text.MakeLower();
    return text;
}

// The given text is not empty and equals the stored one, also with its own first character dropped
// (server IDs come with and without their leading backslash).
bool MatchesTrimmingGiven(const CString& stored, const CString& given)
{
    if (given.IsEmpty()) return false;
    return stored.CompareNoCase(given) == 0 || stored.CompareNoCase(given.Mid(1)) == 0;
}

// The same, with the stored text's first character dropped.
bool MatchesTrimmingStored(const CString& stored, const CString& given)
{
    if (stored.IsEmpty()) return false;
    return given.CompareNoCase(stored) == 0 || given.CompareNoCase(stored.Mid(1)) == 0;
}

IDEntry* RecordAt(const CPtrArray& list, INT_PTR index) { return static_cast<IDEntry*>(list.GetAt(index)); }

template <class Match>
IDEntry* FindFirst(const CPtrArray& list, Match match)
{
    for (INT_PTR i = 0; i < list.GetSize(); i++) {
        if (match(*RecordAt(list, i))) return RecordAt(list, i);
    }
    return nullptr;
}

template <class Match>
void RemoveFirst(CPtrArray& list, Match match)
{
    for (INT_PTR i = 0; i < list.GetSize(); i++) {
        if (match(*RecordAt(list, i))) {
            delete RecordAt(list, i);
            list.RemoveAt(i);
            return;
        }
    }
}

// Contacts, tasks and appointments that the device sent for a one-way entry.
void AddReceivedNumberID(LONG deviceNumber, const CString& itemServerID, ArchiveEntryBase& entry, bool deleted)
{
    IDEntry* record = new IDEntry;
    record->KeyKind = true;
    record->DeviceNumber = deviceNumber;
    record->ServerID =
        Lower(!itemServerID.IsEmpty() ? itemServerID : RelativeArchivePath(entry.GetPath() + "\\"));
    IDListGuard guard(entry);
    (deleted ? entry.DeviceDeleteList : entry.IDList).Add(record);
}

} // namespace

// IDEntry

void IDEntry::Set(const CString& deviceEntryID, const CString& serverID, DWORD checksum, bool noDeviceCopy)
{
    KeyKind = false;
    DeviceEntryID = deviceEntryID;
    ServerID = Lower(serverID);
    Checksum = checksum;
    NoDeviceCopy = noDeviceCopy;
}

void IDEntry::SetWithTimes(const CString& deviceEntryID, const CString& serverID, DWORD checksum, DWORD time1Low,
                           DWORD time1High, DWORD time2Low, DWORD time2High, bool noDeviceCopy)
{
    Set(deviceEntryID, serverID, checksum, noDeviceCopy);
    Time1.dwLowDateTime = time1Low;
    Time1.dwHighDateTime = time1High;
    Time2.dwLowDateTime = time2Low;
    Time2.dwHighDateTime = time2High;
}

bool IDEntry::IsSavable() const
{
    if (!ErrorFlag) return true;
    const bool keyed = KeyKind ? DeviceNumber != 0 : !DeviceEntryID.IsEmpty();
    return keyed && !ServerID.IsEmpty();
}

// Lookups and updates on one entry

CString FindServerIDByDeviceID(const ArchiveEntryBase& entry, const CString& deviceEntryID)
{
    IDListGuard guard(entry);
    const IDEntry* record = FindFirst(
        entry.IDList, [&](const IDEntry& r) { return !r.KeyKind && r.DeviceEntryID == deviceEntryID; });
    return record ? record->ServerID : CString();
}

CString FindServerIDByNumber(const ArchiveEntryBase& entry, LONG deviceNumber)
{
    if (deviceNumber == 0) return CString();
    IDListGuard guard(entry);
    const IDEntry* record =
        FindFirst(entry.IDList, [&](const IDEntry& r) { return r.KeyKind && r.DeviceNumber == deviceNumber; });
    return record ? record->ServerID : CString();
}

CString FindDeviceIDByServerID(const ArchiveEntryBase& entry, const CString& serverID)
{
    const IDEntry* record = entry.FindIDByServerID(serverID);
    return record ? record->DeviceEntryID : CString();
}

IDEntry* ArchiveEntryBase::FindIDByServerID(const CString& serverID) const
{
    const CString wanted = Lower(serverID);
    IDListGuard guard(*this);
    return FindFirst(IDList, [&](const IDEntry& r) { return r.ServerID == wanted; });
}

LONG ArchiveEntryBase::FindNumberByServerID(const CString& serverID) const
{
    const IDEntry* record = FindIDByServerID(serverID);
    return record ? record->DeviceNumber : 0;
}

DWORD GetStoredChecksum(const ArchiveEntryBase& entry, const CString& serverID)
{
    IDListGuard guard(entry);
    const IDEntry* record =
        FindFirst(entry.IDList, [&](const IDEntry& r) { return MatchesTrimmingGiven(r.ServerID, serverID); });
    return record ? record->Checksum : 0;
}

void ArchiveEntryBase::RemoveIDByNumber(LONG deviceNumber)
{
    if (deviceNumber == 0) return;
    IDListGuard guard(*this);
    RemoveFirst(IDList, [&](const IDEntry& r) { return r.KeyKind && r.DeviceNumber == deviceNumber; });
}

void ArchiveEntryBase::RemoveIDByEntryID(const CString& deviceEntryID)
{
    IDListGuard guard(*this);
    RemoveFirst(IDList, [&](const IDEntry& r) { return !r.KeyKind && r.DeviceEntryID == deviceEntryID; });
}

void RemoveIDByServerID(ArchiveEntryBase& entry, const CString& serverID)
{
    IDListGuard guard(entry);
    RemoveFirst(entry.IDList, [&](const IDEntry& r) { return MatchesTrimmingStored(r.ServerID, serverID); });
}

void ArchiveEntryBase::MoveIDToRemovedList(const CString& serverID)
{
    IDListGuard guard(*this);
    IDEntry* record = FindIDByServerID(serverID);
    if (!record) return;
    RemovedIDList.Add(record);
    RemoveIDEntry(record);
}

bool UpdateIDRecord(ArchiveEntryBase& entry, const CString& serverID, LONG deviceNumber, DWORD checksum,
                    bool hasChecksum, bool noDeviceCopy)
{
    IDListGuard guard(entry);
    IDEntry* record = FindFirst(entry.IDList, [&](const IDEntry& r) {
        return MatchesTrimmingStored(r.ServerID, serverID) || (r.DeviceNumber != 0 && r.DeviceNumber == deviceNumber);
    });
    if (record) {
        if (deviceNumber != 0) record->DeviceNumber = deviceNumber;
        if (!serverID.IsEmpty()) record->ServerID = serverID;
        if (hasChecksum && checksum != 0) record->Checksum = checksum;
        record->NoDeviceCopy = noDeviceCopy;
        return false;
    }
    record = new IDEntry;
    record->KeyKind = true;
    record->DeviceNumber = deviceNumber;
    record->ServerID = Lower(serverID);
    record->Checksum = hasChecksum ? checksum : 0;
    record->NoDeviceCopy = noDeviceCopy;
    entry.IDList.Add(record);
    return true;
}

namespace {

IDEntry* FindMailRecord(const ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID)
{
    return FindFirst(entry.IDList, [&](const IDEntry& r) {
        return MatchesTrimmingStored(r.ServerID, serverID) || MatchesTrimmingStored(r.DeviceEntryID, deviceEntryID);
    });
}

} // namespace

IDEntry* UpdateMailIDRecord(ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID,
                            DWORD checksum, bool hasChecksum, const FILETIME* time1, const FILETIME* time2,
                            FILETIME* previousTime1, bool noDeviceCopy)
{
    if (deviceEntryID.Find(kDeleteMarker) >= 0) return nullptr;
    if (previousTime1) *previousTime1 = FILETIME{0, 0};
    IDListGuard guard(entry);
    IDEntry* record = FindMailRecord(entry, serverID, deviceEntryID);
    if (record) {
        if (!deviceEntryID.IsEmpty()) record->DeviceEntryID = deviceEntryID;
        if (!serverID.IsEmpty()) record->ServerID = serverID;
        if (previousTime1) *previousTime1 = record->Time1;
        if (hasChecksum && checksum != 0) record->Checksum = checksum;
    } else {
        record = new IDEntry;
        record->Set(deviceEntryID, serverID, hasChecksum ? checksum : 0, noDeviceCopy);
        entry.IDList.Add(record);
    }
    if (time1) record->Time1 = *time1;
    if (time2) record->Time2 = *time2;
    return record;
}

IDEntry* UpdateJobIDRecord(ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID)
{
    if (deviceEntryID.Find(kDeleteMarker) >= 0) return nullptr;
    IDListGuard guard(entry);
    IDEntry* record = FindMailRecord(entry, serverID, deviceEntryID);
    if (record) {
        if (!deviceEntryID.IsEmpty()) record->DeviceEntryID = deviceEntryID;
        if (!serverID.IsEmpty()) record->ServerID = serverID;
        return record;
    }
    record = new IDEntry;
    record->Set(deviceEntryID, serverID, 0, false);
    entry.IDList.Add(record);
    return record;
}

// Across entries

CString FindMailDeviceIDInAll(const CString& serverID)
{
    for (INT_PTR i = 0; i < Mail.GetSize(); i++) {
        const ArchiveEntry* entry = Mail.GetAt(i);
        IDListGuard guard(*entry);
        const IDEntry* record = FindFirst(
            entry->RemovedIDList, [&](const IDEntry& r) { return MatchesTrimmingGiven(r.ServerID, serverID); });
        if (record) return record->DeviceEntryID;
    }
    return CString();
}

CString FindMailServerIDInAll(const CString& deviceEntryID)
{
    for (INT_PTR i = 0; i < Mail.GetSize(); i++) {
        const ArchiveEntry* entry = Mail.GetAt(i);
        IDListGuard guard(*entry);
        const IDEntry* record = FindFirst(entry->RemovedIDList, [&](const IDEntry& r) {
            return MatchesTrimmingGiven(r.DeviceEntryID, deviceEntryID);
        });
        if (record) return record->ServerID;
    }
    return CString();
}

bool AddIDToMatchingEntry(ArchiveGroup& group, IDEntry* record)
{
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        if (!entry->IsActive || !IsServerIDInArchive(record->ServerID, entry->GetPath())) continue;
        IDListGuard guard(*entry);
        entry->IDList.Add(record);
        return true;
    }
    return false;
}

void AddReceivedMailID(const CMailMessage& mail, ArchiveEntryBase& entry, bool deleted)
{
    const CString serverID =
        !mail.ServerID.IsEmpty() ? mail.ServerID : RelativeArchivePath(entry.GetPath() + "\\");
    IDEntry* record = new IDEntry;
    record->Set(mail.DeviceEntryID, serverID, 0, false);
    IDListGuard guard(entry);
    (deleted ? entry.DeviceDeleteList : entry.IDList).Add(record);
}

void AddReceivedAddrID(const CSyncAddressRecord& contact, ArchiveEntryBase& entry, bool deleted)
{
    AddReceivedNumberID(contact.DeviceNumber, contact.ServerID, entry, deleted);
}

void AddReceivedItemID(const CSyncTaskRecord& task, ArchiveEntryBase& entry, bool deleted)
{
    AddReceivedNumberID(task.DeviceNumber, task.ServerID, entry, deleted);
}

void AddReceivedItemID(const CSyncCalendarRecord& appointment, ArchiveEntryBase& entry, bool deleted)
{
    AddReceivedNumberID(appointment.DeviceNumber, appointment.ServerID, entry, deleted);
}

// Server IDs

CString RelativeArchivePath(const CString& path)
{
    // Callers pass paths below the archive root; any other text comes back whole, lower-cased.
    const CString lower = Lower(path);
    const int at = lower.Find(kArchiveRoot);
    if (at < 0) return lower;
    return lower.Mid(at + static_cast<int>(sizeof kArchiveRoot - 1));
}

CString RelativeArchiveFolder(const CString& path)
{
    const CString relative = RelativeArchivePath(path);
    const int slash = relative.ReverseFind('\\');
    return slash < 0 ? CString() : relative.Left(slash);
}

CString ServerIDFolder(const CString& serverID)
{
    const CString lower = Lower(serverID);
    const int slash = lower.ReverseFind('\\');
    return slash < 0 ? CString() : lower.Left(slash);
}

bool IsServerIDInArchive(const CString& serverID, const CString& archiveID)
{
    const int slash = serverID.ReverseFind('\\');
    if (slash < 0) return false;
    const CString folder = serverID.Left(slash);
    if (folder == archiveID) return true;
    CString archive = Lower(archiveID);
    const int at = archive.Find(kArchiveRoot);
    if (at >= 0) archive = archive.Mid(at + static_cast<int>(sizeof kArchiveRoot - 1));
    return Lower(folder) == archive;
}

// Key counters

namespace {

struct KeyCounter {
    CString Key;
    LONG Value;
};

// Made on first use by the mail read-out and kept until the process ends.
std::vector<KeyCounter>* KeyCounterTable = nullptr;

const int kMaxKeyLength = 255;

CString CounterKey(const CString& key) { return key.Left(kMaxKeyLength); }

KeyCounter* FindCounter(const CString& key)
{
    if (!KeyCounterTable) return nullptr;
    const CString wanted = CounterKey(key);
    for (KeyCounter& counter : *KeyCounterTable) {
        if (MatchesTrimmingStored(counter.Key, wanted)) return &counter;
    }
    return nullptr;
}

} // namespace

void CreateKeyCounterTable()
{
    if (!KeyCounterTable) KeyCounterTable = new std::vector<KeyCounter>;
}

void AddKeyCounter(const CString& key, LONG value)
{
    if (KeyCounterTable) KeyCounterTable->push_back(KeyCounter{CounterKey(key), value});
}

LONG FindKeyCounter(const CString& key)
{
    const KeyCounter* counter = FindCounter(key);
    return counter ? counter->Value : -1;
}

void SetKeyCounter(const CString& key, LONG value)
{
    KeyCounter* counter = FindCounter(key);
    if (counter) counter->Value = value;
}
