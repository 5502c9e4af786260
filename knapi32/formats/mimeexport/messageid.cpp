#include "formats/mimeexport/messageid.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace knapi {

namespace {

LONG g_count = 0;

// The name up to its end (a blank or ">") as the right side of an id: letters, digits, "-" and single
// dots (an RFC 5322 dot-atom that needs no encoding); empty for a name with anything else in it.
std::string DomainPart(const char* text)
{
    std::string out;
    for (const char* p = text; *p && *p != '>' && *p != ' ' && *p != '\t'; ++p) {
        const char c = *p;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!letter && (c != '.' || out.empty() || out.back() == '.')) return std::string();
        out += c;
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::string HostDomain()
{
    char name[256];
    DWORD size = sizeof name;
    if (GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size) && size > 0) {
        const std::string domain = DomainPart(name);
        if (!domain.empty()) return domain;
    }
    size = sizeof name;
    if (GetComputerNameA(name, &size) && size > 0) {
        const std::string domain = DomainPart(name);
        if (!domain.empty()) return domain;
    }
    return "localhost";
}

} // namespace

std::string NewMessageId(const char* senderAddress)
{
    std::string domain;
    if (senderAddress) {
        if (const char* at = strrchr(senderAddress, '@')) domain = DomainPart(at + 1);
    }
    if (domain.empty()) domain = HostDomain();
    uint32_t random[2] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(random), sizeof random,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Without the system's random source the time, the process and its count still tell ids apart.
        LARGE_INTEGER ticks;
        QueryPerformanceCounter(&ticks);
        random[0] = ticks.LowPart;
        random[1] = ticks.HighPart;
    }
    const unsigned count = unsigned(InterlockedIncrement(&g_count));
    char left[80];
    snprintf(left, sizeof left, "%08X.%04X%04X.%08X%08X", unsigned(time(nullptr)), unsigned(GetCurrentProcessId() & 0xFFFF),
             count & 0xFFFF, unsigned(random[0]), unsigned(random[1]));
    return "<" + std::string(left) + "@" + domain + ">";
}

} // namespace knapi
