// A second record check, written apart from the one both programs use (linkcodec.h), from the link's
// tables as they stand: the harness holds the two against each other on every input. Whether a record
// can be read whole, before anything of it is applied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace recordcheck {

// The tags of each kind of record, as the link's tables list them; a record of one kind carries no
// other.
constexpr uint32_t kMailTags[] = {
    0x40000001, 0x40000002, 0x40000003, 0x40000004, 0x40000005, 0x40000006, 0x50000007, 0x50000008,
    0x60000009, 0x4000000a, 0x7000000b, 0x7000000c, 0x8000000d, 0x6000000e, 0x85000000,
};
constexpr uint32_t kContactTags[] = {
    0x900001a0, 0x400001b0, 0x700001c0, 0x40000010, 0x40000020, 0x40000030, 0x40000040,
    0x40000050, 0x40000060, 0x40000070, 0x40000080, 0x40000090, 0x400000a0, 0x400000b0,
    0x400000c0, 0x400000d0, 0x400000e0, 0x400000f0, 0x40000100, 0x40000110, 0x40000120,
    0x40000130, 0x40000150, 0x40000160, 0x40000170, 0x40000190, 0x600001d0,
};
constexpr uint32_t kTaskTags[] = {
    0x90001000, 0x40002000, 0x7000e000, 0x40003000, 0x9000a000, 0x50007000,
    0x50008000, 0x90005000, 0x50006000, 0x40004000, 0x9000b000, 0x6000f000,
};
constexpr uint32_t kAppointmentTags[] = {
    0x90010000, 0x40020000, 0x700d0000, 0x40030000, 0x40040000, 0x40090000, 0x400a0000,
    0x900e0000, 0x50070000, 0x50080000, 0x90050000, 0x90060000, 0x900b0000, 0x900c0000,
    0x900f0000, 0x40100000, 0x90100000, 0x90300000, 0x90400000, 0x90500000, 0x90600000,
    0x90700000, 0x50800000, 0x90900000, 0x60110000,
};
constexpr uint32_t kAttachmentTags[] = {0x41000000, 0x84000000, 0x73000000};
// The attachment record's data marker: no value; the data follow the frame, and nothing after the
// marker is read.
constexpr uint32_t kDataMarker = 0x73000000;

struct Tags {
    const uint32_t* list;
    size_t count;
    template <size_t N>
    constexpr Tags(const uint32_t (&tags)[N]) : list(tags), count(N)
    {
    }
    bool Has(uint32_t tag) const
    {
        for (size_t i = 0; i < count; ++i)
            if (list[i] == tag) return true;
        return false;
    }
};

// The bytes of a tag's value by its top four bits; -1 for a text (up to its zero byte), -2 for a kind
// the link does not have.
inline int ValueSize(uint32_t tag)
{
    switch (tag >> 28) {
    case 4: return -1;
    case 5: return 8;
    case 6: case 8: case 9: return 4;
    case 7: return 1;
    default: return -2;
    }
}

// True when every tag of the record is one of `tags` and every value lies within it, the last one
// ending with the payload's last byte (an attachment record ends at its data marker). False for an
// empty record, a value cut off by the end, a tag of another kind or of no kind, or bytes left over:
// none of these comes from a sound desktop.
inline bool IsWhole(const uint8_t* data, size_t size, const Tags& tags)
{
    if (!data || size == 0) return false;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 4) return false;
        const uint32_t tag = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                             uint32_t(data[pos + 3]) << 24;
        pos += 4;
        if (!tags.Has(tag)) return false;
        if (tag == kDataMarker) return true;
        const int value = ValueSize(tag);
        size_t length;
        if (value == -1) {
            const void* zero = std::memchr(data + pos, 0, size - pos);
            if (!zero) return false;
            length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (data + pos)) + 1;
        } else if (value < 0) {
            return false;
        } else {
            length = static_cast<size_t>(value);
        }
        if (size - pos < length) return false;
        pos += length;
    }
    return true;
}

} // namespace recordcheck
