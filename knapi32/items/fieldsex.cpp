// The extended field model: the three field tables, their accessors, the Fields collection of the
// IMessageItem2 family and its Field objects.
#include "items/fieldsex.h"
#include "core/outparams.h"
#include "core/errortexts.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/enumerators.h"
#include "core/fieldobjects.h"
#include "items/messageitem.h"
#include "items/messageitem2.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/textconv.h"
#include "core/timeutil_exports.h"
#include "typedstrings.h"
#include "formats/convert/textconvert.h"
#include "items/contactrecord.h"
#include "core/entryfiles.h"
#include "items/mailbody.h"
#include "items/recurrence.h"
#include "items/textstreams.h"
#include "sharepaths.h"
#include "owners.h"
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

// The source text of the automation error that CFieldsEx::Item raises when an index names no
// field.
const wchar_t kFieldsSource[] = L"NorixOBJAPI.Fields";

// --- the tables ------------------------------------------------------------------------------------

enum class RecordAccess : uint8_t {
    // How GetRecordField and PutRecordField treat a row. Byte, Int16, Int32 and the time kinds
    // read or write plain values at the row's byte offset, and String uses the row's location as a
    // typed-string number. The remaining kinds are bit fields whose record member and bit
    // positions are written in the two switches, so for them the row's location is not what the
    // code reads.
    Byte,
    Int16,
    Int32,
    Time,
    ChangeTime, // LastChangedTime: a set also marks the time as set on purpose
    // The location is the string's number in the record's Strings list, not a byte offset.
    String,
    // A nine-byte OEM text at the row's offset; it can be read but PutRecordField refuses it.
    Text,
    Priority,
    Viewed,
    ReminderTime,
    AllDay,
    // Read as a new pattern object over the record; PutRecordField refuses a put.
    Recurrence,
    DocumentType,
    ExternalMessage,
    ShowAs,
    Private,
    TrackingFlags,
    UserHold,
    Received,
    Completed,
    Rating,
    TaskPercentage,
    TaskStatus,
};

// GetFieldEx indexes kRecordRows by FieldRowOf(id), so each row's place in the array must agree
// with the row part of its id. FindFieldExByName matches the name regardless of case.
struct RecordRow {
    const char* name;
    uint32_t id;
    uint16_t location; // byte offset, or the typed string's number
    RecordAccess access;
};

using R = RecordAccess;
// Several rows share bytes. QID and RecNo both read the four bytes at 16, and ReminderTime, ShowAs
// and Private are all bits of the word at 92 that ScheduleReminderOffset reads in full.
// FieldExAtPosition numbers the rows in this order, so "Status" is position 0.
const RecordRow kRecordRows[kRecordFieldExCount] = {
    {"Status", 0x80002000, 0, R::Int16},
    {"Options", 0x80002001, 2, R::Int16},
    {"Flags", 0x80003002, 4, R::Int32},
    {"FlagsEx", 0x80003003, 8, R::Int32},
    {"Owner", 0x80003004, 12, R::Int32},
    {"QID", 0x80003005, 16, R::Int32},
    {"PageCount", 0x80002006, 20, R::Int16},
    {"StatusTime", 0x80007007, 22, R::Time},
    {"SendTime", 0x80007008, 26, R::Time},
    {"TriesDone", 0x80010009, 30, R::Byte},
    {"ErrorNo", 0x8001000A, 31, R::Byte},
    {"AbortStatus", 0x8000200B, 32, R::Int16},
    {"TotalBroadCastCnt", 0x8000300C, 34, R::Int32},
    {"PagesSent", 0x8001000D, 38, R::Byte},
    {"FaxBoxFlags", 0x8001000E, 39, R::Byte},
    {"RndCount", 0x8000200F, 40, R::Int16},
    {"BaudRate", 0x80002010, 42, R::Int16},
    {"ActLine", 0x80010011, 44, R::Byte},
    {"RecNo", 0x80002012, 16, R::Int32},
    {"UnitsCount", 0x80002013, 47, R::Int16},
    {"Duration", 0x80002014, 49, R::Int16},
    {"PrintedOn", 0x80010015, 51, R::Byte},
    {"MaxRepeats", 0x80010016, 52, R::Byte},
    {"NoticeType", 0x80010017, 53, R::Byte},
    {"SysType", 0x80010018, 55, R::Byte},
    {"NextBroadCastPos", 0x80003019, 56, R::Int32},
    {"Printing", 0x8001001A, 60, R::Byte},
    {"OutPRNNo", 0x8000301B, 61, R::Int32},
    {"SourceFileName", 0x8000801C, 65, R::Text},
    {"ExStatusTime", 0x8000301D, 74, R::Int32},
    {"Account", 0x8000201E, 78, R::Int16},
    {"AllowedTLDLine", 0x8001001F, 80, R::Byte},
    {"SenderID", 0x80003020, 84, R::Int32},
    {"ScheduleReminderOffset", 0x80003021, 92, R::Int32},
    {"RoutSign", 0x80010022, 105, R::Byte},
    {"Application", 0x80010023, 106, R::Byte},
    {"CurrentNumber", 0x80003024, 107, R::Int32},
    {"ErrorGroup", 0x80010025, 111, R::Byte},
    {"LastChangedTime", 0x80007026, 376, R::ChangeTime},
    {"ExpireTime", 0x80007027, 381, R::Time},
    {"NewDocType", 0x80010028, 380, R::Byte},
    {"ExtDocType", 0x80010029, 385, R::Byte},
    {"ArchiveProtocolPrinter", 0x8000302A, 386, R::Int32},
    {"TrackingRecNo", 0x8000302B, 390, R::Int32},
    {"TrackingJobID", 0x8000302C, 394, R::Int32},
    {"Command", 0x8000302D, 398, R::Int32},
    {"SymbolColor", 0x8001002E, 402, R::Byte},
    {"ReminderBits", 0x8000302F, 403, R::Int32},
    {"ServiceID", 0x80010030, 407, R::Byte},
    {"OrigDuration", 0x80002031, 409, R::Int16},
    {"RatesNo", 0x80010032, 415, R::Byte},
    {"StopTime", 0x80007033, 416, R::Time},
    {"JobID", 0x80003034, 421, R::Int32},
    {"Creator", 0x80003035, 426, R::Int32},
    {"Delivery", 0x80010036, 420, R::Byte},
    {"SymNumber", 0x80010037, 425, R::Byte},
    {"SRTo", 0x80008038, 1, R::String},
    {"SRFrom", 0x80008039, 2, R::String},
    {"FileName", 0x8000803A, 3, R::String},
    {"Subject", 0x8000803B, 4, R::String},
    {"TxCSID", 0x8000803C, 5, R::String},
    {"ErrorInfo", 0x8000803D, 6, R::String},
    {"AccountKey", 0x8000803E, 8, R::String},
    {"RoutingID", 0x8000803F, 9, R::String},
    {"DestPath", 0x80008040, 25, R::String},
    {"Contact", 0x80008041, 26, R::String},
    {"Provider", 0x80008042, 27, R::String},
    {"MsgID", 0x80008043, 30, R::String},
    {"FullName", 0x80008044, 31, R::String},
    {"SubAddress", 0x80008045, 32, R::String},
    {"Location", 0x80008046, 33, R::String},
    {"OutgoingCLI", 0x80008047, 34, R::String},
    {"ContentType", 0x80008048, 35, R::String},
    {"SRReplyTo", 0x80008049, 36, R::String},
    {"TckReplyTo", 0x8000804A, 37, R::String},
    {"NDSUserName", 0x8000804B, 38, R::String},
    {"Priority", 0x8000304C, 2, R::Priority},
    {"Viewed", 0x8000B04D, 0, R::Viewed},
    {"ReminderTime", 0x8000304E, 92, R::ReminderTime},
    {"AllDayEvent", 0x8000B04F, 4, R::AllDay},
    {"RecurrencePattern", 0x80009050, 0, R::Recurrence},
    {"DocumentType", 0x80003051, 2, R::DocumentType},
    {"ExternalMessage", 0x8000B052, 2, R::ExternalMessage},
    {"ShowAs", 0x80003053, 92, R::ShowAs},
    {"Private", 0x8000B054, 92, R::Private},
    {"TrackingFlags", 0x8000B055, 4, R::TrackingFlags},
    {"UserHold", 0x8000B056, 0, R::UserHold},
    {"Received", 0x8000B057, 0, R::Received},
    {"Completed", 0x8000B058, 97, R::Completed},
    {"TaskStartTime", 0x80007059, 386, R::Time},
    {"Rating", 0x8000305A, 4, R::Rating},
    {"AutomationValue", 0x8000805B, 45, R::String},
    {"TaskPercentage", 0x8000305C, 96, R::TaskPercentage},
    {"TaskStatus", 0x8000305D, 97, R::TaskStatus},
    {"Link", 0x8000805E, 40, R::String},
    {"SpamStatus", 0x8000305F, 104, R::Byte},
    {"ExternalExtension", 0x80008060, 47, R::String},
    {"IconNo", 0x80010061, 54, R::Byte},
    {"SRFromDisplay", 0x80008062, 55, R::String},
};

// How a property row is reached. Html, HtmlDisplay and Body go through text streams and
// BodyAllowed, Refused fails both ways, and every other kind is a value in the entry's property
// file under the row's property number.
enum class PropertyAccess : uint8_t {
    Html,
    Text,
    Images,
    Long,
    AddressList,
    Refused,
    Body,
    Time,
    HtmlDisplay,
};

// The property field is the value's number in the property file; Body rows ignore it because the
// body lives in the ".001" file.
struct PropertyRow {
    const char* name;
    uint32_t id;
    uint32_t property;
    PropertyAccess access;
};

using P = PropertyAccess;
// HTML and HTMLDisplayContent share property 1. The display form only rewrites "cid:" references
// when read, and a put to it is written as plain HTML.
const PropertyRow kPropertyRows[kPropertyFieldExCount] = {
    {"HTML", 0xC0008000, 1, P::Html},
    {"RTF", 0xC0008001, 2, P::Text},
    {"TrackingReplyAddress", 0xC0008002, 14, P::Text},
    {"MessageID", 0xC0008003, 15, P::Text},
    {"HTMLImages", 0xC2008004, 16, P::Images},
    {"SMTPHeader", 0xC0008005, 17, P::Text},
    {"OrigMessage", 0xC0008006, 18, P::Text},
    {"Comment", 0xC0008007, 20, P::Text},
    {"Communication", 0xC0008008, 21, P::Text},
    {"AttachCount", 0xC0003009, 23, P::Long},
    {"ReplyTo", 0xC000800A, 24, P::AddressList},
    {"To", 0xC200800B, 25, P::AddressList},
    {"Cc", 0xC200800C, 26, P::AddressList},
    {"Bcc", 0xC200800D, 27, P::AddressList},
    {"FullnameFrom", 0xC000800E, 28, P::Text},
    {"FullnameTo", 0xC000800F, 29, P::Text},
    {"Tracking", 0xC2000010, 30, P::Refused},
    {"ExternalAddress", 0xC0008011, 31, P::Text},
    {"ExternalArchive", 0xC0008012, 32, P::Text},
    {"SendTimeMsg", 0xC0003013, 33, P::Long},
    {"ExternalDomain", 0xC0008014, 34, P::Text},
    {"InfoComment", 0xC0003015, 35, P::Long},
    {"OCRDone", 0xC0003016, 36, P::Long},
    {"PDAMessageID", 0xC0003017, 37, P::Long},
    {"Reference", 0xC0008018, 42, P::Text},
    {"ForwardReplyAddresses", 0xC2008019, 39, P::AddressList},
    {"Attendees", 0xC200801A, 40, P::AddressList},
    {"ICalendar", 0xC000801B, 41, P::Text},
    {"Content", 0xC000801C, 0, P::Body},
    {"PDAJobRecordID", 0xC000801D, 49, P::Text},
    {"TaskCompanies", 0xC000801E, 204, P::Text},
    {"TaskDateCompleted", 0xC000701F, 201, P::Time},
    {"TaskActualWork", 0xC0003020, 203, P::Long},
    {"TaskTotalWork", 0xC0003021, 202, P::Long},
    {"HTMLDisplayContent", 0xC0008022, 1, P::HtmlDisplay},
    {"Charset", 0xC0008023, 231, P::Text},
    {"CharsetHtml", 0xC0008024, 230, P::Text},
    {"Sensitivity", 0xC0003025, 310, P::Long},
};

// Text and DisplayName are entries of the contact record's field list. DefaultAddress and
// Categories are the record's own members, and Notes may live in the body file.
enum class AddressAccess : uint8_t { Text, DisplayName, DefaultAddress, Categories, Notes };

// The field is the text's number in the contact field list; rows whose access is DefaultAddress or
// Categories read record members and do not use it.
struct AddressRow {
    const char* name;
    uint32_t id;
    uint8_t field;
    AddressAccess access;
};

using A = AddressAccess;
// Some names share a field. DisplayName and ShowName are both field 18, Telephone and PhoneOffice
// both 12, and Partner and LastName both 13. A put through DisplayName also writes field 4.
const AddressRow kAddressRows[kAddressFieldExCount] = {
    {"AltFaxNumber", 0xE0008000, 11, A::Text},
    {"Telephone", 0xE0008001, 12, A::Text},
    {"Partner", 0xE0008002, 13, A::Text},
    {"Street", 0xE0008003, 14, A::Text},
    {"City", 0xE0008004, 15, A::Text},
    {"Country", 0xE0008005, 16, A::Text},
    {"DisplayName", 0xE0008006, 18, A::DisplayName},
    {"ShowName", 0xE0008007, 18, A::Text},
    {"FirstName", 0xE0008008, 30, A::Text},
    {"MiddleInitial", 0xE0008009, 31, A::Text},
    {"LastName", 0xE000800A, 13, A::Text},
    {"Salutation", 0xE000800B, 33, A::Text},
    {"Title", 0xE000800C, 34, A::Text},
    {"Company", 0xE000800D, 35, A::Text},
    {"PostalCode", 0xE000800E, 36, A::Text},
    {"PhoneOffice", 0xE000800F, 12, A::Text},
    {"PhonePrivate", 0xE0008010, 38, A::Text},
    {"PhoneMobile", 0xE0008011, 39, A::Text},
    {"FaxNumber", 0xE0008012, 10, A::Text},
    {"FaxNumber2", 0xE0008013, 40, A::Text},
    {"eMail", 0xE0008014, 41, A::Text},
    {"VoiceBox", 0xE0008015, 42, A::Text},
    {"SMSNumber", 0xE0008016, 43, A::Text},
    {"DayOfBirth", 0xE0008017, 45, A::Text},
    {"WebSite", 0xE0008018, 46, A::Text},
    {"State", 0xE0008019, 47, A::Text},
    {"eMail2", 0xE000801A, 48, A::Text},
    {"DefaultAddress", 0xE000301B, 12, A::DefaultAddress},
    {"AddressCategories", 0xE000301C, 8, A::Categories},
    {"PDACategory", 0xE000801D, 49, A::Text},
    {"Notes", 0xE000801E, 17, A::Notes},
};

// --- small helpers ---------------------------------------------------------------------------------

std::wstring WideOfName(const char* name)
{
    // Each byte becomes the code unit of the same value, which keeps the ASCII names of the tables
    // unchanged.
    std::wstring wide;
    for (const char* p = name; *p; ++p) wide += wchar_t(static_cast<unsigned char>(*p));
    return wide;
}


std::string WideToOemText(const wchar_t* text)
{
    // A null text gives an empty string, which the String and Text setters take as "remove the
    // value".
    if (!text) return std::string();
    // Every UTF-16 unit becomes at most two bytes.
    std::vector<char> oem(wcslen(text) * 2 + 1, 0);
    WideToOem(oem.data(), text, int(oem.size()));
    // Building the string from the buffer stops at the terminator WideToOem wrote, so unused bytes
    // are dropped.
    return oem.data();
}

std::string WideToAnsiText(const wchar_t* text)
{
    // A null or empty text yields an empty string without calling the converter.
    if (!text || !*text) return std::string();
    // Passing -1 as the length makes the count include the terminator, so the buffer below holds
    // the whole text.
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::vector<char> ansi(size_t(needed), 0);
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), needed, nullptr, nullptr);
    return ansi.data();
}


void LongOut(LONG value, VARIANT* out)
{
    V_VT(out) = VT_I4;
    V_I4(out) = value;
}

void BoolOut(bool value, VARIANT* out)
{
    V_VT(out) = VT_BOOL;
    V_BOOL(out) = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The 32 bits a value stands for, whatever its type: integers sign-extended, other types converted
// as far as they convert (0 otherwise).
uint32_t NumberOf(const VARIANT& v)
{
    // Integer types are taken directly. The signed ones are sign-extended, so VT_I2 -1 gives
    // 0xFFFFFFFF.
    switch (V_VT(&v)) {
    case VT_I1: return uint32_t(int32_t(V_I1(&v)));
    case VT_UI1: return V_UI1(&v);
    case VT_I2: return uint32_t(int32_t(V_I2(&v)));
    case VT_UI2: return V_UI2(&v);
    case VT_I4: return uint32_t(V_I4(&v));
    case VT_UI4: return V_UI4(&v);
    case VT_INT: return uint32_t(V_INT(&v));
    case VT_UINT: return V_UINT(&v);
    case VT_I8: return uint32_t(V_I8(&v));
    case VT_UI8: return uint32_t(V_UI8(&v));
    // VARIANT_TRUE is -1, so true becomes 0xFFFFFFFF and false 0; the ExternalMessage setter
    // relies on true reading as -1.
    case VT_BOOL: return uint32_t(int32_t(V_BOOL(&v)));
    case VT_ERROR: return uint32_t(V_ERROR(&v));
    default: break;
    }
    // Any other type, such as a BSTR "12" or a double, is converted to VT_I4 first. When the value
    // is out of LONG range, for example 3000000000.0, the VT_UI4 conversion is tried next.
    ComVariant n;
    if (SUCCEEDED(VariantChangeType(&n.v, const_cast<VARIANT*>(&v), 0, VT_I4))) return uint32_t(V_I4(&n.v));
    if (SUCCEEDED(VariantChangeType(&n.v, const_cast<VARIANT*>(&v), 0, VT_UI4))) return V_UI4(&n.v);
    // A value that converts to neither type counts as 0, so setters that use NumberOf store zero
    // instead of failing.
    return 0;
}

// Only a VT_BOOL that is not VARIANT_FALSE counts as true; an integer 1 is false here.
bool IsTrue(const VARIANT& v) { return V_VT(&v) == VT_BOOL && V_BOOL(&v) != VARIANT_FALSE; }

// Reads go through memcpy because most offsets in the packed record are not aligned for the type;
// callers pass offsets inside the record.
template <class T>
T Load(const void* base, size_t offset)
{
    T value;
    memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
    return value;
}

template <class T>
void Store(void* base, size_t offset, T value)
{
    memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}

// Only the bits in the mask change. Mask 0x0C with bits 0x08 turns 0x00FF into 0x00F3 | 0x08 =
// 0x00FB, and bits outside the mask are dropped first.
void SetBits32(void* base, size_t offset, uint32_t mask, uint32_t bits)
{
    Store<uint32_t>(base, offset, (Load<uint32_t>(base, offset) & ~mask) | (bits & mask));
}

void SetBits16(void* base, size_t offset, uint16_t mask, uint16_t bits)
{
    Store<uint16_t>(base, offset, uint16_t((Load<uint16_t>(base, offset) & ~mask) | (bits & mask)));
}

void SetBits8(void* base, size_t offset, uint8_t mask, uint8_t bits)
{
    Store<uint8_t>(base, offset, uint8_t((Load<uint8_t>(base, offset) & ~mask) | (bits & mask)));
}


// A time value for a field whose identifier carries `type`: a date, or the raw seconds with type 3.
bool TimeOf(const VARIANT& v, VARTYPE type, uint32_t* seconds)
{
    // A date is converted to Unix seconds; a date KNOleDateToUnixTime cannot convert makes the put
    // fail.
    if (V_VT(&v) == VT_DATE) {
        int32_t s = 0;
        const double date = V_DATE(&v);
        if (!KNOleDateToUnixTime(&date, &s)) return false;
        *seconds = uint32_t(s);
        return true;
    }
    // Raw seconds are taken only when the field's own type is VT_I4, so an integer put to a
    // date-typed time field fails.
    if (V_VT(&v) == VT_I4 && type == VT_I4) {
        *seconds = uint32_t(V_I4(&v));
        return true;
    }
    return false;
}

// --- the record fields -----------------------------------------------------------------------------

const uint16_t kChangeTimeSet = 0xFFFD;
// The two bytes at offset 45 take kChangeTimeSet when LastChangedTime is put.
const size_t kMarkerOffset = 45;

// Reads from the item's in-memory SendRec. The type comes from FieldTypeOf(id) and chooses between
// a date and raw seconds for time and Int32 rows; reader is passed only to the recurrence pattern.
HRESULT GetRecordField(CMessageItem2Base* item, IDispatch* reader, const RecordRow& row, VARTYPE type,
                       VARIANT* out)
{
    SendRec* record = item->Record();
    const size_t at = row.location;
    switch (row.access) {
    case R::Byte:
        // One byte is returned unsigned, 0 to 255.
        V_VT(out) = VT_UI1;
        V_UI1(out) = Load<uint8_t>(record, at);
        return S_OK;
    case R::Int16:
        V_VT(out) = VT_I2;
        // The 16 bits are returned signed, so 0xFFFF reads as -1.
        V_I2(out) = SHORT(Load<uint16_t>(record, at));
        return S_OK;
    case R::Int32:
        // An Int32 row whose identifier says VT_DATE is read as Unix seconds and offered as a
        // date.
        if (type == VT_DATE) return DateOut(Load<uint32_t>(record, at), out);
        LongOut(LONG(Load<uint32_t>(record, at)), out);
        return S_OK;
    case R::Time:
    case R::ChangeTime:
        // Time rows are dates unless the identifier's type is VT_I4, in which case the raw seconds
        // come back.
        if (type == VT_I4) {
            LongOut(LONG(Load<uint32_t>(record, at)), out);
            return S_OK;
        }
        return DateOut(Load<uint32_t>(record, at), out);
    case R::String: {
        // For example Subject is typed string 4 of the record's Strings list.
        const char* text = GetTypedString(nullptr, record->Strings, kSendRecStringsSize, row.location);
        return OemOut(text, out);
    }
    case R::Text: {
        // The field may fill its nine bytes without a terminator.
        const char* text = reinterpret_cast<const char*>(record) + at;
        return WideOut(WideOfOemText(text, strnlen(text, sizeof record->SourceFileName)), out);
    }
    // Priority is bits 2-3 of Options: Options 0x0008 reads as 2.
    case R::Priority: LongOut((record->Options >> 2) & 3, out); return S_OK;
    case R::Viewed: BoolOut(record->Status & 0x100, out); return S_OK;
    case R::ReminderTime: {
        const uint32_t word = record->ScheduleReminderOffset;
        // Bit 31 says a reminder is set, and the low 20 bits hold its value; otherwise -1 is
        // returned. The word 0x8000001E reads as 30.
        LongOut((word & 0x80000000u) ? LONG(word & 0xFFFFF) : -1, out);
        return S_OK;
    }
    case R::AllDay: BoolOut(record->Flags & 0x400, out); return S_OK;
    case R::Recurrence: {
        // A new pattern object is made over the reader, the account and the live record; AddRef
        // after it is stored gives the returned VARIANT its reference.
        auto* pattern = new (std::nothrow) CRecurrencePattern(reader, item->AccountObject(), record);
        if (!pattern) return E_OUTOFMEMORY;
        V_VT(out) = VT_DISPATCH;
        V_DISPATCH(out) = static_cast<RecurrencePattern*>(pattern);
        pattern->AddRef();
        return S_OK;
    }
    // DocumentType is bits 12-14 of Options, so 0 to 7.
    case R::DocumentType: LongOut((record->Options >> 12) & 7, out); return S_OK;
    case R::ExternalMessage: BoolOut(record->Options & 0x20, out); return S_OK;
    // ShowAs is bits 20-23 and Private is bit 29 of the same word at 92 that ReminderTime uses.
    case R::ShowAs: LongOut((record->ScheduleReminderOffset >> 20) & 0xF, out); return S_OK;
    case R::Private: BoolOut(record->ScheduleReminderOffset & 0x20000000u, out); return S_OK;
    case R::TrackingFlags: BoolOut(record->Flags & 0x2000000u, out); return S_OK;
    case R::UserHold: BoolOut(record->Status & 0x20, out); return S_OK;
    case R::Received: BoolOut(record->Status & 0x08, out); return S_OK;
    // Completed means the task status nibble, the same one TaskStatus reads, equals 2.
    case R::Completed: BoolOut((record->TaskBytes[1] & 0xF) == 2, out); return S_OK;
    case R::Rating: LongOut((record->Flags >> 5) & 3, out); return S_OK;
    // TaskPercentage is the low seven bits of the first task byte, the byte PutRecordField
    // addresses at offset 96.
    case R::TaskPercentage: LongOut(record->TaskBytes[0] & 0x7F, out); return S_OK;
    case R::TaskStatus: LongOut(record->TaskBytes[1] & 0xF, out); return S_OK;
    }
    // Reached only for an access value that the switch does not name.
    return E_FAIL;
}

// Changes only the item's in-memory record, and all bit fields keep their neighbouring bits. Where
// a type check fails the record is left as it was.
HRESULT PutRecordField(CMessageItem2Base* item, const RecordRow& row, VARTYPE type, const VARIANT& v)
{
    SendRec* record = item->Record();
    const size_t at = row.location;
    const VARTYPE vt = V_VT(&v);
    switch (row.access) {
    // Values are cut to the field's width: 300 put to a Byte field stores 44, and 70000 put to an
    // Int16 field stores 4464.
    case R::Byte: Store<uint8_t>(record, at, uint8_t(NumberOf(v))); return S_OK;
    case R::Int16: Store<uint16_t>(record, at, uint16_t(NumberOf(v))); return S_OK;
    case R::Int32: {
        uint32_t seconds = 0;
        // A date is turned into seconds only when both the field and the value are dates. Any
        // other value is stored as the number NumberOf makes of it.
        if (type == VT_DATE && vt == VT_DATE) {
            if (!TimeOf(v, type, &seconds)) return E_FAIL;
            Store<uint32_t>(record, at, seconds);
            return S_OK;
        }
        Store<uint32_t>(record, at, NumberOf(v));
        return S_OK;
    }
    case R::Time:
    case R::ChangeTime: {
        uint32_t seconds = 0;
        if (!TimeOf(v, type, &seconds)) return E_FAIL;
        // Save stamps the change time unless it was set on purpose.
        if (row.access == R::ChangeTime) Store<uint16_t>(record, kMarkerOffset, kChangeTimeSet);
        Store<uint32_t>(record, at, seconds);
        return S_OK;
    }
    case R::String: {
        // Only a BSTR is accepted. An empty or null one removes the string from the list rather
        // than storing an empty entry.
        if (vt != VT_BSTR) return E_FAIL;
        const std::string oem = WideToOemText(V_BSTR(&v));
        if (oem.empty()) {
            DeleteTypedString(record->Strings, kSendRecStringsSize, row.location);
            return S_OK;
        }
        // A text the list has no room for is not stored; saying so beats losing it silently.
        return SetTypedString(record->Strings, kSendRecStringsSize, oem.c_str(), -1, row.location) ? S_OK : E_FAIL;
    }
    case R::Text:
    // Text and Recurrence can be read but not put.
    case R::Recurrence: return E_FAIL;
    case R::Priority:
        // Only integer values are accepted, and just their low two bits are kept: 5 stores 1,
        // which is 0x04 in Options.
        if (vt != VT_I4 && vt != VT_I2) return E_FAIL;
        SetBits16(record, 2, 0x0C, uint16_t((NumberOf(v) & 3) << 2));
        return S_OK;
    case R::Viewed:
        if (vt != VT_BOOL) return E_FAIL;
        // Only VARIANT_TRUE sets the bit; any other boolean value clears it.
        SetBits16(record, 0, 0x100, V_BOOL(&v) == VARIANT_TRUE ? 0x100 : 0);
        return S_OK;
    case R::ReminderTime: {
        if (vt != VT_I4 && vt != VT_I2) return E_FAIL;
        const int32_t value = int32_t(NumberOf(v));
        uint32_t word = record->ScheduleReminderOffset;
        // With -1, bit 31 is cleared only while bit 30 is set. For example 0xC000001E becomes
        // 0x4000001E, whereas 0x8000001E is left unchanged.
        if (value == -1) {
            if (word & 0x40000000u) word &= ~0x80000000u;
        } else {
            // Bits 20-30 (ShowAs, Private and bit 30) are kept, the low 20 bits take the value and
            // bit 31 is set. Putting 45 on 0x20F00000 gives 0xA0F0002D, and 0x100005 would store
            // 5.
            word = (word & 0x7FF00000u) | (uint32_t(value) & 0xFFFFF) | 0x80000000u;
        }
        record->ScheduleReminderOffset = word;
        return S_OK;
    }
    case R::AllDay:
        if (vt != VT_BOOL) return E_FAIL;
        SetBits32(record, 4, 0x400, IsTrue(v) ? 0x400 : 0);
        return S_OK;
    // Any value type is accepted; only its low three bits land in bits 12-14 of Options.
    case R::DocumentType: SetBits16(record, 2, 0x7000, uint16_t((NumberOf(v) & 7) << 12)); return S_OK;
    case R::ExternalMessage:
        // The bit is set only when the number is -1, which is what VARIANT_TRUE gives; an integer
        // 1 clears it.
        SetBits16(record, 2, 0x20, int32_t(NumberOf(v)) == -1 ? 0x20 : 0);
        return S_OK;
    case R::ShowAs: SetBits32(record, 92, 0xF00000, (NumberOf(v) & 0xF) << 20); return S_OK;
    case R::Private:
        // A value that is not a boolean leaves the bit alone, yet the put still reports success.
        if (vt == VT_BOOL) SetBits32(record, 92, 0x20000000u, IsTrue(v) ? 0x20000000u : 0);
        return S_OK;
    case R::TrackingFlags:
        if (vt != VT_BOOL) return E_FAIL;
        SetBits32(record, 4, 0x2000000u, IsTrue(v) ? 0x2000000u : 0);
        return S_OK;
    case R::UserHold:
        if (vt != VT_BOOL) return E_FAIL;
        SetBits16(record, 0, 0x20, IsTrue(v) ? 0x20 : 0);
        return S_OK;
    case R::Received:
        if (vt != VT_BOOL) return E_FAIL;
        SetBits16(record, 0, 0x08, IsTrue(v) ? 0x08 : 0);
        return S_OK;
    case R::Completed:
        if (vt != VT_BOOL) return E_FAIL;
        // True writes status 2 and false writes 0, replacing whatever TaskStatus held in that
        // nibble.
        SetBits8(record, 97, 0x0F, IsTrue(v) ? 2 : 0);
        return S_OK;
    // Rating is bits 5-6 of Flags; 3 is the highest value it can hold.
    case R::Rating: SetBits32(record, 4, 0x60, (NumberOf(v) & 3) << 5); return S_OK;
    case R::TaskPercentage: SetBits8(record, 96, 0x7F, uint8_t(NumberOf(v) & 0x7F)); return S_OK;
    case R::TaskStatus: SetBits8(record, 97, 0x0F, uint8_t(NumberOf(v) & 0xF)); return S_OK;
    }
    return E_FAIL;
}

// --- the property-file fields ----------------------------------------------------------------------

const uint32_t kFlagsExUtf8 = 0x1000;

// The buffer starts zeroed, so a call that writes nothing gives an empty path, which the callers
// take as "no property file".
std::string PropertyFile(CMessageItem2Base* item)
{
    char file[MAX_PATH] = {};
    item->FieldPropertyFile(file, sizeof file);
    return file;
}

// The entry's ".001" body file, or an empty path when the item has no entry files.
std::string BodyFile(CMessageItem2Base* item)
{
    if (!item->HasEntryFiles()) return std::string();
    char file[MAX_PATH] = {};
    EntryFilePath(item->AccountObject(), item->Record(), ".001", file, sizeof file);
    return file;
}

// The whole value of a property; empty when missing.
std::string ReadPropertyBytes(const char* file, uint32_t id)
{
    // The first call, with no buffer, asks for the length; the second reads into a buffer one byte
    // larger.
    const int length = KNGetProperty(file, id, nullptr, 0, 0);
    if (length <= 0) return std::string();
    std::vector<char> data(size_t(length) + 1, 0);
    const int got = KNGetProperty(file, id, data.data(), length + 1, 0);
    if (got <= 0) return std::string();
    // Keeps the byte count actually returned when it fits below the spare byte, and otherwise the
    // length from the first call. With length 10 and 10 returned, 10 bytes are kept.
    return std::string(data.data(), size_t(got) < data.size() ? size_t(got) : size_t(length));
}

// The value as a text: up to its first NUL.
std::string ReadPropertyText(const char* file, uint32_t id)
{
    // A property whose value holds a NUL is cut there, so "ab\0cd" reads as "ab".
    std::string data = ReadPropertyBytes(file, id);
    const size_t end = data.find('\0');
    if (end != std::string::npos) data.resize(end);
    return data;
}

HRESULT WritePropertyText(const char* file, uint32_t id, const std::string& text)
{
    // An empty text removes the property. Otherwise the terminator is written too, so "abc" is
    // stored as 4 bytes.
    if (text.empty()) {
        DeleteFileProperty(file, id);
        return S_OK;
    }
    return KNSetProperty(file, id, PropText, text.c_str(), int(text.size() + 1), 0) > 0 ? S_OK : E_FAIL;
}

// Declared ahead because ConvertOtherBodyText, defined before it, needs it.
bool BodyAllowed(const SendRec& record);

// The record's body texts (the ".001" file and the HTML body) are UTF-8 when FlagsEx bit 12 is set.
// A setter that writes UTF-8 makes the other text UTF-8 too before it sets the bit, so that neither
// is read in the wrong code page afterwards. Only a text entry's body file is a text: a fax's or a
// contact's is left alone.
void ConvertOtherBodyText(CMessageItem2Base* item, bool htmlWritten)
{
    // Once the UTF-8 bit is set both texts are UTF-8 already, so there is nothing to convert.
    if (item->Record()->FlagsEx & kFlagsExUtf8) return;
    const std::string properties = PropertyFile(item);
    // After an HTML put, the body file, still in OEM, is loaded as OEM and written back through
    // the same writer PutBody uses. It is skipped when the kind has no text body or the file does
    // not exist.
    if (htmlWritten) {
        if (!BodyAllowed(*item->Record())) return;
        const std::string body = BodyFile(item);
        if (body.empty() || GetFileAttributesA(body.c_str()) == INVALID_FILE_ATTRIBUTES) return;
        ComRef<CXPlainTextStream> stream(new (std::nothrow) CXPlainTextStream());
        if (!stream) return;
        if (SUCCEEDED(stream->LoadText(const_cast<char*>(body.c_str()), kLoadFileOem, 0)))
            KNWritePlainTextStream(body.c_str(), stream.Get());
    } else {
        // After a body put, an existing HTML property is loaded as OEM and written back from the
        // stream's text.
        if (properties.empty() || KNGetProperty(properties.c_str(), kPropHtmlBody, nullptr, 0, 0) <= 0) return;
        ComRef<CXTextStream> stream(new (std::nothrow) CXTextStream());
        if (!stream) return;
        if (SUCCEEDED(stream->LoadText(const_cast<char*>(properties.c_str()), kLoadPathOem, 0)))
            WritePropertyText(properties.c_str(), kPropHtmlBody, stream->Text());
    }
}

// Flags bit 28 always allows a body and bit 18 forbids one. Otherwise only the entry kinds listed
// here have a text body.
bool BodyAllowed(const SendRec& record)
{
    if (record.Flags & 0x10000000u) return true;
    if (record.Flags & 0x40000u) return false;
    switch (EntryKind(record)) {
    case 2:
    case 3:
    case 7:
    case 12:
    case 13:
    case 14:
    case 15: return true;
    default: return false;
    }
}

// Load failures are ignored, so a missing property or file reads as an empty text. The code page
// follows FlagsEx bit 12.
HRESULT GetHtml(CMessageItem2Base* item, std::wstring& text)
{
    const std::string file = PropertyFile(item);
    ComRef<CXTextStream> stream(new (std::nothrow) CXTextStream());
    if (!stream) return E_OUTOFMEMORY;
    // A missing value reads as an empty text.
    if (!file.empty()) {
        const ULONG type = (item->Record()->FlagsEx & kFlagsExUtf8) ? kLoadPathUtf8 : kLoadPathOem;
        stream->LoadText(const_cast<char*>(file.c_str()), type, 0);
    }
    ComBstr bstr;
    HRESULT hr = stream->GetAsText(bstr.Out());
    if (FAILED(hr)) return hr;
    text = bstr.Text();
    return S_OK;
}

// The HTML property is replaced as a whole; a null BSTR writes an empty text, which removes the
// property.
HRESULT PutHtml(CMessageItem2Base* item, const VARIANT& v)
{
    if (V_VT(&v) != VT_BSTR) return E_FAIL;
    const std::string file = PropertyFile(item);
    if (file.empty()) return E_FAIL;
    ComRef<CXTextStream> stream(new (std::nothrow) CXTextStream());
    if (!stream) return E_OUTOFMEMORY;
    stream->PutAsText(V_BSTR(&v) ? V_BSTR(&v) : const_cast<wchar_t*>(L""));
    const std::string text = stream->Text();
    stream.Reset();
    HRESULT hr = WritePropertyText(file.c_str(), kPropHtmlBody, text);
    if (SUCCEEDED(hr)) {
        // ConvertOtherBodyText must run before MarkTextUtf8, because it returns at once when the
        // UTF-8 bit is already set and would then leave the body file in OEM.
        ConvertOtherBodyText(item, true);
        item->MarkTextUtf8();
    }
    return hr;
}

HRESULT GetBody(CMessageItem2Base* item, VARIANT* out)
{
    // A kind without a text body reads as an empty text rather than failing.
    if (!BodyAllowed(*item->Record())) return WideOut(L"", out);
    const std::string body = BodyFile(item);
    ComRef<CXPlainTextStream> stream(new (std::nothrow) CXPlainTextStream());
    if (!stream) return E_OUTOFMEMORY;
    if (!body.empty()) {
        const ULONG type = (item->Record()->FlagsEx & kFlagsExUtf8) ? kLoadFileUtf8 : kLoadFileOem;
        stream->LoadText(const_cast<char*>(body.c_str()), type, 0);
    }
    return WideOut(stream->Text(), out);
}

HRESULT PutBody(CMessageItem2Base* item, const VARIANT& v)
{
    // A put to a kind without a text body is dropped, yet it reports success.
    if (!BodyAllowed(*item->Record())) return S_OK;
    const std::string body = BodyFile(item);
    if (body.empty()) return E_FAIL;
    ComRef<CXPlainTextStream> stream(new (std::nothrow) CXPlainTextStream());
    if (!stream) return E_OUTOFMEMORY;
    // A value that is not a BSTR is converted, so an integer 42 writes "42". When the conversion
    // fails, the text set from null stands.
    stream->SetWideText(V_VT(&v) == VT_BSTR ? V_BSTR(&v) : nullptr);
    if (V_VT(&v) != VT_BSTR) {
        ComVariant text;
        if (SUCCEEDED(VariantChangeType(&text.v, const_cast<VARIANT*>(&v), 0, VT_BSTR))) stream->SetWideText(V_BSTR(&text.v));
    }
    const int written = KNWritePlainTextStream(body.c_str(), stream.Get());
    stream.Reset();
    if (!written) return E_FAIL;
    // Same order as PutHtml: the HTML property is converted while the bit is still clear.
    ConvertOtherBodyText(item, false);
    item->MarkTextUtf8();
    return S_OK;
}

// The n-by-2 array of BSTR that address lists and image records are offered as.
SAFEARRAY* MakeRows(const std::vector<std::pair<std::wstring, std::wstring>>& rows)
{
    // Both dimensions start at 0: rows by n, then two columns.
    SAFEARRAYBOUND bounds[2] = {{ULONG(rows.size()), 0}, {2, 0}};
    SafeArrayOwner array(SafeArrayCreate(VT_BSTR, 2, bounds));
    if (!array) return nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::wstring* cells[2] = {&rows[i].first, &rows[i].second};
        for (LONG column = 0; column < 2; ++column) {
            LONG index[2] = {LONG(i), column};
            ComBstr cell;
            // SysAllocStringLen copies exactly the string's length. If a cell cannot be made or
            // stored, the whole array is given up and the caller reports E_OUTOFMEMORY.
            cell.Reset(SysAllocStringLen(cells[column]->data(), UINT(cells[column]->size())));
            // The array keeps a copy of its own.
            if (!cell || FAILED(SafeArrayPutElement(array.Get(), index, cell.Get()))) return nullptr;
        }
    }
    return array.Detach();
}

HRESULT RowsOut(const std::vector<std::pair<std::wstring, std::wstring>>& rows, VARIANT* out)
{
    SAFEARRAY* array = MakeRows(rows);
    if (!array) return E_OUTOFMEMORY;
    V_VT(out) = VT_ARRAY | VT_BSTR;
    V_ARRAY(out) = array;
    return S_OK;
}

// A cell of a two-column array; false when it cannot be read.
bool Cell(SAFEARRAY* array, LONG row, LONG column, std::wstring& text)
{
    // The text is cleared first, so a cell that cannot be read leaves it empty.
    text.clear();
    LONG index[2] = {row, column};
    ComBstr cell;
    if (FAILED(SafeArrayGetElement(array, index, cell.Out()))) return false;
    text = cell.Text();
    return true;
}

// With last below first the row loops run zero times until RowsOf fills in the bounds.
struct ArrayRows {
    SAFEARRAY* array = nullptr;
    LONG first = 0, last = -1, column = 0;
};

// The row bounds and the first column of a BSTR array argument.
HRESULT RowsOf(const VARIANT& v, ArrayRows& rows)
{
    // Only a two-dimensional BSTR array is accepted. Rows follow dimension 1, and column is
    // dimension 2's lower bound; the second column is column + 1. An array (1 To 3, 1 To 2) gives
    // first 1, last 3 and column 1.
    if (V_VT(&v) != (VT_ARRAY | VT_BSTR) || !V_ARRAY(&v)) return E_FAIL;
    rows.array = V_ARRAY(&v);
    if (SafeArrayGetDim(rows.array) != 2) return E_FAIL;
    if (FAILED(SafeArrayGetLBound(rows.array, 1, &rows.first)) ||
        FAILED(SafeArrayGetUBound(rows.array, 1, &rows.last)) ||
        FAILED(SafeArrayGetLBound(rows.array, 2, &rows.column)))
        return E_FAIL;
    return S_OK;
}

// Replaces the whole property. The old value is deleted, then one line per row is appended, with
// the cursor carrying on where the last write ended.
HRESULT PutAddressList(const char* file, uint32_t id, const VARIANT& v)
{
    ArrayRows rows;
    if (FAILED(RowsOf(v, rows))) return E_FAIL;
    PropertyHandle* h = KNOpenProperty(file, kPropOpenWrite);
    if (!h) return E_FAIL;
    KNDeleteProperty(h, id);
    int cursor = 0;
    for (LONG row = rows.first; row <= rows.last; ++row) {
        std::wstring address, name;
        Cell(rows.array, row, rows.column, address);
        // Rows without an address are skipped, and the name is optional. Name "Ann" with address
        // "a@b" gives "\"Ann\" <a@b>", while with no name the line is just "a@b".
        if (address.empty()) continue;
        Cell(rows.array, row, rows.column + 1, name);
        std::wstring line = name.empty() ? address : L"\"" + name + L"\" <" + address + L">";
        // Each line is cut to 1024 UTF-16 units before its line break is added.
        if (line.size() > 1024) line.resize(1024);
        if (row != rows.last) line += L"\r\n";
        // The line goes from UTF-16 to the ANSI code page and then to OEM, which is how the list
        // is stored.
        const std::string ansi = WideToAnsiText(line.c_str());
        std::vector<char> oem(ansi.size() + 1, 0);
        KNAnsiToOem(ansi.c_str(), oem.data());
        KNWriteProperty(h, id, PropText, oem.data(), int(strlen(oem.data())), &cursor, 0);
    }
    KNCloseProperty(h, 0);
    return S_OK;
}

// The stored lines are split into address and display-name pairs; a missing property gives an
// array with no rows.
HRESULT GetAddressList(const char* file, uint32_t id, VARIANT* out)
{
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    const std::string text = ReadPropertyText(file, id);
    if (!text.empty()) {
        for (const AddressLineParts& line : SplitAddressLines(text.c_str()))
            rows.emplace_back(WideOfOemText(line.address.data(), line.address.size()),
                              WideOfOemText(line.displayName.data(), line.displayName.size()));
    }
    return RowsOut(rows, out);
}

// Replaces all image records. A row needs both an attachment name and a content id, and each text
// is cut to its record field by lstrcpynA.
HRESULT PutImages(const char* file, const VARIANT& v)
{
    ArrayRows rows;
    if (FAILED(RowsOf(v, rows))) return E_FAIL;
    PropertyHandle* h = KNOpenProperty(file, kPropOpenWrite);
    if (!h) return E_FAIL;
    KNDeleteProperty(h, kInlineImagesProperty);
    for (LONG row = rows.first; row <= rows.last; ++row) {
        std::wstring name, contentId;
        Cell(rows.array, row, rows.column, name);
        if (name.empty() || !Cell(rows.array, row, rows.column + 1, contentId) || contentId.empty()) continue;
        InlineImageRecord image = {};
        lstrcpynA(image.contentId, WideToAnsiText(contentId.c_str()).c_str(), sizeof image.contentId);
        lstrcpynA(image.longName, WideToAnsiText(name.c_str()).c_str(), sizeof image.longName);
        // Each record is appended as a part of its own, so GetImages can read the records back one
        // fixed-size block at a time.
        KNWriteProperty(h, kInlineImagesProperty, PropBytes, &image, sizeof image, nullptr, kWriteAppendPart);
    }
    KNCloseProperty(h, 0);
    return S_OK;
}

// The image records as their setter takes them: attachment name, content id.
HRESULT GetImages(const char* file, VARIANT* out)
{
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    if (PropertyHandle* h = KNOpenProperty(file, kPropOpenRead)) {
        InlineImageRecord image;
        int cursor = 0;
        // Reading stops at the first short read, so only whole records count.
        while (KNReadProperty(h, kInlineImagesProperty, &image, sizeof image, &cursor, 0) == int(sizeof image)) {
            // The last byte of each text is forced to NUL so a full field still ends within the
            // record.
            image.contentId[sizeof image.contentId - 1] = 0;
            image.longName[sizeof image.longName - 1] = 0;
            std::vector<wchar_t> name(sizeof image.longName), id(sizeof image.contentId);
            AnsiToWide(name.data(), image.longName, int(name.size()));
            AnsiToWide(id.data(), image.contentId, int(id.size()));
            rows.emplace_back(name.data(), id.data());
        }
        KNCloseProperty(h, 0);
    }
    return RowsOut(rows, out);
}

// A reference ends at a quote, a closing bracket or white space.
bool IsReferenceEnd(wchar_t c) { return c == L'"' || c == L'>' || iswspace(c); }

// The HTML body with every "cid:" reference replaced by the local path of the image it names.
HRESULT GetHtmlDisplay(CMessageItem2Base* item, VARIANT* out)
{
    std::wstring html;
    if (FAILED(GetHtml(item, html))) return E_FAIL;
    std::wstring result;
    result.reserve(html.size());
    for (size_t i = 0; i < html.size();) {
        // "cid:" is matched regardless of case. The whole reference, prefix included, goes to
        // FindHtmlImageFile. When no file is found the reference is dropped from the output, not
        // kept.
        if (html.size() - i >= 4 && _wcsnicmp(html.c_str() + i, L"cid:", 4) == 0) {
            size_t end = i;
            while (end < html.size() && !IsReferenceEnd(html[end])) ++end;
            const std::string reference = WideToAnsiText(html.substr(i, end - i).c_str());
            char path[MAX_PATH] = {};
            FindHtmlImageFile(item->AccountObject(), item->Record(), reference.c_str(), path, nullptr);
            if (path[0]) {
                std::vector<wchar_t> wide(MAX_PATH + 1, 0);
                AnsiToWide(wide.data(), path, int(wide.size()));
                result += wide.data();
            }
            i = end;
            continue;
        }
        result += html[i++];
    }
    return WideOut(result, out);
}

// HTML, display HTML and body are handled before the file check, since they cope with a missing
// property file themselves.
HRESULT GetPropertyField(CMessageItem2Base* item, const PropertyRow& row, VARIANT* out)
{
    const std::string file = PropertyFile(item);
    switch (row.access) {
    case P::Html: {
        std::wstring html;
        HRESULT hr = GetHtml(item, html);
        return FAILED(hr) ? hr : WideOut(html, out);
    }
    case P::HtmlDisplay: return GetHtmlDisplay(item, out);
    case P::Body: return GetBody(item, out);
    case P::Refused: return E_FAIL;
    default: break;
    }
    if (file.empty()) {
        // An entry without files reads as empty values.
        switch (row.access) {
        case P::Long: LongOut(0, out); return S_OK;
        case P::Time: V_VT(out) = VT_DATE; V_DATE(out) = 0; return S_OK;
        case P::AddressList:
        case P::Images: return RowsOut({}, out);
        default: return WideOut(L"", out);
        }
    }
    switch (row.access) {
    case P::Text: {
        const std::string text = ReadPropertyText(file.c_str(), row.property);
        return WideOut(WideOfOemText(text.data(), text.size()), out);
    }
    case P::Long: {
        int32_t value = 0;
        // Anything other than exactly four bytes, including a missing value, reads as 0.
        if (KNGetProperty(file.c_str(), row.property, &value, sizeof value, 0) != int(sizeof value)) value = 0;
        LongOut(value, out);
        return S_OK;
    }
    case P::Time: {
        const std::string data = ReadPropertyBytes(file.c_str(), row.property);
        V_VT(out) = VT_DATE;
        V_DATE(out) = 0;
        // A value that is not four bytes reads as date 0 and still succeeds.
        if (data.size() != 4) return S_OK;
        return DateOut(Load<uint32_t>(data.data(), 0), out);
    }
    case P::AddressList: return GetAddressList(file.c_str(), row.property, out);
    case P::Images: return GetImages(file.c_str(), out);
    default: return E_FAIL;
    }
}

// A put to HTMLDisplayContent is stored as plain HTML; the path rewrite of its getter is not
// undone.
HRESULT PutPropertyField(CMessageItem2Base* item, const PropertyRow& row, const VARIANT& v)
{
    switch (row.access) {
    case P::Html:
    case P::HtmlDisplay: return PutHtml(item, v);
    case P::Body: return PutBody(item, v);
    case P::Refused: return E_FAIL;
    default: break;
    }
    const std::string file = PropertyFile(item);
    if (file.empty()) return E_FAIL;
    switch (row.access) {
    case P::Text:
        if (V_VT(&v) != VT_BSTR) return E_FAIL;
        // Only a BSTR is accepted; an empty one removes the property.
        return WritePropertyText(file.c_str(), row.property, WideToOemText(V_BSTR(&v)));
    case P::Long: {
        const uint32_t value = NumberOf(v);
        // Any type is accepted and stored as the four bytes NumberOf gives.
        return KNSetProperty(file.c_str(), row.property, PropNumber, &value, sizeof value, 0) > 0 ? S_OK : E_FAIL;
    }
    case P::Time: {
        if (V_VT(&v) != VT_DATE) return E_FAIL;
        uint32_t seconds = 0;
        if (!TimeOf(v, VT_DATE, &seconds)) return E_FAIL;
        // A date at the Unix epoch, 0 seconds, removes the property, and reading it then gives
        // date 0.
        if (seconds == 0) {
            DeleteFileProperty(file.c_str(), row.property);
            return S_OK;
        }
        return KNSetProperty(file.c_str(), row.property, PropNumber, &seconds, sizeof seconds, 0) == 4 ? S_OK : E_FAIL;
    }
    case P::AddressList: return PutAddressList(file.c_str(), row.property, v);
    case P::Images: return PutImages(file.c_str(), v);
    default: return E_FAIL;
    }
}

// --- the contact fields ----------------------------------------------------------------------------

HRESULT GetNotes(CMessageItem2Base* item, AddressRecord& record, VARIANT* out)
{
    // Notes the item holds take precedence over the record. Otherwise the notes field is returned,
    // unless it is the marker, in which case the notes come from the body file.
    if (const std::string* held = item->HeldNotes()) return OemOut(held->c_str(), out);
    const char* notes = GetAddressField(record, kAFNotes);
    if (notes[0] != kNotesInBodyFile) return OemOut(notes, out);
    const std::string body = BodyFile(item);
    HANDLE file = body.empty() ? INVALID_HANDLE_VALUE
                               : sharepaths::CreateNamedFile(body, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return WideOut(L"", out);
    std::string text;
    LARGE_INTEGER size;
    // Only a file over 512 bytes and under 0x40000000 bytes is read: a 600-byte file yields 88
    // bytes of notes.
    if (GetFileSizeEx(file, &size) && size.QuadPart > kNotesBodyOffset && size.QuadPart < 0x40000000) {
        text.resize(size_t(size.QuadPart - kNotesBodyOffset));
        DWORD got = 0;
        // A failed seek or read leaves got at 0, so the notes read as empty.
        if (SetFilePointer(file, kNotesBodyOffset, nullptr, FILE_BEGIN) != DWORD(kNotesBodyOffset) ||
            !ReadFile(file, &text[0], DWORD(text.size()), &got, nullptr))
            got = 0;
        text.resize(got);
    }
    CloseHandle(file);
    const size_t end = text.find('\0');
    // The notes end at the first NUL in the file.
    if (end != std::string::npos) text.resize(end);
    return WideOut(WideOfOemText(text.data(), text.size()), out);
}

HRESULT PutNotes(CMessageItem2Base* item, AddressRecord& record, const VARIANT& v)
{
    if (V_VT(&v) != VT_BSTR) return E_FAIL;
    // Held notes are replaced in place, and neither the record nor the body file is touched.
    if (std::string* held = item->HeldNotes()) {
        *held = WideToOemText(V_BSTR(&v));
        return S_OK;
    }
    const std::string body = BodyFile(item);
    const std::string text = WideToOemText(V_BSTR(&v));
    HANDLE file = body.empty() ? INVALID_HANDLE_VALUE
                               : sharepaths::CreateNamedFile(body, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                             OPEN_EXISTING, 0);
    // The server makes no body file for a new entry: a contact created by a client would otherwise
    // lose its notes. The new file's first 512 bytes stay zero, as the contact's save leaves them.
    if (file == INVALID_HANDLE_VALUE && !body.empty() && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Empty notes for a contact without a body file need no file; the field is just removed.
        if (text.empty()) {
            SetAddressField(record, nullptr, kAFNotes);
            return S_OK;
        }
        file = sharepaths::CreateNamedFile(body, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
    }
    if (file == INVALID_HANDLE_VALUE) return E_FAIL;
    bool ok = SetFilePointer(file, kNotesBodyOffset, nullptr, FILE_BEGIN) == DWORD(kNotesBodyOffset);
    // Empty notes write nothing, so SetEndOfFile leaves the file at its first 512 bytes.
    if (ok && !text.empty()) {
        DWORD written = 0;
        ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    }
    // The file ends right after the notes, so shorter notes leave nothing of longer ones behind.
    if (ok) ok = SetEndOfFile(file) != FALSE;
    CloseHandle(file);
    if (!ok) return E_FAIL;
    const char marker[2] = {kNotesInBodyFile, 0};
    // The field holds only the marker and the text lives in the file; empty notes remove the field
    // instead.
    SetAddressField(record, text.empty() ? nullptr : marker, kAFNotes);
    return S_OK;
}

HRESULT GetAddressFieldValue(CMessageItem2Base* item, AddressRecord& record, const AddressRow& row, VARIANT* out)
{
    switch (row.access) {
    case A::Text:
    // DisplayName reads field 18, the same text ShowName reads.
    case A::DisplayName: return OemOut(GetAddressField(record, row.field), out);
    case A::DefaultAddress: LongOut(record.preferredType, out); return S_OK;
    case A::Categories: LongOut(LONG(record.categories), out); return S_OK;
    case A::Notes: return GetNotes(item, record, out);
    }
    return E_FAIL;
}

HRESULT PutAddressFieldValue(CMessageItem2Base* item, AddressRecord& record, const AddressRow& row, const VARIANT& v)
{
    switch (row.access) {
    case A::Text:
    case A::DisplayName: {
        if (V_VT(&v) != VT_BSTR) return E_FAIL;
        const std::string text = WideToOemText(V_BSTR(&v));
        SetAddressField(record, text.c_str(), row.field);
        // The same text also goes to kAFDisplayName, so the entry's subject follows the display
        // name.
        if (row.access == A::DisplayName) SetAddressField(record, text.c_str(), kAFDisplayName);
        return S_OK;
    }
    // DefaultAddress keeps the low eight bits of the number; the categories take all 32 bits.
    case A::DefaultAddress: record.preferredType = uint8_t(NumberOf(v)); return S_OK;
    case A::Categories: record.categories = NumberOf(v); return S_OK;
    case A::Notes: return PutNotes(item, record, v);
    }
    return E_FAIL;
}

// Splits the identifier into table and row. It is accepted only when the row lies within that
// table's count, and an unknown table is rejected.
bool RowOf(uint32_t id, uint32_t* table, uint32_t* row)
{
    *table = FieldTableOf(id);
    *row = FieldRowOf(id);
    switch (*table) {
    case kFieldTableRecord: return *row < uint32_t(kRecordFieldExCount);
    case kFieldTableProperty: return *row < uint32_t(kPropertyFieldExCount);
    case kFieldTableAddress: return *row < uint32_t(kAddressFieldExCount);
    default: return false;
    }
}

} // namespace

// --- lookups ---------------------------------------------------------------------------------------

bool FindFieldExByName(const wchar_t* name, uint32_t* id)
{
    // Searches the record, property and address tables in that order and stops at the first name
    // that matches regardless of case.
    if (!name || !id) return false;
    for (const RecordRow& row : kRecordRows)
        if (_wcsicmp(WideOfName(row.name).c_str(), name) == 0) return *id = row.id, true;
    for (const PropertyRow& row : kPropertyRows)
        if (_wcsicmp(WideOfName(row.name).c_str(), name) == 0) return *id = row.id, true;
    for (const AddressRow& row : kAddressRows)
        if (_wcsicmp(WideOfName(row.name).c_str(), name) == 0) return *id = row.id, true;
    return false;
}

// Positions run through the record rows first, then the property rows, then the address rows.
// Position kRecordFieldExCount is the property row "HTML".
bool FieldExAtPosition(uint32_t position, uint32_t* id)
{
    if (position < uint32_t(kRecordFieldExCount)) return *id = kRecordRows[position].id, true;
    position -= kRecordFieldExCount;
    if (position < uint32_t(kPropertyFieldExCount)) return *id = kPropertyRows[position].id, true;
    position -= kPropertyFieldExCount;
    if (position < uint32_t(kAddressFieldExCount)) return *id = kAddressRows[position].id, true;
    return false;
}

bool IsFieldExId(uint32_t id)
{
    uint32_t table, row;
    return RowOf(id, &table, &row);
}

// RowOf accepted the identifier, so any table other than the first two is the address table.
const char* FieldExName(uint32_t id)
{
    uint32_t table, row;
    if (!RowOf(id, &table, &row)) return nullptr;
    switch (table) {
    case kFieldTableRecord: return kRecordRows[row].name;
    case kFieldTableProperty: return kPropertyRows[row].name;
    default: return kAddressRows[row].name;
    }
}

// --- access by identifier --------------------------------------------------------------------------

HRESULT GetFieldEx(CMessageItem2Base* item, IDispatch* reader, uint32_t id, VARIANT* out)
{
    // The result starts out VT_EMPTY, so every failure leaves an empty value.
    if (!out) return E_POINTER;
    VariantInit(out);
    uint32_t table, row;
    if (!item || !RowOf(id, &table, &row)) return E_FAIL;
    switch (table) {
    case kFieldTableRecord: return GetRecordField(item, reader, kRecordRows[row], FieldTypeOf(id), out);
    case kFieldTableProperty: return GetPropertyField(item, kPropertyRows[row], out);
    default: {
        // Contact fields exist only when the item supplies a contact record; otherwise the member
        // is not found.
        uint8_t* record = item->FieldAddressRecord();
        if (!record) return DISP_E_MEMBERNOTFOUND;
        return GetAddressFieldValue(item, *reinterpret_cast<AddressRecord*>(record), kAddressRows[row], out);
    }
    }
}

HRESULT PutFieldEx(CMessageItem2Base* item, uint32_t id, const VARIANT& value)
{
    uint32_t table, row;
    if (!item || !RowOf(id, &table, &row)) return E_FAIL;
    // A by-reference argument (a script's variable) stands for the value it points at.
    ComVariant v;
    // The copy is made before the type checks, so every setter sees the value itself, never a
    // reference to it.
    HRESULT hr = VariantCopyInd(&v.v, const_cast<VARIANT*>(&value));
    if (FAILED(hr)) return hr;
    switch (table) {
    case kFieldTableRecord: return PutRecordField(item, kRecordRows[row], FieldTypeOf(id), v.v);
    case kFieldTableProperty: return PutPropertyField(item, kPropertyRows[row], v.v);
    default: {
        uint8_t* record = item->FieldAddressRecord();
        if (!record) return DISP_E_MEMBERNOTFOUND;
        return PutAddressFieldValue(item, *reinterpret_cast<AddressRecord*>(record), kAddressRows[row], v.v);
    }
    }
}

HRESULT ReadAddressListField(const char* propertyFile, uint32_t property, VARIANT* out)
{
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!propertyFile || !*propertyFile) return RowsOut({}, out);
    return GetAddressList(propertyFile, property, out);
}

// --- CFieldsEx -------------------------------------------------------------------------------------

HRESULT CFieldsEx::Item(VARIANT index, Field** out)
{
    // An integer below 0x10000000 is a position, a larger one is taken as a field identifier, and
    // a string is a name. For example 0 names "Status", and 0x80008040 names "DestPath" directly.
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComVariant arg;
    HRESULT hr = VariantCopyInd(&arg.v, &index);
    if (FAILED(hr)) return hr;

    uint32_t id = 0;
    bool found = false;
    if (V_VT(&arg.v) == VT_I2 || V_VT(&arg.v) == VT_I4) {
        const uint32_t n = V_VT(&arg.v) == VT_I2 ? uint32_t(int32_t(V_I2(&arg.v))) : uint32_t(V_I4(&arg.v));
        if (n < 0x10000000u) {
            found = FieldExAtPosition(n, &id);
        } else {
            id = n;
            found = true;
        }
    } else if (V_VT(&arg.v) == VT_BSTR) {
        found = FindFieldExByName(V_BSTR(&arg.v) ? V_BSTR(&arg.v) : L"", &id);
    }

    CFieldEx* field = nullptr;
    uint32_t table, row;
    // Even an identifier passed directly must name a table row, so an unknown number ends in the
    // error below.
    if (found && m_owner && RowOf(id, &table, &row)) {
        switch (table) {
        case kFieldTableRecord: field = new (std::nothrow) CFieldSendRec(this, m_account, id); break;
        case kFieldTableProperty: field = new (std::nothrow) CFieldProperty(this, m_account, id); break;
        default:
            if (m_owner->FieldAddressRecord()) field = new (std::nothrow) CFieldAddress(this, m_account, id);
            break;
        }
        // An address field on an item without a contact record leaves field null and reaches the
        // index error, not E_OUTOFMEMORY.
        if (!field && table != kFieldTableAddress) return E_OUTOFMEMORY;
    }
    if (!field) {
        RaiseAutomationError(IID_Fields, ErrorText::IndexOutOfRangeOrInvalid, kFieldsSource);
        return E_FAIL;
    }
    // The internal reference keeps the new field alive across QueryInterface; after it is
    // released, the reference handed to the caller is the one that remains.
    field->InternalAddRef();
    hr = field->QueryInterface(IID_Field, reinterpret_cast<void**>(out));
    field->InternalRelease();
    return hr;
}

HRESULT CFieldsEx::get__NewEnum(IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // The enumerator walks positions 0 to kFieldsExCount - 1, the same positions Item accepts.
    return MakeCollectionEnum(static_cast<Fields*>(this), ULONG(kFieldsExCount), out);
}

HRESULT CFieldsEx::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = kFieldsExCount;
    return S_OK;
}

HRESULT CFieldsEx::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

// Reads a typed string straight from the record by number: 1 to 255 name strings, and any other
// number gives an empty text rather than an error.
HRESULT CFieldsEx::GetText(LONG id, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_owner) return E_FAIL;
    // Typed strings are numbered by one byte; other numbers name none.
    const char* text =
        id >= 1 && id <= 255 ? GetTypedString(nullptr, m_owner->Record()->Strings, kSendRecStringsSize, int(id)) : "";
    const std::wstring wide = WideOfOemText(text, strlen(text));
    *out = SysAllocStringLen(wide.data(), UINT(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CFieldsEx::get_UserFields(IUserFields** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_owner) return E_FAIL;
    // The user fields are found through the entry's FileName string.
    const char* name = GetTypedString(nullptr, m_owner->Record()->Strings, kSendRecStringsSize, kSRFileName);
    CUserFields* fields = new (std::nothrow) CUserFields(Parent(), m_account, name);
    if (!fields) return E_OUTOFMEMORY;
    fields->InternalAddRef();
    HRESULT hr = fields->QueryInterface(IID_IUserFields, reinterpret_cast<void**>(out));
    fields->InternalRelease();
    return hr;
}

// --- CFieldEx --------------------------------------------------------------------------------------

HRESULT CFieldEx::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CFieldEx::ValueOut(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // The field passes itself as the reader, which only the recurrence pattern uses.
    return GetFieldEx(m_fields->Owner(), static_cast<Field*>(this), m_id, out);
}

// A put changes the owner's record or files at once; nothing here saves the item.
HRESULT CFieldEx::ValueIn(const VARIANT& value) { return PutFieldEx(m_fields->Owner(), m_id, value); }

HRESULT CFieldEx::NameOut(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // An identifier that names no row gives an empty name rather than a failure.
    const char* name = FieldExName(m_id);
    *out = SysAllocString(WideOfName(name ? name : "").c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace knapi
