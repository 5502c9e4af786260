// Requests on records and record lists: reading and writing records by number or by folder and number,
// their status and bits, listings of record numbers with continuation, moves and distribution records.
#include "handlers_records.h"
#include "codes.h"
#include "accounts.h"
#include "handlers_users.h"
#include "records.h"
#include "requestrecords.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace rariz {

namespace {

const uint32_t kKindUser = 32;

// Flags of request 32.
const uint8_t kFlagText = 0x01;
const uint8_t kFlagBig = 0x80;
const size_t kQuerySize = sizeof(knapi::RecordQuery);
// Kinds whose numbers always travel with 4 bytes, and the one that packs them into 3.
const uint16_t kKindAlwaysBig = 2000;
const uint16_t kKindThreeBytes = 7703;

// Requests 85 and 86 carry their 900-byte record where the data starts, past the 576-byte block.
const size_t kLongBlockSize = offsetof(RequestBlock, data) + kDistribRecordSize;
const size_t kDistribNameSize = 64;

bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// The store of a request's kind, and the folder that holds it, for a request that names its folder in
// its data (key) or works in the working folder.
KctlResult StoreFor(Call& call, uint32_t kind, const std::string& text, bool write, KindStore& store)
{
    std::string folder;
    // The user records are the users' data in the server's own folder; only reads serve them.
    if (kind == kKindUser) return kErrOutsideShare;
    if (kind == kKindJob) {
        // Jobs belong to the share, not to an archive; only a user's connection touches them.
        if (!call.session.HasUser()) return kErrNoUser;
    } else {
        KctlResult found = FolderOf(call, text, write, folder);
        if (found != kOk) return found;
    }
    store = StoreOfKind(*call.session.share, folder, kind);
    return kOk;
}

KctlResult ReadStored(const KindStore& store, uint32_t number, std::vector<uint8_t>& record)
{
    record.assign(store.size, 0);
    return RecordFile(store.file, store.size).ReadOne(number, record.data()) ? kOk : kErrNotFound;
}

// Changes one entry-like record in place. One record needs only its file's write guard, not the
// folder's lock: that makes the marks a synchronisation sets on every item cheap.
template <typename Change>
KctlResult ChangeEntry(const KindStore& store, uint32_t number, Change change)
{
    if (!store.entryLike) return kErrBadArgument;
    switch (RecordFile(store.file, store.size).Change(number, [&](void* record) {
        change(*static_cast<EntryRecord*>(record));
        return true;
    })) {
    case RecordFile::Changed::Done:
        return kOk;
    case RecordFile::Changed::NotThere:
        return kErrNotFound;
    default:
        return kErrShareIo;
    }
}

KctlResult ChangeStatus(Call& call, uint16_t set, uint16_t clear, uint16_t flip)
{
    KindStore store;
    KctlResult found = StoreFor(call, call.request->subCode, std::string(), true, store);
    if (found != kOk) return found;
    return ChangeEntry(store, call.request->record, [&](EntryRecord& r) {
        r.Status = static_cast<uint16_t>(((r.Status | set) & ~clear) ^ flip);
    });
}

// A user record (kind 32) is a text of the user's data by part code: 0 the mail address, 1 the other
// mail addresses, 5 the display text; any other part is empty. R -1 names the user in the block's
// user id (the connection's own when 0), any other R the user with that id.
KctlResult ReadUserRecord(Call& call, std::string& text)
{
    const RequestBlock& q = *call.request;
    if (!call.session.HasUser()) return kErrNoUser;
    uint32_t id = q.record != kNoRecord ? q.record : q.userId != 0 ? q.userId : call.session.userId;
    bool exists = false;
    if (!UserIdExists(*call.session.share, id, &exists)) return kErrShareIo;
    if (!exists) return kErrNotFound;
    UserData data = ReadUserDataKept(*call.session.share, id);
    uint32_t part = q.request == 164 ? q.paramC : 0;
    text = part == 0 ? data.mailAddress : part == 1 ? data.outMailAddresses : part == 5 ? data.displayText : std::string();
    return kOk;
}

// The filter of a listing (request 32), from the caller's query: a status-time window and pairs of
// selection bits, each pair a record class and its opposite. A pair passes a record when the bit of
// its class is set; a pair with neither bit set does not select. A filter word of 0 lists every live
// record, as the listings without a filter expect.
struct ListFilter {
    uint32_t bits = 0;
    uint32_t windowStart = 0;
    uint32_t windowEnd = 0xFFFFFFFFu;
};
const uint32_t kSelectViewed = 0x20, kSelectUnviewed = 0x40;
const uint32_t kSelectReadOnly = 0x80, kSelectNotReadOnly = 0x100;
const uint32_t kSelectAttachments = 0x10000, kSelectNoAttachments = 0x20000;
const uint32_t kSelectWindow = 0x20000000;
const uint16_t kStatusViewed = 0x0100, kStatusReadOnly = 0x8000;
const uint16_t kOptionAttachments = 0x0100;

bool PairPasses(uint32_t bits, uint32_t whenSet, uint32_t whenClear, bool set)
{
    if (!(bits & (whenSet | whenClear))) return true;
    return (bits & (set ? whenSet : whenClear)) != 0;
}

bool PassesFilter(const uint8_t* bytes, const void* context)
{
    const ListFilter& f = *static_cast<const ListFilter*>(context);
    EntryRecord record;
    memcpy(&record, bytes, sizeof record);
    if ((f.bits & kSelectWindow) && (record.StatusTime < f.windowStart || record.StatusTime > f.windowEnd))
        return false;
    return PairPasses(f.bits, kSelectViewed, kSelectUnviewed, (record.Status & kStatusViewed) != 0) &&
           PairPasses(f.bits, kSelectReadOnly, kSelectNotReadOnly, (record.Status & kStatusReadOnly) != 0) &&
           PairPasses(f.bits, kSelectAttachments, kSelectNoAttachments, (record.Options & kOptionAttachments) != 0);
}

std::string DistribName(const uint8_t* record)
{
    return std::string(reinterpret_cast<const char*>(record), strnlen(reinterpret_cast<const char*>(record), kDistribNameSize));
}

} // namespace

// The matches of the listing a connection walks, kept from its first block to its last.
struct ListingWalk {
    std::string file;
    bool filtered = false;
    uint32_t bits = 0, windowStart = 0, windowEnd = 0; // the filter, when filtered
    std::vector<uint32_t> matches;
    uint32_t next = 0; // where the next block of this walk starts
};

bool TextInArea(const void* data, size_t capacity, std::string& text)
{
    if (!data) return false;
    size_t length = strnlen(static_cast<const char*>(data), capacity);
    if (length == capacity) return false;
    text.assign(static_cast<const char*>(data), length);
    return true;
}

bool FolderAllowed(const Session& session, const std::string& folder, bool write)
{
    if (write && !session.HasUser()) return false;
    std::string users = ArchiveRootFolder(*session.share) + "\\user\\";
    if (folder.size() <= users.size() || _strnicmp(folder.c_str(), users.c_str(), users.size()) != 0) return true;
    if (!session.HasUser()) return false;
    std::string owner = folder.substr(users.size(), folder.find('\\', users.size()) - users.size());
    char own[16];
    snprintf(own, sizeof own, "%08X", static_cast<unsigned>(session.userId));
    return SameText(owner, own);
}

KctlResult FolderOf(Call& call, const std::string& text, bool write, std::string& folder)
{
    const Share& share = *call.session.share;
    std::string working = WorkingFolder(call.session);
    KctlResult resolved = ResolveArchivePath(share, working, text.empty() ? working : text, folder);
    if (resolved != kOk) return resolved;
    return FolderAllowed(call.session, folder, write) ? kOk : kErrOutsideShare;
}

// 160: kind in sub, record in R. 164: also C (-242: the folder's path in D) and N, the caller's length.
KctlResult RequestGetRecord(Call& call)
{
    const RequestBlock& q = *call.request;
    std::string key;
    if (q.subCode == kKindUser) {
        std::string text;
        KctlResult read = ReadUserRecord(call, text);
        if (read != kOk) return read;
        SetReplyText(*call.reply, text);
        call.reply->shortParam = call.reply->dataLength;
        call.reply->count = call.reply->dataLength;
        return kOk;
    }
    if (q.request == 164 && q.paramC == knapi::kPartByKey && !TextInArea(q.data, sizeof q.data, key)) return kErrBadArgument;
    KindStore store;
    KctlResult found = StoreFor(call, q.subCode, key, false, store);
    if (found != kOk) return found;
    std::vector<uint8_t> record;
    KctlResult read = ReadStored(store, q.record, record);
    if (read != kOk) return read;
    SetReplyData(*call.reply, record.data(), record.size());
    call.reply->shortParam = call.reply->dataLength;
    call.reply->count = call.reply->dataLength;
    return kOk;
}

// 161 and 165: L bytes of D over the record in R; -1 in R adds a record. A shorter write keeps the
// rest of the record.
KctlResult RequestPutRecord(Call& call)
{
    const RequestBlock& q = *call.request;
    if (q.dataLength == 0) return kErrBadArgument;
    KindStore store;
    KctlResult found = StoreFor(call, q.subCode, std::string(), true, store);
    if (found != kOk) return found;
    size_t length = std::min<size_t>(q.dataLength, store.size);
    uint32_t number = q.record;

    if (number == kNoRecord && q.subCode == kKindEntry) {
        // A new entry gets its number and the base path of its side files like any other new entry.
        EntryRecord record = {};
        memcpy(&record, q.data, length);
        if (!AddEntry(*call.session.share, call.session.config.version, store.lockFolder, record, nullptr, number))
            return kErrShareIo;
    } else {
        RecordFile file(store.file, store.size);
        const auto overwrite = [&](void* record) {
            memcpy(record, q.data, length);
            return true;
        };
        // A record that is there changes under its file's guard alone; a new one grows the file, which
        // takes the folder's lock.
        RecordFile::Changed changed =
            number == kNoRecord ? RecordFile::Changed::NotThere : file.Change(number, overwrite);
        if (changed == RecordFile::Changed::NotThere) {
            if (!MakeFolders(store.lockFolder)) return kErrShareIo;
            FolderLock lock(store.lockFolder, true);
            if (!lock.Held()) return kErrShareIo;
            if (number == kNoRecord) number = file.Count();
            if (number > file.Count() && q.subCode == kKindAddress &&
                number < RecordFile(EntryFile(store.lockFolder), kEntryRecordSize).Count()) {
                // Address records share the entries' numbers. A client that stopped between an entry and
                // its address record left a gap; it stays empty, as for entries without a contact.
                const std::vector<uint8_t> empty(store.size, 0);
                while (file.Count() < number)
                    if (!file.Write(file.Count(), empty.data())) return kErrShareIo;
            }
            const uint32_t count = file.Count();
            if (number > count) return kErrNotFound;
            if (number == count) {
                std::vector<uint8_t> record(store.size, 0);
                overwrite(record.data());
                changed = file.Write(number, record.data()) ? RecordFile::Changed::Done : RecordFile::Changed::Failed;
            } else {
                // Another process added it since.
                changed = file.Change(number, overwrite);
            }
        }
        if (changed != RecordFile::Changed::Done) return kErrShareIo;
    }
    call.reply->record = number;
    call.reply->shortParam = static_cast<uint16_t>(length);
    return kOk;
}

KctlResult RequestHoldRecord(Call& call) { return ChangeStatus(call, kStatusHeld, 0, 0); }
KctlResult RequestDeleteRecord(Call& call) { return ChangeStatus(call, kStatusDeleted, 0, 0); }
KctlResult RequestSwapHoldRecord(Call& call) { return ChangeStatus(call, 0, 0, kStatusHeld); }

// D+0 the new Status word (low 16 bits), D+4 a new StatusTime when not 0. The reply's S is the Status
// word before the change.
KctlResult RequestSetStatus(Call& call)
{
    uint32_t status, time;
    memcpy(&status, call.request->data, 4);
    memcpy(&time, call.request->data + 4, 4);
    KindStore store;
    KctlResult found = StoreFor(call, call.request->subCode, std::string(), true, store);
    if (found != kOk) return found;
    uint16_t before = 0;
    KctlResult changed = ChangeEntry(store, call.request->record, [&](EntryRecord& r) {
        before = r.Status;
        r.Status = static_cast<uint16_t>(status);
        if (time) r.StatusTime = time;
    });
    if (changed == kOk) call.reply->shortParam = before;
    return changed;
}

// The field that C selects (1 Status, 2 Options, 4 FlagsEx: the fields clients mark) of the record in R
// becomes (field AND A) OR B; the folder is the text in D (empty: the working folder). The reply's A is
// the new value.
KctlResult RequestSetBits(Call& call)
{
    const RequestBlock& q = *call.request;
    std::string text;
    if (!TextInArea(q.data, sizeof q.data, text)) return kErrBadArgument;
    if (q.paramC != 1 && q.paramC != 2 && q.paramC != 4) return kErrBadArgument;
    KindStore store;
    KctlResult found = StoreFor(call, q.subCode, text, true, store);
    if (found != kOk) return found;
    uint32_t value = 0;
    KctlResult changed = ChangeEntry(store, q.record, [&](EntryRecord& r) {
        switch (q.paramC) {
        case 1:
            r.Status = static_cast<uint16_t>((r.Status & q.paramA) | q.paramB);
            value = r.Status;
            break;
        case 2:
            r.Options = static_cast<uint16_t>((r.Options & q.paramA) | q.paramB);
            value = r.Options;
            break;
        default:
            r.FlagsEx = (r.FlagsEx & q.paramA) | q.paramB;
            value = r.FlagsEx;
            break;
        }
    });
    if (changed == kOk) call.reply->paramA = value;
    return changed;
}

// Sub-folders made by provisioning or by hand have no record in their parent's archive.dir until one
// is asked for. A listing of a folder's sub-folder records gives them theirs first, so that it lists
// every sub-folder the connection may read.
static void RecordSubFolders(Call& call, const std::string& folder)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            name == "." || name == "..")
            continue;
        std::string child = folder + "\\" + name;
        if (!FolderAllowed(call.session, child, false)) continue;
        EntryRecord record;
        uint32_t number;
        GetFolderRecord(*call.session.share, child, record, number);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

// D+0 the caller's 40-byte query, its +0 the continuation; with flags bit 0 the folder follows at D+40.
// The reply carries up to N numbers of live records from the continuation on, each 2 bytes, or 4 with
// flags bit 7 or a kind of 2000 and more (3 for kind 7703); R the next continuation, C the total.
KctlResult RequestRecordNumbers(Call& call)
{
    const RequestBlock& q = *call.request;
    std::string text;
    if ((q.flags & kFlagText) && !TextInArea(q.data + kQuerySize, sizeof q.data - kQuerySize, text))
        return kErrBadArgument;
    KindStore store;
    KctlResult found = StoreFor(call, q.subCode, text, false, store);
    if (found != kOk) return found;
    uint32_t start;
    memcpy(&start, q.data, sizeof start);
    if (q.subCode == kKindFolder && start == 0) RecordSubFolders(call, store.lockFolder);

    size_t width = (q.flags & kFlagBig) || q.subCode >= kKindAlwaysBig ? 4 : 2;
    if (q.subCode == kKindThreeBytes) width = 3;
    // A 2-byte number is widened with its sign, and -1 marks a deleted record: larger numbers cannot
    // travel that way, so such a listing ends before them.
    uint32_t limit = width == 2 ? 0x7FFF : width == 3 ? 0x7FFFFF : 0xFFFFFFFEu;
    size_t max = std::min<size_t>(q.count, sizeof q.data / width);

    // The query's filter: +12 and +16 the status-time window, +20 the selection bits. Only entry-like
    // records carry what it selects by.
    ListFilter filter;
    memcpy(&filter.windowStart, q.data + 12, 4);
    memcpy(&filter.windowEnd, q.data + 16, 4);
    memcpy(&filter.bits, q.data + 20, 4);
    bool filtered = store.entryLike && filter.bits != 0;

    // A client walks a listing block by block, each block starting where the last one ended. The
    // first block reads the record file and keeps the matches for the rest of the walk: reading the
    // whole file for every block would make listing an archive cost the square of its size. A block
    // that does not continue the kept walk starts a new one.
    std::shared_ptr<ListingWalk>& walk = call.session.listing;
    const bool continues = walk && start != 0 && start == walk->next && walk->file == store.file &&
                           walk->filtered == filtered &&
                           (!filtered || (walk->bits == filter.bits && walk->windowStart == filter.windowStart &&
                                          walk->windowEnd == filter.windowEnd));
    if (!continues) {
        walk = std::make_shared<ListingWalk>();
        walk->file = store.file;
        walk->filtered = filtered;
        walk->bits = filter.bits;
        walk->windowStart = filter.windowStart;
        walk->windowEnd = filter.windowEnd;
        FolderLock lock(store.lockFolder, false);
        if (lock.Held()) walk->matches = MatchingRecords(store, filtered ? PassesFilter : nullptr, &filter);
    }
    std::vector<uint32_t> numbers;
    uint32_t next = start;
    ListBlock(walk->matches, start, max, limit, numbers, next);
    const uint32_t total = static_cast<uint32_t>(walk->matches.size());
    walk->next = next;
    if (numbers.empty()) walk.reset();
    uint8_t data[sizeof q.data] = {};
    for (size_t i = 0; i < numbers.size(); ++i) memcpy(data + i * width, &numbers[i], width);
    SetReplyData(*call.reply, data, numbers.size() * width);
    call.reply->count = static_cast<uint16_t>(numbers.size());
    call.reply->record = next;
    call.reply->paramC = total;
    return kOk;
}

// Name lists this server has nothing for: sub-archive names, APD names, printers.
KctlResult RequestEmptyList(Call& call)
{
    SetReplyText(*call.reply, std::string());
    call.reply->count = 0;
    call.reply->record = 0;
    return kOk;
}

// Change lists: nothing changed; the continuation stays.
KctlResult RequestNoChanges(Call& call)
{
    call.reply->shortParam = 0;
    return kOk;
}

// The entry R of the source folder (text in D) goes to the target folder (the text after the source's
// terminator with options bit 3, else the working folder) with its side files; with options bit 0 (and
// not bit 7) it is copied and stays in the source. The reply's R is its new number plus one, so that 0 tells a
// client that nothing came of it.
KctlResult RequestMoveEntry(Call& call)
{
    const RequestBlock& q = *call.request;
    if (q.subCode != kKindEntry) return kErrBadArgument;
    std::string sourceText, targetText;
    if (!TextInArea(q.data, sizeof q.data, sourceText)) return kErrBadArgument;
    if (q.paramA & 8) {
        size_t at = sourceText.size() + 1;
        if (!TextInArea(q.data + at, sizeof q.data - at, targetText)) return kErrBadArgument;
    }
    std::string source, target;
    KctlResult found = FolderOf(call, sourceText, true, source);
    if (found == kOk) found = FolderOf(call, targetText, true, target);
    if (found != kOk) return found;
    uint32_t copied = 0;
    if (!CopyEntry(*call.session.share, call.session.config.version, source, q.record, target, copied))
        return kErrNotFound;
    // Bit 0 asks for a copy (the client's Copy sends 9, Move 8); the client moves entries into the
    // user's trash with options of their own (139), whose trash bit 0x80 makes it a move whatever bit 0
    // says.
    const bool copy = (q.paramA & 1) && !(q.paramA & 0x80);
    if (!copy) {
        KctlResult removed = ChangeEntry(StoreOfKind(*call.session.share, source, kKindEntry), q.record,
                                         [](EntryRecord& r) { r.Status |= kStatusDeleted; });
        if (removed != kOk) return removed;
    }
    call.reply->record = copied + 1;
    return kOk;
}

// 85: one 964-byte block, the 900-byte record from +64. A record with the same name (its first text)
// is replaced, any other added.
KctlResult RequestAddDistrib(Call& call)
{
    if (call.length1 < static_cast<int32_t>(kLongBlockSize) || call.request->dataLength != kDistribRecordSize)
        return kErrBadArgument;
    const uint8_t* record = static_cast<const uint8_t*>(call.buffer1) + offsetof(RequestBlock, data);
    std::string name = DistribName(record);
    if (name.empty()) return kErrBadArgument;
    const Share& share = *call.session.share;
    FolderLock lock(DistribFolder(share), true);
    if (!lock.Held()) return kErrShareIo;
    RecordFile file(DistribFolder(share) + "\\distrib.dat", kDistribRecordSize);
    std::vector<uint8_t> stored(kDistribRecordSize);
    uint32_t count = file.Count(), number = count;
    {
        RecordReader reader(file);
        for (uint32_t i = 0; i < count; ++i)
            if (reader.Read(i, stored.data()) && SameText(DistribName(stored.data()), name)) {
                number = i;
                break;
            }
    }
    if (!file.Write(number, record)) return kErrShareIo;
    call.reply->record = number;
    return kOk;
}

// 86: the key (a name, L bytes of D) gives the record with that name, 900 bytes from +64 of the reply.
KctlResult RequestGetDistrib(Call& call)
{
    const RequestBlock& q = *call.request;
    if (q.dataLength == 0 || q.dataLength > sizeof q.data) return kErrBadArgument;
    std::string key(reinterpret_cast<const char*>(q.data), strnlen(reinterpret_cast<const char*>(q.data), q.dataLength));
    if (key.empty()) return kErrBadArgument;
    const Share& share = *call.session.share;
    std::vector<uint8_t> stored(kDistribRecordSize);
    bool found = false;
    {
        FolderLock lock(DistribFolder(share), false);
        if (!lock.Held()) return kErrShareIo;
        RecordFile file(DistribFolder(share) + "\\distrib.dat", kDistribRecordSize);
        uint32_t count = file.Count();
        RecordReader reader(file);
        for (uint32_t i = 0; i < count && !found; ++i)
            found = reader.Read(i, stored.data()) && SameText(DistribName(stored.data()), key);
    }
    if (!found) return kErrNotFound;
    SetReplyData(*call.reply, stored.data(), stored.size());
    // The part past the 576-byte block goes straight into the caller's area when it is there.
    if (call.length2 >= static_cast<int32_t>(kLongBlockSize)) {
        memcpy(static_cast<uint8_t*>(call.buffer2) + sizeof(RequestBlock), stored.data() + kRequestDataSize,
               kDistribRecordSize - kRequestDataSize);
        call.reply->dataLength = static_cast<uint16_t>(kDistribRecordSize);
    }
    return kOk;
}

// 33: the search block in D comes back as it was sent; this server keeps no search index, so it finds
// nothing (N 0).
KctlResult RequestCheckSearch(Call& call)
{
    const RequestBlock& q = *call.request;
    SetReplyData(*call.reply, q.data, sizeof q.data);
    call.reply->count = 0;
    return kOk;
}

// 59: the server has no printers (request 58 lists none), so every printer number is unknown.
KctlResult RequestPrintJob(Call&) { return kErrNotFound; }

// 60: sub 14 is the only screen request; the server has no screen to show, so nothing comes (L 0, R 0).
KctlResult RequestScreen(Call& call)
{
    if (call.request->subCode != 14) return kErrUnknownCode;
    call.reply->dataLength = 0;
    call.reply->record = 0;
    return kOk;
}

} // namespace rariz
