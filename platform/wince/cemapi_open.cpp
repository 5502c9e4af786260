// The messages this process has open, and the records of stores and folders, each kept only while
// the store's change counts say that nothing changed since it was read.
#include "cemapi_internal.h"
#include <condition_variable>
#include <utility>

using handheld::ChangeCounts;
using handheld::EntryId;
using handheld::FolderRecord;
using handheld::Handheld;
using handheld::MessageChange;
using handheld::MessageRecord;
using handheld::MessageStore;
using handheld::Status;
using handheld::StoreRecord;

namespace cemapi {

namespace {

uint64_t DeviceTime(const Handheld& device)
{
    FILETIME t = device.Now();
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The open messages of the process by the mail folder of their handheld and their entry ID. An entry
// whose message is being written by its last holder stays until the write is done, and opening the
// message again waits for it, so it is never read before its changes are on disk.
using OpenKey = std::pair<std::wstring, std::string>;
// Guards g_open and is the lock that FindOpen waits on through g_written.
std::mutex g_openLock;
// Signalled by every OpenMessage destructor once its final save is over, so that FindOpen waiters
// look at the map again.
std::condition_variable g_written;
// Holds weak pointers, so the map never keeps a message alive. An expired entry means that
// message's destructor is still saving it.
std::map<OpenKey, std::weak_ptr<OpenMessage>> g_open;

// The key joins the handheld's mail store path with the raw bytes of the entry ID. The same ID on
// two handhelds therefore gives two keys.
OpenKey KeyOf(const Handheld& device, const EntryId& id) { return {device.StorePath(L"mail"), id.Bytes()}; }

// The open message of the key, waiting while its last holder writes it; null when it is not open.
std::shared_ptr<OpenMessage> FindOpen(std::unique_lock<std::mutex>& lock, const OpenKey& key)
{
    // The caller must hold g_openLock in the lock it passes in. The loop looks again after every
    // wake because a wake may be for another key. It ends when the entry has been erased (null) or
    // a live holder is found.
    for (;;) {
        auto found = g_open.find(key);
        if (found == g_open.end()) return nullptr;
        if (std::shared_ptr<OpenMessage> open = found->second.lock()) return open;
        g_written.wait(lock);
    }
}

// Records of stores and folders by the mail folder of their handheld and their entry ID, with the
// structure count they were read at.
template <class Record>
struct Kept {
    // The structure count that was read just before the record. The record is reused only while
    // the store still reports this count.
    uint64_t count;
    Record record;
};
// Held only around map lookups and inserts, never across the store read itself.
std::mutex g_recordsLock;
std::map<OpenKey, Kept<StoreRecord>> g_stores;
std::map<OpenKey, Kept<FolderRecord>> g_folders;

// The count is read before the record. A change that lands between the two leaves a record newer
// than its count, which only costs one more read later. When the count cannot be read, nothing is
// looked up or kept, and every call reads the store.
template <class Record, class ReadFn>
Status ReadKept(std::map<OpenKey, Kept<Record>>& kept, const Handheld& device, const EntryId& id, Record* out,
                ReadFn read)
{
    MessageStore store(device);
    const OpenKey key = KeyOf(device, id);
    uint64_t count = 0;
    const bool counted = store.ReadCount(ChangeCounts::structure, &count);
    if (counted) {
        std::lock_guard<std::mutex> guard(g_recordsLock);
        auto found = kept.find(key);
        // For example, a record kept at count 7 is returned without touching the store while the
        // store reports 7. At 8 the code falls through, and the new read replaces the entry.
        if (found != kept.end() && found->second.count == count) {
            *out = found->second.record;
            return Status::ok;
        }
    }
    Record record;
    Status s = read(store, &record);
    // A failed read is returned as it is, and nothing is kept for it.
    if (s != Status::ok) return s;
    if (counted) {
        std::lock_guard<std::mutex> guard(g_recordsLock);
        kept[key] = Kept<Record>{count, record};
    }
    *out = record;
    return Status::ok;
}

} // namespace

Status ReadStore(const Handheld& device, const EntryId& id, StoreRecord* out)
{
    return ReadKept(g_stores, device, id, out, [&](const MessageStore& s, StoreRecord* r) { return s.GetStore(id, r); });
}

Status ReadFolder(const Handheld& device, const EntryId& id, FolderRecord* out)
{
    return ReadKept(g_folders, device, id, out, [&](const MessageStore& s, FolderRecord* r) { return s.GetFolder(id, r); });
}

// The initializer reads m_store.Counts(), so m_store must be declared before m_counts in the class
// for it to be built first.
OpenMessage::OpenMessage(const Handheld& device, const EntryId& id)
    : m_store(device), m_counts(m_store.Counts()), m_id(id)
{
}

// The save runs before g_open is touched, so the expired entry stays in the map and FindOpen
// blocks until the changes are on disk. The entry is erased only if it is still expired, which
// keeps any live message registered under the key meanwhile. Waiters are woken in either case.
OpenMessage::~OpenMessage()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Nobody is left to hear of a failure; the changes are lost as a write that failed at once
        // would have lost them.
        SaveLocked();
    }
    std::lock_guard<std::mutex> guard(g_openLock);
    auto found = g_open.find(KeyOf(m_store.Device(), m_id));
    if (found != g_open.end() && found->second.expired()) g_open.erase(found);
    g_written.notify_all();
}

// The whole lookup, and any store read for a new message, happens under g_openLock, so two Opens
// of one key cannot both build a message. A new message is registered only after it has been read
// successfully.
HRESULT OpenMessage::Open(const Handheld& device, const EntryId& id, const Listed* listed,
                          std::shared_ptr<OpenMessage>* out)
{
    const OpenKey key = KeyOf(device, id);
    std::shared_ptr<OpenMessage> open;
    HRESULT hr = S_OK;
    {
        std::unique_lock<std::mutex> lock(g_openLock);
        open = FindOpen(lock, key);
        if (!open) {
            open.reset(new OpenMessage(device, id));
            uint64_t count = 0;
            // The listed record is used only when its count matches. For example, listed at 12
            // with the store also at 12 means no GetMessage call is made. At 13 the message is
            // read through Current.
            if (listed && listed->message && open->m_counts.Read(ChangeCounts::content, &count) &&
                count == listed->count) {
                open->m_stored = *listed->message;
                open->m_readAt = true;
                open->m_count = count;
                open->m_view = open->m_stored;
            } else {
                // Current expects m_lock to be held.
                std::lock_guard<std::mutex> guard(open->m_lock);
                hr = open->Current();
            }
            if (SUCCEEDED(hr)) g_open[key] = open;
        }
    }
    if (FAILED(hr)) {
        // Never registered and never changed: nothing to write.
        open->m_gone = true;
        return hr;
    }
    {
        std::lock_guard<std::mutex> guard(open->m_lock);
        // A message found open but deleted since then is reported as not found rather than handed
        // out.
        if (open->m_gone) return MAPI_E_NOT_FOUND;
    }
    *out = std::move(open);
    return S_OK;
}

// The ID is reserved in the folder, but nothing is written until SaveLocked creates the message
// from m_stored. Registering it at once lets Open of the new ID find this object.
HRESULT OpenMessage::Create(const Handheld& device, const EntryId& folder, std::shared_ptr<OpenMessage>* out)
{
    MessageRecord reserved;
    Status s = MessageStore(device).ReserveMessage(folder, &reserved);
    if (s != Status::ok) return FromStatus(s);
    std::shared_ptr<OpenMessage> made(new OpenMessage(device, reserved.id));
    made->m_fresh = true;
    made->m_stored = reserved;
    made->m_view = reserved;
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        g_open[KeyOf(device, reserved.id)] = made;
    }
    *out = std::move(made);
    return S_OK;
}

// Messages of this handheld are collected under the lock, then filtered by folder outside it. The
// filter compares only the tag, store number and folder number of the ID.
std::vector<std::shared_ptr<OpenMessage>> OpenMessage::OpenInFolder(const Handheld& device, const EntryId& folder)
{
    std::vector<std::shared_ptr<OpenMessage>> open;
    const std::wstring root = device.StorePath(L"mail");
    {
        std::lock_guard<std::mutex> lock(g_openLock);
        for (const auto& entry : g_open) {
            if (entry.first.first != root) continue;
            if (std::shared_ptr<OpenMessage> message = entry.second.lock()) open.push_back(std::move(message));
        }
    }
    // Outside the lock: a message let go meanwhile may be written right here when it leaves.
    std::vector<std::shared_ptr<OpenMessage>> found;
    for (std::shared_ptr<OpenMessage>& message : open) {
        const EntryId& id = message->Id();
        if (id.tag == folder.tag && id.storeNo == folder.storeNo && id.folderNo == folder.folderNo)
            found.push_back(std::move(message));
    }
    return found;
}

// A fresh message is only forgotten and never reaches the store. Otherwise the store delete runs
// without the message's lock. On ok or notFound the open message is forgotten, so its queued
// changes are never saved.
Status OpenMessage::Delete(const Handheld& device, const EntryId& id)
{
    std::shared_ptr<OpenMessage> open;
    {
        std::unique_lock<std::mutex> lock(g_openLock);
        open = FindOpen(lock, KeyOf(device, id));
    }
    // Callers hold open->m_lock around it.
    auto forget = [&] {
        open->m_gone = true;
        open->m_changes.clear();
        open->m_data.clear();
    };
    if (open) {
        std::lock_guard<std::mutex> guard(open->m_lock);
        if (open->m_gone) return Status::notFound;
        if (open->m_fresh) {
            forget();
            return Status::ok;
        }
    }
    Status s = MessageStore(device).DeleteMessage(id);
    if (open && (s == Status::ok || s == Status::notFound)) {
        std::lock_guard<std::mutex> guard(open->m_lock);
        forget();
    }
    return s;
}

// The caller holds m_lock. The store is read again only when the content count has changed or
// cannot be read. Queued changes are replayed onto the new record, so m_view is always the stored
// record plus the unsaved changes. Failures other than notFound leave the state as it was.
HRESULT OpenMessage::Current()
{
    if (m_gone) return MAPI_E_NOT_FOUND;
    if (m_fresh) return S_OK;
    uint64_t count = 0;
    const bool counted = m_counts.Read(ChangeCounts::content, &count);
    // For example, a message read at count 5 keeps its view while the count is still 5. When the
    // count cannot be read, m_readAt becomes false and every call reads again.
    if (m_readAt && counted && count == m_count) return S_OK;
    MessageRecord stored;
    Status s = m_store.GetMessage(m_id, &stored);
    if (s == Status::notFound) {
        m_gone = true;
        m_changes.clear();
        m_data.clear();
    }
    if (s != Status::ok) return FromStatus(s);
    m_stored = std::move(stored);
    m_readAt = counted;
    m_count = count;
    m_view = m_stored;
    if (!m_changes.empty()) handheld::ApplyMessageChanges(m_view, m_changes);
    return S_OK;
}

// The callback runs under m_lock, which is a std::mutex and not recursive. It must not call this
// message's other locking methods.
HRESULT OpenMessage::Read(const std::function<HRESULT(const MessageRecord&)>& read)
{
    std::lock_guard<std::mutex> guard(m_lock);
    HRESULT hr = Current();
    return FAILED(hr) ? hr : read(m_view);
}

bool OpenMessage::Unwritten()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // True when a save would write something.
    return !m_gone && (m_fresh || !m_changes.empty());
}

HRESULT OpenMessage::Change(std::function<bool(MessageRecord&)> apply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    HRESULT hr = Current();
    if (FAILED(hr)) return hr;
    // Each change is stamped with the device clock.
    m_changes.push_back(MessageChange{std::move(apply), DeviceTime(m_store.Device())});
    // Passes the index of the new change, so only that change is applied to m_view, which already
    // holds the earlier ones.
    handheld::ApplyMessageChanges(m_view, m_changes, m_changes.size() - 1);
    return S_OK;
}

HRESULT OpenMessage::ReadData(uint32_t number, std::string* data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    HRESULT hr = Current();
    if (FAILED(hr)) return hr;
    const handheld::AttachmentRecord* a = m_view.FindAttachment(number);
    if (!a) return MAPI_E_NOT_FOUND;
    // Bytes written but not yet saved come first. Next, a size of zero or a fresh message gives
    // empty data, since nothing is on disk. Only then is the store read.
    auto pending = m_data.find(number);
    if (pending != m_data.end()) {
        *data = pending->second;
        return S_OK;
    }
    if (a->dataSize == 0 || m_fresh) {
        data->clear();
        return S_OK;
    }
    return FromStatus(m_store.ReadAttachmentData(m_id, number, data));
}

HRESULT OpenMessage::WriteData(uint32_t number, const std::string& data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    HRESULT hr = Current();
    if (FAILED(hr)) return hr;
    if (!m_view.FindAttachment(number)) return MAPI_E_NOT_FOUND;
    const uint64_t size = data.size();
    // The size is queued as a change, and the bytes wait in m_data until the save. Writing the
    // same attachment again replaces the bytes and queues another change; each replay sets the
    // size, so the latest one holds.
    m_changes.push_back(MessageChange{[number, size](MessageRecord& m) {
                                          handheld::AttachmentRecord* a = m.FindAttachment(number);
                                          // False when the record the change is replayed on no
                                          // longer has the attachment.
                                          if (!a) return false;
                                          a->dataSize = size;
                                          return true;
                                      },
                                      DeviceTime(m_store.Device())});
    handheld::ApplyMessageChanges(m_view, m_changes, m_changes.size() - 1);
    m_data[number] = data;
    return S_OK;
}

HRESULT OpenMessage::Save()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return SaveLocked();
}

// The caller holds m_lock. A fresh message passes m_stored so the store can create it; otherwise
// only the changes go. Failures other than notFound keep the changes and the data, so a later Save
// tries again.
HRESULT OpenMessage::SaveLocked()
{
    if (m_gone || (!m_fresh && m_changes.empty())) return S_OK;
    MessageRecord after;
    uint64_t count = 0;
    Status s = m_store.SaveMessageChanges(m_id, m_fresh ? &m_stored : nullptr, m_changes, m_data, &after, &count);
    if (s == Status::notFound && !m_fresh) {
        m_gone = true;
        m_changes.clear();
        m_data.clear();
    }
    if (s != Status::ok) return FromStatus(s);
    m_fresh = false;
    m_changes.clear();
    m_data.clear();
    m_stored = after;
    m_view = after;
    // A returned count of 0 is taken as unread, so the next Current reads the store again. For
    // example, a count of 9 lets later calls reuse the view until the store moves past 9.
    m_readAt = count != 0;
    m_count = count;
    return S_OK;
}

} // namespace cemapi
