#include "formats/mailimport/recipients.h"

#include <cstring>

#include "core/textroutines.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/headerreader.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailtext.h"

namespace knapi {

namespace {

const int kRawLine = 1024;

enum RecipientClass { kRcpt = 0, kTo = 1, kCc = 2, kEnvelopeTo = 3, kNamed = 4, kOther = 5 };

bool IsEnd(const char* line) { return line[0] == '\r' || line[0] == '\n'; }
bool IsContinuation(const char* line) { return line[0] == ' ' || line[0] == '\t'; }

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
    if (names.empty()) names.push_back(std::string());
    int last = kOther;
    char line[kRawLine];
    for (const std::string& name : names) {
        input.Seek(0);
        bool stop = false;
        while (!stop && input.ReadLine(line, sizeof line) && !IsEnd(line)) {
            if (IsContinuation(line)) continue;
            const int cls = Classify(line, name);
            if (cls == kOther) continue;
            last = cls;
            const bool authoritative = cls == kRcpt || cls == kEnvelopeTo || cls == kNamed;
            if (authoritative) list.clear();
            std::string value = line + KeywordLength(cls, line, name);
            // Continuation lines belong to the same value.
            for (;;) {
                const size_t at = input.Tell();
                if (!input.ReadLine(line, sizeof line)) break;
                if (!IsContinuation(line)) {
                    input.Seek(at);
                    break;
                }
                value += line;
            }
            AddAddresses(value.c_str(), list, true, true);
            if (authoritative) stop = true;
        }
        if (!list.empty()) break;
    }
    input.Seek(0);
    return last == kRcpt;
}

bool FirstRecipientName(MailInput& input, std::string& name)
{
    char line[kRawLine];
    input.Seek(0);
    bool found = false;
    bool inRecipient = false;
    while (!found && input.ReadLine(line, sizeof line) && !IsEnd(line)) {
        const char* value = nullptr;
        if (IsContinuation(line)) {
            if (inRecipient) value = line;
        } else {
            const int cls = Classify(line, std::string());
            inRecipient = cls != kOther;
            if (inRecipient) value = line + KeywordLength(cls, line, std::string());
        }
        if (!value) continue;
        const std::string address = ExtractAddress(value, true);
        if (!address.empty()) {
            name = address.substr(0, 149);
            found = true;
        } else if (const char* q = strchr(value, '"')) {
            const char* e = strchr(q + 1, '"');
            name.assign(q + 1, e ? size_t(e - q - 1) : strcspn(q + 1, "\r\n"));
            name.resize(name.size() < 150 ? name.size() : 150);
            found = !name.empty();
        }
    }
    input.Seek(0);
    return found;
}

std::vector<std::string> AddressHeaderValues(MailInput& input, bool cc, std::vector<std::string>* addresses)
{
    std::vector<std::string> values;
    char line[kHeaderLineSize];
    input.Seek(0);
    std::string field;
    while (ReadHeaderLine(input, line, sizeof line, true) && !IsEnd(line)) {
        if (StartsWithAscii(line, cc ? "Cc: " : "To: ")) {
            field = line + 4;
            break;
        }
    }
    input.Seek(0);
    // Tokens up to a "," or ";" outside double quotes; comments go.
    std::string token;
    bool quoted = false;
    auto finish = [&]() {
        std::string t = token;
        token.clear();
        const size_t lt = t.rfind('<');
        if (lt != std::string::npos) {
            std::string tail;
            for (size_t i = lt; i < t.size(); ++i)
                if (t[i] != ' ' && t[i] != '\t') tail += t[i];
            t = t.substr(0, lt) + tail;
        } else if (t.find('@') != std::string::npos) {
            std::string compact;
            for (char c : t)
                if (c != ' ' && c != '\t') compact += c;
            t = compact;
        }
        t.erase(0, t.find_first_not_of(" \t:"));
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
        if (t.empty()) return;
        // An unquoted display name gets its double quotes; a blank parts it from the address.
        std::string text = DecodeEncodedWordsText(t, true);
        const size_t open = text.find('<');
        if (text.find('"') == std::string::npos && open != std::string::npos) {
            std::string name = text.substr(0, open);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (name.size() >= 2) text = "\"" + name + "\" " + text.substr(open);
        } else if (open != std::string::npos && open > 0 && text[open - 1] == '"') {
            text.insert(open, " ");
        }
        values.push_back(text.substr(0, 255) + "\r\n");
        if (addresses) addresses->push_back(ExtractAddress(t.c_str(), true));
    };
    int comment = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\r' || c == '\n') continue;
        if (!quoted && c == '(') {
            ++comment;
            continue;
        }
        if (comment) {
            if (c == ')') --comment;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ',' || c == ';')) {
            finish();
            continue;
        }
        token += c;
    }
    finish();
    return values;
}

bool IsInCcHeader(MailInput& input, const std::string& address)
{
    char line[kHeaderLineSize];
    input.Seek(0);
    bool found = false;
    while (ReadHeaderLine(input, line, sizeof line, true) && !IsEnd(line)) {
        if (StartsWithAscii(line, "Cc: ")) {
            found = FindAscii(line, address.c_str()) != nullptr;
            break;
        }
    }
    input.Seek(0);
    return found;
}

std::string DisplayNameOf(const std::string& text, bool decode)
{
    std::string name;
    const size_t lt = text.find('<');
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
    if (list.empty()) {
        const char* prefix = "VIZozozovOzav-";
        if (address.find('@') != std::string::npos && StartsWithAscii(address.c_str(), prefix))
            address.erase(0, strlen(prefix));
        return true;
    }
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
    char line[kHeaderLineSize];
    input.Seek(0);
    while (ReadHeaderLine(input, line, sizeof line, true) && !IsEnd(line)) {
        if (!StartsWithAscii(line, "Newsgroups: ")) continue;
        for (const char* p = line + 12; *p;) {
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
