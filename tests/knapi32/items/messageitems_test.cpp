// The entry lists of archives and of the job archive against the embedded server: what they list
// with which filter, the requests they send, and the items they hand out.
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "core/archive.h"
#include "core/archivelist.h"
#include "core/module.h"
#include "packedtime.h"
#include "core/requests.h"
#include "sendrec.h"
#include "typedstrings.h"
#include "core/entryfiles.h"
#include <oleauto.h>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace kntest;
using namespace testvariants;

namespace {

// Reads and clears the thread's current COM error object, returning its description and source, or
// an empty pair when none is set. Because each read consumes the error, the tests clear it first
// with SetErrorInfo so that a stale error cannot match.
std::pair<std::wstring, std::wstring> RaisedError()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    BSTR description = nullptr, source = nullptr;
    info->GetDescription(&description);
    info->GetSource(&source);
    info->Release();
    return {Text(description), Text(source)};
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    // The search restarts one character after each hit, so overlapping pieces count: "aaa" holds
    // "aa" twice.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// The log lines that hold a piece.
std::vector<std::string> Lines(const std::string& log, const std::string& piece)
{
    // Splits on '\n' and keeps a last line that has no newline. A trailing newline adds no empty
    // line, because the loop stops once start reaches the size.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.find(piece) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// An entry record of a document type with a subject.
knapi::SendRec Entry(const std::string& subject, int documentType = 2)
{
    // Zeroing makes every field the test does not set read as zero. The document type goes into
    // the top four bits of Options, so type 2 gives 0x2000 and type 5 gives 0x5000.
    knapi::SendRec r;
    memset(&r, 0, sizeof r);
    r.Options = static_cast<uint16_t>(documentType << 12);
    knapi::SetTypedString(r.Strings, sizeof r.Strings, subject.c_str(), -1, knapi::kSRSubject);
    return r;
}

std::string Records(const std::vector<knapi::SendRec>& entries)
{
    // Records are laid end to end as raw fixed-size bytes. An empty vector gives an empty file,
    // which is how a test writes an empty archive.
    std::string bytes;
    for (const auto& r : entries) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    return bytes;
}

int32_t Local(int year, int month, int day, int hour, int minute)
{
    // Seconds and every field not set here stay zero.
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return knapi::TmToSeconds(&t);
}

template <class T>
std::wstring SubjectOf(T* item)
{
    BSTR subject = nullptr;
    // A null item or a failing get_Subject yields "(none)", so the mismatch shows up in the
    // assertion message instead of crashing the test.
    if (!item || item->get_Subject(&subject) != S_OK) return L"(none)";
    return Text(subject);
}

bool Answers(IUnknown* object, REFIID iid)
{
    IUnknown* other = nullptr;
    // The reference gained by a successful QueryInterface is released at once, so the probe leaves
    // the reference count unchanged.
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&other)))) return false;
    other->Release();
    return true;
}

// Each test runs logged on, with the DLL's type library, against a fresh user archive "items"
// whose directory lands in m_path. Entries are written straight into that directory's archive.dat.
class CollectionTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the fixture checks
        // for a fatal failure before going on.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        UseTypeLibraryOfDll();
        if (HasFatalFailure()) return;
        m_archive = MakeUserArchive("items", m_path);
        ASSERT_NE(m_archive, nullptr);
    }
    void TearDown() override
    {
        // The job archive and the test archive are released before the base teardown runs.
        if (m_jobArchive) m_jobArchive->Release();
        m_jobArchive = nullptr;
        if (m_archive) m_archive->Release();
        AccountTest::TearDown();
    }

    void WriteEntries(const std::vector<knapi::SendRec>& entries)
    {
        // This replaces the whole archive file on disk without going through the server.
        testsupport::WriteAll(m_path + "\\archive.dat", Records(entries));
    }
    void WriteJobs(const std::vector<knapi::SendRec>& jobs)
    {
        // Jobs live in jobs.dat under the share root's JOBS folder, not in the test archive.
        testsupport::WriteAll(ShareRoot() + "JOBS\\jobs.dat", Records(jobs));
    }
    void SetTrustees(const char* value)
    {
        // Trustees are kept as text under "Options" in user data slot 1; a failed write stops the
        // test.
        ASSERT_TRUE(SetUserData(1, "Options", value));
    }
    knapi::CArchive* JobArchive()
    {
        // The raw pointer is kept in m_jobArchive so that TearDown releases it. The caller gets
        // the implementation class and must not release it.
        Archive* jobs = nullptr;
        EXPECT_EQ(knapi::MakeJobArchive(Object(), &jobs), S_OK);
        m_jobArchive = jobs;
        return knapi::OwnObject<knapi::CArchive>(jobs);
    }

    template <class C>
    static LONG CountOf(C* list)
    {
        // -1 stays when get_Count fails, so that failure cannot pass for an empty list.
        LONG n = -1;
        EXPECT_EQ(list->get_Count(&n), S_OK);
        return n;
    }

    // A mail entry filed by the server in the test's archive; the local base path of its side files.
    std::string FileEntry(const std::string& subject)
    {
        knapi::SendRec record = Entry(subject);
        // The archive path goes in as the record's file name. After the server request on the same
        // record buffer, the file name read back from it is localized to give the base path used
        // for the ".001", ".$00" and ".$01" side files.
        knapi::SetTypedString(record.Strings, sizeof record.Strings, m_path.c_str(), -1, knapi::kSRFileName);
        QBDirectoryA(Object()->Handle(), 403, reinterpret_cast<char*>(&record), sizeof record, sizeof record);
        char local[MAX_PATH];
        Object()->LocalizePath(knapi::GetSendRecString(&record, knapi::kSRFileName), local);
        return local;
    }
    // One attachment in the entry's directory, with its data file.
    static void Attach(const std::string& base, const char* name)
    {
        knapi::AttachmentDirectoryRecord record;
        // ".$00" holds a directory of one attachment record of size 1, and ".$01" holds its one
        // byte "x", which matches that size.
        memset(&record, 0, sizeof record);
        strcpy(record.longName, name);
        record.size = 1;
        testsupport::WriteAll(base + ".$00", std::string(reinterpret_cast<const char*>(&record), sizeof record));
        testsupport::WriteAll(base + ".$01", "x");
    }
    // Body text and number of attachments of a mail item.
    static std::pair<std::wstring, LONG> Content(MessageItem* item)
    {
        MailItem* mail = nullptr;
        // The sentinels keep failures apart from empty results: "(no mail)"/-1 when the item is no
        // MailItem, "(no body)" when the body cannot be read, and a count of -1 when the
        // attachments cannot be read.
        if (!item || FAILED(item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail))))
            return {L"(no mail)", -1};
        std::wstring text = L"(no body)";
        FormattedText* body = nullptr;
        if (SUCCEEDED(mail->get_BodyText(&body)) && body) {
            BSTR plain = nullptr;
            if (SUCCEEDED(body->get_PlainText(&plain))) text = Text(plain);
            body->Release();
        }
        LONG count = -1;
        Attachments* attachments = nullptr;
        if (SUCCEEDED(mail->get_Attachments(&attachments)) && attachments) {
            attachments->get_Count(&count);
            attachments->Release();
        }
        mail->Release();
        return {text, count};
    }

    // MakeUserArchive fills this in during SetUp.
    std::string m_path;
    knapi::CArchive* m_archive = nullptr;
    Archive* m_jobArchive = nullptr;
};

TEST_F(CollectionTest, ArchiveListsAskFortyNumbersAtATimeWithTheirFilters)
{
    std::vector<knapi::SendRec> entries;
    // 45 entries is more than one page of 40, so the list needs a second request and then a third
    // one that comes back empty.
    for (int i = 0; i < 45; ++i) entries.push_back(Entry("entry " + std::to_string(i)));
    WriteEntries(entries);
    struct Case {
        const char* label;
        // A pointer to member picks the list getter, so all three lists go through the same
        // checks.
        HRESULT (STDMETHODCALLTYPE knapi::CArchive::*member)(MessageItems**);
        const char* selection; // the low 16 bits of the filter word, as the server sees them
    } cases[] = {
        {"AllItems", &knapi::CArchive::get_AllItems, " S=507 "},
        {"MailItems", &knapi::CArchive::get_MailItems, " S=30719 "},
        {"FaxItems", &knapi::CArchive::get_FaxItems, " S=65023 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The log is cleared before each list so that only that list's requests are counted.
        ClearLog();
        MessageItems* list = nullptr;
        ASSERT_EQ((m_archive->*c.member)(&list), S_OK);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(CountOf(list), 45);
        std::string log = ReadLog();
        // 40, then 5, then none: the listing ends at the first empty answer.
        std::vector<std::string> listings = Lines(log, " code=32 sub=34 ");
        EXPECT_EQ(listings.size(), 3u) << log;
        for (const std::string& line : listings) {
            EXPECT_NE(line.find(" N=40 "), std::string::npos) << line;
            EXPECT_NE(line.find(c.selection), std::string::npos) << line;
        }
        ClearLog();
        MessageItem* item = nullptr;
        // Index 44 is the last entry. Reading it must come from the numbers already fetched.
        ASSERT_EQ(list->Item(Long(44), &item), S_OK);
        EXPECT_EQ(SubjectOf(item), L"entry 44");
        if (item) item->Release();
        EXPECT_EQ(Count(ReadLog(), " code=32 "), 0) << "the numbers are read once, when the list is made";
        list->Release();
    }
}

TEST_F(CollectionTest, IndexErrors)
{
    WriteEntries({Entry("one"), Entry("two")});
    MessageItems* list = nullptr;
    ASSERT_EQ(m_archive->get_AllItems(&list), S_OK);
    struct Case {
        const char* label;
        VARIANT index;
        HRESULT result;
        const wchar_t* error;
    } cases[] = {
        {"last", Long(1), S_OK, nullptr},
        {"as a short", Short(0), S_OK, nullptr},
        {"past the end", Long(2), E_FAIL, L"Norix: Index out of range"},
        {"negative", Long(-1), E_FAIL, L"Norix: Index out of range"},
        {"a text", Bstr(L"0"), E_FAIL, L"Norix: Bad Parameter"},
        {"a double", Double(0), E_FAIL, L"Norix: Bad Parameter"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears any earlier error so that RaisedError reports only this call.
        SetErrorInfo(0, nullptr);
        // A non-null sentinel proves that a failing Item writes null to its out parameter rather
        // than leaving it untouched.
        MessageItem* item = reinterpret_cast<MessageItem*>(1);
        EXPECT_EQ(list->Item(c.index, &item), c.result);
        if (c.error) {
            EXPECT_EQ(item, nullptr);
            auto error = RaisedError();
            EXPECT_EQ(error.first, c.error);
            EXPECT_EQ(error.second, L"NorixSOBJAPI.MessageItems");
        } else {
            EXPECT_NE(item, nullptr);
            if (item) item->Release();
        }
        // This frees the BSTR of the text case; for the numeric cases it changes nothing.
        VariantClear(&c.index);
    }
    // A null out pointer is refused with E_POINTER before the index is looked at.
    EXPECT_EQ(list->Item(Long(0), nullptr), E_POINTER);
    list->Release();

    // An empty archive.
    WriteEntries({});
    // A new list reads the now empty file again: it counts 0, so index 0 is already out of range.
    ASSERT_EQ(m_archive->get_AllItems(&list), S_OK);
    EXPECT_EQ(CountOf(list), 0);
    MessageItem* item = nullptr;
    EXPECT_EQ(list->Item(Long(0), &item), E_FAIL);
    EXPECT_EQ(RaisedError().first, L"Norix: Index out of range");
    list->Release();
}

TEST_F(CollectionTest, ItemsByListAndKind)
{
    knapi::SendRec audioVideo = Entry("kind 10");
    audioVideo.Flags = 0x40000;
    knapi::SendRec link = Entry("link", 5);
    knapi::SendRec calendar = Entry("meeting");
    calendar.Flags = 0x10000000;
    // This order fixes the indexes used below: 0 fax, 1 mail, 2 the flagged "kind 10" record, 3
    // link, 4 type 1, 5 the calendar-flagged record, 6 voice.
    WriteEntries({Entry("fax", 0), Entry("mail"), audioVideo, link, Entry("kind 1", 1), calendar, Entry("voice", 4)});
    struct Case {
        const char* label;
        int list; // 0 all, 2 mail, 3 fax
        LONG index;
        const IID* answers; // null: no item
    } cases[] = {
        {"fax entry in all items", 0, 0, &__uuidof(FaxItem)},
        {"mail entry in all items", 0, 1, &__uuidof(MessageItem)},
        {"kind 10 has no item", 0, 2, nullptr},
        {"link", 0, 3, &__uuidof(LinkItem)},
        {"kind 1 has no item", 0, 4, nullptr},
        {"voice", 0, 6, &__uuidof(VoiceItem)},
        {"fax list makes fax items of every entry", 3, 1, &__uuidof(FaxItem)},
        {"mail list: a mail entry", 2, 1, &__uuidof(MessageItem)},
        {"mail list: kind 10 is still an item", 2, 2, &__uuidof(MessageItem)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MessageItems* list = nullptr;
        HRESULT hr = c.list == 0 ? m_archive->get_AllItems(&list)
                     : c.list == 2 ? m_archive->get_MailItems(&list)
                                   : m_archive->get_FaxItems(&list);
        ASSERT_EQ(hr, S_OK);
        // All three lists count all seven records, whatever their kind.
        ASSERT_EQ(CountOf(list), 7);
        // For kinds that get no item, Item still returns S_OK but writes null over this sentinel.
        MessageItem* item = reinterpret_cast<MessageItem*>(1);
        EXPECT_EQ(list->Item(Long(c.index), &item), S_OK);
        if (!c.answers) {
            EXPECT_EQ(item, nullptr);
        } else {
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(Answers(item, *c.answers));
            IDispatch* parent = nullptr;
            EXPECT_EQ(item->get_Parent(&parent), S_OK);
            // The parent is compared through the Archive interface's IDispatch, which is the
            // pointer the item hands back.
            EXPECT_EQ(parent, static_cast<IDispatch*>(static_cast<Archive*>(m_archive)));
            if (parent) parent->Release();
            item->Release();
        }
        list->Release();
    }
}

TEST_F(CollectionTest, ItemsOfAWalkReadTheSideFilesTheirEntriesHave)
{
    // "full" gets a body and an attachment, "text" only a body, and "bare" nothing, so "bare" is
    // expected to read as an empty body with 0 attachments.
    const std::string full = FileEntry("full"), bare = FileEntry("bare"), text = FileEntry("text");
    testsupport::WriteAll(full + ".001", "Inhalt A");
    Attach(full, "a.txt");
    testsupport::WriteAll(text + ".001", "Inhalt C");
    MessageItems* list = nullptr;
    ASSERT_EQ(m_archive->get_AllItems(&list), S_OK);
    ASSERT_EQ(CountOf(list), 3);
    const std::pair<std::wstring, LONG> expected[] = {{L"Inhalt A", 1}, {L"", 0}, {L"Inhalt C", 0}};
    for (LONG i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        MessageItem* item = nullptr;
        ASSERT_EQ(list->Item(Long(i), &item), S_OK);
        EXPECT_EQ(Content(item), expected[i]);
        if (item) item->Release();
    }

    // Once its walk has ended an item looks for its files itself: what was written after the walk
    // began is found.
    MessageItem* late = nullptr;
    // The item is taken while the walk is still on, and its files are written only afterwards.
    // After list->Release ends the walk, Content finds the late body and one attachment.
    ASSERT_EQ(list->Item(Long(1), &late), S_OK);
    testsupport::WriteAll(bare + ".001", "Nachgereicht");
    Attach(bare, "b.txt");
    list->Release();
    EXPECT_EQ(Content(late), std::make_pair(std::wstring(L"Nachgereicht"), LONG(1)));
    late->Release();
}

TEST_F(CollectionTest, ItemsTheArchiveMakesDuringAWalkFindTheirFiles)
{
    const std::string full = FileEntry("full"), bare = FileEntry("bare"), late = FileEntry("late");
    testsupport::WriteAll(full + ".001", "Inhalt A");
    Attach(full, "a.txt");
    IMessageItems2* list = nullptr;
    // A filter of 0 lists every entry.
    ASSERT_EQ(m_archive->GetArchiveEntries(Long(0), &list), S_OK);
    ASSERT_EQ(CountOf(list), 3);
    // Goes from a listed entry to a full item by asking the archive for the item with that entry's
    // _ID. Null comes back if either step fails.
    auto itemAt = [&](LONG i) {
        IMessageItem2* entry = nullptr;
        EXPECT_EQ(list->Item(Long(i), &entry), S_OK);
        VARIANT id;
        VariantInit(&id);
        if (entry) entry->get__ID(&id);
        MessageItem* item = nullptr;
        EXPECT_EQ(m_archive->ItemFromID(id, Long(34), &item), S_OK);
        VariantClear(&id);
        if (entry) entry->Release();
        return item;
    };
    const std::pair<std::wstring, LONG> expected[] = {{L"Inhalt A", 1}, {L"", 0}};
    for (LONG i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        MessageItem* item = itemAt(i);
        EXPECT_EQ(Content(item), expected[i]);
        if (item) item->Release();
    }
    // A change this process makes on the server during the walk: the files are looked for again.
    testsupport::WriteAll(late + ".001", "Nachgereicht");
    knapi::SendRec changed = Entry("anders");
    QBSetCWDA(Object()->Handle(), m_path.c_str());
    // This writes a changed record at position 1, not at the entry read next. Item 2 still looks
    // for its files again and finds the body but no ".$00", so it has 0 attachments.
    QBPutNewSysPartRecEx(Object()->Handle(), 34, static_cast<uint32_t>(-241), 1, 0, &changed, sizeof changed);
    MessageItem* item = itemAt(2);
    EXPECT_EQ(Content(item), std::make_pair(std::wstring(L"Nachgereicht"), LONG(0)));
    if (item) item->Release();
    list->Release();
}

TEST_F(CollectionTest, AnEntryReadRightAfterItsItemComesFromTheSameReadUntilThisProcessChangesSomething)
{
    FileEntry("erst");
    FileEntry("zweit");
    MessageItems* list = nullptr;
    ASSERT_EQ(m_archive->get_AllItems(&list), S_OK);
    MessageItem* item = nullptr;
    // Reading item 0 reads its record; the log is cleared right after, so that anything read again
    // would show up.
    ASSERT_EQ(list->Item(Long(0), &item), S_OK);
    ClearLog();
    IMessageItem2* entry = nullptr;
    ASSERT_EQ(m_archive->GetArchiveEntryByID(Long(0), &entry), S_OK);
    EXPECT_EQ(SubjectOf(entry), L"erst");
    entry->Release();
    EXPECT_EQ(LogLines(), 0) << "the entry was read again:\n" << ReadLog();

    // Another entry, or a change this process made in between, reads the record from the server.
    ASSERT_EQ(m_archive->GetArchiveEntryByID(Long(1), &entry), S_OK);
    EXPECT_EQ(SubjectOf(entry), L"zweit");
    entry->Release();
    knapi::SendRec changed = Entry("anders");
    QBSetCWDA(Object()->Handle(), m_path.c_str());
    // This time the change lands on position 0, so the next read of entry 0 goes back to the
    // server and sees "anders".
    QBPutNewSysPartRecEx(Object()->Handle(), 34, static_cast<uint32_t>(-241), 0, 0, &changed, sizeof changed);
    ASSERT_EQ(m_archive->GetArchiveEntryByID(Long(0), &entry), S_OK);
    EXPECT_EQ(SubjectOf(entry), L"anders");
    entry->Release();
    item->Release();
    list->Release();
}

TEST_F(CollectionTest, EnumerationVisitsEveryItem)
{
    WriteEntries({Entry("a"), Entry("b"), Entry("c")});
    MessageItems* list = nullptr;
    ASSERT_EQ(m_archive->get_AllItems(&list), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(list->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    unknown->Release();
    std::vector<std::wstring> subjects;
    VARIANT v;
    ULONG fetched = 0;
    // The loop ends when Next returns S_FALSE or hands back nothing.
    while (e->Next(1, &v, &fetched) == S_OK && fetched == 1) {
        EXPECT_EQ(V_VT(&v), VT_DISPATCH);
        MessageItem* item = nullptr;
        if (V_DISPATCH(&v) &&
            SUCCEEDED(V_DISPATCH(&v)->QueryInterface(__uuidof(MessageItem), reinterpret_cast<void**>(&item)))) {
            subjects.push_back(SubjectOf(item));
            item->Release();
        }
        // This releases the dispatch reference that Next put into the VARIANT.
        VariantClear(&v);
    }
    e->Release();
    EXPECT_EQ(subjects, (std::vector<std::wstring>{L"a", L"b", L"c"}));
    // Both getters refuse a null out pointer.
    EXPECT_EQ(list->get__NewEnum(nullptr), E_POINTER);
    EXPECT_EQ(list->get_Count(nullptr), E_POINTER);
    list->Release();
}

TEST_F(CollectionTest, ArchiveEntriesByNumberAndText)
{
    std::vector<knapi::SendRec> entries;
    const int32_t christmas = Local(2008, 12, 24, 12, 0);
    for (int i = 0; i < 6; ++i) {
        entries.push_back(Entry("entry " + std::to_string(i)));
        if (i % 2) entries.back().Status = 0x100; // viewed
        // The times are four days apart around Christmas noon: entry 0 Dec 16, 1 Dec 20, 2 Dec 24,
        // 3 Dec 28, 4 Jan 1, 5 Jan 5.
        entries.back().StatusTime = static_cast<uint32_t>(christmas + (i - 2) * 86400 * 4);
    }
    entries[5].Options |= 0x100; // with attachments
    WriteEntries(entries);
    // byRef points at inner and does not own it, so inner must outlive the cases, and the
    // by-reference filter must list the same entries as Long(0x20).
    VARIANT inner = Long(0x20), byRef;
    V_VT(&byRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&byRef) = &inner;
    struct Case {
        const char* label;
        VARIANT filter;
        std::vector<std::wstring> subjects;
    } cases[] = {
        {"every entry", Long(0), {L"entry 0", L"entry 1", L"entry 2", L"entry 3", L"entry 4", L"entry 5"}},
        {"viewed ones", Long(0x20), {L"entry 1", L"entry 3", L"entry 5"}},
        {"not viewed, as a short", Short(0x40), {L"entry 0", L"entry 2", L"entry 4"}},
        {"by reference", byRef, {L"entry 1", L"entry 3", L"entry 5"}},
        {"viewed as text", Bstr(L"Viewed"), {L"entry 1", L"entry 3", L"entry 5"}},
        {"with attachments", Bstr(L"WithAttachments"), {L"entry 5"}},
        // The window holds the entries 2 (Christmas) and 3 (four days later).
        {"a window", Bstr(L"STATUSTIME=\"12-24-2008 00:00:00 - 12-29-2008 00:00:00\""), {L"entry 2", L"entry 3"}},
        {"a double lists nothing", Double(0), {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        IMessageItems2* list = nullptr;
        ASSERT_EQ(m_archive->GetArchiveEntries(c.filter, &list), S_OK);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(CountOf(list), static_cast<LONG>(c.subjects.size()));
        for (size_t i = 0; i < c.subjects.size(); ++i) {
            IMessageItem2* item = nullptr;
            ASSERT_EQ(list->Item(Long(static_cast<LONG>(i)), &item), S_OK);
            EXPECT_EQ(SubjectOf(item), c.subjects[i]);
            if (item) item->Release();
        }
        IMessageItem2* item = nullptr;
        // The index equal to the count is the first one out of range, here under the MessageItems2
        // source.
        EXPECT_EQ(list->Item(Long(static_cast<LONG>(c.subjects.size())), &item), E_FAIL);
        auto error = RaisedError();
        EXPECT_EQ(error.first, L"Norix: Index out of range");
        EXPECT_EQ(error.second, L"NorixSOBJAPI.MessageItems2");
        // A text index is refused as a bad parameter, even though the list holds entries.
        EXPECT_EQ(list->Item(Bstr(L"x"), &item), E_FAIL);
        EXPECT_EQ(RaisedError().first, L"Norix: Bad Parameter");
        list->Release();
        // Only the text filters own memory; the number filters and byRef hold nothing to free.
        if (V_VT(&c.filter) == VT_BSTR) VariantClear(&c.filter);
    }
}

TEST_F(CollectionTest, EntryDisplayReadsTheWindowFilter)
{
    std::vector<knapi::SendRec> entries;
    const int32_t christmas = Local(2008, 12, 24, 12, 0);
    for (int i = 0; i < 4; ++i) {
        entries.push_back(Entry("entry " + std::to_string(i)));
        // Entries sit at Dec 24, Dec 28, Jan 1 and Jan 5, so the window from Dec 28 to Dec 31
        // holds entry 1 alone. Its row ID of 1 matches its position in the file.
        entries.back().StatusTime = static_cast<uint32_t>(christmas + i * 86400 * 4);
    }
    WriteEntries(entries);
    IEntryDisplayCollection* display = nullptr;
    VARIANT filter = Bstr(L"STATUSTIME=\"12-28-2008 00:00:00 - 12-31-2008 00:00:00\""), columns = Bstr(L"Subject");
    ASSERT_EQ(m_archive->GetEntryDisplay(filter, columns, &display), S_OK);
    EXPECT_EQ(CountOf(display), 1);
    IEntryDisplay* row = nullptr;
    ASSERT_EQ(display->Item(Long(0), &row), S_OK);
    VARIANT id;
    ASSERT_EQ(row->get_ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), 1);
    row->Release();
    display->Release();
    VariantClear(&filter);
    VariantClear(&columns);
}

class JobListTest : public CollectionTest {
protected:
    void SetUp() override
    {
        CollectionTest::SetUp();
        if (HasFatalFailure()) return;
        // The mail job is the only waiting one. The link job has document type 5, the fax job type
        // 0.
        knapi::SendRec mail = Entry("mail job"), fax = Entry("fax job", 0), link = Entry("link job", 5);
        mail.Status = 0x20; // waiting
        WriteJobs({mail, fax, link});
    }
};

TEST_F(JobListTest, AccountJobsFollowTheTrustees)
{
    struct Case {
        const char* trustees;
        const char* selection;
    } cases[] = {
        {"0", " S=495 "},  // 0x301EF: without the jobs of other users
        {"4", " S=511 "},  // 0x301FF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trustees);
        // The trustee value is set before the list is made, because the selection is fixed when
        // the list is requested.
        SetTrustees(c.trustees);
        ClearLog();
        MessageItems* jobs = nullptr;
        ASSERT_EQ(m_account->get_Jobs(&jobs), S_OK);
        ASSERT_EQ(CountOf(jobs), 3);
        // Every job listing request must carry the selection for this trustee value and ask 40
        // numbers at a time.
        std::vector<std::string> listings = Lines(ReadLog(), " code=32 sub=9 ");
        ASSERT_FALSE(listings.empty());
        for (const std::string& line : listings) {
            EXPECT_NE(line.find(c.selection), std::string::npos) << line;
            EXPECT_NE(line.find(" N=40 "), std::string::npos) << line;
        }
        IDispatch* parent = nullptr;
        ASSERT_EQ(jobs->get_Parent(&parent), S_OK);
        // The job list's parent is the account, not an archive.
        EXPECT_EQ(parent, static_cast<IDispatch*>(m_account));
        parent->Release();

        ClearLog();
        MessageItem* item = nullptr;
        ASSERT_EQ(jobs->Item(Long(0), &item), S_OK);
        EXPECT_EQ(SubjectOf(item), L"mail job");
        item->Release();
        // Reading the first job must send exactly one request of this shape.
        EXPECT_EQ(Count(ReadLog(), " code=7 len1=430 len2=10 "), 1) << ReadLog();
        ASSERT_EQ(jobs->Item(Long(1), &item), S_OK);
        EXPECT_TRUE(Answers(item, __uuidof(FaxItem)));
        item->Release();
        // The link job is counted among the three but yields no item, so Item fails for index 2
        // just as it does past the end.
        EXPECT_EQ(jobs->Item(Long(2), &item), E_FAIL) << "a job of another document type";
        EXPECT_EQ(jobs->Item(Long(3), &item), E_FAIL);
        // Only the error of the last call is read; it is the one raised for index 3.
        EXPECT_EQ(RaisedError().first, L"Norix: Index out of range");
        jobs->Release();
    }
}

TEST_F(JobListTest, JobArchiveEntries)
{
    // The fixture releases this archive in TearDown, so the test does not release it.
    knapi::CArchive* archive = JobArchive();
    ASSERT_NE(archive, nullptr);
    struct Case {
        const char* label;
        VARIANT filter;
        std::vector<std::wstring> subjects;
        const char* selection;
    } cases[] = {
        {"every job; GetAll is dropped for a user without the trustee", Long(0x301FF),
         {L"mail job", L"fax job", L"link job"}, " S=495 "},
        {"waiting ones", Bstr(L"OnlyWaiting GetAll Default"), {L"mail job"}, " S=495 "},
        {"a date lists nothing", Double(1), {}, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearLog();
        IMessageItems2* list = nullptr;
        ASSERT_EQ(archive->GetArchiveEntries(c.filter, &list), S_OK);
        ASSERT_EQ(CountOf(list), static_cast<LONG>(c.subjects.size()));
        std::string log = ReadLog();
        // Only cases that list through the server have a selection to check; the date case is not
        // checked.
        if (c.selection) {
            std::vector<std::string> listings = Lines(log, " code=32 sub=9 ");
            ASSERT_FALSE(listings.empty()) << log;
            for (const std::string& line : listings) EXPECT_NE(line.find(c.selection), std::string::npos) << line;
        }
        for (size_t i = 0; i < c.subjects.size(); ++i) {
            IMessageItem2* item = nullptr;
            ASSERT_EQ(list->Item(Long(static_cast<LONG>(i)), &item), S_OK);
            EXPECT_EQ(SubjectOf(item), c.subjects[i]);
            item->Release();
        }
        list->Release();
        // This frees the text filter; for the numeric ones it changes nothing.
        VariantClear(&c.filter);
    }
}

TEST_F(JobListTest, AccountCommandListsJobs)
{
    VARIANT result;
    VariantInit(&result);
    VARIANT filter = Bstr(L"OnlyWaiting");
    // The command hands its list back as a dispatch pointer inside result.
    ASSERT_EQ(m_account->ExecCommand(12, filter, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    IMessageItems2* list = nullptr;
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(__uuidof(IMessageItems2), reinterpret_cast<void**>(&list)), S_OK);
    // Only the mail job, which SetUp marked as waiting, passes "OnlyWaiting".
    EXPECT_EQ(CountOf(list), 1);
    IMessageItem2* item = nullptr;
    ASSERT_EQ(list->Item(Long(0), &item), S_OK);
    EXPECT_EQ(SubjectOf(item), L"mail job");
    item->Release();
    list->Release();
    // The list from QueryInterface is a separate reference and is released first. Clearing result
    // then drops the dispatch reference the command returned.
    VariantClear(&result);
    VariantClear(&filter);
}

} // namespace
