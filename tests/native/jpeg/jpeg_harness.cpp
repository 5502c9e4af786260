// The bitmap reader, the JPEG compression and the lossless transforms over sample images and mutated
// copies of them, built with the sanitizers (libjpeg too).
//
// The samples are JPEG images of every sampling (4:2:0, 4:2:2, 4:4:4, grayscale, progressive) and
// sizes with and without partial iMCUs, made here with libjpeg, and bitmaps of every depth in both
// orientations. Each round breaks a sample with the mutator (with the telling bytes of each format:
// markers, header fields, sizes) and
// - for a JPEG: transforms it with a random transform, crop rectangle, trim and grayscale choice;
// - for a bitmap: reads it as a packed DIB and as a BMP file and compresses what it reads, into memory
//   and into a file.
// Besides the sanitizers it checks what must hold for any input: an unbroken sample transforms, and a
// transform that succeeds writes a JPEG that reads again.
//
// Usage: jpeg_harness [rounds] [seed]
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mutator.h"
#include "formats/jpeg/dibpixels.h"
#include "formats/jpeg/jpegcodec.h"

using namespace knapi;

namespace {

// Pairs libjpeg's error manager with a jump buffer. `manager` must stay the first member:
// `cinfo->err` points at it, and `TrapExit` casts that pointer back to the whole `Trap` to reach
// `back`.
struct Trap {
    jpeg_error_mgr manager;
    jmp_buf back;
};
// Replaces libjpeg's `error_exit`. Instead of ending the process, it jumps to the `setjmp` in
// `MakeJpeg` or `HeaderSize`, which then returns false.
void TrapExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<Trap*>(cinfo->err)->back, 1); }
// Prints nothing, so the messages from broken inputs do not flood the output. It is set only where
// headers are read.
void Quiet(j_common_ptr) {}

// A JPEG of a pattern, made directly with libjpeg so that every sampling can be had.
bool MakeJpeg(std::vector<uint8_t>* out, int width, int height, int hSample, int vSample, bool gray, bool progressive,
              jpeg_compress_struct* c, Trap* trap, uint8_t* row)
{
    // Any libjpeg error below lands here, and the function gives false. `Jpeg` still destroys the
    // struct and returns an empty vector.
    if (setjmp(trap->back)) return false;
    jpeg_create_compress(c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg grows `buffer` as it writes. Only after `jpeg_finish_compress` do `buffer` and
    // `size` hold the whole stream, which is copied out and then freed.
    jpeg_mem_dest(c, &buffer, &size);
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = gray ? 1 : 3;
    c->in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(c);
    // Only the first (luma) component's factors change; chroma keeps 1x1. So 2,2 gives 4:2:0, 2,1
    // gives 4:2:2 and 1,1 gives 4:4:4.
    if (!gray) {
        c->comp_info[0].h_samp_factor = hSample;
        c->comp_info[0].v_samp_factor = vSample;
    }
    if (progressive) jpeg_simple_progression(c);
    jpeg_start_compress(c, TRUE);
    // Markers may only be written between `jpeg_start_compress` and the first scanline. The
    // samples thus carry a COM and an APP5 segment besides the image.
    jpeg_write_marker(c, JPEG_COM, reinterpret_cast<const JOCTET*>("Notiz"), 5);
    jpeg_write_marker(c, JPEG_APP0 + 5, reinterpret_cast<const JOCTET*>("Anwendung"), 9);
    for (int y = 0; y < height; y++) {
        // The pattern varies with both x and y, so neighbouring blocks differ. For example, x=1,
        // y=1 gives (7+13)^1 = 21.
        for (int x = 0; x < width * (gray ? 1 : 3); x++) row[x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x * y));
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(c, rows, 1);
    }
    jpeg_finish_compress(c);
    out->assign(buffer, buffer + size);
    free(buffer);
    return true;
}

std::vector<uint8_t> Jpeg(int width, int height, int h, int v, bool gray, bool progressive)
{
    std::vector<uint8_t> out;
    Trap trap;
    jpeg_compress_struct c;
    memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = TrapExit;
    // Three bytes per pixel serves the grayscale samples too, which use only the first third.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    MakeJpeg(&out, width, height, h, v, gray, progressive, &c, &trap, row.data());
    // Runs whether `MakeJpeg` finished or jumped out mid-stream. On failure `out` stays empty, and
    // the constructor's check reports it.
    jpeg_destroy_compress(&c);
    return out;
}

// The size the header of a JPEG announces, 0 x 0 when it has none.
bool HeaderSize(const std::vector<uint8_t>& jpeg, jpeg_decompress_struct* d, Trap* trap, long* pixels)
{
    if (setjmp(trap->back)) return false;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // `TRUE` demands an image, so a tables-only stream or a broken header errors through
    // `TrapExit` and `pixels` keeps 0.
    jpeg_read_header(d, TRUE);
    *pixels = static_cast<long>(d->image_width) * static_cast<long>(d->image_height);
    return true;
}

long AnnouncedPixels(const std::vector<uint8_t>& jpeg)
{
    // An empty input is answered before libjpeg is reached.
    if (jpeg.empty()) return 0;
    Trap trap;
    jpeg_decompress_struct d;
    memset(&d, 0, sizeof d);
    d.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = TrapExit;
    trap.manager.output_message = Quiet;
    long pixels = 0;
    HeaderSize(jpeg, &d, &trap, &pixels);
    jpeg_destroy_decompress(&d);
    return pixels;
}

// Builds a DIB: an info header, then masks and/or palette, then pixel rows. With `withFile` true,
// a BMP file header goes in front.
std::vector<uint8_t> Dib(int width, int height, int bits, uint32_t compression, bool withFile)
{
    BmpInfoHeader info = {};
    info.size = sizeof info;
    info.width = width;
    info.height = height;
    info.planes = 1;
    info.bitCount = static_cast<uint16_t>(bits);
    info.compression = compression;
    std::vector<uint8_t> extra;
    // Bitfields add three 32-bit masks in host byte order after the info header. Here they are the
    // 5-6-5 masks of 16-bit pixels.
    if (compression == kBmpBitFields) {
        const uint32_t masks[3] = {0xF800, 0x07E0, 0x1F};
        extra.assign(reinterpret_cast<const uint8_t*>(masks), reinterpret_cast<const uint8_t*>(masks) + 12);
    }
    // 16 palette entries of 4 bytes each make the 64 extra bytes. `colorsUsed` matches them.
    if (bits == 8) {
        info.colorsUsed = 16;
        for (int i = 0; i < 64; i++) extra.push_back(static_cast<uint8_t>(i * 4));
    }
    // Rows are padded to a multiple of 4 bytes, and 15 bits count as 16. Width 3 at 24 bits gives
    // (72+31)/32*4 = 12 bytes.
    const size_t stride = (static_cast<size_t>(width) * (bits == 15 ? 16 : bits) + 31) / 32 * 4;
    // A negative height (top-down) still needs |height| rows. For 5x-3 at 24 bits that is 16*3 =
    // 48 bytes.
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(height < 0 ? -height : height));
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> dib(reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info) + sizeof info);
    dib.insert(dib.end(), extra.begin(), extra.end());
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    if (!withFile) return dib;
    BmpFileHeader file = {};
    // "BM" read as a little-endian 16-bit value. `pixelOffset` skips both headers and the masks or
    // palette.
    file.type = 0x4D42;
    file.size = static_cast<uint32_t>(sizeof file + dib.size());
    file.pixelOffset = static_cast<uint32_t>(sizeof file + sizeof info + extra.size());
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(&file), reinterpret_cast<const uint8_t*>(&file) + sizeof file);
    bytes.insert(bytes.end(), dib.begin(), dib.end());
    return bytes;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// JPEG markers (SOI, EOI, SOF0, SOF2, DHT, DQT, SOS, DRI, COM) and sampling-factor bytes for the
// mutator to insert or overwrite with.
const std::vector<std::string> kJpegTelling = {
    "\xFF", "\xFF\xD8", "\xFF\xD9", "\xFF\xC0", "\xFF\xC2", "\xFF\xC4", "\xFF\xDB", "\xFF\xDA", "\xFF\xDD",
    "\xFF\xFE", std::string("\x00", 1), "\x11", "\x22", "\x21", "\x12", "\x44", "\xFF\xFF",
};
// Extreme 32-bit values, the 40-byte header size, compression 3, bit counts 8, 16 and 32, and the
// file signature.
const std::vector<std::string> kDibTelling = {
    std::string("\x00\x00\x00\x80", 4), std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x28\x00\x00\x00", 4),
    std::string("\x03\x00\x00\x00", 4), std::string("\x08\x00", 2), std::string("\x10\x00", 2),
    std::string("\x20\x00", 2), "BM",
};

class Harness {
public:
    // Samples include sizes such as 33x17 and 7x3 that are not multiples of the MCU, so partial
    // iMCUs are exercised.
    explicit Harness(uint64_t seed) : rng_(seed)
    {
        const struct {
            int w, h, hs, vs;
            bool gray, progressive;
        } images[] = {{64, 48, 2, 2, false, false}, {33, 17, 2, 2, false, false}, {48, 32, 2, 1, false, false},
                      {40, 24, 1, 1, false, false}, {40, 32, 1, 1, true, false},  {64, 32, 2, 2, false, true},
                      {7, 3, 2, 2, false, false},   {100, 20, 1, 2, false, true}};
        for (const auto& i : images) jpegs_.push_back(Jpeg(i.w, i.h, i.hs, i.vs, i.gray, i.progressive));
        for (bool file : {false, true}) {
            dibs_.push_back({Dib(3, 2, 24, kBmpRgb, file), file});
            dibs_.push_back({Dib(5, -3, 24, kBmpRgb, file), file});
            dibs_.push_back({Dib(4, 4, 32, kBmpBitFields, file), file});
            dibs_.push_back({Dib(6, 2, 16, kBmpBitFields, file), file});
            dibs_.push_back({Dib(7, 3, 16, kBmpRgb, file), file});
            dibs_.push_back({Dib(9, 2, 8, kBmpRgb, file), file});
        }
        for (const auto& j : jpegs_) tally_.Check(!j.empty(), "a sample image was made");
    }

    void Round(int round)
    {
        // Rounds 2, 5, 8, … test bitmaps. The others take the JPEG samples in turn by round
        // number.
        if (round % 3 == 2) return BitmapRound(round);
        const std::vector<uint8_t>& sample = jpegs_[size_t(round) % jpegs_.size()];
        // The input stays whole only when `OneIn(8)` is true. Only such unbroken inputs are
        // required to transform.
        const bool broken = !rng_.OneIn(8);
        const std::vector<uint8_t> input = broken ? Bytes(native::Mutate(Text(sample), rng_, kJpegTelling)) : sample;
        // Announced sizes beyond a few million pixels would only measure the memory of the machine.
        if (AnnouncedPixels(input) > 4000000) return;
        JpegTransformRequest request;
        // Codes 0 to 8. Crop is left out of the success check, since x and y run from -8 to 71 and
        // the size from -4 upward, so the rectangle may miss the image.
        request.code = static_cast<int32_t>(rng_.Below(9));
        request.trim = rng_.OneIn(3);
        request.forceGrayscale = rng_.OneIn(4);
        request.x = static_cast<int32_t>(rng_.Below(80)) - 8;
        request.y = static_cast<int32_t>(rng_.Below(60)) - 8;
        request.width = static_cast<int32_t>(rng_.Below(90)) - 4;
        request.height = static_cast<int32_t>(rng_.Below(70)) - 4;
        // The stream gets at least one byte of length even for an empty input.
        FILE* in = fmemopen(const_cast<uint8_t*>(input.data()), input.size() ? input.size() : 1, "rb");
        char* written = nullptr;
        size_t writtenSize = 0;
        FILE* out = open_memstream(&written, &writtenSize);
        const bool done = TransformJpeg(in, out, request, static_cast<int>(rng_.Below(3)));
        // Both streams are closed first, because `open_memstream` sets `written` and `writtenSize`
        // only on flush or close.
        fclose(in);
        fclose(out);
        if (!broken && request.code != kJpegCrop)
            tally_.Check(done, "round %d: an unbroken image transforms with code %d", round, request.code);
        if (done) {
            const std::vector<uint8_t> result(written, written + writtenSize);
            // A successful transform must produce a JPEG whose header reads again with a nonzero
            // size.
            tally_.Check(AnnouncedPixels(result) > 0, "round %d: the result reads again", round);
        }
        // The memstream buffer is freed whether or not the transform succeeded.
        free(written);
    }

    int Finish() { return tally_.Finish("jpeg"); }

private:
    struct DibSample {
        std::vector<uint8_t> bytes;
        bool withFile;
    };

    void BitmapRound(int round)
    {
        // Dividing by 3 walks the bitmap samples in order: rounds 2, 5, 8 take samples 0, 1, 2.
        const DibSample& sample = dibs_[size_t(round / 3) % dibs_.size()];
        const std::vector<uint8_t> input = rng_.OneIn(8) ? sample.bytes
                                                         : Bytes(native::Mutate(Text(sample.bytes), rng_, kDibTelling));
        DibPixels dib;
        const DibResult result = dib.Parse(input.data(), input.size(), sample.withFile);
        // Rejected bitmaps end the round. Only accepted ones must have a size and be compressed.
        if (result != DibResult::kOk) return;
        tally_.Check(dib.Width() > 0 && dib.Height() > 0, "round %d: a bitmap has a size", round);
        if (static_cast<long>(dib.Width()) * dib.Height() > 1000000) return;
        std::vector<uint8_t> row(static_cast<size_t>(dib.Width()) * 3);
        // Reading every row makes any read past the pixel data visible to the sanitizers.
        for (int y = 0; y < dib.Height(); y++) dib.Row(y, row.data());
        std::vector<uint8_t> jpeg;
        // When compression into memory succeeds, the JPEG's header must announce exactly width
        // times height pixels.
        if (CompressDibToMemory(dib, jpeg))
            tally_.Check(AnnouncedPixels(jpeg) == static_cast<long>(dib.Width()) * dib.Height(),
                         "round %d: the JPEG has the bitmap's size", round);
        char* written = nullptr;
        size_t writtenSize = 0;
        FILE* out = open_memstream(&written, &writtenSize);
        // The file path's result is not checked. Only its run under the sanitizers counts.
        CompressDib(dib, out);
        fclose(out);
        free(written);
    }

    native::Rng rng_;
    std::vector<std::vector<uint8_t>> jpegs_;
    std::vector<DibSample> dibs_;
    native::Tally tally_;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    // Base 0 lets the seed be given in decimal or hex.
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20261215;
    Harness harness(seed);
    for (int round = 0; round < rounds; ++round) harness.Round(round);
    return harness.Finish();
}
