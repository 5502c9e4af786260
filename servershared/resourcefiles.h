// The fax resources as the server keeps them: the heads of coverpage and broadcast-list files and the
// form and country records. Free of the platform, so that the server, the library and the native
// harness read and write them through the same code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace knapi {

// Only this much of a resource file is looked at for its name.
const size_t kResourceHeadBytes = 256;
// The longest display name or description taken from a file's first line.
const size_t kResourceNameChars = 80;

#pragma pack(push, 1)

// A form record (kind 30). The library lists forms with the first 100 bytes of a record and form
// layouts with all 256.
struct FormRecord {
    uint8_t flags;   // +0 bit 0: not used
    uint8_t spare1;  // +1
    char name[254];  // +2 zero-terminated, OEM
};

// A country record (kind 25).
struct CountryRecord {
    uint8_t spare0[2]; // +0
    char code[31];     // +2 zero-terminated, OEM
    char name[253];    // +33 zero-terminated, OEM
};

#pragma pack(pop)

static_assert(sizeof(FormRecord) == 256 && offsetof(FormRecord, name) == 2, "form record");
static_assert(sizeof(CountryRecord) == 286 && offsetof(CountryRecord, code) == 2 &&
                  offsetof(CountryRecord, name) == 33,
              "country record");

const uint32_t kKindFaxForm = 30;
const uint32_t kKindCountry = 25;
const uint8_t kFormUnused = 0x01;
// The short read of the form list.
const size_t kFormListBytes = 100;

// The display name of a coverpage file from its first bytes (OEM, as in the file): empty when the file
// is no coverpage or its first line names nothing.
std::string CoverpageDisplayName(const uint8_t* head, size_t length);

// How a broadcast-list file is listed, from its first bytes.
enum class BroadcastHead {
    Ignored,     // too short, or a description line that says nothing
    ByFileName,  // no description line: the file name serves as description
    Described,   // the description (OEM) is in the text
};
BroadcastHead ReadBroadcastHead(const uint8_t* head, size_t length, std::string& description);

// The members of a whole broadcast-list file: one recipient text a line, blanks around it cut; empty
// lines, the description line and other lines whose text begins with ";" name nobody. A zero byte ends its line.
std::vector<std::string> BroadcastListMembers(const uint8_t* data, size_t length);

// The name of a form record read with `length` bytes, and whether the record is in use. A name that
// fills the bytes read without its terminator ends with them.
bool FormRecordName(const uint8_t* record, size_t length, std::string& name);
// The two texts of a country record read with `length` bytes.
void CountryRecordTexts(const uint8_t* record, size_t length, std::string& code, std::string& name);

// The file heads as the server writes them.
std::string CoverpageHead(const std::string& displayName);
std::string BroadcastHeadLine(const std::string& description);
// False when a text does not fit its field with its terminator.
bool MakeFormRecord(const std::string& name, bool used, FormRecord& record);
bool MakeCountryRecord(const std::string& code, const std::string& name, CountryRecord& record);

} // namespace knapi
