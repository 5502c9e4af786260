// The vCard reader and writer.
//
// The reader takes a card line by line (lines of at most 2047 characters, as the card's own line buffer
// had them). Each known property decodes its quoted-printable value, reading the continuation lines of
// soft line breaks, turns it from its charset into ANSI and then OEM text and finds its place in the
// record. Of the numbers, addresses and e-mail addresses that compete for one place the better ranked
// wins; the loser's line is kept, exactly as it stood with its value decoded, and all kept lines end up
// in front of the notes. Only the first card of a file is read.
//
// The writer writes version 2.1. A value of 8-bit characters or line ends goes quoted-printable, with
// the charset when it has 8-bit characters, so that it stays in its own line and every reader knows
// its characters; no line is longer than 76 octets unless its property name alone is.
#include "formats/pim/vcard.h"
#include "typedstrings.h"
#include "formats/convert/charsets.h"
#include "formats/convert/textconvert.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace knapi {

namespace {

// The property names; the reader dispatches on the row.
enum VCardRow {
    kRowBegin, kRowEnd, kRowVersion, kRowFN, kRowN, kRowOrg, kRowTitle, kRowNote, kRowTel, kRowAdr, kRowUrl,
    kRowEmail, kRowBday, kRowVoiceBox, kRowCategory, kRowAltEmail, kRowDefaultAddr, kRowPdaCategory,
    kRowKernoBday,
};
const char* const kPropertyNames[] = {
    "BEGIN", "END", "VERSION", "FN", "N", "ORG", "TITLE", "NOTE", "TEL", "ADR", "URL", "EMAIL", "BDAY",
    "X-KERNO-VOICEBOX", "X-KERNO-CATEGORY", "X-KERNO-2EMAIL", "X-KERNO-DEFAULTADDR", "X-KERNO-PDACATEGORY",
    "X-KERNO-BDAY",
};
const char kUserFieldPrefix[] = "X-KOL-FIELD-";
const size_t kUserFieldPrefixLength = sizeof kUserFieldPrefix - 1;
const char kQuotedPrintable[] = "QUOTED-PRINTABLE";
// A quoted-printable value is encoded no further than this.
const size_t kQpValueLimit = 2038;
// The longest line the writer makes: the content of a folded line, or of a quoted-printable line with
// its soft break "=" after it.
const size_t kLineOctets = 75;

// KnPreferredMessageTypes that the reader derives.
const int kPreferFaxDerived = 0;
const int kPreferEMail = 2;
const int kPreferSms = 4;

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }

bool SameText(const std::string& a, const char* b)
{
    const size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool StartsWithText(const std::string& a, const char* prefix)
{
    const size_t n = strlen(prefix);
    return a.size() >= n && SameText(a.substr(0, n), prefix);
}

void Upper(std::string& text)
{
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

void TrimRight(std::string& text)
{
    size_t n = text.size();
    while (n && IsBlank(text[n - 1])) n--;
    text.resize(n);
}

std::string Trimmed(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) start++;
    std::string rest = text.substr(start);
    TrimRight(rest);
    return rest;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The text split at the separator wherever it stands outside double quotes: parameter values of newer
// cards may be quoted and hold ";", "," and ":".
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == separator && !quoted) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

std::string Unquoted(const std::string& text)
{
    const std::string t = Trimmed(text);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

std::string AnsiToOem(std::string text)
{
    if (!text.empty()) KNAnsiToOem(&text[0], &text[0]);
    return text.c_str();
}

std::string OemToAnsi(std::string text)
{
    if (!text.empty()) KNOemToAnsi(&text[0], &text[0]);
    return text.c_str();
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A byte as the mark and two upper-case hexadecimal digits ("=E4" of quoted-printable).
std::string HexEscape(char mark, char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char byte = static_cast<unsigned char>(c);
    return {mark, kHex[byte >> 4], kHex[byte & 15]};
}

bool IsAscii(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string Utf8ToAnsi(const std::string& utf8)
{
    std::vector<char> ansi(utf8.size() + 1);
    Utf8ToAnsiLatin1(utf8.c_str(), ansi.data());
    return ansi.data();
}

// A card made of UTF-16 text (it begins with its byte order mark) as UTF-8.
std::string Utf16ToUtf8(const unsigned char* data, size_t size, bool bigEndian)
{
    std::string out;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(bigEndian ? data[i] << 8 | data[i + 1] : data[i + 1] << 8 | data[i]);
    };
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < size && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Each run of line ends as one blank: names, numbers and addresses are one line.
std::string OneLine(const std::string& text)
{
    std::string line;
    bool inLineEnd = false;
    for (char c : text) {
        const bool lineEnd = c == '\r' || c == '\n';
        if (!lineEnd) line += c;
        else if (!inLineEnd) line += ' ';
        inLineEnd = lineEnd;
    }
    return line;
}

// User-field names go into property names, which hold only letters, digits and "-": every other
// character, "-" included, is written "-" and its two hexadecimal digits.
std::string XNameOf(const std::string& name)
{
    std::string xname;
    for (char c : name) xname += IsAlnum(c) && static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : HexEscape('-', c);
    return xname;
}

// The name back; a "-" without two hexadecimal digits, as cards of older writers have it, stays.
std::string NameOfXName(const std::string& xname)
{
    std::string name;
    for (size_t i = 0; i < xname.size(); i++) {
        if (xname[i] == '-' && i + 2 < xname.size() && HexValue(xname[i + 1]) >= 0 && HexValue(xname[i + 2]) >= 0) {
            const char c = static_cast<char>(HexValue(xname[i + 1]) * 16 + HexValue(xname[i + 2]));
            if (c) name += c;
            i += 2;
        } else {
            name += xname[i];
        }
    }
    return name;
}

// The lines of a card as the reader's line buffer takes them: through the line feed, but never more
// than the room less one characters. The rest of a longer line is passed over, so that nothing of a
// value is ever read as a line of its own.
class CardLines {
public:
    CardLines(const char* data, size_t size) : m_data(data), m_size(size) {}

    bool Next(std::string& line, size_t room = kVCardLineRoom)
    {
        line.clear();
        if (m_at >= m_size || room < 2) return false;
        const void* feed = memchr(m_data + m_at, '\n', m_size - m_at);
        const size_t whole = feed ? static_cast<size_t>(static_cast<const char*>(feed) - (m_data + m_at)) + 1
                                  : m_size - m_at;
        line.assign(m_data + m_at, std::min(whole, room - 1));
        m_at += whole;
        return true;
    }

    // Whether the next line continues this one: a folded line begins with a blank or a tab.
    bool NextIsFolded() const { return m_at < m_size && (m_data[m_at] == ' ' || m_data[m_at] == '\t'); }

private:
    const char* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Decodes a quoted-printable value (when the parameters say so) in its place in the line buffer, which
// leaves it `room` characters: a "=" at the very end joins the next line of the card.
void DecodeQpValue(std::string params, std::string& value, CardLines& lines, size_t room)
{
    Upper(params);
    if (params.find(kQuotedPrintable) == std::string::npos) return;
    std::string decoded;
    std::string rest = value;
    size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] != '=') {
            decoded += rest[i++];
            continue;
        }
        if (i + 1 == rest.size()) {
            // A soft line break: the value goes on in the next line, as far as the buffer has room.
            const size_t used = decoded.size() + 1;
            if (used >= room || !lines.Next(rest, room - used)) break;
            TrimRight(rest);
            i = 0;
            continue;
        }
        const int high = HexValue(rest[i + 1]);
        if (high >= 0) {
            int byte = high;
            if (i + 2 < rest.size() && HexValue(rest[i + 2]) >= 0) byte = high * 16 + HexValue(rest[i + 2]);
            if (byte) decoded += static_cast<char>(byte);
        }
        i = std::min(i + 3, rest.size());
    }
    value = decoded;
}

// What the reader takes from a property's parameters: the type words, those of older cards standing
// alone ("TEL;WORK;FAX") and those of newer ones in TYPE parameters, repeated or listed
// ("TEL;TYPE=work,fax", "TEL;TYPE=HOME;TYPE=FAX"), all upper-case; a PREF parameter of the newest
// cards ("PREF=1") counts as the word PREF. And the charset of the value.
struct Params {
    std::vector<std::string> words;
    std::string charset;

    bool Has(const char* word) const
    {
        for (const std::string& w : words)
            if (w == word) return true;
        return false;
    }
};

Params ReadParams(const std::string& text)
{
    Params params;
    if (text.empty()) return params;
    for (const std::string& part : SplitOutsideQuotes(text, ';')) {
        const size_t equals = part.find('=');
        std::string name = Trimmed(part.substr(0, equals));
        Upper(name);
        if (equals == std::string::npos) {
            if (!name.empty()) params.words.push_back(name);
            continue;
        }
        const std::string value = Unquoted(part.substr(equals + 1));
        if (name == "TYPE") {
            for (const std::string& word : SplitOutsideQuotes(value, ',')) {
                std::string w = Unquoted(word);
                Upper(w);
                if (!w.empty()) params.words.push_back(w);
            }
        } else if (name == "PREF") {
            params.words.push_back("PREF");
        } else if (name == "CHARSET") {
            params.charset = value;
        }
    }
    return params;
}

// The property name without the group that newer cards may put in front ("item1.EMAIL").
std::string WithoutGroup(const std::string& name)
{
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0) return name;
    for (size_t i = 0; i < dot; i++)
        if (!IsAlnum(name[i]) && name[i] != '-') return name;
    return name.substr(dot + 1);
}

// The colon that ends the name part: the first one outside a quoted parameter value; the first of all
// when the quotes never close.
size_t ValueColon(const std::string& line, size_t start)
{
    bool quoted = false;
    for (size_t i = start; i < line.size(); i++) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) return i;
    }
    return line.find(':', start);
}

int LookUpProperty(const std::string& name)
{
    for (size_t row = 0; row < sizeof kPropertyNames / sizeof kPropertyNames[0]; row++)
        if (SameText(name, kPropertyNames[row])) return static_cast<int>(row);
    return -1;
}

// atoi of at most `count` characters from `at`: optional blanks, then digits (a missing part counts 0).
int NumberAt(const std::string& text, size_t at, size_t count)
{
    if (at >= text.size()) return 0;
    const std::string part = text.substr(at, count);
    size_t i = 0;
    while (i < part.size() && IsBlank(part[i])) i++;
    int value = 0;
    for (int digits = 0; i < part.size() && isdigit(static_cast<unsigned char>(part[i])) && digits < 9; i++, digits++)
        value = value * 10 + (part[i] - '0');
    return value;
}

long DecimalValue(const std::string& text)
{
    const char* p = text.c_str();
    while (IsBlank(*p)) p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)) && value < 0x100000000LL; p++) value = value * 10 + (*p - '0');
    return static_cast<long>(negative ? -value : value);
}

// The reader's state across the lines of one card file.
class CardReader {
public:
    CardReader(AddressRecord& record, UserFieldArray* fields, VCardReadResult& result, bool utf8)
        : m_record(record), m_fields(fields), m_result(result), m_utf8File(utf8)
    {
    }

    void Run(const char* data, size_t size);

private:
    void Line(const std::string& line, CardLines& lines);
    void Nesting(int row, const std::string& value);
    void UserField(const std::string& name, const std::string& params, std::string& value, CardLines& lines,
                   size_t room);
    void Property(int row, const Params& params, const std::string& value, const std::string& kept);
    void Telephone(const Params& params, const std::string& value, const std::string& kept);
    void PostalAddress(const Params& params, const std::string& value, const std::string& kept);
    void Finish();

    // A text into the record, cut to the maximum; an empty text removes the field, and one that does not
    // fit into the list stays removed.
    bool Store(int number, const std::string& text, size_t maximum = kVCardTextMax)
    {
        return SetTypedString(m_record.fields, kAddressFieldsSize, text.c_str(), static_cast<int>(maximum), number) !=
               nullptr;
    }
    std::string Stored(int number) { return GetAddressField(m_record, number); }
    // A value's bytes as ANSI text. Without a charset, the text of cards of version 3.0 and later, and
    // of a file that began with a byte order mark, is UTF-8, that of older cards ANSI. Bytes that are not
    // what their charset says, and a charset the library does not know, are taken as ANSI.
    std::string ToAnsi(const std::string& value, const std::string& charset) const
    {
        const char* canonical = charset.empty() ? (m_utf8File || m_escaped ? "utf-8" : nullptr)
                                                : LookupCharsetAlias(charset.c_str());
        if (!canonical || IsAscii(value)) return value;
        if (SameCharsetName(canonical, "utf-8")) return IsUtf8(value) ? Utf8ToAnsi(value) : value;
        for (const char* own : {"oem", "8bit", "unicode", "us-ascii"})
            if (SameCharsetName(canonical, own)) return value;
        std::vector<char> utf8(value.size() * 4 + 16);
        ConvertString(value.c_str(), utf8.data(), static_cast<int>(utf8.size()), canonical, "utf-8", nullptr);
        return Utf8ToAnsi(utf8.data());
    }
    // A value as text: cards of version 3.0 and later escape line ends, commas, semicolons and
    // backslashes.
    std::string Text(const std::string& value) const
    {
        if (!m_escaped) return value;
        std::string text;
        for (size_t i = 0; i < value.size(); i++) {
            if (value[i] != '\\' || i + 1 == value.size()) {
                text += value[i];
                continue;
            }
            const char c = value[++i];
            if (c == 'n' || c == 'N') text += "\r\n";
            else text += c;
        }
        return text;
    }
    // The components of a structured value; an escaped ";" of a newer card does not separate.
    std::vector<std::string> Parts(const std::string& value) const
    {
        std::vector<std::string> parts(1);
        for (size_t i = 0; i < value.size(); i++) {
            if (m_escaped && value[i] == '\\' && i + 1 < value.size()) {
                parts.back() += value.substr(i, 2);
                i++;
            } else if (value[i] == ';') {
                parts.emplace_back();
            } else {
                parts.back() += value[i];
            }
        }
        for (std::string& part : parts) part = Text(part);
        return parts;
    }
    void Keep(const std::string& line)
    {
        if (!line.empty() && static_cast<int>(m_kept.size()) < kVCardSavedLinesMax) m_kept.push_back(line);
    }
    // Takes a place held by a line of lower rank: the line that held it is kept.
    struct Slot {
        int rank = -1;
        std::string line;
    };
    bool Take(Slot& slot, int rank, int number, const std::string& value, const std::string& kept)
    {
        if (rank <= slot.rank) {
            Keep(kept);
            return false;
        }
        Keep(slot.line);
        Store(number, value);
        slot.rank = rank;
        slot.line = kept;
        return true;
    }
    void SetNotes(const std::string& notes)
    {
        m_result.hasLongNotes = false;
        m_result.longNotes.clear();
        if (notes.size() <= kVCardNotesMax && Store(kAFNotes, notes, notes.size())) return;
        m_result.hasLongNotes = true;
        m_result.longNotes = notes;
        Store(kAFNotes, std::string(1, kNotesInBodyFile));
    }

    AddressRecord& m_record;
    UserFieldArray* m_fields;
    VCardReadResult& m_result;
    const bool m_utf8File;
    // How deep the reader is in cards: 1 in the file's first card, more in a card inside it (the agent
    // of a contact), whose lines are not the contact's. Once the first card has ended, nothing more is
    // read; a card after it is only noted.
    int m_depth = 0;
    bool m_firstCardDone = false;
    bool m_stop = false;
    bool m_escaped = false;
    int m_derivedPreference = -1;
    Slot m_office, m_home, m_fax1, m_fax2, m_address;
    bool m_haveCell = false, m_havePager = false, m_haveEMail = false;
    std::string m_urlLine, m_emailLine;
    std::vector<std::string> m_kept;
};

void CardReader::Run(const char* data, size_t size)
{
    CardLines lines(data, size);
    std::string line, next;
    bool first = true;
    while (!m_stop && lines.Next(line)) {
        // A line that begins with a blank continues one that had no more room: it is never a property.
        if (!first && !line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
        first = false;
        // Folded lines are joined, without the blank that begins each continuation, as far as the line
        // buffer has room. A quoted-printable value that ends in a soft line break joins its next line
        // itself.
        for (;;) {
            std::string trimmed = line;
            TrimRight(trimmed);
            std::string head = trimmed.substr(0, trimmed.find(':'));
            Upper(head);
            const bool softBreak = !trimmed.empty() && trimmed.back() == '=' &&
                                   head.find(kQuotedPrintable) != std::string::npos;
            if (softBreak || !lines.NextIsFolded() || line.size() + 2 >= kVCardLineRoom) break;
            // Only the line end goes: a blank before the fold belongs to the value.
            std::string body = line;
            if (!body.empty() && body.back() == '\n') body.pop_back();
            if (!body.empty() && body.back() == '\r') body.pop_back();
            if (!lines.Next(next, kVCardLineRoom - body.size())) break;
            line = body + next.substr(1);
        }
        Line(line, lines);
    }
    Finish();
}

void CardReader::Line(const std::string& raw, CardLines& lines)
{
    std::string line = raw;
    TrimRight(line);
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) start++;
    const size_t colon = ValueColon(line, start);
    if (colon == std::string::npos || colon == start) return;
    size_t valueAt = colon + 1;
    while (valueAt < line.size() && IsBlank(line[valueAt])) valueAt++;
    if (valueAt >= line.size()) return;
    const std::string namePart = line.substr(start, colon - start);
    std::string value = line.substr(valueAt);
    const size_t semicolon = namePart.find(';');
    const std::string name = WithoutGroup(namePart.substr(0, semicolon));
    const std::string params = semicolon == std::string::npos ? std::string() : namePart.substr(semicolon + 1);
    const size_t room = kVCardLineRoom - 1 - valueAt;

    const int row = LookUpProperty(name);
    if (row == kRowBegin || row == kRowEnd) {
        Nesting(row, value);
        return;
    }
    if (m_firstCardDone || m_depth > 1) return;
    if (m_fields && StartsWithText(name, kUserFieldPrefix)) {
        UserField(name, params, value, lines, room);
        return;
    }
    if (row < 0) return;
    DecodeQpValue(params, value, lines, room);
    const Params read = ReadParams(params);
    value = AnsiToOem(ToAnsi(value, read.charset));
    // The line as the notes keep it when it wins no place: its text before the value, the value decoded.
    const std::string kept = AnsiToOem(line.substr(start, valueAt - start)) + value;
    Property(row, read, value, kept);
}

void CardReader::Nesting(int row, const std::string& value)
{
    if (!SameText(Trimmed(value), "VCARD")) return;
    if (row == kRowBegin) {
        if (m_firstCardDone) {
            m_result.moreCards = true;
            m_stop = true;
            return;
        }
        m_depth++;
    } else if (m_depth > 0 && --m_depth == 0) {
        m_firstCardDone = true;
    }
}

void CardReader::UserField(const std::string& name, const std::string& params, std::string& value,
                           CardLines& lines, size_t room)
{
    DecodeQpValue(params, value, lines, room);
    // The value goes the way of every stored text, through OEM and back.
    value = OemToAnsi(AnsiToOem(Text(ToAnsi(value, ReadParams(params).charset))));
    std::unique_ptr<UserFieldRecord, void (*)(UserFieldRecord*)> record(
        NewUserField(NameOfXName(name.substr(kUserFieldPrefixLength)).c_str(), 0,
                     static_cast<int32_t>(value.size() + 1)),
        FreeUserField);
    if (!record) return;
    memcpy(record->value, value.c_str(), value.size() + 1);
    UserFieldArrayAdd(m_fields, record.get());
    record.release();
}

void CardReader::Property(int row, const Params& params, const std::string& value, const std::string& kept)
{
    if (row >= kRowFN && row <= kRowBday && m_depth != 1) return;
    switch (row) {
    case kRowVersion:
        m_escaped = !value.empty() && value[0] >= '3' && value[0] <= '9';
        break;
    case kRowFN:
        Store(kAFDisplayName, OneLine(Text(value)));
        Store(kAFFilingName, OneLine(Text(value)));
        break;
    case kRowN: {
        std::vector<std::string> parts = Parts(value);
        for (std::string& part : parts) part = OneLine(part);
        const int numbers[] = {kAFLastName, kAFFirstName, kAFMiddleInitial, kAFSalutation};
        for (size_t i = 0; i < 4; i++) Store(numbers[i], i < parts.size() ? parts[i] : std::string());
        if (parts.size() > 4 && !parts[4].empty()) {
            const std::string middle = Stored(kAFMiddleInitial);
            Store(kAFMiddleInitial, middle.empty() ? parts[4] : middle + " " + parts[4]);
        }
        break;
    }
    case kRowOrg:
        Store(kAFCompany, Parts(value)[0]);
        break;
    case kRowTitle:
        Store(kAFTitle, Text(value));
        break;
    case kRowNote:
        SetNotes(Text(value));
        break;
    case kRowTel: {
        // A number of the newest cards is a "tel:" address.
        std::string number = OneLine(Text(value));
        if (StartsWithText(number, "tel:")) number.erase(0, 4);
        Telephone(params, number, kept);
        break;
    }
    case kRowAdr:
        PostalAddress(params, value, kept);
        break;
    case kRowUrl:
        Keep(m_urlLine);
        Store(kAFWebSite, OneLine(Text(value)));
        m_urlLine = kept;
        break;
    case kRowEmail: {
        if (!params.Has("PREF") && m_haveEMail) {
            Keep(kept);
            break;
        }
        Keep(m_emailLine);
        Store(kAFEMail, OneLine(Text(value)));
        m_emailLine = kept;
        m_haveEMail = true;
        m_derivedPreference = kPreferEMail;
        break;
    }
    case kRowBday: {
        // The basic form "19700131", and the extended form "1970-01-31" of newer cards.
        std::string digits = value;
        if (digits.size() >= 10 && digits[4] == '-' && digits[7] == '-')
            digits = digits.substr(0, 4) + digits.substr(5, 2) + digits.substr(8);
        Store(kAFBirthday, FormatVCardDate(NumberAt(digits, 6, std::string::npos), NumberAt(digits, 4, 2),
                                           NumberAt(digits, 0, 4)));
        break;
    }
    case kRowVoiceBox:
        Store(kAFVoiceBox, OneLine(value));
        break;
    case kRowCategory:
        m_record.categories = static_cast<uint32_t>(DecimalValue(value));
        break;
    case kRowAltEmail:
        Store(kAFAltEMail, OneLine(value));
        break;
    case kRowDefaultAddr:
        m_record.preferredType = static_cast<uint8_t>(DecimalValue(value) & 0xFF);
        break;
    case kRowPdaCategory:
        Store(kAFPDACategory, value);
        break;
    case kRowKernoBday:
        Store(kAFBirthday, value);
        break;
    }
}

// The kind of a number is its last VOICE or FAX word, its place the last of WORK, HOME, CELL and PAGER.
// PREF ranks a number above the others of its place; alone it makes the preferred office number.
void CardReader::Telephone(const Params& params, const std::string& value, const std::string& kept)
{
    enum { kNoKind, kVoice, kFax } kind = kNoKind;
    enum { kNoPlace, kWork, kHome, kCell, kPager } place = kNoPlace;
    bool preferred = false;
    for (const std::string& w : params.words) {
        if (w == "VOICE") kind = kVoice;
        else if (w == "FAX") kind = kFax;
        else if (w == "WORK") place = kWork;
        else if (w == "HOME") place = kHome;
        else if (w == "CELL") place = kCell;
        else if (w == "PAGER") place = kPager;
        else if (w == "PREF") preferred = true;
    }
    if (kind == kFax) {
        if (place == kCell || place == kPager) return;
        const int rank = preferred ? 3 : place == kWork ? 2 : place == kHome ? 1 : 0;
        if (rank > m_fax1.rank) {
            // The first number moves to the second place; the number that held that is kept.
            Keep(m_fax2.line);
            Store(kAFAltFaxNumber, Stored(kAFFaxNumber));
            m_fax2 = m_fax1;
            Store(kAFFaxNumber, value);
            m_fax1.rank = rank;
            m_fax1.line = kept;
            if (m_derivedPreference != kPreferEMail) m_derivedPreference = kPreferFaxDerived;
        } else {
            Take(m_fax2, rank, kAFAltFaxNumber, value, kept);
        }
        return;
    }
    switch (place) {
    case kNoPlace: Take(m_office, preferred ? 3 : 0, kAFPhoneOffice, value, kept); break;
    case kWork: Take(m_office, preferred ? 3 : 2, kAFPhoneOffice, value, kept); break;
    case kHome: Take(m_home, preferred ? 2 : kind == kVoice ? 1 : 0, kAFPhonePrivate, value, kept); break;
    case kCell:
        if (m_haveCell) {
            Keep(kept);
            break;
        }
        Store(kAFPhoneMobile, value);
        m_haveCell = true;
        break;
    case kPager:
        if (m_havePager) {
            Keep(kept);
            break;
        }
        Store(kAFSMSNumber, value);
        m_havePager = true;
        if (m_derivedPreference < 0) m_derivedPreference = kPreferSms;
        break;
    }
}

// The first of the words WORK, HOME and POSTAL ranks the address.
void CardReader::PostalAddress(const Params& params, const std::string& value, const std::string& kept)
{
    int rank = 0;
    for (const std::string& w : params.words) {
        rank = w == "WORK" ? 3 : w == "HOME" ? 2 : w == "POSTAL" ? 1 : 0;
        if (rank) break;
    }
    if (rank <= m_address.rank) {
        Keep(kept);
        return;
    }
    Keep(m_address.line);
    m_address.rank = rank;
    m_address.line = kept;
    // Post-office box and extended address have no place in the record.
    const std::vector<std::string> parts = Parts(value);
    const int numbers[] = {kAFStreet, kAFCity, kAFState, kAFZipCode, kAFCountry};
    for (size_t i = 0; i < 5; i++) Store(numbers[i], i + 2 < parts.size() ? parts[i + 2] : std::string());
}

void CardReader::Finish()
{
    if (!m_kept.empty()) {
        std::string notes;
        for (const std::string& line : m_kept) notes += line + "\r\n";
        const std::string old = m_result.hasLongNotes ? m_result.longNotes : Stored(kAFNotes);
        if (!old.empty()) notes += "\r\n" + old;
        SetNotes(notes);
    }
    if (m_derivedPreference >= 0) m_record.preferredType = static_cast<uint8_t>(m_derivedPreference);
}

// ---------------------------------------------------------------------------------------------------
// Writing

// Appends text to the card, folding before the octet that would make the line longer than it may be:
// CR LF and a blank, which readers take away again. `column` is the length of the card's last line.
void AppendFolded(std::string& card, size_t& column, const std::string& text)
{
    for (char c : text) {
        if (column >= kLineOctets) {
            card += "\r\n ";
            column = 1;
        }
        card += c;
        column++;
    }
}

// The name part of a line, folded, when it is too long, before a ";" where one allows it.
void AppendNamePart(std::string& card, size_t& column, const std::string& names)
{
    const std::vector<std::string> parts = Split(names, ';');
    for (size_t i = 0; i < parts.size(); i++) {
        const std::string part = (i ? ";" : "") + parts[i];
        if (i && column + part.size() > kLineOctets) {
            card += "\r\n ";
            column = 1;
        }
        AppendFolded(card, column, part);
    }
}

// A quoted-printable value with soft line breaks: an escape is never cut, and no line, its "=" counted,
// is longer than 76 octets. A blank that would begin a line, or end the value, is escaped too, as
// readers take it for a fold or cut it.
void AppendQuotedPrintable(std::string& card, size_t& column, const std::string& encoded, bool lineStart,
                           bool valueEnd)
{
    for (size_t i = 0; i < encoded.size();) {
        std::string piece = encoded.substr(i, encoded[i] == '=' ? 3 : 1);
        i += piece.size();
        const bool blank = piece.size() == 1 && IsBlank(piece[0]);
        if (blank && valueEnd && i == encoded.size()) piece = HexEscape('=', piece[0]);
        if (column + piece.size() > kLineOctets) {
            card += "=\r\n";
            column = 0;
            lineStart = true;
        }
        if (blank && lineStart) piece = HexEscape('=', piece[0]);
        card += piece;
        column += piece.size();
        lineStart = false;
    }
}

// One line of a card: the names joined with ";", the values (OEM, written as ANSI) joined with ";". A
// line whose values are all empty is not written. Values with 8-bit characters, line ends or blanks at
// either end make the line quoted-printable (as `quoted` does always); an encoded value of 8-bit
// characters names the ANSI charset, which readers need to make characters of the decoded bytes.
void WriteVCardLine(std::string& card, bool quoted, const char* names, const std::vector<std::string>& values,
                    const char* charset)
{
    bool any = false, eightBit = false, lineEnd = false;
    std::vector<std::string> ansi;
    for (const std::string& v : values) {
        any = any || !v.empty();
        ansi.push_back(OemToAnsi(v));
        for (char c : ansi.back()) {
            eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
            lineEnd = lineEnd || c == '\r' || c == '\n';
        }
    }
    if (!any) return;
    // Readers cut blanks at either end of a line's value.
    const bool edgeBlank = (!ansi.front().empty() && IsBlank(ansi.front().front())) ||
                           (!ansi.back().empty() && IsBlank(ansi.back().back()));
    quoted = quoted || eightBit || lineEnd || edgeBlank;
    std::string nameParts = names;
    if (quoted) nameParts += ";ENCODING=QUOTED-PRINTABLE";
    if (quoted && eightBit && charset && *charset) nameParts += std::string(";CHARSET=") + charset;
    size_t column = 0;
    AppendNamePart(card, column, nameParts);
    AppendFolded(card, column, ":");
    for (size_t i = 0; i < ansi.size(); i++) {
        if (!quoted) AppendFolded(card, column, ansi[i]);
        else AppendQuotedPrintable(card, column, QpEncodeVCardValue(ansi[i], kQpValueLimit), i == 0, true);
        if (i + 1 < ansi.size()) {
            if (quoted) AppendQuotedPrintable(card, column, ";", false, false);
            else AppendFolded(card, column, ";");
        }
    }
    card += "\r\n";
}

void WriteVCardLine(std::string& card, const char* names, const std::string& value, const char* charset)
{
    WriteVCardLine(card, false, names, std::vector<std::string>{value}, charset);
}

std::string PostalLabel(AddressRecord& record)
{
    const std::string street = GetAddressField(record, kAFStreet), city = GetAddressField(record, kAFCity),
                      state = GetAddressField(record, kAFState), zip = GetAddressField(record, kAFZipCode),
                      country = GetAddressField(record, kAFCountry);
    std::string place = city;
    if (!state.empty()) place += place.empty() ? state : ", " + state;
    if (!zip.empty()) place += place.empty() ? zip : " " + zip;
    std::string label;
    for (const std::string* line : {&street, static_cast<const std::string*>(&place), &country}) {
        if (line->empty()) continue;
        if (!label.empty()) label += "\r\n";
        label += *line;
    }
    return label;
}

} // namespace

std::string FormatVCardDate(int day, int month, int year)
{
    if (year < 1900) year += 1900;
    char text[48];
    snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
    return text;
}

bool ParseVCardDate(const char* text, int* day, int* month, int* year)
{
    int* parts[] = {day, month, year};
    bool complete = true;
    for (int* part : parts) {
        *part = 0;
        while (*text && !isdigit(static_cast<unsigned char>(*text))) text++;
        if (!*text) {
            complete = false;
            continue;
        }
        for (int digits = 0; isdigit(static_cast<unsigned char>(*text)); text++)
            if (digits++ < 9) *part = *part * 10 + (*text - '0');
    }
    return complete;
}

std::string QpEncodeVCardValue(const std::string& value, size_t limit)
{
    std::string encoded;
    for (char c : value) {
        if (encoded.size() >= limit) break;
        if (static_cast<unsigned char>(c) >= 0x80 || c == '=' || c == '\r' || c == '\n') encoded += HexEscape('=', c);
        else encoded += c;
    }
    return encoded;
}

void ReadVCard(const char* data, size_t size, AddressRecord& record, UserFieldArray* fields,
               VCardReadResult& result)
{
    memset(&record, 0, sizeof record);
    result = VCardReadResult();
    if (!data) size = 0;
    // A byte order mark says the card is Unicode text: UTF-8 after it, or UTF-16 made UTF-8 here.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    std::string converted;
    bool utf8 = false;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        data += 3;
        size -= 3;
        utf8 = true;
    } else if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        converted = Utf16ToUtf8(bytes + 2, size - 2, bytes[0] == 0xFE);
        data = converted.data();
        size = converted.size();
        utf8 = true;
    }
    CardReader reader(record, fields, result, utf8);
    reader.Run(data ? data : "", size);
}

size_t WriteVCard(const AddressRecord& source, const char* notes, const std::vector<VCardUserField>& fields,
                  time_t now, const char* charset, char* output, size_t size)
{
    // The record's texts are converted on the way out; the caller's record stays as it is.
    AddressRecord record = source;
    auto text = [&record](int number) { return std::string(GetAddressField(record, number)); };
    std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    WriteVCardLine(card, "FN", text(kAFDisplayName), charset);
    WriteVCardLine(card, false, "N",
                   {text(kAFLastName), text(kAFFirstName), text(kAFMiddleInitial), text(kAFSalutation)}, charset);
    // A company name of several lines is written as one: each run of line ends becomes a blank.
    WriteVCardLine(card, "ORG", OneLine(text(kAFCompany)), charset);
    WriteVCardLine(card, "TITLE", text(kAFTitle), charset);
    WriteVCardLine(card, "TEL;WORK;VOICE", text(kAFPhoneOffice), charset);
    WriteVCardLine(card, "TEL;HOME;VOICE", text(kAFPhonePrivate), charset);
    WriteVCardLine(card, "TEL;CELL;VOICE", text(kAFPhoneMobile), charset);
    WriteVCardLine(card, "TEL;PAGER;VOICE", text(kAFSMSNumber), charset);
    WriteVCardLine(card, "TEL;WORK;FAX", text(kAFFaxNumber), charset);
    WriteVCardLine(card, "TEL;HOME;FAX", text(kAFAltFaxNumber), charset);
    WriteVCardLine(card, "X-KERNO-VOICEBOX", text(kAFVoiceBox), charset);
    WriteVCardLine(card, "X-KERNO-CATEGORY", std::to_string(static_cast<int32_t>(record.categories)), charset);
    WriteVCardLine(card, "X-KERNO-2EMAIL", text(kAFAltEMail), charset);
    WriteVCardLine(card, "X-KERNO-DEFAULTADDR", std::to_string(static_cast<unsigned>(record.preferredType)), charset);
    WriteVCardLine(card, "X-KERNO-PDACATEGORY", text(kAFPDACategory), charset);
    WriteVCardLine(card, "EMAIL;PREF;INTERNET", text(kAFEMail), charset);
    WriteVCardLine(card, "URL;WORK", text(kAFWebSite), charset);
    WriteVCardLine(card, true, "ADR;WORK",
                   {std::string(), std::string(), text(kAFStreet), text(kAFCity), text(kAFState), text(kAFZipCode),
                    text(kAFCountry)},
                   charset);
    WriteVCardLine(card, true, "LABEL;WORK", {PostalLabel(record)}, charset);
    const std::string birthday = text(kAFBirthday);
    if (!birthday.empty()) {
        int day = 0, month = 0, year = 0;
        ParseVCardDate(birthday.c_str(), &day, &month, &year);
        if (year < 1900) year += 1900;
        char line[64];
        snprintf(line, sizeof line, "%04d%02d%02d", year, month, day);
        WriteVCardLine(card, "BDAY", line, charset);
        WriteVCardLine(card, "X-KERNO-BDAY", birthday, charset);
    }
    const std::string ownNotes = text(kAFNotes);
    const bool notesElsewhere = ownNotes.empty() || ownNotes[0] == kNotesInBodyFile;
    WriteVCardLine(card, true, "NOTE", {notesElsewhere ? std::string(notes ? notes : "") : ownNotes}, charset);
    for (const VCardUserField& field : fields) {
        const std::string names = kUserFieldPrefix + XNameOf(field.first);
        WriteVCardLine(card, true, names.c_str(), {AnsiToOem(field.second)}, charset);
    }
    struct tm utc = {};
#ifdef _WIN32
    if (const struct tm* split = gmtime(&now)) utc = *split;
#else
    gmtime_r(&now, &utc);
#endif
    char revision[32];
    strftime(revision, sizeof revision, "REV:%Y%m%dT%H%M%SZ\r\n", &utc);
    card += revision;
    card += "END:VCARD\r\n";

    if (output && size) {
        if (card.size() < size) memcpy(output, card.c_str(), card.size() + 1);
        else output[0] = 0;
    }
    return card.size();
}

} // namespace knapi
