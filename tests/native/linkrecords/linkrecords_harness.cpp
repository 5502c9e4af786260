// The records of the link between desktop and device, as both programs check them before storing
// anything: sound records of every kind (as the unit tests and the device peers build them) and
// mutated copies, each in a heap block of exactly its size so that the sanitizers see any read past
// it. Checks besides any sanitizer report: the programs' check (RecordIsWhole) and a second one
// written apart (recordcheck::IsWhole) agree on every input; every sound seed is whole; the field
// reader delivers only values inside the record, and on a whole record (other than attachment
// information, which ends at its marker) it walks every field up to the record's last byte.
#include "common/mutator.h"
#include "linkcodec.h"
#include "recordcheck.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Builder {
    std::string b;
    Builder& Tag(uint32_t t)
    {
        for (int i = 0; i < 4; ++i) b += char(t >> (8 * i));
        return *this;
    }
    Builder& Text(uint32_t t, const std::string& text)
    {
        Tag(t);
        b += text;
        b += '\0';
        return *this;
    }
    Builder& Num(uint32_t t, uint32_t v) { return Tag(t).Tag(v); }
    Builder& Byte(uint32_t t, uint8_t v)
    {
        Tag(t);
        b += char(v);
        return *this;
    }
    Builder& Time(uint32_t t, uint32_t low, uint32_t high) { return Tag(t).Tag(low).Tag(high); }
};

struct Kind {
    const char* name;
    const TagSet* desktop;
    recordcheck::Tags device;
    bool attachment;
};

struct Seed {
    int kind;
    std::string bytes;
};

std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds;
    Builder mail;
    mail.Text(0x40000001, "{0001}").Text(0x40000002, "\\u\\in\\1.0").Byte(0x7000000c, 0).Num(0x8000000d, 1)
        .Text(0x40000003, "Anna").Text(0x40000004, "anna@example.org").Text(0x40000006, "Subject")
        .Time(0x50000007, 1, 0x01da0000).Time(0x50000008, 2, 0x01da0000).Num(0x60000009, 1).Byte(0x7000000b, 2)
        .Text(0x4000000a, "Body\r\nline").Text(0x40000005, "1;bob@example.org;Bob;").Num(0x85000000, 2);
    seeds.push_back({0, mail.b});
    Builder job;
    job.Text(0x40000001, "").Text(0x40000002, "\\u\\jobs\\3.0").Byte(0x7000000c, 1);
    seeds.push_back({0, job.b});
    Builder contact;
    contact.Num(0x900001a0, 501).Text(0x400001b0, "").Byte(0x700001c0, 0);
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 21u, 22u,
                       23u, 25u})
        contact.Text(0x40000000 | n << 4, "t" + std::to_string(n));
    contact.Num(0x600001d0, 0x1234);
    seeds.push_back({1, contact.b});
    Builder task;
    task.Num(0x90001000, 601).Text(0x40002000, "\\u\\tasks\\2.0").Byte(0x7000e000, 0).Text(0x40003000, "Taxes")
        .Num(0x9000a000, 0).Time(0x50007000, 3, 4).Time(0x50008000, 5, 6).Num(0x90005000, 1)
        .Time(0x50006000, 7, 8).Text(0x40004000, "by May").Num(0x9000b000, 1).Num(0x6000f000, 9);
    seeds.push_back({2, task.b});
    Builder date;
    date.Num(0x90010000, 701).Text(0x40020000, "").Byte(0x700d0000, 0).Text(0x40030000, "Board")
        .Text(0x40040000, "").Text(0x40090000, "Room 4").Text(0x400a0000, "").Num(0x900e0000, 0)
        .Time(0x50070000, 1, 2).Time(0x50080000, 3, 4).Num(0x90050000, 1).Num(0x90060000, 15)
        .Num(0x900b0000, 2).Num(0x900c0000, 0).Num(0x900f0000, 1).Text(0x40100000, "1;a@example.org;Anna;")
        .Num(0x90100000, 15).Num(0x90300000, 16).Num(0x90400000, 3).Num(0x90500000, 1).Num(0x90600000, 2)
        .Num(0x90700000, 6).Time(0x50800000, 5, 6).Num(0x90900000, 0).Num(0x60110000, 0x31);
    seeds.push_back({3, date.b});
    Builder att;
    att.Text(0x41000000, "report.txt").Num(0x84000000, 5000).Tag(0x73000000);
    seeds.push_back({4, att.b});
    Builder noData;
    noData.Text(0x41000000, "gone.txt").Num(0x84000000, 10);
    seeds.push_back({4, noData.b});
    return seeds;
}

// Tags of every kind, and the value kinds, as telling sequences: a mutation that inserts one makes a
// foreign field or a field of no kind.
std::vector<std::string> Telling()
{
    std::vector<std::string> out;
    for (uint32_t t : {0x40000006u, 0x400001b0u, 0x9000a000u, 0x50070000u, 0x73000000u, 0x85000000u, 0x12345678u,
                       0x7000000cu, 0x41000000u})
        out.push_back(Builder().Tag(t).b);
    out.push_back(std::string(1, '\0'));
    return out;
}

void Check(native::Tally& tally, const Kind& kind, const std::string& input, long round)
{
    // Exactly the input's size on the heap; an empty input gets a block of one byte it must not read.
    const size_t size = input.size();
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(block, input.data(), size);

    const bool desktop = RecordIsWhole(block, size, *kind.desktop);
    const bool device = recordcheck::IsWhole(block, size, kind.device);
    tally.Check(desktop == device, "round %ld (%s, %zu bytes): the programs' check says %d, the second %d", round,
                kind.name, size, int(desktop), int(device));

    FieldReader reader(block, size, *kind.desktop);
    FieldReader::Field f;
    size_t walked = 0;
    bool inside = true;
    while (reader.Next(f)) {
        inside = inside && f.Value >= block && f.Value + f.Length <= block + size;
        walked = static_cast<size_t>(f.Value + f.Length - block) + (TagValueKind(f.Tag) == TagKinds::Text ? 1 : 0);
        if (f.Tag == FieldTags::AttachmentData) break;
    }
    tally.Check(inside, "round %ld (%s): a field outside the record", round, kind.name);
    if (desktop && !kind.attachment)
        tally.Check(walked == size, "round %ld (%s): whole, but the reader stopped at %zu of %zu", round, kind.name,
                    walked, size);
    std::free(block);
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 31;
    native::Rng rng(seed);
    native::Tally tally;
    const Kind kinds[] = {
        {"mail", &MailTagSet, recordcheck::kMailTags, false},
        {"contact", &AddressTagSet, recordcheck::kContactTags, false},
        {"task", &TaskTagSet, recordcheck::kTaskTags, false},
        {"appointment", &AppointmentTagSet, recordcheck::kAppointmentTags, false},
        {"attachment", &AttachmentTagSet, recordcheck::kAttachmentTags, true},
    };
    const std::vector<Seed> seeds = Seeds();
    const std::vector<std::string> telling = Telling();
    for (const Seed& s : seeds) {
        tally.Check(RecordIsWhole(reinterpret_cast<const uint8_t*>(s.bytes.data()), s.bytes.size(),
                                  *kinds[s.kind].desktop),
                    "seed of %s is not whole", kinds[s.kind].name);
        // A sound record of one kind is no record of another.
        for (int other = 0; other < 5; ++other)
            if (other != s.kind) Check(tally, kinds[other], s.bytes, -1);
        Check(tally, kinds[s.kind], s.bytes, -1);
    }
    for (long round = 0; round < rounds; ++round) {
        const Seed& s = seeds[rng.Below(seeds.size())];
        const std::string mutated = native::Mutate(s.bytes, rng, telling);
        // Mostly under its own kind; now and then under another, as a frame whose kind was swapped.
        const int kind = rng.OneIn(8) ? int(rng.Below(5)) : s.kind;
        Check(tally, kinds[kind], mutated, round);
    }
    return tally.Finish("linkrecords");
}
