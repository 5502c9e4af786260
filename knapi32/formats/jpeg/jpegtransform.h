// Lossless transformation of JPEG files on their coefficient arrays: an iMCU-aligned crop and the
// mirrors, transpositions and rotations, with a copy of chosen markers. Nothing is decoded to pixels,
// so nothing of the image's quality is lost.
//
// A caller drives the steps in this order around libjpeg: SetupMarkerCopy, jpeg_read_header,
// RequestTransformWorkspace, jpeg_read_coefficients, jpeg_copy_critical_parameters,
// AdjustTransformParameters, jpeg_write_coefficients, ExecuteMarkerCopy, ExecuteTransform. Errors are
// raised through the error manager of the objects, like every libjpeg error.
//
// No Windows headers: it also builds natively for the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

namespace knapi {

enum JpegTransformCode : int32_t {
    kJpegNone = 0,
    kJpegCrop = 1,
    kJpegMirrorHorizontal = 2,
    kJpegMirrorVertical = 3,
    kJpegTranspose = 4,   // across the upper-left to lower-right diagonal
    kJpegTransverse = 5,  // across the other diagonal
    kJpegRotate90 = 6,    // clockwise
    kJpegRotate180 = 7,
    kJpegRotate270 = 8,
};

// Marker copy options.
const int kJpegCopyNone = 0;
const int kJpegCopyComments = 1;
const int kJpegCopyAll = 2; // comments and APP0 to APP15

struct JpegTransformRequest {
    int32_t code = kJpegNone;
    uint8_t trim = 0;           // drop the partial iMCUs at the edges a mirror would have to move
    uint8_t forceGrayscale = 0; // keep only the luminance
    int32_t x = 0, y = 0, width = 0, height = 0; // crop rectangle in pixels
    int32_t componentCount = 0;                   // set by RequestTransformWorkspace
    jvirt_barray_ptr* workspace = nullptr;       // per component; null when the transform works in place
};

void SetupMarkerCopy(j_decompress_ptr source, int option);
void RequestTransformWorkspace(j_decompress_ptr source, JpegTransformRequest* request);
// The arrays to write: the workspace, or the source's when there is none.
jvirt_barray_ptr* AdjustTransformParameters(j_decompress_ptr source, j_compress_ptr destination,
                                            jvirt_barray_ptr* sourceArrays, JpegTransformRequest* request);
void ExecuteMarkerCopy(j_decompress_ptr source, j_compress_ptr destination);
void ExecuteTransform(j_decompress_ptr source, j_compress_ptr destination, jvirt_barray_ptr* sourceArrays,
                      JpegTransformRequest* request);

} // namespace knapi
