// The characters of an imported message: its texts in their charsets turned into UTF-8, the form of
// the entry's text bodies, and into OEM text, the form of its record's texts and its names. Charsets
// come from the library's own tables, and from the platform's code pages where the tables lack one
// (EUC-KR, GBK and the like). OEM text is made in the process's OEM code page, the one the items read
// it back with.
//
// Byte-level code only: no Windows headers (the platform's part is the converter's).
#pragma once
#include <string>

namespace knapi {

// Text in the named charset as UTF-8; a name neither the tables nor the platform know is read as
// ISO-8859-1 (the windows-1252 table), and so is an empty name.
std::string CharsetToUtf8(const std::string& bytes, const std::string& charset);

// Raw 8-bit bytes of a header (a subject, a display name, a file name written without encoded
// words): UTF-8 when they are well-formed UTF-8, as mail programs write them now, else the charset
// given, or windows-1252 without one.
std::string RawHeaderToUtf8(const std::string& bytes, const std::string& charset = std::string());

// UTF-8 as OEM text; with a limit, as many whole characters as fit into that many bytes.
std::string Utf8ToOemText(const std::string& utf8);
std::string Utf8ToOemText(const std::string& utf8, size_t maxBytes);
// Text in the named charset as OEM text; the no-break space becomes a blank.
std::string CharsetToOem(const std::string& bytes, const std::string& charset);

} // namespace knapi
