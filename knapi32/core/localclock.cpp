// What the run-time routines take from the machine: its local clock and the user's thousands
// separator. The byte arithmetic itself lives in packedtime.cpp and textroutines.cpp.
#include "packedtime.h"
#include "textroutines.h"
#include <windows.h>

namespace knapi {

namespace {
// Read from the user's locale by the first caller and kept from then on. One copy per process: a
// copy shared by every process on the machine would let the first user's locale decide the
// numbers of every other user, and let any process change them. Racing first callers all store
// the same character.
char SharedLocaleSeparator = 0;
} // namespace

PackedTime* GetPackedLocalTime(PackedTime* time)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    time->year = static_cast<uint8_t>(now.wYear - 1900);
    time->month = static_cast<uint8_t>(now.wMonth);
    time->day = static_cast<uint8_t>(now.wDay);
    time->hour = static_cast<uint8_t>(now.wHour);
    time->minute = static_cast<uint8_t>(now.wMinute);
    time->second = static_cast<uint8_t>(now.wSecond);
    time->weekday = static_cast<uint8_t>(now.wDayOfWeek);
    return time;
}

int32_t GetLocalSeconds(int32_t* seconds)
{
    PackedTime now;
    const int32_t result = PackedTimeToSeconds(GetPackedLocalTime(&now));
    if (seconds) *seconds = result;
    return result;
}

char* FormatNumberGrouped(char* destination, uint32_t value)
{
    if (SharedLocaleSeparator == 0) {
        char separator[2] = {0, 0};
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator);
        SharedLocaleSeparator = separator[0] ? separator[0] : '.';
    }
    return FormatNumberGroupedWith(destination, value, SharedLocaleSeparator);
}

} // namespace knapi
