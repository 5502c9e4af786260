// The recipients of an imported message: the receiver for whom the entry is filed (the SMTP envelope
// recipients the server left in the file, else those of the header), the To and Cc values the entry
// keeps, and the display names of sender and receiver.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <string>
#include <vector>

#include "formats/mailimport/mailinput.h"

namespace knapi {

// Fills the list from the recipient headers; true when the addresses are envelope recipients
// ("X-RCPT:" lines). The input is set back to the start.
bool ScanRecipientHeaders(MailInput& input, std::vector<std::string>& list);

// A name for the receiver when no recipient header gave an address; false when there is none.
bool FirstRecipientName(MailInput& input, std::string& name);

// The values of the first "To: " or "Cc: " header as the entry stores them, one per address, each
// the display name in double quotes and the address in angle brackets (or the address alone) and
// CR LF, decoded into OEM text. The addresses alone go into "addresses" when given.
std::vector<std::string> AddressHeaderValues(MailInput& input, bool cc, std::vector<std::string>* addresses = nullptr);

// Whether the address occurs in the first "Cc: " header.
bool IsInCcHeader(MailInput& input, const std::string& address);

// The display name of an address text: before "<", without blanks and double quotes.
std::string DisplayNameOf(const std::string& text, bool decode);

// Whether the address is one of the local recipients (wildcards allowed); an empty list takes all.
bool MatchLocalRecipient(std::string& address, const std::vector<std::string>& list);

// The "Newsgroups: " header as a list.
bool ReadNewsgroups(MailInput& input, std::vector<std::string>& list);

} // namespace knapi
