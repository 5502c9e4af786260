// The optional request log: when QUILLET_RARIZ32_LOG names a file, each entry call is appended to it as
// one line, so that tests can see what a client sent. Passwords never appear in it.
#pragma once
#include "kctl.h"
#include <string>

namespace rariz {

bool RequestLogEnabled();
// Appends one line (the process id is put in front); writers of several processes do not interleave.
void LogLine(const std::string& line);
// "code=80 sub=0 S=0 A=0 B=0 C=0 flags=0x00 uid=0 N=0 R=0 P=0 L=0": the fields of a request block.
std::string DescribeRequest(const RequestBlock& block);
// A text field quoted, cut at its terminator or the field's end, with non-printable bytes escaped.
std::string QuoteField(const char* field, size_t capacity);

} // namespace rariz
