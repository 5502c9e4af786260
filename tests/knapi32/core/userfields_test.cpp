// User-field records: their layout, their trip through an entry's property file (property 32868), the
// rejection of records whose stored sizes cannot be right, the text and automation renderings of a
// value, and the exports that move records to and from a contact item. Texts of dates follow the
// user's locale: the suite runs with the German one (LC_ALL=de_DE.UTF-8). The language tests set
// ZARVO.INI [COMMON] LANGUAGE and put it back.
#include "propfile.h"
#include "core/userfields.h"
#include "knapi32.h"
#include <windows.h>
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// This is 1970-01-01 in file time, intervals of 100 ns since 1601.
const uint64_t kFileTime1970 = 116444736000000000ull;
const uint64_t kFileTime20241123_1430 = 133768458000000000ull;  // 2024-11-23 14:30:00
// This is the same instant as the file time above as an OLE date. 45619 is 2024-11-23 and 14.5/24
// of a day is 14:30.
const double kOleDate20241123_1430 = 45619.0 + 14.5 / 24;

// A heap record with the given value bytes, its size following them (at least the 4-byte area).
UserFieldRecord* Make(const char* name, int type, const void* value, int length)
{
    UserFieldRecord* r = KNAllocateField(name, type, length);
    // Nothing is copied for a non-positive length, which the allocator still accepts.
    if (r && length > 0) memcpy(r->value, value, size_t(length));
    return r;
}

UserFieldRecord* MakeText(const char* name, int type, const char* text)
{
    // The length counts the terminating NUL, so the stored text is terminated.
    return Make(name, type, text, int(strlen(text)) + 1);
}

UserFieldRecord* MakeFileTime(const char* name, int type, uint64_t fileTime)
{
    // The low half comes first, as in a FILETIME.
    const uint32_t halves[2] = {uint32_t(fileTime), uint32_t(fileTime >> 32)};
    return Make(name, type, halves, sizeof halves);
}

// The value is a 16-bit integer. The rendering tests treat -1 as true, 0 and other values as
// false, and -2 as not set.
UserFieldRecord* MakeBoolean(int16_t v) { return Make("Flag", KnFieldBoolean, &v, sizeof v); }

// The copy covers the whole record up to its stored size, so comparisons include the header, not
// just the value.
std::string Bytes(const UserFieldRecord* r) { return std::string(reinterpret_cast<const char*>(r), r->size); }

// Frees the list's records at the end of a test.
struct ListHolder {
    UserFieldArray list = {};
    // KNFreeFields frees every record in the list and leaves it empty.
    ~ListHolder() { KNFreeFields(&list); }
};

class UserFieldFileTest : public ::testing::Test {
protected:
    testsupport::TempFolder folder_{"userfields_test"};
    std::string Entry(const char* name) const { return folder_.Path() + "\\" + name; }
    // The property file is the entry name with ".0tx" appended.
    std::string PropertyFile(const char* name) const { return Entry(name) + ".0tx"; }
    // Stores raw bytes as the user-field property, as a damaged or foreign writer might have left them.
    void StoreRaw(const std::string& entry, const std::string& bytes)
    {
        // The bytes go in as one PropBytes value without passing through the record writer, so the
        // reader's size checks meet them unchanged. The call returns the number of bytes stored.
        ASSERT_EQ(KNSetProperty(entry.c_str(), kUserFieldProperty, PropBytes, bytes.data(), int(bytes.size()), 0),
                  int(bytes.size()));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Records and lists

TEST(UserFieldRecords, AllocateSizesTheValueArea)
{
    // The header takes 70 bytes and the value area at least 4: 8 bytes give 78, while 2, 0 or a
    // negative length give 74. The size is a 16-bit word, so 0xFFFF - 70 bytes of value fill it
    // exactly. One byte more makes KNAllocateField return null.
    struct Case {
        const char* label;
        int valueLength;
        int size;  // 0: no record
    } cases[] = {
        {"eight bytes of file time", 8, 78},
        {"two bytes of boolean", 2, 74},
        {"nothing", 0, 74},
        {"negative length", -5, 74},
        {"largest that fits the size word", 0xFFFF - 70, 0xFFFF},
        {"one more does not fit", 0xFFFF - 69, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UserFieldRecord* r = KNAllocateField("Kundennummer", KnFieldNumber, c.valueLength);
        if (!c.size) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size, c.size);
        EXPECT_EQ(r->type, KnFieldNumber);
        // A new record starts with mark 1 and reserved 0.
        EXPECT_EQ(r->mark, 1);
        EXPECT_EQ(r->reserved, 0u);
        EXPECT_STREQ(r->name, "Kundennummer");
        KNFreeField(r);
    }
}

TEST(UserFieldRecords, LongNameIsCutAndTerminated)
{
    const std::string name(80, 'n');
    UserFieldRecord* r = KNAllocateField(name.c_str(), KnFieldText, 4);
    ASSERT_NE(r, nullptr);
    // The name room keeps 59 characters plus the terminator, so an 80-character name is cut.
    EXPECT_EQ(std::string(r->name), name.substr(0, 59));
    KNFreeField(r);
    KNFreeField(nullptr);  // ignored
}

TEST(UserFieldRecords, ListIndexOutsideIsInvalidArgumentAndFreeEmpties)
{
    UserFieldArray list = {};
    // Adds return indices 0, 1, 2.
    list.growStep = 1;  // every add grows the block
    for (int i = 0; i < 3; i++) EXPECT_EQ(UserFieldArrayAdd(&list, MakeText("A", KnFieldText, "x")), i);
    EXPECT_NE(UserFieldArrayAt(&list, 2), nullptr);
    // Any index outside 0 to count - 1 throws std::invalid_argument. After KNFreeFields the count
    // is 0, so even index 0 throws.
    EXPECT_THROW(UserFieldArrayAt(&list, 3), std::invalid_argument);
    EXPECT_THROW(UserFieldArrayAt(&list, -1), std::invalid_argument);
    KNFreeFields(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_THROW(UserFieldArrayAt(&list, 0), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------------
// Property files

TEST_F(UserFieldFileTest, ThreeRecordsRoundTripAsOnePart)
{
    ListHolder out;
    UserFieldRecord* written[] = {MakeText("Name", KnFieldText, "Beispiel GmbH & Co. KG"),
                                  MakeFileTime("Termin", KnFieldDateTime, kFileTime20241123_1430),
                                  MakeBoolean(-1)};
    for (UserFieldRecord* r : written) UserFieldArrayAdd(&out.list, r);
    const std::string entry = Entry("00000001");
    // Writing returns 1 on success.
    EXPECT_EQ(KNWriteFieldsToProperty(entry.c_str(), &out.list), 1);

    // Stored as one bytes value of one part, the records back to back.
    PropertyHandle* h = KNOpenProperty(PropertyFile("00000001").c_str(), kPropOpenRead | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    // Part numbers start at 1, and FindPart returns -1 when the part is absent. A second part must
    // not exist, because all records share one value.
    const int first = h->store.FindPart(kUserFieldProperty, 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(h->store.directory[first].type, PropBytes);
    EXPECT_EQ(h->store.FindPart(kUserFieldProperty, 2), -1);
    // The stored length is the sum of the three record sizes, with no separators or count between
    // them.
    EXPECT_EQ(h->store.directory[first].length, uint32_t(written[0]->size + written[1]->size + written[2]->size));
    KNCloseProperty(h, 0);

    ListHolder in;
    // Reading returns the list's new count. The records are copies: the same bytes, but new
    // pointers.
    EXPECT_EQ(KNGetFieldsFromProperty(entry.c_str(), &in.list), 3);
    ASSERT_EQ(in.list.count, 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(in.list.items[i]->size, written[i]->size);
        EXPECT_EQ(Bytes(in.list.items[i]), Bytes(written[i]));
        EXPECT_NE(in.list.items[i], written[i]);
    }
}

TEST_F(UserFieldFileTest, ReadingAppendsAndWritingReplaces)
{
    const std::string entry = Entry("00000002");
    ListHolder three;
    for (const char* n : {"A", "B", "C"}) UserFieldArrayAdd(&three.list, MakeText(n, KnFieldText, n));
    ASSERT_EQ(KNWriteFieldsToProperty(entry.c_str(), &three.list), 1);
    ListHolder one;
    UserFieldArrayAdd(&one.list, MakeText("Only", KnFieldText, "one"));
    ASSERT_EQ(KNWriteFieldsToProperty(entry.c_str(), &one.list), 1);

    ListHolder in;
    UserFieldArrayAdd(&in.list, MakeText("Before", KnFieldText, "kept"));
    // Reading appends after what the list already holds, so "Before" stays first. The earlier
    // three records are gone because the second write replaced them.
    EXPECT_EQ(KNGetFieldsFromProperty(entry.c_str(), &in.list), 2);
    ASSERT_EQ(in.list.count, 2);
    EXPECT_STREQ(in.list.items[0]->name, "Before");
    EXPECT_STREQ(in.list.items[1]->name, "Only");

    // An empty list leaves no user fields behind.
    UserFieldArray none = {};
    // Writing an empty list removes the stored records, and a later read adds none.
    ASSERT_EQ(KNWriteFieldsToProperty(entry.c_str(), &none), 1);
    ListHolder after;
    EXPECT_EQ(KNGetFieldsFromProperty(entry.c_str(), &after.list), 0);
}

TEST_F(UserFieldFileTest, FilesThatCannotBeOpenedGiveZero)
{
    ListHolder list;
    UserFieldArrayAdd(&list.list, MakeText("A", KnFieldText, "a"));
    // A missing property file gives 0 and leaves the list as it was. Writing fails when the folder
    // does not exist, and a null entry name gives 0.
    EXPECT_EQ(KNGetFieldsFromProperty(Entry("missing").c_str(), &list.list), 0);
    EXPECT_EQ(list.list.count, 1);  // untouched
    EXPECT_EQ(KNWriteFieldsToProperty((folder_.Path() + "\\no\\such\\folder\\entry").c_str(), &list.list), 0);
    EXPECT_EQ(KNGetFieldsFromProperty(nullptr, &list.list), 0);
}

TEST_F(UserFieldFileTest, UnsoundStoredSizesEndTheListWithoutACopy)
{
    UserFieldRecord* good = MakeText("Gut", KnFieldText, "ok");
    const std::string goodBytes = Bytes(good);
    KNFreeField(good);
    // The copy's first two bytes are overwritten with a new size, which the reader takes as that
    // record's size.
    auto withSize = [](std::string bytes, uint16_t size) {
        memcpy(&bytes[0], &size, 2);
        return bytes;
    };
    // The good record of "ok" has a 4-byte value area, 74 bytes. 26 extra bytes make 100, so the
    // new size is sound.
    const std::string big = withSize(goodBytes + std::string(26, 'v'), 100);  // a sound 100-byte record
    struct Case {
        const char* label;
        std::string stored;
        // Reading stops at the first record whose size is below 74, runs past the stored bytes, or
        // is cut short. Records before it are kept, and anything after it is dropped, even sound
        // records.
        int count;
    } cases[] = {
        {"size 0 first", withSize(goodBytes, 0), 0},
        {"size below the header first", withSize(goodBytes, 10), 0},
        {"size one below the smallest record", goodBytes + withSize(goodBytes, 73), 1},
        {"size past the stored value", goodBytes + withSize(goodBytes, 200), 1},
        {"last record cut short", goodBytes + big.substr(0, 90), 1},
        {"a partial header at the end is no record", goodBytes + goodBytes.substr(0, 40), 1},
        {"sound records of mixed sizes", goodBytes + big + goodBytes, 3},
        {"unsound record hides what follows", goodBytes + withSize(goodBytes, 20) + goodBytes, 1},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own entry, so no stored bytes carry over between cases.
        const std::string entry = Entry(("bad" + std::to_string(++serial)).c_str());
        StoreRaw(entry, c.stored);
        ListHolder in;
        EXPECT_EQ(KNGetFieldsFromProperty(entry.c_str(), &in.list), c.count);
        ASSERT_EQ(in.list.count, c.count);
        // Every record handed out must be at least the smallest sound size.
        for (int i = 0; i < in.list.count; i++) EXPECT_GE(in.list.items[i]->size, kUserFieldMinSize);
    }
}

TEST_F(UserFieldFileTest, RecordsThatCannotSayTheirSizeAreNotWritten)
{
    ListHolder list;
    UserFieldArrayAdd(&list.list, MakeText("A", KnFieldText, "a"));
    UserFieldRecord* broken = MakeText("B", KnFieldText, "b");
    // 12 is below the smallest record size, so the writer must skip this record.
    broken->size = 12;
    UserFieldArrayAdd(&list.list, broken);
    UserFieldArrayAdd(&list.list, nullptr);
    UserFieldArrayAdd(&list.list, MakeText("C", KnFieldText, "c"));
    const std::string entry = Entry("00000003");
    // The writer skips the undersized record and the null slot, writes the rest in order, and
    // still reports success.
    ASSERT_EQ(KNWriteFieldsToProperty(entry.c_str(), &list.list), 1);
    ListHolder in;
    ASSERT_EQ(KNGetFieldsFromProperty(entry.c_str(), &in.list), 2);
    EXPECT_STREQ(in.list.items[0]->name, "A");
    EXPECT_STREQ(in.list.items[1]->name, "C");
}

// ---------------------------------------------------------------------------------------------------
// Renderings

TEST(UserFieldRendering, Text)
{
    // The guard puts [COMMON] LANGUAGE back when the test ends. Set(nullptr) removes the key, the
    // case marked "key missing".
    testsupport::IniKeyGuard language("COMMON", "LANGUAGE");
    UserFieldRecord* unterminated = KNAllocateField("Code", KnFieldText, 6);
    // Six bytes fill the value area with no terminator, so the rendering must stop at the end of
    // the area.
    memcpy(unterminated->value, "ABCDEF", 6);
    // Four bytes are fewer than the eight a file time needs, so the date renders as empty text.
    UserFieldRecord* tooShortForDate = KNAllocateField("Datum", KnFieldDate, 4);
    UserFieldRecord* belowHeader = MakeText("Kaputt", KnFieldText, "text");
    // A size of 40 is below the 70-byte header, so the record renders as empty.
    belowHeader->size = 40;
    struct Case {
        const char* label;
        UserFieldRecord* record;
        const char* language;  // nullptr: key missing
        const char* text;
        // This is accepted when the locale writes days and months without leading zeros.
        const char* alternative;  // days and months written without a leading zero
    } cases[] = {
        {"text", MakeText("Firma", KnFieldText, "M\xfcller & S\xf6hne"), nullptr, "M\xfcller & S\xf6hne"},
        {"number as stored", MakeText("Betrag", KnFieldNumber, "1234,5"), nullptr, "1234,5"},
        {"text ends with the value area", unterminated, nullptr, "ABCDEF"},
        {"date and time", MakeFileTime("T", KnFieldDateTime, kFileTime20241123_1430), nullptr, "23.11.2024 14:30:00"},
        {"date only", MakeFileTime("T", KnFieldDate, kFileTime20241123_1430), nullptr, "23.11.2024"},
        {"time only", MakeFileTime("T", KnFieldTime, kFileTime20241123_1430), nullptr, "14:30:00"},
        {"1970 as date and time is no date", MakeFileTime("T", KnFieldDateTime, kFileTime1970), nullptr, ""},
        {"1970 as date is that date", MakeFileTime("T", KnFieldDate, kFileTime1970), nullptr, "01.01.1970", "1.1.1970"},
        {"date without its eight bytes", tooShortForDate, nullptr, ""},
        {"true, default language", MakeBoolean(-1), nullptr, "Yes"},
        {"false, English", MakeBoolean(0), "ENG", "No"},
        {"other values are false", MakeBoolean(7), "ENG", "No"},
        {"true, German", MakeBoolean(-1), "GER", "Ja"},
        {"false, German in lower case", MakeBoolean(0), "ger", "Nein"},
        {"not set", MakeBoolean(-2), "GER", ""},
        {"unknown type", MakeText("X", 9, "hidden"), nullptr, ""},
        {"size below the header", belowHeader, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        language.Set(c.language);
        char text[kUserFieldTextRoom];
        // The 'x' fill shows any output that is not terminated.
        memset(text, 'x', sizeof text);
        const int n = UserFieldToText(c.record, text);
        // The alternative is used only when the output matches it exactly. Otherwise the primary
        // text is expected.
        const char* expected = c.alternative && strcmp(text, c.alternative) == 0 ? c.alternative : c.text;
        // The return value is the length of the text written.
        EXPECT_EQ(n, int(strlen(expected)));
        EXPECT_STREQ(text, expected);
        KNFreeField(c.record);
    }
    // A null record renders nothing and returns 0.
    EXPECT_EQ(UserFieldToText(nullptr, nullptr), 0);
}

TEST(UserFieldRendering, Variant)
{
    // A date-time with four value bytes cannot hold a file time, so it must come out as VT_EMPTY.
    UserFieldRecord* tooShortForDate = KNAllocateField("Datum", KnFieldDateTime, 4);
    struct Case {
        const char* label;
        UserFieldRecord* record;
        VARTYPE vt;
        const wchar_t* text;
        // For VT_BOOL, number holds the expected VARIANT_BOOL, -1 or 0.
        double number;
    } cases[] = {
        {"text", MakeText("Firma", KnFieldText, "M\xfcller"), VT_BSTR, L"M\u00fcller", 0},
        {"number in the user's notation", MakeText("Betrag", KnFieldNumber, "1234,5"), VT_R8, nullptr, 1234.5},
        {"number that is no number", MakeText("Betrag", KnFieldNumber, "abc"), VT_R8, nullptr, 0},
        {"date and time", MakeFileTime("T", KnFieldDateTime, kFileTime20241123_1430), VT_DATE, nullptr,
         kOleDate20241123_1430},
        {"date", MakeFileTime("T", KnFieldDate, kFileTime20241123_1430), VT_DATE, nullptr, kOleDate20241123_1430},
        {"1970 is empty", MakeFileTime("T", KnFieldDateTime, kFileTime1970), VT_EMPTY, nullptr, 0},
        {"1970 as a date is empty too", MakeFileTime("T", KnFieldDate, kFileTime1970), VT_EMPTY, nullptr, 0},
        {"date without its eight bytes", tooShortForDate, VT_EMPTY, nullptr, 0},
        {"true", MakeBoolean(-1), VT_BOOL, nullptr, -1},
        {"false", MakeBoolean(0), VT_BOOL, nullptr, 0},
        {"not set", MakeBoolean(-2), VT_EMPTY, nullptr, 0},
        {"unknown type", MakeText("X", 9, "hidden"), VT_EMPTY, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VARIANT v;
        // VT_I4 shows whether the call set vt. It is also safe to clear, since it owns nothing.
        v.vt = VT_I4;  // overwritten
        EXPECT_EQ(UserFieldToVariant(c.record, &v), S_OK);
        EXPECT_EQ(v.vt, c.vt);
        if (v.vt == c.vt) {
            switch (c.vt) {
            // The Latin-1 byte 0xFC must come back as U+00FC in the BSTR.
            case VT_BSTR: EXPECT_STREQ(v.bstrVal, c.text); break;
            case VT_R8: EXPECT_DOUBLE_EQ(v.dblVal, c.number); break;
            case VT_DATE: EXPECT_NEAR(v.date, c.number, 1e-9); break;
            case VT_BOOL: EXPECT_EQ(v.boolVal, VARIANT_BOOL(c.number)); break;
            default: break;
            }
        }
        VariantClear(&v);
        KNFreeField(c.record);
    }
    // A null record with a null output gives E_POINTER.
    EXPECT_EQ(UserFieldToVariant(nullptr, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------------
// Contact items

namespace {

// A stand-in for objects handed to the item exports. A contact answers AddressItem and the user-field
// back end; a mail item answers neither. Only QueryInterface and Release are ever called through the
// AddressItem pointer, so the contact hands out its IUnknown for it.
class FakeItem : public IUserFieldOwner {
public:
    explicit FakeItem(bool contact) : contact_(contact) {}
    ~FakeItem() { KNFreeFields(&fields); }
    // Every interface the object accepts is the same pointer with one added reference. A
    // non-contact answers only IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (iid == IID_IUnknown || (contact_ && (iid == IID_AddressItem || iid == IID_IUserFieldOwner))) {
            *out = static_cast<IUserFieldOwner*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    // Release never deletes, since the object lives on the stack. refs only lets tests check that
    // references balance.
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
    const UserFieldArray* STDMETHODCALLTYPE GetUserFields() override { return &fields; }
    const UserFieldRecord* STDMETHODCALLTYPE FindUserField(const char* name) override
    {
        // The comparison ignores case, so "GEBURTSTAG" finds "Geburtstag".
        for (int i = 0; i < fields.count; i++)
            if (_stricmp(fields.items[i]->name, name) == 0) return fields.items[i];
        return nullptr;
    }
    void STDMETHODCALLTYPE SetUserFields(UserFieldArray* list) override
    {
        KNFreeFields(&fields);
        // The object takes over the records and leaves the caller's list structure empty.
        fields = *list;
        *list = UserFieldArray();
    }

    UserFieldArray fields = {};
    // This starts at 1 for the stack object's own reference, which the final checks expect to be
    // restored.
    int refs = 1;

private:
    bool contact_;
};

} // namespace

TEST(UserFieldItems, ContactGivesAndTakesCopies)
{
    FakeItem contact(true);
    UserFieldArrayAdd(&contact.fields, MakeText("Geburtstag", KnFieldText, "1. April"));
    UserFieldArrayAdd(&contact.fields, MakeBoolean(-1));

    ListHolder got;
    UserFieldArrayAdd(&got.list, MakeText("Before", KnFieldText, "kept"));
    // The export appends copies of the contact's two records after the one already in the list and
    // returns the new count, 3.
    EXPECT_EQ(KNGetFieldsFromItem(&contact, &got.list), 3);
    ASSERT_EQ(got.list.count, 3);
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(got.list.items[i + 1], contact.fields.items[i]);
        EXPECT_EQ(Bytes(got.list.items[i + 1]), Bytes(contact.fields.items[i]));
    }

    // The lookup ignores case and returns a copy the caller must free, not the contact's own
    // record.
    UserFieldRecord* found = KNGetField(&contact, "GEBURTSTAG");
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, contact.fields.items[0]);
    EXPECT_EQ(Bytes(found), Bytes(contact.fields.items[0]));
    KNFreeField(found);
    EXPECT_EQ(KNGetField(&contact, "Hochzeitstag"), nullptr);

    ListHolder replacement;
    UserFieldArrayAdd(&replacement.list, MakeText("Neu", KnFieldText, "neu"));
    // The contact's fields are replaced by a copy. The caller's list still holds its one record,
    // and ListHolder frees it.
    EXPECT_EQ(KNSetFieldsToItem(&contact, &replacement.list), 1);
    ASSERT_EQ(contact.fields.count, 1);
    EXPECT_NE(contact.fields.items[0], replacement.list.items[0]);  // the caller keeps its own record
    EXPECT_EQ(Bytes(contact.fields.items[0]), Bytes(replacement.list.items[0]));
    EXPECT_EQ(replacement.list.count, 1);

    EXPECT_EQ(contact.refs, 1);  // every interface asked for was given back
}

TEST(UserFieldItems, OtherObjectsAreLeftAlone)
{
    FakeItem mail(false);
    UserFieldArrayAdd(&mail.fields, MakeText("Fremd", KnFieldText, "x"));
    ListHolder list;
    UserFieldArrayAdd(&list.list, MakeText("A", KnFieldText, "a"));
    struct Case {
        const char* label;
        IUnknown* object;
    } cases[] = {{"mail item", &mail}, {"no object", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // For a mail item or null, getting adds nothing and returns the list's count, 1. Setting
        // returns 0, and KNGetField returns null.
        EXPECT_EQ(KNGetFieldsFromItem(c.object, &list.list), 1);
        EXPECT_EQ(KNSetFieldsToItem(c.object, &list.list), 0);
        EXPECT_EQ(KNGetField(c.object, "Fremd"), nullptr);
    }
    EXPECT_EQ(mail.fields.count, 1);
    EXPECT_STREQ(mail.fields.items[0]->name, "Fremd");
    // The mail item keeps its own record, and every reference taken while probing it was given
    // back.
    EXPECT_EQ(mail.refs, 1);
}
