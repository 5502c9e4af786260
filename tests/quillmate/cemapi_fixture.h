// What the CEMAPI tests share: a fresh handheld for each test, with HANDHELD_DIR naming it and the
// process's session logged on, and the trace of the access layer caught in a file.
#pragma once
#include "MAPIMessage.h"
#include "common/settings_guards.h"
#include "devicetrace.h"
#include "handheld.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace cemapitest {

std::wstring Wide(const std::string& text);
// The whole trace written since the test began, as ANSI text.
std::string ReadTrace();

// Runs one disabled case of this program in a second process on the same handheld; its exit code,
// 98 when it did not start.
unsigned long RunPeerCase(const std::wstring& testName);

// Deletes a folder object; releases and deletes message and store objects.
struct FolderDeleter {
    void operator()(CMAPIFolder* f) const { delete f; }
};
struct MessageDeleter {
    void operator()(CMAPIMessage* m) const
    {
        if (m) m->Release();
        delete m;
    }
};
struct StoreDeleter {
    void operator()(CMAPIMsgStore* s) const
    {
        if (s) s->Release();
        delete s;
    }
};
using FolderPtr = std::unique_ptr<CMAPIFolder, FolderDeleter>;
using MessagePtr = std::unique_ptr<CMAPIMessage, MessageDeleter>;
using StorePtr = std::unique_ptr<CMAPIMsgStore, StoreDeleter>;

// An empty handheld in a temporary folder, HANDHELD_DIR set to it and the session logged on; the
// trace goes to a file at level 5.
class CemapiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The store "ActiveSync", made on first use.
    StorePtr ActiveSync();
    // A folder of ActiveSync by index; fails the test when missing.
    FolderPtr Folder(int index);

    testsupport::TempFolder folder{"cemapi"};
    handheld::Handheld device;
    std::wstring dir;

private:
    std::wstring m_oldDir;
    bool m_hadDir = false;
};

} // namespace cemapitest
