// A second process for the records tests: logs on through the object library's flat API and adds
// entries to one archive, each filled from its subject; or, with a TAG of "=N", writes entry N again
// COUNT times, filled in turn from the subjects "even" and "odd"; or, with a TAG of "^N.B", sets and
// clears each of the bits B to B+15 of entry N's FlagsEx in turn, COUNT rounds, checking after each
// change that the bit reads back as it was left, and ends with the 16 bits set.
//   rariz32_writer SERVER\USER FOLDER TAG COUNT
// Exits with 0 when every entry was written, 1 on wrong usage, 2 when a step failed.
#include "fixture.h"
#include "record_pattern.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

typedef void*(__stdcall* InitProc)(const char*);
typedef void(__stdcall* CloseProc)(void*);
typedef int(__stdcall* SetCwdProc)(void*, const char*);
typedef INT_PTR(__stdcall* DirectoryProc)(void*, int, char*, LONG_PTR, int);
typedef int(__stdcall* PutRecordProc)(void*, int, uint32_t, const void*, int);
typedef uint32_t(__stdcall* SetBitsProc)(void*, int, const char*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void(__stdcall* GetRecordProc)(void*, int, uint32_t, void*, int);

using rztest::Bind;

int main(int argc, char** argv)
{
    if (argc != 5) return 1;
    int count = atoi(argv[4]);
    SetDllDirectoryA(rztest::ExeFolder().c_str());
    HMODULE knapi = LoadLibraryA((rztest::ExeFolder() + "knapi32.dll").c_str());
    if (!knapi) return 2;
    auto init = Bind<InitProc>(knapi, "QBInitQApiA");
    auto close = Bind<CloseProc>(knapi, "QBCloseApi");
    auto setCwd = Bind<SetCwdProc>(knapi, "QBSetCWDA");
    auto directory = Bind<DirectoryProc>(knapi, "QBDirectoryA");
    auto put = Bind<PutRecordProc>(knapi, "QBPutNewSysRec");
    auto setBits = Bind<SetBitsProc>(knapi, "KNSetSysBits");
    auto get = Bind<GetRecordProc>(knapi, "QBGetNewSysRec");
    if (!init || !close || !setCwd || !directory) return 2;
    void* handle = init(argv[1]);
    if (!handle) return 2;
    setCwd(handle, argv[2]);
    int failed = 0;
    if (argv[3][0] == '=') {
        const uint32_t number = static_cast<uint32_t>(atoi(argv[3] + 1));
        for (int i = 0; i < count && put; ++i) {
            const std::string subject = i % 2 ? "odd" : "even";
            rariz::EntryRecord record = rztest::MakeEntry(rztest::Seed(subject), subject);
            record.QID = number;
            if (!put(handle, 34, number, &record, sizeof record)) ++failed;
        }
        if (!put) failed = 1;
    }
    if (argv[3][0] == '^') {
        unsigned number = 0, first = 0;
        if (!setBits || !get || sscanf(argv[3] + 1, "%u.%u", &number, &first) != 2 || first > 16) return 1;
        // Only this process touches these bits: a bit that does not read back as left was lost to
        // another process's change of the same record.
        const auto leaves = [&](uint32_t bit, bool set) {
            setBits(handle, 34, argv[2], number, 4, set ? 0xFFFFFFFFu : ~bit, set ? bit : 0);
            rariz::EntryRecord record = {};
            get(handle, 34, number, &record, sizeof record);
            if (((record.FlagsEx & bit) != 0) != set) ++failed;
        };
        for (int round = 0; round < count; ++round)
            for (unsigned b = first; b < first + 16; ++b) {
                leaves(1u << b, true);
                leaves(1u << b, false);
            }
        for (unsigned b = first; b < first + 16; ++b) leaves(1u << b, true);
    }
    for (int i = 0; argv[3][0] != '=' && argv[3][0] != '^' && i < count; ++i) {
        std::string subject = std::string(argv[3]) + "-" + std::to_string(i);
        rariz::EntryRecord record = rztest::MakeEntry(rztest::Seed(subject), subject);
        record.QID = 0xFFFFFFFFu;
        INT_PTR number = directory(handle, 403, reinterpret_cast<char*>(&record), sizeof record, sizeof record);
        if (record.QID != static_cast<uint32_t>(number)) ++failed;
    }
    close(handle);
    FreeLibrary(knapi);
    if (failed) fprintf(stderr, "%d entries failed\n", failed);
    return failed ? 2 : 0;
}
