// The archive root of a server and the paths that lead into it.
//
// The server names its files in its own forms: UNC paths, ServerPath texts ("server:path",
// "server\volume:path") and the macros "%KN%" and "%KA%". The library reads and writes entry files on
// the archive share itself, so every such path is turned into one that works here. A logon finds out
// where the server's KERNO folder is reachable from this computer (a mapped drive, or the local folder
// when the server runs here), remembers it in ZARVO.INI for the next logon, and from then on
// LocalizePath swaps the server's root for the local one and UnmapPath swaps it back.
//
// These routines work on the account's path values (AccountPaths), which the account embeds; they
// are the account's, not the process's.
#pragma once
#include "apihandle.h"
#include "knapi32.h"
#include <cstddef>
#include <windows.h>

namespace knapi {

const int kRootTextSize = 200;

// Where the server's archive root is found on this computer.
struct ArchiveRootMapping {
    char rootDir[kRootTextSize];       // the server's form: a UNC path, or ServerPath on a server with volumes
    char mapedRootDir[kRootTextSize];  // the same folder here: "X:\" or a local folder
    int rootLength;                    // how much of rootDir a path must share to be mapped; 0: mapping off
};

// The account's values that the path routines use.
struct AccountPaths {
    ApiHandle* handle;                 // the account's own handle
    ArchiveRootMapping mapping;
    char kernoRoot[kRootTextSize];     // server path 30
    char archiveRoot[kRootTextSize];   // server path 31, without its trailing backslash
};

// The shape of WNetGetConnectionA, so that discovery can be shown other drives than this computer's.
typedef DWORD(WINAPI* DriveConnectionQuery)(LPCSTR localName, LPSTR remoteName, LPDWORD length);

// Fills the mapping for a server: ZARVO.INI "KNWIN, <server>" first, else the local installation when
// the server is this computer, else the first drive C: to Z: connected to the server's archive share.
// A found mapping is written back to ZARVO.INI. A NULL or empty server leaves the mapping untouched.
void DiscoverArchiveRoot(ArchiveRootMapping& mapping, const char* server);
// The same with the computer's name and the drive query given.
void DiscoverArchiveRoot(ArchiveRootMapping& mapping, const char* server, const char* computerName,
                         DriveConnectionQuery query);

// The routines below write at most `size` bytes with the NUL; a result that does not fit leaves the
// destination empty rather than naming some other, shorter path. Destination and path may be one
// buffer.

// "%KN%rest" becomes KernoRoot joined with rest, "%KA%rest" ArchiveRoot joined with rest; an unknown
// macro, an empty root or any other path is copied unchanged.
char* ExpandPathMacros(const AccountPaths& paths, const char* path, char* destination, size_t size = MAX_PATH);
// The path as this computer reaches it. A NULL path returns the destination untouched. May complete a
// bare "X:" in the mapping with its backslash.
char* LocalizePath(AccountPaths& paths, const char* path, char* destination, size_t size = MAX_PATH);
// The reverse: a path under the local root becomes the server's form; others go to UNC form.
char* UnmapPath(const AccountPaths& paths, const char* path, char* destination, size_t size = MAX_PATH);
// LocalizePath for callers that take a plain function and a context (the AccountPaths), into a
// destination of MAX_PATH bytes.
void LocalizePathCallback(void* paths, const char* path, char* destination);

// "<archive root>user\<user id as %08X>\"; empty when the server does not give the archive root.
char* GetUserFolder(const AccountPaths& paths, char* buffer, size_t size = MAX_PATH);
// The folder of a special archive (the KnArchiveTypes values); empty for values without a folder and
// when the server does not give the path it is built on.
char* GetSpecialArchivePath(const AccountPaths& paths, int type, char* buffer, size_t size = MAX_PATH);
// The file attributes of the localised path; INVALID_FILE_ATTRIBUTES (-1) when it does not exist.
DWORD PathExists(AccountPaths& paths, const char* path);

// Hands a finished job file to the server by dropping its temporary extension: the server renames it
// when it accepts, else it is renamed here. Returns the server's nonzero answer or 1 after success,
// 0 after failure (the file then keeps its temporary name). Blocks for up to 3 seconds.
int RenameWithRetry(AccountPaths& paths, const char* path);

// The flat exports are handed the account object; the account makes its path values known to them
// for its lifetime. An object that never registered counts as no account.
void RegisterAccountPaths(const void* account, AccountPaths* paths);
void UnregisterAccountPaths(const void* account);
AccountPaths* FindAccountPaths(const void* account);
// The local, full form of a path (macros expanded, localised, "." and ".." resolved) when it lies
// inside the archive root of an account logged on in this process; false for any other path. Paths
// that reach the share from outside (HTML of a received mail) are confined to it this way.
bool LocalPathInArchiveShare(const char* path, char* local, size_t size);

} // namespace knapi

extern "C" {
// Writes the localised path into the destination (MAX_PATH bytes) and returns it.
char* __stdcall KNCheckMakeLocalPath(Account* account, char* destination, const char* path);
// The server's API folder, localised, in the buffer; 1 when it is not empty, else 0.
int __stdcall KNGetCurrentAPIPath(Account* account, char* buffer, int size);
}
