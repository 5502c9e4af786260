/*
 * Gives each CEMAPI test its own handheld in a temporary folder. SetUp saves HANDHELD_DIR, creates
 * the handheld, points the variable and the trace file at it and logs the session on. TearDown
 * ends the session and restores the variable. Helpers convert text, read the trace back, open the
 * ActiveSync store and its folders, and rerun one disabled case of this executable in a child
 * process.
 */
#include "cemapi_fixture.h"
#include <cstdio>

namespace cemapitest {

std::wstring Wide(const std::string& text)
{
    // n counts the terminating null: "abc" gives 4 and a 3-character string. Empty text gives 1
    // and skips the second call, and a failed conversion gives 0 and an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], n);
    return out;
}

std::string ReadTrace()
{
    std::string text;
    FILE* f = _wfopen(g_traceFile, L"rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

unsigned long RunPeerCase(const std::wstring& testName)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The peer cases are named DISABLED_, so the filter alone would not run them without
    // --gtest_also_run_disabled_tests.
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + testName +
                           L" --gtest_also_run_disabled_tests";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 98;
    DWORD code = 99;
    // A child still running after 120000 ms is killed with code 97. 99 remains only if the exit
    // code cannot be read.
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 97);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

void CemapiTest::SetUp()
{
    wchar_t old[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(handheld::kHandheldDirVariable, old, MAX_PATH * 2);
    // A value that does not fit counts as absent, so TearDown then deletes the variable.
    m_hadDir = n > 0 && n < MAX_PATH * 2;
    if (m_hadDir) m_oldDir = old;

    dir = Wide(folder.Path()) + L"\\device";
    ASSERT_EQ(handheld::Handheld::Create(dir, &device), handheld::Status::ok);
    SetEnvironmentVariableW(handheld::kHandheldDirVariable, dir.c_str());

    g_traceLevel = 5;
    std::wstring trace = Wide(folder.Path()) + L"\\trace.txt";
    // wcsncpy adds no terminator when it truncates, hence the explicit null.
    wcsncpy(g_traceFile, trace.c_str(), MAX_PATH - 1);
    g_traceFile[MAX_PATH - 1] = L'\0';

    ASSERT_TRUE(CMAPISession::Logon(&g_mapiSession));
    ASSERT_NE(g_mapiSession, nullptr);
}

void CemapiTest::TearDown()
{
    CMAPISession::End();
    g_traceLevel = 0;
    g_traceFile[0] = L'\0';
    SetEnvironmentVariableW(handheld::kHandheldDirVariable, m_hadDir ? m_oldDir.c_str() : nullptr);
}

StorePtr CemapiTest::ActiveSync()
{
    return StorePtr(CMAPISession::CreateMsgStore(L"ActiveSync"));
}

FolderPtr CemapiTest::Folder(int index)
{
    StorePtr store = ActiveSync();
    // ASSERT works only in functions returning void, so callers must check the null result
    // themselves.
    EXPECT_TRUE(store);
    if (!store) return nullptr;
    FolderPtr f(store->GetFolderByIndex(index));
    EXPECT_TRUE(f) << "folder " << index;
    return f;
}

} // namespace cemapitest
