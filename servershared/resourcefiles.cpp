// The heads of the fax resource files and the form and country records.
#include "resourcefiles.h"
#include <algorithm>
#include <cstring>

namespace knapi {

namespace {

// Coverpage files begin with these bytes, and the display name follows on the same line.
const char kCoverpageMark[] = "@@;";
const size_t kCoverpageMarkLength = sizeof kCoverpageMark - 1;
// The first byte of a broadcast description line, and of any member line that names nobody.
const char kDescriptionMark = ';';

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The rest of the first line from `start` on, blanks before it skipped: up to CR, LF or a zero byte,
// inside the head and at most kResourceNameChars long.
std::string FirstLineFrom(const uint8_t* head, size_t length, size_t start)
{
    // Bytes past kResourceHeadBytes are never looked at, even when more are given.
    length = std::min(length, kResourceHeadBytes);
    size_t at = start;
    while (at < length && IsBlank(head[at])) ++at;
    size_t end = at;
    // Stops at 80 characters, a line end, a zero byte or the end of the head, whichever comes
    // first.
    while (end < length && end - at < kResourceNameChars && head[end] != '\r' && head[end] != '\n' && head[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char*>(head) + at, end - at);
}

// A text of a record field that may lack its terminator: it ends with the field.
std::string FieldText(const uint8_t* record, size_t length, size_t offset, size_t fieldSize)
{
    // A record read too short to reach the field gives an empty text.
    if (offset >= length) return std::string();
    // Reads no further than the field or the bytes read; strnlen stops at the first zero in that
    // room.
    size_t room = std::min(fieldSize, length - offset);
    const char* text = reinterpret_cast<const char*>(record) + offset;
    return std::string(text, strnlen(text, room));
}

template <size_t N>
bool PutField(char (&field)[N], const std::string& text)
{
    // The text must leave room for its terminator and hold no zero byte of its own: a 254-byte
    // field takes at most 253 characters.
    if (text.size() >= N || text.find('\0') != std::string::npos) return false;
    // The whole field is zeroed, so no old bytes remain behind the text.
    memset(field, 0, N);
    memcpy(field, text.data(), text.size());
    return true;
}

} // namespace

std::string CoverpageDisplayName(const uint8_t* head, size_t length)
{
    // At least one byte must follow the mark; otherwise the result is an empty name.
    if (!head || length <= kCoverpageMarkLength || memcmp(head, kCoverpageMark, kCoverpageMarkLength) != 0)
        return std::string();
    return FirstLineFrom(head, length, kCoverpageMarkLength);
}

BroadcastHead ReadBroadcastHead(const uint8_t* head, size_t length, std::string& description)
{
    description.clear();
    // Three bytes or fewer are ignored, even when they begin with the mark.
    if (!head || length <= 3) return BroadcastHead::Ignored;
    if (head[0] != kDescriptionMark) return BroadcastHead::ByFileName;
    description = FirstLineFrom(head, length, 1);
    // A ";" line with only blanks gives an empty description and is ignored.
    return description.empty() ? BroadcastHead::Ignored : BroadcastHead::Described;
}

std::vector<std::string> BroadcastListMembers(const uint8_t* data, size_t length)
{
    std::vector<std::string> members;
    if (!data) return members;
    size_t at = 0;
    while (at < length) {
        size_t end = at;
        while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
        const char* line = reinterpret_cast<const char*>(data) + at;
        // A zero byte cuts the line short; the bytes after it up to the line end are skipped.
        size_t size = strnlen(line, end - at);
        // Steps over a single line-end byte, so CR LF leaves an empty line that is dropped below.
        at = end + 1;
        size_t first = 0;
        while (first < size && IsBlank(static_cast<uint8_t>(line[first]))) ++first;
        while (size > first && IsBlank(static_cast<uint8_t>(line[size - 1]))) --size;
        // After the blanks are cut, empty lines and lines starting with ";" are skipped.
        if (size > first && line[first] != kDescriptionMark) members.emplace_back(line + first, size - first);
    }
    return members;
}

bool FormRecordName(const uint8_t* record, size_t length, std::string& name)
{
    name.clear();
    if (!record || length == 0) return false;
    // Bit 0 set means the form is unused; the name stays empty.
    if (record[0] & kFormUnused) return false;
    name = FieldText(record, length, offsetof(FormRecord, name), sizeof(FormRecord::name));
    return true;
}

void CountryRecordTexts(const uint8_t* record, size_t length, std::string& code, std::string& name)
{
    // A null record gives two empty texts.
    code = record ? FieldText(record, length, offsetof(CountryRecord, code), sizeof(CountryRecord::code)) : std::string();
    name = record ? FieldText(record, length, offsetof(CountryRecord, name), sizeof(CountryRecord::name)) : std::string();
}

// Writes the mark, one blank and the name, then CR LF; FirstLineFrom skips that blank when reading
// it back.
std::string CoverpageHead(const std::string& displayName) { return kCoverpageMark + (" " + displayName) + "\r\n"; }

std::string BroadcastHeadLine(const std::string& description) { return kDescriptionMark + description + "\r\n"; }

bool MakeFormRecord(const std::string& name, bool used, FormRecord& record)
{
    record = FormRecord();
    // When the name does not fit, the record keeps only its flags and false is returned.
    record.flags = used ? 0 : kFormUnused;
    return PutField(record.name, name);
}

bool MakeCountryRecord(const std::string& code, const std::string& name, CountryRecord& record)
{
    record = CountryRecord();
    // When the code does not fit, the name is never set, because && stops early.
    return PutField(record.code, code) && PutField(record.name, name);
}

} // namespace knapi
