/*
 * Implements two reference-counted IStream text streams and the conversions between plain-text
 * files and them. CXTextStream keeps 8-bit body text (UTF-8) with a charset name, loaded from an
 * entry's property file; CXPlainTextStream keeps UTF-16 text, loaded from a UTF-8 or OEM file.
 * Conversions go through ChunkConverter in NUL-terminated pieces of kChunkBytes bytes. Each result
 * is appended before the next call, and an empty last piece ends the run. Writing goes through
 * WritePlainText, which feeds UTF-16 text to a SourceDest conversion whose callback writes to a
 * knp file or a stdio file; the exports wrap these paths.
 */
#include "items/textstreams.h"
#include "owners.h"
#include "core/knp.h"
#include "propfile.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "formats/convert/converter.h"
#include "formats/convert/sourcedest.h"
#include "formats/convert/textconvert.h"
#include "items/jobtext.h"
#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace knapi {

namespace {

// The converters take NUL-terminated pieces; bodies pass through them in pieces of this many bytes.
const int kChunkBytes = 2048;
// The same piece size counted in UTF-16 units: 2048 / 2 = 1024.
const int kChunkUnits = kChunkBytes / 2;
// A charset name read from the property file is cut to this many bytes.
const int kCharsetNameLimit = 199;
// Not const because the plain stream's GetCharset returns it as LPSTR; WritePlainText compares a
// stream's charset with it to pick the direct UTF-16 path.
char kUnicodeCharset[] = "unicode";

// Owns a converter of the chunk interface.
class ChunkConverter {
public:
    // The error count is not looked at: a converter that could not be made leaves the pointer
    // null, and every user tests operator bool before converting.
    ChunkConverter(const char* from, const char* to)
    {
        int errors = 0;
        m_converter = CreateConverter(from, to, 0, 0, &errors, nullptr);
    }
    // Copying is deleted so that only one owner frees the converter.
    ~ChunkConverter() { FreeConverter(&m_converter); }
    ChunkConverter(const ChunkConverter&) = delete;
    ChunkConverter& operator=(const ChunkConverter&) = delete;

    explicit operator bool() const { return m_converter != nullptr; }
    // The output so far: 8-bit, or UTF-16 for a "unicode" destination; valid until the next call.
    const void* Convert(const void* piece, bool last)
    {
        int errors = 0;
        // Callers append each returned text before the next call, and finish with an empty piece
        // with last set, appending what that returns as well.
        return ConvertChunk(m_converter, piece, last, &errors);
    }
    const char* Bytes(const void* piece, bool last) { return static_cast<const char*>(Convert(piece, last)); }
    const wchar_t* Wide(const void* piece, bool last) { return static_cast<const wchar_t*>(Convert(piece, last)); }

private:
    Converter* m_converter = nullptr;
};

// Closes a knp handle at scope end.
struct KnpFile {
    KnpHandle* handle;
    explicit KnpFile(KnpHandle* h) : handle(h) {}
    ~KnpFile()
    {
        if (handle) knpclose(handle);
    }
    KnpFile(const KnpFile&) = delete;
    KnpFile& operator=(const KnpFile&) = delete;
};

// Null or empty input gives an empty string; n counts the terminator so the conversion writes it,
// and the result ends at the first NUL.
std::wstring AnsiText(const char* text)
{
    if (!text || !*text) return std::wstring();
    const int n = static_cast<int>(strlen(text)) + 1;
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    AnsiToWide(wide.data(), text, n);
    return std::wstring(wide.data());
}

// The read of both streams over their bytes.
HRESULT ReadBytes(const void* bytes, uint64_t size, uint64_t& position, void* pv, ULONG cb, ULONG* pcbRead)
{
    // The count is zeroed first so that every early return reports nothing read; a position at or
    // past the end gives S_FALSE. Example: size 10, position 8, cb 5 gives n 2 and position 10,
    // and the next call gives S_FALSE.
    if (pcbRead) *pcbRead = 0;
    if (position >= size) return S_FALSE;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, size - position));
    if (n && !pv) return STG_E_INVALIDPOINTER;
    memcpy(pv, static_cast<const char*>(bytes) + position, n);
    position += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
}

// Both stream classes answer the four stream IIDs with the same pointer and add a reference; any
// other IID nulls the output.
HRESULT AnswerStreamInterface(IXTextStream* self, REFIID riid, void** out)
{
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream ||
        riid == __uuidof(IXTextStream)) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Reads a whole value of the property file; false when it is missing.
bool ReadWholeProperty(PropertyHandle* properties, unsigned id, int room, std::string& out)
{
    // The first call passes no buffer to learn the size, and zero or less means the property is
    // missing. The buffer is zero-filled and one byte longer than the size passed, so its last
    // byte stays a terminator; the value is taken up to the first NUL.
    const int needed = KNReadProperty(properties, id, nullptr, 0, nullptr, 0);
    if (needed <= 0) return false;
    std::vector<char> buffer(static_cast<size_t>(needed) + room + 1, 0);
    if (KNReadProperty(properties, id, buffer.data(), static_cast<int>(buffer.size()) - 1, nullptr, 0) < 0)
        return false;
    out.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return true;
}

// Where converted output of a plain text goes: a knp file or a stdio file.
struct WriteTarget {
    KnpHandle* knp = nullptr;
    FILE* file = nullptr;
    bool oem = false;
};

// Only kWriteBytes is handled and 1 is returned for every operation. The bytes are copied out of
// the cache so the OEM replacement leaves the cache unchanged.
int WriteTargetCallback(SourceDest* end, int op)
{
    if (op != kWriteBytes) return 1;
    WriteTarget* target = static_cast<WriteTarget*>(end->owner);
    const int n = MemCacheLength(end->dataCache);
    if (n <= 0) return 1;
    std::string bytes(reinterpret_cast<const char*>(MemCacheData(end->dataCache)), static_cast<size_t>(n));
    // The acute accent (OEM 0xEF) is written as the apostrophe that typed text means by it.
    if (target->oem) std::replace(bytes.begin(), bytes.end(), '\xEF', '\x27');
    if (target->knp)
        knpwrite(target->knp, bytes.data(), static_cast<unsigned>(bytes.size()));
    else if (target->file)
        fwrite(bytes.data(), 1, bytes.size(), target->file);
    return 1;
}

// A null stream writes nothing, so a file opened for it stays empty. A "unicode" stream is
// converted straight from its locked buffer, with GetTextLength giving its length in UTF-16 units;
// a null buffer is read as an empty text.
void WritePlainText(WriteTarget& target, IXTextStream* stream, bool utf8)
{
    if (!stream) return;
    target.oem = !utf8;
    SourceDest source;
    SourceDest destination;
    SetSourceDestCallback(&destination, WriteTargetCallback, nullptr, &target);
    const char* charset = stream->GetCharset();
    if (charset && strcmp(charset, kUnicodeCharset) == 0) {
        wchar_t* text = reinterpret_cast<wchar_t*>(stream->Lock());
        static wchar_t empty[1] = {0};
        SetSourceDestWideBuffer(&source, text ? text : empty, static_cast<int>(stream->GetTextLength()), nullptr);
        ConvertSourceToDest(&source, &destination, "unicode", utf8 ? "utf-8" : "oem");
        stream->Unlock();
        return;
    }
    // An 8-bit stream counts its length in bytes: its buffer read as UTF-16 would run past its end, so
    // its text is taken as UTF-16 first.
    ComBstr text;
    if (FAILED(stream->GetAsText(text.Out())) || !text) return;
    SetSourceDestWideBuffer(&source, text.Get(), static_cast<int>(text.Length()), nullptr);
    ConvertSourceToDest(&source, &destination, "unicode", utf8 ? "utf-8" : "oem");
}

} // namespace

// --- CXTextStream ---

CXTextStream::CXTextStream() = default;

// Shared by both classes through AnswerStreamInterface.
HRESULT CXTextStream::QueryInterface(REFIID riid, void** out) { return AnswerStreamInterface(this, riid, out); }

ULONG CXTextStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CXTextStream::Release()
{
    // The destructor is private, so the stream is deleted only here, when the count reaches zero;
    // the count after the decrement is returned.
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
}

HRESULT CXTextStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // The position counts bytes of the 8-bit text.
    return ReadBytes(m_text.data(), m_text.size(), m_position, pv, cb, pcbRead);
}

HRESULT CXTextStream::LoadText(void* pv, ULONG dwType, ULONG)
{
    // Types 5 and 6 set the legacy OEM flag. The path types open the property file read-only and
    // close it after the load, whatever the load returned.
    switch (dwType) {
    case kLoadPropertiesUtf8:
    case kLoadPropertiesOem:
        return LoadFromProperties(static_cast<PropertyHandle*>(pv), dwType == kLoadPropertiesOem);
    case kLoadPathUtf8:
    case kLoadPathOem: {
        if (!pv) return E_FAIL;
        PropertyHandle* properties = KNOpenProperty(static_cast<const char*>(pv), kPropOpenRead);
        if (!properties) return E_FAIL;
        const HRESULT hr = LoadFromProperties(properties, dwType == kLoadPathOem);
        KNCloseProperty(properties, 0);
        return hr;
    }
    default:
        return E_FAIL;
    }
}

HRESULT CXTextStream::LoadFromProperties(PropertyHandle* properties, bool legacyOem)
{
    std::string value;
    // A missing property leaves the previous text or charset in place; the body is read with 200
    // spare bytes in its buffer.
    if (ReadWholeProperty(properties, kPropHtmlBody, 200, value)) m_text = value;
    if (ReadWholeProperty(properties, kPropHtmlCharset, 0, value))
        m_charset = value.substr(0, kCharsetNameLimit);
    // For legacy bodies the charset read above is replaced by windows-1252 and the text is
    // converted from OEM to UTF-8.
    if (legacyOem) {
        m_charset = "windows-1252";
        ConvertOemText();
    }
    // The HTML meta charset is set to utf-8 whatever m_charset holds; an empty text is left alone.
    if (!m_text.empty()) SetHtmlMetaCharset(m_text, "utf-8");
    return S_OK;
}

void CXTextStream::ConvertOemText()
{
    // Each OEM byte becomes at most three UTF-8 bytes.
    std::vector<char> utf8(m_text.size() * 3 + 1, 0);
    // The buffer is zero-filled, so the result ends at the first NUL. Example: a 100-byte text
    // gets a 301-byte buffer.
    OemToUtf8Latin1(m_text.c_str(), utf8.data(), static_cast<int>(utf8.size()));
    m_text.assign(utf8.data(), strnlen(utf8.data(), utf8.size()));
}

HRESULT CXTextStream::SetText(LPSTR szText, int length, LPSTR szCharset)
{
    // The stream is rewound even when a length other than -1 leaves the text unchanged.
    m_position = 0;
    if (length == -1) m_text = szText ? szText : "";
    if (szCharset) m_charset = szCharset;
    return S_OK;
}

ULONG CXTextStream::GetSize() { return static_cast<ULONG>(m_text.size()); }

HRESULT CXTextStream::GetAsText(BSTR* out) { return GetAsUnicodeText(out); }

HRESULT CXTextStream::PutAsText(LPWSTR text)
{
    // The text is converted in pieces of kChunkUnits units. Example: 2500 units go as 1024, 1024
    // and 452, then the empty last piece.
    m_text.clear();
    ChunkConverter converter("unicode", "utf-8");
    if (!converter) return E_OUTOFMEMORY;
    const wchar_t* rest = text ? text : L"";
    size_t left = wcslen(rest);
    wchar_t piece[kChunkUnits + 1];
    while (left > 0) {
        const size_t n = std::min<size_t>(left, kChunkUnits);
        wmemcpy(piece, rest, n);
        piece[n] = 0;
        m_text += converter.Bytes(piece, false);
        rest += n;
        left -= n;
    }
    m_text += converter.Bytes(L"", true);
    return S_OK;
}

HRESULT CXTextStream::Insert(int nOffset, LPSTR szText)
{
    if (!szText) return S_OK;
    // Negative offsets insert at the start and offsets past the end append. Example: with a size
    // of 10, offset 25 inserts at 10.
    const size_t at = nOffset < 0 ? 0 : std::min<size_t>(static_cast<size_t>(nOffset), m_text.size());
    m_text.insert(at, szText);
    return S_OK;
}

int CXTextStream::FindNoCase(LPSTR szText)
{
    // The match is turned into a byte offset from the start of the text.
    const char* found = knapi::FindNoCase(m_text.c_str(), szText);
    return found ? static_cast<int>(found - m_text.c_str()) : -1;
}

// The caller may write in place within the current size; Unlock then cuts the text at the first
// zero byte, so writing a zero shortens it.
LPSTR CXTextStream::Lock() { return &m_text[0]; }

HRESULT CXTextStream::Unlock()
{
    m_text.resize(strnlen(m_text.c_str(), m_text.size()));
    return S_OK;
}

// The pointer is into m_charset and stays valid only until the charset changes.
LPSTR CXTextStream::GetCharset() { return &m_charset[0]; }

ULONG CXTextStream::GetTextLength() { return static_cast<ULONG>(m_text.size()); }

HRESULT CXTextStream::GetAsUnicodeText(BSTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ChunkConverter converter("utf-8", "unicode");
    if (!converter) return E_OUTOFMEMORY;
    std::wstring result;
    char piece[kChunkBytes + 1];
    // The UTF-8 bytes pass in pieces of kChunkBytes. Example: 5000 bytes go as 2048, 2048 and 904,
    // then the empty last piece.
    for (size_t at = 0; at < m_text.size(); at += kChunkBytes) {
        const size_t n = std::min<size_t>(m_text.size() - at, kChunkBytes);
        memcpy(piece, m_text.data() + at, n);
        piece[n] = 0;
        result += converter.Wide(piece, false);
    }
    result += converter.Wide("", true);
    *out = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// --- CXPlainTextStream ---

CXPlainTextStream::CXPlainTextStream() = default;

HRESULT CXPlainTextStream::QueryInterface(REFIID riid, void** out)
{
    return AnswerStreamInterface(this, riid, out);
}

ULONG CXPlainTextStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CXPlainTextStream::Release()
{
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
}

HRESULT CXPlainTextStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // Read serves the raw UTF-16 bytes, with size and position in bytes. Example: 5 units are 10
    // bytes.
    return ReadBytes(m_text.data(), m_text.size() * sizeof(wchar_t), m_position, pv, cb, pcbRead);
}

HRESULT CXPlainTextStream::LoadText(void* pv, ULONG dwType, ULONG dwReserved)
{
    // A null path returns S_OK and leaves the text as it was.
    if (dwType != kLoadFileUtf8 && dwType != kLoadFileOem) return E_FAIL;
    if (!pv) return S_OK;  // as a file that cannot be opened
    return LoadFromFile(static_cast<const char*>(pv), dwType == kLoadFileOem, dwReserved);
}

HRESULT CXPlainTextStream::LoadFromFile(const char* path, bool oem, ULONG limit)
{
    // The file is opened without denying sharing. The text is cleared only after the open
    // succeeds, so a failed open keeps the old text and returns S_OK.
    KnpFile file(knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file.handle) return S_OK;
    m_text.clear();
    ChunkConverter converter(oem ? "oem" : "utf-8", "unicode");
    if (!converter) return E_OUTOFMEMORY;
    char chunk[kChunkBytes + 1];
    for (;;) {
        int n = knpread(file.handle, chunk, kChunkBytes);
        // A read error counts as end of file: the empty piece is converted and the loop stops.
        if (n < 0) n = 0;
        chunk[n] = 0;
        m_text += converter.Wide(chunk, false);
        if (n < kChunkBytes) break;
        // The limit is checked only after each full chunk, so it is soft. Example: with a limit of
        // 1000 and 2048 ASCII bytes in the first chunk, the text holds 2048 units before the loop
        // stops.
        if (limit && m_text.size() >= limit) break;
    }
    m_text += converter.Wide("", true);
    return S_OK;
}

HRESULT CXPlainTextStream::SetText(LPSTR szText, int length, LPSTR)
{
    m_position = 0;
    // The charset argument is ignored, because this stream is always "unicode".
    if (length == -1) m_text = AnsiText(szText);
    return S_OK;
}

ULONG CXPlainTextStream::GetSize() { return static_cast<ULONG>(m_text.size() * sizeof(wchar_t)); }

HRESULT CXPlainTextStream::GetAsText(BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(m_text.data(), static_cast<UINT>(m_text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXPlainTextStream::PutAsText(LPWSTR text)
{
    m_text = text ? text : L"";
    return S_OK;
}

HRESULT CXPlainTextStream::Insert(int nOffset, LPSTR szText)
{
    if (!szText) return S_OK;
    const size_t at = nOffset < 0 ? 0 : std::min<size_t>(static_cast<size_t>(nOffset), m_text.size());
    // The offset is clamped in UTF-16 units after the text is converted from ANSI.
    m_text.insert(at, AnsiText(szText));
    return S_OK;
}

int CXPlainTextStream::FindNoCase(LPSTR) { return -1; }

// The UTF-16 buffer is returned under the interface's LPSTR type; direct access follows the same
// rule as the 8-bit stream, counted in units.
LPSTR CXPlainTextStream::Lock() { return reinterpret_cast<LPSTR>(&m_text[0]); }

HRESULT CXPlainTextStream::Unlock()
{
    m_text.resize(wcsnlen(m_text.c_str(), m_text.size()));
    return S_OK;
}

// WritePlainText recognises this stream's text as UTF-16 by this name.
LPSTR CXPlainTextStream::GetCharset() { return kUnicodeCharset; }

ULONG CXPlainTextStream::GetTextLength() { return static_cast<ULONG>(m_text.size()); }

HRESULT CXPlainTextStream::GetAsUnicodeText(BSTR* out) { return GetAsText(out); }

// --- plain functions ---

CXTextStream* CreateTextStreamFromFile(char* path)
{
    // The stream starts with one reference, which belongs to the caller. The result of the load is
    // ignored, so a path that cannot be loaded still gives an empty stream.
    CXTextStream* stream = new (std::nothrow) CXTextStream();
    if (!stream) return nullptr;
    if (path) {
        ServerPathToUnc(path, path);
        stream->LoadText(path, kLoadPathUtf8, 0);
    }
    return stream;
}

int WriteTextStreamToPath(const char* path, IXTextStream* stream, bool utf8)
{
    // The file is created or truncated and others may not write to it while it is open. 1 is
    // returned once it opens, even when the stream is null.
    KnpFile file(knpsopen(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE));
    if (!file.handle) return 0;
    WriteTarget target;
    target.knp = file.handle;
    WritePlainText(target, stream, utf8);
    return 1;
}

int WriteTextStreamToFile(FILE* file, IXTextStream* stream, bool utf8)
{
    WriteTarget target;
    target.file = file;
    // A null file writes nothing and still returns 1.
    if (file) WritePlainText(target, stream, utf8);
    return 1;
}

} // namespace knapi

using namespace knapi;

int __stdcall KNWritePlainTextStream(const char* path, IXTextStream* stream)
{
    // The export always writes UTF-8.
    return WriteTextStreamToPath(path, stream, true);
}

int __stdcall KNReadPlainTextStream(KNPlainTextCallback callback, void* user, const char* path, const char* charset,
                                    int oem)
{
    KnpFile file(knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file.handle) return 0;
    // A null or unknown target charset that yields no converter returns 0 before any callback.
    ChunkConverter converter(oem ? "oem" : "utf-8", charset);
    if (!converter) return 0;
    char chunk[kChunkBytes + 1];
    for (;;) {
        const int n = knpread(file.handle, chunk, kChunkBytes);
        // An empty file or a read error ends the loop, but the final flush below is still handed
        // to the callback.
        if (n <= 0) break;
        chunk[n] = 0;
        const char* text = converter.Bytes(chunk, false);
        if (callback) callback(text, user);
        if (n < kChunkBytes) break;
    }
    const char* rest = converter.Bytes("", true);
    // A null callback lets the conversion run with nothing delivered.
    if (callback) callback(rest, user);
    return 0;
}
