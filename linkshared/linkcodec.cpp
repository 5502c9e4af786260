/*
 * Implements the link's byte layer: a growable payload buffer that appends little-endian numbers,
 * FILETIME halves and NUL-terminated texts; the tag tables of each record kind; a reader that
 * walks a received record's fields; a check that a whole record parses; and the frame header's
 * codec. RecordIsWhole and FieldReader use the same value length for each tag kind, so a record
 * the check accepts is read by FieldReader to its end with no field cut off. The header is written
 * and read field by field at its offsets, so its bytes are little-endian on any host.
 */
#include "linkcodec.h"

#include <cstddef>

#include <cstdlib>
#include <cstring>

// ---- CByteBuffer

CByteBuffer::CByteBuffer(uint32_t initialSize) : m_capacity(initialSize)
{
    // A zero size or a failed malloc leaves m_start null and the capacity 0; Grow's realloc of a
    // null block then allocates afresh.
    if (initialSize > 0) {
        m_start = static_cast<uint8_t*>(std::malloc(initialSize));
        if (!m_start) m_capacity = 0;
    }
    m_end = m_start;
}

CByteBuffer::~CByteBuffer()
{
    std::free(m_start);
    m_start = m_end = nullptr;
}

uint8_t* CByteBuffer::Grow(uint32_t n)
{
    const uint32_t used = Size();
    // Summed in 64 bits: used 4000 plus n 0xFFFFF000 would wrap in 32 bits and skip the growth.
    if (uint64_t(used) + n > m_capacity) {
        // Small appends grow by a fixed step, not by doubling: a record is built once and sent.
        const uint32_t step = n < 1024 ? 1024 : n;
        const uint64_t wanted = uint64_t(m_capacity) + step;
        // A size past 32 bits is handled like a failed allocation.
        void* block = wanted > 0xffffffffu ? nullptr : std::realloc(m_start, static_cast<size_t>(wanted));
        if (!block) {
            // realloc keeps the old block on failure; it is freed here, so the data are lost and
            // later appends start from an empty buffer.
            std::free(m_start);
            m_start = m_end = nullptr;
            m_capacity = 0;
            return nullptr;
        }
        m_start = static_cast<uint8_t*>(block);
        // Rebuilt from the offset because realloc may move the block.
        m_end = m_start + used;
        m_capacity = static_cast<uint32_t>(wanted);
    }
    return m_start ? m_end : nullptr;
}

uint32_t CByteBuffer::AppendBytes(const void* data, uint32_t n)
{
    // AppendAnsi calls Grow itself, so an empty text still gets its NUL.
    if (!data || n == 0) return 0;
    uint8_t* at = Grow(n);
    if (!at) return 0;
    std::memcpy(at, data, n);
    m_end += n;
    return n;
}

uint32_t CByteBuffer::AppendDWORD(uint32_t value)
{
    uint8_t bytes[4];
    WriteLE32(bytes, value);
    return AppendBytes(bytes, 4);
}

uint32_t CByteBuffer::AppendByte(uint8_t value) { return AppendBytes(&value, 1); }

uint32_t CByteBuffer::AppendTime(uint32_t low, uint32_t high)
{
    uint8_t bytes[8];
    // Low half first, where FieldReader's TimeLow reads it.
    WriteLE32(bytes, low);
    WriteLE32(bytes + 4, high);
    return AppendBytes(bytes, 8);
}

bool CByteBuffer::Resize(uint32_t n)
{
    // Grows to exactly n, not by a step; a smaller n keeps the capacity. Unlike Grow, a failed
    // realloc leaves the old block and data in place.
    if (n > m_capacity) {
        void* block = std::realloc(m_start, n);
        if (!block) return false;
        m_start = static_cast<uint8_t*>(block);
        m_capacity = n;
    }
    m_end = m_start + n;
    return true;
}

uint32_t CByteBuffer::AppendAnsi(const char* text, int length)
{
    if (!text) text = "";
    // A negative length takes the text to its NUL; a given length copies that many bytes even past
    // a NUL, so the text must hold at least that many.
    const uint32_t chars = length < 0 ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(length);
    uint8_t* at = Grow(chars + 1);
    if (!at) return 0;
    std::memcpy(at, text, chars);
    at[chars] = 0;
    m_end += chars + 1;
    return chars + 1;
}

// ---- tag sets

namespace {

using namespace FieldTags;

// Order does not matter to Contains; a tag missing here is skipped by FieldReader and refused by
// RecordIsWhole.
const uint32_t MailTags[] = {
    MailDeviceEntryID, MailServerID, MailSenderName, MailSender, MailRecipients, MailSubject, MailStatusTime,
    MailLastChanged, MailViewed, MailBody, MailImportance, MailDeleted, MailArchiveType, MailChecksum,
    MailAttachmentCount,
};
const uint32_t AttachmentTags[] = {AttachmentName, AttachmentSize, AttachmentData};
const uint32_t AddressTags[] = {
    AddrDeviceNumber, AddrServerID, AddrDeleted, AddrDisplayName, AddrMiddleInitial, AddrCompany, AddrFirstName,
    AddrLastName, AddrSalutation, AddrTitle, AddrStreet, AddrZipCode, AddrCity, AddrCountry, AddrState,
    AddrPhoneOffice, AddrPhonePrivate, AddrPhoneMobile, AddrFaxNumber, AddrAltFaxNumber, AddrEMail, AddrAltEMail,
    AddrSMSNumber, AddrWebSite, AddrBirthday, AddrNotes, AddrChecksum,
};
const uint32_t TaskTags[] = {
    TaskDeviceNumber, TaskServerID, TaskDeleted, TaskSubject, TaskImportance, TaskStartTime, TaskDueTime,
    TaskReminderSet, TaskReminderTime, TaskBody, TaskComplete, TaskChecksum,
};
const uint32_t AppointmentTags[] = {
    DateDeviceNumber, DateServerID, DateDeleted, DateSubject, DateBody, DateLocation, DateExtraText,
    DateAllDayEvent, DateStartTime, DateEndTime, DateReminderSet, DateReminderLead, DateBusyStatus,
    DateSensitivity, DateIsRecurring, DateAttendees, DateDayOfMonth, DateDayOfWeekMask, DateMonthOfYear,
    DateInterval, DateInstance, DateRecurrenceType, DatePatternEndDate, DateNoEndDate, DateChecksum,
};

// The count is taken from the array's type, so it follows the table when tags are added.
template <size_t N>
constexpr TagSet MakeSet(const uint32_t (&tags)[N])
{
    return TagSet{tags, N};
}

} // namespace

const TagSet MailTagSet = MakeSet(MailTags);
const TagSet AttachmentTagSet = MakeSet(AttachmentTags);
const TagSet AddressTagSet = MakeSet(AddressTags);
const TagSet TaskTagSet = MakeSet(TaskTags);
const TagSet AppointmentTagSet = MakeSet(AppointmentTags);

bool TagSet::Contains(uint32_t tag) const
{
    // A linear scan; the largest table has 27 tags.
    for (size_t i = 0; i < Count; ++i) {
        if (Tags[i] == tag) return true;
    }
    return false;
}

// ---- FieldReader

uint32_t FieldReader::Field::AsUInt32() const { return Length >= 4 ? ReadLE32(Value) : 0; }
uint8_t FieldReader::Field::AsByte() const { return Length >= 1 ? Value[0] : 0; }
// Shorter values read as 0 instead of past the field; only Time fields have 8 bytes.
uint32_t FieldReader::Field::TimeLow() const { return Length >= 8 ? ReadLE32(Value) : 0; }
uint32_t FieldReader::Field::TimeHigh() const { return Length >= 8 ? ReadLE32(Value + 4) : 0; }

bool FieldReader::Next(Field& field)
{
    // One to three bytes left cannot hold a tag; they are dropped and the reader ends.
    while (Remaining() >= 4) {
        const uint32_t tag = ReadLE32(m_pos);
        m_pos += 4;
        if (!m_known.Contains(tag)) continue;
        size_t length = 0;
        switch (TagValueKind(tag)) {
        case TagKinds::Text: {
            // The search stops at the payload's end, so an unterminated text is never read beyond
            // it.
            const void* nul = std::memchr(m_pos, 0, Remaining());
            if (!nul) {
                m_pos = m_end;  // a text cut off by the end of the payload
                return false;
            }
            field.Tag = tag;
            field.Value = m_pos;
            field.Length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - m_pos);
            // Steps over the NUL, which Length leaves out.
            m_pos += field.Length + 1;
            return true;
        }
        case TagKinds::Time: length = 8; break;
        case TagKinds::Number:
        case TagKinds::Count:
        case TagKinds::Value: length = 4; break;
        // AttachmentData has no value: delivered with Length 0, its data follow the frame.
        case TagKinds::Byte: length = tag == FieldTags::AttachmentData ? 0 : 1; break;
        // A tag whose top four bits name no kind is passed over like an unknown tag.
        default: continue;
        }
        if (Remaining() < length) {
            // Moving to the end makes every later Next return false too.
            m_pos = m_end;
            return false;
        }
        field.Tag = tag;
        field.Value = m_pos;
        field.Length = length;
        m_pos += length;
        return true;
    }
    m_pos = m_end;
    return false;
}

bool RecordIsWhole(const uint8_t* data, size_t size, const TagSet& known)
{
    if (!data || size == 0) return false;
    size_t pos = 0;
    while (pos < size) {
        // Stray bytes after the last field fail the check.
        if (size - pos < 4) return false;
        const uint32_t tag = ReadLE32(data + pos);
        pos += 4;
        if (!known.Contains(tag)) return false;
        size_t length = 0;
        switch (TagValueKind(tag)) {
        case TagKinds::Text: {
            const void* nul = std::memchr(data + pos, 0, size - pos);
            if (!nul) return false;
            // The NUL is counted here, unlike Field::Length.
            length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + pos)) + 1;
            break;
        }
        case TagKinds::Time: length = 8; break;
        case TagKinds::Number:
        case TagKinds::Count:
        case TagKinds::Value: length = 4; break;
        case TagKinds::Byte:
            // The data marker ends the record; bytes after it are accepted unread.
            if (tag == FieldTags::AttachmentData) return true;
            length = 1;
            break;
        default: return false;
        }
        // pos never passes size, so the subtraction cannot underflow.
        if (size - pos < length) return false;
        pos += length;
    }
    return true;
}

// ---- ItemHeader

ItemHeader DecodeItemHeader(const uint8_t bytes[sizeof(ItemHeader)])
{
    ItemHeader h;
    h.PayloadSize = ReadLE32(bytes + offsetof(ItemHeader, PayloadSize));
    h.ItemKind = ReadLE32(bytes + offsetof(ItemHeader, ItemKind));
    h.MailFolder = ReadLE32(bytes + offsetof(ItemHeader, MailFolder));
    // Read as unsigned and cast, so bytes FF FF FF FF give -1.
    h.TotalCount = static_cast<int32_t>(ReadLE32(bytes + offsetof(ItemHeader, TotalCount)));
    h.KindCount = static_cast<int32_t>(ReadLE32(bytes + offsetof(ItemHeader, KindCount)));
    h.TimeStampLow = ReadLE32(bytes + offsetof(ItemHeader, TimeStampLow));
    h.TimeStampHigh = ReadLE32(bytes + offsetof(ItemHeader, TimeStampHigh));
    return h;
}

void EncodeItemHeader(const ItemHeader& h, uint8_t bytes[sizeof(ItemHeader)])
{
    WriteLE32(bytes + offsetof(ItemHeader, PayloadSize), h.PayloadSize);
    WriteLE32(bytes + offsetof(ItemHeader, ItemKind), h.ItemKind);
    WriteLE32(bytes + offsetof(ItemHeader, MailFolder), h.MailFolder);
    WriteLE32(bytes + offsetof(ItemHeader, TotalCount), static_cast<uint32_t>(h.TotalCount));
    WriteLE32(bytes + offsetof(ItemHeader, KindCount), static_cast<uint32_t>(h.KindCount));
    WriteLE32(bytes + offsetof(ItemHeader, TimeStampLow), h.TimeStampLow);
    WriteLE32(bytes + offsetof(ItemHeader, TimeStampHigh), h.TimeStampHigh);
}
