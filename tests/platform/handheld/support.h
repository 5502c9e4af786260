// What the handheld's tests share: a fresh handheld in a temporary folder, and starting programs
// beside the test (the peer process, handheld.exe) and waiting for their exit code.
#pragma once
#include "common/settings_guards.h"
#include "handheld.h"
#include <gtest/gtest.h>
#include <string>

namespace hhtest {

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text); // UTF-8
std::wstring ExeFolder();                     // the test executable's folder, with trailing backslash

// Runs the command line and waits at most a minute; its exit code, or -1 when it could not start
// or did not end. output, when given, receives what it wrote to standard output.
int Run(const std::wstring& commandLine, std::string* output = nullptr);
// Runs handheld_peer.exe beside the test with the arguments.
int RunPeer(const std::wstring& arguments);
// Starts handheld_peer.exe without waiting; WaitPeer then gives its exit code (-1 as for Run).
HANDLE StartPeer(const std::wstring& arguments);
int WaitPeer(HANDLE process);

// A new, empty handheld in a temporary folder for each test.
class HandheldTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::wstring Dir() const { return device.Root(); }

    testsupport::TempFolder folder{"handheld"};
    handheld::Handheld device;
};

} // namespace hhtest
