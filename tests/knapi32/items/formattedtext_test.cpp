// The body object of mail-like items: its plain and HTML texts with the type switching between them,
// the charset text, the streams it hands out, the image map behind "cid:" references and the charset
// it suggests for the plain text.
#include "common/files.h"
#include "common/settings_guards.h"
#include "common/variants.h"
#include "items/formattedtext.h"
#include <gtest/gtest.h>
#include <oleauto.h>
#include <cstring>
#include <memory>
#include <string>

using namespace knapi;
using namespace testvariants;

namespace {

// Each test gets a fresh body built with two null arguments; the AddRef in SetUp is balanced by
// the Release in TearDown, so a test that swaps m_body must leave it holding exactly one
// reference.
class FormattedTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_body = new CFormattedText(nullptr, nullptr);
        m_body->AddRef();
    }
    void TearDown() override { m_body->Release(); }

    KnTextTypes Type()
    {
        // Starts at KnTextRTF, which no test expects, so a get_Type that returned S_OK without
        // writing would fail the comparison.
        KnTextTypes type = KnTextRTF;
        EXPECT_EQ(m_body->get_Type(&type), S_OK);
        return type;
    }
    std::wstring Plain()
    {
        BSTR text = nullptr;
        EXPECT_EQ(m_body->get_PlainText(&text), S_OK);
        EXPECT_NE(text, nullptr);
        return Text(text);
    }
    std::wstring Html()
    {
        BSTR text = nullptr;
        EXPECT_EQ(m_body->get_HTMLText(&text), S_OK);
        EXPECT_NE(text, nullptr);
        return Text(text);
    }
    HRESULT PutHtml(const wchar_t* text)
    {
        // A null argument is passed on as a null BSTR, which lets tests check how the setter
        // treats a missing value.
        BSTR value = text ? SysAllocString(text) : nullptr;
        const HRESULT hr = m_body->put_HTMLText(value);
        SysFreeString(value);
        return hr;
    }
    HRESULT PutPlain(const wchar_t* text)
    {
        BSTR value = text ? SysAllocString(text) : nullptr;
        const HRESULT hr = m_body->put_PlainText(value);
        SysFreeString(value);
        return hr;
    }
    // The VARIANT arrives by value and is cleared here, so a string built by Bstr() is released.
    // The sentinel 1 for best means SuggestCharset must overwrite it even when it fails, as the
    // E_FAIL case with an empty result relies on.
    std::wstring Suggest(VARIANT preferred, HRESULT expected = S_OK)
    {
        BSTR best = reinterpret_cast<BSTR>(1);
        EXPECT_EQ(m_body->SuggestCharset(preferred, &best), expected);
        VariantClear(&preferred);
        return Text(best);
    }

    CFormattedText* m_body = nullptr;
};

} // namespace

TEST_F(FormattedTextTest, NewBodyIsEmptyPlainText)
{
    // A new body is plain with empty texts; its streams are only created on request, so both
    // stream accessors give null here.
    EXPECT_EQ(Type(), KnTextPlain);
    EXPECT_EQ(Plain(), L"");
    EXPECT_EQ(Html(), L"");
    BSTR charset = nullptr;
    EXPECT_EQ(m_body->get_Charset(&charset), S_OK);
    EXPECT_EQ(Text(charset), L"");
    EXPECT_EQ(m_body->PlainStream(), nullptr);
    EXPECT_EQ(m_body->HtmlStream(), nullptr);
    EXPECT_EQ(m_body->get_Type(nullptr), E_POINTER);
    EXPECT_EQ(m_body->get_PlainText(nullptr), E_POINTER);
    // The sentinel shows that get_Parent writes a null parent, matching the null passed to the
    // constructor.
    IDispatch* parent = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(m_body->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, nullptr);
}

TEST_F(FormattedTextTest, HtmlTextSwitchesTheType)
{
    // The text holds u-umlaut, sharp s and the euro sign, which become C3 BC, C3 9F and E2 82 AC
    // in UTF-8. The expected bytes split the literal after \x9f so the following e is not read as
    // another hex digit.
    ASSERT_EQ(PutHtml(L"<p>Gr\u00fc\u00dfe \u20ac</p>"), S_OK);
    EXPECT_EQ(Type(), KnTextHTML);
    EXPECT_EQ(Html(), L"<p>Gr\u00fc\u00dfe \u20ac</p>");
    // The HTML is kept as UTF-8.
    EXPECT_EQ(m_body->HtmlStream()->Text(), "<p>Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac</p>");

    // Plain text beside it changes nothing of the type.
    ASSERT_EQ(PutPlain(L"Gr\u00fc\u00dfe \u20ac"), S_OK);
    EXPECT_EQ(Type(), KnTextHTML);
    EXPECT_EQ(Plain(), L"Gr\u00fc\u00dfe \u20ac");

    // Emptying the HTML turns the body back to plain. A null HTML after "x" does the same, so null
    // counts as empty.
    ASSERT_EQ(PutHtml(L""), S_OK);
    EXPECT_EQ(Type(), KnTextPlain);
    EXPECT_EQ(Html(), L"");
    ASSERT_EQ(PutHtml(L"x"), S_OK);
    ASSERT_EQ(PutHtml(nullptr), S_OK);
    EXPECT_EQ(Type(), KnTextPlain);
}

TEST_F(FormattedTextTest, HtmlGivenThroughTheStreamMakesTheBodyHtml)
{
    IXTextStream* stream = nullptr;
    ASSERT_EQ(m_body->get_HTMLStream(&stream), S_OK);
    ASSERT_NE(stream, nullptr);
    // Writing into the stream, without put_HTMLText, is enough for both Type() and StoredType() to
    // report HTML.
    stream->SetText(const_cast<char*>("<b>direct</b>"), -1, const_cast<char*>("utf-8"));
    EXPECT_EQ(Html(), L"<b>direct</b>");
    EXPECT_EQ(Type(), KnTextHTML);
    EXPECT_EQ(m_body->StoredType(), KnTextHTML);
    stream->Release();
}

TEST_F(FormattedTextTest, StreamsAreMadeOnceAndOutliveTheBody)
{
    IXTextStream* plain = nullptr;
    IXTextStream* again = nullptr;
    ASSERT_EQ(m_body->get_TextStream(&plain), S_OK);
    ASSERT_EQ(m_body->get_TextStream(&again), S_OK);
    // The stream is cached, so a second request hands out the same object with another reference.
    EXPECT_EQ(plain, again);
    again->Release();
    PutPlain(L"kept");

    IXTextStream* html = nullptr;
    PutHtml(L"0123456789");
    ASSERT_EQ(m_body->get_HTMLStream(&html), S_OK);
    char buffer[8];
    ULONG got = 0;
    // Reading 8 of the 10 bytes leaves the stream partly consumed before the next request.
    html->Read(buffer, 8, &got);
    EXPECT_EQ(got, 8u);
    html->Release();
    // Asked again, the HTML stream is rewound; the plain stream keeps its position.
    ASSERT_EQ(m_body->get_HTMLStream(&html), S_OK);
    // Reading "01234567" again proves the cached HTML stream was rewound when it was handed out a
    // second time.
    html->Read(buffer, 8, &got);
    EXPECT_EQ(std::string(buffer, 8), "01234567");
    plain->Read(buffer, 2, &got);
    m_body->get_TextStream(&again);
    // This is the same object as plain, so its position carries over: 2 bytes were already read
    // and 6 of the 8 bytes held for "kept" remain.
    again->Read(buffer, 8, &got);
    EXPECT_EQ(got, 6u);
    again->Release();

    // The body is replaced while the test still holds both streams. They keep their text
    // afterwards, and Release returning 0 shows the test held their last references.
    m_body->Release();
    m_body = new CFormattedText(nullptr, nullptr);
    m_body->AddRef();
    BSTR text = nullptr;
    EXPECT_EQ(plain->GetAsText(&text), S_OK);
    EXPECT_EQ(Text(text), L"kept");
    EXPECT_EQ(plain->Release(), 0u);
    EXPECT_EQ(html->Release(), 0u);
}

TEST_F(FormattedTextTest, CharsetIsKeptAsAnsi)
{
    BSTR value = SysAllocString(L"iso-8859-15");
    EXPECT_EQ(m_body->put_Charset(value), S_OK);
    SysFreeString(value);
    EXPECT_EQ(m_body->CharsetText(), "iso-8859-15");
    // A null charset is accepted and leaves the earlier value in place.
    EXPECT_EQ(m_body->put_Charset(nullptr), S_OK);
    BSTR out = nullptr;
    EXPECT_EQ(m_body->get_Charset(&out), S_OK);
    EXPECT_EQ(Text(out), L"iso-8859-15");
}

// An entry is a content id, a \x01 separator and a file path. AddImage returns the entry's index,
// and lookup needs the whole, case-sensitive content id.
TEST_F(FormattedTextTest, ImagesAreFoundByTheirWholeContentId)
{
    testsupport::TempFolder folder("formattedtext_test");
    const std::string first = folder.Path() + "\\$01";
    const std::string second = folder.Path() + "\\$02";
    testsupport::WriteAll(first, "GIF89a-ten");
    testsupport::WriteAll(second, "GIF89a-one");
    // "img10" is added before "img1", so a lookup that stopped at a prefix match would return the
    // first file for "img1".
    EXPECT_EQ(m_body->AddImage(("img10\x01" + first).c_str()), 0);
    EXPECT_EQ(m_body->AddImage(("img1\x01" + second).c_str()), 1);
    // An entry without a separator is still stored and counted.
    EXPECT_EQ(m_body->AddImage("bare"), 2);

    struct Case {
        const wchar_t* cid;
        HRESULT result;
        std::string path;
        std::string content;
    } cases[] = {
        {L"img1", S_OK, second, "GIF89a-one"},  // not the earlier "img10"
        {L"img10", S_OK, first, "GIF89a-ten"},
        {L"img", E_FAIL, "", ""},
        {L"img100", E_FAIL, "", ""},
        {L"IMG1", E_FAIL, "", ""},
        {L"", E_FAIL, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cid);
        BSTR cid = SysAllocString(c.cid);
        BSTR path = nullptr;
        IUnknown* stream = nullptr;
        EXPECT_EQ(m_body->_MapResourceImageEx(cid, &path, &stream), c.result);
        SysFreeString(cid);
        if (c.result != S_OK) {
            EXPECT_EQ(path, nullptr);
            // On failure both outputs stay null, so the caller has nothing to free.
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        // Each byte of the path is widened on its own, which gives the expected text only for
        // single-byte ASCII paths.
        std::wstring wide(c.path.begin(), c.path.end());
        EXPECT_EQ(Text(path), wide);
        IStream* file = nullptr;
        ASSERT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&file)), S_OK);
        char data[32] = {};
        ULONG got = 0;
        EXPECT_TRUE(SUCCEEDED(file->Read(data, sizeof data, &got)));
        EXPECT_EQ(std::string(data, got), c.content);
        file->Release();
        // A count of 0 after releasing the IStream shows the caller owned the only reference to
        // the returned stream.
        EXPECT_EQ(stream->Release(), 0u);
    }

    // An entry without a path gives a stream over nothing.
    BSTR cid = SysAllocString(L"bare");
    // The sentinel shows that a path-less entry writes a null path rather than leaving the output
    // untouched.
    BSTR path = reinterpret_cast<BSTR>(1);
    IUnknown* stream = nullptr;
    EXPECT_EQ(m_body->_MapResourceImageEx(cid, &path, &stream), S_OK);
    EXPECT_EQ(path, nullptr);
    ASSERT_NE(stream, nullptr);
    stream->Release();
    // A null content id fails the lookup, while a null path pointer is rejected as a bad argument.
    EXPECT_EQ(m_body->_MapResourceImageEx(nullptr, &path, &stream), E_FAIL);
    EXPECT_EQ(m_body->_MapResourceImageEx(cid, nullptr, &stream), E_POINTER);
    SysFreeString(cid);
}

TEST_F(FormattedTextTest, ImageMapGrowsBeyondItsFirstRoom)
{
    // 45 entries make the map grow past the room it starts with; indexes must keep counting up
    // across the growth.
    for (int i = 0; i < 45; i++) {
        const std::string entry = "c" + std::to_string(i) + "\x01" + "C:\\img" + std::to_string(i);
        EXPECT_EQ(m_body->AddImage(entry.c_str()), i);
    }
    EXPECT_EQ(m_body->ImageCount(), 45);
    EXPECT_STREQ(m_body->Image(44), "c44\x01" "C:\\img44");
    // The index just past the last entry gives null rather than reading beyond the map.
    EXPECT_EQ(m_body->Image(45), nullptr);
    BSTR cid = SysAllocString(L"c33");
    BSTR path = nullptr;
    IUnknown* stream = nullptr;
    EXPECT_EQ(m_body->_MapResourceImageEx(cid, &path, &stream), S_OK);
    EXPECT_EQ(Text(path), L"C:\\img33");
    stream->Release();
    SysFreeString(cid);
}

TEST_F(FormattedTextTest, SuggestsACharsetThatHoldsThePlainText)
{
    // Without plain text there is nothing to judge, so the call fails and gives an empty name.
    EXPECT_EQ(Suggest(Missing(), E_FAIL), L"");  // no plain text yet

    PutPlain(L"Gr\u00fc\u00dfe aus K\u00f6ln");
    // German umlauts and sharp s all fit windows-1252, which is chosen when no charset is
    // preferred.
    EXPECT_EQ(Suggest(Missing()), L"windows-1252");
    EXPECT_EQ(Suggest(Bstr(L"iso-8859-15")), L"iso-8859-15");
    VARIANT byReference;
    VARIANT inner = Bstr(L"iso-8859-1");
    // A preference passed by reference is followed to the inner VARIANT. Only inner owns a string,
    // so only inner is cleared.
    V_VT(&byReference) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byReference) = &inner;
    BSTR best = nullptr;
    EXPECT_EQ(m_body->SuggestCharset(byReference, &best), S_OK);
    EXPECT_EQ(Text(best), L"iso-8859-1");
    VariantClear(&inner);

    // The preferred charset that cannot hold the text gives way.
    PutPlain(L"\u0141\u00f3d\u017a");
    // The capital L with stroke and z with acute are outside ISO-8859-1, so the preference is
    // dropped. The test only requires neither Latin-1 nor UTF-8, and without a preference not
    // windows-1252.
    const std::wstring polish = Suggest(Bstr(L"iso-8859-1"));
    EXPECT_NE(polish, L"iso-8859-1");
    EXPECT_NE(polish, L"utf-8");
    EXPECT_NE(Suggest(Missing()), L"windows-1252");

    // Chinese, Cyrillic, Hebrew and Arabic together fit no single-byte charset, so UTF-8 is
    // suggested.
    PutPlain(L"\u4e2d\u6587 \u0420\u0443\u0441 \u05e2\u05d1 \u0639\u0631\u0628\u064a");
    EXPECT_EQ(Suggest(Missing()), L"utf-8");
    EXPECT_EQ(m_body->SuggestCharset(Missing(), nullptr), E_POINTER);
}
