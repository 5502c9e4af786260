// The journal that the desktop program keeps beside its ID files and reads at the start of the next
// run, after a run that was ended at any moment (its last record may be cut short) or a disk that
// damaged it. Seeds: journals of every note the program writes (mail and job records, contact, task
// and appointment records, notes of new entries, pairing hints, notes of a save begun), with and
// without a cut last record. Each round mutates one and reads it from a heap block of exactly its size.
// Checks besides any sanitizer report: the reader takes only whole records, each of the layout its
// code announces, and says how many bytes they took; writing the records again gives exactly those
// bytes; a journal cut anywhere gives the records that end before the cut, in the same order; every
// text of a record read stays within its field.
#include "common/mutator.h"
#include "idjournalformat.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

MAILIDS MailRecord(const char* device, const char* server, uint32_t flags, uint32_t time)
{
    MAILIDS r;
    PutIDText(r.DeviceEntryID, sizeof r.DeviceEntryID, device);
    PutIDText(r.ServerID, sizeof r.ServerID, server);
    r.Flags = flags;
    r.Time1Low = time;
    r.Time1High = 0x01da0000;
    r.Time2Low = time + 1;
    r.Time2High = 0x01da0000;
    return r;
}

ITEMIDS ItemRecord(int32_t number, const char* server, uint32_t flags, uint32_t checksum)
{
    ITEMIDS r;
    r.DeviceNumber = number;
    PutIDText(r.ServerID, sizeof r.ServerID, server);
    r.Flags = flags;
    r.Checksum = checksum;
    return r;
}

std::vector<std::string> Seeds()
{
    using namespace idjournal;
    const std::string mailIn = EncodeRecord(IDFileMailIn, MailRecord("{0001}", "user\\in\\00000001.1.0", 0, 7));
    const std::string sent = EncodeRecord(IDFileMailSent, MailRecord("{0002}", "user\\out\\00000002.0.0", 2, 9));
    const std::string deleted = EncodeRecord(IDFileMailDeleted, MailRecord("", "user\\trash\\00000003.0.0", 1, 0));
    const std::string job = EncodeRecord(IDFileJobs, MailRecord("{0004}", "", 0, 11));
    const std::string contact = EncodeRecord(IDFileAddresses, ItemRecord(501, "user\\address\\00000005", 0, 0xdeadbeef));
    const std::string task = EncodeRecord(IDFileTasks, ItemRecord(-3, "user\\todo\\00000006", 2, 17));
    const std::string date = EncodeRecord(IDFileDates, ItemRecord(0, "user\\calendar\\00000007", 1, 0));
    const std::string made = EncodeRecord(IDFileMailIn | NewEntry, MailRecord("", "c:\\share\\user\\in\\00000008", 0, 0));
    const std::string madeContact =
        EncodeRecord(IDFileAddresses | NewEntry, MailRecord("", "c:\\share\\user\\address\\00000009", 0, 0));
    const std::string hint = EncodeRecord(IDFileAddresses | Hint, ItemRecord(502, "user\\address\\0000000a", 0, 5));
    const std::string saveTask = EncodeRecord(IDFileTasks | SaveBegun, MailRecord("", "user\\todo", 0, SubjectChecksum("Call")));
    const std::string saveDate = EncodeRecord(IDFileDates | SaveBegun, MailRecord("", "user\\calendar", 0, SubjectChecksum("")));
    const std::string handedOver = EncodeRecord(HandedOver, MailRecord("", "", 0, 0));
    // Texts that fill their fields without a terminator.
    MAILIDS full = MailRecord("", "", 0, 0);
    std::memset(full.DeviceEntryID, 'd', sizeof full.DeviceEntryID);
    std::memset(full.ServerID, 's', sizeof full.ServerID);
    ITEMIDS fullItem = ItemRecord(1, "", 0, 0);
    std::memset(fullItem.ServerID, 'i', sizeof fullItem.ServerID);
    const std::string unterminated = EncodeRecord(IDFileMailSent, full) + EncodeRecord(IDFileTasks, fullItem);

    std::vector<std::string> seeds = {
        mailIn + sent + deleted + job,
        contact + task + date,
        made + mailIn + madeContact + contact,
        hint + hint + saveTask + task + saveDate,
        saveTask + made + task + saveTask,
        unterminated,
        mailIn + contact.substr(0, 100),
        std::string(),
        job + contact + handedOver + job + handedOver,
    };
    std::string all;
    for (const std::string* r : {&mailIn, &sent, &deleted, &job, &contact, &task, &date, &made, &madeContact, &hint,
                                 &saveTask, &saveDate, &handedOver})
        all += *r;
    seeds.push_back(all);
    return seeds;
}

// Headers of every code and mark with their own sizes and the other layout's, as telling sequences.
std::vector<std::string> Telling()
{
    std::vector<std::string> out;
    for (int code : {1, 2, 3, 4, 5, 6, 7, 0x81, 0x84, 0x85, 0x44, 0x24, 0x25, 0x26, 0x21, 0xA5, 0x65, 0x10, 0x11, 0x14, 0, 8, 0xFF}) {
        for (uint32_t size : {uint32_t(sizeof(MAILIDS)), uint32_t(sizeof(ITEMIDS)), 0u}) {
            const DatFileHeader header = {static_cast<uint8_t>(code), size};
            out.push_back(std::string(reinterpret_cast<const char*>(&header), sizeof header));
        }
    }
    return out;
}

struct Read {
    size_t whole = 0;
    std::vector<idjournal::Record> records;
};

Read ReadFromBlock(const std::string& input)
{
    // Exactly the input's size on the heap; an empty input gets a block of one byte it must not read.
    const size_t size = input.size();
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(block, input.data(), size);
    Read read;
    read.whole = idjournal::ReadJournal(block, size, [&](const idjournal::Record& r) { read.records.push_back(r); });
    std::free(block);
    return read;
}

std::string Encode(const idjournal::Record& r)
{
    return r.isMail ? idjournal::EncodeRecord(r.code, r.mail) : idjournal::EncodeRecord(r.code, r.item);
}

void Check(native::Tally& tally, native::Rng& rng, const std::string& input, long round)
{
    const Read read = ReadFromBlock(input);
    tally.Check(read.whole <= input.size(), "round %ld: %zu bytes read of %zu", round, read.whole, input.size());
    std::string again;
    bool layouts = true, texts = true;
    for (const idjournal::Record& r : read.records) {
        const size_t size = idjournal::RecordSize(r.code);
        layouts = layouts && size != 0 && r.isMail == (size == sizeof(MAILIDS));
        if (r.isMail)
            texts = texts && IDTextLength(r.mail.DeviceEntryID, sizeof r.mail.DeviceEntryID) <= sizeof r.mail.DeviceEntryID &&
                    IDTextLength(r.mail.ServerID, sizeof r.mail.ServerID) <= sizeof r.mail.ServerID;
        else
            texts = texts && IDTextLength(r.item.ServerID, sizeof r.item.ServerID) <= sizeof r.item.ServerID;
        again += Encode(r);
    }
    tally.Check(layouts, "round %ld: a record of a layout its code does not announce", round);
    tally.Check(texts, "round %ld: a text past its field", round);
    tally.Check(again == input.substr(0, read.whole), "round %ld: the records written again differ from the %zu bytes read",
                round, read.whole);
    // Cut anywhere, as a run ended while it wrote: the records that end before the cut.
    const size_t cut = rng.Below(input.size() + 1);
    const Read part = ReadFromBlock(input.substr(0, cut));
    size_t expected = 0, end = 0;
    for (const idjournal::Record& r : read.records) {
        end += sizeof(DatFileHeader) + idjournal::RecordSize(r.code);
        if (end > cut) break;
        expected++;
    }
    bool same = part.records.size() == expected;
    for (size_t i = 0; same && i < expected; i++) same = Encode(part.records[i]) == Encode(read.records[i]);
    tally.Check(same, "round %ld: cut at %zu of %zu, %zu records instead of %zu", round, cut, input.size(),
                part.records.size(), expected);
}

} // namespace

int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 37;
    native::Rng rng(seed);
    native::Tally tally;
    const std::vector<std::string> seeds = Seeds();
    const std::vector<std::string> telling = Telling();
    // The sound journals are read whole, up to a record cut short.
    for (size_t i = 0; i < seeds.size(); i++) {
        const Read read = ReadFromBlock(seeds[i]);
        const bool cutLast = i == 6;
        tally.Check(cutLast ? read.whole == sizeof(DatFileHeader) + sizeof(MAILIDS) : read.whole == seeds[i].size(),
                    "seed %zu: %zu of %zu bytes read", i, read.whole, seeds[i].size());
        Check(tally, rng, seeds[i], -1);
    }
    for (long round = 0; round < rounds; ++round)
        Check(tally, rng, native::Mutate(seeds[rng.Below(seeds.size())], rng, telling), round);
    return tally.Finish("idjournal");
}
