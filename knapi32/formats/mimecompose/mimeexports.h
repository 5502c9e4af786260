// The flat exports that write archive messages as Internet message files.
#pragma once
#include <oaidl.h>

namespace knapi {
struct SendRec;
}

extern "C" {
// Writes the message of the record and its entry files into a new file of the library's temporary
// folder, whose name goes into the buffer (260 bytes). 1 on success, 0 when no whole message was
// written (the file is then removed again).
int __stdcall KNMakeMimeMessage(knapi::SendRec* record, char* fileName);
// The same for a mail item of this library, whose entry files are named by its record.
int __stdcall KNEmlFromMailItem(IDispatch* item, char* fileName);
}
