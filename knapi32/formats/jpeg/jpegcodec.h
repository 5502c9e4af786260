// JPEG compression of bitmap rows and the driver of the lossless transforms, over libjpeg. Every
// libjpeg error lands in an error manager whose exit jumps back to the operation that installed it,
// which then fails: a broken image never ends the process.
//
// No Windows headers: it also builds natively for the sanitizers.
#pragma once
#include "formats/jpeg/dibpixels.h"
#include "formats/jpeg/jpegtransform.h"
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace knapi {

// The writer of one JPEG file, row by row (top row first), each row width x 3 bytes R, G, B.
struct JpegWriter;
// Null when the compression cannot start; the file stays the caller's.
JpegWriter* JpegWriterStart(FILE* file, int width, int height);
// False after a libjpeg error; the writer then refuses further rows.
bool JpegWriterRow(JpegWriter* writer, const uint8_t* rgb);
// Finishes the image (false when that or an earlier row failed) and frees the writer.
bool JpegWriterFinish(JpegWriter* writer);

// A whole bitmap as a JPEG file, or into memory.
bool CompressDib(const DibPixels& dib, FILE* file);
bool CompressDibToMemory(const DibPixels& dib, std::vector<uint8_t>& jpeg);

// Reads a JPEG file, transforms it and writes the result, copying the markers of the option. False
// for any libjpeg error (an unreadable or broken input among them).
bool TransformJpeg(FILE* input, FILE* output, JpegTransformRequest request, int markerOption);

} // namespace knapi
