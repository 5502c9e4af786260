// The contact record: the server keeps one fixed 512-byte record with every contact entry (kind 43,
// beside the entry's own record), holding the category bits, the preferred message type and a typed
// string list of the contact's texts. Texts are OEM; the euro sign is the OEM byte 0x7F.
//
// This part holds the layout and the field list operations, free of Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace knapi {

const int kAddressRecordBytes = 512;
const int kAddressFieldsSize = 436;
// The record kind of contact records in the transport's record commands.
const int kKindAddressRecord = 43;
// The single character of the notes field that says the notes are in the entry's body file.
const char kNotesInBodyFile = '\x0C';
// Where the notes begin in the body file; the bytes before them belong to the server.
const int kNotesBodyOffset = 512;

// KnPreferredMessageTypes as the record stores it.
const uint8_t kPreferFax = 0;
const uint8_t kPreferEMailType = 2;

// The numbers of the texts in the field list.
enum AddressField : int {
    kAFDisplayName = 4, // also the entry's subject
    kAFFaxNumber = 10,
    kAFPhoneOffice = 12,
    kAFLastName = 13,
    kAFStreet = 14,
    kAFCity = 15,
    kAFCountry = 16,
    kAFNotes = 17,      // the notes, or kNotesInBodyFile
    kAFFilingName = 18, // written with the display name; stands in for it when that is empty
    kAFFirstName = 30,
    kAFMiddleInitial = 31,
    kAFSalutation = 33,
    kAFTitle = 34,
    kAFCompany = 35,
    kAFZipCode = 36,
    kAFPhonePrivate = 38,
    kAFPhoneMobile = 39,
    kAFAltFaxNumber = 40,
    kAFEMail = 41,
    kAFVoiceBox = 42,
    kAFSMSNumber = 43,
    kAFBirthday = 45,
    kAFWebSite = 46,
    kAFState = 47,
    kAFAltEMail = 48,
    kAFPDACategory = 49,
};

#pragma pack(push, 1)
struct AddressRecord {
    uint8_t reserved0[8];  // 0   not interpreted; zero in records we make
    uint32_t categories;   // 8   the Bit values of the address categories
    uint8_t preferredType; // 12  KnPreferredMessageTypes
    uint8_t reserved13[63]; // 13 not interpreted; 13-16 carry a notes handle from the vCard reader (below)
    char fields[kAddressFieldsSize]; // 76 the typed string list
};
#pragma pack(pop)
static_assert(sizeof(AddressRecord) == kAddressRecordBytes, "the contact record is 512 bytes");
static_assert(offsetof(AddressRecord, categories) == 8, "category bits at +8");
static_assert(offsetof(AddressRecord, preferredType) == 12, "preferred type at +12");
static_assert(offsetof(AddressRecord, reserved13) == 13, "notes handle at +13");
static_assert(offsetof(AddressRecord, fields) == 76, "field list at +76");

// A new contact's record: zeroed, an empty field list, preferring e-mail.
void InitAddressRecord(AddressRecord& record);

// The field's OEM text inside the record; never null (an empty text when the field is missing).
const char* GetAddressField(AddressRecord& record, int number);
// Replaces a field with an OEM text; a null or empty text removes it, a longer one than the list has
// room for is cut to that room.
void SetAddressField(AddressRecord& record, const char* text, int number);

// The vCard reader hands over notes too long for the field list in a global memory block, named in
// bytes 13-16. The record is stored and handed around, so those bytes hold a number of the process's
// handle table, never the block's address (items/longnotes.h; outside callers take the block with the
// export KNVCardTakeNotes).
uint32_t GetNotesHandle(const AddressRecord& record);
void SetNotesHandle(AddressRecord& record, uint32_t handle);

} // namespace knapi
