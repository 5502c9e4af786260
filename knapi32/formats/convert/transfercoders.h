// The content transfer coders: quoted-printable (RFC 2045), the "Q" form of RFC 2047 header words and
// Base64, with their decoders. Each works from a source StrCache into a destination StrCache, consumes
// the source bytes it has dealt with and leaves the rest (a Base64 rest, an escape cut by the end of a
// chunk) for the next call, so the coders can be fed piece by piece. Each returns the number of bytes
// appended to the destination. Hexadecimal digits are written in upper case.
//
// Byte-level code only: no Windows headers.
#pragma once
#include "formats/convert/caches.h"

namespace knapi {

// Quoted-printable of binary data: every byte below 32 (CR and LF too), of 127 or above, and "=" is
// escaped. A count of -1 means the bytes up to the first NUL of the source.
int QpEncodeStrict(StrCache* source, int count, StrCache* destination);
int QpStrictLength(const StrCache* source, int count);
// Quoted-printable of text: only bytes of 128 or above, "=" and ESC are escaped; line ends stay.
int QpEncodeText(StrCache* source, int count, StrCache* destination);
int QpTextLength(const StrCache* source, int count);
// Undoes either quoted-printable form. Until the last piece, white space at the end of a line is
// dropped and an escape, soft line break or run of blanks cut by the end stays in the source.
int QpDecode(StrCache* source, StrCache* destination, bool last);

// RFC 2047 "Q": letters, digits and "!*+-/" stay, a blank becomes "_", all else is escaped.
int QEncode(StrCache* source, int count, StrCache* destination);
// "_" gives a blank and a decoded CR or LF a blank too, as header text has no line breaks.
int QDecode(StrCache* source, StrCache* destination, bool last);

// Standard alphabet, no line breaks. Whole groups of three bytes only, unless last, when the rest is
// padded with "=". A count of -1 means the whole source, NUL bytes included.
int Base64Encode(StrCache* source, int count, StrCache* destination, bool last);
// A character outside the alphabet (line ends and blanks included) ends the decoding and sets the
// invalid flag; the source is then emptied.
int Base64Decode(StrCache* source, StrCache* destination, bool last, bool* invalid);

} // namespace knapi
