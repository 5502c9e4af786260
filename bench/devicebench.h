// What the two files of the device benchmark share: the pairings it writes into ID files.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace devicebench {

struct MailPairing {
    std::string deviceEntryID;
    std::string serverID;
    FILETIME modified;
};

struct ItemPairing {
    LONG oid;
    std::string serverID;
    DWORD checksum;
};

bool WriteMailIDFile(const std::wstring& path, const std::vector<MailPairing>& mails);
bool WriteItemIDFile(const std::wstring& path, const std::vector<ItemPairing>& items);

} // namespace devicebench
