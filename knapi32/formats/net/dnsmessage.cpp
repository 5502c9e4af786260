/*
 * Writes DNS queries and reads their answers into the caller's answer table, checking every offset
 * against the message length before reading. A reply is first matched by IsDnsAnswerTo on id and
 * question; then ProcessDnsReply walks the header counts, skipping questions and handing each
 * record to ParseResourceRecord. That function decodes names with DecodeDomainName and passes A
 * and MX data to AddHostAddress and AddMxHost. The table keeps exchangers sorted by preference,
 * uses address 0 for an entry still to resolve and counts resolved entries in resolvedCount, and
 * NextResolvedAddress and NextUnresolvedName walk it with an index the caller holds.
 */
#include "dnsmessage.h"
#include <cstdio>
#include <cstring>

namespace knapi {

namespace {

// Twelve bytes, because DnsHeader is packed with six 16-bit fields; the offsets below rely on that
// matching the wire header.
const size_t kHeaderSize = sizeof(DnsHeader);
const size_t kRecordFixedSize = 10;  // type, class, TTL, data length
// Both top bits set mark a compression pointer; a label length uses only the low six bits.
const uint8_t kPointerMask = 0xC0;

// Big-endian read: the bytes 0x01 0x02 give 0x0102 whatever the host's byte order.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Write16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// ASCII-only case folding compared up to and including the NUL, so "Mail.Example" equals
// "mail.example" but a name that is a prefix of the other does not.
bool SameNameNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (!x) return true;
    }
}

void CopyName(char* destination, const char* name)
{
    // The copy is cut at 255 characters so that it and its NUL always fit a kDnsNameSize buffer,
    // and strnlen reads no further than that bound.
    const size_t n = strnlen(name, kDnsNameSize - 1);
    memcpy(destination, name, n);
    destination[n] = 0;
}

// The header in host order, when the message has one.
bool ReadHeader(const uint8_t* message, size_t length, DnsHeader* header)
{
    // The fields are turned into host order here, so callers compare them directly with constants
    // such as kDnsFlagResponse.
    if (!message || length < kHeaderSize) return false;
    header->id = Read16(message);
    header->flags = Read16(message + 2);
    header->questions = Read16(message + 4);
    header->answers = Read16(message + 6);
    header->authorities = Read16(message + 8);
    header->additionals = Read16(message + 10);
    return true;
}

// One resource record at *position; false when it does not lie whole within the message.
bool ParseResourceRecord(const uint8_t* message, size_t length, size_t* position, DnsAnswerTable* table,
                         const char* queried, bool create)
{
    char owner[kDnsNameSize];
    // The owner name may be compressed; on success position sits on the type field.
    if (!DecodeDomainName(message, length, position, owner, sizeof owner)) return false;
    // DecodeDomainName leaves position at most at length, so this difference cannot wrap.
    if (length - *position < kRecordFixedSize) return false;
    const uint8_t* fixed = message + *position;
    const uint16_t type = Read16(fixed);
    // Class and TTL at offsets 2 to 7 are not used; the data length sits at offset 8.
    const uint16_t dataLength = Read16(fixed + 8);
    const size_t data = *position + kRecordFixedSize;
    // Position moves past the data before the type is looked at, so records of every other type
    // are skipped whole.
    if (length - data < dataLength) return false;
    *position = data + dataLength;

    // An A record whose data is not exactly four bytes is skipped.
    if (type == kDnsTypeA && dataLength == 4) {
        uint32_t address;
        memcpy(&address, message + data, 4);  // stays in network order
        // An alias's address answers for the name that was asked. The address 0 stands for "not yet
        // known" in the table, so a record giving it tells nothing.
        if (address) AddHostAddress(table, create ? queried : owner, address, create);
    } else if (type == kDnsTypeMx && dataLength > 2) {
        // The exchange's name must end within the record's own data.
        size_t namePosition = data + 2;
        char exchange[kDnsNameSize];
        // The first two data bytes are the preference; a name that fails to decode drops only this
        // exchanger, and the record still counts as read.
        if (DecodeDomainName(message, data + dataLength, &namePosition, exchange, sizeof exchange))
            AddMxHost(table, exchange, Read16(message + data));
    }
    return true;
}

// Moves past one question; false when it does not lie whole within the message.
bool SkipQuestion(const uint8_t* message, size_t length, size_t* position, char* name, size_t size,
                  uint16_t* type, uint16_t* klass)
{
    if (!DecodeDomainName(message, length, position, name, size)) return false;
    // Type and class, two bytes each, follow the name.
    if (length - *position < 4) return false;
    *type = Read16(message + *position);
    *klass = Read16(message + *position + 2);
    *position += 4;
    return true;
}

} // namespace

void InitDnsAnswerTable(DnsAnswerTable* table)
{
    // Zeroing leaves both counts 0, every name empty and every address 0.
    memset(table, 0, sizeof *table);
    // An unused entry is thus told apart from an address record, whose preference is 0.
    for (DnsAnswerEntry& entry : table->entries) entry.preference = kDnsNoPreference;
}

void AddMxHost(DnsAnswerTable* table, const char* name, uint16_t preference)
{
    // The table lives in the caller's memory, so its count is clamped to 8 before it is used as an
    // index.
    const int count = table->entryCount > kDnsTableSize ? kDnsTableSize : table->entryCount;
    int at = 0;
    while (at < count && table->entries[at].preference <= preference) ++at;
    // The new host goes after every entry of equal or lower preference, so ties keep their arrival
    // order, and at reaches 8 only in a full table where every entry ranks at or before it.
    // Example: preferences 10 and 20 with a new 15 give at = 1.
    if (at >= kDnsTableSize) return;
    // In a full table the last entry is overwritten by the shift instead of moving to a ninth
    // slot, so last is 7 and only 7 - at entries move.
    const int last = count < kDnsTableSize ? count : kDnsTableSize - 1;
    // The entry pushed out of a full table may have had an address.
    if (count == kDnsTableSize && table->entries[last].address && table->resolvedCount) --table->resolvedCount;
    // memmove because the ranges overlap; with at equal to last nothing moves.
    memmove(&table->entries[at + 1], &table->entries[at], sizeof(DnsAnswerEntry) * static_cast<size_t>(last - at));
    DnsAnswerEntry& entry = table->entries[at];
    CopyName(entry.name, name);
    // The exchanger starts unresolved and gets its address later when AddHostAddress finds it by
    // name.
    entry.address = 0;
    entry.preference = preference;
    // A full table keeps its count, having given up one entry for the new one.
    if (count < kDnsTableSize) table->entryCount = static_cast<uint16_t>(count + 1);
}

void AddHostAddress(DnsAnswerTable* table, const char* name, uint32_t address, bool create)
{
    const int count = table->entryCount > kDnsTableSize ? kDnsTableSize : table->entryCount;
    for (int i = 0; i < count; ++i) {
        DnsAnswerEntry& entry = table->entries[i];
        if (!SameNameNoCase(entry.name, name)) continue;
        if (entry.address == 0) {
            entry.address = address;
            ++table->resolvedCount;
            return;
        }
        // A repeated address is ignored, so duplicate records do not raise resolvedCount.
        if (entry.address == address) return;
    }
    // Without create, as for records of the authority and additional sections, only names already
    // in the table are filled, so unrelated hosts never enter it.
    if (!create) return;
    DnsAnswerEntry* entry = nullptr;
    if (count < kDnsTableSize) {
        entry = &table->entries[count];
        table->entryCount = static_cast<uint16_t>(count + 1);
    } else {
        // A full table reuses its first entry still lacking an address; when all eight have one,
        // the address is dropped.
        for (DnsAnswerEntry& candidate : table->entries)
            if (!candidate.address) {
                entry = &candidate;
                break;
            }
        if (!entry) return;
    }
    CopyName(entry->name, name);
    entry->address = address;
    // Preference 0 marks an address record rather than an exchanger.
    entry->preference = 0;
    ++table->resolvedCount;
}

uint32_t NextResolvedAddress(DnsAnswerTable* table, int* index)
{
    const int count = table->entryCount > kDnsTableSize ? kDnsTableSize : table->entryCount;
    // A negative index starts the search at 0.
    for (int i = *index < 0 ? 0 : *index; i < count; ++i)
        if (table->entries[i].address) {
            *index = i + 1;
            return table->entries[i].address;
        }
    // When nothing is left the index steps by only one, so it keeps growing on each further call.
    ++*index;
    return 0;
}

const char* NextUnresolvedName(DnsAnswerTable* table, int* index)
{
    const int count = table->entryCount > kDnsTableSize ? kDnsTableSize : table->entryCount;
    for (int i = *index < 0 ? 0 : *index; i < count; ++i)
        if (!table->entries[i].address) {
            *index = i + 1;
            return table->entries[i].name;
        }
    *index = kDnsTableSize;
    return nullptr;
}

size_t EncodeDomainName(const char* name, uint8_t* out, size_t size)
{
    // A name without any dot is refused, so a bare host name is never sent.
    if (!name || !strchr(name, '.')) return 0;
    size_t written = 0;
    const char* label = name;
    for (;;) {
        const char* end = strchr(label, '.');
        const size_t n = end ? static_cast<size_t>(end - label) : strlen(label);
        // A closing dot ("host.example.") names the root and ends the name.
        if (n == 0 && !end && written > 0) break;
        // Each label needs its length byte plus the closing root byte to fit both the buffer and
        // the 255-byte name limit. Example: "mail.example" becomes 4 "mail" 7 "example" 0, 14
        // bytes.
        if (n == 0 || n > 63 || written + 1 + n + 1 > size || written + 1 + n + 1 > 255) return 0;
        out[written++] = static_cast<uint8_t>(n);
        memcpy(out + written, label, n);
        written += n;
        if (!end) break;
        label = end + 1;
    }
    out[written++] = 0;
    return written;
}

size_t BuildDnsQuery(uint16_t id, const char* name, uint16_t type, uint8_t* out, size_t size)
{
    // Room for the header plus type and class; the name gets whatever is left.
    if (size < kHeaderSize + 4) return 0;
    memset(out, 0, kHeaderSize);
    Write16(out, id);
    // Only the recursion-desired bit is set, asking the server to resolve the name fully.
    Write16(out + 2, kDnsFlagRecursionDesired);
    // One question; the other counts stay zero from the memset.
    Write16(out + 4, 1);
    const size_t encoded = EncodeDomainName(name, out + kHeaderSize, size - kHeaderSize - 4);
    if (!encoded) return 0;
    uint8_t* tail = out + kHeaderSize + encoded;
    Write16(tail, type);
    Write16(tail + 2, kDnsClassIn);
    return kHeaderSize + encoded + 4;
}

bool DecodeDomainName(const uint8_t* message, size_t length, size_t* position, char* out, size_t size)
{
    if (!message || !position || !out || size == 0) return false;
    size_t at = *position;
    // Any real value of after is at least 1, so 0 means it has not been set yet.
    size_t after = 0;        // where the record goes on, once a pointer was followed
    size_t lowestStart = at; // pointers must go below every place already read
    size_t written = 0;
    out[0] = 0;
    for (;;) {
        // Every step checks at against length, so a name without its closing 0 fails instead of
        // reading past the message.
        if (at >= length) return false;
        const uint8_t count = message[at];
        if (count == 0) {
            if (!after) after = at + 1;
            break;
        }
        if ((count & kPointerMask) == kPointerMask) {
            if (length - at < 2) return false;
            // The low 14 bits are an offset from the start of the message.
            const size_t target = static_cast<size_t>(Read16(message + at) & 0x3FFF);
            if (!after) after = at + 2;
            if (target >= lowestStart) return false;  // forwards or onto itself: a loop
            // Each pointer must land strictly below the previous target, so the walk follows only
            // finitely many pointers and ends.
            lowestStart = target;
            at = target;
            continue;
        }
        if (count & kPointerMask) return false;  // 0x40 and 0x80 are no label lengths
        // at is below length here, so length - at - 1 cannot wrap.
        if (length - at - 1 < count) return false;
        const size_t needed = written + (written ? 1 : 0) + count;
        // needed counts the text so far, a dot and this label; the NUL must also fit in out, and
        // the text stays within 255 characters.
        if (needed + 1 > size || needed > 255) return false;
        if (written) out[written++] = '.';
        memcpy(out + written, message + at + 1, count);
        written += count;
        out[written] = 0;
        at += 1 + count;
    }
    out[written] = 0;
    *position = after;
    return true;
}

bool IsDnsAnswerTo(const uint8_t* message, size_t length, uint16_t id, const char* name, uint16_t type)
{
    DnsHeader header;
    if (!ReadHeader(message, length, &header)) return false;
    // Exactly one question is required, matching the single question the query carries.
    if (header.id != id || !(header.flags & kDnsFlagResponse) || header.questions != 1) return false;
    size_t position = kHeaderSize;
    char asked[kDnsNameSize];
    uint16_t askedType = 0, askedClass = 0;
    if (!SkipQuestion(message, length, &position, asked, sizeof asked, &askedType, &askedClass)) return false;
    // The query was sent without a closing dot; compare the names the same way.
    char queried[kDnsNameSize];
    CopyName(queried, name);
    const size_t n = strlen(queried);
    if (n > 0 && queried[n - 1] == '.') queried[n - 1] = 0;
    return askedType == type && askedClass == kDnsClassIn && SameNameNoCase(asked, queried);
}

void ProcessDnsReply(const uint8_t* message, size_t length, DnsAnswerTable* table, const char* queried)
{
    DnsHeader header;
    if (!ReadHeader(message, length, &header)) return;
    size_t position = kHeaderSize;
    // Every question has to be skipped to find where the answers begin; a malformed one stops
    // reading with the table unchanged.
    for (unsigned i = 0; i < header.questions; ++i) {
        char name[kDnsNameSize];
        uint16_t type, klass;
        if (!SkipQuestion(message, length, &position, name, sizeof name, &type, &klass)) return;
    }
    // Answer records are stored under the queried name; a bad record stops reading and keeps those
    // stored before it.
    for (unsigned i = 0; i < header.answers; ++i)
        if (!ParseResourceRecord(message, length, &position, table, queried, true)) return;
    // Summed as unsigned so the two 16-bit counts cannot overflow.
    const unsigned others = static_cast<unsigned>(header.authorities) + header.additionals;
    for (unsigned i = 0; i < others; ++i)
        if (!ParseResourceRecord(message, length, &position, table, queried, false)) return;
}

uint32_t ParseIPv4(const char* text)
{
    if (!text) return 0;
    int parts[4];
    // Anything after the fourth number is not examined.
    if (sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return 0;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        // A number that does not fit a byte names no address.
        if (parts[i] < 0 || parts[i] > 255) return 0;
        bytes[i] = static_cast<uint8_t>(parts[i]);
    }
    uint32_t address;
    // The bytes are copied in text order, so the first number lies lowest in memory, which is
    // network byte order.
    memcpy(&address, bytes, 4);
    return address;
}

const char* SocketErrorText(int error)
{
    static const struct {
        int number;
        const char* text;
    } kTexts[] = {
        {4, "10004 EINTR"},
        {9, "4  Bad file number"},
        {13, "6  Permission denied"},
        {14, "27 Bad address"},
        {22, "9  Invalid argument"},
        {24, "10024 EMFILE"},
        {29, "33 Illegal seek (should be 29)"},
        {32, "32 Broken pipe"},
        {38, "10063 ENAMETOOLONG"},
        {10035, "35 Operation would block"},
        {10036, "36 Operation now in progress"},
        {10037, "37 Operation already in progress"},
        {10038, "38 Socket operation on non-socket"},
        {10039, "39 Destination address required"},
        {10040, "40 Message too long"},
        {10041, "41 Protocol wrong type for socket"},
        {10042, "42 Protocol not available"},
        {10043, "43 Protocol not supported"},
        {10044, "44 Socket type not supported"},
        {10045, "45 Operation not supported on socket"},
        {10046, "46 Protocol family not supported"},
        {10047, "47 Address family not supported by protocol family"},
        {10048, "48 Address already in use"},
        {10049, "49 Can't assign requested address"},
        {10050, "50 Network is down"},
        {10051, "51 Network is unreachable"},
        {10052, "52 Network dropped connection on reset"},
        {10053, "53 Software caused connection abort"},
        {10054, "54 Connection reset by peer"},
        {10055, "55 No buffer space available"},
        {10056, "56 Socket is already connected"},
        {10057, "57 Socket is not connected"},
        {10058, "58 Can't send after socket shutdown"},
        {10059, "59 Too many references: can't splice"},
        {10060, "60 Connection timed out"},
        {10061, "61 Connection refused"},
        {10062, "10062 ELOOP"},
        {10064, "10064 EHOSTDOWN"},
        {10065, "10065 EHOSTUNREACH"},
        {11001, "11001 Host not found"},
        {11002, "11002 Try again"},
        {11003, "11003 No recovery"},
        {11004, "11004 No data"},
    };
    // 0 means no error and gets the empty string.
    if (error == 0) return "";
    for (const auto& entry : kTexts)
        if (entry.number == error) return entry.text;
    return "Unknown Error";
}

} // namespace knapi
