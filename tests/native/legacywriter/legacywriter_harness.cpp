// The writer of old messages over entries in memory and mutated copies of them, built with the
// sanitizers.
//
// The samples are entries of each part structure: a text body, HTML, recipients as the import stores
// them, inline images with their records, attachments and stored mails; texts with lone CR and LF line
// ends, long 7-bit lines, names with quotes and umlauts, and texts that hold the delimiter lines of
// the entry's own boundaries. Each round mutates one of the entry's pieces (the record, the property
// file's bytes, the text file, the attachment directory or an attachment) and writes the message.
// Besides the sanitizers it checks what must hold for any entry: the writer reports success, the
// header ends only after its Content-Type (no text of the entry ended it early), every header line is
// a field or its continuation, every line ends with CR LF and holds at most 998 bytes (76 in a
// quoted-printable part), the closing delimiter of each level occurs once (no part holds a delimiter),
// and a sink that refuses a write at a random point makes the writer report the failure.
//
// Usage: legacywriter_harness [rounds] [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/mutator.h"
#include "propformat.h"
#include "sendrec.h"
#include "formats/mailimport/partdecoders.h"
#include "formats/mimeexport/legacywriter.h"

using namespace knapi;

namespace {

class MemoryIo : public PropertyIo {
public:
    bool Read(uint64_t pos, void* buffer, uint32_t n, uint32_t* got) override
    {
        *got = pos >= bytes.size() ? 0 : uint32_t(std::min<uint64_t>(n, bytes.size() - pos));
        if (*got) memcpy(buffer, bytes.data() + pos, *got);
        return true;
    }
    bool Write(uint64_t pos, const void* data, uint32_t n) override
    {
        if (pos + n > bytes.size()) bytes.resize(size_t(pos + n));
        memcpy(&bytes[size_t(pos)], data, n);
        return true;
    }
    bool Truncate(uint64_t length) override
    {
        bytes.resize(size_t(length));
        return true;
    }
    int64_t Size() override { return int64_t(bytes.size()); }
    std::string bytes;
};

struct Entry {
    std::string record;                       // 430 bytes
    std::string properties;                   // the ".0tx" file
    std::map<std::string, std::string> files; // by extension
};

class MemoryFiles : public LegacyEntryFiles {
public:
    explicit MemoryFiles(const Entry& entry) : entry_(entry)
    {
        io_.bytes = entry.properties;
        store_.io = &io_;
        ok_ = !entry.properties.empty() && store_.Load() == PropertyLoad::Binary;
    }
    PropertyStore* Properties() override { return ok_ ? &store_ : nullptr; }
    bool Read(const char* extension, std::string& bytes) override
    {
        const auto it = entry_.files.find(extension);
        if (it == entry_.files.end()) return false;
        bytes = it->second;
        return true;
    }

private:
    const Entry& entry_;
    MemoryIo io_;
    PropertyStore store_;
    bool ok_ = false;
};

class Sink : public ByteSink {
public:
    bool Write(const char* data, size_t length) override
    {
        if (refuseAt >= 0 && bytes.size() + length > size_t(refuseAt)) return false;
        bytes.append(data, length);
        return true;
    }
    std::string bytes;
    long refuseAt = -1;
};

std::string Record(uint16_t options, uint32_t flags, const char* subject)
{
    SendRec r;
    memset(&r, 0, sizeof r);
    r.Options = options;
    r.Flags = flags;
    r.JobID = 77;
    r.StatusTime = 1765000000;
    r.ExtDocType = 0x40;
    SetSendRecString(&r, "anna@example.org", kSRFrom);
    SetSendRecString(&r, "\\\\server\\share\\00000001", kSRFileName);
    SetSendRecString(&r, subject, kSRSubject);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string DirectoryRecord(uint16_t flags, const char* name)
{
    std::string r(208, '\0');
    memcpy(&r[2], &flags, 2);
    memcpy(&r[85], name, strlen(name));
    return r;
}

std::string ImageRecord(const char* id, const char* name)
{
    std::string r(355, '\0');
    memcpy(&r[0], id, strlen(id));
    memcpy(&r[255], name, strlen(name));
    return r;
}

std::string Properties(bool html, bool images)
{
    MemoryIo io;
    PropertyStore store;
    store.io = &io;
    store.InitNew();
    const auto text = [&](uint32_t id, const std::string& value, unsigned flags = 0) {
        store.Write(id, PropText, value.data(), int(value.size()), nullptr, flags);
    };
    text(28, "J\x81rgen M\x81ller");
    text(25, "\"Doe, John\" <john@example.org>\r\n");
    text(25, "bob@example.org\r\n", kWriteAppendPart);
    text(26, "\"B\x84rbel\" <b@example.org>\r\n");
    text(24, "reply@example.org");
    text(15, "id.1@example.org");
    text(204, "Firma A\r\nFirma B");
    const int32_t date = 1764990000;
    store.Write(33, PropNumber, &date, 4, nullptr, 0);
    store.Write(201, PropNumber, &date, 4, nullptr, 0);
    if (html) text(1, "<html><body><p>Gr\x81\xE1" "e a=b</p><img src=\"cid:img1@x\"></body></html>\r\n");
    if (images) {
        const std::string image = ImageRecord("img1@x", "bild1.png");
        store.Write(16, PropBytes, image.data(), int(image.size()), nullptr, kWriteAppendPart);
    }
    return io.bytes;
}

// A delimiter line of the samples' own boundaries (JobID 77, StatusTime 1765000000).
std::string Delimiter(int level, bool closing)
{
    char text[64];
    snprintf(text, sizeof text, "------_=_NextPart_%03d_0000004D.6933C340%s\r\n", level, closing ? "--" : "");
    return text;
}

std::vector<Entry> Samples()
{
    std::vector<Entry> entries;
    const std::string body = "Gr\x81\xE1" "e aus K\x94ln,\r\n.\r\n" + std::string(1100, 'x') + "\r\nEnde \r\n";
    const std::string delimiters = "Zitat:\r\n" + Delimiter(0, false) + Delimiter(1, false) + Delimiter(0, true) + "Ende\r\n";
    const std::string stored = "From: x@example.org\r\nSubject: weiter\r\n\r\n" + delimiters;
    // Text only, then a task with 7-bit text.
    entries.push_back({Record(0, 0, "Betreff"), Properties(false, false), {{"001", body}}});
    entries.push_back({Record(0x5000 | (1 << 2), 0x200000, "Aufgabe"), Properties(false, false), {{"001", "plain\r\n"}}});
    // Alternative; mixed with a stored mail; related; mixed around related.
    entries.push_back({Record(0, 0, "Gr\x81\xE1" "e"), Properties(true, false), {{"001", body}}});
    entries.push_back({Record(0x100, 0, "Anhang"), Properties(false, false),
                       {{"001", body},
                        {"$00", DirectoryRecord(2, "plan.bin") + DirectoryRecord(0x10, "inner.eml")},
                        {"$01", std::string("\0\1\2\3\xFF", 5)},
                        {"$02", "From: x@example.org\r\n\r\nInner\r\n.\r\n"}}});
    entries.push_back({Record(0x100, 0, "Bild"), Properties(true, true),
                       {{"001", body}, {"$00", DirectoryRecord(2, "bild1.png")}, {"$01", "PNGDATA"}}});
    entries.push_back({Record(0x100, 0, "Beides"), Properties(true, true),
                       {{"001", body},
                        {"$00", DirectoryRecord(2, "bild1.png") + DirectoryRecord(2, "\x9A" "bersicht.txt")},
                        {"$01", "PNGDATA"},
                        {"$02", "Zeile\r\n"}}});
    // 7-bit texts with lone line ends, with a line too long to stand, and with the entry's own
    // delimiters, beside stored mails that hold them, one with 8-bit bytes and one with a long line.
    entries.push_back({Record(0, 0, "Mac"), Properties(false, false), {{"001", "eins\rzwei\r\rdrei\r"}}});
    entries.push_back({Record(0, 0, "Unix"), Properties(false, false), {{"001", "eins\nzwei\n\ndrei"}}});
    entries.push_back({Record(0, 0, "Lang"), Properties(false, false), {{"001", std::string(2000, 'a') + "\r\nb\r\n"}}});
    entries.push_back({Record(0x100, 0, "Zitat \"x\" = ?"), Properties(false, false),
                       {{"001", delimiters},
                        {"$00", DirectoryRecord(0x10, "alt \"1\".eml") + DirectoryRecord(0x10, "\x81ber.eml") +
                                    DirectoryRecord(0x10, "lang.eml")},
                        {"$01", stored},
                        {"$02", stored + "Gr\x81\xE1" "e\r\n"},
                        {"$03", stored + std::string(1200, 'y') + "\r\n"}}});
    return entries;
}

const std::vector<std::string> kTelling = {"\r\n", "\n", "\r", ".\r\n", "<", ">", "\"", "\\", "=?", "?=", "@",
                                           "\r\n\r\n", std::string(4, '\0'), std::string("\xFF\xFF\xFF\xFF", 4),
                                           "------_=_NextPart_000_0000004D.6933C34", "--\r\n"};

// The boundary parameters of a header text, each noted as the closing delimiter line it gives.
void NoteBoundaries(const std::string& text, std::map<std::string, int>& closings)
{
    for (size_t at = text.find("boundary=\""); at != std::string::npos; at = text.find("boundary=\"", at + 1)) {
        const size_t end = text.find('"', at + 10);
        if (end != std::string::npos) closings.emplace("--" + text.substr(at + 10, end - at - 10) + "--", 0);
    }
}

// The lines of the body: each ends with CR LF and holds at most 998 bytes, 76 in a quoted-printable
// part; the closing delimiter of each of the message's boundaries occurs once.
void CheckBody(const std::string& out, size_t headerEnd, const std::string& header, native::Tally& tally, long round)
{
    std::map<std::string, int> closings;
    NoteBoundaries(header, closings);
    bool partHeader = false;
    bool quotedPrintable = header.find("Content-Transfer-Encoding: quoted-printable") != std::string::npos;
    for (size_t start = headerEnd + 4, end; start < out.size(); start = end + 2) {
        end = out.find("\r\n", start);
        tally.Check(end != std::string::npos, "round %ld: the output does not end with a line end", round);
        if (end == std::string::npos) return;
        const std::string line = out.substr(start, end - start);
        tally.Check(line.find_first_of("\r\n") == std::string::npos, "round %ld: a lone line end in the body", round);
        tally.Check(line.size() <= 998, "round %ld: a line of %zu bytes", round, line.size());
        const auto closing = closings.find(line);
        if (closing != closings.end()) {
            ++closing->second;
            partHeader = false;
            continue;
        }
        if (closings.count(line + "--")) {
            partHeader = true;
            quotedPrintable = false;
            continue;
        }
        if (partHeader) {
            if (line.empty()) partHeader = false;
            if (line.find("Content-Transfer-Encoding: quoted-printable") != std::string::npos) quotedPrintable = true;
            NoteBoundaries(line, closings);
            continue;
        }
        if (quotedPrintable) tally.Check(line.size() <= 76, "round %ld: a quoted-printable line of %zu bytes", round, line.size());
    }
    for (const auto& c : closings)
        tally.Check(c.second <= 1, "round %ld: the closing delimiter %s %d times", round, c.first.c_str(), c.second);
}

void Run(const Entry& entry, native::Rng& rng, native::Tally& tally, long round)
{
    if (entry.record.size() < sizeof(SendRec)) return;
    SendRec record;
    memcpy(&record, entry.record.data(), sizeof record);
    const LegacyClock clock{1765000000, 1765003600};
    MemoryFiles files(entry);
    Sink sink;
    const bool ok = WriteLegacyMessage(record, files, sink, clock);
    const std::string& out = sink.bytes;
    tally.Check(ok, "round %ld: the writer reported a failure", round);
    const size_t headerEnd = out.find("\r\n\r\n");
    tally.Check(headerEnd != std::string::npos, "round %ld: no end of the header", round);
    if (headerEnd == std::string::npos) return;
    const std::string header = out.substr(0, headerEnd + 2);
    const size_t mime = header.find("\r\nMIME-Version: 1.0\r\nContent-Type: ");
    tally.Check(mime != std::string::npos, "round %ld: the header ended before its Content-Type", round);
    size_t start = 0;
    for (size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = header.substr(start, end - start);
        const bool field = line.find(':') != std::string::npos && line[0] != ' ';
        const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        tally.Check(field || continuation, "round %ld: header line \"%s\"", round, line.c_str());
        tally.Check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
                    "round %ld: a bare line end in the header", round);
    }
    CheckBody(out, headerEnd, header, tally, round);
    // The same entry into a sink that refuses a write somewhere.
    if (!out.empty()) {
        MemoryFiles again(entry);
        Sink refusing;
        refusing.refuseAt = long(rng.Below(out.size()));
        tally.Check(!WriteLegacyMessage(record, again, refusing, clock), "round %ld: a refused write passed", round);
    }
}

Entry MutateEntry(const Entry& sample, native::Rng& rng)
{
    Entry entry = sample;
    switch (rng.Below(4)) {
    case 0: {
        // The record keeps its size; its bytes change.
        std::string r = native::Mutate(entry.record, rng, kTelling);
        r.resize(sizeof(SendRec), '\0');
        entry.record = r;
        break;
    }
    case 1:
        entry.properties = native::Mutate(entry.properties, rng, kTelling);
        break;
    default: {
        auto it = entry.files.begin();
        std::advance(it, long(rng.Below(entry.files.size())));
        if (rng.OneIn(8))
            entry.files.erase(it);
        else
            it->second = native::Mutate(it->second, rng, kTelling);
        break;
    }
    }
    return entry;
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? atol(argv[1]) : 20000;
    native::Rng rng(argc > 2 ? strtoull(argv[2], nullptr, 10) : 5143);
    native::Tally tally;
    const std::vector<Entry> samples = Samples();
    for (const Entry& sample : samples) Run(sample, rng, tally, -1);
    for (long round = 0; round < rounds; ++round) Run(MutateEntry(samples[size_t(round) % samples.size()], rng), rng, tally, round);
    return tally.Finish("legacywriter");
}
