// Answers about messages this system sent: disposition notifications (multipart/report), delivery
// receipts recognised by their subject, and the job status mails of the server's gateway. They are
// filed as mails; this decides their subject and the marks of their entry record.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/mailinput.h"

namespace knapi {

const int kDispositionWordCount = 16;
extern const char* const kDispositionWords[kDispositionWordCount];

struct Disposition {
    int index = 0;
    std::string messageId;   // of the notified message, at most 254 characters
};

// A delivery receipt by its subject ("Delivered: " or the German word): index 10 and the Message-ID
// that begins with "KOVX"; index 0 otherwise. The input is set back to where it was.
Disposition CheckDeliveryReceipt(MailInput& input, const HeaderSlots& slots);

// The message/disposition-notification part after the given position: the Original-Message-ID and
// the disposition word of the "Disposition:" line, matched as a whole word.
void ReadDispositionNotification(MailInput& input, size_t start, Disposition& disposition);

// The entry's subject: "Disposition Notification (WORD)" for a notification with a known message,
// else the Subject slot; a job status mail loses an "IHS-" prefix.
std::string EntrySubject(const HeaderSlots& slots, const Disposition& disposition);

// Job status mails: whether the mail is one, the Flags bits and the ErrorNo it gives.
bool IsJobStatusMail(const HeaderSlots& slots);
uint32_t JobStatusFlags(const HeaderSlots& slots);
int JobStatusCode(const HeaderSlots& slots);   // -1 for none of the four words

} // namespace knapi
