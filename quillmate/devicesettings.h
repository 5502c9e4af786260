// What the device program keeps outside a single run: the settings the desktop writes into the
// handheld's registry before each run, the synchronisation times of the last runs, the per-category
// exchange flags of this run, and the "dwSyncedOnce" marker that tells the desktop a run completed.
#pragma once
#include <windows.h>

// HKCU "Software\Zarvo\Orlenta Quillet\Settings", read once at start-up by ReadSettings. The
// switches are 0 or 1; the desktop writes them all before each run.
struct DeviceSettings {
    DWORD eMailInbox = 1;
    DWORD eMailSent = 1;
    DWORD eMailTrash = 1;
    DWORD Addresses = 1;
    DWORD Tasks = 1;
    DWORD Dates = 1;
    DWORD Jobs = 1;
    DWORD Attachments = 0;
    DWORD AttachmentMaxSize = 0;  // KB; an attachment goes only when its bytes < this * 1024
    DWORD bMailsPPCToDeskt = 1;
    DWORD bAddressesPPCToDeskt = 1;
    DWORD bTasksPPCToDeskt = 1;
    DWORD bDatesPPCToDeskt = 1;
};
extern DeviceSettings g_settings;

// Local FILETIMEs of the device clock at the start of the run that stored them; all 0 in a fresh
// process. The seven category times travel in this order as the 56 bytes of the last sync times.
struct SyncTimes {
    FILETIME Common;
    FILETIME Inbox;
    FILETIME Sent;
    FILETIME Trash;
    FILETIME Jobs;
    FILETIME Addresses;
    FILETIME Tasks;
    FILETIME Dates;
};
extern SyncTimes g_syncTimes;
// The time this run started, taken right after the clock was set from the desktop's time; stored
// by SaveSyncTimes as the new synchronisation times.
extern FILETIME g_thisRunTime;

// Set when a frame of the category was sent (send phase) or received (receive phase); only the
// categories exchanged in this run get the new synchronisation time.
enum ExchangeCategory { kExchangeMail = 0, kExchangeJobs, kExchangeContacts, kExchangeTasks, kExchangeAppointments,
                        kExchangeCategoryCount };
extern BOOL g_sentFlags[kExchangeCategoryCount];
extern BOOL g_receivedFlags[kExchangeCategoryCount];

// Reads the settings key (made when missing); values that cannot be read keep their current value.
// FALSE when the key could not be opened or made.
BOOL ReadSettings();
// Common always, then each category whose setting is not 0; a disabled category keeps 0.
void LoadSyncTimes();
// The this-run time as Common and as the time of every enabled category that was exchanged.
void SaveSyncTimes();
// Sets HKLM "Software\Microsoft\6584542\dwSyncedOnce" value "dwSyncedOnce" to 1 when the desktop
// made the key; never makes it.
void SetSyncedOnce();
