// The resolver behind the DNS exports: the machine's DNS servers from the adapters and the registry,
// and A and MX queries over UDP to one server. The messages themselves are dnsmessage.cpp's.
#define _CRT_RAND_S  // rand_s, the system's random source

#include <winsock2.h>

#include "formats/net/dnsclient.h"
#include "formats/net/sockets.h"

#include <cstdlib>
#include <cstring>
#include <iphlpapi.h>
#include <memory>
#include <string>
#include <vector>

namespace knapi {

namespace {

// The seconds ReceiveUdp waits in each attempt of Query; ResolveHost turns its timeout into a
// count of these attempts.
const int kAttemptSeconds = 10;
// The size of the buffer that each reply is received into.
const int kReplySize = 1024;
const uint16_t kDnsPort = 53;
// Both the buffer size for one registry value and, less one, the most text that
// FindDnsServersInRegistry gathers.
const DWORD kServerTextSize = 600;

struct RegKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using RegKey = std::unique_ptr<std::remove_pointer<HKEY>::type, RegKeyCloser>;

struct LibraryCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer<HMODULE>::type, LibraryCloser>;

// Opens under HKEY_LOCAL_MACHINE for reading only; returns an empty RegKey when the key cannot be
// opened.
RegKey OpenKey(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return RegKey();
    return RegKey(key);
}

// A text value of the key; empty when it is missing.
std::string ReadText(const char* path, const char* name)
{
    RegKey key = OpenKey(path);
    if (!key) return std::string();
    char value[kServerTextSize] = {};
    // One byte less than the buffer is offered, so the zeroed last byte bounds strnlen even when
    // the stored value has no terminator.
    DWORD type = 0, size = sizeof value - 1;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS)
        return std::string();
    // A value of any type other than a string counts as missing.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    return std::string(value, strnlen(value, sizeof value));
}

bool Contains(const uint32_t* servers, int count, uint32_t address)
{
    for (int i = 0; i < count; ++i)
        if (servers[i] == address) return true;
    return false;
}

// Appends a value to the text: whole when it fits, else up to the last comma or blank that fits.
void CopyServerList(std::string& text, const std::string& value, size_t limit)
{
    if (text.size() >= limit) return;
    const size_t room = limit - text.size();
    if (value.size() <= room) {
        text += value;
        return;
    }
    const size_t cut = value.find_last_of(", ", room - 1);
    if (cut != std::string::npos) text.append(value, 0, cut);
}

// Appends every address of a list of addresses separated by blanks and commas, while there is room.
int ParseServerList(const std::string& text, uint32_t* servers, int count, int size)
{
    size_t at = 0;
    while (count < size && at < text.size()) {
        const size_t start = text.find_first_not_of(", ", at);
        if (start == std::string::npos) break;
        const size_t end = text.find_first_of(", ", start);
        const std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Tokens that ParseIPv4 turns into 0 are skipped, and no check is made against addresses
        // already stored.
        const uint32_t address = ParseIPv4(token.c_str());
        if (address) servers[count++] = address;
        at = end == std::string::npos ? text.size() : end;
    }
    return count;
}

std::string FindDnsServersInRegistry()
{
    const size_t limit = kServerTextSize - 1;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    std::string text;
    // Before major version 5, one NameServer value is read, from the Tcpip key or, when that key
    // cannot be opened, from the VxD key.
    if (version.dwMajorVersion < 5) {
        const char* path = "System\\CurrentControlSet\\Services\\Tcpip\\Parameters";
        if (!OpenKey(path)) path = "System\\CurrentControlSet\\Services\\VxD\\MSTCP";
        CopyServerList(text, ReadText(path, "NameServer"), limit);
        return text;
    }
    // On later systems each numbered network card names its Tcpip interface; the walk stops at the
    // first missing card, the first interface without NameServer, or when fewer than three
    // characters of room remain.
    for (int n = 1; n <= 10; ++n) {
        char card[128];
        snprintf(card, sizeof card, "SOFTWARE\\MICROSOFT\\WINDOWS NT\\CurrentVersion\\NetWorkCards\\%d", n);
        const std::string service = ReadText(card, "ServiceName");
        if (service.empty()) break;
        const std::string interfaceKey = "System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + service;
        const std::string value = ReadText(interfaceKey.c_str(), "NameServer");
        if (value.empty() || limit - text.size() < 3) break;
        CopyServerList(text, value, limit);
        // The comma keeps one card's last address apart from the next card's first;
        // ParseServerList skips a trailing comma.
        if (text.size() < limit) text += ",";
    }
    return text;
}

typedef DWORD(WINAPI* GetIfTableFn)(PMIB_IFTABLE, PULONG, BOOL);
typedef DWORD(WINAPI* GetPerAdapterInfoFn)(ULONG, PIP_PER_ADAPTER_INFO, PULONG);

int FindDnsServersOfAdapters(uint32_t* servers, int size)
{
    // Loaded at run time, so a system without the library or either function yields no servers;
    // the unique_ptr frees it on every return.
    Library library(LoadLibraryA("iphlpapi.dll"));
    if (!library) return 0;
    auto getIfTable = reinterpret_cast<GetIfTableFn>(GetProcAddress(library.get(), "GetIfTable"));
    auto getPerAdapterInfo = reinterpret_cast<GetPerAdapterInfoFn>(GetProcAddress(library.get(), "GetPerAdapterInfo"));
    if (!getIfTable || !getPerAdapterInfo) return 0;
    ULONG tableSize = 0;
    // This first call passes no table and only asks for the size.
    if (getIfTable(nullptr, &tableSize, TRUE) != ERROR_INSUFFICIENT_BUFFER || tableSize == 0) return 0;
    std::vector<unsigned char> tableBytes(tableSize);
    PMIB_IFTABLE table = reinterpret_cast<PMIB_IFTABLE>(tableBytes.data());
    if (getIfTable(table, &tableSize, TRUE) != NO_ERROR) return 0;
    int count = 0;
    // Starts with room for 512 bytes beyond the structure, grows on ERROR_BUFFER_OVERFLOW, and
    // keeps the grown size for later adapters.
    std::vector<unsigned char> info(sizeof(IP_PER_ADAPTER_INFO) + 512);
    for (DWORD i = 0; i < table->dwNumEntries && count < size; ++i) {
        ULONG infoSize = static_cast<ULONG>(info.size());
        DWORD result = getPerAdapterInfo(table->table[i].dwIndex, reinterpret_cast<PIP_PER_ADAPTER_INFO>(info.data()),
                                         &infoSize);
        if (result == ERROR_BUFFER_OVERFLOW) {
            info.resize(infoSize);
            result = getPerAdapterInfo(table->table[i].dwIndex, reinterpret_cast<PIP_PER_ADAPTER_INFO>(info.data()),
                                       &infoSize);
        }
        // An adapter whose information cannot be read is skipped.
        if (result != NO_ERROR) continue;
        const IP_PER_ADAPTER_INFO* adapter = reinterpret_cast<const IP_PER_ADAPTER_INFO*>(info.data());
        for (const IP_ADDR_STRING* server = &adapter->DnsServerList; server && count < size; server = server->Next) {
            const uint32_t address = ParseIPv4(server->IpAddress.String);
            // Each address is kept once, in the order the adapters and their lists give them.
            if (address && !Contains(servers, count, address)) servers[count++] = address;
        }
    }
    return count;
}

uint16_t NewQueryId()
{
    // Unpredictable, so that no one off the path can forge an answer by counting.
    unsigned value = 0;
    do {
        if (rand_s(&value) != 0) value = GetTickCount() ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(&value));
    } while ((value & 0xFFFF) == 0);
    return static_cast<uint16_t>(value);
}

// Sends the query and waits for its answer over the attempts; true when an answer was stored.
bool Query(int socket, uint32_t server, const char* name, uint16_t type, int attempts, SocketControl* control,
           DnsAnswerTable* table)
{
    uint8_t query[kDnsMaxQuery];
    uint16_t id = NewQueryId();
    size_t length = BuildDnsQuery(id, name, type, query, sizeof query);
    if (!length || SendUdp(socket, server, kDnsPort, query, static_cast<int>(length)) != 0) return false;
    // Each attempt waits up to kAttemptSeconds for a reply; a cancel flag set on control ends the
    // loop before the next wait.
    for (int attempt = 0; attempt < attempts && !(control->flags & kSocketCancel); ++attempt) {
        char reply[kReplySize];
        const int n = ReceiveUdp(socket, server, reply, sizeof reply, kAttemptSeconds);
        const uint8_t* message = reinterpret_cast<const uint8_t*>(reply);
        // A reply that does not match the current id, name and type does not end the loop.
        if (n > 0 && IsDnsAnswerTo(message, static_cast<size_t>(n), id, name, type)) {
            ProcessDnsReply(message, static_cast<size_t>(n), table, name);
            return true;
        }
        if (attempt + 1 >= attempts) break;
        Sleep(1);
        // Each resend takes a fresh id, so a late answer to an earlier query no longer matches.
        id = NewQueryId();
        length = BuildDnsQuery(id, name, type, query, sizeof query);
        if (SendUdp(socket, server, kDnsPort, query, static_cast<int>(length)) != 0) return false;
    }
    return false;
}

} // namespace

int FindDnsServers(uint32_t* servers, int size)
{
    if (!servers || size <= 0) return 0;
    // The adapters come first; the registry lists are read only when the adapters gave no address.
    int count = FindDnsServersOfAdapters(servers, size);
    if (count == 0) count = ParseServerList(FindDnsServersInRegistry(), servers, count, size);
    const std::string transient =
        ReadText("System\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Transient", "NameServer");
    return ParseServerList(transient, servers, count, size);
}

int ResolveHost(DnsAnswerTable* table, const char* name, uint32_t server, int type, int timeout,
                SocketControl* control)
{
    if (!table) return 0;
    // The table is emptied before the arguments are checked, so every return after this line
    // leaves it initialised.
    InitDnsAnswerTable(table);
    SocketControl ownControl = {0, 0, kSocketNone};
    // When the caller gives no control, a local one is used, and nothing sets its cancel flag.
    if (!control) control = &ownControl;
    control->socket = kSocketNone;
    if (server == 0 || !name) return 0;
    // Example: a timeout of 35 gives 3 attempts of up to kAttemptSeconds each; any timeout under
    // 30 gives 2.
    const int attempts = timeout / 10 < 2 ? 2 : timeout / 10;

    SocketOwner socket(CreateSocket(0, 0, false));
    // A socket of 0 is retried up to ten times, one second apart, unless a cancel is set.
    for (int retry = 0; socket.Get() == 0 && retry < 10 && !(control->flags & kSocketCancel); ++retry) {
        socket.Reset(kSocketNone);
        Sleep(1000);
        socket.Reset(CreateSocket(0, 0, false));
    }
    if (socket.Get() == kSocketNone || socket.Get() == 0) return 0;

    char queried[kDnsNameSize];
    // The name is cut to kDnsNameSize - 1 bytes and terminated.
    const size_t n = strnlen(name, sizeof queried - 1);
    memcpy(queried, name, n);
    queried[n] = 0;
    // For an A query, the table holds one entry named after the query before the query is sent.
    if (type == kDnsTypeA) {
        table->entryCount = 1;
        memcpy(table->entries[0].name, queried, n + 1);
    }
    // control->socket holds the open socket while queries run and is reset to kSocketNone before
    // each return after this point; a cancel that is already set stops here.
    control->socket = socket.Get();
    if (control->flags & kSocketCancel) {
        control->socket = kSocketNone;
        return 0;
    }

    const uint16_t queryType = type == kDnsTypeMx ? kDnsTypeMx : kDnsTypeA;
    bool answered = Query(socket.Get(), server, queried, queryType, attempts, control, table);
    // An MX answer with no entries leads to an A query for the name itself.
    if (answered && queryType == kDnsTypeMx) {
        if (table->entryCount == 0) {
            Query(socket.Get(), server, queried, kDnsTypeA, attempts, control, table);
        } else {
            // The exchangers whose addresses the answer left out, in preference order.
            int index = 0;
            // At most kDnsTableSize further A queries are sent, and the loop stops at the first
            // exchanger left unanswered.
            for (int resolved = 0; table->resolvedCount < table->entryCount && resolved < kDnsTableSize; ++resolved) {
                const char* exchanger = NextUnresolvedName(table, &index);
                if (!exchanger) break;
                char host[kDnsNameSize];
                memcpy(host, exchanger, strnlen(exchanger, sizeof host - 1) + 1);
                if (!Query(socket.Get(), server, host, kDnsTypeA, attempts, control, table)) break;
            }
        }
    }
    control->socket = kSocketNone;
    socket.Close();
    // Returns 1 when any entry got an address, even if later queries failed.
    for (int i = 0; i < table->entryCount && i < kDnsTableSize; ++i)
        if (table->entries[i].address) return 1;
    return 0;
}

} // namespace knapi

using namespace knapi;

extern "C" int __stdcall KNGetDNSServer(uint32_t* servers, int size) { return FindDnsServers(servers, size); }

// The last argument is ignored and no control is passed, so this call cannot be cancelled.
extern "C" int __stdcall KNGetHostAddress(DnsAnswerTable* table, const char* name, uint32_t server, int type,
                                          int timeout, int)
{
    return ResolveHost(table, name, server, type, timeout, nullptr);
}

extern "C" uint32_t __stdcall KNGetAnswerRecIP(DnsAnswerTable* table, int* index)
{
    // index is the caller's position, which NextResolvedAddress advances; a null table or index
    // gives 0.
    if (!table || !index) return 0;
    return NextResolvedAddress(table, index);
}

extern "C" uint32_t __stdcall KNGetIP(const char* text) { return ParseIPv4(text); }
