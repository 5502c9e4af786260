// The device's records of its Pocket Outlook contacts, tasks and appointments, and their content
// checksums. The checksum text (the fields in a fixed order, numbers as decimal text) is shared with
// the desktop program, which computes the same checksum over its own record of an item; the two must
// agree byte for byte or every item looks changed in every run.
#pragma once
#include <windows.h>
#include <string>

// Field tags under which the send phase writes the records (top four bits: the value's size).
enum DeviceContactTag : DWORD {
    kContactOid = 0x900001A0,
    kContactServerID = 0x400001B0,
    kContactDeleted = 0x700001C0,
    kContactChecksum = 0x600001D0,
    // The texts are 0x40000000 plus their field number times 16 (numbers 1 to 19, 21 to 23, 25).
    kContactDisplayName = 0x40000010,
};

enum DeviceTaskTag : DWORD {
    kTaskOid = 0x90001000,
    kTaskServerID = 0x40002000,
    kTaskSubject = 0x40003000,
    kTaskBody = 0x40004000,
    kTaskReminderSet = 0x90005000,
    kTaskReminderTime = 0x50006000,
    kTaskStartDate = 0x50007000,
    kTaskDueDate = 0x50008000,
    kTaskImportance = 0x9000A000,
    kTaskComplete = 0x9000B000,
    kTaskDeleted = 0x7000E000,
    kTaskChecksum = 0x6000F000,
};

enum DeviceAppointmentTag : DWORD {
    kDateOid = 0x90010000,
    kDateServerID = 0x40020000,
    kDateSubject = 0x40030000,
    kDateBody = 0x40040000,
    kDateReminderSet = 0x90050000,
    kDateReminderMinutes = 0x90060000,
    kDateStart = 0x50070000,
    kDateEnd = 0x50080000,
    kDateLocation = 0x40090000,
    kDateCategories = 0x400A0000,
    kDateBusyStatus = 0x900B0000,
    kDateSensitivity = 0x900C0000,
    kDateDeleted = 0x700D0000,
    kDateAllDay = 0x900E0000,
    kDateRecurring = 0x900F0000,
    kDateAttendees = 0x40100000,
    kDateDayOfMonth = 0x90100000,
    kDateChecksum = 0x60110000,
    kDateDayOfWeekMask = 0x90300000,
    kDateMonthOfYear = 0x90400000,
    kDateInterval = 0x90500000,
    kDateInstance = 0x90600000,
    kDateRecurrenceType = 0x90700000,
    kDatePatternEnd = 0x50800000,
    kDateNoEndDate = 0x90900000,
};

// FILETIMEs hold the handheld's wall-clock time as Pocket Outlook gives it; 0 means no date.
class CDeviceContact {
public:
    CDeviceContact() { Clear(); }
    virtual ~CDeviceContact() {}
    void Clear();
    DWORD CalcCRC() const;

    // The text fields in the order of their field numbers (1 to 19, 21 to 23, 25), the order in which
    // the send phase writes them; Tag(i) gives each one's tag.
    static const int kTextCount = 23;
    static std::wstring CDeviceContact::*const Texts[kTextCount];
    static DWORD TextTag(int index);

    LONG Oid;
    std::wstring ServerID;
    BYTE Deleted;
    std::wstring DisplayName;  // FileAs
    std::wstring MiddleName;
    std::wstring Company;
    std::wstring FirstName;
    std::wstring LastName;
    std::wstring Salutation;   // Title
    std::wstring Title;        // Suffix
    std::wstring Street;       // of the first postal address (business)
    std::wstring PostalCode;
    std::wstring City;
    std::wstring Country;
    std::wstring State;
    std::wstring PhoneOffice;
    std::wstring PhonePrivate;
    std::wstring PhoneMobile;
    std::wstring Fax;
    std::wstring Fax2;
    std::wstring EMail;
    std::wstring EMail2;
    std::wstring SMSNumber;    // PagerNumber
    std::wstring WebSite;
    std::wstring Birthday;     // "dd.mm.yyyy", empty without one
    std::wstring Notes;
    DWORD Checksum;
};

class CDeviceTask {
public:
    CDeviceTask() { Clear(); }
    virtual ~CDeviceTask() {}
    void Clear();
    DWORD CalcCRC() const;

    LONG Oid;
    std::wstring ServerID;
    std::wstring Subject;
    std::wstring Body;
    LONG ReminderSet;        // 0 or 1
    FILETIME ReminderTime;   // 0 without a reminder
    FILETIME StartDate;
    FILETIME DueDate;
    LONG Importance;         // 0 low, 1 normal, 2 high
    LONG Complete;           // 0 or 1
    BYTE Deleted;
    DWORD Checksum;
};

class CDeviceAppointment {
public:
    CDeviceAppointment() { Clear(); }
    virtual ~CDeviceAppointment() {}
    void Clear();
    DWORD CalcCRC() const;

    LONG Oid;
    std::wstring ServerID;
    BYTE Deleted;
    std::wstring Subject;
    std::wstring Body;
    std::wstring Location;
    std::wstring Categories;  // not part of the checksum
    LONG ReminderSet;         // 0 or 1
    LONG ReminderMinutes;     // 0 without a reminder
    FILETIME Start;
    FILETIME End;
    LONG BusyStatus;
    LONG Sensitivity;
    LONG AllDay;              // 0 or 1
    LONG Recurring;           // 0 or 1
    std::wstring Attendees;   // "1;address;name;" per attendee
    // The pattern, only for a recurring appointment.
    LONG DayOfMonth;
    LONG DayOfWeekMask;
    LONG MonthOfYear;
    LONG Interval;
    LONG Instance;
    LONG RecurrenceType;
    FILETIME PatternEnd;      // 0 when the pattern has no end
    LONG NoEndDate;           // 0 or 1
    DWORD Checksum;
};

// The text over which a record's checksum is taken, and the checksum of such a text: CRC-32 (zlib,
// initial value 0) over the text in the ANSI code page, one byte per character.
std::wstring ChecksumText(const CDeviceContact& contact);
std::wstring ChecksumText(const CDeviceTask& task);
std::wstring ChecksumText(const CDeviceAppointment& appointment);
DWORD ChecksumOfText(const std::wstring& text);
