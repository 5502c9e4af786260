// The store of the SQL access library over "database.ini" texts and database files like those kserver
// and the library write (sample rows, texts with quotes, semicolons and SQL words, long and empty
// texts, deleted rows), and mutated copies of them. Besides any sanitizer report, the checks are: an
// ini is taken only with a database named in its [Database] section, and the name stands whole; a
// database the store takes answers a count of at least 0, every row it reads has all its columns with
// its key as column 0, indexes outside the rows read and write nothing, and a write with the wrong key
// writes nothing.
#include "common/mutator.h"
#include "sqlstore.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sqlbridge;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void RemoveDatabase(const std::string& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

bool HasName(const std::string& text, const char* name)
{
    std::string lower;
    for (char c : text) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower.find(name) != std::string::npos;
}

// ---- database.ini

const std::vector<std::string> kIniSamples = {
    DatabaseIniText("contacts.db", false),
    DatabaseIniText("C:\\daten\\kunden.db", true),
    "; made by hand\n[Other]\nFile=wrong.db\n[ database ]\n  file =  \"mit blank.db\"  \nREADONLY= 12abc\n",
    "[Database]\r\nReadOnly=-1\r\nFile=\r\nFile=second.db\r\n[Database]\r\nFile=third.db\r\n",
    "\xEF\xBB\xBF[Database]\nFile=/abs/path.db\n;File=comment.db\n[Next]\nFile=other.db",
    "[Database\nFile=unclosed.db\n",
    "File=outside.db\n[Database]\n=nothing\nFile\nReadOnly=99999999999999999999\n",
};
const std::vector<std::string> kIniTelling = {"[Database]", "[", "]", "=", "\"", ";", "File=", "ReadOnly=", "\r\n",
                                              "\n", "\\", "/", "C:"};

void CheckIni(native::Tally& tally, const std::string& text, int round)
{
    DatabaseSettings settings;
    const bool taken = ParseDatabaseIni(text, "/folder/of/database.ini", settings);
    if (!taken) return;
    tally.Check(!settings.file.empty(), "round %d: an ini taken without a database", round);
    tally.Check(HasName(text, "file") && HasName(text, "database"), "round %d: a database from no File name", round);
    // The name stands as the ini gives it, behind the ini's folder when relative.
    const std::string folder = "/folder/of/";
    const std::string name = settings.file.compare(0, folder.size(), folder) == 0 ? settings.file.substr(folder.size())
                                                                                  : settings.file;
    tally.Check(text.find(name) != std::string::npos, "round %d: file name not from the text", round);
}

// ---- database files

const char* const kTexts[] = {
    "M\xc3\xbcller, Anna", "O'Brien \"Bob\"; DROP TABLE contacts; --", "", "Robert'); DELETE FROM contacts WHERE ('1'='1",
    "Zeile eins\r\nZeile zwei\r\n", "\xe2\x82\xac 100", "x",
};

std::vector<std::string> SampleColumns(native::Rng& rng)
{
    std::vector<std::string> columns(kColumns);
    for (int i = 1; i < kColumns; ++i) {
        if (rng.OneIn(3)) continue;
        columns[static_cast<size_t>(i)] = kTexts[rng.Below(sizeof kTexts / sizeof kTexts[0])];
        if (rng.OneIn(20)) columns[static_cast<size_t>(i)] = std::string(300 + rng.Below(3000), 'L');
    }
    return columns;
}

// A database as the library leaves it: rows added, changed and some deleted.
std::string MakeDatabase(const std::string& path, native::Rng& rng, int rows)
{
    RemoveDatabase(path);
    {
        Store store;
        if (!store.Open(path, false, true)) return std::string();
        for (int i = 0; i < rows; ++i) store.Write(-1, SampleColumns(rng));
        for (int i = 0; i < rows / 4; ++i) store.Delete(static_cast<int32_t>(rng.Below(static_cast<size_t>(rows - i))));
        if (rows > 0) store.Write(0, SampleColumns(rng));
    }
    return ReadFile(path);
}

void CheckDatabase(native::Tally& tally, const std::string& path, bool readOnly, bool intact, int round)
{
    Store store;
    if (!store.Open(path, readOnly)) return;
    const int32_t count = store.Count();
    tally.Check(count >= 0, "round %d: count %d", round, count);
    std::vector<std::string> columns;
    const int32_t last = count < 40 ? count : 40;
    std::string firstKey;
    for (int32_t i = 0; i < last; ++i) {
        if (!store.Read(i, columns)) continue;
        tally.Check(columns.size() == static_cast<size_t>(kColumns), "round %d: row %d has %zu columns", round, i,
                    columns.size());
        const std::string& key = columns[kKeyColumn];
        bool digits = !key.empty() && key.size() <= 20;
        for (char c : key) digits = digits && (c == '-' || (c >= '0' && c <= '9'));
        tally.Check(digits, "round %d: row %d has key \"%s\"", round, i, key.c_str());
        if (i == 0) firstKey = key;
    }
    for (int32_t outside : {-2, -1})
        tally.Check(!store.Read(outside, columns), "round %d: row %d outside the rows read", round, outside);
    // A damaged file may count fewer rows than its index finds: only an intact one is held to its count.
    if (intact) {
        tally.Check(!store.Read(count, columns), "round %d: the row after the last read", round);
        tally.Check(store.Write(count, {"", "outside"}) == -1, "round %d: wrote outside the rows", round);
    } else {
        store.Read(count, columns);
    }
    if (readOnly) {
        tally.Check(store.Write(-1, {"", "nope"}) == -1, "round %d: a read-only store wrote", round);
        return;
    }
    if (count > 1 && !firstKey.empty())
        tally.Check(store.Write(1, {firstKey, "wrong key"}) == -1, "round %d: a write with another row's key", round);
    if (count > 0 && !firstKey.empty()) {
        store.Write(0, {firstKey, "changed"});
        store.Delete(0, firstKey);
    }
    store.Write(-1, {"", "added"});
    store.Count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 3000;
    native::Rng rng(argc > 2 ? strtoull(argv[2], nullptr, 10) : 20261216);
    native::Tally tally;

    for (const std::string& sample : kIniSamples) CheckIni(tally, sample, -1);
    DatabaseSettings plain;
    tally.Check(ParseDatabaseIni(DatabaseIniText("contacts.db", false), "/f/database.ini", plain) &&
                    plain.file == "/f/contacts.db" && !plain.readOnly,
                "the ini kserver writes");
    DatabaseSettings quoted;
    tally.Check(ParseDatabaseIni(kIniSamples[2], "/f/database.ini", quoted) && quoted.file == "/f/mit blank.db" &&
                    quoted.readOnly,
                "an ini written by hand: \"%s\"", quoted.file.c_str());
    for (int round = 0; round < rounds * 4; ++round)
        CheckIni(tally, native::Mutate(kIniSamples[rng.Below(kIniSamples.size())], rng, kIniTelling), round);

    // Memory-backed when the host has it: every write of the store waits for the disk otherwise.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/sqlstore-harness-XXXXXX" : "/tmp/sqlstore-harness-XXXXXX";
    char* folder = &pattern[0];
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string model = std::string(folder) + "/model.db";
    const std::string probe = std::string(folder) + "/probe.db";
    std::vector<std::string> samples;
    for (int rows : {0, 1, 7, 60}) {
        samples.push_back(MakeDatabase(model, rng, rows));
        tally.Check(!samples.back().empty(), "a sample database of %d rows", rows);
        CheckDatabase(tally, model, false, true, -1);
    }
    RemoveDatabase(model);
    for (int round = 0; round < rounds; ++round) {
        const std::string& sample = samples[rng.Below(samples.size())];
        if (sample.empty()) continue;
        // SQLite's own markers: the header text, page sizes and the schema's words.
        const std::string bytes =
            native::Mutate(sample, rng, {"SQLite format 3", std::string("\x10\x00", 2), std::string("\xff\xff", 2),
                                         "CREATE TABLE", "contacts", std::string(4, '\0')});
        RemoveDatabase(probe);
        WriteFile(probe, bytes);
        CheckDatabase(tally, probe, rng.OneIn(2), false, round);
    }
    RemoveDatabase(probe);
    rmdir(folder);
    return tally.Finish("sqlstore");
}
