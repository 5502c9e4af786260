// How a series on the server maps to the handheld's recurrence pattern, for the read-out (server to
// record) and the write-back (record to server) alike.
#pragma once

#include "comhelpers.h"

// The record's recurrence types and the server's type and subtype of each. A daily series is type 0
// either way; for the handheld, a daily series on every weekday (the server's fixed daily series,
// which keeps its days as a mask) is type 7.
struct RecurrenceKind {
    LONG recordType;
    KnRecurrenceType type;
    KnRecurrenceSubType subType;
};
constexpr RecurrenceKind RecurrenceKinds[] = {
    {0, KnRecursDaily, KnRecursVariable},   {0, KnRecursDaily, KnRecursFixed},
    {1, KnRecursWeekly, KnRecursVariable},  {2, KnRecursMonthly, KnRecursVariable},
    {3, KnRecursMonthly, KnRecursFixed},    {5, KnRecursYearly, KnRecursVariable},
    {6, KnRecursYearly, KnRecursFixed},
};
constexpr LONG DeviceDailyOnWeekdays = 7;

// The server's day of week (0 Sunday to 6 Saturday, 7 every day, 8 weekdays, 9 weekend days) as the
// handheld's mask of days, by index.
constexpr LONG DayOfWeekMasks[] = {1, 2, 4, 8, 16, 32, 64, 127, 62, 65};
constexpr long DayOfWeekCount = 10;

// The record's type of a server series; a weekly series is variable whatever subtype it names. -1
// for a type the handheld does not have.
inline LONG RecordRecurrenceType(KnRecurrenceType type, KnRecurrenceSubType subType)
{
    LONG found = -1;
    for (const RecurrenceKind& kind : RecurrenceKinds) {
        if (kind.type != type) continue;
        if (kind.subType == subType) return kind.recordType;
        if (found < 0) found = kind.recordType;
    }
    return found;
}

// The server's kind of a record's series; null for a type the server does not have. A daily series
// is variable here: the write-back decides it from the interval.
inline const RecurrenceKind* ServerRecurrenceKind(LONG recordType)
{
    for (const RecurrenceKind& kind : RecurrenceKinds)
        if (kind.recordType == recordType) return &kind;
    return nullptr;
}
