// The display query (request 38): a client names a folder, a list of column tags and some record
// numbers, and gets one row per record back, each the values of the tags in their order without
// separators. The value's size follows from the top six bits of its tag, so the client walks a row with
// the tag list alone. With A bit 0 the same request lists the share's users instead of records.
#include "accounts.h"
#include "codes.h"
#include "handlers_records.h"
#include "handlers_users.h"
#include "records.h"
#include "typedstrings.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace rariz {

namespace {

// Value kinds of a tag (its top six bits).
uint32_t TagKind(uint32_t tag) { return tag & 0xFC000000u; }
unsigned TagColumn(uint32_t tag) { return (tag >> 16) & 0xFF; }
unsigned TagField(uint32_t tag) { return (tag >> 8) & 0xFF; }

// The header block of an entry row, and the block of a user row.
const uint32_t kTagHeader = 0x2C140000u;
const uint32_t kTagUser = 0x2C150000u;

// A with bit 0 asks for the user list (with bit 4 users, with bit 5 groups); bit 1 of the reply's S
// tells the client that nothing follows.
const uint32_t kListNames = 0x01;
const uint32_t kListUsers = 0x10;
const uint16_t kReplyEnd = 0x02;

// The reply area of request 38 is 2048 bytes: the block and rows up to its end.
const size_t kShowReplySize = 2048;

#pragma pack(push, 1)
// The header block of an entry row: the entry's flag words where the client looks for them.
struct RowHeader {
    uint8_t length;        // +0 the block's length with this byte
    uint8_t reserved1;
    uint16_t status;       // +2 Status: bit 8 viewed, bit 11 hidden, bit 15 read-only
    uint16_t options;      // +4 Options: shortcut, private, priority, external, bit 8 attachments
    uint8_t reserved6[4];
    uint32_t statusTime;   // +10
    uint32_t flags;        // +14 bit 24 replied, bit 25 forwarded
    uint32_t flagsEx;      // +18
    uint8_t reserved22[4];
    uint8_t taskState;     // +26 low nibble 2: the task is completed
    uint8_t reserved27[2];
    uint32_t color;        // +29 display colour word: bits 24 to 27 hold 1 when bits 0 to 23 are a colour
};
#pragma pack(pop)
static_assert(sizeof(RowHeader) == 33, "row header");
static_assert(offsetof(RowHeader, status) == 2 && offsetof(RowHeader, options) == 4 &&
                  offsetof(RowHeader, statusTime) == 10 && offsetof(RowHeader, flags) == 14 &&
                  offsetof(RowHeader, flagsEx) == 18 && offsetof(RowHeader, taskState) == 26 &&
                  offsetof(RowHeader, color) == 29,
              "row header fields");

// The request's data: folder text, 4 × tag count, tags, record count, numbers.
struct ShowQuery {
    std::string folder;
    std::vector<uint32_t> tags;
    std::vector<uint32_t> numbers;
};

bool ParseQuery(const RequestBlock& q, bool bigNumbers, ShowQuery& query)
{
    const uint8_t* data = q.data;
    const size_t size = sizeof q.data;
    if (!TextInArea(data, size, query.folder)) return false;
    size_t at = query.folder.size() + 1;
    if (at >= size || data[at] % 4 != 0) return false;
    size_t tagCount = data[at++] / 4;
    if (at + tagCount * 4 + 1 > size) return false;
    for (size_t i = 0; i < tagCount; ++i, at += 4) {
        uint32_t tag;
        memcpy(&tag, data + at, 4);
        // The closing tag 0 ends the list; what follows it in the count carries nothing.
        if (tag == 0) {
            at += 4 + (tagCount - i - 1) * 4;
            break;
        }
        query.tags.push_back(tag);
    }
    size_t recordCount = data[at++];
    size_t width = bigNumbers ? 4 : 2;
    if (at + recordCount * width > size) return false;
    for (size_t i = 0; i < recordCount; ++i, at += width) {
        uint32_t number = 0;
        memcpy(&number, data + at, width);
        query.numbers.push_back(number);
    }
    return true;
}

void AppendText(std::vector<uint8_t>& row, const std::string& text)
{
    row.insert(row.end(), text.begin(), text.end());
    row.push_back(0);
}

void AppendZeros(std::vector<uint8_t>& row, size_t n) { row.insert(row.end(), n, 0); }

void AppendNumber(std::vector<uint8_t>& row, uint32_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i) row.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// What a row of an entry is made from: the entry record and, for an entry with a contact, its address
// record (the list of its fields at +76).
struct EntrySource {
    const EntryRecord* entry = nullptr;
    const uint8_t* address = nullptr; // kAddressRecordSize bytes, NULL when the entry has no contact
};

const size_t kAddressFieldsAt = 76;
const int kAddressFieldsSize = static_cast<int>(kAddressRecordSize - kAddressFieldsAt);

// Address columns (column 0x10) carry the field number of the contact's field list in bits 8 to 15.
const unsigned kAddressColumn = 0x10;

std::string AddressField(const uint8_t* address, int field)
{
    if (!address) return std::string();
    // The list is read from a copy: a reader repairs an unterminated list in place.
    char area[kAddressRecordSize - kAddressFieldsAt];
    memcpy(area, address + kAddressFieldsAt, sizeof area);
    char text[sizeof area];
    text[0] = 0;
    knapi::GetTypedString(text, area, kAddressFieldsSize, field);
    return text;
}

// The text of a column of an entry: a string number in the tag names the typed string itself (of the
// contact's fields for the address columns); the plain columns name the entry's subject, recipient,
// sender, cost key and, where those are empty, its routing id.
std::string EntryText(uint32_t tag, const EntrySource& source)
{
    if (TagColumn(tag) == kAddressColumn) return AddressField(source.address, static_cast<int>(TagField(tag)));
    const EntryRecord& record = *source.entry;
    if (TagField(tag) != 0) return GetRecordString(record, static_cast<int>(TagField(tag)));
    std::string text;
    switch (TagColumn(tag)) {
    case 1: return GetRecordString(record, knapi::kSRSubject);
    case 2: return GetRecordString(record, knapi::kSRTo);
    case 3: return GetRecordString(record, knapi::kSRFrom);
    case 6: return GetRecordString(record, knapi::kSRAccountKey); // the cost key
    case 9: text = GetRecordString(record, knapi::kSRTo); break;
    case 10: text = GetRecordString(record, knapi::kSRFrom); break;
    default: return std::string();
    }
    return text.empty() ? GetRecordString(record, knapi::kSRRoutingID) : text;
}

// The number of a column of an entry: fields of the entry record, and the contact's category bits and
// preferred message type. Columns this server keeps nothing for are 0.
uint32_t EntryNumber(uint32_t tag, const EntrySource& source)
{
    const EntryRecord& record = *source.entry;
    uint32_t value = 0;
    switch (TagColumn(tag)) {
    case 0x11: // preferred message type of the contact
        if (source.address) value = source.address[12];
        break;
    case 0x12: return record.BaudRate;
    case 0x13: return record.Duration;
    case 0x16: return record.StopTime;
    case 0x17: return record.ArchiveProtocolPrinter; // the task's start time
    case 0x19: return record.SendTime;               // the start of an appointment
    case 0x1B: // category bits of the contact
        if (source.address) memcpy(&value, source.address + 8, 4);
        break;
    default: break;
    }
    return value;
}

// One value of a row by its tag's kind; the sizes are those the client walks a row with.
void AppendValue(std::vector<uint8_t>& row, uint32_t tag, const EntrySource& source, const UserRecord* user,
                 const UserData* data)
{
    const EntryRecord* entry = source.entry;
    switch (TagKind(tag)) {
    case 0x04000000u: case 0x18000000u: AppendNumber(row, entry ? EntryNumber(tag, source) : 0, 1); break;
    case 0x08000000u: case 0x1C000000u: AppendNumber(row, entry ? EntryNumber(tag, source) : 0, 2); break;
    case 0x0C000000u: case 0x20000000u: case 0x30000000u:
        AppendNumber(row, entry ? EntryNumber(tag, source) : 0, 4);
        break;
    case 0x10000000u: case 0x24000000u: case 0x28000000u:
        if (user) AppendText(row, TagColumn(tag) == 1 ? user->name : std::string());
        else AppendText(row, entry ? EntryText(tag, source) : std::string());
        break;
    case 0x2C000000u:
        if (tag == kTagHeader && entry) {
            RowHeader header = {};
            header.length = sizeof header;
            header.status = entry->Status;
            header.options = entry->Options;
            header.statusTime = entry->StatusTime;
            header.flags = entry->Flags;
            header.flagsEx = entry->FlagsEx;
            header.taskState = entry->TaskBytes[1];
            // The colour word the routing rule that filed the entry gave it, kept in the record's
            // otherwise unused bytes at +88.
            memcpy(&header.color, entry->Unnamed88, sizeof header.color);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&header);
            row.insert(row.end(), bytes, bytes + sizeof header);
        } else if (tag == kTagUser && user && data) {
            // {length, u32 uid, u32 flags, the mail address}; a block counts its length in one byte.
            std::string address = data->mailAddress.substr(0, 255 - 9 - 1);
            row.push_back(static_cast<uint8_t>(9 + address.size() + 1));
            const uint8_t* id = reinterpret_cast<const uint8_t*>(&user->id);
            row.insert(row.end(), id, id + 4);
            AppendZeros(row, 4);
            AppendText(row, address);
        } else {
            row.push_back(1); // an empty block is its length byte alone
        }
        break;
    default: break;
    }
}

// Rows go into the reply as long as they fit whole; N says how many did.
class RowWriter {
public:
    explicit RowWriter(size_t room) : m_room(room) {}
    bool Add(const std::vector<uint8_t>& row)
    {
        if (m_bytes.size() + row.size() > m_room) return false;
        m_bytes.insert(m_bytes.end(), row.begin(), row.end());
        ++m_rows;
        return true;
    }
    void Finish(Call& call)
    {
        RequestBlock& reply = *call.reply;
        SetReplyData(reply, m_bytes.data(), m_bytes.size());
        if (m_bytes.size() > sizeof reply.data) {
            memcpy(static_cast<uint8_t*>(call.buffer2) + sizeof(RequestBlock), m_bytes.data() + sizeof reply.data,
                   m_bytes.size() - sizeof reply.data);
            reply.dataLength = static_cast<uint16_t>(m_bytes.size());
        }
        reply.count = static_cast<uint16_t>(m_rows);
    }
    size_t Rows() const { return m_rows; }

private:
    size_t m_room;
    std::vector<uint8_t> m_bytes;
    size_t m_rows = 0;
};

// The user list: one row per user from the continuation (an index into the users by id) on.
KctlResult ShowUsers(Call& call, const ShowQuery& query, RowWriter& writer)
{
    RequestBlock& reply = *call.reply;
    reply.record = 0;
    reply.shortParam = kReplyEnd;
    // The server keeps no groups: a group list is empty.
    if (!(call.request->paramA & kListUsers)) return kOk;
    std::vector<UserRecord> users;
    if (!ReadUsers(*call.session.share, users)) return kErrShareIo;
    std::sort(users.begin(), users.end(), [](const UserRecord& a, const UserRecord& b) { return a.id < b.id; });
    size_t index = query.numbers.empty() ? 0 : query.numbers[0];
    for (; index < users.size(); ++index) {
        UserData data = ReadUserData(*call.session.share, users[index].id);
        std::vector<uint8_t> row;
        for (uint32_t tag : query.tags) AppendValue(row, tag, EntrySource(), &users[index], &data);
        if (!writer.Add(row)) break;
    }
    if (index < users.size()) {
        reply.record = static_cast<uint32_t>(index);
        reply.shortParam = 0;
    }
    return kOk;
}

} // namespace

// 38: sub the record kind; D the query; A the list flags. Reply: the rows from D (up to the end of the
// 2048-byte reply area), N the row count, R the continuation of a user list, S bit 1 at its end.
KctlResult RequestShowRecords(Call& call)
{
    const RequestBlock& q = *call.request;
    ShowQuery query;
    if (!ParseQuery(q, call.session.config.version > knapi::kBigNumberingVersion, query)) return kErrBadArgument;
    size_t area = std::min<size_t>(static_cast<size_t>(call.length2), kShowReplySize);
    RowWriter writer(area - offsetof(RequestBlock, data));

    if (q.paramA & kListNames) {
        KctlResult listed = ShowUsers(call, query, writer);
        if (listed == kOk) writer.Finish(call);
        return listed;
    }

    uint32_t kind = q.subCode;
    if (kind != kKindEntry && kind != kKindFolder && kind != kKindJob) return kErrBadArgument;
    std::string folder;
    if (kind == kKindJob) {
        if (!call.session.HasUser()) return kErrNoUser;
    } else {
        KctlResult found = FolderOf(call, query.folder, false, folder);
        if (found != kOk) return found;
    }
    KindStore store = StoreOfKind(*call.session.share, folder, kind);
    {
        FolderLock lock(store.lockFolder, false);
        RecordReader file(RecordFile(store.file, store.size));
        // Entries keep their contacts' address records beside them under the same numbers.
        RecordReader addresses(RecordFile(AddressFile(folder), kAddressRecordSize));
        for (uint32_t number : query.numbers) {
            // A record that is not there gives a row of empty values, so rows keep the numbers' order.
            EntryRecord record = {};
            bool there = lock.Held() && file.Read(number, &record);
            EntrySource source;
            if (there) source.entry = &record;
            uint8_t address[kAddressRecordSize];
            if (there && kind == kKindEntry && addresses.Read(number, address) &&
                std::any_of(address, address + sizeof address, [](uint8_t b) { return b != 0; }))
                source.address = address;
            std::vector<uint8_t> row;
            for (uint32_t tag : query.tags) AppendValue(row, tag, source, nullptr, nullptr);
            if (!writer.Add(row)) break;
        }
    }
    call.reply->record = 0;
    call.reply->shortParam = kReplyEnd;
    writer.Finish(call);
    return kOk;
}

} // namespace rariz
