// The DNS answer reader and the answer table, on hand-made messages: names with and without
// compression, the ways an answer can lie about its lengths, and the table's order. The resolver
// against a real DNS server on loopback is check_dns.py's (DnsReference.ResolveCases below).
#include <winsock2.h>

#include "formats/net/dnsclient.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace knapi;

namespace {

typedef std::vector<uint8_t> Bytes;

// Appends the low 16 bits of v high byte first, as DNS fields are sent; bits above 16 are lost in
// the casts, so 0x1234 gives 0x12 then 0x34.
void Put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Writes the name uncompressed, as length-prefixed labels closed by a zero byte: "example.com"
// becomes 7, the seven letters, 3, the three letters, 0, which is 13 bytes. A closing dot adds no
// empty label, because getline fails once the stream is used up. Label lengths are not checked.
void PutName(Bytes& b, const std::string& dotted)
{
    std::istringstream labels(dotted);
    for (std::string label; std::getline(labels, label, '.');) {
        b.push_back(static_cast<uint8_t>(label.size()));
        b.insert(b.end(), label.begin(), label.end());
    }
    b.push_back(0);
}

// The fixed 12-byte header as six 16-bit fields: the id, the flags, then the counts of questions,
// answers, authority and additional records.
Bytes Header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar)
{
    Bytes b;
    Put16(b, id);
    Put16(b, flags);
    Put16(b, qd);
    Put16(b, an);
    Put16(b, ns);
    Put16(b, ar);
    return b;
}

// Type, class 1, a TTL and the data with its length.
void PutRecordTail(Bytes& b, unsigned type, const Bytes& data)
{
    Put16(b, type);
    Put16(b, 1);
    // The 32-bit TTL goes out as two halves, 0 and then 300, so it reads as 300.
    Put16(b, 0);
    Put16(b, 300);
    // The length field is always the true data size here; the tests that need a length that lies
    // write the fields by hand.
    Put16(b, static_cast<unsigned>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// The four data bytes of an A record, in the order they stand in the message.
Bytes Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Bytes{a, b, c, d}; }

// inet_addr gives the address in network byte order, which is the form the table entries and
// KNGetIP are compared in.
uint32_t Ip(const char* text) { return inet_addr(text); }

// Decodes into a buffer of kDnsNameSize. A failed decode comes back as "<fail>", so that failure
// can be compared with EXPECT_EQ like any name. When after is given, it receives the position the
// decoder left off at.
std::string Decode(const Bytes& message, size_t start, size_t* after = nullptr)
{
    char name[kDnsNameSize];
    size_t position = start;
    if (!DecodeDomainName(message.data(), message.size(), &position, name, sizeof name)) return "<fail>";
    if (after) *after = position;
    return name;
}

// A response to "example.com" type 1 with id 0x1234: the question's name starts at offset 12.
Bytes AnswerStart(unsigned answers, unsigned additionals = 0)
{
    // One question plus the given answer and additional counts. Byte 2 of the message is the high
    // byte of these flags; MatchOnlyTheQuery clears its top bit to make the message a query.
    Bytes b = Header(0x1234, 0x8180, 1, answers, 0, additionals);
    PutName(b, "example.com");
    // Type 1 and then class 1 follow the 13-byte name, so the question ends at 12 + 13 + 4 = 29.
    Put16(b, 1);
    Put16(b, 1);
    return b;
}

} // namespace

TEST(DnsNames, EncodeDomainName)
{
    // An empty expected vector means EncodeDomainName must return 0. Bytes(out, out + 0) is empty
    // too, so a rejected name matches {}.
    const struct {
        const char* label;
        const char* name;
        Bytes expected;  // empty: not encoded
    } cases[] = {
        {"two labels", "example.com", {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0}},
        {"closing dot", "a.b.", {1, 'a', 1, 'b', 0}},
        {"no dot", "localhost", {}},
        {"empty label", "a..b", {}},
        {"leading dot", ".a", {}},
        {"label of 64", (std::string(64, 'x') + ".com").c_str(), {}},
    };
    // Each case encodes into a 300-byte buffer, and only the returned count of bytes is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t out[300];
        const size_t n = EncodeDomainName(c.name, out, sizeof out);
        EXPECT_EQ(Bytes(out, out + n), c.expected);
    }
    // A name longer than the 255 bytes a message may carry.
    std::string longName;
    // Five labels of 60 letters, each followed by a dot, plus "com" make 308 characters. That
    // would encode to 310 bytes, over the 255 a name may take.
    for (int i = 0; i < 5; ++i) longName += std::string(60, 'a' + i) + ".";
    longName += "com";
    uint8_t out[400];
    EXPECT_EQ(EncodeDomainName(longName.c_str(), out, sizeof out), 0u);
    // "example.com" needs 13 bytes, so a 12-byte buffer is one byte short.
    EXPECT_EQ(EncodeDomainName("example.com", out, 12), 0u) << "does not fit the buffer";
}

TEST(DnsNames, DecodeFollowsPointersBackwardsOnly)
{
    Bytes m = AnswerStart(0);
    // The question's name begins right after the 12-byte header.
    const size_t question = 12;
    const size_t www = m.size();
    m.push_back(3);
    m.insert(m.end(), {'w', 'w', 'w'});
    // The two top bits 0xC000 mark a compression pointer, and the low 14 bits hold the offset it
    // points to.
    Put16(m, 0xC000 | question);  // www + pointer to example.com
    const size_t self = m.size();
    Put16(m, 0xC000 | self);  // points at itself
    const size_t forward = m.size();
    // The target, forward + 4, is loopA, which lies behind this pointer in the message.
    Put16(m, 0xC000 | (forward + 4));  // points forwards
    m.push_back(1);
    m.push_back('x');
    // At loopA stands the label "a", and at loopB a pointer back to loopA. A decode that starts at
    // loopB therefore reads "a" and reaches the same pointer again.
    const size_t loopA = m.size();  // a -> b -> a
    m.push_back(1);
    m.push_back('a');
    const size_t loopB = m.size();
    Put16(m, 0xC000 | loopA);
    const size_t intoLoop = m.size();
    Put16(m, 0xC000 | loopB);
    const size_t badLength = m.size();
    m.push_back(0x40);  // neither a label length nor a pointer
    const size_t runsOff = m.size();
    // The label claims 9 bytes, but only one byte follows before the message ends.
    m.push_back(9);
    m.push_back('z');

    size_t after = 0;
    EXPECT_EQ(Decode(m, question, &after), "example.com");
    // The whole uncompressed name, zero byte included, is 13 bytes.
    EXPECT_EQ(after, question + 13);
    EXPECT_EQ(Decode(m, www, &after), "www.example.com");
    // www + 6 counts the 4 bytes of the "www" label and the 2 bytes of the pointer; the decoder
    // does not move on to the end of the pointer's target.
    EXPECT_EQ(after, www + 6) << "the record goes on after the first pointer";
    EXPECT_EQ(Decode(m, self), "<fail>");
    EXPECT_EQ(Decode(m, forward), "<fail>");
    EXPECT_EQ(Decode(m, loopB), "<fail>") << "a.(pointer to a) loops";
    EXPECT_EQ(Decode(m, intoLoop), "<fail>");
    EXPECT_EQ(Decode(m, badLength), "<fail>");
    EXPECT_EQ(Decode(m, runsOff), "<fail>");
    EXPECT_EQ(Decode(m, m.size()), "<fail>") << "starts at the end";
}

TEST(DnsNames, DecodeBoundsTheName)
{
    // Four labels of 63 and the dots make 255 characters; one more label is too long, also when the
    // length is reached through pointers.
    Bytes m = Header(1, 0x8180, 0, 0, 0, 0);
    const size_t start = m.size();
    // Four labels of 63 letters plus three dots give 255 characters from 4 * 64 + 1 = 257 encoded
    // bytes.
    for (int i = 0; i < 4; ++i) {
        m.push_back(63);
        m.insert(m.end(), 63, static_cast<uint8_t>('a' + i));
    }
    m.push_back(0);
    EXPECT_EQ(Decode(m, start).size(), 255u);
    // "x", a dot and the 255 characters reached through the pointer make 257 characters. The
    // excess shows only once the pointer is followed.
    const size_t longer = m.size();
    m.push_back(1);
    m.push_back('x');
    Put16(m, 0xC000 | start);
    EXPECT_EQ(Decode(m, longer), "<fail>");
    // The message itself decodes; the only thing that fails is the 10-byte buffer, which cannot
    // hold the name.
    char small[10];
    size_t position = start;
    EXPECT_FALSE(DecodeDomainName(m.data(), m.size(), &position, small, sizeof small)) << "the caller's buffer";
}

TEST(DnsAnswers, MatchOnlyTheQuery)
{
    const Bytes good = AnswerStart(0);
    EXPECT_TRUE(IsDnsAnswerTo(good.data(), good.size(), 0x1234, "example.com", 1));
    // The name is matched without regard to case and with or without a closing dot.
    EXPECT_TRUE(IsDnsAnswerTo(good.data(), good.size(), 0x1234, "EXAMPLE.com.", 1));
    EXPECT_FALSE(IsDnsAnswerTo(good.data(), good.size(), 0x1235, "example.com", 1)) << "id";
    EXPECT_FALSE(IsDnsAnswerTo(good.data(), good.size(), 0x1234, "example.org", 1)) << "name";
    EXPECT_FALSE(IsDnsAnswerTo(good.data(), good.size(), 0x1234, "example.com", 15)) << "type";
    Bytes query = good;
    query[2] &= 0x7F;
    EXPECT_FALSE(IsDnsAnswerTo(query.data(), query.size(), 0x1234, "example.com", 1)) << "not a response";
    Bytes two = good;
    // Byte 5 is the low byte of the question count, so the answer now claims two questions.
    two[5] = 2;
    EXPECT_FALSE(IsDnsAnswerTo(two.data(), two.size(), 0x1234, "example.com", 1)) << "two questions";
    // Every length shorter than the 29-byte answer is refused, including lengths that cut into the
    // header.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(IsDnsAnswerTo(good.data(), cut, 0x1234, "example.com", 1));
    }
}

TEST(DnsAnswers, RecordsAreReadWithinTheMessage)
{
    // Three A records, the second's name compressed; then records that lie about their lengths.
    Bytes m = AnswerStart(3);
    // 0xC00C points to offset 12, the question's name. Each record is then 2 bytes of name, 10 of
    // fields and 4 of data, 16 in all.
    Put16(m, 0xC00C);
    PutRecordTail(m, 1, Address(10, 0, 0, 1));
    Put16(m, 0xC00C);
    PutRecordTail(m, 1, Address(10, 0, 0, 2));
    // The first two records end at 29 + 32 = 61, where the third one starts.
    const size_t third = m.size();
    Put16(m, 0xC00C);
    PutRecordTail(m, 1, Address(10, 0, 0, 3));

    for (size_t cut = 12; cut <= m.size(); ++cut) {
        SCOPED_TRACE(cut);
        DnsAnswerTable table;
        InitDnsAnswerTable(&table);
        ProcessDnsReply(m.data(), cut, &table, "example.com");
        // Only whole records count.
        const int whole = cut == m.size() ? 3 : cut >= third ? 2 : cut >= third - 16 ? 1 : 0;
        EXPECT_EQ(table.resolvedCount, whole);
    }

    Bytes lying = AnswerStart(2);
    Put16(lying, 0xC00C);
    // Type 1, class 1 and a zero TTL, written by hand so that the length field after them can lie.
    Put16(lying, 1);
    Put16(lying, 1);
    Put16(lying, 0);
    Put16(lying, 0);
    Put16(lying, 0xFFF0);  // data length beyond the message
    lying.insert(lying.end(), {10, 0, 0, 9});
    DnsAnswerTable table;
    InitDnsAnswerTable(&table);
    ProcessDnsReply(lying.data(), lying.size(), &table, "example.com");
    // The record whose length runs past the message adds no entry at all.
    EXPECT_EQ(table.entryCount, 0);

    // An MX record whose exchange name runs past its own data length.
    Bytes mx = AnswerStart(1);
    Put16(mx, 0xC00C);
    Bytes data;
    // The MX data is a preference of 10 and then the 16-byte exchange name, 18 bytes in all.
    Put16(data, 10);
    PutName(data, "mx.example.com");
    // The data length says 6: the preference and just the first 4 bytes of the name.
    const Bytes shortData(data.begin(), data.begin() + 6);
    PutRecordTail(mx, 15, shortData);
    // The rest of the name follows the record. The name is therefore readable within the message
    // but runs past its own data length.
    mx.insert(mx.end(), data.begin() + 6, data.end());
    InitDnsAnswerTable(&table);
    ProcessDnsReply(mx.data(), mx.size(), &table, "example.com");
    EXPECT_EQ(table.entryCount, 0);
}

TEST(DnsAnswers, AliasAnswersForTheQueriedName)
{
    Bytes m = AnswerStart(2, 1);
    Put16(m, 0xC00C);
    Bytes cname;
    PutName(cname, "real.example.net");
    // A type 5 record for the queried name, whose data is the uncompressed alias target.
    PutRecordTail(m, 5, cname);
    PutName(m, "real.example.net");
    PutRecordTail(m, 1, Address(192, 0, 2, 7));
    PutName(m, "other.example.net");  // additional: no entry of that name, not created
    PutRecordTail(m, 1, Address(192, 0, 2, 8));
    DnsAnswerTable table;
    InitDnsAnswerTable(&table);
    // The caller's own entry for the queried name is set up before the reply is read.
    table.entryCount = 1;
    strcpy(table.entries[0].name, "example.com");
    ProcessDnsReply(m.data(), m.size(), &table, "example.com");
    ASSERT_EQ(table.entryCount, 1);
    EXPECT_EQ(table.resolvedCount, 1);
    EXPECT_STREQ(table.entries[0].name, "example.com");
    // The address given for the alias target lands in the entry of the queried name, and no entry
    // is made under the target's name.
    EXPECT_EQ(table.entries[0].address, Ip("192.0.2.7"));
    // An entry filled from an address record keeps kDnsNoPreference.
    EXPECT_EQ(table.entries[0].preference, kDnsNoPreference);
}

TEST(DnsTable, ExchangersInPreferenceOrder)
{
    DnsAnswerTable table;
    InitDnsAnswerTable(&table);
    const struct {
        const char* name;
        uint16_t preference;
    } hosts[] = {{"p50", 50}, {"p10", 10}, {"p30", 30}, {"p10b", 10}, {"p90", 90}, {"p20", 20},
                 {"p40", 40}, {"p60", 60}, {"p70", 70}, {"p5", 5}};
    // AddMxHost keeps the entries sorted by ascending preference. Of the ten hosts, p70 and p90
    // sort ninth and tenth and are left out, as the test expects.
    for (const auto& h : hosts) AddMxHost(&table, h.name, h.preference);
    // Equal preferences keep their order; the ninth and later fall out at the end.
    const char* expected[] = {"p5", "p10", "p10b", "p20", "p30", "p40", "p50", "p60"};
    ASSERT_EQ(table.entryCount, 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(table.entries[i].name, expected[i]);
        EXPECT_EQ(table.entries[i].address, 0u);
    }
    // With preference 99 the host would sort ninth, so the table stays as it was.
    AddMxHost(&table, "p99", 99);
    EXPECT_STREQ(table.entries[7].name, "p60") << "a host that would stand eighth or later is dropped";

    // With false as the last argument, a name without an entry is not added. After these three
    // calls only p20's entry has an address.
    AddHostAddress(&table, "P20", Ip("10.0.0.20"), false);
    AddHostAddress(&table, "p20", Ip("10.0.0.20"), false);
    AddHostAddress(&table, "unknown", Ip("10.0.0.99"), false);
    EXPECT_EQ(table.resolvedCount, 1);
    // p20 stands fourth in preference order, which is index 3.
    EXPECT_EQ(table.entries[3].address, Ip("10.0.0.20"));
    // A full table gives its first entry without an address to a new name.
    AddHostAddress(&table, "new", Ip("10.0.0.1"), true);
    EXPECT_STREQ(table.entries[0].name, "new");
    EXPECT_EQ(table.entries[0].preference, 0);
    EXPECT_EQ(table.resolvedCount, 2);
}

TEST(DnsTable, WalkAddressesAndUnresolvedNames)
{
    DnsAnswerTable table;
    InitDnsAnswerTable(&table);
    AddMxHost(&table, "a", 1);
    AddMxHost(&table, "b", 2);
    AddMxHost(&table, "c", 3);
    AddHostAddress(&table, "b", Ip("10.0.0.2"), false);
    AddHostAddress(&table, "c", Ip("10.0.0.3"), false);

    // KNGetAnswerRecIP scans from *index for an entry with a nonzero address and leaves index one
    // past it. "b" is at index 1, so index becomes 2.
    int index = 0;
    EXPECT_EQ(KNGetAnswerRecIP(&table, &index), Ip("10.0.0.2"));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(KNGetAnswerRecIP(&table, &index), Ip("10.0.0.3"));
    EXPECT_EQ(index, 3);
    // Past the last address the call returns 0 and still moves index on by one, from 3 to 4.
    EXPECT_EQ(KNGetAnswerRecIP(&table, &index), 0u);
    EXPECT_EQ(index, 4);

    // NextUnresolvedName gives the names whose address is 0. Only "a" has none here; once the
    // names run out it returns null and leaves index at 8.
    index = 0;
    EXPECT_STREQ(NextUnresolvedName(&table, &index), "a");
    EXPECT_EQ(index, 1);
    EXPECT_EQ(NextUnresolvedName(&table, &index), nullptr);
    EXPECT_EQ(index, 8);
}

TEST(DnsExports, GetIP)
{
    const struct {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"10.1.2.3", Ip("10.1.2.3")}, {"127.0.0.1", Ip("127.0.0.1")}, {"10.1.2", 0},       {"", 0},
        {"a.b.c.d", 0},               {"300.1.1.1", 0},               {"1.2.3.-4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KNGetIP(c.text), c.expected);
    }
    const uint32_t address = KNGetIP("10.1.2.3");
    // The result is in network order in memory, so the first byte is the first number of the text.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 3);
    EXPECT_EQ(KNGetIP(nullptr), 0u);
}

TEST(DnsExports, SocketErrorTexts)
{
    // Zero gives an empty text; 10063 gets the generic text.
    EXPECT_STREQ(SocketErrorText(0), "");
    EXPECT_STREQ(SocketErrorText(10054), "54 Connection reset by peer");
    EXPECT_STREQ(SocketErrorText(9), "4  Bad file number");
    EXPECT_STREQ(SocketErrorText(11004), "11004 No data");
    EXPECT_STREQ(SocketErrorText(10063), "Unknown Error");
}

TEST(DnsExports, ServersFromTheTransientValue)
{
    // Wine's adapters give what they give; the transient value is appended after them, duplicates and
    // all.
    HKEY key = nullptr;
    const char* path = "System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Transient";
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    uint32_t before[16] = {};
    // base counts the servers that are present before the value is set, so the expected count does
    // not depend on the machine.
    const int base = KNGetDNSServer(before, 16);
    // Entries are split at commas and blanks. The test expects the word "bogus" to add nothing,
    // while the repeated address is kept.
    const char value[] = "192.0.2.53, 192.0.2.54 bogus,192.0.2.53";
    // sizeof value includes the closing zero, which REG_SZ data carries.
    RegSetValueExA(key, "NameServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    uint32_t servers[16] = {};
    const int count = KNGetDNSServer(servers, 16);
    // The value is removed before any assertion runs, so a failed check does not leave it behind
    // for later tests.
    RegDeleteValueA(key, "NameServer");
    RegCloseKey(key);
    ASSERT_EQ(count, base + 3);
    EXPECT_EQ(servers[base], Ip("192.0.2.53"));
    EXPECT_EQ(servers[base + 1], Ip("192.0.2.54"));
    EXPECT_EQ(servers[base + 2], Ip("192.0.2.53"));
    uint32_t one[1] = {};
    EXPECT_LE(KNGetDNSServer(one, 1), 1) << "never more than the array holds";
}

TEST(DnsExports, NoServerFailsAtOnce)
{
    DnsAnswerTable table;
    // The 0xAB fill shows that KNGetHostAddress empties the table itself, even when there is no
    // server and the call fails.
    memset(&table, 0xAB, sizeof table);
    EXPECT_EQ(KNGetHostAddress(&table, "example.com", 0, 1, 5, 0), 0);
    EXPECT_EQ(table.entryCount, 0);
    EXPECT_EQ(table.entries[0].preference, kDnsNoPreference);
}

// Driven by check_dns.py: each line of cases.list is "<name> <type> <time-out>"; the table of every
// query goes to results.txt for the script to compare with what its server holds.
TEST(DnsReference, ResolveCases)
{
    const char* folder = getenv("DNS_REFERENCE_DIR");
    // The test only runs when the driving script sets the folder.
    if (!folder) GTEST_SKIP() << "run by check_dns.py";
    const std::string dir = std::string(folder) + "\\";
    std::istringstream list(testsupport::ReadAll(dir + "cases.list"));
    std::ofstream results(dir + "results.txt", std::ios::binary);
    const uint32_t server = KNGetIP("127.0.0.1");
    // Each case is read as a name, a type and a time-out. If the numbers are missing, the stream
    // fails and the loop ends after that query.
    for (std::string name; list >> name;) {
        int type = 0, timeout = 0;
        list >> type >> timeout;
        DnsAnswerTable table;
        const int result = KNGetHostAddress(&table, name.c_str(), server, type, timeout, 7);
        results << "query " << name << " " << type << " " << result << " " << table.entryCount << " "
                << table.resolvedCount << "\n";
        // The index is also kept below kDnsTableSize, whatever entryCount holds.
        for (int i = 0; i < table.entryCount && i < kDnsTableSize; ++i) {
            in_addr a;
            a.s_addr = table.entries[i].address;
            results << "entry " << table.entries[i].name << " " << (a.s_addr ? inet_ntoa(a) : "-") << " "
                    << table.entries[i].preference << "\n";
        }
        // KNGetAnswerRecIP advances index itself, even when it returns 0. That is why the loop has
        // no increment and why continue cannot repeat the same index.
        for (int index = 0; index < kDnsTableSize;) {
            const uint32_t address = KNGetAnswerRecIP(&table, &index);
            if (!address) continue;
            in_addr a;
            a.s_addr = address;
            results << "walk " << inet_ntoa(a) << " " << index << "\n";
        }
        // Flushing after each query keeps the lines written so far on disk if a later query stops
        // the run.
        results.flush();
    }
}
