// The writer of old archive messages (neither S/MIME nor UTF-8 messages): one pass with a fixed
// layout, texts taken from the server's OEM text (in the process's OEM code page) and sent as
// ISO-8859-1, header words as "=?iso-8859-1?Q?...?=". The output is a message file; whoever sends it
// as SMTP data adds the transparency and the end marker.
//
// Where the entry's files live is the caller's business (LegacyEntryFiles), so that the writer works
// on bytes alone.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace knapi {

struct SendRec;
class PropertyStore;
class ByteSink;

// The entry's side files as the writer reads them.
class LegacyEntryFiles {
public:
    virtual ~LegacyEntryFiles() = default;
    // The entry's property file; none when it could not be opened.
    virtual PropertyStore* Properties() = 0;
    // The whole of a side file by its extension ("001", "$00", "$01" ... "$100"); false when it
    // cannot be opened or read.
    virtual bool Read(const char* extension, std::string& bytes) = 0;
};

// The clock that turns the record's local-clock seconds into UTC: UTC = t + utcNow - localNow.
struct LegacyClock {
    int32_t utcNow;
    int32_t localNow;
};

// Quoted-printable of one line of OEM text, for a limit of output characters (the limit minus 10
// above 20). Letters beyond ASCII become "=" and their hexadecimal ISO-8859-1 code (the euro sign, 127
// in OEM text, "=80"; a character ISO-8859-1 lacks takes its windows-1252 place or is "?"); "=" stays
// with keepEquals, else "=3D". In word mode (the text of an encoded word in a display name or subject)
// every byte but letters, digits and "!*+-/" is escaped, and no line end is added; an escape is never
// cut. Else the line gets its CR LF. Returns the length appended.
size_t QpEncodeLine(const char* text, size_t length, size_t limit, std::string& output, bool wordMode, bool keepEquals);

// The address in a header text (at most 254 characters), the old way: "+" and "%" stand for "=",
// only upper-case escapes count, the apostrophe is a delimiter. With the fallback flag a text without
// "@" gives the text in angle brackets or its first word.
std::string LegacyExtractAddress(const char* text, bool fallback);

// Writes the message of the record into the sink. False as soon as a write fails; missing files and
// properties only leave their parts out. A message whose entry stores no Message-ID gets the new one
// (with its angle brackets), when one is given.
bool WriteLegacyMessage(const SendRec& record, LegacyEntryFiles& files, ByteSink& output, const LegacyClock& clock,
                        const std::string& newMessageId = std::string());

} // namespace knapi
