// Property files of older entries in their line-based text form. Such a file can answer four
// properties, taken from marked sections of the text; before the first write the store copies them into
// a new binary file. The reading here works on the store's byte source only.
#pragma once
#include "propformat.h"

namespace knapi {

// Marker and key texts of the text form, found anywhere in a line without regard to case.
extern const char kLegacyAdditionalMarker[];
extern const char kLegacyHeaderMarker[];
extern const char kLegacyTrackingMarker[];

const uint32_t kLegacyReplyToId = 14;
const uint32_t kLegacyHeaderId = 17;
const uint32_t kLegacyWholeTextId = 20;
const uint32_t kLegacyTrackingId = 30;

// One tracking record as it is handed out: the fixed part, then a typed string list (1 user name,
// 2 additional text).
#pragma pack(push, 1)
struct TrackingRecord {
    int32_t date;
    int32_t command;
    uint8_t reserved[20];
    char strings[2000];
};
#pragma pack(pop)
static_assert(sizeof(TrackingRecord) == 2028, "tracking record buffer is 2028 bytes");
static_assert(offsetof(TrackingRecord, strings) == 28, "strings follow a 28-byte fixed part");
const int kTrackingFixedLength = 28;
const int kTrackingLargestRecord = 2428;

// Reached through PropertyStore::Read for a text file; same results and error codes. The cursor is
// null for a read without one.
int ReadLegacyProperty(PropertyStore& store, uint32_t id, char* buffer, int length, PropertyCursor* cursor);

// Copies the four properties of the text file into the binary store. False when a write fails; the
// target's error code says why.
bool CopyLegacyProperties(PropertyStore& from, PropertyStore& to);

} // namespace knapi
