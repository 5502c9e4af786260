// The extended field model of the IMessageItem2 family: every row of the record, property-file and
// contact tables by name, by position, by identifier and by late binding on the item, against an entry
// of a fresh share; the computed fields, the time fields by type, the address lists, the notes in the
// body file, and the item members that use the fields (Send, Attachments, Save).
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "items/messageitem2.h"
#include "propfile.h"
#include "core/requests.h"
#include "core/timeutil_exports.h"
#include "typedstrings.h"
#include "items/contactrecord.h"
#include "core/entryfiles.h"
#include "items/fieldsex.h"
#include <oleauto.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;

namespace {

// --- the tables as the field model must offer them --------------------------------------------------

enum Kind { kByte, kShort, kLong, kTime, kString, kText, kComputed };

// One row of the record table. location is a byte offset into SendRec for byte, short, long, time
// and text rows, the typed string number for string rows, and unused (0) for computed rows.
struct RecordCase {
    const char* name;
    uint32_t id;
    Kind kind;
    int location; // byte offset or typed string
};

// The rows in the order the Fields collection enumerates them. Each identifier's low bits equal
// the row's position, from 0x00 for Status to 0x62 (98) for SRFromDisplay, and that position is
// also the numeric index Fields.Item accepts. Some rows share bytes, such as QID and RecNo at
// offset 16.
const RecordCase kRecordCases[] = {
    {"Status", 0x80002000, kShort, 0}, {"Options", 0x80002001, kShort, 2}, {"Flags", 0x80003002, kLong, 4},
    {"FlagsEx", 0x80003003, kLong, 8}, {"Owner", 0x80003004, kLong, 12}, {"QID", 0x80003005, kLong, 16},
    {"PageCount", 0x80002006, kShort, 20}, {"StatusTime", 0x80007007, kTime, 22},
    {"SendTime", 0x80007008, kTime, 26}, {"TriesDone", 0x80010009, kByte, 30}, {"ErrorNo", 0x8001000A, kByte, 31},
    {"AbortStatus", 0x8000200B, kShort, 32}, {"TotalBroadCastCnt", 0x8000300C, kLong, 34},
    {"PagesSent", 0x8001000D, kByte, 38}, {"FaxBoxFlags", 0x8001000E, kByte, 39},
    {"RndCount", 0x8000200F, kShort, 40}, {"BaudRate", 0x80002010, kShort, 42}, {"ActLine", 0x80010011, kByte, 44},
    {"RecNo", 0x80002012, kLong, 16}, {"UnitsCount", 0x80002013, kShort, 47},
    {"Duration", 0x80002014, kShort, 49}, {"PrintedOn", 0x80010015, kByte, 51},
    {"MaxRepeats", 0x80010016, kByte, 52}, {"NoticeType", 0x80010017, kByte, 53},
    {"SysType", 0x80010018, kByte, 55}, {"NextBroadCastPos", 0x80003019, kLong, 56},
    {"Printing", 0x8001001A, kByte, 60}, {"OutPRNNo", 0x8000301B, kLong, 61},
    {"SourceFileName", 0x8000801C, kText, 65}, {"ExStatusTime", 0x8000301D, kLong, 74},
    {"Account", 0x8000201E, kShort, 78}, {"AllowedTLDLine", 0x8001001F, kByte, 80},
    {"SenderID", 0x80003020, kLong, 84}, {"ScheduleReminderOffset", 0x80003021, kLong, 92},
    {"RoutSign", 0x80010022, kByte, 105}, {"Application", 0x80010023, kByte, 106},
    {"CurrentNumber", 0x80003024, kLong, 107}, {"ErrorGroup", 0x80010025, kByte, 111},
    {"LastChangedTime", 0x80007026, kTime, 376}, {"ExpireTime", 0x80007027, kTime, 381},
    {"NewDocType", 0x80010028, kByte, 380}, {"ExtDocType", 0x80010029, kByte, 385},
    {"ArchiveProtocolPrinter", 0x8000302A, kLong, 386}, {"TrackingRecNo", 0x8000302B, kLong, 390},
    {"TrackingJobID", 0x8000302C, kLong, 394}, {"Command", 0x8000302D, kLong, 398},
    {"SymbolColor", 0x8001002E, kByte, 402}, {"ReminderBits", 0x8000302F, kLong, 403},
    {"ServiceID", 0x80010030, kByte, 407}, {"OrigDuration", 0x80002031, kShort, 409},
    {"RatesNo", 0x80010032, kByte, 415}, {"StopTime", 0x80007033, kTime, 416}, {"JobID", 0x80003034, kLong, 421},
    {"Creator", 0x80003035, kLong, 426}, {"Delivery", 0x80010036, kByte, 420},
    {"SymNumber", 0x80010037, kByte, 425}, {"SRTo", 0x80008038, kString, 1}, {"SRFrom", 0x80008039, kString, 2},
    {"FileName", 0x8000803A, kString, 3}, {"Subject", 0x8000803B, kString, 4}, {"TxCSID", 0x8000803C, kString, 5},
    {"ErrorInfo", 0x8000803D, kString, 6}, {"AccountKey", 0x8000803E, kString, 8},
    {"RoutingID", 0x8000803F, kString, 9}, {"DestPath", 0x80008040, kString, 25},
    {"Contact", 0x80008041, kString, 26}, {"Provider", 0x80008042, kString, 27}, {"MsgID", 0x80008043, kString, 30},
    {"FullName", 0x80008044, kString, 31}, {"SubAddress", 0x80008045, kString, 32},
    {"Location", 0x80008046, kString, 33}, {"OutgoingCLI", 0x80008047, kString, 34},
    {"ContentType", 0x80008048, kString, 35}, {"SRReplyTo", 0x80008049, kString, 36},
    {"TckReplyTo", 0x8000804A, kString, 37}, {"NDSUserName", 0x8000804B, kString, 38},
    {"Priority", 0x8000304C, kComputed, 0}, {"Viewed", 0x8000B04D, kComputed, 0},
    {"ReminderTime", 0x8000304E, kComputed, 0}, {"AllDayEvent", 0x8000B04F, kComputed, 0},
    {"RecurrencePattern", 0x80009050, kComputed, 0}, {"DocumentType", 0x80003051, kComputed, 0},
    {"ExternalMessage", 0x8000B052, kComputed, 0}, {"ShowAs", 0x80003053, kComputed, 0},
    {"Private", 0x8000B054, kComputed, 0}, {"TrackingFlags", 0x8000B055, kComputed, 0},
    {"UserHold", 0x8000B056, kComputed, 0}, {"Received", 0x8000B057, kComputed, 0},
    {"Completed", 0x8000B058, kComputed, 0}, {"TaskStartTime", 0x80007059, kTime, 386},
    {"Rating", 0x8000305A, kComputed, 0}, {"AutomationValue", 0x8000805B, kString, 45},
    {"TaskPercentage", 0x8000305C, kComputed, 0}, {"TaskStatus", 0x8000305D, kComputed, 0},
    {"Link", 0x8000805E, kString, 40}, {"SpamStatus", 0x8000305F, kByte, 104},
    {"ExternalExtension", 0x80008060, kString, 47}, {"IconNo", 0x80010061, kByte, 54},
    {"SRFromDisplay", 0x80008062, kString, 55},
};
// The 99 record rows take positions 0 to 98, so the property rows begin at position 99.
static_assert(sizeof kRecordCases / sizeof kRecordCases[0] == 99, "every record row");

// Chooses how a property row is written and checked. property is the number read back with
// KNGetProperty; the body row's 0 is unused, because its text goes to the .001 file.
enum PropertyKind { kPText, kPLong, kPList, kPImages, kPRefused, kPBody, kPTime, kPHtml };

struct PropertyCase {
    const char* name;
    uint32_t id;
    PropertyKind kind;
    uint32_t property;
};

// The property rows take positions 99 to 136. Their identifiers' low bits again count from 0, so
// Sensitivity is 0x25 (37), which is position 136.
const PropertyCase kPropertyCases[] = {
    {"HTML", 0xC0008000, kPHtml, 1}, {"RTF", 0xC0008001, kPText, 2},
    {"TrackingReplyAddress", 0xC0008002, kPText, 14}, {"MessageID", 0xC0008003, kPText, 15},
    {"HTMLImages", 0xC2008004, kPImages, 16}, {"SMTPHeader", 0xC0008005, kPText, 17},
    {"OrigMessage", 0xC0008006, kPText, 18}, {"Comment", 0xC0008007, kPText, 20},
    {"Communication", 0xC0008008, kPText, 21}, {"AttachCount", 0xC0003009, kPLong, 23},
    {"ReplyTo", 0xC000800A, kPList, 24}, {"To", 0xC200800B, kPList, 25}, {"Cc", 0xC200800C, kPList, 26},
    {"Bcc", 0xC200800D, kPList, 27}, {"FullnameFrom", 0xC000800E, kPText, 28},
    {"FullnameTo", 0xC000800F, kPText, 29}, {"Tracking", 0xC2000010, kPRefused, 30},
    {"ExternalAddress", 0xC0008011, kPText, 31}, {"ExternalArchive", 0xC0008012, kPText, 32},
    {"SendTimeMsg", 0xC0003013, kPLong, 33}, {"ExternalDomain", 0xC0008014, kPText, 34},
    {"InfoComment", 0xC0003015, kPLong, 35}, {"OCRDone", 0xC0003016, kPLong, 36},
    {"PDAMessageID", 0xC0003017, kPLong, 37}, {"Reference", 0xC0008018, kPText, 42},
    {"ForwardReplyAddresses", 0xC2008019, kPList, 39}, {"Attendees", 0xC200801A, kPList, 40},
    {"ICalendar", 0xC000801B, kPText, 41}, {"Content", 0xC000801C, kPBody, 0},
    {"PDAJobRecordID", 0xC000801D, kPText, 49}, {"TaskCompanies", 0xC000801E, kPText, 204},
    {"TaskDateCompleted", 0xC000701F, kPTime, 201}, {"TaskActualWork", 0xC0003020, kPLong, 203},
    {"TaskTotalWork", 0xC0003021, kPLong, 202}, {"HTMLDisplayContent", 0xC0008022, kPHtml, 1},
    {"Charset", 0xC0008023, kPText, 231}, {"CharsetHtml", 0xC0008024, kPText, 230},
    {"Sensitivity", 0xC0003025, kPLong, 310},
};
static_assert(sizeof kPropertyCases / sizeof kPropertyCases[0] == 38, "every property row");

// Some rows share one field of the contact's list: Telephone and PhoneOffice are both 12, Partner
// and LastName both 13, DisplayName and ShowName both 18. Writing one of them changes what the
// other reads.
struct ContactCase {
    const char* name;
    uint32_t id;
    int field; // the field list's number; -1 DefaultAddress, -2 AddressCategories, -3 Notes
};

// The contact rows follow at positions 137 to 167. They answer only on contact entries and are
// left out of the count.
const ContactCase kContactCases[] = {
    {"AltFaxNumber", 0xE0008000, 11}, {"Telephone", 0xE0008001, 12}, {"Partner", 0xE0008002, 13},
    {"Street", 0xE0008003, 14}, {"City", 0xE0008004, 15}, {"Country", 0xE0008005, 16},
    {"DisplayName", 0xE0008006, 18}, {"ShowName", 0xE0008007, 18}, {"FirstName", 0xE0008008, 30},
    {"MiddleInitial", 0xE0008009, 31}, {"LastName", 0xE000800A, 13}, {"Salutation", 0xE000800B, 33},
    {"Title", 0xE000800C, 34}, {"Company", 0xE000800D, 35}, {"PostalCode", 0xE000800E, 36},
    {"PhoneOffice", 0xE000800F, 12}, {"PhonePrivate", 0xE0008010, 38}, {"PhoneMobile", 0xE0008011, 39},
    {"FaxNumber", 0xE0008012, 10}, {"FaxNumber2", 0xE0008013, 40}, {"eMail", 0xE0008014, 41},
    {"VoiceBox", 0xE0008015, 42}, {"SMSNumber", 0xE0008016, 43}, {"DayOfBirth", 0xE0008017, 45},
    {"WebSite", 0xE0008018, 46}, {"State", 0xE0008019, 47}, {"eMail2", 0xE000801A, 48},
    {"DefaultAddress", 0xE000301B, -1}, {"AddressCategories", 0xE000301C, -2}, {"PDACategory", 0xE000801D, 49},
    {"Notes", 0xE000801E, -3},
};
static_assert(sizeof kContactCases / sizeof kContactCases[0] == 31, "every contact row");

// --- helpers ---------------------------------------------------------------------------------------

struct Var {
    // Owns one VARIANT and clears it on scope exit. Copying is deleted so that no two wrappers
    // clear the same contents, and the constructor from a VARIANT takes over the contents it is
    // given.
    VARIANT v;
    Var() { VariantInit(&v); }
    explicit Var(const VARIANT& from) : v(from) {}
    ~Var() { VariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// A date variant holds no resource, so it can be passed by value and cleared without effect.
VARIANT Date(double date)
{
    VARIANT v;
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = date;
    return v;
}

// Converts Unix seconds to an OLE date through the library's helper, which takes the seconds as a
// signed 32-bit value.
double DateOf(uint32_t seconds)
{
    const int32_t s = int32_t(seconds);
    double date = 0;
    KNUnixTimeToOleDate(&s, &date);
    return date;
}

typedef std::vector<std::pair<std::wstring, std::wstring>> Rows;

// Builds a rows-by-2 array with both lower bounds at 0: column 0 holds the first text of each
// pair, column 1 the second. SafeArrayPutElement stores its own copy of a BSTR, so each temporary
// is freed right after.
VARIANT RowsValue(const Rows& rows)
{
    SAFEARRAYBOUND bounds[2] = {{ULONG(rows.size()), 0}, {2, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
    for (LONG i = 0; i < LONG(rows.size()); ++i) {
        for (LONG column = 0; column < 2; ++column) {
            LONG index[2] = {i, column};
            BSTR cell = SysAllocString(column == 0 ? rows[i].first.c_str() : rows[i].second.c_str());
            SafeArrayPutElement(array, index, cell);
            SysFreeString(cell);
        }
    }
    VARIANT v;
    V_VT(&v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&v) = array;
    return v;
}

// Reverses RowsValue for any lower bound of the first dimension, but always reads columns 0 and 1.
// Anything that is not a two-dimensional BSTR array yields no rows.
Rows RowsOf(const VARIANT& v)
{
    Rows rows;
    if (V_VT(&v) != (VT_ARRAY | VT_BSTR) || SafeArrayGetDim(V_ARRAY(&v)) != 2) return rows;
    LONG first = 0, last = -1;
    SafeArrayGetLBound(V_ARRAY(&v), 1, &first);
    SafeArrayGetUBound(V_ARRAY(&v), 1, &last);
    for (LONG i = first; i <= last; ++i) {
        std::wstring cells[2];
        for (LONG column = 0; column < 2; ++column) {
            LONG index[2] = {i, column};
            BSTR cell = nullptr;
            SafeArrayGetElement(V_ARRAY(&v), index, &cell);
            cells[column] = Text(cell);
        }
        rows.emplace_back(cells[0], cells[1]);
    }
    return rows;
}

// Two results of reading the same field agree.
::testing::AssertionResult Same(const VARIANT& a, const VARIANT& b)
{
    // Both values must carry the same type before their contents are compared, so a short and a
    // long with equal numbers still differ. A null BSTR equals an empty one, arrays compare row by
    // row, and two dispatch values only need to be non-null, not the same object.
    if (V_VT(&a) != V_VT(&b)) return ::testing::AssertionFailure() << "types " << V_VT(&a) << " and " << V_VT(&b);
    switch (V_VT(&a)) {
    case VT_BSTR:
        if (std::wstring(V_BSTR(&a) ? V_BSTR(&a) : L"") == (V_BSTR(&b) ? V_BSTR(&b) : L""))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "texts differ";
    case VT_ARRAY | VT_BSTR:
        return RowsOf(a) == RowsOf(b) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "rows differ";
    case VT_DISPATCH:
        return V_DISPATCH(&a) && V_DISPATCH(&b) ? ::testing::AssertionSuccess()
                                                : ::testing::AssertionFailure() << "no object";
    case VT_UI1: return V_UI1(&a) == V_UI1(&b) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    case VT_I2:
    // VT_BOOL is compared through the short member, because a VARIANT_BOOL shares the storage of
    // VT_I2.
    case VT_BOOL: return V_I2(&a) == V_I2(&b) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    case VT_I4: return V_I4(&a) == V_I4(&b) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    case VT_DATE: return V_DATE(&a) == V_DATE(&b) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    default: return ::testing::AssertionFailure() << "unexpected type " << V_VT(&a);
    }
}

// Reads the typed string with the given number from the record's string area, for example 4 for
// the subject and 3 for the file name, as the record table lists.
const char* RecordString(SendRec* record, int number)
{
    return GetTypedString(nullptr, record->Strings, kSendRecStringsSize, number);
}

void SetRecordString(SendRec& record, int number, const char* text)
{
    SetTypedString(record.Strings, kSendRecStringsSize, text, -1, number);
}

// Puts the document type in bits 12 and up of Options, so 2 gives 0x2000; every other field starts
// at zero. The tests use 6 for contact entries, 5 for the audio entry and 0 for the fax entry.
SendRec RecordOfDocument(int documentType)
{
    SendRec r = {};
    r.Options = static_cast<uint16_t>(documentType << 12);
    return r;
}

// Reads the value with memcpy, so offsets that are not aligned to the type's size, such as 47 or
// 61, are read without an unaligned access.
template <class T>
T At(const SendRec* record, int offset)
{
    T value;
    memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// Asks for the length first with a null buffer; zero or less means the property is absent and
// gives an empty string. The second call gets one byte more for the terminator, and the result is
// cut at the first null.
std::string PropertyText(const std::string& base, uint32_t id)
{
    const int length = KNGetProperty(base.c_str(), id, nullptr, 0, 0);
    if (length <= 0) return std::string();
    std::string text(size_t(length) + 1, '\0');
    KNGetProperty(base.c_str(), id, &text[0], length + 1, 0);
    text.resize(strlen(text.c_str()));
    return text;
}

// Each test logs on in SetUp and works on an archive object over the user 00000001 inbox of the
// test share.
class FieldsExTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // A fatal failure in the base SetUp ends SetUp before the logon is tried.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        m_object = Object();
        m_in = ArchiveRoot() + "user\\00000001\\in";
        m_inArchive = new CArchive(static_cast<Account*>(m_object), m_object, m_in.c_str(), 0, -1);
        m_inArchive->AddRef();
    }
    void TearDown() override
    {
        if (m_inArchive) m_inArchive->Release();
        AccountTest::TearDown();
    }

    // A new entry of the inbox; the server gives its number and the base path of its files.
    SendRec AddEntry(SendRec record, const char* subject = "entry")
    {
        // The inbox path goes in as the file name and the subject as typed string 4. The same
        // buffer is passed as input and as output, so the returned copy holds what the server
        // wrote back, including the QID that StoredEntry later uses.
        SetRecordString(record, kSRFileName, m_in.c_str());
        SetRecordString(record, kSRSubject, subject);
        QBDirectoryA(m_object->Handle(), 403, reinterpret_cast<char*>(&record), sizeof record, sizeof record);
        return record;
    }
    SendRec StoredEntry(uint32_t number)
    {
        SendRec record = {};
        // Fetches the server's current copy of the entry by its number. A result of zero or less
        // means none was found and is reported together with the number.
        EXPECT_GT(m_object->GetRecordByKey(m_in.c_str(), 34, number, &record, sizeof record), 0) << number;
        return record;
    }
    IMessageItem2* Item(const SendRec& record)
    {
        // MakeEntryItem chooses the item class from EntryKind of the record. The caller owns the
        // reference added here and releases it.
        IMessageItem2* item = MakeEntryItem(m_inArchive, EntryKind(record), record);
        if (item) item->AddRef();
        return item;
    }
    // The record inside the item object itself: changes made through this pointer are what the
    // item's fields read next, and field writes show up here at once.
    static SendRec* Own(IMessageItem2* item) { return OwnObject<CMessageItem2Base>(item)->Record(); }
    // The entry's base path, taken from the FileName typed string. The body file .001 and the
    // attachment files .$00, .$01 and so on are named by appending to it.
    static std::string Base(IMessageItem2* item) { return RecordString(Own(item), kSRFileName); }

    // Fields comes back as an IDispatch and is queried for the Fields interface; the dispatch
    // reference is then dropped. A null result means the item gave no Fields.
    static Fields* FieldsOf(IMessageItem2* item)
    {
        IDispatch* dispatch = nullptr;
        EXPECT_EQ(item->get_Fields(&dispatch), S_OK);
        Fields* fields = nullptr;
        if (dispatch) dispatch->QueryInterface(IID_Fields, reinterpret_cast<void**>(&fields));
        if (dispatch) dispatch->Release();
        return fields;
    }
    // Field.Value by name or identifier.
    static HRESULT Get(Fields* fields, VARIANT index, VARIANT* out)
    {
        VariantInit(out);
        Field* field = nullptr;
        HRESULT hr = fields->Item(index, &field);
        VariantClear(&index);
        if (FAILED(hr)) return hr;
        hr = field->get_Value(out);
        field->Release();
        return hr;
    }
    // Consumes both index and value, clearing them whether or not the lookup succeeds. A failed
    // lookup returns its own error and writes nothing.
    static HRESULT Put(Fields* fields, VARIANT index, VARIANT value)
    {
        Field* field = nullptr;
        HRESULT hr = fields->Item(index, &field);
        VariantClear(&index);
        if (SUCCEEDED(hr)) {
            hr = field->put_Value(value);
            field->Release();
        }
        VariantClear(&value);
        return hr;
    }
    static HRESULT Get(Fields* fields, const char* name, VARIANT* out)
    {
        // The name is widened one char at a time, which suits the ASCII names of the tables only.
        return Get(fields, Bstr(std::wstring(name, name + strlen(name))), out);
    }
    static HRESULT Put(Fields* fields, const char* name, VARIANT value)
    {
        return Put(fields, Bstr(std::wstring(name, name + strlen(name))), value);
    }
    // Late binding on the item itself.
    static HRESULT InvokeGet(IDispatch* item, uint32_t id, VARIANT* out)
    {
        // Asks for the value as a property or as a method call with no arguments, the way
        // scripting clients do.
        VariantInit(out);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        return item->Invoke(DISPID(id), IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, out, nullptr,
                            nullptr);
    }
    static HRESULT InvokePut(IDispatch* item, uint32_t id, VARIANT value)
    {
        // A property put must name its single argument DISPID_PROPERTYPUT. The value is cleared
        // afterwards, so the caller gives up its ownership.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS args = {&value, &named, 1, 1};
        HRESULT hr = item->Invoke(DISPID(id), IID_NULL, 0, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr);
        VariantClear(&value);
        return hr;
    }
    // The field read by name, by identifier and by late binding agrees; the by-name result goes to out.
    void ReadThreeWays(IMessageItem2* item, Fields* fields, const char* name, uint32_t id, VARIANT* out)
    {
        // An ASSERT that fails here returns from this helper only; the calling test goes on with
        // its next line.
        ASSERT_EQ(Get(fields, name, out), S_OK);
        Var byId, late;
        // Identifiers above 0x7FFFFFFF become negative LONGs, but the bits handed to Item stay the
        // same.
        ASSERT_EQ(Get(fields, Long(LONG(id)), &byId.v), S_OK);
        EXPECT_TRUE(Same(*out, byId.v)) << "by identifier";
        ASSERT_EQ(InvokeGet(item, id, &late.v), S_OK);
        EXPECT_TRUE(Same(*out, late.v)) << "by late binding";
    }

    CAccount* m_object = nullptr;
    std::string m_in;
    CArchive* m_inArchive = nullptr;
};

// --- every row -------------------------------------------------------------------------------------

TEST_F(FieldsExTest, EveryRecordFieldReadsBackWhatWasWritten)
{
    // An entry of document type 2 is used for every record row.
    SendRec entry = AddEntry(RecordOfDocument(2));
    IMessageItem2* item = Item(entry);
    ASSERT_NE(item, nullptr);
    Fields* fields = FieldsOf(item);
    ASSERT_NE(fields, nullptr);
    // A pointer into the item's own record, so each write can be checked at the table's byte
    // offset.
    SendRec* record = Own(item);
    const uint32_t seconds = 1767323045; // 2026-01-02 03:04:05
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        Var got;
        switch (c.kind) {
        case kByte:
            // Only the low byte is kept: 0x1A5 is stored and read back as 0xA5, as a VT_UI1.
            ASSERT_EQ(Put(fields, c.name, Long(0x1A5)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_VT(&got.v), VT_UI1);
            EXPECT_EQ(V_UI1(&got.v), 0xA5);
            EXPECT_EQ(At<uint8_t>(record, c.location), 0xA5);
            break;
        case kShort:
            // -2 must come back as a VT_I2 and lie in the record as 0xFFFE.
            ASSERT_EQ(Put(fields, c.name, Long(-2)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_VT(&got.v), VT_I2);
            EXPECT_EQ(V_I2(&got.v), -2);
            EXPECT_EQ(At<uint16_t>(record, c.location), 0xFFFE);
            // Short and long rows are written back to zero before the next row, because rows share
            // bytes, such as QID and RecNo at offset 16.
            Put(fields, c.name, Long(0));
            break;
        case kLong:
            ASSERT_EQ(Put(fields, c.name, Long(0x5A5A1234)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_VT(&got.v), VT_I4);
            EXPECT_EQ(V_I4(&got.v), 0x5A5A1234);
            EXPECT_EQ(At<uint32_t>(record, c.location), 0x5A5A1234u);
            Put(fields, c.name, Long(0));
            break;
        case kTime:
            // A time is kept as Unix seconds at its offset and is read back as the same OLE date.
            ASSERT_EQ(Put(fields, c.name, Date(DateOf(seconds))), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_VT(&got.v), VT_DATE);
            EXPECT_DOUBLE_EQ(V_DATE(&got.v), DateOf(seconds));
            EXPECT_EQ(At<uint32_t>(record, c.location), seconds);
            EXPECT_EQ(Put(fields, c.name, Bstr(L"tomorrow")), E_FAIL) << "a time takes a date";
            break;
        case kString: {
            // The old text is saved and put back at the end, because the string rows include
            // FileName, whose typed string is the entry's base path, and Subject.
            const std::string saved = RecordString(record, c.location);
            const std::wstring text = L"Wert \x20AC " + std::wstring(c.name, c.name + strlen(c.name));
            ASSERT_EQ(Put(fields, c.name, Bstr(text)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(std::wstring(V_BSTR(&got.v)), text);
            // The euro sign is stored as the single byte 0x7F in the record's text, while the
            // field still reads back the euro sign.
            EXPECT_EQ(std::string(RecordString(record, c.location)), "Wert \x7F " + std::string(c.name));
            EXPECT_EQ(Put(fields, c.name, Long(1)), E_FAIL) << "a text takes a text";
            // An empty text removes the typed string altogether instead of storing an empty one.
            ASSERT_EQ(Put(fields, c.name, Bstr(L"")), S_OK);
            EXPECT_EQ(FindTypedString(record->Strings, kSendRecStringsSize, c.location), nullptr) << "removed";
            SetRecordString(*record, c.location, saved.c_str());
            break;
        }
        case kText:
            // The text row refuses writes, so its 9 bytes are filled in the record directly, and
            // the read must stop after them.
            EXPECT_EQ(Put(fields, c.name, Bstr(L"X")), E_FAIL) << "read-only";
            memcpy(record->SourceFileName, "ABCDEFGHI", 9); // no terminator: the field ends it
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(std::wstring(V_BSTR(&got.v)), L"ABCDEFGHI");
            break;
        case kComputed: break; // below
        }
    }
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, ComputedRecordFields)
{
    SendRec entry = AddEntry(RecordOfDocument(2));
    IMessageItem2* item = Item(entry);
    ASSERT_NE(item, nullptr);
    Fields* fields = FieldsOf(item);
    SendRec* r = Own(item);
    // A computed row maps a value onto a few bits of the record. stored checks those bits, and
    // expected is what a read returns after the write.
    struct Case {
        const char* name;
        uint32_t id;
        VARIANT in;
        LONG expected; // VT_I4 value, or for VT_BOOL fields 1 / 0
        bool boolean;
        bool (*stored)(const SendRec*);
        VARIANT wrongType; // VT_EMPTY: the setter takes any type
    };
    // The values show the masking: Priority 6 keeps its low two bits, 2, stored as 0x08 in
    // Options; DocumentType 0xA keeps 2, stored as 0x2000; ShowAs 0x13 keeps 3 in bits 20 to 23;
    // Rating 7 keeps 3, stored as 0x60; TaskPercentage 0xFF keeps 0x7F; TaskStatus 0x1F keeps 0xF;
    // ReminderTime 90 is stored with the top bit set.
    Case cases[] = {
        {"Priority", 0x8000304C, Long(6), 2, false, [](const SendRec* s) { return (s->Options & 0x0C) == 0x08; },
         Bstr(L"2")},
        {"Viewed", 0x8000B04D, Bool(true), 1, true, [](const SendRec* s) { return (s->Status & 0x100) != 0; },
         Long(1)},
        {"ReminderTime", 0x8000304E, Long(90), 90, false,
         [](const SendRec* s) { return s->ScheduleReminderOffset == (0x80000000u | 90); }, Bool(true)},
        {"AllDayEvent", 0x8000B04F, Bool(true), 1, true, [](const SendRec* s) { return (s->Flags & 0x400) != 0; },
         Long(-1)},
        {"DocumentType", 0x80003051, Long(0xA), 2, false,
         [](const SendRec* s) { return (s->Options & 0x7000) == 0x2000; }, VARIANT()},
        {"ExternalMessage", 0x8000B052, Long(-1), 1, true, [](const SendRec* s) { return (s->Options & 0x20) != 0; },
         VARIANT()},
        {"ShowAs", 0x80003053, Long(0x13), 3, false,
         [](const SendRec* s) { return (s->ScheduleReminderOffset & 0xF00000) == 0x300000; }, VARIANT()},
        {"Private", 0x8000B054, Bool(true), 1, true,
         [](const SendRec* s) { return (s->ScheduleReminderOffset & 0x20000000u) != 0; }, VARIANT()},
        {"TrackingFlags", 0x8000B055, Bool(true), 1, true,
         [](const SendRec* s) { return (s->Flags & 0x2000000u) != 0; }, Long(-1)},
        {"UserHold", 0x8000B056, Bool(true), 1, true, [](const SendRec* s) { return (s->Status & 0x20) != 0; },
         Long(-1)},
        {"Received", 0x8000B057, Bool(true), 1, true, [](const SendRec* s) { return (s->Status & 0x08) != 0; },
         Long(-1)},
        {"Completed", 0x8000B058, Bool(true), 1, true, [](const SendRec* s) { return (s->TaskBytes[1] & 0xF) == 2; },
         Long(-1)},
        {"Rating", 0x8000305A, Long(7), 3, false, [](const SendRec* s) { return (s->Flags & 0x60) == 0x60; },
         VARIANT()},
        {"TaskPercentage", 0x8000305C, Long(0xFF), 0x7F, false,
         [](const SendRec* s) { return (s->TaskBytes[0] & 0x7F) == 0x7F; }, VARIANT()},
        {"TaskStatus", 0x8000305D, Long(0x1F), 0xF, false,
         [](const SendRec* s) { return (s->TaskBytes[1] & 0xF) == 0xF; }, VARIANT()},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value of the wrong type must be refused and must leave the whole record exactly as it
        // was, byte for byte.
        if (V_VT(&c.wrongType) != VT_EMPTY) {
            const SendRec before = *r;
            EXPECT_EQ(Put(fields, c.name, c.wrongType), E_FAIL);
            EXPECT_EQ(memcmp(&before, r, sizeof before), 0) << "a refused value changes nothing";
        }
        ASSERT_EQ(Put(fields, c.name, c.in), S_OK);
        // The stored bits are checked before the value is read back, so a getter cannot hide a
        // wrong write.
        EXPECT_TRUE(c.stored(r));
        Var got;
        ReadThreeWays(item, fields, c.name, c.id, &got.v);
        if (c.boolean) {
            ASSERT_EQ(V_VT(&got.v), VT_BOOL);
            EXPECT_EQ(V_BOOL(&got.v) != VARIANT_FALSE, c.expected != 0);
        } else {
            ASSERT_EQ(V_VT(&got.v), VT_I4);
            EXPECT_EQ(V_I4(&got.v), c.expected);
        }
    }
    // Fields that share bits with others keep the others.
    r->TaskBytes[1] = 0xF2;
    ASSERT_EQ(Put(fields, "Completed", Bool(false)), S_OK);
    EXPECT_EQ(r->TaskBytes[1], 0xF0);
    // Private ignores what is no boolean.
    ASSERT_EQ(Put(fields, "Private", Long(0)), S_OK);
    EXPECT_TRUE(r->ScheduleReminderOffset & 0x20000000u);
    // ExternalMessage was set by the Long(-1) above. Long(1) is not taken as true, so the bit ends
    // up clear.
    ASSERT_EQ(Put(fields, "ExternalMessage", Long(1)), S_OK);
    EXPECT_FALSE(r->Options & 0x20) << "only -1 sets the bit";

    // The recurrence pattern works on the item's own record.
    Var pattern;
    ASSERT_EQ(Get(fields, "RecurrencePattern", &pattern.v), S_OK);
    ASSERT_EQ(V_VT(&pattern.v), VT_DISPATCH);
    RecurrencePattern* recurrence = nullptr;
    ASSERT_EQ(V_DISPATCH(&pattern.v)->QueryInterface(IID_RecurrencePattern, reinterpret_cast<void**>(&recurrence)),
              S_OK);
    ASSERT_EQ(recurrence->put_RecurrenceType(KnRecursDaily), S_OK);
    EXPECT_EQ(r->ReminderBits >> 29, 1u) << "the daily type is in the item's record";
    recurrence->Release();
    // The pattern row hands out an object and refuses to be set to a number.
    EXPECT_EQ(Put(fields, "RecurrencePattern", Long(0)), E_FAIL);
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, EveryPropertyFieldReadsBackWhatWasWritten)
{
    SendRec entry = AddEntry(RecordOfDocument(2));
    IMessageItem2* item = Item(entry);
    ASSERT_NE(item, nullptr);
    Fields* fields = FieldsOf(item);
    // The entry's property values are read back from this base with KNGetProperty, and its body
    // from the .001 file.
    const std::string base = Base(item);
    // The body file exists and is empty before any row is written, so the Content check sees only
    // the text this test writes.
    testsupport::WriteAll(base + ".001", "");
    const uint32_t seconds = 1767323045;
    for (const PropertyCase& c : kPropertyCases) {
        SCOPED_TRACE(c.name);
        Var got;
        switch (c.kind) {
        case kPText:
            // The euro sign is kept as the byte 0x7F in the property file, as in the record texts.
            ASSERT_EQ(Put(fields, c.name, Bstr(L"Text \x20AC")), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(std::wstring(V_BSTR(&got.v)), L"Text \x20AC");
            EXPECT_EQ(PropertyText(base, c.property), "Text \x7F");
            EXPECT_EQ(Put(fields, c.name, Long(3)), E_FAIL);
            // An empty text deletes the property instead of storing an empty one.
            ASSERT_EQ(Put(fields, c.name, Bstr(L"")), S_OK);
            EXPECT_LE(KNGetProperty(base.c_str(), c.property, nullptr, 0, 0), 0) << "an empty text deletes";
            break;
        case kPLong: {
            ASSERT_EQ(Put(fields, c.name, Long(123456)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_VT(&got.v), VT_I4);
            EXPECT_EQ(V_I4(&got.v), 123456);
            int32_t raw = 0;
            // A number is stored as four raw bytes, and the read returns that byte count.
            EXPECT_EQ(KNGetProperty(base.c_str(), c.property, &raw, 4, 0), 4);
            EXPECT_EQ(raw, 123456);
            break;
        }
        case kPList: {
            // The second row has no display name, to show that it is stored as the bare address.
            const Rows rows = {{L"anna@example.org", L"Anna M\x00FCller"}, {L"bert@example.org", L""}};
            ASSERT_EQ(Put(fields, c.name, RowsValue(rows)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(RowsOf(got.v), rows);
            // Each row is written as one line, with the display name in quotes before the address
            // in angle brackets, and the lines joined by CRLF. The ü is stored as the byte 0x81.
            EXPECT_EQ(PropertyText(base, c.property), "\"Anna M\x81ller\" <anna@example.org>\r\nbert@example.org");
            // A list row refuses a single text.
            EXPECT_EQ(Put(fields, c.name, Bstr(L"anna@example.org")), E_FAIL);
            break;
        }
        case kPImages: {
            const Rows rows = {{L"bild.png", L"part1.abc@example"}};
            ASSERT_EQ(Put(fields, c.name, RowsValue(rows)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(RowsOf(got.v), rows);
            EXPECT_EQ(KNGetProperty(base.c_str(), c.property, nullptr, 0, 0), 355);
            break;
        }
        case kPRefused:
            // The Tracking row refuses both reading and writing with E_FAIL.
            EXPECT_EQ(Put(fields, c.name, Long(1)), E_FAIL);
            EXPECT_EQ(Get(fields, c.name, &got.v), E_FAIL);
            break;
        case kPBody:
            ASSERT_EQ(Put(fields, c.name, Bstr(L"Gr\x00FC\x00DF" L"e \x20AC")), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(std::wstring(V_BSTR(&got.v)), L"Gr\x00FC\x00DF" L"e \x20AC");
            // Content goes to the .001 body file as UTF-8, not into a property.
            EXPECT_EQ(testsupport::ReadAll(base + ".001"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
            break;
        case kPTime: {
            ASSERT_EQ(Put(fields, c.name, Date(DateOf(seconds))), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_DOUBLE_EQ(V_DATE(&got.v), DateOf(seconds));
            uint32_t raw = 0;
            // A time row stores Unix seconds as four raw bytes and refuses a plain number.
            EXPECT_EQ(KNGetProperty(base.c_str(), c.property, &raw, 4, 0), 4);
            EXPECT_EQ(raw, seconds);
            EXPECT_EQ(Put(fields, c.name, Long(5)), E_FAIL);
            // Writing the OLE date of 0 Unix seconds deletes the value, and a read then returns a
            // date of 0.0.
            ASSERT_EQ(Put(fields, c.name, Date(DateOf(0))), S_OK);
            Var none;
            ASSERT_EQ(Get(fields, c.name, &none.v), S_OK);
            EXPECT_EQ(V_DATE(&none.v), 0.0) << "the 1970 origin deletes the value";
            break;
        }
        case kPHtml:
            ASSERT_EQ(Put(fields, c.name, Bstr(L"<p>Gr\x00FC\x00DF" L"e</p>")), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            // The HTML read is only checked to contain the text. Both HTML and HTMLDisplayContent
            // store into property 1, so the second of them overwrites the first.
            EXPECT_NE(std::wstring(V_BSTR(&got.v)).find(L"<p>Gr\x00FC\x00DF" L"e</p>"), std::wstring::npos);
            EXPECT_NE(PropertyText(base, 1).find("<p>Gr\xC3\xBC\xC3\x9F" "e</p>"), std::string::npos);
            EXPECT_TRUE(Own(item)->FlagsEx & 0x1000) << "the entry's texts are UTF-8";
            break;
        }
    }
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, EveryContactFieldReadsBackWhatWasWritten)
{
    // Document type 6 makes a contact entry. The body file is filled with 512 bytes first, because
    // the notes are kept after them.
    SendRec entry = AddEntry(RecordOfDocument(6), "contact");
    testsupport::WriteAll(std::string(RecordString(&entry, kSRFileName)) + ".001", std::string(512, 'C'));
    IMessageItem2* item = Item(entry);
    ASSERT_NE(item, nullptr);
    Fields* fields = FieldsOf(item);
    CMessageItem2Base* object = OwnObject<CMessageItem2Base>(item);
    for (const ContactCase& c : kContactCases) {
        SCOPED_TRACE(c.name);
        Var got;
        if (c.field == -1) {
            // DefaultAddress keeps one byte: 0x104 reads back as 4 and lies at byte 12 of the
            // address record.
            ASSERT_EQ(Put(fields, c.name, Long(0x104)), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_I4(&got.v), 4) << "one byte";
            EXPECT_EQ(object->AddressRecord()[12], 4);
            continue;
        }
        if (c.field == -2) {
            // AddressCategories keeps all 32 bits, the top bit included, and reads back as the
            // same negative LONG.
            ASSERT_EQ(Put(fields, c.name, Long(LONG(0x80000005))), S_OK);
            ReadThreeWays(item, fields, c.name, c.id, &got.v);
            EXPECT_EQ(V_I4(&got.v), LONG(0x80000005));
            EXPECT_EQ(reinterpret_cast<AddressRecord*>(object->AddressRecord())->categories, 0x80000005u);
            continue;
        }
        const std::wstring text = L"Feld \x20AC" + std::wstring(c.name, c.name + strlen(c.name));
        ASSERT_EQ(Put(fields, c.name, Bstr(text)), S_OK);
        ReadThreeWays(item, fields, c.name, c.id, &got.v);
        EXPECT_EQ(std::wstring(V_BSTR(&got.v)), text);
        // A text row refuses a number.
        EXPECT_EQ(Put(fields, c.name, Long(1)), E_FAIL);
        if (c.field < 0) continue; // the notes: below
        AddressRecord& record = *reinterpret_cast<AddressRecord*>(object->AddressRecord());
        // The address record holds the euro as 0x7F, the same conversion the SendRec texts get.
        EXPECT_EQ(std::string(GetAddressField(record, c.field)), "Feld \x7F" + std::string(c.name));
        if (std::string(c.name) == "DisplayName") {
            EXPECT_EQ(std::string(GetAddressField(record, 4)), "Feld \x7F" "DisplayName") << "and the subject";
        }
        Put(fields, c.name, Bstr(L"")); // the list has room for a few fields at a time
    }
    fields->Release();
    item->Release();
}

// --- the collection --------------------------------------------------------------------------------

TEST_F(FieldsExTest, CountEnumerationAndLookups)
{
    SendRec entry = AddEntry(RecordOfDocument(2));
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    LONG count = 0;
    ASSERT_EQ(fields->get_Count(&count), S_OK);
    // 99 record rows plus 38 property rows; the contact rows are not counted.
    EXPECT_EQ(count, 137);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(fields->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* items = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
    unknown->Release();
    std::vector<std::string> names;
    VARIANT element;
    ULONG got = 0;
    // The enumerator hands out one Field per call. Each name is narrowed by dropping the high byte
    // of every character, which suits the ASCII names of the tables.
    while (items->Next(1, &element, &got) == S_OK && got == 1) {
        Field* field = nullptr;
        V_DISPATCH(&element)->QueryInterface(IID_Field, reinterpret_cast<void**>(&field));
        BSTR name = nullptr;
        field->get_Name(&name);
        std::wstring wide = Text(name);
        names.push_back(std::string(wide.begin(), wide.end()));
        field->Release();
        VariantClear(&element);
    }
    items->Release();
    std::vector<std::string> expected;
    for (const RecordCase& c : kRecordCases) expected.push_back(c.name);
    for (const PropertyCase& c : kPropertyCases) expected.push_back(c.name);
    EXPECT_EQ(names, expected) << "the record rows, then the property rows";

    // Names match regardless of case, and numbers are positions. Short(98) is the last record row,
    // Long(99) and Long(136) are the first and last property rows, and 137 is a contact row
    // refused on this non-contact entry. 168 lies past all positions 0 to 167, 0x80000063 asks for
    // record row 99 of 0 to 98, 0xC0000026 for property row 38 of 0 to 37, and a double is no
    // valid index.
    struct Lookup {
        VARIANT index;
        const wchar_t* name; // null: invalid
    } lookups[] = {
        {Bstr(L"subject"), L"Subject"},
        {Bstr(L"SRFROMDISPLAY"), L"SRFromDisplay"},
        {Short(98), L"SRFromDisplay"},
        {Long(99), L"HTML"},
        {Long(136), L"Sensitivity"},
        {Long(LONG(0xC000801C)), L"Content"},
        {Long(LONG(0x80003007)), L"StatusTime"}, // another type for the same row
        {Long(137), nullptr},                    // a contact row of an entry that is no contact
        {Bstr(L"City"), nullptr},
        {Long(168), nullptr},
        {Long(-1), nullptr},
        {Long(LONG(0x80000063)), nullptr},
        {Long(LONG(0xC0000026)), nullptr},
        {Long(LONG(0x90000001)), nullptr},
        {Bstr(L"NoSuchField"), nullptr},
        {Double(3.0), nullptr},
    };
    for (Lookup& l : lookups) {
        Field* field = nullptr;
        HRESULT hr = fields->Item(l.index, &field);
        VariantClear(&l.index);
        if (!l.name) {
            EXPECT_EQ(hr, E_FAIL);
            // Every refused lookup sets the same error description and leaves the field pointer
            // null.
            EXPECT_EQ(ErrorDescription(), L"Norix: Index is out of range or invalid");
            EXPECT_EQ(field, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << std::string(l.name, l.name + wcslen(l.name));
        BSTR name = nullptr;
        ASSERT_EQ(field->get_Name(&name), S_OK);
        EXPECT_EQ(Text(name), l.name);
        IDispatch* parent = nullptr;
        // Each Field that is found reports a non-null parent, which is released here.
        ASSERT_EQ(field->get_Parent(&parent), S_OK);
        EXPECT_NE(parent, nullptr);
        parent->Release();
        field->Release();
    }

    // GetText and UserFields of the entry.
    BSTR subject = nullptr;
    // GetText reads a typed string by number: 4 is the subject the entry was made with, and an
    // absent number such as 200 gives an empty text together with S_OK.
    ASSERT_EQ(fields->GetText(4, &subject), S_OK);
    EXPECT_EQ(Text(subject), L"entry");
    ASSERT_EQ(fields->GetText(200, &subject), S_OK);
    EXPECT_EQ(Text(subject), L"");
    IUserFields* user = nullptr;
    ASSERT_EQ(fields->get_UserFields(&user), S_OK);
    ASSERT_NE(user, nullptr);
    user->Release();
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, ContactRowsOfAContactEntry)
{
    SendRec entry = AddEntry(RecordOfDocument(6), "contact");
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    Field* field = nullptr;
    ASSERT_EQ(fields->Item(Long(137), &field), S_OK) << "loaded from the server on first use";
    BSTR name = nullptr;
    ASSERT_EQ(field->get_Name(&name), S_OK);
    // Position 137 is the first contact row in the table.
    EXPECT_EQ(Text(name), L"AltFaxNumber");
    field->Release();
    LONG count = 0;
    fields->get_Count(&count);
    EXPECT_EQ(count, 137) << "contact rows are not counted";
    // Rows that share a field read and write the same text.
    ASSERT_EQ(Put(fields, "Telephone", Bstr(L"0711 1")), S_OK);
    Var same;
    ASSERT_EQ(Get(fields, "PhoneOffice", &same.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&same.v)), L"0711 1");
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, TimeAndLongFieldsAnswerByTheTypeOfTheIdentifier)
{
    SendRec record = RecordOfDocument(2);
    SendRec entry = AddEntry(record);
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    SendRec* r = Own(item);
    // 86400 * 20000 + 3600 is 1728003600 seconds. Both values fit the signed 32-bit range that
    // DateOf takes.
    r->StatusTime = 86400 * 20000 + 3600;
    r->Owner = 86400 * 10000;
    Var date, raw, owner;
    // 0x80007007 has StatusTime's low bits 7 with the digits the time rows use, so it answers an
    // OLE date. 0x80003007 is the same row with the digits of the long rows and answers the raw
    // seconds.
    ASSERT_EQ(Get(fields, Long(LONG(0x80007007)), &date.v), S_OK);
    EXPECT_EQ(V_VT(&date.v), VT_DATE);
    EXPECT_DOUBLE_EQ(V_DATE(&date.v), DateOf(86400 * 20000 + 3600));
    ASSERT_EQ(Get(fields, Long(LONG(0x80003007)), &raw.v), S_OK);
    EXPECT_EQ(V_VT(&raw.v), VT_I4);
    EXPECT_EQ(V_I4(&raw.v), 86400 * 20000 + 3600);
    // 0x80007004 asks for the Owner row 4, a long, with the time digits, and gets Owner's value
    // converted to a date.
    ASSERT_EQ(Get(fields, Long(LONG(0x80007004)), &owner.v), S_OK) << "a 32-bit field read as a time";
    EXPECT_EQ(V_VT(&owner.v), VT_DATE);
    EXPECT_DOUBLE_EQ(V_DATE(&owner.v), DateOf(86400 * 10000));

    // A time-typed identifier refuses a plain number and leaves the seconds untouched, while the
    // long-typed identifier of the same row writes 77 as it is.
    EXPECT_EQ(Put(fields, Long(LONG(0x80007007)), Long(77)), E_FAIL) << "raw seconds only with type 3";
    EXPECT_EQ(r->StatusTime, 86400u * 20000 + 3600);
    ASSERT_EQ(Put(fields, Long(LONG(0x80003007)), Long(77)), S_OK);
    EXPECT_EQ(r->StatusTime, 77u);

    // ReminderTime: -1 clears the "set" bit only where bit 30 is set.
    ASSERT_EQ(Put(fields, "ReminderTime", Long(90)), S_OK);
    ASSERT_EQ(Put(fields, "ReminderTime", Short(-1)), S_OK);
    EXPECT_EQ(r->ScheduleReminderOffset, 0x80000000u | 90) << "bit 30 clear: nothing changes";
    r->ScheduleReminderOffset |= 0x40000000u;
    ASSERT_EQ(Put(fields, "ReminderTime", Long(-1)), S_OK);
    EXPECT_EQ(r->ScheduleReminderOffset, 0x40000000u | 90);
    Var reminder;
    ASSERT_EQ(Get(fields, "ReminderTime", &reminder.v), S_OK);
    EXPECT_EQ(V_I4(&reminder.v), -1);
    fields->Release();
    item->Release();
}

// --- late binding on the item ----------------------------------------------------------------------

TEST_F(FieldsExTest, LateBindingOnTheItem)
{
    UseTypeLibraryOfDll();
    SendRec entry = AddEntry(RecordOfDocument(2), "late");
    IMessageItem2* item = Item(entry);
    struct Name {
        const wchar_t* name;
        HRESULT hr;
        uint32_t id;
    } names[] = {
        {L"Subject", S_OK, 0x1000001A}, // the type library's member comes first
        {L"status", S_OK, 0x80002000},   {L"HTMLDisplayContent", S_OK, 0xC0008022},
        {L"NOTES", S_OK, 0xE000801E},    {L"Fields", S_OK, 0x10000200},
        {L"NoSuchName", DISP_E_UNKNOWNNAME, 0},
    };
    for (const Name& n : names) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        EXPECT_EQ(item->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), n.hr) << std::string(n.name, n.name + wcslen(n.name));
        if (n.hr == S_OK) {
            EXPECT_EQ(uint32_t(id), n.id);
        }
    }

    // A typed member and a field through Invoke.
    Var subject;
    ASSERT_EQ(InvokeGet(item, 0x1000001A, &subject.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&subject.v)), L"late");
    // 0x8000803B is the record's Subject row, here written and read through Invoke.
    ASSERT_EQ(InvokePut(item, 0x8000803B, Bstr(L"sp\x00E4t")), S_OK);
    Var back;
    ASSERT_EQ(InvokeGet(item, 0x8000803B, &back.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&back.v)), L"sp\x00E4t");

    // Invoke answers what the setter answers, and refuses what no table has.
    EXPECT_EQ(InvokePut(item, 0x8000803B, Long(5)), E_FAIL) << "a text field takes no number";
    EXPECT_EQ(InvokePut(item, 0x8000B04D, Long(1)), E_FAIL) << "Viewed takes a boolean";
    EXPECT_EQ(InvokePut(item, 0x8000801C, Bstr(L"x")), E_FAIL) << "SourceFileName is read-only";
    Var none;
    // A contact row on a non-contact item answers DISP_E_MEMBERNOTFOUND, while identifiers beyond
    // every table answer E_FAIL.
    EXPECT_EQ(InvokeGet(item, 0xE0008004, &none.v), DISP_E_MEMBERNOTFOUND) << "no contact";
    EXPECT_EQ(InvokeGet(item, 0x80000063, &none.v), E_FAIL);
    EXPECT_EQ(InvokeGet(item, 0xC0000026, &none.v), E_FAIL);
    EXPECT_EQ(InvokeGet(item, 0xD0000000, &none.v), E_FAIL);
    // A property put without its argument is refused with DISP_E_BADPARAMCOUNT.
    DISPPARAMS empty = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(item->Invoke(DISPID(0x8000803B), IID_NULL, 0, DISPATCH_PROPERTYPUT, &empty, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    // A by-reference argument, as a script passes a variable, stands for its value.
    VARIANT text = Bstr(L"per Referenz");
    VARIANT byRef;
    V_VT(&byRef) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRef) = &text;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS args = {&byRef, &named, 1, 1};
    EXPECT_EQ(item->Invoke(DISPID(0x8000803B), IID_NULL, 0, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr),
              S_OK);
    VariantClear(&text);
    Var changed;
    ASSERT_EQ(InvokeGet(item, 0x8000803B, &changed.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&changed.v)), L"per Referenz");
    item->Release();

    // The audio item adds its own interface's names and keeps the fields.
    SendRec song = RecordOfDocument(5);
    // Document type 5 with ExtDocType 0x10 yields an audio item, as the OwnObject check confirms.
    song.ExtDocType = 0x10;
    IMessageItem2* audio = Item(AddEntry(song, "song"));
    ASSERT_NE(OwnObject<CAudioItem>(audio), nullptr);
    // The audio item resolves its own Artist member and still resolves the record's SRFrom row.
    for (const Name& n : {Name{L"Artist", S_OK, 0x60030000}, Name{L"SRFrom", S_OK, 0x80008039}}) {
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        DISPID id = 0;
        ASSERT_EQ(audio->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(uint32_t(id), n.id);
    }
    // Writing Artist is read back through SRFrom.
    ASSERT_EQ(InvokePut(audio, 0x60030000, Bstr(L"Kraftwerk")), S_OK);
    Var artist;
    ASSERT_EQ(InvokeGet(audio, 0x80008039, &artist.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&artist.v)), L"Kraftwerk") << "Artist is the record's SRFrom";
    audio->Release();
}

// --- the item members that work with the fields -----------------------------------------------------

TEST_F(FieldsExTest, SaveKeepsAChangeTimeSetThroughTheFields)
{
    SendRec entry = AddEntry(RecordOfDocument(2));
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    // Missing() stands in for both optional arguments of Save.
    VARIANT missing = Missing();
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    // A plain Save stamps LastReplicationTime with a current time.
    EXPECT_GT(StoredEntry(entry.QID).LastReplicationTime, 1000000u) << "stamped";
    // 0x80003026 is row 38, LastChangedTime, with the long digits, so 4711 is written as raw
    // seconds. The next Save must keep that value instead of stamping a new time.
    ASSERT_EQ(Put(fields, Long(LONG(0x80003026)), Long(4711)), S_OK);
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    SendRec stored = StoredEntry(entry.QID);
    EXPECT_EQ(stored.LastReplicationTime, 4711u);
    EXPECT_EQ(stored.Unnamed45, entry.Unnamed45) << "the marker is put back";
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, UtfEightTextsAreMarkedInTheStoredRecordAtOnce)
{
    // An entry with an OEM body and an OEM HTML body.
    SendRec entry = AddEntry(RecordOfDocument(2), "oem");
    const std::string base = RecordString(&entry, kSRFileName);
    // The body is written in OEM bytes: 0x81 and 0xE1 read back as ü and ß.
    testsupport::WriteAll(base + ".001", "Gr\x81\xE1" "e");
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    Var oem;
    ASSERT_EQ(Get(fields, "Content", &oem.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&oem.v)), L"Gr\x00FC\x00DF" L"e");

    // Setting the HTML text writes UTF-8: the body file follows, and the server's record says so at
    // once, without Save.
    ASSERT_EQ(Put(fields, "HTML", Bstr(L"<b>\x00E4</b>")), S_OK);
    // Setting HTML marks the record on the server at once, and it also converts the existing OEM
    // body to UTF-8.
    EXPECT_TRUE(StoredEntry(entry.QID).FlagsEx & 0x1000);
    EXPECT_EQ(testsupport::ReadAll(base + ".001"), "Gr\xC3\xBC\xC3\x9F" "e");
    item->Release();
    fields->Release();

    // A fresh item over the stored record reads both texts right.
    IMessageItem2* again = Item(StoredEntry(entry.QID));
    Fields* fields2 = FieldsOf(again);
    Var body, html;
    ASSERT_EQ(Get(fields2, "Content", &body.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&body.v)), L"Gr\x00FC\x00DF" L"e");
    ASSERT_EQ(Get(fields2, "HTML", &html.v), S_OK);
    EXPECT_NE(std::wstring(V_BSTR(&html.v)).find(L"<b>\x00E4</b>"), std::wstring::npos);
    fields2->Release();
    again->Release();

    // The same for Content on an entry with an OEM HTML body.
    SendRec second = AddEntry(RecordOfDocument(2), "oem html");
    const std::string base2 = RecordString(&second, kSRFileName);
    // The HTML property is written directly in OEM bytes, without going through the fields.
    ASSERT_GT(KNSetProperty(base2.c_str(), 1, PropText, "<i>\x81</i>", 9, 0), 0);
    IMessageItem2* item2 = Item(second);
    Fields* fields3 = FieldsOf(item2);
    // Setting Content marks the entry as well and converts the OEM HTML, whose 0x81 reads back as
    // ü.
    ASSERT_EQ(Put(fields3, "Content", Bstr(L"neu")), S_OK);
    EXPECT_TRUE(StoredEntry(second.QID).FlagsEx & 0x1000);
    Var html2;
    ASSERT_EQ(Get(fields3, "HTML", &html2.v), S_OK);
    EXPECT_NE(std::wstring(V_BSTR(&html2.v)).find(L"<i>\x00FC</i>"), std::wstring::npos);
    fields3->Release();
    item2->Release();
}

TEST_F(FieldsExTest, ContentOnlyForTextEntries)
{
    // Document type 0 has no text body: Content reads empty, and a write is accepted but leaves
    // both the file and the UTF-8 mark alone.
    SendRec entry = AddEntry(RecordOfDocument(0), "fax");
    const std::string base = RecordString(&entry, kSRFileName);
    testsupport::WriteAll(base + ".001", "fax data");
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    Var body;
    ASSERT_EQ(Get(fields, "Content", &body.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&body.v)), L"");
    EXPECT_EQ(Put(fields, "Content", Bstr(L"text")), S_OK);
    EXPECT_EQ(testsupport::ReadAll(base + ".001"), "fax data") << "nothing written";
    EXPECT_FALSE(Own(item)->FlagsEx & 0x1000);
    // An HTML text does not touch the fax data.
    testsupport::WriteAll(base + ".001", std::string("\x81\x00\xE1\x7F", 4));
    ASSERT_EQ(Put(fields, "HTML", Bstr(L"<p>Deckblatt</p>")), S_OK);
    EXPECT_EQ(testsupport::ReadAll(base + ".001"), std::string("\x81\x00\xE1\x7F", 4));
    // The mark is cleared by hand so that the appointment check starts from an unmarked record.
    Own(item)->FlagsEx &= ~0x1000u;
    // An appointment (Flags bit 28) has a text, whatever its document type.
    Own(item)->Flags |= 0x10000000;
    ASSERT_EQ(Put(fields, "Content", Bstr(L"Termin")), S_OK);
    // With bit 28 set, Content replaces the whole body file.
    EXPECT_EQ(testsupport::ReadAll(base + ".001"), "Termin");
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, NotesLiveInTheBodyFile)
{
    SendRec entry = AddEntry(RecordOfDocument(6), "contact");
    const std::string body = std::string(RecordString(&entry, kSRFileName)) + ".001";
    testsupport::WriteAll(body, std::string(512, 'C'));
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    // A pointer into the item's address record: writes through the fields show up here, and
    // changes made here are read by the fields.
    AddressRecord* record = reinterpret_cast<AddressRecord*>(OwnObject<CMessageItem2Base>(item)->FieldAddressRecord());
    ASSERT_NE(record, nullptr);

    // Notes go to the body file, and field 17 then holds only a one-byte marker.
    ASSERT_EQ(Put(fields, "Notes", Bstr(L"lange Notizen \x20AC mit viel Text")), S_OK);
    EXPECT_EQ(std::string(GetAddressField(*record, 17)), "\x0C");
    ASSERT_EQ(Put(fields, "Notes", Bstr(L"kurz")), S_OK);
    // Shorter notes cut the file back to its 512 leading bytes plus the new text.
    EXPECT_EQ(testsupport::ReadAll(body), std::string(512, 'C') + "kurz") << "no trace of the longer notes";
    Var notes;
    ASSERT_EQ(Get(fields, "Notes", &notes.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&notes.v)), L"kurz");
    // Empty notes cut the body back to its 512 bytes and empty field 17.
    ASSERT_EQ(Put(fields, "Notes", Bstr(L"")), S_OK);
    EXPECT_EQ(testsupport::ReadAll(body), std::string(512, 'C'));
    EXPECT_EQ(std::string(GetAddressField(*record, 17)), "");
    // Notes kept in the record itself.
    SetAddressField(*record, "im Satz", 17);
    Var inRecord;
    ASSERT_EQ(Get(fields, "Notes", &inRecord.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&inRecord.v)), L"im Satz");
    // A new entry has no body file yet: empty notes need none, other notes make it.
    DeleteFileA(body.c_str());
    EXPECT_EQ(Put(fields, "Notes", Bstr(L"")), S_OK);
    EXPECT_EQ(GetFileAttributesA(body.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Put(fields, "Notes", Bstr(L"neu")), S_OK);
    // Without a body file, one is made for the notes, which are written after 512 null bytes.
    EXPECT_EQ(testsupport::ReadAll(body), std::string(512, '\0') + "neu");
    EXPECT_EQ(std::string(GetAddressField(*record, 17)), "\x0C");
    Var fresh;
    ASSERT_EQ(Get(fields, "Notes", &fresh.v), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&fresh.v)), L"neu");
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, HtmlDisplayContentPointsAtTheImageFiles)
{
    SendRec entry = AddEntry(RecordOfDocument(2), "html");
    const std::string base = RecordString(&entry, kSRFileName);
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    // Two attachments; the image record pairs the content id with the second one's name.
    AttachmentDirectoryRecord records[2] = {};
    strcpy(records[0].longName, "eins.txt");
    strcpy(records[1].longName, "Bild.PNG");
    // The attachment directory is the raw array of records in the .$00 file.
    testsupport::WriteAll(base + ".$00", std::string(reinterpret_cast<char*>(records), sizeof records));
    // The image name is matched against the directory names regardless of case, so bild.png finds
    // Bild.PNG. That is the second record, whose data file is .$02.
    ASSERT_EQ(Put(fields, "HTMLImages", RowsValue({{L"bild.png", L"img1@x"}})), S_OK);
    ASSERT_EQ(Put(fields, "HTML", Bstr(L"<img src=\"cid:img1@x\"><img src=cid:none>")), S_OK);
    Var display;
    ASSERT_EQ(Get(fields, "HTMLDisplayContent", &display.v), S_OK);
    const std::wstring text = V_BSTR(&display.v);
    const std::wstring file(base.begin(), base.end());
    EXPECT_NE(text.find(L"<img src=\"" + file + L".$02\">"), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(L"<img src=>"), std::wstring::npos) << "an unknown content id leaves nothing";
    // No cid: reference is left anywhere in the display text.
    EXPECT_EQ(text.find(L"cid:"), std::wstring::npos);
    fields->Release();
    item->Release();
}

TEST_F(FieldsExTest, SendDeliversTheEntryWithAUtfEightBody)
{
    // The subject holds an OEM byte, which must reach the recipient unchanged.
    SendRec entry = AddEntry(RecordOfDocument(2), "Gru\x81");
    const std::string base = RecordString(&entry, kSRFileName);
    testsupport::WriteAll(base + ".001", "Gr\x81\xE1" "e \x7F");
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    // The one recipient is a user of the share. The copy goes to the user 00000002 inbox, whose
    // archive.dat is a plain array of SendRec.
    ASSERT_EQ(Put(fields, "To", RowsValue({{L"bob", L"Bob"}})), S_OK);
    Attachments* attachments = nullptr;
    ASSERT_EQ(item->get_Attachments(&attachments), S_OK);
    const std::string source = m_folder.Path() + "\\plan.txt";
    testsupport::WriteAll(source, "Plan");
    VARIANT file = Bstr(std::wstring(source.begin(), source.end()));
    Attachment* added = nullptr;
    ASSERT_EQ(attachments->Add(file, nullptr, &added), S_OK);
    VariantClear(&file);
    added->Release();
    attachments->Release();
    ASSERT_EQ(item->Send(), S_OK);
    const std::string bobIn = ArchiveRoot() + "user\\00000002\\in";
    std::string bytes = testsupport::ReadAll(bobIn + "\\archive.dat");
    ASSERT_EQ(bytes.size(), sizeof(SendRec)) << "one entry for bob";
    SendRec delivered;
    memcpy(&delivered, bytes.data(), sizeof delivered);
    EXPECT_STREQ(RecordString(&delivered, kSRSubject), "Gru\x81");
    // The delivered copy is marked UTF-8 and its body is converted from OEM: ü, ß and the byte
    // 0x7F become their UTF-8 forms, with 0x7F turning into the euro sign.
    EXPECT_TRUE(delivered.FlagsEx & 0x1000);
    EXPECT_EQ(testsupport::ReadAll(std::string(RecordString(&delivered, kSRFileName)) + ".001"),
              "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC")
        << "an OEM body is sent as the UTF-8 it is announced as";
    // Options bit 0x100 marks an entry that has attachments; the first attachment's data is in
    // .$01.
    EXPECT_TRUE(delivered.Options & 0x100);
    EXPECT_EQ(testsupport::ReadAll(std::string(RecordString(&delivered, kSRFileName)) + ".$01"), "Plan")
        << "the attachment travels with the job";

    // Two recipients: bob once more and one outside the share.
    ASSERT_EQ(Put(fields, "To", RowsValue({{L"bob", L""}, {L"carla@example.org", L"Carla"}})), S_OK);
    ASSERT_EQ(item->Send(), S_OK);
    EXPECT_EQ(testsupport::ReadAll(bobIn + "\\archive.dat").size(), 2 * sizeof(SendRec));
    EXPECT_EQ(testsupport::ReadAll(ShareRoot() + "SPOOL\\archive.dat").size(), sizeof(SendRec));
    fields->Release();
    item->Release();
}

// The e-mail addresses of one address list of a mail item, in order.
std::vector<std::wstring> EmailsOf(MailItem* mail, HRESULT (STDMETHODCALLTYPE MailItem::*list)(Addresses**))
{
    std::vector<std::wstring> out;
    Addresses* addresses = nullptr;
    // A failing list getter or a null list gives an empty vector.
    if (FAILED((mail->*list)(&addresses)) || !addresses) return out;
    LONG count = 0;
    addresses->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        Address* address = nullptr;
        // A failing Item adds a ? so that the later addresses keep their positions.
        if (FAILED(addresses->Item(Long(i), &address)) || !address) {
            out.push_back(L"?");
            continue;
        }
        BSTR text = nullptr;
        address->get_EMail(&text);
        out.push_back(Text(text));
        address->Release();
    }
    addresses->Release();
    return out;
}

// Recipient rows as a synchronisation hands them over: address, display name, kind.
VARIANT MailRows(const Rows& rows)
{
    SAFEARRAYBOUND bounds[2] = {{ULONG(rows.size()), 0}, {3, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
    for (LONG i = 0; i < LONG(rows.size()); ++i) {
        // Like RowsValue, but with a third column holding MAIL in every row.
        const std::wstring cells[3] = {rows[i].first, rows[i].second, L"MAIL"};
        for (LONG column = 0; column < 3; ++column) {
            LONG index[2] = {i, column};
            BSTR cell = SysAllocString(cells[column].c_str());
            SafeArrayPutElement(array, index, cell);
            SysFreeString(cell);
        }
    }
    VARIANT v;
    V_VT(&v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&v) = array;
    return v;
}

namespace {

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> FolderListing(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    // A folder that cannot be searched gives an empty list.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    // Sorted so the result compares equal to a sorted expectation, whatever order FindNextFile
    // returns the names in.
    std::sort(names.begin(), names.end());
    return names;
}

// Points the process's temporary folder elsewhere for a while.
class TempPathGuard {
public:
    explicit TempPathGuard(const std::string& folder)
    {
        char saved[MAX_PATH] = {};
        // Whether TMP was set before is remembered, so the destructor can restore the old value or
        // remove the variable.
        m_had = GetEnvironmentVariableA("TMP", saved, sizeof saved) > 0;
        m_saved = saved;
        SetEnvironmentVariableA("TMP", (folder + "\\").c_str());
    }
    // A null value removes TMP again when it did not exist before.
    ~TempPathGuard() { SetEnvironmentVariableA("TMP", m_had ? m_saved.c_str() : nullptr); }

private:
    bool m_had = false;
    std::string m_saved;
};

} // namespace

// A new job lives in the temporary folder under the name of its body file: the body is that file and the
// properties lie beside it, and whether it was sent or let go unsent, nothing of it stays there. The body
// written through the fields is the one the job sends.
TEST_F(FieldsExTest, AJobLeavesNothingInTheTemporaryFolder)
{
    testsupport::TempFolder temp("jobtemp");
    // The guard is made after the folder, so it is destroyed first and restores TMP before the
    // folder goes.
    TempPathGuard tmp(temp.Path());
    // The same steps run twice: once with Send, and once with the job only released.
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "sent" : "let go unsent");
        IMessageItem2* job = nullptr;
        ASSERT_EQ(m_inArchive->CreateJob(KnEMailItem, &job), S_OK);
        ASSERT_NE(job, nullptr);
        const std::string base = Base(job);
        const std::string folder = temp.Path() + "\\";
        // The body path must lie inside the temporary folder, compared without regard to case.
        ASSERT_EQ(_strnicmp(base.c_str(), folder.c_str(), folder.size()), 0) << base;
        const std::string name = base.substr(folder.size());
        ASSERT_EQ(name.substr(name.size() - 4), ".001") << name;
        Fields* fields = FieldsOf(job);
        ASSERT_NE(fields, nullptr);
        EXPECT_EQ(Put(fields, "UserHold", Bool(false)), S_OK);
        EXPECT_EQ(Put(fields, "Subject", Bstr(L"Ohne Reste")), S_OK);
        EXPECT_EQ(Put(fields, "Content", Bstr(L"Hallo Carla")), S_OK);
        EXPECT_EQ(Put(fields, "To", MailRows({{L"carla@example.org", L"Carla"}})), S_OK);
        fields->Release();
        // The properties file is named after the body with 001 replaced by 0tx, so JOB12.001 lies
        // beside JOB12.0tx.
        const std::string properties = name.substr(0, name.size() - 3) + "0tx";
        std::vector<std::string> made = {name, properties};
        std::sort(made.begin(), made.end());
        EXPECT_EQ(FolderListing(temp.Path()), made) << "the body under the job's name, the properties beside it";
        // The body file holds exactly the text written as Content.
        EXPECT_EQ(testsupport::ReadAll(base), "Hallo Carla");
        if (send) {
            EXPECT_EQ(job->Send(), S_OK);
        }
        job->Release();
        // Releasing the job, sent or not, must remove both files.
        EXPECT_EQ(FolderListing(temp.Path()), std::vector<std::string>{}) << "nothing left behind";
    }

    // The outside recipient's copy waits in the spool with the text.
    const std::string spool = testsupport::ReadAll(ShareRoot() + "SPOOL\\archive.dat");
    // Only the sent pass reaches the spool, as one record for the outside recipient.
    ASSERT_EQ(spool.size(), sizeof(SendRec)) << "only the sent job reached the server";
    SendRec outside;
    memcpy(&outside, spool.data(), sizeof outside);
    const std::string body = testsupport::ReadAll(std::string(RecordString(&outside, kSRFileName)) + ".001");
    EXPECT_NE(body.find("Hallo Carla"), std::string::npos) << body;
}

// A job made with CreateJob is named after a temporary body file ("JOBxxxx.001"), unlike an archive
// entry, whose name has no extension: its address lists must still travel with it, or the recipients
// see a mail addressed to nobody.
TEST_F(FieldsExTest, ANewJobCarriesItsAddressListsToTheRecipients)
{
    IMessageItem2* job = nullptr;
    ASSERT_EQ(m_inArchive->CreateJob(KnEMailItem, &job), S_OK);
    ASSERT_NE(job, nullptr);
    Fields* fields = FieldsOf(job);
    ASSERT_NE(fields, nullptr);
    ASSERT_EQ(Put(fields, "UserHold", Bool(false)), S_OK);
    ASSERT_EQ(Put(fields, "Subject", Bstr(L"Angebot")), S_OK);
    ASSERT_EQ(Put(fields, "Content", Bstr(L"Hallo zusammen")), S_OK);
    // The first To address belongs to the share and gets its own copy in that user's inbox; the
    // other addresses travel together in one spool copy.
    ASSERT_EQ(Put(fields, "To", MailRows({{L"bob@KNTEST", L"Bob"}, {L"carla@example.org", L"Carla"}})), S_OK);
    ASSERT_EQ(Put(fields, "Cc", MailRows({{L"dora@example.org", L"Dora"}})), S_OK);
    ASSERT_EQ(Put(fields, "Bcc", MailRows({{L"emil@example.org", L""}})), S_OK);
    ASSERT_EQ(Put(fields, "SRTo", Bstr(L"Bob")), S_OK);
    ASSERT_EQ(job->Send(), S_OK);
    fields->Release();
    job->Release();

    // The outside recipients' copy in the spool keeps every list, the blind copies too.
    const std::string spool = testsupport::ReadAll(ShareRoot() + "SPOOL\\archive.dat");
    ASSERT_EQ(spool.size(), sizeof(SendRec)) << "one copy for the outside recipients";
    SendRec outside;
    memcpy(&outside, spool.data(), sizeof outside);
    const std::string spoolBase = RecordString(&outside, kSRFileName);
    char bcc[256] = {};
    // Property 27 is the Bcc list, as the property table gives it.
    EXPECT_GT(KNGetProperty(spoolBase.c_str(), 27, bcc, sizeof bcc, 0), 0) << spoolBase;
    EXPECT_NE(std::string(bcc).find("emil@example.org"), std::string::npos) << bcc;

    // Bob reads his copy through the object library as any client would.
    ASSERT_EQ(LogOn(L"bob", L"passwort"), S_OK);
    Archive* inbox = nullptr;
    ASSERT_EQ(m_account->GetSpecialArchive(KnArchivePersonalIn, &inbox), S_OK);
    ASSERT_NE(inbox, nullptr);
    MessageItems* items = nullptr;
    ASSERT_EQ(inbox->get_MailItems(&items), S_OK);
    LONG count = 0;
    items->get_Count(&count);
    ASSERT_EQ(count, 1) << "one copy for bob";
    MessageItem* item = nullptr;
    // Item 0 is the recipient's single copy.
    ASSERT_EQ(items->Item(Long(0), &item), S_OK);
    MailItem* mail = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail)), S_OK);
    BSTR subject = nullptr;
    mail->get_Subject(&subject);
    EXPECT_EQ(Text(subject), L"Angebot");
    const std::vector<std::wstring> to = {L"bob@KNTEST", L"carla@example.org"};
    EXPECT_EQ(EmailsOf(mail, &MailItem::get_Recipients), to);
    EXPECT_EQ(EmailsOf(mail, &MailItem::get_CC), std::vector<std::wstring>{L"dora@example.org"});
    EXPECT_EQ(EmailsOf(mail, &MailItem::get_BCC), std::vector<std::wstring>{}) << "no recipient learns of a blind copy";
    mail->Release();
    item->Release();
    items->Release();
    inbox->Release();
}

TEST_F(FieldsExTest, AttachmentsAreKeptAndSavedWithTheEntry)
{
    SendRec entry = AddEntry(RecordOfDocument(2));
    IMessageItem2* item = Item(entry);
    Attachments* first = nullptr;
    Attachments* second = nullptr;
    ASSERT_EQ(item->get_Attachments(&first), S_OK);
    ASSERT_EQ(item->get_Attachments(&second), S_OK);
    // Both calls return the same collection pointer, each with its own reference; both are
    // released at the end.
    EXPECT_EQ(first, second) << "made once and kept";
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(item->get_Attachments(nullptr), E_POINTER);
    const std::string source = m_folder.Path() + "\\anlage.txt";
    testsupport::WriteAll(source, "Anlage");
    VARIANT file = Bstr(std::wstring(source.begin(), source.end()));
    Attachment* added = nullptr;
    ASSERT_EQ(first->Add(file, nullptr, &added), S_OK);
    VariantClear(&file);
    added->Release();
    VARIANT missing = Missing();
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    SendRec stored = StoredEntry(entry.QID);
    EXPECT_TRUE(stored.Options & 0x100) << "the entry says it has attachments";
    const std::string base = RecordString(&stored, kSRFileName);
    // The first added attachment is stored as .$01 under the stored entry's base path.
    EXPECT_EQ(testsupport::ReadAll(base + ".$01"), "Anlage");
    first->Release();
    second->Release();
    item->Release();
}

TEST_F(FieldsExTest, ExecCommandOpensAnImageByItsContentId)
{
    SendRec entry = AddEntry(RecordOfDocument(2), "images");
    const std::string base = RecordString(&entry, kSRFileName);
    IMessageItem2* item = Item(entry);
    Fields* fields = FieldsOf(item);
    // One directory record names logo.gif, and .$01 holds its data as the first attachment.
    AttachmentDirectoryRecord record = {};
    strcpy(record.longName, "logo.gif");
    testsupport::WriteAll(base + ".$00", std::string(reinterpret_cast<char*>(&record), sizeof record));
    testsupport::WriteAll(base + ".$01", "GIF89a");
    ASSERT_EQ(Put(fields, "HTMLImages", RowsValue({{L"logo.gif", L"logo@mail"}})), S_OK);

    Var stream;
    VARIANT reference = Bstr(L"cid:logo@mail");
    // Command 2 with a cid reference returns the matching image's data as an IStream inside a
    // VT_UNKNOWN.
    ASSERT_EQ(item->ExecCommand(2, reference, &stream.v), S_OK);
    VariantClear(&reference);
    ASSERT_EQ(V_VT(&stream.v), VT_UNKNOWN);
    IStream* data = nullptr;
    ASSERT_EQ(V_UNKNOWN(&stream.v)->QueryInterface(IID_IStream, reinterpret_cast<void**>(&data)), S_OK);
    char bytes[16] = {};
    ULONG got = 0;
    // Read may answer S_FALSE when it returns fewer bytes than asked, so success is tested rather
    // than S_OK.
    ASSERT_EQ(SUCCEEDED(data->Read(bytes, sizeof bytes, &got)), true);
    EXPECT_EQ(std::string(bytes, got), "GIF89a");
    data->Release();

    Var none;
    reference = Bstr(L"cid:unknown@mail");
    // An unknown content id, a number given as reference and an unknown command number each answer
    // E_FAIL.
    EXPECT_EQ(item->ExecCommand(2, reference, &none.v), E_FAIL) << "no image has that content id";
    VariantClear(&reference);
    EXPECT_EQ(item->ExecCommand(2, Long(1), &none.v), E_FAIL) << "the reference is a text";
    EXPECT_EQ(item->ExecCommand(3, Long(0), &none.v), E_FAIL) << "no such command";
    fields->Release();
    item->Release();

    // A job has no tracking answer to send.
    SendRec job = RecordOfDocument(2);
    // The job record is built in memory with QID 5 and never added to the share.
    // MarkEntryItemAsJob turns the item into a job before it is used.
    job.QID = 5;
    IMessageItem2* jobItem = MakeEntryItem(m_inArchive, 2, job);
    MarkEntryItemAsJob(jobItem);
    jobItem->AddRef();
    Var answer;
    // Command 1 still succeeds on a job, but it answers VARIANT_FALSE.
    ASSERT_EQ(jobItem->ExecCommand(1, Missing(), &answer.v), S_OK);
    EXPECT_EQ(V_VT(&answer.v), VT_BOOL);
    EXPECT_EQ(V_BOOL(&answer.v), VARIANT_FALSE);
    jobItem->Release();
}

} // namespace
