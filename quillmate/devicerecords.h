// The device's records of its Pocket Outlook contacts, tasks and appointments, and their content
// checksums. The checksum's rule (itemchecksum.h) is shared with the desktop program, which computes
// the same checksum over its own record of an item; the field tags are the link's (linkcodec.h).
#pragma once
#include <windows.h>
#include <string>

// FILETIMEs hold the handheld's wall-clock time as Pocket Outlook gives it; 0 means no date.
class CDeviceContact {
public:
    CDeviceContact() { Clear(); }
    virtual ~CDeviceContact() {}
    void Clear();
    DWORD CalcCRC() const;

    // The text fields, with their tags and properties in ContactTexts (contactfields.h).
    static const int kTextCount = 23;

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

// The text over which a record's checksum is taken (in the ANSI code page, shown here as wide text).
std::wstring ChecksumText(const CDeviceContact& contact);
std::wstring ChecksumText(const CDeviceTask& task);
std::wstring ChecksumText(const CDeviceAppointment& appointment);
