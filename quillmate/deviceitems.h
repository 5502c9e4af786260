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

// Puts a read-out's deletions in front of its list, the last one first, as putting each in front in
// turn would: the list moves once, however many there are.
template <class Item>
void PutInFront(std::vector<Item*>& list, std::vector<Item*>& deletions)
{
    list.insert(list.begin(), deletions.rbegin(), deletions.rend());
    deletions.clear();
}
