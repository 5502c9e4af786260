// The KNGRF_ exports: bitmaps from files, global memory and the clipboard written as JPEG files, a
// BMP file served as a JPEG stream, and the lossless crop and rotation of JPEG files.
//
// A file that a failed conversion leaves behind is removed, so that no half-written JPEG stays where
// a caller expects a picture.
#include "formats/jpeg/jpegexports.h"
#include "owners.h"
#include "formats/jpeg/jpegcodec.h"
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace knapi {

namespace {

// The deleter closes a File on every early return; where fclose's result matters, the pointer is
// released and closed explicitly.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Global memory locked for as long as it is read.
class GlobalLockOf {
public:
    // A null handle or a failed lock leaves Data() null and Size() zero, and the destructor then
    // unlocks nothing.
    explicit GlobalLockOf(HGLOBAL memory) : m_memory(memory), m_data(memory ? GlobalLock(memory) : nullptr) {}
    ~GlobalLockOf()
    {
        if (m_data) GlobalUnlock(m_memory);
    }
    GlobalLockOf(const GlobalLockOf&) = delete;
    GlobalLockOf& operator=(const GlobalLockOf&) = delete;
    const uint8_t* Data() const { return static_cast<const uint8_t*>(m_data); }
    size_t Size() const { return m_data ? GlobalSize(m_memory) : 0; }

private:
    HGLOBAL m_memory;
    void* m_data;
};

// Opens the clipboard for the current task on construction and closes it only if that succeeded.
class Clipboard {
public:
    Clipboard() : m_open(OpenClipboard(nullptr) != FALSE) {}
    ~Clipboard()
    {
        if (m_open) CloseClipboard();
    }
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
    bool IsOpen() const { return m_open; }

private:
    bool m_open;
};

bool ReadFileBytes(HANDLE file, std::vector<uint8_t>& bytes)
{
    LARGE_INTEGER size = {};
    // The upper bound keeps the whole size within the DWORD of the single ReadFile call; an empty
    // file succeeds with no read.
    if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFF0) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    return bytes.empty() ||
           (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
}

bool ReadPath(const char* path, std::vector<uint8_t>& bytes)
{
    if (!path) return false;
    FileHandle file(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    return ReadFileBytes(file.Get(), bytes);
}

// Writes the bitmap as a JPEG file; a file of a failed compression is removed.
int WriteJpegOfDib(const DibPixels& dib, const char* path)
{
    if (!path) return 0;
    File file(fopen(path, "wb"));
    if (!file) return 0;
    const bool written = CompressDib(dib, file.get());
    // The pointer is released so the File deleter does not close it again; fclose's result counts,
    // since buffered output is flushed there.
    const bool closed = fclose(file.release()) == 0;
    if (written && closed) return 1;
    DeleteFileA(path);
    return 0;
}

int DibToJpeg(HGLOBAL memory, const char* path)
{
    // The lock is declared before dib, so it is destroyed after dib and the pixels dib points into
    // stay locked through the compression.
    GlobalLockOf lock(memory);
    if (!lock.Data()) return 0;
    DibPixels dib;
    if (dib.Parse(lock.Data(), lock.Size(), false) != DibResult::kOk) return 0;
    return WriteJpegOfDib(dib, path);
}

// The result goes into a new file beside the output first and replaces the output only when it is
// whole: so a picture rotated onto itself is not lost by opening its own output.
int Transform(const char* input, const char* output, const JpegTransformRequest& request)
{
    if (!input || !output) return 0;
    File in(fopen(input, "rb"));
    if (!in) return 0;
    char full[MAX_PATH], folder[MAX_PATH], staged[MAX_PATH];
    char* name = nullptr;
    const DWORD n = GetFullPathNameA(output, MAX_PATH, full, &name);
    // n >= MAX_PATH means the buffer was too small; a null name means the path has no file part.
    if (!n || n >= MAX_PATH || !name) return 0;
    // Keeps the directory with its trailing separator: for C:\pics\a.jpg name - full is 8, and
    // folder becomes C:\pics\.
    lstrcpynA(folder, full, static_cast<int>(name - full) + 1);
    // With 0 as the unique number, GetTempFileNameA also creates the file, so each later failure
    // must delete it.
    if (!GetTempFileNameA(folder, "jpg", 0, staged)) return 0;
    File out(fopen(staged, "wb"));
    if (!out) {
        DeleteFileA(staged);
        return 0;
    }
    const bool done = TransformJpeg(in.get(), out.get(), request, kJpegCopyComments);
    const bool closed = fclose(out.release()) == 0;
    // The input is closed before the move, so it is no longer held open when the output, possibly
    // the same file, is replaced.
    in.reset();
    // Only a transform that succeeded and closed cleanly replaces the output.
    if (done && closed && MoveFileExA(staged, full, MOVEFILE_REPLACE_EXISTING)) return 1;
    DeleteFileA(staged);
    return 0;
}

// The JPEG of a BMP file, served from memory; the BMP file stays open while the stream lives.
class CJpeg2Bmp : public IStream {
public:
    CJpeg2Bmp(FileHandle&& file, std::vector<uint8_t>&& jpeg) : m_file(std::move(file)), m_jpeg(std::move(jpeg)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only the three interfaces a read-only sequential stream answers for are granted; any
        // other leaves *out null.
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&m_references);
        // The destructor is private, so the count reaching zero here is the only way the stream is
        // freed; the count starts at one, the reference its creator hands out.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read) *read = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        const size_t left = m_jpeg.size() - m_position;
        // With 100 bytes left and 150 asked, 100 are copied and S_FALSE signals the end came
        // early.
        const ULONG n = static_cast<ULONG>(size < left ? size : left);
        if (n) memcpy(buffer, m_jpeg.data() + m_position, n);
        m_position += n;
        if (read) *read = n;
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Seek is not implemented, so the position only moves forward and the bytes can be read once.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    virtual ~CJpeg2Bmp() = default;

    FileHandle m_file;
    std::vector<uint8_t> m_jpeg;
    size_t m_position = 0;
    LONG m_references = 1;
};

// The output file and the writer of KNGRF_JpegInit.
struct JpegFile {
    // The writer writes into file, so it must be finished before the file is closed, as
    // KNGRF_JpegClose does.
    File file;
    JpegWriter* writer = nullptr;
};

} // namespace

} // namespace knapi

using namespace knapi;

extern "C" {

void* __stdcall KNGRF_JpegInit(const char* path, int width, int height)
{
    if (!path) return nullptr;
    std::unique_ptr<JpegFile> jpeg(new (std::nothrow) JpegFile());
    if (!jpeg) return nullptr;
    jpeg->file.reset(fopen(path, "wb"));
    if (!jpeg->file) return nullptr;
    jpeg->writer = JpegWriterStart(jpeg->file.get(), width, height);
    if (!jpeg->writer) return nullptr;
    return jpeg.release();
}

int __stdcall KNGRF_JpegScanline(void* writer, const unsigned char* row)
{
    JpegFile* jpeg = static_cast<JpegFile*>(writer);
    // A null handle or a failed row gives 0; after one failure every later row is refused by the
    // writer.
    return jpeg && JpegWriterRow(jpeg->writer, row) ? 1 : 0;
}

int __stdcall KNGRF_JpegClose(void* writer)
{
    // The handle is owned from here on, so it is freed whatever the result.
    std::unique_ptr<JpegFile> jpeg(static_cast<JpegFile*>(writer));
    if (!jpeg) return 0;
    // Finishing writes the image's last data through the FILE, so it precedes fclose.
    const bool finished = JpegWriterFinish(jpeg->writer);
    const bool closed = fclose(jpeg->file.release()) == 0;
    return finished && closed ? 1 : 0;
}

int __stdcall KNGRF_JpegFromHGlobal(HGLOBAL dib, const char* path)
{
    // Allocation failures inside the conversion, such as a row buffer, come back as 0 instead of
    // escaping the export.
    try {
        return DibToJpeg(dib, path);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int __stdcall KNGRF_JpegFromClipboard(const char* path)
{
    Clipboard clipboard;
    if (!clipboard.IsOpen()) return 0;
    // The clipboard owns this handle and it is valid only while the clipboard stays open, so the
    // conversion runs before clipboard is destroyed.
    HANDLE dib = GetClipboardData(CF_DIB);
    if (!dib) return 0;
    return KNGRF_JpegFromHGlobal(static_cast<HGLOBAL>(dib), path);
}

int __stdcall KNGRF_JpegCompressionStream(const char* path, IStream** out)
{
    if (!out) return 0;
    *out = nullptr;
    if (!path) return 0;
    try {
        FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen()) return 0;
        std::vector<uint8_t> bmp;
        if (!ReadFileBytes(file.Get(), bmp)) return 0;
        DibPixels dib;
        // Only 24-bit bitmaps are served, although Parse accepts other depths.
        if (dib.Parse(bmp.data(), bmp.size(), true) != DibResult::kOk || dib.BitCount() != 24) return 0;
        std::vector<uint8_t> jpeg;
        if (!CompressDibToMemory(dib, jpeg)) return 0;
        *out = new CJpeg2Bmp(std::move(file), std::move(jpeg));
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int __stdcall KNGRF_Bitmap2JpegEx(const char* bmpPath, const char* jpegPath, int flags)
{
    try {
        std::vector<uint8_t> bmp;
        if (!ReadPath(bmpPath, bmp)) return 0;
        DibPixels dib;
        if (dib.Parse(bmp.data(), bmp.size(), true) != DibResult::kOk) return 0;
        if (!WriteJpegOfDib(dib, jpegPath)) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The BMP is deleted only after a successful conversion; the deletion's own result does not
    // change the return.
    if (flags & 1) DeleteFileA(bmpPath);
    return 1;
}

int __stdcall KNGRF_JpegCrop(int x1, int y1, int x2, int y2, const char* input, const char* output)
{
    JpegTransformRequest request;
    request.code = kJpegCrop;
    request.x = x1;
    request.y = y1;
    // Corners become origin and size: (10, 20, 110, 70) gives width 100 and height 50; x2 <= x1
    // leaves a size the crop rejects, so 0.
    request.width = x2 - x1;
    request.height = y2 - y1;
    return Transform(input, output, request);
}

int __stdcall KNGRF_JpegRotate(const char* input, const char* output, int rotation)
{
    JpegTransformRequest request;
    request.code = rotation == 1 ? kJpegRotate90 : rotation == 2 ? kJpegRotate180 : rotation == 3 ? kJpegRotate270
                                                                                                   : kJpegNone;
    return Transform(input, output, request);
}

} // extern "C"
