// The import's text decoders for header values: RFC 2047 encoded words, the "=" escapes of
// quoted-printable, in-memory Base64, and the two character mappings of imported text (UTF-8 to ANSI,
// ANSI to the server's OEM text).
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace knapi {

// Windows-1252 to code page 437, best fit, for the bytes 0x80 to 0xFF; 0xFE where there is none.
extern const uint8_t kAnsiToOemTable[128];

// The next character of a quoted-printable text: "=" and two hexadecimal digits give their byte (a
// decoded CR gives a blank); "=" before CR, LF or the end ends the text (NUL); any other "=" stays.
int QpNextChar(const char** cursor);

// Decodes RFC 2047 words in place, each in its own charset, into OEM text of at most size - 1
// characters. The white space between two encoded words goes, as RFC 2047 wants. Without the
// words-only flag the "=" escapes of the text around the words are decoded too. Returns the length.
int DecodeEncodedWords(char* text, bool wordsOnly, int size);
// The same into a string, for callers without a fixed buffer.
std::string DecodeEncodedWordsText(const std::string& text, bool wordsOnly);

// UTF-8 sequences of up to three bytes become the low byte of their code point (U+20AC the byte
// 0x80); stray continuation bytes and longer sequences are dropped.
void Utf8ToAnsiInPlace(char* text);
void AnsiToOemInPlace(char* text);
void MapAnsiToOem(std::string& text);

// Base64 of a NUL-terminated text; "=" ends it. Returns the length, or 0 and an empty output when a
// character lies outside the alphabet or the output (size bytes) is too small.
int Base64DecodeText(unsigned char* output, const char* text, int size);
// One Base64 line with "=" padding, CR LF and a NUL; with the limit flag at most 54 input bytes.
// Returns the output length, 0 for an empty or too long input.
int Base64EncodeLine(const unsigned char* data, int length, char* output, bool limit);

// The value of a Base64 character, 64 for any other byte.
uint8_t Base64Value(unsigned char c);

} // namespace knapi
