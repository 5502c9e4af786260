// The byte layer of the link between the desktop program and the device program, the one both of them
// build on: the frame header, the bounds on what a peer may announce, the field tags of the tagged
// item records, the growable payload buffer and a bounds-checked reader for received payloads.
// Only fixed-width types and plain buffers here, so that this core also builds natively for fuzzing;
// sockets, text conversion and the record classes live in each program's glue around it.
#pragma once

#include <cstddef>
#include <cstdint>

// The frame header in front of every item and attachment frame, in both directions.
#pragma pack(push, 1)
struct ItemHeader {
    uint32_t PayloadSize;   // payload bytes that follow the header
    uint32_t ItemKind;      // see ItemKinds; 0 for attachment frames and the nothing-to-send header
    uint32_t MailFolder;    // device mail frames: 1 Inbox, 2 Sent, 3 Deleted; 0 otherwise
    int32_t TotalCount;     // item frames of the whole transmission; 0: nothing follows
    int32_t KindCount;      // items of the frame's kind, or attachments of the mail
    uint32_t TimeStampLow;  // FILETIME, low half first
    uint32_t TimeStampHigh;
};
#pragma pack(pop)
static_assert(sizeof(ItemHeader) == 28, "ItemHeader is 28 bytes on the wire");
static_assert(offsetof(ItemHeader, ItemKind) == 4 && offsetof(ItemHeader, MailFolder) == 8, "ItemHeader");
static_assert(offsetof(ItemHeader, TotalCount) == 12 && offsetof(ItemHeader, KindCount) == 16, "ItemHeader");
static_assert(offsetof(ItemHeader, TimeStampLow) == 20 && offsetof(ItemHeader, TimeStampHigh) == 24, "ItemHeader");

// The device's answer to each mail or job frame the desktop sends: the entry ID the device keeps the
// mail under, zero-terminated within its field (empty when it made none), and the mail's last change on
// the device. Contacts, tasks and appointments are answered with the item's number alone, 4 bytes.
#pragma pack(push, 1)
struct MailFrameAnswer {
    char EntryID[40];
    uint32_t TimeLow;  // FILETIME, low half first
    uint32_t TimeHigh;
};
#pragma pack(pop)
static_assert(sizeof(MailFrameAnswer) == 48, "MailFrameAnswer is 48 bytes on the wire");
static_assert(offsetof(MailFrameAnswer, TimeLow) == 40 && offsetof(MailFrameAnswer, TimeHigh) == 44, "MailFrameAnswer");

namespace ItemKinds {
enum : uint32_t { Attachment = 0, Mail = 1, Address = 2, Task = 3, Appointment = 4, Job = 5 };
}

// A payload larger than this is refused before anything is allocated, by either program: records
// carry texts only, attachment data travel outside the frames. One bound for both directions, so that
// no frame one side sends is one the other refuses.
constexpr uint32_t MaxItemPayload = 64u * 1024 * 1024;
// An ID file sent to the device holds at most some ten thousand records.
constexpr uint32_t MaxIdFileSize = 64u * 1024 * 1024;
// The largest attachment either program sends or takes, and the number of attachment frames a mail may
// announce. The handheld holds an attachment whole in memory while it stores it. One bound for both
// directions: an attachment above it is left out by the sender like one above the user's limit, so a
// run never ends on an attachment the other side refuses.
constexpr uint32_t MaxAttachmentSize = 128u * 1024 * 1024;
constexpr uint32_t MaxAttachmentCount = 4096;

// Whether an attachment of this size goes over the link: below the user's limit ("AttachmentMaxSize",
// in KB; 0 lets none go) and within MaxAttachmentSize.
inline bool AttachmentGoesOverLink(uint64_t size, uint32_t limitKB)
{
    return size < static_cast<uint64_t>(limitKB) * 1024 && size <= MaxAttachmentSize;
}
// Pieces in which attachment data and ID files travel.
constexpr uint32_t LinkPieceSize = 4096;

// The desktop's word that it is still there while the handheld waits for its next frame: an item
// header of this kind with no payload, or an ID-file transfer header of this code and size 0. The
// device passes them over wherever they come.
constexpr uint32_t kKeepAliveItemKind = 0xFFFFFFFFu;
constexpr uint8_t kKeepAliveFileCode = 0xFF;

// The top four bits of a tag say what follows it.
namespace TagKinds {
enum : uint32_t { Text = 4, Time = 5, Number = 6, Byte = 7, Count = 8, Value = 9 };
}
inline uint32_t TagValueKind(uint32_t tag) { return tag >> 28; }

// Field tags of the tagged item records.
namespace FieldTags {
enum : uint32_t {
    // Mails and jobs.
    MailDeviceEntryID = 0x40000001,
    MailServerID = 0x40000002,
    MailSenderName = 0x40000003,
    MailSender = 0x40000004,
    MailRecipients = 0x40000005,
    MailSubject = 0x40000006,
    MailStatusTime = 0x50000007,
    MailLastChanged = 0x50000008,
    MailViewed = 0x60000009,
    MailBody = 0x4000000a,
    MailImportance = 0x7000000b,
    MailDeleted = 0x7000000c,
    MailArchiveType = 0x8000000d,
    MailChecksum = 0x6000000e,
    MailAttachmentCount = 0x85000000,
    // Attachment information of the frames after a mail or job.
    AttachmentName = 0x41000000,
    AttachmentSize = 0x84000000,
    AttachmentData = 0x73000000,  // no value: the data follow the frame
    // Contacts.
    AddrDeviceNumber = 0x900001a0,
    AddrServerID = 0x400001b0,
    AddrDeleted = 0x700001c0,
    AddrDisplayName = 0x40000010,
    AddrMiddleInitial = 0x40000020,
    AddrCompany = 0x40000030,
    AddrFirstName = 0x40000040,
    AddrLastName = 0x40000050,
    AddrSalutation = 0x40000060,
    AddrTitle = 0x40000070,
    AddrStreet = 0x40000080,
    AddrZipCode = 0x40000090,
    AddrCity = 0x400000a0,
    AddrCountry = 0x400000b0,
    AddrState = 0x400000c0,
    AddrPhoneOffice = 0x400000d0,
    AddrPhonePrivate = 0x400000e0,
    AddrPhoneMobile = 0x400000f0,
    AddrFaxNumber = 0x40000100,
    AddrAltFaxNumber = 0x40000110,
    AddrEMail = 0x40000120,
    AddrAltEMail = 0x40000130,
    AddrSMSNumber = 0x40000150,
    AddrWebSite = 0x40000160,
    AddrBirthday = 0x40000170,
    AddrNotes = 0x40000190,
    AddrChecksum = 0x600001d0,
    // Tasks.
    TaskDeviceNumber = 0x90001000,
    TaskServerID = 0x40002000,
    TaskSubject = 0x40003000,
    TaskBody = 0x40004000,
    TaskReminderSet = 0x90005000,
    TaskReminderTime = 0x50006000,
    TaskStartTime = 0x50007000,
    TaskDueTime = 0x50008000,
    TaskImportance = 0x9000a000,
    TaskComplete = 0x9000b000,
    TaskDeleted = 0x7000e000,
    TaskChecksum = 0x6000f000,
    // Appointments.
    DateDeviceNumber = 0x90010000,
    DateServerID = 0x40020000,
    DateSubject = 0x40030000,
    DateBody = 0x40040000,
    DateReminderSet = 0x90050000,
    DateReminderLead = 0x90060000,
    DateStartTime = 0x50070000,
    DateEndTime = 0x50080000,
    DateLocation = 0x40090000,
    DateExtraText = 0x400a0000,
    DateBusyStatus = 0x900b0000,
    DateSensitivity = 0x900c0000,
    DateDeleted = 0x700d0000,
    DateAllDayEvent = 0x900e0000,
    DateIsRecurring = 0x900f0000,
    DateAttendees = 0x40100000,
    DateChecksum = 0x60110000,
    DateDayOfMonth = 0x90100000,
    DateDayOfWeekMask = 0x90300000,
    DateMonthOfYear = 0x90400000,
    DateInterval = 0x90500000,
    DateInstance = 0x90600000,
    DateRecurrenceType = 0x90700000,
    DatePatternEndDate = 0x50800000,
    DateNoEndDate = 0x90900000,
};
}

// The payload of one frame while it is built or collected. Grows in steps of at least 1024 bytes;
// after a failed allocation it is unusable and every append returns 0.
class CByteBuffer {
public:
    explicit CByteBuffer(uint32_t initialSize = 0);
    virtual ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Room for n more bytes; the end of the data, or null when the buffer has no block.
    uint8_t* Grow(uint32_t n);
    // n, or 0 without effect for no data or n = 0.
    uint32_t AppendBytes(const void* data, uint32_t n);
    // 4, or 0; little-endian.
    uint32_t AppendDWORD(uint32_t value);
    // 1, or 0.
    uint32_t AppendByte(uint8_t value);
    // A FILETIME's halves, low first: 8, or 0.
    uint32_t AppendTime(uint32_t low, uint32_t high);
    // The text in the ANSI code page, one byte per character and a NUL; returns characters + 1, or
    // 0. A character without a single-byte form becomes the code page's default character. Length
    // -1 takes the whole text. (The conversion belongs to the Windows glue, mysocket.cpp.)
    uint32_t AppendString(const wchar_t* text, int length = -1);
    // An ANSI text as it stands, `length` bytes (-1: up to its NUL) and a NUL; characters + 1.
    uint32_t AppendAnsi(const char* text, int length = -1);

    const uint8_t* Data() const { return m_start; }
    uint8_t* Data() { return m_start; }
    uint32_t Size() const { return static_cast<uint32_t>(m_end - m_start); }
    uint32_t Capacity() const { return m_capacity; }
    // Makes the buffer hold exactly n bytes of undefined content, for receiving a payload into it;
    // false, with the buffer as it was, when the memory could not be had.
    bool Resize(uint32_t n);
    void Clear() { m_end = m_start; }

private:
    uint8_t* m_start = nullptr;
    uint8_t* m_end = nullptr;
    uint32_t m_capacity = 0;
};

// The tags each kind of record knows, for FieldReader: a reader of one kind steps over the tags of
// the others.
struct TagSet {
    const uint32_t* Tags;
    size_t Count;
    bool Contains(uint32_t tag) const;
};
extern const TagSet MailTagSet;        // mails and jobs, with the attachment count
extern const TagSet AttachmentTagSet;  // the attachment information
extern const TagSet AddressTagSet;
extern const TagSet TaskTagSet;
extern const TagSet AppointmentTagSet;

// Walks the fields of a received tagged record without ever reading past its end. A field whose
// value is cut off by the end is not delivered.
class FieldReader {
public:
    FieldReader(const uint8_t* data, size_t size, const TagSet& known)
        : m_pos(data), m_end(data + size), m_known(known)
    {
    }

    struct Field {
        uint32_t Tag = 0;
        const uint8_t* Value = nullptr;  // the value's bytes; a text without its NUL
        size_t Length = 0;               // bytes of the value (a text: its characters)

        uint32_t AsUInt32() const;       // 4-byte values, little-endian
        uint8_t AsByte() const;
        uint32_t TimeLow() const;        // 8-byte values: the FILETIME halves
        uint32_t TimeHigh() const;
    };

    // The next known field, false at the end of the record. A tag the set does not know is passed
    // over by its 4 tag bytes only, so its value bytes are taken as the next tag; both sides send
    // only the tags of the tables, so this costs nothing with a sound peer. A text runs up to its
    // NUL; a text without a NUL before the end is cut off and not delivered.
    bool Next(Field& field);
    size_t Remaining() const { return static_cast<size_t>(m_end - m_pos); }

private:
    const uint8_t* m_pos;
    const uint8_t* m_end;
    TagSet m_known;
};

// Whether a received record can be read whole: every tag is one of `known` and every value lies
// within the payload, up to its last byte (an attachment record ends at its data marker; what
// follows the marker is not read). A sound writer sends nothing else, so a record that fails here
// is a damaged frame: a text or number cut off, a tag of another kind or of no kind, or bytes
// after the last field. An empty record is no record. Nothing of such a frame may be stored.
bool RecordIsWhole(const uint8_t* data, size_t size, const TagSet& known);

// Little-endian access to plain buffers.
inline uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The header's fields from and to its wire bytes.
ItemHeader DecodeItemHeader(const uint8_t bytes[sizeof(ItemHeader)]);
void EncodeItemHeader(const ItemHeader& header, uint8_t bytes[sizeof(ItemHeader)]);
