/*
 * Keeps the records that pair a handheld item (a mail entry ID, or a number for contacts, tasks
 * and appointments) with its server ID, checksum and times, in the lists of each archive entry. An
 * IDListIndex built lazily per list files every record under its exact, lower-cased and
 * first-character-trimmed keys, so a lookup returns the first match in list order without a walk
 * over the list. Every add, take and key change goes through AppendRecord, TakeRecord or Refile,
 * which keep the index in step and mark it current; any other change to the list makes the next
 * Index() call rebuild it. The file also maps server paths below the archive root through one
 * global root form, and holds a process-wide table of counters keyed by text.
 */
#include "identries.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "archiveconfig.h"
#include "mailmessage.h"
#include "serveridform.h"
#include "syncrecords.h"

namespace {

// A device entry ID that holds this is the answer to a deletion request, not an item.
const char kDeleteMarker[] = "delete Mail";

// Takes its argument by value, so the caller's text is left as it was.
CString Lower(CString text)
{
    text.MakeLower();
    return text;
}

// A null text gives an empty key; the letters are lowered in place with the ANSI rules of
// CharLowerBuffA.
std::string LowerKey(const char* text)
{
    std::string key(text ? text : "");
    if (!key.empty()) CharLowerBuffA(&key[0], static_cast<DWORD>(key.size()));
    return key;
}

// The given text without its first character ("\a\b" is also looked for as "a\b").
const char* Tail(const CString& text) { return text.IsEmpty() ? "" : text.GetString() + 1; }

} // namespace

// Counts the steps of filing, binary search and bucket scans in every index, with relaxed ordering
// since only the total is of use.
std::atomic<long long> IDLookupWork{0};

// The keys of every record of one list, each key leading to the records that carry it in list order.
// "Ignoring case" is done by lower-casing both sides. Texts that are empty name nothing and are not
// filed, so an empty text given to a lookup finds nothing.
class IDListIndex {
public:
    // Three maps per side: the text as stored, lower-cased, and lower-cased without its first
    // character.
    enum Key { ServerExact, ServerLower, ServerLowerTail, EntryExact, EntryLower, EntryLowerTail, KeyCount };
    struct Slot {
        IDEntry* record;
        // Fixed at filing, so records keep their relative order through removals and refiling.
        unsigned long long seq;  // ascending in list order
    };
    using Bucket = std::vector<Slot>;

    // Values no list reports, so the first call of Index() always rebuilds.
    unsigned long long version = ~0ULL;
    INT_PTR size = -1;

    // Empty slots of the list are not filed but still use up a seq, so seqs keep the list's order.
    void Rebuild(const IDRecordList& list)
    {
        for (auto& map : m_keys) map.clear();
        m_numbers.clear();
        m_filed.clear();
        m_nextSeq = 0;
        for (INT_PTR i = 0; i < list.GetSize(); i++) {
            if (auto* record = static_cast<IDEntry*>(list.GetAt(i))) File(record, m_nextSeq);
            m_nextSeq++;
        }
        // Records the list's version and size, so Index() takes the index as current until either
        // changes.
        Synced(list);
    }

    void Synced(const IDRecordList& list)
    {
        version = list.Version();
        size = list.GetSize();
    }

    // Only valid for a record just added at the end of the list; its seq is above every filed one.
    void Append(IDEntry* record) { File(record, m_nextSeq++); }

    // The record's key fields changed; it keeps its place in the list.
    void Refile(IDEntry* record)
    {
        // An unfiled record is ignored; the kept seq keeps it ahead of records added after it.
        auto it = m_filed.find(record);
        if (it == m_filed.end()) return;
        const unsigned long long seq = it->second.seq;
        Unfile(record);
        File(record, seq);
    }

    void Unfile(const IDEntry* record)
    {
        auto it = m_filed.find(record);
        if (it == m_filed.end()) return;
        const Filed& filed = it->second;
        for (int k = 0; k < KeyCount; k++) {
            if (filed.has[k]) Drop(m_keys[k], filed.keys[k], record);
        }
        if (filed.number != 0) Drop(m_numbers, filed.number, record);
        // Buckets left empty were erased by Drop, so no key stays filed without a record.
        m_filed.erase(it);
    }

    // Position of a filed record in the list, found by its place in the list order.
    INT_PTR PositionOf(const IDRecordList& list, const IDEntry* record) const
    {
        auto it = m_filed.find(record);
        if (it == m_filed.end()) return -1;
        const unsigned long long seq = it->second.seq;
        // Binary search on seqs, which rise along the list. Example: records with seqs 0, 2, 5
        // after seq 1 was taken; looking for 5 probes the middle (2), moves right, finds it at
        // position 2.
        INT_PTR low = 0, high = list.GetSize() - 1;
        while (low <= high) {
            IDLookupWork.fetch_add(1, std::memory_order_relaxed);
            const INT_PTR middle = low + (high - low) / 2;
            const unsigned long long at = SeqOf(static_cast<const IDEntry*>(list.GetAt(middle)));
            if (at == seq) return middle;
            if (at < seq) low = middle + 1;
            else high = middle - 1;
        }
        return -1;
    }

    // The first record in list order under `key` in map `k` that passes `accept`.
    template <class Accept>
    Slot First(Key k, const std::string& key, Accept accept) const
    {
        // An empty key names nothing; the slot with seq ~0 loses to any real one in Earliest and
        // in the seq comparisons below.
        if (key.empty()) return Slot{nullptr, ~0ULL};
        auto it = m_keys[k].find(key);
        return it == m_keys[k].end() ? Slot{nullptr, ~0ULL} : FirstIn(it->second, accept);
    }
    Slot First(Key k, const std::string& key) const
    {
        return First(k, key, [](const IDEntry&) { return true; });
    }
    template <class Accept>
    Slot FirstNumbered(LONG number, Accept accept) const
    {
        // A device number of 0 is never filed, so it finds nothing.
        if (number == 0) return Slot{nullptr, ~0ULL};
        auto it = m_numbers.find(number);
        return it == m_numbers.end() ? Slot{nullptr, ~0ULL} : FirstIn(it->second, accept);
    }

    // Of the slots found, the one earliest in the list; null when all are empty.
    static IDEntry* Earliest(std::initializer_list<Slot> slots)
    {
        Slot best{nullptr, ~0ULL};
        for (const Slot& slot : slots) {
            if (slot.record && slot.seq < best.seq) best = slot;
        }
        return best.record;
    }

private:
    // What a record was filed under, kept so that Unfile finds its keys even after the record's
    // fields changed.
    struct Filed {
        unsigned long long seq;
        std::string keys[KeyCount];
        bool has[KeyCount];
        LONG number;
    };

    template <class Map, class K>
    static void Drop(Map& map, const K& key, const IDEntry* record)
    {
        auto it = map.find(key);
        if (it == map.end()) return;
        Bucket& bucket = it->second;
        for (size_t i = 0; i < bucket.size(); i++) {
            if (bucket[i].record == record) {
                bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (bucket.empty()) map.erase(it);
    }

    static void Insert(Bucket& bucket, const Slot& slot)
    {
        // Nearly always an append; a refiled record goes back to its own place.
        auto at = bucket.end();
        while (at != bucket.begin() && (at - 1)->seq > slot.seq) --at;
        // Keeps each bucket sorted by seq, so FirstIn's first accepted slot is the earliest in the
        // list.
        bucket.insert(at, slot);
    }

    void File(IDEntry* record, unsigned long long seq)
    {
        IDLookupWork.fetch_add(1, std::memory_order_relaxed);
        Filed filed;
        filed.seq = seq;
        const CString* texts[] = {&record->ServerID, &record->DeviceEntryID};
        for (int side = 0; side < 2; side++) {
            const CString& text = *texts[side];
            const int base = side == 0 ? ServerExact : EntryExact;
            // An empty ID files no keys on its side, matching First, which never looks up an empty
            // key.
            const bool has = !text.IsEmpty();
            filed.has[base] = filed.has[base + 1] = filed.has[base + 2] = has;
            if (!has) continue;
            filed.keys[base] = text.GetString();
            filed.keys[base + 1] = LowerKey(text);
            filed.keys[base + 2] = LowerKey(Tail(text));
        }
        filed.number = record->DeviceNumber;
        for (int k = 0; k < KeyCount; k++) {
            if (filed.has[k]) Insert(m_keys[k][filed.keys[k]], Slot{record, seq});
        }
        // One number map for both kinds of record; callers pick the kind with their accept filter.
        if (filed.number != 0) Insert(m_numbers[filed.number], Slot{record, seq});
        m_filed[record] = std::move(filed);
    }

    unsigned long long SeqOf(const IDEntry* record) const
    {
        auto it = m_filed.find(record);
        return it == m_filed.end() ? 0 : it->second.seq;
    }

    // Walks the bucket in list order and skips records the filter refuses, such as numbered
    // records that share a key with mail records.
    template <class Accept>
    static Slot FirstIn(const Bucket& bucket, Accept accept)
    {
        for (const Slot& slot : bucket) {
            IDLookupWork.fetch_add(1, std::memory_order_relaxed);
            if (accept(*slot.record)) return slot;
        }
        return Slot{nullptr, ~0ULL};
    }

    std::unordered_map<std::string, Bucket> m_keys[KeyCount];
    std::unordered_map<LONG, Bucket> m_numbers;
    std::unordered_map<const IDEntry*, Filed> m_filed;
    unsigned long long m_nextSeq = 0;
};

IDRecordList::IDRecordList() = default;

IDRecordList::~IDRecordList() { delete m_index; }

// Rebuilds whenever the list's version or size differs from what the index last saw, so changes
// made outside this file are caught.
IDListIndex& IDRecordList::Index() const
{
    if (!m_index) m_index = new IDListIndex;
    if (m_index->version != m_version || m_index->size != GetSize()) m_index->Rebuild(*this);
    return *m_index;
}

namespace {

using Slot = IDListIndex::Slot;

bool IsMailRecord(const IDEntry& r) { return !r.KeyKind; }
bool IsNumberedRecord(const IDEntry& r) { return r.KeyKind; }

// Appends and files the record; a list whose index was already behind stays so until its next lookup.
void AppendRecord(IDRecordList& list, IDEntry* record)
{
    // The index is fetched before the Add: fetched after, it would see the new size, rebuild with
    // the record in it, and Append would file it a second time.
    IDListIndex& index = list.Index();
    list.Add(record);
    index.Append(record);
    index.Synced(list);
}

// Takes the record out of the list (without destroying it).
bool TakeRecord(IDRecordList& list, IDEntry* record)
{
    if (!record) return false;
    IDListIndex& index = list.Index();
    const INT_PTR at = index.PositionOf(list, record);
    // The found position is checked against the record, so a record of another list is refused.
    if (at < 0 || list.GetAt(at) != record) return false;
    list.RemoveAt(at);
    index.Unfile(record);
    index.Synced(list);
    return true;
}

void RemoveRecord(IDRecordList& list, IDEntry* record)
{
    if (TakeRecord(list, record)) delete record;
}

// Matches of a given server ID.
IDEntry* ServerIDExactly(const IDRecordList& list, const CString& serverID)
{
    // The given ID is lower-cased and looked up in the map of stored texts as they stand, so it
    // matches only a stored ID that is itself in lower case.
    return list.Index().First(IDListIndex::ServerExact, LowerKey(serverID)).record;
}

// Given "a\b", a record stored as "a\b" and one stored as "\a\b" both match; the earlier in the
// list wins, the whole match on a tie.
Slot ServerIDTrimmingStored(const IDListIndex& index, const CString& given)
{
    const std::string key = LowerKey(given);
    const Slot whole = index.First(IDListIndex::ServerLower, key);
    const Slot tail = index.First(IDListIndex::ServerLowerTail, key);
    return whole.seq <= tail.seq ? whole : tail;
}

// Given "\a\b", records stored as "\a\b" or "a\b" match; a one-character ID has an empty tail,
// which finds nothing.
Slot ServerIDTrimmingGiven(const IDListIndex& index, const CString& given)
{
    if (given.IsEmpty()) return Slot{nullptr, ~0ULL};
    const Slot whole = index.First(IDListIndex::ServerLower, LowerKey(given));
    const Slot tail = index.First(IDListIndex::ServerLower, LowerKey(Tail(given)));
    return whole.seq <= tail.seq ? whole : tail;
}

Slot EntryIDTrimmingStored(const IDListIndex& index, const CString& given)
{
    const std::string key = LowerKey(given);
    const Slot whole = index.First(IDListIndex::EntryLower, key);
    const Slot tail = index.First(IDListIndex::EntryLowerTail, key);
    return whole.seq <= tail.seq ? whole : tail;
}

Slot EntryIDTrimmingGiven(const IDListIndex& index, const CString& given)
{
    if (given.IsEmpty()) return Slot{nullptr, ~0ULL};
    const Slot whole = index.First(IDListIndex::EntryLower, LowerKey(given));
    const Slot tail = index.First(IDListIndex::EntryLower, LowerKey(Tail(given)));
    return whole.seq <= tail.seq ? whole : tail;
}

// Contacts, tasks and appointments that the device sent for a one-way entry.
void AddReceivedNumberID(LONG deviceNumber, const CString& itemServerID, ArchiveEntryBase& entry, bool deleted)
{
    // A numbered record; without a server ID from the device it takes the entry's folder below the
    // archive root, lower-cased.
    IDEntry* record = new IDEntry;
    record->KeyKind = true;
    record->DeviceNumber = deviceNumber;
    record->ServerID =
        Lower(!itemServerID.IsEmpty() ? itemServerID : RelativeArchivePath(entry.GetPath() + "\\"));
    IDListGuard guard(entry);
    AppendRecord(deleted ? entry.DeviceDeleteList : entry.IDList, record);
}

} // namespace

bool TakeIDRecord(IDRecordList& list, IDEntry* record) { return TakeRecord(list, record); }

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

// After a failed run only records keyed on both sides are kept: a device key (number or entry ID
// by kind) and a server ID.
bool IDEntry::IsSavable(bool runFailed) const
{
    if (!runFailed) return true;
    const bool keyed = KeyKind ? DeviceNumber != 0 : !DeviceEntryID.IsEmpty();
    return keyed && !ServerID.IsEmpty();
}

// Lookups and updates on one entry

CString FindServerIDByDeviceID(const ArchiveEntryBase& entry, const CString& deviceEntryID)
{
    IDListGuard guard(entry);
    // The IsMailRecord filter leaves numbered records out, so only mail records answer an entry
    // ID.
    const IDEntry* record =
        entry.IDList.Index().First(IDListIndex::EntryExact, deviceEntryID.GetString(), IsMailRecord).record;
    return record ? record->ServerID : CString();
}

bool HasMailIDRecord(const ArchiveEntryBase& entry, const CString& deviceEntryID)
{
    IDListGuard guard(entry);
    return entry.IDList.Index().First(IDListIndex::EntryExact, deviceEntryID.GetString(), IsMailRecord).record != nullptr;
}

CString FindServerIDByNumber(const ArchiveEntryBase& entry, LONG deviceNumber)
{
    IDListGuard guard(entry);
    const IDEntry* record = entry.IDList.Index().FirstNumbered(deviceNumber, IsNumberedRecord).record;
    return record ? record->ServerID : CString();
}

CString FindDeviceIDByServerID(const ArchiveEntryBase& entry, const CString& serverID)
{
    const IDEntry* record = entry.FindIDByServerID(serverID);
    return record ? record->DeviceEntryID : CString();
}

IDEntry* ArchiveEntryBase::FindIDByServerID(const CString& serverID) const
{
    IDListGuard guard(*this);
    return ServerIDExactly(IDList, serverID);
}

LONG ArchiveEntryBase::FindNumberByServerID(const CString& serverID) const
{
    const IDEntry* record = FindIDByServerID(serverID);
    return record ? record->DeviceNumber : 0;
}

DWORD GetStoredChecksum(const ArchiveEntryBase& entry, const CString& serverID)
{
    IDListGuard guard(entry);
    const IDEntry* record = ServerIDTrimmingGiven(entry.IDList.Index(), serverID).record;
    return record ? record->Checksum : 0;
}

void ArchiveEntryBase::RemoveIDByNumber(LONG deviceNumber)
{
    IDListGuard guard(*this);
    RemoveRecord(IDList, IDList.Index().FirstNumbered(deviceNumber, IsNumberedRecord).record);
}

void ArchiveEntryBase::RemoveIDByEntryID(const CString& deviceEntryID)
{
    IDListGuard guard(*this);
    RemoveRecord(IDList, IDList.Index().First(IDListIndex::EntryExact, deviceEntryID.GetString(), IsMailRecord).record);
}

void RemoveIDByServerID(ArchiveEntryBase& entry, const CString& serverID)
{
    IDListGuard guard(entry);
    RemoveRecord(entry.IDList, ServerIDTrimmingStored(entry.IDList.Index(), serverID).record);
}

void ArchiveEntryBase::MoveIDToRemovedList(const CString& serverID)
{
    IDListGuard guard(*this);
    IDEntry* record = ServerIDExactly(IDList, serverID);
    // A record not taken stays in IDList and is not added to RemovedIDList, so it never sits in
    // both lists.
    if (!record || !TakeRecord(IDList, record)) return;
    AppendRecord(RemovedIDList, record);
}

bool UpdateIDRecord(ArchiveEntryBase& entry, const CString& serverID, LONG deviceNumber, DWORD checksum,
                    bool hasChecksum, bool noDeviceCopy)
{
    IDListGuard guard(entry);
    IDListIndex& index = entry.IDList.Index();
    // A match by server ID or by device number, any kind; when both find records the one earlier
    // in the list is updated.
    IDEntry* record = IDListIndex::Earliest(
        {ServerIDTrimmingStored(index, serverID), index.FirstNumbered(deviceNumber, [](const IDEntry&) { return true; })});
    if (record) {
        if (deviceNumber != 0) record->DeviceNumber = deviceNumber;
        if (!serverID.IsEmpty()) record->ServerID = serverID;
        // A checksum of 0 never overwrites a stored one.
        if (hasChecksum && checksum != 0) record->Checksum = checksum;
        record->NoDeviceCopy = noDeviceCopy;
        index.Refile(record);
        // false means an existing record was updated; true, below, that a new one was added.
        return false;
    }
    record = new IDEntry;
    record->KeyKind = true;
    record->DeviceNumber = deviceNumber;
    record->ServerID = Lower(serverID);
    record->Checksum = hasChecksum ? checksum : 0;
    record->NoDeviceCopy = noDeviceCopy;
    AppendRecord(entry.IDList, record);
    return true;
}

namespace {

IDEntry* FindMailRecord(const ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID)
{
    const IDListIndex& index = entry.IDList.Index();
    return IDListIndex::Earliest({ServerIDTrimmingStored(index, serverID), EntryIDTrimmingStored(index, deviceEntryID)});
}

} // namespace

IDEntry* UpdateMailIDRecord(ArchiveEntryBase& entry, const CString& serverID, const CString& deviceEntryID,
                            DWORD checksum, bool hasChecksum, const FILETIME* time1, const FILETIME* time2,
                            FILETIME* previousTime1, bool noDeviceCopy)
{
    // A deletion answer from the device gets no record.
    if (deviceEntryID.Find(kDeleteMarker) >= 0) return nullptr;
    // Cleared first so a new record reports no earlier time.
    if (previousTime1) *previousTime1 = FILETIME{0, 0};
    IDListGuard guard(entry);
    IDEntry* record = FindMailRecord(entry, serverID, deviceEntryID);
    if (record) {
        if (!deviceEntryID.IsEmpty()) record->DeviceEntryID = deviceEntryID;
        if (!serverID.IsEmpty()) record->ServerID = serverID;
        // Read before time1 is written below, so the caller gets the record's time from before
        // this update.
        if (previousTime1) *previousTime1 = record->Time1;
        if (hasChecksum && checksum != 0) record->Checksum = checksum;
        entry.IDList.Index().Refile(record);
    } else {
        record = new IDEntry;
        // noDeviceCopy is taken only by a new record; an existing one keeps its own.
        record->Set(deviceEntryID, serverID, hasChecksum ? checksum : 0, noDeviceCopy);
        AppendRecord(entry.IDList, record);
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
        entry.IDList.Index().Refile(record);
        return record;
    }
    record = new IDEntry;
    record->Set(deviceEntryID, serverID, 0, false);
    AppendRecord(entry.IDList, record);
    return record;
}

// Across entries

CString FindMailDeviceIDInAll(const ArchiveGroup& mail, const CString& serverID)
{
    for (INT_PTR i = 0; i < mail.GetSize(); i++) {
        const ArchiveEntry* entry = mail.GetAt(i);
        IDListGuard guard(*entry);
        // Only each entry's RemovedIDList is searched, and the first entry of the group holding a
        // match wins.
        const IDEntry* record = ServerIDTrimmingGiven(entry->RemovedIDList.Index(), serverID).record;
        if (record) return record->DeviceEntryID;
    }
    return CString();
}

CString FindMailServerIDInAll(const ArchiveGroup& mail, const CString& deviceEntryID)
{
    for (INT_PTR i = 0; i < mail.GetSize(); i++) {
        const ArchiveEntry* entry = mail.GetAt(i);
        IDListGuard guard(*entry);
        const IDEntry* record = EntryIDTrimmingGiven(entry->RemovedIDList.Index(), deviceEntryID).record;
        if (record) return record->ServerID;
    }
    return CString();
}

bool AddIDToMatchingEntry(ArchiveGroup& group, IDEntry* record)
{
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        // The record goes to the first active entry whose path holds the server ID's folder; on
        // false the caller still owns it.
        if (!entry->IsActive || !IsServerIDInArchive(record->ServerID, entry->GetPath())) continue;
        IDListGuard guard(*entry);
        AppendRecord(entry->IDList, record);
        return true;
    }
    return false;
}

void AddReceivedMailID(const CMailMessage& mail, ArchiveEntryBase& entry, bool deleted)
{
    // Set lower-cases the server ID, including this fallback of the entry's folder below the
    // archive root.
    const CString serverID =
        !mail.ServerID.IsEmpty() ? mail.ServerID : RelativeArchivePath(entry.GetPath() + "\\");
    IDEntry* record = new IDEntry;
    record->Set(mail.DeviceEntryID, serverID, 0, false);
    IDListGuard guard(entry);
    AppendRecord(deleted ? entry.DeviceDeleteList : entry.IDList, record);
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

namespace {

// Set when the run logs on, before its threads start, and only read while they run.
serverids::ArchiveRootForm g_archiveRoot;

std::string Text(const CString& text) { return std::string(text.GetString(), static_cast<size_t>(text.GetLength())); }

} // namespace

void SetServerArchiveRoot(const CString& root, const std::vector<CString>& topFolders)
{
    std::vector<std::string> folders;
    for (const CString& folder : topFolders) folders.push_back(LowerKey(folder));
    // Root and top folders are lower-cased, as every path handed to RelativeArchivePath is.
    g_archiveRoot = serverids::RootForm(LowerKey(root), folders);
}

CString RelativeArchivePath(const CString& path)
{
    return CString(serverids::BelowArchiveRoot(g_archiveRoot, LowerKey(path)).c_str());
}

CString StoredServerID(const CString& serverID)
{
    // Relative IDs pass unchanged; only absolute paths are brought below the archive root.
    return serverids::IsAbsolutePath(Text(serverID)) ? RelativeArchivePath(serverID) : serverID;
}

CString RelativeArchiveFolder(const CString& path)
{
    const CString relative = RelativeArchivePath(path);
    const int slash = relative.ReverseFind('\\');
    // The part before the last backslash: "inbox\12" gives "inbox"; a path without one gives an
    // empty text.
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
    // The exact match needs the same case; the fallback compares both sides lower-cased and below
    // the archive root.
    if (folder == archiveID) return true;
    // Both sides in the form of server IDs: an ID or an archive that names the share's folder of an
    // earlier time is the same folder below the archive root.
    return StoredServerID(Lower(folder)) == RelativeArchivePath(archiveID);
}

// Key counters

namespace {

// A key matches when the given key equals it ignoring case, or equals it without its first
// character; the first counter added under a key wins, as in a walk from the front.
struct KeyCounterTableType {
    // values holds the counters in the order added; each map leads from a key to an index in
    // values.
    std::vector<LONG> values;
    std::unordered_map<std::string, size_t> byKey, byKeyTail;
};

// Made on first use by the mail read-out and kept until the process ends.
KeyCounterTableType* KeyCounterTable = nullptr;

const int kMaxKeyLength = 255;

// Both adding and lookup cut keys to 255 characters, so keys differing only after that are one
// key.
CString CounterKey(const CString& key) { return key.Left(kMaxKeyLength); }

LONG* FindCounter(const CString& key)
{
    if (!KeyCounterTable) return nullptr;
    const std::string wanted = LowerKey(CounterKey(key));
    size_t best = SIZE_MAX;
    auto whole = KeyCounterTable->byKey.find(wanted);
    if (whole != KeyCounterTable->byKey.end()) best = whole->second;
    auto tail = KeyCounterTable->byKeyTail.find(wanted);
    // The smaller index is the counter added first, which a walk from the front would reach first.
    if (tail != KeyCounterTable->byKeyTail.end() && tail->second < best) best = tail->second;
    return best == SIZE_MAX ? nullptr : &KeyCounterTable->values[best];
}

} // namespace

void CreateKeyCounterTable()
{
    if (!KeyCounterTable) KeyCounterTable = new KeyCounterTableType;
}

void AddKeyCounter(const CString& key, LONG value)
{
    if (!KeyCounterTable) return;
    const CString stored = CounterKey(key);
    const size_t at = KeyCounterTable->values.size();
    KeyCounterTable->values.push_back(value);
    // The counter still takes a place in values, so later indexes stay in step.
    if (stored.IsEmpty()) return;  // an empty key is never found
    // emplace keeps an existing entry, so a later counter under the same key never replaces the
    // first.
    KeyCounterTable->byKey.emplace(LowerKey(stored), at);
    KeyCounterTable->byKeyTail.emplace(LowerKey(Tail(stored)), at);
}

LONG FindKeyCounter(const CString& key)
{
    const LONG* counter = FindCounter(key);
    // -1 when the key is unknown or the table was never made.
    return counter ? *counter : -1;
}

void SetKeyCounter(const CString& key, LONG value)
{
    if (LONG* counter = FindCounter(key)) *counter = value;
}
