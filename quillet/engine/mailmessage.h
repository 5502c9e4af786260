// The desktop's record of one mail or job during a run. The server read-out and the receive
// processing fill it, the compare phase pairs and edits it, the send-back and the write-back carry it
// to the other side. Records live in the item lists of the archive entries, which own them.
#pragma once
#include "afx.h"

#include <vector>

// One recipient of a mail, or one attendee of an appointment.
struct MailRecipient {
    CString DisplayName;
    CString Address;
    LONG Type = 0;  // 1 To, 2 Cc, 3 Bcc

    MailRecipient() = default;
    MailRecipient(const CString& displayName, const CString& address, LONG type)
        : DisplayName(displayName), Address(address), Type(type)
    {
    }
};

struct MailAttachment {
    CString FileName;  // the file's name
    CString Path;      // where the file lies on the desktop
    FILETIME FileTime = {0, 0};
    LONG FileSize = 0;  // bytes
};

class CMailMessage : public CObject {
    DECLARE_DYNCREATE(CMailMessage)

public:
    CMailMessage() = default;
    // Copies every member, the recipient and attachment lists entry by entry.
    CMailMessage(const CMailMessage& other) = default;
    // Copies the content of the mail, but RecipientText, HtmlBody, NewMark and Checksum stay the
    // target's: they belong to the record's own run (the wire text it came with, the body only the
    // server read-out sees, the compare phase's mark and the ID record's checksum).
    CMailMessage& operator=(const CMailMessage& other);
    ~CMailMessage() override = default;

    // Writes, or reads back in the same order: the sender texts, the subject, both times (high half
    // first), the read state, body, device identifier and then the recipients up to the end of the
    // archive's data.
    void Serialize(CArchive& ar) override;

    CString SenderName;     // the display name; the address when the name is empty
    CString SenderLine;     // "name" <address>; a received mail holds the device's sender text
    CString SenderAddress;
    CString ServerID;       // empty for a mail new to the server
    std::vector<MailRecipient> Recipients;
    CString RecipientText;  // the recipients as "%ld;%s;%s;" per entry (type, address, name)
    CString Subject;
    FILETIME StatusTime = {0, 0};       // receipt or sending, UTC
    FILETIME LastChangedTime = {0, 0};
    LONG Viewed = 0;                    // bit 0: read
    BYTE Importance = 0;                // in the convention of the side the record goes to
    BYTE Deleted = 0;                   // 1: a deletion notice or marker
    CString Body;
    CString HtmlBody;                   // from the server read-out only
    CString DeviceEntryID;              // empty for a mail new to the handheld
    LONG ArchiveType = 0;               // 1 inbox, 2 sent items, 3 deleted items; 0 for jobs
    CString ArchiveFolder;              // the folder part of ServerID
    LONG NewMark = 0;                   // 1: new for the other side (compare phase)
    std::vector<MailAttachment> Attachments;
    LONG Checksum = 0;                  // carried into the mail's ID record; 0 when none is known
};
