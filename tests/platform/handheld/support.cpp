/*
 * Helpers for the handheld tests: UTF-8 and UTF-16 conversion, the folder of the running
 * executable, and starting handheld_peer either to completion (RunPeer through Run) or in the
 * background (StartPeer, then WaitPeer). Run and WaitPeer wait at most 60 seconds and return the
 * exit code; when the process did not start or did not end in time they return -1. StartPeer hands
 * its process handle to the caller, and WaitPeer closes it. HandheldTest::SetUp makes a new device
 * below the fixture's folder before each test.
 */
#include "support.h"
#include <vector>

namespace hhtest {

std::wstring Wide(const std::string& text)
{
    // With length -1 the count includes the terminating null, and the buffer is at least one
    // character; the resize cuts at the first null, so the result has no terminator, stops at an
    // embedded null and is empty when conversion fails.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    // Keeps the trailing backslash so callers can append a file name directly.
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

int Run(const std::wstring& commandLine, std::string* output)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (output && !CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    // Only the pipe's write end may pass to the child; the parent closes its copy after the start,
    // so ReadFile ends once the child exits and closes its own copy.
    if (readEnd) SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    if (output) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi = {};
    std::wstring line = commandLine;
    // CreateProcessW may modify the command-line buffer, so it gets a writable copy; handles are
    // inherited only when output is captured.
    BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, output != nullptr, 0, nullptr, nullptr, &si, &pi);
    if (writeEnd) CloseHandle(writeEnd);
    if (!started) {
        if (readEnd) CloseHandle(readEnd);
        return -1;
    }
    if (output) {
        output->clear();
        char buf[4096];
        DWORD got;
        while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got) output->append(buf, got);
        CloseHandle(readEnd);
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(code);
}

int RunPeer(const std::wstring& arguments)
{
    return Run(L"\"" + ExeFolder() + L"handheld_peer.exe\" " + arguments);
}

HANDLE StartPeer(const std::wstring& arguments)
{
    std::wstring line = L"\"" + ExeFolder() + L"handheld_peer.exe\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int WaitPeer(HANDLE process)
{
    if (!process) return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

void HandheldTest::SetUp()
{
    ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Create(Wide(folder.Path()) + L"\\device", &device));
}

} // namespace hhtest
