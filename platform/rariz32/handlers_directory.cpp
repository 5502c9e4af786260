// Folders of the archive tree and the entry commands of the transport: the directory request (36) with
// its types, the working folder commands (4, 19) and the record commands (6 to 15).
#include "codes.h"
#include "handlers_records.h"
#include "handlers_users.h"
#include "kctlblocks.h"
#include "records.h"
#include "requestrecords.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace rariz {

namespace {

// Types of request 36 this server answers.
const uint16_t kDirCreateFolder = 0;
const uint16_t kDirDeleteFolder = 1;
const uint16_t kDirFolderRecord = 3;
const uint16_t kDirIsFolder = 6;
const uint16_t kDirFullPath = 200;
const uint16_t kDirCreateContact = 401;
const uint16_t kDirCreateEntry = 403;
const uint16_t kDirFirstClientType = 500;

// Value of a folder deletion that also removes what the folder holds.
const uint32_t kDeleteForce = 0xFFFF;
const uint32_t kDeleteShortcut = 1;

const size_t kMaxFolderName = 64;

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A text from a caller's buffer: length -1 stands for a text of its own length, which is still read
// no further than a path can be long.
bool TextFromBuffer(const void* buffer, int32_t length, std::string& text)
{
    if (!buffer) return false;
    size_t capacity = length == -1 ? 1024 : length > 0 ? static_cast<size_t>(length) : 0;
    if (capacity == 0) return false;
    size_t n = strnlen(static_cast<const char*>(buffer), capacity);
    if (n == capacity && length != -1) return false;
    text.assign(static_cast<const char*>(buffer), n);
    return true;
}

void CopyOut(void* buffer, int32_t length, const void* data, size_t size)
{
    if (!buffer || length <= 0) return;
    memcpy(buffer, data, std::min(size, static_cast<size_t>(length)));
}

// The working folder is request 180's: the commands set it the same way.
KctlResult SetWorkingFolder(Session& session, const std::string& path)
{
    RequestBlock request = {};
    request.request = 180;
    if (path.size() >= sizeof request.data) return kErrBadArgument;
    memcpy(request.data, path.data(), path.size());
    RequestBlock reply = request;
    Call call{session, 0, &request, sizeof request, &reply, sizeof reply, &request, &reply};
    return RequestSetWorkingFolder(call);
}

// A folder name made from a display name: kept when it is a plain file name, else a generated one.
std::string FolderNameFor(const std::string& display, const std::string& parent)
{
    bool plain = !display.empty() && display.size() <= kMaxFolderName &&
                 display.find_first_not_of(". ") != std::string::npos && display.back() != '.' && display.back() != ' ';
    for (char c : display)
        if (static_cast<unsigned char>(c) < 0x20 || strchr("\\/:*?\"<>|", c)) plain = false;
    if (plain) return display;
    for (unsigned i = 1;; ++i) {
        char name[16];
        snprintf(name, sizeof name, "F%07X", i);
        if (!IsFolder(parent + "\\" + name)) return name;
    }
}

bool FolderHasLiveRecords(const Share& share, const std::string& folder)
{
    for (uint32_t kind : {kKindEntry, kKindFolder}) {
        std::vector<uint32_t> numbers;
        uint32_t next = 0, total = 0;
        FolderLock lock(folder, false);
        ListRecords(StoreOfKind(share, folder, kind), 0, 1, 0xFFFFFFFEu, numbers, next, total);
        if (total) return true;
    }
    return false;
}

// Removes a folder and what it holds, never following anything out of it.
bool RemoveFolderTree(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = folder + "\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveFolderTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    return RemoveDirectoryA(folder.c_str()) != FALSE;
}

// A change of one record as a result: kErrNotFound when the record is not there.
KctlResult ChangeOf(RecordFile::Changed changed)
{
    return changed == RecordFile::Changed::Done       ? kOk
           : changed == RecordFile::Changed::NotThere ? kErrNotFound
                                                      : kErrShareIo;
}

KctlResult MarkDeleted(const std::string& file, uint32_t number)
{
    return ChangeOf(RecordFile(file, kEntryRecordSize).Change(number, [](void* record) {
        static_cast<EntryRecord*>(record)->Status |= kStatusDeleted;
        return true;
    }));
}

KctlResult MarkFolderDeleted(const Share& share, const std::string& parent, uint32_t number)
{
    (void)share;
    return MarkDeleted(FolderFile(parent), number);
}

KctlResult DirCreateFolder(Call& call, const std::string& name)
{
    std::string parent;
    KctlResult found = FolderOf(call, std::string(), true, parent);
    if (found != kOk) return found;
    if (name.empty()) return kErrBadArgument;
    std::string folder = parent + "\\" + FolderNameFor(name, parent);
    if (!MakeFolders(folder)) return kErrShareIo;
    EntryRecord record;
    uint32_t number = 0;
    if (!GetFolderRecord(*call.session.share, folder, record, number)) return kErrShareIo;
    // The display name is the name as given, also when the folder's own name had to differ.
    if (GetRecordString(record, kStringSubject) != name) {
        const RecordFile::Changed named = RecordFile(FolderFile(parent), kEntryRecordSize).Change(number, [&](void* r) {
            return SetRecordString(*static_cast<EntryRecord*>(r), kStringSubject, name.substr(0, 95));
        });
        if (named != RecordFile::Changed::Done) return kErrShareIo;
    }
    call.reply->record = number;
    return kOk;
}

// Text in D: the folder; R its record number in the parent (a shortcut: D names the parent and R the
// record); A 0, 1 for a shortcut, 0xFFFF to remove a folder that still holds records. R of the reply is
// 1 after success and 0 when the folder was refused.
KctlResult DirDeleteFolder(Call& call, const std::string& text)
{
    const Share& share = *call.session.share;
    std::string folder;
    KctlResult found = FolderOf(call, text, true, folder);
    if (found != kOk) return found;
    call.reply->record = 0;
    if (call.request->paramA == kDeleteShortcut) {
        KctlResult marked = MarkFolderDeleted(share, folder, call.request->record);
        if (marked == kOk) call.reply->record = 1;
        return marked == kErrNotFound ? kOk : marked;
    }
    std::string parent = ParentFolder(share, folder);
    if (parent.empty() || !IsFolder(folder)) return kOk; // the archive root is never removed
    if (call.request->paramA != kDeleteForce && FolderHasLiveRecords(share, folder)) return kOk;
    EntryRecord record;
    uint32_t number = 0;
    if (!GetFolderRecord(share, folder, record, number)) return kErrShareIo;
    KctlResult marked = MarkFolderDeleted(share, parent, number);
    if (marked != kOk) return marked;
    RemoveFolderTree(folder);
    call.reply->record = 1;
    return kOk;
}

KctlResult DirFolderRecord(Call& call, const std::string& text)
{
    std::string folder;
    KctlResult found = FolderOf(call, text, false, folder);
    if (found != kOk) return found;
    EntryRecord record;
    uint32_t number = 0;
    // A folder without a record answers -1, which the client reads as "no such folder".
    if (!GetFolderRecord(*call.session.share, folder, record, number)) {
        call.reply->record = kNoRecord;
        return kOk;
    }
    SetReplyData(*call.reply, &record, sizeof record);
    call.reply->record = number;
    return kOk;
}

KctlResult DirCreateEntry(Call& call)
{
    EntryRecord record;
    memcpy(&record, call.request->data, sizeof record);
    // The record names its archive in string 3; without one the entry goes to the working folder.
    std::string named = GetRecordString(record, kStringFileName);
    std::string folder;
    KctlResult found = FolderOf(call, named, true, folder);
    if (found != kOk) return found;
    uint32_t number = 0;
    if (!AddEntry(*call.session.share, call.session.config.version, folder, record, nullptr, number))
        return kErrShareIo;
    SetReplyData(*call.reply, &record, sizeof record);
    call.reply->record = number;
    return kOk;
}

} // namespace

bool DirectoryRequestRemoves(const RequestBlock& request) { return request.subCode == kDirDeleteFolder; }

KctlResult RequestDirectory(Call& call)
{
    const RequestBlock& q = *call.request;
    std::string text;
    switch (q.subCode) {
    case kDirCreateFolder:
    case kDirDeleteFolder:
    case kDirFolderRecord:
    case kDirIsFolder:
    case kDirFullPath:
        if (!TextInArea(q.data, sizeof q.data, text)) return kErrBadArgument;
        break;
    default:
        break;
    }
    switch (q.subCode) {
    case kDirCreateFolder:
        if (!call.session.HasUser()) return kErrNoUser;
        return DirCreateFolder(call, text);
    case kDirDeleteFolder:
        if (!call.session.HasUser()) return kErrNoUser;
        return DirDeleteFolder(call, text);
    case kDirFolderRecord:
        return DirFolderRecord(call, text);
    case kDirIsFolder: {
        std::string folder;
        call.reply->record = FolderOf(call, text, false, folder) == kOk && IsFolder(folder) ? 1 : 0;
        return kOk;
    }
    case kDirFullPath: {
        // An archive's name or path to the folder's full path; an empty answer when there is none.
        std::string folder;
        bool found = !text.empty() && FolderOf(call, text, false, folder) == kOk && IsFolder(folder);
        SetReplyText(*call.reply, found ? folder : std::string());
        call.reply->record = 0;
        return kOk;
    }
    case kDirCreateContact: // a contact entry: its contact record follows as a record write
    case kDirCreateEntry:
        if (!call.session.HasUser()) return kErrNoUser;
        return DirCreateEntry(call);
    default:
        // The types a client may send beside these have nothing on this server: R 0 and an empty text,
        // which every copy-out of the client reads as nothing. Types from 500 on are the client's own
        // (help, shell) and never reach a server.
        if (q.subCode >= kDirFirstClientType) return kErrUnknownCode;
        SetReplyText(*call.reply, std::string());
        call.reply->record = 0;
        return kOk;
    }
}

// Buffer 2: the folder (length -1: a text); buffer 1 takes the previous working folder, as much as its
// length allows, for command 19 to restore.
KctlResult CommandEnterFolder(Call& call)
{
    std::string path;
    if (!TextFromBuffer(call.buffer2, call.length2, path)) return kErrBadArgument;
    std::string previous = WorkingFolder(call.session);
    KctlResult set = SetWorkingFolder(call.session, path);
    if (set != kOk) return set;
    CopyTextOut(call.buffer1, call.length1, previous);
    return kOk;
}

KctlResult CommandSetFolder(Call& call)
{
    std::string path;
    if (!TextFromBuffer(call.buffer2, call.length2, path)) return kErrBadArgument;
    return SetWorkingFolder(call.session, path);
}

// Buffer 2: {u16 kind, u32 record, u32 -241}, or 0 in the last field as the job list sends it: both
// address the record by its number. Buffer 1 takes the record, cut to its length.
KctlResult CommandReadRecord(Call& call)
{
    if (!call.buffer2 || call.length2 < static_cast<int32_t>(sizeof(KctlRecordKey)) || !call.buffer1 || call.length1 <= 0)
        return kErrBadArgument;
    KctlRecordKey key;
    memcpy(&key, call.buffer2, sizeof key);
    if (key.part != knapi::kPartByRecord && key.part != 0) return kErrBadArgument;
    if (call.command == 6 && key.kind != kKindAddress) return kErrBadArgument;
    std::string folder;
    if (key.kind != kKindJob) {
        KctlResult found = FolderOf(call, std::string(), false, folder);
        if (found != kOk) return found;
    } else if (!call.session.HasUser()) {
        return kErrNoUser;
    }
    KindStore store = StoreOfKind(*call.session.share, folder, key.kind);
    std::vector<uint8_t> record(store.size);
    if (!RecordFile(store.file, store.size).ReadOne(key.record, record.data())) return kErrNotFound;
    CopyOut(call.buffer1, call.length1, record.data(), record.size());
    return kOk;
}

// Buffer 2: a folder's path; buffer 1 takes its parent's path (256 bytes) and the parent's own record.
KctlResult CommandParentFolder(Call& call)
{
    std::string text, folder;
    if (!TextFromBuffer(call.buffer2, call.length2, text) || !call.buffer1 || call.length1 <= 0)
        return kErrBadArgument;
    KctlResult found = FolderOf(call, text, false, folder);
    if (found != kOk) return found;
    const Share& share = *call.session.share;
    std::string parent = ParentFolder(share, folder);
    if (parent.empty()) return kErrNotFound;
    KctlParentAnswer answer = {};
    if (parent.size() >= sizeof answer.path) return kErrBadArgument;
    memcpy(answer.path, parent.data(), parent.size());
    EntryRecord record = {};
    uint32_t number = 0;
    // The archive root has no record of its own: it is described by its path alone.
    if (!GetFolderRecord(share, parent, record, number)) {
        memset(&record, 0, sizeof record);
        SetRecordString(record, kStringFileName, parent);
    }
    memcpy(answer.record, &record, sizeof record);
    CopyOut(call.buffer1, call.length1, &answer, sizeof answer);
    return kOk;
}

// Buffer 2: the entry-write block; -1 as the entry adds one, whose number goes back into the block.
KctlResult CommandWriteEntry(Call& call)
{
    if (!call.buffer2 || call.length2 < static_cast<int32_t>(sizeof(KctlEntryWrite))) return kErrBadArgument;
    KctlEntryWrite block;
    memcpy(&block, call.buffer2, sizeof block);
    if (block.size < sizeof block || !block.record || block.recordLength == 0 ||
        (block.address && block.addressLength == 0))
        return kErrBadArgument;
    std::string folder;
    KctlResult found = FolderOf(call, std::string(), true, folder);
    if (found != kOk) return found;

    EntryRecord record = {};
    memcpy(&record, block.record, std::min<size_t>(block.recordLength, sizeof record));
    std::vector<uint8_t> address(kAddressRecordSize, 0);
    if (block.address) memcpy(address.data(), block.address, std::min<size_t>(block.addressLength, kAddressRecordSize));
    const Share& share = *call.session.share;

    uint32_t number = block.entry;
    if (number == kNoRecord) {
        if (!AddEntry(share, call.session.config.version, folder, record, block.address ? address.data() : nullptr,
                      number))
            return kErrShareIo;
    } else {
        // The folder's lock keeps the entry and its address record together; each record changes under
        // its file's guard, as single changes without the folder's lock do.
        FolderLock lock(folder, true);
        if (!lock.Held()) return kErrNotFound;
        RecordFile entries(EntryFile(folder), kEntryRecordSize);
        if (number >= entries.Count()) return kErrNotFound;
        // What the caller did not send of a record stays as stored.
        if (block.address) {
            RecordFile addresses(AddressFile(folder), kAddressRecordSize);
            const size_t length = std::min<size_t>(block.addressLength, kAddressRecordSize);
            const auto fill = [&](void* stored) {
                memcpy(stored, block.address, length);
                return true;
            };
            const std::vector<uint8_t> empty(kAddressRecordSize, 0);
            while (addresses.Count() < number)
                if (!addresses.Write(addresses.Count(), empty.data())) return kErrShareIo;
            if (addresses.Count() == number) {
                std::vector<uint8_t> stored(kAddressRecordSize, 0);
                fill(stored.data());
                if (!addresses.Write(number, stored.data())) return kErrShareIo;
            } else if (addresses.Change(number, fill) != RecordFile::Changed::Done) {
                return kErrShareIo;
            }
        }
        const RecordFile::Changed written = entries.Change(number, [&](void* stored) {
            memcpy(stored, block.record, std::min<size_t>(block.recordLength, sizeof(EntryRecord)));
            return true;
        });
        if (written != RecordFile::Changed::Done) return ChangeOf(written);
    }
    block.entry = number;
    memcpy(call.buffer2, &block, sizeof block);
    return kOk;
}

// Buffer 2: {u32 12, u32 entry, u32 kind 34 or 9}. The record is marked deleted; its number stays taken.
KctlResult CommandDeleteEntry(Call& call)
{
    if (!call.buffer2 || call.length2 < static_cast<int32_t>(sizeof(KctlDeleteEntry))) return kErrBadArgument;
    KctlDeleteEntry block;
    memcpy(&block, call.buffer2, sizeof block);
    if (block.size < sizeof block || (block.kind != kKindEntry && block.kind != kKindJob)) return kErrBadArgument;
    std::string folder;
    if (block.kind == kKindEntry) {
        KctlResult found = FolderOf(call, std::string(), true, folder);
        if (found != kOk) return found;
    }
    return MarkDeleted(StoreOfKind(*call.session.share, folder, block.kind).file, block.entry);
}

// Buffer 2: {u32 264, path, u32 record out}; buffer 1 takes the folder's own record.
KctlResult CommandFolderRecord(Call& call)
{
    if (!call.buffer2 || call.length2 < static_cast<int32_t>(sizeof(KctlFolderRecord)) || !call.buffer1 ||
        call.length1 <= 0)
        return kErrBadArgument;
    KctlFolderRecord block;
    memcpy(&block, call.buffer2, sizeof block);
    std::string text;
    if (block.size < sizeof block || !TextInArea(block.path, sizeof block.path, text)) return kErrBadArgument;
    std::string folder;
    KctlResult found = FolderOf(call, text, false, folder);
    if (found != kOk) return found;
    EntryRecord record;
    uint32_t number = 0;
    if (!GetFolderRecord(*call.session.share, folder, record, number)) return kErrNotFound;
    CopyOut(call.buffer1, call.length1, &record, sizeof record);
    block.record = number;
    memcpy(call.buffer2, &block, sizeof block);
    return kOk;
}

// Buffer 2: the copy block. The entry and its side files become a new entry of the target.
KctlResult CommandCopyEntry(Call& call)
{
    if (!call.buffer2 || call.length2 < static_cast<int32_t>(sizeof(KctlCopyEntry))) return kErrBadArgument;
    KctlCopyEntry block;
    memcpy(&block, call.buffer2, sizeof block);
    std::string sourceText, targetText;
    if (block.size < sizeof block || !TextInArea(block.source, sizeof block.source, sourceText) ||
        !TextInArea(block.target, sizeof block.target, targetText) || sourceText.empty() || targetText.empty())
        return kErrBadArgument;
    std::string source, target;
    KctlResult found = FolderOf(call, sourceText, false, source);
    if (found == kOk) found = FolderOf(call, targetText, true, target);
    if (found != kOk) return found;
    uint32_t copied = 0;
    return CopyEntry(*call.session.share, call.session.config.version, source, block.entry, target, copied)
               ? kOk
               : kErrNotFound;
}

} // namespace rariz
