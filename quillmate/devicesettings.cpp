/*
 * Keeps the settings and the per-category synchronisation times in the registry under the current
 * user. ReadSettings fills g_settings, and LoadSyncTimes then reads a time only for each enabled
 * category, so the order of the two matters. SaveSyncTimes writes this run's time as Common and
 * for each enabled category whose sent or received flag is set. A value that is missing or has
 * another size leaves its field unchanged.
 */
#include "devicesettings.h"
#include "device.h"
#include "devicetrace.h"

DeviceSettings g_settings;
SyncTimes g_syncTimes = {};
FILETIME g_thisRunTime = {};
BOOL g_sentFlags[kExchangeCategoryCount] = {};
BOOL g_receivedFlags[kExchangeCategoryCount] = {};

namespace {

const wchar_t kSettingsKey[] = L"Software\\Zarvo\\Orlenta Quillet\\Settings";
const wchar_t kSyncTimeKey[] = L"Software\\Zarvo\\Orlenta Quillet\\SyncTime";

void ReadDword(HKEY key, const wchar_t* name, DWORD& value)
{
    // A value that is missing or not 4 bytes leaves value untouched; the registry type is not
    // checked.
    DWORD read = 0, size = sizeof read, type = 0;
    if (wince::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS &&
        size == sizeof read)
        value = read;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value)
{
    wince::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// One synchronisation time as its two values; a half that cannot be read stays 0.
void ReadTime(HKEY key, const wchar_t* suffix, FILETIME& time)
{
    time = FILETIME{};
    // With suffix Inbox the names are dwLowSyncInbox and dwHighSyncInbox.
    std::wstring low = std::wstring(L"dwLowSync") + suffix, high = std::wstring(L"dwHighSync") + suffix;
    ReadDword(key, low.c_str(), time.dwLowDateTime);
    ReadDword(key, high.c_str(), time.dwHighDateTime);
}

void WriteTime(HKEY key, const wchar_t* suffix, const FILETIME& time)
{
    WriteDword(key, (std::wstring(L"dwLowSync") + suffix).c_str(), time.dwLowDateTime);
    WriteDword(key, (std::wstring(L"dwHighSync") + suffix).c_str(), time.dwHighDateTime);
}

HKEY OpenOrCreate(const wchar_t* path)
{
    HKEY key = nullptr;
    // The key is created when missing, so a first run reads nothing and keeps every default.
    if (wince::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

// A category counts as exchanged when its sent or its received flag is set for this run.
bool Exchanged(ExchangeCategory c) { return g_sentFlags[c] || g_receivedFlags[c]; }

} // namespace

BOOL ReadSettings()
{
    HKEY key = OpenOrCreate(kSettingsKey);
    if (!key) return FALSE;
    ReadDword(key, L"eMailInbox", g_settings.eMailInbox);
    ReadDword(key, L"eMailSent", g_settings.eMailSent);
    ReadDword(key, L"eMailTrash", g_settings.eMailTrash);
    ReadDword(key, L"Addresses", g_settings.Addresses);
    ReadDword(key, L"Tasks", g_settings.Tasks);
    ReadDword(key, L"Dates", g_settings.Dates);
    ReadDword(key, L"Jobs", g_settings.Jobs);
    ReadDword(key, L"Attachments", g_settings.Attachments);
    ReadDword(key, L"AttachmentMaxSize", g_settings.AttachmentMaxSize);
    ReadDword(key, L"bMailsPPCToDeskt", g_settings.bMailsPPCToDeskt);
    ReadDword(key, L"bAddressesPPCToDeskt", g_settings.bAddressesPPCToDeskt);
    ReadDword(key, L"bTasksPPCToDeskt", g_settings.bTasksPPCToDeskt);
    ReadDword(key, L"bDatesPPCToDeskt", g_settings.bDatesPPCToDeskt);
    wince::RegCloseKey(key);
    return TRUE;
}

void LoadSyncTimes()
{
    HKEY key = OpenOrCreate(kSyncTimeKey);
    if (!key) return;
    ReadTime(key, L"Common", g_syncTimes.Common);
    // A disabled category keeps whatever g_syncTimes holds, 0 from process start, and
    // SendLastSyncTimes sends that.
    if (g_settings.eMailInbox) ReadTime(key, L"Inbox", g_syncTimes.Inbox);
    if (g_settings.eMailSent) ReadTime(key, L"Sent", g_syncTimes.Sent);
    if (g_settings.Jobs) ReadTime(key, L"Jobs", g_syncTimes.Jobs);
    if (g_settings.eMailTrash) ReadTime(key, L"Trash", g_syncTimes.Trash);
    if (g_settings.Addresses) ReadTime(key, L"Addresses", g_syncTimes.Addresses);
    if (g_settings.Tasks) ReadTime(key, L"Tasks", g_syncTimes.Tasks);
    if (g_settings.Dates) ReadTime(key, L"Dates", g_syncTimes.Dates);
    wince::RegCloseKey(key);
}

void SaveSyncTimes()
{
    HKEY key = OpenOrCreate(kSyncTimeKey);
    if (!key) return;
    const FILETIME& now = g_thisRunTime;
    // Common is written on every save, even when nothing was exchanged.
    WriteTime(key, L"Common", now);
    // The three mail folders share one flag: exchanging mail stamps every enabled folder.
    const bool mail = Exchanged(kExchangeMail);
    if (g_settings.eMailInbox && mail) WriteTime(key, L"Inbox", now);
    if (g_settings.eMailSent && mail) WriteTime(key, L"Sent", now);
    if (g_settings.eMailTrash && mail) WriteTime(key, L"Trash", now);
    if (g_settings.Jobs && Exchanged(kExchangeJobs)) WriteTime(key, L"Jobs", now);
    if (g_settings.Addresses && Exchanged(kExchangeContacts)) WriteTime(key, L"Addresses", now);
    if (g_settings.Tasks && Exchanged(kExchangeTasks)) WriteTime(key, L"Tasks", now);
    if (g_settings.Dates && Exchanged(kExchangeAppointments)) WriteTime(key, L"Dates", now);
    wince::RegCloseKey(key);
}

void SetSyncedOnce()
{
    HKEY key = nullptr;
    // Opened, not created, under the local machine: when the key is missing nothing is written.
    if (wince::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\6584542\\dwSyncedOnce", 0, KEY_ALL_ACCESS,
                             &key) != ERROR_SUCCESS)
        return;
    // The value carries the same name as its key.
    WriteDword(key, L"dwSyncedOnce", 1);
    wince::RegCloseKey(key);
}
