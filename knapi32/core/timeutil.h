// The four time forms of the library and the conversions between them:
// - the OLE date of the automation surface: days since 1899-12-30, the fraction being the time of day
//   (for days before 1899-12-30 the fraction still counts forward from the day's midnight);
// - local seconds since 1970 (32-bit), as the server records keep them (packedtime.h);
// - the Windows file time, 100-ns units since 1601, here as a 64-bit number;
// - broken-down calendar fields.
// Seconds since 1970 are plain calendar fields: a date turned into seconds and back keeps its fields,
// with no shift between time zones, unless a routine says otherwise. Only the exported conversion
// from an OLE date to a file time consults the local time zone; it lives with the exports.
#pragma once
#include <cstdint>

namespace knapi {

// Calendar fields as an OLE date breaks down. Unlike a C tm, the month counts from 1 and the weekday
// from 1 (Sunday); the year counts from 1900 and the day of the year from 1.
struct DateParts {
    int second;
    int minute;
    int hour;
    int day;
    int month;
    int year;
    int weekday;
    int yearDay;
};

// Valid OLE dates: years 100 to 9999.
const double kMinOleDate = -657434.0;
const double kMaxOleDate = 2958465.0;
// 2038-01-19 00:00:00: the last whole day that local seconds can hold, and its seconds.
const double kLastSecondsDate = 50424.0;
const int32_t kLastSecondsValue = 0x7FFFD280;

// 1 and the fields, rounded to the nearest second; 0 outside the valid range.
int OleDateToParts(double date, DateParts* parts);
// Full year, month 1 to 12 (0: December of the year before). 1 and the date, or 0 for invalid fields.
int OleDateFromParts(int year, int month, int day, int hour, int minute, int second, double* date);

// The OLE date of a file time, also stored through the pointer when one is given.
double FileTimeToOleDate(uint32_t low, uint32_t high, double* date);
// The file time of an OLE date, to the whole second.
uint64_t OleDateToFileTimeValue(double date);
// Seconds since 1970 as a file time; always 1.
int UnixTimeToFileTime(int32_t seconds, uint64_t* fileTime);

// Seconds since 1970 of a file time after 1970 that fits 31 bits; else 0 and the seconds 0.
int FileTimeToKernoTime(uint64_t fileTime, int32_t* seconds);
// The date's calendar fields as local seconds; dates after 2038-01-19 give that day's seconds. 0 for an
// invalid date (the seconds are then 0).
int OleDateToUnixTime(double date, int32_t* seconds);
// The OLE date with the same calendar fields; negative seconds give 0 and the date 0.
int UnixTimeToOleDate(int32_t seconds, double* date);

// A display name made fit for a file name: '*', '.', '/', ':', '?' and '\' become blanks. The output
// holds as much as the name; a null name gives an empty text. Returns the output.
char* ShowNameToFileName(const char* name, char* out);

// A name unique within the process: 8 base-32 digits, '.', the extension. The output holds at least
// 10 bytes more than the extension. Callers pass a number of their own as "high" and the tick count as
// "low". Safe to call from any thread.
char* BuildRandomName(char* out, const char* extension, uint32_t high, uint32_t low);

} // namespace knapi
