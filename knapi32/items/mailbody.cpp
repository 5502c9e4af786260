/*
 * Loads the body and recipient lists of a stored mail entry and writes recipient and attendee
 * lists back as property text. LoadMailBody loads the plain text from base + ".001" and the HTML
 * and address lists from the property file base + ".0tx". When the To property is empty or that
 * file is missing, recipients come from a "To:"/"Cc:" trailer in the plain text instead. Inline
 * images are then mapped and, when the composition bits ask, body-part attachments are merged into
 * one HTML body. The writers resolve short names through a directory request in batches and emit
 * attendee lines with hex numbers that ParseAddressListLine reads back. KNSMTPGetSingleAddress
 * exports the single-address split to other programs.
 */
#include "items/mailbody.h"
#include "owners.h"

#include "core/account.h"
#include "core/knp.h"
#include "propfile.h"
#include "core/requests.h"
#include "sendrec.h"
#include "core/textconv.h"
#include "formats/html/htmlparser.h"
#include "formats/mailimport/headerwords.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "core/entryfiles.h"
#include "items/formattedtext.h"
#include "items/textstreams.h"

#include <fcntl.h>
#include <share.h>
#include <cstdio>
#include <cstring>
#include <memory>

namespace knapi {

namespace {

// The limits of the stored texts: a display name or address of a line, an address of the plain
// text's trailer, the charset name, the template path, an attendee line. The address properties are
// read whole: a message to thousands of recipients keeps them all.
const size_t kMaxLinePart = 199;
const size_t kMaxTrailerAddress = 158;
const int kMaxCharsetName = 80;
const int kMaxTemplatePath = 260;
const int kAttendeeLineBuffer = 256;
// Capacity in bytes of an address converted by WideToOemString; one more byte holds the NUL.
const int kMaxOemAddress = 400;

// The directory request that resolves short names, and its block sizes.
const int kResolveNamesType = 205;
// Both the request block and the reply buffer have this size; a longer name list is cut to it.
const int kResolveBlockSize = 512;
// Short names per directory request; BuildRecipientLines walks its pending names in steps of at
// most this many.
const size_t kResolveBatch = 10;

// Used when neither the HTML stream nor a body-part attachment gave any text, so the parser always
// has a document to insert into; it declares utf-8 like the conversion MergeBody applies.
const char kEmptyHtmlDocument[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML><HEAD>\r\n"
    "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">\r\n"
    "<META content=\"knapi32\" name=GENERATOR></HEAD>\r\n<BODY></BODY></HTML>";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }
// Address texts come from other programs too: a bare LF ends a line as a CR does, so that two lines
// never run together into one address.
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The cast matters because OEM bytes above 127 are negative chars, and isxdigit is undefined for
// negative values other than EOF.
bool IsHexDigit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// The deleters close property and knp files on every return path of the loader and the writers.
struct PropertyCloser {
    void operator()(PropertyHandle* h) const { KNCloseProperty(h, 0); }
};
typedef std::unique_ptr<PropertyHandle, PropertyCloser> PropertyFile;

struct KnpCloser {
    void operator()(KnpHandle* h) const { knpclose(h); }
};
typedef std::unique_ptr<KnpHandle, KnpCloser> KnpFile;

// Any read that does not return exactly 4 bytes, a missing property included, gives `missing`.
uint32_t ReadNumber(PropertyHandle* h, uint32_t id, uint32_t missing)
{
    uint32_t value = 0;
    return KNReadProperty(h, id, &value, sizeof value, nullptr, 0) == int(sizeof value) ? value : missing;
}

// At most `limit` bytes of a text property, ending at its first NUL; empty when it is missing. A
// cursor lets the read stop at the limit instead of refusing a longer value.
std::string ReadLimitedText(PropertyHandle* h, uint32_t id, int limit)
{
    // The result is cut to `limit` bytes and then at the first NUL; e.g. with limit 80 a 100-byte
    // charset name keeps at most its first 80 bytes.
    std::string buffer(size_t(limit) + 1, '\0');
    int cursor = 0;
    const int got = KNReadProperty(h, id, &buffer[0], limit + 1, &cursor, 0);
    if (got <= 0) return std::string();
    buffer.resize(std::min<size_t>(size_t(got), size_t(limit)));
    buffer.resize(strnlen(buffer.c_str(), buffer.size()));
    return buffer;
}

// A whole text property, ending at its first NUL; empty when it is missing.
std::string ReadWholeText(PropertyHandle* h, uint32_t id)
{
    // The length reported by a call without a buffer becomes the limit of the real read, so the
    // whole value is read.
    const int length = KNReadProperty(h, id, nullptr, 0, nullptr, 0);
    if (length <= 0) return std::string();
    return ReadLimitedText(h, id, length);
}

// The number goes in as two or more hex digits after ".$"; e.g. 10 gives ".$0a", or ".$0A" with
// upper, and 256 gives ".$100".
std::string DataFilePath(const char* base, int number, bool upper)
{
    char extension[16];
    snprintf(extension, sizeof extension, upper ? ".$%02X" : ".$%02x", number);
    return std::string(base) + extension;
}

// Case-insensitive suffix test; false when the tail is longer than the text.
bool EndsWithNoCase(const char* text, const char* tail)
{
    const size_t n = strlen(text), m = strlen(tail);
    return n >= m && _stricmp(text + n - m, tail) == 0;
}

// Walks the attachment directory base + ".$00"; the visitor gets each record and its number (from 1)
// and returns false to stop.
template <class Visit>
void ForEachDirectoryRecord(const char* base, Visit visit)
{
    // Records are read back to back from the start of the file; a short read ends the walk, so a
    // partial last record is never handed to the visitor.
    const std::string directory = std::string(base) + ".$00";
    KnpFile file(knpsopen(directory.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file) return;
    AttachmentDirectoryRecord record;
    for (int number = 1; knpread(file.get(), &record, sizeof record) == int(sizeof record); ++number)
        if (!visit(record, number)) break;
}

// Null or empty input gives an empty string without conversion; otherwise at most `capacity`
// bytes, cut at the first NUL.
std::string WideToOemString(const wchar_t* text, int capacity)
{
    if (!text || !*text) return std::string();
    std::string out(size_t(capacity) + 1, '\0');
    WideToOem(&out[0], text, capacity + 1);
    out.resize(strlen(out.c_str()));
    return out;
}

// The trailer's addresses behind a "To: " or "Cc: " at position `at` (just behind the keyword):
// continuation lines begin with four blanks. Returns where the walk stopped.
size_t TakeTrailerAddresses(const std::wstring& text, size_t at, std::vector<std::wstring>& out)
{
    const size_t n = text.size();
    for (;;) {
        size_t end = at;
        while (end < n && end - at < kMaxTrailerAddress && text[end] != L'\r' && text[end] != L'\n') ++end;
        if (end > at) out.push_back(text.substr(at, end - at));
        const bool lineEnd = (end < n && text[end] == L'\r') || (end + 1 < n && text[end + 1] == L'\n');
        // The four blanks are looked for two characters past the line's end, so the break is taken
        // as a CR LF pair; e.g. "a@x\r\n    b@y" yields a@x, then goes on at b@y.
        if (!lineEnd || end + 6 > n || text.compare(end + 2, 4, L"    ") != 0) return end;
        at = end + 6;
    }
}

// The first "To: " or "Cc: " from position `from` that begins a line.
size_t FindLineKeyword(const std::wstring& text, const wchar_t* keyword, size_t from)
{
    // A match counts only at the very start of the text or right after CR or LF, so a "To: "
    // inside a sentence is skipped.
    for (size_t at = text.find(keyword, from); at != std::wstring::npos; at = text.find(keyword, at + 1))
        if (at == 0 || text[at - 1] == L'\r' || text[at - 1] == L'\n') return at;
    return std::wstring::npos;
}

// One batch of short names to the server; the names it resolved, or none.
uint32_t ResolveShortNames(ApiHandle* handle, const std::string& names, std::string& answer)
{
    // Cleared first, so a missing handle or a failed request leaves no earlier text in the answer.
    answer.clear();
    if (!handle) return 0;
    char block[kResolveBlockSize] = {};
    // lstrcpynA cuts the names to the block and always ends them with a NUL.
    lstrcpynA(block, names.c_str(), sizeof block);
    char reply[kResolveBlockSize + 1] = {};
    const uint32_t count =
        DirectoryExCount(handle, kResolveNamesType, block, sizeof block, reply, kResolveBlockSize, 0, 0);
    // The extra byte is forced to NUL, so the copy into answer stops inside the buffer even when
    // the server fills all 512 bytes.
    reply[kResolveBlockSize] = 0;
    answer = reply;
    return count;
}

void AppendTrimmedLine(std::string& out, std::string piece)
{
    // Blanks and tabs at both ends are dropped; a piece of only blanks adds nothing, so "  bob@x "
    // becomes "bob@x\r\n" and "  " adds no line.
    const size_t first = piece.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
    out += piece;
    out += "\r\n";
}

} // namespace

// ---- Address lines ----

std::vector<AddressLineParts> SplitAddressLines(const char* text)
{
    // Each line holds a quoted display name followed by an address, with or without angle
    // brackets, or a bare address; e.g. "\"Ann\" <ann@x>" gives name Ann and address ann@x.
    std::vector<AddressLineParts> lines;
    if (!text) return lines;
    const char* p = text;
    for (;;) {
        while (IsSpace(*p)) ++p;
        if (!*p) break;
        AddressLineParts line;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"' && *p != '<' && !IsLineEnd(*p) && line.displayName.size() < kMaxLinePart)
                line.displayName += *p++;
            // An unclosed quote at the end of the text drops that last entry.
            if (!*p) break;
            // A quoted name whose line ends before any address gives no entry; the next line is
            // read as a new one.
            if (IsLineEnd(*p)) continue;
            ++p; // the closing quote, a "<" or the character past the limit
        }
        while (IsBlank(*p)) ++p;
        if (*p == '<') ++p;
        while (*p && *p != '>' && !IsLineEnd(*p)) {
            // A further '<' restarts the address, so for "a <b <c>" the address is c.
            if (*p == '<') {
                line.address.clear();
                ++p;
                continue;
            }
            // A longer address is cut at 199 characters; the rest of its line is skipped below.
            if (line.address.size() >= kMaxLinePart) break;
            line.address += *p++;
        }
        while (*p && !IsLineEnd(*p)) ++p;
        // An entry is kept even with an empty address, as a line "<>" gives.
        lines.push_back(line);
    }
    return lines;
}

void ParseAddressLines(const char* oemText, CAddresses* list)
{
    // Each split line goes to AddNameAndEMail, address first and display name second.
    if (!list) return;
    for (const AddressLineParts& line : SplitAddressLines(oemText))
        list->AddNameAndEMail(line.address.c_str(), line.displayName.c_str());
}

// ---- The recipient trailer of a plain text ----

RecipientTrailer SplitRecipientTrailer(const wchar_t* text)
{
    RecipientTrailer trailer;
    if (!text) return trailer;
    const std::wstring body(text);
    const size_t to = FindLineKeyword(body, L"To: ", 0);
    if (to == std::wstring::npos) return trailer;
    const size_t first = to + 4;
    // A "To: " followed by a blank, a tab or the end of the text is not taken as a trailer, and
    // hasTo stays false.
    if (first >= body.size() || body[first] == L' ' || body[first] == L'\t') return trailer;
    trailer.hasTo = true;
    const size_t stop = TakeTrailerAddresses(body, first, trailer.to);
    // Cc is searched only from where the To addresses stopped, so a "Cc: " line above the To line
    // is not read.
    const size_t cc = FindLineKeyword(body, L"Cc: ", stop);
    if (cc == std::wstring::npos) return trailer;
    trailer.hasCc = true;
    TakeTrailerAddresses(body, cc + 4, trailer.cc);
    return trailer;
}

void ParseRecipientTrailer(MailBodyParts& item, const wchar_t* text)
{
    const RecipientTrailer trailer = SplitRecipientTrailer(text);
    // The list takes OEM texts: the addresses go there in OEM so that what the code page holds survives.
    auto fill = [&](MailList which, const std::vector<std::wstring>& addresses) {
        // Without a list callback, or when it gives no list for a kind, those addresses are
        // dropped.
        CAddresses* list = item.list ? item.list(which) : nullptr;
        if (!list) return;
        for (const std::wstring& address : addresses)
            list->AddNameAndEMail(WideToOemString(address.c_str(), kMaxOemAddress).c_str(), "");
    };
    if (trailer.hasTo) fill(MailList::To, trailer.to);
    if (trailer.hasCc) fill(MailList::Cc, trailer.cc);
}

// ---- Writing recipient lists ----

std::string BuildRecipientLines(CAccount* account, CAddresses* list)
{
    // A null account passes a null handle: ResolveShortNames then returns 0, and short names are
    // written as they stand.
    return BuildRecipientLines(account ? account->Handle() : nullptr, list);
}

std::string BuildRecipientLines(ApiHandle* handle, CAddresses* list)
{
    std::string out;
    if (!list) return out;
    const int count = list->ItemCount();
    std::vector<std::string> pending;
    for (int i = 0; i < count; ++i) {
        CAddress* address = list->ItemAt(i);
        if (!address) continue;
        const std::string email = WideToOemString(address->EMailText(), kMaxOemAddress);
        if (email.empty()) continue;
        // A text of four or more bytes, or one with an '@', counts as an address and is written at
        // once; shorter ones such as "bob" wait for the server.
        if (email.size() >= 4 || email.find('@') != std::string::npos) {
            out += email;
            // The last list item gets no CR LF unless short names are still to be written after
            // it.
            if (i != count - 1 || !pending.empty()) out += "\r\n";
        } else {
            pending.push_back(email);
        }
    }
    // Short names are user or group names the server knows; it answers with their addresses.
    size_t c = 0;
    while (c < pending.size()) {
        const size_t start = c;
        // E.g. 23 pending names go out as batches of 10, 10 and 3 while the server resolves every
        // batch whole.
        const size_t batch = std::min(kResolveBatch, pending.size() - start);
        std::string names;
        for (size_t k = 0; k < batch; ++k) {
            names += pending[start + k];
            const bool tenthAndLast = k == kResolveBatch - 1 && start + k == pending.size() - 1;
            if (!tenthAndLast) names += ",";
        }
        std::string answer;
        // A server that claims more names than it was sent must not make us skip names it never saw.
        const size_t resolved = std::min<size_t>(ResolveShortNames(handle, names, answer), batch);
        // When the server resolves none of a batch, its names are written as they stand, one per
        // line, so no recipient is lost.
        if (resolved == 0) {
            for (size_t k = 0; k < batch; ++k) out += pending[start + k] + "\r\n";
            c = start + batch;
            continue;
        }
        // The answer is split at commas and semicolons; "a@x; b@y" gives the lines a@x and b@y.
        size_t from = 0;
        for (size_t at; (at = answer.find_first_of(",;", from)) != std::string::npos; from = at + 1)
            AppendTrimmedLine(out, answer.substr(from, at - from));
        AppendTrimmedLine(out, answer.substr(from));
        // Only as many names as the server reported are consumed: with 7 of 10 resolved, the next
        // request starts at the eighth name.
        c = start + resolved;
    }
    return out;
}

int WriteRecipientsProperty(CAccount* account, PropertyHandle* properties, uint32_t id, CAddresses* list)
{
    if (!list || !properties) return 0;
    const std::string lines = BuildRecipientLines(account, list);
    // An empty result writes nothing and leaves the property as it was.
    if (!lines.empty()) KNWriteProperty(properties, id, PropText, lines.data(), int(lines.size()), nullptr, 0);
    return 0;
}

// ---- Attendee lines ----

std::string AddressListLine(const std::string& displayName, const std::string& address, uint32_t uid,
                            uint32_t flags, uint32_t word1, uint32_t word2)
{
    // A line reads like "\"Ann\" <ann@x>,00000001,00000100,00000000 00000000"; 48 bytes hold the
    // 38 characters of numbers, separators and CR LF plus the NUL.
    char numbers[48];
    snprintf(numbers, sizeof numbers, ",%08X,%08X,%08X %08X\r\n", uid, flags, word1, word2);
    if (displayName.empty()) return address + numbers;
    return "\"" + displayName + "\" <" + address + ">" + numbers;
}

bool ParseAddressListLine(const char* line, AddressListEntry* out)
{
    if (!line || !out) return false;
    *out = AddressListEntry();
    const char* p = line;
    while (IsBlank(*p)) ++p;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"' && *p != '<' && out->displayName.size() < kMaxLinePart) out->displayName += *p++;
        // A line that ends inside the quoted name is refused, which stops ReadAddressListProperty.
        if (!*p) return false;
        if (*p == '"') ++p;
    }
    while (IsBlank(*p)) ++p;
    if (*p == '<') ++p;
    while (*p) {
        if (*p == '>') {
            ++p;
            break;
        }
        // A comma followed by a hex digit starts the numbers, so an address without angle brackets
        // ends there: "ann@x,00000001" gives ann@x.
        if (*p == ',' && IsHexDigit(p[1])) break;
        if (*p == '<') {
            out->address.clear();
            ++p;
            continue;
        }
        if (out->address.size() >= kMaxLinePart) break;
        out->address += *p++;
    }
    while (IsBlank(*p)) ++p;
    if (*p == ',' && IsHexDigit(p[1])) {
        unsigned uid = 0, flags = 0, word1 = 0, word2 = 0;
        // Each %8X reads at most eight digits; numbers that are absent keep their defaults, e.g.
        // ",0000002A" sets only the uid, to 42.
        const int n = sscanf(p + 1, "%8X,%8X,%8X %8X", &uid, &flags, &word1, &word2);
        if (n >= 1) out->uid = uid;
        if (n >= 2) out->flags = flags;
        if (n >= 3) out->word1 = word1;
        if (n >= 4) out->word2 = word2;
    }
    return true;
}

int ReadAddressListProperty(const char* path, CAttendees* list, uint32_t id)
{
    PropertyFile file(KNOpenProperty(path, kPropOpenRead));
    if (!file || !list) return 0;
    int cursor = 0;
    for (;;) {
        char line[kAttendeeLineBuffer];
        const int got = KNReadProperty(file.get(), id, line, sizeof line, &cursor, kReadLine | kReadStripLineEnd);
        if (got <= 0) {
            // An empty line reads as nothing; only a reported end stops the walk.
            if (KNGetLastPropertyError(file.get()) != PropOk) break;
            continue;
        }
        // The line is closed at the byte count read, capped at the buffer's last byte.
        line[std::min(got, kAttendeeLineBuffer - 1)] = 0;
        AddressListEntry entry;
        // A line that fails to parse ends the walk; the lines before it are already in the list.
        if (!ParseAddressListLine(line, &entry)) break;
        list->AddFromListLine(entry.address.c_str(), entry.displayName.c_str(), entry.uid, entry.flags, entry.word1,
                              entry.word2);
    }
    return 0;
}

int WriteAddressListProperty(PropertyHandle* properties, CAddresses* list, uint32_t id, unsigned options)
{
    if (!properties) return 0;
    // The old property is deleted first, so an empty or missing list leaves no old lines behind.
    KNDeleteProperty(properties, id);
    if (!list || list->ItemCount() == 0) return 0;
    const int count = list->ItemCount();
    int cursor = 0;
    for (int i = 0; i < count; ++i) {
        CAddress* address = list->ItemAt(i);
        if (!address) continue;
        CAttendee* attendee = dynamic_cast<CAttendee*>(address);
        uint32_t flags = attendee ? attendee->FlagsValue() : 0;
        // An attendee without a role is required; it keeps that role from now on.
        if ((flags & 0x700) == 0) {
            flags |= 0x100;
            if (attendee) attendee->SetFlags(flags);
        }
        uint32_t written = flags;
        // Only the written value changes for an invitation: 0x7000 is cleared and 0x8000 set,
        // while the attendee's own flags keep their bits.
        if (options & kAddressListInvite) written = (written & ~0x7000u) | 0x8000u;
        ComBstr preferred;
        address->get_PreferredAddress(preferred.Out());
        const std::wstring target = preferred.Text();
        // An address without a preferred address writes no line.
        if (target.empty()) continue;
        ComBstr display;
        address->get_DisplayName(display.Out());
        const std::wstring name = display.Text();
        const std::string line = AddressListLine(WideToOemString(name.c_str(), 512),
                                                 WideToOemString(target.c_str(), 512), address->UIDValue(), written,
                                                 attendee ? attendee->LineWord(0) : 0,
                                                 attendee ? attendee->LineWord(1) : 0);
        // The shared cursor makes each line follow the previous one in the property.
        KNWriteProperty(properties, id, PropText, line.data(), int(line.size()), &cursor, kWriteAppendPart);
    }
    return count;
}

int WriteAddressListFile(const char* path, CAddresses* list, uint32_t id, unsigned options)
{
    // An empty list returns before the file is opened, so the file's old property stays as it is.
    if (!list || list->ItemCount() == 0) return 0;
    PropertyFile file(KNOpenProperty(path, kPropOpenReadWrite));
    if (!file) return 0;
    return WriteAddressListProperty(file.get(), list, id, options);
}

// Builds a two-dimensional BSTR array with a row for each address and two columns, the e-mail and
// the display name; a null list gives an array without rows, and a null item leaves its row empty.
SAFEARRAY* AddressesToSafeArray(CAddresses* list)
{
    const int count = list ? list->ItemCount() : 0;
    SAFEARRAYBOUND bounds[2] = {{ULONG(count), 0}, {2, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
    if (!array) return nullptr;
    for (int i = 0; i < count; ++i) {
        CAddress* address = list->ItemAt(i);
        if (!address) continue;
        ComBstr email, display;
        address->get_EMail(email.Out());
        address->get_DisplayName(display.Out());
        // The rightmost dimension comes first in the index vector; the array keeps copies of its own.
        LONG index[2] = {0, i};
        SafeArrayPutElement(array, index, email.Get());
        index[0] = 1;
        SafeArrayPutElement(array, index, display.Get());
    }
    return array;
}

// ---- Files of the entry ----

void ReadWholeFile(const char* path, std::string& out)
{
    KnpFile file(knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file) return;
    // A length that cannot be read or exceeds INT32_MAX returns with `out` as it was.
    const int64_t length = knpfilelengthi64(file.get());
    if (length < 0 || length > INT32_MAX) return;
    out.assign(size_t(length), '\0');
    size_t done = 0;
    while (done < size_t(length)) {
        // Reads in pieces of at most 2000 bytes; a failed or empty read ends the loop.
        const unsigned want = unsigned(std::min<size_t>(2000, size_t(length) - done));
        const int got = knpread(file.get(), &out[done], want);
        if (got <= 0) break;
        done += size_t(got);
    }
    // A file that shrank while we read it gives what was there, not a tail of zero bytes.
    out.resize(done);
}

// Takes the first body-part record whose long name ends in .txt, or in .htm/.html when html is
// set, and reads its data file; e.g. record 3 is read from base + ".$03". With no match `out`
// stays empty.
void ReadBodyPartAttachment(const char* base, std::string& out, bool html)
{
    out.clear();
    ForEachDirectoryRecord(base, [&](const AttachmentDirectoryRecord& record, int number) {
        if (!(record.flags & kAttachmentBodyPart)) return true;
        char name[120];
        RecordLongName(record, name);
        const char* dot = strrchr(name, '.');
        // The extension runs from the last dot, so a name without a dot never matches.
        const char* extension = dot ? dot : "";
        const bool wanted = _stricmp(extension, ".txt") == 0 ||
                            (html && (_stricmp(extension, ".htm") == 0 || _stricmp(extension, ".html") == 0));
        if (!wanted) return true;
        ReadWholeFile(DataFilePath(base, number, false).c_str(), out);
        return false;
    });
}

bool MapInlineImageEntry(CAttachments* attachments, CAccount* account, const char* fileName, std::string& buffer,
                         const char* longName)
{
    if (!attachments || !fileName || !longName) return false;
    CAttachment* attachment = attachments->FindByName(longName);
    // Only an attachment of the directory has a data file the body can point at.
    if (!attachment || attachment->Index() < 0) return false;
    // The data file number is the attachment's index plus one in upper-case hex; index 9 gives
    // ".$0A".
    std::string path = DataFilePath(fileName, attachment->Index() + 1, true);
    if (account) {
        char local[MAX_PATH];
        account->LocalizePath(path.c_str(), local);
        path = local;
    }
    // An attachment without a description gets "cid:" and the content id, converted from ANSI into
    // at most 300 characters.
    if (!*attachment->DescriptionText()) {
        wchar_t cid[300];
        AnsiToWide(cid, buffer.c_str(), 300);
        attachment->SetDescriptionText((L"cid:" + std::wstring(cid)).c_str());
    }
    // On success the buffer holds the content id, the separator and the file path, the form
    // AddImage takes.
    buffer = buffer + kImageMapSeparator + path;
    return true;
}

// ---- The loader ----

namespace {

// Walks the inline-image records of property 16.
template <class Visit>
void ForEachInlineRecord(PropertyHandle* h, Visit visit)
{
    int cursor = 0;
    InlineImageRecord record;
    while (KNReadProperty(h, kInlineImagesProperty, &record, sizeof record, &cursor, 0) == int(sizeof record)) {
        // Both texts are closed at their last byte, so a record stored without a NUL cannot run
        // past its fields.
        record.contentId[sizeof record.contentId - 1] = 0;
        record.longName[sizeof record.longName - 1] = 0;
        visit(record);
    }
}

void MapInlineImages(MailBodyParts& item, CFormattedText* body, PropertyHandle* h, const SendRec* record)
{
    // When the record's string 46 is set, images come from the template's directory and
    // item.mapInlineImage is not asked.
    const char* templateBase = record ? GetSendRecString(const_cast<SendRec*>(record), 46) : "";
    if (*templateBase) {
        // A serial job keeps the images in the attachment directory of its template entry.
        const std::string directory = ReadLimitedText(h, kPropTemplateBase, kMaxTemplatePath) + ".$00";
        ForEachInlineRecord(h, [&](const InlineImageRecord& image) {
            char path[MAX_PATH] = {};
            // An image whose file is not found in the directory is left out of the body.
            if (FindAttachmentFileByName(path, directory.c_str(), image.longName))
                body->AddImage((std::string(image.contentId) + kImageMapSeparator + path).c_str());
        });
        return;
    }
    if (!item.mapInlineImage) return;
    ForEachInlineRecord(h, [&](const InlineImageRecord& image) {
        char name[sizeof image.longName];
        // The long name is stored in OEM and turned into ANSI before the callback looks it up.
        OemToCharA(image.longName, name);
        std::string buffer = image.contentId;
        if (item.mapInlineImage(buffer, name)) body->AddImage(buffer.c_str());
    });
}

std::wstring AnsiToWideString(const std::string& text)
{
    if (text.empty()) return std::wstring();
    // Converts with the ANSI code page; the result is cut at the first NUL, so an embedded zero
    // ends the text.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &out[0], n);
    out.resize(wcsnlen(out.c_str(), out.size()));
    return out;
}

// Builds one HTML body from the HTML text, a body-part attachment, the plain text and the picture
// attachments, as the composition bits of property 3501 ask.
void MergeBody(CFormattedText* body, PropertyHandle* h, const char* base, uint32_t composition)
{
    uint32_t flag = 0;
    uint32_t kind = 1;
    std::string html;
    CXTextStream* htmlStream = body->HtmlStream();
    const bool htmlEmpty = !htmlStream || htmlStream->GetSize() == 0;
    // Bit 4 reads a body-part attachment (text or HTML) only while the HTML stream is empty;
    // otherwise bit 2 reads the text block flag.
    if ((composition & 4) && htmlEmpty) ReadBodyPartAttachment(base, html, true);
    else if (composition & 2) flag = ReadNumber(h, kPropTextBlockFlag, 0);
    // The stream's own text is appended after any body-part text, so an existing HTML body is
    // kept.
    if (htmlStream) html += htmlStream->Text();
    if (htmlEmpty && html.empty()) html = kEmptyHtmlDocument;
    CXPlainTextStream* plain = body->PlainStream();
    // The place of the text block is read only when there is plain text and bit 1, bit 2 or the
    // flag asks; otherwise kind stays 1.
    if (plain && plain->GetTextLength() != 0 && ((composition & 3) || flag))
        kind = ReadNumber(h, kPropTextBlockPlace, kind);

    CHtmlParser parser;
    try {
        parser.SetText(html.c_str());
        parser.Parse();
        // The document is converted to UTF-8 before anything is inserted, matching the charset
        // given to the target stream at the end.
        parser.ConvertCharset("utf-8");
        std::wstring block;
        // Bit 1 takes the block from a .txt body-part and sets kind 2; when that text is empty the
        // plain text below is used instead.
        if (composition & 1) {
            std::string text;
            ReadBodyPartAttachment(base, text, false);
            block = AnsiToWideString(text);
            kind = 2;
        }
        if (block.empty() && (composition & 3) && plain) block = plain->Text();
        if (!block.empty()) parser.InsertTextBlock(block.c_str(), kind == 2);
        ForEachDirectoryRecord(base, [&](const AttachmentDirectoryRecord& record, int number) {
            // Only body-part records that are not inline images count; of those, .gif and .jpg
            // files are appended, each after a rule, as images that point at their data files.
            if ((record.flags & (kAttachmentBodyPart | kAttachmentInlineImage)) != kAttachmentBodyPart) return true;
            char name[120];
            RecordLongName(record, name);
            if (!EndsWithNoCase(name, ".gif") && !EndsWithNoCase(name, ".jpg")) return true;
            const std::string image = "<hr><img src=\"" + DataFilePath(base, number, false) + "\">";
            parser.InsertHtml(image.c_str(), true);
            return true;
        });
    } catch (const HtmlParserException&) {
        // Out of memory while merging: the body keeps what it had.
        return;
    }
    CXTextStream* target = body->EnsureHtmlStream();
    if (!target) return;
    target->SetText(const_cast<char*>(parser.Text().c_str()), -1, const_cast<char*>("utf-8"));
    // The body turns HTML only when the merged text is not empty.
    if (target->GetSize() != 0) body->SetType(KnTextHTML);
}

} // namespace

int LoadMailBody(MailBodyParts& item, const char* base, const SendRec* record)
{
    if (item.flags) {
        // The loaded flag is set before any work, so a later call returns 1 at once even when this
        // load returns 0.
        if (*item.flags & kMailBodyLoaded) return 1;
        *item.flags |= kMailBodyLoaded;
    }
    CFormattedText* body = item.body ? item.body() : nullptr;
    if (!body || !base) return 0;
    body->SetType(KnTextPlain);
    // The record's UTF-8 bit chooses UTF-8 or OEM for both the text file and the HTML property.
    const bool utf8 = record && (record->FlagsEx & kFlagsExUtf8Body);
    const std::string path(base);

    // When item.names reports a file as lacking, that file is not opened.
    auto missing = [&](const std::string& file) { return item.names && item.names->Lacks(file); };
    // A plain stream already present is kept; only a missing one is loaded from base + ".001".
    if (!body->PlainStream()) {
        CXPlainTextStream* plain = body->EnsurePlainStream();
        const std::string textFile = path + ".001";
        if (plain && !missing(textFile))
            plain->LoadText(const_cast<char*>(textFile.c_str()), utf8 ? kLoadFileUtf8 : kLoadFileOem, 0);
    }
    auto plainText = [&]() -> std::wstring {
        CXPlainTextStream* plain = body->PlainStream();
        return plain ? plain->Text() : std::wstring();
    };

    PropertyFile properties(missing(path + ".0tx") ? nullptr : KNOpenProperty((path + ".0tx").c_str(), kPropOpenRead));
    // Without a property file the recipients come only from the plain text's trailer, and 0 is
    // returned even though the plain text may be loaded.
    if (!properties) {
        ParseRecipientTrailer(item, plainText().c_str());
        return 0;
    }
    PropertyHandle* h = properties.get();
    const uint32_t composition = ReadNumber(h, kPropBodyComposition, 0);
    body->SetCharsetText(ReadLimitedText(h, kPropBodyCharset, kMaxCharsetName).c_str());
    // A missing value reads as -1 for 242 and as 0 for 310.
    if (item.value242) *item.value242 = int32_t(ReadNumber(h, kPropValue242, uint32_t(-1)));
    if (item.value310) *item.value310 = int32_t(ReadNumber(h, kPropValue310, 0));

    const struct {
        uint32_t id;
        MailList list;
    } lists[] = {{kPropReplyTo, MailList::ReplyTo}, {kPropBcc, MailList::Bcc}, {kPropCc, MailList::Cc},
                 {kPropTo, MailList::To}};
    // An empty To property falls back to the trailer of the plain text, which can fill both To and
    // Cc.
    for (const auto& entry : lists) {
        const std::string lines = ReadWholeText(h, entry.id);
        if (lines.empty()) {
            if (entry.id == kPropTo) ParseRecipientTrailer(item, plainText().c_str());
            continue;
        }
        CAddresses* list = item.list ? item.list(entry.list) : nullptr;
        ParseAddressLines(lines.c_str(), list);
    }

    // The sender is set only with a record and a stored sender name; its e-mail comes from the
    // record's From field.
    if (record) {
        const std::string senderName = ReadWholeText(h, kPropSenderName);
        CAddress* sender = !senderName.empty() && item.sender ? item.sender() : nullptr;
        if (sender)
            sender->SetNameAndEMail(senderName.c_str(), GetSendRecString(const_cast<SendRec*>(record), kSRFrom));
    }

    // As with the plain text, an HTML stream already present is not reloaded.
    if (!body->HtmlStream()) {
        CXTextStream* html = body->EnsureHtmlStream();
        if (html) {
            html->LoadText(h, utf8 ? kLoadPropertiesUtf8 : kLoadPropertiesOem, 0);
            if (html->GetSize() != 0) body->SetType(KnTextHTML);
        }
    }

    // Inline images are mapped before any merge, and only when the stored type is HTML.
    if (body->StoredType() == KnTextHTML) MapInlineImages(item, body, h, record);
    // Bit 2 or bit 4 starts a merge; bit 1 alone does not.
    if (composition & 6) MergeBody(body, h, base, composition);
    return 1;
}

} // namespace knapi

// ---- Export ----

namespace {

// The header address split as KNSMTPGetSingleAddress does it, into texts of at most 199 characters.
void SplitSingleAddress(const char* text, std::string& address, std::string& name)
{
    // Both outputs start empty, so a null or blank text gives two empty strings.
    address.clear();
    name.clear();
    if (!text) return;
    const char* p = text;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (;;) {
        while (isSpace(*p)) ++p;
        if (!*p) return;
        // Text that does not start with '<' is the name, quoted or not; "\"Ann\" <ann@x>" gives
        // name Ann and address ann@x.
        if (*p != '<') {
            if (*p == '"') ++p;
            name.clear();
            while (*p && *p != '"' && *p != '<' && *p != '\r' && name.size() < 199) name += *p++;
            if (!*p) return;
            // A name alone on its line: the address may follow on the next (folded) line.
            if (*p == '\r') continue;
            // Steps over the closing quote or the '<', so a bracketed address is read without its
            // bracket.
            ++p;
        }
        while (isSpace(*p)) ++p;
        address.clear();
        if (*p == '<') ++p;
        while (*p && *p != '>' && *p != '\r') {
            // A further '<' restarts the address, as in SplitAddressLines.
            if (*p == '<') {
                address.clear();
                ++p;
                continue;
            }
            if (address.size() >= 199) break;
            address += *p++;
        }
        // Only the first address is read; whatever follows it is ignored.
        return;
    }
}

} // namespace

extern "C" void __stdcall KNSMTPGetSingleAddress(const char* text, char* address, char* displayName)
{
    // Both buffers are emptied first, so a null text gives two empty strings.
    if (!address || !displayName) return;
    address[0] = 0;
    displayName[0] = 0;
    std::string a, n;
    SplitSingleAddress(text, a, n);
    lstrcpynA(displayName, n.c_str(), 200);
    // A display name may be made of RFC 2047 words; the callers' buffers hold 200 bytes.
    if (displayName[0]) knapi::DecodeEncodedWords(displayName, true, 200);
    // A name without an address serves as the address too, after decoding: a bare "bob" gives
    // "bob" as both.
    if (a.empty() && displayName[0]) a = displayName;
    lstrcpynA(address, a.c_str(), 200);
}
