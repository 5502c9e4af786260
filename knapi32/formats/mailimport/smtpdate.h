// RFC 822 dates of message headers, as the import and the export KNSMTPString2Time read them.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdint>

namespace knapi {

// Seconds since 1 January 1970 UTC; 0 when the text cannot be read, -1 when the wall time comes before
// 1970. The weekday and the seconds are optional; day, month, year, hours and minutes and a zone are
// needed. A zone is numeric (+hhmm, -hhmm) or one of the usual names; an unknown name counts as UTC.
int32_t ParseSmtpDate(const char* text);

// The zone offset in minutes east of UTC of a zone word as the parser reads it (upper-cased, compared
// at its start); false for a word that names no known zone.
bool SmtpZoneOffset(const char* word, int* minutes);

// Wall time to seconds as if it were UTC, for 1970 to 2099 (every fourth year a leap year); a year
// before 1970 gives 0. Month 0 to 11.
int32_t DateToSeconds(int year, int month, int day, int hour, int minute, int second);

} // namespace knapi
