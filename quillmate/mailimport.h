// Applies the desktop's mails and jobs to the handheld's message store: finds the message a record
// stands for through the run's maps and the ID records, creates, changes or deletes it, and answers
// with its device entry ID and modification time.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include "mapimsgstore.h"

// The connection as the mail import uses it: answers out, attachment frames in.
class MailImportLink {
public:
    virtual ~MailImportLink() {}
    // n, or 0 when the send failed.
    virtual int Send(const void* data, int n) = 0;
    // Exactly n bytes: n; fewer when the peer closed; 0 or less on an error.
    virtual int Recv(void* buffer, int n) = 0;
};

// The desktop ID that the ID records pair with a device entry-ID text, or an empty text.
typedef std::function<std::wstring(const std::wstring&)> PairedDesktopID;

// One mail record (the frame's payload); its attachment frames are read from the link. 1 when applied
// and answered, else 0, which ends the receive phase; a record that cannot be read whole gives 0 with
// nothing applied or answered.
BOOL ImportMail(CMAPIMsgStore* store, const BYTE* payload, DWORD size, MailImportLink& link,
                const PairedDesktopID& paired);
// The mails of this run whose attachments were written after their answer: the answered time (which
// the desktop stores as the mail's time on the handheld) and the time the mail had afterwards.
struct TimeAfterAttachments {
    FILETIME answered;
    FILETIME after;
};
std::vector<std::pair<std::string, TimeAfterAttachments>>& MailTimesAfterAttachments();
// Gives the records of a mail ID file (its bytes, whole records of 315) that carry an answered time of
// such a mail the time after the attachments, so that the next run does not take the mail for changed.
void RestampMailTimes(std::string& idFileBytes);

// One job record: only a deletion of a paired outbox message changes anything; every job that can be
// read whole is answered.
BOOL ImportJob(CMAPIMsgStore* store, const BYTE* payload, DWORD size, MailImportLink& link,
               const PairedDesktopID& paired);
