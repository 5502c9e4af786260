// The header pass of the message import: logical (unfolded) header lines, the 40 stored header fields
// ("slots", the first occurrence of each), the options of the server's own "X-KNFROM: " line, and the
// readers of the values that the import takes from the slots (priority, numbers).
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "formats/mailimport/mailinput.h"

namespace knapi {

// The stored header fields; the value is the slot's index. A keyword that ends in a blank needs the
// blank: the server writes its own lines that way.
enum HeaderSlot {
    kSlotFrom, kSlotSubject, kSlotDate, kSlotKernoSym, kSlotKernoCc, kSlotPriority, kSlotXPriority,
    kSlotImportance, kSlotMessageType, kSlotJobStatus, kSlotMimeVersion, kSlotContentType,
    kSlotTransferEncoding, kSlotContentDisposition, kSlotKernoFlags, kSlotMessageId,
    kSlotDispositionNotificationTo, kSlotReturnReceiptTo, kSlotPop3Mailbox, kSlotGrabForwardType,
    kSlotPop3Archive, kSlotKnFrom, kSlotReplyTo, kSlotPop3OnlyTop, kSlotPop3RcptList, kSlotDestArchive,
    kSlotExpireTime, kSlotForwardJob, kSlotMessengerJob, kSlotTask, kSlotStartTask, kSlotStopTask,
    kSlotTaskCompleted, kSlotTotalWork, kSlotActualWork, kSlotTaskCompanies, kSlotTaskStatusTime,
    kSlotTaskIds, kSlotSensitivity, kSlotTaskResources,
    kSlotCount
};

extern const char* const kHeaderKeywords[kSlotCount];

const int kSlotSize = 256;     // at most 255 characters
const int kHeaderLineSize = 1024;

// Part flags that the header pass sets.
const uint32_t kPartReceivedOverTls = 0x10;
const uint32_t kPartTurnJob = 0x80;
const uint32_t kPartTurnJobDk = 0x1000;
const uint32_t kPartSpamScored = 0x8000;
// What the top-level Content-Type says of S/MIME (SmimePartFlags). An opaque-signed message also
// carries the bit of a multipart/signed one: both keep their Internet text and count as signed.
const uint32_t kPartSignedMultipart = 0x10000;
const uint32_t kPartOpaqueSigned = 0x30000;
const uint32_t kPartEnveloped = 0x40000;

struct HeaderSlots {
    char slot[kSlotCount][kSlotSize];
    uint32_t partFlags;
    int32_t spamScore;

    void Clear();
    const char* Get(HeaderSlot index) const { return slot[index]; }
    bool Has(HeaderSlot index) const { return slot[index][0] != '\0'; }
};

// One logical header line of at most size - 2 characters; continuation lines are joined with a blank
// in place of the line end when unfold is set. Returns the buffer, or none at the end of the input.
char* ReadHeaderLine(MailInput& input, char* buffer, int size, bool unfold);

// Whether a line may stand in a message header: a field (a name of the printable characters RFC 5322
// allows, then ":"), a continuation (a blank or a tab first), or the "From " line of a mailbox. The
// first other line ends the header, also when no empty line came before it: it begins the body.
bool IsHeaderLine(const char* line);

// One whole header field with its continuation lines, however long; unfolded (each line end with the
// blank or tab after it becomes one blank) when unfold is set, with the line end of its last line.
// False at the end of the input, at the empty line and at a line that is no header line; the input
// then stays before that line.
bool ReadHeaderField(MailInput& input, std::string& field, bool unfold);
// Where the body begins, for an input that stands where ReadHeaderField stopped: after the empty
// line, or at the line that ended the header without one. The input is left there.
size_t SkipHeaderEnd(MailInput& input);
// The value of the first field of the header with that name (the colon included, compared without
// regard to case), unfolded and without its line end; empty when there is none. The input is set
// back to the start.
std::string FirstHeaderField(MailInput& input, const char* name, bool* found = nullptr);

// The slot whose keyword the line begins with, or -1.
int HeaderSlotOf(const char* line);

// Stores one header line in its slot (the first occurrence wins). A stored Content-* line, and every
// other line when mime is set, is handed to the part header interpreter when one is given.
void StoreHeaderLine(const char* line, HeaderSlots& slots, bool mime,
                     const std::function<void(const char* line)>& interpret);

// Reads the whole header into the slots from the start of the input; whether the message is MIME.
// The Subject is decoded into OEM text. The input is left where the body begins.
struct HeaderPass {
    bool mime;
    size_t endOfLastLine;   // where the header's last field ends (the empty line begins)
    size_t bodyStart;       // after the empty line; without one, where the header's end was seen
};
HeaderPass ReadMessageHeader(MailInput& input, HeaderSlots& slots,
                             const std::function<void(const char* line)>& interpret);

// 0 normal, 1 low, 2 high; high wins.
int MessagePriority(const HeaderSlots& slots);
// The slot read as a decimal number; 0 when empty or not a number.
int32_t HeaderSlotNumber(const HeaderSlots& slots, HeaderSlot index);

} // namespace knapi
