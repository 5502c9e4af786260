// Times the library's converter on whole files, for bench/converter_bench.py.
//
// Usage: convbench <job list> <result file>. Each job line: source charset, destination charset,
// input file, output file, repeats. The input is fed to a chunk converter in pieces of 64 KiB, as a
// stream reader would; the output of the last repeat is written to the output file. Each result line:
// input bytes, output bytes, the best time of the repeats in seconds, and the error bits.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/convert/converter.h"

using namespace knapi;

namespace {

const size_t kPiece = 64 * 1024;

bool ReadFile(const char* path, std::string* data)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) data->append(buffer, n);
    fclose(f);
    return true;
}

bool IsWide(const char* charset) { return lstrcmpiA(charset, "unicode") == 0; }

// One pass over the input; returns the error bits and fills the output.
int ConvertOnce(const char* from, const char* to, const std::string& input, std::string* output)
{
    int errors = 0;
    Converter* converter = CreateConverter(from, to, 0, 0, &errors, nullptr);
    if (!converter) return errors;
    output->clear();
    const bool wideIn = IsWide(from), wideOut = IsWide(to);
    std::string piece;
    for (size_t at = 0;;) {
        const size_t n = input.size() - at < kPiece ? input.size() - at : kPiece;
        const bool last = n == 0;
        piece.assign(input, at, n);
        piece.append(2, '\0');  // a NUL byte or a zero UTF-16 unit ends the piece
        at += n;
        const void* out = ConvertChunk(converter, piece.data(), last, &errors);
        if (wideOut) {
            const wchar_t* w = static_cast<const wchar_t*>(out);
            output->append(reinterpret_cast<const char*>(w), wcslen(w) * 2);
        } else {
            output->append(static_cast<const char*>(out));
        }
        if (last) break;
        if (wideIn && (n % 2)) break;  // an odd UTF-16 input: nothing sensible follows
    }
    FreeConverter(&converter);
    return errors;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: convbench <job list> <result file>\n");
        return 2;
    }
    std::string list;
    if (!ReadFile(argv[1], &list)) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    FILE* results = fopen(argv[2], "w");
    if (!results) return 2;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(start, end - start);
        start = end + 1;
        char from[64], to[64], inPath[MAX_PATH], outPath[MAX_PATH];
        int repeats = 1;
        if (sscanf(line.c_str(), "%63s %63s %259s %259s %d", from, to, inPath, outPath, &repeats) != 5) continue;
        std::string input, output;
        if (!ReadFile(inPath, &input)) {
            fprintf(results, "error cannot read %s\n", inPath);
            continue;
        }
        double best = 0;
        int errors = 0;
        for (int i = 0; i < repeats; ++i) {
            LARGE_INTEGER t0, t1;
            QueryPerformanceCounter(&t0);
            errors = ConvertOnce(from, to, input, &output);
            QueryPerformanceCounter(&t1);
            const double seconds = double(t1.QuadPart - t0.QuadPart) / double(frequency.QuadPart);
            if (i == 0 || seconds < best) best = seconds;
        }
        FILE* out = fopen(outPath, "wb");
        if (out) {
            fwrite(output.data(), 1, output.size(), out);
            fclose(out);
        }
        fprintf(results, "%zu %zu %.6f %d\n", input.size(), output.size(), best, errors);
        fflush(results);
    }
    fclose(results);
    return 0;
}
