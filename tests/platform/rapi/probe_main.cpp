// A stand-in for the device program: the rapi tests copy it onto the handheld as Quillet.exe and
// start it with CeCreateProcess. It writes below HKCU\Probe of the handheld that HANDHELD_DIR names
// what it was started with: its command line, its device path, its working folder and the directory.
// Exits with 0 when done, 2 when the handheld does not open, 3 when it cannot write.
#include "filesystem.h"
#include "registry.h"

using namespace handheld;

int wmain()
{
    std::wstring dir = Handheld::DirectoryFromEnvironment();
    Handheld h;
    if (Handheld::Open(dir, &h) != Status::ok) return 2;
    wchar_t path[MAX_PATH * 2];
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring modulePath, workingFolder;
    FileSystem files(h);
    files.ToDevicePath(path, &modulePath);
    GetCurrentDirectoryW(MAX_PATH * 2, path);
    files.ToDevicePath(path, &workingFolder);
    Registry r(h);
    bool ok = r.CreateKey(Hive::currentUser, L"Probe", nullptr) == ERROR_SUCCESS &&
              r.SetText(Hive::currentUser, L"Probe", L"CommandLine", GetCommandLineW()) == ERROR_SUCCESS &&
              r.SetText(Hive::currentUser, L"Probe", L"ModulePath", modulePath) == ERROR_SUCCESS &&
              r.SetText(Hive::currentUser, L"Probe", L"WorkingFolder", workingFolder) == ERROR_SUCCESS &&
              r.SetText(Hive::currentUser, L"Probe", L"HandheldDir", dir) == ERROR_SUCCESS;
    return ok ? 0 : 3;
}
