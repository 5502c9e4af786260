// The MIME composer: archive messages (an entry record with its text, property file, attachment
// directory and data files, made here) written as Internet messages, and the steps a caller's
// callback and writer hook can take over.
#include <winsock2.h>

#include "formats/mimecompose/composer.h"
#include "formats/mimecompose/mimeexports.h"
#include "formats/mailimport/messageimport.h"
#include "formats/convert/caches.h"
#include "formats/convert/textconvert.h"
#include "formats/mimeexport/partcontent.h"
#include "core/knp.h"
#include "core/module.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/entryfiles.h"
#include "common/files.h"
#include "common/settings_guards.h"
#include "smimestore.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <share.h>
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// One attachment of the plan: its long name, the bytes of its data file, a Content-ID that makes
// it an inline image, and the directory record's flags and file time. The tests use flags 0x10 for
// stored mails and keep 2 for plain files.
struct AttachmentPlan {
    std::string name;
    std::string data;
    std::string contentId;     // an inline image of the HTML body
    uint16_t flags = 2;
    uint32_t fileTime = 0;
};

// The entry a test composes. The defaults make a plain-text message from anna to bob and carl;
// each address field holds one address per CR LF line.
struct EntryPlan {
    std::string subject = "Plan";
    std::string from = "anna@example.org";
    std::string fromName;
    std::string to = "bob@example.org\r\ncarl@example.org";
    std::string cc;
    std::string body = "Hallo Bob,\r\nanbei der Plan.\r\n";
    std::string html;
    std::string plainCharset = "iso-8859-1";
    std::string htmlCharset = "utf-8";
    std::vector<AttachmentPlan> attachments;
    std::string notes;
    std::string calendar;
    uint8_t meeting = 0;
    uint32_t flags = 0;
    uint16_t options = 0x2000;
    uint32_t jobId = 0x1234;
    uint32_t statusTime = 0x5F000000;
    uint32_t flagsEx = 0x1000;   // header texts are OEM; 0x10000: UTF-8
    std::vector<std::pair<unsigned, std::string>> texts;   // further text properties
    std::vector<std::pair<unsigned, int32_t>> numbers;     // further 4-byte properties
};

// Writes a text property only when the value is not empty, so an empty field leaves the property
// out: an empty Cc gives no Cc line at all.
void Text(PropertyHandle* h, unsigned id, const std::string& value)
{
    if (!value.empty()) KNWriteProperty(h, id, 4096, value.data(), int(value.size()), nullptr, 0);
}

// Writes the entry's files under the base path and returns its record.
SendRec WriteEntry(const std::string& base, const EntryPlan& s)
{
    // Every record field not set below stays zero.
    SendRec r;
    memset(&r, 0, sizeof r);
    r.FlagsEx = s.flagsEx;
    // 0x100 is added exactly when the plan has attachments, matching the directory written at the
    // end.
    r.Options = s.options | (s.attachments.empty() ? 0 : 0x100);
    r.Flags = s.flags;
    r.JobID = s.jobId;
    r.StatusTime = s.statusTime;
    // The meeting value goes straight into byte 47 of the record.
    reinterpret_cast<uint8_t*>(&r)[47] = s.meeting;
    SetSendRecString(&r, s.from.c_str(), kSRFrom);
    // The file name field holds the base path; the text file, property file, directory and data
    // files are all found under it.
    SetSendRecString(&r, base.c_str(), kSRFileName);
    SetSendRecString(&r, s.subject.c_str(), kSRSubject);
    // Every call reuses the same base, so the property file and directory left by an earlier entry
    // are removed first. Otherwise that entry's properties and attachments would mix with this
    // plan's.
    DeleteFileA((base + ".0tx").c_str());
    DeleteFileA((base + ".$00").c_str());
    testsupport::WriteAll(base + ".001", s.body);
    PropertyHandle* h = KNOpenProperty(base.c_str(), kPropOpenReadWrite);
    EXPECT_NE(h, nullptr);
    Text(h, 25, s.to);
    Text(h, 26, s.cc);
    Text(h, 28, s.fromName);
    Text(h, 1, s.html);
    Text(h, 41, s.calendar);
    Text(h, 304, s.notes);
    Text(h, 231, s.plainCharset);
    for (const auto& t : s.texts) Text(h, t.first, t.second);
    for (const auto& n : s.numbers) KNWriteProperty(h, n.first, 1, &n.second, 4, nullptr, 0);
    Text(h, 230, s.htmlCharset);
    std::string directory;
    int number = 0;
    // Each attachment adds one fixed-size record to the directory and writes its bytes to .$01,
    // .$02 and so on, numbered in two hex digits: the eleventh goes to .$0B.
    for (const AttachmentPlan& a : s.attachments) {
        AttachmentDirectoryRecord record;
        memset(&record, 0, sizeof record);
        record.flags = a.flags;
        record.fileTime = a.fileTime;
        lstrcpynA(record.longName, a.name.c_str(), sizeof record.longName);
        record.size = uint32_t(a.data.size());
        directory.append(reinterpret_cast<const char*>(&record), sizeof record);
        char extension[8];
        snprintf(extension, sizeof extension, ".$%02X", ++number);
        testsupport::WriteAll(base + extension, a.data);
        // An attachment with a Content-ID also gets an inline-image record in the property file,
        // pairing the ID with the attachment's name.
        if (!a.contentId.empty()) {
            InlineImageRecord image;
            memset(&image, 0, sizeof image);
            lstrcpynA(image.contentId, a.contentId.c_str(), sizeof image.contentId);
            lstrcpynA(image.longName, a.name.c_str(), sizeof image.longName);
            KNWriteProperty(h, kInlineImagesProperty, 4097, &image, sizeof image, nullptr, 1);
        }
    }
    // The property file is closed before the record is returned, so the composer reads all of it.
    KNCloseProperty(h, 0);
    // Without attachments no directory is written, and the one deleted above stays absent.
    if (!s.attachments.empty()) testsupport::WriteAll(base + ".$00", directory);
    return r;
}

// Counts occurrences that may overlap, because each search starts one character after the last
// hit: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The header up to and including the CR LF of its last line. The blank line's CR LF is not
// included, so the body starts 2 bytes past the header's size.
std::string Header(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

// The message with its Message-ID, new in every run, masked.
std::string MaskedId(std::string message)
{
    // at + 14 is the '<' after "\r\nMessage-ID: ". Everything from there to the first '>' becomes
    // "<id>", so two runs compare equal.
    const size_t at = message.find("\r\nMessage-ID: <");
    if (at != std::string::npos) message.replace(at + 14, message.find('>', at) + 1 - at - 14, "<id>");
    return message;
}

// Collects the composer's trace lines for failure messages.
std::string g_trace;
void CollectTrace(void*, int, const char*, ...);
// Appends the level and the first argument after the format, taken as the whole text; a null text
// adds the level alone.
void CollectTrace(void*, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = va_arg(args, const char*);
    va_end(args);
    (void)format;
    g_trace += std::to_string(level) + " " + (text ? text : "");
}
// Handed to InitMimeComposerToProperty, so a failing run can show its trace lines in the
// assertion's message.
const TraceTarget kTrace = {CollectTrace, 0, nullptr};

// Each test gets a temporary folder of its own; the helpers write an entry there and compose it.
class Composer : public ::testing::Test {
protected:
    // The library's temporary folder, as the loaded library has it.
    static void SetUpTestSuite() { AttachModule(GetModuleHandleA(nullptr)); }

    // A path in the test's folder; without a name it is the entry the helpers write.
    std::string Base(const char* name = "entry") { return m_folder.Path() + "\\" + name; }

    // Composes into a text cache with the context as the set-up leaves it.
    std::string Compose(SendRec* record, int* errors, void (*setUp)(MimeComposerContext*) = nullptr)
    {
        // The cache is the output. setUp runs after the destination is set, so it may change any
        // field, the destination included. The text is copied out before the cache is freed.
        StrCache out;
        InitStrCache(&out, nullptr);
        MimeComposerContext c;
        InitMimeComposer(&c, record, nullptr);
        c.destKind = kComposerDestStrCache;
        c.textCache = &out;
        if (setUp) setUp(&c);
        *errors = RunMimeComposer(&c);
        FreeMimeComposer(&c);
        std::string text(StrCacheData(&out), size_t(StrCacheLength(&out)));
        FreeStrCache(&out);
        return text;
    }

    std::string ComposeEntry(const EntryPlan& plan, int* errors, void (*setUp)(MimeComposerContext*) = nullptr)
    {
        // Each call writes the entry anew, so two calls in one test compose two separate messages
        // from the same plan.
        SendRec r = WriteEntry(Base(), plan);
        return Compose(&r, errors, setUp);
    }

    testsupport::TempFolder m_folder{"composer"};
};

TEST_F(Composer, ATextBodyAloneIsOnePlainEntity)
{
    EntryPlan plan;
    plan.fromName = "Anna Alt";
    int errors = -1;
    const std::string m = ComposeEntry(plan, &errors);
    ASSERT_EQ(errors, 0);
    const std::string h = Header(m);
    // The sender's name from the property is quoted in front of the address in angle brackets.
    EXPECT_NE(h.find("From: \"Anna Alt\" <anna@example.org>\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("Subject: Plan\r\n"), std::string::npos) << h;
    // The entry's To lines become one header line: the addresses are separated by a comma and
    // folded onto a new line that starts with a blank.
    EXPECT_NE(h.find("To: bob@example.org,\r\n carl@example.org\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\r\nX-Mailer: Norix by Zarvo Software, Germany, Mime Converter 101.20\r\n"), std::string::npos);
    EXPECT_NE(h.find("\r\nX-Kerno-Sym: 0\r\nX-Kerno-Flags: 0\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\r\nPriority: normal\r\nX-Priority: 3 (Normal)\r\nImportance: normal\r\n"), std::string::npos);
    EXPECT_NE(h.find("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\n"
                     "Content-Transfer-Encoding: 7Bit\r\n"),
              std::string::npos)
        << h;
    EXPECT_EQ(m.find("NextPart"), std::string::npos) << "no boundary";
    EXPECT_EQ(m.find("This message is in MIME format"), std::string::npos) << "no preamble";
    // The body follows the blank line as written, plus one more CR LF at its end.
    EXPECT_EQ(m.substr(h.size() + 2), "Hallo Bob,\r\nanbei der Plan.\r\n\r\n");
    // The plan has no Cc text, so no Cc line is written at all.
    EXPECT_EQ(h.find("Cc:"), std::string::npos);
}

// The Message-ID a message without a stored one gets: its own for each message, in the domain of the
// sender's address, else in the host's.
TEST_F(Composer, EveryMessageHasAMessageIdOfItsOwn)
{
    // Takes the Message-ID value from '<' to the end of its line, brackets included; an absent
    // header gives the empty string.
    const auto idOf = [](const std::string& header) {
        const size_t at = header.find("\r\nMessage-ID: <");
        if (at == std::string::npos) return std::string();
        return header.substr(at + 14, header.find("\r\n", at + 2) - at - 14);
    };
    EntryPlan plan;
    int errors = -1;
    const std::string a = idOf(Header(ComposeEntry(plan, &errors)));
    // Both messages come from the same entry, so any difference between the IDs comes from the
    // composer alone.
    const std::string b = idOf(Header(ComposeEntry(plan, &errors)));
    ASSERT_EQ(errors, 0);
    EXPECT_NE(a, b);
    for (const std::string& id : {a, b}) {
        // Each ID is longer than 16 characters and ends in the 13 characters "@example.org>", the
        // sender's domain and the bracket.
        ASSERT_GT(id.size(), 16u) << id;
        EXPECT_EQ(id.substr(id.size() - 13), "@example.org>") << id;
        // The search starts after the '<': no blank, tab or quote may appear anywhere in the ID.
        EXPECT_EQ(id.find_first_of(" \t\"", 1), std::string::npos) << id;
    }
    // An address without '@' has no domain, so the ID takes the host's: at least two characters
    // after '@', all printable ASCII.
    plan.from = "anna";
    const std::string host = idOf(Header(ComposeEntry(plan, &errors)));
    const size_t at = host.find('@');
    ASSERT_NE(at, std::string::npos) << host;
    EXPECT_GT(host.size(), at + 2) << "a domain of the host: " << host;
    for (unsigned char c : host) EXPECT_TRUE(c > 32 && c < 127) << host;
}

TEST_F(Composer, TheDateComesFromTheStatusTimeInTheExport)
{
    EntryPlan plan;
    // 365 days of seconds after 1970 on the local clock: 1 January 1971, 00:00.
    plan.statusTime = 86400 * 365;
    SendRec r = WriteEntry(Base(), plan);
    char file[MAX_PATH] = {};
    // KNMakeMimeMessage returns 1 on success and writes the path of its message file into file.
    ASSERT_EQ(KNMakeMimeMessage(&r, file), 1);
    const std::string m = testsupport::ReadAll(file);
    DeleteFileA(file);
    EXPECT_NE(std::string(file).find("\\API"), std::string::npos) << file;
    // StatusTime is counted on the local clock: the Date is that wall-clock time in UTC.
    SYSTEMTIME local = {1971, 1, 5, 1, 0, 0, 0, 0}, utc;
    // The SYSTEMTIME fields run year, month, day of the week, day; 1 January 1971 was a Friday,
    // day 5 of the week.
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    FILETIME ft;
    SystemTimeToFileTime(&utc, &ft);
    // FILETIME counts 100-nanosecond steps from 1601. Subtracting the steps up to 1970 and
    // dividing by ten million gives Unix seconds, the unit FormatRfc822Date takes.
    const int64_t seconds = ((int64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000LL) / 10000000;
    char expected[64];
    FormatRfc822Date(int32_t(seconds), expected, sizeof expected);
    EXPECT_NE(m.find(std::string("\r\nDate: ") + expected + "\r\n"), std::string::npos) << expected << Header(m);
}

// A record whose FlagsEx is 0 is refused with kComposerNotUtf8, and the target file keeps its
// earlier content.
TEST_F(Composer, ARecordThatIsNoUtf8MessageIsRefusedUntouched)
{
    EntryPlan plan;
    SendRec r = WriteEntry(Base(), plan);
    r.FlagsEx = 0;
    const std::string target = Base("out.eml");
    testsupport::WriteAll(target, "unchanged");
    MimeComposerContext c;
    InitMimeComposerToFile(&c, &r, target.c_str(), nullptr);
    EXPECT_EQ(RunMimeComposer(&c), kComposerNotUtf8);
    FreeMimeComposer(&c);
    EXPECT_EQ(testsupport::ReadAll(target), "unchanged");
}

// --- the callback and the writer hook ---

int SkipTo(MimeComposerContext*, StrCache*, StrCache*, int step) { return step == 11 ? kAnswerSkip : kAnswerBuiltIn; }
// Setting the date to 0 and answering Done makes the composer write the current time, as the test
// then checks.
int NowDate(MimeComposerContext* c, StrCache*, StrCache*, int step)
{
    if (step != 14) return kAnswerBuiltIn;
    c->date = 0;
    return kAnswerDone;
}
// A date of -1 is written as the text "-1", as DateTexts shows for FormatRfc822Date.
int MinusOneDate(MimeComposerContext* c, StrCache*, StrCache*, int step)
{
    if (step != 14) return kAnswerBuiltIn;
    c->date = -1;
    return kAnswerDone;
}
// Step 27 is asked again after every Done. With 2 left, the first call writes "X-Extra: 1", the
// second "X-Extra: 0", and the third finds 0 and answers Skip, which ends the lines.
int ExtraHeaders(MimeComposerContext* c, StrCache* text, StrCache*, int step)
{
    if (step != 27) return kAnswerBuiltIn;
    int* left = static_cast<int*>(c->userData);
    if ((*left)-- <= 0) return kAnswerSkip;
    StrCacheAppendFormat(text, "X-Extra: %d\r\n", *left);
    return kAnswerDone;
}

TEST_F(Composer, TheCallbackTakesStepsOver)
{
    EntryPlan plan;
    int errors = -1;
    // Skipping step 11 leaves out the To line, and the message is still composed without error.
    std::string h = Header(ComposeEntry(plan, &errors, [](MimeComposerContext* c) { c->callback = SkipTo; }));
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(h.find("To:"), std::string::npos) << h;

    // The clock is read before and after composing, and either second is accepted in case a new
    // second began in between.
    const int32_t before = int32_t(time(nullptr));
    h = Header(ComposeEntry(plan, &errors, [](MimeComposerContext* c) { c->callback = NowDate; }));
    const size_t at = h.find("\r\nDate: ");
    ASSERT_NE(at, std::string::npos);
    char expected[64];
    FormatRfc822Date(before, expected, sizeof expected);
    char later[64];
    FormatRfc822Date(int32_t(time(nullptr)), later, sizeof later);
    const std::string date = h.substr(at + 8, h.find("\r\n", at + 2) - at - 8);
    EXPECT_TRUE(date == expected || date == later) << date;

    h = Header(ComposeEntry(plan, &errors, [](MimeComposerContext* c) { c->callback = MinusOneDate; }));
    EXPECT_NE(h.find("\r\nDate: -1\r\n"), std::string::npos) << h;

    // The counter lives on the stack and reaches the callback through userData.
    int extra = 2;
    SendRec r = WriteEntry(Base(), plan);
    StrCache out;
    InitStrCache(&out, nullptr);
    MimeComposerContext c;
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestStrCache;
    c.textCache = &out;
    c.userData = &extra;
    c.callback = ExtraHeaders;
    EXPECT_EQ(RunMimeComposer(&c), 0);
    FreeMimeComposer(&c);
    // The extra lines stand directly before Content-Type.
    EXPECT_NE(std::string(StrCacheData(&out)).find("\r\nX-Extra: 1\r\nX-Extra: 0\r\nContent-Type: "), std::string::npos);
    FreeStrCache(&out);
}

// These answer with values the composer does not know, 9 at step 40 and 7 at step 46, or abort at
// step 63. Each must end the run.
int UnknownAnswerAtBody(MimeComposerContext*, StrCache*, StrCache*, int step) { return step == 40 ? 9 : kAnswerBuiltIn; }
int AbortAtAttachment(MimeComposerContext*, StrCache*, StrCache*, int step) { return step == 63 ? kAnswerAbort : kAnswerBuiltIn; }
int UnknownHookAnswer(MimeComposerContext*, StrCache*, StrCache*, int step) { return step == 46 ? 7 : kAnswerBuiltIn; }

// A run that stops part-way fails and leaves no file: what it wrote is no whole message.
TEST_F(Composer, ARunThatStopsPartWayFailsAndLeavesNoFile)
{
    // The HTML and the attachment make the run reach the steps these callbacks wait for.
    EntryPlan plan;
    plan.html = "<html><body>Hallo</body></html>";
    plan.attachments.push_back({"plan.txt", "Der Plan"});
    SendRec r = WriteEntry(Base(), plan);
    struct Row {
        const char* label;
        ComposerCallback callback;
        ComposerWriterHook hook;
        int errors;
    } rows[] = {
        {"unknown callback answer", UnknownAnswerAtBody, nullptr, kComposerAbort},
        {"abort at the attachment data", AbortAtAttachment, nullptr, kComposerAbort},
        {"unknown writer hook answer", nullptr, UnknownHookAnswer, kComposerAbort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string target = Base("out.eml");
        MimeComposerContext c;
        InitMimeComposerToFile(&c, &r, target.c_str(), nullptr);
        c.callback = row.callback;
        c.writerHook = row.hook;
        EXPECT_EQ(RunMimeComposer(&c), row.errors);
        FreeMimeComposer(&c);
        // The file written up to the stop is removed.
        EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// Records the length of each piece the writer hook receives, in the vector reached through
// userData.
int CountPieces(MimeComposerContext* c, StrCache*, StrCache* pending, int)
{
    std::vector<int>* pieces = static_cast<std::vector<int>*>(c->userData);
    pieces->push_back(StrCacheLength(pending));
    return kAnswerBuiltIn;
}

TEST_F(Composer, DestinationKinds)
{
    EntryPlan plan;
    plan.attachments.push_back({"daten.bin", std::string(3000, '\x01')});
    SendRec r = WriteEntry(Base(), plan);
    int errors = -1;
    // The whole message from the text cache is the reference for the other destinations.
    const std::string whole = Compose(&r, &errors);
    ASSERT_EQ(errors, 0);

    // Counting only: the byte count is the size the message has.
    MimeComposerContext c;
    InitMimeComposer(&c, &r, nullptr);
    // A counting destination keeps nothing and needs no target, yet bytesWritten must equal the
    // message's size.
    c.destKind = kComposerDestCount;
    EXPECT_EQ(RunMimeComposer(&c), 0);
    EXPECT_EQ(c.bytesWritten, int(whole.size()));
    FreeMimeComposer(&c);

    // A writer hook as the output: pieces of at most 1400 bytes that make up the message.
    std::vector<int> pieces;
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestHook;
    c.writerHook = CountPieces;
    c.userData = &pieces;
    EXPECT_EQ(RunMimeComposer(&c), 0);
    FreeMimeComposer(&c);
    int total = 0;
    // No piece is above 1400 bytes, and together the pieces make up the whole message.
    for (int n : pieces) {
        EXPECT_LE(n, 1400);
        total += n;
    }
    EXPECT_EQ(total, int(whole.size()));

    // A property of the caller's open property file, left open.
    const std::string props = Base("ziel");
    // A property file the caller has open. The composer writes property 18 into it and leaves it
    // open, as the write of property 19 afterwards shows.
    PropertyHandle* h = KNOpenProperty(props.c_str(), kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestProperty;
    c.propertyHandle = h;
    c.propertyId = 18;
    EXPECT_EQ(RunMimeComposer(&c), 0);
    FreeMimeComposer(&c);
    // The buffer has 16 bytes to spare, and the text read is cut at its first NUL within the bytes
    // read. Each run gets a new Message-ID, so both texts are masked before the comparison.
    std::string stored(whole.size() + 16, '\0');
    const int n = KNReadProperty(h, 18, &stored[0], int(stored.size()), nullptr, 0);
    EXPECT_TRUE(KNWriteProperty(h, 19, 4096, "x", 1, nullptr, 0)) << "still open";
    KNCloseProperty(h, 0);
    ASSERT_GT(n, 0);
    stored.resize(strnlen(stored.c_str(), size_t(n)));
    EXPECT_EQ(MaskedId(stored), MaskedId(whole));

    // Property 18 of the entry's own property file, as the calendar mails are written.
    g_trace.clear();
    const std::string base = Base();
    // Given the entry's base path, the composer opens the property file itself and writes property
    // 18 there. SavePropertyToFile copies that property to a file for reading back.
    InitMimeComposerToProperty(&c, &r, base.c_str(), 18, &kTrace);
    EXPECT_EQ(RunMimeComposer(&c), 0) << g_trace;
    FreeMimeComposer(&c);
    const std::string file = Base("kopie.eml");
    SavePropertyToFile(Base().c_str(), file.c_str(), 18);
    std::string saved = testsupport::ReadAll(file);
    saved.resize(strnlen(saved.c_str(), saved.size()));
    EXPECT_EQ(MaskedId(saved), MaskedId(whole));
}

// A socket gets SMTP transparency: lines that begin with "." are doubled and the message ends with
// the line ".".
TEST_F(Composer, ASocketGetsTheMessageDotStuffedAndEnded)
{
    EntryPlan plan;
    plan.body = "Hallo\r\n.Punkt\r\n..zwei\r\n";
    plan.attachments.push_back({"daten.bin", std::string(5000, 'a')});
    SendRec r = WriteEntry(Base(), plan);
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so bind picks a free port, and getsockname reads it back for
    // connect.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 1);
    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);

    MimeComposerContext c;
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestSocket;
    c.socket = client;
    EXPECT_EQ(RunMimeComposer(&c), 0);
    FreeMimeComposer(&c);
    // Shutting down the sending side ends the stream, so the receive loop stops after the
    // composer's bytes.
    shutdown(client, SD_SEND);
    std::string received;
    char buffer[4096];
    for (int n; (n = recv(server, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, size_t(n));
    closesocket(client);
    closesocket(server);
    closesocket(listener);
    WSACleanup();
    ASSERT_GT(received.size(), 5u);
    EXPECT_EQ(received.substr(received.size() - 5), "\r\n.\r\n");
    // Each line that starts with a dot gets one more: ".Punkt" becomes "..Punkt" and "..zwei"
    // becomes "...zwei".
    EXPECT_NE(received.find("\r\nHallo\r\n..Punkt\r\n...zwei\r\n"), std::string::npos) << received.substr(0, 1500);
}

TEST_F(Composer, AWriteThatFailsFailsTheMessage)
{
    EntryPlan plan;
    SendRec r = WriteEntry(Base(), plan);
    const std::string target = Base("lesen.eml");
    testsupport::WriteAll(target, "");
    // A handle opened read-only makes every write fail, and the run reports kComposerWrite. The
    // stream opened with "rb" fails the same way; both stay the caller's to close.
    KnpHandle* readOnly = knpsopen(target.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    ASSERT_NE(readOnly, nullptr);
    MimeComposerContext c;
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestFileHandle;
    c.fileHandle = readOnly;
    EXPECT_EQ(RunMimeComposer(&c), kComposerWrite);
    FreeMimeComposer(&c);
    knpclose(readOnly);

    KnpHandle* stream = knpfsopen(target.c_str(), "rb", _SH_DENYNO);
    ASSERT_NE(stream, nullptr);
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestFileStream;
    c.fileStream = stream;
    EXPECT_EQ(RunMimeComposer(&c), kComposerWrite);
    FreeMimeComposer(&c);
    knpfclose(stream);
}

TEST_F(Composer, InvalidDestinationsAreRefusedBeforeAnyStep)
{
    EntryPlan plan;
    SendRec r = WriteEntry(Base(), plan);
    struct Row {
        int kind;
        int errors;
    } rows[] = {{kComposerDestFile, kComposerInvalid},       {kComposerDestFileHandle, kComposerInvalid},
                {kComposerDestFileStream, kComposerInvalid}, {kComposerDestEntryProperty, kComposerInvalid},
                {kComposerDestProperty, kComposerInvalid},   {kComposerDestStrCache, kComposerInvalid},
                {kComposerDestSocket, kComposerInvalid},     {12, kComposerInvalid}};
    // With the context as InitMimeComposer leaves it, each of these destination kinds lacks its
    // target and is refused. So is 12, a value that names no kind. The counting destination needs
    // no target and is not in the list.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        MimeComposerContext c;
        InitMimeComposer(&c, &r, nullptr);
        c.destKind = row.kind;
        EXPECT_EQ(RunMimeComposer(&c), row.errors);
        FreeMimeComposer(&c);
    }
    MimeComposerContext c;
    // A folder cannot be opened as the message file.
    const std::string folder = m_folder.Path();
    // A folder's path cannot be opened as a file, which gives kComposerOpen rather than
    // kComposerInvalid.
    InitMimeComposerToFile(&c, &r, folder.c_str(), nullptr);
    EXPECT_EQ(RunMimeComposer(&c), kComposerOpen);
    FreeMimeComposer(&c);
}

TEST_F(Composer, TheMaximumOfBodyLinesEndsTheOutput)
{
    EntryPlan plan;
    plan.body = "eins\r\nzwei\r\ndrei\r\nvier\r\nfuenf\r\n";
    int errors = -1;
    // The output stops after three body lines: the body ends after "drei", without the extra CR LF
    // a whole body gets.
    const std::string m = ComposeEntry(plan, &errors, [](MimeComposerContext* c) { c->maximumBodyLines = 3; });
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(m.substr(Header(m).size()), "\r\neins\r\nzwei\r\ndrei\r\n") << m;
}

// --- headers ---

TEST_F(Composer, AddressLines)
{
    EntryPlan plan;
    // A name in front of an address in angle brackets is quoted; an address in brackets with no
    // name loses the brackets.
    plan.to = "Bob Baumann <bob@example.org>\r\n<carl@example.org>";
    plan.cc = "dora@example.org";
    int errors = -1;
    std::string h = Header(ComposeEntry(plan, &errors));
    EXPECT_NE(h.find("\r\nTo: \"Bob Baumann\" <bob@example.org>,\r\n carl@example.org\r\nCc: dora@example.org\r\n"),
              std::string::npos)
        << h;

    plan.to = "";
    plan.cc = "";
    h = Header(ComposeEntry(plan, &errors));
    // With no address at all a To line is still written, with nothing after the colon.
    EXPECT_NE(h.find("\r\nTo:\r\n"), std::string::npos) << h;

    // A name that becomes an encoded word and does not leave room for the address on its line.
    plan.to = "J\x81rgen M\x81ller <juergen.mueller-luedenscheid@example.org>";
    h = Header(ComposeEntry(plan, &errors));
    EXPECT_NE(h.find("\r\nTo: =?iso-8859-1?Q?J=FCrgen_M=FCller?=\r\n <juergen.mueller-luedenscheid@example.org>\r\n"),
              std::string::npos)
        << h;
}

// The Reply-To lines of the entry are addresses with names, written and encoded as From is.
TEST_F(Composer, ReplyToLinesAreAddressesLikeTheSender)
{
    EntryPlan plan;
    // The Reply-To property holds one address per line, like To, and comes out directly before the
    // Date line.
    plan.texts.push_back({24, "\"J\x81rgen M\x81ller\" <j@example.org>\r\nteam@example.org\r\n"});
    int errors = -1;
    const std::string h = Header(ComposeEntry(plan, &errors));
    ASSERT_EQ(errors, 0);
    EXPECT_NE(h.find("\r\nReply-To: =?iso-8859-1?Q?J=FCrgen_M=FCller?= <j@example.org>,\r\n team@example.org\r\nDate: "),
              std::string::npos)
        << h;
}

TEST_F(Composer, HeaderTextsCarryNoLineBreaks)
{
    EntryPlan plan;
    // The subject and the sender's name each carry a CR LF followed by text shaped like a header
    // line; neither may start a line of the header.
    plan.subject = "Plan\r\nBcc: eve@example.org";
    plan.fromName = "Anna\r\nX-Evil: 1";
    plan.to = "bob@example.org";
    int errors = -1;
    const std::string h = Header(ComposeEntry(plan, &errors));
    EXPECT_EQ(h.find("\r\nBcc:"), std::string::npos) << h;
    EXPECT_EQ(h.find("\r\nX-Evil:"), std::string::npos) << h;
    // The subject's own text is still written.
    EXPECT_NE(h.find("Subject: Plan"), std::string::npos) << h;
}

TEST_F(Composer, PriorityAndRecordHeaders)
{
    // Options carries the priority in bits 2 and 3: 1 is low, 2 is high, and 3 is written as
    // normal, like the default 0.
    struct Row {
        const char* label;
        uint16_t options;
        uint32_t flags;
        const char* lines;
    } rows[] = {
        {"low", 0x2000 | (1 << 2), 0, "\r\nPriority: non-urgent\r\nX-Priority: 4 (Low)\r\nImportance: low\r\n"},
        {"high", 0x2000 | (2 << 2), 0, "\r\nPriority: urgent\r\nX-Priority: 2 (High)\r\nImportance: high\r\n"},
        {"3 counts as normal", 0x2000 | (3 << 2), 0, "\r\nPriority: normal\r\nX-Priority: 3 (Normal)\r\n"},
        {"received as Cc", 0x2000, 0x200000, "\r\nX-Kerno-Cc: 1\r\nX-Kerno-Flags: 2097152\r\n"},
        {"tracked", 0x2000, 0x2000000,
         "\r\nDisposition-Notification-To: anna@example.org\r\nReturn-Receipt-To: anna@example.org\r\n"
         "Message-ID: <KOVX.0000000000000000@example.org>\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        plan.options = row.options;
        // The Cc row sets Flags 0x200000, which the header line shows again in decimal as 2097152.
        plan.flags = row.flags;
        int errors = -1;
        const std::string h = Header(ComposeEntry(plan, &errors));
        EXPECT_EQ(errors, 0);
        EXPECT_NE(h.find(row.lines), std::string::npos) << h;
    }
}

// Local seconds as the header steps turn them into UTC: by today's offset of the local clock.
int32_t ToUtc(int32_t local)
{
    SYSTEMTIME now, nowLocal;
    GetSystemTime(&now);
    GetLocalTime(&nowLocal);
    FILETIME a, b;
    SystemTimeToFileTime(&now, &a);
    SystemTimeToFileTime(&nowLocal, &b);
    const int64_t utc = int64_t(a.dwHighDateTime) << 32 | a.dwLowDateTime;
    const int64_t loc = int64_t(b.dwHighDateTime) << 32 | b.dwLowDateTime;
    // Rounded to whole minutes: the two clock reads may straddle a second.
    const int64_t offset = (loc - utc) / 10000000;
    // Rounding to the nearest minute: 3599 seconds gives (3599 + 30) / 60 * 60 = 3600. -3599 gives
    // -3629 / 60 = -60, so -3600, since the division cuts toward zero.
    return local - int32_t((offset + (offset >= 0 ? 30 : -30)) / 60 * 60);
}

TEST_F(Composer, HeadersFromTheRecordAndTheProperties)
{
    const int32_t start = 1798797600;   // 2027-01-01 10:00:00 on the local clock
    struct Row {
        const char* label;
        void (*set)(EntryPlan&, int32_t);
        std::string lines;
    } rows[] = {
        {"sensitivity", [](EntryPlan& s, int32_t) { s.numbers.push_back({310, 2}); }, "\r\nSensitivity: Private\r\n"},
        {"reply-to", [](EntryPlan& s, int32_t) { s.texts.push_back({24, "antwort@example.org"}); },
         "\r\nReply-To: antwort@example.org\r\nDate: "},
        {"message id", [](EntryPlan& s, int32_t) { s.texts.push_back({15, "abc.123@example.org"}); },
         "\r\nMessage-ID: <abc.123@example.org>\r\n"},
        {"sender name from the property", [](EntryPlan& s, int32_t) { s.texts.push_back({28, "Anna Alt"}); },
         "From: \"Anna Alt\" <anna@example.org>\r\n"},
        {"task", [](EntryPlan& s, int32_t t) {
             // The task row sets options 0x5000, a completion time an hour after the start in
             // property 201, total and actual work in 202 and 203, and company and resource lines
             // in 204 and 205.
             s.options = 0x5000;
             s.numbers.push_back({201, t + 3600});
             s.numbers.push_back({202, 120});
             s.numbers.push_back({203, 90});
             s.texts.push_back({204, "Zarvo\r\nNorix"});
             s.texts.push_back({205, "Raum 1"});
         },
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        row.set(plan, start);
        SendRec r = WriteEntry(Base(), plan);
        std::string expected = row.lines;
        // The task headers also come from record fields, which are set here before the expected
        // text is built from the same times.
        if (std::string(row.label) == "task") {
            r.ExtDocType = 0x40;
            const uint32_t state = 0x01020304, statusTime = 0x0A0B0C0D;
            // The first four task bytes hold 0x01020304 in memory order, and the header shows
            // "01020304": the composer reads the bytes back as one number and writes it in eight
            // hex digits.
            memcpy(r.TaskBytes, &state, 4);
            memcpy(r.TaskBytes + 4, &statusTime, 4);
            r.ArchiveProtocolPrinter = uint32_t(start);
            r.StopTime = uint32_t(start + 86400);
            r.TrackingRecNo = 0x11;
            r.TrackingJobID = 0x22;
            char dates[3][64];
            const int32_t times[3] = {start, start + 86400, start + 3600};
            for (int i = 0; i < 3; ++i) {
                // Each time is in local seconds; ToUtc and gmtime give the UTC wall time, which
                // the header writes followed by " UT".
                const time_t t = ToUtc(times[i]);
                strftime(dates[i], sizeof dates[i], "%d %b %Y %H:%M:%S", gmtime(&t));
            }
            // The start comes from ArchiveProtocolPrinter, the stop from StopTime and the
            // completion from property 201. The company lines lose their line break, and
            // TrackingRecNo and TrackingJobID become two groups of eight hex digits.
            expected = std::string("\r\nX-Kerno-Task: 01020304\r\nX-Kerno-StartTask: ") + dates[0] +
                       " UT\r\nX-Kerno-StopTask: " + dates[1] + " UT\r\nX-Kerno-TaskCompleted: " + dates[2] +
                       " UT\r\nX-Kerno-TotalWork: 120\r\nX-Kerno-ActualWork: 90\r\n"
                       "X-Kerno-TaskCompanies: ZarvoNorix\r\nX-Kerno-TaskResources: Raum 1\r\n"
                       "X-Kerno-Task-StatusTime: 0A0B0C0D\r\nX-Kerno-Task-IDS: 0000001100000022\r\nMIME-Version: 1.0\r\n";
        }
        int errors = -1;
        const std::string h = Header(Compose(&r, &errors));
        EXPECT_EQ(errors, 0);
        EXPECT_NE(h.find(expected), std::string::npos) << expected << "\n" << h;
    }

    EntryPlan plan;
    SendRec r = WriteEntry(Base(), plan);
    // ExpireTime is written as UTC seconds in decimal.
    r.ExpireTime = uint32_t(start);
    int errors = -1;
    const std::string h = Header(Compose(&r, &errors));
    EXPECT_NE(h.find("\r\nX-Norix-ExpireTime: " + std::to_string(ToUtc(start)) + "\r\n"), std::string::npos) << h;
}

// -1 is written as it is, 0 is the start of 1970, and 29 February 2000 checks the leap day of a
// century year. The day of the month has no leading zero.
TEST_F(Composer, DateTexts)
{
    struct Row {
        int32_t t;
        const char* text;
    } rows[] = {{0, "Thu, 1 Jan 1970 00:00:00 +0000"},
                {-1, "-1"},
                {1797757200, "Sun, 20 Dec 2026 09:00:00 +0000"},
                {951782400, "Tue, 29 Feb 2000 00:00:00 +0000"}};
    for (const Row& row : rows) {
        char text[64];
        FormatRfc822Date(row.t, text, sizeof text);
        EXPECT_STREQ(text, row.text) << row.t;
    }
}

// --- structure ---

TEST_F(Composer, BoundariesFollowTheEntry)
{
    EntryPlan plan;
    plan.html = "<html><body>Hallo</body></html>";
    plan.jobId = 0;
    plan.statusTime = 0;
    // With job ID and status time 0, the boundary's second number is the current time in hex. It
    // is read 39 characters past the match: "boundary=\"" is 10, "----_=_NextPart_000_" is 20,
    // then 8 hex digits and the dot.
    const int32_t before = int32_t(time(nullptr));
    int errors = -1;
    const std::string m = ComposeEntry(plan, &errors);
    const int32_t after = int32_t(time(nullptr));
    ASSERT_EQ(errors, 0);
    const size_t at = m.find("boundary=\"----_=_NextPart_000_0059C2F1.");
    ASSERT_NE(at, std::string::npos) << m;
    const unsigned stamp = unsigned(strtoul(m.c_str() + at + 39, nullptr, 16));
    EXPECT_GE(stamp, unsigned(before));
    EXPECT_LE(stamp, unsigned(after));

    plan.jobId = 0xABC;
    plan.statusTime = 0x12345678;
    const std::string n = ComposeEntry(plan, &errors);
    // Otherwise the boundary takes the job ID in eight hex digits and the status time. A delimiter
    // line puts "--" in front, and the closing delimiter also adds "--" at the end.
    EXPECT_NE(n.find("\r\n------_=_NextPart_000_00000ABC.12345678\r\nContent-Type: text/plain;"), std::string::npos);
    EXPECT_NE(n.find("\r\n------_=_NextPart_000_00000ABC.12345678--\r\n"), std::string::npos);
}

TEST_F(Composer, AttachmentTypesAndCodings)
{
    EntryPlan plan;
    // The type follows the extension in any letter case: BILD.GIF is image/gif, an unknown
    // extension is application/octet-stream, and both go as base64. "GIF89a" encodes as
    // "R0lGODlh".
    plan.attachments.push_back({"BILD.GIF", "GIF89a"});
    plan.attachments.push_back({"daten.xyz", "xyz"});
    AttachmentPlan mail{"weiter.eml", "From: a@b\r\nSubject: x\r\n\r\nText ohne Zeilenende"};
    mail.flags = 0x10;
    plan.attachments.push_back(mail);
    int errors = -1;
    const std::string m = ComposeEntry(plan, &errors);
    ASSERT_EQ(errors, 0);
    EXPECT_NE(m.find("Content-Type: image/gif;\r\n name=\"BILD.GIF\"\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment;\r\n filename=\"BILD.GIF\"\r\n\r\nR0lGODlh\r\n\r\n------"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("Content-Type: application/octet-stream;\r\n name=\"daten.xyz\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"),
              std::string::npos);
    // A stored mail goes as it is; its short last line gets one line break before the delimiter.
    EXPECT_NE(m.find("Content-Type: message/rfc822;\r\n name=\"weiter.eml\"\r\nContent-Transfer-Encoding: 7Bit\r\n"
                     "Content-Disposition: attachment;\r\n filename=\"weiter.eml\"\r\n\r\n"
                     "From: a@b\r\nSubject: x\r\n\r\nText ohne Zeilenende\r\n------"),
              std::string::npos)
        << m;
}

// A name a quoted string holds goes as one, with quoted-pairs; any other as encoded words, which most
// readers take in the quoted name, and in the form of RFC 2231 in the disposition.
TEST_F(Composer, AttachmentNamesStayWhole)
{
    const struct {
        const char* label;
        std::string name;
        std::string type;          // the name parameter of Content-Type
        std::string disposition;   // the file name parameter of Content-Disposition
    } rows[] = {
        {"quotes and a semicolon", "Bericht \"final\"; v2.txt", "name=\"Bericht \\\"final\\\"; v2.txt\"",
         "filename=\"Bericht \\\"final\\\"; v2.txt\""},
        {"a backslash", "a\\b.txt", "name=\"a\\\\b.txt\"", "filename=\"a\\\\b.txt\""},
        {"an umlaut", "\x9A" "bersicht 1.pdf", "name=\"=?iso-8859-1?Q?=DCbersicht_1=2Epdf?=\"",
         "filename*=utf-8''%C3%9Cbersicht%201.pdf"},
        {"a text like an encoded word", "=?x?q?a?=.txt", "name=\"=?iso-8859-1?Q?=3D=3Fx=3Fq=3Fa=3F=3D=2Etxt?=\"",
         "filename*=utf-8''%3D%3Fx%3Fq%3Fa%3F%3D.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        plan.attachments.push_back({row.name, "Daten"});
        int errors = -1;
        const std::string m = ComposeEntry(plan, &errors);
        ASSERT_EQ(errors, 0);
        EXPECT_NE(m.find("Content-Type: application/octet-stream;\r\n " + row.type + "\r\n"), std::string::npos) << m;
        EXPECT_NE(m.find("Content-Disposition: attachment;\r\n " + row.disposition + "\r\n\r\n"), std::string::npos) << m;
    }
    // A long name beyond ASCII: RFC 2231 sections, none of them cut inside an escape.
    EntryPlan plan;
    // Sixty OEM bytes that each become %C3%A4 in UTF-8, too long for one section. The values of
    // all filename* sections, joined, must give back the whole name.
    plan.attachments.push_back({std::string(60, '\x84') + ".txt", "Daten"});
    int errors = -1;
    const std::string m = ComposeEntry(plan, &errors);
    std::string joined;
    // Each section's value runs from its '=' to the next ';' or CR; the first value still carries
    // "utf-8''".
    for (size_t at = m.find(" filename*"); at != std::string::npos; at = m.find(" filename*", at + 1)) {
        const size_t equals = m.find('=', at);
        const size_t end = m.find_first_of(";\r", equals);
        joined += m.substr(equals + 1, end - equals - 1);
    }
    std::string expected = "utf-8''";
    for (int i = 0; i < 60; ++i) expected += "%C3%A4";
    EXPECT_EQ(joined, expected + ".txt") << m;
}

// A long name in the form of RFC 2231: readers may decode each section alone, so every section ends
// between characters. Characters of two, three and four bytes, moved by a few ASCII letters across
// every place where a section can end.
TEST(AttachmentNameSections, EachSectionDecodesAlone)
{
    const struct {
        const char* label;
        std::string letter;
        int count;
    } letters[] = {
        {"umlauts", u8"\u00fc", 40},
        {"CJK", u8"\u6f22", 30},
        {"emoji", u8"\U0001F600", 20},
    };
    // Reads one uppercase hex digit, the form the sections use.
    const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (const auto& l : letters) {
        // Shifting the name by 0 up to three characters' worth of ASCII letters puts character
        // boundaries at every offset a section end can fall on. That is 6 shifts for the two-byte
        // letter, 9 for the three-byte one and 12 for the four-byte one.
        for (size_t shift = 0; shift < 3 * l.letter.size(); ++shift) {
            SCOPED_TRACE(std::string(l.label) + ", shifted by " + std::to_string(shift));
            std::string name = "M" + std::string(shift, 'x');
            for (int i = 0; i < l.count; ++i) name += l.letter;
            name += "llabfuhr.txt";
            const std::string parameter = ExtendedParameter("filename", name, "utf-8");
            std::string joined;
            int sections = 0;
            size_t start = 0;
            for (bool last = false; !last; ++sections) {
                // Sections are separated by ";\r\n ", and start moves 4 characters past the
                // separator. After the last section the loop ends before start is used again.
                size_t end = parameter.find(";\r\n ", start);
                last = end == std::string::npos;
                const std::string section = parameter.substr(start, last ? std::string::npos : end - start);
                start = end + 4;
                // Section n is named filename*n*, and only the first gives the charset and the
                // empty language.
                const std::string head = "filename*" + std::to_string(sections) + "*=" + (sections ? "" : "utf-8''");
                ASSERT_EQ(section.compare(0, head.size(), head), 0) << section;
                std::string bytes;
                for (size_t i = head.size(); i < section.size(); ++i) {
                    if (section[i] == '%' && i + 2 < section.size()) {
                        bytes += char(hex(section[i + 1]) << 4 | hex(section[i + 2]));
                        i += 2;
                    } else {
                        bytes += section[i];
                    }
                }
                // Every section, decoded on its own, must be whole UTF-8.
                EXPECT_TRUE(IsUtf8(bytes)) << section;
                joined += bytes;
            }
            // The names are long enough for at least three sections, so more than one section end
            // is tested.
            EXPECT_GE(sections, 3) << parameter;
            EXPECT_EQ(joined, name);
        }
    }
}

// A stored mail goes as a message part, declared as what its bytes are, when they can stand there as
// they are; else as the file it is.
TEST_F(Composer, StoredMailsGoAsTheyAreOrAsFiles)
{
    // A line of 998 characters still goes as it is, and one of 999 does not. Bare LF line ends or
    // a NUL also turn the mail into a base64 file. The NUL row gives its length, so the string
    // keeps the bytes after the NUL.
    const struct {
        const char* label;
        std::string data;
        const char* type;
        const char* coding;
    } rows[] = {
        {"7-bit", "From: a@b\r\n\r\nText\r\n", "message/rfc822", "7Bit"},
        {"8-bit", "From: a@b\r\n\r\nGr\xFC\xDF" "e\r\n", "message/rfc822", "8Bit"},
        {"a line of 998", "From: a@b\r\n\r\n" + std::string(998, 'x') + "\r\n", "message/rfc822", "7Bit"},
        {"a line of 999", "From: a@b\r\n\r\n" + std::string(999, 'x') + "\r\n", "application/octet-stream", "base64"},
        {"bare line ends", "From: a@b\n\nText\n", "application/octet-stream", "base64"},
        {"a NUL", std::string("From: a@b\r\n\r\nT\0t\r\n", 19), "application/octet-stream", "base64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        AttachmentPlan mail{"weiter.eml", row.data};
        mail.flags = 0x10;
        plan.attachments.push_back(mail);
        int errors = -1;
        const std::string m = ComposeEntry(plan, &errors);
        ASSERT_EQ(errors, 0);
        const std::string header = std::string("Content-Type: ") + row.type + ";\r\n name=\"weiter.eml\"\r\n" +
                                   "Content-Transfer-Encoding: " + row.coding + "\r\nContent-Disposition: attachment;\r\n" +
                                   " filename=\"weiter.eml\"\r\n\r\n";
        const size_t at = m.find(header);
        ASSERT_NE(at, std::string::npos) << m;
        // Only a message part carries the mail's bytes unchanged after its header.
        if (std::string(row.type) == "message/rfc822")
            EXPECT_EQ(m.compare(at + header.size(), row.data.size(), row.data), 0) << "the bytes as they are";
    }
}

// No part that goes as it stands holds a delimiter of its message: the boundaries take a second
// number that none of them holds. Encoded parts cannot hold one (their encodings write no "=" of it).
TEST_F(Composer, NoPartHoldsADelimiterOfItsMessage)
{
    // The delimiters the message would use with the default job ID 0x1234 and status time
    // 0x5F000000. d0 is the first delimiter, with the second number as it starts. d1 is a closing
    // delimiter one level down, with that number plus one.
    const std::string d0 = "------_=_NextPart_000_00001234.5F000000";
    const std::string d1 = "------_=_NextPart_001_00001234.5F000001--";
    // Short lines up to 11 bytes before the end of the first block the text is read in.
    std::string pieces;
    // 78 lines of 52 bytes and one of 29 make 4085 bytes, so d0 begins 11 bytes before byte 4096
    // and runs across it.
    for (int i = 0; i < 78; ++i) pieces += std::string(50, 'y') + "\r\n";
    pieces += std::string(27, 'y') + "\r\n";
    const struct {
        const char* label;
        std::string body;
        AttachmentPlan attachment;
        uint16_t flags;
        const char* number;
    } rows[] = {
        {"a 7-bit text", "x\r\n" + d0 + "\r\n" + d1 + "\r\n", {"a.bin", "x"}, 2, "5F000002"},
        {"an 8-bit text goes quoted-printable", "\xC3\xA4\r\n" + d0 + "\r\n", {"a.bin", "x"}, 2, "5F000000"},
        {"a stored mail", "x\r\n", {"a.eml", "From: a@b\r\n\r\n" + d0 + "\r\n"}, 0x10, "5F000001"},
        {"a Base64 attachment", "x\r\n", {"a.bin", d0 + "\r\n"}, 2, "5F000000"},
        {"a delimiter cut by the end of a piece", pieces + d0 + "\r\n", {"a.bin", "x"}, 2, "5F000001"},
    };
    // Each row gives the second number the boundary must end with. The 7-bit text holds delimiters
    // with 5F000000 and 5F000001, so the number moves on to 5F000002. The stored mail and the cut
    // text hold only 5F000000, so the number moves to 5F000001.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        plan.body = row.body;
        AttachmentPlan a = row.attachment;
        a.flags = row.flags;
        plan.attachments.push_back(a);
        int errors = -1;
        const std::string m = ComposeEntry(plan, &errors);
        ASSERT_EQ(errors, 0);
        EXPECT_NE(Header(m).find(std::string("boundary=\"----_=_NextPart_000_00001234.") + row.number + "\""),
                  std::string::npos)
            << Header(m);
    }
}

// Text parts go with CR LF line ends whatever their source holds, and a 7-bit text goes as it stands
// only while its lines are short enough; a longer line goes quoted-printable, unchanged.
TEST_F(Composer, TextLinesGoWholeWithCrLf)
{
    // 92 bytes plus 44 lines of 91 bytes make 4096 bytes of text before "Ende".
    std::string pieces = std::string(90, 'x') + "\r\n";
    for (int i = 0; i < 44; ++i) pieces += std::string(89, 'x') + "\r\n";   // a CR LF across two pieces
    const struct {
        const char* label;
        std::string body;
        std::string text;
        const char* coding;
    } rows[] = {
        {"CR only", "a\rb\r\rc\r", "a\r\nb\r\n\r\nc\r\n", "7Bit"},
        {"LF only", "a\nb\n\nc", "a\r\nb\r\n\r\nc\r\n", "7Bit"},
        {"CR LF across pieces", pieces + "Ende\r", pieces + "Ende\r\n", "7Bit"},
        {"a line of 998", std::string(998, 'a') + "\r\n", std::string(998, 'a') + "\r\n", "7Bit"},
        {"a line of 999", std::string(999, 'a') + "\rb", std::string(999, 'a') + "\r\nb\r\n", "quoted-printable"},
        {"CR only, 8-bit", "\xC3\xA4\r\xC3\xB6\r", "=E4\r\n=F6\r\n", "quoted-printable"},
    };
    // A lone CR or LF becomes CR LF, and a last line without an end gets one. In the last row the
    // UTF-8 letters come out as their iso-8859-1 bytes, =E4 and =F6, since iso-8859-1 is the
    // plan's plain charset.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        plan.body = row.body;
        int errors = -1;
        const std::string m = ComposeEntry(plan, &errors);
        ASSERT_EQ(errors, 0);
        const std::string h = Header(m);
        EXPECT_NE(h.find(std::string("Content-Transfer-Encoding: ") + row.coding + "\r\n"), std::string::npos) << h;
        std::string text = m.substr(h.size() + 2);
        size_t start = 0;
        // Lines may hold 998 characters in 7Bit and 76 in quoted-printable.
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            EXPECT_LE(end - start, std::string(row.coding) == "7Bit" ? 998u : 76u);
        // Soft line breaks are removed before the comparison; the whole text ends with one CR LF
        // more than the body.
        for (size_t soft; (soft = text.find("=\r\n")) != std::string::npos;) text.erase(soft, 3);
        EXPECT_TRUE(text == row.text + "\r\n") << text.substr(0, 200);
    }
}

// The caller's rows are matched ignoring case and win over the built-in types: "GIF" gives
// image/x-gif for bild.gif instead of image/gif.
TEST_F(Composer, TheCallersCodingRowsComeFirst)
{
    EntryPlan plan;
    plan.attachments.push_back({"liste.csv", "a;b\r\n"});
    plan.attachments.push_back({"bild.gif", "GIF89a"});
    SendRec r = WriteEntry(Base(), plan);
    AttachmentCoding rows;
    ASSERT_TRUE(InitAttachmentCoding(&rows, nullptr));
    AddAttachmentCoding(&rows, "csv", "text/csv", kComposerQuotedPrintable, nullptr);
    AddAttachmentCoding(&rows, "GIF", "image/x-gif", kComposerBase64, nullptr);
    AddAttachmentCoding(&rows, "tmp", "x/none", 0, nullptr);
    EXPECT_EQ(rows.count, 2) << "a row without coding is not added";
    StrCache out;
    InitStrCache(&out, nullptr);
    MimeComposerContext c;
    InitMimeComposer(&c, &r, nullptr);
    c.destKind = kComposerDestStrCache;
    c.textCache = &out;
    // The table is only lent to the run; the caller frees it afterwards.
    c.codingTable = &rows;
    EXPECT_EQ(RunMimeComposer(&c), 0);
    FreeMimeComposer(&c);
    const std::string m = StrCacheData(&out);
    FreeStrCache(&out);
    FreeAttachmentCoding(&rows);
    EXPECT_NE(m.find("text/csv;\r\n name=\"liste.csv\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    EXPECT_NE(m.find("image/x-gif;\r\n name=\"bild.gif\"\r\nContent-Transfer-Encoding: base64\r\n"), std::string::npos);
}

TEST_F(Composer, TheFiveStructures)
{
    struct Row {
        const char* label;
        bool html;
        bool attachment;
        bool image;
        bool calendar;
        const char* top;
        int levels;   // boundaries opened
    } rows[] = {
        {"text", false, false, false, false, "text/plain", 0},
        {"html", true, false, false, false, "multipart/alternative", 1},
        {"attachment", false, true, false, false, "multipart/mixed", 1},
        {"html with attachment", true, true, false, false, "multipart/mixed", 2},
        {"inline image", true, false, true, false, "multipart/related", 2},
        {"both", true, true, true, false, "multipart/mixed", 3},
        {"calendar", false, false, false, true, "multipart/alternative", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EntryPlan plan;
        if (row.html) plan.html = "<html><body><img src=\"cid:bild@x\">Hallo</body></html>";
        if (row.attachment) plan.attachments.push_back({"plan.txt", "Der Plan"});
        if (row.image) plan.attachments.push_back({"bild.gif", "GIF89a", "bild@x"});
        // Flags 0x10000000, the meeting byte 1 and a calendar text make the entry a meeting
        // request, sent as a text/calendar part.
        if (row.calendar) {
            plan.flags = 0x10000000;
            plan.meeting = 1;
            plan.calendar = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
        }
        int errors = -1;
        const std::string m = ComposeEntry(plan, &errors);
        ASSERT_EQ(errors, 0);
        EXPECT_NE(Header(m).find(std::string("Content-Type: ") + row.top), std::string::npos) << m;
        // Boundary names carry their nesting level in three digits, 000 for the outermost. Each
        // opened level must close exactly once, and no deeper level may appear.
        for (int level = 0; level < 3; ++level) {
            char closing[64];
            snprintf(closing, sizeof closing, "NextPart_%03d_00001234.5F000000--\r\n", level);
            EXPECT_EQ(Count(m, closing), level < row.levels ? 1u : 0u) << level << m;
        }
        if (row.image) EXPECT_NE(m.find("Content-ID: <bild@x>\r\n\r\n"), std::string::npos);
        if (row.image) EXPECT_EQ(Count(m, "filename=\"bild.gif\""), 0u) << "an inline image is no attachment";
        if (row.calendar)
            EXPECT_NE(m.find("Content-Type: text/calendar;\r\n method=REQUEST;\r\n name=\"meeting.ics\"\r\n"
                             "Content-Transfer-Encoding: 8Bit\r\n\r\nBEGIN:VCALENDAR\r\n"),
                      std::string::npos)
                << m;
    }
}

TEST_F(Composer, NotesBecomeAnAttachmentOfTheirOwn)
{
    EntryPlan plan;
    plan.notes = "Notizen";
    int errors = -1;
    const std::string m = ComposeEntry(plan, &errors);
    ASSERT_EQ(errors, 0);
    // The notes alone make the message multipart/mixed.
    EXPECT_NE(Header(m).find("Content-Type: multipart/mixed;"), std::string::npos);
    const size_t at = m.find("name=\"KernoOrlentaNotes.dat\"\r\nContent-Transfer-Encoding: base64\r\n");
    ASSERT_NE(at, std::string::npos) << m;
    // 1, 0xE398, the length the property reports (the text and its end), then the text.
    EXPECT_NE(m.find("AQCY4wgAAABOb3RpemVu", at), std::string::npos) << m.substr(at);
}

TEST_F(Composer, TheMetaTagIsRewrittenOnceWhereverThePiecesEnd)
{
    // The tag starts at byte 12 + at of the HTML, after "<html><head>": at 12, 4082, 4102, 4107
    // and 8192.
    for (size_t at : {size_t(0), size_t(4070), size_t(4090), size_t(4095), size_t(8180)}) {
        SCOPED_TRACE(at);
        EntryPlan plan;
        const std::string tag = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">";
        std::string html = "<html><head>";
        html += std::string(at, 'x');
        html += tag + "<meta http-equiv=content-type content=x></head><body>Gr\xC3\xBC\xC3\x9F" "e</body></html>";
        plan.html = html;
        int errors = -1;
        // 8Bit keeps the HTML as written in the output, so it can be compared byte for byte.
        const std::string m = ComposeEntry(plan, &errors, [](MimeComposerContext* c) { c->htmlCoding = kComposer8Bit; });
        ASSERT_EQ(errors, 0);
        // Only the first tag is replaced, by one that names utf-8. The second, lower-case and
        // unquoted, stays as written.
        std::string expected = html;
        expected.replace(expected.find(tag), tag.size(),
                         "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">");
        // The 8-bit part breaks lines at 996 characters: compare without the breaks it put in.
        const size_t start = m.find("<html>");
        ASSERT_NE(start, std::string::npos);
        std::string part = m.substr(start, m.find("</html>") + 7 - start);
        for (size_t p; (p = part.find("\r\n")) != std::string::npos;) part.erase(p, 2);
        EXPECT_TRUE(part == expected) << part.substr(at, 300);
    }
}

TEST_F(Composer, AMetaTagCutByTheEndOfTheHtmlIsGivenAsItIs)
{
    EntryPlan plan;
    // The meta tag at the very end has no closing '>', and the HTML goes out unchanged, directly
    // followed by the part's end.
    plan.html = "<html><body>Hallo</body></html><meta http-equiv=content-type content=";
    int errors = -1;
    const std::string m = ComposeEntry(plan, &errors, [](MimeComposerContext* c) { c->htmlCoding = kComposer8Bit; });
    ASSERT_EQ(errors, 0);
    EXPECT_NE(m.find("\r\n\r\n" + plan.html + "\r\n\r\n------"), std::string::npos) << m;
}

// --- the round trip through the import ---

TEST_F(Composer, WhatTheComposerWritesTheImportReadsBack)
{
    EntryPlan plan;
    // The subject is OEM, the body is UTF-8 with a line that starts with a dot, and the HTML
    // refers to the image by its Content-ID.
    plan.subject = "Angebot f\x81r Bob";
    plan.to = "Bob Baumann <bob@example.org>\r\ncarl@example.org";
    plan.cc = "dora@example.org";
    plan.body = "Hallo Bob,\r\nanbei der Plan f\xC3\xBCr morgen.\r\n.Punkt\r\n";
    plan.plainCharset = "utf-8";
    plan.html = "<html><body><p>Hallo <img src=\"cid:bild@x\"></p></body></html>";
    std::string binary;
    // i * 7 runs through all 256 byte values in every 256 steps, as 7 and 256 share no factor.
    for (int i = 0; i < 5000; ++i) binary += char(i * 7);
    plan.attachments.push_back({"plan.bin", binary});
    plan.attachments.push_back({"bild.gif", "GIF89a\x01\x02", "bild@x"});
    SendRec r = WriteEntry(Base(), plan);
    char file[MAX_PATH] = {};
    ASSERT_EQ(KNMakeMimeMessage(&r, file), 1);

    const std::string back = Base("back");
    SendRec imported;
    memset(&imported, 0, sizeof imported);
    ASSERT_TRUE(ImportInternetMessage(file, (back + ".001").c_str(), kImportCopyRecord | kImportNoDotEnd, &imported));
    DeleteFileA(file);
    EXPECT_STREQ(GetSendRecString(&imported, kSRSubject), "Angebot f\x81r Bob");
    EXPECT_STREQ(GetSendRecString(&imported, kSRFrom), "anna@example.org");
    // The body must come back byte for byte, its line that starts with a dot included.
    EXPECT_EQ(testsupport::ReadAll(back + ".001"), plan.body);
    char value[4096] = {};
    KNGetProperty((back + ".0tx").c_str(), 1, value, sizeof value - 1, 0);
    EXPECT_NE(std::string(value).find("<p>Hallo <img src=\"cid:bild@x\"></p>"), std::string::npos) << value;
    memset(value, 0, sizeof value);
    KNGetProperty((back + ".0tx").c_str(), 25, value, sizeof value - 1, 0);
    EXPECT_NE(std::string(value).find("bob@example.org"), std::string::npos) << value;
    EXPECT_NE(std::string(value).find("carl@example.org"), std::string::npos) << value;
    memset(value, 0, sizeof value);
    KNGetProperty((back + ".0tx").c_str(), 26, value, sizeof value - 1, 0);
    EXPECT_NE(std::string(value).find("dora@example.org"), std::string::npos) << value;
    const std::string directory = testsupport::ReadAll(back + ".$00");
    // The directory holds two records. Their order is not fixed, so each data file is matched by
    // the name in its record.
    ASSERT_EQ(directory.size(), 2 * sizeof(AttachmentDirectoryRecord));
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        AttachmentDirectoryRecord record;
        memcpy(&record, directory.data() + i * sizeof record, sizeof record);
        char name[128];
        names.push_back(RecordLongName(record, name));
        char extension[8];
        snprintf(extension, sizeof extension, ".$%02X", i + 1);
        const std::string data = testsupport::ReadAll(back + extension);
        EXPECT_EQ(data, names.back() == "plan.bin" ? binary : std::string("GIF89a\x01\x02")) << names.back();
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "plan.bin"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "bild.gif"), names.end());
}

// --- driven by check_composer.py ---

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// cases.txt: per case the lines "case NAME", "utf8headers" (the texts of the case are UTF-8, else OEM), then "subject|from|fromname|plaincharset|htmlcharset TEXT",
// "to|cc|replyto ADDRESS LINE", "text FILE", "html FILE", "att FILE|NAME[|CID]", "mail FILE|NAME", "end". Texts
// are OEM, files are in the folder; each case is written to NAME.eml.
TEST(ComposerReference, WriteSamples)
{
    const char* folder = getenv("COMPOSER_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_composer.py";
    AttachModule(GetModuleHandleA(nullptr));
    const std::string dir = std::string(folder) + "\\";
    EntryPlan plan;
    std::string name;
    std::vector<std::string> to, cc, replyTo;
    for (const std::string& line : Lines(testsupport::ReadAll(dir + "cases.txt"))) {
        // The key is the text before the first blank and the value the rest; a line without a
        // blank has an empty value.
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (key == "case") {
            // A fresh plan keeps the default subject and sender but loses the default To and body,
            // so a case that gives neither has none.
            plan = EntryPlan();
            plan.to.clear();
            plan.body.clear();
            to.clear();
            cc.clear();
            replyTo.clear();
            name = value;
        } else if (key == "utf8headers") {
            plan.flagsEx = 0x10000;
        } else if (key == "subject") {
            plan.subject = value;
        } else if (key == "from") {
            plan.from = value;
        } else if (key == "fromname") {
            plan.fromName = value;
        } else if (key == "plaincharset") {
            plan.plainCharset = value;
        } else if (key == "htmlcharset") {
            plan.htmlCharset = value;
        } else if (key == "to" || key == "cc" || key == "replyto") {
            (key == "to" ? to : key == "cc" ? cc : replyTo).push_back(value);
        } else if (key == "text") {
            plan.body = testsupport::ReadAll(dir + value);
        } else if (key == "html") {
            plan.html = testsupport::ReadAll(dir + value);
        } else if (key == "att" || key == "mail") {
            std::vector<std::string> parts;
            size_t from = 0;
            for (size_t bar; (bar = value.find('|', from)) != std::string::npos; from = bar + 1)
                parts.push_back(value.substr(from, bar - from));
            parts.push_back(value.substr(from));
            ASSERT_GE(parts.size(), 2u) << line;
            // FILE|NAME|CID is split at '|': the data is read from FILE, the attachment is named
            // NAME, and a third part makes it an inline image.
            AttachmentPlan a{parts[1], testsupport::ReadAll(dir + parts[0]), parts.size() > 2 ? parts[2] : ""};
            if (key == "mail") a.flags = 0x10;
            plan.attachments.push_back(a);
        } else if (key == "end") {
            // At "end" the collected lines are joined with CR LF, one address per line as the
            // entry holds them. Reply-To goes to property 24 only when at least one line was
            // given.
            for (size_t i = 0; i < to.size(); ++i) plan.to += (i ? "\r\n" : "") + to[i];
            for (size_t i = 0; i < cc.size(); ++i) plan.cc += (i ? "\r\n" : "") + cc[i];
            std::string lines;
            for (size_t i = 0; i < replyTo.size(); ++i) lines += (i ? "\r\n" : "") + replyTo[i];
            if (!lines.empty()) plan.texts.push_back({24, lines});
            const std::string base = dir + name;
            SendRec r = WriteEntry(base, plan);
            char file[MAX_PATH] = {};
            ASSERT_EQ(KNMakeMimeMessage(&r, file), 1) << name;
            // The message file is copied to NAME.eml, replacing an earlier copy, and then removed.
            ASSERT_TRUE(CopyFileA(file, (base + ".eml").c_str(), FALSE)) << name;
            DeleteFileA(file);
        }
    }
}

// --- S/MIME ---

// What the caller's callback answers for the S/MIME steps, and the steps it was asked.
struct SmimeAnswers {
    // The certificate the callback gives at step 34; it may be null.
    PCCERT_CONTEXT signer = nullptr;
    // A recipient whose certificate is none is answered without one.
    std::vector<std::pair<std::string, PCCERT_CONTEXT>> recipients;
    std::vector<int> steps;
};
// SmimeCallback reads the answers through this pointer; SetUp points it at the fixture's answers
// and TearDown clears it.
SmimeAnswers* g_smime = nullptr;

// Step 34 gives the signer. Step 77 is asked for each addressIndex and ends the list with
// kAnswerSpecial past the last recipient. Step 78 gives that recipient's certificate, and leaves
// the field untouched when the answer has none.
int SmimeCallback(MimeComposerContext* c, StrCache*, StrCache*, int step)
{
    g_smime->steps.push_back(step);
    switch (step) {
    case 34:
        c->signerCertificate = g_smime->signer;
        return kAnswerDone;
    case 77:
        if (c->addressIndex >= int(g_smime->recipients.size())) return kAnswerSpecial;
        StrCacheSetText(&c->address, g_smime->recipients[size_t(c->addressIndex)].first.c_str(), -1);
        return kAnswerDone;
    case 78:
        if (g_smime->recipients[size_t(c->addressIndex)].second)
            c->recipientCertificate = g_smime->recipients[size_t(c->addressIndex)].second;
        return kAnswerDone;
    default: return kAnswerBuiltIn;
    }
}

class SmimeComposer : public Composer {
protected:
    static void SetUpTestSuite()
    {
        Composer::SetUpTestSuite();
        if (testsupport::SmimeDir().empty()) return;
        // The certificates are imported once for the suite, and only when the folder is set. SetUp
        // then fails every test if the import did not work.
        s_ready = testsupport::ImportUser("alice") && testsupport::ImportUser("bob") && testsupport::AddDer("ca", "ROOT");
    }
    void SetUp() override
    {
        if (testsupport::SmimeDir().empty()) GTEST_SKIP() << "run by check_smime.py, which makes the certificates";
        ASSERT_TRUE(s_ready) << "the certificates could not be imported";
        // Alice and Bob are looked up by address among the user's own certificates, Carl through
        // CertificateOf.
        alice.c = testsupport::MyCertificate("alice@example.org");
        bob.c = testsupport::MyCertificate("bob@example.org");
        carl.c = testsupport::CertificateOf("carl");
        ASSERT_TRUE(alice.c && bob.c && carl.c);
        g_smime = &answers;
    }
    void TearDown() override { g_smime = nullptr; }

    // Composes the entry with the S/MIME requests; the callback answers from the fixture's answers.
    std::string ComposeSmime(const EntryPlan& plan, bool sign, bool encrypt, int cipher, int* errors)
    {
        // ComposeEntry takes a plain function pointer, so the lambda cannot capture the arguments;
        // they reach it through these static members.
        s_sign = sign;
        s_encrypt = encrypt;
        s_cipher = cipher;
        return ComposeEntry(plan, errors, [](MimeComposerContext* c) {
            c->signRequest = s_sign;
            c->encryptRequest = s_encrypt;
            c->cipher = uint8_t(s_cipher);
            c->callback = SmimeCallback;
        });
    }

    static bool s_ready;
    static bool s_sign, s_encrypt;
    static int s_cipher;
    testsupport::CertHolder alice, bob, carl;
    SmimeAnswers answers;
};
bool SmimeComposer::s_ready = false;
bool SmimeComposer::s_sign = false;
bool SmimeComposer::s_encrypt = false;
int SmimeComposer::s_cipher = 0;

// HTML and two attachments, one of them binary with a NUL, so signing and encrypting cover a
// multipart/mixed body.
EntryPlan MixedPlan()
{
    EntryPlan plan;
    plan.html = "<html><body><p>Hallo Bob</p></body></html>";
    plan.attachments = {{"plan.bin", std::string("\x00\x01\x02\xff binary", 11)}, {"notiz.txt", "eine Notiz\r\n"}};
    return plan;
}

// The messages that openssl checks (check_smime.py): signed, encrypted with every cipher, both.
TEST_F(SmimeComposer, WritesTheMessagesThatOpensslChecks)
{
    struct Case {
        const char* name;
        bool mixed, sign, encrypt;
        int cipher;
    } const cases[] = {
        {"signed_text", false, true, false, 0},   {"signed_mixed", true, true, false, 0},
        {"enc_3des", false, false, true, 0},      {"enc_rc2_128", false, false, true, 1},
        {"enc_rc2_64", false, false, true, 2},    {"enc_des", false, false, true, 3},
        {"enc_rc2_40", true, false, true, 4},     {"signed_encrypted", true, true, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from fresh answers: Alice signs, and Bob and Carl receive.
        answers = SmimeAnswers();
        answers.signer = alice.c;
        answers.recipients = {{"bob@example.org", bob.c}, {"carl@example.org", carl.c}};
        int errors = -1;
        const std::string message = ComposeSmime(k.mixed ? MixedPlan() : EntryPlan(), k.sign, k.encrypt, k.cipher, &errors);
        EXPECT_EQ(errors, 0) << g_trace;
        // Each message goes to the S/MIME folder as "ours_" plus the case name, where the script
        // checks it.
        testsupport::WriteAll(testsupport::SmimeDir() + "ours_" + k.name + ".eml", message);
    }
}

TEST_F(SmimeComposer, ASignedMessageNamesItsDigestAndCarriesOneSignature)
{
    answers.signer = alice.c;
    int errors = -1;
    const std::string message = ComposeSmime(MixedPlan(), true, false, 0, &errors);
    ASSERT_EQ(errors, 0);
    const std::string header = Header(message);
    // The signed message is multipart/signed naming sha-256, with one signature part and one
    // preamble.
    EXPECT_NE(header.find("Content-Type: multipart/signed;\r\n protocol=\"application/x-pkcs7-signature\";\r\n micalg=sha-256;"),
              std::string::npos) << header;
    EXPECT_EQ(Count(message, "Content-Type: application/x-pkcs7-signature;"), 1u);
    EXPECT_EQ(Count(message, "S/MIME format"), 1u);
    // The signed entity is the inner multipart/mixed one level down.
    EXPECT_NE(message.find("\r\nContent-Type: multipart/mixed;\r\n boundary=\"----_=_NextPart_001_"), std::string::npos);
    // The signer is asked for only once.
    EXPECT_EQ(std::count(answers.steps.begin(), answers.steps.end(), 34), 1);
}

TEST_F(SmimeComposer, WithoutASignerCertificateNothingIsSigned)
{
    answers.signer = nullptr;
    int errors = -1;
    const std::string message = ComposeSmime(EntryPlan(), true, false, 0, &errors);
    // errors holds bits, and the no-signer bit must be among them; the body text must not appear
    // anywhere.
    EXPECT_EQ(errors & kComposerNoSigner, kComposerNoSigner);
    EXPECT_EQ(message.find("Hallo Bob"), std::string::npos) << message;
}

// Each recipient needs a certificate of its own: one answered without a certificate must not be
// encrypted to the previous recipient's key, and nothing of the message goes out in the clear.
TEST_F(SmimeComposer, ARecipientWithoutACertificateFailsTheMessage)
{
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, PCCERT_CONTEXT>> recipients;
    };
    // Dora's address comes with no certificate, and the last case has no recipient at all.
    const Case cases[] = {
        {"second without", {{"bob@example.org", bob.c}, {"dora@example.org", nullptr}}},
        {"first without", {{"dora@example.org", nullptr}, {"bob@example.org", bob.c}}},
        {"none at all", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        answers = SmimeAnswers();
        answers.recipients = k.recipients;
        int errors = -1;
        const std::string message = ComposeSmime(EntryPlan(), false, true, 0, &errors);
        EXPECT_EQ(errors & kComposerRecipients, kComposerRecipients);
        EXPECT_EQ(message.find("Hallo Bob"), std::string::npos) << message;
        EXPECT_EQ(message.find("Content-Type: text/plain"), std::string::npos) << message;
    }
}

TEST_F(SmimeComposer, AnEncryptedMessageHasItsHeaderOnceAndOneEnvelope)
{
    // The empty address comes first and is passed over, so Bob is the only recipient.
    answers.recipients = {{"", nullptr}, {"bob@example.org", bob.c}};
    int errors = -1;
    const std::string message = ComposeSmime(MixedPlan(), false, true, 0, &errors);
    ASSERT_EQ(errors, 0) << g_trace;
    EXPECT_EQ(Count(message, "Subject: Plan\r\n"), 1u) << message;
    // Only the outer header is in the clear: one Subject and one Content-Type.
    EXPECT_EQ(Count(message, "Content-Type: "), 1u) << message;
    EXPECT_NE(Header(message).find("Content-Type: application/x-pkcs7-mime;\r\n smime-type=enveloped-data;\r\n name=smime.p7m;\r\n"
                                   "Content-Transfer-Encoding: base64\r\n"),
              std::string::npos) << message;
    EXPECT_EQ(message.find("Hallo Bob"), std::string::npos);
    EXPECT_EQ(message.find("multipart"), std::string::npos);
    // The callback sees the header steps in both passes; an empty address is passed over.
    EXPECT_EQ(std::count(answers.steps.begin(), answers.steps.end(), 29), 2);
    // Step 77 is asked for index 0 (the empty address), 1 (Bob) and 2, answered Special; step 78
    // comes only for Bob.
    EXPECT_EQ(std::count(answers.steps.begin(), answers.steps.end(), 77), 3);
    EXPECT_EQ(std::count(answers.steps.begin(), answers.steps.end(), 78), 1);
}

} // namespace
