// The request exports of the flat API: each one fills the fields of its request on an ApiHandle, sends
// the block and copies what its caller wants out of the reply. The object model uses them as well.
//
// Every copy into the request data stops at the end of the block's data area, and every copy out of
// a reply stops at the end of the reply's data area and at the caller's buffer: a length that comes
// from the caller or the server never reaches past either.
#pragma once
#include "apihandle.h"
#include "requestrecords.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

// QBDirectoryA's request types on a handle; sent (when given) tells whether the server answered at all.
INT_PTR DirectoryRequestA(ApiHandle* handle, int type, char* buffer, LONG_PTR value, int length, bool* sent);
// QBPutNewSysPartRecEx that says whether the server took the record; record -1 appends, and the new
// number goes into *written when given.
bool PutSysPartRecord(ApiHandle* handle, int kind, uint32_t partCode, uint32_t record, int subPart, const void* data,
                      int length, uint32_t* written);
// QBGetRecNosEx that tells a refused request (*failed) from the end of the list (0 numbers).
int GetRecordNumbers(ApiHandle* handle, const char* text, int kind, uint32_t* numbers, RecordQuery* query, int count,
                     bool* failed);

} // namespace knapi

extern "C" {
// Server, user and connection.
int __stdcall QBGetApiPathA(knapi::ApiHandle* handle, int code, char* buffer, int size);
int __stdcall QBGetApiPathW(knapi::ApiHandle* handle, int code, wchar_t* buffer, int size);
int __stdcall QBGetSysPathA(knapi::ApiHandle* handle, int code, char* buffer, int size);
int __stdcall QBGetSysPathW(knapi::ApiHandle* handle, int code, wchar_t* buffer, int size);
int __stdcall QBGetServerNameA(knapi::ApiHandle* handle, char* buffer, int size);
int __stdcall QBGetServerNameW(knapi::ApiHandle* handle, wchar_t* buffer, int size);
uint32_t __stdcall QBGetUserID(knapi::ApiHandle* handle);
uint32_t __stdcall QBGetUNameA(knapi::ApiHandle* handle, char* buffer, int size);
uint32_t __stdcall QBGetUNameW(knapi::ApiHandle* handle, wchar_t* buffer, int size);
int __stdcall QBGetGNameA(knapi::ApiHandle* handle, uint32_t group, char* buffer, int size);
int __stdcall QBGetGNameW(knapi::ApiHandle* handle, uint32_t group, wchar_t* buffer, int size);
int __stdcall QBGetUOptions(knapi::ApiHandle* handle, uint32_t* options);
uint32_t __stdcall QBGetGOptions(knapi::ApiHandle* handle, uint32_t group);
int __stdcall QBGetCWDA(knapi::ApiHandle* handle, char* buffer, int size);
int __stdcall QBGetCWDW(knapi::ApiHandle* handle, wchar_t* buffer, int size);
int __stdcall QBSetCWDA(knapi::ApiHandle* handle, const char* path);
int __stdcall QBSetCWDW(knapi::ApiHandle* handle, const wchar_t* path);
int __stdcall QBGetTransportInfo(knapi::ApiHandle* handle, uint32_t* backend);
uint32_t __stdcall QBGetTempFileNameA(knapi::ApiHandle* handle, const char* prefix, char* buffer, int size);
uint32_t __stdcall QBGetTempFileNameW(knapi::ApiHandle* handle, const wchar_t* prefix, wchar_t* buffer, int size);
uint32_t __stdcall QBCreateRandomJOBA(knapi::ApiHandle* handle, const char* text, char* buffer, int size);
uint32_t __stdcall QBCreateRandomJOBW(knapi::ApiHandle* handle, const wchar_t* text, wchar_t* buffer, int size);
void __stdcall QBCheckFileNameLenA(knapi::ApiHandle* handle, char* buffer, const char* name, int length);
void __stdcall QBCheckFileNameLenW(knapi::ApiHandle* handle, wchar_t* buffer, const wchar_t* name, int length);
int __stdcall QBRenameFile(knapi::ApiHandle* handle, const knapi::RenameRecord* record);
uint32_t __stdcall KNGetEffectiveRights(knapi::ApiHandle* handle, const char* path, uint32_t value);

// Records and lists.
void __stdcall QBGetNewSysRec(knapi::ApiHandle* handle, int kind, uint32_t record, void* buffer, int length);
int __stdcall QBPutNewSysRec(knapi::ApiHandle* handle, int kind, uint32_t record, const void* data, int length);
int __stdcall QBGetNewSysPartRecEx(knapi::ApiHandle* handle, int kind, uint32_t partCode, uint32_t record, int subPart,
                                   void* buffer, int length);
void __stdcall QBPutNewSysPartRecEx(knapi::ApiHandle* handle, int kind, uint32_t partCode, uint32_t record, int subPart,
                                    const void* data, int length);
int __stdcall QBGetUserSysPartRecEx(knapi::ApiHandle* handle, uint32_t partCode, uint32_t record, uint32_t userId,
                                    void* buffer, int length);
void __stdcall QBInhibitSysRec(knapi::ApiHandle* handle, int kind, uint32_t record);
void __stdcall QBDeleteSysRec(knapi::ApiHandle* handle, int kind, uint32_t record);
void __stdcall QBSwapInhibitSysRec(knapi::ApiHandle* handle, int kind, uint32_t record);
void __stdcall QBSetSysStatus(knapi::ApiHandle* handle, int kind, uint32_t record, uint32_t value1, uint32_t value2);
int __stdcall QBSetSysStatusEx(knapi::ApiHandle* handle, int kind, uint32_t value, uint32_t record, uint32_t value1,
                               uint32_t value2);
uint32_t __stdcall KNSetSysBits(knapi::ApiHandle* handle, int kind, const char* text, uint32_t record, uint32_t c,
                                uint32_t a, uint32_t b);
uint32_t __stdcall QBSetSysBitsA(knapi::ApiHandle* handle, int kind, const char* text, uint32_t record, uint32_t c,
                                 uint32_t a, uint32_t b);
uint32_t __stdcall QBSetSysBitsW(knapi::ApiHandle* handle, int kind, const wchar_t* text, uint32_t record, uint32_t c,
                                 uint32_t a, uint32_t b);
int __stdcall QBGetRecNosEx(knapi::ApiHandle* handle, const char* text, int kind, uint32_t* numbers,
                            knapi::RecordQuery* query, int count);
int __stdcall QBGetShowRecInfo(knapi::ApiHandle* handle, int sub, const void* data, int length, void* reply2048);
int __stdcall QBGetShowRecInfoEx(knapi::ApiHandle* handle, int sub, const void* data, int length, void* reply2048,
                                 uint32_t value, uint32_t* record, uint32_t* status);
int __stdcall QBCheckSearch(knapi::ApiHandle* handle, int sub, void* block, int length);
int __stdcall QBGetSANamesA(knapi::ApiHandle* handle, int kind, uint32_t value, uint32_t* continuation, char* buffer,
                            int size, int unused);
int __stdcall QBGetJobChgs(knapi::ApiHandle* handle, uint32_t* continuation);
int __stdcall QBGetSAChgs(knapi::ApiHandle* handle, int kind, uint32_t* continuation);
void __stdcall QBGetAPDNamesA(knapi::ApiHandle* handle, int unused, char* buffer, uint32_t* continuation, int size);
void __stdcall QBGetAPDNamesW(knapi::ApiHandle* handle, int unused, wchar_t* buffer, uint32_t* continuation, int size);
void __stdcall QBGetPrinterNames(knapi::ApiHandle* handle, char* buffer, int size, uint32_t* continuation,
                                 uint32_t* count);
void __stdcall QBPutPrintJob(knapi::ApiHandle* handle, const void* data, int length, int printer);
uint32_t __stdcall QBGetScreen(knapi::ApiHandle* handle, uint32_t value, int count, void* buffer);
void __stdcall QBDeleteFBFiles(knapi::ApiHandle* handle, uint32_t value);
void __stdcall QBAddDistribRec(knapi::ApiHandle* handle, const knapi::DistribRecImage* record);
void __stdcall QBGetNewDistribRec(knapi::ApiHandle* handle, const void* key, int keyLength,
                                  knapi::DistribRecImage* buffer);
uint32_t __stdcall QBMoveSREntryA(knapi::ApiHandle* handle, int kind, const char* source, int unused, uint32_t record,
                                  const char* target, uint32_t options);
uint32_t __stdcall QBGetLong(knapi::ApiHandle* handle, int code);
uint32_t __stdcall KNGetLong(knapi::ApiHandle* handle, int code, uint32_t a, uint32_t b);
uint32_t __stdcall KNGetLongEx(knapi::ApiHandle* handle, int code, uint32_t a, uint32_t b, uint32_t* second,
                               uint32_t* third);

// Directory requests.
uint32_t __stdcall QBDirectoryEx(knapi::ApiHandle* handle, int type, const void* block, int blockLength, void* buffer,
                                 int bufferLength, uint32_t record, uint32_t a);
uint32_t __stdcall DirectoryExCount(knapi::ApiHandle* handle, int type, const void* block, int blockLength,
                                    void* buffer, int bufferLength, uint32_t record, uint32_t a);
// The first argument is a server name for type 302 and unused for the help types; "value" is a number,
// an output buffer or a window, by type.
INT_PTR __stdcall QBDirectoryA(void* handle, int type, char* buffer, LONG_PTR value, int length);

// Job files and remote files.
int __stdcall QBRenameJobFileA(knapi::ApiHandle* handle, const char* path);
int __stdcall QBRenameJobFileW(knapi::ApiHandle* handle, const wchar_t* path);
int32_t __stdcall OpenRemoteFile(knapi::ApiHandle* handle, const char* path, uint32_t mode, uint32_t share,
                                 uint32_t flags);
void __stdcall KNCloseFile(knapi::ApiHandle* handle, int32_t remote);
uint32_t __stdcall KNReadFile(knapi::ApiHandle* handle, int32_t remote, void* buffer, uint32_t length);
int32_t __stdcall KNSeekFile(knapi::ApiHandle* handle, int32_t remote, int32_t offset, uint32_t origin);
int32_t __stdcall KNFileLength(knapi::ApiHandle* handle, int32_t remote);
int32_t __stdcall KNWriteFile(knapi::ApiHandle* handle, int32_t remote, const void* data, uint32_t length);

// Entries that callers still link against and that no server answers any more.
int __stdcall QBGetNewSysPartRec(knapi::ApiHandle*, int, uint32_t, uint32_t, void*, int);
int __stdcall QBGetSysPartRec(knapi::ApiHandle*, int, uint32_t, uint32_t, void*, int);
int __stdcall QBPutNewSysPartRec(knapi::ApiHandle*, int, uint32_t, uint32_t, const void*, int);
int __stdcall QBDirectoryW(void*, int, wchar_t*, LONG_PTR, int);
int __stdcall QBMoveSREntryW(knapi::ApiHandle*, int, const wchar_t*, int, uint32_t, const wchar_t*, uint32_t);
void __stdcall QBGetSysPathExA(knapi::ApiHandle*, int, char*, int);
void __stdcall QBGetSysPathExW(knapi::ApiHandle*, int, wchar_t*, int);
void __stdcall QBGetSysRecEx(knapi::ApiHandle*, int, uint32_t, void*, int);
void __stdcall QBPutSysPartRec(knapi::ApiHandle*, int, uint32_t, uint32_t, const void*, int);
void __stdcall QBPutSysRecEx(knapi::ApiHandle*, int, uint32_t, const void*, int);
}
