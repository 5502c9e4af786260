// A serial job's variables property as the server reads it from a job's property file, which the
// client that handed the job in wrote: sound properties (names and several recipients' values, lists
// filled to the block's end, values beyond the names) and mutated copies, read for every serial number
// up to one past the last block, and their values filled into texts with percent signs in every place.
// Checks besides any sanitizer report: no name is empty and there are at most 255; a text without a
// percent sign and a fill without variables leave the text as it is; every declared name that the
// text holds in percent signs is gone from a fill whose values hold no percent sign.
#include "common/mutator.h"
#include "serialfill.h"
#include "typedstrings.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Block(const std::vector<std::string>& entries)
{
    std::vector<char> block(rariz::kSerialBlockSize, '\0');
    for (size_t i = 0; i < entries.size(); ++i)
        knapi::SetTypedString(block.data(), static_cast<int>(block.size()), entries[i].c_str(), -1,
                              static_cast<int>(i + 1));
    return std::string(block.begin(), block.end());
}

std::vector<std::string> Seeds()
{
    std::vector<std::string> seeds;
    seeds.push_back(Block({"Name", "Ort"}) + Block({"Bob", "Berlin"}) + Block({"Carol", "K\x94ln \x7F", "extra"}));
    seeds.push_back(Block({"Name"}));
    seeds.push_back(Block({"a", "", "c"}) + Block({"1", "2", "3"}));
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("v" + std::to_string(i));
    seeds.push_back(Block(many) + Block(many));
    seeds.push_back(Block({std::string(2040, 'x')}) + Block({std::string(3000, 'y')}));
    seeds.push_back(std::string(rariz::kSerialBlockSize, '\x01'));
    seeds.push_back(std::string());
    return seeds;
}

const char* const kTexts[] = {
    "Hallo %Name%, in %ORT% (100% sicher)",
    "%%Name%%",
    "%",
    "%Name",
    "%a%%c%%%",
    "kein Prozent",
    "",
};

bool HasPercent(const rariz::SerialVariables& variables)
{
    for (const auto& v : variables)
        if (v.second.find('%') != std::string::npos) return true;
    return false;
}

void Check(native::Tally& tally, const std::string& property, long round)
{
    const uint32_t blocks = static_cast<uint32_t>(property.size() / rariz::kSerialBlockSize);
    for (uint32_t serial = 0; serial <= blocks + 1; ++serial) {
        // An exact-size heap copy, so that a read past the property is seen.
        std::vector<char> exact(property.begin(), property.end());
        const rariz::SerialVariables variables =
            rariz::SerialVariablesOf(std::string(exact.begin(), exact.end()), serial);
        tally.Check(variables.size() <= 255, "round %ld serial %u: %zu names", round, serial, variables.size());
        bool named = true;
        for (const auto& v : variables) named = named && !v.first.empty();
        tally.Check(named, "round %ld serial %u: an empty name", round, serial);
        for (const char* text : kTexts) {
            const std::string filled = rariz::FillSerialText(text, variables);
            if (!strchr(text, '%'))
                tally.Check(filled == text, "round %ld: a text without names changed", round);
            tally.Check(rariz::FillSerialText(text, {}) == text, "round %ld: a fill without variables changed", round);
            if (HasPercent(variables)) continue;
            for (const auto& v : variables) {
                if (v.first.find('%') != std::string::npos) continue;
                const std::string mark = "%" + v.first + "%";
                // Names are compared without regard to case; a mark that another fill made up from the
                // text around it is no fault, so only texts that hold the mark as written are checked.
                if (std::string(text).find(mark) == std::string::npos) continue;
                tally.Check(filled.find(mark) == std::string::npos, "round %ld: %s stayed in \"%s\"", round,
                            mark.c_str(), filled.c_str());
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? std::atol(argv[1]) : 4000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 47;
    native::Rng rng(seed);
    native::Tally tally;
    const std::vector<std::string> seeds = Seeds();
    {
        rariz::SerialVariables v = rariz::SerialVariablesOf(seeds[0], 2);
        tally.Check(v.size() == 2 && v[0].second == "Carol" && v[1].second == "K\x94ln \x7F",
                    "the second recipient's values");
        tally.Check(rariz::FillSerialText(kTexts[0], v) == "Hallo Carol, in K\x94ln \x7F (100% sicher)",
                    "the sample fill: %s", rariz::FillSerialText(kTexts[0], v).c_str());
        tally.Check(rariz::SerialVariablesOf(seeds[3], 1).size() == 255, "a list holds 255 entries at most");
    }
    const std::vector<std::string> telling = {std::string(1, '\0'), std::string(2, '\0'), "%", "\xff"};
    for (const std::string& s : seeds) Check(tally, s, -1);
    for (long round = 0; round < rounds; ++round) {
        const std::string& s = seeds[rng.Below(seeds.size())];
        Check(tally, native::Mutate(s, rng, telling), round);
    }
    return tally.Finish("serialfill");
}
