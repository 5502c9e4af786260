/*
 * Implements the property store over an abstract PropertyIo. Load reads the header and directory
 * into memory, and Read, Write and Delete then work on that in-memory directory, writing it back
 * after each change. Data parts sit in byte ranges behind the directory, so inserting or removing
 * bytes shifts everything after them with MoveData and corrects the stored positions of the other
 * entries. Cursors in cursors_ carry a part number and position from one call to the next, so a
 * value can be read or written in pieces. PartInFile checks every stored position and length
 * against the current file length before it is used.
 */
#include "propformat.h"
#include "legacyprops.h"
#include "typedstrings.h"
#include <algorithm>
#include <climits>
#include <cstring>

namespace knapi {

namespace {
// Also the smallest directory end GrowDirectory accepts; a new file's directory ends at 10 + 20 *
// 16 = 330 bytes, which is above it.
const uint32_t kGrowBlock = 320;     // growing the directory moves data in blocks of this size
const uint32_t kDeleteBlock = 2048;  // removing a part moves the data behind it in these
const uint32_t kMaxFileLength = 0xFFFFFFFFu;

// Drops the last-part flag and keeps the 11-bit part number, e.g. 0x8003 gives 3.
uint16_t PartNumber(const PropertyDirectoryEntry& e) { return e.part & kPropertyPartMask; }
} // namespace

// Every type from PropText upward keeps its bytes in the data area; PropNumber keeps its number in
// the entry's value field.
bool IsDataType(uint32_t type) { return type >= PropText; }

bool IsKnownType(uint32_t type)
{
    return type == PropNumber || type == PropText || type == PropBytes || type == PropStruct ||
           type == PropRecordList;
}

// Clears the directory and the legacy flag first, so a failed or non-binary load never leaves old
// entries behind.
PropertyLoad PropertyStore::Load()
{
    directory.clear();
    legacy = false;
    PropertyFileHeader h = {};
    uint32_t got = 0;
    if (!io->Read(0, &h, sizeof h, &got)) return PropertyLoad::IoError;
    if (got == 0) {
        fileLength = 0;
        version = kPropertyVersion;
        return PropertyLoad::Empty;
    }
    // A file shorter than a header, or one with another magic, is taken as legacy text and the
    // directory stays empty.
    if (got < sizeof h || h.magic != kPropertyMagic) {
        legacy = true;
        return PropertyLoad::Legacy;
    }
    // Returns before version is assigned, so version keeps its earlier value.
    if (h.version <= kPropertyOutdatedVersion) return PropertyLoad::Outdated;
    version = h.version;
    const int64_t size = io->Size();
    if (size < 0) return PropertyLoad::IoError;
    // The count comes from the file: it may only claim a directory that the file really holds.
    const uint64_t dirEnd = sizeof h + uint64_t(h.count) * sizeof(PropertyDirectoryEntry);
    // For example, a count of 20 needs 10 + 320 = 330 bytes. The sum is 64-bit, so a huge count
    // cannot wrap past the check.
    if (dirEnd > uint64_t(size) || dirEnd > kMaxFileLength) return PropertyLoad::Corrupt;
    directory.resize(h.count);
    // The check above keeps count * 16 below 2^32, so this product fits.
    const uint32_t bytes = h.count * uint32_t(sizeof(PropertyDirectoryEntry));
    if (bytes && (!io->Read(sizeof h, directory.data(), bytes, &got) || got != bytes)) {
        directory.clear();
        return PropertyLoad::IoError;
    }
    // Data positions are 32-bit, so a larger size is clamped.
    fileLength = uint32_t(std::min<uint64_t>(uint64_t(size), kMaxFileLength));
    return PropertyLoad::Binary;
}

bool PropertyStore::InitNew()
{
    // The header claims 20 entries and the directory holds 20 zeroed (free) entries, giving a
    // 330-byte file with no data.
    PropertyFileHeader h = {kPropertyMagic, kPropertyVersion, kPropertyNewEntries};
    directory.assign(kPropertyNewEntries, PropertyDirectoryEntry());
    version = kPropertyVersion;
    legacy = false;
    if (!io->Write(0, &h, sizeof h)) return false;
    if (!WriteDirectory()) return false;
    fileLength = sizeof h + kPropertyNewEntries * sizeof(PropertyDirectoryEntry);
    return true;
}

bool PropertyStore::WriteDirectory()
{
    if (directory.empty()) return true;
    // The whole directory is rewritten at offset 10 each time.
    return io->Write(sizeof(PropertyFileHeader), directory.data(),
                     uint32_t(directory.size() * sizeof(PropertyDirectoryEntry)));
}

int PropertyStore::NewCursor()
{
    // The first slot marked free is reused; otherwise a slot is appended. The returned number is
    // the 1-based slot index.
    for (size_t i = 0; i < cursors_.size(); i++)
        if (cursors_[i].free) {
            cursors_[i] = PropertyCursor();
            return int(i + 1);
        }
    cursors_.push_back(PropertyCursor());
    return int(cursors_.size());
}

PropertyCursor* PropertyStore::CursorSlot(int* number)
{
    if (!number) return nullptr;
    // The number is the caller's: anything that is not a live slot of ours starts a fresh cursor.
    if (*number <= 0 || size_t(*number) > cursors_.size() || cursors_[*number - 1].free)
        *number = NewCursor();
    return &cursors_[*number - 1];
}

int PropertyStore::FindPart(uint32_t id, uint16_t part) const
{
    // A linear scan in directory order, so parts may sit anywhere in the directory. Part 0 returns
    // the first entry of the id, whatever its part.
    for (size_t i = 0; i < directory.size(); i++) {
        const PropertyDirectoryEntry& e = directory[i];
        if (e.id != id) continue;
        if (part == 0 || PartNumber(e) == part) return int(i);
        // Once a lower-numbered part carrying the last-part flag is seen, no higher part can
        // exist. For example, a search for part 3 stops at a part 2 flagged last.
        if (PartNumber(e) < part && (e.part & kPropertyLastPart)) return -1;
    }
    return -1;
}

int PropertyStore::LastPart(uint32_t id) const
{
    // Walks parts 1, 2, … until one is flagged last or the next is missing; -1 when the id has no
    // part 1.
    int idx = FindPart(id, 1);
    for (uint16_t p = 1; idx >= 0 && p < kPropertyPartMask; p++) {
        if (directory[idx].part & kPropertyLastPart) return idx;
        const int next = FindPart(id, uint16_t(p + 1));
        if (next < 0) return idx;
        idx = next;
    }
    return idx;
}

uint32_t PropertyStore::ValueLength(uint32_t id) const
{
    // Stops at the first gap or at the flagged part, so stray parts beyond it are ignored.
    uint64_t sum = 0;
    for (uint16_t p = 1; p <= kPropertyPartMask; p++) {
        const int idx = FindPart(id, p);
        if (idx < 0) break;
        sum += directory[idx].length;
        if (directory[idx].part & kPropertyLastPart) break;
    }
    return uint32_t(std::min<uint64_t>(sum, kMaxFileLength));
}

bool PropertyStore::PartInFile(const PropertyDirectoryEntry& e) const
{
    // Number and other non-data entries always pass. A data part must start at or after the
    // directory's end and end within fileLength; for example, a part at 330 of length 10 needs
    // fileLength of at least 340.
    if (!IsDataType(e.type)) return true;
    const uint64_t dirEnd = sizeof(PropertyFileHeader) + directory.size() * sizeof(PropertyDirectoryEntry);
    return e.value >= dirEnd && uint64_t(e.value) + e.length <= fileLength;
}

// The length a reader needs for the whole value, or -1 when the stored value contradicts the file.
int PropertyStore::TotalLength(uint32_t id, uint16_t type)
{
    if (type == PropNumber) return 4;
    // Only the last part's records are scanned. The answer is the largest record's total, which is
    // the room one record read needs, not the sum of all records.
    if (type == PropRecordList) {
        const int last = LastPart(id);
        const PropertyDirectoryEntry e = directory[last];
        if (!PartInFile(e)) return -1;
        uint32_t largest = 0;
        for (uint32_t pos = 0; pos < e.length;) {
            PropertyRecordHeader rh;
            uint32_t got = 0;
            // Each header must fit, fixed must not exceed total, and total must fit in the rest of
            // the part; otherwise the value is reported as contradicting the file.
            if (e.length - pos < sizeof rh || !io->Read(uint64_t(e.value) + pos, &rh, sizeof rh, &got) ||
                got != sizeof rh || rh.fixed > rh.total || rh.total > e.length - pos - sizeof rh)
                return -1;
            largest = std::max(largest, rh.total);
            pos += uint32_t(sizeof rh) + rh.total;
        }
        return int(std::min<uint32_t>(largest, INT_MAX));
    }
    uint64_t total = 0;
    for (uint16_t p = 1; p <= kPropertyPartMask; p++) {
        const int idx = FindPart(id, p);
        if (idx < 0) break;
        if (!PartInFile(directory[idx])) return -1;
        total += directory[idx].length;
        if (directory[idx].part & kPropertyLastPart) break;
    }
    // One extra byte for the terminating zero; for example, text parts of 5 and 3 bytes give 9.
    if (type == PropText) total += 1;
    return total > INT_MAX ? -1 : int(total);
}

// One record of a record list at the cursor: its length, 0 when the part has none left, -1 when it does
// not fit, -2 when the stored lengths contradict the part, -3 on a read failure.
int PropertyStore::ReadRecord(const PropertyDirectoryEntry& e, PropertyCursor& c, char* out, uint32_t room,
                              uint32_t* fixed)
{
    if (c.position >= e.length) return 0;
    if (!PartInFile(e)) return -2;
    const uint32_t left = e.length - c.position;
    PropertyRecordHeader rh;
    uint32_t got = 0;
    if (left < sizeof rh) return -2;
    if (!io->Read(uint64_t(e.value) + c.position, &rh, sizeof rh, &got) || got != sizeof rh) return -3;
    // All lengths are checked before the copy, so a stored total cannot run past the part or the
    // caller's buffer.
    if (rh.fixed > rh.total || rh.total > left - sizeof rh || rh.total > INT_MAX) return -2;
    if (rh.total > room) return -1;
    if (rh.total && (!io->Read(uint64_t(e.value) + c.position + sizeof rh, out, rh.total, &got) ||
                     got != rh.total))
        return -3;
    // The cursor moves past header and record only on success; after -1 it stays put, so the
    // caller can retry with a larger buffer.
    c.position += uint32_t(sizeof rh) + rh.total;
    *fixed = rh.fixed;
    return int(rh.total);
}

// Returns the byte count delivered and sets lastError. Without a cursor number, a stack cursor
// reads the value from its start in a single call.
int PropertyStore::Read(uint32_t id, void* buffer, int length, int* cursorNo, unsigned flags)
{
    lastError = PropOk;
    if (id == kPropertyReservedId) {
        lastError = PropErrBadId;
        return 0;
    }
    PropertyCursor once;
    PropertyCursor* c = cursorNo ? CursorSlot(cursorNo) : &once;
    // The legacy reader gets a cursor only when the caller passed a number.
    if (legacy) return ReadLegacyProperty(*this, id, static_cast<char*>(buffer), length, cursorNo ? c : nullptr);
    const int first = directory.empty() ? -1 : FindPart(id, 1);
    if (first < 0) {
        lastError = PropErrMissing;
        return 0;
    }
    const uint16_t type = directory[first].type;
    // Once a cursor has passed the last part, every further read with that number reports
    // PropErrNoMoreData.
    if (c->end) {
        lastError = PropErrNoMoreData;
        return 0;
    }
    // The whole-value length check applies only to one-shot reads and length queries; with a
    // cursor the caller may read in smaller pieces. A null buffer returns the needed length
    // together with PropErrTooSmall, e.g. 9 for 8 bytes of text.
    if (!buffer || !cursorNo) {
        const int total = TotalLength(id, type);
        if (total < 0) {
            lastError = PropErrCorrupt;
            return 0;
        }
        if (!buffer) {
            lastError = PropErrTooSmall;
            return total;
        }
        if (length < total) {
            lastError = PropErrTooSmall;
            return -1;
        }
    }
    if (length <= 0) return 0;

    char* out = static_cast<char*>(buffer);
    uint32_t room = uint32_t(length);
    // One byte is kept for the terminator, and out[0] is zeroed so an empty result is still a
    // terminated string.
    if (type == PropText) {
        out[0] = 0;
        room--;
    }
    uint32_t delivered = 0;
    uint32_t recordFixed = 0;
    bool record = false;
    // Continues across parts while data and room remain; record reads and line reads stop after
    // one item.
    for (;;) {
        const int idx = FindPart(id, c->part);
        if (idx < 0) {
            lastError = PropErrMissing;
            break;
        }
        const PropertyDirectoryEntry e = directory[idx];
        const uint32_t start = c->position;
        uint32_t got = 0;
        bool stop = false;
        if (e.type == PropNumber) {
            if (room < 4) {
                lastError = PropErrTooSmall;
                return -1;
            }
            memcpy(out + delivered, &e.value, 4);
            got = 4;
            // The number part counts as fully consumed, and the position is at least 4 so the
            // end-of-part check below advances the cursor.
            c->position = e.length > 4 ? e.length : 4;
        } else if (e.type == PropRecordList) {
            const int r = ReadRecord(e, *c, out + delivered, room, &recordFixed);
            if (r == -1) {
                lastError = PropErrTooSmall;
                return -1;
            }
            if (r == -2 || r == -3) {
                lastError = r == -2 ? PropErrCorrupt : PropErrRead;
                c->end = true;
                return 0;
            }
            if (r == 0) lastError = PropErrNoMoreData;
            got = uint32_t(r);
            record = r > 0;
            stop = true;
        } else {
            if (!PartInFile(e)) {
                lastError = PropErrCorrupt;
                c->end = true;
                return 0;
            }
            // A cursor position past the part's end reads nothing and reports that no data is
            // left.
            const uint32_t left = start < e.length ? e.length - start : 0;
            if (left == 0) lastError = PropErrNoMoreData;
            const uint32_t n = std::min(left, room);
            uint32_t read = 0;
            if (n && (!io->Read(uint64_t(e.value) + start, out + delivered, n, &read) || read != n)) {
                lastError = PropErrRead;
                return 0;
            }
            got = n;
            c->position = start + n;
            if (flags & kReadLine) {
                stop = true;
                char* chunk = out + delivered;
                char* lf = static_cast<char*>(memchr(chunk, '\n', n));
                if (lf) {
                    const uint32_t consumed = uint32_t(lf - chunk) + 1;
                    // The cursor goes just past the LF, whatever is delivered.
                    c->position = start + consumed;
                    got = consumed;
                    if (flags & kReadStripLineEnd) {
                        got--;
                        // For example, "ab\r\n" consumes 4 bytes and delivers 2.
                        if (got > 0 && chunk[got - 1] == '\r') got--;
                    }
                } else if (!embedded) {
                    // The caller's buffer ended inside a line: skip the rest so the next call starts
                    // at the next line.
                    char skip[256];
                    while (c->position < e.length) {
                        const uint32_t want = std::min<uint32_t>(sizeof skip, e.length - c->position);
                        if (!io->Read(uint64_t(e.value) + c->position, skip, want, &read) || read == 0) break;
                        char* nl = static_cast<char*>(memchr(skip, '\n', read));
                        if (nl) {
                            c->position += uint32_t(nl - skip) + 1;
                            break;
                        }
                        c->position += read;
                    }
                }
            }
            // Only a struct read from the very start of the value, with at least 10 bytes, is
            // inspected; the kind sits at offset 4.
            if (type == PropStruct && delivered == 0 && c->part == 1 && start == 0 && got >= 10) {
                uint16_t kind;
                memcpy(&kind, out + 4, 2);
                if (kind > 4095) {
                    // The structure carries a 4-byte pointer to its own tail; on 64-bit Windows only
                    // the address's low half fits, which readers of this layout accept.
                    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(out + 10));
                    memcpy(out + 6, &address, 4);
                }
            }
        }
        delivered += got;
        // Clamped so room cannot wrap below zero.
        room = got < room ? room - got : 0;
        // At a part's end the cursor either marks the value finished (last part) or moves to the
        // start of the next part.
        if (c->position >= e.length) {
            if (e.part & kPropertyLastPart) {
                c->end = true;
                stop = true;
            } else {
                c->part++;
                c->position = 0;
            }
        }
        if (stop || got == 0 || room == 0) break;
    }
    // room was reduced by one for text, so delivered is at most length - 1 and the terminator
    // stays inside the buffer.
    if (type == PropText) out[delivered] = 0;
    // The bytes delivered are still the whole record; only the return value changes to the fixed
    // part's length.
    if (record && (flags & kReadFixedLength)) return int(recordFixed);
    return int(delivered);
}

bool PropertyStore::MoveData(uint32_t from, uint32_t to, uint32_t n, uint32_t block)
{
    std::vector<char> buf(block);
    uint32_t got = 0;
    // The copy direction is chosen so overlapping source and target ranges copy correctly.
    if (to > from) {
        // Towards the end: copy from the end backwards so no byte is overwritten before it moved.
        uint32_t left = n;
        while (left) {
            const uint32_t k = std::min(left, block);
            left -= k;
            if (!io->Read(uint64_t(from) + left, buf.data(), k, &got) || got != k) {
                lastError = PropErrRead;
                return false;
            }
            if (!io->Write(uint64_t(to) + left, buf.data(), k)) {
                lastError = PropErrWrite;
                return false;
            }
        }
    } else {
        // Towards the start, the copy goes front to back for the same reason.
        for (uint32_t done = 0; done < n;) {
            const uint32_t k = std::min(n - done, block);
            if (!io->Read(uint64_t(from) + done, buf.data(), k, &got) || got != k) {
                lastError = PropErrRead;
                return false;
            }
            if (!io->Write(uint64_t(to) + done, buf.data(), k)) {
                lastError = PropErrWrite;
                return false;
            }
            done += k;
        }
    }
    return true;
}

bool PropertyStore::GrowDirectory()
{
    // Growth adds 20 entries, i.e. 320 bytes: all data behind the directory moves up by that much
    // before the entries are added.
    const uint64_t dirEnd = sizeof(PropertyFileHeader) + directory.size() * sizeof(PropertyDirectoryEntry);
    const uint32_t grow = kPropertyNewEntries * uint32_t(sizeof(PropertyDirectoryEntry));
    // Refused when the directory would end past the file or the file would pass 0xFFFFFFFF bytes.
    if (dirEnd < kGrowBlock || dirEnd > fileLength || uint64_t(fileLength) + grow > kMaxFileLength) {
        lastError = PropErrRefused;
        return false;
    }
    if (!MoveData(uint32_t(dirEnd), uint32_t(dirEnd) + grow, fileLength - uint32_t(dirEnd), kGrowBlock))
        return false;
    for (PropertyDirectoryEntry& e : directory)
        if (e.id && IsDataType(e.type)) e.value += grow;
    directory.resize(directory.size() + kPropertyNewEntries);
    fileLength += grow;
    const uint32_t count = uint32_t(directory.size());
    // The header's count at offset 6 and the whole directory are rewritten, so the file agrees
    // with the moved data.
    if (!io->Write(offsetof(PropertyFileHeader, count), &count, sizeof count) || !WriteDirectory()) {
        lastError = PropErrWrite;
        return false;
    }
    return true;
}

int PropertyStore::NewEntry(uint32_t id, uint16_t type, uint16_t part)
{
    size_t i = 0;
    while (i < directory.size() && directory[i].id) i++;
    if (i == directory.size() && !GrowDirectory()) return -1;
    PropertyDirectoryEntry& e = directory[i];
    e.id = id;
    e.type = type;
    // The new part is flagged last; when it extends a value, the caller clears the flag on the old
    // last part.
    e.part = uint16_t(part | kPropertyLastPart);
    e.length = 0;
    // A new data part starts empty at the current file end, so its first insert appends.
    e.value = IsDataType(type) ? fileLength : 0;
    return int(i);
}

// Puts the bytes into the part at the offset. Data behind that point, of this value or of others, moves
// towards the end first: a write never lands on bytes that belong to anything else.
bool PropertyStore::InsertData(int entry, uint32_t offsetInPart, const void* data, uint32_t n)
{
    // A copy, because the loop below changes other entries.
    const PropertyDirectoryEntry e = directory[entry];
    if (!PartInFile(e)) {
        lastError = PropErrCorrupt;
        return false;
    }
    // An offset beyond the part's length is clamped, so it appends to the part.
    const uint32_t at = e.value + std::min(offsetInPart, e.length);
    if (uint64_t(fileLength) + n > kMaxFileLength) {
        lastError = PropErrWrite;
        return false;
    }
    if (n && at < fileLength) {
        // For example, inserting 5 bytes at 400 in a 500-byte file moves bytes 400–499 to 405–504,
        // and every other data entry at 400 or later gains 5.
        if (!MoveData(at, at + n, fileLength - at, kGrowBlock)) return false;
        for (size_t j = 0; j < directory.size(); j++)
            if (int(j) != entry && directory[j].id && IsDataType(directory[j].type) && directory[j].value >= at)
                directory[j].value += n;
    }
    if (n && !io->Write(at, data, n)) {
        lastError = PropErrWrite;
        return false;
    }
    // The entry's own position stays the same; only its length grows.
    directory[entry].length += n;
    fileLength += n;
    return true;
}

bool PropertyStore::DeletePart(int entry)
{
    const PropertyDirectoryEntry e = directory[entry];
    // Number and empty parts own no bytes, so only their entry is freed.
    if (IsDataType(e.type) && e.length > 0) {
        if (!PartInFile(e)) {
            lastError = PropErrCorrupt;
            return false;
        }
        const uint32_t end = e.value + e.length;
        // The bytes behind the part move down over it in 2048-byte blocks, positions behind it
        // drop by its length, and the file is cut to match.
        if (!MoveData(end, e.value, fileLength - end, kDeleteBlock)) return false;
        for (size_t j = 0; j < directory.size(); j++)
            if (int(j) != entry && directory[j].id && IsDataType(directory[j].type) && directory[j].value >= end)
                directory[j].value -= e.length;
        if (!io->Truncate(fileLength - e.length)) {
            lastError = PropErrWrite;
            return false;
        }
        fileLength -= e.length;
    }
    directory[entry] = PropertyDirectoryEntry();
    if (!WriteDirectory()) {
        lastError = PropErrWrite;
        return false;
    }
    return true;
}

int PropertyStore::Delete(uint32_t id)
{
    lastError = PropOk;
    if (embedded) {
        lastError = PropErrRefused;
        return 0;
    }
    if (id == kPropertyReservedId) {
        lastError = PropErrBadId;
        return 0;
    }
    // An id of 0 counts as success with no change.
    if (id == 0) return 1;
    if (FindPart(id, 0) < 0) {
        lastError = PropErrMissing;
        return 0;
    }
    // Searches again after each removal, because DeletePart frees the entry it was given and
    // shifts data.
    for (int idx; (idx = FindPart(id, 0)) >= 0;)
        if (!DeletePart(idx)) return 0;
    return 1;
}

// Returns the bytes taken (the record total, or 4 for a number), 0 on failure, and -1 on a type
// clash.
int PropertyStore::Write(uint32_t id, uint32_t type, const void* data, int length, int* cursorNo, unsigned flags)
{
    lastError = PropOk;
    if (embedded) {
        lastError = PropErrRefused;
        return 0;
    }
    if (id == 0 || id == kPropertyReservedId) {
        lastError = PropErrBadId;
        return 0;
    }
    if (!IsKnownType(type)) {
        lastError = PropErrBadType;
        return 0;
    }
    // Legacy text stores are refused here with PropErrWrite.
    if (legacy || length < 0 || (!data && length > 0)) {
        lastError = PropErrWrite;
        return 0;
    }
    // What goes into the file: the caller's bytes, or for a record its header, its fixed part and the
    // typed string list that follows the fixed part in the caller's data.
    std::vector<char> recordBytes;
    const char* bytes = static_cast<const char*>(data);
    uint32_t n = uint32_t(length);
    int result = length;
    // length is the fixed part, and the typed string list directly follows it in the caller's
    // memory. For example, fixed 12 and a 30-byte list store header {42, 12} and 50 bytes in all,
    // and return 42.
    if (type == PropRecordList) {
        const char* list = bytes + length;
        const uint32_t listLength = uint32_t(TypedStringListLength(const_cast<char*>(list)));
        PropertyRecordHeader rh = {uint32_t(length) + listLength, uint32_t(length)};
        recordBytes.resize(sizeof rh + rh.total);
        memcpy(recordBytes.data(), &rh, sizeof rh);
        memcpy(recordBytes.data() + sizeof rh, bytes, rh.total);
        bytes = recordBytes.data();
        n = uint32_t(recordBytes.size());
        result = int(rh.total);
    }

    PropertyCursor once;
    PropertyCursor* c = cursorNo ? CursorSlot(cursorNo) : &once;
    // A cursor part of 0 is treated as part 1.
    int idx = FindPart(id, c->part ? c->part : 1);
    if (idx < 0 && c->part != 1) {
        // The cursor names a part this value does not have: start the value afresh rather than make a
        // second part 1.
        c->part = 1;
        c->position = 0;
        idx = FindPart(id, 1);
    }
    int target = -1;
    uint32_t at = 0;
    if (idx >= 0) {
        const PropertyDirectoryEntry e = directory[idx];
        if (e.type != type) {
            lastError = PropErrTypeClash;
            return -1;
        }
        // A number is overwritten in place in its entry.
        if (type == PropNumber) {
            target = idx;
        } else if (cursorNo && c->position > 0) {
            target = idx;
            at = c->position;
        } else if (flags & kWriteAppendPart) {
            const int last = LastPart(id);
            const PropertyDirectoryEntry& l = directory[last];
            if (!PartInFile(l)) {
                lastError = PropErrCorrupt;
                return 0;
            }
            // A last part that ends exactly at the file end simply grows; otherwise a new part
            // numbered one higher starts at the file end.
            if (uint64_t(l.value) + l.length == fileLength) {
                target = last;
                at = l.length;
            } else {
                const uint16_t next = uint16_t(PartNumber(l) + 1);
                if (next > kPropertyPartMask) {
                    lastError = PropErrWrite;
                    return 0;
                }
                target = NewEntry(id, uint16_t(type), next);
                if (target < 0) return 0;
                // The old last part loses its flag; the new part, flagged by NewEntry, takes over.
                directory[last].part &= uint16_t(~kPropertyLastPart);
            }
        } else {
            // A plain write replaces the whole value, so every existing part is deleted first.
            for (int old; (old = FindPart(id, 0)) >= 0;)
                if (!DeletePart(old)) return 0;
        }
    }
    if (target < 0) {
        target = NewEntry(id, uint16_t(type), 1);
        if (target < 0) return 0;
    }
    if (type == PropNumber) {
        uint32_t v = 0;
        // At most 4 bytes are copied, and shorter data leaves the upper bytes zero; for example,
        // length 2 sets only the low two bytes.
        memcpy(&v, bytes, std::min<uint32_t>(n, 4));
        directory[target].value = v;
        directory[target].length = 4;
        result = 4;
    } else {
        if (!InsertData(target, at, bytes, n)) {
            // Entries already shifted in memory by InsertData's move are still written to the
            // file.
            WriteDirectory();
            return 0;
        }
        // The cursor lands right after the inserted bytes; for example, a new part receiving n
        // bytes at 0 leaves the position at n.
        c->position = std::min(at, directory[target].length - n) + n;
    }
    // The cursor follows the part written, so the next write with this cursor continues there.
    c->part = PartNumber(directory[target]);
    c->end = false;
    if (!WriteDirectory()) {
        lastError = PropErrWrite;
        return 0;
    }
    return result;
}

} // namespace knapi
