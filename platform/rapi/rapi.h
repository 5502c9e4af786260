// The remote API of the device connection, as the desktop program calls it: rapi.dll, on the
// emulated handheld (platform/handheld) that the environment variable HANDHELD_DIR names. README.md
// tells how the connection is chosen, how the device program is started and how tests make calls
// fail.
#pragma once
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// CeRapiInitEx fills the event and the result of the connection; the event is set once the device
// is connected, and CeRapiUninit closes it.
typedef struct _RAPIINIT {
    DWORD cbSize;
    HANDLE heRapiInit;
    HRESULT hrRapiInit;
} RAPIINIT;

#define CERAPI_E_ALREADYINITIALIZED ((HRESULT)0x80041001L)

HRESULT WINAPI CeRapiInitEx(RAPIINIT* init);
HRESULT WINAPI CeRapiUninit(void);

// The device path of a special folder (CSIDL number); the length of the path, 0 on failure.
DWORD WINAPI CeGetSpecialFolderPath(int folder, DWORD bufferLength, LPWSTR buffer);
BOOL WINAPI CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD WINAPI CeGetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI CeGetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL WINAPI CeSetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                          const FILETIME* lastWrite);
BOOL WINAPI CeCloseHandle(HANDLE handle);
// The device's last error of the calling thread's last failed call.
DWORD WINAPI CeGetLastError(void);
BOOL WINAPI CeCreateProcess(LPCWSTR imageName, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                            LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                            LPVOID environment, LPWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                            LPPROCESS_INFORMATION processInformation);

LONG WINAPI CeRegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                             REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG WINAPI CeRegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                            DWORD size);
LONG WINAPI CeRegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                              LPDWORD size);
LONG WINAPI CeRegCloseKey(HKEY key);

#ifdef __cplusplus
}
#endif
