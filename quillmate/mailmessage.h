// The device's record of one mail or job, filled by the mail read-out and sent by the send phase. It
// holds the same members as the desktop's record of the same name; on the link it travels as tagged
// fields, never in a serialised form.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "mapimsgstore.h"

// One attachment that passed the size limit; the device fills name, path, size and number and
// leaves the 8-byte value 0.
struct MailMessageAttachment {
    std::wstring FileName;
    std::wstring FilePath;
    ULONGLONG Value = 0;
    ULONG Size = 0;
    ULONG Number = 0;
};

class CMailMessage {
public:
    virtual ~CMailMessage() {}

    std::wstring SenderName;
    std::wstring SenderAddress;
    std::wstring ServerID;       // the desktop's ID, empty for a message new to the desktop
    std::wstring RecipientText;  // "type;address;name;" per recipient
    std::wstring Subject;
    FILETIME DeliveryTime = {0, 0};
    FILETIME LastModificationTime = {0, 0};
    DWORD MessageFlags = 0;
    BYTE Priority = 1;           // 0 low, 1 normal, 2 high
    BYTE Deleted = 0;            // 1: the message was deleted on the handheld
    std::wstring Body;
    std::wstring DeviceEntryID;  // the message's GUID text in braces
    DWORD MailFolderType = 0;    // 1 inbox, 2 sent items, 3 deleted items; 0 for jobs
    DWORD NewFlag = 0;
    std::vector<MailMessageAttachment> Attachments;
    std::vector<MailRecipient> Recipients;
};

// The recipient text of the link: per recipient "%ld;%s;%s;" with type, address and name.
std::wstring RecipientTextOf(const std::vector<MailRecipient>& recipients);
