// The routing rule file and destination file readers over files like those the library writes (rules
// with names, conditions, texts and destinations, deleted slots, several destinations) and mutated
// copies of them. Each file lies in a heap block of exactly its size. Besides any sanitizer report, the
// checks are: every rule kept passes the record check and lies inside the file in slot order, the
// damaged slot is the one after them, the free slot lies inside or just behind the file, the kept
// rules' texts and conditions read and change without touching the bytes around the string area, and
// every destination path ends inside its record.
#include "common/mutator.h"
#include "items/routingrecord.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Builds a seed rule on a zeroed record, so unused strings, conditions and padding hold zero
// bytes. Condition i gets comparison i % 4 and number 1000 * i, and its field code is i except
// that the fourth condition uses 30. Even conditions carry "Rechnung" and odd ones "-1", and only
// odd conditions are joined by AND.
RoutingRuleRecord MakeRule(const char* name, uint16_t flags, int conditions)
{
    RoutingRuleRecord r;
    // Zeroing first makes the bytes outside the set fields defined, so the seed files come out the
    // same in every run.
    memset(&r, 0, sizeof r);
    SetRuleName(r, name);
    r.Flags = flags;
    r.ConditionCount = static_cast<uint8_t>(conditions);
    for (int i = 0; i < conditions; ++i) {
        r.Conditions[i].Comparison = static_cast<uint8_t>(i % 4);
        r.Conditions[i].FieldCode = static_cast<uint8_t>(i == 3 ? 30 : i);
        r.Conditions[i].Number = 1000u * static_cast<uint32_t>(i);
        SetRuleString(r, kConditionStringBase + i, i % 2 ? "-1" : "Rechnung");
        SetConditionJoinedByAnd(r, i, i % 2 == 1);
    }
    SetRuleString(r, kRSForwardTo, "chef@example.org");
    SetRuleString(r, kRSIncludeBefore, "Vorab: bitte lesen");
    // Only rules without the destination-file flag carry a destination path among their strings.
    if (!(flags & kRuleDestinationFile)) SetRuleString(r, kRSDestination, "C:\\share\\ARCHIVE\\user\\00000001\\ziel");
    SetRuleColour(r, 0x123456);
    return r;
}

std::string Bytes(const std::vector<RoutingRuleRecord>& rules)
{
    // The rules are laid back to back as raw records, so a file of n rules holds n *
    // sizeof(RoutingRuleRecord) bytes.
    return std::string(reinterpret_cast<const char*>(rules.data()), rules.size() * sizeof(RoutingRuleRecord));
}

std::string Destinations(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        RoutingDestinationRecord d;
        // With n = 5 the paths end in folders 00000000 through 00000004.
        MakeDestinationRecord("C:\\share\\ARCHIVE\\user\\0000000" + std::to_string(i) + "\\eingang", d);
        out.append(reinterpret_cast<const char*>(&d), sizeof d);
    }
    return out;
}

// Reads and changes a kept rule the way the members do, and checks that only the string area moved.
void ExerciseRule(native::Tally& tally, const RoutingRuleSlot& slot, int round)
{
    // Works on a copy, so that before keeps the slot's bytes for the comparisons at the end.
    RoutingRuleRecord r = slot.record;
    const RoutingRuleRecord before = r;
    tally.Check(RuleName(r).size() <= size_t(kRoutingNameChars), "round %d: name of %zu", round, RuleName(r).size());
    // Every string type from 1 to 30 is read, set or not, and each must be shorter than the whole
    // string area.
    for (int type = 1; type <= 30; ++type)
        tally.Check(RuleString(r, type).size() < size_t(kRoutingStringsSize), "round %d: string %d", round, type);
    for (int i = 0; i < r.ConditionCount; ++i) {
        int32_t object = 0;
        uint8_t code = 0;
        // A field code that maps to an object must map back to the same code.
        if (ConditionObjectOfCode(r.Conditions[i].FieldCode, object))
            tally.Check(ConditionCodeOfObject(object, code) && code == r.Conditions[i].FieldCode,
                        "round %d: code %d does not map back", round, r.Conditions[i].FieldCode);
        // These two calls are made only for their reads; their results are ignored, so that a read
        // out of range shows up in the sanitizers.
        ConditionKindOfCode(r.Conditions[i].FieldCode);
        ConditionJoinedByAnd(r, i);
        SetRuleString(r, kConditionStringBase + i, "ein etwas laengerer Text fuer die Bedingung");
    }
    // A 600-byte text, an appended one and an emptied one make the setter rearrange the string
    // area, whatever it does with a text too long to fit.
    SetRuleString(r, kRSReplacedSender, std::string(600, 's').c_str());
    SetRuleString(r, kRSIncludeAfter, "Danach");
    SetRuleString(r, kRSForwardTo, "");
    // The setters must not change any byte in front of Strings.
    tally.Check(memcmp(&r, &before, offsetof(RoutingRuleRecord, Strings)) == 0, "round %d: bytes before the strings", round);
    // after is the offset just past the string area; every byte from there to the end of the
    // record must stay as it was.
    const size_t after = offsetof(RoutingRuleRecord, Strings) + kRoutingStringsSize;
    tally.Check(memcmp(reinterpret_cast<const char*>(&r) + after, reinterpret_cast<const char*>(&before) + after,
                       sizeof r - after) == 0,
                "round %d: bytes after the strings", round);
    // After every change the rule must still pass the same record check the reader applied.
    tally.Check(CheckRuleRecord(r) == RuleDamage::None, "round %d: a changed rule is damaged", round);
}

void ReadRules(native::Tally& tally, const std::string& file, int round)
{
    // The copy is exactly the file's size, so that a read past the file is seen. An empty file
    // gets one byte only so that the copy has a pointer, and the reader is handed null in that
    // case.
    std::unique_ptr<uint8_t[]> block(new uint8_t[file.size() ? file.size() : 1]);
    memcpy(block.get(), file.data(), file.size());
    const uint8_t* data = file.empty() ? nullptr : block.get();
    // Only whole slots count: for example a file of two and a half records gives 2.
    const size_t records = file.size() / kRoutingRuleSize;

    RoutingFileContents contents = ReadRoutingFile(data, file.size());
    // Starting at -1 lets slot 0 pass the ascending-order check.
    int last = -1;
    for (const RoutingRuleSlot& slot : contents.rules) {
        tally.Check(slot.index > last && size_t(slot.index) < records, "round %d: slot %d", round, slot.index);
        tally.Check(CheckRuleRecord(slot.record) == RuleDamage::None, "round %d: kept rule %d is damaged", round,
                    slot.index);
        tally.Check(!(slot.record.Flags & kRuleDeleted), "round %d: kept a deleted rule", round);
        last = slot.index;
        ExerciseRule(tally, slot, round);
    }
    // A damaged index of -1 means no damage was found. Otherwise the damaged slot must lie after
    // every kept rule and within the whole records.
    if (contents.damagedIndex >= 0)
        tally.Check(contents.damagedIndex > last && size_t(contents.damagedIndex) < records &&
                        contents.damage != RuleDamage::None,
                    "round %d: damaged slot %d", round, contents.damagedIndex);
    // The free slot may equal the record count, which means the first slot just past the file.
    const int free = FreeRoutingSlot(data, file.size());
    tally.Check(free >= 0 && size_t(free) <= records, "round %d: free slot %d of %zu", round, free, records);
}

void ReadDestinations(native::Tally& tally, const std::string& file, int round)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[file.size() ? file.size() : 1]);
    memcpy(block.get(), file.data(), file.size());
    std::vector<std::string> paths;
    ReadDestinationFile(file.empty() ? nullptr : block.get(), file.size(), paths);
    // There can be at most one path for each whole record.
    tally.Check(paths.size() <= file.size() / kRoutingDestinationSize, "round %d: %zu paths", round, paths.size());
    for (const std::string& path : paths) {
        // Each path must be shorter than its record by more than four bytes.
        tally.Check(path.size() < size_t(kRoutingDestinationSize - 4), "round %d: path of %zu", round, path.size());
        RoutingDestinationRecord again;
        // Every path that was read must fit into a new record again.
        tally.Check(MakeDestinationRecord(path, again), "round %d: a path read does not fit again", round);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200000;
    // Base 0 lets the seed be given in decimal, hex or octal.
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20261215;
    native::Rng rng(seed);
    native::Tally tally;

    // The seed files hold a lone rule, a file of four rules with a deleted one and a
    // destination-file one, and a file that begins with a deleted, nameless rule.
    const std::vector<std::string> ruleFiles = {
        Bytes({MakeRule("Rechnungen", 0, 3)}),
        Bytes({MakeRule("eins", kRuleAutoReply, 7), MakeRule("weg", kRuleDeleted, 2),
               MakeRule("viele Ziele", kRuleDestinationFile, 1), MakeRule("immer", kRuleAlways, 0)}),
        Bytes({MakeRule("", kRuleDeleted, 0), MakeRule("Ein Name mit dreissig Zeichen!", kRuleForward, 5)}),
    };
    const std::vector<std::string> destinationFiles = {Destinations(1), Destinations(2), Destinations(5)};
    // These are pieces that the mutator may splice into the copies.
    const std::vector<std::string> telling = {std::string("\x00\x00", 2), std::string("\x00\x15", 2),
                                              std::string("\x01\x00", 2), std::string("\x08", 1),
                                              std::string(725, 'x'), std::string(355, '\0')};

    // The unchanged seeds are read whole.
    for (const std::string& file : ruleFiles) {
        RoutingFileContents contents = ReadRoutingFile(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        // An unmutated seed must keep at least one rule and must report no damaged slot.
        tally.Check(contents.damagedIndex == -1 && !contents.rules.empty(), "a seed reads as damaged");
        // Round -1 marks the seed checks in the failure messages.
        ReadRules(tally, file, -1);
    }
    for (const std::string& file : destinationFiles) {
        std::vector<std::string> paths;
        tally.Check(ReadDestinationFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), paths) &&
                        paths.size() == file.size() / kRoutingDestinationSize,
                    "a destination seed reads as damaged");
    }
    for (int round = 0; round < rounds; ++round) {
        // About one round in three mutates a destination file; the other rounds mutate a rule
        // file.
        if (rng.OneIn(3)) {
            ReadDestinations(tally, native::Mutate(destinationFiles[rng.Below(destinationFiles.size())], rng, telling),
                             round);
        } else {
            ReadRules(tally, native::Mutate(ruleFiles[rng.Below(ruleFiles.size())], rng, telling), round);
        }
    }
    return tally.Finish("routing");
}
