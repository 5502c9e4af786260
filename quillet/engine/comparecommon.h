// Pieces that the compare of mails, jobs, contacts, tasks and appointments share.
#pragma once
#include "afx.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiveconfig.h"
#include "compare.h"
#include "identries.h"
#include "settings.h"
#include "sendback.h"

struct RunContext;

namespace compare {

// The counts of one entry's two passes.
struct PassCounts {
    LONG deviceDeletes = 0;     // device items marked deleted
    LONG deletesForServer = 0;  // of those, the ones carried out on the server
    LONG newForServer = 0;
    LONG serverDeletes = 0;
    LONG deletesForDevice = 0;
    LONG newForDevice = 0;
};

// One item list worked on in place: items taken out are destroyed at once and leave a gap, and the
// list is closed up once at the end, so that taking out many items costs no more than walking them.
class ItemSlots {
public:
    explicit ItemSlots(CPtrArray& list);
    ~ItemSlots() { Close(); }
    ItemSlots(const ItemSlots&) = delete;
    ItemSlots& operator=(const ItemSlots&) = delete;

    size_t Size() const { return m_items.size(); }
    template <class Record>
    Record* At(size_t i) const { return static_cast<Record*>(m_items[i]); }
    void Destroy(size_t i);
    LONG Left() const { return m_left; }
    // Writes what is left back into the list, in order.
    void Close();

private:
    CPtrArray& m_list;
    std::vector<CObject*> m_items;
    LONG m_left = 0;
};

// Positions of a list's items by a text or number key, in list order; empty texts and 0 are no keys.
class KeyPositions {
public:
    void Add(const CString& key, size_t position);
    void Add(LONG key, size_t position);
    const std::vector<size_t>* Find(const CString& key) const;
    const std::vector<size_t>* Find(LONG key) const;

private:
    std::unordered_map<std::string, std::vector<size_t>> m_texts;
    std::unordered_map<LONG, std::vector<size_t>> m_numbers;
};

// The positions of both lists merged in ascending order, each once.
std::vector<size_t> MergePositions(const std::vector<size_t>* first, const std::vector<size_t>* second);

void AdvanceProgress(RunContext& run);
void ShowCompareTexts(RunContext& run);
bool ConfirmationsOn(const DesktopSettings& settings);
// "WhoIsRight" with unknown values read as 0, the server side.
ConflictRule WhoIsRight(const DesktopSettings& settings);

// The dialog's six counts of one entry, each 0 when the setting that shows it is off.
ChangeCounts DialogCounts(const DesktopSettings& settings, LONG serverLeft, LONG deviceLeft, const PassCounts& pass);
// Adds (sign 1) or takes back (sign -1) what an entry's passes count in a block.
void AddPassStatistics(SyncKindStatistics& block, LONG serverLeft, LONG deviceLeft, const PassCounts& pass,
                       int sign);

// The user stopped the run in a change dialog.
void StopRun(RunContext& run, ArchiveEntry& entry);
// Both item lists of a skipped entry are emptied.
void DropAllItems(ArchiveEntry& entry);
// Shows the change dialog where the settings ask for it and the entry has a change to show. False
// when the user stops the run; a skipped entry loses its items and its counts leave the block again.
bool ConfirmEntryChanges(RunContext& run, ArchiveEntry& entry, SyncItemKind kind, const CString& title,
                         SyncKindStatistics& block, LONG serverLeft, LONG deviceLeft, const PassCounts& pass);

// New items of both sides with the same content are one item: a run that broke after it had copied
// an item across, but before both sides had its ID record, leaves the copy on the other side as an
// item of its own. Such pairs are recorded by `pair` (server item, device item) and travel nowhere.
// Pairing is one to one in list order, so that two equal items on one side and one on the other
// make one pair and one copy: what the user made twice stays twice. `keyOf` (item, true for a device
// item) gives the content key of an item, an empty text when the item has none.
template <class Record, class KeyOf, class Pair>
void PairNewItems(ItemSlots& server, ItemSlots& device, PassCounts& pass, KeyOf keyOf, Pair pair)
{
    std::unordered_map<std::string, std::deque<size_t>> deviceByKey;
    for (size_t d = 0; d < device.Size(); d++) {
        const Record* item = device.template At<Record>(d);
        if (!item || item->NewMark != 1 || item->Deleted != 0) continue;
        std::string key = keyOf(*item, true);
        if (!key.empty()) deviceByKey[key].push_back(d);
    }
    if (deviceByKey.empty()) return;
    for (size_t s = 0; s < server.Size(); s++) {
        Record* ours = server.template At<Record>(s);
        if (!ours || ours->NewMark != 1 || ours->Deleted != 0) continue;
        auto found = deviceByKey.find(keyOf(*ours, false));
        if (found == deviceByKey.end() || found->second.empty()) continue;
        const size_t d = found->second.front();
        found->second.pop_front();
        pair(*ours, *device.template At<Record>(d));
        server.Destroy(s);
        device.Destroy(d);
        pass.newForDevice--;
        pass.newForServer--;
    }
}

// Carries out the handheld's deletions of server items that are marked deleted on the server as
// well: the item goes, and `forget` takes out its ID record. The list of deletions is emptied.
template <class Record, class Forget>
void ApplyDeviceDeletes(ArchiveEntry& entry, Forget forget)
{
    {
        ItemSlots server(entry.ServerItems);
        KeyPositions byServerID;
        for (size_t i = 0; i < server.Size(); i++) {
            if (const Record* item = server.At<Record>(i)) byServerID.Add(item->ServerID, i);
        }
        IDListGuard guard(entry);
        for (INT_PTR r = 0; r < entry.DeviceDeleteList.GetSize(); r++) {
            const IDEntry* deletion = static_cast<const IDEntry*>(entry.DeviceDeleteList.GetAt(r));
            const std::vector<size_t>* positions = deletion ? byServerID.Find(deletion->ServerID) : nullptr;
            if (!positions) continue;
            for (size_t i : *positions) {
                Record* item = server.At<Record>(i);
                if (!item) continue;  // already taken out: the next one with that server ID is the first now
                if (item->Deleted == 1) {
                    // Deleted on both sides.
                    forget(entry, *item);
                    server.Destroy(i);
                }
                break;
            }
        }
    }
    entry.ClearDeviceDeleteList();
}

} // namespace compare
