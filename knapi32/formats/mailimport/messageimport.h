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

// The process-wide options of the import. Nothing in the system sets them: a site that wants them
// offers them as its own settings. The lowest bit has no meaning.
const uint32_t kImportOptionWholeMessage = 2;     // every message keeps its whole text as property 18
const uint32_t kImportOptionAddressesInText = 4;  // the To and Cc addresses also end the text body
const uint32_t kImportOptionOemText = 8;          // every message is imported as OEM text
// Options and the default domain, for all later imports of the process; a message for nobody is
// filed for "unknown@" and that domain.
void SetImportOptions(uint32_t options, const char* defaultDomain);

// True when an entry was filed: its record written (or, without a record file, copied). On failure
// the entry files that the import made are removed again and the message file stays as it was.
bool ImportInternetMessage(const char* inputPath, const char* basePath, uint32_t flags, SendRec* callerRecord);

} // namespace knapi
