// The client program's settings as the library reads them: its registry key under
// HKEY_CURRENT_USER, the maker's ZARVO.INI and the language resource DLL of the client installation;
// and the registration of the client's file types with the shell. Readers never fail: a missing key,
// value or file gives the default.
#pragma once
#include <windows.h>

namespace knapi {

// "SOFTWARE\Zarvo\Zarvo Orlenta\<section>" under HKEY_CURRENT_USER.
DWORD ReadClientRegDword(const char* section, const char* valueName, DWORD defaultValue);
// The buffer always ends up NUL-terminated: the default when the value is missing or does not fit.
char* ReadClientRegString(const char* section, const char* valueName, const char* defaultText, char* buffer,
                          DWORD size);
DWORD ReadRegistryDword(HKEY root, const char* subKey, const char* valueName, DWORD defaultValue);

// ZARVO.INI [COMMON] ClientDirectory (at most 259 characters) and LANGUAGE (default "ENG").
void ReadClientDirectory(char* buffer, DWORD size);
void ReadClientLanguage(char* buffer, DWORD size);

// "<client directory>\ZUZOV32$.<language>" loaded as a data image; NULL without a client directory
// or when the file is missing. The caller frees it.
HMODULE LoadLanguageDll();
// Empties the buffer, then reads the string from the language DLL, which is freed again.
char* LoadLanguageString(UINT id, char* buffer, int size);

// Registers one file type under HKEY_CLASSES_ROOT; false when a key cannot be made.
bool RegisterShellFileType(const char* extension, const char* progId, const char* description, const char* icon,
                           const char* command);

} // namespace knapi

extern "C" {
// Flags 1 ".001", 4 ".vcf", 2 ".eml", 8 ".$00" (registered in this order); 1 on success.
int __stdcall KNRegisterShellFileTypes(int flags);
}
