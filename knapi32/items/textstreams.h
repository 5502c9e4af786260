// The text streams of a body: IStreams with text operations (IXTextStream). CXTextStream holds 8-bit
// text (UTF-8 for bodies) with a charset name, CXPlainTextStream holds UTF-16 text. Both load a body
// from an entry's files and the plain one is written back as UTF-8 or OEM; the exports give outside
// callers the same file conversions.
//
// A stream is reference-counted on its own (it has no automation parent), starts with one reference
// and deletes itself at the last Release, so a stream handed out stays valid after its body is gone.
#pragma once
#include "knapi32.h"
#include <cstdint>
#include <cstdio>
#include <string>
#include <windows.h>

namespace knapi {

struct PropertyHandle;

// Load types of IXTextStream::LoadText.
enum TextLoadType : ULONG {
    kLoadPropertiesUtf8 = 1,  // pv: an open property handle; property 1 holds UTF-8
    kLoadPathUtf8 = 2,        // pv: the entry's path (its ".0tx" is read)
    kLoadPropertiesOem = 5,   // as 1 for legacy bodies stored in OEM
    kLoadPathOem = 6,         // as 2 for legacy bodies stored in OEM
    kLoadFileUtf8 = 7,        // plain stream; pv: path of a UTF-8 file, dwReserved: soft limit in characters
    kLoadFileOem = 8,         // plain stream; pv: path of an OEM file
};

// Property ids of an entry's property file that hold the HTML body.
const unsigned kPropHtmlBody = 1;
const unsigned kPropHtmlCharset = 230;

// The IStream members that neither text stream supports: they are read in order, never written or
// moved in.
class CXTextStreamBase : public IXTextStream {
public:
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// 8-bit text with a charset name.
class CXTextStream : public CXTextStreamBase {
public:
    CXTextStream();
    CXTextStream(const CXTextStream&) = delete;
    CXTextStream& operator=(const CXTextStream&) = delete;

    // IUnknown, ISequentialStream, IStream
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;

    // IXTextStream
    // Types 1, 2, 5, 6; any other gives E_FAIL, as does a property file that cannot be opened.
    HRESULT STDMETHODCALLTYPE LoadText(void* pv, ULONG dwType, ULONG dwReserved) override;
    // Rewinds; length -1 replaces the text (null: empty), any other length leaves it; a charset given
    // becomes the charset name.
    HRESULT STDMETHODCALLTYPE SetText(LPSTR szText, int length, LPSTR szCharset) override;
    ULONG STDMETHODCALLTYPE GetSize() override;  // bytes
    HRESULT STDMETHODCALLTYPE GetAsText(BSTR* out) override;  // the UTF-8 text as UTF-16
    HRESULT STDMETHODCALLTYPE PutAsText(LPWSTR text) override;  // UTF-16 in, stored as UTF-8
    HRESULT STDMETHODCALLTYPE Insert(int nOffset, LPSTR szText) override;
    int STDMETHODCALLTYPE FindNoCase(LPSTR szText) override;  // byte offset, -1 when absent
    // The text for direct access; Unlock takes the length from the first zero byte.
    LPSTR STDMETHODCALLTYPE Lock() override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    LPSTR STDMETHODCALLTYPE GetCharset() override;
    ULONG STDMETHODCALLTYPE GetTextLength() override;  // bytes
    HRESULT STDMETHODCALLTYPE GetAsUnicodeText(BSTR* out) override;

    // Reads property 1 (the text) and 230 (the charset name) of an open property file; legacy bodies
    // are converted from OEM. The text gets an HTML charset declaration of "utf-8".
    HRESULT LoadFromProperties(PropertyHandle* properties, bool legacyOem);
    // The OEM text becomes UTF-8.
    void ConvertOemText();
    // Read position back to the start.
    void Rewind() { m_position = 0; }

    const std::string& Text() const { return m_text; }
    const std::string& Charset() const { return m_charset; }

private:
    virtual ~CXTextStream() = default;

    LONG m_refs = 1;
    uint64_t m_position = 0;
    std::string m_text;
    std::string m_charset;
};

// UTF-16 text; its charset is always "unicode".
class CXPlainTextStream : public CXTextStreamBase {
public:
    CXPlainTextStream();
    CXPlainTextStream(const CXPlainTextStream&) = delete;
    CXPlainTextStream& operator=(const CXPlainTextStream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;  // the UTF-16 bytes

    // Types 7 (UTF-8 file) and 8 (OEM file), pv the path (8-bit), dwReserved a soft limit in
    // characters (0: none); other types E_FAIL. A file that cannot be opened leaves the text, S_OK.
    HRESULT STDMETHODCALLTYPE LoadText(void* pv, ULONG dwType, ULONG dwReserved) override;
    // Rewinds; length -1 replaces the text by szText taken as ANSI.
    HRESULT STDMETHODCALLTYPE SetText(LPSTR szText, int length, LPSTR szCharset) override;
    ULONG STDMETHODCALLTYPE GetSize() override;  // bytes: length x 2
    HRESULT STDMETHODCALLTYPE GetAsText(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE PutAsText(LPWSTR text) override;
    HRESULT STDMETHODCALLTYPE Insert(int nOffset, LPSTR szText) override;  // szText taken as ANSI
    int STDMETHODCALLTYPE FindNoCase(LPSTR szText) override;  // always -1
    // The UTF-16 buffer (typed LPSTR by the interface); Unlock takes the length from the first zero unit.
    LPSTR STDMETHODCALLTYPE Lock() override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    LPSTR STDMETHODCALLTYPE GetCharset() override;  // "unicode"
    ULONG STDMETHODCALLTYPE GetTextLength() override;  // UTF-16 units
    HRESULT STDMETHODCALLTYPE GetAsUnicodeText(BSTR* out) override;

    // Loads a UTF-8 or OEM file in 2048-byte chunks.
    HRESULT LoadFromFile(const char* path, bool oem, ULONG limit);
    // The text as a C++ string, and its replacement without a BSTR.
    const std::wstring& Text() const { return m_text; }
    void SetWideText(const wchar_t* text) { m_position = 0; m_text = text ? text : L""; }

private:
    virtual ~CXPlainTextStream() = default;

    LONG m_refs = 1;
    uint64_t m_position = 0;
    std::wstring m_text;
};

// A new CXTextStream (one reference) loaded from the entry's property file at path; a ServerPath is
// first turned into UNC form in place, so the buffer needs room for three more characters. The stream
// is returned also when nothing could be loaded.
CXTextStream* CreateTextStreamFromFile(char* path);

// Writes the plain stream's text to the file at path (created or truncated) as UTF-8, or as OEM when
// the flag is clear. 1, or 0 when the file cannot be opened.
int WriteTextStreamToPath(const char* path, IXTextStream* stream, bool utf8);
// The same into an open stdio file, which stays open; 1.
int WriteTextStreamToFile(FILE* file, IXTextStream* stream, bool utf8);

} // namespace knapi

// Called with each converted piece of KNReadPlainTextStream: 8-bit text, or UTF-16 when the target
// charset is "unicode". The text belongs to the converter and is valid only during the call.
typedef void(__stdcall* KNPlainTextCallback)(const char* text, void* user);

extern "C" {
// Writes the plain text stream to the file as UTF-8; 1, or 0 when the file cannot be opened.
int __stdcall KNWritePlainTextStream(const char* path, IXTextStream* stream);
// Reads a UTF-8 file (or an OEM file with the flag) converted to the target charset and hands the text
// to the callback piece by piece; always 0.
int __stdcall KNReadPlainTextStream(KNPlainTextCallback callback, void* user, const char* path,
                                    const char* charset, int oem);
}
