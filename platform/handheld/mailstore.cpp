/*
 * Keeps message stores as folders and record files below m_root. Each store is a folder S plus
 * four hex digits, holding a folder F plus eight hex digits for each of its folders; a folder
 * holds M plus eight hex digits plus .msg for each message, plus an .att file for each
 * attachment's data. Beside these sit store.rec, folder.rec and the counter file next.txt. Entry
 * IDs carry the handheld's tag and the three numbers, so paths follow from IDs and listings turn
 * names back into IDs. Readers hold the shared area lock and writers the exclusive one; writers
 * take numbers from NextNumbers, replace files whole, then advance the change counts. The
 * properties the store computes are dropped before writing and set again by SetComputed.
 */
#include "mailstore.h"
#include "fileio.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace handheld {

// CreateStore numbers these five folders consecutively in this order. It records each folder's ID
// in the store under the tag paired with the folder's name.
const StandardFolder kStandardFolders[5] = {
    {L"Deleted Items", tag::WastebasketEntryId}, {L"Drafts", tag::DraftsEntryId},
    {L"Inbox", tag::InboxEntryId},               {L"Outbox", tag::OutboxEntryId},
    {L"Sent Items", tag::SentMailEntryId},
};

namespace {

const char kStoreHeader[] = "handheld-store 1";
const char kFolderHeader[] = "handheld-folder 1";
const char kMessageHeader[] = "handheld-message 1";

std::wstring Hex(uint32_t n, int digits)
{
    wchar_t buf[16];
    // Writes zero-padded upper-case hex, so Hex(0x1A, 4) is "001A".
    swprintf(buf, 16, L"%0*X", digits, n);
    return buf;
}

// Reads "X<hex digits>" names of a folder listing.
bool NumberFromName(const std::wstring& name, wchar_t prefix, const wchar_t* suffix, uint32_t* number)
{
    size_t suffixLength = wcslen(suffix);
    // The name needs at least one digit between prefix and suffix; "M0000002A.msg" with M and
    // ".msg" gives 42. Non-ASCII characters are refused, and so is the number 0, which in an entry
    // ID marks an absent number.
    if (name.size() <= 1 + suffixLength || name[0] != prefix) return false;
    if (name.compare(name.size() - suffixLength, suffixLength, suffix) != 0) return false;
    std::string digits;
    for (size_t i = 1; i < name.size() - suffixLength; ++i) {
        if (name[i] > 0x7F) return false;
        digits += static_cast<char>(name[i]);
    }
    return ParseHex32(digits, number) && *number != 0;
}

std::string PropLines(const PropList& props)
{
    std::string out;
    char tagText[16];
    for (const PropValue& v : props.Values()) {
        // Writes exactly eight hex digits, the width ReadPropLine requires.
        snprintf(tagText, sizeof tagText, "%08X", static_cast<unsigned>(v.tag));
        out += "prop ";
        out += tagText;
        out += " " + FormatPropData(v) + "\n";
    }
    return out;
}

// Walks a record file line by line: the header must come first, then each line goes to onLine as
// tokens. False for a damaged file.
template <typename F>
bool ReadRecordLines(const std::string& text, const char* header, F onLine)
{
    size_t pos = 0;
    bool sawHeader = false;
    std::vector<Token> tokens;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // CRLF line ends read like LF, and blank lines are skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!sawHeader) {
            if (line != header) return false;
            sawHeader = true;
            continue;
        }
        // tokens is reused from line to line. A line that starts with quoted text counts as
        // damage.
        if (!Tokenize(line, &tokens) || tokens.empty() || tokens[0].quoted) return false;
        if (!onLine(tokens)) return false;
    }
    // Empty text, or text of blank lines only, has no header and counts as damage, unlike in
    // ParseHive.
    return sawHeader;
}

// "prop TAG DATA" into props; false when the line is another or is damaged.
bool ReadPropLine(const std::vector<Token>& tokens, PropList* props)
{
    if (tokens.size() != 3 || tokens[0].word != "prop" || tokens[1].quoted) return false;
    uint32_t t;
    // A tag of another width, or one whose type IsKeptType refuses, makes the whole file count as
    // damaged rather than being skipped.
    if (tokens[1].word.size() != 8 || !ParseHex32(tokens[1].word, &t) || !IsKeptType(TagType(t))) return false;
    PropValue v;
    if (!ParsePropData(t, tokens[2], &v)) return false;
    props->Set(v);
    return true;
}

Status ReadPropsFile(const std::wstring& path, const char* header, PropList* props)
{
    std::string text;
    Status s = ReadWholeFile(path, &text);
    // notFound passes through unchanged so callers can tell a missing record; props changes only
    // on success.
    if (s != Status::ok) return s;
    PropList read;
    if (!ReadRecordLines(text, header, [&](const std::vector<Token>& t) { return ReadPropLine(t, &read); }))
        return Status::ioError;
    *props = read;
    return Status::ok;
}

uint64_t FileTimeBits(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The properties the store sets itself; what a caller leaves in them is not stored.
void DropComputed(PropList& props)
{
    // Removes by property ID, so a value under these IDs goes whatever its type.
    for (uint32_t t : {tag::EntryId, tag::ParentEntryId, tag::StoreEntryId, tag::HasAttach}) props.Remove(TagId(t));
}

// Moves the message's modification time on to `at`, or one tick past its time when `at` is not later:
// two changes within the clock's resolution still give two different times.
void Stamp(MessageRecord& message, uint64_t at)
{
    uint64_t before = static_cast<uint64_t>(message.props.NumberOr(tag::LastModificationTime, 0));
    // Never moves the time back. With 1000 kept, an at of 1000 gives 1001, and an at of 1500 gives
    // 1500.
    if (at <= before) at = before + 1;
    message.props.Set(PropValue::Number(tag::LastModificationTime, static_cast<int64_t>(at)));
}

// Gives a message the properties the store sets itself. A message read from its file gets them as
// LoadMessage always gave them; a message changed in memory (fromMemory) first loses what the file
// would not keep, so that it ends up as it would read after being written.
void SetComputed(MessageRecord& m, const EntryId& folder, const EntryId& store, bool fromMemory)
{
    if (fromMemory) {
        // A record changed in memory may carry values under these IDs that the file would not
        // keep. Removing them first, attachment data included, makes the result match a reload.
        DropComputed(m.props);
        for (PropList& row : m.recipients) DropComputed(row);
        for (AttachmentRecord& a : m.attachments) {
            a.props.Remove(TagId(tag::AttachNum));
            a.props.Remove(TagId(tag::AttachDataBin));
        }
    }
    m.props.Set(PropValue::Bytes(tag::EntryId, m.id.Bytes()));
    m.props.Set(PropValue::Bytes(tag::ParentEntryId, folder.Bytes()));
    m.props.Set(PropValue::Bytes(tag::StoreEntryId, store.Bytes()));
    // HasAttach is 1 when there is any attachment and 0 when there is none.
    m.props.Set(PropValue::Number(tag::HasAttach, m.attachments.empty() ? 0 : 1));
    for (AttachmentRecord& a : m.attachments) a.props.Set(PropValue::Number(tag::AttachNum, a.number));
}

// The folder and store entry IDs of a message's entry ID.
EntryId ParentOf(const EntryId& message)
{
    EntryId folder = message;
    // Keeps the tag and the store and folder numbers; only the kind and the message number change.
    folder.kind = EntryId::folder;
    folder.messageNo = 0;
    return folder;
}

EntryId StoreOf(const EntryId& id)
{
    EntryId store = id;
    store.kind = EntryId::store;
    store.folderNo = 0;
    store.messageNo = 0;
    return store;
}

} // namespace

std::string EntryId::Bytes() const
{
    // The bytes are the memory of EntryIdBytes as laid out on this platform, so that struct's
    // layout is the format. The kind is narrowed to 16 bits.
    EntryIdBytes b = {tag, static_cast<uint16_t>(kind), storeNo, folderNo, messageNo};
    return std::string(reinterpret_cast<const char*>(&b), sizeof b);
}

bool EntryId::FromBytes(const std::string& bytes, EntryId* id)
{
    // Accepts only the exact size and a kind from store to message. The numbers themselves are
    // checked by IsOwn, not here.
    if (bytes.size() != sizeof(EntryIdBytes)) return false;
    EntryIdBytes b;
    memcpy(&b, bytes.data(), sizeof b);
    if (b.kind < store || b.kind > message) return false;
    EntryId e;
    e.tag = b.tag;
    e.kind = static_cast<Kind>(b.kind);
    e.storeNo = b.store;
    e.folderNo = b.folder;
    e.messageNo = b.message;
    *id = e;
    return true;
}

AttachmentRecord& MessageRecord::AddAttachment()
{
    AttachmentRecord a;
    // Takes the next number without looking for one in use: with nextAttachment at 3, the new
    // attachment is 3 and the counter moves to 4.
    a.number = nextAttachment++;
    attachments.push_back(a);
    return attachments.back();
}

AttachmentRecord* MessageRecord::AddAttachment(uint32_t number)
{
    if (FindAttachment(number)) return nullptr;
    AttachmentRecord a;
    a.number = number;
    // Moves the counter past the number given. With the counter at 3, an attachment numbered 7
    // leaves it at 8, so later plain adds start above 7.
    if (nextAttachment <= number) nextAttachment = number + 1;
    attachments.push_back(a);
    return &attachments.back();
}

void ApplyMessageChanges(MessageRecord& message, const std::vector<MessageChange>& changes, size_t from)
{
    const EntryId id = message.id;
    // Only changes whose apply reports a change stamp the message, each with its own time, through
    // Stamp.
    for (size_t i = from; i < changes.size(); ++i) {
        if (changes[i].apply(message)) Stamp(message, changes[i].at);
    }
    // The ID is put back, so a change cannot move the message; the computed properties are then
    // rebuilt from it.
    message.id = id;
    SetComputed(message, ParentOf(id), StoreOf(id), true);
}

bool MessageRecord::RemoveAttachment(uint32_t number)
{
    for (size_t i = 0; i < attachments.size(); ++i) {
        if (attachments[i].number == number) {
            // Removes the first attachment with that number. Its data file is left for the caller
            // to delete.
            attachments.erase(attachments.begin() + i);
            return true;
        }
    }
    return false;
}

AttachmentRecord* MessageRecord::FindAttachment(uint32_t number)
{
    for (AttachmentRecord& a : attachments) {
        if (a.number == number) return &a;
    }
    return nullptr;
}

const AttachmentRecord* MessageRecord::FindAttachment(uint32_t number) const
{
    for (const AttachmentRecord& a : attachments) {
        if (a.number == number) return &a;
    }
    return nullptr;
}

EntryId MessageStore::MakeId(EntryId::Kind kind, uint32_t store, uint32_t folder, uint32_t message) const
{
    EntryId id;
    id.tag = m_handheld.Tag();
    id.kind = kind;
    // Narrowed to 16 bits; ListStores and NextNumbers keep store numbers at most 0xFFFF.
    id.storeNo = static_cast<uint16_t>(store);
    id.folderNo = folder;
    id.messageNo = message;
    return id;
}

bool MessageStore::IsOwn(const EntryId& id, EntryId::Kind kind) const
{
    // An ID from another handheld (another tag), or one with store number 0, is never own. The
    // zero and non-zero numbers must match the kind, so a folder ID with message number 5 is
    // refused.
    if (id.tag != m_handheld.Tag() || id.kind != kind || id.storeNo == 0) return false;
    if (kind == EntryId::store) return id.folderNo == 0 && id.messageNo == 0;
    if (kind == EntryId::folder) return id.folderNo != 0 && id.messageNo == 0;
    return id.folderNo != 0 && id.messageNo != 0;
}

std::wstring MessageStore::StoreFolder(const EntryId& id) const { return m_root + L"\\S" + Hex(id.storeNo, 4); }

std::wstring MessageStore::FolderFolder(const EntryId& id) const
{
    return StoreFolder(id) + L"\\F" + Hex(id.folderNo, 8);
}

std::wstring MessageStore::MessageFile(const EntryId& id) const
{
    // Store 1, folder 2, message 3 gives S0001\F00000002\M00000003.msg.
    return FolderFolder(id) + L"\\M" + Hex(id.messageNo, 8) + L".msg";
}

std::wstring MessageStore::AttachmentFile(const EntryId& id, uint32_t number) const
{
    // The attachment number is written in decimal, so attachment 10 of that message is
    // M00000003_10.att in the same folder.
    return FolderFolder(id) + L"\\M" + Hex(id.messageNo, 8) + L"_" + std::to_wstring(number) + L".att";
}

// Hands out numbers under the exclusive lock, which the caller holds.
Status MessageStore::NextNumbers(uint32_t stores, uint32_t objects, uint32_t* firstStore, uint32_t* firstObject) const
{
    // next.txt holds the next store number and the next object number. The folders and messages of
    // every store share the object numbers.
    std::wstring file = m_root + L"\\next.txt";
    std::string text;
    Status s = ReadCounterFile(Counts(), file, &text);
    // A missing file starts both numbers at 1.
    if (s != Status::ok && s != Status::notFound) return s;
    int64_t nextStore = 1, nextObject = 1;
    std::vector<Token> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Lines that do not split into exactly two tokens, or that start with another word, are
        // ignored.
        if (Tokenize(text.substr(pos, end - pos), &tokens) && tokens.size() == 2) {
            if (tokens[0].word == "stores") ParseInt64(tokens[1].word, &nextStore);
            if (tokens[0].word == "objects") ParseInt64(tokens[1].word, &nextObject);
        }
        pos = end + 1;
    }
    // Reserves the ranges and returns their starts. From "stores 3" and "objects 10",
    // NextNumbers(1, 5) gives store 3 and objects 10 to 14, then writes "stores 4" and "objects
    // 15". A store number past 0xFFFF or an object number past 32 bits is an ioError, and nothing
    // is written.
    if (nextStore + stores > 0xFFFF || nextObject + objects > 0xFFFFFFFFLL) return Status::ioError;
    *firstStore = static_cast<uint32_t>(nextStore);
    *firstObject = static_cast<uint32_t>(nextObject);
    std::string out = "stores " + std::to_string(nextStore + stores) + "\nobjects " +
                      std::to_string(nextObject + objects) + "\n";
    return WriteCounterFile(Counts(), file, out);
}

Status MessageStore::ListStores(std::vector<StoreRecord>* stores) const
{
    stores->clear();
    // The shared lock stays held through the listing and every read, so no writer changes a store
    // in between.
    AreaLock lock(LockFile(), AreaLock::shared);
    if (!lock.Held()) return Status::ioError;
    std::vector<DirEntry> entries;
    Status s = ListFolder(m_root, &entries);
    if (s != Status::ok) return s;
    std::vector<uint32_t> numbers;
    for (const DirEntry& e : entries) {
        uint32_t n;
        // Numbers above 0xFFFF cannot be held in an entry ID and are passed over.
        if (e.folder && NumberFromName(e.name, L'S', L"", &n) && n <= 0xFFFF) numbers.push_back(n);
    }
    // Sorting puts stores in the order of their numbers, which NextNumbers hands out rising.
    std::sort(numbers.begin(), numbers.end());
    for (uint32_t n : numbers) {
        StoreRecord store;
        store.id = MakeId(EntryId::store, n, 0, 0);
        s = ReadPropsFile(StoreFolder(store.id) + L"\\store.rec", kStoreHeader, &store.props);
        if (s == Status::notFound) continue; // a store being made by another process
        if (s != Status::ok) return s;
        // The entry ID is not in the file; it is set from the folder name.
        store.props.Set(PropValue::Bytes(tag::EntryId, store.id.Bytes()));
        stores->push_back(store);
    }
    return Status::ok;
}

Status MessageStore::CreateStore(const std::wstring& displayName, StoreRecord* store) const
{
    // The exclusive lock covers the numbering, the making of folders and every file write.
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    // Whatever part of the store gets written, readers must not keep what they read before.
    struct Moved {
        // Declared after the lock, so its destructor runs first on every return, failures
        // included, and both counts move while the lock is still held.
        ChangeCounts counts;
        ~Moved()
        {
            counts.Advance(ChangeCounts::structure);
            counts.Advance(ChangeCounts::content);
        }
    } moved{Counts()};
    uint32_t storeNo, firstObject;
    const uint32_t folderCount = sizeof kStandardFolders / sizeof kStandardFolders[0];
    // Takes one store number and five object numbers, one per standard folder.
    Status s = NextNumbers(1, folderCount, &storeNo, &firstObject);
    if (s != Status::ok) return s;
    StoreRecord made;
    made.id = MakeId(EntryId::store, storeNo, 0, 0);
    made.props.Set(PropValue::Text(tag::DisplayName, displayName));
    // A failure part way leaves the folders made and the numbers used; the store stays out of
    // listings because store.rec is missing.
    if (!MakeFolders(StoreFolder(made.id))) return Status::ioError;
    for (uint32_t i = 0; i < folderCount; ++i) {
        EntryId folderId = MakeId(EntryId::folder, storeNo, firstObject + i, 0);
        if (!MakeFolders(FolderFolder(folderId))) return Status::ioError;
        PropList props;
        props.Set(PropValue::Text(tag::DisplayName, kStandardFolders[i].name));
        s = ReplaceWholeFile(FolderFolder(folderId) + L"\\folder.rec", std::string(kFolderHeader) + "\n" + PropLines(props));
        if (s != Status::ok) return s;
        made.props.Set(PropValue::Bytes(kStandardFolders[i].storeTag, folderId.Bytes()));
    }
    // The store's own file comes last: until it exists, listings pass the store over.
    s = ReplaceWholeFile(StoreFolder(made.id) + L"\\store.rec", std::string(kStoreHeader) + "\n" + PropLines(made.props));
    if (s != Status::ok) return s;
    // The entry ID is returned to the caller but never written to store.rec.
    made.props.Set(PropValue::Bytes(tag::EntryId, made.id.Bytes()));
    if (store) *store = made;
    return Status::ok;
}

Status MessageStore::GetStore(const EntryId& id, StoreRecord* store) const
{
    // Takes no lock: it reads one file, and store files are replaced whole.
    if (!IsOwn(id, EntryId::store)) return Status::notFound;
    StoreRecord read;
    read.id = id;
    Status s = ReadPropsFile(StoreFolder(id) + L"\\store.rec", kStoreHeader, &read.props);
    if (s != Status::ok) return s;
    read.props.Set(PropValue::Bytes(tag::EntryId, id.Bytes()));
    *store = read;
    return Status::ok;
}

Status MessageStore::ListFolders(const EntryId& store, std::vector<FolderRecord>* folders) const
{
    folders->clear();
    if (!IsOwn(store, EntryId::store)) return Status::notFound;
    std::vector<DirEntry> entries;
    {
        // The lock covers only the listing. Each folder is then read by GetFolder without it, and
        // a folder that is gone or not yet written (notFound) is skipped.
        AreaLock lock(LockFile(), AreaLock::shared);
        if (!lock.Held()) return Status::ioError;
        Status s = ListFolder(StoreFolder(store), &entries);
        if (s != Status::ok) return s;
    }
    std::vector<uint32_t> numbers;
    for (const DirEntry& e : entries) {
        uint32_t n;
        if (e.folder && NumberFromName(e.name, L'F', L"", &n)) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    for (uint32_t n : numbers) {
        FolderRecord folder;
        Status s = GetFolder(MakeId(EntryId::folder, store.storeNo, n, 0), &folder);
        if (s == Status::notFound) continue;
        if (s != Status::ok) return s;
        folders->push_back(folder);
    }
    return Status::ok;
}

Status MessageStore::GetFolder(const EntryId& id, FolderRecord* folder) const
{
    if (!IsOwn(id, EntryId::folder)) return Status::notFound;
    FolderRecord read;
    read.id = id;
    Status s = ReadPropsFile(FolderFolder(id) + L"\\folder.rec", kFolderHeader, &read.props);
    if (s != Status::ok) return s;
    // A folder's parent is its store, so the parent entry ID and the store entry ID are the same.
    std::string storeId = MakeId(EntryId::store, id.storeNo, 0, 0).Bytes();
    read.props.Set(PropValue::Bytes(tag::EntryId, id.Bytes()));
    read.props.Set(PropValue::Bytes(tag::ParentEntryId, storeId));
    read.props.Set(PropValue::Bytes(tag::StoreEntryId, storeId));
    *folder = read;
    return Status::ok;
}

Status MessageStore::LoadMessage(const EntryId& id, MessageRecord* message) const
{
    std::string text;
    // Takes no lock of its own. The writers and ReadAttachmentData call it under theirs;
    // GetMessage calls it without one.
    Status s = ReadWholeFile(MessageFile(id), &text);
    if (s != Status::ok) return s;
    MessageRecord m;
    m.id = id;
    // Lines go to the message, then to the recipient or attachment that the last section line began.
    enum { inMessage, inRecipient, inAttachment } section = inMessage;
    bool ok = ReadRecordLines(text, kMessageHeader, [&](const std::vector<Token>& t) {
        const std::string& word = t[0].word;
        if (word == "prop") {
            // A prop line before any section line belongs to the message. After "recipient" or
            // "attachment", it goes to the last row begun.
            PropList* target = section == inMessage     ? &m.props
                               : section == inRecipient ? &m.recipients.back()
                                                        : &m.attachments.back().props;
            return ReadPropLine(t, target);
        }
        int64_t a, b;
        // next-attachment is taken as stored and is not checked against the attachment numbers.
        if (word == "next-attachment" && t.size() == 2 && ParseInt64(t[1].word, &a) && a >= 0 && a <= 0xFFFFFFFFLL) {
            m.nextAttachment = static_cast<uint32_t>(a);
            return true;
        }
        if (word == "recipient" && t.size() == 1) {
            m.recipients.push_back(PropList());
            section = inRecipient;
            return true;
        }
        // The attachment number must fit 32 bits, and the data size must not be negative.
        if (word == "attachment" && t.size() == 3 && ParseInt64(t[1].word, &a) && ParseInt64(t[2].word, &b) &&
            a >= 0 && a <= 0xFFFFFFFFLL && b >= 0) {
            AttachmentRecord att;
            att.number = static_cast<uint32_t>(a);
            att.dataSize = static_cast<uint64_t>(b);
            m.attachments.push_back(att);
            section = inAttachment;
            return true;
        }
        return false;
    });
    if (!ok) return Status::ioError;
    // fromMemory is false because nothing read from the file needs dropping.
    SetComputed(m, ParentOf(id), StoreOf(id), false);
    *message = m;
    return Status::ok;
}

// Writes the message file; stamp moves the modification time on. The caller holds the lock.
Status MessageStore::SaveMessage(MessageRecord& message, bool stamp) const
{
    // Stamping uses the device clock, so a device time that has been set shows in the modification
    // time.
    if (stamp) Stamp(message, FileTimeBits(m_handheld.Now()));
    PropList props = message.props;
    // Only the copies are stripped, so the file never holds the computed properties while the
    // caller's record keeps them.
    DropComputed(props);
    std::string out = std::string(kMessageHeader) + "\n";
    out += "next-attachment " + std::to_string(message.nextAttachment) + "\n";
    out += PropLines(props);
    for (const PropList& r : message.recipients) {
        PropList row = r;
        DropComputed(row);
        out += "recipient\n" + PropLines(row);
    }
    for (const AttachmentRecord& a : message.attachments) {
        PropList row = a.props;
        row.Remove(TagId(tag::AttachNum));
        // The data lives in the .att file; the message file keeps only the attachment's number and
        // size.
        row.Remove(TagId(tag::AttachDataBin));
        out += "attachment " + std::to_string(a.number) + " " + std::to_string(a.dataSize) + "\n" + PropLines(row);
    }
    // The whole file is replaced, so readers see either the old message or the new one.
    Status s = ReplaceWholeFile(MessageFile(message.id), out);
    if (s != Status::ok) return s;
    // Set on the caller's record after the write, so the record matches what a reload gives.
    message.props.Set(PropValue::Number(tag::HasAttach, message.attachments.empty() ? 0 : 1));
    for (AttachmentRecord& a : message.attachments) a.props.Set(PropValue::Number(tag::AttachNum, a.number));
    return Status::ok;
}

Status MessageStore::ListMessages(const EntryId& folder, std::vector<MessageRecord>* messages) const
{
    messages->clear();
    if (!IsOwn(folder, EntryId::folder)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::shared);
    if (!lock.Held()) return Status::ioError;
    // A folder whose record is missing, whether not yet made or removed, counts as not found.
    if (!IsFile(FolderFolder(folder) + L"\\folder.rec")) return Status::notFound;
    std::vector<DirEntry> entries;
    Status s = ListFolder(FolderFolder(folder), &entries);
    if (s != Status::ok) return s;
    std::vector<uint32_t> numbers;
    for (const DirEntry& e : entries) {
        uint32_t n;
        if (!e.folder && NumberFromName(e.name, L'M', L".msg", &n)) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    for (uint32_t n : numbers) {
        MessageRecord m;
        s = LoadMessage(MakeId(EntryId::message, folder.storeNo, folder.folderNo, n), &m);
        // One damaged or vanished message fails the whole listing.
        if (s != Status::ok) return s;
        messages->push_back(m);
    }
    return Status::ok;
}

Status MessageStore::NumberNewMessage(const EntryId& folder, MessageRecord* m) const
{
    // NextNumbers needs the exclusive lock, which CreateMessage and ReserveMessage hold.
    if (!IsFile(FolderFolder(folder) + L"\\folder.rec")) return Status::notFound;
    uint32_t unusedStore, number;
    Status s = NextNumbers(0, 1, &unusedStore, &number);
    if (s != Status::ok) return s;
    m->id = MakeId(EntryId::message, folder.storeNo, folder.folderNo, number);
    FILETIME now = m_handheld.Now();
    // Creation time and modification time start equal, both from the device clock.
    m->props.Set(PropValue::Number(tag::CreationTime, static_cast<int64_t>(FileTimeBits(now))));
    m->props.Set(PropValue::Number(tag::LastModificationTime, static_cast<int64_t>(FileTimeBits(now))));
    return Status::ok;
}

Status MessageStore::CreateMessage(const EntryId& folder, MessageRecord* message) const
{
    if (!IsOwn(folder, EntryId::folder)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    Status s = NumberNewMessage(folder, &m);
    if (s != Status::ok) return s;
    s = SaveMessage(m, false);
    // Advanced whether or not the save worked, so readers read again either way.
    Counts().Advance(ChangeCounts::content);
    if (s != Status::ok) return s;
    // Reloaded while the lock is still held, so the record returned is the one written.
    return message ? LoadMessage(m.id, message) : Status::ok;
}

Status MessageStore::GetMessage(const EntryId& id, MessageRecord* message) const
{
    if (!IsOwn(id, EntryId::message)) return Status::notFound;
    return LoadMessage(id, message);
}

Status MessageStore::UpdateMessage(const EntryId& id, const std::function<bool(MessageRecord&)>& change,
                                   MessageRecord* after) const
{
    if (!IsOwn(id, EntryId::message)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    Status s = LoadMessage(id, &m);
    if (s != Status::ok) return s;
    std::vector<uint32_t> before;
    for (const AttachmentRecord& a : m.attachments) before.push_back(a.number);
    // A change that returns false writes nothing, stamps nothing and moves no count.
    if (change(m)) {
        // The ID is reset so the callback cannot redirect the write to another message.
        m.id = id;
        s = SaveMessage(m, true);
        Counts().Advance(ChangeCounts::content);
        if (s != Status::ok) return s;
        // The data of attachments the change removed goes with them.
        for (uint32_t n : before) {
            // Data files are deleted only after the message file no longer names them; a failing
            // delete is ignored.
            if (!m.FindAttachment(n)) DeleteFileW(AttachmentFile(id, n).c_str());
        }
    }
    return after ? LoadMessage(id, after) : Status::ok;
}

Status MessageStore::DeleteMessage(const EntryId& id) const
{
    if (!IsOwn(id, EntryId::message)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    Status s = LoadMessage(id, &m);
    // Loaded first to learn which attachments' data files go with the message.
    if (s != Status::ok) return s;
    if (!DeleteFileW(MessageFile(id).c_str())) return Status::ioError;
    // The message file is already gone, so failing deletes of attachment data are ignored.
    for (const AttachmentRecord& a : m.attachments) DeleteFileW(AttachmentFile(id, a.number).c_str());
    Counts().Advance(ChangeCounts::content);
    return Status::ok;
}

Status MessageStore::ReadAttachmentData(const EntryId& message, uint32_t number, std::string* data) const
{
    if (!IsOwn(message, EntryId::message)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::shared);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    Status s = LoadMessage(message, &m);
    if (s != Status::ok) return s;
    AttachmentRecord* a = m.FindAttachment(number);
    if (!a) return Status::notFound;
    // A size of 0 answers empty without opening any file, so an attachment whose data was never
    // written needs no file.
    if (a->dataSize == 0) {
        data->clear();
        return Status::ok;
    }
    return ReadWholeFile(AttachmentFile(message, number), data);
}

Status MessageStore::WriteAttachmentData(const EntryId& message, uint32_t number, const std::string& data) const
{
    if (!IsOwn(message, EntryId::message)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    Status s = LoadMessage(message, &m);
    if (s != Status::ok) return s;
    AttachmentRecord* a = m.FindAttachment(number);
    if (!a) return Status::notFound;
    // The data file is written first and the message that names its size after it. A failed
    // replace still advances the count, so readers read again.
    s = ReplaceWholeFile(AttachmentFile(message, number), data);
    if (s != Status::ok) {
        Counts().Advance(ChangeCounts::content);
        return s;
    }
    a->dataSize = data.size();
    s = SaveMessage(m, true);
    Counts().Advance(ChangeCounts::content);
    return s;
}

Status MessageStore::ReserveMessage(const EntryId& folder, MessageRecord* message) const
{
    if (!IsOwn(folder, EntryId::folder)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    // The number is taken from next.txt, but no file is written. SaveMessageChanges, given the
    // record as fresh, writes the message later.
    Status s = NumberNewMessage(folder, &m);
    if (s != Status::ok) return s;
    // The record gets its computed properties now, as it would read after being written.
    SetComputed(m, folder, StoreOf(folder), true);
    *message = m;
    return Status::ok;
}

Status MessageStore::SaveMessageChanges(const EntryId& id, const MessageRecord* fresh,
                                        const std::vector<MessageChange>& changes,
                                        const std::map<uint32_t, std::string>& data, MessageRecord* after,
                                        uint64_t* countAfter) const
{
    // countAfter stays 0 on every failure; only success sets it to the advanced count.
    if (countAfter) *countAfter = 0;
    if (!IsOwn(id, EntryId::message)) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    MessageRecord m;
    std::vector<uint32_t> before;
    if (fresh) {
        // A fresh record has no file yet, so its folder must still exist. Because before stays
        // empty, no data file is deleted.
        if (!IsFile(FolderFolder(id) + L"\\folder.rec")) return Status::notFound;
        m = *fresh;
    } else {
        Status s = LoadMessage(id, &m);
        if (s != Status::ok) return s;
        for (const AttachmentRecord& a : m.attachments) before.push_back(a.number);
    }
    m.id = id;
    // Each change stamps with its own time, which is why SaveMessage below is called without a
    // stamp.
    ApplyMessageChanges(m, changes);
    // The data first: the message file that names its sizes comes last.
    Status s = Status::ok;
    for (AttachmentRecord& a : m.attachments) {
        // Only attachments still on the message after the changes get their data written; map
        // entries for other numbers are ignored.
        auto pending = data.find(a.number);
        if (pending == data.end()) continue;
        a.dataSize = pending->second.size();
        s = ReplaceWholeFile(AttachmentFile(id, a.number), pending->second);
        if (s != Status::ok) break;
    }
    // The message file is written only after every data file has been written successfully.
    if (s == Status::ok) s = SaveMessage(m, false);
    if (s == Status::ok) {
        // The data of attachments the changes removed goes with them.
        for (uint32_t n : before) {
            if (!m.FindAttachment(n)) DeleteFileW(AttachmentFile(id, n).c_str());
        }
    }
    // Advanced on every path past the lock, failures included. The count is returned so a caller
    // can tell whether the store moved on since its own write.
    uint64_t count = Counts().Advance(ChangeCounts::content);
    if (s != Status::ok) return s;
    if (countAfter) *countAfter = count;
    if (after) *after = m;
    return Status::ok;
}

} // namespace handheld
