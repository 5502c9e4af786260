// The import driver: the header pass, the receiver, the body into the entry files, then the entry
// record from the header slots. The byte readers do the reading; this file owns the entry's files.
#include "formats/mailimport/messageimport.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packedtime.h"
#include "propformat.h"
#include "sendrec.h"
#include "sharepaths.h"
#include "core/textroutines.h"
#include "core/entryfiles.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/calendarpart.h"
#include "formats/pim/icalendar.h"
#include "formats/mailimport/dispositions.h"
#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailcharsets.h"
#include "formats/mailimport/mailtext.h"
#include "formats/mailimport/mimebody.h"
#include "formats/mailimport/recipients.h"
#include "formats/mailimport/smtpdate.h"

namespace knapi {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

const uint32_t kPropHeader = 17;
const uint32_t kPropMessage = 18;
const uint32_t kPropAttachmentCount = 23;
const uint32_t kPropReplyTo = 24;
const uint32_t kPropTo = 25;
const uint32_t kPropCc = 26;
const uint32_t kPropSenderName = 28;
const uint32_t kPropReceiverName = 29;
const uint32_t kPropDate = 33;
const uint32_t kPropReferences = 42;
const uint32_t kPropTaskCompleted = 201;
const uint32_t kPropTotalWork = 202;
const uint32_t kPropActualWork = 203;
const uint32_t kPropTaskCompanies = 204;
const uint32_t kPropTaskResources = 205;
const uint32_t kPropSensitivity = 310;
const uint32_t kPropMessageId = 15;
const uint32_t kPropCalendarText = 41;
const uint32_t kPropAttendees = 40;
const uint32_t kPropExceptions = 306;
const uint32_t kPropForeignUid = 307;

// The entry's files are named from the caller's entry path with the extensions below, in one case,
// as the server names them; an entry path named as the server names its entries is therefore opened
// by its exact host name (sharepaths.h). Every file an import makes is new, and under Wine a new name
// is otherwise looked up in the whole archive folder, without regard to case, before it is made:
// that look-up cost more than creating the file.
FILE* OpenEntryFile(const std::string& path, const char* mode)
{
    const bool both = strchr(mode, '+') != nullptr;
    int flags = _O_BINARY | (both ? _O_RDWR : mode[0] == 'r' ? _O_RDONLY : _O_WRONLY);
    if (mode[0] == 'w') flags |= _O_CREAT | _O_TRUNC;
    else if (mode[0] == 'a') flags |= _O_CREAT | _O_APPEND;
    const int fd = sharepaths::OpenNamedDescriptor(path, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, mode);
    if (!f) _close(fd);
    return f;
}

int RemoveEntryFile(const std::string& path) { return sharepaths::RemoveNamedFile(path); }

// The room of the sender's address in the record: an address is kept whole (254 characters at most,
// as it is found); the display names of sender and receiver get 35 characters there.
const size_t kMaxSenderAddress = 254;
const size_t kMaxRecordName = 35;

// The receiver that stands for no recipient at all.
const char* const kUnknownReceiver = "Unknown.Receiver@";

std::string WithExtension(const std::string& base, const char* extension)
{
    std::vector<char> out(base.size() + 16);
    ChangeExtension(out.data(), base.c_str(), extension);
    return out.data();
}

// The local clock and its distance from UTC, taken once per import: every record and file time of
// one entry is the same moment, and the system's clock and zone are asked only once.
struct ImportClock {
    int32_t now;
    int32_t offset;
    ImportClock() : now(GetLocalSeconds()), offset(now - int32_t(time(nullptr))) {}
};

thread_local const ImportClock* g_clock = nullptr;

int32_t LocalNow() { return g_clock ? g_clock->now : GetLocalSeconds(); }
int32_t LocalOffset() { return g_clock ? g_clock->offset : GetLocalSeconds() - int32_t(time(nullptr)); }

// Writes an attachment file and keeps its first and last bytes, which the checks of a written file
// read, so that the file need not be opened again for them.
class FileSink : public ByteSink {
public:
    explicit FileSink(FILE* f) : file_(f) {}
    bool Write(const char* data, size_t length) override
    {
        if (head.size() < kHead) head.append(data, length < kHead - head.size() ? length : kHead - head.size());
        if (length >= kTail) {
            tail.assign(data + length - kTail, kTail);
        } else {
            tail.append(data, length);
            if (tail.size() > kTail) tail.erase(0, tail.size() - kTail);
        }
        written += int64_t(length);
        return fwrite(data, 1, length, file_) == length;
    }
    static const size_t kHead = 8;
    static const size_t kTail = 128;
    std::string head, tail;
    int64_t written = 0;

private:
    FILE* file_;
};

// The property file of a new entry is built in memory and written in one piece at the end: every
// value written to a file would rewrite its directory, and under the system's file layer each of
// those writes costs more than the whole import of a small message.
class MemoryPropertyIo : public PropertyIo {
public:
    bool Read(uint64_t pos, void* buffer, uint32_t n, uint32_t* got) override
    {
        *got = pos >= bytes.size() ? 0 : uint32_t(std::min<uint64_t>(n, bytes.size() - pos));
        if (*got) memcpy(buffer, bytes.data() + pos, *got);
        return true;
    }
    bool Write(uint64_t pos, const void* data, uint32_t n) override
    {
        if (pos + n > bytes.size()) bytes.resize(size_t(pos + n));
        memcpy(&bytes[size_t(pos)], data, n);
        return true;
    }
    bool Truncate(uint64_t length) override
    {
        bytes.resize(size_t(length));
        return true;
    }
    int64_t Size() override { return int64_t(bytes.size()); }
    std::string bytes;
};

// The entry's files on disk.
class FileEntry : public EntryWriter {
public:
    // A property file that already exists (an entry imported again) is read and extended.
    FileEntry(const std::string& base, FILE* text) : base_(base), text_(text)
    {
        const std::string path = WithExtension(base_, ".0tx");
        FilePtr f(OpenEntryFile(path, "rb"));
        if (f) {
            char block[65536];
            for (size_t n; (n = fread(block, 1, sizeof block, f.get())) > 0;) io_.bytes.append(block, n);
        }
        store_.io = &io_;
        properties_ = io_.bytes.empty() ? store_.InitNew() : store_.Load() == PropertyLoad::Binary;
    }

    // Writes the property file; false when it could not be written (the entry then has none).
    bool SaveProperties()
    {
        if (!properties_) return false;
        const std::string path = WithExtension(base_, ".0tx");
        FilePtr f(OpenEntryFile(path, "wb"));
        made_.push_back(path);
        return f && fwrite(io_.bytes.data(), 1, io_.bytes.size(), f.get()) == io_.bytes.size() &&
               fflush(f.get()) == 0;
    }

    bool HasProperties() const override { return properties_; }
    void WriteText(const std::string& bytes) override { fwrite(bytes.data(), 1, bytes.size(), text_); }
    void SetText(uint32_t id, const std::string& value) override { Write(id, PropText, value, false); }
    void AppendText(uint32_t id, const std::string& value) override { Write(id, PropText, value, true); }
    std::string GetText(uint32_t id) override
    {
        if (!properties_) return std::string();
        const int length = store_.Read(id, nullptr, 0, nullptr, 0);
        if (length <= 0) return std::string();
        std::vector<char> buffer(size_t(length) + 1);
        if (store_.Read(id, buffer.data(), int(buffer.size()), nullptr, 0) < 0) return std::string();
        return buffer.data();
    }
    void SetNumber(uint32_t id, int32_t value) override
    {
        if (properties_) store_.Write(id, PropNumber, &value, 4, nullptr, 0);
    }
    // A number the entry already holds; the fallback when it has none.
    int32_t GetNumber(uint32_t id, int32_t fallback)
    {
        int32_t value = 0;
        return properties_ && store_.FindPart(id, 1) >= 0 && store_.Read(id, &value, 4, nullptr, 0) == 4 ? value
                                                                                                        : fallback;
    }
    void Delete(uint32_t id)
    {
        if (properties_) store_.Delete(id);
    }
    void AppendBinary(uint32_t id, const std::string& bytes) override { Write(id, PropBytes, bytes, true); }

    ByteSink* CreateAttachment(int number) override
    {
        // The entry's file set numbers its data files up to its limit; a part beyond it is left out
        // rather than written over the directory or an earlier attachment.
        if (number < 1 || number > kMaxAttachments) return nullptr;
        attachment_.reset(OpenEntryFile(AttachmentPath(number), "w+b"));
        if (!attachment_) return nullptr;
        made_.push_back(AttachmentPath(number));
        sink_ = std::make_unique<FileSink>(attachment_.get());
        sinkNumber_ = number;
        return sink_.get();
    }
    int64_t CloseAttachment(int number, bool keep) override
    {
        int64_t size = -1;
        if (attachment_) {
            const bool written = fflush(attachment_.get()) == 0 && !ferror(attachment_.get());
            size = written && sink_ ? sink_->written : -1;
            attachment_.reset();
        }
        if (!keep || size < 0) {
            RemoveEntryFile(AttachmentPath(number));
            return -1;
        }
        return size;
    }
    std::string ReadAttachment(int number, int64_t offset, size_t count) override
    {
        // The head and the tail of the file written last are at hand.
        if (sink_ && number == sinkNumber_) {
            const int64_t size = sink_->written;
            if (offset == 0 && count <= sink_->head.size()) return sink_->head.substr(0, count);
            if (offset + int64_t(count) == size && count <= sink_->tail.size())
                return sink_->tail.substr(sink_->tail.size() - count);
        }
        FilePtr f(OpenEntryFile(AttachmentPath(number), "rb"));
        if (!f || _fseeki64(f.get(), offset, SEEK_SET) != 0) return std::string();
        std::string bytes(count, '\0');
        bytes.resize(fread(&bytes[0], 1, count, f.get()));
        return bytes;
    }
    void AddAttachmentRecord(const AttachmentInfo& info) override
    {
        AttachmentDirectoryRecord record;
        memset(&record, 0, sizeof record);
        record.flags = info.flags;
        record.fileTime = uint32_t(LocalNow());
        CopyCut(record.shortName, 14, info.shortName.c_str(), info.shortName.size());
        record.size = info.size;
        CopyCut(record.longName, sizeof record.longName, info.longName.c_str(), info.longName.size());
        records_.push_back(record);
    }
    void RemoveAttachment(int number, int count) override
    {
        if (number >= 1 && size_t(number) <= records_.size()) records_.erase(records_.begin() + (number - 1));
        // The bytes kept of the file written last belong to a number that may change now.
        sink_.reset();
        RemoveEntryFile(AttachmentPath(number));
        for (int later = number + 1; later <= count; ++later)
            rename(AttachmentPath(later).c_str(), AttachmentPath(later - 1).c_str());
    }

    // Appends the import's records to the directory file in one write; false when they could not
    // be written.
    bool CloseDirectory()
    {
        if (records_.empty()) return true;
        const std::string path = WithExtension(base_, ".$00");
        FilePtr directory(OpenEntryFile(path, "ab"));
        made_.push_back(path);
        return directory && fwrite(records_.data(), sizeof records_[0], records_.size(), directory.get()) == records_.size() &&
               fflush(directory.get()) == 0;
    }
    // Removes what the import made, after a failure.
    void RemoveMade()
    {
        for (const std::string& path : made_) RemoveEntryFile(path);
    }

private:
    std::string AttachmentPath(int number) const
    {
        char extension[8];
        snprintf(extension, sizeof extension, ".$%02X", unsigned(number));
        return WithExtension(base_, extension);
    }
    void Write(uint32_t id, uint32_t type, const std::string& value, bool append)
    {
        if (!properties_) return;
        const bool exists = store_.FindPart(id, 1) >= 0;
        store_.Write(id, type, value.data(), int(value.size()), nullptr, append && exists ? kWriteAppendPart : 0);
    }

    std::string base_;
    FILE* text_;
    MemoryPropertyIo io_;
    PropertyStore store_;
    bool properties_ = false;
    FilePtr attachment_;
    std::unique_ptr<FileSink> sink_;
    int sinkNumber_ = 0;
    std::vector<AttachmentDirectoryRecord> records_;
    std::vector<std::string> made_;
};

// The server's private lines that stay out of the stored header.
bool IsPrivateHeaderLine(const char* line)
{
    static const char* const kPrivate[] = {"X-KNFROM: ", "X-SMTPTOFIELD: ", "X-POP3MAILBOX: ", "X-POP3ARCHIVE: ",
                                           "X-KNGRABFORWARDTYPE: ", "X-POP3ONLYTOP: ", "X-POP3RCPLIST: ",
                                           "X-DESTARCHIVE: ", "X-KERNO-MESSENGERJOB: "};
    for (const char* p : kPrivate)
        if (StartsWithAscii(line, p)) return true;
    return false;
}

// Property 17 (and 18: the whole message) from the start of the file. The body goes into 18 as it
// stands, or, as SMTP data, up to its "." line and without the dots that the sender doubled.
void WriteHeaderProperties(MailInput& input, const HeaderPass& pass, FileEntry& entry, bool whole, bool raw)
{
    std::string header;
    char line[4096];
    input.Seek(0);
    bool first = true, skipping = false;
    while (input.Tell() < pass.endOfLastLine && input.ReadLine(line, sizeof line)) {
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (first && StartsWithAscii(line, "X-RCPT: ")) skipping = true;
        else if (!continuation) skipping = IsPrivateHeaderLine(line);
        first = false;
        if (!skipping) header += line;
    }
    entry.SetText(kPropHeader, header);
    if (!whole) return;
    std::string message = header + "\r\n";
    if (raw) {
        message.append(input.Data() + pass.bodyStart, input.Size() - pass.bodyStart);
    } else {
        input.Seek(pass.bodyStart);
        // A line longer than the buffer comes in pieces; only a line's first piece is looked at.
        bool lineStart = true;
        while (input.ReadLine(line, sizeof line)) {
            if (lineStart && (strcmp(line, ".\r\n") == 0 || strcmp(line, ".\n") == 0)) break;
            message += lineStart && line[0] == '.' && line[1] == '.' ? line + 1 : line;
            const size_t length = strlen(line);
            lineStart = length > 0 && line[length - 1] == '\n';
        }
    }
    entry.SetText(kPropMessage, message);
}

// The first line of the first field of that name, without its line end (its continuation lines are
// not taken); "-" when the header has none.
std::string FirstHeaderValue(MailInput& input, const char* name)
{
    input.Seek(0);
    std::string value = "-";
    std::string field;
    while (ReadHeaderField(input, field, false)) {
        if (StartsWithAscii(field.c_str(), name)) {
            value.assign(field, strlen(name), strcspn(field.c_str() + strlen(name), "\r\n"));
            break;
        }
    }
    input.Seek(0);
    return value;
}

void SetString(SendRec& record, int number, const std::string& text, size_t maximum)
{
    const std::string cut = text.substr(0, maximum);
    SetSendRecString(&record, cut.c_str(), number);
}

// An address or name of the header, whose bytes may be UTF-8 or windows-1252, as OEM text.
std::string HeaderOem(const std::string& raw) { return Utf8ToOemText(RawHeaderToUtf8(raw)); }


uint32_t HexSlot(const HeaderSlots& slots, HeaderSlot slot)
{
    return uint32_t(strtoul(slots.Get(slot), nullptr, 16));
}

int32_t HeaderSlotTime(const HeaderSlots& slots, HeaderSlot slot)
{
    if (!slots.Has(slot)) return -1;
    const int32_t t = ParseSmtpDate(slots.Get(slot));
    if (t == -1) return -1;
    return t + LocalOffset();
}

struct FilingState {
    std::string receiver;
    bool update = false;    // an entry that exists: its attachments are its own
    bool cc = false;
    int attachments = 0;
    bool oemMode = false;
    uint32_t inlineBits = 0;
    Disposition disposition;
    bool calendar = false;
    std::string calendarMethod;
    CalendarFields calendarFields;
};

void BuildRecord(SendRec& record, const HeaderSlots& slots, const FilingState& state, const std::string& base,
                 FileEntry& entry, MailInput& input)
{
    memset(&record, 0, sizeof record);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    const bool reply = state.calendar && EqualsAscii(state.calendarMethod.c_str(), "reply");
    if (state.calendar) {
        const CalendarFields& c = state.calendarFields;
        memcpy(&record.ReminderBits, c.recurrence, 4);
        record.SendTime = c.sendTime;
        record.StopTime = c.stopTime;
        record.Options = c.options;
        record.FlagsEx = c.flagsEx;
        record.Flags = c.flags;
        record.TrackingRecNo = c.trackingRecNo;
        record.TrackingJobID = c.trackingJobId;
        record.ScheduleReminderOffset = c.scheduleReminderOffset;
        record.ProgramID = c.field84;
        record.ArchiveProtocolPrinter = c.recurrenceEnd;
        SetString(record, kSRSubject, c.subject, 95);
        SetString(record, kSRLocation, c.location, 50);
        if (reply) bytes[47] = uint8_t((bytes[47] & ~0x3C) | ((c.response & 0x0F) << 2));
        else if (EqualsAscii(state.calendarMethod.c_str(), "cancel")) bytes[47] = uint8_t((bytes[47] & ~0x28) | 0x14);
    }
    const int32_t date = ParseSmtpDate(slots.Get(kSlotDate));
    if (date > 0) {
        const int32_t local = date + LocalOffset();
        entry.SetNumber(kPropDate, local);
        record.StatusTime = uint32_t(local);
    } else {
        record.StatusTime = uint32_t(LocalNow());
    }
    record.TaskBytes[8] = uint8_t(slots.spamScore);
    const bool task = slots.Has(kSlotTask);
    if (task) {
        const uint32_t taskBits = HexSlot(slots, kSlotTask);
        memcpy(&record.TaskBytes[0], &taskBits, 4);
        const int32_t start = HeaderSlotTime(slots, kSlotStartTask);
        if (start != -1) record.ArchiveProtocolPrinter = uint32_t(start);
        const int32_t stop = HeaderSlotTime(slots, kSlotStopTask);
        if (stop != -1) record.StopTime = uint32_t(stop);
        const int32_t completed = HeaderSlotTime(slots, kSlotTaskCompleted);
        if (completed != -1) entry.SetNumber(kPropTaskCompleted, completed);
        if (HeaderSlotNumber(slots, kSlotTotalWork)) entry.SetNumber(kPropTotalWork, HeaderSlotNumber(slots, kSlotTotalWork));
        if (HeaderSlotNumber(slots, kSlotActualWork)) entry.SetNumber(kPropActualWork, HeaderSlotNumber(slots, kSlotActualWork));
        if (slots.Has(kSlotTaskCompanies)) entry.SetText(kPropTaskCompanies, slots.Get(kSlotTaskCompanies));
        if (slots.Has(kSlotTaskResources)) entry.SetText(kPropTaskResources, slots.Get(kSlotTaskResources));
        const uint32_t statusTime = HexSlot(slots, kSlotTaskStatusTime);
        memcpy(&record.TaskBytes[4], &statusTime, 4);
        unsigned recNo = 0, jobId = 0;
        if (sscanf(slots.Get(kSlotTaskIds), "%08X%08X", &recNo, &jobId) == 2) {
            record.TrackingRecNo = recNo;
            record.TrackingJobID = jobId;
        }
        record.Options = uint16_t((record.Options & ~0x7000) | (5 << 12));
        record.ExtDocType = uint8_t((record.ExtDocType & 0x0F) | 0x40);
    }
    if (slots.Has(kSlotExpireTime)) {
        const char* p = slots.Get(kSlotExpireTime);
        while (*p == ' ') ++p;
        record.ExpireTime = uint32_t(strtoul(p, nullptr, 10) + uint32_t(LocalOffset()));
    }
    if (state.attachments > 0) record.Options |= 0x100;
    record.PageCount = 1;
    if (!task) {
        record.Options = uint16_t((record.Options & ~0x7000) | (2 << 12));
        if (state.calendar) {
            record.Flags |= 0x10000000;
            bytes[47] |= reply ? 2 : 1;
        }
    }
    const uint32_t eight = 8;
    memcpy(record.Unnamed411, &eight, 4);

    // The sender, from the whole field: the slot keeps only its first 255 characters. The address
    // is kept whole; only the display name is cut to the record's room, and the entry keeps it whole
    // as the sender's name.
    const std::string fromField = FirstHeaderField(input, kHeaderKeywords[kSlotFrom]);
    std::string from = ExtractAddress(fromField.c_str(), false);
    if (from.empty()) {
        std::string raw = fromField;
        raw.erase(0, raw.find_first_not_of(" \t"));
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
        if (raw.find("=?") != std::string::npos) raw = DecodeEncodedWordsText(raw, true);
        from = ExtractAddress(raw.c_str(), true);
        if (from.empty()) from = raw;
    }
    SetString(record, kSRFrom, HeaderOem(from), kMaxSenderAddress);
    if (entry.HasProperties()) {
        const std::vector<HeaderAddress> senders = ParseAddressList(fromField);
        // A sender of encoded words alone, without an address, is a name.
        std::string name = DecodeHeaderToUtf8(senders.empty() || senders.front().name.empty()
                                                  ? DisplayNameOf(fromField, false)
                                                  : senders.front().name,
                                              true);
        for (char& c : name)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (!name.empty()) {
            SetString(record, 55, Utf8ToOemText(name, kMaxRecordName), kMaxRecordName);
            entry.SetText(kPropSenderName, Utf8ToOemText(name));
        }
        // The receiver's display name from the To or Cc values.
        const std::vector<std::string> values = AddressHeaderValues(input, state.cc);
        for (const std::string& value : values) {
            if (!FindAscii(value.c_str(), state.receiver.c_str())) continue;
            const std::string receiverName = DisplayNameOf(value, false);
            if (!receiverName.empty()) {
                entry.SetText(kPropReceiverName, receiverName);
                SetString(record, 56, receiverName, kMaxRecordName);
            }
            break;
        }
    }
    const char* sensitivity = slots.Get(kSlotSensitivity);
    int sensitivityValue = 0;
    if (FindAscii(sensitivity, "personal")) sensitivityValue = 1;
    else if (FindAscii(sensitivity, "private")) sensitivityValue = 2;
    else if (FindAscii(sensitivity, "Company-Confidential")) sensitivityValue = 3;
    else if (atoi(sensitivity) >= 1 && atoi(sensitivity) <= 3) sensitivityValue = atoi(sensitivity);
    if (sensitivityValue) entry.SetNumber(kPropSensitivity, sensitivityValue);
    if (state.inlineBits) entry.SetNumber(kPropInlineBits, int32_t(state.inlineBits));

    std::string receiver;
    if (state.receiver != kUnknownReceiver) receiver = ExtractAddress(state.receiver.c_str(), true);
    if (slots.Has(kSlotMessengerJob)) receiver = slots.Get(kSlotMessengerJob);
    receiver = HeaderOem(receiver);
    SetString(record, kSRRoutingID, receiver, 60);
    SetString(record, kSRTo, receiver, 90);

    if (slots.partFlags & kPartReceivedOverTls) record.FlagsEx |= 0x8000000;
    if (slots.Has(kSlotKernoFlags)) {
        record.Flags &= ~0x2000000u;
        record.Flags |= uint32_t(strtoul(slots.Get(kSlotKernoFlags), nullptr, 10)) & 0x4320060u;
    }
    std::string messageId = slots.Get(kSlotMessageId);
    messageId.erase(0, messageId.find_first_not_of(" <"));
    messageId = messageId.substr(0, messageId.find_first_of(" >"));
    if (!messageId.empty()) entry.SetText(kPropMessageId, messageId);
    if (!state.update) entry.SetNumber(kPropAttachmentCount, state.attachments);
    if (slots.Has(kSlotReplyTo)) entry.SetText(kPropReplyTo, DecodeEncodedWordsText(slots.Get(kSlotReplyTo), true));

    SetString(record, kSRSubject, EntrySubject(slots, state.disposition), 255);
    if (slots.Has(kSlotKernoSym)) record.SymNumber = uint8_t(HeaderSlotNumber(slots, kSlotKernoSym));
    record.Options = uint16_t(record.Options | (MessagePriority(slots) << 2));
    if (!state.oemMode) record.FlagsEx |= 0x1000;
    std::vector<char> fileName(base.size() + 1);
    ChangeExtension(fileName.data(), base.c_str(), "");
    RepackSendRecStrings(&record, fileName.data());
    if (state.cc) record.Flags |= 0x200000;
    if (slots.partFlags & kPartEnveloped) record.FlagsEx |= 0x400;
    if (slots.partFlags & kPartSignedMultipart) record.FlagsEx |= 0x200;
    record.Flags |= JobStatusFlags(slots);
    if (JobStatusCode(slots) >= 0) record.ErrorNo = uint8_t(JobStatusCode(slots));
    record.Status = 9;
}

} // namespace

namespace {

struct ImportSettings {
    uint32_t options = 0;
    std::string defaultDomain;
};

std::mutex g_settingsLock;
ImportSettings g_settings;

ImportSettings CurrentSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

} // namespace

void SetImportOptions(uint32_t options, const char* defaultDomain)
{
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings.options = options;
    g_settings.defaultDomain = defaultDomain ? defaultDomain : "";
}

bool ImportInternetMessage(const char* inputPath, const char* basePathIn, uint32_t flags, SendRec* callerRecord)
{
    if (!inputPath || !basePathIn || !*basePathIn) return false;
    MailInput input;
    if (!input.Load(inputPath)) return false;
    const ImportClock clock;
    struct ClockScope {
        explicit ClockScope(const ImportClock* c) { g_clock = c; }
        ~ClockScope() { g_clock = nullptr; }
    } clockScope(&clock);
    const ImportSettings settings = CurrentSettings();
    const bool update = (flags & kImportUpdateEntry) != 0;

    std::vector<std::string> recipients;
    ScanRecipientHeaders(input, recipients);
    HeaderSlots slots;
    slots.Clear();
    // Only the message's own Content-Type tells S/MIME; the parts inside are read as they come.
    uint32_t smime = 0;
    const HeaderPass pass = ReadMessageHeader(input, slots, [&smime](const char* line) {
        if (!StartsWithAscii(line, "Content-Type:")) return;
        const char* value = line + strlen("Content-Type:");
        smime = SmimePartFlags(value + strspn(value, " "));
    });
    slots.partFlags |= smime;
    FilingState state;
    state.update = update;
    state.oemMode = IsJobStatusMail(slots) || (settings.options & kImportOptionOemText) != 0;
    state.disposition = CheckDeliveryReceipt(input, slots);
    std::vector<std::string> local;
    {
        const std::string list = slots.Get(kSlotPop3RcptList);
        for (size_t at = 0; at < list.size();) {
            const size_t n = list.find_first_of(", ", at);
            const std::string piece = list.substr(at, n == std::string::npos ? std::string::npos : n - at);
            if (!piece.empty()) local.push_back(piece);
            if (n == std::string::npos) break;
            at = n + 1;
        }
    }
    std::string receiver;
    if (!recipients.empty()) receiver = recipients[0];
    else if (!FirstRecipientName(input, receiver)) receiver = kUnknownReceiver;
    // A receiver that the local list does not take is filed all the same on the second pass; one
    // entry per message either way.
    MatchLocalRecipient(receiver, local);
    // A message for nobody goes to the default domain's unknown user, when the site named one.
    if ((receiver.empty() || receiver == kUnknownReceiver) && !settings.defaultDomain.empty())
        receiver = "unknown@" + settings.defaultDomain;

    std::string base = basePathIn;
    if (!*FindExtension(base.c_str())) base += ".001";

    FilePtr text;
    if (!update) {
        text.reset(OpenEntryFile(base, "wb"));
        if (!text) return false;
    }
    FileEntry entry(base, text.get());
    // An enveloped or signed message keeps its Internet text for the S/MIME reader.
    const bool smimeText = (slots.partFlags & (kPartEnveloped | kPartSignedMultipart)) != 0;
    const bool whole = (settings.options & kImportOptionWholeMessage) != 0 || (!update && smimeText);
    WriteHeaderProperties(input, pass, entry, whole, (flags & kImportNoDotEnd) != 0 || !smimeText);

    if (update) {
        // The entry's own attachments stand: the record tells of them as the entry counts them.
        state.attachments = entry.GetNumber(kPropAttachmentCount, 0);
        // Its To and Cc values are replaced, not repeated.
        entry.Delete(kPropTo);
        entry.Delete(kPropCc);
        if ((flags & kImportReferences) && entry.HasProperties()) {
            recipients.clear();
            ReadNewsgroups(input, recipients);
            receiver = recipients.empty() ? std::string() : recipients[0];
        }
    } else if (!(slots.partFlags & kPartEnveloped) && (slots.partFlags & kPartOpaqueSigned) != kPartOpaqueSigned) {
        BodyOptions options;
        options.noDotEnd = (flags & kImportNoDotEnd) != 0;
        options.oemMode = state.oemMode;
        const BodyResult body = ReadMessageBody(input, slots, pass, options, entry);
        state.attachments = body.attachments;
        state.inlineBits = body.inlineBits;
        if (body.dispositionReport && state.disposition.messageId.empty())
            ReadDispositionNotification(input, pass.bodyStart, state.disposition);
        // The iCalendar text of an invitation or its answer stays with the entry, and gives it its
        // appointment fields.
        if (body.calendar && ReadCalendar(body.calendarText, SystemCalendarClock(), state.calendarFields)) {
            state.calendar = true;
            state.calendarMethod = body.calendarMethod;
            entry.SetText(kPropCalendarText, body.calendarText);
            for (const std::string& line : state.calendarFields.attendees) entry.AppendText(kPropAttendees, line);
            for (uint32_t day : state.calendarFields.exceptions)
                entry.AppendBinary(kPropExceptions, std::string(reinterpret_cast<const char*>(&day), 4));
            if (!state.calendarFields.foreignUid.empty()) entry.SetText(kPropForeignUid, state.calendarFields.foreignUid);
        }
    }
    state.receiver = receiver;
    for (bool cc : {false, true}) {
        std::vector<std::string> addresses;
        const std::vector<std::string> values = AddressHeaderValues(input, cc, &addresses);
        for (const std::string& value : values) entry.AppendText(cc ? kPropCc : kPropTo, value);
        if (text && (settings.options & kImportOptionAddressesInText) && !values.empty()) {
            std::string lines = cc ? "Cc: " : "\r\nTo: ";
            for (size_t i = 0; i < addresses.size(); ++i) lines += (i ? "    " : "") + addresses[i] + "\r\n";
            entry.WriteText(lines);
        }
    }
    if (flags & kImportReferences) entry.SetText(kPropReferences, FirstHeaderValue(input, "References: "));
    const bool textOk = !text || (fflush(text.get()) == 0 && !ferror(text.get()));
    entry.CloseDirectory();
    text.reset();

    state.cc = !update && (slots.Has(kSlotKernoCc) || IsInCcHeader(input, ExtractAddress(receiver.c_str(), true)));
    SendRec record;
    BuildRecord(record, slots, state, base, entry, input);
    entry.SaveProperties();

    bool filed = textOk;
    if (filed && !(flags & kImportNoRecordFile)) {
        FilePtr records(OpenEntryFile(WithExtension(base, ".dat"), "ab"));
        filed = records && fwrite(&record, sizeof record, 1, records.get()) == 1 && fflush(records.get()) == 0;
    }
    if (filed && (flags & kImportCopyRecord) && callerRecord) memcpy(callerRecord, &record, sizeof record);
    if (!filed && !update) {
        entry.RemoveMade();
        RemoveEntryFile(base);
        RemoveEntryFile(WithExtension(base, ".0tx"));
    }

    return filed;
}

} // namespace knapi
