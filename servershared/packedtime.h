// Record times: signed 32-bit seconds since 1970-01-01 00:00 counted on the local wall clock. No time
// zone is applied either way, so breaking a value down with gmtime gives the same wall clock back, and
// an hour skipped or repeated by daylight saving still counts as 3600 seconds of the clock. Every
// fourth year is a leap year, which holds for 1901 to 2099.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace knapi {

#pragma pack(push, 1)
struct PackedTime {
    uint8_t year;    // years since 1900
    uint8_t month;   // 1 to 12
    uint8_t day;     // 1 to 31
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t weekday; // 0 = Sunday; six-byte values without it are accepted where only the time is read
};
#pragma pack(pop)
static_assert(sizeof(PackedTime) == 7, "PackedTime is a 7-byte layout");
static_assert(offsetof(PackedTime, second) == 5, "the weekday is the optional seventh byte");

// Reads the first six bytes only. Values outside the calendar give what the arithmetic gives.
int32_t PackedTimeToSeconds(const PackedTime* time);
// tm_isdst and the weekday are ignored: the fields are taken as the wall clock they show.
int32_t TmToSeconds(const struct tm* time);

// The system's local clock, weekday included; returns the record.
PackedTime* GetPackedLocalTime(PackedTime* time);
// Local seconds of now, also stored through the pointer when one is given.
int32_t GetLocalSeconds(int32_t* seconds = nullptr);

} // namespace knapi
