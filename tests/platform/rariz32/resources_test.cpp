// The fax resources the server keeps: broadcast lists read by name for the jobs that name them, and
// kserver seeding coverpages, lists, forms and country codes.
#include "accounts.h"
#include "common/runtool.h"
#include "fixture.h"
#include "handlers_users.h"
#include "jobs.h"
#include "records.h"
#include "faxresources.h"
#include "sendrec.h"
#include "share.h"
#include "resourcefiles.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace rztest;

namespace {

// Builds the command line with the executable path in quotes, so a folder containing spaces stays
// one argument. The arguments are appended unchanged, so callers quote their own paths and
// descriptions. The returned ToolRun carries the exit code and the output text.
testsupport::ToolRun RunKserver(const std::string& arguments)
{
    return testsupport::RunTool("\"" + ExeFolder() + "kserver.exe\" " + arguments);
}

// Each test gets a fresh temporary folder and a share rooted in it. SetUp stops the test if Init
// fails, so the tests can assume the share's folders exist. m_folder is declared before m_share so
// that its Path() is ready when m_share is constructed.
class BroadcastListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_share.Init()); }
    // Lists are stored here as <name>.rnd. The tests write files directly into this folder to
    // check what ReadBroadcastList accepts, independently of what WriteBroadcastList produces.
    std::string ListFolder() const { return m_share.SystemPath(rariz::kPathBroadcastLists); }

    TempFolder m_folder{"rnd"};
    rariz::Share m_share{m_folder.Path()};
};

} // namespace

TEST_F(BroadcastListTest, ReadGivesDescriptionAndMembers)
{
    // The file mixes CRLF with a bare LF and has an indented member, a blank line, a second ';'
    // line and a last member with no line end. Only the first ';' line becomes the description,
    // with its leading spaces dropped. The later ';' line and the blank line give no member, "
    // bob  " is trimmed to "bob", and "last" counts despite having no newline.
    WriteFileBytes(ListFolder() + "nord.rnd",
                   ";  Vertrieb Nord\r\nalice\r\n  bob  \r\n\r\n; carol is away\r\nkunde@example.org\nlast");
    rariz::BroadcastListData list;
    // The bare name, the name with its extension and an upper-case spelling all find nord.rnd. The
    // same list object is reused across the names, so each read must replace its members rather
    // than append to them.
    for (const char* name : {"nord", "nord.rnd", "NORD.RND"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(rariz::ReadBroadcastList(m_share, name, list));
        EXPECT_EQ(list.description, "Vertrieb Nord");
        EXPECT_EQ(list.members, (std::vector<std::string>{"alice", "bob", "kunde@example.org", "last"}));
    }

    // The list still holds "Vertrieb Nord" from the loop above. The empty result therefore shows
    // that a file without a ';' line clears the description.
    WriteFileBytes(ListFolder() + "plain.rnd", "alice\r\n");
    ASSERT_TRUE(rariz::ReadBroadcastList(m_share, "plain", list));
    EXPECT_EQ(list.description, "");
    EXPECT_EQ(list.members, std::vector<std::string>{"alice"});
}

TEST_F(BroadcastListTest, NamesThatLeaveTheFolderOrDoNotExistAreRefused)
{
    // A job names its list: nothing it names may reach another folder.
    WriteFileBytes(m_share.SystemDir() + "secret.rnd", "alice\r\n");
    WriteFileBytes(ListFolder() + "ok.rnd", "alice\r\n");
    // Each case pairs a list name with whether reading it succeeds.
    struct Case {
        const char* label;
        std::string name;
        bool read;
    } cases[] = {
        {"plain", "ok", true},
        {"missing", "gone", false},
        {"empty", "", false},
        {"parent folder", "..\\..\\..\\SYSTEM\\secret", false},
        {"slash", "../../../SYSTEM/secret", false},
        {"drive", "C:secret", false},
        {"wildcard", "o*", false},
        {"control character", "ok\r\n", false},
        {"dot dot", "..", false},
        {"too long", std::string(65, 'n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rariz::BroadcastListData list;
        // The description is preset so that a refused read is seen to leave the output empty
        // rather than untouched.
        list.description = "stale";
        EXPECT_EQ(rariz::ReadBroadcastList(m_share, c.name, list), c.read);
        if (!c.read) {
            EXPECT_TRUE(list.members.empty() && list.description.empty());
        }
    }

    // A file far larger than any list is not read into memory.
    WriteFileBytes(ListFolder() + "huge.rnd", std::string((1 << 20) + 1, 'a'));
    rariz::BroadcastListData list;
    EXPECT_FALSE(rariz::ReadBroadcastList(m_share, "huge", list));
}

TEST_F(BroadcastListTest, WrittenListsReadBack)
{
    rariz::BroadcastListData list;
    list.description = "Team";
    list.members = {"alice", "bob@example.org"};
    // The expected text shows the file format: the description on a ';' line with no space after
    // the ';', then one member per line, each ending in CRLF.
    ASSERT_TRUE(rariz::WriteBroadcastList(m_share, "team", list));
    EXPECT_EQ(ReadFileText(ListFolder() + "team.rnd"), ";Team\r\nalice\r\nbob@example.org\r\n");
    rariz::BroadcastListData back;
    ASSERT_TRUE(rariz::ReadBroadcastList(m_share, "team", back));
    EXPECT_EQ(back.description, list.description);
    EXPECT_EQ(back.members, list.members);

    // What would read back as something else is refused rather than written.
    for (const std::vector<std::string>& members :
         {std::vector<std::string>{"a\r\nb"}, std::vector<std::string>{"; x"}, std::vector<std::string>{"  "}}) {
        rariz::BroadcastListData bad;
        bad.members = members;
        EXPECT_FALSE(rariz::WriteBroadcastList(m_share, "bad", bad)) << members[0];
    }
    rariz::BroadcastListData described;
    described.description = "two\r\nlines";
    EXPECT_FALSE(rariz::WriteBroadcastList(m_share, "bad", described));
    // A valid list is still refused under a name that leaves the list folder.
    EXPECT_FALSE(rariz::WriteBroadcastList(m_share, "..\\bad", list));
}

TEST(Kserver, SeedsFaxResources)
{
    TempFolder folder("kserver-res");
    // The share folder does not exist yet; the quotes keep a path with spaces as one argument.
    const std::string dir = "\"" + folder.Path() + "\\share\"";
    struct Case {
        const char* label;
        std::string arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {"coverpage before init", "addcoverpage " + dir + " std Standard", 2, "is not a share"},
        {"init", "init " + dir, 0, "share ready"},
        {"coverpage", "addcoverpage " + dir + " std \"Standard Deckblatt\"", 0, "coverpage added"},
        {"coverpage outside", "addcoverpage " + dir + " ..\\std x", 2, "cannot add coverpage"},
        {"coverpage missing name", "addcoverpage " + dir + " std", 1, "usage:"},
        {"broadcast list", "addbroadcast " + dir + " team \"Das Team\" alice bob", 0, "broadcast list added"},
        {"broadcast list without description", "addbroadcast " + dir + " solo \"\" alice", 0, "added"},
        {"form", "addform " + dir + " Briefbogen", 0, "form added"},
        {"unused form", "addform " + dir + " Alt unused", 0, "form added"},
        {"form with a bad flag", "addform " + dir + " Alt gone", 1, "usage:"},
        {"country", "addcountry " + dir + " 49 Deutschland", 0, "country added"},
        {"country code too long", "addcountry " + dir + " " + std::string(40, '1') + " x", 2, "cannot add country"},
    };
    // The cases run in order and build on one another. The first coverpage fails because init has
    // not run yet, and the later adds rely on the share that init made. The exit codes seen here
    // are 0 for success, 1 for usage errors such as a missing argument or an unknown flag, and 2
    // for a refused operation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const testsupport::ToolRun run = RunKserver(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }

    // The share is opened again outside the tool, without Init, to read back what kserver wrote.
    rariz::Share share(folder.Path() + "\\share");
    // The display name given to addcoverpage is stored inside std.cvp and recovered by
    // CoverpageDisplayName.
    const std::string cover = ReadFileText(share.SystemPath(rariz::kPathCoverpages) + "std.cvp");
    EXPECT_EQ(knapi::CoverpageDisplayName(reinterpret_cast<const uint8_t*>(cover.data()), cover.size()),
              "Standard Deckblatt");
    rariz::BroadcastListData team;
    ASSERT_TRUE(rariz::ReadBroadcastList(share, "team", team));
    EXPECT_EQ(team.description, "Das Team");
    EXPECT_EQ(team.members, (std::vector<std::string>{"alice", "bob"}));
    // An empty description on addbroadcast writes no ';' line at all.
    EXPECT_EQ(ReadFileText(share.SystemPath(rariz::kPathBroadcastLists) + "solo.rnd"), "alice\r\n");

    // The records lie in the slots the library reads, in the order they were added.
    const rariz::KindStore forms = rariz::StoreOfKind(share, std::string(), knapi::kKindFaxForm);
    // The store gives the record file and the size of one record. Records are read back by their
    // slot index.
    rariz::RecordFile formFile(forms.file, forms.size);
    ASSERT_EQ(formFile.Count(), 2u);
    std::vector<uint8_t> record(forms.size);
    std::string name;
    ASSERT_TRUE(formFile.ReadOne(0, record.data()));
    EXPECT_TRUE(knapi::FormRecordName(record.data(), sizeof(knapi::FormRecord), name));
    EXPECT_EQ(name, "Briefbogen");
    ASSERT_TRUE(formFile.ReadOne(1, record.data()));
    // The form added with the "unused" flag occupies slot 1, but FormRecordName reports no name
    // for it.
    EXPECT_FALSE(knapi::FormRecordName(record.data(), sizeof(knapi::FormRecord), name)) << "unused";
    const rariz::KindStore countries = rariz::StoreOfKind(share, std::string(), knapi::kKindCountry);
    rariz::RecordFile countryFile(countries.file, countries.size);
    ASSERT_EQ(countryFile.Count(), 1u);
    ASSERT_TRUE(countryFile.ReadOne(0, record.data()));
    std::string code, land;
    // The single country record splits into its dialling code and its country name.
    knapi::CountryRecordTexts(record.data(), sizeof(knapi::CountryRecord), code, land);
    EXPECT_EQ(code, "49");
    EXPECT_EQ(land, "Deutschland");
}

// A job that names a broadcast list reaches each member as if it named them on recipient lines.
TEST_F(BroadcastListTest, JobsSendToEveryMemberOfTheListTheyName)
{
    ASSERT_EQ(rariz::AddUser(m_share, "alice", "geheim"), rariz::AddUserResult::Added);
    ASSERT_EQ(rariz::AddUser(m_share, "bob", "passwort"), rariz::AddUserResult::Added);
    ASSERT_EQ(rariz::AddUser(m_share, "carol", "x"), rariz::AddUserResult::Added);
    // Only alice is provisioned, and she is user 1, the sender given to RunHandedInJob. bob and
    // carol get ids 2 and 3 from the order in which they were added.
    ASSERT_TRUE(rariz::ProvisionUser(m_share, 1, "alice"));
    rariz::BroadcastListData team;
    team.description = "Team";
    // The members mix user names with an external recipient line. The user names are delivered to
    // those users' inboxes, and the external line goes to the spool.
    team.members = {"bob", "eMail: ext@example.com|{cc}", "carol"};
    ASSERT_TRUE(rariz::WriteBroadcastList(m_share, "team", team));
    const std::string jobs = m_share.Root() + "JOBS\\";
    // Reads a file as an array of SendRec records, ignoring a trailing partial record. An empty
    // file gives an empty vector.
    auto records = [](const std::string& file) {
        std::string bytes = ReadFileText(file);
        std::vector<knapi::SendRec> out(bytes.size() / sizeof(knapi::SendRec));
        if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(knapi::SendRec));
        return out;
    };
    // Writes the job text into JOBS and runs it as user 1 with the default server version,
    // returning the job's outcome.
    auto run = [&](const std::string& text, const std::string& name) {
        WriteFileBytes(jobs + name, text);
        return rariz::RunHandedInJob(m_share, rariz::kDefaultServerVersion, "KNTEST", 1, jobs + name);
    };

    ASSERT_EQ(run("@@DATAFORMAT eMail\r\n@@RND team\r\n@@SUBJECT Rund\r\nText\r\n", "R0000001"),
              rariz::JobOutcome::Done);
    for (uint32_t id : {2u, 3u}) {
        SCOPED_TRACE(id);
        std::vector<knapi::SendRec> inbox = records(m_share.UserFolder(id) + "in\\archive.dat");
        ASSERT_EQ(inbox.size(), 1u);
        EXPECT_EQ(rariz::GetRecordString(inbox[0], knapi::kSRSubject), "Rund");
    }
    EXPECT_TRUE(records(m_share.UserFolder(1) + "in\\archive.dat").empty()) << "the sender is no member";
    // The one external member gives one spool record. Its .rcp file holds exactly that member's
    // line, ending in CRLF.
    std::vector<knapi::SendRec> spool = records(m_share.Root() + "SPOOL\\archive.dat");
    ASSERT_EQ(spool.size(), 1u);
    EXPECT_EQ(ReadFileText(rariz::GetRecordString(spool[0], knapi::kSRFileName) + ".rcp"),
              "eMail: ext@example.com|{cc}\r\n");

    // A list the server does not keep, or a name that reaches outside its folder, refuses the job.
    WriteFileBytes(m_share.SystemDir() + "outside.rnd", "bob\r\n");
    // n starts at 1, so these jobs are named R0000002 and R0000003 and do not collide with
    // R0000001 above. "R%07d" gives 8 characters plus the terminator, which fits in 16 bytes.
    int n = 1;
    for (const char* name : {"gone", "..\\..\\..\\SYSTEM\\outside"}) {
        SCOPED_TRACE(name);
        char file[16];
        snprintf(file, sizeof file, "R%07d", ++n);
        ASSERT_EQ(run(std::string("@@DATAFORMAT eMail\r\n@@RND ") + name + "\r\n@@SUBJECT x\r\nText\r\n", file),
                  rariz::JobOutcome::Rejected);
        // A rejected job appends a record to jobs.dat, and its ErrorNo is 2 for both the missing
        // list and the escaping name.
        std::vector<knapi::SendRec> list = records(jobs + "jobs.dat");
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back().ErrorNo, 2);
    }
    EXPECT_EQ(records(m_share.UserFolder(2) + "in\\archive.dat").size(), 1u) << "bob got nothing more";
}
