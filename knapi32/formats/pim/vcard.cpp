// The vCard reader and writer.
//
// The reader takes a card line by line (lines of at most 2047 characters, as the card's own line buffer
// had them). Each known property decodes its quoted-printable value, reading the continuation lines of
// soft line breaks, converts it to OEM and finds its place in the record. Of the numbers, addresses and
// e-mail addresses that compete for one place the better ranked wins; the loser's line is kept, exactly
// as it stood with its value decoded, and all kept lines end up in front of the notes.
#include "formats/pim/vcard.h"
#include "typedstrings.h"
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
// Soft line breaks of the writer: after this many value characters, or before an escape this late.
const int kQpLineBreak = 76;
const int kQpEscapeBreak = 73;

// KnPreferredMessageTypes that the reader derives.
const int kPreferFaxDerived = 0;
const int kPreferEMail = 2;
const int kPreferSms = 4;

bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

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

// The lines of a card as the reader's line buffer takes them: through the line feed, but never more
// than the room less one characters at once.
class CardLines {
public:
    CardLines(const char* data, size_t size) : m_data(data), m_size(size) {}

    bool Next(std::string& line, size_t room = kVCardLineRoom)
    {
        line.clear();
        if (m_at >= m_size || room < 2) return false;
        const size_t most = std::min(room - 1, m_size - m_at);
        const void* feed = memchr(m_data + m_at, '\n', most);
        const size_t n = feed ? static_cast<size_t>(static_cast<const char*>(feed) - (m_data + m_at)) + 1 : most;
        line.assign(m_data + m_at, n);
        m_at += n;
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
void DecodeQpValue(std::string& params, std::string& value, CardLines& lines, size_t room)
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

// "TYPE=work,fax" as the old form "work;fax".
void NormalizeTypeParams(std::string& params)
{
    if (params.size() < 5 || !StartsWithText(params, "TYPE=")) return;
    params.erase(0, 5);
    for (char& c : params)
        if (c == ',') c = ';';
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
    CardReader(AddressRecord& record, UserFieldArray* fields, VCardReadResult& result)
        : m_record(record), m_fields(fields), m_result(result)
    {
    }

    void Run(const char* data, size_t size);

private:
    void Line(const std::string& line, CardLines& lines);
    void UserField(const std::string& name, std::string& params, std::string& value, CardLines& lines, size_t room);
    void Property(int row, const std::string& params, const std::string& value, const std::string& kept);
    void Telephone(const std::string& params, const std::string& value, const std::string& kept);
    void PostalAddress(const std::string& params, const std::string& value, const std::string& kept);
    void Finish();

    // A text into the record, cut to the maximum; an empty text removes the field, and one that does not
    // fit into the list stays removed.
    bool Store(int number, const std::string& text, size_t maximum = kVCardTextMax)
    {
        return SetTypedString(m_record.fields, kAddressFieldsSize, text.c_str(), static_cast<int>(maximum), number) !=
               nullptr;
    }
    std::string Stored(int number) { return GetAddressField(m_record, number); }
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
    bool m_inCard = false;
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
    while (lines.Next(line)) {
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
    const size_t colon = line.find(':', start);
    if (colon == std::string::npos || colon == start) return;
    size_t valueAt = colon + 1;
    while (valueAt < line.size() && IsBlank(line[valueAt])) valueAt++;
    if (valueAt >= line.size()) return;
    const std::string namePart = line.substr(start, colon - start);
    std::string value = line.substr(valueAt);
    const size_t semicolon = namePart.find(';');
    const std::string name = namePart.substr(0, semicolon);
    std::string params = semicolon == std::string::npos ? std::string() : namePart.substr(semicolon + 1);
    const size_t room = kVCardLineRoom - 1 - valueAt;

    if (m_fields && StartsWithText(name, kUserFieldPrefix)) {
        UserField(name, params, value, lines, room);
        return;
    }
    const int row = LookUpProperty(name);
    if (row < 0) return;
    DecodeQpValue(params, value, lines, room);
    NormalizeTypeParams(params);
    value = AnsiToOem(value);
    // The line as the notes keep it when it wins no place: its text before the value, the value decoded.
    const std::string kept = AnsiToOem(line.substr(start, valueAt - start)) + value;
    Property(row, params, value, kept);
}

void CardReader::UserField(const std::string& name, std::string& params, std::string& value, CardLines& lines,
                           size_t room)
{
    DecodeQpValue(params, value, lines, room);
    // The value goes the way of every stored text, through OEM and back.
    value = OemToAnsi(AnsiToOem(value));
    std::unique_ptr<UserFieldRecord, void (*)(UserFieldRecord*)> record(
        NewUserField(name.substr(kUserFieldPrefixLength).c_str(), 0, static_cast<int32_t>(value.size() + 1)),
        FreeUserField);
    if (!record) return;
    memcpy(record->value, value.c_str(), value.size() + 1);
    UserFieldArrayAdd(m_fields, record.get());
    record.release();
}

void CardReader::Property(int row, const std::string& params, const std::string& value, const std::string& kept)
{
    if (row >= kRowFN && row <= kRowBday && !m_inCard) return;
    switch (row) {
    case kRowBegin:
        if (SameText(value, "VCARD")) m_inCard = true;
        break;
    case kRowEnd:
        if (SameText(value, "VCARD")) m_inCard = false;
        break;
    case kRowVersion:
        m_escaped = !value.empty() && value[0] >= '3' && value[0] <= '9';
        break;
    case kRowFN:
        Store(kAFDisplayName, Text(value));
        Store(kAFFilingName, Text(value));
        break;
    case kRowN: {
        const std::vector<std::string> parts = Parts(value);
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
    case kRowTel:
        Telephone(params, Text(value), kept);
        break;
    case kRowAdr:
        PostalAddress(params, value, kept);
        break;
    case kRowUrl:
        Keep(m_urlLine);
        Store(kAFWebSite, Text(value));
        m_urlLine = kept;
        break;
    case kRowEmail: {
        bool preferred = false;
        for (const std::string& p : Split(params, ';')) preferred = preferred || SameText(p, "PREF");
        if (!preferred && m_haveEMail) {
            Keep(kept);
            break;
        }
        Keep(m_emailLine);
        Store(kAFEMail, Text(value));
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
        Store(kAFVoiceBox, value);
        break;
    case kRowCategory:
        m_record.categories = static_cast<uint32_t>(DecimalValue(value));
        break;
    case kRowAltEmail:
        Store(kAFAltEMail, value);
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

void CardReader::Telephone(const std::string& params, const std::string& value, const std::string& kept)
{
    enum { kNoKind, kVoice, kFax } kind = kNoKind;
    enum { kNoPlace, kWork, kHome, kCell, kPager, kPref } place = kNoPlace;
    for (const std::string& p : Split(params, ';')) {
        if (SameText(p, "VOICE")) kind = kVoice;
        else if (SameText(p, "FAX")) kind = kFax;
        else if (SameText(p, "WORK")) place = kWork;
        else if (SameText(p, "HOME")) place = kHome;
        else if (SameText(p, "CELL")) place = kCell;
        else if (SameText(p, "PAGER")) place = kPager;
        else if (SameText(p, "PREF")) place = kPref;
    }
    if (kind == kFax) {
        if (place == kCell || place == kPager) return;
        const int rank = place == kPref ? 3 : place == kWork ? 2 : place == kHome ? 1 : 0;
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
    case kNoPlace: Take(m_office, 0, kAFPhoneOffice, value, kept); break;
    case kWork: Take(m_office, 2, kAFPhoneOffice, value, kept); break;
    case kPref: Take(m_office, 3, kAFPhoneOffice, value, kept); break;
    case kHome: Take(m_home, kind == kVoice ? 1 : 0, kAFPhonePrivate, value, kept); break;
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

void CardReader::PostalAddress(const std::string& params, const std::string& value, const std::string& kept)
{
    const std::string first = Split(params, ';')[0];
    const int rank = SameText(first, "WORK") ? 3 : SameText(first, "HOME") ? 2 : SameText(first, "POSTAL") ? 1 : 0;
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

// One line of a card: the names joined with ";", the values (OEM, written as ANSI) joined with ";". A
// line whose values are all empty is not written. An encoded value of 8-bit characters names the ANSI
// charset, which readers need to make characters of the decoded bytes.
void WriteVCardLine(std::string& card, bool quoted, const char* names, const std::vector<std::string>& values,
                    const char* charset = nullptr)
{
    bool any = false, eightBit = false;
    std::vector<std::string> ansi;
    for (const std::string& v : values) {
        any = any || !v.empty();
        ansi.push_back(OemToAnsi(v));
        for (char c : ansi.back()) eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
    }
    if (!any) return;
    card += names;
    if (quoted) card += ";ENCODING=QUOTED-PRINTABLE";
    if (quoted && eightBit && charset && *charset) card += std::string(";CHARSET=") + charset;
    card += ':';
    int column = 0;
    for (size_t i = 0; i < values.size(); i++) {
        const std::string& value = ansi[i];
        if (!quoted) {
            card += value;
        } else {
            for (char c : QpEncodeVCardValue(value, kQpValueLimit)) {
                if (column >= kQpLineBreak || (column >= kQpEscapeBreak && c == '=')) {
                    card += "=\r\n";
                    column = 0;
                }
                card += c;
                column++;
            }
        }
        if (i + 1 < values.size()) card += ';';
    }
    card += "\r\n";
}

void WriteVCardLine(std::string& card, const char* names, const std::string& value)
{
    WriteVCardLine(card, false, names, std::vector<std::string>{value});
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
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : value) {
        if (encoded.size() >= limit) break;
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || c == '=' || c == '\r' || c == '\n') {
            encoded += '=';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

void ReadVCard(const char* data, size_t size, AddressRecord& record, UserFieldArray* fields,
               VCardReadResult& result)
{
    memset(&record, 0, sizeof record);
    result = VCardReadResult();
    CardReader reader(record, fields, result);
    reader.Run(data ? data : "", data ? size : 0);
}

size_t WriteVCard(const AddressRecord& source, const char* notes, const std::vector<VCardUserField>& fields,
                  time_t now, const char* charset, char* output, size_t size)
{
    // The record's texts are converted on the way out; the caller's record stays as it is.
    AddressRecord record = source;
    auto text = [&record](int number) { return std::string(GetAddressField(record, number)); };
    std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
    WriteVCardLine(card, "FN", text(kAFDisplayName));
    WriteVCardLine(card, false, "N",
                   {text(kAFLastName), text(kAFFirstName), text(kAFMiddleInitial), text(kAFSalutation)});
    // A company name of several lines is written as one: each run of line ends becomes a blank.
    std::string company;
    bool inLineEnd = false;
    for (char c : text(kAFCompany)) {
        const bool lineEnd = c == '\r' || c == '\n';
        if (!lineEnd) company += c;
        else if (!inLineEnd) company += ' ';
        inLineEnd = lineEnd;
    }
    WriteVCardLine(card, "ORG", company);
    WriteVCardLine(card, "TITLE", text(kAFTitle));
    WriteVCardLine(card, "TEL;WORK;VOICE", text(kAFPhoneOffice));
    WriteVCardLine(card, "TEL;HOME;VOICE", text(kAFPhonePrivate));
    WriteVCardLine(card, "TEL;CELL;VOICE", text(kAFPhoneMobile));
    WriteVCardLine(card, "TEL;PAGER;VOICE", text(kAFSMSNumber));
    WriteVCardLine(card, "TEL;WORK;FAX", text(kAFFaxNumber));
    WriteVCardLine(card, "TEL;HOME;FAX", text(kAFAltFaxNumber));
    WriteVCardLine(card, "X-KERNO-VOICEBOX", text(kAFVoiceBox));
    WriteVCardLine(card, "X-KERNO-CATEGORY", std::to_string(static_cast<int32_t>(record.categories)));
    WriteVCardLine(card, "X-KERNO-2EMAIL", text(kAFAltEMail));
    WriteVCardLine(card, "X-KERNO-DEFAULTADDR", std::to_string(static_cast<unsigned>(record.preferredType)));
    WriteVCardLine(card, "X-KERNO-PDACATEGORY", text(kAFPDACategory));
    WriteVCardLine(card, "EMAIL;PREF;INTERNET", text(kAFEMail));
    WriteVCardLine(card, "URL;WORK", text(kAFWebSite));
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
        WriteVCardLine(card, "BDAY", line);
        WriteVCardLine(card, "X-KERNO-BDAY", birthday);
    }
    const std::string ownNotes = text(kAFNotes);
    const bool notesElsewhere = ownNotes.empty() || ownNotes[0] == kNotesInBodyFile;
    WriteVCardLine(card, true, "NOTE", {notesElsewhere ? std::string(notes ? notes : "") : ownNotes}, charset);
    for (const VCardUserField& field : fields) {
        const std::string names = std::string(kUserFieldPrefix) + field.first;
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
