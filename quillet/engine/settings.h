// The desktop settings that a run reads from HKCU "Software\Zarvo\Orlenta Quillet\Settings", and
// the small services every part of the engine shares: the error box that marks the run as failed,
// the start of Windows Sockets and the comparison of file times.
#pragma once
#include "afx.h"

struct RunContext;

extern const char SettingsKey[];  // "Software\Zarvo\Orlenta Quillet\Settings" under HKEY_CURRENT_USER

// Who wins when an item changed on both sides since the last run ("WhoIsRight"); a stored value the
// program does not know counts as the server's.
enum ConflictRule : DWORD {
    ConflictServerWins = 0,
    ConflictDeviceWins = 1,
    ConflictUserDecides = 2,
};

// Process-wide copies; they hold these defaults until a value has been read. The settings sheet and
// the server dialog write the registry; the engine only reads it, on the UI thread before the run's
// worker threads start, which then read the copies without locks.
struct DesktopSettings {
    DWORD WhoIsRight = ConflictServerWins;  // a ConflictRule
    DWORD Attachments = 1;          // non-zero: mail attachments are synchronised
    DWORD AttachmentMaxSize = 1000; // kilobytes
    DWORD ConfirmDel = 1;           // non-zero: an archive's deletions are shown for confirmation
    DWORD ConfirmEdit = 1;          // non-zero: an archive's new and changed items are shown for confirmation
    // The AttachmentMaxSize of the handheld's last run without error, read back from the handheld.
    DWORD AttachmentOldMaxSize = 0;
};
extern DesktopSettings& SyncSettings;

// The server to log on to, and the server of the handheld's last run.
extern CString& NorixServer;
extern CString& LastServer;

// Opens the settings key (creating it) and reads the values; a missing value, or one of another
// size, keeps the current copy. 1 when the key could be opened, else 0.
int LoadSettings(RunContext& run);

// Marks the run as failed and shows string `id` with the error icon, owned by the synchronisation
// dialog, on the calling thread. Returns the box's result.
int ShowErrorBox(RunContext& run, UINT id);

// Windows Sockets 1.1; the error code of the start, 0 on success.
int StartWinsock();

// 2 when `first` is later than `second` (year to minute, then the seconds with 2 seconds of
// tolerance), 1 otherwise.
int CompareFileDates(const SYSTEMTIME& first, const SYSTEMTIME& second);
