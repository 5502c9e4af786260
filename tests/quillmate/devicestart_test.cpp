// The device program's start: its folder, the Windows Mobile flags, and the uninstall CAB that it
// hands to the handheld's installer with the command line of the device's version.
#include "devicehandheld.h"
#include "deviceapp.h"
#include "devicetrace.h"
#include <cstring>
#include <thread>

namespace {

using devicetest::HandheldTest;
using handheld::Hive;

const wchar_t kFolder[] = L"\\Program Files\\Orlenta Quillet";
const wchar_t kCab[] = L"\\Program Files\\Orlenta Quillet\\Uninstall.cab";
const wchar_t kAppKey[] = L"SOFTWARE\\Apps\\Orlenta Quillet";

// A cabinet of one stored file, as the installer accepts it.
std::string Cabinet()
{
    // A 36-byte header with version 1.3 in bytes 24 and 25, and one folder and one file in bytes
    // 26 and 28; the folder entry is 8 bytes and the file entry 16.
    std::string name = "setup.txt", content = "installed";
    std::string b(36, '\0');
    b.replace(0, 4, "MSCF");
    b[24] = 3;
    b[25] = 1;
    uint16_t one = 1;
    memcpy(&b[26], &one, 2);
    memcpy(&b[28], &one, 2);
    std::string folder(8, '\0'), file(16, '\0');
    uint32_t size = static_cast<uint32_t>(content.size());
    memcpy(&file[0], &size, 4);
    // The file entry starts at 36 + 8 = 44, and the data block at 44 + 16 + 9 + 1 = 70, after the
    // name and its zero.
    uint32_t firstFile = static_cast<uint32_t>(b.size() + folder.size());
    uint32_t firstData = firstFile + static_cast<uint32_t>(file.size() + name.size() + 1);
    memcpy(&folder[0], &firstData, 4);
    // Byte 4 of the folder entry gives one data block; the compression bytes stay 0, so the
    // content is stored as is.
    folder[4] = 1;
    std::string data(8, '\0');
    uint16_t n = static_cast<uint16_t>(content.size());
    // The data block's compressed and uncompressed sizes are both the 9 content bytes.
    memcpy(&data[4], &n, 2);
    memcpy(&data[6], &n, 2);
    b += folder + file + name + '\0' + data + content;
    uint32_t total = static_cast<uint32_t>(b.size());
    // The total of 36 + 8 + 16 + 10 + 8 + 9 = 87 bytes, and the first file entry's offset of 44,
    // go into the header once everything is appended.
    memcpy(&b[8], &total, 4);
    memcpy(&b[16], &firstFile, 4);
    return b;
}

TEST(DeviceProgramFolder, TrimsTheCharactersOfTheProgramName)
{
    const struct {
        const wchar_t* module;
        const wchar_t* folder;
    } cases[] = {
        {L"\\Program Files\\Orlenta Quillet\\Quillet.exe", L"\\Program Files\\Orlenta Quillet\\"},
        {L"\\Windows\\Quillet.exe", L"\\Windows\\"},
        {L"\\Temp\\qmx.exe", L"\\Temp\\qm"},       // 'x' occurs in the name, 'm' does not
        {L"\\Apps\\Tool.exe", L"\\Apps\\Too"},     // "l" occurs in the name, "o" does not
        {L"\\Quillet.exe", L"\\"},
    };
    // Trailing characters are stripped while each occurs in the program's own name rather than in
    // the module's file name, so "qmx.exe" leaves "qm" and "Tool.exe" leaves "Too".
    for (const auto& c : cases) EXPECT_EQ(std::wstring(c.folder), ProgramFolderOf(c.module)) << c.module;
}

class DeviceStartTest : public HandheldTest {
protected:
    // Instl starts at 7, so a test can tell whether the installer recorded the application (1),
    // the value was marked before a refused file (0), or nothing ran (7).
    void SetUp() override
    {
        HandheldTest::SetUp();
        g_traceLevel = 0;
        g_traceFile[0] = L'\0';
        bool created;
        ASSERT_EQ(ERROR_SUCCESS, handheld::Registry(device).CreateKey(Hive::localMachine, kAppKey, &created));
        ASSERT_EQ(ERROR_SUCCESS, handheld::Registry(device).SetDword(Hive::localMachine, kAppKey, L"Instl", 7));
    }
    void TearDown() override
    {
        g_traceLevel = 0;
        g_traceFile[0] = L'\0';
        g_bWindowsMobile2003 = g_bWindowsMobile2005 = FALSE;
        HandheldTest::TearDown();
    }
    void SetVersion(DWORD major)
    {
        // Major 4 gets minor 20; the other majors get minor 1.
        ASSERT_EQ(handheld::Status::ok, device.SetOsVersion(handheld::OsVersion{major, major == 4 ? 20u : 1u, 0}));
    }
    std::string InstallerLog() { return devicetest::ReadHostFile(Host(L"\\Windows\\wceload.log")); }
    DWORD Instl()
    {
        // 99 marks a value that could not be read.
        DWORD v = 99;
        QueryDword(Hive::localMachine, kAppKey, L"Instl", &v);
        return v;
    }
};

TEST_F(DeviceStartTest, VersionFlagsAndInstallerCommandLine)
{
    const struct {
        DWORD major;
        BOOL wm2003, wm2005;
        const char* commandLine;
    } cases[] = {
        {4, TRUE, FALSE, "/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Uninstall.cab\"\n"},
        {5, FALSE, TRUE, "\"\\Program Files\\Orlenta Quillet\\Uninstall.cab\" /silent\n"},
        {6, FALSE, FALSE, "/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Uninstall.cab\"\n"},
    };
    // Each round puts Instl back to 7, removes the log and writes a fresh CAB, so every version is
    // checked from the same start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        SetVersion(c.major);
        handheld::Registry(device).SetDword(Hive::localMachine, kAppKey, L"Instl", 7);
        DeleteFileW(Host(L"\\Windows\\wceload.log").c_str());
        WriteDeviceFile(kCab, Cabinet());
        // Major 4 counts as Windows Mobile 2003, 5 as Windows Mobile 2005 and 6 as neither; 4 and
        // 6 share the /noaskdest /noui command line, and only 5 puts the path first and adds
        // /silent.
        DetectDeviceVersion();
        EXPECT_EQ(c.wm2003, g_bWindowsMobile2003);
        EXPECT_EQ(c.wm2005, g_bWindowsMobile2005);
        InstallUninstallCab();
        EXPECT_EQ(c.commandLine, InstallerLog());
        EXPECT_EQ(1u, Instl());  // the installer ran and recorded the application
        // The CAB is gone after installing.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Host(kCab).c_str()));
    }
}

TEST_F(DeviceStartTest, WithoutCabNothingIsInstalledOrTouched)
{
    SetVersion(5);
    DetectDeviceVersion();
    InstallUninstallCab();
    // Without a CAB there is no installer run and Instl keeps 7.
    EXPECT_EQ("", InstallerLog());
    EXPECT_EQ(7u, Instl());
}

TEST_F(DeviceStartTest, ARefusedCabIsDeletedAllTheSame)
{
    SetVersion(4);
    DetectDeviceVersion();
    WriteDeviceFile(kCab, "not a cabinet");
    InstallUninstallCab();
    EXPECT_EQ(0u, Instl());  // marked before the installer, which refused the file
    EXPECT_NE("", InstallerLog());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Host(kCab).c_str()));
}

// The program itself on a Windows Mobile 2005 handheld with a desktop that hangs up at once: it
// installs the CAB, traces its start, gets no desktop time and closes its hidden window, which ends
// it. The test holds the link's port itself, so that no other program answers in its place.
TEST_F(DeviceStartTest, TheProgramInstallsTheCabAndEndsWhenTheDesktopHangsUp)
{
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    // Exclusive use of port 12345 keeps any other process from binding it as well, so the program
    // can reach only this listener.
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(12345);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    // Retries for up to 120 × 500 ms = 60 seconds while another process still holds the port.
    for (int round = 0; round < 120 && !bound; ++round) {
        bound = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (!bound) Sleep(500);
    }
    ASSERT_TRUE(bound) << "the link's port stays taken";
    listen(listener, 1);
    // The desktop side accepts one connection and closes it at once, so the program receives no
    // desktop time.
    std::thread desktop([listener] {
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s != INVALID_SOCKET) closesocket(s);
    });
    SetVersion(5);
    WriteDeviceFile(L"\\Program Files\\Orlenta Quillet\\quillet.ini", "5\r\n\\trace.txt\r\n");
    WriteDeviceFile(kCab, Cabinet());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program = self;
    // The program is quillmate.exe in the test executable's folder.
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"quillmate.exe";
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Waits up to 90 seconds and kills the program if it has not ended, so the test never hangs.
    DWORD waited = WaitForSingleObject(pi.hProcess, 90000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Clean-up comes before the first assertion, so the listener, thread and handles are released
    // even when the wait failed; closing the listener also ends an accept still waiting.
    closesocket(listener);
    desktop.join();
    WSACleanup();
    ASSERT_EQ(WAIT_OBJECT_0, waited);
    EXPECT_EQ("\"\\Program Files\\Orlenta Quillet\\Uninstall.cab\" /silent\n", InstallerLog());
    EXPECT_EQ(1u, Instl());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Host(kCab).c_str()));
    std::string trace = devicetest::ReadHostFile(Host(L"\\trace.txt"));
    // Each fragment must appear somewhere in the trace, in any order.
    for (const char* expected : {"ReadINI end", "OS.MajorVersion: 5", "Windows Mobile 2003   : 0",
                                 "Windows Mobile 2005   : 1", "cab", "ConnectToDesktop_Thread: start",
                                 "ConnectToDesktop_Thread: 1 failed", "On Close"})
        EXPECT_NE(std::string::npos, trace.find(expected)) << expected << "\n" << trace;
}

} // namespace
