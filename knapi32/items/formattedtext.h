// The body of a mail-like item (FormattedText): a plain text, an optional HTML text with its charset
// name, and the image map that ties the HTML's "cid:" references to local image files. The texts live
// in text streams (textstreams.h) that are made on first use; the body holds one reference on each.
#pragma once
#include "core/automation.h"
#include "core/ptrarray.h"
#include "items/textstreams.h"
#include "knapi32.h"
#include <string>
#include <windows.h>

namespace knapi {

class CAccount;

// Separates the content id from the local path in an image map entry.
const char kImageMapSeparator = '\x01';

class CFormattedText : public CAutomationImpl<FormattedText> {
public:
    // item is the owning item (the parent); account is the item's account.
    CFormattedText(IDispatch* item, CAccount* account);
    ~CFormattedText() override;

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnTextTypes* out) override;
    HRESULT STDMETHODCALLTYPE get_PlainText(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_PlainText(BSTR value) override;
    HRESULT STDMETHODCALLTYPE get_HTMLText(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_HTMLText(BSTR value) override;
    HRESULT STDMETHODCALLTYPE _MapResourceImageEx(BSTR cid, BSTR* fileName, IUnknown** stream) override;
    HRESULT STDMETHODCALLTYPE put_Charset(BSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Charset(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_HTMLStream(IXTextStream** out) override;
    HRESULT STDMETHODCALLTYPE get_TextStream(IXTextStream** out) override;
    HRESULT STDMETHODCALLTYPE SuggestCharset(VARIANT charset, BSTR* bestFit) override;

    // Appends a copy of an image map entry (content id, 0x01, local path, ANSI); its index, or -1 when
    // memory is short.
    int AddImage(const char* entry);
    int ImageCount() const { return m_images.count; }
    const char* Image(int index) const;

    // The streams as they are (none until made) and made on demand; no reference is added.
    CXPlainTextStream* PlainStream() const { return m_plain.Get(); }
    CXTextStream* HtmlStream() const { return m_html.Get(); }
    CXPlainTextStream* EnsurePlainStream();
    CXTextStream* EnsureHtmlStream();

    // The type as stored (Type may first raise it to HTML); the body loader sets it directly.
    KnTextTypes StoredType() const { return m_type; }
    void SetType(KnTextTypes type) { m_type = type; }

    // The charset text (ANSI), as put_Charset and the body loader set it.
    const std::string& CharsetText() const { return m_charset; }
    void SetCharsetText(const char* charset) { m_charset = charset ? charset : ""; }

private:
    // The type, raised to HTML first when the HTML stream has content.
    KnTextTypes CurrentType();

    CAccount* m_account;
    ComRef<CXPlainTextStream> m_plain;
    ComRef<CXTextStream> m_html;
    KnTextTypes m_type = KnTextPlain;
    PtrArray m_images;
    std::string m_charset;
};

} // namespace knapi
