// The entry record: the server's 430-byte record of one archive entry or outgoing job. It travels whole
// through the transport and is stored as it stands, one after another, in an archive's "archive.dat",
// so its layout is fixed to the byte. The variable texts live in a typed string list inside it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace knapi {

const int kSendRecSize = 430;
const int kSendRecStringsSize = 263;

// Numbers of the typed strings that have a name in the record field table.
enum SendRecString : int {
    kSRTo = 1,
    kSRFrom = 2,
    kSRFileName = 3, // the base name that the entry's side files share
    kSRSubject = 4,
    kSRTxCSID = 5,
    kSRErrorInfo = 6,
    kSRAccountKey = 8,
    kSRRoutingID = 9,
    kSRDestPath = 25,
    kSRContact = 26,
    kSRProvider = 27,
    kSRMsgID = 30,
    kSRFullName = 31,
    kSRSubAddress = 32,
    kSRLocation = 33,
    kSROutgoingCLI = 34,
    kSRContentType = 35,
    kSRReplyTo = 36,
    kSRTckReplyTo = 37,
    kSRNDSUserName = 38,
};

// Status bits with a meaning outside the server.
const uint16_t kStatusUserHold = 0x20;
const uint16_t kStatusPassedOver = 0x400; // such entries are not found by subject

#pragma pack(push, 1)
struct SendRec {
    uint16_t Status;                 // 0
    uint16_t Options;                // 2   bits 12 to 14: the document type
    uint32_t Flags;                  // 4
    uint32_t FlagsEx;                // 8
    uint32_t Owner;                  // 12
    uint32_t QID;                    // 16  also named RecNo
    uint16_t PageCount;              // 20
    uint32_t StatusTime;             // 22  local seconds since 1970
    uint32_t SendTime;               // 26  local seconds since 1970
    uint8_t TriesDone;               // 30
    uint8_t ErrorNo;                 // 31
    uint16_t AbortStatus;            // 32
    uint32_t TotalBroadCastCnt;      // 34
    uint8_t PagesSent;               // 38
    uint8_t FaxBoxFlags;             // 39
    uint16_t RndCount;               // 40
    uint16_t BaudRate;               // 42
    uint8_t ActLine;                 // 44
    uint16_t Unnamed45;              // 45  the item model keeps its change marker here
    uint16_t UnitsCount;             // 47
    uint16_t Duration;               // 49
    uint8_t PrintedOn;               // 51
    uint8_t MaxRepeats;              // 52
    uint8_t NoticeType;              // 53
    uint8_t Unnamed54;               // 54
    uint8_t SysType;                 // 55
    uint32_t NextBroadCastPos;       // 56
    uint8_t Printing;                // 60
    uint32_t OutPRNNo;               // 61
    char SourceFileName[9];          // 65  at most 8 characters and a NUL
    uint32_t ExStatusTime;           // 74
    uint16_t Account;                // 78
    uint8_t AllowedTLDLine;          // 80
    uint8_t Unnamed81[3];            // 81
    uint32_t ProgramID;              // 84
    uint8_t Unnamed88[4];            // 88
    uint32_t ScheduleReminderOffset; // 92
    uint8_t TaskBytes[9];            // 96  owned by the task item
    uint8_t RoutSign;                // 105
    uint8_t Application;             // 106
    uint32_t CurrentNumber;          // 107
    uint8_t ErrorGroup;              // 111
    char Strings[kSendRecStringsSize]; // 112 the typed string list
    uint8_t Unnamed375;              // 375
    uint32_t LastReplicationTime;    // 376
    uint8_t NewDocType;              // 380
    uint32_t ExpireTime;             // 381 local seconds since 1970
    uint8_t ExtDocType;              // 385
    uint32_t ArchiveProtocolPrinter; // 386
    uint32_t TrackingRecNo;          // 390
    uint32_t TrackingJobID;          // 394
    uint32_t Command;                // 398
    uint8_t SymbolColor;             // 402
    uint32_t ReminderBits;           // 403
    uint8_t ServiceID;               // 407
    uint8_t Unnamed408;              // 408
    uint16_t OrigDuration;           // 409
    uint8_t Unnamed411[4];           // 411
    uint8_t RatesNo;                 // 415
    uint32_t StopTime;               // 416 local seconds since 1970
    uint8_t Delivery;                // 420
    uint32_t JobID;                  // 421
    uint8_t SymNumber;               // 425
    uint32_t Creator;                // 426
};
#pragma pack(pop)

static_assert(sizeof(SendRec) == kSendRecSize, "the entry record is 430 bytes");
static_assert(offsetof(SendRec, StatusTime) == 22 && offsetof(SendRec, SendTime) == 26, "record times");
static_assert(offsetof(SendRec, SourceFileName) == 65 && offsetof(SendRec, ExStatusTime) == 74, "source name");
static_assert(offsetof(SendRec, ScheduleReminderOffset) == 92 && offsetof(SendRec, RoutSign) == 105, "task bytes");
static_assert(offsetof(SendRec, Strings) == 112 && offsetof(SendRec, Unnamed375) == 375, "typed strings");
static_assert(offsetof(SendRec, LastReplicationTime) == 376 && offsetof(SendRec, ExpireTime) == 381, "times");
static_assert(offsetof(SendRec, StopTime) == 416 && offsetof(SendRec, Creator) == 426, "record tail");

// The record's typed strings. The getter never gives null: a missing string is an empty text.
const char* GetSendRecString(SendRec* record, int number);
// The setter stores the whole text or nothing; see SetTypedString.
const char* SetSendRecString(SendRec* record, const char* text, int number);

// Sets string 3 to the file name, making room in a full list: the other strings are set again behind
// it, the subject cut to the room left, strings 55 and 56 only with at least 15 characters. Returns
// the stored entry of string 3 (its type byte, as SetTypedString does), or null when even string 3
// does not fit into the empty list; the other strings are set again in that case too.
const char* RepackSendRecStrings(SendRec* record, const char* fileName);

// String 1 when it is not empty, else string 9 (possibly empty).
const char* GetEntryRecipient(SendRec* record);

} // namespace knapi
