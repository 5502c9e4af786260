// The calendar item: its record values, saving into the calendar archive, the invitation, answer and
// job-save jobs of the meeting workflow, and the bookkeeping calls of the server's calendar.
#include "items/calendaritem.h"
#include "core/errortexts.h"
#include "core/account.h"
#include "core/archive.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "owners.h"
#include "formats/pim/icalendar.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "core/entryfiles.h"
#include "items/formattedtext.h"
#include "items/itemtext.h"
#include "items/jobtext.h"
#include "items/mailbody.h"
#include "items/textstreams.h"
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

// Names the source that RaiseAutomationError reports when SetDate rejects a date.
const wchar_t kSource[] = L"NorixSOBJAPI.CalendarItem";
const int kArchivePersonalCalendar = 107;
// Byte limits that CutText applies to the subject, location and From strings before they go into
// the record's typed strings.
const int kSubjectMax = 95;
const int kLocationMax = 50;
const int kFromMax = 99;
const int kDataFormatCalendar = 9;
const int kCalendarRequest = 410;
const uint32_t kTypeAnswerBlock = 4097;
const uint32_t kFlagsReplicated = 0x2000000;

// The word at kCalWordOffset packs four values: bit 31 switches the reminder on, bits 0-19 hold
// its minutes, bits 20-23 hold the show-as value and bit 29 marks the item private. The other bits
// are kept by every setter here.
const uint32_t kReminderOn = 0x80000000u;
const uint32_t kReminderMinutesMask = 0xFFFFFu;
const uint32_t kShowAsMask = 0x00F00000u;
const int kShowAsShift = 20;
const uint32_t kPrivateBit = 0x20000000u;

// Answer and invitation bits of an attendee's flags. SendInvitations clears the three answer bits
// and sets kAttendeeInvited. Answer and ExecCommand 6 set one answer bit.
const uint32_t kAttendeeAccepted = 0x1000;
const uint32_t kAttendeeDeclined = 0x2000;
const uint32_t kAttendeeTentative = 0x4000;
const uint32_t kAttendeeInvited = 0x8000;
const uint32_t kAttendeeAnswers = kAttendeeAccepted | kAttendeeDeclined | kAttendeeTentative;

// Notification byte (offset 47): bit 0 a notice of the organiser, bit 1 an answer, bits 2-5 the state.
const uint8_t kNotifyNotice = 0x01;
const uint8_t kNotifyAnswer = 0x02;
const uint8_t kNotifyStateMask = 0x3C;
// Whole notification bytes built from the layout above. 0x01 has the notice bit and state 0, so it
// reads as an invitation. 0x11 has state (0x10 >> 2) = 4, an update. 0x15 has state (0x14 >> 2) =
// 5, a cancellation. get_NotificationType decodes them the same way.
const uint8_t kNotifyInvitation = 0x01;
const uint8_t kNotifyUpdate = 0x11;
const uint8_t kNotifyCancellation = 0x15;

// Cuts by bytes, not characters. With a limit of 50, a 60-byte OEM location keeps its first 50
// bytes.
std::string CutText(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

// Compares case-insensitively in the OEM code page. A null or empty wide text, or an empty OEM
// text, never matches, so a missing address matches no attendee.
bool SameText(const wchar_t* a, const std::string& oem)
{
    return a && *a && !oem.empty() && _stricmp(OemOf(a).c_str(), oem.c_str()) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// State

CCalendarItem::CCalendarItem(IDispatch* parent, CAccount* account) : TMailItem(parent, account)
{
    // A new item starts with a blank record, so the record setters have something to write into
    // before any entry is attached.
    SetEmptyRecord();
}

CCalendarItem::~CCalendarItem()
{
    // Drops the internal reference that AttendeeList took when it created the list.
    if (m_attendees) m_attendees->InternalRelease();
}

void CCalendarItem::SetStatusTimeFromDate(double date)
{
    // Leaves StatusTime unchanged when there is no record or the date cannot be converted to Unix
    // seconds.
    if (!m_record) return;
    int32_t seconds = 0;
    if (OleDateToUnixTime(date, &seconds)) m_record->StatusTime = static_cast<uint32_t>(seconds);
}

CAttendees* CCalendarItem::AttendeeList()
{
    // The list is built once and cached. Callers share it, and the item holds one internal
    // reference until it is destroyed.
    if (m_attendees) return m_attendees;
    m_attendees = new (std::nothrow) CAttendees(static_cast<CalendarItem*>(this), m_account);
    // A failed allocation returns NULL and leaves m_attendees empty, so a later call tries again.
    if (!m_attendees) return nullptr;
    m_attendees->InternalAddRef();
    // The attendee property file is read only for a stored entry whose record flags say it has
    // attendees. A new item starts with an empty list.
    if (IsEntry() && m_record && (m_record->FlagsEx & kFlagsExAttendees)) {
        char base[MAX_PATH];
        GetPropertyFileName(base);
        if (base[0]) ReadAddressListProperty(base, m_attendees, kPropAttendees);
    }
    return m_attendees;
}

HRESULT CCalendarItem::CalendarRequest(int mode, int value, const void* input, int inputSize, void* output,
                                       int outputSize)
{
    // Returns S_OK whenever the account has a handle. The outcome of the server request itself is
    // not passed back, only whatever it wrote into output.
    if (!m_account || !m_account->Handle()) return E_FAIL;
    QBDirectoryEx(m_account->Handle(), kCalendarRequest, input, inputSize, output, outputSize,
                  static_cast<uint32_t>(value), static_cast<uint32_t>(mode));
    return S_OK;
}

CAttendee* CCalendarItem::RecipientAttendee()
{
    // Returns the first attendee whose address matches the entry's recipient, or NULL when there
    // is no record, no list or no recipient.
    if (!m_record) return nullptr;
    std::string recipient = GetEntryRecipient(m_record);
    CAttendees* list = AttendeeList();
    if (!list || recipient.empty()) return nullptr;
    for (int i = 0; i < list->ItemCount(); ++i) {
        CAttendee* a = static_cast<CAttendee*>(list->ItemAt(i));
        if (a && SameText(a->EMailText(), recipient)) return a;
    }
    return nullptr;
}

void CCalendarItem::WriteAttendeesToEntry(unsigned options)
{
    char base[MAX_PATH];
    GetPropertyFileName(base);
    // Writes nothing until the attendee list has been created, so an item whose list was never
    // touched keeps its property file as it is.
    if (base[0] && m_attendees) WriteAddressListFile(base, m_attendees, kPropAttendees, options);
}

bool CCalendarItem::WriteCalendarProperties(PropertyHandle* properties)
{
    if (!properties) return false;
    // An all-zero answer block counts as no answer and is not written.
    static const uint8_t kNoAnswer[8] = {};
    if (memcmp(m_answerBlock, kNoAnswer, sizeof kNoAnswer) != 0)
        KNWriteProperty(properties, kPropAnswerBlock, kTypeAnswerBlock, m_answerBlock, sizeof m_answerBlock, nullptr, 0);
    if (m_attendees) {
        // Keeps the record's attendee flag in step with what was written. With zero addresses
        // written the flag is cleared, so AttendeeList will not try to read the property later.
        int count = WriteAddressListProperty(properties, m_attendees, kPropAttendees, 0);
        if (m_record) {
            if (count > 0)
                m_record->FlagsEx |= kFlagsExAttendees;
            else
                m_record->FlagsEx &= ~kFlagsExAttendees;
        }
    }
    // Picks the iCalendar method. An answered item writes a reply. An item whose organiser bit is
    // set, or that is being saved as an invitation, writes a request. Any other item writes method
    // 0.
    int method = 0;
    if (m_mode & kModeAnswered)
        method = kICalMethodReply;
    else if ((RecordByte(kCalOrganiserOffset) & 1) || (m_mode & kModeInvite))
        method = kICalMethodRequest;
    FILE* stream = OpenPropertyStream(properties, 1, kPropCalendarText);
    if (stream) ICalendarWriter(this, stream, method, 0);
    // Reports success even when the calendar text stream could not be opened.
    return true;
}

bool CCalendarItem::BuildEntryRecord(SendRec* record)
{
    // Calendar items build their entry record exactly as the mail item base does.
    return CMailItemBase::BuildEntryRecord(record);
}

// ---------------------------------------------------------------------------------------------------
// Saving

HRESULT CCalendarItem::get_Type(KnItemTypes* out)
{
    // The output pointer is checked before any write.
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnCalendarItem;
    return S_OK;
}

HRESULT CCalendarItem::DoSave(VARIANT target, VARIANT)
{
    // Needs both an account and a record. The organiser bit is set on this item's record before
    // the entry is created, so the hook's WriteCalendarProperties already picks the request
    // method.
    if (!m_account || !m_record) return E_FAIL;
    const bool invite = (m_mode & kModeInvite) != 0;
    if (invite) SetRecordByte(kCalOrganiserOffset, static_cast<uint8_t>(RecordByte(kCalOrganiserOffset) | 1));
    int created = 0;
    ComRef<IMessageItem2> entry;
    // The hook lets the archive's entry creation write the calendar properties: answer block,
    // attendees and iCalendar text.
    MailItemHook hook = [this](PropertyHandle* properties) { return WriteCalendarProperties(properties); };
    HRESULT hr = CreateEntryInArchive(target, KnCalendarItem, kArchivePersonalCalendar, &created, entry.Out(), hook);
    if (FAILED(hr)) return hr;
    // created stays 0 when no new entry was made; only then is this branch taken. An organiser
    // item that is neither an invitation nor marked no-answer sends updates to its attendees. An
    // invitation first gets tracking numbers from the server, then sends.
    if (!created) {
        if ((RecordByte(kCalOrganiserOffset) & 1) && !(m_mode & (kModeInvite | kModeNoAnswer)))
            SendInvitations(m_record, false, 0);
        if (!invite) return hr;
        // Tracking numbers are requested only once: when both words are still 0. The server fills
        // a SendRec-shaped answer, and only its two tracking words are taken from it.
        if (RecordWord(kCalTrackRecOffset) == 0 && RecordWord(kCalTrackJobOffset) == 0) {
            char directory[MAX_PATH] = {};
            GetDirectoryPart(directory, GetSendRecString(m_record, kSRFileName));
            SendRec answer;
            memset(&answer, 0, sizeof answer);
            CalendarRequest(7, m_entryNumber, directory, static_cast<int>(strlen(directory) + 1), &answer,
                            sizeof answer);
            uint32_t rec = 0, job = 0;
            memcpy(&rec, reinterpret_cast<uint8_t*>(&answer) + kCalTrackRecOffset, 4);
            memcpy(&job, reinterpret_cast<uint8_t*>(&answer) + kCalTrackJobOffset, 4);
            SetRecordWord(kCalTrackRecOffset, rec);
            SetRecordWord(kCalTrackJobOffset, job);
        }
        SendInvitations(m_record, false, 0);
        return hr;
    }

    // From here on, a new entry was made. Its record gets this item's calendar fields copied in,
    // because the fresh record holds none of them.
    CFieldSource* source = nullptr;
    SendRec* record = NewEntryRecord(entry.Get(), &source);
    if (!record) return E_FAIL;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(record);
    const uint8_t* mine = reinterpret_cast<const uint8_t*>(m_record);
    // An invitation also marks the new entry's own record as organiser.
    if (invite) {
        bytes[kCalOrganiserOffset] |= 1;
        // The meeting's own entry is replicated to the attendees' side.
        record->Flags |= kFlagsReplicated;
    }
    std::string subject = CutText(OemOf(m_subject.Get()), kSubjectMax);
    if (!subject.empty()) SetTypedString(record->Strings, kSendRecStringsSize, subject.c_str(), kSubjectMax, kSRSubject);
    std::string location = CutText(GetSendRecString(m_record, kSRLocation), kLocationMax);
    if (!location.empty())
        SetTypedString(record->Strings, kSendRecStringsSize, location.c_str(), kLocationMax, kSRLocation);
    memcpy(bytes + kCalStartOffset, mine + kCalStartOffset, 4);
    memcpy(bytes + kCalStopOffset, mine + kCalStopOffset, 4);
    bytes[kCalSymbolOffset] = mine[kCalSymbolOffset];
    record->Flags |= m_record->Flags & (kFlagsAllDay | kFlagsAllDayNoWorkDay);
    memcpy(bytes + kCalWordOffset, mine + kCalWordOffset, 4);
    bytes[kCalLabelOffset] = mine[kCalLabelOffset];
    std::string from = CutText(UserMailAddress(m_account), kFromMax);
    if (!from.empty()) SetTypedString(record->Strings, kSendRecStringsSize, from.c_str(), kFromMax, kSRFrom);
    // The recurrence words are copied only for recurring items. Other items keep the zeros of the
    // new record.
    if (IsRecurringItem()) {
        memcpy(bytes + kCalRecurrenceOffset, mine + kCalRecurrenceOffset, 4);
        memcpy(bytes + kCalRecurrenceEndOffset, mine + kCalRecurrenceEndOffset, 4);
    }
    if (m_attendees && m_attendees->ItemCount() > 0) record->FlagsEx |= kFlagsExAttendees;
    // The calendar text describes this item; it takes the new entry's number first.
    MailItemHook writeCalendar = [this, record](PropertyHandle* properties) {
        const int keptNumber = m_entryNumber;
        m_entryNumber = static_cast<int>(record->QID);
        const bool written = WriteCalendarProperties(properties);
        m_entryNumber = keptNumber;
        if (m_attendees && m_attendees->ItemCount() > 0) record->FlagsEx |= kFlagsExAttendees;
        return written;
    };
    bool ok = true;
    hr = FillNewEntry(entry.Get(), source, record, writeCalendar, &ok);
    if (FAILED(hr)) return hr;

    ComVariant none;
    hr = entry->Save(none.v, none.v);
    // An item that was not yet an entry takes over the new record and entry number. The body is
    // marked loaded so it is not read back from the new files.
    if (!IsEntry()) {
        // The item now stands for the new entry; its objects stay as they are.
        SetEntryRecord(*record, source->EntryNumber());
        SetBodyLoaded();
    }
    if (SUCCEEDED(hr) && invite) SendInvitations(m_record, false, 0);
    // A save that succeeded while FillNewEntry reported a partial failure through ok is still
    // reported as E_FAIL.
    if (SUCCEEDED(hr) && !ok) hr = E_FAIL;
    return hr;
}

HRESULT CCalendarItem::Invite(VARIANT target)
{
    // The invite mode lasts only for this one Save and is cleared whatever Save returns. The save
    // type VT_I4 1 is passed on to Save as its second argument.
    m_mode |= kModeInvite;
    VARIANT type;
    VariantInit(&type);
    V_VT(&type) = VT_I4;
    V_I4(&type) = 1;
    HRESULT hr = Save(target, type);
    m_mode &= static_cast<uint8_t>(~kModeInvite);
    return hr;
}

// ---------------------------------------------------------------------------------------------------
// Jobs of the meeting workflow

HRESULT CCalendarItem::SendInvitations(SendRec* record, bool cancel, int option)
{
    if (!m_account || !record) return E_FAIL;
    CAttendees* list = AttendeeList();
    // An extra internal reference keeps the list alive for the loop; it is dropped at the end.
    if (!list) return E_OUTOFMEMORY;
    list->InternalAddRef();
    std::string user, userName;
    UserTexts(m_account, &user, &userName);

    uint32_t trackRec = 0, trackJob = 0;
    memcpy(&trackRec, reinterpret_cast<uint8_t*>(record) + kCalTrackRecOffset, 4);
    memcpy(&trackJob, reinterpret_cast<uint8_t*>(record) + kCalTrackJobOffset, 4);
    // The meeting identity is the two tracking words in hex. For trackRec 0x12 and trackJob 0x3 it
    // is "00000012 00000003". The iCalendar writer takes it from m_uid.
    char identity[32];
    snprintf(identity, sizeof identity, "%08X %08X", trackRec, trackJob);
    m_uid = identity;

    const char* fileName = GetSendRecString(record, kSRFileName);
    char entryBase[MAX_PATH] = {};
    m_account->LocalizePath(fileName, entryBase);
    // Option 0 writes the list with kAddressListInvite; any other option writes it without.
    if (list->ItemCount() > 0 && entryBase[0])
        WriteAddressListFile(entryBase, list, kPropAttendees, option == 0 ? kAddressListInvite : 0);

    std::string subject = GetSendRecString(record, kSRSubject);
    std::string location = GetSendRecString(record, kSRLocation);
    // Priority is bits 2-3 of Options: Options 0x0C gives 3, and 0x04 gives 1.
    const int priority = (record->Options >> 2) & 3;
    uint32_t recurrence = 0, recurrenceEnd = 0;
    memcpy(&recurrence, reinterpret_cast<uint8_t*>(record) + kCalRecurrenceOffset, 4);
    memcpy(&recurrenceEnd, reinterpret_cast<uint8_t*>(record) + kCalRecurrenceEndOffset, 4);
    const std::string attachmentDirectory = std::string(entryBase) + ".$00";
    // The job points at the attachments only when the entry's ".$00" directory exists on disk.
    const bool hasAttachments = entryBase[0] && GetFileAttributesA(attachmentDirectory.c_str()) != INVALID_FILE_ATTRIBUTES;

    for (int i = 0; i < list->ItemCount(); ++i) {
        CAttendee* attendee = static_cast<CAttendee*>(list->ItemAt(i));
        if (!attendee) continue;
        std::string address = OemOf(attendee->EMailText());
        // The account's own address is skipped, as is an attendee without an address, so the
        // organiser never invites itself.
        if (address.empty() || _stricmp(address.c_str(), user.c_str()) == 0) continue;
        uint32_t flags = attendee->FlagsValue();
        // With a nonzero option, attendees who declined get no job at all.
        if ((flags & kAttendeeDeclined) && option != 0) continue;

        // Choose the notification. A cancellation wins. An attendee who was invited before gets an
        // update, and anyone else gets an invitation. For a declined attendee the state bits are
        // cleared, so an update (0x11) becomes a plain notice (0x01).
        uint8_t notify = kNotifyInvitation;
        if (cancel)
            notify = kNotifyCancellation;
        else if (flags & kAttendeeInvited)
            notify = kNotifyUpdate;
        if ((flags & kAttendeeDeclined) && !cancel) notify = static_cast<uint8_t>(notify & ~kNotifyStateMask);
        // Marks the attendee invited and forgets any earlier answer, so the next call sends an
        // update.
        attendee->SetFlags((flags & ~kAttendeeAnswers) | kAttendeeInvited);

        char serverPath[MAX_PATH] = {};
        // One job file per attendee, each holding its own copy of the entry's files.
        FILE* job = CreateJobFile(m_account, "JOB", serverPath);
        if (!job) continue;
        char localPath[MAX_PATH] = {};
        m_account->LocalizePath(serverPath, localPath);
        if (entryBase[0]) CopyEntryFiles(entryBase, localPath);

        std::string serverBase = serverPath;
        // The comment file and the property file use the job path without its extension. For
        // "a\b.JOB" the base is "a\b".
        if (size_t dot = serverBase.rfind('.'); dot != std::string::npos) serverBase.resize(dot);
        fprintf(job, "@@dataformat eMail, 9\r\n@@Subject %s\r\n@@setsrstr 33, %s\r\n@@setsrstr %d, %s\r\n@@to %s\r\n"
                     "@@priority %d\r\n",
                subject.c_str(), location.c_str(), 55, userName.c_str(), address.c_str(), priority);
        // Rows of {record offset, byte count, value}. Each is written as one SETSRDATA line, so
        // the receiving entry gets the notification, the times and the tracking words.
        const int data[5][3] = {{kCalNotifyOffset, 2, notify},
                                {kCalInviteStartOffset, 4, static_cast<int>(RecordWordOf(record, kCalStartOffset))},
                                {kCalStopOffset, 4, static_cast<int>(RecordWordOf(record, kCalStopOffset))},
                                {kCalTrackRecOffset, 4, static_cast<int>(trackRec)},
                                {kCalTrackJobOffset, 4, static_cast<int>(trackJob)}};
        for (const auto& d : data) fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", d[0], d[1], d[2]);
        fprintf(job, "@@SETSRFLAGS %d, %d, -1, %d\r\n", 4, 4, static_cast<int>(kFlagsAppointment));
        fprintf(job, "@@SETSRFLAGS %d, %d, -1, %d\r\n", 8, 4, static_cast<int>(kFlagsExAttendees));
        fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", kCalRecurrenceOffset, 4, static_cast<int>(recurrence));
        fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", kCalRecurrenceEndOffset, 4, static_cast<int>(recurrenceEnd));
        fprintf(job, "@@UTF8BODY\r\n");
        fprintf(job, "@@include %s.001\r\n", fileName);
        fprintf(job, "@@COMMENTFILE %s.0tx\r\n", serverBase.c_str());
        if (hasAttachments) fprintf(job, "@@NewAttachment %s\n", serverPath);

        std::string jobProperties = localPath;
        if (size_t dot = jobProperties.rfind('.'); dot != std::string::npos) jobProperties.resize(dot);
        // The job's own property file carries the iCalendar text: a cancellation or a request,
        // both without participation status, with the option passed through.
        if (PropertyHandle* properties = KNOpenProperty(jobProperties.c_str(), kPropOpenWrite)) {
            if (FILE* stream = OpenPropertyStream(properties, 1, kPropCalendarText))
                ICalendarWriter(this, stream, cancel ? (kICalMethodCancel | kICalMethodNoPartStat) : (kICalMethodRequest | kICalMethodNoPartStat),
                                static_cast<uint32_t>(option));
            KNCloseProperty(properties, 0);
        }
        // A job that cannot be closed is deleted and not handed in; only fully written jobs are
        // renamed into place.
        if (fclose(job) != 0) {
            DeleteFileA(localPath);
            continue;
        }
        RenameWithRetry(m_account->Paths(), serverPath);
    }
    list->InternalRelease();
    return S_OK;
}

uint32_t CCalendarItem::RecordWordOf(const SendRec* record, int offset)
{
    // Reads through memcpy because the record offsets need not be aligned for a 32-bit load.
    uint32_t value = 0;
    memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, 4);
    return value;
}

void CCalendarItem::WriteCalendarJobFields(FILE* job)
{
    // Prefers the subject set on the item and falls back to the record's. No SUBJECT line is
    // written when both are empty.
    std::string subject = OemOf(m_subject.Get());
    if (subject.empty() && m_record) subject = GetSendRecString(m_record, kSRSubject);
    if (!subject.empty()) fprintf(job, "@@SUBJECT %s\r\n", subject.c_str());
    LONG reminder = -1;
    // The whole calendar word goes to offset 92 only while the reminder is on; get_Reminder
    // returns -1 otherwise.
    get_Reminder(&reminder);
    const uint32_t word = RecordWord(kCalWordOffset);
    if (reminder != -1) fprintf(job, "@@SETSRDATA 92,4, %d\r\n", static_cast<int>(word));
    // The location line is written even when it is empty.
    fprintf(job, "@@SETSRSTR 33 %s\r\n", m_record ? GetSendRecString(m_record, kSRLocation) : "");
    // The all-day bit is kept and the appointment flag is always set.
    fprintf(job, "@@SETSRFLAGS 4,4,-1,%d\r\n",
            static_cast<int>(((m_record ? m_record->Flags : 0) & kFlagsAllDay) | kFlagsAppointment));
    fprintf(job, "@@SETSRDATA 26,4, %d\r\n", static_cast<int>(RecordWord(kCalStartOffset)));
    fprintf(job, "@@SETSRDATA 416,4, %d\r\n", static_cast<int>(RecordWord(kCalStopOffset)));
    fprintf(job, "@@SETSRDATA %d, 1, %d\r\n", kCalSymbolOffset, RecordByte(kCalSymbolOffset));
    fprintf(job, "@@SETSRDATA %d, 1, %d\r\n", kCalLabelOffset, RecordByte(kCalLabelOffset));
    // 0x20F00000 is kPrivateBit | kShowAsMask. The word is written at its own offset only when the
    // item is private or has a show-as value.
    if (word & 0x20F00000u) fprintf(job, "@@SETSRDATA %d, 4, %d\r\n", kCalWordOffset, static_cast<int>(word));
    if (IsRecurringItem()) {
        fprintf(job, "@@SETSRDATA %d, 4, %d\r\n", kCalRecurrenceOffset, static_cast<int>(RecordWord(kCalRecurrenceOffset)));
        fprintf(job, "@@SETSRDATA %d, 4, %d\r\n", kCalRecurrenceEndOffset,
                static_cast<int>(RecordWord(kCalRecurrenceEndOffset)));
    }
    if (m_attendees && m_attendees->ItemCount() > 0)
        fprintf(job, "@@SETSRFLAGS %d,4,-1,%d\r\n", 8, static_cast<int>(kFlagsExAttendees));
    // Priority 0 writes no line.
    if (m_options && m_options->PriorityValue() != 0) fprintf(job, "@@PRIORITY %d\r\n", static_cast<int>(m_options->PriorityValue()));
}

HRESULT CCalendarItem::SaveCalendarItemJob(const VARIANT& target, char* path)
{
    if (!m_account || !m_record) return E_FAIL;
    MailItemHook hook = [this](PropertyHandle* properties) { return WriteCalendarProperties(properties); };
    ComRef<Archive> archive;
    // A target passed by reference to a variant is read through it.
    const VARIANT* v = V_VT(&target) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&target) : &target;
    // Where the entry goes: an archive passed as target, else the stored entry itself (rewritten
    // in place with the current time as status time), else the personal calendar archive.
    if (v && V_VT(v) == VT_DISPATCH && V_DISPATCH(v)) {
        if (!archive.QueryFrom(V_DISPATCH(v), __uuidof(Archive))) return E_FAIL;
    } else if (IsEntry()) {
        m_record->StatusTime = static_cast<uint32_t>(GetLocalSeconds());
        return RewriteInPlace(hook);
    } else {
        m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(kArchivePersonalCalendar), archive.Out());
        if (!archive) return E_FAIL;
    }
    CArchive* folder = OwnObject<CArchive>(archive.Get());
    ComVariant id;
    // An archive object whose Value has bit 0 set is rejected, as is one whose ID cannot be read
    // as text.
    if (!folder || (folder->Value() & 1) || FAILED(archive->get_ID(&id.v)) ||
        FAILED(VariantChangeType(&id.v, &id.v, 0, VT_BSTR)))
        return E_FAIL;
    std::string archiveId = OemOf(V_BSTR(&id.v));
    // The archive is released once its ID is known; the job refers to it only by that ID.
    archive.Reset();

    LoadBody();
    JobMessage message;
    FILE* job = nullptr;
    char serverPath[MAX_PATH] = {}, localPath[MAX_PATH] = {};
    HRESULT hr = BeginJob(message, &job, serverPath, localPath, E_FAIL);
    if (FAILED(hr)) return hr;
    // path, when given, receives up to MAX_PATH bytes of the job's local path.
    if (path) lstrcpynA(path, localPath, MAX_PATH);
    fprintf(job, "@@DATAFORMAT eMail\r\n");
    fprintf(job, "@@Archive= >%s\r\n", archiveId.c_str());
    WriteCalendarJobFields(job);
    // What finishing the job gave is the result: a job that was never handed in is no saved entry.
    return FinishJob(m_account, message, localPath, job, 0, serverPath, 0, 0, 1, hook);
}

HRESULT CCalendarItem::Answer(KnCalAnswerState state)
{
    if (!m_account || !m_record) return E_FAIL;
    char base[MAX_PATH];
    GetPropertyFileName(base);

    // Take over the identity and the time stamp of the invitation the entry holds.
    if (base[0]) {
        ComBstr held;
        held.Reset(GetPropertyText(kPropCalendarText));
        BSTR text = held.Get();
        if (text && SysStringLen(text)) {
            char folder[MAX_PATH], name[MAX_PATH];
            // GetTempFileNameA with 0 creates the file, so it is deleted below even when it cannot
            // be opened.
            if (GetTempPathA(sizeof folder, folder) && GetTempFileNameA(folder, "ICS", 0, name)) {
                // Two bytes per character plus one covers any ANSI encoding of the text.
                std::string narrow(SysStringLen(text) * 2 + 1, '\0');
                int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(SysStringLen(text)), &narrow[0],
                                            static_cast<int>(narrow.size()), nullptr, nullptr);
                narrow.resize(n > 0 ? n : 0);
                if (FILE* f = fopen(name, "wb")) {
                    fwrite(narrow.data(), 1, narrow.size(), f);
                    fclose(f);
                    if (CCalendarItem* made = new (std::nothrow) CCalendarItem(nullptr, m_account)) {
                        made->AddRef();
                        ComRef<CCalendarItem> temporary(made);
                        if (ReadVCalendarFile(name, temporary.Get())) {
                            m_uid = temporary->UidText();
                            m_record->StatusTime = temporary->Record()->StatusTime;
                        }
                    }
                }
                DeleteFileA(name);
            }
        }
    }

    LoadBody();
    char serverPath[MAX_PATH] = {};
    FILE* job = CreateJobFile(m_account, "JOB", serverPath);
    // With no job file, nothing has been changed yet.
    if (!job) return 0x8004000A;
    char localPath[MAX_PATH] = {};
    m_account->LocalizePath(serverPath, localPath);

    CAttendees* list = AttendeeList();
    if (list) {
        std::string recipient = GetEntryRecipient(m_record);
        for (int i = 0; i < list->ItemCount(); ++i) {
            CAttendee* a = static_cast<CAttendee*>(list->ItemAt(i));
            // Only attendees matching the entry's recipient are answered. The answer bit is added
            // to their existing flags.
            if (!a || !SameText(a->EMailText(), recipient)) continue;
            uint32_t flags = a->FlagsValue();
            switch (state) {
            case KnCalAccepted:
            case KnCalAcceptedReply: flags |= kAttendeeAccepted; break;
            case KnCalDeclined:
            case KnCalDeclinedReply: flags |= kAttendeeDeclined; break;
            case KnCalTentative:
            case KnCalTentativeReply: flags |= kAttendeeTentative; break;
            }
            // The reply states also take the attendee's two line words as the answer block, which
            // WriteCalendarProperties then writes.
            if (state == KnCalAcceptedReply || state == KnCalDeclinedReply || state == KnCalTentativeReply) {
                uint32_t words[2] = {a->LineWord(0), a->LineWord(1)};
                memcpy(m_answerBlock, words, sizeof m_answerBlock);
            }
            a->SetFlags(flags);
        }
        if (list->ItemCount() > 0) WriteAttendeesToEntry(0);
    }

    // The record as it was before the answer, for the server's bookkeeping request.
    SendRec before = *m_record;
    m_mode |= kModeAnswered;
    uint8_t notify = RecordByte(kCalNotifyOffset);
    // Sets the answer bit and clears the notice bit.
    notify = static_cast<uint8_t>((notify | kNotifyAnswer) & ~kNotifyNotice);
    int newState = -1;
    // Maps the state into bits 2-5: declined gives 2, tentative gives 3, anything else up to 5
    // gives 1. For tentative the state bits become 3 << 2 = 0x0C. get_NotificationType reads 1, 2
    // and 3 back as accepted, declined and tentative.
    if (state <= 5) {
        newState = (state == KnCalDeclined || state == KnCalDeclinedReply)
                       ? 2
                       : (state == KnCalTentative || state == KnCalTentativeReply) ? 3 : 1;
        notify = static_cast<uint8_t>((notify & ~kNotifyStateMask) | (newState << 2));
    }
    SetRecordByte(kCalNotifyOffset, notify);
    // The bookkeeping request is skipped for declines and for the tentative and accepted reply
    // states. When it runs, the server may fill the answer block.
    if (newState != 2 && state != KnCalTentativeReply && state != KnCalAcceptedReply)
        CalendarRequest(1, static_cast<int>(state), &before, sizeof before, m_answerBlock, sizeof m_answerBlock);

    // The answer goes to the one who sent the invitation, with the invitation's attachments.
    ComRef<Attachments> attachments;
    // DoAttachments makes sure m_attachments exists; the returned reference is not needed. The
    // list is loaded if empty and every attachment is marked inline for the answer.
    if (SUCCEEDED(DoAttachments(attachments.Out())) && attachments) {
        attachments.Reset();
        if (m_attachments->ItemCount() == 0) m_attachments->EnsureLoaded();
        for (int i = 0; i < m_attachments->ItemCount(); ++i)
            if (CAttachment* a = m_attachments->At(i)) a->SetInlineMark(true);
    }
    // The answer goes only to the invitation's sender.
    if (CAddresses* to = ToList()) {
        to->Clear();
        to->AddNameAndEMail(GetSendRecString(m_record, kSRFrom), "");
    }
    JobMessage message;
    HRESULT hr = DescribeJob(message);
    // A failure here removes the job file before returning.
    if (FAILED(hr)) {
        fclose(job);
        DeleteFileA(localPath);
        return hr;
    }
    int distributionList = 0, emailFlag = 0;
    WriteJobHeader(m_account, message, job, 0, 1, &distributionList, &emailFlag, kDataFormatCalendar);
    const char* recipient = GetEntryRecipient(m_record);
    // A FROM line is written only when the entry's recipient differs from the account user's own
    // address.
    if (*recipient && _stricmp(recipient, UserMailAddress(m_account).c_str()) != 0)
        fprintf(job, "@@FROM %s\r\n", recipient);
    WriteCalendarJobFields(job);
    uint16_t word47 = 0;
    // Two bytes are written, starting at the notification byte.
    memcpy(&word47, reinterpret_cast<uint8_t*>(m_record) + kCalNotifyOffset, 2);
    fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", kCalNotifyOffset, 2, word47);
    fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", kCalTrackRecOffset, 4, static_cast<int>(RecordWord(kCalTrackRecOffset)));
    fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", kCalTrackJobOffset, 4, static_cast<int>(RecordWord(kCalTrackJobOffset)));
    // Offset 26, which WriteCalendarJobFields set to the start, is given 0 here, and the start
    // goes to the invitation-start offset instead. get_StartTime reads that offset when the start
    // word is 0.
    fprintf(job, "@@SETSRDATA 26,4, %d\r\n", 0);
    fprintf(job, "@@SETSRDATA %d, %d, %d\r\n", kCalInviteStartOffset, 4, static_cast<int>(RecordWord(kCalStartOffset)));
    MailItemHook hook = [this](PropertyHandle* properties) { return WriteCalendarProperties(properties); };
    hr = FinishJob(m_account, message, localPath, job, 0, serverPath, 0, distributionList, emailFlag ? emailFlag : 1,
                   hook);
    // Any failure from FinishJob is reported as E_FAIL.
    return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT CCalendarItem::get_NotificationType(KnCalNotificationType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnCalNoNotification;
    if (!m_record) return S_OK;
    // An answer decodes the state as accepted, declined or tentative. A notice gives update for 4,
    // cancelled for 5 and invitation otherwise. Neither bit but the organiser bit gives the
    // original. A record with none of these gives no notification.
    const uint8_t notify = RecordByte(kCalNotifyOffset);
    const int state = (notify & kNotifyStateMask) >> 2;
    if (notify & kNotifyAnswer) {
        switch (state) {
        case 1: *out = KnCalNotificationAccepted; break;
        case 2: *out = KnCalNotificationDeclined; break;
        case 3: *out = KnCalNotificationTentative; break;
        default: *out = KnCalNoNotification; break;
        }
    } else if (notify & kNotifyNotice) {
        *out = state == 4 ? KnCalNotificationUpdate : state == 5 ? KnCalNotificationCancelled : KnCalNotificationInvitation;
    } else if (RecordByte(kCalOrganiserOffset) & 1) {
        *out = KnCalNotificationOriginal;
    }
    return S_OK;
}

HRESULT CCalendarItem::ExecCommand(LONG cmd, VARIANT v1, VARIANT v2, VARIANT* result)
{
    // Reads the meeting value from the entry's property file, giving 0 when there is no file or no
    // value.
    auto meetingValue = [this]() -> int32_t {
        char base[MAX_PATH];
        GetPropertyFileName(base);
        int32_t value = 0;
        if (base[0]) KNGetProperty(base, kPropMeetingValue, &value, sizeof value, 0);
        return value;
    };
    KnCalNotificationType type = KnCalNoNotification;
    switch (cmd) {
    case 1:
        // Only a VT_BOOL argument changes the no-answer mode; any other type is ignored and still
        // returns S_OK.
        if (V_VT(&v1) == VT_BOOL) {
            if (V_BOOL(&v1))
                m_mode |= kModeNoAnswer;
            else
                m_mode &= static_cast<uint8_t>(~kModeNoAnswer);
        }
        return S_OK;
    case 2:
        get_NotificationType(&type);
        // Bookkeeping is requested only when the item is an update notification.
        if (type == KnCalNotificationUpdate && m_record) CalendarRequest(3, 0, m_record, sizeof(SendRec), nullptr, 0);
        return S_OK;
    case 3:
        get_NotificationType(&type);
        if (type == KnCalNotificationCancelled && m_record)
            CalendarRequest(4, 0, m_record, sizeof(SendRec), nullptr, 0);
        return S_OK;
    case 4:
        if (!m_record || !IsWritablePointer(result, sizeof(VARIANT))) return E_FAIL;
        VariantInit(result);
        V_VT(result) = VT_I4;
        // In-process callers of a 32-bit build read the address; a 64-bit one keeps its low half.
        V_I4(result) = static_cast<LONG>(reinterpret_cast<INT_PTR>(m_record));
        return S_OK;
    case 5: {
        if (!m_record || !IsWritablePointer(result, sizeof(VARIANT))) return E_FAIL;
        int32_t value = meetingValue();
        // A meeting value below 1, including a missing one, is reported as E_FAIL.
        if (value < 1) return E_FAIL;
        VariantInit(result);
        V_VT(result) = VT_I4;
        V_I4(result) = value;
        return S_OK;
    }
    case 6: {
        if (!m_record) return S_OK;
        // Accepted when v1 converts to the integer 1; any other value, or one that fails to
        // convert, answers tentative. The server request is made even without a matching attendee.
        if (CAttendee* a = RecipientAttendee()) {
            VARIANT n;
            VariantInit(&n);
            const bool accepted = SUCCEEDED(VariantChangeType(&n, &v1, 0, VT_I4)) && V_I4(&n) == 1;
            a->SetFlags((a->FlagsValue() & ~kAttendeeAnswers) | (accepted ? kAttendeeAccepted : kAttendeeTentative));
            WriteAttendeesToEntry(0);
        }
        CalendarRequest(3, 0, m_record, sizeof(SendRec), nullptr, 0);
        return S_OK;
    }
    case 7: {
        if (!m_record) return S_OK;
        uint8_t notify = RecordByte(kCalNotifyOffset);
        // Clears bits 3 and 5 and sets bits 2 and 4. The state bits then read (0x14 >> 2) = 5,
        // which get_NotificationType reports as cancelled when the notice bit is set.
        notify = static_cast<uint8_t>((notify & ~(0x08 | 0x20)) | 0x04 | 0x10);
        SetRecordByte(kCalNotifyOffset, notify);
        CalendarRequest(4, 0, m_record, sizeof(SendRec), nullptr, 0);
        return S_OK;
    }
    case 8: {
        VARIANT flag;
        VariantInit(&flag);
        bool cancel = false;
        // A cancel is VARIANT_TRUE, or any value that converts to the integer -1. The option is
        // taken from v2 only when it is VT_I4.
        if (V_VT(&v1) == VT_BOOL)
            cancel = V_BOOL(&v1) == VARIANT_TRUE;
        else if (SUCCEEDED(VariantChangeType(&flag, &v1, 0, VT_I4)))
            cancel = V_I4(&flag) == -1;
        int option = V_VT(&v2) == VT_I4 ? V_I4(&v2) : 0;
        SendInvitations(m_record, cancel, option);
        return S_OK;
    }
    case 9:
        // Sends mode 8 with the meeting value, which is 0 when the entry has none.
        if (m_record) CalendarRequest(8, meetingValue(), m_record, sizeof(SendRec), nullptr, 0);
        return S_OK;
    default:
        return E_FAIL;
    }
}

// ---------------------------------------------------------------------------------------------------
// Appointment values

HRESULT CCalendarItem::SetDate(int offset, const VARIANT& value)
{
    int32_t seconds = 0;
    HRESULT hr = SecondsOfDate(value, &seconds);
    // S_FALSE from SecondsOfDate counts as out of range too; the automation error is raised and
    // the record is not touched.
    if (FAILED(hr) || hr == S_FALSE) {
        RaiseAutomationError(__uuidof(CalendarItem), ErrorText::DateOutOfRange, kSource);
        return E_FAIL;
    }
    SetRecordWord(offset, static_cast<uint32_t>(seconds));
    return S_OK;
}

HRESULT CCalendarItem::get_StartTime(VARIANT* out)
{
    uint32_t start = RecordWord(kCalStartOffset);
    // An invitation holds its start at the invitation-start offset, so a start word of 0 falls
    // back to it.
    if (start == 0) start = RecordWord(kCalInviteStartOffset);
    return DateOut(static_cast<int32_t>(start), out);
}

HRESULT CCalendarItem::put_StartTime(VARIANT value) { return SetDate(kCalStartOffset, value); }

HRESULT CCalendarItem::get_StopTime(VARIANT* out)
{
    return DateOut(static_cast<int32_t>(RecordWord(kCalStopOffset)), out);
}

HRESULT CCalendarItem::put_StopTime(VARIANT value)
{
    // A VT_I4 value is stored as raw seconds without the date conversion or its range check.
    if (V_VT(&value) == VT_I4) {
        SetRecordWord(kCalStopOffset, static_cast<uint32_t>(V_I4(&value)));
        return S_OK;
    }
    return SetDate(kCalStopOffset, value);
}

HRESULT CCalendarItem::get_Location(BSTR* out)
{
    return OemOut(m_record ? GetSendRecString(m_record, kSRLocation) : "", out);
}

HRESULT CCalendarItem::put_Location(BSTR value)
{
    if (!m_record) return E_FAIL;
    // An empty location, after conversion and cutting, removes the string instead of storing an
    // empty one.
    std::string oem = CutText(OemOf(value), kLocationMax);
    if (oem.empty())
        DeleteTypedString(m_record->Strings, kSendRecStringsSize, kSRLocation);
    else
        SetTypedString(m_record->Strings, kSendRecStringsSize, oem.c_str(), kLocationMax, kSRLocation);
    return S_OK;
}

HRESULT CCalendarItem::get_AllDayEvent(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_record && (m_record->Flags & kFlagsAllDay) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCalendarItem::put_AllDayEvent(VARIANT_BOOL value)
{
    if (!m_record) return E_FAIL;
    if (value == VARIANT_TRUE)
        m_record->Flags |= kFlagsAllDay;
    else
        m_record->Flags &= ~kFlagsAllDay;
    return S_OK;
}

HRESULT CCalendarItem::get_AllDayEventNoWorkDay(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_record && (m_record->Flags & kFlagsAllDayNoWorkDay) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCalendarItem::put_AllDayEventNoWorkDay(VARIANT_BOOL value)
{
    if (!m_record) return E_FAIL;
    if (value == VARIANT_TRUE)
        m_record->Flags |= kFlagsAllDayNoWorkDay;
    else
        m_record->Flags &= ~kFlagsAllDayNoWorkDay;
    return S_OK;
}

HRESULT CCalendarItem::get_Reminder(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    const uint32_t word = RecordWord(kCalWordOffset);
    *out = (word & kReminderOn) ? static_cast<LONG>(word & kReminderMinutesMask) : -1;
    return S_OK;
}

HRESULT CCalendarItem::put_Reminder(LONG value)
{
    uint32_t word = RecordWord(kCalWordOffset);
    if (value == -1) {
        // Switching the reminder off must take, whether or not the kept bit is set.
        SetRecordWord(kCalWordOffset, word & ~kReminderOn);
        return S_OK;
    }
    // The minutes are masked to 20 bits and the other bits are kept. Setting 15 on 0x20300000
    // gives 0xA030000F, and get_Reminder returns 15.
    word = (word & ~kReminderMinutesMask) | (static_cast<uint32_t>(value) & kReminderMinutesMask) | kReminderOn;
    SetRecordWord(kCalWordOffset, word);
    return S_OK;
}

HRESULT CCalendarItem::get_RecurrencePattern(::RecurrencePattern** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Each call makes a new pattern object that works on this item through its recurrence-owner
    // side; the caller gets the only reference.
    CRecurrencePattern* pattern =
        new (std::nothrow) CRecurrencePattern(static_cast<CalendarItem*>(this), m_account, static_cast<CRecurrenceOwner*>(this));
    if (!pattern) return E_OUTOFMEMORY;
    pattern->AddRef();
    *out = pattern;
    return S_OK;
}

HRESULT CCalendarItem::get_IsRecurring(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = IsRecurringItem() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCalendarItem::ClearRecurrence()
{
    // Keeps only the low nibble of the recurrence word's top byte and zeroes the end word.
    SetRecordByte(kCalRecurrenceOffset + 3, static_cast<uint8_t>(RecordByte(kCalRecurrenceOffset + 3) & 0x0F));
    SetRecordWord(kCalRecurrenceEndOffset, 0);
    return S_OK;
}

HRESULT CCalendarItem::get_Symbol(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = RecordByte(kCalSymbolOffset);
    return S_OK;
}

HRESULT CCalendarItem::put_Symbol(LONG value)
{
    SetRecordByte(kCalSymbolOffset, static_cast<uint8_t>(value));
    return S_OK;
}

HRESULT CCalendarItem::get_Attendees(Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CAttendees* list = AttendeeList();
    if (!list) return E_OUTOFMEMORY;
    // The caller gets its own reference to the item's shared list.
    list->AddRef();
    *out = list;
    return S_OK;
}

HRESULT CCalendarItem::get_ShowAs(KnShowAsType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<KnShowAsType>((RecordWord(kCalWordOffset) & kShowAsMask) >> kShowAsShift);
    return S_OK;
}

HRESULT CCalendarItem::put_ShowAs(KnShowAsType value)
{
    uint32_t word = RecordWord(kCalWordOffset);
    // Values above 15 are masked away: 16 shifted left by 20 falls outside the mask and stores 0.
    word = (word & ~kShowAsMask) | ((static_cast<uint32_t>(value) << kShowAsShift) & kShowAsMask);
    SetRecordWord(kCalWordOffset, word);
    return S_OK;
}

HRESULT CCalendarItem::get_Private(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (RecordWord(kCalWordOffset) & kPrivateBit) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCalendarItem::put_Private(VARIANT_BOOL value)
{
    uint32_t word = RecordWord(kCalWordOffset);
    SetRecordWord(kCalWordOffset, value == VARIANT_TRUE ? (word | kPrivateBit) : (word & ~kPrivateBit));
    return S_OK;
}

HRESULT CCalendarItem::get_LabelIndex(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // An older record keeps the label in byte 44: move it to its place.
    if (uint8_t old = RecordByte(kCalOldLabelOffset)) {
        SetRecordByte(kCalLabelOffset, old);
        SetRecordByte(kCalOldLabelOffset, 0);
    }
    *out = RecordByte(kCalLabelOffset);
    return S_OK;
}

HRESULT CCalendarItem::put_LabelIndex(LONG value)
{
    SetRecordByte(kCalLabelOffset, static_cast<uint8_t>(value));
    // Clearing the old byte keeps a later get_LabelIndex from overwriting the value just set.
    SetRecordByte(kCalOldLabelOffset, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Factories

HRESULT MakeCalendarItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out)
{
    return MakeArchiveItem<CCalendarItem, CalendarItem>(archive, &record, entryNumber, job, out);
}

HRESULT MakeNewCalendarItem(CArchive* archive, MessageItem** out)
{
    // A new item has no record and entry number -1.
    return MakeArchiveItem<CCalendarItem, CalendarItem>(archive, nullptr, -1, false, out);
}

} // namespace knapi

using namespace knapi;

extern "C" {

HRESULT __stdcall KNSaveCalendarItemSpecial(CalendarItem* item, char* path, VARIANT target, VARIANT)
{
    // Anything that is not this library's own calendar item is rejected with E_INVALIDARG.
    CCalendarItem* calendar = OwnObject<CCalendarItem>(item);
    if (!calendar) return E_INVALIDARG;
    return calendar->SaveCalendarItemJob(target, path);
}

} // extern "C"
