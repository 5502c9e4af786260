// The calendar item: a mail item that describes an appointment (start and stop, location, all-day
// flags, reminder, show-as, private, label and symbol, recurrence and attendees) and carries the meeting
// workflow: one invitation job per attendee with an iCalendar part, the answer to a received invitation,
// and the bookkeeping calls of the server's calendar.
//
// A new appointment holds a zero-filled record at once, so that its values can be set before it is
// saved. The attendee list is made on first use and read from the entry's property file when the
// entry says it has one.
#pragma once
#include "propfile.h"
#include "items/mailitem.h"
#include "items/recurrence.h"
#include <cstdint>
#include <cstdio>
#include <string>

namespace knapi {

class CArchive;
class CAttendee;
class CAttendees;

// Places of the appointment values in the entry record.
const int kCalStartOffset = 26;        // seconds since 1970 (SendTime)
const int kCalInviteStartOffset = 100; // the start as an invitation carries it
const int kCalStopOffset = 416;        // seconds since 1970 (StopTime)
const int kCalWordOffset = 92;         // reminder minutes, reminder on, show-as, private
const int kCalNotifyOffset = 47;       // meeting notification byte
const int kCalOrganiserOffset = 48;    // bit 0: the organiser's invitation
const int kCalOldLabelOffset = 44;
const int kCalLabelOffset = 111;
const int kCalSymbolOffset = 425;
const int kCalTrackRecOffset = 390;
const int kCalTrackJobOffset = 394;
const int kCalRecurrenceOffset = 403;  // packed recurrence word; byte 406 bit 4: recurring
const int kCalRecurrenceEndOffset = 386;

const uint32_t kFlagsAllDay = 0x400;          // Flags bit 10
const uint32_t kFlagsAllDayNoWorkDay = 0x8000000; // Flags bit 27
const uint32_t kFlagsAppointment = 0x10000000;    // Flags bit 28
const uint32_t kFlagsExAttendees = 0x400000;      // FlagsEx bit 22

// Property ids of the appointment in the entry's property file.
const uint32_t kPropCalendarText = 41;
const uint32_t kPropAnswerBlock = 305;
const uint32_t kPropMeetingValue = 306;

class CCalendarItem : public TMailItem<CalendarItem>, public CRecurrenceOwner {
public:
    // parent: the archive that holds (or will hold) the appointment, or none.
    CCalendarItem(IDispatch* parent, CAccount* account);
    ~CCalendarItem() override;

    // The record's StatusTime from an OLE date (DTSTAMP of a read invitation); nothing without a record.
    void SetStatusTimeFromDate(double date);
    // The UID text of the meeting (narrow): the identity "%08X %08X" of the tracking numbers once
    // invitations were written, or what a read invitation carried.
    const std::string& UidText() const { return m_uid; }
    void SetUidText(const std::string& uid) { m_uid = uid; }
    // The ticket pair of an invitation received with an X-KNTCKID parameter.
    uint32_t TicketWord(int i) const { return m_ticket[i & 1]; }
    void SetTicket(uint32_t first, uint32_t second)
    {
        m_ticket[0] = first;
        m_ticket[1] = second;
    }
    // The attendee list (made on first use, no new reference); NULL when out of memory.
    CAttendees* AttendeeList();
    bool IsRecurringItem() const { return (RecordByte(kCalRecurrenceOffset + 3) & kRecurRecurs) != 0; }

    // A record and temporary entry files for a conversion, as the mail item makes them.
    bool BuildEntryRecord(SendRec* record);
    // Writes the answer block, the attendee list and the iCalendar text into an open property file.
    bool WriteCalendarProperties(PropertyHandle* properties);
    // One invitation job per attendee; cancel writes cancellations.
    HRESULT SendInvitations(SendRec* record, bool cancel, int option);
    // The appointment fields of a job (answers and job saves).
    void WriteCalendarJobFields(FILE* job);
    // Saves into an archive through a job instead of a direct write; the job's local name goes into
    // path (MAX_PATH bytes) when one is given.
    HRESULT SaveCalendarItemJob(const VARIANT& target, char* path);

    // CRecurrenceOwner.
    SendRec* RecurrenceRecord() override { return m_record; }

    // MailItem members that the appointment answers on its own.
    HRESULT DoSave(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;

    // CalendarItem.
    HRESULT STDMETHODCALLTYPE get_StartTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_StartTime(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_StopTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_StopTime(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Location(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Location(BSTR value) override;
    HRESULT STDMETHODCALLTYPE get_AllDayEvent(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_AllDayEvent(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Reminder(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Reminder(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_RecurrencePattern(::RecurrencePattern** out) override;
    HRESULT STDMETHODCALLTYPE get_IsRecurring(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE ClearRecurrence() override;
    HRESULT STDMETHODCALLTYPE get_Symbol(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Symbol(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_Attendees(Addresses** out) override;
    HRESULT STDMETHODCALLTYPE get_ShowAs(KnShowAsType* out) override;
    HRESULT STDMETHODCALLTYPE put_ShowAs(KnShowAsType value) override;
    HRESULT STDMETHODCALLTYPE get_Private(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Private(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_AllDayEventNoWorkDay(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_AllDayEventNoWorkDay(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_LabelIndex(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_LabelIndex(LONG value) override;
    HRESULT STDMETHODCALLTYPE Answer(KnCalAnswerState state) override;
    HRESULT STDMETHODCALLTYPE get_NotificationType(KnCalNotificationType* out) override;
    HRESULT STDMETHODCALLTYPE Invite(VARIANT target) override;
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG cmd, VARIANT v1, VARIANT v2, VARIANT* result) override;

private:
    static const uint8_t kModeInvite = 1;
    static const uint8_t kModeNoAnswer = 2;
    static const uint8_t kModeAnswered = 4;

    // The server's calendar request (directory request 410) with the record as input.
    HRESULT CalendarRequest(int mode, int value, const void* input, int inputSize, void* output, int outputSize);
    // The attendee whose address is the entry's recipient, or NULL.
    CAttendee* RecipientAttendee();
    // Writes the attendee list into property 40 of the entry's property file.
    void WriteAttendeesToEntry(unsigned options);
    HRESULT SetDate(int offset, const VARIANT& value);
    static uint32_t RecordWordOf(const SendRec* record, int offset);

    CAttendees* m_attendees = nullptr;
    uint8_t m_mode = 0;
    uint8_t m_answerBlock[8] = {};
    std::string m_uid;
    uint32_t m_ticket[2] = {};
};

// The appointment of an entry record for the archive factories: made with the archive as parent, takes
// the record and the entry number, marked as a job entry when `job` is set; one reference.
HRESULT MakeCalendarItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out);
// A new, empty appointment of an archive (Archive.NewItem); one reference.
HRESULT MakeNewCalendarItem(CArchive* archive, MessageItem** out);

} // namespace knapi

extern "C" {
// Saves the appointment through a job; the job's local name into path when one is given.
HRESULT __stdcall KNSaveCalendarItemSpecial(CalendarItem* item, char* path, VARIANT target, VARIANT unused);
}
