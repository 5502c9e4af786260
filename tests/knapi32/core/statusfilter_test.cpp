// The filter texts of the entry and job listings.
#include "packedtime.h"
#include "core/statusfilter.h"
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>

namespace {

// The value is read at a byte offset through memcpy, so the layout is checked without alignment or
// aliasing concerns.
int32_t Seconds(const uint8_t* raw, int offset)
{
    int32_t v;
    memcpy(&v, raw + offset, sizeof v);
    return v;
}

// Seconds stay 0. The start case below writes 10:00:59 but expects Local(…10, 0), so the parser is
// expected to drop the seconds of the window start.
int32_t Local(int year, int month, int day, int hour, int minute)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return knapi::TmToSeconds(&t);
}

TEST(StatusFilter, KeywordsWindowsAndMask)
{
    const int32_t start = Local(2008, 12, 24, 10, 0), end = Local(2008, 12, 31, 18, 30);
    struct Case {
        const char* text;
        uint32_t bits;
        uint16_t mask;
        int32_t start, end;
    } cases[] = {
        {"", 0, 0, 0, -1},
        {nullptr, 0, 0, 0, -1},
        {"Viewed NoFax", 0x220, 0, 0, -1},
        {"  viewed\tNOFAX  ", 0x220, 0, 0, -1},
        {"OnlyEMail WithAttachments", 0x377FF, 0, 0, -1},
        {"OnlyWaitingJobs", 0, 0x20, 0, -1},
        {"Default OnlyWaiting", 0x301FF, 0x20, 0, -1},
        {"Viewedx Unknown None", 0, 0, 0, -1},
        // A window alone selects what the default selects.
        {"STATUSTIME=\"12-24-2008 10:00:59 - 12-31-2008 18:30:00\"", 0x200301FF, 0, start, end},
        {"statustime=\"12-24-2008 10:00:59 - 12-31-2008 18:30:00\" OnlyFax", 0x20037DFF, 0, start, end},
        // A value that is no window is skipped, and what follows the equals sign is read as words.
        {"STATUSTIME=yesterday", 0, 0, 0, -1},
        {"STATUSTIME=Viewed", 0x20, 0, 0, -1},
        {"STATUSTIME=\"12-24-2008\" ReadOnly", 0x80, 0, 0, -1},
    };
    for (const Case& c : cases) {
        knapi::RecordQuery query;
        // Every byte is filled with 0xAB first, so any field the parser fails to set shows up. The
        // loop below expects offsets 0, 4, 8 and 24 to 36 cleared, and the start and end at 12 and
        // 16. An end of -1 marks no window.
        memset(&query, 0xAB, sizeof query);
        uint16_t mask = 0;
        knapi::ParseStatusTimeFilter(c.text, &query, &mask);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&query);
        const char* label = c.text ? c.text : "(null)";
        EXPECT_EQ(knapi::QuerySelection(query), c.bits) << label;
        EXPECT_EQ(mask, c.mask) << label;
        EXPECT_EQ(Seconds(raw, 12), c.start) << label;
        EXPECT_EQ(Seconds(raw, 16), c.end) << label;
        for (int i : {0, 4, 8, 24, 28, 32, 36}) EXPECT_EQ(Seconds(raw, i), 0) << label << " at " << i;
    }
}

TEST(StatusFilter, LongWordsAreCut)
{
    // The room of 201 holds the 200 characters plus the terminator.
    char word[201];
    std::string text(250, 'x');
    text += "  rest";
    // The 250-character word is cut to 200. The rest of the word is skipped, not returned as the
    // next word, so next points past the blanks at "rest".
    const char* next = knapi::NextWord(text.c_str(), word, 200);
    EXPECT_EQ(strlen(word), 200u);
    EXPECT_STREQ(next, "rest");
}

} // namespace
