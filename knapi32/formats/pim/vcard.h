// vCards for contacts: the reader that fills a contact record (and user fields) from a card of version
// 2.1, 3.0 or 4.0, and the writer that makes a version 2.1 card of a contact record, its notes and its
// user fields.
//
// Records hold OEM text. The reader takes each value in its card's charset (the CHARSET parameter; else
// UTF-8 for cards of version 3.0 and later and for files that begin with a byte order mark, ANSI for
// older cards); the writer writes ANSI text and names the charset wherever a value has 8-bit
// characters. The reader keeps every line that does not win a place in the record (a second office
// number, an address that loses against a better one) and appends those lines to the notes, so that
// nothing of a card is lost on the way in. Of a file of several cards only the first is read.
//
// Byte-level code only: no Windows headers, so that it also builds natively for the sanitizers. The
// exports, the file access and the contact objects are in vcardexports.cpp.
#pragma once
#include "core/userfieldrecord.h"
#include "items/contactrecord.h"
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace knapi {

// The room of the flat writers that get no size from their caller, the room the library's own caller
// always gave them.
const size_t kVCardFlatRoom = 3000;
// The longest line the reader takes at once; a longer one is read as several.
const size_t kVCardLineRoom = 2048;
// A text is cut to this many characters when it is stored in the record; notes to kVCardNotesMax.
const size_t kVCardTextMax = 150;
const size_t kVCardNotesMax = 249;
// Lines beyond this many that win no place in the record are dropped.
const int kVCardSavedLinesMax = 128;

// What the reader makes of a card besides the record: notes too long for the record (the notes field
// then holds the form feed) and the user fields (when the caller asked for them; the list owns them).
struct VCardReadResult {
    bool hasLongNotes = false;
    std::string longNotes; // OEM
    // The file holds another card after the first, which was not read.
    bool moreCards = false;
};

// Reads the card's bytes into the record, which is zeroed first. User fields go into the list when one
// is given. Every read stays inside the bytes given.
void ReadVCard(const char* data, size_t size, AddressRecord& record, UserFieldArray* fields,
               VCardReadResult& result);

// One user field as the writer takes it: its name and its value as ANSI text. The name goes into the
// card as a property name that only holds letters, digits and "-"; the reader gives the same name back.
using VCardUserField = std::pair<std::string, std::string>;

// Writes the card of a record into an output of `size` bytes (its NUL included). The notes (OEM; may be
// null) stand in for the record's notes field when that is empty or the form feed. `now` is the UTC
// time of the REV line; `charset` the MIME name of the ANSI code page (may be null). Returns the length
// the card needs without its NUL; when that does not fit the size, the output holds an empty text (when
// it has room for one) and nothing else was written.
size_t WriteVCard(const AddressRecord& record, const char* notes, const std::vector<VCardUserField>& fields,
                  time_t now, const char* charset, char* output, size_t size);

// Pieces of the two, open for tests.
// "dd.mm.yyyy" of a day, month and year; years below 1900 count from 1900.
std::string FormatVCardDate(int day, int month, int year);
// Reads "dd.mm.yyyy" (any non-digits between the numbers); false when a number is missing.
bool ParseVCardDate(const char* text, int* day, int* month, int* year);
// Quoted-printable of a value: bytes from 0x80, "=", CR and LF escaped; stops once `limit` characters
// were produced, never inside an escape.
std::string QpEncodeVCardValue(const std::string& value, size_t limit);

} // namespace knapi
