/*
 * Defines the five item lists and joins mail recipients into one text, each recipient as its
 * numeric type, address and display name, each followed by a semicolon.
 */
#include "deviceitems.h"
#include <cstdio>

std::vector<CMailMessage*> g_mailList;
std::vector<CMailMessage*> g_jobList;
std::vector<CDeviceContact*> g_contactList;
std::vector<CDeviceTask*> g_taskList;
std::vector<CDeviceAppointment*> g_appointmentList;

std::wstring RecipientTextOf(const std::vector<MailRecipient>& recipients)
{
    std::wstring text;
    for (const MailRecipient& r : recipients) {
        wchar_t type[16];
        swprintf(type, 16, L"%ld", long(r.Type));
        text += type;
        text += L';';
        text += r.Address;
        text += L';';
        text += r.DisplayName;
        text += L';';
    }
    return text;
}
