// The flat exports that read Internet messages (SendRec: sendrec.h).
#pragma once
#include <oaidl.h>
#include <cstdint>

namespace knapi {
struct SendRec;
}

extern "C" {
int32_t __stdcall KNSMTPString2Time(const char* text);
int __stdcall KNQuoted2Ascii(char* text, int wordsOnly, int size);
// Returns 1 when the import filed the entry and 0 otherwise; flags pass through as unsigned import
// flags.
int __stdcall KNConvertRxMessage(const char* message, const char* destination, int flags, knapi::SendRec* record);
// Returns nullptr when the account is not the library's own object, the file is null, or the
// import files nothing.
IDispatch* __stdcall KNMailItemFromEml(const char* file, IDispatch* account);
IDispatch* __stdcall KNMailItemFromAttachment(IDispatch* attachment);
int __stdcall KNSaveEmlFileInArchive(IDispatch* archive, const char* file, IDispatch* account);
int __stdcall KNSaveMailItemInArchive(IDispatch* archive, IDispatch* attachment);
}
