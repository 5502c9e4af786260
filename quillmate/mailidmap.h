// The per-run maps that find a handheld message again by its device entry ID or desktop ID: one for
// each mail folder (inbox, sent items, deleted items, in this index order) and one for the outbox.
// The read-out fills them; the send phase and the import use them.
#pragma once
#include <windows.h>
#include <string>
#include <unordered_map>
#include <vector>
#include "mapimsgstore.h"

struct MailKey {
    std::wstring DesktopID;
    std::wstring DeviceEntryID;
    MAPIEntry Entry;
};

struct MailIDMapEntry {
    std::wstring DesktopID;
    std::wstring DeviceEntryID;
    MAPIEntry Entry;
};

class CMailIDMap {
public:
    CMailIDMap() {}
    ~CMailIDMap() { Clear(); }
    CMailIDMap(const CMailIDMap&) = delete;
    CMailIDMap& operator=(const CMailIDMap&) = delete;

    // FALSE when the entry could not be made.
    BOOL Add(const MailKey& key);
    // The row of the first entry whose device entry ID (when the key's is not empty) or desktop ID
    // (when the key's is not empty) equals the key's exactly; null when none does.
    const MAPIEntry* Find(const MailKey& key) const;
    void Clear();
    size_t Size() const { return m_entries.size(); }
    const MailIDMapEntry* At(size_t index) const { return m_entries[index]; }

private:
    std::vector<MailIDMapEntry*> m_entries;
    // The first entry of each device entry ID and each desktop ID, so a look-up costs the same
    // however many mails the run holds.
    std::unordered_map<std::wstring, size_t> m_firstByDevice;
    std::unordered_map<std::wstring, size_t> m_firstByDesktop;
};

// The maps of the run, null until made: by folder index 0 inbox, 1 sent items, 2 deleted items; and
// the outbox's.
extern CMailIDMap* g_mailIDMaps[3];
extern CMailIDMap* g_jobIDMap;
