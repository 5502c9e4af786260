/*
 * Implements CMailMessage's selective copy assignment and its archive serialization. Serialize
 * writes a fixed order of fields and then the recipients with no count ahead of them. On load it
 * reads the same order and appends recipients until the archive's buffer is empty, so the
 * recipients must come last and nothing may follow the mail in the data.
 */
#include "mailmessage.h"

IMPLEMENT_DYNCREATE(CMailMessage, CObject)

CMailMessage& CMailMessage::operator=(const CMailMessage& other)
{
    if (this == &other) return *this;
    SenderName = other.SenderName;
    SenderLine = other.SenderLine;
    SenderAddress = other.SenderAddress;
    Recipients = other.Recipients;
    Subject = other.Subject;
    StatusTime = other.StatusTime;
    LastChangedTime = other.LastChangedTime;
    Viewed = other.Viewed;
    Importance = other.Importance;
    Deleted = other.Deleted;
    Body = other.Body;
    DeviceEntryID = other.DeviceEntryID;
    ServerID = other.ServerID;
    ArchiveType = other.ArchiveType;
    ArchiveFolder = other.ArchiveFolder;
    Attachments = other.Attachments;
    return *this;
}

namespace {

void SerializeTime(CArchive& ar, FILETIME& time)
{
    if (ar.IsStoring()) {
        ar << time.dwHighDateTime << time.dwLowDateTime;
    } else {
        ar >> time.dwHighDateTime >> time.dwLowDateTime;
    }
}

} // namespace

void CMailMessage::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << SenderName << SenderLine << Subject;
        SerializeTime(ar, StatusTime);
        SerializeTime(ar, LastChangedTime);
        // Importance, Deleted, ServerID, the archive fields and the attachments are not written. A
        // record read back keeps the values it already held for them.
        ar << Viewed << Body << DeviceEntryID;
        // No count goes ahead of the recipients: the reader takes them up to the end of the data.
        for (const MailRecipient& recipient : Recipients)
            ar << recipient.DisplayName << recipient.Address << recipient.Type;
        return;
    }
    ar >> SenderName >> SenderLine >> Subject;
    SerializeTime(ar, StatusTime);
    SerializeTime(ar, LastChangedTime);
    ar >> Viewed >> Body >> DeviceEntryID;
    // Recipients are appended without clearing the list first. Loading into a message that already
    // has recipients keeps them ahead of the loaded ones.
    while (!ar.IsBufferEmpty()) {
        MailRecipient recipient;
        ar >> recipient.DisplayName >> recipient.Address >> recipient.Type;
        Recipients.push_back(recipient);
    }
}
