// The generated code-pair tables (charsetdata.cpp, made by tools/charsetgen from Python's codecs).
//
// Each table is a run of 16-bit tokens: segments of consecutive codes, each written as its first code,
// the number of codes and then their Unicode values, where the escape 0xFFFF followed by k stands for
// k further values that each count up by one from the one before. A token is stored as three characters
// of the URL-safe Base64 alphabet ("A"-"Z", "a"-"z", "0"-"9", "-", "_"), six bits each, most
// significant first. charsets.cpp unpacks the tables once.
#pragma once
#include <cstdint>

namespace knapi {
namespace charsetdata {

const uint16_t kRunEscape = 0xFFFF;

struct PackedTable {
    const char* name;
    int pairCount;
    const char* tokens;   // 3 characters per token
    int tokenCount;
};

extern const PackedTable kPackedTables[];
extern const int kPackedTableCount;

} // namespace charsetdata
} // namespace knapi
