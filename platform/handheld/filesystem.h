// The device's file system: device paths ("\Program Files\Orlenta Quillet\Quillet.exe") map to host
// paths below the handheld's files\ folder. Device paths are absolute and compared without regard to
// case, as on the device; a path that could leave the folder is refused.
#pragma once
#include "handheld.h"
#include <string>

namespace handheld {

class FileSystem {
public:
    explicit FileSystem(const Handheld& handheld) : m_root(handheld.Path(L"files")) {}

    // The host path of a device path. Each part that exists takes the case it is stored with; the
    // rest stays as given. invalidArgument for a relative path or one holding "..", ".", a drive, a
    // stream or wildcard character, or a control character.
    Status ToHostPath(const std::wstring& devicePath, std::wstring* hostPath) const;
    // The device path of a host path inside the file system ("\" for its root); notFound outside.
    Status ToDevicePath(const std::wstring& hostPath, std::wstring* devicePath) const;
    // The host folder that stands for the device's root.
    const std::wstring& HostRoot() const { return m_root; }

    // The device path of a special folder by its CSIDL number (38 program files, 5 documents, 36
    // Windows); empty for a number the device does not know.
    static std::wstring SpecialFolder(int csidl);

private:
    std::wstring m_root;
};

} // namespace handheld
