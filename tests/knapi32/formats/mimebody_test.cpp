// The body reader on hand-made messages: where each part goes, how attachments are named and
// recorded. check_mailimport.py compares whole messages made by Python's email package.
#include "formats/mailimport/mimebody.h"
#include "formats/mailimport/tnef.h"
#include "knapi32/formats/memoryentry.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;
using testsupport::ImportInMemory;
using testsupport::MemoryEntry;

namespace {

// Mixed wraps the given parts in a message with Subject "Report" and boundary b1. It adds a
// preamble line before the first delimiter and an epilogue after "--b1--", so every test also
// checks that text outside the delimiters never becomes a part.
std::string Mixed(const std::string& parts, const char* type = "multipart/mixed")
{
    return std::string("MIME-Version: 1.0\r\nSubject: Report\r\nContent-Type: ") + type +
           "; boundary=\"b1\"\r\n\r\npreamble\r\n" + parts + "--b1--\r\nepilogue\r\n";
}

// In an alternative, the plain part becomes the text body and the HTML part goes to the HTML body
// property. The quoted-printable Latin-1 text comes out as UTF-8, each part's own charset is
// recorded separately, and no attachment record is made.
TEST(MimeBody, AlternativeGivesTextBodyAndHtmlProperty)
{
    MemoryEntry entry;
    const BodyResult r = ImportInMemory(
        Mixed("--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
              "Gr=FC=DFe\r\n\r\n"
              "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>Gr\xC3\xBC\xC3\x9F" "e</body></html>\r\n\r\n",
              "multipart/alternative"),
        entry);
    // The part holds "Gr=FC=DFe", an empty line and then the delimiter. Only the line end directly
    // before "--b1" belongs to the delimiter, so one CR LF stays here, unlike "first" in the next
    // test.
    EXPECT_EQ(entry.text, "Gr\xC3\xBC\xC3\x9F" "e\r\n");
    // The reader inserts a META tag naming the part's charset right after the opening html tag,
    // before body.
    EXPECT_EQ(entry.texts[kPropHtmlBody],
              "<html><META http-equiv=Content-Type content=\"text/html; charset=utf-8\">\r\n<body>Gr\xC3\xBC\xC3\x9F" "e</body></html>\r\n");
    EXPECT_EQ(entry.texts[kPropTextCharset], "iso-8859-1");
    EXPECT_EQ(entry.texts[kPropHtmlCharset], "utf-8");
    EXPECT_EQ(r.attachments, 0);
    EXPECT_TRUE(entry.records.empty());
}

// Once a plain part has become the body, a second plain part and an HTML part after it are stored
// as attachments with the fixed names Textpart.txt and Htmlpart.htm. The HTML body property stays
// unset.
TEST(MimeBody, SecondTextAndLateHtmlBecomeAttachments)
{
    MemoryEntry entry;
    const BodyResult r = ImportInMemory(Mixed("--b1\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                                              "--b1\r\nContent-Type: text/plain\r\n\r\nsecond\r\n"
                                              "--b1\r\nContent-Type: text/html\r\n\r\n<p>late</p>\r\n"),
                                        entry);
    // "first\r\n" sits directly before a delimiter, so its line end is dropped with it.
    EXPECT_EQ(entry.text, "first");
    ASSERT_EQ(r.attachments, 2);
    EXPECT_EQ(entry.records[0].longName, "Textpart.txt");
    EXPECT_EQ(entry.File(0), "second");
    EXPECT_EQ(entry.records[1].longName, "Htmlpart.htm");
    EXPECT_EQ(entry.File(1), "<p>late</p>");
    EXPECT_EQ(entry.texts.count(kPropHtmlBody), 0u);
}

// An inline image with a Content-ID gets a generated name with a running number and its type's
// extension. It carries the content-id, file and inline flags, and it is also listed in the
// inline-images property.
TEST(MimeBody, ImagesWithContentIdAreNamedAndListed)
{
    MemoryEntry entry;
    const BodyResult r =
        ImportInMemory(Mixed("--b1\r\nContent-Type: text/plain\r\n\r\nsee\r\n"
                             "--b1\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
                             "Content-ID: <img1@x>\r\nContent-Disposition: inline\r\n\r\nR0lGODlh\r\n"),
                       entry);
    ASSERT_EQ(r.attachments, 1);
    EXPECT_EQ(entry.records[0].longName, "ATT00001.gif");
    EXPECT_EQ(entry.records[0].shortName, "ATT00001.gif");
    EXPECT_EQ(entry.records[0].flags, kAttachContentId | kAttachFile | kAttachInline);
    EXPECT_EQ(entry.File(0), "GIF89a");
    ASSERT_EQ(entry.binaries[kPropInlineImages].size(), 1u);
    const std::string& value = entry.binaries[kPropInlineImages][0];
    // Each list entry is a 355-byte block: the content id, ended by a zero byte, at offset 0, and
    // the attachment name at offset 255, leaving 100 bytes for the name.
    ASSERT_EQ(value.size(), 355u);
    EXPECT_STREQ(value.c_str(), "img1@x");
    EXPECT_STREQ(value.c_str() + 255, "ATT00001.gif");
    EXPECT_EQ(entry.numbers[kPropInlineBits], 4);
}

// A message/rfc822 part is named after the outer Subject "Report", not its own "inner". Its stored
// bytes are the inner message as written, without the CR LF that precedes the delimiter.
TEST(MimeBody, ForwardedMessageIsNamedAfterTheSubject)
{
    MemoryEntry entry;
    const std::string inner = "Subject: inner\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
    ImportInMemory(Mixed("--b1\r\nContent-Type: text/plain\r\n\r\nbody\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\n" +
                         inner + "\r\n"),
                   entry);
    ASSERT_EQ(entry.records.size(), 1u);
    EXPECT_EQ(entry.records[0].longName, "Report.eml");
    EXPECT_EQ(entry.records[0].flags, kAttachEmbeddedMessage | kAttachFile);
    EXPECT_EQ(entry.File(0), inner);
}

// The outer boundary value itself begins with "--", yet both "------outer" and "--outer" are taken
// as its delimiters, so the count of leading hyphens is not checked exactly. The nested
// alternative gives the text and HTML body; the PDF after "--inner--" is the only attachment.
TEST(MimeBody, LeadingHyphensInTheBoundaryAndNestedLevels)
{
    MemoryEntry entry;
    const std::string message =
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"--outer\"\r\n\r\n"
        "------outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/plain\r\n\r\ntext\r\n--inner\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n--inner--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"a b.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n"
        "--outer--\r\n";
    const BodyResult r = ImportInMemory(message, entry);
    EXPECT_EQ(entry.text, "text");
    EXPECT_NE(entry.texts[kPropHtmlBody].find("<b>x</b>"), std::string::npos);
    ASSERT_EQ(r.attachments, 1);
    EXPECT_EQ(entry.records[0].longName, "a b.pdf");
    // The short name drops the blank from "a b".
    EXPECT_EQ(entry.records[0].shortName, "ab.pdf");
    EXPECT_EQ(entry.File(0), "%PDF");
}

// A single text/richtext part in Latin-1 goes to the rich text property, converted to UTF-8. It
// keeps its final line end because no delimiter follows it.
TEST(MimeBody, RichTextIsKeptAsText)
{
    MemoryEntry entry;
    ImportInMemory("MIME-Version: 1.0\r\nContent-Type: text/richtext; charset=iso-8859-1\r\n\r\n<bold>gr\xFCn</bold>\r\n",
                   entry);
    EXPECT_EQ(entry.texts[kPropRichTextBody], "<bold>gr\xC3\xBCn</bold>\r\n");
}

// A non-multipart message whose only part has a name becomes one attachment and leaves the text
// body empty.
TEST(MimeBody, SinglePartAttachmentWithName)
{
    MemoryEntry entry;
    const BodyResult r = ImportInMemory(
        "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n",
        entry);
    ASSERT_EQ(r.attachments, 1);
    EXPECT_EQ(entry.records[0].longName, "data.bin");
    EXPECT_EQ(entry.File(0), std::string("\0\1\2", 3));
    EXPECT_TRUE(entry.text.empty());
}

TEST(MimeBody, LongNamesKeepTheirExtension)
{
    MemoryEntry entry;
    // 146 n's plus ".pdf" is 150 characters. The long name is cut to 91 n's plus ".pdf", 95
    // characters, so the extension survives the cut.
    const std::string name = std::string(146, 'n') + ".pdf";
    ImportInMemory(Mixed("--b1\r\nContent-Type: application/pdf; name=\"" + name + "\"\r\n\r\nx\r\n"), entry);
    ASSERT_EQ(entry.records.size(), 1u);
    EXPECT_EQ(entry.records[0].longName, std::string(91, 'n') + ".pdf");
    EXPECT_EQ(entry.records[0].shortName, "nnnnnnnn.pdf");
}

// An encoded-word name and a percent-encoded filename* parameter are both decoded from UTF-8. They
// are stored as OEM text with one byte per character; for example, %C3%BC becomes the single byte
// 0x81.
TEST(MimeBody, EncodedNamesBecomeOemText)
{
    MemoryEntry entry;
    ImportInMemory(Mixed("--b1\r\nContent-Type: application/pdf; name=\"=?utf-8?B?w6Q=?=.pdf\"\r\n\r\nx\r\n"
                         "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;"
                         " filename*=utf-8''%C3%BC%20x.pdf\r\n\r\ny\r\n"),
                   entry);
    ASSERT_EQ(entry.records.size(), 2u);
    EXPECT_EQ(entry.records[0].longName, "\x84.pdf");
    EXPECT_EQ(entry.records[1].longName, "\x81 x.pdf");
}

// Without MIME headers the body is read as plain text. The block from "begin" to "end" is cut out
// as cat.txt while the lines around it stay in the body. The empty line right after the header
// block is not kept, and the 8-bit byte 0xE4 is taken as iso-8859-1, converted to UTF-8 and
// recorded as the text charset.
TEST(MimeBody, PlainBodyWithUuencodedFile)
{
    MemoryEntry entry;
    const BodyResult r = ImportInMemory(
        "Subject: x\r\n\r\n\r\nHello \xE4\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\nBye\r\n", entry);
    EXPECT_EQ(entry.text, "Hello \xC3\xA4\r\nBye\r\n");
    ASSERT_EQ(r.attachments, 1);
    EXPECT_EQ(entry.records[0].longName, "cat.txt");
    EXPECT_EQ(entry.File(0), "Cat");
    EXPECT_EQ(entry.texts[kPropTextCharset], "iso-8859-1");
}

// When the entry refuses to create files, the attachment is neither counted nor recorded. Its data
// is still read past, so the plain part after it becomes the body.
TEST(MimeBody, AFileThatCannotBeMadeLeavesNoRecord)
{
    MemoryEntry entry;
    entry.refuseFiles = true;
    const BodyResult r = ImportInMemory(
        Mixed("--b1\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nx\r\n--b1\r\nContent-Type: text/plain\r\n\r\nafter\r\n"),
        entry);
    EXPECT_EQ(r.attachments, 0);
    EXPECT_TRUE(entry.records.empty());
    EXPECT_EQ(entry.text, "after") << "reading goes on behind the part";
}

TEST(MimeBody, TnefAttachmentYieldsItsFiles)
{
    // le32 writes a 32-bit value in little-endian byte order.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // One attribute: the byte 2, the id, the data length, the data, and two zero bytes after it.
    auto attribute = [&](uint32_t id, const std::string& data) {
        return std::string(1, '\2') + le32(id) + le32(uint32_t(data.size())) + data + std::string(2, '\0');
    };
    // The stream has two title/data pairs with an attribute of another id between them. The test
    // expects one file per pair and the other attribute passed over.
    const std::string stream = le32(kTnefSignature) + std::string("\1\0", 2) +
                               attribute(kTnefAttachTitle, std::string("one.txt\0", 8)) + attribute(kTnefAttachData, "first") +
                               attribute(0x00069005, "props") + attribute(kTnefAttachTitle, std::string("two.dat\0", 8)) +
                               attribute(kTnefAttachData, "second");
    std::string base64;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Three stream bytes at a time become four base64 characters, with '=' for each missing byte
    // at the end. This lets the stream travel as a base64 part.
    for (size_t i = 0; i < stream.size(); i += 3) {
        const uint32_t b = uint32_t(uint8_t(stream[i])) << 16 | (i + 1 < stream.size() ? uint32_t(uint8_t(stream[i + 1])) << 8 : 0) |
                           (i + 2 < stream.size() ? uint8_t(stream[i + 2]) : 0);
        base64 += kAlphabet[b >> 18];
        base64 += kAlphabet[(b >> 12) & 63];
        base64 += i + 1 < stream.size() ? kAlphabet[(b >> 6) & 63] : '=';
        base64 += i + 2 < stream.size() ? kAlphabet[b & 63] : '=';
    }
    MemoryEntry entry;
    const BodyResult r = ImportInMemory(
        Mixed("--b1\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
              base64 + "\r\n"),
        entry);
    // The winmail.dat part leaves no record of its own; only the files inside it are counted.
    ASSERT_EQ(r.attachments, 2);
    EXPECT_EQ(entry.records[0].longName, "one.txt");
    EXPECT_EQ(entry.File(0), "first");
    EXPECT_EQ(entry.records[1].longName, "two.dat");
    EXPECT_EQ(entry.File(1), "second");

    // A length that runs past the stream ends the reading.
    const std::string broken = le32(kTnefSignature) + std::string("\1\0", 2) + std::string(1, '\2') +
                               le32(kTnefAttachData) + le32(0xFFFFFFF0u) + "x";
    TnefReader reader(broken);
    TnefAttachment file;
    EXPECT_FALSE(reader.Next(file));
}

// The short name cuts the extension to three characters ("docx" to "doc") and ends a name without
// an extension in a dot. It turns '=' and '?' into '_'. The first dot starts the extension, so
// "x.tar.gz" keeps only ".tar".
TEST(MimeBody, ShortNames)
{
    struct Row {
        const char* name;
        const char* expected;
    } rows[] = {
        {"report.pdf", "report.pdf"},
        {"a very long name.docx", "longname.doc"},
        {"noextension", "noextens."},
        {"a=b?.txt", "a_b_.txt"},
        {"x.tar.gz", "x.tar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ShortAttachmentName(row.name), row.expected);
    }
}

} // namespace
