// The knp file layer: a drop-in layer over the run-time library's file functions. Every file of an
// archive entry is opened through it, so that the files of entries packed into an archive's pack can be
// served read-only beside real files. Failures set both the Win32 last error and errno.
//
// A packed file is named by its entry's virtual name ("c[L" + 16 hex digits + extension). Its bytes are
// one value of the property file embedded in the pack; the extension picks the value. The entry's own
// ".0tx" reads as the embedded property file itself, with the pack's internal values hidden.
#pragma once
#include <windows.h>
#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace knapi {

struct PropertyHandle;

struct KnpHandle {
    uint32_t magic;          // kKnpMagic while the handle is valid
    uint32_t dataId;         // property id of a packed file's data
    uint32_t statId;         // property id of its stat record
    PropertyHandle* pack;    // property handle on the pack (null for a real file)
    int cursor;              // number of its property cursor (0 for a real file)
    int fd;                  // run-time descriptor, -1 when the file was opened as a stream
    FILE* stream;            // stdio stream, or null
    int64_t position;
    uint32_t flags;          // bit 0: text mode
    uint32_t cachedLength;   // length of a packed property file's view
};

const uint32_t kKnpMagic = 0x3D6A4328;
const uint32_t kKnpTextMode = 1;

// Data id of a packed entry's own ".0tx"; its existence and length are kept under id 2542.
const uint32_t kPackedPropertyFileId = 2541;
// Ids from here to kPackInternalLast belong to the pack and read as empty directory entries.
const uint32_t kPackInternalFirst = 670;
const uint32_t kPackInternalLast = 3500;

#pragma pack(push, 1)
// The stat record of a packed file, stored as the value of its stat id.
struct PackedStatRecord {
    uint32_t device;
    uint16_t inode;
    uint16_t unused;
    uint16_t mode;
    uint16_t links;
    uint16_t userId;
    uint16_t groupId;
    uint32_t rawDevice;
    uint32_t size;
    uint32_t accessTime;     // seconds since 1970
    uint32_t modifyTime;
    uint32_t changeTime;     // creation or change
};
#pragma pack(pop)
static_assert(sizeof(PackedStatRecord) == 36, "stat record is 36 bytes");
static_assert(offsetof(PackedStatRecord, mode) == 8, "mode at +8");
static_assert(offsetof(PackedStatRecord, rawDevice) == 16, "raw device at +16");
static_assert(offsetof(PackedStatRecord, size) == 20, "size at +20");
static_assert(offsetof(PackedStatRecord, accessTime) == 24, "access time at +24");
static_assert(offsetof(PackedStatRecord, changeTime) == 32, "change time at +32");

// Returns the handle when it is one of ours, else sets errno 9 / ERROR_INVALID_HANDLE and returns null.
KnpHandle* KnpCheck(KnpHandle* h);

// The data id and stat id of a packed file, from the extension of its name (and an 'O' as the first
// character of the file part). False when the extension names no packed file.
bool MapVirtualExtension(const char* name, uint32_t* dataId, uint32_t* statId);

// 64-bit positions on run-time descriptors. Origin 1 counts from the current position, 2 from the end,
// any other value from the start.
int64_t SeekFile64(int fd, int64_t offset, int origin);
int64_t TellFile64(int fd);
// Cuts the file at the length or extends it with zero bytes; the position is kept. 0, or -1.
int SetFileLength64(int fd, int64_t length);
int KnpCopyFile(const char* source, const char* target);

} // namespace knapi

extern "C" {
knapi::KnpHandle* __cdecl knpsopen(const char* name, int oflag, int shflag, int pmode);
knapi::KnpHandle* __cdecl knpopen(const char* name, int oflag);
knapi::KnpHandle* __cdecl knpfsopen(const char* name, const char* mode, int unused);
int __cdecl knpread(knapi::KnpHandle* h, void* buffer, unsigned int count);
int __cdecl knpwrite(knapi::KnpHandle* h, const void* buffer, unsigned int count);
int __cdecl knpchsize(knapi::KnpHandle* h, long size);
long __cdecl knpseek(knapi::KnpHandle* h, long offset, int origin);
int64_t __cdecl knpseeki64(knapi::KnpHandle* h, int64_t offset, int origin);
long __cdecl knpfilelength(knapi::KnpHandle* h);
int64_t __cdecl knpfilelengthi64(knapi::KnpHandle* h);
char* __cdecl knpfgets(char* buffer, int size, knapi::KnpHandle* h);
int __cdecl knpfgetc(knapi::KnpHandle* h);
size_t __cdecl knpfread(void* buffer, size_t size, size_t count, knapi::KnpHandle* h);
size_t __cdecl knpfwrite(const void* buffer, size_t size, size_t count, knapi::KnpHandle* h);
int __cdecl knpfseek(knapi::KnpHandle* h, long offset, int origin);
long __cdecl knpftell(knapi::KnpHandle* h);
knapi::KnpHandle* __cdecl knpfdopen(knapi::KnpHandle* h, const char* mode);
knapi::KnpHandle* __cdecl knpfileno(knapi::KnpHandle* h);
int __cdecl knpclose(knapi::KnpHandle* h);
int __cdecl knpfclose(knapi::KnpHandle* h);
int __cdecl knpfeof(knapi::KnpHandle* h);
int __cdecl knpfstat(knapi::KnpHandle* h, struct _stat* st);
int __cdecl knpstat(const char* name, struct _stat* st);
int __cdecl knpexist(const char* name);
int __cdecl knpaccess(const char* name, int mode);
DWORD __cdecl knpgetfattr(const char* name);
int __cdecl knprename(const char* from, const char* to);
int __cdecl knpremove(const char* name);
int __cdecl knpfilecopy(const char* source, const char* target, int unused);
int __cdecl knpis(const char* name);
int __stdcall KNGetFileTimes(knapi::KnpHandle* h, FILETIME* creation, FILETIME* access, FILETIME* write);
}
