// Users, files and jobs at the server's entries: the archives made at the first logon, the user's
// data, paths that must stay inside the share, remote files, the working folder, rights and the job
// hand-in by renaming.
#include "accounts.h"
#include "codes.h"
#include "fixture.h"
#include "handlers_users.h"
#include "requestrecords.h"
#include "share.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

using namespace rztest;

namespace {

// 0..255 repeated: every chunk boundary shows in the bytes.
std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    // The value mixes in i / 256, so every 256-byte run is shifted from the last. For example,
    // byte 1 is 7 and byte 256 is (1792 + 1) mod 256 = 1 rather than 0, so a chunk read from the
    // wrong offset does not match.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
    return bytes;
}

// The share, its users and the loaded server are made once for the whole suite and shared by every
// test. alice is id 1 and bob is id 2. Files and users created by one test remain for the later
// ones, so tests that need a fresh user add their own, such as dave2 or carol.
class UsersTest : public ServerSuite {
protected:
    static void SetUpTestSuite()
    {
        MakeShare("users", "\\share");
        // If MakeShare failed, the suite stops here before adding users or loading the server.
        if (HasFatalFailure()) return;
        ASSERT_EQ(rariz::AddUser(*s_share, "alice", "geheim"), rariz::AddUserResult::Added); // id 1
        ASSERT_EQ(rariz::AddUser(*s_share, "bob", "secret"), rariz::AddUserResult::Added);   // id 2
        LoadServer();
    }
    static void TearDownTestSuite() { StopSuite(); }

    // A failed logon is recorded as a test failure, but the connection is returned anyway so the
    // test can go on.
    KctlConnection Connect(const char* user, const char* password, const char* mechanism)
    {
        KctlConnection c = Open();
        EXPECT_EQ(S().Logon(c, kServer, user, password, mechanism), rariz::kOk);
        return c;
    }
    KctlConnection Alice() { return Connect("alice", "geheim", "AUTH"); }
    KctlConnection Anonymous() { return Connect("", "", "ANONYMOUS"); }

    // At most sizeof q.data - 1 bytes are copied, so a long text never overwrites the last byte of
    // the field.
    static RequestBlock TextRequest(uint16_t code, const std::string& text, uint16_t sub = 0)
    {
        RequestBlock q = MakeRequest(code, sub);
        strncpy(reinterpret_cast<char*>(q.data), text.c_str(), sizeof q.data - 1);
        return q;
    }

    // Request 197 with the remote file data.
    KctlResult Remote(KctlConnection c, uint16_t sub, const knapi::RemoteFileData& in, knapi::RemoteFileData& out)
    {
        // Request 197 selects the operation by its sub code. In these tests 1 opens, 2 closes, 3
        // reads, 4 writes (refused), 5 seeks and 6 gives the size. The reply is zeroed and copied
        // out whatever the result, so out is defined even after an error.
        RequestBlock q = MakeRequest(197, sub);
        memcpy(q.data, &in, sizeof in);
        RequestBlock r = {};
        KctlResult result = S().Request(c, q, r);
        memcpy(&out, r.data, sizeof out);
        return result;
    }
    int32_t OpenRemote(KctlConnection c, const std::string& path, KctlResult* result = nullptr)
    {
        knapi::RemoteFileData in = {}, out = {};
        // A handle of -1 goes with the open request. A failed open returns -1 and, when asked,
        // also reports the server's result.
        in.handle = -1;
        strncpy(reinterpret_cast<char*>(in.bytes), path.c_str(), sizeof in.bytes - 1);
        KctlResult r = Remote(c, 1, in, out);
        if (result) *result = r;
        return r == rariz::kOk ? out.handle : -1;
    }
};

TEST_F(UsersTest, FirstLogonMakesTheUsersArchivesAndKeepsWhatIsThere)
{
    // A user of his own, who has never logged on before.
    uint32_t id = 0;
    ASSERT_EQ(rariz::AddUser(Share(), "dave2", "pw", &id), rariz::AddUserResult::Added);
    std::string folder = Share().UserFolder(id);
    // AddUser does not create the user's folder; that is left to the first logon.
    ASSERT_FALSE(IsFolder(folder));
    Anonymous();
    EXPECT_FALSE(IsFolder(folder)) << "an anonymous logon makes no user's archives";

    // A logon with no mechanism and no password also creates the user's archives.
    Connect("dave2", "", ""); // the flat API's trusted logon provisions too
    ASSERT_TRUE(IsFolder(folder));
    for (size_t i = 0; i < rariz::kPersonalArchiveCount; ++i) {
        SCOPED_TRACE(rariz::kPersonalArchives[i]);
        EXPECT_TRUE(IsFolder(folder + rariz::kPersonalArchives[i]));
    }
    ASSERT_TRUE(IsFile(rariz::UserDataFile(Share(), id)));
    // The display text of a new user's data defaults to the user name.
    EXPECT_EQ(rariz::ReadUserData(Share(), id).displayText, "dave2");

    // A later logon keeps entries and the user's data as they are.
    WriteFileBytes(folder + "in\\00000001.txt", "mail");
    // A file in the inbox and an Options value in the [User] section are set by hand, so the next
    // logon can be checked for leaving both as they are.
    WritePrivateProfileStringA("User", "Options", "16388", rariz::UserDataFile(Share(), id).c_str());
    Connect("dave2", "pw", "AUTH");
    EXPECT_EQ(ReadFileText(folder + "in\\00000001.txt"), "mail");
    EXPECT_EQ(rariz::ReadUserData(Share(), id).options, 16388u);
}

TEST_F(UsersTest, LogonIsRefusedWhenTheUsersArchivesCannotBeMade)
{
    uint32_t id = 0;
    ASSERT_EQ(rariz::AddUser(Share(), "carol", "pw", &id), rariz::AddUserResult::Added);
    std::string folder = Share().UserFolder(id);
    // UserFolder ends with a separator. Dropping it and writing a file at that path leaves no way
    // to create the folder.
    WriteFileBytes(folder.substr(0, folder.size() - 1), "a file where the folder belongs");
    KctlConnection c = S().Open();
    m_opened.push_back(c);
    EXPECT_EQ(S().Logon(c, kServer, "carol", "pw", "AUTH"), rariz::kErrShareIo);
    RequestBlock reply;
    // Request 80 being answered with kErrNotLoggedOn shows that the failed logon left the
    // connection logged off.
    EXPECT_EQ(S().Request(c, MakeRequest(80), reply), rariz::kErrNotLoggedOn) << "the connection stays logged off";
    EXPECT_EQ(S().Logon(c, kServer, "alice", "geheim", "AUTH"), rariz::kOk);
    // After alice has logged on, authenticating as carol fails. Request 81 still names alice, so
    // the failed attempt changed nothing.
    EXPECT_EQ(S().authenticate(c, "carol", "pw"), rariz::kErrShareIo);
    ASSERT_EQ(S().Request(c, MakeRequest(81), reply), rariz::kOk);
    EXPECT_STREQ(reinterpret_cast<char*>(reply.data), "alice") << "a refused authentication changes nothing";
}

TEST_F(UsersTest, UserRequestsAnswerTheConnectionsUser)
{
    KctlConnection c = Alice();
    RequestBlock reply = {};
    ASSERT_EQ(S().Request(c, MakeRequest(81), reply), rariz::kOk);
    EXPECT_STREQ(reinterpret_cast<char*>(reply.data), "alice");
    EXPECT_EQ(reply.userId, 1u);

    // The option is written after alice's logon, and request 87 still returns 4, so the options
    // are read from the user data file when the request arrives.
    WritePrivateProfileStringA("User", "Options", "4", rariz::UserDataFile(Share(), 1).c_str());
    ASSERT_EQ(S().Request(c, MakeRequest(87), reply), rariz::kOk);
    uint32_t options = 0;
    memcpy(&options, reply.data, 4);
    EXPECT_EQ(options, 4u);

    struct Case {
        const char* label;
        bool anonymous;
        uint16_t code;
        KctlResult result;
    } cases[] = {
        {"user name on an anonymous connection", true, 81, rariz::kErrNoUser},
        {"user options on an anonymous connection", true, 87, rariz::kErrNoUser},
        {"rename on an anonymous connection", true, 90, rariz::kErrNoUser},
        {"group name: the server keeps no groups", false, 82, rariz::kErrNotFound},
        {"group options", false, 121, rariz::kErrNotFound},
    };
    KctlConnection anonymous = Anonymous();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        RequestBlock r;
        // The reply is filled with 0xCC so that an untouched request field reads 0xCCCC. This
        // proves that no reply was written after an error.
        memset(&r, 0xCC, sizeof r);
        EXPECT_EQ(S().Request(k.anonymous ? anonymous : c, MakeRequest(k.code), r), k.result);
        EXPECT_EQ(r.request, 0xCCCC) << "no reply after an error";
    }
}

TEST_F(UsersTest, ApiPathIsTheJobFolderAndMessageTrackingIsOff)
{
    KctlConnection c = Anonymous();
    RequestBlock reply = {};
    ASSERT_EQ(S().Request(c, MakeRequest(23, 0), reply), rariz::kOk);
    // The path is the share's JOBS folder with no trailing separator.
    EXPECT_STREQ(reinterpret_cast<char*>(reply.data), (Share().Root() + "JOBS").c_str());
    EXPECT_EQ(S().Request(c, MakeRequest(23, 1), reply), rariz::kErrUnknownCode);

    // The block's first word gives its size, 8, and the server writes 0 into the second word. A
    // size word of 4, a buffer length of 4 or a null buffer is each refused with kErrBadArgument.
    uint32_t block[2] = {8, 0xFFFFFFFF};
    ASSERT_EQ(S().table.Command(c, 16, nullptr, 0, block, sizeof block, 0), rariz::kOk);
    EXPECT_EQ(block[1], 0u);
    uint32_t shortBlock[2] = {4, 0xFFFFFFFF};
    EXPECT_EQ(S().table.Command(c, 16, nullptr, 0, shortBlock, sizeof shortBlock, 0), rariz::kErrBadArgument);
    EXPECT_EQ(S().table.Command(c, 16, nullptr, 0, block, 4, 0), rariz::kErrBadArgument);
    EXPECT_EQ(S().table.Command(c, 16, nullptr, 0, nullptr, 8, 0), rariz::kErrBadArgument);
}

TEST_F(UsersTest, PathsStayInsideTheShare)
{
    const std::string root = Share().Root();
    const std::string archive = root + "ARCHIVE";
    // The root is lowercased to show that the share prefix is matched without regard to case.
    std::string lowerRoot = root;
    CharLowerA(&lowerRoot[0]);
    struct Case {
        const char* label;
        std::string base;
        std::string path;
        KctlResult result;
        std::string full;
    } cases[] = {
        {"absolute inside", archive, archive + "\\common\\a.txt", rariz::kOk, archive + "\\common\\a.txt"},
        {"root in another case", archive, lowerRoot + "archive\\web", rariz::kOk, archive + "\\web"},
        {"relative to the base", archive + "\\common", "spam\\b", rariz::kOk, archive + "\\common\\spam\\b"},
        {"forward slashes", archive, "common/x", rariz::kOk, archive + "\\common\\x"},
        {"dot and doubled separators", archive, ".\\common\\\\x", rariz::kOk, archive + "\\common\\x"},
        {"the root itself", archive, root, rariz::kOk, root},
        {"dot-dot up", archive, "..\\SYSTEM\\users.txt", rariz::kErrOutsideShare, ""},
        {"dot-dot out of the share", archive, "..\\..\\x", rariz::kErrOutsideShare, ""},
        {"dot-dot that would stay inside", archive, "common\\..\\web", rariz::kErrOutsideShare, ""},
        {"absolute with dot-dot", archive, root + "ARCHIVE\\..\\..\\x", rariz::kErrOutsideShare, ""},
        {"dots only", archive, "common\\...\\x", rariz::kErrOutsideShare, ""},
        {"another folder on the drive", archive, s_folder->Path() + "\\other", rariz::kErrOutsideShare, ""},
        {"a sibling whose name starts like the share", archive, root.substr(0, root.size() - 1) + "2\\x",
         rariz::kErrOutsideShare, ""},
        {"another drive", archive, "C:\\windows\\win.ini", rariz::kErrOutsideShare, ""},
        {"drive-relative", archive, "C:win.ini", rariz::kErrOutsideShare, ""},
        {"UNC", archive, "\\\\srv\\kerno\\archive", rariz::kErrOutsideShare, ""},
        {"device path", archive, "\\\\?\\C:\\x", rariz::kErrOutsideShare, ""},
        {"rooted without drive", archive, "\\windows\\win.ini", rariz::kErrOutsideShare, ""},
        {"stream of a file", archive, "common\\a.txt:secret", rariz::kErrOutsideShare, ""},
        {"the server's own folder", archive, root + "system\\users.txt", rariz::kErrOutsideShare, ""},
        {"the server's own folder, relative", root.substr(0, root.size() - 1), "SYSTEM", rariz::kErrOutsideShare, ""},
        {"a base outside the share", "C:\\windows", "win.ini", rariz::kErrOutsideShare, ""},
        {"wildcards", archive, "common\\*.txt", rariz::kErrBadArgument, ""},
        {"empty", archive, "", rariz::kErrBadArgument, ""},
    };
    // full is preset so that only successful cases need to fill it. Results are compared without
    // regard to case, because the resolved path can keep the caller's spelling. Any ".." component
    // or run of dots is refused, even one that would stay inside, and so are the SYSTEM folder,
    // stream names and other roots. Wildcards and an empty path give kErrBadArgument rather than
    // kErrOutsideShare.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::string full = "unchanged";
        EXPECT_EQ(rariz::ResolveSharePath(Share(), k.base, k.path, full), k.result);
        if (k.result == rariz::kOk) {
            EXPECT_EQ(lstrcmpiA(full.c_str(), k.full.c_str()), 0) << full;
        }
    }
}

TEST_F(UsersTest, RemoteFileIsReadInBoundedChunks)
{
    std::string path = Share().ArchiveRoot() + "common\\remote.bin";
    std::string bytes = Pattern(1000);
    WriteFileBytes(path, bytes);
    KctlConnection c = Alice();
    int32_t file = OpenRemote(c, path);
    ASSERT_GT(file, 0);

    knapi::RemoteFileData in = {}, out = {};
    in.handle = file;
    ASSERT_EQ(Remote(c, 6, in, out), rariz::kOk);
    // Sub 6 reports the file size in word8: 1000.
    EXPECT_EQ(out.word8, 1000u);

    // The client asks for 490, 490 and 20; the server gives what is there and never more than fits.
    struct Chunk {
        uint32_t asked;
        uint32_t delivered;
        size_t from;
    } chunks[] = {{490, 490, 0}, {490, 490, 490}, {490, 20, 980}, {490, 0, 1000}};
    // word4 is the count asked for and word8 returns the count delivered. 490 + 490 = 980 leaves
    // 20 bytes, and at 1000 a read still succeeds with 0 bytes.
    for (const Chunk& k : chunks) {
        SCOPED_TRACE(k.from);
        in.word4 = k.asked;
        in.word8 = 0;
        ASSERT_EQ(Remote(c, 3, in, out), rariz::kOk);
        ASSERT_EQ(out.word8, k.delivered);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bytes), k.delivered), bytes.substr(k.from, k.delivered));
    }

    // Seek back and ask for more than the reply holds: cut to the reply's room.
    in.word4 = 0;
    in.word8 = 0;
    // Seeking to offset 0 from the start returns the new position 0. The read that follows is then
    // capped at the size of the reply's bytes field.
    ASSERT_EQ(Remote(c, 5, in, out), rariz::kOk);
    EXPECT_EQ(out.word8, 0u);
    in.word4 = 100000;
    ASSERT_EQ(Remote(c, 3, in, out), rariz::kOk);
    EXPECT_EQ(out.word8, sizeof out.bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.bytes), out.word8), bytes.substr(0, sizeof out.bytes));

    struct Seek {
        int32_t offset;
        uint32_t origin;
        KctlResult result;
        uint32_t position;
    } seeks[] = {{10, 0, rariz::kOk, 10},   {5, 1, rariz::kOk, 15},          {-1, 2, rariz::kOk, 999},
                 {-5000, 0, rariz::kErrBadArgument, 0}, {0, 3, rariz::kErrBadArgument, 0}, {0, 1, rariz::kOk, 999}};
    // word8 carries the origin: 0 is the start, 1 the current position and 2 the end. 10 from the
    // start gives 10, +5 from the current position gives 15, and -1 from the end gives 999.
    // Seeking to -5000 and using origin 3 are refused. The last seek, 0 from the current position,
    // still gives 999, which shows that the refused seeks left the position unchanged.
    for (const Seek& k : seeks) {
        SCOPED_TRACE(k.offset);
        in.word4 = static_cast<uint32_t>(k.offset);
        in.word8 = k.origin;
        ASSERT_EQ(Remote(c, 5, in, out), k.result);
        if (k.result == rariz::kOk) {
            EXPECT_EQ(out.word8, k.position);
        }
    }

    EXPECT_EQ(Remote(c, 4, in, out), rariz::kErrUnknownCode) << "no remote writing";
    ASSERT_EQ(Remote(c, 2, in, out), rariz::kOk);
    // After the close, the handle is unknown both to a read and to a second close.
    EXPECT_EQ(Remote(c, 3, in, out), rariz::kErrNotFound) << "a closed handle";
    EXPECT_EQ(Remote(c, 2, in, out), rariz::kErrNotFound);
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "the server keeps no handle after close";
}

TEST_F(UsersTest, RemoteFilesOutsideTheShareOrNotThereAreRefused)
{
    std::string outside = s_folder->Path() + "\\outside.txt";
    WriteFileBytes(outside, "not for clients");
    std::string archive = Share().ArchiveRoot();
    WriteFileBytes(Share().UserFolder(1) + "in\\mine.txt", "alice's");
    // Logging alice on makes her archives exist, so a refusal of her folder comes from the access
    // rule and not from a missing path.
    Alice(); // alice's archives exist
    KctlConnection bob = Connect("bob", "secret", "AUTH");
    KctlConnection anonymous = Anonymous();

    struct Case {
        const char* label;
        KctlConnection c;
        std::string path;
        KctlResult result;
    } cases[] = {
        {"a file beside the share", bob, outside, rariz::kErrOutsideShare},
        {"the same by dot-dot", bob, archive + "..\\..\\outside.txt", rariz::kErrOutsideShare},
        {"relative dot-dot", bob, "..\\..\\outside.txt", rariz::kErrOutsideShare},
        {"the users file", bob, Share().UsersFile(), rariz::kErrOutsideShare},
        {"another drive", bob, "C:\\windows\\win.ini", rariz::kErrOutsideShare},
        {"another user's folder", bob, Share().UserFolder(1) + "in\\mine.txt", rariz::kErrOutsideShare},
        {"a user folder when anonymous", anonymous, Share().UserFolder(1) + "in\\mine.txt", rariz::kErrOutsideShare},
        {"a missing file", bob, archive + "common\\none.txt", rariz::kErrNotFound},
        {"a folder", bob, archive + "common", rariz::kErrNotFound},
    };
    // bob is refused another user's folder with kErrOutsideShare, not kErrNotFound. A missing file
    // and a folder give kErrNotFound.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        KctlResult result = rariz::kOk;
        EXPECT_EQ(OpenRemote(k.c, k.path, &result), -1);
        EXPECT_EQ(result, k.result);
    }

    // A path that fills its field without terminator is malformed, not cut.
    knapi::RemoteFileData in = {}, out = {};
    in.handle = -1;
    // The whole path field is filled with 'a', leaving no terminator.
    memset(in.bytes, 'a', sizeof in.bytes);
    EXPECT_EQ(Remote(bob, 1, in, out), rariz::kErrBadArgument);
    // A handle of another connection is not this connection's.
    KctlConnection alice = Alice();
    int32_t file = OpenRemote(alice, Share().UserFolder(1) + "in\\mine.txt");
    ASSERT_GT(file, 0);
    in.handle = file;
    // Handles belong to the connection that opened them. On alice's connection the size is 7, the
    // length of "alice's".
    EXPECT_EQ(Remote(bob, 6, in, out), rariz::kErrNotFound);
    EXPECT_EQ(Remote(alice, 6, in, out), rariz::kOk);
    EXPECT_EQ(out.word8, 7u);
}

TEST_F(UsersTest, WorkingFolderAndRights)
{
    KctlConnection c = Alice();
    RequestBlock reply = {};
    std::string archive = Share().ArchiveRoot();
    // ArchiveRoot ends with a separator, and request 181 returns the folder without one.
    archive.pop_back();
    WriteFileBytes(archive + "\\web\\page.htm", "<p>");
    ASSERT_EQ(S().Request(c, MakeRequest(181), reply), rariz::kOk);
    EXPECT_STREQ(reinterpret_cast<char*>(reply.data), archive.c_str()) << "the archive root at first";

    struct Step {
        const char* label;
        std::string path;
        KctlResult result;
        std::string after;
    } steps[] = {
        {"relative", "common", rariz::kOk, archive + "\\common"},
        {"relative to the new one", "spam", rariz::kOk, archive + "\\common\\spam"},
        {"escape refused, folder kept", "..\\..\\..", rariz::kErrOutsideShare, archive + "\\common\\spam"},
        {"missing folder", archive + "\\nothing", rariz::kErrNotFound, archive + "\\common\\spam"},
        {"a file is no folder", archive + "\\web\\page.htm", rariz::kErrNotFound, archive + "\\common\\spam"},
        {"absolute", Share().Root() + "JOBS", rariz::kOk, Share().Root() + "JOBS"},
    };
    // A relative path is resolved against the current working folder. A refused change, a missing
    // folder or a file keeps the previous folder, and an absolute path inside the share replaces
    // it.
    for (const Step& k : steps) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(S().Request(c, TextRequest(180, k.path), reply), k.result);
        ASSERT_EQ(S().Request(c, MakeRequest(181), reply), rariz::kOk);
        EXPECT_STREQ(reinterpret_cast<char*>(reply.data), k.after.c_str());
    }

    KctlConnection anonymous = Anonymous();
    struct Rights {
        const char* label;
        KctlConnection c;
        std::string path;
        KctlResult result;
        uint32_t rights;
    } rights[] = {
        {"own folder", c, Share().UserFolder(1) + "in", rariz::kOk, 255},
        {"common archive", c, archive + "\\common", rariz::kOk, 255},
        {"another user's folder", c, Share().UserFolder(2).substr(0, Share().UserFolder(2).size() - 1), rariz::kOk, 0},
        {"anonymous in the common archive", anonymous, archive + "\\common", rariz::kOk, 0x41},
        {"anonymous in a user folder", anonymous, Share().UserFolder(1) + "in", rariz::kOk, 0},
        {"outside", c, "C:\\windows", rariz::kErrOutsideShare, 0},
        {"missing", c, archive + "\\nothing", rariz::kErrNotFound, 0},
    };
    // Logging bob on creates his folder, so alice's 0 for it reflects rights on an existing
    // folder.
    Connect("bob", "", ""); // bob's folder exists
    // paramA is preset so that a reply with no rights written would not read as 0. In these cases
    // a logged-on user has 255 in their own folder and in the common archive, and 0 in another
    // user's folder. An anonymous connection gets 0x41 in the common archive and 0 in a user
    // folder.
    for (const Rights& k : rights) {
        SCOPED_TRACE(k.label);
        reply.paramA = 0xDEAD;
        RequestBlock q = TextRequest(196, k.path);
        q.paramB = 0x2000000;
        EXPECT_EQ(S().Request(k.c, q, reply), k.result);
        if (k.result == rariz::kOk) {
            EXPECT_EQ(reply.paramA, k.rights);
        }
    }
}

TEST_F(UsersTest, RenameHandsInJobFilesOnly)
{
    KctlConnection c = Alice();
    std::string jobs = Share().Root() + "JOBS\\";
    struct Case {
        const char* label;
        std::string file;    // made before the rename
        std::string from;
        std::string to;
        KctlResult result;
        std::string after;   // exists afterwards
    } cases[] = {
        {"hand-in", "A1.JOB", jobs + "A1.JOB", jobs + "A1", rariz::kOk, "A1"},
        {"hand-in by bare names", "A2.job", "A2.job", "A2", rariz::kOk, "A2"},
        {"another extension", "A3.TMP", jobs + "A3.TMP", jobs + "A3", rariz::kErrBadArgument, "A3.TMP"},
        {"a new name that is not the stem", "A4.JOB", jobs + "A4.JOB", jobs + "B4", rariz::kErrBadArgument, "A4.JOB"},
        {"out of the job folder", "A5.JOB", jobs + "A5.JOB", Share().ArchiveRoot() + "A5", rariz::kErrOutsideShare,
         "A5.JOB"},
        {"into a sub-folder", "A6.JOB", jobs + "A6.JOB", jobs + "sub\\A6", rariz::kErrOutsideShare, "A6.JOB"},
        {"from outside the share", "", s_folder->Path() + "\\x.JOB", s_folder->Path() + "\\x", rariz::kErrOutsideShare,
         ""},
        {"escape by dot-dot", "", jobs + "..\\SYSTEM\\users.txt.JOB", jobs + "..\\SYSTEM\\users.txt",
         rariz::kErrOutsideShare, ""},
        {"missing file", "", jobs + "A7.JOB", jobs + "A7", rariz::kErrNotFound, ""},
    };
    // Each case writes its own file first. Only NAME.JOB renamed to NAME inside JOBS is accepted,
    // with the extension matched in either case. Bare names resolve in JOBS. A wrong extension or
    // a different stem gives kErrBadArgument, a target outside JOBS gives kErrOutsideShare, and a
    // missing source gives kErrNotFound. after names the file that must exist afterwards.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        if (!k.file.empty()) WriteFileBytes(jobs + k.file, "@@job");
        knapi::RenameRecord record = {};
        strncpy(record.oldName, k.from.c_str(), sizeof record.oldName - 1);
        strncpy(record.newName, k.to.c_str(), sizeof record.newName - 1);
        RequestBlock q = MakeRequest(90);
        memcpy(q.data, &record, sizeof record);
        RequestBlock reply;
        memset(&reply, 0xCC, sizeof reply);
        ASSERT_EQ(S().Request(c, q, reply), k.result);
        if (k.result == rariz::kOk) {
            EXPECT_EQ(reply.shortParam, 0) << "accepted";
            // On success the .JOB file is gone.
            EXPECT_FALSE(IsFile(jobs + k.file));
        }
        if (!k.after.empty()) {
            EXPECT_TRUE(IsFile(jobs + k.after));
        }
    }

    // A job already handed in under that name is never replaced.
    WriteFileBytes(jobs + "A1.JOB", "second");
    knapi::RenameRecord record = {};
    strcpy(record.oldName, (jobs + "A1.JOB").c_str());
    strcpy(record.newName, (jobs + "A1").c_str());
    RequestBlock q = MakeRequest(90);
    memcpy(q.data, &record, sizeof record);
    RequestBlock reply = {};
    // A1 was handed in by the first case. Renaming a new A1.JOB onto it fails with kErrShareIo,
    // and the existing A1 keeps its "@@job" content.
    EXPECT_EQ(S().Request(c, q, reply), rariz::kErrShareIo);
    EXPECT_EQ(ReadFileText(jobs + "A1"), "@@job");

    // Names that fill their fields without terminator are malformed.
    memset(&record, 'x', sizeof record);
    memcpy(q.data, &record, sizeof record);
    EXPECT_EQ(S().Request(c, q, reply), rariz::kErrBadArgument);
}

} // namespace
