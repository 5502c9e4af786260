// The side files of an entry on their own, in a temporary folder: deleting, copying and resetting the
// file set, a property written out to a file, the attachment and image lookups, the file size and time
// exports, safe file names and the tests on e-mail texts.
#include "common/files.h"
#include "common/settings_guards.h"
#include "core/knp.h"
#include "packedtime.h"
#include "propfile.h"
#include "typedstrings.h"
#include "core/entryfiles.h"
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <share.h>
#include <string>
#include <windows.h>

using namespace knapi;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Any attribute answer counts, so a folder of that name also exists for this check.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Hex(int n)
{
    // At least two upper-case hex digits: 1 gives "01", 255 gives "FF" and 256 gives "100", which
    // the 8-byte buffer holds.
    char b[8];
    snprintf(b, sizeof b, "%02X", n);
    return b;
}

AttachmentDirectoryRecord Record(const char* longName, uint16_t flags = 0)
{
    // Zero-initialised, so a name shorter than the field ends with NUL; at most sizeof longName
    // bytes are copied, and a name that fills the field gets no terminator.
    AttachmentDirectoryRecord r = {};
    r.flags = flags;
    memcpy(r.longName, longName, strnlen(longName, sizeof r.longName));
    return r;
}

std::string Bytes(const AttachmentDirectoryRecord& r)
{
    // The raw bytes of one record, as the directory file .$00 stores them one after another.
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

void WriteProperty(const std::string& file, uint32_t id, uint32_t type, const void* data, int length)
{
    // Opens the file for writing, writes one value from cursor 0 with no flags and closes it; the
    // ASSERTs leave only this helper on failure.
    PropertyHandle* h = KNOpenProperty(file.c_str(), kPropOpenWrite);
    ASSERT_NE(h, nullptr);
    int cursor = 0;
    ASSERT_GT(KNWriteProperty(h, id, type, data, length, &cursor, 0), 0);
    KNCloseProperty(h, 0);
}

class EntryFiles : public ::testing::Test {
protected:
    EntryFiles() : m_folder("entryfiles") {}
    // The entry's name without extension; its side files are this base plus .001, .0tx, .job, .$00
    // and so on.
    std::string Base() const { return m_folder.Path() + "\\ENTRY"; }
    std::string File(const std::string& extension) const { return Base() + extension; }
    // B.$00 with n records and the data files .$01 .. .$n.
    void MakeAttachments(int n, const std::string& base)
    {
        // Record i of the directory belongs to data file .$i in hex: with n = 2, file1.txt is .$01
        // holding "data 1" and file2.txt is .$02.
        std::string directory;
        for (int i = 1; i <= n; ++i) {
            directory += Bytes(Record(("file" + std::to_string(i) + ".txt").c_str()));
            WriteAll(base + ".$" + Hex(i), "data " + std::to_string(i));
        }
        WriteAll(base + ".$00", directory);
    }

    testsupport::TempFolder m_folder;
};

} // namespace

TEST_F(EntryFiles, DeleteEntryFilesStopsAtTheFirstMissingAttachment)
{
    // The entry is named by its .001 file; the job, property and body files go together with the
    // attachments.
    for (const char* e : {".job", ".0tx", ".001"}) WriteAll(File(e), "x");
    MakeAttachments(3, Base());
    // No .$04 exists, so .$05 lies beyond the gap.
    WriteAll(File(".$05"), "beyond the gap");
    DeleteEntryFiles(File(".001").c_str());
    for (const char* e : {".job", ".0tx", ".001", ".$00", ".$01", ".$02", ".$03"}) EXPECT_FALSE(Exists(File(e))) << e;
    EXPECT_TRUE(Exists(File(".$05"))) << "the loop stops at .$04";
}

TEST_F(EntryFiles, DeleteAttachmentFilesReachesTheLastDataFile)
{
    // 256 attachments end with the data file .$100; none of them may stay behind.
    MakeAttachments(kMaxAttachments, Base());
    // Hex(256) is "100", so the 256th data file has a three-digit extension.
    ASSERT_TRUE(Exists(File(".$100")));
    WriteAll(File(".0tx"), "kept");
    DeleteAttachmentFiles(Base().c_str());
    EXPECT_FALSE(Exists(File(".$00")));
    // .$FF is the 255th data file.
    EXPECT_FALSE(Exists(File(".$FF")));
    EXPECT_FALSE(Exists(File(".$100")));
    // Only the attachment files go; the property file stays.
    EXPECT_TRUE(Exists(File(".0tx")));
}

TEST_F(EntryFiles, CopyEntryFilesOverwritesAndStopsWithTheSource)
{
    const std::string target = m_folder.Path() + "\\COPY";
    WriteAll(File(".0tx"), "properties");
    MakeAttachments(2, Base());
    // A target file that exists is overwritten with the source's data.
    WriteAll(target + ".$01", "old content");
    // The source has no .$03, so the target's .$03 is never touched.
    WriteAll(target + ".$03", "left alone");
    CopyEntryFiles(File(".001").c_str(), (target + ".001").c_str());
    EXPECT_EQ(ReadAll(target + ".0tx"), "properties");
    EXPECT_EQ(ReadAll(target + ".$00"), ReadAll(File(".$00")));
    EXPECT_EQ(ReadAll(target + ".$01"), "data 1");
    EXPECT_EQ(ReadAll(target + ".$02"), "data 2");
    EXPECT_EQ(ReadAll(target + ".$03"), "left alone");
    EXPECT_FALSE(Exists(target + ".001")) << "the body is not part of the copy";

    // Without a property file the attachments are still copied.
    const std::string second = m_folder.Path() + "\\SECOND";
    DeleteFileA(File(".0tx").c_str());
    // Given the bare base name, with no extension, the copy still finds the attachments.
    CopyEntryFiles(Base().c_str(), second.c_str());
    EXPECT_EQ(ReadAll(second + ".$02"), "data 2");
}

TEST_F(EntryFiles, ResetEntryBodyKeepsTheOtherProperties)
{
    WriteAll(File(".001"), "old body");
    MakeAttachments(2, Base());
    const char html[] = "<p>old</p>";
    // sizeof html includes the terminating NUL, so 11 bytes are stored.
    WriteProperty(File(".0tx"), 1, PropText, html, sizeof html);
    const uint32_t number = 42;
    WriteProperty(File(".0tx"), 242, PropNumber, &number, sizeof number);

    ResetEntryBody(File(".001").c_str());
    EXPECT_TRUE(Exists(File(".001")));
    // The body file stays but is emptied.
    EXPECT_EQ(ReadAll(File(".001")), "");
    EXPECT_FALSE(Exists(File(".$00")));
    EXPECT_FALSE(Exists(File(".$01")));
    char buffer[64] = {};
    // Property 1 reads 0 bytes after the reset, while property 242 keeps its 4 bytes and its
    // value.
    EXPECT_EQ(KNGetProperty(File(".0tx").c_str(), 1, buffer, sizeof buffer, 0), 0);
    uint32_t kept = 0;
    EXPECT_EQ(KNGetProperty(File(".0tx").c_str(), 242, &kept, sizeof kept, 0), 4);
    EXPECT_EQ(kept, 42u);
}

TEST_F(EntryFiles, SavePropertyToFileWritesEveryPiece)
{
    // More than one read piece, written as two parts of the value.
    std::string source;
    // Lines are added until the text reaches 9000 bytes, so it is longer than the 5000-byte first
    // part.
    for (int i = 0; source.size() < 9000; ++i) source += "Received: line " + std::to_string(i) + "\r\n";
    PropertyHandle* h = KNOpenProperty(File(".0tx").c_str(), kPropOpenWrite);
    ASSERT_NE(h, nullptr);
    int cursor = 0;
    KNWriteProperty(h, 18, PropBytes, source.data(), 5000, &cursor, 0);
    // The rest is appended as a second part of the same property 18, through the shared cursor and
    // kWriteAppendPart.
    KNWriteProperty(h, 18, PropBytes, source.data() + 5000, int(source.size() - 5000), &cursor, kWriteAppendPart);
    KNCloseProperty(h, 0);

    const std::string out = m_folder.Path() + "\\source.eml";
    SavePropertyToFile(File(".001").c_str(), out.c_str(), 18);
    EXPECT_EQ(ReadAll(out), source);

    // Without a property file the output is there, and empty.
    WriteAll(out, "stale");
    SavePropertyToFile((m_folder.Path() + "\\NONE.001").c_str(), out.c_str(), 18);
    EXPECT_TRUE(Exists(out));
    EXPECT_EQ(ReadAll(out), "");
}

TEST_F(EntryFiles, FindEntryAttachmentByName)
{
    AttachmentDirectoryRecord second = Record("Bericht.PDF", kAttachmentMail);
    // Three full records, two of them the same name in different case, then a 7-byte tail shorter
    // than a record.
    WriteAll(File(".$00"), Bytes(Record("first.txt")) + Bytes(second) + Bytes(Record("bericht.pdf")) + "partial");

    struct Case {
        const char* entry;
        const char* name;
        int result;
        std::string path;
    } cases[] = {
        {".001", "bericht.pdf", 0, File(".$02")},   // without regard to case, the first of two
        {".0tx", "FIRST.TXT", 0, File(".$01")},     // any member of the set
        {".001", "missing.txt", 0, ""},
        {".001", "partial", 0, ""},                 // an incomplete record is no record
        {"", "first.txt", 0, ""},                   // the base name without extension is refused
    };
    for (const Case& c : cases) {
        char out[MAX_PATH] = "dirty";
        // The result is 0 whether the name was found or not; a miss empties out instead, and only
        // a directory file that cannot be found gives -1.
        EXPECT_EQ(FindEntryAttachmentByName(File(c.entry).c_str(), c.name, out, nullptr), c.result) << c.name;
        EXPECT_EQ(std::string(out), c.path) << c.name;
    }
    AttachmentDirectoryRecord copy = {};
    char out[MAX_PATH];
    // With a record pointer the found record is copied out whole, here the second one with its
    // kAttachmentMail flag.
    FindEntryAttachmentByName(File(".001").c_str(), "BERICHT.pdf", out, &copy);
    EXPECT_EQ(Bytes(copy), Bytes(second));

    // No OTHER.$00 exists, so the lookup answers -1.
    EXPECT_EQ(FindEntryAttachmentByName((m_folder.Path() + "\\OTHER.001").c_str(), "first.txt", out, nullptr), -1);
    // A '.' in a folder's name is no extension of the entry.
    const std::string dotted = m_folder.Path() + "\\mail.box";
    CreateDirectoryA(dotted.c_str(), nullptr);
    WriteAll(dotted + ".$00", Bytes(Record("first.txt")));
    // Cutting at the last '.' would look for mail.$00, which is absent, and answer -1; the 0 and
    // empty path show the entry counts as having no extension and is refused.
    EXPECT_EQ(FindEntryAttachmentByName((dotted + "\\ENTRY").c_str(), "first.txt", out, nullptr), 0);
    EXPECT_STREQ(out, "");
    EXPECT_STREQ(out, "");
}

TEST_F(EntryFiles, FindHtmlImageFileByContentId)
{
    // Logo.gif is the second record and carries the inline-image flag, so its data file is .$02.
    WriteAll(File(".$00"), Bytes(Record("text.txt")) + Bytes(Record("Logo.gif", kAttachmentInlineImage)));
    PropertyHandle* h = KNOpenProperty(File(".0tx").c_str(), kPropOpenWrite);
    ASSERT_NE(h, nullptr);
    int cursor = 0;
    // Each image record links a content id to a long name; part1's other.png has no attachment
    // record.
    const char* images[][2] = {{"part1.abc@host", "other.png"}, {"part2.def@host", "logo.gif"}};
    for (auto& image : images) {
        InlineImageRecord r = {};
        strcpy(r.contentId, image[0]);
        strcpy(r.longName, image[1]);
        // Each record is appended as a further part of the one inline-images property, sharing the
        // cursor.
        KNWriteProperty(h, kInlineImagesProperty, PropBytes, &r, sizeof r, &cursor, kWriteAppendPart);
    }
    KNCloseProperty(h, 0);

    SendRec record = {};
    // The record's file name string is the base the side files are found from.
    SetTypedString(record.Strings, kSendRecStringsSize, Base().c_str(), -1, kSRFileName);
    struct Case {
        const char* reference;
        std::string path;
        std::string name;
    } cases[] = {
        {"cid:part2.def@host", File(".$02"), "logo.gif"},
        {"CID:part2.def@host", File(".$02"), "logo.gif"}, // the prefix is skipped, not compared
        {"cid:PART2.DEF@HOST", "", ""},                  // the content id is compared with case
        {"cid:part1.abc@host", "", "other.png"},         // an image record without attachment
        {"cid:", "", ""},
        {"ci", "", ""},
    };
    for (const Case& c : cases) {
        char out[MAX_PATH] = "dirty";
        char name[100] = "";
        // The function returns the out buffer it was given; name receives the long name whenever
        // the content id is known, even without a matching attachment.
        EXPECT_EQ(FindHtmlImageFile(nullptr, &record, c.reference, out, name), out);
        EXPECT_EQ(std::string(out), c.path) << c.reference;
        EXPECT_EQ(std::string(name), c.name) << c.reference;
    }
    char out[MAX_PATH] = "dirty";
    SendRec empty = {};
    // A record without a file name empties out even though the content id exists.
    FindHtmlImageFile(nullptr, &empty, "cid:part2.def@host", out, nullptr);
    EXPECT_STREQ(out, "");
}

TEST(EMailTexts, SyntaxAndKind)
{
    struct Case {
        const wchar_t* text;
        bool syntax;
        bool email;
    } cases[] = {
        {L"", true, true},
        {L"a@b.c", true, true},
        {L"@example.com", false, true},         // begins with its '@'
        {L"anna@example.", false, true},        // nothing after the '.'
        {L"anna@example", false, true},         // no '.' after the '@'
        {L"anna.berg@example", false, true},    // the '.' stands before the '@'
        {L"0711 1234567", false, false},        // digits and a blank: a number
        {L"+49 711 1234567", false, false},
        {L"4711@0815.42", true, true},          // a number with the syntax of an address
        {L"anna42@example.org", true, true},    // more letters than digits
        {L"Anna Berg", false, true},            // a plain name
        {L"12ab", false, true},                 // as many digits as letters
    };
    // From the cases: syntax needs text before the '@' and a '.' after it with more text
    // following. IsEMailText is true with that syntax or when digits do not outnumber letters, so
    // "12ab" and the empty text count as e-mail texts and "+49 711 1234567" does not.
    for (const Case& c : cases) {
        EXPECT_EQ(HasEMailSyntax(c.text), c.syntax) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(IsEMailText(c.text), c.email) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(SafeFileNames, NamesCannotLeaveTheirFolder)
{
    struct Case {
        const char* name;
        const char* safe; // NULL: refused
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"../../etc/passwd", "passwd"},
        {"C:evil.exe", "evil.exe"},
        {"\\\\server\\share\\x.doc", "x.doc"},
        {"..", nullptr},
        {"...", nullptr},
        {"dir\\", nullptr},
        {"", nullptr},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"COM1.log", "_COM1.log"},
        {"lpt9", "_lpt9"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"a<b>c|d?e*f\"g.txt", "a_b_c_d_e_f_g.txt"},
        {"name. . ", "name"},
        {"tab\there", "tab_here"},
    };
    // Only the part after the last '\', '/' or drive colon is kept. Reserved device names, alone
    // or before an extension, get a leading '_', while CONSOLE and COM10 are left. The characters
    // <>|?*" and a tab become '_', trailing dots and blanks are cut, and an empty result is
    // refused with out set to "".
    for (const Case& c : cases) {
        char out[MAX_PATH] = "dirty";
        EXPECT_EQ(MakeSafeFileName(c.name, out, sizeof out), c.safe != nullptr) << c.name;
        EXPECT_STREQ(out, c.safe ? c.safe : "") << c.name;
    }
    char small[4];
    // "long.txt" needs 9 bytes with its NUL, more than the 4 given, so it is refused.
    EXPECT_FALSE(MakeSafeFileName("long.txt", small, sizeof small));
}

TEST_F(EntryFiles, FileSizeAndTimeExports)
{
    const std::string file = File(".$01");
    WriteAll(file, std::string(12345, 'x'));
    // 2024-07-01 10:20:30 UTC.
    SYSTEMTIME utc = {2024, 7, 1, 1, 10, 20, 30, 0};
    FILETIME written;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);

    EXPECT_EQ(KNGetFileSize(file.c_str()), 12345);
    // A file that does not exist answers 0 for its size and its time, not an error.
    EXPECT_EQ(KNGetFileSize(File(".$09").c_str()), 0);
    // 1719829230 is 2024-07-01 10:20:30 in seconds since 1970-01-01 UTC: 1719792000 for that
    // midnight plus 37230.
    EXPECT_EQ(KNGetFileTime(file.c_str()), 1719829230u) << "a real file's time is UTC";
    EXPECT_EQ(KNGetFileTime(File(".$09").c_str()), 0u);

    FILETIME c = {}, a = {}, w = {};
    // KNGetFileTimesN answers 1 and fills the three times for a file that exists, and 0 for one
    // that does not.
    EXPECT_EQ(KNGetFileTimesN(file.c_str(), &c, &a, &w), 1);
    EXPECT_EQ(w.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(w.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(KNGetFileTimesN(File(".$09").c_str(), &c, &a, &w), 0);

    // What an attachment records: the same moment on this computer's local clock.
    SYSTEMTIME local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    struct tm t = {};
    // The expected value is built from the local calendar fields, so the check holds in whatever
    // time zone the test runs.
    t.tm_year = local.wYear - 1900, t.tm_mon = local.wMonth - 1, t.tm_mday = local.wDay;
    t.tm_hour = local.wHour, t.tm_min = local.wMinute, t.tm_sec = local.wSecond;
    KnpHandle* k = knpsopen(file.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(KnpLastWriteLocalSeconds(k), static_cast<uint32_t>(TmToSeconds(&t)));
    knpclose(k);
}

TEST_F(EntryFiles, FolderNamesAnswerForTheirFolderUntilTheWalkEnds)
{
    WriteAll(File(".001"), "x");
    WriteAll(File(".0tx"), "x");
    // A folder named like a side file, to show that folders are not taken as present.
    CreateDirectoryA((m_folder.Path() + "\\sub.$00").c_str(), nullptr); // a folder is no file
    // The folder is given with its trailing backslash.
    knapi::FolderNames names(m_folder.Path() + "\\");
    struct Case {
        const char* label;
        std::string path;
        bool lacks;
    } cases[] = {
        {"a file of the folder", File(".001"), false},
        {"the same name in another case", m_folder.Path() + "\\entry.0TX", false},
        {"a missing file", File(".$00"), true},
        {"a sub-folder's name", m_folder.Path() + "\\sub.$00", true},
        {"a file of another folder", m_folder.Path() + "\\sub.$00\\ENTRY.$00", false},
        {"a folder whose name begins the same", m_folder.Path() + "x\\ENTRY.$00", false},
    };
    // Names are matched without case; paths outside the folder, in a sub-folder or in a sibling
    // whose name begins the same, answer false rather than lacking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(names.Lacks(c.path), c.lacks);
    }
    // The folder was listed at the first question: a file made later is not in the listing.
    WriteAll(File(".$00"), "x");
    EXPECT_TRUE(names.Lacks(File(".$00")));
    // Once the walk has ended the listing no longer answers.
    names.EndWalk();
    EXPECT_FALSE(names.Lacks(File(".$00")));
    EXPECT_FALSE(names.Lacks(File(".$01")));

    // A folder that cannot be listed answers nothing.
    knapi::FolderNames missing(m_folder.Path() + "\\nowhere");
    EXPECT_FALSE(missing.Lacks(m_folder.Path() + "\\nowhere\\ENTRY.001"));
}
