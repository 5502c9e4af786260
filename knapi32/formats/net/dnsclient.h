// The library's own DNS client: the machine's DNS servers, and A and MX queries to one of them.
#pragma once
#include "formats/net/dnsmessage.h"
#include <cstdint>

namespace knapi {

struct SocketControl;

// The machine's DNS servers (network byte order) into the array; their number.
int FindDnsServers(uint32_t* servers, int size);
// Fills the table with the addresses of a host (type 1) or the mail exchangers of a domain and their
// addresses (type 15), asking the server; 1 when at least one address was found. Each query is sent
// up to max(timeout / 10, 2) times and waits 10 seconds each time; the control (may be NULL) shows the
// socket in use and takes another thread's cancel.
int ResolveHost(DnsAnswerTable* table, const char* name, uint32_t server, int type, int timeout,
                SocketControl* control);

} // namespace knapi

extern "C" {
int __stdcall KNGetDNSServer(uint32_t* servers, int size);
int __stdcall KNGetHostAddress(knapi::DnsAnswerTable* table, const char* name, uint32_t server, int type,
                               int timeout, int connection);
uint32_t __stdcall KNGetAnswerRecIP(knapi::DnsAnswerTable* table, int* index);
uint32_t __stdcall KNGetIP(const char* text);
}
