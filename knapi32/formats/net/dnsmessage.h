// The DNS messages of the library's own resolver: queries written and answers read (RFC 1035), and
// the answer table that callers of the exports hold. Nothing here touches the network or Windows, so
// that the answer reader also builds natively for the sanitizers.
//
// An answer comes from the network and is trusted in nothing: every name, count, length and offset is
// checked against the message before it is used, compression pointers may only point backwards (so a
// name cannot loop), and an answer counts only when it carries the query's own id and question.
#pragma once
#include <cstddef>
#include <cstdint>

namespace knapi {

const int kDnsTableSize = 8;          // hosts an answer table holds, and hosts resolved per query
const int kDnsNameSize = 256;         // a host name with its NUL
const uint16_t kDnsTypeA = 1;
const uint16_t kDnsTypeNs = 2;
const uint16_t kDnsTypeMx = 15;
const uint16_t kDnsClassIn = 1;
const uint16_t kDnsNoPreference = 0xFFFF;

#pragma pack(push, 1)
struct DnsAnswerEntry {
    uint32_t address;       // network byte order; 0: not yet known
    uint16_t preference;    // MX preference; kDnsNoPreference in an empty entry, 0 for an address record
    char name[kDnsNameSize];
};
static_assert(sizeof(DnsAnswerEntry) == 262, "DNS answer entry");

// The caller's table of KNGetHostAddress and KNGetAnswerRecIP.
struct DnsAnswerTable {
    uint16_t entryCount;     // entries in use, 0 to 8
    uint16_t resolvedCount;  // entries with an address
    DnsAnswerEntry entries[kDnsTableSize];
};
static_assert(sizeof(DnsAnswerTable) == 2100, "DNS answer table");
static_assert(offsetof(DnsAnswerTable, entries) == 4, "DNS answer table entries");

// The fixed header of every DNS message, in network byte order on the wire.
struct DnsHeader {
    uint16_t id;
    uint16_t flags;
    uint16_t questions;
    uint16_t answers;
    uint16_t authorities;
    uint16_t additionals;
};
static_assert(sizeof(DnsHeader) == 12, "DNS header");
#pragma pack(pop)

const uint16_t kDnsFlagResponse = 0x8000;
const uint16_t kDnsFlagRecursionDesired = 0x0100;
const size_t kDnsMaxQuery = 12 + 256 + 4;  // header, the longest encoded name, type and class

// Empties the table: no entries, every preference kDnsNoPreference.
void InitDnsAnswerTable(DnsAnswerTable* table);
// Adds a mail exchanger in preference order (lowest first); a host that would stand eighth or later
// is dropped, and a full table loses its last entry.
void AddMxHost(DnsAnswerTable* table, const char* name, uint16_t preference);
// Gives an address to the entry of that name that has none; with create, a new entry when none has
// the name (or the first entry without an address when the table is full).
void AddHostAddress(DnsAnswerTable* table, const char* name, uint32_t address, bool create);
// The first address at or after *index, moving the index past it; 0 (index + 1) when none is left.
uint32_t NextResolvedAddress(DnsAnswerTable* table, int* index);
// The first entry without an address at or after *index, moving the index past it; NULL (index 8)
// when none is left.
const char* NextUnresolvedName(DnsAnswerTable* table, int* index);

// "a.b.c" as length-prefixed labels with a closing 0 into out; the bytes written, or 0 for a name
// without a dot, an empty or over-long label, or one that does not fit.
size_t EncodeDomainName(const char* name, uint8_t* out, size_t size);
// The whole query message; its length, or 0 when the name cannot be encoded.
size_t BuildDnsQuery(uint16_t id, const char* name, uint16_t type, uint8_t* out, size_t size);
// Reads the name at *position of the message into out (at most 255 characters and the NUL), dots
// between the labels, following compression pointers backwards only. On success *position moves past
// the name in the record (after the first pointer when one was followed); false for a name that runs
// past the message, points forwards or at itself, or is too long.
bool DecodeDomainName(const uint8_t* message, size_t length, size_t* position, char* out, size_t size);
// Whether the message is the answer to the query with that id, name and type: a response with that
// id and exactly one question, the queried name (without regard to case), the type and class 1.
bool IsDnsAnswerTo(const uint8_t* message, size_t length, uint16_t id, const char* name, uint16_t type);
// Stores the records of an answer in the table: A records of the answer section under the queried
// name, MX records as exchangers, A records of the other sections under their own names. Reading
// stops at the first record that does not lie whole within the message.
void ProcessDnsReply(const uint8_t* message, size_t length, DnsAnswerTable* table, const char* queried);

// "%d.%d.%d.%d" as an address in network byte order (the four numbers in that order as its bytes);
// 0 when the text is not four numbers.
uint32_t ParseIPv4(const char* text);
// The text of a socket error number ("" for 0, "Unknown Error" for numbers not listed).
const char* SocketErrorText(int error);

} // namespace knapi
