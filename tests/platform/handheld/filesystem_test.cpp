// Device paths into the handheld's file system.
#include "filesystem.h"
#include "fileio.h"
#include "support.h"

using namespace handheld;
using hhtest::HandheldTest;

// Host() puts a relative path under the host root that FileSystem uses for this device, so
// expected host paths can be written like device paths.
class FileSystemTest : public HandheldTest {
protected:
    std::wstring Host(const std::wstring& relative) { return FileSystem(device).HostRoot() + relative; }
};

TEST_F(FileSystemTest, ExistingPartsTakeTheirStoredCase)
{
    // The folder and file are created on the host in their stored case first, so lookups in other
    // cases must find these spellings.
    ASSERT_TRUE(MakeFolders(Host(L"\\Program Files\\Orlenta Quillet")));
    HANDLE f = CreateFileW(Host(L"\\Program Files\\Orlenta Quillet\\Quillet.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    CloseHandle(f);
    FileSystem fs(device);
    const struct {
        const wchar_t* device;
        const wchar_t* host;
    } cases[] = {
        {L"\\Program Files\\Orlenta Quillet\\Quillet.exe", L"\\Program Files\\Orlenta Quillet\\Quillet.exe"},
        {L"\\PROGRAM FILES\\orlenta quillet\\QUILLET.EXE", L"\\Program Files\\Orlenta Quillet\\Quillet.exe"},
        {L"/program files/Orlenta Quillet/quillet.exe", L"\\Program Files\\Orlenta Quillet\\Quillet.exe"},
        // A missing part keeps the case it is given in, and so does everything below it.
        {L"\\program files\\orlenta quillet\\New\\Sub.txt", L"\\Program Files\\Orlenta Quillet\\New\\Sub.txt"},
        {L"\\Program Files\\\\Orlenta Quillet\\", L"\\Program Files\\Orlenta Quillet"},
        {L"\\", L""},
    };
    // Each device path must map with ok to the expected host path. Case is matched to stored
    // names, forward slashes work as separators, doubled and trailing separators drop out, and the
    // bare root maps to the host root itself.
    for (const auto& c : cases) {
        std::wstring host;
        ASSERT_EQ(Status::ok, fs.ToHostPath(c.device, &host)) << hhtest::Narrow(c.device);
        EXPECT_EQ(Host(c.host), host) << hhtest::Narrow(c.device);
    }
}

TEST_F(FileSystemTest, PathsThatCouldLeaveTheHandheldAreRefused)
{
    FileSystem fs(device);
    // Every one of these must give invalidArgument: empty or relative paths, dot parts that could
    // climb out, drive letters, stream colons, wildcards, control characters and other reserved
    // characters.
    for (const wchar_t* bad : {L"", L"Program Files\\x", L"\\..\\x", L"\\Temp\\..\\..\\x", L"\\.\\x", L"\\C:\\x",
                               L"\\Temp\\a:stream", L"\\Temp\\*.*", L"\\Temp\\a?", L"\\Temp\\a\nb", L"\\Temp\\..",
                               L"\\Temp\\<x>", L"\\Temp\\a|b"}) {
        std::wstring host = L"unchanged";
        EXPECT_EQ(Status::invalidArgument, fs.ToHostPath(bad, &host)) << hhtest::Narrow(bad);
        // A refused path must leave the output string as it was.
        EXPECT_EQ(L"unchanged", host);
    }
}

TEST_F(FileSystemTest, HostPathsMapBack)
{
    FileSystem fs(device);
    std::wstring devicePath;
    ASSERT_EQ(Status::ok, fs.ToDevicePath(Host(L"\\Program Files\\Orlenta Quillet\\Quillet.exe"), &devicePath));
    EXPECT_EQ(L"\\Program Files\\Orlenta Quillet\\Quillet.exe", devicePath);
    // The host root itself maps back to the device root.
    ASSERT_EQ(Status::ok, fs.ToDevicePath(Host(L""), &devicePath));
    EXPECT_EQ(L"\\", devicePath);
    // Outside the file system: the handheld's own folders and a folder whose name only begins alike.
    EXPECT_EQ(Status::notFound, fs.ToDevicePath(Dir() + L"\\registry\\HKLM.reg", &devicePath));
    EXPECT_EQ(Status::notFound, fs.ToDevicePath(Dir() + L"\\filesX\\a", &devicePath));
}

// SpecialFolder maps each number to a device path, and that folder must then exist on the host.
// The exception is the last number, whose path is empty and is not checked.
TEST_F(FileSystemTest, StandardFoldersExist)
{
    const struct {
        int csidl;
        const wchar_t* path;
    } cases[] = {{38, L"\\Program Files"}, {5, L"\\My Documents"}, {36, L"\\Windows"}, {0x1a, L""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.path, FileSystem::SpecialFolder(c.csidl)) << c.csidl;
        if (*c.path) {
            EXPECT_TRUE(IsFolder(Host(c.path))) << c.csidl;
        }
    }
}
