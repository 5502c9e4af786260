// The ID files of the device benchmark, written as the desktop writes them at the end of a run. Apart
// from devicebench.cpp because the desktop's record layout and the device's reader share their names.
#include "devicebench.h"
#include "idfileformat.h"
#include <cstdio>

namespace devicebench {

namespace {

bool WriteAll(const std::wstring& path, const void* data, size_t size)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

} // namespace

bool WriteMailIDFile(const std::wstring& path, const std::vector<MailPairing>& mails)
{
    std::vector<MAILIDS> records(mails.size());
    for (size_t i = 0; i < mails.size(); ++i) {
        MAILIDS& r = records[i];
        PutIDText(r.DeviceEntryID, sizeof r.DeviceEntryID, mails[i].deviceEntryID.c_str());
        PutIDText(r.ServerID, sizeof r.ServerID, mails[i].serverID.c_str());
        r.Flags = 0;
        r.Time1Low = r.Time2Low = mails[i].modified.dwLowDateTime;
        r.Time1High = r.Time2High = mails[i].modified.dwHighDateTime;
    }
    return WriteAll(path, records.data(), records.size() * sizeof(MAILIDS));
}

bool WriteItemIDFile(const std::wstring& path, const std::vector<ItemPairing>& items)
{
    std::vector<ITEMIDS> records(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ITEMIDS& r = records[i];
        r.DeviceNumber = items[i].oid;
        PutIDText(r.ServerID, sizeof r.ServerID, items[i].serverID.c_str());
        r.Flags = 0;
        r.Checksum = items[i].checksum;
    }
    return WriteAll(path, records.data(), records.size() * sizeof(ITEMIDS));
}

} // namespace devicebench
