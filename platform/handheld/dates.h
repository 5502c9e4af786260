// Calendar arithmetic for the handheld's seed and listings, free of Windows: OLE dates (days since
// 30 December 1899, the time as the fraction) as Pocket Outlook keeps them, and FILETIMEs (100 ns
// since 1601) as the message store keeps them. Both are wall-clock values without a time zone.
#pragma once
#include <cstdint>
#include <string>

namespace handheld {

struct CalendarTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

double OleDateFrom(const CalendarTime& t);
// False for dates before 1900 or after 9999, which the store never shows as calendar dates.
bool OleDateParts(double date, CalendarTime* t);

uint64_t FileTimeFrom(const CalendarTime& t);
bool FileTimeParts(uint64_t fileTime, CalendarTime* t);

// "2024-05-01 14:30:00"
std::string FormatCalendarTime(const CalendarTime& t);

} // namespace handheld
