// The handheld's message stores: stores with their standard folders, and messages with properties,
// recipients and attachments. Every change is on disk, for every process, when its call returns.
// Writers hold the mail lock exclusively; a reader of a single file needs no lock, since writers
// replace whole files by renaming, and readers of several files at once hold it shared. The counts
// of ChangeCounts (in mail.lck) tell a process whether anything changed since it last read.
//
//   mail\next.txt                        the next store and object numbers (never handed out twice;
//                                        rewritten in place, padded with line feeds)
//   mail\S0001\store.rec                 a store's properties
//   mail\S0001\F00000002\folder.rec      a folder's properties
//   mail\S0001\F00000002\M00000007.msg   a message: properties, recipients, attachment properties
//   mail\S0001\F00000002\M00000007_0.att the data of its attachment number 0
//
// Each object has a 16-byte entry ID (EntryId): the handheld's tag, the kind and the numbers of the
// store, folder and message that hold it. Numbers are never reused, so an entry ID names one object
// for the handheld's life. The store sets PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID,
// PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME (device clock; later with every change) and
// PR_HASATTACH itself; what callers set for them is overwritten. Attachment data (PR_ATTACH_DATA_BIN)
// is never among an attachment's properties: it is read and written through the data calls.
#pragma once
#include "fileio.h"
#include "handheld.h"
#include "props.h"
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace handheld {

#pragma pack(push, 1)
// The bytes of an entry ID, as PR_ENTRYID holds them.
struct EntryIdBytes {
    uint32_t tag;      // the handheld's tag
    uint16_t kind;     // EntryId::Kind
    uint16_t store;    // store number
    uint32_t folder;   // folder number (folders and messages)
    uint32_t message;  // message number (messages)
};
#pragma pack(pop)
static_assert(sizeof(EntryIdBytes) == 16, "entry IDs are 16 bytes");
static_assert(offsetof(EntryIdBytes, folder) == 8, "folder number at offset 8");

struct EntryId {
    enum Kind : uint16_t { none = 0, store = 1, folder = 2, message = 3 };
    uint32_t tag = 0;
    Kind kind = none;
    uint16_t storeNo = 0;
    uint32_t folderNo = 0;
    uint32_t messageNo = 0;

    std::string Bytes() const;
    // False for bytes that are no entry ID of this layout.
    static bool FromBytes(const std::string& bytes, EntryId* id);
    bool operator==(const EntryId& o) const
    {
        return tag == o.tag && kind == o.kind && storeNo == o.storeNo && folderNo == o.folderNo &&
               messageNo == o.messageNo;
    }
};

// The standard folders every new store gets, and the store property that holds each one's entry ID.
struct StandardFolder {
    const wchar_t* name;
    uint32_t storeTag;
};
extern const StandardFolder kStandardFolders[5]; // Deleted Items, Drafts, Inbox, Outbox, Sent Items

struct StoreRecord {
    EntryId id;
    PropList props; // PR_DISPLAY_NAME_W, PR_ENTRYID and the folder entry IDs
    std::wstring DisplayName() const { return props.TextOr(tag::DisplayName, L""); }
};

struct FolderRecord {
    EntryId id;
    PropList props; // PR_DISPLAY_NAME_W, PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID
    std::wstring DisplayName() const { return props.TextOr(tag::DisplayName, L""); }
};

struct AttachmentRecord {
    uint32_t number = 0;  // PR_ATTACH_NUM; never reused within the message
    PropList props;       // without the data
    uint64_t dataSize = 0;
};

struct MessageRecord {
    EntryId id;
    PropList props;
    std::vector<PropList> recipients; // one property row per recipient, in order
    std::vector<AttachmentRecord> attachments;
    uint32_t nextAttachment = 0;

    // Inside UpdateMessage: a new attachment with the next number, and removal by number.
    AttachmentRecord& AddAttachment();
    // A new attachment with this number, as AddAttachment gave it earlier; null when the message has
    // one of that number already.
    AttachmentRecord* AddAttachment(uint32_t number);
    bool RemoveAttachment(uint32_t number);
    AttachmentRecord* FindAttachment(uint32_t number);
    const AttachmentRecord* FindAttachment(uint32_t number) const;
};

// One change of a message, kept by the access layer until it writes the message: applied to the
// message as stored, and stamped with the device time it was made at.
struct MessageChange {
    std::function<bool(MessageRecord&)> apply; // false: there was nothing to change
    uint64_t at = 0;                           // device time (FILETIME bits)
};

// Applies the changes from `from` on in turn, as one UpdateMessage each would: every change that
// changes something moves PR_LAST_MODIFICATION_TIME to its time, or one tick past the time the
// message has when that is not later. The message then holds the properties the store sets itself,
// exactly as it would read after being written.
void ApplyMessageChanges(MessageRecord& message, const std::vector<MessageChange>& changes, size_t from = 0);

class MessageStore {
public:
    explicit MessageStore(const Handheld& handheld) : m_handheld(handheld), m_root(handheld.StorePath(L"mail")) {}

    // Stores in the order they were made.
    Status ListStores(std::vector<StoreRecord>* stores) const;
    // A new store of that display name with the standard folders. Names need not be unique.
    Status CreateStore(const std::wstring& displayName, StoreRecord* store) const;
    Status GetStore(const EntryId& id, StoreRecord* store) const;

    // Folders of a store in the order they were made.
    Status ListFolders(const EntryId& store, std::vector<FolderRecord>* folders) const;
    Status GetFolder(const EntryId& id, FolderRecord* folder) const;

    // Messages of a folder in the order they were made.
    Status ListMessages(const EntryId& folder, std::vector<MessageRecord>* messages) const;
    // A new, empty message in the folder, written at once.
    Status CreateMessage(const EntryId& folder, MessageRecord* message) const;
    Status GetMessage(const EntryId& id, MessageRecord* message) const;
    // Reads the message, lets change alter it and, when change returns true, writes it back with a
    // new modification time, all under the lock. after receives the message as stored.
    Status UpdateMessage(const EntryId& id, const std::function<bool(MessageRecord&)>& change,
                         MessageRecord* after = nullptr) const;
    // Removes the message with its attachments' data.
    Status DeleteMessage(const EntryId& id) const;

    // A new message of the folder as CreateMessage makes it, with its number handed out, but not
    // written: SaveMessageChanges writes it.
    Status ReserveMessage(const EntryId& folder, MessageRecord* message) const;
    // Writes the changes of one message at once, under the lock: the message as stored (or `fresh`,
    // a reserved message not written yet) with the changes applied (ApplyMessageChanges), and the
    // data of its attachments that `data` holds by number, which sets their sizes. after receives the
    // message as stored and countAfter the content count right after the write (0 without counts).
    Status SaveMessageChanges(const EntryId& id, const MessageRecord* fresh, const std::vector<MessageChange>& changes,
                              const std::map<uint32_t, std::string>& data, MessageRecord* after,
                              uint64_t* countAfter) const;
    // The store's change counts (see ChangeCounts); false when there are none.
    bool ReadCount(ChangeCounts::Slot slot, uint64_t* count) const { return Counts().Read(slot, count); }
    ChangeCounts Counts() const { return ChangeCounts(LockFile(), m_handheld.Tag()); }
    const Handheld& Device() const { return m_handheld; }

    Status ReadAttachmentData(const EntryId& message, uint32_t number, std::string* data) const;
    // Replaces the attachment's data; the message counts as changed.
    Status WriteAttachmentData(const EntryId& message, uint32_t number, const std::string& data) const;

private:
    std::wstring LockFile() const { return m_root + L"\\mail.lck"; }
    std::wstring StoreFolder(const EntryId& id) const;
    std::wstring FolderFolder(const EntryId& id) const;
    std::wstring MessageFile(const EntryId& id) const;
    std::wstring AttachmentFile(const EntryId& id, uint32_t number) const;
    bool IsOwn(const EntryId& id, EntryId::Kind kind) const;
    Status NextNumbers(uint32_t stores, uint32_t objects, uint32_t* firstStore, uint32_t* firstObject) const;
    // A new message record of the folder with its number handed out and its times set; the caller
    // holds the store's lock.
    Status NumberNewMessage(const EntryId& folder, MessageRecord* m) const;
    Status LoadMessage(const EntryId& id, MessageRecord* message) const;
    Status SaveMessage(MessageRecord& message, bool stamp) const;
    EntryId MakeId(EntryId::Kind kind, uint32_t store, uint32_t folder, uint32_t message) const;

    Handheld m_handheld;
    std::wstring m_root;
};

} // namespace handheld
