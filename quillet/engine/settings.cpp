#include "settings.h"

#include <winsock2.h>

#include "runcontext.h"
#include "uilib.h"

const char SettingsKey[] = "Software\\Zarvo\\Orlenta Quillet\\Settings";

namespace {

class SettingsKeyHandle {
public:
    SettingsKeyHandle()
    {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &m_key,
                            nullptr) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~SettingsKeyHandle()
    {
        if (m_key) RegCloseKey(m_key);
    }
    explicit operator bool() const { return m_key != nullptr; }

    // Only a value of exactly four bytes replaces the copy.
    void ReadDword(const char* name, DWORD& target) const
    {
        DWORD value = 0, size = sizeof value;
        if (RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
            size == sizeof value)
            target = value;
    }

    // The text up to the first NUL of at most 256 bytes; a longer value is not read.
    bool ReadText(const char* name, CString& target) const
    {
        char buffer[257] = {};  // the extra byte keeps a full 256-byte value terminated
        DWORD size = 256;
        if (RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return false;
        target = buffer;
        return true;
    }
    SettingsKeyHandle(const SettingsKeyHandle&) = delete;
    SettingsKeyHandle& operator=(const SettingsKeyHandle&) = delete;

private:
    HKEY m_key = nullptr;
};

} // namespace

int LoadSettings(RunContext& run)
{
    DesktopSettings& settings = run.SyncSettings;
    {
        SettingsKeyHandle key;
        if (!key) return 0;
        key.ReadDword("WhoIsRight", settings.WhoIsRight);
        run.NorixServer.Empty();
        key.ReadText("NorixServer", run.NorixServer);
    }
    SettingsKeyHandle key;
    if (!key) return 0;
    key.ReadDword("Attachments", settings.Attachments);
    key.ReadDword("AttachmentMaxSize", settings.AttachmentMaxSize);
    key.ReadDword("ConfirmDel", settings.ConfirmDel);
    key.ReadDword("ConfirmEdit", settings.ConfirmEdit);
    return 1;
}

int ShowErrorBox(RunContext& run, UINT id)
{
    run.ErrorFlag = 1;
    return ShowQuilletMessage(run.DialogWindow, id, MB_OK | MB_ICONHAND);
}

int StartWinsock()
{
    WSADATA data;
    return WSAStartup(0x0101, &data);
}

int CompareFileDates(const SYSTEMTIME& first, const SYSTEMTIME& second)
{
    const WORD SYSTEMTIME::*const order[] = {&SYSTEMTIME::wYear, &SYSTEMTIME::wMonth, &SYSTEMTIME::wDay,
                                             &SYSTEMTIME::wHour, &SYSTEMTIME::wMinute};
    for (auto field : order) {
        if (first.*field != second.*field) return first.*field > second.*field ? 2 : 1;
    }
    // File systems round times to 2 seconds, so a copy that is that little later is still the same file.
    return first.wSecond > second.wSecond + 2 ? 2 : 1;
}
