/*
 * Implements the knp file functions over two kinds of handle: real files, held as a run-time
 * descriptor or a stdio stream, and packed files, held as a read-only property handle on a pack
 * plus a cursor on one of its values. Each exported function first validates the handle by its
 * magic, then branches. Packed handles go to the Virtual helpers, which map positions across the
 * value's parts and read through KNReadProperty. Real handles go straight to the run-time. Every
 * failure records both errno and the Win32 last error, and run-time calls are preceded by
 * ClearCrtError so stale codes are not reported. Name-based functions ask knpis which kind a name
 * is, and refuse to write, rename, remove or copy onto a packed name.
 */
#include "knp.h"
#include "changecount.h"
#include "propfile.h"
#include "sharepaths.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string>
#include <vector>

using knapi::KnpHandle;

namespace knapi {

namespace {

// Open flags that would change a file: write-only, read-write, append, create, truncate.
const int kChangingOpenFlags = 0x30B;
// Largest block ReadVirtualText pulls per raw read; a smaller room asks for less.
const uint32_t kTextBlock = 199;
// Block size for copying a packed file out and for the zero bytes written when a file is extended.
const uint32_t kCopyBlock = 1024;
// Seconds from the FILETIME epoch (1601) to the Unix epoch (1970); a FILETIME counts
// 100-nanosecond ticks, so converted seconds are also multiplied by 10,000,000.
const int64_t kUnixToFileTime = 11644473600LL;

// Sets both error channels at once, so a caller can read either errno or GetLastError after any
// failure in this layer.
void SetFailure(int err, DWORD win32)
{
    errno = err;
    SetLastError(win32);
}

// Win32 codes not listed here all become EINVAL, so distinct system errors can share one errno.
int ErrnoFromWin32(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EINVAL;
    }
}

// Used only when the run-time gave no _doserrno; errno values not listed become
// ERROR_INVALID_PARAMETER.
DWORD Win32FromErrno(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_INVALID_PARAMETER;
    }
}

// Before a run-time call whose failure we report: the run-time leaves stale codes otherwise.
void ClearCrtError()
{
    errno = 0;
    _doserrno = 0;
}

// After a failed run-time call: errno is the run-time's, the Win32 error follows it.
void CrtFailed()
{
    // A run-time call that failed without setting errno is still reported, as EINVAL.
    const int e = errno ? errno : EINVAL;
    // The run-time's own DOS error wins over the mapped one, which keeps the original Win32
    // detail.
    const DWORD os = _doserrno ? DWORD(_doserrno) : Win32FromErrno(e);
    SetFailure(e, os);
}

// After a failed Win32 call: the last error is the system's, errno follows it.
void Win32Failed()
{
    // Reads the last error first, before any other call can overwrite it.
    const DWORD e = GetLastError();
    SetFailure(ErrnoFromWin32(e), e);
}

bool IsHex(char c) { return isxdigit((unsigned char)c) != 0; }

// Returns 0..15 for a digit or a letter A-F in either case, -1 for anything else;
// MapVirtualExtension relies on the -1 to reject a name.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = char(toupper((unsigned char)c));
    return (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// Returns the text after the last backslash, slash or colon; for "C:\dir\a.005" that is "a.005",
// and a name with none of them is returned whole.
const char* LastComponent(const char* name)
{
    const char* last = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    return last;
}

// A real file never has a pack, so the pack pointer alone tells the two kinds apart.
bool IsVirtual(const KnpHandle* h) { return h->pack != nullptr; }
bool IsPropertyView(const KnpHandle* h) { return h->dataId == kPackedPropertyFileId; }

// calloc leaves every field zero, so a new handle has no pack, no stream and flags 0; the
// descriptor is set to -1 explicitly because 0 is a valid descriptor.
KnpHandle* NewHandle()
{
    auto* h = static_cast<KnpHandle*>(calloc(1, sizeof(KnpHandle)));
    if (!h) {
        SetFailure(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->magic = kKnpMagic;
    h->fd = -1;
    return h;
}

// Clears the magic before releasing the memory so the old contents no longer match kKnpMagic in
// KnpCheck.
void FreeHandle(KnpHandle* h)
{
    h->magic = 0;
    free(h);
}

// The real-file functions of the stdio family need the handle's stream.
FILE* StreamOf(KnpHandle* h)
{
    if (!h->stream) SetFailure(EBADF, ERROR_INVALID_HANDLE);
    return h->stream;
}

// --- Packed files ---------------------------------------------------------------------------------

KnpHandle* OpenVirtual(const char* name)
{
    // Each failure before the handle exists reports ENOENT / ERROR_FILE_NOT_FOUND, and the pack is
    // closed on each path that opened it.
    uint32_t dataId = 0, statId = 0;
    if (!MapVirtualExtension(name, &dataId, &statId)) {
        SetFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    PropertyHandle* pack = KNOpenProperty(name, kPropOpenRead);
    if (!pack) {
        SetFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // A property view has its existence recorded under the length id rather than under its data
    // id, so that id's first part is the one looked for.
    const uint32_t present = dataId == kPackedPropertyFileId ? kPackFileLengthId : dataId;
    if (pack->store.FindPart(present, 1) < 0) {
        KNCloseProperty(pack, 0);
        SetFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    KnpHandle* h = NewHandle();
    if (!h) {
        KNCloseProperty(pack, 0);
        return nullptr;
    }
    h->pack = pack;
    h->dataId = dataId;
    h->statId = statId;
    // The cursor number is kept in the handle; CursorOf turns it back into the store's cursor for
    // each read or seek.
    h->cursor = pack->store.NewCursor();
    if (dataId == kPackedPropertyFileId) {
        // The stored length is the pack's word; the view never reaches past the embedded file, so the
        // neighbouring entries of the pack stay out of it.
        uint32_t length = 0;
        // A short or failed read of the length leaves the view empty rather than failing the open.
        if (KNReadProperty(pack, kPackFileLengthId, &length, sizeof length, nullptr, 0) != int(sizeof length))
            length = 0;
        h->cachedLength = std::min(length, pack->store.fileLength);
    }
    return h;
}

// Resolves the handle's cursor number to the store's cursor; the store owns it, and it is not kept
// across calls.
PropertyCursor* CursorOf(KnpHandle* h) { return h->pack->store.CursorSlot(&h->cursor); }

// A property view's length is the clamped length cached at open; any other value's length comes
// from the store.
int64_t VirtualTotal(KnpHandle* h)
{
    return IsPropertyView(h) ? int64_t(h->cachedLength) : int64_t(h->pack->store.ValueLength(h->dataId));
}

// For a multi-part value the cursor holds a part number and an offset inside that part, so the
// absolute position is the sum of the earlier parts' lengths plus that offset.
int64_t VirtualTell(KnpHandle* h)
{
    PropertyCursor* c = CursorOf(h);
    if (IsPropertyView(h)) return c->position;
    const PropertyStore& s = h->pack->store;
    int64_t before = 0;
    // A missing part ends the sum early, counting only the parts that exist.
    for (uint16_t p = 1; p < c->part; p++) {
        const int idx = s.FindPart(h->dataId, p);
        if (idx < 0) break;
        before += s.directory[idx].length;
    }
    return before + c->position;
}

// Returns the new absolute position, or -1 for a negative target; a target past the end is clamped
// to the total length, never an error.
long VirtualSeek(KnpHandle* h, long offset, int origin)
{
    const int64_t current = VirtualTell(h);
    // A zero move from the current position is a pure tell and leaves the cursor and the
    // end-of-file state untouched.
    if (origin == SEEK_CUR && offset == 0) return long(current);
    const int64_t total = VirtualTotal(h);
    int64_t pos = offset;
    if (origin == SEEK_CUR) pos += current;
    else if (origin == SEEK_END) pos += total;
    if (pos < 0) {
        SetFailure(EINVAL, ERROR_NEGATIVE_SEEK);
        return -1;
    }
    pos = std::min(pos, total);
    PropertyCursor* c = CursorOf(h);
    // The cursor's end flag is cleared along with the store's error, so a read after any real seek
    // starts afresh.
    c->end = false;
    // As with a stream, a seek clears the end-of-file state.
    h->pack->store.lastError = PropOk;
    if (IsPropertyView(h)) {
        c->position = uint32_t(pos);
    } else {
        // The part that holds the position. A position at the end of a part that has a successor
        // belongs to the start of the successor, so that the next read does not stop at the seam.
        const PropertyStore& s = h->pack->store;
        int64_t before = 0;
        // Example with parts of 100 and 50 bytes: position 100 fails the first part's test (100 >
        // 100 is false) and is not its last, so it becomes part 2 offset 0; position 150 is not
        // inside part 2 but part 2 is last, so it becomes part 2 offset 50.
        for (uint16_t p = 1; p <= kPropertyPartMask; p++) {
            const int idx = s.FindPart(h->dataId, p);
            if (idx < 0) break;
            const PropertyDirectoryEntry& e = s.directory[idx];
            // A part counts as the last when it carries the last-part flag or when no next part
            // exists.
            const bool last = (e.part & kPropertyLastPart) != 0 || s.FindPart(h->dataId, uint16_t(p + 1)) < 0;
            if (before + e.length > pos || last) {
                c->part = p;
                c->position = uint32_t(pos - before);
                break;
            }
            before += e.length;
        }
    }
    // The handle's position mirrors the cursor's absolute position.
    h->position = pos;
    return long(pos);
}

// The entry's ".0tx" as it lies in the pack, with every directory entry of the pack's own ids zeroed.
int ReadPropertyView(KnpHandle* h, void* buffer, uint32_t count)
{
    // The view reads the pack's bytes directly by position, with no property lookup, so its
    // position is a plain file offset.
    PropertyHandle* pack = h->pack;
    PropertyCursor* c = CursorOf(h);
    pack->store.lastError = PropOk;
    const uint32_t pos = c->position;
    // At or past the cached length the read returns 0 and sets no-more-data, which knpfeof reports
    // as end of file.
    if (pos >= h->cachedLength) {
        pack->store.lastError = PropErrNoMoreData;
        return 0;
    }
    // The request is cut to what remains of the view, so bytes after the embedded file are never
    // returned.
    const uint32_t n = std::min<uint32_t>(count, h->cachedLength - pos);
    uint32_t got = 0;
    if (!pack->io.Read(pos, buffer, n, &got)) {
        pack->store.lastError = PropErrRead;
        return -1;
    }
    // Each directory entry sits at the header size plus its index times the entry size; the
    // overlap of that span with the bytes just read is zeroed.
    const uint64_t from = pos, to = uint64_t(pos) + got;
    const std::vector<PropertyDirectoryEntry>& dir = pack->store.directory;
    for (size_t i = 0; i < dir.size(); i++) {
        // Only entries whose id lies within the pack's own range are hidden; all other entries
        // pass through unchanged.
        if (dir[i].id < kPackInternalFirst || dir[i].id > kPackInternalLast) continue;
        const uint64_t start = sizeof(PropertyFileHeader) + uint64_t(i) * sizeof(PropertyDirectoryEntry);
        const uint64_t end = start + sizeof(PropertyDirectoryEntry);
        const uint64_t a = std::max(start, from), b = std::min(end, to);
        // Example: if the read covered offsets 0 to 100 and an entry spans 90 to 110, bytes 90 to
        // 99 of the buffer are zeroed.
        if (a < b) memset(static_cast<char*>(buffer) + (a - from), 0, size_t(b - a));
    }
    // The position advances by the bytes actually read, which can be fewer than asked.
    c->position = pos + got;
    h->position = c->position;
    return int(got);
}

// Bytes straight from the packed value, through the handle's cursor.
int ReadVirtualRaw(KnpHandle* h, void* buffer, unsigned int count)
{
    // The count is capped so it fits the int that KNReadProperty takes and the int this returns.
    if (count > INT_MAX) count = INT_MAX;
    if (count == 0) return 0;
    if (IsPropertyView(h)) return ReadPropertyView(h, buffer, count);
    PropertyHandle* pack = h->pack;
    const int first = pack->store.FindPart(h->dataId, 1);
    int got;
    if (first >= 0 && pack->store.directory[first].type == PropText) {
        // A text value keeps a byte of the caller's room for its terminator; the file's bytes must not
        // lose one, so the read goes through a buffer one byte larger.
        std::vector<char> tmp(size_t(count) + 1);
        // Example: a request of 10 passes a buffer of 11, so a read that fills 10 bytes and the
        // terminator still delivers all 10 to the caller.
        got = KNReadProperty(pack, h->dataId, tmp.data(), int(tmp.size()), &h->cursor, 0);
        if (got > 0) memcpy(buffer, tmp.data(), std::min<size_t>(size_t(got), count));
    } else {
        got = KNReadProperty(pack, h->dataId, buffer, int(count), &h->cursor, 0);
    }
    // The position is recomputed from the cursor, since the read may have crossed into a later
    // part.
    h->position = VirtualTell(h);
    return got < 0 ? -1 : got;
}

// Text from a packed file: blocks of at most 199 bytes from the current position; in text mode every
// CR is dropped, in line mode the text ends after the first LF. The position then lies just behind the
// last byte taken.
int ReadVirtualText(KnpHandle* h, char* out, uint32_t room, bool line)
{
    // The start position is kept so that any read-ahead past the last byte taken can be returned
    // with a seek.
    const bool text = (h->flags & kKnpTextMode) != 0;
    const int64_t start = VirtualTell(h);
    int64_t read = 0, behindTaken = 0;
    uint32_t delivered = 0;
    bool done = false;
    while (!done && delivered < room) {
        char block[kTextBlock];
        // Never asks for more than still fits, so the raw read cannot deliver bytes that are then
        // dropped for lack of room.
        const uint32_t want = std::min<uint32_t>(kTextBlock, room - delivered);
        const int n = ReadVirtualRaw(h, block, want);
        if (n <= 0) break;
        for (int i = 0; i < n; i++) {
            // A dropped CR is not counted as taken, so behindTaken stops short of it when it was
            // the last byte read.
            if (text && block[i] == '\r') continue;
            // Room can fill inside a block only when CRs were skipped earlier; the bytes left in
            // the block are returned by the seek below.
            if (delivered == room) {
                done = true;
                break;
            }
            out[delivered++] = block[i];
            // behindTaken counts raw bytes from the start up to and including this one, CRs before
            // it included.
            behindTaken = read + i + 1;
            if (line && block[i] == '\n') {
                done = true;
                break;
            }
        }
        read += n;
    }
    // Example in line mode with room 10: a block "ab\ncdefghi" reads 10 bytes but takes 3, so the
    // position is set back to start plus 3 and "cd..." stays for the next read.
    if (read != behindTaken) VirtualSeek(h, long(start + behindTaken), SEEK_SET);
    return int(delivered);
}

// Fills a _stat from the packed 36-byte stat record stored under the handle's stat id; returns 0,
// or -1 with ENOENT.
int VirtualFstat(KnpHandle* h, struct _stat* st)
{
    PropertyHandle* pack = h->pack;
    PackedStatRecord record;
    // A cursor of its own for this one read, so that a longer record is read no further than 36
    // bytes and the file's cursor stays where it is.
    // The pack's last error belongs to the file's reads (end of file), not to this one.
    const int lastError = pack->store.lastError;
    int cursor = 0;
    pack->store.CursorSlot(&cursor);
    const int got = KNReadProperty(pack, h->statId, &record, sizeof record, &cursor, 0);
    pack->store.CursorSlot(&cursor)->free = true;
    pack->store.lastError = lastError;
    // Anything but a full 36-byte record counts as no stat at all.
    if (got != int(sizeof record)) {
        SetFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        return -1;
    }
    memset(st, 0, sizeof *st);
    st->st_dev = record.device;
    st->st_ino = record.inode;
    st->st_mode = record.mode;
    // Link count, user and group are stored as 16-bit values and narrowed to the short fields of
    // _stat.
    st->st_nlink = short(record.links);
    st->st_uid = short(record.userId);
    st->st_gid = short(record.groupId);
    st->st_rdev = record.rawDevice;
    // A property view reports its clamped view length, not the size in the record, so the size
    // matches what reads can deliver.
    st->st_size = _off_t(IsPropertyView(h) ? h->cachedLength : record.size);
    st->st_atime = record.accessTime;
    st->st_mtime = record.modifyTime;
    st->st_ctime = record.changeTime;
    return 0;
}

// Converts Unix seconds to a FILETIME; zero means no time is recorded, so the result is false and
// the caller leaves that time alone.
bool ToFileTime(uint32_t seconds, FILETIME* ft)
{
    if (seconds == 0) return false;
    // Example: 1 second gives (1 + 11644473600) × 10,000,000 = 116444736010000000 ticks, split
    // into low and high 32-bit halves.
    const uint64_t v = (uint64_t(seconds) + uint64_t(kUnixToFileTime)) * 10000000ULL;
    ft->dwLowDateTime = DWORD(v);
    ft->dwHighDateTime = DWORD(v >> 32);
    return true;
}

// Copies a packed file into a real one and stamps it with the packed stat times; returns 1, or 0
// with the error set by the failing step.
int CopyFromVirtual(const char* source, const char* target)
{
    KnpHandle* in = knpsopen(source, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!in) return 0;
    ClearCrtError();
    // The target is created or truncated and others are kept from writing to it while the copy
    // runs.
    const int out = _sopen(target, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (out < 0) {
        CrtFailed();
        knpclose(in);
        return 0;
    }
    bool ok = true;
    char block[kCopyBlock];
    for (;;) {
        const int n = knpread(in, block, sizeof block);
        if (n < 0) {
            ok = false;
            break;
        }
        ClearCrtError();
        if (n > 0 && _write(out, block, unsigned(n)) != n) {
            // A target that lacks bytes is no copy; saying so beats handing out a short file as done.
            CrtFailed();
            ok = false;
            break;
        }
        // A block shorter than 1024 bytes means the packed value is exhausted; a read of exactly
        // 1024 at the end leads to one more read that returns 0.
        if (n < int(sizeof block)) break;
    }
    struct _stat st;
    // Times are applied only after a complete copy, and a failed stat or stamp does not fail the
    // copy.
    if (ok && knpfstat(in, &st) == 0) {
        FILETIME created, accessed, written;
        const bool c = ToFileTime(uint32_t(st.st_ctime), &created);
        const bool a = ToFileTime(uint32_t(st.st_atime), &accessed);
        const bool w = ToFileTime(uint32_t(st.st_mtime), &written);
        // SetFileTime receives null for each time the record left at zero, which leaves that time
        // as the system set it.
        if (c || a || w)
            SetFileTime(HANDLE(_get_osfhandle(out)), c ? &created : nullptr, a ? &accessed : nullptr,
                        w ? &written : nullptr);
    }
    _close(out);
    knpclose(in);
    return ok ? 1 : 0;
}

// The real file's descriptor, or that of its stream.
int DescriptorOf(KnpHandle* h) { return h->stream ? _fileno(h->stream) : h->fd; }

} // namespace

// Rejects null, memory that cannot be read for the handle's size, and any block whose magic does
// not match; each rejection reports EBADF.
KnpHandle* KnpCheck(KnpHandle* h)
{
    // IsBadReadPtr is checked before the magic so that an unreadable pointer is not dereferenced
    // by the comparison.
    if (!h || IsBadReadPtr(h, sizeof *h) || h->magic != kKnpMagic) {
        SetFailure(EBADF, ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return h;
}

// Only the part after the last path separator is examined, and the extension must be exactly three
// characters.
bool MapVirtualExtension(const char* name, uint32_t* dataId, uint32_t* statId)
{
    if (!name) return false;
    const char* file = LastComponent(name);
    const char* dot = strrchr(file, '.');
    if (!dot || strlen(dot + 1) != 3) return false;
    const char* x = dot + 1;
    // Example: in "a.005" n is 5, giving data 704 and stat 1004; in "Oa.005" the same extension
    // gives 1904 and 2204.
    const bool second = file[0] == 'O';
    auto is = [x](const char* ext) { return _stricmp(x, ext) == 0; };
    if (isdigit((unsigned char)x[0]) && isdigit((unsigned char)x[1]) && isdigit((unsigned char)x[2])) {
        const int n = (x[0] - '0') * 100 + (x[1] - '0') * 10 + (x[2] - '0');
        // Three digits allow 000 to 999, but only 1 to 255 map; "000" and "256" name no packed
        // file.
        if (n < 1 || n > 255) return false;
        *dataId = uint32_t(second ? 1899 + n : 699 + n);
        *statId = uint32_t(second ? 2199 + n : 999 + n);
        return true;
    }
    if (x[0] == '$') {
        // "$00" is a fixed pair and is matched before the hex rule, which would have given 1299.
        if (x[1] == '0' && x[2] == '0') {
            *dataId = 1256;
            *statId = 1257;
            return true;
        }
        // Example: "$1F" gives 1 × 16 + 15 = 31, so data 1330 and stat 1630; a non-hex character
        // rejects the name.
        const int hi = HexValue(x[1]), lo = HexValue(x[2]);
        if (hi < 0 || lo < 0) return false;
        *dataId = uint32_t(1299 + hi * 16 + lo);
        *statId = uint32_t(1599 + hi * 16 + lo);
        return true;
    }
    if (is("0tx")) {
        *dataId = kPackedPropertyFileId;
        *statId = 674;
        return true;
    }
    if (is("0tn")) {
        *dataId = 675;
        *statId = 676;
        return true;
    }
    if (is("deb")) {
        *dataId = 677;
        *statId = 678;
        return true;
    }
    return false;
}

// Returns the new position or -1; the run-time error is converted only on failure.
int64_t SeekFile64(int fd, int64_t offset, int origin)
{
    // SEEK_CUR and SEEK_END pass through; any other origin, invalid ones included, counts from the
    // start.
    const int how = origin == SEEK_CUR ? SEEK_CUR : origin == SEEK_END ? SEEK_END : SEEK_SET;
    ClearCrtError();
    const int64_t r = _lseeki64(fd, offset, how);
    if (r < 0) CrtFailed();
    return r < 0 ? -1 : r;
}

int64_t TellFile64(int fd) { return SeekFile64(fd, 0, SEEK_CUR); }

// The current position is saved first and restored at the end, whatever the outcome; a negative
// length or an unreadable position fails before anything changes.
int SetFileLength64(int fd, int64_t length)
{
    const int64_t here = TellFile64(fd);
    if (here < 0 || length < 0) return -1;
    const int64_t end = SeekFile64(fd, 0, SEEK_END);
    int r = end < 0 ? -1 : 0;
    // Shrinking uses _chsize_s; an equal length takes the other branch and writes nothing.
    if (r == 0 && length < end) {
        ClearCrtError();
        if (_chsize_s(fd, length) != 0) {
            CrtFailed();
            r = -1;
        }
    } else if (r == 0) {
        // Growing writes zeros at the end, reached by the seek above. Example: from 100 to 2500
        // bytes writes 1024, 1024 and then 452 bytes.
        static const char zeros[kCopyBlock] = {};
        for (int64_t left = length - end; left > 0 && r == 0;) {
            const unsigned n = unsigned(std::min<int64_t>(left, kCopyBlock));
            ClearCrtError();
            if (_write(fd, zeros, n) != int(n)) {
                CrtFailed();
                r = -1;
            }
            left -= n;
        }
    }
    // The restore's result is ignored; r reports only the resize.
    SeekFile64(fd, here, SEEK_SET);
    return r;
}

// Same copy as knpfilecopy, for callers inside the namespace.
int KnpCopyFile(const char* source, const char* target) { return knpfilecopy(source, target, 0); }

} // namespace knapi

using knapi::KnpCheck;

extern "C" {

// Returns 1 only when the last path component is one character, '[', a digit or uppercase A-F,
// then sixteen hex digits of either case, followed by the end or a dot.
int __cdecl knpis(const char* name)
{
    if (!name) return 0;
    const char* last = knapi::LastComponent(name);
    // c '[' L H{16} and then the end or a '.'
    if (!last[0] || last[1] != '[') return 0;
    const char* d = last + 2;
    // The first digit after '[' takes only uppercase letters; the sixteen after it accept both
    // cases through IsHex.
    if (!((*d >= '0' && *d <= '9') || (*d >= 'A' && *d <= 'F'))) return 0;
    for (int i = 1; i <= 16; ++i)
        if (!knapi::IsHex(d[i])) return 0;
    // d[17] is read only after all seventeen earlier characters were checked non-zero, so the scan
    // never passes the terminator.
    char after = d[17];
    return after == 0 || after == '.';
}

// Returns a new handle on the file, or null with both errors set; packed names open read-only and
// real names open a run-time descriptor.
KnpHandle* __cdecl knpsopen(const char* name, int oflag, int shflag, int pmode)
{
    if (!name) {
        knapi::SetFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (knpis(name)) {
        // Any write, append, create or truncate flag on a packed name is refused before the pack
        // is touched.
        if (oflag & knapi::kChangingOpenFlags) {
            knapi::SetFailure(EACCES, ERROR_ACCESS_DENIED);
            return nullptr;
        }
        return knapi::OpenVirtual(name);
    }
    knapi::ClearCrtError();
    // Only opens that could change the file are passed to NoteLocalChange, and that happens before
    // the open is attempted.
    if (oflag & knapi::kChangingOpenFlags) knapi::NoteLocalChange();
    // An entry's own files are opened by their exact name (sharepaths.h).
    int fd = sharepaths::OpenNamedDescriptor(name, oflag, shflag, pmode);
    if (fd == -1) {
        knapi::CrtFailed();
        return nullptr;
    }
    KnpHandle* h = knapi::NewHandle();
    if (!h) {
        _close(fd);
        knapi::SetFailure(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A real file opened here has a descriptor but no stream; the stdio-style functions need
    // knpfdopen first.
    h->fd = fd;
    return h;
}

// Opens with others denied both reading and writing, and read-write permission should the file be
// created.
KnpHandle* __cdecl knpopen(const char* name, int oflag)
{
    return knpsopen(name, oflag, _SH_DENYRW, _S_IREAD | _S_IWRITE);
}

// Opens in stdio style; the third argument is ignored.
KnpHandle* __cdecl knpfsopen(const char* name, const char* mode, int)
{
    if (!name || !mode) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (knpis(name)) {
        // Any of 'w', 'a' or '+' in the mode would change the file, so a packed name refuses it.
        if (strpbrk(mode, "wa+")) {
            knapi::SetFailure(EACCES, ERROR_ACCESS_DENIED);
            return nullptr;
        }
        KnpHandle* h = knapi::OpenVirtual(name);
        // Text mode only changes how the stdio-style reads of a packed file treat CR; raw knpread
        // is unaffected.
        if (h && strpbrk(mode, "tT")) h->flags |= knapi::kKnpTextMode;
        return h;
    }
    knapi::ClearCrtError();
    FILE* f = fopen(name, mode);
    if (!f) {
        knapi::CrtFailed();
        return nullptr;
    }
    KnpHandle* h = knapi::NewHandle();
    if (!h) {
        fclose(f);
        return nullptr;
    }
    // The descriptor stays -1; DescriptorOf recovers it from the stream when needed.
    h->stream = f;
    return h;
}

// Returns bytes read, 0 at end, or -1; the stream path returns fread's count and reports no error
// of its own.
int __cdecl knpread(KnpHandle* h, void* buffer, unsigned int count)
{
    if (!KnpCheck(h)) return -1;
    if (knapi::IsVirtual(h)) return knapi::ReadVirtualRaw(h, buffer, count);
    // When a stream exists it takes precedence over the descriptor, so buffered data stays
    // consistent.
    if (h->stream) return (int)fread(buffer, 1, count, h->stream);
    knapi::ClearCrtError();
    const int r = _read(h->fd, buffer, count);
    if (r < 0) knapi::CrtFailed();
    return r;
}

// Packed handles are read-only, so a write reports EBADF.
int __cdecl knpwrite(KnpHandle* h, const void* buffer, unsigned int count)
{
    if (!KnpCheck(h)) return -1;
    if (knapi::IsVirtual(h)) {
        knapi::SetFailure(EBADF, ERROR_INVALID_HANDLE);
        return -1;
    }
    if (h->stream) return (int)fwrite(buffer, 1, count, h->stream);
    knapi::ClearCrtError();
    const int r = _write(h->fd, buffer, count);
    if (r < 0) knapi::CrtFailed();
    return r;
}

// Resizes a real file to size bytes; packed handles refuse with EBADF.
int __cdecl knpchsize(KnpHandle* h, long size)
{
    if (!KnpCheck(h)) return -1;
    if (knapi::IsVirtual(h)) {
        knapi::SetFailure(EBADF, ERROR_INVALID_HANDLE);
        return -1;
    }
    // Flushed first so buffered writes reach the file before its length changes under them.
    if (h->stream) fflush(h->stream);
    knapi::ClearCrtError();
    const int r = _chsize(knapi::DescriptorOf(h), size);
    if (r != 0) knapi::CrtFailed();
    return r;
}

// Returns the new position or -1; on a stream the position comes from ftell after a successful
// fseek.
long __cdecl knpseek(KnpHandle* h, long offset, int origin)
{
    if (!KnpCheck(h)) return -1;
    if (knapi::IsVirtual(h)) return knapi::VirtualSeek(h, offset, origin);
    // A failed fseek leaves errno and the last error as the run-time set them.
    if (h->stream) return fseek(h->stream, offset, origin) == 0 ? ftell(h->stream) : -1;
    knapi::ClearCrtError();
    const long r = _lseek(h->fd, offset, origin);
    if (r < 0) knapi::CrtFailed();
    return r;
}

// The 64-bit seek; real descriptors go through SeekFile64, which treats unknown origins as
// SEEK_SET.
int64_t __cdecl knpseeki64(KnpHandle* h, int64_t offset, int origin)
{
    if (!KnpCheck(h)) return -1;
    // Packed files go through the long seek, so only the low 32 bits of the offset count, taken as
    // signed; 4294967301 becomes 5.
    if (knapi::IsVirtual(h)) return int64_t(knapi::VirtualSeek(h, long(int32_t(uint32_t(offset))), origin));
    if (h->stream) return _fseeki64(h->stream, offset, origin) == 0 ? _ftelli64(h->stream) : -1;
    return knapi::SeekFile64(h->fd, offset, origin);
}

// Measures by seeking to the end and back, for all three handle kinds; returns -1 when the current
// position cannot be read.
int64_t __cdecl knpfilelengthi64(KnpHandle* h)
{
    int64_t here = knpseeki64(h, 0, SEEK_CUR);
    if (here < 0) return -1;
    int64_t end = knpseeki64(h, 0, SEEK_END);
    // Restores the original position; a failing end seek still triggers the restore, and -1 is
    // returned.
    knpseeki64(h, here, SEEK_SET);
    return end;
}

// Narrowed to long, so lengths beyond its range do not survive.
long __cdecl knpfilelength(KnpHandle* h)
{
    return (long)knpfilelengthi64(h);
}

// Mirrors fgets: null at end or on error, otherwise the buffer holding a line of at most size - 1
// bytes plus a terminator.
char* __cdecl knpfgets(char* buffer, int size, KnpHandle* h)
{
    if (!KnpCheck(h)) return nullptr;
    if (!knapi::IsVirtual(h)) {
        // A real file needs a stream; one opened by descriptor alone fails here with EBADF.
        FILE* f = knapi::StreamOf(h);
        return f ? fgets(buffer, size, f) : nullptr;
    }
    if (size <= 0 || !buffer) return nullptr;
    // Room for only the terminator yields an empty string without reading, as fgets does.
    if (size == 1) {
        buffer[0] = 0;
        return buffer;
    }
    // The property view is not served line by line.
    if (knapi::IsPropertyView(h)) return nullptr;
    // One byte of size stays for the terminator written below.
    const int n = knapi::ReadVirtualText(h, buffer, uint32_t(size - 1), true);
    if (n <= 0) return nullptr;
    buffer[n] = 0;
    return buffer;
}

// Returns the next byte as 0..255, or EOF at end or on error.
int __cdecl knpfgetc(KnpHandle* h)
{
    if (!KnpCheck(h)) return EOF;
    if (!knapi::IsVirtual(h)) {
        FILE* f = knapi::StreamOf(h);
        return f ? fgetc(f) : EOF;
    }
    char c;
    // In text mode a CR is skipped and the byte after it comes back instead.
    const int n = (h->flags & knapi::kKnpTextMode) ? knapi::ReadVirtualText(h, &c, 1, false)
                                                   : knapi::ReadVirtualRaw(h, &c, 1);
    // The cast keeps bytes of 128 and above from looking like EOF.
    return n == 1 ? (unsigned char)c : EOF;
}

size_t __cdecl knpfread(void* buffer, size_t size, size_t count, KnpHandle* h)
{
    if (!KnpCheck(h)) return 0;
    if (!knapi::IsVirtual(h)) {
        FILE* f = knapi::StreamOf(h);
        return f ? fread(buffer, size, count, f) : 0;
    }
    if (size == 0 || count == 0 || !buffer) return 0;
    // Whole items only, as fread counts them; a request larger than memory can hold is not one.
    if (count > SIZE_MAX / size) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The check above guarantees this product cannot wrap.
    const size_t total = size * count;
    const bool text = (h->flags & knapi::kKnpTextMode) != 0;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < total) {
        // Each pass asks for at most INT_MAX bytes, the most one raw read can return.
        const uint32_t want = uint32_t(std::min<size_t>(total - got, INT_MAX));
        const int n = text ? knapi::ReadVirtualText(h, out + got, want, false)
                           : knapi::ReadVirtualRaw(h, out + got, want);
        if (n <= 0) break;
        got += size_t(n);
        // A short pass means the value ended, so no further read is tried.
        if (uint32_t(n) < want) break;
    }
    // Only whole items are counted. Example: size 4, count 3 and 10 bytes left give got 10 and a
    // return of 2; the two extra bytes are in the buffer and the position is past them.
    return got / size;
}

// Packed handles refuse with EBADF; a real handle needs a stream.
size_t __cdecl knpfwrite(const void* buffer, size_t size, size_t count, KnpHandle* h)
{
    if (!KnpCheck(h)) return 0;
    if (knapi::IsVirtual(h)) {
        knapi::SetFailure(EBADF, ERROR_INVALID_HANDLE);
        return 0;
    }
    FILE* f = knapi::StreamOf(h);
    return f ? fwrite(buffer, size, count, f) : 0;
}

// Returns 0 or -1 like fseek, discarding the position VirtualSeek returns.
int __cdecl knpfseek(KnpHandle* h, long offset, int origin)
{
    if (!KnpCheck(h)) return -1;
    if (knapi::IsVirtual(h)) return knapi::VirtualSeek(h, offset, origin) < 0 ? -1 : 0;
    FILE* f = knapi::StreamOf(h);
    return f ? fseek(f, offset, origin) : -1;
}

long __cdecl knpftell(KnpHandle* h)
{
    if (!KnpCheck(h)) return -1;
    // A zero move from the current position only reports the position and leaves the end-of-file
    // state alone.
    if (knapi::IsVirtual(h)) return knapi::VirtualSeek(h, 0, SEEK_CUR);
    FILE* f = knapi::StreamOf(h);
    return f ? ftell(f) : -1;
}

// Returns the same handle, now usable by the stdio-style functions, or null on failure.
KnpHandle* __cdecl knpfdopen(KnpHandle* h, const char* mode)
{
    if (!KnpCheck(h)) return nullptr;
    if (!mode) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (knapi::IsVirtual(h)) {
        // A packed handle gains text mode from the mode string, but the flag is only ever set,
        // never cleared.
        if (strpbrk(mode, "tT")) h->flags |= knapi::kKnpTextMode;
        // The packed file is rewound to its start.
        knapi::VirtualSeek(h, 0, SEEK_SET);
        return h;
    }
    // A handle that already has a stream is returned as it is, without checking the mode.
    if (h->stream) return h;
    knapi::ClearCrtError();
    // The stream takes over the descriptor; both stay in the handle, and later calls prefer the
    // stream.
    FILE* f = _fdopen(h->fd, mode);
    if (!f) {
        knapi::CrtFailed();
        return nullptr;
    }
    // From here knpclose closes through fclose, which also closes the descriptor under the stream.
    h->stream = f;
    return h;
}

// The handle itself serves as the file number; only the check is applied.
KnpHandle* __cdecl knpfileno(KnpHandle* h)
{
    return KnpCheck(h);
}

// Returns 0 or -1; the handle is freed in both cases and must not be used afterwards.
int __cdecl knpclose(KnpHandle* h)
{
    if (!KnpCheck(h)) return -1;
    int r;
    if (knapi::IsVirtual(h)) {
        // KNCloseProperty reports success as non-zero.
        r = KNCloseProperty(h->pack, 0) ? 0 : -1;
    } else {
        r = h->stream ? fclose(h->stream) : _close(h->fd);
        if (r != 0) r = -1;
    }
    knapi::FreeHandle(h);
    return r;
}

int __cdecl knpfclose(KnpHandle* h)
{
    return knpclose(h);
}

// An invalid handle reads as at end, so loops over knpfeof stop on it.
int __cdecl knpfeof(KnpHandle* h)
{
    if (!KnpCheck(h)) return 1;
    if (knapi::IsVirtual(h)) {
        // Both a missing value and a read past the end count as end of file; the seeks clear this
        // state.
        const int e = h->pack->store.lastError;
        return (e == knapi::PropErrMissing || e == knapi::PropErrNoMoreData) ? 1 : 0;
    }
    if (h->stream) return feof(h->stream) ? 1 : 0;
    // _eof returns 1 at end, 0 before it and -1 on error; only 1 counts.
    return _eof(h->fd) == 1 ? 1 : 0;
}

// Returns 0 or -1; packed files report their stored stat record.
int __cdecl knpfstat(KnpHandle* h, struct _stat* st)
{
    if (!KnpCheck(h)) return -1;
    if (!st) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (knapi::IsVirtual(h)) return knapi::VirtualFstat(h, st);
    // Flushed so the reported size includes bytes still in the stream's buffer.
    if (h->stream) fflush(h->stream);
    knapi::ClearCrtError();
    const int r = _fstat(knapi::DescriptorOf(h), st);
    if (r != 0) knapi::CrtFailed();
    return r;
}

// Opens the name read-only with no sharing limits, stats it and closes it, so packed and real
// names work alike.
int __cdecl knpstat(const char* name, struct _stat* st)
{
    KnpHandle* h = knpsopen(name, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!h) return -1;
    const int r = knpfstat(h, st);
    // Both errors are saved before the close, which may overwrite them, and restored only when the
    // stat failed.
    const DWORD e = GetLastError();
    const int err = errno;
    knpclose(h);
    if (r != 0) knapi::SetFailure(err, e);
    return r;
}

// Returns 1 or 0; a packed name exists when its value can be opened.
int __cdecl knpexist(const char* name)
{
    if (!name) return 0;
    if (knpis(name)) {
        KnpHandle* h = knapi::OpenVirtual(name);
        if (!h) return 0;
        knpclose(h);
        return 1;
    }
    knapi::ClearCrtError();
    // Mode 0 asks only whether the file exists.
    if (sharepaths::AccessNamedFile(name, 0) == 0) return 1;
    knapi::CrtFailed();
    return 0;
}

// Returns 0 or -1 like _access; packed files grant existence and read only.
int __cdecl knpaccess(const char* name, int mode)
{
    if (!name) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (knpis(name)) {
        KnpHandle* h = knapi::OpenVirtual(name);
        if (!h) return -1;
        knpclose(h);
        // Mode 0 is existence and 4 is read; write (2) and read-write (6) are refused on a packed
        // file.
        if (mode == 0 || mode == 4) return 0;
        knapi::SetFailure(EACCES, ERROR_ACCESS_DENIED);
        return -1;
    }
    knapi::ClearCrtError();
    const int r = sharepaths::AccessNamedFile(name, mode);
    if (r != 0) knapi::CrtFailed();
    return r;
}

// Returns the attributes, or INVALID_FILE_ATTRIBUTES with both errors set.
DWORD __cdecl knpgetfattr(const char* name)
{
    if (!name) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (knpis(name)) {
        KnpHandle* h = knapi::OpenVirtual(name);
        if (!h) return INVALID_FILE_ATTRIBUTES;
        knpclose(h);
        // A packed file always reports just the read-only attribute.
        return FILE_ATTRIBUTE_READONLY;
    }
    const DWORD a = GetFileAttributesA(name);
    if (a == INVALID_FILE_ATTRIBUTES) knapi::Win32Failed();
    return a;
}

int __cdecl knprename(const char* from, const char* to)
{
    if (!from || !to) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Either name being packed refuses the rename, since packed files cannot move.
    if (knpis(from) || knpis(to)) {
        knapi::SetFailure(EACCES, ERROR_ACCESS_DENIED);
        return -1;
    }
    knapi::ClearCrtError();
    const int r = rename(from, to);
    if (r != 0) knapi::CrtFailed();
    return r;
}

// Returns 0 or -1; packed names cannot be removed.
int __cdecl knpremove(const char* name)
{
    if (!name) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (knpis(name)) {
        knapi::SetFailure(EACCES, ERROR_ACCESS_DENIED);
        return -1;
    }
    knapi::ClearCrtError();
    const int r = sharepaths::RemoveNamedFile(name);
    if (r != 0) knapi::CrtFailed();
    return r;
}

// Returns 1 or 0; the third argument is ignored.
int __cdecl knpfilecopy(const char* source, const char* target, int)
{
    if (!source || !target) {
        knapi::SetFailure(EINVAL, ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A packed target is refused before the source is looked at.
    if (knpis(target)) {
        knapi::SetFailure(EACCES, ERROR_ACCESS_DENIED);
        return 0;
    }
    // A packed source is copied through the layer, block by block, with its stored times.
    if (knpis(source)) return knapi::CopyFromVirtual(source, target);
    // Overwrites an existing target, since the last argument of CopyFileA is FALSE.
    if (CopyFileA(source, target, FALSE)) return 1;
    knapi::Win32Failed();
    return 0;
}

// Returns 1 with the three stat times as FILETIMEs, or 0 with knpfstat's error; a null pointer
// skips that time.
int __stdcall KNGetFileTimes(KnpHandle* h, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    struct _stat st;
    if (knpfstat(h, &st) != 0) return 0;
    // Unlike ToFileTime, zero seconds are converted too, giving 116444736000000000 ticks, the
    // start of 1970.
    auto toFileTime = [](int64_t seconds, FILETIME* ft) {
        if (!ft) return;
        uint64_t v = (uint64_t)(seconds + knapi::kUnixToFileTime) * 10000000ULL;
        ft->dwLowDateTime = (DWORD)v;
        ft->dwHighDateTime = (DWORD)(v >> 32);
    };
    toFileTime(st.st_ctime, creation);
    toFileTime(st.st_atime, access);
    toFileTime(st.st_mtime, write);
    return 1;
}

} // extern "C"
