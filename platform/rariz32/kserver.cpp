// kserver: sets up a share for the embedded server.
//   kserver init DIR                    makes DIR a share (keeps users and settings already there)
//   kserver adduser DIR NAME PASSWORD   adds a user with the next free id
//   kserver addcoverpage DIR FILE DISPLAYNAME            writes the coverpage FILE.cvp
//   kserver addbroadcast DIR NAME DESCRIPTION [MEMBER...]  writes the broadcast list NAME.rnd
//   kserver addform DIR NAME [unused]                    appends a fax form record
//   kserver addcountry DIR CODE NAME                     appends a country record
//   kserver addsqlarchive DIR USER NAME [ROWS]           makes the user's archive NAME an SQL address
//                                                        archive with ROWS sample contacts (default 10)
// Exit codes: 0 done, 1 wrong usage, 2 failed; a failure says why on the error output.
#include "accounts.h"
#include "faxresources.h"
#include "records.h"
#include "share.h"
#include "sqlstore.h"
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
    fprintf(stderr, "usage: kserver init DIR\n       kserver adduser DIR NAME PASSWORD\n"
                    "       kserver addcoverpage DIR FILE DISPLAYNAME\n"
                    "       kserver addbroadcast DIR NAME DESCRIPTION [MEMBER...]\n"
                    "       kserver addform DIR NAME [unused]\n       kserver addcountry DIR CODE NAME\n"
                    "       kserver addsqlarchive DIR USER NAME [ROWS]\n");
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

// The share's files keep their texts in the OEM code page; the command line gives ANSI.
std::string ToOem(const char* text)
{
    std::string oem(strlen(text) + 1, '\0');
    CharToOemA(text, &oem[0]);
    oem.resize(strlen(oem.c_str()));
    return oem;
}

// Runs one seeding step on an existing share; `what` names the resource in the failure message.
template <typename Step>
int SeedResource(const char* dir, const char* what, Step step)
{
    Share share(dir);
    if (!share.Exists()) {
        fprintf(stderr, "kserver: %s is not a share (run kserver init first)\n", dir);
        return 2;
    }
    SetLastError(ERROR_SUCCESS);
    if (step(share)) {
        printf("%s added\n", what);
        return 0;
    }
    fprintf(stderr, "kserver: cannot add %s (bad name or text, or %s)\n", what, Why(GetLastError()).c_str());
    return 2;
}

int Resources(int argc, char** argv)
{
    const std::string command = argv[1];
    const char* dir = argv[2];
    if (command == "addcoverpage" && argc == 5)
        return SeedResource(dir, "coverpage", [&](const Share& share) {
            return WriteCoverpage(share, argv[3], ToOem(argv[4]));
        });
    if (command == "addbroadcast" && argc >= 5)
        return SeedResource(dir, "broadcast list", [&](const Share& share) {
            BroadcastListData list;
            list.description = ToOem(argv[4]);
            for (int i = 5; i < argc; ++i) list.members.push_back(ToOem(argv[i]));
            return WriteBroadcastList(share, argv[3], list);
        });
    if (command == "addform" && (argc == 4 || (argc == 5 && strcmp(argv[4], "unused") == 0)))
        return SeedResource(dir, "form", [&](const Share& share) { return AddFaxForm(share, ToOem(argv[3]), argc == 4); });
    if (command == "addcountry" && argc == 5)
        return SeedResource(dir, "country", [&](const Share& share) {
            return AddCountry(share, ToOem(argv[3]), ToOem(argv[4]));
        });
    return Usage();
}

// An archive of the user whose own record marks it as an SQL archive, with the database the SQL
// access library reads beside its "database.ini". The folder is printed as clients name it.
int AddSqlArchive(const char* dir, const char* userName, const char* name, const char* rowsText)
{
    Share share(dir);
    if (!share.Exists()) {
        fprintf(stderr, "kserver: %s is not a share (run kserver init first)\n", dir);
        return 2;
    }
    char* end = nullptr;
    long rows = rowsText ? strtol(rowsText, &end, 10) : 10;
    if (rowsText && (*end || rows < 0 || rows > 100000)) {
        fprintf(stderr, "kserver: ROWS must be a number from 0 to 100000\n");
        return 1;
    }
    if (!*name || strpbrk(name, "\\/:*?\"<>|") || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        fprintf(stderr, "kserver: invalid archive name\n");
        return 2;
    }
    UserRecord user;
    if (!FindUser(share, userName, user)) {
        fprintf(stderr, "kserver: no user %s\n", userName);
        return 2;
    }
    const std::string folder = share.UserFolder(user.id) + name;
    EntryRecord record;
    uint32_t number = 0;
    SetLastError(ERROR_SUCCESS);
    if (!MakeFolders(folder) || !GetFolderRecord(share, folder, record, number)) {
        fprintf(stderr, "kserver: cannot make the archive %s: %s\n", folder.c_str(), Why(GetLastError()).c_str());
        return 2;
    }
    RecordFile folders(FolderFile(ParentFolder(share, folder)), kEntryRecordSize);
    if (folders.Change(number, [](void* data) {
            static_cast<EntryRecord*>(data)->ErrorGroup = kSqlArchiveMark;
            return true;
        }) != RecordFile::Changed::Done) {
        fprintf(stderr, "kserver: cannot mark %s as an SQL archive\n", folder.c_str());
        return 2;
    }
    std::string error;
    if (!sqlbridge::CreateSampleDatabase(folder, static_cast<int>(rows), error)) {
        fprintf(stderr, "kserver: %s\n", error.c_str());
        return 2;
    }
    printf("%s\n", folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "init") == 0) return Init(argv[2]);
    if (argc == 5 && strcmp(argv[1], "adduser") == 0) return AddUserCommand(argv[2], argv[3], argv[4]);
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "addsqlarchive") == 0)
        return AddSqlArchive(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    if (argc >= 4 && strncmp(argv[1], "add", 3) == 0) return Resources(argc, argv);
    return Usage();
}
