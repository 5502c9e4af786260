// Send jobs carried out by the server: a message for users of the share arrives in their inboxes as a
// received entry with its body, property file and attachments; other recipients go to the outgoing
// spool; the sender's copy lands in the archive the job names; the job leaves the job list, or stays
// there as an error entry that is never run again.
#include "accounts.h"
#include "codes.h"
#include "fixture.h"
#include "handlers_users.h"
#include "jobs.h"
#include "propfile.h"
#include "records.h"
#include "requestrecords.h"
#include "sendrec.h"
#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace rztest;
using knapi::SendRec;

namespace {

// Addresses of the form "user@KNTEST" name users of the share; the cases below write the server
// part in both cases and still reach the user.
const char kHere[] = "KNTEST"; // the server name the jobs run under

std::vector<SendRec> Records(const std::string& file)
{
    // The file is a plain array of fixed-size records. Integer division drops any trailing partial
    // record, and the copy is skipped when there is none.
    std::string bytes = ReadFileText(file);
    std::vector<SendRec> records(bytes.size() / sizeof(SendRec));
    if (!records.empty()) memcpy(records.data(), bytes.data(), records.size() * sizeof(SendRec));
    return records;
}

std::string Text(const SendRec& record, int number)
{
    return rariz::GetRecordString(record, number);
}

std::string Property(const std::string& file, unsigned id)
{
    // One byte is held back from the size passed in, and the result is built from the returned
    // length, so a value that carries its own NUL, like the 6-byte "utf-8" one, comes back whole.
    char value[512] = {};
    int n = KNGetProperty(file.c_str(), id, value, sizeof value - 1, 0);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

bool HasProperty(const std::string& file, unsigned id)
{
    char value[4];
    // The buffer is small because only whether the result is positive is used, not the value.
    return KNGetProperty(file.c_str(), id, value, sizeof value, 0) > 0;
}

// Bytes that show every position: an attachment whose copy must match exactly.
std::string Pattern(size_t length, int seed)
{
    std::string bytes(length, '\0');
    // The cast wraps each value modulo 256; with seed 1, i = 20 gives 261, stored as 5. Because 13
    // is odd, every byte value occurs once in each run of 256 positions, so a shifted or truncated
    // copy does not match.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + seed);
    return bytes;
}

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Users are added in this order so their ids are 1, 2 and 3. Only alice and carol are
        // provisioned, so delivery to bob must make his inbox itself.
        ASSERT_TRUE(m_share.Init());
        ASSERT_EQ(rariz::AddUser(m_share, "alice", "geheim"), rariz::AddUserResult::Added); // 1
        ASSERT_EQ(rariz::AddUser(m_share, "bob", "passwort"), rariz::AddUserResult::Added); // 2, never logged on
        ASSERT_EQ(rariz::AddUser(m_share, "carol", "x"), rariz::AddUserResult::Added);      // 3
        ASSERT_TRUE(rariz::ProvisionUser(m_share, 1, "alice"));
        ASSERT_TRUE(rariz::ProvisionUser(m_share, 3, "carol"));
        // Carol gets a mail address so that cases can reach her by it instead of by name.
        SetUserKey(3, "MailAddress", "carol@firma.example");
        m_jobs = m_share.Root() + "JOBS\\";
    }

    void SetUserKey(uint32_t id, const char* key, const char* value)
    {
        // A case that passes an empty value still writes the key, now empty, so the user is left
        // with no address.
        WritePrivateProfileStringA("User", key, value, rariz::UserDataFile(m_share, id).c_str());
    }

    std::string Inbox(uint32_t id) { return m_share.UserFolder(id) + "in"; }
    std::string Out(uint32_t id) { return m_share.UserFolder(id) + "out"; }
    std::string Spool() { return m_share.Root() + "SPOOL"; }
    // Each folder keeps its entries in an archive.dat beside the entries' side files.
    std::vector<SendRec> InboxOf(uint32_t id) { return Records(Inbox(id) + "\\archive.dat"); }
    std::vector<SendRec> SpoolEntries() { return Records(Spool() + "\\archive.dat"); }
    std::vector<SendRec> JobList() { return Records(m_jobs + "jobs.dat"); }

    // Hands in a job file of alice's as request 90 leaves it, and runs it.
    rariz::JobOutcome Run(const std::string& text, const std::string& name = "J0000001", uint32_t user = 1)
    {
        // The job file is written under its final name and run at once, as user 1 unless a case
        // says otherwise.
        WriteFileBytes(m_jobs + name, text);
        return rariz::RunHandedInJob(m_share, rariz::kDefaultServerVersion, kHere, user, m_jobs + name);
    }

    // The job's property file with To, Cc and Bcc lines, as the client writes it.
    std::string WriteCommentFile(const std::string& name)
    {
        std::string path = m_jobs + name;
        knapi::PropertyHandle* p = KNOpenProperty(path.c_str(), knapi::kPropOpenReadWrite);
        EXPECT_NE(p, nullptr);
        if (!p) return path;
        // Properties 25, 26 and 27 hold the To, Cc and Bcc lines; 231 is stored with its
        // terminating NUL, 6 bytes.
        const std::pair<unsigned, std::string> values[] = {
            {25, "bob\r\next@example.com"}, {26, "\"Carol\" <carol@firma.example>"}, {27, "geheim@blind.example"},
            {231, std::string("utf-8", 6)}};
        for (const auto& v : values) {
            // The cursor starts at zero for each property, so each value is written from its
            // start.
            int cursor = 0;
            KNWriteProperty(p, v.first, 4096, v.second.data(), static_cast<int>(v.second.size()), &cursor, 0);
        }
        KNCloseProperty(p, 0);
        return path;
    }

    // m_folder is declared before m_share because members are built in declaration order and
    // m_share's path comes from m_folder.
    TempFolder m_folder{"rzdeliver"};
    rariz::Share m_share{m_folder.Path() + "\\share"};
    std::string m_jobs;
};

TEST_F(DeliveryTest, RecipientsReachInboxesOrTheSpool)
{
    struct Case {
        const char* label;
        std::string header;     // the recipient lines
        std::vector<uint32_t> inboxes; // users with one new received entry
        std::string spool;      // the spool entry's recipient list, empty: no spool entry
    } cases[] = {
        {"one user by name", "@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n", {2}, ""},
        {"two users by name and server address",
         "@@NUMBERLIST eMail: bob\r\n@@NUMBERLIST eMail: CAROL@kntest|{cc}\r\n", {2, 3}, ""},
        {"to, cc and bcc, one by the user's mail address",
         "@@NUMBERLIST eMail: bob\r\n@@NUMBERLIST eMail: \"Carol\" <carol@firma.example>|{cc}\r\n"
         "@@NUMBERLIST eMail: alice@KNTEST|{bcc}\r\n",
         {1, 2, 3}, ""},
        {"an outside address", "@@DATAFORMAT eMail\r\n@@NUMMER jemand@example.com\r\n", {},
         "eMail: jemand@example.com\r\n"},
        {"mixed kinds",
         "@@UTF8COMMANDS 0\r\n@@NUMBERLIST eMail: bob\r\n@@NUMBERLIST eMail: ext@example.com|{cc}\r\n"
         "@@NUMBERLIST fax: 030/1234|{bcc}\r\n@@NUMBERLIST sms: 0170\r\n@@NUMBERLIST fax: bob\r\n",
         {2}, "eMail: ext@example.com|{cc}\r\nfax: 030/1234|{bcc}\r\nsms: 0170\r\nfax: bob\r\n"},
        {"a user named twice gets one copy", "@@NUMBERLIST eMail: bob\r\n@@NUMBERLIST eMail: BOB@KNTEST|{cc}\r\n",
         {2}, ""},
        {"a number without data format is a fax number", "@@NUMMER 0301234\r\n", {}, "fax: 0301234\r\n"},
        {"recipients without address are passed over",
         "@@DATAFORMAT eMail\r\n@@NUMBERLIST eMail: bob\r\n|{cc}\r\n\r\n@@NUMBERLIST eMail: ext@example.com|{bcc}\r\n",
         {2}, "eMail: ext@example.com|{bcc}\r\n"},
        {"a serial job's recipients", "@@dataformat email\r\n@@NUMBERLIST carol|{bcc}1\r\n@@NUMBERLIST x@y.de|{bcc}2\r\n",
         {3}, "eMail: x@y.de|{bcc}\r\n"},
        {"the attendee of an invitation", "@@dataformat eMail, 9\r\n@@TO bob\r\n", {2}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::map<uint32_t, size_t> before;
        // Counts are taken before each case because inboxes and the spool keep what earlier cases
        // delivered.
        for (uint32_t id : {1u, 2u, 3u}) before[id] = InboxOf(id).size();
        size_t spoolBefore = SpoolEntries().size();
        char name[16];
        // "C%07d" gives eight characters plus the NUL, and each case gets its own job name.
        snprintf(name, sizeof name, "C%07d", ++n);
        ASSERT_EQ(Run(c.header + "@@SUBJECT Fall\r\nInhalt\r\n", name), rariz::JobOutcome::Done);
        for (uint32_t id : {1u, 2u, 3u}) {
            bool expected = false;
            for (uint32_t wanted : c.inboxes) expected = expected || wanted == id;
            std::vector<SendRec> inbox = InboxOf(id);
            // A user named twice, once as "BOB@KNTEST", still gains exactly one entry.
            ASSERT_EQ(inbox.size(), before[id] + (expected ? 1 : 0)) << "user " << id;
            if (expected) {
                EXPECT_EQ(Text(inbox.back(), knapi::kSRSubject), "Fall");
                // The body's side file is the entry's base name plus ".001" and holds the text
                // after the header, its CRLF included.
                EXPECT_EQ(ReadFileText(Text(inbox.back(), knapi::kSRFileName) + ".001"), "Inhalt\r\n");
            }
        }
        std::vector<SendRec> spool = SpoolEntries();
        ASSERT_EQ(spool.size(), spoolBefore + (c.spool.empty() ? 0 : 1));
        if (!c.spool.empty()) {
            // The spool entry's ".rcp" file lists only the recipients the share cannot deliver to,
            // one "kind: address" line each, with their flags.
            EXPECT_EQ(ReadFileText(Text(spool.back(), knapi::kSRFileName) + ".rcp"), c.spool);
        }
        EXPECT_FALSE(IsFile(m_jobs + name));
    }
    // A job carried out at once never gets an entry in jobs.dat.
    EXPECT_TRUE(JobList().empty()); // carried out at once: nothing waits
}

TEST_F(DeliveryTest, DeliveredCopiesCarryTheMessagesFiles)
{
    std::string comment = WriteCommentFile("P0000001.0tx");
    std::string commentBytes = ReadFileText(comment);
    // The directory side file is two 208-byte blocks of patterned bytes, and the two attachments
    // differ in length and seed, so any mix-up between the files shows.
    std::string directory = Pattern(2 * 208, 1);
    std::string first = Pattern(5000, 2), second = Pattern(3, 3);
    WriteFileBytes(m_jobs + "J0000001.$00", directory);
    WriteFileBytes(m_jobs + "J0000001.$01", first);
    WriteFileBytes(m_jobs + "J0000001.$02", second);
    const std::string body = "Hallo Bob,\r\n@@kein Befehl\r\n\xC3\xA4rger?\r\n";
    // The lines the mail item writes: header, the UTF-8 body behind its marker, then the attachment trailer.
    std::string job = "@@DATAFORMAT eMail\r\n@@SETSRSTR 55 Alice A.\r\n@@UTF8COMMANDS 0\r\n"
                      "@@NUMBERLIST eMail: bob\r\n@@NUMBERLIST eMail: ext@example.com\r\n"
                      "@@NUMBERLIST eMail: carol@firma.example|{cc}\r\n@@NUMBERLIST eMail: geheim@blind.example|{bcc}\r\n"
                      "@@UTF8BODY\r\n@@SUBJECT Bericht\r\n@@Archive= " + Out(1) + "\r\n@@PRIORIT\x8E 2\r\n"
                      "@@COMMENTFILE " + comment + "\r\n@@utf8commands 1\r\n" + body +
                      "\r\n@@NewAttachment " + m_jobs + "J0000001.JOB\r\n";
    // Four copies follow from this job: bob and carol by name and by mail address, the spool for
    // the two outside addresses, and alice's sent copy in the archive the job names.
    ASSERT_EQ(Run(job), rariz::JobOutcome::Done);

    struct Copy {
        const char* label;
        std::vector<SendRec> entries;
        uint16_t status;
        uint32_t owner;
        bool external;
        bool wholeProperties; // the sender's copies keep the blind-copy lines
    } copies[] = {
        {"bob's inbox", InboxOf(2), 0x0008, 2, false, false},
        {"carol's inbox", InboxOf(3), 0x0008, 3, false, false},
        {"the spool", SpoolEntries(), 0x0000, 1, true, true},
        {"alice's sent copy", Records(Out(1) + "\\archive.dat"), 0x0100, 1, false, true},
    };
    for (Copy& c : copies) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.entries.size(), 1u);
        SendRec& e = c.entries[0];
        EXPECT_EQ(e.Status, c.status);
        EXPECT_EQ(e.Owner, c.owner);
        EXPECT_EQ(e.Options & 0x7000, 0x2000);   // an e-mail
        EXPECT_EQ(e.Options & 0x100, 0x100);     // with attachments
        // The job's priority line gives 2, which the record keeps in bits 2 and 3: 2 << 2 = 0x08.
        EXPECT_EQ(e.Options & 0x0C, 2 << 2);     // important
        EXPECT_EQ((e.Options & 0x20) != 0, c.external);
        EXPECT_EQ(e.FlagsEx & 0x1000, 0x1000u);  // UTF-8 body
        EXPECT_EQ(e.ErrorNo, 0);
        EXPECT_NE(e.StatusTime, 0u);
        EXPECT_EQ(Text(e, knapi::kSRSubject), "Bericht");
        EXPECT_EQ(Text(e, knapi::kSRFrom), "alice@KNTEST");
        EXPECT_EQ(Text(e, 55), "Alice A.");
        // Every copy, the spool's too, carries bob as its To text.
        EXPECT_EQ(Text(e, knapi::kSRTo), "bob");
        std::string base = Text(e, knapi::kSRFileName);
        EXPECT_EQ(ReadFileText(base + ".001"), body);
        EXPECT_EQ(ReadFileText(base + ".$00"), directory);
        EXPECT_EQ(ReadFileText(base + ".$01"), first);
        EXPECT_EQ(ReadFileText(base + ".$02"), second);
        // Exactly the three side files the job has are copied; no fourth is made.
        EXPECT_FALSE(IsFile(base + ".$03"));
        std::string properties = base + ".0tx";
        EXPECT_EQ(Property(properties, 25), "bob\r\next@example.com");
        EXPECT_EQ(Property(properties, 26), "\"Carol\" <carol@firma.example>");
        EXPECT_EQ(Property(properties, 231), std::string("utf-8", 6));
        if (c.wholeProperties) {
            // The copies that stay with the sender keep the property file byte for byte.
            EXPECT_EQ(ReadFileText(properties), commentBytes);
        } else {
            // Nobody learns of a blind copy from the message: the lines are gone from the file's bytes.
            EXPECT_FALSE(HasProperty(properties, 27));
            EXPECT_EQ(ReadFileText(properties).find("blind.example"), std::string::npos);
        }
    }
    // The spool lists the recipients outside the share, the blind copy among them.
    std::vector<SendRec> spool = SpoolEntries();
    // Carol is not listed because her mail address belongs to a user of the share and she got an
    // inbox copy.
    EXPECT_EQ(ReadFileText(Text(spool[0], knapi::kSRFileName) + ".rcp"),
              "eMail: ext@example.com\r\neMail: geheim@blind.example|{bcc}\r\n");
    // A received entry has no recipient list of its own.
    EXPECT_FALSE(IsFile(Text(InboxOf(2)[0], knapi::kSRFileName) + ".rcp"));

    // The job's files are gone, and nothing waits in the job list.
    for (const char* name : {"J0000001", "J0000001.RUN", "J0000001.$00", "J0000001.$01", "J0000001.$02", "P0000001.0tx"})
        EXPECT_FALSE(IsFile(m_jobs + name)) << name;
    EXPECT_TRUE(JobList().empty());
}

TEST_F(DeliveryTest, SenderIsOneOfTheUsersOwnAddresses)
{
    // Outgoing addresses are a "; "-separated list in alice's data file.
    SetUserKey(1, "OutMailAddresses", "a.a@firma.example; vertrieb@firma.example");
    struct Case {
        const char* label;
        const char* mailAddress;
        std::string from;     // the job's "@@FROM" line, empty: none
        const char* expected;
    } cases[] = {
        {"no sender line", "", "", "alice@KNTEST"},
        {"no sender line, with a mail address", "alice@firma.example", "", "alice@firma.example"},
        {"one of the user's outgoing addresses", "", "@@FROM vertrieb@firma.example\r\n", "vertrieb@firma.example"},
        {"another user's address", "alice@firma.example", "@@FROM carol@firma.example\r\n", "alice@firma.example"},
        {"anybody's address", "", "@@FROM chef@example.com\r\n", "alice@KNTEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // MailAddress is rewritten for every case, empty included, so one case's address does not
        // carry over to the next.
        SetUserKey(1, "MailAddress", c.mailAddress);
        ASSERT_EQ(Run("@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n@@SETSRSTR 2 chef@example.com\r\n" + c.from + "Text"),
                  rariz::JobOutcome::Done);
        std::vector<SendRec> inbox = InboxOf(2);
        ASSERT_FALSE(inbox.empty());
        EXPECT_EQ(Text(inbox.back(), knapi::kSRFrom), c.expected);
        EXPECT_EQ(Text(inbox.back(), 55), "alice"); // the user's display text when the job gives none
    }
}

TEST_F(DeliveryTest, BadSendJobsBecomeErrorEntries)
{
    struct Case {
        const char* label;
        std::string text;
        int error;
    } cases[] = {
        {"no recipient", "@@DATAFORMAT eMail\r\n@@SUBJECT Niemand\r\nText", 1},
        {"only empty recipient lines", "@@DATAFORMAT eMail\r\n@@NUMBERLIST eMail: \r\n|{cc}\r\n@@SUBJECT x\r\nText", 1},
        {"a path for a name", "@@NUMBERLIST eMail: ..\\..\\SYSTEM\\users.txt\r\nText", 2},
        {"a separator in a name", "@@NUMBERLIST eMail: bob\\in\r\n@@NUMBERLIST eMail: carol\r\nText", 2},
        {"dots", "@@DATAFORMAT eMail\r\n@@NUMMER ..\r\nText", 2},
        {"a slash in an e-mail address", "@@NUMBERLIST eMail: bob/../alice\r\nText", 2},
        {"a drive in an e-mail address", "@@NUMBERLIST eMail: C:bob\r\nText", 2},
        {"a fax number with a backslash", "@@NUMBERLIST fax: 030\\1234\r\nText", 2},
        {"a copy into another user's archive", "@@NUMMER bob\r\n@@Archive= " + Out(2) + "\r\nText", 2},
        {"a copy into a missing archive", "@@NUMMER bob\r\n@@Archive= " + Out(1) + "\\fehlt\r\nText", 2},
    };
    size_t expected = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char name[16];
        snprintf(name, sizeof name, "B%07d", ++n);
        // Each rejected job adds one error entry that points at its job file, and the file stays
        // where it was.
        ASSERT_EQ(Run(c.text, name), rariz::JobOutcome::Rejected);
        std::vector<SendRec> jobs = JobList();
        ASSERT_EQ(jobs.size(), ++expected);
        EXPECT_EQ(jobs.back().ErrorNo, c.error);
        EXPECT_FALSE(Text(jobs.back(), knapi::kSRErrorInfo).empty());
        EXPECT_EQ(Text(jobs.back(), knapi::kSRFileName), m_jobs + name);
        EXPECT_TRUE(IsFile(m_jobs + name)); // kept for the user to look at
    }
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(InboxOf(id).empty()) << id;
    EXPECT_TRUE(SpoolEntries().empty());
    EXPECT_TRUE(Records(Out(1) + "\\archive.dat").empty());

    // Error entries are never run again.
    rariz::RunDueJobs(m_share, rariz::kDefaultServerVersion, kHere);
    EXPECT_EQ(JobList().size(), expected);
    EXPECT_TRUE(InboxOf(2).empty());
}

TEST_F(DeliveryTest, WaitingSendJobsAreDeliveredOnceWhenDue)
{
    // A WARTEN line holds the job for the user, and a TERMIN date in the future keeps it until
    // that time; both go into jobs.dat instead of being run.
    ASSERT_EQ(Run("@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n@@WARTEN\r\n@@SUBJECT Gehalten\r\nText", "W0000001"),
              rariz::JobOutcome::Waiting);
    ASSERT_EQ(Run("@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n@@TERMIN 01.01.2099 12:00\r\n@@SUBJECT Spaeter\r\nText",
                  "W0000002"),
              rariz::JobOutcome::Waiting);
    EXPECT_TRUE(InboxOf(2).empty());
    std::vector<SendRec> jobs = JobList();
    ASSERT_EQ(jobs.size(), 2u);

    // The user releases the held job; the next run delivers it and marks it executed.
    jobs[0].Status &= static_cast<uint16_t>(~knapi::kStatusUserHold);
    std::string bytes = ReadFileText(m_jobs + "jobs.dat");
    memcpy(&bytes[0], &jobs[0], sizeof jobs[0]);
    WriteFileBytes(m_jobs + "jobs.dat", bytes);
    rariz::RunDueJobs(m_share, rariz::kDefaultServerVersion, kHere);
    std::vector<SendRec> inbox = InboxOf(2);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(Text(inbox[0], knapi::kSRSubject), "Gehalten");
    EXPECT_EQ(inbox[0].Status, 0x0008);
    jobs = JobList();
    // The executed job keeps its record with bits 0x401 set; the one still due later lacks 0x400
    // and keeps its job file.
    EXPECT_EQ(jobs[0].Status & 0x401, 0x401); // gone from the list, its slot free
    EXPECT_EQ(jobs[0].ErrorNo, 0);
    EXPECT_EQ(jobs[1].Status & 0x400, 0);
    EXPECT_FALSE(IsFile(m_jobs + "W0000001"));
    EXPECT_TRUE(IsFile(m_jobs + "W0000002"));

    // A later run sees the job executed and delivers nothing twice.
    rariz::RunDueJobs(m_share, rariz::kDefaultServerVersion, kHere);
    EXPECT_EQ(InboxOf(2).size(), 1u);
}

// A held job names its own files by the share's folder of the time it was written; released after the
// share moved, it takes them from the job folder where they lie now. A file of a former place that is
// not the job's own stays refused.
TEST_F(DeliveryTest, AJobThatWaitedWhileTheShareMovedFindsItsOwnFiles)
{
    // The job text names its files under this former share path, which no longer exists; only the
    // file name part can lead to the files, which now lie in m_jobs.
    const std::string former = "Z:\\frueher\\share\\JOBS\\";
    WriteCommentFile("W0000003.0tx");
    const std::string directory = Pattern(208, 1), attachment = Pattern(700, 2);
    WriteFileBytes(m_jobs + "W0000003.$00", directory);
    WriteFileBytes(m_jobs + "W0000003.$01", attachment);
    const struct {
        const char* label;
        const char* name;
        std::string commentFile;
        bool delivered;
    } cases[] = {
        {"the job's own files", "W0000003", former + "W0000003.0tx", true},
        {"another job's file", "W0000004", former + "W0000003.0tx", false},
        {"a file of another folder", "W0000005", "Z:\\frueher\\share\\SYSTEM\\W0000005.0tx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string job = "@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n@@WARTEN\r\n@@SUBJECT " + std::string(c.name) +
                                "\r\n@@COMMENTFILE " + c.commentFile + "\r\nText\r\n@@NewAttachment " + former +
                                c.name + ".JOB\r\n";
        // Only the job whose property file carries its own name is held; the other two are refused
        // at hand-in and become error entries.
        EXPECT_EQ(Run(job, c.name), c.delivered ? rariz::JobOutcome::Waiting : rariz::JobOutcome::Rejected);
    }
    // The user releases the held job.
    std::string bytes = ReadFileText(m_jobs + "jobs.dat");
    std::vector<SendRec> jobs = JobList();
    ASSERT_EQ(jobs.size(), 3u);
    // jobs[0] is the one held job, the first handed in. Only its hold bit is cleared before the
    // next run.
    jobs[0].Status &= static_cast<uint16_t>(~knapi::kStatusUserHold);
    memcpy(&bytes[0], &jobs[0], sizeof(SendRec));
    WriteFileBytes(m_jobs + "jobs.dat", bytes);
    rariz::RunDueJobs(m_share, rariz::kDefaultServerVersion, kHere);

    std::vector<SendRec> inbox = InboxOf(2);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(Text(inbox[0], knapi::kSRSubject), "W0000003");
    const std::string base = Text(inbox[0], knapi::kSRFileName);
    // The property file and both side files were found in the current job folder even though the
    // job named the former path.
    EXPECT_EQ(Property(base + ".0tx", 26), "\"Carol\" <carol@firma.example>");
    EXPECT_EQ(ReadFileText(base + ".$00"), directory);
    EXPECT_EQ(ReadFileText(base + ".$01"), attachment);
    jobs = JobList();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].ErrorNo, 0);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(jobs[i].ErrorNo, 2) << i;
        // Both refused jobs keep error 2, and their error text says the named file may not be
        // used.
        EXPECT_NE(Text(jobs[i], knapi::kSRErrorInfo).find("may not use"), std::string::npos) << Text(jobs[i], knapi::kSRErrorInfo);
    }
}

TEST_F(DeliveryTest, FailedCopyStopsTheJobWithoutRunningItAgain)
{
    // Bob's inbox cannot be made: a file stands where its folder belongs.
    ASSERT_TRUE(rariz::MakeFolders(m_share.UserFolder(2)));
    WriteFileBytes(m_share.UserFolder(2) + "in", "kein Ordner");
    ASSERT_EQ(Run("@@DATAFORMAT eMail\r\n@@NUMBERLIST eMail: carol\r\n@@NUMBERLIST eMail: bob\r\n"
                  "@@SUBJECT Teilweise\r\nText"),
              rariz::JobOutcome::Rejected);
    // Carol comes first among the recipients, so she is delivered to before bob's copy fails, and
    // the job's error entry stops a later run from delivering to her again.
    EXPECT_EQ(InboxOf(3).size(), 1u); // delivered before the failure, and only once
    std::vector<SendRec> jobs = JobList();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].ErrorNo, rariz::kJobErrorDelivery);
    EXPECT_NE(Text(jobs[0], knapi::kSRErrorInfo).find("bob"), std::string::npos);
    rariz::RunDueJobs(m_share, rariz::kDefaultServerVersion, kHere);
    EXPECT_EQ(InboxOf(3).size(), 1u);
    // No half-made entry and no stray side files in bob's folder.
    EXPECT_EQ(ReadFileText(m_share.UserFolder(2) + "in"), "kein Ordner");
}

TEST_F(DeliveryTest, UtfBodyMarkerEndsTheHeader)
{
    // A body line that looks like a command is text once the UTF-8 body has begun.
    ASSERT_EQ(Run("@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n@@UTF8BODY\r\n@@utf8commands 1\r\n@@Archive= >" + Out(1) +
                  "\r\n@@NUMMER carol\r\nRest"),
              rariz::JobOutcome::Done);
    std::vector<SendRec> inbox = InboxOf(2);
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(ReadFileText(Text(inbox[0], knapi::kSRFileName) + ".001"),
              "@@Archive= >" + Out(1) + "\r\n@@NUMMER carol\r\nRest");
    EXPECT_TRUE(InboxOf(3).empty());
    EXPECT_TRUE(Records(Out(1) + "\\archive.dat").empty());
}

TEST_F(DeliveryTest, BodyIsKeptAsWritten)
{
    WriteFileBytes(m_jobs + "A0000001.$00", Pattern(208, 5));
    WriteFileBytes(m_jobs + "A0000001.$01", "Anlage");
    const std::string head = "@@DATAFORMAT eMail\r\n@@NUMMER bob\r\n";
    const std::string trailer = "\r\n@@NewAttachment " + m_jobs + "A0000001.JOB\r\n";
    struct Case {
        const char* label;
        std::string rest; // after the header
        std::string body;
    } cases[] = {
        {"an empty body before the attachment trailer", "\r\n" + trailer, "\r\n"},
        {"no body before the attachment trailer", trailer, ""},
        {"a body that starts with an empty line", "\r\nText\r\n", "\r\nText\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char name[16];
        snprintf(name, sizeof name, "A%07d", ++n);
        ASSERT_EQ(Run(head + c.rest, name), rariz::JobOutcome::Done);
        std::vector<SendRec> inbox = InboxOf(2);
        // The entries build up in bob's inbox, so after case n he has n entries.
        ASSERT_EQ(inbox.size(), static_cast<size_t>(n));
        EXPECT_EQ(ReadFileText(Text(inbox.back(), knapi::kSRFileName) + ".001"), c.body);
    }
    // The attachment written for A0000001 is checked on bob's first entry, the one that job made.
    EXPECT_EQ(ReadFileText(Text(InboxOf(2)[0], knapi::kSRFileName) + ".$01"), "Anlage");
}

TEST_F(DeliveryTest, LongTextsStillFitTheRecord)
{
    // Subject, display name and addresses fill the record's strings; the side files' path still fits.
    const std::string address = std::string(80, 'b') + "@firma.example";
    SetUserKey(2, "MailAddress", address.c_str());
    const std::string subject(95, 's');
    ASSERT_EQ(Run("@@DATAFORMAT eMail\r\n@@SETSRSTR 55 " + std::string(35, 'd') + "\r\n@@NUMMER " + address +
                  "\r\n@@SUBJECT " + subject + "\r\nText"),
              rariz::JobOutcome::Done);
    std::vector<SendRec> inbox = InboxOf(2);
    ASSERT_EQ(inbox.size(), 1u);
    std::string base = Text(inbox[0], knapi::kSRFileName);
    // The side files' base name is the inbox path plus an 8-digit number, zero for the first
    // entry, so its length does not depend on the long texts.
    EXPECT_EQ(base, Inbox(2) + "\\00000000");
    EXPECT_EQ(ReadFileText(base + ".001"), "Text");
    EXPECT_EQ(Text(inbox[0], knapi::kSRTo), address);
    EXPECT_EQ(Text(inbox[0], knapi::kSRFrom), "alice@KNTEST");
    std::string stored = Text(inbox[0], knapi::kSRSubject);
    EXPECT_FALSE(stored.empty());
    // The stored subject may be shorter than the given one, but it must be a prefix of it.
    EXPECT_EQ(subject.compare(0, stored.size(), stored), 0) << "the subject is cut, not lost";
}

// Through the library's entries: the job handed in with request 90 runs under the server name of the
// user's logon, so "user@server" reaches the user.
class DeliveryHandInTest : public ServerSuite {
protected:
    static void SetUpTestSuite()
    {
        // One share and server serve the whole suite. If making the share failed, the users are
        // not added and the server is not loaded.
        MakeShare("rzhandin", "\\share");
        if (HasFatalFailure()) return;
        ASSERT_EQ(rariz::AddUser(*s_share, "alice", "geheim"), rariz::AddUserResult::Added);
        ASSERT_EQ(rariz::AddUser(*s_share, "bob", "passwort"), rariz::AddUserResult::Added);
        LoadServer();
    }
    static void TearDownTestSuite() { StopSuite(); }
};

TEST_F(DeliveryHandInTest, HandedInSendJobArrivesInTheInbox)
{
    KctlConnection c = Open();
    // The logon's server name, kServer, is the name the handed-in job runs under.
    ASSERT_EQ(S().Logon(c, kServer, "alice", "geheim", "AUTH"), rariz::kOk);
    std::string jobs = Share().Root() + "JOBS\\";
    std::string target = std::string("bob@") + kServer;
    WriteFileBytes(jobs + "H1.JOB", "@@DATAFORMAT eMail\r\n@@UTF8COMMANDS 0\r\n@@NUMMER " + target +
                                        "\r\n@@SUBJECT Hallo\r\nTag Bob\r\n");
    // Request 90 carries a rename from "H1.JOB" to "H1", and handing in the job runs it at once.
    knapi::RenameRecord record = {};
    strcpy(record.oldName, (jobs + "H1.JOB").c_str());
    strcpy(record.newName, (jobs + "H1").c_str());
    RequestBlock q = MakeRequest(90);
    memcpy(q.data, &record, sizeof record);
    RequestBlock reply = {};
    ASSERT_EQ(S().Request(c, q, reply), rariz::kOk);

    std::vector<SendRec> inbox = Records(Share().UserFolder(2) + "in\\archive.dat");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_EQ(Text(inbox[0], knapi::kSRSubject), "Hallo");
    // replace(0, 3, "alice") turns "bob@<server>" into "alice@<server>", the sender's address
    // under the logon's server name; target is changed in place here after its last other use.
    EXPECT_EQ(Text(inbox[0], knapi::kSRFrom), target.replace(0, 3, "alice"));
    EXPECT_EQ(inbox[0].Status, 0x0008);
    EXPECT_EQ(ReadFileText(Text(inbox[0], knapi::kSRFileName) + ".001"), "Tag Bob\r\n");
    // The job file is gone once the job has been delivered.
    EXPECT_FALSE(IsFile(jobs + "H1"));
}

} // namespace
