// The field collections: an entry's fields by number and name over its record and property file, its
// user fields (property 32868), and an archive's field definitions ("archive.def"). The item behind
// the collection is a small stand-in with a record and a property file in a temporary folder; without
// an account, paths are taken as they stand. Texts of the record and the property file are OEM: the
// suite runs with code page 850 (LC_ALL=de_DE.UTF-8), whose numbers also write the decimal comma.
#include "core/fieldobjects.h"
#include "core/itemfactory.h"
#include "propfile.h"
#include "core/requests.h"
#include "sendrec.h"
#include "typedstrings.h"
#include "core/userfields.h"
#include "knapi32.h"
#include "../faketransport/fakefixture.h"
#include "common/files.h"
#include "common/settings_guards.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// The whole part counts days and the fraction is the time of day, so 14.5/24 adds fourteen and a
// half hours to the day number.
const double kOleDate20241123_1430 = 45619.0 + 14.5 / 24;
// The record keeps dates as four-byte seconds, and the SendTime case compares the record's bytes
// with this value while Value reads back the OLE date above.
const uint32_t kSeconds20241123_1430 = 1732372200u; // the same calendar fields as seconds since 1970

// An entry as the field collections see it: a record, and a property file beside its entry file.
class FakeItem : public CAutomationImpl<Kctl>, public CFieldSource {
public:
    // The entry file and the property file both sit in the given folder. With hasRecord false,
    // FieldRecord gives null and FieldPropertyFile fails, so the collection has neither. The job
    // and entry arguments are only read back through IsJobEntry and EntryNumber, which the
    // UserHold job test sets.
    FakeItem(const std::string& folder, bool hasRecord, bool job = false, int entry = 0)
        : m_entry(folder + "\\ENTRY.001"), m_file(folder + "\\ENTRY.0tx"), m_hasRecord(hasRecord), m_job(job),
          m_entryNumber(entry)
    {
        // The record names the entry file through its kSRFileName typed string; the user-field
        // tests read the entry's user fields back from that same path.
        SetSendRecString(&record, m_entry.c_str(), kSRFileName);
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    // Succeeds with a null account, unlike PlainObject, whose get_Account fails.
    HRESULT STDMETHODCALLTYPE get_Account(Account** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    // Hands out the test's own record, so writes through a field land in item->record, where the
    // tests inspect the raw bytes.
    SendRec* FieldRecord() override { return m_hasRecord ? &record : nullptr; }
    bool FieldPropertyFile(char* buffer, size_t size) override
    {
        if (!m_hasRecord) return false;
        // lstrcpynA copies at most size-1 characters and always terminates, so a short buffer gets
        // a cut path rather than an overrun.
        lstrcpynA(buffer, m_file.c_str(), int(size));
        return true;
    }
    bool IsJobEntry() const override { return m_job; }
    int EntryNumber() const override { return m_entryNumber; }

    const std::string& PropertyFile() const { return m_file; }
    const std::string& EntryFile() const { return m_entry; }
    // Public and zero-filled, so each test starts from an empty record and can set or read its
    // members directly.
    SendRec record = {};

private:
    std::string m_entry, m_file;
    bool m_hasRecord, m_job;
    int m_entryNumber;
};

// An automation object that is no item at all.
class PlainObject : public CAutomationImpl<Kctl> {
public:
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    // Fails outright: an object that is no item has no account at all.
    HRESULT STDMETHODCALLTYPE get_Account(Account**) override { return E_FAIL; }
};

// A minimal owner of one interface pointer. Copying is deleted so only one owner releases it.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { Reset(); }
    void Reset()
    {
        if (p) p->Release();
        p = nullptr;
    }
    T** operator&()
    {
        // Releasing before handing out the address lets the same ComPtr serve as an out parameter
        // twice without leaking the first object.
        Reset();
        return &p;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Owns one VARIANT; VariantClear at destruction frees a BSTR or releases an interface it holds.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    // The comma operator sets the type tag and the value in one statement; the same pattern
    // appears in the factories below.
    explicit Var(long n) : Var() { v.vt = VT_I4, v.lVal = n; }
    explicit Var(const wchar_t* s) : Var() { v.vt = VT_BSTR, v.bstrVal = SysAllocString(s); }
    static Var Short(short n)
    {
        Var x;
        x.v.vt = VT_I2, x.v.iVal = n;
        return x;
    }
    static Var Bool(bool b)
    {
        Var x;
        x.v.vt = VT_BOOL, x.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return x;
    }
    static Var Date(double d)
    {
        Var x;
        x.v.vt = VT_DATE, x.v.date = d;
        return x;
    }
    static Var Double(double d)
    {
        Var x;
        x.v.vt = VT_R8, x.v.dblVal = d;
        return x;
    }
    // The source is left VT_EMPTY so only the new Var clears the value; this is what lets the case
    // tables be moved into At.
    Var(Var&& o) noexcept : v(o.v) { o.v.vt = VT_EMPTY; }
    Var(const Var&) = delete;
    ~Var() { VariantClear(&v); }
};

// A BSTR argument that is freed after the call.
struct Bstr {
    BSTR s;
    explicit Bstr(const wchar_t* text) : s(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(s); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return s; }
};

// A null BSTR gives an empty string. SysStringLen is used instead of the first NUL, so embedded
// NULs would stay in the text.
std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }

std::wstring Name(Field* f)
{
    BSTR s = nullptr;
    // A failing getter yields a marker text instead of a crash, so the comparison fails with a
    // readable value.
    if (FAILED(f->get_Name(&s))) return L"<failed>";
    std::wstring t = Text(s);
    SysFreeString(s);
    return t;
}

std::wstring Name(IFieldDefinition* d)
{
    BSTR s = nullptr;
    if (FAILED(d->get_Name(&s))) return L"<failed>";
    std::wstring t = Text(s);
    SysFreeString(s);
    return t;
}

// The description and source of the thread's error information, taken off the thread.
std::wstring TakeError(std::wstring* source = nullptr)
{
    IErrorInfo* info = nullptr;
    // GetErrorInfo returns S_FALSE and no object when none is set. It also removes the object from
    // the thread, so each error can be taken once.
    if (GetErrorInfo(0, &info) != S_OK || !info) return L"<none>";
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    std::wstring text = Text(d);
    if (source) *source = Text(s);
    SysFreeString(d);
    SysFreeString(s);
    info->Release();
    return text;
}

UserFieldArray ReadUserFields(const std::string& entry)
{
    // Zero-filled so the count stays 0 if the read finds nothing; the caller frees the list with
    // KNFreeFields.
    UserFieldArray list = {};
    KNGetFieldsFromProperty(entry.c_str(), &list);
    return list;
}

class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        // Each test gets a fresh item with a record, in its own temporary folder; the AddRef is
        // the fixture's reference, which TearDown gives back.
        item = new FakeItem(folder.Path(), true);
        item->AddRef();
        ComPtr<IDispatch> disp;
        // disp.p is passed directly instead of through operator&; that is harmless here because
        // disp is still null.
        ASSERT_EQ(MakeFields(item, nullptr, &disp.p), S_OK);
        ASSERT_EQ(disp->QueryInterface(IID_Fields, reinterpret_cast<void**>(&fields.p)), S_OK);
    }
    void TearDown() override
    {
        // The collection is released before the item and before CoUninitialize.
        fields.Reset();
        item->Release();
        CoUninitialize();
    }

    // The field of an index; null (and the failure reported) when Item refuses it.
    Field* At(Var index, HRESULT expected = S_OK)
    {
        Field* f = nullptr;
        // The result is checked against the expected HRESULT rather than asserted, so one test can
        // probe refused indexes; a field that was returned is kept in held until the fixture ends.
        EXPECT_EQ(fields->Item(index.v, &f), expected);
        if (f) held.emplace_back(f);
        return f;
    }
    Field* At(long n) { return At(Var(n)); }
    Field* At(const wchar_t* name) { return At(Var(name)); }
    // 0xFFFFFFFF when OwnObject yields null; none of the expected ids use that value.
    uint32_t IdOf(Field* f) { return OwnObject<CField>(f) ? OwnObject<CField>(f)->Id() : 0xFFFFFFFF; }

    Var Get(Field* f, HRESULT expected = S_OK)
    {
        // The returned Var owns the value, so a BSTR result is freed when it goes out of scope.
        Var out;
        EXPECT_EQ(f->get_Value(&out.v), expected);
        return out;
    }

    IUserFields* UserFields()
    {
        IUserFields* u = nullptr;
        // Each call asks the collection again; one test uses a second object to check that it
        // reads what the first wrote.
        EXPECT_EQ(fields->get_UserFields(&u), S_OK);
        if (u) heldUser.emplace_back(u);
        return u;
    }

    testsupport::TempFolder folder{"fields_test"};
    FakeItem* item = nullptr;
    ComPtr<Fields> fields;
    // Move-only owner of one reference, so the vectors can grow without releasing an object twice;
    // declaring the move constructor suppresses the implicit copy.
    struct Held {
        IUnknown* p;
        explicit Held(IUnknown* x) : p(x) {}
        Held(Held&& o) noexcept : p(o.p) { o.p = nullptr; }
        ~Held()
        {
            if (p) p->Release();
        }
    };
    std::vector<Held> held;
    std::vector<Held> heldUser;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Numbers and names

TEST_F(FieldsTest, CountsEveryPropertyAndRecordField)
{
    LONG count = 0;
    EXPECT_EQ(fields->get_Count(&count), S_OK);
    // 138 rows: the properties at indexes 0 through 60 and the record fields at 61 through 137.
    EXPECT_EQ(count, 138);
    // A null out pointer is refused with E_POINTER before anything is counted.
    EXPECT_EQ(fields->get_Count(nullptr), E_POINTER);
}

// Below 61 the index is the property number itself; from 61 on the id is 0xC0000000 plus index-61,
// e.g. index 89 gives 0xC0000000+28 and 137 gives +76. Rows 0 and 60 have no name.
TEST_F(FieldsTest, ItemByNumberCoversPropertiesThenRecordFields)
{
    struct Case {
        long index;
        const wchar_t* name;
        uint32_t id;
    } cases[] = {
        {0, L"", 0},
        {1, L"HTML", 1},
        {40, L"Attendees", 40},
        {60, L"", 60},
        {61, L"Status", 0xC0000000},
        {89, L"SourceFileName", 0xC0000000 + 28},
        {137, L"UserHold", 0xC0000000 + 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Field* f = At(c.index);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Name(f), c.name);
        EXPECT_EQ(IdOf(f), c.id);
    }
    // A VT_I2 index is taken like a VT_I4 one; 62 is the second record field.
    Field* shortIndex = At(Var::Short(62));
    ASSERT_NE(shortIndex, nullptr);
    EXPECT_EQ(Name(shortIndex), L"Options");
}

TEST_F(FieldsTest, ItemBeyondTheTablesRaisesOutOfRange)
{
    struct Case {
        const char* label;
        Var index;
    };
    // The "-1" label notes that its low word is 65535, which also lies beyond the 138 rows.
    Case cases[] = {{"138", Var(138L)}, {"-1 (low word 65535)", Var(-1L)}, {"unknown name", Var(L"NoSuchField")}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears any error left on the thread, so a stale description cannot satisfy the checks
        // below.
        SetErrorInfo(0, nullptr);
        At(std::move(c.index), E_FAIL);
        std::wstring source;
        EXPECT_EQ(TakeError(&source), L"Norix: Index is out of range");
        EXPECT_EQ(source, L"NorixOBJAPI.Fields");
    }
    EXPECT_EQ(fields->Item(Var(1L).v, nullptr), E_POINTER);
}

TEST_F(FieldsTest, ItemByNameAndOtherTypes)
{
    // Names match without regard to case; Subject is record field 59, which is index 120.
    Field* subject = At(L"subject");
    ASSERT_NE(subject, nullptr);
    EXPECT_EQ(Name(subject), L"Subject");
    EXPECT_EQ(IdOf(subject), 0xC0000000u + 59);

    // "Comment" is found as property 20, even though the message says record field names are only
    // searched after the property names.
    Field* comment = At(L"COMMENT");
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(IdOf(comment), 20u) << "property names are looked up first";

    // An empty VARIANT is accepted and gives property 0.
    Field* empty = At(Var());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(IdOf(empty), 0u);
    // A double is not converted to the number 61; like the empty VARIANT, it falls through to
    // property 0.
    Field* real = At(Var::Double(61.0));
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(IdOf(real), 0u) << "a type other than a number or a name gives property 0";

    long n = 63;
    Var byRef;
    // A VT_BYREF long is dereferenced, so 63 selects the third record field, Flags, just as a
    // plain 63 would.
    byRef.v.vt = VT_I4 | VT_BYREF;
    byRef.v.plVal = &n;
    Field* deref = At(std::move(byRef));
    ASSERT_NE(deref, nullptr);
    EXPECT_EQ(Name(deref), L"Flags");
}

TEST_F(FieldsTest, GettersWithoutOutPointerAnswerEPointer)
{
    Field* f = At(61);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Parent(nullptr), E_POINTER);
    EXPECT_EQ(f->get_Account(nullptr), E_POINTER);
    // 4 is a typed string number; the null out pointer is refused before the record is looked at.
    EXPECT_EQ(fields->GetText(4, nullptr), E_POINTER);
    EXPECT_EQ(fields->get_UserFields(nullptr), E_POINTER);
    EXPECT_EQ(fields->get__NewEnum(nullptr), E_POINTER);
}

TEST_F(FieldsTest, EnumeratesAllFields)
{
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(fields->get__NewEnum(&unknown), S_OK);
    ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    // Skipping 137 of the 138 fields leaves only the last one for Next.
    ASSERT_EQ(e->Skip(137), S_OK);
    Var last;
    ULONG got = 0;
    EXPECT_EQ(e->Next(1, &last.v, &got), S_OK);
    // Each enumerated VARIANT holds the field as VT_DISPATCH, and Field is reached through
    // QueryInterface.
    ASSERT_EQ(last.v.vt, VT_DISPATCH);
    ComPtr<Field> f;
    ASSERT_EQ(last.v.pdispVal->QueryInterface(IID_Field, reinterpret_cast<void**>(&f)), S_OK);
    EXPECT_EQ(Name(f.p), L"UserHold");
    Var none;
    // Past the end, Next answers S_FALSE rather than an error.
    EXPECT_EQ(e->Next(1, &none.v, &got), S_FALSE);
}

// ---------------------------------------------------------------------------------------------------
// Record fields

TEST_F(FieldsTest, RecordFieldsReadAndWriteByTheirType)
{
    struct Case {
        const wchar_t* name;
        Var put;
        VARTYPE vt;       // what Value gives back
        long long value;  // as an integer (dates: seconds in the record)
        size_t offset;    // where the record holds it
        int width;
    };
    // The puts show the conversions: 0x12345 is cut to the 16 bits 0x2345, VARIANT_TRUE is stored
    // as -1, the text "77" becomes 77, 0x1FF is cut to the byte 0xFF, and the date becomes
    // seconds.
    Case cases[] = {
        {L"Status", Var(0x12345L), VT_I2, 0x2345, 0, 2},
        {L"Options", Var::Bool(true), VT_I2, -1, 2, 2},
        {L"AbortStatus", Var::Short(-2), VT_I2, -2, 32, 2},
        {L"Flags", Var(-2L), VT_I4, -2, 4, 4},
        {L"JobID", Var(L"77"), VT_I4, 77, 421, 4},
        {L"TriesDone", Var(0x1FFL), VT_UI1, 0xFF, 30, 1},
        {L"SendTime", Var::Date(kOleDate20241123_1430), VT_DATE, kSeconds20241123_1430, 26, 4},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        Field* f = At(c.name);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->put_Value(c.put.v), S_OK);
        long long stored = 0;
        // Only width bytes are copied into the zeroed value, so the low bytes on a little-endian
        // machine hold the field and the rest stay 0.
        memcpy(&stored, reinterpret_cast<const uint8_t*>(&item->record) + c.offset, size_t(c.width));
        // The expected value is masked to the field width, e.g. -2 in four bytes is 0xFFFFFFFE and
        // -1 in two bytes is 0xFFFF.
        const long long expectedStored = c.width == 4 ? (long long)(uint32_t)c.value
                                         : c.width == 2 ? (long long)(uint16_t)c.value
                                                        : (long long)(uint8_t)c.value;
        EXPECT_EQ(stored, expectedStored);
        Var got = Get(f);
        ASSERT_EQ(got.v.vt, c.vt);
        switch (c.vt) {
        case VT_I2: EXPECT_EQ(got.v.iVal, c.value); break;
        case VT_I4: EXPECT_EQ(got.v.lVal, c.value); break;
        case VT_UI1: EXPECT_EQ(got.v.bVal, c.value); break;
        // Dates pass through whole seconds, so they are compared with a tolerance rather than
        // exactly.
        case VT_DATE: EXPECT_NEAR(got.v.date, kOleDate20241123_1430, 1e-6); break;
        }
    }
}

TEST_F(FieldsTest, RecordWritersRefuseWrongTypes)
{
    struct Case {
        const wchar_t* name;
        Var put;
    };
    // Each writer refuses its input with E_FAIL: a long for the date and for the text Subject, a
    // text for SourceFileName, and non-numeric text for Flags.
    Case cases[] = {
        {L"SendTime", Var(5L)},
        {L"Subject", Var(5L)},
        {L"SourceFileName", Var(L"NEWNAME")},
        {L"Flags", Var(L"not a number")},
    };
    // A known old name, its terminator included, makes any write to SourceFileName visible.
    memcpy(item->record.SourceFileName, "OLDNAME", 8);
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        Field* f = At(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->put_Value(c.put.v), E_FAIL);
    }
    // After the refusals the record still shows nothing written: the old file name, no send time
    // and no subject.
    EXPECT_STREQ(item->record.SourceFileName, "OLDNAME");
    EXPECT_EQ(item->record.SendTime, 0u);
    EXPECT_STREQ(GetSendRecString(&item->record, kSRSubject), "");
}

TEST_F(FieldsTest, TextFieldsTravelInTheOemCodePage)
{
    Field* subject = At(L"Subject");
    ASSERT_NE(subject, nullptr);
    ASSERT_EQ(subject->put_Value(Var(L"Gr\u00fc\u00dfe \u20ac").v), S_OK);
    // The record holds the OEM bytes, not the wide text.
    EXPECT_STREQ(GetSendRecString(&item->record, kSRSubject), "Gr\x81\xe1" "e \x7f");
    Var got = Get(subject);
    ASSERT_EQ(got.v.vt, VT_BSTR);
    // Reading converts the OEM bytes back, so the wide text returns unchanged, including the euro
    // sign.
    EXPECT_EQ(Text(got.v.bstrVal), L"Gr\u00fc\u00dfe \u20ac");

    BSTR text = nullptr;
    ASSERT_EQ(fields->GetText(kSRSubject, &text), S_OK);
    EXPECT_EQ(Text(text), L"Gr\u00fc\u00dfe \u20ac");
    SysFreeString(text);
    // A number no typed string uses reads as an empty string with S_OK, not as a failure.
    ASSERT_EQ(fields->GetText(1000, &text), S_OK) << "a number no typed string can have";
    EXPECT_EQ(Text(text), L"");
    SysFreeString(text);

    ASSERT_EQ(subject->put_Value(Var(L"").v), S_OK);
    // Writing an empty text removes the typed string from the record instead of storing an empty
    // one.
    EXPECT_EQ(FindTypedString(item->record.Strings, kSendRecStringsSize, kSRSubject), nullptr);
}

TEST_F(FieldsTest, SourceFileNameReadsNoFurtherThanItsField)
{
    memcpy(item->record.SourceFileName, "ABCDEFGHI", 9); // no terminator inside the field
    // Filled with 0x41 bytes so that a read running past SourceFileName would show up as extra
    // characters.
    item->record.ExStatusTime = 0x41414141;
    Var got = Get(At(L"SourceFileName"));
    ASSERT_EQ(got.v.vt, VT_BSTR);
    EXPECT_EQ(Text(got.v.bstrVal), L"ABCDEFGHI");
}

TEST_F(FieldsTest, UserHoldOfAnOrdinaryEntryOnlyChangesTheBit)
{
    item->record.Status = 0x0101;
    Field* hold = At(L"UserHold");
    ASSERT_NE(hold, nullptr);
    ASSERT_EQ(hold->put_Value(Var::Bool(true).v), S_OK);
    // 0x0101 with the hold bit 0x20 set gives 0x0121; the other bits are left as they were.
    EXPECT_EQ(item->record.Status, 0x0121);
    Var got = Get(hold);
    ASSERT_EQ(got.v.vt, VT_BOOL);
    EXPECT_EQ(got.v.boolVal, VARIANT_TRUE);
    // A long 0 is accepted as false and clears only the 0x20 bit again.
    ASSERT_EQ(hold->put_Value(Var(0L).v), S_OK);
    EXPECT_EQ(item->record.Status, 0x0101);
}

// ---------------------------------------------------------------------------------------------------
// Property fields

TEST_F(FieldsTest, PropertyTextAndNumberWritersAndReaders)
{
    const std::string file = item->PropertyFile();
    Field* comment = At(L"Comment");
    ASSERT_NE(comment, nullptr);
    // A property that was never written reads as an empty BSTR, not as an error.
    Var missing = Get(comment);
    ASSERT_EQ(missing.v.vt, VT_BSTR);
    EXPECT_EQ(Text(missing.v.bstrVal), L"");

    ASSERT_EQ(comment->put_Value(Var(L"\u00c4rger \u20ac").v), S_OK);
    // Stored as OEM text with its length + 2.
    char raw[32] = {};
    // With a null buffer the call returns the stored size: the seven OEM bytes plus three, which
    // is 10.
    EXPECT_EQ(KNGetProperty(file.c_str(), 20, nullptr, 0, 0), int(strlen("\x8erger \x7f")) + 2 + 1);
    KNGetProperty(file.c_str(), 20, raw, sizeof raw, 0);
    EXPECT_STREQ(raw, "\x8erger \x7f");
    Var text = Get(comment);
    ASSERT_EQ(text.v.vt, VT_BSTR);
    EXPECT_EQ(Text(text.v.bstrVal), L"\u00c4rger \u20ac") << "what was written reads back unchanged";

    Field* count = At(L"AttachCount");
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(count->put_Value(Var::Short(7).v), S_OK);
    LONG stored = 0;
    // Though put as a short, the count is stored as a four-byte LONG and reads back as VT_I4.
    EXPECT_EQ(KNGetProperty(file.c_str(), 23, &stored, sizeof stored, 0), 4);
    EXPECT_EQ(stored, 7);
    Var number = Get(count);
    ASSERT_EQ(number.v.vt, VT_I4);
    EXPECT_EQ(number.v.lVal, 7);
}

TEST_F(FieldsTest, PropertyRowsWithoutWriterOrName)
{
    struct Case {
        const wchar_t* label;
        long index;
        Var put;
        HRESULT result;
        VARTYPE read; // VT_ILLEGAL: not read
    };
    // Rows differ in what they accept: To and the two empty-reading named rows refuse the put,
    // while the unnamed row 5 and property 0 report S_OK but take nothing.
    Case cases[] = {
        {L"To is refused", 25, Var(L"a@b"), E_FAIL, VT_BSTR},
        {L"HTMLImages is refused and reads empty", 16, Var(L"x"), E_FAIL, VT_EMPTY},
        {L"Tracking reads empty", 30, Var(1L), E_FAIL, VT_EMPTY},
        {L"unnamed row takes nothing", 5, Var(L"x"), S_OK, VT_EMPTY},
        {L"property 0", 0, Var(1L), S_OK, VT_EMPTY},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.label, c.label + wcslen(c.label)));
        Field* f = At(c.index);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->put_Value(c.put.v), c.result);
        EXPECT_EQ(Get(f).v.vt, c.read);
    }
    // A size of 0 shows that row 5 was never written to the property file.
    EXPECT_EQ(KNGetProperty(item->PropertyFile().c_str(), 5, nullptr, 0, 0), 0);
}

TEST(FieldsWithoutItem, ObjectsThatAreNoItemHaveNeitherRecordNorFile)
{
    // This test has no fixture, so it opens and closes COM itself.
    CoInitialize(nullptr);
    auto* plain = new PlainObject;
    plain->AddRef();
    {
        ComPtr<IDispatch> disp;
        ASSERT_EQ(MakeFields(plain, nullptr, &disp.p), S_OK);
        ComPtr<Fields> f;
        ASSERT_EQ(disp->QueryInterface(IID_Fields, reinterpret_cast<void**>(&f)), S_OK);
        LONG count = 0;
        EXPECT_EQ(f->get_Count(&count), S_OK);
        // The table is fixed, so an object without a record or file still counts 138 rows.
        EXPECT_EQ(count, 138);
        // 20 is a property row and 64 a record row; both fail on read and write without a record
        // or property file.
        for (long index : {20L, 64L}) {
            ComPtr<Field> field;
            ASSERT_EQ(f->Item(Var(index).v, &field), S_OK);
            Var v;
            EXPECT_EQ(field->get_Value(&v.v), E_FAIL) << index;
            EXPECT_EQ(field->put_Value(Var(1L).v), E_FAIL) << index;
        }
        BSTR text = nullptr;
        EXPECT_EQ(f->GetText(4, &text), E_FAIL);
        ComPtr<IUserFields> user;
        EXPECT_EQ(f->get_UserFields(&user), E_FAIL);
    }
    plain->Release();
    CoUninitialize();
}

// ---------------------------------------------------------------------------------------------------
// User fields

TEST_F(FieldsTest, UserFieldValueAreaFollowsTheText)
{
    IUserFields* user = UserFields();
    ASSERT_NE(user, nullptr);
    LONG count = -1;
    ASSERT_EQ(user->get_Count(&count), S_OK);
    // A new entry starts with no user fields.
    EXPECT_EQ(count, 0);

    ComPtr<IFieldDefinition> def;
    ASSERT_EQ(user->CreateDefinition(Bstr(L"Note"), KnFieldText, &def), S_OK);
    ComPtr<Field> note;
    // Add writes at once to the entry's user-field property, which ReadUserFields reads back
    // through the entry file path.
    ASSERT_EQ(user->Add(def.p, Var(L"Hi").v, &note), S_OK);
    UserFieldArray list = ReadUserFields(item->EntryFile());
    ASSERT_EQ(list.count, 1);
    // The sizes in these tests fit 70 plus the value's bytes, with 74 as the least: "Hi" and its
    // NUL make 3 bytes, which is raised to 74.
    EXPECT_EQ(list.items[0]->size, 74) << "\"Hi\" and its NUL fill less than the smallest area";
    EXPECT_STREQ(reinterpret_cast<const char*>(list.items[0]->value), "Hi");
    KNFreeFields(&list);

    ASSERT_EQ(note->put_Value(Var(L"Hello").v), S_OK);
    list = ReadUserFields(item->EntryFile());
    ASSERT_EQ(list.count, 1);
    // "Hello" and its NUL are 6 bytes, giving 76, so the area grows with the text.
    EXPECT_EQ(list.items[0]->size, 76);
    EXPECT_STREQ(list.items[0]->name, "Note");
    KNFreeFields(&list);

    Var got;
    ASSERT_EQ(note->get_Value(&got.v), S_OK);
    ASSERT_EQ(got.v.vt, VT_BSTR);
    EXPECT_EQ(Text(got.v.bstrVal), L"Hello");
    EXPECT_EQ(Name(note.p), L"Note");
    ComPtr<Field2> typed;
    // The type is read through the Field2 interface, which the user field also supports.
    ASSERT_EQ(note->QueryInterface(IID_Field2, reinterpret_cast<void**>(&typed)), S_OK);
    KnFieldType type = KnFieldBoolean;
    EXPECT_EQ(typed->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnFieldText);
    EXPECT_EQ(typed->get_Type(nullptr), E_POINTER);
}

TEST_F(FieldsTest, AddingAnExistingNameKeepsItsValue)
{
    IUserFields* user = UserFields();
    ASSERT_NE(user, nullptr);
    ComPtr<IFieldDefinition> def, again;
    ASSERT_EQ(user->CreateDefinition(Bstr(L"Kunde"), KnFieldText, &def), S_OK);
    ComPtr<Field> first, second;
    ASSERT_EQ(user->Add(def.p, Var(L"Meier").v, &first), S_OK);
    ASSERT_EQ(user->CreateDefinition(Bstr(L"KUNDE"), KnFieldNumber, &again), S_OK);
    // "KUNDE" matches "Kunde" regardless of case, so the existing field is returned: its text
    // value stays and the new value and number type are ignored.
    ASSERT_EQ(user->Add(again.p, Var(L"Schulze").v, &second), S_OK);
    Var got;
    ASSERT_EQ(second->get_Value(&got.v), S_OK);
    ASSERT_EQ(got.v.vt, VT_BSTR);
    EXPECT_EQ(Text(got.v.bstrVal), L"Meier");
    LONG count = 0;
    user->get_Count(&count);
    EXPECT_EQ(count, 1);
}

TEST_F(FieldsTest, UserFieldsOfEveryType)
{
    IUserFields* user = UserFields();
    ASSERT_NE(user, nullptr);
    struct Case {
        const wchar_t* name;
        KnFieldType type;
        Var put;
        int size;     // of the stored record
        VARTYPE vt;   // of Value
    };
    // Sizes follow 70 plus the value: a number is stored as the text "12,5" and its NUL (75), a
    // Boolean as a four-byte integer (74), and both date kinds as eight bytes (78). The plain date
    // is given as text in the locale's notation.
    Case cases[] = {
        {L"Betrag", KnFieldNumber, Var::Double(12.5), 75, VT_R8},
        {L"Erledigt", KnFieldBoolean, Var::Bool(true), 74, VT_BOOL},
        {L"Termin", KnFieldDateTime, Var::Date(kOleDate20241123_1430), 78, VT_DATE},
        {L"Tag", KnFieldDate, Var(L"23.11.2024"), 78, VT_DATE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        ComPtr<IFieldDefinition> def;
        ASSERT_EQ(user->CreateDefinition(Bstr(c.name), c.type, &def), S_OK);
        ComPtr<Field> f;
        ASSERT_EQ(user->Add(def.p, c.put.v, &f), S_OK);
        Var got;
        ASSERT_EQ(f->get_Value(&got.v), S_OK);
        EXPECT_EQ(got.v.vt, c.vt);
    }
    UserFieldArray list = ReadUserFields(item->EntryFile());
    ASSERT_EQ(list.count, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(list.items[i]->size, cases[i].size) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(list.items[0]->value), "12,5");
    int32_t flag = 0;
    memcpy(&flag, list.items[1]->value, 4);
    EXPECT_EQ(flag, -1);
    KNFreeFields(&list);

    // A new collection reads what the others wrote.
    IUserFields* fresh = UserFields();
    ASSERT_NE(fresh, nullptr);
    ComPtr<Field> termin;
    ASSERT_EQ(fresh->Item(Var(L"termin").v, &termin), S_OK);
    Var date;
    ASSERT_EQ(termin->get_Value(&date.v), S_OK);
    ASSERT_EQ(date.v.vt, VT_DATE);
    EXPECT_NEAR(date.v.date, kOleDate20241123_1430, 1e-6);
}

TEST_F(FieldsTest, UserFieldPutRefusesWhatItCannotConvert)
{
    IUserFields* user = UserFields();
    ASSERT_NE(user, nullptr);
    ComPtr<IFieldDefinition> def;
    ASSERT_EQ(user->CreateDefinition(Bstr(L"Termin"), KnFieldDate, &def), S_OK);
    ComPtr<Field> f;
    ASSERT_EQ(user->Add(def.p, Var::Date(kOleDate20241123_1430).v, &f), S_OK);
    // A text that is no date is refused, and the stored date stays as it was.
    EXPECT_EQ(f->put_Value(Var(L"kein Datum").v), E_FAIL);
    Var got;
    ASSERT_EQ(f->get_Value(&got.v), S_OK);
    ASSERT_EQ(got.v.vt, VT_DATE);
    EXPECT_NEAR(got.v.date, kOleDate20241123_1430, 1e-6) << "a refused value stores nothing";
}

TEST_F(FieldsTest, UserFieldItemAndDeleteStayInsideTheList)
{
    IUserFields* user = UserFields();
    ASSERT_NE(user, nullptr);
    for (const wchar_t* name : {L"Eins", L"Zwei", L"Drei"}) {
        ComPtr<IFieldDefinition> def;
        ASSERT_EQ(user->CreateDefinition(Bstr(name), KnFieldText, &def), S_OK);
        ComPtr<Field> f;
        ASSERT_EQ(user->Add(def.p, Var(name).v, &f), S_OK);
    }
    struct Case {
        const char* label;
        Var index;
        HRESULT result;
        const wchar_t* name;
    };
    // Indexes are zero-based, so 1 gives the second field; names match regardless of case. An
    // index equal to the count, a negative one, an unknown name and a double all fail with a null
    // out pointer.
    Case cases[] = {
        {"by number", Var(1L), S_OK, L"Zwei"},
        {"by short", Var::Short(2), S_OK, L"Drei"},
        {"by name", Var(L"EINS"), S_OK, L"Eins"},
        {"at the count", Var(3L), E_FAIL, nullptr},
        {"negative", Var(-1L), E_FAIL, nullptr},
        {"unknown name", Var(L"Vier"), E_FAIL, nullptr},
        {"other type", Var::Double(1.0), E_FAIL, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<Field> f;
        EXPECT_EQ(user->Item(c.index.v, &f), c.result);
        if (c.name) {
            ASSERT_TRUE(f);
            EXPECT_EQ(Name(f.p), c.name);
        } else {
            EXPECT_FALSE(f);
        }
    }
    EXPECT_EQ(user->Delete(Var(3L).v), E_FAIL);
    EXPECT_EQ(user->Delete(Var(-1L).v), E_FAIL);
    // Deleting by name works once; the second delete of the same name fails because it is gone.
    EXPECT_EQ(user->Delete(Var(L"zwei").v), S_OK);
    EXPECT_EQ(user->Delete(Var(L"zwei").v), E_FAIL);
    LONG count = 0;
    EXPECT_EQ(user->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(user->get_Count(nullptr), E_POINTER);
    // The file keeps the remaining fields in their original order.
    UserFieldArray list = ReadUserFields(item->EntryFile());
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.items[0]->name, "Eins");
    EXPECT_STREQ(list.items[1]->name, "Drei");
    KNFreeFields(&list);
}

TEST_F(FieldsTest, CreatedDefinitionsAreStoredNowhere)
{
    IUserFields* user = UserFields();
    ASSERT_NE(user, nullptr);
    const std::wstring longName(70, L'x');
    ComPtr<IFieldDefinition> def;
    ASSERT_EQ(user->CreateDefinition(Bstr(longName.c_str()), KnFieldBoolean, &def), S_OK);
    // A 70-character name is cut to its first 59 characters.
    EXPECT_EQ(Name(def.p), std::wstring(59, L'x'));
    KnFieldType type = KnFieldText;
    ASSERT_EQ(def->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnFieldBoolean);
    // A definition made by CreateDefinition carries mark 1, while the definitions saved by the
    // archive collection below carry mark 0.
    EXPECT_EQ(OwnObject<CFieldDefinition>(def.p)->Record().mark, 1);
    // Both setters report success but leave the definition unchanged.
    EXPECT_EQ(def->put_Type(KnFieldText), S_OK);
    EXPECT_EQ(def->put_Name(nullptr), S_OK);
    ASSERT_EQ(def->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnFieldBoolean) << "the setters change nothing";
    LONG count = -1;
    user->get_Count(&count);
    EXPECT_EQ(count, 0);
    // Creating a definition neither adds a user field nor creates the property file.
    EXPECT_EQ(GetFileAttributesA(item->PropertyFile().c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------------------------------------------
// Field definitions

namespace {

// Each test opens the definition collection over "archive.def" in its own temporary folder, with a
// PlainObject as parent.
class FieldDefinitionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        parent = new PlainObject;
        parent->AddRef();
    }
    void TearDown() override
    {
        parent->Release();
        CoUninitialize();
    }
    IFieldDefinitions* Open()
    {
        IFieldDefinitions* d = nullptr;
        EXPECT_EQ(MakeFieldDefinitionsIn(parent, nullptr, folder.Path().c_str(), &d), S_OK);
        return d;
    }
    std::string DefinitionFile() const { return folder.Path() + "\\archive.def"; }
    // The definitions of the file, as stored.
    std::vector<UserFieldRecord> Stored()
    {
        std::vector<UserFieldRecord> out;
        PropertyHandle* h = KNOpenProperty(DefinitionFile().c_str(), kPropOpenRead | kPropOpenNameAsGiven);
        if (!h) return out;
        // The cursor advances with each read of kUserFieldProperty; the loop stops at the first
        // read that does not return a whole record, and a missing file gives an empty list.
        int cursor = 0;
        UserFieldRecord r;
        while (KNReadProperty(h, kUserFieldProperty, &r, sizeof r, &cursor, 0) == int(sizeof r)) out.push_back(r);
        KNCloseProperty(h, 0);
        return out;
    }

    testsupport::TempFolder folder{"fielddefs_test"};
    PlainObject* parent = nullptr;
};

} // namespace

TEST_F(FieldDefinitionsTest, AddAndDeleteArePersisted)
{
    ComPtr<IFieldDefinitions> defs;
    // Open returns an owned pointer, so it is stored directly instead of through operator&.
    defs.p = Open();
    ASSERT_TRUE(defs);
    LONG count = -1;
    ASSERT_EQ(defs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    ComPtr<IFieldDefinition> kunde, datum, again;
    ASSERT_EQ(defs->Add(Bstr(L"Kunde"), KnFieldText, &kunde), S_OK);
    ASSERT_EQ(defs->Add(Bstr(L"Datum"), KnFieldDate, &datum), S_OK);
    ASSERT_EQ(defs->Add(Bstr(L"KUNDE"), KnFieldBoolean, &again), S_OK);
    // A name that matches regardless of case gives the existing definition, which keeps its text
    // type; the file still holds two records.
    EXPECT_EQ(Name(again.p), L"Kunde") << "an existing name gives the existing definition";
    KnFieldType type = KnFieldBoolean;
    again->get_Type(&type);
    EXPECT_EQ(type, KnFieldText);

    // The file is read right after Add, so each Add is written at once.
    std::vector<UserFieldRecord> stored = Stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].size, 74);
    EXPECT_EQ(stored[0].type, KnFieldText);
    EXPECT_EQ(stored[0].mark, 0);
    EXPECT_STREQ(stored[0].name, "Kunde");
    EXPECT_EQ(stored[1].type, KnFieldDate);
    EXPECT_STREQ(stored[1].name, "Datum");

    ComPtr<IFieldDefinitions> reread;
    reread.p = Open();
    ASSERT_EQ(reread->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    ComPtr<IFieldDefinition> byName;
    ASSERT_EQ(reread->Item(Var(L"datum").v, &byName), S_OK);
    EXPECT_EQ(Name(byName.p), L"Datum");

    // Deleting by name rewrites the file without that record.
    EXPECT_EQ(reread->Delete(Var(L"Kunde").v), S_OK);
    stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_STREQ(stored[0].name, "Datum");
}

TEST_F(FieldDefinitionsTest, DefinitionsWithANonzeroMarkAreNotSaved)
{
    // A file with one definition of mark 0 and one of mark 1, as another writer may leave it.
    UserFieldRecord records[2] = {};
    records[0].size = records[1].size = 74;
    records[0].type = KnFieldText;
    strcpy(records[0].name, "Saved");
    records[1].type = KnFieldNumber;
    records[1].mark = 1;
    strcpy(records[1].name, "Transient");
    PropertyHandle* h = KNOpenProperty(DefinitionFile().c_str(), kPropOpenWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    int cursor = 0;
    // Each record is written as 74 bytes, its stored size, with the cursor advancing past it.
    for (const UserFieldRecord& r : records) KNWriteProperty(h, kUserFieldProperty, PropBytes, &r, 74, &cursor, 0);
    KNCloseProperty(h, 0);

    ComPtr<IFieldDefinitions> defs;
    defs.p = Open();
    LONG count = 0;
    ASSERT_EQ(defs->get_Count(&count), S_OK);
    // Both the mark 0 and the mark 1 definitions are read in.
    EXPECT_EQ(count, 2) << "all are read";
    ComPtr<IFieldDefinition> added;
    ASSERT_EQ(defs->Add(Bstr(L"Neu"), KnFieldText, &added), S_OK);
    std::vector<UserFieldRecord> stored = Stored();
    // The next save writes only the mark 0 definition and the new one; the mark 1 definition is
    // dropped from the file.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_STREQ(stored[0].name, "Saved");
    EXPECT_STREQ(stored[1].name, "Neu");
}

TEST_F(FieldDefinitionsTest, ItemStaysInsideTheList)
{
    ComPtr<IFieldDefinitions> defs;
    defs.p = Open();
    ComPtr<IFieldDefinition> d;
    ASSERT_EQ(defs->Add(Bstr(L"Eins"), KnFieldText, &d), S_OK);
    struct Case {
        const char* label;
        Var index;
        HRESULT result;
    };
    // Only index 0 is valid for one definition. Unlike the fields collection, an empty VARIANT is
    // refused here and does not select the first entry.
    Case cases[] = {
        {"0", Var(0L), S_OK},          {"short 0", Var::Short(0), S_OK}, {"at the count", Var(1L), E_FAIL},
        {"negative", Var(-5L), E_FAIL}, {"unknown", Var(L"Zwei"), E_FAIL}, {"empty", Var(), E_FAIL},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IFieldDefinition> item;
        EXPECT_EQ(defs->Item(c.index.v, &item), c.result);
    }
    EXPECT_EQ(defs->Delete(Var(1L).v), E_FAIL);
    EXPECT_EQ(defs->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(defs->Item(Var(0L).v, nullptr), E_POINTER);
    ComPtr<IDispatch> p;
    ASSERT_EQ(defs->get_Parent(&p), S_OK);
    // The collection's parent is the object it was made with, and each definition's parent is the
    // collection.
    EXPECT_EQ(p.p, static_cast<IDispatch*>(parent));
    ComPtr<IDispatch> dp;
    ASSERT_EQ(d->get_Parent(&dp), S_OK);
    EXPECT_EQ(dp.p, static_cast<IDispatch*>(defs.p));
}

TEST_F(FieldDefinitionsTest, AMissingFolderGivesAnEmptyCollection)
{
    ComPtr<IFieldDefinitions> defs;
    ASSERT_EQ(MakeFieldDefinitionsIn(parent, nullptr, (folder.Path() + "\\missing").c_str(), &defs.p), S_OK);
    LONG count = -1;
    ASSERT_EQ(defs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<IFieldDefinition> d;
    // The collection over a missing folder starts empty, and Add still succeeds.
    EXPECT_EQ(defs->Add(Bstr(L"Eins"), KnFieldText, &d), S_OK) << "the write is lost without report";
}

// ---------------------------------------------------------------------------------------------------
// UserHold of a job entry: the server first

namespace {

// What the fake transport's hook saw: how often it ran and the record's Status at that moment.
struct HoldObservation {
    FakeItem* item;
    int calls;
    uint16_t statusSeen;
};

void ObserveStatus(void* context)
{
    // Runs while the request is being sent, so statusSeen is the Status before the field changes
    // the record.
    auto* o = static_cast<HoldObservation*>(context);
    o->calls++;
    o->statusSeen = o->item->record.Status;
}

// The fixture supplies the api handle, the fake transport and the last request sent.
class UserHoldJobTest : public FakeTransportTest {};

} // namespace

TEST_F(UserHoldJobTest, TheServerHearsOfTheChangeBeforeTheRecordShowsIt)
{
    CoInitialize(nullptr);
    testsupport::TempFolder folder("fields_hold");
    ApiHandle* h = Open();
    ASSERT_NE(h, nullptr);
    // A job entry with number 4711, which the request must name as its record.
    auto* job = new FakeItem(folder.Path(), true, true, 4711);
    job->AddRef();
    job->record.Status = 0x0001;
    {
        ComPtr<IDispatch> disp;
        // The fields are bound to the api handle, through which the UserHold of a job is sent to
        // the server.
        ASSERT_EQ(MakeFieldsOnHandle(job, h, &disp.p), S_OK);
        ComPtr<Fields> f;
        ASSERT_EQ(disp->QueryInterface(IID_Fields, reinterpret_cast<void**>(&f)), S_OK);
        ComPtr<Field> hold;
        ASSERT_EQ(f->Item(Var(L"UserHold").v, &hold), S_OK);

        struct Case {
            bool on;
            uint32_t value;  // C
            uint32_t bits;   // D+0
            uint16_t before; // Status when the server is asked
            uint16_t after;
        } cases[] = {
            {true, 0xFFFFF, 32, 0x0001, 0x0021},
            {false, 0xFFFFFFDF, 0, 0x0021, 0x0001},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.on);
            HoldObservation seen = {job, 0, 0};
            const int sentBefore = Fake().requestCount;
            // The hook is set only around this put and removed after it, so later requests are not
            // observed.
            Fake().duringCommand = ObserveStatus;
            Fake().context = &seen;
            ASSERT_EQ(hold->put_Value(Var::Bool(c.on).v), S_OK);
            Fake().duringCommand = nullptr;
            // Each change of UserHold sends exactly one request.
            ASSERT_EQ(Fake().requestCount, sentBefore + 1);
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.statusSeen, c.before);
            EXPECT_EQ(job->record.Status, c.after);
            const RequestBlock& q = LastSent();
            EXPECT_EQ(q.request, 166);
            EXPECT_EQ(q.subCode, 9);
            EXPECT_EQ(q.paramC, c.value);
            EXPECT_EQ(q.record, 4711u);
            // d4 starts at 1 so the check fails if the second data word is not 0.
            uint32_t d0 = 0, d4 = 1;
            memcpy(&d0, q.data, 4);
            memcpy(&d4, q.data + 4, 4);
            EXPECT_EQ(d0, c.bits);
            EXPECT_EQ(d4, 0u);
        }

        // Other fields of a job say nothing to the server.
        const int sent = Fake().requestCount;
        ComPtr<Field> status;
        ASSERT_EQ(f->Item(Var(61L).v, &status), S_OK);
        // Writing Status on a job changes only the record; the request count stays the same.
        EXPECT_EQ(status->put_Value(Var(5L).v), S_OK);
        EXPECT_EQ(Fake().requestCount, sent);
    }
    // The item and the handle are released only after the inner scope has released every field and
    // collection.
    job->Release();
    QBCloseApi(h);
    CoUninitialize();
}
