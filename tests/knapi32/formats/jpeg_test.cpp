// The JPEG exports and the bitmap reader: bitmaps of every depth in the right orientation, the line
// writer, the BMP stream, crop and rotation with their markers, and broken input of every kind giving
// the failure result while the process goes on. check_jpeg.py holds the transforms up against
// jpegtran.
#include "common/files.h"
#include "common/settings_guards.h"
#include "formats/jpeg/dibpixels.h"
#include "formats/jpeg/jpegcodec.h"
#include "formats/jpeg/jpegexports.h"
#include <gtest/gtest.h>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pixels and saved markers of one decoded JPEG. ok stays false when the file cannot be opened or
// libjpeg reports an error, and the other fields may then be empty or partly filled.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::string> comments;
    int appMarkers = 0;
    // Samples are packed row after row with no padding, each pixel's components side by side. In a
    // 3-component image 40 wide, pixel (2, 1) channel 0 sits at (1 * 40 + 2) * 3 = 126.
    uint8_t At(int x, int y, int c) const { return pixels[(static_cast<size_t>(y) * width + x) * components + c]; }
};

// manager has to stay the first member. cinfo->err points at it, and DecodeExit casts that pointer
// back to the whole DecodeTrap to reach the jump buffer.
struct DecodeTrap {
    jpeg_error_mgr manager;
    jmp_buf back;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp in
// DecodeInto. A broken file then only makes Decode report failure.
void DecodeExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<DecodeTrap*>(cinfo->err)->back, 1); }

// Kept apart from Decode so the setjmp frame holds only the decode itself. After a longjmp it
// returns false, and Decode still destroys cinfo and closes the file.
bool DecodeInto(FILE* file, Decoded* out, jpeg_decompress_struct* cinfo, DecodeTrap* trap)
{
    if (setjmp(trap->back)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_stdio_src(cinfo, file);
    // Markers are saved while jpeg_read_header runs, so they must be registered before it. 0xFFFF
    // keeps up to that many bytes of each COM and APP0 to APP15 marker, enough for the tests to
    // count them and compare comment texts.
    jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; m++) jpeg_save_markers(cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    jpeg_start_decompress(cinfo);
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    out->components = cinfo->output_components;
    out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->components);
    // Each jpeg_read_scanlines call writes one row straight into its place in pixels and advances
    // output_scanline, so the loop stops after output_height rows.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out->pixels.data() + static_cast<size_t>(cinfo->output_scanline) * out->width * out->components;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    // Comments are kept as strings of their saved length. Every other saved marker is an APPn and
    // is only counted.
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker == JPEG_COM) out->comments.emplace_back(reinterpret_cast<char*>(m->data), m->data_length);
        else out->appMarkers++;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

Decoded Decode(const std::string& path)
{
    Decoded out;
    // A file that cannot be opened returns the default Decoded, with ok false.
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return out;
    DecodeTrap trap;
    jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&trap.manager);
    // Set after jpeg_std_error has filled in the default handlers, so error_exit is the only one
    // swapped.
    trap.manager.error_exit = DecodeExit;
    out.ok = DecodeInto(file, &out, &cinfo, &trap);
    // Runs whether DecodeInto finished or jumped out.
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return out;
}

// Checks existence only: a folder of that name counts too.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A packed DIB: info header, then (for bit fields) the masks or (8 bits) the palette, then the rows,
// each padded to 4 bytes, as given.
std::vector<uint8_t> Dib(int width, int height, int bits, uint32_t compression, const std::vector<uint8_t>& extra,
                         const std::vector<uint8_t>& pixels)
{
    knapi::BmpInfoHeader info = {};
    // size is the info header's own size, which the parser uses to find where masks, palette or
    // pixels begin.
    info.size = sizeof info;
    info.width = width;
    info.height = height;
    info.planes = 1;
    info.bitCount = static_cast<uint16_t>(bits);
    info.compression = compression;
    // The header bytes come first, then extra, then pixels, with no padding added. The pixel
    // vector must already hold padded rows.
    std::vector<uint8_t> dib(sizeof info);
    memcpy(dib.data(), &info, sizeof info);
    dib.insert(dib.end(), extra.begin(), extra.end());
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    return dib;
}

// pixelOffsetInDib counts from the start of the DIB, and the file header's size is added to it.
// The tests pass 40 when pixels follow the info header directly, and 40 + 1024 when a palette of
// 256 four-byte entries lies between.
std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib, uint32_t pixelOffsetInDib)
{
    knapi::BmpFileHeader header = {};
    // The bitmap file signature. The stream test writes 'X' over its first byte to make Parse
    // refuse the file.
    header.type = 0x4D42;
    header.size = static_cast<uint32_t>(sizeof header + dib.size());
    header.pixelOffset = static_cast<uint32_t>(sizeof header + pixelOffsetInDib);
    std::vector<uint8_t> file(sizeof header);
    memcpy(file.data(), &header, sizeof header);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

HGLOBAL Global(const std::vector<uint8_t>& bytes)
{
    // The caller frees the block with GlobalFree, unless SetClipboardData has taken it over.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    return memory;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    testsupport::WriteAll(path, std::string(bytes.begin(), bytes.end()));
}

// A 3 x 2 bitmap of 24 bits, bottom-up, rows padded to 12 bytes: the stored first row black, the
// stored last row white, so the image's top row is white.
std::vector<uint8_t> ThreeByTwo(int height)
{
    // Two stored rows, each 3 pixels x 3 bytes = 9 bytes padded to 12, all black to start with.
    std::vector<uint8_t> rows(24, 0);
    // For height 2 (bottom-up) the white row is stored second, at offset 12, which is the image's
    // top. For -2 (top-down) it is stored first, at offset 0, again the top. Both layouts show the
    // same picture.
    const int white = height > 0 ? 1 : 0; // the stored row that is white
    for (int i = 0; i < 9; i++) rows[white * 12 + i] = 0xFF;
    return Dib(3, height, 24, knapi::kBmpRgb, {}, rows);
}

// A gradient image with a comment and an APP marker of its own, made by the library's own writer and
// given the markers by a transform that copies everything.
class JpegFiles : public ::testing::Test {
protected:
    // Each test gets a folder of its own for the files it writes.
    testsupport::TempFolder m_folder{"jpegtest"};
    std::string Path(const char* name) const { return m_folder.Path() + "\\" + name; }

    std::string MakeImage(const char* name, int width, int height)
    {
        const std::string path = Path(name);
        // EXPECT_NE does not stop the test, so a null writer is still passed on to Scanline and
        // Close.
        void* writer = KNGRF_JpegInit(path.c_str(), width, height);
        EXPECT_NE(writer, nullptr);
        std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                // Red rises with x, green with y, and blue wraps at 256. At width 100, x = 50
                // gives red 50 * 255 / 100 = 127.
                row[3 * x] = static_cast<uint8_t>(x * 255 / width);
                row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
                row[3 * x + 2] = static_cast<uint8_t>((x + y) & 0xFF);
            }
            // One call per row, from the top down. Close reports 1 only when every row announced
            // to Init has been written.
            EXPECT_EQ(KNGRF_JpegScanline(writer, row.data()), 1);
        }
        EXPECT_EQ(KNGRF_JpegClose(writer), 1);
        return path;
    }
};

} // namespace

TEST(DibPixels, DepthsOrientationAndMasks)
{
    using knapi::DibPixels;
    using knapi::DibResult;
    struct Case {
        const char* label;
        std::vector<uint8_t> dib;
        uint8_t top[3];
    };
    const std::vector<uint8_t> masks555 = {0x00, 0x7C, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0};
    const std::vector<uint8_t> masks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    // A 256-entry palette of four bytes per entry, in blue, green, red, reserved order. Only entry
    // 7 is set. The 8-bit case's single pixel is index 7, so Row gives red 10, green 20, blue 30.
    std::vector<uint8_t> palette(1024, 0);
    palette[4 * 7 + 0] = 30; // blue
    palette[4 * 7 + 1] = 20;
    palette[4 * 7 + 2] = 10; // red
    // 24-bit pixels are stored blue, green, red, and a one-pixel row is 3 bytes plus 1 pad byte.
    // Bottom-up, the top row is the second stored (bytes 4, 5, 6), read back as RGB 6, 5, 4.
    // Top-down, it is the first, giving 3, 2, 1.
    const Case cases[] = {
        // Bottom-up: the top row is stored last.
        {"24 bits", Dib(1, 2, 24, knapi::kBmpRgb, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {6, 5, 4}},
        {"24 bits top-down", Dib(1, -2, 24, knapi::kBmpRgb, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {3, 2, 1}},
        {"32 bits", Dib(1, 1, 32, knapi::kBmpRgb, {}, {1, 2, 3, 4}), {3, 2, 1}},
        {"32 bits with masks", Dib(1, 1, 32, knapi::kBmpBitFields, std::vector<uint8_t>(12, 0), {1, 2, 3, 4}),
         {3, 2, 1}},
        // 0x7C00 | 0x0200 | 0x0003: red 31, green 16, blue 3, each times 8 in 8 bits.
        {"16 bits 5-5-5 by masks", Dib(1, 1, 16, knapi::kBmpBitFields, masks555, {0x03, 0x7E, 0, 0}),
         {248, 128, 24}},
        {"16 bits without masks is 5-5-5", Dib(1, 1, 16, knapi::kBmpRgb, {}, {0x03, 0x7E, 0, 0}), {248, 128, 24}},
        // 0xF800 | 0x07E0 | 0x1F: green reads with shift 6, so 31 x 8.
        {"16 bits 5-6-5", Dib(1, 1, 16, knapi::kBmpBitFields, masks565, {0xFF, 0xFF, 0, 0}), {248, 248, 248}},
        {"8 bits", Dib(1, 1, 8, knapi::kBmpRgb, palette, {7, 0, 0, 0}), {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DibPixels dib;
        // false: c.dib is a packed DIB with no file header in front.
        ASSERT_EQ(dib.Parse(c.dib.data(), c.dib.size(), false), DibResult::kOk);
        uint8_t rgb[3];
        // Row 0 is the image's top row in either stored order, as RGB triples.
        dib.Row(0, rgb);
        EXPECT_EQ(rgb[0], c.top[0]);
        EXPECT_EQ(rgb[1], c.top[1]);
        EXPECT_EQ(rgb[2], c.top[2]);
    }
}

TEST(DibPixels, SizesAndOffsetsAreChecked)
{
    using knapi::DibPixels;
    using knapi::DibResult;
    const std::vector<uint8_t> good = ThreeByTwo(2);
    struct Case {
        const char* label;
        std::vector<uint8_t> dib;
        DibResult result;
    };
    std::vector<uint8_t> shortPixels = good;
    // The last padded row is now one byte short.
    shortPixels.pop_back();
    std::vector<uint8_t> bigHeader = good;
    // Writes over the low byte of the info header's size field. A header of 255 bytes claims more
    // than the 64 bytes present.
    bigHeader[0] = 0xFF;
    std::vector<uint8_t> wide = good;
    // Bytes 4 to 7 hold the width. One row of it would need far more bytes than the 24 given.
    wide[4] = 0xFF; wide[5] = 0xFF; wide[6] = 0xFF; wide[7] = 0x7F; // width 2^31 - 1
    std::vector<uint8_t> rle = good;
    // Offset 16 is the compression field (after size, width, height, planes and bit count). 1
    // selects run-length coding, which Parse does not accept.
    rle[16] = 1;
    const Case cases[] = {
        {"whole", good, DibResult::kOk},
        {"one byte of pixels short", shortPixels, DibResult::kBroken},
        {"header larger than the bytes", bigHeader, DibResult::kBroken},
        {"width beyond the bytes", wide, DibResult::kBroken},
        {"run-length compression", rle, DibResult::kBroken},
        {"1 bit", Dib(8, 1, 1, knapi::kBmpRgb, std::vector<uint8_t>(8), {0, 0, 0, 0}), DibResult::kUnsupportedDepth},
        {"4 bits", Dib(2, 1, 4, knapi::kBmpRgb, std::vector<uint8_t>(64), {0, 0, 0, 0}), DibResult::kUnsupportedDepth},
        {"12 bits", Dib(1, 1, 12, knapi::kBmpRgb, {}, {0, 0, 0, 0}), DibResult::kUnsupportedDepth},
        {"no height", Dib(1, 0, 24, knapi::kBmpRgb, {}, {}), DibResult::kBroken},
        {"8 bits without its palette", Dib(1, 1, 8, knapi::kBmpRgb, {}, {0, 0, 0, 0}), DibResult::kBroken},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), DibResult::kBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DibPixels dib;
        EXPECT_EQ(dib.Parse(c.dib.data(), c.dib.size(), false), c.result);
    }
    DibPixels dib;
    // true tells Parse to expect a file header, check it and skip it.
    std::vector<uint8_t> file = BmpFile(good, 40);
    EXPECT_EQ(dib.Parse(file.data(), file.size(), true), DibResult::kOk);
    file[0] = 'X';
    EXPECT_EQ(dib.Parse(file.data(), file.size(), true), DibResult::kBroken);
    // With the offset one byte further on, the last pixel row runs one byte past the data.
    file = BmpFile(good, 40 + 1);
    EXPECT_EQ(dib.Parse(file.data(), file.size(), true), DibResult::kBroken);
}

TEST_F(JpegFiles, BitmapsComeOutUpright)
{
    struct Case {
        const char* label;
        int height;
    } cases[] = {{"bottom-up", 2}, {"top-down", -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both layouts go through both exports: the HGLOBAL path and the bitmap-file path.
        const std::vector<uint8_t> dib = ThreeByTwo(c.height);
        HGLOBAL memory = Global(dib);
        const std::string fromMemory = Path("memory.jpg");
        ASSERT_EQ(KNGRF_JpegFromHGlobal(memory, fromMemory.c_str()), 1);
        GlobalFree(memory);
        const std::string bmp = Path("picture.bmp"), fromFile = Path("file.jpg");
        WriteBytes(bmp, BmpFile(dib, 40));
        // Flag 1 asks the export to delete the bitmap after a successful conversion.
        ASSERT_EQ(KNGRF_Bitmap2JpegEx(bmp.c_str(), fromFile.c_str(), 1), 1);
        EXPECT_FALSE(Exists(bmp)) << "flag 1 deletes the bitmap";
        // JPEG is lossy, so the checks use thresholds (above 200 white, below 55 black) rather
        // than exact values.
        for (const std::string& path : {fromMemory, fromFile}) {
            const Decoded image = Decode(path);
            ASSERT_TRUE(image.ok);
            EXPECT_EQ(image.width, 3);
            EXPECT_EQ(image.height, 2);
            for (int x = 0; x < 3; x++) {
                EXPECT_GT(image.At(x, 0, 0), 200) << "top row white";
                EXPECT_LT(image.At(x, 1, 0), 55) << "bottom row black";
            }
        }
    }
}

TEST_F(JpegFiles, TheClipboardsBitmap)
{
    const std::string out = Path("clipboard.jpg");
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Emptying the clipboard leaves no bitmap for the export to find.
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(KNGRF_JpegFromClipboard(out.c_str()), 0) << "no bitmap on the clipboard";
    EXPECT_FALSE(Exists(out));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The clipboard owns the memory once it holds it.
    ASSERT_NE(SetClipboardData(CF_DIB, Global(ThreeByTwo(2))), nullptr);
    CloseClipboard();
    ASSERT_EQ(KNGRF_JpegFromClipboard(out.c_str()), 1);
    const Decoded image = Decode(out);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Checks the middle column: white on the top row, black on the bottom.
    EXPECT_GT(image.At(1, 0, 0), 200);
    EXPECT_LT(image.At(1, 1, 0), 55);
    // The export closed the clipboard again.
    EXPECT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
}

TEST_F(JpegFiles, BitmapsThatCannotBeConvertedFail)
{
    const std::string out = Path("out.jpg");
    // The four cases each fail in the reader or in libjpeg. 70000 columns is more than libjpeg
    // accepts in a JPEG, although the 8-bit DIB itself parses.
    struct Case {
        const char* label;
        std::vector<uint8_t> dib;
    } cases[] = {
        {"4 bits", Dib(2, 1, 4, knapi::kBmpRgb, std::vector<uint8_t>(64), {0, 0, 0, 0})},
        {"12 bits", Dib(1, 1, 12, knapi::kBmpRgb, {}, {0, 0, 0, 0})},
        {"pixels missing", Dib(4, 4, 24, knapi::kBmpRgb, {}, {0, 0, 0, 0})},
        {"too wide for a JPEG", Dib(70000, 1, 8, knapi::kBmpRgb, std::vector<uint8_t>(1024), std::vector<uint8_t>(70000))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The same bytes go once through memory and once as a file with a file header.
        HGLOBAL memory = Global(c.dib);
        EXPECT_EQ(KNGRF_JpegFromHGlobal(memory, out.c_str()), 0);
        GlobalFree(memory);
        EXPECT_FALSE(Exists(out));
        const std::string bmp = Path("bad.bmp");
        WriteBytes(bmp, BmpFile(c.dib, 40));
        EXPECT_EQ(KNGRF_Bitmap2JpegEx(bmp.c_str(), out.c_str(), 1), 0);
        // With flag 1 set, the bitmap is deleted only after a conversion succeeds.
        EXPECT_TRUE(Exists(bmp)) << "a bitmap that was not converted stays";
        EXPECT_FALSE(Exists(out));
    }
    // A JPEG file that cannot be created is a failure.
    HGLOBAL memory = Global(ThreeByTwo(2));
    // The folder does not exist, so the output file cannot be created.
    EXPECT_EQ(KNGRF_JpegFromHGlobal(memory, Path("no\\such\\folder.jpg").c_str()), 0);
    GlobalFree(memory);
    // A bitmap file that does not exist fails even with flag 0.
    EXPECT_EQ(KNGRF_Bitmap2JpegEx(Path("missing.bmp").c_str(), out.c_str(), 0), 0);
}

TEST_F(JpegFiles, TheLineWriterRefusesWhatLibjpegRefuses)
{
    // The output folder does not exist.
    EXPECT_EQ(KNGRF_JpegInit(Path("no\\such\\folder.jpg").c_str(), 8, 8), nullptr);
    // Sizes libjpeg refuses end in its error handler, not in the process's end.
    EXPECT_EQ(KNGRF_JpegInit(Path("empty.jpg").c_str(), 0, 8), nullptr);
    // Width 0 and width 70000 are both rejected by libjpeg's own checks, and Init returns null.
    EXPECT_EQ(KNGRF_JpegInit(Path("huge.jpg").c_str(), 70000, 8), nullptr);
    const Decoded image = Decode(MakeImage("written.jpg", 40, 24));
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 24);
    EXPECT_EQ(image.components, 3);
    // Writing fewer rows than announced leaves an unfinished image: Close says so.
    void* writer = KNGRF_JpegInit(Path("short.jpg").c_str(), 8, 8);
    ASSERT_NE(writer, nullptr);
    std::vector<uint8_t> row(24, 0x80);
    EXPECT_EQ(KNGRF_JpegScanline(writer, row.data()), 1);
    EXPECT_EQ(KNGRF_JpegClose(writer), 0);
}

TEST_F(JpegFiles, TheStreamOfABitmapFile)
{
    // Width 5: rows of 15 bytes padded to 16.
    std::vector<uint8_t> pixels(16 * 3, 0x40);
    // 5 x 3 pixels at 24 bits: rows of 16 bytes, 48 bytes in all.
    const std::string bmp = Path("five.bmp");
    WriteBytes(bmp, BmpFile(Dib(5, 3, 24, knapi::kBmpRgb, {}, pixels), 40));
    IStream* stream = nullptr;
    ASSERT_EQ(KNGRF_JpegCompressionStream(bmp.c_str(), &stream), 1);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> jpeg(100000);
    ULONG read = 0;
    // ISequentialStream::Read gives S_FALSE when it delivers fewer bytes than asked. Asking for
    // 100000 at once therefore drains the whole JPEG in one call.
    EXPECT_EQ(stream->Read(jpeg.data(), static_cast<ULONG>(jpeg.size()), &read), S_FALSE);
    ASSERT_GT(read, 100u);
    jpeg.resize(read);
    // again starts at 1, so the test can see the exhausted stream set it to 0.
    ULONG again = 1;
    EXPECT_EQ(stream->Read(jpeg.data(), 10, &again), S_FALSE);
    EXPECT_EQ(again, 0u);
    IUnknown* unknown = nullptr;
    // QueryInterface adds a reference, which is released straight away.
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(stream->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
    LARGE_INTEGER zero = {};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
    // Release returning 0 shows the caller held the only reference, and the stream is gone after
    // it.
    EXPECT_EQ(stream->Release(), 0u);
    const std::string out = Path("five.jpg");
    WriteBytes(out, jpeg);
    const Decoded image = Decode(out);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);

    const std::string eight = Path("eight.bmp");
    // An 8-bit bitmap with its palette, so the pixels start at 40 + 1024. The stream export
    // refuses this depth, though the bitmap reader accepts it.
    WriteBytes(eight, BmpFile(Dib(1, 1, 8, knapi::kBmpRgb, std::vector<uint8_t>(1024), {0, 0, 0, 0}), 40 + 1024));
    // A non-null value placed beforehand shows that the export sets the out-pointer to null on
    // failure.
    stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(KNGRF_JpegCompressionStream(eight.c_str(), &stream), 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(KNGRF_JpegCompressionStream(Path("missing.bmp").c_str(), &stream), 0);
}

TEST_F(JpegFiles, CropAndRotation)
{
    // The library's writer makes 4:2:0 images: iMCUs of 16 x 16 pixels.
    const std::string source = MakeImage("source.jpg", 100, 64);
    const Decoded original = Decode(source);
    ASSERT_TRUE(original.ok);
    const std::string cropped = Path("cropped.jpg");
    // Read as corners (10, 10) and (50, 30), the expected 64 x 32 is that box widened out to the
    // 16-pixel iMCU grid: columns 0 to 64, rows 0 to 32.
    ASSERT_EQ(KNGRF_JpegCrop(10, 10, 50, 30, source.c_str(), cropped.c_str()), 1);
    Decoded image = Decode(cropped);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 32);
    // Codes 1 and 3 swap width and height, code 2 keeps them. Codes 4 and 0 keep them and also
    // leave the pixels unchanged.
    const struct {
        int rotation, width, height;
    } rotations[] = {{1, 64, 100}, {2, 100, 64}, {3, 64, 100}, {4, 100, 64}, {0, 100, 64}};
    for (const auto& r : rotations) {
        SCOPED_TRACE(r.rotation);
        const std::string rotated = Path("rotated.jpg");
        ASSERT_EQ(KNGRF_JpegRotate(source.c_str(), rotated.c_str(), r.rotation), 1);
        image = Decode(rotated);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, r.width);
        EXPECT_EQ(image.height, r.height);
        // Any other rotation writes the coefficients as they were: the same pixels.
        if (r.rotation == 4 || r.rotation == 0) {
            EXPECT_EQ(image.pixels, original.pixels);
        }
    }
    // Rotating twice by 180 degrees gives the image back on its whole iMCUs (the first 96 columns).
    const std::string half = Path("half.jpg"), whole = Path("whole.jpg");
    // 100 columns hold six whole iMCUs (96) plus 4 columns in a part. Height 64 is four whole
    // iMCUs.
    ASSERT_EQ(KNGRF_JpegRotate(source.c_str(), half.c_str(), 2), 1);
    ASSERT_EQ(KNGRF_JpegRotate(half.c_str(), whole.c_str(), 2), 1);
    image = Decode(whole);
    ASSERT_TRUE(image.ok);
    // Samples every 7th row and every 5th column, within all 64 rows and the first 96 columns. The
    // 4 columns of the partial iMCU are not compared.
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 96; x += 5) ASSERT_EQ(image.At(x, y, 0), original.At(x, y, 0)) << x << "," << y;
}

TEST_F(JpegFiles, CommentsAreCopiedAndApplicationMarkersAreNot)
{
    const std::string plain = MakeImage("plain.jpg", 32, 32);
    // Give the image a comment and an APP5 marker by hand, right after its SOI.
    std::string bytes = testsupport::ReadAll(plain);
    // Each segment length counts its own two bytes: 7 = 2 + 5 letters for the comment, 6 = 2 + 4
    // for the APP5 marker.
    const std::string com = std::string("\xFF\xFE\x00\x07", 4) + "Notiz";
    const std::string app5 = std::string("\xFF\xE5\x00\x06", 4) + "Anwe";
    // Offset 2 is directly after the two-byte SOI marker.
    bytes.insert(2, com + app5);
    const std::string marked = Path("marked.jpg");
    testsupport::WriteAll(marked, bytes);
    const Decoded before = Decode(marked);
    ASSERT_TRUE(before.ok);
    // Exactly one comment before the rotation, the one inserted above, so the one found after it
    // is that comment carried over.
    ASSERT_EQ(before.comments.size(), 1u);
    const std::string out = Path("rotated.jpg");
    ASSERT_EQ(KNGRF_JpegRotate(marked.c_str(), out.c_str(), 1), 1);
    const Decoded after = Decode(out);
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(after.comments.size(), 1u);
    EXPECT_EQ(after.comments[0], "Notiz");
    // The output's own JFIF marker is its only APP marker.
    EXPECT_EQ(after.appMarkers, 1);
}

TEST_F(JpegFiles, BrokenJpegsFailAndTheProcessGoesOn)
{
    const std::string good = MakeImage("good.jpg", 48, 48);
    const std::string bytes = testsupport::ReadAll(good);
    std::string noSof = bytes;
    // After the SOF0 marker come 2 length bytes and 1 precision byte, so sof + 5 and sof + 6 are
    // the two bytes of the height.
    const size_t sof = noSof.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    noSof[sof + 5] = 0; // height 0
    noSof[sof + 6] = 0;
    std::string badTable = bytes;
    const size_t dqt = badTable.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    // At dqt + 4, after marker and length, is the first table's byte: precision in the high
    // nibble, table number in the low one. JPEG allows table numbers 0 to 3 only.
    badTable[dqt + 4] = 0x17; // table number 7
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"not a JPEG", "GIF89a and nothing else"},
        {"empty", ""},
        {"no size", noSof},
        {"bad table number", badTable},
        {"header only", bytes.substr(0, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same two paths are used for every case. An output left over from one case would make
        // the next case's Exists check fail.
        const std::string in = Path("broken.jpg"), out = Path("out.jpg");
        testsupport::WriteAll(in, c.bytes);
        EXPECT_EQ(KNGRF_JpegRotate(in.c_str(), out.c_str(), 1), 0);
        EXPECT_FALSE(Exists(out)) << "nothing half-written stays";
        EXPECT_EQ(KNGRF_JpegCrop(0, 0, 16, 16, in.c_str(), out.c_str()), 0);
        EXPECT_FALSE(Exists(out));
    }
    // A crop outside the image, and missing files.
    const std::string out = Path("out.jpg");
    // The crop starts at column 100 of a 48-pixel-wide image.
    EXPECT_EQ(KNGRF_JpegCrop(100, 0, 120, 16, good.c_str(), out.c_str()), 0);
    // Left and right are both 16, so the box has no width.
    EXPECT_EQ(KNGRF_JpegCrop(16, 16, 16, 32, good.c_str(), out.c_str()), 0);
    EXPECT_EQ(KNGRF_JpegRotate(Path("missing.jpg").c_str(), out.c_str(), 1), 0);
    // The input is good but the output folder does not exist.
    EXPECT_EQ(KNGRF_JpegRotate(good.c_str(), Path("no\\such\\folder.jpg").c_str(), 1), 0);
    // And the library still works.
    EXPECT_EQ(KNGRF_JpegRotate(good.c_str(), out.c_str(), 1), 1);
}

TEST_F(JpegFiles, APictureRotatedOntoItself)
{
    const std::string path = MakeImage("self.jpg", 48, 32);
    // Input and output are the same file. The rotation must read the whole source before the
    // result replaces it.
    ASSERT_EQ(KNGRF_JpegRotate(path.c_str(), path.c_str(), 1), 1);
    Decoded image = Decode(path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 48);
    // A failed transform leaves the output as it was, and no staging file beside it.
    testsupport::WriteAll(Path("broken.jpg"), "no JPEG");
    // A failed transform onto an existing file leaves that file decodable, still 32 wide.
    EXPECT_EQ(KNGRF_JpegRotate(Path("broken.jpg").c_str(), path.c_str(), 1), 0);
    image = Decode(path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 32);
    WIN32_FIND_DATAA found;
    // A *.tmp search in the test folder must find no staging file left behind.
    HANDLE search = FindFirstFileA((m_folder.Path() + "\\*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// The reference case of check_jpeg.py: every line of jobs.txt is "<code> <flags> <input> <output>
// [x y w h]" (flags: 1 trim, 2 grayscale); each is transformed with the comments copied.
TEST(JpegReference, Transform)
{
    // The variable is set only by the reference script, so the test skips in an ordinary run.
    const char* dir = getenv("JPEG_REFERENCE_DIR");
    if (!dir) GTEST_SKIP() << "run by check_jpeg.py";
    const std::string jobs = testsupport::ReadAll(std::string(dir) + "\\jobs.txt");
    size_t at = 0;
    while (at < jobs.size()) {
        const size_t end = jobs.find('\n', at);
        const std::string line = jobs.substr(at, end - at);
        // A last line with no newline gives end npos. substr then takes the rest of the text, and
        // at jumps to the end.
        at = end == std::string::npos ? jobs.size() : end + 1;
        if (line.empty()) continue;
        knapi::JpegTransformRequest request;
        char input[260] = {}, output[260] = {};
        int flags = 0;
        // %259s keeps within the 260-byte buffers. The four crop numbers are optional, and a line
        // without them leaves the request's defaults.
        const int n = sscanf(line.c_str(), "%d %d %259s %259s %d %d %d %d", &request.code, &flags, input, output,
                             &request.x, &request.y, &request.width, &request.height);
        ASSERT_GE(n, 4) << line;
        request.trim = (flags & 1) ? 1 : 0;
        request.forceGrayscale = (flags & 2) ? 1 : 0;
        FILE* in = fopen((std::string(dir) + "\\" + input).c_str(), "rb");
        FILE* out = fopen((std::string(dir) + "\\" + output).c_str(), "wb");
        ASSERT_TRUE(in && out) << line;
        // kJpegCopyComments is passed for every job, as the script's reference transforms expect.
        EXPECT_TRUE(knapi::TransformJpeg(in, out, request, knapi::kJpegCopyComments)) << line;
        fclose(in);
        fclose(out);
    }
}
