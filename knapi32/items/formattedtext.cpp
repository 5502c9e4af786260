/*
 * Holds a mail-like item's body as a plain and an HTML text stream, a charset name and an image
 * map. Each stream is made only when something writes to it or asks for it as a stream. The
 * reported type becomes HTML once the HTML stream has content, even when that content was written
 * through the stream itself. Image map entries are strings that _MapResourceImageEx searches by
 * exact content id to open the local file. SuggestCharset asks the converters which charset holds
 * the plain text, starting from the caller's preference.
 */
#include "items/formattedtext.h"
#include "core/comguard.h"
#include "core/outparams.h"
#include "core/account.h"
#include "core/itemlist.h"
#include "items/messageitem.h"
#include "core/streams.h"
#include "core/textconv.h"
#include "formats/convert/charsets.h"
#include "formats/convert/textconvert.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace knapi {

namespace {

// The image map starts with room for this many entries and grows by as many.
const int kImageMapStep = 20;

// A null or empty text gives an empty string without any conversion.
std::string AnsiOf(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    // Two bytes a character leave room for any ANSI form.
    const int n = static_cast<int>(wcslen(text)) * 2 + 1;
    std::vector<char> ansi(static_cast<size_t>(n));
    WideToAnsi(ansi.data(), text, n);
    return std::string(ansi.data());
}

// Each ANSI byte yields at most one UTF-16 unit, so a buffer of the byte count plus one is enough.
// Returns NULL when SysAllocString fails.
BSTR AllocAnsi(const char* text)
{
    const int n = static_cast<int>(strlen(text)) + 1;
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    AnsiToWide(wide.data(), text, n);
    return SysAllocString(wide.data());
}


} // namespace

CFormattedText::CFormattedText(IDispatch* item, CAccount* account) : CAutomationImpl(item), m_account(account)
{
    // The map starts with 20 zeroed slots. If the allocation fails, the capacity stays 0, so the
    // array records that it has no room.
    m_images.items = static_cast<void**>(calloc(kImageMapStep, sizeof(void*)));
    m_images.capacity = m_images.items ? kImageMapStep : 0;
    m_images.step = kImageMapStep;
}

CFormattedText::~CFormattedText()
{
    // Each entry is a separately allocated copy that the array owns, so every entry is freed
    // before the array itself.
    for (int i = 0; i < m_images.count; i++) free(m_images.items[i]);
    PtrArrayFree(&m_images);
}

HRESULT CFormattedText::get_Account(::Account** out) { return AccountOut(m_account, out); }

CXPlainTextStream* CFormattedText::EnsurePlainStream()
{
    // Made on first use; a failed allocation leaves m_plain empty and returns null, which callers
    // check.
    if (!m_plain) m_plain = ComRef<CXPlainTextStream>(new (std::nothrow) CXPlainTextStream());
    return m_plain.Get();
}

CXTextStream* CFormattedText::EnsureHtmlStream()
{
    // Made on first use in the same way as the plain stream; callers turn a null result into
    // E_OUTOFMEMORY.
    if (!m_html) m_html = ComRef<CXTextStream>(new (std::nothrow) CXTextStream());
    return m_html.Get();
}

KnTextTypes CFormattedText::CurrentType()
{
    // This only raises the type. Emptying the stream later does not lower it back to plain text;
    // only put_HTMLText does that.
    if (m_html && m_html->GetSize() != 0) m_type = KnTextHTML;
    return m_type;
}

HRESULT CFormattedText::get_Type(KnTextTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = CurrentType();
    return S_OK;
}

HRESULT CFormattedText::get_PlainText(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // With no plain stream yet, the result is an empty string and no stream is made.
    if (!m_plain) return WideOut(L"", out);
    return m_plain->GetAsText(out);
}

HRESULT CFormattedText::put_PlainText(BSTR value)
{
    if (!EnsurePlainStream()) return E_OUTOFMEMORY;
    return m_plain->PutAsText(value);
}

HRESULT CFormattedText::get_HTMLText(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // The type is asked as Type answers it, so that HTML put into the stream directly is seen here too.
    if (!m_html || CurrentType() != KnTextHTML) return WideOut(L"", out);
    return m_html->GetAsText(out);
}

HRESULT CFormattedText::put_HTMLText(BSTR value)
{
    if (!EnsureHtmlStream()) return E_OUTOFMEMORY;
    const HRESULT hr = m_html->PutAsText(value);
    // The type follows the stream after the write, so putting an empty text sets it back to plain.
    // The write's own result is still returned.
    m_type = m_html->GetSize() != 0 ? KnTextHTML : KnTextPlain;
    return hr;
}

HRESULT CFormattedText::_MapResourceImageEx(BSTR cid, BSTR* fileName, IUnknown** stream)
{
    if (!IsWritablePointer(fileName) || !IsWritablePointer(stream)) return E_POINTER;
    *fileName = nullptr;
    *stream = nullptr;
    if (!cid) return E_FAIL;
    const std::string id = AnsiOf(cid);
    // The whole content id must match: "img1" is not the image of "img10".
    const char* entry = nullptr;
    // An entry's id is the text before the separator, or the whole entry when it has no separator.
    // The loop stops at the first match.
    for (int i = 0; i < m_images.count && !entry; i++) {
        const char* candidate = static_cast<const char*>(m_images.items[i]);
        const char* separator = strchr(candidate, kImageMapSeparator);
        const size_t idLength = separator ? static_cast<size_t>(separator - candidate) : strlen(candidate);
        if (idLength == id.size() && memcmp(candidate, id.data(), idLength) == 0) entry = candidate;
    }
    if (!entry) return E_FAIL;
    const char* separator = strchr(entry, kImageMapSeparator);
    // The stream throws when it cannot copy its path; that must not cross the interface.
    return Guarded(__uuidof(FormattedText), L"NorixSOBJAPI.FormattedText", [&]() -> HRESULT {
        ComBstr path;
        // An entry without a separator has no path, so the stream is made with a null path and
        // fileName comes back NULL.
        if (separator) {
            path.Reset(AllocAnsi(separator + 1));
            if (!path) return E_OUTOFMEMORY;
        }
        // The out-parameters are set only after both the path and the stream exist, so a failure
        // leaves both NULL.
        ComRef<CFileStream> file = ComRef<CFileStream>::Share(new (std::nothrow) CFileStream(nullptr, path.Get()));
        if (!file) return E_OUTOFMEMORY;
        *fileName = path.Detach();
        *stream = file.Detach();
        return S_OK;
    });
}

HRESULT CFormattedText::put_Charset(BSTR value)
{
    // A null value leaves the charset as it was instead of clearing it.
    if (value) m_charset = AnsiOf(value);
    return S_OK;
}

HRESULT CFormattedText::get_Charset(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = AllocAnsi(m_charset.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFormattedText::get_HTMLStream(IXTextStream** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!EnsureHtmlStream()) return E_OUTOFMEMORY;
    // The HTML stream is rewound every time it is handed out, so a reader starts at its beginning.
    // The plain stream is handed out without rewinding.
    m_html->Rewind();
    m_html->AddRef();
    *out = m_html.Get();
    return S_OK;
}

HRESULT CFormattedText::get_TextStream(IXTextStream** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!EnsurePlainStream()) return E_OUTOFMEMORY;
    m_plain->AddRef();
    *out = m_plain.Get();
    return S_OK;
}

HRESULT CFormattedText::SuggestCharset(VARIANT charset, BSTR* bestFit)
{
    if (!IsWritablePointer(bestFit)) return E_POINTER;
    *bestFit = nullptr;
    // With no plain text stream there is nothing to fit a charset to, so this fails.
    if (!m_plain) return E_FAIL;
    // A text argument names the preference (a null text: none); without one the Windows default.
    const VARIANT* value = DerefVariant(&charset);
    std::string given;
    const char* preferred = "windows-1252";
    // A by-reference BSTR whose pointer is null counts as no text, so the default preference
    // stays.
    const bool isText = V_VT(value) == VT_BSTR || (V_VT(value) == (VT_BSTR | VT_BYREF) && V_BSTRREF(value));
    if (isText) {
        const BSTR text = V_VT(value) == VT_BSTR ? V_BSTR(value) : *V_BSTRREF(value);
        given = AnsiOf(text);
        // given must outlive the call below, because preferred points into it.
        preferred = text ? given.c_str() : nullptr;
    }
    // The stream's buffer is read as UTF-16 between Lock and Unlock, and only the call that needs
    // it runs in between.
    const wchar_t* plain = reinterpret_cast<const wchar_t*>(m_plain->Lock());
    const char* name = GetTextCharset(plain, preferred, nullptr);
    m_plain->Unlock();
    // The converters answer the canonical name ("cp1252"); the preferred charset that holds the text
    // comes back under the name the caller knows it by ("windows-1252").
    if (preferred && name) {
        const char* canonical = LookupCharsetAlias(preferred);
        // The alias comparison ignores case.
        if (canonical && lstrcmpiA(canonical, name) == 0) name = preferred;
    }
    *bestFit = AllocAnsi(name ? name : "utf-8");
    return *bestFit ? S_OK : E_OUTOFMEMORY;
}

int CFormattedText::AddImage(const char* entry)
{
    // A null entry is refused with -1, the same result as a memory shortage.
    if (!entry) return -1;
    return StringArrayAdd(&m_images, entry);
}

const char* CFormattedText::Image(int index) const
{
    // Indexes outside 0 to ImageCount() - 1 give null.
    if (index < 0 || index >= m_images.count) return nullptr;
    return static_cast<const char*>(m_images.items[index]);
}

} // namespace knapi
