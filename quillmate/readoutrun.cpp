// The read-outs on the run's own message store, settings and device generation.
#include "deviceapp.h"
#include "devicesettings.h"
#include "readout.h"

namespace {

MailReadOutSettings RunMailSettings()
{
    MailReadOutSettings s;
    s.eMailInbox = g_settings.eMailInbox;
    s.eMailSent = g_settings.eMailSent;
    s.eMailTrash = g_settings.eMailTrash;
    s.Attachments = g_settings.Attachments;
    s.AttachmentMaxSize = g_settings.AttachmentMaxSize;
    return s;
}

} // namespace

BOOL ReadOut_Emails() { return ReadOut_Emails(g_msgStore, RunMailSettings()); }
BOOL ReadOut_Jobs() { return ReadOut_Jobs(g_msgStore, RunMailSettings()); }
BOOL ReadOut_Calendars() { return ReadOut_Calendars(g_bWindowsMobile2005 != FALSE); }
