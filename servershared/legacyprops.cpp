/*
 * Reads the four properties that a line-based text property file can answer, working only through
 * the store's PropertyIo, and copies them into a binary store. ReadLegacyProperty dispatches by id
 * to one reader per property; each reader scans pieces of lines for a section marker, then takes
 * values after case-insensitive keys. A read with a cursor keeps its place in the PropertyCursor
 * fields, so one value or list is handed out over several calls. Results follow
 * PropertyStore::Read: a null buffer asks for the size needed, -1 means the buffer is too small,
 * and s.lastError holds the reason.
 */
#include "legacyprops.h"
#include "typedstrings.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace knapi {

const char kLegacyAdditionalMarker[] = "---|+KOVX+-SMTP_ADDITIONAL|---";
const char kLegacyHeaderMarker[] = "---|+KOVX+-SMTPHEADER|---";
const char kLegacyTrackingMarker[] = "---|+KOVX+-TRACKING|---";

namespace {
// The text that the three section markers share, so a line holding it is taken as the start of
// some section; it ends a header block.
const char kAnyMarker[] = "---|+KOVX+-";
const char kReplyToKey[] = "Additional_TckReplyTo = ";
const char kUserNameKey[] = "USERNAME:";
const char kAdditionalKey[] = "ADDITIONAL:";
const char kCommandKey[] = "COMMAND:";
const char kDateKey[] = "DATE:";

// A line longer than kPiece comes back as several pieces, each starting where the previous one
// ended.
const uint32_t kPiece = 1023;       // lines are read in pieces of at most this many bytes
// Caps every value that ValueAfter returns; the reply-to value is then shortened further to
// kReplyToMax.
const size_t kValueMax = 255;
const size_t kReplyToMax = 199;
// Length limits handed to SetTypedString for string types 1 (user name) and 2 (additional text).
const int kUserNameMax = 150;
const int kAdditionalMax = 400;

// One piece of a line: up to kPiece bytes, ending after the first LF when there is one.
struct Line {
    std::string text;
    int64_t start = 0;
    // File offset just past this piece, where the next ReadLine starts.
    int64_t next = 0;
};

// Reads from pos and keeps bytes up to and including the first LF, or the whole piece when there
// is none. It returns false for a negative pos, a failed read or end of file (got 0), so it never
// yields an empty line.
bool ReadLine(PropertyIo* io, int64_t pos, Line* line)
{
    char buf[kPiece];
    uint32_t got = 0;
    if (pos < 0 || !io->Read(uint64_t(pos), buf, kPiece, &got) || got == 0) return false;
    const char* lf = static_cast<const char*>(memchr(buf, '\n', got));
    const size_t len = lf ? size_t(lf - buf) + 1 : got;
    line->text.assign(buf, len);
    line->start = pos;
    line->next = pos + int64_t(len);
    return true;
}

// Folds ASCII letters only; other bytes must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Position of the key in the line without regard to case, or npos.
size_t FindKey(const std::string& line, const char* key)
{
    const size_t k = strlen(key);
    for (size_t i = 0; i + k <= line.size(); i++) {
        size_t j = 0;
        while (j < k && Lower(line[i + j]) == Lower(key[j])) j++;
        // Any position counts, so a key need not start the line.
        if (j == k) return i;
    }
    return std::string::npos;
}

bool Holds(const std::string& line, const char* key) { return FindKey(line, key) != std::string::npos; }

// The value after a key: blanks skipped, ended by CR or LF, at most kValueMax characters.
std::string ValueAfter(const std::string& line, const char* key)
{
    // Callers first check with Holds, so the key is known to be present here; FindKey never
    // returns npos on this path.
    size_t i = FindKey(line, key) + strlen(key);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    size_t e = i;
    while (e < line.size() && line[e] != '\r' && line[e] != '\n' && e - i < kValueMax) e++;
    return line.substr(i, e - i);
}

// The first line at or after pos that holds the text; false when none does.
bool FindLine(PropertyIo* io, int64_t pos, const char* text, Line* line)
{
    // Each piece is tested separately, so only text that lies within one piece is found.
    while (ReadLine(io, pos, line)) {
        if (Holds(line->text, text)) return true;
        pos = line->next;
    }
    return false;
}

// A failed size query (-1) counts as an empty file.
int64_t FileSize(PropertyStore& s)
{
    const int64_t size = s.io->Size();
    return size < 0 ? 0 : size;
}

// Copies up to n bytes of the file from pos into the buffer and terminates them; the bytes copied.
int ReadRange(PropertyStore& s, int64_t pos, char* buffer, uint32_t n)
{
    uint32_t got = 0;
    if (n && !s.io->Read(uint64_t(pos), buffer, n, &got)) {
        s.lastError = PropErrRead;
        buffer[0] = 0;
        return 0;
    }
    buffer[got] = 0;
    return int(got);
}

// Continues a text value through a cursor: the first call remembers where the value lies.
int ReadThroughCursor(PropertyStore& s, PropertyCursor* c, int64_t start, uint32_t total, char* buffer, int length)
{
    // A negative savedPosition marks a fresh cursor. Only the first call fixes where the value
    // starts and how long it is; later calls reuse these values without scanning again.
    if (c->savedPosition < 0) {
        c->savedPosition = start;
        c->recordTotal = total;
        c->position = 0;
    }
    if (c->position >= c->recordTotal) {
        s.lastError = PropErrNoMoreData;
        return 0;
    }
    if (length <= 0) return 0;
    // One byte is left for the terminator. With a total of 2500 and a length of 1024, the calls
    // give 1023, 1023 and 454 bytes, then PropErrNoMoreData.
    const uint32_t n = std::min<uint32_t>(uint32_t(length) - 1, c->recordTotal - c->position);
    const int got = ReadRange(s, c->savedPosition + c->position, buffer, n);
    c->position += uint32_t(got);
    return got;
}

// Takes the first line holding the reply-to key anywhere after the additional-section marker. The
// value is at most 199 characters and the return value excludes the terminator. No marker returns
// 0 without setting an error code.
int ReadReplyTo(PropertyStore& s, char* buffer, int length)
{
    Line line;
    if (!FindLine(s.io, 0, kLegacyAdditionalMarker, &line)) return 0;
    std::string value;
    if (FindLine(s.io, line.next, kReplyToKey, &line)) value = ValueAfter(line.text, kReplyToKey);
    if (value.size() > kReplyToMax) value.resize(kReplyToMax);
    if (value.empty()) {
        s.lastError = PropErrMissing;
        return 0;
    }
    const int needed = int(value.size()) + 1;
    if (!buffer || length < needed) {
        s.lastError = PropErrTooSmall;
        // A null buffer asks for the size, terminator included; a buffer that is given but too
        // short gets -1.
        return buffer ? -1 : needed;
    }
    memcpy(buffer, value.c_str(), size_t(needed));
    return int(value.size());
}

// The header block is the run of lines right after the header marker, up to a blank line (starting
// with CR or LF), a line holding any marker, or end of file. Its size counts the line endings.
int ReadHeaderBlock(PropertyStore& s, char* buffer, int length, PropertyCursor* c)
{
    int64_t start = 0;
    uint32_t sum = 0;
    // A cursor that has already started reuses the start and size it saved, so the file is not
    // scanned again.
    if (c && c->savedPosition >= 0) {
        start = c->savedPosition;
        sum = c->recordTotal;
    } else {
        Line line;
        if (!FindLine(s.io, 0, kLegacyHeaderMarker, &line)) {
            s.lastError = PropErrMissing;
            return 0;
        }
        start = line.next;
        for (int64_t pos = start; ReadLine(s.io, pos, &line); pos = line.next) {
            if (line.text[0] == '\r' || line.text[0] == '\n' || Holds(line.text, kAnyMarker)) break;
            sum += uint32_t(line.text.size());
        }
        if (sum == 0) {
            s.lastError = PropErrMissing;
            return 0;
        }
    }
    const int needed = int(sum) + 1;
    if (!buffer) {
        s.lastError = PropErrTooSmall;
        return needed;
    }
    // With a cursor, the length is checked per piece, so a short buffer still makes progress.
    if (c) return ReadThroughCursor(s, c, start, sum, buffer, length);
    if (length < needed) {
        s.lastError = PropErrTooSmall;
        return -1;
    }
    return ReadRange(s, start, buffer, sum);
}

int ReadWholeText(PropertyStore& s, char* buffer, int length, PropertyCursor* c)
{
    // Capped so that size + 1 still fits in an int.
    const int64_t size = std::min<int64_t>(FileSize(s), 0x7FFFFFFE);
    if (!buffer) {
        s.lastError = PropErrTooSmall;
        return int(size) + 1;
    }
    if (c) return ReadThroughCursor(s, c, 0, uint32_t(size), buffer, length);
    if (length <= 0) return 0;
    // Without a cursor, the text is cut to length - 1 bytes instead of failing.
    return ReadRange(s, 0, buffer, uint32_t(std::min<int64_t>(length - 1, size)));
}

// None means no further marker, Empty means a marker followed by no key lines, and Record means at
// least one key was read.
enum class Section { None, Empty, Record };

// Parses the next tracking section at or after pos into the record. *after receives where the search
// for the following section starts: the line that ended this record.
Section ParseTracking(PropertyIo* io, int64_t pos, TrackingRecord* rec, int* recordLength, int64_t* after)
{
    Line line;
    if (!FindLine(io, pos, kLegacyTrackingMarker, &line)) {
        *after = -1;
        return Section::None;
    }
    // Zeroed first, so a missing DATE or COMMAND reads as 0 and the string list starts empty.
    memset(rec, 0, sizeof *rec);
    bool any = false;
    for (pos = line.next; ReadLine(io, pos, &line); pos = line.next) {
        // The key lines may come in any order. A line holding several keys counts for the first in
        // this order, and the first line holding none of them ends the record.
        if (Holds(line.text, kUserNameKey))
            SetTypedString(rec->strings, sizeof rec->strings, ValueAfter(line.text, kUserNameKey).c_str(),
                           kUserNameMax, 1);
        else if (Holds(line.text, kAdditionalKey))
            SetTypedString(rec->strings, sizeof rec->strings, ValueAfter(line.text, kAdditionalKey).c_str(),
                           kAdditionalMax, 2);
        else if (Holds(line.text, kCommandKey))
            rec->command = int32_t(strtol(ValueAfter(line.text, kCommandKey).c_str(), nullptr, 10));
        else if (Holds(line.text, kDateKey))
            rec->date = int32_t(strtol(ValueAfter(line.text, kDateKey).c_str(), nullptr, 10));
        else
            break;
        any = true;
    }
    *after = pos;
    *recordLength = kTrackingFixedLength + TypedStringListLength(rec->strings);
    // The length covers the 28-byte fixed part plus only the used part of the string list.
    return any ? Section::Record : Section::Empty;
}

int DeliverRecord(PropertyStore& s, const TrackingRecord& rec, int recordLength, char* buffer, int length)
{
    if (length < recordLength) {
        s.lastError = PropErrTooSmall;
        return -1;
    }
    memcpy(buffer, &rec, size_t(recordLength));
    return recordLength;
}

// A null buffer gets kTrackingLargestRecord. Without a cursor, only the first section is read, and
// an Empty section returns 0 with no error set.
int ReadTracking(PropertyStore& s, char* buffer, int length, PropertyCursor* c)
{
    if (!buffer) {
        s.lastError = PropErrTooSmall;
        return kTrackingLargestRecord;
    }
    TrackingRecord rec;
    int recordLength = 0;
    int64_t after = 0;
    if (!c) {
        const Section got = ParseTracking(s.io, 0, &rec, &recordLength, &after);
        if (got == Section::None) s.lastError = PropErrMissing;
        if (got != Section::Record) return 0;
        return DeliverRecord(s, rec, recordLength, buffer, length);
    }
    // On the first call the markers are counted once, and that count bounds later calls even if
    // the file changes.
    if (c->savedPosition < 0) {
        Line line;
        c->recordTotal = 0;
        for (int64_t pos = 0; FindLine(s.io, pos, kLegacyTrackingMarker, &line); pos = line.next)
            c->recordTotal++;
        c->recordCount = 0;
        c->savedPosition = 0;
    }
    if (c->recordCount >= c->recordTotal) {
        s.lastError = PropErrNoMoreData;
        return 0;
    }
    const Section got = ParseTracking(s.io, c->savedPosition, &rec, &recordLength, &after);
    if (got == Section::None) {
        c->recordCount = c->recordTotal;
        s.lastError = PropErrNoMoreData;
        return 0;
    }
    // A too-short buffer returns -1 before the cursor moves, so the same record can be read again
    // with a larger buffer.
    if (got == Section::Record && length < recordLength) {
        s.lastError = PropErrTooSmall;
        return -1;
    }
    c->savedPosition = after;
    c->recordCount++;
    // An Empty section still uses up one counted marker; the caller sees 0 and reads again.
    if (got == Section::Empty) return 0;
    return DeliverRecord(s, rec, recordLength, buffer, length);
}

} // namespace

// Unknown ids set PropErrMissing. The reply-to property ignores the cursor.
int ReadLegacyProperty(PropertyStore& store, uint32_t id, char* buffer, int length, PropertyCursor* cursor)
{
    switch (id) {
    case kLegacyReplyToId: return ReadReplyTo(store, buffer, length);
    case kLegacyHeaderId: return ReadHeaderBlock(store, buffer, length, cursor);
    case kLegacyWholeTextId: return ReadWholeText(store, buffer, length, cursor);
    case kLegacyTrackingId: return ReadTracking(store, buffer, length, cursor);
    default: store.lastError = PropErrMissing; return 0;
    }
}

bool CopyLegacyProperties(PropertyStore& from, PropertyStore& to)
{
    // The record buffer doubles as a 2028-byte scratch area for the 1024-byte text pieces.
    TrackingRecord buf;
    char* data = reinterpret_cast<char*>(&buf);
    const int n = from.Read(kLegacyReplyToId, data, 1024, nullptr, 0);
    if (n > 0 && to.Write(kLegacyReplyToId, PropText, data, n, nullptr, 0) != n) return false;
    for (uint32_t id : {kLegacyHeaderId, kLegacyWholeTextId}) {
        int readCursor = 0, writeCursor = 0;
        // Each text property is moved piece by piece through separate read and write cursors until
        // the read returns 0 or less.
        for (int got; (got = from.Read(id, data, 1024, &readCursor, 0)) > 0;)
            if (to.Write(id, PropText, data, got, &writeCursor, 0) != got) return false;
    }
    int readCursor = 0, writeCursor = 0;
    for (;;) {
        const int got = from.Read(kLegacyTrackingId, data, sizeof buf, &readCursor, 0);
        // The loop ends on a too-small result or once the source reports any error,
        // PropErrNoMoreData after the last section included.
        if (got < 0 || from.lastError != PropOk) break;
        if (got == 0) continue;   // a section without a record; the cursor has moved on
        if (to.Write(kLegacyTrackingId, PropRecordList, data, kTrackingFixedLength, &writeCursor, 0) != got)
            return false;
    }
    return true;
}

} // namespace knapi
