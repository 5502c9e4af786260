// CFileStream: a read-only IStream over a file of the knp layer, opened at first use.
// CGenericStream: the growable memory buffer of the converters.
#pragma once
#include <windows.h>
#include <objidl.h>
#include "knp.h"
#include "owners.h"

namespace knapi {

// Declares two stream types. CFileStream implements IStream over a path kept as a ComBstr and a
// handle of the knp layer that starts null and is reached through the private EnsureOpen. Its
// writing, sizing, committing, reverting, locking and cloning methods all return E_NOTIMPL, so
// only reading, seeking, copying and Stat carry behaviour. CGenericStream is a byte buffer whose
// pointer and counters are public, extended through Grow, which reports exhausted memory by
// throwing CGenericStreamException.
class CFileStream : public IStream {
public:
    CFileStream(IUnknown* parent, const wchar_t* path);
    virtual ~CFileStream();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG n, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER n, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override;
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flag) override;
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    bool EnsureOpen();

    IUnknown* m_parent;
    LONG m_refs = 0;
    ComBstr m_path;
    // Null until the file is opened; it stays so for a stream that is never read, sought or
    // copied.
    KnpHandle* m_file = nullptr;
};

// Carries the failure kind out of Grow; 1 is the only code the shown declarations name.
struct CGenericStreamException {
    int code;
};

class CGenericStream {
public:
    CGenericStream();
    ~CGenericStream();
    // Copy and assignment are deleted, so the buffer pointer is never duplicated into a second
    // object by copying.
    CGenericStream(const CGenericStream&) = delete;
    CGenericStream& operator=(const CGenericStream&) = delete;

    // Makes room for n more bytes; throws CGenericStreamException{1} when memory runs out.
    void Grow(size_t n);

    unsigned char* buffer;
    size_t used;
    size_t capacity;
    size_t step;
};

} // namespace knapi
