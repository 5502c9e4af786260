#include "knp.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <share.h>

using knapi::KnpHandle;

namespace knapi {

namespace {
void SetFailure(int err, DWORD win32)
{
    errno = err;
    SetLastError(win32);
}

bool IsHex(char c) { return isxdigit((unsigned char)c) != 0; }
} // namespace

KnpHandle* KnpCheck(KnpHandle* h)
{
    if (!h || IsBadReadPtr(h, sizeof *h) || h->magic != kKnpMagic) {
        SetFailure(EBADF, ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return h;
}

} // namespace knapi

extern "C" {

int __cdecl knpis(const char* name)
{
    if (!name) return 0;
    const char* last = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    // c '[' L H{16} and then the end or a '.'
    if (!last[0] || last[1] != '[') return 0;
    const char* d = last + 2;
    if (!((*d >= '0' && *d <= '9') || (*d >= 'A' && *d <= 'F'))) return 0;
    for (int i = 1; i <= 16; ++i)
        if (!knapi::IsHex(d[i])) return 0;
    char after = d[17];
    return after == 0 || after == '.';
}

KnpHandle* __cdecl knpsopen(const char* name, int oflag, int shflag, int pmode)
{
    if (!name) {
        knapi::SetFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    int fd = _sopen(name, oflag, shflag, pmode);
    if (fd == -1) {
        SetLastError(_doserrno ? _doserrno : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto* h = static_cast<KnpHandle*>(calloc(1, sizeof(KnpHandle)));
    if (!h) {
        _close(fd);
        knapi::SetFailure(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->magic = knapi::kKnpMagic;
    h->fd = fd;
    return h;
}

KnpHandle* __cdecl knpopen(const char* name, int oflag)
{
    return knpsopen(name, oflag, _SH_DENYRW, _S_IREAD | _S_IWRITE);
}

int __cdecl knpread(KnpHandle* h, void* buffer, unsigned int count)
{
    if (!knapi::KnpCheck(h)) return -1;
    if (h->stream) return (int)fread(buffer, 1, count, h->stream);
    return _read(h->fd, buffer, count);
}

long __cdecl knpseek(KnpHandle* h, long offset, int origin)
{
    if (!knapi::KnpCheck(h)) return -1;
    if (h->stream) return fseek(h->stream, offset, origin) == 0 ? ftell(h->stream) : -1;
    return _lseek(h->fd, offset, origin);
}

int64_t __cdecl knpseeki64(KnpHandle* h, int64_t offset, int origin)
{
    if (!knapi::KnpCheck(h)) return -1;
    if (h->stream) return _fseeki64(h->stream, offset, origin) == 0 ? _ftelli64(h->stream) : -1;
    int how = origin == SEEK_CUR ? SEEK_CUR : origin == SEEK_END ? SEEK_END : SEEK_SET;
    return _lseeki64(h->fd, offset, how);
}

int64_t __cdecl knpfilelengthi64(KnpHandle* h)
{
    int64_t here = knpseeki64(h, 0, SEEK_CUR);
    if (here < 0) return -1;
    int64_t end = knpseeki64(h, 0, SEEK_END);
    knpseeki64(h, here, SEEK_SET);
    return end;
}

long __cdecl knpfilelength(KnpHandle* h)
{
    return (long)knpfilelengthi64(h);
}

int __cdecl knpfstat(KnpHandle* h, struct _stat* st)
{
    if (!knapi::KnpCheck(h)) return -1;
    int fd = h->stream ? _fileno(h->stream) : h->fd;
    return _fstat(fd, st);
}

int __cdecl knpclose(KnpHandle* h)
{
    if (!knapi::KnpCheck(h)) return -1;
    int r = h->stream ? fclose(h->stream) : _close(h->fd);
    h->magic = 0;
    free(h);
    return r;
}

int __stdcall KNGetFileTimes(KnpHandle* h, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    struct _stat st;
    if (knpfstat(h, &st) != 0) return 0;
    auto toFileTime = [](int64_t seconds, FILETIME* ft) {
        if (!ft) return;
        uint64_t v = (uint64_t)(seconds + 11644473600LL) * 10000000ULL;
        ft->dwLowDateTime = (DWORD)v;
        ft->dwHighDateTime = (DWORD)(v >> 32);
    };
    toFileTime(st.st_ctime, creation);
    toFileTime(st.st_atime, access);
    toFileTime(st.st_mtime, write);
    return 1;
}

} // extern "C"
