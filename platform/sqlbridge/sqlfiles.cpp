// What the store needs of the platform: the code pages of the rows, and the files of an archive folder
// ("database.ini" and the sample database).
#include "sqlstore.h"
#include <windows.h>
#include <cstdio>

namespace sqlbridge {

namespace {

// An ini larger than this is no ini of ours.
const DWORD kIniLimit = 64 * 1024;

// The conversion goes through UTF-16 in two passes per step: a size query, then the conversion.
// Lengths are passed explicitly, so no terminator is added. A failing step gives an empty string,
// the same as for empty input.
std::string Convert(const std::string& text, UINT from, UINT to)
{
    if (text.empty()) return text;
    int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) return std::string();
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &w[0], wide);
    int n = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(to, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    // Sharing write access lets another process keep the file open for writing while it is read.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    // Files above kIniLimit are refused. An empty file succeeds with empty bytes and never reaches
    // ReadFile.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kIniLimit;
    if (ok) {
        bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    // CREATE_ALWAYS replaces any existing file.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // A failing close also counts as failure, since buffered data may not have reached the file.
    return CloseHandle(file) && ok;
}

} // namespace

// ANSI means the process code page. The store keeps UTF-8, so entries convert on each write and
// read.
std::string AnsiToUtf8(const std::string& text) { return Convert(text, CP_ACP, CP_UTF8); }
std::string Utf8ToAnsi(const std::string& text) { return Convert(text, CP_UTF8, CP_ACP); }

bool ReadDatabaseIni(const std::string& iniPath, DatabaseSettings& settings)
{
    std::string text;
    // ParseDatabaseIni resolves a relative File against this ini's folder.
    return ReadWholeFile(iniPath, text) && ParseDatabaseIni(text, iniPath, settings);
}

bool CreateSampleDatabase(const std::string& folder, int rows, std::string& error)
{
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    const std::string ini = base + "database.ini";
    const std::string file = base + "contacts.db";
    // The old database is removed first, so the table starts empty. A missing file is not an
    // error.
    DeleteFileA(file.c_str());
    Store store;
    // Opening with create makes the table and turns synchronous writes off for the bulk of sample
    // rows.
    if (!store.Open(file, false, true)) {
        error = "cannot create " + file;
        return false;
    }
    // The texts are given as UTF-8 bytes, as Store::Write receives them. The modulo divisors below
    // match these array sizes.
    static const char* const kFirst[] = {"Anna", "Bernd", "Clara", "Dieter", "Eva", "Frank", "Gisela", "Hans", "Ilse", "J\xc3\xbcrgen"};
    static const char* const kLast[] = {"M\xc3\xbcller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz", "Hoffmann"};
    static const char* const kCity[] = {"Berlin", "Hamburg", "M\xc3\xbcnchen", "K\xc3\xb6ln", "Frankfurt"};
    for (int i = 0; i < rows; ++i) {
        std::vector<std::string> columns(kColumns);
        std::string first = kFirst[i % 10];
        std::string last = kLast[(i / 10) % 10];
        // Row 123 takes kFirst[3], kLast[2] with " 1" appended, zip 10238, kCity[3] and phone "+49
        // 30 1000123".
        if (i >= 100) last += " " + std::to_string(i / 100);
        columns[1] = last + ", " + first;
        columns[3] = "contact" + std::to_string(i) + "@example.org";
        char phone[32];
        snprintf(phone, sizeof phone, "+49 30 %07d", 1000000 + i);
        columns[12] = phone;
        columns[24] = "Beispiel GmbH";
        columns[25] = std::to_string(10115 + i);
        columns[26] = kCity[i % 5];
        columns[29] = first;
        columns[31] = last;
        columns[35] = "Hauptstra\xc3\x9f" "e " + std::to_string(i + 1);
        columns[36] = "Deutschland";
        // Index -1 adds a row, and its empty column 0 is ignored, so each row gets its own key.
        if (store.Write(-1, columns) < 0) {
            error = "cannot write the sample rows into " + file;
            return false;
        }
    }
    // The ini names the database by its name in the same folder, so the folder can be moved whole.
    if (!WriteWholeFile(ini, DatabaseIniText("contacts.db", false))) {
        error = "cannot write " + ini;
        return false;
    }
    return true;
}

} // namespace sqlbridge
