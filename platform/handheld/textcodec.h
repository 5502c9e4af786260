// Text and byte codecs of the handheld's own files. They know nothing of Windows, so the file formats
// can be checked natively too. Stored texts are UTF-8 inside double quotes with backslash escapes, so
// that every UTF-16 text, lone surrogates and zero characters included, comes back unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace handheld {

// UTF-16 to UTF-8 for display; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::wstring FromUtf8(const std::string& text);

// The quoted, escaped form of a text: "..." with \\ \" \n \r \t and \uXXXX for every other control
// character and every lone surrogate; everything else as UTF-8.
std::string QuoteText(const std::wstring& text);
// Reads a quoted text starting at pos (which must point at the opening quote); pos ends behind the
// closing quote. False for a text that is not closed or holds a bad escape.
bool UnquoteText(const std::string& line, size_t& pos, std::wstring* text);

std::string ToHex(const std::string& bytes);
bool FromHex(const std::string& hex, std::string* bytes);

// The bits of a double as 16 hexadecimal digits and back, so stored dates come back exactly.
std::string DoubleBits(double value);
bool DoubleFromBits(const std::string& hex, double* value);

// Splits one line into tokens: words separated by blanks, or quoted texts (decoded). False when a
// quoted text is malformed.
struct Token {
    bool quoted = false;
    std::string word;   // an unquoted token as it stands
    std::wstring text;  // a quoted token, decoded
};
bool Tokenize(const std::string& line, std::vector<Token>* tokens);

bool ParseInt64(const std::string& word, int64_t* value);
bool ParseHex32(const std::string& word, uint32_t* value);

} // namespace handheld
