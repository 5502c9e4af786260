/*
 * Opens, reads, writes and closes property files through heap-allocated PropertyHandle objects
 * behind the exported KN* C functions. A handle pairs a PropertyStore with a DescriptorIo byte
 * source; a base offset lets the same code read a file embedded in a folder's archive.pck, found
 * through a virtual file name. A text-form file is rewritten as a binary file just before its
 * first real write, and an outdated binary file is set aside when opened for writing. A handle can
 * also give out a C stream for one part; KNCloseProperty then adds the streamed bytes to that
 * part's directory entry and rewrites the directory.
 */
#include "propfile.h"
#include "changecount.h"
#include "legacyprops.h"
#include "sharepaths.h"
#include <windows.h>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <share.h>
#include <sys/stat.h>

namespace knapi {

namespace {

// A colon counts as a separator, so the "C:" of a drive path is never part of a name.
bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Returns the index just after the last separator: 0 when there is none, and the path's size when
// the path ends in one.
size_t LastComponent(const std::string& path)
{
    size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1])) i--;
    return i;
}

// Only a dot inside the last component counts: "C:\a.b\file" becomes "C:\a.b\file.0tx", while
// "x.txt" becomes "x.0tx".
std::string ReplaceExtension(const std::string& path, const char* extension)
{
    const size_t name = LastComponent(path);
    const size_t dot = path.rfind('.');
    std::string base = (dot != std::string::npos && dot >= name) ? path.substr(0, dot) : path;
    return base + extension;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An entry's own property file is opened by its exact name, so a new one costs no search of the
// archive folder (sharepaths.h); other files keep the Windows path.
int OpenNamed(const std::string& name, int oflag, int shflag, int pmode = 0)
{
    return sharepaths::OpenNamedDescriptor(name, oflag, shflag, pmode);
}

// A reader shares the file with everyone. A writer keeps other writers out and creates the file
// when it is missing; if that open fails, the writer tries once more without creating.
// NoteLocalChange is called before any writable open, even one that then fails.
int OpenDescriptor(const std::string& name, int flags)
{
    const bool writable = (flags & (kPropOpenWrite | kPropOpenReadWrite)) != 0;
    if (!writable) return OpenNamed(name, _O_RDONLY | _O_BINARY, _SH_DENYNO);
    NoteLocalChange();
    int fd = OpenNamed(name, _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (fd < 0) fd = OpenNamed(name, _O_RDWR | _O_BINARY, _SH_DENYWR);
    return fd;
}

// Can be called more than once; the descriptor is set to -1 after closing.
void CloseDescriptor(PropertyHandle* h)
{
    if (h->io.fd >= 0) _close(h->io.fd);
    h->io.fd = -1;
}

// Reads a whole small value into the buffer; its length, or -1 when it is missing or longer.
int ReadSmallValue(PropertyStore& s, uint32_t id, void* buffer, int length)
{
    // A zero-length result also counts as missing.
    const int n = s.Read(id, buffer, length, nullptr, 0);
    return n > 0 ? n : -1;
}

// An embedded file must name its own offset, and its stated length must lie inside the pack.
bool CheckEmbedded(PropertyHandle* h, int64_t packSize)
{
    uint64_t v[2] = {};
    // The stored offset must equal the handle's base, so a stale or wrong virtual name is
    // rejected.
    if (ReadSmallValue(h->store, kPackOffsetId, v, sizeof v) != 8 || v[0] != uint64_t(h->base)) return false;
    v[0] = 0;
    if (ReadSmallValue(h->store, kPackLengthId, v, sizeof v) != 8) return false;
    // Only the low 32 bits of the stored length are used.
    const uint32_t length = uint32_t(v[0]);
    const uint64_t dirEnd =
        sizeof(PropertyFileHeader) + h->store.directory.size() * sizeof(PropertyDirectoryEntry);
    // The length must cover the header and directory and stay inside the pack. With base 4096 and
    // length 1000 in a 4500-byte pack, 5096 > 4500 fails. On success, fileLength is bounded by
    // this length rather than by the end of the pack.
    if (length < dirEnd || uint64_t(h->base) + length > uint64_t(packSize)) return false;
    h->store.fileLength = length;
    return true;
}

// A binary file of an outdated version cannot be read. A reader gets nothing; a writer gets a fresh
// file, and the old one is kept beside it under ".old" so nothing is thrown away.
bool ReplaceOutdated(PropertyHandle* h)
{
    // The descriptor is closed first so that the rename is not blocked by this handle. A rename
    // failure leaves the handle without a descriptor, and any existing ".old" is overwritten.
    CloseDescriptor(h);
    const std::string old = h->path + ".old";
    if (!MoveFileExA(h->path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
    h->io.fd = OpenDescriptor(h->path, h->openFlags);
    return h->io.fd >= 0 && h->store.InitNew();
}

// Opens the file of the handle's path and reads its header and directory.
bool OpenFile(PropertyHandle* h)
{
    const bool writable = (h->openFlags & (kPropOpenWrite | kPropOpenReadWrite)) != 0;
    h->io.fd = OpenDescriptor(h->path, h->openFlags);
    if (h->io.fd < 0) return false;
    // Binary and text forms open as they are. An empty file becomes a new binary file for a writer
    // and stays empty for a reader. Any other result fails, leaving the descriptor for the caller
    // to close.
    switch (h->store.Load()) {
    case PropertyLoad::Binary: return true;
    case PropertyLoad::Legacy: return true;
    case PropertyLoad::Empty: return writable ? h->store.InitNew() : true;
    case PropertyLoad::Outdated: return writable && ReplaceOutdated(h);
    default: return false;
    }
}

// The pack is opened read-only whatever flags were asked for. The handle's path becomes the pack's
// path, and io.base shifts every read by the embedded offset. Only a binary file that passes
// CheckEmbedded is accepted.
bool OpenEmbedded(PropertyHandle* h, const char* path)
{
    uint64_t offset = 0;
    if (!ParseVirtualFileName(path, &h->path, &offset)) return false;
    h->embedded = true;
    h->store.embedded = true;
    h->io.fd = _sopen(h->path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO);
    if (h->io.fd < 0) return false;
    const int64_t packSize = _filelengthi64(h->io.fd);
    // The offset must fall inside the pack and fit in a signed 64-bit value before it becomes
    // base.
    if (packSize < 0 || offset >= uint64_t(packSize) || offset > INT64_MAX) return false;
    h->base = int64_t(offset);
    h->io.base = h->base;
    return h->store.Load() == PropertyLoad::Binary && CheckEmbedded(h, packSize);
}

} // namespace

// Loops until n bytes are read or end of file is reached, so got can be less than n. End of file
// returns true with got 0, which ReadLine treats as no more lines.
bool DescriptorIo::Read(uint64_t pos, void* buffer, uint32_t n, uint32_t* got)
{
    *got = 0;
    if (fd < 0 || _lseeki64(fd, base + int64_t(pos), SEEK_SET) < 0) return false;
    char* out = static_cast<char*>(buffer);
    while (*got < n) {
        const int r = _read(fd, out + *got, n - *got);
        if (r < 0) return false;
        if (r == 0) break;
        *got += uint32_t(r);
    }
    return true;
}

bool DescriptorIo::Write(uint64_t pos, const void* data, uint32_t n)
{
    if (fd < 0 || _lseeki64(fd, base + int64_t(pos), SEEK_SET) < 0) return false;
    const char* in = static_cast<const char*>(data);
    for (uint32_t done = 0; done < n;) {
        // A write that makes no progress counts as a failure rather than looping forever.
        const int w = _write(fd, in + done, n - done);
        if (w <= 0) return false;
        done += uint32_t(w);
    }
    return true;
}

bool DescriptorIo::Truncate(uint64_t length)
{
    // The length counts from base, like the positions.
    return fd >= 0 && _chsize_s(fd, base + int64_t(length)) == 0;
}

int64_t DescriptorIo::Size()
{
    if (fd < 0) return -1;
    const int64_t size = _filelengthi64(fd);
    // For an embedded file this is the rest of the pack from base, which is why CheckEmbedded
    // limits fileLength separately.
    return size < 0 ? -1 : size - base;
}

// The last component is any one character, '[', an upper-case hex digit giving the number of
// folder levels, and 16 hex digits giving the offset, then the end or a dot. For
// "C:\arc\sub\X[10000000000001000", level 1 and offset 4096 name "C:\arc\archive.pck".
bool ParseVirtualFileName(const char* path, std::string* pack, uint64_t* offset)
{
    if (!path) return false;
    const std::string p = path;
    const size_t name = LastComponent(p);
    const char* d = p.c_str() + name;
    if (!d[0] || d[1] != '[') return false;
    const int levels = HexDigit(d[2]);
    // Offset digits may be either case, but the levels digit must be 0-9 or A-F.
    if (levels < 0 || (d[2] >= 'a' && d[2] <= 'f')) return false;
    uint64_t v = 0;
    // HexDigit rejects the terminator, so a short name fails here without reading past its end.
    for (int i = 3; i < 19; i++) {
        const int x = HexDigit(d[i]);
        if (x < 0) return false;
        v = (v << 4) | uint64_t(x);
    }
    if (d[19] != 0 && d[19] != '.') return false;
    // The file's folder, then one folder up per level.
    std::string folder = p.substr(0, name);
    for (int i = 0; i < levels; i++) {
        while (!folder.empty() && IsSeparator(folder.back()) && folder.back() != ':') folder.pop_back();
        const size_t up = LastComponent(folder);
        // Fails when the folder has no parent left to climb to.
        if (up == folder.size() || up == 0) return false;
        folder.resize(up);
    }
    *pack = folder + "archive.pck";
    *offset = v;
    return true;
}

bool ConvertLegacyPropertyFile(PropertyHandle* h)
{
    const std::string tmp = ReplaceExtension(h->path, ".tmp");
    // A ".tmp" left by an earlier attempt is not ours to continue: start it afresh.
    DescriptorIo out;
    // _O_TRUNC empties any ".tmp" that already exists before the copy starts.
    out.fd = _sopen(tmp.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (out.fd < 0) {
        h->store.lastError = PropErrRead;
        return false;
    }
    PropertyStore binary;
    binary.io = &out;
    bool ok = binary.InitNew() && CopyLegacyProperties(h->store, binary);
    // Commit and close still run after a failed copy, so the descriptor is closed before the file
    // is unlinked.
    ok = _commit(out.fd) == 0 && ok;
    ok = _close(out.fd) == 0 && ok;
    if (!ok) {
        _unlink(tmp.c_str());
        h->store.lastError = PropErrRead;
        return false;
    }
    // Only a complete new file replaces the old one, in one step; until then the text stays.
    CloseDescriptor(h);
    if (!MoveFileExA(tmp.c_str(), h->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        _unlink(tmp.c_str());
        // The store is reset and reattached to the handle's io. If the rename fails, the text file
        // is still in place and is reopened, but the call still reports failure.
        h->store = PropertyStore();
        h->store.io = &h->io;
        OpenFile(h);
        h->store.lastError = PropErrRead;
        return false;
    }
    h->store = PropertyStore();
    h->store.io = &h->io;
    // The reopened file must now load as binary; a store that is still legacy counts as failure.
    if (!OpenFile(h) || h->store.legacy) {
        h->store.lastError = PropErrRead;
        return false;
    }
    return true;
}

// The given name takes the .0tx extension here, and the flag stops KNOpenProperty from changing it
// again.
PropertyHandle* OpenEntryProperties(const char* file)
{
    if (!file) return nullptr;
    const std::string name = ReplaceExtension(file, ".0tx");
    return KNOpenProperty(name.c_str(), kPropOpenNameAsGiven | kPropOpenReadWrite);
}

int DeleteFileProperty(const char* path, uint32_t id)
{
    // A writable open of a missing file creates an empty property file before the delete runs.
    PropertyHandle* h = KNOpenProperty(path, kPropOpenReadWrite);
    if (!h) return 0;
    const int r = KNDeleteProperty(h, id);
    KNCloseProperty(h, 0);
    return r;
}

void DeletePropertyInFile(const char* path, uint32_t id) { DeleteFileProperty(path, id); }

FILE* OpenPropertyStream(PropertyHandle* h, int kind, uint32_t id)
{
    if (!h) return nullptr;
    h->store.lastError = PropOk;
    // Kinds 1, 2, 4 and 8 write, and 2 and 8 start a new part; kinds 16 and 32 read. Any other
    // kind sets PropErrBadId.
    const bool writes = kind == 1 || kind == 2 || kind == 4 || kind == 8;
    if (!writes && kind != 16 && kind != 32) {
        h->store.lastError = PropErrBadId;
        return nullptr;
    }
    if (h->embedded || h->stream) {
        h->store.lastError = PropErrRefused;
        return nullptr;
    }
    int entry = -1;
    if (writes) {
        const unsigned flags = (kind == 2 || kind == 8) ? kWriteAppendPart : 0;
        // An empty text write creates or prepares the part, and the stream's bytes are then
        // counted into it at close.
        KNWriteProperty(h, id, PropText, "", 0, nullptr, flags);
        if (h->store.lastError != PropOk) return nullptr;
        entry = h->store.LastPart(id);
    } else {
        // A read stream starts at the first part of the id, and number-typed parts cannot be
        // streamed.
        entry = h->store.FindPart(id, 1);
        if (entry < 0) {
            h->store.lastError = PropErrMissing;
            return nullptr;
        }
        if (h->store.directory[entry].type == PropNumber) {
            h->store.lastError = PropErrTypeClash;
            return nullptr;
        }
    }
    // From here on, DescriptorIo calls on this handle fail because fd is -1; the stream has the
    // file instead.
    CloseDescriptor(h);
    FILE* f = _fsopen(h->path.c_str(), writes ? "r+b" : "rb", writes ? _SH_DENYWR : _SH_DENYNO);
    // A writer starts at the current end of the data. A reader starts at the part's value, which
    // is used as its file offset.
    const int64_t at = writes ? int64_t(h->store.fileLength) : int64_t(h->store.directory[entry].value);
    if (!f || _fseeki64(f, at, SEEK_SET) != 0) {
        if (f) fclose(f);
        h->store.lastError = PropErrRefused;
        return nullptr;
    }
    h->stream = f;
    h->streamEntry = entry;
    h->streamWrites = writes;
    h->streamStartLength = h->store.fileLength;
    return f;
}

} // namespace knapi

using knapi::PropertyHandle;

extern "C" {

PropertyHandle* __stdcall KNOpenProperty(const char* path, int flags)
{
    if (!path || !*path) return nullptr;
    // The unique_ptr frees the handle on every failed path. std::nothrow turns an allocation
    // failure into a null return.
    std::unique_ptr<PropertyHandle> h(new (std::nothrow) PropertyHandle);
    if (!h) return nullptr;
    h->store.io = &h->io;
    h->openFlags = flags;
    bool ok;
    std::string pack;
    uint64_t offset;
    // The parsed pack and offset are discarded here; OpenEmbedded parses the name again.
    if (knapi::ParseVirtualFileName(path, &pack, &offset)) {
        ok = knapi::OpenEmbedded(h.get(), path);
    } else {
        h->path = (flags & knapi::kPropOpenNameAsGiven) ? std::string(path) : knapi::ReplaceExtension(path, ".0tx");
        ok = knapi::OpenFile(h.get());
    }
    if (!ok) {
        knapi::CloseDescriptor(h.get());
        return nullptr;
    }
    return h.release();
}

int __stdcall KNReadProperty(PropertyHandle* h, unsigned int id, void* buffer, int length, int* cursor,
                             unsigned int flags)
{
    // A null handle returns 0 and leaves no error code to query.
    if (!h) return 0;
    return h->store.Read(id, buffer, length, cursor, flags);
}

int __stdcall KNWriteProperty(PropertyHandle* h, unsigned int id, unsigned int type, const void* data, int length,
                              int* cursor, unsigned int flags)
{
    if (!h) return 0;
    // Only a write of a known type to a real id triggers conversion, and an embedded file is never
    // converted.
    if (h->store.legacy && !h->embedded && id != 0 && id != knapi::kPropertyReservedId &&
        knapi::IsKnownType(type)) {
        // The copy's tracking loop stops on any error in this store, so an earlier error code is
        // cleared first.
        h->store.lastError = knapi::PropOk;
        if (!knapi::ConvertLegacyPropertyFile(h)) return 0;
    }
    return h->store.Write(id, type, data, length, cursor, flags);
}

int __stdcall KNDeleteProperty(PropertyHandle* h, unsigned int id)
{
    if (!h) return 0;
    return h->store.Delete(id);
}

// The second argument is ignored, and every non-null handle is freed with a result of 1.
int __stdcall KNCloseProperty(PropertyHandle* h, int)
{
    if (!h) return 0;
    if (h->stream) {
        if (h->streamWrites && h->streamEntry >= 0) {
            // What the caller wrote through the stream went to the end of the file and belongs to the
            // stream's part.
            fflush(h->stream);
            _fseeki64(h->stream, 0, SEEK_END);
            const int64_t end = _ftelli64(h->stream);
            // Everything between the length at stream open and the current end belongs to the
            // part. For example, from 5000 to 5300 adds 300 to both the part and fileLength.
            if (end > int64_t(h->streamStartLength)) {
                const uint32_t appended = uint32_t(end - h->streamStartLength);
                h->store.directory[h->streamEntry].length += appended;
                h->store.fileLength += appended;
            }
            // The directory sits right after the header and is rewritten in place through the
            // stream.
            _fseeki64(h->stream, sizeof(knapi::PropertyFileHeader), SEEK_SET);
            fwrite(h->store.directory.data(), sizeof(knapi::PropertyDirectoryEntry), h->store.directory.size(),
                   h->stream);
        }
        fclose(h->stream);
    }
    knapi::CloseDescriptor(h);
    delete h;
    return 1;
}

int __stdcall KNGetLastPropertyError(PropertyHandle* h)
{
    // A null handle gives PropErrNullHandle instead of any store's code.
    return h ? h->store.lastError : knapi::PropErrNullHandle;
}

int __stdcall KNGetProperty(const char* path, unsigned int id, void* buffer, int length, unsigned int flags)
{
    // Only the name-as-given bit of flags reaches the open, while all flags go to the read.
    PropertyHandle* h = KNOpenProperty(path, int(flags & knapi::kPropOpenNameAsGiven) | knapi::kPropOpenRead);
    if (!h) return 0;
    const int r = KNReadProperty(h, id, buffer, length, nullptr, flags);
    KNCloseProperty(h, 0);
    return r;
}

int __stdcall KNSetProperty(const char* path, unsigned int id, unsigned int type, const void* data, int length,
                            unsigned int flags)
{
    // Opened read-write, so a missing file is created and a text-form file is converted on the
    // write.
    PropertyHandle* h =
        KNOpenProperty(path, int(flags & knapi::kPropOpenNameAsGiven) | knapi::kPropOpenReadWrite);
    if (!h) return 0;
    const int r = KNWriteProperty(h, id, type, data, length, nullptr, flags);
    KNCloseProperty(h, 0);
    return r;
}

// The named-property exports take any arguments and always return 0.
int __stdcall KNReadNamedProperty(void*, void*, void*, void*, void*, void*) { return 0; }
int __stdcall KNSetNamedProperty(void*, void*, void*, void*, void*, void*) { return 0; }
int __stdcall KNGetNamedProperty(void*, void*, void*, void*, void*) { return 0; }
int __stdcall KNWriteNamedProperty(void*, void*, void*, void*, void*, void*, void*) { return 0; }
int __stdcall KNDeleteNamedProperty(void*, void*) { return 0; }

} // extern "C"
