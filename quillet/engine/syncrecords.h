// The desktop's records of one contact, task or appointment during a run, with the content checksum
// that the ID records keep between runs. The handheld computes the same checksum over its own copy
// of an item by the same rule, so the joined text must stay exactly as it is: any difference makes
// every item count as changed in the next run.
#pragma once
#include "afx.h"

#include <vector>

#include "mailmessage.h"

class CSyncAddressRecord : public CObject {
public:
    CSyncAddressRecord() = default;
    CSyncAddressRecord(const CSyncAddressRecord& other) = default;
    // Copies every member except ArchiveType, which says which entry the target belongs to.
    CSyncAddressRecord& operator=(const CSyncAddressRecord& other);
    ~CSyncAddressRecord() override = default;

    // CRC-32 of the 23 contact texts joined in member order.
    DWORD CalcCRC() const;

    FILETIME LastChangedTime = {0, 0};  // last change on the server
    LONG DeviceNumber = 0;              // 0 for a contact new to the handheld
    CString ServerID;                   // empty for a contact new to the server
    BYTE Deleted = 0;                   // 1: a deletion notice or marker
    CString ArchiveFolder;              // the folder part of ServerID
    CString DisplayName, MiddleInitial, Company, FirstName, LastName, Title, Salutation, Street, ZipCode, City,
        Country, State, PhoneOffice, PhonePrivate, PhoneMobile, FaxNumber, AltFaxNumber, EMail, AltEMail, SMSNumber,
        WebSite, Birthday, Notes;
    LONG NewMark = 0;      // 1: new for the other side (compare phase)
    LONG ArchiveType = 0;  // that of the entry the record belongs to
    DWORD Checksum = 0;

    // The 23 contact texts in member order, the order of the checksum.
    static CString CSyncAddressRecord::*const ContactTexts[23];
};

class CSyncTaskRecord : public CObject {
public:
    CSyncTaskRecord() = default;
    CSyncTaskRecord(const CSyncTaskRecord& other) = default;
    // Copies every member except ArchiveType.
    CSyncTaskRecord& operator=(const CSyncTaskRecord& other);
    ~CSyncTaskRecord() override = default;

    DWORD CalcCRC() const;

    LONG DeviceNumber = 0;
    CString ServerID;
    CString ArchiveFolder;
    CString Subject;
    CString Body;
    LONG ReminderSet = 0;  // 1: a reminder is set
    FILETIME ReminderTime = {0, 0};
    FILETIME StartTime = {0, 0};
    FILETIME DueTime = {0, 0};
    FILETIME LastChangedTime = {0, 0};
    LONG Importance = 0;
    LONG Complete = 0;
    BYTE Deleted = 0;
    DWORD Checksum = 0;
    LONG NewMark = 0;
    LONG ArchiveType = 0;
};

class CSyncCalendarRecord : public CObject {
public:
    CSyncCalendarRecord() = default;
    CSyncCalendarRecord(const CSyncCalendarRecord& other) = default;
    // Copies every member except ArchiveType.
    CSyncCalendarRecord& operator=(const CSyncCalendarRecord& other);
    ~CSyncCalendarRecord() override = default;

    DWORD CalcCRC() const;
    // Appends a copy and returns its position, counted from 0.
    INT_PTR AddAttendee(const MailRecipient& recipient);

    LONG DeviceNumber = 0;
    CString ServerID;
    BYTE Deleted = 0;
    CString ArchiveFolder;
    CString Subject, Body, Location;
    CString ExtraText;  // only the handheld fills it
    LONG ReminderSet = 0;
    LONG ReminderLead = 0;  // minutes before the start
    FILETIME StartTime = {0, 0}, EndTime = {0, 0};
    FILETIME LastChangedTime = {0, 0};
    LONG BusyStatus = 0;
    LONG Sensitivity = 0;
    LONG AllDayEvent = 0;
    LONG IsRecurring = 0;
    std::vector<MailRecipient> Attendees;
    CString AttendeeText;  // the attendees in their wire form
    LONG DayOfMonth = 0, DayOfWeek = 0, DayOfWeekMask = 0, MonthOfYear = 0, Interval = 0, Instance = 0;
    LONG RecurrenceType = 0;
    LONG DeviceRecurrenceType = 0;  // differs only for a daily series on every weekday
    FILETIME PatternEndDate = {0, 0};
    LONG NoEndDate = 0;  // 1: the series has no end
    LONG NewMark = 0;
    LONG ArchiveType = 0;
    DWORD Checksum = 0;
};

// The write-back stores a handheld contact that has no SMS number with its mobile number as the SMS
// number. That fill-in is the server's copy of what the handheld sent, not a change by anybody:
// the server item's checksum as it was before the fill-in, or 0 when the item shows none. Tasks and
// appointments get no fill-in.
CString ServerSMSNumber(const CSyncAddressRecord& handheld);
DWORD ChecksumBeforeFillIn(const CSyncAddressRecord& server);
inline DWORD ChecksumBeforeFillIn(const CSyncTaskRecord&) { return 0; }
inline DWORD ChecksumBeforeFillIn(const CSyncCalendarRecord&) { return 0; }

// Seconds since 1970-01-01 00:00 UTC (signed) as a file time; fills `out` and returns it.
FILETIME SecondsToFileTime(FILETIME& out, LONG seconds);
// The file time as seconds since 1970; 0 from 2106 on, where 32 bits no longer hold them.
LONG FileTimeToUnixTime(const FILETIME& time);
