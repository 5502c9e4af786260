// The DNS answer reader over answers like those of the unit tests and the loopback server (addresses,
// exchangers with and without their addresses, aliases, compressed names) and mutated copies of them.
// Each message lies in a heap block of exactly its size, so that the sanitizers see any read past it.
// Besides any sanitizer report, the checks are the table's own: no more than 8 entries, every name
// terminated within its field, the resolved count equal to the entries with an address, and decoded
// names of at most 255 characters that end within the message.
#include "common/mutator.h"
#include "formats/net/dnsmessage.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

struct Builder {
    std::string b;
    void U16(unsigned v)
    {
        b += char(v >> 8);
        b += char(v & 0xFF);
    }
    void Name(const std::string& dotted)
    {
        size_t start = 0;
        while (start <= dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string::npos) dot = dotted.size();
            b += char(dot - start);
            b += dotted.substr(start, dot - start);
            start = dot + 1;
        }
        b += '\0';
    }
    void Pointer(unsigned offset) { U16(0xC000 | offset); }
    void Header(unsigned id, unsigned qd, unsigned an, unsigned ns, unsigned ar)
    {
        U16(id);
        U16(0x8180);
        U16(qd);
        U16(an);
        U16(ns);
        U16(ar);
    }
    void Question(const std::string& name, unsigned type)
    {
        Name(name);
        U16(type);
        U16(1);
    }
    void Tail(unsigned type, const std::string& data)
    {
        U16(type);
        U16(1);
        U16(0);
        U16(300);
        U16(unsigned(data.size()));
        b += data;
    }
};

std::string Ip(int a, int b, int c, int d) { return std::string{char(a), char(b), char(c), char(d)}; }

struct Seed {
    std::string message;
    std::string queried;
    uint16_t type;
};

std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds;
    {  // three addresses, every owner compressed
        Builder m;
        m.Header(0x1234, 1, 3, 0, 0);
        m.Question("three.test", kDnsTypeA);
        for (int i = 1; i <= 3; ++i) {
            m.Pointer(12);
            m.Tail(kDnsTypeA, Ip(192, 0, 2, i));
        }
        seeds.push_back({m.b, "three.test", kDnsTypeA});
    }
    {  // exchangers with their addresses in the additional section
        Builder m;
        m.Header(0x4321, 1, 2, 0, 2);
        m.Question("mail.test", kDnsTypeMx);
        const size_t first = m.b.size();
        m.Pointer(12);
        Builder d;
        d.U16(20);
        d.b += "\x03mx2";
        d.b += std::string("\xC0\x0C", 2);
        m.Tail(kDnsTypeMx, d.b);
        m.Pointer(12);
        Builder e;
        e.U16(10);
        e.b += "\x03mx1";
        e.b += std::string("\xC0\x0C", 2);
        const size_t mx1 = m.b.size() + 10 + 2;
        m.Tail(kDnsTypeMx, e.b);
        m.Pointer(unsigned(mx1));
        m.Tail(kDnsTypeA, Ip(192, 0, 2, 11));
        m.Pointer(unsigned(first + 12 + 2));
        m.Tail(kDnsTypeA, Ip(192, 0, 2, 12));
        seeds.push_back({m.b, "mail.test", kDnsTypeMx});
    }
    {  // an alias and its address, an authority record, an unknown type
        Builder m;
        m.Header(7, 1, 2, 1, 1);
        m.Question("alias.test", kDnsTypeA);
        m.Pointer(12);
        Builder target;
        target.Name("real.example");
        const size_t real = m.b.size() + 10;
        m.Tail(5, target.b);
        m.Pointer(unsigned(real));
        m.Tail(kDnsTypeA, Ip(192, 0, 2, 9));
        m.Pointer(unsigned(real + 5));
        Builder ns;
        ns.Name("ns.example");
        m.Tail(kDnsTypeNs, ns.b);
        m.Name("other.example");
        m.Tail(99, "opaque data");
        seeds.push_back({m.b, "alias.test", kDnsTypeA});
    }
    {  // nine exchangers without addresses: more than the table holds
        Builder m;
        m.Header(9, 1, 9, 0, 0);
        m.Question("many.test", kDnsTypeMx);
        for (int i = 0; i < 9; ++i) {
            m.Pointer(12);
            Builder d;
            d.U16(unsigned(90 - i * 10));
            d.b += char(2);
            d.b += "m";
            d.b += char('0' + i);
            d.b += std::string("\xC0\x0C", 2);
            m.Tail(kDnsTypeMx, d.b);
        }
        seeds.push_back({m.b, "many.test", kDnsTypeMx});
    }
    {  // the longest name, uncompressed
        Builder m;
        m.Header(11, 1, 1, 0, 0);
        std::string name;
        for (int i = 0; i < 4; ++i) name += (i ? "." : "") + std::string(63, char('a' + i));
        m.Question(name, kDnsTypeA);
        m.Name(name);
        m.Tail(kDnsTypeA, Ip(10, 0, 0, 1));
        seeds.push_back({m.b, name, kDnsTypeA});
    }
    return seeds;
}

void CheckTable(native::Tally& tally, const DnsAnswerTable& table, int round)
{
    tally.Check(table.entryCount <= kDnsTableSize, "round %d: %u entries", round, table.entryCount);
    int resolved = 0;
    for (int i = 0; i < table.entryCount && i < kDnsTableSize; ++i) {
        if (table.entries[i].address) ++resolved;
        tally.Check(memchr(table.entries[i].name, 0, kDnsNameSize) != nullptr, "round %d: entry %d unterminated",
                    round, i);
    }
    tally.Check(resolved == table.resolvedCount, "round %d: %d resolved, count says %u", round, resolved,
                table.resolvedCount);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200000;
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20261215;
    native::Rng rng(seed);
    native::Tally tally;
    const std::vector<Seed> seeds = Seeds();
    const std::vector<std::string> telling = {std::string("\xC0\x0C", 2), std::string("\xC0\x00", 2),
                                              std::string("\xFF\xFF", 2), std::string("\x3F", 1),
                                              std::string("\x00\x0F\x00\x01", 4), std::string("\x00\x01\x00\x01", 4)};
    // The unchanged seeds are read as they should be.
    for (const Seed& s : seeds) {
        const std::vector<uint8_t> bytes(s.message.begin(), s.message.end());
        DnsAnswerTable table;
        InitDnsAnswerTable(&table);
        ProcessDnsReply(bytes.data(), bytes.size(), &table, s.queried.c_str());
        tally.Check(table.entryCount > 0, "seed %s gives no entry", s.queried.c_str());
        CheckTable(tally, table, -1);
    }
    for (int round = 0; round < rounds; ++round) {
        const Seed& s = seeds[rng.Below(seeds.size())];
        const std::string mutated = native::Mutate(s.message, rng, telling);
        const std::vector<uint8_t> bytes(mutated.begin(), mutated.end());
        const uint8_t* message = bytes.empty() ? nullptr : bytes.data();

        IsDnsAnswerTo(message, bytes.size(), uint16_t(rng.Next()), s.queried.c_str(), s.type);

        DnsAnswerTable table;
        InitDnsAnswerTable(&table);
        if (s.type == kDnsTypeA) {
            table.entryCount = 1;
            strncpy(table.entries[0].name, s.queried.c_str(), kDnsNameSize - 1);
        }
        ProcessDnsReply(message, bytes.size(), &table, s.queried.c_str());
        // A second answer into the same table, as for the exchangers' queries.
        ProcessDnsReply(message, bytes.size(), &table, table.entryCount ? table.entries[0].name : "x.y");
        CheckTable(tally, table, round);

        int index = int(rng.Below(10));
        for (int i = 0; i < 10; ++i) NextResolvedAddress(&table, &index);
        index = 0;
        while (NextUnresolvedName(&table, &index)) tally.Check(index <= kDnsTableSize, "round %d: index %d", round, index);

        if (!bytes.empty()) {
            size_t position = rng.Below(bytes.size());
            char name[kDnsNameSize];
            if (DecodeDomainName(message, bytes.size(), &position, name, sizeof name))
                tally.Check(strlen(name) <= 255 && position <= bytes.size(), "round %d: name of %zu ends at %zu",
                            round, strlen(name), position);
        }
    }
    return tally.Finish("dns");
}
