/*
 * Applies one mail or job record from the desktop to the handheld's message store and answers over
 * the link. After a whole-record check, ReadMailHead takes the head tags, and the same reader then
 * yields the body fields. A mail is looked up in its folder's map only when the ID records pair
 * its two IDs; it is then opened or deleted, otherwise created and added. After the answer, its
 * attachment frames are drained from the link, and a mail whose time moved meanwhile is noted for
 * RestampMailTimes.
 */
#include "mailimport.h"
#include "MAPIMessage.h"
#include "devicetrace.h"
#include "importreader.h"
#include "mailidmap.h"
#include "pimimport.h"
#include "idfileformat.h"
#include "linkcodec.h"
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace {

using namespace FieldTags;

// del is 1 for a deletion. folderType 2 or 3 picks sent or deleted items.
struct MailHead {
    std::wstring entryID, desktopID;
    BYTE del = 0;
    DWORD folderType = 0;
};

void ReadMailHead(RecordReader& reader, MailHead* head, bool withFolder)
{
    // A flag turns true only when its value was read in the right form, so the loop stops once the
    // head is complete or the record ends. folder starts true when no folder type is wanted. Tags
    // met meanwhile are consumed, so body tags placed before the head's last tag never reach the
    // body loop.
    bool id = false, desk = false, del = false, folder = !withFolder;
    DWORD tag;
    while (!(id && desk && del && folder) && reader.NextTag(&tag)) {
        if (tag == MailDeviceEntryID) id = reader.Text(&head->entryID);
        else if (tag == MailServerID) desk = reader.Text(&head->desktopID);
        else if (tag == MailDeleted) del = reader.Byte(&head->del);
        else if (tag == MailArchiveType && withFolder) folder = reader.Long(&head->folderType);
    }
}

struct MessageCloser {
    void operator()(CMAPIMessage* m) const
    {
        if (m) m->Release();
        delete m;
    }
};
typedef std::unique_ptr<CMAPIMessage, MessageCloser> MessagePtr;

BOOL SendAnswer(MailImportLink& link, const std::string& text, const FILETIME& time, const wchar_t* fail40,
                const wchar_t* fail8)
{
    // The answer is zeroed first, and strncpy copies one byte less than the field, so the ID
    // always ends in a zero byte and a longer text is cut.
    MailFrameAnswer answer = {};
    strncpy(answer.EntryID, text.c_str(), sizeof answer.EntryID - 1);
    WriteLE32(reinterpret_cast<uint8_t*>(&answer.TimeLow), time.dwLowDateTime);
    WriteLE32(reinterpret_cast<uint8_t*>(&answer.TimeHigh), time.dwHighDateTime);
    // The ID and the time go in two sends, each failure with its own trace.
    const char* bytes = reinterpret_cast<const char*>(&answer);
    // The ID part is every byte before TimeLow; the time part is the rest of the structure.
    const int idPart = static_cast<int>(offsetof(MailFrameAnswer, TimeLow));
    const int timePart = static_cast<int>(sizeof answer) - idPart;
    if (link.Send(bytes, idPart) != idPart) {
        DeviceTrace(1, L"%ls\n", fail40);
        return FALSE;
    }
    if (link.Send(bytes + idPart, timePart) != timePart) {
        DeviceTrace(1, L"%ls\n", fail8);
        return FALSE;
    }
    return TRUE;
}

std::string Ansi(const std::wstring& text)
{
    // Measures first, then converts with the explicit length, so the result has no terminating
    // zero. An empty or unconvertible text gives an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// The message's row as the maps keep it.
MAPIEntry EntryOf(CMAPIMessage* message)
{
    MAPIEntry entry;
    LPSPropValue id = MAPIGetProperty(message->Message(), PR_ENTRYID, L"PR_ENTRYID");
    if (id) entry.EntryID.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    MAPIFreeBuffer(id);
    return entry;
}

// Receives the attachment frames that follow a mail's answer and attaches what they carry to the
// message, when there is one.
BOOL ReceiveAttachments(CMAPIMessage* message, DWORD count, MailImportLink& link)
{
    // Each attachment is one frame (header, then a tagged payload), followed on the link by the
    // file's raw bytes. Any failure returns FALSE at once, since the link is then out of step.
    for (DWORD i = 0; i < count; ++i) {
        uint8_t headerBytes[sizeof(ItemHeader)];
        if (link.Recv(headerBytes, sizeof headerBytes) != static_cast<int>(sizeof headerBytes)) {
            DeviceTrace(1, L"ProcessDataEMail failed 6\n");
            return FALSE;
        }
        const ItemHeader header = DecodeItemHeader(headerBytes);
        // The peer's size decides an allocation: a size beyond any frame is a damaged link.
        if (header.PayloadSize > MaxItemPayload) {
            DeviceTrace(1, L"ProcessDataEMail: a frame of %u bytes is above the link's bound of %u bytes\n",
                        static_cast<unsigned>(header.PayloadSize), static_cast<unsigned>(MaxItemPayload));
            DeviceTrace(1, L"ProcessDataEMail failed 7\n");
            return FALSE;
        }
        std::vector<BYTE> frame;
        if (header.PayloadSize > 0) {
            frame.resize(header.PayloadSize);
            if (link.Recv(frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) {
                DeviceTrace(1, L"ProcessDataEMail failed 7\n");
                return FALSE;
            }
        }
        // A frame that cannot be read whole up to its data marker leaves no telling where the data
        // end and the next frame starts.
        if (!RecordIsWhole(frame.data(), frame.size(), AttachmentTagSet)) {
            DeviceTrace(1, L"ProcessDataEMail failed 7\n");
            return FALSE;
        }
        RecordReader reader(frame.data(), static_cast<DWORD>(frame.size()), AttachmentTagSet);
        std::wstring fileName;
        DWORD fileSize = 0;
        DWORD tag;
        // The data bytes are not in the frame; they are read from the link after it. A tag that
        // cannot be read, or is not name, size or data, ends this frame's reading.
        while (reader.NextTag(&tag)) {
            if (tag == AttachmentName) {
                if (!reader.Text(&fileName)) break;
                DeviceTimeTrace(L"PDA_ATTACHMENT_FILENAME: %ls", fileName.c_str());
            } else if (tag == AttachmentSize) {
                if (!reader.Long(&fileSize)) break;
                DeviceTimeTrace(L"iFileSize : %d", static_cast<int>(fileSize));
            } else if (tag == AttachmentData) {
                // With a size of 0, or no size seen yet, no bytes are read from the link.
                if (fileSize == 0) continue;
                // A larger size is a damaged frame: no desktop sends one.
                if (fileSize > MaxAttachmentSize) {
                    DeviceTrace(1, L"ProcessDataEMail failed 8\n");
                    return FALSE;
                }
                std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[fileSize]);
                if (!data) {
                    DeviceTrace(1, L"ProcessDataEMail failed 8\n");
                    return FALSE;
                }
                DeviceTimeTrace(L"Start getting Bytestream!");
                DWORD total = 0;
                while (total < fileSize) {
                    // At most 4096 bytes are read per call. Example: 10000 bytes come as 4096,
                    // 4096 and 1808, and a short read just asks for the rest.
                    int want = static_cast<int>(fileSize - total < 4096 ? fileSize - total : 4096);
                    int got = link.Recv(data.get() + total, want);
                    if (got <= 0) {
                        DeviceTrace(1, L"ProcessDataEMail failed 8\n");
                        return FALSE;
                    }
                    total += static_cast<DWORD>(got);
                    DeviceTimeTrace(L"lTotal: %ld", static_cast<long>(total));
                }
                // Without a message, the bytes are still read and then dropped, which keeps the
                // link in step.
                if (message) message->AttachFile(fileName, data.get(), fileSize);
                DeviceTimeTrace(L"File attached!");
                // Tags after the data marker are not read.
                break;
            } else {
                break;
            }
        }
    }
    return TRUE;
}

} // namespace

BOOL ImportMail(CMAPIMsgStore* store, const BYTE* payload, DWORD size, MailImportLink& link,
                const PairedDesktopID& paired)
{
    DeviceTrace(5, L"ProcessDataEMail: start\n");
    // A record that cannot be read whole is a damaged frame: nothing of it is applied and it is not
    // answered, so the run ends and the desktop sends the mail again in the next one.
    if (!RecordIsWhole(payload, size, MailTagSet)) {
        DeviceTrace(1, L"ProcessDataEMail: damaged record (%u bytes)\n", static_cast<unsigned>(size));
        return FALSE;
    }
    if (!store) {
        DeviceTrace(1, L"ProcessDataEMail failed 1\n");
        return FALSE;
    }
    RecordReader reader(payload, size, MailTagSet);
    MailHead head;
    ReadMailHead(reader, &head, true);

    // Folder type 2 picks sent items and 3 deleted items; any other value, or none read, picks the
    // inbox. mapIndex follows g_mailIDMaps' order.
    int folderIndex = kFolderInbox, mapIndex = 0;
    if (head.folderType == 2) folderIndex = kFolderSentItems, mapIndex = 1;
    else if (head.folderType == 3) folderIndex = kFolderDeletedItems, mapIndex = 2;
    std::unique_ptr<CMAPIFolder> folder(store->GetFolderByIndex(folderIndex));
    if (!folder) {
        DeviceTrace(1, L"ProcessDataEMail failed: pMAPIFolder = NULL\n");
        return FALSE;
    }
    // The map is made on first use. When it cannot be made, the mail is neither looked up nor
    // added, so it is created anew.
    if (!g_mailIDMaps[mapIndex]) g_mailIDMaps[mapIndex] = new (std::nothrow) CMailIDMap;
    CMailIDMap* map = g_mailIDMaps[mapIndex];

    MailKey key;
    key.DesktopID = head.desktopID;
    key.DeviceEntryID = head.entryID;
    const MAPIEntry* found = nullptr;
    // Only a mail whose device entry ID the ID records pair with exactly this desktop ID is looked
    // up. Example: entry A paired with D finds the row for a record carrying D, while a record
    // carrying E creates a new message.
    if (!head.entryID.empty() && paired && paired(head.entryID) == head.desktopID && map)
        found = map->Find(key);
    bool deletion = head.del == 1;

    MessagePtr message;
    // Found and deleted removes the message; found opens it; not found creates it and adds it to
    // the map. Not found and deleted changes nothing but is still answered.
    if (found && deletion) {
        folder->DeleteMessage(*found);
    } else if (found) {
        message.reset(folder->OpenMessage(*found));
    } else if (!deletion) {
        message.reset(folder->CreateMessage());
        if (message) {
            // The key takes the new message's own ID, so later look-ups in this run find it.
            key.DeviceEntryID = message->GetMessageID();
            key.Entry = EntryOf(message.get());
            if (map) map->Add(key);
        }
    }
    // A deletion is answered with a fixed text and a zero time, whether or not a message was
    // found.
    if (deletion) {
        folder.reset();
        message.reset();
        return SendAnswer(link, "delete Mail", FILETIME{0, 0}, L"ProcessDataEMail failed 2", L"ProcessDataEMail failed 3");
    }
    // Old attachments are dropped, so the message keeps only those attached from the frames that
    // follow.
    if (message) message->DeleteAllAttachments();

    DWORD attachments = 0;
    DWORD tag;
    bool body = true;
    // Continues from where ReadMailHead stopped. A value in the wrong form, or an unknown tag,
    // ends the loop. Fields are read even without a message, so the attachment count is still
    // known.
    while (body && reader.NextTag(&tag)) {
        std::wstring text;
        FILETIME ft;
        DWORD value;
        BYTE byte;
        switch (tag) {
        case MailSenderName:
            if ((body = reader.Text(&text)) && message) message->SetSenderName(text);
            break;
        case MailSender:
            if ((body = reader.Text(&text)) && message) message->SetSenderEmail(text);
            break;
        case MailRecipients:
            if ((body = reader.Text(&text)) && message) message->AddRecipients(ParseRecipientText(text));
            break;
        case MailSubject:
            if ((body = reader.Text(&text))) {
                DeviceTimeTrace(L"PDA_MAIL_SUBJECT: %ls", text.c_str());
                if (message) message->SetSubject(text);
            }
            break;
        case MailBody:
            if ((body = reader.Text(&text)) && message) message->SetBody(text);
            break;
        case MailStatusTime:
            if ((body = reader.FileTime(&ft)) && message) message->SetDeliveryTime(ft);
            break;
        case MailLastChanged:
            // Read only for its form; the answer carries the message's own modification time.
            body = reader.FileTime(&ft);
            break;
        case MailViewed:
            if ((body = reader.Long(&value)) && message) message->SetMessageFlags(value);
            break;
        case MailImportance:
            if ((body = reader.Byte(&byte)) && message) message->SetPriority(byte);
            break;
        case MailAttachmentCount:
            // A count that cannot be read means no attachment frames are expected.
            if (!(body = reader.Long(&value))) value = 0;
            attachments = value;
            break;
        default:
            body = false;
            break;
        }
    }

    // The time is taken before the attachments come, as the desktop pairs it with what it sent.
    FILETIME modified = {0, 0};
    std::string id;
    // Without a message, the answer carries an empty ID and a zero time.
    if (message) {
        modified = message->GetLastModificationTime();
        id = Ansi(message->GetMessageID());
    }
    if (!SendAnswer(link, id, modified, L"ProcessDataEMail failed 4", L"ProcessDataEMail failed 5")) return FALSE;
    // The frames follow even when the message could not be made: they are taken off the link all
    // the same so that the next frame is read in step.
    if (!ReceiveAttachments(message.get(), attachments, link)) return FALSE;
    // Example: answered at T1, and attaching moved the time to T2, so (id, T1, T2) is noted and
    // RestampMailTimes can turn a stored T1 into T2.
    if (message && attachments > 0) {
        const FILETIME after = message->GetLastModificationTime();
        if (CompareFileTime(&after, &modified) != 0) MailTimesAfterAttachments().push_back({id, {modified, after}});
    }
    message.reset();
    folder.reset();
    DeviceTrace(5, L"ProcessDataEMail: end\n");
    return TRUE;
}

BOOL ImportJob(CMAPIMsgStore* store, const BYTE* payload, DWORD size, MailImportLink& link,
               const PairedDesktopID& paired)
{
    DeviceTrace(5, L"ProcessDataJob: start\n");
    if (!RecordIsWhole(payload, size, MailTagSet)) {
        DeviceTrace(1, L"ProcessDataJob: damaged record (%u bytes)\n", static_cast<unsigned>(size));
        return FALSE;
    }
    if (!store) {
        DeviceTrace(1, L"ProcessDataJob failed 1\n");
        return FALSE;
    }
    RecordReader reader(payload, size, MailTagSet);
    MailHead head;
    ReadMailHead(reader, &head, false);
    // The outbox must exist even when the job changes nothing, or the import fails.
    std::unique_ptr<CMAPIFolder> folder(store->GetFolderByIndex(kFolderOutbox));
    if (!folder) {
        DeviceTrace(1, L"ProcessDataJob failed: pMAPIFolder = NULL\n");
        return FALSE;
    }
    if (!g_jobIDMap) g_jobIDMap = new (std::nothrow) CMailIDMap;
    // Jobs are only looked up here, never added. A paired deletion missing from the map is still
    // answered as deleted.
    bool isPaired = !head.entryID.empty() && paired && paired(head.entryID) == head.desktopID;
    if (isPaired && head.del == 1) {
        MailKey key;
        key.DesktopID = head.desktopID;
        key.DeviceEntryID = head.entryID;
        const MAPIEntry* found = g_jobIDMap ? g_jobIDMap->Find(key) : nullptr;
        if (found) folder->DeleteMessage(*found);
        folder.reset();
        return SendAnswer(link, "delete Mail", FILETIME{0, 0}, L"ProcessDataJob failed 2", L"ProcessDataJob failed 3");
    }
    // The desktop reads an answer after every job and does not look at it: the job's own ID, unchanged.
    folder.reset();
    if (!SendAnswer(link, Ansi(head.entryID), FILETIME{0, 0}, L"ProcessDataJob failed 2", L"ProcessDataJob failed 3"))
        return FALSE;
    DeviceTrace(5, L"ProcessDataJob: end\n");
    return TRUE;
}

std::vector<std::pair<std::string, TimeAfterAttachments>>& MailTimesAfterAttachments()
{
    // One list per process, made on first use. Nothing here empties it.
    static std::vector<std::pair<std::string, TimeAfterAttachments>> times;
    return times;
}

void RestampMailTimes(std::string& bytes)
{
    // The record's device entry ID and its handheld time.
    constexpr size_t kRecord = sizeof(MAILIDS), kTime = offsetof(MAILIDS, Time2Low);
    constexpr size_t kEntryID = sizeof(MAILIDS::DeviceEntryID);
    static_assert(offsetof(MAILIDS, DeviceEntryID) == 0, "the entry ID opens the record");
    // The mails of each entry ID in the order they were noted, so each record looks at its own only.
    std::unordered_map<std::string, std::vector<const TimeAfterAttachments*>> byEntryID;
    for (const auto& mail : MailTimesAfterAttachments()) byEntryID[mail.first].push_back(&mail.second);
    // Only whole records are walked, and bytes after the last whole one stay as they are. The
    // entry ID is read up to its first zero byte or the field's end.
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        const std::string entryID(bytes.c_str() + at, strnlen(bytes.c_str() + at, kEntryID));
        auto mails = byEntryID.find(entryID);
        if (mails == byEntryID.end()) continue;
        // Each noted mail is compared with the record's current time, so chained notes carry
        // through: T1 to T2, then T2 to T3, turn a stored T1 into T3.
        for (const TimeAfterAttachments* mail : mails->second) {
            FILETIME stored;
            memcpy(&stored, &bytes[at + kTime], sizeof stored);
            if (CompareFileTime(&stored, &mail->answered) == 0) memcpy(&bytes[at + kTime], &mail->after, sizeof mail->after);
        }
    }
}
