// The five process-wide item lists of a run: filled by the read-outs, deletions at their front, and
// sent by the send phase. Items stay allocated until the process ends.
#pragma once
#include <vector>
#include "devicerecords.h"
#include "mailmessage.h"

extern std::vector<CMailMessage*> g_mailList;
extern std::vector<CMailMessage*> g_jobList;
extern std::vector<CDeviceContact*> g_contactList;
extern std::vector<CDeviceTask*> g_taskList;
extern std::vector<CDeviceAppointment*> g_appointmentList;
