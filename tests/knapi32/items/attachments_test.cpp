// The attachment collection of an entry on a fresh share: the directory read lazily through the owning
// item, its records written byte for byte, the data files renumbered on save, inline images, lookups by
// name and content id, copies that stay in their folder and the limit of the entry's file numbers.
#include "knapi32/core/accountfixture.h"
#include "common/files.h"
#include "common/variants.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/requests.h"
#include "typedstrings.h"
#include "items/attachments.h"
#include "core/entryfiles.h"
#include <gtest/gtest.h>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// Any attribute result other than INVALID_FILE_ATTRIBUTES counts as present, so a directory of
// that name passes as well as a file.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Two upper-case hex digits at least, more when needed: Hex(10) gives "0A" and Hex(256) gives
// "100", which is how ".$100" names the 256th data file.
std::string Hex(int n)
{
    char b[8];
    snprintf(b, sizeof b, "%02X", n);
    return b;
}

// Overwrites in place without changing the record's length, so every helper below keeps the
// 208-byte size.
void Put(std::string& record, size_t offset, const std::string& bytes) { record.replace(offset, bytes.size(), bytes); }
// Copies the value's bytes in the host's order, which matches how the test reads the size and time
// back with memcpy.
void PutU16(std::string& record, size_t offset, uint16_t v) { Put(record, offset, std::string((char*)&v, 2)); }
void PutU32(std::string& record, size_t offset, uint32_t v) { Put(record, offset, std::string((char*)&v, 4)); }

// A directory record laid out by its offsets: flags +2, description +4, time +55, short name +59,
// size +77, long name +85.
std::string RawRecord(const std::string& longName, const std::string& shortName, const std::string& description,
                      uint32_t size, uint32_t time, uint16_t flags)
{
    // Field widths follow from the offsets: description 51 bytes before the time, short name 18
    // bytes before the size, long name 119 bytes up to offset 204; the rest stays zero, which also
    // terminates each text.
    std::string r(208, '\0');
    PutU16(r, 2, flags);
    // Longer texts are cut to the field, so expectations can pass the full text and get the stored
    // form; the short name is not cut.
    Put(r, 4, description.substr(0, 51));
    PutU32(r, 55, time);
    Put(r, 59, shortName);
    PutU32(r, 77, size);
    Put(r, 85, longName.substr(0, 119));
    return r;
}

// Local seconds of a UTC moment, by this computer's zone rules for that date.
uint32_t LocalSecondsOf(const SYSTEMTIME& utc)
{
    SYSTEMTIME local;
    // A null zone pointer uses the computer's current zone, so expected times depend on where the
    // test runs, just as the code under test does.
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    struct tm t = {};
    t.tm_year = local.wYear - 1900, t.tm_mon = local.wMonth - 1, t.tm_mday = local.wDay;
    t.tm_hour = local.wHour, t.tm_min = local.wMinute, t.tm_sec = local.wSecond;
    return static_cast<uint32_t>(TmToSeconds(&t));
}

void SetWriteTime(const std::string& path, const SYSTEMTIME& utc)
{
    FILETIME ft;
    SystemTimeToFileTime(&utc, &ft);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // ASSERT in a void helper only returns from the helper; the calling test carries on with the
    // file's time unchanged.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    // Only the last-write time is set; creation and access times stay as they are.
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

const SYSTEMTIME kSourceTime = {2023, 3, 0, 14, 8, 15, 0, 0}; // 2023-03-14 08:15:00 UTC

struct OwnedBstr {
    BSTR b;
    // SysAllocString copies the text, so the wide string may go away while the BSTR lives.
    explicit OwnedBstr(const std::wstring& text) : b(SysAllocString(text.c_str())) {}
    ~OwnedBstr() { SysFreeString(b); }
    // Copying is deleted so each BSTR is freed exactly once; a temporary such as OwnedBstr(x).b
    // stays valid until the end of the full expression that uses it.
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
};

// A new attachment of the collection from a path; NULL on failure.
Attachment* AddPath(CAttachments* c, const std::string& path, const std::wstring& description, HRESULT expected = S_OK)
{
    Attachment* a = nullptr;
    // The path goes in as a BSTR VARIANT, the form a script host would pass; widening by char
    // copies only ASCII paths correctly.
    VARIANT v = Bstr(std::wstring(path.begin(), path.end()));
    OwnedBstr d(description);
    // EXPECT rather than ASSERT so callers that expect failure still get the null result back and
    // can check it.
    EXPECT_EQ(c->Add(v, d.b, &a), expected) << path;
    // Clearing frees the BSTR made for the call; the collection must not have kept the pointer.
    VariantClear(&v);
    return a;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class AttachmentsOnServer : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // A fatal failure in the base fixture leaves the members null, which TearDown handles.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        m_object = Object();
        ASSERT_NE(m_object, nullptr);
        // The entry lives in the first user's "in" folder below the archive root; the archive is
        // built on that folder.
        m_in = ArchiveRoot() + "user\\00000001\\in";
        m_archive = new CArchive(static_cast<::Account*>(m_object), m_object, m_in.c_str(), 0, -1);
        // The archive starts with one reference, released in TearDown.
        m_archive->AddRef();
        m_sources = m_folder.Path() + "\\sources";
        // Source files get their own folder so their names never clash with the entry's data
        // files.
        CreateDirectoryA(m_sources.c_str(), nullptr);
        m_record = {};
        // The record carries the folder as its file name and a subject before the server call; the
        // call then fills the record, including the QID and the entry's file name used below.
        SetTypedString(m_record.Strings, kSendRecStringsSize, m_in.c_str(), -1, kSRFileName);
        SetTypedString(m_record.Strings, kSendRecStringsSize, "with attachments", -1, kSRSubject);
        QBDirectoryA(m_object->Handle(), 403, reinterpret_cast<char*>(&m_record), sizeof m_record, sizeof m_record);
        char local[MAX_PATH];
        // The server-side file name is mapped to a local path; appending extensions to it gives
        // the entry's directory (.$00), data files (.$01 and up) and property file.
        m_object->LocalizePath(GetTypedString(nullptr, m_record.Strings, kSendRecStringsSize, kSRFileName), local);
        m_base = local;
        ASSERT_FALSE(m_base.empty());
        // The item is built with the record's own QID, so collections made from it load the real
        // entry.
        ASSERT_EQ(MakeRecordItem(m_archive, 2, m_record, static_cast<int>(m_record.QID), false, &m_item), S_OK);
    }
    void TearDown() override
    {
        // Both pointers may still be null if SetUp stopped early.
        if (m_item) m_item->Release();
        if (m_archive) m_archive->Release();
        AccountTest::TearDown();
    }

    // A collection owned by the entry's item; one reference.
    CAttachments* Collection(MessageItem* item = nullptr)
    {
        // With no item given the fixture's entry item is the owner; tests pass other items to
        // check loading rules.
        CAttachments* c = new CAttachments(item ? item : m_item, m_object);
        c->AddRef();
        return c;
    }
    std::string File(const std::string& extension) const { return m_base + extension; }
    // A source file of the given name and content, with a known write time.
    std::string Source(const std::string& name, const std::string& content)
    {
        const std::string path = m_sources + "\\" + name;
        WriteAll(path, content);
        // A fixed write time makes the time stored in a record predictable, see LocalSecondsOf.
        SetWriteTime(path, kSourceTime);
        return path;
    }
    // A directory of records and the data files with their contents.
    void WriteDirectory(const std::vector<std::string>& records, const std::vector<std::string>& contents)
    {
        // Records are joined with no header, so the directory is just N times 208 bytes.
        std::string all;
        for (const std::string& r : records) all += r;
        WriteAll(File(".$00"), all);
        // Content i goes to data file i+1: the first to .$01, the tenth to .$0A.
        for (size_t i = 0; i < contents.size(); ++i) WriteAll(File(".$" + Hex(int(i) + 1)), contents[i]);
    }
    Attachment* ItemAt(CAttachments* c, LONG index)
    {
        Attachment* a = nullptr;
        // Item takes a VARIANT index; a Long picks by position.
        EXPECT_EQ(c->Item(Long(index), &a), S_OK) << index;
        return a;
    }
    std::wstring Name(Attachment* a, HRESULT (STDMETHODCALLTYPE Attachment::*getter)(BSTR*))
    {
        // Calls any BSTR getter through a member pointer; a null result reads as empty text and is
        // freed after copying.
        BSTR b = nullptr;
        (a->*getter)(&b);
        std::wstring s = b ? b : L"";
        SysFreeString(b);
        return s;
    }
    std::vector<std::string> Records()
    {
        const std::string all = ReadAll(File(".$00"));
        std::vector<std::string> out;
        // A trailing piece shorter than 208 bytes is ignored, as the collection does.
        for (size_t at = 0; at + 208 <= all.size(); at += 208) out.push_back(all.substr(at, 208));
        return out;
    }
    void ExpectNoTemporaryFiles()
    {
        WIN32_FIND_DATAA found;
        // A save may leave no file beside the entry whose extension starts with Y; found.cFileName
        // is only filled when the search succeeds.
        HANDLE h = FindFirstFileA((m_base + ".Y*").c_str(), &found);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << found.cFileName;
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }

    CAccount* m_object = nullptr;
    CArchive* m_archive = nullptr;
    MessageItem* m_item = nullptr;
    SendRec m_record;
    std::string m_in, m_base, m_sources;
};

} // namespace

TEST_F(AttachmentsOnServer, DirectoryIsReadThroughTheItem)
{
    const char overview[] = "\x9A" "bersicht.txt"; // "Übersicht.txt" in code page 850
    WriteDirectory({RawRecord("Bericht.pdf", "Bericht.pdf", "Quartal", 1234, 1700000000, kAttachmentMail),
                    RawRecord("", "SHORT.TXT", "", 10, 0, 0),
                    RawRecord("C:\\tmp\\we*ird?.doc", "", "", 20, 0, 0),
                    RawRecord("..\\img.gif", "", "cid:img1", 30, 0, kAttachmentInlineImage),
                    RawRecord("big.iso", "big.iso", "", 3000, 0, kAttachmentSizeInKB),
                    RawRecord(overview, "", "", 1, 0, 0)},
                   {"a", "b", "c", "d", "e", "f"});
    // The 100 extra bytes do not make a seventh attachment; the count stays 6.
    WriteAll(File(".$00"), ReadAll(File(".$00")) + std::string(100, 'x')); // an incomplete record

    CAttachments* c = Collection();
    LONG count = 0;
    ASSERT_EQ(c->get_Count(&count), S_OK);
    EXPECT_EQ(count, 6);

    struct Case {
        const wchar_t* fileName;
        const wchar_t* displayName;
        const wchar_t* description;
        uint64_t size;
        LONG flags;
    } cases[] = {
        {L"Bericht.pdf", L"Bericht.pdf", L"Quartal", 1234, kAttachmentMail},
        {L"SHORT.TXT", L"SHORT.TXT", L"", 10, 0},         // an empty long name shows the short name
        {L"weird.doc", L"weird.doc", L"", 20, 0},         // a stored path and its wild characters go
        {L"..\\img.gif", L"img.gif", L"cid:img1", 30, kAttachmentInlineImage}, // image names stay raw
        {L"big.iso", L"big.iso", L"", 3000ull * 1024, kAttachmentSizeInKB},
        {L"\u00DCbersicht.txt", L"\u00DCbersicht.txt", L"", 1, 0},
    };
    for (LONG i = 0; i < count; ++i) {
        // Case i matches data file i+1 because paths follow the record order.
        const Case& e = cases[i];
        Attachment* a = ItemAt(c, i);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Name(a, &Attachment::get_FileName), e.fileName) << i;
        EXPECT_EQ(Name(a, &Attachment::get_DisplayName), e.displayName) << i;
        EXPECT_EQ(Name(a, &Attachment::get_Description), e.description) << i;
        BSTR path = nullptr;
        EXPECT_EQ(a->get__Path(&path), S_OK);
        EXPECT_EQ(Text(path), Wide(File(".$" + Hex(i + 1)))) << i;
        VARIANT size;
        ASSERT_EQ(a->get_FileSize(&size), S_OK);
        EXPECT_EQ(V_VT(&size), VT_UI8);
        // Sizes come back as an unsigned 64-bit VARIANT so kilobyte sizes can exceed 32 bits: 3000
        // with the kilobyte flag gives 3,072,000 bytes.
        EXPECT_EQ(V_UI8(&size), e.size) << i;
        LONG flags = -1;
        a->get_Flags(&flags);
        // Flags are read back unchanged, including the kilobyte bit of big.iso.
        EXPECT_EQ(flags, e.flags) << i;
        a->Release();
    }
    Attachment* first = ItemAt(c, 0);
    VARIANT_BOOL mail = VARIANT_FALSE;
    first->get_MailAttachment(&mail);
    EXPECT_EQ(mail, VARIANT_TRUE);
    EXPECT_EQ(Name(first, &Attachment::get_FileType), L"PDF");
    VARIANT time;
    ASSERT_EQ(first->get_FileTime(&time), S_OK);
    EXPECT_EQ(V_VT(&time), VT_DATE);
    // An OLE date counts days, with the time as a fraction of one day: 22:13:20 is 80000 seconds,
    // 80000 / 86400 ≈ 0.9259 past day 45244.
    EXPECT_NEAR(V_DATE(&time), 45244.0 + (22 * 3600 + 13 * 60 + 20) / 86400.0, 1e-6); // 2023-11-14 22:13:20
    IUnknown* stream = nullptr;
    // The stream reads the first data file, whose content is "a".
    ASSERT_EQ(first->get__Stream(&stream), S_OK);
    IStream* s = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IStream, (void**)&s), S_OK);
    char byte = 0;
    ULONG read = 0;
    EXPECT_EQ(s->Read(&byte, 1, &read), S_OK);
    EXPECT_EQ(byte, 'a');
    s->Release();
    stream->Release();
    first->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, NewAttachmentsAreWrittenByteForByte)
{
    // 130 and 60 characters exceed the 119-byte long-name and 51-byte description fields, so the
    // cut forms are what gets stored.
    const std::string longName(130, 'L');
    const std::string description(60, 'D');
    struct Case {
        std::string name;
        std::string content;
        std::wstring description;
        std::wstring rename; // ChangeFileName before the save, or empty
        std::string longName;
        std::string shortName;
        std::string storedDescription;
    } cases[] = {
        {"report.pdf", "%PDF-1.4", L"Quartalsbericht", L"", "report.pdf", "report.pdf", "Quartalsbericht"},
        {"averyverylongname.text", "x", L"", L"", "averyverylongname.text", "averyver.tex", ""},
        {"noextension", "", L"", L"", "noextension", "", ""},
        {"desc.txt", "yy", Wide(description), L"", "desc.txt", "desc.txt", description.substr(0, 51)},
        {"long.txt", "zzz", L"", Wide(longName + ".txt"), longName.substr(0, 119), "", ""},
        {"euro.txt", "e", L"\u00DCber 5 \u20AC", L"", "euro.txt", "euro.txt", "\x9A" "ber 5 \x7F"},
    };
    CAttachments* c = Collection();
    Attachment* none = nullptr;
    VARIANT number = Long(0);
    OwnedBstr empty(L"");
    // A VARIANT holding a number is refused with no attachment returned.
    EXPECT_EQ(c->Add(number, empty.b, &none), E_FAIL) << "a number names no file";
    for (const Case& e : cases) {
        Attachment* a = AddPath(c, Source(e.name, e.content), e.description);
        ASSERT_NE(a, nullptr);
        // The rename is applied before Save, so the record gets the 134-character name cut to 119
        // bytes and no short name.
        if (!e.rename.empty()) a->ChangeFileName(OwnedBstr(e.rename).b);
        a->Release();
    }
    // All six new attachments get records and data files only on Save, in the order they were
    // added.
    ASSERT_EQ(c->Save(), S_OK);
    const std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), std::size(cases));
    // The record time is the source file's write time in local seconds, and the flags stay zero.
    const uint32_t time = LocalSecondsOf(kSourceTime);
    for (size_t i = 0; i < records.size(); ++i) {
        const Case& e = cases[i];
        EXPECT_EQ(records[i], RawRecord(e.longName, e.shortName, e.storedDescription, uint32_t(e.content.size()),
                                        time, 0))
            << e.name;
        // Each data file holds its source's bytes, including the empty file.
        EXPECT_EQ(ReadAll(File(".$" + Hex(int(i) + 1))), e.content) << e.name;
    }
    ExpectNoTemporaryFiles();
    c->Release();
}

TEST_F(AttachmentsOnServer, SaveAfterRemoveRenumbersTheDataFiles)
{
    const std::vector<std::string> records = {RawRecord("one.txt", "one.txt", "first", 5, 1600000000, 0),
                                              RawRecord("two.txt", "two.txt", "second", 6, 1600000100, kAttachmentMail),
                                              RawRecord("three.txt", "three.txt", "", 7, 1600000200, 0)};
    WriteDirectory(records, {"one..", "two...", "three.."});
    CAttachments* c = Collection();
    Attachment* first = ItemAt(c, 0);
    ASSERT_NE(first, nullptr);
    // Removing the first attachment leaves two; a second Remove of the same object fails because
    // it is no longer listed.
    EXPECT_EQ(c->Remove(first), S_OK);
    EXPECT_EQ(c->Remove(first), E_FAIL) << "no longer in the list";
    // Until Save the data files keep their old numbers.
    EXPECT_TRUE(Exists(File(".$03"))) << "files change only on Save";
    first->Release();

    ASSERT_EQ(c->Save(), S_OK);
    // The remaining data files move down one number: two's content to .$01, three's to .$02, and
    // .$03 is deleted.
    EXPECT_EQ(ReadAll(File(".$01")), "two...");
    EXPECT_EQ(ReadAll(File(".$02")), "three..");
    EXPECT_FALSE(Exists(File(".$03")));
    ExpectNoTemporaryFiles();
    // The records are rebuilt from what was read: the same bytes, two places further up.
    const std::vector<std::string> saved = Records();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], records[1]);
    EXPECT_EQ(saved[1], records[2]);
    Attachment* second = ItemAt(c, 1);
    BSTR path = nullptr;
    second->get__Path(&path);
    // After the save the second item's path is the renumbered file.
    EXPECT_EQ(Text(path), Wide(File(".$02"))) << "the attachment follows its data file";
    second->Release();
    c->Release();

    // Another collection of the same entry reads what was saved.
    CAttachments* again = Collection();
    LONG count = 0;
    again->get_Count(&count);
    EXPECT_EQ(count, 2);
    again->Release();
}

TEST_F(AttachmentsOnServer, ToggleAndAddDecideTheNewOrder)
{
    WriteDirectory({RawRecord("a.txt", "a.txt", "", 1, 0, 0), RawRecord("b.txt", "b.txt", "", 1, 0, 0)}, {"A", "B"});
    CAttachments* c = Collection();
    // The added c.txt becomes the third attachment, index 2, before any save.
    Attachment* added = AddPath(c, Source("c.txt", "C"), L"");
    ASSERT_NE(added, nullptr);
    added->Release();
    struct Case {
        VARIANT first, second;
        HRESULT result;
    } cases[] = {
        {Long(0), Long(2), S_OK},         // c, b, a
        {Short(1), Short(0), S_OK},       // b, c, a
        {Long(0), Long(3), E_FAIL},
        {Long(-1), Long(0), E_FAIL},
        {Bstr(L"0"), Long(1), E_FAIL},    // any other type puts both positions out of reach
    };
    // Swaps run one after another on the same list; the comments show the order after each
    // success, and failing calls leave it unchanged.
    for (Case& t : cases) {
        EXPECT_EQ(c->Toggle(t.first, t.second), t.result);
        // Each case's VARIANTs are cleared once, which frees the BSTR in the last case.
        VariantClear(&t.first);
        VariantClear(&t.second);
    }
    ASSERT_EQ(c->Save(), S_OK);
    // The final order b, c, a decides the data file numbers: B in .$01, C in .$02, A in .$03.
    EXPECT_EQ(ReadAll(File(".$01")), "B");
    EXPECT_EQ(ReadAll(File(".$02")), "C");
    EXPECT_EQ(ReadAll(File(".$03")), "A");
    std::vector<std::string> saved = Records();
    ASSERT_EQ(saved.size(), 3u);
    // Six bytes include the terminating zero, so the stored long name is exactly "c.txt".
    EXPECT_EQ(saved[1].substr(85, 6), std::string("c.txt\0", 6));
    ExpectNoTemporaryFiles();
    c->Release();
}

TEST_F(AttachmentsOnServer, InlineImagesNotMarkedAgainAreDropped)
{
    WriteDirectory({RawRecord("text.txt", "text.txt", "", 1, 0, 0),
                    RawRecord("img1.gif", "img1.gif", "cid:one", 1, 0, kAttachmentInlineImage),
                    RawRecord("img2.gif", "img2.gif", "cid:two", 1, 0, kAttachmentInlineImage)},
                   {"T", "1", "2"});
    CAttachments* c = Collection();
    VARIANT result;
    // After command 2, only inline images that are marked again before Save are kept.
    ASSERT_EQ(c->ExecCommand(2, Missing(), Missing(), &result), S_OK);
    // The body still references the second image: the add only marks it.
    EXPECT_EQ(AddPath(c, "img2.gif", L"cid:two", E_FAIL), nullptr);
    ASSERT_EQ(c->Save(), S_OK);
    std::vector<std::string> saved = Records();
    ASSERT_EQ(saved.size(), 2u);
    // The text attachment and the marked img2 remain; img1 is dropped.
    EXPECT_EQ(saved[1].substr(85, 9), std::string("img2.gif\0", 9));
    // img2's data moves from .$03 to .$02, and the old number is gone.
    EXPECT_EQ(ReadAll(File(".$02")), "2");
    EXPECT_FALSE(Exists(File(".$03")));
    ExpectNoTemporaryFiles();
    LONG count = 0;
    c->get_Count(&count);
    EXPECT_EQ(count, 2) << "the list follows the directory";
    // An unknown command number fails.
    EXPECT_EQ(c->ExecCommand(9, Missing(), Missing(), &result), E_FAIL);
    c->Release();
}

TEST_F(AttachmentsOnServer, AddingTheSameSourceAsInlineImageNumbersItsName)
{
    CAttachments* c = Collection();
    const std::string logo = Source("logo.gif", "GIF89a");
    Attachment* plain = AddPath(c, logo, L"");
    std::string upper = logo;
    // An upper-cased copy of the path names the same file on a case-insensitive file system.
    for (char& ch : upper) ch = char(toupper((unsigned char)ch));
    // A description starting with "cid:" turns an add of an already listed source into an inline
    // image under a numbered display name.
    Attachment* inlined = AddPath(c, upper, L"cid:logo@host");
    // Without a content id the same source is simply added again with its plain name and no flags.
    Attachment* again = AddPath(c, logo, L"");
    ASSERT_TRUE(plain && inlined && again);
    LONG flags = -1;
    inlined->get_Flags(&flags);
    EXPECT_EQ(flags, kAttachmentInlineImage);
    EXPECT_EQ(Name(inlined, &Attachment::get_DisplayName), L"LOGO(1).GIF");
    // OwnObject reaches the implementation object behind the interface to read the mark.
    EXPECT_TRUE(OwnObject<CAttachment>(inlined)->InlineMark());
    again->get_Flags(&flags);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(Name(again, &Attachment::get_DisplayName), L"logo.gif") << "without cid: simply added again";
    plain->Release();
    inlined->Release();
    again->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, ItemsByIndexNameAndContentId)
{
    WriteDirectory({RawRecord("Report.pdf", "Report.pdf", "", 1, 0, 0),
                    RawRecord("photo.jpg", "photo.jpg", "cid:photo@host", 1, 0, kAttachmentInlineImage),
                    RawRecord("Bild.png", "Bild.png", "", 1, 0, kAttachmentInlineImage)},
                   {"R", "P", "B"});
    // The body's image records name the third attachment by a content id it does not carry itself.
    PropertyHandle* h = KNOpenProperty(File(".0tx").c_str(), kPropOpenWrite);
    ASSERT_NE(h, nullptr);
    InlineImageRecord image = {};
    strcpy(image.contentId, "part1.x@host");
    strcpy(image.longName, "Bild.png");
    int cursor = 0;
    // One record is written as raw bytes under the inline-image property.
    KNWriteProperty(h, kInlineImagesProperty, PropBytes, &image, sizeof image, &cursor, 0);
    KNCloseProperty(h, 0);

    CAttachments* c = Collection();
    // The collection now holds four items: three from the directory and the new Notes.TXT.
    Attachment* added = AddPath(c, Source("Notes.TXT", "n"), L"");
    added->Release();
    struct Case {
        VARIANT index;
        HRESULT result;
        const wchar_t* fileName;
    } cases[] = {
        {Long(0), S_OK, L"Report.pdf"},
        {Short(1), S_OK, L"photo.jpg"},
        {Long(4), E_FAIL, nullptr},
        {Long(-1), E_FAIL, nullptr},
        {Bstr(L"REPORT.PDF"), S_OK, L"Report.pdf"},     // directory names without regard to case
        {Bstr(L"Notes.TXT"), S_OK, nullptr},            // a new one by its source's file part, exactly
        {Bstr(L"notes.txt"), E_FAIL, nullptr},
        {Bstr(L"CID:Photo@Host"), S_OK, L"photo.jpg"},  // by description
        {Bstr(L"cid:part1.x@host"), S_OK, L"Bild.png"}, // through the body's image records
        {Bstr(L"cid:PART1.X@HOST"), E_FAIL, nullptr},
        {Bstr(L"missing.doc"), E_FAIL, nullptr},
    };
    for (Case& t : cases) {
        Attachment* a = nullptr;
        EXPECT_EQ(c->Item(t.index, &a), t.result);
        if (t.result == S_OK) {
            ASSERT_NE(a, nullptr);
            if (t.fileName) {
                EXPECT_EQ(Name(a, &Attachment::get_FileName), t.fileName);
            }
            a->Release();
        } else {
            EXPECT_EQ(a, nullptr);
        }
        VariantClear(&t.index);
    }
    // A null output pointer is rejected before any lookup.
    EXPECT_EQ(c->Item(Long(0), nullptr), E_POINTER);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(c->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* items = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, (void**)&items), S_OK);
    int seen = 0;
    VARIANT v;
    ULONG fetched = 0;
    // Each VARIANT is cleared after checking, so every dispatch reference the enumerator handed
    // out is released.
    while (items->Next(1, &v, &fetched) == S_OK && fetched == 1) {
        EXPECT_EQ(V_VT(&v), VT_DISPATCH);
        VariantClear(&v);
        ++seen;
    }
    // The enumeration includes the new attachment, four items in all.
    EXPECT_EQ(seen, 4);
    items->Release();
    unknown->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, CopiesStayInTheirFolder)
{
    // The names hold a path with parent steps and a device name, each with its own data file.
    WriteDirectory({RawRecord("..\\..\\evil.txt", "", "cid:a", 1, 0, kAttachmentInlineImage),
                    RawRecord("CON", "", "", 1, 0, 0), RawRecord("plain.txt", "plain.txt", "", 1, 0, 0)},
                   {"evil", "device", "plain"});
    // A nested target leaves two parent folders above it, so an escaping copy would show up in the
    // checks at the end.
    const std::string target = m_folder.Path() + "\\out\\inner";
    CreateDirectoryA((m_folder.Path() + "\\out").c_str(), nullptr);
    CreateDirectoryA(target.c_str(), nullptr);
    CAttachments* c = Collection();
    const std::wstring folder = Wide(target);
    struct Case {
        LONG index;
        const wchar_t* fileName; // NULL: the display name
        std::string expected;
    } cases[] = {
        {0, nullptr, target + "\\evil.txt"},
        {1, nullptr, target + "\\_CON"},
        {2, L"..\\..\\elsewhere.txt", target + "\\elsewhere.txt"},
        {2, L"NUL.txt", target + "\\_NUL.txt"},
    };
    for (const Case& t : cases) {
        Attachment* a = ItemAt(c, t.index);
        OwnedBstr path(folder);
        EXPECT_EQ(a->CopyOut(path.b, t.fileName ? OwnedBstr(t.fileName).b : nullptr), S_OK) << t.expected;
        EXPECT_TRUE(Exists(t.expected)) << t.expected;
        a->Release();
    }
    Attachment* a = ItemAt(c, 2);
    // A name made only of parent steps leaves no file name, so the copy fails.
    EXPECT_EQ(a->CopyOut(OwnedBstr(folder).b, OwnedBstr(L"..").b), E_FAIL) << "nothing usable remains";
    // CopyToFolder also drops the path part of its name, so the file lands in the target.
    EXPECT_EQ(OwnObject<CAttachment>(a)->CopyToFolder(target.c_str(), "..\\moved.txt"), S_OK);
    EXPECT_EQ(ReadAll(target + "\\moved.txt"), "plain");
    a->Release();
    // None of the copies may appear above the target folder.
    EXPECT_FALSE(Exists(m_folder.Path() + "\\evil.txt"));
    EXPECT_FALSE(Exists(m_folder.Path() + "\\out\\elsewhere.txt"));
    EXPECT_FALSE(Exists(m_folder.Path() + "\\out\\moved.txt"));
    c->Release();
}

TEST_F(AttachmentsOnServer, MoreThanTheFileNumbersHoldIsRefused)
{
    CAttachments* c = Collection();
    const std::string source = Source("many.txt", "m");
    // The loop adds one attachment more than kMaxAttachments; only the last one is kept referenced
    // to remove it.
    for (int i = 0; i <= kMaxAttachments; ++i) {
        Attachment* a = AddPath(c, source, L"");
        ASSERT_NE(a, nullptr);
        if (i < kMaxAttachments) {
            a->Release();
            continue;
        }
        // With one item over the limit Save fails before writing anything.
        EXPECT_EQ(c->Save(), E_FAIL);
        EXPECT_FALSE(Exists(File(".$00"))) << "a refused save leaves no file";
        EXPECT_FALSE(Exists(File(".$01")));
        // After removing the surplus item exactly kMaxAttachments remain, and the next Save
        // succeeds.
        EXPECT_EQ(c->Remove(a), S_OK);
        a->Release();
    }
    ASSERT_EQ(c->Save(), S_OK);
    EXPECT_EQ(ReadAll(File(".$00")).size(), size_t(kMaxAttachments) * 208);
    // Hex(256) is "100", so the extension grows to three digits after .$FF.
    EXPECT_TRUE(Exists(File(".$100"))) << "the 256th data file";
    c->Release();
    // The entry's name with another extension is passed; the directory and all data files go, up
    // to the three-digit ones.
    DeleteAttachmentFiles(File(".001").c_str());
    EXPECT_FALSE(Exists(File(".$00")));
    EXPECT_FALSE(Exists(File(".$100")));
}

TEST_F(AttachmentsOnServer, CommitAndCopyInRewriteTheirRecord)
{
    WriteDirectory({RawRecord("a.txt", "a.txt", "", 1, 0, 0), RawRecord("b.txt", "b.txt", "old", 1, 0, 0)}, {"A", "B"});
    CAttachments* c = Collection();
    Attachment* b = ItemAt(c, 1);
    // The new description stays in memory until Commit rewrites this attachment's record.
    b->put_Description(OwnedBstr(L"new text").b);
    EXPECT_EQ(b->Commit(), S_OK);
    // The description field now starts with the new text and a terminating zero.
    EXPECT_EQ(Records()[1].substr(4, 9), std::string("new text\0", 9));

    const std::string source = Source("replacement.bin", std::string(5000, 'r'));
    // CopyIn replaces this attachment's data file with the source and updates the size and time in
    // its record.
    EXPECT_EQ(b->CopyIn(OwnedBstr(Wide(source)).b), S_OK);
    EXPECT_EQ(ReadAll(File(".$02")), std::string(5000, 'r'));
    VARIANT size;
    b->get_FileSize(&size);
    EXPECT_EQ(V_UI8(&size), 5000u);
    uint32_t stored = 0;
    // The size field at +77 holds the new byte count, 5000, which needs no kilobyte form.
    memcpy(&stored, Records()[1].data() + 77, 4);
    EXPECT_EQ(stored, 5000u);
    uint32_t time = 0;
    // The time field at +55 takes the source's write time in local seconds.
    memcpy(&time, Records()[1].data() + 55, 4);
    EXPECT_EQ(time, LocalSecondsOf(kSourceTime));
    // A missing source fails.
    EXPECT_EQ(b->CopyIn(OwnedBstr(L"C:\\no\\such\\file").b), E_FAIL);

    Attachment* added = AddPath(c, source, L"");
    // A new attachment has no record or data file yet, so Commit and CopyIn both fail.
    EXPECT_EQ(added->Commit(), E_FAIL) << "a new attachment has no record yet";
    EXPECT_EQ(added->CopyIn(OwnedBstr(Wide(source)).b), E_FAIL);
    added->Release();

    // A directory that cannot be written is reported, not taken for done.
    DeleteFileA(File(".$00").c_str());
    EXPECT_EQ(b->Commit(), E_FAIL);
    b->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, ChangeFileNameAndCommands)
{
    CAttachments* c = Collection();
    // x.txt is new, so its name changes only its in-memory state.
    Attachment* a = AddPath(c, Source("x.txt", "x"), L"");
    struct Case {
        const wchar_t* name;
        const wchar_t* display;
    } cases[] = {
        {L"C:\\docs\\plain.doc", L"plain.doc"},
        {L"a*b:c?d/e.txt", L"a b c d e.txt"},
        {L"x..y.doc", L"x .y.doc"},
        {L"?ZJ?", L"x .y.doc"}, // only marks the attachment
    };
    for (const Case& t : cases) {
        EXPECT_EQ(a->ChangeFileName(OwnedBstr(t.name).b), S_OK);
        EXPECT_EQ(Name(a, &Attachment::get_DisplayName), t.display) << t.name;
    }
    EXPECT_TRUE(OwnObject<CAttachment>(a)->InlineMark());
    // S_FALSE is still treated as success: the mail flag is set, as get_Flags shows.
    EXPECT_EQ(a->put_MailAttachment(VARIANT_TRUE), S_FALSE);
    LONG flags = 0;
    a->get_Flags(&flags);
    EXPECT_EQ(flags, kAttachmentMail);
    BSTR path = nullptr;
    // get__Path fails for a new attachment but still returns its source path.
    EXPECT_EQ(a->get__Path(&path), E_FAIL) << "a new attachment has only its source";
    EXPECT_EQ(Text(path), Wide(m_sources + "\\x.txt"));

    // Command 1 points the attachment at a new source and keeps the name it shows.
    VARIANT target = Bstr(Wide(Source("y.bin", "y")));
    VARIANT result;
    // The VARIANT borrows the attachment's pointer without AddRef, so it must not be cleared.
    VARIANT self;
    V_VT(&self) = VT_DISPATCH;
    V_DISPATCH(&self) = a;
    // The attachment's file name becomes the new source while its display name stays the same.
    ASSERT_EQ(c->ExecCommand(1, self, target, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_BOOL);
    EXPECT_EQ(Name(a, &Attachment::get_FileName), Wide(m_sources + "\\y.bin"));
    EXPECT_EQ(Name(a, &Attachment::get_DisplayName), L"x .y.doc");
    VariantClear(&target);
    // Command 3 on the same attachment answers with a 4-byte integer.
    ASSERT_EQ(c->ExecCommand(3, self, Missing(), &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    // Command 1 needs an attachment in its first argument; a number fails.
    EXPECT_EQ(c->ExecCommand(1, Long(0), Missing(), &result), E_FAIL);
    a->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, LoadingNeedsTheEntryRecord)
{
    // An item that is no entry has nothing to load.
    MessageItem* fresh = nullptr;
    // A QID of -1 makes an item with no entry behind it; its collection is empty and that is not
    // an error.
    ASSERT_EQ(MakeRecordItem(m_archive, 2, m_record, -1, false, &fresh), S_OK);
    CAttachments* c = Collection(fresh);
    LONG count = -1;
    EXPECT_EQ(c->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    c->Release();
    fresh->Release();

    // An entry the server does not know is an error, not an empty list.
    MessageItem* unknown = nullptr;
    // QID 9999 names no entry on the server, so loading and saving both fail.
    ASSERT_EQ(MakeRecordItem(m_archive, 2, m_record, 9999, false, &unknown), S_OK);
    c = Collection(unknown);
    EXPECT_EQ(c->get_Count(&count), E_FAIL);
    EXPECT_EQ(c->Save(), E_FAIL);
    c->Release();
    unknown->Release();

    // The job of the job list loads from its own record.
    WriteDirectory({RawRecord("job.txt", "job.txt", "", 1, 0, 0)}, {"J"});
    MessageItem* job = nullptr;
    // The job flag makes the item load the directory written at the fixture's base, so the one
    // record is found.
    ASSERT_EQ(MakeRecordItem(m_archive, 2, m_record, 5, true, &job), S_OK);
    c = Collection(job);
    EXPECT_EQ(c->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    c->Release();
    job->Release();
}

TEST_F(AttachmentsOnServer, CopyIntoAnotherCollection)
{
    WriteDirectory({RawRecord("a.txt", "a.txt", "cid:a", 3, 1600000000, kAttachmentMail)}, {"AAA"});
    CAttachments* from = Collection();
    // This collection has no owning item; its directory path is set directly and its data files
    // are named from it.
    CAttachments* to = new CAttachments(nullptr, m_object);
    to->AddRef();
    to->SetDirectoryPath((m_folder.Path() + "\\COPY.$00").c_str());
    // CopyInto adds copies of the source's attachments as new entries in the target.
    ASSERT_EQ(from->CopyInto(to), S_OK);
    ASSERT_EQ(to->ItemCount(), 1);
    CAttachment* copy = to->At(0);
    EXPECT_TRUE(copy->IsNew());
    // The copy's source is the entry's data file, so saving the target reads from there.
    EXPECT_EQ(copy->FileNameText(), Wide(File(".$01")));
    EXPECT_EQ(copy->CurrentDisplayName(), L"a.txt");
    EXPECT_STREQ(copy->DescriptionText(), L"cid:a");
    // The description and flag bits carry over unchanged.
    EXPECT_EQ(copy->FlagBits(), uint32_t(kAttachmentMail));
    ASSERT_EQ(to->Save(), S_OK);
    // Saving the target writes the data next to its own directory, under the same numbering.
    EXPECT_EQ(ReadAll(m_folder.Path() + "\\COPY.$01"), "AAA");
    from->Release();
    to->Release();
}

namespace {

// A client's filter that writes the data itself and marks what it wrote as encrypted.
class RecordingFilter : public AttachmentFilter {
public:
    // Only IUnknown and the filter interface are offered; anything else gets E_NOINTERFACE and a
    // null pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == __uuidof(AttachmentFilter)) {
            *out = static_cast<AttachmentFilter*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts never free the object, which lives on the test's stack; refs only records how
    // many references the collection holds.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Any result except E_NOTIMPL makes it write "filtered" and set the encrypted bit, so even a
    // failure leaves a written file behind.
    HRESULT STDMETHODCALLTYPE Copy(BSTR destination, Attachment*, ULONG flags, short* mask) override
    {
        calls.push_back(L"Copy " + std::to_wstring(flags) + L" " + destination);
        if (copyResult != E_NOTIMPL) {
            HANDLE h = CreateFileW(destination, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            WriteFile(h, "filtered", 8, &written, nullptr);
            CloseHandle(h);
            *mask |= kAttachmentCrypted;
        }
        return copyResult;
    }
    // New attachments are copied from their source unchanged, but the encrypted bit is still set.
    HRESULT STDMETHODCALLTYPE CopyNew(BSTR destination, BSTR source, Attachment*, ULONG flags, short* mask) override
    {
        calls.push_back(L"CopyNew " + std::to_wstring(flags) + L" " + destination);
        *mask |= kAttachmentCrypted;
        return CopyFileW(source, destination, FALSE) ? S_OK : E_FAIL;
    }

    // Starts at 1 for the test's own reference, so 1 after SetFilter(nullptr) means every
    // reference the collection took was given back.
    LONG refs = 1;
    HRESULT copyResult = S_OK;
    std::vector<std::wstring> calls;
};

} // namespace

TEST_F(AttachmentsOnServer, FilterWritesTheDataFiles)
{
    WriteDirectory({RawRecord("old.txt", "old.txt", "", 3, 0, 0)}, {"OLD"});
    CAttachments* c = Collection();
    Attachment* added = AddPath(c, Source("new.txt", "NEW"), L"");
    RecordingFilter filter;
    // Once set, the filter receives the data writes of Save and of CopyOut.
    EXPECT_EQ(c->SetFilter(&filter), S_OK);
    ASSERT_EQ(c->Save(), S_OK);
    ASSERT_EQ(filter.calls.size(), 2u);
    // Both calls during Save pass flags value 1, one call for each data file written.
    EXPECT_EQ(filter.calls[0], L"CopyNew 1 " + Wide(File(".$01")));
    EXPECT_EQ(filter.calls[1], L"Copy 1 " + Wide(File(".$02")));
    EXPECT_EQ(ReadAll(File(".$01")), "OLD");
    EXPECT_EQ(ReadAll(File(".$02")), "filtered");
    ExpectNoTemporaryFiles();
    // The flags word starts at offset 2; its low byte carries the bit the filter set.
    for (const std::string& r : Records()) EXPECT_EQ(r[2], char(kAttachmentCrypted)) << "the filter's flag word";

    // Copies out go to the filter first; only its E_NOTIMPL leaves the copy to the collection.
    const std::string out = m_folder.Path() + "\\outside";
    CreateDirectoryA(out.c_str(), nullptr);
    Attachment* old = ItemAt(c, 0);
    EXPECT_EQ(old->CopyOut(OwnedBstr(Wide(out)).b, nullptr), S_OK);
    // A CopyOut passes flags value 2 and the destination built from the folder and the display
    // name.
    EXPECT_EQ(filter.calls.back(), L"Copy 2 " + Wide(out + "\\old.txt"));
    EXPECT_EQ(ReadAll(out + "\\old.txt"), "filtered");
    filter.copyResult = E_NOTIMPL;
    // E_NOTIMPL makes the collection copy the raw data itself, so the original bytes arrive.
    EXPECT_EQ(old->CopyOut(OwnedBstr(Wide(out)).b, OwnedBstr(L"plain.txt").b), S_OK);
    EXPECT_EQ(ReadAll(out + "\\plain.txt"), "OLD");
    filter.copyResult = E_ACCESSDENIED;
    // Any other filter result is passed straight back to the caller.
    EXPECT_EQ(old->CopyOut(OwnedBstr(Wide(out)).b, nullptr), E_ACCESSDENIED);
    old->Release();
    added->Release();
    EXPECT_EQ(c->SetFilter(nullptr), S_OK);
    EXPECT_EQ(filter.refs, 1) << "the collection gave its reference back";
    c->Release();
}

TEST_F(AttachmentsOnServer, SizesBeyondTwoGigabytesCountKilobytes)
{
    WriteDirectory({RawRecord("big.iso", "big.iso", "", 3000, 0, kAttachmentSizeInKB),
                    RawRecord("small.txt", "small.txt", "", 5, 0, 0)},
                   {"b", "s"});
    CAttachments* c = Collection();
    Attachment* big = ItemAt(c, 0);
    Attachment* small = ItemAt(c, 1);
    // A size that now fits is stored in bytes; one beyond 0x7FFFFFFF in kilobytes.
    EXPECT_EQ(big->Commit(), S_OK);
    // 0x100000000 is 4,294,967,296 bytes; divided by 1024 it is 4,194,304, stored with the
    // kilobyte flag.
    OwnObject<CAttachment>(small)->SetSizeValue(0x100000000ull);
    EXPECT_EQ(small->Commit(), S_OK);
    const std::vector<std::string> records = Records();
    EXPECT_EQ(records[0], RawRecord("big.iso", "big.iso", "", 3000 * 1024, 0, 0));
    EXPECT_EQ(records[1], RawRecord("small.txt", "small.txt", "", 0x100000000ull / 1024, 0, kAttachmentSizeInKB));
    big->Release();
    small->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, LookupsAndConversionCopies)
{
    WriteDirectory({RawRecord("a.txt", "a.txt", "", 1, 0, 0), RawRecord("B.Txt", "B.Txt", "", 1, 0, 0)}, {"A", "B"});
    // The buffer starts non-empty to show that a miss clears it.
    char out[MAX_PATH] = "dirty";
    // The match ignores case: "b.txt" finds "B.Txt" at index 1, whose data file is .$02.
    EXPECT_EQ(FindAttachmentFileByName(out, File(".$00").c_str(), "b.txt"), 1);
    EXPECT_EQ(std::string(out), File(".$02"));
    EXPECT_EQ(FindAttachmentFileByName(out, File(".$00").c_str(), "c.txt"), 0);
    EXPECT_STREQ(out, "");
    // A directory that does not exist gives 0.
    EXPECT_EQ(FindAttachmentFileByName(out, File(".$77").c_str(), "a.txt"), 0);

    // The temporary files of a conversion: every attachment, new ones from their source.
    CAttachments* c = Collection();
    Attachment* added = AddPath(c, Source("c.txt", "CC"), L"");
    added->Release();
    const std::string temporary = m_folder.Path() + "\\CONV.$00";
    int count = 0;
    // Every attachment is written under the given directory name, with the new one copied from its
    // source as data file 3.
    ASSERT_EQ(c->WriteForConversion(temporary.c_str(), &count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ReadAll(m_folder.Path() + "\\CONV.$02"), "B");
    EXPECT_EQ(ReadAll(m_folder.Path() + "\\CONV.$03"), "CC");
    EXPECT_EQ(ReadAll(temporary).size(), 3u * 208);
    // The entry's directory keeps its two records; only the conversion files get three.
    EXPECT_EQ(ReadAll(File(".$00")).size(), 2u * 208) << "the entry's own files stay as they are";

    // Refresh takes the size of a new attachment's source again.
    WriteAll(m_sources + "\\c.txt", "CCCCC");
    EXPECT_EQ(c->Refresh(), S_OK);
    Attachment* third = ItemAt(c, 2);
    VARIANT size;
    third->get_FileSize(&size);
    EXPECT_EQ(V_UI8(&size), 5u);
    third->Release();
    c->Release();
}

TEST_F(AttachmentsOnServer, OmittedOptionalTexts)
{
    // Script hosts may pass the "parameter not found" code where an omitted optional text should be.
    BSTR omitted = reinterpret_cast<BSTR>(static_cast<uintptr_t>(static_cast<uint32_t>(DISP_E_PARAMNOTFOUND)));
    CAttachments* c = Collection();
    const std::string source = Source("opt.txt", "o");
    VARIANT path = Bstr(Wide(source));
    Attachment* a = nullptr;
    ASSERT_EQ(c->Add(path, omitted, &a), S_OK);
    VariantClear(&path);
    // An omitted description is stored as empty text.
    EXPECT_EQ(Name(a, &Attachment::get_Description), L"");
    const std::string out = m_folder.Path() + "\\opt";
    CreateDirectoryA(out.c_str(), nullptr);
    // An omitted file name makes the copy use the display name, opt.txt.
    EXPECT_EQ(a->CopyOut(OwnedBstr(Wide(out)).b, omitted), S_OK);
    EXPECT_EQ(ReadAll(out + "\\opt.txt"), "o");
    a->Release();
    c->Release();
}
