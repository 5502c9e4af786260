// The archive's own file names are opened by their exact host path; everything else keeps the
// Windows path. The checks that matter: the names that qualify, files found and made through a folder
// named in another case than on disk, and a folder whose host path was kept and has moved since.
#include "core/knp.h"
#include "sharepaths.h"
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string>
#include <sys/stat.h>
#include <windows.h>

namespace {

using testsupport::TempFolder;

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(SharePaths, EntryFileNamesAreEightHexDigitsAndAThreeCharacterExtension)
{
    const struct {
        const char* path;
        bool entry;
    } cases[] = {
        {"C:\\share\\ARCHIVE\\user\\00000001\\todo\\000005BC.001", true},
        {"000005bc.0tx", true},
        {"X:\\a\\0000ABCD.$00", true},
        {"X:\\a\\0000ABCD.Y01", true},
        {"X:\\a\\0000ABCD.0tx.old", false},
        {"X:\\a\\0000ABCD.0t", false},
        {"X:\\a\\0000ABCG.001", false},
        {"X:\\a\\000ABCD.001", false},
        {"X:\\a\\archive.dat", false},
        {"X:\\a\\0000ABCD.0*x", false},
        {"C:\\Users\\me\\report.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.entry, sharepaths::IsEntryFileName(c.path)) << c.path;
}

TEST(SharePaths, EntryFilesAreMadeFoundAndRemovedThroughAFolderNamedInAnotherCase)
{
    TempFolder temp("sharepaths");
    ASSERT_TRUE(CreateDirectoryA((temp.Path() + "\\todo").c_str(), nullptr));
    const std::string asked = temp.Path() + "\\TODO\\0000ABCD.0tx";
    const std::string onDisk = temp.Path() + "\\todo\\0000ABCD.0tx";

    knapi::KnpHandle* made = knpsopen(asked.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    ASSERT_NE(nullptr, made);
    ASSERT_EQ(4, knpwrite(made, "text", 4));
    knpclose(made);
    EXPECT_TRUE(Exists(onDisk));
    EXPECT_EQ(1, knpexist(asked.c_str()));
    EXPECT_EQ(0, knpexist((temp.Path() + "\\TODO\\0000ABCD.001").c_str()));

    HANDLE read = sharepaths::CreateNamedFile(asked, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, read);
    char bytes[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(read, bytes, sizeof bytes, &got, nullptr));
    CloseHandle(read);
    EXPECT_EQ(std::string("text"), std::string(bytes, got));

    EXPECT_EQ(0, knpremove(asked.c_str()));
    EXPECT_FALSE(Exists(onDisk));
    EXPECT_NE(0, knpremove(asked.c_str())) << "a second removal finds nothing";
}

TEST(SharePaths, AFolderThatMovedAfterItsHostPathWasKeptIsFoundByItsWindowsPath)
{
    TempFolder temp("sharepaths");
    const std::string folder = temp.Path() + "\\inbox";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    // The first file keeps the folder's host path in this process.
    HANDLE first = sharepaths::CreateNamedFile(folder + "\\00000001.001", GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    CloseHandle(first);

    // Another process renames the folder and makes it again in another case.
    ASSERT_TRUE(MoveFileA(folder.c_str(), (temp.Path() + "\\old").c_str()));
    ASSERT_TRUE(CreateDirectoryA((temp.Path() + "\\INBOX").c_str(), nullptr));

    HANDLE second = sharepaths::CreateNamedFile(folder + "\\00000002.001", GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    CloseHandle(second);
    EXPECT_TRUE(Exists(temp.Path() + "\\INBOX\\00000002.001"));
    EXPECT_TRUE(sharepaths::ShareFileExists(folder + "\\00000002.001"));
    EXPECT_FALSE(sharepaths::ShareFileExists(folder + "\\00000001.001"));
    EXPECT_EQ(0, sharepaths::AccessNamedFile(folder + "\\00000002.001", 0));
}

} // namespace
