// The import functions as the receive phase calls them: one received frame (header and payload),
// answered over the run's connection.
#pragma once
#include "devicelink.h"

BOOL ProcessDataEMail(ItemHeader& header, CByteBuffer& payload);
BOOL ProcessDataJob(ItemHeader& header, CByteBuffer& payload);
BOOL ProcessData_Address(ItemHeader& header, CByteBuffer& payload);
BOOL ProcessData_Task(ItemHeader& header, CByteBuffer& payload);
BOOL ProcessData_Calendar(ItemHeader& header, CByteBuffer& payload);
