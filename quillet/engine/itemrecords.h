// The desktop records as tagged records on the link. The writers use Quillet's field order; the
// readers take fields in any order and apply the conversions on receipt (the wire carries the
// handheld's conventions: importance 0 low / 1 normal, task completion 1, months and instances
// counted from 1), so a record read from the device holds the server's conventions.
#pragma once
#include "afx.h"

#include "linkcodec.h"
#include "mailmessage.h"
#include "syncrecords.h"

// Writers. A deleted record stops after its deleted byte (mails after the folder). The mail's
// attachment count is the number of entries in Attachments, written only when above 0.
void WriteMailRecord(CByteBuffer& buffer, const CMailMessage& mail);
// Jobs go back to the device with the identifiers and the deleted byte only.
void WriteJobRecord(CByteBuffer& buffer, const CMailMessage& job);
void WriteAddressRecord(CByteBuffer& buffer, const CSyncAddressRecord& contact);
void WriteTaskRecord(CByteBuffer& buffer, const CSyncTaskRecord& task);
// The recurrence fields follow the attendees only for a recurring appointment; the recurrence type
// sent is DeviceRecurrenceType.
void WriteCalendarRecord(CByteBuffer& buffer, const CSyncCalendarRecord& appointment);
// File name, size and, when the data follow the frame, the data marker.
void WriteAttachmentInfo(CByteBuffer& buffer, const CString& fileName, DWORD size, bool dataFollows);

// Readers. Fields that do not occur keep the record's values. The server ID's folder part is also
// stored as ArchiveFolder; the recipient and attendee texts are also parsed into their lists.
// `attachmentCount` receives tag 0x85000000, 0 without it (never above MaxAttachmentCount: a larger
// announcement is reported as -1, which the caller must refuse).
void ReadMailRecord(const uint8_t* data, size_t size, CMailMessage& mail, LONG* attachmentCount = nullptr);
void ReadAddressRecord(const uint8_t* data, size_t size, CSyncAddressRecord& contact);
void ReadTaskRecord(const uint8_t* data, size_t size, CSyncTaskRecord& task);
void ReadCalendarRecord(const uint8_t* data, size_t size, CSyncCalendarRecord& appointment);

struct AttachmentInfo {
    CString FileName;
    DWORD Size = 0;
    bool SizeValid = true;     // false when the announced size exceeds MaxAttachmentSize
    bool DataFollows = false;  // the marker was read and the size is above 0
};
// Reads up to the data marker; later fields are not read.
AttachmentInfo ReadAttachmentInfo(const uint8_t* data, size_t size);

// "type;address;name;" per person, as mails carry recipients and appointments attendees.
std::vector<MailRecipient> ParseRecipientText(const CString& text);
CString BuildRecipientText(const std::vector<MailRecipient>& people);
