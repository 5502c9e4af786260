// The flat JPEG exports of the library.
#pragma once
#include <windows.h>
#include <objidl.h>

extern "C" {
// A writer of one JPEG file, or null when the file cannot be created or the compression not start.
void* __stdcall KNGRF_JpegInit(const char* path, int width, int height);
// 1, or 0 when the image could not be finished; the writer is gone either way.
int __stdcall KNGRF_JpegClose(void* writer);
// One row of width x 3 bytes R, G, B; 1, or 0 after a failure.
int __stdcall KNGRF_JpegScanline(void* writer, const unsigned char* row);
int __stdcall KNGRF_JpegFromClipboard(const char* path);
// 1, or 0 for a bitmap it cannot read (1 and 4 bits among them) or a file it cannot write.
int __stdcall KNGRF_JpegFromHGlobal(HGLOBAL dib, const char* path);
// 1 with a stream of the JPEG of a 24-bit BMP file; 0 otherwise.
int __stdcall KNGRF_JpegCompressionStream(const char* path, IStream** out);
// Flag bit 0: delete the BMP file after the conversion.
int __stdcall KNGRF_Bitmap2JpegEx(const char* bmpPath, const char* jpegPath, int flags);
int __stdcall KNGRF_JpegCrop(int x1, int y1, int x2, int y2, const char* input, const char* output);
// Rotation 1: 90 degrees clockwise, 2: 180, 3: 270; any other value copies the image unchanged.
int __stdcall KNGRF_JpegRotate(const char* input, const char* output, int rotation);
}
