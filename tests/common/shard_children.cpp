// Test programs start themselves and each other as peers (a second process on the same handheld, a
// device program). A peer runs the case its command line names, whatever shard of the cases its
// parent runs: once this program has chosen its own cases, its children no longer see the shard.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

class ChildrenRunWholePrograms : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", nullptr);
        SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", nullptr);
    }
};

// GoogleTest picks the shard's cases before it sets up its environments.
::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new ChildrenRunWholePrograms);

} // namespace
