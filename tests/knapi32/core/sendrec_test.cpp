// The entry record: its layout against the field table, the typed strings inside it and their
// repacking when the file name does not fit, and the search of a folder's record file by subject.
#include "core/recordfields.h"
#include "core/sendrec_lookup.h"
#include "sendrec.h"
#include "core/requests.h"
#include "typedstrings.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace knapi;

namespace {

// Pairs each documented offset and width with the struct's own offsetof and sizeof for the member
// of that name, and turns the name into the text compared with the table's name.
#define FIELD(row, name, offset, width, vt, access) \
    {row, #name, offset, width, vt, access, offsetof(SendRec, name), sizeof(SendRec::name)}

struct FieldCase {
    int row;
    const char* name;
    int offset; // as the record's documentation gives it
    int width;
    uint16_t vt;
    RecordFieldAccess access;
    // These two fields hold what the compiler actually gives SendRec, for comparison with the
    // documented offset and width.
    size_t structOffset;
    size_t structWidth;
};

using A = RecordFieldAccess;

// The rows follow the field table's order from 0 to 55.
const FieldCase kFields[] = {
    FIELD(0, Status, 0, 2, VT_I2, A::Int16),
    FIELD(1, Options, 2, 2, VT_I2, A::Int16),
    FIELD(2, Flags, 4, 4, VT_I4, A::Int32),
    FIELD(3, FlagsEx, 8, 4, VT_I4, A::Int32),
    FIELD(4, Owner, 12, 4, VT_I4, A::Int32),
    FIELD(5, QID, 16, 4, VT_I4, A::Int32),
    FIELD(6, PageCount, 20, 2, VT_I2, A::Int16),
    FIELD(7, StatusTime, 22, 4, VT_DATE, A::Date),
    FIELD(8, SendTime, 26, 4, VT_DATE, A::Date),
    FIELD(9, TriesDone, 30, 1, VT_UI1, A::Byte),
    FIELD(10, ErrorNo, 31, 1, VT_UI1, A::Byte),
    FIELD(11, AbortStatus, 32, 2, VT_I2, A::Int16),
    FIELD(12, TotalBroadCastCnt, 34, 4, VT_I4, A::Int32),
    FIELD(13, PagesSent, 38, 1, VT_UI1, A::Byte),
    FIELD(14, FaxBoxFlags, 39, 1, VT_UI1, A::Byte),
    FIELD(15, RndCount, 40, 2, VT_I2, A::Int16),
    FIELD(16, BaudRate, 42, 2, VT_I2, A::Int16),
    FIELD(17, ActLine, 44, 1, VT_UI1, A::Byte),
    {18, "RecNo", 16, 4, VT_I4, A::Int32, offsetof(SendRec, QID), sizeof(SendRec::QID)},
    FIELD(19, UnitsCount, 47, 2, VT_I2, A::Int16),
    FIELD(20, Duration, 49, 2, VT_I2, A::Int16),
    FIELD(21, PrintedOn, 51, 1, VT_UI1, A::Byte),
    FIELD(22, MaxRepeats, 52, 1, VT_UI1, A::Byte),
    FIELD(23, NoticeType, 53, 1, VT_UI1, A::Byte),
    FIELD(24, SysType, 55, 1, VT_UI1, A::Byte),
    FIELD(25, NextBroadCastPos, 56, 4, VT_I4, A::Int32),
    FIELD(26, Printing, 60, 1, VT_UI1, A::Byte),
    FIELD(27, OutPRNNo, 61, 4, VT_I4, A::Int32),
    FIELD(28, SourceFileName, 65, 9, VT_BSTR, A::FixedText),
    FIELD(29, ExStatusTime, 74, 4, VT_I4, A::Int32),
    FIELD(30, Account, 78, 2, VT_I2, A::Int16),
    FIELD(31, AllowedTLDLine, 80, 1, VT_UI1, A::Byte),
    FIELD(32, ProgramID, 84, 4, VT_I4, A::Int32),
    FIELD(33, ScheduleReminderOffset, 92, 4, VT_I4, A::Int32),
    FIELD(34, RoutSign, 105, 1, VT_UI1, A::Byte),
    FIELD(35, Application, 106, 1, VT_UI1, A::Byte),
    FIELD(36, CurrentNumber, 107, 4, VT_I4, A::Int32),
    FIELD(37, ErrorGroup, 111, 1, VT_UI1, A::Byte),
    FIELD(38, LastReplicationTime, 376, 4, VT_I4, A::Int32),
    FIELD(39, ExpireTime, 381, 4, VT_DATE, A::Date),
    FIELD(40, NewDocType, 380, 1, VT_UI1, A::Byte),
    FIELD(41, ExtDocType, 385, 1, VT_UI1, A::Byte),
    FIELD(42, ArchiveProtocolPrinter, 386, 4, VT_I4, A::Int32),
    FIELD(43, TrackingRecNo, 390, 4, VT_I4, A::Int32),
    FIELD(44, TrackingJobID, 394, 4, VT_I4, A::Int32),
    FIELD(45, Command, 398, 4, VT_I4, A::Int32),
    FIELD(46, SymbolColor, 402, 1, VT_UI1, A::Byte),
    FIELD(47, ReminderBits, 403, 4, VT_I4, A::Int32),
    FIELD(48, ServiceID, 407, 1, VT_UI1, A::Byte),
    FIELD(49, OrigDuration, 409, 2, VT_I2, A::Int16),
    FIELD(50, RatesNo, 415, 1, VT_UI1, A::Byte),
    FIELD(51, StopTime, 416, 4, VT_DATE, A::Date),
    FIELD(52, JobID, 421, 4, VT_I4, A::Int32),
    FIELD(53, Creator, 426, 4, VT_I4, A::Int32),
    FIELD(54, Delivery, 420, 1, VT_UI1, A::Byte),
    FIELD(55, SymNumber, 425, 1, VT_UI1, A::Byte),
};

#undef FIELD

// Each pair gives a string type and its field name. In the table, rows 56 to 75 use the type as
// their location.
const std::pair<int, const char*> kStrings[] = {
    {1, "SRTo"},         {2, "SRFrom"},      {3, "FileName"},     {4, "Subject"},      {5, "TxCSID"},
    {6, "ErrorInfo"},    {8, "AccountKey"},  {9, "RoutingID"},    {25, "DestPath"},    {26, "Contact"},
    {27, "Provider"},    {30, "MsgID"},      {31, "FullName"},    {32, "SubAddress"},  {33, "Location"},
    {34, "OutgoingCLI"}, {35, "ContentType"}, {36, "SRReplyTo"},  {37, "TckReplyTo"},  {38, "NDSUserName"},
};

// The typed entries in their order, or a note when the list is malformed.
std::vector<std::pair<int, std::string>> Entries(const SendRec& r, std::string* fault)
{
    std::vector<std::pair<int, std::string>> entries;
    const char* area = r.Strings;
    // Reads the record's string area with the same layout as a bare typed string list.
    const int size = kSendRecStringsSize;
    if (area[0] != 0) *fault = "byte 0 is not NUL";
    int i = 1;
    while (i < size && area[i] != 0) {
        const int type = static_cast<unsigned char>(area[i]);
        int j = i + 1;
        std::string text;
        while (j < size && area[j] != 0) text += area[j++];
        // Stricter than a bare list check: the text's NUL must lie before the last byte, so that a
        // closing NUL still fits inside the area.
        if (j >= size - 1) {
            *fault = "the list is not closed inside its area";
            return entries;
        }
        entries.emplace_back(type, text);
        i = j + 1;
    }
    return entries;
}

SendRec EmptyRecord()
{
    SendRec r;
    // All 430 bytes become zero, so Strings starts with two NULs, the empty list.
    memset(&r, 0, sizeof r);
    return r;
}

} // namespace

TEST(SendRec, EveryTableFieldSitsAtItsOffset)
{
    for (const FieldCase& c : kFields) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.structOffset, static_cast<size_t>(c.offset));
        EXPECT_EQ(c.structWidth, static_cast<size_t>(c.width));
        const RecordField& f = RecordFieldTable[c.row];
        EXPECT_STREQ(f.name, c.name);
        EXPECT_EQ(f.location, c.offset);
        EXPECT_EQ(f.variantType, c.vt);
        EXPECT_EQ(f.access, c.access);
    }
    // 112 + 263 = 375, so the string area ends where the member named Unnamed375 begins.
    EXPECT_EQ(sizeof(SendRec), 430u);
    EXPECT_EQ(offsetof(SendRec, Strings), 112u);
    EXPECT_EQ(sizeof(SendRec::Strings), 263u);
    EXPECT_EQ(sizeof(SendRecImage), sizeof(SendRec));
}

TEST(SendRec, StringRowsAndTheHeldFlag)
{
    for (size_t i = 0; i < sizeof kStrings / sizeof kStrings[0]; i++) {
        SCOPED_TRACE(kStrings[i].second);
        // Rows 56 onward follow kStrings in order, 20 rows, so the held flag follows at row 76.
        const RecordField& f = RecordFieldTable[56 + i];
        EXPECT_STREQ(f.name, kStrings[i].second);
        EXPECT_EQ(f.location, kStrings[i].first);
        EXPECT_EQ(f.variantType, VT_BSTR);
        EXPECT_EQ(f.access, RecordFieldAccess::TypedString);
    }
    const RecordField& held = RecordFieldTable[76];
    EXPECT_STREQ(held.name, "UserHold");
    EXPECT_EQ(held.variantType, VT_BOOL);
    EXPECT_EQ(held.access, RecordFieldAccess::HeldFlag);
    // The held flag is read as this bit of the status.
    EXPECT_EQ(kStatusUserHold, 0x20);
}

TEST(SendRec, FieldsAreFoundByNameWithoutRegardToCase)
{
    // Lookup ignores case and gives -1 for an unknown name, an empty name or null. A prefix such
    // as "Statu" does not match "Status".
    struct Case {
        const char* name;
        int row;
    } cases[] = {
        {"Status", 0}, {"recno", 18}, {"QID", 5}, {"USERHOLD", 76}, {"subject", 59},
        {"NDSUserName", 75}, {"Statu", -1}, {"", -1}, {nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(FindRecordField(c.name), c.row);
    }
}

// Values written through the struct land where a byte-wise reader of the stored record expects them.
TEST(SendRec, FieldsAreLittleEndianAndPacked)
{
    SendRec r = EmptyRecord();
    r.StatusTime = 0x11223344;
    r.Creator = 0xA1B2C3D4;
    r.OrigDuration = 0x5566;
    // Offsets 22–25, 426–429 and 409–410 are exactly the documented ones, so the low byte comes
    // first and no padding is inserted.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(b[22], 0x44);
    EXPECT_EQ(b[25], 0x11);
    EXPECT_EQ(b[426], 0xD4);
    EXPECT_EQ(b[429], 0xA1);
    EXPECT_EQ(b[409], 0x66);
    EXPECT_EQ(b[410], 0x55);
}

TEST(SendRec, RecipientIsToElseRoutingID)
{
    struct Case {
        const char* label;
        const char* to;
        const char* routing;
        const char* expected;
    } cases[] = {
        {"both", "anna@example.org", "4711", "anna@example.org"},
        {"only the routing id", nullptr, "4711", "4711"},
        {"neither", nullptr, nullptr, ""},
    };
    // The To string wins when it is present. Otherwise the routing id is used, and with neither
    // the recipient is an empty text rather than null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendRec r = EmptyRecord();
        if (c.to) SetSendRecString(&r, c.to, kSRTo);
        if (c.routing) SetSendRecString(&r, c.routing, kSRRoutingID);
        EXPECT_STREQ(GetEntryRecipient(&r), c.expected);
    }
}

TEST(SendRec, RepackSetsTheFileNameInPlaceWhenItFits)
{
    SendRec r = EmptyRecord();
    SetSendRecString(&r, "to", kSRTo);
    SetSendRecString(&r, "\\\\srv\\old\\name", kSRFileName);
    SetSendRecString(&r, "subject", kSRSubject);
    // The new name fits beside the rest, so the old file name entry is removed and the new one
    // appended. The others keep their order.
    const char* stored = RepackSendRecStrings(&r, "\\\\srv\\new");
    ASSERT_NE(stored, nullptr);
    std::string fault;
    const auto entries = Entries(r, &fault);
    EXPECT_EQ(fault, "");
    const std::vector<std::pair<int, std::string>> expected = {{1, "to"}, {4, "subject"}, {3, "\\\\srv\\new"}};
    EXPECT_EQ(entries, expected);
    EXPECT_STREQ(GetSendRecString(&r, kSRFileName), "\\\\srv\\new");
}

// A list filled to the brim: the new file name goes first, the others follow in their order, the
// subject gets the room that is left and strings 55 and 56 only with at least 15 characters.
TEST(SendRec, RepackMakesRoomForALongFileName)
{
    using Entry = std::pair<int, std::string>;
    // With a 150-character name, the area holds byte 0 (1), the name entry (152), To (18), type 9
    // (6) and the closing NUL (1). That leaves 263 − 178 = 85 bytes, which is a subject entry of
    // 83 characters.
    const std::string to = "anna@example.org";
    const std::string s80(80, 's');
    struct Case {
        const char* label;
        std::vector<Entry> before; // string 40 then fills the list up
        bool fill;
        int fileNameLength;
        std::vector<Entry> after;  // behind string 3
    } cases[] = {
        {"the subject is cut to the room left; what does not fit is dropped",
         {{1, to}, {3, "old"}, {4, std::string(120, 's')}, {9, "4711"}}, true, 150,
         {{1, to}, {9, "4711"}, {4, std::string(83, 's')}}},
        {"a 10-character string 55 is dropped although it would fit",
         {{1, to}, {3, "old"}, {55, std::string(10, 'x')}, {9, "4711"}}, true, 150,
         {{1, to}, {9, "4711"}}},
        {"a long string 56 is cut behind the subject",
         {{1, to}, {3, "old"}, {4, s80}, {56, std::string(140, 'y')}, {9, "4711"}}, false, 20,
         {{1, to}, {9, "4711"}, {4, s80}, {56, std::string(131, 'y')}}},
        {"string 56 is dropped when less than 15 characters of it fit",
         {{1, to}, {3, "old"}, {4, s80}, {56, std::string(140, 'y')}, {9, "4711"}}, false, 140,
         {{1, to}, {9, "4711"}, {4, s80}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendRec r = EmptyRecord();
        // Everything from the end of the string area onward gets a nonzero pattern. A copy of it
        // is kept so that a write past the area shows up in the comparison.
        memset(&r.Unnamed375, 0x5A, sizeof r - offsetof(SendRec, Unnamed375));
        const SendRec tail = r;
        for (const Entry& e : c.before) ASSERT_NE(SetSendRecString(&r, e.second.c_str(), e.first), nullptr);
        // String 40 is cut to whatever room remains, so the list fills the area up. The expected
        // results show it is dropped again by the repack.
        if (c.fill) SetTypedStringFit(r.Strings, kSendRecStringsSize, std::string(300, 'f').c_str(), -1, 40);
        // Even without the old "old" entry (5 bytes) the name does not fit.
        ASSERT_GT(TypedStringListLength(r.Strings) - 5 + c.fileNameLength, kSendRecStringsSize - 2)
            << "the new name must not fit beside the rest";

        // The prefix "\\srv\" is 6 characters, so the whole name is exactly fileNameLength
        // characters.
        const std::string fileName = "\\\\srv\\" + std::string(c.fileNameLength - 6, 'n');
        const char* stored = RepackSendRecStrings(&r, fileName.c_str());
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored[0], kSRFileName);
        EXPECT_STREQ(stored + 1, fileName.c_str());

        std::string fault;
        // The new file name entry comes first, and the surviving entries follow in their old
        // order.
        std::vector<Entry> expected = {{3, fileName}};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(Entries(r, &fault), expected);
        EXPECT_EQ(fault, "");
        // Nothing behind the list's area changed.
        EXPECT_EQ(memcmp(&r.Unnamed375, &tail.Unnamed375, sizeof r - offsetof(SendRec, Unnamed375)), 0);
    }
}

TEST(SendRec, RepackOfANameLongerThanTheListKeepsTheRest)
{
    SendRec r = EmptyRecord();
    SetSendRecString(&r, "anna@example.org", kSRTo);
    SetSendRecString(&r, "old", kSRFileName);
    SetSendRecString(&r, "subject", kSRSubject);
    const std::string fileName(261, 'n');
    // A 261-character name needs 263 bytes for its entry, plus byte 0 and the closing NUL: 265 in
    // a 263-byte area. Nothing is stored, yet the old file name entry is still gone and the others
    // stay.
    EXPECT_EQ(RepackSendRecStrings(&r, fileName.c_str()), nullptr);
    std::string fault;
    const auto entries = Entries(r, &fault);
    EXPECT_EQ(fault, "");
    const std::vector<std::pair<int, std::string>> expected = {{1, "anna@example.org"}, {4, "subject"}};
    EXPECT_EQ(entries, expected);
}

namespace {

// A folder with an "archive.dat" written record by record, removed again afterwards.
class SendRecArchiveFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The process id in the folder name keeps concurrent test processes from sharing one
        // folder.
        folder_ = std::string(temp) + "sendrec_test_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder_.c_str(), nullptr);
        file_ = folder_ + "\\archive.dat";
        // Removes a record file left behind by an earlier run, so that a test without Write sees
        // no file.
        DeleteFileA(file_.c_str());
    }
    void TearDown() override
    {
        DeleteFileA(file_.c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    // The last record is written with lastLength bytes only.
    void Write(const std::vector<SendRec>& records, size_t lastLength = sizeof(SendRec))
    {
        // Each call rewrites the file from the start, and only the last record may be shortened.
        FILE* f = fopen(file_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < records.size(); i++)
            fwrite(&records[i], i + 1 == records.size() ? lastLength : sizeof(SendRec), 1, f);
        fclose(f);
    }
    static SendRec Entry(const char* subject, const char* fileName, uint16_t status = 0)
    {
        // The subject is optional, and the status lets a test mark an entry.
        SendRec r = EmptyRecord();
        r.Status = status;
        if (subject) SetSendRecString(&r, subject, kSRSubject);
        SetSendRecString(&r, fileName, kSRFileName);
        return r;
    }
    // Maps the server's share to a local drive, as an account with a mapped archive root does.
    static void Localize(void* context, const char* path, char* destination)
    {
        // Counts each call in the int behind context, so tests can check how often the search
        // localizes a path.
        ++*static_cast<int*>(context);
        const char* root = "\\\\srv\\kerno\\";
        // Matches the share prefix without regard to case and replaces it with a drive root. Any
        // other path is copied unchanged.
        if (_strnicmp(path, root, strlen(root)) == 0) {
            strcpy(destination, "K:\\");
            strcat(destination, path + strlen(root));
        } else {
            strcpy(destination, path);
        }
    }
    std::string Find(const char* subject, int outSize = MAX_PATH)
    {
        // The output starts as 'x' bytes, so a result that is not written and terminated cannot
        // pass as an empty text.
        std::vector<char> out(outSize, 'x');
        calls_ = 0;
        return SubjectToFileName(folder_.c_str(), subject, out.data(), outSize, Localize, &calls_);
    }

    std::string folder_;
    std::string file_;
    int calls_ = 0;
};

} // namespace

TEST_F(SendRecArchiveFolder, SubjectFindsTheBodyFileOfTheFirstMatch)
{
    const std::string longSubject(240, 'L');
    // The three spellings of "Angebot" test case-insensitive matching, and the entry with the
    // passed-over status tests skipping. The entry without a subject tests the empty search text.
    Write({
        Entry("Angebot", "\\\\srv\\kerno\\archive\\a\\0001", kStatusPassedOver),
        Entry("Re: 50% off %s %n", "\\\\srv\\kerno\\archive\\a\\0002"),
        Entry("angebot", "\\\\srv\\kerno\\archive\\a\\0003"),
        Entry("ANGEBOT", "\\\\srv\\kerno\\archive\\a\\0004"),
        Entry(nullptr, "\\\\srv\\kerno\\archive\\a\\0005"),
        Entry("Äpfel: Birnen?", "\\\\other\\share\\0006"),
        Entry("trailing blank ", "\\\\srv\\kerno\\archive\\a\\0007"),
        Entry(longSubject.c_str(), "\\\\srv\\kerno\\x"),
    });
    struct Case {
        const char* label;
        std::string subject;
        std::string expected;
    } cases[] = {
        {"an entry with Status bit 10 is passed over; case does not matter", "Angebot",
         "K:\\archive\\a\\0003.001"},
        {"printf directives are plain text", "Re: 50% off %s %n", "K:\\archive\\a\\0002.001"},
        {"an empty subject finds the entry without one", "", "K:\\archive\\a\\0005.001"},
        {"8-bit characters and path characters", "Äpfel: Birnen?", "\\\\other\\share\\0006.001"},
        {"blanks count", "trailing blank", ""},
        {"a long subject", longSubject, "K:\\x.001"},
        {"no match", "Rechnung", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Find(c.subject.c_str()), c.expected);
        // The path function runs exactly once for a match and never when nothing matches.
        EXPECT_EQ(calls_, c.expected.empty() ? 0 : 1);
    }
}

TEST_F(SendRecArchiveFolder, ATruncatedLastRecordIsNotRead)
{
    // The last record is written with 429 of its 430 bytes.
    Write({Entry("first", "\\\\srv\\kerno\\1"), Entry("second", "\\\\srv\\kerno\\2")}, 429);
    EXPECT_EQ(Find("first"), "K:\\1.001");
    // A partial record at the end of the file is not read at all, so its subject cannot match.
    EXPECT_EQ(Find("second"), "") << "the second record is one byte short";
}

TEST_F(SendRecArchiveFolder, NoRecordFileOrNoRoomGivesAnEmptyText)
{
    // There is no record file yet, so the search finds nothing and gives an empty text.
    EXPECT_EQ(Find("anything"), "");
    Write({Entry("subject", "\\\\srv\\kerno\\archive\\entry")});
    // "K:\archive\entry.001" is 20 characters and needs 21 bytes with its NUL, so 20 bytes give an
    // empty text rather than a cut path.
    EXPECT_EQ(Find("subject", 20), "") << "a path that does not fit is not cut";
    EXPECT_EQ(Find("subject", 23), "K:\\archive\\entry.001");
    char out[8] = "x";
    // With no record file in the folder, the call returns the caller's own buffer, set to an empty
    // text.
    EXPECT_EQ(SubjectToFileName((folder_ + "\\missing").c_str(), "subject", out, sizeof out, Localize, &calls_), out);
    EXPECT_STREQ(out, "");
}
