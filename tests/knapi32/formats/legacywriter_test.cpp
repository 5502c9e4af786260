// The writer of old messages: its line encoder, the message it writes for an entry (read back by the
// library's own import), and a write that fails.
#include "formats/mimeexport/legacyfiles.h"
#include "formats/mimeexport/legacywriter.h"
#include "formats/mimecompose/mimeexports.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/messageimport.h"
#include "formats/mailimport/partdecoders.h"
#include "core/module.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/entryfiles.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// UTF-8 to the OEM text of the server's records, in the process's OEM code page (850 in the tests'
// locale), the one the import writes it in.
std::string Oem(const std::string& utf8)
{
    // An empty text needs no conversion, and both API calls reject a length of zero.
    if (utf8.empty()) return utf8;
    std::wstring wide(utf8.size(), L'\0');
    // UTF-16 never needs more code units than UTF-8 has bytes, so utf8.size() is room enough. The
    // result is trimmed to the count actually written.
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], int(wide.size())));
    // Two bytes per UTF-16 unit leaves room even for a double-byte OEM page. Characters the page
    // lacks become its default character.
    std::string oem(wide.size() * 2, '\0');
    oem.resize(WideCharToMultiByte(CP_OEMCP, 0, wide.data(), int(wide.size()), &oem[0], int(oem.size()), nullptr, nullptr));
    return oem;
}

class TempFolder {
public:
    TempFolder()
    {
        char base[MAX_PATH], name[MAX_PATH];
        GetTempPathA(sizeof base, base);
        // With 0 as the unique number, GetTempFileNameA creates an empty file of a new name. It is
        // deleted, and a folder takes that name, so no other test's folder clashes.
        GetTempFileNameA(base, "lgw", 0, name);
        DeleteFileA(name);
        CreateDirectoryA(name, nullptr);
        path_ = name;
    }
    ~TempFolder()
    {
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                // Only plain files are deleted. A subfolder left inside would keep
                // RemoveDirectoryA from removing the folder.
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((path_ + "\\" + data.cFileName).c_str());
            } while (FindNextFileA(h, &data));
            FindClose(h);
        }
        RemoveDirectoryA(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An archive message as its entry files hold it; texts in OEM.
struct EntryPlan {
    std::string subject = "Betreff";
    std::string from = "anna@example.org";
    std::string senderName;
    std::vector<std::string> to, cc;   // stored values, each with its CR LF
    std::string replyTo;
    std::string messageId;
    // With hasText false no .001 file is written, so the entry has no plain text at all.
    bool hasText = true;
    std::string text;
    bool hasHtml = false;
    std::string html;
    struct Attachment {
        std::string name;
        std::string data;
        std::string contentId;
        // mail marks a stored message. The writer sends it as a message part when its bytes allow.
        bool mail = false;
    };
    std::vector<Attachment> attachments;
    uint16_t options = 0;
    uint32_t flags = 0;
};

void WriteText(PropertyHandle* h, uint32_t id, const std::string& text, unsigned flags = 0)
{
    // An ASSERT in a void helper returns only from this helper: the test goes on after a failed
    // write.
    ASSERT_NE(KNWriteProperty(h, id, 4096, text.data(), int(text.size()), nullptr, flags), 0) << id;
}

// Writes the entry's files at base (a path without extension) and returns its record.
SendRec MakeEntry(const std::string& base, const EntryPlan& plan)
{
    SendRec record;
    memset(&record, 0, sizeof record);
    // Options bit 0x100 is added whenever the plan has attachments.
    record.Options = plan.options | (plan.attachments.empty() ? 0 : 0x100);
    record.Flags = plan.flags;
    // JobID and StatusTime make up the part boundaries: 0x1234 appears as 00001234 and 1765000000
    // as eight hex digits (see NoPartHoldsADelimiterOfItsMessage).
    record.JobID = 0x1234;
    record.StatusTime = 1765000000;
    SetSendRecString(&record, plan.from.c_str(), kSRFrom);
    SetSendRecString(&record, base.c_str(), kSRFileName);
    SetSendRecString(&record, plan.subject.c_str(), kSRSubject);
    // The plain text lives in .001, everything else in the .0tx property file.
    if (plan.hasText) testsupport::WriteAll(base + ".001", plan.text);
    PropertyHandle* h = KNOpenProperty((base + ".0tx").c_str(), kPropOpenWrite);
    EXPECT_NE(h, nullptr);
    if (!plan.senderName.empty()) WriteText(h, 28, plan.senderName);
    // One stored value per recipient, each still ending in its own CR LF.
    for (const std::string& to : plan.to) WriteText(h, 25, to, 1);
    for (const std::string& cc : plan.cc) WriteText(h, 26, cc, 1);
    if (!plan.replyTo.empty()) WriteText(h, 24, plan.replyTo);
    if (!plan.messageId.empty()) WriteText(h, 15, plan.messageId);
    if (plan.hasHtml) WriteText(h, 1, plan.html);
    std::string directory;
    int number = 0;
    for (const EntryPlan::Attachment& a : plan.attachments) {
        AttachmentDirectoryRecord r;
        memset(&r, 0, sizeof r);
        // kAttachmentMail for a stored message, else flags 2.
        r.flags = a.mail ? kAttachmentMail : 2;
        strncpy(r.longName, a.name.c_str(), sizeof r.longName - 1);
        r.size = uint32_t(a.data.size());
        directory.append(reinterpret_cast<const char*>(&r), sizeof r);
        char extension[8];
        // Attachment files are numbered in hex from 1: the first is .$01, the tenth .$0A.
        snprintf(extension, sizeof extension, ".$%02X", ++number);
        testsupport::WriteAll(base + extension, a.data);
        // Only attachments with a content ID get an inline-image record in property 16, which
        // links that ID to the file name.
        if (!a.contentId.empty()) {
            InlineImageRecord image;
            memset(&image, 0, sizeof image);
            strncpy(image.contentId, a.contentId.c_str(), sizeof image.contentId - 1);
            strncpy(image.longName, a.name.c_str(), sizeof image.longName - 1);
            EXPECT_NE(KNWriteProperty(h, 16, 4097, &image, sizeof image, nullptr, 1), 0);
        }
    }
    // The property file is closed before the directory goes to .$00. That file exists only when
    // there are attachments.
    KNCloseProperty(h, 0);
    if (!directory.empty()) testsupport::WriteAll(base + ".$00", directory);
    return record;
}

std::string Written(const SendRec& record, const std::string& path)
{
    // EXPECT_EQ lets the test go on, and whatever reached the file is still read back.
    EXPECT_EQ(WriteLegacyMessageFile(record, path.c_str()), 1);
    return testsupport::ReadAll(path);
}

// A text without the line ends at its end: a single entity's body runs up to the empty line before
// the end marker, a part's body up to the line end before its boundary.
std::string TrimEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// The recipients of a property value (one a line) as "name|address", however each is written.
std::vector<std::string> Recipients(const std::string& value)
{
    std::vector<std::string> list;
    size_t start = 0;
    // Only lines ending in '\n' are read. A last line without one is left out.
    for (size_t end; (end = value.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = value.substr(start, end - start);
        const size_t lt = line.find('<');
        std::string name = lt == std::string::npos ? std::string() : line.substr(0, lt);
        while (!name.empty() && (name.back() == ' ' || name.back() == '"')) name.pop_back();
        while (!name.empty() && (name[0] == ' ' || name[0] == '"')) name.erase(0, 1);
        list.push_back(name + "|" + ExtractAddress(line.c_str(), false));
    }
    return list;
}

// The header through the CR LF of its last line. The body starts two bytes after the header's
// size, past the empty line.
std::string HeaderOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

// The export hands an old message (neither UTF-8 nor S/MIME) to this writer: the same message, in a
// temporary file of its own, apart from the Date line, which both take from the clock.
TEST(LegacyWriter, TheExportWritesOldMessagesThroughIt)
{
    // The export's temporary folder is found through the attached module.
    AttachModule(GetModuleHandleA(nullptr)); // the export's temporary folder
    TempFolder folder;
    EntryPlan plan;
    plan.text = "Alter Text\r\n";
    plan.to = {"<bob@example.org>\r\n"};
    plan.senderName = "Anna Muster";
    SendRec record = MakeEntry(folder.Path() + "\\00000001", plan);
    char file[MAX_PATH] = {};
    // KNMakeMimeMessage writes the message to a temporary file and puts that file's path into
    // file.
    ASSERT_EQ(KNMakeMimeMessage(&record, file), 1);
    const std::string exported = testsupport::ReadAll(file);
    DeleteFileA(file);
    const std::string written = Written(record, folder.Path() + "\\out.eml");
    // Without the lines that each write takes anew: the Date from the clock, the new Message-ID.
    const auto withoutDate = [](std::string m) {
        for (const char* name : {"\r\nDate: ", "\r\nMessage-ID: "}) {
            const size_t at = m.find(name);
            // The erase starts at the CR LF before the name and stops at the CR LF ending that
            // line. "a\r\nDate: x\r\nb" becomes "a\r\nb", and the line before keeps its ending.
            if (at != std::string::npos) m.erase(at, m.find("\r\n", at + 2) - at);
        }
        return m;
    };
    EXPECT_EQ(withoutDate(exported), withoutDate(written));
    EXPECT_NE(exported.find("Alter Text"), std::string::npos) << exported;
}

// --- the line encoder ---

TEST(LegacyWriter, EncodesLinesAsTheOldWriterDid)
{
    // word selects the encoding for header words. keepEquals leaves '=' as it is. limit is the
    // room the encoder is given.
    const struct {
        const char* label;
        std::string text;
        size_t limit;
        bool word, keepEquals;
        std::string expected;
    } cases[] = {
        {"umlauts of the OEM text in ISO-8859-1", "\x84\x94\x81\xE1\n", 1024, false, false, "=E4=F6=FC=DF\r\n"},
        {"the euro sign of OEM text", "5 \x7F", 1024, false, false, "5 =80\r\n"},
        // Letters that code page 850 places where code page 437 has others (850's 0x9D is the O with
        // stroke, 437's the yen sign).
        {"letters of code page 850", Oem(u8"\u00d8\u00f8\u00d7\u00a5\u00a2\u00ae\u00c1\u00e3\u00d0\u00fe\u00be\u00b3") + "\n",
         1024, false, false, "=D8=F8=D7=A5=A2=AE=C1=E3=D0=FE=BE=B3\r\n"},
        {"word: letters of code page 850", Oem(u8"S\u00f8ren \u00d8"), 1024, true, false, "S=F8ren=20=D8"},
        {"what ISO-8859-1 lacks: windows-1252's place, else a question mark", Oem(u8"\u0192 \u2591\u0131") + "\n",
         1024, false, false, "=83 ??\r\n"},
        {"\"=\" escaped", "a=b\r\n", 1024, false, false, "a=3Db\r\n"},
        {"\"=\" kept", "a=b\n", 1024, false, true, "a=b\r\n"},
        {"word: blank, question mark, underscore", "a b?c_d=", 1024, true, false, "a=20b=3Fc=5Fd=3D"},
        {"word: line ends never reach the header", "a\r\nb", 1024, true, false, "a=0D=0Ab"},
        {"the limit leaves 10 characters", std::string(30, 'x'), 30, false, false, std::string(20, 'x') + "\r\n"},
        {"an escape is never cut", "abcdefghi\x84", 11, true, false, "abcdefghi"},
        {"empty stays empty", "", 1024, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out;
        // The return value is the number of characters appended to out.
        EXPECT_EQ(QpEncodeLine(c.text.data(), c.text.size(), c.limit, out, c.word, c.keepEquals), c.expected.size());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(LegacyWriter, ExtractsAddressesTheOldWay)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"anna@example.org", "anna@example.org"},
        {"Anna Muster anna@example.org (privat)", "anna@example.org"},
        {"o'neil@example.org", "neil@example.org"},
        {"anna+40relay@example.org", "anna@relay@example.org"},
        {"anna%40relay@example.org", "anna@relay@example.org"},
        {"a=2e@example.org", "a=2e@example.org"},
        {"no address", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases show which addresses the old reading took apart: a quote cuts off what comes
        // before it, "+40" and "%40" become '@', and "=2e" stays as written.
        EXPECT_EQ(LegacyExtractAddress(c.text, false), c.expected);
    }
    // With true, a bare name in angle brackets counts as the address.
    EXPECT_EQ(LegacyExtractAddress("Anna <anna>", true), "anna");
}

// --- whole messages ---

TEST(LegacyWriter, APlainSevenBitTextIsOneEntity)
{
    TempFolder folder;
    EntryPlan plan;
    // A dot line and '=' in a 7-bit text go through unchanged.
    plan.text = "Hallo a=b\r\n.\r\nEnde\r\n";
    plan.to = {"\"Doe, John\" <john@example.org>\r\n", "<bob@example.org>\r\n", "carl@example.org\r\n"};
    plan.senderName = "Anna Muster";
    const SendRec record = MakeEntry(folder.Path() + "\\00000001", plan);
    const std::string message = Written(record, folder.Path() + "\\out.eml");
    const std::string header = HeaderOf(message);
    // No blank is written between the sender name and the bracketed address.
    EXPECT_NE(header.find("From: Anna Muster<anna@example.org>\r\nSubject: Betreff\r\n"), std::string::npos) << header;
    // "To:" is followed by two blanks. Each recipient goes on a continuation line of its own,
    // without its stored CR LF.
    EXPECT_NE(header.find("To:  \"Doe, John\" <john@example.org>,\r\n <bob@example.org>,\r\n <carl@example.org>\r\nDate: "),
              std::string::npos)
        << "stored recipients end with a line end that must not reach the header:\n" << header;
    // Options 0 gives priority normal, written as X-Priority 3.
    EXPECT_NE(message.find("Priority: normal\r\nX-Priority: 3 (Normal)\r\nImportance: normal\r\n"
                          "X-Mailer: Norix by Zarvo Software, Germany\r\nX-Kerno-Sym: 0\r\nX-Kerno-Flags: 0\r\n"
                          "Message-ID: <"),
              std::string::npos)
        << header;
    EXPECT_NE(message.find("@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\n"
                          "Content-Transfer-Encoding: 7Bit\r\n\r\n"),
              std::string::npos)
        << header;
    // A message file, not SMTP data: the dot line as it is, and no end marker.
    EXPECT_EQ(message.substr(header.size() + 2), "Hallo a=b\r\n.\r\nEnde\r\n");
}

TEST(LegacyWriter, HeaderWordsAreEncodedWhole)
{
    TempFolder folder;
    EntryPlan plan;
    // 30 umlauts are 90 characters of encoded text: more than one word holds, and nothing is cut.
    plan.subject = Oem(u8"Grüße ") + std::string(30, '\x84');
    // Non-ASCII names go as encoded words outside any quotes.
    plan.senderName = Oem(u8"Jürgen Müller");
    plan.to = {Oem(u8"\"Bärbel\" <b@example.org>\r\n"), "\"Hans \"Hanne\" Meier\" <h@example.org>\r\n"};
    plan.replyTo = Oem(u8"\"Jürgen Müller\" <j@example.org>\r\nteam@example.org\r\n");
    // 0x200000 | 0x20 = 2097184, which X-Kerno-Flags carries in decimal.
    plan.flags = 0x200000 | 0x20;
    // 2 << 2 puts 2 in bits 2 and 3 of Options, which the header writes as urgent with X-Priority
    // 2.
    plan.options = 2 << 2;
    const SendRec record = MakeEntry(folder.Path() + "\\00000002", plan);
    const std::string header = HeaderOf(Written(record, folder.Path() + "\\out.eml"));
    // Encoded words stand outside quotes (a quoted string holds none).
    EXPECT_NE(header.find("From: =?iso-8859-1?Q?J=FCrgen=20M=FCller?= <anna@example.org>\r\n"), std::string::npos)
        << header;
    std::string umlauts;
    for (int i = 0; i < 30; ++i) umlauts += "=E4";
    // 9 for "Subject: ", 15 for the charset prefix, 12 for "Gr=FC=DFe=20", 36 for twelve escapes
    // and 2 for "?=" make 74, within 76. The other eighteen escapes (54 characters) go into a
    // second word on the next line.
    EXPECT_NE(header.find("Subject: =?iso-8859-1?Q?Gr=FC=DFe=20" + umlauts.substr(0, 36) + "?=\r\n =?iso-8859-1?Q?" +
                          umlauts.substr(36) + "?=\r\n"),
              std::string::npos)
        << header;
    // A name holding quotes stays a quoted string, with each inner quote escaped by a backslash.
    EXPECT_NE(header.find("To:  =?iso-8859-1?Q?B=E4rbel?= <b@example.org>,\r\n \"Hans \\\"Hanne\\\" Meier\" <h@example.org>\r\n"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("Reply-To:  =?iso-8859-1?Q?J=FCrgen=20M=FCller?= <j@example.org>,\r\n <team@example.org>\r\n"),
              std::string::npos)
        << header;
    size_t start = 0;
    for (size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2)
        if (header.find("=?", start) < end) EXPECT_LE(end - start, 76u) << header.substr(start, end - start);
    EXPECT_NE(header.find("Priority: urgent\r\nX-Priority: 2 (High)\r\nImportance: high\r\n"), std::string::npos);
    EXPECT_NE(header.find("X-Kerno-Cc: 1\r\nX-Kerno-Flags: 2097184\r\n"), std::string::npos) << header;
}

TEST(LegacyWriter, LongLinesKeepEveryCharacter)
{
    TempFolder folder;
    EntryPlan plan;
    // 600 umlauts are 1800 characters of quoted-printable, far beyond one line.
    plan.text = std::string(600, '\x84') + "Ende \r\n" + std::string(3000, 'x') + "\r\n";
    // One line of 1800 quoted-printable characters and one of 3000 plain ones must both be broken
    // up.
    const SendRec record = MakeEntry(folder.Path() + "\\00000003", plan);
    const std::string message = Written(record, folder.Path() + "\\out.eml");
    const std::string body = message.substr(HeaderOf(message).size() + 2);
    size_t start = 0;
    for (size_t end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 76u) << "line at " << start;
    // The library's own import reads the written file back, with the text going to 00000004.001.
    const std::string imported = folder.Path() + "\\00000004.001";
    SendRec back;
    ASSERT_TRUE(ImportInternetMessage((folder.Path() + "\\out.eml").c_str(), imported.c_str(),
                                      kImportCopyRecord | kImportNoRecordFile, &back));
    std::string expected;
    // Each OEM byte comes back as a two-byte UTF-8 sequence. The blank ending "Ende " must survive
    // the soft line breaks.
    for (int i = 0; i < 600; ++i) expected += "\xC3\xA4";
    expected += "Ende \r\n" + std::string(3000, 'x');
    EXPECT_TRUE(TrimEnd(testsupport::ReadAll(imported)) == expected) << "the long lines came back changed";
}

// A text goes as it stands only when it is 7-bit with lines a message may carry; every line goes with
// CR LF whatever the text's line ends.
TEST(LegacyWriter, TextsGoWholeWithCrLf)
{
    // A line of 998 characters may still go as 7-bit text, but one of 999 forces quoted-printable.
    const struct {
        const char* label;
        std::string text;
        const char* coding;
        std::string written;
    } cases[] = {
        {"CR only", "a\rb\r\rc\r", "7Bit", "a\r\nb\r\n\r\nc\r\n"},
        {"LF only", "a\nb\n\nc", "7Bit", "a\r\nb\r\n\r\nc\r\n"},
        {"a line of 998", std::string(998, 'a') + "\r\n", "7Bit", std::string(998, 'a') + "\r\n"},
        {"a line of 999", std::string(999, 'a') + "\r\n", "quoted-printable", ""},
        {"8-bit with CR only", "\x84\r\x94\r", "quoted-printable", "=E4\r\n=F6\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        EntryPlan plan;
        plan.text = c.text;
        const SendRec record = MakeEntry(folder.Path() + "\\00000009", plan);
        const std::string message = Written(record, folder.Path() + "\\out.eml");
        const std::string header = HeaderOf(message);
        EXPECT_NE(header.find(std::string("Content-Transfer-Encoding: ") + c.coding + "\r\n"), std::string::npos) << header;
        const std::string body = message.substr(header.size() + 2);
        if (!c.written.empty()) EXPECT_EQ(body, c.written);
        std::string joined = body;
        // Removing every soft break ("=" followed by CR LF) joins the quoted-printable lines back
        // together.
        for (size_t soft; (soft = joined.find("=\r\n")) != std::string::npos;) joined.erase(soft, 3);
        if (std::string(c.coding) != "7Bit") {
            size_t start = 0;
            for (size_t end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2)
                EXPECT_LE(end - start, 76u);
            // The 999 case has only letters and a CR LF, so the joined body must equal the
            // original text.
            if (c.written.empty()) EXPECT_EQ(joined, c.text);
        }
    }
}

// Attachment parts: every file but an inline image has its disposition; a name a quoted string holds
// goes as one, any other as encoded words and in the form of RFC 2231; a stored mail goes as a
// message part when its bytes can stand there, declared as what they are, else as the file it is.
TEST(LegacyWriter, AttachmentParts)
{
    TempFolder folder;
    EntryPlan plan;
    plan.text = "x\r\n";
    // In order: a name a quoted string can hold, a name needing encoded words, a 7-bit mail, an
    // 8-bit mail, a mail with a 999-character line, and a mail with bare LF line ends.
    plan.attachments = {{"Bericht \"final\"; v2.txt", "data", "", false},
                        {Oem(u8"Übersicht 1.txt"), "data", "", false},
                        {"sieben.eml", "From: a@b\r\n\r\nText\r\n", "", true},
                        {"acht.eml", "From: a@b\r\n\r\nGr\xFC\xDF" "e\r\n", "", true},
                        {"lang.eml", "From: a@b\r\n\r\n" + std::string(999, 'y') + "\r\n", "", true},
                        {"unix.eml", "From: a@b\n\nText\n", "", true}};
    const SendRec record = MakeEntry(folder.Path() + "\\00000010", plan);
    const std::string m = Written(record, folder.Path() + "\\out.eml");
    // The last two mails cannot stand as message parts, so they go as base64 files. The 8-bit one
    // goes as message/rfc822 with 8Bit. The RFC 2231 filename escapes the blank as %20, while the
    // encoded word also escapes the dot.
    const std::string expected[] = {
        "Content-Type: application/octet-stream; name=\"Bericht \\\"final\\\"; v2.txt\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment;\r\n filename=\"Bericht \\\"final\\\"; v2.txt\"\r\n\r\nZGF0YQ==\r\n",
        "Content-Type: application/octet-stream; name=\"=?iso-8859-1?Q?=DCbersicht=201=2Etxt?=\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n filename*=iso-8859-1''%DCbersicht%201.txt\r\n",
        "Content-Type: message/rfc822;\r\n name=\"sieben.eml\"\r\nContent-Transfer-Encoding: 7Bit\r\n"
        "Content-Disposition: attachment;\r\n filename=\"sieben.eml\"\r\n\r\nFrom: a@b\r\n\r\nText\r\n",
        "Content-Type: message/rfc822;\r\n name=\"acht.eml\"\r\nContent-Transfer-Encoding: 8Bit\r\n",
        "Content-Type: application/octet-stream; name=\"lang.eml\"\r\nContent-Transfer-Encoding: base64\r\n",
        "Content-Type: application/octet-stream; name=\"unix.eml\"\r\nContent-Transfer-Encoding: base64\r\n",
    };
    for (const std::string& part : expected) EXPECT_NE(m.find(part), std::string::npos) << part << "\n" << m;
}

// No part that goes as it stands (a 7-bit text, a stored mail) holds a delimiter of its message: the
// boundaries take a second number none of them holds.
TEST(LegacyWriter, NoPartHoldsADelimiterOfItsMessage)
{
    char d0[64], d1[64];
    // d0 is the opening delimiter of level 0 with StatusTime as its second number. d1 is the
    // closing delimiter of level 1 with StatusTime + 1.
    snprintf(d0, sizeof d0, "------_=_NextPart_000_00001234.%08X", 1765000000u);
    snprintf(d1, sizeof d1, "------_=_NextPart_001_00001234.%08X--", 1765000001u);
    const struct {
        const char* label;
        std::string text;
        std::string mail;
        unsigned number;
    } cases[] = {
        {"a 7-bit text", std::string("x\r\n") + d0 + "\r\n" + d1 + "\r\n", "From: a@b\r\n\r\nx\r\n", 1765000002u},
        {"a stored mail", "x\r\n", std::string("From: a@b\r\n\r\n") + d0 + "\r\n", 1765000001u},
        {"an 8-bit text goes quoted-printable", std::string("\x84\r\n") + d0 + "\r\n", "From: a@b\r\n\r\nx\r\n",
         1765000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        EntryPlan plan;
        plan.text = c.text;
        plan.attachments = {{"a.eml", c.mail, "", true}};
        const SendRec record = MakeEntry(folder.Path() + "\\00000011", plan);
        const std::string header = HeaderOf(Written(record, folder.Path() + "\\out.eml"));
        char boundary[80];
        // Both delimiters begin with "--", so the boundary shows two dashes fewer than d0.
        snprintf(boundary, sizeof boundary, "boundary=\"----_=_NextPart_000_00001234.%08X\"", c.number);
        EXPECT_NE(header.find(boundary), std::string::npos) << header;
    }
}

// The five part structures, written and imported again by the library's own import.
TEST(LegacyWriter, ImportReadsBackWhatItWrote)
{
    // A PNG signature, then filler, then a NUL, 0xFF and a CR LF, so the bytes cannot go as text.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5000, '\x07') + std::string("\0\xFF\r\n", 4);
    std::string binary;
    // 70000 bytes across many values, long enough for many lines of base64.
    for (int i = 0; i < 70000; ++i) binary += char((i * 7919) >> 3);
    const std::string mail = "From: x@example.org\r\nSubject: inner\r\n\r\nInner text a=b\r\n";
    const std::string html = "<html><head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
                             "<body><p>Gr\x81\xE1" "e</p><img src=\"cid:img1@x\"></body></html>\r\n";
    const struct {
        const char* label;
        bool text, hasHtml;
        std::vector<EntryPlan::Attachment> attachments;
    } cases[] = {
        {"text only", true, false, {}},
        {"text and HTML: alternative", true, true, {}},
        {"attachments: mixed", true, false, {{"plan.bin", binary, "", false}, {Oem(u8"Übersicht.txt"), "Zeile\r\n", "", false}}},
        {"HTML and attachments: mixed around alternative", true, true, {{"plan.bin", binary, "", false}}},
        {"inline images only: related", true, true, {{"bild1.png", png, "img1@x", false}}},
        {"both: mixed, related, alternative", true, true,
         {{"bild1.png", png, "img1@x", false}, {"plan.bin", binary, "", false}, {"inner.eml", mail, "", true}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        EntryPlan plan;
        plan.subject = Oem(u8"Rückfrage zum Angebot");
        plan.senderName = Oem(u8"Jürgen");
        plan.to = {Oem(u8"\"Doe, John\" <john@example.org>\r\n"), "bob@example.org\r\n"};
        plan.cc = {Oem(u8"\"Bärbel\" <b@example.org>\r\n")};
        plan.replyTo = "antwort@example.org\r\n";
        plan.messageId = "4711.0815@example.org";
        plan.text = Oem(u8"Grüße aus Köln,\r\nsiehe Anhang.\r\n");
        plan.hasHtml = c.hasHtml;
        plan.html = html;
        plan.attachments = c.attachments;
        // Each case writes its entry under its own number, in a fresh folder.
        const std::string base = folder.Path() + "\\" + std::to_string(++n);
        const SendRec record = MakeEntry(base, plan);
        const std::string eml = folder.Path() + "\\out.eml";
        Written(record, eml);
        const std::string target = folder.Path() + "\\back.001";
        SendRec back;
        memset(&back, 0, sizeof back);
        // kImportNoRecordFile makes the import return the record in back instead of a record file.
        ASSERT_TRUE(ImportInternetMessage(eml.c_str(), target.c_str(), kImportCopyRecord | kImportNoRecordFile, &back));
        EXPECT_STREQ(GetSendRecString(&back, kSRSubject), plan.subject.c_str());
        // The sender address comes back from the record's From field.
        EXPECT_STREQ(GetSendRecString(&back, kSRFrom), "anna@example.org");
        EXPECT_EQ(TrimEnd(testsupport::ReadAll(target)), u8"Grüße aus Köln,\r\nsiehe Anhang.");
        PropertyHandle* h = KNOpenProperty((folder.Path() + "\\back.0tx").c_str(), kPropOpenRead);
        ASSERT_NE(h, nullptr);
        char value[4096] = {};
        KNReadProperty(h, 25, value, sizeof value, nullptr, 0);
        // Each recipient must come back with its display name and address apart, however the
        // writer quoted or encoded it.
        EXPECT_EQ(Recipients(value), (std::vector<std::string>{"Doe, John|john@example.org", "|bob@example.org"}));
        memset(value, 0, sizeof value);
        KNReadProperty(h, 26, value, sizeof value, nullptr, 0);
        EXPECT_EQ(Recipients(value), std::vector<std::string>{Oem(u8"Bärbel|b@example.org")});
        memset(value, 0, sizeof value);
        KNReadProperty(h, 24, value, sizeof value, nullptr, 0);
        EXPECT_EQ(ExtractAddress(value, false), "antwort@example.org") << value;
        memset(value, 0, sizeof value);
        KNReadProperty(h, 15, value, sizeof value, nullptr, 0);
        // The Message-ID comes back without its angle brackets, as it was stored.
        EXPECT_STREQ(value, "4711.0815@example.org");
        memset(value, 0, sizeof value);
        KNReadProperty(h, 1, value, sizeof value, nullptr, 0);
        // The HTML returns with its OEM letters as UTF-8. Without HTML the property reads back
        // empty.
        if (c.hasHtml)
            EXPECT_EQ(std::string(value), "<html><head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\">"
                                          "</head><body><p>Gr\xC3\xBC\xC3\x9F" "e</p><img src=\"cid:img1@x\"></body></html>\r\n");
        else
            EXPECT_EQ(std::string(value), "");
        KNCloseProperty(h, 0);
        const std::string directory = testsupport::ReadAll(folder.Path() + "\\back.$00");
        // One directory record per attachment, inline images included.
        ASSERT_EQ(directory.size(), c.attachments.size() * sizeof(AttachmentDirectoryRecord));
        // The import files inline images and other attachments in the order of the parts.
        std::vector<const EntryPlan::Attachment*> order;
        // The expected order puts every attachment with a content ID first, then the others, each
        // group in plan order.
        for (const auto& a : c.attachments)
            if (!a.contentId.empty()) order.push_back(&a);
        for (const auto& a : c.attachments)
            if (a.contentId.empty()) order.push_back(&a);
        for (size_t i = 0; i < order.size(); ++i) {
            AttachmentDirectoryRecord r;
            memcpy(&r, directory.data() + i * sizeof r, sizeof r);
            SCOPED_TRACE(order[i]->name);
            EXPECT_STREQ(r.longName, order[i]->name.c_str());
            char extension[8];
            // The imported files are numbered in that same order, from .$01.
            snprintf(extension, sizeof extension, ".$%02X", unsigned(i) + 1);
            EXPECT_EQ(testsupport::ReadAll(folder.Path() + "\\back" + extension), order[i]->data);
        }
    }
}

// --- failures ---

// A sink that takes a number of bytes and refuses the rest.
class FullDisk : public ByteSink {
public:
    explicit FullDisk(size_t room) : room_(room) {}
    bool Write(const char* data, size_t length) override
    {
        ++calls;
        // A write that would pass room is refused whole: nothing of it is kept, so written never
        // exceeds room.
        if (written.size() + length > room_) return false;
        written.append(data, length);
        return true;
    }
    std::string written;
    int calls = 0;

private:
    size_t room_;
};

class EntryOnDisk : public LegacyEntryFiles {
public:
    // The properties are opened for reading. If that fails, Properties returns null.
    explicit EntryOnDisk(const std::string& base) : base_(base), h_(KNOpenProperty((base + ".0tx").c_str(), kPropOpenRead)) {}
    ~EntryOnDisk() override { KNCloseProperty(h_, 0); }
    PropertyStore* Properties() override { return h_ ? &h_->store : nullptr; }
    bool Read(const char* extension, std::string& bytes) override
    {
        bytes = testsupport::ReadAll(base_ + "." + extension);
        // Success depends only on the file existing. The bytes are whatever ReadAll returned.
        return GetFileAttributesA((base_ + "." + extension).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::string base_;
    PropertyHandle* h_;
};

TEST(LegacyWriter, AFailedWriteFailsTheMessage)
{
    TempFolder folder;
    EntryPlan plan;
    plan.text = std::string(5000, 'a') + "\r\n";
    plan.attachments = {{"plan.bin", std::string(200000, 'b'), "", false}};
    const std::string base = folder.Path() + "\\00000005";
    const SendRec record = MakeEntry(base, plan);
    const LegacyClock clock{1765000000, 1765003600};
    // Each room is less than the whole message: the 200000-byte attachment alone comes to more
    // than 266000 characters of base64. Every write must therefore fail at some point.
    for (size_t room : {size_t(0), size_t(100), size_t(6000), size_t(100000)}) {
        SCOPED_TRACE(room);
        EntryOnDisk files(base);
        FullDisk disk(room);
        EXPECT_FALSE(WriteLegacyMessage(record, files, disk, clock));
        EXPECT_LE(disk.written.size(), room);
    }
    EntryOnDisk files(base);
    FullDisk disk(size_t(1) << 30);
    EXPECT_TRUE(WriteLegacyMessage(record, files, disk, clock));
    // The last five bytes are not the SMTP end marker (CR LF, dot, CR LF).
    EXPECT_NE(disk.written.substr(disk.written.size() - 5), "\r\n.\r\n") << "a message file, not SMTP data";

    // A stream that takes no writes, and a file that cannot be made.
    FILE* readOnly = fopen((base + ".001").c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    // A stream opened only for reading takes no writes, so the writer fails.
    EXPECT_FALSE(LegacyMimeWriter(record, readOnly));
    fclose(readOnly);
    const std::string nowhere = folder.Path() + "\\missing\\out.eml";
    // The folder does not exist, so the file cannot be created.
    EXPECT_EQ(WriteLegacyMessageFile(record, nowhere.c_str()), 0);
}

// The Message-ID the entry stores, else the one the writer is given; a sender name that only the
// record holds.
TEST(LegacyWriter, MessageIdAndSenderName)
{
    TempFolder folder;
    EntryPlan plan;
    plan.text = "x\r\n";
    const std::string base = folder.Path() + "\\00000008";
    SendRec record = MakeEntry(base, plan);
    // Record string 55 gives the sender name when the entry stores none in property 28.
    SetSendRecString(&record, "Anna Alt", 55);
    const LegacyClock clock{1765000000, 1765003600};
    EntryOnDisk files(base);
    FullDisk out(size_t(1) << 20);
    // The entry stores no Message-ID, so the one given to the writer is used.
    ASSERT_TRUE(WriteLegacyMessage(record, files, out, clock, "<neu.1@example.org>"));
    EXPECT_NE(out.written.find("\r\nMessage-ID: <neu.1@example.org>\r\n"), std::string::npos) << out.written;
    EXPECT_NE(out.written.find("From: Anna Alt<anna@example.org>\r\n"), std::string::npos) << out.written;

    // Once the entry stores a Message-ID, it wins over the one given, and the given one appears
    // nowhere.
    plan.messageId = "alt.2@example.org";
    record = MakeEntry(base, plan);
    EntryOnDisk again(base);
    FullDisk second(size_t(1) << 20);
    ASSERT_TRUE(WriteLegacyMessage(record, again, second, clock, "<neu.1@example.org>"));
    EXPECT_NE(second.written.find("\r\nMessage-ID: <alt.2@example.org>\r\n"), std::string::npos) << second.written;
    EXPECT_EQ(second.written.find("neu.1"), std::string::npos);
}

// The header lines taken from the record's fields: the task lines and the priority.
TEST(LegacyWriter, TaskAndPriorityLinesFollowTheRecord)
{
    TempFolder folder;
    const std::string base = folder.Path() + "\\00000007";
    EntryPlan plan;
    SendRec task = MakeEntry(base, plan);
    // Opened for reading and writing, to add the task's properties to the entry just made.
    PropertyHandle* h = KNOpenProperty((base + ".0tx").c_str(), kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    const int32_t work = 90;
    // Property 202 holds a four-byte integer, written out as X-Kerno-TotalWork.
    ASSERT_NE(KNWriteProperty(h, 202, 1, &work, 4, nullptr, 0), 0);
    // The two lines of property 204 end up joined, with their line end dropped.
    WriteText(h, 204, "Firma A\r\nFirma B");
    KNCloseProperty(h, 0);
    // Bits 2 and 3 of Options hold 3, which the writer takes as 0, so the expected lines end with
    // priority normal.
    task.Options = 0x5000 | (3 << 2);   // document type 5 with ExtDocType 0x40: a task; priority 3 counts as 0
    task.ExtDocType = 0x40;
    const uint32_t state = 0x01020304, statusTime = 0xABCD;
    // Both values are copied in memory order and written as eight hex digits: 0x01020304 as
    // 01020304, 0xABCD as 0000ABCD.
    memcpy(task.TaskBytes, &state, 4);
    memcpy(task.TaskBytes + 4, &statusTime, 4);
    task.StopTime = 1765000000;
    // Local clock one hour ahead of UTC.
    const LegacyClock clock{1765003600, 1765007200};
    const struct {
        const char* label;
        uint32_t flags;
        uint8_t extDocType;
        bool lines;
    } cases[] = {
        {"a task", 0, 0x40, true},
        {"a calendar item is no task", 0x10000000, 0x40, false},
        {"flag 0x40000 leaves the task lines out", 0x40000, 0x40, false},
        {"another document type", 0, 0x30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SendRec record = task;
        record.Flags = c.flags;
        record.ExtDocType = c.extDocType;
        EntryOnDisk files(base);
        FullDisk out(size_t(1) << 20);
        ASSERT_TRUE(WriteLegacyMessage(record, files, out, clock));
        const std::string lines = "X-Kerno-Task: 01020304\r\nX-Kerno-StopTask: 06 Dec 2025 04:46:40 UT\r\n"
                                  "X-Kerno-TotalWork: 90\r\nX-Kerno-TaskCompanies: Firma AFirma B\r\n"
                                  "X-Kerno-Task-StatusTime: 0000ABCD\r\nPriority: normal\r\n";
        // The task lines must appear all together, or none of them at all.
        EXPECT_EQ(out.written.find(lines) != std::string::npos, c.lines) << HeaderOf(out.written);
        EXPECT_EQ(out.written.find("X-Kerno-Task:") != std::string::npos, c.lines);
        // The Date line shows the record's time in UTC, not the local time of the clock.
        EXPECT_NE(out.written.find("Date: 06 Dec 2025 04:46:40 UT\r\n"), std::string::npos) << "the record's time in UTC";
    }
}

// Every level opened is closed, also when the attachments cannot be read.
TEST(LegacyWriter, LevelsAreClosedWithoutTheirAttachments)
{
    TempFolder folder;
    EntryPlan plan;
    plan.hasHtml = true;
    plan.html = "<p>x</p>";
    plan.attachments = {{"bild1.png", "PNG", "img1@x", false}, {"plan.bin", "data", "", false}};
    const std::string base = folder.Path() + "\\00000006";
    const SendRec record = MakeEntry(base, plan);
    // Without the attachment directory, no attachment can be found.
    DeleteFileA((base + ".$00").c_str());
    const std::string message = Written(record, folder.Path() + "\\out.eml");
    // The HTML, the inline image and the other file open three levels, 000 to 002. Each must end
    // with its closing delimiter, with the JobID and StatusTime in it.
    for (int level = 0; level < 3; ++level) {
        char close[64];
        snprintf(close, sizeof close, "\r\n------_=_NextPart_%03d_00001234.%08X--\r\n", level, 1765000000u);
        EXPECT_NE(message.find(close), std::string::npos) << level << "\n" << message;
    }
}

} // namespace

namespace {

// Cases made by check_legacywriter.py: each folder holds the entry's texts as files (OEM text); the
// message written for it goes to "out.eml" beside them, for Python's email package to read.
TEST(LegacyWriterReference, WritesCases)
{
    const char* folder = getenv("LEGACY_REFERENCE_DIR");
    // The variable is set only by the reference script, so the test skips in an ordinary run.
    if (!folder) GTEST_SKIP() << "run by check_legacywriter.py";
    const std::string root = std::string(folder) + "\\";
    std::string list = testsupport::ReadAll(root + "cases.txt");
    size_t start = 0;
    int written = 0;
    // Each line of cases.txt names a case folder. A last line without a newline is not read.
    for (size_t end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string dir = root + list.substr(start, end - start) + "\\";
        const auto file = [&](const std::string& name) { return testsupport::ReadAll(dir + name); };
        const auto has = [&](const std::string& name) {
            return GetFileAttributesA((dir + name).c_str()) != INVALID_FILE_ATTRIBUTES;
        };
        EntryPlan plan;
        plan.subject = file("subject");
        plan.from = file("from");
        plan.senderName = file("sendername");
        plan.replyTo = file("replyto");
        for (const char* kind : {"to", "cc"}) {
            const std::string values = file(kind);
            std::vector<std::string>& list = kind[0] == 't' ? plan.to : plan.cc;
            // e - s + 1 keeps each value's line end, as stored recipients carry one.
            for (size_t s = 0, e; (e = values.find('\n', s)) != std::string::npos; s = e + 1) list.push_back(values.substr(s, e - s + 1));
        }
        plan.hasText = has("text");
        plan.text = file("text");
        plan.hasHtml = has("html");
        plan.html = file("html");
        plan.options = uint16_t(atoi(file("options").c_str()));
        // Attachments are numbered from att1 and end at the first number with no .data file. A
        // .mail file marks a stored message.
        for (int i = 1; has("att" + std::to_string(i) + ".data"); ++i) {
            const std::string a = "att" + std::to_string(i);
            plan.attachments.push_back({file(a + ".name"), file(a + ".data"), file(a + ".cid"), has(a + ".mail")});
        }
        const SendRec record = MakeEntry(dir + "entry", plan);
        EXPECT_EQ(WriteLegacyMessageFile(record, (dir + "out.eml").c_str()), 1) << dir;
        ++written;
    }
    // At least one case must have been written, so an empty list fails.
    EXPECT_GT(written, 0);
}

} // namespace
