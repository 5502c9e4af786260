// Times the writing of archive entries as Internet messages through the object library's export
// KNMakeMimeMessage, for bench/composer_bench.py.
//
// Usage: composebench <entry list> <repeats> <result file> [legacy]. Each list line names a folder
// with the files of one message (see bench/gmime/gmimecompose.c): the program first makes an archive
// entry of each (text file, property file, attachment directory and files; untimed), a UTF-8 message
// for the composer, or with "legacy" an old message in OEM text for the old writer. Every repeat then
// writes all entries as message files; the files are removed between repeats. The result file gets
// the entry count, the bytes written by the last repeat and the best time in seconds, then one line
// per entry that failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "propfile.h"
#include "sendrec.h"
#include "core/entryfiles.h"

using namespace knapi;

namespace {

typedef int(__stdcall* MakeMimeMessageFunction)(SendRec* record, char* name);

std::string ReadAll(const std::string& path, bool* found = nullptr)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (found) *found = f != nullptr;
    if (!f) return bytes;
    char block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
    fclose(f);
    return bytes;
}

bool WriteAll(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// UTF-8 to a code page.
std::string Recode(const std::string& utf8, UINT codePage)
{
    if (utf8.empty()) return utf8;
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], int(wide.size())));
    std::string out(wide.size() * 3, '\0');
    out.resize(WideCharToMultiByte(codePage, 0, wide.data(), int(wide.size()), &out[0], int(out.size()), nullptr, nullptr));
    return out;
}

void Text(PropertyHandle* h, uint32_t id, const std::string& text, unsigned flags = 0)
{
    KNWriteProperty(h, id, 4096, text.data(), int(text.size()), nullptr, flags);
}

// The entry of one folder, at <folder>\entry; false when its files cannot be made.
bool MakeEntry(const std::string& folder, bool legacy, SendRec& record)
{
    const std::string base = folder + "\\entry";
    const UINT textCode = legacy ? 437 : CP_UTF8;
    memset(&record, 0, sizeof record);
    record.FlagsEx = legacy ? 0 : 0x1000;
    record.StatusTime = uint32_t(time(nullptr));
    SetSendRecString(&record, "anna@example.org", kSRFrom);
    SetSendRecString(&record, Recode(ReadAll(folder + "\\subject"), 437).c_str(), kSRSubject);
    SetSendRecString(&record, base.c_str(), kSRFileName);
    if (!WriteAll(base + ".001", Recode(ReadAll(folder + "\\body.txt"), textCode))) return false;
    PropertyHandle* h = KNOpenProperty((base + ".0tx").c_str(), kPropOpenWrite);
    if (!h) return false;
    Text(h, 28, "Anna Muster");
    Text(h, 25, "\"Doe, John\" <john@example.org>\r\n", 1);
    Text(h, 25, "bob@example.org\r\n", 1);
    Text(h, 26, Recode(u8"\"Bärbel Kröger\" <b@example.org>\r\n", 437), 1);
    if (!legacy) {
        Text(h, 230, "utf-8");
        Text(h, 231, "utf-8");
    }
    bool hasHtml = false;
    const std::string html = ReadAll(folder + "\\body.html", &hasHtml);
    if (hasHtml) Text(h, 1, Recode(html, textCode));
    std::string directory;
    int number = 0;
    bool ok = true;
    for (const char* list : {"inline.txt", "attach.txt"}) {
        for (const std::string& name : Lines(ReadAll(folder + "\\" + list))) {
            const std::string data = ReadAll(folder + "\\" + name);
            AttachmentDirectoryRecord r;
            memset(&r, 0, sizeof r);
            r.flags = 2;
            strncpy(r.longName, name.c_str(), sizeof r.longName - 1);
            r.size = uint32_t(data.size());
            directory.append(reinterpret_cast<const char*>(&r), sizeof r);
            char extension[8];
            snprintf(extension, sizeof extension, ".$%02X", ++number);
            ok = WriteAll(base + extension, data) && ok;
            if (list[0] == 'i') {
                InlineImageRecord image;
                memset(&image, 0, sizeof image);
                snprintf(image.contentId, sizeof image.contentId, "%s@bench", name.c_str());
                strncpy(image.longName, name.c_str(), sizeof image.longName - 1);
                KNWriteProperty(h, 16, 4097, &image, sizeof image, nullptr, 1);
            }
        }
    }
    KNCloseProperty(h, 0);
    if (!directory.empty()) {
        record.Options |= 0x100;
        ok = WriteAll(base + ".$00", directory) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: composebench <entry list> <repeats> <result file> [legacy]\n");
        return 2;
    }
    const std::vector<std::string> folders = Lines(ReadAll(argv[1]));
    const int repeats = atoi(argv[2]);
    const bool legacy = argc > 4 && strcmp(argv[4], "legacy") == 0;
    FILE* result = fopen(argv[3], "wb");
    if (!result) return 1;
    HMODULE library = LoadLibraryA("knapi32.dll");
    const auto make = library ? reinterpret_cast<MakeMimeMessageFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KNMakeMimeMessage"))) : nullptr;
    if (!make) {
        fprintf(result, "0 0 0\nno export KNMakeMimeMessage in knapi32.dll\n");
        fclose(result);
        return 1;
    }
    std::vector<SendRec> records(folders.size());
    std::vector<std::string> failed;
    for (size_t i = 0; i < folders.size(); ++i)
        if (!MakeEntry(folders[i], legacy, records[i])) failed.push_back(folders[i] + ": entry not made");

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    double best = 1e30;
    long long written = 0;
    std::vector<std::string> names(folders.size());
    for (int r = 0; r < repeats; ++r) {
        std::vector<std::string> failures;
        LARGE_INTEGER start, stop;
        QueryPerformanceCounter(&start);
        for (size_t i = 0; i < records.size(); ++i) {
            char name[MAX_PATH + 16] = {};
            if (make(&records[i], name) != 1) failures.push_back(folders[i] + ": not written");
            names[i] = name;
        }
        QueryPerformanceCounter(&stop);
        const double seconds = double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        if (seconds < best) best = seconds;
        written = 0;
        for (const std::string& name : names) {
            WIN32_FILE_ATTRIBUTE_DATA a;
            if (!name.empty() && GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &a)) written += a.nFileSizeLow;
            if (!name.empty()) DeleteFileA(name.c_str());
        }
        if (r == 0) failed.insert(failed.end(), failures.begin(), failures.end());
    }
    fprintf(result, "%u %lld %.6f\n", unsigned(records.size()), written, best);
    for (const std::string& f : failed) fprintf(result, "%s\n", f.c_str());
    fclose(result);
    return 0;
}
