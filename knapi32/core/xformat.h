// The library's printf. It knows the C conversions that job files, log lines and mail texts need,
// plus letters and keywords for the values the records carry: local seconds, amounts in
// hundredths, bit sets, IPv4 addresses, durations, system error codes and wide texts.
//
// A conversion is '%', a field format of "-0123456789." (flags, width, precision), the optional
// modifiers 'p' (the argument is the address of the value), 'l' (ignored), '!' (0 shows empty) and
// 'p' again, then a keyword or a single character. Every conversion but '@' and "%%" takes one
// argument; numbers are 32-bit, texts are pointers. The conversion's text is rendered first and
// then written with the field format as "%<field>s" by the system's wsprintfA, so width and
// precision act on the rendered text, and one conversion gives at most 1024 characters.
//
// Local seconds are broken down with gmtime, which gives back the wall clock they were counted on.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace knapi {

// The destination of a run: the next byte to write and the byte kept for the terminating NUL.
// Whatever does not fit in front of `last` is dropped and `cut` is set; nothing is ever written
// behind `last`.
struct ExtendedOutput {
    char* cursor;
    char* last;
    bool cut;
};

// Renders the format into a destination of `size` bytes and terminates it.
// Returns the length of the result (without the NUL) when all of it fit. When it did not, the
// destination holds as much of the result as fits, terminated, and the return is -1; a size of 0
// writes nothing and returns -1.
int SprintfExtended(char* destination, size_t size, const char* format, ...);
int VSprintfExtended(char* destination, size_t size, const char* format, va_list args);

// One conversion: `position` stands behind its '%'. Writes into the output, takes its argument
// from `args` and returns the position behind the conversion. A format that ends inside a
// conversion writes nothing and takes no argument.
const char* FormatExtended(ExtendedOutput& output, const char* position, va_list* args);

enum FormatKeyword : int {
    kFormatGrouped = 300,     // "tdp"
    kFormatTimeDate = 301,    // "dt"
    kFormatShortDate = 302,   // "datum", "date"
    kFormatDateTime = 304,    // "td"
    kFormatBracedDate = 305,  // "DT{...}"
    kFormatValue = 306,       // "val"
    kFormatIPv4 = 307,        // "IP"
    kFormatLongDate = 308,    // "DD"
    kFormatWide = 310,        // "ws"
    kFormatError = 311,       // "err"
    kFormatLastError = 312,   // "xerr"
    kFormatFullDateTime = 313, // "tdd"
    kFormatMonthDate = 314,   // "ds"
    kFormatBalance = 315,     // "$$"
};
// The conversion at the cursor: a keyword's code, else the character itself. The cursor moves
// behind what was read (not past a terminating NUL).
int ReadFormatKeyword(const char** cursor);

// strftime of local seconds into a buffer of `size` bytes. -1 gives "-1" and 1; a value gmtime
// refuses gives an empty buffer and 0; else strftime's result, the buffer empty when it is 0.
// Years from 2000 on are taken back a century for formats with "%y".
size_t FormatSeconds(char* buffer, size_t size, const char* format, int32_t seconds);
// "%H:%M:%S  %d.%m.%Y", or 18 blanks for 0. The buffer holds 40 bytes.
char* FormatTimeDate(char* buffer, int32_t seconds);
// At `position` (behind "DT"), after any blanks, a strftime format in braces: renders it into
// the buffer (30 bytes) and returns the position behind the braces. Without a '{' nothing is
// written and the position comes back unchanged.
const char* FormatBracedDate(char* buffer, const char* position, int32_t seconds);
// The lowest w bits, highest first, where w is the width of the field format (after any '%',
// blanks or '-'); all 32 without a width. A set bit is the byte 0xFE, a clear one 0xFA. The
// buffer holds 33 bytes.
char* FormatBits(const char* fieldFormat, char* buffer, uint32_t value);
// The system's message text for an error code; 2100 to 2999 are also looked up in the network
// messages. Empty when there is none.
char* FormatErrorText(char* buffer, size_t size, uint32_t code);
// "%d.%d.%d.%d" of the value's bytes, lowest first. The buffer holds 16 bytes.
char* FormatIPv4(char* buffer, uint32_t value);
// Case-sensitive.
bool StartsWith(const char* prefix, const char* text);

} // namespace knapi
