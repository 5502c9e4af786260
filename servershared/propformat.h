// The property store's byte-level core: the ".0tx" layout and the read, write and delete rules, over
// an abstract byte source, so that it builds without Windows and can be driven from memory.
//
// A property file is a 10-byte header, a directory of 16-byte entries and the value data behind it.
// A value is one or more parts with the same id and rising part numbers; the last part carries bit 15.
// The directory copy held here is the truth while the file is open; every change writes it back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace knapi {

#pragma pack(push, 1)
struct PropertyFileHeader {
    uint32_t magic;
    uint16_t version;
    uint32_t count;          // directory entries
};
static_assert(sizeof(PropertyFileHeader) == 10, "property file header is 10 bytes");
static_assert(offsetof(PropertyFileHeader, count) == 6, "entry count at +6");

struct PropertyDirectoryEntry {
    uint32_t id;             // 0 marks a free entry
    uint16_t type;           // PropertyValueType
    uint16_t part;           // bits 0-10 part number from 1, bit 15 last part
    uint32_t length;         // this part's data length
    uint32_t value;          // data types: position of the data; PropNumber: the number
};
static_assert(sizeof(PropertyDirectoryEntry) == 16, "directory entry is 16 bytes");
static_assert(offsetof(PropertyDirectoryEntry, type) == 4, "type at +4");
static_assert(offsetof(PropertyDirectoryEntry, part) == 6, "part at +6");
static_assert(offsetof(PropertyDirectoryEntry, length) == 8, "length at +8");
static_assert(offsetof(PropertyDirectoryEntry, value) == 12, "value at +12");

// In front of every record of a PropRecordList value.
struct PropertyRecordHeader {
    uint32_t total;          // fixed part plus typed string list
    uint32_t fixed;          // length of the fixed part
};
static_assert(sizeof(PropertyRecordHeader) == 8, "record header is 8 bytes");
#pragma pack(pop)

const uint32_t kPropertyMagic = 0x0706FFFD;
const uint16_t kPropertyVersion = 102;
const uint16_t kPropertyOutdatedVersion = 101;   // this and below are not read
const uint32_t kPropertyNewEntries = 20;         // a new file's directory, and each growth step
const uint16_t kPropertyLastPart = 0x8000;
const uint16_t kPropertyPartMask = 0x07FF;
const uint32_t kPropertyReservedId = 22;         // never read, written or deleted here

enum PropertyValueType : uint16_t {
    PropNumber = 1,
    PropText = 0x1000,
    PropBytes = 0x1001,
    PropStruct = 0x1002,
    PropRecordList = 0x1003,
};

enum PropertyErrorCode : int {
    PropOk = 0,
    PropErrRefused = 2,      // embedded file, stream not opened, directory cannot grow
    PropErrRead = 3,
    PropErrWrite = 4,
    PropErrMissing = 5,
    PropErrMemory = 6,
    PropErrTooSmall = 7,     // also after a length query
    PropErrTypeClash = 8,
    PropErrBadType = 9,
    PropErrNoMoreData = 11,
    PropErrNullHandle = 12,
    PropErrBadId = 14,
    // A directory entry, record or header that contradicts the file it sits in. Reported instead of
    // letting a stored length steer a copy.
    PropErrCorrupt = 15,
};

// Read flags.
const unsigned kReadFixedLength = 1;   // a record read returns the fixed part's length
const unsigned kReadLine = 2;          // stop after one line
const unsigned kReadStripLineEnd = 4;  // with kReadLine: drop LF and a CR before it
// Write flags.
const unsigned kWriteAppendPart = 1;   // add the data as a further part of the value

// Byte access to one property file, with positions relative to its start (its base in a pack).
class PropertyIo {
public:
    virtual ~PropertyIo() {}
    // Reads up to n bytes; *got receives how many. False on an I/O failure.
    virtual bool Read(uint64_t pos, void* buffer, uint32_t n, uint32_t* got) = 0;
    virtual bool Write(uint64_t pos, const void* data, uint32_t n) = 0;
    virtual bool Truncate(uint64_t length) = 0;
    // The bytes from the start to the end of the underlying file; -1 when unknown.
    virtual int64_t Size() = 0;
};

struct PropertyCursor {
    bool free = false;
    bool end = false;
    uint16_t part = 1;
    uint32_t position = 0;   // within the current part (legacy: bytes delivered)
    // Legacy text reader.
    uint32_t recordCount = 0;
    uint32_t recordTotal = 0;
    int64_t savedPosition = -1;
};

enum class PropertyLoad { Binary, Outdated, Legacy, Empty, Corrupt, IoError };

class PropertyStore {
public:
    PropertyIo* io = nullptr;
    std::vector<PropertyDirectoryEntry> directory;
    uint32_t fileLength = 0;
    uint16_t version = 0;
    bool embedded = false;
    bool legacy = false;
    int lastError = PropOk;

    // Reads the header and the directory. A legacy text file is recognised by its first bytes; an
    // empty file reports Empty and leaves a store without entries.
    PropertyLoad Load();
    // Writes a new file's header and empty directory.
    bool InitNew();

    int Read(uint32_t id, void* buffer, int length, int* cursor, unsigned flags);
    int Write(uint32_t id, uint32_t type, const void* data, int length, int* cursor, unsigned flags);
    int Delete(uint32_t id);

    // Cursors: the caller's integer holds a 1-based slot number, 0 for a fresh one. Slot numbers stay
    // stable while the store lives. Returns null for a null number.
    PropertyCursor* CursorSlot(int* number);
    int NewCursor();

    // Entry index of a part (0: any part) or -1.
    int FindPart(uint32_t id, uint16_t part) const;
    int LastPart(uint32_t id) const;
    // Sum of the lengths of all parts of the value.
    uint32_t ValueLength(uint32_t id) const;
    bool WriteDirectory();
    // Makes a new last part of the id (growing the directory when full); -1 on failure with the error.
    int NewEntry(uint32_t id, uint16_t type, uint16_t part);

private:
    bool InsertData(int entry, uint32_t offsetInPart, const void* data, uint32_t n);
    bool MoveData(uint32_t from, uint32_t to, uint32_t n, uint32_t block);
    bool GrowDirectory();
    bool DeletePart(int entry);
    bool PartInFile(const PropertyDirectoryEntry& e) const;
    int TotalLength(uint32_t id, uint16_t type);
    int ReadRecord(const PropertyDirectoryEntry& e, PropertyCursor& c, char* out, uint32_t room,
                   uint32_t* fixed);
    std::vector<PropertyCursor> cursors_;
};

bool IsDataType(uint32_t type);
bool IsKnownType(uint32_t type);

} // namespace knapi
