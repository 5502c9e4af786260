// The compare of contacts, tasks and appointments: one body of logic for the three kinds. Items are
// tied to their ID records by the device number; a server item counts as unchanged when it was not
// modified since the device's last synchronisation and its content checksum is the stored one.
#include "compare.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "archiveconfig.h"
#include "comparecommon.h"
#include "identries.h"
#include "idfiles.h"
#include "itemframes.h"
#include "runcontext.h"
#include "syncrecords.h"
#include "trace.h"

using namespace compare;

namespace {

struct PimKind {
    const char* name;  // "SyncAddressItems" ...
    SyncItemKind kind;
    SyncKindStatistics SyncStatisticsBlock::*block;
    SyncTimeIndex lastSync;
};

const PimKind kContacts = {"SyncAddressItems", SyncItemKind::Addresses, &SyncStatisticsBlock::Addresses,
                           SyncTimeAddresses};
const PimKind kTasks = {"SyncTaskItems", SyncItemKind::Tasks, &SyncStatisticsBlock::Tasks, SyncTimeTasks};
const PimKind kDates = {"SyncDateItems", SyncItemKind::Dates, &SyncStatisticsBlock::Dates, SyncTimeDates};

// Items of these kinds are tied to their ID records by the device number.
template <class Record>
void ApplyNumberedDeletes(ArchiveEntry& entry)
{
    ApplyDeviceDeletes<Record>(entry, [](ArchiveEntry& owner, const Record& item) {
        owner.RemoveIDByNumber(item.DeviceNumber);
    });
}

template <class Record>
void DevicePass(RunContext& run, ArchiveEntry& entry, ItemSlots& device, PassCounts& pass)
{
    for (size_t i = 0; i < device.Size(); i++) {
        Record* item = device.At<Record>(i);
        if (!item) continue;
        if (item->ServerID.IsEmpty()) item->ServerID = FindServerIDByNumber(entry, item->DeviceNumber);
        if (item->Deleted == 1) {
            pass.deviceDeletes++;
            if (!(entry.SyncType == 2 && entry.NoDeleteOnSlave)) pass.deletesForServer++;
        } else if (item->DeviceNumber == 0 || item->ServerID.IsEmpty()) {
            item->NewMark = 1;
            pass.newForServer++;
        }
        AdvanceProgress(run);
    }
}

bool HasTime(const FILETIME& time) { return time.dwLowDateTime != 0 && time.dwHighDateTime != 0; }

// Server items whose only difference from what the handheld last had is the server's own fill-in
// (ChecksumBeforeFillIn), by server ID. Such an item goes to the handheld when the handheld left it
// alone, but it is nobody's change: it never wins over a change the handheld's user made.
using FillInsOnly = std::unordered_set<std::string>;

std::string KeyOf(const CString& serverID) { return std::string(serverID.GetString()); }

template <class Record>
void ServerPass(RunContext& run, ArchiveEntry& entry, ItemSlots& server, PassCounts& pass, const PimKind& kind,
                FillInsOnly& fillInsOnly)
{
    const FILETIME& lastSync = run.LastSyncTimes[kind.lastSync];
    for (size_t i = 0; i < server.Size(); i++) {
        Record* item = server.At<Record>(i);
        if (!item) continue;
        if (item->Deleted == 1) {
            pass.serverDeletes++;
            if (!(entry.SyncType == 3 && entry.NoDeleteOnSlave)) pass.deletesForDevice++;
        } else if (item->Deleted == 0) {
            const bool added = UpdateIDRecord(entry, item->ServerID, item->DeviceNumber, 0, false, false);
            if (HasTime(item->LastChangedTime)) {
                FILETIME local{0, 0};
                FileTimeToLocalFileTime(&item->LastChangedTime, &local);
                if (!added && CompareFileTime(&local, &lastSync) <= 0) {
                    // Not modified since the device's last synchronisation: unchanged unless its
                    // content differs from what was last transferred. Every such item stays on the
                    // server side only, the first one of the entry too.
                    const DWORD stored = GetStoredChecksum(entry, item->ServerID);
                    if (stored == 0 || stored == item->Checksum) {
                        AdvanceProgress(run);
                        server.Destroy(i);
                        continue;
                    }
                } else if (item->DeviceNumber == 0 || item->ServerID.IsEmpty()) {
                    item->NewMark = 1;
                    pass.newForDevice++;
                }
            }
            if (item->NewMark != 1) {
                const DWORD stored = GetStoredChecksum(entry, item->ServerID);
                if (stored != 0 && stored != item->Checksum && stored == ChecksumBeforeFillIn(*item))
                    fillInsOnly.insert(KeyOf(item->ServerID));
            }
        }
        AdvanceProgress(run);
    }
}

// Contacts, tasks and appointments are known by their content checksum, which both sides compute
// by the same rule.
template <class Record>
void PairNewPimItems(ArchiveEntry& entry, ItemSlots& server, ItemSlots& device, PassCounts& pass)
{
    const auto pair = [&entry](const Record& ours, const Record& theirs) {
        DebugTrace(5, "PairNewItems: %s is device item %d\n", static_cast<LPCSTR>(ours.ServerID),
                   static_cast<int>(theirs.DeviceNumber));
        UpdateIDRecord(entry, ours.ServerID, theirs.DeviceNumber, theirs.Checksum, true, false);
    };
    // First the pairs a broken first run had made, while the handheld's item is as it was then.
    std::unordered_map<LONG, size_t> newOnDevice;
    for (size_t d = 0; d < device.Size(); d++) {
        const Record* item = device.At<Record>(d);
        if (item && item->NewMark == 1 && item->Deleted == 0 && item->DeviceNumber != 0)
            newOnDevice.emplace(item->DeviceNumber, d);
    }
    for (size_t s = 0; s < server.Size() && !newOnDevice.empty(); s++) {
        Record* ours = server.At<Record>(s);
        LONG number = 0;
        DWORD checksum = 0;
        if (!ours || ours->NewMark != 1 || ours->Deleted != 0 || !FindPairHint(ours->ServerID, &number, &checksum))
            continue;
        auto found = newOnDevice.find(number);
        if (found == newOnDevice.end() || device.At<Record>(found->second)->Checksum != checksum) continue;
        pair(*ours, *device.At<Record>(found->second));
        server.Destroy(s);
        device.Destroy(found->second);
        newOnDevice.erase(found);
        pass.newForDevice--;
        pass.newForServer--;
    }
    PairNewItems<Record>(
        server, device, pass,
        [](const Record& item, bool) {
            // A device item names itself by its number, a server item by its server ID.
            const bool named = item.DeviceNumber != 0 || !item.ServerID.IsEmpty();
            return item.Checksum && named ? std::to_string(item.Checksum) : std::string();
        },
        pair);
    // Then a server item that differs from a handheld item only by the fill-in the write-back made
    // when it stored that item.
    PairNewItems<Record>(
        server, device, pass,
        [](const Record& item, bool onDevice) {
            const DWORD checksum = onDevice ? item.Checksum : ChecksumBeforeFillIn(item);
            const bool named = item.DeviceNumber != 0 || !item.ServerID.IsEmpty();
            return checksum && named ? std::to_string(checksum) : std::string();
        },
        pair);
}

template <class Record>
void CorrectForDrop(SyncKindStatistics& block, const Record& dropped, bool deviceSide)
{
    const bool isNew = dropped.NewMark == 1;
    const bool isDeleted = !isNew && dropped.Deleted == 1;
    LONG& counter = deviceSide ? (isNew ? block.NewForServer : isDeleted ? block.DeletedOnServer : block.ChangedOnServer)
                               : (isNew ? block.NewForDevice : isDeleted ? block.DeletedOnDevice : block.ChangedOnDevice);
    counter--;
}

// Server and device versions of one item: the same server ID (compared exactly) or the same device
// number. Conflicts are always resolved, whatever the confirmation settings.
template <class Record>
void ConflictPass(RunContext& run, ArchiveEntry& entry, ItemSlots& server, ItemSlots& device,
                  SyncKindStatistics& block, const FillInsOnly& fillInsOnly)
{
    KeyPositions byServerID, byNumber;
    for (size_t d = 0; d < device.Size(); d++) {
        if (const Record* item = device.At<Record>(d)) {
            byServerID.Add(item->ServerID, d);
            byNumber.Add(item->DeviceNumber, d);
        }
    }
    const ConflictRule rule = WhoIsRight(run.SyncSettings);
    for (size_t s = 0; s < server.Size(); s++) {
        Record* ours = server.At<Record>(s);
        if (!ours) continue;
        for (size_t d : MergePositions(byServerID.Find(ours->ServerID), byNumber.Find(ours->DeviceNumber))) {
            Record* theirs = device.At<Record>(d);
            if (!theirs) continue;
            if (ours->Deleted == 1 && theirs->Deleted == 1) {
                RemoveIDByServerID(entry, ours->ServerID);
                server.Destroy(s);
                device.Destroy(d);
                block.DeletedOnServer--;
                block.DeletedOnDevice--;
                break;
            }
            INT_PTR answer;
            if (fillInsOnly.count(KeyOf(ours->ServerID)))
                answer = CompareAnswer::DeviceWins;  // no conflict: only one side was changed
            else if (rule == ConflictUserDecides)
                answer = run.ClosingFlag ? IDCANCEL
                                         : GetCompareQuestions().ResolveConflict(entry.GetName(), *ours, *theirs);
            else
                answer = rule == ConflictDeviceWins ? CompareAnswer::DeviceWins : CompareAnswer::ServerWins;
            if (answer == CompareAnswer::ServerWins) {
                CorrectForDrop(block, *theirs, true);
                device.Destroy(d);
                continue;
            }
            if (answer == CompareAnswer::DeviceWins) {
                CorrectForDrop(block, *ours, false);
                server.Destroy(s);
                break;
            }
            CorrectForDrop(block, *theirs, true);
            CorrectForDrop(block, *ours, false);
            device.Destroy(d);
            server.Destroy(s);
            break;
        }
    }
}

template <class Record>
int SyncItems(RunContext& run, ArchiveEntry& entry, const PimKind& kind)
{
    DebugTrace(5, "%s: start\n", kind.name);
    if (entry.Skipped) {
        // The read-out could not read the archive: its items are unknown, so nothing is compared.
        DebugTrace(5, "%s: end\n", kind.name);
        return 1;
    }
    SyncKindStatistics& block = run.SyncStatistics.*(kind.block);
    PassCounts pass;
    LONG serverLeft = 0, deviceLeft = 0;
    FillInsOnly fillInsOnly;
    {
        ItemSlots server(entry.ServerItems), device(entry.DeviceItems);
        if (server.Size() > 0 || device.Size() > 0) DevicePass<Record>(run, entry, device, pass);
        if (entry.IsActive && entry.SyncType != 2) {
            ServerPass<Record>(run, entry, server, pass, kind, fillInsOnly);
            PairNewPimItems<Record>(entry, server, device, pass);
        } else {
            for (size_t i = 0; i < server.Size(); i++) server.Destroy(i);
        }
        serverLeft = server.Left();
        deviceLeft = device.Left();
    }
    AddPassStatistics(block, serverLeft, deviceLeft, pass, 1);

    if (!ConfirmEntryChanges(run, entry, kind.kind, entry.GetName(), block, serverLeft, deviceLeft, pass)) return 0;
    {
        ItemSlots server(entry.ServerItems), device(entry.DeviceItems);
        ConflictPass<Record>(run, entry, server, device, block, fillInsOnly);
    }
    DebugTrace(5, "%s: end\n", kind.name);
    return 1;
}

} // namespace

void ApplyAddrDeviceDeletes(ArchiveEntry& entry) { ApplyNumberedDeletes<CSyncAddressRecord>(entry); }
void ApplyTaskDeviceDeletes(ArchiveEntry& entry) { ApplyNumberedDeletes<CSyncTaskRecord>(entry); }
void ApplyCalendarDeviceDeletes(ArchiveEntry& entry) { ApplyNumberedDeletes<CSyncCalendarRecord>(entry); }

int SyncAddressItems(RunContext& run, ArchiveEntry& entry)
{
    return SyncItems<CSyncAddressRecord>(run, entry, kContacts);
}
int SyncTaskItems(RunContext& run, ArchiveEntry& entry) { return SyncItems<CSyncTaskRecord>(run, entry, kTasks); }
int SyncDateItems(RunContext& run, ArchiveEntry& entry) { return SyncItems<CSyncCalendarRecord>(run, entry, kDates); }
