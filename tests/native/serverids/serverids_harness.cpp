// Server IDs as the ID files and the handheld give them back, in every form they were stored in: below
// the archive root, absolute paths of where the share lay before, paths of the server's own machine,
// and texts that are none of these. Seeds: such IDs under archive roots of several shapes. Each round
// mutates one and reads it under one of the roots. Checks besides any sanitizer report: the result is a
// tail of the text (nothing is made up or read past its end); a path below the root gives the part
// behind the root; an ID cut behind a former root begins with a backslash and a folder of the root; an
// ID read once reads the same again.
#include "common/mutator.h"
#include "serveridform.h"
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<serverids::ArchiveRootForm> Roots()
{
    const std::vector<std::string> top = {"z:\\srv\\share\\archive\\user", "z:\\srv\\share\\archive\\common\\",
                                          "address", "z:\\srv\\share\\archive\\resource"};
    return {
        serverids::RootForm("z:\\srv\\share\\archive\\", top),
        serverids::RootForm("\\\\host\\kerno\\archive", {"user", "common"}),
        serverids::RootForm("c:\\archive", {"archive", "user"}),
        serverids::RootForm("z:\\a", {}),
        serverids::RootForm("", {}),
        serverids::RootForm("archive", {"user"}),
        serverids::RootForm("\\", {"", "\\", "user"}),
    };
}

std::vector<std::string> Seeds()
{
    return {
        "z:\\srv\\share\\archive\\user\\00000001\\in\\0000000100",
        "z:\\srv\\share\\archive",
        "z:\\srv\\share\\archive\\",
        "z:\\srv\\share\\archivex\\user\\a",
        "z:\\old\\share\\archive\\user\\00000001\\in\\",
        "z:\\srv\\archive\\data\\archive\\user\\1\\in\\x",
        "\\\\host\\share\\archive\\address\\00000007",
        "\\\\srv\\kerno\\archive\\user\\in\\x.001",
        "c:\\kerno\\archive",
        "\\user\\00000001\\address\\00000002",
        "\\user\\00000001\\in\\",
        "z:\\old\\archive\\jobs\\00001h0t",
        "x.001",
        "\\x.001",
        "z:\\",
        "\\\\",
        "",
        "z:\\old\\archive\\user",
        "z:\\old\\archive\\\\user\\x",
    };
}

std::vector<std::string> Telling() { return {"\\", "\\\\", "archive", "\\archive\\", "kerno\\archive", "user", "z:\\", ":", "\\user\\"}; }

bool EndsWith(const std::string& text, const std::string& tail)
{
    return tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void Check(native::Tally& tally, const serverids::ArchiveRootForm& root, const std::string& text, long round)
{
    const std::string id = serverids::BelowArchiveRoot(root, text);
    tally.Check(EndsWith(text, id), "round %ld: \"%s\" is no tail of \"%s\"", round, id.c_str(), text.c_str());
    if (!root.path.empty() && text.compare(0, root.path.size(), root.path) == 0 &&
        (text.size() == root.path.size() || text[root.path.size()] == '\\'))
        tally.Check(id == text.substr(root.path.size()), "round %ld: \"%s\" below the root gives \"%s\"", round,
                    text.c_str(), id.c_str());
    const std::string former = serverids::BelowFormerRoot(root, text);
    if (!former.empty()) {
        const size_t end = former.find('\\', 1);
        const std::string first = former.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        bool known = false;
        for (const std::string& folder : root.top) known = known || folder == first;
        tally.Check(former[0] == '\\' && known && EndsWith(text, former), "round %ld: \"%s\" cut behind a former root as \"%s\"",
                    round, text.c_str(), former.c_str());
    }
    // What was read as an ID stays that ID: a relative ID is no path of the root's or of a former one.
    if (!serverids::IsAbsolutePath(id) && id.find(serverids::KernoArchive()) == std::string::npos &&
        (root.path.empty() || id.compare(0, root.path.size(), root.path) != 0))
        tally.Check(serverids::BelowArchiveRoot(root, id) == id, "round %ld: \"%s\" read again differs", round, id.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 41;
    native::Rng rng(seed);
    native::Tally tally;
    const std::vector<serverids::ArchiveRootForm> roots = Roots();
    const std::vector<std::string> seeds = Seeds();
    const std::vector<std::string> telling = Telling();
    // The forms the run meets, each under the share's root.
    const struct {
        const char* text;
        const char* id;
    } known[] = {
        {"z:\\srv\\share\\archive\\user\\00000001\\in\\0000000100", "\\user\\00000001\\in\\0000000100"},
        {"z:\\srv\\share\\archive", ""},
        {"z:\\old\\share\\archive\\user\\00000001\\in\\", "\\user\\00000001\\in\\"},
        {"z:\\srv\\archive\\data\\archive\\user\\1\\in\\x", "\\user\\1\\in\\x"},
        {"\\\\srv\\kerno\\archive\\user\\in\\x.001", "\\user\\in\\x.001"},
        {"\\user\\00000001\\address\\00000002", "\\user\\00000001\\address\\00000002"},
        {"z:\\old\\archive\\jobs\\00001h0t", "z:\\old\\archive\\jobs\\00001h0t"},
    };
    for (const auto& k : known)
        tally.Check(serverids::BelowArchiveRoot(roots[0], k.text) == k.id, "\"%s\" gives \"%s\"", k.text,
                    serverids::BelowArchiveRoot(roots[0], k.text).c_str());
    for (const auto& root : roots)
        for (const std::string& s : seeds) Check(tally, root, s, -1);
    for (long round = 0; round < rounds; ++round)
        Check(tally, roots[rng.Below(roots.size())], native::Mutate(seeds[rng.Below(seeds.size())], rng, telling), round);
    return tally.Finish("serverids");
}
