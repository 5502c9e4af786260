// Points the client UI library's message boxes at a fresh script and log for one test, so that no
// box is ever shown, and reads back what was logged.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

class ScriptedBoxes : public ::testing::Test {
public:
    // The log's lines, without line ends.
    std::vector<std::string> LogLines() const;

protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the answers; a fresh file name, so the library starts from its first line.
    void Script(const std::string& answers);

    std::string m_script, m_log;
};
