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
    m_entries.push_back(entry);
    return TRUE;
}

const MAPIEntry* CMailIDMap::Find(const MailKey& key) const
{
    for (const MailIDMapEntry* entry : m_entries) {
        if (!key.DeviceEntryID.empty() && entry->DeviceEntryID == key.DeviceEntryID) return &entry->Entry;
        if (!key.DesktopID.empty() && entry->DesktopID == key.DesktopID) return &entry->Entry;
    }
    return nullptr;
}

void CMailIDMap::Clear()
{
    for (MailIDMapEntry* entry : m_entries) delete entry;
    m_entries.clear();
}
