// The transfer decoders of message parts: Base64, quoted-printable, 7bit/8bit copy, uuencode and
// BinHex 4.0. Each reads the rest of the current part from the message and hands the decoded bytes to
// a sink; a part ends at a boundary line of its level, at the "." line that ends SMTP data (unless the
// message is a plain file), or at the end of the message.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "formats/mailimport/mailinput.h"

namespace knapi {

// Where decoded bytes go; false from Write stops the decoding as a failure.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Write(const char* data, size_t length) = 0;
};

class StringSink : public ByteSink {
public:
    bool Write(const char* data, size_t length) override
    {
        bytes.append(data, length);
        return true;
    }
    std::string bytes;
};

class DiscardSink : public ByteSink {
public:
    bool Write(const char*, size_t) override { return true; }
};

// What ends the current part.
struct PartBounds {
    std::string boundary;            // of the current multipart level; empty at none
    std::vector<std::string> outer;  // of the levels around it, the innermost last
    bool noDotEnd = false;           // a plain file: a "." line is text
    bool embedded = false;           // inside an embedded message
};

// A boundary line of the boundary: after its leading hyphens the boundary, then at most "--" and
// white space. A boundary of which another is the beginning does not take the other's lines.
bool IsBoundaryLine(const char* line, const std::string& boundary);
bool IsDotLine(const char* line, const PartBounds& bounds);
// A line that ends the current part: the "." line of SMTP data, or a boundary line of the current
// level or of any level around it, so that a level left open does not swallow the parts after it.
bool EndsPart(const char* line, const PartBounds& bounds);
// A boundary line of a level around the current one.
bool IsOuterBoundaryLine(const char* line, const PartBounds& bounds);

enum DecodeMethod { kDecodeBinHex = 0, kDecodeBase64 = 1, kDecodeUuencode = 2, kDecodeCopy = 3, kDecodeQuotedPrintable = 4 };

struct DecodeOptions {
    bool dropByteOrderMark = false;   // a leading UTF-8 byte order mark of a text part goes
};

// Decodes the rest of the part into the sink; false when the data is unusable (the caller then
// discards what the sink got). The input is left where the body reader goes on: at the line that
// ended the part, or after the data.
bool DecodePart(MailInput& input, const PartBounds& bounds, DecodeMethod method, ByteSink& sink,
                const DecodeOptions& options = DecodeOptions());

} // namespace knapi
