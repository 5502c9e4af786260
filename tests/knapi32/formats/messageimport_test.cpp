// The import driver on real entry files: what the record, the text file and the properties hold,
// and what a failed import leaves behind (nothing).
#include "formats/mailimport/messageexports.h"
#include "formats/mailimport/messageimport.h"
#include "packedtime.h"
#include "propfile.h"
#include "sendrec.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Every case runs on an entry named by the caller and on one named as the server and this library
// name an archive's entries, whose files the import opens by their exact host names.
class MessageImport : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        name_ = GetParam();
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // Each process gets its own folder under the temp directory, named by its process id, so
        // runs side by side do not share entry files; the result of CreateDirectoryA is not
        // checked.
        folder_ = std::string(temp) + "mailimport_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(folder_.c_str(), nullptr);
    }
    void TearDown() override
    {
        // Deletes the folder's files and then the folder. Tests that loop over rows call TearDown
        // and SetUp themselves so that each row begins with an empty folder.
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA((folder_ + "*").c_str(), &data);
        if (h != INVALID_HANDLE_VALUE) {
            do DeleteFileA((folder_ + data.cFileName).c_str());
            while (FindNextFileA(h, &data));
            FindClose(h);
        }
        RemoveDirectoryA(folder_.c_str());
    }
    std::string Message(const std::string& text)
    {
        // Every call writes the same in.eml, so a second message replaces the first.
        const std::string path = folder_ + "in.eml";
        WriteAll(path, text);
        return path;
    }
    std::vector<SendRec> Records()
    {
        const std::string bytes = ReadAll(File(".dat"));
        // The record file is read as an array of SendRec; the division drops a trailing partial
        // record.
        std::vector<SendRec> records(bytes.size() / sizeof(SendRec));
        if (!records.empty()) memcpy(records.data(), bytes.data(), records.size() * sizeof(SendRec));
        return records;
    }
    std::string Property(uint32_t id)
    {
        // Reads the property from the entry's .0tx file into a zeroed 8 KB buffer. A result of 0
        // or less becomes an empty string, so a missing property and an empty one look alike.
        char buffer[8192] = {};
        const int n = KNGetProperty(File(".0tx").c_str(), id, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer) : std::string();
    }
    int32_t Number(uint32_t id)
    {
        int32_t value = 0;
        // -999 marks a property that could not be read, kept apart from a stored 0 such as an
        // attachment count of none.
        return KNGetProperty(File(".0tx").c_str(), id, &value, 4, 0) > 0 ? value : -999;
    }
    // The text file is the .001 file beside the others that share name_.
    std::string Entry() { return File(".001"); }
    // The entry's file with the extension.
    std::string File(const char* extension) { return folder_ + name_ + extension; }
    std::string folder_;
    std::string name_;
};

TEST_P(MessageImport, FilesOneEntryWithItsRecord)
{
    const std::string in = Message(
        "X-RCPT: <first@example.com>\r\nX-RCPT: <second@example.com>\r\nX-RCPT: <third@example.com>\r\n"
        "From: \"Anna M\xFCller\" <anna@example.com>\r\nTo: \"Doe, John\" <john@example.com>, bob@example.com\r\n"
        "Cc: Carl <carl@example.com>\r\nSubject: =?utf-8?B?R3LDvMOfZQ==?=\r\nDate: Mon, 14 Dec 2026 10:00:00 +0100\r\n"
        "Message-ID: <abc@example.com>\r\nX-Priority: 1\r\nX-POP3MAILBOX: secret\r\n\r\nHello\r\n.\r\n");
    // Three X-RCPT lines give one entry and one record, addressed to the first envelope recipient.
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), 0, nullptr));
    const std::vector<SendRec> records = Records();
    ASSERT_EQ(records.size(), 1u) << "three envelope recipients, one entry";
    SendRec r = records[0];
    EXPECT_EQ(r.Status, 9);
    EXPECT_STREQ(GetSendRecString(&r, kSRTo), "first@example.com");
    EXPECT_STREQ(GetSendRecString(&r, kSRRoutingID), "first@example.com");
    EXPECT_STREQ(GetSendRecString(&r, kSRFrom), "anna@example.com");
    EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "Gr\x81\xE1" "e");
    EXPECT_EQ(std::string(GetSendRecString(&r, kSRFileName)), folder_ + name_);
    EXPECT_EQ(r.FlagsEx & 0x1000, 0x1000u);
    EXPECT_EQ((r.Options >> 12) & 7, 2);
    EXPECT_EQ((r.Options >> 2) & 3, 2) << "X-Priority 1 is high";
    // The header's 10:00 at +0100 is 09:00 UTC, hence the nine hours. Record times are local
    // seconds, so the offset between GetLocalSeconds and time() is added.
    const int32_t utc = 1797206400 + 9 * 3600;
    const int32_t localOffset = GetLocalSeconds() - int32_t(time(nullptr));
    EXPECT_EQ(int32_t(r.StatusTime), utc + localOffset);
    EXPECT_EQ(Number(33), utc + localOffset);
    EXPECT_EQ(ReadAll(Entry()), "Hello\r\n");
    EXPECT_EQ(Property(15), "abc@example.com");
    // Each To address goes on its own CRLF-ended line with its display name in quotes, and Carl's
    // unquoted Cc name gains quotes as well.
    EXPECT_EQ(Property(25), "\"Doe, John\" <john@example.com>\r\nbob@example.com\r\n");
    EXPECT_EQ(Property(26), "\"Carl\" <carl@example.com>\r\n");
    const std::string header = Property(17);
    EXPECT_EQ(header.find("X-RCPT"), 0u) << "only the first line's X-RCPT goes";
    EXPECT_EQ(header.find("X-POP3MAILBOX"), std::string::npos);
    EXPECT_NE(header.find("Subject: =?utf-8?B?R3LDvMOfZQ==?="), std::string::npos);
    // Property 23 holds the attachment count, 0 for this message without attachments.
    EXPECT_EQ(Number(23), 0);
}

TEST_P(MessageImport, WithoutRecipientsTheReceiverIsUnknown)
{
    const std::string in = Message("From: a@example.com\r\nSubject: x\r\nDate: not a date\r\n\r\nbody\r\n");
    // before is taken ahead of the import so that a time set during the import must be at least
    // it; kImportNoDotEnd is given because this message has no final dot line.
    const int32_t before = GetLocalSeconds();
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    SendRec r = Records().at(0);
    EXPECT_STREQ(GetSendRecString(&r, kSRTo), "");
    EXPECT_STREQ(GetSendRecString(&r, kSRRoutingID), "");
    EXPECT_GE(int32_t(r.StatusTime), before) << "an unreadable date gives the time of the import";
    // An unreadable Date header leaves property 33 unwritten, where the first test stored the
    // message's time there.
    EXPECT_EQ(Number(33), -999);
}

TEST_P(MessageImport, JobStatusMailsStayOemText)
{
    const std::string in = Message(
        "To: x@example.com\r\nX-Porlix-MessageType: JobStatus\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
        "\r\ngr\xFCn\r\n");
    // The JobStatus type keeps the text in the OEM code page and leaves bit 0x1000 clear, which
    // the first test's import set.
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    SendRec r = Records().at(0);
    EXPECT_EQ(r.FlagsEx & 0x1000, 0u);
    EXPECT_EQ(ReadAll(Entry()), "gr\x81n\r\n");
}

TEST_P(MessageImport, AnswersAboutSentMessagesAreMarked)
{
    const std::string report = Message(
        "To: x@example.com\r\nSubject: Gelesen\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=disposition-notification; boundary=r\r\n\r\n"
        "--r\r\nContent-Type: text/plain\r\n\r\nShown.\r\n--r\r\nContent-Type: message/disposition-notification\r\n\r\n"
        "Original-Message-ID: <KOVX1@example.org>\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n"
        "\r\n--r--\r\n");
    ASSERT_TRUE(ImportInternetMessage(report.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    SendRec r = Records().at(0);
    EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "Disposition Notification (DISPLAYED)");

    // Deleting the record file makes the next read hold the second import's record alone.
    DeleteFileA((File(".dat")).c_str());
    const std::string status = Message("To: x@example.com\r\nSubject: IHS-Auftrag\r\nX-Porlix-MessageType: JobStatus\r\n"
                                       "X-Porlix-JobStatus: Done\r\n\r\nfertig\r\n");
    ASSERT_TRUE(ImportInternetMessage(status.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    r = Records().at(0);
    // The expected subject is only what follows the hyphen of "IHS-Auftrag".
    EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "Auftrag");
    EXPECT_EQ(r.ErrorNo, 3);
    // Bit 0x20000000 must be set and bit 0x00080000 clear.
    EXPECT_EQ(r.Flags & 0x20080000u, 0x20000000u);
}

TEST_P(MessageImport, AnInvitationKeepsItsCalendarText)
{
    const std::string in = Message(
        "To: x@example.com\r\nSubject: Einladung\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain\r\n\r\nInvited.\r\n"
        "--a\r\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n"
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n--a--\r\n");
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    // The body is "Invited." without its CRLF, because the line end before a boundary line belongs
    // to the boundary.
    EXPECT_EQ(ReadAll(Entry()), "Invited.");
    EXPECT_EQ(Property(41), "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR");
    EXPECT_EQ(ReadAll(File(".$00")), "") << "the calendar part is no attachment";
}

TEST_P(MessageImport, AnInvitationGivesAnAppointmentRecord)
{
    const std::string in = Message(
        "To: x@example.com\r\nSubject: Einladung\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\n"
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:0000000A 0000000B\r\nDTSTART;VALUE=DATE:20261214\r\n"
        "DTEND;VALUE=DATE:20261215\r\nLOCATION:Raum 1\r\nDESCRIPTION:Bitte\\nkommen\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    // The DESCRIPTION's escaped \n becomes a CRLF in the body.
    EXPECT_EQ(ReadAll(Entry()), "Bitte\r\nkommen") << "the description is the body";
    SendRec r = Records().at(0);
    EXPECT_EQ(r.Flags & 0x10000400u, 0x10000400u) << "a calendar mail of a whole day";
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r)[47] & 3, 1) << "a request";
    // The UID's first hex field, 0000000A, gives 10.
    EXPECT_EQ(r.TrackingRecNo, 10u);
    EXPECT_STREQ(GetSendRecString(&r, kSRLocation), "Raum 1");
    EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "Einladung");
    // A whole-day event from one DATE to the next is stored with 86400 - 60 = 86340 seconds
    // between start and stop.
    EXPECT_EQ(r.StopTime - r.SendTime, 86400u - 60);
}

TEST_P(MessageImport, CopyWithoutRecordFile)
{
    const std::string in = Message("To: x@example.com\r\nSubject: copy\r\n\r\nbody\r\n");
    SendRec r;
    // Filling the record with 0xEE first means every string read back must have been written by
    // the import.
    memset(&r, 0xEE, sizeof r);
    // kImportCopyRecord gives the record to the caller, and kImportNoRecordFile keeps the .dat
    // file from being made.
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportCopyRecord | kImportNoRecordFile, &r));
    EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "copy");
    EXPECT_EQ(GetFileAttributesA((File(".dat")).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_P(MessageImport, AFailedImportIsReportedAndLeavesNothing)
{
    struct Row {
        const char* label;
        std::string input;
        std::string target;
    } rows[] = {
        {"message missing", folder_ + "missing.eml", Entry()},
        {"text file cannot be made", Message("To: x@example.com\r\n\r\nbody\r\n"), folder_ + "no\\such\\folder\\" + name_ + ".001"},
    };
    // Each row must fail through both entry points, false from ImportInternetMessage and 0 from
    // KNConvertRxMessage, and neither may leave a record.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_FALSE(ImportInternetMessage(row.input.c_str(), row.target.c_str(), 0, nullptr));
        EXPECT_EQ(KNConvertRxMessage(row.input.c_str(), row.target.c_str(), 0, nullptr), 0);
        EXPECT_TRUE(Records().empty());
    }
    // The import that failed on a missing folder must not change the message file.
    EXPECT_EQ(ReadAll(folder_ + "in.eml"), "To: x@example.com\r\n\r\nbody\r\n") << "the message stays as it was";
    // A message file that does not exist gives a null item.
    EXPECT_EQ(KNMailItemFromEml((folder_ + "missing.eml").c_str(), nullptr), nullptr);
}

TEST_P(MessageImport, AttachmentsGetFilesAndDirectoryRecords)
{
    const std::string in = Message(
        "To: x@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"one.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw\r\n"
        "--b\r\nContent-Type: image/png\r\nContent-ID: <p1>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n--b--\r\n");
    // KNConvertRxMessage reports success as 1.
    ASSERT_EQ(KNConvertRxMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr), 1);
    SendRec r = Records().at(0);
    // Options bit 0x100 is set when the entry has attachments.
    EXPECT_EQ(r.Options & 0x100, 0x100);
    EXPECT_EQ(Number(23), 2);
    EXPECT_EQ(ReadAll(File(".$01")), std::string("\0\1\2\3", 4)) << "Base64 without padding at the end";
    EXPECT_EQ(ReadAll(File(".$02")), "\x89PNG");
    const std::string directory = ReadAll(File(".$00"));
    // Each directory record takes 208 bytes, with the file name at offset 85 and a 4-byte size at
    // offset 77, read with memcpy because 77 is not aligned.
    ASSERT_EQ(directory.size(), 2u * 208);
    EXPECT_STREQ(directory.c_str() + 85, "one.bin");
    // An attachment without a name gets one from its number and type: the second attachment, an
    // image/png, becomes ATT00002.png.
    EXPECT_STREQ(directory.c_str() + 208 + 85, "ATT00002.png");
    uint32_t size = 0;
    memcpy(&size, directory.data() + 208 + 77, 4);
    EXPECT_EQ(size, 4u);
    // The third byte of the second record must be exactly 0x08 | 0x02, with no other bits.
    EXPECT_EQ(uint8_t(directory[208 + 2]), 0x08 | 0x02);
}

// The entry's data files run from ".$01" to ".$100": the 256th attachment is the last one kept, and
// one more must not land on the directory ".$00" or on an earlier file.
TEST_P(MessageImport, AttachmentsUpToTheEntrysLimitAndNoFurther)
{
    // For 256, 257 and 300 attachments the entry keeps exactly 256.
    for (int count : {256, 257, 300}) {
        SCOPED_TRACE(count);
        TearDown();
        SetUp();
        std::string message = "To: x@example.com\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                              "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n";
        // File i is named fi.bin and holds "data i"; the CRLF before the next boundary is not part
        // of it.
        for (int i = 1; i <= count; ++i)
            message += "--b\r\nContent-Type: application/octet-stream; name=\"f" + std::to_string(i) +
                       ".bin\"\r\n\r\ndata " + std::to_string(i) + "\r\n";
        message += "--b--\r\n";
        ASSERT_EQ(KNConvertRxMessage(Message(message).c_str(), Entry().c_str(), kImportNoDotEnd, nullptr), 1);
        EXPECT_EQ(Number(23), 256);
        const std::string directory = ReadAll(File(".$00"));
        ASSERT_EQ(directory.size(), 256u * 208);
        for (int i : {1, 16, 255, 256}) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::string(directory.c_str() + (i - 1) * 208 + 85), "f" + std::to_string(i) + ".bin");
            char extension[8];
            // %02X pads to two hex digits but grows beyond them, so 1, 16, 255 and 256 give .$01,
            // .$10, .$FF and .$100.
            snprintf(extension, sizeof extension, ".$%02X", i);
            EXPECT_EQ(ReadAll(File(extension)), "data " + std::to_string(i));
        }
        // .$101 would be the 257th file and must not exist.
        EXPECT_EQ(GetFileAttributesA(File(".$101").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(ReadAll(Entry()), "text");
    }
}

// The sender's address is kept whole and its display name, cut to the record's room, whole in the
// entry's sender name; both in the OEM code page the item reads them back with.
TEST_P(MessageImport, TheSenderIsKeptWhole)
{
    // The address is 120 letters and a 12-character domain part, 132 characters, and must come
    // back whole.
    const std::string address = std::string(120, 'a') + "@example.com";
    const std::string in = Message("From: =?utf-8?Q?=C3=98ystein_=C3=86r=C3=B8_und_ein_sehr_langer_Name_dahinter?= <" +
                                   address + ">\r\nTo: x@example.com\r\nSubject: \xC3\x98\r\n\r\nbody\r\n");
    ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
    SendRec r = Records().at(0);
    EXPECT_EQ(std::string(GetSendRecString(&r, kSRFrom)), address);
    // Code page 850 holds the letters where the item looks for them (the tests' locale).
    const std::string name = "\x9Dystein \x92r\x9B und ein sehr langer Name dahinter";
    EXPECT_EQ(Property(28), name);
    // String 55 of the record holds only the first 35 characters of the same name.
    EXPECT_EQ(std::string(GetSendRecString(&r, 55)), name.substr(0, 35));
    EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "\x9D") << "raw UTF-8 in the header";
}

} // namespace

namespace {

// Signed and enveloped messages keep their Internet text (property 18) for the S/MIME reader, which
// needs the body as it was sent; an enveloped or opaque-signed body is read there and not here.
TEST_P(MessageImport, SignedAndEnvelopedMessagesKeepTheirInternetText)
{
    // X-POP3MAILBOX is in every message so that each row checks it stays out of properties 17 and
    // 18.
    const std::string header = "To: x@example.com\r\nX-POP3MAILBOX: secret\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    const std::string signedBody =
        "--s\r\nContent-Type: text/plain\r\n\r\nSigned text\r\n..dotted\r\n"
        "--s\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAECAw==\r\n--s--\r\n";
    struct Row {
        const char* label;
        std::string contentType;
        std::string body;
        uint32_t flags;
        uint32_t flagsEx;       // bits 0x600 of the record
        bool keepsText;         // property 18
        const char* text;       // the text file, or none when the body is not read
        int attachments;
    } rows[] = {
        {"multipart/signed", "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=s",
         signedBody, kImportNoDotEnd, 0x200, true, "Signed text\r\n..dotted", 1},
        {"multipart/signed as SMTP data", "multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=s",
         signedBody + ".\r\n", 0, 0x200, true, "Signed text\r\n.dotted", 1},
        {"enveloped", "application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m",
         "MIAGCSqGSIb3DQEHA6CAMIACAQAx\r\n", kImportNoDotEnd, 0x400, true, nullptr, 0},
        {"enveloped by its file name", "application/x-pkcs7-mime; name=\"smime.p7m\"", "MIAGCSqG\r\n",
         kImportNoDotEnd, 0x400, true, nullptr, 0},
        {"opaque-signed", "application/pkcs7-mime; smime-type=signed-data; name=smime.p7m", "MIAGCSqG\r\n",
         kImportNoDotEnd, 0x200, true, nullptr, 0},
        {"certificates only", "application/pkcs7-mime; smime-type=certs-only; name=smime.p7c", "MIAGCSqG\r\n",
         kImportNoDotEnd, 0, false, "", 1},
        {"plain text", "text/plain", "just text\r\n", kImportNoDotEnd, 0, false, "just text\r\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TearDown();
        SetUp();
        // Each message is the shared header, the row's Content-Type and the row's body.
        const std::string message = header + "Content-Type: " + row.contentType + "\r\n\r\n" + row.body;
        ASSERT_TRUE(ImportInternetMessage(Message(message).c_str(), Entry().c_str(), row.flags, nullptr));
        SendRec r = Records().at(0);
        EXPECT_EQ(r.FlagsEx & 0x600, row.flagsEx);
        EXPECT_EQ(Property(17).find("X-POP3MAILBOX"), std::string::npos);
        const std::string stored = Property(18);
        if (row.keepsText) {
            // The server's private lines stay out; SMTP data loses its doubled dots and its end line.
            std::string expected = "To: x@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: " +
                                   row.contentType + "\r\n\r\n" + row.body;
            // Without kImportNoDotEnd the message is read as SMTP data, so "\r\n..dotted" (10
            // characters) loses one dot and the final ".\r\n" (3 characters) is cut from the
            // expected text.
            if (!(row.flags & kImportNoDotEnd)) {
                expected.replace(expected.find("\r\n..dotted"), 10, "\r\n.dotted");
                expected.erase(expected.size() - 3);
            }
            EXPECT_EQ(stored, expected);
        } else {
            EXPECT_EQ(stored, "");
        }
        if (row.text) EXPECT_EQ(ReadAll(Entry()), row.text);
        else EXPECT_EQ(ReadAll(Entry()), "") << "the body is the S/MIME reader's";
        EXPECT_EQ(Number(23), row.attachments);
        // Each attachment adds one 208-byte record to .$00.
        EXPECT_EQ(ReadAll(File(".$00")).size(), size_t(row.attachments) * 208);
    }
}

// An invitation whose calendar came as an attachment: the calendar becomes the entry's appointment
// and leaves the attachment list, and the later files move up one number.
TEST_P(MessageImport, ACalendarAttachmentBecomesTheAppointment)
{
    const std::string calendar =
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:0000000A 0000000B\r\nDTSTART;VALUE=DATE:20261214\r\n"
        "DTEND;VALUE=DATE:20261215\r\nLOCATION:Raum 2\r\nDESCRIPTION:nicht der Text\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The line end before a boundary line belongs to the boundary.
    const std::string calendarFile = calendar.substr(0, calendar.size() - 2);
    struct Row {
        const char* label;
        std::string calendarType;
        bool appointment;
    } rows[] = {
        {"an invitation", "text/calendar; method=REQUEST; name=\"invite.ics\"", true},
        {"a cancellation, quoted", "text/calendar; charset=utf-8; method=\"CANCEL\"; name=invite.ics", true},
        {"a published calendar", "text/calendar; method=PUBLISH; name=invite.ics", false},
        {"a calendar without method", "text/calendar; name=invite.ics", false},
    };
    // For REQUEST and a quoted CANCEL the calendar leaves the attachments; for PUBLISH or no
    // method it stays the second of three.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TearDown();
        SetUp();
        const std::string in = Message(
            "To: x@example.com\r\nSubject: Treffen\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
            "--b\r\nContent-Type: application/octet-stream; name=\"one.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
            "--b\r\nContent-Type: " + row.calendarType + "\r\nContent-Disposition: attachment; filename=invite.ics\r\n\r\n" +
            calendar + "--b\r\nContent-Type: application/octet-stream; name=\"three.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nAwQF\r\n--b--\r\n");
        ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
        EXPECT_EQ(ReadAll(Entry()), "Hello") << "the text body stays";
        SendRec r = Records().at(0);
        const std::string directory = ReadAll(File(".$00"));
        // The first attachment keeps .$01 in every row.
        EXPECT_EQ(ReadAll(File(".$01")), std::string("\0\1\2", 3));
        if (row.appointment) {
            EXPECT_EQ(Property(41), calendarFile);
            EXPECT_EQ(r.Flags & 0x10000400u, 0x10000400u);
            EXPECT_STREQ(GetSendRecString(&r, kSRLocation), "Raum 2");
            EXPECT_EQ(r.TrackingRecNo, 10u);
            ASSERT_EQ(directory.size(), 2u * 208);
            EXPECT_STREQ(directory.c_str() + 85, "one.bin");
            EXPECT_STREQ(directory.c_str() + 208 + 85, "three.bin");
            EXPECT_EQ(ReadAll(File(".$02")), "\3\4\5") << "the third file takes the second number";
            EXPECT_EQ(GetFileAttributesA((File(".$03")).c_str()), INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(Number(23), 2);
        } else {
            EXPECT_EQ(Property(41), "");
            EXPECT_EQ(r.Flags & 0x10000000u, 0u);
            ASSERT_EQ(directory.size(), 3u * 208);
            EXPECT_STREQ(directory.c_str() + 208 + 85, "invite.ics");
            // A calendar kept as an attachment holds its text without the last CRLF, as
            // calendarFile does.
            EXPECT_EQ(ReadAll(File(".$02")), calendarFile);
            EXPECT_EQ(Number(23), 3);
        }
    }
}

// An existing entry gets the header of its message again, without its body: the header properties
// are replaced, its text and attachments stand, and the record names the receiver of the message,
// or with References and Newsgroups the first newsgroup.
TEST_P(MessageImport, UpdatingAnEntryKeepsItsBodyAndAttachments)
{
    const std::string original = std::string(
        "To: old@example.com\r\nCc: Carl <carl@example.com>\r\nSubject: first\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nOld text\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"one.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAEC\r\n--b--\r\n");
    // The second message changes To, Cc and Subject and adds Newsgroups and References; its body
    // must not reach the entry.
    const std::string header =
        "To: new@example.com, other@example.com\r\nCc: carl@example.com\r\nSubject: second\r\n"
        "Newsgroups: comp.mail.misc, de.comm.mail\r\nReferences: <a@x> <b@x>\r\n\r\nNew text, not read\r\n";
    struct Row {
        const char* label;
        uint32_t flags;
        const char* receiver;
        const char* references;
    } rows[] = {
        {"update", kImportUpdateEntry, "new@example.com", ""},
        {"update from the newsgroups", kImportUpdateEntry | kImportReferences, "comp.mail.misc", "<a@x> <b@x>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TearDown();
        SetUp();
        // The first import makes the entry without a record file, so the update's record is the
        // only one in .dat afterwards.
        ASSERT_TRUE(ImportInternetMessage(Message(original).c_str(), Entry().c_str(), kImportNoDotEnd | kImportNoRecordFile,
                                          nullptr));
        // Replaces in.eml with the header message; the path stays the same, so the returned value
        // is not needed.
        Message(header);
        SendRec r;
        memset(&r, 0, sizeof r);
        // kImportCopyRecord also copies the record into r, which was zeroed so that stale bytes
        // cannot match.
        ASSERT_TRUE(ImportInternetMessage((folder_ + "in.eml").c_str(), Entry().c_str(),
                                          row.flags | kImportNoDotEnd | kImportCopyRecord, &r));
        EXPECT_EQ(ReadAll(Entry()), "Old text");
        EXPECT_EQ(ReadAll(File(".$01")), std::string("\0\1\2", 3));
        EXPECT_EQ(ReadAll(File(".$00")).size(), 208u);
        EXPECT_EQ(Number(23), 1) << "the entry's attachment count stands";
        EXPECT_EQ(r.Options & 0x100, 0x100);
        // Property 17 is the new header up to and including the CRLF that ends its last field,
        // without the blank line.
        EXPECT_EQ(Property(17), header.substr(0, header.find("\r\n\r\n") + 2));
        EXPECT_EQ(Property(25), "new@example.com\r\nother@example.com\r\n") << "replaced, not repeated";
        EXPECT_EQ(Property(26), "carl@example.com\r\n");
        // With kImportReferences the References value is stored; without it property 42 stays
        // empty.
        EXPECT_EQ(Property(42), row.references);
        // The receiver is the first To address, or with kImportReferences and a Newsgroups field
        // the first newsgroup.
        EXPECT_STREQ(GetSendRecString(&r, kSRTo), row.receiver);
        EXPECT_STREQ(GetSendRecString(&r, kSRSubject), "second");
        EXPECT_EQ(r.Flags & 0x200000, 0u) << "an update is never filed as Cc";
        EXPECT_EQ(Records().size(), 1u);
    }
}

TEST_P(MessageImport, ReferencesAreKeptWhenAsked)
{
    struct Row {
        const char* label;
        std::string header;
        uint32_t flags;
        const char* expected;
    } rows[] = {
        {"first References line", "References: <a@x>\r\n\t<b@x>\r\nReferences: <c@x>\r\n", kImportReferences, "<a@x>"},
        {"none", "In-Reply-To: <a@x>\r\n", kImportReferences, "-"},
        {"not asked", "References: <a@x>\r\n", 0, ""},
    };
    // Only the value on the first physical References line is kept, without its folded
    // continuation or a later References field; with the flag but no References field the property
    // holds "-".
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TearDown();
        SetUp();
        const std::string in = Message("To: x@example.com\r\n" + row.header + "Subject: s\r\n\r\nbody\r\n");
        ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), row.flags | kImportNoDotEnd, nullptr));
        EXPECT_EQ(Property(42), row.expected);
        SendRec r = Records().at(0);
        // References without kImportUpdateEntry leave the receiver at the To address in every row.
        EXPECT_STREQ(GetSendRecString(&r, kSRTo), "x@example.com");
    }
}

// The process-wide options, which nothing in the system sets, each switched on alone.
TEST_P(MessageImport, ImportOptions)
{
    struct Reset {
        // Reset's destructor sets the process-wide options back to none even when an ASSERT leaves
        // the test early, so later tests start with no options.
        ~Reset() { SetImportOptions(0, nullptr); }
    } reset;
    const std::string message = "To: Anna <anna@example.com>, bob@example.com\r\nCc: carl@example.com\r\n"
                                "Subject: s\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\ngr\xFCn\r\n";
    struct Row {
        const char* label;
        uint32_t options;
        const char* domain;
        std::string text;
        bool wholeText;
        bool utf8;
    } rows[] = {
        {"none", 0, nullptr, "gr\xC3\xBCn\r\n", false, true},
        {"whole text", kImportOptionWholeMessage, nullptr, "gr\xC3\xBCn\r\n", true, true},
        {"addresses in the text", kImportOptionAddressesInText, nullptr,
         "gr\xC3\xBCn\r\n\r\nTo: anna@example.com\r\n    bob@example.com\r\nCc: carl@example.com\r\n", false, true},
        {"OEM text", kImportOptionOemText, nullptr, "gr\x81n\r\n", false, false},
    };
    // By default the text is converted to UTF-8 and bit 0x1000 is set; kImportOptionOemText keeps
    // OEM text and leaves the bit clear.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TearDown();
        SetUp();
        SetImportOptions(row.options, row.domain);
        ASSERT_TRUE(ImportInternetMessage(Message(message).c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
        EXPECT_EQ(ReadAll(Entry()), row.text);
        // kImportOptionWholeMessage stores the whole message unchanged as property 18; otherwise
        // it is empty.
        EXPECT_EQ(Property(18), row.wholeText ? message : std::string());
        SendRec r = Records().at(0);
        EXPECT_EQ((r.FlagsEx & 0x1000) != 0, row.utf8);
        // None of these options sets the bits 0x600 that the signed and enveloped messages set.
        EXPECT_EQ(r.FlagsEx & 0x600, 0u);
    }

    // A message for nobody goes to the unknown user of the default domain; one with a recipient
    // keeps it.
    const struct {
        const char* recipients;
        const char* domain;
        const char* receiver;
    } receivers[] = {
        {"", "example.net", "unknown@example.net"},
        {"", "", ""},
        {"To: bob@example.com\r\n", "example.net", "bob@example.com"},
    };
    for (const auto& row : receivers) {
        SCOPED_TRACE(row.receiver);
        TearDown();
        SetUp();
        // Only the default domain changes here; with an empty domain a message for nobody keeps an
        // empty receiver.
        SetImportOptions(0, row.domain);
        const std::string in = Message(std::string(row.recipients) + "From: a@example.com\r\nSubject: x\r\n\r\nbody\r\n");
        ASSERT_TRUE(ImportInternetMessage(in.c_str(), Entry().c_str(), kImportNoDotEnd, nullptr));
        SendRec r = Records().at(0);
        EXPECT_STREQ(GetSendRecString(&r, kSRTo), row.receiver);
    }
}

} // namespace

// Each test runs twice, once with "entry" and once with the 8-digit hex name "0000002A".
INSTANTIATE_TEST_SUITE_P(EntryNames, MessageImport, ::testing::Values("entry", "0000002A"));
