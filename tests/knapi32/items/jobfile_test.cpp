// Job files against the embedded server: a save job written by the job writers is filed into its
// archive with its body, property file and attachments; jobs that wait stay in the job list; a
// malformed or forbidden job becomes an error record; a job whose property file cannot be made is
// never handed in.
#include "common/files.h"
#include "../core/accountfixture.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "propfile.h"
#include "sendrec.h"
#include "typedstrings.h"
#include "items/jobfile.h"
#include <oleauto.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kntest;
using namespace knapi;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Reads the whole file and keeps only whole SendRec records, so bytes for two and a half records
// give two, and a file that reads as empty gives an empty vector, which the tests take to mean
// that nothing was filed or queued.
std::vector<SendRec> Records(const std::string& file)
{
    std::string bytes = ReadAll(file);
    std::vector<SendRec> records(bytes.size() / sizeof(SendRec));
    if (!records.empty()) memcpy(records.data(), bytes.data(), records.size() * sizeof(SendRec));
    return records;
}

// Fetches string field `number` through GetSendRecString, so the tests compare subject, file name
// and error text by value rather than by offset.
std::string Text(SendRec& record, int number) { return GetSendRecString(&record, number); }

// The files directly in a folder whose names match the pattern.
std::vector<std::string> Files(const std::string& folder, const char* pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // The pattern is appended straight to the folder, so the folder must end in a separator, as
    // m_jobs does.
    HANDLE find = FindFirstFileA((folder + pattern).c_str(), &found);
    // A missing folder or no match gives an empty list rather than a failure.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // Subdirectories are skipped, so only files that a job left behind count.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

// Installed as g_jobPropertyOpener, it makes every property-file open fail, so the writers'
// failure path runs without a broken server.
PropertyHandle* __stdcall FailingOpener(const char*, int) { return nullptr; }

// A logged-on account; m_in is the first user's "in" archive below the archive root, and m_jobs is
// the server's job folder, kept with a trailing backslash for Files.
class JobFileTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Every job below goes through the account, so logging on has to succeed before any test
        // body runs.
        ASSERT_EQ(LogOn(), S_OK);
        m_in = ArchiveRoot() + "user\\00000001\\in";
        m_jobs = ShareRoot() + "JOBS\\";
    }
    void TearDown() override
    {
        // Puts the real opener back, so a test that swapped in FailingOpener cannot make later
        // tests fail.
        g_jobPropertyOpener = KNOpenProperty;
        AccountTest::TearDown();
    }

    // Hands raw job text to ExecCommand 26 as a BSTR and returns only its HRESULT; the result
    // variant is cleared unread.
    HRESULT SubmitText(const std::string& text)
    {
        // Each char is widened one by one, which is enough for the ASCII job texts used here.
        std::wstring wide(text.begin(), text.end());
        VARIANT param, result;
        VariantInit(&result);
        V_VT(&param) = VT_BSTR;
        // The explicit length keeps embedded zero bytes, which the malformed "a\0b" subject case
        // depends on.
        V_BSTR(&param) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        HRESULT hr = m_account->ExecCommand(26, param, &result);
        // The variant owns the BSTR, so clearing it frees the string.
        VariantClear(&param);
        VariantClear(&result);
        return hr;
    }

    // A save job for the archive through the writers: header, then FinishJob.
    HRESULT SaveJob(const JobMessage& message, const std::string& archive, int sendFlags = kStoreBcc)
    {
        char server[MAX_PATH] = {};
        // CreateJobFile opens the job stream and fills in its server path; with no stream there is
        // nothing to finish, hence E_UNEXPECTED.
        FILE* job = CreateJobFile(Object(), "JOB", server);
        if (!job) return E_UNEXPECTED;
        char local[MAX_PATH] = {};
        // FinishJob is given both the local form and the server form of the same path.
        Object()->LocalizePath(server, local);
        WriteJobLine(job, "@@DATAFORMAT eMail");
        WriteJobLine(job, "@@UTF8COMMANDS 0");
        // The ">" target decides which archive folder the finished job is filed into.
        WriteJobLine(job, "@@Archive= >%s", archive.c_str());
        WriteJobLine(job, "@@SUBJECT %s", message.subject.c_str());
        // FinishJob writes the body, property file and attachments, then hands the job in; its
        // HRESULT is what the tests check, for example E_FAIL when the property file cannot be
        // opened.
        return FinishJob(Object(), message, local, job, 0, server, sendFlags, 0, 1);
    }

    std::string m_in;
    std::string m_jobs;
};

// Builds an attachment whose name sits at byte 85 of its record, at most 99 characters plus
// terminator, which is the same offset the filed directory is read at below.
JobAttachment AttachmentOf(const std::string& path, const char* name)
{
    JobAttachment a;
    a.dataPath = path;
    lstrcpynA(reinterpret_cast<char*>(a.record) + 85, name, 100);
    return a;
}

} // namespace

TEST_F(JobFileTest, SavedItemIsFiledWithItsSideFiles)
{
    std::string first = m_folder.Path() + "\\first.txt";
    std::string second = m_folder.Path() + "\\second.bin";
    WriteAll(first, "erste Anlage");
    // The explicit length of 9 (three control bytes plus "zweite") keeps the leading zero byte
    // that a C string would cut off.
    WriteAll(second, std::string("\0\1\2zweite", 9));

    JobMessage message;
    message.subject = "Gespeichert";
    message.recipients.to.push_back(JobAddress());
    message.recipients.to[0].email = L"bob@example.com";
    message.hasBody = true;
    message.bodyText = L"Hallo\r\nWelt";
    message.charset = "utf-8";
    message.toLine = "bob@example.com";
    message.bccLine = "geheim@example.com";
    // Writes an HTML body as property 1 and reports success only when bytes were written; the test
    // reads it back from the .0tx file.
    message.bodyProperties = [](PropertyHandle* p, int, const std::wstring&) {
        int cursor = 0;
        return KNWriteProperty(p, 1, 4096, "<p>Hallo</p>", 12, &cursor, 0) > 0;
    };
    message.hasAttachments = true;
    message.attachments.push_back(AttachmentOf(first, "first.txt"));
    message.attachments.push_back(AttachmentOf(second, "second.bin"));
    // The default kStoreBcc is what lets the bcc line turn up as property 27 below.
    ASSERT_EQ(SaveJob(message, m_in), S_OK);

    std::vector<SendRec> entries = Records(m_in + "\\archive.dat");
    ASSERT_EQ(entries.size(), 1u);
    SendRec& entry = entries[0];
    EXPECT_EQ(Text(entry, kSRSubject), "Gespeichert");
    // 0x2100 holds kind 2 in bits 12 to 14, the e-mail kind of the data-format test, plus bit
    // 0x100, which the next test shows is set only when attachments are filed.
    EXPECT_EQ(entry.Options & 0x7100, 0x2100); // an e-mail with attachments
    std::string base = Text(entry, kSRFileName);
    // The first entry of a fresh archive gets the base name 00000000, and every side file hangs
    // off it by extension: .001 for the body, .$00 for the attachment directory, .$01 and .$02 for
    // the attachments in order, and .0tx for the properties.
    EXPECT_EQ(base, m_in + "\\00000000");
    EXPECT_EQ(ReadAll(base + ".001"), "Hallo\r\nWelt");
    std::string directory = ReadAll(base + ".$00");
    // The directory holds one 208-byte record per attachment, so the second name starts at 208 +
    // 85.
    ASSERT_EQ(directory.size(), 2u * 208);
    EXPECT_STREQ(directory.c_str() + 208 + 85, "second.bin");
    EXPECT_EQ(ReadAll(base + ".$01"), "erste Anlage");
    EXPECT_EQ(ReadAll(base + ".$02"), std::string("\0\1\2zweite", 9));

    char value[64] = {};
    // One byte is held back for the terminator, and a positive return means the property was
    // found.
    EXPECT_GT(KNGetProperty((base + ".0tx").c_str(), 1, value, sizeof value - 1, 0), 0);
    EXPECT_STREQ(value, "<p>Hallo</p>");
    memset(value, 0, sizeof value);
    KNGetProperty((base + ".0tx").c_str(), 27, value, sizeof value - 1, 0);
    EXPECT_STREQ(value, "geheim@example.com");
    memset(value, 0, sizeof value);
    KNGetProperty((base + ".0tx").c_str(), 231, value, sizeof value - 1, 0);
    EXPECT_STREQ(value, "utf-8");

    // The job's own files are gone once it is carried out, and nothing waits in the job list.
    EXPECT_TRUE(Files(m_jobs, "*.0tx").empty());
    // "*.$*" matches the attachment directory and attachment files of any leftover job.
    EXPECT_TRUE(Files(m_jobs, "*.$*").empty());
    EXPECT_TRUE(Files(m_jobs, "*.RUN").empty());
    EXPECT_TRUE(Records(m_jobs + "jobs.dat").empty());
}

TEST_F(JobFileTest, AttachmentsLeftOutWithoutAttachmentsFlag)
{
    std::string file = m_folder.Path() + "\\a.txt";
    WriteAll(file, "x");
    JobMessage message;
    message.subject = "Ohne";
    message.hasAttachments = true;
    message.attachments.push_back(AttachmentOf(file, "a.txt"));
    JobAttachment image = AttachmentOf(file, "bild.png");
    image.record[2] = kAttachmentInline; // inline without content id: never sent
    message.attachments.push_back(image);
    // kSendWithoutAttachments drops the attachments even though hasAttachments is set.
    ASSERT_EQ(SaveJob(message, m_in, kSendWithoutAttachments), S_OK);
    std::vector<SendRec> entries = Records(m_in + "\\archive.dat");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Options & 0x100, 0);
    // No attachment directory was written for the entry.
    EXPECT_EQ(GetFileAttributesA((Text(entries[0], kSRFileName) + ".$00").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(JobFileTest, JobWithoutItsPropertyFileIsNotHandedIn)
{
    // Every property-file open fails from here on; TearDown restores the real opener.
    g_jobPropertyOpener = FailingOpener;
    JobMessage message;
    message.subject = "Ohne Eigenschaften";
    message.hasBody = true;
    message.bodyText = L"Text";
    // The writer reports E_FAIL, and neither the archive nor the job list gains a record.
    EXPECT_EQ(SaveJob(message, m_in), E_FAIL);
    EXPECT_TRUE(Records(m_in + "\\archive.dat").empty());
    EXPECT_TRUE(Records(m_jobs + "jobs.dat").empty());
    // Nothing half-written stays behind for the server to pick up.
    std::vector<std::string> left = Files(m_jobs, "*");
    // Any file other than the lock file counts as a failure.
    for (const std::string& name : left) EXPECT_EQ(name, "archive.lck");
}

TEST_F(JobFileTest, JobTextOfExecCommandIsCarriedOut)
{
    // SETSRSTR sets string field 55 and SETSRFLAGS changes Flags, and the lines that do not start
    // with "@@" become the body, CRLFs included.
    ASSERT_EQ(SubmitText("@@DATAFORMAT eMail\r\n@@Archive= >" + m_in + "\r\n@@SUBJECT Direkt\r\n"
                         "@@SETSRSTR 55 Alice A.\r\n@@SETSRFLAGS 4,4,-1,64\r\nZeile 1\r\nZeile 2\r\n"),
              S_OK);
    std::vector<SendRec> entries = Records(m_in + "\\archive.dat");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(entries[0], kSRSubject), "Direkt");
    EXPECT_EQ(Text(entries[0], 55), "Alice A.");
    EXPECT_EQ(entries[0].Flags & 64, 64u);
    EXPECT_EQ(ReadAll(Text(entries[0], kSRFileName) + ".001"), "Zeile 1\r\nZeile 2\r\n");

    VARIANT notText, result;
    VariantInit(&result);
    V_VT(&notText) = VT_I4;
    V_I4(&notText) = 1;
    // A non-string parameter is refused with E_FAIL instead of being run as a job.
    EXPECT_EQ(m_account->ExecCommand(26, notText, &result), E_FAIL);
}

TEST_F(JobFileTest, StoredJobsWithoutDataFormatTakeTheKindOfTheirRecipients)
{
    // No case has a recipient's kind overruled except where the job sets Options itself or names a
    // data format.
    struct Case {
        const char* label;
        const char* lines;
        int documentType; // Options bits 12 to 14
    } cases[] = {
        {"no recipient: an e-mail", "", 2},
        {"an e-mail recipient", "@@NUMMER anna@example.org\r\n", 2},
        {"a fax number", "@@NUMMER 030 1234\r\n", 0},
        {"the record's Options set by the job", "@@SETSRDATA 2, 2, 28672\r\n", 7},
        {"the data format decides", "@@DATAFORMAT SMS\r\n@@NUMMER anna@example.org\r\n", 7},
    };
    // All cases file into the same archive, so each submission must add exactly one entry.
    size_t filed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The text carries no DATAFORMAT line unless the case supplies one.
        ASSERT_EQ(SubmitText("@@Archive= >" + m_in + "\r\n@@SUBJECT Gespeichert\r\n" + c.lines + "Text\r\n"), S_OK);
        std::vector<SendRec> entries = Records(m_in + "\\archive.dat");
        ASSERT_EQ(entries.size(), ++filed);
        // For the SETSRDATA case, 28672 is 0x7000, so (0x7000 >> 12) & 7 gives 7.
        EXPECT_EQ((entries.back().Options >> 12) & 7, c.documentType);
    }
}

TEST_F(JobFileTest, CopyJobTakesTheFilesOfTheImage)
{
    std::string image = m_in + "\\fax0001";
    WriteAll(image + ".001", "TIFF");
    WriteAll(image + ".0tx", "props");
    std::string out = ArchiveRoot() + "user\\00000001\\out";
    // Lower-case command names are accepted, and the "@@to" value ends up as kSRTo of the new
    // entry.
    ASSERT_EQ(SubmitText("@@UTF8COMMANDS 0\r\n@@subject Fax\r\n@@from 0301\r\n@@to 0402\r\n@@image " + image +
                         "\r\n@@archive=>>" + out + "\\\r\n"),
              S_OK);
    std::vector<SendRec> entries = Records(out + "\\archive.dat");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(entries[0], kSRTo), "0402");
    std::string base = Text(entries[0], kSRFileName);
    // The new entry carries its own copies of the image's .001 and .0tx files under its own base
    // name.
    EXPECT_EQ(ReadAll(base + ".001"), "TIFF");
    EXPECT_EQ(ReadAll(base + ".0tx"), "props");
    // The image belongs to its entry: the job leaves it where it was.
    EXPECT_EQ(ReadAll(image + ".001"), "TIFF");
}

TEST_F(JobFileTest, WaitingJobsStayInTheJobListUntilDue)
{
    // WARTEN holds the job in the list until the user releases it.
    ASSERT_EQ(SubmitText("@@WARTEN\r\n@@Archive= >" + m_in + "\r\n@@SUBJECT Gehalten\r\nText"), S_OK);
    // A TERMIN far in the future keeps the job waiting without marking it as held.
    ASSERT_EQ(SubmitText("@@TERMIN 01.01.2099 12:00\r\n@@Archive= >" + m_in + "\r\n@@SUBJECT Spaeter\r\nText"), S_OK);
    // A TERMIN in the past, written with the space-padded hour and minute that the writer
    // produces, is due and runs at once.
    ASSERT_EQ(SubmitText("@@TERMIN 01.01.2001  9: 5\r\n@@Archive= >" + m_in + "\r\n@@SUBJECT Faellig\r\nText"), S_OK);

    std::vector<SendRec> entries = Records(m_in + "\\archive.dat");
    // Only the due job has been filed.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(entries[0], kSRSubject), "Faellig");

    std::vector<SendRec> jobs = Records(m_jobs + "jobs.dat");
    // The list keeps the waiting jobs in the order they were submitted.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(Text(jobs[0], kSRSubject), "Gehalten");
    EXPECT_EQ(jobs[0].Status & kStatusUserHold, kStatusUserHold);
    EXPECT_EQ(Text(jobs[1], kSRSubject), "Spaeter");
    EXPECT_EQ(jobs[1].Status & kStatusUserHold, 0);
    EXPECT_NE(jobs[1].SendTime, 0u);
    for (SendRec& job : jobs) {
        EXPECT_EQ(job.ErrorNo, 0);
        // A waiting job's file has to stay on disk so that it can run later.
        EXPECT_NE(GetFileAttributesA(Text(job, kSRFileName).c_str()), INVALID_FILE_ATTRIBUTES);
    }

    // Released by the user, the held job runs at the next hand-in.
    jobs[0].Status &= static_cast<uint16_t>(~kStatusUserHold);
    // The job list is a flat array of SendRec, so the released record is written back in place at
    // offset 0.
    std::string bytes = ReadAll(m_jobs + "jobs.dat");
    memcpy(&bytes[0], &jobs[0], sizeof jobs[0]);
    WriteAll(m_jobs + "jobs.dat", bytes);
    // Any hand-in works through the list; this new job is itself held, so only the released one is
    // filed.
    ASSERT_EQ(SubmitText("@@WARTEN\r\n@@SUBJECT Noch einer\r\n"), S_OK);
    entries = Records(m_in + "\\archive.dat");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Text(entries[1], kSRSubject), "Gehalten");
    jobs = Records(m_jobs + "jobs.dat");
    // Jobs that have run stay in the file: the two earlier ones plus the new held one.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].Status & 0x400, 0x400); // done: gone from the list
}

TEST_F(JobFileTest, MalformedOrForbiddenJobsBecomeErrorRecords)
{
    // The second user's "in" archive, which the first user must not reach.
    std::string bobIn = ArchiveRoot() + "user\\00000002\\in";
    struct Case {
        std::string text;
        int error;
    } cases[] = {
        {"", 1},
        {"kein Befehl\r\n@@Archive= >" + m_in + "\r\n", 1},
        {"@@\r\nText", 1},
        {std::string("@@SUBJECT a\0b\r\n", 15), 1},
        {"@@SUBJECT " + std::string(5000, 'x') + "\r\n", 1},
        {"@@Archive= >" + m_in + "\\..\\..\\..\\..\\SYSTEM\r\n", 2},
        {"@@Archive= >" + bobIn + "\r\n@@SUBJECT fremd\r\n", 2},
        {"@@Archive= >" + m_in + "\\fehlt\r\n", 2},
        {"@@TERMIN morgen\r\n@@Archive= >" + m_in + "\r\n", 2},
        {"@@SETSRDATA 120,4,1\r\n@@Archive= >" + m_in + "\r\n", 2},
        {"@@SETSRDATA 428,4,1\r\n@@Archive= >" + m_in + "\r\n", 2},
        {"@@SETSRFLAGS x\r\n@@Archive= >" + m_in + "\r\n", 2},
        {"@@COMMENTFILE " + ShareRoot() + "SYSTEM\\users.txt\r\n@@Archive= >" + m_in + "\r\n", 2},
    };
    // Each rejected text adds exactly one error record to the job list, and its error info must
    // not be empty.
    size_t expected = 0;
    for (const Case& c : cases) {
        // A rejected job is still accepted with S_OK; the error shows up only in its record.
        ASSERT_EQ(SubmitText(c.text), S_OK) << c.text.substr(0, 60);
        std::vector<SendRec> jobs = Records(m_jobs + "jobs.dat");
        ASSERT_EQ(jobs.size(), ++expected) << c.text.substr(0, 60);
        EXPECT_EQ(jobs.back().ErrorNo, c.error) << c.text.substr(0, 60);
        EXPECT_FALSE(Text(jobs.back(), kSRErrorInfo).empty());
    }
    // No case filed anything, either into the user's own archive or into the other user's.
    EXPECT_TRUE(Records(m_in + "\\archive.dat").empty());
    EXPECT_TRUE(Records(bobIn + "\\archive.dat").empty());
}

TEST_F(JobFileTest, ValuesWithLineBreaksStayOnTheirLine)
{
    // A subject that tries to hold the job and move it to another user's archive.
    JobMessage message;
    // The subject tries to start new job lines that would hold the job and redirect it.
    message.subject = "Hallo\r\n@@WARTEN\r\n@@Archive= >" + ArchiveRoot() + "user\\00000002\\in";
    ASSERT_EQ(SaveJob(message, m_in), S_OK);
    std::vector<SendRec> entries = Records(m_in + "\\archive.dat");
    ASSERT_EQ(entries.size(), 1u);
    // The line breaks are removed, so the text runs on inside the subject: "Hallo" plus "@@WARTEN"
    // plus "@" makes 14 characters.
    EXPECT_EQ(Text(entries[0], kSRSubject).substr(0, 14), "Hallo@@WARTEN@");
    // The embedded WARTEN had no effect, so nothing is left waiting.
    EXPECT_TRUE(Records(m_jobs + "jobs.dat").empty());
}

TEST_F(JobFileTest, TrackingAnswerNeedsTheServersTracking)
{
    // This server tracks no messages, so a tracked entry gets no answer job and no job file is made.
    SendRec record = {};
    record.Flags = 0x2000000;
    // Both tracking writers return false, and the check below shows that they created no job file.
    EXPECT_FALSE(WriteTrackingAnswerJob(Object(), &record, 15, 0, 0));
    EXPECT_FALSE(SendTrackingReply(Object(), &record, true, 15, 0));
    std::vector<std::string> left = Files(m_jobs, "*");
    for (const std::string& name : left) EXPECT_EQ(name, "archive.lck");
}

TEST_F(JobFileTest, FaxItemSavedIntoAnArchiveArrivesThere)
{
    std::string image = m_in + "\\00000007";
    WriteAll(image + ".001", "TIFF-Daten");
    SendRec record = {};
    // The record points at the image file and carries the subject, sender and recipient numbers
    // that the saved copy must keep.
    SetSendRecString(&record, image.c_str(), kSRFileName);
    SetSendRecString(&record, "Rechnung", kSRSubject);
    SetSendRecString(&record, "0301234", kSRFrom);
    SetSendRecString(&record, "0407654", kSRTo);
    std::string out = ArchiveRoot() + "user\\00000001\\out";
    CArchive* source = new CArchive(static_cast<Account*>(Object()), Object(), m_in.c_str(), 0, -1);
    CArchive* target = new CArchive(static_cast<Account*>(Object()), Object(), out.c_str(), 0, -1);
    source->AddRef(); // objects start without references
    target->AddRef();
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeRecordItem(source, 0, record, 7, false, &item), S_OK);
    FaxItem* fax = nullptr;
    // The item made from a record of this kind answers as a FaxItem.
    ASSERT_EQ(item->QueryInterface(__uuidof(FaxItem), reinterpret_cast<void**>(&fax)), S_OK);
    VARIANT to, missing;
    V_VT(&to) = VT_DISPATCH;
    V_DISPATCH(&to) = static_cast<Archive*>(target);
    V_VT(&missing) = VT_ERROR;
    // DISP_E_PARAMNOTFOUND in a VT_ERROR variant is the COM way of leaving out an optional
    // argument.
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    // Saving into another archive files a new entry there with the record's fields and a copy of
    // its .001 file.
    EXPECT_EQ(fax->Save(to, missing), S_OK);

    std::vector<SendRec> entries = Records(out + "\\archive.dat");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Text(entries[0], kSRSubject), "Rechnung");
    EXPECT_EQ(Text(entries[0], kSRFrom), "0301234");
    EXPECT_EQ(Text(entries[0], kSRTo), "0407654");
    EXPECT_EQ(ReadAll(Text(entries[0], kSRFileName) + ".001"), "TIFF-Daten");
    // The interfaces are released before the archives they came from.
    fax->Release();
    item->Release();
    source->Release();
    target->Release();
}
