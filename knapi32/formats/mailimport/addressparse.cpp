// An address is found by its last "@": the local part runs back to a delimiter (or to the opening
// double quote of a quoted local part), the domain forward to the next delimiter. Relays encode an
// "@" inside a local part as "%40" or "+40"; those are decoded first. A "+" is otherwise part of the
// local part ("name+tag@domain"), also at the start of a telephone number of a fax address.
#include "formats/mailimport/addressparse.h"

#include <cstring>

namespace knapi {

namespace {

// The most characters an address keeps (254), one less than kAddressSize so a buffer of that size
// also holds the terminating zero.
const size_t kAddressMax = kAddressSize - 1;

bool IsDelimiter(unsigned char c)
{
    // The zero byte is excluded first because strchr finds the string's own terminator for it and
    // would report it as a delimiter; byte 0xF7 counts as a delimiter besides the listed
    // punctuation and the blank.
    return c != 0 && strchr("()[]{}<>\"\\ ,:;", c) != nullptr ? true : c == 0xF7;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "+" followed, up to the "@" or the end, only by digits, blanks and "+-/\": a telephone number.
bool TelephoneRun(const std::string& text, size_t plus)
{
    // Nothing after the "+" also counts as a telephone run, so a bare "+" at the end returns true.
    for (size_t i = plus + 1; i < text.size() && text[i] != '@'; ++i)
        if (!strchr("0123456789 +-/\\", text[i])) return false;
    return true;
}

std::string DecodeRelayEscapes(const char* text)
{
    // Only the first 1023 bytes of the input are looked at.
    std::string in(text, strnlen(text, 1023));
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // Both hex digits must be present, so "a%40b" becomes "a@b" while a "%" near the end is
        // copied unchanged.
        if (c == '%' && i + 2 < in.size() + 0 && Hex(in[i + 1]) >= 0 && Hex(in[i + 2]) >= 0) {
            const char byte = char(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
            // A decoded zero byte becomes a blank, so no embedded zero reaches the text.
            out += byte ? byte : ' ';
            i += 2;
        } else if (c == '+' && i + 2 < in.size() && in[i + 1] == '4' && in[i + 2] == '0' && !TelephoneRun(in, i)) {
            out += '@';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string FindAddress(const std::string& text, bool fallback, const AddressRules& rules)
{
    const auto delimiter = rules.isDelimiter;
    const size_t at = text.rfind('@');
    std::string result;
    if (at != std::string::npos) {
        size_t start = 0;
        // A local part in quotes ("a b"@c) starts at its opening quote, which stays in the result;
        // with no opening quote it starts at the closing one.
        if (at > 0 && text[at - 1] == '"') {
            const size_t open = at >= 2 ? text.rfind('"', at - 2) : std::string::npos;
            start = open == std::string::npos ? at - 1 : open;
        } else {
            // Otherwise the local part starts just after the nearest delimiter before the "@", or
            // at the start of the text.
            for (size_t i = at; i > 0; --i)
                if (delimiter((unsigned char)text[i - 1])) {
                    start = i;
                    break;
                }
        }
        result = text.substr(start, at - start + 1);
        const bool literal = text.find('[', at) != std::string::npos;
        for (size_t i = at + 1; i < text.size(); ++i) {
            const unsigned char c = (unsigned char)text[i];
            if (literal && (c == '[' || c == ']')) continue;
            if (delimiter(c) || c == '\r' || c == '\n' || c == '\t') break;
            result += char(c);
        }
        if (result.size() > kAddressMax) result.resize(kAddressMax);
        return result;
    }
    // Without "@" and without the fallback flag the result is empty.
    if (!fallback) return result;
    const size_t lt = text.rfind('<');
    if (lt != std::string::npos) {
        const size_t gt = text.find('>', lt);
        // The text after the last "<" up to its ">", or to the end when none closes it.
        result = text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
    } else {
        const auto ends = [&](char c) {
            return delimiter((unsigned char)c) || c == '\r' || c == '\n' || (c == '\t' && rules.tabEndsFallbackWord);
        };
        // Leading delimiters are skipped, then the first word is taken up to a delimiter or line
        // break.
        size_t i = 0;
        while (i < text.size() && delimiter((unsigned char)text[i])) ++i;
        while (i < text.size() && !ends(text[i])) result += text[i++];
    }
    // Fallback results stop at 253 characters, one fewer than an address found by its "@".
    if (result.size() > kAddressMax - 1) result.resize(kAddressMax - 1);
    return result;
}

std::string ExtractAddress(const char* input, bool fallback)
{
    // A null text gives an empty address; the escapes are decoded before the search, and a tab
    // ends the fallback word.
    if (!input) return std::string();
    return FindAddress(DecodeRelayEscapes(input), fallback, {IsDelimiter, true});
}

void ExtractAddress(char* output, const char* text, bool fallback)
{
    const std::string address = ExtractAddress(text, fallback);
    // Copies the terminator too: the output needs up to 255 bytes (254 characters and the zero),
    // kAddressSize.
    memcpy(output, address.c_str(), address.size() + 1);
}

void AddAddresses(const char* text, std::vector<std::string>& list, bool many, bool fallback)
{
    if (!text) return;
    const char* p = text;
    auto skip = [&p](const char* set) {
        while (*p && strchr(set, *p)) ++p;
    };
    // Skips the colon after the header name and leading blanks.
    skip(": \t\r\n");
    while (*p) {
        // One address: up to a "," or ";" that stands outside quotes, comments and angle brackets.
        std::string piece;
        bool quoted = false;
        int comment = 0;
        bool angle = false;
        for (; *p && *p != '\r' && *p != '\n'; ++p) {
            const char c = *p;
            // An escaped character inside quotes or a comment is copied with its backslash and
            // never toggles the state, so \" keeps the quote open.
            if (c == '\\' && (quoted || comment) && p[1] && p[1] != '\r' && p[1] != '\n') {
                piece += c;
                piece += *++p;
                continue;
            }
            if (!quoted && !comment && !angle && (c == ',' || c == ';')) break;
            // A colon at the top level ends a group's name: "Team: a@b" leaves " a@b" as the
            // piece.
            if (!quoted && !comment && !angle && c == ':') {
                // The name of a group ("Team: a@b, c@d;", "undisclosed-recipients:;").
                piece.clear();
                continue;
            }
            // Quotes inside a comment change nothing; comment depth counts nested parentheses, and
            // a ")" with none open is ignored.
            if (c == '"' && !comment) quoted = !quoted;
            else if (!quoted && c == '(') ++comment;
            else if (!quoted && c == ')' && comment) --comment;
            else if (!quoted && !comment && c == '<') angle = true;
            else if (!quoted && !comment && c == '>') angle = false;
            piece += c;
        }
        // A piece without an address, as in "undisclosed-recipients:;", adds nothing.
        const std::string address = ExtractAddress(piece.c_str(), fallback);
        if (!address.empty()) {
            if (!many) {
                list.clear();
                list.push_back(address);
                return;
            }
            list.push_back(address);
        }
        // Separators and line breaks are skipped, so the scan goes on across folded lines.
        skip(":,; \t\r\n");
    }
}

std::vector<HeaderAddress> ParseAddressList(const std::string& value)
{
    std::vector<HeaderAddress> list;
    // phrase holds the display text without quotes or escapes, raw the text as written with its
    // quotes, angle the last bracketed part, comment the first comment's text.
    std::string phrase, raw, angle, comment;
    bool hasAngle = false;
    auto trim = [](std::string text) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return std::string();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    };
    // Builds one mailbox from the collected parts and clears them for the next.
    auto finish = [&]() {
        HeaderAddress one;
        if (hasAngle) {
            one.name = trim(phrase);
            // A source route ("@relay:user@host") is no part of the address.
            const size_t colon = angle.rfind(':');
            for (char c : trim(colon == std::string::npos ? angle : angle.substr(colon + 1)))
                if (c != '\r' && c != '\n') one.address += c;
        } else {
            // Without brackets the raw text is the address, with blanks removed only when it holds
            // "@".
            const bool address = raw.find('@') != std::string::npos;
            for (char c : trim(raw))
                if (c != '\r' && c != '\n' && !(address && (c == ' ' || c == '\t'))) one.address += c;
        }
        if (one.name.empty()) one.name = trim(comment);
        std::string collapsed;
        for (char c : one.name) {
            if (c == '\r' || c == '\n') continue;
            collapsed += c == '\t' ? ' ' : c;
        }
        one.name = collapsed;
        // A mailbox with neither name nor address, such as an empty group's, is dropped.
        if (!one.address.empty() || !one.name.empty()) list.push_back(one);
        phrase.clear();
        raw.clear();
        angle.clear();
        comment.clear();
        hasAngle = false;
    };
    const size_t n = value.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = value[i];
        if (c == '"') {
            raw += c;
            for (++i; i < n && value[i] != '"'; ++i) {
                // A backslash stays in raw but not in phrase: "a\"b" gives phrase a"b.
                if (value[i] == '\\' && i + 1 < n) raw += value[i++];
                phrase += value[i];
                raw += value[i];
            }
            raw += '"';
        } else if (c == '(') {
            std::string text;
            int depth = 1;
            // Nested comments are followed by depth; the loop stops on the closing parenthesis,
            // which the outer loop then steps past.
            for (++i; i < n && depth > 0; ++i) {
                if (value[i] == '\\' && i + 1 < n) {
                    text += value[++i];
                    continue;
                }
                if (value[i] == '(') ++depth;
                if (value[i] == ')' && --depth == 0) break;
                text += value[i];
            }
            if (comment.empty()) comment = text;
            // A comment separates the words around it in the phrase by one blank.
            if (!phrase.empty() && phrase.back() != ' ') phrase += ' ';
        } else if (c == '<') {
            hasAngle = true;
            angle.clear();
            bool quoted = false;
            // A ">" inside quotes does not close the brackets; a later "<" replaces the earlier
            // content.
            for (++i; i < n && (quoted || value[i] != '>'); ++i) {
                if (value[i] == '"') quoted = !quoted;
                angle += value[i];
            }
        } else if (c == ':' && !hasAngle) {
            // A group's name, whatever stood before the colon.
            phrase.clear();
            raw.clear();
            comment.clear();
        } else if (c == ',' || c == ';') {
            finish();
        } else {
            phrase += c;
            raw += c;
        }
    }
    // The last mailbox needs no separator after it.
    finish();
    return list;
}

} // namespace knapi
