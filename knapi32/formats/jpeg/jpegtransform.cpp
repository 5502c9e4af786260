// The lossless transforms.
//
// Every geometric transform is a new arrangement of the 8 x 8 coefficient blocks plus a change of
// signs inside each block: mirroring a block across its vertical axis negates its odd columns, across
// its horizontal axis its odd rows, and transposing a block transposes its coefficients. Only whole
// iMCUs can move, because the blocks of a partial iMCU at the right or bottom edge would land at the
// left or top edge with their padding; those blocks stay where they are (or are only transposed).
#include "formats/jpeg/jpegtransform.h"
#include <jerror.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace knapi {

namespace {

const int kBlockSize = DCTSIZE; // 8

int MaxHorizontal(j_compress_ptr c)
{
    int h = 1;
    for (int i = 0; i < c->num_components; i++) h = std::max(h, c->comp_info[i].h_samp_factor);
    return h;
}

int MaxVertical(j_compress_ptr c)
{
    int v = 1;
    for (int i = 0; i < c->num_components; i++) v = std::max(v, c->comp_info[i].v_samp_factor);
    return v;
}

JDIMENSION RoundUp(JDIMENSION value, int multiple)
{
    return static_cast<JDIMENSION>((value + multiple - 1) / multiple * multiple);
}

[[noreturn]] void Fail(j_common_ptr cinfo, int code)
{
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(cinfo);
    // error_exit does not return.
    abort();
}

void TransposeParameters(j_compress_ptr c)
{
    std::swap(c->image_width, c->image_height);
    for (int i = 0; i < c->num_components; i++)
        std::swap(c->comp_info[i].h_samp_factor, c->comp_info[i].v_samp_factor);
    for (int t = 0; t < NUM_QUANT_TBLS; t++) {
        JQUANT_TBL* table = c->quant_tbl_ptrs[t];
        if (!table) continue;
        for (int i = 0; i < kBlockSize; i++)
            for (int j = i + 1; j < kBlockSize; j++)
                std::swap(table->quantval[i * kBlockSize + j], table->quantval[j * kBlockSize + i]);
    }
}

void TrimRight(j_compress_ptr c)
{
    const JDIMENSION width = static_cast<JDIMENSION>(kBlockSize * MaxHorizontal(c));
    if (c->image_width / width) c->image_width = c->image_width / width * width;
}

void TrimBottom(j_compress_ptr c)
{
    const JDIMENSION height = static_cast<JDIMENSION>(kBlockSize * MaxVertical(c));
    if (c->image_height / height) c->image_height = c->image_height / height * height;
}

// The output covers the requested rectangle from its iMCU-aligned corner, in whole iMCUs, and never
// more iMCUs than the image has complete ones.
void AdjustCrop(j_decompress_ptr source, j_compress_ptr c, JpegTransformRequest* r)
{
    const long width = static_cast<long>(c->image_width), height = static_cast<long>(c->image_height);
    // A rectangle that does not begin inside the image, or has no size, is no crop.
    if (r->x < 0 || r->y < 0 || r->x >= width || r->y >= height || r->width <= 0 || r->height <= 0)
        Fail(reinterpret_cast<j_common_ptr>(source), JERR_BAD_CROP_SPEC);
    if (width < static_cast<long>(r->x) + r->width) r->width = static_cast<int32_t>(width - r->x);
    if (height < static_cast<long>(r->y) + r->height) r->height = static_cast<int32_t>(height - r->y);
    const long imcuHeight = kBlockSize * MaxVertical(c), imcuWidth = kBlockSize * MaxHorizontal(c);
    const long rows = std::min(height / imcuHeight, (imcuHeight + r->y % imcuHeight + r->height - 1) / imcuHeight);
    if (rows) c->image_height = static_cast<JDIMENSION>(rows * imcuHeight);
    const long columns = std::min(width / imcuWidth, (imcuWidth + r->x % imcuWidth + r->width - 1) / imcuWidth);
    if (columns) c->image_width = static_cast<JDIMENSION>(columns * imcuWidth);
}

// Where an output block comes from, and how its coefficients change.
struct BlockSource {
    JDIMENSION column, row; // in the source array
    bool transpose, negateOddColumns, negateOddRows;
};

void CopyBlock(const JCOEF* from, JCOEF* to, const BlockSource& s)
{
    for (int i = 0; i < kBlockSize; i++)
        for (int j = 0; j < kBlockSize; j++) {
            JCOEF value = s.transpose ? from[j * kBlockSize + i] : from[i * kBlockSize + j];
            if ((s.negateOddColumns && (j & 1)) != (s.negateOddRows && (i & 1))) value = static_cast<JCOEF>(-value);
            to[i * kBlockSize + j] = value;
        }
}

// The horizontal mirror works in place: the whole part of each block row is swapped end for end.
void MirrorInPlace(j_decompress_ptr source, j_compress_ptr c, jvirt_barray_ptr* arrays)
{
    const JDIMENSION imcuColumns = c->image_width / static_cast<JDIMENSION>(kBlockSize * MaxHorizontal(c));
    for (int ci = 0; ci < c->num_components; ci++) {
        jpeg_component_info* comp = &source->comp_info[ci];
        const JDIMENSION wholeWidth = imcuColumns * static_cast<JDIMENSION>(c->comp_info[ci].h_samp_factor);
        const JDIMENSION arrayWidth = RoundUp(comp->width_in_blocks, comp->h_samp_factor);
        if (wholeWidth > arrayWidth) Fail(reinterpret_cast<j_common_ptr>(source), JERR_BAD_VIRTUAL_ACCESS);
        const JDIMENSION rows = RoundUp(comp->height_in_blocks, comp->v_samp_factor);
        for (JDIMENSION y = 0; y < rows; y++) {
            JBLOCKROW row = (*source->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(source), arrays[ci], y,
                                                               1, TRUE)[0];
            for (JDIMENSION x = 0; x < (wholeWidth + 1) / 2; x++) {
                JCOEF* left = row[x];
                JCOEF* right = row[wholeWidth - 1 - x];
                for (int k = 0; k < DCTSIZE2; k++) {
                    const int sign = (k & 1) ? -1 : 1;
                    const JCOEF l = left[k];
                    left[k] = static_cast<JCOEF>(sign * right[k]);
                    right[k] = static_cast<JCOEF>(sign * l);
                }
            }
        }
    }
}

} // namespace

void SetupMarkerCopy(j_decompress_ptr source, int option)
{
    if (option >= kJpegCopyComments) jpeg_save_markers(source, JPEG_COM, 0xFFFF);
    if (option >= kJpegCopyAll)
        for (int m = 0; m < 16; m++) jpeg_save_markers(source, JPEG_APP0 + m, 0xFFFF);
}

void RequestTransformWorkspace(j_decompress_ptr source, JpegTransformRequest* r)
{
    r->componentCount = r->forceGrayscale && source->jpeg_color_space == JCS_YCbCr && source->num_components == 3
                            ? 1
                            : source->num_components;
    r->workspace = nullptr;
    bool transposed;
    switch (r->code) {
    case kJpegCrop:
    case kJpegMirrorVertical:
    case kJpegRotate180: transposed = false; break;
    case kJpegTranspose:
    case kJpegTransverse:
    case kJpegRotate90:
    case kJpegRotate270: transposed = true; break;
    default: return;
    }
    j_common_ptr common = reinterpret_cast<j_common_ptr>(source);
    r->workspace = static_cast<jvirt_barray_ptr*>(
        (*source->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(jvirt_barray_ptr) * r->componentCount));
    for (int ci = 0; ci < r->componentCount; ci++) {
        const jpeg_component_info* comp = &source->comp_info[ci];
        const JDIMENSION width = RoundUp(comp->width_in_blocks, comp->h_samp_factor);
        const JDIMENSION height = RoundUp(comp->height_in_blocks, comp->v_samp_factor);
        // Zeroed, so that rows the writer reads beyond those filled hold nothing.
        if (transposed)
            r->workspace[ci] = (*source->mem->request_virt_barray)(common, JPOOL_IMAGE, TRUE, height, width,
                                                                   static_cast<JDIMENSION>(comp->h_samp_factor));
        else
            r->workspace[ci] = (*source->mem->request_virt_barray)(common, JPOOL_IMAGE, TRUE, width, height,
                                                                   static_cast<JDIMENSION>(comp->v_samp_factor));
    }
}

jvirt_barray_ptr* AdjustTransformParameters(j_decompress_ptr source, j_compress_ptr c, jvirt_barray_ptr* sourceArrays,
                                            JpegTransformRequest* r)
{
    if (r->forceGrayscale) {
        if ((source->jpeg_color_space == JCS_YCbCr && source->num_components == 3) ||
            (source->jpeg_color_space == JCS_GRAYSCALE && source->num_components == 1)) {
            const int table = c->comp_info[0].quant_tbl_no;
            jpeg_set_colorspace(c, JCS_GRAYSCALE);
            c->comp_info[0].quant_tbl_no = table;
        } else {
            Fail(reinterpret_cast<j_common_ptr>(source), JERR_CONVERSION_NOTIMPL);
        }
    }
    switch (r->code) {
    case kJpegCrop: AdjustCrop(source, c, r); break;
    case kJpegMirrorHorizontal:
        if (r->trim) TrimRight(c);
        break;
    case kJpegMirrorVertical:
        if (r->trim) TrimBottom(c);
        break;
    case kJpegTranspose: TransposeParameters(c); break;
    case kJpegTransverse:
        TransposeParameters(c);
        if (r->trim) {
            TrimRight(c);
            TrimBottom(c);
        }
        break;
    case kJpegRotate90:
        TransposeParameters(c);
        if (r->trim) TrimRight(c);
        break;
    case kJpegRotate180:
        if (r->trim) {
            TrimRight(c);
            TrimBottom(c);
        }
        break;
    case kJpegRotate270:
        TransposeParameters(c);
        if (r->trim) TrimBottom(c);
        break;
    default: break;
    }
    return r->workspace ? r->workspace : sourceArrays;
}

void ExecuteMarkerCopy(j_decompress_ptr source, j_compress_ptr c)
{
    for (jpeg_saved_marker_ptr m = source->marker_list; m; m = m->next) {
        // The output writes its own JFIF and Adobe markers; a copy would make two.
        if (c->write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            memcmp(m->data, "JFIF", 5) == 0)
            continue;
        if (c->write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
            memcmp(m->data, "Adobe", 5) == 0)
            continue;
        jpeg_write_marker(c, m->marker, m->data, m->data_length);
    }
}

void ExecuteTransform(j_decompress_ptr source, j_compress_ptr c, jvirt_barray_ptr* sourceArrays,
                      JpegTransformRequest* r)
{
    j_common_ptr common = reinterpret_cast<j_common_ptr>(source);
    if (r->code == kJpegNone) return;
    if (r->code == kJpegMirrorHorizontal) {
        MirrorInPlace(source, c, sourceArrays);
        return;
    }
    if (!r->workspace) return;
    const JDIMENSION imcuColumns = c->image_width / static_cast<JDIMENSION>(kBlockSize * MaxHorizontal(c));
    const JDIMENSION imcuRows = c->image_height / static_cast<JDIMENSION>(kBlockSize * MaxVertical(c));
    // The crop's offset in iMCUs of the output, whose size the output's dimensions were rounded to
    // (a grayscale output of a colour image has iMCUs of one block).
    const JDIMENSION cropColumn =
        r->code == kJpegCrop ? static_cast<JDIMENSION>(r->x / (kBlockSize * MaxHorizontal(c))) : 0;
    const JDIMENSION cropRow = r->code == kJpegCrop ? static_cast<JDIMENSION>(r->y / (kBlockSize * MaxVertical(c))) : 0;

    for (int ci = 0; ci < r->componentCount; ci++) {
        const jpeg_component_info* in = &source->comp_info[ci];
        const jpeg_component_info* out = &c->comp_info[ci];
        const JDIMENSION sourceWidth = RoundUp(in->width_in_blocks, in->h_samp_factor);
        const JDIMENSION sourceHeight = RoundUp(in->height_in_blocks, in->v_samp_factor);
        const JDIMENSION wholeWidth = imcuColumns * static_cast<JDIMENSION>(out->h_samp_factor);
        const JDIMENSION wholeHeight = imcuRows * static_cast<JDIMENSION>(out->v_samp_factor);
        // Output and workspace agree, or the writer and this loop would disagree about the image.
        for (JDIMENSION y = 0; y < out->height_in_blocks; y++) {
            JBLOCKROW row = (*source->mem->access_virt_barray)(common, r->workspace[ci], y, 1, TRUE)[0];
            for (JDIMENSION x = 0; x < out->width_in_blocks; x++) {
                const bool mirrorX = x < wholeWidth, mirrorY = y < wholeHeight;
                const JDIMENSION mx = mirrorX ? wholeWidth - 1 - x : x;
                const JDIMENSION my = mirrorY ? wholeHeight - 1 - y : y;
                BlockSource s = {};
                switch (r->code) {
                case kJpegCrop:
                    s.column = x + cropColumn * static_cast<JDIMENSION>(out->h_samp_factor);
                    s.row = y + cropRow * static_cast<JDIMENSION>(out->v_samp_factor);
                    break;
                case kJpegMirrorVertical:
                    s = {x, my, false, false, mirrorY};
                    break;
                case kJpegTranspose: s = {y, x, true, false, false}; break;
                case kJpegTransverse: s = {my, mx, true, mirrorX, mirrorY}; break;
                case kJpegRotate90: s = {y, mx, true, mirrorX, false}; break;
                case kJpegRotate180: s = {mx, my, false, mirrorX, mirrorY}; break;
                case kJpegRotate270: s = {my, x, true, false, mirrorY}; break;
                default: break;
                }
                if (s.column >= sourceWidth || s.row >= sourceHeight) Fail(common, JERR_BAD_VIRTUAL_ACCESS);
                JBLOCKROW from = (*source->mem->access_virt_barray)(common, sourceArrays[ci], s.row, 1, FALSE)[0];
                CopyBlock(from[s.column], row[x], s);
            }
        }
    }
}

} // namespace knapi
