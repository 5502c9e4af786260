// Property files on disk: the exports that open an entry's ".0tx" (or a property file embedded in an
// archive's pack, read-only), read, write and delete its values and close it again. The byte rules live
// in propformat; this layer owns descriptors, paths, streams and the legacy conversion's file swap.
#pragma once
#include "propformat.h"
#include <cstdint>
#include <cstdio>
#include <string>

namespace knapi {

// Open flags.
const int kPropOpenWrite = 1;       // read-write, created when missing, others may only read
const int kPropOpenRead = 2;        // read-only, shared
const int kPropOpenReadWrite = 4;   // as 1
const int kPropOpenNameAsGiven = 8; // otherwise the extension becomes ".0tx"

// Internal ids of property files embedded in "archive.pck".
const uint32_t kPackOffsetId = 671;      // u64: the embedded file's own offset in the pack
const uint32_t kPackLengthId = 672;      // u64: low word is the embedded file's length
const uint32_t kPackFileLengthId = 2542; // u32: length of the virtual ".0tx"

// Byte source over a run-time descriptor, with positions relative to a base inside the file.
class DescriptorIo : public PropertyIo {
public:
    int fd = -1;
    int64_t base = 0;
    bool Read(uint64_t pos, void* buffer, uint32_t n, uint32_t* got) override;
    bool Write(uint64_t pos, const void* data, uint32_t n) override;
    bool Truncate(uint64_t length) override;
    int64_t Size() override;
};

struct PropertyHandle {
    PropertyStore store;     // directory copy, cursor table, last error, file length, version
    DescriptorIo io;         // the binary file's (or in the legacy case the text file's) descriptor
    FILE* stream = nullptr;  // see OpenPropertyStream
    int streamEntry = -1;
    bool streamWrites = false;
    uint32_t streamStartLength = 0;
    std::string path;        // the file actually opened (the pack for an embedded file)
    int openFlags = 0;
    bool embedded = false;
    int64_t base = 0;
};

// Splits a name whose last component is "c[L" + 16 hex digits (+ optional extension) into the pack that
// lies L folder levels above the file's folder and the 64-bit offset of the embedded file.
bool ParseVirtualFileName(const char* path, std::string* pack, uint64_t* offset);

PropertyHandle* OpenEntryProperties(const char* file);
int DeleteFileProperty(const char* path, uint32_t id);
void DeletePropertyInFile(const char* path, uint32_t id);
FILE* OpenPropertyStream(PropertyHandle* h, int kind, uint32_t id);
// Replaces a legacy text file by the binary file holding the same values; the handle then continues on
// the binary file. On failure the text file is left as it was and the handle stays on it.
bool ConvertLegacyPropertyFile(PropertyHandle* h);

} // namespace knapi

extern "C" {
knapi::PropertyHandle* __stdcall KNOpenProperty(const char* path, int flags);
int __stdcall KNReadProperty(knapi::PropertyHandle* h, unsigned int id, void* buffer, int length, int* cursor,
                             unsigned int flags);
int __stdcall KNWriteProperty(knapi::PropertyHandle* h, unsigned int id, unsigned int type, const void* data,
                              int length, int* cursor, unsigned int flags);
int __stdcall KNDeleteProperty(knapi::PropertyHandle* h, unsigned int id);
int __stdcall KNCloseProperty(knapi::PropertyHandle* h, int unused);
int __stdcall KNGetLastPropertyError(knapi::PropertyHandle* h);
int __stdcall KNGetProperty(const char* path, unsigned int id, void* buffer, int length, unsigned int flags);
int __stdcall KNSetProperty(const char* path, unsigned int id, unsigned int type, const void* data, int length,
                            unsigned int flags);
int __stdcall KNReadNamedProperty(void*, void*, void*, void*, void*, void*);
int __stdcall KNSetNamedProperty(void*, void*, void*, void*, void*, void*);
int __stdcall KNGetNamedProperty(void*, void*, void*, void*, void*);
int __stdcall KNWriteNamedProperty(void*, void*, void*, void*, void*, void*, void*);
int __stdcall KNDeleteNamedProperty(void*, void*);
}
