// kserver: sets up a share for the embedded server.
//   kserver init DIR                    makes DIR a share (keeps users and settings already there)
//   kserver adduser DIR NAME PASSWORD   adds a user with the next free id
// Exit codes: 0 done, 1 wrong usage, 2 failed; a failure says why on the error output.
#include "accounts.h"
#include "share.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

using namespace rariz;

namespace {

// The system's reason for the last failed call: its message and number, or that no call gave one.
std::string Why(DWORD code)
{
    if (code == ERROR_SUCCESS) return "no system error given";
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    return std::string(text, n) + (n ? " " : "") + "(error " + std::to_string(code) + ")";
}

int Usage()
{
    fprintf(stderr, "usage: kserver init DIR\n       kserver adduser DIR NAME PASSWORD\n");
    return 1;
}

int Init(const char* dir)
{
    Share share(dir);
    SetLastError(ERROR_SUCCESS);
    if (!share.Init()) {
        fprintf(stderr, "kserver: cannot make %s a share: %s\n", dir, Why(GetLastError()).c_str());
        return 2;
    }
    printf("share ready: %s\n", share.Root().c_str());
    return 0;
}

int AddUserCommand(const char* dir, const char* name, const char* password)
{
    Share share(dir);
    if (!share.Exists()) {
        fprintf(stderr, "kserver: %s is not a share (run kserver init first)\n", dir);
        return 2;
    }
    uint32_t id = 0;
    SetLastError(ERROR_SUCCESS);
    const AddUserResult result = AddUser(share, name, password, &id);
    const DWORD error = GetLastError();
    switch (result) {
    case AddUserResult::Added: printf("user %s added with id %08X\n", name, id); return 0;
    case AddUserResult::BadName: fprintf(stderr, "kserver: invalid user name\n"); return 2;
    case AddUserResult::BadPassword: fprintf(stderr, "kserver: the password is longer than 79 characters\n"); return 2;
    case AddUserResult::Exists: fprintf(stderr, "kserver: user %s exists already\n", name); return 2;
    case AddUserResult::Failed: break;
    }
    // Making the password's hash, locking the share, reading or replacing its users file failed.
    fprintf(stderr, "kserver: cannot add %s to the users file of %s: %s\n", name, dir, Why(error).c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "init") == 0) return Init(argv[2]);
    if (argc == 5 && strcmp(argv[1], "adduser") == 0) return AddUserCommand(argv[2], argv[3], argv[4]);
    return Usage();
}
