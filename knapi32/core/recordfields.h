// The entry record's fields as the field collection offers them: one row per field, with its name,
// where it lies in the record and how it is read and written.
#pragma once
#include "sendrec.h"
#include <cstdint>

namespace knapi {

// How a field of the record is read and written; the readers and writers themselves belong to the
// field collection.
enum class RecordFieldAccess : uint8_t {
    Int16,       // u16 at the offset
    Int32,       // u32 at the offset
    Byte,        // the byte at the offset
    Date,        // u32 local seconds at the offset, offered as an OLE date
    FixedText,   // the zero-terminated text at the offset, read-only
    TypedString, // the typed string whose number is the row's location
    HeldFlag,    // the user-hold bit of Status
};

struct RecordField {
    uint16_t variantType; // the VARIANT type the field is offered as
    const char* name;
    uint16_t location;    // byte offset in the record, or the typed string's number
    RecordFieldAccess access;
};

const int kRecordFieldCount = 77;
extern const RecordField RecordFieldTable[kRecordFieldCount];

// The row of the name, compared without regard to case, or -1.
int FindRecordField(const char* name);

} // namespace knapi
