// Device-independent bitmaps as the JPEG exports read them: a BMP file (file header, info header,
// pixels) or a packed DIB in memory (info header, masks or palette, pixels). The reader checks every
// size and offset against the bytes it was given, and hands out the image as RGB rows, top row first.
//
// No Windows headers: it also builds natively for the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace knapi {

#pragma pack(push, 1)
struct BmpFileHeader {
    uint16_t type;      // "BM"
    uint32_t size;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t pixelOffset; // from the start of the file
};
struct BmpInfoHeader {
    uint32_t size;       // 40, or more for the later headers
    int32_t width;
    int32_t height;      // positive: rows stored bottom-up; negative: top-down
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression; // 0 none, 3 bit fields
    uint32_t imageSize;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14, "BMP file header is 14 bytes");
static_assert(offsetof(BmpFileHeader, pixelOffset) == 10, "pixel offset at +10");
static_assert(sizeof(BmpInfoHeader) == 40, "BMP info header is 40 bytes");
static_assert(offsetof(BmpInfoHeader, bitCount) == 14, "bit count at +14");
static_assert(offsetof(BmpInfoHeader, compression) == 16, "compression at +16");
static_assert(offsetof(BmpInfoHeader, colorsUsed) == 32, "colours used at +32");

const uint32_t kBmpRgb = 0;
const uint32_t kBmpBitFields = 3;

enum class DibResult {
    kOk,
    kUnsupportedDepth, // 1 and 4 bits per pixel, and depths no bitmap has
    kBroken,           // sizes, offsets or the compression do not describe pixels inside the bytes
};

class DibPixels {
public:
    // A BMP file's bytes (withFileHeader) or a packed DIB's. The bytes must outlive the object.
    DibResult Parse(const uint8_t* data, size_t size, bool withFileHeader);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BitCount() const { return m_bitCount; }
    // Row y, counted from the top of the image, as width x 3 bytes R, G, B.
    void Row(int y, uint8_t* rgb) const;

private:
    const uint8_t* m_pixels = nullptr;
    const uint8_t* m_palette = nullptr;
    uint32_t m_paletteEntries = 0;
    size_t m_stride = 0;
    int m_width = 0, m_height = 0, m_bitCount = 0;
    bool m_bottomUp = true;
    uint32_t m_masks[3] = {};
    int m_greenShift = 0, m_redShift = 0;
};

} // namespace knapi
