// The contact record's field list and the notes handle of the vCard reader.
#include "items/contactrecord.h"
#include "typedstrings.h"
#include <cstring>

namespace knapi {

// Zeroing all 512 bytes clears the category bits, the notes handle in bytes 13-16 and the field
// list before the preference is set to e-mail.
void InitAddressRecord(AddressRecord& record)
{
    memset(&record, 0, sizeof record);
    record.preferredType = kPreferEMailType;
}

const char* GetAddressField(AddressRecord& record, int number)
{
    // Looks the text up by its number in the 436-byte field list that starts at offset 76.
    return GetTypedString(nullptr, record.fields, kAddressFieldsSize, number);
}

void SetAddressField(AddressRecord& record, const char* text, int number)
{
    // A null or empty text removes the field rather than storing an empty entry.
    if (!text || !*text) {
        DeleteTypedString(record.fields, kAddressFieldsSize, number);
        return;
    }
    SetTypedStringFit(record.fields, kAddressFieldsSize, text, -1, number);
}

uint32_t GetNotesHandle(const AddressRecord& record)
{
    // The handle is copied out with memcpy because it starts at offset 13 of a packed record and
    // so is not aligned for a direct uint32_t read.
    uint32_t handle;
    memcpy(&handle, record.reserved13, sizeof handle);
    return handle;
}

void SetNotesHandle(AddressRecord& record, uint32_t handle)
{
    // Writes the same four bytes that GetNotesHandle reads, leaving the rest of reserved13
    // untouched.
    memcpy(record.reserved13, &handle, sizeof handle);
}

} // namespace knapi
