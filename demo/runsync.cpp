// Runs "quillet.exe -sync" unattended: prints the counts of the run's summary dialog and accepts it,
// and gives up on a run that has not ended within the time limit.
// Usage: runsync QUILLET_EXE [SECONDS]; exit code: Quillet's, or 3 when the run was stopped.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "resource.h"

namespace {

struct Search {
    DWORD process;
    HWND summary;
};

std::string TextOf(HWND window)
{
    char text[8192] = "";
    if (window) SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

// A counts table without its markup and style sheet, one line per row.
void PrintTable(const std::string& html)
{
    std::string line;
    bool inTag = false, inStyle = false;
    auto flush = [&line]() {
        if (line.find_first_not_of(' ') != std::string::npos) printf("      %s\n", line.c_str());
        line.clear();
    };
    for (size_t i = 0; i < html.size(); i++) {
        const char* p = html.c_str() + i;
        if (*p == '<') {
            inTag = true;
            if (_strnicmp(p, "<style", 6) == 0) inStyle = true;
            if (_strnicmp(p, "</style", 7) == 0) inStyle = false;
            if (_strnicmp(p, "<TR", 3) == 0 || _strnicmp(p, "<br", 3) == 0)
                flush();
            else if (_strnicmp(p, "<TD", 3) == 0 && !line.empty())
                line += ' ';
        } else if (*p == '>') {
            inTag = false;
        } else if (!inTag && !inStyle && *p != '\r' && *p != '\n') {
            line += *p;
        }
    }
    flush();
}

// What the summary shows: its message, then each side's table under the side's name.
void PrintSummary(HWND dialog)
{
    printf("  summary dialog: %s\n", TextOf(GetDlgItem(dialog, IDC_STAT_MESSAGE)).c_str());
    HWND left = GetDlgItem(dialog, IDC_STAT_PANEL_LEFT), right = GetDlgItem(dialog, IDC_STAT_PANEL_RIGHT);
    HWND serverGroup = GetDlgItem(dialog, IDC_STAT_SERVER_GROUP), deviceGroup = GetDlgItem(dialog, IDC_STAT_DEVICE_GROUP);
    if (left && right) {
        printf("    %s\n", TextOf(serverGroup).c_str());
        PrintTable(TextOf(left));
        printf("    %s\n", TextOf(deviceGroup).c_str());
        PrintTable(TextOf(right));
    } else if (left) {
        printf("    %s\n", TextOf(IsWindowVisible(serverGroup) ? serverGroup : deviceGroup).c_str());
        PrintTable(TextOf(left));
    }
}

// The summary is the one dialog of the run with the statistics text and an OK button.
BOOL CALLBACK AcceptSummary(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || !IsWindowVisible(window)) return TRUE;
    if (!GetDlgItem(window, IDC_STAT_MESSAGE) || !GetDlgItem(window, IDOK)) return TRUE;
    search->summary = window;
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: runsync QUILLET_EXE [SECONDS]\n");
        return 1;
    }
    const DWORD limit = (argc > 2 ? static_cast<DWORD>(atoi(argv[2])) : 300) * 1000;
    std::string line = "\"" + std::string(argv[1]) + "\" -sync";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        fprintf(stderr, "runsync: cannot start %s (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    Search search = {pi.dwProcessId, nullptr};
    const DWORD start = GetTickCount();
    DWORD seen = 0;
    bool accepted = false, stopped = false;
    while (WaitForSingleObject(pi.hProcess, 250) == WAIT_TIMEOUT) {
        if (!search.summary) {
            EnumWindows(AcceptSummary, reinterpret_cast<LPARAM>(&search));
            seen = GetTickCount();
        } else if (!accepted && GetTickCount() - seen > 1500) {
            // The dialog fills its table shortly after it opens.
            PrintSummary(search.summary);
            fflush(stdout);
            PostMessageA(search.summary, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            accepted = true;
        }
        if (GetTickCount() - start > limit) {
            TerminateProcess(pi.hProcess, 3);
            WaitForSingleObject(pi.hProcess, INFINITE);
            stopped = true;
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!accepted) printf("  summary dialog: not shown\n");
    if (stopped) {
        printf("the run did not end within %lu seconds and was stopped\n", limit / 1000);
        return 3;
    }
    return static_cast<int>(code);
}
