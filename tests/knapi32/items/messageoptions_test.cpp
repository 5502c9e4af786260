// The sending options of a mail item, with a stand-in for the item that owns them.
#include "common/variants.h"
#include "sendrec.h"
#include "core/timeutil.h"
#include "items/messageoptions.h"
#include <gtest/gtest.h>
#include <oleauto.h>
#include <cstring>

using namespace testvariants;

namespace {

// Stands in for the item that owns the options, which reach the entry record and the two LONG
// values only through these overrides. A test can change a field here and see the options read it,
// or hide the record by clearing hasRecord.
class FakeMailItem : public knapi::CMessageOptionsOwner {
public:
    // Returns null while hasRecord is false, so a test can check that a put with no record still
    // succeeds and leaves record as it was.
    knapi::SendRec* OptionsRecord() override { return hasRecord ? &record : nullptr; }
    // Returned by reference, so put_SendService writes straight into sendService and
    // get_SendService reads whatever the test last stored there.
    LONG& SendServiceValue() override { return sendService; }
    LONG& SensitivityValue() override { return sensitivity; }

    bool hasRecord = true;
    knapi::SendRec record = {};
    LONG sendService = 0;
    LONG sensitivity = 0;
};

// An object that answers the coverpage interface with itself; the options only keep and release it.
class FakeCoverpage : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // Answers both IUnknown and the coverpage interface with this same object, adding a
        // reference each time, so the test can count what the options hold.
        if (riid == IID_IUnknown || riid == __uuidof(Coverpage)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Release never deletes, because the object lives on the test's stack; refs starts at 1 for
    // that owner, so a count back at 1 means every reference handed out was given back.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
};

VARIANT Date(double value)
{
    VARIANT v;
    // VariantInit first, so no field of the variant holds stray data before the type and date are
    // set.
    VariantInit(&v);
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = value;
    return v;
}

double OleDate(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    // The third SYSTEMTIME field is the day of the week and is left 0, as are the seconds and
    // milliseconds.
    SYSTEMTIME t = {year, month, 0, day, hour, minute, 0, 0};
    double date = 0;
    SystemTimeToVariantTime(&t, &date);
    return date;
}

uint32_t Seconds(double date)
{
    int32_t s = 0;
    // Converting through the same library call the options use makes expected record values follow
    // the code under test, not a second conversion.
    knapi::OleDateToUnixTime(date, &s);
    return static_cast<uint32_t>(s);
}

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The options keep reading m_item through its overrides, so the item lives in the fixture
        // for the whole test; TearDown's Release balances this AddRef.
        m_options = new knapi::CMessageOptions(nullptr, &m_item, nullptr);
        m_options->AddRef();
    }
    void TearDown() override { m_options->Release(); }

    VARIANT_BOOL Get(HRESULT (STDMETHODCALLTYPE knapi::CMessageOptions::*getter)(VARIANT_BOOL*))
    {
        // b starts at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter
        // that returns S_OK without writing its result fails the comparison.
        VARIANT_BOOL b = 1;
        EXPECT_EQ((m_options->*getter)(&b), S_OK);
        return b;
    }

    FakeMailItem m_item;
    knapi::CMessageOptions* m_options = nullptr;
};

using O = knapi::CMessageOptions;

TEST_F(OptionsTest, SwitchesStartWithRedialOnlyAndTakeTheirValues)
{
    // Each entry pairs a switch's setter and getter. anyNonZero marks the switches that take any
    // non-zero value as on; the others are on only for VARIANT_TRUE, so putting 1 reads back as
    // off.
    struct Switch {
        const char* name;
        HRESULT (STDMETHODCALLTYPE O::*put)(VARIANT_BOOL);
        HRESULT (STDMETHODCALLTYPE O::*get)(VARIANT_BOOL*);
        bool anyNonZero; // on for 1, not only for -1
    } switches[] = {
        {"DistributionList", &O::put_DistributionList, &O::get_DistributionList, false},
        {"VCard", &O::put_VCard, &O::get_VCard, false},
        {"UserHold", &O::put_UserHold, &O::get_UserHold, false},
        {"OptimizedDelivery", &O::put_OptimizedDelivery, &O::get_OptimizedDelivery, true},
        {"Print", &O::put_Print, &O::get_Print, true},
        {"Redial", &O::put_Redial, &O::get_Redial, true},
        {"TLS", &O::put_TLS, &O::get_TLS, false},
        {"SMIMESigned", &O::put_SMIMESigned, &O::get_SMIMESigned, false},
        {"SMIMECrypted", &O::put_SMIMECrypted, &O::get_SMIMECrypted, false},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.name);
        // Only Redial starts on; every other switch in the table starts off.
        EXPECT_EQ(Get(s.get), std::string(s.name) == "Redial" ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ((m_options->*s.put)(VARIANT_TRUE), S_OK);
        EXPECT_EQ(Get(s.get), VARIANT_TRUE);
        // Putting 1 separates the two rules: OptimizedDelivery, Print and Redial read it as on,
        // the rest as off.
        EXPECT_EQ((m_options->*s.put)(1), S_OK);
        EXPECT_EQ(Get(s.get), s.anyNonZero ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ((m_options->*s.put)(VARIANT_FALSE), S_OK);
        EXPECT_EQ(Get(s.get), VARIANT_FALSE);
    }
    // These three getters are outside the table; all start off, and the next test shows Tracking
    // and RegisteredDelivery refusing to turn on.
    EXPECT_EQ(Get(&O::get_ExtendedCoverpage), VARIANT_FALSE);
    EXPECT_EQ(Get(&O::get_Tracking), VARIANT_FALSE);
    EXPECT_EQ(Get(&O::get_RegisteredDelivery), VARIANT_FALSE);
    // A null out-pointer is refused with E_POINTER instead of being written through.
    EXPECT_EQ(m_options->get_Print(nullptr), E_POINTER);
}

TEST_F(OptionsTest, TrackingNeedsTheServersCapability)
{
    // Nothing in this fixture supplies the server's capability, so both puts fail with E_FAIL and
    // leave the switches off.
    EXPECT_EQ(m_options->put_Tracking(VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(m_options->put_RegisteredDelivery(VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(Get(&O::get_Tracking), VARIANT_FALSE);
    EXPECT_EQ(Get(&O::get_RegisteredDelivery), VARIANT_FALSE);
}

TEST_F(OptionsTest, ScheduleWritesTheSendTimeAndZeroClearsIt)
{
    // The expected SendTime is worked out through Seconds, so it uses the same conversion as the
    // options.
    const double when = OleDate(2030, 5, 17, 9, 30);
    EXPECT_EQ(m_options->put_ScheduleTime(Date(when)), S_OK);
    EXPECT_EQ(m_item.record.SendTime, Seconds(when));
    VARIANT v;
    ASSERT_EQ(m_options->get_ScheduleTime(&v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_DATE);
    EXPECT_EQ(V_DATE(&v), when);

    // A schedule is taken back with 0, in whatever form a client sends it.
    VARIANT zeros[] = {Long(0), Short(0), Double(0), Date(0)};
    for (VARIANT& zero : zeros) {
        SCOPED_TRACE(V_VT(&zero));
        // Each zero form is tried against a freshly set schedule, so a form that was ignored
        // instead of taken as zero would leave SendTime set and fail.
        ASSERT_EQ(m_options->put_ScheduleTime(Date(when)), S_OK);
        EXPECT_EQ(m_options->put_ScheduleTime(zero), S_OK);
        EXPECT_EQ(m_item.record.SendTime, 0u);
        // With no schedule set, the getter fails instead of answering a zero date.
        EXPECT_EQ(m_options->get_ScheduleTime(&v), E_FAIL);
    }

    // Other types are refused and change nothing.
    ASSERT_EQ(m_options->put_ScheduleTime(Date(when)), S_OK);
    VARIANT text = Bstr(L"tomorrow");
    EXPECT_EQ(m_options->put_ScheduleTime(text), E_FAIL);
    VariantClear(&text);
    // A non-zero LONG is refused as well: of the non-date forms, only zero is taken.
    EXPECT_EQ(m_options->put_ScheduleTime(Long(5)), E_FAIL);
    EXPECT_EQ(m_item.record.SendTime, Seconds(when));
    ASSERT_EQ(m_options->get_ScheduleTime(&v), S_OK);
    EXPECT_EQ(V_DATE(&v), when);

    // Without an entry record only the value is kept.
    m_item.hasRecord = false;
    // A marker value: with the record hidden, the put must leave it unchanged.
    m_item.record.SendTime = 7;
    EXPECT_EQ(m_options->put_ScheduleTime(Date(OleDate(2031, 1, 1, 0, 0))), S_OK);
    EXPECT_EQ(m_item.record.SendTime, 7u);
}

TEST_F(OptionsTest, ExpirationTime)
{
    const double when = OleDate(2031, 2, 3, 4, 5);
    VARIANT v;
    EXPECT_EQ(m_options->get_ExpirationTime(&v), E_FAIL);
    EXPECT_EQ(m_options->put_ExpirationTime(Date(when)), S_OK);
    EXPECT_EQ(m_item.record.ExpireTime, Seconds(when));
    // A non-zero double is refused here, and the expiration already stored stays.
    EXPECT_EQ(m_options->put_ExpirationTime(Double(1)), E_FAIL);
    EXPECT_EQ(m_item.record.ExpireTime, Seconds(when));
    EXPECT_EQ(m_options->put_ExpirationTime(Date(0)), S_OK);
    EXPECT_EQ(m_item.record.ExpireTime, 0u);
    EXPECT_EQ(m_options->get_ExpirationTime(&v), E_FAIL);
}

TEST_F(OptionsTest, PriorityAndValidationWriteTheirRecordBits)
{
    // Bits 2 and 3 of 0xF0F3 are clear, so the expected values 0xF0F3 | 8 and 0xF0F3 | 4 show that
    // priority lands in those two bits only, with Important as 2 and Low as 1. Going from 2 to 1
    // also shows the old value is cleared first.
    m_item.record.Options = 0xF0F3;
    // 0xFFFFFF9F clears only bits 5 and 6, so validation 2 gives 0xFFFFFFDF and then 1 gives
    // 0xFFFFFFBF: the old value is cleared and every other bit is kept.
    m_item.record.Flags = 0xFFFFFF9F;
    EXPECT_EQ(m_options->put_Priority(KnMsgPriorityImportant), S_OK);
    EXPECT_EQ(m_item.record.Options, 0xF0F3 | (2 << 2));
    KnMessagePriority priority = KnMsgPriorityNormal;
    ASSERT_EQ(m_options->get_Priority(&priority), S_OK);
    EXPECT_EQ(priority, KnMsgPriorityImportant);
    EXPECT_EQ(m_options->put_Priority(KnMsgPriorityLow), S_OK);
    EXPECT_EQ(m_item.record.Options, 0xF0F3 | (1 << 2));

    EXPECT_EQ(m_options->put_Validation(static_cast<KnMessageValidation>(2)), S_OK);
    EXPECT_EQ(m_item.record.Flags, 0xFFFFFF9Fu | (2u << 5));
    EXPECT_EQ(m_options->put_Validation(static_cast<KnMessageValidation>(1)), S_OK);
    EXPECT_EQ(m_item.record.Flags, 0xFFFFFF9Fu | (1u << 5));
    // A value out of range keeps to the field's two bits.
    m_item.record.Flags = 0;
    // 0xFF is masked to its low two bits, 3, and stored as 3 << 5 = 0x60, with nothing spilling
    // into higher bits.
    EXPECT_EQ(m_options->put_Validation(static_cast<KnMessageValidation>(0xFF)), S_OK);
    EXPECT_EQ(m_item.record.Flags, 3u << 5);
}

TEST_F(OptionsTest, TextsAndValues)
{
    // Each entry pairs a text property's setter and getter; all five are checked the same way.
    struct Text {
        const char* name;
        HRESULT (STDMETHODCALLTYPE O::*put)(BSTR);
        HRESULT (STDMETHODCALLTYPE O::*get)(BSTR*);
    } texts[] = {
        {"FaxBoxDocument", &O::put_FaxBoxDocument, &O::get_FaxBoxDocument},
        {"DestinationArchive", &O::put_DestinationArchive, &O::get_DestinationArchive},
        {"BroadcastList", &O::put_BroadcastList, &O::get_BroadcastList},
        {"FaxForm", &O::put_FaxForm, &O::get_FaxForm},
        {"ReplyTo", &O::put_ReplyTo, &O::get_ReplyTo},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        // out starts as a non-null junk pointer, so the first check proves the getter writes null
        // for a text never set rather than leaving the pointer alone.
        BSTR out = reinterpret_cast<BSTR>(1);
        ASSERT_EQ((m_options->*t.get)(&out), S_OK);
        EXPECT_EQ(out, nullptr) << "never set";
        BSTR in = SysAllocString(L"a@b.example");
        EXPECT_EQ((m_options->*t.put)(in), S_OK);
        // The caller frees its string right after the put, so the later get can succeed only if
        // the options keep a copy of their own.
        SysFreeString(in);
        ASSERT_EQ((m_options->*t.get)(&out), S_OK);
        EXPECT_EQ(testvariants::Text(out), L"a@b.example");
        // A null BSTR counts as an empty text that has been set: the getter then gives a non-null
        // empty string, not the null of a text never set.
        EXPECT_EQ((m_options->*t.put)(nullptr), S_OK);
        ASSERT_EQ((m_options->*t.get)(&out), S_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(testvariants::Text(out), L"");
    }

    EXPECT_EQ(m_options->put_SendService(7), S_OK);
    EXPECT_EQ(m_item.sendService, 7);
    EXPECT_EQ(m_options->put_Sensitivity(static_cast<KnSensitivity>(2)), S_OK);
    EXPECT_EQ(m_item.sensitivity, 2);
    // Changing the item's value directly shows that the getter reads through the owner's reference
    // at each call, not a copy made at the put.
    m_item.sendService = 9;
    LONG service = 0;
    ASSERT_EQ(m_options->get_SendService(&service), S_OK);
    EXPECT_EQ(service, 9);

    VARIANT v;
    EXPECT_EQ(m_options->get_ReminderTime(&v), E_FAIL);
    // A VT_I4 is refused; the reminder takes a VT_DATE.
    EXPECT_EQ(m_options->put_ReminderTime(Long(3)), E_FAIL);
    EXPECT_EQ(m_options->put_ReminderTime(Date(45000.5)), S_OK);
    ASSERT_EQ(m_options->get_ReminderTime(&v), S_OK);
    EXPECT_EQ(V_DATE(&v), 45000.5);
    // ReplyReminder takes a VT_DATE the same way and returns it unchanged.
    EXPECT_EQ(m_options->put_ReplyReminder(Date(45001)), S_OK);
    ASSERT_EQ(m_options->get_ReplyReminder(&v), S_OK);
    EXPECT_EQ(V_DATE(&v), 45001.0);
}

TEST_F(OptionsTest, Coverpage)
{
    // page starts as a junk non-null pointer, so the test sees the failing getter clear it to
    // null.
    Coverpage* page = reinterpret_cast<Coverpage*>(1);
    EXPECT_EQ(m_options->get_Coverpage(&page), E_FAIL);
    EXPECT_EQ(page, nullptr);
    // The failure also leaves an error description for the caller, read back through the test
    // helper.
    EXPECT_EQ(ErrorDescription(), L"Norix: The object does not support this property");

    FakeCoverpage cover;
    VARIANT object;
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = reinterpret_cast<IDispatch*>(&cover);
    // The second argument turns ExtendedCoverpage on along with storing the object.
    EXPECT_EQ(m_options->SetCoverpage(object, Bool(true)), S_OK);
    EXPECT_EQ(Get(&O::get_ExtendedCoverpage), VARIANT_TRUE);
    ASSERT_EQ(m_options->get_Coverpage(&page), S_OK);
    EXPECT_EQ(static_cast<void*>(page), static_cast<void*>(&cover));
    // get_Coverpage hands out the same object with a reference added, which this Release gives
    // back.
    page->Release();

    // A missing argument is refused and changes nothing.
    EXPECT_EQ(m_options->SetCoverpage(Missing(), Bool(false)), E_FAIL);
    // The refused call keeps both the flag and the stored object.
    EXPECT_EQ(Get(&O::get_ExtendedCoverpage), VARIANT_TRUE);
    ASSERT_EQ(m_options->get_Coverpage(&page), S_OK);
    page->Release();

    VARIANT empty;
    VariantInit(&empty);
    // An empty variant clears both the coverpage and the flag, so the getter fails again and the
    // options give back the reference they held.
    EXPECT_EQ(m_options->SetCoverpage(empty, Bool(false)), S_OK);
    EXPECT_EQ(Get(&O::get_ExtendedCoverpage), VARIANT_FALSE);
    EXPECT_EQ(m_options->get_Coverpage(&page), E_FAIL);
    EXPECT_EQ(cover.refs, 1u) << "every reference the options took is given back";
}

} // namespace
