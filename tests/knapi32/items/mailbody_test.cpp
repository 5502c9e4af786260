// The mail body loader on hand-made entry files, and the text forms of stored addresses: address lines,
// attendee lines, the recipient trailer of a plain text, header addresses and the address-line writer
// with its short names resolved by a scripted server. The tests run with OEM code page 850.
#include "common/files.h"
#include "common/settings_guards.h"
#include "../core/accountfixture.h"
#include "../faketransport/fakefixture.h"
#include "propfile.h"
#include "core/requests.h"
#include "sendrec.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "core/entryfiles.h"
#include "items/formattedtext.h"
#include "items/mailbody.h"
#include "items/mailitem.h"
#include <gtest/gtest.h>
#include <oleauto.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace knapi;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

typedef std::vector<std::pair<std::string, std::string>> NamePairs; // (display name, address)

// Reduces the parsed parts to (display name, address) pairs, so a whole expected list can be
// compared with one EXPECT_EQ; other fields of AddressLineParts are not compared.
NamePairs Split(const char* text)
{
    NamePairs out;
    for (const AddressLineParts& p : SplitAddressLines(text)) out.push_back({p.displayName, p.address});
    return out;
}

// Maps a null pointer to an empty string, so accessors that return null for an unset field compare
// equal to L"" instead of passing null to the std::wstring constructor.
std::wstring Wide(const wchar_t* text) { return text ? text : L""; }

// (e-mail, display name) of every address of a list.
std::vector<std::pair<std::wstring, std::wstring>> Entries(CAddresses* list)
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    // A null list gives an empty vector, so tests can take the size of a list the loader never
    // created without checking for null first.
    if (!list) return out;
    for (int i = 0; i < list->ItemCount(); ++i) {
        CAddress* a = list->ItemAt(i);
        out.push_back({Wide(a->EMailText()), Wide(a->DisplayNameText())});
    }
    return out;
}

// A list of its own with one reference, released at the end of the scope.
struct List {
    // Takes one reference on the new object, and the destructor drops it, so the object is
    // released even when an ASSERT returns from the test early.
    explicit List(CAddresses* made) : p(made) { p->AddRef(); }
    ~List() { p->Release(); }
    // Copying is deleted because two copies would release the same single reference twice.
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    CAddresses* p;
};

// ---- Address lines ----

TEST(AddressLines, SplitsLinesOfNamesAndAddresses)
{
    // At 250 characters this is longer than the 199 characters the last case expects, so it shows
    // the cut.
    const std::string longAddress(250, 'a');
    // Each case holds a label for the failure message, the input text and the expected pairs in
    // their order; an empty expected list means nothing is added.
    const struct {
        const char* name;
        std::string text;
        NamePairs expected;
    } cases[] = {
        {"quoted name and bracketed address, then a bracketed address alone",
         "\"Hans Muster\" <hans@x.de>\r\n<eva@y.de>",
         {{"Hans Muster", "hans@x.de"}, {"", "eva@y.de"}}},
        {"an unquoted name gives the address alone", "Hans Muster <hans@x.de>", {{"", "hans@x.de"}}},
        {"quoted name with a bare address", "\"Eva\" eva@y.de", {{"Eva", "eva@y.de"}}},
        {"a comma inside the quoted name", "\"Muster, Hans\" <hans@x.de>", {{"Muster, Hans", "hans@x.de"}}},
        {"a quote inside the name ends it; a later < starts the address anew",
         "\"Hans \"Hansi\" M\" <h@x.de>",
         {{"Hans ", "h@x.de"}}},
        {"empty lines, LF and blanks between lines are skipped", "\r\n\r\n  a@b.de\r\n\r\n \r\nc@d.de\r\n",
         {{"", "a@b.de"}, {"", "c@d.de"}}},
        {"a line ending in a bare LF does not run into the next", "a@b.de\nc@d.de", {{"", "a@b.de"}, {"", "c@d.de"}}},
        {"an unterminated quoted name adds nothing for its line", "\"Unterminated\r\nb@c.de",
         {{"", "b@c.de"}}},
        {"a quoted name running to the end ends the parse", "a@b.de\r\n\"Unterminated", {{"", "a@b.de"}}},
        {"a closed name without address keeps an empty address", "\"Only Name\"\r\nb@c.de",
         {{"Only Name", ""}, {"", "b@c.de"}}},
        {"OEM bytes and the euro byte pass as they are", "\"M\x81ller \x7F\" <m@x.de>",
         {{"M\x81ller \x7F", "m@x.de"}}},
        {"an address is cut at 199 characters", longAddress, {{"", std::string(199, 'a')}}},
        {"nothing at all", "", {}},
    };
    // The label is streamed into the failure message, so a failing case can be told apart from the
    // others in the loop.
    for (const auto& c : cases) EXPECT_EQ(Split(c.text.c_str()), c.expected) << c.name;
    // A null text gives an empty result, the same as the empty text of the last case.
    EXPECT_TRUE(Split(nullptr).empty());
}

TEST(AddressLines, ParseIntoListConvertsFromOem)
{
    List list(new CAddresses(nullptr, nullptr));
    // Both the name and the address hold OEM bytes 0x81 and 0x7F; with code page 850 the test
    // expects them back as ü and the euro sign.
    ParseAddressLines("\"M\x81ller \x7F\" <m\x81@x.de>\r\n<eva@y.de>", list.p);
    ASSERT_EQ(list.p->ItemCount(), 2);
    EXPECT_EQ(Entries(list.p)[0], std::make_pair(std::wstring(L"m\x00FC@x.de"), std::wstring(L"M\x00FCller \x20AC")));
    EXPECT_EQ(Entries(list.p)[1], std::make_pair(std::wstring(L"eva@y.de"), std::wstring()));
    // A parsed entry gets KnMessageEMail as its preferred type; only the second entry is checked
    // here.
    EXPECT_EQ(list.p->ItemAt(1)->PreferredTypeValue(), uint32_t(KnMessageEMail));
}

// ---- Header addresses ----

TEST(SingleAddress, SplitsAddressAndDisplayName)
{
    // Longer than the 199 characters that are kept, so the last case can show the cut name.
    const std::string longName(250, 'n');
    const struct {
        const char* name;
        const char* text;
        const char* address;
        std::string display;
    } cases[] = {
        {"quoted name", "\"Hans Muster\" <hans@x.de>", "hans@x.de", "Hans Muster"},
        {"unquoted name keeps its trailing blank", "Hans Muster <hans@x.de>", "hans@x.de", "Hans Muster "},
        {"a bare address is both", "hans@x.de", "hans@x.de", "hans@x.de"},
        {"brackets only", "  <hans@x.de>", "hans@x.de", ""},
        {"quoted name with a bare address", "\"Eva\" eva@y.de", "eva@y.de", "Eva"},
        {"name folded onto the next line", "Hans\r\n <hans@x.de>", "hans@x.de", "Hans"},
        {"quoted name folded onto the next line", "\"Hans M\"\r\n\t<hans@x.de>", "hans@x.de", "Hans M"},
        {"the address ends at >", "<a@b.de> (comment)", "a@b.de", ""},
        {"blank text", " \t ", "", ""},
        {"the name is cut at 199 characters", nullptr, nullptr, std::string(199, 'n')},
    };
    // Both buffers are filled with 'x' before each call, so a missing terminator or an output that
    // is never written shows up as a mismatch instead of passing on zeroed memory.
    for (const auto& c : cases) {
        char address[200], display[200];
        memset(address, 'x', sizeof address);
        memset(display, 'x', sizeof display);
        const std::string text = c.text ? std::string(c.text) : "\"" + longName + "\" <a@b.de>";
        KNSMTPGetSingleAddress(text.c_str(), address, display);
        EXPECT_STREQ(address, c.address ? c.address : "a@b.de") << c.name;
        EXPECT_EQ(std::string(display), c.display) << c.name;
    }
    // The buffers start with "old" so that the null call can be seen to empty both outputs rather
    // than leave them as they were.
    char address[200] = "old", display[200] = "old";
    KNSMTPGetSingleAddress(nullptr, address, display);
    EXPECT_STREQ(address, "");
    EXPECT_STREQ(display, "");
}

// ---- The recipient trailer ----

TEST(RecipientTrailer, FindsToAndCcWithContinuationLines)
{
    typedef std::vector<std::wstring> Names;
    const struct {
        const char* name;
        const wchar_t* text;
        Names to;
        Names cc;
        // The expected hasTo flag: a To: line with no addresses taken from it also leaves hasTo
        // false.
        bool hasTo;
    } cases[] = {
        {"To with a continuation line, then Cc", L"Hallo\r\n\r\nTo: a@x.de\r\n    b@x.de\r\nCc: c@x.de\r\n",
         {L"a@x.de", L"b@x.de"}, {L"c@x.de"}, true},
        {"a blank right behind To: gives nothing", L"To:  a@x.de\r\nCc: c@x.de", {}, {}, false},
        {"To at the very end", L"Text\r\nTo: a@x.de", {L"a@x.de"}, {}, true},
        {"two blanks are no continuation", L"To: a@x.de\r\n  b@x.de", {L"a@x.de"}, {}, true},
        {"Cc with a continuation line", L"To: a@x.de\r\nCc: c@x.de\r\n    d@x.de\r\n", {L"a@x.de"},
         {L"c@x.de", L"d@x.de"}, true},
        {"Reply-To: in the text is no recipient line", L"Reply-To: r@x.de\r\nHallo", {}, {}, false},
        {"no trailer", L"Hallo Welt", {}, {}, false},
    };
    for (const auto& c : cases) {
        // Each case checks the To list, the Cc list and the flag separately, so a failure names
        // the part that differs.
        RecipientTrailer t = SplitRecipientTrailer(c.text);
        EXPECT_EQ(t.to, c.to) << c.name;
        EXPECT_EQ(t.cc, c.cc) << c.name;
        EXPECT_EQ(t.hasTo, c.hasTo) << c.name;
    }
    const std::wstring longAddress(200, L'a');
    // The line is "To: " followed by 200 characters, and the single address that comes back is 158
    // characters long, so the trailer cuts long addresses.
    RecipientTrailer t = SplitRecipientTrailer((L"To: " + longAddress).c_str());
    ASSERT_EQ(t.to.size(), 1u);
    EXPECT_EQ(t.to[0].size(), 158u);
}

// ---- Attendee lines ----

TEST(AttendeeLines, WriteAndReadBack)
{
    // The uid and the flags are written as eight upper-case hex digits, each after a comma, and
    // the two words as hex separated by one blank, with CRLF at the end; 17 becomes 00000011.
    EXPECT_EQ(AddressListLine("Hans", "h@x.de", 17, 0x1101, 0, 0),
              "\"Hans\" <h@x.de>,00000011,00001101,00000000 00000000\r\n");
    // With an empty name only the bare address is written, without quotes or brackets; 0xFFFFFFFF
    // shows that the full 32 bits are kept.
    EXPECT_EQ(AddressListLine("", "h@x.de", 0xABCDEF01, 1, 2, 0xFFFFFFFF),
              "h@x.de,ABCDEF01,00000001,00000002 FFFFFFFF\r\n");

    // Each line is parsed back into all six fields; the lines carry no CRLF, unlike the output of
    // AddressListLine.
    const struct {
        const char* name;
        const char* line;
        AddressListEntry expected;
    } cases[] = {
        {"named", "\"Hans\" <h@x.de>,00000011,00001101,00000000 00000000", {"Hans", "h@x.de", 17, 0x1101, 0, 0}},
        {"bare", "h@x.de,ABCDEF01,00000001,00000002 FFFFFFFF", {"", "h@x.de", 0xABCDEF01, 1, 2, 0xFFFFFFFF}},
        {"without numbers", "  <h@x.de>", {"", "h@x.de", 0, 0, 0, 0}},
        {"a name ended by <", "\"Hans <h@x.de>,00000001,00000102,00000000 00000000", {"Hans ", "h@x.de", 1, 0x102, 0, 0}},
        {"a comma with a non-hex letter stays in the address", "a,x@y.de,00000002,00000001,00000000 00000000",
         {"", "a,x@y.de", 2, 1, 0, 0}},
    };
    // ASSERT_TRUE stops the test at the first line that fails to parse, so the field checks never
    // look at an unfilled entry.
    for (const auto& c : cases) {
        AddressListEntry e;
        ASSERT_TRUE(ParseAddressListLine(c.line, &e)) << c.name;
        EXPECT_EQ(e.displayName, c.expected.displayName) << c.name;
        EXPECT_EQ(e.address, c.expected.address) << c.name;
        EXPECT_EQ(e.uid, c.expected.uid) << c.name;
        EXPECT_EQ(e.flags, c.expected.flags) << c.name;
        EXPECT_EQ(e.word1, c.expected.word1) << c.name;
        EXPECT_EQ(e.word2, c.expected.word2) << c.name;
    }
    AddressListEntry e;
    // A quote that never closes and has no "<" after it makes the parse fail.
    EXPECT_FALSE(ParseAddressListLine("\"Unterminated name", &e));
}

class AddressPropertyTest : public ::testing::Test {
protected:
    // Every test of this fixture gets its own temporary folder, with the property file ENTRY.0tx
    // inside it.
    AddressPropertyTest() : m_folder("mailbody") { m_file = m_folder.Path() + "\\ENTRY.0tx"; }

    // The values of the property as the file holds them, all parts joined.
    std::string PropertyText(uint32_t id)
    {
        // KNReadProperty is called again and again with the same cursor, and each call returns the
        // number of bytes it gave; the loop stops at zero or below and joins all the parts.
        char buffer[4096] = {};
        int cursor = 0;
        std::string out;
        PropertyHandle* h = KNOpenProperty(m_file.c_str(), kPropOpenRead);
        // A file that cannot be opened gives an empty string, which the tests below compare
        // against for "no lines".
        if (!h) return out;
        for (int n; (n = KNReadProperty(h, id, buffer, sizeof buffer, &cursor, 0)) > 0;) out.append(buffer, size_t(n));
        KNCloseProperty(h, 0);
        return out;
    }

    testsupport::TempFolder m_folder;
    std::string m_file;
};

TEST_F(AddressPropertyTest, AttendeesRoundTripWithTheirRoles)
{
    // The attendee list is held through the CAddresses pointer of List and cast back to reach the
    // attendee-only methods.
    List list(new CAttendees(nullptr, nullptr));
    auto* attendees = static_cast<CAttendees*>(list.p);
    attendees->AddFromListLine("h@x.de", "Hans", 17, 1, 5, 6);          // no role yet
    attendees->AddFromListLine("e@y.de", "", 18, 0x1201, 0, 0);         // optional, accepted
    attendees->AddFromListLine("", "Niemand", 19, 1, 0, 0);             // no address: not written
    // The return value is 3, so it counts all three attendees, although the text below holds only
    // two lines.
    ASSERT_EQ(WriteAddressListFile(m_file.c_str(), list.p, kPropAttendees, 0), 3);
    // Writing changes the first attendee's flags in the object itself, from 1 to 0x101.
    EXPECT_EQ(static_cast<CAttendee*>(list.p->ItemAt(0))->FlagsValue(), 0x101u) << "the role is kept";
    // An attendee without display name shows its address as display name.
    EXPECT_EQ(PropertyText(kPropAttendees), "\"Hans\" <h@x.de>,00000011,00000101,00000005 00000006\r\n"
                                            "\"e@y.de\" <e@y.de>,00000012,00001201,00000000 00000000\r\n");

    List back(new CAttendees(nullptr, nullptr));
    // The read returns 0 here, and the two written lines become two attendees.
    EXPECT_EQ(ReadAddressListProperty(m_file.c_str(), static_cast<CAttendees*>(back.p), kPropAttendees), 0);
    ASSERT_EQ(back.p->ItemCount(), 2);
    auto* first = static_cast<CAttendee*>(back.p->ItemAt(0));
    EXPECT_EQ(Wide(first->EMailText()), L"h@x.de");
    EXPECT_EQ(Wide(first->DisplayNameText()), L"Hans");
    EXPECT_EQ(first->UIDValue(), 17u);
    EXPECT_EQ(first->FlagsValue(), 0x101u);
    // The two trailing words of the line, 5 and 6, come back through LineWord with the indices 0
    // and 1.
    EXPECT_EQ(first->LineWord(0), 5u);
    EXPECT_EQ(first->LineWord(1), 6u);
    EXPECT_EQ(static_cast<CAttendee*>(back.p->ItemAt(1))->FlagsValue(), 0x1201u);
}

TEST_F(AddressPropertyTest, InvitationClearsRepliesInTheWrittenWordOnly)
{
    List list(new CAttendees(nullptr, nullptr));
    static_cast<CAttendees*>(list.p)->AddFromListLine("h@x.de", "", 1, 0x1101, 0, 0);
    ASSERT_EQ(WriteAddressListFile(m_file.c_str(), list.p, kPropAttendees, kAddressListInvite), 1);
    // With kAddressListInvite the flags 0x1101 are written as 0x8101: bit 0x1000 is gone and bit
    // 0x8000 is set.
    EXPECT_EQ(PropertyText(kPropAttendees), "\"h@x.de\" <h@x.de>,00000001,00008101,00000000 00000000\r\n");
    // The attendee object keeps 0x1101; only the written text has the changed word.
    EXPECT_EQ(static_cast<CAttendee*>(list.p->ItemAt(0))->FlagsValue(), 0x1101u);

    // A new list replaces the old lines; an empty one leaves none.
    PropertyHandle* h = KNOpenProperty(m_file.c_str(), kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    List empty(new CAttendees(nullptr, nullptr));
    // Writing an empty list through an open handle returns 0 and removes the lines that were
    // written before.
    EXPECT_EQ(WriteAddressListProperty(h, empty.p, kPropAttendees, 0), 0);
    KNCloseProperty(h, 0);
    EXPECT_EQ(PropertyText(kPropAttendees), "");
    // Both an empty list and a file in a folder that does not exist give 0.
    EXPECT_EQ(WriteAddressListFile(m_file.c_str(), empty.p, kPropAttendees, 0), 0);
    EXPECT_EQ(WriteAddressListFile((m_folder.Path() + "\\missing\\X.0tx").c_str(), list.p, kPropAttendees, 0), 0);
}

TEST_F(AddressPropertyTest, AttendeeLinesReadFromAForeignFile)
{
    // Blank and overlong lines, a line without numbers, a name ended by "<", and one whose name never
    // closes, which ends the read.
    const std::string lines = "\r\n" + std::string("  \"Lang\" <") + std::string(300, 'l') +
                              ">,00000001,00000101,00000000 00000000\r\n"
                              "bob@x.de\r\n"
                              "\"Kaputt <k@x.de\r\n"
                              "\"Offen\r\n"
                              "\"Nie\" <nie@x.de>,00000001,00000101,00000000 00000000\r\n";
    // KNSetProperty returns the number of bytes it stored, so the whole text has to be taken.
    ASSERT_EQ(KNSetProperty(m_file.c_str(), kPropAttendees, PropText, lines.data(), int(lines.size()), 0),
              int(lines.size()));
    List list(new CAttendees(nullptr, nullptr));
    // The return value is not checked here; only the attendees that were read matter.
    ReadAddressListProperty(m_file.c_str(), static_cast<CAttendees*>(list.p), kPropAttendees);
    auto entries = Entries(list.p);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first.size(), 199u) << "the address of a line cut at 256 bytes";
    EXPECT_EQ(entries[1].first, L"bob@x.de");
    // A line without the numbers gives an attendee with flags 0.
    EXPECT_EQ(static_cast<CAttendee*>(list.p->ItemAt(1))->FlagsValue(), 0u);
    EXPECT_EQ(entries[2].first, L"k@x.de") << "the name ended at the <";
    // A file that does not exist also returns 0.
    EXPECT_EQ(ReadAddressListProperty((m_folder.Path() + "\\none.0tx").c_str(), static_cast<CAttendees*>(list.p),
                                      kPropAttendees),
              0);
}

TEST(AddressArray, RowsOfAddressAndName)
{
    List list(new CAddresses(nullptr, nullptr));
    list.p->AddNameAndEMail("h@x.de", "Hans");
    list.p->AddNameAndEMail("e@y.de", "");
    // The array is two-dimensional, with one row per address holding the e-mail address and the
    // display name as BSTRs.
    SAFEARRAY* array = AddressesToSafeArray(list.p);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 1) << "one row per address";
    SafeArrayGetUBound(array, 2, &upper);
    EXPECT_EQ(upper, 1) << "two columns";
    // The index array lists the column first and the row second; SafeArrayGetElement hands back a
    // copy of the BSTR, which is freed once it has been converted.
    auto at = [&](LONG row, LONG column) {
        LONG index[2] = {column, row};
        BSTR text = nullptr;
        SafeArrayGetElement(array, index, &text);
        std::wstring out = Wide(text);
        SysFreeString(text);
        return out;
    };
    EXPECT_EQ(at(0, 0), L"h@x.de");
    EXPECT_EQ(at(0, 1), L"Hans");
    EXPECT_EQ(at(1, 0), L"e@y.de");
    // An empty display name comes back as empty text, by way of Wide for a null BSTR.
    EXPECT_EQ(at(1, 1), L"");
    SafeArrayDestroy(array);

    List empty(new CAddresses(nullptr, nullptr));
    // An empty list still gives a two-dimensional array, whose row dimension has the upper bound
    // -1.
    array = AddressesToSafeArray(empty.p);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    SafeArrayGetUBound(array, 1, &upper);
    EXPECT_EQ(upper, -1) << "no rows";
    SafeArrayDestroy(array);
}

// ---- The address-line writer and its short names ----

class RecipientLinesTest : public FakeTransportTest {
protected:
    void SetUp() override
    {
        FakeTransportTest::SetUp();
        // The API handle for the scripted fake transport is opened once for each test.
        m_handle = Open();
        ASSERT_NE(m_handle, nullptr);
        // The number of requests sent so far is recorded, so NameRequests sees only the requests
        // the test itself causes.
        m_first = Fake().requestCount;
    }
    void TearDown() override
    {
        // The handle is closed only if Open gave one, since the ASSERT in SetUp can leave it null.
        if (m_handle) QBCloseApi(m_handle);
        FakeTransportTest::TearDown();
    }
    // Builds a scripted server answer: the resolved count, and the text with its terminating zero,
    // which dataLength counts too.
    static RequestBlock Answer(uint32_t count, const char* text)
    {
        RequestBlock r = {};
        r.count = count;
        strcpy(reinterpret_cast<char*>(r.data), text);
        r.dataLength = static_cast<uint16_t>(strlen(text) + 1);
        return r;
    }
    // The texts of the name requests sent so far.
    std::vector<std::string> NameRequests()
    {
        std::vector<std::string> out;
        for (int i = m_first; i < Fake().requestCount; ++i) {
            const RequestBlock& q = Sent(i);
            // Only requests with request 36 and subCode 205 are collected as name requests, and
            // their data is read as a zero-terminated string.
            if (q.request == 36 && q.subCode == 205) out.push_back(reinterpret_cast<const char*>(q.data));
        }
        return out;
    }

    ApiHandle* m_handle = nullptr;
    int m_first = 0;
};

TEST_F(RecipientLinesTest, AddressesAreWrittenAtOnceAndShortNamesResolved)
{
    List list(new CAddresses(nullptr, nullptr));
    list.p->AddNameAndEMail("ab", "");
    list.p->AddNameAndEMail("h@x.de", "Hans");
    // An entry with a display name but no address, which must produce no line at all.
    list.p->AddNameAndEMail("", "ohne Adresse");
    list.p->AddNameAndEMail("cd", "");
    // The answer resolves two names, in a text whose addresses are separated by a comma and by a
    // semicolon, with blanks around them.
    Script(0, Answer(2, "anna@x.de, carl@x.de; "));
    // The full address is written at once, although it is second in the list, and the two short
    // names are then replaced by the two addresses split from the answer, with the blanks dropped.
    EXPECT_EQ(BuildRecipientLines(m_handle, list.p), "h@x.de\r\nanna@x.de\r\ncarl@x.de\r\n");
    // Both short names go out in one request, each followed by a comma.
    EXPECT_EQ(NameRequests(), std::vector<std::string>({"ab,cd,"}));
}

TEST_F(RecipientLinesTest, UnresolvedNamesAreWrittenAsTheyStand)
{
    List list(new CAddresses(nullptr, nullptr));
    list.p->AddNameAndEMail("h@x.de", "");
    list.p->AddNameAndEMail("ab", "");
    list.p->AddNameAndEMail("cd", "");
    Script(0, Answer(0, ""));
    // A count of 0 resolves nothing, so both names are written as they stand, each followed by
    // CRLF.
    EXPECT_EQ(BuildRecipientLines(m_handle, list.p), "h@x.de\r\nab\r\ncd\r\n");
    // The last address without pending names has no line end.
    List plain(new CAddresses(nullptr, nullptr));
    plain.p->AddNameAndEMail("h@x.de", "");
    plain.p->AddNameAndEMail("longname", "");
    // "longname" is written without any line end, the same as the last address without pending
    // names.
    EXPECT_EQ(BuildRecipientLines(m_handle, plain.p), "h@x.de\r\nlongname");
    // A null list gives an empty text.
    EXPECT_EQ(BuildRecipientLines(m_handle, nullptr), "");
}

TEST_F(RecipientLinesTest, BatchesOfTenAndPartlyResolvedBatches)
{
    // Fourteen names: ten fill the first batch and four are left over for the next.
    const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "na", "nb", "nc", "nd"};
    {
        // Exactly ten names: the tenth is also the last and has no comma.
        List list(new CAddresses(nullptr, nullptr));
        for (int i = 0; i < 10; ++i) list.p->AddNameAndEMail(names[i], "");
        Script(0, Answer(0, ""));
        EXPECT_EQ(BuildRecipientLines(m_handle, list.p), "n0\r\nn1\r\nn2\r\nn3\r\nn4\r\nn5\r\nn6\r\nn7\r\nn8\r\nn9\r\n");
        // When the tenth name of a batch is also the last name of the list, it has no comma after
        // it, unlike "ab,cd," in the test before.
        EXPECT_EQ(NameRequests(), std::vector<std::string>({"n0,n1,n2,n3,n4,n5,n6,n7,n8,n9"}));
    }
    // The start count is reset, so that only the requests of the second part are compared.
    m_first = Fake().requestCount;
    List list(new CAddresses(nullptr, nullptr));
    for (const char* n : names) list.p->AddNameAndEMail(n, "");
    // The first batch resolves 3 of its 10 names; the rest go again with the next. A server claiming
    // more names than it was sent must not make the names behind the batch go missing.
    Script(0, Answer(3, "a0@x.de,a1@x.de,a2@x.de"));
    // Claims 99 resolved names for a batch of ten but gives only one address.
    Script(0, Answer(99, "r@x.de"));
    Script(0, Answer(0, ""));
    const std::string lines = BuildRecipientLines(m_handle, list.p);
    // The second batch starts at n3, because the three resolved names are taken off the front and
    // the batch is filled up to ten with na to nc; only nd is left for the third request.
    EXPECT_EQ(NameRequests(), std::vector<std::string>({"n0,n1,n2,n3,n4,n5,n6,n7,n8,n9,",
                                                        "n3,n4,n5,n6,n7,n8,n9,na,nb,nc,", "nd,"}));
    EXPECT_EQ(lines, "a0@x.de\r\na1@x.de\r\na2@x.de\r\nr@x.de\r\nnd\r\n");
}

TEST_F(RecipientLinesTest, WrittenIntoTheProperty)
{
    testsupport::TempFolder folder("mailbody");
    const std::string file = folder.Path() + "\\E.0tx";
    List list(new CAddresses(nullptr, nullptr));
    list.p->AddNameAndEMail("m\x81@x.de", "");
    list.p->AddNameAndEMail("e\x7F@y.de", "");
    PropertyHandle* h = KNOpenProperty(file.c_str(), kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    // "old" is stored first so the test can see that writing the list replaces the earlier value.
    KNWriteProperty(h, kPropTo, PropText, "old", 3, nullptr, 0);
    // Called with a null first argument and an open handle, it returns 0 for both the filled list
    // and the null list.
    EXPECT_EQ(WriteRecipientsProperty(nullptr, h, kPropTo, list.p), 0);
    EXPECT_EQ(WriteRecipientsProperty(nullptr, h, kPropCc, nullptr), 0);
    KNCloseProperty(h, 0);
    char buffer[100] = {};
    KNGetProperty(file.c_str(), kPropTo, buffer, sizeof buffer, 0);
    // The OEM bytes are stored as they are, the lines are joined by CRLF, and the last line has no
    // line end.
    EXPECT_STREQ(buffer, "m\x81@x.de\r\ne\x7F@y.de") << "OEM, the euro sign as 0x7F";
    // The null Cc list leaves no Cc value, so KNGetProperty returns 0.
    EXPECT_EQ(KNGetProperty(file.c_str(), kPropCc, buffer, sizeof buffer, 0), 0);
}

class RecipientLinesServerTest : public kntest::AccountTest {};

TEST_F(RecipientLinesServerTest, ShortNamesGoToTheServerOfTheAccount)
{
    ASSERT_EQ(LogOn(), S_OK);
    // The list is made with the account's object, so BuildRecipientLines can reach that account's
    // server.
    List list(new CAddresses(nullptr, Object()));
    list.p->AddNameAndEMail("bob", "");
    list.p->AddNameAndEMail("alice@x.de", "");
    // The log is cleared after logon, so only the requests sent while building the lines are
    // counted.
    ClearLog();
    // This server resolves no names: they are written as they stand.
    EXPECT_EQ(BuildRecipientLines(Object(), list.p), "alice@x.de\r\nbob\r\n");
    const std::string log = ReadLog();
    size_t requests = 0;
    // Counts the occurrences of the name request in the log; each search starts one character past
    // the previous hit.
    for (size_t at = log.find(" code=36 sub=205 "); at != std::string::npos; at = log.find(" code=36 sub=205 ", at + 1))
        ++requests;
    // Exactly one name request is expected, and it is made for "bob".
    EXPECT_EQ(requests, 1u) << log;
}

// ---- The loader ----

// The mail item's side of the loader: it makes its objects on demand and keeps them.
class LoaderItem {
public:
    // Points the loader's flags and two value fields at this object's members, and gives it
    // callbacks that create the body, a list or the sender on their first call and return the same
    // object on every later call.
    LoaderItem()
    {
        parts.flags = &flags;
        parts.value242 = &value242;
        parts.value310 = &value310;
        parts.body = [this] {
            if (!body) {
                body = new CFormattedText(nullptr, nullptr);
                body->AddRef();
            }
            return body;
        };
        parts.list = [this](MailList which) {
            // A reference to the array slot, so the new list is stored in the item and a slot that
            // stays null shows that the loader never asked for that list.
            CAddresses*& list = lists[int(which)];
            if (!list) {
                list = new CAddresses(nullptr, nullptr);
                // Each object made on demand takes one reference, which the destructor gives back.
                list->AddRef();
            }
            return list;
        };
        parts.sender = [this] {
            if (!sender) {
                sender = new CAddress(nullptr, nullptr);
                sender->AddRef();
            }
            return sender;
        };
    }
    ~LoaderItem()
    {
        // Releases only the objects the callbacks made; the null ones were never asked for.
        if (body) body->Release();
        for (CAddresses* l : lists)
            if (l) l->Release();
        if (sender) sender->Release();
    }
    LoaderItem(const LoaderItem&) = delete;
    LoaderItem& operator=(const LoaderItem&) = delete;

    CAddresses* List(MailList which) const { return lists[int(which)]; }
    // Empty when there is no body or no plain stream, so a test can compare the text without
    // checking those first.
    std::wstring Plain() const { return body && body->PlainStream() ? body->PlainStream()->Text() : L""; }
    std::string Html() const { return body && body->HtmlStream() ? body->HtmlStream()->Text() : ""; }

    MailBodyParts parts;
    uint8_t flags = 0;
    // 99 is the start value, so the tests can see that the loader wrote 7, 0 or -1 into these
    // fields.
    int32_t value242 = 99;
    int32_t value310 = 99;
    CFormattedText* body = nullptr;
    // One slot for each MailList value, indexed by int(which).
    CAddresses* lists[4] = {};
    CAddress* sender = nullptr;
};

class MailBodyLoaderTest : public ::testing::Test {
protected:
    MailBodyLoaderTest() : m_folder("mailbody")
    {
        // m_base has no extension; the helpers below add .0tx, .001 and the attachment extensions
        // to it.
        m_base = m_folder.Path() + "\\ENTRY";
        memset(&m_record, 0, sizeof m_record);
        // The record's From string becomes the sender's e-mail address when the sender is loaded.
        SetSendRecString(&m_record, "sender@x.de", kSRFrom);
    }

    void Text(uint32_t id, const std::string& value)
    {
        // Stores a text property in ENTRY.0tx, creating the file if needed, and asserts that the
        // call reports stored bytes.
        ASSERT_GT(KNSetProperty((m_base + ".0tx").c_str(), id, PropText, value.data(), int(value.size()), 0), 0);
    }
    void Number(uint32_t id, uint32_t value)
    {
        // Stores a 4-byte number; KNSetProperty has to report all 4 bytes stored.
        ASSERT_EQ(KNSetProperty((m_base + ".0tx").c_str(), id, PropNumber, &value, 4, 0), 4);
    }
    void InlineRecord(const char* base, const char* contentId, const char* longName)
    {
        InlineImageRecord r = {};
        strcpy(r.contentId, contentId);
        strcpy(r.longName, longName);
        PropertyHandle* h = KNOpenProperty((std::string(base) + ".0tx").c_str(), kPropOpenReadWrite);
        ASSERT_NE(h, nullptr);
        // kWriteAppendPart adds the record as a new part, so the records written before it stay in
        // the property.
        KNWriteProperty(h, kInlineImagesProperty, PropBytes, &r, sizeof r, nullptr, kWriteAppendPart);
        KNCloseProperty(h, 0);
    }
    // Appends an attachment record to base's directory and writes its data file.
    void Attachment(const std::string& base, const char* longName, uint16_t flags, const std::string& data)
    {
        // The directory .$00 is read whole, the new record is appended to it, and the file is
        // written back.
        std::string directory = ReadAll(base + ".$00");
        AttachmentDirectoryRecord r = {};
        r.flags = flags;
        strcpy(r.longName, longName);
        r.size = uint32_t(data.size());
        directory.append(reinterpret_cast<const char*>(&r), sizeof r);
        WriteAll(base + ".$00", directory);
        char extension[8];
        // The data file's extension is the record's 1-based position as two hex digits: the first
        // record's data goes to .$01, and the third record's data goes to .$03.
        snprintf(extension, sizeof extension, ".$%02X", int(directory.size() / sizeof r));
        WriteAll(base + extension, data);
    }
    // Passes the item's callbacks and fields, the base path and the fixture's record to the
    // loader.
    int Load(LoaderItem& item) { return LoadMailBody(item.parts, m_base.c_str(), &m_record); }

    testsupport::TempFolder m_folder;
    std::string m_base;
    SendRec m_record;
};

TEST_F(MailBodyLoaderTest, OemEntryWithItsProperties)
{
    // OEM bytes for ü, ß and the euro sign; the literal is split before "e" because a hex escape
    // would otherwise take the "e" as one more hex digit.
    WriteAll(m_base + ".001", "Gr\x81\xE1" "e \x7F\r\n");
    Text(kPropTo, "\"Hans Muster\" <hans@x.de>\r\n<eva@y.de>");
    Text(kPropCc, "c@x.de");
    Text(kPropBcc, "\"B\" <b@x.de>");
    Text(kPropReplyTo, "r@x.de\r\n");
    Text(kPropSenderName, "Absender \x81");
    Text(kPropBodyCharset, "iso-8859-1");
    Number(kPropValue242, 7);
    LoaderItem item;
    // Returns 1 when the property file exists, and sets kMailBodyLoaded in the item's flags.
    EXPECT_EQ(Load(item), 1);
    EXPECT_TRUE(item.flags & kMailBodyLoaded);
    EXPECT_EQ(item.Plain(), L"Gr\x00FC\x00DF" L"e \x20AC\r\n");
    ASSERT_NE(item.List(MailList::To), nullptr);
    auto to = Entries(item.List(MailList::To));
    ASSERT_EQ(to.size(), 2u);
    EXPECT_EQ(to[0], std::make_pair(std::wstring(L"hans@x.de"), std::wstring(L"Hans Muster")));
    EXPECT_EQ(to[1], std::make_pair(std::wstring(L"eva@y.de"), std::wstring()));
    EXPECT_EQ(Entries(item.List(MailList::Cc)).size(), 1u);
    EXPECT_EQ(Entries(item.List(MailList::Bcc))[0].second, L"B");
    EXPECT_EQ(Entries(item.List(MailList::ReplyTo))[0].first, L"r@x.de");
    ASSERT_NE(item.sender, nullptr);
    EXPECT_EQ(Wide(item.sender->DisplayNameText()), L"Absender \x00FC");
    // The display name comes from the sender-name property and the address from the record's From
    // string.
    EXPECT_EQ(Wide(item.sender->EMailText()), L"sender@x.de");
    EXPECT_EQ(item.body->CharsetText(), "iso-8859-1");
    EXPECT_EQ(item.value242, 7);
    EXPECT_EQ(item.value310, 0) << "missing property 310 gives 0";
    // Without an HTML body the stored type stays plain text.
    EXPECT_EQ(item.body->StoredType(), KnTextPlain);

    // Once loaded, a second call changes nothing.
    EXPECT_EQ(Load(item), 1);
    EXPECT_EQ(Entries(item.List(MailList::To)).size(), 2u);
}

TEST_F(MailBodyLoaderTest, Utf8BodyAndMissingValues)
{
    // With this flag the body file is read as UTF-8 instead of OEM.
    m_record.FlagsEx = kFlagsExUtf8Body;
    WriteAll(m_base + ".001", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    Text(kPropCc, "c@x.de");
    LoaderItem item;
    EXPECT_EQ(Load(item), 1);
    EXPECT_EQ(item.Plain(), L"Gr\x00FC\x00DF" L"e \x20AC");
    // A missing property 242 gives -1, while the missing property 310 gave 0 in the test before.
    EXPECT_EQ(item.value242, -1);
    EXPECT_EQ(item.List(MailList::To), nullptr) << "no property 25 and no trailer";
    EXPECT_EQ(item.List(MailList::ReplyTo), nullptr);
    EXPECT_EQ(item.sender, nullptr) << "no property 28";
    // A missing charset property leaves the charset text empty.
    EXPECT_EQ(item.body->CharsetText(), "");
}

TEST_F(MailBodyLoaderTest, WithoutPropertyFileTheTrailerGivesTheRecipients)
{
    WriteAll(m_base + ".001", "Hallo\r\n\r\nTo: a@x.de\r\n    b@x.de\r\nCc: c@x.de\r\n");
    LoaderItem item;
    // Without a .0tx file the load returns 0, but it still sets the loaded flag and fills To and
    // Cc from the text's trailer.
    EXPECT_EQ(Load(item), 0);
    EXPECT_TRUE(item.flags & kMailBodyLoaded) << "no second try";
    EXPECT_EQ(Entries(item.List(MailList::To)).size(), 2u);
    EXPECT_EQ(Entries(item.List(MailList::Cc))[0].first, L"c@x.de");
    // The second call returns 1 and does not add the trailer's addresses a second time.
    EXPECT_EQ(Load(item), 1);
    EXPECT_EQ(Entries(item.List(MailList::To)).size(), 2u);

    // A property file without property 25 also falls back to the trailer.
    LoaderItem other;
    Text(kPropCc, "x@y.de");
    // A null record is accepted; this item has no sender string to take.
    EXPECT_EQ(LoadMailBody(other.parts, m_base.c_str(), nullptr), 1);
    EXPECT_EQ(Entries(other.List(MailList::To)).size(), 2u);
    EXPECT_EQ(Entries(other.List(MailList::Cc)).size(), 2u) << "property 26, then the trailer's Cc";
}

TEST_F(MailBodyLoaderTest, HtmlBodyMapsItsInlineImages)
{
    m_record.FlagsEx = kFlagsExUtf8Body;
    WriteAll(m_base + ".001", "plain");
    Text(kPropHtmlBody, "<html><body><img src=\"cid:img1\"></body></html>");
    // The long name holds the OEM byte 0x81; the callback gets it as 0xFC, as the expectation
    // below shows.
    InlineRecord(m_base.c_str(), "img1", "bild\x81.png");
    InlineRecord(m_base.c_str(), "img2", "fehlt.png");
    LoaderItem item;
    std::vector<std::string> asked;
    // The loader calls this once for each inline record, with the buffer holding the content id
    // and with the record's long name.
    item.parts.mapInlineImage = [&](std::string& buffer, const char* longName) {
        asked.push_back(buffer + "|" + longName);
        // Returning false drops the record, so img2 gets no image entry.
        if (strcmp(longName, "fehlt.png") == 0) return false;
        buffer += kImageMapSeparator;
        buffer += "C:\\data.$01";
        return true;
    };
    EXPECT_EQ(Load(item), 1);
    EXPECT_EQ(item.body->StoredType(), KnTextHTML);
    EXPECT_NE(item.Html().find("cid:img1"), std::string::npos);
    EXPECT_EQ(asked, std::vector<std::string>({"img1|bild\xFC.png", "img2|fehlt.png"})) << "names in ANSI";
    ASSERT_EQ(item.body->ImageCount(), 1);
    // An entry is the content id, the separator byte, then the path that the callback appended.
    EXPECT_EQ(std::string(item.body->Image(0)), "img1\x01" "C:\\data.$01");
}

TEST_F(MailBodyLoaderTest, SerialJobTakesImagesFromItsTemplate)
{
    const std::string templateBase = m_folder.Path() + "\\TEMPLATE";
    Attachment(templateBase, "logo.gif", kAttachmentInlineImage, "GIF");
    Attachment(templateBase, "Bild.PNG", kAttachmentInlineImage, "PNG");
    // String field 46 of the record is set; together with the template base property, the images
    // are looked up among the template's attachments and not through the callback.
    SetSendRecString(&m_record, "x", 46);
    Text(kPropTemplateBase, templateBase);
    Text(kPropHtmlBody, "<html><body>Serie</body></html>");
    InlineRecord(m_base.c_str(), "c1", "bild.png");
    InlineRecord(m_base.c_str(), "c2", "nirgends.gif");
    LoaderItem item;
    item.parts.mapInlineImage = [](std::string&, const char*) {
        ADD_FAILURE() << "the item's attachments are not asked";
        return false;
    };
    EXPECT_EQ(Load(item), 1);
    ASSERT_EQ(item.body->ImageCount(), 1);
    // "bild.png" matches the template's "Bild.PNG" at .$02 although the case differs;
    // "nirgends.gif" matches nothing and is dropped.
    EXPECT_EQ(std::string(item.body->Image(0)), "c1\x01" + templateBase + ".$02");
}

TEST_F(MailBodyLoaderTest, HtmlAttachmentStandsInForAMissingHtmlBody)
{
    WriteAll(m_base + ".001", "");
    // Composition 4 with no HTML body lets an attachment marked as body part give the HTML.
    Number(kPropBodyComposition, 4);
    // Lacks kAttachmentBodyPart, so its text must not reach the body.
    Attachment(m_base, "anhang.txt", 0, "not part of the body");
    Attachment(m_base, "Seite.HTM", kAttachmentBodyPart, "<html><body><p>Aus dem Anhang</p></body></html>");
    LoaderItem item;
    EXPECT_EQ(Load(item), 1);
    EXPECT_EQ(item.body->StoredType(), KnTextHTML);
    EXPECT_NE(item.Html().find("<p>Aus dem Anhang</p>"), std::string::npos) << item.Html();
    EXPECT_EQ(item.Html().find("not part"), std::string::npos);
}

TEST_F(MailBodyLoaderTest, PlainTextBlockAtTheStartOrTheEnd)
{
    const struct {
        const char* name;
        bool place;
        uint32_t where;
        bool atEnd;
    } cases[] = {{"property 3502 missing: at the start", false, 0, false},
                 {"property 3502 = 2: at the end", true, 2, true},
                 {"property 3502 = 1: at the start", true, 1, false}};
    for (const auto& c : cases) {
        // Each case gets a fresh folder, so the properties of the earlier cases do not carry over.
        testsupport::TempFolder folder("mailbody");
        m_base = folder.Path() + "\\ENTRY";
        m_record.FlagsEx = kFlagsExUtf8Body;
        // The "<" and ">" of the plain text have to appear escaped in the HTML.
        WriteAll(m_base + ".001", "Zitat <1>");
        Number(kPropBodyComposition, 2);
        Number(kPropTextBlockFlag, 1);
        if (c.place) Number(kPropTextBlockPlace, c.where);
        Text(kPropHtmlBody, "<html><body><p>Antwort</p></body></html>");
        LoaderItem item;
        ASSERT_EQ(Load(item), 1) << c.name;
        const std::string html = item.Html();
        const size_t block = html.find("Zitat &lt;1&gt;");
        const size_t answer = html.find("<p>Antwort</p>");
        ASSERT_NE(block, std::string::npos) << c.name << ": " << html;
        ASSERT_NE(answer, std::string::npos) << c.name;
        // The block comes after the answer only when property 3502 is 2; when it is missing or 1,
        // the block comes first.
        EXPECT_EQ(block > answer, c.atEnd) << c.name << ": " << html;
        EXPECT_EQ(item.body->StoredType(), KnTextHTML) << c.name;
    }
}

TEST_F(MailBodyLoaderTest, TextAttachmentAndPicturesJoinTheBody)
{
    WriteAll(m_base + ".001", "Der eigene Text");
    // With the helper's numbering the data files are .$01 to .$06, in the order the attachments
    // are added.
    Attachment(m_base, "zitat.TXT", kAttachmentBodyPart, "Beantwortet");
    Attachment(m_base, "a.gif", kAttachmentBodyPart, "GIF");
    Attachment(m_base, "inline.jpg", kAttachmentBodyPart | kAttachmentInlineImage, "JPG");
    Attachment(m_base, "b.JPG", kAttachmentBodyPart, "JPG");
    Attachment(m_base, "c.png", kAttachmentBodyPart, "PNG");
    Attachment(m_base, "d.gif", 0, "GIF");
    {
        // Bit 1 alone merges nothing.
        Number(kPropBodyComposition, 1);
        LoaderItem plain;
        EXPECT_EQ(Load(plain), 1);
        EXPECT_EQ(plain.body->StoredType(), KnTextPlain);
        EXPECT_EQ(plain.Html(), "");
    }
    Number(kPropBodyComposition, 3);
    LoaderItem item;
    EXPECT_EQ(Load(item), 1);
    const std::string html = item.Html();
    EXPECT_EQ(item.body->StoredType(), KnTextHTML);
    EXPECT_NE(html.find("Beantwortet"), std::string::npos) << html;
    EXPECT_EQ(html.find("Der eigene Text"), std::string::npos) << "the attachment's text replaces the plain text";
    // a.gif at .$02 and b.JPG at .$04 are added as pictures, each after an <hr>.
    EXPECT_NE(html.find("<hr><img src=\"" + m_base + ".$02\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<hr><img src=\"" + m_base + ".$04\">"), std::string::npos) << html;
    EXPECT_EQ(html.find(".$03"), std::string::npos) << "inline images are referenced by the body itself";
    // c.png at .$05 is marked as a body part but gets no picture, and d.gif at .$06 is not a body
    // part.
    EXPECT_EQ(html.find(".$05"), std::string::npos);
    EXPECT_EQ(html.find(".$06"), std::string::npos);
    EXPECT_LT(html.find("Beantwortet"), html.find(".$02")) << "the pictures come last";
    // The HTML begins from an empty document that declares UTF-8.
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos) << "the empty document was the start";
}

TEST_F(MailBodyLoaderTest, InlineImageFoundInTheItemsAttachments)
{
    Attachment(m_base, "brief.doc", 0, "DOC");
    Attachment(m_base, "Bild.png", kAttachmentInlineImage, "PNG");
    Attachment(m_base, "foto.jpg", kAttachmentInlineImage, "JPG");
    CAttachments* attachments = new CAttachments(nullptr, nullptr);
    attachments->AddRef();
    attachments->LoadDirectory(m_base.c_str());
    ASSERT_EQ(attachments->ItemCount(), 3);
    // The third attachment already has a description, which a mapping must not overwrite.
    attachments->At(2)->SetDescriptionText(L"cid:schon");

    std::string buffer = "img1";
    // "bild.PNG" finds "Bild.png" although the case differs; the buffer gets the separator and the
    // data file .$02, and the attachment gets "cid:" with the content id that was in the buffer.
    ASSERT_TRUE(MapInlineImageEntry(attachments, nullptr, m_base.c_str(), buffer, "bild.PNG"));
    EXPECT_EQ(buffer, "img1\x01" + m_base + ".$02");
    EXPECT_EQ(std::wstring(attachments->At(1)->DescriptionText()), L"cid:img1") << "the image gets its content id";
    buffer = "img2";
    ASSERT_TRUE(MapInlineImageEntry(attachments, nullptr, m_base.c_str(), buffer, "foto.jpg"));
    EXPECT_EQ(std::wstring(attachments->At(2)->DescriptionText()), L"cid:schon") << "a description is kept";
    buffer = "img3";
    // A name with no matching attachment returns false and leaves the buffer unchanged.
    EXPECT_FALSE(MapInlineImageEntry(attachments, nullptr, m_base.c_str(), buffer, "fehlt.gif"));
    EXPECT_EQ(buffer, "img3");
    attachments->Release();
}

TEST(MailBodyExports, SingleAddressByNameAndOrdinal)
{
    HMODULE library = LoadLibraryA("knapi32.dll");
    ASSERT_NE(library, nullptr);
    FARPROC byName = GetProcAddress(library, "KNSMTPGetSingleAddress");
    EXPECT_NE(byName, nullptr);
    // The export by ordinal 142 must be the same function as the export by name.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(142))), reinterpret_cast<void*>(byName));
    FreeLibrary(library);
}

class MailItemLoadTest : public kntest::AccountTest {};

TEST_F(MailItemLoadTest, ItemFromEntryFilesShowsWhatTheFilesHold)
{
    ASSERT_EQ(LogOn(), S_OK);
    const std::string base = m_folder.Path() + "\\IMPORT";
    WriteAll(base + ".001", "Hallo\r\n");
    const std::string to = "\"Hans Muster\" <hans@x.de>\r\n<eva@y.de>";
    ASSERT_GT(KNSetProperty((base + ".0tx").c_str(), kPropTo, PropText, to.data(), int(to.size()), 0), 0);
    ASSERT_GT(KNSetProperty((base + ".0tx").c_str(), kPropSenderName, PropText, "Absender", 8, 0), 0);
    SendRec record = {};
    SetSendRecString(&record, "von@x.de", kSRFrom);
    // The file name field points the item at the IMPORT entry files that were written above.
    SetSendRecString(&record, base.c_str(), kSRFileName);
    CMailItemEx* item = new CMailItemEx(record, Object());
    Addresses* recipients = nullptr;
    ASSERT_EQ(item->get_Recipients(&recipients), S_OK);
    LONG count = 0;
    recipients->get_Count(&count);
    // The two recipients come from the To property, read when the item is first asked for them.
    EXPECT_EQ(count, 2);
    recipients->Release();
    Address* from = nullptr;
    ASSERT_EQ(item->get_From(&from), S_OK);
    BSTR name = nullptr;
    from->get_DisplayName(&name);
    EXPECT_EQ(Wide(name), L"Absender");
    SysFreeString(name);
    from->Release();
    FormattedText* body = nullptr;
    ASSERT_EQ(item->get_BodyText(&body), S_OK);
    BSTR text = nullptr;
    body->get_PlainText(&text);
    EXPECT_EQ(Wide(text), L"Hallo\r\n");
    SysFreeString(text);
    body->Release();
    item->Release();
}

TEST(RecipientTrailerIntoLists, UmlautsAndTheEuroSurvive)
{
    LoaderItem item;
    // The trailer is already wide text, so ü and the euro sign pass into the list without any
    // code-page conversion.
    ParseRecipientTrailer(item.parts, L"Text\r\nTo: m\x00FC\x20AC@x.de\r\nCc: c@x.de");
    ASSERT_NE(item.List(MailList::To), nullptr);
    EXPECT_EQ(Entries(item.List(MailList::To)),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"m\x00FC\x20AC@x.de", L""}}));
    EXPECT_EQ(Entries(item.List(MailList::Cc)).size(), 1u);
    // A list that the trailer does not name is never created.
    EXPECT_EQ(item.List(MailList::Bcc), nullptr);
}

TEST(EntryFilesRead, WholeFileAndBodyPartAttachment)
{
    testsupport::TempFolder folder("mailbody");
    const std::string base = folder.Path() + "\\E";
    std::string out = "kept";
    // A file that does not exist leaves the output as it was.
    ReadWholeFile((base + ".none").c_str(), out);
    EXPECT_EQ(out, "kept");
    const std::string big(4500, 'x');
    // 4500 bytes followed by an embedded zero byte: the whole file comes back, including the zero
    // and the bytes after it.
    WriteAll(base + ".bin", big + std::string("\0end", 4));
    ReadWholeFile((base + ".bin").c_str(), out);
    EXPECT_EQ(out, big + std::string("\0end", 4));

    // Without a directory file the output is emptied.
    ReadBodyPartAttachment(base.c_str(), out, true);
    EXPECT_EQ(out, "") << "no directory";
    AttachmentDirectoryRecord r = {};
    std::string directory;
    const struct {
        const char* name;
        uint16_t flags;
    } records[] = {{"a.txt", 0}, {"b.html", kAttachmentBodyPart}, {"c.Txt", kAttachmentBodyPart}};
    for (const auto& rec : records) {
        r = {};
        strcpy(r.longName, rec.name);
        r.flags = rec.flags;
        directory.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    WriteAll(base + ".$00", directory);
    WriteAll(base + ".$01", "A");
    WriteAll(base + ".$02", "B");
    WriteAll(base + ".$03", "C");
    ReadBodyPartAttachment(base.c_str(), out, true);
    // With true the content of the .html part is read, and with false the content of the .Txt
    // part.
    EXPECT_EQ(out, "B");
    ReadBodyPartAttachment(base.c_str(), out, false);
    EXPECT_EQ(out, "C");
}

} // namespace
