// The data records of the flat API's requests that the server reads and answers as they stand, and the
// words that say how a request addresses a record. The object library fills them, the embedded server
// answers them: both include this header.
#pragma once
#include "kctl.h"
#include "sendrec.h"
#include <cstddef>
#include <cstdint>

namespace knapi {

#pragma pack(push, 1)

// The caller's query state for listing record numbers (request 32). The caller owns the block and
// keeps it across the calls of one listing; the bytes not named here are the caller's own and travel
// to the server unchanged.
struct RecordQuery {
    uint32_t continuation;  // +0 0 to start; the server's next value after each call
    uint32_t selector;      // +4 sent as parameter C
    uint32_t total;         // +8 the number of matches, from the reply's C
    uint8_t caller12[8];
    uint16_t shortParam;    // +20 sent as the short parameter
    uint8_t caller22[18];
};

// The data of a rename (request 90): the old and the new name, each in a fixed field.
struct RenameRecord {
    char oldName[152];
    char newName[152];
};

// The data of the remote file requests (request 197). The fields after the handle change their
// meaning with the sub-code: open sends mode, share and flags; read sends the chunk length and gets
// the count delivered in +8 and the bytes from +16; seek sends offset and origin and gets the
// position in +8.
struct RemoteFileData {
    int32_t handle;         // +0 -1 when opening
    uint32_t word4;         // +4 mode, chunk length or offset
    uint32_t word8;         // +8 share, count delivered, origin or position
    uint32_t word12;        // +12 flags
    uint8_t bytes[496];     // +16 the path when opening, the data read
};

// A distribution record: carried whole, never looked into here.
struct DistribRecImage {
    uint8_t bytes[900];
};

#pragma pack(pop)

static_assert(sizeof(RecordQuery) == 40, "record query");
static_assert(offsetof(RecordQuery, selector) == 4 && offsetof(RecordQuery, total) == 8 &&
                  offsetof(RecordQuery, shortParam) == 20,
              "record query fields");
static_assert(sizeof(RenameRecord) == 304 && offsetof(RenameRecord, newName) == 152, "rename record");
static_assert(sizeof(RemoteFileData) == kRequestDataSize && offsetof(RemoteFileData, word4) == 4 &&
                  offsetof(RemoteFileData, word8) == 8 && offsetof(RemoteFileData, word12) == 12 &&
                  offsetof(RemoteFileData, bytes) == 16,
              "remote file data");
static_assert(sizeof(DistribRecImage) == 900, "distribution record");

// The directory requests carry entry records whole, without looking into them.
using SendRecImage = SendRec;

// The largest read chunk that fits the reply data behind the remote file header.
const uint32_t kRemoteReadChunk = 490;
// A server version above this numbers records with 4 bytes.
const uint16_t kBigNumberingVersion = 2030;
// Parameter C values that say how a record is addressed.
const uint32_t kPartByRecord = static_cast<uint32_t>(-241);
const uint32_t kPartByKey = static_cast<uint32_t>(-242);
// The reply area of request 38.
const int32_t kShowRecInfoReplySize = 2048;

} // namespace knapi
