// The records of the ID files and the header of their transfer to the device. The desktop writes the
// files and sends them; the device keeps them and reads them in its next run. Both programs read these
// layouts, so they are fixed byte for byte: packed, little-endian, no file header. Kept free of the
// framework so that the codec can be built and checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)

// One mail or job.
struct MAILIDS {
    char DeviceEntryID[39];  // zero-terminated, rest zero
    char ServerID[256];      // zero-terminated, rest zero
    uint32_t Flags;          // IDFlagNoDeviceCopy | IDFlagOneWay
    uint32_t Time1Low;
    uint32_t Time1High;
    uint32_t Time2Low;       // the mail's last change on the device, which the device compares
    uint32_t Time2High;
};

// One contact, task or appointment.
struct ITEMIDS {
    int32_t DeviceNumber;
    char ServerID[256];
    uint32_t Flags;
    uint32_t Checksum;
};

// In front of every file sent to the device, and echoed back by it. Code 0 with size 0 ends the
// transfer.
struct DatFileHeader {
    uint8_t Code;
    uint32_t Size;
};

#pragma pack(pop)

static_assert(sizeof(MAILIDS) == 315, "mail ID record");
static_assert(offsetof(MAILIDS, ServerID) == 39 && offsetof(MAILIDS, Flags) == 295, "mail ID record");
static_assert(offsetof(MAILIDS, Time1Low) == 299 && offsetof(MAILIDS, Time2Low) == 307, "mail ID record");
static_assert(offsetof(MAILIDS, Time2High) == 311, "mail ID record");
static_assert(sizeof(ITEMIDS) == 268, "item ID record");
static_assert(offsetof(ITEMIDS, ServerID) == 4 && offsetof(ITEMIDS, Flags) == 260, "item ID record");
static_assert(offsetof(ITEMIDS, Checksum) == 264, "item ID record");
static_assert(sizeof(DatFileHeader) == 5 && offsetof(DatFileHeader, Size) == 1, "transfer header");

// The flag bits as both programs read them.
enum : uint32_t {
    // The device answered the transfer with an empty ID: the record takes no part in finding the
    // items deleted on the device.
    IDFlagNoDeviceCopy = 1,
    // The entry synchronises one way from the server to the device: the device takes its item as
    // unchanged and does not send it.
    IDFlagOneWay = 2,
};

// Transfer codes; each names one file.
enum IDFileCode : int {
    IDFileEnd = 0,
    IDFileMailIn = 1,
    IDFileMailSent = 2,
    IDFileMailDeleted = 3,
    IDFileAddresses = 4,
    IDFileTasks = 5,
    IDFileDates = 6,
    IDFileJobs = 7,
};

// The file each transfer code names, in the program folder of either side; null for a code that names
// none.
inline const char* IDFileName(int code)
{
    static const char* const names[] = {"MailIDsIn.dat", "MailIDsSent.dat", "MailIDsDel.dat", "AddrIDs.dat",
                                        "TaskIDs.dat",   "CalendarIDs.dat", "JobIDs.dat"};
    return code >= IDFileMailIn && code <= IDFileJobs ? names[code - 1] : nullptr;
}

// Copies a text into a fixed field: cut to the field's size less one, the rest zero.
inline void PutIDText(char* field, size_t fieldSize, const char* text)
{
    std::memset(field, 0, fieldSize);
    size_t n = text ? std::strlen(text) : 0;
    if (n > fieldSize - 1) n = fieldSize - 1;
    if (n) std::memcpy(field, text, n);
}

// A field read from a file need not hold its NUL; the text never runs past the field.
inline size_t IDTextLength(const char* field, size_t fieldSize)
{
    const void* nul = std::memchr(field, 0, fieldSize);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : fieldSize;
}
