#include "deploy.h"

#include <rapi.h>

#include <string>

#include "idfiles.h"
#include "archiveconfig.h"
#include "resource.h"
#include "runcontext.h"
#include "settings.h"
#include "trace.h"
#include "uilib.h"

const char SyncedOnceKey[] = "Software\\Microsoft\\6584542\\dwSyncedOnce";
const char SyncedOnceValue[] = "dwSyncedOnce";
const char DeviceFolderName[] = "\\Orlenta Quillet";
const char DeviceProgramName[] = "Quillet.exe";
const char DeviceUninstallName[] = "Uninstall.cab";

const char* const IDFileNames[7] = {
    IDFileName(IDFileMailIn),    IDFileName(IDFileMailSent), IDFileName(IDFileMailDeleted), IDFileName(IDFileAddresses),
    IDFileName(IDFileTasks),     IDFileName(IDFileDates),    IDFileName(IDFileJobs),
};

namespace {

const int ProgramFilesFolder = 38;  // CSIDL_PROGRAM_FILES
const DWORD CopyBlockSize = 4096;

std::wstring Wide(const char* text) { return CString(text).ToWide(); }
std::wstring Wide(const CString& text) { return text.ToWide(); }

// A file handle closed with the object by the closer of its side: CeCloseHandle for a file on the
// handheld, CloseHandle for one on the desktop.
template <BOOL(WINAPI* CloseFile)(HANDLE)>
class ScopedFile {
public:
    explicit ScopedFile(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~ScopedFile() { Close(); }
    explicit operator bool() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    void Reset(HANDLE handle)
    {
        Close();
        m_handle = handle;
    }
    void Close()
    {
        if (m_handle != INVALID_HANDLE_VALUE) CloseFile(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

private:
    HANDLE m_handle;
};

typedef ScopedFile<CeCloseHandle> DeviceFile;
typedef ScopedFile<CloseHandle> LocalFile;

// A key of the handheld's registry, opened or created, closed with the object.
class DeviceKey {
public:
    DeviceKey(HKEY root, const char* path)
    {
        m_result = CeRegCreateKeyEx(root, Wide(path).c_str(), 0, nullptr, 0, 0, nullptr, &m_key, nullptr);
        if (m_result != ERROR_SUCCESS) m_key = nullptr;
    }
    ~DeviceKey()
    {
        if (m_key) CeRegCloseKey(m_key);
    }
    explicit operator bool() const { return m_key != nullptr; }
    HKEY Get() const { return m_key; }
    LONG Result() const { return m_result; }
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;

private:
    HKEY m_key = nullptr;
    LONG m_result;
};

// This program's own file.
CString OwnProgramPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Ends the run from the UI thread: the modal loop ends with the quit message and the dialog closes.
void EndRun(const RunContext& run)
{
    PostQuitMessage(0);
    if (HWND dialog = run.DialogWindow) SendMessageA(dialog, WM_CLOSE, 0, 0);
}

// A copy whose time lies this far back counts as out of date on every later run.
FILETIME OutdatedFileTime()
{
    SYSTEMTIME old = {};
    old.wYear = 1980;
    old.wMonth = 1;
    old.wDay = 1;
    FILETIME time = {};
    SystemTimeToFileTime(&old, &time);
    return time;
}

// After a copy that did not complete, the device file must not look current to the next run, which
// would otherwise keep a damaged program for good.
void MarkDeviceCopyOutdated(const DeviceFile& program)
{
    FILETIME old = OutdatedFileTime();
    if (!CeSetFileTime(program.Get(), &old, &old, &old))
        DebugTrace(1, "CopyApplicationToDevice: 6 %lu\n", CeGetLastError());
}

// The device's copy counts as current unless this program's own file is later (year to minute, then
// the seconds with 2 seconds of tolerance). When either time is unknown the copy is not current.
bool DeviceCopyIsCurrent(const DeviceFile& device, const CString& ownPath)
{
    FILETIME deviceWrite = {};
    if (!CeGetFileTime(device.Get(), nullptr, nullptr, &deviceWrite)) return false;
    WIN32_FILE_ATTRIBUTE_DATA own = {};
    if (!GetFileAttributesExA(ownPath, GetFileExInfoStandard, &own)) return false;
    SYSTEMTIME deviceTime = {}, ownTime = {};
    if (!FileTimeToSystemTime(&deviceWrite, &deviceTime) || !FileTimeToSystemTime(&own.ftLastWriteTime, &ownTime))
        return false;
    return CompareFileDates(ownTime, deviceTime) != 2;
}

bool FindDesktopResource(int id, const void*& data, DWORD& size)
{
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "EXE");
    if (!found) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    data = loaded ? LockResource(loaded) : nullptr;
    size = SizeofResource(nullptr, found);
    return data != nullptr;
}

// One write of the whole block; a write that moves fewer bytes is a failure.
bool WriteWholeToDevice(const DeviceFile& file, const void* data, DWORD size)
{
    DWORD written = 0;
    return CeWriteFile(file.Get(), data, size, &written, nullptr) && written == size;
}

// The size of an open file; INVALID_FILE_SIZE when it cannot be taken (or the file has 4 GB, which
// an ID file never reaches).
DWORD DeviceFileSize(const DeviceFile& file)
{
    DWORD high = 0;
    DWORD low = CeGetFileSize(file.Get(), &high);
    return high ? INVALID_FILE_SIZE : low;
}
DWORD LocalFileSize(const LocalFile& file)
{
    DWORD high = 0;
    DWORD low = GetFileSize(file.Get(), &high);
    return high ? INVALID_FILE_SIZE : low;
}

// A copy that breaks off leaves its target empty again, so that the next run copies it anew instead
// of keeping part of a file as if it were whole.
void EmptyDeviceCopy(DeviceFile& file, const std::wstring& path)
{
    file.Close();  // the open handle would refuse the second one
    file.Reset(CeCreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}
void EmptyLocalCopy(const LocalFile& file)
{
    SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file.Get());
}

} // namespace

int SetDeviceRegDword(HKEY root, const char* keyPath, const char* valueName, DWORD value)
{
    DeviceKey key(root, keyPath);
    if (!key) return 0;
    LONG result = CeRegSetValueEx(key.Get(), Wide(valueName).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value);
    if (result != ERROR_SUCCESS) {
        DebugTrace(1, "SetDeviceRegDword: %s %ld\n", valueName, result);
        return 0;
    }
    return 1;
}

int GetDeviceRegDword(HKEY root, const char* keyPath, const char* valueName, DWORD& value)
{
    value = 0;
    DeviceKey key(root, keyPath);
    if (!key) {
        DebugTrace(1, "GetDeviceRegDword: 1 %s %ld\n", keyPath, key.Result());
        return 0;
    }
    DWORD number = 0, size = sizeof number, type = REG_NONE;
    LONG result =
        CeRegQueryValueEx(key.Get(), Wide(valueName).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
    // A value that was never written reads as 0, and so does one too long to be a number; any other
    // failure says nothing about the value.
    if (result == ERROR_FILE_NOT_FOUND || result == ERROR_MORE_DATA) return 1;
    if (result != ERROR_SUCCESS) {
        DebugTrace(1, "GetDeviceRegDword: 2 %s %ld\n", valueName, result);
        return 0;
    }
    if (type == REG_DWORD && size == sizeof number) value = number;
    return 1;
}

void SetDeviceRegString(HKEY root, const char* keyPath, const char* valueName, const char* text)
{
    DeviceKey key(root, keyPath);
    if (!key) return;
    std::wstring wide = Wide(text);
    LONG result = CeRegSetValueEx(key.Get(), Wide(valueName).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(wide.c_str()),
                                  static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    if (result != ERROR_SUCCESS) DebugTrace(1, "SetDeviceRegString: %s %ld\n", valueName, result);
}

int GetDeviceRegString(HKEY root, const char* keyPath, const char* valueName, CString& text)
{
    DeviceKey key(root, keyPath);
    if (!key) return 0;
    wchar_t buffer[257] = {};  // the extra unit keeps a full 256-unit value terminated
    DWORD size = 256 * sizeof(wchar_t), type = REG_NONE;
    if (CeRegQueryValueEx(key.Get(), Wide(valueName).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
        ERROR_SUCCESS)
        text = CString(buffer);
    return 1;
}

bool GetDeviceProgramFolder(CString& folder)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD length = CeGetSpecialFolderPath(ProgramFilesFolder, MAX_PATH, buffer);
    if (length == 0 || length >= MAX_PATH) return false;
    CString programFiles(buffer);
    programFiles.TrimRight('\\');
    folder = programFiles + DeviceFolderName;
    return true;
}

int PushDeviceSettings(RunContext& run)
{
    struct Setting {
        const char* name;
        DWORD value;
    };
    const Setting settings[] = {
        {"eMailInbox", IsArchiveTypeActive(run.Mail, 1) ? 1u : 0u},
        {"eMailSent", IsArchiveTypeActive(run.Mail, 2) ? 1u : 0u},
        {"eMailTrash", IsArchiveTypeActive(run.Mail, 3) ? 1u : 0u},
        {"Jobs", run.Jobs.IsGroupActive ? 1u : 0u},
        {"Addresses", run.Addresses.IsGroupActive ? 1u : 0u},
        {"Tasks", run.Tasks.IsGroupActive ? 1u : 0u},
        {"Dates", run.Dates.IsGroupActive ? 1u : 0u},
        {"Attachments", run.SyncSettings.Attachments},
        {"AttachmentMaxSize", run.SyncSettings.AttachmentMaxSize},
    };
    for (const Setting& setting : settings) {
        if (!SetDeviceRegDword(HKEY_CURRENT_USER, SettingsKey, setting.name, setting.value)) return 0;
    }
    if (!GetDeviceRegString(HKEY_CURRENT_USER, SettingsKey, "LastServer", run.LastServer)) return 0;
    DWORD oldMaxSize = 0;
    if (!GetDeviceRegDword(HKEY_CURRENT_USER, SettingsKey, "AttachmentOldMaxSize", oldMaxSize)) return 0;
    run.SyncSettings.AttachmentOldMaxSize = oldMaxSize;
    // The device program reads these names as they stand, the cut ones included.
    for (const char* name : {"bMailsPPCToDeskt", "bAddressesPPCToDeskt", "bTasksPPCToDeskt", "bDatesPPCToDeskt"}) {
        if (!SetDeviceRegDword(HKEY_CURRENT_USER, SettingsKey, name, 1)) return 0;
    }
    return 1;
}

int CopyApplicationToDevice()
{
    CString folder;
    if (!GetDeviceProgramFolder(folder)) {
        DebugTrace(1, "CopyApplicationToDevice: 7 %lu\n", CeGetLastError());
        return 0;
    }
    const std::wstring programPath = Wide(folder + "\\" + DeviceProgramName);
    const std::wstring uninstallPath = Wide(folder + "\\" + DeviceUninstallName);
    const CString ownPath = OwnProgramPath();

    {
        DeviceFile existing(CeCreateFile(programPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (existing && DeviceCopyIsCurrent(existing, ownPath)) return 1;
    }

    // The resources are looked up before the device's files are replaced, so that a program without
    // them leaves the handheld's copy alone.
    const void* program = nullptr;
    const void* uninstall = nullptr;
    DWORD programSize = 0, uninstallSize = 0;
    if (!FindDesktopResource(DeviceProgramResource, program, programSize) ||
        !FindDesktopResource(DeviceUninstallResource, uninstall, uninstallSize)) {
        DebugTrace(1, "CopyApplicationToDevice: 1\n");
        return 0;
    }

    CeCreateDirectory(Wide(folder).c_str(), nullptr);  // an existing folder is no error
    DeviceFile programFile(CeCreateFile(programPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!programFile) {
        DebugTrace(1, "CopyApplicationToDevice: 4 %lu\n", CeGetLastError());
        return 0;
    }
    DeviceFile uninstallFile(CeCreateFile(uninstallPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!uninstallFile) {
        DebugTrace(1, "CopyApplicationToDevice: 4 %lu\n", CeGetLastError());
        MarkDeviceCopyOutdated(programFile);
        return 0;
    }
    if (!WriteWholeToDevice(programFile, program, programSize)) {
        DebugTrace(1, "CopyApplicationToDevice: 5 %S %lu\n", programPath.c_str(), CeGetLastError());
        MarkDeviceCopyOutdated(programFile);
        return 0;
    }
    if (!WriteWholeToDevice(uninstallFile, uninstall, uninstallSize)) {
        DebugTrace(1, "CopyApplicationToDevice: 5 %S %lu\n", uninstallPath.c_str(), CeGetLastError());
        MarkDeviceCopyOutdated(programFile);
        return 0;
    }

    // Only a complete copy takes this program's times, so that the next run finds it current.
    WIN32_FILE_ATTRIBUTE_DATA own = {};
    if (!GetFileAttributesExA(ownPath, GetFileExInfoStandard, &own))
        DebugTrace(1, "CopyApplicationToDevice: 2\n");
    else if (!CeSetFileTime(programFile.Get(), &own.ftCreationTime, &own.ftLastAccessTime, &own.ftLastWriteTime))
        DebugTrace(1, "CopyApplicationToDevice: 3\n");

    DebugTrace(5, "CopyApplicationToDevice: ok\n");
    return 1;
}

int SaveApplicationPath()
{
    CString folder;
    if (GetDeviceProgramFolder(folder)) SetDeviceRegString(HKEY_CURRENT_USER, SettingsKey, "ApplicationPath", folder);
    return 1;
}

int MergeDatFiles(const char* fileName)
{
    CString deviceFolder;
    if (!GetDeviceProgramFolder(deviceFolder)) {
        DebugTrace(1, "MergeDatFiles: 9 %s\n", fileName);
        return 0;
    }
    const std::wstring devicePath = Wide(deviceFolder + "\\" + fileName);
    const CString desktopPath = IDFileFolder() + fileName;

    DeviceFile device(CeCreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!device) {
        DebugTrace(5, "MergeDatFiles: 1 %S\n", devicePath.c_str());
        device.Reset(CeCreateFile(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!device) {
            DebugTrace(1, "MergeDatFiles: 2 %S\n", devicePath.c_str());
            return 0;
        }
    }
    LocalFile desktop(CreateFileA(desktopPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!desktop) {
        DebugTrace(5, "MergeDatFiles: 3 %s\n", static_cast<const char*>(desktopPath));
        desktop.Reset(CreateFileA(desktopPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!desktop) {
            DebugTrace(1, "MergeDatFiles: 4 %s\n", static_cast<const char*>(desktopPath));
            return 0;
        }
    }

    // Which side holds data is decided by the sizes alone: a file that could not be opened at first
    // but was there all along must not be taken for a missing one and overwritten.
    const DWORD deviceSize = DeviceFileSize(device);
    const DWORD desktopSize = LocalFileSize(desktop);
    if (deviceSize == INVALID_FILE_SIZE || desktopSize == INVALID_FILE_SIZE) {
        DebugTrace(1, "MergeDatFiles: 10 %s\n", static_cast<const char*>(desktopPath));
        return 0;
    }

    char block[CopyBlockSize];
    if (deviceSize > 0 && desktopSize == 0) {
        for (;;) {
            DWORD read = 0, written = 0;
            if (!CeReadFile(device.Get(), block, sizeof block, &read, nullptr)) {
                DebugTrace(1, "MergeDatFiles: 6 %s\n", static_cast<const char*>(desktopPath));
                EmptyLocalCopy(desktop);
                return 0;
            }
            if (read == 0) break;
            if (!WriteFile(desktop.Get(), block, read, &written, nullptr) || written != read) {
                DebugTrace(1, "MergeDatFiles: 5 %s\n", static_cast<const char*>(desktopPath));
                EmptyLocalCopy(desktop);
                return 0;
            }
        }
    } else if (desktopSize > 0 && deviceSize == 0) {
        for (;;) {
            DWORD read = 0, written = 0;
            if (!ReadFile(desktop.Get(), block, sizeof block, &read, nullptr)) {
                DebugTrace(1, "MergeDatFiles: 8 %s\n", static_cast<const char*>(desktopPath));
                EmptyDeviceCopy(device, devicePath);
                return 0;
            }
            if (read == 0) break;
            if (!CeWriteFile(device.Get(), block, read, &written, nullptr) || written != read) {
                DebugTrace(1, "MergeDatFiles: 7 %s\n", static_cast<const char*>(desktopPath));
                EmptyDeviceCopy(device, devicePath);
                return 0;
            }
        }
    }
    DebugTrace(5, "MergeDatFiles: ok %s\n", static_cast<const char*>(desktopPath));
    return 1;
}

int DeleteLocalDatFile(const char* fileName)
{
    DeleteFileA(IDFileFolder() + fileName);
    return 1;
}

namespace {

// A handheld that never completed a run may still hold ID files: a run ended after it had sent some
// of them. Kept while the desktop forgets its own, they would tell the device program that items the
// desktop no longer knows are known, and it would not offer them again; both sides start afresh.
void EmptyDeviceDatFile(const char* fileName)
{
    CString deviceFolder;
    if (!GetDeviceProgramFolder(deviceFolder)) return;
    const std::wstring devicePath = Wide(deviceFolder + "\\" + fileName);
    DeviceFile device(CeCreateFile(devicePath.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (device) DebugTrace(3, "ReconcileIDFiles: emptied %S\n", devicePath.c_str());
}

} // namespace

int ReconcileIDFiles(RunContext& run)
{
    DWORD syncedOnce = 0;
    if (!GetDeviceRegDword(HKEY_LOCAL_MACHINE, SyncedOnceKey, SyncedOnceValue, syncedOnce)) {
        // Without the marker nothing says whether the handheld ever completed a run; deleting the ID
        // files on a guess would make the next run copy every item a second time.
        DebugTrace(1, "ReconcileIDFiles: 1\n");
        run.ErrorFlag = 1;
        ShowQuilletMessage(run.DialogWindow, IDS_NO_CONNECTION, MB_OK | MB_ICONHAND);
        EndRun(run);
        return 0;
    }
    for (const char* name : IDFileNames) {
        if (syncedOnce == 1) {
            MergeDatFiles(name);
        } else {
            DeleteLocalDatFile(name);
            EmptyDeviceDatFile(name);
        }
    }
    run.DeviceCompletedARun = syncedOnce == 1;
    // The journal of a run that ended early belongs to the ID files it was written for; the entries
    // that run left half made on the server are still to be removed. A handheld that has completed a
    // run since holds what a journal of handed-over files kept.
    if (syncedOnce != 1)
        KeepJournalHints();
    else
        SettleHandedOverJournal();
    return 1;
}

int ExecuteApplicationOnDevice(RunContext& run)
{
    CString folder;
    GetDeviceProgramFolder(folder);  // without it the start fails below and says why
    const std::wstring programPath = Wide(folder + "\\" + DeviceProgramName);
    for (;;) {
        PROCESS_INFORMATION process = {};
        if (CeCreateProcess(programPath.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                            &process)) {
            CeCloseHandle(process.hProcess);
            CeCloseHandle(process.hThread);
            DebugTrace(5, "ExecuteApplicationOnDevice: ok\n");
            return 1;
        }
        DWORD error = CeGetLastError();
        DebugTrace(1, "ExecuteApplicationOnDevice: CeCreateProcess %S %d\n", programPath.c_str(), static_cast<int>(error));
        if (error != 0) {
            ShowQuilletMessage(run.DialogWindow, IDS_DEVICE_SAVE_FAILED, MB_OK | MB_ICONHAND);
            break;
        }
        if (ShowQuilletMessage(run.DialogWindow, IDS_NO_CONNECTION, MB_RETRYCANCEL | MB_ICONEXCLAMATION) != IDRETRY)
            break;
    }
    EndRun(run);
    return 0;
}

void DeleteFolderFiles(const char* folder)
{
    CString base(folder);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(base + "*.*", &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA(base + found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}
