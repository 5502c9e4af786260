// The import's text decoders for header values: RFC 2047 encoded words, the "=" escapes of
// quoted-printable and in-memory Base64.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace knapi {

// The next character of a quoted-printable text: "=" and two hexadecimal digits give their byte (a
// decoded CR gives a blank); "=" before CR, LF or the end ends the text (NUL); any other "=" stays.
int QpNextChar(const char** cursor);

// Decodes RFC 2047 words, each in its own charset, into UTF-8. The white space between two encoded
// words goes, as RFC 2047 wants. The text around the words is taken as UTF-8 when it is, else as
// windows-1252; without the words-only flag its "=" escapes are decoded too.
std::string DecodeHeaderToUtf8(const std::string& text, bool wordsOnly);
// The same as OEM text, in place, of at most size - 1 characters; returns the length.
int DecodeEncodedWords(char* text, bool wordsOnly, int size);
// The same into a string, for callers without a fixed buffer.
std::string DecodeEncodedWordsText(const std::string& text, bool wordsOnly);

// Base64 of a NUL-terminated text; "=" ends it. Returns the length, or 0 and an empty output when a
// character lies outside the alphabet or the output (size bytes) is too small.
int Base64DecodeText(unsigned char* output, const char* text, int size);
// One Base64 line with "=" padding, CR LF and a NUL; with the limit flag at most 54 input bytes.
// Returns the output length, 0 for an empty or too long input.
int Base64EncodeLine(const unsigned char* data, int length, char* output, bool limit);

// The value of a Base64 character, 64 for any other byte.
uint8_t Base64Value(unsigned char c);

} // namespace knapi
