/*
 * Keeps the run's mail rows in insertion order, owned by the map. Each device entry ID and desktop
 * ID is indexed by the position of its first entry.
 */
#include "mailidmap.h"
#include <new>

CMailIDMap* g_mailIDMaps[3] = {nullptr, nullptr, nullptr};
CMailIDMap* g_jobIDMap = nullptr;

BOOL CMailIDMap::Add(const MailKey& key)
{
    MailIDMapEntry* entry = new (std::nothrow) MailIDMapEntry;
    if (!entry) return FALSE;
    entry->DesktopID = key.DesktopID;
    entry->DeviceEntryID = key.DeviceEntryID;
    entry->Entry = key.Entry;
    // emplace keeps an existing key, so a repeated ID still points at its first entry. size()
    // before push_back is the new entry's position.
    m_firstByDevice.emplace(entry->DeviceEntryID, m_entries.size());
    m_firstByDesktop.emplace(entry->DesktopID, m_entries.size());
    m_entries.push_back(entry);
    return TRUE;
}

const MAPIEntry* CMailIDMap::Find(const MailKey& key) const
{
    // The first entry that matches by either ID.
    size_t first = m_entries.size();
    if (!key.DeviceEntryID.empty()) {
        auto found = m_firstByDevice.find(key.DeviceEntryID);
        if (found != m_firstByDevice.end()) first = found->second;
    }
    if (!key.DesktopID.empty()) {
        auto found = m_firstByDesktop.find(key.DesktopID);
        // Example: device ID first at 5 and desktop ID first at 2 returns the entry at 2.
        if (found != m_firstByDesktop.end() && found->second < first) first = found->second;
    }
    return first < m_entries.size() ? &m_entries[first]->Entry : nullptr;
}

void CMailIDMap::Clear()
{
    for (MailIDMapEntry* entry : m_entries) delete entry;
    m_entries.clear();
    m_firstByDevice.clear();
    m_firstByDesktop.clear();
}
