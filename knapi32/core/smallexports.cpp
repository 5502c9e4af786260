/*
 * Implements the flat exported helpers. These are an interlocked counter for the async lock, the
 * delivery path and URL read from an account's system properties, MD5 answers, a scan of a fax
 * TIFF for an overlay entry, and the appointment request sent to the server. The TIFF check reads
 * the header and first directory from the start of the file through a knp handle that KnpFile
 * closes on every return. It then follows the nextDirectory links. The appointment request is
 * written as a text file in the handle's API folder and handed to DirectoryRequestA, whose answer
 * replaces the request's name in the same buffer.
 */
#include "smallexports.h"
#include "owners.h"
#include "formats/md5.h"
#include "knp.h"
#include "requests.h"
#include "textconv.h"
#include <fcntl.h>
#include <share.h>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace knapi {

namespace {

// Counter of nested async locks: each KNSetAsyncLock with a nonzero flag adds one, each with 0
// takes one away, and the lock counts as held while the counter is above zero.
LONG g_asyncLock = 0;

// The fixed layout of the product's fax files: a little-endian TIFF header followed at offset 8 by a
// directory of 17 entries; later directories are taken to have the same layout.
#pragma pack(push, 1)
struct TiffHeader {
    char byteOrder[2];  // "II"
    uint16_t magic;     // 42
    uint32_t firstDirectory;
};
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};
struct TiffDirectory {
    uint16_t entryCount;
    TiffEntry entries[17];
    uint32_t nextDirectory;
};
#pragma pack(pop)
static_assert(sizeof(TiffHeader) == 8, "TIFF header");
static_assert(sizeof(TiffEntry) == 12, "TIFF directory entry");
static_assert(sizeof(TiffDirectory) == 210, "fax TIFF directory");
// Entry 13, the one HasOverlay tests, must start at byte 158 of a directory, and the
// next-directory offset at byte 206, so that memcpy from the raw bytes puts each field where the
// file keeps it.
static_assert(offsetof(TiffDirectory, entries) + 13 * sizeof(TiffEntry) == 158, "overlay entry");
static_assert(offsetof(TiffDirectory, nextDirectory) == 206, "next directory offset");

const uint16_t kOverlayTag = 0x80A0;
const int kOverlayEntry = 13;
// Bounds the walk of the directory chain so that a chain that points back into itself still ends.
const int kMaxDirectories = 500;

// Owns a knp handle and closes it when it goes out of scope; a null handle is never closed.
class KnpFile {
public:
    explicit KnpFile(KnpHandle* h) : m_h(h) {}
    ~KnpFile()
    {
        if (m_h) knpclose(m_h);
    }
    KnpFile(const KnpFile&) = delete;
    KnpFile& operator=(const KnpFile&) = delete;
    KnpHandle* Get() const { return m_h; }

private:
    KnpHandle* m_h;
};

// An overlay is present when entry 13 carries tag 0x80A0 with a nonzero count; the entry's value
// is not looked at.
bool HasOverlay(const TiffDirectory& d)
{
    return d.entries[kOverlayEntry].tag == kOverlayTag && d.entries[kOverlayEntry].count != 0;
}

// Reads one of the account's system properties as ANSI text; false when the account refuses.
bool ReadSystemProperty(Account* account, KnSysProps prop, char* out, int size)
{
    out[0] = '\0';
    ComVariant v;
    if (FAILED(account->GetSystemProperty(prop, &v.v))) return false;
    // The variant is converted to a BSTR in place; a conversion that succeeds with a null BSTR
    // still answers true with out left empty.
    const bool ok = SUCCEEDED(VariantChangeType(&v.v, &v.v, 0, VT_BSTR));
    if (ok && V_BSTR(&v.v)) WideToAnsi(out, V_BSTR(&v.v), size);
    return ok;
}

// Copies at most maxLength characters and then a terminator, so out needs maxLength + 1 bytes;
// with MAX_PATH - 1 that is MAX_PATH.
void CopyCut(char* out, const std::string& text, size_t maxLength)
{
    size_t n = text.size() < maxLength ? text.size() : maxLength;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

void DropTrailingSlash(std::string& text)
{
    if (!text.empty() && text.back() == '/') text.pop_back();
}

} // namespace

std::string ComposeDeliveryUrl(const std::string& original, const std::string& deliveryPath)
{
    std::string url = original;
    DropTrailingSlash(url);
    size_t host;
    // The host starts after the first ':' and any slashes that follow it; a URL without ':' gets a
    // scheme put in front.
    size_t colon = url.find(':');
    if (colon != std::string::npos) {
        host = colon + 1;
        while (host < url.size() && url[host] == '/') host++;
    } else {
        url.insert(0, "http://");
        host = 8;
    }
    // An URL that was only a "/" leaves nothing after the scheme: never search past its end.
    if (host > url.size()) host = url.size();
    // Only a URL with no '/' after its host gets a path. "www" is looked for in a lowered copy, so
    // any case matches, but the appended text is cut from the original and keeps its case. For a
    // delivery path ending in "\WWW\print\", "\print\" is appended, its backslashes become '/',
    // and the final one is dropped, ending the URL in "/print". A path without "www" leaves the
    // URL as it is.
    if (url.find('/', host) == std::string::npos) {
        std::string lower = deliveryPath;
        CharLowerBuffA(&lower[0], static_cast<DWORD>(lower.size()));
        size_t www = lower.find("www");
        if (www != std::string::npos) {
            url += deliveryPath.substr(www + 3);
            for (char& c : url)
                if (c == '\\') c = '/';
        }
    }
    DropTrailingSlash(url);
    return url;
}

int CalculateAppointmentRequest(ApiHandle* handle, const int32_t window[5], const uint32_t* users, int count,
                                char* out, PathLocalizer localize, void* localizeContext)
{
    // out is emptied before the other checks, so it holds an empty text on every 0 answer after
    // this.
    if (!out) return 0;
    out[0] = '\0';
    if (!handle || !window || (count > 0 && !users)) return 0;
    char apiFolder[MAX_PATH] = "";
    QBGetApiPathA(handle, 0, apiFolder, sizeof apiFolder);
    if (!apiFolder[0]) return 0;

    char serverName[MAX_PATH], localName[MAX_PATH];
    // The request is named after the user ID in hex inside the API folder; serverName keeps the
    // server's form of the path, and localName the form this computer can open.
    snprintf(serverName, sizeof serverName, "%s\\%0X.0CR", apiFolder, QBGetUserID(handle));
    snprintf(localName, sizeof localName, "%s", serverName);
    if (localize) localize(localizeContext, localName, sizeof localName);
    FILE* f = fopen(localName, "w+b");
    if (!f) return 0;
    // The first line holds the first three window values, then window[3] and window[4] as offsets
    // from window[0]: window {100, 1, 2, 30, 60} writes "100;1;2;130;160".
    fprintf(f, "%d;%d;%d;%d;%d\r\n", window[0], window[1], window[2], window[0] + window[3], window[0] + window[4]);
    // Each user gets one line, with its ID as eight hex digits.
    for (int i = 0; i < count; i++) fprintf(f, "user\\%08X\\cal\r\n", users[i]);
    fclose(f);

    // A server that does not answer has worked nothing out: the request's own name is no answer.
    bool answered = false;
    // The request name goes in and the server's answer comes back in the same buffer.
    if (DirectoryRequestA(handle, 5, serverName, 0, sizeof serverName, &answered) != 0 || !answered ||
        !serverName[0])
        return 0;
    snprintf(out, MAX_PATH, "%s", serverName);
    // out is taken to hold MAX_PATH bytes, both for the copy and for the localizer.
    if (localize) localize(localizeContext, out, MAX_PATH);
    return 1;
}

} // namespace knapi

int __stdcall KNIsAsyncLock()
{
    // A compare-exchange of 0 with 0 reads the counter atomically without changing it.
    return InterlockedCompareExchange(&knapi::g_asyncLock, 0, 0) > 0;
}

void __stdcall KNSetAsyncLock(int flag)
{
    if (flag) InterlockedIncrement(&knapi::g_asyncLock);
    else InterlockedDecrement(&knapi::g_asyncLock);
}

int __stdcall KNDataObjectFromAttachments(void*, void*, void*, void*)
{
    return 0;
}

int __stdcall KNBuildTargetPSFileName(Account* account, char* outPath, char* outUrl)
{
    // Both outputs are cleared first, so each non-null one is empty whenever 0 is answered.
    if (outPath) outPath[0] = '\0';
    if (outUrl) outUrl[0] = '\0';
    if (!account || !outPath || !outUrl) return 0;
    char path[1024], url[1024];
    if (!knapi::ReadSystemProperty(account, KnGeneralDeliveryPath, path, sizeof path)) return 0;
    if (!knapi::ReadSystemProperty(account, KnGeneralDeliveryUrl, url, sizeof url)) return 0;
    // The delivery path may be empty; the URL may not.
    if (!url[0]) return 0;
    knapi::CopyCut(outPath, path, MAX_PATH - 1);
    // outPath gets the raw delivery path and outUrl the composed URL, each cut to MAX_PATH - 1
    // characters.
    knapi::CopyCut(outUrl, knapi::ComposeDeliveryUrl(url, path), MAX_PATH - 1);
    return 1;
}

char* __stdcall KNBuildClientMD5String(char* out, const char* challengeBase64, const char* secret)
{
    return knapi::BuildClientMD5String(out, challengeBase64, secret);
}

int __stdcall KNBuildMD5CheckSum(const char* text, char* out)
{
    if (!out) return 0;
    knapi::MD5Context context;
    uint8_t digest[16];
    knapi::MD5Init(&context);
    // A null text hashes as empty input; out receives the hex form of the 16-byte digest.
    if (text) knapi::MD5Update(&context, text, static_cast<uint32_t>(strlen(text)));
    knapi::MD5Final(digest, &context);
    knapi::MD5DigestToHex(digest, out);
    return 2;
}

int __stdcall KNCheckTiffOverlay(const char* path)
{
    if (!path) return 0;
    knapi::KnpFile file(knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file.Get()) return 0;

    uint8_t first[512];
    // All of the first 512 bytes must be present; the header and first directory are taken from
    // them, the directory from byte 8 on.
    if (knpread(file.Get(), first, sizeof first) < static_cast<int>(sizeof first)) return 0;
    knapi::TiffHeader header;
    knapi::TiffDirectory directory;
    memcpy(&header, first, sizeof header);
    memcpy(&directory, first + sizeof header, sizeof directory);
    // Only little-endian TIFFs whose first directory has exactly 17 entries are examined; any
    // other file answers 0.
    if (memcmp(header.byteOrder, "II", 2) != 0 || header.magic != 42 || directory.entryCount != 17) return 0;

    // Each directory is tested before its link is followed. A zero link, a failed seek, a short
    // read, or reaching 500 directories each ends with 0.
    for (int i = 0; i < knapi::kMaxDirectories; i++) {
        if (knapi::HasOverlay(directory)) return 1;
        if (directory.nextDirectory == 0) return 0;
        if (knpseeki64(file.Get(), directory.nextDirectory, SEEK_SET) < 0) return 0;
        uint8_t next[504];
        if (knpread(file.Get(), next, sizeof next) < static_cast<int>(sizeof next)) return 0;
        memcpy(&directory, next, sizeof directory);
    }
    return 0;
}
