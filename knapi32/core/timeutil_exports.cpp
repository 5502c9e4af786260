// The Windows side of the time utilities: the exported forms, the local time zone and the user's month
// names.
#include "timeutil_exports.h"
#include "timeutil.h"
#include <cstdio>

using namespace knapi;

namespace {

// Joins the two 32-bit halves into one 100-ns count, the high half shifted up by 32 bits.
uint64_t FileTimeValue(const FILETIME& f)
{
    return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// The inverse of FileTimeValue: the low 32 bits go to dwLowDateTime, the upper 32 to
// dwHighDateTime.
void SetFileTime(FILETIME* f, uint64_t value)
{
    f->dwLowDateTime = static_cast<DWORD>(value);
    f->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Maps the DateParts conventions onto SYSTEMTIME, so false means the date lies outside the valid
// OLE range. The year goes back from its 1900 offset, so 124 becomes 2024. Milliseconds are 0
// because the parts are already rounded to the second.
bool ToSystemTime(double date, SYSTEMTIME* st)
{
    DateParts parts;
    if (!OleDateToParts(date, &parts)) return false;
    st->wYear = static_cast<WORD>(parts.year + 1900);
    st->wMonth = static_cast<WORD>(parts.month);
    // DateParts counts the weekday from 1 for Sunday; SYSTEMTIME counts from 0 for Sunday.
    st->wDayOfWeek = static_cast<WORD>(parts.weekday - 1);
    st->wDay = static_cast<WORD>(parts.day);
    st->wHour = static_cast<WORD>(parts.hour);
    st->wMinute = static_cast<WORD>(parts.minute);
    st->wSecond = static_cast<WORD>(parts.second);
    st->wMilliseconds = 0;
    return true;
}

} // namespace

extern "C" {

int __stdcall KNOleDateToSystemTime(const double* date, SYSTEMTIME* systemTime)
{
    if (!date || !systemTime) return 0;
    return ToSystemTime(*date, systemTime) ? 1 : 0;
}

int __stdcall KNFileTimeToKernoTime(const FILETIME* fileTime, int32_t* seconds)
{
    // A null file time still clears the seconds when there is somewhere to write them.
    if (!fileTime) {
        if (seconds) *seconds = 0;
        return 0;
    }
    if (!seconds) return 0;
    return FileTimeToKernoTime(FileTimeValue(*fileTime), seconds);
}

int __stdcall KNUnixTimeToFileTime(const int32_t* seconds, FILETIME* fileTime)
{
    if (!seconds || !fileTime) return 0;
    uint64_t value = 0;
    // UnixTimeToFileTime always answers 1, so its result is not checked.
    UnixTimeToFileTime(*seconds, &value);
    SetFileTime(fileTime, value);
    return 1;
}

int __stdcall KNOleDateToUnixTime(const double* date, int32_t* seconds)
{
    if (!date || !seconds) return 0;
    return OleDateToUnixTime(*date, seconds);
}

int __stdcall KNUnixTimeToOleDate(const int32_t* seconds, double* date)
{
    if (!seconds) {
        if (date) *date = 0;
        return 0;
    }
    return UnixTimeToOleDate(*seconds, date);
}

int __stdcall KNOleDateToFileTime(const double* date, FILETIME* fileTime)
{
    if (!date || !fileTime) return 0;
    SYSTEMTIME local;
    if (!ToSystemTime(*date, &local)) return 0;
    // The system's own zone rules, which also know the daylight-saving dates of past years; the C
    // run time's mktime would count only 1970 to 2038 and does not follow every zone.
    SYSTEMTIME utc;
    FILETIME result;
    // With a null zone the current time zone's rules convert the local fields to UTC.
    // SystemTimeToFileTime fails for years before 1601, and that gives 0.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &result)) return 0;
    *fileTime = result;
    return 1;
}

int __stdcall KNFormatTime(double date, char* buffer, int)
{
    if (!buffer) return 0;
    DateParts parts;
    if (!OleDateToParts(date, &parts)) return 0;
    char month[41] = "";
    // The abbreviated-month constants run on from LOCALE_SABBREVMONTHNAME1, so month 3 picks the
    // third name. A failed lookup leaves the month empty.
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVMONTHNAME1 + parts.month - 1, month, sizeof month))
        month[0] = 0;
    // Day 5, month 3, year 124, 9:07 becomes "05-Mar-2024 9:07", with the user's month name.
    sprintf(buffer, "%02d-%s-%d %d:%02d", parts.day, month, parts.year + 1900, parts.hour, parts.minute);
    return 1;
}

char* __stdcall KNShowName2FileName(const char* name, char* out)
{
    return ShowNameToFileName(name, out);
}

char* __stdcall KNBuildRandomName(char* out, const char* extension, uint32_t high, uint32_t low)
{
    // A null output is handed back at once and no name is built.
    if (!out) return out;
    return BuildRandomName(out, extension, high, low);
}

} // extern "C"
