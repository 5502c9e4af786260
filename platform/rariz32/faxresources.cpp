// The fax resources on the share. The file heads and the record layouts are the object library's
// own, so that what kserver seeds is what the library lists.
#include "faxresources.h"
#include "owners.h"
#include "records.h"
#include "resourcefiles.h"
#include <cstring>

namespace rariz {

namespace {

const size_t kMaxResourceName = 64;
// A broadcast list is a few lines a member; anything larger is no list the server keeps.
const DWORD kMaxBroadcastListBytes = 1 << 20;
// ResourceFile appends these only when the name does not already end with them, compared without
// regard to case.
const char kBroadcastExtension[] = ".rnd";
const char kCoverpageExtension[] = ".cvp";

bool EndsWithNoCase(const std::string& text, const char* end)
{
    size_t n = strlen(end);
    return text.size() >= n && _stricmp(text.c_str() + text.size() - n, end) == 0;
}

// Returns an empty string when the share has no folder for the code. The name is joined directly
// onto the folder text: "Team" becomes folder+"Team.rnd", while "team.RND" is kept as it is.
std::string ResourceFile(const Share& share, uint32_t code, const std::string& name, const char* extension)
{
    std::string folder = share.SystemPath(code);
    if (folder.empty()) return std::string();
    return folder + name + (EndsWithNoCase(name, extension) ? "" : extension);
}

// A path without a backslash is refused. Missing parent folders are created, CREATE_ALWAYS
// replaces an existing file, and the write succeeds only when a single WriteFile writes every
// byte.
bool WriteWholeFile(const std::string& path, const std::string& data)
{
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || !MakeFolders(path.substr(0, cut))) return false;
    FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    return WriteFile(file.Get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
}

bool HasLineEnd(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool IsBlankOnly(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// Appends one record of a system slot kind under the slots' lock.
bool AppendSlot(const Share& share, uint32_t kind, const void* record, size_t size)
{
    KindStore store = StoreOfKind(share, std::string(), kind);
    // A record larger than the slot is refused; a shorter one is padded with zeros up to the slot
    // size.
    if (size > store.size || !MakeFolders(store.lockFolder)) return false;
    std::vector<uint8_t> slot(store.size, 0);
    memcpy(slot.data(), record, size);
    // The exclusive lock is taken only after its folder exists, and it is held until the append
    // finishes.
    FolderLock lock(store.lockFolder, true);
    if (!lock.Held()) return false;
    uint32_t number = 0;
    return RecordFile(store.file, store.size).Append(slot.data(), number);
}

} // namespace

bool ValidResourceName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxResourceName || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || strchr("\\/:*?\"<>|", c)) return false;
    return true;
}

bool ReadBroadcastList(const Share& share, const std::string& name, BroadcastListData& list)
{
    // Reset first, so every failed read leaves an empty list.
    list = BroadcastListData();
    if (!ValidResourceName(name)) return false;
    std::string path = ResourceFile(share, kPathBroadcastLists, name, kBroadcastExtension);
    if (path.empty()) return false;
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    // The size is checked before any buffer is allocated.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxBroadcastListBytes) return false;
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file skips ReadFile; the resize keeps only the bytes actually read.
    if (!data.empty() && !ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr)) return false;
    data.resize(read);

    std::string description;
    // The description is set only when the head reports one; members are read from the whole data
    // either way.
    if (knapi::ReadBroadcastHead(reinterpret_cast<const uint8_t*>(data.data()), data.size(), description) ==
        knapi::BroadcastHead::Described)
        list.description = description;
    list.members = knapi::BroadcastListMembers(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return true;
}

bool WriteBroadcastList(const Share& share, const std::string& name, const BroadcastListData& list)
{
    // A line end in the description would break its single head line.
    if (!ValidResourceName(name) || HasLineEnd(list.description)) return false;
    std::string data = list.description.empty() ? std::string() : knapi::BroadcastHeadLine(list.description);
    for (const std::string& member : list.members) {
        // Each member becomes one CRLF-terminated line. A member that is blank, holds a line end
        // or NUL, or starts with ';' refuses the whole list before anything is written.
        if (HasLineEnd(member) || IsBlankOnly(member) || member[0] == ';' || member.find('\0') != std::string::npos)
            return false;
        data += member + "\r\n";
    }
    std::string path = ResourceFile(share, kPathBroadcastLists, name, kBroadcastExtension);
    return !path.empty() && WriteWholeFile(path, data);
}

bool WriteCoverpage(const Share& share, const std::string& name, const std::string& displayName)
{
    if (!ValidResourceName(name) || HasLineEnd(displayName)) return false;
    std::string path = ResourceFile(share, kPathCoverpages, name, kCoverpageExtension);
    // The file holds only the head made from the display name.
    return !path.empty() && WriteWholeFile(path, knapi::CoverpageHead(displayName));
}

bool AddFaxForm(const Share& share, const std::string& name, bool used)
{
    knapi::FormRecord record;
    // Nothing is appended when MakeFormRecord refuses the name.
    return knapi::MakeFormRecord(name, used, record) && AppendSlot(share, knapi::kKindFaxForm, &record, sizeof record);
}

bool AddCountry(const Share& share, const std::string& code, const std::string& name)
{
    knapi::CountryRecord record;
    // The same as forms: the record is built first, and only a valid record is appended.
    return knapi::MakeCountryRecord(code, name, record) &&
           AppendSlot(share, knapi::kKindCountry, &record, sizeof record);
}

} // namespace rariz
