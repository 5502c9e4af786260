// The side files of an entry, the attachment and image lookups, the file size and time exports and the
// e-mail text tests.
#include "entryfiles.h"
#include "account.h"
#include "archivepaths.h"
#include "changecount.h"
#include "knp.h"
#include "propfile.h"
#include "textconv.h"
#include "textroutines.h"
#include "timeutil.h"
#include "typedstrings.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>

namespace knapi {

namespace {

// Properties are read and written in pieces of at most this many bytes, so a value of any length
// goes out through a fixed stack buffer.
const int kPropertyPiece = 4000;

// Base with the extension of attachment file n (n = 0 is the directory).
void AttachmentFileName(char* out, size_t size, const char* entry, int n)
{
    // Builds the copy first so that `entry` and `out` may be the same buffer; the length test
    // counts the whole entry and the new extension, so the result fits even before the old
    // extension is dropped, and an empty `out` tells the callers to stop.
    const std::string extension = AttachmentExtension(n);
    char copy[MAX_PATH];
    lstrcpynA(copy, entry, sizeof copy);
    if (strlen(copy) + extension.size() >= size) {
        out[0] = 0;
        return;
    }
    ChangeExtension(out, copy, extension.c_str());
}

// Like AttachmentFileName, but for a fixed extension and an `out` of MAX_PATH bytes; a name too
// long for it leaves `out` empty.
void WithExtension(char* out, const char* entry, const char* extension)
{
    char copy[MAX_PATH];
    lstrcpynA(copy, entry, sizeof copy);
    if (strlen(copy) + strlen(extension) >= MAX_PATH) {
        out[0] = 0;
        return;
    }
    ChangeExtension(out, copy, extension);
}

void RemoveFile(const char* entry, const char* extension)
{
    char path[MAX_PATH];
    WithExtension(path, entry, extension);
    if (*path) knpremove(path);
}

// UTC seconds since 1970 as seconds on this computer's local clock.
uint32_t UtcToLocalSeconds(int64_t utc)
{
    // Only times from just after 1970 up to 0x7FFFFFFF fit the 32-bit value UnixTimeToFileTime
    // takes; zero, negative and later times give 0, which the callers read as unknown.
    if (utc <= 0 || utc > 0x7FFFFFFF) return 0;
    uint64_t value = 0;
    UnixTimeToFileTime(static_cast<int32_t>(utc), &value);
    FILETIME ft = {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    // The zone's rules on that date, not today's offset: a summer file read in winter keeps its hour.
    SYSTEMTIME utcTime, localTime;
    FILETIME local;
    if (!FileTimeToSystemTime(&ft, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime) ||
        !SystemTimeToFileTime(&localTime, &local))
        return 0;
    int32_t seconds = 0;
    // The local FILETIME is turned back into seconds, so the value counts seconds since 1970 on
    // the local clock, not UTC.
    FileTimeToKernoTime((uint64_t(local.dwHighDateTime) << 32) | local.dwLowDateTime, &seconds);
    return static_cast<uint32_t>(seconds);
}

// The reserved names are matched without regard to case and after trailing blanks are dropped, so
// "nul " counts too; COM and LPT count only with a single digit, so "COM1" matches and "COM10"
// does not.
bool IsDeviceName(const char* name, size_t length)
{
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    while (length > 0 && (name[length - 1] == ' ')) --length;
    for (const char* device : kDevices)
        if (strlen(device) == length && _strnicmp(name, device, length) == 0) return true;
    if (length == 4 && (_strnicmp(name, "COM", 3) == 0 || _strnicmp(name, "LPT", 3) == 0) && name[3] >= '0' &&
        name[3] <= '9')
        return true;
    return false;
}

} // namespace

char* RecordLongName(const AttachmentDirectoryRecord& record, char* out)
{
    const size_t n = strnlen(record.longName, sizeof record.longName);
    memcpy(out, record.longName, n);
    out[n] = 0;
    return out;
}

void DeleteAttachmentFiles(const char* entry)
{
    if (!entry) return;
    // Directory n = 0 is ".$00" and the data files follow it; the first name that cannot be built
    // or removed ends the loop, so a gap in the numbers leaves the later files in place.
    for (int n = 0; n <= kMaxAttachments; ++n) {
        char path[MAX_PATH];
        AttachmentFileName(path, sizeof path, entry, n);
        if (!*path || knpremove(path) != 0) break;
    }
}

void DeleteEntryFiles(const char* entry)
{
    if (!entry) return;
    RemoveFile(entry, ".job");
    RemoveFile(entry, ".0tx");
    RemoveFile(entry, ".001");
    DeleteAttachmentFiles(entry);
}

void CopyEntryFiles(const char* source, const char* target)
{
    if (!source || !target) return;
    char from[MAX_PATH], to[MAX_PATH];
    WithExtension(from, source, ".0tx");
    WithExtension(to, target, ".0tx");
    if (*from && *to) knpfilecopy(from, to, 0);
    // Stops at the first attachment file the source lacks, so only the unbroken run ".$00",
    // ".$01", ... is copied.
    for (int n = 0; n <= kMaxAttachments; ++n) {
        AttachmentFileName(from, sizeof from, source, n);
        AttachmentFileName(to, sizeof to, target, n);
        if (!*from || !*to || !knpexist(from)) break;
        knpfilecopy(from, to, 0);
    }
}

void ResetEntryBody(const char* entry)
{
    if (!entry) return;
    DeleteAttachmentFiles(entry);
    // Order: the attachments and the HTML body property go first, then ".001" is opened with
    // truncation, which leaves it existing and zero bytes long.
    DeletePropertyInFile(entry, 1);
    char body[MAX_PATH];
    WithExtension(body, entry, ".001");
    if (!*body) return;
    KnpHandle* file = knpsopen(body, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (file) knpclose(file);
}

void SavePropertyToFile(const char* entry, const char* output, uint32_t id)
{
    if (!entry || !output) return;
    KnpHandle* out = knpsopen(output, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (!out) return;
    PropertyHandle* properties = KNOpenProperty(entry, kPropOpenRead);
    if (properties) {
        char piece[kPropertyPiece];
        int cursor = 0;
        // KNReadProperty moves `cursor` on with each piece; the loop ends at the end of the values
        // or on a short write, and the output keeps whatever was written up to then.
        for (;;) {
            const int n = KNReadProperty(properties, id, piece, sizeof piece, &cursor, 0);
            if (n <= 0) break;
            if (knpwrite(out, piece, static_cast<unsigned>(n)) != n) break;
        }
        KNCloseProperty(properties, 0);
    }
    knpclose(out);
}

int FindEntryAttachmentByName(const char* entry, const char* name, char* out, AttachmentDirectoryRecord* record)
{
    if (out) out[0] = 0;
    if (!entry || !name || !out) return 0;
    char base[MAX_PATH];
    lstrcpynA(base, entry, sizeof base);
    // Only a '.' of the file's own name starts its extension.
    char* dot = FindExtension(base);
    if (!*dot) return 0;
    *dot = 0;
    char directory[MAX_PATH];
    if (snprintf(directory, sizeof directory, "%s.$00", base) >= static_cast<int>(sizeof directory)) return -1;
    KnpHandle* file = knpsopen(directory, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!file) return -1;
    AttachmentDirectoryRecord r;
    // n starts at 1 because record 0 describes data file ".$01"; the number is written in hex, so
    // the record at index 9 gives ".$0A". A short last read ends the search.
    for (int n = 1; knpread(file, &r, sizeof r) == static_cast<int>(sizeof r); ++n) {
        char longName[sizeof r.longName + 1];
        if (_stricmp(RecordLongName(r, longName), name) != 0) continue;
        if (snprintf(out, MAX_PATH, "%s.$%02X", base, n) >= MAX_PATH) out[0] = 0;
        if (record) memcpy(record, &r, sizeof r);
        break;
    }
    // Found or not, the result is the close's result; only `out` tells whether the name was found.
    return knpclose(file);
}

char* FindHtmlImageFile(CAccount* account, const SendRec* record, const char* reference, char* out, char* name)
{
    if (!out) return out;
    out[0] = 0;
    // The first four characters of the reference (the "cid:" form) are skipped below, so anything
    // shorter cannot hold an id.
    if (!record || !reference || strlen(reference) < 4) return out;
    const char* base = GetTypedString(nullptr, const_cast<char*>(record->Strings), kSendRecStringsSize, kSRFileName);
    if (!*base) return out;
    char properties[MAX_PATH], directory[MAX_PATH];
    if (snprintf(properties, sizeof properties, "%s.0tx", base) >= static_cast<int>(sizeof properties)) return out;
    snprintf(directory, sizeof directory, "%s.$00", base);
    if (account) {
        account->LocalizePath(properties, properties);
        account->LocalizePath(directory, directory);
    } else {
        ServerPathToUnc(properties, properties);
        ServerPathToUnc(directory, directory);
    }
    PropertyHandle* file = KNOpenProperty(properties, kPropOpenRead | kPropOpenNameAsGiven);
    if (!file) return out;
    const char* contentId = reference + 4;
    InlineImageRecord image;
    int cursor = 0;
    // Both texts are terminated by force before they are compared, because they come from the file
    // as fixed fields. The first image whose id matches exactly, with case counting, is looked up
    // by its long name in the attachment directory.
    while (KNReadProperty(file, kInlineImagesProperty, &image, sizeof image, &cursor, 0) ==
           static_cast<int>(sizeof image)) {
        image.contentId[sizeof image.contentId - 1] = 0;
        image.longName[sizeof image.longName - 1] = 0;
        if (strcmp(image.contentId, contentId) != 0) continue;
        FindEntryAttachmentByName(directory, image.longName, out, nullptr);
        if (name) lstrcpynA(name, image.longName, sizeof image.longName);
        break;
    }
    KNCloseProperty(file, 0);
    return out;
}

bool HasEMailSyntax(const wchar_t* text)
{
    if (!text || !*text) return true;
    const wchar_t* at = wcschr(text + 1, L'@');
    if (!at || !at[1]) return false;
    const wchar_t* dot = wcschr(at + 1, L'.');
    return dot && dot[1];
}

bool IsEMailText(const wchar_t* text)
{
    if (!text || !*text) return true;
    int digits = 0, letters = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= L'0' && *p <= L'9')
            ++digits;
        else if ((*p >= L'a' && *p <= L'z') || (*p >= L'A' && *p <= L'Z'))
            ++letters;
    }
    // Example: "+49 171 555" has 8 digits and no letters, so it must pass HasEMailSyntax and
    // fails; "john.doe" has more letters and counts without a test.
    return digits > letters ? HasEMailSyntax(text) : true;
}

bool MakeSafeFileName(const char* name, char* out, size_t size)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    if (!name) return false;
    const char* start = name;
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
    std::string clean;
    for (const char* p = start; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        clean += (c < 0x20 || strchr("<>\"|?*", c)) ? '_' : static_cast<char>(c);
    }
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    if (clean.empty()) return false;
    const size_t stem = clean.find('.');
    // The device test looks only at the part before the first '.', so "con.txt" becomes
    // "_con.txt".
    if (IsDeviceName(clean.c_str(), stem == std::string::npos ? clean.size() : stem)) clean.insert(0, "_");
    if (clean.size() >= size) return false;
    memcpy(out, clean.c_str(), clean.size() + 1);
    return true;
}

uint32_t KnpLastWriteLocalSeconds(KnpHandle* file)
{
    struct _stat st;
    if (!file || knpfstat(file, &st) != 0) return 0;
    return UtcToLocalSeconds(st.st_mtime);
}

namespace {

std::wstring UpperName(const wchar_t* name, int length)
{
    // The name is upper-cased with the invariant locale so that names compare without regard to
    // case; if the mapping fails the name is kept as it is.
    std::wstring upper(static_cast<size_t>(length), L'\0');
    if (length > 0 &&
        !LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, length, &upper[0], length))
        upper.assign(name, static_cast<size_t>(length));
    return upper;
}

} // namespace

std::string EntryFolder(CAccount* account, SendRec& record)
{
    const char* base = GetSendRecString(&record, kSRFileName);
    if (!account || !*base) return std::string();
    char local[MAX_PATH];
    account->LocalizePath(base, local);
    const char* slash = strrchr(local, '\\');
    // Everything before the last backslash: a FileName that localises to "D:\arch\a1\E001.001"
    // gives "D:\arch\a1"; a path without a backslash gives an empty text.
    return slash ? std::string(local, static_cast<size_t>(slash - local)) : std::string();
}

// Trailing backslashes are dropped so that Lacks can match a path's folder part by its length
// alone.
FolderNames::FolderNames(std::string folder) : m_folder(std::move(folder))
{
    while (!m_folder.empty() && m_folder.back() == '\\') m_folder.pop_back();
}

void FolderNames::List() const
{
    wchar_t pattern[MAX_PATH + 4];
    if (m_folder.empty() || m_folder.size() + 3 > MAX_PATH) return;
    // The change count is taken before the listing, so a change made while the folder is listed
    // makes every answer false.
    m_changes = LocalChangeCount();
    AnsiToWide(pattern, (m_folder + "\\*").c_str(), MAX_PATH + 4);
    WIN32_FIND_DATAW found;
    // FindExInfoBasic leaves out the short 8.3 names; only long file names enter the set, and
    // folders are skipped.
    HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            m_names.insert(UpperName(found.cFileName, static_cast<int>(wcslen(found.cFileName))));
    } while (FindNextFileW(find, &found));
    // A listing cut short by an error would take files for missing: it answers nothing then.
    m_known = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
}

bool FolderNames::Lacks(const std::string& path) const
{
    const size_t slash = path.find_last_of('\\');
    // The path must be this folder, a backslash and a name; any other folder, or a name in a
    // subfolder, answers false before the folder is listed.
    if (slash == std::string::npos || slash != m_folder.size() ||
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.data(), static_cast<int>(slash), m_folder.data(),
                       static_cast<int>(m_folder.size())) != CSTR_EQUAL)
        return false;
    if (!m_walking) return false;
    // call_once makes the listing happen once, even when several threads ask at the same time;
    // later calls only read the set.
    std::call_once(m_listed, [this] { List(); });
    // A failed listing, or any change this process has made since the listing, turns the answer
    // into "not known to be missing".
    if (!m_known || LocalChangeCount() != m_changes) return false;
    wchar_t name[MAX_PATH];
    AnsiToWide(name, path.c_str() + slash + 1, MAX_PATH);
    return m_names.count(UpperName(name, static_cast<int>(wcslen(name)))) == 0;
}

} // namespace knapi

using namespace knapi;

extern "C" {

int64_t __stdcall KNGetFileSize(const char* name)
{
    if (!name) return 0;
    KnpHandle* file = knpsopen(name, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!file) return 0;
    const int64_t length = knpfilelengthi64(file);
    knpclose(file);
    // A negative length from the knp layer counts as an error and gives 0, the same as a file that
    // cannot be opened.
    return length < 0 ? 0 : length;
}

uint32_t __stdcall KNGetFileTime(const char* name)
{
    if (!name) return 0;
    // A virtual file has only the knp stat time, which is UTC and is made local here; a real
    // file's FILETIME goes through FileTimeToKernoTime unchanged, so it stays UTC.
    if (knpis(name)) {
        struct _stat st;
        if (knpstat(name, &st) != 0) return 0;
        return UtcToLocalSeconds(st.st_mtime);
    }
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    FILETIME written = {};
    const BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    if (!ok) return 0;
    int32_t seconds = 0;
    FileTimeToKernoTime((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime, &seconds);
    return static_cast<uint32_t>(seconds);
}

int __stdcall KNGetFileTimesN(const char* name, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    struct _stat st;
    if (!name || knpstat(name, &st) != 0) return 0;
    // Each time that was asked for is turned from the stat seconds into a FILETIME; a null pointer
    // skips that time.
    auto put = [](int64_t seconds, FILETIME* ft) {
        if (!ft) return;
        uint64_t value = 0;
        UnixTimeToFileTime(static_cast<int32_t>(seconds), &value);
        ft->dwLowDateTime = static_cast<DWORD>(value);
        ft->dwHighDateTime = static_cast<DWORD>(value >> 32);
    };
    put(st.st_ctime, creation);
    put(st.st_atime, access);
    put(st.st_mtime, write);
    return 1;
}

} // extern "C"
