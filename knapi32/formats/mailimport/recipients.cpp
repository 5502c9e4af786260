/*
 * Reads recipient data from the raw header of an imported message. ScanRecipientHeaders builds the
 * recipient list, preferring the fields that a leading "X-SMTPTOFIELD: " line names and otherwise
 * the X-RCPT, To, Cc and X-Envelope-To fields. FirstRecipientName, AddressHeaderValues and
 * IsInCcHeader each read a single field, MatchLocalRecipient tests an address against a wildcard
 * list, and ReadNewsgroups collects group names. The functions that scan with ReadHeaderField seek
 * the input to its start before the scan and again after it, so callers need no order among them.
 */
#include "formats/mailimport/recipients.h"

#include <cstring>

#include "core/textroutines.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailcharsets.h"
#include "formats/mailimport/mailtext.h"

namespace knapi {

namespace {

const int kRawLine = 1024;
// The longest display name an address line of the entry keeps.
const size_t kMaxDisplayName = 199;

enum RecipientClass { kRcpt = 0, kTo = 1, kCc = 2, kEnvelopeTo = 3, kNamed = 4, kOther = 5 };

bool IsContinuation(const char* line) { return line[0] == ' ' || line[0] == '\t'; }

// With a name given, only a field starting with that name counts, as kNamed; without one, the
// fixed keywords are tried in turn.
int Classify(const char* line, const std::string& name)
{
    if (!name.empty()) return StartsWithAscii(line, name.c_str()) ? kNamed : kOther;
    if (StartsWithAscii(line, "X-RCPT:")) return kRcpt;
    if (StartsWithAscii(line, "To:")) return kTo;
    if (StartsWithAscii(line, "Cc:")) return kCc;
    if (StartsWithAscii(line, "X-Envelope-To:")) return kEnvelopeTo;
    if (StartsWithAscii(line, "mysmtp-to-field")) return kNamed;
    return kOther;
}

// For "To: a@b" this gives 3, the length up to and including the colon; a named field skips
// exactly the name, and a line with no colon skips nothing.
size_t KeywordLength(int cls, const char* line, const std::string& name)
{
    if (cls == kNamed) return name.size();
    return size_t(strchr(line, ':') ? strchr(line, ':') - line + 1 : 0);
}

// The names of the header fields that the server's "X-SMTPTOFIELD: " line lists.
std::vector<std::string> SmtpToFields(MailInput& input)
{
    std::vector<std::string> names;
    char line[kRawLine];
    input.Seek(0);
    // Only the message's first line is looked at, and 15 is the length of the prefix. For
    // "X-SMTPTOFIELD: Delivered-To: ; X-Orig" each name runs to a blank, colon, semicolon or
    // comma, the rest up to ";" is passed over, and the names are "Delivered-To" and "X-Orig".
    if (!input.ReadLine(line, sizeof line) || !StartsWithAscii(line, "X-SMTPTOFIELD: ")) return names;
    for (const char* p = line + 15; *p && *p != '\r' && *p != '\n';) {
        while (*p == ' ') ++p;
        const size_t n = strcspn(p, " :;,\r\n");
        if (n) names.emplace_back(p, n);
        p += n;
        p += strcspn(p, ";\r\n");
        if (*p == ';') ++p;
    }
    return names;
}

} // namespace

bool ScanRecipientHeaders(MailInput& input, std::vector<std::string>& list)
{
    std::vector<std::string> names = SmtpToFields(input);
    // An empty name makes Classify fall back on its fixed keywords.
    if (names.empty()) names.push_back(std::string());
    int last = kOther;
    std::string field;
    for (const std::string& name : names) {
        input.Seek(0);
        // Each field is read whole, continuation lines and all, however many addresses it holds.
        while (ReadHeaderField(input, field, true)) {
            if (IsContinuation(field.c_str())) continue;
            const int cls = Classify(field.c_str(), name);
            if (cls == kOther) continue;
            last = cls;
            // An X-RCPT, X-Envelope-To or named field replaces whatever To and Cc fields added
            // before it and ends the scan for this name, while To and Cc fields add up.
            const bool authoritative = cls == kRcpt || cls == kEnvelopeTo || cls == kNamed;
            if (authoritative) list.clear();
            AddAddresses(field.c_str() + KeywordLength(cls, field.c_str(), name), list, true, true);
            if (authoritative) break;
        }
        // The first name whose fields yield any address decides the list.
        if (!list.empty()) break;
    }
    input.Seek(0);
    // "last" carries over between names, so the result is true only when the last field classified
    // in the whole scan was X-RCPT.
    return last == kRcpt;
}

bool FirstRecipientName(MailInput& input, std::string& name)
{
    input.Seek(0);
    bool found = false;
    std::string field;
    while (!found && ReadHeaderField(input, field, false)) {
        if (IsContinuation(field.c_str())) continue;
        const int cls = Classify(field.c_str(), std::string());
        if (cls == kOther) continue;
        // The value and each of its continuation lines in turn.
        for (size_t at = KeywordLength(cls, field.c_str(), std::string()); !found && at < field.size();) {
            const size_t end = field.find('\n', at);
            const std::string value = field.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
            at = end == std::string::npos ? field.size() : end + 1;
            const std::string address = ExtractAddress(value.c_str(), true);
            if (!address.empty()) {
                name = address.substr(0, 149);
                found = true;
            } else if (const char* q = strchr(value.c_str(), '"')) {
                const char* e = strchr(q + 1, '"');
                name.assign(q + 1, e ? size_t(e - q - 1) : strcspn(q + 1, "\r\n"));
                name.resize(name.size() < 150 ? name.size() : 150);
                found = !name.empty();
            }
        }
    }
    input.Seek(0);
    return found;
}

std::vector<std::string> AddressHeaderValues(MailInput& input, bool cc, std::vector<std::string>* addresses)
{
    std::vector<std::string> values;
    // The whole first field, with or without a blank after its colon.
    const std::string field = FirstHeaderField(input, cc ? "Cc:" : "To:");
    for (const HeaderAddress& one : ParseAddressList(field)) {
        const std::string address = Utf8ToOemText(RawHeaderToUtf8(one.address));
        // A display name keeps its characters but not its quotes, which would end it early where the
        // value is read back.
        std::string name = DecodeHeaderToUtf8(one.name, true);
        for (char& c : name) {
            if (c == '"') c = '\'';
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        }
        name = Utf8ToOemText(name, kMaxDisplayName);
        if (address.empty() && name.empty()) continue;
        values.push_back((name.empty() ? address : "\"" + name + "\" <" + address + ">") + "\r\n");
        if (addresses) addresses->push_back(address);
    }
    return values;
}

bool IsInCcHeader(MailInput& input, const std::string& address)
{
    const std::string field = FirstHeaderField(input, "Cc:");
    // A plain substring search over the whole first Cc field, so an empty address never matches.
    return !address.empty() && FindAscii(field.c_str(), address.c_str()) != nullptr;
}

std::string DisplayNameOf(const std::string& text, bool decode)
{
    std::string name;
    const size_t lt = text.find('<');
    // "\"Ann B\" <a@b>" gives "Ann B". Text without "<" is taken whole only when it has no "@" and
    // holds "=?", and anything else gives an empty name.
    if (lt != std::string::npos) {
        name = text.substr(0, lt);
        name.erase(0, name.find_first_not_of(" \t\""));
        while (!name.empty() && strchr(" \t\"", name.back())) name.pop_back();
    } else if (text.find('@') == std::string::npos && text.find("=?") != std::string::npos) {
        name = text;
    }
    return decode ? DecodeEncodedWordsText(name, true) : name;
}

bool MatchLocalRecipient(std::string& address, const std::vector<std::string>& list)
{
    // An empty list accepts every address, only dropping the prefix from one that contains "@".
    if (list.empty()) {
        const char* prefix = "VIZozozovOzav-";
        if (address.find('@') != std::string::npos && StartsWithAscii(address.c_str(), prefix))
            address.erase(0, strlen(prefix));
        return true;
    }
    // Both sides are cut to 199 characters and upper-cased in ASCII, so the match ignores letter
    // case, and a result of 0 from WildcardCompare counts as a match.
    std::string upper = address.substr(0, 199);
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    for (const std::string& entry : list) {
        std::string pattern = entry.substr(0, 199);
        for (char& c : pattern) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        if (WildcardCompare(pattern.c_str(), upper.c_str()) == 0) return true;
    }
    return false;
}

bool ReadNewsgroups(MailInput& input, std::vector<std::string>& list)
{
    input.Seek(0);
    std::string field;
    while (ReadHeaderField(input, field, true)) {
        if (!StartsWithAscii(field.c_str(), "Newsgroups: ")) continue;
        // 12 is the length of "Newsgroups: ". Each such field adds its names, split at commas and
        // white space and cut to 199 characters, and the result is true whenever the list holds
        // any entry, including ones it held before the call.
        for (const char* p = field.c_str() + 12; *p;) {
            p += strspn(p, ", \t\r\n");
            const size_t n = strcspn(p, ", \t\r\n");
            if (n) list.emplace_back(p, n < 199 ? n : 199);
            p += n;
        }
    }
    input.Seek(0);
    return !list.empty();
}

} // namespace knapi
