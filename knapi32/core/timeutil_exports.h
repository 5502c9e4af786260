// The exported time and name utilities of the flat API. The conversions themselves are in timeutil.h;
// these take and give the Windows forms through pointers.
#pragma once
#include <windows.h>
#include <cstdint>

extern "C" {
// 1, or 0 when the date is invalid or a pointer is null.
int __stdcall KNOleDateToSystemTime(const double* date, SYSTEMTIME* systemTime);
// Seconds since 1970 of a file time after 1970 that fits 31 bits: 1; else 0 and the seconds 0.
int __stdcall KNFileTimeToKernoTime(const FILETIME* fileTime, int32_t* seconds);
int __stdcall KNUnixTimeToFileTime(const int32_t* seconds, FILETIME* fileTime);
// The date's calendar fields as local seconds: 1, or 0 when the date is invalid.
int __stdcall KNOleDateToUnixTime(const double* date, int32_t* seconds);
// The OLE date with the seconds' calendar fields: 1, or 0 and the date 0.
int __stdcall KNUnixTimeToOleDate(const int32_t* seconds, double* date);
// The date's fields taken as local time in this computer's time zone, as a UTC file time: 1, or 0
// when the date is invalid or lies before 1601.
int __stdcall KNOleDateToFileTime(const double* date, FILETIME* fileTime);
// "dd-Mon-yyyy h:mm" with the user's abbreviated month name; the buffer holds at least 64 bytes. The
// third argument is not read.
int __stdcall KNFormatTime(double date, char* buffer, int unused);
char* __stdcall KNShowName2FileName(const char* name, char* out);
char* __stdcall KNBuildRandomName(char* out, const char* extension, uint32_t high, uint32_t low);
}
