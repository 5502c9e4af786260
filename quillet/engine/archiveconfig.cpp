/*
 * Keeps the archive configuration: the entry and group classes, their loading from and saving to
 * the registry under HKCU, and the lookups and counts that the synchronisation run makes on a
 * group. A RegistryKey wrapper reads and writes the values; each group lives in its own key, and
 * its entries live in numbered subkeys "Archive1", "Archive2", and so on. LoadArchiveGroup fills
 * only an empty group and stops at the first missing number. SaveArchiveGroup deletes the group's
 * tree and writes it again, so the numbering stays without gaps. The ID lists are guarded by each
 * entry's lock, while the item lists and the group itself take no lock.
 */
#include "archiveconfig.h"

#include "mailmessage.h"
#include "settings.h"
#include "syncrecords.h"

namespace {

// Takes no lock itself: the Clear methods hold IDListGuard around it, and the destructor calls it
// when no other thread may reach the entry.
void DestroyIDEntries(IDRecordList& list)
{
    for (INT_PTR i = 0; i < list.GetSize(); i++) delete static_cast<IDEntry*>(list.GetAt(i));
    list.RemoveAll();
}

// Accepts only the ASCII digits, so no other byte, including one above 127, ever counts as part of
// a marker.
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Owns one HKEY below HKEY_CURRENT_USER. When opening fails, the key stays null and tests false;
// callers check it before reading or writing.
class RegistryKey {
public:
    // Opens for reading, or with `create` creates for writing.
    RegistryKey(const CString& name, bool create)
    {
        // A created key gets only KEY_SET_VALUE and an opened one only KEY_QUERY_VALUE, so one
        // object either reads or writes, never both.
        LONG result = create ? RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                               &m_key, nullptr)
                             : RegOpenKeyExA(HKEY_CURRENT_USER, name, 0, KEY_QUERY_VALUE, &m_key);
        // Setting the key to null on failure lets the destructor skip RegCloseKey and makes
        // operator bool report the failure.
        if (result != ERROR_SUCCESS) m_key = nullptr;
    }
    ~RegistryKey()
    {
        if (m_key) RegCloseKey(m_key);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    explicit operator bool() const { return m_key != nullptr; }

    // Up to four bytes of any type; a missing or longer value is not read.
    bool ReadNumber(const char* name, DWORD& value) const
    {
        // Because data starts at 0, a value shorter than four bytes leaves the upper bytes zero: a
        // one-byte value 0x01 reads as 1. A longer value fails with ERROR_MORE_DATA, and `value`
        // stays untouched.
        DWORD data = 0, size = sizeof data;
        if (RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
            return false;
        value = data;
        return true;
    }

    // The text up to its first NUL, through a 256-byte buffer: a longer value is not read. Texts are
    // stored without a terminating zero, so the extra byte keeps a full buffer terminated.
    bool ReadText(const char* name, CString& text) const
    {
        char buffer[257] = {};
        DWORD size = 256;
        if (RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return false;
        text = buffer;
        return true;
    }

    void WriteNumber(const char* name, DWORD value) const
    {
        // The result is not checked; the loader falls back to an entry's defaults for any value it
        // cannot read.
        RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    // Stored as 0 or 1; the loader tests only for zero or non-zero.
    void WriteFlag(const char* name, bool value) const { WriteNumber(name, value ? 1 : 0); }
    // Without a terminating zero, as the stored configuration has always been written.
    void WriteText(const char* name, const CString& text) const
    {
        RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                       static_cast<DWORD>(text.GetLength()));
    }

private:
    HKEY m_key = nullptr;
};

CString GroupKeyName(const char* name) { return CString(SettingsKey) + "\\" + name; }

// For the name "Mail" and the number 3 this gives the group key followed by "\Mail\Archive3".
// Numbers start at 1 in both the loader and the saver.
CString EntryKeyName(const char* name, int number)
{
    CString key;
    key.Format("%s\\Archive%d", GroupKeyName(name).GetString(), number);
    return key;
}

// Every pointer must really be a Record, because it is cast without a check; the count is the
// number of records whose Deleted is 0.
template <class Record>
INT_PTR CountNotDeleted(const CPtrArray& items)
{
    INT_PTR count = 0;
    for (INT_PTR i = 0; i < items.GetSize(); i++) {
        if (static_cast<const Record*>(static_cast<CObject*>(items.GetAt(i)))->Deleted == 0) count++;
    }
    return count;
}

// Only entries that send server items to the device, that is SyncType 1 or 3, and that are not
// Skipped count. Example: a SyncType 3 entry with NoDeleteOnSlave and 5 server items, 2 of them
// Deleted, adds 3; the same entry with SyncType 1 adds 5; a SyncType 2 entry adds 0.
template <INT_PTR (ArchiveEntry::*CountNotDeletedItems)() const>
INT_PTR CountItemsToSend(const ArchiveGroup& group)
{
    INT_PTR total = 0;
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        const ArchiveEntry* entry = group.GetAt(i);
        if ((entry->SyncType != SyncBothWays && entry->SyncType != SyncServerToDevice) || entry->Skipped) continue;
        if (entry->SyncType == SyncServerToDevice && entry->NoDeleteOnSlave)
            total += (entry->*CountNotDeletedItems)();
        else
            total += entry->ServerItems.GetSize();
    }
    return total;
}

} // namespace

// ArchiveEntryBase

ArchiveEntryBase::ArchiveEntryBase() { InitializeCriticalSection(&m_idListLock); }

ArchiveEntryBase::~ArchiveEntryBase()
{
    // No guard is taken here: the lock is deleted right after, so no other thread may still use
    // the entry.
    DestroyIDEntries(IDList);
    DestroyIDEntries(RemovedIDList);
    DestroyIDEntries(DeviceDeleteList);
    DeleteCriticalSection(&m_idListLock);
}

void ArchiveEntryBase::SetName(const CString& name) { m_name = StripArchiveTags(name); }

void ArchiveEntryBase::ClearIDList()
{
    IDListGuard guard(*this);
    DestroyIDEntries(IDList);
}

void ArchiveEntryBase::ClearRemovedIDList()
{
    IDListGuard guard(*this);
    DestroyIDEntries(RemovedIDList);
}

void ArchiveEntryBase::ClearDeviceDeleteList()
{
    IDListGuard guard(*this);
    DestroyIDEntries(DeviceDeleteList);
}

void ArchiveEntryBase::RemoveIDEntry(IDEntry* record)
{
    IDListGuard guard(*this);
    TakeIDRecord(IDList, record);
}

// ArchiveEntry

ArchiveEntry::~ArchiveEntry()
{
    // This runs before the base destructor, so the item records go first and the ID records after
    // them.
    DeleteAllItems(ServerItems);
    DeleteAllItems(DeviceItems);
}

namespace {

// Any index outside the list, negative ones included, gives null.
CObject* ItemAt(const CPtrArray& items, INT_PTR index)
{
    if (index < 0 || index >= items.GetSize()) return nullptr;
    return static_cast<CObject*>(items.GetAt(index));
}

// Any index that is out of range appends, not only -1. With 3 items, index 7 and index 3 both
// append at position 3, while index 1 inserts before the old second item.
void InsertItem(CPtrArray& items, CObject* record, INT_PTR index)
{
    if (index < 0 || index >= items.GetSize())
        items.Add(record);
    else
        items.InsertAt(index, record);
}

// An out-of-range index is ignored. The pointer is not deleted, so the caller must keep or destroy
// the record.
void TakeItem(CPtrArray& items, INT_PTR index)
{
    if (index >= 0 && index < items.GetSize()) items.RemoveAt(index);
}

} // namespace

CObject* ArchiveEntry::GetServerItem(INT_PTR index) const { return ItemAt(ServerItems, index); }
CObject* ArchiveEntry::GetDeviceItem(INT_PTR index) const { return ItemAt(DeviceItems, index); }
void ArchiveEntry::AddServerItem(CObject* record, INT_PTR index) { InsertItem(ServerItems, record, index); }
void ArchiveEntry::AddDeviceItem(CObject* record, INT_PTR index) { InsertItem(DeviceItems, record, index); }
void ArchiveEntry::RemoveServerItem(INT_PTR index) { TakeItem(ServerItems, index); }
void ArchiveEntry::RemoveDeviceItem(INT_PTR index) { TakeItem(DeviceItems, index); }

// All four counters look at ServerItems only; device items never count.
INT_PTR ArchiveEntry::CountNotDeletedMail() const { return CountNotDeleted<CMailMessage>(ServerItems); }
INT_PTR ArchiveEntry::CountNotDeletedAddr() const { return CountNotDeleted<CSyncAddressRecord>(ServerItems); }
INT_PTR ArchiveEntry::CountNotDeletedTask() const { return CountNotDeleted<CSyncTaskRecord>(ServerItems); }
INT_PTR ArchiveEntry::CountNotDeletedDate() const { return CountNotDeleted<CSyncCalendarRecord>(ServerItems); }

// ArchiveGroup

void ArchiveGroup::RemoveAll()
{
    // Each entry's destructor frees its item records and ID records. The flags are then reset, so
    // an emptied group counts as fully active until it is loaded again.
    for (INT_PTR i = 0; i < m_entries.GetSize(); i++) delete static_cast<ArchiveEntry*>(m_entries.GetAt(i));
    m_entries.RemoveAll();
    IsGroupActive = true;
    for (bool& active : IsTypeActive) active = true;
}

INT_PTR ArchiveGroup::FindByPath(const ArchiveEntry& entry) const
{
    const CString path = entry.GetPath();
    // A linear scan comparing CString values, so "Inbox" and "inbox" are different paths.
    for (INT_PTR i = 0; i < m_entries.GetSize(); i++) {
        if (GetAt(i)->GetPath() == path) return i;
    }
    return -1;
}

bool ArchiveGroup::AddUnique(ArchiveEntry* entry)
{
    // The first entry with a path wins; the loader deletes any later duplicate it is refused.
    if (FindByPath(*entry) >= 0) return false;
    m_entries.Add(entry);
    return true;
}

// Loading and saving

bool LoadArchiveSettings()
{
    // The groups are independent of one another; each name is the registry subkey that its group
    // is read from.
    LoadArchiveGroup(Mail, "Mail");
    LoadArchiveGroup(Jobs, "Jobs");
    LoadArchiveGroup(Addresses, "Addresses");
    LoadArchiveGroup(Tasks, "Tasks");
    LoadArchiveGroup(Dates, "Dates");
    return true;
}

bool SaveArchiveSettings()
{
    SaveArchiveGroup(Mail, "Mail");
    SaveArchiveGroup(Jobs, "Jobs");
    SaveArchiveGroup(Addresses, "Addresses");
    SaveArchiveGroup(Tasks, "Tasks");
    SaveArchiveGroup(Dates, "Dates");
    return true;
}

bool LoadArchiveGroup(ArchiveGroup& group, const char* name)
{
    // A group that already holds entries keeps them and its flags: the run may have added default
    // archives to it.
    if (group.GetSize() > 0) return true;

    // Only a stored 0 switches a flag off, so a missing key or value leaves the group and its
    // types active.
    group.IsGroupActive = true;
    {
        RegistryKey key(GroupKeyName(name), false);
        if (key) {
            DWORD value;
            if (key.ReadNumber("IsGroupActive", value) && value == 0) group.IsGroupActive = false;
            // The values IsTypeActive1 to IsTypeActive4 map to IsTypeActive[0] to [3], which are
            // indexed by ArchiveType.
            for (int n = 1; n <= 4; n++) {
                char valueName[32];
                snprintf(valueName, sizeof valueName, "IsTypeActive%d", n);
                if (key.ReadNumber(valueName, value) && value == 0) group.IsTypeActive[n - 1] = false;
            }
        }
    }

    // The entries are numbered without gaps; the first missing number ends the list.
    for (int n = 1; n <= 5000; n++) {
        RegistryKey key(EntryKeyName(name, n), false);
        // With keys Archive1, Archive2 and Archive4, only the first two load: the missing Archive3
        // ends the list.
        if (!key) break;
        // Each setting keeps the class default unless its value is present. Skipped is never read,
        // so it always starts as false.
        ArchiveEntry* entry = new ArchiveEntry;
        CString text;
        if (key.ReadText("Name", text)) entry->SetName(text);
        if (key.ReadText("Path", text)) entry->SetPath(text);
        DWORD value;
        // SyncType and ArchiveType are taken as stored, without a range check.
        if (key.ReadNumber("SyncType", value)) entry->SyncType = static_cast<int>(value);
        if (key.ReadNumber("ArchiveType", value)) entry->ArchiveType = static_cast<int>(value);
        // IsActive defaults to true, so only 0 clears it; the other flags default to false, so
        // only a non-zero value sets them.
        if (key.ReadNumber("IsActive", value) && value == 0) entry->IsActive = false;
        if (key.ReadNumber("IsDefault", value) && value != 0) entry->IsDefault = true;
        if (key.ReadNumber("IsNoDelete", value) && value != 0) entry->IsNoDelete = true;
        if (key.ReadNumber("IncludeSubArchives", value) && value != 0) entry->IncludeSubArchives = true;
        if (key.ReadNumber("NoDeleteOnSlave", value) && value != 0) entry->NoDeleteOnSlave = true;
        if (key.ReadNumber("WaitFlag", value) && value != 0) entry->WaitFlag = true;
        if (!group.AddUnique(entry)) delete entry;
    }
    return true;
}

bool SaveArchiveGroup(const ArchiveGroup& group, const char* name)
{
    // The group is written afresh, so entries removed since the last save leave no key behind.
    const CString groupKey = GroupKeyName(name);
    // The result is not checked. An empty group ends up with only its flags written.
    RegDeleteTreeA(HKEY_CURRENT_USER, groupKey);
    {
        RegistryKey key(groupKey, true);
        if (key) {
            key.WriteFlag("IsGroupActive", group.IsGroupActive);
            for (int n = 1; n <= 4; n++) {
                char valueName[32];
                snprintf(valueName, sizeof valueName, "IsTypeActive%d", n);
                key.WriteFlag(valueName, group.IsTypeActive[n - 1]);
            }
        }
    }
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        // Numbering follows i+1, as the loader expects. A key that cannot be created ends the
        // writing, so the later entries are not stored and no gap appears.
        RegistryKey key(EntryKeyName(name, static_cast<int>(i + 1)), true);
        if (!key) break;
        const ArchiveEntry* entry = group.GetAt(i);
        key.WriteText("Name", entry->GetName());
        key.WriteText("Path", entry->GetPath());
        key.WriteNumber("SyncType", static_cast<DWORD>(entry->SyncType));
        key.WriteNumber("ArchiveType", static_cast<DWORD>(entry->ArchiveType));
        key.WriteFlag("IsActive", entry->IsActive);
        key.WriteFlag("IsDefault", entry->IsDefault);
        key.WriteFlag("IsNoDelete", entry->IsNoDelete);
        key.WriteFlag("IncludeSubArchives", entry->IncludeSubArchives);
        key.WriteFlag("NoDeleteOnSlave", entry->NoDeleteOnSlave);
        key.WriteFlag("WaitFlag", entry->WaitFlag);
    }
    return true;
}

// Group queries

ArchiveEntry* GetDefaultArchive(const ArchiveGroup& group)
{
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        if (group.GetAt(i)->IsDefault) return group.GetAt(i);
    }
    return group.GetSize() > 0 ? group.GetAt(0) : nullptr;
}

// With types [1, 2, 1], where the third is the default, asking for type 1 returns the third entry;
// without any default it returns the first; asking for type 0 returns null.
ArchiveEntry* GetDefaultArchiveOfType(const ArchiveGroup& group, int archiveType)
{
    ArchiveEntry* firstOfType = nullptr;
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        if (entry->ArchiveType != archiveType) continue;
        if (entry->IsDefault) return entry;
        if (!firstOfType) firstOfType = entry;
    }
    return firstOfType;
}

ArchiveEntry* FindTrashArchive(const ArchiveGroup& group)
{
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        if (group.GetAt(i)->ArchiveType == 3) return group.GetAt(i);
    }
    return nullptr;
}

bool IsArchiveTypeActive(const ArchiveGroup& group, int archiveType)
{
    // The range check keeps the index inside IsTypeActive. IsGroupActive is not consulted here.
    if (archiveType < 0 || archiveType >= 4 || !group.IsTypeActive[archiveType]) return false;
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        const ArchiveEntry* entry = group.GetAt(i);
        if (entry->ArchiveType == archiveType && entry->IsActive) return true;
    }
    return false;
}

INT_PTR CountEmailItemsToSend(const ArchiveGroup& group)
{
    return CountItemsToSend<&ArchiveEntry::CountNotDeletedMail>(group);
}
INT_PTR CountAddrItemsToSend(const ArchiveGroup& group)
{
    return CountItemsToSend<&ArchiveEntry::CountNotDeletedAddr>(group);
}
INT_PTR CountTaskItemsToSend(const ArchiveGroup& group)
{
    return CountItemsToSend<&ArchiveEntry::CountNotDeletedTask>(group);
}
INT_PTR CountDateItemsToSend(const ArchiveGroup& group)
{
    return CountItemsToSend<&ArchiveEntry::CountNotDeletedDate>(group);
}

void DeleteAllItems(CPtrArray& items)
{
    for (INT_PTR i = 0; i < items.GetSize(); i++) delete static_cast<CObject*>(items.GetAt(i));
    items.RemoveAll();
}

namespace {

// This neither empties `to` nor locks anything; the caller holds the source's guard.
void CopyIDEntries(const IDRecordList& from, IDRecordList& to)
{
    for (INT_PTR i = 0; i < from.GetSize(); i++) to.Add(new IDEntry(*static_cast<const IDEntry*>(from.GetAt(i))));
}

// Record must be the items' real type, because each one is cast and copy-constructed as Record.
template <class Record>
void CopyItems(const CPtrArray& from, CPtrArray& to)
{
    for (INT_PTR i = 0; i < from.GetSize(); i++) {
        auto* record = static_cast<CObject*>(from.GetAt(i));
        to.Add(static_cast<CObject*>(new Record(*static_cast<const Record*>(record))));
    }
}

} // namespace

template <class Record>
void CopyArchiveGroup(const ArchiveGroup& from, ArchiveGroup& to)
{
    // Without this check, RemoveAll would destroy the source entries before they were read.
    if (&from == &to) return;
    to.RemoveAll();
    to.IsGroupActive = from.IsGroupActive;
    for (int type = 0; type < 4; type++) to.IsTypeActive[type] = from.IsTypeActive[type];
    for (INT_PTR i = 0; i < from.GetSize(); i++) {
        const ArchiveEntry& source = *from.GetAt(i);
        auto* copy = new ArchiveEntry;
        to.Add(copy);
        copy->SetName(source.GetName());
        copy->SetPath(source.GetPath());
        copy->SyncType = source.SyncType;
        copy->IsActive = source.IsActive;
        copy->Skipped = source.Skipped;
        copy->IsDefault = source.IsDefault;
        copy->IsNoDelete = source.IsNoDelete;
        copy->IncludeSubArchives = source.IncludeSubArchives;
        copy->NoDeleteOnSlave = source.NoDeleteOnSlave;
        copy->WaitFlag = source.WaitFlag;
        copy->ArchiveType = source.ArchiveType;
        {
            // Only the source is locked, since the new copy is not yet reachable by another
            // thread. The item lists below are copied without the lock.
            IDListGuard guard(source);
            CopyIDEntries(source.IDList, copy->IDList);
            CopyIDEntries(source.RemovedIDList, copy->RemovedIDList);
            CopyIDEntries(source.DeviceDeleteList, copy->DeviceDeleteList);
        }
        CopyItems<Record>(source.ServerItems, copy->ServerItems);
        CopyItems<Record>(source.DeviceItems, copy->DeviceItems);
        copy->ServerEntries = source.ServerEntries;
        copy->ServerEntriesRead = source.ServerEntriesRead;
    }
}

template void CopyArchiveGroup<CMailMessage>(const ArchiveGroup&, ArchiveGroup&);
template void CopyArchiveGroup<CSyncAddressRecord>(const ArchiveGroup&, ArchiveGroup&);
template void CopyArchiveGroup<CSyncTaskRecord>(const ArchiveGroup&, ArchiveGroup&);
template void CopyArchiveGroup<CSyncCalendarRecord>(const ArchiveGroup&, ArchiveGroup&);

// A '#' starts a marker: it is skipped together with any digits that follow and one closing '#'.
// So "A#x" becomes "Ax", "A#12" becomes "A", and "##" becomes an empty text.
CString StripArchiveTags(const CString& name)
{
    CString stripped;
    const int length = name.GetLength();
    for (int i = 0; i < length;) {
        if (name[i] != '#') {
            stripped += name[i++];
            continue;
        }
        i++;
        while (i < length && IsDecimalDigit(name[i])) i++;
        if (i < length && name[i] == '#') i++;
    }
    return stripped;
}
