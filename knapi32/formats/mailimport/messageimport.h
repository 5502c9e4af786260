// The import of one Internet message file into one archive entry: its text file, property file,
// attachment files with their directory, and the entry record appended to the record file ".dat".
#pragma once
#include <cstdint>

namespace knapi {

struct SendRec;

// Import flags.
const uint32_t kImportCopyRecord = 1;       // copy the entry record into the caller's buffer
const uint32_t kImportNoRecordFile = 2;     // write no ".dat"
const uint32_t kImportUpdateEntry = 4;      // header properties and record of the given entry only
const uint32_t kImportReferences = 8;       // property 42; with UpdateEntry the receiver from Newsgroups
const uint32_t kImportNoDotEnd = 16;        // a plain file, not SMTP data

// True when an entry was filed: its record written (or, without a record file, copied). On failure
// the entry files that the import made are removed again and the message file stays as it was.
bool ImportInternetMessage(const char* inputPath, const char* basePath, uint32_t flags, SendRec* callerRecord);

} // namespace knapi
