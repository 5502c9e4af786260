// Job command files: what knapi32 asks the server to do with a message that leaves the client (send
// it, store it in an archive, answer a tracked message) travels as a text file of "@@" command lines,
// the body, and beside it a property file and the attachment files. The server sees a job only after
// it has been handed in by renaming, so a half-written job is never executed.
//
// The items describe their message to these writers as a JobMessage, read once from their objects.
#pragma once
#include "propfile.h"
#include "sendrec.h"
#include "items/jobtext.h"
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <windows.h>

namespace knapi {

class CAccount;

// KnSendFlags.
const int kSendWithoutAttachments = 1;
const int kSendWithHighPriority = 2;
const int kStoreBcc = 4;

// The MessageOptions members the job header reads. Dates are OLE dates; 0 means not set.
struct JobOptions {
    bool distributionList = false;
    bool smimeSigned = false;
    bool smimeCrypted = false;
    int icon = 0;
    double reminderTime = 0;
    int reminderSchedule = 0;
    double replyReminder = 0;
    std::wstring broadcastList;
    std::wstring destinationArchive;
    std::wstring faxForm;
    bool userHold = false;
    bool registeredDelivery = false;
    bool tracking = false;
    bool optimizedDelivery = false;
    bool print = false;
    bool redial = true;
    std::wstring coverpage;        // the coverpage's FileName; empty: none
    bool extendedCoverpage = false;
    double scheduleTime = 0;
    double expirationTime = 0;
    std::string faxBoxDocument;    // OEM
    int priority = 0;
    int validation = 0;
    int broadcast = 0;
    int faxPageLength = 0;
    bool tls = false;
    std::string senderEMail;       // OEM; empty: no sender address
    std::string replyTo;           // OEM, as the entry's files hold it
    int extensionFlags = 0;        // KnDraftFromForward 1, KnDraftFromReply 2
};

// One attachment as it enters the job: its directory record (built by the attachment collection) and
// the file that holds its data.
struct JobAttachment {
    uint8_t record[208] = {};
    std::string dataPath;
    bool hasContentId = false;
};

const uint16_t kAttachmentInline = 0x08;

// Writes properties of the job's property file; false fails the job.
typedef std::function<bool(PropertyHandle* properties)> JobPropertyHook;
// Writes the body's properties (HTML body, inline records); the HTML text is the body amended with
// the plain recipient block, empty when nothing was amended.
typedef std::function<bool(PropertyHandle* properties, int utf8, const std::wstring& amendedHtml)> JobBodyHook;

// A message as the job writers see it.
struct JobMessage {
    bool hasToList = true;
    JobRecipients recipients;
    std::string subject;           // OEM
    const SendRec* record = nullptr;
    bool hasOptions = false;
    JobOptions options;
    // Body.
    bool hasBody = false;
    int bodyType = 1;              // FormattedText.Type: 1 plain, 2 HTML
    std::wstring bodyText;
    std::wstring html;             // the HTML text of an HTML body
    std::string charset;           // FormattedText.Charset
    JobBodyHook bodyProperties;
    // Address lines of properties 25, 26 and 27 (OEM), made by the address-line writer.
    std::string toLine, ccLine, bccLine;
    int32_t property242 = -1;
    int32_t property310 = 0;
    const SendRec* answered = nullptr; // the message a reply or forward draft answers
    bool hasAttachments = false;   // the item has an attachment collection
    std::vector<JobAttachment> attachments;
    IDispatch* item = nullptr;     // the mail item (no reference): it answers for S/MIME certificates
    std::wstring senderEMail;      // the sender of an S/MIME job (the user's mail address), and its name
    std::string senderName;
};

// Creates a new job file "<API folder>\<random name>.<extension>" exclusively for binary writing. The
// server path goes to serverPath (MAX_PATH bytes); NULL when there is no API folder or ten names failed.
FILE* CreateJobFile(CAccount* account, const char* extension, char* serverPath);

// The header lines of a job. type is a KnMessageSelectionTypes value. Returns 0.
int WriteJobHeader(CAccount* account, const JobMessage& message, FILE* job, int utf8, int type,
                   int* distributionList, int* emailFlag, int subFormat);

// Property file, body, recipient lists and attachments, then the hand-in.
HRESULT FinishJob(CAccount* account, const JobMessage& message, const char* localJobPath, FILE* job, int utf8,
                  const char* serverJobPath, int sendFlags, int distributionList, int emailFlag,
                  const JobPropertyHook& hook = JobPropertyHook());

// One complete job for the message's recipients (Type and Flags count only as VT_I4).
HRESULT SendJob(CAccount* account, const JobMessage& message, const VARIANT& type, const VARIANT& flags, int utf8);

// The tracking-reply job of a tracked archive entry (event 15 replied, 7 forwarded); silent.
bool SendTrackingReply(CAccount* account, const SendRec* record, bool archiveEntry, long event, unsigned long flags);

// How FinishJob opens the job's property file; tests put a failing opener here.
typedef PropertyHandle*(__stdcall* JobPropertyOpener)(const char* path, int flags);
extern JobPropertyOpener g_jobPropertyOpener;

// A job whose whole content is the text (length characters); S_OK once handed in.
HRESULT SubmitJobText(CAccount* account, const wchar_t* text, size_t length);

// "@@TERMIN"/"@@ABLAUF" date fields of an OLE date: false when it does not convert.
bool JobDateLine(char* buffer, size_t size, const char* keyword, double date);

} // namespace knapi
