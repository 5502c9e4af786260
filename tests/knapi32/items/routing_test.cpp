// Routing rules and their conditions: the record's rules on their own, then the objects against the
// rule files of an archive of a fresh share, with damaged files among them.
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "core/account.h"
#include "core/archive.h"
#include "items/filterentries.h"
#include "items/routing.h"
#include "items/routingrecord.h"
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace testvariants;
using kntest::Arg;
using kntest::Ref;
using knapi::RoutingRuleRecord;

namespace {

// Tests the routing rule records and the COM routing objects built on them. The first group checks
// the record helpers directly: validating one rule record, reading a whole rules file up to the
// first damaged rule, building and reading destination records, and the colour word. The fixture
// group logs on, creates three user archives, and drives the rule collection, rule and condition
// objects. It then inspects the archive.urt and NNN.urt files they write in the archive folder.
// Each check reads through a new collection, so it sees what the file holds rather than cached
// state, and raw bytes are written directly to plant damaged files.
const LONG kSubject = static_cast<LONG>(0x8000803B);
// These constants and the literal 1 in the date case are the Object codes that the condition tests
// pass to put_Object and expect back from get_Object.
const LONG kExternalMessage = static_cast<LONG>(0x8000B052);
const LONG kDocumentType = static_cast<LONG>(0x80003051);
const LONG kRating = static_cast<LONG>(0x8000305A);

// Builds a sound rule with the given name and flags, so each test damages or changes only what it
// needs.
RoutingRuleRecord Rule(const char* name, uint16_t flags = 0)
{
    RoutingRuleRecord record;
    // Zeroing first leaves every unset byte, padding included, at zero, so whole-file comparisons
    // such as the memcmp in the damaged-file test are stable.
    memset(&record, 0, sizeof record);
    knapi::SetRuleName(record, name);
    record.Flags = flags;
    return record;
}

// Lays the records end to end exactly as they sit in a rules file. With an empty list the copy is
// skipped, because data() of an empty vector may be null.
std::vector<uint8_t> Bytes(const std::vector<RoutingRuleRecord>& rules)
{
    std::vector<uint8_t> bytes(rules.size() * sizeof(RoutingRuleRecord));
    if (!rules.empty()) memcpy(bytes.data(), rules.data(), bytes.size());
    return bytes;
}

// Returns the whole file, or an empty vector when it cannot be opened.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Truncation lets a shorter byte list fully replace a longer file, which the destination-file
    // tests rely on when they cut a record.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A failed getter yields a marker text, so the failure shows up as a mismatch in the comparison
// instead of as an unset BSTR.
std::wstring Name(RoutingEntry* entry)
{
    BSTR text = nullptr;
    if (FAILED(entry->get_Name(&text))) return L"(failed)";
    return Text(text);
}

VARIANT_BOOL Flag(RoutingEntry* entry, HRESULT (STDMETHODCALLTYPE RoutingEntry::*getter)(VARIANT_BOOL*))
{
    // The starting value 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that returns
    // S_OK without writing is caught by the caller's expectation.
    VARIANT_BOOL value = 7;
    EXPECT_EQ((entry->*getter)(&value), S_OK);
    return value;
}

// A script's array of archives.
VARIANT ArchiveArray(const std::vector<Archive*>& archives)
{
    VARIANT v;
    V_VT(&v) = VT_ARRAY | VT_VARIANT;
    // A zero-based one-dimensional vector of VARIANTs, the shape put_Destinations is given in
    // every test here.
    V_ARRAY(&v) = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(archives.size()));
    for (LONG i = 0; i < static_cast<LONG>(archives.size()); ++i) {
        VARIANT element;
        V_VT(&element) = VT_DISPATCH;
        V_DISPATCH(&element) = archives[static_cast<size_t>(i)];
        // SafeArrayPutElement copies the VARIANT into the array, so the local element needs no
        // clearing.
        SafeArrayPutElement(V_ARRAY(&v), &i, &element);
    }
    return v;
}

// The archive IDs of a Destinations result.
std::vector<std::wstring> DestinationIDs(RoutingEntry* entry)
{
    std::vector<std::wstring> ids;
    VARIANT array;
    VariantInit(&array);
    // Any result other than S_OK gives a one-entry marker list, which differs from every expected
    // list, the empty one included.
    if (entry->get_Destinations(&array) != S_OK) return {L"(failed)"};
    Arg owned(array);
    EXPECT_EQ(V_VT(&array), VT_ARRAY | VT_VARIANT);
    // The defaults give an empty loop if the bound queries fail, and an empty array normally
    // reports an upper bound of -1.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(V_ARRAY(&array), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(&array), 1, &upper);
    EXPECT_EQ(lower, 0);
    for (LONG i = lower; i <= upper; ++i) {
        VARIANT element;
        VariantInit(&element);
        SafeArrayGetElement(V_ARRAY(&array), &i, &element);
        Arg held(element);
        // A non-object element is recorded as a placeholder rather than skipped, so a wrong
        // element still changes the count being compared.
        if (V_VT(&element) != VT_DISPATCH) {
            ids.push_back(L"(no archive)");
            continue;
        }
        Ref<Archive> archive;
        // The destination is queried for Archive to reach get_ID, and the archive's ID is taken to
        // be a BSTR.
        V_DISPATCH(&element)->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Put()));
        VARIANT id;
        VariantInit(&id);
        archive->get_ID(&id);
        // The ID text is copied into the vector before VariantClear frees the BSTR.
        ids.push_back(V_BSTR(&id));
        VariantClear(&id);
    }
    return ids;
}

// Widens byte by byte, which is right only for ASCII paths such as the fixture's archive folders.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

} // namespace

// ---------------------------------------------------------------------------------------------------
// The record on its own

TEST(RoutingRecord, ChecksWhatItWouldUse)
{
    // Each case applies one damage to a sound record and names the RuleDamage that CheckRuleRecord
    // must report.
    struct Case {
        const char* label;
        void (*damage)(RoutingRuleRecord&);
        knapi::RuleDamage expected;
    };
    const Case cases[] = {
        {"sound", [](RoutingRuleRecord&) {}, knapi::RuleDamage::None},
        {"seven conditions", [](RoutingRuleRecord& r) { r.ConditionCount = 7; }, knapi::RuleDamage::None},
        {"eight conditions", [](RoutingRuleRecord& r) { r.ConditionCount = 8; }, knapi::RuleDamage::ConditionCount},
        {"count byte 255", [](RoutingRuleRecord& r) { r.ConditionCount = 255; }, knapi::RuleDamage::ConditionCount},
        {"name without end", [](RoutingRuleRecord& r) { memset(r.Name, 'A', sizeof r.Name); }, knapi::RuleDamage::Name},
        {"list without end", [](RoutingRuleRecord& r) { memset(r.Strings, 'x', sizeof r.Strings); },
         knapi::RuleDamage::Strings},
        {"list ending at its hard end",
         [](RoutingRuleRecord& r) {
             // Fills the string list from its second byte up to three bytes before its end and
             // zeroes the last two. The list then ends exactly at its hard end, and unlike the
             // all-'x' case this counts as sound.
             memset(r.Strings + 1, 'x', sizeof r.Strings - 3);
             r.Strings[sizeof r.Strings - 2] = 0;
             r.Strings[sizeof r.Strings - 1] = 0;
         },
         knapi::RuleDamage::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh record for every case keeps one case's damage out of the next.
        RoutingRuleRecord record = Rule("Regel");
        c.damage(record);
        EXPECT_EQ(knapi::CheckRuleRecord(record), c.expected);
    }
}

TEST(RoutingRecord, ReadingStopsAtTheFirstDamagedRuleAndKeepsTheOnesBefore)
{
    // The bad record sits at slot 3, so only the records before it may be returned.
    RoutingRuleRecord bad = Rule("kaputt");
    bad.ConditionCount = 9;
    // A deleted slot holds an impossible condition count, yet reading passes over it without
    // reporting damage.
    RoutingRuleRecord deletedBad = Rule("weg", knapi::kRuleDeleted);
    deletedBad.ConditionCount = 200;
    std::vector<uint8_t> bytes = Bytes({Rule("eins"), deletedBad, Rule("zwei"), bad, Rule("drei")});
    knapi::RoutingFileContents contents = knapi::ReadRoutingFile(bytes.data(), bytes.size());
    // Two rules come back, from slots 0 and 2. The deleted slot 1 is neither listed nor checked,
    // and drei after the damage is dropped.
    ASSERT_EQ(contents.rules.size(), 2u);
    EXPECT_EQ(knapi::RuleName(contents.rules[0].record), "eins");
    // index keeps the rule's slot in the file, here 2 and not its position 1 in the list.
    EXPECT_EQ(contents.rules[1].index, 2);
    EXPECT_EQ(contents.damagedIndex, 3);
    EXPECT_EQ(contents.damage, knapi::RuleDamage::ConditionCount);

    // A cut last record is no rule and no damage: a writer may be in the middle of appending it.
    bytes = Bytes({Rule("eins"), Rule("zwei")});
    // Cutting one byte leaves the second record incomplete. It is ignored, and FreeRoutingSlot
    // gives slot 1, where that cut record begins, as the next place to write.
    bytes.resize(bytes.size() - 1);
    contents = knapi::ReadRoutingFile(bytes.data(), bytes.size());
    EXPECT_EQ(contents.rules.size(), 1u);
    EXPECT_EQ(contents.damagedIndex, -1);
    EXPECT_EQ(knapi::FreeRoutingSlot(bytes.data(), bytes.size()), 1);
}

TEST(RoutingRecord, DestinationFileRecords)
{
    knapi::RoutingDestinationRecord one, two;
    ASSERT_TRUE(knapi::MakeDestinationRecord("C:\\share\\a", one));
    ASSERT_TRUE(knapi::MakeDestinationRecord("C:\\share\\b", two));
    // A new destination record has its Reserved field at zero.
    EXPECT_EQ(one.Reserved, 0u);
    // 350 characters is the longest accepted path and 351 is refused. The refused call is followed
    // by a successful one, so one holds the 350-character path checked below.
    EXPECT_FALSE(knapi::MakeDestinationRecord(std::string(351, 'p'), one));
    ASSERT_TRUE(knapi::MakeDestinationRecord(std::string(350, 'p'), one));

    std::vector<uint8_t> bytes(2 * sizeof one);
    memcpy(bytes.data(), &one, sizeof one);
    memcpy(bytes.data() + sizeof one, &two, sizeof two);
    std::vector<std::string> paths;
    // The paths come back in record order.
    ASSERT_TRUE(knapi::ReadDestinationFile(bytes.data(), bytes.size() + 0, paths));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], std::string(350, 'p'));
    EXPECT_EQ(paths[1], "C:\\share\\b");

    // A path that runs to the end of its record is damage, even in the last record.
    memset(bytes.data() + sizeof one + 4, 'q', sizeof one - 4);
    EXPECT_FALSE(knapi::ReadDestinationFile(bytes.data(), bytes.size(), paths));
    // Only the first path remains, not three, so ReadDestinationFile clears the vector before
    // reading and keeps the paths read before the damage.
    EXPECT_EQ(paths.size(), 1u);
}

TEST(RoutingRecord, ColourWord)
{
    RoutingRuleRecord record = Rule("Farbe");
    EXPECT_EQ(knapi::RuleColour(record), 0u);
    // 0xF0123456 has 0 in bits 24-27, so RuleColour reports no colour despite the low 24 bits.
    record.Colour = 0xF0123456;
    EXPECT_EQ(knapi::RuleColour(record), 0u) << "bits 24-27 are 0: no colour";
    // SetRuleColour keeps the stored top nibble F, sets bits 24-27 to 1 and takes the low 24 bits
    // from the argument, dropping its 0x7F top byte. The result is 0xF1123456, read back as
    // 0x123456.
    knapi::SetRuleColour(record, 0x7F123456);
    EXPECT_EQ(knapi::RuleColour(record), 0x123456u);
    EXPECT_EQ(record.Colour, 0xF1123456u) << "the top nibble stays";
}

// ---------------------------------------------------------------------------------------------------
// The objects

class RoutingTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        // The archive under test is required; ziel1 and ziel2 serve only as destinations, and
        // their paths land in otherPath and thirdPath.
        AccountTest::SetUp();
        ASSERT_EQ(LogOn(), S_OK);
        archive.p = MakeUserArchive("regeln", folder);
        ASSERT_TRUE(archive);
        other.p = MakeUserArchive("ziel1", otherPath);
        third.p = MakeUserArchive("ziel2", thirdPath);
    }
    void TearDown() override
    {
        // The archive objects are released before the base class tears the account down.
        archive.Reset();
        other.Reset();
        third.Reset();
        AccountTest::TearDown();
    }

    // The archive's rules as a new collection reads them.
    void Read(Ref<RoutingEntries>& rules) { ASSERT_EQ(archive->get_RoutingEntries(rules.Put()), S_OK); }

    // A new rule with the name, committed.
    void AddRule(RoutingEntries* rules, const wchar_t* name)
    {
        Ref<RoutingEntry> entry;
        // The BSTR is freed right after Add, so Add must keep its own copy of the name.
        BSTR text = SysAllocString(name);
        ASSERT_EQ(rules->Add(text, entry.Put()), S_OK);
        SysFreeString(text);
        ASSERT_EQ(entry->Commit(), S_OK);
    }

    // All rules of the archive live in this one file, one fixed-size record per slot.
    std::string RulesFile() const { return folder + "\\archive.urt"; }

    // The concrete archive type is held, so it can be cast to Archive* for destination arrays.
    Ref<knapi::CArchive> archive, other, third;
    std::string folder, otherPath, thirdPath;
};

TEST_F(RoutingTest, AnArchiveWithoutRulesHasAnEmptyCollection)
{
    Ref<RoutingEntries> rules;
    Read(rules);
    LONG count = -1;
    EXPECT_EQ(rules->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Ref<RoutingEntry> entry;
    // Item on an empty collection fails with E_FAIL rather than returning a null entry.
    EXPECT_EQ(rules->Item(Long(0), entry.Put()), E_FAIL);
    EXPECT_EQ(rules->get_Count(nullptr), E_POINTER);
    EXPECT_FALSE(Exists(RulesFile())) << "reading makes no file";
}

TEST_F(RoutingTest, RulesAreWrittenIntoTheirSlotsAndADeletedSlotIsReused)
{
    {
        Ref<RoutingEntries> rules;
        Read(rules);
        for (const wchar_t* name : {L"null", L"eins", L"zwei", L"drei"}) AddRule(rules.get(), name);
    }
    EXPECT_EQ(ReadFile(RulesFile()).size(), 4u * knapi::kRoutingRuleSize);
    {
        Ref<RoutingEntries> rules;
        Read(rules);
        LONG count = 0;
        rules->get_Count(&count);
        ASSERT_EQ(count, 4);
        Ref<RoutingEntry> entry;
        // A Short index is accepted as well as a Long.
        ASSERT_EQ(rules->Item(Short(2), entry.Put()), S_OK);
        EXPECT_EQ(Name(entry.get()), L"zwei");
        EXPECT_EQ(entry->Delete(), S_OK);
        // Delete only marks the rule; Commit writes the deleted flag into slot 2.
        EXPECT_EQ(entry->Commit(), S_OK);
    }
    {
        Ref<RoutingEntries> rules;
        Read(rules);
        LONG count = 0;
        rules->get_Count(&count);
        // A deleted slot is not listed, so the count drops from 4 to 3.
        EXPECT_EQ(count, 3);
        AddRule(rules.get(), L"neu");
    }
    std::vector<uint8_t> bytes = ReadFile(RulesFile());
    // The file stays at four records because the new rule was written into deleted slot 2.
    ASSERT_EQ(bytes.size(), 4u * knapi::kRoutingRuleSize) << "the new rule took the deleted slot";
    RoutingRuleRecord slot2;
    memcpy(&slot2, bytes.data() + 2 * knapi::kRoutingRuleSize, sizeof slot2);
    EXPECT_EQ(knapi::RuleName(slot2), "neu");
    // Flags of 0 show that reusing the slot also cleared the deleted flag.
    EXPECT_EQ(slot2.Flags, 0);

    Ref<RoutingEntries> rules;
    Read(rules);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < 4; ++i) {
        Ref<RoutingEntry> entry;
        ASSERT_EQ(rules->Item(Long(i), entry.Put()), S_OK);
        names.push_back(Name(entry.get()));
    }
    // The collection lists rules in slot order, so neu appears where zwei was.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"null", L"eins", L"neu", L"drei"}));
}

TEST_F(RoutingTest, ActionFlagsExcludeEachOther)
{
    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> entry;
    // A null name is accepted for a new rule.
    ASSERT_EQ(rules->Add(nullptr, entry.Put()), S_OK);
    RoutingEntry* e = entry.get();
    using R = RoutingEntry;

    // AutoReply, Forward and NewMessage exclude each other: setting one clears the others.
    e->put_AutoReply(VARIANT_TRUE);
    e->put_Forward(VARIANT_TRUE);
    EXPECT_EQ(Flag(e, &R::get_AutoReply), VARIANT_FALSE) << "Forward ends AutoReply";
    e->put_AutoReply(VARIANT_TRUE);
    EXPECT_EQ(Flag(e, &R::get_Forward), VARIANT_FALSE) << "AutoReply ends Forward";
    e->put_NewMessage(VARIANT_TRUE);
    EXPECT_EQ(Flag(e, &R::get_AutoReply), VARIANT_FALSE) << "NewMessage ends AutoReply";
    EXPECT_EQ(Flag(e, &R::get_NewMessage), VARIANT_TRUE);
    // DeleteMessage clears NewMessage and also sets Miscellaneous; clearing it later clears both
    // again.
    e->put_DeleteMessage(VARIANT_TRUE);
    EXPECT_EQ(Flag(e, &R::get_NewMessage), VARIANT_FALSE);
    EXPECT_EQ(Flag(e, &R::get_Miscellaneous), VARIANT_TRUE) << "DeleteMessage is miscellaneous as well";
    e->put_DeleteMessage(VARIANT_FALSE);
    EXPECT_EQ(Flag(e, &R::get_Miscellaneous), VARIANT_FALSE);
    EXPECT_EQ(Flag(e, &R::get_DeleteMessage), VARIANT_FALSE);

    // Only VARIANT_TRUE counts as true.
    e->put_RouteAsCopy(1);
    EXPECT_EQ(Flag(e, &R::get_RouteAsCopy), VARIANT_FALSE);
    // A new rule starts out enabled.
    EXPECT_EQ(Flag(e, &R::get_Enabled), VARIANT_TRUE);
    e->put_Enabled(VARIANT_FALSE);
    EXPECT_EQ(Flag(e, &R::get_Enabled), VARIANT_FALSE);
    e->put_OnlySubject(VARIANT_TRUE);
    EXPECT_EQ(Flag(e, &R::get_RouteOnlySubject), VARIANT_TRUE) << "both name bit 8";

    Ref<IFilterEntries> conditions;
    ASSERT_EQ(e->get_Conditions(conditions.Put()), S_OK);
    Ref<IFilterEntry> condition;
    ASSERT_EQ(conditions->Add(condition.Put()), S_OK);
    // Turning RouteAlways on drops the condition added just before.
    e->put_RouteAlways(VARIANT_TRUE);
    LONG count = -1;
    conditions->get_Count(&count);
    EXPECT_EQ(count, 0) << "a rule for every message has no conditions";
}

TEST_F(RoutingTest, NameColourDatesAndTexts)
{
    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> entry;
    BSTR longName = SysAllocString(L"Eine Regel mit einem Namen von vierzig!!");
    ASSERT_EQ(rules->Add(longName, entry.Put()), S_OK);
    SysFreeString(longName);
    // The 40-character name is cut to its first 30 characters, and the record keeps a terminator
    // at Name[30].
    EXPECT_EQ(Name(entry.get()), L"Eine Regel mit einem Namen von");

    // In the stored word the colour is marked present by a 1 in bits 24-27, giving the 0x01123456
    // checked after Commit.
    EXPECT_EQ(entry->put_Color(0x123456), S_OK);
    LONG colour = 0;
    entry->get_Color(&colour);
    EXPECT_EQ(colour, 0x123456);

    double date = 0;
    SYSTEMTIME when = {2005, 3, 0, 1, 12, 30, 0, 0};
    SystemTimeToVariantTime(&when, &date);
    VARIANT v;
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = date;
    EXPECT_EQ(entry->put_ValidFrom(v), S_OK);
    // ValidUntil refuses a VT_R8 even when it holds the same number as an accepted date.
    EXPECT_EQ(entry->put_ValidUntil(Double(date)), E_FAIL) << "only a date is taken";
    VARIANT back;
    ASSERT_EQ(entry->get_ValidFrom(&back), S_OK);
    EXPECT_EQ(V_VT(&back), VT_DATE);
    EXPECT_DOUBLE_EQ(V_DATE(&back), date);

    {
        Arg to(Bstr(L"chef@example.org"));
        EXPECT_EQ(entry->put_ForwardTo(to.v), S_OK);
        // ReplacedSender refuses a number; afterwards it still reads as an empty VT_BSTR, not as
        // VT_EMPTY.
        EXPECT_EQ(entry->put_ReplacedSender(Long(3)), E_FAIL);
        Arg before(Bstr(L"Vorab"));
        EXPECT_EQ(entry->put_IncludeBefore(before.v), S_OK);
    }
    VARIANT text;
    ASSERT_EQ(entry->get_ForwardTo(&text), S_OK);
    EXPECT_EQ(Text(V_BSTR(&text)), L"chef@example.org");
    ASSERT_EQ(entry->get_ReplacedSender(&text), S_OK);
    EXPECT_EQ(V_VT(&text), VT_BSTR);
    EXPECT_EQ(Text(V_BSTR(&text)), L"");
    {
        Arg empty(Bstr(L""));
        // Setting an empty text removes the ForwardTo entry, and it then reads back as empty.
        EXPECT_EQ(entry->put_ForwardTo(empty.v), S_OK);
    }
    ASSERT_EQ(entry->get_ForwardTo(&text), S_OK);
    EXPECT_EQ(Text(V_BSTR(&text)), L"") << "an empty text removes the entry";

    // One commit writes one record. IncludeBefore is stored in the record's string list under
    // kRSIncludeBefore.
    ASSERT_EQ(entry->Commit(), S_OK);
    std::vector<uint8_t> bytes = ReadFile(RulesFile());
    ASSERT_EQ(bytes.size(), size_t(knapi::kRoutingRuleSize));
    RoutingRuleRecord record;
    memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(record.Name[30], 0);
    EXPECT_EQ(record.Colour, 0x01123456u);
    EXPECT_STREQ(knapi::RuleString(record, knapi::kRSIncludeBefore).c_str(), "Vorab");
}

TEST_F(RoutingTest, OneDestinationIsAStringSeveralAreAFile)
{
    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> single, several;
    ASSERT_EQ(rules->Add(nullptr, single.Put()), S_OK);
    ASSERT_EQ(rules->Add(nullptr, several.Put()), S_OK);
    {
        Arg one(ArchiveArray({static_cast<Archive*>(other.get())}));
        ASSERT_EQ(single->put_Destinations(one.v), S_OK);
        Arg two(ArchiveArray({static_cast<Archive*>(other.get()), static_cast<Archive*>(third.get())}));
        ASSERT_EQ(several->put_Destinations(two.v), S_OK);
        // A plain number is refused as a destination list.
        EXPECT_EQ(several->put_Destinations(Long(1)), E_FAIL);
    }
    // Before its first commit a rule reports no destinations, even though a list was just given.
    EXPECT_TRUE(DestinationIDs(several.get()).empty()) << "a rule not yet in the file routes nowhere";
    ASSERT_EQ(single->Commit(), S_OK);
    ASSERT_EQ(several->Commit(), S_OK);

    // The single destination of slot 0 needs no destination file; slot 1 gets 001.urt, named after
    // its slot.
    EXPECT_FALSE(Exists(folder + "\\000.urt"));
    std::vector<uint8_t> list = ReadFile(folder + "\\001.urt");
    ASSERT_EQ(list.size(), 2u * knapi::kRoutingDestinationSize);
    std::vector<std::string> paths;
    ASSERT_TRUE(knapi::ReadDestinationFile(list.data(), list.size(), paths));
    EXPECT_EQ(paths, (std::vector<std::string>{otherPath, thirdPath}));

    std::vector<uint8_t> bytes = ReadFile(RulesFile());
    ASSERT_EQ(bytes.size(), 2u * knapi::kRoutingRuleSize);
    RoutingRuleRecord first, second;
    memcpy(&first, bytes.data(), sizeof first);
    memcpy(&second, bytes.data() + knapi::kRoutingRuleSize, sizeof second);
    // One destination is stored as a path in the record's string list. Several destinations set
    // kRuleDestinationFile and leave that string empty.
    EXPECT_EQ(knapi::RuleString(first, knapi::kRSDestination), otherPath);
    EXPECT_EQ(first.Flags & knapi::kRuleDestinationFile, 0);
    EXPECT_NE(second.Flags & knapi::kRuleDestinationFile, 0);
    EXPECT_EQ(knapi::RuleString(second, knapi::kRSDestination), "");

    Ref<RoutingEntries> again;
    Read(again);
    Ref<RoutingEntry> a, b;
    ASSERT_EQ(again->Item(Long(0), a.Put()), S_OK);
    ASSERT_EQ(again->Item(Long(1), b.Put()), S_OK);
    // The IDs read back equal the archive paths, in the order given.
    EXPECT_EQ(DestinationIDs(a.get()), (std::vector<std::wstring>{Wide(otherPath)}));
    EXPECT_EQ(DestinationIDs(b.get()), (std::vector<std::wstring>{Wide(otherPath), Wide(thirdPath)}));

    // Back to one destination: the file goes.
    {
        Arg one(ArchiveArray({static_cast<Archive*>(third.get())}));
        // Going back to one destination moves it into the record, and Commit deletes 001.urt.
        ASSERT_EQ(b->put_Destinations(one.v), S_OK);
    }
    ASSERT_EQ(b->Commit(), S_OK);
    EXPECT_FALSE(Exists(folder + "\\001.urt"));
    EXPECT_EQ(DestinationIDs(b.get()), (std::vector<std::wstring>{Wide(thirdPath)}));
}

TEST_F(RoutingTest, ConditionsLiveInTheRuleRecord)
{
    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> entry;
    ASSERT_EQ(rules->Add(nullptr, entry.Put()), S_OK);
    Ref<IFilterEntries> conditions;
    ASSERT_EQ(entry->get_Conditions(conditions.Put()), S_OK);

    struct Case {
        const char* label;
        LONG object;
        KnItemComparisions comparison;
        KnFilterOperators op;
        VARIANT value;
        VARTYPE readType;
        // readText and readLong hold the expected value for whichever type readType names.
        const wchar_t* readText; // for texts and stored strings
        LONG readLong;
    };
    SYSTEMTIME noon = {2005, 3, 0, 1, 12, 0, 0, 0}, midnight = {2005, 3, 0, 1, 0, 0, 0, 0};
    double noonDate = 0, midnightDate = 0;
    SystemTimeToVariantTime(&noon, &noonDate);
    SystemTimeToVariantTime(&midnight, &midnightDate);
    VARIANT date;
    V_VT(&date) = VT_DATE;
    V_DATE(&date) = noonDate;
    // The date case uses Object 1 and a noon time, which is read back as midnight of the same day.
    Case cases[] = {
        {"subject text", kSubject, KnItemIsEqual, KnFilterAnd, Bstr(L"Rechnung"), VT_BSTR, L"Rechnung", 0},
        {"external true", kExternalMessage, KnItemIsNotEqual, KnFilterAnd, Bool(true), VT_BOOL, L"-1", -1},
        {"external 0", kExternalMessage, KnItemIsEqual, KnFilterOr, Short(0), VT_BOOL, L"0", 0},
        {"document digit", kDocumentType, KnItemIsEqual, KnFilterAnd, Long(2), VT_I4, L"2", 2},
        {"rating number", kRating, KnItemIsGreater, KnFilterOr, Bstr(L"42"), VT_I4, nullptr, 42},
        {"date in days", 1, KnItemIsLess, KnFilterAnd, date, VT_DATE, nullptr, 0},
    };
    for (int i = 0; i < static_cast<int>(sizeof cases / sizeof cases[0]); ++i) {
        Case& c = cases[i];
        SCOPED_TRACE(c.label);
        Ref<IFilterEntry> condition;
        ASSERT_EQ(conditions->Add(condition.Put()), S_OK);
        EXPECT_EQ(condition->put_Object(c.object), S_OK);
        EXPECT_EQ(condition->put_Comparision(c.comparison), S_OK);
        EXPECT_EQ(condition->put_Operator(c.op), S_OK);
        EXPECT_EQ(condition->put_Value(c.value), S_OK);
        // Each value is cleared right after put_Value, so the condition must keep its own copy.
        VariantClear(&c.value);
    }
    LONG count = 0;
    conditions->get_Count(&count);
    ASSERT_EQ(count, 6);
    // One commit stores all six conditions inside the single rule record.
    ASSERT_EQ(entry->Commit(), S_OK);

    // Read back by a new collection from the file.
    Ref<RoutingEntries> again;
    Read(again);
    Ref<RoutingEntry> back;
    ASSERT_EQ(again->Item(Long(0), back.Put()), S_OK);
    Ref<IFilterEntries> read;
    ASSERT_EQ(back->get_Conditions(read.Put()), S_OK);
    for (int i = 0; i < 6; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        Ref<IFilterEntry> condition;
        ASSERT_EQ(read->Item(Long(i), condition.Put()), S_OK);
        LONG object = 0;
        EXPECT_EQ(condition->get_Object(&object), S_OK);
        EXPECT_EQ(object, c.object);
        KnItemComparisions comparison;
        condition->get_Comparision(&comparison);
        EXPECT_EQ(comparison, c.comparison);
        KnFilterOperators op;
        condition->get_Operator(&op);
        // The first condition reads back as OR, although it was set with AND.
        EXPECT_EQ(op, i == 0 ? KnFilterOr : c.op) << "the first condition is never joined by AND";
        VARIANT value;
        ASSERT_EQ(condition->get_Value(&value), S_OK);
        Arg held(value);
        ASSERT_EQ(V_VT(&value), c.readType);
        if (c.readType == VT_BSTR) {
            EXPECT_EQ(std::wstring(V_BSTR(&value)), c.readText);
        } else if (c.readType == VT_I4) {
            EXPECT_EQ(V_I4(&value), c.readLong);
        } else if (c.readType == VT_BOOL) {
            EXPECT_EQ(V_BOOL(&value), c.readLong ? VARIANT_TRUE : VARIANT_FALSE);
        } else {
            EXPECT_DOUBLE_EQ(V_DATE(&value), midnightDate) << "whole days";
        }
    }

    // The stored bytes, as the server reads them.
    std::vector<uint8_t> bytes = ReadFile(RulesFile());
    ASSERT_EQ(bytes.size(), size_t(knapi::kRoutingRuleSize));
    RoutingRuleRecord record;
    memcpy(&record, bytes.data(), sizeof record);
    // Byte 33 holds the condition count, and conditions start at byte 34 at 13 bytes each. In each
    // one byte 0 is the comparison, byte 1 the field code, and bytes 2-5 a 32-bit value.
    EXPECT_EQ(bytes[33], 6);
    EXPECT_EQ(bytes[34 + 13 * 1 + 1], 7) << "field code of ExternalMessage";
    EXPECT_EQ(bytes[34 + 13 * 4 + 0], KnItemIsGreater);
    uint32_t rating = 0;
    // The rating text "42" is stored as the number 42 in the value bytes of condition 4.
    memcpy(&rating, &bytes[34 + 13 * 4 + 2], 4);
    EXPECT_EQ(rating, 42u);
    EXPECT_EQ(bytes[34 + 13 * 5 + 1], 30);
    // Bit i-1 marks condition i as joined by AND. Conditions 1, 3 and 5 were AND, giving bits 0, 2
    // and 4; condition 0's AND is dropped.
    EXPECT_EQ(bytes[660], 0x01 | 0x04 | 0x10) << "conditions 1, 3 and 5 joined by AND";
    // Conditions 0 to 3 keep their values as text in strings 2 to 5, so the boolean true is stored
    // as "-1".
    EXPECT_EQ(knapi::RuleString(record, 3), "-1");
    EXPECT_EQ(knapi::RuleString(record, 4), "0");
    EXPECT_EQ(knapi::RuleString(record, 5), "2");
    EXPECT_EQ(knapi::RuleString(record, 2), "Rechnung");
}

TEST_F(RoutingTest, ConditionLimitsAndErrors)
{
    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> entry;
    ASSERT_EQ(rules->Add(nullptr, entry.Put()), S_OK);
    Ref<IFilterEntries> conditions;
    ASSERT_EQ(entry->get_Conditions(conditions.Put()), S_OK);
    for (int i = 0; i < 7; ++i) {
        Ref<IFilterEntry> condition;
        ASSERT_EQ(conditions->Add(condition.Put()), S_OK);
    }
    Ref<IFilterEntry> condition;
    // A rule takes at most seven conditions; the eighth Add fails and leaves the count at 7.
    EXPECT_EQ(conditions->Add(condition.Put()), E_FAIL);
    LONG count = 0;
    conditions->get_Count(&count);
    EXPECT_EQ(count, 7);

    struct Index {
        const char* label;
        VARIANT index;
        HRESULT expected;
    };
    // Valid indexes run from 0 to 6, given as Long or Short. Out-of-range numbers, a Short of -1
    // and a numeric text are all refused.
    Index indexes[] = {
        {"last", Long(6), S_OK},
        {"past the end", Long(7), E_FAIL},
        {"negative", Long(-1), E_FAIL},
        {"short", Short(3), S_OK},
        {"short as unsigned", Short(-1), E_FAIL},
        {"a text", Bstr(L"1"), E_FAIL},
    };
    for (Index& c : indexes) {
        SCOPED_TRACE(c.label);
        // Clearing the error info first makes sure the description checked comes from this Item
        // call.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(conditions->Item(c.index, condition.Put()), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(ErrorDescription(), L"Norix: Index out of range");
        }
        VariantClear(&c.index);
    }

    ASSERT_EQ(conditions->Item(Long(0), condition.Put()), S_OK);
    // An Object code outside the table is refused.
    EXPECT_EQ(condition->put_Object(12345), E_FAIL) << "no such object";
    KnFilterOperators op = KnFilterAnd;
    EXPECT_EQ(condition->put_Operator(KnFilterAnd), S_OK);
    condition->get_Operator(&op);
    EXPECT_EQ(op, KnFilterOr) << "the first condition ignores its operator";

    // A stored field code outside the table has no Object.
    static_cast<knapi::CRoutingEntry*>(entry.get())->Record().Conditions[0].FieldCode = 99;
    LONG object = 0;
    EXPECT_EQ(condition->get_Object(&object), E_FAIL);

    EXPECT_EQ(conditions->RemoveAll(), S_OK);
    conditions->get_Count(&count);
    EXPECT_EQ(count, 0);
}

// A list that ended early would pass for all the rules there are: the rules cannot be had from a damaged
// file, the error says where it broke off, and the file keeps every rule, those before the damage too.
TEST_F(RoutingTest, ADamagedRuleFileIsAnErrorAndKeepsItsRules)
{
    RoutingRuleRecord bad = Rule("kaputt");
    // 40 conditions is more than the seven a record may hold, so this rule is damaged.
    bad.ConditionCount = 40;
    RoutingRuleRecord sound = Rule("gut");
    WriteFile(RulesFile(), Bytes({Rule("eins"), Rule("zwei")}));
    Ref<RoutingEntries> before;
    // This collection was read while the file still held only the two sound rules.
    Read(before);  // held from before the damage
    WriteFile(RulesFile(), Bytes({Rule("eins"), Rule("zwei"), bad, sound}));
    const std::vector<uint8_t> damaged = ReadFile(RulesFile());

    SetErrorInfo(0, nullptr);
    // The out pointer starts as a non-null marker, so the check proves the failed call sets it to
    // null.
    RoutingEntries* none = reinterpret_cast<RoutingEntries*>(1);
    EXPECT_EQ(archive->get_RoutingEntries(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    // The error names slot 2, where the damaged rule sits.
    EXPECT_EQ(ErrorDescription(), L"Norix: The routing rules file is damaged at rule 2");
    EXPECT_EQ(ReadFile(RulesFile()), damaged) << "reading changes nothing";

    // A new rule goes behind all of them: the damaged rule and the ones after it stay as they are.
    AddRule(before.get(), L"neu");
    std::vector<uint8_t> bytes = ReadFile(RulesFile());
    ASSERT_EQ(bytes.size(), 5u * knapi::kRoutingRuleSize);
    EXPECT_EQ(memcmp(bytes.data(), damaged.data(), damaged.size()), 0);

    // Once the damaged rule is mended, every rule is there again.
    bad.ConditionCount = 0;
    memcpy(bytes.data() + 2 * knapi::kRoutingRuleSize, &bad, sizeof bad);
    WriteFile(RulesFile(), bytes);
    Ref<RoutingEntries> rules;
    Read(rules);
    LONG count = 0;
    rules->get_Count(&count);
    ASSERT_EQ(count, 5);
    const wchar_t* names[] = {L"eins", L"zwei", L"kaputt", L"gut", L"neu"};
    for (LONG i = 0; i < count; ++i) {
        Ref<RoutingEntry> entry;
        ASSERT_EQ(rules->Item(Long(i), entry.Put()), S_OK);
        EXPECT_EQ(Name(entry.get()), names[i]) << i;
    }
    SetErrorInfo(0, nullptr);
    Ref<RoutingEntry> past;
    // Past the end, the rules collection fails without setting an error description, unlike the
    // conditions' Item.
    EXPECT_EQ(rules->Item(Long(5), past.Put()), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"") << "past the end is only out of range";
}

TEST_F(RoutingTest, ADamagedDestinationFileIsAnError)
{
    // The flag makes the rule in slot 0 take its destinations from 000.urt.
    RoutingRuleRecord rule = Rule("viele", knapi::kRuleDestinationFile);
    WriteFile(RulesFile(), Bytes({rule}));
    knapi::RoutingDestinationRecord first, second;
    knapi::MakeDestinationRecord(otherPath, first);
    // The second record is all 'z', so its path has no terminator.
    memset(&second, 'z', sizeof second);
    std::vector<uint8_t> list(2 * sizeof first);
    memcpy(list.data(), &first, sizeof first);
    memcpy(list.data() + sizeof first, &second, sizeof second);
    WriteFile(folder + "\\000.urt", list);

    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> entry;
    ASSERT_EQ(rules->Item(Long(0), entry.Put()), S_OK);
    VARIANT out;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(entry->get_Destinations(&out), E_FAIL);
    // The error names the rule's slot, 0.
    EXPECT_EQ(ErrorDescription(), L"Norix: The destination file of routing rule 0 is damaged");

    // A cut last record is left out; a missing file is no destination at all.
    list.resize(sizeof first + 100);
    WriteFile(folder + "\\000.urt", list);
    EXPECT_EQ(DestinationIDs(entry.get()), (std::vector<std::wstring>{Wide(otherPath)}));
    DeleteFileA((folder + "\\000.urt").c_str());
    // Without the file, get_Destinations still succeeds but returns an empty list.
    EXPECT_TRUE(DestinationIDs(entry.get()).empty());
}

TEST_F(RoutingTest, AnIncludedTextCanBeAnEntrysFile)
{
    Ref<IMessageItem2> item;
    ASSERT_EQ(archive->CreateArchiveEntry(static_cast<KnItemTypes>(3), item.Put()), S_OK);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT name;
    VariantInit(&name);
    // Reads this property of the new entry through IDispatch; the test only requires a non-empty
    // BSTR, which later serves as the expected included text.
    ASSERT_EQ(item->Invoke(static_cast<DISPID>(0x8000803A), IID_NULL, 1024, DISPATCH_PROPERTYGET, &none, &name,
                           nullptr, nullptr),
              S_OK);
    Arg expected(name);
    ASSERT_EQ(V_VT(&name), VT_BSTR);
    ASSERT_NE(std::wstring(V_BSTR(&name)), L"");

    Ref<RoutingEntries> rules;
    Read(rules);
    Ref<RoutingEntry> entry;
    ASSERT_EQ(rules->Add(nullptr, entry.Put()), S_OK);
    VARIANT v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = item.get();
    // Given an entry object, IncludeAfter stores the same text that the property read above
    // returns.
    EXPECT_EQ(entry->put_IncludeAfter(v), S_OK);
    VARIANT text;
    ASSERT_EQ(entry->get_IncludeAfter(&text), S_OK);
    EXPECT_EQ(Text(V_BSTR(&text)), std::wstring(V_BSTR(&name)));

    // Another object is no entry; nor is a number a text.
    kntest::PlainDispatch plain;
    V_DISPATCH(&v) = &plain;
    // An IDispatch that is not an entry is refused, as is a number for IncludeBefore.
    EXPECT_EQ(entry->put_IncludeAfter(v), E_FAIL);
    EXPECT_EQ(entry->put_IncludeBefore(Long(1)), E_FAIL);
    ASSERT_EQ(entry->get_IncludeAfter(&text), S_OK);
    EXPECT_EQ(Text(V_BSTR(&text)), std::wstring(V_BSTR(&name))) << "a refused value changes nothing";
}
