// The old message writer on an entry's files: the record's FileName names the entry, whose text file,
// property file, attachment directory and attachment files the writer reads.
#pragma once
#include <cstdio>

namespace knapi {

struct SendRec;

// Writes the message of the record into a stream that the caller opened for binary writing and
// closes; false when a write failed (the stream is flushed to find out).
bool LegacyMimeWriter(const SendRec& record, FILE* stream);

// The message of the record as a file of its own (created or truncated): 1 when all of it was written
// and the file closed, else 0, and no partial file stays behind.
int WriteLegacyMessageFile(const SendRec& record, const char* path);

} // namespace knapi
