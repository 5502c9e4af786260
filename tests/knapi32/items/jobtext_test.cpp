// The job writers without a server: the recipient lines, the data-format choice, the header lines a
// message gives, the charset tag of HTML bodies and the character conversion of job text.
#include "items/jobfile.h"
#include "items/jobtext.h"
#include <gtest/gtest.h>
#include <oleauto.h>
#include <cstdio>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// An address with a preferred type and one number per kind; each number defaults to empty.
JobAddress Make(int type, const wchar_t* email = L"", const wchar_t* fax = L"", const wchar_t* phone = L"",
                const wchar_t* sms = L"", const wchar_t* altFax = L"")
{
    JobAddress a;
    a.preferredType = type;
    a.email = email;
    a.fax = fax;
    a.phone = phone;
    a.sms = sms;
    a.altFax = altFax;
    return a;
}

// What a writer put into a stream.
template <class Write>
std::string Captured(Write write)
{
    // Runs the writer against a temporary file, then flushes it and reads back everything written;
    // if no temporary file can be made, the result is an empty string.
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return std::string();
    write(f);
    fflush(f);
    // After the flush, the position equals the number of bytes written.
    long size = ftell(f);
    rewind(f);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0) fread(&text[0], 1, text.size(), f);
    fclose(f);
    return text;
}

// Seconds stay zero, so the OLE date is exact to the minute, as the TERMIN and ABLAUF lines below
// expect.
double OleDate(int year, int month, int day, int hour, int minute)
{
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    double date = 0;
    SystemTimeToVariantTime(&t, &date);
    return date;
}

} // namespace

// Kinds 1 to 4 choose the e-mail, fax, voice and SMS numbers; kind 7 writes nothing. With
// usePreferred set, the address's own type decides: an alternative fax takes altFax ("0402"), not
// fax ("1"), and an unknown type 9 leaves only the bare prefix. The counter rises for the
// non-e-mail kinds.
TEST(JobTextTest, NumberListLinesByKindAndPreferredType)
{
    struct Case {
        int kind;
        bool usePreferred;
        JobAddress address;
        const char* line;
        int counted;
    } cases[] = {
        {1, false, Make(kJobFax, L"a@b.de"), "@@NUMBERLIST eMail: a@b.de", 0},
        {2, false, Make(kJobEMail, L"", L"0301234"), "@@NUMBERLIST fax: 0301234", 1},
        {3, false, Make(kJobEMail, L"", L"", L"555"), "@@NUMBERLIST zmail: 555", 1},
        {4, false, Make(kJobEMail, L"", L"", L"", L"0170"), "@@NUMBERLIST sms: 0170", 1},
        {7, false, Make(kJobEMail, L"a@b.de"), "", 0},
        {0, true, Make(kJobAltEMail, L"x@y.com"), "@@NUMBERLIST eMail: x@y.com", 0},
        {0, true, Make(kJobAltFax, L"", L"1", L"", L"", L"0402"), "@@NUMBERLIST fax: 0402", 1},
        {0, true, Make(kJobSms), "", 1}, // no SMS number: empty line, still counted
        {0, true, Make(9, L"a@b.de"), "@@NUMBERLIST ", 0},
    };
    for (const Case& c : cases) {
        // The "stale" content shows that even an empty result overwrites the buffer.
        char buffer[256] = "stale";
        int counter = 0;
        BuildNumberListLine(c.kind, c.address, buffer, sizeof buffer, c.usePreferred, &counter);
        EXPECT_STREQ(buffer, c.line) << c.kind << " " << c.address.preferredType;
        EXPECT_EQ(counter, c.counted) << c.line;
    }
}

// A line is written, with result 1, only when all recipients are of one family (an alternative fax
// counts as fax, an alternative e-mail as e-mail). Mixed or no recipients write nothing and return
// 0, but the e-mail flag is still set whenever any e-mail recipient is present.
TEST(JobTextTest, DataFormatLineFollowsTheRecipientKinds)
{
    struct Case {
        std::vector<int> to, cc, bcc;
        const char* line;
        int result;
        int emailFlag;
    } cases[] = {
        {{kJobFax}, {kJobAltFax}, {}, "@@DATAFORMAT FAX\r\n", 1, 0},
        {{kJobVoice}, {}, {}, "@@DATAFORMAT ZMAIL\r\n", 1, 0},
        {{}, {}, {kJobSms}, "@@DATAFORMAT SMS\r\n", 1, 0},
        {{kJobEMail}, {}, {kJobAltEMail}, "@@DATAFORMAT eMail\r\n", 1, 1},
        {{kJobFax, kJobEMail}, {}, {}, "", 0, 1},
        {{kJobVoice}, {kJobSms}, {}, "", 0, 0},
        {{}, {}, {}, "", 0, 0},
    };
    for (const Case& c : cases) {
        JobRecipients recipients;
        for (int t : c.to) recipients.to.push_back(Make(t));
        for (int t : c.cc) recipients.cc.push_back(Make(t));
        for (int t : c.bcc) recipients.bcc.push_back(Make(t));
        // Starting result at -1 shows whether the writer assigned it at all.
        int flag = 0, result = -1;
        std::string text = Captured([&](FILE* f) { result = WriteDataFormatLine(f, recipients, &flag); });
        EXPECT_EQ(text, c.line);
        EXPECT_EQ(result, c.result) << c.line;
        EXPECT_EQ(flag, c.emailFlag) << c.line;
    }
}

TEST(JobTextTest, HtmlCharsetTagIsReplacedOnlyNearTheStart)
{
    const std::string tag = "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">";
    // A tag 3000 bytes in is found whatever the case of its letters and is replaced where it
    // stands.
    std::string close = std::string(3000, 'x') + "<meta HTTP-EQUIV=content-type content=\"text/html; charset=ascii\">tail";
    SetHtmlMetaCharset(close, "utf-8");
    EXPECT_EQ(close, std::string(3000, 'x') + tag + "tail");

    const std::string old = "<meta HTTP-EQUIV=content-type content=\"x\">";
    // At 4500 bytes in, the old tag is out of reach, so a new tag is put at the front and the old
    // one is kept.
    std::string distant = std::string(4500, 'x') + old;
    SetHtmlMetaCharset(distant, "utf-8");
    EXPECT_EQ(distant, tag + std::string(4500, 'x') + old);

    // An unfinished tag is replaced up to the end of the text.
    std::string open = "<html><META http-equiv=Content-Type content=unfinished";
    SetHtmlMetaCharset(open, "iso-8859-1");
    EXPECT_EQ(open, "<html><META http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">");
}

TEST(JobTextTest, JobPrintfConvertsAnsiToOemOrUtf8)
{
    // The ANSI A umlaut is 0x8E in the OEM code page and C3 84 in UTF-8.
    EXPECT_EQ(Captured([](FILE* f) { JobPrintf(0, f, "@@SUBJECT %s\r\n", "\xC4pfel"); }), "@@SUBJECT \x8Epfel\r\n");
    EXPECT_EQ(Captured([](FILE* f) { JobPrintf(1, f, "%s-%d", "\xC4", 7); }), "\xC3\x84-7");
    EXPECT_EQ(Captured([](FILE* f) { JobPrintfOem(1, f, "%s", "\x8E"); }), "\xC3\x84");
    // Mode 0 passes OEM text through unchanged.
    EXPECT_EQ(Captured([](FILE* f) { JobPrintfOem(0, f, "%s", "\x8E"); }), "\x8E");
}

TEST(JobTextTest, NoValueCanAddAJobLine)
{
    // Each CR and LF in the value is dropped wherever it occurs, and the line gets exactly one
    // closing CRLF.
    std::string line = Captured([](FILE* f) { WriteJobLine(f, "@@SUBJECT %s", "Hi\r\n@@Archive= >C:\\x\rA\nB"); });
    EXPECT_EQ(line, "@@SUBJECT Hi@@Archive= >C:\\xAB\r\n");

    JobMessage message;
    message.recipients.to.push_back(Make(kJobEMail, L"a@b.de\r\n@@WARTEN"));
    message.recipients.to.push_back(Make(kJobEMail, L"c@d.de"));
    message.subject = "S\r\n@@PRINT";
    message.hasOptions = true;
    message.options.broadcastList = L"list\n@@OPTIMIZED";
    message.options.senderEMail = "me@x.de\r\n@@EINSCHREIBEN";
    // Addresses, subject, broadcast list and sender all lose their line breaks in the same way, so
    // none of them can start a new command.
    std::string header = Captured([&](FILE* f) { WriteJobHeader(nullptr, message, f, 0, 1, nullptr, nullptr, 0); });
    EXPECT_EQ(header, "@@DATAFORMAT eMail\r\n"
                      "@@UTF8COMMANDS 0\r\n"
                      "@@NUMBERLIST eMail: a@b.de@@WARTEN\r\n"
                      "@@NUMBERLIST eMail: c@d.de\r\n"
                      "@@SUBJECT S@@PRINT\r\n"
                      "@@RND list@@OPTIMIZED\r\n"
                      "@@FROM me@x.de@@EINSCHREIBEN\r\n");
}

// One recipient gives "@@NUMMER" and several give "@@NUMBERLIST"; cc and bcc lines carry "|{cc}"
// and "|{bcc}", and an empty bcc address leaves just "|{bcc}". The list output is set only for the
// "email list" case, even though "mixed kinds" also asks for a distribution list.
TEST(JobHeaderTest, LinesForRecipientsScheduleAndPriority)
{
    struct Case {
        const char* name;
        int type;
        int utf8;
        std::vector<JobAddress> to, cc, bcc;
        void (*options)(JobOptions&);
        const char* header;
        int distributionList;
        int emailFlag;
    } cases[] = {
        {"only bcc", 0, 0, {}, {}, {Make(kJobEMail, L"b@c.de")}, nullptr,
         "@@DATAFORMAT eMail\r\n@@UTF8COMMANDS 0\r\n@@NUMMER b@c.de\r\n", 0, 1},
        {"nobody", 0, 0, {}, {}, {}, nullptr, "@@UTF8COMMANDS 0\r\n", 0, 0},
        {"fax by type", 2, 0, {Make(kJobEMail, L"a@b.de", L"0301")}, {}, {}, nullptr,
         "@@DATAFORMAT FAX\r\n@@UTF8COMMANDS 0\r\n@@NUMMER 0301\r\n", 0, 0},
        {"preferred fax writes no format", 0, 0, {Make(kJobFax, L"", L"0301")}, {}, {}, nullptr,
         "@@UTF8COMMANDS 0\r\n@@NUMMER 0301\r\n", 0, 0},
        {"to cc bcc", 0, 1, {Make(kJobEMail, L"a@b.de")}, {Make(kJobAltEMail, L"c@d.de")},
         {Make(kJobEMail, L"e@f.de"), Make(kJobEMail)}, nullptr,
         "@@DATAFORMAT eMail\r\n@@UTF8COMMANDS 0\r\n@@NUMBERLIST eMail: a@b.de\r\n"
         "@@NUMBERLIST eMail: c@d.de|{cc}\r\n@@NUMBERLIST eMail: e@f.de|{bcc}\r\n|{bcc}\r\n@@UTF8BODY\r\n",
         0, 1},
        {"mixed kinds", 0, 0, {Make(kJobEMail, L"a@b.de"), Make(kJobSms, L"", L"", L"", L"0170")}, {}, {},
         [](JobOptions& o) { o.distributionList = true; o.smimeSigned = true; },
         "@@UTF8COMMANDS 0\r\n@@NUMBERLIST eMail: a@b.de\r\n@@NUMBERLIST sms: 0170\r\n", 0, 1},
        {"email list", 1, 0, {Make(kJobEMail, L"a@b.de"), Make(kJobEMail, L"c@d.de")}, {}, {},
         [](JobOptions& o) { o.distributionList = true; o.smimeCrypted = true; o.icon = 3; },
         "@@DATAFORMAT eMail\r\n@@UTF8COMMANDS 0\r\n@@NUMBERLIST eMail: a@b.de\r\n@@NUMBERLIST eMail: c@d.de\r\n"
         "@@SETSRFLAGS 8, 4, -1, 1024\r\n@@SETSRDATA 54,1,3\r\n",
         1, 1},
        {"schedule and priority", 1, 0, {Make(kJobEMail, L"a@b.de")}, {}, {},
         [](JobOptions& o) {
             // 9:05 is written as " 9: 5", with spaces padding the hour and the minute.
             o.scheduleTime = OleDate(2024, 4, 3, 9, 5);
             o.expirationTime = OleDate(2024, 12, 31, 23, 59);
             o.priority = 2;
             o.userHold = true;
             o.redial = false;
             o.tracking = true;
         },
         "@@DATAFORMAT eMail\r\n@@UTF8COMMANDS 0\r\n@@NUMMER a@b.de\r\n@@WARTEN\r\n@@TRACKENTRY\r\n"
         "@@REDIAL 250\r\n@@TERMIN 03.04.2024  9: 5\r\n@@ABLAUF 31.12.2024 23:59\r\n@@PRIORIT\x8E 2\r\n",
         0, 1},
        {"fax options", 2, 0, {Make(kJobFax, L"", L"0301")}, {}, {},
         [](JobOptions& o) {
             o.registeredDelivery = true;
             o.tracking = true;
             // The expected header fixes which lines these fax options produce and in what order.
             o.coverpage = L"deckblatt.cvp";
             o.extendedCoverpage = true;
             o.faxForm = L"brief";
             o.validation = 2;
             o.broadcast = 3;
             o.faxPageLength = 2;
             o.faxBoxDocument = "doc1";
             o.distributionList = true;
         },
         "@@DATAFORMAT FAX\r\n@@UTF8COMMANDS 0\r\n@@NUMMER 0301\r\n@@SETFORMLAYOUT brief\r\n@@EINSCHREIBEN\r\n"
         "@@XCP deckblatt.cvp\r\n@@FBA doc1\r\n@@SETSRFLAGS 4, 4, -1, 64\r\n@@MELDUNG 3\r\n@@LENGTH REAL\r\n",
         0, 0},
    };
    // Options are copied in only when a case supplies them, so cases without options also test the
    // plain header.
    for (const Case& c : cases) {
        JobMessage message;
        message.recipients.to = c.to;
        message.recipients.cc = c.cc;
        message.recipients.bcc = c.bcc;
        if (c.options) {
            message.hasOptions = true;
            c.options(message.options);
        }
        // The distribution-list and e-mail outputs are checked separately from the text.
        int list = 0, email = 0;
        std::string header =
            Captured([&](FILE* f) { WriteJobHeader(nullptr, message, f, c.utf8, c.type, &list, &email, 0); });
        EXPECT_EQ(header, c.header) << c.name;
        EXPECT_EQ(list, c.distributionList) << c.name;
        EXPECT_EQ(email, c.emailFlag) << c.name;
    }
}

TEST(JobHeaderTest, TrackingSubjectAndContactFile)
{
    SendRec record = {};
    // With FlagsEx 0x100 set, the record's tracking numbers 12 and 345 give the ORIGTRACKINGID
    // line.
    record.FlagsEx = 0x100;
    record.TrackingRecNo = 12;
    record.TrackingJobID = 345;
    JobMessage message;
    message.record = &record;
    message.subject = "Betreff";
    JobAddress contact = Make(kJobEMail, L"a@b.de");
    // A contact that is not external, with a contact file, adds an ADDRESSFILE line after the
    // subject.
    contact.external = false;
    contact.contactFile = "Z:\\share\\ARCHIVE\\address\\00000001";
    message.recipients.to.push_back(contact);
    // The last argument, 9, is appended to the data-format line as "eMail, 9".
    std::string header = Captured([&](FILE* f) { WriteJobHeader(nullptr, message, f, 0, 1, nullptr, nullptr, 9); });
    EXPECT_EQ(header, "@@DATAFORMAT eMail, 9\r\n@@UTF8COMMANDS 0\r\n@@NUMMER a@b.de\r\n@@ORIGTRACKINGID 12, 345\r\n"
                      "@@SUBJECT Betreff\r\n@@ADDRESSFILE Z:\\share\\ARCHIVE\\address\\00000001\r\n");
}
