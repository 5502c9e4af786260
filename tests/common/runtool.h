// Runs a console tool of the build (kserver, handheld) from a test and waits for it. The tool gets no
// console: under Wine a console tool started with one gets a console host process of its own, a second
// process start for every call. What the tool writes goes into a file that the result carries, so a
// set-up that needs the tool says why the tool failed, or why it did not start.
#pragma once
#include "common/settings_guards.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = nullptr) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~OwnedHandle()
    {
        if (m_h) CloseHandle(m_h);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HANDLE m_h;
};

// "text of the system's message (error n)".
inline std::string SystemError(DWORD code)
{
    char text[512] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    return std::string(text, n) + (n ? " " : "") + "(error " + std::to_string(code) + ")";
}

struct ToolRun {
    int exitCode = -1;   // -1: the tool did not start
    std::string output;  // its standard and error output, or why it did not start
};

inline ToolRun RunTool(const std::string& commandLine)
{
    ToolRun run;
    auto failed = [&run](const char* what) {
        run.output = std::string(what) + ": " + SystemError(GetLastError());
        return run;
    };
    char folder[MAX_PATH], path[MAX_PATH];
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "tool", 0, path))
        return failed("no file for the tool's output");
    // The tool inherits this handle alone; the file goes when the last handle to it closes.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    OwnedHandle out(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!out) return failed("cannot open the file for the tool's output");

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributes(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&attributes[0]);
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return failed("no attribute list");
    HANDLE inherited = out.Get();
    const bool listed =
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXA si = {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = out.Get();
    si.StartupInfo.hStdError = out.Get();
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    const BOOL started = listed && CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE,
                                                  DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                                  &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
    if (!started) return failed("cannot start the tool");
    OwnedHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code)) return failed("no exit code");
    run.exitCode = static_cast<int>(code);

    LARGE_INTEGER start = {}, length = {};
    if (GetFileSizeEx(out.Get(), &length) && length.QuadPart > 0 && length.QuadPart < (1 << 20) &&
        SetFilePointerEx(out.Get(), start, nullptr, FILE_BEGIN)) {
        run.output.assign(static_cast<size_t>(length.QuadPart), '\0');
        DWORD got = 0;
        ReadFile(out.Get(), &run.output[0], static_cast<DWORD>(run.output.size()), &got, nullptr);
        run.output.resize(got);
    }
    return run;
}

// For set-ups: success when the tool ends with 0, otherwise the command, its exit code and its output.
inline ::testing::AssertionResult ToolSucceeds(const std::string& commandLine)
{
    const ToolRun run = RunTool(commandLine);
    if (run.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << commandLine << " ended with " << run.exitCode << ": " << run.output;
}

// A fresh share of the embedded server at `dir` with the users given (name, password), as kserver makes
// it. kserver makes each kind of share once per test process and every test gets a copy: its starts
// and the password hashes would otherwise cost a test suite with hundreds of set-ups minutes.
inline ::testing::AssertionResult MakeShare(const std::string& kserverExe, const std::string& dir,
                                            const std::vector<std::pair<std::string, std::string>>& users)
{
    static std::map<std::string, std::unique_ptr<TempFolder>> made;
    std::string key;
    for (const auto& user : users) key += user.first + '\n' + user.second + '\n';
    std::unique_ptr<TempFolder>& model = made[key];
    if (!model) {
        auto folder = std::make_unique<TempFolder>("share-model");
        const std::string kserver = "\"" + kserverExe + "\" ";
        const std::string share = "\"" + folder->Path() + "\\share\"";
        ::testing::AssertionResult step = ToolSucceeds(kserver + "init " + share);
        for (size_t i = 0; step && i < users.size(); ++i)
            step = ToolSucceeds(kserver + "adduser " + share + " " + users[i].first + " " + users[i].second);
        if (!step) return step;
        model = std::move(folder);
    }
    if (!CopyTree(model->Path() + "\\share", dir))
        return ::testing::AssertionFailure() << "cannot copy the share to " << dir << ": " << SystemError(GetLastError());
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
