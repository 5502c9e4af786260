// Reading bitmaps for the JPEG exports.
#include "formats/jpeg/dibpixels.h"
#include <cstring>

namespace knapi {

namespace {

// Chosen as the value a little-endian read of the first two bytes gives for "BM".
const uint16_t kBmpType = 0x4D42; // "BM"
const uint32_t kMaskBytes = 12;
const uint32_t kMaxPaletteEntries = 256;

// Copies rather than casts, so the bytes need no alignment.
uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

DibResult DibPixels::Parse(const uint8_t* data, size_t size, bool withFileHeader)
{
    *this = DibPixels();
    // Every failure after the reset leaves width, height and bit count at zero, so Row on a failed
    // parse writes nothing.
    if (!data) return DibResult::kBroken;
    size_t at = 0;
    BmpFileHeader file = {};
    if (withFileHeader) {
        if (size < sizeof file) return DibResult::kBroken;
        memcpy(&file, data, sizeof file);
        if (file.type != kBmpType) return DibResult::kBroken;
        at = sizeof file;
    }
    BmpInfoHeader info;
    if (size - at < sizeof info) return DibResult::kBroken;
    memcpy(&info, data + at, sizeof info);
    // A later, larger header is allowed but must fit in the bytes.
    if (info.size < sizeof info || info.size > size - at) return DibResult::kBroken;
    switch (info.bitCount) {
    // 15 is read as a 16-bit layout; other depths are unsupported rather than broken.
    case 8: case 15: case 16: case 24: case 32: break;
    default: return DibResult::kUnsupportedDepth;
    }
    const bool bitFields = info.compression == kBmpBitFields;
    if (info.compression != kBmpRgb && !(bitFields && (info.bitCount == 15 || info.bitCount == 16 || info.bitCount == 32)))
        return DibResult::kBroken;
    // INT32_MIN is refused because its negation does not fit an int32_t.
    if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN) return DibResult::kBroken;

    size_t after = at + info.size; // where masks or palette begin
    if (bitFields) {
        // The masks follow a 40-byte header; later headers hold them at the same place inside.
        if (size - at < sizeof info + kMaskBytes) return DibResult::kBroken;
        for (int i = 0; i < 3; i++) m_masks[i] = Read32(data + at + sizeof info + 4 * i);
        // Only a 40-byte header has the masks after it; a larger one already holds them, so the
        // palette or pixels start at the header's end.
        if (info.size == sizeof info) after += kMaskBytes;
        m_greenShift = m_masks[2] == 0x1F && m_masks[1] != 0x07E0 ? 5 : 6;
    } else {
        // Without masks a 16-bit bitmap is 5-5-5, as Windows defines it.
        m_masks[0] = 0x7C00;
        m_masks[1] = 0x03E0;
        m_masks[2] = 0x1F;
        m_greenShift = 5;
    }
    // Red always sits five bits above green.
    m_redShift = m_greenShift + 5;
    if (info.bitCount == 8) {
        // A colorsUsed of zero or above the cap means the full 256 entries.
        m_paletteEntries = info.colorsUsed >= 1 && info.colorsUsed <= kMaxPaletteEntries ? info.colorsUsed
                                                                                         : kMaxPaletteEntries;
        // Testing after > size first keeps size - after from wrapping.
        if (after > size || size - after < m_paletteEntries * 4u) return DibResult::kBroken;
        m_palette = data + after;
        after += m_paletteEntries * 4u;
    }
    // A BMP file names its pixel offset; a packed DIB's pixels follow the masks or palette
    // directly.
    const size_t start = withFileHeader ? file.pixelOffset : after;
    const uint64_t storageBits = info.bitCount == 15 ? 16 : info.bitCount;
    // Rows are padded to four bytes: width 3 at 24 bits is 72 bits, and (72 + 31) / 32 * 4 gives a
    // stride of 12, of which 9 bytes are used.
    const uint64_t stride = (static_cast<uint64_t>(info.width) * storageBits + 31) / 32 * 4;
    const uint64_t rows = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    if (start > size || stride * rows > size - start) return DibResult::kBroken;
    m_pixels = data + start;
    m_stride = static_cast<size_t>(stride);
    m_width = info.width;
    m_height = static_cast<int>(rows);
    m_bitCount = info.bitCount;
    m_bottomUp = info.height > 0;
    return DibResult::kOk;
}

// The caller keeps y within 0 to Height() - 1 and supplies Width() x 3 bytes; neither is checked.
void DibPixels::Row(int y, uint8_t* rgb) const
{
    // A bottom-up bitmap stores its top row last.
    const int stored = m_bottomUp ? m_height - 1 - y : y;
    // With height 4, row 0 of a bottom-up bitmap reads stored row 3, 3 x stride bytes in.
    const uint8_t* p = m_pixels + static_cast<size_t>(stored) * m_stride;
    for (int x = 0; x < m_width; x++, rgb += 3) {
        switch (m_bitCount) {
        case 32:
        case 24: {
            // Pixels are stored blue, green, red; a 32-bit pixel's fourth byte is skipped.
            const uint8_t* pixel = p + static_cast<size_t>(x) * (m_bitCount / 8);
            rgb[0] = pixel[2];
            rgb[1] = pixel[1];
            rgb[2] = pixel[0];
            break;
        }
        case 15:
        case 16: {
            const uint32_t v = static_cast<uint32_t>(p[2 * x]) | static_cast<uint32_t>(p[2 * x + 1]) << 8;
            // Each 5-bit field times 8 spans 0 to 248.
            rgb[0] = static_cast<uint8_t>(((v & m_masks[0]) >> m_redShift) * 8);
            rgb[1] = static_cast<uint8_t>(((v & m_masks[1]) >> m_greenShift) * 8);
            rgb[2] = static_cast<uint8_t>((v & m_masks[2]) * 8);
            break;
        }
        case 8: {
            const uint32_t index = p[x];
            // An index past the palette's entries gives black rather than a read beyond it.
            if (index < m_paletteEntries) {
                const uint8_t* entry = m_palette + 4 * index; // blue, green, red, reserved
                rgb[0] = entry[2];
                rgb[1] = entry[1];
                rgb[2] = entry[0];
            } else {
                rgb[0] = rgb[1] = rgb[2] = 0;
            }
            break;
        }
        default: rgb[0] = rgb[1] = rgb[2] = 0; break;
        }
    }
}

} // namespace knapi
