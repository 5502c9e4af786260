// The blocks of the transport's record and folder commands (codes 6 to 15): what the object library
// hands the command entry in its second buffer and what comes back. Both sides include this header.
//
// Command 9 names two records by address. Both sides of the call are in one process, so the addresses
// are pointer-sized: the block is 28 bytes on win32 and 36 on win64, and its size word says which.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Commands 6 and 7: which record to read (kind 43 an address record, 34 an entry, 35 a folder, 9 a job).
struct KctlRecordKey {
    uint16_t kind;
    uint32_t record;
    uint32_t part;          // -241: by record number
};

// Command 8: the answer, the parent folder's path and its own record.
struct KctlParentAnswer {
    char path[256];
    uint8_t record[430];
    uint8_t reserved686[82];
};

// Command 9: writes an entry's address record and entry record; -1 makes a new entry, whose number
// comes back in the block.
struct KctlEntryWrite {
    uint32_t size;          // sizeof(KctlEntryWrite)
    uint32_t entry;
    const void* address;
    uint32_t addressLength; // 512
    const void* record;
    uint32_t recordLength;  // 430
    uint32_t reserved;
};

// Command 10: deletes an entry (kind 34) or a job (kind 9).
struct KctlDeleteEntry {
    uint32_t size;          // 12
    uint32_t entry;
    uint32_t kind;
};

// Command 12: a folder's own record by its path; the record number comes back in the block.
struct KctlFolderRecord {
    uint32_t size;          // 264
    char path[256];
    uint32_t record;
};

// Command 15: copies an entry into another archive.
struct KctlCopyEntry {
    uint32_t size;          // 536
    char source[260];
    char target[260];
    uint32_t entry;
    uint32_t one;           // 1
    uint32_t zero;          // 0
};

#pragma pack(pop)

static_assert(sizeof(KctlRecordKey) == 10 && offsetof(KctlRecordKey, record) == 2, "record key");
static_assert(sizeof(KctlParentAnswer) == 768 && offsetof(KctlParentAnswer, record) == 256, "parent answer");
static_assert(sizeof(KctlEntryWrite) == 20 + 2 * sizeof(void*), "entry write: 28 on win32, 36 on win64");
static_assert(offsetof(KctlEntryWrite, address) == 8, "entry write fields");
static_assert(sizeof(KctlDeleteEntry) == 12, "delete entry");
static_assert(sizeof(KctlFolderRecord) == 264 && offsetof(KctlFolderRecord, record) == 260, "folder record");
static_assert(sizeof(KctlCopyEntry) == 536 && offsetof(KctlCopyEntry, target) == 264 &&
                  offsetof(KctlCopyEntry, entry) == 524,
              "copy entry");
