// The message import's byte readers over sample messages and mutated copies of them, built with the
// sanitizers.
//
// The samples are the messages and texts of the readers' unit tests: headers with folded lines and
// the server's own lines, multipart bodies with Base64, quoted-printable, 7bit, uuencoded and BinHex
// parts, dates, header words and recipient lists; and the shapes of real mailboxes: long folded
// recipient lists and groups, fields without a blank after the colon, raw UTF-8 and charsets only
// the platform has, dates without seconds, "." lines of a message file, more attachments than the
// entry takes, unnamed text parts, a picture between two texts, stray bytes in Base64, headers
// without their empty line, a multipart never closed, nesting deeper than the reader opens, and a
// message cut off inside an attachment. Each round mutates one sample and runs every reader over it:
// the header pass, the body reader, each decoder from every line start, the date parser, the word
// decoder into a small buffer, and the recipient and address readers. Besides the sanitizers it
// checks what must hold for any input: results within their sizes, terminators in place, a decoder
// that never reads before where it started nor past the end, no more attachments than the entry
// takes, and address values of one line each.
//
// Usage: mailimport_harness [rounds] [seed] [folder]: the ".eml" files of the folder (those up to
// 32 KiB) join the samples, so that the messages another check wrote can be mutated too.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mutator.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/calendarpart.h"
#include "formats/mailimport/dispositions.h"
#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mimebody.h"
#include "formats/mailimport/partdecoders.h"
#include "formats/mailimport/recipients.h"
#include "formats/mailimport/smtpdate.h"
#include "knapi32/formats/memoryentry.h"

using namespace knapi;

namespace {

// Builds the inputs that every reader runs over. Whole messages sit beside bare header values (two
// dates, a text of encoded words, an address list), because each round hands any sample to every
// reader, including the date, word and address readers that only look at the first line.
std::vector<std::string> Samples()
{
    // The first sample carries a server line, a folded To field with a comment and a fax address,
    // encoded words, a date with dashes, and a multipart body with a quoted-printable, a Base64, a
    // uuencoded and a BinHex part. It ends with the "." line of SMTP data.
    std::vector<std::string> samples = {
        "X-KNFROM: Some One <one@example.com>,SPS=7,RXTLS,TURNJOBDK\r\n"
        "From: \"Doe, John\" <john@example.com>\r\n"
        "To: anna+lists@example.com, \"B, C\" <b%40c@relay.example>,\r\n (comment, x) <+49 711 1@fax.example>\r\n"
        "Subject: =?utf-8?B?w6Q=?= =?iso-8859-1?Q?gr=FCn_x?= plain\r\n"
        "\tcontinued\r\n"
        "Date: Mon, 14-Dec-2026 10:00:00 -0500\r\n"
        "Priority: urgent\r\nX-Priority: 5\r\nImportance: low\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"--b0\"\r\n"
        "\r\n"
        "----b0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "gr=C3=BCn=\r\nes Gr=FCn\r\n..dot\r\n\r\n"
        "----b0\r\nContent-Type: application/octet-stream; name=x.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "77u/YWJjZA==\r\n"
        "----b0\r\nContent-Type: text/plain\r\n\r\nbegin 644 x.txt\r\n#0V%T\r\n(86)C9&5F9V@`\r\n`\r\nend\r\n"
        "----b0\r\nContent-Type: application/mac-binhex40\r\n\r\n"
        "(This file must be converted with BinHex 4.0)\r\n:!@%!9%9B9%e38b!!!!!!!!)!!!!!`CKSDGRV!!!:\r\n"
        "----b0--\r\n.\r\n",
        "Subject: x\r\n\r\nYWJjZGVmZ2hp\r\nYWJj",
        "Mon, 14 Dec 2026 10:00:00 +0100",
        "14 Dec 99 23:59:60 NZDT",
        "MIME-Version: 1.0\r\nSubject: Report\r\nContent-Type: multipart/mixed; boundary=\"--outer\"\r\n\r\n"
        "------outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "gr=FCn\r\n--inner\r\nContent-Type: text/html\r\n\r\n<html><head><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=iso-8859-1\"></head><BODY>x</BODY></html>\r\n--inner--\r\n"
        "--outer\r\nContent-Type: image/gif\r\nContent-ID: <a@b>\r\nContent-Disposition: inline\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n"
        "--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nhello\r\n"
        "--outer\r\nContent-Type: application/ms-tnef; name=winmail.dat\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "eJ8+IgEAAhCAAQAIAAAAb25lLnR4dAAAAAIPgAYABQAAAGZpcnN0AAA=\r\n"
        "--outer\r\nContent-Type: application/pdf; name*=utf-8''%C3%A4.pdf\r\n\r\nx\r\n"
        "--outer\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"
        "--outer--\r\n",
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VTIMEZONE\r\nTZID:Berlin\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0100\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n"
        "UID:0000000A 0000000B\r\nDTSTART;TZID=Berlin:20261214T100000\r\nDTEND;VALUE=DATE:20261215\r\n"
        "RRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;UNTIL=20271231\r\nRECURRENCE-ID:20270101T100000Z\r\n"
        "SUMMARY:Tr\xC3\xA4" "ffen\\, heute\r\nLOCATION:Raum\r\nPRIORITY:2\r\nDESCRIPTION:a\\nb\r\n c\r\n"
        "ATTENDEE;CN=\"Bob\";PARTSTAT=DECLINED;X-KNTCKID=1 2:MAILTO:bob@example.org\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-P1DT2H3M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;TZID=\"Eastern: Zone\":20250320T090000\r\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;UNTIL=20250630T070000Z;COUNT=9\r\nEND:VEVENT\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Eastern: Zone\r\nBEGIN:STANDARD\r\nDTSTART:16010101T020000\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:South\r\nBEGIN:DAYLIGHT\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYSETPOS=-1;BYDAY=SU\r\n"
        "TZOFFSETTO:+1100\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\nRRULE:BYMONTH=4;BYDAY=1SU\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\nEND:VCALENDAR\r\n",
        "Subject: Delivered: x\r\nMessage-ID: <KOVX1@x>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=disposition-notification; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: message/disposition-notification\r\n\r\nOriginal-Message-ID: <a@b>\r\n"
        "Disposition: manual-action/MDN-sent-manually; X-KOVX-REMINDERCOPY\r\n--r--\r\n",
        "Subject: plain\r\n\r\n\r\ntext\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n..dot\r\n.\r\n",
        "=?windows-1252?Q?=80_und_=E9?= =?utf-8?B?4oKs?= a=3Db =?x?q?open",
        "\"john doe\"@example.com, <root@[192.168.1.1]>; Fax <4711>",
        "To: x@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n"
        "--b0\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
        "--b0\r\nContent-Type: application/octet-stream; name=one.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
        "--b0\r\nContent-Type: text/calendar; method=\"REQUEST\"; name=invite.ics\r\nContent-ID: <c@x>\r\n\r\n"
        "\r\nBEGIN:VCALENDAR\r\n METHOD:REQUEST\r\nBEGIN:VEVENT\r\nDTSTART:20261214T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
        "--b0\r\nContent-Type: application/octet-stream; name=three.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nAwQF\r\n"
        "--b0--\r\n",
        "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=\"enveloped-data\"; name=smime.p7m\r\n\r\nMIAG\r\n",
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b0\r\n\r\n"
        "--b0\r\nContent-Type: text/plain\r\n\r\nsigned\r\n--b0\r\nContent-Type: application/pkcs7-signature; "
        "name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b0--\r\n",
    };
    // The shapes of real mailboxes.
    std::string recipients = "To: ";
    for (int i = 0; i < 60; ++i) recipients += (i ? ",\r\n \"P " : "\"P ") + std::to_string(i) + "\" <p" + std::to_string(i) + "@x.org>";
    // The Cc field has no blank after its colon and holds a named group and an empty group. The
    // subject is raw UTF-8 with one stray Latin-1 byte, the date has no seconds, and the body
    // holds ".", ".." and "..." lines.
    samples.push_back(recipients + "\r\nCc:Team: carl@example.net, \"Do, ra\" <dora@x>;, undisclosed-recipients:;\r\n"
                      "From: =?utf-8?Q?=C3=98ystein?= <o@x.no>\r\nSubject: Gr\xC3\xBC\xC3\x9F \xD8ystein\r\n"
                      "Date: Mon, 14 Dec 2026 10:00 +0100\r\n\r\nText\r\n.\r\n..\r\n...\r\nEnd\r\n");
    // Twelve attachments, more than the eight that RunReaders lets the memory entry take, so the
    // body reader must stop recording at the entry's limit.
    std::string many = "To: x@y\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 0; i < 12; ++i)
        many += "--b0\r\nContent-Type: application/octet-stream; name=f" + std::to_string(i) + ".bin\r\n\r\nd\r\n";
    samples.push_back(many + "--b0--\r\n");
    // A picture between two inline texts, then unnamed text parts of other subtypes (csv, a vcard
    // that never ends) and a Base64 text in a charset only the platform converts.
    samples.push_back("Subject: picture\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n"
                      "--b0\r\nContent-Type: text/plain\r\n\r\nBefore\r\n--b0\r\nContent-Type: image/jpeg; name=p.jpg\r\n"
                      "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4A==\r\n"
                      "--b0\r\nContent-Type: text/plain\r\nContent-Disposition: inline\r\n\r\nAfter\r\n"
                      "--b0\r\nContent-Type: text/csv\r\n\r\na;b\r\n--b0\r\nContent-Type: text/x-vcard\r\n\r\nBEGIN:VCARD\r\n"
                      "--b0\r\nContent-Type: text/plain; charset=euc-kr\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "vsiz58fPvLy/5A==\r\n--b0--\r\n");
    // The inner part's header has no empty line, the inner multipart is never closed, the Base64
    // of a.pdf holds '!' and a 0xFF byte, and the message stops in the middle of the last
    // attachment's Base64 with no closing delimiter.
    samples.push_back("From: anna@x\r\nSubject: broken\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n"
                      "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\nContent-Type: text/plain\r\n"
                      "Text right below the header\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
                      "--outer\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "JVBE!Ri0x\xFFLjQK\r\n-JVBERi0\r\n--outer\r\nContent-Type: application/pdf; name=cut.pdf\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\nJVBE");
    // A header with no empty line after it: the body's first line follows the last field directly.
    samples.push_back("Subject: no empty line\r\nThis begins the body\r\n");
    // Nests 40 multiparts: level n opens inside boundary l(n-1) and declares boundary ln, so the
    // text part lies 40 levels deep.
    std::string deep = "Subject: deep\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=l0\r\n\r\n";
    for (int level = 1; level < 40; ++level)
        deep += "--l" + std::to_string(level - 1) + "\r\nContent-Type: multipart/mixed; boundary=l" + std::to_string(level) + "\r\n\r\n";
    samples.push_back(deep + "--l39\r\nContent-Type: text/plain\r\n\r\nDeep inside\r\n--l39--\r\n");
    return samples;
}

// Sequences the mutator inserts whole, so that mutations land on the tokens the readers branch on:
// encoded-word marks, boundaries of the samples, dot lines, uuencode and BinHex starts, the Base64
// of a byte order mark, and address punctuation.
const std::vector<std::string> kTelling = {
    "=?", "?=", "?B?", "?Q?", ":;", "\xC3\x98", "\r\n\r\n", "--outer\r\n", "--inner--\r\n", "BEGIN:VCALENDAR", "method=REQUEST", "smime-type=", ".p7m", "multipart/signed", "=\r\n", "=F", "\r\n--b0", "\r\n--b0--\r\n", "\r\n.\r\n", "begin 644 ", "\r\nend\r\n",
    ":", "\r\n ", "@", "<", ">", "\"", "%40", "+40", "[", "Content-", "77u/", "\x90", "(This file must be converted with BinHex 4.0)",
};

// Runs every reader over one text and reports through the tally; it returns nothing, and calls
// whose results go unchecked are there for the sanitizers.
void RunReaders(const std::string& text, native::Tally& tally)
{
    // The header pass.
    {
        // The body reader below is given this same input after the header pass, and both body runs
        // of the loop share it.
        MailInput input(text);
        HeaderSlots slots;
        slots.Clear();
        size_t interpreted = 0;
        uint32_t smime = 0;
        // The callback gets each header line the pass interprets. A Content-Type line has its
        // value, after the 13 characters of "Content-Type:", handed to the S/MIME flag reader.
        const HeaderPass pass = ReadMessageHeader(input, slots, [&](const char* line) {
            interpreted += strlen(line) > 0;
            if (strncmp(line, "Content-Type:", 13) == 0) smime = SmimePartFlags(line + 13);
        });
        // Any bit of the S/MIME flags outside the mask 0x70000 fails the check.
        tally.Check((smime & ~uint32_t(0x70000)) == 0, "S/MIME flags only");
        bool terminated = true;
        // Each slot must hold a zero byte within its kSlotSize bytes, so that reading it as a C
        // string stays inside the slot.
        for (int i = 0; i < kSlotCount; ++i) terminated = terminated && memchr(slots.slot[i], 0, kSlotSize) != nullptr;
        tally.Check(terminated, "slots terminated");
        // The body must start within the text, and the end of the header's last line must not lie
        // after the body's start.
        tally.Check(pass.bodyStart <= text.size() && pass.endOfLastLine <= pass.bodyStart, "header positions");
        // Both results are ignored: the priority reader and the date parser run here only over
        // what the header pass stored.
        MessagePriority(slots);
        ParseSmtpDate(slots.Get(kSlotDate));
        // The body reader behind it, into an entry in memory, as SMTP data and as a file.
        for (bool noDotEnd : {false, true}) {
            testsupport::MemoryEntry entry(noDotEnd);
            // An entry that takes few attachments, as the entry's file set takes 256.
            entry.maxFiles = 8;
            BodyOptions options;
            // The false round reads the body as SMTP data ended by a "." line, with oemMode on.
            // The true round reads it as a message file, with no dot end and oemMode off.
            options.noDotEnd = noDotEnd;
            options.oemMode = !noDotEnd;
            const BodyResult result = ReadMessageBody(input, slots, pass, options, entry);
            // The count the body reader returns must match the records it stored, and the input
            // must not stand past the text's end.
            tally.Check(result.attachments == int(entry.records.size()) && input.Tell() <= text.size(),
                        "attachments recorded as counted");
            bool files = true;
            // Files are keyed by the attachment's number, starting at 1, so each record from 1 to
            // the count needs its file.
            for (int number = 1; number <= result.attachments; ++number) files = files && entry.files.count(number);
            tally.Check(files, "a file for every record");
            bool names = true;
            for (const AttachmentInfo& info : entry.records)
                names = names && info.longName.size() <= 118 && info.shortName.size() <= 12;
            tally.Check(names, "attachment names within their fields");
            tally.Check(result.attachments <= entry.maxFiles, "no more attachments than the entry takes");
        }
    }
    // Every decoder from every line start.
    for (size_t start = 0; start <= text.size(); start = text.find('\n', start) == std::string::npos ? text.size() + 1 : text.find('\n', start) + 1) {
        // Every decoding method 0 to 4 runs from every line start. Even methods set noDotEnd, and
        // method 1 also drops a byte order mark. The start loop also runs once at text.size() when
        // the text ends with '\n': for "a\nb\n" it tries 0, 2 and 4, then stops at 5.
        for (int method = 0; method <= 4; ++method) {
            MailInput input(text);
            input.Seek(start);
            PartBounds bounds;
            // "b0" is the boundary most samples use, so the decoders meet their own delimiter
            // lines.
            bounds.boundary = "b0";
            bounds.noDotEnd = method % 2 == 0;
            DecodeOptions options;
            options.dropByteOrderMark = method == 1;
            StringSink sink;
            DecodePart(input, bounds, DecodeMethod(method), sink, options);
            // Whatever the decoder consumes, its position must stay between its start and the end
            // of the text.
            tally.Check(input.Tell() >= start && input.Tell() <= text.size(), "decoder position");
        }
    }
    // Texts of header values.
    const std::string line = text.substr(0, text.find('\n'));
    // The first line still holds its CR, if it has one, when it reaches the date parser.
    ParseSmtpDate(line.c_str());
    for (int size : {1, 2, 8, 64, 256}) {
        // The buffer has one byte beyond the capacity, filled with 0xA5 as a guard. At most size -
        // 1 bytes of the line are copied and then terminated: for size 1 only the terminator at
        // index 0 is written, and the guard sits at index 1.
        std::vector<char> buffer(size_t(size) + 1, '\xA5');
        const size_t n = line.size() < size_t(size - 1) ? line.size() : size_t(size - 1);
        memcpy(buffer.data(), line.data(), n);
        buffer[n] = 0;
        // Only size 1 passes false as the second argument; the even sizes pass true. The check
        // needs a length below the capacity, a zero at that length, and an untouched guard byte.
        const int length = DecodeEncodedWords(buffer.data(), size % 2 == 0, size);
        tally.Check(length >= 0 && length < size && buffer[size_t(length)] == 0 && buffer[size_t(size)] == '\xA5',
                    "word decoder within %d bytes", size);
    }
    // The calendar reader and the notification reader over the whole text.
    CalendarFields calendar;
    // Static, so the clock and its zone are built once for all calls.
    static const ZoneCalendarClock clock(CentralEuropeanZone());
    ReadCalendar(text, clock, calendar);
    // The calendar subject may hold at most 95 bytes and the location at most 50.
    tally.Check(calendar.subject.size() <= 95 && calendar.location.size() <= 50, "calendar texts within their fields");
    CalendarDescription(text);
    {
        // A fresh input, whose header is read without a callback. The receipt check and the
        // notification reader then continue from where the header pass stopped.
        MailInput input(text);
        HeaderSlots slots;
        slots.Clear();
        ReadMessageHeader(input, slots, nullptr);
        Disposition disposition = CheckDeliveryReceipt(input, slots);
        ReadDispositionNotification(input, 0, disposition);
        // The disposition index must lie within the disposition word table, and the message ID may
        // hold at most 254 bytes.
        tally.Check(disposition.index >= 0 && disposition.index < kDispositionWordCount &&
                        disposition.messageId.size() <= 254,
                    "disposition within its table");
        EntrySubject(slots, disposition);
    }
    {
        MailInput input(text);
        std::vector<std::string> list;
        ScanRecipientHeaders(input, list);
        std::string name;
        FirstRecipientName(input, name);
        // Both recipient scans must leave the input back at its start, since the address readers
        // below use the same input.
        tally.Check(input.Tell() == 0 && name.size() <= 150, "recipient scans start over");
        for (bool cc : {false, true}) {
            std::vector<std::string> addresses;
            const std::vector<std::string> values = AddressHeaderValues(input, cc, &addresses);
            // Each value needs a matching address, must hold at least 2 bytes, and must have its
            // first CR or LF as its second last byte. "To: a@b\r\n" passes, but a value that keeps
            // a folded line break inside fails.
            bool lines = values.size() == addresses.size();
            for (const std::string& value : values)
                lines = lines && value.size() >= 2 && value.find_first_of("\r\n") == value.size() - 2;
            tally.Check(lines, "one address value a line");
        }
        // The first scanned recipient is looked up in the Cc header, or an empty string when the
        // scan found none.
        IsInCcHeader(input, list.empty() ? std::string() : list.front());
        ReadNewsgroups(input, list);
        // Every mailbox parsed from the first line must have an address or a name.
        for (const HeaderAddress& one : ParseAddressList(line)) tally.Check(!one.address.empty() || !one.name.empty(), "no empty mailbox");
    }
    // The extracted address may hold at most 254 bytes. The calls after it run only for the
    // sanitizers, the Base64 decoder into a 64-byte buffer that it is told the size of.
    const std::string address = ExtractAddress(line.c_str(), true);
    tally.Check(address.size() <= 254, "address within its buffer");
    std::vector<std::string> list;
    AddAddresses(line.c_str(), list, true, true);
    unsigned char out[64];
    Base64DecodeText(out, line.c_str(), sizeof out);
}

} // namespace

// Adds the ".eml" files of a folder to the samples and returns quietly when the folder cannot be
// opened.
void AddMessageFiles(const char* folder, std::vector<std::string>& samples)
{
    DIR* dir = opendir(folder);
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // A name longer than four bytes is needed, so a file named just ".eml" is skipped.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) names.push_back(name);
    }
    closedir(dir);
    // Sorted because readdir gives no set order, and the order of the samples decides which sample
    // each round mutates.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FILE* f = fopen((std::string(folder) + "/" + name).c_str(), "rb");
        if (!f) continue;
        std::string bytes;
        char block[4096];
        // Reads in 4 KiB blocks and stops once more than 32768 bytes are in. A 40000-byte file
        // stops at 36864 bytes and is dropped below, while a file of exactly 32768 bytes reads to
        // its end and is kept.
        for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0 && bytes.size() <= 32768;) bytes.append(block, n);
        fclose(f);
        if (bytes.size() <= 32768) samples.push_back(bytes);
    }
}

// Defaults to 20000 rounds and seed 22. A third argument names a folder of messages to add to the
// samples.
int main(int argc, char** argv)
{
    const long rounds = argc > 1 ? atol(argv[1]) : 20000;
    native::Rng rng(argc > 2 ? strtoull(argv[2], nullptr, 10) : 22);
    native::Tally tally;
    std::vector<std::string> samples = Samples();
    if (argc > 3) AddMessageFiles(argv[3], samples);
    // Each sample runs once unchanged before any mutation.
    for (const std::string& sample : samples) RunReaders(sample, tally);
    for (long round = 0; round < rounds; ++round) {
        // Rounds take the samples in turn by round number, and each mutation draws from the one
        // generator, so the same seed and samples give the same rounds again.
        const std::string mutated = native::Mutate(samples[size_t(round) % samples.size()], rng, kTelling);
        RunReaders(mutated, tally);
    }
    // The tally's result is the program's exit status.
    return tally.Finish("mailimport");
}
