#include "fileio.h"

namespace handheld {

AreaLock::AreaLock(const std::wstring& lockFile, Mode mode)
{
    m_file = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    m_held = LockFileEx(m_file, mode == exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != FALSE;
}

AreaLock::~AreaLock()
{
    if (m_held) {
        OVERLAPPED at = {};
        UnlockFileEx(m_file, 0, 1, 0, &at);
    }
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

Status ReadWholeFile(const std::wstring& path, std::string* bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? Status::notFound : Status::ioError;
    }
    std::string out;
    char buf[65536];
    DWORD got = 0;
    Status status = Status::ok;
    while (true) {
        if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
            status = Status::ioError;
            break;
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    CloseHandle(f);
    if (status == Status::ok) bytes->swap(out);
    return status;
}

Status ReplaceWholeFile(const std::wstring& path, const std::string& bytes)
{
    std::wstring temp = path + L".new" + std::to_wstring(GetCurrentProcessId());
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return Status::ioError;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(bytes.size() - done > (1u << 20) ? (1u << 20) : bytes.size() - done);
        DWORD wrote = 0;
        if (!WriteFile(f, bytes.data() + done, chunk, &wrote, nullptr) || wrote != chunk) {
            ok = false;
            break;
        }
        done += wrote;
    }
    if (!CloseHandle(f)) ok = false;
    if (ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return Status::ok;
    DeleteFileW(temp.c_str());
    return Status::ioError;
}

Status ListFolder(const std::wstring& folder, std::vector<DirEntry>* entries)
{
    entries->clear();
    if (!IsFolder(folder)) return Status::notFound;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return Status::ok;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        DirEntry e;
        e.name = name;
        e.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entries->push_back(e);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return Status::ok;
}

bool RemoveTree(const std::wstring& folder)
{
    std::vector<DirEntry> entries;
    if (ListFolder(folder, &entries) != Status::ok) return false;
    bool ok = true;
    for (const DirEntry& e : entries) {
        std::wstring path = folder + L"\\" + e.name;
        if (e.folder) {
            ok = RemoveTree(path) && ok;
        } else {
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ok = DeleteFileW(path.c_str()) && ok;
        }
    }
    return RemoveDirectoryW(folder.c_str()) && ok;
}

bool IsFolder(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolders(const std::wstring& folder)
{
    if (folder.empty() || IsFolder(folder)) return true;
    size_t cut = folder.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 0 && folder[cut - 1] != L':') {
        if (!MakeFolders(folder.substr(0, cut))) return false;
    }
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace handheld
