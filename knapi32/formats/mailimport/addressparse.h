// Addresses in header values: one address out of a text, and the list of addresses of a recipient
// header.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <string>
#include <vector>

namespace knapi {

const int kAddressSize = 255;   // an address buffer: at most 254 characters

// The address in a header text, at most 254 characters; empty when there is none. With the fallback
// flag a text without "@" gives the text in angle brackets or its first word.
std::string ExtractAddress(const char* text, bool fallback);
// The same into a buffer of kAddressSize bytes.
void ExtractAddress(char* output, const char* text, bool fallback);

// Adds the addresses of a header value (after its name) to the list; commas and semicolons inside
// double quotes, comments and angle brackets do not split it. With the many flag clear only the first
// address is taken, and it replaces the list's content.
void AddAddresses(const char* text, std::vector<std::string>& list, bool many, bool fallback);

} // namespace knapi
