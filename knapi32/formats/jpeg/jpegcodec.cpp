// Compression and transformation with libjpeg, each operation behind its own error trap.
//
// libjpeg reports an error by calling the error manager's exit, which must not return. The trap's exit
// jumps back to the setjmp of the operation; so that nothing is left half-done behind the jump, the
// functions that call setjmp keep only plain data, and whatever owns memory or files lives in their
// callers.
#include "formats/jpeg/jpegcodec.h"
#include <jerror.h>
#include <cstdlib>
#include <cstring>
#include <new>

namespace knapi {

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf back;
};

void TrapExit(j_common_ptr cinfo)
{
    ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    longjmp(trap->back, 1);
}

// Warnings of a damaged image are not worth a line on the caller's console.
void Quiet(j_common_ptr) {}

jpeg_error_mgr* InstallTrap(ErrorTrap& trap)
{
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = TrapExit;
    trap.manager.output_message = Quiet;
    return &trap.manager;
}

// The memory destination: the buffer grows by this much each time it is full.
const size_t kMemoryStep = 10000;

struct MemoryDestination {
    jpeg_destination_mgr manager;
    std::vector<uint8_t>* bytes;
};

void MemoryInit(j_compress_ptr cinfo)
{
    MemoryDestination* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    d->bytes->assign(kMemoryStep, 0);
    d->manager.next_output_byte = d->bytes->data();
    d->manager.free_in_buffer = kMemoryStep;
}

boolean MemoryEmpty(j_compress_ptr cinfo)
{
    MemoryDestination* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    const size_t used = d->bytes->size();
    // A growth that fails is an error of the compression like any other.
    bool grown = true;
    try {
        d->bytes->resize(used + kMemoryStep);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    d->manager.next_output_byte = d->bytes->data() + used;
    d->manager.free_in_buffer = kMemoryStep;
    return TRUE;
}

void MemoryTerm(j_compress_ptr cinfo)
{
    MemoryDestination* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    d->bytes->resize(d->bytes->size() - d->manager.free_in_buffer);
}

// Compresses every row of the bitmap; `row` is the caller's buffer of width x 3 bytes.
bool CompressRows(const DibPixels* dib, FILE* file, MemoryDestination* memory, uint8_t* row)
{
    ErrorTrap trap;
    jpeg_compress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = InstallTrap(trap);
    if (setjmp(trap.back)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    if (memory) {
        memory->manager.init_destination = MemoryInit;
        memory->manager.empty_output_buffer = MemoryEmpty;
        memory->manager.term_destination = MemoryTerm;
        cinfo.dest = &memory->manager;
    } else {
        jpeg_stdio_dest(&cinfo, file);
    }
    cinfo.image_width = static_cast<JDIMENSION>(dib->Width());
    cinfo.image_height = static_cast<JDIMENSION>(dib->Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < dib->Height(); y++) {
        dib->Row(y, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool RunTransform(FILE* input, FILE* output, JpegTransformRequest* request, int markerOption)
{
    // One error manager for both objects: an error of either jumps back here.
    ErrorTrap trap;
    jpeg_decompress_struct source;
    jpeg_compress_struct destination;
    memset(&source, 0, sizeof source);
    memset(&destination, 0, sizeof destination);
    source.err = InstallTrap(trap);
    destination.err = &trap.manager;
    if (setjmp(trap.back)) {
        jpeg_destroy_compress(&destination);
        jpeg_destroy_decompress(&source);
        return false;
    }
    jpeg_create_decompress(&source);
    jpeg_create_compress(&destination);
    jpeg_stdio_src(&source, input);
    SetupMarkerCopy(&source, markerOption);
    jpeg_read_header(&source, TRUE);
    RequestTransformWorkspace(&source, request);
    jvirt_barray_ptr* sourceArrays = jpeg_read_coefficients(&source);
    jpeg_copy_critical_parameters(&source, &destination);
    jvirt_barray_ptr* outputArrays = AdjustTransformParameters(&source, &destination, sourceArrays, request);
    jpeg_stdio_dest(&destination, output);
    jpeg_write_coefficients(&destination, outputArrays);
    ExecuteMarkerCopy(&source, &destination);
    ExecuteTransform(&source, &destination, sourceArrays, request);
    jpeg_finish_compress(&destination);
    jpeg_destroy_compress(&destination);
    jpeg_finish_decompress(&source);
    jpeg_destroy_decompress(&source);
    return true;
}

} // namespace

struct JpegWriter {
    ErrorTrap trap;
    jpeg_compress_struct cinfo;
    int width = 0;
    bool failed = false;
};

namespace {

bool StartWriter(JpegWriter* w, FILE* file, int height)
{
    if (setjmp(w->trap.back)) {
        jpeg_destroy_compress(&w->cinfo);
        return false;
    }
    jpeg_create_compress(&w->cinfo);
    jpeg_stdio_dest(&w->cinfo, file);
    w->cinfo.image_width = static_cast<JDIMENSION>(w->width);
    w->cinfo.image_height = static_cast<JDIMENSION>(height);
    w->cinfo.input_components = 3;
    w->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&w->cinfo);
    jpeg_start_compress(&w->cinfo, TRUE);
    return true;
}

bool WriteRow(JpegWriter* w, const uint8_t* rgb)
{
    if (setjmp(w->trap.back)) return false;
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(rgb)};
    jpeg_write_scanlines(&w->cinfo, rows, 1);
    return true;
}

bool FinishWriter(JpegWriter* w)
{
    if (setjmp(w->trap.back)) return false;
    jpeg_finish_compress(&w->cinfo);
    return true;
}

} // namespace

JpegWriter* JpegWriterStart(FILE* file, int width, int height)
{
    if (!file || width <= 0 || height <= 0) return nullptr;
    JpegWriter* w = new (std::nothrow) JpegWriter();
    if (!w) return nullptr;
    memset(&w->cinfo, 0, sizeof w->cinfo);
    w->cinfo.err = InstallTrap(w->trap);
    w->width = width;
    if (!StartWriter(w, file, height)) {
        delete w;
        return nullptr;
    }
    return w;
}

bool JpegWriterRow(JpegWriter* writer, const uint8_t* rgb)
{
    if (!writer || !rgb || writer->failed) return false;
    if (!WriteRow(writer, rgb)) writer->failed = true;
    return !writer->failed;
}

bool JpegWriterFinish(JpegWriter* writer)
{
    if (!writer) return false;
    bool ok = !writer->failed && FinishWriter(writer);
    jpeg_destroy_compress(&writer->cinfo);
    delete writer;
    return ok;
}

bool CompressDib(const DibPixels& dib, FILE* file)
{
    if (!file) return false;
    std::vector<uint8_t> row(static_cast<size_t>(dib.Width()) * 3);
    return CompressRows(&dib, file, nullptr, row.data());
}

bool CompressDibToMemory(const DibPixels& dib, std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> row(static_cast<size_t>(dib.Width()) * 3);
    MemoryDestination memory = {};
    memory.bytes = &jpeg;
    if (CompressRows(&dib, nullptr, &memory, row.data())) return true;
    jpeg.clear();
    return false;
}

bool TransformJpeg(FILE* input, FILE* output, JpegTransformRequest request, int markerOption)
{
    if (!input || !output) return false;
    return RunTransform(input, output, &request, markerOption);
}

} // namespace knapi
