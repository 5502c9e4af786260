// Preparing the handheld over the remote API of the device connection before any data moves: the
// device program's settings in the handheld's registry, the device program and its uninstall package
// in the device program folder, the reconciliation of the ID files of both sides, and the start of
// the device program. Everything here runs on the UI thread while the synchronisation dialog
// initialises, except the end-of-run registry writes, which the listening thread makes.
#pragma once
#include "afx.h"

struct RunContext;

// HKEY_LOCAL_MACHINE: the device program sets the value "dwSyncedOnce" of this key to 1 at the end of
// every complete run; the desktop only reads it.
extern const char SyncedOnceKey[];    // "Software\Microsoft\6584542\dwSyncedOnce"
extern const char SyncedOnceValue[];  // "dwSyncedOnce"

// The device program folder's name below the handheld's program-files folder, and the two files the
// desktop carries as resources "EXE" 141 and 155.
extern const char DeviceFolderName[];   // "\Orlenta Quillet"
extern const char DeviceProgramName[];  // "Quillet.exe"
extern const char DeviceUninstallName[];  // "Uninstall.cab"
enum : int { DeviceProgramResource = 141, DeviceUninstallResource = 155 };

// The seven ID files in the order both reconciliations walk them.
extern const char* const IDFileNames[7];

// The handheld's registry. Key paths and value names are ANSI and reach the device as UTF-16.
// Each opens the key, creating it when it is missing, and closes it again.
// 1 when the number was written; 0 when the key cannot be opened or the write fails.
int SetDeviceRegDword(HKEY root, const char* keyPath, const char* valueName, DWORD value);
// Sets `value` to 0 first; a missing value, or one that is no number, leaves it 0 and still counts
// as success. 0 when the key cannot be opened or the read itself fails (the connection broke): a
// caller must not take such a failure for a value that was never written.
int GetDeviceRegDword(HKEY root, const char* keyPath, const char* valueName, DWORD& value);
// The text as REG_SZ with its terminating zero.
void SetDeviceRegString(HKEY root, const char* keyPath, const char* valueName, const char* text);
// At most 255 characters; `text` changes only when the value was read. 0 when the key cannot be opened.
int GetDeviceRegString(HKEY root, const char* keyPath, const char* valueName, CString& text);

// The handheld's program-files folder followed by "\Orlenta Quillet", without a trailing backslash;
// false when the handheld does not name its program-files folder.
bool GetDeviceProgramFolder(CString& folder);

// Writes the device program's settings and reads back LastServer and the AttachmentOldMaxSize of the
// handheld's last run. 1, or 0 at the first failure.
int PushDeviceSettings(RunContext& run);
// Copies the device program and the uninstall package when the handheld has no copy of the program or
// one older than this program's own file; the fresh copy takes this program file's times. 1 when the
// handheld holds a current copy afterwards, 0 otherwise.
int CopyApplicationToDevice();
// "ApplicationPath" in the device settings: the device program folder. Always 1.
int SaveApplicationPath();
// Makes the device's and the desktop's copy of one ID file agree when one of them is missing or
// empty; when both hold data, or neither, both stay as they are. 1, or 0 on a failure.
int MergeDatFiles(const char* fileName);
// Deletes the desktop's copy of an ID file. Always 1.
int DeleteLocalDatFile(const char* fileName);
// Reads the handheld's marker of a completed run: on a handheld that has completed one, each ID file
// is merged; on any other handheld the desktop's ID files are deleted, so that both sides start
// afresh. When the marker cannot be read the run ends with message 102 (in the run's dialog, its
// ErrorFlag set) and nothing is deleted. 1, or 0 when the run was ended.
int ReconcileIDFiles(RunContext& run);
// Starts the device program on the handheld; a start that fails ends the run, with message 106, or,
// when the handheld gives no reason, with message 102 and the offer to retry. 1, or 0 when the run
// was ended.
int ExecuteApplicationOnDevice(RunContext& run);
// Deletes every file of a desktop folder whose text ends with a backslash; sub-folders stay.
void DeleteFolderFiles(const char* folder);
