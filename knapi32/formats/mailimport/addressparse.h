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

// The search behind ExtractAddress, over a text whose escapes its caller has decoded: the last "@" with
// its local part (back to a delimiter or the opening double quote) and its domain (forward to a
// delimiter or a line break; brackets of a domain literal are dropped), at most 254 characters. With
// the fallback flag a text without "@" gives the text in angle brackets or its first word, at most 253
// characters. Writers of older formats stop at other delimiters and let a tab into that word.
struct AddressRules {
    bool (*isDelimiter)(unsigned char c);
    bool tabEndsFallbackWord;
};
std::string FindAddress(const std::string& text, bool fallback, const AddressRules& rules);

// Adds the addresses of a header value (after its name) to the list; commas and semicolons inside
// double quotes, comments and angle brackets do not split it, and the name of a group (the text before
// its colon) is no address. With the many flag clear only the first address is taken, and it replaces
// the list's content.
void AddAddresses(const char* text, std::vector<std::string>& list, bool many, bool fallback);

// One mailbox of an address list as written: its display name (the quotes and their escapes taken
// away; a comment stands in for a missing one) and its address (from the angle brackets, or the whole
// text without them, blanks removed when it holds "@").
struct HeaderAddress {
    std::string name;
    std::string address;
};
// The mailboxes of an address-list value (RFC 5322): groups are opened and their names dropped, an
// empty group gives nothing, and commas in quotes, comments and angle brackets split nothing. Texts
// are left as they are written (encoded words undecoded).
std::vector<HeaderAddress> ParseAddressList(const std::string& value);

} // namespace knapi
