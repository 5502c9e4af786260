// The export that finds an entry's body file by its subject, for the product's other programs.
#pragma once
#include "knapi32.h"
#include <windows.h>

extern "C" {
// Writes the local path of the body file of the first entry of the folder whose subject matches
// (see SubjectToFileName) into "out" (260 bytes), or an empty text; the account localises the path.
// Returns "out".
char* __stdcall KNSubjectToFileName(Account* account, const char* folder, const char* subject, char* out);
}
