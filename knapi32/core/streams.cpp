/*
 * Implements two streams. CFileStream is a read-only IStream over a file path that opens the file
 * through knp calls only when it is first read, sought or queried. CGenericStream is a growable
 * malloc buffer that grows in steps. A file stream mirrors each reference it takes onto its parent
 * object, so the parent is held for as long as the stream is referenced.
 */
#include "streams.h"
#include "textconv.h"
#include <comdef.h>
#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>
#include <cstdlib>
#include <algorithm>
#include <new>

namespace knapi {

CFileStream::CFileStream(IUnknown* parent, const wchar_t* path) : m_parent(parent)
{
    m_path.Reset(SysAllocString(path));
    // A null path leaves m_path empty and makes every later EnsureOpen fail; only a failed copy of
    // a real path throws.
    if (path && !m_path) _com_issue_error(E_OUTOFMEMORY);
}

CFileStream::~CFileStream()
{
    if (m_file) knpclose(m_file);
}

HRESULT CFileStream::QueryInterface(REFIID riid, void** out)
{
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CFileStream::AddRef()
{
    // Each reference on the stream also holds one on the parent.
    if (m_parent) m_parent->AddRef();
    return ++m_refs;
}

ULONG CFileStream::Release()
{
    // The parent's reference of this one is given back after the stream may be gone.
    ComRef<IUnknown> parent(m_parent);
    LONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

bool CFileStream::EnsureOpen()
{
    if (m_file) return true;
    if (!m_path) return false;
    char path[MAX_PATH * 2];
    WideToAnsi(path, m_path.Get(), sizeof path);
    // The wide path is converted to ANSI for knpsopen; the file is opened once and kept until the
    // stream goes.
    m_file = knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD);
    return m_file != nullptr;
}

HRESULT CFileStream::Read(void* buffer, ULONG n, ULONG* read)
{
    if (!EnsureOpen()) {
        // Callers treat the stream as a text: an unreadable file reads as one terminating zero byte.
        if (buffer && n) static_cast<char*>(buffer)[0] = 0;
        if (read) *read = 1;
        return S_FALSE;
    }
    int got = knpread(m_file, buffer, n);
    if (got < 0) got = 0;
    if (read) *read = (ULONG)got;
    // S_FALSE marks a short read or the end of the file.
    return (got == 0 || (ULONG)got < n) ? S_FALSE : S_OK;
}

HRESULT CFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    if (!EnsureOpen()) return S_FALSE;
    int64_t p = knpseeki64(m_file, move.QuadPart, (int)origin);
    if (position) position->QuadPart = (ULONGLONG)p;
    return S_OK;
}

HRESULT CFileStream::Stat(STATSTG* statstg, DWORD)
{
    if (!EnsureOpen()) return STG_E_ACCESSDENIED;
    if (!statstg) return STG_E_INVALIDPOINTER;
    ZeroMemory(statstg, sizeof *statstg);
    statstg->cbSize.QuadPart = (ULONGLONG)knpfilelengthi64(m_file);
    KNGetFileTimes(m_file, &statstg->ctime, &statstg->atime, &statstg->mtime);
    statstg->type = STGTY_STREAM;
    return S_OK;
}

HRESULT CFileStream::CopyTo(IStream* target, ULARGE_INTEGER n, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
{
    ULONGLONG totalRead = 0, totalWritten = 0;
    BYTE block[2048];
    // Copies in 2048-byte blocks and stops at the first short read. An unreadable file thus copies
    // its one zero byte and ends whenever more than one byte is asked for.
    while (totalRead < n.QuadPart) {
        ULONG want = (ULONG)std::min<ULONGLONG>(sizeof block, n.QuadPart - totalRead);
        ULONG got = 0;
        HRESULT hr = Read(block, want, &got);
        if (FAILED(hr)) break;
        totalRead += got;
        ULONG put = 0;
        if (got && FAILED(target->Write(block, got, &put))) break;
        totalWritten += put;
        if (got < want) break;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    // S_OK is answered even when the copy stopped early; the counts tell how far it got.
    return S_OK;
}

CGenericStream::CGenericStream()
    : buffer(static_cast<unsigned char*>(malloc(4096))), used(0), capacity(4096), step(4096)
{
}

CGenericStream::~CGenericStream()
{
    free(buffer);
    buffer = nullptr;
    used = 0;
    capacity = 0;
    step = 4096;
}

void CGenericStream::Grow(size_t n)
{
    // Grows by at least step bytes: from a capacity of 4096 with step 4096, Grow(100) makes 8192
    // and Grow(10000) makes 14096. On failure realloc leaves the old buffer in place, and it is
    // kept before the exception is thrown.
    size_t more = n > step ? n : step;
    auto* grown = static_cast<unsigned char*>(realloc(buffer, capacity + more));
    if (!grown) throw CGenericStreamException{1};
    buffer = grown;
    capacity += more;
}

} // namespace knapi
