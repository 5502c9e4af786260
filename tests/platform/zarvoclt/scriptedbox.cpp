/*
 * Implements the ScriptedBoxes fixture. SetUp points QUILLET_ZARVOCLT_LOG at a fresh temporary log
 * and writes an empty script. Script writes the answers to a new temporary file and points
 * QUILLET_ZARVOCLT_SCRIPT at it. LogLines reads the log back, and TearDown removes both files.
 */
#include "scriptedbox.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string TempName(const char* kind)
{
    // The process id and a rising counter keep each name distinct within a run and across
    // processes.
    static int counter = 0;
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    char name[MAX_PATH + 64];
    std::snprintf(name, sizeof name, "%szarvoclt-%lu-%d.%s", folder, GetCurrentProcessId(), ++counter, kind);
    return name;
}

} // namespace

void ScriptedBoxes::SetUp()
{
    m_log = TempName("log");
    // Deleting first stops a leftover file with the same name from adding lines.
    DeleteFileA(m_log.c_str());
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", m_log.c_str());
    Script("");
}

void ScriptedBoxes::TearDown()
{
    DeleteFileA(m_script.c_str());
    DeleteFileA(m_log.c_str());
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
    // The variable stays set: a box shown between tests must still never wait for a user.
}

void ScriptedBoxes::Script(const std::string& answers)
{
    // The old script is removed before the name moves on to a new file.
    if (!m_script.empty()) DeleteFileA(m_script.c_str());
    m_script = TempName("txt");
    // Binary mode writes answers such as "\r\n" byte for byte.
    std::ofstream(m_script, std::ios::binary) << answers;
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", m_script.c_str());
}

std::vector<std::string> ScriptedBoxes::LogLines() const
{
    std::ifstream in(m_log, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR when the log ends its lines with CRLF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}
