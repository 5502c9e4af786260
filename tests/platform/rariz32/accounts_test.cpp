// Shares and users: the users file, its rules for names and passwords, and kserver as a program.
#include "accounts.h"
#include "common/files.h"
#include "common/runtool.h"
#include "fixture.h"
#include "handlers_users.h"
#include "share.h"
#include <gtest/gtest.h>
#include <cstring>
#include <thread>
#include <vector>

using namespace rztest;

namespace {

// Runs kserver.exe with the arguments: its exit code (-1 when it cannot start) and its output.
testsupport::ToolRun RunKserver(const std::string& arguments)
{
    // The program path is wrapped in quotes so a folder with spaces stays one argument; the
    // arguments are appended as given, so callers quote any path they pass.
    return testsupport::RunTool("\"" + ExeFolder() + "kserver.exe\" " + arguments);
}

// Init on an empty folder must make the share, and a second Init on a share that already has users
// must leave the users file alone.
TEST(Share, InitMakesTheLayoutAndKeepsWhatIsThere)
{
    TempFolder folder("init");
    rariz::Share share(folder.Path());
    EXPECT_FALSE(share.Exists());
    ASSERT_TRUE(share.Init());
    EXPECT_TRUE(share.Exists());
    // Each listed code must give a path that ends in a backslash and names a folder Init has made.
    for (uint32_t code : {30u, 31u, 32u, 34u, 35u, 36u, 37u, 38u, 98u, 112u, 2127u}) {
        std::string path = share.SystemPath(code);
        ASSERT_FALSE(path.empty()) << code;
        // The trailing backslash lets callers append a file or folder name directly, as the other
        // tests do with Root() and UserFolder().
        EXPECT_EQ(path.back(), '\\');
        DWORD attributes = GetFileAttributesA(path.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << path;
    }
    // Code 33 lies inside the listed range but has no folder, so SystemPath returns an empty
    // string rather than a made-up path.
    EXPECT_TRUE(share.SystemPath(33).empty());
    rariz::ShareConfig config = share.ReadConfig();
    EXPECT_EQ(config.version, 2105);
    EXPECT_FALSE(config.trustedFlatLogon) << "a fresh share trusts no password-less logon";
    // The key is looked for in the file's bytes, with its CRLF, so that it can be switched on by
    // editing the file, not only read as a default.
    EXPECT_NE(ReadFileText(share.ConfigFile()).find("TrustedFlatLogon=0\r\n"), std::string::npos)
        << "the key is there to be switched on";

    ASSERT_EQ(rariz::AddUser(share, "alice", "geheim"), rariz::AddUserResult::Added);
    // Alice is added before the second Init, so a rewrite of the users file would show up in
    // FindUser.
    ASSERT_TRUE(share.Init()) << "a second init is harmless";
    rariz::UserRecord alice;
    EXPECT_TRUE(rariz::FindUser(share, "alice", alice)) << "and keeps the users";
}

// The cases run in order against one share, so the expected ids count only the rows that add a
// user: alice 1, "Bob Builder" 2, the 79-character name 3, carol 4. Every refused row expects id
// to stay at the 0 it had before the call.
TEST(Users, AddUserRules)
{
    TempFolder folder("users");
    rariz::Share share(folder.Path());
    ASSERT_TRUE(share.Init());
    struct Case {
        const char* label;
        std::string name;
        std::string password;
        rariz::AddUserResult result;
        uint32_t id;
    } cases[] = {
        {"first user", "alice", "geheim", rariz::AddUserResult::Added, 1},
        {"second user", "Bob Builder", "", rariz::AddUserResult::Added, 2},
        {"same name in other case", "ALICE", "x", rariz::AddUserResult::Exists, 0},
        {"empty name", "", "x", rariz::AddUserResult::BadName, 0},
        {"name with the field separator", "a;b", "x", rariz::AddUserResult::BadName, 0},
        {"name with a backslash", "srv\\a", "x", rariz::AddUserResult::BadName, 0},
        {"name with a line break", "a\nb", "x", rariz::AddUserResult::BadName, 0},
        {"name of 80 characters", std::string(80, 'n'), "x", rariz::AddUserResult::BadName, 0},
        {"name of 79 characters", std::string(79, 'n'), "x", rariz::AddUserResult::Added, 3},
        {"password of 80 characters", "carol", std::string(80, 'p'), rariz::AddUserResult::BadPassword, 0},
        {"password of 79 characters", "carol", std::string(79, 'p'), rariz::AddUserResult::Added, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint32_t id = 0;
        EXPECT_EQ(rariz::AddUser(share, c.name, c.password, &id), c.result);
        EXPECT_EQ(id, c.id);
    }
    std::vector<rariz::UserRecord> users;
    ASSERT_TRUE(rariz::ReadUsers(share, users));
    // Only the four Added rows reach the file; users[3] is carol, whose password is the
    // 79-character one.
    ASSERT_EQ(users.size(), 4u);
    EXPECT_TRUE(rariz::CheckPassword(std::string(79, 'p'), users[3].password));
    // A password one character shorter must fail, so CheckPassword compares the whole derived hash
    // and not a prefix.
    EXPECT_FALSE(rariz::CheckPassword(std::string(78, 'p'), users[3].password));
}

TEST(Users, FileKeepsOnlySaltedHashes)
{
    TempFolder folder("hashes");
    rariz::Share share(folder.Path());
    ASSERT_TRUE(share.Init());
    ASSERT_EQ(rariz::AddUser(share, "alice", "geheim"), rariz::AddUserResult::Added);
    ASSERT_EQ(rariz::AddUser(share, "bob", "geheim"), rariz::AddUserResult::Added);
    std::string text = ReadFileText(share.UsersFile());
    // The plain password must not appear anywhere in the file's text.
    EXPECT_EQ(text.find("geheim"), std::string::npos);
    std::vector<rariz::UserRecord> users;
    ASSERT_TRUE(rariz::ReadUsers(share, users));
    ASSERT_EQ(users.size(), 2u);
    // Both users have the same password, so their hashes can differ only because their salts
    // differ.
    EXPECT_NE(users[0].password.salt, users[1].password.salt) << "every user has a salt of its own";
    EXPECT_NE(users[0].password.hash, users[1].password.hash);
    EXPECT_EQ(users[0].password.salt.size(), rariz::kSaltBytes);
    EXPECT_GE(users[0].password.iterations, 10000u);
}

// The derivation against a published PBKDF2-HMAC-SHA256 vector (password "password", salt "salt").
TEST(Users, PasswordHashIsStandardPbkdf2)
{
    // The record is built by hand with two iterations, not read from the file. The check passes
    // only if CheckPassword derives with the record's own count and salt, and the case change on
    // the next line must fail.
    rariz::PasswordHash known;
    known.iterations = 2;
    known.salt = {'s', 'a', 'l', 't'};
    ASSERT_TRUE(rariz::FromHex("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43", known.hash));
    EXPECT_TRUE(rariz::CheckPassword("password", known));
    EXPECT_FALSE(rariz::CheckPassword("Password", known));
}

TEST(Users, DamagedLinesAreSkipped)
{
    TempFolder folder("damaged");
    rariz::Share share(folder.Path());
    ASSERT_TRUE(share.Init());
    ASSERT_EQ(rariz::AddUser(share, "alice", "geheim"), rariz::AddUserResult::Added);
    std::string text = ReadFileText(share.UsersFile());
    // Each appended line is broken in its own way. They use ids 7 and 8, so the last check also
    // shows that skipped lines do not push the next id past them.
    text += "garbage line\r\n7;eve;0;00;00\r\n8;mallory;1000;zz;00\r\n";
    // CREATE_ALWAYS truncates the file, so the whole text, alice's line included, is written back.
    HANDLE f = CreateFileA(share.UsersFile().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);

    std::vector<rariz::UserRecord> users;
    ASSERT_TRUE(rariz::ReadUsers(share, users));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "alice");
    uint32_t id = 0;
    EXPECT_EQ(rariz::AddUser(share, "dave", "x", &id), rariz::AddUserResult::Added);
    // Only alice's line counts, so dave gets id 2, not 9.
    EXPECT_EQ(id, 2u);
}

// Writers in several threads (each with its own lock handle, as separate processes have) lose no user.
TEST(Users, ConcurrentAddsLoseNothing)
{
    TempFolder folder("concurrent");
    rariz::Share share(folder.Path());
    ASSERT_TRUE(share.Init());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&share, t] {
            for (int i = 0; i < 5; ++i) rariz::AddUser(share, "u" + std::to_string(t) + "_" + std::to_string(i), "pw");
        });
    for (std::thread& t : threads) t.join();
    std::vector<rariz::UserRecord> users;
    ASSERT_TRUE(rariz::ReadUsers(share, users));
    ASSERT_EQ(users.size(), 20u);
    // There are 21 slots so that ids 1 to 20 index directly; slot 0 stays unused.
    std::vector<bool> seen(21, false);
    for (const rariz::UserRecord& u : users) {
        ASSERT_GE(u.id, 1u);
        ASSERT_LE(u.id, 20u);
        // Any id given twice, or any lost add, shows up here or in the count of 20.
        EXPECT_FALSE(seen[u.id]) << "id " << u.id << " given twice";
        seen[u.id] = true;
    }
}

TEST(Kserver, CommandLine)
{
    // The cases run in order against one folder: adduser before init must fail, and the later rows
    // rely on the init and the first adduser.
    TempFolder folder("kserver");
    // Paths are quoted here because RunKserver passes the arguments on as they are.
    std::string dir = "\"" + folder.Path() + "\\share\"";
    std::string other = "\"" + folder.Path() + "\\none\"";
    struct Case {
        const char* label;
        std::string arguments;
        int exitCode;
        const char* says;  // part of the error output
    } cases[] = {
        {"no arguments", "", 1, "usage: kserver init DIR"},
        {"unknown command", "remove " + dir, 1, "usage:"},
        {"adduser before init", "adduser " + dir + " alice geheim", 2, "is not a share (run kserver init first)"},
        {"init", "init " + dir, 0, "share ready"},
        {"adduser", "adduser " + dir + " alice geheim", 0, "user alice added with id 00000001"},
        {"adduser again", "adduser " + dir + " Alice other", 2, "user Alice exists already"},
        {"adduser with a bad name", "adduser " + dir + " a;b x", 2, "invalid user name"},
        {"adduser missing password", "adduser " + dir + " bob", 1, "usage:"},
        {"adduser on a folder that is no share", "adduser " + other + " bob x", 2, "is not a share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const testsupport::ToolRun run = RunKserver(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // The share kserver made is opened directly. The refused "Alice other" add must not have
    // changed alice's password.
    rariz::Share share(folder.Path() + "\\share");
    EXPECT_FALSE(share.ReadConfig().trustedFlatLogon) << "the share kserver made trusts nobody";
    rariz::UserRecord alice;
    ASSERT_TRUE(rariz::FindUser(share, "alice", alice));
    EXPECT_EQ(alice.id, 1u);
    EXPECT_TRUE(rariz::CheckPassword("geheim", alice.password));
    EXPECT_FALSE(rariz::CheckPassword("other", alice.password));
}

// A failure the tool cannot help says which step failed and the system's reason, so that a set-up that
// needs the tool shows why it did not get its share.
TEST(Kserver, FailuresSayWhy)
{
    TempFolder folder("kserver-why");
    const std::string root = folder.Path() + "\\share";
    ASSERT_EQ(RunKserver("init \"" + root + "\"").exitCode, 0);
    // The users file is replaced through a new file beside it; a folder in its place cannot be written.
    rariz::Share share(root);
    // A folder with the name of the replacement file makes the write fail, so the users file
    // itself is never touched.
    ASSERT_TRUE(CreateDirectoryA((share.UsersFile() + ".new").c_str(), nullptr));
    const testsupport::ToolRun adduser = RunKserver("adduser \"" + root + "\" bob x");
    EXPECT_EQ(adduser.exitCode, 2);
    EXPECT_NE(adduser.output.find("cannot add bob to the users file of"), std::string::npos) << adduser.output;
    // Error 5 is the system's access-denied code; the output has to carry the number the system
    // gave.
    EXPECT_NE(adduser.output.find("(error 5)"), std::string::npos) << "access denied, as the system says: " << adduser.output;

    // A share cannot be made below a file.
    const std::string file = folder.Path() + "\\plain.txt";
    testsupport::WriteAll(file, "x");
    // Making folders under a plain file fails. Only the presence of an error number is checked,
    // not its value.
    const testsupport::ToolRun init = RunKserver("init \"" + file + "\\share\"");
    EXPECT_EQ(init.exitCode, 2);
    EXPECT_NE(init.output.find("cannot make"), std::string::npos) << init.output;
    EXPECT_NE(init.output.find("(error "), std::string::npos) << init.output;
}

} // namespace

namespace {

// The user facts kept for the record requests that come with every saved item follow each change of
// the files they come from.
TEST(Users, KeptUserFactsFollowChangesOfTheirFiles)
{
    TempFolder folder("userskept");
    rariz::Share share(folder.Path());
    ASSERT_TRUE(share.Init());
    uint32_t alice = 0, bob = 0;
    ASSERT_EQ(rariz::AddUser(share, "alice", "geheim", &alice), rariz::AddUserResult::Added);
    // Alice is provisioned before her data file is written, as a user who has logged on would be.
    ASSERT_TRUE(rariz::ProvisionUser(share, alice, "alice"));

    bool exists = false;
    // Alice + 1 is the id that bob gets next. Asking for it now, while no such user exists, must
    // not leave a stale "no" behind for the next check.
    ASSERT_TRUE(rariz::UserIdExists(share, alice + 1, &exists));
    EXPECT_FALSE(exists);
    ASSERT_EQ(rariz::AddUser(share, "bob", "geheim", &bob), rariz::AddUserResult::Added);
    ASSERT_TRUE(rariz::UserIdExists(share, bob, &exists));
    EXPECT_TRUE(exists) << "a user added since is there";

    const std::string file = rariz::UserDataFile(share, alice);
    // The user data file is changed with the profile API behind the library's back, so
    // ReadUserDataKept has to notice the change in the file itself.
    ASSERT_TRUE(WritePrivateProfileStringA("User", "DisplayText", "Alice", file.c_str()));
    EXPECT_EQ("Alice", rariz::ReadUserDataKept(share, alice).displayText);
    ASSERT_TRUE(WritePrivateProfileStringA("User", "DisplayText", "Alice Berger", file.c_str()));
    EXPECT_EQ("Alice Berger", rariz::ReadUserDataKept(share, alice).displayText);
    ASSERT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_EQ("", rariz::ReadUserDataKept(share, alice).displayText) << "nothing is kept of a file that went";
}

} // namespace
