/*
 * Describes the record's fields as one constant table of 77 rows. Each row gives the VARIANT type
 * the field is offered as, its name, where it lies and how it is accessed. FindRecordField finds a
 * row by name without regard to case and returns its position in the table. The field collection
 * reads and writes the record through a row's location and access kind; the table itself only
 * names them.
 */
#include "recordfields.h"
#include <cctype>

namespace knapi {

namespace {

// VARIANT types as the field collection offers the fields.
const uint16_t kVtI2 = 2;
// These values equal the standard VARTYPE codes: VT_I4 is 3, VT_DATE 7, VT_BSTR 8, VT_BOOL 11 and
// VT_UI1 17. They therefore compare equal to the VT_ constants.
const uint16_t kVtI4 = 3;
const uint16_t kVtDate = 7;
const uint16_t kVtBstr = 8;
const uint16_t kVtBool = 11;
const uint16_t kVtUi1 = 17;

using A = RecordFieldAccess;

// Compares byte by byte after tolower through unsigned char, so bytes above 127 are valid
// arguments. It stops at the first difference or at the shared terminator: "status" equals
// "Status", but "Stat" does not.
bool EqualNoCase(const char* a, const char* b)
{
    for (;; a++, b++) {
        const int x = tolower(static_cast<unsigned char>(*a));
        const int y = tolower(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

} // namespace

// Offsets are byte positions in the record. Status is 2 bytes at 0 and ends where Options begins
// at 2, and the 4-byte Flags then runs from 4 to 7. TypedString rows hold a typed string's number
// instead of an offset. UserHold's location 0 is the offset of Status, whose bit it stands for.
const RecordField RecordFieldTable[kRecordFieldCount] = {
    {kVtI2, "Status", 0, A::Int16},
    {kVtI2, "Options", 2, A::Int16},
    {kVtI4, "Flags", 4, A::Int32},
    {kVtI4, "FlagsEx", 8, A::Int32},
    {kVtI4, "Owner", 12, A::Int32},
    {kVtI4, "QID", 16, A::Int32},
    {kVtI2, "PageCount", 20, A::Int16},
    {kVtDate, "StatusTime", 22, A::Date},
    {kVtDate, "SendTime", 26, A::Date},
    {kVtUi1, "TriesDone", 30, A::Byte},
    {kVtUi1, "ErrorNo", 31, A::Byte},
    {kVtI2, "AbortStatus", 32, A::Int16},
    {kVtI4, "TotalBroadCastCnt", 34, A::Int32},
    {kVtUi1, "PagesSent", 38, A::Byte},
    {kVtUi1, "FaxBoxFlags", 39, A::Byte},
    {kVtI2, "RndCount", 40, A::Int16},
    {kVtI2, "BaudRate", 42, A::Int16},
    {kVtUi1, "ActLine", 44, A::Byte},
    {kVtI4, "RecNo", 16, A::Int32},
    {kVtI2, "UnitsCount", 47, A::Int16},
    {kVtI2, "Duration", 49, A::Int16},
    {kVtUi1, "PrintedOn", 51, A::Byte},
    {kVtUi1, "MaxRepeats", 52, A::Byte},
    {kVtUi1, "NoticeType", 53, A::Byte},
    {kVtUi1, "SysType", 55, A::Byte},
    {kVtI4, "NextBroadCastPos", 56, A::Int32},
    {kVtUi1, "Printing", 60, A::Byte},
    {kVtI4, "OutPRNNo", 61, A::Int32},
    {kVtBstr, "SourceFileName", 65, A::FixedText},
    {kVtI4, "ExStatusTime", 74, A::Int32},
    {kVtI2, "Account", 78, A::Int16},
    {kVtUi1, "AllowedTLDLine", 80, A::Byte},
    {kVtI4, "ProgramID", 84, A::Int32},
    {kVtI4, "ScheduleReminderOffset", 92, A::Int32},
    {kVtUi1, "RoutSign", 105, A::Byte},
    {kVtUi1, "Application", 106, A::Byte},
    {kVtI4, "CurrentNumber", 107, A::Int32},
    {kVtUi1, "ErrorGroup", 111, A::Byte},
    {kVtI4, "LastReplicationTime", 376, A::Int32},
    {kVtDate, "ExpireTime", 381, A::Date},
    {kVtUi1, "NewDocType", 380, A::Byte},
    {kVtUi1, "ExtDocType", 385, A::Byte},
    {kVtI4, "ArchiveProtocolPrinter", 386, A::Int32},
    {kVtI4, "TrackingRecNo", 390, A::Int32},
    {kVtI4, "TrackingJobID", 394, A::Int32},
    {kVtI4, "Command", 398, A::Int32},
    {kVtUi1, "SymbolColor", 402, A::Byte},
    {kVtI4, "ReminderBits", 403, A::Int32},
    {kVtUi1, "ServiceID", 407, A::Byte},
    {kVtI2, "OrigDuration", 409, A::Int16},
    {kVtUi1, "RatesNo", 415, A::Byte},
    {kVtDate, "StopTime", 416, A::Date},
    {kVtI4, "JobID", 421, A::Int32},
    {kVtI4, "Creator", 426, A::Int32},
    {kVtUi1, "Delivery", 420, A::Byte},
    {kVtUi1, "SymNumber", 425, A::Byte},
    {kVtBstr, "SRTo", kSRTo, A::TypedString},
    {kVtBstr, "SRFrom", kSRFrom, A::TypedString},
    {kVtBstr, "FileName", kSRFileName, A::TypedString},
    {kVtBstr, "Subject", kSRSubject, A::TypedString},
    {kVtBstr, "TxCSID", kSRTxCSID, A::TypedString},
    {kVtBstr, "ErrorInfo", kSRErrorInfo, A::TypedString},
    {kVtBstr, "AccountKey", kSRAccountKey, A::TypedString},
    {kVtBstr, "RoutingID", kSRRoutingID, A::TypedString},
    {kVtBstr, "DestPath", kSRDestPath, A::TypedString},
    {kVtBstr, "Contact", kSRContact, A::TypedString},
    {kVtBstr, "Provider", kSRProvider, A::TypedString},
    {kVtBstr, "MsgID", kSRMsgID, A::TypedString},
    {kVtBstr, "FullName", kSRFullName, A::TypedString},
    {kVtBstr, "SubAddress", kSRSubAddress, A::TypedString},
    {kVtBstr, "Location", kSRLocation, A::TypedString},
    {kVtBstr, "OutgoingCLI", kSROutgoingCLI, A::TypedString},
    {kVtBstr, "ContentType", kSRContentType, A::TypedString},
    {kVtBstr, "SRReplyTo", kSRReplyTo, A::TypedString},
    {kVtBstr, "TckReplyTo", kSRTckReplyTo, A::TypedString},
    {kVtBstr, "NDSUserName", kSRNDSUserName, A::TypedString},
    {kVtBool, "UserHold", 0, A::HeldFlag},
};

// A linear search that returns the first matching row. A null name gives -1, as does an unknown
// one; "recno" gives the RecNo row, 18.
int FindRecordField(const char* name)
{
    if (!name) return -1;
    for (int row = 0; row < kRecordFieldCount; row++)
        if (EqualNoCase(RecordFieldTable[row].name, name)) return row;
    return -1;
}

} // namespace knapi
