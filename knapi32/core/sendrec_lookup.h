// The export that finds an entry's body file by its subject, for the product's other programs.
#pragma once
#include "knapi32.h"
#include "sendrec.h"
#include <windows.h>

namespace knapi {

// Turns a server path into one that works on this computer (an account's LocalizePath): writes into
// the destination, which holds at least 260 bytes.
typedef void (*LocalizePathFunction)(void* context, const char* path, char* destination);

// Finds the first entry of the folder's "archive.dat" whose subject matches without regard to case,
// passing over entries with Status bit 10, and writes the local path of its body file (string 3
// localised, then ".001") into "out", which holds outSize bytes. "out" stays empty when the file
// cannot be read, nothing matches, or the path does not fit. Returns "out".
char* SubjectToFileName(const char* folder, const char* subject, char* out, int outSize,
                        LocalizePathFunction localize, void* context);

} // namespace knapi

extern "C" {
// Writes the local path of the body file of the first entry of the folder whose subject matches
// (see SubjectToFileName) into "out" (260 bytes), or an empty text; the account localises the path.
// Returns "out".
char* __stdcall KNSubjectToFileName(Account* account, const char* folder, const char* subject, char* out);
}
