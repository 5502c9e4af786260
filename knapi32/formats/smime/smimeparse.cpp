// The parse reads the header as unfolded lines and the body as raw lines; every line that is
// collected is decoded at once, as the last piece of its transfer coding.
#include "formats/smime/smimeparse.h"

#include <cctype>
#include <cstring>

#include "formats/convert/caches.h"
#include "formats/convert/transfercoders.h"
#include "formats/mailimport/addressparse.h"

namespace knapi {

namespace {

// Value 0 means no Content-Transfer-Encoding line has been seen yet, so the first such line wins.
// kOtherCoding covers every other coding named there, and Collect appends those lines unchanged.
enum TransferCoding { kNoCoding = 0, kBase64 = 1, kQuotedPrintable = 2, kOtherCoding = 3 };

// A forward-only cursor over a byte range: p advances and end is one past the last byte, so the
// text needs no closing NUL.
struct Reader {
    const char* p;
    const char* end;
    bool AtEnd() const { return p >= end; }
    // One raw line with its LF.
    std::string Line()
    {
        const char* start = p;
        while (p < end && *p != '\n') ++p;
        // Steps past the LF so the next call starts on the next line. A last line without an LF is
        // returned without one.
        if (p < end) ++p;
        return std::string(start, p);
    }
    // One line with its continuation lines.
    std::string Unfolded()
    {
        std::string line = Line();
        while (p < end && (*p == ' ' || *p == '\t')) line += Line();
        return line;
    }
};

// Case-insensitive comparisons of ASCII texts, without the platform's own.
int CompareNoCase(const char* a, const char* b, size_t n)
{
    // Works like a bounded case-insensitive compare. It stops at the first differing byte or at a
    // NUL both texts share, and returns the difference of the lowercased bytes.
    for (size_t i = 0; i < n; ++i) {
        const int x = tolower(static_cast<unsigned char>(a[i])), y = tolower(static_cast<unsigned char>(b[i]));
        if (x != y || !x) return x - y;
    }
    return 0;
}

// The lengths must match first, so a prefix alone never counts as equal.
bool EqualNoCase(const std::string& a, const char* b) { return a.size() == strlen(b) && CompareNoCase(a.c_str(), b, a.size()) == 0; }

// Only a line holding nothing but CRLF or LF ends the header. A last line without any line end
// never does.
bool IsEmptyLine(const std::string& line) { return line == "\r\n" || line == "\n"; }

bool StartsNoCase(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    return text.size() >= n && CompareNoCase(text.c_str(), prefix, n) == 0;
}

bool ContainsNoCase(const std::string& text, const char* part)
{
    // Both texts are lowercased as copies, so the search itself is an ordinary substring find.
    std::string a = text, b = part;
    for (char& c : a) c = char(tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = char(tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

std::string TrimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string WithoutLineEnd(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The value of a parameter of a header line: quoted up to the closing quote, else up to ";".
std::string Parameter(const std::string& line, const char* name)
{
    const size_t n = strlen(name);
    // The bound leaves at least one character after the name for the "=". Every position is tried,
    // not only those after a ";".
    for (size_t at = 0; at + n < line.size(); ++at) {
        if (CompareNoCase(line.c_str() + at, name, n) != 0) continue;
        // Rejects a match inside a longer name. For example, "name" inside "filename=" is skipped
        // because "e" comes before it, and "x-name" is skipped because "-" does.
        if (at > 0 && (isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '-')) continue;
        size_t i = at + n;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i < line.size() && line[i] == '"') {
            // A quote that is never closed makes the value run to the end of the line.
            const size_t close = line.find('"', i + 1);
            return line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        }
        const size_t stop = line.find(';', i);
        std::string value = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
        // A folded line's own line breaks are no part of the value.
        std::string clean;
        for (char c : value)
            if (c != '\r' && c != '\n') clean += c;
        // For example, " boundary=abc \r\n" gives "abc": the value stops before any ";", line
        // breaks are dropped and trailing blanks are trimmed.
        return TrimRight(clean);
    }
    // An absent parameter and an empty one look the same to callers: both give an empty string.
    return std::string();
}

std::string ValueAfterColon(const std::string& line)
{
    // Everything after the first colon, with leading blanks skipped. Trailing text is kept as it
    // is.
    size_t i = line.find(':');
    if (i == std::string::npos) return std::string();
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}

// A prefix match, so parameters or blanks after the coding name do not matter.
int CodingOf(const std::string& line)
{
    const std::string value = ValueAfterColon(line);
    if (StartsNoCase(value, "base64")) return kBase64;
    if (StartsNoCase(value, "quoted-printable")) return kQuotedPrintable;
    return kOtherCoding;
}

// Decodes one collected line as the last piece of the coding and appends it.
void Collect(const std::string& line, int coding, std::vector<uint8_t>* out)
{
    // Lines in no coding, or in any other coding, are appended raw with their line ends.
    if (coding != kBase64 && coding != kQuotedPrintable) {
        out->insert(out->end(), line.begin(), line.end());
        return;
    }
    StrCache source, decoded;
    InitStrCache(&source, nullptr);
    InitStrCache(&decoded, nullptr);
    if (coding == kBase64) {
        // Base64 stops at the first character outside its alphabet: the line end goes first.
        const std::string data = WithoutLineEnd(line);
        StrCacheAppend(&source, data.data(), int(data.size()));
        bool invalid = false;
        Base64Decode(&source, &decoded, true, &invalid);
    } else {
        // Unlike base64, a quoted-printable line keeps its line end, so the line break reaches the
        // decoder.
        StrCacheAppend(&source, line.data(), int(line.size()));
        QpDecode(&source, &decoded, true);
    }
    const uint8_t* d = reinterpret_cast<const uint8_t*>(StrCacheData(&decoded));
    // The decoded bytes are copied out before both caches are freed, so nothing refers to the
    // cache memory afterwards.
    out->insert(out->end(), d, d + StrCacheLength(&decoded));
    FreeStrCache(&source);
    FreeStrCache(&decoded);
}

// The line must start with "--" and the boundary. The line is closing when "--" follows right
// after the boundary. With boundary "b1", "--b1\r\n" is a boundary line and "--b1--\r\n" is a
// closing one.
bool IsBoundaryLine(const std::string& line, const std::string& boundary, bool* closing)
{
    if (line.size() < 2 + boundary.size() || line.compare(0, 2, "--") != 0 ||
        line.compare(2, boundary.size(), boundary) != 0)
        return false;
    *closing = line.compare(2 + boundary.size(), 2, "--") == 0;
    return true;
}

} // namespace

bool ParseSmimeMessage(const char* text, size_t size, SmimeParse* parse)
{
    *parse = SmimeParse();
    // The header pass reads unfolded lines up to the first empty line. The body passes below go on
    // from where this reader stops.
    Reader r = {text, text + size};
    int coding = kNoCoding;
    while (!r.AtEnd()) {
        const std::string line = r.Unfolded();
        if (IsEmptyLine(line)) break;
        const std::string bare = WithoutLineEnd(line);
        if (StartsNoCase(bare, "Content-Type:")) {
            const std::string value = ValueAfterColon(bare);
            // The type is the text before the first ";", trimmed. The parameter search gets the
            // rest starting at that ";", so a parameter name there is always preceded by a
            // non-name character.
            parse->contentType = TrimRight(value.substr(0, value.find(';')));
            const size_t semicolon = value.find(';');
            const std::string rest = semicolon == std::string::npos ? std::string() : value.substr(semicolon);
            parse->boundary = Parameter(rest, "boundary");
            parse->smimeType = Parameter(rest, "smime-type");
            parse->name = Parameter(rest, "name");
        } else if (StartsNoCase(bare, "From:")) {
            std::string value = ValueAfterColon(bare);
            // The From value is cut to 299 characters before the address is extracted.
            if (value.size() > 299) value.resize(299);
            parse->sender = ExtractAddress(value.c_str(), false);
        } else if (StartsNoCase(bare, "Content-Description:")) {
            const std::string value = ValueAfterColon(bare);
            // A quoted description runs to its closing quote. Otherwise it stops at the first line
            // break of a folded line, or at a ";".
            if (!value.empty() && value[0] == '"') {
                const size_t close = value.find('"', 1);
                parse->description = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            } else {
                parse->description = value.substr(0, value.find_first_of("\r\n;"));
            }
        } else if (StartsNoCase(bare, "Content-Transfer-Encoding") && coding == kNoCoding) {
            coding = CodingOf(bare);
        }
    }

    const std::string& type = parse->contentType;
    // Both media-type spellings are accepted. The smime-type parameter decides the mode first. A
    // ".p7m" name comes next, and then the description separates encrypted data from signed data.
    if (EqualNoCase(type, "application/x-pkcs7-mime") || EqualNoCase(type, "application/pkcs7-mime")) {
        parse->kind = kSmimePkcs7Mime;
        if (StartsNoCase(parse->smimeType, "enveloped-"))
            parse->mode = kSmimeEnveloped;
        else if (StartsNoCase(parse->smimeType, "signed-"))
            parse->mode = kSmimeSigned;
        else if (ContainsNoCase(parse->name, ".p7m")) {
            if (ContainsNoCase(parse->description, "s/mime encrypted message")) {
                parse->mode = kSmimeEnveloped;
            } else {
                parse->mode = kSmimeSigned;
                // Signed is only a guess here: the reader counts signers and may switch the mode
                // to enveloped.
                parse->modeToCheck = true;
            }
        }
    } else if (EqualNoCase(type, "multipart/signed")) {
        parse->kind = kSmimeMultipartSigned;
        parse->mode = kSmimeSigned;
    }
    // An unknown type, or a pkcs7-mime type with no clue to its mode, is not S/MIME.
    if (parse->kind == kSmimeNeither || parse->mode == kSmimeUnknown) return false;

    if (parse->kind == kSmimePkcs7Mime) {
        while (!r.AtEnd()) {
            const std::string line = r.Line();
            bool closing = false;
            // Without a boundary, any line that starts with "--" ends the data. With a boundary,
            // only that boundary's lines end it.
            if (parse->boundary.empty() ? line.compare(0, 2, "--") == 0 : IsBoundaryLine(line, parse->boundary, &closing))
                break;
            Collect(line, coding, &parse->pkcs7);
        }
        // No collected bytes means no PKCS #7 data, which the header describes as a failure.
        return !parse->pkcs7.empty();
    }

    // multipart/signed: the first part as it stands, then the signature part decoded.
    if (parse->boundary.empty()) return false;
    // The states advance one boundary at a time. The first boundary starts the content, the next
    // one starts the signature part, and the one after that, or any closing boundary, ends the
    // scan.
    enum { kBefore, kContent, kSignature, kDone } state = kBefore;
    int signatureCoding = kNoCoding;
    while (!r.AtEnd() && state != kDone) {
        const std::string line = r.Line();
        bool closing = false;
        if (IsBoundaryLine(line, parse->boundary, &closing)) {
            if (closing || state == kSignature) {
                state = kDone;
            } else if (state == kBefore) {
                state = kContent;
            } else {
                // The signature part's own header is read here, so its lines are never collected.
                // Its first transfer-coding line overrides the outer one.
                while (!r.AtEnd()) {
                    const std::string header = r.Unfolded();
                    if (IsEmptyLine(header)) break;
                    if (StartsNoCase(header, "Content-Transfer-Encoding") && signatureCoding == kNoCoding)
                        signatureCoding = CodingOf(WithoutLineEnd(header));
                }
                state = kSignature;
            }
            continue;
        }
        // Content lines are kept raw, including the first part's own header, because the signature
        // covers them exactly as they stand.
        if (state == kContent)
            parse->content.insert(parse->content.end(), line.begin(), line.end());
        else if (state == kSignature)
            Collect(line, signatureCoding != kNoCoding ? signatureCoding : coding, &parse->pkcs7);
    }
    // A signed message needs both the signature bytes and the content it covers.
    if (parse->pkcs7.empty() || parse->content.empty()) return false;
    // The line break before the delimiter belongs to the delimiter.
    const size_t n = parse->content.size();
    // Only one line break is removed. For example, content ending "abc\r\n\r\n" keeps "abc\r\n".
    if (n >= 2 && parse->content[n - 2] == '\r' && parse->content[n - 1] == '\n')
        parse->content.resize(n - 2);
    else if (n >= 1 && parse->content[n - 1] == '\n')
        parse->content.resize(n - 1);
    // Content that held nothing but a line break also counts as none.
    return !parse->content.empty();
}

bool LooksLikeMessage(const uint8_t* data, size_t size)
{
    Reader r = {reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size};
    while (!r.AtEnd()) {
        const std::string line = r.Unfolded();
        if (IsEmptyLine(line)) break;
        // Case-insensitive prefixes of the raw unfolded line. Lines after the first empty line are
        // never looked at.
        if (StartsNoCase(line, "Mime-Version:") || StartsNoCase(line, "To:") || StartsNoCase(line, "Subject:"))
            return true;
    }
    return false;
}

void PrependOuterHeader(const char* text, size_t size, std::vector<uint8_t>* content)
{
    Reader r = {text, text + size};
    std::string header;
    while (!r.AtEnd()) {
        const std::string line = r.Unfolded();
        if (IsEmptyLine(line)) break;
        // Folded lines are kept whole, with their line ends. Dropping the "Content-" lines lets
        // the inner entity's own Content- lines complete the combined header.
        if (!StartsNoCase(line, "Content-")) header += line;
    }
    // Inserted at the front, so the content's own header lines follow the outer ones directly.
    content->insert(content->begin(), header.begin(), header.end());
}

} // namespace knapi
