// The knp file layer on real files and on packed files served from an archive's "archive.pck".
//
// The packs are made here: each entry's property file is written through the property store's own
// writer (KNOpenProperty/KNWriteProperty) with the pack's internal values (its offset 671, its length
// 672 and the ".0tx" length 2542), then laid into the pack at its offset behind filler bytes.
#include "core/knp.h"
#include "propfile.h"
#include <windows.h>
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <io.h>
#include <share.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/files.h"

using namespace knapi;

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

// One property to write into an embedded property file: its id, its property type and its bytes,
// and whether it continues the value written just before it as a further part, which is sent with
// kWriteAppendPart.
struct Value {
    uint32_t id;
    uint16_t type;
    std::string data;
    bool appendPart;   // a further part of the value written just before
};

// Builds a stat record with fixed device, inode, mode, link, user and group fields, so the stat
// test can check each one; only the size and the three times vary between callers.
PackedStatRecord Stat(uint32_t size, uint32_t atime, uint32_t mtime, uint32_t ctime)
{
    PackedStatRecord r = {};
    r.device = 3;
    r.inode = 7;
    r.mode = 0x81A4;
    r.links = 1;
    r.userId = 11;
    r.groupId = 12;
    r.rawDevice = 3;
    r.size = size;
    r.accessTime = atime;
    r.modifyTime = mtime;
    r.changeTime = ctime;
    return r;
}

// The record's raw in-memory bytes, stored as a byte value, so the layer under test reads back
// exactly this layout.
std::string Bytes(const PackedStatRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

// One entry's property file as it is embedded at the offset, written by the property store.
std::string MakeEmbedded(const std::string& scratch, uint64_t offset, const std::vector<Value>& values)
{
    // Starts from no file, so the writer does not reuse a property file left by an earlier call
    // with the same scratch name.
    DeleteFileA(scratch.c_str());
    PropertyHandle* h = KNOpenProperty(scratch.c_str(), kPropOpenWrite | kPropOpenNameAsGiven);
    EXPECT_NE(h, nullptr);
    if (!h) return std::string();
    // Both lengths are written first as zero placeholders, because the file's final size is known
    // only after closing; the offset is the real one from the start.
    uint64_t zero = 0;
    EXPECT_EQ(KNWriteProperty(h, kPackLengthId, PropBytes, &zero, 8, nullptr, 0), 8);
    EXPECT_EQ(KNWriteProperty(h, kPackOffsetId, PropBytes, &offset, 8, nullptr, 0), 8);
    EXPECT_EQ(KNWriteProperty(h, kPackFileLengthId, PropNumber, &zero, 4, nullptr, 0), 4);
    // A number property reports 4 bytes written whatever its data string holds; every other type
    // reports the full size of its data.
    for (const Value& v : values)
        EXPECT_EQ(KNWriteProperty(h, v.id, v.type, v.data.data(), int(v.data.size()), nullptr,
                                  v.appendPart ? kWriteAppendPart : 0),
                  v.type == PropNumber ? 4 : int(v.data.size()))
            << v.id;
    KNCloseProperty(h, 0);
    // Both lengths are rewritten in place, so the file keeps the size they state.
    uint64_t length = ReadAll(scratch).size();
    EXPECT_EQ(KNSetProperty(scratch.c_str(), kPackLengthId, PropBytes, &length, 8, kPropOpenNameAsGiven), 8);
    EXPECT_EQ(KNSetProperty(scratch.c_str(), kPackFileLengthId, PropNumber, &length, 4, kPropOpenNameAsGiven), 4);
    // After the rewrite the bytes are read again and must still match the length just stored in
    // them; the scratch file is then removed, so only the returned string carries the entry.
    const std::string bytes = ReadAll(scratch);
    EXPECT_EQ(bytes.size(), length);
    DeleteFileA(scratch.c_str());
    return bytes;
}

// Three lines with CRLF endings, 24 bytes in all; the setup splits the text after 15 bytes, inside
// "second".
const char kText[] = "first line\r\nsecond\r\nlast";
// Where the two entries sit in the pack; the virtual names below spell these offsets as their 16
// hex digits.
const uint64_t kEntryOffset = 0x200;
const uint64_t kOtherOffset = 0x1000;
// Distinct Unix-second values, so each stat time and each FILETIME conversion can be told apart.
const uint32_t kAccess = 1000000000, kModify = 1100000000, kChange = 1200000000;

// Each test gets a fresh temporary folder that holds "arch\archive.pck" and an empty "arch\sub",
// where the virtual names of the packed files point.
class KnpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_.reset(new testsupport::TempFolder("knp_test"));
        dir_ = folder_->Path() + "\\";
        CreateDirectoryA(Path("arch").c_str(), nullptr);
        CreateDirectoryA(Path("arch\\sub").c_str(), nullptr);
        // 2048 bytes cycling through the lower-case alphabet, so any shifted or dropped byte shows
        // up in a comparison.
        block_.resize(2048);
        for (size_t i = 0; i < block_.size(); i++) block_[i] = char('a' + i % 26);

        // The text of ".001" lies in two parts, split inside its second line.
        const std::string text = kText;
        // The extensions in the tests below read these values: 001 reads id 700 and 002 reads id
        // 701, with stat records 1000 and 1001; $00, $01 and $ff read 1256, 1300 and 1554; 0tn and
        // deb read 675 and 677. Ids 25 and 40 are ordinary properties that the ".0tx" view must
        // leave visible.
        entry_ = MakeEmbedded(Path("gen.0tx"), kEntryOffset,
                              {
                                  {700, PropBytes, text.substr(0, 15), false},
                                  {25, PropText, "To line", false},
                                  {700, PropBytes, text.substr(15), true},
                                  {1000, PropBytes, Bytes(Stat(uint32_t(text.size()), kAccess, kModify, kChange)), false},
                                  {701, PropBytes, block_, false},
                                  {1001, PropBytes, Bytes(Stat(2048, 0, kModify, 0)), false},
                                  {1256, PropBytes, "dollar zero", false},
                                  {1300, PropBytes, "dollar one", false},
                                  {1554, PropBytes, "dollar FF", false},
                                  {675, PropBytes, "notes", false},
                                  {677, PropBytes, "debug", false},
                                  {674, PropBytes, Bytes(Stat(1, 0, kModify, 0)), false},
                                  {40, PropText, "attendees", false},
                              });
        // The second set is read through 'O' names at offset 0x1000: 001 gives id 1900 and 255
        // gives id 2154.
        other_ = MakeEmbedded(Path("gen.0tx"), kOtherOffset,
                              {
                                  {1900, PropBytes, "the other set", false},
                                  {2154, PropBytes, "three digits", false},
                              });
        // Otherwise the resize to kOtherOffset below would cut off the end of the first entry.
        ASSERT_LT(kEntryOffset + entry_.size(), kOtherOffset);
        // Pack layout: 'P' filler up to 0x200, the first entry, 'Q' filler up to 0x1000, the
        // second entry, then trailing bytes, so a view that reads past its entry would show
        // foreign bytes.
        std::string pack(size_t(kEntryOffset), 'P');
        pack += entry_;
        pack.resize(size_t(kOtherOffset), 'Q');
        pack += other_;
        pack += "trailing bytes of the pack";
        WriteAll(Path("arch\\archive.pck"), pack);
    }
    void TearDown() override { folder_.reset(); }

    std::string Path(const std::string& name) const { return dir_ + name; }
    // The entry's files, one folder below the pack.
    std::string Entry(const char* ext) const { return Path(std::string("arch\\sub\\E[10000000000000200.") + ext); }
    std::string Other(const char* ext) const { return Path(std::string("arch\\sub\\O[10000000000001000.") + ext); }

    // Reads in 100-byte chunks until knpread returns 0 or a negative value, so an error also ends
    // the loop and returns whatever was read so far.
    static std::string ReadHandle(KnpHandle* h)
    {
        std::string s;
        char buf[100];
        for (int n; (n = knpread(h, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
        return s;
    }

    std::unique_ptr<testsupport::TempFolder> folder_;
    std::string dir_; // with trailing backslash
    std::string block_;
    std::string entry_;
    std::string other_;
};

// Checks both error channels together: the C run-time errno and the Win32 last error.
void ExpectFailure(int err, DWORD win32)
{
    EXPECT_EQ(errno, err);
    EXPECT_EQ(GetLastError(), win32);
}

// --- Names -----------------------------------------------------------------------------------------

TEST(KnpIs, RecognisesOnlyTheVirtualNameForm)
{
    struct Case {
        const char* label;
        const char* name;
        int expected;
    };
    // Accepted form: exactly one character, '[', one level digit (a lower-case letter is refused
    // there), then 16 hex digits of either case, an optional extension, and all of it in the last
    // path component.
    const Case cases[] = {
        {"'O', '[', 1 and 16 digits with an extension", "c:\\a\\b\\O[10123456789abcDEF.001", 1},
        {"no extension", "x\\E[00000000000000200", 1},
        {"any first character", "x\\#[F0000000000000000.0tx", 1},
        {"forward slashes", "x/y/E[20000000000000200.001", 1},
        {"bare name", "E[10000000000000200.deb", 1},
        {"15 digits", "c:\\a\\b\\O[1012345678abcDEF.001", 0},
        {"17 digits", "c:\\a\\b\\O[10123456789abcDEF0.001", 0},
        {"lower-case level digit", "x\\O[a0000000000000200.001", 0},
        {"no '['", "x\\O(10000000000000200.001", 0},
        {"two characters before '['", "x\\OO[10000000000000200.001", 0},
        {"a non-hex digit", "x\\O[1000000000000020G.001", 0},
        {"form in a folder, not the file", "x\\O[10000000000000200.001\\plain.txt", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(knpis(c.name), c.expected);
    }
    // A null name is answered with 0.
    EXPECT_EQ(knpis(nullptr), 0);
}

// --- Packed files: opening, reading, seeking -------------------------------------------------------

TEST_F(KnpTest, ExtensionsPickTheirPackedValue)
{
    struct Case {
        const char* label;
        std::string name;
        std::string content;
    };
    // Each name is opened read-only and must yield exactly its value's bytes, with knpfilelength
    // equal to their count; "0TN" and "$ff" check that the extension matches in either case.
    const Case cases[] = {
        {"001 in the first set", Entry("001"), kText},
        {"002", Entry("002"), block_},
        {"$00", Entry("$00"), "dollar zero"},
        {"$01", Entry("$01"), "dollar one"},
        {"$ff in either case", Entry("$ff"), "dollar FF"},
        {"0tn", Entry("0TN"), "notes"},
        {"deb", Entry("deb"), "debug"},
        {"'O' picks the second set for 001", Other("001"), "the other set"},
        {"'O' with 255", Other("255"), "three digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KnpHandle* h = knpsopen(c.name.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(ReadHandle(h), c.content);
        EXPECT_EQ(knpfilelength(h), long(c.content.size()));
        EXPECT_EQ(knpclose(h), 0);
    }
}

TEST_F(KnpTest, SeekMovesAcrossThePartsOfTheValue)
{
    KnpHandle* h = knpopen(Entry("001").c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_NE(h, nullptr);
    const std::string text = kText;
    const long total = long(text.size());
    struct Case {
        const char* label;
        long offset;
        int origin;
        long expected;
    };
    // Positions are counted in the joined 24-byte value, whose parts meet at 15. A seek past the
    // end clamps to 24, and any target before 0 fails with -1.
    const Case cases[] = {
        {"start", 0, SEEK_SET, 0},
        {"inside the first part", 4, SEEK_SET, 4},
        {"forward from there", 3, SEEK_CUR, 7},
        {"the seam between the parts", 15, SEEK_SET, 15},
        {"inside the second part", 17, SEEK_SET, 17},
        {"back from the second part into the first", -10, SEEK_CUR, 7},
        {"from the end", -4, SEEK_END, total - 4},
        {"past the end stops at the end", 100, SEEK_SET, total},
        {"before the start", -1, SEEK_SET, -1},
        {"before the start from the end", -total - 1, SEEK_END, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const long at = knpseek(h, c.offset, c.origin);
        EXPECT_EQ(at, c.expected);
        if (at < 0) continue;
        EXPECT_EQ(knpseek(h, 0, SEEK_CUR), at);
        EXPECT_EQ(knpftell(h), at);
        char buf[8] = {};
        // Reading 5 bytes at each position shows that the seek moved the data as well as the
        // reported offset; near the end fewer bytes come back, and substr matches that.
        const int n = knpread(h, buf, 5);
        EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))), text.substr(size_t(at), 5));
        // Restores the position, because the next case may count from it.
        EXPECT_EQ(knpseek(h, at, SEEK_SET), at);
    }
    // The 64-bit seek takes the low half of the offset, sign-extended.
    EXPECT_EQ(knpseeki64(h, 0x100000003LL, SEEK_SET), 3);
    // 24 - 2 = 22, and the 32-bit seek then reports the same position.
    EXPECT_EQ(knpseeki64(h, -2, SEEK_END), int64_t(total - 2));
    EXPECT_EQ(knpfilelengthi64(h), int64_t(total));
    EXPECT_EQ(knpseek(h, 0, SEEK_CUR), total - 2);
    // The stream-style seek returns 0 on success and -1 on failure instead of the new position.
    EXPECT_EQ(knpfseek(h, 2, SEEK_SET), 0);
    EXPECT_EQ(knpftell(h), 2);
    EXPECT_EQ(knpfseek(h, -3, SEEK_SET), -1);
    knpclose(h);
}

TEST_F(KnpTest, ReadingToTheEndSetsEndOfFile)
{
    KnpHandle* h = knpfsopen(Entry("001").c_str(), "rb", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(knpfeof(h), 0);
    EXPECT_EQ(ReadHandle(h), kText);
    char c;
    // A further read at the end returns 0, after which the flag is set and knpfgetc gives EOF.
    EXPECT_EQ(knpread(h, &c, 1), 0);
    EXPECT_EQ(knpfeof(h), 1);
    EXPECT_EQ(knpfgetc(h), EOF);
    // A seek back makes the data readable again.
    EXPECT_EQ(knpfseek(h, -4, SEEK_END), 0);
    // -4 from the end is 20, the 'l' of "last"; the seek also clears the end-of-file flag.
    EXPECT_EQ(knpfgetc(h), 'l');
    EXPECT_EQ(knpfclose(h), 0);
}

TEST_F(KnpTest, FgetsInTextModeGivesLinesWithoutCarriageReturns)
{
    // "rt" opens in text mode, which turns each CRLF into LF on the way out.
    KnpHandle* h = knpfsopen(Entry("001").c_str(), "rt", 0);
    ASSERT_NE(h, nullptr);
    char line[64];
    ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "first line\n");
    // The second line crosses the seam between the value's parts.
    ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "second\n");
    // The position counts the underlying bytes, CRs included: 12 for the first line plus 8 for
    // "second\r\n".
    EXPECT_EQ(knpftell(h), 20);
    ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
    // The last line has no line end, so it comes back as it is; the next call finds nothing and
    // returns null.
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(knpfgets(line, sizeof line, h), nullptr);
    knpfclose(h);

    // Binary mode keeps the CR; a short buffer takes the line in pieces.
    h = knpfsopen(Entry("001").c_str(), "r", 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "first line\r\n");
    // A size of 4 leaves room for 3 characters and the terminator.
    ASSERT_NE(knpfgets(line, 4, h), nullptr);
    EXPECT_STREQ(line, "sec");
    // A size of 1 holds only the terminator and still counts as success; a size of 0 fails.
    ASSERT_NE(knpfgets(line, 1, h), nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(knpfgets(line, 0, h), nullptr);
    // The rest of the line continues where the short reads stopped.
    ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "ond\r\n");
    knpfclose(h);

    // A text mode given later through knpfdopen starts over from the beginning.
    h = knpopen(Entry("001").c_str(), _O_RDONLY);
    ASSERT_NE(h, nullptr);
    knpseek(h, 5, SEEK_SET);
    EXPECT_EQ(knpfdopen(h, "rt"), h);
    EXPECT_EQ(knpfgetc(h), 'f');
    // A size of 10 takes 9 characters and stops before the CR.
    ASSERT_NE(knpfgets(line, 10, h), nullptr);
    EXPECT_STREQ(line, "irst line");
    // In text mode the CR before the LF is skipped by a single-character read too.
    EXPECT_EQ(knpfgetc(h), '\n');
    EXPECT_EQ(knpfgetc(h), 's');
    knpclose(h);

    // The entry's ".0tx" is no text.
    h = knpfsopen(Entry("0tx").c_str(), "rt", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(knpfgets(line, sizeof line, h), nullptr);
    knpfclose(h);
}

// fread counts whole items; the same request on a real file with the same bytes is the reference.
TEST_F(KnpTest, FreadCountsItemsLikeFread)
{
    // The same text goes into a real file, so the run-time fread on it gives the reference counts.
    const std::string text = kText;
    WriteAll(Path("real.txt"), text);
    // 10 bytes are left from here: "cond\r\nlast".
    const long start = long(text.size()) - 10;
    struct Case {
        const char* label;
        size_t size;
        size_t count;
        size_t items;
    };
    const Case cases[] = {
        {"4 x 3 with 10 bytes left", 4, 3, 2},
        {"1 x 10", 1, 10, 10},
        {"1 x 20", 1, 20, 10},
        {"5 x 2", 5, 2, 2},
        {"3 x 4", 3, 4, 3},
        {"11 x 1", 11, 1, 0},
        {"size 0", 0, 5, 0},
        {"count 0", 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char virt[32], real[32];
        // Both buffers start filled with '#', so the marker check can detect a write beyond size
        // times count.
        memset(virt, '#', sizeof virt);
        memset(real, '#', sizeof real);
        KnpHandle* h = knpfsopen(Entry("001").c_str(), "rb", 0);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(knpfseek(h, start, SEEK_SET), 0);
        FILE* f = fopen(Path("real.txt").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        fseek(f, start, SEEK_SET);
        const size_t expected = fread(real, c.size, c.count, f);
        fclose(f);
        EXPECT_EQ(expected, c.items);
        EXPECT_EQ(knpfread(virt, c.size, c.count, h), expected);
        // Only the bytes of whole items are compared.
        EXPECT_EQ(memcmp(virt, real, c.size * expected), 0);
        // Nothing lands behind what was asked for.
        EXPECT_EQ(virt[c.size * c.count], '#');
        knpfclose(h);
    }

    // In text mode the CRs are dropped and the items counted from the bytes delivered.
    KnpHandle* h = knpfsopen(Entry("001").c_str(), "rt", 0);
    ASSERT_NE(h, nullptr);
    char buf[32] = {};
    // From the start, 24 bytes minus 2 CRs leave 22, which is 11 items of 2 bytes out of the 12
    // asked for.
    EXPECT_EQ(knpfread(buf, 2, 12, h), 11u);
    EXPECT_EQ(std::string(buf, 22), "first line\nsecond\nlast");
    knpfclose(h);
}

TEST_F(KnpTest, StatRecordIsHandedOutAsStat)
{
    struct _stat st;
    // knpstat fills _stat field by field from the record stored for 001, id 1000.
    ASSERT_EQ(knpstat(Entry("001").c_str(), &st), 0);
    EXPECT_EQ(st.st_dev, 3u);
    EXPECT_EQ(st.st_ino, 7);
    EXPECT_EQ(st.st_mode, 0x81A4);
    EXPECT_EQ(st.st_nlink, 1);
    EXPECT_EQ(st.st_uid, 11);
    EXPECT_EQ(st.st_gid, 12);
    EXPECT_EQ(st.st_rdev, 3u);
    EXPECT_EQ(st.st_size, long(strlen(kText)));
    EXPECT_EQ(int64_t(st.st_atime), kAccess);
    EXPECT_EQ(int64_t(st.st_mtime), kModify);
    EXPECT_EQ(int64_t(st.st_ctime), kChange);

    // The stat read leaves the file's position alone.
    KnpHandle* h = knpopen(Entry("001").c_str(), _O_RDONLY);
    ASSERT_NE(h, nullptr);
    knpseek(h, 6, SEEK_SET);
    ASSERT_EQ(knpfstat(h, &st), 0);
    // Position 6 holds the 'l' of "line".
    EXPECT_EQ(knpfgetc(h), 'l');
    FILETIME created, accessed, written;
    // KNGetFileTimes returns 1 on success and gives the times as FILETIMEs.
    ASSERT_EQ(KNGetFileTimes(h, &created, &accessed, &written), 1);
    const uint64_t w = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // The Unix seconds are shifted by the well-known offset between the Unix and FILETIME epochs
    // and scaled to 100-nanosecond ticks.
    EXPECT_EQ(w, (uint64_t(kModify) + 11644473600ULL) * 10000000ULL);
    knpclose(h);

    // The ".0tx" reports the length of its view; a packed file without a stat record cannot be stat'ed.
    ASSERT_EQ(knpstat(Entry("0tx").c_str(), &st), 0);
    // The view's length is the whole embedded property file.
    EXPECT_EQ(st.st_size, long(entry_.size()));
    // $00 has no stat record in the setup, so knpstat fails, with a null buffer as well.
    EXPECT_EQ(knpstat(Entry("$00").c_str(), &st), -1);
    EXPECT_EQ(knpstat(Entry("$00").c_str(), nullptr), -1);
}

TEST_F(KnpTest, ExistenceAccessAndAttributes)
{
    EXPECT_EQ(knpexist(Entry("001").c_str()), 1);
    // 003 names no value in the entry.
    EXPECT_EQ(knpexist(Entry("003").c_str()), 0);
    // Mode 0 (existence) and mode 4 (read) succeed; mode 2 (write) and mode 6 (read and write)
    // fail with EACCES.
    EXPECT_EQ(knpaccess(Entry("001").c_str(), 0), 0);
    EXPECT_EQ(knpaccess(Entry("001").c_str(), 4), 0);
    errno = 0;
    EXPECT_EQ(knpaccess(Entry("001").c_str(), 2), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(knpaccess(Entry("001").c_str(), 6), -1);
    EXPECT_EQ(knpaccess(Entry("003").c_str(), 0), -1);
    // A packed file reports only the read-only attribute; a missing one gives
    // INVALID_FILE_ATTRIBUTES.
    EXPECT_EQ(knpgetfattr(Entry("001").c_str()), DWORD(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(knpgetfattr(Entry("003").c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- Refusals and missing files --------------------------------------------------------------------

TEST_F(KnpTest, ChangingAPackedFileIsRefused)
{
    const std::string name = Entry("001");
    const std::string real = Path("real.txt");
    // A real file serves as the other side of rename and copy; its content is checked afterwards
    // to show that the refused calls left it untouched.
    WriteAll(real, "real");
    struct Case {
        const char* label;
        std::function<bool()> call;   // true when the call reported failure
    };
    // Every write-like open or change of a packed file must fail with EACCES and
    // ERROR_ACCESS_DENIED, even when the other side is a real file.
    const Case cases[] = {
        {"write only", [&] { return knpsopen(name.c_str(), _O_WRONLY, _SH_DENYNO, 0) == nullptr; }},
        {"read-write", [&] { return knpsopen(name.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0) == nullptr; }},
        {"append", [&] { return knpsopen(name.c_str(), _O_APPEND, _SH_DENYNO, 0) == nullptr; }},
        {"create", [&] { return knpopen(name.c_str(), _O_CREAT) == nullptr; }},
        {"truncate", [&] { return knpopen(name.c_str(), _O_TRUNC) == nullptr; }},
        {"stream 'w'", [&] { return knpfsopen(name.c_str(), "wb", 0) == nullptr; }},
        {"stream 'a'", [&] { return knpfsopen(name.c_str(), "a", 0) == nullptr; }},
        {"stream 'r+'", [&] { return knpfsopen(name.c_str(), "r+b", 0) == nullptr; }},
        {"rename from", [&] { return knprename(name.c_str(), Path("x.001").c_str()) == -1; }},
        {"rename onto", [&] { return knprename(real.c_str(), name.c_str()) == -1; }},
        {"remove", [&] { return knpremove(name.c_str()) == -1; }},
        {"copy onto", [&] { return knpfilecopy(real.c_str(), name.c_str(), 0) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both error values are cleared first, so a stale value from an earlier call cannot pass
        // the check.
        errno = 0;
        SetLastError(0);
        EXPECT_TRUE(c.call());
        ExpectFailure(EACCES, ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(ReadAll(real), "real");

    // On an open packed file, writes are an operation it does not have.
    KnpHandle* h = knpfsopen(name.c_str(), "r", 0);
    ASSERT_NE(h, nullptr);
    // Write calls on an open packed handle fail with EBADF and ERROR_INVALID_HANDLE instead of the
    // access errors.
    const Case onHandle[] = {
        {"knpwrite", [&] { return knpwrite(h, "x", 1) == -1; }},
        {"knpchsize", [&] { return knpchsize(h, 0) == -1; }},
        {"knpfwrite", [&] { return knpfwrite("x", 1, 1, h) == 0; }},
    };
    for (const Case& c : onHandle) {
        SCOPED_TRACE(c.label);
        errno = 0;
        SetLastError(0);
        EXPECT_TRUE(c.call());
        ExpectFailure(EBADF, ERROR_INVALID_HANDLE);
    }
    // The refused calls did not move the position, since the whole text still reads from 0.
    EXPECT_EQ(ReadHandle(h), kText);
    knpclose(h);
}

TEST_F(KnpTest, MissingPackOrPackedFileIsNotFound)
{
    // "lone" holds no pack, so a level-1 name in it finds none.
    CreateDirectoryA(Path("lone").c_str(), nullptr);
    struct Case {
        const char* label;
        std::string name;
    };
    // Every name has the valid form, so each failure comes from the lookup: no pack, no entry at
    // the offset, or no value for the extension. Each case must give ENOENT and
    // ERROR_FILE_NOT_FOUND from knpsopen and ENOENT from the stream open, and must also fail stat,
    // exist and copy.
    const Case cases[] = {
        {"no pack at level 0", Path("arch\\sub\\E[00000000000000200.001")},
        {"no pack above the folder", Path("lone\\E[10000000000000200.001")},
        {"offset of no entry", Path("arch\\sub\\E[10000000000000201.001")},
        {"offset past the pack", Path("arch\\sub\\E[100000000FFFFFFFF.001")},
        {"value not in the entry", Entry("003")},
        {"'O' set not in the entry", Path("arch\\sub\\O[10000000000000200.001")},
        {"extension of no packed file", Entry("txt")},
        {"000", Entry("000")},
        {"256", Entry("256")},
        {"no extension", Path("arch\\sub\\E[10000000000000200")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        errno = 0;
        SetLastError(0);
        EXPECT_EQ(knpsopen(c.name.c_str(), _O_RDONLY, _SH_DENYNO, 0), nullptr);
        ExpectFailure(ENOENT, ERROR_FILE_NOT_FOUND);
        errno = 0;
        EXPECT_EQ(knpfsopen(c.name.c_str(), "r", 0), nullptr);
        EXPECT_EQ(errno, ENOENT);
        struct _stat st;
        EXPECT_EQ(knpstat(c.name.c_str(), &st), -1);
        EXPECT_EQ(knpexist(c.name.c_str()), 0);
        EXPECT_EQ(knpfilecopy(c.name.c_str(), Path("copy.bin").c_str(), 0), 0);
        // A failed copy must not create the target.
        EXPECT_EQ(GetFileAttributesA(Path("copy.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

// --- The entry's ".0tx" ----------------------------------------------------------------------------

TEST_F(KnpTest, PropertyFileViewHidesThePacksIds)
{
    // What the view must show, worked out from the embedded bytes themselves.
    std::string expected = entry_;
    // The header holds the entry count at byte 6, and the 16-byte directory entries start at byte
    // 10, each with its id in the first 4 bytes.
    uint32_t count = 0;
    memcpy(&count, expected.data() + 6, 4);
    int hidden = 0, shown = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t id = 0;
        memcpy(&id, expected.data() + 10 + 16 * i, 4);
        // Ids from 670 to 3500 belong to the pack, and the view must show their directory entries
        // as 16 zero bytes; entries with id 0 count as neither hidden nor shown.
        if (id >= 670 && id <= 3500) {
            memset(&expected[10 + 16 * i], 0, 16);
            hidden++;
        } else if (id != 0) {
            shown++;
        }
    }
    // The pack's own ids and the values written must account for at least 10 hidden entries.
    ASSERT_GE(hidden, 10);
    ASSERT_EQ(shown, 2);   // the To line and the attendees

    KnpHandle* h = knpsopen(Entry("0tx").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    ASSERT_NE(h, nullptr);
    // Odd-sized reads cut directory entries in two; the hidden ones must stay zero in both halves.
    std::string view;
    // 16 is not a multiple of 7, so the reads start and stop at shifting places inside the
    // directory entries.
    char buf[7];
    for (int n; (n = knpread(h, buf, sizeof buf)) > 0;) view.append(buf, size_t(n));
    EXPECT_EQ(view.size(), entry_.size());
    EXPECT_TRUE(view == expected);
    // The first 10 header bytes pass through unchanged.
    EXPECT_EQ(view.compare(0, 10, entry_, 0, 10), 0);
    EXPECT_EQ(knpfeof(h), 1);
    EXPECT_EQ(knpfilelength(h), long(entry_.size()));

    // A read from the middle of a hidden entry, after a seek.
    const long at = 10 + 16 * 2 + 5;
    EXPECT_EQ(knpseek(h, at, SEEK_SET), at);
    EXPECT_EQ(knpfeof(h), 0);
    char part[20];
    ASSERT_EQ(knpread(h, part, sizeof part), int(sizeof part));
    EXPECT_EQ(std::string(part, sizeof part), expected.substr(size_t(at), sizeof part));
    // The pack's neighbouring bytes are not part of the view.
    EXPECT_EQ(knpseek(h, 1000000, SEEK_SET), long(entry_.size()));
    EXPECT_EQ(knpread(h, part, sizeof part), 0);
    knpclose(h);

    // Read as a stream of bytes the same way.
    h = knpfsopen(Entry("0TX").c_str(), "rb", 0);
    ASSERT_NE(h, nullptr);
    // 16 spare bytes beyond the view are requested too, but only the view's length comes back.
    std::vector<char> all(entry_.size() + 16, '#');
    EXPECT_EQ(knpfread(all.data(), 1, all.size(), h), entry_.size());
    EXPECT_TRUE(std::string(all.data(), entry_.size()) == expected);
    knpfclose(h);
}

// --- Copying ---------------------------------------------------------------------------------------

uint64_t Ticks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
// Converts Unix seconds to FILETIME ticks in the same way as the stat test.
uint64_t FileTimeOf(uint32_t seconds) { return (uint64_t(seconds) + 11644473600ULL) * 10000000ULL; }

TEST_F(KnpTest, CopyFromAPackedFileTakesItsBytesAndTimes)
{
    struct Case {
        const char* label;
        std::string source;
        std::string content;
        uint32_t access, modify, change;   // 0: the target keeps its own
    };
    const Case cases[] = {
        {"short text with all three times", Entry("001"), kText, kAccess, kModify, kChange},
        {"two whole blocks with the modification time only", Entry("002"), block_, 0, kModify, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = Path("copy.bin");
        // 5000 bytes, longer than either source, so a copy that did not truncate would leave 'x'
        // bytes behind.
        WriteAll(target, std::string(5000, 'x'));   // truncated by the copy
        // knpfilecopy returns 1 on success.
        ASSERT_EQ(knpfilecopy(c.source.c_str(), target.c_str(), 0), 1);
        // The times first: reading the copy may move its access time.
        HANDLE f = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        FILETIME created, accessed, written;
        ASSERT_TRUE(GetFileTime(f, &created, &accessed, &written));
        CloseHandle(f);
        EXPECT_TRUE(ReadAll(target) == c.content);
        // The access time is checked only where the record holds one, because a 0 leaves the
        // target's own time.
        EXPECT_EQ(Ticks(written), FileTimeOf(c.modify));
        if (c.access) {
            EXPECT_EQ(Ticks(accessed), FileTimeOf(c.access));
        }
    }
    // KnpCopyFile also copies a value that has no stat record, so only its bytes are checked.
    EXPECT_EQ(KnpCopyFile(Entry("$01").c_str(), Path("dollar.txt").c_str()), 1);
    EXPECT_EQ(ReadAll(Path("dollar.txt")), "dollar one");
}

// --- Real files ------------------------------------------------------------------------------------

TEST_F(KnpTest, RealFilesGoThroughTheRunTimeLibrary)
{
    const std::string name = Path("real.txt");
    const std::string missing = Path("missing.txt");
    struct Case {
        const char* label;
        std::function<void()> check;
    };
    // Each case drives one group of calls on a real file, checking that the layer passes them
    // through to the run-time library.
    const Case cases[] = {
        {"knpopen, knpwrite, knpseek, knpread, knpfilelength", [&] {
             KnpHandle* h = knpopen(name.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY);
             ASSERT_NE(h, nullptr);
             EXPECT_EQ(knpwrite(h, "hello world", 11), 11);
             EXPECT_EQ(knpseek(h, 6, SEEK_SET), 6);
             char buf[8] = {};
             EXPECT_EQ(knpread(h, buf, 5), 5);
             EXPECT_STREQ(buf, "world");
             EXPECT_EQ(knpfilelength(h), 11);
             // After "world" has been read, the position sits at the end, 11.
             EXPECT_EQ(knpseek(h, 0, SEEK_CUR), 11);
             // 11 - 5 = 6.
             EXPECT_EQ(knpseeki64(h, -5, SEEK_END), 6);
             EXPECT_EQ(knpfilelengthi64(h), 11);
             EXPECT_EQ(knpclose(h), 0);
             EXPECT_EQ(ReadAll(name), "hello world");
         }},
        {"knpopen denies others", [&] {
             WriteAll(name, "x");
             // While knpopen holds the file, a second open with knpsopen fails with EACCES.
             KnpHandle* h = knpopen(name.c_str(), _O_RDONLY);
             ASSERT_NE(h, nullptr);
             EXPECT_EQ(knpsopen(name.c_str(), _O_RDONLY, _SH_DENYNO, 0), nullptr);
             EXPECT_EQ(errno, EACCES);
             knpclose(h);
         }},
        {"knpchsize cuts and grows", [&] {
             WriteAll(name, "0123456789");
             KnpHandle* h = knpsopen(name.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0);
             ASSERT_NE(h, nullptr);
             // Cutting to 4 keeps "0123", and growing to 6 then adds two zero bytes.
             EXPECT_EQ(knpchsize(h, 4), 0);
             EXPECT_EQ(knpfilelength(h), 4);
             EXPECT_EQ(knpchsize(h, 6), 0);
             knpclose(h);
             EXPECT_EQ(ReadAll(name), std::string("0123\0\0", 6));
         }},
        {"knpfsopen stream functions", [&] {
             // "w+b" creates or truncates the file for reading and writing in binary mode, so the
             // CRs stay.
             KnpHandle* h = knpfsopen(name.c_str(), "w+b", 0);
             ASSERT_NE(h, nullptr);
             EXPECT_EQ(knpfwrite("ab\r\ncd\r\n", 1, 8, h), 8u);
             EXPECT_EQ(knpftell(h), 8);
             EXPECT_EQ(knpfseek(h, 0, SEEK_SET), 0);
             EXPECT_EQ(knpfgetc(h), 'a');
             char line[16];
             ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
             EXPECT_STREQ(line, "b\r\n");
             char two[8] = {};
             // After 'a' and "b\r\n" only "cd\r\n" is left: those 4 bytes hold one 3-byte item,
             // and the short read sets end of file.
             EXPECT_EQ(knpfread(two, 3, 2, h), 1u);
             EXPECT_EQ(knpfeof(h), 1);
             // knpfileno hands back the same handle, not a separate descriptor.
             EXPECT_EQ(knpfileno(h), h);
             EXPECT_EQ(knpfclose(h), 0);
         }},
        {"knpfsopen in text mode", [&] {
             WriteAll(name, "ab\r\ncd");
             KnpHandle* h = knpfsopen(name.c_str(), "rt", 0);
             ASSERT_NE(h, nullptr);
             char line[16];
             ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
             EXPECT_STREQ(line, "ab\n");
             knpfclose(h);
         }},
        {"knpfdopen makes a stream of the descriptor", [&] {
             WriteAll(name, "one\ntwo\n");
             KnpHandle* h = knpsopen(name.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
             ASSERT_NE(h, nullptr);
             char line[16];
             errno = 0;
             // A handle from knpsopen has no stream, so stream calls refuse it with EBADF until
             // knpfdopen gives it one.
             EXPECT_EQ(knpfgets(line, sizeof line, h), nullptr);   // no stream yet
             EXPECT_EQ(errno, EBADF);
             EXPECT_EQ(knpfdopen(h, "rb"), h);
             ASSERT_NE(knpfgets(line, sizeof line, h), nullptr);
             EXPECT_STREQ(line, "one\n");
             EXPECT_EQ(knpfclose(h), 0);
         }},
        {"knpfstat and knpstat", [&] {
             WriteAll(name, "12345");
             struct _stat st;
             ASSERT_EQ(knpstat(name.c_str(), &st), 0);
             EXPECT_EQ(st.st_size, 5);
             EXPECT_TRUE(st.st_mode & _S_IFREG);
             KnpHandle* h = knpfsopen(name.c_str(), "rb", 0);
             ASSERT_EQ(knpfstat(h, &st), 0);
             EXPECT_EQ(st.st_size, 5);
             knpfclose(h);
         }},
        {"knpexist, knpaccess, knpgetfattr", [&] {
             WriteAll(name, "x");
             EXPECT_EQ(knpexist(name.c_str()), 1);
             EXPECT_EQ(knpexist(missing.c_str()), 0);
             // Mode 6 asks for read and write; once the read-only attribute is set, mode 2 fails.
             EXPECT_EQ(knpaccess(name.c_str(), 6), 0);
             EXPECT_EQ(knpaccess(missing.c_str(), 0), -1);
             EXPECT_EQ(errno, ENOENT);
             SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY);
             EXPECT_EQ(knpaccess(name.c_str(), 2), -1);
             EXPECT_EQ(knpgetfattr(name.c_str()) & FILE_ATTRIBUTE_READONLY, DWORD(FILE_ATTRIBUTE_READONLY));
             // Restores normal attributes, so later cases and the teardown can rewrite and delete
             // the file.
             SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
             errno = 0;
             EXPECT_EQ(knpgetfattr(missing.c_str()), INVALID_FILE_ATTRIBUTES);
             ExpectFailure(ENOENT, ERROR_FILE_NOT_FOUND);
         }},
        {"knprename, knpremove, knpfilecopy", [&] {
             WriteAll(name, "moved");
             const std::string other = Path("other.txt");
             EXPECT_EQ(knprename(name.c_str(), other.c_str()), 0);
             EXPECT_EQ(ReadAll(other), "moved");
             WriteAll(name, "old");
             EXPECT_EQ(knpfilecopy(other.c_str(), name.c_str(), 0), 1);   // overwrites
             EXPECT_EQ(ReadAll(name), "moved");
             EXPECT_EQ(knpremove(other.c_str()), 0);
             // A second remove finds nothing and sets ENOENT.
             EXPECT_EQ(knpremove(other.c_str()), -1);
             EXPECT_EQ(errno, ENOENT);
             // Copying from a missing source returns 0 and sets both not-found errors.
             EXPECT_EQ(knpfilecopy(other.c_str(), name.c_str(), 0), 0);
             ExpectFailure(ENOENT, ERROR_FILE_NOT_FOUND);
         }},
        {"opening a missing file", [&] {
             SetLastError(0);
             EXPECT_EQ(knpsopen(missing.c_str(), _O_RDONLY, _SH_DENYNO, 0), nullptr);
             ExpectFailure(ENOENT, ERROR_FILE_NOT_FOUND);
             SetLastError(0);
             EXPECT_EQ(knpfsopen(missing.c_str(), "r", 0), nullptr);
             EXPECT_EQ(errno, ENOENT);
             struct _stat st;
             EXPECT_EQ(knpstat(missing.c_str(), &st), -1);
         }},
        {"invalid handles", [&] {
             // A buffer of small numbers that this layer never handed out; every call must reject
             // it, or the null handle, with EBADF and ERROR_INVALID_HANDLE.
             uint32_t junk[16] = {1, 2, 3};
             KnpHandle* bad = reinterpret_cast<KnpHandle*>(junk);
             char buf[4];
             struct _stat st;
             const std::function<bool()> calls[] = {
                 [&] { return knpread(bad, buf, 1) == -1; },
                 [&] { return knpwrite(nullptr, buf, 1) == -1; },
                 [&] { return knpseek(bad, 0, SEEK_SET) == -1; },
                 [&] { return knpfgets(buf, 4, bad) == nullptr; },
                 [&] { return knpfgetc(bad) == EOF; },
                 [&] { return knpfread(buf, 1, 1, bad) == 0; },
                 [&] { return knpfileno(bad) == nullptr; },
                 [&] { return knpfstat(bad, &st) == -1; },
                 [&] { return knpclose(bad) == -1; },
                 [&] { return knpfeof(bad) == 1; },
             };
             for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
                 SCOPED_TRACE(i);
                 errno = 0;
                 SetLastError(0);
                 EXPECT_TRUE(calls[i]());
                 ExpectFailure(EBADF, ERROR_INVALID_HANDLE);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.check();
    }
}

TEST_F(KnpTest, FileLength64CutsAndExtendsWithZeros)
{
    const std::string name = Path("len.bin");
    WriteAll(name, "0123456789");
    // A raw run-time descriptor, not a KnpHandle, since these 64-bit helpers take descriptors.
    const int fd = _sopen(name.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SeekFile64(fd, 3, SEEK_SET), 3);
    // Growing the file to 2500 bytes leaves the position at 3.
    EXPECT_EQ(SetFileLength64(fd, 2500), 0);
    EXPECT_EQ(TellFile64(fd), 3);
    EXPECT_EQ(SeekFile64(fd, 0, 7), 0);   // any other origin counts from the start
    // Cuts the file to 4 bytes, which the read after closing confirms as "0123".
    EXPECT_EQ(SetFileLength64(fd, 4), 0);
    // A negative target fails with -1.
    EXPECT_EQ(SeekFile64(fd, -1, SEEK_SET), -1);
    _close(fd);
    EXPECT_EQ(ReadAll(name), "0123");
    const int fd2 = _sopen(name.c_str(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0);
    ASSERT_GE(fd2, 0);
    // After reopening, growing from 4 to 2500 bytes fills the 2496 new bytes with zeros.
    EXPECT_EQ(SetFileLength64(fd2, 2500), 0);
    _close(fd2);
    EXPECT_TRUE(ReadAll(name) == std::string("0123") + std::string(2496, '\0'));
}

} // namespace
