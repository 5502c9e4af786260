// Text conversions and the pointer array. The tests run with the OEM code page 850 and ANSI 1252.
#include "core/ptrarray.h"
#include "core/textconv.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;

// The euro sign travels as byte 0x7F in OEM text in both directions, while every other byte keeps
// its code page 850 meaning.
TEST(TextConversion, OemEuroTravelsAs7F)
{
    struct Case {
        const char* label;
        std::string oem;
        std::wstring wide;
    } cases[] = {
        {"euro alone", "\x7F", L"\x20AC"},
        {"euro inside text", "5 \x7F net", L"5 \x20AC net"},
        {"umlauts keep code page 850", "\x84\x94\x81\xE1", L"\x00E4\x00F6\x00FC\x00DF"},
        {"plain ASCII", "Subject", L"Subject"},
        {"empty", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        wchar_t wide[64];
        // Each conversion returns the destination buffer it was given.
        ASSERT_EQ(OemToWide(wide, c.oem.c_str(), 64), wide);
        EXPECT_EQ(std::wstring(wide), c.wide);
        char oem[64];
        ASSERT_EQ(WideToOem(oem, c.wide.c_str(), 64), oem);
        EXPECT_EQ(std::string(oem), c.oem);
    }
}

TEST(TextConversion, NullTextGivesNull)
{
    wchar_t wide[4];
    char narrow[4];
    // A null source gives a null result for all four conversions.
    EXPECT_EQ(OemToWide(wide, nullptr, 4), nullptr);
    EXPECT_EQ(WideToOem(narrow, nullptr, 4), nullptr);
    EXPECT_EQ(AnsiToWide(wide, nullptr, 4), nullptr);
    EXPECT_EQ(WideToAnsi(narrow, nullptr, 4), nullptr);
}

TEST(TextConversion, OutputStaysWithinCapacity)
{
    char oem[6];
    memset(oem, 'X', sizeof oem);
    // Capacity 5 counts the NUL: "ab", the euro as 0x7F and "c" fill four bytes, the NUL the
    // fifth, and byte 5 keeps its 'X'.
    WideToOem(oem, L"ab\x20AC" L"cdefgh", 5);
    EXPECT_STREQ(oem, "ab\x7F" "c");
    EXPECT_EQ(oem[5], 'X');

    char ansi[4];
    WideToAnsi(ansi, L"abcdef", sizeof ansi);
    // With capacity 4 only "abc" fits, ending with the NUL at index 3.
    EXPECT_EQ(ansi[3], 0);
}

TEST(TextConversion, AnsiRoundTrip)
{
    wchar_t wide[16];
    AnsiToWide(wide, "\xE4\x80", 16); // ä and the euro sign in code page 1252
    EXPECT_EQ(std::wstring(wide), L"\x00E4\x20AC");
    char ansi[16];
    WideToAnsi(ansi, wide, sizeof ansi);
    EXPECT_STREQ(ansi, "\xE4\x80");
}

TEST(PtrArray, InsertBeyondCountAppends)
{
    PtrArray a;
    PtrArrayInit(&a);
    int x[4];
    for (int i = 0; i < 3; i++) PtrArrayAdd(&a, &x[i]);
    // An index past the count appends and returns the index actually used, 3.
    EXPECT_EQ(PtrArrayInsert(&a, 500, &x[3]), 3);
    ASSERT_EQ(a.count, 4);
    EXPECT_EQ(a.items[3], &x[3]);
    PtrArrayFree(&a);
    // Freeing resets count and capacity, so the array can be used again.
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.capacity, 0);
}

TEST(PtrArray, GrowsByStepAndRemovesFirstMatch)
{
    PtrArray a{};
    int values[250];
    for (int i = 0; i < 250; i++) EXPECT_EQ(PtrArrayAdd(&a, &values[i]), i);
    // 250 items leave capacity 300, so the block grows in whole steps rather than to the exact
    // count.
    EXPECT_EQ(a.capacity, 300);
    EXPECT_EQ(PtrArrayInsert(&a, 0, &values[7]), 0);
    // The insert leaves &values[7] at index 0 and index 8; Remove takes only the first match and
    // returns 1, so the rest shift back and values[7] is again at index 7.
    EXPECT_EQ(PtrArrayRemove(&a, &values[7]), 1);
    EXPECT_EQ(a.items[0], &values[0]);
    EXPECT_EQ(a.items[7], &values[7]);
    EXPECT_EQ(a.count, 250);
    int absent;
    // A pointer not in the array gives 0 and leaves the count alone.
    EXPECT_EQ(PtrArrayRemove(&a, &absent), 0);
    PtrArrayFree(&a);
}

TEST(PtrArray, SortLeavesArrayWithoutBlockAlone)
{
    PtrArray a{};
    // An array with no block is left as it is: sorting allocates nothing.
    PtrArraySort(&a, [](const void*, const void*) { return 0; });
    EXPECT_EQ(a.items, nullptr);
}
