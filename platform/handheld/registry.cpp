/*
 * Keeps each registry hive as a text file under one folder and answers every key and value call by
 * loading the whole hive, working on it in memory and, for a change, writing it back. Every call
 * goes through ReadLocked or ChangeLocked, which hold the folder's lock file shared or exclusive
 * around the load, the callback and any write. Paths are first normalized by SplitPath and
 * JoinPath, then matched against the hive's flat list of keys by a case-insensitive ordinal
 * comparison. The hive's root is kept as a key with an empty path, which LoadHive adds when the
 * file lacks it.
 */
#include "registry.h"
#include "fileio.h"
#include <functional>

namespace handheld {

namespace {

// Longest single part of a key path, in characters; SplitPath refuses a path with a longer part.
const size_t kMaxKeyPart = 255;
// Longest value name, in characters, that SetValue accepts.
const size_t kMaxValueName = 16383;

// Ties a Hive to its predefined root handle, the file its data is kept in and the display name
// HiveName returns.
struct HiveInfo {
    Hive hive;
    HKEY root;
    const wchar_t* file;
    const wchar_t* name;
};

const HiveInfo kHives[] = {
    {Hive::localMachine, HKEY_LOCAL_MACHINE, L"HKLM.reg", L"HKEY_LOCAL_MACHINE"},
    {Hive::currentUser, HKEY_CURRENT_USER, L"HKCU.reg", L"HKEY_CURRENT_USER"},
    {Hive::classesRoot, HKEY_CLASSES_ROOT, L"HKCR.reg", L"HKEY_CLASSES_ROOT"},
    {Hive::users, HKEY_USERS, L"HKU.reg", L"HKEY_USERS"},
};

// Looks the hive up in kHives; a value not in the table gets the first entry, and so the local
// machine hive's file.
const HiveInfo& Info(Hive hive)
{
    for (const HiveInfo& i : kHives) {
        if (i.hive == hive) return i;
    }
    return kHives[0];
}

// Ordinal comparison with case ignored, so "Software" and "SOFTWARE" match; lengths are passed, so
// no locale rules apply and a difference after an embedded zero still counts.
bool SameName(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The parts of a key path; empty parts (doubled or outer backslashes) are dropped. False for a part
// that is too long.
bool SplitPath(const std::wstring& path, std::vector<std::wstring>* parts)
{
    parts->clear();
    size_t at = 0;
    // Runs while at <= size so that the text after the last backslash is still taken; "A\\B\"
    // gives the parts "A" and "B", and "" gives no parts, the root.
    while (at <= path.size()) {
        size_t next = path.find(L'\\', at);
        if (next == std::wstring::npos) next = path.size();
        std::wstring part = path.substr(at, next - at);
        if (part.size() > kMaxKeyPart) return false;
        if (!part.empty()) parts->push_back(part);
        // Steps past the backslash; after the last part, at becomes size() + 1 and the loop ends.
        at = next + 1;
    }
    return true;
}

// Joins the first count parts with single backslashes, so {"Software", "Vendor", "App"} with count
// 2 gives "Software\Vendor"; count 0 gives "", the root.
std::wstring JoinPath(const std::vector<std::wstring>& parts, size_t count)
{
    std::wstring path;
    for (size_t i = 0; i < count; ++i) {
        if (i) path += L'\\';
        path += parts[i];
    }
    return path;
}

// Linear search over the hive's key list; returns the first key whose whole path matches, case
// ignored, or null.
RegKey* FindKey(HiveData& hive, const std::wstring& path)
{
    for (RegKey& key : hive.keys) {
        if (SameName(key.path, path)) return &key;
    }
    return nullptr;
}

RegValue* FindValue(RegKey& key, const std::wstring& name)
{
    for (RegValue& v : key.values) {
        if (SameName(v.name, name)) return &v;
    }
    return nullptr;
}

// True when path lies below (or is) the key at parent.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& parent)
{
    if (SameName(path, parent)) return true;
    // Needs a backslash right after the parent's length, so "Software\VendorX" is not taken as
    // below "Software\Vendor" while "Software\Vendor\App" is.
    if (path.size() <= parent.size() || path[parent.size()] != L'\\') return false;
    return SameName(path.substr(0, parent.size()), parent);
}

// A missing file gives an empty hive, a failed read ERROR_REGISTRY_IO_FAILED, and text that
// ParseHive rejects ERROR_BADDB.
LONG LoadHive(const std::wstring& file, HiveData* hive)
{
    std::string text;
    Status s = ReadWholeFile(file, &text);
    if (s == Status::notFound) {
        *hive = HiveData();
    } else if (s != Status::ok) {
        return ERROR_REGISTRY_IO_FAILED;
    } else {
        size_t bad;
        if (!ParseHive(text, hive, &bad)) return ERROR_BADDB;
    }
    // The root always exists; give it a place so its values can be kept like any key's.
    if (!FindKey(*hive, L"")) hive->keys.insert(hive->keys.begin(), RegKey());
    return ERROR_SUCCESS;
}

// Reads the hive under a shared lock and hands it to the reader.
LONG ReadLocked(const std::wstring& lockFile, const std::wstring& file, const std::function<LONG(HiveData&)>& read)
{
    // The lock object lives until the reader returns, so no writer can replace the file between
    // the load and the read.
    AreaLock lock(lockFile, AreaLock::shared);
    if (!lock.Held()) return ERROR_REGISTRY_IO_FAILED;
    HiveData hive;
    LONG r = LoadHive(file, &hive);
    return r == ERROR_SUCCESS ? read(hive) : r;
}

// Reads the hive under the exclusive lock, lets change work on it, and writes it back when change
// reports a change (changed set) and success.
LONG ChangeLocked(const std::wstring& lockFile, const std::wstring& file,
                  const std::function<LONG(HiveData&, bool&)>& change)
{
    // Held exclusive across load, change and write, so another process cannot load the old file in
    // between and later overwrite this change.
    AreaLock lock(lockFile, AreaLock::exclusive);
    if (!lock.Held()) return ERROR_REGISTRY_IO_FAILED;
    HiveData hive;
    LONG r = LoadHive(file, &hive);
    if (r != ERROR_SUCCESS) return r;
    bool changed = false;
    r = change(hive, changed);
    // A failed or empty change returns without writing and leaves the file as it was, even if the
    // callback had already altered the in-memory hive.
    if (r != ERROR_SUCCESS || !changed) return r;
    return ReplaceWholeFile(file, FormatHive(hive)) == Status::ok ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

} // namespace

bool HiveFromRootKey(HKEY root, Hive* hive)
{
    for (const HiveInfo& i : kHives) {
        if (i.root == root) {
            *hive = i.hive;
            return true;
        }
    }
    return false;
}

const wchar_t* HiveName(Hive hive) { return Info(hive).name; }

// The store folder, a backslash and the hive's file name from kHives.
std::wstring Registry::HiveFile(Hive hive) const { return m_folder + L"\\" + Info(hive).file; }

// The path is checked before any locking, and created is cleared first so it holds a value on
// every return.
LONG Registry::CreateKey(Hive hive, const std::wstring& path, bool* created) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    if (created) *created = false;
    return ChangeLocked(LockFile(), HiveFile(hive), [&](HiveData& data, bool& changed) {
        // Each missing key of the path is added, parents first, keeping the case it is given in.
        std::wstring stored;
        // Walks every prefix of the path; stored holds the path as kept in the hive, so with
        // "Software" present, "SOFTWARE\New" adds "Software\New" in the existing case.
        for (size_t i = 1; i <= parts.size(); ++i) {
            std::wstring partial = JoinPath(parts, i);
            RegKey* key = FindKey(data, partial);
            if (key) {
                stored = key->path;
                continue;
            }
            RegKey fresh;
            fresh.path = stored.empty() ? parts[i - 1] : stored + L"\\" + parts[i - 1];
            stored = fresh.path;
            data.keys.push_back(fresh);
            changed = true;
        }
        // True when any key along the path was added; for "" or an existing key nothing is added
        // and the file is not rewritten.
        if (created) *created = changed;
        return ERROR_SUCCESS;
    });
}

LONG Registry::OpenKey(Hive hive, const std::wstring& path) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    // Rejoined so that doubled or outer backslashes find the same key: "\Software\\Vendor" looks
    // up "Software\Vendor".
    std::wstring joined = JoinPath(parts, parts.size());
    return ReadLocked(LockFile(), HiveFile(hive), [&](HiveData& data) -> LONG {
        return FindKey(data, joined) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG Registry::DeleteKey(Hive hive, const std::wstring& path) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    // An empty path after splitting is the root, which cannot be deleted.
    if (parts.empty()) return ERROR_ACCESS_DENIED;
    std::wstring joined = JoinPath(parts, parts.size());
    return ChangeLocked(LockFile(), HiveFile(hive), [&](HiveData& data, bool& changed) -> LONG {
        if (!FindKey(data, joined)) return ERROR_FILE_NOT_FOUND;
        // Rebuilds the key list without the key and its descendants, keeping the order of the
        // rest; values go with their keys.
        std::vector<RegKey> kept;
        for (RegKey& key : data.keys) {
            if (!IsAtOrBelow(key.path, joined)) kept.push_back(key);
        }
        data.keys.swap(kept);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG Registry::SetValue(Hive hive, const std::wstring& path, const std::wstring& name, DWORD type,
                        const std::string& data) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts) || name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    std::wstring joined = JoinPath(parts, parts.size());
    return ChangeLocked(LockFile(), HiveFile(hive), [&](HiveData& hiveData, bool& changed) -> LONG {
        RegKey* key = FindKey(hiveData, joined);
        // SetValue never creates the key; it must already exist.
        if (!key) return ERROR_KEY_DELETED;
        RegValue* v = FindValue(*key, name);
        // A new value is appended, so values stay in creation order; an existing one keeps its
        // stored name case and only type and data change.
        if (!v) {
            key->values.push_back(RegValue());
            v = &key->values.back();
            v->name = name;
        }
        v->type = type;
        v->data = data;
        // Set even when type and data are unchanged, so each successful call rewrites the file.
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG Registry::QueryValue(Hive hive, const std::wstring& path, const std::wstring& name, DWORD* type,
                          std::string* data) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    std::wstring joined = JoinPath(parts, parts.size());
    return ReadLocked(LockFile(), HiveFile(hive), [&](HiveData& hiveData) -> LONG {
        RegKey* key = FindKey(hiveData, joined);
        if (!key) return ERROR_KEY_DELETED;
        RegValue* v = FindValue(*key, name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        // Either output may be null when the caller needs only the other.
        if (type) *type = v->type;
        if (data) *data = v->data;
        return ERROR_SUCCESS;
    });
}

LONG Registry::DeleteValue(Hive hive, const std::wstring& path, const std::wstring& name) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    std::wstring joined = JoinPath(parts, parts.size());
    return ChangeLocked(LockFile(), HiveFile(hive), [&](HiveData& hiveData, bool& changed) -> LONG {
        RegKey* key = FindKey(hiveData, joined);
        if (!key) return ERROR_KEY_DELETED;
        // Removes only the first value whose name matches, case ignored.
        for (size_t i = 0; i < key->values.size(); ++i) {
            if (SameName(key->values[i].name, name)) {
                key->values.erase(key->values.begin() + i);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG Registry::EnumKeys(Hive hive, const std::wstring& path, std::vector<std::wstring>* names) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    std::wstring joined = JoinPath(parts, parts.size());
    names->clear();
    return ReadLocked(LockFile(), HiveFile(hive), [&](HiveData& hiveData) -> LONG {
        if (!FindKey(hiveData, joined)) return ERROR_KEY_DELETED;
        // Characters to drop to get a child's name: for "Software" it is 9, so "Software\Vendor"
        // yields "Vendor", and "Software\Vendor\App", whose rest still holds a backslash, is left
        // out.
        size_t skip = joined.empty() ? 0 : joined.size() + 1;
        for (const RegKey& key : hiveData.keys) {
            if (key.path.empty() || !IsAtOrBelow(key.path, joined) || key.path.size() <= skip) continue;
            std::wstring rest = key.path.substr(skip);
            if (rest.find(L'\\') == std::wstring::npos) names->push_back(rest);
        }
        return ERROR_SUCCESS;
    });
}

LONG Registry::EnumValues(Hive hive, const std::wstring& path, std::vector<RegValue>* values) const
{
    std::vector<std::wstring> parts;
    if (!SplitPath(path, &parts)) return ERROR_INVALID_PARAMETER;
    std::wstring joined = JoinPath(parts, parts.size());
    values->clear();
    return ReadLocked(LockFile(), HiveFile(hive), [&](HiveData& hiveData) -> LONG {
        RegKey* key = FindKey(hiveData, joined);
        if (!key) return ERROR_KEY_DELETED;
        *values = key->values;
        return ERROR_SUCCESS;
    });
}

LONG Registry::ReadHive(Hive hive, HiveData* data) const
{
    // The copy includes the empty-path root entry LoadHive guarantees.
    return ReadLocked(LockFile(), HiveFile(hive), [&](HiveData& hiveData) -> LONG {
        *data = hiveData;
        return ERROR_SUCCESS;
    });
}

LONG Registry::SetDword(Hive hive, const std::wstring& path, const std::wstring& name, DWORD value) const
{
    // The four bytes of the DWORD in memory order become the REG_DWORD data.
    std::string data(reinterpret_cast<const char*>(&value), sizeof value);
    return SetValue(hive, path, name, REG_DWORD, data);
}

LONG Registry::SetText(Hive hive, const std::wstring& path, const std::wstring& name, const std::wstring& text) const
{
    // Keeps the terminating zero: "ab" with 2-byte wchar_t gives 3 units and 6 bytes.
    std::string data(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
    return SetValue(hive, path, name, REG_SZ, data);
}

} // namespace handheld


