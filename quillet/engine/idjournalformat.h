// The journal beside the ID files: the records a run makes as it goes, each behind a transfer header
// whose code byte names the ID file the record belongs to, with marks above it for the notes that are
// no ID record, and whose size word is the record's. The records themselves are the ID files' layouts.
// Kept free of the framework so that the reader can be built and checked on its own.
#pragma once

#include "idfileformat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace idjournal {

// Marks in the code byte, above the file code.
enum : int {
    // A server entry that the write-back has made and is about to fill: a mail ID record whose server
    // ID field holds the entry's file name.
    NewEntry = 0x80,
    // A contact, task or appointment record kept only as a pairing hint after the ID files were
    // forgotten.
    Hint = 0x40,
    // The object library's own save of a new task or appointment, or its making of a new contact's
    // entry, has begun: a mail ID record whose server ID field holds the archive and whose first
    // time's low word holds the checksum of the subject (SubjectChecksum).
    SaveBegun = 0x20,
    Marks = NewEntry | Hint | SaveBegun,
    // Every file of the run reached the handheld, which had never completed a run before: the notes
    // before it are in both sides' files once the handheld confirms its run. An empty mail ID record.
    HandedOver = 0x10,
};

// The size of the record a code announces; 0 for a code that names no note.
inline size_t RecordSize(int code)
{
    if (code < 0 || code > 0xFF) return 0;
    if (code == HandedOver) return sizeof(MAILIDS);
    const int file = code & ~Marks;
    const bool mailFile = file >= IDFileMailIn && file <= IDFileMailDeleted;
    const bool itemFile = file >= IDFileAddresses && file <= IDFileDates;
    if (code & SaveBegun)
        return code == (file | SaveBegun) && itemFile ? sizeof(MAILIDS) : 0;
    if (mailFile || file == IDFileJobs) return sizeof(MAILIDS);
    if (code & NewEntry) return itemFile ? sizeof(MAILIDS) : 0;
    return itemFile ? sizeof(ITEMIDS) : 0;
}

// One record as read: the code with its marks, and the record of the layout its code announces.
struct Record {
    int code = 0;
    bool isMail = false;  // `mail` holds it, else `item`
    MAILIDS mail;
    ITEMIDS item;
};

// Hands each record at the front of `bytes` to take(const Record&), oldest first. A header that
// announces no note or a size other than its code's, or a record cut short (the end of a run that was
// ended while it wrote), ends the journal. Returns how many bytes the whole records took.
template <class Take>
size_t ReadJournal(const uint8_t* bytes, size_t size, Take take)
{
    size_t at = 0;
    for (;;) {
        DatFileHeader header;
        if (size - at < sizeof header) return at;
        std::memcpy(&header, bytes + at, sizeof header);
        const size_t recordSize = RecordSize(header.Code);
        if (recordSize == 0 || header.Size != recordSize || size - at - sizeof header < recordSize) return at;
        Record record;
        record.code = header.Code;
        record.isMail = recordSize == sizeof(MAILIDS);
        if (record.isMail)
            std::memcpy(&record.mail, bytes + at + sizeof header, sizeof record.mail);
        else
            std::memcpy(&record.item, bytes + at + sizeof header, sizeof record.item);
        at += sizeof header + recordSize;
        take(static_cast<const Record&>(record));
    }
}

// The bytes of one record behind its header, as the journal holds it. The code must announce the
// record's layout (RecordSize).
template <class Layout>
std::string EncodeRecord(int code, const Layout& record)
{
    const DatFileHeader header = {static_cast<uint8_t>(code), static_cast<uint32_t>(sizeof record)};
    std::string bytes(sizeof header + sizeof record, '\0');
    std::memcpy(&bytes[0], &header, sizeof header);
    std::memcpy(&bytes[sizeof header], &record, sizeof record);
    return bytes;
}

// The checksum a save note keeps of a subject, as the entry that the object library makes holds it:
// at most 95 characters, and "?" for none (FNV-1a).
inline uint32_t SubjectChecksum(const char* subject)
{
    if (!subject || !*subject) subject = "?";
    uint32_t sum = 2166136261u;
    for (size_t i = 0; i < 95 && subject[i]; i++) {
        sum ^= static_cast<uint8_t>(subject[i]);
        sum *= 16777619u;
    }
    return sum;
}

} // namespace idjournal
