// The fax resources' readers over files and records like those of the unit tests and mutated copies
// of them. Each input lies in a heap block of exactly its size, so that the sanitizers see any read
// past it. Besides any sanitizer report, the checks are the readers' own promises: names and
// descriptions of at most 80 bytes without line ends or zero bytes, members without line ends and
// blanks around them, record texts that stay inside their fields.
#include "common/mutator.h"
#include "resourcefiles.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace knapi;

namespace {

std::vector<std::string> FileSeeds()
{
    return {
        "@@; Standard\r\n@@FONT Arial\r\nText\r\n",
        "@@;" + std::string(120, 'L') + "\r\n",
        "@@;   \r\nnothing\r\n",
        ";  Vertrieb Nord\r\nalice\r\n  bob  \r\n; Kommentar\r\n\r\ncarol@example.org\r\n",
        "alice\r\nbob\r\n",
        ";" + std::string(300, 'd'),
        "abc",
    };
}

std::string Record(const void* record, size_t size) { return std::string(static_cast<const char*>(record), size); }

std::vector<std::string> RecordSeeds()
{
    std::vector<std::string> seeds;
    FormRecord form;
    MakeFormRecord("Briefbogen", true, form);
    seeds.push_back(Record(&form, sizeof form));
    MakeFormRecord("Alt", false, form);
    seeds.push_back(Record(&form, sizeof form));
    CountryRecord country;
    MakeCountryRecord("49", "Deutschland", country);
    seeds.push_back(Record(&country, sizeof country));
    MakeCountryRecord(std::string(30, '9'), std::string(252, 'n'), country);
    seeds.push_back(Record(&country, sizeof country));
    return seeds;
}

// The bytes in a block of exactly their size (none for an empty input).
std::unique_ptr<uint8_t[]> Block(const std::string& bytes)
{
    std::unique_ptr<uint8_t[]> block(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
    if (block) memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

bool CleanText(const std::string& text, size_t limit)
{
    return text.size() <= limit && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 50000;
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20261215;
    native::Rng rng(seed);
    native::Tally tally;
    const std::vector<std::string> files = FileSeeds();
    const std::vector<std::string> records = RecordSeeds();
    const std::vector<std::string> telling = {"@@;", ";", "\r\n", " \t", std::string(1, '\0'), std::string(90, 'x')};

    // The unchanged seeds are read as they should be.
    tally.Check(CoverpageDisplayName(reinterpret_cast<const uint8_t*>(files[0].data()), files[0].size()) == "Standard",
                "coverpage seed");
    tally.Check(BroadcastListMembers(reinterpret_cast<const uint8_t*>(files[3].data()), files[3].size()).size() == 3,
                "broadcast seed members");

    for (int round = 0; round < rounds; ++round) {
        const std::string file = native::Mutate(files[rng.Below(files.size())], rng, telling);
        std::unique_ptr<uint8_t[]> block = Block(file);
        const std::string name = CoverpageDisplayName(block.get(), file.size());
        tally.Check(CleanText(name, kResourceNameChars), "round %d: display name of %zu bytes", round, name.size());
        tally.Check(name.empty() || file.compare(0, 3, "@@;") == 0, "round %d: a name without the mark", round);

        std::string description;
        BroadcastHead head = ReadBroadcastHead(block.get(), file.size(), description);
        tally.Check(CleanText(description, kResourceNameChars), "round %d: description of %zu bytes", round,
                    description.size());
        tally.Check((head == BroadcastHead::Described) == !description.empty(), "round %d: kind and description", round);
        for (const std::string& member : BroadcastListMembers(block.get(), file.size()))
            tally.Check(!member.empty() && CleanText(member, file.size()) && member[0] != ';' && member[0] != ' ' &&
                            member.back() != ' ' && member.back() != '\t',
                        "round %d: member \"%s\"", round, member.c_str());

        const std::string record = native::Mutate(records[rng.Below(records.size())], rng, telling);
        std::unique_ptr<uint8_t[]> bytes = Block(record);
        // The library reads records with 100, 256 or 286 bytes; a short reply leaves fewer.
        const size_t length = rng.Below(record.size() + 1);
        std::string form;
        if (FormRecordName(bytes.get(), length, form))
            tally.Check(form.size() + 2 <= std::max<size_t>(length, 2) && form.size() < sizeof(FormRecord::name) + 1,
                        "round %d: form name of %zu bytes from %zu", round, form.size(), length);
        std::string code, country;
        CountryRecordTexts(bytes.get(), length, code, country);
        tally.Check(code.size() <= sizeof(CountryRecord::code) && country.size() <= sizeof(CountryRecord::name),
                    "round %d: country texts of %zu and %zu bytes", round, code.size(), country.size());
    }
    return tally.Finish("resources");
}
