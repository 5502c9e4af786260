// Server IDs as texts: an item's path below the server's archive root. The archive root is the one the
// run's account names; a path in another form is cut where the server's own machine keeps the root
// ("kerno\archive"), and an absolute path of a place where the share lay before (as IDs were stored
// before they were relative) is cut behind the root's folder there. Texts come in lower-cased. Kept free
// of the framework so that it can be built and checked on its own: the texts come from ID files and
// from the handheld.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace serverids {

// The server's archive root: its path without a trailing backslash, its last folder name, and the names
// of the folders directly below it; all lower-cased. An empty path: no root is known.
struct ArchiveRootForm {
    std::string path, leaf;
    std::vector<std::string> top;
};

// The folder name where the server's own machine keeps its archive root.
inline const char* KernoArchive() { return "kerno\\archive"; }

// A drive's path or a UNC path.
inline bool IsAbsolutePath(const std::string& text)
{
    const char c = text.empty() ? '\0' : text[0];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool drive = text.size() >= 3 && letter && text[1] == ':' && text[2] == '\\';
    return drive || text.compare(0, 2, "\\\\") == 0;
}

inline std::string WithoutTrailingBackslashes(std::string text)
{
    while (!text.empty() && text.back() == '\\') text.pop_back();
    return text;
}

inline std::string LastName(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root's form from its path and the paths (or names) of the folders below it, lower-cased.
inline ArchiveRootForm RootForm(const std::string& root, const std::vector<std::string>& folders)
{
    ArchiveRootForm form;
    form.path = WithoutTrailingBackslashes(root);
    if (form.path.find('\\') != std::string::npos) form.leaf = LastName(form.path);
    for (const std::string& folder : folders) {
        const std::string name = LastName(WithoutTrailingBackslashes(folder));
        if (!name.empty()) form.top.push_back(name);
    }
    return form;
}

// After a move of the share, an ID stored before IDs were relative holds the share's folder of that
// time. What follows the root there is the path below it: the first folder named as the root's own
// folder with a folder of the root below it. Empty when there is none.
inline std::string BelowFormerRoot(const ArchiveRootForm& root, const std::string& text)
{
    if (root.leaf.empty()) return std::string();
    const std::string marker = "\\" + root.leaf + "\\";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t below = at + marker.size() - 1;  // the backslash behind the root's folder
        const size_t end = text.find('\\', below + 1);
        const std::string first = text.substr(below + 1, end == std::string::npos ? std::string::npos : end - below - 1);
        if (std::find(root.top.begin(), root.top.end(), first) != root.top.end()) return text.substr(below);
    }
    return std::string();
}

// The server ID of a lower-cased path: the part below the archive root, from its backslash on (empty
// for the root itself). A text in none of the forms above comes back whole.
inline std::string BelowArchiveRoot(const ArchiveRootForm& root, const std::string& text)
{
    const std::string& path = root.path;
    if (!path.empty() && text.compare(0, path.size(), path) == 0 && (text.size() == path.size() || text[path.size()] == '\\'))
        return text.substr(path.size());
    const std::string kerno = KernoArchive();
    const size_t at = text.find(kerno);
    if (at != std::string::npos) return text.substr(at + kerno.size());
    if (IsAbsolutePath(text)) {
        const std::string below = BelowFormerRoot(root, text);
        if (!below.empty()) return below;
    }
    return text;
}

} // namespace serverids
