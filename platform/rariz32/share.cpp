// The share's layout, settings and lock.
#include "share.h"
#include <cstdio>
#include <cstring>

namespace rariz {

namespace {

// The folders every share has, relative to the installation root.
const char* const kLayout[] = {
    "SYSTEM",
    "JOBS",
    "SPOOL",
    "ARCHIVE",
    "ARCHIVE\\user",
    "ARCHIVE\\common",
    "ARCHIVE\\common\\spam",
    "ARCHIVE\\faxbox",
    "ARCHIVE\\groups",
    "ARCHIVE\\address",
    "ARCHIVE\\web",
    "ARCHIVE\\certs",
    "ARCHIVE\\audio",
    "ARCHIVE\\gdeliv",
    "ARCHIVE\\news",
    "ARCHIVE\\media",
    "ARCHIVE\\resource\\txtmdl",
    "ARCHIVE\\resource\\forms\\include",
    "ARCHIVE\\resource\\template",
    "ARCHIVE\\resource\\tvindex",
    "ARCHIVE\\resource\\styles",
    "ARCHIVE\\resource\\graphics",
    "ARCHIVE\\resource\\rnd",
    "ARCHIVE\\resource\\cvp",
    "ARCHIVE\\system\\kerno\\automtn\\state",
    "ARCHIVE\\system\\kerno\\errlog",
};

// System path codes and their folders below the installation root ("" is the root itself).
struct SystemPathEntry {
    uint32_t code;
    const char* folder;
};
const SystemPathEntry kSystemPaths[] = {
    {7, "ARCHIVE\\resource\\graphics"},
    {8, "ARCHIVE\\resource\\forms"},
    {11, "ARCHIVE\\resource\\rnd"},
    {12, "ARCHIVE\\resource\\cvp"},
    {30, ""},
    {31, "ARCHIVE"},
    {32, "ARCHIVE\\faxbox"},
    {34, "ARCHIVE\\user"},
    {35, "ARCHIVE\\groups"},
    {36, "ARCHIVE\\common"},
    {37, "ARCHIVE\\address"},
    {38, "ARCHIVE\\web"},
    {98, "ARCHIVE\\certs"},
    {112, "ARCHIVE\\audio"},
    {2127, "ARCHIVE\\gdeliv"},
};

// CREATE_NEW never overwrites. An existing file counts as success, and any other open failure
// counts as failure.
bool WriteNewFile(const std::string& path, const char* text)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    DWORD written = 0;
    DWORD length = static_cast<DWORD>(strlen(text));
    BOOL ok = WriteFile(f, text, length, &written, nullptr) && written == length;
    CloseHandle(f);
    return ok != FALSE;
}

// One extra character leaves room for the terminator after a value of capacity characters. The
// profile call answers the characters copied without it, so the resize trims the buffer. A missing
// key yields an empty string, and longer values are cut to capacity.
std::string ReadIni(const char* section, const char* key, const char* file, size_t capacity)
{
    std::string value(capacity + 1, '\0');
    DWORD n = GetPrivateProfileStringA(section, key, "", &value[0], static_cast<DWORD>(value.size()), file);
    value.resize(n);
    return value;
}

} // namespace

// A trailing separator lets every path member append a folder name directly. An empty dir stays
// empty, and Exists and Init refuse that share.
Share::Share(std::string dir) : m_root(std::move(dir))
{
    if (!m_root.empty() && m_root.back() != '\\' && m_root.back() != '/') m_root += '\\';
}

std::string Share::UserFolder(uint32_t userId) const
{
    char id[16];
    snprintf(id, sizeof id, "%08X", userId);
    return ArchiveRoot() + "user\\" + id + "\\";
}

// Init writes the settings file last, so a share whose Init stopped early does not count. A
// directory of that name does not count either.
bool Share::Exists() const
{
    if (m_root.empty()) return false;
    DWORD attributes = GetFileAttributesA(ConfigFile().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

ShareConfig Share::ReadConfig() const
{
    ShareConfig config;
    std::string file = ConfigFile();
    UINT version = GetPrivateProfileIntA("Server", "Version", kDefaultServerVersion, file.c_str());
    // GetPrivateProfileIntA answers a UINT, so a value that does not fit 16 bits falls back
    // instead of being cut. For example, 70000 gives kDefaultServerVersion, not 4464.
    config.version = version <= 0xFFFF ? static_cast<uint16_t>(version) : kDefaultServerVersion;
    config.minClientVersion = GetPrivateProfileIntA("Server", "MinClientVersion", 0, file.c_str());
    // Only exactly 1 switches it on. A missing key, 0, 2 or a non-numeric value leaves it off.
    config.trustedFlatLogon = GetPrivateProfileIntA("Server", "TrustedFlatLogon", 0, file.c_str()) == 1;
    return config;
}

bool Share::Init() const
{
    if (m_root.empty()) return false;
    // MakeFolders also makes the parents, so entries like ARCHIVE\resource\txtmdl bring
    // ARCHIVE\resource with them.
    for (const char* folder : kLayout)
        if (!MakeFolders(m_root + folder)) return false;
    // The key is written so that a site finds where to switch the flat API's password-less logon on;
    // a fresh share trusts nobody.
    char config[160];
    snprintf(config, sizeof config, "[Server]\r\nVersion=%u\r\nMinClientVersion=0\r\nTrustedFlatLogon=0\r\n",
             static_cast<unsigned>(kDefaultServerVersion));
    // The && skips the settings file when the users file fails, keeping Exists false. WriteNewFile
    // answers true for a file that already exists, so a rerun keeps both files.
    return WriteNewFile(UsersFile(), "# id;name;iterations;salt;hash\r\n") && WriteNewFile(ConfigFile(), config);
}

std::string Share::SystemPath(uint32_t code) const
{
    for (const SystemPathEntry& e : kSystemPaths) {
        if (e.code != code) continue;
        return *e.folder ? m_root + e.folder + "\\" : m_root;
    }
    return std::string();
}

ShareLocation LocateShare(const std::string& serverText)
{
    ShareLocation location;
    location.server = serverText.substr(0, serverText.find('\\'));
    if (location.server.empty()) location.server = ReadIni("COMMON", "Server", "ZARVO.INI", 80);
    if (location.server.empty()) return location;
    std::string section = "KNWIN, " + location.server;
    location.dir = ReadIni(section.c_str(), "RootDir", "ZARVO.INI", 260);
    return location;
}

bool MakeFolders(const std::string& path)
{
    std::string folder = path;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (folder.empty()) return false;
    DWORD attributes = GetFileAttributesA(folder.c_str());
    // An existing path succeeds only as a directory. A file of that name fails.
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t cut = folder.find_last_of("\\/");
    // The parent is always shorter, so the walk up ends at a drive, a share or the root.
    if (cut != std::string::npos && cut > 0 && !MakeFolders(folder.substr(0, cut))) return false;
    // ERROR_ALREADY_EXISTS is accepted because another process may have made the folder between
    // the check and the call.
    return CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

ShareLock::ShareLock(const Share& share, bool exclusive)
{
    // OPEN_ALWAYS makes the lock file on first use. The share flags let every process hold it open
    // at once.
    m_file = CreateFileA(share.LockFile().c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    // If the file cannot be opened, m_held stays false and Held reports it.
    if (m_file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = {};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call blocks until granted. Only byte 0 is locked:
    // shared locks coexist, and an exclusive one excludes every other.
    m_held = LockFileEx(m_file, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != FALSE;
}

ShareLock::~ShareLock()
{
    if (m_file == INVALID_HANDLE_VALUE) return;
    // Only a lock actually taken is released, always before the handle closes.
    if (m_held) {
        OVERLAPPED at = {};
        UnlockFileEx(m_file, 0, 1, 0, &at);
    }
    CloseHandle(m_file);
}

} // namespace rariz
