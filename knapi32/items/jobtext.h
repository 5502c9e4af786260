// Pieces of job command files that several items write: the recipient lines, the data-format line
// chosen from the recipients' kinds, the tracking-answer job of an archive entry, printf into a job
// with the job's character conversion, and the charset tag of an HTML body.
//
// Every value written into an "@@" line may come from a mail or a client. A line break inside one
// would start a command of its own, so the writers drop CR and LF from every value they put on a line.
#pragma once
#include "sendrec.h"
#include "knapi32.h"
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace knapi {

class CAccount;

// The recipient kinds (KnPreferredMessageTypes).
enum JobRecipientKind : int {
    kJobFax = 0,
    kJobAltFax = 1,
    kJobEMail = 2,
    kJobVoice = 3,
    kJobSms = 4,
    kJobAltEMail = 5,
};

// What the job writers read of one recipient's Address, taken once so that a job is written from one
// consistent picture of the recipients.
struct JobAddress {
    int preferredType = kJobEMail;
    std::wstring email;
    std::wstring fax;
    std::wstring altFax;
    std::wstring phone;
    std::wstring sms;
    bool external = true;     // not a contact of the address books
    std::string contactFile;  // FileName of the contact entry, when the address has one

    // The address text its PreferredType names.
    const std::wstring& PreferredAddress() const;
};

// Reads an Address into a JobAddress; a member the address does not answer stays empty.
HRESULT ReadJobAddress(Address* address, JobAddress& out);

// The recipient lists of an item.
struct JobRecipients {
    std::vector<JobAddress> to;
    std::vector<JobAddress> cc;
    std::vector<JobAddress> bcc;
    size_t Count() const { return to.size() + cc.size() + bcc.size(); }
};

// Removes CR and LF from a value that goes onto an "@@" line.
std::string CleanJobValue(const std::string& value);
std::wstring CleanJobValue(const std::wstring& value);

// "@@NUMBERLIST " with the recipient's kind and address text (ANSI) into the buffer; the buffer is
// emptied when the address text is missing. Non-e-mail recipients add 1 to the counter.
void BuildNumberListLine(int kind, const JobAddress& address, char* buffer, size_t size, bool usePreferred,
                         int* counter);

// The "@@DATAFORMAT" line that all recipients share; 1 when a line was written. The e-mail flag is set
// when an e-mail recipient is among them.
int WriteDataFormatLine(FILE* job, const JobRecipients& recipients, int* emailFlag);

// Formats a text with printf rules and writes it converted from ANSI to UTF-8 (flag) or OEM.
void JobPrintf(int utf8, FILE* job, const char* format, ...);
// The same for text that is OEM already: converted to UTF-8 with the flag, else written as it stands.
void JobPrintfOem(int utf8, FILE* job, const char* format, ...);
// One command line: the formatted text without any CR or LF, then CR LF. The text is written as it
// stands (the writers hand in OEM values).
void WriteJobLine(FILE* job, const char* format, ...);

// Replaces (or inserts at the start) the HTML charset declaration in the first 4000 characters.
void SetHtmlMetaCharset(std::string& html, const char* charset);

// The tracking-answer job of a tracked archive entry (command: the tracking event). True when the job
// was written and handed in.
bool WriteTrackingAnswerJob(CAccount* account, const SendRec* record, long command, int spare, unsigned long flags);

} // namespace knapi
