// The header pass of the message import: dates, header lines and slots, priority, encoded words and
// addresses. Python's email package checks the same readers on generated messages
// (check_mailimport.py); these tables hold the cases that need a fixed answer.
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/smtpdate.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// 14 Dec 2026 00:00:00 UTC
const int32_t kDec14 = 1797206400;

TEST(SmtpDate, ReadsTheFormsOfMessageHeaders)
{
    struct Row {
        const char* label;
        const char* text;
        int32_t expected;
    } rows[] = {
        {"numeric zone east", "Mon, 14 Dec 2026 10:00:00 +0100", kDec14 + 9 * 3600},
        {"numeric zone with minutes", "14 Dec 2026 10:00:00 +0530", kDec14 + 10 * 3600 - 5 * 3600 - 30 * 60},
        {"hyphenated date, zone west", "Mon, 14-Dec-2026 10:00:00 -0500", kDec14 + 15 * 3600},
        {"two-digit year 26", "Mon, 14 Dec 26 10:00:00 +0000", kDec14 + 10 * 3600},
        {"two-digit year 99", "Tue, 14 Dec 99 00:00:00 GMT", 945129600},
        {"zone word upper-cased", "14 Dec 2026 10:00:00 est", kDec14 + 15 * 3600},
        {"British summer time is one hour east", "14 Dec 2026 10:00:00 BST", kDec14 + 9 * 3600},
        {"Central Africa time is two hours east", "14 Dec 2026 10:00:00 CAT", kDec14 + 8 * 3600},
        {"central European summer time", "14 Dec 2026 10:00:00 CEST", kDec14 + 8 * 3600},
        {"UT and UTC", "14 Dec 2026 10:00:00 UTC", kDec14 + 10 * 3600},
        {"unknown zone counts as UTC", "14 Dec 2026 10:00:00 XYZ", kDec14 + 10 * 3600},
        {"month in any case", "14 DECEMBER 2026 10:00:00 +0000", kDec14 + 10 * 3600},
        {"leap day", "29 Feb 2028 00:00:00 +0000", 1835395200},
        {"no zone", "Mon, 14 Dec 2026 10:00:00", 0},
        {"no seconds", "Mon, 14 Dec 2026 10:00 +0100", kDec14 + 9 * 3600},
        {"no seconds, zone word", "14 Dec 2026 10:00 EST", kDec14 + 15 * 3600},
        {"no seconds, hyphenated", "14-Dec-2026 10:00 -0500", kDec14 + 15 * 3600},
        {"no seconds and no zone", "Mon, 14 Dec 2026 10:00", 0},
        {"unknown month", "14 Foo 2026 10:00:00 +0000", 0},
        {"empty", "", 0},
        {"hour out of range", "14 Dec 2026 99:00:00 +0000", 0},
        {"huge zone number", "14 Dec 2026 10:00:00 +99999999", 0},
    };
    // A result of 0 means refused: no zone, an unknown month, empty text, hour 99 or a huge zone
    // number. An unknown zone word, by contrast, counts as offset zero. The year 26 is read as
    // 2026.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(ParseSmtpDate(row.text), row.expected) << row.text;
    }
}

TEST(HeaderReader, UnfoldsLinesAndStopsAtTheEmptyLine)
{
    MailInput input("Subject: one\r\n two\r\n\tthree\r\nTo: x@y\r\n\r\nbody\r\n");
    char line[kHeaderLineSize];
    ASSERT_NE(ReadHeaderLine(input, line, sizeof line, true), nullptr);
    // Unfolding drops the CRLF before each continuation line, and the continuation's leading blank
    // or tab comes out as a single blank.
    EXPECT_STREQ(line, "Subject: one two three\r\n");
    ASSERT_NE(ReadHeaderLine(input, line, sizeof line, true), nullptr);
    EXPECT_STREQ(line, "To: x@y\r\n");
    ASSERT_NE(ReadHeaderLine(input, line, sizeof line, true), nullptr);
    // The empty line comes back as its own "\r\n". Reading goes on after it line by line, and
    // nullptr comes only when the input runs out.
    EXPECT_STREQ(line, "\r\n");
    ASSERT_NE(ReadHeaderLine(input, line, sizeof line, true), nullptr);
    EXPECT_STREQ(line, "body\r\n");
    EXPECT_EQ(ReadHeaderLine(input, line, sizeof line, true), nullptr);
}

TEST(HeaderReader, AnOverlongFoldedLineIsCutAndTheRestReadAgain)
{
    std::string text = "Subject: start\r\n";
    // Ten continuation lines of 201 bytes each, so the unfolded field is far longer than one line
    // buffer.
    for (int i = 0; i < 10; ++i) text += " " + std::string(200, char('a' + i)) + "\r\n";
    text += "\r\n";
    MailInput input(text);
    char line[kHeaderLineSize];
    ASSERT_NE(ReadHeaderLine(input, line, sizeof line, true), nullptr);
    // The first call returns at most kHeaderLineSize - 2 bytes of the field.
    EXPECT_LE(strlen(line), size_t(kHeaderLineSize - 2));
    // Every byte is read exactly once: the lines that follow take up the rest.
    size_t total = strlen(line);
    while (ReadHeaderLine(input, line, sizeof line, true) && strcmp(line, "\r\n") != 0) total += strlen(line);
    // The ten runs alone hold 2000 letters, so a total above 2000 means the later calls delivered
    // what the first one cut off.
    EXPECT_GT(total, size_t(2000));
}

TEST(HeaderReader, StoresTheFirstOccurrenceOfEachField)
{
    const char* message =
        "X-KNFROM: Some One <one@example.com>,SPS=7,RXTLS,more\r\n"
        "From: \"Sender\" <sender@example.com>\r\n"
        "Subject: =?utf-8?B?w6Q=?= first\r\n"
        "Subject: second\r\n"
        "X-POP3MAILBOX:nobody\r\n"
        "X-Priority: 5\r\n"
        "Priority: urgent\r\n"
        "Content-Type: text/plain\r\n"
        "Date: \t Mon, 14 Dec 2026 10:00:00 +0100  \r\n"
        "\r\n"
        "body\r\n";
    MailInput input(message);
    HeaderSlots slots;
    // The slots are cleared before the pass fills them.
    slots.Clear();
    std::vector<std::string> interpreted;
    // The callback records every line handed to the interpreter so that they can be counted below.
    const HeaderPass pass = ReadMessageHeader(input, slots, [&](const char* line) { interpreted.push_back(line); });
    EXPECT_TRUE(pass.mime) << "Content-Type without MIME-Version is MIME";
    // bodyStart lies just past the empty line. endOfLastLine points at that empty line, right
    // after the last header line's own CRLF, two bytes earlier.
    EXPECT_EQ(std::string(message + pass.bodyStart), "body\r\n");
    EXPECT_EQ(std::string(message + pass.endOfLastLine), "\r\nbody\r\n");
    // Only the address of the first comma-separated item is stored. SPS=7 sets the spam-scored
    // flag and a score of 7, and RXTLS sets the flag for receipt over TLS.
    EXPECT_STREQ(slots.Get(kSlotKnFrom), "one@example.com");
    EXPECT_EQ(slots.partFlags & (kPartSpamScored | kPartReceivedOverTls), kPartSpamScored | kPartReceivedOverTls);
    EXPECT_EQ(slots.spamScore, 7);
    // Only the first Subject is stored, and its encoded word is decoded into the same byte the
    // EncodedWords table expects for "w6Q=".
    EXPECT_STREQ(slots.Get(kSlotSubject), "\x84" " first");
    EXPECT_FALSE(slots.Has(kSlotPop3Mailbox)) << "the keyword needs its blank";
    // The leading blank and tab and the trailing blanks of the Date value are trimmed.
    EXPECT_STREQ(slots.Get(kSlotDate), "Mon, 14 Dec 2026 10:00:00 +0100");
    // Priority: urgent gives 2, even though X-Priority is 5, the same as the first row of the
    // priority table.
    EXPECT_EQ(MessagePriority(slots), 2);
    // Nine header lines are read, and the repeated Subject and the X-POP3MAILBOX line are not
    // stored, which leaves seven.
    EXPECT_EQ(interpreted.size(), size_t(7)) << "every stored line of a MIME header reaches the interpreter";
}

// The header ends at the empty line, or at the first line that is no field: that line begins the body.
TEST(HeaderReader, TheHeaderEndsAtTheFirstLineThatIsNoField)
{
    struct Row {
        const char* label;
        const char* message;
        const char* body;
        const char* subject;
    } rows[] = {
        {"empty line", "Subject: a\r\n\r\nbody\r\n", "body\r\n", "a"},
        {"no empty line", "Subject: a\r\nHello, world\r\nmore\r\n", "Hello, world\r\nmore\r\n", "a"},
        {"folded field, then text", "Subject: a\r\n b\r\nText here\r\n", "Text here\r\n", "a b"},
        {"a mailbox's From line is header", "From someone Mon Dec 14\r\nSubject: a\r\n\r\nx\r\n", "x\r\n", "a"},
        {"a field name of odd characters", "X-Weird!#$: 1\r\nSubject: a\r\n\r\nx\r\n", "x\r\n", "a"},
        {"no header at all", "Just text\r\nSubject: not a field here\r\n", "Just text\r\nSubject: not a field here\r\n", ""},
        {"LF line ends", "Subject: a\nbody without empty line\n", "body without empty line\n", "a"},
        {"a field of 5000 characters", nullptr, "x\r\n", "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A null message stands for a References field of 5000 letters built at run time. That
        // field must not end the header: the Subject after it is still found.
        const std::string message = row.message ? std::string(row.message)
                                                : "References: " + std::string(5000, 'r') + "\r\nSubject: a\r\n\r\nx\r\n";
        MailInput input(message);
        HeaderSlots slots;
        slots.Clear();
        const HeaderPass pass = ReadMessageHeader(input, slots, nullptr);
        // When no line forms a field, as in "no header at all", bodyStart is 0 and the whole text
        // is body.
        EXPECT_EQ(message.substr(pass.bodyStart), row.body);
        // An unset slot reads as an empty string.
        EXPECT_STREQ(slots.Get(kSlotSubject), row.subject);
    }
    std::string field;
    MailInput input("To: a@x,\r\n\tb@x,\r\n c@x\r\nX: 1\r\n\r\n");
    ASSERT_TRUE(ReadHeaderField(input, field, true));
    // With true, each tab or blank continuation is joined with a single blank.
    EXPECT_EQ(field, "To: a@x, b@x, c@x\r\n");
    // The call with false reads the next field as written.
    ASSERT_TRUE(ReadHeaderField(input, field, false));
    EXPECT_EQ(field, "X: 1\r\n");
    EXPECT_FALSE(ReadHeaderField(input, field, true)) << "the empty line ends the header";
}

TEST(HeaderReader, PriorityTakesTheHighestOfTheThreeFields)
{
    struct Row {
        const char* label;
        const char* priority;
        const char* importance;
        const char* xpriority;
        int expected;
    } rows[] = {
        {"urgent beats X-Priority 5", "urgent", "", "5", 2},
        {"non-urgent is low", "non-urgent", "", "", 1},
        {"Importance low alone", "", "low", "", 1},
        {"X-Priority 9 is normal", "", "", "9", 0},
        {"X-Priority 1 (Highest)", "", "", "1 (Highest)", 2},
        {"nothing", "", "", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HeaderSlots slots;
        slots.Clear();
        // The slots are filled directly, leaving the header reader out, so only MessagePriority's
        // ranking is tested: 2 is high, 1 low and 0 normal, and the highest of the three fields
        // wins.
        strcpy(slots.slot[kSlotPriority], row.priority);
        strcpy(slots.slot[kSlotImportance], row.importance);
        strcpy(slots.slot[kSlotXPriority], row.xpriority);
        // "1 (Highest)" counts as high, so only the number at the start of X-Priority matters.
        EXPECT_EQ(MessagePriority(slots), row.expected);
    }
}

TEST(EncodedWords, DecodeEachWordInItsOwnCharsetIntoOemText)
{
    struct Row {
        const char* label;
        const char* input;
        bool wordsOnly;
        const char* expected;
    } rows[] = {
        {"B word in UTF-8", "=?UTF-8?B?w6Q=?=", true, "\x84"},
        {"Q word in ISO-8859-1", "=?iso-8859-1?Q?gr=FCn?=", true, "gr\x81n"},
        {"underscore is a blank", "=?iso-8859-1?q?a_b?=", true, "a b"},
        {"two charsets in one header", "=?iso-8859-1?Q?=E4?= =?utf-8?B?w7w=?=", true, "\x84\x81"},
        {"white space between words goes", "=?utf-8?q?a?=  \t =?utf-8?q?b?=", true, "ab"},
        {"white space before plain text stays", "=?utf-8?q?Hello?= World", true, "Hello World"},
        {"euro sign is 0x7F", "=?utf-8?B?4oKs?=", true, "\x7F"},
        {"windows-1252 word", "=?windows-1252?Q?=80_und_=E9?=", true, "\x7F und \x82"},
        {"plain escapes only without words-only", "a=3Db", false, "a=b"},
        {"plain escapes stay with words-only", "a=3Db", true, "a=3Db"},
        {"word without its end", "=?utf-8?q?open", true, "open"},
        {"not a word", "a =? b", true, "a =? b"},
        {"unknown charset taken as Latin-1", "=?x-unknown?Q?=E4?=", true, "\x84"},
    };
    // Decoding happens in place within the given size and returns the length of the result. Blanks
    // between two adjacent words are dropped, while blanks next to plain text stay. A word with no
    // end keeps its text, and plain "=3D" escapes are decoded only when wordsOnly is false.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char buffer[256];
        strcpy(buffer, row.input);
        const int n = DecodeEncodedWords(buffer, row.wordsOnly, sizeof buffer);
        EXPECT_EQ(std::string(buffer), std::string(row.expected));
        EXPECT_EQ(n, int(strlen(row.expected)));
    }
}

TEST(EncodedWords, TheResultIsCutToTheBuffer)
{
    char buffer[8];
    strcpy(buffer, "abcdefg");
    // A capacity of 4 includes the terminator, so three characters are kept and 3 is returned.
    EXPECT_EQ(DecodeEncodedWords(buffer, false, 4), 3);
    EXPECT_STREQ(buffer, "abc");
}

TEST(Base64Text, DecodesAndRefusesForeignCharacters)
{
    unsigned char out[16];
    // The return value is the number of bytes decoded; 0 means a character outside the alphabet or
    // output that does not fit.
    EXPECT_EQ(Base64DecodeText(out, "YWJj", sizeof out), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    EXPECT_EQ(Base64DecodeText(out, "YWI=", sizeof out), 2);
    EXPECT_EQ(Base64DecodeText(out, "YW*=", sizeof out), 0);
    // Twenty characters decode to 15 bytes, which exceeds the capacity of 8, so nothing is
    // returned.
    EXPECT_EQ(Base64DecodeText(out, "YWJjYWJjYWJjYWJjYWJj", 8), 0) << "too long for the output";
    char line[80];
    const unsigned char data[] = {'a', 'b', 'c', 'd'};
    // Four bytes give 8 characters plus CRLF, 10 in total.
    EXPECT_EQ(Base64EncodeLine(data, 4, line, true), 10);
    EXPECT_STREQ(line, "YWJjZA==\r\n");
    unsigned char big[55] = {};
    // 55 bytes would encode to 76 characters, which together with CRLF and the terminator would
    // fit in line, yet the call returns 0.
    EXPECT_EQ(Base64EncodeLine(big, 55, line, true), 0);
}

TEST(Addresses, ExtractAddressFindsTheAddressInAHeaderText)
{
    struct Row {
        const char* label;
        const char* text;
        bool fallback;
        const char* expected;
    } rows[] = {
        {"angle brackets", "\"Doe, John\" <john@example.com>", false, "john@example.com"},
        {"plus and a letter stays", "Anna <anna+lists@example.com>", false, "anna+lists@example.com"},
        {"percent 40 is an at sign", "user%40relay.example@gateway.example", false, "user@relay.example@gateway.example"},
        {"plus 40 is an at sign", "user+40relay.example@gateway.example", false, "user@relay.example@gateway.example"},
        {"telephone number keeps its plus", "+49711123456@fax.example", false, "+49711123456@fax.example"},
        {"telephone number with blanks", "+49 711 123456@fax.example", false, "123456@fax.example"},
        {"domain literal", "<root@[192.168.1.1]>", false, "root@192.168.1.1"},
        {"quoted local part", "\"john doe\"@example.com", false, "\"john doe\"@example.com"},
        {"percent without hex digits stays", "a%zz@example.com", false, "a%zz@example.com"},
        {"no at sign, no fallback", "Undisclosed recipients", false, ""},
        {"no at sign, angle brackets", "Fax <4711>", true, "4711"},
        {"no at sign, first word", "  postmaster, other", true, "postmaster"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Angle brackets win. "%40" and "+40" become an at sign, while "+49" stays because 9 is
        // not 0. With blanks, only the word that holds the at sign is taken, and the brackets of a
        // domain literal are removed. Without an at sign the result is empty unless fallback is
        // set.
        EXPECT_EQ(ExtractAddress(row.text, row.fallback), row.expected);
    }
    const std::string longText = std::string(400, 'a') + "@example.com";
    // 400 + 12 = 412 characters are cut to 254.
    EXPECT_EQ(ExtractAddress(longText.c_str(), false).size(), size_t(254));
}

TEST(Addresses, AddAddressesKeepsQuotedCommasInOneAddress)
{
    std::vector<std::string> list;
    // The leading colon, the semicolon, the folded CRLF and a comma inside the parenthesised
    // comment do not split or add addresses.
    AddAddresses(": \"Doe, John\" <john@example.com>, anna@example.com;\r\n (a, comment) <b@example.com>", list,
                 true, true);
    ASSERT_EQ(list.size(), size_t(3));
    EXPECT_EQ(list[0], "john@example.com");
    EXPECT_EQ(list[1], "anna@example.com");
    EXPECT_EQ(list[2], "b@example.com");
    AddAddresses(" first@example.com, second@example.com", list, false, true);
    // With the third argument false the list is replaced, not extended: the three earlier entries
    // are gone.
    ASSERT_EQ(list.size(), size_t(1));
    EXPECT_EQ(list[0], "first@example.com");
}

// Groups (RFC 5322): the group's name is no address, an empty group gives none.
TEST(Addresses, GroupsGiveTheirMembersOnly)
{
    struct Row {
        const char* label;
        const char* value;
        std::vector<std::string> addresses;   // as AddAddresses gives them
        std::vector<std::string> names;       // as ParseAddressList gives them
    } rows[] = {
        {"empty group", "undisclosed-recipients:;", {}, {}},
        {"group with members", "Team: carl@example.net, Dora <dora@example.net>;", {"carl@example.net", "dora@example.net"},
         {"", "Dora"}},
        {"group, then a mailbox", "Team: carl@example.net;, eve@example.net", {"carl@example.net", "eve@example.net"},
         {"", ""}},
        {"quoted colon is no group", "\"Re: x\" <r@example.net>", {"r@example.net"}, {"Re: x"}},
        {"escaped quotes in a name", "\"a \\\"b\\\" c\" <q@example.net>", {"q@example.net"}, {"a \"b\" c"}},
        {"a comment names an address without a name", "x@example.net (Xaver)", {"x@example.net"}, {"Xaver"}},
        {"source route", "<@relay.example:y@example.net>", {"y@example.net"}, {""}},
        {"no at sign", "Bob", {"Bob"}, {""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<std::string> list;
        AddAddresses(row.value, list, true, true);
        EXPECT_EQ(list, row.addresses);
        const std::vector<HeaderAddress> parsed = ParseAddressList(row.value);
        // Sizes are asserted first because the loop reads row.addresses with the same index as the
        // parsed list.
        ASSERT_EQ(parsed.size(), row.names.size());
        for (size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].name, row.names[i]);
            // Each parsed address must equal the one AddAddresses gives, so the two readers agree
            // in every row, including the group cases and the bare word "Bob".
            EXPECT_EQ(parsed[i].address, row.addresses[i]);
        }
    }
}

} // namespace
