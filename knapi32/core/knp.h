// The knp file layer: a drop-in layer over the run-time library's file functions. Every file of an
// archive entry is opened through it, so that the files of entries packed into an archive's pack can be
// served read-only beside real files. Failures set both the Win32 last error and errno.
#pragma once
#include <windows.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>

namespace knapi {

struct KnpHandle {
    uint32_t magic;          // kKnpMagic while the handle is valid
    uint32_t dataId;         // property id of a packed file's data
    uint32_t statId;         // property id of its stat record
    void* pack;              // property handle on the pack (null for a real file)
    uint32_t cursor;         // number of its property cursor (0 for a real file)
    int fd;                  // run-time descriptor, -1 when the file was opened as a stream
    FILE* stream;            // stdio stream, or null
    int64_t position;
    uint32_t flags;          // bit 0: text mode
    uint32_t cachedLength;   // length of a packed property file's view
};

const uint32_t kKnpMagic = 0x3D6A4328;

// Returns the handle when it is one of ours, else sets errno 9 / ERROR_INVALID_HANDLE and returns null.
KnpHandle* KnpCheck(KnpHandle* h);

} // namespace knapi

extern "C" {
knapi::KnpHandle* __cdecl knpsopen(const char* name, int oflag, int shflag, int pmode);
knapi::KnpHandle* __cdecl knpopen(const char* name, int oflag);
int __cdecl knpread(knapi::KnpHandle* h, void* buffer, unsigned int count);
long __cdecl knpseek(knapi::KnpHandle* h, long offset, int origin);
int64_t __cdecl knpseeki64(knapi::KnpHandle* h, int64_t offset, int origin);
long __cdecl knpfilelength(knapi::KnpHandle* h);
int64_t __cdecl knpfilelengthi64(knapi::KnpHandle* h);
int __cdecl knpfstat(knapi::KnpHandle* h, struct _stat* st);
int __cdecl knpclose(knapi::KnpHandle* h);
int __cdecl knpis(const char* name);
int __stdcall KNGetFileTimes(knapi::KnpHandle* h, FILETIME* creation, FILETIME* access, FILETIME* write);
}
