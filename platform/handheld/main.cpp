// handheld: makes and lists emulated handhelds.
//   handheld init [--empty] DIR   makes DIR a handheld, with the sample data unless --empty
//   handheld dump DIR             lists the handheld's content on standard output (UTF-8)
// Exits with 0 when done, 1 on wrong usage, 2 when it failed.
#include "tool.h"
#include <cstdio>
#include <cwchar>
#include <io.h>
#include <fcntl.h>

using namespace handheld;

namespace {

int Usage()
{
    fprintf(stderr, "usage: handheld init [--empty] DIR\n       handheld dump DIR\n");
    return 1;
}

int Fail(const char* what, const std::wstring& dir, Status s)
{
    fprintf(stderr, "handheld: %s %ls: %s\n", what, dir.c_str(), StatusText(s));
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return Usage();
    std::wstring command = argv[1];
    if (command == L"init") {
        bool empty = argc == 4 && wcscmp(argv[2], L"--empty") == 0;
        if (argc != 3 && !empty) return Usage();
        std::wstring dir = argv[argc - 1];
        Handheld h;
        Status s = Handheld::Create(dir, &h);
        if (s != Status::ok) return Fail("cannot make", dir, s);
        if (!empty && (s = Seed(h)) != Status::ok) return Fail("cannot fill", dir, s);
        return 0;
    }
    if (command == L"dump" && argc == 3) {
        std::wstring dir = argv[2];
        Handheld h;
        Status s = Handheld::Open(dir, &h);
        if (s != Status::ok) return Fail("cannot open", dir, s);
        std::string text;
        if ((s = Dump(h, &text)) != Status::ok) return Fail("cannot list", dir, s);
        // The listing is UTF-8 bytes; no conversion of line ends or code pages on the way out.
        _setmode(_fileno(stdout), _O_BINARY);
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
        return 0;
    }
    return Usage();
}
