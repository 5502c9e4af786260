// The typed string list: the byte layout it leaves behind, what does and does not fit, and the promise
// that no operation writes past the size its owner gives, whatever the area holds.
#include "typedstrings.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace knapi;

namespace {

// Every byte past an area's size is filled with this value, so any operation that writes beyond
// the size it was given leaves a byte that differs from it.
const char kGuard = '\xA5';

// An area of the given size inside a larger buffer whose tail is a guard, so that a write past the
// size shows up.
struct Area {
    // The buffer holds size plus 16 bytes, all set to the guard, and the start bytes are then
    // copied in. The default of two NULs is the empty list. The start bytes must not be longer
    // than size, or they overwrite the guard themselves.
    explicit Area(int size, const std::string& bytes = std::string(2, '\0'))
        : size(size), buffer(size + 16, kGuard)
    {
        memcpy(buffer.data(), bytes.data(), bytes.size());
    }
    char* data() { return buffer.data(); }
    // Copies exactly n bytes, embedded NULs included, so tests can compare whole layouts and not
    // just the first C string.
    std::string bytes(int n) const { return std::string(buffer.data(), n); }
    // Checks only the 16 trailing bytes from index size onward. Whatever an operation leaves
    // inside the size is judged by the tests, not here.
    bool guardIntact() const
    {
        for (size_t i = size; i < buffer.size(); i++)
            if (buffer[i] != kGuard) return false;
        return true;
    }
    int size;
    std::vector<char> buffer;
};

// Lets a test write NULs and type bytes inline with characters. For example, {0, 3, 'a', 0, 0} is
// the empty list's byte 0, one entry of type 3 holding "a", and the closing NUL.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// The entries as a reader sees them, or a note on what is wrong with the layout.
std::vector<std::pair<int, std::string>> Parse(const char* area, int size, std::string* fault)
{
    // The layout read here is byte 0 as NUL, then entries of a type byte, the text and a NUL, and
    // finally a NUL where the next type byte would be. {0,3,'a','b','c',0,0} gives i=1, type 3,
    // "abc", j=5, then i=6 finds the closing NUL. Because a zero type byte ends the loop, no entry
    // of type 0 can be read.
    std::vector<std::pair<int, std::string>> entries;
    // This fault is recorded, but parsing still goes on, so the entries after it are still
    // compared.
    if (area[0] != 0) *fault = "byte 0 is not NUL";
    int i = 1;
    while (i < size && area[i] != 0) {
        const int type = static_cast<unsigned char>(area[i]);
        std::string text;
        int j = i + 1;
        while (j < size && area[j] != 0) text += area[j++];
        // The text's NUL did not fall inside the size, so the entries read so far are returned
        // with the fault.
        if (j >= size) {
            *fault = "entry runs past the size";
            return entries;
        }
        entries.emplace_back(type, text);
        i = j + 1;
    }
    // The loop stopped because i reached the size and not because it found the closing NUL.
    if (i >= size) *fault = "no closing NUL within the size";
    return entries;
}

} // namespace

TEST(RuntimeTypedStrings, EmptyListHoldsNothing)
{
    // A 16-byte area with two NULs is a list with no entries.
    Area area(16);
    for (int type : {1, 3, 255}) {
        SCOPED_TRACE(type);
        // A missing type gives null from the search. The reading call still returns an empty text
        // rather than null, and it leaves the caller's buffer untouched.
        EXPECT_EQ(FindTypedString(area.data(), area.size, type), nullptr);
        char buffer[8] = "keep";
        const char* text = GetTypedString(buffer, area.data(), area.size, type);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
        EXPECT_STREQ(buffer, "keep");
    }
    // The list's end is its closing NUL at offset 1, and its length counts both NULs, so an empty
    // list has length 2.
    EXPECT_EQ(TypedStringListEnd(area.data()), area.data() + 1);
    EXPECT_EQ(TypedStringListLength(area.data()), 2);
}

TEST(RuntimeTypedStrings, MissingAreaGivesNullOrEmpty)
{
    // A one-byte area cannot hold byte 0 and the closing NUL, so it is treated like no area at
    // all.
    char tiny[1] = {0};
    EXPECT_EQ(FindTypedString(nullptr, 16, 3), nullptr);
    EXPECT_EQ(FindTypedString(tiny, 1, 3), nullptr);
    char buffer[8] = "keep";
    EXPECT_STREQ(GetTypedString(buffer, nullptr, 16, 3), "");
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(SetTypedString(nullptr, 16, "abc", -1, 3), nullptr);
}

TEST(RuntimeTypedStrings, SetLaysOutBytesAndRefusesWhatDoesNotFit)
{
    // In 8 bytes an entry costs its text plus 4 bytes: byte 0, the type byte, the text's NUL and
    // the closing NUL. So four characters fill the area exactly, and five would need 9 bytes.
    const std::string empty(2, '\0');
    const std::string withType3 = Bytes({0, 3, 'x', 'y', 0, 0});
    struct Case {
        const char* label;
        std::string before;
        const char* text;
        int maxLength;
        bool stored;
        std::string after; // the bytes in use afterwards
    } cases[] = {
        {"three characters", empty, "abc", -1, true, Bytes({0, 3, 'a', 'b', 'c', 0, 0})},
        {"four characters fill all 8 bytes", empty, "abcd", -1, true, Bytes({0, 3, 'a', 'b', 'c', 'd', 0, 0})},
        {"five characters are refused", empty, "abcde", -1, false, empty},
        {"refused text still removes the old entry", withType3, "abcde", -1, false, empty},
        {"maximum cuts the text", empty, "abcdef", 2, true, Bytes({0, 3, 'a', 'b', 0, 0})},
        {"maximum decides the room", empty, "abcdefgh", 4, true, Bytes({0, 3, 'a', 'b', 'c', 'd', 0, 0})},
        {"maximum above the length", empty, "ab", 10, true, Bytes({0, 3, 'a', 'b', 0, 0})},
        {"replacing an entry", withType3, "q", -1, true, Bytes({0, 3, 'q', 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Area area(8, c.before);
        const char* result = SetTypedString(area.data(), area.size, c.text, c.maxLength, 3);
        if (c.stored) {
            ASSERT_NE(result, nullptr);
            // On success the result points at the new entry's type byte, and the text the search
            // returns starts one byte later.
            EXPECT_EQ(result[0], 3);
            EXPECT_EQ(result + 1, FindTypedString(area.data(), area.size, 3));
        } else {
            EXPECT_EQ(result, nullptr);
        }
        // Only the bytes the list now uses are compared. Bytes after its closing NUL may still
        // hold older content.
        EXPECT_EQ(area.bytes(static_cast<int>(c.after.size())), c.after);
        EXPECT_TRUE(area.guardIntact());
    }
}

TEST(RuntimeTypedStrings, ResultPointsAtTheNewEntry)
{
    Area area(32);
    SetTypedString(area.data(), area.size, "first", -1, 1);
    // A second type is appended after the first entry, and the returned pointer is that new
    // entry's type byte, not the start of the area.
    const char* entry = SetTypedString(area.data(), area.size, "second", -1, 2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry[0], 2);
    EXPECT_STREQ(entry + 1, "second");
    EXPECT_EQ(FindTypedString(area.data(), area.size, 2), entry + 1);
}

TEST(RuntimeTypedStrings, EmptyTextOnlyDeletes)
{
    Area area(32);
    SetTypedString(area.data(), area.size, "abc", -1, 3);
    const char* empty = "";
    // Empty text returns the caller's own pointer, neither null nor a new entry. Its only effect
    // is to delete the old entry, which brings the list back to length 2.
    EXPECT_EQ(SetTypedString(area.data(), area.size, empty, -1, 3), empty);
    EXPECT_EQ(FindTypedString(area.data(), area.size, 3), nullptr);
    EXPECT_EQ(TypedStringListLength(area.data()), 2);
}

TEST(RuntimeTypedStrings, DeletingMovesLaterEntriesDown)
{
    Area area(32);
    SetTypedString(area.data(), area.size, "a", -1, 1);
    SetTypedString(area.data(), area.size, "bb", -1, 2);
    SetTypedString(area.data(), area.size, "ccc", -1, 3);
    // The entry of type 2 (4 bytes: type, "bb", NUL) is removed by moving the "ccc" entry and the
    // closing NUL down over it, so the list shrinks from 14 to 10 bytes.
    DeleteTypedString(area.data(), area.size, 2);
    const std::string expected = Bytes({0, 1, 'a', 0, 3, 'c', 'c', 'c', 0, 0});
    EXPECT_EQ(area.bytes(static_cast<int>(expected.size())), expected);
    EXPECT_EQ(TypedStringListLength(area.data()), static_cast<int>(expected.size()));

    DeleteTypedString(area.data(), area.size, 9); // absent: nothing moves
    EXPECT_EQ(area.bytes(static_cast<int>(expected.size())), expected);

    // A set moves the type to the end: order is the order of insertion.
    SetTypedString(area.data(), area.size, "x", -1, 1);
    // Setting type 1 again first removes its entry from the front and then appends the new one
    // behind "ccc".
    const std::string reordered = Bytes({0, 3, 'c', 'c', 'c', 0, 1, 'x', 0, 0});
    EXPECT_EQ(area.bytes(static_cast<int>(reordered.size())), reordered);
}

TEST(RuntimeTypedStrings, GetCopiesIntoTheBuffer)
{
    Area area(32);
    SetTypedString(area.data(), area.size, "Subject", -1, 4);
    char buffer[16];
    const char* text = GetTypedString(buffer, area.data(), area.size, 4);
    // The returned text points into the area itself, at offset 2 after byte 0 and the type byte.
    // The copy into the buffer is made in addition.
    EXPECT_EQ(text, area.data() + 2);
    EXPECT_STREQ(buffer, "Subject");
    // With no buffer, the call still returns the text in the area.
    EXPECT_STREQ(GetTypedString(nullptr, area.data(), area.size, 4), "Subject");
}

TEST(RuntimeTypedStrings, CutShortensUnlessBelowTheMinimum)
{
    // Entry 1 "ab" leaves 2 bytes of text room in 10: 0,1,a,b,0 then type, text, NUL, NUL.
    const std::string start = Bytes({0, 1, 'a', 'b', 0, 0});
    struct Case {
        const char* label;
        int size;
        const char* text;
        int minLength;
        int maxLength;
        const char* stored; // null: refused
    } cases[] = {
        {"cut to the free room", 10, "wxyz", 0, -1, "wx"},
        {"minimum reached exactly", 10, "wxyz", 2, -1, "wx"},
        {"free room below the minimum", 10, "wxyz", 3, -1, nullptr},
        {"maximum above the free room", 10, "wxyz", 2, 5, "wx"},
        {"maximum within the room", 10, "wxyz", 0, 1, "w"},
        {"fits whole", 64, "wxyz", 0, -1, "wxyz"},
        {"whole text below the minimum is refused although it fits", 64, "0123456789", 15, -1, nullptr},
        {"maximum below the minimum is refused", 64, "0123456789", 5, 4, nullptr},
        {"list already fills the area", 6, "w", 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Area area(c.size, start);
        const char* result = SetTypedStringCut(area.data(), area.size, c.text, c.minLength, c.maxLength, 7);
        std::string fault;
        auto entries = Parse(area.data(), area.size, &fault);
        // Both a stored and a refused text must leave a well-formed list. Entry 1 must stay first
        // and unchanged either way.
        EXPECT_EQ(fault, "");
        ASSERT_GE(entries.size(), 1u);
        EXPECT_EQ(entries[0], std::make_pair(1, std::string("ab")));
        if (c.stored) {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result + 1, c.stored);
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[1], std::make_pair(7, std::string(c.stored)));
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(entries.size(), 1u);
        }
        EXPECT_TRUE(area.guardIntact());
    }
}

TEST(RuntimeTypedStrings, FitIsCutWithoutMinimum)
{
    Area area(10, Bytes({0, 1, 'a', 'b', 0, 0}));
    // With no minimum, the text is cut to the 2 characters of room, exactly as the cut call with
    // minimum 0 does.
    const char* result = SetTypedStringFit(area.data(), area.size, "wxyz", -1, 7);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result + 1, "wx");
    EXPECT_TRUE(area.guardIntact());
}

TEST(RuntimeTypedStrings, ReaderRepairsAnUnclosedArea)
{
    struct Case {
        const char* label;
        std::string bytes;
        int type;
        const char* found; // null: not found
        std::string after;
    } cases[] = {
        {"text running into the hard end is cut there", Bytes({0, 5, 'a', 'b', 'c', 'd', 'e', 'f'}), 5, "abcd",
         Bytes({0, 5, 'a', 'b', 'c', 'd', 0, 0})},
        {"search for another type closes the list", Bytes({0, 5, 'a', 'b', 'c', 'd', 'e', 'f'}), 9, nullptr,
         Bytes({0, 5, 'a', 'b', 'c', 'd', 0, 0})},
        {"no NUL at all", std::string(8, 'Z'), 1, nullptr, std::string(6, 'Z') + std::string(2, '\0')},
        {"type byte in the last but one byte", Bytes({0, 'a', 'b', 'c', 'd', 0, 7, 'x'}), 7, "",
         Bytes({0, 'a', 'b', 'c', 'd', 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Area area(8, c.bytes);
        char* text = FindTypedString(area.data(), area.size, c.type);
        if (c.found) {
            ASSERT_NE(text, nullptr);
            EXPECT_STREQ(text, c.found);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        EXPECT_EQ(area.bytes(8), c.after);
        EXPECT_TRUE(area.guardIntact());
    }
}

TEST(RuntimeTypedStrings, TypeZeroNeverMatchesTheClosingNul)
{
    // A search for type 0 would otherwise take the closing double NUL for an entry and hand out the
    // bytes behind the list.
    Area area(2);
    // An area of size 2 is just byte 0 and the closing NUL. Type 256, which a type byte cannot
    // hold, finds nothing either.
    EXPECT_EQ(FindTypedString(area.data(), area.size, 0), nullptr);
    EXPECT_EQ(FindTypedString(area.data(), area.size, 256), nullptr);
    Area other(16);
    // Type 0 is refused outright and leaves the 16-byte list empty at length 2.
    EXPECT_EQ(SetTypedString(other.data(), other.size, "abc", -1, 0), nullptr);
    EXPECT_EQ(TypedStringListLength(other.data()), 2);
}

TEST(RuntimeTypedStrings, StaysInsideItsSizeUnderAnyOperations)
{
    // Random sets, cuts and deletes against a model of the entries, on sizes down to the smallest.
    uint32_t seed = 12345;
    // A fixed seed makes the sequence of operations the same on every run. The low 8 bits are
    // shifted away before the modulo.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // The sizes run from 2, which holds only the empty list, up to 263, the size of the record's
    // string area in the record tests.
    for (int size : {2, 3, 5, 8, 20, 263}) {
        SCOPED_TRACE(size);
        Area area(size);
        std::vector<std::pair<int, std::string>> model;
        for (int step = 0; step < 400; step++) {
            // Types 1–6, texts of 0–11 copies of one letter, and one of four operations are drawn
            // per step.
            const int type = 1 + static_cast<int>(next(6));
            const std::string text(next(12), static_cast<char>('a' + next(26)));
            const int op = static_cast<int>(next(4));
            // Every operation drops the type from the model first. A delete removes it, and a set
            // or cut removes the old entry even when the new text is refused.
            for (auto it = model.begin(); it != model.end(); ++it)
                if (it->first == type) {
                    model.erase(it);
                    break;
                }
            // The model's byte count is 2 for byte 0 and the closing NUL, plus the text and 2
            // bytes (type byte and NUL) for each entry.
            int used = 2;
            for (auto& e : model) used += static_cast<int>(e.second.size()) + 2;
            if (op == 0) {
                DeleteTypedString(area.data(), size, type);
            } else if (op == 1) {
                const char* r = SetTypedString(area.data(), size, text.c_str(), -1, type);
                // A new entry needs its text plus 2 bytes. With size 8 and an empty model, "abcd"
                // needs 4 + 2 + 2 = 8, so it fits.
                const bool fits = static_cast<int>(text.size()) + used + 2 <= size;
                if (!text.empty() && fits) model.emplace_back(type, text);
                // Empty text only deletes and returns the text pointer, so its result says nothing
                // about fitting.
                if (!text.empty()) {
                    EXPECT_EQ(r != nullptr, fits);
                }
            } else {
                // Operation 2 cuts with no minimum, and operation 3 asks for a minimum of 0–3
                // characters.
                const int minLength = op == 2 ? 0 : static_cast<int>(next(4));
                const char* r = SetTypedStringCut(area.data(), size, text.c_str(), minLength, -1, type);
                // Room is the text space left after the new entry's type byte and NUL, and it may
                // be negative. The stored length is the smaller of the text length and the room,
                // and it must reach both the minimum and zero.
                const int room = size - used - 2;
                const int limit = static_cast<int>(text.size()) <= room ? static_cast<int>(text.size()) : room;
                const bool stored = !text.empty() && limit >= minLength && limit >= 0;
                if (stored) model.emplace_back(type, text.substr(0, limit));
                if (!text.empty()) {
                    EXPECT_EQ(r != nullptr, stored);
                }
            }
            std::string fault;
            auto entries = Parse(area.data(), size, &fault);
            // After each step the area must parse cleanly, hold the model's entries in insertion
            // order, and leave the guard untouched.
            ASSERT_EQ(fault, "") << "step " << step;
            ASSERT_EQ(entries, model) << "step " << step;
            ASSERT_TRUE(area.guardIntact()) << "step " << step;
        }
    }
}
