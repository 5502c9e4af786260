// The property store on real files: the bytes it leaves on disk, the values it hands back through the
// exports, its error codes, and the older text form with its conversion to the binary form.
#include "legacyprops.h"
#include "propfile.h"
#include "typedstrings.h"
#include <windows.h>
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"

using namespace knapi;

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// Reads four bytes at offset at in the machine's byte order; at + 4 must lie inside s, since
// nothing here checks the size.
uint32_t U32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, s.data() + at, 4);
    return v;
}

// The directory starts right behind the 10-byte header and holds 16-byte entries, so entry 0 sits
// at byte 10 and entry 3 at byte 58; the entry is copied byte for byte into a
// PropertyDirectoryEntry.
PropertyDirectoryEntry Entry(const std::string& file, size_t index)
{
    PropertyDirectoryEntry e;
    memcpy(&e, file.data() + 10 + 16 * index, 16);
    return e;
}

// Overwrites n bytes in place without growing the string, so at + n must not pass its end.
void Patch(std::string* file, size_t at, const void* data, size_t n) { memcpy(&(*file)[at], data, n); }

// Each test works in its own temporary folder; the helpers wrap the exports so tests can compare
// whole strings.
class PropertyFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.reset(new testsupport::TempFolder("propfile_test"));
        // The trailing backslash lets Path join a bare file name onto the folder.
        dir_ = folder_->Path() + "\\";
    }
    // Dropping the folder object here ends its life before the next test builds a new one.
    void TearDown() override { folder_.reset(); }

    std::string Path(const char* name) const { return dir_ + name; }

    // kPropOpenNameAsGiven keeps the name exactly; without it, as the Get/Set test shows, the
    // extension is replaced by ".0tx". EXPECT is used instead of ASSERT because gtest's ASSERT
    // macros only work in functions returning void, so callers assert on the result themselves.
    PropertyHandle* OpenNew(const char* name = "entry.0tx")
    {
        PropertyHandle* h = KNOpenProperty(Path(name).c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
        EXPECT_NE(h, nullptr);
        return h;
    }

    static int WriteText(PropertyHandle* h, uint32_t id, const std::string& text, int* cursor = nullptr,
                         unsigned flags = 0)
    {
        // A successful write returns the number of bytes taken, which tests compare with the text
        // length.
        return KNWriteProperty(h, id, PropText, text.data(), int(text.size()), cursor, flags);
    }

    static std::string ReadText(PropertyHandle* h, uint32_t id)
    {
        // A null buffer of size 0 only asks for the size, which counts the terminating NUL:
        // "Hallo" gives 6.
        const int need = KNReadProperty(h, id, nullptr, 0, nullptr, 0);
        // Zero or less means no value or an error, reported as a marker string so a mismatch reads
        // clearly in the failure message.
        if (need <= 0) return "<missing>";
        // The buffer is pre-filled with 0xEE so the check below proves the library wrote the
        // terminator itself rather than a zero being there by chance.
        std::string buf(size_t(need), '\xEE');
        const int got = KNReadProperty(h, id, &buf[0], need, nullptr, 0);
        if (got < 0) return "<error>";
        // The read returns the text length without the NUL, so the terminator is expected at index
        // got, e.g. buf[5] for "Hallo".
        EXPECT_EQ(buf[size_t(got)], '\0');
        return buf.substr(0, size_t(got));
    }

    // Owns the test's temporary folder until TearDown resets it.
    std::unique_ptr<testsupport::TempFolder> folder_;
    std::string dir_; // with trailing backslash
};

// --- Layout on disk -------------------------------------------------------------------------------

TEST_F(PropertyFileTest, NewFileIsHeaderAndTwentyEmptyEntries)
{
    // A fresh file is a 10-byte header plus room for 20 empty 16-byte directory entries: 10 + 20 *
    // 16 = 330 bytes, every entry byte zero.
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    // Closing a valid handle returns 1; a null handle gives 0.
    EXPECT_EQ(KNCloseProperty(h, 0), 1);
    const std::string file = ReadAll(Path("entry.0tx"));
    std::string expected("\xFD\xFF\x06\x07\x66\x00\x14\x00\x00\x00", 10);
    expected += std::string(320, '\0');
    EXPECT_EQ(file.size(), 330u);
    EXPECT_EQ(file, expected);
}

TEST_F(PropertyFileTest, TwentyFirstIdGrowsDirectoryAndMovesData)
{
    // Fills all 20 entries first. "value 1" to "value 9" take 7 bytes each and "value 10" to
    // "value 20" 8 bytes each, so dataBytes ends at 63 + 88 = 151 and the file at 481 bytes.
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    size_t dataBytes = 0;
    for (uint32_t id = 1; id <= 20; id++) {
        const std::string v = "value " + std::to_string(id);
        ASSERT_EQ(WriteText(h, id, v), int(v.size()));
        dataBytes += v.size();
    }
    KNCloseProperty(h, 0);
    const std::string before = ReadAll(Path("entry.0tx"));
    ASSERT_EQ(before.size(), 330 + dataBytes);

    // The 21st id goes through a reopened handle, so the growth works on the directory as read
    // back from disk.
    h = KNOpenProperty(Path("entry.0tx").c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WriteText(h, 21, "twenty-one"), 10);
    KNCloseProperty(h, 0);
    const std::string after = ReadAll(Path("entry.0tx"));
    // Growing to 40 entries inserts 320 directory bytes and the new value adds 10: 481 + 330 =
    // 811.
    EXPECT_EQ(after.size(), before.size() + 320 + 10);
    // The 32-bit word at offset 6 holds the number of directory entries, now 40.
    EXPECT_EQ(U32(after, 6), 40u);
    for (size_t i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        // For text the value field is the data's file position, so every old entry moves by
        // exactly the inserted 320 bytes while its length stays.
        EXPECT_EQ(Entry(after, i).value, Entry(before, i).value + 320);
        EXPECT_EQ(Entry(after, i).length, Entry(before, i).length);
    }
    // The old data block now starts at 650 = 10 + 40 * 16 and is unchanged and in the same order.
    EXPECT_EQ(after.substr(650, dataBytes), before.substr(330, dataBytes));
    EXPECT_EQ(Entry(after, 20).id, 21u);
    // The new value lands behind all old data, in the first of the 20 new entries.
    EXPECT_EQ(Entry(after, 20).value, 650 + dataBytes);

    // A read-only reopen confirms that every value survived the move.
    h = KNOpenProperty(Path("entry.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    for (uint32_t id = 1; id <= 20; id++) EXPECT_EQ(ReadText(h, id), "value " + std::to_string(id));
    EXPECT_EQ(ReadText(h, 21), "twenty-one");
    KNCloseProperty(h, 0);
}

// --- Error codes -----------------------------------------------------------------------------------

TEST_F(PropertyFileTest, ErrorCodes)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    // Id 3 holds a 4-byte number and id 5 a 5-byte text; the cases below depend on both.
    const int32_t number = 1234;
    ASSERT_EQ(KNWriteProperty(h, 3, PropNumber, &number, 4, nullptr, 0), 4);
    ASSERT_EQ(WriteText(h, 5, "Hallo"), 5);
    char buf[64];
    // Each case pairs a call with its expected return and the error code it must leave on the
    // handle.
    struct Case {
        const char* label;
        std::function<int()> call;
        int result;
        int error;
    };
    // All cases run in order on one handle, so the refused writes and deletes must leave ids 3 and
    // 5 untouched for the cases after them. A size query succeeds yet leaves code 7, as does a
    // buffer one byte short of text plus NUL, which returns -1; a successful read sets the code
    // back to 0. Ids 0 and 22 are refused with 14 for reads and writes, yet deleting id 0 returns
    // 1.
    const Case cases[] = {
        {"text length query", [&] { return KNReadProperty(h, 5, nullptr, 0, nullptr, 0); }, 6, 7},
        {"text read", [&] { return KNReadProperty(h, 5, buf, 6, nullptr, 0); }, 5, 0},
        {"buffer one short", [&] { return KNReadProperty(h, 5, buf, 5, nullptr, 0); }, -1, 7},
        {"number length query", [&] { return KNReadProperty(h, 3, nullptr, 0, nullptr, 0); }, 4, 7},
        {"missing id", [&] { return KNReadProperty(h, 99, buf, 64, nullptr, 0); }, 0, 5},
        {"read id 22", [&] { return KNReadProperty(h, 22, buf, 64, nullptr, 0); }, 0, 14},
        {"text onto number", [&] { return WriteText(h, 3, "x"); }, -1, 8},
        {"number onto text", [&] { return KNWriteProperty(h, 5, PropNumber, &number, 4, nullptr, 0); }, -1, 8},
        {"type 0", [&] { return KNWriteProperty(h, 7, 0, "x", 1, nullptr, 0); }, 0, 9},
        {"unlisted type", [&] { return KNWriteProperty(h, 7, 0x2000, "x", 1, nullptr, 0); }, 0, 9},
        {"write id 0", [&] { return WriteText(h, 0, "x"); }, 0, 14},
        {"write id 22", [&] { return WriteText(h, 22, "x"); }, 0, 14},
        {"delete id 22", [&] { return KNDeleteProperty(h, 22); }, 0, 14},
        {"delete id 0", [&] { return KNDeleteProperty(h, 0); }, 1, 0},
        {"delete missing", [&] { return KNDeleteProperty(h, 98); }, 0, 5},
        {"stream kind not listed", [&] { return OpenPropertyStream(h, 3, 5) ? 1 : 0; }, 0, 14},
        {"read stream of a number", [&] { return OpenPropertyStream(h, 16, 3) ? 1 : 0; }, 0, 8},
        {"read stream of a missing id", [&] { return OpenPropertyStream(h, 16, 97) ? 1 : 0; }, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.call(), c.result);
        // The error is queried right after each call, since the next call replaces the code.
        EXPECT_EQ(KNGetLastPropertyError(h), c.error);
    }
    // With a cursor the first read returns all 5 bytes and moves the cursor to the end; the second
    // returns 0 and sets 11 to mark that end.
    int cursor = 0;
    EXPECT_EQ(KNReadProperty(h, 5, buf, 64, &cursor, 0), 5);
    EXPECT_EQ(KNReadProperty(h, 5, buf, 64, &cursor, 0), 0);
    EXPECT_EQ(KNGetLastPropertyError(h), 11);
    KNCloseProperty(h, 0);

    // A null handle.
    EXPECT_EQ(KNGetLastPropertyError(nullptr), 12);
    // Like the error query, which answers 12 for a null handle, each export given a null handle
    // returns 0, and an empty file name opens nothing.
    EXPECT_EQ(KNReadProperty(nullptr, 5, buf, 64, nullptr, 0), 0);
    EXPECT_EQ(WriteText(nullptr, 5, "x"), 0);
    EXPECT_EQ(KNDeleteProperty(nullptr, 5), 0);
    EXPECT_EQ(KNCloseProperty(nullptr, 0), 0);
    EXPECT_EQ(KNOpenProperty("", kPropOpenReadWrite), nullptr);
}

// --- Values of every type --------------------------------------------------------------------------

TEST_F(PropertyFileTest, ValuesOfEveryTypeReadBack)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    // A negative number checks that the sign comes back intact.
    const int32_t number = -7;
    // Ten bytes including zero bytes and 0xFF, so a read that stopped at the first NUL would not
    // match.
    const std::string bytes("\x00\x01\xFF\x00 binary", 10);
    // The record is a 12-byte fixed part followed by a typed-string list with entries 1 and 2;
    // listLength is measured after both are set.
    std::vector<char> record(64, 0);
    memcpy(record.data(), "FIXEDPART", 9);                 // a 12-byte fixed part
    SetTypedString(record.data() + 12, 52, "Anna", -1, 1);
    SetTypedString(record.data() + 12, 52, "extra", -1, 2);
    const int listLength = TypedStringListLength(record.data() + 12);
    // Bytes 4 and 5 form the kind word 0x1000 = 4096 in little-endian order, above the 4095 limit
    // named below; bytes 6 to 9 are placeholders the read replaces, and "TAIL!" starts at offset
    // 10.
    char structure[16] = {'S', 'T', 'R', 'U', 0x00, 0x10, 1, 2, 3, 4, 'T', 'A', 'I', 'L', '!', 0};

    ASSERT_EQ(KNWriteProperty(h, 10, PropNumber, &number, 4, nullptr, 0), 4);
    // The literal is split because "\xE1e" would be read as one hex escape; the bytes 0x81 and
    // 0xE1 are stored and returned unchanged, 5 bytes in all.
    ASSERT_EQ(WriteText(h, 11, "Gr\x81\xE1" "e"), 5);
    ASSERT_EQ(KNWriteProperty(h, 12, PropBytes, bytes.data(), int(bytes.size()), nullptr, 0), 10);
    // Only the fixed length 12 is passed; the library measures the list behind it and reports 12 +
    // listLength as written.
    ASSERT_EQ(KNWriteProperty(h, 13, PropRecordList, record.data(), 12, nullptr, 0), 12 + listLength);
    ASSERT_EQ(KNWriteProperty(h, 14, PropStruct, structure, 16, nullptr, 0), 16);
    KNCloseProperty(h, 0);

    h = KNOpenProperty(Path("entry.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    int32_t n = 0;
    // A number reads back as exactly 4 bytes.
    EXPECT_EQ(KNReadProperty(h, 10, &n, 4, nullptr, 0), 4);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(ReadText(h, 11), "Gr\x81\xE1" "e");
    char buf[128] = {};
    EXPECT_EQ(KNReadProperty(h, 12, buf, sizeof buf, nullptr, 0), 10);
    EXPECT_EQ(std::string(buf, 10), bytes);
    // The size query for a record list gives the same count as the read, with no extra byte for a
    // terminator, unlike text.
    EXPECT_EQ(KNReadProperty(h, 13, nullptr, 0, nullptr, 0), 12 + listLength);
    EXPECT_EQ(KNReadProperty(h, 13, buf, sizeof buf, nullptr, 0), 12 + listLength);
    EXPECT_EQ(memcmp(buf, record.data(), size_t(12 + listLength)), 0);
    // kReadFixedLength limits the returned count to the 12-byte fixed part.
    EXPECT_EQ(KNReadProperty(h, 13, buf, sizeof buf, nullptr, kReadFixedLength), 12);
    // The list is looked up at buf + 12 with listLength as its bound, and entry 2 must read
    // "extra".
    EXPECT_STREQ(GetTypedString(nullptr, buf + 12, listLength, 2), "extra");
    // A structure whose kind word is above 4095 gets the address of its own tail at offset 6.
    EXPECT_EQ(KNReadProperty(h, 14, buf, sizeof buf, nullptr, 0), 16);
    // The four bytes at offset 6 are compared with the low 32 bits of the address of buf + 10,
    // where the tail sits.
    EXPECT_EQ(U32(std::string(buf, 16), 6), uint32_t(reinterpret_cast<uintptr_t>(buf + 10)));
    EXPECT_EQ(std::string(buf + 10, 5), "TAIL!");
    KNCloseProperty(h, 0);

    // Stored as the layout says: the number in the entry, a record behind its 8-byte header.
    const std::string file = ReadAll(Path("entry.0tx"));
    // Entry 0 is id 10: its value field holds -7 itself, so the number takes no data bytes. Part
    // 0x8001 is part 1 with the top bit set, the bit that an append behind other data clears.
    EXPECT_EQ(Entry(file, 0).type, PropNumber);
    EXPECT_EQ(Entry(file, 0).value, uint32_t(-7));
    EXPECT_EQ(Entry(file, 0).part, 0x8001);
    // Entry 3 is id 13. Its stored length adds an 8-byte header whose first word is the record
    // length 12 + listLength and whose second is the fixed length 12.
    const PropertyDirectoryEntry r = Entry(file, 3);
    EXPECT_EQ(r.length, uint32_t(8 + 12 + listLength));
    EXPECT_EQ(U32(file, r.value), uint32_t(12 + listLength));
    EXPECT_EQ(U32(file, r.value + 4), 12u);
}

TEST_F(PropertyFileTest, GetAndSetReplaceTheExtension)
{
    // Without kPropOpenNameAsGiven, "00001234.001" becomes "00001234.0tx"; each Set or Get call
    // opens, acts and closes on its own.
    const std::string entry = Path("00001234.001");
    EXPECT_EQ(KNSetProperty(entry.c_str(), 24, PropText, "reply@example.org", 17, 0), 17);
    // One 17-byte text in a fresh file: 330 + 17 = 347 bytes.
    EXPECT_EQ(ReadAll(Path("00001234.0tx")).size(), 330u + 17);
    char buf[64];
    EXPECT_EQ(KNGetProperty(entry.c_str(), 24, buf, sizeof buf, 0), 17);
    EXPECT_STREQ(buf, "reply@example.org");
    // With the real name and kPropOpenNameAsGiven the same value is found.
    EXPECT_EQ(KNGetProperty(Path("00001234.0tx").c_str(), 24, buf, sizeof buf, kPropOpenNameAsGiven), 17);
    // A file that does not exist reads as 0.
    EXPECT_EQ(KNGetProperty(Path("missing.001").c_str(), 24, buf, sizeof buf, 0), 0);
}

// --- Parts and cursors -----------------------------------------------------------------------------

TEST_F(PropertyFileTest, AppendsAtTheEndGrowOnePart)
{
    // When a value's data ends at the file's end, appends extend that one part: "abc" plus "defg"
    // gives one entry of length 7.
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WriteText(h, 30, "abc", nullptr, kWriteAppendPart), 3);
    ASSERT_EQ(WriteText(h, 30, "defg", nullptr, kWriteAppendPart), 4);
    EXPECT_EQ(ReadText(h, 30), "abcdefg");
    KNCloseProperty(h, 0);
    const std::string file = ReadAll(Path("entry.0tx"));
    EXPECT_EQ(Entry(file, 0).length, 7u);
    EXPECT_EQ(Entry(file, 0).part, 0x8001);
    // The second entry stays unused (id 0), so no second part was made.
    EXPECT_EQ(Entry(file, 1).id, 0u);
}

TEST_F(PropertyFileTest, AppendBehindOtherDataMakesAPartAndCursorWalksThem)
{
    // Id 31's data follows id 30's, so the append to 30 cannot grow in place: a new part goes into
    // entry 2 as part 2 with the top bit, and entry 0 keeps part 1 without it.
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WriteText(h, 30, "first-"), 6);
    ASSERT_EQ(WriteText(h, 31, "other"), 5);
    ASSERT_EQ(WriteText(h, 30, "second", nullptr, kWriteAppendPart), 6);
    EXPECT_EQ(ReadText(h, 30), "first-second");
    EXPECT_EQ(ReadText(h, 31), "other");
    // The file is read before the handle closes, so these directory changes are expected on disk
    // already.
    const std::string file = ReadAll(Path("entry.0tx"));
    EXPECT_EQ(Entry(file, 0).part, 1);        // lost its last bit
    EXPECT_EQ(Entry(file, 2).id, 30u);
    EXPECT_EQ(Entry(file, 2).part, 0x8002);

    // Reading through a cursor in small pieces crosses from part to part; then the cursor is at its end.
    int cursor = 0;
    std::string pieces;
    char buf[5];
    // A 5-byte buffer takes at most 4 bytes plus NUL per call; the second piece "t-se" joins the
    // last two bytes of part 1 with the first two of part 2.
    for (int got; (got = KNReadProperty(h, 30, buf, sizeof buf, &cursor, 0)) > 0;) {
        EXPECT_LE(got, 4);
        EXPECT_EQ(buf[got], '\0');
        pieces += std::string(buf, size_t(got)) + "|";
    }
    EXPECT_EQ(pieces, "firs|t-se|cond|");
    // After the last piece the next call returns 0 and leaves 11.
    EXPECT_EQ(KNGetLastPropertyError(h), 11);
    KNCloseProperty(h, 0);
}

TEST_F(PropertyFileTest, LineModeReadsOneLineAtATime)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    // The value mixes "\r\n" and bare "\n" endings, and its middle line is longer than 10
    // characters.
    ASSERT_GT(WriteText(h, 40, "BEGIN:VCALENDAR\r\nSUMMARY:a very long line here\r\nEND\n"), 0);
    struct Case {
        const char* label;
        unsigned flags;
        int buffer;
        std::vector<std::string> lines;
    };
    // kReadLine returns one line per call and kReadStripLineEnd drops its ending. An 11-byte
    // buffer fits 10 characters, so "BEGIN:VCALENDAR" comes back as "BEGIN:VCAL", the rest of that
    // line is skipped and the next call starts at "SUMMARY".
    const Case cases[] = {
        {"lines with their ends", kReadLine, 64, {"BEGIN:VCALENDAR\r\n", "SUMMARY:a very long line here\r\n", "END\n"}},
        {"line ends removed", kReadLine | kReadStripLineEnd, 64, {"BEGIN:VCALENDAR", "SUMMARY:a very long line here", "END"}},
        {"rest of a long line skipped", kReadLine | kReadStripLineEnd, 11, {"BEGIN:VCAL", "SUMMARY:a ", "END"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case restarts its cursor at 0, so all three read the same value from its start.
        int cursor = 0;
        std::vector<std::string> lines;
        // Each line is taken up to the NUL the library writes, so the buffer needs room for it.
        std::vector<char> buf(size_t(c.buffer));
        for (int got; (got = KNReadProperty(h, 40, buf.data(), c.buffer, &cursor, c.flags)) > 0;)
            lines.push_back(std::string(buf.data()));
        EXPECT_EQ(lines, c.lines);
    }
    KNCloseProperty(h, 0);
}

TEST_F(PropertyFileTest, WriteCursorReplacesFirstThenAppends)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    // The first write through a fresh cursor replaces the 9-byte old value and the second
    // continues behind it, so nothing of "old value" is left.
    ASSERT_EQ(WriteText(h, 50, "old value"), 9);
    int cursor = 0;
    ASSERT_EQ(WriteText(h, 50, "new ", &cursor), 4);
    ASSERT_EQ(WriteText(h, 50, "value", &cursor), 5);
    EXPECT_EQ(ReadText(h, 50), "new value");
    KNCloseProperty(h, 0);
}

TEST_F(PropertyFileTest, DeletingAMiddleValueShrinksTheFile)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    // Id 2 ends up in two parts: 16 bytes in front of "three" and 9 bytes behind it.
    WriteText(h, 1, "one");
    WriteText(h, 2, "the middle value");
    WriteText(h, 3, "three");
    WriteText(h, 2, " and more", nullptr, kWriteAppendPart);   // a second part behind "three"
    KNCloseProperty(h, 0);
    const size_t before = ReadAll(Path("entry.0tx")).size();
    // The delete runs on a reopened handle, so it works on parts found in the directory read from
    // disk.
    h = KNOpenProperty(Path("entry.0tx").c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KNDeleteProperty(h, 2), 1);
    EXPECT_EQ(ReadText(h, 1), "one");
    EXPECT_EQ(ReadText(h, 3), "three");
    EXPECT_EQ(ReadText(h, 2), "<missing>");
    KNCloseProperty(h, 0);
    // Both parts' data go, 16 + 9 bytes, while the directory keeps its 20 entries, so the file
    // shrinks by exactly 25.
    EXPECT_EQ(ReadAll(Path("entry.0tx")).size(), before - 16 - 9);
}

// A value written piece by piece through a cursor, with another value written between the pieces:
// the later pieces must make room, not land on the other value's bytes.
TEST_F(PropertyFileTest, CursorWriteInsideAValueKeepsTheValueBehindIt)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    int cursor = 0;
    // The cursor keeps its place in id 60 across the writes to other ids.
    ASSERT_EQ(WriteText(h, 60, "Header-1\r\n", &cursor), 10);
    ASSERT_EQ(WriteText(h, 61, "neighbour"), 9);
    const int32_t number = 5;
    // The number lives in its entry and adds no data bytes.
    ASSERT_EQ(KNWriteProperty(h, 62, PropNumber, &number, 4, nullptr, 0), 4);
    ASSERT_EQ(WriteText(h, 63, "last"), 4);
    ASSERT_EQ(WriteText(h, 60, "Header-2\r\n", &cursor), 10);
    EXPECT_EQ(ReadText(h, 60), "Header-1\r\nHeader-2\r\n");
    EXPECT_EQ(ReadText(h, 61), "neighbour");
    EXPECT_EQ(ReadText(h, 63), "last");
    KNCloseProperty(h, 0);
    h = KNOpenProperty(Path("entry.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    EXPECT_EQ(ReadText(h, 60), "Header-1\r\nHeader-2\r\n");
    EXPECT_EQ(ReadText(h, 61), "neighbour");
    EXPECT_EQ(ReadText(h, 63), "last");
    KNCloseProperty(h, 0);
    // 20 bytes for id 60, 9 for id 61 and 4 for id 63: the second piece took new room without a
    // stray copy, and four ids with any extra part still fit the 20 entries.
    EXPECT_EQ(ReadAll(Path("entry.0tx")).size(), 330u + 20 + 9 + 4);
}

TEST_F(PropertyFileTest, StreamsWriteAndReadAPart)
{
    PropertyHandle* h = OpenNew();
    ASSERT_NE(h, nullptr);
    WriteText(h, 1, "before");
    // Kind 1 opens id 41 for writing; the stream is never passed to fclose here, and its text is
    // expected in id 41 once the handle is closed.
    FILE* f = OpenPropertyStream(h, 1, 41);
    ASSERT_NE(f, nullptr);
    fputs("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", f);
    KNCloseProperty(h, 0);
    h = KNOpenProperty(Path("entry.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadText(h, 41), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    // Writing id 41 through the stream left id 1 as it was.
    EXPECT_EQ(ReadText(h, 1), "before");
    // Kind 16 opens an existing value for reading, and fgets returns its first line with the line
    // end.
    f = OpenPropertyStream(h, 16, 41);
    ASSERT_NE(f, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "BEGIN:VCALENDAR\r\n");
    KNCloseProperty(h, 0);
}

// --- Corrupt files ---------------------------------------------------------------------------------

TEST_F(PropertyFileTest, CorruptLengthsNeverDriveACopy)
{
    // A good file with a text at entry 0 and a record list (8-byte fixed part plus list) at entry
    // 1 is the base that each case damages in one 4-byte word.
    PropertyHandle* h = OpenNew("good.0tx");
    ASSERT_NE(h, nullptr);
    WriteText(h, 1, "text");
    std::vector<char> record(40, 0);
    SetTypedString(record.data() + 8, 32, "x", -1, 1);
    KNWriteProperty(h, 2, PropRecordList, record.data(), 8, nullptr, 0);
    KNCloseProperty(h, 0);
    const std::string good = ReadAll(Path("good.0tx"));
    const PropertyDirectoryEntry text = Entry(good, 0);
    // Entry 1's value field is the file position of the record's header, which the record cases
    // patch.
    const PropertyDirectoryEntry rec = Entry(good, 1);

    struct Case {
        const char* label;
        size_t at;
        uint32_t value;
        uint32_t id;
        bool opens;
    };
    // Offset 6 is the directory count; in entry 0 at byte 10, +8 is the part length and +12 its
    // file position; at rec.value the record's first word is its length and the next its fixed
    // length. A damaged count fails at open, the other damage only when the value is read.
    const Case cases[] = {
        {"directory count beyond the file", 6, 0x10000000, 1, false},
        {"directory count that overflows", 6, 0xFFFFFFFF, 1, false},
        {"part length past the end", 10 + 8, 0x7FFFFF00, 1, true},
        {"part position past the end", 10 + 12, 0xFFFFFFF0, 1, true},
        {"part position inside the directory", 10 + 12, 12, 1, true},
        {"record length beyond its part", rec.value, 0x7FFFFFF0, 2, true},
        {"fixed part longer than the record", rec.value + 4, 0x1000, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bad = good;
        Patch(&bad, c.at, &c.value, 4);
        WriteAll(Path("bad.0tx"), bad);
        h = KNOpenProperty(Path("bad.0tx").c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
        EXPECT_EQ(h != nullptr, c.opens);
        if (!h) continue;
        // 16 guard bytes of 0xA5 sit behind the 256 the library may fill; any change there shows a
        // copy past the given size.
        std::vector<char> buf(256 + 16, '\xA5');
        int cursor = 0;
        // Both the cursor read and the plain read must return 0 and leave PropErrCorrupt.
        EXPECT_EQ(KNReadProperty(h, c.id, buf.data(), 256, &cursor, 0), 0);
        EXPECT_EQ(KNGetLastPropertyError(h), PropErrCorrupt);
        EXPECT_EQ(KNReadProperty(h, c.id, buf.data(), 256, nullptr, 0), 0);
        EXPECT_EQ(KNGetLastPropertyError(h), PropErrCorrupt);
        for (size_t i = 256; i < buf.size(); i++) ASSERT_EQ(buf[i], '\xA5');
        // Writing around the damage is refused the same way, and the file does not grow wild.
        if (c.id == 1) {
            // For the text value an append is refused with PropErrCorrupt too.
            EXPECT_EQ(WriteText(h, c.id, "again", nullptr, kWriteAppendPart), 0);
            EXPECT_EQ(KNGetLastPropertyError(h), PropErrCorrupt);
        }
        KNCloseProperty(h, 0);
        // The damaged file must be byte for byte the same after close, so nothing was written
        // back.
        EXPECT_EQ(ReadAll(Path("bad.0tx")), bad);
    }
    (void)text;
}

TEST_F(PropertyFileTest, OutdatedVersionIsKeptAsideForAWriter)
{
    // This header differs from a fresh file's only in the byte at offset 4, and the file is only
    // 10 bytes long.
    std::string old("\xFD\xFF\x06\x07\x65\x00\x00\x00\x00\x00", 10);
    WriteAll(Path("old.0tx"), old);
    // A reader refuses the old version outright.
    EXPECT_EQ(KNOpenProperty(Path("old.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven), nullptr);
    // A writer moves the old bytes aside to "old.0tx.old" and starts a fresh file: 330 + 5 = 335
    // bytes after "fresh".
    PropertyHandle* h = KNOpenProperty(Path("old.0tx").c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WriteText(h, 1, "fresh"), 5);
    KNCloseProperty(h, 0);
    EXPECT_EQ(ReadAll(Path("old.0tx.old")), old);
    EXPECT_EQ(ReadAll(Path("old.0tx")).size(), 335u);
}

// --- Files embedded in a pack -----------------------------------------------------------------------

TEST_F(PropertyFileTest, EmbeddedFileReadsAndRefusesWrites)
{
    // 0x123 = 291 bytes of padding will sit in front of the embedded file inside the pack.
    const uint64_t offset = 0x123;
    PropertyHandle* h = OpenNew("embedded.0tx");
    ASSERT_NE(h, nullptr);
    uint64_t length = 0;
    // Pack length and offset are stored as 8-byte values; the length starts at 0 because the file
    // size is only known after close.
    ASSERT_EQ(KNWriteProperty(h, kPackLengthId, PropBytes, &length, 8, nullptr, 0), 8);
    ASSERT_EQ(KNWriteProperty(h, kPackOffsetId, PropBytes, &offset, 8, nullptr, 0), 8);
    ASSERT_EQ(WriteText(h, 700, "packed body\r\nline two\r\n"), 23);
    KNCloseProperty(h, 0);
    // The length value is rewritten in place of itself, so the file keeps its size.
    length = ReadAll(Path("embedded.0tx")).size();
    // The new value has the same size as the old, so it is rewritten in place and the size it
    // records stays true.
    ASSERT_EQ(KNSetProperty(Path("embedded.0tx").c_str(), kPackLengthId, PropBytes, &length, 8, kPropOpenNameAsGiven), 8);
    const std::string embedded = ReadAll(Path("embedded.0tx"));
    ASSERT_EQ(embedded.size(), length);
    CreateDirectoryA(Path("arch").c_str(), nullptr);
    CreateDirectoryA(Path("arch\\sub").c_str(), nullptr);
    // The pack holds the padding, the embedded file and trailing bytes; the embedded file must
    // stop at its recorded length, not at the pack's end.
    WriteAll(Path("arch\\archive.pck"), std::string(size_t(offset), 'P') + embedded + "trailing entries");

    // No file of this name exists; the name after "O[" carries, as the refused cases below label
    // them, a level digit and the offset 0x123 that locate the data inside archive.pck.
    const std::string name = Path("arch\\sub\\O[10000000000000123.001");
    h = KNOpenProperty(name.c_str(), kPropOpenRead);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadText(h, 700), "packed body\r\nline two\r\n");
    // The handle's length is the recorded one, so reads stop before "trailing entries".
    EXPECT_EQ(h->store.fileLength, length);
    // Writes and deletes on an embedded file fail and leave code 2.
    EXPECT_EQ(WriteText(h, 700, "x"), 0);
    EXPECT_EQ(KNGetLastPropertyError(h), 2);
    EXPECT_EQ(KNDeleteProperty(h, 700), 0);
    EXPECT_EQ(KNGetLastPropertyError(h), 2);
    // Line mode on a packed file does not skip the rest of a line that did not fit.
    int cursor = 0;
    char buf[8];
    // With an 8-byte buffer the first call returns "packed " (7 bytes); the second continues at
    // "body\r\n" instead of jumping to "line two".
    EXPECT_EQ(KNReadProperty(h, 700, buf, sizeof buf, &cursor, kReadLine), 7);
    EXPECT_EQ(KNReadProperty(h, 700, buf, sizeof buf, &cursor, kReadLine), 6);
    EXPECT_STREQ(buf, "body\r\n");
    KNCloseProperty(h, 0);

    struct Case {
        const char* label;
        const char* name;
    };
    // Each name changes one part of the working name: offset 0x124 instead of 0x123, an offset
    // past the pack, level digit 0, or level digit F.
    const Case refused[] = {
        {"offset names another place", "arch\\sub\\O[10000000000000124.001"},
        {"offset past the pack", "arch\\sub\\O[100000000FFFFFFFF.001"},
        {"no pack at that level", "arch\\sub\\O[00000000000000123.001"},
        {"more levels than the path has", "arch\\sub\\O[F0000000000000123.001"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(KNOpenProperty(Path(c.name).c_str(), kPropOpenRead), nullptr);
    }
}

// --- Legacy text files -----------------------------------------------------------------------------

const char kLegacyText[] =
    "From: someone\r\n"
    "---|+KOVX+-SMTPHEADER|---\r\n"
    "Received: from mail.example.org\r\n"
    "X-Mailer: Zarvo\r\n"
    "\r\n"
    "---|+kovx+-smtp_additional|---\r\n"
    "Other = 1\r\n"
    "additional_tckreplyto =    answers@example.org  \r\n"
    "---|+KOVX+-TRACKING|---\r\n"
    "USERNAME: Anna Muster\r\n"
    "DATE: 1200000000\r\n"
    "COMMAND: 7\r\n"
    "---|+KOVX+-TRACKING|---\r\n"
    "ADDITIONAL: forwarded\r\n"
    "date: 1300000000\r\n"
    "end of record\r\n";

// One decoded tracking record; equality compares all four fields so a whole vector of them can be
// checked at once.
struct Tracking {
    int32_t date, command;
    std::string user, additional;
    bool operator==(const Tracking& o) const
    {
        return date == o.date && command == o.command && user == o.user && additional == o.additional;
    }
};

// Walks id 30 with a cursor, one record per call, until a read returns 0. The date sits at offset
// 0, the command at 4, and the typed-string list at 28 holds the user as entry 1 and the
// additional text as entry 2, bounded by got - 28.
std::vector<Tracking> ReadTracking(PropertyHandle* h)
{
    std::vector<Tracking> out;
    int cursor = 0;
    // 2428 bytes matches the size the legacy test expects from a query on id 30, so each record
    // fits whole.
    char buf[2428];
    for (int got; (got = KNReadProperty(h, 30, buf, sizeof buf, &cursor, 0)) > 0;) {
        Tracking t;
        memcpy(&t.date, buf, 4);
        memcpy(&t.command, buf + 4, 4);
        t.user = GetTypedString(nullptr, buf + 28, got - 28, 1);
        t.additional = GetTypedString(nullptr, buf + 28, got - 28, 2);
        out.push_back(t);
    }
    return out;
}

TEST_F(PropertyFileTest, LegacyTextAnswersItsFourProperties)
{
    // The text is stored as ".0tx" but opened as ".001", so the name is mapped as in the Get/Set
    // test.
    WriteAll(Path("legacy.0tx"), kLegacyText);
    PropertyHandle* h = KNOpenProperty(Path("legacy.001").c_str(), kPropOpenRead);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->store.legacy);
    // The value is found under the lower-case section marker; spaces after "=" are dropped,
    // trailing spaces kept.
    EXPECT_EQ(ReadText(h, 14), "answers@example.org  ");
    // Id 17 is the SMTPHEADER section without its blank closing line; id 20 is the whole text
    // unchanged.
    EXPECT_EQ(ReadText(h, 17), "Received: from mail.example.org\r\nX-Mailer: Zarvo\r\n");
    EXPECT_EQ(ReadText(h, 20), kLegacyText);
    // Each TRACKING marker starts a record; fields missing in the second stay 0 or empty, the
    // lower-case "date:" is still read, and "end of record" adds nothing.
    const std::vector<Tracking> expected = {{1200000000, 7, "Anna Muster", ""}, {1300000000, 0, "", "forwarded"}};
    EXPECT_EQ(ReadTracking(h), expected);
    EXPECT_EQ(KNGetLastPropertyError(h), 11);
    // A size query on id 30 gives 2428.
    EXPECT_EQ(KNReadProperty(h, 30, nullptr, 0, nullptr, 0), 2428);
    char buf[16];
    // An id the text does not provide reads as missing, code 5.
    EXPECT_EQ(KNReadProperty(h, 5, buf, sizeof buf, nullptr, 0), 0);
    EXPECT_EQ(KNGetLastPropertyError(h), 5);
    KNCloseProperty(h, 0);
}

TEST_F(PropertyFileTest, LegacyWholeTextComesInBufferSizedPieces)
{
    // Builds numbered CRLF lines and cuts them to exactly 3000 bytes.
    std::string text;
    while (text.size() < 3000) text += "line of the legacy file " + std::to_string(text.size()) + "\r\n";
    text.resize(3000);
    WriteAll(Path("legacy.0tx"), text);
    PropertyHandle* h = KNOpenProperty(Path("legacy.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    int cursor = 0;
    // A 1024-byte buffer gets at most 1023 text bytes plus NUL per call: 1023 + 1023 + 954 = 3000.
    std::vector<char> buf(1024);
    std::vector<int> sizes;
    std::string joined;
    for (int got; (got = KNReadProperty(h, 20, buf.data(), 1024, &cursor, 0)) > 0;) {
        sizes.push_back(got);
        joined.append(buf.data(), size_t(got));
    }
    EXPECT_EQ(sizes, (std::vector<int>{1023, 1023, 954}));
    EXPECT_EQ(KNGetLastPropertyError(h), 11);
    EXPECT_EQ(joined, text);
    KNCloseProperty(h, 0);
}

TEST_F(PropertyFileTest, FirstWriteConvertsLegacyTextToBinary)
{
    WriteAll(Path("legacy.0tx"), kLegacyText);
    // A read-write open of legacy text still answers from the text until the first write.
    PropertyHandle* h = KNOpenProperty(Path("legacy.001").c_str(), kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    // Values read before the write are the reference the converted file must match.
    const std::string p14 = ReadText(h, 14), p17 = ReadText(h, 17), p20 = ReadText(h, 20);
    const std::vector<Tracking> p30 = ReadTracking(h);
    ASSERT_EQ(p30.size(), 2u);
    // The first write converts the whole text to the binary form on this same handle.
    EXPECT_EQ(WriteText(h, 24, "reply"), 5);
    EXPECT_FALSE(h->store.legacy);
    const auto check = [&](PropertyHandle* ph) {
        EXPECT_EQ(ReadText(ph, 14), p14);
        EXPECT_EQ(ReadText(ph, 17), p17);
        EXPECT_EQ(ReadText(ph, 20), p20);
        EXPECT_EQ(ReadTracking(ph), p30);
        EXPECT_EQ(ReadText(ph, 24), "reply");
    };
    check(h);
    KNCloseProperty(h, 0);
    const std::string file = ReadAll(Path("legacy.0tx"));
    // After close the file starts with the binary magic, and legacy.tmp must read as empty.
    EXPECT_EQ(U32(file, 0), kPropertyMagic);
    EXPECT_EQ(ReadAll(Path("legacy.tmp")), "");   // no left-over
    // A fresh reader sees binary data and the same answers.
    h = KNOpenProperty(Path("legacy.001").c_str(), kPropOpenRead);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->store.legacy);
    check(h);
    KNCloseProperty(h, 0);
}

// The new file replaces the text only once it is complete; when the replacement fails, the text file
// and the handle's answers stay as they were.
TEST_F(PropertyFileTest, FailedReplacementKeepsTheLegacyFile)
{
    WriteAll(Path("legacy.0tx"), kLegacyText);
    PropertyHandle* h = KNOpenProperty(Path("legacy.0tx").c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    // Another reader holds the file without allowing it to be replaced.
    HANDLE reader = CreateFileA(Path("legacy.0tx").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The reader shares read and write but not delete, so Windows refuses to replace the file; the
    // conversion returns 0 and leaves code 3.
    EXPECT_EQ(WriteText(h, 24, "reply"), 0);
    EXPECT_EQ(KNGetLastPropertyError(h), 3);
    CloseHandle(reader);
    EXPECT_EQ(ReadAll(Path("legacy.0tx")), kLegacyText);
    // No temporary file remains after the failure.
    EXPECT_EQ(GetFileAttributesA(Path("legacy.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    // The handle stays in legacy mode and still answers from the text.
    EXPECT_TRUE(h->store.legacy);
    EXPECT_EQ(ReadText(h, 14), "answers@example.org  ");
    // Once nothing holds the file any more, the conversion goes through.
    EXPECT_EQ(WriteText(h, 24, "reply"), 5);
    EXPECT_EQ(ReadText(h, 14), "answers@example.org  ");
    KNCloseProperty(h, 0);
}

} // namespace

namespace {

// Driven by check_propfile.py, which writes a reference file with a writer of its own and reads what
// this case writes with a reader of its own; skipped when run on its own.
TEST(PropertyFileReference, ReadsReferenceAndWritesSample)
{
    // The folder comes from PROPFILE_REFERENCE_DIR; without it the test is skipped.
    const char* folder = getenv("PROPFILE_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_propfile.py";
    const std::string dir = std::string(folder) + "\\";
    PropertyHandle* h = KNOpenProperty((dir + "reference.0tx").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    char buf[512];
    // Ids 1 to 25 each hold "value N", except kPropertyReservedId, which is refused with
    // PropErrBadId.
    for (uint32_t id = 1; id <= 25; id++) {
        SCOPED_TRACE(id);
        if (id == kPropertyReservedId) {
            EXPECT_EQ(KNReadProperty(h, id, buf, sizeof buf, nullptr, 0), 0);
            EXPECT_EQ(KNGetLastPropertyError(h), PropErrBadId);
            continue;
        }
        EXPECT_EQ(KNReadProperty(h, id, buf, sizeof buf, nullptr, 0), int(("value " + std::to_string(id)).size()));
        EXPECT_EQ(std::string(buf), "value " + std::to_string(id));
    }
    // Id 100 holds two parts that come back joined: 12 + 11 = 23 bytes.
    EXPECT_EQ(KNReadProperty(h, 100, buf, sizeof buf, nullptr, 0), 23);
    EXPECT_STREQ(buf, "first part, second part");
    int32_t number = 0;
    EXPECT_EQ(KNReadProperty(h, 101, &number, 4, nullptr, 0), 4);
    EXPECT_EQ(number, -12345);
    // Id 102 holds each byte value 0 to 255 once, in order.
    EXPECT_EQ(KNReadProperty(h, 102, buf, sizeof buf, nullptr, 0), 256);
    for (int i = 0; i < 256; i++) ASSERT_EQ(uint8_t(buf[i]), i);
    int cursor = 0;
    // Id 103 holds two records read through one cursor: the first with kReadFixedLength returns
    // its 9-byte fixed part, its list read from buf + 9; the second returns 9 + 5 bytes; a third
    // read returns 0.
    EXPECT_EQ(KNReadProperty(h, 103, buf, sizeof buf, &cursor, kReadFixedLength), 9);
    EXPECT_EQ(std::string(buf, 9), "FIXED-ONE");
    EXPECT_STREQ(GetTypedString(nullptr, buf + 9, 8, 1), "Anna");
    EXPECT_EQ(KNReadProperty(h, 103, buf, sizeof buf, &cursor, 0), 9 + 5);
    EXPECT_EQ(std::string(buf, 9), "FIXED-TWO");
    EXPECT_EQ(KNReadProperty(h, 103, buf, sizeof buf, &cursor, 0), 0);
    KNCloseProperty(h, 0);

    // The same kinds of values written by the library: 21 ids grow the directory to 40 entries.
    h = KNOpenProperty((dir + "written.0tx").c_str(), kPropOpenReadWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    for (uint32_t id = 1; id <= 21; id++) {
        const std::string v = "value " + std::to_string(id);
        KNWriteProperty(h, id, PropText, v.data(), int(v.size()), nullptr, 0);
    }
    // Id 100 gets its first part here, so that once id 1 is rewritten the append must go into a
    // second part, as in the reference file.
    KNWriteProperty(h, 100, PropText, "first part, ", 12, nullptr, 0);
    KNWriteProperty(h, 1, PropText, "value 1", 7, nullptr, 0);   // moves 100's end away from the file's end
    EXPECT_EQ(KNWriteProperty(h, 100, PropText, "second part", 11, nullptr, kWriteAppendPart), 11);
    number = -12345;
    KNWriteProperty(h, 101, PropNumber, &number, 4, nullptr, 0);
    for (int i = 0; i < 256; i++) buf[i] = char(i);
    KNWriteProperty(h, 102, PropBytes, buf, 256, nullptr, 0);
    // "FIXED-ONE" fills 9 bytes; the list is built right behind it within 20 bytes and measured by
    // the write, which must report more than 0.
    char record[32] = "FIXED-ONE";
    record[9] = 0;
    SetTypedString(record + 9, 20, "Anna", -1, 1);
    EXPECT_GT(KNWriteProperty(h, 103, PropRecordList, record, 9, nullptr, 0), 0);
    KNCloseProperty(h, 0);
}

} // namespace
