// One directory is one handheld. Everything a device keeps lives below it, so the desktop's remote API
// and the device program, each in its own process, see one device:
//
//   handheld.ini   what makes the directory a handheld: its tag, OS version and clock offset
//   files\         the device's file system; device path "\X" is files\X
//   registry\      the hives (registry.h)
//   mail\          the message stores (mailstore.h)
//   pim\           contacts, tasks and appointments (pimstore.h)
//
// Every store serialises its writers across processes with a lock file of its own and replaces its
// files whole, so a reader never sees half a change.
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>

namespace handheld {

// The outcome of a store operation. The access layers turn it into their own codes.
enum class Status { ok, notFound, invalidArgument, alreadyExists, ioError, notHandheld };
const char* StatusText(Status status);

// The environment variable that names the handheld directory, for the desktop's remote API and for
// the device program.
constexpr wchar_t kHandheldDirVariable[] = L"HANDHELD_DIR";

// The version the device's GetVersionEx reports; a new handheld is a Windows CE 4.20 device.
struct OsVersion {
    DWORD major = 4;
    DWORD minor = 20;
    DWORD build = 0;
};

class Handheld {
public:
    Handheld() = default;

    // Makes dir (created when missing) an empty handheld: the layout, the device's standard folders
    // "\Program Files", "\My Documents", "\Windows" and "\Temp", empty hives, no message store and no
    // items. A directory that already holds a handheld is refused with alreadyExists.
    static Status Create(const std::wstring& dir, Handheld* out);
    // Opens the handheld in dir; notHandheld when the directory holds none.
    static Status Open(const std::wstring& dir, Handheld* out);
    // The directory that HANDHELD_DIR names as a Windows path (a Unix path is taken through Wine's
    // mapping); empty when the variable is unset or empty.
    static std::wstring DirectoryFromEnvironment();

    bool IsOpen() const { return !m_root.empty(); }
    // The full path of the directory, without a trailing backslash.
    const std::wstring& Root() const { return m_root; }
    std::wstring Path(const std::wstring& relative) const { return m_root + L"\\" + relative; }
    // The path of a file or folder of the stores (registry, mail, pim), whose names the stores make
    // themselves. Under Wine it names the host file by its exact name (see ExactHostRoot), elsewhere it
    // is Path.
    std::wstring StorePath(const std::wstring& relative) const { return m_storeRoot + L"\\" + relative; }
    // A number drawn when the handheld was made; it sets its entry IDs apart from another handheld's.
    uint32_t Tag() const { return m_tag; }

    OsVersion GetOsVersion() const;
    Status SetOsVersion(const OsVersion& version) const;

    // The folder that stands for the handheld's ROM: the programs of "\Windows" that its files lack
    // (the CAB installer) are taken from there. Create records the folder of the program that made
    // the handheld, beside which the build puts them; empty for a handheld that has none recorded.
    std::wstring RomFolder() const;

    // The device clock: the host's UTC time moved by an offset that setting the device's time changes,
    // so the device never touches the host's clock.
    FILETIME Now() const;
    int64_t ClockOffset() const; // in 100-nanosecond units
    Status SetClockOffset(int64_t offset) const;

private:
    std::wstring IniPath() const { return Path(L"handheld.ini"); }

    std::wstring m_root;
    std::wstring m_storeRoot; // m_root, or its exact host name
    uint32_t m_tag = 0;
};

// Wine's name for the host folder of an existing folder, "\\?\unix/tmp/hh", under which Wine opens
// every name exactly as given. Through a Windows path Wine looks for a name that does not exist in
// every case before it gives up, reading the whole folder each time, and the stores ask for names
// that do not exist yet all the time (a new message, the temporary file of a replace) in folders of
// thousands of files. Empty where there is no such name (on Windows, or with exact names switched
// off).
std::wstring ExactHostRoot(const std::wstring& folder);
// Switches the exact names on (the default) or off for the handhelds opened afterwards in this
// process; off, the stores use Windows paths throughout, as on Windows.
void UseExactHostNames(bool use);

} // namespace handheld
