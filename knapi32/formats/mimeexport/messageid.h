// The Message-ID of a written message that the entry gives none: receivers thread their answers by it.
#pragma once
#include <string>

namespace knapi {

// "<...@domain>", unique: the time, the process, a count of the process and random bits on the left;
// the domain of the sender's address on the right, or the host's name when the address has none.
std::string NewMessageId(const char* senderAddress);

} // namespace knapi
