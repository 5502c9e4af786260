// The read-outs of a run: each copies the handheld's items of one kind into its item list
// (deviceitems.h), compares them with the kind's ID file, which drops the unchanged ones, and puts the
// items deleted since the last run at the front of the list. Every failure is traced and gives FALSE,
// which ends the send phase; a read-out never reports deletions for items it could not read.
#pragma once
#include <windows.h>
#include "mapimsgstore.h"

// The settings the mail and job read-outs follow (the device's registry settings of the same names).
struct MailReadOutSettings {
    DWORD eMailInbox = 1;
    DWORD eMailSent = 1;
    DWORD eMailTrash = 1;
    DWORD Attachments = 0;
    DWORD AttachmentMaxSize = 0; // KB: an attachment is kept when its size is below this times 1024
};

// store is the run's message store, null when it could not be opened (both then fail).
BOOL ReadOut_Emails(CMAPIMsgStore* store, const MailReadOutSettings& settings);
BOOL ReadOut_Jobs(CMAPIMsgStore* store, const MailReadOutSettings& settings);

// Start Pocket Outlook when it is not running. windowsMobile2005: the system's major version is 5,
// whose all-day appointments end at the next midnight; the read-out moves that end back one day.
BOOL ReadOut_Addresses();
BOOL ReadOut_Tasks();
BOOL ReadOut_Calendars(bool windowsMobile2005);

// The same on the run's state: the message store opened at start-up, the settings read then and the
// Windows Mobile 2005 flag.
BOOL ReadOut_Emails();
BOOL ReadOut_Jobs();
BOOL ReadOut_Calendars();
