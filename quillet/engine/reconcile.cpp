#include "reconcile.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiveconfig.h"
#include "identries.h"
#include "mailmessage.h"
#include "syncrecords.h"

namespace {

std::string Key(CString serverID)
{
    serverID.MakeLower();
    return std::string(static_cast<LPCSTR>(serverID));
}

// What differs between the kinds: whether an unchanged item is taken out, and how a marker looks.
struct MailKind {
    using Record = CMailMessage;
    static bool IsUnchanged(const IDEntry&, const Record&) { return false; }  // mails carry no checksum
    static Record* Marker(const IDEntry& id, LONG archiveType)
    {
        Record* marker = new Record;
        marker->DeviceEntryID = id.DeviceEntryID;
        marker->ServerID = id.ServerID;
        marker->Deleted = 1;
        marker->ArchiveType = archiveType;
        return marker;
    }
};

template <class R>
struct ChecksumKind {
    using Record = R;
    static bool IsUnchanged(const IDEntry& id, const Record& record)
    {
        return id.Checksum != 0 && id.Checksum == record.Checksum;
    }
    static Record* Marker(const IDEntry& id, LONG archiveType)
    {
        Record* marker = new Record;
        marker->DeviceNumber = id.DeviceNumber;
        marker->ServerID = id.ServerID;
        marker->Checksum = id.Checksum;
        marker->Deleted = 1;
        marker->ArchiveType = archiveType;
        return marker;
    }
};

// The list is searched from its last record to its first for each ID record, with markers inserted
// at the front taking part in later searches. Done literally that costs the product of the two list
// lengths; here both sides are indexed by server ID, which finds the same record: the last read
// record with the ID, or else the oldest marker with it (markers lie before the read records, the
// newest first).
template <class Kind>
void ReconcileEntry(ArchiveEntry& entry)
{
    using Record = typename Kind::Record;
    std::vector<Record*> read;
    read.reserve(entry.ServerItems.GetSize());
    std::unordered_map<std::string, std::vector<size_t>> readByKey;
    for (INT_PTR i = 0; i < entry.ServerItems.GetSize(); i++) {
        Record* record = static_cast<Record*>(entry.GetServerItem(i));
        read.push_back(record);
        if (record) readByKey[Key(record->ServerID)].push_back(read.size() - 1);
    }
    std::vector<Record*> markers;  // in the order they were made
    std::unordered_map<std::string, std::deque<size_t>> markersByKey;

    {
        // The receive thread may append ID records to this entry meanwhile.
        IDListGuard guard(entry);
        for (INT_PTR i = 0; i < entry.IDList.GetSize(); i++) {
            const IDEntry* id = static_cast<const IDEntry*>(entry.IDList.GetAt(i));
            if (!id) continue;
            const std::string key(static_cast<LPCSTR>(id->ServerID));
            auto r = readByKey.find(key);
            if (r != readByKey.end() && !r->second.empty()) {
                const size_t at = r->second.back();
                if (Kind::IsUnchanged(*id, *read[at])) {
                    delete read[at];
                    read[at] = nullptr;
                    r->second.pop_back();
                }
                continue;
            }
            auto m = markersByKey.find(key);
            if (m != markersByKey.end() && !m->second.empty()) {
                const size_t at = m->second.front();
                if (Kind::IsUnchanged(*id, *markers[at])) {
                    delete markers[at];
                    markers[at] = nullptr;
                    m->second.pop_front();
                }
                continue;
            }
            if (id->NoDeviceCopy) continue;
            markers.push_back(Kind::Marker(*id, entry.ArchiveType));
            markersByKey[Key(markers.back()->ServerID)].push_back(markers.size() - 1);
        }
    }

    entry.ServerItems.RemoveAll();
    for (auto it = markers.rbegin(); it != markers.rend(); ++it)
        if (*it) entry.ServerItems.Add(static_cast<CObject*>(*it));
    for (Record* record : read)
        if (record) entry.ServerItems.Add(static_cast<CObject*>(record));
}

template <class Kind>
int ReconcileGroup(ArchiveGroup& group)
{
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        if (!entry || entry->Skipped) continue;
        ReconcileEntry<Kind>(*entry);
    }
    return 1;
}

} // namespace

int ReconcileMailIDs(ArchiveGroup& group) { return ReconcileGroup<MailKind>(group); }
int ReconcileAddrIDs(ArchiveGroup& group) { return ReconcileGroup<ChecksumKind<CSyncAddressRecord>>(group); }
int ReconcileTaskIDs(ArchiveGroup& group) { return ReconcileGroup<ChecksumKind<CSyncTaskRecord>>(group); }
int ReconcileCalendarIDs(ArchiveGroup& group) { return ReconcileGroup<ChecksumKind<CSyncCalendarRecord>>(group); }

void BuildJobDeleteItems(ArchiveGroup& group)
{
    if (group.GetSize() == 0) return;
    ArchiveEntry* entry = group.GetAt(0);
    if (!entry) return;
    IDListGuard guard(*entry);
    for (INT_PTR i = 0; i < entry->IDList.GetSize(); i++) {
        const IDEntry* id = static_cast<const IDEntry*>(entry->IDList.GetAt(i));
        if (!id || id->NoDeviceCopy) continue;
        CMailMessage* job = new CMailMessage;
        job->DeviceEntryID = id->DeviceEntryID;
        job->ServerID = id->ServerID;
        job->Deleted = 1;
        entry->AddServerItem(job, 0);
    }
}
