// Small flat exports that other programs of the product call: the appointment calculation request,
// the async lock counter, the delivery URL of the server, the MD5 answers and the TIFF overlay test.
#pragma once
#include "apihandle.h"
#include "knapi32.h"
#include <windows.h>
#include <cstdint>
#include <string>

namespace knapi {

// The delivery URL as the server's print target: the URL with "http://" put in front when it names
// no scheme, and, when it names no path, the part of the delivery path after its "www" appended with
// forward slashes. One trailing "/" is dropped before and after.
std::string ComposeDeliveryUrl(const std::string& url, const std::string& deliveryPath);

// Turns a server-side path into one that works on this computer, in place (size bytes of room).
using PathLocalizer = void (*)(void* context, char* path, size_t size);

// Writes the ".0CR" appointment request into the API folder of the handle and asks the server to
// work it out; out (260 bytes) receives the localised path of the server's answer. 1 or 0.
int CalculateAppointmentRequest(ApiHandle* handle, const int32_t window[5], const uint32_t* users, int count,
                                char* out, PathLocalizer localize, void* localizeContext);

} // namespace knapi

extern "C" {
int __stdcall KNIsAsyncLock();
void __stdcall KNSetAsyncLock(int flag);
int __stdcall KNDataObjectFromAttachments(void* a, void* b, void* c, void* d);
int __stdcall KNBuildTargetPSFileName(Account* account, char* outPath, char* outUrl);
char* __stdcall KNBuildClientMD5String(char* out, const char* challengeBase64, const char* secret);
int __stdcall KNBuildMD5CheckSum(const char* text, char* out);
int __stdcall KNCheckTiffOverlay(const char* path);
}
