// Times the message import on a folder of message files, for bench/mailimport_bench.py.
//
// Usage: importbench <message list> <output folder> <repeats> <result file>. Each list line names a
// message file; every repeat imports all of them (as message files, not SMTP data) into entries of
// the output folder, which are removed again between repeats. The result file gets the message
// count, the bytes read and the best time of the repeats in seconds, then one line per failed import.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/mailimport/messageimport.h"

namespace {

std::vector<std::string> Lines(const char* path)
{
    std::vector<std::string> lines;
    FILE* f = fopen(path, "rb");
    if (!f) return lines;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (!s.empty()) lines.push_back(s);
    }
    fclose(f);
    return lines;
}

void ClearFolder(const std::string& folder)
{
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((folder + "\\" + data.cFileName).c_str());
    } while (FindNextFileA(h, &data));
    FindClose(h);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: importbench <message list> <output folder> <repeats> <result file>\n");
        return 2;
    }
    const std::vector<std::string> messages = Lines(argv[1]);
    const std::string out = argv[2];
    const int repeats = atoi(argv[3]);
    long long bytes = 0;
    for (const std::string& m : messages) {
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (GetFileAttributesExA(m.c_str(), GetFileExInfoStandard, &a)) bytes += a.nFileSizeLow;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double best = 1e30;
    std::vector<std::string> failed;
    for (int r = 0; r < repeats; ++r) {
        ClearFolder(out);
        failed.clear();
        LARGE_INTEGER start, stop;
        QueryPerformanceCounter(&start);
        for (size_t i = 0; i < messages.size(); ++i) {
            char entry[MAX_PATH];
            // Named as the library and the server name an archive's entries.
            snprintf(entry, sizeof entry, "%s\\%08X.001", out.c_str(), unsigned(i) + 1);
            if (!knapi::ImportInternetMessage(messages[i].c_str(), entry, knapi::kImportNoDotEnd, nullptr))
                failed.push_back(messages[i]);
        }
        QueryPerformanceCounter(&stop);
        const double seconds = double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        if (seconds < best) best = seconds;
    }
    FILE* f = fopen(argv[4], "wb");
    if (!f) return 1;
    fprintf(f, "%u %lld %.6f\n", unsigned(messages.size()), bytes, best);
    for (const std::string& m : failed) fprintf(f, "%s\n", m.c_str());
    fclose(f);
    return 0;
}
