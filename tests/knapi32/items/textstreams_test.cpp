// The text streams of a body: reading them as IStreams, their text operations, loading a body from an
// entry's ".001" file and from properties 1 and 230 of its ".0tx", writing a plain text back as UTF-8
// or OEM, and the two flat exports over the same conversions.
#include "common/files.h"
#include "common/settings_guards.h"
#include "common/variants.h"
#include "propfile.h"
#include "items/textstreams.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace knapi;
using testsupport::ReadAll;
using testsupport::WriteAll;
using testvariants::Text;

namespace {

// The mixed text the write and load tests share, with letters outside ASCII and a euro sign, so
// every conversion has non-ASCII characters to handle.
const wchar_t kGerman[] = L"Gr\u00fc\u00dfe aus K\u00f6ln: 5 \u20ac pro St\u00fcck";
// The same text in code page 850 (the test locale's OEM code page), the euro sign as 0x7F.
const char kGermanOem[] = "Gr\x81\xe1" "e aus K\x94" "ln: 5 \x7f pro St\x81" "ck";
// The expected UTF-8 bytes of kGerman: what WriteTextStreamToPath writes with its UTF-8 flag and
// what the UTF-8 load types read back.
const char kGermanUtf8[] = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6" "ln: 5 \xe2\x82\xac pro St\xc3\xbc" "ck";

// Owns a stream for the length of a test.
template <class T>
struct Held {
    // Takes over the stream's initial reference, which AnswersTheStreamInterfacesOnly shows to be
    // one, and gives it back at scope end; tests pass p where a raw pointer is needed.
    T* p = new T();
    ~Held()
    {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

// Builds the long texts that cross the piece and chunk sizes of the conversions.
std::wstring Repeat(const std::wstring& piece, size_t times)
{
    std::wstring s;
    for (size_t i = 0; i < times; i++) s += piece;
    return s;
}

// Reads either stream's text as a wide string through the interface both types share.
std::wstring PlainText(IXTextStream* stream)
{
    BSTR text = nullptr;
    EXPECT_EQ(stream->GetAsText(&text), S_OK);
    return Text(text);
}

class TextStreamFiles : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder, so files such as body.001 never carry over between
    // tests.
    void SetUp() override { m_folder.reset(new testsupport::TempFolder("textstreams_test")); }
    std::string Path(const char* name) const { return m_folder->Path() + "\\" + name; }

    // A property file with the given HTML body (property 1) and charset (property 230; none when null).
    void WriteBodyProperties(const char* name, const std::string& html, const char* charset)
    {
        PropertyHandle* h = KNOpenProperty(Path(name).c_str(), kPropOpenWrite);
        ASSERT_NE(h, nullptr);
        // An empty html writes no property 1 at all, which gives the entry without a body that
        // HtmlBodyWithoutItsFilesOrProperties loads.
        if (!html.empty()) KNWriteProperty(h, 1, 0x1000, html.data(), static_cast<int>(html.size()), nullptr, 0);
        if (charset) KNWriteProperty(h, 230, 0x1000, charset, static_cast<int>(strlen(charset)), nullptr, 0);
        KNCloseProperty(h, 0);
    }

    std::unique_ptr<testsupport::TempFolder> m_folder;
};

} // namespace

TEST(TextStreamTest, ReadHandsOutTheRestThenReportsTheEnd)
{
    Held<CXTextStream> html;
    html->SetText(const_cast<char*>("0123456789"), -1, nullptr);
    char buffer[16] = {};
    ULONG got = 99;
    // A short Read fills exactly what was asked; the next one gets the remaining 6 of 10 bytes
    // with S_OK, and only a Read with nothing left returns S_FALSE and a count of 0.
    EXPECT_EQ(html->Read(buffer, 4, &got), S_OK);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(html->Read(buffer, 100, &got), S_OK);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(html->Read(buffer, 100, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    // A null count pointer is accepted.
    EXPECT_EQ(html->Read(buffer, 1, nullptr), S_FALSE);

    // SetText rewinds, also when it leaves the text alone.
    EXPECT_EQ(html->SetText(const_cast<char*>("other"), 5, nullptr), S_OK);
    // Reading "012" from the start shows both the rewind and that a length other than -1 left
    // "0123456789" in place.
    EXPECT_EQ(html->Read(buffer, 3, nullptr), S_OK);
    EXPECT_EQ(std::string(buffer, 3), "012");

    Held<CXPlainTextStream> plain;
    plain->PutAsText(const_cast<wchar_t*>(L"\u20acx"));
    // The plain stream reads as its UTF-16 units in memory order, two bytes each: two characters
    // give 4 bytes, and a 3-byte Read stops inside the second unit.
    EXPECT_EQ(plain->GetSize(), 4u);
    unsigned char bytes[8] = {};
    EXPECT_EQ(plain->Read(bytes, 3, &got), S_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(plain->Read(bytes + 3, 8, &got), S_OK);
    EXPECT_EQ(got, 1u);
    const unsigned char expected[] = {0xAC, 0x20, 'x', 0};
    EXPECT_EQ(memcmp(bytes, expected, 4), 0);
    EXPECT_EQ(plain->Read(bytes, 8, &got), S_FALSE);
}

TEST(TextStreamTest, SetTextReplacesOnlyForLengthMinusOne)
{
    Held<CXTextStream> html;
    html->SetText(const_cast<char*>("first"), -1, const_cast<char*>("iso-8859-1"));
    // A length other than -1 keeps "first", and a null charset keeps "iso-8859-1"; the next call
    // shows that a null text with -1 empties the stream while still setting the charset.
    html->SetText(const_cast<char*>("second"), 5, nullptr);
    EXPECT_EQ(html->Text(), "first");
    EXPECT_STREQ(html->GetCharset(), "iso-8859-1");
    html->SetText(nullptr, -1, const_cast<char*>("utf-8"));
    EXPECT_EQ(html->GetSize(), 0u);
    EXPECT_STREQ(html->GetCharset(), "utf-8");

    Held<CXPlainTextStream> plain;
    // The plain stream widens the 8-bit text, byte 0x80 becoming the euro sign, and reports
    // "unicode" whatever charset is passed.
    plain->SetText(const_cast<char*>("Preis: 5 \x80"), -1, const_cast<char*>("ignored"));
    EXPECT_EQ(PlainText(plain.p), L"Preis: 5 \u20ac");
    EXPECT_STREQ(plain->GetCharset(), "unicode");
    plain->SetText(const_cast<char*>("x"), 1, nullptr);
    // Still the 10 characters of "Preis: 5 " and the euro sign, since length 1 is not -1.
    EXPECT_EQ(plain->GetTextLength(), 10u);
}

TEST(TextStreamTest, UnicodeTextRoundTripsThroughUtf8)
{
    // Long texts cross the 1024-unit and 2048-byte pieces of the conversion, also in the middle of a
    // multi-byte character and of a surrogate pair.
    const std::wstring cases[] = {
        L"",
        kGerman,
        Repeat(L"a", 1023) + L"\U0001F600" + L"z",
        Repeat(L"\u20ac\u00e4", 1500),
        Repeat(L"x", 2047) + L"\u00fc" + Repeat(L"\u4e2d", 700),
    };
    // Trace of the boundaries: 1023 'a' put the surrogate pair at units 1023 and 1024, across the
    // first 1024-unit piece; 2047 'x' put the two UTF-8 bytes of the umlaut at bytes 2047 and
    // 2048, across the first 2048-byte piece.
    for (const std::wstring& text : cases) {
        SCOPED_TRACE(text.size());
        Held<CXTextStream> html;
        // The 8-bit stream stores Unicode input as UTF-8, so its text and GetTextLength are in
        // UTF-8 bytes, and both GetAsText and GetAsUnicodeText decode them back to the input.
        ASSERT_EQ(html->PutAsText(const_cast<wchar_t*>(text.c_str())), S_OK);
        // The first call, with no buffer, only measures; the second fills a string of that size.
        const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
        std::string utf8(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], n, nullptr, nullptr);
        EXPECT_EQ(html->Text(), utf8);
        EXPECT_EQ(html->GetTextLength(), utf8.size());
        EXPECT_EQ(PlainText(html.p), text);
        BSTR unicode = nullptr;
        EXPECT_EQ(html->GetAsUnicodeText(&unicode), S_OK);
        EXPECT_EQ(Text(unicode), text);
    }
    Held<CXTextStream> html;
    html->SetText(const_cast<char*>("old"), -1, nullptr);
    // A null text empties the stream and still returns S_OK.
    EXPECT_EQ(html->PutAsText(nullptr), S_OK);
    EXPECT_EQ(html->GetSize(), 0u);
}

TEST(TextStreamTest, InsertClampsTheOffset)
{
    // Offsets are clamped to 0 through the length: -5 inserts at the front like 0, and 99 at the
    // end like 3; the plain stream widens the inserted bytes and clamps the same way.
    struct Case {
        int offset;
        const char* result;
    } cases[] = {{-5, "<b>abc"}, {0, "<b>abc"}, {1, "a<b>bc"}, {3, "abc<b>"}, {99, "abc<b>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Held<CXTextStream> html;
        html->SetText(const_cast<char*>("abc"), -1, nullptr);
        EXPECT_EQ(html->Insert(c.offset, const_cast<char*>("<b>")), S_OK);
        EXPECT_EQ(html->Text(), c.result);

        Held<CXPlainTextStream> plain;
        plain->PutAsText(const_cast<wchar_t*>(L"abc"));
        EXPECT_EQ(plain->Insert(c.offset, const_cast<char*>("<b>")), S_OK);
        // Widening byte by byte matches only because every expected result here is ASCII.
        std::wstring wide(c.result, c.result + strlen(c.result));
        EXPECT_EQ(PlainText(plain.p), wide);
    }
    Held<CXPlainTextStream> plain;
    // Inserting into an empty plain stream converts the bytes as SetText does, 0x80 becoming the
    // euro sign.
    plain->Insert(0, const_cast<char*>("\x80 "));
    EXPECT_EQ(PlainText(plain.p), L"\u20ac ");
}

TEST(TextStreamTest, FindNoCaseOnlyInTheEightBitStream)
{
    Held<CXTextStream> html;
    html->SetText(const_cast<char*>("<html><BODY bgcolor=white>"), -1, nullptr);
    // The match ignores case and returns a byte offset: "<html>" takes the 6 bytes before "<BODY".
    EXPECT_EQ(html->FindNoCase(const_cast<char*>("<body")), 6);
    EXPECT_EQ(html->FindNoCase(const_cast<char*>("</body>")), -1);

    Held<CXPlainTextStream> plain;
    plain->PutAsText(const_cast<wchar_t*>(L"<body>"));
    // The plain stream returns -1 even for text it holds.
    EXPECT_EQ(plain->FindNoCase(const_cast<char*>("<body>")), -1);
}

TEST(TextStreamTest, UnlockTakesTheLengthFromTheFirstZero)
{
    Held<CXTextStream> html;
    html->SetText(const_cast<char*>("abcdef"), -1, nullptr);
    char* text = html->Lock();
    // Writing a zero through the locked pointer shortens the text once Unlock runs: 3 of 6 bytes
    // remain.
    text[3] = 0;
    html->Unlock();
    EXPECT_EQ(html->GetSize(), 3u);
    EXPECT_EQ(html->Text(), "abc");

    Held<CXPlainTextStream> plain;
    plain->PutAsText(const_cast<wchar_t*>(L"abcdef"));
    wchar_t* wide = reinterpret_cast<wchar_t*>(plain->Lock());
    EXPECT_EQ(std::wstring(wide), L"abcdef");
    wide[2] = 0;
    plain->Unlock();
    EXPECT_EQ(plain->GetTextLength(), 2u);
    // In the plain stream a zero at unit 2 leaves 2 characters, and GetSize counts their bytes, 4.
    EXPECT_EQ(plain->GetSize(), 4u);
}

TEST(TextStreamTest, AnswersTheStreamInterfacesOnly)
{
    // Created directly, not through Held, because the final Release below drops each count to 0.
    IXTextStream* streams[] = {new CXTextStream(), new CXPlainTextStream()};
    for (IXTextStream* stream : streams) {
        const IID* known[] = {&IID_IUnknown, &IID_IStream, &IID_ISequentialStream, &__uuidof(IXTextStream)};
        for (const IID* iid : known) {
            void* out = nullptr;
            EXPECT_EQ(stream->QueryInterface(*iid, &out), S_OK);
            EXPECT_EQ(out, static_cast<void*>(stream));
            // Each successful QueryInterface adds a reference, released here so the count is back
            // at 1 for the AddRef check.
            static_cast<IUnknown*>(out)->Release();
        }
        // Preset to non-null so the check shows that a failed query clears the output.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(stream->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(stream->Write("x", 1, nullptr), E_NOTIMPL);
        EXPECT_EQ(stream->Clone(nullptr), E_NOTIMPL);
        EXPECT_EQ(stream->AddRef(), 2u);
        EXPECT_EQ(stream->Release(), 1u);
        EXPECT_EQ(stream->Release(), 0u);
    }
}

TEST(TextStreamTest, UnknownLoadTypesFail)
{
    Held<CXTextStream> html;
    Held<CXPlainTextStream> plain;
    const ULONG htmlTypes[] = {0, 3, 4, 7, 8, 9};
    for (ULONG type : htmlTypes) EXPECT_EQ(html->LoadText(const_cast<char*>("x.001"), type, 0), E_FAIL) << type;
    const ULONG plainTypes[] = {0, 1, 2, 5, 6, 9};
    // A later test gets S_OK for a missing file with a valid plain type, so for the plain stream
    // E_FAIL here comes from the type alone.
    for (ULONG type : plainTypes) EXPECT_EQ(plain->LoadText(const_cast<char*>("x.001"), type, 0), E_FAIL) << type;
}

TEST_F(TextStreamFiles, HtmlBodyLoadsFromTheEntryProperties)
{
    const std::string html = "<html><body>Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac</body></html>";
    WriteBodyProperties("entry.0tx", html, "iso-8859-15");
    Held<CXTextStream> stream;
    // The entry's body path: its extension becomes ".0tx".
    ASSERT_EQ(stream->LoadText(const_cast<char*>(Path("entry.001").c_str()), kLoadPathUtf8, 0), S_OK);
    // With no META in the body, one declaring UTF-8 is put in front, while GetCharset keeps the
    // value of property 230.
    EXPECT_EQ(stream->Text(),
              "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">" + html);
    EXPECT_STREQ(stream->GetCharset(), "iso-8859-15");
    // The body decodes as UTF-8, so the umlaut, the sharp s and the euro sign come back as wide
    // characters.
    EXPECT_NE(PlainText(stream.p).find(L"Gr\u00fc\u00dfe \u20ac"), std::wstring::npos);

    // From an open handle; an existing META declaration is replaced.
    WriteBodyProperties("meta.0tx",
                        "<head><meta http-equiv=content-type content=\"text/html; charset=iso-8859-1\"></head>x",
                        nullptr);
    PropertyHandle* h = KNOpenProperty(Path("meta.0tx").c_str(), kPropOpenRead);
    ASSERT_NE(h, nullptr);
    Held<CXTextStream> fromHandle;
    // Set beforehand: a body without property 230 leaves the charset as it was.
    fromHandle->SetText(nullptr, -1, const_cast<char*>("kept"));
    EXPECT_EQ(fromHandle->LoadText(h, kLoadPropertiesUtf8, 0), S_OK);
    KNCloseProperty(h, 0);
    // The lowercase meta declaring iso-8859-1 is replaced in place by the same META as above, and
    // the surrounding head is kept.
    EXPECT_EQ(fromHandle->Text(),
              "<head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>x");
    EXPECT_STREQ(fromHandle->GetCharset(), "kept");
}

TEST_F(TextStreamFiles, LegacyHtmlBodyIsConvertedFromOem)
{
    WriteBodyProperties("old.0tx", std::string("<p>") + kGermanOem + "</p>", "ibm850");
    Held<CXTextStream> stream;
    // The OEM load converts the body's bytes to UTF-8 and reports windows-1252, not the ibm850
    // that property 230 names.
    ASSERT_EQ(stream->LoadText(const_cast<char*>(Path("old.001").c_str()), kLoadPathOem, 0), S_OK);
    EXPECT_STREQ(stream->GetCharset(), "windows-1252");
    EXPECT_EQ(stream->Text(), std::string("<META http-equiv=Content-Type content=\"text/html; charset=utf-8\"><p>") +
                                  kGermanUtf8 + "</p>");
}

TEST_F(TextStreamFiles, HtmlBodyWithoutItsFilesOrProperties)
{
    Held<CXTextStream> stream;
    stream->SetText(const_cast<char*>("before"), -1, nullptr);
    // A missing property file fails and leaves the previous text untouched.
    EXPECT_EQ(stream->LoadText(const_cast<char*>(Path("missing.001").c_str()), kLoadPathUtf8, 0), E_FAIL);
    EXPECT_EQ(stream->Text(), "before");

    // A property file without property 1 leaves the text as it was (and declares it UTF-8).
    WriteBodyProperties("nobody.0tx", "", "utf-8");
    EXPECT_EQ(stream->LoadText(const_cast<char*>(Path("nobody.001").c_str()), kLoadPathUtf8, 0), S_OK);
    EXPECT_EQ(stream->Text(), "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">before");

    Held<CXTextStream> empty;
    EXPECT_EQ(empty->LoadText(const_cast<char*>(Path("nobody.001").c_str()), kLoadPathUtf8, 0), S_OK);
    // On an empty stream no META is added, and the charset comes from property 230.
    EXPECT_EQ(empty->GetSize(), 0u);
    EXPECT_STREQ(empty->GetCharset(), "utf-8");
}

TEST_F(TextStreamFiles, PlainBodyLoadsFromItsFile)
{
    struct Case {
        const char* label;
        std::string bytes;
        ULONG type;
        std::wstring text;
    } cases[] = {
        {"utf-8", kGermanUtf8, kLoadFileUtf8, kGerman},
        {"oem", kGermanOem, kLoadFileOem, kGerman},
        {"empty", "", kLoadFileUtf8, L""},
        // 2048-byte chunks split the two-byte characters.
        {"long utf-8", std::string("x") + [] {
             // Trace: after the leading 'x', 1 + 2 × 1023 = 2047 bytes, so the 1024th two-byte
             // character takes bytes 2047 and 2048, across the first chunk boundary.
             std::string s;
             for (int i = 0; i < 3000; i++) s += "\xc3\xa4";
             return s;
         }(), kLoadFileUtf8, L"x" + Repeat(L"\u00e4", 3000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteAll(Path("body.001"), c.bytes);
        Held<CXPlainTextStream> plain;
        // Preset text, so the check shows that a successful load replaces rather than appends,
        // also for the empty file.
        plain->PutAsText(const_cast<wchar_t*>(L"replaced"));
        ASSERT_EQ(plain->LoadText(const_cast<char*>(Path("body.001").c_str()), c.type, 0), S_OK);
        EXPECT_EQ(plain->Text(), c.text);
    }
}

TEST_F(TextStreamFiles, PlainBodyLoadStopsNearTheLimitAndKeepsTextWithoutFile)
{
    WriteAll(Path("long.001"), std::string(5000, 'a'));
    Held<CXPlainTextStream> plain;
    // The limit is soft: whole chunks are read until it is reached.
    ASSERT_EQ(plain->LoadText(const_cast<char*>(Path("long.001").c_str()), kLoadFileUtf8, 100), S_OK);
    // Trace: the limit of 100 lies inside the first chunk, yet all 2048 bytes of it are read; a
    // limit of 0 reads all 5000.
    EXPECT_EQ(plain->GetTextLength(), 2048u);
    ASSERT_EQ(plain->LoadText(const_cast<char*>(Path("long.001").c_str()), kLoadFileUtf8, 0), S_OK);
    EXPECT_EQ(plain->GetTextLength(), 5000u);

    // A missing file still returns S_OK and keeps the 5000 characters already loaded.
    EXPECT_EQ(plain->LoadText(const_cast<char*>(Path("missing.001").c_str()), kLoadFileUtf8, 0), S_OK);
    EXPECT_EQ(plain->GetTextLength(), 5000u);
}

TEST_F(TextStreamFiles, PlainTextIsWrittenAsUtf8OrOem)
{
    Held<CXPlainTextStream> plain;
    plain->PutAsText(const_cast<wchar_t*>(kGerman));
    // The third argument chooses UTF-8 (true) or the OEM code page (false); success returns 1.
    EXPECT_EQ(WriteTextStreamToPath(Path("body.001").c_str(), plain.p, true), 1);
    EXPECT_EQ(ReadAll(Path("body.001")), kGermanUtf8);
    EXPECT_EQ(WriteTextStreamToPath(Path("body.001").c_str(), plain.p, false), 1);
    EXPECT_EQ(ReadAll(Path("body.001")), kGermanOem);  // truncated, not overwritten in part

    // Each form reads back as it was written.
    Held<CXPlainTextStream> back;
    // Each read-back uses the load type that matches how the file was just written.
    back->LoadText(const_cast<char*>(Path("body.001").c_str()), kLoadFileOem, 0);
    EXPECT_EQ(back->Text(), kGerman);
    WriteTextStreamToPath(Path("body.001").c_str(), plain.p, true);
    back->LoadText(const_cast<char*>(Path("body.001").c_str()), kLoadFileUtf8, 0);
    EXPECT_EQ(back->Text(), kGerman);

    // The OEM acute accent (0xEF) is written as an apostrophe.
    plain->PutAsText(const_cast<wchar_t*>(L"It\u00b4s \u00e9t\u00e9"));
    WriteTextStreamToPath(Path("accent.txt").c_str(), plain.p, false);
    EXPECT_EQ(ReadAll(Path("accent.txt")), "It's \x82t\x82");

    // A path whose folders do not exist returns 0.
    EXPECT_EQ(WriteTextStreamToPath(Path("no\\such\\folder.001").c_str(), plain.p, true), 0);
}

TEST_F(TextStreamFiles, EightBitStreamIsWrittenByItsText)
{
    // Handed the HTML stream instead of a plain one, the writer must not read its bytes as UTF-16
    // (twice its length); it writes the stream's text.
    Held<CXTextStream> html;
    html->PutAsText(const_cast<wchar_t*>(kGerman));
    EXPECT_EQ(WriteTextStreamToPath(Path("html.001").c_str(), html.p, true), 1);
    EXPECT_EQ(ReadAll(Path("html.001")), kGermanUtf8);
    // The flat export writes UTF-8, the same bytes as the UTF-8 flag of WriteTextStreamToPath.
    EXPECT_EQ(KNWritePlainTextStream(Path("html.001").c_str(), html.p), 1);
    EXPECT_EQ(ReadAll(Path("html.001")), kGermanUtf8);
    EXPECT_EQ(WriteTextStreamToPath(Path("html.001").c_str(), html.p, false), 1);
    EXPECT_EQ(ReadAll(Path("html.001")), kGermanOem);
}

TEST_F(TextStreamFiles, PlainTextIsWrittenIntoAnOpenFile)
{
    Held<CXPlainTextStream> plain;
    plain->PutAsText(const_cast<wchar_t*>(kGerman));
    FILE* file = fopen(Path("job.txt").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("@@head\r\n", file);
    // Writes at the file's current position and adds nothing of its own, so the file holds exactly
    // the head, the OEM text, the separator and the UTF-8 text.
    EXPECT_EQ(WriteTextStreamToFile(file, plain.p, false), 1);
    fputs("|", file);
    EXPECT_EQ(WriteTextStreamToFile(file, plain.p, true), 1);
    fclose(file);
    EXPECT_EQ(ReadAll(Path("job.txt")), std::string("@@head\r\n") + kGermanOem + "|" + kGermanUtf8);
}

TEST_F(TextStreamFiles, StreamFromEntryFileForTheCidProtocol)
{
    WriteBodyProperties("page.0tx", "<p>x</p>", "utf-8");
    // The path goes in a writable buffer with room beyond MAX_PATH, because
    // CreateTextStreamFromFile may rewrite it, as the last case shows.
    std::vector<char> path(MAX_PATH + 8, 0);
    strcpy(path.data(), Path("page.001").c_str());
    CXTextStream* stream = CreateTextStreamFromFile(path.data());
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(stream->Text().find("<p>x</p>"), std::string::npos);
    // Release returning 0 shows that the caller holds the only reference.
    EXPECT_EQ(stream->Release(), 0u);

    // Nothing to load still gives a stream, empty.
    strcpy(path.data(), Path("gone.001").c_str());
    stream = CreateTextStreamFromFile(path.data());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(stream->Release(), 0u);

    // A server path is turned into UNC form in the caller's buffer.
    strcpy(path.data(), "kntest:archive\\x.001");
    stream = CreateTextStreamFromFile(path.data());
    // "kntest:archive\x.001" comes back as \\kntest\archive\x.001, written over the caller's text.
    EXPECT_STREQ(path.data(), "\\\\kntest\\archive\\x.001");
    stream->Release();
}

namespace {

struct Pieces {
    std::vector<std::string> texts;
    static void __stdcall Collect(const char* text, void* user)
    {
        // A null text is recorded as "<null>", so such a call would show up in Joined and fail the
        // comparisons.
        static_cast<Pieces*>(user)->texts.push_back(text ? text : "<null>");
    }
    std::string Joined() const
    {
        std::string s;
        for (const std::string& t : texts) s += t;
        return s;
    }
};

} // namespace

TEST_F(TextStreamFiles, ReadExportHandsOutConvertedChunks)
{
    struct Case {
        const char* label;
        std::string bytes;
        const char* charset;
        int oem;
        size_t calls;
        std::string result;
    } cases[] = {
        {"empty", "", "utf-8", 0, 1, ""},
        {"exactly one chunk", std::string(2048, 'a'), "utf-8", 0, 2, std::string(2048, 'a')},
        {"two chunks", std::string(3000, 'b'), "utf-8", 0, 3, std::string(3000, 'b')},
        {"oem to utf-8", kGermanOem, "utf-8", 1, 2, kGermanUtf8},
        {"utf-8 to latin-9", kGermanUtf8, "iso-8859-15", 0, 2,
         "Gr\xfc\xdf" "e aus K\xf6ln: 5 \xa4 pro St\xfc" "ck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteAll(Path("in.txt"), c.bytes);
        Pieces pieces;
        // A fifth argument of 1 reads the file as OEM; the charset names what the chunks are
        // converted to, as the latin-9 case shows.
        EXPECT_EQ(KNReadPlainTextStream(Pieces::Collect, &pieces, Path("in.txt").c_str(), c.charset, c.oem), 0);
        // Trace of the call counts: one per 2048-byte chunk plus one call with empty text; 3000
        // bytes give 2048, 952 and the empty call, and an empty file gives only the empty call.
        EXPECT_EQ(pieces.texts.size(), c.calls);
        EXPECT_EQ(pieces.Joined(), c.result);
    }
    Pieces none;
    EXPECT_EQ(KNReadPlainTextStream(Pieces::Collect, &none, Path("missing.txt").c_str(), "utf-8", 0), 0);
    // A missing file still returns 0 but makes no calls at all.
    EXPECT_TRUE(none.texts.empty());
}

TEST_F(TextStreamFiles, ExportsAreInTheLibrary)
{
    HMODULE dll = LoadLibraryA("knapi32.dll");
    ASSERT_NE(dll, nullptr);
    using WriteFn = int(__stdcall*)(const char*, IXTextStream*);
    using ReadFn = int(__stdcall*)(KNPlainTextCallback, void*, const char*, const char*, int);
    // Resolved by name, so the test fails if either export is not in knapi32.dll under that
    // undecorated name.
    auto write = reinterpret_cast<WriteFn>(reinterpret_cast<void*>(GetProcAddress(dll, "KNWritePlainTextStream")));
    auto read = reinterpret_cast<ReadFn>(reinterpret_cast<void*>(GetProcAddress(dll, "KNReadPlainTextStream")));
    ASSERT_NE(write, nullptr);
    ASSERT_NE(read, nullptr);

    Held<CXPlainTextStream> plain;
    plain->PutAsText(const_cast<wchar_t*>(kGerman));
    EXPECT_EQ(write(Path("export.001").c_str(), plain.p), 1);
    EXPECT_EQ(ReadAll(Path("export.001")), kGermanUtf8);
    Pieces pieces;
    EXPECT_EQ(read(Pieces::Collect, &pieces, Path("export.001").c_str(), "utf-8", 0), 0);
    EXPECT_EQ(pieces.Joined(), kGermanUtf8);
    EXPECT_EQ(write(Path("no\\such\\dir.001").c_str(), plain.p), 0);
    FreeLibrary(dll);
}

// Driven by check_textstreams.py, which writes texts of its own (N.txt, UTF-16LE) and compares what the
// streams write and read with Python's codecs; skipped alone. Writes N.utf8 and N.oem from each text,
// N.back (UTF-16LE) from loading N.utf8 again, N.latin9 through the read export, and oemcp.txt.
TEST(TextStreamReference, WritesAndReadsEachText)
{
    const char* folder = getenv("TEXTSTREAM_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_textstreams.py";
    const std::string dir = std::string(folder) + "\\";
    // Records the OEM code page the .oem files are written in.
    WriteAll(dir + "oemcp.txt", std::to_string(GetOEMCP()));
    int cases = 0;
    for (int n = 0;; n++) {
        const std::string base = dir + std::to_string(n);
        const std::string raw = ReadAll(base + ".txt");
        // The loop ends at the first empty read, so the numbered texts must run from 0 without a
        // gap.
        if (raw.empty()) break;
        // The UTF-16LE bytes are copied into wchar_t units; an odd trailing byte is dropped by the
        // division.
        std::wstring text(raw.size() / 2, L'\0');
        memcpy(&text[0], raw.data(), text.size() * 2);
        Held<CXPlainTextStream> plain;
        plain->SetWideText(text.c_str());
        EXPECT_EQ(WriteTextStreamToPath((base + ".utf8").c_str(), plain.p, true), 1);
        EXPECT_EQ(WriteTextStreamToPath((base + ".oem").c_str(), plain.p, false), 1);
        Held<CXPlainTextStream> back;
        back->LoadText(const_cast<char*>((base + ".utf8").c_str()), kLoadFileUtf8, 0);
        // The loaded text is written as its raw wchar_t bytes, the same UTF-16LE form as N.txt.
        WriteAll(base + ".back", std::string(reinterpret_cast<const char*>(back->Text().data()),
                                             back->Text().size() * 2));
        Pieces latin9;
        KNReadPlainTextStream(Pieces::Collect, &latin9, (base + ".utf8").c_str(), "iso-8859-15", 0);
        WriteAll(base + ".latin9", latin9.Joined());
        cases++;
    }
    // Fails a run that found no texts at all.
    EXPECT_GT(cases, 0);
}
